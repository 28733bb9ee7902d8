/*
 * Blocks in which a list builds the objects of a large listing, kept by the
 * library between listings. A listing of thousands of rows makes thousands
 * of objects of a few hundred bytes; made one by one and freed with the
 * list, they leave the top of the C runtime's heap free, the runtime hands
 * it back to the system, and the next listing faults every page in again,
 * which costs more than making the objects. A block given back here stays
 * with the library (up to kKeptBlocks of them, whatever thread gives it),
 * so the next listing of the same size builds in pages already there.
 * Private to the library.
 */
#ifndef ZEL_CAMCPP_OBJECTBLOCKS_H
#define ZEL_CAMCPP_OBJECTBLOCKS_H

#include <stddef.h>

namespace ZEL {
namespace objectblocks {

// The size of every block, and how many emptied blocks are kept at most
// (16 MiB); blocks given back past that are freed.
constexpr size_t kBlockBytes = size_t{256} << 10;
constexpr size_t kKeptBlocks = 64;

// A block of kBlockBytes, aligned for any object: a kept one when there is
// one, else a new one. Throws std::bad_alloc when none can be had.
void* take();
// Gives a block from take() back; the objects in it must be destroyed
// already. Null does nothing.
void give(void* block);

} // namespace objectblocks
} // namespace ZEL

#endif
