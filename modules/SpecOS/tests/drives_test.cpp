// Drives, shares, connections and read-only flags over a drive and share
// table made for the test.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>

#include "specos_internal.h"
#include "specos_test_util.h"
#include "zel/win/fault.h"
#include "zel/win/names.h"
#include "zel/zel_child.h"

using specostest::Ctx;

namespace {

// Test fixture that points ZEL_PLATFORM_DRIVES and ZEL_PLATFORM_SHARES at paths under a temporary
// directory and reloads the path tables after each change. The destructor unsets both variables
// and reloads again, so the next test does not inherit this table.
struct Tables {
    specostest::TempDir t;
    Tables()
    {
        ::mkdir(t.at("data").c_str(), 0755);
        ::mkdir(t.at("admin").c_str(), 0755);
        ::mkdir(t.at("closed").c_str(), 0700);
        // Entries are separated by ';' and written as letter=path[:type]. C maps to /, T to the
        // temporary directory, and R and D to paths that are never created, so those two drives
        // have nothing behind them.
        std::string drives = "C=/;T=" + t.path + ":fixed;R=" + t.at("nomedium") + ":removable;D=" +
                             t.at("nodisc") + ":cdrom";
        // Each entry is server\name=path, with an optional provider after ':'. In the C++ literal
        // the backslash is escaped, so each name holds one backslash. localhost gets Data, data$
        // and IPC$; nas gets Media on the 0700 directory and pub on the same directory as Data.
        std::string shares = "localhost\\Data=" + t.at("data") + ";localhost\\data$=" + t.at("admin") +
                             ";localhost\\IPC$=" + t.path + ";nas\\Media=" + t.at("closed") +
                             ":nfs;nas\\pub=" + t.at("data");
        ::setenv("ZEL_PLATFORM_DRIVES", drives.c_str(), 1);
        ::setenv("ZEL_PLATFORM_SHARES", shares.c_str(), 1);
        win::ReloadPathTables();
    }
    ~Tables()
    {
        ::unsetenv("ZEL_PLATFORM_DRIVES");
        ::unsetenv("ZEL_PLATFORM_SHARES");
        win::ReloadPathTables();
    }
};

TEST(Drives, EachDriveWithItsTypeAndMountInformation)
{
    // Declared before the context, so the tables exist for every call and are removed only after
    // the context is destroyed.
    Tables tb;
    Ctx c;
    SpecOsDriveInfo* d = nullptr;
    uint64_t n = 0;
    // On success the call returns 0 and an array of n records, which the caller frees with
    // SpecOSFreeDriveInfo.
    ASSERT_EQ(SpecOsEnumDrives(c.ctx, &d, &n), 0u);
    // Four drives: C, T, R and D from the table.
    ASSERT_EQ(n, 4u);
    // Keyed by root text such as "T:\\", so the checks do not depend on the order of enumeration.
    std::map<std::string, SpecOsDriveInfo*> by;
    for (uint64_t i = 0; i < n; ++i)
        by[d[i].root] = &d[i];
    EXPECT_EQ(by["D:\\"]->type, 5); // optical, no disc: nothing asked
    EXPECT_EQ(by["D:\\"]->mountPoint, nullptr);
    // D reports this file-system value, and T below must report a different one.
    EXPECT_EQ(by["D:\\"]->fsType, 0x7fffffff);
    EXPECT_EQ(by["R:\\"]->type, 2); // removable, not ready: empty, no message
    EXPECT_EQ(by["R:\\"]->volume, nullptr);
    EXPECT_EQ(by["R:\\"]->mountPoint, nullptr);
    EXPECT_EQ(by["T:\\"]->type, 3);
    ASSERT_NE(by["T:\\"]->mountPoint, nullptr);
    EXPECT_STREQ(by["T:\\"]->mountPoint, "T:\\"); // a plain directory is its own volume
    EXPECT_NE(by["T:\\"]->fsType, 0x7fffffff);
    EXPECT_EQ(by["T:\\"]->remote, 0);
    // gtest evaluates the streamed text only when the expectation fails, so lines[0] is never read
    // while the list is empty.
    EXPECT_TRUE(c.lines.empty()) << c.lines[0].text;
    SpecOSFreeDriveInfo(c.ctx, d, n);
    // A null array with a count of zero is accepted.
    SpecOSFreeDriveInfo(c.ctx, nullptr, 0);
    // A failure midway frees what was made (LeakSanitizer checks).
    win::InjectFault("GetLogicalDriveStringsW", 8, 1);
    // This injection and the one at 77 differ only in the third argument. Each produces its own
    // message and the same return value 2.
    EXPECT_EQ(SpecOsEnumDrives(c.ctx, &d, &n), 2u);
    EXPECT_TRUE(c.has("GetLogicalDriveStrings Failed"));
    win::InjectFault("GetLogicalDriveStringsW", 8);
    EXPECT_EQ(SpecOsEnumDrives(c.ctx, &d, &n), 2u);
    EXPECT_TRUE(c.has("Unable to get size of Drives"));
    testing::internal::CaptureStderr();
    // A null context returns 1. The message goes to stderr because there is no context to log
    // through.
    EXPECT_EQ(SpecOsEnumDrives(nullptr, &d, &n), 1u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Module not initialized"), std::string::npos);
}

TEST(Shares, TypeTexts)
{
    struct Case {
        uint32_t type;
        const char* text;
    } cases[] = {{0, "DISK"}, {1, "PRINT"}, {2, "DEVICE"}, {3, "IPC"}, {0x40000000u, "TEMP"},
                 {0x80000000u, "ADMIN"}, {0x80000003u, "UNKNOWN"}, {7, "UNKNOWN"}};
    // 0x40000000 and 0x80000000 alone give TEMP and ADMIN. The admin bit combined with 3
    // (0x80000003) gives UNKNOWN, as does the unlisted value 7.
    for (const auto& k : cases)
        EXPECT_STREQ(specosShareTypeText(k.type), k.text) << k.type;
}

// Writes the return code through rc, then formats each record as name:type:remark;. A null remark
// prints as "null", so a missing remark is distinguishable from an empty one. The records are
// freed with the same context, even when n is 0.
std::string listShares(SpecOsContext* ctx, const char* server, uint32_t* rc)
{
    SpecOsShareInfo* s = nullptr;
    uint64_t n = 0;
    *rc = SpecOsGetShare(ctx, server, &s, &n);
    std::string out;
    for (uint64_t i = 0; i < n; ++i)
        out += std::string(s[i].name) + ":" + s[i].type + ":" + (s[i].remark ? s[i].remark : "null") + ";";
    SpecOSFreeNetShareInfo(ctx, s, n);
    return out;
}

TEST(Shares, ListsAndTheProviderFallback)
{
    Tables tb;
    Ctx c;
    uint32_t rc;
    // A null server lists this machine's three shares with empty remarks. IPC$ gets the UNKNOWN
    // type text.
    EXPECT_EQ(listShares(c.ctx, nullptr, &rc), "Data:DISK:;data$:ADMIN:;IPC$:UNKNOWN:;");
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(listShares(c.ctx, "nas", &rc), "Media:DISK:;pub:DISK:;");
    // The share list failing for a declared server: its resources instead.
    win::InjectFault("NetShareEnum", 50);
    // With the share list forced to fail, the declared server nas is listed through resource
    // enumeration instead. Those records carry null remarks, and the return code stays 0.
    EXPECT_EQ(listShares(c.ctx, "nas", &rc), "Media:DISK:null;pub:DISK:null;");
    EXPECT_EQ(rc, 0u);
    // An undeclared server fails the fallback as well: empty list, code 5, and the system code in
    // hex in the message.
    EXPECT_EQ(listShares(c.ctx, "nowhere", &rc), "");
    EXPECT_EQ(rc, 5u);
    EXPECT_TRUE(c.has("WNetOpenEnum on nowhere failed OsRet=0x35"));
    EXPECT_FALSE(c.has("Msg=")); // these lines carry their code themselves
    win::InjectFault("NetShareEnum", 5);
    listShares(c.ctx, nullptr, &rc);
    // A code-5 failure for the local list returns 1, not 5, and the message names localhost.
    EXPECT_EQ(rc, 1u);
    EXPECT_TRUE(c.has("NetShareEnum on localhost failed OsRet=0x5"));
    // A failure midway frees the records made so far.
    win::InjectFault("NetShareEnum", 50);
    // The share list fails so the fallback runs, and then the resource enumeration fails with 1117
    // (0x45d). The list is empty and the code is 5.
    win::InjectFault("WNetEnumResourceW", 1117, 1);
    EXPECT_EQ(listShares(c.ctx, "nas", &rc), "");
    EXPECT_EQ(rc, 5u);
    EXPECT_TRUE(c.has("WNetEnumResource on nas failed OsRet=0x45d"));
}

TEST(Shares, PathsOfShares)
{
    Tables tb;
    Ctx c;
    char16_t buf[256];
    // The buffer is passed as a pointer to a pointer. The size argument counts char16_t units, not
    // bytes.
    char16_t* p = buf;
    // Share names match without regard to case, so "DATA" finds Data.
    ASSERT_EQ(SpecOsGetPathFromShare(c.ctx, nullptr, "DATA", &p, 256), 0u);
    std::string native;
    // Converts the returned Windows-style path back to a native path so it can be compared with
    // the temporary directory.
    ASSERT_EQ(win::MapPath(buf, native), 0u);
    EXPECT_EQ(native, tb.t.at("data"));
    ASSERT_EQ(SpecOsGetPathFromShare(c.ctx, "nas", "media", &p, 256), 0u);
    ASSERT_EQ(win::MapPath(buf, native), 0u);
    EXPECT_EQ(native, tb.t.at("closed"));
    // An unknown server falls back to this machine.
    EXPECT_EQ(SpecOsGetPathFromShare(c.ctx, "far", "data$", &p, 256), 0u);
    // An unknown share returns 5 and logs nothing (checked on the next line).
    EXPECT_EQ(SpecOsGetPathFromShare(c.ctx, nullptr, "nope", &p, 256), 5u);
    EXPECT_TRUE(c.lines.empty());
    std::u16string before(buf);
    // A buffer of 4 characters is too small: the call returns 13, writes nothing and logs the
    // size.
    EXPECT_EQ(SpecOsGetPathFromShare(c.ctx, nullptr, "data", &p, 4), 13u);
    EXPECT_EQ(std::u16string(buf), before); // nothing written
    EXPECT_TRUE(c.has("Path of share data does not fit 4 characters"));
    EXPECT_EQ(SpecOsGetPathFromShare(c.ctx, nullptr, nullptr, &p, 256), 13u);
    EXPECT_EQ(SpecOsGetPathFromShare(c.ctx, nullptr, "data", nullptr, 256), 13u);
    win::InjectFault("NetShareGetInfo", 1117);
    // A 1117 failure of the share look-up returns 0x7fffffff with a message. A code-5 failure
    // instead returns 1.
    EXPECT_EQ(SpecOsGetPathFromShare(c.ctx, nullptr, "data", &p, 256), 0x7fffffffu);
    EXPECT_TRUE(c.has("NetShareGetInfo(data) failed with OsRet=0x45d"));
    win::InjectFault("NetShareGetInfo", 5);
    EXPECT_EQ(SpecOsGetPathFromShare(c.ctx, nullptr, "data", &p, 256), 1u);
}

TEST(Shares, ConnectionsAndTheNetworkServiceLogon)
{
    Tables tb;
    Ctx c;
    // Initialisation goes through the logon; making LogonUserW fail at 180 makes it return
    // 0x7fffffff.
    EXPECT_EQ(SpecOSInitConnectToShare(c.ctx), 0u);
    EXPECT_EQ(SpecOsConnectToShare(c.ctx, "\\\\nas\\pub", nullptr, nullptr), 0u);
    EXPECT_EQ(SpecOsConnectToShare(c.ctx, "\\\\nas\\pub", "bob", "secret"), 0u); // other credentials
    EXPECT_EQ(SpecOsDisconnectToShare(c.ctx, "\\\\nas\\pub"), 0u);
    // The second disconnect finds no connection and returns 5, with 0x8ca in the message.
    EXPECT_EQ(SpecOsDisconnectToShare(c.ctx, "\\\\nas\\pub"), 5u);
    EXPECT_TRUE(c.has("WNetCancelConnection2(\\\\nas\\pub) failed with OsRet=0x8ca"));
    // nas has no share "none", so the connection fails with 5.
    EXPECT_EQ(SpecOsConnectToShare(c.ctx, "\\\\nas\\none", nullptr, nullptr), 5u);
    EXPECT_TRUE(c.has("WNetAddConnection2(\\\\nas\\none) failed with OsRet=0x35"));
    EXPECT_EQ(SpecOsConnectToShare(c.ctx, nullptr, nullptr, nullptr), 13u);
    EXPECT_EQ(SpecOsDisconnectToShare(c.ctx, nullptr), 13u);
    win::InjectFault("LogonUserW", 1326);
    EXPECT_EQ(SpecOSInitConnectToShare(c.ctx), 0x7fffffffu);
    EXPECT_TRUE(c.has("LogonUser() failed"));
    // A wrong password: here a directory that refuses the caller.
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(1);
        SpecOsContext* ctx = nullptr;
        SpecOsInitModule(&ctx);
        SpecOsSetLogLevel(ctx, 0);
        uint32_t r = SpecOsConnectToShare(ctx, "\\\\nas\\Media", "bob", "wrong");
        ::_exit(r == 19 ? 0 : 2);
    }
    int status = 0;
    // Fails the test if the child does not end within zel::kChildSeconds.
    ASSERT_TRUE(zel::waitChild(pid, &status, zel::kChildSeconds)) << "the child as another user did not end";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ReadOnly, SetClearAndRead)
{
    Ctx c;
    specostest::TempDir t;
    std::string f = t.at("f");
    std::FILE* w = std::fopen(f.c_str(), "wb");
    std::fclose(w);
    ::chmod(f.c_str(), 0644);
    // Starts at -1 so the check below proves the call wrote the flag.
    int32_t flag = -1;
    EXPECT_EQ(SpecOsGetReadOnlyFlag(c.ctx, f.c_str(), &flag), 0u);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(SpecOsSetReadOnlyFlag(c.ctx, f.c_str(), 0), 0u); // nothing done
    EXPECT_EQ(SpecOsUnsetReadOnlyFlag(c.ctx, f.c_str(), 1), 0u); // not read-only: stays so
    struct stat st;
    ::stat(f.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(SpecOsSetReadOnlyFlag(c.ctx, f.c_str(), 1), 0u);
    ::stat(f.c_str(), &st);
    // Setting the flag clears every write bit, leaving 0444.
    EXPECT_EQ(st.st_mode & 0222, 0u);
    EXPECT_EQ(SpecOsGetReadOnlyFlag(c.ctx, f.c_str(), &flag), 0u);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(SpecOsUnsetReadOnlyFlag(c.ctx, f.c_str(), 1), 0u);
    ::stat(f.c_str(), &st);
    // Unsetting goes from 0444 back to exactly 0644: only the owner's write bit returns.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_TRUE(c.lines.empty());
    std::string missing = t.at("missing");
    EXPECT_EQ(SpecOsGetReadOnlyFlag(c.ctx, missing.c_str(), &flag), 0x7fffffffu);
    // The message for a missing file carries both the system code in hex and the system text.
    EXPECT_TRUE(c.has("Error getting " + missing + " attributes. OsRet=0x2 Msg=No such file or directory"));
    EXPECT_EQ(SpecOsSetReadOnlyFlag(c.ctx, missing.c_str(), 1), 0x7fffffffu);
    EXPECT_TRUE(c.has("Unable to get " + missing + " attributes."));
    EXPECT_EQ(SpecOsUnsetReadOnlyFlag(c.ctx, missing.c_str(), 1), 0x7fffffffu);
    EXPECT_EQ(SpecOsGetReadOnlyFlag(c.ctx, nullptr, &flag), 13u);
    EXPECT_EQ(SpecOsSetReadOnlyFlag(c.ctx, nullptr, 1), 13u);
    // A fault is injected anew before each of the two calls; each call then fails with 0x7fffffff
    // and its own message.
    win::InjectFault("SetFileAttributesW", 5);
    EXPECT_EQ(SpecOsSetReadOnlyFlag(c.ctx, f.c_str(), 1), 0x7fffffffu);
    EXPECT_TRUE(c.has("Unable to set " + f + " Read-Only attribute."));
    win::InjectFault("SetFileAttributesW", 5);
    EXPECT_EQ(SpecOsUnsetReadOnlyFlag(c.ctx, f.c_str(), 1), 0x7fffffffu);
    EXPECT_TRUE(c.has("Error removing " + f + " Read-Only attribute."));
}

} // namespace
