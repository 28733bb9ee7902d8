/*
 * Replaces operator new and delete, in every form, for the one test program
 * that includes this header (include it from one source file only): the
 * allocation gFailIn counts down to fails with std::bad_alloc, or returns
 * null for the nothrow forms. new and delete always pair malloc with free.
 */
#ifndef LTFS_TESTS_FAILING_NEW_H
#define LTFS_TESTS_FAILING_NEW_H

#include <cstdlib>
#include <new>

/* Allocations to let through before the one that fails; -1: none fails. */
inline thread_local int gFailIn = -1;
/* Set when the allocation that failed was a nothrow one (it returned null;
 * the standard library's temporary buffers take that quietly). */
inline thread_local bool gFailedQuietly = false;

void* operator new(std::size_t size)
{
    if (gFailIn >= 0 && gFailIn-- == 0) {
        gFailedQuietly = false;
        throw std::bad_alloc();
    }
    void* p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
/* Every other form goes the same way, so that new and delete always pair. */
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return operator new(size);
    } catch (...) {
        gFailedQuietly = true;
        return nullptr;
    }
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void* operator new[](std::size_t size, const std::nothrow_t& nt) noexcept
{
    return operator new(size, nt);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

#endif
