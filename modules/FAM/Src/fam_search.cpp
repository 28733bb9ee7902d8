// The resumable search of a tree by criteria: a depth-first walk whose open
// directories stay on a stack between calls, with fixed path texts that are
// allocated once per array entry and reused.
#include <algorithm>
#include <cstring>

#include "fam_internal.h"
#include "zel/fam/fam_search.h"
#include "zel/win/search.h"

#define FAM_SRC "FAM/Src/fam_search"

namespace {

constexpr size_t kTextUnits = 32769;             // a path text, terminator included
constexpr size_t kMaxPathUnits = kTextUnits - 1; // the longest path a text holds
constexpr size_t kText8Bytes = 3 * kMaxPathUnits + 1; // its UTF-8 form at worst
constexpr size_t kPatternUnits = kTextUnits + 16; // long-form prefix, "\*"
constexpr uint64_t kDefaultStep = 1024;
constexpr uint64_t kDeniedStep = 1024;
constexpr uint32_t kStackStep = 256;
constexpr uint64_t kCriteriaStep = 16;
constexpr uint32_t kFormatFailed = 0xffffffffu;

// The blocks path texts are cut from: one per growth of an array, so that a
// growth by 1,024 texts is one mapping the system fills on first touch.
struct Slabs {
    void** list;
    uint32_t count, cap;
};

struct Frame {
    win::HANDLE find;  // the open directory, or null
    char16_t* path;    // its path (kTextUnits)
    size_t len;
    bool tooLongDenied; // already on the denied list for a path too long
};

} // namespace

struct FamSearchCtx {
    FamContext* ctx;
    char16_t* current; // the object being looked at (kTextUnits)
    const FamSearchCriterion* criteria;
    uint64_t criteriaCount;
    // Index of each criterion kind in the array, -1 when absent; the types
    // selected as a bit set (1 << type).
    int64_t name, sizeMin, sizeMax, ctimeMin, ctimeMax;
    uint32_t types;
    uint64_t limit, budget, start;
    FamSearchResult* results;
    uint64_t resultCount, resultCap, step;
    FamSearchDenied* denied;
    uint64_t deniedCount, deniedCap;
    Frame* stack;
    uint64_t depth, stackCap;
    Slabs resultTexts, deniedTexts, stackTexts, denied8Texts;
    char16_t* pattern; // "<formatted directory>\*" (kPatternUnits)
    // The UTF-8 form: criteria with UTF-16 patterns, and UTF-8 arrays.
    FamSearchCriterion* criteria16;
    uint64_t criteria16Cap;
    uint64_t startCount; // criteria count of the search an MB call started
    FamSearchResult* results8;
    uint64_t results8Cap;
    FamSearchDenied* denied8;
    uint64_t denied8Cap;
    // During an MB call results go straight into UTF-8, packed one after
    // the other in a block reused by every call: a fixed text per result
    // would cost a fresh page per result and three times the address space
    // of the UTF-16 text. The entries hold offsets until the call ends.
    bool direct8;
    char* packed8;
    size_t packed8Cap, packed8Used;
};

namespace {

FamRetCode noMemory(FamContext* ctx, size_t size)
{
    FAM_LOG(ctx, 1, kError, "Unable to allocate memory (requested size=%d)", static_cast<int>(size));
    return ZEL_FAM_RC_ERR_MEM;
}

// Grows an array of records that each own a path text of `textBytes`: the
// array to `want` entries, then one block cut into the texts of the new
// entries. The texts are not cleared, so an entry costs address space until
// a path is written into it. `cap` counts the entries that have their text.
template <typename Entry>
FamRetCode growArray(FamContext* ctx, Entry** array, uint64_t* cap, uint64_t want, size_t textBytes, Slabs& slabs)
{
    if (want > SIZE_MAX / sizeof(Entry) || (want - *cap) > SIZE_MAX / textBytes)
        return noMemory(ctx, SIZE_MAX);
    size_t bytes = static_cast<size_t>(want) * sizeof(Entry);
    auto* grown = static_cast<Entry*>(famRealloc(ctx, *array, bytes));
    if (!grown)
        return noMemory(ctx, bytes);
    *array = grown;
    if (slabs.count == slabs.cap) {
        size_t listBytes = (slabs.cap + 16u) * sizeof(void*);
        auto* list = static_cast<void**>(famRealloc(ctx, slabs.list, listBytes));
        if (!list)
            return noMemory(ctx, listBytes);
        slabs.list = list;
        slabs.cap += 16;
    }
    const size_t n = static_cast<size_t>(want - *cap);
    auto* slab = static_cast<char*>(famAlloc(ctx, n * textBytes));
    if (!slab)
        return noMemory(ctx, n * textBytes);
    slabs.list[slabs.count++] = slab;
    for (size_t i = 0; i < n; ++i) {
        Entry& e = grown[*cap];
        std::memset(&e, 0, sizeof(Entry));
        e.path = static_cast<decltype(e.path)>(static_cast<void*>(slab + i * textBytes));
        ++*cap;
    }
    return ZEL_FAM_RC_OK;
}

FamRetCode growStack(FamSearchCtx* s)
{
    return growArray(s->ctx, &s->stack, &s->stackCap, s->stackCap + kStackStep, kTextUnits * 2, s->stackTexts);
}

void closeFrame(FamSearchCtx* s, Frame& f)
{
    if (!f.find)
        return;
    if (!win::FindClose(f.find))
        FAM_LOG(s->ctx, 1, kDebug, "error when closing directory \"%s\" with OS error=%d", famU8(f.path).c_str(),
                static_cast<int>(win::GetLastError()));
    f.find = nullptr;
}

// Closes every directory a search left open: a stopped search must not keep
// its descriptors when a new one starts or the context goes.
void closeAll(FamSearchCtx* s)
{
    while (s->depth > 0)
        closeFrame(s, s->stack[--s->depth]);
}

void freeSlabs(FamContext* ctx, Slabs& slabs)
{
    for (uint32_t i = 0; i < slabs.count; ++i)
        famFree(ctx, slabs.list[i]);
    famFree(ctx, slabs.list);
    slabs = Slabs{};
}

void freeSearch(FamSearchCtx* s)
{
    FamContext* ctx = s->ctx;
    closeAll(s);
    famFree(ctx, s->stack);
    famFree(ctx, s->results);
    famFree(ctx, s->denied);
    famFree(ctx, s->results8);
    famFree(ctx, s->packed8);
    famFree(ctx, s->denied8);
    for (Slabs* slabs : {&s->stackTexts, &s->resultTexts, &s->deniedTexts, &s->denied8Texts})
        freeSlabs(ctx, *slabs);
    famFree(ctx, s->criteria16);
    famFree(ctx, s->current);
    famFree(ctx, s->pattern);
    famFree(ctx, s);
}

FamRetCode badCriteria(FamContext* ctx)
{
    FAM_LOG(ctx, 1, kError, "Invalid parameter (criteria)");
    return ZEL_FAM_RC_ERR_PARAM;
}

// Checks and indexes the criteria: each field-operator pair once, each type
// once, known fields, operators and types only.
FamRetCode indexCriteria(FamSearchCtx* s)
{
    s->name = s->sizeMin = s->sizeMax = s->ctimeMin = s->ctimeMax = -1;
    s->types = 0;
    if (s->criteriaCount && !s->criteria)
        return badCriteria(s->ctx);
    for (uint64_t i = 0; i < s->criteriaCount; ++i) {
        const FamSearchCriterion& c = s->criteria[i];
        int64_t* slot = nullptr;
        switch (c.field) {
        case FAM_SEARCH_NAME:
            if (c.op != FAM_SEARCH_IS || !c.value)
                return badCriteria(s->ctx);
            slot = &s->name;
            break;
        case FAM_SEARCH_TYPE:
            if (c.op != FAM_SEARCH_IS || c.value < 1 || c.value > 3 || (s->types & (1u << c.value)))
                return badCriteria(s->ctx);
            s->types |= 1u << c.value;
            continue;
        case FAM_SEARCH_SIZE:
        case FAM_SEARCH_CTIME:
            if (c.op == FAM_SEARCH_AT_MOST)
                slot = c.field == FAM_SEARCH_SIZE ? &s->sizeMax : &s->ctimeMax;
            else if (c.op == FAM_SEARCH_AT_LEAST)
                slot = c.field == FAM_SEARCH_SIZE ? &s->sizeMin : &s->ctimeMin;
            else
                return badCriteria(s->ctx);
            break;
        default:
            return badCriteria(s->ctx);
        }
        if (*slot >= 0)
            return badCriteria(s->ctx);
        *slot = static_cast<int64_t>(i);
    }
    return ZEL_FAM_RC_OK;
}

uint64_t value(const FamSearchCtx* s, int64_t index) { return s->criteria[index].value; }

bool matches(const FamSearchCtx* s, const char16_t* name, uint64_t size, uint64_t ctime)
{
    if (s->name >= 0 &&
        !win::PathMatchSpecW(name, reinterpret_cast<const char16_t*>(static_cast<uintptr_t>(value(s, s->name)))))
        return false;
    if (s->sizeMin >= 0 && size < value(s, s->sizeMin))
        return false;
    if (s->sizeMax >= 0 && size > value(s, s->sizeMax))
        return false;
    if (s->ctimeMin >= 0 && ctime < value(s, s->ctimeMin))
        return false;
    if (s->ctimeMax >= 0 && ctime > value(s, s->ctimeMax))
        return false;
    return true;
}

// The UTF-8 form of a path, written into a text of kText8Bytes (which holds
// any path of kMaxPathUnits units).
FamRetCode toText8(FamContext* ctx, const char16_t* in, void* text)
{
    char* out = static_cast<char*>(text);
    uint32_t size = static_cast<uint32_t>(kText8Bytes);
    FamRetCode rc = FamUtf16ToUtf8Cb(ctx, in, &out, &size);
    if (rc != ZEL_FAM_RC_OK)
        FAM_LOG(ctx, 1, kError, "Unable to convert string into UTF8, FAM rc=%d", rc);
    return rc;
}

FamRetCode addResult(FamSearchCtx* s, const char16_t* path, size_t len, uint32_t type)
{
    if (s->direct8) {
        FamRetCode rc = ZEL_FAM_RC_OK;
        if (s->resultCount == s->results8Cap) {
            uint64_t want = s->results8Cap + s->step;
            size_t bytes = static_cast<size_t>(want) * sizeof(FamSearchResult);
            auto* grown = want > SIZE_MAX / sizeof(FamSearchResult)
                              ? nullptr
                              : static_cast<FamSearchResult*>(famRealloc(s->ctx, s->results8, bytes));
            if (!grown)
                rc = noMemory(s->ctx, bytes);
            else
                s->results8 = grown, s->results8Cap = want;
        }
        const size_t worst = 3 * len + 1; // UTF-8 bytes of len units at most
        if (rc == ZEL_FAM_RC_OK && s->packed8Cap - s->packed8Used < worst) {
            size_t want = std::max({s->packed8Cap * 2, s->packed8Used + worst, size_t{1} << 16});
            auto* grown = static_cast<char*>(famRealloc(s->ctx, s->packed8, want));
            if (!grown)
                rc = noMemory(s->ctx, want);
            else
                s->packed8 = grown, s->packed8Cap = want;
        }
        if (rc != ZEL_FAM_RC_OK) {
            FAM_LOG(s->ctx, 1, kError, "error in FamSearchObjectByCriteriaAddObj");
            return rc;
        }
        char* out = s->packed8 + s->packed8Used;
        uint32_t size = static_cast<uint32_t>(worst);
        rc = FamUtf16ToUtf8Cb(s->ctx, path, &out, &size);
        if (rc != ZEL_FAM_RC_OK) {
            FAM_LOG(s->ctx, 1, kError, "Unable to convert string into UTF8, FAM rc=%d", rc);
            return rc;
        }
        FamSearchResult& r = s->results8[s->resultCount++];
        r.path = reinterpret_cast<void*>(static_cast<uintptr_t>(s->packed8Used));
        r.type = type;
        s->packed8Used += size;
        return ZEL_FAM_RC_OK;
    }
    if (s->resultCount == s->resultCap) {
        FamRetCode rc = growArray(s->ctx, &s->results, &s->resultCap, s->resultCap + s->step, kTextUnits * 2,
                                  s->resultTexts);
        if (rc != ZEL_FAM_RC_OK) { // the entries made so far stay for the next growth
            FAM_LOG(s->ctx, 1, kError, "error in FamSearchObjectByCriteriaAddObj");
            return rc;
        }
    }
    FamSearchResult& r = s->results[s->resultCount++];
    std::memcpy(r.path, path, (len + 1) * 2);
    r.type = type;
    return ZEL_FAM_RC_OK;
}

FamRetCode addDenied(FamSearchCtx* s, const char16_t* path, size_t len, FamRetCode code)
{
    if (s->deniedCount == s->deniedCap) {
        FamRetCode rc = growArray(s->ctx, &s->denied, &s->deniedCap, s->deniedCap + kDeniedStep, kTextUnits * 2,
                                  s->deniedTexts);
        if (rc != ZEL_FAM_RC_OK) {
            FAM_LOG(s->ctx, 1, kError, "error in FamSearchObjectByCriteriaAddObjDenied");
            return rc;
        }
    }
    FamSearchDenied& d = s->denied[s->deniedCount++];
    std::memcpy(d.path, path, (len + 1) * 2);
    d.type = FAM_OBJ_DIR;
    d.code = code;
    return ZEL_FAM_RC_OK;
}

bool limitReached(const FamSearchCtx* s)
{
    if (s->limit && s->resultCount >= s->limit)
        return true;
    return s->budget && (win::GetTickCount64() - s->start) / 1000 >= s->budget;
}

// Opens the directory of the top frame and reads its first entry. Returns
// 0, the mapped code of a directory that cannot be opened, or
// kFormatFailed (with *formatRc) when its path cannot be formatted.
FamRetCode openTop(FamSearchCtx* s, win::WIN32_FIND_DATAW* fd, FamRetCode* formatRc)
{
    Frame& f = s->stack[s->depth - 1];
    // "X:" names the drive's root here, not its current directory.
    char16_t driveRoot[4] = {0};
    const char16_t* dir = f.path;
    if (f.len == 2 && f.path[1] == u':') {
        driveRoot[0] = f.path[0];
        driveRoot[1] = u':';
        driveRoot[2] = u'\\';
        dir = driveRoot;
    }
    char16_t* formatted = nullptr;
    uint32_t allocated = 0;
    FamRetCode rc = FormatPath(s->ctx, dir, 1, &formatted, &allocated);
    if (rc != ZEL_FAM_RC_OK) {
        FAM_LOG(s->ctx, 1, kError, "Unable to test path format");
        *formatRc = rc;
        return kFormatFailed;
    }
    size_t n = famLenW(formatted);
    FamRetCode result = ZEL_FAM_RC_OK;
    if (n + 3 > kPatternUnits) {
        result = ZEL_FAM_RC_ERR_PATH_TOO_LONG;
    } else {
        std::memcpy(s->pattern, formatted, n * 2);
        if (n == 0 || s->pattern[n - 1] != u'\\')
            s->pattern[n++] = u'\\';
        s->pattern[n++] = u'*';
        s->pattern[n] = 0;
        f.find = win::FindFirstFileW(s->pattern, fd);
        if (f.find == win::INVALID_HANDLE_VALUE) {
            f.find = nullptr;
            result = famFromWinError(win::GetLastError());
        }
    }
    if (allocated)
        famFree(s->ctx, formatted);
    return result;
}

bool isDots(const char16_t* n) { return n[0] == u'.' && (n[1] == 0 || (n[1] == u'.' && n[2] == 0)); }

// Steps 3 and 4 of the walk for one entry of the top directory: a result
// when it matches, and a directory entered at once (its first entry then
// taken the same way). Returns 0 to go on, 12 when the call must stop.
FamRetCode processEntry(FamSearchCtx* s, win::WIN32_FIND_DATAW* fd, bool first)
{
    for (;;) {
        if (isDots(fd->cFileName))
            return ZEL_FAM_RC_OK;
        uint32_t type;
        uint64_t size = 0;
        const uint32_t attributes = fd->dwFileAttributes;
        if (attributes & win::FILE_ATTRIBUTE_REPARSE_POINT) {
            if (fd->dwReserved0 != win::IO_REPARSE_TAG_SYMLINK)
                return ZEL_FAM_RC_OK; // junctions and the like: neither reported nor entered
            type = FAM_OBJ_LINK;
        } else if (attributes & win::FILE_ATTRIBUTE_DIRECTORY) {
            type = FAM_OBJ_DIR;
        } else {
            type = FAM_OBJ_FILE;
            size = (static_cast<uint64_t>(fd->nFileSizeHigh) << 32) | fd->nFileSizeLow;
        }
        Frame& top = s->stack[s->depth - 1];
        const size_t nameLen = famLenW(fd->cFileName);
        const bool sep = top.len == 0 || top.path[top.len - 1] != u'\\';
        const size_t len = top.len + (sep ? 1 : 0) + nameLen;
        if (len > kMaxPathUnits) {
            // Never written past a text: the entry is dropped and its
            // directory listed once as denied.
            if (top.tooLongDenied)
                return ZEL_FAM_RC_OK;
            top.tooLongDenied = true;
            return addDenied(s, top.path, top.len, ZEL_FAM_RC_ERR_PATH_TOO_LONG);
        }
        std::memcpy(s->current, top.path, top.len * 2);
        size_t at = top.len;
        if (sep)
            s->current[at++] = u'\\';
        std::memcpy(s->current + at, fd->cFileName, (nameLen + 1) * 2);

        if (s->types & (1u << type)) {
            uint64_t filetime = (static_cast<uint64_t>(fd->ftCreationTime.dwHighDateTime) << 32) |
                                fd->ftCreationTime.dwLowDateTime;
            if (matches(s, fd->cFileName, size, famTimeFromFiletime(filetime))) {
                FamRetCode rc = addResult(s, s->current, len, type);
                if (rc != ZEL_FAM_RC_OK)
                    return rc;
                if (type != FAM_OBJ_DIR && !first && limitReached(s))
                    return ZEL_FAM_RC_TIMEOUT;
            }
        }
        if (type != FAM_OBJ_DIR)
            return ZEL_FAM_RC_OK;

        if (s->depth == s->stackCap) {
            FamRetCode rc = growStack(s);
            if (rc != ZEL_FAM_RC_OK)
                return rc;
        }
        Frame& child = s->stack[s->depth++];
        std::memcpy(child.path, s->current, (len + 1) * 2);
        child.len = len;
        child.find = nullptr;
        child.tooLongDenied = false;
        FamRetCode formatRc = ZEL_FAM_RC_OK;
        FamRetCode rc = openTop(s, fd, &formatRc);
        if (rc == kFormatFailed) {
            --s->depth;
            return formatRc; // a failure of the call, like any other
        }
        if (rc != ZEL_FAM_RC_OK) {
            --s->depth;
            return addDenied(s, child.path, child.len, rc);
        }
        first = true;
    }
}

FamRetCode walk(FamSearchCtx* s)
{
    win::WIN32_FIND_DATAW fd;
    while (s->depth > 0) {
        Frame& top = s->stack[s->depth - 1];
        if (!win::FindNextFileW(top.find, &fd)) {
            closeFrame(s, top);
            --s->depth;
            continue;
        }
        FamRetCode rc = processEntry(s, &fd, false);
        if (rc != ZEL_FAM_RC_OK)
            return rc;
    }
    return ZEL_FAM_RC_OK;
}

// Starts a search: root into the first frame, criteria checked, root opened
// and its first entry taken.
FamRetCode start(FamSearchCtx* s, const char16_t* root, const FamSearchCriterion* criteria, uint64_t count)
{
    closeAll(s);
    s->criteria = criteria;
    s->criteriaCount = count;
    size_t len = famLenW(root);
    while (len > 1 && root[len - 1] == u'\\')
        --len;
    if (len > kMaxPathUnits) {
        FAM_LOG(s->ctx, 1, kError, "Invalid parameter (path)");
        return ZEL_FAM_RC_ERR_PATH_TOO_LONG;
    }
    FamRetCode rc = indexCriteria(s);
    if (rc != ZEL_FAM_RC_OK)
        return rc;
    Frame& f = s->stack[0];
    std::memcpy(f.path, root, len * 2);
    f.path[len] = 0;
    f.len = len;
    f.find = nullptr;
    f.tooLongDenied = false;
    s->depth = 1;
    win::WIN32_FIND_DATAW fd;
    FamRetCode formatRc = ZEL_FAM_RC_OK;
    rc = openTop(s, &fd, &formatRc);
    if (rc == kFormatFailed) {
        s->depth = 0;
        return formatRc;
    }
    if (rc != ZEL_FAM_RC_OK) {
        s->depth = 0;
        return addDenied(s, f.path, f.len, rc);
    }
    return processEntry(s, &fd, true);
}

FamRetCode searchWC(FamContext* ctx, FamSearchCtx* s, const char16_t* root, uint32_t resume,
                    const FamSearchCriterion* criteria, uint64_t count, uint64_t limit, uint64_t budget)
{
    s->resultCount = 0;
    s->deniedCount = 0;
    s->limit = limit;
    s->budget = budget;
    s->start = win::GetTickCount64();
    (void)ctx;
    FamRetCode rc = ZEL_FAM_RC_OK;
    if (!resume) {
        rc = start(s, root, criteria, count);
        if (rc != ZEL_FAM_RC_OK)
            return rc;
    }
    return walk(s);
}

bool checkCall(FamContext* ctx, FamSearchCtx** sctx, const void* root, FamRetCode* rc)
{
    if (!sctx || !*sctx) {
        FAM_LOG(ctx, 1, kError, "Invalid parameter (ctx)");
        *rc = ZEL_FAM_RC_ERR_PARAM;
        return false;
    }
    if (!root) {
        FAM_LOG(ctx, 1, kError, "Invalid parameter (path)");
        *rc = ZEL_FAM_RC_ERR_PARAM;
        return false;
    }
    return true;
}

// The arrays of this call and their counts, to the outputs the caller gave.
void handOut(const FamSearchCtx* s, FamSearchResult* r, FamSearchDenied* d, FamSearchResult** results,
             uint64_t* resultCount, FamSearchDenied** denied, uint64_t* deniedCount)
{
    if (results)
        *results = r;
    if (resultCount)
        *resultCount = s->resultCount;
    if (denied)
        *denied = d;
    if (deniedCount)
        *deniedCount = s->deniedCount;
}

void endCall(FamContext* ctx, FamRetCode rc)
{
    if (rc != ZEL_FAM_RC_OK && rc != ZEL_FAM_RC_TIMEOUT)
        FAM_LOG(ctx, 1, kError, "Error in FamSearchObjectByCriteria, rc=%d", static_cast<int>(rc));
}

// The denied directories of this call in UTF-8 (the results are written
// in UTF-8 as they are found).
FamRetCode convertDenied(FamSearchCtx* s)
{
    FamContext* ctx = s->ctx;
    FamRetCode rc = ZEL_FAM_RC_OK;
    if (s->deniedCount > s->denied8Cap) {
        uint64_t want = s->denied8Cap;
        while (want < s->deniedCount)
            want += kDeniedStep;
        rc = growArray(ctx, &s->denied8, &s->denied8Cap, want, kText8Bytes, s->denied8Texts);
        if (rc != ZEL_FAM_RC_OK)
            return rc;
    }
    for (uint64_t i = 0; i < s->deniedCount && rc == ZEL_FAM_RC_OK; ++i) {
        rc = toText8(ctx, static_cast<const char16_t*>(s->denied[i].path), s->denied8[i].path);
        s->denied8[i].type = s->denied[i].type;
        s->denied8[i].code = s->denied[i].code;
    }
    return rc;
}

} // namespace

extern "C" {

ZEL_EXPORT FamRetCode FamInitSearchObjectByCriteriaContext(FamContext* ctx, FamSearchCtx** searchCtx, uint64_t step)
{
    FAM_CHECK_CTX(ctx);
    if (!searchCtx) {
        FAM_LOG(ctx, 1, kError, "Invalid parameter (ctx)");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    *searchCtx = nullptr;
    auto* s = static_cast<FamSearchCtx*>(famCalloc(ctx, sizeof(FamSearchCtx)));
    if (!s)
        return noMemory(ctx, sizeof(FamSearchCtx));
    s->ctx = ctx;
    s->step = step ? step : kDefaultStep;
    FamRetCode rc = ZEL_FAM_RC_OK;
    s->current = static_cast<char16_t*>(famAlloc(ctx, kTextUnits * 2));
    s->pattern = static_cast<char16_t*>(famAlloc(ctx, kPatternUnits * 2));
    if (!s->current || !s->pattern)
        rc = noMemory(ctx, kPatternUnits * 2);
    if (rc == ZEL_FAM_RC_OK)
        rc = growStack(s);
    if (rc == ZEL_FAM_RC_OK)
        rc = growArray(ctx, &s->results, &s->resultCap, s->step, kTextUnits * 2, s->resultTexts);
    if (rc != ZEL_FAM_RC_OK) {
        freeSearch(s);
        return rc;
    }
    *searchCtx = s;
    return ZEL_FAM_RC_OK;
}

ZEL_EXPORT FamRetCode FamFreeSearchObjectByCriteriaContext(FamContext* ctx, FamSearchCtx** searchCtx)
{
    FAM_CHECK_CTX(ctx);
    if (!searchCtx || !*searchCtx)
        return ZEL_FAM_RC_OK;
    freeSearch(*searchCtx);
    *searchCtx = nullptr;
    return ZEL_FAM_RC_OK;
}

ZEL_EXPORT FamRetCode FamSearchObjectByCriteriaWC(FamContext* ctx, FamSearchCtx** searchCtx, const char16_t* root,
                                                  uint32_t resume, const FamSearchCriterion* criteria,
                                                  uint64_t criteriaCount, uint64_t limit, uint64_t budget,
                                                  FamSearchResult** results, uint64_t* resultCount,
                                                  FamSearchDenied** denied, uint64_t* deniedCount)
{
    FAM_CHECK_CTX(ctx);
    FamRetCode rc = ZEL_FAM_RC_OK;
    if (checkCall(ctx, searchCtx, root, &rc)) {
        FamSearchCtx* s = *searchCtx;
        rc = searchWC(ctx, s, root, resume, criteria, criteriaCount, limit, budget);
        handOut(s, s->results, s->denied, results, resultCount, denied, deniedCount);
    }
    endCall(ctx, rc);
    return rc;
}

ZEL_EXPORT FamRetCode FamSearchObjectByCriteriaMB(FamContext* ctx, FamSearchCtx** searchCtx, const char* root,
                                                  uint32_t resume, const FamSearchCriterion* criteria,
                                                  uint64_t criteriaCount, uint64_t limit, uint64_t budget,
                                                  FamSearchResult** results, uint64_t* resultCount,
                                                  FamSearchDenied** denied, uint64_t* deniedCount)
{
    FAM_CHECK_CTX(ctx);
    FamRetCode rc = ZEL_FAM_RC_OK;
    if (resultCount)
        *resultCount = 0;
    if (deniedCount)
        *deniedCount = 0;
    if (!checkCall(ctx, searchCtx, root, &rc)) {
        endCall(ctx, rc);
        return rc;
    }
    FamSearchCtx* s = *searchCtx;
    s->resultCount = s->deniedCount = 0;
    char16_t* root16 = nullptr;
    uint64_t converted = 0;
    if (resume && criteriaCount != s->startCount) {
        rc = badCriteria(ctx);
    } else if (criteriaCount && !criteria) {
        rc = badCriteria(ctx);
    } else if (criteriaCount > s->criteria16Cap) {
        uint64_t want = (criteriaCount + kCriteriaStep - 1) / kCriteriaStep * kCriteriaStep;
        if (want > SIZE_MAX / sizeof(FamSearchCriterion)) {
            rc = noMemory(ctx, SIZE_MAX);
        } else {
            size_t bytes = static_cast<size_t>(want) * sizeof(FamSearchCriterion);
            auto* grown = static_cast<FamSearchCriterion*>(famRealloc(ctx, s->criteria16, bytes));
            if (!grown) {
                rc = noMemory(ctx, bytes);
            } else {
                s->criteria16 = grown;
                s->criteria16Cap = want;
            }
        }
    }
    // The copy with UTF-16 patterns: what the walk reads, on this call and
    // on the resumed ones (which pass the criteria again).
    for (; rc == ZEL_FAM_RC_OK && converted < criteriaCount; ++converted) {
        FamSearchCriterion c = criteria[converted];
        if (c.field == FAM_SEARCH_NAME && c.value) {
            char16_t* w = nullptr;
            rc = famToUtf16(ctx, reinterpret_cast<const char*>(static_cast<uintptr_t>(c.value)), &w);
            if (rc != ZEL_FAM_RC_OK) {
                FAM_LOG(ctx, 1, kError, "Unable to convert string into UTF16, FAM rc=%d", rc);
                break;
            }
            c.value = reinterpret_cast<uintptr_t>(w);
        } else if (c.field == FAM_SEARCH_NAME) {
            c.value = 0;
        }
        s->criteria16[converted] = c;
    }
    if (rc == ZEL_FAM_RC_OK) {
        rc = famToUtf16(ctx, root, &root16);
        if (rc != ZEL_FAM_RC_OK)
            FAM_LOG(ctx, 1, kError, "Unable to convert string into UTF16, FAM rc=%d", rc);
    }
    if (rc == ZEL_FAM_RC_OK) {
        if (!resume)
            s->startCount = criteriaCount;
        else if (s->criteria && s->criteriaCount == criteriaCount)
            s->criteria = s->criteria16;
        s->direct8 = true;
        s->packed8Used = 0;
        rc = searchWC(ctx, s, root16, resume, s->criteria16, criteriaCount, limit, budget);
        s->direct8 = false;
        for (uint64_t i = 0; i < s->resultCount; ++i)
            s->results8[i].path = s->packed8 + reinterpret_cast<uintptr_t>(s->results8[i].path);
    }
    // The converted patterns live for this call only.
    for (uint64_t i = 0; s->criteria16 && i < converted; ++i) {
        if (s->criteria16[i].field == FAM_SEARCH_NAME && s->criteria16[i].value) {
            famFree(ctx, reinterpret_cast<char16_t*>(static_cast<uintptr_t>(s->criteria16[i].value)));
            s->criteria16[i].value = 0;
        }
    }
    famFree(ctx, root16);
    if (rc == ZEL_FAM_RC_OK || rc == ZEL_FAM_RC_TIMEOUT) {
        FamRetCode conv = convertDenied(s);
        if (conv != ZEL_FAM_RC_OK)
            rc = conv;
    }
    if (rc == ZEL_FAM_RC_OK || rc == ZEL_FAM_RC_TIMEOUT)
        handOut(s, s->results8, s->denied8, results, resultCount, denied, deniedCount);
    endCall(ctx, rc);
    return rc;
}

} // extern "C"
