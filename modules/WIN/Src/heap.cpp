// Private heaps: tracked arenas whose destroy frees every block.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "internal.h"

namespace win {
namespace {

// Each block is preceded by this header; the list lets HeapDestroy free what
// is left. 32 bytes keep the payload 16-byte aligned.
struct alignas(16) Block {
    Block* prev;
    Block* next;
    // The payload size as last asked for, without this header; HeapSize answers with it and
    // HeapReAlloc uses it to know where new bytes start.
    size_t size;
    void* heap; // owner check
};
static_assert(sizeof(Block) == 32);

// head is the sentinel of a circular doubly linked list of live blocks; the list is empty when
// head points to itself. The mutex is used only through Guard.
struct Heap {
    std::mutex mutex;
    bool serialize;
    Block head; // sentinel
};

Heap* asHeap(HANDLE h) { return static_cast<Heap*>(h); }
// The header sits directly before the payload that HeapAlloc and HeapReAlloc hand out as b + 1, so
// p must be such a payload.
Block* blockOf(const void* p) { return const_cast<Block*>(static_cast<const Block*>(p) - 1); }

// Inserts b right after the sentinel; the callers hold the Guard while the list changes.
void link(Heap* h, Block* b)
{
    b->prev = &h->head;
    b->next = h->head.next;
    h->head.next->prev = b;
    h->head.next = b;
}
// Joins b's neighbours; b's own links are left as they were.
void unlink(Block* b)
{
    b->prev->next = b->next;
    b->next->prev = b->prev;
}

// Holds the heap's lock for its scope only when the heap serializes and the call did not pass
// HEAP_NO_SERIALIZE. A heap created with HEAP_NO_SERIALIZE never locks, whatever the call's flags.
struct Guard {
    Heap* h;
    bool on;
    Guard(Heap* heap, DWORD flags) : h(heap), on(heap->serialize && !(flags & HEAP_NO_SERIALIZE))
    {
        if (on)
            h->mutex.lock();
    }
    ~Guard()
    {
        if (on)
            h->mutex.unlock();
    }
};

} // namespace

HANDLE HeapCreate(DWORD options, SIZE_T, SIZE_T)
{
    if (detail::faultHit("HeapCreate"))
        return nullptr;
    Heap* h = new (std::nothrow) Heap;
    if (!h) {
        detail::setError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    h->serialize = !(options & HEAP_NO_SERIALIZE);
    h->head.prev = h->head.next = &h->head;
    h->head.size = 0;
    h->head.heap = h;
    return h;
}

BOOL HeapDestroy(HANDLE heap)
{
    if (!heap) {
        detail::setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Heap* h = asHeap(heap);
    Block* b = h->head.next;
    // Reads next before each free, because the freed header can no longer be read.
    while (b != &h->head) {
        Block* n = b->next;
        std::free(b);
        b = n;
    }
    delete h;
    return TRUE;
}

void* HeapAlloc(HANDLE heap, DWORD flags, SIZE_T size)
{
    if (!heap) {
        detail::setError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (detail::faultHit("HeapAlloc"))
        return nullptr;
    // Keeps sizeof(Block) + size from wrapping around: for example, SIZE_MAX - 16 plus 32 would
    // wrap to a tiny allocation.
    if (size > SIZE_MAX - sizeof(Block)) {
        detail::setError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Block* b = static_cast<Block*>((flags & HEAP_ZERO_MEMORY) ? std::calloc(1, sizeof(Block) + size)
                                                               : std::malloc(sizeof(Block) + size));
    if (!b) {
        detail::setError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Heap* h = asHeap(heap);
    b->size = size;
    b->heap = h;
    // The lock covers only the list update; the allocation happens before it.
    Guard g(h, flags);
    link(h, b);
    return b + 1;
}

void* HeapReAlloc(HANDLE heap, DWORD flags, void* block, SIZE_T size)
{
    if (!heap) {
        detail::setError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!block) {
        detail::setError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (detail::faultHit("HeapReAlloc"))
        return nullptr;
    if (size > SIZE_MAX - sizeof(Block)) {
        detail::setError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Heap* h = asHeap(heap);
    Block* old = blockOf(block);
    Guard g(h, flags);
    size_t oldSize = old->size;
    // Unlinks before realloc, since realloc may move the block and its neighbours would then point
    // at freed memory. If realloc fails, old is still valid and is linked back in.
    unlink(old);
    Block* b = static_cast<Block*>(std::realloc(old, sizeof(Block) + size));
    if (!b) {
        link(h, old);
        detail::setError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // realloc leaves the added bytes undefined, so only those are zeroed: growing from 10 to 24
    // bytes clears payload bytes 10 through 23.
    if ((flags & HEAP_ZERO_MEMORY) && size > oldSize)
        std::memset(reinterpret_cast<char*>(b + 1) + oldSize, 0, size - oldSize);
    b->size = size;
    link(h, b);
    return b + 1;
}

BOOL HeapFree(HANDLE heap, DWORD flags, void* block)
{
    if (!heap) {
        detail::setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!block)
        return TRUE;
    Heap* h = asHeap(heap);
    Block* b = blockOf(block);
    {
        // The inner scope releases the lock before free runs.
        Guard g(h, flags);
        unlink(b);
    }
    std::free(b);
    return TRUE;
}

SIZE_T HeapSize(HANDLE heap, DWORD, const void* block)
{
    if (!heap || !block) {
        detail::setError(ERROR_INVALID_PARAMETER);
        return static_cast<SIZE_T>(-1);
    }
    return blockOf(block)->size;
}

} // namespace win
