/* Threaded pipeline, watching side: rate limiter, smoothing thread, monitor
 * and statistics threads. */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include <apr_file_io.h>
#include <apr_mmap.h>

#include "bmmu_internal.h"
#include "bmmu_statsfile.h"

/* ---- rate limiter ---- */

static int64_t aprNow(void*) { return apr_time_now(); }
// aprNow and aprSleep adapt APR time to the BmmuClock used by bmmuLimit; the user-data pointer is
// not used.
static void aprSleep(void*, int64_t usec) { apr_sleep(usec); }
const BmmuClock bmmuAprClock = {aprNow, aprSleep, nullptr};

/* count * 1e6 / rate without overflow, saturated. */
static uint64_t mulDiv(uint64_t a, uint64_t mul, uint64_t div)
{
    // The 128-bit product of two 64-bit values cannot overflow. div must be nonzero, and every
    // caller here checks that first.
    unsigned __int128 v = (unsigned __int128)a * mul / div;
    return v > UINT64_MAX ? UINT64_MAX : (uint64_t)v;
}

// Accumulates bytes and, once more than 100 µs have passed, sleeps for the time those bytes should
// take at rate, minus the time already spent and any banked lateness. For example, rate 1,000,000,
// count 500,000, elapsed 200,000 µs and late 0 give a sleep of 300,000 µs.
void bmmuLimit(BmmuLimiter* l, uint64_t rate, uint32_t catchUp, uint64_t bytes,
               const BmmuClock* clk)
{
    // Bytes are counted even with rate 0, so a later call with a nonzero rate includes them.
    l->count += bytes;
    if (rate == 0)
        return;
    int64_t now = clk->now(clk->ud);
    if (now < l->last) { /* the clock went back: start a new period */
        l->count = 0;
        l->last = now;
        return;
    }
    uint64_t elapsed = (uint64_t)(now - l->last);
    if (elapsed <= 100)
        return;
    uint64_t expected = mulDiv(l->count, 1000000, rate);
    // With catchUp 1, a period slower than the rate banks its excess in late (expected 100,000 and
    // elapsed 150,000 add 50,000), and that shortens the next sleep; a sleep uses up the whole
    // bank.
    if (expected > l->late + elapsed) {
        clk->sleep(clk->ud, (int64_t)(expected - l->late - elapsed));
        l->late = 0;
    } else if (catchUp == 1) {
        l->late = l->late + elapsed - expected;
    }
    l->count = 0;
    // Read again after the sleep, so the sleep is not counted as elapsed time in the next period.
    l->last = clk->now(clk->ud);
}

static uint32_t clampIndex(const BmmUSmoothArg* s)
{
    // An out-of-range index picks the last, highest rate; nRates must be nonzero, which the caller
    // checks.
    return s->rateIndex < s->nRates ? s->rateIndex : s->nRates - 1;
}

extern "C" ZEL_EXPORT int32_t BMMUInitSmoothContext(BmmContext* ctx, void** smooth,
                                                    const BmmUSmoothArg* s)
{
    if (!ctx || !smooth)
        return BMMU_RC_BAD_PARAM;
    // Allocated through ctx, so BMMUCloseSmoothContext must be given the same context.
    BmmuLimiter* l = static_cast<BmmuLimiter*>(BmmMemAlloc(ctx, sizeof(BmmuLimiter)));
    if (!l)
        return BMMU_RC_PIPELINE;
    memset(l, 0, sizeof *l);
    l->last = apr_time_now();
    // Without a rate table, rate stays 0 and BMMUManageSmooth only counts bytes.
    if (s && s->rates && s->nRates) {
        l->index = clampIndex(s);
        l->rate = s->rates[l->index];
    }
    *smooth = l;
    return BMMU_RC_OK;
}

extern "C" ZEL_EXPORT int32_t BMMUManageSmooth(void* smooth, const BmmUSmoothArg* s,
                                               uint64_t bytes)
{
    if (!smooth || !s)
        return BMMU_RC_BAD_PARAM;
    BmmuLimiter* l = static_cast<BmmuLimiter*>(smooth);
    // The rate fixed at init is used; of s, only catchUp is read.
    bmmuLimit(l, l->rate, s->catchUp, bytes, &bmmuAprClock);
    return BMMU_RC_OK;
}

extern "C" ZEL_EXPORT int32_t BMMUCloseSmoothContext(BmmContext* ctx, void** smooth)
{
    if (!ctx || !smooth || !*smooth)
        return BMMU_RC_BAD_PARAM;
    BmmMemFree(ctx, *smooth);
    *smooth = nullptr;
    return BMMU_RC_OK;
}

/* ---- smoothing ---- */

void bmmuSmoothAdjust(const BmmUSmoothArg* s, const BmmuSmoothTurn* prev, uint32_t blocks,
                      uint64_t out, uint64_t* rate, uint32_t* index)
{
    // fell is tested first, so the unsigned differences below are taken only in the direction that
    // cannot wrap.
    bool fell = blocks < prev->prevBlocks;
    bool rose = !fell && (blocks > s->highMark || blocks - prev->prevBlocks >= s->step);
    bool drop = fell && (blocks < s->lowMark || prev->prevBlocks - blocks >= s->step);
    // Mode 1 moves one table entry per turn, up on a rise and down on a drop, and stops at either
    // end.
    if (s->mode == 1) {
        if (!s->rates || s->nRates == 0)
            return;
        if (rose && *index + 1 < s->nRates)
            *rate = s->rates[++*index];
        else if (drop && *index > 0)
            *rate = s->rates[--*index];
        return;
    }
    if (s->mode != 2 || s->increment == 0 || s->deltaTime == 0)
        return;
    // Output since the previous turn, as bytes per second over deltaTime; a counter that went back
    // counts as 0.
    uint64_t delta = out >= prev->prevOut ? out - prev->prevOut : 0;
    uint64_t measured = mulDiv(delta, 1000000, s->deltaTime);
    // target is the next multiple of increment strictly above the measured rate: with increment
    // 1000, measured 2500 gives 3000 and measured 3000 gives 4000.
    uint64_t steps = measured / s->increment + 1;
    uint64_t target = steps > UINT64_MAX / s->increment ? UINT64_MAX : s->increment * steps;
    // On a rise, or with no rate yet, the rate jumps to target, or grows by two increments if it
    // is already at or above target. On a drop it is set to target. Otherwise it is unchanged.
    if (!fell && (rose || *rate == 0)) {
        if (*rate >= target)
            *rate = *rate > UINT64_MAX - 2 * s->increment ? UINT64_MAX : *rate + 2 * s->increment;
        else
            *rate = target;
    } else if (drop) {
        *rate = target;
    }
}

// Session loop that, every deltaTime, reads the last context's output and blocks in use and
// adjusts the session's shared rate. It stops on a flag or when a context no longer answers OK,
// where BMM_RC_END is the normal end.
void* APR_THREAD_FUNC bmmuSmoothThread(apr_thread_t*, void* data)
{
    BmmuSession* s = static_cast<BmmuSession*>(data);
    const BmmUSmoothArg* sm = s->g->smoothArg;
    const BmmuLog* log = &s->g->log;
    BmmuSmoothTurn prev = {0, 0};
    int64_t took = 0;
    int32_t last = BMM_RC_OK;
    for (;;) {
        /* The wait is cut into poll intervals so that a session that ends
         * (or fails) is not held up for a whole period. */
        apr_time_t until = apr_time_now() + ((int64_t)sm->deltaTime - took);
        bool ended = false;
        // When the previous turn took longer than deltaTime, until is already past and the turn
        // runs at once.
        for (apr_time_t now = apr_time_now(); now < until && !ended; now = apr_time_now()) {
            apr_sleep(std::min<int64_t>(until - now, s->poll));
            // With two contexts the first is watched, otherwise the last. Any nonzero answer,
            // BMM_RC_END included, ends the wait early.
            ended = bmmuFlags(s->errFlags) ||
                    BmmGetStats(s->second ? s->first : bmmuLast(s), nullptr, nullptr, nullptr);
        }
        apr_time_t t0 = apr_time_now();
        // A first context that failed or ended stops the loop with its code in last, before any
        // output figures are read.
        if (s->second && (last = BmmGetStats(s->first, nullptr, nullptr, nullptr)) != BMM_RC_OK)
            break;
        uint64_t out = 0;
        uint32_t blocks = 0;
        last = BmmGetStats(bmmuLast(s), nullptr, &out, &blocks);
        uint64_t rate = bmmuLoadRate(s->rate);
        uint64_t before = rate;
        bmmuSmoothAdjust(sm, &prev, blocks, out, &rate, &s->rateIndex);
        if (rate != before)
            bmmuStoreRate(s->rate, rate);
        prev = {blocks, out};
        if (last != BMM_RC_OK || bmmuFlags(s->errFlags))
            break;
        took = apr_time_now() - t0;
    }
    uint32_t f = bmmuFlags(s->errFlags);
    if (!f) {
        // BMM_RC_END is the expected way out; any other code with no flags set is recorded as a
        // pipeline failure.
        if (last != BMM_RC_END) {
            BMMU_ERR(log, "BmmGetStats error : %d", last);
            bmmuOrFlags(s->errFlags, BMMU_ERR_PIPELINE);
        }
    } else if (f & BMMU_ERR_CANCEL) {
        BMMU_CANCEL_LOG(log, "Cancel Requested Managed (%#x)", f);
    } else {
        BMMU_ERR(log, "Threads context internal error set during smoothing loop : %d", f);
    }
    return nullptr;
}

/* ---- waiting of the watching threads ---- */

/* Waits up to usec, or until the launcher says finish. false on failure
 * (logged, every session flagged). */
static bool watchWait(BmmuGlobal* g, BmmuWatch* w, int64_t usec, bool* finish)
{
    apr_status_t rv = apr_thread_mutex_lock(w->mutex);
    if (rv != APR_SUCCESS) {
        BMMU_APR(&g->log, rv);
        bmmuFlagAll(g, BMMU_ERR_THREAD);
        return false;
    }
    // A negative budget, from a round that took longer than the period, gives a deadline of now,
    // so only finish is read.
    apr_time_t deadline = apr_time_now() + (usec > 0 ? usec : 0);
    // finish and the clock are checked again after each wake, so spurious wakeups just loop.
    while (!w->finish) {
        apr_time_t now = apr_time_now();
        if (now >= deadline)
            break;
        rv = apr_thread_cond_timedwait(w->cond, w->mutex, deadline - now);
        // A timeout counts as success. Any other wait error ends the loop and is reported after
        // unlocking.
        if (rv != APR_SUCCESS && !APR_STATUS_IS_TIMEUP(rv))
            break;
        rv = APR_SUCCESS;
    }
    *finish = w->finish != 0;
    apr_status_t rv2 = apr_thread_mutex_unlock(w->mutex);
    // An unlock failure is reported only when the wait itself succeeded.
    if (rv == APR_SUCCESS)
        rv = rv2;
    if (rv != APR_SUCCESS) {
        BMMU_APR(&g->log, rv);
        bmmuFlagAll(g, BMMU_ERR_THREAD);
        return false;
    }
    return true;
}

/* One session's figures in a round of the monitor or the statistics. */
struct SessionRead {
    uint64_t in, out;
    uint32_t blocks;
    int state; /* 0 nothing, 1 running, 2 finished now */
};

/* Reads an active session's statistics; false on failure (logged, flag 2,
 * session inactive). */
static bool readSession(BmmuGlobal* g, BmmuSession* s, uint32_t* active, SessionRead* r)
{
    // IN comes from the first context; OUT and blocks come from the last, which is the same
    // context in a single-stage session.
    int32_t rc = BmmGetStats(s->first, &r->in, nullptr, nullptr);
    if (rc == BMM_RC_OK || rc == BMM_RC_END)
        rc = BmmGetStats(bmmuLast(s), nullptr, &r->out, &r->blocks);
    // Only the last context's BMM_RC_END marks the session finished. It is not read again, and its
    // stored totals are reused in later rounds.
    if (rc == BMM_RC_END) {
        *active = 0;
        r->state = 2;
        return true;
    }
    if (rc != BMM_RC_OK) {
        BMMU_ERR(&g->log, "BmmGetStats error : %#x (sesId %hu)", rc, s->index);
        bmmuOrFlags(s->errFlags, BMMU_ERR_PIPELINE);
        *active = 0;
        return false;
    }
    r->state = 1;
    return true;
}

// For example, 5,000,000 bytes over 2,000,000 µs give 2,500,000 bytes per second; a zero interval
// gives 0.
static uint64_t perSecond(uint64_t delta, uint64_t interval)
{
    return interval ? mulDiv(delta, 1000000, interval) : 0;
}

/* ---- monitor ---- */

void* APR_THREAD_FUNC bmmuMonitorThread(apr_thread_t*, void* data)
{
    // Every deltaTime, sums IN, OUT and blocks in use over all sessions and reports them to
    // monitorCb with interval and since-start rates. It stops once no session is running or the
    // launcher sets finish.
    BmmuGlobal* g = static_cast<BmmuGlobal*>(data);
    const BmmUMonitorArg* mo = g->monitorArg;
    BmmuWatch* w = &g->monitor;
    apr_time_t prevTime = g->start;
    int64_t took = 0;
    for (;;) {
        bool finish;
        if (!watchWait(g, w, (int64_t)mo->deltaTime - took, &finish))
            break;
        apr_time_t t0 = apr_time_now();
        uint64_t totIn = 0, totOut = 0, dIn = 0, dOut = 0;
        uint32_t blocks = 0, running = 0, finished = 0;
        for (uint16_t i = 0; i < g->nSessions; i++) {
            BmmuSession* s = &g->sessions[i];
            // A session flagged since the last round is dropped without adding its figures this
            // round; from the next round its last totals count like a finished session's.
            if (s->monActive && bmmuFlags(s->errFlags)) {
                s->monActive = 0;
                continue;
            }
            if (!s->monActive) {
                totIn += s->monLastIn;
                totOut += s->monLastOut;
                continue;
            }
            SessionRead r = {};
            // A read failure skips the remaining sessions for this round.
            if (!readSession(g, s, &s->monActive, &r))
                break;
            running += r.state == 1;
            finished += r.state == 2;
            totIn += r.in;
            totOut += r.out;
            dIn += r.in - s->monLastIn;
            dOut += r.out - s->monLastOut;
            blocks += r.blocks;
            s->monLastIn = r.in;
            s->monLastOut = r.out;
        }
        // Every session was already inactive, so no report is made.
        if (!running && !finished)
            break;
        uint64_t interval = (uint64_t)(t0 - prevTime);
        uint64_t sinceStart = (uint64_t)(t0 - g->start);
        uint64_t avgIn = sinceStart ? (uint64_t)((double)totIn * 1000.0 * 1000.0 / sinceStart) : 0;
        uint64_t avgOut =
            sinceStart ? (uint64_t)((double)totOut * 1000.0 * 1000.0 / sinceStart) : 0;
        int32_t rc = mo->monitorCb(mo->userData, totIn, totOut, perSecond(dIn, interval),
                                   perSecond(dOut, interval), avgIn, avgOut, blocks,
                                   running == 0, sinceStart, interval);
        // A cancel answer flags every session with BMMU_ERR_CANCEL; any other nonzero answer is
        // logged as a callback error.
        if (rc == BMMU_RC_CANCEL) {
            BMMU_CANCEL_LOG(&g->log, "Cancel Request Received from Monitor");
            bmmuFlagAll(g, BMMU_ERR_CANCEL);
        } else if (rc) {
            BMMU_ERR(&g->log, "Monitor Cb Received retBMMU=%#x", rc);
            bmmuFlagAll(g, BMMU_ERR_CALLBACK);
        }
        prevTime = t0;
        // A round in which sessions finished is reported, with finished set when none still run,
        // before the loop stops.
        if (!running || finish)
            break;
        took = apr_time_now() - t0;
    }
    return nullptr;
}

/* ---- statistics ---- */

namespace {

// Blocks in use as a fraction of the write blocks, or 0 when there are none.
double fillRate(uint64_t blocks, uint64_t writeBlocks)
{
    return writeBlocks ? (double)blocks / (double)writeBlocks : 0.0;
}

} // namespace

void* APR_THREAD_FUNC bmmuStatsThread(apr_thread_t*, void* data)
{
    BmmuGlobal* g = static_cast<BmmuGlobal*>(data);
    const BmmUStatsArg* st = g->statsArg;
    BmmuWatch* w = &g->stats;
    const BmmuLog* log = &g->log;
    uint16_t n = g->nSessions;
    // Per-session lines are written only when there is more than one session; the ring then gets
    // nLines slots per session.
    bool perSession = st->perSession == 1 && n > 1;
    BmmuStatsFile sf;
    sf.g = g;
    sf.nLines = (uint64_t)st->nLines * (perSession ? n : 1);
    BmmUArgCbStat* arr = nullptr;
    // Without a callback the figures go to the file. With a callback, arr hands it each session's
    // contexts, block count and a pointer to its shared rate.
    if (!st->statsCb) {
        if (!sf.open(st, w->pool)) {
            bmmuFlagAll(g, BMMU_ERR_THREAD);
            // Closes a file that was created before open failed.
            sf.close();
            return nullptr;
        }
    } else {
        arr = static_cast<BmmUArgCbStat*>(BmmMemAlloc(g->allocator, sizeof(BmmUArgCbStat) * n));
        if (!arr) {
            BMMU_ERR(log, "Unable to allocate pBmmUArgCbStat for %hu session", n);
            bmmuFlagAll(g, BMMU_ERR_PIPELINE);
            return nullptr;
        }
        for (uint16_t i = 0; i < n; i++) {
            BmmuSession* s = &g->sessions[i];
            arr[i] = {s->first, s->second, &s->rate, s->writeBlocks};
        }
    }
    apr_time_t prevTime = g->start;
    int64_t took = 0;
    bool lastFinished = false;
    for (;;) {
        bool finish;
        if (!watchWait(g, w, (int64_t)st->deltaTime - took, &finish))
            break;
        apr_time_t t0 = apr_time_now();
        uint64_t interval = (uint64_t)(t0 - prevTime);
        uint64_t sinceStart = (uint64_t)(t0 - g->start);
        uint64_t sumIn = 0, sumOut = 0, sumRate = 0, totIn = 0, totOut = 0, blocks = 0, wb = 0;
        uint32_t running = 0, finished = 0;
        bool ok = true;
        for (uint16_t i = 0; i < n; i++) {
            BmmuSession* s = &g->sessions[i];
            // Rates and write blocks are summed over every session, inactive ones included.
            uint64_t rate = bmmuLoadRate(s->rate);
            sumRate += rate;
            wb += s->writeBlocks;
            // Unlike in the monitor, a session flagged now still adds its last totals in this
            // round.
            if (s->statsActive && bmmuFlags(s->errFlags))
                s->statsActive = 0;
            if (!s->statsActive) {
                totIn += s->statsLastIn;
                totOut += s->statsLastOut;
                continue;
            }
            SessionRead r = {};
            if (!readSession(g, s, &s->statsActive, &r))
                break;
            running += r.state == 1;
            finished += r.state == 2;
            // In callback mode, no rates or totals are kept here; the callback gets the contexts
            // through arr.
            if (st->statsCb)
                continue;
            uint64_t rIn = perSecond(r.in - s->statsLastIn, interval);
            uint64_t rOut = perSecond(r.out - s->statsLastOut, interval);
            sumIn += rIn;
            sumOut += rOut;
            totIn += r.in;
            totOut += r.out;
            blocks += r.blocks;
            s->statsLastIn = r.in;
            s->statsLastOut = r.out;
            // After a failed put, no more per-session lines are written this round; put has
            // already flagged every session.
            if (perSession && ok) {
                char line[kLine + 1];
                // Six 20-character integer columns, the fill rate and a 5-character session index
                // make exactly 145 characters.
                int len = snprintf(line, sizeof line,
                                   "%-20llu%-20llu%-20llu%-20llu%-20llu%-20llu%-20.5lf%-5hu",
                                   (unsigned long long)sinceStart, (unsigned long long)rIn,
                                   (unsigned long long)rOut, (unsigned long long)rate,
                                   (unsigned long long)r.in, (unsigned long long)r.out,
                                   fillRate(r.blocks, s->writeBlocks), s->index);
                fixLine(line, len);
                ok = sf.put(line);
            }
        }
        bool stop = false;
        if (!st->statsCb) {
            // The total line, marked * in the session column, holds the sum of the per-session
            // rates and the fill rate over all write blocks.
            if (running || finished) {
                char line[kLine + 1];
                int len = snprintf(line, sizeof line,
                                   "%-20llu%-20llu%-20llu%-20llu%-20llu%-20llu%-20.5lf%-5s",
                                   (unsigned long long)sinceStart, (unsigned long long)sumIn,
                                   (unsigned long long)sumOut, (unsigned long long)sumRate,
                                   (unsigned long long)totIn, (unsigned long long)totOut,
                                   fillRate(blocks, wb), "*");
                fixLine(line, len);
                stop = !sf.put(line);
            }
        } else {
            // A callback error flags every session but does not end the loop.
            lastFinished = running == 0;
            int32_t rc = st->statsCb(st, n, arr, lastFinished ? 1 : 0, sinceStart, interval);
            if (rc) {
                BMMU_ERR(log, "Stat Cb Received retBMMU=%#x", rc);
                bmmuFlagAll(g, BMMU_ERR_CALLBACK);
            }
        }
        prevTime = t0;
        if (stop || !running || finish)
            break;
        took = apr_time_now() - t0;
    }
    if (st->statsCb) {
        // If the loop ended before the callback saw finished 1, through finish or a failed wait,
        // the callback gets one last call with zero times.
        if (!lastFinished) {
            int32_t rc = st->statsCb(st, n, arr, 1, 0, 0);
            if (rc) {
                BMMU_ERR(log, "Monitor Cb statCb retBMMU=%#x", rc);
                bmmuFlagAll(g, BMMU_ERR_CALLBACK);
            }
        }
        BmmMemFree(g->allocator, arr);
    } else {
        sf.close();
    }
    return nullptr;
}
