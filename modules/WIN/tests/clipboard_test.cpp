// The clipboard's calls over a stand-in wl-paste (a shell script on PATH),
// and the icon calls.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "zel/win/shell.h"
#include "zel/win/win.h"

using namespace win;

namespace {

// Each test gets a fresh temp directory that becomes the whole PATH, so the only wl-paste the
// clipboard can run is the script the test writes there. WAYLAND_DISPLAY is set, so the Wayland
// helper is chosen.
class Clipboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the XXXXXX suffix in place, so the template must be a writable array.
        char tmpl[] = "/tmp/zelwin-clip-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Saved for TearDown; an unset PATH comes back as an empty one.
        path_ = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", dir_.c_str(), 1);
        setenv("WAYLAND_DISPLAY", "wayland-test", 1);
        unsetenv("ZEL_TEST_TIME_SCALE");
    }
    void TearDown() override
    {
        // Closing first releases a clipboard left open by a failed assertion before PATH and the
        // script are restored or removed.
        CloseClipboard();
        setenv("PATH", path_.c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        // The script goes first because rmdir only removes an empty directory.
        std::remove((dir_ + "/wl-paste").c_str());
        ::rmdir(dir_.c_str());
    }
    // A wl-paste that lists `types` and prints `output` (printf formats).
    void helper(const std::string& types, const std::string& output)
    {
        const std::string file = dir_ + "/wl-paste";
        // The script answers --list-types with the types and otherwise prints the output. Both
        // pass through printf, so escapes doubled in the C++ source reach the shell as backslash
        // sequences and come out as raw bytes.
        std::ofstream(file) << "#!/bin/sh\nif [ \"$1\" = --list-types ]; then printf '" << types
                            << "'; exit 0; fi\nprintf '" << output << "'\n";
        ::chmod(file.c_str(), 0755);
    }
    // Marker strings stand in for a missing block or a failed lock, so a mismatch shows up in the
    // assertion message.
    std::u16string read()
    {
        HGLOBAL h = GetClipboardData(CF_UNICODETEXT);
        if (!h)
            return u"<none>";
        const auto* p = static_cast<const char16_t*>(GlobalLock(h));
        std::u16string out = p ? p : u"<unlocked>";
        GlobalUnlock(h);
        return out;
    }
    std::string dir_, path_;
};

TEST_F(Clipboard, OpenAndCloseBelongToOneThread)
{
    helper("text/plain\\n", "abc");
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_TRUE(OpenClipboard(nullptr)) << "opened again by the same thread";
    BOOL other = TRUE;
    DWORD otherError = 0;
    // While this thread holds the clipboard, a second thread is refused. Having never opened it,
    // that thread can neither read nor close it.
    std::thread([&] {
        other = OpenClipboard(nullptr);
        otherError = GetLastError();
        EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
        EXPECT_FALSE(CloseClipboard());
    }).join();
    EXPECT_FALSE(other);
    EXPECT_EQ(otherError, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(CloseClipboard());
    // Cleared so the check below sees only the error this call sets.
    SetLastError(0);
    EXPECT_FALSE(CloseClipboard());
    EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
    EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
}

TEST_F(Clipboard, NoDisplayNoHelper)
{
    unsetenv("WAYLAND_DISPLAY");
    const char* display = getenv("DISPLAY");
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    EXPECT_FALSE(OpenClipboard(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    // With DISPLAY set, the X11 helper is sought instead. The error becomes file-not-found because
    // PATH holds only the temp directory.
    setenv("DISPLAY", ":test", 1); // xclip is not in the empty PATH
    EXPECT_FALSE(OpenClipboard(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    if (saved.empty())
        unsetenv("DISPLAY");
    else
        setenv("DISPLAY", saved.c_str(), 1);
}

TEST_F(Clipboard, TextTypesAndDecoding)
{
    // Each case pairs the type list and printf-encoded bytes from wl-paste with the UTF-16 text
    // expected after decoding.
    struct Case {
        const char* types;
        const char* output;
        std::u16string want;
    } cases[] = {
        {"text/plain;charset=utf-8\\n", "\\303\\251t\\303\\251", u"\u00e9t\u00e9"},
        {"STRING\\n", "\\351t\\351", u"\u00e9t\u00e9"},           // Latin-1
        {"TEXT\\nSTRING\\n", "\\351", u"\u00e9"},                  // STRING before TEXT
        {"UTF8_STRING\\n", "a\\377b", u"a\ufffdb"},                // ill-formed byte
        {"text/plain\\n", "cut\\000here", u"cut"},                 // up to a NUL
        {"text/plain\\n", "", u""},
    };
    for (const auto& c : cases) {
        helper(c.types, c.output);
        ASSERT_TRUE(OpenClipboard(nullptr));
        EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT)) << c.types;
        EXPECT_EQ(read(), c.want) << c.types;
        EXPECT_TRUE(CloseClipboard());
    }
}

TEST_F(Clipboard, NoTextAndFailures)
{
    helper("image/png\\n", "x");
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    // Lacking a text type is not an error, so the last error stays zero.
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
    // Any format other than CF_UNICODETEXT is rejected as an invalid parameter.
    EXPECT_EQ(GetClipboardData(1), nullptr) << "only Unicode text";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(CloseClipboard());

    const std::string file = dir_ + "/wl-paste";
    // Overwriting the existing script keeps its executable mode. This script lists text but exits
    // with status 3 when asked for content, which surfaces as ERROR_IO_DEVICE.
    std::ofstream(file) << "#!/bin/sh\nif [ \"$1\" = --list-types ]; then echo text/plain; exit 0; fi\nexit 3\n";
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_DEVICE));
    EXPECT_TRUE(CloseClipboard());
}

TEST_F(Clipboard, BlocksLockCountsAndLifetime)
{
    helper("text/plain\\n", "abc");
    ASSERT_TRUE(OpenClipboard(nullptr));
    HGLOBAL h = GetClipboardData(CF_UNICODETEXT);
    ASSERT_NE(h, nullptr);
    const auto* p = static_cast<const char16_t*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::u16string(p), u"abc");
    // A second lock returns the same pointer and raises the count to two, so the first unlock
    // still returns TRUE.
    EXPECT_EQ(GlobalLock(h), p);
    EXPECT_TRUE(GlobalUnlock(h)) << "still locked once";
    // The sentinel shows that the final unlock returns FALSE with the last error reset to 0,
    // unlike the failure on an unlocked block below.
    SetLastError(99);
    EXPECT_FALSE(GlobalUnlock(h));
    EXPECT_EQ(GetLastError(), 0u) << "the last lock";
    EXPECT_FALSE(GlobalUnlock(h));
    EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
    int other = 0;
    // A pointer that no clipboard call returned is rejected as an invalid handle.
    EXPECT_EQ(GlobalLock(&other), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(CloseClipboard());
    // The block is released on close, so the saved handle no longer locks.
    EXPECT_EQ(GlobalLock(h), nullptr) << "released with the clipboard";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Icons, NoneOnLinux)
{
    // The slots start non-null so the test can see the call write null into each slot it is given.
    HICON large[2] = {&large, &large}, small[2] = {&small, &small};
    EXPECT_EQ(ExtractIconExW(u"C:\\x.dll", 0, large, small, 2), 0u);
    EXPECT_EQ(large[0], nullptr);
    EXPECT_EQ(large[1], nullptr);
    EXPECT_EQ(small[1], nullptr);
    // Null output arrays are accepted and still give zero icons.
    EXPECT_EQ(ExtractIconExW(u"C:\\x.dll", 3, nullptr, nullptr, 1), 0u);
    SHFILEINFOW info;
    // hIcon starts non-null to show that the call clears it while returning 0.
    info.hIcon = &info;
    EXPECT_EQ(SHGetFileInfoW(u"C:\\", 0, &info, sizeof info, SHGFI_ICON | SHGFI_SMALLICON), 0u);
    EXPECT_EQ(info.hIcon, nullptr);
}

} // namespace
