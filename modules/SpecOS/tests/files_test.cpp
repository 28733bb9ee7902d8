// Opening files with the portable flags; simple file operations.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "specos_test_util.h"

using specostest::Ctx;
using specostest::slurp;
using specostest::TempDir;

namespace {

TEST(Open, AgentLogFlagsCreateThenAppend)
{
    Ctx c;
    TempDir t;
    std::string p = t.at("log.txt");
    // The descriptor count is compared at the end to show that each close releases both the handle
    // and the stream.
    int before = specostest::openDescriptors();
    for (const char* text : {"first\n", "second\n"}) {
        int32_t err = -1;
        FILE* s = nullptr;
        // Returns the handle and hands back a stream through s; both are passed to SpecOsClose
        // together.
        void* h = SpecOsOpen(c.ctx, p.c_str(), 0x16, &err, &s);
        ASSERT_NE(h, SPECOS_INVALID_HANDLE);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(err, 0);
        std::fputs(text, s);
        EXPECT_EQ(SpecOsClose(c.ctx, h, s), 0u);
    }
    EXPECT_EQ(slurp(p), "first\nsecond\n");
    EXPECT_EQ(specostest::openDescriptors(), before);
}

// Each flag set gives a stream that behaves as its fopen mode: what it can
// read from "0123456789" and where "AB" lands.
TEST(Open, StreamModesFollowTheFlags)
{
    struct Case {
        uint32_t flags;
        bool reads;
        const char* after; // the file after writing "AB" (null: the write fails)
    } cases[] = {
        {0x01, true, nullptr},           // rb
        {0x02, false, "AB23456789"},     // wb: written at the start, never truncated
        {0x06, false, "0123456789AB"},   // ab
        {0x03, true, "AB23456789"},      // wb+
        {0x07, true, "0123456789AB"},    // ab+
        {0x10, true, nullptr},           // read for others alone: read access
        {0x20, false, nullptr},          // write for others alone: a write handle, an "rb" stream
    };
    // Each case gets a fresh context and a ten-digit file.
    for (const auto& k : cases) {
        Ctx c;
        TempDir t;
        std::string p = t.at("f");
        std::FILE* w = std::fopen(p.c_str(), "wb");
        std::fputs("0123456789", w);
        std::fclose(w);
        int32_t err = -1;
        FILE* s = nullptr;
        void* h = SpecOsOpen(c.ctx, p.c_str(), k.flags, &err, &s);
        ASSERT_NE(s, nullptr) << k.flags;
        // Append-mode flag sets are rewound so the read starts at offset 0.
        if (k.flags & 0x04)
            std::rewind(s);
        char buf[4] = {};
        size_t n = std::fread(buf, 1, 2, s);
        EXPECT_EQ(n == 2, k.reads) << k.flags;
        if (k.reads) {
            EXPECT_STREQ(buf, "01");
        }
        // clearerr drops the EOF or error state left by the read so the write is tried cleanly.
        // Append modes ignore the rewind and write at the end.
        std::clearerr(s);
        std::rewind(s);
        // fflush forces the write, so a stream that cannot write reports the failure here.
        bool wrote = std::fputs("AB", s) >= 0 && std::fflush(s) == 0;
        EXPECT_EQ(wrote, k.after != nullptr) << k.flags;
        EXPECT_EQ(SpecOsClose(c.ctx, h, s), 0u);
        // When the write fails, the file must still hold the original digits.
        EXPECT_EQ(slurp(p), k.after ? k.after : "0123456789") << k.flags;
    }
}

TEST(Open, CreateAlwaysTruncatesAndHandlesWithoutStreams)
{
    Ctx c;
    TempDir t;
    std::string p = t.at("f");
    std::FILE* w = std::fopen(p.c_str(), "wb");
    std::fputs("0123456789", w);
    std::fclose(w);
    int32_t err = -1;
    // 0x0A truncates the existing file. A null stream pointer requests only a handle.
    void* h = SpecOsOpen(c.ctx, p.c_str(), 0x0A, &err, nullptr);
    ASSERT_NE(h, SPECOS_INVALID_HANDLE);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(SpecOsClose(c.ctx, h, nullptr), 0u);
    EXPECT_EQ(slurp(p), "");
    // A handle that is no handle fails to close.
    EXPECT_EQ(SpecOsClose(c.ctx, nullptr, nullptr), 5u);
    EXPECT_TRUE(c.has("SpecOsClose failed"));
}

TEST(Open, Failures)
{
    Ctx c;
    TempDir t;
    int32_t err = -1;
    // A non-null dummy value, so the check below proves a failed open writes null into the stream
    // pointer.
    FILE* s = reinterpret_cast<FILE*>(1);
    // Missing file, read only: 2 without a message.
    EXPECT_EQ(SpecOsOpen(c.ctx, t.at("missing").c_str(), 0x01, &err, &s), SPECOS_INVALID_HANDLE);
    EXPECT_EQ(err, 2);
    EXPECT_EQ(s, nullptr);
    EXPECT_TRUE(c.lines.empty());
    // Missing parent: 3 and the message with the system text.
    std::string p = t.at("no/such/file");
    EXPECT_EQ(SpecOsOpen(c.ctx, p.c_str(), 0x16, &err, nullptr), SPECOS_INVALID_HANDLE);
    EXPECT_EQ(err, 3);
    EXPECT_TRUE(c.has("Can not open " + p + " OsRet=0x3 Msg=No such file or directory"));
    // A null error pointer still fails the open and is reported in the log.
    EXPECT_EQ(SpecOsOpen(c.ctx, p.c_str(), 0x16, nullptr, nullptr), SPECOS_INVALID_HANDLE);
    EXPECT_TRUE(c.has("The error code is NULL"));
    EXPECT_EQ(SpecOsOpen(c.ctx, nullptr, 0x16, &err, nullptr), SPECOS_INVALID_HANDLE);
    EXPECT_EQ(err, 13);
    EXPECT_TRUE(c.has("The file path is NULL"));
    // A directory needs backup semantics.
    EXPECT_EQ(SpecOsOpen(c.ctx, t.path.c_str(), 0x01, &err, nullptr), SPECOS_INVALID_HANDLE);
    EXPECT_EQ(err, 5);
    // Adding 0x40 to the read flag lets the directory open; without it the open returns 5.
    void* h = SpecOsOpen(c.ctx, t.path.c_str(), 0x41, &err, nullptr);
    EXPECT_NE(h, SPECOS_INVALID_HANDLE);
    EXPECT_EQ(SpecOsClose(c.ctx, h, nullptr), 0u);
}

TEST(FileOps, DirectoriesRenameAndDelete)
{
    Ctx c;
    TempDir t;
    std::string d = t.at("d");
    EXPECT_EQ(SpecOsMakeDir(c.ctx, d.c_str()), 0u);
    struct stat st;
    ASSERT_EQ(::stat(d.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // An existing directory returns 14 silently.
    EXPECT_EQ(SpecOsMakeDir(c.ctx, d.c_str()), 14u);
    EXPECT_TRUE(c.lines.empty());
    EXPECT_EQ(SpecOsMakeDir(c.ctx, nullptr), 13u);
    std::FILE* w = std::fopen((d + "/f").c_str(), "wb");
    std::fclose(w);
    // Without the recursive flag, a non-empty directory returns 15 and logs nothing.
    EXPECT_EQ(SpecOsUnlinkDir(c.ctx, d.c_str(), 0), 15u);
    EXPECT_TRUE(c.lines.empty()) << c.lines[0].text;
    EXPECT_EQ(SpecOsRenameObj(c.ctx, (d + "/f").c_str(), (d + "/g").c_str()), 0u);
    // f is gone after the first rename, so the second returns 5. The message ends with FAM_err:5
    // and a trailing space.
    EXPECT_EQ(SpecOsRenameObj(c.ctx, (d + "/f").c_str(), (d + "/g").c_str()), 5u);
    EXPECT_TRUE(c.has("Unable to rename object " + d + "/f. FAM_err:5 "));
    EXPECT_EQ(SpecOsRenameObj(c.ctx, nullptr, "x"), 13u);
    EXPECT_EQ(SpecOsUnlinkFile(c.ctx, (d + "/missing").c_str()), 5u);
    EXPECT_TRUE(c.has("Unable to delete file " + d + "/missing. FAM_err:5 "));
    EXPECT_EQ(SpecOsUnlinkFile(c.ctx, nullptr), 13u);
    // Flag 1 removes the directory together with its contents.
    EXPECT_EQ(SpecOsUnlinkDir(c.ctx, d.c_str(), 1), 0u);
    EXPECT_NE(::stat(d.c_str(), &st), 0);
    // Both umask calls return 0.
    EXPECT_EQ(SpecOsGetUmask(), 0u);
    EXPECT_EQ(SpecOsSetUmask(), 0u);
}

} // namespace
