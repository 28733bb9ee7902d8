// Managed memory: two tables of blocks (persistent, per request) keyed by
// address, the blocks themselves from the session's memory callbacks; and
// the per-request pool, which holds the parts of the reply's tables and the
// cells of the request's tables in a few large pieces instead of one
// tracked block each.
#include <algorithm>
#include <cstring>

#include "cam_internal.h"

#if defined(__SANITIZE_ADDRESS__)
#define CAM_POOL_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CAM_POOL_POISON 1
#endif
#endif
#ifdef CAM_POOL_POISON
#include <sanitizer/asan_interface.h>
#endif

struct CamPoolChunk {
    CamPoolChunk* next;
    size_t size; /* bytes after the header */
    size_t used;
};

namespace {

void* track(CamSession* s, CamMemRecord** table, uint64_t size)
{
    if (size == 0) {
        CAM_LOG(s, 10, CAM_LOG_WARNING, "Can not allocate a memory of size 0 !\n");
        return nullptr;
    }
    auto* rec = static_cast<CamMemRecord*>(s->mallocCb(sizeof(CamMemRecord)));
    if (rec == nullptr)
        return nullptr;
    void* block = s->mallocCb(size);
    if (block == nullptr) {
        s->freeCb(rec);
        return nullptr;
    }
    memset(rec, 0, sizeof *rec);
    rec->block = block;
    rec->size = size;
    HASH_ADD_PTR(*table, block, rec);
    cam_mem_mark_used(s);
    return block;
}

// The address is looked up before anything is resized: an address the
// table does not hold gives null and the block is left as it is.
void* resize(CamSession* s, CamMemRecord** table, void* block, uint64_t size)
{
    CamMemRecord* rec = nullptr;
    HASH_FIND_PTR(*table, &block, rec);
    if (rec == nullptr)
        return nullptr;
    void* nb = s->reallocCb(block, size);
    if (nb == nullptr)
        return nullptr;
    cam_mem_mark_used(s);
    HASH_DEL(*table, rec);
    rec->block = nb;
    rec->size = size;
    HASH_ADD_PTR(*table, block, rec);
    return nb;
}

void release(CamSession* s, CamMemRecord** table)
{
    CamMemRecord *rec, *tmp;
    HASH_ITER(hh, *table, rec, tmp) {
        HASH_DEL(*table, rec);
        if (rec->size == 0)
            CAM_LOG(s, 10, CAM_LOG_ERROR,
                    "MEMORY CORRUPTION, the given pointer points to a memory of size 0 !\n");
        else
            s->freeCb(rec->block);
        s->freeCb(rec);
    }
}

void drop(CamSession* s, CamMemRecord** table, void* block)
{
    if (*table == nullptr || block == nullptr)
        return;
    CamMemRecord* rec = nullptr;
    HASH_FIND_PTR(*table, &block, rec);
    if (rec == nullptr)
        return;
    s->freeCb(rec->block);
    HASH_DEL(*table, rec);
    s->freeCb(rec);
}

// ---- The per-request pool ----------------------------------------------------

constexpr size_t kPieceHeader = (sizeof(CamPoolChunk) + 15) & ~size_t{15};
constexpr size_t kFirstPiece = size_t{8} << 10;
constexpr size_t kLargestPiece = size_t{1} << 20;
#ifdef CAM_POOL_POISON
// Under the address sanitizer every block is followed by a poisoned gap, so
// that a write past a cell is caught as it would be past its own block.
constexpr size_t kGap = 16;
#else
constexpr size_t kGap = 0;
#endif

unsigned char* piece_data(CamPoolChunk* c)
{
    return reinterpret_cast<unsigned char*>(c) + kPieceHeader;
}

void poison(void* p, size_t n)
{
#ifdef CAM_POOL_POISON
    ASAN_POISON_MEMORY_REGION(p, n);
#else
    (void)p, (void)n;
#endif
}

void unpoison(void* p, size_t n)
{
#ifdef CAM_POOL_POISON
    ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
    (void)p, (void)n;
#endif
}

// The emptied pieces a session keeps for its next requests, at most this
// many bytes. A large reply (a listing of thousands of rows) fills a few
// megabytes of pieces; given back at every release, the C runtime hands the
// top of its heap (or the mapping of a large piece) back to the system and
// the next reply of the same size faults every page in again, which costs
// more than parsing it. Kept, a second reply of the same size asks for no
// new piece and touches no new page. cam_mem_release_all frees them.
constexpr size_t kSpareBytes = size_t{32} << 20;

void free_piece(CamSession* s, CamPoolChunk* c)
{
    unpoison(piece_data(c), c->size);
    s->freeCb(c);
}

// The smallest spare piece of at least bytes, taken off the spare list;
// null when none is that large.
CamPoolChunk* take_spare(CamSession* s, size_t bytes)
{
    CamPoolChunk** best = nullptr;
    for (CamPoolChunk** at = &s->poolSpare; *at != nullptr; at = &(*at)->next)
        if ((*at)->size >= bytes && (best == nullptr || (*at)->size < (*best)->size))
            best = at;
    if (best == nullptr)
        return nullptr;
    CamPoolChunk* c = *best;
    *best = c->next;
    c->used = 0;
    return c;
}

// Empties the pool. With keep, its pieces join the spare list, emptied,
// as long as the spares stay within kSpareBytes; the rest are freed.
// Without, the spares are freed too.
void release_pool(CamSession* s, bool keep)
{
    size_t spare = 0;
    if (!keep) {
        while (CamPoolChunk* c = s->poolSpare) {
            s->poolSpare = c->next;
            free_piece(s, c);
        }
    }
    for (CamPoolChunk* c = s->poolSpare; c != nullptr; c = c->next)
        spare += c->size;
    CamPoolChunk* c = s->pool;
    s->pool = nullptr;
    while (c != nullptr) {
        CamPoolChunk* next = c->next;
        // (A test's allocator that fails on purpose must see every piece
        // asked for: nothing is kept then.)
        if (keep && !s->poolBlockEach && c->size <= kSpareBytes - spare) {
            spare += c->size;
            poison(piece_data(c), c->size);
            c->used = 0;
            c->next = s->poolSpare;
            s->poolSpare = c;
        } else {
            free_piece(s, c);
        }
        c = next;
    }
}

} // namespace

void* cam_pool_alloc(CamSession* s, size_t size)
{
    if (size == 0) {
        CAM_LOG(s, 10, CAM_LOG_WARNING, "Can not allocate a memory of size 0 !\n");
        return nullptr;
    }
    if (size > SIZE_MAX / 2)
        return nullptr;
    size_t need = ((size + 7) & ~size_t{7}) + kGap;
    CamPoolChunk* head = s->pool;
    CamPoolChunk* c = head;
    if (c == nullptr || c->size - c->used < need || s->poolBlockEach) {
        size_t piece = head != nullptr ? std::min(head->size * 2, kLargestPiece) : kFirstPiece;
        // A block of more than a quarter of a piece gets a piece of its own,
        // behind the current one, which goes on serving the small blocks.
        bool alone = need > piece / 4 || s->poolBlockEach;
        size_t bytes = alone ? need : piece;
        c = s->poolBlockEach ? nullptr : take_spare(s, bytes);
        if (c == nullptr) {
            c = static_cast<CamPoolChunk*>(s->mallocCb(kPieceHeader + bytes));
            if (c == nullptr)
                return nullptr;
            cam_mem_mark_used(s);
            c->size = bytes;
            c->used = 0;
            poison(piece_data(c), bytes);
        }
        if (alone && head != nullptr) {
            c->next = head->next;
            head->next = c;
        } else {
            c->next = head;
            s->pool = c;
        }
    }
    unsigned char* p = piece_data(c) + c->used;
    c->used += need;
    unpoison(p, size);
    return p;
}

void* cam_pool_cells(CamSession* s, uint32_t count, size_t size, size_t* stride)
{
    const size_t step = ((size + 7) & ~size_t{7}) + kGap;
    *stride = step;
    if (count == 0 || size == 0 || (uint64_t)count > (SIZE_MAX / 2) / step)
        return nullptr;
    auto* p = static_cast<unsigned char*>(cam_pool_alloc(s, (size_t)count * step - kGap));
    if (p != nullptr && kGap != 0)
        for (uint32_t i = 0; i < count; ++i)
            poison(p + (size_t)i * step + size, step - size - (i + 1 == count ? kGap : 0));
    return p;
}

char* cam_pool_strndup(CamSession* s, const char* text, size_t n)
{
    auto* p = static_cast<char*>(cam_pool_alloc(s, n + 1));
    if (p != nullptr) {
        memcpy(p, text, n);
        p[n] = '\0';
    }
    return p;
}

bool cam_pool_holds(const CamSession* s, const void* p)
{
    auto b = reinterpret_cast<uintptr_t>(p);
    for (CamPoolChunk* c = s->pool; c != nullptr; c = c->next) {
        auto d = reinterpret_cast<uintptr_t>(piece_data(c));
        if (b >= d && b - d < c->used)
            return true;
    }
    return false;
}

extern "C" ZEL_EXPORT void* cam_mem_alloc(CamSession* s, uint64_t size)
{
    CAM_CHECK_SESSION(s, nullptr);
    return track(s, &s->persistent, size);
}

extern "C" ZEL_EXPORT void* cam_mem_alloc_request(CamSession* s, uint64_t size, int32_t internal)
{
    CAM_CHECK_SESSION(s, nullptr);
    if (size == 0) {
        CAM_LOG(s, 10, CAM_LOG_WARNING, "Can not allocate a memory of size 0 !\n");
        return nullptr;
    }
    if ((s->capacities & CAM_CAP_OWN) && internal == 0)
        return s->mallocCb(size);
    return track(s, &s->perRequest, size);
}

extern "C" ZEL_EXPORT void* cam_mem_realloc(CamSession* s, void* block, uint64_t size)
{
    CAM_CHECK_SESSION(s, nullptr);
    if (size == 0) {
        CAM_LOG(s, 10, CAM_LOG_WARNING, "Can not allocate a memory of size 0 !\n");
        return nullptr;
    }
    return resize(s, &s->persistent, block, size);
}

extern "C" ZEL_EXPORT void* cam_mem_realloc_request(CamSession* s, void* block, uint64_t size,
                                                    int32_t internal)
{
    CAM_CHECK_SESSION(s, nullptr);
    if (size == 0) {
        CAM_LOG(s, 10, CAM_LOG_WARNING, "Can not allocate a memory of size 0 !\n");
        return nullptr;
    }
    if (block == nullptr)
        return cam_mem_alloc_request(s, size, internal);
    if ((s->capacities & CAM_CAP_OWN) && internal == 0) {
        // A caller-owned result: a plain resize.
        void* nb = s->reallocCb(block, size);
        if (nb != nullptr)
            cam_mem_mark_used(s);
        return nb;
    }
    return resize(s, &s->perRequest, block, size);
}

extern "C" ZEL_EXPORT void cam_mem_free(CamSession* s, void* block)
{
    CAM_CHECK_SESSION(s, );
    drop(s, &s->persistent, block);
}

extern "C" ZEL_EXPORT void cam_mem_free_request(CamSession* s, void* block)
{
    CAM_CHECK_SESSION(s, );
    drop(s, &s->perRequest, block);
}

extern "C" ZEL_EXPORT void cam_mem_release_request(CamSession* s)
{
    CAM_CHECK_SESSION(s, );
    release(s, &s->perRequest);
    release_pool(s, true);
    s->releaseCount++;
    // Everything below pointed into the blocks just freed.
    s->outParams = nullptr;
    s->outParamCount = 0;
    s->outParamIndex = 0;
    s->lookupCache = nullptr;
    s->inParam = nullptr;
    s->faultString = nullptr;
}

bool cam_mem_request_held(const CamSession* s)
{
    if (s->outParams != nullptr || s->perRequest != nullptr || s->lookupCache != nullptr)
        return true;
    for (const CamPoolChunk* c = s->pool; c != nullptr; c = c->next)
        if (c->used != 0)
            return true;
    return false;
}

extern "C" ZEL_EXPORT void cam_mem_release_all(CamSession* s)
{
    CAM_CHECK_SESSION(s, );
    cam_mem_release_request(s);
    release_pool(s, false);
    release(s, &s->persistent);
}

char* cam_mem_strdup(CamSession* s, const char* text)
{
    if (text == nullptr)
        return nullptr;
    size_t n = strlen(text) + 1;
    auto* p = static_cast<char*>(cam_mem_alloc(s, n));
    if (p != nullptr)
        memcpy(p, text, n);
    return p;
}

char* cam_mem_strndup_request(CamSession* s, const char* text, size_t n, int32_t internal)
{
    auto* p = static_cast<char*>(cam_mem_alloc_request(s, n + 1, internal));
    if (p != nullptr) {
        memcpy(p, text, n);
        p[n] = '\0';
    }
    return p;
}

char* cam_mem_strdup_request(CamSession* s, const char* text, int32_t internal)
{
    if (text == nullptr)
        return nullptr;
    return cam_mem_strndup_request(s, text, strlen(text), internal);
}
