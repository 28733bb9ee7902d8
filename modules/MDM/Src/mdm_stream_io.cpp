/*
 * The rare path of a write through the OUT list (mdm_stream_io.h has the
 * rest): a consumer that takes part of an offer, nothing, or fails.
 */
#include "mdm_internal.h"
#include "mdm_stream_io.h"

#define UNIT MDM_UNIT_MDM

/* A consumer answering success with nothing taken is offered the same rest
 * again this many times in a row before the write counts as failed. */
#define MDM_MAX_IDLE_WRITES 1000u

/* The rest of an offer whose first call did not take everything at once:
 * a failure, a count above the offer, or a part taken (the rest is offered
 * again, a consumer that keeps taking nothing gives up after
 * MDM_MAX_IDLE_WRITES calls). `rc` and `n` are the first call's. */
MdmRetCode __attribute__((noinline))
mdm_offer_rest(MdmContext* ctx, const MdmCbEntry* e, void* record, const void* data, uint32_t size,
               MdmRetCode rc, uint32_t n, uint32_t* taken)
{
    uint32_t& done = *taken;
    done = 0;
    uint32_t idle = 0;
    for (;;) {
        const uint32_t offered = size - done;
        if (rc != MDM_RC_OK) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Write error (retcode=%d)", (int)rc);
            return MDM_RC_ERR_WRITE;
        }
        if (n > offered) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                    "Unable to validate Write nToWrite %d is lower than n %d", (int)offered, (int)n);
            return MDM_RC_ERR_PARAM;
        }
        if (size == 0)
            return MDM_RC_OK;
        if (n == 0) {
            if (++idle > MDM_MAX_IDLE_WRITES) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Write error (retcode=%d)",
                        (int)MDM_RC_UNDEFINED_ERR);
                return MDM_RC_ERR_WRITE;
            }
        } else {
            idle = 0;
            done += n;
            if (done == size)
                return MDM_RC_OK;
        }
        void* p = data ? (void*)((const uint8_t*)data + done) : nullptr;
        n = 0;
        rc = e->cb(ctx->curTag, record, &p, size - done, &n, 0);
    }
}
