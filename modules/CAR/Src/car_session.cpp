// The client session: creation with the libraries it drives, the paths of
// the log and TLS files, closing, the memory table and the status helpers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>

#include "car_internal.h"
#include "zel/dcm.h"
#include "zel/fam/fam.h"
#include "zel/fam/zelfam.h"
#include "zel/mdm.h"
#include "zel/specos.h"
#include "zel/win/win.h"

namespace car {

namespace {

// One tracked block: its address and the size the caller asked for. A zero-byte request is
// recorded with size 0 even though one byte is allocated.
struct MemEntry {
    void* block;
    uint64_t size;
};

// The entries as an array (grown with the session's reallocator by 10, or by
// its size once it holds more than 10, so that many live blocks cost no
// quadratic copying; a freed entry is replaced by the last one) and an index
// from address to slot.
struct MemTable {
    // Grown with the session's reallocator and released with its free callback, never with delete.
    MemEntry* entries = nullptr;
    uint32_t capacity = 0;
    uint32_t count = 0;
    // Maps each live block to its position in entries, so memFree and memRealloc find a block
    // without scanning the array.
    std::unordered_map<void*, uint32_t> index;
};

// Creates the table on first use. A failed nothrow allocation yields null, which memAlloc reports
// as a memory error, and the next call tries again.
MemTable* tableOf(CarSession* s)
{
    if (!s->memTable)
        s->memTable = new (std::nothrow) MemTable;
    return static_cast<MemTable*>(s->memTable);
}

// Defaults used when CARInitClient receives no memory callbacks.
void* stdAlloc(size_t size) { return std::malloc(size); }
void* stdRealloc(void* block, size_t size) { return std::realloc(block, size); }
void stdFree(void* block) { std::free(block); }

// "%s%c%s%d%s" or "%s%c%s%c%s" into a block sized from the directory.
char* buildPath(CarSession* s, const char* dir, const char* sub, const char* name, size_t margin)
{
    // The margin must cover the separators, the rest of the name and the terminator. Sub
    // "Certificates" with name "caroot.pem" needs 1+12+1+10+1 = 25 bytes of the margin of 33. The
    // log name "\zel_ca.log_", a ten-digit pid, ".txt" and the terminator need 27 of 32.
    size_t size = std::strlen(dir) + margin;
    char* out = static_cast<char*>(memAlloc(s, size));
    if (!out)
        return nullptr;
    // With a sub-directory the result is dir\sub\name. Without one it is dir\zel_ca.log_<pid>.txt,
    // for example dir\zel_ca.log_4120.txt for pid 4120.
    if (sub)
        std::snprintf(out, size, "%s%c%s%c%s", dir, '\\', sub, '\\', name);
    else
        std::snprintf(out, size, "%s%c%s%u%s", dir, '\\', "zel_ca.log_", s->pid, ".txt");
    return out;
}

} // namespace

// Used by entry points called with a null session: the error can go only to the default log, and
// no status can be recorded.
int32_t noSession()
{
    CAR_DEFAULT_LOG(ZEL_LOG_SEV_ERROR, "Session not initialized");
    return CAR_RC_ERROR;
}

// The steps are ordered so that any failure leaves the array, index and count in agreement: the
// array is grown first, then the block is allocated, indexed and appended. A block whose index
// insert throws is freed again.
void* memAlloc(CarSession* s, size_t size)
{
    MemTable* t = tableOf(s);
    if (!t) {
        failMemory(s);
        return nullptr;
    }
    if (t->count == t->capacity) {
        // The growth step is 10 while capacity is at most 10, and the current capacity after that,
        // so capacity runs 0, 10, 20, 40, 80.
        uint32_t more = t->capacity > 10 ? t->capacity : 10;
        auto* grown = static_cast<MemEntry*>(
            s->memRealloc(t->entries, (static_cast<size_t>(t->capacity) + more) * sizeof(MemEntry)));
        if (!grown) {
            failMemory(s);
            return nullptr;
        }
        t->entries = grown;
        t->capacity += more;
    }
    // A zero size still allocates one byte, giving a distinct address that the index can hold.
    void* block = s->memAlloc(size ? size : 1);
    if (!block) {
        failMemory(s);
        return nullptr;
    }
    try {
        t->index.emplace(block, t->count);
    } catch (...) {
        s->memFree(block);
        failMemory(s);
        return nullptr;
    }
    t->entries[t->count++] = MemEntry{block, size};
    return block;
}

// A null block behaves as memAlloc. A block that was not allocated here is refused and left as it
// is.
void* memRealloc(CarSession* s, void* block, size_t size)
{
    if (!block)
        return memAlloc(s, size);
    MemTable* t = tableOf(s);
    auto it = t ? t->index.find(block) : decltype(t->index.end()){};
    if (!t || it == t->index.end()) {
        CAR_LOG(s, 10, ZEL_LOG_SEV_ERROR,
                "Call to SML_mem_realloc with a pointer which has not been allocated in SML !\n");
        fail(s, CAR_RC_ERROR);
        return nullptr;
    }
    void* grown = s->memRealloc(block, size ? size : 1);
    // On failure the table still maps the original block, so that block stays tracked and can
    // still be freed.
    if (!grown) {
        failMemory(s);
        return nullptr;
    }
    // The reallocated block keeps the old slot. The index key is replaced because the address may
    // have moved.
    uint32_t slot = it->second;
    t->index.erase(it);
    t->index.emplace(grown, slot);
    t->entries[slot] = MemEntry{grown, size};
    return grown;
}

// Null pointers and blocks not in the table are logged and otherwise ignored.
void memFree(CarSession* s, void* block)
{
    MemTable* t = static_cast<MemTable*>(s->memTable);
    auto it = t ? t->index.find(block) : decltype(t->index.end()){};
    if (!t || !block || it == t->index.end()) {
        CAR_LOG(s, 10, ZEL_LOG_SEV_ERROR,
                "Call to SML_mem_free with a pointer which has not been allocated in SML, not freed !\n");
        return;
    }
    uint32_t slot = it->second;
    t->index.erase(it);
    s->memFree(block);
    // Swap-remove: the last entry moves into the freed slot. For example, freeing slot 1 of 4
    // moves entry 3 into slot 1, and count becomes 3.
    uint32_t last = --t->count;
    if (slot != last) {
        t->entries[slot] = t->entries[last];
        // The moved entry is indexed already: only its slot changes (no
        // operator[], whose standard-library helper symbol would be exported).
        t->index.find(t->entries[slot].block)->second = slot;
    }
}

// Frees every tracked block, then the entry array, then the table itself. memTable is reset so
// that a later allocation starts a fresh table.
void memFreeAll(CarSession* s)
{
    MemTable* t = static_cast<MemTable*>(s->memTable);
    if (!t)
        return;
    for (uint32_t i = 0; i < t->count; ++i)
        s->memFree(t->entries[i].block);
    if (t->entries)
        s->memFree(t->entries);
    delete t;
    s->memTable = nullptr;
}

// text must not be null. The copy includes the terminator, so an empty string yields a one-byte
// block.
char* memStrdup(CarSession* s, const char* text)
{
    size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(memAlloc(s, n));
    if (copy)
        std::memcpy(copy, text, n);
    return copy;
}

// Number of live tracked blocks; 0 before the first allocation.
uint32_t memCount(const CarSession* s)
{
    auto* t = static_cast<const MemTable*>(s->memTable);
    return t ? t->count : 0;
}

} // namespace car

using namespace car;

// Tears a session down without sending end-of-communication on either connection, then frees it,
// so s is invalid afterwards. The struct itself is released with std::free, matching the calloc in
// CARInitClient.
void car::abandonSession(CarSession* s)
{
    dropConnection(&s->server);
    dropConnection(&s->log);
    CarCloseLogFile(s);
    if (s->famCtx)
        ZelFamClose(reinterpret_cast<FamContext**>(&s->famCtx));
    if (s->dcmCtx) {
        if (s->dcmBuffer)
            DCMMemFree(static_cast<DCMContext*>(s->dcmCtx), s->dcmBuffer);
        DCMCloseModule(reinterpret_cast<DCMContext**>(&s->dcmCtx));
    }
    if (s->mdmCtx)
        MdmCloseModule(reinterpret_cast<MdmContext**>(&s->mdmCtx));
    if (s->osCtx)
        SpecOsCloseModule(reinterpret_cast<SpecOsContext**>(&s->osCtx));
    closeMime(s);
    memFreeAll(s);
    std::free(s);
}

extern "C" {

// Both I/O callbacks are required, and the three memory callbacks must be given all together or
// not at all. out is required; version is optional.
int32_t CARInitClient(ZelMallocCb allocCb, ZelReallocCb reallocCb, ZelFreeCb freeCb, ZelLogCb logCb,
                      CarIoCb writeCb, CarIoCb readCb, void* readSocket, void* writeSocket,
                      CarSession** out, uint32_t* version, const char* mimeMagicFile)
{
    if (!writeCb || !readCb) {
        CAR_DEFAULT_LOG(ZEL_LOG_SEV_ERROR, "No WriteSocketCallBack or ReadSocketCallBack ");
        return CAR_RC_INVALID;
    }
    bool any = allocCb || reallocCb || freeCb;
    bool all = allocCb && reallocCb && freeCb;
    if (any && !all) {
        CAR_DEFAULT_LOG(ZEL_LOG_SEV_ERROR, "Inconsistant memory callbacks value");
        return CAR_RC_INVALID;
    }
    if (!out) {
        CAR_DEFAULT_LOG(ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return CAR_RC_INVALID;
    }
    // calloc leaves every pointer and context null, which giveUp and the close paths rely on to
    // tell what was opened.
    auto* s = static_cast<CarSession*>(std::calloc(1, sizeof(CarSession)));
    if (!s) {
        CAR_DEFAULT_LOG(ZEL_LOG_SEV_ERROR, "Insufficient memory");
        return CAR_RC_NO_MEMORY;
    }
    s->memAlloc = all ? allocCb : stdAlloc;
    s->memRealloc = all ? reallocCb : stdRealloc;
    s->memFree = all ? freeCb : stdFree;
    s->logCb = logCb;
    s->logLevel = 0x7fffffff;
    s->pid = win::GetCurrentProcessId();
    s->version = kModuleVersion;
    s->logHandle = kNoHandle;
    if (version)
        *version = kModuleVersion;

    // The libraries, each closed again when a later one fails.
    auto giveUp = [&](int32_t code) {
        fail(s, code);
        if (s->mdmCtx)
            MdmCloseModule(reinterpret_cast<MdmContext**>(&s->mdmCtx));
        if (s->dcmCtx)
            DCMCloseModule(reinterpret_cast<DCMContext**>(&s->dcmCtx));
        if (s->famCtx)
            ZelFamClose(reinterpret_cast<FamContext**>(&s->famCtx));
        memFreeAll(s);
        std::free(s);
        return code;
    };
    uint32_t famVersion = 0;
    FamContext* fam = nullptr;
    // The libraries receive the caller's memory callbacks exactly as passed, nulls included. Only
    // the session's own table switches to the standard functions when none were given.
    uint32_t rc = ZelFamInit(allocCb, reallocCb, freeCb, &fam, &famVersion, 0);
    if (rc != 0) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "FamInitModule returned Error %i", (int)rc);
        return giveUp(CAR_RC_ERROR);
    }
    s->famCtx = fam;
    if ((rc = FamSetEncoding(fam, 1)) != 0) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unable to set FAM encoding, retcode = %d", (int)rc);
        return giveUp(CAR_RC_ERROR);
    }
    if ((rc = FamSetLogCb(fam, logCb, nullptr)) != 0) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "FamSetLogCb returned Error %i", (int)rc);
        return giveUp(CAR_RC_ERROR);
    }
    DCMContext* dcm = nullptr;
    int32_t drc = DCMInitModule(allocCb, reallocCb, freeCb, &dcm, nullptr);
    if (drc != 0) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "DCMInitModule returned Error %i", drc);
        return giveUp(CAR_RC_ERROR);
    }
    s->dcmCtx = dcm;
    if ((drc = DCMSetLogCb(dcm, logCb, nullptr)) != 0) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "DCMSetLogCb returned Error %i", drc);
        return giveUp(CAR_RC_ERROR);
    }
    s->dcmBuffer = DCMMemAlloc(dcm, kDigestBufferSize);
    if (!s->dcmBuffer) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Cannot allocate buffer with DCM (%lluB)",
                (unsigned long long)kDigestBufferSize);
        return giveUp(CAR_RC_NO_MEMORY);
    }
    MdmContext* mdm = nullptr;
    uint32_t mdmVersion = 0;
    if ((rc = MdmInitModule(allocCb, reallocCb, freeCb, &mdm, &mdmVersion)) != 0) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "MdmInitModule returned Error %i", (int)rc);
        return giveUp(CAR_RC_ERROR);
    }
    s->mdmCtx = mdm;
    // The multiplexer's warnings (a file that changed while it was read) and
    // errors belong in the job's log: its lines come through the session.
    if ((rc = MdmSetLogCb(mdm, libraryLog, s)) != 0) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "MdmSetLogCb returned Error %i", (int)rc);
        return giveUp(CAR_RC_ERROR);
    }
    SpecOsContext* os = nullptr;
    if ((rc = SpecOsInitModule(&os)) != 0) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "SpecOsInitModule returned Error %i", (int)rc);
        return giveUp(CAR_RC_ERROR);
    }
    s->osCtx = os;

    s->mimeMagic = mimeMagicFile;
    s->mimeCtx = nullptr;
    s->errorStatus = CAR_STATUS_NONE;
    s->writeCb = writeCb;
    s->readCb = readCb;
    // Both connections start on the same pair of sockets and point back to the session.
    for (CarConnection* c : {&s->server, &s->log}) {
        c->readSocket = readSocket;
        c->writeSocket = writeSocket;
        c->session = s;
    }
    s->server.type = CAR_CNX_SERVER;
    s->log.type = CAR_CNX_LOG;
    s->ioBufferSize = kDefaultIoBufferSize;
    s->policy = 0;
    s->lineCapacity = sizeof(s->lineBuffer);

    char* cwd = nullptr;
    // On this failure the session is still handed out through *out with the error recorded, so the
    // caller must close it.
    if (FamGetDirMB(fam, &cwd) != 0 || !cwd) {
        CAR_DEFAULT_LOG(ZEL_LOG_SEV_ERROR, "Unable to get current working directory, retcode");
        *out = s;
        return fail(s, CAR_RC_ERROR);
    }
    // Each path is built only if the previous one succeeded, so a null keyFile means at least one
    // of the four allocations failed.
    s->logPath = buildPath(s, cwd, nullptr, nullptr, 32);
    s->caFile = s->logPath ? buildPath(s, cwd, "Certificates", "caroot.pem", 33) : nullptr;
    s->certFile = s->caFile ? buildPath(s, cwd, "Certificates", "serverchain.pem", 38) : nullptr;
    s->keyFile = s->certFile ? buildPath(s, cwd, "Certificates", "serverssl.key", 36) : nullptr;
    // cwd was allocated by FAM and is freed through it; the four paths hold their own copies.
    FamMemFree(fam, cwd);
    *out = s;
    if (!s->keyFile) {
        CAR_DEFAULT_LOG(ZEL_LOG_SEV_ERROR, "Unable to allocate memory");
        return failMemory(s);
    }
    return ok(s);
}

// Sends end-of-communication on the server connection, then on the log connection, logging
// failures without stopping. It then closes the libraries and the log file and frees the session,
// leaving *session null.
int32_t CARCloseClient(CarSession** session)
{
    if (!session || !*session)
        return noSession();
    CarSession* s = *session;
    int32_t rc = sendEndOfComm(s, &s->server);
    if (rc != CAR_RC_OK)
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR,
                "Unable to disconnect from AGENT (CARClientSendEndOfComm returned error %i)\n", rc);
    CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "Store cnx disconnected\n");
    rc = sendEndOfComm(s, &s->log);
    if (rc != CAR_RC_OK)
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR,
                "Unable to disconnect from AGENT (CARClientSendEndOfComm returned error %i)\n", rc);
    CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "log cnx disconnected\n");

    uint32_t urc;
    if (s->famCtx && (urc = ZelFamClose(reinterpret_cast<FamContext**>(&s->famCtx))) != 0)
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "FamCloseModule returned Error %i", (int)urc);
    if (s->dcmCtx) {
        if (s->dcmBuffer)
            DCMMemFree(static_cast<DCMContext*>(s->dcmCtx), s->dcmBuffer);
        s->dcmBuffer = nullptr;
        int32_t drc = DCMCloseModule(reinterpret_cast<DCMContext**>(&s->dcmCtx));
        if (drc != 0)
            CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "DCMCloseModule returned Error %i", drc);
    }
    if (s->mdmCtx && (urc = MdmCloseModule(reinterpret_cast<MdmContext**>(&s->mdmCtx))) != 0)
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "MdmCloseModule returned Error %i", (int)urc);
    CarCloseLogFile(s);
    // Only a file this run created goes: a file named on the command line
    // that held earlier runs' lines stays.
    if (s->errorLines == 0 && s->logPath && s->logMask == 0 && s->logFileCreated) {
        // Removal also requires a run with no error lines and a log mask of 0. Since
        // parseArguments keeps only the debug and console bits, a mask of 0 means neither kind of
        // logging was requested.
        rc = CarRemoveFile(s, s->logPath);
        if (rc != CAR_RC_OK)
            CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "Unable to remove log file, error=%i", rc);
    }
    if (s->osCtx && (urc = SpecOsCloseModule(reinterpret_cast<SpecOsContext**>(&s->osCtx))) != 0)
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "SpecOsCloseModule returned Error %i", (int)urc);
    closeMime(s);
    // A connection whose termination failed still holds its socket.
    dropConnection(&s->server);
    dropConnection(&s->log);
    // The paths are freed and nulled one by one before memFreeAll releases any block still
    // tracked.
    for (char** p : {&s->logPath, &s->caFile, &s->certFile, &s->keyFile}) {
        if (*p)
            memFree(s, *p);
        *p = nullptr;
    }
    memFreeAll(s);
    std::free(s);
    *session = nullptr;
    return CAR_RC_OK;
}

// The level must fit a signed 32-bit value: 0x7fffffff is the largest accepted, and 0x80000000 or
// above is refused.
int32_t CARSetLogLevel(CarSession* s, uint32_t level)
{
    if (!s)
        return noSession();
    enter(s);
    if (level >= 0x80000000u) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Invalid log level=%d", (int)level);
        return fail(s, CAR_RC_INVALID);
    }
    s->logLevel = level;
    return ok(s);
}

// Both callbacks are required; when either is null, the old pair stays in place.
int32_t CARSetRWCallBack(CarSession* s, CarIoCb readCb, CarIoCb writeCb)
{
    if (!s)
        return noSession();
    enter(s);
    if (!readCb || !writeCb) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return fail(s, CAR_RC_INVALID);
    }
    s->readCb = readCb;
    s->writeCb = writeCb;
    return ok(s);
}

// Returns the last recorded return code, and writes the error status through status when it is
// non-null.
int32_t SMLGetLastError(CarSession* s, int32_t* status)
{
    if (!s)
        return noSession();
    if (status)
        *status = s->errorStatus;
    return s->lastCode;
}

// Any code not listed here maps to 2.
int32_t CarTranslateRCToPerl(int32_t code)
{
    switch (code) {
    case CAR_RC_OK: return 1;
    case CAR_RC_ERROR: return 12;
    case CAR_RC_EXISTS: return 9;
    case CAR_RC_NOT_FOUND: return 7;
    case CAR_RC_NOT_EMPTY: return 13;
    case CAR_RC_NO_ALT_STREAMS: return 369;
    default: return 2;
    }
}

} // extern "C"
