/*
 * The C run time's file calls on Windows paths given as UTF-8 text
 * (fopen, remove), the narrow file search (FindFirstFileA,
 * FindNextFileA), the UTF-8 copy and delete (CopyFileA, DeleteFileA), and
 * the process environment (_putenv_s, getenv). Paths go through the layer's path map (README, Paths),
 * so "D:\dir\f" and "/dir\f" both work; names are UTF-8 both ways.
 */
#ifndef ZEL_WIN_CRTFILES_H
#define ZEL_WIN_CRTFILES_H

#include <cstdio>

#include "zel/win/win.h"

namespace win {

/* Opens a stream. Mode: "r", "w" or "a", optionally "+", "b", "t"
 * (ignored), and two more letters:
 *  - "x": creating fails when the name exists (ERROR_FILE_EXISTS, 80;
 *    errno EEXIST). Never follows a final symbolic link.
 *  - "p" (ours, private): a created file gets mode 0600 whatever the
 *    umask, and a final symbolic link is never followed. Opened for
 *    reading or appending, the file must be a regular file that belongs to
 *    the process's effective user and is writable by nobody else (no group
 *    or other write bit), else the call fails with ERROR_ACCESS_DENIED (5;
 *    errno EACCES): a file planted by another user is never read, nor are
 *    lines added to it.
 * Without "p", created files get 0666 less the umask. Null on failure with
 * the last error set (mapped path errors as for CreateFileW: 2, 3, 5, 123
 * for a drive-relative or rooted path) and errno set; an unknown mode
 * letter gives 87 (EINVAL). The stream is a plain stdio stream (fclose
 * closes it). The fault hook answers under "fopen". */
ZEL_EXPORT FILE* fopen(const char* path, const char* mode);

/* Deletes a file (not a directory). 0, or -1 with errno and the last error
 * set (2 when missing, 5 when refused). Fault hook: "remove". */
ZEL_EXPORT int remove(const char* path);

struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    char cFileName[MAX_PATH];
    char cAlternateFileName[14];
};

/* FindFirstFileW and FindNextFileW with UTF-8 names: the pattern is
 * UTF-8, each entry's name is given in UTF-8. A name whose UTF-8 form does
 * not fit in MAX_PATH bytes (with its terminator) is skipped. Same errors
 * as the wide calls; FindClose ends the search. Fault hooks:
 * "FindFirstFileA", "FindNextFileA". */
ZEL_EXPORT HANDLE FindFirstFileA(const char* fileName, WIN32_FIND_DATAA* data);
ZEL_EXPORT BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data);

/* GetFileAttributesW and CreateDirectoryW (winobj.h) with a UTF-8 path:
 * same answers and errors; a path that is not UTF-8 gives
 * ERROR_INVALID_PARAMETER. Fault hooks: "GetFileAttributesA",
 * "CreateDirectoryA". */
ZEL_EXPORT DWORD GetFileAttributesA(const char* fileName);
ZEL_EXPORT BOOL CreateDirectoryA(const char* pathName, SECURITY_ATTRIBUTES* sa);

/* Copies the file existingFileName to newFileName (UTF-8 paths, through
 * the path map). The data goes into a fresh temporary file
 * (".zelcopy-" and 16 hex digits, mode 0600 until the end) in the
 * destination's directory, with copy_file_range where the kernel offers
 * it, else sendfile, else read and write; the copy then takes the source's
 * permission bits, its extended attributes (the stored attribute word
 * among them) and its modification time (to the nanosecond; the access
 * time is the copy's own), and is renamed over newFileName. So a reader
 * never sees a half-written destination, and a copy that fails (a full
 * disk, a read error) removes its temporary file and leaves the
 * destination as it was. The source is followed when it is a symbolic
 * link; a destination that is a link is replaced, not written through.
 * Errors (FALSE, last error set; nothing is created):
 *   - source and destination one file (the same path, a hard link, a
 *     mapped alias): ERROR_SHARING_VIOLATION (32);
 *   - failIfExists and the destination exists: ERROR_FILE_EXISTS (80),
 *     also when it appears while the data is copied;
 *   - the source a directory or no regular file, the destination a
 *     directory, read-only (the stored attribute) or not writable, or
 *     the destination's directory not writable: ERROR_ACCESS_DENIED (5);
 *   - a missing source: 2 (3 when one of its directories is missing); a
 *     missing destination directory: ERROR_PATH_NOT_FOUND (3);
 *   - a null path: ERROR_INVALID_PARAMETER (87); mapping errors as for
 *     CreateFileW (ill-formed UTF-8 is read with U+FFFD in its place).
 * Fault hook: "CopyFileA". */
ZEL_EXPORT BOOL CopyFileA(const char* existingFileName, const char* newFileName, BOOL failIfExists);

/* DeleteFileW (winobj.h) with a UTF-8 path: same answers and errors (a
 * read-only file or a directory gives 5); a null path gives
 * ERROR_INVALID_PARAMETER. Fault hook: "DeleteFileA". */
ZEL_EXPORT BOOL DeleteFileA(const char* fileName);

/* Sets a variable of the process environment (setenv, replacing); an empty
 * value removes it (unsetenv). 0, or EINVAL (22) for a null or empty name,
 * a name holding "=", or a null value. Not thread-safe, as the C run
 * time's: no other thread may read the environment meanwhile. Children
 * started later inherit the environment. Fault hook: "_putenv_s" (it then
 * returns EINVAL). */
ZEL_EXPORT int _putenv_s(const char* name, const char* value);

/* The value of a variable, NULL when it is not set (getenv). */
ZEL_EXPORT char* getenv(const char* name);

} // namespace win

#endif
