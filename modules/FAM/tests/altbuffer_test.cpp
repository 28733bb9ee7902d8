// The compressed form of the alternate-stream buffer: the compressor table,
// compression with growth and fall-back to stored bytes, the lent
// compression buffer, decompression's size checks, and a duplicate of a
// global-path context that outlives its source.
#include <random>
#include <string>
#include <vector>

#include "altbuffer_util.h"
#include "zel/fam/fam_altstreams.h"

namespace {

using famtest::AltDir;
using famtest::Ctx;
using famtest::FailingAlloc;
using famtest::LogCapture;
using famtest::ZCtx;
using famtest::formOf;
using famtest::plainOf;
using famtest::storedForm;
using fambe::get32;
using fambe::get64;

// Copies the characters of s as raw bytes with no terminator, so bytes("abc") is three bytes long.
std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Counts the captured log lines that contain needle. A line with two matches counts once, so the
// result is the number of matching messages.
size_t count(const LogCapture& log, const std::string& needle)
{
    size_t n = 0;
    for (const auto& l : log.lines)
        n += l.find(needle) != std::string::npos;
    return n;
}

// A compressor that answers from a script: 0 writes the input reversed, 16
// asks for more room, anything else is a failure; 99 claims more output
// than the room.
struct Scripted {
    // The script of answers. Once calls passes its end, the index is clamped and the last answer
    // repeats for every later call.
    std::vector<uint32_t> answers;
    // Counts every call, whatever the operation, so a test can check that a compressor was
    // reached.
    size_t calls = 0;
    // Has the shape of a FamCompressorInfo callback. Answer 99 sets *produced to room + 1 and
    // reports success, so the caller must notice output larger than the room it gave.
    static uint32_t cb(void* user, uint32_t op, const void* in, uint32_t n, void* out, uint32_t room,
                       uint32_t* produced)
    {
        auto* s = static_cast<Scripted*>(user);
        // The post-increment makes the first call read answers[0]. With {16, 0}, the first call
        // asks for room and the second writes.
        uint32_t a = s->answers[std::min(s->calls++, s->answers.size() - 1)];
        if (a == 99) {
            *produced = room + 1;
            return 0;
        }
        // A non-zero answer is returned unchanged with no output. Answer 0 for an operation other
        // than FAM_COMPRESS also returns 0 but writes nothing.
        if (a != 0 || op != FAM_COMPRESS)
            return a;
        auto* i = static_cast<const uint8_t*>(in);
        auto* o = static_cast<uint8_t*>(out);
        // Reversal keeps the output as long as the input, so a test can tell the compressor's
        // bytes from stored plain bytes.
        for (uint32_t k = 0; k < n; ++k)
            o[k] = i[n - 1 - k];
        *produced = n;
        return 0;
    }
};

// Compresses through a read handle of a scratch file; the form is copied
// out and the buffer given back.
std::vector<uint8_t> compress(FamContext* ctx, const std::vector<uint8_t>& plain, uint32_t type, FamRetCode* rc)
{
    // d is declared first, so it is destroyed last: the scratch file is removed only after the
    // handle is closed.
    AltDir d;
    FamBarHandle* h = nullptr;
    EXPECT_EQ(FamBarOpenMB(ctx, d.file("f").c_str(), 1, 0, &h), 0u);
    void* out = nullptr;
    uint32_t n = 0;
    // An empty vector's data() may be null. The static byte gives a non-null pointer with length
    // 0, so the empty case tests a zero length rather than a null input.
    static const uint8_t none = 0;
    *rc = FamCompressAltStreams(ctx, h, plain.empty() ? &none : plain.data(), uint32_t(plain.size()), &out, &n, type);
    std::vector<uint8_t> form;
    // The context's compression buffer is moved to the handle while the caller holds the form.
    // FamReleaseCompBuffer returns that same block to the context.
    if (*rc == 0) {
        EXPECT_EQ(ctx->compBuffer, nullptr); // lent to the handle
        // The form is copied before the release, because the block belongs to the context again
        // afterwards.
        form.assign(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + n);
        EXPECT_EQ(FamReleaseCompBuffer(ctx, h), 0u);
        EXPECT_EQ(ctx->compBuffer, out);
    }
    // The handle is closed on failure as well as on success.
    FamBarClose(ctx, h);
    return form;
}

// Checks the 48-byte head of a compressed form. It holds seven fixed words, a 64-bit payload
// length at 28, the plain length at 36, the payload length again at 40 and the type at 44. For
// example, a stored 3-byte input gives a 51-byte form with 3 at 28, 36 and 40.
void expectHead(const std::vector<uint8_t>& f, uint32_t plain, uint32_t type)
{
    ASSERT_GE(f.size(), 48u);
    const uint64_t n = f.size() - 48;
    // These are the same seven words that formOf writes in altbuffer_util.h.
    const uint32_t want[] = {1, 10, 10, 0, 100, 0x7fffffff, 12};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(get32(&f[4 * i]), want[i]) << "word " << i;
    EXPECT_EQ(get64(&f[28]), n);
    EXPECT_EQ(get32(&f[36]), plain);
    EXPECT_EQ(get32(&f[40]), n);
    EXPECT_EQ(get32(&f[44]), type);
}

TEST(AltBuffer, CompressorTableInstallsInOrderAndReleasesUserData)
{
    FamContext* ctx = nullptr;
    // FailingAlloc's held count lets the test see a block of user data go back when the table is
    // released.
    ASSERT_EQ(FamInitModule(FailingAlloc::alloc, FailingAlloc::realloc, FailingAlloc::free, &ctx, nullptr, 0), 0u);
    FamSetEncoding(ctx, 1);
    LogCapture log;
    FamSetLogCb(ctx, LogCapture::cb, &log);
    // A null table is refused with 13 and logged.
    EXPECT_EQ(FamSetCompressorInfo(ctx, nullptr), 13u);
    EXPECT_TRUE(log.has("Invalid array"));
    Scripted first{{5}};
    // The user data is allocated through the context's allocator, so FamReleaseCompressorInfo
    // frees it and held drops by one.
    void* owned = FamMemAlloc(ctx, 24);
    FamCompressorInfo table[2] = {{1, Scripted::cb, owned}, {4, Scripted::cb, nullptr}};
    // The user data is the script while compressing; swap it in.
    table[0].userData = &first;
    // The type-4 entry makes the call fail with 13, yet the type-1 entry before it stays
    // installed, as the compress call below shows.
    EXPECT_EQ(FamSetCompressorInfo(ctx, table), 13u);
    EXPECT_TRUE(log.has("Invalid compression type (4)"));
    FamRetCode rc = 0;
    auto f = compress(ctx, bytes("abc"), 1, &rc); // entry 1 is in place
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(first.calls, 1u);
    // Answer 5 is a failure, so the form falls back to stored bytes: type 0 with a plain length of
    // 3.
    expectHead(f, 3, 0); // it answered 5: stored
    table[0].userData = owned;
    // With type 2 in place of 4, the whole table is accepted.
    table[1].type = 2;
    ASSERT_EQ(FamSetCompressorInfo(ctx, table), 0u);
    long held = FailingAlloc::held;
    EXPECT_EQ(FamReleaseCompressorInfo(ctx), 0u);
    EXPECT_EQ(FailingAlloc::held, held - 1); // the user data went back
    FamCloseModule(&ctx);
}

TEST(AltBuffer, CompressionAnswersOfTheCompressor)
{
    const std::vector<uint8_t> plain = bytes("alternate streams");
    std::vector<uint8_t> reversed(plain.rbegin(), plain.rend());
    struct Case {
        const char* what;
        std::vector<uint32_t> answers;
        uint32_t type;       // in the head
        bool reversedBytes;  // the compressor's output, else the plain bytes
        size_t reallocations;
    } const cases[] = {
        {"compressed", {0}, 1, true, 0},
        {"room too small once", {16, 0}, 1, true, 1},
        {"failure: stored", {5}, 0, false, 0},
        {"more output than room: stored", {99}, 0, false, 0},
        {"too small, then failure", {16, 0x7fffffff}, 0, false, 1},
    };
    for (const Case& c : cases) {
        Ctx ctx;
        Scripted s{c.answers};
        // Both entries share one script, but only type 1 is asked for, so every answer goes to the
        // type-1 compression.
        FamCompressorInfo table[2] = {{1, Scripted::cb, &s}, {2, Scripted::cb, &s}};
        ASSERT_EQ(FamSetCompressorInfo(ctx, table), 0u);
        FamRetCode rc = 0;
        auto f = compress(ctx, plain, 1, &rc);
        ASSERT_EQ(rc, 0u) << c.what;
        expectHead(f, uint32_t(plain.size()), c.type);
        EXPECT_EQ(std::vector<uint8_t>(f.begin() + 48, f.end()), c.reversedBytes ? reversed : plain) << c.what;
        // The new size, 33554480, is 33554432 plus the 48-byte head. Answer 16 causes exactly one
        // growth before the retry, and the "too small, then failure" case still ends stored after
        // that growth.
        EXPECT_EQ(count(ctx.log, "Reallocating buffer for alternate streams (new size=33554480)"), c.reallocations)
            << c.what;
    }
}

TEST(AltBuffer, StoredFormsAndMissingCompressors)
{
    Ctx c;
    FamRetCode rc = 0;
    // An empty input of type 0 gives a head alone, with no payload.
    auto empty = compress(c, {}, 0, &rc);
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(empty.size(), 48u);
    expectHead(empty, 0, 0);
    // Type 1 has no compressor in a bare context, so the call fails with 13 and the form is empty.
    EXPECT_TRUE(compress(c, bytes("x"), 1, &rc).empty());
    EXPECT_EQ(rc, 13u);
    EXPECT_TRUE(c.log.has("No callback has been defined for the requested compression algo (type=1)"));
    // Without a handle the buffer cannot be lent.
    void* out = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(FamCompressAltStreams(c, nullptr, "x", 1, &out, &n, 0), 13u);
    EXPECT_TRUE(c.log.has("Unable to allocate the compression buffer, FAM error=13)"));
    // A null input of length 0 also fails without a handle, and *out stays null.
    EXPECT_EQ(FamCompressAltStreams(c, nullptr, nullptr, 0, &out, &n, 0), 13u);
    EXPECT_EQ(out, nullptr);
}

TEST(AltBuffer, SeventeenMebibytesGrowTheBufferOnce)
{
    // 17 MiB (17825792 bytes) is more than the buffer first holds. The fixed seed gives the same
    // data on every run.
    std::vector<uint8_t> plain(17u << 20);
    std::mt19937 gen(7);
    for (auto& b : plain)
        b = uint8_t(gen());
    for (uint32_t type : {0u, 2u}) {
        ZCtx c;
        FamRetCode rc = 0;
        auto f = compress(c, plain, type, &rc);
        ASSERT_EQ(rc, 0u);
        EXPECT_EQ(get32(&f[44]), type);
        // Both the stored type 0 and codec 2 grow the buffer exactly once, and the form decodes
        // back to the same bytes.
        EXPECT_EQ(count(c.log, "Reallocating buffer for alternate streams (new size="), 1u) << type;
        EXPECT_TRUE(plainOf(c, f) == plain) << type;
    }
}

TEST(AltBuffer, DecompressionChecksEverySize)
{
    ZCtx c;
    // A 36-byte plain record with no name and no data.
    std::vector<uint8_t> rec(36);
    fambe::putHeader(rec.data(), 1, 2, 77, 0, 100, 0, 0, 0);
    void* p = nullptr;
    uint32_t n = 0, allocated = 9;
    // A plain buffer, a short one and a stored one point into the caller's.
    for (uint32_t len : {36u, 20u}) {
        ASSERT_EQ(FamDecompressAltStreams(c, rec.data(), len, &p, &n, &allocated), 0u);
        EXPECT_EQ(p, rec.data());
        EXPECT_EQ(n, len);
        EXPECT_EQ(allocated, 0u);
    }
    auto stored = storedForm(rec);
    ASSERT_EQ(FamDecompressAltStreams(c, stored.data(), uint32_t(stored.size()), &p, &n, &allocated), 0u);
    EXPECT_EQ(p, stored.data() + 48);
    EXPECT_EQ(n, 36u);
    // 85 is 48 + 36 + 1. The extra byte is logged and ignored. 83 bytes, one short, is refused
    // with 13, and so is a 40-byte cut inside the head.
    auto longer = stored;
    longer.push_back(0);
    EXPECT_EQ(plainOf(c, longer), rec);
    EXPECT_TRUE(c.log.has("The alternate stream buffer is bigger than expected (85, expected 36+12+36), "
                          "alternate streams restored"));
    FamRetCode rc = 0;
    plainOf(c, std::vector<uint8_t>(stored.begin(), stored.end() - 1), &rc);
    EXPECT_EQ(rc, 13u);
    EXPECT_TRUE(c.log.has("Invalid buffer size (83, expected 36+12+36)"));
    plainOf(c, std::vector<uint8_t>(stored.begin(), stored.begin() + 40), &rc);
    EXPECT_EQ(rc, 13u);
    // The plain length 35 disagrees with the 36-byte payload, which gives 9.
    plainOf(c, formOf(rec, 35, 0), &rc);
    EXPECT_EQ(rc, 9u);
    EXPECT_TRUE(c.log.has("Inconsistent stream size (found:36, expected:35)"));

    // Compressed forms: both codecs round-trip into a new block.
    std::vector<uint8_t> plain;
    // 2000 copies of the 36-byte record make 72000 repetitive bytes, so each codec brings the form
    // below 18000 bytes, a quarter of the plain size.
    for (int i = 0; i < 2000; ++i)
        plain.insert(plain.end(), rec.begin(), rec.end());
    for (uint32_t type : {1u, 2u}) {
        auto f = compress(c, plain, type, &rc);
        ASSERT_EQ(rc, 0u);
        ASSERT_EQ(get32(&f[44]), type);
        EXPECT_LT(f.size(), plain.size() / 4);
        ASSERT_EQ(FamDecompressAltStreams(c, f.data(), uint32_t(f.size()), &p, &n, &allocated), 0u);
        // allocated 1 means the plain bytes are in a new block that the caller frees with
        // FamMemFree.
        EXPECT_EQ(allocated, 1u);
        EXPECT_TRUE(std::vector<uint8_t>(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + n) == plain);
        FamMemFree(c, p);
        // A payload that decodes shorter than recorded fails; so does one
        // that decodes longer, and a damaged one.
        auto claimsMore = f;
        // A recorded 72001 against 72000 decoded bytes gives 9. A recorded 71999 gives 16 instead.
        fambe::put32(&claimsMore[36], uint32_t(plain.size() + 1));
        plainOf(c, claimsMore, &rc);
        EXPECT_EQ(rc, 9u) << type;
        EXPECT_TRUE(c.log.has("Inconsistent stream size (found:72000, expected:72001)"));
        auto claimsLess = f;
        fambe::put32(&claimsLess[36], uint32_t(plain.size() - 1));
        plainOf(c, claimsLess, &rc);
        EXPECT_EQ(rc, 16u) << type;
        auto damaged = f;
        fambe::put32(&damaged[52], 1); // the codec frame's payload length
        plainOf(c, damaged, &rc);
        EXPECT_EQ(rc, 0x7fffffffu) << type;
        EXPECT_TRUE(c.log.has("Unable to decompress alternate streams, FAM error="));
    }
    // Type 7 has no compressor, so decoding a form of that type fails with 13.
    plainOf(c, formOf(rec, 36, 7), &rc);
    EXPECT_EQ(rc, 13u);
    EXPECT_TRUE(c.log.has("No callback has been defined for the requested compression algo (type=7)"));
    EXPECT_EQ(FamDecompressAltStreams(c, nullptr, 5, &p, &n, &allocated), 13u);
}

TEST(AltBuffer, WalkOfEitherCodec)
{
    ZCtx c;
    // The 44 bytes are one record: a 36-byte header with a name length of 3 and a data length of
    // 5, followed by "abc" and "12345".
    std::vector<uint8_t> plain(36 + 3 + 5);
    fambe::putHeader(plain.data(), 1, 3, 77, 0, 100, 0, 3, 5);
    std::memcpy(&plain[36], "abc12345", 8);
    for (uint32_t type : {0u, 1u, 2u}) {
        FamRetCode rc = 0;
        auto f = compress(c, plain, type, &rc);
        // Mode 2 walks the buffer. Each of the three types must yield the same single stream and
        // then 6 at the end.
        ASSERT_EQ(FamStartAlternateStreams(c, 2, f.data(), uint32_t(f.size())), 0u);
        FamStreamHeader h{};
        void* name = nullptr;
        void* data = nullptr;
        ASSERT_EQ(FamGetNextStream(c, &h, &name, &data), 0u);
        EXPECT_EQ(std::string(static_cast<char*>(data), 5), "12345");
        // The walk allocates the name and data of each record, and the caller frees both.
        FamMemFree(c, name);
        FamMemFree(c, data);
        EXPECT_EQ(FamGetNextStream(c, &h, &name, &data), 6u);
    }
}

TEST(AltBuffer, SetRefusesShortBuffers)
{
    Ctx c;
    AltDir d;
    FamBarHandle* h = nullptr;
    ASSERT_EQ(FamBarOpenMB(c, d.win("new").c_str(), 2, 0, &h), 0u);
    uint8_t buf[48] = {};
    // A zero length or a null buffer is accepted. Any length from 1 to 47 falls short of the
    // 48-byte head and is refused.
    EXPECT_EQ(FamSetCompressedAlternateStreams(c, h, buf, 0), 0u);
    EXPECT_EQ(FamSetCompressedAlternateStreams(c, h, nullptr, 48), 0u);
    EXPECT_EQ(FamSetCompressedAlternateStreams(c, h, buf, 47), 13u);
    EXPECT_TRUE(c.log.has("Invalid parameter (buffer size=47)"));
    FamBarClose(c, h);
}

// A copy of a global-path context keeps the codec and character-set
// contexts and the compressor records after its source has closed; the
// codec library's messages then reach the callback the source had.
TEST(AltBuffer, DuplicateCompressesAfterItsSourceClosed)
{
    FamContext* src = nullptr;
    FamContext* copy = nullptr;
    // The allocators come from the C library, so the copy's blocks do not depend on the source's
    // context.
    ASSERT_EQ(ZelFamInit(std::malloc, std::realloc, std::free, &src, nullptr, 0), 0u);
    LogCapture srcLog, copyLog;
    FamSetLogCb(src, LogCapture::cb, &srcLog);
    ASSERT_EQ(FamDuplicateContext(src, &copy), 0u);
    FamSetLogCb(copy, LogCapture::cb, &copyLog);
    // The source is closed before the copy is used, so everything below runs on what the copy
    // kept.
    ASSERT_EQ(ZelFamClose(&src), 0u);
    std::vector<uint8_t> plain(5000, 'z');
    for (uint32_t type : {1u, 2u}) {
        FamRetCode rc = 0;
        auto f = compress(copy, plain, type, &rc);
        ASSERT_EQ(rc, 0u);
        EXPECT_EQ(get32(&f[44]), type);
        EXPECT_TRUE(plainOf(copy, f) == plain);
        fambe::put32(&f[52], 1); // the codec frame's payload length
        size_t before = srcLog.lines.size();
        plainOf(copy, f, &rc);
        EXPECT_NE(rc, 0u);
        EXPECT_GT(srcLog.lines.size(), before); // the codec library reports to the source's callback
    }
    // Names convert through the shared character-set context.
    AltDir d;
    d.file("e\xCC\x81");
    uint32_t count = 0;
    char** names = nullptr;
    ASSERT_EQ(FamListDirMB(copy, d.win("").c_str(), &count, &names), 0u);
    ASSERT_EQ(count, 1u);
    // The expected name has one byte more than the name the file was created with.
    EXPECT_EQ(std::string(names[0]), "e\xCC\x81\x02");
    FamFreeStringsArray(copy, reinterpret_cast<void**>(names), count);
    // Null buffer and outputs give 13. This message reaches the copy's own callback, unlike the
    // codec library's messages.
    FamRetCode none = FamDecompressAltStreams(copy, nullptr, 1, nullptr, nullptr, nullptr);
    EXPECT_EQ(none, 13u);
    EXPECT_TRUE(copyLog.has("Invalid parameter"));
    // Closing the copy must succeed even though its source is already closed.
    EXPECT_EQ(ZelFamClose(&copy), 0u);
}

} // namespace
