// Event sources kept registered in the context, and events reported under
// them.
#include <stdlib.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "specos_internal.h"
#include "zel/win/eventlog.h"
#include "zel/win/win.h"

namespace {

// "server/source" with an empty server when none is given (malloc).
char* makeKey(const char* server, const char* source)
{
    // The size counts both texts, the slash and the terminating NUL; for a null server and source
    // "App" the key is "/App" and n is 0 + 3 + 2 = 5. A null server and an empty one give the same
    // key.
    size_t n = std::strlen(server ? server : "") + std::strlen(source) + 2;
    auto* k = static_cast<char*>(std::malloc(n));
    if (k)
        std::snprintf(k, n, "%s/%s", server ? server : "", source);
    return k;
}

// A linear search over the used part of the table. The comparison ignores case, so "Srv/App" and
// "srv/app" find the same entry. Returns -1 when no key matches.
int32_t findKey(const SpecOsContext* ctx, const char* key)
{
    for (int32_t i = 0; i < ctx->eventCount; ++i)
        if (::strcasecmp(ctx->events[i].key, key) == 0)
            return i;
    return -1;
}

// Removes entry i: the key is freed, the source deregistered, and the last
// entry takes its place.
void removeEntry(SpecOsContext* ctx, int32_t i)
{
    std::free(ctx->events[i].key);
    // A failed deregistration is only logged, and the entry is removed either way.
    if (!win::DeregisterEventSource(ctx->events[i].handle))
        SPECOS_ERR(ctx, "DeregisterEventSource failed");
    // Swap-removal keeps the used entries contiguous. The entry that was last now sits at index i,
    // so an index handed out earlier for it no longer holds.
    ctx->events[i] = ctx->events[ctx->eventCount - 1];
    --ctx->eventCount;
}

} // namespace

// Deregisters and frees every entry, logging each failure at level 4 with the system code, then
// empties the table in one step.
void specosCloseAllEvents(SpecOsContext* ctx)
{
    for (int32_t i = 0; i < ctx->eventCount; ++i) {
        if (!win::DeregisterEventSource(ctx->events[i].handle))
            SPECOS_LOG(ctx, 4, ZEL_LOG_SEV_ERROR, "DeregisterEventSource on %s failed Ret=%d", ctx->events[i].key,
                       static_cast<int>(win::GetLastError()));
        std::free(ctx->events[i].key);
    }
    ctx->eventCount = 0;
}

extern "C" {

uint32_t SpecOsRegisterLogEvent(SpecOsContext* ctx, const char* server, const char* source, int32_t* index)
{
    if (!ctx) {
        SPECOS_NO_CONTEXT();
        return SPECOS_ERR_BAD_PARAM;
    }
    if (!source || !source[0]) {
        SPECOS_ERR(ctx, "SourceName is mandatory");
        return SPECOS_ERR_BAD_PARAM;
    }
    char* key = makeKey(server, source);
    if (!key) {
        SPECOS_ERR(ctx, "Out of memory");
        return SPECOS_ERR_NO_MEMORY;
    }
    // A key already present is not registered again. Its existing index comes back with SPECOS_OK,
    // so repeated calls with the same names share one handle.
    int32_t at = findKey(ctx, key);
    if (at >= 0) {
        std::free(key);
        if (index)
            *index = at;
        return SPECOS_OK;
    }
    // The table holds at most kMaxEvents entries. The key is freed before each early return, so
    // nothing stays allocated.
    if (ctx->eventCount >= kMaxEvents) {
        std::free(key);
        SPECOS_ERR(ctx, "There are to many registerd event");
        return 11;
    }
    // A null or empty server means the local machine, and RegisterEventSourceW then gets a null
    // server name.
    const bool local = !server || !server[0];
    char16_t* server16 = local ? nullptr : SpecOsUtf8ToUtf16(ctx, server);
    char16_t* source16 = SpecOsUtf8ToUtf16(ctx, source);
    if ((!local && !server16) || !source16) {
        SpecOsFreeConvertedString(ctx, server16);
        SpecOsFreeConvertedString(ctx, source16);
        std::free(key);
        SPECOS_ERR(ctx, "Can not convert %s to UTF16", source16 ? server : source);
        return SPECOS_ERR_NO_MEMORY;
    }
    // The UTF-16 copies are freed right after the call on both outcomes. On failure the key is
    // freed too and the table is left unchanged.
    win::HANDLE h = win::RegisterEventSourceW(server16, source16);
    SpecOsFreeConvertedString(ctx, server16);
    SpecOsFreeConvertedString(ctx, source16);
    if (!h) {
        std::free(key);
        SPECOS_ERR(ctx, "RegisterEventSource on %s failed", local ? "localhost" : server);
        return SPECOS_ERR_FAILED;
    }
    // The entry is written at the first free slot, and the count is raised only once the handle is
    // known, so a failed registration never leaves a half-filled entry.
    ctx->events[ctx->eventCount] = SpecOsEventEntry{key, h};
    if (index)
        *index = ctx->eventCount;
    ++ctx->eventCount;
    return SPECOS_OK;
}

uint32_t SpecOsUnregisterLogEvent(SpecOsContext* ctx, const char* server, const char* source, int32_t index)
{
    if (!ctx) {
        SPECOS_NO_CONTEXT();
        return SPECOS_ERR_NO_MEMORY;
    }
    // An index of -1 selects the entry by its server and source, and a name with no entry counts
    // as success. Any other index must lie inside the used part of the table.
    if (index == -1) {
        if (!source)
            return SPECOS_ERR_BAD_PARAM;
        char* key = makeKey(server, source);
        if (!key) {
            SPECOS_ERR(ctx, "Out of memory");
            return SPECOS_ERR_NO_MEMORY;
        }
        index = findKey(ctx, key);
        std::free(key);
        if (index < 0)
            return SPECOS_OK;
    } else if (index < 0 || index >= ctx->eventCount) {
        return SPECOS_ERR_BAD_PARAM; // never a place outside the table
    }
    // Removing by index moves the last entry into this slot; see removeEntry.
    removeEntry(ctx, index);
    return SPECOS_OK;
}

uint32_t SpecOsWinLogEvent(SpecOsContext* ctx, const char* server, const char* source, uint16_t type,
                           uint16_t category, uint32_t eventId, const char* text)
{
    if (!ctx) {
        SPECOS_NO_CONTEXT();
        return SPECOS_ERR_NO_MEMORY;
    }
    int32_t index = -1;
    // Each report goes through registration, which reuses an existing entry or adds one. The
    // source stays registered afterwards, and any registration error is reported as
    // SPECOS_ERR_FAILED.
    uint32_t rc = SpecOsRegisterLogEvent(ctx, server, source, &index);
    if (rc != SPECOS_OK) {
        SPECOS_ERR(ctx, "SpecOsRegisterLogEvent failed Ret=0x%x", rc);
        return SPECOS_ERR_FAILED;
    }
    // A null text is allowed and is reported as an empty insertion string. Only a failed
    // conversion of a given text stops the report.
    char16_t* text16 = text ? SpecOsUtf8ToUtf16(ctx, text) : nullptr;
    if (text && !text16) {
        SPECOS_ERR(ctx, "Can not convert %s to UTF16", text);
        return SPECOS_ERR_FAILED;
    }
    const char16_t* strings[1] = {text16 ? text16 : u""};
    // One insertion string, no user SID and no binary data. The converted text is freed after the
    // call whatever it returned.
    win::BOOL ok = win::ReportEventW(ctx->events[index].handle, type, category, eventId, nullptr, 1, 0, strings,
                                nullptr);
    SpecOsFreeConvertedString(ctx, text16);
    if (!ok) {
        SPECOS_ERR(ctx, "ReportEvent failed");
        return SPECOS_ERR_FAILED;
    }
    return SPECOS_OK;
}

} // extern "C"
