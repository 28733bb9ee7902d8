/*
 * The callback lists of a context: the IN list (producers, in ascending
 * tag order) and the OUT list (consumers), their registration, lookup,
 * reset and release.
 */
#include <cstring>

#include "mdm_internal.h"
#include "mdm_stream_io.h"

#define UNIT MDM_UNIT_MDM

// Each entry goes back through the context's free callback before the pointer array does. The list
// is then left with a null array and a count of 0, so freeing it again releases nothing.
void mdm_list_free(MdmContext* ctx, MdmCbList* list)
{
    for (uint32_t i = 0; i < list->count; i++)
        ctx->freeCb(list->entries[i]);
    // A list can hold a null array here, either after an earlier free or after create failed to
    // allocate its array, so the array is freed only when present.
    if (list->entries)
        ctx->freeCb(list->entries);
    list->entries = nullptr;
    list->count = 0;
}

// Preallocates MDM_LIST_INITIAL_ENTRIES entries, each with tag MDM_TAG_NONE, no callback and the
// given direction. The first registrations reuse these entries instead of growing the array.
MdmRetCode mdm_list_create(MdmContext* ctx, MdmCbList* list, uint32_t direction)
{
    list->count = 0;
    list->entries = (MdmCbEntry**)ctx->mallocCb(MDM_LIST_INITIAL_ENTRIES * sizeof(MdmCbEntry*));
    if (!list->entries)
        return MDM_RC_ERR_MEM;
    for (uint32_t i = 0; i < MDM_LIST_INITIAL_ENTRIES; i++) {
        MdmCbEntry* e = (MdmCbEntry*)ctx->mallocCb(sizeof(MdmCbEntry));
        // When an entry allocation fails, count already covers the entries built so far, so
        // mdm_list_free releases exactly those and the array, and no partial list survives.
        if (!e) {
            mdm_list_free(ctx, list);
            return MDM_RC_ERR_MEM;
        }
        e->tag = MDM_TAG_NONE;
        e->direction = direction;
        e->cb = nullptr;
        list->entries[list->count++] = e;
    }
    return MDM_RC_OK;
}

// A registration first reuses the first free entry and only then grows the array by one pointer.
// IN lists keep ascending signed tag order, while OUT lists keep registration order.
static MdmRetCode list_register(MdmContext* ctx, MdmCbList* list, uint32_t direction,
                                uint32_t tag, MdmTagCb cb)
{
    if (!cb) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to register a NULL callback for tag %d",
                (int)tag);
        return MDM_RC_ERR_PARAM;
    }
    /* Free entries form the tail of a list (registration fills the first
     * one, a reset frees them all): past the first, every tag is
     * MDM_TAG_NONE, which that entry's tag already answers for. */
    uint32_t freeAt = list->count;
    // A tag found in any entry scanned before the first free one is refused with MDM_RC_ERR_PARAM,
    // and the list is left unchanged.
    for (uint32_t i = 0; i < list->count; i++) {
        if (list->entries[i]->tag == tag) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                    "A callback has already been registered for tag %d", (int)tag);
            return MDM_RC_ERR_PARAM;
        }
        if (mdm_entry_free(list->entries[i])) {
            freeAt = i;
            break;
        }
    }
    const bool in = direction == MDM_DIR_IN;
    if (freeAt < list->count) {
        MdmCbEntry* e = list->entries[freeAt];
        e->tag = tag;
        e->direction = direction;
        e->cb = cb;
        // Worked example: IN tags [2, 5, free] with freeAt 2, and tag 3 registered. At i=2, 5 > 3,
        // so 5 moves to index 2 and i becomes 1. At i=1, 2 is not greater, so the reused entry
        // lands at index 1, giving [2, 3, 5].
        if (in) {
            /* Keep ascending signed order: move past every greater tag. */
            uint32_t i = freeAt;
            // Tags compare as signed 32-bit values, so a tag such as 0xFFFFFFFF counts as -1 and
            // sorts before tag 0.
            while (i > 0 && (int32_t)list->entries[i - 1]->tag > (int32_t)tag) {
                list->entries[i] = list->entries[i - 1];
                i--;
            }
            list->entries[i] = e;
        }
        return MDM_RC_OK;
    }
    // The new entry is allocated before the array grows. If the growth then fails, only this entry
    // needs freeing, and list->entries and count stay as they were.
    MdmCbEntry* e = (MdmCbEntry*)ctx->mallocCb(sizeof(MdmCbEntry));
    if (!e) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Insufficient memory");
        return MDM_RC_ERR_MEM;
    }
    size_t bytes = ((size_t)list->count + 1) * sizeof(MdmCbEntry*);
    MdmCbEntry** grown = list->entries ? (MdmCbEntry**)ctx->reallocCb(list->entries, bytes)
                                       : (MdmCbEntry**)ctx->mallocCb(bytes);
    if (!grown) {
        ctx->freeCb(e);
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Insufficient memory");
        return MDM_RC_ERR_MEM;
    }
    list->entries = grown;
    e->tag = tag;
    e->direction = direction;
    e->cb = cb;
    uint32_t at = list->count;
    if (in) {
        // The insertion point is the first entry whose signed tag is greater, and memmove shifts
        // the tail into the slot the growth added. Example: tags [1, 4] and tag 2 give at=1, so 4
        // moves to index 2 and the new entry takes index 1.
        for (uint32_t i = 0; i < list->count; i++) {
            if ((int32_t)list->entries[i]->tag > (int32_t)tag) {
                at = i;
                break;
            }
        }
        memmove(&list->entries[at + 1], &list->entries[at],
                (list->count - at) * sizeof(MdmCbEntry*));
    }
    list->entries[at] = e;
    list->count++;
    return MDM_RC_OK;
}

MdmRetCode RegisterInCallback(MdmContext* ctx, uint32_t tag, MdmTagCb cb)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    return list_register(ctx, &ctx->in, MDM_DIR_IN, tag, cb);
}

MdmRetCode RegisterOutCallback(MdmContext* ctx, uint32_t tag, MdmTagCb cb)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    return list_register(ctx, &ctx->out, MDM_DIR_OUT, tag, cb);
}

// Returns the callback of the first entry holding the tag, or null. Free entries carry
// MDM_TAG_NONE with a null callback, so looking up that tag yields null.
static MdmTagCb list_find(const MdmCbList* list, uint32_t tag)
{
    for (uint32_t i = 0; i < list->count; i++)
        if (list->entries[i]->tag == tag)
            return list->entries[i]->cb;
    return nullptr;
}

/* The lookups of both lists; `message` names a missing out-pointer. */
static MdmRetCode list_get(MdmContext* ctx, const MdmCbList* list, uint32_t tag, MdmTagCb* cb,
                           const char* message)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (!cb) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, message, (int)tag);
        return MDM_RC_ERR_PARAM;
    }
    *cb = list_find(list, tag);
    return MDM_RC_OK;
}

MdmRetCode GetRegistedInCallback(MdmContext* ctx, uint32_t tag, MdmTagCb* cb)
{
    return list_get(ctx, ctx ? &ctx->in : nullptr, tag, cb,
                    "Unable to get registed to a NULL pointer callback for tag %d");
}

MdmRetCode GetRegistedOutCallback(MdmContext* ctx, uint32_t tag, MdmTagCb* cb)
{
    return list_get(ctx, ctx ? &ctx->out : nullptr, tag, cb,
                    "Unable to get registed to NULL pointer callback for tag %d");
}

/* Frees every entry; free entries form the tail of a list (see
 * list_register), so the first free one ends the work. */
static void list_reset(MdmCbList* list)
{
    // Entries keep their memory, direction and position, and only the tag and callback are
    // cleared. Later registrations therefore reuse them without allocating, unlike after
    // MdmFreeInCbList or MdmFreeOutCbList.
    for (uint32_t i = 0; i < list->count && !mdm_entry_free(list->entries[i]); i++) {
        list->entries[i]->tag = MDM_TAG_NONE;
        list->entries[i]->cb = nullptr;
    }
}

// Holds only when the first count IN entries are in use and match want's tags and callbacks in
// order, and the entry after them is free or absent. Example: with [3, 7, free], want {3, 7} and
// count 2 give true, but count 1 gives false because entry 1 is in use.
bool mdm_in_list_holds(const MdmContext* ctx, const MdmCbEntry* want, uint32_t count)
{
    const MdmCbList* list = &ctx->in;
    if (count > list->count || (count < list->count && !mdm_entry_free(list->entries[count])))
        return false;
    for (uint32_t i = 0; i < count; i++) {
        const MdmCbEntry* e = list->entries[i];
        if (mdm_entry_free(e) || e->tag != want[i].tag || e->cb != want[i].cb)
            return false;
    }
    return true;
}

MdmRetCode MdmResetInCbList(MdmContext* ctx)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    list_reset(&ctx->in);
    return MDM_RC_OK;
}

MdmRetCode MdmResetOutCbList(MdmContext* ctx)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    list_reset(&ctx->out);
    return MDM_RC_OK;
}

MdmRetCode MdmFreeInCbList(MdmContext* ctx)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    mdm_list_free(ctx, &ctx->in);
    // The index is cleared because the array it pointed into is gone. A later registration on this
    // list takes the mallocCb branch of list_register.
    ctx->curIn = 0;
    return MDM_RC_OK;
}

MdmRetCode MdmFreeOutCbList(MdmContext* ctx)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    mdm_list_free(ctx, &ctx->out);
    ctx->curOut = 0;
    return MDM_RC_OK;
}
