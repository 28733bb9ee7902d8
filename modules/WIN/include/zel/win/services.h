/*
 * Services and the registry's service descriptions, over a service table
 * of our own (README, "Services"). Conventions as in win.h (last error,
 * fault hook keyed by the call's name).
 */
#ifndef ZEL_WIN_SERVICES_H
#define ZEL_WIN_SERVICES_H

#include "zel/win/wintypes.h"

namespace win {

using SC_HANDLE = void*;
using HKEY = void*;
using LSTATUS = int32_t;
using REGSAM = DWORD;

constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003Fu;
constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FFu;
constexpr DWORD SERVICE_QUERY_STATUS = 0x4;
constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_ERROR_NORMAL = 1;
constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_ACCEPT_STOP = 1;
constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD ERROR_INVALID_SERVICE_CONTROL = 1052;
constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;
constexpr DWORD ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
constexpr DWORD ERROR_SERVICE_EXISTS = 1073;
constexpr DWORD kServiceStopWaitHint = 10000; /* ms, while a stop is pending */

enum SC_STATUS_TYPE { SC_STATUS_PROCESS_INFO = 0 };

struct SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
};

struct SERVICE_STATUS_PROCESS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
    DWORD dwProcessId;
    DWORD dwServiceFlags;
};

/* Opens the service table: the directory ZEL_PLATFORM_SERVICES (default
 * /var/lib/zel/services), made 0700 when missing. A table that another user
 * owns or that others may write is refused with ERROR_ACCESS_DENIED: its
 * image paths are run. Only the local machine (a null or empty name,
 * "localhost" or the host name; else RPC_S_SERVER_UNAVAILABLE, 1722).
 * Access rights are not checked. Close with CloseServiceHandle. */
ZEL_EXPORT SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD access);

/* Opens a service by name (case ignored). ERROR_SERVICE_DOES_NOT_EXIST
 * (1060) when the table has no well-formed record of it. A service marked
 * for deletion whose process has ended is removed here and is missing. */
ZEL_EXPORT SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD access);

/* Records a service: its name, display name, image path (run as it stands,
 * without a shell or arguments) and start type. ERROR_SERVICE_EXISTS (1073)
 * when it exists; ERROR_INVALID_NAME (123) for an empty name, one over 256
 * characters or holding '/' or '\'; ERROR_INVALID_PARAMETER without an
 * image path. The load-order group, dependencies, account and password are
 * not kept: the service runs as the caller, and nothing starts auto-start
 * services at boot. */
ZEL_EXPORT SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName,
                                    DWORD access, DWORD serviceType, DWORD startType, DWORD errorControl,
                                    LPCWSTR binaryPathName, LPCWSTR loadOrderGroup, DWORD* tagId,
                                    LPCWSTR dependencies, LPCWSTR serviceStartName, LPCWSTR password);

/* Removes the service's record; a running one is marked and goes when its
 * process has ended (ERROR_SERVICE_MARKED_FOR_DELETE, 1072, when marked
 * already). */
ZEL_EXPORT BOOL DeleteService(SC_HANDLE service);

/* Runs the image path without a shell or arguments, double-forked into a
 * new session and process group, standard streams on /dev/null, as the
 * caller. An exec failure, seen through a close-on-exec pipe, fails the
 * call with its mapped error (2 for a missing image). 1056 when running,
 * 1072 when marked for deletion. The process is known by its id and start
 * time (/proc/<pid>/stat), so a reused id is never taken for it. */
ZEL_EXPORT BOOL StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR* argv);

/* SERVICE_CONTROL_STOP only (else 1052): SIGTERM to the service's process
 * group; the service is stop pending until the process has ended.
 * ERROR_SERVICE_NOT_ACTIVE (1062) when it is not running. */
ZEL_EXPORT BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status);

/* SC_STATUS_PROCESS_INFO only. Stopped; running (stop accepted); or stop
 * pending after a stop control until the process ends, with a wait hint of
 * kServiceStopWaitHint ms and a check-point of 1 that never moves (a
 * process reports no progress). ERROR_INSUFFICIENT_BUFFER with *needed for
 * a buffer smaller than SERVICE_STATUS_PROCESS. */
ZEL_EXPORT BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE level, BYTE* buffer, DWORD size,
                                     DWORD* needed);

ZEL_EXPORT BOOL CloseServiceHandle(SC_HANDLE handle);

/* ---- Registry: the services' descriptions only ---------------------------- */

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<intptr_t>(0x80000000u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<intptr_t>(0x80000002u));
constexpr DWORD KEY_SET_VALUE = 0x2;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;

/* Opens "System\CurrentControlSet\Services\NAME" under HKEY_LOCAL_MACHINE
 * when the service table (as OpenSCManagerW opens it) has that service; any
 * other key of that root gives ERROR_FILE_NOT_FOUND (2). HKEY_CLASSES_ROOT,
 * and keys of the hive store opened below it, open keys of the hive file
 * "HKCR" as RegOpenKeyExA does (registry.h: nested paths compared without
 * case, read-only). Returns the error. */
ZEL_EXPORT LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, HKEY* result);
/* Only the string value "Description" (REG_SZ) of a service key: the text
 * is stored whole, up to its terminator (ERROR_INVALID_PARAMETER for other
 * names or types). Returns the error. */
ZEL_EXPORT LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                                  DWORD size);
ZEL_EXPORT LSTATUS RegCloseKey(HKEY key);

} // namespace win

#endif
