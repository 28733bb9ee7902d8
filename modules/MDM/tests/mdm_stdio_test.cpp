// The test drivers' stream reader over a pipe: whatever pieces the writer
// sends and whatever the reader asks, the bytes come out in order, a lent
// answer is always whole, and the end of the input gives a short answer
// and then nothing. The writer drivers' event lines against printf.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include <unistd.h>

#include "mdm_stdio.h"
#include "mdm_wevent.h"

namespace {

std::vector<uint8_t> source(size_t n)
{
    std::mt19937 rnd(5);
    std::vector<uint8_t> s(n);
    for (auto& b : s)
        b = uint8_t(rnd());
    return s;
}

// Writes `s` into a pipe in pieces of `piece` bytes from a thread, then
// closes it; returns the read end.
struct Feeder {
    int fds[2] = {-1, -1};
    std::thread t;
    Feeder(const std::vector<uint8_t>& s, size_t piece)
    {
        EXPECT_EQ(pipe(fds), 0);
        t = std::thread([this, &s, piece] {
            for (size_t at = 0; at < s.size(); at += piece)
                if (!mdmio::write_all(fds[1], s.data() + at, std::min(piece, s.size() - at)))
                    break;
            close(fds[1]);
        });
    }
    ~Feeder()
    {
        t.join();
        close(fds[0]);
    }
};

} // namespace

TEST(MdmStdio, LentAndCopiedAnswersKeepTheStream)
{
    const std::vector<uint8_t> src = source(300000);
    // Requests as the stream core makes them: header words, small and large
    // blocks, sizes around the direct-read limit and the buffer's size.
    const std::vector<uint32_t> asks = {4,     4,     100,   4,     4,     16383, 16384, 16385, 4, 8, 1,
                                        65536, 65535, 70000, 3,     12000, 4,     40000, 7,     1};
    struct {
        size_t piece;
        size_t length; // of the source sent
    } table[] = {{1, 20000},      {3, 60000},     {4096, 300000}, {65536 + 5, 300000},
                 {300000, 300000}, {4096, 16390}, {7, 16383},      {100000, 123}};
    for (auto& t : table) {
        const std::vector<uint8_t> s(src.begin(), src.begin() + t.length);
        Feeder f(s, t.piece);
        mdmio::StreamReader r;
        r.fd = f.fds[0];
        size_t pos = 0;
        bool ended = false;
        for (size_t k = 0; k < asks.size() * 3 && !ended; k++) {
            const uint32_t ask = asks[k % asks.size()];
            std::vector<uint8_t> dest(ask, 0xee);
            void* p = dest.data();
            uint32_t done = 0;
            ASSERT_EQ(r.lend(&p, ask, &done), 0u) << t.piece << " " << k;
            const size_t expected = std::min<size_t>(ask, s.size() - pos);
            ASSERT_EQ(done, expected) << "piece " << t.piece << " ask " << k;
            if (p != dest.data()) {
                EXPECT_EQ(done, ask) << "a lent answer is whole";
            }
            EXPECT_EQ(memcmp(p, s.data() + pos, done), 0) << "piece " << t.piece << " ask " << k;
            pos += done;
            if (done < ask) {
                // the end: the next request answers nothing
                p = dest.data();
                EXPECT_EQ(r.lend(&p, 4, &done), 0u);
                EXPECT_EQ(done, 0u);
                ended = true;
            }
        }
        EXPECT_EQ(pos, s.size()) << t.piece;
    }
}

TEST(MdmStdio, LendingReportsAFailedRead)
{
    mdmio::StreamReader r;
    r.fd = -1;
    uint8_t dest[32];
    for (uint32_t ask : {4u, 16384u}) {
        void* p = dest;
        uint32_t done = 7;
        EXPECT_EQ(r.lend(&p, ask, &done), 3u);
        EXPECT_EQ(done, 0u);
        EXPECT_EQ(p, static_cast<void*>(dest));
    }
}

TEST(MdmStdio, EventLinesAsPrintfWritesThem)
{
    const uint64_t values[] = {0, 1, 9, 10, 11, 99, 100, 101, 999, 1000, 4294967295ull, 4294967296ull,
                               999999999999ull, 10000000000000000000ull, 18446744073709551615ull};
    const uint32_t ids[] = {0, 7, 0x7fffffffu, 0x80000000u, 0xffffffffu};
    for (uint64_t v : values)
        for (uint32_t id : ids) {
            MdmWriterEvent ev{};
            ev.type = 12;
            ev.value = v;
            ev.offset = v / 3;
            ev.objectId = id;
            char* text = nullptr;
            size_t length = 0;
            FILE* out = open_memstream(&text, &length);
            ASSERT_NE(out, nullptr);
            mdmio::print_wevent(out, ev, v / 7);
            fclose(out);
            char expected[160];
            snprintf(expected, sizeof expected, "wevent 12 value=%" PRIu64 " offset=%" PRIu64 " id=%d extra=%" PRIu64 "\n",
                     v, v / 3, static_cast<int32_t>(id), v / 7);
            EXPECT_EQ(std::string(text, length), expected);
            free(text);
        }
}
