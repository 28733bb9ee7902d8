// The driver's VendorDLL: library, transaction, status thread and log.
#include "vendordll.h"

#include <stdarg.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "doclimits.h"
#include "zel/win/crtfiles.h"
#include "zel/win/rawio.h"
#include "zel/win/registry.h"
#include "zel/win/win.h"
#include "zel/win/wintime.h"

using namespace Av::DETEx;

namespace {

const char kVendorKey[] = "Software\\Avid Technology\\DETVendor";
const char kInstallKey[] = "Software\\Velnor\\ZEL";
const char kCreateName[] = "DETBaseExCreate";
const char kLogName[] = "zel_interplay_driver.log";
// Twenty seconds pass between status polls. The default time-out of 720 minutes is twelve hours.
constexpr int64_t kPollMs = 20000;
constexpr int64_t kDefaultTimeoutMinutes = 720;

const char* const kTypeNames[] = {"Push", "Pull", "Remove", "Iterate", "NotSet"};
const char* const kLevelNames[] = {"ERROR", "WARNING", "INFO", "DEBUG"};

// A string value of an HKLM key, read into a buffer of `room` bytes.
bool readValue(const char* keyPath, const char* name, size_t room, std::string& out)
{
    // The key is closed whether or not the query succeeds. The buffer starts zeroed, and out takes
    // the text up to its first zero.
    win::HKEY key = nullptr;
    if (win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, keyPath, 0, win::KEY_READ, &key) != 0)
        return false;
    std::vector<char> buf(room, '\0');
    win::DWORD size = static_cast<win::DWORD>(room);
    bool ok = win::RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<win::BYTE*>(buf.data()), &size) == 0;
    if (ok)
        out = buf.data();
    win::RegCloseKey(key);
    return ok;
}

// The vendor library stays loaded until the process ends, whatever becomes
// of the VendorDLL that loaded it.
win::HMODULE gVendorLibrary = nullptr;

// Start routine of the status thread. The VendorDLL passed as the thread argument runs the loop,
// and its return value becomes the exit code that ActionEx reads.
win::DWORD statusThreadMain(void* self)
{
    return static_cast<VendorDLL*>(self)->runStatusThread();
}

} // namespace

const char* ResultName(uint32_t result)
{
    static const char* const names[] = {
        "Success",
        "Failed: keUnimplemented",
        "Failed: keCancel",
        "Failed: keNetwork",
        "Failed: keInternalError",
        "Failed: keInvalidXML",
        "Failed: keDiskFull",
        "Failed: keNotSuspended",
        "UNKNOWN",
        "Failed: keMissingFile",
        "Failed: keNoTransaction",
        "Failed: keIterationFinished",
        "Failed: keSessionFailed",
        "Failed: kePartialTransfer",
        "Failed: keVendorFailedToStart",
        "Failed: keVendorTerminated",
    };
    // Result codes index the table directly, so ResultName(5) gives "Failed: keInvalidXML". Codes
    // of 16 and above fall past the table and give "UNKNOWN".
    return result < sizeof names / sizeof names[0] ? names[result] : "UNKNOWN";
}

const char* StateName(uint32_t state)
{
    static const char* const names[] = {"Idle", "Run", "Pause", "Unknown", "Cancel", "Finish", "None"};
    return state < sizeof names / sizeof names[0] ? names[state] : "UNKNOWN";
}

uint32_t TimeoutFor(const std::string& libraryName)
{
    // The extension is cut at the last dot and the rest upper-cased, so "vendor.dll" reads
    // TIMEOUT_VENDOR. A name without a dot is used whole.
    std::string name = libraryName.substr(0, libraryName.rfind('.'));
    for (char& c : name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const char* text = win::getenv(("TIMEOUT_" + name).c_str());
    int64_t minutes = kDefaultTimeoutMinutes;
    // A text that is no number parses as 0, which is a time-out of 0 ms.
    if (text) {
        errno = 0;
        long long n = std::strtoll(text, nullptr, 10);
        minutes = static_cast<int64_t>(n);
    }
    // In 64 bits: a wait that does not fit 32 bits, or a negative one, is
    // the longest wait there is, never a short one.
    if (minutes < 0 || minutes > static_cast<int64_t>(UINT32_MAX) / 60000)
        return kLongestTimeoutMs;
    // For example, the default 720 minutes gives 43,200,000 ms. The largest value accepted is
    // 71,582 minutes (UINT32_MAX / 60000), giving 4,294,920,000 ms.
    return static_cast<uint32_t>(minutes * 60000);
}

VendorDLL::VendorDLL(const char* path)
{
    // Without a path the registry names the library. An empty result is reported, but construction
    // goes on.
    if (path) {
        libraryPath = path;
    } else {
        libraryPath = GetVendorDllFromRegistry();
        if (libraryPath.empty())
            fputs("Failed to find vendor dll from registry\n", stderr);
    }
    // The path is split at its last slash or backslash. A bare name leaves libraryDirectory empty,
    // so LoadDETLibrary skips the DLL directory step.
    size_t cut = libraryPath.find_last_of("/\\");
    if (cut == std::string::npos) {
        libraryName = libraryPath;
    } else {
        libraryDirectory = libraryPath.substr(0, cut);
        libraryName = libraryPath.substr(cut + 1);
    }
    SetLogPathFromRegistry();
    if (logFilePath.empty())
        logFilePath = kLogName;
    // Private: created 0600, no final link followed, another user's file
    // refused (the log then goes to standard error).
    logFile = win::fopen(logFilePath.c_str(), "a+p");
    // The notice is logged at level 1, which passes the default level of 2, so it lands on
    // standard error itself.
    if (!logFile) {
        logFile = stderr;
        WriteLog("VendorDLL::VendorDLL", __LINE__, 1, "Unable open log file %s error will send to standard output\n",
                 logFilePath.c_str());
    }
}

VendorDLL::~VendorDLL()
{
    if (logFile)
        fclose(logFile);
    // The vendor object is deleted through its virtual destructor. The library stays loaded, held
    // by gVendorLibrary.
    delete detVendor;
}

std::string VendorDLL::GetVendorDllFromRegistry()
{
    std::string directory, dll;
    // A missing directory value gives an empty path. A directory without a VendorDll value is
    // returned on its own as the path.
    if (!readValue(kVendorKey, "VendorDirectory", 1024, directory))
        return {};
    if (!readValue(kVendorKey, "VendorDll", 1024, dll))
        return directory;
    return directory + "\\" + dll;
}

void VendorDLL::SetLogPathFromRegistry()
{
    std::string installation;
    // Without the installation value, logFilePath stays empty and the constructor falls back to
    // kLogName in the current directory.
    if (readValue(kInstallKey, "Path Installation", 1024, installation))
        logFilePath = installation + "\\Adm\\" + kLogName;
}

void VendorDLL::WriteLog(const char*, int, int32_t level, const char* format, ...)
{
    // Levels run from 0 (ERROR) to 3 (DEBUG). A message is kept only at or below logLevel, so the
    // default of 2 drops DEBUG lines.
    if (level > logLevel || !logFile)
        return;
    win::SYSTEMTIME t;
    win::GetLocalTime(&t);
    const char* typeName = transactionType >= 0 && transactionType <= 4 ? kTypeNames[transactionType] : "NotSet";
    const char* levelName = level >= 0 && level <= 3 ? kLevelNames[level] : "DEBUG";
    char prefix[512];
    // The prefix holds the process id, the thread id and the local time as
    // year/month/day-hour:minute:second, each ended by '|'. A failed snprintf gives n <= 0 and an
    // empty prefix.
    int n = snprintf(prefix, sizeof prefix, "%ld|%ld|%04d/%02d/%02d-%02d:%02d:%02d|", static_cast<long>(win::GetCurrentProcessId()),
                     static_cast<long>(win::GetCurrentThreadId()), t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                     t.wSecond);
    std::string line(prefix, n > 0 ? static_cast<size_t>(n) : 0);
    line += libraryName + "|" + typeName + "|" + levelName + "|";
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // The first pass measures the message with a null buffer. It consumes args, so the second pass
    // formats from the copy taken beforehand.
    int m = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (m > 0) {
        const size_t at = line.size();
        // One byte more makes room for the zero that vsnprintf writes. It is then trimmed off, so
        // only the message itself is written.
        line.resize(at + static_cast<size_t>(m) + 1);
        vsnprintf(line.data() + at, static_cast<size_t>(m) + 1, format, again);
        line.resize(at + static_cast<size_t>(m));
    }
    va_end(again);
    fwrite(line.data(), 1, line.size(), logFile);
}

void VendorDLL::FlushLog()
{
    if (logFile)
        fflush(logFile);
}

uint32_t VendorDLL::LoadDETLibrary()
{
    if (!libraryDirectory.empty()) {
        // Lets the loader find the vendor library's own dependencies in the library's directory.
        win::SetDllDirectoryA(libraryDirectory.c_str());
        WriteLog("VendorDLL::LoadDETLibrary", __LINE__, 3, "Set DllDirectory to %s\n", libraryDirectory.c_str());
    }
    WriteLog("VendorDLL::LoadDETLibrary", __LINE__, 3, "Loading Library %s\n", libraryPath.c_str());
    // Only a library no other user could have put in place is loaded.
    hLibrary = win::LoadLibraryExA(libraryPath.c_str(), nullptr, win::LOAD_LIBRARY_TRUSTED_OWNER);
    if (!hLibrary) {
        // Both error texts are taken at once, before the WriteLog calls below can change the
        // thread's last error.
        const win::DWORD error = win::GetLastError();
        const std::string loader = win::GetLastLoaderError();
        WriteLog("VendorDLL::LoadDETLibrary", __LINE__, 0, "Unable to load library %s, Ret=%ld\n", libraryPath.c_str(),
                 static_cast<long>(lastResult));
        if (error == win::ERROR_ACCESS_DENIED)
            WriteLog("VendorDLL::LoadDETLibrary", __LINE__, 0,
                     "Library %s refused: owner or permissions not trusted\n", libraryPath.c_str());
        else if (!loader.empty())
            WriteLog("VendorDLL::LoadDETLibrary", __LINE__, 0, "%s\n", loader.c_str());
        // A library that cannot be loaded gives keMissingFile. One that loads but yields no vendor
        // object from DETBaseExCreate gives keInternalError.
        lastResult = keMissingFile;
        return lastResult;
    }
    // Kept in the global so the module outlives this object.
    gVendorLibrary = hLibrary;
    WriteLog("VendorDLL::LoadDETLibrary", __LINE__, 3, "Library %s Loaded\n", libraryPath.c_str());
    WriteLog("VendorDLL::LoadDETLibrary", __LINE__, 3, "Loading Class %s\n", kCreateName);
    auto create = reinterpret_cast<DETBaseExCreateFn>(win::GetProcAddress(hLibrary, kCreateName));
    DETBaseEx* vendor = create ? create() : nullptr;
    if (!vendor) {
        WriteLog("VendorDLL::LoadDETLibrary", __LINE__, 0, "Unable to load class %s\n", kCreateName);
        lastResult = keInternalError;
        return lastResult;
    }
    WriteLog("VendorDLL::LoadDETLibrary", __LINE__, 3, "Class %s Loaded\n", kCreateName);
    detVendor = vendor;
    lastResult = keSuccess;
    return lastResult;
}

uint32_t VendorDLL::OpenEx(uint32_t type)
{
    // Stored first, so later log lines name the transaction type.
    transactionType = static_cast<int32_t>(type);
    lastResult = detVendor->OpenEx(type);
    transactionOpen = true;
    return lastResult;
}

std::string VendorDLL::ErrorText()
{
    // The size first, then the whole text: a long text is never lost.
    uint32_t length = 0;
    // The first call, with no buffer, must answer keBufferTooSmall and set length to the text's
    // length + 1. For example, a 4-character text gives length 5, a 6-byte zeroed buffer and room
    // 5; the second call then succeeds because 5 is greater than 4.
    if (detVendor->GetErrorEx(nullptr, &length) != keBufferTooSmall || length == 0 || length == UINT32_MAX)
        return {};
    std::vector<char> buf;
    try {
        buf.assign(static_cast<size_t>(length) + 1, '\0');
    } catch (const std::bad_alloc&) {
        return {};
    }
    uint32_t room = length;
    if (detVendor->GetErrorEx(buf.data(), &room) != keSuccess)
        return {};
    return std::string(buf.data());
}

uint32_t VendorDLL::ActionEx(const char* requestPath)
{
    // The request is read whole, and at most doclimits::kMaxDocument bytes
    // of it.
    std::string text;
    bool read = false;
    uint64_t tooLarge = 0;
    if (FILE* f = win::fopen(requestPath, "r")) {
        try {
            const doclimits::ReadEnd end = doclimits::ReadBounded(f, doclimits::kMaxDocument, text, tooLarge);
            read = end == doclimits::ReadEnd::Whole;
        } catch (const std::bad_alloc&) {
            read = false;
        }
        fclose(f);
    }
    // A nonzero tooLarge is logged together with the limit. Both this refusal and an unreadable
    // file give keInvalidXML.
    if (tooLarge != 0) {
        WriteLog("VendorDLL::ActionEx", __LINE__, 0,
                 "Unable to read xml file %s: %" PRIu64 " bytes or more, the limit is %s (%zu bytes)\n", requestPath,
                 tooLarge, doclimits::kMaxDocumentText, doclimits::kMaxDocument);
        lastResult = keInvalidXML;
        return lastResult;
    }
    if (!read) {
        WriteLog("VendorDLL::ActionEx", __LINE__, 0, "Unable to read xml file %s", requestPath);
        lastResult = keInvalidXML;
        return lastResult;
    }
    // Text mode: line ends CR LF arrive as LF.
    size_t out = 0;
    // Each CR directly before an LF is dropped while compacting in place, and a lone CR stays. For
    // example, "a\r\nb\r" becomes "a\nb\r".
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            text[out++] = text[i];
    text.resize(out);
    WriteLog("VendorDLL::ActionEx", __LINE__, 3, "File %s read\n", requestPath);
    lastResult = detVendor->ActionEx(text.c_str());
    // On failure the vendor's error text is logged, and no status thread is started.
    if (lastResult != keSuccess) {
        const std::string error = ErrorText();
        WriteLog("VendorDLL::ActionEx", __LINE__, 0, "ActionEx failed %s Ret=%s\n", error.c_str(),
                 ResultName(lastResult));
        return lastResult;
    }
    WriteLog("VendorDLL::ActionEx", __LINE__, 3, "ActionEx success\n");
    // The thread polls the status until the request ends, then signals statusEnded_, which ends
    // the wait below.
    statusThread = win::CreateThread(nullptr, 0, statusThreadMain, this, 0, nullptr);
    if (!statusThread) {
        WriteLog("VendorDLL::ActionEx", __LINE__, 3, "unable to start runStatusThread OsRet=%d\n",
                 static_cast<int>(win::GetLastError()));
        lastResult = keInternalError;
        return lastResult;
    }
    const uint32_t wait = TimeoutFor(libraryName);
    // Any answer other than Stopped means the time-out came first. The thread handle is kept open,
    // and the thread may still call into the vendor.
    if (zel::waitMs(wait, statusEnded_) != zel::WaitEnd::Stopped) {
        WriteLog("VendorDLL::ActionEx", __LINE__, 3, "Timeout %ld min reached\n", static_cast<long>(wait / 60000));
        // The status thread goes on; the caller ends the process.
        timedOut_ = true;
        lastResult = 8;
        return lastResult;
    }
    // The flag is set just before the thread returns, so this join is short. The exit code read
    // here is runStatusThread's result.
    win::WaitForSingleObject(statusThread, win::INFINITE);
    win::DWORD code = 0;
    win::GetExitCodeThread(statusThread, &code);
    win::CloseHandle(statusThread);
    statusThread = nullptr;
    lastResult = code;
    return lastResult;
}

uint32_t VendorDLL::runStatusThread()
{
    uint32_t result = keSuccess;
    for (;;) {
        // A fresh zeroed record is used each round. The record's result, not GetStatusEx's return
        // value, decides whether the job has failed.
        DETStatusRecord record{};
        detVendor->GetStatusEx(&record);
        // A failed result ends the loop and becomes the thread's exit code, with the vendor's
        // error text logged.
        if (record.result != keSuccess) {
            const std::string error = ErrorText();
            WriteLog("runStatusThread", __LINE__, 0, "Job failed with status %s(%d), %s(%d), RetMsg: %s\n",
                     StateName(record.state), static_cast<int>(record.state), ResultName(record.result),
                     static_cast<int>(record.result), error.c_str());
            result = record.result;
            break;
        }
        // Progress is logged at INFO with the byte counts divided by 1024, so a done of 5,242,880
        // reads 5120 KB.
        WriteLog("runStatusThread", __LINE__, 2, "%d Files, State=%s(%d), Ret=%s(%d), %" PRId64 "/%" PRId64 " KB (%d%%)\n",
                 static_cast<int>(record.fileCount), StateName(record.state), static_cast<int>(record.state),
                 "Success", 0, record.done / 1024, record.total / 1024, static_cast<int>(record.percent));
        // The Finish state ends the loop with keSuccess. Any other state waits kPollMs before the
        // next poll.
        if (record.state == khsFinish)
            break;
        zel::waitMs(kPollMs);
    }
    // Wakes ActionEx's wait on both the finished and the failed path, so a failed job never waits
    // out the time-out.
    statusEnded_.request();
    return result;
}

void VendorDLL::GetXmlresult(const char* outputPath)
{
    uint32_t size = 0;
    // Per the text contract, this size call sets size to the text's length + 1. A size of 0 or
    // UINT32_MAX stops here.
    detVendor->GetResultEx(nullptr, &size);
    WriteLog("VendorDLL::GetXmlresult", __LINE__, 3, "GetResultEx need to read %ld bytes\n", static_cast<long>(size));
    if (size == 0 || size == UINT32_MAX)
        return;
    std::vector<char> buf;
    try {
        buf.assign(static_cast<size_t>(size) + 1, '\0');
    } catch (const std::bad_alloc&) {
        return;
    }
    // For example, a 99-character result gives size 100, a 101-byte buffer and length 101. Since
    // 101 is more than 99, the text and its zero are copied.
    uint32_t length = size + 1;
    WriteLog("VendorDLL::GetXmlresult", __LINE__, 3, "GetResultEx Ask %ld bytes with buffer\n",
             static_cast<long>(length));
    detVendor->GetResultEx(buf.data(), &length);
    // Terminates the buffer whatever the second call wrote.
    buf.back() = '\0';
    // Without a path, the text goes to standard output between marker lines.
    if (!outputPath) {
        printf("----------XML---------\n%s\n----------------------\n", buf.data());
        return;
    }
    FILE* f = win::fopen(outputPath, "w");
    if (!f)
        return;
    // Writes the text up to its first zero. A file that cannot be opened is skipped without a log
    // line.
    fwrite(buf.data(), 1, strlen(buf.data()), f);
    fclose(f);
    WriteLog("VendorDLL::GetXmlresult", __LINE__, 2, "Result XML has been written to %s", outputPath);
}

void VendorDLL::CloseEx()
{
    // Reset first, so lines logged afterwards show NotSet. The vendor's CloseEx runs at most once
    // per OpenEx.
    transactionType = kTransactionNotSet;
    if (transactionOpen) {
        lastResult = detVendor->CloseEx();
        transactionOpen = false;
    }
}
