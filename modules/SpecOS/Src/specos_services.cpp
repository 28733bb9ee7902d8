// Services by name: create, delete, start, stop (waiting on the state
// machine with wait hints and check-points) and query.
#include <cstring>
#include <string>

#include "specos_internal.h"
#include "zel/win/search.h"
#include "zel/win/services.h"
#include "zel/win/win.h"

namespace {

// waitWhile measures this window from its start, or from the last growth of the check-point. Each
// growth starts the window again, so a slow service that keeps advancing is never given up on.
constexpr uint64_t kGiveUpMs = 180000; // without growth of the check-point
// Bounds for the poll interval worked out in waitWhile. A 5000 ms wait hint gives 500, which is
// raised to this value.
constexpr win::DWORD kMinPollMs = 1000;
// A 200000 ms wait hint gives 20000, which is cut to this value. A 30000 ms hint gives 3000, which
// is used as it stands.
constexpr win::DWORD kMaxPollMs = 10000;

// Closes the handles a call opened, on every path.
struct Handles {
    win::SC_HANDLE manager = nullptr;
    win::SC_HANDLE service = nullptr;
    // Closes the service before the manager it was opened from, and skips a member still null
    // because it was never opened. Each public call keeps one Handles on the stack, so every early
    // return still releases both handles.
    ~Handles()
    {
        if (service)
            win::CloseServiceHandle(service);
        if (manager)
            win::CloseServiceHandle(manager);
    }
};

// Null machine and database names select this machine's active service database. On failure,
// callers return SPECOS_ERR_FAILED without checking their own arguments any further.
bool openManager(SpecOsContext* ctx, Handles& h)
{
    h.manager = win::OpenSCManagerW(nullptr, nullptr, win::SC_MANAGER_ALL_ACCESS);
    if (!h.manager) {
        SPECOS_ERR(ctx, "Can not open SCManager");
        return false;
    }
    return true;
}

// Opens the named service into h (after the manager); the message for a
// missing one is the caller's. 0 or the result to return.
uint32_t openService(SpecOsContext* ctx, Handles& h, const char* name, win::DWORD access, const char* missing)
{
    // A conversion failure returns 2 before any service is opened, and `missing` is not logged.
    char16_t* name16 = SpecOsUtf8ToUtf16(ctx, name);
    if (!name16)
        return SPECOS_ERR_NO_MEMORY;
    h.service = win::OpenServiceW(h.manager, name16, access);
    // The wide name is only needed for the open call, so it is freed before the result is checked.
    SpecOsFreeConvertedString(ctx, name16);
    if (!h.service) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        // `missing` is the caller's format with exactly one %s, which receives the UTF-8 name. The
        // format warning is silenced because that format is not a literal here.
        SPECOS_ERR(ctx, missing, name);
#pragma GCC diagnostic pop
        return SPECOS_ERR_FAILED;
    }
    return SPECOS_OK;
}

// `need` only receives the size the system wanted and is never read. A false result leaves st
// unreliable.
bool query(win::SC_HANDLE s, win::SERVICE_STATUS_PROCESS& st)
{
    win::DWORD need = 0;
    return win::QueryServiceStatusEx(s, win::SC_STATUS_PROCESS_INFO, reinterpret_cast<win::BYTE*>(&st),
                                     sizeof st, &need) != 0;
}

bool queryOrLog(SpecOsContext* ctx, win::SC_HANDLE s, const char* name, win::SERVICE_STATUS_PROCESS& st)
{
    if (query(s, st))
        return true;
    SPECOS_ERR(ctx, "QueryServiceStatusEx failed for service '%s'", name);
    return false;
}

// Done means the state left `pending`, Failed means a status query failed, and TimedOut means the
// check-point stopped growing for too long.
enum class Wait { Done, Failed, TimedOut };

// Waits while the service is in `pending`: polls every wait hint / 10 (kept
// within 1 and 10 seconds) and gives up after 180 s in which the check-point
// did not grow.
Wait waitWhile(SpecOsContext* ctx, win::SC_HANDLE s, const char* name, win::DWORD pending,
               win::SERVICE_STATUS_PROCESS& st)
{
    // `since` marks the start of the current window without progress.
    uint64_t since = win::GetTickCount64();
    win::DWORD checkPoint = st.dwCheckPoint;
    // The state is tested before any sleep. A service already out of `pending` returns Done at
    // once, and st is left as the caller passed it.
    while (st.dwCurrentState == pending) {
        win::DWORD poll = st.dwWaitHint / 10;
        // Clamps the interval to the range 1000 to 10000 ms, for example a 40000 ms hint gives
        // 4000 ms.
        poll = poll < kMinPollMs ? kMinPollMs : poll > kMaxPollMs ? kMaxPollMs : poll;
        win::Sleep(poll);
        if (!queryOrLog(ctx, s, name, st))
            return Wait::Failed;
        // Only growth counts. An unchanged or smaller check-point keeps the old window running.
        if (st.dwCheckPoint > checkPoint) {
            since = win::GetTickCount64();
            checkPoint = st.dwCheckPoint;
        } else if (st.dwCurrentState == pending && win::GetTickCount64() - since > kGiveUpMs) {
            return Wait::TimedOut;
        }
    }
    return Wait::Done;
}

} // namespace

extern "C" {

uint32_t SpecOsCreateService(SpecOsContext* ctx, const char* image, const char* name, const char* display,
                             uint32_t autoStart, const char* description)
{
    if (!ctx) {
        SPECOS_NO_CONTEXT();
        return SPECOS_ERR_NO_MEMORY;
    }
    Handles h;
    // The manager is opened before the arguments are checked, so bad arguments on a machine whose
    // manager cannot be opened give 0x7fffffff, not 13.
    if (!openManager(ctx, h))
        return SPECOS_ERR_FAILED;
    if (!image || !image[0] || !name || !name[0] || !display || !display[0]) {
        SPECOS_ERR(ctx, "Usage %s(ImagePath,ServiceName,DisplayName,AutoStart[,ServiceDesc])", "VelnorCreateService");
        return SPECOS_ERR_BAD_PARAM;
    }
    // Each conversion can fail on its own. All three are freed at the end in every case, since
    // freeing a null string is accepted.
    char16_t* image16 = SpecOsUtf8ToUtf16(ctx, image);
    char16_t* name16 = SpecOsUtf8ToUtf16(ctx, name);
    char16_t* display16 = SpecOsUtf8ToUtf16(ctx, display);
    uint32_t rc = SPECOS_OK;
    if (!image16 || !name16 || !display16) {
        rc = SPECOS_ERR_NO_MEMORY;
    } else if (win::SC_HANDLE old = win::OpenServiceW(h.manager, name16, win::SERVICE_ALL_ACCESS)) {
        win::CloseServiceHandle(old);
        SPECOS_ERR(ctx, "Service %s already exist", name);
        rc = SPECOS_ERR_FAILED;
    } else {
        // Creates an own-process service with normal error control and no group, dependencies,
        // account or password. The Handles destructor closes it.
        h.service = win::CreateServiceW(h.manager, name16, display16, win::SERVICE_ALL_ACCESS,
                                        win::SERVICE_WIN32_OWN_PROCESS,
                                        autoStart ? win::SERVICE_AUTO_START : win::SERVICE_DEMAND_START,
                                        win::SERVICE_ERROR_NORMAL, image16, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
        if (!h.service) {
            SPECOS_ERR(ctx, "Unable to create service %s", name);
            rc = SPECOS_ERR_FAILED;
        }
    }
    // A description is written only after a successful creation. A failure to store it is logged
    // but leaves rc at 0.
    if (rc == SPECOS_OK && description && description[0]) {
        // "System\CurrentControlSet\Services" and the name, joined with "%s\%s".
        std::string key = std::string("System\\CurrentControlSet\\Services") + "\\" + name;
        char16_t* key16 = SpecOsUtf8ToUtf16(ctx, key.c_str());
        char16_t* text16 = SpecOsUtf8ToUtf16(ctx, description);
        win::HKEY k = nullptr;
        bool stored = false;
        if (key16 && text16 &&
            win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, key16, 0, win::KEY_SET_VALUE, &k) == 0) {
            // Counts UTF-16 units so the byte size covers the terminating null; for "abc", n is 3
            // and 8 bytes are written.
            size_t n = 0;
            while (text16[n])
                ++n;
            stored = win::RegSetValueExW(k, u"Description", 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(text16),
                                         static_cast<win::DWORD>((n + 1) * sizeof(char16_t))) == 0;
            win::RegCloseKey(k);
        }
        // This also logs when a conversion failed or the key could not be opened, not only when
        // the write fails.
        if (!stored)
            SPECOS_ERR(ctx, "Set %s Service Description failed", name);
        SpecOsFreeConvertedString(ctx, key16);
        SpecOsFreeConvertedString(ctx, text16);
    }
    SpecOsFreeConvertedString(ctx, image16);
    SpecOsFreeConvertedString(ctx, name16);
    SpecOsFreeConvertedString(ctx, display16);
    return rc;
}

uint32_t SpecOsDeleteService(SpecOsContext* ctx, const char* name)
{
    if (!ctx) {
        SPECOS_NO_CONTEXT();
        return SPECOS_ERR_NO_MEMORY;
    }
    Handles h;
    if (!openManager(ctx, h))
        return SPECOS_ERR_FAILED;
    if (!name || !name[0]) {
        SPECOS_ERR(ctx, "Usage SpecOsDeleteService(ServiceName)");
        return SPECOS_ERR_BAD_PARAM;
    }
    if (uint32_t rc = openService(ctx, h, name, win::SERVICE_ALL_ACCESS, "Can not open Servive %s"))
        return rc;
    // The name is checked before the service is opened, so an empty name gives 13 without a system
    // call.
    if (!win::DeleteService(h.service)) {
        SPECOS_ERR(ctx, "Unable to delete Servive %s", name);
        return SPECOS_ERR_FAILED;
    }
    return SPECOS_OK;
}

uint32_t SpecOsManageService(SpecOsContext* ctx, const char* name, int32_t action, int32_t wait)
{
    if (!ctx) {
        SPECOS_NO_CONTEXT();
        return SPECOS_ERR_NO_MEMORY;
    }
    Handles h;
    if (!openManager(ctx, h))
        return SPECOS_ERR_FAILED;
    if (!name) {
        zel_stderr_line_os(__FILE_NAME__, __func__, __LINE__, ZEL_LOG_SEV_ERROR, "Invalid params");
        return SPECOS_ERR_BAD_PARAM;
    }
    if (uint32_t rc = openService(ctx, h, name, win::SERVICE_ALL_ACCESS, "Service %s does not exist !"))
        return rc;
    win::SERVICE_STATUS_PROCESS st{};
    if (!queryOrLog(ctx, h.service, name, st))
        return SPECOS_ERR_FAILED;
    if (action == 1) {
        // Any state other than stopped or stop pending counts as running, including start pending.
        if (st.dwCurrentState != win::SERVICE_STOPPED && st.dwCurrentState != win::SERVICE_STOP_PENDING) {
            SPECOS_LOG(ctx, 3, ZEL_LOG_SEV_INFO, "Service '%s' already running ", name);
            return SPECOS_ERR_EXISTS;
        }
        // A stop still in progress is waited out before starting; a stopped service passes at
        // once.
        Wait w = waitWhile(ctx, h.service, name, win::SERVICE_STOP_PENDING, st);
        if (w == Wait::Failed)
            return SPECOS_ERR_FAILED;
        if (w == Wait::TimedOut) {
            SPECOS_ERR(ctx, "Timeout while waiting for service '%s' to stop", name);
            return SPECOS_ERR_FAILED;
        }
        if (!win::StartServiceW(h.service, 0, nullptr)) {
            SPECOS_ERR(ctx, "StartService '%s' failed !", name);
            return SPECOS_ERR_FAILED;
        }
        if (!wait)
            return SPECOS_OK;
        // st still shows the state from before the start. Without this query, waitWhile would see
        // no START_PENDING and return Done immediately.
        if (!queryOrLog(ctx, h.service, name, st))
            return SPECOS_ERR_FAILED;
        // A time-out is not reported separately. It falls through to the state test, which fails
        // unless the service reached running.
        if (waitWhile(ctx, h.service, name, win::SERVICE_START_PENDING, st) == Wait::Failed)
            return SPECOS_ERR_FAILED;
        return st.dwCurrentState == win::SERVICE_RUNNING ? static_cast<uint32_t>(SPECOS_OK) : static_cast<uint32_t>(SPECOS_ERR_FAILED);
    }
    if (st.dwCurrentState == win::SERVICE_STOPPED) {
        SPECOS_LOG(ctx, 3, ZEL_LOG_SEV_INFO, "Service '%s' is already stopped", name);
        return SPECOS_ERR_EXISTS;
    }
    // A stop already under way is not requested again; without `wait` it counts as success.
    if (st.dwCurrentState == win::SERVICE_STOP_PENDING) {
        if (!wait) {
            SPECOS_LOG(ctx, 3, ZEL_LOG_SEV_INFO, "Service '%s' is already stopping", name);
            return SPECOS_OK;
        }
        Wait w = waitWhile(ctx, h.service, name, win::SERVICE_STOP_PENDING, st);
        if (w == Wait::Done)
            return SPECOS_OK;
        if (w == Wait::TimedOut)
            SPECOS_ERR(ctx, "Timeout while waiting for service '%s' to stop", name);
        return SPECOS_ERR_FAILED;
    }
    // ss receives the status returned by the control call and is not read afterwards.
    win::SERVICE_STATUS ss{};
    if (!win::ControlService(h.service, win::SERVICE_CONTROL_STOP, &ss)) {
        SPECOS_ERR(ctx, "ControlService failed for service '%s'", name);
        return SPECOS_ERR_FAILED;
    }
    if (!wait)
        return SPECOS_OK;
    // st still holds the state from before the stop request (running, for example). Without this
    // query, waitWhile would return Done without waiting.
    if (!queryOrLog(ctx, h.service, name, st))
        return SPECOS_ERR_FAILED;
    Wait w = waitWhile(ctx, h.service, name, win::SERVICE_STOP_PENDING, st);
    if (w == Wait::Failed)
        return SPECOS_ERR_FAILED;
    // A service that leaves stop pending for any state other than stopped is also reported with
    // this time-out message.
    if (w == Wait::TimedOut || st.dwCurrentState != win::SERVICE_STOPPED) {
        SPECOS_ERR(ctx, "Timeout(2) while waiting for service '%s' to stop", name);
        return SPECOS_ERR_FAILED;
    }
    return SPECOS_OK;
}

uint32_t SpecOsStatService(SpecOsContext* ctx, const char* name, int32_t* state)
{
    if (!ctx) {
        SPECOS_NO_CONTEXT();
        return SPECOS_ERR_NO_MEMORY;
    }
    Handles h;
    if (!openManager(ctx, h))
        return SPECOS_ERR_FAILED;
    if (!name || !state) {
        zel_stderr_line_os(__FILE_NAME__, __func__, __LINE__, ZEL_LOG_SEV_ERROR, "Invalid params");
        return SPECOS_ERR_BAD_PARAM;
    }
    // Only query access is requested, which is less than the other calls ask for.
    if (uint32_t rc = openService(ctx, h, name, win::SERVICE_QUERY_STATUS, "Service %s does not exist !"))
        return rc;
    win::SERVICE_STATUS_PROCESS st{};
    if (!queryOrLog(ctx, h.service, name, st))
        return SPECOS_ERR_FAILED;
    *state = static_cast<int32_t>(st.dwCurrentState);
    return SPECOS_OK;
}

} // extern "C"
