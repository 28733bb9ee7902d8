/*
 * The process's token and limits: the privileges a token holds, their
 * names, and the working-set sizes. Conventions as in win.h (last error,
 * fault hook keyed by the call's name). A token stands for the process's
 * capability sets (README, "Privileges").
 *
 * Also the C run time's start of a child program (_spawnv), which reports
 * through errno as the C run time does.
 */
#ifndef ZEL_WIN_PROCESS_H
#define ZEL_WIN_PROCESS_H

#include "zel/win/win.h"

namespace win {

enum TOKEN_INFORMATION_CLASS { TokenUser = 1, TokenGroups = 2, TokenPrivileges = 3 };
constexpr DWORD ERROR_WORKING_SET_QUOTA = 1453;
constexpr DWORD SE_PRIVILEGE_ENABLED_BY_DEFAULT = 0x1;

/* Only TokenPrivileges is known (else ERROR_INVALID_PARAMETER). Writes a
 * TOKEN_PRIVILEGES listing, in the table's order, every privilege whose
 * capabilities are all permitted to the process now, with
 * SE_PRIVILEGE_ENABLED when they are all effective too. *returnLength gets
 * the size the list needs; a buffer smaller than that gives
 * ERROR_INSUFFICIENT_BUFFER (122) and writes nothing.
 * ERROR_INVALID_HANDLE for a handle that is no token; ERROR_MOD_NOT_FOUND
 * when libcap (opened by the first call) is missing. */
ZEL_EXPORT BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS cls, void* info,
                                    DWORD length, DWORD* returnLength);

/* The name of a privilege identifier (of LookupPrivilegeValueW). *size in
 * units: on entry the capacity; on success the length without the
 * terminator; when too small the size needed with it, and
 * ERROR_INSUFFICIENT_BUFFER. ERROR_NO_SUCH_PRIVILEGE (1313) for an unknown
 * identifier. The system name must be null. */
ZEL_EXPORT BOOL LookupPrivilegeNameW(LPCWSTR systemName, const LUID* luid, WCHAR* name, DWORD* size);

/* Working-set sizes of the current process (the pseudo-handle only, else
 * ERROR_INVALID_HANDLE). The maximum is the soft RLIMIT_RSS, which Linux
 * keeps but does not enforce: setting it changes no memory behaviour. An
 * unlimited one reads as SIZE_MAX. The minimum has nothing under it on
 * Linux: it is a number the process keeps (819,200 at start). Setting a
 * maximum above the hard limit gives ERROR_WORKING_SET_QUOTA (1453) and
 * changes nothing; a minimum above the maximum gives
 * ERROR_INVALID_PARAMETER. */
ZEL_EXPORT BOOL GetProcessWorkingSetSize(HANDLE process, SIZE_T* minimum, SIZE_T* maximum);
ZEL_EXPORT BOOL SetProcessWorkingSetSize(HANDLE process, SIZE_T minimum, SIZE_T maximum);

/* Modes of _spawnv: only waiting for the child is known. */
constexpr int _P_WAIT = 0;

/* Runs the program `cmdName` (a UTF-8 Windows path, through the path map;
 * no search of PATH, no extension added) with the argument vector `argv`
 * (argv[0] first, ended by a null pointer) and the process's environment,
 * and waits for it to end. No command interpreter is involved: every
 * argument reaches the child as its own element, byte for byte, quotes,
 * spaces and shell characters included, and no length limit applies but
 * the system's. The child inherits the standard streams and every
 * descriptor not marked close-on-exec.
 *
 * Returns the child's exit code (0 to 255), or 128 + the signal number for
 * a child killed by a signal. Returns -1 with errno set when no child could
 * be started: ENOENT when the program is missing or the path does not map,
 * EACCES when it is not executable, ENOEXEC for a file the system cannot
 * run, EINVAL for a null path, a null or empty vector or a mode other than
 * _P_WAIT, ECHILD when the child could not be waited for (another part of
 * the process reaps children). The last error is left alone. A wait
 * interrupted by a signal of the caller is resumed. Fault hook "_spawnv"
 * (errno EIO, nothing started). */
ZEL_EXPORT intptr_t _spawnv(int mode, const char* cmdName, const char* const* argv);

} // namespace win

#endif
