// The tick clock: monotonic milliseconds plus the offset tests add.
#include <time.h>

#include <atomic>

#include "zel/win/search.h"

namespace win {
namespace {
std::atomic<uint64_t> gTickOffset{0};
std::atomic<uint64_t> gTickStep{0};
} // namespace

uint64_t GetTickCount64()
{
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Monotonic time in whole milliseconds; sub-millisecond nanoseconds are dropped.
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    uint64_t step = gTickStep.load(std::memory_order_relaxed);
    // With a step set, each call first adds it to the offset, so a step of 10 makes successive
    // calls read at least 10 ms apart.
    if (step)
        return ms + gTickOffset.fetch_add(step, std::memory_order_relaxed) + step;
    return ms + gTickOffset.load(std::memory_order_relaxed);
}

// Moves every later reading forward by `ms`.
void AdvanceTickCount(uint64_t ms) { gTickOffset.fetch_add(ms, std::memory_order_relaxed); }

} // namespace win

namespace win {
void SetTickCountStep(uint64_t ms) { gTickStep.store(ms, std::memory_order_relaxed); }
} // namespace win
