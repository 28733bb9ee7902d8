/*
 * Name matching and the tick clock: what a walk over directories needs
 * besides the search calls of win.h.
 */
#ifndef ZEL_WIN_SEARCH_H
#define ZEL_WIN_SEARCH_H

#include "zel/win/wintypes.h"

namespace win {

/* Matches a name (not a path) against a pattern list. Patterns are separated
 * by ";" and the blanks before each are skipped; the name matches when one
 * pattern matches. In a pattern "*" matches any run of characters (the empty
 * run too), "?" exactly one character (a surrogate pair counts as one), and
 * every other character itself after simple case folding, so the match
 * ignores case ("[" is an ordinary character). The pattern "*.*" matches
 * every name, names without a dot too. An empty pattern matches nothing.
 * FALSE for a null name or pattern. Never sets the last error. */
ZEL_EXPORT BOOL PathMatchSpecW(LPCWSTR name, LPCWSTR patterns);

/* Milliseconds of a monotonic clock since an arbitrary start, plus what the
 * tests added with AdvanceTickCount. Never fails. */
ZEL_EXPORT uint64_t GetTickCount64();

/* Tests only: moves the clock of GetTickCount64 forward by `ms` for the
 * whole process, so that time budgets can be exercised without sleeping. */
ZEL_EXPORT void AdvanceTickCount(uint64_t ms);

/* Tests only: from now on every read of GetTickCount64 first moves the
 * clock forward by `ms` (0 stops it), so that a budget runs out inside a
 * call at a known point. */
ZEL_EXPORT void SetTickCountStep(uint64_t ms);

} // namespace win

#endif
