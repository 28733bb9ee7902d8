#include "objectblocks.h"

#include <mutex>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define ZEL_BLOCKS_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEL_BLOCKS_POISON 1
#endif
#endif
#ifdef ZEL_BLOCKS_POISON
#include <sanitizer/asan_interface.h>
#endif

namespace ZEL {
namespace objectblocks {

namespace {

// The kept blocks; the store is never destroyed, so that a list freed
// while the process exits still finds it (its blocks stay reachable).
struct Store {
    std::mutex lock;
    std::vector<void*> blocks;
};

Store& store()
{
    static Store* s = [] {
        auto* made = new Store;
        made->blocks.reserve(kKeptBlocks);
        return made;
    }();
    return *s;
}

} // namespace

void* take()
{
    Store& s = store();
    {
        std::lock_guard<std::mutex> hold(s.lock);
        if (!s.blocks.empty()) {
            void* block = s.blocks.back();
            s.blocks.pop_back();
#ifdef ZEL_BLOCKS_POISON
            ASAN_UNPOISON_MEMORY_REGION(block, kBlockBytes);
#endif
            return block;
        }
    }
    return ::operator new(kBlockBytes);
}

void give(void* block)
{
    if (block == nullptr)
        return;
    Store& s = store();
    {
        std::lock_guard<std::mutex> hold(s.lock);
        if (s.blocks.size() < kKeptBlocks) {
            try {
                s.blocks.push_back(block);
#ifdef ZEL_BLOCKS_POISON
                // A kept block is out of use: any access to an object that
                // was in it is reported as after its end.
                ASAN_POISON_MEMORY_REGION(block, kBlockBytes);
#endif
                return;
            } catch (const std::bad_alloc&) {
            }
        }
    }
    ::operator delete(block);
}

} // namespace objectblocks
} // namespace ZEL
