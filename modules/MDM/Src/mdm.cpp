/*
 * The multiplexer's context: life cycle, memory, logging, the internal
 * buffer, the callback lists and the callback slots, and the library's own
 * file-access and block-pipeline contexts.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mdm_internal.h"
#include "zel/fam/fam.h"
#include "zel/fam/zelfam.h"
#include "zel/zel_byteorder.h"

// Keeps the state of one multiplexer context and drives both directions of its stream format.
// Callers register producers in the IN list, kept in ascending signed tag order, and consumers in
// the OUT list. Multiplex reads each IN entry's data through the internal buffer and writes it to
// the first OUT entry as blocks: two big-endian 32-bit header words (block id, value) plus any
// payload. Demultiplex reads such blocks back, checks their order against a phase number, and
// hands each tag's payload to the OUT entry of that tag, or else to the entry of tag 1. Phase,
// list cursors, current tag and a partly written block all live in the context, so in a session a
// Multiplex that failed on a write resumes at the unfinished block, and Demultiplex returns after
// each object. Without a session each call covers one whole stream, from its start block to its
// end block.
#define UNIT MDM_UNIT_MDM

/* ---- Logging ----------------------------------------------------------------- */

static MdmRetCode default_line_text(const char* file, uint32_t line, ZelLogSeverity severity,
                                    const char* text)
{
    // Clearing the error flag first means ferror below reports only a failure of this one line,
    // not one left over from an earlier write to stderr.
    clearerr(stderr);
    zel_stderr_line(ZEL_NL_BEFORE, file, line, severity, text);
    return ferror(stderr) ? MDM_RC_UNDEFINED_ERR : MDM_RC_OK;
}

// Formats into a fixed stack buffer and writes straight to stderr, bypassing any context; the
// entry points use it where no context exists yet or where the context's logger is not wanted.
MdmRetCode mdm_default_line(const char* file, uint32_t line, ZelLogSeverity severity,
                            const char* format, ...)
{
    // vsnprintf cuts a longer message to the buffer size less the terminator, so a long format
    // cannot overrun this array.
    char text[MDM_LOG_BUFFER];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return default_line_text(file, line, severity, text);
}

// Logs the missing-context error and hands back whatever code the caller chose, so each entry
// point keeps its own no-context return value (some give MDM_RC_ERR_PARAM, others
// MDM_RC_ERR_NO_CONTEXT).
MdmRetCode mdm_no_context(const char* file, uint32_t line, MdmRetCode code)
{
    mdm_default_line(file, line, ZEL_LOG_SEV_ERROR, "Module not initialized");
    return code;
}

// Filters in this order: a null context is reported through the default writer, debug severity is
// dropped unless ctx->debug was set from the environment at init, and then the numeric level must
// be below ctx->logLevel. The formatted text goes to the caller's log callback when one is set,
// otherwise to stderr; the return value is that writer's.
MdmRetCode mdm_vlog(MdmContext* ctx, uint32_t level, const char* file, uint32_t line,
                    ZelLogSeverity severity, const char* format, va_list args)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_NO_CONTEXT);
    // Debug messages pass only when the environment variable read in MdmInitModule held a non-zero
    // integer.
    if (!ctx->debug && severity == ZEL_LOG_SEV_DEBUG)
        return MDM_RC_OK;
    // Only levels strictly below logLevel pass. For example, with logLevel 2 a message logged at
    // level 2, such as the buffer-growth errors, is suppressed, while logLevel 3 lets it through;
    // logLevel 0 silences every message that reaches this check.
    if (level >= ctx->logLevel)
        return MDM_RC_OK;
    /* A longer text is cut to the buffer less its terminator. */
    char text[MDM_LOG_BUFFER];
    vsnprintf(text, sizeof text, format, args);
    // The caller's callback replaces the stderr writer entirely, and its integer result becomes
    // this call's return code.
    if (ctx->logCb)
        return (MdmRetCode)ctx->logCb(ctx->logUserData, file, line, severity, text);
    return default_line_text(file, line, severity, text);
}

// Variadic front end for mdm_vlog; the va_list is ended only after mdm_vlog has consumed it.
MdmRetCode MdmLogMessage(MdmContext* ctx, uint32_t level, const char* file, uint32_t line,
                         ZelLogSeverity severity, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    MdmRetCode rc = mdm_vlog(ctx, level, file, line, severity, format, args);
    va_end(args);
    return rc;
}

// Passing a null callback returns logging to stderr.
MdmRetCode MdmSetLogCb(MdmContext* ctx, ZelLogCb cb, void* userData)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_NO_CONTEXT);
    ctx->logCb = cb;
    // User data is dropped along with the callback, so MdmGetLogCb never hands out data without
    // the callback it belonged to.
    ctx->logUserData = cb ? userData : nullptr;
    return MDM_RC_OK;
}

// Returns the log callback and its user data; both are optional out-pointers.
MdmRetCode MdmGetLogCb(MdmContext* ctx, ZelLogCb* cb, void** userData)
{
    // Both outputs are cleared before the context check, so a caller with a null context still
    // reads nulls rather than stale values.
    if (cb)
        *cb = nullptr;
    if (userData)
        *userData = nullptr;
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_NO_CONTEXT);
    if (cb)
        *cb = ctx->logCb;
    if (userData)
        *userData = ctx->logUserData;
    return MDM_RC_OK;
}

// Sets the threshold used by mdm_vlog; the largest accepted value, 0x7fffffff, is also the default
// set by MdmInitModule.
MdmRetCode MdmSetLogLevel(MdmContext* ctx, uint32_t level)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_NO_CONTEXT);
    // The rejection message itself is logged at level 2, so it appears only if the current
    // threshold is above 2.
    if (level > 0x7fffffffu) {
        MDM_LOGL(ctx, 2, UNIT, ZEL_LOG_SEV_ERROR, "Invalid log level=%d", (int)level);
        return MDM_RC_ERR_PARAM;
    }
    ctx->logLevel = level;
    return MDM_RC_OK;
}

// Copies the context's current log callback and user data into a caller-supplied file-access
// context once. A later MdmSetLogCb does not reach that context unless this is called again.
MdmRetCode MdmFamSetLogCb(MdmContext* ctx, FamContext* fam)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_NO_CONTEXT);
    if (!fam) {
        mdm_default_line(UNIT, __LINE__, ZEL_LOG_SEV_ERROR, "Fam Contect is null");
        return MDM_RC_ERR_NO_CONTEXT;
    }
    // A null logCb is passed through as is. A failure code from the file-access library is
    // returned unchanged as this call's result.
    FamRetCode rc = FamSetLogCb(fam, ctx->logCb, ctx->logUserData);
    if (rc != 0) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to set log callback, retcode = %d", (int)rc);
        return rc;
    }
    return MDM_RC_OK;
}

/* ---- Memory ------------------------------------------------------------------ */

void* MdmMemAlloc(MdmContext* ctx, uint64_t size)
{
    // Returns a block from the context's allocation callback, or null when there is no context or
    // the size does not fit size_t.
    if (!ctx) {
        MDM_NO_CONTEXT(UNIT, 0);
        return nullptr;
    }
    // On platforms where size_t is 32 bits, a 64-bit request above its range is refused here
    // instead of being silently truncated by the cast below.
    if (size > SIZE_MAX)
        return nullptr;
    return ctx->mallocCb((size_t)size);
}

void* MdmMemRealloc(MdmContext* ctx, void* ptr, uint64_t size)
{
    if (!ctx) {
        MDM_NO_CONTEXT(UNIT, 0);
        return nullptr;
    }
    if (size > SIZE_MAX)
        return nullptr;
    // A null pointer is turned into a fresh allocation, so the realloc callback is only ever given
    // a block it already knows.
    if (!ptr)
        return ctx->mallocCb((size_t)size);
    return ctx->reallocCb(ptr, (size_t)size);
}

void MdmMemFree(MdmContext* ctx, void* ptr)
{
    if (!ctx) {
        MDM_NO_CONTEXT(UNIT, 0);
        return;
    }
    // The pointer is passed on unchanged, null included; how null is handled is up to the free
    // callback.
    ctx->freeCb(ptr);
}

// Records nothing: with a context it only checks that the pointer is non-null. MdmSetCurrentBuffer
// relies on it as that check.
MdmRetCode MdmMemManage(MdmContext* ctx, void* ptr)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_NO_CONTEXT);
    if (!ptr) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Ptr not initialized");
        return MDM_RC_ERR_NO_CONTEXT;
    }
    return MDM_RC_OK;
}

// Has no effect beyond the context check; the pointer is ignored.
MdmRetCode MdmMemUnmanage(MdmContext* ctx, void* /*ptr*/)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_NO_CONTEXT);
    return MDM_RC_OK;
}

/* ---- Callback lists ---------------------------------------------------------- */

static void list_free(MdmContext* ctx, MdmCbList* list)
{
    // Frees every entry object, then the pointer array, and leaves an empty list with no array.
    // Later loops over the list then do nothing, and list_register takes its malloc path for the
    // next entry.
    for (uint32_t i = 0; i < list->count; i++)
        ctx->freeCb(list->entries[i]);
    if (list->entries)
        ctx->freeCb(list->entries);
    list->entries = nullptr;
    list->count = 0;
}

// Preallocates MDM_LIST_INITIAL_ENTRIES free entries (no callback, tag MDM_TAG_NONE), so the first
// registrations only fill slots and allocate nothing.
static MdmRetCode list_create(MdmContext* ctx, MdmCbList* list, uint32_t direction)
{
    list->count = 0;
    list->entries = (MdmCbEntry**)ctx->mallocCb(MDM_LIST_INITIAL_ENTRIES * sizeof(MdmCbEntry*));
    if (!list->entries)
        return MDM_RC_ERR_MEM;
    // count grows with each entry created, so on failure list_free releases exactly the entries
    // made so far and the array.
    for (uint32_t i = 0; i < MDM_LIST_INITIAL_ENTRIES; i++) {
        MdmCbEntry* e = (MdmCbEntry*)ctx->mallocCb(sizeof(MdmCbEntry));
        if (!e) {
            list_free(ctx, list);
            return MDM_RC_ERR_MEM;
        }
        e->tag = MDM_TAG_NONE;
        e->direction = direction;
        e->cb = nullptr;
        list->entries[list->count++] = e;
    }
    return MDM_RC_OK;
}

// An entry is free when it has no callback; its tag is not consulted.
static inline bool entry_free(const MdmCbEntry* e)
{
    return e->cb == nullptr;
}

// Refuses a null callback or a tag already held, then fills the first free entry or appends a new
// one. IN lists stay sorted by signed tag value because Multiplex walks them front to back, which
// fixes the order of tags in the stream; OUT lists keep registration order because Demultiplex
// looks consumers up by tag.
static MdmRetCode list_register(MdmContext* ctx, MdmCbList* list, uint32_t direction,
                                uint32_t tag, MdmTagCb cb)
{
    // Rejected before any search, so a null callback can never turn a free entry into an occupied
    // one.
    if (!cb) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to register a NULL callback for tag %d",
                (int)tag);
        return MDM_RC_ERR_PARAM;
    }
    /* Free entries form the tail of a list (registration fills the first
     * one, a reset frees them all): past the first, every tag is
     * MDM_TAG_NONE, which that entry's tag already answers for. */
    uint32_t freeAt = list->count;
    for (uint32_t i = 0; i < list->count; i++) {
        if (list->entries[i]->tag == tag) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                    "A callback has already been registered for tag %d", (int)tag);
            return MDM_RC_ERR_PARAM;
        }
        if (entry_free(list->entries[i])) {
            freeAt = i;
            break;
        }
    }
    // Only IN registrations are ordered; an OUT entry stays where it was placed.
    const bool in = direction == MDM_DIR_IN;
    if (freeAt < list->count) {
        MdmCbEntry* e = list->entries[freeAt];
        e->tag = tag;
        e->direction = direction;
        e->cb = cb;
        // Example: the list holds 5, 9 and then a free entry, and 7 is registered. The free entry
        // at index 2 takes tag 7, 9 moves up to index 2, the loop stops at 5, and the entry lands
        // at index 1, giving 5, 7, 9. Entry pointers are rotated, not copied, so none is lost.
        // Because tags compare as int32_t, a tag of 0x80000000 sorts before 1.
        if (in) {
            /* Keep ascending signed order: move past every greater tag. */
            uint32_t i = freeAt;
            while (i > 0 && (int32_t)list->entries[i - 1]->tag > (int32_t)tag) {
                list->entries[i] = list->entries[i - 1];
                i--;
            }
            list->entries[i] = e;
        }
        return MDM_RC_OK;
    }
    // Append path, reached only when every entry is occupied. The entry is allocated first, so if
    // growing the array fails it can be freed and the list is left exactly as it was.
    MdmCbEntry* e = (MdmCbEntry*)ctx->mallocCb(sizeof(MdmCbEntry));
    if (!e) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Insufficient memory");
        return MDM_RC_ERR_MEM;
    }
    // The array grows by exactly one pointer per appended entry.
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
    // Finds the first greater tag and shifts everything from there one slot to the right, into the
    // slot just added. Example: with 2 and 8 registered, 4 gets at = 1, 8 moves to index 2, and 4
    // goes to index 1.
    if (in) {
        for (uint32_t i = 0; i < list->count; i++) {
            if ((int32_t)list->entries[i]->tag > (int32_t)tag) {
                at = i;
                break;
            }
        }
        // Copies count - at pointers; when at equals count (no greater tag, or an OUT list)
        // nothing moves and the entry goes at the end.
        memmove(&list->entries[at + 1], &list->entries[at],
                (list->count - at) * sizeof(MdmCbEntry*));
    }
    list->entries[at] = e;
    list->count++;
    return MDM_RC_OK;
}

// Registers a producer; a missing context reports MDM_RC_ERR_PARAM here, not
// MDM_RC_ERR_NO_CONTEXT.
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

// Returns the callback of the first entry whose tag matches, or null when no entry holds the tag.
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
    // When ctx is null the list is null as well; this check returns before the list is touched.
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (!cb) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, message, (int)tag);
        return MDM_RC_ERR_PARAM;
    }
    *cb = list_find(list, tag);
    return MDM_RC_OK;
}

// The list address is only formed from a real context, so a null context reaches list_get's own
// check. An unknown tag yields success with a null callback.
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
    // Clears tags and callbacks but keeps the entry objects, their order and the list length, so
    // later registrations reuse these slots without allocating.
    for (uint32_t i = 0; i < list->count && !entry_free(list->entries[i]); i++) {
        list->entries[i]->tag = MDM_TAG_NONE;
        list->entries[i]->cb = nullptr;
    }
}

// True only when the IN list holds exactly count occupied entries equal, position by position, in
// tag and callback to want[0..count-1], with nothing occupied after them. Example: with count 2, a
// list of 3, 5 and a free entry passes if want holds 3 and 5; a list of 3, 5, 7 fails at the first
// check.
bool mdm_in_list_holds(const MdmContext* ctx, const MdmCbEntry* want, uint32_t count)
{
    const MdmCbList* list = &ctx->in;
    // The first check covers a want longer than the list; the second covers an occupied entry
    // right after the compared prefix.
    if (count > list->count || (count < list->count && !entry_free(list->entries[count])))
        return false;
    for (uint32_t i = 0; i < count; i++) {
        const MdmCbEntry* e = list->entries[i];
        if (entry_free(e) || e->tag != want[i].tag || e->cb != want[i].cb)
            return false;
    }
    return true;
}

// Reset keeps the allocated entries for reuse; MdmFreeInCbList releases them.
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

// Releases every IN entry and the array. The cursor goes back to 0, and a later registration
// starts a new array through the malloc path of list_register.
MdmRetCode MdmFreeInCbList(MdmContext* ctx)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    list_free(ctx, &ctx->in);
    ctx->curIn = 0;
    return MDM_RC_OK;
}

MdmRetCode MdmFreeOutCbList(MdmContext* ctx)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    list_free(ctx, &ctx->out);
    ctx->curOut = 0;
    return MDM_RC_OK;
}

/* ---- Notification and callback slots ----------------------------------------- */

/* The slot's occupant when the caller installed none. */
static MdmRetCode builtin_event_check(void* userData, MdmEvent* event)
{
    // userData is the context itself, as installed by MdmInitModule and MdmSetNotifyCb. An event
    // is accepted only when its version equals the context's and mdm_event_known accepts its type.
    // A malformed event is logged at debug severity only, while an unknown type is logged as a
    // warning and returns MDM_RC_UNDEFINED_ERR.
    MdmContext* ctx = (MdmContext*)userData;
    if (!event || event->version != ctx->version) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_DEBUG, "Invalid event");
        return MDM_RC_ERR_PARAM;
    }
    if (mdm_event_known(event->type))
        return MDM_RC_OK;
    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING, "Unknown event type: %d", (int)event->type);
    return MDM_RC_UNDEFINED_ERR;
}

// A null callback reinstalls the built-in checker with the context as its data, so notifyCb is
// never left null. callerNotify records which case holds; MdmGetNotifyCb and the end of
// Demultiplex both read it.
MdmRetCode MdmSetNotifyCb(MdmContext* ctx, MdmNotifyCb cb, void* userData)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_NO_CONTEXT);
    if (cb) {
        ctx->notifyCb = cb;
        ctx->notifyUserData = userData;
        ctx->callerNotify = 1;
    } else {
        ctx->notifyCb = builtin_event_check;
        ctx->notifyUserData = ctx;
        ctx->callerNotify = 0;
    }
    return MDM_RC_OK;
}

// While the built-in checker is installed, both outputs read null, so callers only ever see a
// callback they installed themselves. The callback out-pointer is required; the user-data one is
// optional.
MdmRetCode MdmGetNotifyCb(MdmContext* ctx, MdmNotifyCb* cb, void** userData)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_NO_CONTEXT);
    if (!cb) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "NotifyCb cannot be null");
        return MDM_RC_ERR_PARAM;
    }
    *cb = ctx->callerNotify ? ctx->notifyCb : nullptr;
    if (userData)
        *userData = ctx->callerNotify ? ctx->notifyUserData : nullptr;
    return MDM_RC_OK;
}

// Dispatches straight to the installed callback; for a context from MdmInitModule that pointer is
// never null.
MdmRetCode MdmNotifyEvent(MdmContext* ctx, MdmEvent* event)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (!event) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid event");
        return MDM_RC_ERR_PARAM;
    }
    return ctx->notifyCb(ctx->notifyUserData, event);
}

// Shared error line for a failed notification; the code is printed in hexadecimal.
void mdm_notify_failed(MdmContext* ctx, MdmRetCode rc)
{
    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Error On MdmNotifyEvent MdmRetCode = %#x", (unsigned)rc);
}

// A null callback is ignored, leaving any earlier one installed. Multiplex calls this callback
// once per object, after writing the object's start block.
MdmRetCode MdmSetObjectTypeCb(MdmContext* ctx, MdmObjectTypeCb cb, void* userData)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_NO_CONTEXT);
    if (cb) {
        ctx->objectTypeCb = cb;
        ctx->objectTypeUserData = userData;
    }
    return MDM_RC_OK;
}

MdmRetCode MdmSetPostProcessingCb(MdmContext* ctx, MdmPostProcessingCb cb, void* userData)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_NO_CONTEXT);
    if (cb) {
        ctx->postCb = cb;
        ctx->postUserData = userData;
    }
    return MDM_RC_OK;
}

// Mutex callbacks are not supported: with a context the call always returns MDM_RC_ERR_NOT_SUPP,
// and its arguments are ignored.
MdmRetCode MdmSetMutexCallback(MdmContext* ctx, void* /*cb*/, void* /*userData*/)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    return MDM_RC_ERR_NOT_SUPP;
}

/* ---- Internal buffer --------------------------------------------------------- */

/* The internal buffer of the standard allocator starts on a page: the
 * kernel then copies whole lines and pages into it and out of it. Memory of
 * the caller's allocator is taken as it comes. Both kinds are released with
 * the context's free callback. */
#define MDM_PAGE 4096u

// With a caller's allocator the request goes to mallocCb unchanged. With the standard one the
// block comes from posix_memalign on a page boundary, so free and buffer_realloc must treat it as
// a standalone block.
static void* buffer_alloc(MdmContext* ctx, uint32_t size)
{
    if (!ctx->ownAllocator)
        return ctx->mallocCb(size);
    void* p = nullptr;
    // A size of 0 is raised to 1, because posix_memalign may give null for a zero size and that
    // would read as a failure.
    return posix_memalign(&p, MDM_PAGE, size ? size : 1) == 0 ? p : nullptr;
}

// Realloc could drop the page alignment, so for the standard allocator a new aligned block is
// allocated, the smaller of keep and size is copied, and the old block is released with free. If
// allocation fails, the old block is left untouched and still valid.
static void* buffer_realloc(MdmContext* ctx, void* old, uint32_t keep, uint32_t size)
{
    if (!ctx->ownAllocator)
        return ctx->reallocCb(old, size);
    // keep is the old block's allocated size, so the copy never reads past the end of the old
    // block.
    void* p = buffer_alloc(ctx, size);
    if (p) {
        memcpy(p, old, keep < size ? keep : size);
        free(old);
    }
    return p;
}

/* Growth step: reallocates to exactly `wanted` when that passes the
 * allocation; the current size becomes `wanted` (never shrinks the block). */
static MdmRetCode buffer_grow(MdmContext* ctx, uint32_t wanted)
{
    // Allocates only when wanted exceeds the allocation or there is no block yet. Example: with
    // 4096 allocated and current 1024, wanted 2048 just sets current to 2048, while wanted 8192
    // reallocates to exactly 8192. A wanted value below current also lowers current.
    if (wanted > ctx->bufAllocated || !ctx->buf) {
        void* grown = ctx->buf ? buffer_realloc(ctx, ctx->buf, ctx->bufAllocated, wanted)
                               : buffer_alloc(ctx, wanted);
        // On failure the block, the allocation size and the current size all stay as they were.
        if (!grown) {
            MDM_LOGL(ctx, 2, UNIT, ZEL_LOG_SEV_ERROR,
                     "Insufficient memory (Increasing internal buffer size from %d to %d)",
                     (int)ctx->bufCurrent, (int)wanted);
            return MDM_RC_ERR_MEM;
        }
        ctx->buf = (uint8_t*)grown;
        ctx->bufAllocated = wanted;
        ctx->bufOwned = 1;
    }
    // Current size follows wanted even when no allocation happened.
    ctx->bufCurrent = wanted;
    return MDM_RC_OK;
}

// Non-static entry to the same growth step, for code outside this file.
MdmRetCode mdm_buffer_grow(MdmContext* ctx, uint32_t wanted)
{
    return buffer_grow(ctx, wanted);
}

// Records the size Multiplex reads per piece, MdmResetBuffer allocates and the block-pipeline
// context is created with. The allocation only ever grows: going from 4096 to 1024 allocates
// nothing, sets current and configured to 1024, and leaves 4096 bytes allocated.
MdmRetCode MdmSetBufferSize(MdmContext* ctx, uint32_t size)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (size == 0) {
        /* A buffer of no byte would end every tag before its first byte. */
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid buffer size=%u", (unsigned)size);
        return MDM_RC_ERR_PARAM;
    }
    // Kept only for the message; on failure buffer_grow leaves bufCurrent unchanged.
    uint32_t previous = ctx->bufCurrent;
    MdmRetCode rc = buffer_grow(ctx, size);
    if (rc != MDM_RC_OK) {
        MDM_LOGL(ctx, 2, UNIT, ZEL_LOG_SEV_ERROR,
                 "Unable to Increase internal buffer size from %d to %d, retcode=%d",
                 (int)previous, (int)size, (int)rc);
        return rc;
    }
    // The configured size changes only after the growth succeeded; a failed call leaves it as
    // before.
    ctx->bufConfigured = size;
    return MDM_RC_OK;
}

// Reports the configured size, not the allocated or the current one.
MdmRetCode MdmGetBufferSize(MdmContext* ctx, uint32_t* size)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (!size) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    *size = ctx->bufConfigured;
    return MDM_RC_OK;
}

// Allocates a new block of the configured size and makes it the buffer, with offset 0. The old
// block is not released here.
MdmRetCode MdmResetBuffer(MdmContext* ctx)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    void* fresh = buffer_alloc(ctx, ctx->bufConfigured);
    if (!fresh) {
        MDM_LOGL(ctx, 2, UNIT, ZEL_LOG_SEV_ERROR, "Unable to allocate memory, requested size=%d",
                 (int)ctx->bufConfigured);
        return MDM_RC_ERR_MEM;
    }
    /* The previous block belongs to whoever took it. */
    ctx->buf = (uint8_t*)fresh;
    // The new block always comes from this context's own allocation path, so the context owns it,
    // and all three sizes are equal.
    ctx->bufOwned = 1;
    ctx->bufCurrent = ctx->bufAllocated = ctx->bufConfigured;
    ctx->bufOffset = 0;
    return MDM_RC_OK;
}

// Adopts a caller's block as the buffer, with its size as the allocation and ownership cleared. If
// the block is smaller than the configured size, it is grown to that size through buffer_realloc.
// Example: configured 4096 and a 1024-byte block leave current 1024, then ask for 4096; if that
// fails the error is returned and the block stays in place with 1024 bytes.
MdmRetCode MdmSetCurrentBuffer(MdmContext* ctx, void* buffer, uint32_t size)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (!buffer || size == 0) {
        // Logged through the stderr writer, not the context's logger.
        mdm_default_line(UNIT, __LINE__, ZEL_LOG_SEV_ERROR, "buf/Size not initialized");
        return MDM_RC_ERR_PARAM;
    }
    MdmRetCode rc = MdmMemManage(ctx, buffer);
    if (rc != MDM_RC_OK)
        return rc;
    ctx->buf = (uint8_t*)buffer;
    ctx->bufAllocated = size;
    ctx->bufOffset = 0;
    ctx->bufOwned = 0;
    // A block at least as large as the configured size is used as is, with the current size capped
    // at the configured one.
    if (size >= ctx->bufConfigured) {
        ctx->bufCurrent = ctx->bufConfigured;
        return MDM_RC_OK;
    }
    // The current size is set to the block's own size first, so a failed growth leaves it
    // describing the block truthfully.
    ctx->bufCurrent = size;
    return buffer_grow(ctx, ctx->bufConfigured);
}

// The size reported is the allocation, not the current size.
MdmRetCode MdmGetCurrentBuffer(MdmContext* ctx, void** buffer, uint32_t* size)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (!buffer || !size) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "buf/Size pointers not initialized");
        return MDM_RC_ERR_PARAM;
    }
    *buffer = ctx->buf;
    *size = ctx->bufAllocated;
    return MDM_RC_OK;
}

// Adds n to the offset at which Demultiplex places the next data block. *buffer still receives the
// start of the block, not the moved position. Example: after moving by 100, a 50-byte data block
// lands at bytes 100 to 149, and the buffer grows to 150 if the current size is smaller.
MdmRetCode MdmMoveBufferPtr(MdmContext* ctx, void** buffer, uint32_t n, uint32_t* size)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (!buffer) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    // The offset accumulates across calls until MdmResetBuffer or MdmSetCurrentBuffer sets it back
    // to 0.
    ctx->bufOffset += n;
    *buffer = ctx->buf;
    if (size)
        *size = ctx->bufAllocated;
    return MDM_RC_OK;
}

/* ---- The library's own contexts ---------------------------------------------- */

const MdmBmmCalls mdm_bmm_default = {BmmInitModule, BmmCloseModule, BmmAllocMemoryBuffer,
                                     BmmResetBuffer};
// Every block-pipeline call in this file goes through this pointer, so pointing it at another
// table with the same four calls redirects them all.
const MdmBmmCalls* mdm_bmm = &mdm_bmm_default;

// Creates the file-access context on first use and caches it in the context; MdmCloseModule closes
// it. On any setup failure the new context is closed and ctx->fam stays null, so the next call
// tries again. The library's own code is returned unchanged as the result.
MdmRetCode MdmGetInternalFamCtx(MdmContext* ctx, FamContext** fam)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (!fam) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    if (ctx->fam) {
        *fam = ctx->fam;
        return MDM_RC_OK;
    }
    FamContext* f = nullptr;
    // Null allocation callbacks are passed; the library's version goes into ctx->famVersion.
    FamRetCode rc = ZelFamInit(nullptr, nullptr, nullptr, &f, &ctx->famVersion, 0);
    if (rc != 0) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to initialize FAM module, retcode = %d",
                (int)rc);
        return rc;
    }
    // Encoding 1 is set before the context is stored, so a cached context always carries it.
    rc = FamSetEncoding(f, 1);
    if (rc != 0) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to set encoding, retcode = %d", (int)rc);
        ZelFamClose(&f);
        return rc;
    }
    // The log callback is copied only when one is set, and only at creation; a later MdmSetLogCb
    // does not reach this context.
    if (ctx->logCb) {
        rc = FamSetLogCb(f, ctx->logCb, ctx->logUserData);
        if (rc != 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to set log callback, retcode = %d",
                    (int)rc);
            ZelFamClose(&f);
            return rc;
        }
    }
    ctx->fam = f;
    *fam = f;
    return MDM_RC_OK;
}

// Creates the block-pipeline context on first use, with a memory buffer sized from the configured
// buffer size at that moment. Every later call resets the existing context's buffer before handing
// it out, and a failing reset returns that code. A later MdmSetBufferSize does not resize this
// buffer.
MdmRetCode MdmGetInternalBmmCtx(MdmContext* ctx, BmmContext** bmm)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (!bmm) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    // The reset runs on every call after the first, so each caller receives the cached context
    // with its buffer reset.
    if (ctx->bmm) {
        int32_t rc = mdm_bmm->resetBuffer(ctx->bmm, 0);
        if (rc != 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmResetBuffer failed with ret=%d", (int)rc);
            return (MdmRetCode)rc;
        }
        *bmm = ctx->bmm;
        return MDM_RC_OK;
    }
    // Value-initialised so that every setting not copied below is zero.
    BmmLogSettings settings{};
    settings.logCb = ctx->logCb;
    settings.logUserData = ctx->logUserData;
    BmmContext* b = nullptr;
    int32_t rc = mdm_bmm->initModule(nullptr, nullptr, nullptr, &b, nullptr, &settings);
    if (rc != 0) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmInitModule failed with ret=%d", (int)rc);
        return (MdmRetCode)rc;
    }
    // If the buffer cannot be allocated, the module is closed and ctx->bmm stays null, so a later
    // call starts over.
    rc = mdm_bmm->allocMemoryBuffer(b, 64, ctx->bufConfigured, 64, ctx->bufConfigured, 0);
    if (rc != 0) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmAllocMemoryBuffer failed with ret=%d", (int)rc);
        mdm_bmm->closeModule(&b);
        return (MdmRetCode)rc;
    }
    ctx->bmm = b;
    *bmm = b;
    return MDM_RC_OK;
}

// Reports the raw phase number that Multiplex, Demultiplex and the session calls keep in the
// context.
MdmRetCode MdmGetCurrentPhase(MdmContext* ctx, uint32_t* phase)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (!phase) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    *phase = ctx->phase;
    return MDM_RC_OK;
}

/* ---- Module life cycle ------------------------------------------------------- */

MdmRetCode MdmInitModule(ZelMallocCb mallocCb, ZelReallocCb reallocCb, ZelFreeCb freeCb,
                         MdmContext** out, uint32_t* version)
{
    // Either all three allocation callbacks or none are accepted. Example: a caller malloc with no
    // free gives a count of 2 and is refused, so blocks from one allocator are never released by
    // another.
    const int given = (mallocCb != nullptr) + (reallocCb != nullptr) + (freeCb != nullptr);
    if (given != 0 && given != 3) {
        mdm_default_line(UNIT, __LINE__, ZEL_LOG_SEV_ERROR, "Inconsistant memory callbacks value");
        return MDM_RC_ERR_PARAM;
    }
    if (!out || !version) {
        mdm_default_line(UNIT, __LINE__, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    // The context itself always comes from calloc and is released with free, whatever callbacks
    // are given. Every field not set below starts as zero: no log callback, debug off, no
    // file-access or block-pipeline context, offset 0.
    MdmContext* ctx = (MdmContext*)calloc(1, sizeof(MdmContext));
    if (!ctx) {
        mdm_default_line(UNIT, __LINE__, ZEL_LOG_SEV_ERROR, "Insufficient memory");
        return MDM_RC_ERR_MEM;
    }
    ctx->version = MDM_VERSION;
    ctx->mallocCb = given ? mallocCb : malloc;
    ctx->reallocCb = given ? reallocCb : realloc;
    ctx->freeCb = given ? freeCb : free;
    // Set only when the standard functions are used; buffer_alloc then page-aligns the internal
    // buffer.
    ctx->ownAllocator = given ? 0 : 1;
    ctx->notifyCb = builtin_event_check;
    ctx->notifyUserData = ctx;
    // The highest threshold: any message level below it is logged.
    ctx->logLevel = 0x7fffffffu;
    ctx->bufCurrent = ctx->bufAllocated = ctx->bufConfigured = MDM_DEFAULT_BUFFER_SIZE;
    ctx->noSession = 1;
    ctx->curTag = MDM_TAG_NONE;

    // Each failure below undoes the earlier steps in reverse order before freeing the context.
    MdmRetCode rc = list_create(ctx, &ctx->in, MDM_DIR_IN);
    if (rc != MDM_RC_OK) {
        mdm_default_line(UNIT, __LINE__, ZEL_LOG_SEV_ERROR, "Unable initialize IN callback list");
        free(ctx);
        return rc;
    }
    rc = list_create(ctx, &ctx->out, MDM_DIR_OUT);
    if (rc != MDM_RC_OK) {
        mdm_default_line(UNIT, __LINE__, ZEL_LOG_SEV_ERROR, "Insufficient memory");
        list_free(ctx, &ctx->in);
        free(ctx);
        return rc;
    }
    // Allocated after both lists, so its failure must release both lists as well.
    ctx->buf = (uint8_t*)buffer_alloc(ctx, MDM_DEFAULT_BUFFER_SIZE);
    ctx->bufOwned = 1;
    if (!ctx->buf) {
        mdm_default_line(UNIT, __LINE__, ZEL_LOG_SEV_ERROR, "Insufficient memory");
        list_free(ctx, &ctx->out);
        list_free(ctx, &ctx->in);
        free(ctx);
        return MDM_RC_ERR_MEM;
    }
    // Debug output is enabled when the variable holds a non-zero integer: "1" enables it, while
    // "0" or "abc" leave it off because atoi gives 0. The copy is made through the context's
    // allocator and freed straight away. If the copy cannot be allocated, the failure is logged,
    // debug stays off, and init still succeeds.
    const char* env = getenv("ZEL_MDM_LOG_DEBUG");
    if (env) {
        size_t n = strlen(env) + 1;
        char* copy = (char*)ctx->mallocCb(n);
        if (!copy) {
            mdm_default_line(UNIT, __LINE__, ZEL_LOG_SEV_ERROR, "Unable to allocate memory");
        } else {
            memcpy(copy, env, n);
            ctx->debug = atoi(copy) != 0 ? 1 : 0;
            ctx->freeCb(copy);
        }
    }
    *out = ctx;
    *version = MDM_VERSION;
    return MDM_RC_OK;
}

// Closes the cached file-access and block-pipeline contexts, frees the buffer with the free
// callback, frees both lists, and then frees the context. The caller's pointer is set to null, so
// a second close reports a missing context.
MdmRetCode MdmCloseModule(MdmContext** pctx)
{
    if (!pctx || !*pctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    MdmContext* ctx = *pctx;
    if (ctx->fam)
        ZelFamClose(&ctx->fam);
    if (ctx->bmm)
        mdm_bmm->closeModule(&ctx->bmm);
    if (ctx->buf)
        ctx->freeCb(ctx->buf);
    list_free(ctx, &ctx->in);
    list_free(ctx, &ctx->out);
    free(ctx);
    *pctx = nullptr;
    return MDM_RC_OK;
}

/* ---- Reading and writing through the lists ----------------------------------- */

/* A consumer answering success with nothing taken is offered the same rest
 * again this many times in a row before the write counts as failed. */
#define MDM_MAX_IDLE_WRITES 1000u

// Returns null both past the end of the list and on a free entry, so a cursor that reaches the
// free tail reads as the end of the list.
static const MdmCbEntry* current_entry(const MdmCbList* list, uint32_t index)
{
    if (index >= list->count || entry_free(list->entries[index]))
        return nullptr;
    return list->entries[index];
}

// Scans the whole list: a list that has been reset still has its entries but holds no callback.
static bool list_has_callback(const MdmCbList* list)
{
    for (uint32_t i = 0; i < list->count; i++)
        if (!entry_free(list->entries[i]))
            return true;
    return false;
}

/* The current size a driver call starts with: the configured size, within
 * what the buffer holds (a caller's block of MdmSetCurrentBuffer whose
 * growth was refused stays smaller). */
static inline uint32_t driver_buffer_size(const MdmContext* ctx)
{
    // Example: configured 4096 with 1024 allocated gives 1024; configured 1024 with 8192 allocated
    // gives 1024.
    return ctx->bufConfigured < ctx->bufAllocated ? ctx->bufConfigured : ctx->bufAllocated;
}

/* Reads up to `wanted` bytes through the current IN entry. *data holds the
 * destination; a producer may store the address of its own bytes there.
 * *data keeps that address when one answer holds the whole read (or in mode
 * 1); bytes lent in pieces are copied to the destination, since the caller
 * reads all it asked for from one place. *got receives the bytes gathered.
 * Made in place in its callers (each reads in one mode only). */
static inline __attribute__((always_inline)) MdmRetCode
stream_read(MdmContext* ctx, void* record, void** data, uint32_t wanted, uint32_t mode, uint32_t* got)
{
    *got = 0;
    // Once a producer has signalled the end by returning 0 bytes, further reads return nothing
    // without calling it. Multiplex clears the flag per tag and per call; Demultiplex clears it
    // per call.
    if (ctx->endOfInput)
        return MDM_RC_OK;
    // Demultiplex keeps curIn at 0, so it always reads from the first IN entry; Multiplex moves
    // curIn from tag to tag.
    const MdmCbEntry* e = current_entry(&ctx->in, ctx->curIn);
    if (!e) {
        MDM_LOGL(ctx, MDM_LEVEL, UNIT, ZEL_LOG_SEV_WARNING, "No input stream defined");
        return MDM_RC_UNDEFINED_ERR;
    }
    void* start = *data;
    // Example in mode 1, asking for 4096: an answer of 1000 bytes returns got 1000, with *data
    // possibly left at the producer's own bytes. An answer of 0 bytes marks the end of input and
    // restores *data. An answer above 4096 is refused with MDM_RC_ERR_PARAM.
    if (mode == 1 && wanted > 0) {
        /* One delivery ends the read: the data pointer keeps an address
         * the producer stored, and is put back otherwise. */
        uint32_t n = 0;
        MdmRetCode rc = e->cb(ctx->curTag, record, data, wanted, &n, mode);
        if (rc == MDM_RC_OK && n > 0 && n <= wanted) {
            *got = n;
            return MDM_RC_OK;
        }
        *data = start;
        if (rc != MDM_RC_OK) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Read error (retcode=%d)", (int)rc);
            return rc;
        }
        if (n > wanted) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                    "Unable to validate Read nToRead %d is lower than n %d", (int)wanted, (int)n);
            return MDM_RC_ERR_PARAM;
        }
        ctx->endOfInput = 1;
        return MDM_RC_OK;
    }
    /* Every delivery lands at the destination after what has been gathered:
     * a producer that stored the address of its own bytes is copied from,
     * unless its first answer was the whole request, whose address *data
     * then keeps. */
    uint8_t* const dest = (uint8_t*)start;
    uint32_t total = 0;
    // Example in mode 0, asking for 8: a producer giving 3 bytes and then 5 is called at dest and
    // then at dest+3 with 5 asked. If it lends its own 3 bytes, they are moved to dest before the
    // next call. A first answer of all 8 bytes at its own address is returned as is.
    while (total < wanted) {
        void* at = dest + total;
        *data = at;
        uint32_t n = 0;
        uint32_t asked = wanted - total;
        MdmRetCode rc = e->cb(ctx->curTag, record, data, asked, &n, mode);
        if (rc != MDM_RC_OK) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Read error (retcode=%d)", (int)rc);
            *data = start;
            *got = total;
            return rc;
        }
        if (n > asked) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                    "Unable to validate Read nToRead %d is lower than n %d", (int)asked, (int)n);
            *data = start;
            *got = total;
            return MDM_RC_ERR_PARAM;
        }
        // An end of input stops the loop but is not an error; got may be short, and the callers
        // compare it with what they asked for.
        if (n == 0) {
            ctx->endOfInput = 1;
            break;
        }
        // The producer stored its own address instead of writing at the destination it was given.
        if (*data != at) {
            if (total == 0 && n == wanted) {
                *got = n;
                return MDM_RC_OK;
            }
            memmove(at, *data, n);
        }
        total += n;
        if (mode == 1)
            break;
    }
    *data = start;
    *got = total;
    return MDM_RC_OK;
}

/* Reads one big-endian header word in mode 0; bytes missing at the end of
 * the input read as 0. */
static MdmRetCode read_word(MdmContext* ctx, void* record, uint32_t* value, uint32_t* got)
{
    // Zero-filled, so bytes missing at the end of the input read as 0.
    uint8_t word[4] = {0, 0, 0, 0};
    void* p = word;
    MdmRetCode rc = stream_read(ctx, record, &p, 4, 0, got);
    if (rc != MDM_RC_OK)
        return rc;
    // Copies lent bytes into the local word. Example: two lent bytes 00 05 give the word 00 05 00
    // 00, read as 0x00050000.
    if (p != word && *got > 0)
        memcpy(word, p, *got);
    *value = zel_get_be32(word);
    return MDM_RC_OK;
}

/* The rest of an offer whose first call did not take everything at once:
 * a failure, a count above the offer, or a part taken (the rest is offered
 * again, a consumer that keeps taking nothing gives up after
 * MDM_MAX_IDLE_WRITES calls). `rc` and `n` are the first call's. */
static MdmRetCode __attribute__((noinline))
offer_rest(MdmContext* ctx, const MdmCbEntry* e, void* record, const void* data, uint32_t size,
           MdmRetCode rc, uint32_t n, uint32_t* taken)
{
    // done aliases the caller's count, so progress is visible to write_block even when a later
    // offer fails.
    uint32_t& done = *taken;
    done = 0;
    uint32_t idle = 0;
    // Each pass first judges the previous answer, then offers the rest. Example: size 8 with 3
    // bytes taken first gives done 3, then an offer of 5 bytes from data+3; when those 5 are
    // taken, done reaches 8. Zero answers count up without limit until the 1001st in a row,
    // counting the first call, fails the write with MDM_RC_ERR_WRITE.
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
        // A null data pointer, as in the end-of-data offer, is passed on as null. The consumer
        // receives its own copy of the pointer, so it cannot move the caller's data.
        void* p = data ? (void*)((const uint8_t*)data + done) : nullptr;
        n = 0;
        rc = e->cb(ctx->curTag, record, &p, size - done, &n, 0);
    }
}

/* Offers `size` bytes to the current OUT entry until all are taken. A size
 * of 0 with no data is the end of one tag's data: offered once. The usual
 * case, everything taken by the first call, costs that call only. *taken
 * (when asked) receives the bytes taken, also when the write fails. */
static inline MdmRetCode stream_write(MdmContext* ctx, void* record, const void* data, uint32_t size,
                                      uint32_t* taken = nullptr)
{
    // A local sink, so the count is always written even when the caller did not ask for it.
    uint32_t rest = 0;
    if (!taken)
        taken = &rest;
    *taken = 0;
    // Multiplex sets curOut to 0, and Demultiplex selects it per tag with select_consumer.
    const MdmCbEntry* e = current_entry(&ctx->out, ctx->curOut);
    if (!e) {
        MDM_LOGL(ctx, MDM_LEVEL, UNIT, ZEL_LOG_SEV_WARNING, "No output stream defined");
        return MDM_RC_UNDEFINED_ERR;
    }
    // The const is cast away only to fit the callback's pointer-to-pointer parameter; a pointer
    // the consumer stores there is not read back.
    void* p = (void*)data;
    uint32_t n = 0;
    MdmRetCode rc = e->cb(ctx->curTag, record, &p, size, &n, 0);
    // Common case: everything taken by the first call, and offer_rest is not entered.
    if (rc == MDM_RC_OK && n == size) {
        *taken = n;
        return MDM_RC_OK;
    }
    return offer_rest(ctx, e, record, data, size, rc, n, taken);
}

/* Writes one block header, each word offered by a call of its own; made
 * in place (fourteen headers an object). */
static inline __attribute__((always_inline)) MdmRetCode
write_header(MdmContext* ctx, void* record, uint32_t id, uint32_t value)
{
    // Each word is written in a call of its own. Only the session calls use this, and a partly
    // written word is not resumed here, unlike in write_block.
    uint8_t word[4];
    zel_put_be32(word, id);
    MdmRetCode rc = stream_write(ctx, record, word, 4);
    if (rc != MDM_RC_OK)
        return rc;
    zel_put_be32(word, value);
    return stream_write(ctx, record, word, 4);
}

/* Writes a block of Multiplex from byte `*done` of it (header words first,
 * each offered by a call of its own, then the payload of `length` bytes);
 * *done follows the bytes taken, so that the next call of a session
 * resumes a failed write where it stopped, rewriting nothing. */
static MdmRetCode write_block(MdmContext* ctx, void* record, uint32_t id, uint32_t value,
                              const void* data, uint32_t length, uint32_t* done)
{
    // The whole 8-byte header is built every time, so a resumed call can start at any byte of it.
    uint8_t head[8];
    zel_put_be32(head, id);
    zel_put_be32(head + 4, value);
    // Bytes 0 to 3 hold the id word and bytes 4 to 7 the value word; each offer ends at its word's
    // end. Example: a resumed call with done 5 offers bytes 5 to 7, then moves on to the payload.
    while (*done < 8) {
        const uint32_t end = *done < 4 ? 4 : 8;
        uint32_t taken = 0;
        MdmRetCode rc = stream_write(ctx, record, head + *done, end - *done, &taken);
        *done += taken;
        if (rc != MDM_RC_OK)
            return rc;
    }
    // Payload position already written. Example: length 100 and done 58 give at 50, so the
    // remaining 50 bytes are offered from data+50 in one stream_write.
    const uint32_t at = *done - 8;
    // Header-only blocks, and payloads already fully taken, end here.
    if (at >= length)
        return MDM_RC_OK;
    uint32_t taken = 0;
    MdmRetCode rc = stream_write(ctx, record, (const uint8_t*)data + at, length - at, &taken);
    *done += taken;
    return rc;
}

/* ---- Multiplex --------------------------------------------------------------- */

static uint32_t map_read_failure(MdmRetCode rc)
{
    // Two particular read codes get tag and object statuses of their own; every other failure
    // gives status 1. The status becomes the value of the END_TAG and END_OBJECT blocks.
    if (rc == 19)
        return 6;
    if (rc == 24)
        return 7;
    return 1;
}

// Logs the failure and passes the code through unchanged, so callers can return it directly.
static MdmRetCode write_failed(MdmContext* ctx, MdmRetCode rc)
{
    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write output stream, retcode = %d", (int)rc);
    return rc;
}

// A loop over a phase number. Each pass writes at most one block and sets the next phase: 1 stream
// start, 2 object start, 3 tag start, 4 data blocks, 5 end-of-data event, 6 tag end, 7 object end,
// 8 stream end. A failed write returns with the phase and the bytes written (pendingDone) kept,
// which a call in a session resumes from. Without a session every call starts again at phase 1.
MdmRetCode Multiplex(MdmContext* ctx, uint32_t objectId, void* record, uint32_t* extraStatus)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    // Both lists need at least one occupied entry before anything is written.
    if (!list_has_callback(&ctx->in)) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING,
                "Object has not been multiplexed (ID=%d): no input stream defined", (int)objectId);
        return MDM_RC_UNDEFINED_ERR;
    }
    if (!list_has_callback(&ctx->out)) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING,
                "Object has not been multiplexed (ID=%d): no output stream defined", (int)objectId);
        return MDM_RC_UNDEFINED_ERR;
    }
    // In a session a phase of MDM_PHASE_NONE, or one above the value MDM_BLOCK_END_STREAM, is
    // refused. Without a session the phase is overwritten just below.
    if (!ctx->noSession && (ctx->phase == MDM_PHASE_NONE || ctx->phase > MDM_BLOCK_END_STREAM)) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid phase for Multiplex (phase=%d)",
                (int)ctx->phase);
        return MDM_RC_UNDEFINED_ERR;
    }
    // Each call starts from the configured size, within the allocation, whatever an earlier
    // Demultiplex grew it to.
    ctx->bufCurrent = driver_buffer_size(ctx);
    // Kept so that the END_OBJECT event can report the value it points to.
    ctx->extraStatus = extraStatus;
    ctx->endOfInput = 0;
    ctx->curOut = 0;
    // Without a session no partial block is carried across calls, so the byte count restarts as
    // well.
    if (ctx->noSession) {
        ctx->phase = 1;
        ctx->pendingDone = 0;
    }
    /* A call that resumes inside an object keeps its tag position and the
     * statuses found so far. */
    if (ctx->phase <= 2) {
        ctx->curIn = 0;
        ctx->objectStatus = 0;
        ctx->tagStatus = 0;
        ctx->pendingBlock = 0;
    }
    MdmRetCode rc;
    for (;;) {
        switch (ctx->phase) {
        // The stream start carries the format version as its value; the object count restarts with
        // each stream.
        case 1:
            rc = write_block(ctx, record, MDM_BLOCK_START_STREAM, MDM_VERSION, nullptr, 0, &ctx->pendingDone);
            if (rc != MDM_RC_OK)
                return write_failed(ctx, rc);
            ctx->pendingDone = 0;
            ctx->objectCount = 0;
            mdm_notify(ctx, MDM_EVENT_START_STREAM, MDM_VERSION, 1, 0, 0, 0);
            ctx->phase = 2;
            break;
        // Writes the object start with the object id as its value, then resets per-object state.
        case 2: {
            rc = write_block(ctx, record, MDM_BLOCK_START_OBJECT, objectId, nullptr, 0, &ctx->pendingDone);
            if (rc != MDM_RC_OK)
                return write_failed(ctx, rc);
            ctx->pendingDone = 0;
            ctx->phase = 3;
            ctx->curIn = 0;
            ctx->objectStatus = 0;
            ctx->tagStatus = 0;
            // Safe because list_has_callback found an occupied entry, and free entries form the
            // tail, so entry 0 is occupied.
            ctx->curTag = ctx->in.entries[0]->tag;
            ctx->objectCount++;
            ctx->tagCount = 0;
            mdm_notify(ctx, MDM_EVENT_START_OBJECT, objectId, 0, 0, 0, 0);
            // The caller's callback fills ev.b, which is then passed in the OBJECT_TYPE event. The
            // phase is already 3, so a call retried after its failure goes on with the first tag
            // and does not write the object start again.
            if (ctx->objectTypeCb) {
                MdmEvent ev{ctx->version, MDM_EVENT_OBJECT_TYPE, objectId, 0, 0, 0, 0};
                rc = ctx->objectTypeCb(ctx->objectTypeUserData, &ev.b);
                if (rc != MDM_RC_OK)
                    return write_failed(ctx, rc);
                mdm_notify(ctx, MDM_EVENT_OBJECT_TYPE, objectId, ev.b, 0, 0, 0);
            }
            break;
        }
        // The entry is checked again because a resumed call may find the IN list changed since the
        // previous call.
        case 3: {
            const MdmCbEntry* e = current_entry(&ctx->in, ctx->curIn);
            if (!e) {
                /* The list changed under a resumed object. */
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING,
                        "Object has not been multiplexed (ID=%d): no input stream defined",
                        (int)objectId);
                return MDM_RC_UNDEFINED_ERR;
            }
            // The tag start block carries the tag; per-tag counters restart only once it has been
            // fully written.
            ctx->curTag = e->tag;
            rc = write_block(ctx, record, MDM_BLOCK_START_DATA, e->tag, nullptr, 0, &ctx->pendingDone);
            if (rc != MDM_RC_OK)
                return write_failed(ctx, rc);
            ctx->pendingDone = 0;
            ctx->tagCount++;
            ctx->tagStatus = 0;
            ctx->endOfInput = 0;
            ctx->tagBytes = 0;
            ctx->readCount = 0;
            ctx->firstData = 0;
            ctx->pendingBlock = 0;
            ctx->phase = 4;
            mdm_notify(ctx, MDM_EVENT_START_TAG, objectId, ctx->curTag, 0, 0, 0);
            break;
        }
        // Reads up to the current buffer size in mode 1, or reuses a block left pending by a
        // failed write.
        case 4: {
            void* data = ctx->buf;
            uint32_t length = ctx->pendingLength;
            if (!ctx->pendingBlock) {
                ctx->readCount++;
                length = 0;
                // Example: with bufCurrent 4096 and a producer handing over 1000 bytes, a DATA
                // block of 1000 bytes is written. When the producer hands over 0 bytes, an
                // END_DATA block follows.
                rc = stream_read(ctx, record, &data, ctx->bufCurrent, 1, &length);
                if (rc != MDM_RC_OK) {
                    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                            "Errror while reading the stream associated to the tag %d, retcode=%d",
                            (int)ctx->curTag, (int)rc);
                    // A read failure does not stop the object: the tag and object statuses record
                    // it, and length 0 makes this pass write END_DATA, so the tag is closed
                    // normally.
                    ctx->tagStatus = ctx->objectStatus = map_read_failure(rc);
                    length = 0;
                }
                ctx->tagBytes += length;
                if (!ctx->firstData) {
                    ctx->firstData = 1;
                    mdm_notify(ctx, MDM_EVENT_FIRST_DATA, objectId, ctx->curTag, 0, 0, 0);
                }
                ctx->pendingDone = 0;
            }
            // The value word is the payload length; 0 gives END_DATA, which ends this tag's data.
            const uint32_t block = length == 0 ? MDM_BLOCK_END_DATA : MDM_BLOCK_DATA;
            rc = write_block(ctx, record, block, length, data, length, &ctx->pendingDone);
            if (rc != MDM_RC_OK) {
                /* The block read is written by the next call, from where
                 * this one stopped: it is not read again, and a producer's
                 * own bytes need not outlive this call. */
                if (!ctx->pendingBlock && length && data != ctx->buf)
                    memmove(ctx->buf, data, length);
                // pendingLength carries the length to the resuming call, and pendingDone carries
                // how far this call got.
                ctx->pendingBlock = 1;
                ctx->pendingLength = length;
                return write_failed(ctx, rc);
            }
            ctx->pendingBlock = 0;
            ctx->pendingDone = 0;
            // Only an END_DATA block ends the tag's data; after a DATA block the phase stays 4 to
            // read the next piece.
            if (length == 0)
                ctx->phase = 5;
            mdm_notify(ctx, MDM_EVENT_DATA_BLOCK, length, 0, 0, 0, 0);
            break;
        }
        // Writes no block; only reports how many reads the tag took.
        case 5:
            mdm_notify(ctx, MDM_EVENT_END_DATA, ctx->readCount, 0, 0, 0, 0);
            ctx->phase = 6;
            break;
        // Writes the tag end with the tag's status, then moves curIn to the next occupied IN
        // entry, or to phase 7 when there is none.
        case 6: {
            rc = write_block(ctx, record, MDM_BLOCK_END_TAG, ctx->tagStatus, nullptr, 0, &ctx->pendingDone);
            if (rc != MDM_RC_OK)
                return write_failed(ctx, rc);
            ctx->pendingDone = 0;
            mdm_notify(ctx, MDM_EVENT_END_TAG, ctx->curTag, objectId, ctx->tagStatus, 0,
                       ctx->tagBytes);
            // The cursor advances only after the tag end is fully written, so a retry writes that
            // block again from where it stopped.
            ctx->curIn++;
            const MdmCbEntry* next = current_entry(&ctx->in, ctx->curIn);
            if (next) {
                ctx->curTag = next->tag;
                ctx->phase = 3;
            } else {
                ctx->curTag = MDM_TAG_NONE;
                ctx->phase = 7;
            }
            break;
        }
        // Writes the object end with the object status. In a session the call returns here and the
        // next call starts another object at phase 2. MDM_RC_ERR_NOT_READY is returned when the
        // object status or the last tag's status is non-zero.
        case 7: {
            rc = write_block(ctx, record, MDM_BLOCK_END_OBJECT, ctx->objectStatus, nullptr, 0, &ctx->pendingDone);
            if (rc != MDM_RC_OK)
                return write_failed(ctx, rc);
            ctx->pendingDone = 0;
            ctx->phase = ctx->noSession ? 8 : 2;
            mdm_notify(ctx, MDM_EVENT_END_OBJECT, objectId, ctx->objectStatus, ctx->tagCount,
                       ctx->extraStatus ? *ctx->extraStatus : 0, 0);
            if (!ctx->noSession)
                return (ctx->objectStatus || ctx->tagStatus) ? MDM_RC_ERR_NOT_READY : MDM_RC_OK;
            break;
        }
        // Writes the stream end with value 0 and leaves the context with no phase, so the next
        // call without a session begins a new stream.
        case 8:
            rc = write_block(ctx, record, MDM_BLOCK_END_STREAM, 0, nullptr, 0, &ctx->pendingDone);
            if (rc != MDM_RC_OK)
                return write_failed(ctx, rc);
            ctx->pendingDone = 0;
            ctx->phase = MDM_PHASE_NONE;
            mdm_notify(ctx, MDM_EVENT_END_STREAM, 0, ctx->objectCount, 0, 0, 0);
            return (ctx->objectStatus || ctx->tagStatus) ? MDM_RC_ERR_NOT_READY : MDM_RC_OK;
        default:
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid phase for Multiplex (phase=%d)",
                    (int)ctx->phase);
            return MDM_RC_UNDEFINED_ERR;
        }
    }
}

/* ---- Demultiplex ------------------------------------------------------------- */

/* Whether block `id` may follow the last block read. */
static bool block_allowed(uint32_t phase, uint32_t id)
{
    // Phases as Demultiplex sets them: 0 before the stream, 1 after its start, 2 after an object
    // start, 3 after a data start, 4 after a data block, 5 after end of data, 6 after a tag end, 7
    // after an object end. Example: END_OBJECT may follow phase 2 (an object with no tags) or 6.
    // DATA and END_DATA may follow phase 3, so a tag may hold no data blocks.
    switch (id) {
    case MDM_BLOCK_START_STREAM: return phase == 0;
    case MDM_BLOCK_START_OBJECT: return phase == 1 || phase == 7;
    case MDM_BLOCK_START_DATA: return phase == 2 || phase == 6;
    case MDM_BLOCK_DATA:
    case MDM_BLOCK_END_DATA: return phase == 3 || phase == 4;
    case MDM_BLOCK_END_TAG: return phase == 5;
    case MDM_BLOCK_END_OBJECT: return phase == 2 || phase == 6;
    case MDM_BLOCK_END_STREAM: return phase == 1 || phase == 7;
    default: return false;
    }
}

/* Reads a block's value word; a word cut by the end of the input is a
 * short read. */
static MdmRetCode read_value(MdmContext* ctx, void* record, uint32_t* value)
{
    // A word cut short by the end of the input is an error here; read_block_id only range-checks,
    // reading missing bytes as 0.
    uint32_t got = 0;
    MdmRetCode rc = read_word(ctx, record, value, &got);
    if (rc != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Error while reading input stream");
        return rc;
    }
    if (got != 4) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                "Error while reading input stream:read %d bytes, expcted %d bytes", (int)got, 4);
        return MDM_RC_UNDEFINED_ERR;
    }
    return MDM_RC_OK;
}

static MdmRetCode read_block_id(MdmContext* ctx, void* record, uint32_t* id)
{
    uint32_t got = 0;
    MdmRetCode rc = read_word(ctx, record, id, &got);
    if (rc != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Error while reading input stream, retcode=%d",
                (int)rc);
        return rc;
    }
    // Ids outside the range from MDM_BLOCK_START_STREAM to MDM_BLOCK_END_STREAM are refused before
    // block_allowed judges their order.
    if (*id < MDM_BLOCK_START_STREAM || *id > MDM_BLOCK_END_STREAM) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid block identifier=%d", (int)*id);
        return MDM_RC_UNDEFINED_ERR;
    }
    return MDM_RC_OK;
}

/* Picks the OUT entry of a tag, else the default consumer of tag 1. */
static bool select_consumer(MdmContext* ctx, uint32_t tag)
{
    // First pass looks for the exact tag, second for tag 1. Example: with consumers for tags 1 and
    // 7, tag 7 goes to its own entry and tag 9 to the entry of tag 1. Without a tag 1 entry, tag 9
    // fails Demultiplex.
    for (uint32_t pass = 0; pass < 2; pass++) {
        uint32_t wanted = pass == 0 ? tag : 1u;
        for (uint32_t i = 0; i < ctx->out.count; i++) {
            const MdmCbEntry* e = ctx->out.entries[i];
            if (!entry_free(e) && e->tag == wanted) {
                ctx->curOut = i;
                return true;
            }
        }
    }
    return false;
}

/* The largest data block accepted: no writer makes blocks above its buffer
 * size. */
#define MDM_MAX_DATA_BLOCK (64u << 20)

// Reads blocks through the first IN entry, checks each against the phase, and writes payloads to
// the consumer of the current tag. In a session it stops after each object with
// MDM_RC_OBJECT_READ. It also stops at the stream end, with MDM_RC_END_OF_STREAM in a session and
// MDM_RC_OK otherwise. Consumer write failures mark data as dropped and reading goes on; any other
// write error stops the call after the block is finished.
MdmRetCode Demultiplex(MdmContext* ctx, void* record, uint32_t* objectId, uint32_t* objectStatus,
                       uint32_t* extraStatus)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (!objectId || !objectStatus) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    if (!list_has_callback(&ctx->in)) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING, "No input stream defined");
        return MDM_RC_UNDEFINED_ERR;
    }
    if (!list_has_callback(&ctx->out)) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING, "No output stream defined");
        return MDM_RC_UNDEFINED_ERR;
    }
    ctx->extraStatus = extraStatus;
    ctx->bufCurrent = driver_buffer_size(ctx);
    // Without a session the stream must begin with its start block. In a session the phase left by
    // MdmStartDemultiplexSession or the previous call, 1 or 7, is kept.
    if (ctx->noSession)
        ctx->phase = MDM_PHASE_NONE;
    ctx->curTag = MDM_TAG_NONE;
    ctx->endOfInput = 0;
    // Input always comes from the first IN entry; the OUT cursor is chosen per tag.
    ctx->curIn = 0;
    ctx->curOut = 0;
    bool dropped = false;
    bool stop = false;
    MdmRetCode result = MDM_RC_OK;
    uint32_t dataBlocks = 0;

    for (;;) {
        // Before each block read at an object boundary, the caller is told that no object is open.
        if (ctx->phase == 1 || ctx->phase == 7)
            mdm_notify(ctx, MDM_EVENT_BETWEEN_OBJECTS, 0, 0, 0, 0, 0);
        uint32_t id = 0;
        MdmRetCode rc = read_block_id(ctx, record, &id);
        if (rc != MDM_RC_OK)
            return rc;
        // Order is checked before the value word is read, so a misplaced block fails without
        // consuming more input.
        if (!block_allowed(ctx->phase, id)) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid block: read %d", (int)id);
            return MDM_RC_UNDEFINED_ERR;
        }
        uint32_t value = 0;
        rc = read_value(ctx, record, &value);
        if (rc != MDM_RC_OK)
            return rc;

        switch (id) {
        case MDM_BLOCK_START_STREAM:
            // A stream written by another format version is refused.
            if (value != MDM_VERSION) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid version:%d", (int)value);
                return MDM_RC_UNDEFINED_ERR;
            }
            ctx->phase = 1;
            ctx->objectCount = 0;
            mdm_notify(ctx, MDM_EVENT_START_STREAM, MDM_VERSION, 1, 0, 0, 0);
            break;
        case MDM_BLOCK_START_OBJECT:
            ctx->objectCount++;
            ctx->tagCount = 0;
            *objectId = value;
            ctx->phase = 2;
            mdm_notify(ctx, MDM_EVENT_START_OBJECT, value, 0, 0, 0, 0);
            break;
        case MDM_BLOCK_START_DATA:
            // The start block's value is the tag, which also picks the consumer for the data that
            // follows.
            if (!select_consumer(ctx, value)) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                        "No callback defined to read current stream (tag=%d)", (int)value);
                return MDM_RC_UNDEFINED_ERR;
            }
            ctx->curTag = value;
            ctx->tagCount++;
            ctx->tagBytes = 0;
            dataBlocks = 0;
            ctx->firstData = 0;
            ctx->phase = 3;
            mdm_notify(ctx, MDM_EVENT_START_TAG, 0, value, 0, 0, 0);
            break;
        case MDM_BLOCK_DATA: {
            dataBlocks++;
            // The value is the payload length; a length of 0 is refused because only END_DATA may
            // end the data.
            if (value == 0) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Empty data block");
                return MDM_RC_UNDEFINED_ERR;
            }
            // The limit is the larger of the configured size and MDM_MAX_DATA_BLOCK. Example: with
            // 4096 configured, a block claiming 100 MiB is refused. Offset plus length is computed
            // in 64 bits, so the sum cannot wrap before it is checked.
            const uint64_t offset = ctx->bufOffset;
            const uint64_t limit = ctx->bufConfigured > MDM_MAX_DATA_BLOCK ? ctx->bufConfigured
                                                                           : MDM_MAX_DATA_BLOCK;
            if (offset + value > 0xffffffffull || value > limit) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid data block length=%u",
                        (unsigned)value);
                return MDM_RC_UNDEFINED_ERR;
            }
            // Example: current 4096, offset 0 and a 10000-byte block grow the current size and the
            // allocation to 10000. The next call starts from the configured size again.
            const uint64_t room = ctx->bufCurrent > offset ? ctx->bufCurrent - offset : 0;
            if (value > room) {
                rc = buffer_grow(ctx, (uint32_t)(offset + value));
                if (rc != MDM_RC_OK) {
                    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to increase internal buffer size");
                    return rc;
                }
            }
            void* data = ctx->buf + offset;
            uint32_t got = 0;
            // Mode 0 gathers the whole block, calling the producer as often as needed.
            rc = stream_read(ctx, record, &data, value, 0, &got);
            if (rc != MDM_RC_OK) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Error while reading input stream");
                return rc;
            }
            // A block cut short by the end of the input fails the whole call.
            if (got < value) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                        "Error while reading input stream:read %d bytes, expcted %d bytes",
                        (int)got, (int)value);
                return MDM_RC_UNDEFINED_ERR;
            }
            if (!ctx->firstData) {
                ctx->firstData = 1;
                mdm_notify(ctx, MDM_EVENT_FIRST_DATA, 0, ctx->curTag, 0, 0, 0);
            }
            // MDM_RC_ERR_WRITE comes from a consumer that failed or stalled: the block is counted
            // as dropped and reading goes on. Any other code ends the call once this block's event
            // has been sent.
            rc = stream_write(ctx, record, data, value);
            if (rc == MDM_RC_ERR_WRITE) {
                MDM_LOGL(ctx, 20, UNIT, ZEL_LOG_SEV_ERROR,
                         "Error while writing data to output stream (tag=%d); the corresponding "
                         "data will be skipped, retcode=%d",
                         (int)ctx->curTag, (int)rc);
                dropped = true;
            } else if (rc != MDM_RC_OK) {
                MDM_LOGL(ctx, 20, UNIT, ZEL_LOG_SEV_ERROR,
                         "Error while writing data to output stream (tag=%d)", (int)ctx->curTag);
                stop = true;
                result = rc;
            }
            ctx->tagBytes += value;
            ctx->phase = 4;
            mdm_notify(ctx, MDM_EVENT_DATA_BLOCK, value, 0, 0, 0, 0);
            break;
        }
        case MDM_BLOCK_END_DATA:
            // The end-of-data block must carry 0. The consumer is then given the end of the tag's
            // data as a null pointer with size 0.
            if (value != 0) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid block");
                return MDM_RC_UNDEFINED_ERR;
            }
            rc = stream_write(ctx, record, nullptr, 0);
            if (rc == MDM_RC_ERR_WRITE) {
                MDM_LOGL(ctx, 20, UNIT, ZEL_LOG_SEV_ERROR,
                         "Error while writing data to output stream (tag=%d); the corresponding "
                         "data will be skipped retcode=%d",
                         (int)ctx->curTag, (int)rc);
                dropped = true;
            } else if (rc != MDM_RC_OK) {
                MDM_LOGL(ctx, 20, UNIT, ZEL_LOG_SEV_ERROR,
                         "Error while writing data to output stream (tag=%d)", (int)ctx->curTag);
                stop = true;
                result = rc;
            }
            mdm_notify(ctx, MDM_EVENT_END_DATA, dataBlocks, 0, 0, 0, 0);
            ctx->phase = 5;
            break;
        case MDM_BLOCK_END_TAG:
            // A non-zero tag status is only warned about. The event reports status 2 when data has
            // been dropped, and dropped stays set for the rest of the call.
            if (value != 0)
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING,
                        "Current stream is corrupted (tag=%d); continuing", (int)ctx->curTag);
            ctx->phase = 6;
            mdm_notify(ctx, MDM_EVENT_END_TAG, 0, ctx->curTag, dropped ? 2 : value, 0,
                       ctx->tagBytes);
            ctx->curTag = MDM_TAG_NONE;
            break;
        // Reports the object's status to the caller, and in a session ends this call after the
        // object.
        case MDM_BLOCK_END_OBJECT: {
            *objectStatus = value;
            if (value != 0)
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING,
                        "Current object (ID=%d) is corrupted: status=%d ", (int)*objectId,
                        (int)value);
            ctx->phase = 7;
            if (!ctx->noSession) {
                result = MDM_RC_OBJECT_READ;
                stop = true;
            }
            MdmEvent ev{ctx->version, MDM_EVENT_END_OBJECT, *objectId, dropped ? 2 : value,
                        ctx->tagCount, ctx->extraStatus ? *ctx->extraStatus : 0, 0};
            // The post-processing callback sees the event before the notify callback and may
            // change it; if it fails, the object counts as dropped.
            if (ctx->postCb) {
                rc = ctx->postCb(ctx->postUserData, &ev, value);
                if (rc != MDM_RC_OK) {
                    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                            "Post processing of object (ID=%d) failed, retcode = %d",
                            (int)*objectId, (int)rc);
                    dropped = true;
                }
            }
            // Calls the notify callback directly with the same event, logging any failure without
            // stopping.
            rc = ctx->notifyCb(ctx->notifyUserData, &ev);
            if (rc != MDM_RC_OK)
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Error On MdmNotifyEvent MdmRetCode = %#x",
                        (unsigned)rc);
            break;
        }
        // Moves to phase 8, which MdmEndDemultiplexSession accepts as an already finished stream.
        case MDM_BLOCK_END_STREAM:
            if (value != 0)
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING, "Session termintaed with error status %d",
                        (int)value);
            ctx->phase = 8;
            mdm_notify(ctx, MDM_EVENT_END_STREAM, value, ctx->objectCount, 0, 0, 0);
            result = ctx->noSession ? MDM_RC_OK : MDM_RC_END_OF_STREAM;
            stop = true;
            break;
        }
        if (stop)
            break;
    }
    // With the built-in notify check installed, a drop replaces any result, including a write
    // error kept in result. With a caller's notify callback the result stays, and the drop shows
    // only as status 2 in the END_TAG and END_OBJECT events.
    if (dropped && !ctx->callerNotify)
        result = MDM_RC_DATA_DROPPED;
    return result;
}

/* ---- Sessions ---------------------------------------------------------------- */

MdmRetCode MdmStartMultiplexSession(MdmContext* ctx, void* record)
{
    // Writes the stream start and moves to phase 2, so each Multiplex of the session starts at an
    // object.
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    /* The session's objects go through the first OUT entry (Multiplex);
     * so does its start, whatever an earlier call of the context selected. */
    ctx->curOut = 0;
    // On failure the phase and noSession are unchanged, and the context stays out of a session.
    MdmRetCode rc = write_header(ctx, record, MDM_BLOCK_START_STREAM, MDM_VERSION);
    if (rc != MDM_RC_OK)
        return write_failed(ctx, rc);
    // The per-stream counters restart here, as Multiplex's own stream start would do.
    ctx->phase = 2;
    ctx->noSession = 0;
    ctx->pendingBlock = 0;
    ctx->pendingDone = 0;
    ctx->tagCount = 0;
    ctx->tagBytes = 0;
    ctx->readCount = 0;
    ctx->objectCount = 0;
    mdm_notify(ctx, MDM_EVENT_START_STREAM, MDM_VERSION, 1, 0, 0, 0);
    return MDM_RC_OK;
}

MdmRetCode MdmEndMultiplexSession(MdmContext* ctx, void* record)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    // noSession is set before the write, so even a failed end leaves the context out of the
    // session; the next Multiplex then writes a complete stream of its own.
    ctx->noSession = 1;
    MdmRetCode rc = write_header(ctx, record, MDM_BLOCK_END_STREAM, 0);
    if (rc != MDM_RC_OK)
        return write_failed(ctx, rc);
    ctx->phase = MDM_PHASE_NONE;
    mdm_notify(ctx, MDM_EVENT_END_STREAM, 0, ctx->objectCount, 0, 0, 0);
    return MDM_RC_OK;
}

// Reads the stream start through the first IN entry and checks its version, leaving phase 1 for
// the session's Demultiplex calls.
MdmRetCode MdmStartDemultiplexSession(MdmContext* ctx, void* record)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    // noSession is cleared before the read; a failed read leaves the phase as it was.
    ctx->noSession = 0;
    ctx->endOfInput = 0;
    ctx->curTag = MDM_TAG_NONE;
    /* The stream comes through the first IN entry (Demultiplex), whatever
     * entry an earlier Multiplex of the context ended on. */
    ctx->curIn = 0;
    uint32_t id = 0;
    MdmRetCode rc = read_block_id(ctx, record, &id);
    if (rc != MDM_RC_OK)
        return rc;
    if (id != MDM_BLOCK_START_STREAM) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid block identifier=%d", (int)id);
        return MDM_RC_UNDEFINED_ERR;
    }
    uint32_t value = 0;
    rc = read_value(ctx, record, &value);
    if (rc != MDM_RC_OK)
        return rc;
    if (value != MDM_VERSION) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid version:%d", (int)value);
        return MDM_RC_UNDEFINED_ERR;
    }
    // Phase 1 lets the next Demultiplex accept an object start or the stream end.
    ctx->phase = 1;
    ctx->objectCount = 0;
    mdm_notify(ctx, MDM_EVENT_START_STREAM, MDM_VERSION, 2, 0, 0, 0);
    return MDM_RC_OK;
}

// Ends a demultiplex session by reading the stream end block. noSession is set first, whatever the
// outcome.
MdmRetCode MdmEndDemultiplexSession(MdmContext* ctx, void* record)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    ctx->noSession = 1;
    // Phase 8 means a Demultiplex call already read the stream end, so nothing is left to read.
    if (ctx->phase == 8)
        return MDM_RC_OK;
    // Only an object boundary may be followed by the stream end.
    if (ctx->phase != 1 && ctx->phase != 7) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid phase for MdmEndDemultiplexSession");
        return MDM_RC_UNDEFINED_ERR;
    }
    uint32_t id = 0;
    MdmRetCode rc = read_block_id(ctx, record, &id);
    if (rc != MDM_RC_OK)
        return rc;
    if (id != MDM_BLOCK_END_STREAM) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid block identifier=%d", (int)id);
        return MDM_RC_UNDEFINED_ERR;
    }
    uint32_t status = 0;
    rc = read_value(ctx, record, &status);
    if (rc != MDM_RC_OK)
        return rc;
    if (status != 0)
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING, "Session termintaed with error status %d",
                (int)status);
    mdm_notify(ctx, MDM_EVENT_END_STREAM, status, ctx->objectCount, 0, 0, 0);
    ctx->phase = 8;
    return MDM_RC_OK;
}

// Decodes one block header from caller memory, without touching the stream or the phase; only the
// first header bytes are read, so a larger size is fine.
MdmRetCode MdmDecodeMdmHeader(MdmContext* ctx, const void* buffer, uint32_t size,
                              MdmDecodedBlock* out)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (!buffer) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid buffer");
        return MDM_RC_ERR_PARAM;
    }
    if (!out) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    // Anything shorter than MDM_BLOCK_HEADER_SIZE cannot hold both header words.
    if (size < MDM_BLOCK_HEADER_SIZE) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Buffer too small (size=%d)", (int)size);
        return MDM_RC_ERR_NO_BUF;
    }
    const uint8_t* p = (const uint8_t*)buffer;
    out->rawId = zel_get_be32(p);
    out->id = 0;
    out->value = zel_get_be32(p + 4);
    // rawId and value are always filled in; id stays 0 unless the raw id is in range.
    if (out->rawId < MDM_BLOCK_START_STREAM || out->rawId > MDM_BLOCK_END_STREAM) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid block Id: %d", (int)out->rawId);
        return MDM_RC_ERR_FORMAT;
    }
    out->id = out->rawId;
    return MDM_RC_OK;
}
