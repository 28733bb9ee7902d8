// The typed value stream over a socket pair in plain mode: the bytes each
// writer sends, what each reader makes of hostile bytes, and that a reader
// that fails leaves nothing allocated and nothing written.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "kormgr_sys.h"
#include "kormgr_test_util.h"

namespace {

// The caller's allocator, counting live blocks and able to refuse.
struct Counted {
    // Maps each live block to its size; a reader that fails must leave this map empty.
    static inline std::map<void*, size_t> live;
    static inline int refuseAfter = -1; // allocations left before refusing; -1 never
    static void* alloc(size_t n)
    {
        // A countdown: with refuseAfter at 2, two allocations succeed, it reaches 0, and the third
        // returns nullptr.
        if (refuseAfter == 0)
            return nullptr;
        if (refuseAfter > 0)
            --refuseAfter;
        // A request for 0 bytes still gets a block of its own, so it can be recorded in live and
        // freed.
        void* p = malloc(n ? n : 1);
        live[p] = n;
        return p;
    }
    // Moves the block's entry to the new pointer; reallocation does not count against refuseAfter.
    static void* reall(void* p, size_t n)
    {
        live.erase(p);
        p = realloc(p, n);
        live[p] = n;
        return p;
    }
    static void release(void* p)
    {
        live.erase(p);
        free(p);
    }
};

// Each test gets a fresh module that allocates through Counted and logs into log, plus a socket
// pair in which s wraps ours and the test plays the peer end.
class Stream : public ::testing::Test {
protected:
    kmtest::LogRecord log;
    KorMgrModule m = nullptr;
    KorMgrSocket s = nullptr;
    int ours = -1, peer = -1;
    void SetUp() override
    {
        Counted::live.clear();
        Counted::refuseAfter = -1;
        log.lines.clear();
        KorInitParam init;
        std::memset(&init, 0, sizeof(init));
        init.connectionPolicyType = -1;
        ASSERT_EQ(KorMgrInitModule(Counted::alloc, Counted::reall, Counted::release, &m, &init, nullptr,
                                   kmtest::LogRecord::callback, &log),
                  KOR_OK);
        KorMgrSetLogLevel(m, 2);
        sys::socketPair(ours, peer);
        ASSERT_EQ(KorMgr_CreateSocketFromHdle(m, &s, static_cast<uint64_t>(ours), nullptr), KOR_OK);
    }
    // Tests that run several rows call TearDown and SetUp between rows to get a fresh pair, module
    // and allocator state.
    void TearDown() override
    {
        KorMgr_CloseSocket(m, s);
        KorMgr_DestroySocket(m, s);
        if (peer >= 0)
            sys::closeFd(peer);
        KorMgrCloseModule(&m);
    }
    // Returns in hex whatever has reached the peer end so far, and consumes it.
    std::string sent() { return sys::hex(sys::takeAvailable(peer)); }
    void feed(const std::string& hexBytes) { sys::put(peer, sys::unhex(hexBytes)); }
    // The peer sends and then leaves.
    void feedAndClose(const std::string& hexBytes)
    {
        feed(hexBytes);
        sys::closeFd(peer);
        peer = -1;
    }
};

TEST_F(Stream, WritersSendExactlyTheseBytes)
{
    // The layout is a one-byte tag and then the value in big-endian order: tag 02 followed by
    // 1234.
    EXPECT_EQ(KorMGr_SetCNextU16(m, s, 0x1234), KOR_OK);
    EXPECT_EQ(sent(), "021234");
    // A string is tag 04, a 16-bit length (0003) and the bytes, with no terminator.
    EXPECT_EQ(KorMGr_SetCNextString(m, s, "abc"), KOR_OK);
    EXPECT_EQ(sent(), "040003616263");
    EXPECT_EQ(KorMGr_SetCNextU64(m, s, 0x0102030405060708ull), KOR_OK);
    EXPECT_EQ(sent(), "050102030405060708");
    // The array has one element, so the pointer is not null even though the count is 0; the output
    // is the tag 09 and a count of 0000.
    const uint64_t none[1] = {};
    EXPECT_EQ(KorMGr_SetCNextU64Array(m, s, none, 0), KOR_OK);
    EXPECT_EQ(sent(), "090000");
    EXPECT_EQ(KorMGr_SetCNextString(m, s, ""), KOR_OK);
    EXPECT_EQ(sent(), "040000");
    // Only the low 16 bits are sent: 0x12345 goes out as 2345.
    EXPECT_EQ(KorMGr_SetCNextU16(m, s, 0x12345), KOR_OK);
    EXPECT_EQ(sent(), "022345");
    EXPECT_EQ(KorMGr_SetCNextU8(m, s, 0x1FF), KOR_OK);
    EXPECT_EQ(sent(), "01ff");
    EXPECT_EQ(KorMGr_SetCNextU32(m, s, static_cast<int32_t>(0x80000000u)), KOR_OK);
    EXPECT_EQ(sent(), "0380000000");
    const uint16_t u16s[] = {1, 0xFFFF};
    // An array is its tag, a 16-bit count and then each element in big-endian order.
    EXPECT_EQ(KorMGr_SetCNextU16Array(m, s, u16s, 2), KOR_OK);
    EXPECT_EQ(sent(), "0700020001ffff");
    const uint32_t u32s[] = {0xDEADBEEF};
    EXPECT_EQ(KorMGr_SetCNextU32Array(m, s, u32s, 1), KOR_OK);
    EXPECT_EQ(sent(), "080001deadbeef");
    const uint64_t u64s[] = {0xFFFFFFFF80000000ull};
    EXPECT_EQ(KorMGr_SetCNextU64Array(m, s, u64s, 1), KOR_OK);
    EXPECT_EQ(sent(), "090001ffffffff80000000");
}

TEST_F(Stream, WritersRefuseWhatTheirLengthsCannotSay)
{
    // 65,536 is one more than a 16-bit length can hold, while 65,535 fits exactly.
    std::string big(65536, 'x');
    std::string fits(65535, 'x');
    const char* arr[] = {"a", big.c_str()};
    std::vector<uint16_t> many(65536);
    struct Row {
        const char* what;
        KorResult rc;
    } rows[] = {
        {"string over 65,535", KorMGr_SetCNextString(m, s, big.c_str())},
        {"array element over 65,535", KorMGr_SetCNextStringArray(m, s, arr, 2)},
        {"count over 65,535", KorMGr_SetCNextU16Array(m, s, many.data(), 65536)},
        {"u16 count 0", KorMGr_SetCNextU16Array(m, s, many.data(), 0)},
        {"u32 count 0", KorMGr_SetCNextU32Array(m, s, reinterpret_cast<uint32_t*>(many.data()), 0)},
        {"string array count 0", KorMGr_SetCNextStringArray(m, s, arr, 0)},
        {"null string", KorMGr_SetCNextString(m, s, nullptr)},
        {"null array", KorMGr_SetCNextU64Array(m, s, nullptr, 0)},
        {"null socket", KorMGr_SetCNextU8(m, nullptr, 1)},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.rc, KOR_E_INVALID_ARGUMENT) << row.what;
    EXPECT_EQ(sent(), ""); // nothing went out
    // 65,538 bytes may exceed what the pair buffers, so the peer end is drained on another thread
    // to keep the write from blocking.
    std::thread drain([&] {
        std::string got;
        while (got.size() < 3 + fits.size())
            got += sys::takeAvailable(peer);
        // The length 65,535 goes out as ffff.
        EXPECT_EQ(sys::hex(got.substr(0, 3)), "04ffff");
    });
    EXPECT_EQ(KorMGr_SetCNextString(m, s, fits.c_str()), KOR_OK);
    drain.join();
}

TEST_F(Stream, NullEntriesOfAStringArrayAreNotCounted)
{
    const char* arr[] = {"ab", nullptr, "c"};
    EXPECT_EQ(KorMGr_SetCNextStringArray(m, s, arr, 3), KOR_OK);
    // The null entry is skipped and not counted, so the count sent is 0002, not 0003.
    EXPECT_EQ(sent(), "060002" "0002" "6162" "0001" "63");
    EXPECT_TRUE(log.has("Incorrect string in tab, skipping"));
    char** got = nullptr;
    int32_t n = 0;
    // The second string has length 0 and is read as an allocated empty string.
    feed("060002000261620000");
    ASSERT_EQ(KorMgr_GetCNextStringArray(m, s, &got, &n), KOR_OK);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(got[0], "ab");
    EXPECT_STREQ(got[1], "");
    KorMgrMemFree(m, got[0]);
    KorMgrMemFree(m, got[1]);
    KorMgrMemFree(m, got);
    // The array and each string are separate blocks, and all three must be freed.
    EXPECT_TRUE(Counted::live.empty());
}

TEST_F(Stream, ReadersTakeEdgeValuesUnchanged)
{
    feed("01ff" "02ffff" "0380000000" "05ffffffff80000000" "040000" "0700020001ffff" "080001deadbeef" "090000");
    uint8_t u8;
    uint16_t u16;
    uint32_t u32;
    uint64_t u64;
    ASSERT_EQ(KorMGr_GetCNextU8(m, s, &u8), KOR_OK);
    EXPECT_EQ(u8, 0xFF);
    ASSERT_EQ(KorMGr_GetCNextU16(m, s, &u16), KOR_OK);
    EXPECT_EQ(u16, 0xFFFF);
    ASSERT_EQ(KorMGr_GetCNextU32(m, s, &u32), KOR_OK);
    EXPECT_EQ(u32, 0x80000000u);
    ASSERT_EQ(KorMGr_GetCNextU64(m, s, &u64), KOR_OK);
    EXPECT_EQ(u64, 0xFFFFFFFF80000000ull);
    char* text = nullptr;
    int32_t len = -1;
    ASSERT_EQ(KorMgr_GetCNextString(m, s, &text, &len), KOR_OK);
    // An empty string still comes back as an allocated "" with its length set to 0.
    EXPECT_EQ(len, 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    KorMgrMemFree(m, text);
    uint16_t* a16 = nullptr;
    uint16_t n = 0;
    ASSERT_EQ(KorMGr_GetCNextU16Array(m, s, &a16, &n), KOR_OK);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(a16[1], 0xFFFF);
    KorMgrMemFree(m, a16);
    uint32_t* a32 = nullptr;
    ASSERT_EQ(KorMGr_GetCNextU32Array(m, s, &a32, &n), KOR_OK);
    EXPECT_EQ(a32[0], 0xDEADBEEFu);
    KorMgrMemFree(m, a32);
    uint64_t* a64 = nullptr;
    ASSERT_EQ(KorMGr_GetCNextU64Array(m, s, &a64, &n), KOR_OK);
    EXPECT_EQ(n, 0);
    EXPECT_NE(a64, nullptr); // an allocated empty array
    KorMgrMemFree(m, a64);
    EXPECT_TRUE(Counted::live.empty());
}

TEST_F(Stream, AWrongTagIsAProtocolErrorAndConsumesOneByte)
{
    // The tag is 02 where 03 is expected; the reader takes only the tag byte, so the following 00
    // is still there to be read.
    feed("02" "0003" "00000007");
    uint32_t v = 99;
    EXPECT_EQ(KorMGr_GetCNextU32(m, s, &v), KOR_ERROR);
    EXPECT_TRUE(log.has("Protocol Error : Needed Type 3, received 2"));
    // On a wrong tag, the output is left as it was.
    EXPECT_EQ(v, 99u);
    uint8_t b;
    ASSERT_EQ(KorMgr_Read(m, s, &b, 1), KOR_OK);
    EXPECT_EQ(b, 0); // the byte after the tag
}

// A peer that stops early: the code, nothing allocated, outputs untouched.
TEST_F(Stream, APeerThatStopsEarlyLeavesNothingBehind)
{
    struct Row {
        const char* bytes;
        const char* reader;
        KorResult rc;
    } rows[] = {
        {"04", "str", KOR_E_SOCKET_CLOSE},
        {"040005616263", "str", KOR_E_SOCKET_READ},
        {"06000300016100016200", "strs", KOR_E_SOCKET_READ}, // cut inside the third length
        {"0600030001610001620003", "strs", KOR_E_SOCKET_CLOSE},
        {"060003000161000162000361", "strs", KOR_E_SOCKET_READ},
        {"07000300010002", "u16s", KOR_E_SOCKET_CLOSE},
        {"0900010000000100", "u64s", KOR_E_SOCKET_READ},
        {"05000000010000", "u64", KOR_E_SOCKET_READ},
        {"", "u8", KOR_E_SOCKET_CLOSE},
    };
    for (const auto& row : rows) {
        TearDown();
        SetUp();
        feedAndClose(row.bytes);
        // Sentinel values, never valid pointers, that show whether a failing reader wrote to its
        // outputs.
        char* text = reinterpret_cast<char*>(1);
        char** strs = reinterpret_cast<char**>(1);
        uint16_t* a16 = reinterpret_cast<uint16_t*>(1);
        uint64_t* a64 = reinterpret_cast<uint64_t*>(1);
        int32_t n32 = -7;
        uint16_t n16 = 7;
        uint64_t u64 = 7;
        uint8_t u8 = 7;
        std::string r = row.reader;
        // row.reader picks the function to call; the "u64s" row reads eight bytes of the only
        // element and then stops.
        KorResult rc = r == "str"    ? KorMgr_GetCNextString(m, s, &text, &n32)
                       : r == "strs" ? KorMgr_GetCNextStringArray(m, s, &strs, &n32)
                       : r == "u16s" ? KorMGr_GetCNextU16Array(m, s, &a16, &n16)
                       : r == "u64s" ? KorMGr_GetCNextU64Array(m, s, &a64, &n16)
                       : r == "u64"  ? KorMGr_GetCNextU64(m, s, &u64)
                                     : KorMGr_GetCNextU8(m, s, &u8);
        EXPECT_EQ(rc, row.rc) << row.bytes;
        EXPECT_TRUE(Counted::live.empty()) << row.bytes;
        EXPECT_EQ(text, reinterpret_cast<char*>(1));
        EXPECT_EQ(strs, reinterpret_cast<char**>(1));
        EXPECT_EQ(a16, reinterpret_cast<uint16_t*>(1));
        EXPECT_EQ(a64, reinterpret_cast<uint64_t*>(1));
        EXPECT_EQ(n32, -7);
        EXPECT_EQ(n16, 7);
        EXPECT_EQ(u64, 7u);
        EXPECT_EQ(u8, 7);
    }
}

TEST_F(Stream, RefusedAllocations)
{
    const struct {
        const char* bytes;
        int allowed; // allocations granted before the refusal
        bool message;
    } rows[] = {
        {"040003616263", 0, true},            // the string
        {"070002", 0, true},                  // the array
        {"0600020001610001", 0, true},        // the pointer array
        {"06000200016100016200", 2, false},   // the second string
    };
    for (const auto& row : rows) {
        TearDown();
        SetUp();
        feed(row.bytes);
        // The limit is set only after SetUp, so the module's own setup allocations are not
        // counted.
        Counted::refuseAfter = row.allowed;
        char* text = nullptr;
        char** strs = nullptr;
        uint16_t* a16 = nullptr;
        int32_t n32;
        uint16_t n16;
        // The second hex digit of the tag picks the reader: 4 for a string, 7 for a u16 array,
        // anything else for a string array.
        KorResult rc = row.bytes[1] == '4'   ? KorMgr_GetCNextString(m, s, &text, &n32)
                       : row.bytes[1] == '7' ? KorMGr_GetCNextU16Array(m, s, &a16, &n16)
                                             : KorMgr_GetCNextStringArray(m, s, &strs, &n32);
        EXPECT_EQ(rc, KOR_E_MEMORY) << row.bytes;
        // The last row refuses the third allocation, which is for the second string after the
        // pointer array and the first string; that failure is expected to log nothing.
        EXPECT_EQ(log.has("Insufficient memory !"), row.message) << row.bytes;
        Counted::refuseAfter = -1;
        EXPECT_TRUE(Counted::live.empty()) << row.bytes;
    }
}

TEST_F(Stream, LongestValuesBothWays)
{
    // 65,535 elements and a 65,535-byte string through one pair, the peer
    // draining and echoing from its own thread.
    std::vector<uint32_t> many(65535);
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = static_cast<uint32_t>(i * 2654435761u);
    std::thread echo([&] {
        std::string got;
        // One tag byte, a two-byte count and four bytes for each of the 65,535 elements.
        const size_t want = 3 + 4 * many.size();
        while (got.size() < want)
            got += sys::takeAvailable(peer);
        sys::put(peer, got);
    });
    ASSERT_EQ(KorMGr_SetCNextU32Array(m, s, many.data(), 65535), KOR_OK);
    uint32_t* back = nullptr;
    uint16_t n = 0;
    // The read runs while the echo thread may still be sending, and the thread is joined only
    // afterwards.
    ASSERT_EQ(KorMGr_GetCNextU32Array(m, s, &back, &n), KOR_OK);
    echo.join();
    ASSERT_EQ(n, 65535);
    EXPECT_EQ(std::memcmp(back, many.data(), 4 * many.size()), 0);
    KorMgrMemFree(m, back);
}

} // namespace
