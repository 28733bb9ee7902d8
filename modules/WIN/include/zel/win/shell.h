/*
 * The shell's calls the tools library makes: COM start-up, the shell-link
 * object over shortcut (.lnk) files, long path names, the shell's folders,
 * shell actions, icons (none on Linux) and the clipboard's text.
 * Conventions as in win.h: paths are Windows paths mapped by the path map;
 * calls that return an HRESULT set no last error unless they say so.
 *
 * Shortcut files are read as the public Shell Link Binary File Format lays
 * them out: a header of 0x4C bytes with the shell-link class id
 * 00021401-0000-0000-C000-000000000046, the link flags, the ID list
 * (skipped by its size), the LinkInfo block (where the target's local and
 * network forms are), the string data and the extra blocks (skipped by
 * their sizes). The file is hostile input: every size, offset and count is
 * checked against the file and the block that holds it, and a file that
 * breaks one is refused whole.
 */
#ifndef ZEL_WIN_SHELL_H
#define ZEL_WIN_SHELL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zel/win/wintypes.h"

namespace win {

using HRESULT = int32_t;
using HWND = void*;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
/* The HRESULT form of a Windows error code. */
constexpr HRESULT HRESULT_FROM_WIN32(DWORD e)
{
    return e == 0 ? S_OK : static_cast<HRESULT>((e & 0xFFFFu) | 0x80070000u);
}
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }

/* Nothing to start on Linux: S_OK every time; CoUninitialize does nothing. */
ZEL_EXPORT HRESULT CoInitialize(void* reserved);
ZEL_EXPORT void CoUninitialize();

/* Load modes and flags of the shell-link object. */
constexpr DWORD STGM_READ = 0;
constexpr DWORD SLR_NO_UI = 0x1;
constexpr DWORD SLR_NOSEARCH = 0x10;
constexpr DWORD SLGP_SHORTPATH = 0x1;
constexpr DWORD SLGP_UNCPRIORITY = 0x2;

/* The parts of a shortcut file the layer reads (the .lnk reader itself, for
 * the fuzz target and the tests). */
struct ShellLinkTarget {
    std::u16string local;   // LocalBasePath + CommonPathSuffix, or empty
    std::u16string network; // NetName "\" CommonPathSuffix, or empty
};
/* Parses a whole shortcut file held in memory. false (out left empty) when
 * any size, offset, count or terminator lies outside the file or the block
 * holding it, the header size is not 0x4C or the class id is another one.
 * ANSI texts are read as UTF-8 (the layer's code page), ill-formed bytes as
 * U+FFFD; Unicode texts as UTF-16LE. */
ZEL_EXPORT bool ParseShellLink(const uint8_t* data, size_t size, ShellLinkTarget& out);

/* The shell-link object (one per shortcut; not shared between threads). */
class ZEL_EXPORT ShellLinkW {
public:
    /* Reads the shortcut file `file` (read-only; mode must be STGM_READ).
     * S_OK; E_FAIL with the last error: the file's open error, or
     * ERROR_BAD_FORMAT (11) for a file the reader refuses or one over
     * 16 MiB. A failed load leaves the object empty. */
    HRESULT Load(LPCWSTR file, DWORD mode);
    /* Checks that the target exists, looked up through the path map (the
     * local form first), never searched for; no window is shown (the
     * window and flags are accepted: SLR_NO_UI | SLR_NOSEARCH). S_OK;
     * E_FAIL when nothing was loaded or the target is missing (the last
     * error says why). A shortcut that names no path resolves (GetPath
     * then gives none). */
    HRESULT Resolve(HWND window, DWORD flags);
    /* The target's path into `path` (cch units, terminator included), as
     * the shortcut stores it (Linux has no short names: SLGP_SHORTPATH
     * gives the same path): the local form first, or with SLGP_UNCPRIORITY
     * the network form first. A path longer than the buffer is cut and
     * terminated (Windows does the same). `findData`, when given, is zeroed
     * and receives the target's name. S_FALSE with an empty text when the
     * shortcut names no path; E_INVALIDARG for a null buffer or cch < 1. */
    HRESULT GetPath(LPWSTR path, int32_t cch, WIN32_FIND_DATAW* findData, DWORD flags);

private:
    bool loaded_ = false;
    ShellLinkTarget target_;
};

/* The long form of an existing path: the path itself (Linux has no short
 * names). The length copied without the terminator; when `cch` is too
 * small, the size needed with its terminator and nothing written; 0 with
 * the last error (the map's, or ERROR_FILE_NOT_FOUND) when the path does
 * not exist. */
ZEL_EXPORT DWORD GetLongPathNameW(LPCWSTR shortPath, LPWSTR longPath, DWORD cch);

/* Shell folders (SHGetFolderPathW). */
constexpr int32_t CSIDL_NETHOOD = 19;
constexpr int32_t CSIDL_PROFILE = 40;
constexpr int32_t CSIDL_FLAG_CREATE = 0x8000;
/* The folder `csidl` (the create flag accepted) in drive form into `path`
 * (MAX_PATH units):
 *   CSIDL_PROFILE: $HOME, or when unset or empty the user database's home
 *     directory of the real user;
 *   CSIDL_NETHOOD: "$XDG_DATA_HOME/zel/nethood" (XDG_DATA_HOME unset or
 *     empty: the profile's ".local/share"); never created, even with the
 *     create flag: a missing folder lists no places.
 * S_OK; E_FAIL when no drive of the map covers the folder or its drive form
 * does not fit MAX_PATH units; E_INVALIDARG for other folders or a null
 * path. */
ZEL_EXPORT HRESULT SHGetFolderPathW(HWND owner, int32_t csidl, HANDLE token, DWORD flags, LPWSTR path);

/* ShellExecuteW: performs an operation (null, "open" or "explore") on a
 * file, without a shell:
 *   - a URL "scheme://..." goes to xdg-open as it stands;
 *   - a regular file with an execute bit is started itself (posix_spawn, an
 *     argument vector), its parameters split by Windows' command-line rules,
 *     in the mapped directory (null: the current one); it is reaped by a
 *     detached thread;
 *   - anything else goes to xdg-open with its mapped path; its exit is
 *     waited for at most 10 s (scaled by ZEL_TEST_TIME_SCALE), later counts
 *     as started and a detached thread reaps it.
 * The show command is ignored. Answers (above 32 is success): 42 started;
 * 2 file missing, 3 directory missing, 5 access denied, 11 not executable
 * (ENOEXEC); xdg-open's exit 2 -> 2, 3 -> 31, any other failure -> 27;
 * xdg-open missing 32; another operation 31. */
ZEL_EXPORT intptr_t ShellExecuteW(HWND owner, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters,
                                  LPCWSTR directory, int32_t showCommand);
/* Windows' command-line rules for the parameters of a program (after its
 * name): blanks separate outside quotes; 2n backslashes and a quote give n
 * backslashes and toggle quoting, 2n+1 give n and a quote; "" inside
 * quotes is a quote. */
ZEL_EXPORT std::vector<std::u16string> SplitCommandLine(std::u16string_view line);

/* Icons. Linux has no icon handles: these calls give no icon. */
using HICON = void*;
constexpr UINT SHGFI_SMALLICON = 0x1;
constexpr UINT SHGFI_ICON = 0x100;
struct SHFILEINFOW {
    HICON hIcon;
    int32_t iIcon;
    DWORD dwAttributes;
    char16_t szDisplayName[MAX_PATH];
    char16_t szTypeName[80];
};
/* The icons at `index` of `file`: every handle asked for (`large`,
 * `small`, each `icons` long, either may be null) is set null and 0 icons
 * are extracted. */
ZEL_EXPORT UINT ExtractIconExW(LPCWSTR file, int32_t index, HICON* large, HICON* small, UINT icons);
/* A file's shell information. With SHGFI_ICON: `info` (when given and
 * `size` covers it) is zeroed, its icon null, and 0 (failure) is returned;
 * other flags: 0 as well. */
ZEL_EXPORT uintptr_t SHGetFileInfoW(LPCWSTR path, DWORD attributes, SHFILEINFOW* info, UINT size, UINT flags);

/* The clipboard: its text, read through a desktop helper.
 *
 *   if (OpenClipboard(nullptr)) {
 *       if (IsClipboardFormatAvailable(CF_UNICODETEXT))
 *           if (HGLOBAL h = GetClipboardData(CF_UNICODETEXT)) {
 *               const char16_t* text = (const char16_t*)GlobalLock(h);
 *               ...  // valid until GlobalUnlock / CloseClipboard
 *               GlobalUnlock(h);
 *           }
 *       CloseClipboard();
 *   }
 *
 * The helper is chosen when the clipboard is opened: with WAYLAND_DISPLAY
 * set (not empty) "wl-paste", else with DISPLAY set "xclip -selection
 * clipboard", looked up on PATH. It is started with posix_spawn and an
 * argument vector (never a shell), its standard input and error on
 * /dev/null, and given 5 s (scaled by ZEL_TEST_TIME_SCALE) to answer; one
 * still running then is stopped (SIGTERM, a bounded wait, SIGKILL) and
 * reaped. Text types, in the order preferred: "text/plain;charset=utf-8",
 * UTF8_STRING, "text/plain", STRING (Latin-1), TEXT; all but STRING are
 * read as UTF-8, ill-formed bytes as U+FFFD. */
using HGLOBAL = void*;
constexpr UINT CF_UNICODETEXT = 13;

/* Opens the clipboard for the calling thread (the window is ignored).
 * TRUE (also when this thread has it open already); FALSE with the last
 * error: ERROR_NOT_SUPPORTED (50) when no display is set, ERROR_FILE_NOT_
 * FOUND (2) when the helper is not on PATH, ERROR_ACCESS_DENIED when
 * another thread has it open. */
ZEL_EXPORT BOOL OpenClipboard(HWND owner);
/* TRUE when the clipboard offers text and `format` is CF_UNICODETEXT (the
 * helper lists the offered types; the clipboard need not be open). FALSE
 * otherwise, with the last error 0 when nothing offered is text or the
 * clipboard is empty (the helper fails), or the failure (no display, no
 * helper, ERROR_TIMEOUT). */
ZEL_EXPORT BOOL IsClipboardFormatAvailable(UINT format);
/* The clipboard's text (CF_UNICODETEXT only) as a block of terminated
 * UTF-16 that the clipboard owns until CloseClipboard. Null with the last
 * error: ERROR_CLIPBOARD_NOT_OPEN when this thread has not opened it,
 * ERROR_INVALID_PARAMETER for another format, ERROR_NOT_FOUND when no text
 * is offered, ERROR_TIMEOUT (1460) when the helper did not answer in time
 * (it is stopped), ERROR_IO_DEVICE (1117) when it failed,
 * ERROR_NOT_ENOUGH_MEMORY for a text over 256 MiB. */
ZEL_EXPORT HGLOBAL GetClipboardData(UINT format);
/* The first unit of a clipboard block, counting one lock more; null with
 * ERROR_INVALID_HANDLE for anything but a live block of the clipboard. */
ZEL_EXPORT void* GlobalLock(HGLOBAL block);
/* One lock less: TRUE while the block stays locked; FALSE with the last
 * error 0 when this was the last lock, ERROR_NOT_LOCKED when it was not
 * locked, ERROR_INVALID_HANDLE for anything else. */
ZEL_EXPORT BOOL GlobalUnlock(HGLOBAL block);
/* Closes the clipboard and releases its blocks. FALSE with
 * ERROR_CLIPBOARD_NOT_OPEN when this thread has not opened it. */
ZEL_EXPORT BOOL CloseClipboard();

} // namespace win

#endif
