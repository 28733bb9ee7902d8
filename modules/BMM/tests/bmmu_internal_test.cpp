/* White-box checks of the threaded pipeline: the rate limiter's arithmetic
 * on a fake clock, the smoothing adjustments and the statistics ring. */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "bmmu_internal.h"
#include "bmmu_statsfile.h"

namespace {

struct FakeClock {
    int64_t t = 0;
    std::vector<int64_t> sleeps;
    BmmuClock clock()
    {
        return {[](void* ud) { return static_cast<FakeClock*>(ud)->t; },
                [](void* ud, int64_t us) {
                    auto* c = static_cast<FakeClock*>(ud);
                    c->sleeps.push_back(us);
                    c->t += us;
                },
                this};
    }
};

TEST(BmmuLimiter, OneMegabytePerSecondWith64KiBEveryMillisecond)
{
    FakeClock fc;
    BmmuClock clk = fc.clock();
    BmmuLimiter l = {};
    for (int i = 0; i < 3; i++) {
        fc.t += 1000; /* the block took 1 ms */
        bmmuLimit(&l, 1000000, 0, 65536, &clk);
    }
    /* 65,536 bytes should take 65,536 us; 1,000 us have passed. */
    ASSERT_EQ(fc.sleeps.size(), 3u);
    for (int64_t s : fc.sleeps)
        EXPECT_EQ(s, 64536);
    EXPECT_EQ(l.count, 0u);
    EXPECT_EQ(l.last, fc.t);
}

TEST(BmmuLimiter, CatchUpLetsLaterPeriodsRunAhead)
{
    FakeClock fc;
    BmmuClock clk = fc.clock();
    BmmuLimiter l = {};
    /* 10,000 bytes at 1 MB/s need 10 ms; this period took 20 ms. */
    fc.t += 20000;
    bmmuLimit(&l, 1000000, 1, 10000, &clk);
    EXPECT_EQ(l.late, 10000u);
    EXPECT_TRUE(fc.sleeps.empty());
    /* Two periods 5 ms ahead each use the 10 ms up without sleeping. */
    for (int i = 0; i < 2; i++) {
        fc.t += 5000;
        bmmuLimit(&l, 1000000, 1, 10000, &clk);
    }
    EXPECT_TRUE(fc.sleeps.empty());
    EXPECT_EQ(l.late, 0u);
    /* The next one sleeps again. */
    fc.t += 5000;
    bmmuLimit(&l, 1000000, 1, 10000, &clk);
    ASSERT_EQ(fc.sleeps.size(), 1u);
    EXPECT_EQ(fc.sleeps[0], 5000);

    /* Without catch-up the slow period is forgotten. */
    BmmuLimiter l2 = {};
    FakeClock fc2;
    BmmuClock clk2 = fc2.clock();
    fc2.t += 20000;
    bmmuLimit(&l2, 1000000, 0, 10000, &clk2);
    fc2.t += 5000;
    bmmuLimit(&l2, 1000000, 0, 10000, &clk2);
    ASSERT_EQ(fc2.sleeps.size(), 1u);
    EXPECT_EQ(fc2.sleeps[0], 5000);
}

TEST(BmmuLimiter, CountsWithinOneHundredMicrosecondsAndIgnoresRateZero)
{
    FakeClock fc;
    BmmuClock clk = fc.clock();
    BmmuLimiter l = {};
    fc.t = 100;
    bmmuLimit(&l, 1000000, 0, 500, &clk);
    EXPECT_EQ(l.count, 500u); /* 100 us or less: only counted */
    EXPECT_EQ(l.last, 0);
    fc.t = 1100;
    bmmuLimit(&l, 1000000, 0, 1500, &clk); /* 2,000 bytes need 2,000 us */
    ASSERT_EQ(fc.sleeps.size(), 1u);
    EXPECT_EQ(fc.sleeps[0], 900);

    BmmuLimiter u = {};
    bmmuLimit(&u, 0, 0, 1 << 20, &clk);
    EXPECT_EQ(u.count, 1u << 20);
    EXPECT_EQ(fc.sleeps.size(), 1u);
}

TEST(BmmuSmooth, RateTableStopsAtItsEnds)
{
    uint64_t rates[] = {100, 200, 300};
    BmmUSmoothArg s = {rates, 3, 2, 0, 1, 2, 5, 3, 1000, 0};
    uint64_t rate = 300;
    uint32_t idx = 2;
    BmmuSmoothTurn prev = {0, 0};
    for (uint32_t blocks : {10u, 20u, 40u}) { /* far above the high mark */
        bmmuSmoothAdjust(&s, &prev, blocks, 0, &rate, &idx);
        prev = {blocks, 0};
    }
    EXPECT_EQ(idx, 2u);
    EXPECT_EQ(rate, 300u);
    /* Falling below the low mark walks down to index 0 and stays. */
    for (uint32_t blocks : {30u, 1u, 0u, 0u}) {
        bmmuSmoothAdjust(&s, &prev, blocks, 0, &rate, &idx);
        prev = {blocks, 0};
    }
    EXPECT_EQ(idx, 0u);
    EXPECT_EQ(rate, 100u);
    /* A rise by step from index 0 moves one rate up. */
    prev = {0, 0};
    bmmuSmoothAdjust(&s, &prev, 3, 0, &rate, &idx);
    EXPECT_EQ(idx, 1u);
    EXPECT_EQ(rate, 200u);
}

TEST(BmmuSmooth, IncrementModeJumpsToTheFirstMultipleAboveTheMeasuredRate)
{
    BmmUSmoothArg s = {nullptr, 0, 0, 1000000, 2, 2, 8, 4, 100000, 0};
    BmmuSmoothTurn prev = {0, 0};
    uint64_t rate = 0;
    uint32_t idx = 0;
    /* 350,000 bytes in 0.1 s: 3.5 MB/s measured, target 4,000,000. */
    bmmuSmoothAdjust(&s, &prev, 0, 350000, &rate, &idx);
    EXPECT_EQ(rate, 4000000u);
    /* Already at the target and blocks above the high mark: two increments up. */
    prev = {0, 350000};
    bmmuSmoothAdjust(&s, &prev, 9, 700000, &rate, &idx);
    EXPECT_EQ(rate, 6000000u);
    /* Blocks fall below the low mark: back to the target. */
    prev = {9, 700000};
    bmmuSmoothAdjust(&s, &prev, 1, 900000, &rate, &idx);
    EXPECT_EQ(rate, 3000000u);
    /* Above 4 GiB/s the measured rate keeps its 64 bits: 600 MB in 0.1 s. */
    rate = 0;
    prev = {0, 0};
    bmmuSmoothAdjust(&s, &prev, 0, 600000000ull, &rate, &idx);
    EXPECT_EQ(rate, 6001000000ull);
}

std::string slurp(const char* path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

TEST(BmmuStatsFile, RingOfThreeAfterFiveLines)
{
    ASSERT_EQ(apr_pool_initialize(), APR_SUCCESS);
    apr_pool_t* pool = nullptr;
    ASSERT_EQ(apr_pool_create(&pool, nullptr), APR_SUCCESS);
    char path[] = "/tmp/bmmu-ring-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    BmmuGlobal g = {};
    g.log.level = 0;
    BmmuStatsFile sf;
    sf.g = &g;
    sf.nLines = 3;
    BmmUStatsArg st = {path, 3, 1000, 0, nullptr};
    ASSERT_TRUE(sf.open(&st, pool));
    for (int i = 1; i <= 5; i++) {
        char line[kLine + 1];
        fixLine(line, snprintf(line, sizeof line, "data %d", i));
        ASSERT_TRUE(sf.put(line));
    }
    sf.close();
    std::string f = slurp(path);
    unlink(path);
    ASSERT_EQ(f.size(), 5 * kLine);
    auto line = [&](int n) { return f.substr(n * kLine, kLine); };
    EXPECT_EQ(line(0), std::string("2                   3") + std::string(124, ' ') + "\n");
    EXPECT_EQ(line(1).substr(0, 4), "Time");
    EXPECT_EQ(line(2).substr(0, 6), "data 4");
    EXPECT_EQ(line(3).substr(0, 6), "data 5");
    EXPECT_EQ(line(4).substr(0, 6), "data 3");
    apr_pool_destroy(pool);
    apr_pool_terminate();
}

} // namespace
