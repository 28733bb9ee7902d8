// VendorDLL: the driver's one class. It loads a DET vendor library, opens
// one transaction, hands it a request file, follows the request's status on
// a second thread (every 20,000 ms, up to a time-out in minutes taken from
// the environment), fetches the result XML and closes the transaction; and
// it keeps the driver's own log.
//
// Waits go through the time seam (zel/zel_wait.h): ZEL_TEST_TIME_SCALE
// divides the polls and the time-out in tests; the log still names the
// minutes asked for.
//
// A log line is formatted whole and written in one call, so the two
// threads never interleave inside a line.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "zel/interplay/detvendor.h"
#include "zel/win/wintypes.h"
#include "zel/zel_wait.h"

// Transaction types as the log lines name them: 0 Push, 1 Pull, 2 Remove,
// 3 Iterate, 4 NotSet.
constexpr int32_t kTransactionNotSet = 4;

const char* ResultName(uint32_t result);
const char* StateName(uint32_t state);

// The time-out of a library: TIMEOUT_<NAME> (the library's file name up to
// its last ".", upper-cased) in minutes, 720 without the variable; a text
// that is no number reads as 0. In milliseconds: a time that does not fit
// 32 bits, or a negative one, gives kLongestTimeoutMs.
constexpr uint32_t kLongestTimeoutMs = 4294967294u;
uint32_t TimeoutFor(const std::string& libraryName);

class VendorDLL {
public:
    explicit VendorDLL(const char* libraryPath);
    ~VendorDLL();
    VendorDLL(const VendorDLL&) = delete;
    VendorDLL& operator=(const VendorDLL&) = delete;

    uint32_t LoadDETLibrary();
    uint32_t OpenEx(uint32_t type);
    // Reads the request file whole (a file over doclimits::kMaxDocument is
    // refused unread: 5, as for a file that cannot be read), hands its text
    // to the vendor and follows the status until the request ends.
    uint32_t ActionEx(const char* requestPath);
    void GetXmlresult(const char* outputPath);
    void CloseEx();

    void WriteLog(const char* function, int line, int32_t level, const char* format, ...)
        __attribute__((format(printf, 5, 6)));

    // The status thread's body; its result is the thread's exit code.
    uint32_t runStatusThread();

    void SetLogLevel(int32_t level) { logLevel = level; }
    uint32_t LastResult() const { return lastResult; }
    bool TransactionOpen() const { return transactionOpen; }
    bool HasVendor() const { return detVendor != nullptr; }
    // True after ActionEx gave up waiting for the status thread.
    bool TimedOut() const { return timedOut_; }
    // Writes what the log stream holds.
    void FlushLog();

private:
    std::string GetVendorDllFromRegistry();
    void SetLogPathFromRegistry();
    // The vendor's whole error text (its size asked first).
    std::string ErrorText();

    win::HMODULE hLibrary = nullptr;
    Av::DETEx::DETBaseEx* detVendor = nullptr;
    int32_t transactionType = kTransactionNotSet;
    std::string libraryPath;
    std::string libraryDirectory;
    std::string libraryName;
    std::string logFilePath;
    int32_t logLevel = 2;
    FILE* logFile = nullptr;
    uint32_t lastResult = 0;
    bool transactionOpen = false;
    win::HANDLE statusThread = nullptr;
    zel::StopFlag statusEnded_;
    bool timedOut_ = false;
};
