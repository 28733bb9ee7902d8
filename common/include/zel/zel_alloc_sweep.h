/*
 * Allocation-failure sweeps for tests: an operation run once per
 * allocation it makes, with a different one failing each time.
 *
 * The caller owns the failing allocator (a counter its allocation path
 * decrements, say); the sweep owns the loop and knows when to stop.
 */
#ifndef ZEL_ALLOC_SWEEP_H
#define ZEL_ALLOC_SWEEP_H

namespace zel {

/*
 * Calls attempt(n) for n = 0, 1, 2, ...: the attempt arms the failure of
 * allocation n (0 is the first the operation makes), runs the operation
 * with its checks, disarms, and returns whether the armed failure
 * happened. The sweep ends with the first attempt whose failure did not
 * happen: that run made at most n allocations and so went through whole,
 * and every allocation before it has been seen to fail once.
 *
 * Returns the number of attempts whose failure happened (0: the operation
 * allocates nothing), or -1 when `limit` attempts all failed, which means
 * the operation never completes or its failure is not being disarmed.
 * `step` > 1 fails every step-th allocation only, for long operations.
 */
template <class Attempt>
long sweepAllocationFailures(Attempt&& attempt, long limit = 100000, long step = 1)
{
    long failed = 0;
    for (long n = 0; n < limit; n += step, ++failed)
        if (!attempt(n))
            return failed;
    return -1;
}

} // namespace zel

#endif
