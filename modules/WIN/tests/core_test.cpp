// Heap, environment, modules, error mode, security builder and privileges.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "zel/win/fault.h"
#include "zel/win/win.h"
#include "zel/zel_child.h"

namespace {

// The 100 blocks are never freed one by one; only HeapDestroy can release them.
TEST(Heap, DestroyFreesEveryBlockAndReallocKeepsData)
{
    win::HANDLE h = win::HeapCreate(0, 0, 0);
    ASSERT_NE(h, nullptr);
    for (int i = 0; i < 100; ++i)
        ASSERT_NE(win::HeapAlloc(h, 0, 100 + i), nullptr);
    auto* p = static_cast<char*>(win::HeapAlloc(h, win::HEAP_ZERO_MEMORY, 8));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(p[i], 0);
    std::memcpy(p, "abcdefg", 8);
    // Growing from 8 to 64 bytes keeps the first 8 and zero-fills the rest, which p[63] checks.
    p = static_cast<char*>(win::HeapReAlloc(h, win::HEAP_ZERO_MEMORY, p, 64));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "abcdefg");
    EXPECT_EQ(p[63], 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    // The reported size is the 64 bytes requested, not a rounded-up size.
    EXPECT_EQ(win::HeapSize(h, 0, p), 64u);
    EXPECT_TRUE(win::HeapFree(h, 0, p));
    EXPECT_TRUE(win::HeapFree(h, 0, nullptr));
    EXPECT_TRUE(win::HeapDestroy(h)); // LeakSanitizer checks the 100 blocks
    // The injected error becomes HeapCreate's failure and GetLastError's value.
    win::InjectFault("HeapCreate", win::ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(win::HeapCreate(0, 0, 0), nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_ENOUGH_MEMORY);
}

TEST(Environment, SizesAndMissingVariables)
{
    // The value is 6 bytes: h, C3, A9, l, l, o.
    setenv("ZEL_WIN_T", "h\xC3\xA9llo", 1);
    char small[3];
    // When the buffer is too small, the call returns the size needed including the terminator, 6 +
    // 1 = 7.
    EXPECT_EQ(win::GetEnvironmentVariableA("ZEL_WIN_T", small, 3), 7u);
    char buf[16];
    // On success the call returns the length without the terminator.
    EXPECT_EQ(win::GetEnvironmentVariableA("ZEL_WIN_T", buf, 16), 6u);
    EXPECT_STREQ(buf, "h\xC3\xA9llo");
    win::WCHAR w[16];
    // In UTF-16 the é is one unit, so the wide length is 5.
    EXPECT_EQ(win::GetEnvironmentVariableW(u"ZEL_WIN_T", w, 16), 5u);
    EXPECT_EQ(std::u16string(w), u"h\u00E9llo");
    unsetenv("ZEL_WIN_T");
    EXPECT_EQ(win::GetEnvironmentVariableA("ZEL_WIN_T", buf, 16), 0u);
    EXPECT_EQ(win::GetLastError(), win::ERROR_ENVVAR_NOT_FOUND);
}

TEST(Modules, PseudoModulesGiveTheLayersOwnFunctions)
{
    char sys[64];
    // The returned 19 is the length written without the NUL, which fits well within 64.
    ASSERT_EQ(win::GetSystemDirectoryA(sys, 64), 19u);
    std::string k = std::string(sys) + "\\KERNEL32.DLL";
    std::u16string kw(k.begin(), k.end());
    win::HMODULE m = win::LoadLibraryW(kw.c_str());
    ASSERT_NE(m, nullptr);
    // For pseudo-modules, GetProcAddress returns the address of the layer's own function.
    EXPECT_EQ(win::GetProcAddress(m, "CreateSymbolicLinkW"),
              reinterpret_cast<win::FARPROC>(&win::CreateSymbolicLinkW));
    EXPECT_EQ(win::GetProcAddress(m, "NoSuchThing"), nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_PROC_NOT_FOUND);
    EXPECT_TRUE(win::FreeLibrary(m));
    win::HMODULE nt = win::LoadLibraryW(u"C:\\Windows\\System32\\ntdll.dll");
    ASSERT_NE(nt, nullptr);
    auto toDos = reinterpret_cast<win::ULONG (*)(win::NTSTATUS)>(win::GetProcAddress(nt, "RtlNtStatusToDosError"));
    ASSERT_NE(toDos, nullptr);
    // The pseudo ntdll maps an NTSTATUS code to the matching Win32 error.
    EXPECT_EQ(toDos(static_cast<win::NTSTATUS>(win::STATUS_OBJECT_NAME_NOT_FOUND)), win::ERROR_FILE_NOT_FOUND);
    win::FreeLibrary(nt);
    EXPECT_EQ(win::LoadLibraryW(u"/nonexistent/libddpzel.dll"), nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_MOD_NOT_FOUND);
    // A real shared object loads and resolves.
    win::HMODULE c = win::LoadLibraryW(u"/lib/x86_64-linux-gnu/libc.so.6");
    ASSERT_NE(c, nullptr);
    EXPECT_NE(win::GetProcAddress(c, "strlen"), nullptr);
    EXPECT_TRUE(win::FreeLibrary(c));
}

// The current directory is a new, empty one, so a bare file name there names nothing.
TEST(Modules, NarrowNamesAreNeverSearchedFor)
{
    // A bare name is a file of the current directory: the loader's own
    // search (which finds libc.so.6 for the wide call) is never used.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    char dir[] = "/tmp/zelwin-mod.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    ASSERT_EQ(chdir(dir), 0);
    win::HMODULE w = win::LoadLibraryW(u"libc.so.6");
    EXPECT_NE(w, nullptr);
    win::FreeLibrary(w);
    // The narrow call reads the bare name as a file in that empty directory, so it fails where the
    // wide call loaded the library.
    EXPECT_EQ(win::LoadLibraryA("libc.so.6"), nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_MOD_NOT_FOUND);
    ASSERT_EQ(chdir(cwd), 0);
    rmdir(dir);
    // Paths load as with the wide call; pseudo-modules too.
    win::HMODULE c = win::LoadLibraryA("/lib/x86_64-linux-gnu/libc.so.6");
    ASSERT_NE(c, nullptr);
    EXPECT_NE(win::GetProcAddress(c, "strlen"), nullptr);
    EXPECT_TRUE(win::FreeLibrary(c));
    // A bare pseudo-module name still gives the pseudo-module.
    win::HMODULE k = win::LoadLibraryA("kernel32.dll");
    ASSERT_NE(k, nullptr);
    EXPECT_NE(win::GetProcAddress(k, "GetLastError"), nullptr);
    win::FreeLibrary(k);
    EXPECT_EQ(win::LoadLibraryA(nullptr), nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
    // A 0xFF byte is not valid UTF-8, so the narrow name cannot be converted.
    EXPECT_EQ(win::LoadLibraryA("bad\xff.so"), nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_NO_UNICODE_TRANSLATION);
}

TEST(ErrorMode, ReturnsThePreviousMode)
{
    win::UINT old = win::SetErrorMode(win::SEM_FAILCRITICALERRORS);
    // Restoring the old mode returns the mode set just before, and leaves the process as it was.
    EXPECT_EQ(win::SetErrorMode(old), win::SEM_FAILCRITICALERRORS);
}

TEST(Security, WorldSidAclAndDescriptorHaveWindowsLayout)
{
    win::PSID sid = nullptr;
    ASSERT_TRUE(win::AllocateAndInitializeSid(&win::SECURITY_WORLD_SID_AUTHORITY, 1, win::SECURITY_WORLD_RID,
                                              0, 0, 0, 0, 0, 0, 0, &sid));
    win::WCHAR text[32];
    ASSERT_TRUE(win::SidToText(sid, text, 32));
    EXPECT_EQ(std::u16string(text), u"S-1-1-0");
    // 12 bytes is the 8-byte SID header (revision, count, 6-byte authority) plus one 4-byte
    // subauthority.
    EXPECT_EQ(win::GetLengthSid(sid), 12u);
    // 28 bytes is the 8-byte ACL header plus one ACE: 4-byte ACE header, 4-byte mask and the
    // 12-byte SID. alignas(4) allows the cast to ACL.
    alignas(4) unsigned char aclBuf[8 + 8 + 12];
    auto* acl = reinterpret_cast<win::ACL*>(aclBuf);
    ASSERT_TRUE(win::InitializeAcl(acl, sizeof aclBuf, win::ACL_REVISION));
    ASSERT_TRUE(win::AddAccessAllowedAce(acl, win::ACL_REVISION, win::GENERIC_ALL, sid));
    EXPECT_EQ(acl->AceCount, 1);
    EXPECT_EQ(aclBuf[8], 0);  // allow
    // The ACE size is 4 + 4 + 12 = 20; byte 8 is the first ACE's type.
    EXPECT_EQ(aclBuf[10], 20); // ACE size
    // A second 20-byte ACE cannot fit in the 28-byte buffer, so the call fails with error 1344.
    EXPECT_FALSE(win::AddAccessAllowedAce(acl, win::ACL_REVISION, win::GENERIC_ALL, sid));
    EXPECT_EQ(win::GetLastError(), 1344u);
    win::SECURITY_DESCRIPTOR sd;
    ASSERT_TRUE(win::InitializeSecurityDescriptor(&sd, win::SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(win::SetSecurityDescriptorDacl(&sd, win::TRUE, acl, win::FALSE));
    EXPECT_EQ(sd.Control & win::SE_DACL_PRESENT, win::SE_DACL_PRESENT);
    win::FreeSid(sid);
}

TEST(Privileges, UnknownNamesAndTokenHandles)
{
    win::LUID l;
    EXPECT_FALSE(win::LookupPrivilegeValueW(nullptr, u"SeNoSuchPrivilege", &l));
    EXPECT_EQ(win::GetLastError(), win::ERROR_NO_SUCH_PRIVILEGE);
    win::HANDLE tok = nullptr;
    ASSERT_TRUE(win::OpenProcessToken(win::GetCurrentProcess(),
                                      win::TOKEN_ADJUST_PRIVILEGES | win::TOKEN_QUERY, &tok));
    ASSERT_TRUE(win::LookupPrivilegeValueW(nullptr, u"SeBackupPrivilege", &l));
    win::TOKEN_PRIVILEGES tp{1, {{l, win::SE_PRIVILEGE_ENABLED}}};
    ASSERT_TRUE(win::AdjustTokenPrivileges(tok, win::FALSE, &tp, 0, nullptr, nullptr));
    // AdjustTokenPrivileges succeeds even when it does not grant everything, and only GetLastError
    // tells which. The value is saved before CloseHandle can overwrite it.
    const win::DWORD e = win::GetLastError();
    EXPECT_TRUE(win::CloseHandle(tok));
    EXPECT_FALSE(win::AdjustTokenPrivileges(nullptr, win::FALSE, &tp, 0, nullptr, nullptr));
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
    // Another user holds no capability and is told the privilege was not
    // assigned; the call itself succeeds.
    auto unprivileged = [&]() -> int {
        win::HANDLE t = nullptr;
        if (!win::OpenProcessToken(win::GetCurrentProcess(), win::TOKEN_ADJUST_PRIVILEGES, &t))
            return 1;
        if (!win::AdjustTokenPrivileges(t, win::FALSE, &tp, 0, nullptr, nullptr))
            return 2;
        // The call must succeed and report ERROR_NOT_ALL_ASSIGNED.
        return win::GetLastError() == win::ERROR_NOT_ALL_ASSIGNED ? 0 : 3;
    };
    if (::geteuid() != 0) {
        EXPECT_EQ(e, win::ERROR_NOT_ALL_ASSIGNED);
        GTEST_SKIP() << "the granted case needs root";
    }
    // Root holds the capability behind the backup privilege.
    EXPECT_EQ(e, win::ERROR_SUCCESS);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group ids are dropped before the user ids. Exit code 255 is kept for a failed
        // switch, as the message below states.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(255);
        ::_exit(unprivileged());
    }
    int status = 0;
    ASSERT_TRUE(zel::waitChild(pid, &status, zel::kChildSeconds)) << "the child as another user did not end";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "as uid 65534 (255: could not become that user)";
}

} // namespace

namespace {

TEST(Security, DescriptorSynthesizedFromTheInode)
{
    char tmpl[] = "/tmp/zelwin-sec.XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    fchmod(fd, 0640);
    close(fd);
    std::u16string path(tmpl, tmpl + std::strlen(tmpl));
    win::PSID owner = nullptr, group = nullptr;
    win::ACL* dacl = nullptr;
    win::PSECURITY_DESCRIPTOR sd = nullptr;
    // A return value of 0 means success; sd owns the memory that owner, group and dacl point into.
    ASSERT_EQ(win::GetNamedSecurityInfoW(path.c_str(), win::SE_FILE_OBJECT,
                                         win::OWNER_SECURITY_INFORMATION | win::GROUP_SECURITY_INFORMATION |
                                             win::DACL_SECURITY_INFORMATION,
                                         &owner, &group, &dacl, nullptr, &sd),
              0u);
    win::WCHAR text[64];
    ASSERT_TRUE(win::SidToText(owner, text, 64));
    // The owner SID is expected as S-1-22-1 followed by the process's uid.
    EXPECT_EQ(std::u16string(text), u"S-1-22-1-" + [] {
        std::string s = std::to_string(getuid());
        return std::u16string(s.begin(), s.end());
    }());
    ASSERT_NE(dacl, nullptr);
    // The three ACEs are for owner, group and others, in that order.
    EXPECT_EQ(dacl->AceCount, 3);
    auto* ace = reinterpret_cast<const unsigned char*>(dacl) + sizeof(win::ACL);
    uint32_t masks[3];
    for (int i = 0; i < 3; ++i) {
        uint16_t size;
        // Each ACE holds its size at offset 2 and its mask at offset 4. memcpy avoids unaligned
        // reads, and advancing by size reaches the next ACE.
        std::memcpy(&size, ace + 2, 2);
        std::memcpy(&masks[i], ace + 4, 4);
        ace += size;
    }
    // Mode 0640 gives the owner rw, read plus write; the group r, read only; others nothing, a
    // mask of 0.
    EXPECT_EQ(masks[0], win::FILE_GENERIC_READ | win::FILE_GENERIC_WRITE);
    EXPECT_EQ(masks[1], win::FILE_GENERIC_READ);
    EXPECT_EQ(masks[2], 0u) << "others have no bits: Everyone is granted nothing";

    win::DWORD n = 0, d = 0;
    win::SID_NAME_USE use;
    // The sizing call fails and reports the lengths needed in n and d. A d of 1 is only the
    // terminator of an empty domain name.
    EXPECT_FALSE(win::LookupAccountSidW(nullptr, owner, nullptr, &n, nullptr, &d, &use));
    EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(d, 1u);
    std::vector<win::WCHAR> name(n), dom(d);
    ASSERT_TRUE(win::LookupAccountSidW(nullptr, owner, name.data(), &n, dom.data(), &d, &use));
    // After success, n is the name length without its terminator.
    EXPECT_EQ(n, name.size() - 1);
    EXPECT_EQ(d, 0u);
    EXPECT_EQ(use, win::SidTypeUser);
    // Freeing sd also invalidates owner, group and dacl.
    win::LocalFree(sd);
    unlink(tmpl);
    win::PSID nobody = nullptr;
    win::SID_IDENTIFIER_AUTHORITY unix{{0, 0, 0, 0, 0, 22}};
    // This builds S-1-22-1-4000000000, a uid the test expects to have no account, so the lookup
    // finds no name.
    ASSERT_TRUE(win::AllocateAndInitializeSid(&unix, 2, 1, 4000000000u, 0, 0, 0, 0, 0, 0, &nobody));
    n = d = 0;
    EXPECT_FALSE(win::LookupAccountSidW(nullptr, nobody, nullptr, &n, nullptr, &d, &use));
    EXPECT_EQ(win::GetLastError(), win::ERROR_NONE_MAPPED);
    win::FreeSid(nobody);
}

} // namespace
