/*
 * The registry, read-only: keys and string values of a hive kept as a text
 * file, and the calls that read them. Conventions as in win.h (fault hook
 * keyed by the call's name); like Windows' registry calls these return the
 * error instead of setting the last error.
 *
 * Store: one file per hive in the directory named by ZEL_PLATFORM_REGISTRY
 * (default /etc/zel/registry); HKEY_LOCAL_MACHINE is the file "HKLM",
 * HKEY_CLASSES_ROOT the file "HKCR". The
 * file is read whole when a key is opened (nothing is cached), as text:
 *
 *   ; a comment
 *   [Software\Avid Technology\DETVendor]
 *   VendorDirectory=/opt/det
 *   @=the key's default value
 *
 * A line "[path]" opens the key of that path (every character between the
 * brackets, no trimming); a line "name=value" sets a string value (REG_SZ)
 * of the key opened last: the name is the text before the first "=", the
 * value everything after it up to the line end, taken as it stands (no
 * escapes, no quotes, no trimming); the name "@" is the key's default
 * value. Lines end at LF; a CR before it is dropped. Empty lines, lines
 * starting with ";", lines without "=" and values before the first key are
 * skipped. Key paths and value names compare without regard to the case of
 * ASCII letters; the first of two equal names counts.
 *
 * The hive names libraries that get loaded, so a file that another user
 * could have written is never read: a file that is not a regular file, is
 * owned by another user than root or the effective one, or is writable by
 * its group or others gives ERROR_ACCESS_DENIED (5), and so does a file over
 * kMaxHiveBytes or with a line over kMaxHiveLine bytes (without its line
 * end). A NUL byte in it gives ERROR_BADDB (1009). A missing file or
 * directory gives ERROR_FILE_NOT_FOUND (2), as a missing key does.
 */
#ifndef ZEL_WIN_REGISTRY_H
#define ZEL_WIN_REGISTRY_H

#include "zel/win/services.h"

namespace win {

constexpr DWORD ERROR_BADDB = 1009;
constexpr REGSAM KEY_QUERY_VALUE = 0x1;
constexpr REGSAM KEY_READ = 0x20019;

constexpr DWORD kMaxHiveBytes = 1u << 20; /* 1 MiB */
constexpr DWORD kMaxHiveLine = 1u << 16;  /* 64 KiB */

/* Opens a key for reading. `key` is HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT or a key this call
 * opened (subKey is then below it, joined with a backslash); subKey null or
 * empty opens the same key again. options and access are not checked (the
 * store has no writer). Another root, or a key the hive lacks, gives
 * ERROR_FILE_NOT_FOUND; the hive's own refusals as above;
 * ERROR_INVALID_PARAMETER for a null result; ERROR_INVALID_HANDLE for a
 * handle that is no key. *result is null after a failure. The key holds the
 * values it had when opened. Close it with RegCloseKey. */
ZEL_EXPORT LSTATUS RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, REGSAM access, HKEY* result);

/* Reads a string value (null or empty name, or "@": the default value).
 * *type, when asked, gets REG_SZ. data null with size given: *size gets the
 * value's length + 1 (its terminator) and the call succeeds. A *size below
 * that gives ERROR_MORE_DATA (234) with the size needed in *size, and
 * nothing is copied. Otherwise the value and its terminator are copied and
 * *size gets their length. A missing value gives ERROR_FILE_NOT_FOUND;
 * size null with data given gives ERROR_INVALID_PARAMETER; reserved must be
 * null. */
ZEL_EXPORT LSTATUS RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                                    DWORD* size);

/* The same over UTF-16 names, for keys of the hive store (those opened by
 * RegOpenKeyExA, or by RegOpenKeyExW below HKEY_CLASSES_ROOT): *type gets
 * REG_SZ or REG_EXPAND_SZ (handed back unexpanded), sizes count bytes of
 * UTF-16 with the terminator. Other handles give ERROR_INVALID_HANDLE. */
ZEL_EXPORT LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD* reserved, DWORD* type, BYTE* data,
                                    DWORD* size);

/* RegCloseKey (services.h) closes these keys too. */

} // namespace win

#endif
