/* Threaded pipeline: session records and helpers shared by its sources. */
#ifndef ZEL_BMMU_INTERNAL_H
#define ZEL_BMMU_INTERNAL_H

#include <zel/bmm.h>

#include <apr_pools.h>
#include <apr_thread_cond.h>
#include <apr_thread_mutex.h>
#include <apr_thread_proc.h>
#include <apr_time.h>

#include <atomic>

/* ---- logging of the launcher ---- */

struct BmmuLog {
    ZelLogCb cb;
    void* ud;
    uint32_t level; /* launcher level: a message is written when 1 is below it */
};

int32_t bmmuLog(const BmmuLog* log, int32_t severity, const char* func, uint32_t line,
                const char* fmt, ...) __attribute__((format(printf, 5, 6)));
void bmmuLogApr(const BmmuLog* log, const char* func, uint32_t line, apr_status_t rv);

#define BMMU_ERR(l, ...) bmmuLog((l), ZEL_LOG_SEV_ERROR, __func__, __LINE__, __VA_ARGS__)
#define BMMU_CANCEL_LOG(l, ...) bmmuLog((l), ZEL_LOG_SEV_DEBUG, __func__, __LINE__, __VA_ARGS__)
#define BMMU_APR(l, rv) bmmuLogApr((l), __func__, __LINE__, (rv))

/* ---- session error flags: plain words in the records, atomic access ---- */

static inline uint32_t bmmuFlags(uint32_t& w)
{
    return std::atomic_ref<uint32_t>(w).load(std::memory_order_acquire);
}
static inline void bmmuOrFlags(uint32_t& w, uint32_t bits)
{
    if (bits)
        std::atomic_ref<uint32_t>(w).fetch_or(bits, std::memory_order_acq_rel);
}
static inline uint64_t bmmuLoadRate(uint64_t& r)
{
    return std::atomic_ref<uint64_t>(r).load(std::memory_order_relaxed);
}
static inline void bmmuStoreRate(uint64_t& r, uint64_t v)
{
    std::atomic_ref<uint64_t>(r).store(v, std::memory_order_relaxed);
}

/* Atomic callbacks handed to every context of the threaded pipeline. */
uint32_t bmmuAtomInc(volatile uint32_t* w);
uint32_t bmmuAtomDec(volatile uint32_t* w);
uint32_t bmmuAtomSet(volatile uint32_t* w, uint32_t bits);
uint32_t bmmuAtomClear(volatile uint32_t* w, uint32_t bits);

/* Flag of a launcher code. */
uint32_t bmmuCodeBit(int32_t code);

/* ---- rate limiter ---- */

/* Clock and sleep, replaceable for tests. */
struct BmmuClock {
    int64_t (*now)(void* ud);
    void (*sleep)(void* ud, int64_t usec);
    void* ud;
};
extern const BmmuClock bmmuAprClock;

struct BmmuLimiter {
    uint64_t count;  /* bytes since the last check */
    int64_t last;    /* time of the last check */
    uint64_t late;   /* accumulated lateness, microseconds */
    uint64_t rate;   /* exported limiter only; sessions keep theirs apart */
    uint32_t index;
};

/* Counts bytes against rate (0 = unlimited) and sleeps when they came in
 * faster than the rate allows. */
void bmmuLimit(BmmuLimiter* l, uint64_t rate, uint32_t catchUp, uint64_t bytes,
               const BmmuClock* clk);

/* One adjustment of the smoothing thread: the new rate and index from the
 * blocks in use and bytes out now and at the previous turn. */
struct BmmuSmoothTurn {
    uint32_t prevBlocks;
    uint64_t prevOut;
};
void bmmuSmoothAdjust(const BmmUSmoothArg* s, const BmmuSmoothTurn* prev, uint32_t blocks,
                      uint64_t out, uint64_t* rate, uint32_t* index);

/* ---- launcher records ---- */

struct BmmuGlobal;

struct BmmuSession {
    BmmContext* first;
    BmmContext* second;
    uint32_t writeBlocks;
    const BmmUCallbacksArg* cbs;
    BmmUCallbacksArg* cbsCopy;
    BmmuLimiter limiter;
    uint64_t rate; /* current write rate, bytes per second; 0 = unlimited */
    uint32_t rateIndex;
    uint32_t poll;
    uint32_t errFlags;
    uint32_t statsActive;
    uint64_t statsLastIn, statsLastOut;
    uint32_t monActive;
    uint64_t monLastIn, monLastOut;
    BmmuGlobal* g;
    uint16_t index;
};

/* A watching thread (statistics or monitor) and how the launcher stops it. */
struct BmmuWatch {
    apr_thread_mutex_t* mutex;
    apr_thread_cond_t* cond;
    apr_thread_t* thread;
    apr_pool_t* pool;
    uint32_t finish; /* under the mutex */
    uint32_t started;
};

struct BmmuGlobal {
    uint16_t nSessions;
    BmmuSession* sessions;
    BmmuWatch stats;
    BmmuWatch monitor;
    const BmmUStatsArg* statsArg;
    const BmmUMonitorArg* monitorArg;
    const BmmUSmoothArg* smoothArg;
    BmmuLog log;
    apr_pool_t* pool;
    apr_time_t start;
    /* arrays handed to the global slave callbacks, kept to the end */
    void** slaveCtxs[2];
    BmmContext** slaveBmms[2];
    BmmContext* allocator;
};

static inline BmmContext* bmmuLast(const BmmuSession* s) { return s->second ? s->second : s->first; }

void bmmuFlagAll(BmmuGlobal* g, uint32_t bits);

/* Thread bodies of the watching side. */
void* APR_THREAD_FUNC bmmuSmoothThread(apr_thread_t* t, void* data);
void* APR_THREAD_FUNC bmmuStatsThread(apr_thread_t* t, void* data);
void* APR_THREAD_FUNC bmmuMonitorThread(apr_thread_t* t, void* data);

#endif
