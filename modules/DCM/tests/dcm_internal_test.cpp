// White-box tests of the digest library: the steps behind the one-shot
// functions, states that no caller can reach, and what libcrypto allocates.
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "dcm_misc.h"
#include "dcm_test_util.h"

using dcmtest::LogSink;

namespace {

/* libcrypto's allocations, counted (and refused on demand) from the start. */
std::atomic<int> cryptoAllocs{0};
// When set, both allocation hooks return null, so any libcrypto allocation fails; the test that
// sets it clears it again right after its single call.
std::atomic<bool> cryptoFail{false};
void* cAlloc(size_t n, const char*, int)
{
    if (cryptoFail)
        return nullptr;
    // Only allocations that are not refused are counted.
    ++cryptoAllocs;
    return std::malloc(n);
}
void* cRealloc(void* p, size_t n, const char*, int)
{
    if (cryptoFail)
        return nullptr;
    ++cryptoAllocs;
    return std::realloc(p, n);
}
// Frees are not counted: the tests only compare allocation counts.
void cFree(void* p, const char*, int) { std::free(p); }
// Set during static initialization, before any test runs, because libcrypto accepts new memory
// functions only before its first allocation; the tests check memHooked first.
const bool memHooked = CRYPTO_set_mem_functions(cAlloc, cRealloc, cFree) == 1;

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Opens a context with the default allocators, sends its messages to its own sink and sets the
// type; the destructor closes it even after a failed assertion.
struct Ctx {
    DCMContext* c = nullptr;
    LogSink log;
    explicit Ctx(DcmDigestType t)
    {
        EXPECT_EQ(DCMInitModule(nullptr, nullptr, nullptr, &c, nullptr), 0);
        DCMSetLogCb(c, &LogSink::cb, &log);
        EXPECT_EQ(DCMResetWithDigestType(c, t), 0);
    }
    ~Ctx() { DCMCloseModule(&c); }
};

TEST(Sizes, BinSizeForType)
{
    struct Case {
        DcmDigestType type;
        uint32_t d, b;
    } cases[] = {{1, 16, 64},  {2, 20, 64},  {3, 32, 64},   {4, 48, 128},  {5, 64, 128},
                 {6, 28, 64},  {9, 28, 200}, {10, 32, 200}, {11, 48, 200}, {12, 64, 200}};
    for (const auto& c : cases) {
        uint32_t d = 0, b = 0;
        EXPECT_EQ(dcm::binSizeForType(c.type, &d, &b, nullptr), 0);
        EXPECT_EQ(d, c.d) << c.type;
        EXPECT_EQ(b, c.b) << c.type;
    }
    // No digest (0), the two xxHash types and 13, one past kMaxType, have no HMAC sizes.
    for (DcmDigestType t : {0, 7, 8, 13}) {
        LogSink log;
        DCMLogCtxt rec{&LogSink::cb, &log, 0, 3, 0, 0};
        uint32_t d = 0, b = 0;
        EXPECT_EQ(dcm::binSizeForType(t, &d, &b, &rec), 5);
        EXPECT_TRUE(log.has("Not managed digest type for HMAC : " + std::to_string(t)));
    }
}

TEST(Sizes, KeyedStartAndFinishWithoutHmacSizes)
{
    Ctx x(DCM_DIGEST_XXH64);
    DCMLogCtxt rec{&LogSink::cb, &x.log, 0, 3, 0, 0};
    uint8_t pad[dcm::kMaxBlockLen];
    // The keyed start gives 5 because XXH64 has no HMAC sizes.
    EXPECT_EQ(dcm::initForHMAC(x.c, DCM_DIGEST_XXH64, bytes("k"), 1, pad, &rec), 5);
    EXPECT_TRUE(x.log.has("Cannot get binary hach size gor type 8 : 5"));
    char out[64];
    uint64_t len = sizeof out;
    // The check goes by the type argument, here XXH32, not by the context's type XXH64.
    EXPECT_EQ(dcm::finalizeForHMAC(x.c, pad, DCM_DIGEST_XXH32, 1, out, &len, &rec), 5);
    EXPECT_TRUE(x.log.has("Cannot get binary hach size gor type 7 : 5"));
}

TEST(Choice, WrapTypeAndFormat)
{
    // Indexed by the one-shot choice, so entry 0 is unused; for example 7 (HMAC-MD5) gives 1,
    // keyed, and 12 (SHA3-256) gives 10, unkeyed.
    const DcmDigestType expect[23] = {0, 1, 2, 3, 4, 5, 2, 1, 6, 6, 3, 4, 10, 5, 7, 8, 9, 11, 12, 9, 10, 11, 12};
    const bool keyed[23] = {false, false, false, false, false, false, true,  true,
                            false, true,  true,  true,  false, true,  false, false,
                            false, false, false, true,  true,  true,  true};
    for (DCMMDigestType in = 1; in <= 22; ++in) {
        DcmDigestType out = -1;
        bool k = false;
        // Form 5 is the highest format, and it is accepted.
        ASSERT_EQ(dcm::wrapTypeAndFormat(in, 5, &out, &k, nullptr), 0);
        EXPECT_EQ(out, expect[in]) << in;
        EXPECT_EQ(k, keyed[in]) << in;
    }
}

TEST(PrefixCheck, LengthIsTakenAsSigned32Bits)
{
    const std::string tagged = "0oelSZRaeC0AAQAK63wBYE++AAAA";
    LogSink log;
    DCMLogCtxt rec{&LogSink::cb, &log, 0, 3, 0, 0};
    EXPECT_EQ(dcm::DCMMCheckIfAlreadyHashed(nullptr, bytes(tagged), tagged.size(), &rec), 1);
    /* Lengths whose low 32 bits read as a signed number below 24 skip it. */
    EXPECT_EQ(dcm::DCMMCheckIfAlreadyHashed(nullptr, bytes(tagged), (1ull << 32) + 16, &rec), 0);
    // 0x80000000 read as a signed 32-bit number is negative, so it is below 24 as well.
    EXPECT_EQ(dcm::DCMMCheckIfAlreadyHashed(nullptr, bytes(tagged), 0x80000000ull, &rec), 0);
}

TEST(Sha2State, AlgorithmNumberIsChecked)
{
    for (DcmDigestType t : {DCM_DIGEST_SHA256, DCM_DIGEST_SHA384, DCM_DIGEST_SHA512, DCM_DIGEST_SHA224}) {
        Ctx x(t);
        // 7 is none of 224, 256, 384 and 512, a state that no caller can reach.
        x.c->shaAlg = 7;
        EXPECT_EQ(DCMWrite(x.c, bytes("abc"), 3), 3);
        EXPECT_TRUE(x.log.has("Error in shawrite"));
        uint64_t n = 1;
        DCMGetDataSize(x.c, &n);
        EXPECT_EQ(n, 0u) << "a failed write is not counted";
        char* res = nullptr;
        uint64_t len = 0;
        // Reading a SHA-2 state that names no algorithm gives 5.
        EXPECT_EQ(DCMGetCurrResult(x.c, &res, &len, 1), 5);
        EXPECT_TRUE(x.log.has("Bad sha alg : 7"));
        ASSERT_EQ(DCMReset(x.c), 0);
        EXPECT_EQ(DCMWrite(x.c, bytes("abc"), 3), 0) << "a reset mends the state";
    }
}

TEST(Libcrypto, StateIsMadeWithTheContextAndWritesAllocateNothing)
{
    ASSERT_TRUE(memHooked);
    // Lengths from 200,000 down to 199,996 move the block boundaries by a different amount on each
    // write.
    std::string data(200000, 'x');
    for (DcmDigestType t = 1; t <= 12; ++t) {
        Ctx x(t);
        // The state exists right after the reset for every type from 1 to 12, the xxHash types
        // included.
        ASSERT_NE(x.c->evp, nullptr);
        const int before = cryptoAllocs;
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(DCMWrite(x.c, bytes(data), static_cast<uint32_t>(data.size() - i)), 0);
        EXPECT_EQ(cryptoAllocs, before) << "type " << t;
    }
}

TEST(Libcrypto, FailedCopyOnReadingGives1)
{
    ASSERT_TRUE(memHooked);
    for (DcmDigestType t : {DCM_DIGEST_MD5, DCM_DIGEST_SHA1, DCM_DIGEST_SHA256, DCM_DIGEST_SHA3_512}) {
        Ctx x(t);
        ASSERT_EQ(DCMWrite(x.c, bytes("abc"), 3), 0);
        char* res = nullptr;
        uint64_t len = 0;
        ASSERT_EQ(DCMGetCurrResult(x.c, &res, &len, 1), 0);
        const std::string good(res);
        // With allocations refused, the copy that a reading finishes on cannot be made, so the
        // call returns 1 and neither the result buffer nor the running state changes.
        cryptoFail = true;
        const DCMRetCode rc = DCMGetCurrResult(x.c, &res, &len, 1);
        cryptoFail = false;
        EXPECT_EQ(rc, 1) << t;
        EXPECT_EQ(std::string(x.c->result), good) << "result buffer unchanged";
        ASSERT_EQ(DCMGetCurrResult(x.c, &res, &len, 1), 0);
        EXPECT_EQ(std::string(res), good) << "the running state is intact";
    }
}

TEST(Logging, TextIsCutAt2047Characters)
{
    LogSink log;
    DCMLogCtxt rec{&LogSink::cb, &log, 0, 3, 0, 0};
    const std::string longText(5000, 'p');
    // The 5,000-character argument pushes the text past kLogTextSize (2,048); 2,047 characters are
    // kept, leaving room for the zero byte.
    dcm::miscLog(&rec, "f", 1, 3, "File Access Error for \"%s\"", longText.c_str());
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].text.size(), 2047u);
    EXPECT_EQ(log.entries[0].text.substr(0, 23), "File Access Error for \"");
}

} // namespace
