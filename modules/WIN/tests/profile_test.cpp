// INI files read by GetPrivateProfileStringW, the temporary directory and
// temporary file names.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "zel/win/fault.h"
#include "zel/win/names.h"
#include "zel/win/profile.h"
#include "zel/win/win.h"

namespace {

// Converts UTF-8 to UTF-16 through the layer's own converter. With length -1 the count includes
// the terminator, hence n - 1, and a failed call gives an empty string. s.size() + 1 units is
// always enough, since every UTF-16 unit takes at least one UTF-8 byte.
std::u16string u16(const std::string& s)
{
    std::u16string out(s.size() + 1, u'\0');
    int n = win::MultiByteToWideChar(win::CP_UTF8, 0, s.c_str(), -1, out.data(),
                                     static_cast<int32_t>(out.size()));
    out.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
    return out;
}

// Converts UTF-16 to UTF-8. Three bytes per unit covers the worst case: a BMP unit takes at most
// three bytes and a surrogate pair takes four. The explicit length keeps embedded NULs, which Read
// texts contain.
std::string u8(const std::u16string& s)
{
    std::string out(s.size() * 3 + 1, '\0');
    int n = win::WideCharToMultiByte(win::CP_UTF8, 0, s.data(), static_cast<int32_t>(s.size()),
                                     out.data(), static_cast<int32_t>(out.size()), nullptr, nullptr);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// A scratch directory of the test's own, named in Windows form.
struct Scratch {
    std::string dir;
    Scratch()
    {
        std::string tmpl = "/tmp/win-profile-XXXXXX";
        // mkdtemp replaces the XXXXXX in the string's own buffer.
        dir = ::mkdtemp(tmpl.data());
    }
    ~Scratch() { std::system(("rm -rf '" + dir + "'").c_str()); }
    // Writes in binary mode so NULs and CRs reach the file unchanged, and returns the Linux path.
    std::string file(const std::string& name, const std::string& bytes) const
    {
        std::string p = dir + "/" + name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    // Maps a Linux path to Windows form and expects UnmapPath to succeed, so the scratch directory
    // must lie under a configured drive.
    static std::u16string windows(const std::string& native)
    {
        std::u16string w;
        EXPECT_EQ(win::UnmapPath(native, w), win::ERROR_SUCCESS) << native;
        return w;
    }
};

// The guard value written around and inside the buffer. Any unit still equal to it counts as not
// written, so expected texts must never end in 0xAAAA.
constexpr char16_t kFill = 0xAAAA;

// One call with a buffer of `size` units followed by guard units: the text
// written (all `size` units up to the last one written) and the result.
struct Read {
    std::u16string text; // the units written, with their terminators
    // The value GetPrivateProfileStringW returned.
    uint32_t ret;
    // The error is seeded with 12345 before the call, so an expected 0 shows that the call cleared
    // it.
    uint32_t error;
};

// Gives the call a buffer of size units plus eight guard units. It fails if any guard changes and
// keeps the units up to the last one written. For example, "v\0" in an 8-unit buffer gives text of
// length 2.
Read read(const std::u16string& file, const char16_t* section, const char16_t* key,
          const char16_t* def, uint32_t size)
{
    std::vector<char16_t> buf(size + 8, kFill);
    win::SetLastError(12345);
    Read r;
    r.ret = win::GetPrivateProfileStringW(section, key, def, buf.data(), size, file.c_str());
    r.error = win::GetLastError();
    for (size_t i = size; i < buf.size(); ++i)
        EXPECT_EQ(buf[i], kFill) << "written past the buffer at " << i;
    size_t end = size;
    while (end > 0 && buf[end - 1] == kFill)
        --end;
    r.text.assign(buf.data(), end);
    return r;
}

// ---- values -----------------------------------------------------------------------------

struct ValueCase {
    const char* what;
    std::string bytes;
    const char* section;
    const char* key;
    const char* def;
    const char* expect; // UTF-8; the value read
    // Expected last error: 0 when the value is found, and 2 in every case that falls back to the
    // default.
    uint32_t error;
};

class ProfileValue : public ::testing::TestWithParam<ValueCase> {};

// Each case writes its bytes as f.ini and reads with a 64-unit buffer. The text must be the value
// plus exactly one terminator, and the return value excludes that terminator.
TEST_P(ProfileValue, ReadsTheValue)
{
    const ValueCase& c = GetParam();
    Scratch s;
    std::u16string file = Scratch::windows(s.file("f.ini", c.bytes));
    std::u16string sec = u16(c.section), key = u16(c.key), def = u16(c.def);
    Read r = read(file, sec.c_str(), key.c_str(), def.c_str(), 64);
    std::u16string want = u16(c.expect);
    // Compared as UTF-8 so a failure prints readable text.
    EXPECT_EQ(u8(r.text), u8(want + u'\0')) << c.what;
    EXPECT_EQ(r.ret, want.size()) << c.what;
    EXPECT_EQ(r.error, c.error) << c.what;
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Table, ProfileValue,
    ::testing::Values(
        ValueCase{"plain", "[s]\nk=v\n", "s", "k", "d", "v", 0},
        ValueCase{"names without case", "[Sect]\nKey=Val\n", "sECT", "kEY", "d", "Val", 0},
        ValueCase{"simple folding beyond ASCII", "[\xC3\x84rger]\n\xCE\xA3=1\n", "\xC3\xA4rger",
                  "\xCF\x82", "d", "1", 0},
        ValueCase{"blanks trimmed", "  [ s ]  \n \t k \t=   v v \t \n", "s", "k", "d", "v v", 0},
        ValueCase{"double quotes dropped", "[s]\nk=\" a b \"\n", "s", "k", "d", " a b ", 0},
        ValueCase{"single quotes dropped", "[s]\nk='x'\n", "s", "k", "d", "x", 0},
        ValueCase{"quotes that differ kept", "[s]\nk=\"x'\n", "s", "k", "d", "\"x'", 0},
        ValueCase{"one quote kept", "[s]\nk=\"\n", "s", "k", "d", "\"", 0},
        ValueCase{"first key wins", "[s]\nk=1\nK=2\n", "s", "k", "d", "1", 0},
        ValueCase{"first section wins", "[s]\nk=1\n[t]\n[S]\nk=3\nj=4\n", "s", "k", "d", "1", 0},
        ValueCase{"a later namesake section adds nothing", "[s]\nk=1\n[S]\nj=4\n", "s", "j", "d",
                  "d", 2},
        ValueCase{"comments skipped", ";k=1\n[s]\n ;k=2\nk=3\n", "s", "k", "d", "3", 0},
        ValueCase{"a line without = ignored", "[s]\nnoeq\nk=4\n", "s", "noeq", "d", "d", 2},
        ValueCase{"value keeps later =", "[s]\nk=a=b\n", "s", "k", "d", "a=b", 0},
        ValueCase{"CR alone ends a line", "[s]\rk=1\rj=2", "s", "j", "d", "2", 0},
        ValueCase{"CR LF ends a line", "[s]\r\nk=1\r\nj=2\r\n", "s", "k", "d", "1", 0},
        ValueCase{"UTF-8 mark skipped", "\xEF\xBB\xBF[s]\nk=v\n", "s", "k", "d", "v", 0},
        ValueCase{"UTF-16LE with its mark",
                  "\xFF\xFE[\0s\0]\0\r\0\n\0k\0=\0\xE9\0\x65\x65\r\0\n\0"s, "s", "k", "d",
                  "\xC3\xA9\xE6\x95\xA5", 0},
        ValueCase{"ill-formed UTF-8 replaced", "[s]\nk=a\xFF" "b\n", "s", "k", "d",
                  "a\xEF\xBF\xBD" "b", 0},
        ValueCase{"text ends at a NUL", "[s]\nk=1\0\nj=2\n"s, "s", "j", "d", "d", 2},
        ValueCase{"keys before any section ignored", "k=0\n[s]\nk=1\n", "", "k", "d", "d", 2},
        ValueCase{"section without ]", "[s\nk=1\n", "s", "k", "d", "1", 0},
        ValueCase{"empty value", "[s]\nk=\n", "s", "k", "d", "", 0},
        ValueCase{"empty key never found", "[s]\n=v\n", "s", "", "d", "d", 2},
        ValueCase{"missing key: default without trailing blanks", "[s]\n", "s", "k", " d \t ",
                  " d", 2},
        ValueCase{"missing section", "[t]\nk=1\n", "s", "k", "", "", 2}));

// For a missing file, the default "def " loses its trailing blank and the error is
// ERROR_FILE_NOT_FOUND. A missing directory gives ERROR_PATH_NOT_FOUND. A section list of a
// missing file is empty (two NULs, 0) and ignores the default.
TEST(Profile, MissingFileGivesTheDefault)
{
    Scratch s;
    Read r = read(Scratch::windows(s.dir + "/none.ini"), u"s", u"k", u"def ", 16);
    EXPECT_EQ(r.text, std::u16string(u"def\0", 4));
    EXPECT_EQ(r.ret, 3u);
    EXPECT_EQ(r.error, win::ERROR_FILE_NOT_FOUND);
    r = read(Scratch::windows(s.dir + "/nodir/none.ini"), u"s", u"k", u"", 16);
    EXPECT_EQ(r.ret, 0u);
    EXPECT_EQ(r.error, win::ERROR_PATH_NOT_FOUND);
    r = read(Scratch::windows(s.dir + "/none.ini"), nullptr, nullptr, u"x", 16);
    EXPECT_EQ(r.text, std::u16string(u"\0\0", 2));
    EXPECT_EQ(r.ret, 0u);
}

// The injected fault makes one call treat the file as unreadable, returning the default with the
// injected code. The next call reads the real value.
TEST(Profile, FaultCountsAsUnreadable)
{
    Scratch s;
    std::u16string file = Scratch::windows(s.file("f.ini", "[s]\nk=v\n"));
    win::InjectFault("GetPrivateProfileStringW", win::ERROR_IO_DEVICE);
    Read r = read(file, u"s", u"k", u"d", 8);
    EXPECT_EQ(r.text, std::u16string(u"d\0", 2));
    EXPECT_EQ(r.error, win::ERROR_IO_DEVICE);
    EXPECT_EQ(read(file, u"s", u"k", u"d", 8).text, std::u16string(u"v\0", 2));
}

// ---- truncation and lists -----------------------------------------------------------------

struct CutCase {
    const char* what;
    bool keyList;     // key null (else section null, or a value when value is set)
    bool value;
    uint32_t size;
    std::u16string expect; // every unit written
    uint32_t ret;
};

class ProfileCut : public ::testing::TestWithParam<CutCase> {};

// The file repeats section abc as ABC and key as KEY, and ends with an empty-named section. The
// expected lists hold each name once, skip [] and take no keys from [ABC].
TEST_P(ProfileCut, CutsAsWindowsDoes)
{
    const CutCase& c = GetParam();
    Scratch s;
    std::u16string file =
        Scratch::windows(s.file("f.ini", "[abc]\nkey=abcdef\nde=1\nKEY=2\n[de]\n[ABC]\nx=1\n[]\n"));
    Read r = c.value     ? read(file, u"abc", u"key", u"", c.size)
             : c.keyList ? read(file, u"abc", nullptr, u"", c.size)
                         : read(file, nullptr, nullptr, u"", c.size);
    EXPECT_EQ(r.text, c.expect) << c.what;
    EXPECT_EQ(r.ret, c.ret) << c.what;
}

// A cut value keeps size - 1 units plus NUL and returns size - 1. A cut list keeps size - 2 units
// plus two NULs and returns size - 2. For example, sections at size 7 give "abc\0d" + "\0\0" and
// return 5; size 0 writes nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, ProfileCut,
    ::testing::Values(
        CutCase{"value whole", false, true, 7, std::u16string(u"abcdef\0", 7), 6},
        CutCase{"value cut to size - 1", false, true, 4, std::u16string(u"abc\0", 4), 3},
        CutCase{"value in one unit", false, true, 1, std::u16string(u"\0", 1), 0},
        CutCase{"value with no room", false, true, 0, u"", 0},
        CutCase{"sections whole", false, false, 8, std::u16string(u"abc\0de\0\0", 8), 7},
        CutCase{"sections, last name cut", false, false, 7, std::u16string(u"abc\0d\0\0", 7), 5},
        CutCase{"sections, cut at a name's end", false, false, 5, std::u16string(u"abc\0\0", 5), 3},
        CutCase{"sections, first name cut", false, false, 4, std::u16string(u"ab\0\0", 4), 2},
        CutCase{"sections in two units", false, false, 2, std::u16string(u"\0\0", 2), 0},
        CutCase{"sections in one unit", false, false, 1, std::u16string(u"\0", 1), 0},
        CutCase{"keys whole, once each", true, false, 64, std::u16string(u"key\0de\0\0", 8), 7},
        CutCase{"keys cut", true, false, 6, std::u16string(u"key\0\0\0", 6), 4}));

// Keys before any section stay out of the section list. A section with no keys returns the default
// with ERROR_FILE_NOT_FOUND, and a file of comments gives an empty list.
TEST(Profile, EmptyListsAndMissingSections)
{
    Scratch s;
    std::u16string file = Scratch::windows(s.file("f.ini", "k=1\n[s]\n"));
    Read r = read(file, nullptr, nullptr, u"d", 8);
    EXPECT_EQ(r.text, std::u16string(u"s\0\0", 3));
    r = read(file, u"s", nullptr, u"dflt", 8); // no keys: the default
    EXPECT_EQ(r.text, std::u16string(u"dflt\0", 5));
    EXPECT_EQ(r.ret, 4u);
    EXPECT_EQ(r.error, win::ERROR_FILE_NOT_FOUND);
    file = Scratch::windows(s.file("g.ini", "; nothing\n"));
    r = read(file, nullptr, nullptr, u"d", 8);
    EXPECT_EQ(r.text, std::u16string(u"\0\0", 2));
    EXPECT_EQ(r.ret, 0u);
}

// Uses a 1 MiB value line and 20000 sections. The value is cut to 4 units. The second [s] is a
// later namesake, so the list holds 1 + 20000 + 1 = 20002 names.
TEST(Profile, LongLineAndManySections)
{
    Scratch s;
    std::string big = "[s]\nk=" + std::string(1 << 20, 'x') + "\n";
    for (int i = 0; i < 20000; ++i)
        big += "[n" + std::to_string(i) + "]\n";
    big += "[s]\nj=2\n[last]\nj=3\n";
    std::u16string file = Scratch::windows(s.file("f.ini", big));
    Read r = read(file, u"s", u"k", u"", 5);
    EXPECT_EQ(r.text, std::u16string(u"xxxx\0", 5));
    EXPECT_EQ(read(file, u"last", u"j", u"", 5).text, std::u16string(u"3\0", 2));
    std::vector<char16_t> list(20010 * 8);
    uint32_t n = win::GetPrivateProfileStringW(nullptr, nullptr, u"", list.data(),
                                               static_cast<uint32_t>(list.size()), file.c_str());
    size_t names = 0;
    // n excludes the final NUL, so counting NULs below n counts exactly one terminator per name.
    for (uint32_t i = 0; i < n; ++i)
        names += list[i] == u'\0';
    EXPECT_EQ(names, 20002u); // s, n0 .. n19999, last
}

// ---- temporary files ----------------------------------------------------------------------

struct EnvGuard {
    std::string name;
    bool had;
    std::string old;
    // A null value unsets the variable. The destructor restores the earlier value, or unsets it if
    // there was none.
    EnvGuard(const char* n, const char* value) : name(n)
    {
        const char* o = ::getenv(n);
        had = o != nullptr;
        if (had)
            old = o;
        if (value)
            ::setenv(n, value, 1);
        else
            ::unsetenv(n);
    }
    ~EnvGuard()
    {
        if (had)
            ::setenv(name.c_str(), old.c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
};

std::u16string tempPath()
{
    char16_t buf[300];
    uint32_t n = win::GetTempPathW(300, buf);
    // On success n is the length without the terminator.
    return std::u16string(buf, n);
}

TEST(TempPath, FromTmpdirMappedBack)
{
    Scratch s;
    {
        // The doubled trailing slash is expected to collapse to a single trailing backslash.
        EnvGuard t("TMPDIR", (s.dir + "//").c_str());
        EXPECT_EQ(tempPath(), Scratch::windows(s.dir) + u"\\");
        char16_t small[4] = {u'?', u'?', u'?', u'?'};
        // A 4-unit buffer is too small. The call returns the need (path + backslash + terminator)
        // and writes nothing, so small[0] stays '?'.
        EXPECT_EQ(win::GetTempPathW(4, small), Scratch::windows(s.dir).size() + 2);
        EXPECT_EQ(small[0], u'?');
    }
    {
        EnvGuard t("TMPDIR", nullptr);
        // Without TMPDIR, or with a relative one, the result falls back to C:\tmp\.
        EXPECT_EQ(tempPath(), u"C:\\tmp\\");
    }
    {
        EnvGuard t("TMPDIR", "relative/dir");
        EXPECT_EQ(tempPath(), u"C:\\tmp\\");
    }
    {
        EnvGuard t("TMPDIR", "/");
        EXPECT_EQ(tempPath(), u"C:\\");
    }
}

TEST(TempPath, NoDriveCoversIt)
{
    // Only D is mapped, to a directory that does not exist, so no drive covers /tmp and the call
    // returns 0 with ERROR_PATH_NOT_FOUND.
    EnvGuard d("ZEL_PLATFORM_DRIVES", "D=/nonexistent-zel-drive");
    EnvGuard t("TMPDIR", "/tmp");
    win::ReloadPathTables();
    char16_t buf[64];
    EXPECT_EQ(win::GetTempPathW(64, buf), 0u);
    EXPECT_EQ(win::GetLastError(), win::ERROR_PATH_NOT_FOUND);
    ::unsetenv("ZEL_PLATFORM_DRIVES");
    win::ReloadPathTables();
}

TEST(TempFileName, CreatesPrivateUniqueFiles)
{
    Scratch s;
    std::u16string dir = Scratch::windows(s.dir);
    // With umask 0, the file mode shows exactly what the layer chose (0600).
    mode_t old = ::umask(0);
    char16_t a[win::MAX_PATH], b[win::MAX_PATH];
    uint32_t na = win::GetTempFileNameW(dir.c_str(), u"HSMX", 0, a);
    // The prefix "HSMX" is cut to three characters, so both names match "HSM". A trailing
    // backslash on the directory must not double.
    uint32_t nb = win::GetTempFileNameW((dir + u"\\").c_str(), u"HSM", 0, b);
    ::umask(old);
    ASSERT_NE(na, 0u);
    ASSERT_NE(nb, 0u);
    EXPECT_NE(na, nb);
    const std::regex shape(".*\\\\HSM[0-9A-F]{4}\\.TMP");
    for (const char16_t* n : {a, b}) {
        std::string name = u8(n);
        EXPECT_TRUE(std::regex_match(name, shape)) << name;
        std::string native;
        ASSERT_EQ(win::MapPath(n, native), win::ERROR_SUCCESS);
        struct stat st;
        ASSERT_EQ(::stat(native.c_str(), &st), 0) << native;
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_size, 0);
    }
    char want[16];
    // The name carries the returned number as four hex digits. For example, 0x1A2B gives
    // HSM1A2B.TMP.
    std::snprintf(want, sizeof want, "HSM%04X.TMP", na);
    EXPECT_EQ(u8(a), u8(dir) + "\\" + want);
}

TEST(TempFileName, GivenNumberCreatesNothing)
{
    Scratch s;
    std::u16string dir = Scratch::windows(s.dir);
    char16_t out[win::MAX_PATH];
    // A nonzero number creates no file. Only its low 16 bits name the file: 0x1abcd gives
    // ABCD.TMP, yet the full number is returned. A null prefix adds nothing before it.
    EXPECT_EQ(win::GetTempFileNameW(dir.c_str(), nullptr, 0x1abcd, out), 0x1abcdu);
    EXPECT_EQ(std::u16string(out), dir + u"\\ABCD.TMP");
    EXPECT_EQ(::access((s.dir + "/ABCD.TMP").c_str(), F_OK), -1);
}

TEST(TempFileName, Failures)
{
    Scratch s;
    char16_t out[win::MAX_PATH];
    std::u16string missing = Scratch::windows(s.dir + "/nodir");
    EXPECT_EQ(win::GetTempFileNameW(missing.c_str(), u"HSM", 0, out), 0u);
    EXPECT_EQ(win::GetLastError(), win::ERROR_PATH_NOT_FOUND);
    std::u16string longDir(250, u'a');
    // The name would be 3 + 250 + 1 + 11 = 265 units plus its terminator, past the MAX_PATH
    // buffer, so the call fails with ERROR_BUFFER_OVERFLOW.
    EXPECT_EQ(win::GetTempFileNameW((u"C:\\" + longDir).c_str(), u"HSM", 0, out), 0u);
    EXPECT_EQ(win::GetLastError(), win::ERROR_BUFFER_OVERFLOW);
    // A null directory is refused with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(win::GetTempFileNameW(nullptr, u"HSM", 0, out), 0u);
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
}

} // namespace
