// The registry's hive store, and the calls a program that loads a plug-in
// named there needs: the program's path, the recorded library directory,
// the trusted-owner load, private appending, the local time and the UTF-8
// attribute and directory calls.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "zel/win/crtfiles.h"
#include "zel/win/registry.h"
#include "zel/win/wintime.h"
#include "zel/zel_child.h"

namespace {

// Makes a fresh directory under /tmp and returns its path, or an empty string when mkdtemp fails;
// callers assert it is not empty before using it.
std::string scratchDir(const char* tag)
{
    // mkdtemp rewrites the trailing XXXXXX in place through data(), so the tag "hive" yields a
    // path such as /tmp/zel-hive- followed by six generated characters.
    std::string tmpl = std::string("/tmp/zel-") + tag + "-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        return {};
    return tmpl;
}

// Points ZEL_PLATFORM_REGISTRY at a new directory for each test and restores the variable
// afterwards, so the registry calls read the HKLM file written into that directory.
class Hive : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = scratchDir("hive");
        ASSERT_FALSE(dir.empty());
        // mkdtemp creates the directory 0700; widening it lets the child that has switched to user
        // 65534 reach the hive file inside.
        chmod(dir.c_str(), 0755);
        // Records whether the variable was set at all, not only its text, so TearDown can restore
        // an empty value and unset a missing one differently.
        const char* old = getenv("ZEL_PLATFORM_REGISTRY");
        saved = old ? old : "";
        hadOld = old != nullptr;
        setenv("ZEL_PLATFORM_REGISTRY", dir.c_str(), 1);
    }
    void TearDown() override
    {
        if (hadOld)
            setenv("ZEL_PLATFORM_REGISTRY", saved.c_str(), 1);
        else
            unsetenv("ZEL_PLATFORM_REGISTRY");
        // Removes the hive together with any link, target or directory a test left in the
        // directory.
        std::system(("rm -rf " + dir).c_str());
    }
    // Replaces the hive file HKLM with the given text and gives it the given mode.
    void write(const std::string& text, mode_t mode = 0644)
    {
        const std::string path = dir + "/HKLM";
        // Unlinking first creates a new file owned by the current user, instead of writing through
        // a symlink or into a file whose owner a test changed.
        unlink(path.c_str());
        // Binary mode keeps "\r\n" line ends byte for byte; the temporary stream closes at the end
        // of the statement, before chmod runs.
        std::ofstream(path, std::ios::binary) << text;
        // The mode is set only after writing, so even 0400 does not block the write.
        chmod(path.c_str(), mode);
    }
    // The value as a text, or the error as "#<code>".
    std::string query(const char* key, const char* name)
    {
        // On a failed open the handle is never closed; only the code is returned.
        win::HKEY h = nullptr;
        win::LSTATUS rc = win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, key, 0, win::KEY_READ, &h);
        if (rc != 0)
            return "#" + std::to_string(rc);
        win::DWORD size = 0;
        // First call passes no buffer to learn the size, which counts the terminator: "hello"
        // reports 6.
        rc = win::RegQueryValueExA(h, name, nullptr, nullptr, nullptr, &size);
        std::string out;
        if (rc == 0) {
            std::vector<char> buf(size);
            win::DWORD type = 0;
            rc = win::RegQueryValueExA(h, name, nullptr, &type, reinterpret_cast<win::BYTE*>(buf.data()), &size);
            EXPECT_EQ(type, win::REG_SZ);
            EXPECT_EQ(size, buf.size());
            // Building from buf.data() stops at the first NUL, so the counted terminator is not
            // part of the result.
            out = rc == 0 ? std::string(buf.data()) : "#" + std::to_string(rc);
        } else {
            out = "#" + std::to_string(rc);
        }
        // The close is checked on every path that follows a successful open.
        EXPECT_EQ(win::RegCloseKey(h), 0);
        return out;
    }
    std::string dir, saved;
    bool hadOld = false;
};

TEST_F(Hive, ValuesByKeyAndName)
{
    // The hive mixes CRLF and LF line ends, a ';' comment, a line without '=', an empty value, a
    // repeated name, an '@' default value, and a second header spelling the first key in other
    // case.
    write("; vendor settings\r\n"
          "[Software\\Avid Technology\\DETVendor]\r\n"
          "VendorDirectory=/opt/det\\x\r\n"
          "VendorDll=libv.so\r\n"
          "not a value\r\n"
          "Empty=\r\n"
          "Spaced = a = b \r\n"
          "VendorDll=second\r\n"
          "@=default text\r\n"
          "[Software\\Velnor\\ZEL]\n"
          "Path Installation=/srv/zel\n"
          "[software\\avid technology\\detvendor]\n"
          "Later=1\n");
    // A "#2" in want marks a value or key the lookup does not find.
    struct Case {
        const char* key;
        const char* name;
        const char* want;
    } cases[] = {
        {"Software\\Avid Technology\\DETVendor", "VendorDirectory", "/opt/det\\x"},
        {"SOFTWARE\\avid technology\\detVENDOR", "vendordll", "libv.so"}, // first of two wins
        {"Software\\Avid Technology\\DETVendor", "Empty", ""},
        {"Software\\Avid Technology\\DETVendor", "Spaced ", " a = b "},  // no trimming
        {"Software\\Avid Technology\\DETVendor", nullptr, "default text"},
        {"Software\\Avid Technology\\DETVendor", "", "default text"},
        {"Software\\Avid Technology\\DETVendor", "Later", "1"},          // same key again
        {"Software\\Avid Technology\\DETVendor", "not a value", "#2"},
        {"Software\\Avid Technology\\DETVendor", "Missing", "#2"},
        {"Software\\Velnor\\ZEL", "Path Installation", "/srv/zel"},
        {"Software\\Velnor", "Path Installation", "#2"},                  // no such key
        {"Software\\Nothing", "x", "#2"},
    };
    // On failure the message names the key and the value name, printing a null name as "(null)".
    for (const Case& c : cases)
        EXPECT_EQ(query(c.key, c.name), c.want) << c.key << " / " << (c.name ? c.name : "(null)");
}

TEST_F(Hive, SizesAndShortBuffers)
{
    // Later cases depend on this layout: value v under key K holding five characters.
    write("[K]\nv=hello\n");
    win::HKEY h = nullptr;
    ASSERT_EQ(win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, "K", 0, win::KEY_READ, &h), 0);
    win::DWORD size = 0;
    EXPECT_EQ(win::RegQueryValueExA(h, "v", nullptr, nullptr, nullptr, &size), 0);
    // The size is the five characters plus the terminator.
    EXPECT_EQ(size, 6u);
    char buf[8] = "xxxxxxx";
    // One byte short: the call reports ERROR_MORE_DATA, sets size to the 6 needed and leaves the
    // buffer untouched, as buf[0] still being 'x' shows.
    size = 5;
    EXPECT_EQ(win::RegQueryValueExA(h, "v", nullptr, nullptr, reinterpret_cast<win::BYTE*>(buf), &size),
              static_cast<win::LSTATUS>(win::ERROR_MORE_DATA));
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(buf[0], 'x');
    // A buffer without a size pointer is refused as an invalid parameter.
    EXPECT_EQ(win::RegQueryValueExA(h, "v", nullptr, nullptr, reinterpret_cast<win::BYTE*>(buf), nullptr),
              static_cast<win::LSTATUS>(win::ERROR_INVALID_PARAMETER));
    // a key opened below an open key
    win::HKEY root = nullptr, sub = nullptr;
    // The hive is rewritten while h is still open; header [A] lets A itself be opened.
    write("[A\\B]\nv=1\n[A]\n");
    ASSERT_EQ(win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, "A", 0, win::KEY_READ, &root), 0);
    // A subkey opens relative to an open key, and "b" matches the B of "A\\B" regardless of case.
    ASSERT_EQ(win::RegOpenKeyExA(root, "b", 0, win::KEY_READ, &sub), 0);
    EXPECT_EQ(win::RegCloseKey(sub), 0);
    EXPECT_EQ(win::RegCloseKey(root), 0);
    EXPECT_EQ(win::RegCloseKey(h), 0);
    // another root has no hive here
    win::HKEY other = reinterpret_cast<win::HKEY>(static_cast<intptr_t>(0x80000000u));
    EXPECT_EQ(win::RegOpenKeyExA(other, "A", 0, win::KEY_READ, &h), static_cast<win::LSTATUS>(2));
    // h still held the closed handle's value, so this shows that a failed open writes null.
    EXPECT_EQ(h, nullptr);
}

// What the hive file itself may hold, and the files that are not read.
TEST_F(Hive, RefusedHives)
{
    // kMaxHiveLine minus 2 bytes, so "v=" plus the value fills exactly one whole line without its
    // newline.
    const std::string limitValue(win::kMaxHiveLine - 2, 'v'); // "v=" + value: a whole line
    struct Case {
        const char* what;
        std::string text;
        mode_t mode;
        // A null want means the value read back must be the long value itself.
        const char* want;
    } cases[] = {
        {"a line of 64 KiB", "[K]\nv=" + limitValue + "\n", 0644, nullptr},
        {"a line over 64 KiB", "[K]\nv=" + limitValue + "x\n", 0644, "#5"},
        {"a line over 64 KiB in another key", "[K]\nv=1\n[L]\nw=" + limitValue + "x", 0644, "#5"},
        {"a NUL byte", std::string("[K]\nv=a\0b\n", 10), 0644, "#1009"},
        {"a group-writable file", "[K]\nv=1\n", 0664, "#5"},
        {"an other-writable file", "[K]\nv=1\n", 0646, "#5"},
        {"a read-only file", "[K]\nv=1\n", 0400, "1"},
    };
    for (const Case& c : cases) {
        write(c.text, c.mode);
        // Each case rewrites the hive with its own text and mode before querying K.
        EXPECT_EQ(query("K", "v"), c.want ? std::string(c.want) : limitValue) << c.what;
    }
    // 1 MiB is read; one byte more is refused
    std::string big = "[K]\nv=1\n";
    // Pads with ';' comment text until the file is exactly kMaxHiveBytes long.
    big += std::string(win::kMaxHiveBytes - big.size(), ';');
    // A newline every 60000 bytes keeps each line shorter than the line limit, so only the file's
    // total size decides the outcome.
    for (size_t at = 100; at < big.size(); at += 60000)
        big[at] = '\n';
    write(big);
    EXPECT_EQ(query("K", "v"), "1");
    // A single byte past kMaxHiveBytes refuses the whole hive.
    write(big + ";");
    EXPECT_EQ(query("K", "v"), "#5");
    // a link, a directory, no file
    write("[K]\nv=1\n");
    // HKLM becomes a symlink to a valid hive: the link is refused even though its target would be
    // read.
    rename((dir + "/HKLM").c_str(), (dir + "/real").c_str());
    ASSERT_EQ(symlink((dir + "/real").c_str(), (dir + "/HKLM").c_str()), 0);
    EXPECT_EQ(query("K", "v"), "#5");
    unlink((dir + "/HKLM").c_str());
    // With no file at all the error is 2, not the 5 of a refused file.
    EXPECT_EQ(query("K", "v"), "#2");
    // A directory in the hive's place is refused like a link.
    mkdir((dir + "/HKLM").c_str(), 0755);
    EXPECT_EQ(query("K", "v"), "#5");
}

// Owners: root's and the effective user's files are read, another user's
// never; run as another user in a child.
TEST_F(Hive, OwnersSeenByAnotherUser)
{
    // Changing owners and switching users both need root.
    ASSERT_EQ(geteuid(), 0u) << "the owner cases need root (CI runs as root)";
    write("[K]\nv=1\n");
    ASSERT_EQ(chown((dir + "/HKLM").c_str(), 65534, 65534), 0);
    // Run as root, a hive owned by user 65534 is refused even though its mode allows reading it.
    EXPECT_EQ(query("K", "v"), "#5"); // root does not read nobody's hive
    struct Case {
        uid_t owner;
        int want; // 0 read, else the error
    } cases[] = {{65534, 0}, {0, 0}, {12345, 5}};
    for (const Case& c : cases) {
        ASSERT_EQ(chown((dir + "/HKLM").c_str(), c.owner, c.owner), 0);
        // Forking keeps the parent as root, so it can chown the file again for the next case.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The group is dropped first, because after setresuid gives up root setresgid would no
            // longer be permitted; 100 marks a failed drop, distinct from any registry code.
            if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
                _exit(100);
            win::HKEY h = nullptr;
            win::LSTATUS rc = win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, "K", 0, win::KEY_READ, &h);
            if (rc == 0)
                win::RegCloseKey(h);
            // The status code becomes the exit status; the expected 0 and 5 fit its eight bits,
            // and _exit skips the child's test-framework teardown.
            _exit(rc);
        }
        int status = 0;
        // waitChild fails the test if the child does not end within the time limit.
        ASSERT_TRUE(zel::waitChild(pid, &status, zel::kChildSeconds));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.want) << "owner " << c.owner;
    }
}

TEST(WinModules, ProgramPathAndLibraryDirectory)
{
    char want[PATH_MAX] = {};
    // readlink does not add a terminator; the zeroed buffer and size minus one leave one.
    ASSERT_GT(readlink("/proc/self/exe", want, sizeof want - 1), 0);
    char buf[PATH_MAX] = {};
    // A null module names the program itself; the return counts characters without the terminator.
    win::DWORD n = win::GetModuleFileNameA(nullptr, buf, sizeof buf);
    EXPECT_EQ(std::string(buf), want);
    EXPECT_EQ(n, std::string(want).size());
    char small[5] = {};
    // A five-byte buffer gets four characters and a terminator, and the return equals the buffer
    // size with ERROR_INSUFFICIENT_BUFFER set.
    EXPECT_EQ(win::GetModuleFileNameA(nullptr, small, sizeof small), 5u);
    EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::string(small), std::string(want).substr(0, 4));
    // Handle 1 is not a loaded module, so nothing is written and 0 is returned.
    EXPECT_EQ(win::GetModuleFileNameA(reinterpret_cast<win::HMODULE>(1), buf, sizeof buf), 0u);

    EXPECT_TRUE(win::SetDllDirectoryA("/opt/vendor"));
    char dirText[32] = {};
    // Four units are too few for "/opt/vendor": the return is 12, the length plus the terminator,
    // while a call that fits returns 11 without it.
    EXPECT_EQ(win::GetDllDirectoryA(4, dirText), 12u);
    EXPECT_EQ(win::GetDllDirectoryA(sizeof dirText, dirText), 11u);
    EXPECT_STREQ(dirText, "/opt/vendor");
    // Passing null clears the recorded directory, after which its length reads as 0.
    EXPECT_TRUE(win::SetDllDirectoryA(nullptr));
    EXPECT_EQ(win::GetDllDirectoryA(sizeof dirText, dirText), 0u);
}

// The trusted-owner load: the file after links and its directory.
TEST(WinModules, TrustedOwnerLoad)
{
    ASSERT_EQ(geteuid(), 0u) << "the owner cases need root (CI runs as root)";
    const char* lib = getenv("ZEL_LIB");
    ASSERT_NE(lib, nullptr);
    // ZEL_LIB must name the directory holding the built test library.
    const std::string source = std::string(lib) + "/libzelwin_testlib.so";
    const std::string dir = scratchDir("trust");
    ASSERT_FALSE(dir.empty());
    // The layout: good/ (0755) holds libt.so (0644); open/ (0777) holds a link to good/libt.so and
    // a copy of its own.
    chmod(dir.c_str(), 0755);
    const std::string file = dir + "/good/libt.so";
    mkdir((dir + "/good").c_str(), 0755);
    ASSERT_EQ(std::system(("cp " + source + " " + file).c_str()), 0);
    chmod(file.c_str(), 0644);
    mkdir((dir + "/open").c_str(), 0777);
    // chmod after mkdir because the umask can strip bits from mkdir's mode.
    chmod((dir + "/open").c_str(), 0777);
    ASSERT_EQ(symlink(file.c_str(), (dir + "/open/link.so").c_str()), 0);
    ASSERT_EQ(std::system(("cp " + source + " " + dir + "/open/libt.so").c_str()), 0);
    chmod((dir + "/open/libt.so").c_str(), 0644);

    // Returns 0 when the library loads and the symbol resolves, else the last error, and frees the
    // module on success.
    auto load = [](const std::string& path) -> win::DWORD {
        win::HMODULE m = win::LoadLibraryExA(path.c_str(), nullptr, win::LOAD_LIBRARY_TRUSTED_OWNER);
        if (!m)
            return win::GetLastError();
        EXPECT_NE(win::GetProcAddress(m, "zelwin_testlib_answer"), nullptr);
        win::FreeLibrary(m);
        return 0;
    };
    EXPECT_EQ(load(file), 0u);
    // The checks apply to the file the link resolves to and that file's directory, not the link's
    // location.
    EXPECT_EQ(load(dir + "/open/link.so"), 0u);                         // resolved to a trusted place
    // The same bytes in a directory others may write are refused.
    EXPECT_EQ(load(dir + "/open/libt.so"), win::ERROR_ACCESS_DENIED);   // directory others may write
    chmod(file.c_str(), 0664);
    EXPECT_EQ(load(file), win::ERROR_ACCESS_DENIED);                    // group may write
    chmod(file.c_str(), 0644);
    ASSERT_EQ(chown(file.c_str(), 12345, 12345), 0);
    EXPECT_EQ(load(file), win::ERROR_ACCESS_DENIED);                    // another user's
    EXPECT_EQ(load(dir + "/good/missing.so"), win::ERROR_MOD_NOT_FOUND);
    // without the flag nothing is checked; a file that is no library names
    // the loader's reason
    win::HMODULE plain = win::LoadLibraryExA(file.c_str(), nullptr, 0);
    EXPECT_NE(plain, nullptr);
    win::FreeLibrary(plain);
    std::ofstream(dir + "/good/junk.so") << "not elf";
    // The file passes the ownership checks, so the refusal comes from the loader itself, reported
    // as ERROR_MOD_NOT_FOUND with the loader's message kept.
    EXPECT_EQ(load(dir + "/good/junk.so"), win::ERROR_MOD_NOT_FOUND);
    EXPECT_NE(std::string(win::GetLastLoaderError()).find("junk.so"), std::string::npos)
        << win::GetLastLoaderError();
    // 0x8 is a flag bit the call rejects as an invalid parameter.
    EXPECT_EQ(win::LoadLibraryExA(file.c_str(), nullptr, 0x8), nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
    std::system(("rm -rf " + dir).c_str());
}

// "p" when appending: a new file is private, an existing one must be ours
// and writable by nobody else.
TEST(WinFiles, PrivateAppend)
{
    ASSERT_EQ(geteuid(), 0u) << "the owner cases need root (CI runs as root)";
    const std::string dir = scratchDir("pappend");
    ASSERT_FALSE(dir.empty());
    // f uses backslashes, the form win::fopen is given; native is the same path with slashes, for
    // the checks made here.
    const std::string f = dir + "\\log.txt", native = dir + "/log.txt";
    // The first open creates the file, the second appends to the existing own file.
    for (int i = 0; i < 2; ++i) {
        FILE* s = win::fopen(f.c_str(), "a+p");
        ASSERT_NE(s, nullptr);
        std::fputs("line\n", s);
        std::fclose(s);
    }
    struct stat st {};
    ASSERT_EQ(stat(native.c_str(), &st), 0);
    // A new file gets 0600 whatever the umask; ten bytes are two "line\n" writes.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 10);
    // Group-writable 0620 is refused.
    chmod(native.c_str(), 0620);
    EXPECT_EQ(win::fopen(f.c_str(), "ap"), nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
    chmod(native.c_str(), 0600);
    // Mode 0600 again, but another owner is refused.
    ASSERT_EQ(chown(native.c_str(), 12345, 12345), 0);
    EXPECT_EQ(win::fopen(f.c_str(), "ap"), nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
    // A link, here to /dev/null, is refused as well.
    ASSERT_EQ(symlink("/dev/null", (dir + "/link.txt").c_str()), 0);
    EXPECT_EQ(win::fopen((dir + "\\link.txt").c_str(), "ap"), nullptr);
    ASSERT_EQ(stat(native.c_str(), &st), 0);
    // The refused opens did not grow the log.
    EXPECT_EQ(st.st_size, 10); // nothing was added to the refused file
    std::system(("rm -rf " + dir).c_str());
}

TEST(WinFiles, Utf8AttributesAndDirectories)
{
    const std::string dir = scratchDir("attra");
    ASSERT_FALSE(dir.empty());
    // A subdirectory name holding two-byte UTF-8 sequences, written with a backslash separator.
    const std::string sub = dir + "\\d\xc3\xa9j\xc3\xa0";
    // Before creation the query fails with ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(win::GetFileAttributesA(sub.c_str()), win::INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(win::CreateDirectoryA(sub.c_str(), nullptr));
    // The 0x10 bit is expected set on the path just created as a directory.
    EXPECT_EQ(win::GetFileAttributesA(sub.c_str()) & 0x10u, 0x10u);
    EXPECT_FALSE(win::CreateDirectoryA(sub.c_str(), nullptr));
    EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
    // A missing parent is not created: the call fails with ERROR_PATH_NOT_FOUND.
    EXPECT_FALSE(win::CreateDirectoryA((dir + "\\no\\such").c_str(), nullptr));
    EXPECT_EQ(win::GetLastError(), win::ERROR_PATH_NOT_FOUND);
    std::system(("rm -rf " + dir).c_str());
}

TEST(WinTime, LocalTimeIsNow)
{
    // With TZ set to UTC, local time equals UTC, so timegm turns the fields back into the same
    // seconds count.
    setenv("TZ", "UTC", 1);
    tzset();
    // The clock GetLocalTime reads: time() reads a coarser one, which can
    // still show the second before when the other has passed into the next.
    auto now = [] {
        timespec ts {};
        clock_gettime(CLOCK_REALTIME, &ts);
        return ts.tv_sec;
    };
    // The call is bracketed between two readings of the clock, so its second must lie between
    // them.
    time_t before = now();
    win::SYSTEMTIME st {};
    win::GetLocalTime(&st);
    time_t after = now();
    struct tm tm {};
    // SYSTEMTIME holds the full year and a month starting at 1; tm counts years from 1900 and
    // months from 0, so wMonth 1 becomes tm_mon 0.
    tm.tm_year = st.wYear - 1900;
    tm.tm_mon = st.wMonth - 1;
    tm.tm_mday = st.wDay;
    tm.tm_hour = st.wHour;
    tm.tm_min = st.wMinute;
    tm.tm_sec = st.wSecond;
    // The milliseconds are dropped, so got is a whole second that can equal after but never exceed
    // it.
    time_t got = timegm(&tm);
    EXPECT_GE(got, before);
    EXPECT_LE(got, after);
    EXPECT_LT(st.wMilliseconds, 1000);
    // The day of the week must agree with what gmtime computes from the same second.
    EXPECT_EQ(st.wDayOfWeek, static_cast<win::WORD>(gmtime(&got)->tm_wday));
    // Restores the time zone for later tests; TZ is unset rather than set back to its earlier
    // value.
    unsetenv("TZ");
    tzset();
}

} // namespace
