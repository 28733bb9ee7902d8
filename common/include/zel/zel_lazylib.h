/*
 * Shared libraries bound on first use.
 *
 * A library linked in the usual way is loaded and relocated when the process
 * starts, whether or not the process ever calls it. For the large ones that
 * only some jobs need (libcrypto for digests, ICU for normalisation and case
 * folding) this is several milliseconds per process, more than a short job
 * spends on its data. Those libraries are therefore opened the first time a
 * function of theirs is needed, and their functions called through pointers
 * resolved then.
 *
 * Usage: a struct of function pointers typed from the library's own header
 * (decltype(&::name)), filled once by a function-local static initialiser
 * (thread-safe) with ZEL_LAZY_BIND; null when the library or one of its
 * functions is missing, and the caller takes its failure path.
 *
 * Header-only; C++.
 */
#ifndef ZEL_LAZYLIB_H
#define ZEL_LAZYLIB_H

#include <dlfcn.h>

namespace zel {

/* Opens `soname` for the rest of the process (it is never closed: pointers
 * into it live in statics). Null when it cannot be loaded. */
inline void* openLibrary(const char* soname)
{
    return ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
}

/* Resolves `symbol` of `lib` into `slot`. False (and a null slot) when the
 * library has no such symbol. */
template <class F> bool bindSymbol(void* lib, const char* symbol, F*& slot)
{
    slot = reinterpret_cast<F*>(::dlsym(lib, symbol));
    return slot != nullptr;
}

} // namespace zel

/* Two-step stringification: names that are macros (ICU's versioned entry
 * points) are expanded first. */
#define ZEL_LAZY_STR2(x) #x
#define ZEL_LAZY_STR(x) ZEL_LAZY_STR2(x)

/* Binds member `field` of `api` to the symbol that `name` expands to. */
#define ZEL_LAZY_BIND(lib, api, field, name) zel::bindSymbol((lib), ZEL_LAZY_STR(name), (api).field)

#endif
