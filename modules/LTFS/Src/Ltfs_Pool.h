/*
 * Small blocks for the entries of large indexes.
 *
 * An index of a million files holds millions of small objects: its
 * entries, their extents and their packed attributes. Taken one by one
 * from the C library's heap, each costs a header, and the first touch of
 * every 4 KiB page of them costs a page fault, which on a virtual machine
 * weighs as much as reading the document itself. Here they come from
 * regions of 2 MiB that the kernel is asked to back with large pages
 * (a hint it may refuse); a region is cut into pages of 64 KiB, each page
 * holding blocks of one size class (multiples of 16 bytes). A region goes
 * back to the system once none of its blocks is in use.
 *
 * Thread-safe. Builds with a sanitizer take every block from operator new,
 * so that each one is checked as any other allocation.
 */
#ifndef LTFS_POOL_H
#define LTFS_POOL_H

#include <cstddef>

namespace ltfspool {

/* Blocks up to this size come from the regions; larger ones from
 * operator new. */
constexpr size_t kLargest = 256;

/* A block of at least `size` bytes, aligned for any small object; throws
 * std::bad_alloc. */
void* allocate(size_t size);
/* Gives back a block of allocate (null is allowed). */
void release(void* block) noexcept;

} // namespace ltfspool

#endif
