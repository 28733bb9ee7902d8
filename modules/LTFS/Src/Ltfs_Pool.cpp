/*
 * Implements allocate and release for small blocks; under a sanitizer both go straight to operator
 * new and delete. Otherwise one global State, guarded by its mutex, owns 2 MiB regions aligned to
 * their size. Each region lends 64 KiB pages, and each page serves blocks of one 16-byte size
 * class, first from never-used space and then from a list of returned blocks threaded through the
 * blocks themselves. Lists of pages with room and of regions with free pages let allocate find
 * space without searching, and release finds a block's page and region by masking its address.
 */
#include "Ltfs_Pool.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LTFS_POOL_BYPASS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || \
    __has_feature(thread_sanitizer)
#define LTFS_POOL_BYPASS 1
#endif
#endif

namespace ltfspool {

#ifdef LTFS_POOL_BYPASS

void* allocate(size_t size)
{
    return ::operator new(size);
}

void release(void* block) noexcept
{
    ::operator delete(block);
}

#else

namespace {

constexpr size_t kRegion = size_t(2) << 20;
constexpr size_t kPage = size_t(64) << 10;
constexpr unsigned kPagesPerRegion = kRegion / kPage;
static_assert(kPagesPerRegion == 32, "a region's free pages are one 32-bit mask");
constexpr size_t kGrain = 16;
// Class c holds blocks of (c + 1) * 16 bytes, so 16 classes reach kLargest.
constexpr unsigned kClasses = kLargest / kGrain;

struct Region;

/* The head of a page in use, at its start; blocks follow it. */
struct Page {
    Page* prev; /* in its class's list of pages with room */
    Page* next;
    Region* region;
    void* freed; /* blocks given back, each holding the next */
    char* fresh; /* the first block never handed out */
    char* end;
    // live counts blocks handed out and not yet returned; reaching zero retires the page.
    uint32_t live;
    uint16_t size;
    bool listed;
};
// The head is rounded up to 16 bytes so every block after it keeps 16-byte alignment.
constexpr size_t kHead = (sizeof(Page) + kGrain - 1) / kGrain * kGrain;

struct Region {
    char* base;
    Region* prev; /* in the list of regions with free pages */
    Region* next;
    uint32_t freeMask; /* bit i: page i free */
    bool listed;
};

struct State {
    std::mutex lock;
    Page* withRoom[kClasses] = {};
    Region* withPages = nullptr;
    /* One region left free is kept, so that making and dropping a few
     * entries over and over does not map and unmap a region each time. */
    Region* spare = nullptr;
    /* Region bases in address order: which blocks are ours. */
    std::vector<uintptr_t> bases;
};

State& state()
{
    /* Never destroyed: entries may be released by destructors at exit. */
    static State* s = new State;
    return *s;
}

template <class T> void unlink(T*& head, T* item)
{
    if (item->prev)
        item->prev->next = item->next;
    else
        head = item->next;
    if (item->next)
        item->next->prev = item->prev;
    item->prev = item->next = nullptr;
    item->listed = false;
}

template <class T> void push(T*& head, T* item)
{
    item->prev = nullptr;
    item->next = head;
    if (head)
        head->prev = item;
    head = item;
    item->listed = true;
}

Region* newRegion(State& s)
{
    void* base = nullptr;
    // Alignment equal to the size means any address inside the region, masked with ~(kRegion - 1),
    // gives its base; ours and release rely on that.
    if (posix_memalign(&base, kRegion, kRegion) != 0)
        throw std::bad_alloc();
    (void)madvise(base, kRegion, MADV_HUGEPAGE);
    const uintptr_t key = reinterpret_cast<uintptr_t>(base);
    Region* r = nullptr;
    try {
        r = new Region{static_cast<char*>(base), nullptr, nullptr, ~0u, false};
        // bases stays sorted for the binary search in ours; if the insert throws, the region is
        // freed again before rethrowing.
        s.bases.insert(std::lower_bound(s.bases.begin(), s.bases.end(), key), key);
    } catch (...) {
        delete r;
        std::free(base);
        throw;
    }
    push(s.withPages, r);
    return r;
}

Page* newPage(State& s, unsigned cls)
{
    // The spare region is reused only once no listed region has a free page.
    if (!s.withPages && s.spare) {
        push(s.withPages, s.spare);
        s.spare = nullptr;
    }
    Region* r = s.withPages ? s.withPages : newRegion(s);
    // Takes the lowest free page; the region leaves the list once its last page is taken.
    const unsigned i = static_cast<unsigned>(__builtin_ctz(r->freeMask));
    r->freeMask &= ~(1u << i);
    if (!r->freeMask)
        unlink(s.withPages, r);
    Page* p = reinterpret_cast<Page*>(r->base + i * kPage);
    p->region = r;
    p->freed = nullptr;
    p->fresh = reinterpret_cast<char*>(p) + kHead;
    p->end = reinterpret_cast<char*>(p) + kPage;
    p->live = 0;
    p->size = static_cast<uint16_t>((cls + 1) * kGrain);
    push(s.withRoom[cls], p);
    return p;
}

void retirePage(State& s, Page* p)
{
    Region* r = p->region;
    // Page index from its offset in the region: a page at base + 3 * 64 KiB sets bit 3.
    r->freeMask |= 1u << ((reinterpret_cast<char*>(p) - r->base) / kPage);
    if (r->freeMask != ~0u) {
        if (!r->listed)
            push(s.withPages, r);
        return;
    }
    // A wholly free region becomes the one spare if there is none; otherwise its base leaves bases
    // and its memory is freed.
    if (r->listed)
        unlink(s.withPages, r);
    if (!s.spare) {
        s.spare = r;
        return;
    }
    const uintptr_t key = reinterpret_cast<uintptr_t>(r->base);
    s.bases.erase(std::lower_bound(s.bases.begin(), s.bases.end(), key));
    std::free(r->base);
    delete r;
}

bool ours(const State& s, const void* block)
{
    const uintptr_t key = reinterpret_cast<uintptr_t>(block) & ~(kRegion - 1);
    return std::binary_search(s.bases.begin(), s.bases.end(), key);
}

} // namespace

void* allocate(size_t size)
{
    if (size > kLargest)
        return ::operator new(size);
    // Size to class: 17 bytes gives (17 - 1) / 16 = 1, a 32-byte block; 0 uses class 0.
    const unsigned cls = size ? static_cast<unsigned>((size - 1) / kGrain) : 0;
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    Page* p = s.withRoom[cls] ? s.withRoom[cls] : newPage(s, cls);
    void* block;
    // Returned blocks are reused before untouched space; each returned block holds the pointer to
    // the next.
    if (p->freed) {
        block = p->freed;
        p->freed = *static_cast<void**>(block);
    } else {
        block = p->fresh;
        p->fresh += p->size;
    }
    ++p->live;
    // The page leaves the list with room when it has no returned block and too little untouched
    // space for another block.
    if (!p->freed && p->fresh + p->size > p->end)
        unlink(s.withRoom[cls], p);
    return block;
}

void release(void* block) noexcept
{
    if (!block)
        return;
    State& s = state();
    std::unique_lock<std::mutex> hold(s.lock);
    // Blocks outside every region came from operator new, being larger than kLargest, and are
    // deleted after the lock is dropped.
    if (!ours(s, block)) {
        hold.unlock();
        ::operator delete(block);
        return;
    }
    // Pages start at 64 KiB multiples inside an aligned region, so masking the block address gives
    // the page head.
    Page* p = reinterpret_cast<Page*>(reinterpret_cast<uintptr_t>(block) & ~(kPage - 1));
    const unsigned cls = p->size / kGrain - 1;
    *static_cast<void**>(block) = p->freed;
    p->freed = block;
    // An empty page goes back to its region; a page that was full rejoins the list with room.
    if (--p->live == 0) {
        if (p->listed)
            unlink(s.withRoom[cls], p);
        retirePage(s, p);
    } else if (!p->listed) {
        push(s.withRoom[cls], p);
    }
}

#endif

} // namespace ltfspool
