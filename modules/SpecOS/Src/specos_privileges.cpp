// The privileges a token holds, and the process limits a backup program
// asks for: the eight privileges enabled and a large working set.
#include <cstring>
#include <string>
#include <vector>

#include "specos_internal.h"
#include "zel/win/process.h"

namespace {

// One row per privilege: the UTF-16 name given to the system calls, and the label used in the
// warning that lists those that could not be enabled.
struct PrivilegeRow {
    const char16_t* name;
    const char* label;
};
// In the order they are enabled.
constexpr PrivilegeRow kPrivileges[] = {
    {u"SeSecurityPrivilege", "SE_SECURITY_NAME"},
    {u"SeTakeOwnershipPrivilege", "SE_TAKE_OWNERSHIP_NAME"},
    {u"SeBackupPrivilege", "SE_BACKUP_NAME"},
    {u"SeRestorePrivilege", "SE_RESTORE_NAME"},
    {u"SeAssignPrimaryTokenPrivilege", "SE_ASSIGNPRIMARYTOKEN_NAME"},
    {u"SeIncreaseQuotaPrivilege", "SE_INCREASE_QUOTA_NAME"},
    {u"SeTcbPrivilege", "SE_TCB_NAME"},
    {u"SeIncreaseBasePriorityPrivilege", "SE_INC_BASE_PRIORITY_NAME"},
};
constexpr win::SIZE_T kMaxWorkingSet = 0x20000000; // 512 MiB
// The byte size of the stack buffer for the token's privilege list. A token whose list needs more
// makes GetTokenInformation fail, and the query then returns SPECOS_ERR_FAILED.
constexpr win::DWORD kTokenBufferSize = 1000;
// Room for a privilege name in wide characters; the vector holds one more for the terminator.
constexpr win::DWORD kNameSize = 1000;
// System codes compared by value in the query loop, declared here under these names.
constexpr win::DWORD ERROR_INVALID_SERVER_STATE = 1352;
constexpr win::DWORD RPC_S_SERVER_TOO_BUSY = 1723;

// The flag of each privilege, in the table's order.
int32_t* flagOf(SpecOsPrivilegesInfo* info, size_t i)
{
    // The pointers follow kPrivileges row for row, so index 2 is backup and 3 is restore.
    // Reordering either list alone would set the wrong flags.
    int32_t* flags[] = {&info->security, &info->take_owner_ship, &info->backup, &info->restore,
                        &info->assign_primary_token, &info->increase_quota, &info->tcb,
                        &info->inc_base_priority};
    // i must be below the table's eight rows.
    return flags[i];
}

// Narrows each UTF-16 unit to one byte, which is enough for the ASCII names logged here.
std::string utf8Of(const char16_t* s)
{
    std::string out;
    for (; *s; ++s)
        out += static_cast<char>(*s); // privilege names are ASCII
    return out;
}

} // namespace

// Enables one privilege in a token (the process's own when none is given).
uint32_t winapi32_SetProcessPrivilege(SpecOsContext* ctx, win::HANDLE process, win::HANDLE token,
                                      const char16_t* name)
{
    SPECOS_LOG(ctx, 6, ZEL_LOG_SEV_DEBUG, "Beginning");
    // A null process means the current one.
    if (!process)
        process = win::GetCurrentProcess();
    bool opened = false;
    // A token is opened only when none is given, and only that one is closed at the end. A token
    // the caller passed stays open.
    if (!token) {
        if (!win::OpenProcessToken(process, win::TOKEN_ADJUST_PRIVILEGES | win::TOKEN_QUERY, &token)) {
            SPECOS_ERR(ctx, "OpenProcessToken Failed");
            return SPECOS_ERR_FAILED;
        }
        opened = true;
    }
    uint32_t rc = SPECOS_OK;
    win::TOKEN_PRIVILEGES tp{};
    if (!win::LookupPrivilegeValueW(nullptr, name, &tp.Privileges[0].Luid)) {
        SPECOS_ERR(ctx, "LookupPrivilegeValue Failed");
        rc = SPECOS_ERR_FAILED;
    } else {
        tp.PrivilegeCount = 1;
        tp.Privileges[0].Attributes = win::SE_PRIVILEGE_ENABLED;
        // The last error is cleared first because AdjustTokenPrivileges can succeed without
        // granting the privilege. That case shows only as ERROR_NOT_ALL_ASSIGNED afterwards.
        win::SetLastError(0);
        if (!win::AdjustTokenPrivileges(token, win::FALSE, &tp, sizeof tp, nullptr, nullptr)) {
            SPECOS_ERR(ctx, "AdjustTokenPrivileges Failed");
            rc = SPECOS_ERR_FAILED;
        } else if (win::GetLastError() == win::ERROR_NOT_ALL_ASSIGNED) {
            SPECOS_LOG(ctx, 6, ZEL_LOG_SEV_DEBUG, "Privilege %s not set", utf8Of(name).c_str());
            rc = SPECOS_ERR_FAILED;
        }
    }
    if (opened)
        win::CloseHandle(token);
    // "End" is logged only on success.
    if (rc == SPECOS_OK)
        SPECOS_LOG(ctx, 6, ZEL_LOG_SEV_DEBUG, "End");
    return rc;
}

extern "C" {

uint32_t SpecOs_get_privileges_information(SpecOsContext* ctx, void* token, int32_t ownProcess,
                                           SpecOsPrivilegesInfo* info)
{
    if (!ctx) {
        SPECOS_NO_CONTEXT();
        return SPECOS_ERR_NO_MEMORY;
    }
    SPECOS_LOG(ctx, 5, ZEL_LOG_SEV_DEBUG, "Beginning");
    // info is checked after the opening debug line and before anything is written to it.
    if (!info)
        return SPECOS_ERR_BAD_PARAM;
    // All flags start at 0, so a privilege the token doesn't list stays 0.
    std::memset(info, 0, sizeof *info);
    bool opened = false;
    // With ownProcess equal to 1 the given token is ignored and the current process's own token is
    // queried. Any other value queries the token passed in.
    if (ownProcess == 1) {
        if (!win::OpenProcessToken(win::GetCurrentProcess(), win::TOKEN_QUERY, &token)) {
            SPECOS_ERR(ctx, "OpenProcessToken failed");
            return SPECOS_ERR_FAILED;
        }
        opened = true;
    }
    alignas(win::TOKEN_PRIVILEGES) uint8_t buffer[kTokenBufferSize];
    win::DWORD size = 0;
    bool read = win::GetTokenInformation(token, win::TokenPrivileges, buffer, sizeof buffer, &size);
    if (!read)
        SPECOS_ERR(ctx, "GetTokenInformation failed");
    // The opened token is closed before the read's result is acted on, so it is released on both
    // outcomes.
    if (opened)
        win::CloseHandle(token);
    if (!read)
        return SPECOS_ERR_FAILED;
    win::DWORD count;
    // The first DWORD of the buffer is the entry count. It is clamped to the entries that fit
    // after the header, so the loop never reads past the buffer.
    std::memcpy(&count, buffer, sizeof count);
    const size_t room = (sizeof buffer - offsetof(win::TOKEN_PRIVILEGES, Privileges)) /
                        sizeof(win::LUID_AND_ATTRIBUTES);
    if (count > room)
        count = static_cast<win::DWORD>(room);
    int found = 0, backupOperator = 0;
    for (win::DWORD i = 0; i < count; ++i) {
        win::LUID_AND_ATTRIBUTES la;
        std::memcpy(&la, buffer + offsetof(win::TOKEN_PRIVILEGES, Privileges) + i * sizeof la, sizeof la);
        std::vector<win::WCHAR> name(kNameSize + 1);
        win::DWORD len = kNameSize;
        if (!win::LookupPrivilegeNameW(nullptr, &la.Luid, name.data(), &len)) {
            win::DWORD err = win::GetLastError();
            // A LUID with no name is skipped. The two server-state codes end the query without a
            // message, and any other error is logged first.
            if (err == win::ERROR_NO_SUCH_PRIVILEGE)
                continue;
            if (err == ERROR_INVALID_SERVER_STATE || err == RPC_S_SERVER_TOO_BUSY)
                return SPECOS_ERR_FAILED;
            SPECOS_ERR(ctx, "LookupPrivilegeName failed");
            return SPECOS_ERR_FAILED;
        }
        // len holds the name's length in characters, so the comparison uses exactly that many.
        std::u16string n(name.data(), len);
        SPECOS_LOG(ctx, 6, ZEL_LOG_SEV_DEBUG, "ucPrivilegeName=%s", utf8Of(n.c_str()).c_str());
        // Each name is matched against every row; a match sets that row's flag and counts toward
        // found.
        for (size_t k = 0; k < std::size(kPrivileges); ++k) {
            if (n != kPrivileges[k].name)
                continue;
            *flagOf(info, k) = 1;
            ++found;
            // Compares the row's own name pointer with rows 2 and 3, so only backup and restore
            // count here.
            if (kPrivileges[k].name == kPrivileges[2].name || kPrivileges[k].name == kPrivileges[3].name)
                ++backupOperator;
        }
    }
    // Backup operator means both backup and restore are held. System equivalent means all eight
    // rows matched, so seven of eight gives 0.
    info->backup_operator = backupOperator == 2 ? 1 : 0;
    info->system_equivalent = found == 8 ? 1 : 0;
    SPECOS_LOG(ctx, 6, ZEL_LOG_SEV_DEBUG, "nb_privileges_system_equivalent=%d", found);
    SPECOS_LOG(ctx, 6, ZEL_LOG_SEV_DEBUG, "nb_privileges_backup_operator=%d", backupOperator);
    const struct {
        const char* name;
        int32_t value;
    } lines[] = {{"system_equivalent", info->system_equivalent},
                 {"backup_operator", info->backup_operator},
                 {"restore", info->restore},
                 {"backup", info->backup},
                 {"take_owner_ship", info->take_owner_ship},
                 {"tcb", info->tcb},
                 {"assign_primary_token", info->assign_primary_token},
                 {"increase_quota", info->increase_quota},
                 {"security", info->security},
                 {"inc_base_priority", info->inc_base_priority}};
    for (const auto& l : lines)
        SPECOS_LOG(ctx, 6, ZEL_LOG_SEV_DEBUG, "%s=%d", l.name, l.value);
    SPECOS_LOG(ctx, 5, ZEL_LOG_SEV_DEBUG, "End");
    return SPECOS_OK;
}

// Opens the process token once and lends it to each enabling call, so those calls neither open nor
// close their own.
uint32_t SpecOs_set_process_limits(SpecOsContext* ctx)
{
    if (!ctx) {
        SPECOS_NO_CONTEXT();
        return SPECOS_ERR_NO_MEMORY;
    }
    SPECOS_LOG(ctx, 5, ZEL_LOG_SEV_DEBUG, "Beginning");
    win::HANDLE process = win::GetCurrentProcess();
    win::HANDLE token = nullptr;
    if (!win::OpenProcessToken(process, win::TOKEN_ADJUST_PRIVILEGES | win::TOKEN_QUERY, &token)) {
        SPECOS_ERR(ctx, "OpenProcessToken Failed");
        return SPECOS_ERR_FAILED;
    }
    std::string failed;
    // Failures don't stop the loop. Their labels are joined in table order, e.g.
    // "SE_SECURITY_NAME, SE_TCB_NAME", and only a warning is logged before the call goes on.
    for (const auto& p : kPrivileges) {
        if (winapi32_SetProcessPrivilege(ctx, process, token, p.name) != SPECOS_OK) {
            if (!failed.empty())
                failed += ", ";
            failed += p.label;
        }
    }
    if (!failed.empty())
        SPECOS_LOG(ctx, 2, ZEL_LOG_SEV_WARNING, "Unable to set privilege for( %s )", failed.c_str());
    // The current minimum working set is read back so it can be kept while only the maximum is
    // raised.
    win::SIZE_T minimum = 0, maximum = 0;
    if (!win::GetProcessWorkingSetSize(process, &minimum, &maximum)) {
        SPECOS_ERR(ctx, "GetProcessWorkingSetSize Failed");
        win::CloseHandle(token);
        return SPECOS_ERR_FAILED;
    }
    // A failed resize is logged at level 5, but the call still returns SPECOS_OK. Only failing to
    // open the token or to read the sizes makes it fail.
    if (!win::SetProcessWorkingSetSize(process, minimum, kMaxWorkingSet))
        SPECOS_LOG(ctx, 5, ZEL_LOG_SEV_ERROR, "SetProcessWorkingSetSize Failed");
    win::CloseHandle(token);
    SPECOS_LOG(ctx, 5, ZEL_LOG_SEV_DEBUG, "End");
    return SPECOS_OK;
}

} // extern "C"
