/*
 * The C run time's descriptors and streams on the layer's handles: the
 * calls a caller uses to turn a file handle of CreateFileW into a stdio
 * stream, as the C run time of Windows offers them. Unlike the rest of the
 * layer, these calls report failures through errno (EBADF, EINVAL, ENOMEM),
 * as the C run time does, and leave the last error alone unless said
 * otherwise.
 */
#ifndef ZEL_WIN_CRT_H
#define ZEL_WIN_CRT_H

#include <cstdio>

#include "zel/win/winobj.h"

namespace win {

/* Flags of _open_osfhandle (only the access and append bits are read). */
constexpr int _O_RDONLY = 0x0000;
constexpr int _O_WRONLY = 0x0001;
constexpr int _O_RDWR = 0x0002;
constexpr int _O_APPEND = 0x0008;
constexpr int _O_TEXT = 0x4000;
constexpr int _O_BINARY = 0x8000;

/* A socket (a value from 0 to INT_MAX) is its own descriptor: it is
 * returned when open (flags are ignored). Otherwise the value is a file
 * handle of CreateFileW, which gives its own Linux descriptor. From then
 * on the descriptor owns the handle: closing the descriptor (_close) or a stream made on it (_fdopen, fclose) closes the
 * handle, as on Windows; closing the handle with CloseHandle also ends the
 * descriptor. With _O_APPEND every write goes to the end of the file
 * (O_APPEND). A handle that already has its descriptor gives the same one
 * again. -1 with errno EBADF for a descriptor that is not open or a handle
 * that is no file handle with data access (the fault hook sets the last
 * error and errno EBADF). */
ZEL_EXPORT int _open_osfhandle(intptr_t osfhandle, int flags);

/* The handle a descriptor of _open_osfhandle owns; any other open
 * descriptor (a socket's) is its own handle; -1 with errno EBADF when the
 * descriptor is not open. */
ZEL_EXPORT intptr_t _get_osfhandle(int fd);

/* A stdio stream over a descriptor, in the given fopen mode ("r", "w",
 * "a", with "b" and "+"). A descriptor of _open_osfhandle gets a stream of
 * our own (fopencookie) that reads, writes and seeks the descriptor, and
 * whose fclose closes the owning handle: the handle, its descriptor and
 * the stream all end together, nothing leaks. The mode never truncates
 * (the file was opened by CreateFileW); "a" writes at the end. Any other
 * descriptor gets fdopen(3). Null with errno EINVAL for a bad mode, the
 * fault hook (last error set) or an allocation failure (ENOMEM). */
ZEL_EXPORT FILE* _fdopen(int fd, const char* mode);

/* Closes a descriptor; one of _open_osfhandle closes its handle with it.
 * 0, or -1 with errno EBADF. */
ZEL_EXPORT int _close(int fd);

/* Our own call (Windows sizes an anonymous pipe only when CreatePipe makes
 * it): asks that the pipe behind a descriptor, such as a standard input or
 * output a shell's pipeline gave, hold `size` bytes (F_SETPIPE_SZ; the
 * system rounds up to whole pages). Returns the size then in force, or -1
 * with errno: EBADF for a descriptor that is not open or is no pipe, EPERM
 * or EBUSY when the system refuses that size (above its limit for an
 * unprivileged caller, or smaller than the bytes waiting); the pipe then
 * keeps the size it had. Fault hook "_setpipesize" (errno EBADF). */
ZEL_EXPORT int _setpipesize(int fd, uint32_t size);

/* Reopens a standard stream on a file (freopen(3)): "CONOUT$" and "CONIN$"
 * name the console's terminal (/dev/tty), any other name (UTF-8) goes
 * through the layer's path map. Null with errno set (and the last error,
 * from the errno map or the path map's error) when the file cannot be
 * opened; the stream is then closed, as freopen(3) leaves it. Fault hook
 * "freopen" (errno EIO). */
ZEL_EXPORT FILE* freopen(const char* path, const char* mode, FILE* stream);

} // namespace win

#endif
