// DETControlV2: the base of every request of the provider. It holds the
// request's texts (the error text the host reads with GetErrorEx, the result
// XML of GetResultEx), its state history and status record, its log path
// and log writer, and its worker thread.
//
// Locks: the status records of every request share one process-wide lock
// (statusLock); each request's texts (message buffer, error text, result
// XML) have a lock of their own, so that the host's thread and the worker
// never tear a message. Neither lock is held while anything outside the
// request is called.
//
// The worker: a request that works in the background starts one thread
// with StartWorker; its long waits go through Wait, which StopWorker ends
// early. StopWorker asks for the stop and joins the thread; the facade calls
// it before it deletes a request, so a request is never freed under its
// worker.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "requestdata.h"
#include "zel/avidws.h"
#include "zel/cam/cam.h"
#include "zel/camcpp/logclass.h"
#include "zel/interplay/detvendor.h"
#include "zel/win/wintime.h"
#include "zel/zel_wait.h"

namespace ZEL {
class ISession;
class IJob;
class IRetrievalJob;
class IArchive;
class IArchiveList;
class IArchiveObject;
class IStorageNavigator;
} // namespace ZEL

class DETControlV2;

// The profile a request works with: the archive node of the found asset
// (or the push request's destination), the capacity mask, the asset's full
// archive path.
struct BestParameters {
    int64_t A_NODE = 0;
    int64_t CAPMASK = 0;
    std::string ZEL_PATH;
    // The media host's resolution of the push request's profile; unset
    // when none matched.
    std::optional<std::string> RESOLUTION;
};

// The log sink a request hands to its session: errors go to the session's
// server log through the request (target 1), everything else is dropped.
class MyLogClass : public ZEL::ILogClass {
public:
    void debug(void const* context, char const* text) const override;
    void error(void const* context, char const* where, char const* text) const override;
    ~MyLogClass() override;
};

// The application key as logs and trace copies show it: "****" and its
// last four characters ("****" alone for four or fewer).
std::string MaskAppKey(const std::string& key);
// The web-services address of the Interplay settings: the host before the
// first colon (the whole text without one; passed on whatever its length),
// the port's leading digits after it (0 when none).
void SplitWebServicesAddress(const std::string& address, std::string& host, int32_t& port);

using Av::DETEx::DETStatusRecord;

// Request states, as the history stores them.
enum RequestState : int32_t {
    krsCreate = 0,
    krsIdle = 1,
    krsRun = 2,
    krsCancel = 3,
    krsPause = 4,
    krsFinish = 5,
    krsDelete = 6,
    krsNone = 7,
};

// The history of a request's states (the last entry is the current one)
// and the table of allowed successors. Used under the status lock.
class RequestStateMachine {
public:
    RequestStateMachine();
    void PushState(int32_t state);
    // The host state of the current state.
    uint32_t HostState() const;
    // Kept with the machine; nothing in the provider calls these.
    int32_t CurrentState() const;
    static const char* StateName(int32_t state);
    bool IsState(int32_t state) const;
    bool IsNextState(int32_t state) const;
    void PopState();

private:
    std::deque<int32_t> history_;
};

// The host state of a request state (3 for any value outside the table).
uint32_t HostStateOf(int32_t state);

// The one lock of every request's status record.
std::mutex& statusLock();

// Where log targets 1 to 3 go: a session's or a job's server log. Tests
// hand one that throws.
class ServerLogSink {
public:
    virtual ~ServerLogSink() = default;
    virtual void logToServer(const char* objectName, const char* progName, const char* fileName,
                             const char* funcName, int fileLine, CamLogSeverity severity,
                             const char* message) = 0;
};

// The provider's fallback log file, when no vendor directory is known.
extern const char kFallbackLogPath[];
// The size of the message buffer, terminator included.
constexpr size_t kMessageBufferSize = 2048;

// The line stamp every provider log line begins with:
// "[YYYY/MM/DD hh:mm:ss.ms-tid] " (milliseconds without leading zeros).
std::string LineStamp(const win::SYSTEMTIME& time, uint32_t threadId);
// Lines catch handlers write straight into the log file (without stamp and
// line end).
std::string CatchCamRetCodeLine(const char* function, const char* file, int line, int32_t code);
// The same with the session's server error word: "... CamRetCode (n) LastError(0x...)".
std::string CatchCamRetCodeLastErrorLine(const char* function, const char* file, int line, int32_t code,
                                         uint32_t lastError);
std::string CatchFamRetCodeLine(const char* function, const char* file, int line, int32_t code);
std::string UnknownExceptionAtLine(const char* function, const char* file, int line);
std::string UnknownExceptionCallLine(const char* call, const char* function, const char* file, int line);
// Appends the stamp (now, this thread), the text and a line end to the log
// file, opened privately for appending; a file that cannot be opened loses
// the line.
void AppendLogLine(const std::string& path, const std::string& text);
// Creates every missing directory of a path (C:\a\b, \\srv\share\x\y, or an
// absolute Linux path, whose walk starts after its leading "/").
void CreateDirectoryTree(const std::string& path);

class DETControlV2 {
public:
    DETControlV2();
    virtual ~DETControlV2();
    DETControlV2(const DETControlV2&) = delete;
    DETControlV2& operator=(const DETControlV2&) = delete;

    virtual uint32_t Action(const char* requestXml);
    virtual uint32_t GetError(char* buffer, uint32_t* length);
    virtual uint32_t GetResult(char* buffer, uint32_t* length);
    virtual uint32_t GetStatus(DETStatusRecord* record);
    virtual uint32_t Reserved1(void* argument);
    virtual uint32_t Reserved2(void* argument);
    virtual uint32_t Reserved3(void* argument);
    virtual void SetState(uint32_t result, uint32_t severity);
    // Two text helpers nothing in the library calls.
    virtual uint32_t TextHelperA(char* buffer, uint32_t length);
    virtual uint32_t TextHelperB(char* buffer, uint32_t length);
    virtual void SetThreadHandle(uintptr_t handle);
    virtual void MakeResultXML();
    // The job's status (the base: 128, done); the job node out.
    virtual uint32_t UpdateJob(int64_t* jobNode);
    // Two more text helpers nothing calls; the second returns 1.
    virtual uint32_t TextHelperC(char* buffer, uint32_t length);
    virtual uint32_t TextHelperD(char* buffer, uint32_t length);
    // Finds the asset on the request's environments: 0 found, 1 failure,
    // 2 complete without a job, 3 nothing to do, 4 forward.
    virtual int InitZELArchive();
    // 1 when exactly one archive object carries the MOB ID.
    virtual int GetAvidAMLogicalPath(ZEL::ISession* searchSession);
    virtual uint32_t UpdateFileStruct();
    virtual uint32_t CreateZELJob();
    virtual uint32_t CheckAssetIsAlreadyArchive();
    virtual uint32_t PostProcessing();
    virtual uint32_t CreateNotExistBundles();
    virtual uint32_t CancelZELJob();
    virtual int32_t SetFileStatus(uint32_t index, int32_t fileStatus);
    virtual uint32_t GetMutex();
    virtual void FreeResources();
    virtual void FreeMutex();

    // ---- the connection and the lookup ----
    bool ZELConnect();
    int ConnectEnvironment(ZEL::ISession* target, ServerEnvironment environment);
    int CheckZELInterplayProfile(ZEL::ISession* target, std::string appKey);
    int ArchiveCheckIfExistAndOpen();
    int InitializeStorageNavigator();
    uint32_t GetZELJobStatus();

    // ---- forwarding to another vendor library through the driver ----
    // (detforward.cpp) PrepareForward fixes the driver's path and the
    // forwarding files' names from the vendor directory and the request;
    // ForwardXML hands the file entries at -1 to the driver and merges
    // their outcome: 0, 5 when a forwarding file cannot be written or read,
    // 9 when the library is refused or the driver cannot start, otherwise
    // the driver's exit code. MergeForwardedResult gives each entry at -1
    // the outcome of the forwarded entries with its ID.
    void PrepareForward();
    uint32_t ForwardXML();
    void MergeForwardedResult(RequestData forwarded);
    const std::string& DriverPath() const { return driverPath; }
    const std::string& ForwardInPath() const { return forwardInPath; }
    const std::string& ForwardOutPath() const { return forwardOutPath; }

    // ---- the worker and the end of a request ----
    static uint32_t ProcessAsset(DETControlV2* request);
    void ZELDisconnect();
    void MarkFiles(int32_t fileStatus);
    // The web-services client's log callback; the user data is the request.
    static ZelRetCode AvidLogMsg(void* request, const char* file, uint32_t line, ZelLogSeverity severity,
                                 const char* text);

    // Runs one object-interface call: a CamRetCode, a FamRetCode or any
    // other exception is logged (the two codes as "catch ... on <call>" to
    // `target`, anything else as a line in the log file) and the step's
    // failure value comes back; otherwise the call's own result. A negative
    // target writes every catch as a line of the log file. The catch lines
    // carry 2 where a server error word would stand.
    template <class R, class F>
    R Guard(R failure, const char* call, int target, const char* function, const char* file, int line, F&& body)
    {
        return Guarded(false, failure, call, target, function, file, line, std::forward<F>(body));
    }
    // As Guard, with the session's last server error word (LastServerError)
    // in the catch lines where Guard puts 2.
    template <class R, class F>
    R GuardServer(R failure, const char* call, int target, const char* function, const char* file, int line,
                  F&& body)
    {
        return Guarded(true, failure, call, target, function, file, line, std::forward<F>(body));
    }
    // The session's server error word (getLastError); 1 without a session
    // or when the session cannot say.
    uint32_t LastServerError();

    RequestData& Request() { return requestData; }
    const ServerEnvironment& ActiveEnvironment() const { return activeEnvironment; }
    const BestParameters& Best() const { return m_BestParameters; }

    // Writes one message: the target (0 the log file, 1 the session's
    // server log, 2 the archiving job's, 3 the retrieval job's, other values
    // nowhere), the caller's source file, function and line, the severity,
    // and a printf format. The message, prefixed "Interplay JobID:<id>, ",
    // also becomes the error text. 1 when the server log threw, else 0.
    uint32_t LogMessageOnExit(int target, const char* file, const char* function, int line,
                              CamLogSeverity severity, const char* format, ...)
        __attribute__((format(printf, 7, 8)));

    // The log path: the vendor directory's file or directory `name` (kind
    // 'f' or 'd'), or the fallback file.
    void SetVendorPath(char kind, const char* name);
    void GetProcessName();

    // The status of an Action that threw: logged, published (4, 4).
    void ActionFailed();

    // The worker: started once; its waits end early on StopWorker, which
    // also joins it. Wait returns true when the stop was asked for.
    void StartWorker(std::function<void()> body);
    bool Wait(int64_t milliseconds);
    void StopWorker();
    // True once StopWorker asked the worker to end.
    bool StopRequested() const { return stop_.requested(); }

    // The sink of a server target (1 to 3) instead of the session or job.
    void SetServerLogSink(int target, ServerLogSink* sink);

    // Setters of the texts, under the text lock.
    void SetResultXml(const std::string& text);
    void SetJobId(const std::string& id);

    // State history: appended under the status lock.
    void PushState(int32_t state);

    // Read by tests and the request kinds.
    std::string ErrorText() const;
    const std::string& LogPath() const { return logPath; }
    const std::string& VendorDirectory() const { return vendorDirectory; }
    const std::string& ProcessName() const { return processName; }

    int32_t requestKind = -1;
    int64_t done = 0;
    int64_t total = 0;
    uint32_t percent = 0;
    ZEL::ISession* session = nullptr;
    ZEL::IJob* archivingJob = nullptr;
    ZEL::IRetrievalJob* retrievalJob = nullptr;
    ZEL::IArchive* archive = nullptr;
    ZEL::IArchiveList* archiveList = nullptr;
    ZEL::IArchiveObject* workingObject = nullptr;
    ZEL::IStorageNavigator* storageNavigator = nullptr;

protected:
    template <class R, class F>
    R Guarded(bool serverWord, R failure, const char* call, int target, const char* function, const char* file,
              int line, F&& body);
    // The error text of a construction failure: the format with the code.
    void SetErrorText(uint32_t code, const char* format);
    // Formats the message under the text lock; the message is returned.
    std::string FormatMessage(const char* format, va_list args);
    // Hands a message to a server target; throws what the sink throws.
    void SendToServer(int target, const char* file, const char* function, int line, CamLogSeverity severity,
                      const std::string& message);

    mutable std::mutex textLock_;
    std::string errorText;
    std::string resultXml;
    std::string jobId;
    char messageBuffer[kMessageBufferSize];
    std::string processName;
    std::string logPath;
    std::string vendorDirectory;
    RequestStateMachine* stateHistory = nullptr;
    DETStatusRecord status{};
    ServerLogSink* sinks_[4] = {};
    std::thread worker_;
    zel::StopFlag stop_;

    MyLogClass* logClass = nullptr;
    ServerEnvironment activeEnvironment;
    std::string interplayName;
    std::string wsHost;
    int32_t wsPort = 0;
    std::string wsUser;
    std::string wsPassword;
    bool wsSettingsSet = false;
    int64_t appNode = 0;
    BestParameters m_BestParameters;
    AvidWSHandle avidWS = nullptr;
    std::string localWorkgroup;
    uint32_t traceEnabled = 0;
    int32_t ignoreNotFound = 0;
    std::string driverPath;
    std::string forwardInPath;
    std::string forwardOutPath;
    uintptr_t threadHandle = 0;
    RequestData requestData;
    bool actionRan_ = false;
};

template <class R, class F>
R DETControlV2::Guarded(bool serverWord, R failure, const char* call, int target, const char* function,
                        const char* file, int line, F&& body)
{
    try {
        return body();
    } catch (CamRetCode code) {
        if (target < 0)
            AppendLogLine(logPath, CatchCamRetCodeLine(function, file, line, static_cast<int32_t>(code)));
        else
            LogMessageOnExit(target, file, function, line, CAM_LOG_ERROR, "catch CamRetCode (%d) LastError(0x%x) on %s",
                             static_cast<int>(code), serverWord ? LastServerError() : 2u, call);
    } catch (FamRetCode code) {
        if (target < 0)
            AppendLogLine(logPath, CatchFamRetCodeLine(function, file, line, static_cast<int32_t>(code)));
        else
            LogMessageOnExit(target, file, function, line, CAM_LOG_ERROR, "catch FamRetCode (%d) LastError(0x%x) on %s",
                             static_cast<int>(code), serverWord ? LastServerError() : 2u, call);
    } catch (...) {
        AppendLogLine(logPath, UnknownExceptionCallLine(call, function, file, line));
    }
    return failure;
}
