// Comparison of the immediate contents of two directories: the first is read
// into a hash table keyed by the UTF-16 name, the second is matched against
// it while it is listed.
#include <cstring>

#include "fam_internal.h"
#include "zel/fam/fam_search.h"

#define FAM_SRC "FAM/Src/fam_compare"

namespace {

// These are declared here because the uthash allocation macros below expand to calls of them,
// ahead of Tables' definition.
struct Tables;
void* hashAlloc(Tables& t, size_t size);
void hashFree(Tables& t, void* p);

} // namespace

// The hash tables take their memory from the context and report a failed
// allocation instead of ending the process.
#define HASH_NONFATAL_OOM 1
// The macros name a variable `tbl`, so every HASH_* use must have a Tables reference of that name
// in scope. This is why scanFirst, scanSecond, freeTables and compare each bind `Tables& tbl`.
#define uthash_malloc(sz) hashAlloc(tbl, (sz))
#define uthash_free(ptr, sz) hashFree(tbl, (ptr))
// On a failed allocation uthash only sets this flag. Each add is therefore followed by a check of
// tbl.oom, and the flag is never cleared once set.
#define uthash_nonfatal_oom(obj) (tbl.oom = true)
#include <uthash.h>

namespace {

// This is passed to the callback as the type of whichever side has no entry.
constexpr uint32_t kNone = 0x7fffffff;

// A comparison record with the layer's own members behind the public ones.
struct Record {
    FamCompareEntry pub;
    // The key points just past the Record, inside the same allocation, so it is freed with the
    // record and never on its own.
    char16_t* key;      // the UTF-16 name (lookup key)
    // Length in bytes without the terminator; for example, the name "ab" gives 4.
    uint32_t keyBytes;
    // This copy stays UTF-16 even when pub.linkTarget holds a UTF-8 copy, because contentDiffers
    // compares it with the second listing's UTF-16 target.
    char16_t* target16; // the UTF-16 link target, for the comparison
    UT_hash_handle hh;
};

// A name taken from the caller's names array. The key points into the caller's string and is not
// owned, so freeTables frees only the node.
struct Listed {
    const char16_t* key;
    uint32_t keyBytes;
    UT_hash_handle hh;
};

struct Tables {
    FamContext* ctx;
    bool oom = false;
    // The size of the last hash allocation that failed, so the memory message can report it.
    size_t failedSize = 0;
    Record* first = nullptr;
    Listed* listed = nullptr;
};

// This routes uthash's memory through the context's allocator and remembers the failed size for
// memoryFailure.
void* hashAlloc(Tables& t, size_t size)
{
    void* p = famAlloc(t.ctx, size);
    if (!p)
        t.failedSize = size;
    return p;
}

void hashFree(Tables& t, void* p) { famFree(t.ctx, p); }

struct Compare {
    FamContext* ctx;
    Tables tbl;
    uint32_t encoding; // of the caller: 1 or 2
    FamEncodedPath first, second;
    uint32_t statFlags, typeMask, options;
    void* userData;
    FamCompareElemCb cb;
    const char16_t* dir; // the directory being listed (UTF-16), for messages
    // A scan callback stores its error here because the listing's own return code does not carry
    // it; listOne picks it up afterwards.
    FamRetCode failure = ZEL_FAM_RC_OK;
};

FamRetCode memoryFailure(FamContext* ctx, size_t size)
{
    FAM_LOG(ctx, 2, kError, "Unable to allocate memory (requested size=%d)", static_cast<int>(size));
    return ZEL_FAM_RC_ERR_MEM;
}

// Frees only what the record owns. In UTF-16 mode name and linkTarget alias key and target16, so
// they are skipped; otherwise they are separate converted copies.
void freeRecord(FamContext* ctx, Record* r)
{
    if (!r)
        return;
    if (r->pub.name != r->key)
        famFree(ctx, r->pub.name);
    famFree(ctx, r->pub.linkTarget != r->target16 ? r->pub.linkTarget : nullptr);
    famFree(ctx, r->target16);
    famFree(ctx, r); // the key lives in the record's block
}

bool typeSelected(uint32_t type, uint32_t mask)
{
    // An entry of type 0 passes with any non-empty mask.
    if (type == 0)
        return mask != 0;
    if (type < 1 || type > 3)
        return false;
    // Types 1 to 3 test bit (type - 1); for example, type 3 tests the value 4, the same bit that
    // makes compare add FAM_STAT_NOFOLLOW.
    return (mask & (1u << (type - 1))) != 0;
}

// Names a context without character-set callbacks cannot carry.
bool unusableName(const char16_t* n)
{
    for (; *n; ++n) {
        char16_t c = *n;
        // Rejects control units below 0x20, any surrogate unit, the FDD0 to FDEF range, FFFE, FFFF
        // and ECFF.
        if (c < 0x20 || (c >= 0xD800 && c <= 0xDFFF) || (c >= 0xFDD0 && c <= 0xFDEF) || c == 0xFFFE ||
            c == 0xFFFF || c == 0xECFF)
            return true;
    }
    return false;
}

size_t len16(const char16_t* s) { return famLenW(s); }

// A text of the record in the caller's encoding.
FamRetCode callerText(Compare& c, const char16_t* in, void** out)
{
    // In UTF-16 mode the text is duplicated. Otherwise it is converted, and the result is stored
    // in *out only when the conversion succeeds.
    if (c.encoding == FAM_ENCODING_UTF16) {
        *out = famDupW(c.ctx, in);
        return *out ? FamRetCode{ZEL_FAM_RC_OK} : memoryFailure(c.ctx, (len16(in) + 1) * 2);
    }
    char* u = nullptr;
    FamRetCode rc = famToUtf8(c.ctx, in, &u);
    if (rc != ZEL_FAM_RC_OK) {
        FAM_LOG(c.ctx, 1, kError, "Unable to convert string into UTF8, FAM rc=%d", rc);
        return rc;
    }
    *out = u;
    return ZEL_FAM_RC_OK;
}

// Scan 1: one record per retained entry of the first directory.
FamRetCode buildRecord(Compare& c, FamDirEntry* e, Record** out)
{
    *out = nullptr;
    const char16_t* name = e->utf16Name;
    size_t nameUnits = len16(name);
    // One block holds the record and the terminated name. For the name "ab" that is sizeof(Record)
    // + 6 bytes, and keyBytes becomes 4.
    size_t bytes = sizeof(Record) + (nameUnits + 1) * 2;
    auto* r = static_cast<Record*>(famAlloc(c.ctx, bytes));
    if (!r)
        return memoryFailure(c.ctx, bytes);
    // Only the Record part is cleared; the key bytes after it are filled by the memcpy.
    std::memset(r, 0, sizeof(Record));
    r->key = reinterpret_cast<char16_t*>(r + 1);
    std::memcpy(r->key, name, (nameUnits + 1) * 2);
    r->keyBytes = static_cast<uint32_t>(nameUnits * 2);
    r->pub.type = e->stat.type;
    r->pub.size = e->stat.size;
    // The time is copied only when times were asked for. Otherwise it stays zero from the memset.
    if (c.statFlags & FAM_STAT_TIMES)
        r->pub.modificationTime = e->stat.modificationTime;
    FamRetCode rc = ZEL_FAM_RC_OK;
    if (c.encoding == FAM_ENCODING_UTF16) {
        r->pub.name = r->key;
    } else {
        rc = callerText(c, name, &r->pub.name);
    }
    r->pub.nameEncoding = r->pub.listedNameEncoding = r->pub.linkTargetEncoding = c.encoding;
    r->pub.listedName = r->pub.name;
    // A target is kept only for links when targets were requested and the entry has one. scanFirst
    // has already skipped links that lack one under that flag.
    if (rc == ZEL_FAM_RC_OK && e->stat.type == FAM_OBJ_LINK && (c.statFlags & FAM_STAT_LINK_TARGET) &&
        e->stat.u.linkTarget) {
        r->target16 = famDupW(c.ctx, static_cast<const char16_t*>(e->stat.u.linkTarget));
        if (!r->target16)
            rc = memoryFailure(c.ctx, (len16(static_cast<const char16_t*>(e->stat.u.linkTarget)) + 1) * 2);
        else if (c.encoding == FAM_ENCODING_UTF16)
            r->pub.linkTarget = r->target16;
        else
            rc = callerText(c, r->target16, &r->pub.linkTarget);
    }
    // freeRecord copes with a half-built record because the memset left every pointer it frees
    // null or aliased.
    if (rc != ZEL_FAM_RC_OK) {
        freeRecord(c.ctx, r);
        return rc;
    }
    *out = r;
    return ZEL_FAM_RC_OK;
}

void report(Compare& c, Record* r, FamDirEntry* second, uint32_t code)
{
    // Passes the caller's two paths, each side's type or kNone, the public record, and the raw
    // second entry. Code is 1 for only in the second, 8 for a type change, 2 for a content change,
    // 4 for only in the first, and 0 for a listed name.
    c.cb(c.userData, &c.first, r ? r->pub.type : kNone, r ? &r->pub : nullptr, &c.second,
         second ? second->stat.type : kNone, second, c.statFlags, code);
}

bool sameText(const char16_t* a, const char16_t* b)
{
    // Two null texts count as equal; one null and one set do not.
    if (!a || !b)
        return a == b;
    // The loop stops at the first differing unit or at a's end, and the final test also catches b
    // being longer.
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}

// True when the record and the second entry differ in what option 2 looks at.
bool contentDiffers(Compare& c, const Record* r, const FamDirEntry* e)
{
    switch (r->pub.type) {
    case FAM_OBJ_FILE:
        // Files differ by size or modification time. compare turns on FAM_STAT_TIMES whenever
        // content comparison is asked, so both times are filled.
        return r->pub.size != e->stat.size || r->pub.modificationTime != e->stat.modificationTime;
    case FAM_OBJ_DIR:
        return r->pub.modificationTime != e->stat.modificationTime;
    case FAM_OBJ_LINK:
        // Links are compared by their UTF-16 targets only.
        return !sameText(r->target16, static_cast<const char16_t*>(e->stat.u.linkTarget));
    default:
        // Any other type is logged and treated as unchanged.
        FAM_LOG(c.ctx, 2, kError, "Object %s, type %d not supported", famU8(r->key).c_str(),
                static_cast<int>(r->pub.type));
        return false;
    }
}

// The steps every entry of either listing goes through first; false when the
// entry is not retained.
bool retained(Compare& c, FamDirEntry* e)
{
    // Entries that could not be stat'ed are dropped. A not-found result is dropped without a log
    // line.
    if (e->statResult != ZEL_FAM_RC_OK) {
        if (e->statResult != ZEL_FAM_RC_ERR_NOT_FOUND) {
            FAM_LOG(c.ctx, 2, kError, "In Directory: %s", famU8(c.dir).c_str());
            FAM_LOG(c.ctx, 2, kError, "Unable to stat the object %s, FAM error=%d", famU8(e->utf16Name).c_str(),
                    static_cast<int>(e->statResult));
        }
        return false;
    }
    // Without character-set callbacks, names with the units unusableName rejects are left out of
    // both sides alike.
    if (!c.ctx->i18n && unusableName(e->utf16Name))
        return false;
    return typeSelected(e->stat.type, c.typeMask);
}

uint32_t scanFirst(void* user, FamDirEntry* e)
{
    Compare& c = *static_cast<Compare*>(user);
    if (!retained(c, e))
        return 0;
    // When targets were requested, a link without one is skipped with a warning. It then has no
    // record, so a same-named second entry counts as only in the second.
    if (e->stat.type == FAM_OBJ_LINK && (c.statFlags & FAM_STAT_LINK_TARGET) && !e->stat.u.linkTarget) {
        FAM_LOG(c.ctx, 2, ZEL_LOG_SEV_WARNING, "Invalid link target for \"%s%s%s\"", famU8(c.dir).c_str(), "\\",
                famU8(e->utf16Name).c_str());
        return 0;
    }
    Record* r = nullptr;
    FamRetCode rc = buildRecord(c, e, &r);
    if (rc != ZEL_FAM_RC_OK) {
        c.failure = rc;
        // A non-zero answer goes with a failure stored in c.failure, which listOne returns when
        // the listing itself succeeds.
        return 1;
    }
    Tables& tbl = c.tbl;
    // The key is stored by pointer, so the record's own key block is what uthash hashes and
    // compares.
    HASH_ADD_KEYPTR(hh, tbl.first, r->key, r->keyBytes, r);
    if (tbl.oom) {
        // The record was not kept, so it is freed here, and the size reported is the one hashAlloc
        // saw fail.
        freeRecord(c.ctx, r);
        c.failure = memoryFailure(c.ctx, tbl.failedSize);
        return 1;
    }
    return 0;
}

uint32_t scanSecond(void* user, FamDirEntry* e)
{
    Compare& c = *static_cast<Compare*>(user);
    if (!retained(c, e))
        return 0;
    Tables& tbl = c.tbl;
    const char16_t* key = e->utf16Name;
    // This uses the same byte length rule as the records, terminator excluded, so identical names
    // hash alike.
    uint32_t keyBytes = static_cast<uint32_t>(len16(key) * 2);
    Record* r = nullptr;
    HASH_FIND(hh, tbl.first, key, keyBytes, r);
    bool reported = false;
    // Exactly one of these three cases is tested, and each reports only when its option bit is
    // set. A differing type is never also compared by content.
    if (!r) {
        if (c.options & FAM_COMPARE_ONLY_SECOND) {
            report(c, nullptr, e, 1);
            reported = true;
        }
    } else if (r->pub.type != e->stat.type) {
        if (c.options & FAM_COMPARE_TYPE) {
            report(c, r, e, 8);
            reported = true;
        }
    } else if ((c.options & FAM_COMPARE_CONTENT) && contentDiffers(c, r, e)) {
        report(c, r, e, 2);
        reported = true;
    }
    // A listed name is reported with code 0 only when the entry produced no other report. In that
    // case r may be null if the name exists only in the second directory.
    if (!reported && tbl.listed) {
        Listed* l = nullptr;
        HASH_FIND(hh, tbl.listed, key, keyBytes, l);
        if (l)
            report(c, r, e, 0);
    }
    // A matched record is removed and freed, so after the second listing the table holds only the
    // names the second directory lacks.
    if (r) {
        HASH_DELETE(hh, tbl.first, r);
        freeRecord(c.ctx, r);
    }
    return 0;
}

// The first listing may answer 5 (a missing first directory is no failure).
FamRetCode listOne(Compare& c, const char16_t* dir, FamDirEntryCb cb, const char* callerPath, bool mayBeMissing)
{
    c.dir = dir;
    // Cleared on each listing so the second does not inherit the first's failure.
    c.failure = ZEL_FAM_RC_OK;
    FamRetCode rc = FamListDirWithStatWC(c.ctx, dir, c.statFlags, &c, cb);
    if (rc == ZEL_FAM_RC_OK)
        rc = c.failure;
    // A missing first directory returns not-found without a log line. compare then still lists the
    // second.
    if (rc != ZEL_FAM_RC_OK && !(mayBeMissing && rc == ZEL_FAM_RC_ERR_NOT_FOUND))
        FAM_LOG(c.ctx, 2, kError, "FamListDirWithStat(%s) FamRet=%d\n", callerPath, static_cast<int>(rc));
    return rc;
}

void freeTables(Compare& c)
{
    Tables& tbl = c.tbl;
    Listed *l, *ltmp;
    // Listed nodes are freed without their keys, which belong to the caller.
    HASH_ITER(hh, tbl.listed, l, ltmp)
    {
        HASH_DELETE(hh, tbl.listed, l);
        famFree(c.ctx, l);
    }
    Record *r, *rtmp;
    HASH_ITER(hh, tbl.first, r, rtmp)
    {
        HASH_DELETE(hh, tbl.first, r);
        freeRecord(c.ctx, r);
    }
}

// The comparison proper, on UTF-16 paths and names; `first` and `second`
// are what the callback receives.
FamRetCode compare(FamContext* ctx, const char16_t* firstPath, const char16_t* secondPath, uint32_t statFlags,
                   uint32_t typeMask, uint32_t options, const char16_t* const* names, uint64_t nameCount,
                   void* userData, FamCompareElemCb cb, FamEncodedPath first, FamEncodedPath second)
{
    Compare c{};
    c.ctx = ctx;
    c.tbl.ctx = ctx;
    c.encoding = first.encoding;
    c.first = first;
    c.second = second;
    c.typeMask = typeMask;
    c.options = options;
    c.userData = userData;
    c.cb = cb;
    // A zero statFlags becomes FAM_STAT_QUICK. Bit 4 of the type mask adds NOFOLLOW, and content
    // comparison adds times and, with NOFOLLOW, link targets.
    c.statFlags = statFlags ? statFlags : FAM_STAT_QUICK;
    if (typeMask & 4)
        c.statFlags |= FAM_STAT_NOFOLLOW;
    if (options & FAM_COMPARE_CONTENT) {
        c.statFlags |= FAM_STAT_TIMES;
        if (c.statFlags & FAM_STAT_NOFOLLOW)
            c.statFlags |= FAM_STAT_LINK_TARGET;
    }
    Tables& tbl = c.tbl;
    FamRetCode rc = ZEL_FAM_RC_OK;
    // The listed-names table is built before either listing. A failure stops the loop and skips
    // both listings, but freeTables still runs.
    for (uint64_t i = 0; i < nameCount && rc == ZEL_FAM_RC_OK; ++i) {
        if (!names[i])
            continue;
        const char16_t* n = names[i];
        // The key is the text after the last backslash, so "dir\sub\a.txt" is keyed as "a.txt".
        for (const char16_t* p = names[i]; *p; ++p)
            if (*p == u'\\')
                n = p + 1;
        uint32_t keyBytes = static_cast<uint32_t>(len16(n) * 2);
        Listed* found = nullptr;
        HASH_FIND(hh, tbl.listed, n, keyBytes, found);
        // Duplicate names keep only their first node.
        if (found)
            continue;
        auto* l = static_cast<Listed*>(famAlloc(ctx, sizeof(Listed)));
        if (!l) {
            rc = memoryFailure(ctx, sizeof(Listed));
            break;
        }
        std::memset(l, 0, sizeof *l);
        l->key = n;
        l->keyBytes = keyBytes;
        HASH_ADD_KEYPTR(hh, tbl.listed, l->key, l->keyBytes, l);
        if (tbl.oom) {
            famFree(ctx, l);
            rc = memoryFailure(ctx, tbl.failedSize);
        }
    }
    // For UTF-8 callers the logged path is their own text; for UTF-16 callers it is a converted
    // copy.
    std::string firstText = first.encoding == FAM_ENCODING_UTF8 ? static_cast<const char*>(first.path)
                                                                  : famU8(firstPath);
    std::string secondText = second.encoding == FAM_ENCODING_UTF8 ? static_cast<const char*>(second.path)
                                                                    : famU8(secondPath);
    if (rc == ZEL_FAM_RC_OK) {
        rc = listOne(c, firstPath, scanFirst, firstText.c_str(), true);
        // A missing first directory still lets the second listing run. That listing's result then
        // decides rc, so a missing first with a present second ends OK.
        if (rc == ZEL_FAM_RC_OK || rc == ZEL_FAM_RC_ERR_NOT_FOUND)
            rc = listOne(c, secondPath, scanSecond, secondText.c_str(), false);
    }
    // Only-in-first reports are made only when both listings succeeded.
    if (rc == ZEL_FAM_RC_OK && (options & FAM_COMPARE_ONLY_FIRST)) {
        // Insertion order: the records that the second listing did not take.
        for (Record* r = tbl.first; r; r = static_cast<Record*>(r->hh.next))
            report(c, r, nullptr, 4);
    }
    freeTables(c);
    return rc;
}

FamRetCode checkArguments(FamContext* ctx, bool first, bool second, FamCompareElemCb cb)
{
    // The first absent argument is named, checked in the order first path, second path, callback.
    const char* missing = !first ? "FirstPath" : !second ? "SecondPath" : !cb ? "ElemCb" : nullptr;
    if (!missing)
        return ZEL_FAM_RC_OK;
    FAM_LOG(ctx, 2, kError, "%s cannot be NULL", missing);
    return ZEL_FAM_RC_ERR_PARAM;
}

} // namespace

extern "C" {

ZEL_EXPORT FamRetCode FamCompareDirectoryWC(FamContext* ctx, const char16_t* firstPath,
                                            const char16_t* secondPath, uint32_t statFlags,
                                            uint32_t typeMask, uint32_t options,
                                            const char16_t* const* names, uint64_t nameCount,
                                            void* userData, FamCompareElemCb elemCb)
{
    FAM_CHECK_CTX(ctx);
    // Empty paths count as absent, like null ones.
    FamRetCode rc = checkArguments(ctx, firstPath && *firstPath, secondPath && *secondPath, elemCb);
    if (rc == ZEL_FAM_RC_OK) {
        // A null array forces the count to 0, and a zero count forces the array to null, so
        // compare never indexes a null array.
        rc = compare(ctx, firstPath, secondPath, statFlags, typeMask, options, nameCount ? names : nullptr,
                     names ? nameCount : 0, userData, elemCb, {firstPath, FAM_ENCODING_UTF16},
                     {secondPath, FAM_ENCODING_UTF16});
    }
    if (rc != ZEL_FAM_RC_OK)
        FAM_LOG(ctx, 1, kError, "Error in FamCompareDirectory, rc=%d", static_cast<int>(rc));
    return rc;
}

ZEL_EXPORT FamRetCode FamCompareDirectoryMB(FamContext* ctx, const char* firstPath, const char* secondPath,
                                            uint32_t statFlags, uint32_t typeMask, uint32_t options,
                                            const char* const* names, uint64_t nameCount, void* userData,
                                            FamCompareElemCb elemCb)
{
    FAM_CHECK_CTX(ctx);
    FamRetCode rc = ZEL_FAM_RC_OK;
    char16_t *w1 = nullptr, *w2 = nullptr;
    char16_t** wnames = nullptr;
    uint64_t converted = 0;
    if (!names)
        nameCount = 0;
    rc = checkArguments(ctx, firstPath && *firstPath, secondPath && *secondPath, elemCb);
    if (rc == ZEL_FAM_RC_OK) {
        rc = famToUtf16(ctx, firstPath, &w1);
        if (rc == ZEL_FAM_RC_OK)
            rc = famToUtf16(ctx, secondPath, &w2);
        if (rc != ZEL_FAM_RC_OK)
            FAM_LOG(ctx, 1, kError, "Unable to convert string into UTF16, FAM rc=%d", rc);
    }
    if (rc == ZEL_FAM_RC_OK && nameCount) {
        // This guards the multiplication below against overflow; the failure is reported with
        // SIZE_MAX as the requested size.
        if (nameCount > SIZE_MAX / sizeof(char16_t*)) {
            rc = memoryFailure(ctx, SIZE_MAX);
        } else {
            size_t bytes = static_cast<size_t>(nameCount) * sizeof(char16_t*);
            // The array is zeroed, so slots for null names, and slots never reached, stay null for
            // compare's null check and for famFree.
            wnames = static_cast<char16_t**>(famCalloc(ctx, bytes));
            if (!wnames)
                rc = memoryFailure(ctx, bytes);
        }
        // After a failed conversion the increment still runs before the test, so `converted`
        // covers that slot and the cleanup loop frees whatever it holds.
        for (; rc == ZEL_FAM_RC_OK && converted < nameCount; ++converted) {
            if (!names[converted])
                continue;
            rc = famToUtf16(ctx, names[converted], &wnames[converted]);
            if (rc != ZEL_FAM_RC_OK)
                FAM_LOG(ctx, 1, kError, "Unable to convert string into UTF16, FAM rc=%d", rc);
        }
    }
    // UTF-8 encodings make compare hand the callback UTF-8 names and targets, plus the caller's
    // original paths.
    if (rc == ZEL_FAM_RC_OK)
        rc = compare(ctx, w1, w2, statFlags, typeMask, options, wnames, nameCount, userData, elemCb,
                     {firstPath, FAM_ENCODING_UTF8}, {secondPath, FAM_ENCODING_UTF8});
    // Every exit reaches this cleanup; famFree ignores null pointers.
    for (uint64_t i = 0; wnames && i < converted; ++i)
        famFree(ctx, wnames[i]);
    famFree(ctx, wnames);
    famFree(ctx, w1);
    famFree(ctx, w2);
    if (rc != ZEL_FAM_RC_OK)
        FAM_LOG(ctx, 1, kError, "Error in FamCompareDirectory, rc=%d", static_cast<int>(rc));
    return rc;
}

} // extern "C"
