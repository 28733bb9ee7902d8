// The process privileges backup reading and restoring need.
#include <cstdlib>

#include "fam_internal.h"

// All eight privileges are enabled on the process token in one call. Failing to open the token, to
// look up any name, or to have every privilege granted returns ZEL_FAM_RC_UNDEFINED_ERR.
FamRetCode famEnablePrivileges()
{
    static const char16_t* const kNames[8] = {
        u"SeSecurityPrivilege",           u"SeTakeOwnershipPrivilege", u"SeBackupPrivilege",
        u"SeRestorePrivilege",            u"SeAssignPrimaryTokenPrivilege",
        u"SeIncreaseQuotaPrivilege",      u"SeTcbPrivilege",           u"SeIncreaseBasePriorityPrivilege"};
    win::HANDLE token = nullptr;
    if (!win::OpenProcessToken(win::GetCurrentProcess(), win::TOKEN_ADJUST_PRIVILEGES | win::TOKEN_QUERY,
                               &token))
        return ZEL_FAM_RC_UNDEFINED_ERR;
    // TOKEN_PRIVILEGES with room for eight entries.
    struct {
        // The layout is a TOKEN_PRIVILEGES header followed by eight entries, which is what lets
        // the cast below pass eight privileges where the declared type holds one.
        win::DWORD count;
        win::LUID_AND_ATTRIBUTES privileges[8];
    } tp;
    tp.count = 8;
    for (int i = 0; i < 8; ++i) {
        if (!win::LookupPrivilegeValueW(nullptr, kNames[i], &tp.privileges[i].Luid)) {
            win::CloseHandle(token);
            return ZEL_FAM_RC_UNDEFINED_ERR;
        }
        tp.privileges[i].Attributes = win::SE_PRIVILEGE_ENABLED;
    }
    auto* state = reinterpret_cast<win::TOKEN_PRIVILEGES*>(&tp);
    // AdjustTokenPrivileges can succeed while granting only some privileges and report that
    // through GetLastError, so both results are checked.
    if (!win::AdjustTokenPrivileges(token, win::FALSE, state, sizeof tp, nullptr, nullptr) ||
        win::GetLastError() == win::ERROR_NOT_ALL_ASSIGNED) {
        win::CloseHandle(token);
        return ZEL_FAM_RC_UNDEFINED_ERR;
    }
    win::CloseHandle(token);
    return ZEL_FAM_RC_OK;
}
