// A memory trio that remembers every live block, for the tests and the
// fuzz target of the server client.
#ifndef ZEL_CAM_ARENA_H
#define ZEL_CAM_ARENA_H

#include <cstdlib>
#include <unordered_set>

namespace camtest {

// A memory trio that remembers every live block: what the capacity flags
// hand over to the caller is swept at the end of a test, and a session
// without those flags must leave nothing behind.
struct Arena {
    static std::unordered_set<void*>& live()
    {
        static std::unordered_set<void*> set;
        return set;
    }
    static void* m(size_t n)
    {
        void* p = malloc(n);
        if (p)
            live().insert(p);
        return p;
    }
    static void* r(void* p, size_t n)
    {
        void* q = realloc(p, n);
        if (q) {
            live().erase(p);
            live().insert(q);
        }
        return q;
    }
    static void f(void* p)
    {
        if (p) {
            live().erase(p);
            free(p);
        }
    }
    // Frees what is left; returns how many blocks that was.
    static size_t sweep()
    {
        size_t n = live().size();
        for (void* p : live())
            free(p);
        live().clear();
        return n;
    }
};

} // namespace camtest

#endif
