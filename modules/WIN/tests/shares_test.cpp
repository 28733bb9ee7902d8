// Drive strings, the not-ready rule, shares by server, connections, logon.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "zel/win/fault.h"
#include "zel/win/names.h"
#include "zel/win/shares.h"
#include "zel/zel_child.h"

namespace {

// Sets up a drive table and a share table over a temporary directory and reloads them, and unsets
// and reloads on destruction so later tests do not see them; closed is 0700 so only root can enter
// it.
struct Tables {
    std::string dir;
    Tables()
    {
        char t[] = "/tmp/win-shares-XXXXXX";
        dir = ::mkdtemp(t);
        ::mkdir((dir + "/data").c_str(), 0755);
        ::mkdir((dir + "/admin").c_str(), 0755);
        ::mkdir((dir + "/closed").c_str(), 0700);
        // A zeroed buffer and size minus one keep a terminator even if the host name is truncated.
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        // Drive R and drive D point at directories that do not exist yet; T is the temporary
        // directory itself.
        std::string drives = "C=/;T=" + dir + ":fixed;R=" + dir + "/nomedium:removable;D=" + dir +
                             "/nodisc:cdrom";
        // Shares of this host and of localhost, an IPC$ share, and two shares of server nas, where
        // Media declares the type nfs.
        std::string shares = std::string(host) + "\\Data=" + dir + "/data;localhost\\data$=" + dir +
                             "/admin;localhost\\IPC$=" + dir + ";nas\\Media=" + dir +
                             "/closed:nfs;nas\\pub=" + dir + "/data";
        ::setenv("ZEL_PLATFORM_DRIVES", drives.c_str(), 1);
        ::setenv("ZEL_PLATFORM_SHARES", shares.c_str(), 1);
        // The new variables take effect only after the tables are reloaded.
        win::ReloadPathTables();
    }
    ~Tables()
    {
        ::unsetenv("ZEL_PLATFORM_DRIVES");
        ::unsetenv("ZEL_PLATFORM_SHARES");
        win::ReloadPathTables();
        std::system(("rm -rf " + dir).c_str());
    }
};

// Lists a server's share names at level 0, or an empty vector with the status set; the buffer is
// freed on every path, also when it stayed null.
std::vector<std::u16string> names0(const char16_t* server, win::NET_API_STATUS* status)
{
    win::BYTE* buf = nullptr;
    win::DWORD read = 0, total = 0;
    *status = win::NetShareEnum(const_cast<char16_t*>(server), 0, &buf, win::MAX_PREFERRED_LENGTH, &read,
                                &total, nullptr);
    std::vector<std::u16string> out;
    if (*status == 0) {
        auto* rec = reinterpret_cast<win::SHARE_INFO_0*>(buf);
        for (win::DWORD i = 0; i < read; ++i)
            out.emplace_back(rec[i].shi0_netname);
    }
    win::NetApiBufferFree(buf);
    return out;
}

TEST(Drives, StringsAndTheNotReadyRule)
{
    Tables t;
    win::WCHAR buf[64];
    // A zero-length query returns the size needed: four "X:\\" strings of four units each,
    // terminators included, plus the final terminator, 17.
    win::DWORD need = win::GetLogicalDriveStringsW(0, nullptr);
    EXPECT_EQ(need, 17u);
    // When it fits, the return leaves out the final terminator: 16.
    EXPECT_EQ(win::GetLogicalDriveStringsW(64, buf), 16u);
    // The drives come out sorted by letter, C D R T, not in table order C T R D.
    EXPECT_EQ(std::u16string(buf, 17), std::u16string(u"C:\\\0D:\\\0R:\\\0T:\\\0", 16) + u'\0');
    win::WCHAR vol[64];
    for (const char16_t* root : {u"R:\\", u"D:\\x", u"r:/x", u"\\\\?\\R:\\x"}) {
        EXPECT_FALSE(win::GetVolumePathNameW(root, vol, 64));
        EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_READY);
        EXPECT_FALSE(win::GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0));
        EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_READY);
    }
    EXPECT_TRUE(win::GetVolumePathNameW(u"T:\\", vol, 64));
    // Only drive forms name a drive: a share or device path that merely
    // holds "R:" further on is not the removable drive.
    EXPECT_FALSE(win::GetVolumePathNameW(u"\\\\?\\UNC\\R:\\x", vol, 64));
    EXPECT_NE(win::GetLastError(), win::ERROR_NOT_READY);
    EXPECT_FALSE(win::GetVolumePathNameW(u"\\\\.\\R:", vol, 64));
    EXPECT_NE(win::GetLastError(), win::ERROR_NOT_READY);
    // Paths that end before a drive form is complete are looked at no
    // further than their end (the sanitizer pass checks the reads).
    for (const char16_t* shortPath : {u"", u"R", u"\\", u"\\\\?", u"\\\\?\\R"}) {
        win::SetLastError(0);
        win::GetVolumePathNameW(shortPath, vol, 64);
        EXPECT_NE(win::GetLastError(), win::ERROR_NOT_READY) << std::u16string_view(shortPath).size();
    }
    ::mkdir((t.dir + "/nomedium").c_str(), 0755); // a medium is inserted
    EXPECT_TRUE(win::GetVolumePathNameW(u"R:\\", vol, 64));
}

TEST(Shares, ByServerWithTypesAndPaths)
{
    Tables t;
    win::NET_API_STATUS st;
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::u16string h16(host, host + std::strlen(host));
    // A null server, "localhost", the host name and "\\\\localhost" all list the local shares,
    // this host's entry first and then the localhost entries in table order.
    for (const char16_t* local : {static_cast<const char16_t*>(nullptr), u"localhost", h16.c_str(), u"\\\\localhost"}) {
        auto n = names0(local, &st);
        EXPECT_EQ(st, 0u);
        EXPECT_EQ(n, (std::vector<std::u16string>{u"Data", u"data$", u"IPC$"}));
    }
    EXPECT_EQ(names0(u"nas", &st), (std::vector<std::u16string>{u"Media", u"pub"}));
    // An unknown server gives ERROR_BAD_NETPATH.
    names0(u"elsewhere", &st);
    EXPECT_EQ(st, win::ERROR_BAD_NETPATH);
    struct Case {
        const char16_t* share;
        win::DWORD type;
        std::string dir;
    } cases[] = {{u"data", 0, "/data"}, {u"DATA$", 0x80000000u, "/admin"}, {u"ipc$", 0x80000003u, ""}};
    for (const auto& k : cases) {
        win::BYTE* b = nullptr;
        ASSERT_EQ(win::NetShareGetInfo(nullptr, const_cast<char16_t*>(k.share), 2, &b), 0u);
        auto* i2 = reinterpret_cast<win::SHARE_INFO_2*>(b);
        EXPECT_EQ(i2->shi2_type, k.type);
        EXPECT_EQ(std::u16string(i2->shi2_remark), u"");
        std::string native;
        ASSERT_EQ(win::MapPath(i2->shi2_path, native), 0u);
        EXPECT_EQ(native, t.dir + k.dir);
        // The path is given through drive T, since T's directory contains every share here, and
        // MapPath turns it back into the native directory.
        EXPECT_EQ(std::u16string(i2->shi2_path).substr(0, 3), u"T:\\");
        win::NetApiBufferFree(b);
    }
    win::BYTE* b = nullptr;
    EXPECT_EQ(win::NetShareGetInfo(nullptr, const_cast<char16_t*>(u"nope"), 1, &b), win::NERR_NetNameNotFound);
    EXPECT_EQ(win::NetShareGetInfo(const_cast<char16_t*>(u"far"), const_cast<char16_t*>(u"data"), 1, &b),
              win::ERROR_BAD_NETPATH);
    // Level 0 is rejected by NetShareGetInfo with 124.
    EXPECT_EQ(win::NetShareGetInfo(nullptr, const_cast<char16_t*>(u"data"), 0, &b), 124u);
}

// Server and share names outside ASCII, declared as UTF-8 or as bytes that
// are not UTF-8: each share is found by the name the enumeration gives it,
// through its details, paths and connections, with ASCII letters in either
// case.
TEST(Shares, NamesOutsideAsciiFoundByTheirListedNames)
{
    char t[] = "/tmp/win-shares-XXXXXX";
    const std::string dir = ::mkdtemp(t);
    for (const char* sub : {"/a", "/b", "/c"})
        ::mkdir((dir + sub).c_str(), 0755);
    // "Donn\xC3\xA9" "es" is split in two so that 'e' is not read as more hex digits of \xA9;
    // "\xE9t\xE9" is not UTF-8, and the enumeration lists it under the name in the third case.
    const std::string shares = "nas\\Donn\xC3\xA9" "es=" + dir + "/a;nas\\\xE9t\xE9=" + dir +
                               "/b;S\xC3\xA9rveur\\Pub=" + dir + "/c";
    ::setenv("ZEL_PLATFORM_SHARES", shares.c_str(), 1);
    win::ReloadPathTables();
    // Each case names the server and share in one spelling and expects the listed spelling back.
    struct Case {
        std::u16string server, share; // as the caller names them
        std::u16string listed;        // the name the enumeration gives
        std::string dir;
    } const cases[] = {
        {u"nas", u"Donn\u00e9es", u"Donn\u00e9es", "/a"},
        {u"NAS", u"DONN\u00e9ES", u"Donn\u00e9es", "/a"},
        {u"nas", u"\u00e9t\u00e9\uF1F1", u"\u00e9t\u00e9\uF1F1", "/b"},
        {u"s\u00e9rveur", u"pub", u"Pub", "/c"},
        {u"S\u00e9RVEUR", u"PUB", u"Pub", "/c"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.dir));
        win::NET_API_STATUS st;
        std::vector<std::u16string> listed = names0(k.server.c_str(), &st);
        EXPECT_EQ(st, 0u);
        EXPECT_NE(std::find(listed.begin(), listed.end(), k.listed), listed.end());
        win::BYTE* b = nullptr;
        ASSERT_EQ(win::NetShareGetInfo(const_cast<char16_t*>(k.server.c_str()), const_cast<char16_t*>(k.share.c_str()),
                                       2, &b),
                  0u);
        auto* i2 = reinterpret_cast<win::SHARE_INFO_2*>(b);
        // The details give the listed name, whatever case the caller used.
        EXPECT_EQ(std::u16string(i2->shi2_netname), k.listed);
        std::string native;
        EXPECT_EQ(win::MapPath(i2->shi2_path, native), 0u);
        EXPECT_EQ(native, dir + k.dir);
        win::NetApiBufferFree(b);
        // A UNC path on the share maps below its directory: "\\f" becomes "/f".
        const std::u16string unc = u"\\\\" + k.server + u"\\" + k.share;
        EXPECT_EQ(win::MapPath(unc + u"\\f", native), 0u);
        EXPECT_EQ(native, dir + k.dir + "/f");
        win::NETRESOURCEW r{};
        r.dwType = win::RESOURCETYPE_DISK;
        r.lpRemoteName = const_cast<char16_t*>(unc.c_str());
        EXPECT_EQ(win::WNetAddConnection2W(&r, nullptr, nullptr, 0), 0u);
        // The connection is cancelled by the same UNC string that made it.
        EXPECT_EQ(win::WNetCancelConnection2W(unc.c_str(), 0, win::TRUE), 0u);
    }
    ::unsetenv("ZEL_PLATFORM_SHARES");
    win::ReloadPathTables();
    std::system(("rm -rf " + dir).c_str());
}

TEST(Shares, GlobalEnumerationOfAServer)
{
    Tables t;
    win::NETRESOURCEW c{};
    // "\\\\NAS" matches the server nas regardless of case.
    c.lpRemoteName = const_cast<char16_t*>(u"\\\\NAS");
    win::HANDLE e = nullptr;
    ASSERT_EQ(win::WNetOpenEnumW(win::RESOURCE_GLOBALNET, win::RESOURCETYPE_DISK, 0, &c, &e), 0u);
    alignas(8) win::BYTE buf[4096];
    // A count of 0xFFFFFFFF asks for as many entries as fit in the buffer.
    win::DWORD count = 0xFFFFFFFFu, size = sizeof buf;
    ASSERT_EQ(win::WNetEnumResourceW(e, &count, buf, &size), 0u);
    ASSERT_EQ(count, 2u);
    auto* r = reinterpret_cast<win::NETRESOURCEW*>(buf);
    // The remote name joins the caller's spelling of the server with the share's listed name.
    EXPECT_EQ(std::u16string(r[0].lpRemoteName), u"\\\\NAS\\Media");
    EXPECT_EQ(r[1].dwDisplayType, win::RESOURCEDISPLAYTYPE_SHARE);
    EXPECT_EQ(r[1].dwScope, win::RESOURCE_GLOBALNET);
    // A second call on the same enumeration has nothing left to give.
    EXPECT_EQ(win::WNetEnumResourceW(e, &count, buf, &size), win::ERROR_NO_MORE_ITEMS);
    win::WNetCloseEnum(e);
    c.lpRemoteName = const_cast<char16_t*>(u"\\\\unknown");
    EXPECT_EQ(win::WNetOpenEnumW(win::RESOURCE_GLOBALNET, win::RESOURCETYPE_DISK, 0, &c, &e),
              win::ERROR_BAD_NETPATH);
}

TEST(Shares, ConnectionsAndLogon)
{
    Tables t;
    win::NETRESOURCEW r{};
    r.dwType = win::RESOURCETYPE_DISK;
    r.lpRemoteName = const_cast<char16_t*>(u"\\\\nas\\pub");
    EXPECT_EQ(win::WNetAddConnection2W(&r, nullptr, nullptr, 0), 0u);
    // Connecting again to the same share, this time with credentials, conflicts with the existing
    // connection.
    EXPECT_EQ(win::WNetAddConnection2W(&r, u"secret", u"bob", 0), win::ERROR_SESSION_CREDENTIAL_CONFLICT);
    r.lpRemoteName = const_cast<char16_t*>(u"\\\\nas\\none");
    EXPECT_EQ(win::WNetAddConnection2W(&r, nullptr, nullptr, 0), win::ERROR_BAD_NETPATH);
    // Cancelling ignores case; a second cancel finds no connection.
    EXPECT_EQ(win::WNetCancelConnection2W(u"\\\\NAS\\PUB", 0, win::TRUE), 0u);
    EXPECT_EQ(win::WNetCancelConnection2W(u"\\\\nas\\pub", 0, win::TRUE), win::ERROR_NOT_CONNECTED);
    // A directory that refuses the caller: a logon failure, in a child that
    // is no longer root.
    pid_t pid = ::fork();
    // The child drops to user 65534 and cannot enter Media's 0700 directory; it exits 0 for
    // ERROR_LOGON_FAILURE, 1 when the drop fails, and 2 for any other result.
    if (pid == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(1);
        win::NETRESOURCEW m{};
        m.lpRemoteName = const_cast<char16_t*>(u"\\\\nas\\Media");
        ::_exit(win::WNetAddConnection2W(&m, u"wrong", u"bob", 0) == win::ERROR_LOGON_FAILURE ? 0 : 2);
    }
    int status = 0;
    ASSERT_TRUE(zel::waitChild(pid, &status, zel::kChildSeconds)) << "the child as another user did not end";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    win::HANDLE token = nullptr;
    // This account, logon type and provider are accepted, and impersonating the token leaves the
    // effective user as root.
    ASSERT_TRUE(win::LogonUserW(u"NETWORK SERVICE", u"NT AUTHORITY", nullptr,
                                win::LOGON32_LOGON_NEW_CREDENTIALS, win::LOGON32_PROVIDER_WINNT50, &token));
    EXPECT_TRUE(win::ImpersonateLoggedOnUser(token));
    EXPECT_EQ(::geteuid(), 0u);
    win::CloseHandle(token);
    // Any other user and logon type gives ERROR_NOT_SUPPORTED.
    EXPECT_FALSE(win::LogonUserW(u"bob", nullptr, u"pw", 2, 0, &token));
    EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(win::ImpersonateLoggedOnUser(nullptr));
}

} // namespace

namespace {

// A share declared with a type names that type as its file system, in
// upper case, whatever the directory's own file system; an untyped share
// and a drive on the same directory name the directory's.
TEST(VolumeOfShare, DeclaredTypeNamesTheFileSystem)
{
    Tables t;
    // Reads a volume's file system name into 32 units; a failure prints the error code.
    auto fsName = [](const char16_t* root) {
        char16_t name[32] = {};
        EXPECT_TRUE(win::GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, name, 32))
            << win::GetLastError();
        return std::u16string(name);
    };
    EXPECT_EQ(fsName(u"\\\\nas\\Media\\"), u"NFS");
    // The declared type is reported whatever case names the server and share.
    EXPECT_EQ(fsName(u"\\\\NAS\\media\\"), u"NFS");
    const std::u16string own = fsName(u"T:\\");
    EXPECT_NE(own, u"");
    // The untyped share pub and drive T report the file system of their directories, expected to
    // be the same here.
    EXPECT_EQ(fsName(u"\\\\nas\\pub\\"), own);
    ::setenv("ZEL_PLATFORM_SHARES", ("nas\\pub=" + t.dir + "/data:omfs").c_str(), 1);
    win::ReloadPathTables();
    EXPECT_EQ(fsName(u"\\\\nas\\pub\\"), u"OMFS");
    EXPECT_EQ(fsName(u"T:\\"), own);
}

} // namespace
