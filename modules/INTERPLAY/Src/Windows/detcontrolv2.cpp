// The request base: construction, the state history and status record, the
// text slots, the vendor path and process name, and the worker thread.
#include "detcontrolv2.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "zel/win/registry.h"
#include "zel/win/win.h"

using namespace Av::DETEx;

namespace {

// next lists up to four successor states, padded with krsNone, which IsNextState skips.
struct StateRow {
    const char* name;
    uint32_t hostState;
    int32_t next[4];
};

// Name text, host state and the allowed successors (filled with None).
const StateRow kStates[] = {
    {" Create State ", khsUnknown, {krsIdle, krsRun, krsNone, krsNone}},
    {" Idle State ", khsIdle, {krsRun, krsFinish, krsNone, krsNone}},
    {" krsRun State ", khsRun, {krsPause, krsCancel, krsFinish, krsNone}},
    {" krsCancel State ", khsCancel, {krsFinish, krsNone, krsNone, krsNone}},
    {" krsPause State ", khsPause, {krsRun, krsFinish, krsCancel, krsNone}},
    {" Finish State ", khsFinish, {krsDelete, krsIdle, krsNone, krsNone}},
    {" Delete State ", khsUnknown, {krsNone, krsNone, krsNone, krsNone}},
    {" No State ", khsUnknown, {krsCreate, krsNone, krsNone, krsNone}},
};

// kStates is indexed by the RequestState value, so its eight rows must stay in enum order; krsNone
// (7) is in range and maps to the last row.
bool known(int32_t state) { return state >= krsCreate && state <= krsNone; }

// SetVendorPath reads the VendorDirectory value under this key.
const char kVendorKey[] = "Software\\Avid Technology\\DETVendor";

} // namespace

const char kFallbackLogPath[] = "c:\\DETRefImplV2.log";

uint32_t HostStateOf(int32_t state)
{
    // For example, krsRun (2) gives khsRun, while 9 or -1 gives khsUnknown.
    return known(state) ? kStates[state].hostState : khsUnknown;
}

std::mutex& statusLock()
{
    // The function-local static is built on first use, and all requests share it.
    static std::mutex lock;
    return lock;
}

// ---- state history ---------------------------------------------------------------

RequestStateMachine::RequestStateMachine() : history_{krsNone, krsNone} {}

void RequestStateMachine::PushState(int32_t state) { history_.push_back(state); }

uint32_t RequestStateMachine::HostState() const { return HostStateOf(CurrentState()); }

// The history starts with two krsNone entries, so it is empty only after PopState has removed
// every entry, and even then the answer is krsNone.
int32_t RequestStateMachine::CurrentState() const { return history_.empty() ? krsNone : history_.back(); }

const char* RequestStateMachine::StateName(int32_t state)
{
    // Unknown states get the " No State " name.
    return known(state) ? kStates[state].name : kStates[krsNone].name;
}

bool RequestStateMachine::IsState(int32_t state) const { return CurrentState() == state; }

bool RequestStateMachine::IsNextState(int32_t state) const
{
    const int32_t current = CurrentState();
    if (!known(current))
        return false;
    // From krsRun, only krsPause, krsCancel and krsFinish are accepted; krsDelete has no
    // successors, so nothing is accepted from it.
    for (int32_t next : kStates[current].next)
        if (next == state && next != krsNone)
            return true;
    return false;
}

void RequestStateMachine::PopState()
{
    // Popping an empty history does nothing.
    if (!history_.empty())
        history_.pop_back();
}

// ---- construction ----------------------------------------------------------------

DETControlV2::DETControlV2()
{
    std::memset(messageBuffer, 0, sizeof messageBuffer);
    {
        std::lock_guard<std::mutex> lock(statusLock());
        status = DETStatusRecord{};
        status.state = khsUnknown;
    }
    // Until the trace setup in Action, the log path is the vendor directory's zelinterplay.log, or
    // the fallback file.
    SetVendorPath('f', "zelinterplay.log");
    try {
        // The history is allocated outside the lock and only published under it; if the allocation
        // throws, stateHistory stays null and every history step is skipped from then on.
        auto* history = new RequestStateMachine;
        std::lock_guard<std::mutex> lock(statusLock());
        stateHistory = history;
        stateHistory->PushState(krsCreate);
    } catch (...) {
        AppendLogLine(logPath, " Unknown exception ocurred.");
        {
            std::lock_guard<std::mutex> lock(textLock_);
            errorText = " Unknown exception ocurred.";
        }
        SetState(keVendorFailedToStart, 4);
    }
    // The request's own web-services client and its log.
    uint32_t r = AvidWSInitModule(nullptr, nullptr, nullptr, &avidWS, 0);
    // When the client cannot start, the handle is nulled and the failure is kept as both error
    // text and status.
    if (r != 0) {
        avidWS = nullptr;
        SetErrorText(r, "AvidWSInitModule failed with ret=0x%x");
        SetState(keWebServicesInitFailed, 3);
    }
    // The request itself is the user data, which AvidLogMsg casts back.
    r = AvidWSSetLogCb(avidWS, &DETControlV2::AvidLogMsg, this);
    if (r != 0) {
        AvidWSCloseModule(&avidWS);
        avidWS = nullptr;
        SetErrorText(r, "AvidWSSetLogCb failed with ret=0x%x");
        SetState(keInternalError, 3);
    }
    GetProcessName();
}

// The format must take one unsigned value; with r = 5 the first message becomes "AvidWSInitModule
// failed with ret=0x5", cut to the buffer's 2048 bytes.
void DETControlV2::SetErrorText(uint32_t code, const char* format)
{
    std::lock_guard<std::mutex> lock(textLock_);
    snprintf(messageBuffer, sizeof messageBuffer, format, code);
    errorText = messageBuffer;
}

DETControlV2::~DETControlV2()
{
    // The worker is stopped first, so it cannot touch fields while they are freed.
    StopWorker();
    // A session an early end left open is ended here, not leaked with its
    // server connection.
    if (session || archive || archiveList || workingObject)
        ZELDisconnect();
    // ZELDisconnect already nulls logClass, so deleting it again here is a no-op in that case.
    delete logClass;
    logClass = nullptr;
    AvidWSCloseModule(&avidWS);
    std::lock_guard<std::mutex> lock(statusLock());
    // The history is freed under the shared status lock, so no GetStatus or SetState can read it
    // midway.
    delete stateHistory;
    stateHistory = nullptr;
}

void DETControlV2::ActionFailed()
{
    LogMessageOnExit(0, __FILE__, "DETControlV2::Action", __LINE__, CAM_LOG_ERROR, " Unknown exception ocurred.");
    SetState(keInternalError, 4);
}

// ---- status ----------------------------------------------------------------------

void DETControlV2::PushState(int32_t state)
{
    std::lock_guard<std::mutex> lock(statusLock());
    if (stateHistory)
        stateHistory->PushState(state);
}

// Only total is copied every time: done is copied only when total is above 0, and percent only
// when done is above 0, so otherwise the earlier values stay.
void DETControlV2::SetState(uint32_t result, uint32_t severity)
{
    std::lock_guard<std::mutex> lock(statusLock());
    status.result = result;
    status.severity = severity;
    if (stateHistory)
        status.state = stateHistory->HostState();
    status.total = total;
    if (total > 0)
        status.done = done;
    if (done > 0)
        status.percent = percent;
}

uint32_t DETControlV2::GetStatus(DETStatusRecord* record)
{
    std::lock_guard<std::mutex> lock(statusLock());
    // The state is read again on every call, so Finish from ZELDisconnect shows up even after a
    // SetState that came earlier.
    if (stateHistory)
        status.state = stateHistory->HostState();
    if (record)
        *record = status;
    return keSuccess;
}

// None of the three reserved slots does anything.
uint32_t DETControlV2::Reserved1(void*) { return keNoTransaction; }
uint32_t DETControlV2::Reserved2(void*) { return keNoTransaction; }
uint32_t DETControlV2::Reserved3(void*) { return keNoTransaction; }

// ---- texts -------------------------------------------------------------------------

namespace {

// The text contract of the two text slots.
uint32_t copyText(const std::string& text, char* buffer, uint32_t* length, bool setLength)
{
    // Without a length nothing is written.
    if (!length)
        return keBufferTooSmall;
    const uint64_t need = static_cast<uint64_t>(text.size()) + 1;
    // The buffer must hold the text and its terminator: for "abc", a length of 4 copies it, and a
    // length of 3 gets 4 back with keBufferTooSmall.
    if (buffer && *length > text.size()) {
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        // GetResult reports the bytes written, terminator included; GetError leaves the length as
        // it was.
        if (setLength)
            *length = static_cast<uint32_t>(need);
        return keSuccess;
    }
    *length = need > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(need);
    return keBufferTooSmall;
}

} // namespace

uint32_t DETControlV2::GetError(char* buffer, uint32_t* length)
{
    std::lock_guard<std::mutex> lock(textLock_);
    return copyText(errorText, buffer, length, false);
}

uint32_t DETControlV2::GetResult(char* buffer, uint32_t* length)
{
    std::lock_guard<std::mutex> lock(textLock_);
    return copyText(resultXml, buffer, length, true);
}

void DETControlV2::SetResultXml(const std::string& text)
{
    std::lock_guard<std::mutex> lock(textLock_);
    resultXml = text;
}

void DETControlV2::SetJobId(const std::string& id)
{
    std::lock_guard<std::mutex> lock(textLock_);
    jobId = id;
}

std::string DETControlV2::ErrorText() const
{
    std::lock_guard<std::mutex> lock(textLock_);
    return errorText;
}

// ---- vendor path and process name ---------------------------------------------------

void DETControlV2::SetVendorPath(char kind, const char* name)
{
    // The fallback path is set first, so each early return below still leaves a usable log path.
    logPath = kFallbackLogPath;
    win::HKEY key = nullptr;
    if (win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, kVendorKey, 0, win::KEY_READ, &key) != 0) {
        AppendLogLine(logPath, std::string("Unable to read registry Key=") + kVendorKey + ", VALUE=" +
                                   "VendorDirectory");
        return;
    }
    std::vector<char> value(2048, '\0');
    win::DWORD size = static_cast<win::DWORD>(value.size());
    if (win::RegQueryValueExA(key, "VendorDirectory", nullptr, nullptr, reinterpret_cast<win::BYTE*>(value.data()),
                              &size) != 0) {
        win::RegCloseKey(key);
        // When the value cannot be read, logPath stays the fallback file.
        return;
    }
    vendorDirectory = value.data();
    // The trailing backslash is dropped so the join adds exactly one: "D:\V\" with
    // "zelinterplay.log" gives "D:\V\zelinterplay.log".
    if (!vendorDirectory.empty() && vendorDirectory.back() == '\\')
        vendorDirectory.pop_back();
    logPath = vendorDirectory + "\\" + name;
    // Kind 'd' creates the directory and ends the path with a backslash, so Action can append file
    // names to it.
    if (kind == 'd') {
        CreateDirectoryTree(logPath);
        logPath += "\\";
    }
    win::RegCloseKey(key);
}

void DETControlV2::GetProcessName()
{
    // Linux paths are longer than Windows' 260 bytes: the Linux limit.
    std::vector<char> path(4096, '\0');
    win::DWORD n = win::GetModuleFileNameA(nullptr, path.data(), static_cast<win::DWORD>(path.size()));
    // On failure processName keeps its previous value.
    if (n == 0) {
        LogMessageOnExit(0, __FILE__, "DETControlV2::GetProcessName", __LINE__, CAM_LOG_ERROR,
                         "GetModuleFileName OsRet=%lu", static_cast<unsigned long>(win::GetLastError()));
        return;
    }
    std::string text(path.data());
    size_t cut = text.find_last_of("/\\");
    // The name is the text after the last slash or backslash: "C:\x\host.exe" gives "host.exe",
    // and a path with neither gives empty.
    processName = cut == std::string::npos ? std::string() : text.substr(cut + 1);
}

// ---- worker ----------------------------------------------------------------------------

void DETControlV2::StartWorker(std::function<void()> body)
{
    // A second start while a thread is still joinable is ignored, and its body is dropped.
    if (worker_.joinable())
        return;
    // The stop flag is reset so the new worker's Wait calls are not ended at once.
    stop_.reset();
    worker_ = std::thread(std::move(body));
}

bool DETControlV2::Wait(int64_t milliseconds)
{
    // True only when the stop ended the wait; a timeout gives false.
    return zel::waitMs(milliseconds, stop_) == zel::WaitEnd::Stopped;
}

void DETControlV2::StopWorker()
{
    if (!worker_.joinable())
        return;
    stop_.request();
    // std::thread cannot join itself, so a worker that ends its own request detaches instead.
    if (worker_.get_id() == std::this_thread::get_id()) {
        worker_.detach(); // a worker that closes its own request
        return;
    }
    worker_.join();
}

void DETControlV2::SetServerLogSink(int target, ServerLogSink* sink)
{
    // Targets outside 1 to 3 are ignored, and slot 0 stays unused.
    if (target >= 1 && target <= 3)
        sinks_[target] = sink;
}
