/* Digest of one file: a reading, a delivering and a digesting thread around
 * one context without action, the OUT digest reading every block. */
#include <zel/fam/fam.h>
#include <zel/fam/fam_bar.h>
#include <zel/fam/zelfam.h>

#include "bmmu_internal.h"

namespace {

// Per-call state shared through one pointer by the three threads and the write callback. It lives
// in BMMUComputeFileDigest's frame, which is safe only because runThreads joins every created
// thread before returning.
struct DigestJob {
    const char* path;
    // Size asked of each read area and expected of every write block but the last. A value of 0 is
    // refused before any thread starts.
    uint64_t blockSize;
    BmmContext* ctx;
    const BmmULogArg* logArg;
    BmmuLog log;
    uint32_t errFlags; /* session error flags, or-ed by every thread */
    // Caller's file-access context. When it is null, the read thread opens one of its own and
    // closes it before ending.
    FamContext* famCtx;
    uint32_t openFlags;
};

// Pause between retries of a step that asked to wait, in microseconds as APR counts time.
constexpr apr_interval_time_t kWait = 1000;

/* Messages carry the name of the thread or function they come from. */
constexpr const char* kFnMain = "BMMUComputeFileDigest";
// Function name used in messages from readArea and readFile, so those messages appear under the
// read thread's name.
constexpr const char* kFnRead = "computeFileDigestThreadFuncRead";
// Like BMMU_ERR, except that the caller names the function instead of taking __func__.
#define DIGEST_ERR(fn, l, ...) bmmuLog((l), ZEL_LOG_SEV_ERROR, (fn), __LINE__, __VA_ARGS__)

// Accepts 0 to 6, 14 and 15, so -1 or 7 is refused. This is the same set the launcher checks in
// digestTypeKnown.
bool validDigestType(int32_t t) { return (t >= 0 && t <= 6) || t == 14 || t == 15; }

int32_t computeFileDigestWriteCallback(void* userData, void* block, uint64_t size, uint64_t* taken,
                                       uint32_t /*flushEnd*/, uint32_t dataEnd, void** blocksToFree,
                                       uint32_t* nFree)
{
    DigestJob* job = static_cast<DigestJob*>(userData);
    // Every block must be exactly blockSize, except the one marked as the end of the data, which
    // may be shorter. With blockSize 4096, a 1000-byte block passes only when dataEnd is 1. A
    // 5000-byte block never passes.
    if (size > job->blockSize || (size < job->blockSize && dataEnd != 1)) {
        BMMU_ERR(&job->log, "Internal error (inSz = %zu ; blockSize = %zu ; endOfBuffer = %c)",
                 (size_t)size, (size_t)job->blockSize, dataEnd == 1 ? 'Y' : 'N');
        return BMM_RC_INTERNAL;
    }
    // The data goes nowhere. The block is only handed back to be freed, since the digest comes
    // from the OUT digest step on the same context.
    if (block) {
        blocksToFree[0] = block;
        *nFree = 1;
    } else {
        *nFree = 0;
    }
    *taken = size;
    // The whole block is reported as taken, so the library never offers the same bytes again.
    return BMM_RC_OK;
}

/* Asks for a free area of the block size, waiting while the pipeline is
 * full. Returns false (handle to be closed) on any failure. */
bool readArea(DigestJob* job, void** area)
{
    const BmmuLog* log = &job->log;
    for (;;) {
        uint64_t areaSize = 0;
        // Each attempt asks for exactly blockSize bytes.
        int32_t r = BmmGetReadBuffer(job->ctx, job->blockSize, area, &areaSize);
        // Waiting continues only while no thread has flagged an error. If a flag appears during a
        // wait, control falls through to the flag check below, and the function returns false.
        if (r == BMM_RC_WAIT) {
            if (bmmuFlags(job->errFlags) == 0) {
                apr_sleep(kWait);
                continue;
            }
        } else if (r != BMM_RC_OK) {
            DIGEST_ERR(kFnRead, log, "BmmGetReadBuffer error : %d", r);
            bmmuOrFlags(job->errFlags, BMMU_ERR_PIPELINE);
            return false;
        } else if (areaSize < job->blockSize) {
            DIGEST_ERR(kFnRead, log, "The Buffer returned by BmmGetReadBuffer (%zu) is lower then Buffer needed (%zu)",
                     (size_t)areaSize, (size_t)job->blockSize);
            bmmuOrFlags(job->errFlags, BMMU_ERR_PIPELINE);
            return false;
        }
        // Flags are checked even after a successful get, so a failure in the write or digest
        // thread stops reading before another block is filled.
        uint32_t f = bmmuFlags(job->errFlags);
        if (f) {
            DIGEST_ERR(kFnRead, log, "Threads context internal error set during BmmGetReadBuffer loop : %d", (int)f);
            return false;
        }
        return true;
    }
}

/* Reads the file into the context; returns with the handle closed. */
void readFile(DigestJob* job, FamContext* fam)
{
    const BmmuLog* log = &job->log;
    FamBarHandle* h = nullptr;
    // Opens with the caller's flags plus fixed extra bits. On failure only IO is flagged; the
    // other threads see the flag in their loops and end without an EOF.
    FamRetCode fr = FamBarOpenMB(fam, job->path, 1, job->openFlags | 0x10001u, &h);
    if (fr) {
        DIGEST_ERR(kFnRead, log, "FamBarOpenMB error : %d", (int)fr);
        bmmuOrFlags(job->errFlags, BMMU_ERR_IO);
        return;
    }
    /* A single read is a 32-bit count. */
    uint32_t chunk = job->blockSize > UINT32_MAX ? UINT32_MAX : (uint32_t)job->blockSize;
    // Each pass takes one area, makes one read of up to chunk bytes and one commit of what was
    // read.
    for (;;) {
        void* area = nullptr;
        if (!readArea(job, &area)) {
            FamBarClose(fam, h);
            return;
        }
        uint32_t got = 0;
        // The read never exceeds the area, because chunk is at most blockSize. With a 6 GiB
        // blockSize, at most 4294967295 bytes land in each area.
        fr = FamBarReadStandardData(fam, h, static_cast<uint8_t*>(area), chunk, nullptr, &got);
        if (fr) {
            DIGEST_ERR(kFnRead, log, "FamBarReadStandardData error : %d", (int)fr);
            FamBarClose(fam, h);
            bmmuOrFlags(job->errFlags, BMMU_ERR_IO);
            return;
        }
        // A read of 0 bytes means the end of the file. The area just taken is left uncommitted.
        if (got == 0)
            break;
        // Only the bytes actually read are committed. A 10000-byte file with blockSize 4096
        // commits 4096, 4096 and 1808, then reads 0.
        int32_t r = BmmCommitData(job->ctx, got);
        if (r) {
            DIGEST_ERR(kFnRead, log, "BmmCommitData error : %d", r);
            FamBarClose(fam, h);
            bmmuOrFlags(job->errFlags, BMMU_ERR_PIPELINE);
            return;
        }
        // Reading stops once another thread flags an error; the handle is still closed below.
        if (bmmuFlags(job->errFlags))
            break;
    }
    // A close failure counts as IO even after a clean read.
    if (FamBarClose(fam, h))
        bmmuOrFlags(job->errFlags, BMMU_ERR_IO);

    // EOF is committed only when no thread has flagged, retrying while the pipeline asks to wait.
    // If a flag appears during that wait, the wait code still in r is logged and PIPELINE is
    // added.
    if (bmmuFlags(job->errFlags) == 0) {
        int32_t r;
        while ((r = BmmCommitEOF(job->ctx)) == BMM_RC_WAIT && bmmuFlags(job->errFlags) == 0)
            apr_sleep(kWait);
        if (r) {
            DIGEST_ERR(kFnRead, log, "BmmCommitEOF error : %d", r);
            bmmuOrFlags(job->errFlags, BMMU_ERR_PIPELINE);
        }
    } else {
        DIGEST_ERR(kFnRead, log, "Threads context internal error is not 0 : %d", (int)bmmuFlags(job->errFlags));
    }
}

// Thread body for reading. It always returns null and reports only through the job's flags.
void* APR_THREAD_FUNC computeFileDigestThreadFuncRead(apr_thread_t*, void* data)
{
    DigestJob* job = static_cast<DigestJob*>(data);
    const BmmuLog* log = &job->log;
    FamContext* own = nullptr;
    FamContext* fam = job->famCtx;
    FamRetCode fr;
    // Without a caller context, one is created here, given encoding setting 1, and closed before
    // the thread ends. A caller's context is used as it stands and never closed here.
    if (!fam) {
        fr = ZelFamInit(nullptr, nullptr, nullptr, &own, nullptr, 0);
        if (fr) {
            BMMU_ERR(log, "FamInitModule error : %d", (int)fr);
            bmmuOrFlags(job->errFlags, BMMU_ERR_IO);
            return nullptr;
        }
        fam = own;
        if ((fr = FamSetEncoding(fam, 1))) {
            BMMU_ERR(log, "FamSetEncoding error : %d", (int)fr);
            goto fail;
        }
    }
    // The log callback, and the level when levelsSet is 1, are applied to whichever context is in
    // use, including the caller's.
    if (job->logArg) {
        if ((fr = FamSetLogCb(fam, job->logArg->logCb, job->logArg->userData))) {
            BMMU_ERR(log, "FamSetLogCb error : %d", (int)fr);
            goto fail;
        }
        if (job->logArg->levelsSet == 1 && (fr = FamSetLogLevel(fam, job->logArg->famLevel))) {
            BMMU_ERR(log, "FamSetLogLevel error : %d", (int)fr);
            goto fail;
        }
    }
    readFile(job, fam);
    // A failure to close the thread's own context counts as IO.
    if (own && ZelFamClose(&own))
        bmmuOrFlags(job->errFlags, BMMU_ERR_IO);
    return nullptr;

// Any set-up failure flags IO and releases the thread's own context without checking the close
// result.
fail:
    bmmuOrFlags(job->errFlags, BMMU_ERR_IO);
    if (own)
        ZelFamClose(&own);
    return nullptr;
}

/* Runs one pipeline step until it reports the end, waiting on 9. */
void stepLoop(DigestJob* job, int32_t (*step)(BmmContext*), const char* name, const char* func,
              uint32_t line)
{
    // r starts as OK, so if flags are already set on entry, only the flags message is written.
    int32_t r = BMM_RC_OK;
    // A wait sleeps and retries, and OK steps again. Any other code ends the loop, with END as the
    // normal finish.
    while (bmmuFlags(job->errFlags) == 0) {
        r = step(job->ctx);
        if (r == BMM_RC_WAIT)
            apr_sleep(kWait);
        else if (r != BMM_RC_OK)
            break;
    }
    uint32_t f = bmmuFlags(job->errFlags);
    // A stop other than END, with no flags set, is this step's own failure and adds PIPELINE. When
    // another thread set the flags, only a message is written and no new bit is added.
    if (f == 0 && r != BMM_RC_END) {
        // func and line come from the caller, so the message points at the thread body rather than
        // at this helper.
        bmmuLog(&job->log, ZEL_LOG_SEV_ERROR, func, line, "%s error : %d", name, r);
        bmmuOrFlags(job->errFlags, BMMU_ERR_PIPELINE);
    } else if (f) {
        bmmuLog(&job->log, ZEL_LOG_SEV_ERROR, func, line,
                "Threads context internal error set during %s loop : %d", name, (int)f);
    }
}

// Adapts BmmCallWriteCallback to the step signature used by stepLoop. The delivered byte count is
// dropped.
int32_t callWrite(BmmContext* ctx)
{
    uint64_t delivered = 0;
    return BmmCallWriteCallback(ctx, &delivered);
}

void* APR_THREAD_FUNC computeFileDigestThreadFuncWrite(apr_thread_t*, void* data)
{
    DigestJob* job = static_cast<DigestJob*>(data);
    // The callback must be installed before the first step, because each step hands blocks to it.
    int32_t r = BmmSetWriteCb(job->ctx, computeFileDigestWriteCallback, job);
    if (r) {
        BMMU_ERR(&job->log, "BmmSetWriteCb error : %d", r);
        bmmuOrFlags(job->errFlags, BMMU_ERR_PIPELINE);
        return nullptr;
    }
    stepLoop(job, callWrite, "BmmCallWriteCallback", __func__, __LINE__);
    return nullptr;
}

void* APR_THREAD_FUNC computeFileDigestThreadFuncOutDigest(apr_thread_t*, void* data)
{
    DigestJob* job = static_cast<DigestJob*>(data);
    // Runs the OUT digest step on the shared context until it reports END.
    stepLoop(job, BmmComputeOutDigest, "BmmComputeOutDigest", __func__, __LINE__);
    return nullptr;
}

/* Steps 3 to 5 of the set-up: log settings, buffers, reset, callbacks,
 * action and digest types. */
int32_t prepareContext(DigestJob* job, int32_t type)
{
    const BmmuLog* log = &job->log;
    BmmContext* ctx = job->ctx;
    const BmmULogArg* la = job->logArg;
    int32_t r;
    // Log settings apply only when logArg is given, and the levels only when levelsSet is 1.
    if (la) {
        if (la->logCb && (r = BmmSetLogCb(ctx, la->logCb, la->userData))) {
            DIGEST_ERR(kFnMain, log, "BmmSetLogCb error : %d", r);
            return r;
        }
        if (la->levelsSet == 1 &&
            (r = BmmSetLogLevel(ctx, la->ctxLevel, la->cdmmLevel, la->dcmLevel))) {
            DIGEST_ERR(kFnMain, log, "BmmSetLogLevel error : %d", r);
            return r;
        }
    }
    void* readBuf = nullptr;
    void* writeBuf = nullptr;
    // Reports the buffers already present, so a caller's context that already has a write buffer
    // keeps its own buffers and digest settings.
    if ((r = BmmAllocatedBuffers(ctx, &readBuf, &writeBuf))) {
        DIGEST_ERR(kFnMain, log, "BmmAllocatedBuffers error : %d", r);
        return r;
    }
    // When there is no write buffer, only the OUT digest is enabled (the IN flag is 0, the OUT
    // flag 1). Then no read blocks are allocated, and 64 write blocks of blockSize.
    if (!writeBuf) {
        if ((r = BmmSetDigestCompute(ctx, 0, 1))) {
            DIGEST_ERR(kFnMain, log, "BmmSetDigestCompute error : %d", r);
            return r;
        }
        if ((r = BmmAllocMemoryBuffer(ctx, 0, 0, 64, job->blockSize, 0))) {
            DIGEST_ERR(kFnMain, log, "BmmAllocMemoryBuffer error : %d", r);
            return r;
        }
    }
    // The buffer is reset with argument 0 before the threads start. BMMUComputeFileDigest resets
    // with argument 1 after reading the result.
    if ((r = BmmResetBuffer(ctx, 0))) {
        DIGEST_ERR(kFnMain, log, "BmmResetBuffer error : %d", r);
        return r;
    }
    // Three threads touch this context, so it gets the launcher's atomic helpers.
    if ((r = BmmSetAtomicCallbacks(ctx, bmmuAtomInc, bmmuAtomDec, bmmuAtomSet, bmmuAtomClear))) {
        DIGEST_ERR(kFnMain, log, "BmmSetAtomicCallbacks error : %d", r);
        return r;
    }
    // No action is set, and runThreads starts no processing thread, so only reading, writing and
    // the OUT digest run.
    if ((r = BmmSetAction(ctx, BMM_ACTION_NONE, 0))) {
        DIGEST_ERR(kFnMain, log, "BmmSetAction error : %d", r);
        return r;
    }
    // No IN digest is computed; the OUT digest takes the type already checked by validDigestType.
    if ((r = BmmSetDigestTypes(ctx, BMM_DIGEST_TYPE_NONE, (uint32_t)type))) {
        DIGEST_ERR(kFnMain, log, "BmmSetDigestTypes error : %d", r);
        return r;
    }
    // Any failure above returns the library's own code, which the caller collapses into
    // BMMU_RC_PIPELINE.
    return 0;
}

/* Steps 6 to 8: the three threads in a pool of their own. */
int32_t runThreads(DigestJob* job)
{
    const BmmuLog* log = &job->log;
    // APR global set-up, matched by apr_pool_terminate on every exit path after it.
    apr_status_t rv = apr_pool_initialize();
    if (rv != APR_SUCCESS) {
        DIGEST_ERR(kFnMain, log, "apr_pool_initialize error : %d", rv);
        bmmuLogApr(log, kFnMain, __LINE__, rv);
        return BMMU_RC_THREAD;
    }
    apr_pool_t* pool = nullptr;
    rv = apr_pool_create_ex(&pool, nullptr, nullptr, nullptr);
    if (rv != APR_SUCCESS) {
        DIGEST_ERR(kFnMain, log, "apr_pool_create error : %d", rv);
        bmmuLogApr(log, kFnMain, __LINE__, rv);
        apr_pool_terminate();
        return BMMU_RC_THREAD;
    }
    // Threads are created in the order read, write, OUT digest, and all share the same job.
    apr_thread_start_t fns[3] = {computeFileDigestThreadFuncRead, computeFileDigestThreadFuncWrite,
                                 computeFileDigestThreadFuncOutDigest};
    apr_thread_t* threads[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < 3; i++) {
        rv = apr_thread_create(&threads[i], nullptr, fns[i], job, pool);
        // A failed creation flags THREAD, but the remaining threads are still created. They see
        // the flag and end, and the join loop skips the null handle.
        if (rv != APR_SUCCESS) {
            DIGEST_ERR(kFnMain, log, "apr_thread_create error : %d", rv);
            bmmuLogApr(log, kFnMain, __LINE__, rv);
            threads[i] = nullptr;
            bmmuOrFlags(job->errFlags, BMMU_ERR_THREAD);
        }
    }
    // Every created thread is joined before the pool they were created in is destroyed.
    for (int i = 0; i < 3; i++) {
        if (!threads[i])
            continue;
        apr_status_t ret = APR_SUCCESS;
        rv = apr_thread_join(&ret, threads[i]);
        if (rv != APR_SUCCESS) {
            DIGEST_ERR(kFnMain, log, "apr_thread_join error : %d", rv);
            bmmuLogApr(log, kFnMain, __LINE__, rv);
            bmmuOrFlags(job->errFlags, BMMU_ERR_THREAD);
        }
    }
    apr_pool_destroy(pool);
    apr_pool_terminate();

    // IO takes priority, then PIPELINE, then THREAD. For example, flags IO|PIPELINE give
    // BMMU_RC_IO.
    uint32_t f = bmmuFlags(job->errFlags);
    if (f) {
        DIGEST_ERR(kFnMain, log, "Threads context internal error is not 0 : %#x", f);
        if (f & BMMU_ERR_IO)
            return BMMU_RC_IO;
        if (f & BMMU_ERR_PIPELINE)
            return BMMU_RC_PIPELINE;
        return BMMU_RC_THREAD;
    }
    return BMMU_RC_OK;
}

} // namespace

// Returns BMMU_RC_OK with the OUT digest text in result, or a launcher code. result is written
// only on the success path.
extern "C" ZEL_EXPORT int32_t BMMUComputeFileDigest(const char* path, int32_t digestType,
                                                    uint64_t blockSize, char* result,
                                                    uint64_t resultSize, const BmmULogArg* logArg,
                                                    BmmContext* ctx, FamContext* famCtx,
                                                    uint32_t openFlags)
{
    DigestJob job{};
    job.path = path;
    job.blockSize = blockSize;
    job.logArg = logArg;
    job.log.cb = logArg ? logArg->logCb : nullptr;
    job.log.ud = logArg ? logArg->userData : nullptr;
    // Without logArg the launcher level is 3. Since that is above 1, error messages still reach
    // stderr.
    job.log.level = logArg ? logArg->launcherLevel : 3;
    job.famCtx = famCtx;
    job.openFlags = openFlags;
    const BmmuLog* log = &job.log;

    // The digest type is checked first, even before null pointers.
    if (!validDigestType(digestType)) {
        BMMU_ERR(log, "Unknown digest type : %d", digestType);
        BMMU_ERR(log, "Error wrapping digest type %d : %d", digestType, 1);
        return BMMU_RC_BAD_PARAM;
    }
    /* Nothing to read into, or nowhere to put the text: refused before any
     * context or file is touched. */
    if (!path || !result || resultSize == 0 || blockSize == 0) {
        BMMU_ERR(log, "Invalid argument (path = %p ; result = %p ; resultSize = %zu ; blockSize = %zu)",
                 (const void*)path, (void*)result, (size_t)resultSize, (size_t)blockSize);
        return BMMU_RC_BAD_PARAM;
    }

    BmmContext* own = nullptr;
    // Without a caller context, one is created here and closed at the end. A caller's context is
    // left open, with its buffer reset after the result is read.
    if (!ctx) {
        int32_t r = BmmInitModule(nullptr, nullptr, nullptr, &own, nullptr, nullptr);
        if (r) {
            BMMU_ERR(log, "BmmInitModule error : %d", r);
            return BMMU_RC_PIPELINE;
        }
        ctx = own;
    }
    job.ctx = ctx;

    // Any library code from prepareContext becomes BMMU_RC_PIPELINE, and no thread is started.
    int32_t rc = prepareContext(&job, digestType) ? BMMU_RC_PIPELINE : BMMU_RC_OK;
    if (rc == BMMU_RC_OK)
        rc = runThreads(&job);
    if (rc == BMMU_RC_OK) {
        // The result is read only after all three threads have been joined with no flag set.
        int32_t r = BmmGetOutDigestResult(ctx, result, resultSize);
        if (r) {
            BMMU_ERR(log, "BmmGetOutDigestResult error : %d", r);
            rc = BMMU_RC_PIPELINE;
        } else if ((r = BmmResetBuffer(ctx, 1))) {
            BMMU_ERR(log, "BmmResetBuffer error : %d", r);
            rc = BMMU_RC_PIPELINE;
        }
    }
    if (own) {
        int32_t r = BmmCloseModule(&own);
        // A close failure replaces rc only when everything else succeeded, so an earlier failure
        // keeps its code.
        if (r && rc == BMMU_RC_OK) {
            BMMU_ERR(log, "BmmCloseModule error : %d", r);
            rc = BMMU_RC_PIPELINE;
        }
    }
    return rc;
}
