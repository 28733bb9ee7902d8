// Tagged raw names, paths with the cache, and the standard-name tests.
#include <random>

#include "i18n_test_util.h"

using namespace i18ntest;

namespace {

constexpr size_t kBuf = I18N_RAW_BUFFER_SIZE;

// Holds one call's return code and output. size is filled only by the single-name calls, and
// marker only by encode.
struct Result {
    int32_t rc;
    std::string out;
    uint64_t size;
    uint32_t marker;
};

struct Raw : Ctx {
    // marker starts at 77 so an untouched marker is visible. On success the test expects alloc 1
    // and takes size 0 to mean the name needs no change, leaving out empty; on failure out must
    // stay null and alloc 0.
    Result encode(const std::string& name, uint32_t force = 0)
    {
        char* out = nullptr;
        uint32_t alloc = 0, marker = 77;
        uint64_t size = 0;
        Result r{I18nEncodeRaw(ctx, name.c_str(), &marker, &out, &alloc, &size, force), {}, size, marker};
        if (r.rc == 0) {
            EXPECT_EQ(alloc, 1u);
            if (size)
                r.out.assign(out, size);
        } else {
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(alloc, 0u);
        }
        I18nMemFree(ctx, out);
        return r;
    }
    Result decode(const std::string& name, uint32_t restore)
    {
        char* out = nullptr;
        uint32_t alloc = 0;
        uint64_t size = 0;
        Result r{I18nDecodeRaw(ctx, name.c_str(), &out, &alloc, &size, restore), {}, size, 0};
        if (r.rc == 0 && size)
            r.out.assign(out, size);
        I18nMemFree(ctx, out);
        return r;
    }
    Result encodePath(const std::string& path, uint32_t* marker, uint32_t force = 0)
    {
        char* out = nullptr;
        uint32_t alloc = 0;
        // Path results are read as C strings because the path calls give no size.
        Result r{I18NPathEncodeRaw(ctx, path.c_str(), marker, &out, &alloc, force), {}, 0, 0};
        if (r.rc == 0) {
            EXPECT_EQ(alloc, 1u);
            r.out = out;
        } else {
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(alloc, 0u);
        }
        I18nMemFree(ctx, out);
        return r;
    }
    Result decodePath(const std::string& path, uint32_t restore)
    {
        char* out = nullptr;
        uint32_t alloc = 0;
        Result r{I18NPathDecodeRaw(ctx, path.c_str(), &out, &alloc, restore), {}, 0, 0};
        if (r.rc == 0)
            r.out = out;
        I18nMemFree(ctx, out);
        return r;
    }
    size_t cacheEntries() const
    {
        // Counts the slots from the start of the area to the cursor. Once the cursor wraps back to
        // the first slot this reads 0 even with every slot filled, so it counts only entries
        // stored since the last wrap.
        return static_cast<size_t>(ctx->rawCursor - ctx->rawArea) / I18N_CACHE_SLOT_SIZE;
    }
};

TEST_F(Raw, EncodeName)
{
    struct Case {
        std::string in;
        uint32_t force;
        std::string out; // empty: size 0
        uint32_t marker;
    } cases[] = {
        {"plain.txt", 0, "", 0},
        {"caf\xC3\xA9", 0, "", 0},                        // NFC UTF-8
        {"", 0, "", 0},
        {bytes({0x61, 0xE9}), 0, bytes({0x61, 0xC3, 0xA9, 0x01}), 1},
        {bytes({0x65, 0xCC, 0x81}), 0, bytes({0x65, 0xCC, 0x81, 0x02}), 2},
        {bytes({0x78, 0x02}), 0, bytes({0x78, 0x02, 0x02}), 2},
        {bytes({0x78, 0x01}), 0, bytes({0x78, 0x01, 0x02}), 2},
        {bytes({0x78, 0x03}), 0, bytes({0x78, 0x03}), 0},  // already tagged: copied
        {bytes({0x78, 0x03}), 1, "", 0},                     // forced: NFC, no tag
        {bytes({0xE9, 0x03}), 1, bytes({0xC3, 0xA9, 0x03, 0x01}), 1},
        {bytes({0xED, 0xA0, 0x80}), 0, bytes({0xC3, 0xAD, 0xC2, 0xA0, 0xC2, 0x80, 0x01}), 1},
        {bytes({0xC3}), 0, bytes({0xC3, 0x83, 0x01}), 1},
    };
    // The cases show the rule. Valid NFC UTF-8 not ending in 01, 02 or 03 is left alone (size 0,
    // marker 0). Other bytes are taken as ISO-8859-1, converted and tagged 01. Valid UTF-8 that is
    // not NFC, or ends in 01 or 02, gets a 02 tag. A name ending in 03 is copied unless force
    // makes the 03 an ordinary byte.
    for (const auto& c : cases) {
        const Result r = encode(c.in, c.force);
        ASSERT_EQ(r.rc, 0) << hex(c.in);
        EXPECT_EQ(hex(r.out), hex(c.out)) << hex(c.in);
        EXPECT_EQ(r.size, c.out.size()) << hex(c.in);
        EXPECT_EQ(r.marker, c.marker) << hex(c.in);
    }
}

TEST_F(Raw, DecodeName)
{
    struct Case {
        std::string in;
        uint32_t restore;
        std::string out; // empty: size 0
    } cases[] = {
        {bytes({0x61, 0xC3, 0xA9, 0x01}), 0, ""},
        {bytes({0x61, 0xC3, 0xA9, 0x01}), 1, bytes({0x61, 0xE9})},
        {bytes({0x78, 0x02}), 0, "x"},
        {bytes({0x78, 0x02}), 1, "x"},
        {bytes({0x78, 0x03}), 0, ""},
        {bytes({0x78, 0x03}), 1, "x"},
        {"plain", 1, ""},
        {"", 1, ""},
        {"\xE2\x82\xAC\x01", 1, "*"}, // beyond ISO-8859-1
    };
    // restore 0 strips only 02 tags and reports size 0, meaning unchanged, for other names.
    // restore 1 also turns an 01-tagged name back into ISO-8859-1 bytes and drops a trailing 03,
    // and a character outside that set becomes '*'.
    for (const auto& c : cases) {
        const std::string copy = c.in;
        const Result r = decode(c.in, c.restore);
        ASSERT_EQ(r.rc, 0) << hex(c.in);
        EXPECT_EQ(hex(r.out), hex(c.out)) << hex(c.in) << " restore " << c.restore;
        EXPECT_EQ(r.size, c.out.size());
        // The input is compared with a copy to show that decoding does not write into it.
        EXPECT_EQ(c.in, copy);
    }
    // A marker-1 name whose text is not UTF-8 cannot be restored.
    const Result bad = decode(bytes({0x61, 0xE9, 0x01}), 1);
    // The failure code comes with a log line naming the conversion call.
    EXPECT_EQ(bad.rc, 0x7fffffff);
    EXPECT_TRUE(sink.has("Error calling function I18NChangeEncoding")) << sink.all();
}

// Any name survives encoding and restoring.
TEST_F(Raw, RandomNamesRoundTrip)
{
    std::mt19937 rng(12345);
    for (int n = 0; n < 3000; ++n) {
        std::string name;
        // Names have 1 to 12 pieces. A random byte is 1 to 255 and never 0, since the name is
        // passed as a C string.
        const int len = 1 + static_cast<int>(rng() % 12);
        for (int i = 0; i < len; ++i) {
            const uint32_t pick = rng() % 4;
            const char* pieces[] = {"a", "\xC3\xA9", "e\xCC\x81", "\xF0\x9F\x98\x80"};
            if (pick == 0)
                name.push_back(static_cast<char>(1 + rng() % 255));
            else
                name += pieces[rng() % 4];
        }
        if (name.back() == '\x03')
            continue; // already tagged: kept as it is by design
        const Result e = encode(name);
        ASSERT_EQ(e.rc, 0);
        // Size 0 means the name was kept as it is, so there is nothing to decode.
        if (e.size == 0)
            continue;
        const Result d = decode(e.out, 1);
        ASSERT_EQ(d.rc, 0);
        EXPECT_EQ(hex(d.out), hex(name));
    }
}

TEST_F(Raw, ResultsThatDoNotFitAreRefusedNotCut)
{
    // Caller buffers: exactly enough, then one byte short.
    const std::string name = bytes({0x61, 0xE9}); // -> 61 C3 A9 01
    struct Case {
        std::string in;
        bool decode;
        uint64_t need; // bytes with the terminator
    } cases[] = {
        {name, false, 5},
        {bytes({0x78, 0x02}), false, 4},
        {bytes({0x78, 0x03}), false, 3},
        {bytes({0x61, 0xC3, 0xA9, 0x01}), true, 3},
        {bytes({0x78, 0x79, 0x02}), true, 3},
    };
    for (const auto& c : cases) {
        // What each case needs: 61 E9 becomes 61 C3 A9 01, four bytes plus the terminator, so 5.
        // 78 02 gains a second 02, 3 plus 1. 78 03 is copied, 2 plus 1. The decodes give 61 E9 or
        // 78 79, 2 plus 1.
        for (uint64_t cap : {c.need, c.need - 1}) {
            char buf[16];
            std::memset(buf, 'Z', sizeof buf);
            char* out = buf;
            // size carries the buffer's capacity in. alloc starts at 5 so the test sees it set to
            // 0, marking the caller's buffer as used.
            uint32_t alloc = 5, marker = 5;
            uint64_t size = cap;
            const int32_t rc = c.decode ? I18nDecodeRaw(ctx, c.in.c_str(), &out, &alloc, &size, 1)
                                        : I18nEncodeRaw(ctx, c.in.c_str(), &marker, &out, &alloc, &size, 0);
            EXPECT_EQ(alloc, 0u);
            if (cap == c.need) {
                EXPECT_EQ(rc, 0) << hex(c.in);
                EXPECT_EQ(size, c.need - 1);
                EXPECT_EQ(buf[size], '\0');
            } else {
                // One byte short returns 16 with size 0 and the buffer untouched, instead of a cut
                // result.
                EXPECT_EQ(rc, 16) << hex(c.in);
                EXPECT_EQ(size, 0u);
                EXPECT_EQ(buf[0], 'Z') << "nothing written";
            }
        }
    }
    // The library's own buffer: 32,770 bytes.
    const std::string fits(kBuf - 2, '\x01'); // + marker 2 + terminator
    // kBuf-2 bytes of 01 gain a 02 tag, and kBuf-1 bytes plus the terminator fill the buffer
    // exactly; one more input byte overflows it by one. The 20000 non-UTF-8 bytes each become two,
    // 40000 in all.
    EXPECT_EQ(encode(fits).size, kBuf - 1);
    const Result over = encode(std::string(kBuf - 1, '\x01'));
    EXPECT_EQ(over.rc, 16);
    EXPECT_EQ(encode(std::string(20000, '\xE9')).rc, 16);
}

TEST_F(Raw, NullArguments)
{
    char* out = nullptr;
    uint32_t a = 0, m = 0;
    uint64_t size = 0;
    EXPECT_EQ(I18nEncodeRaw(ctx, nullptr, &m, &out, &a, &size, 0), 13);
    EXPECT_EQ(I18nEncodeRaw(ctx, "a", &m, nullptr, &a, &size, 0), 13);
    EXPECT_EQ(I18nDecodeRaw(ctx, "a", &out, &a, nullptr, 0), 13);
    EXPECT_EQ(sink.lines.size(), 3u);
    EXPECT_EQ(sink.lines[0].rfind("Null parameter (", 0), 0u);
    EXPECT_EQ(I18NPathEncodeRaw(ctx, nullptr, &m, &out, &a, 0), 13);
    EXPECT_TRUE(sink.has("Null parameter"));
    // TearDown expects zero live blocks after I18nCloseModule, so these two are released by
    // closing the context and none is left by the refused calls.
    EXPECT_EQ(heap.live, 2);
}

TEST_F(Raw, AllocationFailureGivesTwo)
{
    heap.allocs = 0;
    // The first allocation fails. allocs is reset before the path call so that its first
    // allocation fails too, since failAt is still 1.
    heap.failAt = 1;
    char* out = nullptr;
    uint32_t a = 0, m = 0;
    uint64_t size = 0;
    EXPECT_EQ(I18nEncodeRaw(ctx, "a", &m, &out, &a, &size, 0), 2);
    EXPECT_EQ(out, nullptr);
    heap.allocs = 0;
    EXPECT_EQ(I18NPathEncodeRaw(ctx, "a", &m, &out, &a, 0), 2);
}

TEST_F(Raw, EncodePathElementByElement)
{
    struct Case {
        std::string in, out;
        uint32_t marker;
    } cases[] = {
        {"", "", 77},
        {"dir\\sub\\file", "dir\\sub\\file", 0},
        {bytes({0x64, 0x69, 0x72, 0x5C, 0x61, 0xE9}), bytes({0x64, 0x69, 0x72, 0x5C, 0x61, 0xC3, 0xA9, 0x01}), 1},
        {"a\\\\b\xE9", "a\\\\b\xC3\xA9\x01", 1},          // doubled backslash kept
        {"\\\\srv\\e\xCC\x81", "\\\\srv\\e\xCC\x81\x02", 2}, // leading backslashes
        {"\xE9\\ok", "\xC3\xA9\x01\\ok", 0},                  // marker of the last element
        // A final backslash ends the last element: the marker stands before it.
        {"dir\\caf\xE9\\", "dir\\caf\xC3\xA9\x01\\", 1},
        {"x\x01\\", "x\x01\x02\\", 2},
        {"\\", "\\", 0},
    };
    // Each backslash-separated element is encoded on its own, keeping doubled and leading
    // backslashes. marker reports the last element and stays 77 for empty input, and restoring
    // must give the input back.
    for (const auto& c : cases) {
        uint32_t marker = 77;
        const Result r = encodePath(c.in, &marker);
        ASSERT_EQ(r.rc, 0) << hex(c.in);
        EXPECT_EQ(hex(r.out), hex(c.out)) << hex(c.in);
        EXPECT_EQ(marker, c.marker) << hex(c.in);
        // And back.
        const Result d = decodePath(r.out, 1);
        ASSERT_EQ(d.rc, 0);
        EXPECT_EQ(hex(d.out), hex(c.in));
    }
}

TEST_F(Raw, PathCacheServesRepeatsWithTheSameResult)
{
    const std::string path = bytes({0x64, 0x69, 0x72, 0x5C, 0x61, 0xE9});
    uint32_t marker = 0;
    const Result first = encodePath(path, &marker);
    EXPECT_EQ(marker, 1u);
    EXPECT_EQ(cacheEntries(), 1u); // only the tagged element is kept

    marker = 77;
    const Result second = encodePath(path, &marker);
    EXPECT_EQ(cacheEntries(), 1u) << "second element served from the cache";
    EXPECT_EQ(second.out, first.out);
    EXPECT_EQ(marker, 1u) << "a cached element reports its own marker";

    // Decoding finds the element, after a backslash too, and honours the
    // restore flag whatever the cache holds.
    EXPECT_EQ(hex(decodePath(first.out, 1).out), hex(path));
    EXPECT_EQ(hex(decodePath(first.out, 0).out), hex(first.out));
    EXPECT_EQ(hex(decodePath("a\xC3\xA9\x01\\x", 0).out), hex("a\xC3\xA9\x01\\x"));
    EXPECT_EQ(hex(decodePath("a\xC3\xA9\x01\\x", 1).out), hex("a\xE9\\x"));
}

TEST_F(Raw, ForceFlagIsHonouredWhateverTheCacheHolds)
{
    const std::string path = "d\\\xE9\x03"; // not UTF-8, ends in 3
    uint32_t marker = 0;
    // With force, the trailing 03 is an ordinary byte, so the element is converted and tagged 01.
    // Without force it is copied, and forcing again must still give the forced form.
    const Result forced = encodePath(path, &marker, 1);
    EXPECT_EQ(hex(forced.out), hex("d\\\xC3\xA9\x03\x01"));
    const Result kept = encodePath(path, &marker, 0);
    EXPECT_EQ(hex(kept.out), hex(path));
    EXPECT_EQ(hex(encodePath(path, &marker, 1).out), hex(forced.out));
    // And the decoding side of a name ending in 3.
    EXPECT_EQ(hex(decodePath("d\\x\x03", 0).out), hex("d\\x\x03"));
    // restore 1 drops the trailing 03, while restore 0 keeps it.
    EXPECT_EQ(hex(decodePath("d\\x\x03", 1).out), hex("d\\x"));
}

TEST_F(Raw, CacheReplacesTheOldestEntry)
{
    uint32_t marker = 0;
    // Each path caches only its tagged element, since the plain "d" needs no tag. 1000 stores
    // bring the cursor back to the first slot.
    for (int i = 0; i < 1000; ++i)
        encodePath("d\\" + std::to_string(i) + "\xE9", &marker);
    EXPECT_EQ(ctx->rawCursor, ctx->rawArea) << "cursor back at the first slot";
    encodePath("d\\new\xE9", &marker);
    EXPECT_EQ(cacheEntries(), 1u);
    // The first slot now holds the raw element without its directory, and encodedArea holds its
    // tagged form.
    EXPECT_STREQ(ctx->rawArea, "new\xE9");
    EXPECT_STREQ(ctx->encodedArea, "new\xC3\xA9\x01");
    // Entry 0 was replaced: encoding it again stores it again.
    encodePath("d\\0\xE9", &marker);
    // Entry 0 lands in the second slot, making two. Entry 999, stored last in the previous round,
    // is still found.
    EXPECT_EQ(cacheEntries(), 2u);
    encodePath("d\\999\xE9", &marker); // still cached
    EXPECT_EQ(cacheEntries(), 2u);
}

// Names whose bytes differ only in order share the cache hash; after three
// rounds of replacement the cache serves exactly the last thousand entries,
// each with its own partner.
TEST_F(Raw, CacheServesExactlyWhatItHolds)
{
    uint32_t marker = 0;
    auto raw = [](int i) { return "d\\" + std::to_string(i) + "\xE9"; };
    auto tagged = [](int i) { return "d\\" + std::to_string(i) + "\xC3\xA9\x01"; };
    // 3000 stores wrap the cursor three times, leaving entries 2000 to 2999 in the slots.
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(encodePath(raw(i), &marker).out, tagged(i));
    ASSERT_EQ(ctx->rawCursor, ctx->rawArea);
    // Every held entry is served from the cache, both encoding and decoding, so the cursor does
    // not move.
    for (int i = 2999; i >= 2000; --i) {
        ASSERT_EQ(encodePath(raw(i), &marker).out, tagged(i));
        ASSERT_EQ(decodePath(tagged(i), 1).out, raw(i));
    }
    EXPECT_EQ(ctx->rawCursor, ctx->rawArea) << "all served from the cache";
    EXPECT_EQ(encodePath(raw(1999), &marker).out, tagged(1999));
    EXPECT_EQ(cacheEntries(), 1u) << "an evicted entry is stored again";
    EXPECT_EQ(encodePath(raw(2000), &marker).out, tagged(2000));
    EXPECT_EQ(cacheEntries(), 2u) << "the entry it replaced is gone";
    EXPECT_EQ(encodePath(raw(2002), &marker).out, tagged(2002));
    EXPECT_EQ(cacheEntries(), 2u);
}

TEST_F(Raw, PathLimits)
{
    uint32_t marker = 0;
    // An element whose tagged form fills a slot exactly is cached...
    const std::string slotFull(I18N_CACHE_SLOT_SIZE - 2, '\x01'); // + marker 2
    // SLOT_SIZE-2 bytes of 01 plus the 02 tag give SLOT_SIZE-1 bytes, which with the terminator
    // fill one slot.
    Result r = encodePath(slotFull, &marker);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.out.size(), I18N_CACHE_SLOT_SIZE - 1);
    EXPECT_EQ(cacheEntries(), 1u);
    // ...one byte more is not, and the result is still whole.
    const std::string slotOver(I18N_CACHE_SLOT_SIZE - 1, '\x01');
    r = encodePath(slotOver, &marker);
    ASSERT_EQ(r.rc, 0);
    // SLOT_SIZE-1 bytes plus the tag give SLOT_SIZE bytes, too many for a slot but returned whole;
    // the test expects that length to be kBuf-1.
    EXPECT_EQ(r.out.size(), kBuf - 1);
    EXPECT_EQ(cacheEntries(), 1u);
    // A path result beyond 32,770 bytes is refused, not cut.
    for (const std::string& p : {std::string(kBuf, 'a'), std::string(kBuf - 1, '\x01'),
                                 std::string(20000, 'a') + "\\" + std::string(7000, '\xE9')}) {
        // Every encode exceeds kBuf with its terminator: kBuf bytes of 'a'; kBuf-1 bytes of 01
        // plus a tag; and 20000 + 1 + 14000 + 1 = 34002. Decoding refuses only the first, whose
        // input alone fills kBuf.
        r = encodePath(p, &marker);
        EXPECT_EQ(r.rc, 16);
        r = decodePath(p, 1);
        EXPECT_EQ(r.rc, p.size() < kBuf ? 0 : 16);
    }
    // 6000 bytes of C3 before an 01 tag are not UTF-8, so restoring them fails like the marker-1
    // case in DecodeName.
    EXPECT_EQ(decodePath(std::string(20000, 'a') + "\\" + std::string(6000, '\xC3') + "\x01", 1).rc,
              0x7fffffff);
    // The caller's buffer is left empty.
    char buf[kBuf];
    char* out = buf;
    uint32_t alloc = 3;
    // On refusal alloc is set to 0 and only a terminator is written to the caller's buffer.
    EXPECT_EQ(I18NPathEncodeRaw(ctx, std::string(kBuf, 'a').c_str(), &marker, &out, &alloc, 0), 16);
    EXPECT_EQ(alloc, 0u);
    EXPECT_EQ(buf[0], '\0');
}

TEST_F(Raw, DecodePath)
{
    struct Case {
        std::string in;
        uint32_t restore;
        std::string out;
    } cases[] = {
        {"", 1, ""},
        {bytes({0x02, 0x5C, 0x61}), 1, bytes({0x02, 0x5C, 0x61})}, // first byte never a marker
        {bytes({0x02}), 1, bytes({0x02})},
        {bytes({0x78, 0x02, 0x5C, 0x79, 0x02}), 0, "x\\y"},
        {bytes({0x78, 0x02, 0x02, 0x5C, 0x79}), 0, bytes({0x78, 0x02, 0x5C, 0x79})},
        {"a\\\\b", 1, "a\\\\b"},
        {"\\a\xC3\xA9\x01", 1, "\\a\xE9"},
        {"\\a\xC3\xA9\x01", 0, "\\a\xC3\xA9\x01"},
        {"dir\\caf\xC3\xA9\\\x01", 1, "dir\\caf\xC3\xA9\\"}, // marker after a final backslash
    };
    for (const auto& c : cases) {
        const Result r = decodePath(c.in, c.restore);
        ASSERT_EQ(r.rc, 0) << hex(c.in);
        EXPECT_EQ(hex(r.out), hex(c.out)) << hex(c.in) << " restore " << c.restore;
    }
}

TEST_F(Raw, RandomPathsRoundTrip)
{
    std::mt19937 rng(777);
    uint32_t marker = 0;
    for (int n = 0; n < 2000; ++n) {
        std::string path;
        const int depth = 1 + static_cast<int>(rng() % 6);
        for (int d = 0; d < depth; ++d) {
            if (d)
                path += '\\';
            const int len = static_cast<int>(rng() % 6);
            for (int i = 0; i < len; ++i) {
                // The 01 and 02 pieces force 02 tags and E9 forces 01 tags, so both tag kinds
                // occur.
                const char* pieces[] = {"a", "\xC3\xA9", "e\xCC\x81", "\xE9", "\x01", "\x02"};
                path += pieces[rng() % 6];
            }
        }
        const Result e = encodePath(path, &marker);
        ASSERT_EQ(e.rc, 0);
        const Result d = decodePath(e.out, 1);
        ASSERT_EQ(d.rc, 0);
        EXPECT_EQ(hex(d.out), hex(path)) << "encoded " << hex(e.out);
        uint32_t standard = 0;
        ASSERT_EQ(I18nIsPathUtf8Standard(ctx, e.out.c_str(), &standard), 0);
        // A path is standard exactly when encoding left it unchanged.
        EXPECT_EQ(standard, e.out == path ? 1u : 0u) << hex(e.out);
    }
}

TEST_F(Raw, StandardNameTests)
{
    uint32_t r = 9;
    struct Case {
        std::string in;
        uint32_t name, path;
    } cases[] = {
        {"plain", 1, 1},
        {bytes({0x78, 0x03}), 1, 1},
        {bytes({0x78, 0x02}), 0, 0},
        {bytes({0x78, 0x01}), 0, 0},
        {bytes({0x61, 0x5C, 0x62, 0x02, 0x5C, 0x63}), 1, 0},
        {"a\\\\b", 1, 1},
        {"a\x01\\", 1, 0},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(I18nIsUtf8Standard(ctx, c.in.c_str(), &r), 0);
        EXPECT_EQ(r, c.name) << hex(c.in);
        ASSERT_EQ(I18nIsPathUtf8Standard(ctx, c.in.c_str(), &r), 0);
        EXPECT_EQ(r, c.path) << hex(c.in);
    }
    EXPECT_EQ(I18nIsUtf8Standard(ctx, nullptr, &r), 13);
    EXPECT_TRUE(sink.has("undefined utf8 string to ckeck"));
    r = 9;
    // An empty path counts as standard.
    EXPECT_EQ(I18nIsPathUtf8Standard(ctx, "", &r), 0);
    EXPECT_EQ(r, 1u);
    EXPECT_EQ(I18nIsPathUtf8Standard(ctx, nullptr, &r), 13);
    EXPECT_TRUE(sink.has("Null pointer argument"));
}

} // namespace
