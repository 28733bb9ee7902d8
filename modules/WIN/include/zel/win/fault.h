/*
 * Fault injection for tests: makes a chosen call of the layer fail with a
 * chosen Windows error, so that the error paths of every module can be
 * exercised without a broken disk.
 *
 * A fault is keyed by the call's name ("FindNextFileW", "HeapAlloc", ...).
 * The call succeeds `skip` times, then fails `times` times (-1: for ever)
 * with `error` (last error set, nothing done), then behaves normally again.
 * Faults can also be armed for a whole process through the environment
 * variable ZEL_WIN_FAULTS, read when the library is loaded:
 *     ZEL_WIN_FAULTS="FindNextFileW=1117@3,HeapCreate=8"
 * (name=error[@skip[xtimes]]), which is how command-line oracles use it.
 * A fault can also be armed for one object (InjectFaultOn below): a call
 * meets the faults of its name first, then, once its path is mapped, those
 * of its object. ClearFaults disarms both kinds. Arming and clearing are
 * thread-safe; a call without armed faults pays one relaxed atomic load.
 */
#ifndef ZEL_WIN_FAULT_H
#define ZEL_WIN_FAULT_H

#include "zel/win/wintypes.h"

namespace win {

ZEL_EXPORT void InjectFault(const char* call, DWORD error, uint32_t skip = 0,
                            int32_t times = 1);
// As InjectFault, for the calls on one object: only a call whose path the
// layer maps to `linuxPath` (the Linux path as it opens it, e.g.
// "/tmp/t/src/b") counts and fails, as when the object was removed or
// broke between two calls of a caller. The calls that describe a path
// honour it: GetFileAttributesExW, GetFileAttributesW,
// GetFileInformationByName and FindFirstFileW of a name without
// wildcards. A null or empty path arms nothing.
ZEL_EXPORT void InjectFaultOn(const char* call, const char* linuxPath, DWORD error,
                              uint32_t skip = 0, int32_t times = 1);
ZEL_EXPORT void ClearFaults();

} // namespace win

#endif
