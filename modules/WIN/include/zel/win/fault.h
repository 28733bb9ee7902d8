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
 * Arming and clearing are thread-safe; a call without armed faults pays one
 * relaxed atomic load.
 */
#ifndef ZEL_WIN_FAULT_H
#define ZEL_WIN_FAULT_H

#include "zel/win/wintypes.h"

namespace win {

ZEL_EXPORT void InjectFault(const char* call, DWORD error, uint32_t skip = 0,
                            int32_t times = 1);
ZEL_EXPORT void ClearFaults();

} // namespace win

#endif
