/*
 * Private profile (INI) files and temporary files: what a program that
 * reads a setting from an INI file, through a copy when it must, needs.
 * Conventions as in win.h (last error, path forms, fault hook keyed by the
 * call's name).
 */
#ifndef ZEL_WIN_PROFILE_H
#define ZEL_WIN_PROFILE_H

#include "zel/win/wintypes.h"

namespace win {

constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;

/* ---- INI files ---------------------------------------------------------------
 * The file is read whole at each call (nothing is cached) and decoded: a
 * file that begins with FF FE is UTF-16LE (an odd last byte is ignored);
 * any other is UTF-8, with a leading EF BB BF skipped and ill-formed bytes
 * read by MultiByteToWideChar's replacement rule. The text ends at its
 * first NUL unit. Lines end at LF, CR LF or CR; each is trimmed of blanks
 * (spaces and tabs). An empty line, or one starting with ";", is skipped.
 * A line starting with "[" opens the section named by what follows, up to
 * the first "]" or the end of the line, trimmed. A line holding "=" is a
 * key (the text before the first "=", trimmed) with its value (the text
 * after it, trimmed; one pair of matching quotes, " or ', around it is
 * dropped); any other line, and keys before the first section, are
 * ignored. Names compare as PathMatchSpecW compares characters (simple
 * case folding); for a name given twice the first section, and in it the
 * first key, is the one read: a later section of the same name adds
 * nothing. An empty name is never listed, and an empty key is never
 * found. */

/* Reads a value, or a list, into `returned` (`size` units):
 *  - section and key given: the key's value; when the section, the key or
 *    the file is missing, the default instead (null counts as empty) with
 *    its trailing blanks removed. The text is cut to size - 1 units when
 *    longer and always terminated (nothing is written when size is 0).
 *    Returns the units copied without the terminator.
 *  - key null: the key names of the section, each terminated, and one
 *    more terminator after the last; a section that is missing or has no
 *    keys gives the default as above.
 *  - section null: the section names, each once, in the same form (an empty
 *    list is two terminators, returning 0).
 *  A list that does not fit is cut inside its last name and ends with two
 *  terminators; it returns size - 2. With size 1 a list is one terminator
 *  (0). Returns the units written before the final terminator.
 * The last error is ERROR_FILE_NOT_FOUND when the default was used for a
 * missing section or key, the mapped error when the file cannot be opened
 * or read (ERROR_NOT_ENOUGH_MEMORY for a file of 2 GiB or more, which is
 * not read), and ERROR_SUCCESS otherwise. The call cannot fail: every
 * road gives a text. Fault hook: "GetPrivateProfileStringW" (the file
 * counts as unreadable). */
ZEL_EXPORT DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultText,
                                          LPWSTR returned, DWORD size, LPCWSTR fileName);

/* ---- Temporary files ---------------------------------------------------------- */

/* The temporary directory in Windows form with a final backslash: TMPDIR
 * when it holds an absolute Linux path, else /tmp, mapped back through the
 * drive table (its existence is not checked, as on Windows). Returns its
 * length without the terminator; when size (in units) is too small, the
 * size needed with the terminator, and nothing is written. 0 with
 * ERROR_PATH_NOT_FOUND when no drive covers the directory. */
ZEL_EXPORT DWORD GetTempPathW(DWORD size, LPWSTR buffer);

/* Forms "<dir>\<pre>XXXX.TMP" in `tempFileName` (MAX_PATH units): dir is
 * pathName (a backslash added when it has none at its end), pre the first
 * three characters of prefix (null: none), XXXX four upper-case hexadecimal
 * digits.
 *  - unique not 0: its low 16 bits are the digits; nothing is created and
 *    `unique` is returned.
 *  - unique 0: numbers are tried from a random start until a name is free,
 *    and that file is created empty (O_EXCL, never through a final link) with
 *    mode 0600 whatever the umask allows beyond it: a Linux temporary
 *    directory is shared by every user, where Windows' is the user's own.
 *    Returns the number used; ERROR_FILE_EXISTS when all 65,535 are taken.
 * 0 with ERROR_INVALID_PARAMETER for a null path or output,
 * ERROR_BUFFER_OVERFLOW when the name would not fit MAX_PATH units, or the
 * mapped error of the creation (ERROR_PATH_NOT_FOUND for a missing
 * directory). */
ZEL_EXPORT UINT GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefix, UINT unique,
                                 LPWSTR tempFileName);

} // namespace win

#endif
