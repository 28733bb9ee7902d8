/*
 * Drives, network shares, connections and the network logon: what a
 * program that lists drives and shares and connects to them needs.
 * Conventions as in win.h (last error, fault hook keyed by the call's
 * name). Shares are those of the share table (ZEL_PLATFORM_SHARES) and the
 * cifs/nfs mounts (README, "Paths"); "this machine" is a null or empty
 * server name, "localhost" or the host name.
 */
#ifndef ZEL_WIN_SHARES_H
#define ZEL_WIN_SHARES_H

#include "zel/win/winobj.h"

namespace win {

using NET_API_STATUS = DWORD;
constexpr DWORD NERR_Success = 0;
constexpr DWORD NERR_NetNameNotFound = 2310;
constexpr DWORD ERROR_NOT_CONNECTED = 2250;
constexpr DWORD ERROR_SESSION_CREDENTIAL_CONFLICT = 1219;
constexpr DWORD MAX_PREFERRED_LENGTH = 0xFFFFFFFFu;

constexpr DWORD STYPE_DISKTREE = 0;
constexpr DWORD STYPE_IPC = 3;
constexpr DWORD STYPE_SPECIAL = 0x80000000u;

constexpr DWORD RESOURCE_GLOBALNET = 2;
constexpr DWORD RESOURCEDISPLAYTYPE_SHARE = 3;
constexpr DWORD RESOURCEUSAGE_CONNECTABLE = 1;
constexpr DWORD CONNECT_UPDATE_PROFILE = 1;

constexpr DWORD LOGON32_LOGON_NEW_CREDENTIALS = 9;
constexpr DWORD LOGON32_PROVIDER_WINNT50 = 3;

struct SHARE_INFO_0 {
    LPWSTR shi0_netname;
};
struct SHARE_INFO_1 {
    LPWSTR shi1_netname;
    DWORD shi1_type;
    LPWSTR shi1_remark;
};
struct SHARE_INFO_2 {
    LPWSTR shi2_netname;
    DWORD shi2_type;
    LPWSTR shi2_remark;
    DWORD shi2_permissions;
    DWORD shi2_max_uses;
    DWORD shi2_current_uses;
    LPWSTR shi2_path;
    LPWSTR shi2_passwd;
};

/* "X:\" for every drive of the drive table, each terminated, then one more
 * terminator. Returns the units written without the last terminator, or,
 * when size (in units) is too small, the size needed with it (nothing
 * written). */
ZEL_EXPORT DWORD GetLogicalDriveStringsW(DWORD size, WCHAR* buffer);

/* Level 0 only: the names of the server's shares, in one block (free it
 * with NetApiBufferFree). The shares of this machine are those the table
 * declares for "localhost" or the host name; another server gives its own
 * declared shares, or ERROR_BAD_NETPATH (53) when it has none. Everything
 * is returned at once (no resume). */
ZEL_EXPORT NET_API_STATUS NetShareEnum(LPWSTR serverName, DWORD level, BYTE** buffer,
                                       DWORD preferredMaximumLength, DWORD* entriesRead,
                                       DWORD* totalEntries, DWORD* resumeHandle);
/* Levels 1 and 2 of one share: type STYPE_DISKTREE, or STYPE_SPECIAL for a
 * name ending in "$" (plus STYPE_IPC for "IPC$"); an empty remark; level 2
 * adds the path (the share's directory mapped back through the drive
 * table, the Linux path when no drive covers it), no limit of uses and no
 * password. 53 for an unknown server, NERR_NetNameNotFound (2310) for an
 * unknown share, ERROR_INVALID_LEVEL (124) for other levels. */
ZEL_EXPORT NET_API_STATUS NetShareGetInfo(LPWSTR serverName, LPWSTR netName, DWORD level, BYTE** buffer);
ZEL_EXPORT NET_API_STATUS NetApiBufferFree(void* buffer);

/* WNetOpenEnumW (winobj.h) also takes RESOURCE_GLOBALNET with a container
 * "\\server": the server's shares as disk resources shown as shares
 * (RESOURCEDISPLAYTYPE_SHARE, connectable), 53 for an unknown server. */

/* Connects a disk resource "\\server\share" of the table or of a cifs/nfs
 * mount. Nothing is mounted: the share is already reachable through its
 * directory, with the mount's credentials. 0 when the caller may read and
 * search the directory (the connection is recorded for the process);
 * ERROR_LOGON_FAILURE (1326) when the directory refuses the caller;
 * ERROR_SESSION_CREDENTIAL_CONFLICT (1219) when a user and a password are
 * given (the mount's credentials are the only ones, as a session with
 * other credentials would answer); ERROR_BAD_NETPATH (53) for anything
 * else. A local device name is not offered (ERROR_NOT_SUPPORTED). Returns
 * the error. */
ZEL_EXPORT DWORD WNetAddConnection2W(NETRESOURCEW* resource, LPCWSTR password, LPCWSTR userName,
                                     DWORD flags);
/* Removes a recorded connection by its remote name (case ignored);
 * ERROR_NOT_CONNECTED (2250) when there is none. */
ZEL_EXPORT DWORD WNetCancelConnection2W(LPCWSTR name, DWORD flags, BOOL force);

/* Only "NETWORK SERVICE" (domain "NT AUTHORITY" or none) as a
 * new-credentials logon: a token of the caller's own identity, since
 * outbound share access here runs with the mounts' credentials. Any other
 * logon gives ERROR_NOT_SUPPORTED (50). Close the token with CloseHandle. */
ZEL_EXPORT BOOL LogonUserW(LPCWSTR userName, LPCWSTR domain, LPCWSTR password, DWORD logonType,
                           DWORD logonProvider, HANDLE* token);
/* Accepts a token of LogonUserW or OpenProcessToken and changes nothing
 * (the thread keeps its identity); ERROR_INVALID_HANDLE for anything else. */
ZEL_EXPORT BOOL ImpersonateLoggedOnUser(HANDLE token);

} // namespace win

#endif
