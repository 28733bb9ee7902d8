// Privilege flags and their messages; the token is read and closed.
#include <gtest/gtest.h>

#include "specos_test_util.h"
#include "zel/win/fault.h"
#include "zel/win/process.h"

using specostest::Ctx;

namespace {

TEST(Privileges, MessagesAtLevelSixAndFailures)
{
    Ctx c;
    SpecOsSetLogLevel(c.ctx, 6);
    SpecOsPrivilegesInfo p;
    ASSERT_EQ(SpecOs_get_privileges_information(c.ctx, nullptr, 1, &p), 0u);
    EXPECT_EQ(p.backup, 1); // the suite runs as root
    EXPECT_TRUE(c.has("ucPrivilegeName=SeBackupPrivilege"));
    EXPECT_TRUE(c.has("nb_privileges_backup_operator=2"));
    EXPECT_TRUE(c.has("inc_base_priority=1"));
    // Every message carries whatever last error the thread holds.
    EXPECT_EQ(c.lines.front().text.rfind("Beginning", 0), 0u);
    EXPECT_EQ(c.lines.back().text.rfind("End", 0), 0u);
    EXPECT_EQ(SpecOs_get_privileges_information(c.ctx, nullptr, 1, nullptr), 13u);
    // A given token is used as it is; one that is no token fails.
    win::HANDLE token = nullptr;
    ASSERT_TRUE(win::OpenProcessToken(win::GetCurrentProcess(), win::TOKEN_QUERY, &token));
    EXPECT_EQ(SpecOs_get_privileges_information(c.ctx, token, 0, &p), 0u);
    EXPECT_EQ(p.backup_operator, 1);
    win::CloseHandle(token);
    EXPECT_EQ(SpecOs_get_privileges_information(c.ctx, nullptr, 0, &p), 0x7fffffffu);
    EXPECT_TRUE(c.has("GetTokenInformation failed OsRet=0x6"));
    // A failing look-up of a name ends the call; 1352 ends it silently.
    for (win::DWORD err : {1352u, 8u}) {
        c.lines.clear();
        win::InjectFault("LookupPrivilegeNameW", err);
        EXPECT_EQ(SpecOs_get_privileges_information(c.ctx, nullptr, 1, &p), 0x7fffffffu);
        EXPECT_EQ(c.has("LookupPrivilegeName failed"), err == 8u);
    }
    win::InjectFault("OpenProcessToken", 5);
    EXPECT_EQ(SpecOs_get_privileges_information(c.ctx, nullptr, 1, &p), 0x7fffffffu);
    EXPECT_TRUE(c.has("OpenProcessToken failed OsRet=0x5 Msg=Permission denied"));
}

TEST(Privileges, LimitsFailOnlyWhenTheSizesCannotBeRead)
{
    Ctx c;
    win::InjectFault("GetProcessWorkingSetSize", 5);
    EXPECT_EQ(SpecOs_set_process_limits(c.ctx), 0x7fffffffu);
    EXPECT_TRUE(c.has("GetProcessWorkingSetSize Failed"));
    win::InjectFault("AdjustTokenPrivileges", 5, 6);
    EXPECT_EQ(SpecOs_set_process_limits(c.ctx), 0u);
    EXPECT_TRUE(c.has("Unable to set privilege for( "));
    EXPECT_TRUE(c.has("SE_TCB_NAME )")); // the seventh, refused by the fault
    EXPECT_EQ(SpecOs_set_process_limits(nullptr), 2u);
}

} // namespace
