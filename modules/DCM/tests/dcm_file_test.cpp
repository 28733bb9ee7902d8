// The file digest through the flat interface, with the file access layer's
// read step replaceable so that a file can "deliver nothing".
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "dcm_test_util.h"
#include "zel/dcm.h"
#include "zel/fam/zelfam.h"

using dcmtest::LogSink;
using dcmtest::Trio;

namespace {

// When set, the read hook reports zero bytes without calling the layer, so a file whose stat size
// is 70,000 yields no data at all; SetUp and TearDown both clear it so that it cannot carry into
// the next test.
bool g_readsNothing = false;
// Counts every read call, including the final zero-byte read that ends the loop: 70,000 bytes in
// reads of 1,000 give 70 data reads plus 1.
int g_reads = 0;
// Buffer of the latest read, so a test can tell the caller's read buffer from a block the library
// took itself.
const uint8_t* g_lastBuffer = nullptr;

} // namespace

/* Stands in front of the file access layer's read: counts the reads, notes
 * the buffer, and when asked delivers no byte at all. */
extern "C" __attribute__((visibility("default"))) FamRetCode
FamBarReadStandardData(FamContext* ctx, FamBarHandle* h, uint8_t* buffer, uint32_t size,
                       uint64_t* offset, uint32_t* read)
{
    using Fn = FamRetCode (*)(FamContext*, FamBarHandle*, uint8_t*, uint32_t, uint64_t*, uint32_t*);
    // The file access layer's own read is looked up once, on the first call, as the next
    // definition after this object's; this hook only sits in front of it when it comes first in
    // symbol lookup.
    static Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "FamBarReadStandardData"));
    ++g_reads;
    g_lastBuffer = buffer;
    // A success code with *read at 0 looks to the caller like the end of the data, which is how a
    // non-empty file is made to deliver nothing.
    if (g_readsNothing) {
        *read = 0;
        return 0;
    }
    return next(ctx, h, buffer, size, offset, read);
}

namespace {

// Each test gets a fresh temporary directory holding a 70,000-byte data file and an empty file;
// buf starts filled with 0x7f so a test can check that the result was left untouched.
struct FileDigest : testing::Test {
    std::string dir, path, emptyPath;
    std::string data;
    LogSink log;
    // Log level 3 is above 1, so the one-shot messages are sent; levelsSet 0 leaves the contexts'
    // own levels alone.
    DCMLogCtxt rec{&LogSink::cb, &log, 0, 3, 0, 0};
    // 300 bytes are there, but run announces only 256 as the capacity.
    std::vector<char> buf = std::vector<char>(300, '\x7f');
    uint64_t len = 0;

    void SetUp() override
    {
        char tmpl[] = "/tmp/dcmfileXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/data";
        emptyPath = dir + "/empty";
        // 70,000 bytes is no multiple of 1,024 or 32,768, so with those read sizes the last read
        // is short, and it is below 131,072, so that size reads the file in one go.
        for (int i = 0; i < 70000; ++i)
            data += static_cast<char>((i * 131) >> 3);
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before any digest reads it.
        std::ofstream(path, std::ios::binary) << data;
        std::ofstream(emptyPath, std::ios::binary);
        g_readsNothing = false;
        g_reads = 0;
        g_lastBuffer = nullptr;
        Trio::clear();
    }
    void TearDown() override
    {
        // Cleared again so that an assertion failing midway cannot leave later tests reading
        // nothing.
        g_readsNothing = false;
        unlink(path.c_str());
        unlink(emptyPath.c_str());
        rmdir(dir.c_str());
    }
    DCMRetCode run(const std::string& p, DCMMDigestType type, DCMMRetFormat form,
                   const std::string& key = "", uint64_t readSize = 4096, uint8_t* readBuf = nullptr,
                   FamContext* fam = nullptr, DCMContext* ctx = nullptr, bool withRecord = true)
    {
        // The library overwrites len with the result length, so the capacity is set anew before
        // each call.
        len = 256;
        return DCMMComputeFileDigest(p.c_str(), readSize, readBuf, type, form,
                                     reinterpret_cast<const uint8_t*>(key.data()), key.size(),
                                     buf.data(), &len, withRecord ? &rec : nullptr, fam, ctx, 0);
    }
    // Only the first len bytes, which leaves out the zero byte after a text result.
    std::string result() const { return std::string(buf.data(), static_cast<size_t>(len)); }
    // Reference value: the buffer digest over the same string and key in form 4 (lower-case hex),
    // with no record and no context.
    std::string bufferDigest(DCMMDigestType type, const std::string& d, const std::string& key = "")
    {
        std::vector<char> out(300);
        uint64_t n = 256;
        EXPECT_EQ(DCMMComputeBufferDigest(reinterpret_cast<const uint8_t*>(d.data()), d.size(), type, 4,
                                          reinterpret_cast<const uint8_t*>(key.data()), key.size(),
                                          out.data(), &n, nullptr, nullptr),
                  0);
        return std::string(out.data(), static_cast<size_t>(n));
    }
};

TEST_F(FileDigest, EqualsBufferDigestAtEveryReadSize)
{
    for (uint64_t rs : {1u, 1024u, 32768u, 131072u}) {
        // Type 15 (XXH64) is not keyed, so the key counts on neither side and the comparison still
        // holds.
        for (DCMMDigestType t : {3u, 10u, 15u, 20u}) {
            ASSERT_EQ(run(path, t, 4, "key", rs), 0) << "read size " << rs << " type " << t;
            EXPECT_EQ(result(), bufferDigest(t, data, "key")) << "read size " << rs << " type " << t;
        }
    }
    ASSERT_EQ(run(emptyPath, 3, 4), 0);
    // The empty file must give the standard SHA-256 of empty input in lower-case hex.
    EXPECT_EQ(result(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(FileDigest, CallersReadBufferIsUsedAndNothingAllocated)
{
    DCMContext* ctx = nullptr;
    // The context takes the counting allocator trio, so blocks the library takes through the
    // context show up in Trio::allocs and Trio::frees.
    ASSERT_EQ(DCMInitModule(&Trio::alloc, &Trio::re, &Trio::release, &ctx, nullptr), 0);
    FamContext* fam = nullptr;
    ASSERT_EQ(ZelFamInit(nullptr, nullptr, nullptr, &fam, nullptr, 0), 0u);
    ASSERT_EQ(FamSetEncoding(fam, 1), 0u);
    std::vector<uint8_t> readBuf(1000);
    const int before = Trio::allocs;
    // The read size equals the buffer's size, since the read buffer must hold at least readSize
    // bytes.
    ASSERT_EQ(run(path, 5, 1, "", readBuf.size(), readBuf.data(), fam, ctx), 0);
    EXPECT_EQ(Trio::allocs, before) << "no read buffer taken";
    EXPECT_EQ(g_lastBuffer, readBuf.data());
    EXPECT_EQ(g_reads, 71) << "70,000 bytes in reads of 1,000, then the empty read";

    /* without one, a block of the read size comes from the context's trio */
    const int freesBefore = Trio::frees;
    ASSERT_EQ(run(path, 5, 1, "", 1000, nullptr, fam, ctx), 0);
    EXPECT_EQ(Trio::allocs, before + 1);
    EXPECT_EQ(Trio::frees, freesBefore + 1) << "and given back";
    EXPECT_NE(g_lastBuffer, readBuf.data());
    ZelFamClose(&fam);
    DCMCloseModule(&ctx);
}

TEST_F(FileDigest, GivenContextsStayOpenWithTheRecordsSettings)
{
    DCMContext* ctx = nullptr;
    ASSERT_EQ(DCMInitModule(nullptr, nullptr, nullptr, &ctx, nullptr), 0);
    FamContext* fam = nullptr;
    ASSERT_EQ(ZelFamInit(nullptr, nullptr, nullptr, &fam, nullptr, 0), 0u);
    ASSERT_EQ(FamSetEncoding(fam, 1), 0u);
    // With levelsSet at 1 the library installs dcmLogLevel and famLogLevel (5 each) on the given
    // contexts.
    rec.levelsSet = 1;
    rec.dcmLogLevel = 5;
    rec.famLogLevel = 5;
    ASSERT_EQ(run(path, 3, 1, "", 4096, nullptr, fam, ctx), 0);
    uint64_t size = 0;
    ASSERT_EQ(DCMGetDataSize(ctx, &size), 0);
    EXPECT_EQ(size, data.size()) << "plain type: the file's size";

    /* the file access context is still usable and logs to the record */
    log.entries.clear();
    uint32_t got = 0;
    // A direct call with a null handle passes through the hook to the layer, which refuses it and
    // logs through the callback of the record.
    EXPECT_NE(FamBarReadStandardData(fam, nullptr, nullptr, 0, nullptr, &got), 0u);
    EXPECT_TRUE(log.has("Invalid handle")) << "the record's callback is on the file access context";
    // Messages of the file access layer must not be reported as coming from the one-shot source.
    for (const auto& e : log.entries)
        EXPECT_NE(e.file, "DCM/Src/DCM_misc");
    EXPECT_EQ(ZelFamClose(&fam), 0u);

    log.entries.clear();
    EXPECT_EQ(DCMCloseModule(&ctx), 0);
    EXPECT_TRUE(log.has("DCMCloseModule")) << "the record's callback and digest level stay installed";
}

TEST_F(FileDigest, MissingFileAndRefusals)
{
    // The failed stat gives 3, logs the layer's error last through the one-shot source, and
    // happens before anything is written to the result.
    EXPECT_EQ(run(dir + "/missing", 3, 1), 3);
    ASSERT_FALSE(log.entries.empty());
    EXPECT_EQ(log.entries.back().text.rfind("ZELFAM_STATOBJ_MB error : ", 0), 0u) << log.entries.back().text;
    EXPECT_EQ(log.entries.back().file, "DCM/Src/DCM_misc");
    EXPECT_EQ(buf[0], '\x7f') << "result untouched";

    log.entries.clear();
    // 23 is one past the highest choice (22) and is refused with 1 before the file is opened.
    EXPECT_EQ(run(path, 23, 1), 1);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"Unknown digest type : 23",
                                                     "Error wrapping digest type and return format : 1"}));
    len = 10;
    // A null result buffer is refused with 1 before any read takes place.
    EXPECT_EQ(DCMMComputeFileDigest(path.c_str(), 4096, nullptr, 3, 1, nullptr, 0, nullptr, &len, &rec,
                                    nullptr, nullptr, 0),
              1);
    EXPECT_TRUE(log.has("digestBuffSz and digestBuff should not be NULL."));
    EXPECT_EQ(g_reads, 0);
}

TEST_F(FileDigest, NoDataDespiteStatSizeGives8AfterTheResult)
{
    g_readsNothing = true;
    const std::string msg = "File Access Error for \"" + path + "\" with size 70000B\n";
    for (DCMMDigestType t : {3u, 10u, 20u}) {
        log.entries.clear();
        // The result is still written, namely the digest of no data, so the expected value is the
        // buffer digest of an empty string with the same key.
        EXPECT_EQ(run(path, t, 4, "key"), 8) << "type " << t;
        EXPECT_EQ(result(), bufferDigest(t, "", "key")) << "the digest of nothing is written, type " << t;
        EXPECT_TRUE(log.has(msg)) << "type " << t;
    }
    /* an empty file delivering nothing is no fault */
    EXPECT_EQ(run(emptyPath, 10, 4, "key"), 0);
}

} // namespace
