// The digest library through its flat interface (libzeldcm.so).
#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <string>
#include <vector>

#include "dcm_test_util.h"
#include "zel/dcm.h"

using dcmtest::LogSink;
using dcmtest::Trio;

namespace {

// Tests the digest library's flat C interface: streamed contexts (init, optional reset with a
// type, writes, reads in forms 0 to 5, close), their refusals and logging, the memory callbacks,
// and the one-shot buffer digest. Ctx wraps one context with a LogSink, and digestOf builds a
// reference digest in a fresh context, which streamed, reset and one-shot results are compared
// against. OneShot wraps DCMMComputeBufferDigest around a prefilled buffer so that bytes written
// past the reported length show up. kTagB64 is the text form 5 puts before the form 2 Base64, as
// FormsAgreeForEveryType checks.
constexpr const char* kTagB64 = "0oelSZRaeC0AAQAK63wBYE++";
const std::string kAbc = "abc";

// Reinterprets the string's own bytes for the API without copying; an empty string still gives a
// non-null pointer with size 0.
const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

/* A context with a log sink; closed at the end. */
struct Ctx {
    // Stays null until DCMInitModule succeeds. DCMCloseModule(&c) nulls it, so a test may close
    // the context itself and the destructor then skips it.
    DCMContext* c = nullptr;
    LogSink log;
    // With the default DCM_DIGEST_NONE no reset is made, so the context only counts bytes and
    // refuses DCMReset.
    explicit Ctx(DcmDigestType type = DCM_DIGEST_NONE)
    {
        EXPECT_EQ(DCMInitModule(nullptr, nullptr, nullptr, &c, nullptr), 0);
        EXPECT_EQ(DCMSetLogCb(c, &LogSink::cb, &log), 0);
        if (type != DCM_DIGEST_NONE) {
            EXPECT_EQ(DCMResetWithDigestType(c, type), 0);
        }
    }
    ~Ctx()
    {
        if (c)
            DCMCloseModule(&c);
    }
    // The cast narrows the string size to the 32-bit length DCMWrite takes. A failing ASSERT
    // returns only from this helper, not from the test.
    void write(const std::string& s) { ASSERT_EQ(DCMWrite(c, bytes(s), static_cast<uint32_t>(s.size())), 0); }
    /* The result as a string (form 0 as raw bytes); "<rc N>" on failure. */
    std::string read(DCMMRetFormat form)
    {
        char* res = nullptr;
        // Starts at 99 so that a call leaving it untouched is told apart from one that sets 0: a
        // null result then reads "<null with length>".
        uint64_t len = 99;
        DCMRetCode rc = DCMGetCurrResult(c, &res, &len, form);
        if (rc != 0)
            return "<rc " + std::to_string(rc) + ">";
        if (res == nullptr)
            return len == 0 ? "<null>" : "<null with length>";
        // For text forms the zero byte must sit exactly at len, so strlen equals the reported
        // length.
        if (form != DCMM_FORMAT_BIN) {
            EXPECT_EQ(std::strlen(res), len) << "text form " << form << " ends with its zero byte";
        }
        // Built with an explicit length so raw form 0 bytes, zeros included, are kept.
        return std::string(res, static_cast<size_t>(len));
    }
    // The count of bytes written since the last reset, which also holds for type NONE.
    uint64_t size()
    {
        uint64_t n = 0;
        EXPECT_EQ(DCMGetDataSize(c, &n), 0);
        return n;
    }
};

// A fresh context of the type, one write, one read: the reference every other comparison uses.
std::string digestOf(DcmDigestType type, const std::string& data, DCMMRetFormat form)
{
    Ctx x(type);
    x.write(data);
    return x.read(form);
}

// The unsigned char cast keeps toupper defined for bytes above 127.
std::string upper(std::string s)
{
    for (auto& ch : s)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

// Uppercase hex, high nibble first. For example byte 0x5D gives '5' from 0x5D >> 4 and 'D' from
// 0x5D & 15, matching the case of form 1.
std::string hexOf(const std::string& raw)
{
    static const char* h = "0123456789ABCDEF";
    std::string out;
    for (unsigned char ch : raw) {
        out += h[ch >> 4];
        out += h[ch & 15];
    }
    return out;
}

// Lengths for "abc". SHA-256 gives 32 raw bytes, 64 hex characters and 44 Base64 characters (11
// groups of 4 for 32 bytes), and form 5 adds the 24-character tag for 68. SHA-512 gives 64 bytes,
// 88 Base64 and 112 in form 5; MD5's 16 bytes give 24; SHA-1's 20 bytes give 28 + 24 = 52.
TEST(StreamForms, LengthsPerForm)
{
    struct Case {
        DcmDigestType type;
        DCMMRetFormat form;
        size_t len;
    } cases[] = {
        {DCM_DIGEST_SHA256, 0, 32}, {DCM_DIGEST_SHA256, 1, 64}, {DCM_DIGEST_SHA256, 2, 44},
        {DCM_DIGEST_SHA256, 3, 64}, {DCM_DIGEST_SHA256, 4, 64}, {DCM_DIGEST_SHA256, 5, 68},
        {DCM_DIGEST_SHA512, 5, 112}, {DCM_DIGEST_SHA512, 2, 88},   {DCM_DIGEST_MD5, 2, 24},
        {DCM_DIGEST_SHA1, 5, 52},   {DCM_DIGEST_XXH32, 0, 4},     {DCM_DIGEST_XXH64, 2, 12},
        {DCM_DIGEST_SHA3_384, 1, 96}, {DCM_DIGEST_SHA224, 0, 28},
    };
    for (const auto& c : cases)
        EXPECT_EQ(digestOf(c.type, kAbc, c.form).size(), c.len) << "type " << c.type << " form " << c.form;
}

TEST(StreamForms, FormsAgreeForEveryType)
{
    // Types 1 to 12 are every streaming type with a digest.
    for (DcmDigestType t = 1; t <= 12; ++t) {
        SCOPED_TRACE("type " + std::to_string(t));
        Ctx x(t);
        x.write("some data");
        // Several reads from one context in a row must agree, so reading does not consume or
        // finalize the stream.
        const std::string raw = x.read(0), hex = x.read(1), b64 = x.read(2);
        EXPECT_EQ(x.read(3), hex);
        EXPECT_EQ(upper(x.read(4)), hex);
        // This only holds because each digest of "some data" has at least one of the letters A to
        // F in its hex.
        EXPECT_NE(x.read(4), hex) << "forms 1 and 4 differ in case";
        EXPECT_EQ(x.read(5), kTagB64 + b64);
        std::string be = raw;
        // For xxHash, form 0 is little-endian while the hex is big-endian. XXH32 of nothing is raw
        // 05 5D CC 02 but "02CC5D05", so the raw bytes are reversed before hexOf.
        if (t == DCM_DIGEST_XXH32 || t == DCM_DIGEST_XXH64)
            be.assign(raw.rbegin(), raw.rend()); /* form 0 is least significant first */
        EXPECT_EQ(hexOf(be), hex);
    }
}

// A read with no write gives the digest of empty input; its form 5 text starts with kTagB64.
TEST(StreamForms, Sha256OfNothingInForm5)
{
    Ctx x(DCM_DIGEST_SHA256);
    EXPECT_EQ(x.read(5), "0oelSZRaeC0AAQAK63wBYE++47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
}

TEST(StreamForms, Xxh32OfNothing)
{
    Ctx x(DCM_DIGEST_XXH32);
    EXPECT_EQ(x.read(1), "02CC5D05");
    EXPECT_EQ(x.read(0), std::string("\x05\x5D\xCC\x02", 4));
    EXPECT_EQ(x.read(4), "02cc5d05");
}

// Form 6 is out of range. The call returns 2 and logs, leaves res2 null and len2 at 7, and the
// text res got from form 4 still reads the same, so the refusal does not overwrite the context's
// result.
TEST(StreamForms, UnknownFormatWritesNothing)
{
    Ctx x(DCM_DIGEST_SHA256);
    char* res = nullptr;
    uint64_t len = 0;
    ASSERT_EQ(DCMGetCurrResult(x.c, &res, &len, 4), 0);
    const std::string before(res);
    char* res2 = nullptr;
    uint64_t len2 = 7;
    EXPECT_EQ(DCMGetCurrResult(x.c, &res2, &len2, 6), 2);
    EXPECT_TRUE(x.log.has("Unknown return format : 6"));
    EXPECT_EQ(std::string(res), before);
    EXPECT_EQ(res2, nullptr);
    EXPECT_EQ(len2, 7u);
}

// Type NONE still counts written bytes (the empty write adds 0), while every form reads a null
// result of length 0.
TEST(TypeNone, CountsOnlyAndReadsNull)
{
    Ctx x;
    x.write("0123456789");
    x.write("");
    for (DCMMRetFormat f = 0; f <= 5; ++f)
        EXPECT_EQ(x.read(f), "<null>") << "form " << f;
    EXPECT_EQ(x.size(), 10u);
}

TEST(Streaming, ReadWriteReadGivesDigestOfAllData)
{
    // 100 + 236 = 336 bytes in two writes, so b's write starts inside a partly filled block and
    // crosses further block boundaries.
    const std::string a(100, 'a'), b = "and the rest, past a block boundary " + std::string(200, 'b');
    for (DcmDigestType t = 1; t <= 12; ++t) {
        SCOPED_TRACE("type " + std::to_string(t));
        Ctx x(t);
        x.write(a);
        // A read between writes does not finalize: the later write goes on, and the final digest
        // equals a one-write digest of a + b.
        EXPECT_EQ(x.read(4), digestOf(t, a, 4));
        EXPECT_EQ(x.read(4), digestOf(t, a, 4)) << "reading twice";
        x.write(b);
        EXPECT_EQ(x.read(0), digestOf(t, a + b, 0));
        EXPECT_EQ(x.size(), a.size() + b.size());
    }
}

// Both reset calls restart the count, including a switch to NONE. The trace is 5, then 0, then 3
// discarded by the typed reset, then 7, then 2 under NONE.
TEST(Streaming, ByteCountRunsFromResetToReset)
{
    Ctx x(DCM_DIGEST_MD5);
    x.write("12345");
    EXPECT_EQ(x.size(), 5u);
    ASSERT_EQ(DCMReset(x.c), 0);
    EXPECT_EQ(x.size(), 0u);
    x.write("123");
    ASSERT_EQ(DCMResetWithDigestType(x.c, DCM_DIGEST_XXH64), 0);
    EXPECT_EQ(x.size(), 0u);
    x.write("1234567");
    EXPECT_EQ(x.size(), 7u);
    ASSERT_EQ(DCMResetWithDigestType(x.c, DCM_DIGEST_NONE), 0);
    x.write("12");
    EXPECT_EQ(x.size(), 2u);
}

// Reset drops both the written data and any cached result from the earlier read.
TEST(Streaming, ResetStartsOver)
{
    for (DcmDigestType t = 1; t <= 12; ++t) {
        Ctx x(t);
        x.write("garbage");
        x.read(1);
        ASSERT_EQ(DCMReset(x.c), 0);
        x.write(kAbc);
        EXPECT_EQ(x.read(1), digestOf(t, kAbc, 1)) << "type " << t;
    }
}

// A null pointer with length 0 is an accepted empty write. With length 5 it returns 2 and counts
// nothing, so the digest stays that of empty input.
TEST(Streaming, NullDataIsRefusedUnlessEmpty)
{
    Ctx x(DCM_DIGEST_SHA1);
    EXPECT_EQ(DCMWrite(x.c, nullptr, 0), 0);
    EXPECT_EQ(DCMWrite(x.c, nullptr, 5), 2);
    EXPECT_EQ(x.size(), 0u);
    EXPECT_EQ(x.read(1), digestOf(DCM_DIGEST_SHA1, "", 1));
}

// Exactly one entry: the file tag is "DCM/Src/DCM" without an extension, at severity 3.
TEST(Refusals, ResetWithoutDigestType)
{
    Ctx x;
    EXPECT_EQ(DCMReset(x.c), 2);
    ASSERT_EQ(x.log.entries.size(), 1u);
    EXPECT_EQ(x.log.entries[0].text, "Unable to call DCMReset when no Digest is setted");
    EXPECT_EQ(x.log.entries[0].file, "DCM/Src/DCM");
    EXPECT_EQ(x.log.entries[0].severity, 3);
}

TEST(Refusals, UnknownTypeClearsStateAndKeepsType)
{
    // 13 is one past the last type, -1 is negative and 1000 is far out.
    for (DcmDigestType bad : {13, -1, 1000}) {
        Ctx x(DCM_DIGEST_SHA256);
        x.write("data before the refused reset");
        // The refused reset still drops the data: the count becomes 0 and the digest is the empty
        // SHA-256 one. The context keeps SHA-256, so later writes hash and DCMReset succeeds.
        EXPECT_EQ(DCMResetWithDigestType(x.c, bad), 2);
        EXPECT_TRUE(x.log.has("Unknown digest type : " + std::to_string(bad)));
        EXPECT_EQ(x.size(), 0u);
        EXPECT_EQ(x.read(1), digestOf(DCM_DIGEST_SHA256, "", 1)) << "empty state of the former type";
        x.write(kAbc);
        EXPECT_EQ(x.read(1), digestOf(DCM_DIGEST_SHA256, kAbc, 1));
        ASSERT_EQ(DCMReset(x.c), 0) << "the former type stays";
    }
}

// Each case gives only part of the callback set. All three null (the default elsewhere) and all
// three given (Module tests) are both accepted.
TEST(Refusals, InconsistentMemoryCallbacks)
{
    struct Case {
        ZelMallocCb m;
        ZelReallocCb r;
        ZelFreeCb f;
    } cases[] = {
        {nullptr, nullptr, Trio::release}, {Trio::alloc, nullptr, nullptr},
        {Trio::alloc, Trio::re, nullptr},  {nullptr, Trio::re, nullptr},
        {Trio::alloc, nullptr, Trio::release},
    };
    for (const auto& c : cases) {
        DCMContext* ctx = nullptr;
        // There is no context and so no log callback yet, so the refusal goes to standard error.
        // It names the function and carries severity 3 in its tab-separated field.
        testing::internal::CaptureStderr();
        EXPECT_EQ(DCMInitModule(c.m, c.r, c.f, &ctx, nullptr), 2);
        std::string err = testing::internal::GetCapturedStderr();
        // A refused init leaves the output pointer null.
        EXPECT_EQ(ctx, nullptr);
        EXPECT_NE(err.find("DCMInitModule"), std::string::npos) << err;
        EXPECT_NE(err.find("\t3\t:Inconsistant memory callbacks value"), std::string::npos) << err;
    }
}

TEST(Refusals, NullContext)
{
    testing::internal::CaptureStderr();
    uint64_t n = 0;
    char* res = nullptr;
    uint32_t v = 0;
    DCMContext* none = nullptr;
    // All ten calls run inside the capture, and each one logs a line.
    const DCMRetCode codes[] = {
        DCMCloseModule(nullptr), DCMCloseModule(&none), DCMGetModuleVersion(nullptr, &v),
        DCMSetLogCb(nullptr, nullptr, nullptr), DCMSetLogLevel(nullptr, 3),
        DCMResetWithDigestType(nullptr, 1), DCMReset(nullptr), DCMWrite(nullptr, bytes(kAbc), 3),
        DCMGetCurrResult(nullptr, &res, &n, 1), DCMGetDataSize(nullptr, &n)};
    // The four memory calls return null or do nothing with a null context, and each logs too.
    EXPECT_EQ(DCMMemAlloc(nullptr, 8), nullptr);
    EXPECT_EQ(DCMMemRealloc(nullptr, nullptr, 8), nullptr);
    DCMMemFree(nullptr, nullptr);
    DCMMemUnmanage(nullptr, nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    for (DCMRetCode rc : codes)
        EXPECT_EQ(rc, 2);
    // Each line starts with a newline, then a number, the time stamp, file:function:line, severity
    // 3, and the message. The group captures the function name.
    const std::regex line(R"(\n\d+\t \d\d/\d\d/\d{4} \d\d:\d\d:\d\d\tDCM/Src/DCM:(\w+):\d+\t3\t:Module not initialized)");
    size_t count = std::distance(std::sregex_iterator(err.begin(), err.end(), line), std::sregex_iterator());
    // 14 = ten return-code calls plus four memory calls, each logging exactly one line.
    EXPECT_EQ(count, 14u) << err;
    EXPECT_NE(err.find("DCM/Src/DCM:DCMWrite:"), std::string::npos);
}

// Failures (severity 3) show at level 2 and above, and the close trace (severity 0) only at 5 and
// above. 0x80000000 shows both, which it could not if the level were compared as a signed 32-bit
// value, since that would make it negative.
TEST(Logging, LevelsCompareUnsigned)
{
    struct Case {
        uint32_t level;
        bool failureShown, traceShown;
    } cases[] = {{0, false, false}, {1, false, false}, {2, true, false}, {3, true, false},
                 {4, true, false},  {5, true, true},   {0x80000000u, true, true}};
    for (const auto& c : cases) {
        LogSink log;
        DCMContext* ctx = nullptr;
        ASSERT_EQ(DCMInitModule(nullptr, nullptr, nullptr, &ctx, nullptr), 0);
        // The callback is set before the level, and both go before the refused DCMReset so it is
        // logged under them.
        DCMSetLogCb(ctx, &LogSink::cb, &log);
        DCMSetLogLevel(ctx, c.level);
        EXPECT_EQ(DCMReset(ctx), 2);
        EXPECT_EQ(DCMCloseModule(&ctx), 0);
        EXPECT_EQ(ctx, nullptr);
        EXPECT_EQ(log.has("Unable to call DCMReset when no Digest is setted"), c.failureShown) << c.level;
        EXPECT_EQ(log.has("DCMCloseModule"), c.traceShown) << c.level;
        for (const auto& e : log.entries)
            EXPECT_EQ(e.severity, e.text == "DCMCloseModule" ? 0 : 3);
    }
}

TEST(Logging, StandardErrorLineWithoutCallback)
{
    DCMContext* ctx = nullptr;
    ASSERT_EQ(DCMInitModule(nullptr, nullptr, nullptr, &ctx, nullptr), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(DCMResetWithDigestType(ctx, 13), 2);
    const std::string err = testing::internal::GetCapturedStderr();
    DCMCloseModule(&ctx);
    // regex_match over the whole capture means exactly one line is written, with a leading newline
    // and no trailing one.
    EXPECT_TRUE(std::regex_match(
        err, std::regex(R"(\n\d+\t \d\d/\d\d/\d{4} \d\d:\d\d:\d\d\tDCM/Src/DCM:DCMResetWithDigestType:\d+\t3\t:Unknown digest type : 13)")))
        << err;
}

// The trio counters are static, so they are cleared first.
TEST(Module, VersionAndMemoryTrio)
{
    Trio::clear();
    DCMContext* ctx = nullptr;
    uint32_t v = 0, v2 = 0;
    ASSERT_EQ(DCMInitModule(Trio::alloc, Trio::re, Trio::release, &ctx, &v), 0);
    // Init reports the version through its last pointer, and DCMGetModuleVersion agrees.
    EXPECT_EQ(v, 1000u);
    EXPECT_EQ(DCMGetModuleVersion(ctx, &v2), 0);
    EXPECT_EQ(v2, 1000u);
    void* p = DCMMemAlloc(ctx, 16);
    EXPECT_EQ(Trio::allocs, 1);
    // DCMMemRealloc with a null block calls the allocate callback, not realloc, so allocs rises to
    // 2 while reallocs stays 0.
    void* q = DCMMemRealloc(ctx, nullptr, 8);
    EXPECT_EQ(Trio::allocs, 2) << "a null block is allocated";
    p = DCMMemRealloc(ctx, p, 64);
    EXPECT_EQ(Trio::reallocs, 1);
    DCMMemFree(ctx, p);
    DCMMemFree(ctx, q);
    EXPECT_EQ(Trio::frees, 2);
    DCMMemUnmanage(ctx, nullptr);
    EXPECT_EQ(DCMCloseModule(&ctx), 0);
    // Closing adds no allocation, and the context was not counted when init made it.
    EXPECT_EQ(Trio::allocs, 2) << "the context itself comes from the C runtime";
}

// Streams "abc" through xxHash with the counting trio, then checks which result forms allocate and
// how a refused allocation is handled.
TEST(Module, XxhashBase64GoesThroughTheAllocator)
{
    for (DcmDigestType t : {DCM_DIGEST_XXH32, DCM_DIGEST_XXH64}) {
        Trio::clear();
        DCMContext* ctx = nullptr;
        ASSERT_EQ(DCMInitModule(Trio::alloc, Trio::re, Trio::release, &ctx, nullptr), 0);
        ASSERT_EQ(DCMResetWithDigestType(ctx, t), 0);
        ASSERT_EQ(DCMWrite(ctx, bytes(kAbc), 3), 0);
        char* res = nullptr;
        uint64_t len = 0;
        ASSERT_EQ(DCMGetCurrResult(ctx, &res, &len, 1), 0);
        // Hex and earlier reads need no trio block.
        EXPECT_EQ(Trio::allocs, 0) << "hexadecimal needs no block";
        ASSERT_EQ(DCMGetCurrResult(ctx, &res, &len, 2), 0);
        // Base64 for xxHash takes one block from the trio and frees one within the call.
        EXPECT_EQ(Trio::allocs, 1);
        EXPECT_EQ(Trio::frees, 1);
        const std::string b64(res, len);
        // From here alloc and re return null without counting.
        Trio::fail = true;
        for (DCMMRetFormat f : {2u, 5u}) {
            char* res2 = nullptr;
            uint64_t len2 = 0;
            // Forms 2 and 5 both need the refused block and return 1, leaving res2 null.
            EXPECT_EQ(DCMGetCurrResult(ctx, &res2, &len2, f), 1);
            EXPECT_EQ(res2, nullptr);
            // res still points at the earlier form 2 text, so a failed read keeps the previous
            // result.
            EXPECT_EQ(std::string(res), b64) << "result buffer unchanged";
        }
        Trio::fail = false;
        // Once allocation works again, form 5 is the tag followed by the same Base64.
        ASSERT_EQ(DCMGetCurrResult(ctx, &res, &len, 5), 0);
        EXPECT_EQ(std::string(res), kTagB64 + b64);
        DCMCloseModule(&ctx);
    }
}

// ---- one-shot buffer digest ----------------------------------------------

struct OneShot {
    // Collects what the record's callback receives; the quiet case sets the record's logLevel to 1
    // to silence it.
    LogSink log;
    DCMLogCtxt rec{&LogSink::cb, &log, 0, 3, 0, 0};
    // 300 bytes of 0x7f with a default capacity of 256, so any write past the reported length or
    // the capacity is visible.
    std::vector<char> buf = std::vector<char>(300, '\x7f');
    // In: the capacity. Out: the result length without a zero byte. Failures leave it at the
    // capacity.
    uint64_t len = 0;
    // An empty key is passed as a pointer with size 0. withRecord false passes a null record, so
    // the given context's settings, or standard error, take over.
    DCMRetCode run(const std::string& data, DCMMDigestType type, DCMMRetFormat form,
                   uint64_t capacity = 256, const std::string& key = "", DCMContext* ctx = nullptr,
                   bool withRecord = true)
    {
        len = capacity;
        return DCMMComputeBufferDigest(bytes(data), data.size(), type, form, bytes(key), key.size(),
                                       buf.data(), &len, withRecord ? &rec : nullptr, ctx);
    }
    // Copies exactly len bytes; the form argument is not used.
    std::string result(DCMMRetFormat) const { return std::string(buf.data(), static_cast<size_t>(len)); }
};

TEST(BufferDigest, MatchesStreamedDigest)
{
    // Maps one-shot type numbers to the matching stream numbers: 1 to 5 are the same, and others
    // move (8 to 6, 12 to 10, 14 to 7 and so on).
    const struct {
        DCMMDigestType oneShot;
        DcmDigestType stream;
    } map[] = {{1, 1},  {2, 2},  {3, 3},  {4, 4},  {5, 5},  {8, 6},  {12, 10},
               {14, 7}, {15, 8}, {16, 9}, {17, 11}, {18, 12}};
    for (const auto& m : map) {
        for (DCMMRetFormat f = 0; f <= 5; ++f) {
            OneShot o;
            ASSERT_EQ(o.run("one-shot data", m.oneShot, f), 0);
            EXPECT_EQ(o.result(f), digestOf(m.stream, "one-shot data", f)) << m.oneShot << "/" << f;
            if (f != 0) {
                // A text form ends with a zero byte just past len, so len excludes it.
                EXPECT_EQ(o.buf[o.len], '\0');
            }
        }
    }
}

// Text forms need one byte more than the text for the zero byte. SHA-256 hex needs 64 + 1 = 65 and
// form 5 needs 68 + 1 = 69, so 64 and 68 fail, while raw form 0 fits in exactly 32. Type 10 (with
// key "k") words its raw-size failure differently, reports it even for form 1 at 31 bytes, and
// also logs the HMAC finalizing error.
TEST(BufferDigest, ResultCapacity)
{
    struct Case {
        DCMMDigestType type;
        DCMMRetFormat form;
        uint64_t capacity;
        DCMRetCode rc;
        const char* message;
    } cases[] = {
        {3, 1, 65, 0, nullptr},
        {3, 1, 64, 1, "digest result buffer too short (64B) to store text digest (65B)"},
        {3, 5, 69, 0, nullptr},
        {3, 5, 68, 1, "digest result buffer too short (68B) to store text digest (69B)"},
        {3, 0, 32, 0, nullptr},
        {3, 0, 31, 1, "digest result buffer too short (31B) to store digest (32B)"},
        {14, 0, 4, 0, nullptr},
        {10, 1, 65, 0, nullptr},
        {10, 1, 64, 1, "digest result buffer too short (64B) to store text digest (65B)"},
        {10, 0, 32, 0, nullptr},
        {10, 1, 31, 1, "Digest result buffer too short (31B) to store digest (32B)"},
        {10, 0, 31, 1, "Digest result buffer too short (31B) to store digest (32B)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.form) + "/" + std::to_string(c.capacity));
        OneShot o;
        EXPECT_EQ(o.run(kAbc, c.type, c.form, c.capacity, "k"), c.rc);
        if (c.message) {
            EXPECT_TRUE(o.log.has(c.message)) << testing::PrintToString(o.log.texts());
            // A refusal leaves the caller's length at the capacity it passed.
            EXPECT_EQ(o.len, c.capacity) << "length untouched on failure";
        } else {
            EXPECT_TRUE(o.log.entries.empty());
            // Success writes nothing at or beyond the capacity; every form 0 success here has
            // capacity equal to the raw size.
            EXPECT_EQ(o.buf[c.capacity], '\x7f') << "nothing past the capacity";
            if (c.form == 0) {
                EXPECT_EQ(o.len, c.capacity);
            }
        }
        if (c.type == 10 && c.rc == 1) {
            EXPECT_TRUE(o.log.has("Error finilizing for HMAC : 1"));
        }
    }
}

// Out-of-range types 0 and 23 and form 6 each return 1, not the 2 that stream calls use. Each logs
// the specific cause, then the wrapping error, in that order, at severity 3 from
// "DCM/Src/DCM_misc".
TEST(BufferDigest, UnknownTypeOrFormat)
{
    struct Case {
        DCMMDigestType type;
        DCMMRetFormat form;
        std::vector<std::string> messages;
    } cases[] = {
        {0, 1, {"Unknown digest type : 0", "Error wrapping digest type and return format : 1"}},
        {23, 1, {"Unknown digest type : 23", "Error wrapping digest type and return format : 1"}},
        {3, 6, {"Unknown return format : 6", "Error wrapping digest type and return format : 1"}},
    };
    for (const auto& c : cases) {
        OneShot o;
        EXPECT_EQ(o.run(kAbc, c.type, c.form), 1);
        EXPECT_EQ(o.log.texts(), c.messages);
        for (const auto& e : o.log.entries) {
            EXPECT_EQ(e.file, "DCM/Src/DCM_misc");
            EXPECT_EQ(e.severity, 3);
        }
    }
}

TEST(BufferDigest, NullArguments)
{
    OneShot o;
    uint64_t len = 10;
    char buf[10];
    // A null result buffer and then a null length pointer: each returns 1 with the same message.
    EXPECT_EQ(DCMMComputeBufferDigest(bytes(kAbc), 3, 3, 1, nullptr, 0, nullptr, &len, &o.rec, nullptr), 1);
    EXPECT_EQ(DCMMComputeBufferDigest(bytes(kAbc), 3, 3, 1, nullptr, 0, buf, nullptr, &o.rec, nullptr), 1);
    EXPECT_EQ(o.log.texts(), std::vector<std::string>(2, "digestBuffSz and digestBuff should not be NULL."));
    EXPECT_EQ(o.run("", 3, 1), 0) << "an empty buffer";
    len = 256;
    // Null data with length 5 is refused, unlike an empty buffer.
    EXPECT_EQ(DCMMComputeBufferDigest(nullptr, 5, 3, 1, nullptr, 0, o.buf.data(), &len, &o.rec, nullptr), 1);
    len = 256;
    // Keyed type 10 with a null key of length 4 fails while initializing the keyed digest.
    EXPECT_EQ(DCMMComputeBufferDigest(bytes(kAbc), 3, 10, 1, nullptr, 4, o.buf.data(), &len, &o.rec, nullptr), 1);
    EXPECT_TRUE(o.log.has("Error initializing for HMAC : 1"));
}

// The form 5 output of type 5 is fed back as input. Each case is checked under SHA-256 and keyed
// type 10, but only type 3 is compared with the stream reference, since 10 uses the key.
TEST(BufferDigest, PrefixCheckOfForm5)
{
    OneShot first;
    ASSERT_EQ(first.run("original data", 5, 5), 0);
    const std::string hashed = first.result(5);
    struct Case {
        std::string data;
        DCMMRetFormat form;
        DCMRetCode rc;
        const char* message;
    } cases[] = {
        {hashed, 5, 1, "Data already hashed"},
        {std::string(kTagB64) + "x", 5, 1, "Data already hashed"},
        {hashed, 2, 0, nullptr},                               /* only form 5 checks */
        {std::string(kTagB64).substr(0, 23), 5, 0, nullptr},   /* under 24 bytes */
        {"this is not Base64 text, not at all", 5, 0, nullptr},
        {"=AAAAAAAAAAAAAAAAAAAAAAAAA", 5, 0, nullptr},          /* "=" first in a group */
        {"AAAAAAAAAAAAAAAAAAAAAAAAAAAA", 5, 0, nullptr},        /* 18 other bytes */
        {"AAAAAA==AAAAAAAAAAAAAAAAAAAA", 5, 1, "Invalid format"}, /* 4 bytes decoded */
        {"AAAAAAAAAAAAAAAAAAAAAA=AAAAA", 5, 1, "Invalid format"}, /* 16 bytes decoded */
        {"AAAAAAAAAAAAAAAAAAAAAAA=AAAA", 5, 1, "Invalid format"}, /* 17 bytes decoded */
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        for (DCMMDigestType type : {3u, 10u}) {
            OneShot o;
            EXPECT_EQ(o.run(c.data, type, c.form, 256, "key"), c.rc);
            // Refusals log exactly one entry at severity 2, and the buffer and length are left as
            // given.
            if (c.message) {
                ASSERT_EQ(o.log.entries.size(), 1u);
                EXPECT_EQ(o.log.entries[0].text, c.message);
                EXPECT_EQ(o.log.entries[0].severity, 2);
                EXPECT_EQ(o.buf[0], '\x7f') << "result buffer untouched";
                EXPECT_EQ(o.len, 256u);
            } else if (type == 3) {
                EXPECT_EQ(o.result(c.form), digestOf(DCM_DIGEST_SHA256, c.data, c.form));
            }
        }
    }
}

TEST(BufferDigest, GivenContextKeepsStateAndLogSettings)
{
    Ctx x;
    OneShot o;
    // The record's digest log level (5) and levelsSet are taken into the given context.
    o.rec.levelsSet = 1;
    o.rec.dcmLogLevel = 5;
    ASSERT_EQ(o.run("0123456789", 3, 1, 256, "", x.c), 0);
    // With a given context, the data count and the result stay in it after the call.
    EXPECT_EQ(x.size(), 10u) << "plain type: the data's size";
    EXPECT_EQ(x.read(1), o.result(1)) << "the context holds this call's digest";
    ASSERT_EQ(o.run("0123456789", 10, 1, 256, "key", x.c), 0);
    // 96 = 64 bytes of key block plus the 32-byte inner SHA-256, which is the last pass fed to the
    // context.
    EXPECT_EQ(x.size(), 64u + 32u) << "keyed type: the outer pass";
    DCMCloseModule(&x.c);
    // The close trace shows only at level 5, so it proves the record's level and callback were
    // installed on the context.
    EXPECT_TRUE(o.log.has("DCMCloseModule")) << "the record's callback and digest level stay installed";
}

TEST(BufferDigest, LogRecordTakesPrecedence)
{
    Ctx x; /* its callback goes to x.log, level 3 */
    OneShot o;
    // With both a record and a context, only the record's callback gets the two messages.
    EXPECT_EQ(o.run(kAbc, 0, 1, 256, "", x.c), 1);
    EXPECT_EQ(o.log.entries.size(), 2u) << "the caller's record wins";
    EXPECT_TRUE(x.log.entries.empty());

    OneShot fromCtx;
    // Without a record, the context's callback gets both messages, under the one-shot file tag.
    EXPECT_EQ(fromCtx.run(kAbc, 0, 1, 256, "", x.c, false), 1);
    EXPECT_EQ(x.log.texts(), (std::vector<std::string>{"Unknown digest type : 0",
                                                       "Error wrapping digest type and return format : 1"}));
    EXPECT_EQ(x.log.entries[0].file, "DCM/Src/DCM_misc");

    OneShot quiet;
    quiet.rec.logLevel = 1; /* messages need a level above 1 */
    EXPECT_EQ(quiet.run(kAbc, 0, 1), 1);
    EXPECT_TRUE(quiet.log.entries.empty());

    OneShot none;
    testing::internal::CaptureStderr();
    // With neither a record nor a context, both messages go to standard error, in order: first
    // from wrapTypeAndFormat, then from DCMMComputeBufferDigest.
    EXPECT_EQ(none.run(kAbc, 23, 1, 256, "", nullptr, false), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_search(
        err, std::regex(R"(^\n\d+\t \d\d/\d\d/\d{4} \d\d:\d\d:\d\d\tDCM/Src/DCM_misc:wrapTypeAndFormat:\d+\t3\t:Unknown digest type : 23\n\d+\t .*\tDCM/Src/DCM_misc:DCMMComputeBufferDigest:\d+\t3\t:Error wrapping digest type and return format : 1$)")))
        << err;
}

TEST(BufferDigest, GetLogContext)
{
    Ctx x;
    DCMSetLogLevel(x.c, 7);
    DCMLogCtxt rec;
    // The 0xAB fill shows that every compared field is written, not left over.
    std::memset(&rec, 0xAB, sizeof rec);
    DMC_get_log_ctxt(x.c, &rec);
    EXPECT_EQ(rec.logCb, &LogSink::cb);
    EXPECT_EQ(rec.logUserData, &x.log);
    EXPECT_EQ(rec.logLevel, 7u);
    // The three level fields are written as 0 whatever the context's level is.
    EXPECT_EQ(rec.levelsSet, 0u);
    EXPECT_EQ(rec.dcmLogLevel, 0u);
    EXPECT_EQ(rec.famLogLevel, 0u);
    DCMLogCtxt untouched;
    std::memset(&untouched, 0xCD, sizeof untouched);
    // A null context leaves the record untouched, so the 0xCD fill stays.
    DMC_get_log_ctxt(nullptr, &untouched);
    EXPECT_EQ(untouched.levelsSet, 0xCDCDCDCDu);
}

} // namespace
