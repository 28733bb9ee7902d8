/*
 * System message texts of the Windows layer.
 */
#ifndef ZEL_WIN_MESSAGE_H
#define ZEL_WIN_MESSAGE_H

#include <cstdarg>

#include "zel/win/wintypes.h"

namespace win {

constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100u;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200u;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000u;
constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;

/* Only FORMAT_MESSAGE_FROM_SYSTEM is known (else 0 with
 * ERROR_INVALID_PARAMETER); the source, the language and the inserts are
 * ignored. The text of a Windows code is strerror_r, in the C locale, of
 * the errno that the layer's error table maps to that code (5 gives
 * "Permission denied", the text of EACCES); a code that no errno maps to
 * gives 0 with ERROR_MR_MID_NOT_FOUND (317), so does 0. The text carries
 * no line end. With FORMAT_MESSAGE_ALLOCATE_BUFFER, `buffer` is really a
 * char** that receives a new block (free it with LocalFree); otherwise the
 * text is copied into buffer of `size` bytes (122 when it does not fit).
 * Returns the text's length without the terminator. */
ZEL_EXPORT DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD languageId,
                                char* buffer, DWORD size, va_list* arguments);

/* The errno that the layer's error table maps to a Windows code (the first
 * one the README lists for it), or 0 when none does. */
ZEL_EXPORT int ErrnoFromError(DWORD error);

} // namespace win

#endif
