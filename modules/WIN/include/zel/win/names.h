/*
 * The layer's name codec and path map, exported for tests, benchmarks and
 * the layer's own tools. Other modules pass Windows paths to the calls of
 * win.h; the one exception is the file access layer, which takes an
 * absolute Linux path to its drive form (MapPath, then UnmapPath) so that
 * the path's mount is looked up as the drive path's is.
 */
#ifndef ZEL_WIN_NAMES_H
#define ZEL_WIN_NAMES_H

#include <string>
#include <string_view>

#include "zel/win/wintypes.h"

namespace win {

/* Private-use characters of the codec. */
constexpr char16_t kBackslashChar = 0xF05C; /* a '\' byte inside a Linux name */
constexpr char16_t kRawMarker = 0xF1F1;     /* ends a name whose bytes are not UTF-8 */
constexpr char16_t kSpaceChar = 0xF028;     /* a trailing space that Windows would drop */

/* Linux name bytes -> UTF-16 (appended to out). Never fails: valid UTF-8 is
 * decoded (a '\' byte becomes U+F05C); a name that is not valid UTF-8 gives
 * each byte as its ISO-8859-1 character ('\' as U+F05C) followed by one
 * U+F1F1. */
ZEL_EXPORT void NameFromUnix(std::string_view bytes, std::u16string& out);

/* UTF-16 name -> Linux bytes (appended to out). The reverse of NameFromUnix:
 * a name that ends in U+F1F1 and whose other characters are all at most
 * U+00FF (or U+F05C) and, taken as bytes, are not valid UTF-8, is written
 * as those bytes. Any other name is written as UTF-8 with U+F05C -> '\',
 * U+F1F1..U+F1F3 -> 01..03 and a final U+F028 -> ' '. A lone surrogate, or
 * a '/' or NUL inside the name, gives ERROR_INVALID_NAME; a result over 255
 * bytes gives ERROR_FILENAME_EXCED_RANGE. Returns ERROR_SUCCESS. */
ZEL_EXPORT DWORD NameToUnix(std::u16string_view name, std::string& out);

/* Maps a Windows path (any form of the README) to a Linux path. Returns
 * ERROR_SUCCESS or the error of the form. Under a drive or a share, "."
 * and ".." components are resolved by name and never above its directory;
 * absolute Linux and relative paths keep them. The result may exceed
 * PATH_MAX; the file calls then resolve it component by component. */
ZEL_EXPORT DWORD MapPath(std::u16string_view path, std::string& native);

/* Maps a Linux absolute path back to "X:\rest" through the longest drive
 * root that covers it; ERROR_PATH_NOT_FOUND when none does. */
ZEL_EXPORT DWORD UnmapPath(std::string_view native, std::u16string& path);

/* Re-reads ZEL_PLATFORM_DRIVES, ZEL_PLATFORM_SHARES and ZEL_PLATFORM_PIPE_DIR
 * (the tables are read once, on first use; tests change them). Not to be
 * called while other threads use the layer. */
ZEL_EXPORT void ReloadPathTables();

/* Drive types of the drive table (GetDriveTypeW values). */
enum : UINT { DRIVE_UNKNOWN = 0, DRIVE_NO_ROOT_DIR = 1, DRIVE_REMOVABLE = 2, DRIVE_FIXED = 3,
              DRIVE_REMOTE = 4, DRIVE_CDROM = 5, DRIVE_RAMDISK = 6 };

} // namespace win

#endif
