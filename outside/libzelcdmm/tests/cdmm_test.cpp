/*
 * Exercises the libzelcdmm codec API end to end: opening and closing contexts with and without
 * caller memory callbacks, argument and codec-number checks, LZO and zlib round trips in default
 * and progressive modes, exact destination limits, and damaged or truncated input. The Cdmm
 * fixture opens one context per test with a log collector attached. Its compress and decompress
 * helpers wrap the raw calls so tests work on byte vectors. Decompress also puts a guard zone
 * after the destination and checks the rules for produced and the source count on every return.
 * All sample data comes from seeded generators, so each run feeds the same bytes.
 */
#include <zel/cdmm.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using ::testing::HasSubstr;

// Short names for the two codecs that have an implementation; most tests loop over just these two.
constexpr uint32_t kLzo = CDMM_CODEC_MINILZO;
constexpr uint32_t kZlib = CDMM_CODEC_ZLIB;

// Incompressible input: bytes drawn from a Mersenne Twister seeded with seed, so one seed always
// yields the same bytes; each draw keeps only its low 8 bits.
Bytes randomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& c : b)
        c = (uint8_t)rng();
    return b;
}

// Compressible input: seeded picks from ten fixed words appended until at least n bytes exist,
// then cut to exactly n, so the last word may stop midway; n of 0 gives an empty vector.
Bytes textBytes(size_t n, uint32_t seed)
{
    static const char* words[] = {"archive ", "volume ", "stream ", "block ", "the ",
                                  "restore\n", "object ", "0042 ", "digest ", "of "};
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) {
        // The modulus 10 matches the ten entries of words; a word added to the table without
        // changing it would never be picked.
        const char* w = words[rng() % 10];
        b.insert(b.end(), w, w + std::strlen(w));
    }
    b.resize(n);
    return b;
}

// One captured log line; the text is copied into a std::string so it stays valid after the
// callback returns.
struct LogRecord {
    ZelLogSeverity severity;
    std::string text;
};

// Log callback given to CDMMSetLogCb: user is the std::vector<LogRecord> passed as user data, the
// second and third arguments are ignored, and every line is accepted with ZEL_RC_OK.
ZelRetCode collectLog(void* user, const char*, uint32_t, ZelLogSeverity sev, const char* text)
{
    static_cast<std::vector<LogRecord>*>(user)->push_back({sev, text});
    return ZEL_RC_OK;
}

// One context per test, with its log lines collected.
class Cdmm : public ::testing::Test {
protected:
    // All three memory callbacks null selects the default allocator; ASSERT ends SetUp at the
    // first failure, and TearDown closes only a non-null handle.
    void SetUp() override
    {
        ASSERT_EQ(CDMM_InitModule(nullptr, nullptr, nullptr, &h, nullptr), CDMM_RC_OK);
        ASSERT_EQ(CDMMSetLogCb(h, collectLog, &log), CDMM_RC_OK);
    }
    void TearDown() override
    {
        // CDMMCloseModule clears *handle, so a test that closed h itself leaves it null; closing
        // again would be refused with CDMM_RC_BAD_PARAM.
        if (h) {
            EXPECT_EQ(CDMMCloseModule(&h), CDMM_RC_OK);
        }
    }

    // Compresses into a zero-filled frame of cap bytes, then trims frame to the produced length on
    // success or empties it on any failure, so callers compare whole vectors; cap 0 passes a null
    // destination, which the header allows.
    CDMMRetCode compress(uint32_t codec, const Bytes& src, Bytes& frame, uint32_t cap)
    {
        frame.assign(cap, 0);
        uint8_t* dst = cap ? frame.data() : nullptr;
        uint32_t produced = 0;
        CDMMRetCode rc = CDMMCompressBuffer2Buffer(h, src.data(), (uint32_t)src.size(), &dst, cap,
                                                   codec, &produced);
        frame.resize(rc == CDMM_RC_OK ? produced : 0);
        return rc;
    }

    // Capacity twice the input plus 256 exceeds both bounds tested in
    // FramesFitThePipelinesOutputBounds, e.g. 330 bytes of room for 37 random bytes. The failure
    // check is EXPECT, not ASSERT, so a failing caller gets an empty frame and goes on.
    Bytes frameOf(uint32_t codec, const Bytes& src)
    {
        Bytes frame;
        EXPECT_EQ(compress(codec, src, frame, (uint32_t)(src.size() * 2 + 256)), CDMM_RC_OK);
        return frame;
    }

    // Decompresses into a buffer of `cap` bytes followed by a guard zone that
    // must stay untouched.
    CDMMRetCode decompress(uint32_t codec, const Bytes& src, uint32_t cap, Bytes& out,
                           uint32_t& count)
    {
        // The 64 guard bytes are filled with 0xA5; any of them changed after the call means the
        // library wrote past cap.
        constexpr size_t kGuard = 64;
        Bytes area(cap + kGuard, 0xA5);
        uint8_t* dst = cap ? area.data() : nullptr;
        // Both outputs start as a sentinel: the failure branch then proves the library reset
        // produced to 0, and the success branch proves count was bounded by the source length.
        uint32_t produced = 0xDEADBEEF;
        count = 0xDEADBEEF;
        CDMMRetCode rc = CDMMDecompressBuffer2Buffer(h, src.data(), (uint32_t)src.size(), &dst,
                                                     cap, codec, &produced, &count);
        for (size_t i = cap; i < area.size(); ++i)
            EXPECT_EQ(area[i], 0xA5) << "written past the destination at " << i;
        // Only the first produced bytes are copied out on success; every non-zero code,
        // CDMM_RC_NEED_MORE_INPUT included, must leave produced at 0.
        if (rc == CDMM_RC_OK) {
            EXPECT_LE(produced, cap);
            EXPECT_LE(count, src.size());
            out.assign(area.begin(), area.begin() + produced);
        } else {
            EXPECT_EQ(produced, 0u);
            out.clear();
        }
        return rc;
    }

    // Context of the current test: null until SetUp opens it and again after any close.
    CDMMContext* h = nullptr;
    std::vector<LogRecord> log;
};

// ---- opening and closing --------------------------------------------------

int liveBlocks = 0;
// Counting allocator: malloc adds one, free subtracts one for non-null pointers, and realloc
// leaves the count alone because it resizes a block already counted. liveBlocks is global and
// shared by every test that passes these callbacks.
void* countingMalloc(size_t n)
{
    ++liveBlocks;
    return std::malloc(n);
}
void* countingRealloc(void* p, size_t n) { return std::realloc(p, n); }
void countingFree(void* p)
{
    if (p)
        --liveBlocks;
    std::free(p);
}

// Only all-null or all-set callbacks are accepted; the three mixed rows must fail with
// CDMM_RC_BAD_PARAM.
TEST(CdmmModule, MemoryCallbacksAllThreeOrNone)
{
    struct Case {
        ZelMallocCb m;
        ZelReallocCb r;
        ZelFreeCb f;
        CDMMRetCode rc;
    } cases[] = {
        {nullptr, nullptr, nullptr, CDMM_RC_OK},
        {countingMalloc, countingRealloc, countingFree, CDMM_RC_OK},
        {countingMalloc, nullptr, nullptr, CDMM_RC_BAD_PARAM},
        {nullptr, countingRealloc, countingFree, CDMM_RC_BAD_PARAM},
        {countingMalloc, countingRealloc, nullptr, CDMM_RC_BAD_PARAM},
    };
    for (const auto& c : cases) {
        CDMMContext* h = reinterpret_cast<CDMMContext*>(&liveBlocks);  // must be cleared
        uint32_t version = 0;
        EXPECT_EQ(CDMM_InitModule(c.m, c.r, c.f, &h, &version), c.rc);
        if (c.rc == CDMM_RC_OK) {
            EXPECT_NE(h, nullptr);
            EXPECT_EQ(version, CDMM_VERSION);
            EXPECT_EQ(CDMMCloseModule(&h), CDMM_RC_OK);
        }
        EXPECT_EQ(h, nullptr);
    }
    // A null handle pointer is refused, as is closing through a null pointer or through a pointer
    // to a null handle.
    EXPECT_EQ(CDMM_InitModule(nullptr, nullptr, nullptr, nullptr, nullptr), CDMM_RC_BAD_PARAM);
    EXPECT_EQ(CDMMCloseModule(nullptr), CDMM_RC_BAD_PARAM);
    CDMMContext* none = nullptr;
    EXPECT_EQ(CDMMCloseModule(&none), CDMM_RC_BAD_PARAM);
}

// Runs both codecs at two capacities through the counting allocator, then requires blocks still
// alive before close and none after, so the library takes all its memory from the callbacks and
// releases it in CDMMCloseModule.
TEST(CdmmModule, EverythingComesFromTheCallersAllocatorAndGoesBack)
{
    liveBlocks = 0;
    CDMMContext* h = nullptr;
    ASSERT_EQ(CDMM_InitModule(countingMalloc, countingRealloc, countingFree, &h, nullptr), 0);
    Bytes src = textBytes(200000, 1), frame(300000), out(200000);
    for (uint32_t codec : {kLzo, kZlib}) {
        // Using the LZO bound from FramesFitThePipelinesOutputBounds, 200000 bytes give 200000 +
        // 12500 + 72 = 212572; 300000 lies above it and 200100 below it.
        for (uint32_t cap : {300000u, 200100u}) {  // the second goes through the LZO scratch
            uint8_t* dst = frame.data();
            uint32_t produced = 0, left = 0, got = 0;
            ASSERT_EQ(CDMMCompressBuffer2Buffer(h, src.data(), 200000, &dst, cap, codec, &produced), 0);
            dst = out.data();
            ASSERT_EQ(CDMMDecompressBuffer2Buffer(h, frame.data(), produced, &dst, 200000, codec,
                                                  &got, &left), 0);
            EXPECT_EQ(out, src);
        }
    }
    EXPECT_GT(liveBlocks, 3);  // context, LZO work memory, scratch, zlib state
    EXPECT_EQ(CDMMCloseModule(&h), 0);
    EXPECT_EQ(liveBlocks, 0);
}

// Every entry point refuses a null handle. With a real context, a null source with length 1, a
// null dst pointer, a null *dst with capacity 64, a null produced and a null srcCount are each
// refused, and each refusal writes exactly one log line, six in all.
TEST(CdmmModule, NullHandleAndArgumentsAreRefused)
{
    uint8_t buf[64] = {};
    uint8_t* dst = buf;
    uint32_t a = 0, b = 0;
    EXPECT_EQ(CDMMSetModeProgressive(nullptr), CDMM_RC_BAD_PARAM);
    EXPECT_EQ(CDMMSetLogCb(nullptr, nullptr, nullptr), CDMM_RC_BAD_PARAM);
    EXPECT_EQ(CDMMSetLogLevel(nullptr, 0), CDMM_RC_BAD_PARAM);
    EXPECT_EQ(CDMMSetCodecInfo(nullptr, 1, nullptr, nullptr), CDMM_RC_BAD_PARAM);
    EXPECT_EQ(CDMMCompressBuffer2Buffer(nullptr, buf, 1, &dst, 64, kZlib, &a), CDMM_RC_BAD_PARAM);
    EXPECT_EQ(CDMMDecompressBuffer2Buffer(nullptr, buf, 1, &dst, 64, kZlib, &a, &b),
              CDMM_RC_BAD_PARAM);

    CDMMContext* h = nullptr;
    ASSERT_EQ(CDMM_InitModule(nullptr, nullptr, nullptr, &h, nullptr), 0);
    std::vector<LogRecord> log;
    CDMMSetLogCb(h, collectLog, &log);
    uint8_t* nodst = nullptr;
    EXPECT_EQ(CDMMCompressBuffer2Buffer(h, nullptr, 1, &dst, 64, kZlib, &a), CDMM_RC_BAD_PARAM);
    EXPECT_EQ(CDMMCompressBuffer2Buffer(h, buf, 1, nullptr, 64, kZlib, &a), CDMM_RC_BAD_PARAM);
    EXPECT_EQ(CDMMCompressBuffer2Buffer(h, buf, 1, &nodst, 64, kZlib, &a), CDMM_RC_BAD_PARAM);
    EXPECT_EQ(CDMMCompressBuffer2Buffer(h, buf, 1, &dst, 64, kZlib, nullptr), CDMM_RC_BAD_PARAM);
    EXPECT_EQ(CDMMDecompressBuffer2Buffer(h, buf, 16, &dst, 64, kZlib, &a, nullptr),
              CDMM_RC_BAD_PARAM);
    EXPECT_EQ(CDMMDecompressBuffer2Buffer(h, buf, 16, &nodst, 64, kZlib, &a, &b),
              CDMM_RC_BAD_PARAM);
    EXPECT_EQ(log.size(), 6u);
    CDMMCloseModule(&h);
}

// Codecs 0 through 4 are all accepted here, 0 included, while 5 gives CDMM_RC_BAD_CODEC.
TEST(CdmmModule, CodecInfoIsAcceptedForKnownCodecs)
{
    CDMMContext* h = nullptr;
    ASSERT_EQ(CDMM_InitModule(nullptr, nullptr, nullptr, &h, nullptr), 0);
    CDMMCodecInfo info{};
    for (uint32_t codec = 0; codec <= 4; ++codec)
        EXPECT_EQ(CDMMSetCodecInfo(h, codec, &info, &info), CDMM_RC_OK) << codec;
    EXPECT_EQ(CDMMSetCodecInfo(h, 5, &info, nullptr), CDMM_RC_BAD_CODEC);
    CDMMCloseModule(&h);
}

// ---- codec numbers --------------------------------------------------------

TEST_F(Cdmm, CodecsThreeAndFourAreRefusedWithALogLine)
{
    // Each case runs one compress and one decompress, so exactly two error lines must appear, both
    // containing the phrase. Decompress gets a valid zlib frame, so only the codec number can
    // cause the failure.
    struct Case {
        uint32_t codec;
        CDMMRetCode rc;
        const char* says;
    } cases[] = {
        {3, CDMM_RC_CODEC_UNSUPPORTED, "codec 3 (SIDF) is not supported"},
        {4, CDMM_RC_CODEC_UNSUPPORTED, "codec 4 (QUOR) is not supported"},
        {0, CDMM_RC_BAD_CODEC, "invalid codec 0"},
        {5, CDMM_RC_BAD_CODEC, "invalid codec 5"},
    };
    Bytes src = textBytes(1000, 2), frame(4096), out;
    Bytes good = frameOf(kZlib, src);
    for (const auto& c : cases) {
        log.clear();
        EXPECT_EQ(compress(c.codec, src, frame, 4096), c.rc) << c.codec;
        uint32_t count = 0;
        EXPECT_EQ(decompress(c.codec, good, 4096, out, count), c.rc) << c.codec;
        ASSERT_EQ(log.size(), 2u);
        for (const auto& l : log) {
            EXPECT_EQ(l.severity, ZEL_LOG_SEV_ERROR);
            EXPECT_THAT(l.text, HasSubstr(c.says));
        }
    }
}

// At the default level 0 a successful compress logs nothing; at level 3 the same call logs exactly
// one debug line.
TEST_F(Cdmm, LogLevelGatesDebugLines)
{
    Bytes src = textBytes(1000, 3), frame;
    ASSERT_EQ(compress(kZlib, src, frame, 4096), 0);
    EXPECT_TRUE(log.empty());
    CDMMSetLogLevel(h, 3);
    ASSERT_EQ(compress(kZlib, src, frame, 4096), 0);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].severity, ZEL_LOG_SEV_DEBUG);
}

// ---- round trips and capacities -------------------------------------------

struct Sample {
    const char* name;
    Bytes data;
};

// Edge inputs: zero and one byte, 100000 compressible and random bytes, 1 MiB of zeros, and 37
// random bytes. Each call rebuilds them, so each loop gets fresh copies with identical content.
std::vector<Sample> samples()
{
    return {
        {"empty", {}},
        {"one byte", {0x42}},
        {"text", textBytes(100000, 4)},
        {"random", randomBytes(100000, 5)},
        {"zeros", Bytes(1 << 20, 0)},
        {"short random", randomBytes(37, 6)},
    };
}

// Destination is exactly the raw size, and count is 0 because one whole frame is consumed. The
// header offers no call back to default mode, so the default-mode pass must run first.
TEST_F(Cdmm, RoundTripInBothModes)
{
    for (uint32_t codec : {kLzo, kZlib}) {
        for (const auto& s : samples()) {
            SCOPED_TRACE(std::string(s.name) + " codec " + std::to_string(codec));
            Bytes frame = frameOf(codec, s.data);
            ASSERT_GE(frame.size(), CDMM_FRAME_HEADER_SIZE);
            Bytes out;
            uint32_t count = 0;
            ASSERT_EQ(decompress(codec, frame, (uint32_t)s.data.size(), out, count), 0);
            EXPECT_EQ(out, s.data);
            EXPECT_EQ(count, 0u);
        }
    }
    CDMMSetModeProgressive(h);
    for (uint32_t codec : {kLzo, kZlib}) {
        for (const auto& s : samples()) {
            SCOPED_TRACE(std::string("progressive ") + s.name);
            Bytes frame = frameOf(codec, s.data), out;
            uint32_t count = 0;
            ASSERT_EQ(decompress(codec, frame, (uint32_t)s.data.size(), out, count), 0);
            EXPECT_EQ(out, s.data);
            EXPECT_EQ(count, 0u);
        }
    }
}

// Frame length is exact: capacity equal to it reproduces the same frame, one byte less or zero
// gives 12. Decompression into raw size minus one or zero also fails; the empty sample is skipped,
// where size minus one would wrap to 4294967295.
TEST_F(Cdmm, DestinationOneByteShortGives12)
{
    for (uint32_t codec : {kLzo, kZlib}) {
        for (const auto& s : samples()) {
            SCOPED_TRACE(std::string(s.name) + " codec " + std::to_string(codec));
            Bytes frame = frameOf(codec, s.data), again;
            const uint32_t exact = (uint32_t)frame.size();
            EXPECT_EQ(compress(codec, s.data, again, exact), 0);
            EXPECT_EQ(again, frame);
            EXPECT_EQ(compress(codec, s.data, again, exact - 1), CDMM_RC_DEST_TOO_SMALL);
            EXPECT_EQ(compress(codec, s.data, again, 0), CDMM_RC_DEST_TOO_SMALL);

            Bytes out;
            uint32_t count = 0;
            if (!s.data.empty()) {
                EXPECT_EQ(decompress(codec, frame, (uint32_t)s.data.size() - 1, out, count),
                          CDMM_RC_DEST_TOO_SMALL);
                EXPECT_EQ(decompress(codec, frame, 0, out, count), CDMM_RC_DEST_TOO_SMALL);
            }
        }
    }
}

// The block pipeline checks only these bounds before it compresses one
// piece; the frame must always fit in them, whatever the data.
TEST_F(Cdmm, FramesFitThePipelinesOutputBounds)
{
    // Sizes around the 16-byte LZO step and the 1000-byte zlib step, on random data. For n = 1000:
    // zlib bound 1000 + 22 + 1 = 1023, LZO bound 1000 + 63 + 72 = 1135.
    for (uint32_t n : {0u, 1u, 15u, 16u, 17u, 1000u, 1023u, 1024u, 65536u, 262144u + 7u}) {
        Bytes src = randomBytes(n, n + 7), frame;
        const uint64_t zlibBound = (uint64_t)n + 22 + (n + 999) / 1000;
        const uint64_t lzoBound = (uint64_t)n + (n + 15) / 16 + 72;
        EXPECT_EQ(compress(kZlib, src, frame, (uint32_t)zlibBound), 0) << n;
        EXPECT_EQ(compress(kLzo, src, frame, (uint32_t)lzoBound), 0) << n;
    }
}

// zlib pieces shorter than 1 KiB go out as stored blocks, longer ones are
// deflated. Pieces on both sides of that bound come back whole in both
// modes, and a context that moves between the two kinds of piece gives
// each the frame a fresh context gives it (no state leaks from one piece
// to the next).
TEST_F(Cdmm, ZlibPiecesOnBothSidesOfTheStoredBound)
{
    // stored marks sizes under 1024 that must come out as one stored deflate block.
    struct Case {
        uint32_t size;
        bool stored;
    } cases[] = {{0, true},      {1, true},      {100, true},    {1022, true},
                 {1023, true},   {1024, false},  {1025, false},  {4096, false}};
    CDMMContext* fresh = nullptr;
    ASSERT_EQ(CDMM_InitModule(nullptr, nullptr, nullptr, &fresh, nullptr), 0);
    std::vector<Bytes> frames;
    for (const Case& c : cases) {
        for (bool text : {true, false}) {
            SCOPED_TRACE(std::to_string(c.size) + (text ? " text" : " random"));
            Bytes src = text ? textBytes(c.size, c.size) : randomBytes(c.size, c.size);
            Bytes frame = frameOf(kZlib, src);
            // The smallest case, 0 stored bytes, gives an 11-byte payload and a 19-byte frame,
            // above the 16 required.
            ASSERT_GE(frame.size(), CDMM_FRAME_HEADER_SIZE + 8);
            const uint32_t payload = (uint32_t)frame.size() - CDMM_FRAME_HEADER_SIZE;
            const uint8_t* z = frame.data() + CDMM_FRAME_HEADER_SIZE;
            // The first two zlib bytes read as a big-endian number must be a multiple of 31 (the
            // RFC 1950 check bits).
            EXPECT_EQ((z[0] << 8 | z[1]) % 31, 0) << "zlib header check";
            // z[2] is the first deflate byte: bit 0 is BFINAL and bits 1 and 2 are BTYPE, where 0
            // means stored.
            const int firstBlockType = (z[2] >> 1) & 3;
            if (c.stored) {
                EXPECT_EQ(firstBlockType, 0);
                // 11 = 2 zlib header bytes + 1 byte of block header bits + 2 bytes LEN + 2 bytes
                // NLEN + 4 bytes Adler-32; e.g. 100 bytes give a 111-byte payload and a 119-byte
                // frame.
                EXPECT_EQ(payload, c.size + 11) << "one stored block: header, block head, checksum";
            } else if (text) {
                // Only text must deflate smaller; random pieces of 1 KiB or more are decoded but
                // not checked for block type or size.
                EXPECT_NE(firstBlockType, 0);
                EXPECT_LT(payload, c.size);
            }
            Bytes out;
            uint32_t count = 0;
            ASSERT_EQ(decompress(kZlib, frame, c.size, out, count), 0);
            EXPECT_EQ(out, src);
            frames.push_back(frame);

            // The same piece goes through a context that is closed and reopened after each use, so
            // every comparison is against a context with no history while h handles all sizes in
            // sequence.
            Bytes again(frame.size() + 64);
            uint8_t* dst = again.data();
            uint32_t produced = 0;
            ASSERT_EQ(CDMMCompressBuffer2Buffer(fresh, src.data(), c.size, &dst, (uint32_t)again.size(),
                                                kZlib, &produced), 0);
            again.resize(produced);
            EXPECT_EQ(again, frame) << "a fresh context gives another frame";
            ASSERT_EQ(CDMMCloseModule(&fresh), 0);
            ASSERT_EQ(CDMM_InitModule(nullptr, nullptr, nullptr, &fresh, nullptr), 0);
        }
    }
    EXPECT_EQ(CDMMCloseModule(&fresh), 0);

    // All the frames as one stream, fed in progressive mode a few bytes at
    // a time.
    Bytes stream, want;
    for (const Bytes& f : frames)
        stream.insert(stream.end(), f.begin(), f.end());
    for (const Case& c : cases)
        for (bool text : {true, false}) {
            Bytes src = text ? textBytes(c.size, c.size) : randomBytes(c.size, c.size);
            want.insert(want.end(), src.begin(), src.end());
        }
    // All sixteen frames (eight sizes, text and random each) are concatenated and fed 333 bytes at
    // a time to h in progressive mode; area of 8192 bytes exceeds the largest piece of 4096, so
    // every complete frame fits.
    CDMMSetModeProgressive(h);
    Bytes got, area(8192);
    size_t fed = 0, used = 0;
    Bytes pending;
    while (used < stream.size()) {
        // Once fed reaches the end, take is 0 and the same pending is sent again; if the library
        // still asks for input, the ASSERT below ends the test instead of looping forever.
        const size_t take = std::min<size_t>(333, stream.size() - fed);
        pending.insert(pending.end(), stream.begin() + fed, stream.begin() + fed + take);
        fed += take;
        uint8_t* dst = area.data();
        uint32_t produced = 0, left = 0;
        CDMMRetCode rc = CDMMDecompressBuffer2Buffer(h, pending.data(), (uint32_t)pending.size(), &dst,
                                                     (uint32_t)area.size(), kZlib, &produced, &left);
        if (rc == CDMM_RC_NEED_MORE_INPUT) {
            ASSERT_LT(fed, stream.size()) << "asks for more than the stream holds";
            continue;
        }
        ASSERT_EQ(rc, 0);
        got.insert(got.end(), area.begin(), area.begin() + produced);
        used += pending.size() - left;
        // left counts unconsumed bytes at the end of pending, so erasing up to end() - left keeps
        // exactly that tail for the next call.
        pending.erase(pending.begin(), pending.end() - left);
    }
    EXPECT_EQ(got, want);
}

// ---- progressive mode -----------------------------------------------------

TEST_F(Cdmm, PartialInputAsksForTheExactCount)
{
    // Every prefix from empty to one byte short asks for more: 8 while the header is incomplete,
    // then the whole frame length n once the header is readable.
    CDMMSetModeProgressive(h);
    for (uint32_t codec : {kLzo, kZlib}) {
        Bytes src = textBytes(3000, 7);
        Bytes frame = frameOf(codec, src), out;
        const uint32_t n = (uint32_t)frame.size();
        for (uint32_t k = 0; k < n; ++k) {
            Bytes part(frame.begin(), frame.begin() + k);
            uint32_t count = 0;
            ASSERT_EQ(decompress(codec, part, 4096, out, count), CDMM_RC_NEED_MORE_INPUT) << k;
            ASSERT_EQ(count, k < CDMM_FRAME_HEADER_SIZE ? CDMM_FRAME_HEADER_SIZE : n) << k;
        }
        EXPECT_TRUE(log.empty());  // asking for input is no error
    }
}

// Stream: frames of a (5000), b (3000) and half of c's frame. With 20000 bytes, a and b decode and
// count equals half. With 7999 bytes, a fits but b needs 3000 and only 2999 remain, so everything
// after fa is left.
TEST_F(Cdmm, ProgressiveDecodesWholeFramesAndLeavesTheRest)
{
    CDMMSetModeProgressive(h);
    for (uint32_t codec : {kLzo, kZlib}) {
        Bytes a = textBytes(5000, 8), b = randomBytes(3000, 9), c = textBytes(7000, 10);
        Bytes fa = frameOf(codec, a), fb = frameOf(codec, b), fc = frameOf(codec, c);
        Bytes stream = fa;
        stream.insert(stream.end(), fb.begin(), fb.end());
        const size_t half = fc.size() / 2;
        stream.insert(stream.end(), fc.begin(), fc.begin() + half);

        Bytes out, ab = a;
        ab.insert(ab.end(), b.begin(), b.end());
        uint32_t count = 0;
        ASSERT_EQ(decompress(codec, stream, 20000, out, count), 0);
        EXPECT_EQ(out, ab);
        EXPECT_EQ(count, half);

        // Room for the first piece only: the second waits for a later call.
        ASSERT_EQ(decompress(codec, stream, 5000 + 2999, out, count), 0);
        EXPECT_EQ(out, a);
        EXPECT_EQ(count, stream.size() - fa.size());
    }
}

// In default mode the same cuts are corrupt rather than incomplete: 1 and 7 inside the header, 8 a
// header with no payload, and one byte short. Two whole frames need 6000 bytes; 5999 fails
// outright instead of delivering the first.
TEST_F(Cdmm, DefaultModeRefusesPartialInput)
{
    for (uint32_t codec : {kLzo, kZlib}) {
        Bytes src = textBytes(3000, 11);
        Bytes frame = frameOf(codec, src), out;
        uint32_t count = 0;
        for (size_t k : {size_t(1), size_t(7), size_t(8), frame.size() - 1}) {
            Bytes part(frame.begin(), frame.begin() + k);
            EXPECT_EQ(decompress(codec, part, 4096, out, count), CDMM_RC_CORRUPT) << k;
        }
        Bytes two = frame;
        two.insert(two.end(), frame.begin(), frame.begin() + 5);
        EXPECT_EQ(decompress(codec, two, 8192, out, count), CDMM_RC_CORRUPT);
        // Whole frames must all fit in default mode.
        two.resize(frame.size());
        two.insert(two.end(), frame.begin(), frame.end());
        EXPECT_EQ(decompress(codec, two, 5999, out, count), CDMM_RC_DEST_TOO_SMALL);
        EXPECT_EQ(decompress(codec, two, 6000, out, count), 0);
        EXPECT_EQ(out.size(), 6000u);
        // No input, no output.
        EXPECT_EQ(decompress(codec, Bytes{}, 0, out, count), 0);
        EXPECT_EQ(count, 0u);
    }
}

// Progressive mode treats an empty source as an incomplete header and asks for 8 bytes, where
// default mode returns success.
TEST_F(Cdmm, ProgressiveEmptySourceAsksForAHeader)
{
    CDMMSetModeProgressive(h);
    Bytes out;
    uint32_t count = 0;
    EXPECT_EQ(decompress(kZlib, Bytes{}, 16, out, count), CDMM_RC_NEED_MORE_INPUT);
    EXPECT_EQ(count, CDMM_FRAME_HEADER_SIZE);
}

// ---- damaged input --------------------------------------------------------

Bytes header(uint32_t raw, uint32_t comp, size_t payload)
{
    // Writes raw and comp big-endian at offsets 0 and 4, then payload bytes of 0x11 as filler;
    // payload need not match comp.
    Bytes b = {(uint8_t)(raw >> 24), (uint8_t)(raw >> 16), (uint8_t)(raw >> 8), (uint8_t)raw,
               (uint8_t)(comp >> 24), (uint8_t)(comp >> 16), (uint8_t)(comp >> 8), (uint8_t)comp};
    b.resize(8 + payload, 0x11);
    return b;
}

// Headers no encoder can write are refused at once, even in progressive
// mode: they must not make a reader wait for gigabytes.
TEST_F(Cdmm, ImpossibleHeadersAreCorruptNotIncomplete)
{
    // Each case gives 16 payload bytes, and each must be corrupt with one log line rather than a
    // request for input. E.g. for frame length beyond 32 bits, 8 + 0xFFFFFFF9 is 2^32 + 1, a count
    // no uint32_t can report.
    CDMMSetModeProgressive(h);
    struct Case {
        const char* name;
        uint32_t codec, raw, comp;
    } cases[] = {
        {"empty payload", kLzo, 0, 0},
        {"zlib payload below its minimum", kZlib, 10, 7},
        {"lzo payload below its minimum", kLzo, 10, 2},
        {"payload far above its raw length", kZlib, 100, 100000},
        {"4 GiB payload", kLzo, 100, 0xFFFFFFFF},
        {"frame length beyond 32 bits", kLzo, 0xFFFFFFFF, 0xFFFFFFF9},
        {"raw length beyond any expansion", kZlib, 0x7FFFFFFF, 16},
    };
    for (const auto& c : cases) {
        Bytes in = header(c.raw, c.comp, 16), out;
        uint32_t count = 0;
        log.clear();
        EXPECT_EQ(decompress(c.codec, in, 1 << 16, out, count), CDMM_RC_CORRUPT) << c.name;
        EXPECT_EQ(log.size(), 1u) << c.name;
    }
}

// Flips bits 0, 3 and 7 of every payload byte, leaving the header alone. For zlib a success must
// still yield the original bytes; for LZO the output is not compared, only the code and the guard
// zone are checked.
TEST_F(Cdmm, FlippedBitsFailOrDecodeWithinBounds)
{
    Bytes src = textBytes(4000, 12);
    for (uint32_t codec : {kLzo, kZlib}) {
        Bytes frame = frameOf(codec, src), out;
        for (size_t i = CDMM_FRAME_HEADER_SIZE; i < frame.size(); ++i) {
            for (int bit : {0, 3, 7}) {
                Bytes bad = frame;
                bad[i] ^= (uint8_t)(1 << bit);
                uint32_t count = 0;
                CDMMRetCode rc = decompress(codec, bad, 4000, out, count);
                if (codec == kZlib) {
                    // The checksum catches every change of content; only
                    // the unused bits of the last deflate byte may flip.
                    if (rc == CDMM_RC_OK) {
                        EXPECT_EQ(out, src) << i << ":" << bit;
                    } else {
                        EXPECT_EQ(rc, CDMM_RC_CORRUPT) << i << ":" << bit;
                    }
                } else {
                    EXPECT_TRUE(rc == CDMM_RC_OK || rc == CDMM_RC_CORRUPT) << rc;
                }
            }
        }
    }
}

// 700 rounds per mode and codec over two concatenated frames, one to four edits each: overwrite a
// random byte, truncate to a random length of at least 1, or overwrite a header byte of the first
// frame. Capacity is random in 0 to 2499, and the fixed seed makes failures repeatable.
TEST_F(Cdmm, RandomlyDamagedStreamsNeverEscapeTheirBuffers)
{
    std::mt19937 rng(2024);
    for (bool progressive : {false, true}) {
        // Progressive mode stays set for the rest of the test, which is why the default pass runs
        // first.
        if (progressive)
            CDMMSetModeProgressive(h);
        for (uint32_t codec : {kLzo, kZlib}) {
            Bytes src = textBytes(1500, 13), src2 = randomBytes(300, 14);
            Bytes base = frameOf(codec, src), f2 = frameOf(codec, src2);
            base.insert(base.end(), f2.begin(), f2.end());
            for (int round = 0; round < 700; ++round) {
                Bytes bad = base;
                int edits = 1 + (int)(rng() % 4);
                for (int e = 0; e < edits; ++e) {
                    switch (rng() % 3) {
                    case 0: bad[rng() % bad.size()] = (uint8_t)rng(); break;
                    case 1: bad.resize(rng() % bad.size() + 1); break;
                    default: bad[rng() % std::min<size_t>(bad.size(), 8)] = (uint8_t)rng(); break;
                    }
                }
                uint32_t cap = (uint32_t)(rng() % 2500);
                Bytes out;
                uint32_t count = 0;
                CDMMRetCode rc = decompress(codec, bad, cap, out, count);
                ASSERT_TRUE(rc == CDMM_RC_OK || rc == CDMM_RC_CORRUPT ||
                            rc == CDMM_RC_DEST_TOO_SMALL ||
                            (progressive && rc == CDMM_RC_NEED_MORE_INPUT))
                    << rc;
                // A request for input must name more bytes than were supplied, or the caller would
                // repeat the same call forever.
                if (rc == CDMM_RC_NEED_MORE_INPUT) {
                    EXPECT_GT(count, bad.size());
                }
            }
        }
    }
}

// An LZO frame passed as codec 2 is not a zlib stream, so the result is CDMM_RC_CORRUPT, not
// CDMM_RC_CODEC_FAILURE.
TEST_F(Cdmm, WrongCodecForAFrameIsAFailure)
{
    Bytes src = textBytes(2000, 15);
    Bytes lzoFrame = frameOf(kLzo, src), out;
    uint32_t count = 0;
    EXPECT_EQ(decompress(kZlib, lzoFrame, 2000, out, count), CDMM_RC_CORRUPT);
}

}  // namespace
