/*
 * Long waits: every pause of the family of 5 s or more (a poll interval, a
 * status thread's period) goes through here, so that tests can shorten
 * them and see what was asked for without sleeping for real.
 *
 *   zel::waitMs(20000);                        // 20 s (20 ms with scale 1000)
 *
 *   zel::StopFlag stop;                        // shared with another thread
 *   if (zel::waitMs(20000, stop) == zel::WaitEnd::Stopped)
 *       return;                                // stop.request() ended it
 *
 * Times are milliseconds in 64 bits. The wait lasts the time asked for,
 * unless the environment variable ZEL_TEST_TIME_SCALE holds a positive
 * integer N (digits only): then every wait is divided by N (5,000 ms become
 * 5 ms with 1000). Unset, empty, 0, negative, not a number or too large for
 * 64 bits: no change. The variable is read at each wait.
 *
 * Tests only: setWaitTestMode(WAIT_TEST_RECORD) appends each time asked
 * for (before the division, as the caller gave it) to a record that
 * recordedWaits() returns; WAIT_TEST_SKIP returns at once instead of
 * waiting (a stop already requested still ends a stoppable wait as
 * stopped). The record and the mode are one per process, shared by every
 * library that includes this header (they have default visibility, so the
 * dynamic linker keeps one copy).
 *
 * Header-only; C++.
 */
#ifndef ZEL_WAIT_H
#define ZEL_WAIT_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace zel {

/* How a stoppable wait ended. */
enum class WaitEnd { OnTime = 0, Stopped = 1 };

/* A stop request one thread makes and others wait on. Once requested it
 * stays requested until reset(). Not copyable; outlives every wait on it. */
class StopFlag {
public:
    StopFlag() = default;
    StopFlag(const StopFlag&) = delete;
    StopFlag& operator=(const StopFlag&) = delete;

    /* Requests the stop and wakes every wait on this flag. */
    void request()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requested_ = true;
        }
        cv_.notify_all();
    }

    /* True once request() was called (and not reset since). */
    bool requested() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requested_;
    }

    /* Clears the request, for the flag to be used again. */
    void reset()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requested_ = false;
    }

private:
    friend WaitEnd waitMs(int64_t ms, StopFlag& stop);
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool requested_ = false;
};

/* Test modes (bits). */
constexpr unsigned WAIT_TEST_RECORD = 0x1; /* record each time asked for */
constexpr unsigned WAIT_TEST_SKIP = 0x2;   /* do not wait at all */

namespace wait_detail {

struct TestState {
    std::mutex mutex;
    unsigned mode = 0;
    std::vector<int64_t> record;
};

/* One per process (default visibility: unified across shared objects). */
__attribute__((visibility("default"))) inline TestState& testState()
{
    static TestState state;
    return state;
}

/* Notes the time asked for when recording; true when the wait is skipped. */
inline bool noteWait(int64_t ms)
{
    TestState& s = testState();
    std::lock_guard<std::mutex> lock(s.mutex);
    if ((s.mode & WAIT_TEST_RECORD) != 0)
        s.record.push_back(ms);
    return (s.mode & WAIT_TEST_SKIP) != 0;
}

/* The longest piece of one blocking call: keeps deadlines far from the
 * clocks' limits whatever the time asked for. */
constexpr int64_t kChunkMs = 24LL * 3600 * 1000;

} // namespace wait_detail

/* The divisor from ZEL_TEST_TIME_SCALE: N when it holds a positive integer
 * of digits only that fits 64 bits, 1 otherwise. */
inline int64_t waitScale()
{
    const char* text = std::getenv("ZEL_TEST_TIME_SCALE");
    if (text == nullptr || *text == '\0')
        return 1;
    int64_t n = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return 1;
        const int64_t digit = *p - '0';
        if (n > (INT64_MAX - digit) / 10)
            return 1;
        n = n * 10 + digit;
    }
    return n > 0 ? n : 1;
}

/* The time a wait of `ms` really lasts: ms divided by the scale; 0 for a
 * negative time. */
inline int64_t scaledWaitMs(int64_t ms)
{
    return ms <= 0 ? 0 : ms / waitScale();
}

/* Product of two non-negative counts, saturating at INT64_MAX (a time in
 * milliseconds from seconds, say, that must not wrap to a short wait). */
inline int64_t saturatingMul(int64_t a, int64_t b)
{
    if (a <= 0 || b <= 0)
        return 0;
    if (a > INT64_MAX / b)
        return INT64_MAX;
    return a * b;
}

/* Waits ms milliseconds (scaled as above). */
inline void waitMs(int64_t ms)
{
    if (wait_detail::noteWait(ms))
        return;
    int64_t left = scaledWaitMs(ms);
    while (left > 0) {
        const int64_t piece = left < wait_detail::kChunkMs ? left : wait_detail::kChunkMs;
        std::this_thread::sleep_for(std::chrono::milliseconds(piece));
        left -= piece;
    }
}

/* Waits ms milliseconds (scaled as above) or until stop is requested,
 * whichever comes first; Stopped when the stop was requested (also when it
 * was before the call: then it returns at once), OnTime otherwise. */
inline WaitEnd waitMs(int64_t ms, StopFlag& stop)
{
    const bool skip = wait_detail::noteWait(ms);
    std::unique_lock<std::mutex> lock(stop.mutex_);
    if (stop.requested_)
        return WaitEnd::Stopped;
    if (skip)
        return WaitEnd::OnTime;
    int64_t left = scaledWaitMs(ms);
    while (left > 0) {
        const int64_t piece = left < wait_detail::kChunkMs ? left : wait_detail::kChunkMs;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(piece);
        if (stop.cv_.wait_until(lock, deadline, [&stop] { return stop.requested_; }))
            return WaitEnd::Stopped;
        left -= piece;
    }
    return WaitEnd::OnTime;
}

/* Tests only: sets the test mode (WAIT_TEST_* bits, 0 for normal waits)
 * and empties the record. */
inline void setWaitTestMode(unsigned mode)
{
    wait_detail::TestState& s = wait_detail::testState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.mode = mode;
    s.record.clear();
}

/* Tests only: the times asked for since the mode was last set, in order. */
inline std::vector<int64_t> recordedWaits()
{
    wait_detail::TestState& s = wait_detail::testState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.record;
}

} // namespace zel

#endif
