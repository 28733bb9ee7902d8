/* File digest through its flat interface: lent contexts, the messages and
 * results of its failures, and what a lent context keeps afterwards. */
#include <zel/bmm.h>
#include <zel/fam/fam.h>
#include <zel/fam/fam_bar.h>
#include <zel/fam/zelfam.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Log keeps every text that logCb receives. Both lookups and the callback take m before touching
// lines, so a callback running during a call cannot race the checks that follow it.
struct Log {
    std::mutex m;
    std::vector<std::string> lines;
    // has needs an exact, whole-line match. A message that carries a trailing error code must be
    // checked with hasPrefix.
    bool has(const std::string& s)
    {
        std::lock_guard<std::mutex> g(m);
        for (auto& l : lines)
            if (l == s)
                return true;
        return false;
    }
    // hasPrefix is for messages that end in a code the test does not fix. compare on a line
    // shorter than s compares the whole line and returns nonzero, so short lines never match.
    bool hasPrefix(const std::string& s)
    {
        std::lock_guard<std::mutex> g(m);
        for (auto& l : lines)
            if (l.compare(0, s.size(), s) == 0)
                return true;
        return false;
    }
};

// logCb ignores the file, line and severity and stores only the text. ud must be the fixture's
// Log, which run passes through lg.
ZelRetCode logCb(void* ud, const char*, uint32_t, ZelLogSeverity, const char* text)
{
    Log* l = static_cast<Log*>(ud);
    std::lock_guard<std::mutex> g(l->m);
    l->lines.push_back(text);
    return 0;
}

/* SHA-256 of "abc" and of no data. */
const char kAbc[] = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
// Results are checked with EXPECT_STREQ, so the result buffer has to hold the text and its
// terminating zero.
const char kEmpty[] = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";

struct Digest : ::testing::Test {
    Log log;
    // Every run passes &lg, so all messages of a run, including those from lent contexts, land in
    // this fixture's log.
    BmmULogArg lg = {logCb, &log, 1, 3, 3, 3, 3, 3};
    // mkdtemp rewrites the trailing XXXXXX of this array in place. The array has to stay writable
    // and keep that suffix.
    char dir[64] = "/tmp/bmmudigestXXXXXX";
    std::string abc, empty, big;
    char text[256] = {};

    void SetUp() override
    {
        // If this assertion fails, the files are never written. TearDown then unlinks empty paths
        // and removes nothing.
        ASSERT_NE(mkdtemp(dir), nullptr);
        abc = write("abc", "abc");
        empty = write("empty", "");
        // big is 50,000 bytes: twelve full 4,096-byte blocks plus 848 bytes. It therefore spans
        // many blocks where abc fits in one.
        big = write("big", std::string(50000, 'q'));
    }
    void TearDown() override
    {
        // rmdir succeeds only on an empty directory. A test that writes any other file here leaves
        // the directory behind.
        for (auto* p : {&abc, &empty, &big})
            unlink(p->c_str());
        rmdir(dir);
    }
    std::string write(const char* name, const std::string& data)
    {
        std::string p = std::string(dir) + "/" + name;
        FILE* f = fopen(p.c_str(), "wb");
        fwrite(data.data(), 1, data.size(), f);
        fclose(f);
        return p;
    }
    // By default run lends no contexts and offers all 256 bytes of text as the result buffer.
    // Tests shrink size to probe the room the result needs.
    int32_t run(const std::string& path, int32_t type, uint64_t block, BmmContext* ctx = nullptr,
                FamContext* fam = nullptr, uint64_t size = sizeof(text))
    {
        return BMMUComputeFileDigest(path.c_str(), type, block, text, size, &lg, ctx, fam, 0);
    }
};

TEST_F(Digest, UnknownTypeRefusedBeforeAnything)
{
    BmmContext* ctx = nullptr;
    ASSERT_EQ(BmmInitModule(nullptr, nullptr, nullptr, &ctx, nullptr, nullptr), 0);
    // The file does not exist. A refusal of the type before opening shows up as BAD_PARAM, not the
    // IO code from the missing-file test.
    EXPECT_EQ(run(std::string(dir) + "/missing", 7, 4096, ctx), BMMU_RC_BAD_PARAM);
    EXPECT_TRUE(log.has("Unknown digest type : 7"));
    EXPECT_TRUE(log.has("Error wrapping digest type 7 : 1"));
    // There is no open message, which shows the type was checked before any file access.
    EXPECT_FALSE(log.hasPrefix("FamBarOpenMB"));
    void* rb = nullptr;
    void* wb = nullptr;
    ASSERT_EQ(BmmAllocatedBuffers(ctx, &rb, &wb), 0);
    // BmmAllocatedBuffers reports the lent context's buffers. A null write buffer shows the
    // refused call allocated nothing in it.
    EXPECT_EQ(wb, nullptr); /* the lent context was not touched */
    BmmCloseModule(&ctx);
}

TEST_F(Digest, MissingFileAndEmptyFile)
{
    EXPECT_EQ(run(std::string(dir) + "/missing", 3, 4096), BMMU_RC_IO);
    EXPECT_TRUE(log.hasPrefix("FamBarOpenMB error : "));
    // An empty file still yields a digest (the one for no data) and a success code.
    EXPECT_EQ(run(empty, 3, 4096), 0);
    EXPECT_STREQ(text, kEmpty);
}

TEST_F(Digest, LentContextsStayOpenAndUsable)
{
    BmmContext* ctx = nullptr;
    FamContext* fam = nullptr;
    ASSERT_EQ(BmmInitModule(nullptr, nullptr, nullptr, &ctx, nullptr, nullptr), 0);
    ASSERT_EQ(ZelFamInit(nullptr, nullptr, nullptr, &fam, nullptr, 0), 0u);
    ASSERT_EQ(FamSetEncoding(fam, 1), 0u);
    // Both contexts are lent, so the digest must use them without closing either.
    EXPECT_EQ(run(abc, 3, 4096, ctx, fam), 0);
    EXPECT_STREQ(text, kAbc);
    /* Again with the same lent contexts: buffers kept, digest of the new file. */
    EXPECT_EQ(run(empty, 3, 4096, ctx, fam), 0);
    EXPECT_STREQ(text, kEmpty);
    EXPECT_EQ(run(abc, 3, 4096, ctx, fam), 0);
    EXPECT_STREQ(text, kAbc);
    FamBarHandle* h = nullptr;
    // Opening a file through fam after three digests proves that the lent context is still open
    // and usable.
    EXPECT_EQ(FamBarOpenMB(fam, abc.c_str(), 1, 0x10001u, &h), 0u);
    if (h)
        FamBarClose(fam, h);
    // The caller closes both contexts itself. Each close succeeding shows the digest calls left
    // them closable.
    EXPECT_EQ(ZelFamClose(&fam), 0u);
    EXPECT_EQ(BmmCloseModule(&ctx), 0);
}

TEST_F(Digest, LentContextWithLargerWriteBlocks)
{
    BmmContext* ctx = nullptr;
    ASSERT_EQ(BmmInitModule(nullptr, nullptr, nullptr, &ctx, nullptr, nullptr), 0);
    ASSERT_EQ(BmmSetDigestCompute(ctx, 0, 1), 0);
    // The owner allocates 8,192-byte blocks before lending the context. The run asks for 4,096,
    // and the kept buffers feed 8,192 bytes into a 4,096-byte step, which the logged internal
    // error reports.
    ASSERT_EQ(BmmAllocMemoryBuffer(ctx, 0, 0, 8, 8192, 0), 0);
    EXPECT_EQ(run(big, 3, 4096, ctx), BMMU_RC_PIPELINE);
    EXPECT_TRUE(log.has("Internal error (inSz = 8192 ; blockSize = 4096 ; endOfBuffer = N)"));
    EXPECT_TRUE(log.hasPrefix("BmmCallWriteCallback error : "));
    EXPECT_EQ(BmmCloseModule(&ctx), 0);
}

TEST_F(Digest, LentContextWithoutOutDigest)
{
    BmmContext* ctx = nullptr;
    ASSERT_EQ(BmmInitModule(nullptr, nullptr, nullptr, &ctx, nullptr, nullptr), 0);
    // Buffers exist, but BmmSetDigestCompute was never called. The out digest context is therefore
    // missing when the digest types are set.
    ASSERT_EQ(BmmAllocMemoryBuffer(ctx, 0, 0, 8, 4096, 0), 0);
    EXPECT_EQ(run(abc, 3, 4096, ctx), BMMU_RC_PIPELINE);
    EXPECT_TRUE(log.has("Digest computation (out) context was not initialized, outType should be "
                        "BMM_DIGEST_TYPE_NONE"));
    EXPECT_TRUE(log.hasPrefix("BmmSetDigestTypes error : "));
    EXPECT_EQ(BmmCloseModule(&ctx), 0);
}

TEST_F(Digest, ResultBufferExactlyTheTextIsTooSmall)
{
    // strlen(kAbc) leaves no room for the terminating zero, so the result fetch refuses. One more
    // byte is enough.
    EXPECT_EQ(run(abc, 3, 4096, nullptr, nullptr, strlen(kAbc)), BMMU_RC_PIPELINE);
    EXPECT_TRUE(log.has("buffer too small"));
    EXPECT_TRUE(log.hasPrefix("BmmGetOutDigestResult error : "));
    EXPECT_EQ(run(abc, 3, 4096, nullptr, nullptr, strlen(kAbc) + 1), 0);
    EXPECT_STREQ(text, kAbc);
}

TEST_F(Digest, TypeNoneReadsAndThenFails)
{
    // With type 0 the file is still read, and only fetching the result fails.
    EXPECT_EQ(run(abc, 0, 4096), BMMU_RC_PIPELINE);
    EXPECT_TRUE(log.hasPrefix("BmmGetOutDigestResult error : "));
}

TEST_F(Digest, LentContextFailingInSetUpStaysUsable)
{
    BmmContext* ctx = nullptr;
    ASSERT_EQ(BmmInitModule(nullptr, nullptr, nullptr, &ctx, nullptr, nullptr), 0);
    // A block size of 2^60 makes the buffer allocation fail during setup. The lent context must
    // survive that failure.
    EXPECT_EQ(run(abc, 3, uint64_t(1) << 60, ctx), BMMU_RC_PIPELINE);
    EXPECT_TRUE(log.hasPrefix("BmmAllocMemoryBuffer error : "));
    /* Its owner can still give it buffers; the digest then runs in them. */
    ASSERT_EQ(BmmAllocMemoryBuffer(ctx, 0, 0, 8, 4096, 0), 0);
    EXPECT_EQ(run(abc, 3, 4096, ctx), 0);
    EXPECT_STREQ(text, kAbc);
    EXPECT_EQ(BmmCloseModule(&ctx), 0);
}

TEST_F(Digest, ArgumentsThatCannotWork)
{
    // A zero block size, a null path and a null result buffer are each refused as bad parameters.
    EXPECT_EQ(BMMUComputeFileDigest(abc.c_str(), 3, 0, text, sizeof text, &lg, nullptr, nullptr, 0),
              BMMU_RC_BAD_PARAM);
    EXPECT_EQ(BMMUComputeFileDigest(nullptr, 3, 4096, text, sizeof text, &lg, nullptr, nullptr, 0),
              BMMU_RC_BAD_PARAM);
    EXPECT_EQ(BMMUComputeFileDigest(abc.c_str(), 3, 4096, nullptr, 0, &lg, nullptr, nullptr, 0),
              BMMU_RC_BAD_PARAM);
}

} // namespace
