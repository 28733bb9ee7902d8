// What a token holds, privilege names, working-set sizes.
#include <gtest/gtest.h>
#include <sys/capability.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "zel/win/fault.h"
#include "zel/win/process.h"
#include "zel/zel_child.h"

namespace {

// One privilege of the token: its name as LookupPrivilegeNameW returns it, and whether
// SE_PRIVILEGE_ENABLED is set.
struct Held {
    std::u16string name;
    bool enabled;
};

// Reads the current token's privileges with two calls. A null-buffer query must fail with
// ERROR_INSUFFICIENT_BUFFER and report the size, then a second call reads into a buffer of exactly
// that size.
std::vector<Held> heldPrivileges()
{
    win::HANDLE token = nullptr;
    EXPECT_TRUE(win::OpenProcessToken(win::GetCurrentProcess(), win::TOKEN_QUERY, &token));
    win::DWORD need = 0;
    EXPECT_FALSE(win::GetTokenInformation(token, win::TokenPrivileges, nullptr, 0, &need));
    EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);
    std::vector<uint8_t> buf(need);
    EXPECT_TRUE(win::GetTokenInformation(token, win::TokenPrivileges, buf.data(), need, &need));
    win::CloseHandle(token);
    win::DWORD count;
    // The buffer holds a TOKEN_PRIVILEGES: a 4-byte count followed by LUID_AND_ATTRIBUTES entries.
    // memcpy copies them out of the byte vector without relying on its alignment.
    std::memcpy(&count, buf.data(), 4);
    std::vector<Held> out;
    for (win::DWORD i = 0; i < count; ++i) {
        win::LUID_AND_ATTRIBUTES la;
        // Entry i starts at offsetof(Privileges) + i * sizeof la, so entries come out in the
        // token's order.
        std::memcpy(&la, buf.data() + offsetof(win::TOKEN_PRIVILEGES, Privileges) + i * sizeof la, sizeof la);
        win::WCHAR name[64];
        win::DWORD size = 64;
        // On success, size is the name's length without its terminator, so the u16string holds
        // exactly the name.
        EXPECT_TRUE(win::LookupPrivilegeNameW(nullptr, &la.Luid, name, &size));
        out.push_back({std::u16string(name, size), (la.Attributes & win::SE_PRIVILEGE_ENABLED) != 0});
    }
    return out;
}

// In a child: what the token says after the capabilities are cut to `keep`
// (permitted) and `effective`, as a bit per privilege of the table order
// (held) and one more per privilege (enabled), returned as exit status.
int childPrivileges(const std::vector<cap_value_t>& keep, const std::vector<cap_value_t>& effective)
{
    // The capabilities are cut in a forked child, so the test process keeps root's full sets for
    // the later cases.
    pid_t pid = ::fork();
    if (pid == 0) {
        // cap_init starts from empty sets, so every capability not listed in keep or effective is
        // dropped.
        cap_t caps = cap_init();
        if (!keep.empty())
            cap_set_flag(caps, CAP_PERMITTED, static_cast<int>(keep.size()), keep.data(), CAP_SET);
        if (!effective.empty())
            cap_set_flag(caps, CAP_EFFECTIVE, static_cast<int>(effective.size()), effective.data(), CAP_SET);
        // 255 lies above any possible result (at most 63), so it marks a failed cap_set_proc.
        if (cap_set_proc(caps) != 0)
            ::_exit(255);
        static const char16_t* order[] = {u"SeBackupPrivilege", u"SeRestorePrivilege", u"SeTcbPrivilege"};
        int bits = 0;
        // Bits 0 to 2 mean held and bits 3 to 5 mean enabled, in table order. For example, backup
        // held and enabled gives 1 | 8 = 9.
        for (const auto& h : heldPrivileges())
            for (int i = 0; i < 3; ++i)
                if (h.name == order[i])
                    bits |= (1 << i) | (h.enabled ? 1 << (i + 3) : 0);
        ::_exit(bits);
    }
    int status = 0;
    if (!zel::waitChild(pid, &status, zel::kChildSeconds))
        ADD_FAILURE() << "the forked child did not end within " << zel::kChildSeconds << " s; killed";
    // A child that did not exit normally yields -1, which no bit pattern can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Token, PrivilegesFollowThePermittedAndEffectiveCapabilities)
{
    ASSERT_EQ(::geteuid(), 0u) << "the suite runs as root";
    // The suite's own sets: every privilege but the quota one needs only
    // capabilities root holds here; that one needs CAP_SYS_RESOURCE, which
    // a container may withhold even from root.
    cap_t own = cap_get_proc();
    cap_flag_value_t resource = CAP_CLEAR;
    cap_get_flag(own, CAP_SYS_RESOURCE, CAP_PERMITTED, &resource);
    cap_free(own);
    auto all = heldPrivileges();
    // Besides the count, every privilege root holds is expected to be enabled, not only held.
    EXPECT_EQ(all.size(), resource == CAP_SET ? 8u : 7u);
    for (const auto& h : all)
        EXPECT_TRUE(h.enabled);
    // Backup alone permitted and effective; restore needs three.
    EXPECT_EQ(childPrivileges({CAP_DAC_READ_SEARCH}, {CAP_DAC_READ_SEARCH}), 1 | 8);
    // Without CAP_FOWNER restore is not held. With an empty effective set, backup is held but not
    // enabled, giving 1.
    EXPECT_EQ(childPrivileges({CAP_DAC_READ_SEARCH, CAP_DAC_OVERRIDE, CAP_CHOWN}, {}), 1);
    // Backup is held (1) but not enabled, since CAP_DAC_READ_SEARCH is not effective. Restore is
    // held (2) and enabled (16).
    EXPECT_EQ(childPrivileges({CAP_DAC_READ_SEARCH, CAP_DAC_OVERRIDE, CAP_CHOWN, CAP_FOWNER},
                              {CAP_DAC_OVERRIDE, CAP_CHOWN, CAP_FOWNER}),
              1 | 2 | 16);
    // CAP_SYS_ADMIN alone gives Tcb held and enabled: 4 | 32.
    EXPECT_EQ(childPrivileges({CAP_SYS_ADMIN}, {CAP_SYS_ADMIN}), 4 | 32);
    EXPECT_EQ(childPrivileges({}, {}), 0);
}

// Round-trips SeTcbPrivilege through its LUID and checks the size rules of LookupPrivilegeNameW.
TEST(Token, NamesAndErrors)
{
    win::LUID luid;
    ASSERT_TRUE(win::LookupPrivilegeValueW(nullptr, u"SeTcbPrivilege", &luid));
    win::WCHAR small[4];
    win::DWORD size = 4;
    EXPECT_FALSE(win::LookupPrivilegeNameW(nullptr, &luid, small, &size));
    EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);
    // When the buffer is too small, size returns the need including the terminator (14 letters + 1
    // = 15). On success it holds 14, without the terminator.
    EXPECT_EQ(size, 15u);
    win::WCHAR name[15];
    EXPECT_TRUE(win::LookupPrivilegeNameW(nullptr, &luid, name, &size));
    EXPECT_EQ(size, 14u);
    EXPECT_EQ(std::u16string(name), u"SeTcbPrivilege");
    // Shifting LowPart by 100 is expected to name no known privilege.
    luid.LowPart += 100;
    EXPECT_FALSE(win::LookupPrivilegeNameW(nullptr, &luid, name, &size));
    EXPECT_EQ(win::GetLastError(), win::ERROR_NO_SUCH_PRIVILEGE);
    win::DWORD need = 0;
    EXPECT_FALSE(win::GetTokenInformation(nullptr, win::TokenPrivileges, nullptr, 0, &need));
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
    win::HANDLE token = nullptr;
    ASSERT_TRUE(win::OpenProcessToken(win::GetCurrentProcess(), win::TOKEN_QUERY, &token));
    // The injected code is returned as-is by the next call. The call after it already gets its own
    // error again.
    win::InjectFault("GetTokenInformation", 1352);
    EXPECT_FALSE(win::GetTokenInformation(token, win::TokenPrivileges, nullptr, 0, &need));
    EXPECT_EQ(win::GetLastError(), 1352u);
    // TokenUser is expected to be refused with ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(win::GetTokenInformation(token, win::TokenUser, nullptr, 0, &need));
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
    win::CloseHandle(token);
}

// Runs in a child so that setrlimit never changes the test process's own limits.
TEST(WorkingSet, MaximumIsTheSoftResidentLimit)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        // A hard limit of 64 MiB: raising the maximum above it is refused.
        struct rlimit rl = {32u << 20, 64u << 20};
        if (::setrlimit(RLIMIT_RSS, &rl) != 0)
            ::_exit(1);
        win::SIZE_T mn = 0, mx = 0;
        // The maximum reads back as the soft RSS limit. The minimum has a fixed expected value
        // before any set call.
        if (!win::GetProcessWorkingSetSize(win::GetCurrentProcess(), &mn, &mx) || mx != (32u << 20) ||
            mn != 819200)
            ::_exit(2);
        // 512 MiB is above the 64 MiB hard limit, so the call fails with ERROR_WORKING_SET_QUOTA.
        if (win::SetProcessWorkingSetSize(win::GetCurrentProcess(), mn, 512u << 20) ||
            win::GetLastError() != win::ERROR_WORKING_SET_QUOTA)
            ::_exit(3);
        // 48 MiB fits under the hard limit. The check below expects only the soft limit to move,
        // with the hard limit still at 64 MiB.
        if (!win::SetProcessWorkingSetSize(win::GetCurrentProcess(), 4096, 48u << 20))
            ::_exit(4);
        ::getrlimit(RLIMIT_RSS, &rl);
        if (rl.rlim_cur != (48u << 20) || rl.rlim_max != (64u << 20))
            ::_exit(5);
        // The minimum just set (4096) reads back unchanged.
        if (!win::GetProcessWorkingSetSize(win::GetCurrentProcess(), &mn, &mx) || mn != 4096)
            ::_exit(6);
        // A minimum above the maximum (8 MiB > 4 MiB) is refused with ERROR_INVALID_PARAMETER.
        if (win::SetProcessWorkingSetSize(win::GetCurrentProcess(), 8u << 20, 4u << 20) ||
            win::GetLastError() != win::ERROR_INVALID_PARAMETER)
            ::_exit(7);
        ::_exit(0);
    }
    int status = 0;
    // Each exit code from 1 to 7 names the step in the child that failed.
    ASSERT_TRUE(zel::waitChild(pid, &status, zel::kChildSeconds)) << "the child with a limit did not end";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    win::SIZE_T mn, mx;
    // A null process handle fails with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(win::GetProcessWorkingSetSize(nullptr, &mn, &mx));
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
}

} // namespace
