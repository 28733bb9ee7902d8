/* Threaded pipeline: validation, set-up, session threads, clean-up. */
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <apr_atomic.h>
#include <apr_errno.h>
#include <apr_general.h>
#include <apr_strings.h>

#include "bmmu_internal.h"

// Source name handed to the log callback and the stderr writer in place of a file path.
static const char kSrcFile[] = "BMM/Src/bmm_utils";

/* ---- logging ---- */

int32_t bmmuLog(const BmmuLog* log, int32_t severity, const char* func, uint32_t line,
                const char* fmt, ...)
{
    // Only the level gates output, not the severity. A level of 0 or 1 silences every message,
    // errors included, while the default 3 lets all through.
    if (!(1u < log->level))
        return 0;
    char text[2048];
    va_list ap;
    va_start(ap, fmt);
    // Text longer than 2047 characters is cut by vsnprintf.
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (log->cb) {
        // The callback gets the source name and line but not the function name, which only the
        // stderr path receives.
        ZelRetCode r = log->cb(log->ud, kSrcFile, line, (ZelLogSeverity)severity, text);
        if (r == 0)
            return 0;
        // The callback result is folded: 0 stays 0, 1 or 13 give 1, and any other value gives
        // 0x7fffffff.
        return (r == 1 || r == 13) ? 1 : 0x7fffffff;
    }
    zel_stderr_line_fn(1, kSrcFile, func, line, severity, text);
    return 0;
}

// The APR status is turned into text by apr_strerror, then logged as an error through the same
// level gate.
void bmmuLogApr(const BmmuLog* log, const char* func, uint32_t line, apr_status_t rv)
{
    char buf[1024];
    apr_strerror(rv, buf, sizeof buf);
    bmmuLog(log, ZEL_LOG_SEV_ERROR, func, line, "Apr Error %s", buf);
}

/* ---- error flags ---- */

uint32_t bmmuCodeBit(int32_t code)
{
    // Maps a launcher code to one flag bit; this is how user callback return codes become session
    // flags. BAD_PARAM and CALLBACK share a bit, and any unlisted code, such as an arbitrary
    // callback value, becomes OTHER.
    switch (code) {
    case BMMU_RC_OK: return 0;
    case BMMU_RC_IO: return BMMU_ERR_IO;
    case BMMU_RC_PIPELINE: return BMMU_ERR_PIPELINE;
    case BMMU_RC_THREAD: return BMMU_ERR_THREAD;
    case BMMU_RC_BAD_PARAM:
    case BMMU_RC_CALLBACK: return BMMU_ERR_CALLBACK;
    case BMMU_RC_CANCEL: return BMMU_ERR_CANCEL;
    default: return BMMU_ERR_OTHER;
    }
}

// Lets user callbacks add a code to the flag word they were given. A null word is ignored, and
// BMMU_RC_OK adds no bit because bmmuOrFlags skips 0.
extern "C" ZEL_EXPORT void BMMUUpdateErrCode(int32_t code, uint32_t* flags)
{
    if (flags)
        bmmuOrFlags(*flags, bmmuCodeBit(code));
}

// Returns 1 only when the code maps to a bit and that bit is set. BMMU_RC_OK maps to no bit and so
// always gives 0.
extern "C" ZEL_EXPORT uint32_t BMMUErrorInternalIsRetCode(uint32_t flags, int32_t code)
{
    uint32_t bit = bmmuCodeBit(code);
    return bit && (flags & bit) ? 1u : 0u;
}

// Used where a failure must stop every session, since each session thread polls only its own
// session's word.
void bmmuFlagAll(BmmuGlobal* g, uint32_t bits)
{
    for (uint16_t i = 0; i < g->nSessions; i++)
        bmmuOrFlags(g->sessions[i].errFlags, bits);
}

/* ---- atomic callbacks handed to every context ---- */

uint32_t bmmuAtomInc(volatile uint32_t* w) { return apr_atomic_inc32(w) + 1; }
// Returns 1 when the counter reaches zero after the decrement, otherwise 0, because
// apr_atomic_dec32 returns zero exactly then.
uint32_t bmmuAtomDec(volatile uint32_t* w) { return apr_atomic_dec32(w) == 0 ? 1u : 0u; }
uint32_t bmmuAtomSet(volatile uint32_t* w, uint32_t bits)
{
    return apr_atomic_add32(w, bits) + bits;
}
uint32_t bmmuAtomClear(volatile uint32_t* w, uint32_t bits)
{
    return apr_atomic_add32(w, (uint32_t)-bits) - bits;
}

/* ---- validation ---- */

namespace {

// Action must be 0 to 2 and codec 0 to 3. plugged only picks the wording for the second stage's
// pair.
int32_t wrapAction(const BmmuLog* log, int32_t action, int32_t codec, bool plugged)
{
    if (action < 0 || action > 2) {
        BMMU_ERR(log, "Unknown action : %d", action);
        if (plugged)
            BMMU_ERR(log, "Error while wrapping action (plugged) %d : %d", action, 1);
        else
            BMMU_ERR(log, "Error while wrapping action %d : %d", action, 1);
        return BMMU_RC_BAD_PARAM;
    }
    if (codec < 0 || codec > 3) {
        BMMU_ERR(log, "Unknown action codec : %d", codec);
        if (plugged)
            BMMU_ERR(log, "Error while wrapping action codec (plugged) %d : %d", codec, 1);
        else
            BMMU_ERR(log, "Error while wrapping action codec %d : %d", codec, 1);
        return BMMU_RC_BAD_PARAM;
    }
    return BMMU_RC_OK;
}

// Same accepted set as validDigestType in the digest source: 0 to 6, 14 and 15.
bool digestTypeKnown(int32_t t) { return (t >= 0 && t <= 6) || t == 14 || t == 15; }

// which names the slot (IN, OUT or MID) in the second message.
int32_t wrapDigest(const BmmuLog* log, int32_t type, const char* which)
{
    if (digestTypeKnown(type))
        return BMMU_RC_OK;
    BMMU_ERR(log, "Unknown digest type : %d", type);
    BMMU_ERR(log, "Error while wrapping digest type (%s) %d : %d", which, type, 1);
    return BMMU_RC_BAD_PARAM;
}

// Returns BMMU_RC_BAD_PARAM on the first broken rule, before any pool, context or thread exists,
// so there is nothing to release.
int32_t validate(const BmmuLog* log, const BmmUBuffersArg* b, const BmmUActionArg* a,
                 const BmmUCallbacksArg* cb, const BmmUDigestArg* d, const BmmUSmoothArg* sm,
                 const BmmUStatsArg* st, const BmmUThreadArg* th, const BmmUMonitorArg* mo,
                 uint16_t nSessions)
{
    if (!b || !cb) {
        BMMU_ERR(log, "buffersArg and callbacksArgs should not be NULL");
        return BMMU_RC_BAD_PARAM;
    }
    // Exactly one read source is allowed. readCb together with globalSlaveReadInitCb sums to 2 and
    // is refused; none set sums to 0 and is refused too.
    if ((cb->readCb != nullptr) + (cb->slaveReadInitCb != nullptr) +
            (cb->globalSlaveReadInitCb != nullptr) != 1) {
        BMMU_ERR(log, "readCb and slaveReadInitCb and globalSlaveWriteInitCb more than 1 set or "
                      "all unset");
        return BMMU_RC_BAD_PARAM;
    }
    // The same one-of-three rule applies to the write side, which later picks writeThread, a slave
    // init call or the global thread.
    if ((cb->writeCb != nullptr) + (cb->slaveWriteInitCb != nullptr) +
            (cb->globalSlaveWriteInitCb != nullptr) != 1) {
        BMMU_ERR(log, "writeCb and slaveWriteInitCb and globalSlaveWriteInitCb more then 1 set or "
                      "all unset");
        return BMMU_RC_BAD_PARAM;
    }
    // The smoothing rules apply only to modes 1 and 2. Other modes pass unchecked and later start
    // no smoothing thread.
    if (sm && (sm->mode == 1 || sm->mode == 2)) {
        if (sm->deltaTime == 0) {
            BMMU_ERR(log, "Smoothing parameters set, but smoothing delta time is 0");
            return BMMU_RC_BAD_PARAM;
        }
        if (sm->mode == 2 && sm->increment == 0) {
            BMMU_ERR(log, "Smoothing parameters set, but smoothing increment is 0");
            return BMMU_RC_BAD_PARAM;
        }
    }
    if (st && st->deltaTime == 0) {
        BMMU_ERR(log, "Stats parameters set, but stats delta time is 0");
        return BMMU_RC_BAD_PARAM;
    }
    if (mo) {
        if (mo->deltaTime == 0) {
            BMMU_ERR(log, "Monitor parameters set, but Monitor delta time is 0");
            return BMMU_RC_BAD_PARAM;
        }
        if (!mo->monitorCb) {
            BMMU_ERR(log, "Monitor parameters set, but Monitor Cb is NULL");
            return BMMU_RC_BAD_PARAM;
        }
    }
    // A session count above 1 comes only from th->sessions, so th and s are non-null here. Extra
    // sessions copy the callback set through cbCtxDuplicate and release it through cbCtxDelete.
    // Once any context or either callback is given, both callbacks are required.
    if (nSessions > 1) {
        const BmmUSessionArg* s = th->sessions;
        if ((cb->readCtx || cb->writeCtx || s->cbCtxDuplicate || s->cbCtxDelete) &&
            !(s->cbCtxDuplicate && s->cbCtxDelete)) {
            BMMU_ERR(log, "cbCtxDuplicate and cbCtxDelete should be set when NbSession > 1 and "
                          "readCtx and/or writeCtx readCtx is not null");
            return BMMU_RC_BAD_PARAM;
        }
    }
    // Both stage pairs are checked, even when no second stage will be built.
    if (a) {
        if (wrapAction(log, a->action, a->codec, false) ||
            wrapAction(log, a->stage2Action, a->stage2Codec, true))
            return BMMU_RC_BAD_PARAM;
    }
    if (d) {
        if (wrapDigest(log, d->inType, "IN") || wrapDigest(log, d->outType, "OUT") ||
            wrapDigest(log, d->midType, "MID"))
            return BMMU_RC_BAD_PARAM;
        const struct {
            int32_t type;
            const char* buf;
            uint64_t size;
            const char* name;
        } res[] = {{d->inType, d->inResult, d->inResultSize, "IN"},
                   {d->outType, d->outResult, d->outResultSize, "OUT"},
                   {d->midType, d->midResult, d->midResultSize, "MID"}};
        // A nonzero type needs a buffer with a size. outType 3 with outResultSize 0 is refused,
        // while type 0 needs nothing.
        for (const auto& r : res) {
            if (r.type != 0 && (!r.buf || r.size == 0)) {
                BMMU_ERR(log, "%s digest computation parameters set, but %s digest result "
                              "buffer set to NULL or of size 0",
                         r.name, r.name);
                return BMMU_RC_BAD_PARAM;
            }
        }
    }
    return BMMU_RC_OK;
}

/* ---- threads of a session ---- */

enum Slot { SLOT_READ, SLOT_WRITE, SLOT_PROC1, SLOT_PROC2, SLOT_DG_IN, SLOT_DG_OUT, SLOT_DG_MID,
            // Slot order is the creation order within a session, and SLOT_COUNT sizes the
            // per-session handle arrays.
            SLOT_SMOOTH, SLOT_COUNT };

// Per-session record of thread handles. created marks which handles are real and must be joined,
// since a slot may be skipped or fail.
struct ThreadCtl {
    apr_thread_t* thread[SLOT_COUNT];
    uint32_t created[SLOT_COUNT];
};

// poll is in microseconds, 1000 unless the thread arguments give another value.
void pollSleep(const BmmuSession* s) { apr_sleep(s->poll); }

/* The message of a thread that stops on its session's flags. */
void flagsMessage(BmmuSession* s, uint32_t flags, const char* during)
{
    // A cancel is logged at debug level. Any other flag is logged as an error naming the loop that
    // saw it.
    const BmmuLog* log = &s->g->log;
    if (flags & BMMU_ERR_CANCEL)
        BMMU_CANCEL_LOG(log, "Cancel Requested Managed (%#x)", flags);
    else
        BMMU_ERR(log, "Threads context internal error set during %s loop : %d", during, flags);
}

// Read side of one session. It either hands the first context to slaveReadInitCb once, or pulls
// data through readCb until that reports nothing more.
void* APR_THREAD_FUNC readThread(apr_thread_t*, void* data)
{
    BmmuSession* s = static_cast<BmmuSession*>(data);
    const BmmuLog* log = &s->g->log;
    const BmmUCallbacksArg* cb = s->cbs;
    // The init callback's code goes through bmmuCodeBit. The thread then ends, leaving any further
    // reading to whatever the callback set up.
    if (cb->slaveReadInitCb) {
        int32_t r = cb->slaveReadInitCb(cb->readCtx, s->first, &s->errFlags);
        if (r) {
            BMMU_ERR(log, "Error calling slave read init callback : %d", r);
            bmmuOrFlags(s->errFlags, bmmuCodeBit(r));
        }
        return nullptr;
    }
    // The first request asks for size 0. Each later one asks for the size readCb put in next.
    uint64_t wanted = 0;
    for (;;) {
        void* area = nullptr;
        uint64_t areaSize = 0;
        int32_t r;
        // Waits while the pipeline is full, but stops as soon as any flag appears; the flag check
        // comes before the return code.
        while ((r = BmmGetReadBuffer(s->first, wanted, &area, &areaSize)) == BMM_RC_WAIT &&
               bmmuFlags(s->errFlags) == 0)
            pollSleep(s);
        uint32_t f = bmmuFlags(s->errFlags);
        if (f) {
            flagsMessage(s, f, "BmmGetReadBuffer");
            return nullptr;
        }
        if (r != BMM_RC_OK) {
            BMMU_ERR(log, "BmmGetReadBuffer error : %d", r);
            bmmuOrFlags(s->errFlags, BMMU_ERR_PIPELINE);
            return nullptr;
        }
        uint64_t written = 0, next = 0;
        // readCb fills up to areaSize bytes, reports how many it wrote and the size it wants next.
        r = cb->readCb(cb->readCtx, area, areaSize, &written, &next);
        if (r) {
            BMMU_ERR(log, "Error calling read callback : %d", r);
            bmmuOrFlags(s->errFlags, bmmuCodeBit(r));
            return nullptr;
        }
        if (written) {
            r = BmmCommitData(s->first, written);
            // A wait code from the commit is treated as success here.
            if (r != BMM_RC_OK && r != BMM_RC_WAIT) {
                BMMU_ERR(log, "BmmCommitData error : %d", r);
                bmmuOrFlags(s->errFlags, BMMU_ERR_PIPELINE);
                return nullptr;
            }
        }
        // Only both values zero ends the data. written 0 with next 4096 simply asks for a fresh
        // area of 4096.
        if (written == 0 && next == 0)
            break;
        if (bmmuFlags(s->errFlags))
            break;
        wanted = next;
    }
    uint32_t f = bmmuFlags(s->errFlags);
    // On a cancel the thread ends quietly and no EOF is committed.
    if (f & BMMU_ERR_CANCEL) {
        BMMU_CANCEL_LOG(log, "Cancel Requested Managed (%#x)", f);
        return nullptr;
    }
    if (f) {
        BMMU_ERR(log, "Threads context internal error is not 0 : %d", f);
        return nullptr;
    }
    int32_t r;
    // EOF is retried while the pipeline waits. A flag appearing meanwhile adds PIPELINE and ends
    // the thread.
    while ((r = BmmCommitEOF(s->first)) == BMM_RC_WAIT) {
        if (bmmuFlags(s->errFlags)) {
            bmmuOrFlags(s->errFlags, BMMU_ERR_PIPELINE);
            return nullptr;
        }
        pollSleep(s);
    }
    if (r != BMM_RC_OK) {
        BMMU_ERR(log, "BmmCommitEOF error : %d", r);
        bmmuOrFlags(s->errFlags, BMMU_ERR_PIPELINE);
    }
    return nullptr;
}

// Bridges the library's write step to the user's writeCb. A block is passed whole, and an empty
// call carries only flush or end marks; with neither mark and no block, writeCb is not called.
int32_t launchBMMWriteCallback(void* ud, void* block, uint64_t size, uint64_t* taken,
                               uint32_t flushEnd, uint32_t dataEnd, void** blocksToFree,
                               uint32_t* nFree)
{
    BmmuSession* s = static_cast<BmmuSession*>(ud);
    const BmmUCallbacksArg* cb = s->cbs;
    *nFree = 0;
    *taken = 0;
    int32_t r = 0;
    if (block)
        r = cb->writeCb(cb->writeCtx, block, size, flushEnd, dataEnd);
    else if (flushEnd || dataEnd)
        r = cb->writeCb(cb->writeCtx, nullptr, 0, flushEnd, dataEnd);
    // The user's code becomes a session flag, and 11 is returned to the library so the write step
    // stops.
    if (r) {
        BMMU_ERR(&s->g->log, "Error calling write callback : %d", r);
        bmmuOrFlags(s->errFlags, bmmuCodeBit(r));
        return 11;
    }
    // The block is reported as fully taken and handed back for freeing.
    if (block) {
        blocksToFree[0] = block;
        *nFree = 1;
        *taken = size;
    }
    return 0;
}

void* APR_THREAD_FUNC writeThread(apr_thread_t*, void* data)
{
    BmmuSession* s = static_cast<BmmuSession*>(data);
    const BmmuLog* log = &s->g->log;
    const BmmUCallbacksArg* cb = s->cbs;
    // Writes from the second stage's context when two stages exist, otherwise from the first.
    BmmContext* target = bmmuLast(s);
    // The write init callback takes over the write side. Its code is mapped even when 0, which
    // adds no bit.
    if (cb->slaveWriteInitCb) {
        int32_t r = cb->slaveWriteInitCb(cb->writeCtx, target, &s->errFlags);
        bmmuOrFlags(s->errFlags, bmmuCodeBit(r));
        return nullptr;
    }
    int32_t r = BmmSetWriteCb(target, launchBMMWriteCallback, s);
    if (r) {
        BMMU_ERR(log, "BmmSetWriteCb error : %d", r);
        bmmuOrFlags(s->errFlags, BMMU_ERR_PIPELINE);
        return nullptr;
    }
    // catchUp is 0 when no smoothing arguments were given.
    uint32_t catchUp = s->g->smoothArg ? s->g->smoothArg->catchUp : 0;
    // The limiter clock starts here, so the first measured interval begins with the write loop.
    s->limiter.last = apr_time_now();
    while (bmmuFlags(s->errFlags) == 0) {
        uint64_t delivered = 0;
        r = BmmCallWriteCallback(target, &delivered);
        if (r == BMM_RC_WAIT) {
            pollSleep(s);
            continue;
        }
        if (r != BMM_RC_OK)
            break;
        // The rate is reloaded each turn because the smoothing thread may change it. delivered is
        // the byte count of this step.
        bmmuLimit(&s->limiter, bmmuLoadRate(s->rate), catchUp, delivered, &bmmuAprClock);
    }
    uint32_t f = bmmuFlags(s->errFlags);
    if (f)
        flagsMessage(s, f, "BmmCallWriteCallback");
    else if (r != BMM_RC_END) {
        BMMU_ERR(log, "BmmCallWriteCallback error : %d", r);
        bmmuOrFlags(s->errFlags, BMMU_ERR_PIPELINE);
    }
    return nullptr;
}

/* Processing and digest threads: one step in a polling loop. */
struct StepDesc {
    // step is called on the thread's context. name is a printf format with one %d, used for the
    // final error.
    int32_t (*step)(BmmContext*);
    const char* name;   /* for the error message */
    const char* during; /* for the flags message */
};

// Entries 0 to 4 match step args 0 to 4: PROC1, PROC2, DG_IN, DG_OUT and DG_MID. The MID entry
// runs the IN digest step on the second context.
const StepDesc kSteps[] = {
    {BmmProcessBuffer, "BmmProcessBuffer error : %d", "BmmProcessBuffer"},
    {BmmProcessBuffer, "BmmProcessBuffer (plugged) error : %d", "BmmProcessBuffer (plugged)"},
    {BmmComputeInDigest, "BmmComputeInDigest error : %d", "BmmComputeInDigest"},
    {BmmComputeOutDigest, "BmmComputeOutDigest error : %d", "BmmComputeOutDigest"},
    {BmmComputeInDigest, "BmmComputeInDigest (plugged) error : %d",
     "BmmComputeInDigest (plugged)"},
};

struct StepArg {
    BmmuSession* s;
    BmmContext* ctx;
    const StepDesc* desc;
};

// Runs one pipeline step on one context until END, a failure, or any flag on its session.
void* APR_THREAD_FUNC stepThread(apr_thread_t*, void* data)
{
    StepArg* a = static_cast<StepArg*>(data);
    BmmuSession* s = a->s;
    // Sleeps half the poll interval, or 1000 microseconds when that half is zero. poll 1000 gives
    // 500; poll 1 gives 1000.
    uint32_t half = s->poll / 2 ? s->poll / 2 : 1000;
    int32_t r = BMM_RC_OK;
    while (bmmuFlags(s->errFlags) == 0) {
        r = a->desc->step(a->ctx);
        if (r == BMM_RC_WAIT)
            apr_sleep(half);
        else if (r != BMM_RC_OK)
            break;
    }
    uint32_t f = bmmuFlags(s->errFlags);
    if (f)
        flagsMessage(s, f, a->desc->during);
    else if (r != BMM_RC_END) {
        // The step's message format is filled with its code, and PIPELINE is added.
        bmmuLog(&s->g->log, ZEL_LOG_SEV_ERROR, __func__, __LINE__, a->desc->name, r);
        bmmuOrFlags(s->errFlags, BMMU_ERR_PIPELINE);
    }
    return nullptr;
}

/* Global slave threads: one callback takes a side of every session over. */
struct GlobalArg {
    BmmuGlobal* g;
    int side; /* 0 read, 1 write */
};

// Created only for session 0. One user callback receives the matching context and user ctx of
// every session at once.
void* APR_THREAD_FUNC globalThread(apr_thread_t*, void* data)
{
    GlobalArg* a = static_cast<GlobalArg*>(data);
    BmmuGlobal* g = a->g;
    const char* sideName = a->side ? "write" : "read";
    uint16_t n = g->nSessions;
    BmmuSession* s0 = &g->sessions[0];
    // The arrays come from the launcher's allocator and are kept in g, so they stay valid after
    // this thread returns; they are freed at cleanup.
    BmmContext** bmms = static_cast<BmmContext**>(BmmMemAlloc(g->allocator, sizeof(void*) * n));
    if (!bmms) {
        BMMU_ERR(&g->log, "Unable to allocate BmmContext for %hu session (%s)", n, sideName);
        bmmuFlagAll(g, BMMU_ERR_PIPELINE);
        return nullptr;
    }
    g->slaveBmms[a->side] = bmms;
    void** ctxs = static_cast<void**>(BmmMemAlloc(g->allocator, sizeof(void*) * n));
    if (!ctxs) {
        BMMU_ERR(&g->log, "Unable to allocate ctxCb for %hu session (%s)", n, sideName);
        bmmuFlagAll(g, BMMU_ERR_PIPELINE);
        return nullptr;
    }
    g->slaveCtxs[a->side] = ctxs;
    for (uint16_t i = 0; i < n; i++) {
        BmmuSession* s = &g->sessions[i];
        // The read side passes each session's first context; the write side passes its last
        // context.
        ctxs[i] = a->side ? s->cbs->writeCtx : s->cbs->readCtx;
        bmms[i] = a->side ? bmmuLast(s) : s->first;
    }
    const BmmUCallbacksArg* cb = s0->cbs;
    // The callback receives only session 0's flag word.
    int32_t r = a->side ? cb->globalSlaveWriteInitCb(cb->globalWriteCtx, n, ctxs, bmms,
                                                     &s0->errFlags)
                        : cb->globalSlaveReadInitCb(cb->globalReadCtx, n, ctxs, bmms,
                                                    &s0->errFlags);
    if (r) {
        BMMU_ERR(&g->log, "Error calling global slave %s init callback : %d", sideName, r);
        bmmuOrFlags(s0->errFlags, bmmuCodeBit(r));
    }
    // Session 0's flags, including those set by the callback or mapped from its code, are copied
    // to every other session so all of them stop.
    uint32_t f0 = bmmuFlags(s0->errFlags);
    for (uint16_t i = 1; i < n; i++)
        bmmuOrFlags(g->sessions[i].errFlags, f0);
    return nullptr;
}

/* ---- set-up of one session ---- */

int32_t setupSession(BmmuGlobal* g, BmmuSession* s, uint16_t idx, const BmmUBuffersArg* b,
                     const BmmUActionArg* a, const BmmUCallbacksArg* cb, const BmmUDigestArg* d,
                     const BmmUSessionArg* sa, const BmmLogSettings* ls, uint32_t* dupDone)
{
    const BmmuLog* log = &g->log;
    int32_t r;
    // Session 0 uses the context the launcher already created. Each later session gets its own
    // module and, when cbCtxDuplicate is given, its own callback set.
    if (idx > 0) {
        r = BmmInitModule(nullptr, nullptr, nullptr, &s->first, nullptr, ls);
        if (r) {
            BMMU_ERR(log, "BmmInitModule error : %#x for sesid %hu", r, idx);
            return BMMU_RC_PIPELINE;
        }
        if (sa && sa->cbCtxDuplicate) {
            BmmUCallbacksArg* copy = nullptr;
            r = sa->cbCtxDuplicate(sa->userData, idx, cb, &copy);
            if (r || !copy) {
                BMMU_ERR(log, "Unable to duplicate Ctx for sesid %hu ret=%#x", idx, r);
                return BMMU_RC_PIPELINE;
            }
            s->cbsCopy = copy;
            // The copy replaces cbs for this session's threads, and dupDone tells cleanup to
            // delete it.
            s->cbs = copy;
            *dupDone = 1;
        }
    }
    // A nonzero stage2Blocks puts a second context behind the first.
    bool second = b->stage2Blocks > 0;
    if (second) {
        r = BmmInitModule(nullptr, nullptr, nullptr, &s->second, nullptr, ls);
        if (r) {
            BMMU_ERR(log, "BmmInitModule (plugged) error : %d", r);
            return BMMU_RC_PIPELINE;
        }
    }
    r = BmmSetAtomicCallbacks(s->first, bmmuAtomInc, bmmuAtomDec, bmmuAtomSet, bmmuAtomClear);
    if (r) {
        BMMU_ERR(log, "BmmSetAtomicCallbacks error : %d", r);
        return BMMU_RC_PIPELINE;
    }
    if (second && (r = BmmSetAtomicCallbacks(s->second, bmmuAtomInc, bmmuAtomDec, bmmuAtomSet, bmmuAtomClear))) {
        BMMU_ERR(log, "BmmSetAtomicCallbacks (plugged) error : %d", r);
        return BMMU_RC_PIPELINE;
    }
    // Without action arguments, both stages get action 0 and codec 0.
    r = BmmSetAction(s->first, a ? a->action : 0, a ? a->codec : 0);
    if (r) {
        BMMU_ERR(log, "BmmSetAction error : %d", r);
        return BMMU_RC_PIPELINE;
    }
    if (second && (r = BmmSetAction(s->second, a ? a->stage2Action : 0, a ? a->stage2Codec : 0))) {
        BMMU_ERR(log, "BmmSetAction (plugged) error : %d", r);
        return BMMU_RC_PIPELINE;
    }
    if (d) {
        // With two stages, the first computes only IN, and the second computes MID as its own IN
        // digest plus OUT. A single stage computes IN and OUT itself.
        if (second) {
            if ((r = BmmSetDigestCompute(s->first, d->inType != 0, 0))) {
                BMMU_ERR(log, "BmmSetDigestCompute error : %d", r);
                return BMMU_RC_PIPELINE;
            }
            if ((r = BmmSetDigestCompute(s->second, d->midType != 0, d->outType != 0))) {
                BMMU_ERR(log, "BmmSetDigestCompute (plugged) error : %d", r);
                return BMMU_RC_PIPELINE;
            }
        } else if ((r = BmmSetDigestCompute(s->first, d->inType != 0, d->outType != 0))) {
            BMMU_ERR(log, "BmmSetDigestCompute error : %d", r);
            return BMMU_RC_PIPELINE;
        }
    }
    // With two stages, the first gets read blocks only. The second gets the stage2 blocks on its
    // read side plus the write blocks, and the first's output is then plugged into it.
    if (second) {
        r = BmmAllocMemoryBuffer(s->first, (int32_t)b->readBlocks, b->readBlockSize, 0, 0,
                                 b->aligned);
        if (r) {
            BMMU_ERR(log, "BmmAllocMemoryBuffer error : %d", r);
            return BMMU_RC_PIPELINE;
        }
        r = BmmAllocMemoryBuffer(s->second, b->stage2Blocks, b->stage2BlockSize,
                                 (int32_t)b->writeBlocks, b->writeBlockSize, b->aligned);
        if (r) {
            BMMU_ERR(log, "BmmAllocMemoryBuffer (plugged) error : %d", r);
            return BMMU_RC_PIPELINE;
        }
        r = BmmPlugOutput(s->first, s->second);
        if (r) {
            BMMU_ERR(log, "BmmPlugOutput error : %d", r);
            return BMMU_RC_PIPELINE;
        }
    } else {
        r = BmmAllocMemoryBuffer(s->first, (int32_t)b->readBlocks, b->readBlockSize,
                                 (int32_t)b->writeBlocks, b->writeBlockSize, b->aligned);
        if (r) {
            BMMU_ERR(log, "BmmAllocMemoryBuffer error : %d", r);
            return BMMU_RC_PIPELINE;
        }
    }
    // Types are set after the buffers, split between the stages the same way as the compute flags.
    if (d) {
        if (second) {
            if ((r = BmmSetDigestTypes(s->first, d->inType, 0))) {
                BMMU_ERR(log, "BmmSetDigestTypes error : %d", r);
                return BMMU_RC_PIPELINE;
            }
            if ((r = BmmSetDigestTypes(s->second, d->midType, (uint32_t)d->outType))) {
                BMMU_ERR(log, "BmmSetDigestTypes (plugged) error : %d", r);
                return BMMU_RC_PIPELINE;
            }
        } else if ((r = BmmSetDigestTypes(s->first, d->inType, (uint32_t)d->outType))) {
            BMMU_ERR(log, "BmmSetDigestTypes error : %d", r);
            return BMMU_RC_PIPELINE;
        }
    }
    // On any failure, contexts already opened stay in the session and are closed at cleanup.
    return BMMU_RC_OK;
}

/* Copies the digest texts of a finished session into the caller's buffers. */
void copyDigests(BmmuGlobal* g, BmmuSession* s, const BmmUDigestArg* d)
{
    const BmmuLog* log = &g->log;
    int32_t r;
    // IN comes from the first context and OUT from the last. MID is the second context's IN
    // digest, read only when a second stage exists. Each failure flags the session PIPELINE.
    if (d->inType && (r = BmmGetInDigestResult(s->first, d->inResult, d->inResultSize))) {
        BMMU_ERR(log, "BmmGetInDigestResult error : %d", r);
        bmmuOrFlags(s->errFlags, BMMU_ERR_PIPELINE);
    }
    if (d->outType &&
        (r = BmmGetOutDigestResult(bmmuLast(s), d->outResult, d->outResultSize))) {
        BMMU_ERR(log, "BmmGetOutDigestResult error : %d", r);
        bmmuOrFlags(s->errFlags, BMMU_ERR_PIPELINE);
    }
    if (d->midType && s->second &&
        (r = BmmGetInDigestResult(s->second, d->midResult, d->midResultSize))) {
        BMMU_ERR(log, "BmmGetInDigestResult (plugged) error : %d", r);
        bmmuOrFlags(s->errFlags, BMMU_ERR_PIPELINE);
    }
}

/* Starts a watching thread: its mutex, condition and pool, then the thread. */
bool startWatch(BmmuGlobal* g, BmmuWatch* w, apr_thread_start_t fn)
{
    // Mutex, condition and pool all come from g->pool. started is set only after the thread
    // exists, so stopWatch joins only then.
    apr_status_t rv = apr_thread_mutex_create(&w->mutex, APR_THREAD_MUTEX_UNNESTED, g->pool);
    if (rv == APR_SUCCESS)
        rv = apr_thread_cond_create(&w->cond, g->pool);
    if (rv == APR_SUCCESS)
        rv = apr_pool_create(&w->pool, g->pool);
    if (rv == APR_SUCCESS)
        rv = apr_thread_create(&w->thread, nullptr, fn, g, g->pool);
    if (rv != APR_SUCCESS) {
        BMMU_APR(&g->log, rv);
        // Any failure here flags THREAD on every session.
        bmmuFlagAll(g, BMMU_ERR_THREAD);
        return false;
    }
    w->started = 1;
    return true;
}

/* Tells a watching thread to make its last round, and waits for it. */
void stopWatch(BmmuGlobal* g, BmmuWatch* w)
{
    // finish is set under the mutex and the condition signalled, so a waiting thread wakes for its
    // last round; the thread is then joined.
    if (w->started) {
        apr_status_t rv = apr_thread_mutex_lock(w->mutex);
        if (rv == APR_SUCCESS) {
            w->finish = 1;
            rv = apr_thread_cond_signal(w->cond);
            apr_status_t rv2 = apr_thread_mutex_unlock(w->mutex);
            // A signal error is kept in preference to an unlock error.
            if (rv == APR_SUCCESS)
                rv = rv2;
        }
        if (rv != APR_SUCCESS) {
            BMMU_APR(&g->log, rv);
            bmmuFlagAll(g, BMMU_ERR_THREAD);
        }
        apr_status_t ret;
        rv = apr_thread_join(&ret, w->thread);
        if (rv != APR_SUCCESS) {
            BMMU_APR(&g->log, rv);
            bmmuFlagAll(g, BMMU_ERR_THREAD);
        }
    }
    apr_status_t rv;
    // The condition and mutex are destroyed even when the thread never started, as long as they
    // were created.
    if (w->cond && (rv = apr_thread_cond_destroy(w->cond)) != APR_SUCCESS)
        BMMU_APR(&g->log, rv);
    if (w->mutex && (rv = apr_thread_mutex_destroy(w->mutex)) != APR_SUCCESS)
        BMMU_APR(&g->log, rv);
}

} // namespace

/* ---- the launcher ---- */

extern "C" ZEL_EXPORT int32_t BMMULaunchBMM(const BmmUBuffersArg* b, const BmmUActionArg* a,
                                            const BmmUCallbacksArg* cb, const BmmUDigestArg* d,
                                            const BmmUSmoothArg* sm, const BmmUStatsArg* st,
                                            const BmmULogArg* la, const BmmUThreadArg* th,
                                            const BmmUMonitorArg* mo)
{
    // g is zeroed so every pointer the cleanup tests starts as null.
    BmmuGlobal g;
    memset(&g, 0, sizeof g);
    g.log.cb = la ? la->logCb : nullptr;
    g.log.ud = la ? la->userData : nullptr;
    g.log.level = la ? la->launcherLevel : 3;
    const BmmuLog* log = &g.log;

    const BmmUSessionArg* sa = th ? th->sessions : nullptr;
    // One session unless the thread arguments name more.
    uint16_t nSessions = sa && sa->nSessions ? sa->nSessions : 1;
    int32_t r = validate(log, b, a, cb, d, sm, st, th, mo, nSessions);
    if (r)
        return r;

    // Default module log settings: no callback, levels not set, and each level 3.
    BmmLogSettings ls = {nullptr, nullptr, 0, 3, 3, 3};
    if (la)
        ls = {la->logCb, la->userData, la->levelsSet, la->ctxLevel, la->cdmmLevel, la->dcmLevel};

    apr_status_t rv = apr_pool_initialize();
    if (rv != APR_SUCCESS) {
        BMMU_ERR(log, "apr_pool_initialize error : %d", rv);
        return BMMU_RC_THREAD;
    }
    uint32_t setupFlags = 0;
    uint32_t unionFlags = 0;
    ThreadCtl* ctl = nullptr;
    StepArg* stepArgs = nullptr;
    GlobalArg globalArgs[2] = {{&g, 0}, {&g, 1}};
    uint32_t* dupDone = nullptr;
    BmmContext* first = nullptr;
    // This module is session 0's context and the allocator for every launcher array. It is freed
    // from and closed last.
    r = BmmInitModule(nullptr, nullptr, nullptr, &first, nullptr, &ls);
    if (r) {
        BMMU_ERR(log, "BmmInitModule error : %d", r);
        apr_pool_terminate();
        return BMMU_RC_PIPELINE;
    }
    g.allocator = first;
    g.nSessions = nSessions;
    g.statsArg = st;
    g.monitorArg = mo;
    g.smoothArg = sm;
    // A smoothing thread runs only for modes 1 and 2, as validated above.
    bool smoothing = sm && (sm->mode == 1 || sm->mode == 2);

    g.sessions = static_cast<BmmuSession*>(BmmMemAlloc(first, sizeof(BmmuSession) * nSessions));
    if (!g.sessions) {
        BMMU_ERR(log, "Unable to allocate threadCtxGlobal.threadCtx for %hu session", nSessions);
        setupFlags = BMMU_ERR_PIPELINE;
        goto cleanup;
    }
    memset(g.sessions, 0, sizeof(BmmuSession) * nSessions);
    ctl = static_cast<ThreadCtl*>(BmmMemAlloc(first, sizeof(ThreadCtl) * nSessions));
    // Five step args per session, one for each step slot.
    stepArgs = static_cast<StepArg*>(BmmMemAlloc(first, sizeof(StepArg) * 5 * nSessions));
    dupDone = static_cast<uint32_t*>(BmmMemAlloc(first, sizeof(uint32_t) * nSessions));
    if (!ctl || !stepArgs || !dupDone) {
        BMMU_ERR(log, "Unable to allocate launchBMMThrControl for %hu session", nSessions);
        setupFlags = BMMU_ERR_PIPELINE;
        goto cleanup;
    }
    memset(ctl, 0, sizeof(ThreadCtl) * nSessions);
    memset(stepArgs, 0, sizeof(StepArg) * 5 * nSessions);
    memset(dupDone, 0, sizeof(uint32_t) * nSessions);
    rv = apr_pool_create(&g.pool, nullptr);
    if (rv != APR_SUCCESS) {
        BMMU_ERR(log, "apr_pool_create error : %d", rv);
        setupFlags = BMMU_ERR_THREAD;
        goto cleanup;
    }
    for (uint16_t i = 0; i < nSessions; i++) {
        BmmuSession* s = &g.sessions[i];
        s->g = &g;
        s->index = i;
        s->poll = th && th->pollInterval ? th->pollInterval : 1000;
        s->writeBlocks = b->writeBlocks;
        if (sm && sm->rates && sm->nRates) {
            // The index is clamped: nRates 4 with rateIndex 9 gives index 3 and rates[3]. Without
            // rates, the rate stays 0.
            s->rateIndex = sm->rateIndex < sm->nRates ? sm->rateIndex : sm->nRates - 1;
            s->rate = sm->rates[s->rateIndex];
        }
        s->statsActive = 1;
        s->monActive = 1;
        s->cbs = cb;
        if (i == 0)
            s->first = first;
        // Stops at the first failing session, so later sessions keep null contexts.
        r = setupSession(&g, s, i, b, a, cb, d, sa, &ls, &dupDone[i]);
        if (r) {
            setupFlags = BMMU_ERR_PIPELINE;
            break;
        }
    }
    // Every session is flagged, and control skips straight to cleanup with no thread started.
    if (setupFlags) {
        bmmuFlagAll(&g, BMMU_ERR_PIPELINE);
        goto cleanup;
    }

    g.start = apr_time_now();
    {
        bool stopAll = false, stopSessions = false;
        // After a creation error that stops sessions, the remaining sessions start no threads.
        for (uint16_t i = 0; i < nSessions && !stopAll && !stopSessions; i++) {
            BmmuSession* s = &g.sessions[i];
            StepArg* sargs = &stepArgs[5 * i];
            for (int slot = 0; slot < SLOT_COUNT; slot++) {
                apr_thread_start_t fn = nullptr;
                void* data = s;
                switch (slot) {
                case SLOT_READ:
                case SLOT_WRITE: {
                    // With a global callback, only session 0 creates the thread, using globalArgs
                    // at the slot index: 0 for read, 1 for write.
                    bool global = slot == SLOT_READ ? cb->globalSlaveReadInitCb != nullptr
                                                    : cb->globalSlaveWriteInitCb != nullptr;
                    if (!global)
                        fn = slot == SLOT_READ ? readThread : writeThread;
                    else if (i == 0) {
                        fn = globalThread;
                        data = &globalArgs[slot];
                    }
                    break;
                }
                case SLOT_PROC1:
                    // A processing thread runs only when the action is nonzero; the second needs a
                    // second stage too.
                    if (a && a->action) {
                        sargs[0] = {s, s->first, &kSteps[0]};
                        fn = stepThread;
                        data = &sargs[0];
                    }
                    break;
                case SLOT_PROC2:
                    if (a && a->stage2Action && s->second) {
                        sargs[1] = {s, s->second, &kSteps[1]};
                        fn = stepThread;
                        data = &sargs[1];
                    }
                    break;
                case SLOT_DG_IN:
                    // The IN digest thread also starts on an inDigestThread request, even with
                    // type 0.
                    if (d && (d->inType || d->inDigestThread)) {
                        sargs[2] = {s, s->first, &kSteps[2]};
                        fn = stepThread;
                        data = &sargs[2];
                    }
                    break;
                case SLOT_DG_OUT:
                    if (d && d->outType) {
                        sargs[3] = {s, bmmuLast(s), &kSteps[3]};
                        fn = stepThread;
                        data = &sargs[3];
                    }
                    break;
                case SLOT_DG_MID:
                    if (d && d->midType && s->second) {
                        sargs[4] = {s, s->second, &kSteps[4]};
                        fn = stepThread;
                        data = &sargs[4];
                    }
                    break;
                case SLOT_SMOOTH:
                    if (smoothing)
                        fn = bmmuSmoothThread;
                    break;
                }
                if (!fn)
                    continue;
                rv = apr_thread_create(&ctl[i].thread[slot], nullptr, fn, data, g.pool);
                if (rv == APR_SUCCESS) {
                    ctl[i].created[slot] = 1;
                    continue;
                }
                BMMU_APR(log, rv);
                // How hard a failure stops depends on the slot. An OUT digest failure flags only
                // this session and goes on to the next slot. PROC2 or SMOOTH flags this session
                // and stops later sessions. Any other slot flags every session and also skips the
                // watchers.
                if (slot == SLOT_DG_OUT) {
                    bmmuOrFlags(s->errFlags, BMMU_ERR_THREAD);
                    continue;
                }
                if (slot == SLOT_PROC2 || slot == SLOT_SMOOTH) {
                    bmmuOrFlags(s->errFlags, BMMU_ERR_THREAD);
                    stopSessions = true;
                } else {
                    bmmuFlagAll(&g, BMMU_ERR_THREAD);
                    stopAll = true;
                }
                break;
            }
        }
        // The watchers start after all session threads, unless every session was stopped.
        if (!stopAll) {
            if (st)
                startWatch(&g, &g.stats, bmmuStatsThread);
            if (mo)
                startWatch(&g, &g.monitor, bmmuMonitorThread);
        }
    }

    // Every created thread is joined, session by session, before the watchers are stopped.
    for (uint16_t i = 0; i < nSessions; i++) {
        for (int slot = 0; slot < SLOT_COUNT; slot++) {
            if (!ctl[i].created[slot])
                continue;
            apr_status_t ret;
            rv = apr_thread_join(&ret, ctl[i].thread[slot]);
            if (rv != APR_SUCCESS) {
                BMMU_APR(log, rv);
                bmmuOrFlags(g.sessions[i].errFlags, BMMU_ERR_THREAD);
            }
        }
    }
    // The watchers are stopped only after all sessions ended, so their last round sees the final
    // state.
    stopWatch(&g, &g.stats);
    stopWatch(&g, &g.monitor);

cleanup:
    if (g.sessions) {
        for (uint16_t i = 0; i < nSessions; i++) {
            BmmuSession* s = &g.sessions[i];
            // Deletion happens only for sessions whose duplicate succeeded.
            if (i > 0 && dupDone && dupDone[i] && sa && sa->cbCtxDelete) {
                r = sa->cbCtxDelete(sa->userData, i, cb, s->cbsCopy);
                if (r) {
                    BMMU_ERR(log, "Unable to Delete Ctx for sesid %hu ret=%#x", i, r);
                    bmmuOrFlags(s->errFlags, BMMU_ERR_PIPELINE);
                }
            }
            /* A session that failed or was cancelled has no whole digest:
             * the caller's buffers are left alone. */
            if (s->first && d && !setupFlags && bmmuFlags(s->errFlags) == 0)
                copyDigests(&g, s, d);
            // Session 0's first context is the shared module, closed only after the arrays are
            // freed.
            if (i > 0 && s->first && (r = BmmCloseModule(&s->first))) {
                BMMU_ERR(log, "BmmCloseModule error : %d", r);
                bmmuOrFlags(s->errFlags, BMMU_ERR_PIPELINE);
            }
            if (s->second && (r = BmmCloseModule(&s->second))) {
                BMMU_ERR(log, "BmmCloseModule (plugged) error : %d", r);
                bmmuOrFlags(s->errFlags, BMMU_ERR_PIPELINE);
            }
            // The final code is taken from the union of every session's flags.
            unionFlags |= bmmuFlags(s->errFlags);
        }
    }
    unionFlags |= setupFlags;
    // The pool is destroyed only after every thread created in it has been joined.
    if (g.pool)
        apr_pool_destroy(g.pool);
    for (int side = 0; side < 2; side++) {
        BmmMemFree(first, g.slaveCtxs[side]);
        BmmMemFree(first, g.slaveBmms[side]);
    }
    BmmMemFree(first, dupDone);
    BmmMemFree(first, stepArgs);
    BmmMemFree(first, ctl);
    BmmMemFree(first, g.sessions);
    if ((r = BmmCloseModule(&first)))
        BMMU_ERR(log, "BmmCloseModule error : %d", r);
    apr_pool_terminate();

    if (unionFlags == 0)
        return BMMU_RC_OK;
    // A cancel wins over any other flag, so CANCEL|IO gives BMMU_RC_CANCEL. After that the order
    // is IO, PIPELINE, THREAD, CALLBACK, and otherwise OTHER.
    if (unionFlags & BMMU_ERR_CANCEL) {
        BMMU_CANCEL_LOG(log, "Cancel Requested Managed (%#x)", unionFlags);
        return BMMU_RC_CANCEL;
    }
    BMMU_ERR(log, "Threads context internal error is not 0 : %d", unionFlags);
    if (unionFlags & BMMU_ERR_IO)
        return BMMU_RC_IO;
    if (unionFlags & BMMU_ERR_PIPELINE)
        return BMMU_RC_PIPELINE;
    if (unionFlags & BMMU_ERR_THREAD)
        return BMMU_RC_THREAD;
    if (unionFlags & BMMU_ERR_CALLBACK)
        return BMMU_RC_CALLBACK;
    return BMMU_RC_OTHER;
}
