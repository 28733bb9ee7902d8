/*
 * Tests the wait helpers: how ZEL_TEST_TIME_SCALE becomes a divisor for wait times, saturating
 * multiplication, the record and skip test modes, and a stop flag that ends a wait early.
 * ScaleScope sets the variable and the test mode for one scope and undoes both, so tests do not
 * affect each other. Waits are checked through their return value (OnTime or Stopped) and through
 * the list kept in record mode.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "zel/zel_wait.h"

namespace {

/* Sets ZEL_TEST_TIME_SCALE for one scope (null: unset) and the test mode;
 * restores both after. */
class ScaleScope {
public:
    // Saves the current value before changing anything, so the destructor can put it back. A null
    // value unsets the variable.
    explicit ScaleScope(const char* value, unsigned mode = 0)
    {
        const char* old = std::getenv("ZEL_TEST_TIME_SCALE");
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        if (value == nullptr)
            unsetenv("ZEL_TEST_TIME_SCALE");
        else
            setenv("ZEL_TEST_TIME_SCALE", value, 1);
        zel::setWaitTestMode(mode);
    }
    // Puts back the saved value, or unsets the variable if it had none. The mode always returns to
    // 0, not to what it was before the scope.
    ~ScaleScope()
    {
        if (had_)
            setenv("ZEL_TEST_TIME_SCALE", old_.c_str(), 1);
        else
            unsetenv("ZEL_TEST_TIME_SCALE");
        zel::setWaitTestMode(0);
    }

private:
    // Needed in addition to old_ because a variable set to "" and an unset one must be restored
    // differently.
    bool had_ = false;
    // The old value is copied because the pointer from getenv may not stay valid after setenv or
    // unsetenv.
    std::string old_;
};

// Only plain decimal digits giving a positive value that fits in int64 are used as the divisor.
// Empty text, zero, a sign, a space, a fraction, trailing letters or overflow all give 1. Waits
// are divided with truncation: 5000 / 7 = 714, 5000 / 1000 = 5, and 5000 / INT64_MAX = 0. Negative
// and zero waits always give 0.
TEST(WaitScale, OnlyAPositiveIntegerDivides)
{
    struct Case {
        const char* value;
        int64_t scale;
        int64_t fiveSeconds;
    } cases[] = {
        {nullptr, 1, 5000},
        {"", 1, 5000},
        {"0", 1, 5000},
        {"-5", 1, 5000},
        {"abc", 1, 5000},
        {"12x", 1, 5000},
        {" 50", 1, 5000},
        {"+50", 1, 5000},
        {"1.5", 1, 5000},
        {"99999999999999999999", 1, 5000}, /* beyond 64 bits */
        {"1", 1, 5000},
        {"50", 50, 100},
        {"1000", 1000, 5},
        {"007", 7, 714},
        {"9223372036854775807", INT64_MAX, 0},
    };
    for (const Case& c : cases) {
        ScaleScope scope(c.value);
        SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
        EXPECT_EQ(zel::waitScale(), c.scale);
        EXPECT_EQ(zel::scaledWaitMs(5000), c.fiveSeconds);
        EXPECT_EQ(zel::scaledWaitMs(-5000), 0);
        EXPECT_EQ(zel::scaledWaitMs(0), 0);
    }
}

// 4294968 × 1000 = 4294968000 shows the product is not cut to 32 bits. (INT64_MAX / 1000 + 1) ×
// 1000 passes INT64_MAX and is clamped to it. A negative factor gives 0.
TEST(WaitScale, SaturatingMultiplication)
{
    EXPECT_EQ(zel::saturatingMul(5, 1000), 5000);
    EXPECT_EQ(zel::saturatingMul(4294968, 1000), 4294968000LL); /* past 32 bits */
    EXPECT_EQ(zel::saturatingMul(INT64_MAX / 1000 + 1, 1000), INT64_MAX);
    EXPECT_EQ(zel::saturatingMul(INT64_MAX, INT64_MAX), INT64_MAX);
    EXPECT_EQ(zel::saturatingMul(-1, 1000), 0);
    EXPECT_EQ(zel::saturatingMul(7, 0), 0);
}

// In record mode each requested time is stored in call order, before scaling (5000, not 5 at scale
// 1000). Negative values are stored too, and so are waits whose stop flag was already set.
TEST(WaitRecord, EveryWaitAskedForInOrderUnscaled)
{
    ScaleScope scope("1000", zel::WAIT_TEST_RECORD);
    zel::StopFlag stop;
    zel::waitMs(5000);
    EXPECT_EQ(zel::waitMs(20000, stop), zel::WaitEnd::OnTime);
    stop.request();
    EXPECT_EQ(zel::waitMs(7000, stop), zel::WaitEnd::Stopped);
    zel::waitMs(-3);
    EXPECT_EQ(zel::recordedWaits(), (std::vector<int64_t>{5000, 20000, 7000, -3}));
    // Setting record mode again empties the list. With mode 0, later waits are not recorded.
    zel::setWaitTestMode(zel::WAIT_TEST_RECORD);
    EXPECT_TRUE(zel::recordedWaits().empty());
    zel::setWaitTestMode(0);
    zel::waitMs(1);
    EXPECT_TRUE(zel::recordedWaits().empty());
}

// Skip mode returns at once even for INT64_MAX. A stop flag that is already set still gives
// Stopped, so skipping does not hide the stop.
TEST(WaitRecord, SkipModeDoesNotWaitEvenForTheLongest)
{
    /* Without the skip these would outlast the test's time-out. */
    ScaleScope scope(nullptr, zel::WAIT_TEST_SKIP | zel::WAIT_TEST_RECORD);
    zel::StopFlag stop;
    zel::waitMs(INT64_MAX);
    EXPECT_EQ(zel::waitMs(INT64_MAX, stop), zel::WaitEnd::OnTime);
    stop.request();
    EXPECT_EQ(zel::waitMs(INT64_MAX, stop), zel::WaitEnd::Stopped);
    EXPECT_EQ(zel::recordedWaits(), (std::vector<int64_t>{INT64_MAX, INT64_MAX, INT64_MAX}));
}

// The wait is unscaled and nearly endless, so only the request from the other thread, about 20 ms
// later, can end it.
TEST(WaitStop, ARequestFromAnotherThreadEndsTheWait)
{
    ScaleScope scope(nullptr);
    zel::StopFlag stop;
    /* Unscaled and near-endless: only the stop can end it. */
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop.request();
    });
    EXPECT_EQ(zel::waitMs(INT64_MAX, stop), zel::WaitEnd::Stopped);
    stopper.join();
    EXPECT_TRUE(stop.requested());
    /* A request stays until reset; after it the flag waits again. */
    EXPECT_EQ(zel::waitMs(INT64_MAX, stop), zel::WaitEnd::Stopped);
    stop.reset();
    EXPECT_FALSE(stop.requested());
    setenv("ZEL_TEST_TIME_SCALE", "1000", 1);
    EXPECT_EQ(zel::waitMs(5000, stop), zel::WaitEnd::OnTime);
}

// With scale 2^62, INT64_MAX ms becomes 1 ms, so both forms must return quickly without the
// deadline overflowing.
TEST(WaitStop, TheLongestTimeScaledDownEndsOnTime)
{
    /* INT64_MAX ms divided by 2^62 is 1 ms: no deadline overflows. */
    ScaleScope scope("4611686018427387904");
    zel::StopFlag stop;
    zel::waitMs(INT64_MAX);
    EXPECT_EQ(zel::waitMs(INT64_MAX, stop), zel::WaitEnd::OnTime);
}

} // namespace
