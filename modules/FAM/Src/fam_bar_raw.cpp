// Raw encrypted transfers of a backup handle.
#include "fam_bar_internal.h"

#define FAM_SRC "fam_bar_raw.cpp"

FamRetCode famRawRead(FamContext* ctx, FamBarHandle* h, uint8_t*, uint32_t, uint32_t* read)
{
    *read = 0;
    if (h->bar->stat.type != FAM_OBJ_FILE)
        return ZEL_FAM_RC_OK;
    FAM_LOG(ctx, 2, kDebug, "The file \"%s\" is not encrypted", famU8(h->path).c_str());
    return ZEL_FAM_RC_ERR_NOT_SUPP;
}

FamRetCode famRawWrite(FamContext* ctx, FamBarHandle* h, const uint8_t*, uint32_t, uint32_t* written)
{
    *written = 0;
    if (h->bar->stat.type != FAM_OBJ_FILE)
        return ZEL_FAM_RC_OK;
    FAM_LOG(ctx, 2, kDebug, "The file \"%s\" data is not encrypted", famU8(h->path).c_str());
    return ZEL_FAM_RC_ERR_NOT_SUPP;
}
