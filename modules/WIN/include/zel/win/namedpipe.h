/*
 * Named pipes, server ends: a pipe "\\.\pipe\NAME" is a Unix-domain stream
 * socket listening at NAME, folded to lower case, in the layer's pipe
 * directory (README, "Named pipes"). Conventions as in win.h (last error,
 * fault hook keyed by the call's name).
 */
#ifndef ZEL_WIN_NAMEDPIPE_H
#define ZEL_WIN_NAMEDPIPE_H

#include "zel/win/winobj.h"

namespace win {

constexpr DWORD PIPE_ACCESS_INBOUND = 0x1;
constexpr DWORD PIPE_ACCESS_OUTBOUND = 0x2;
constexpr DWORD PIPE_ACCESS_DUPLEX = 0x3;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;
constexpr DWORD PIPE_TYPE_BYTE = 0x0;
constexpr DWORD PIPE_READMODE_BYTE = 0x0;
constexpr DWORD PIPE_WAIT = 0x0;
constexpr DWORD PIPE_UNLIMITED_INSTANCES = 255;
constexpr DWORD ERROR_IO_PENDING = 997;
constexpr DWORD ERROR_PIPE_CONNECTED = 535;

/* The state of an overlapped operation; the layer keeps nothing in it but
 * reads it as the mark of an overlapped call. */
struct OVERLAPPED {
    uintptr_t Internal;
    uintptr_t InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};

/* Creates the server end of "\\.\pipe\NAME": a stream socket bound at NAME
 * (ASCII letters folded to lower case, as Windows compares pipe names
 * without case) in the pipe directory, mode 0600, listening for one client.
 * The pipe directory (ZEL_PLATFORM_PIPE_DIR, default /tmp/zel-pipe) is made
 * 0700 when missing and refused with ERROR_ACCESS_DENIED when another user
 * owns it or others may write it. A socket left behind by a pipe nobody
 * serves any more is replaced; one that a live server listens on gives
 * ERROR_PIPE_BUSY (231), as does any other file of that name; a path too
 * long for a socket address gives ERROR_FILENAME_EXCED_RANGE (206); any
 * other form of name ERROR_INVALID_NAME. Security attributes never widen
 * access (a null access list still leaves the socket to its owner); handles
 * are never inherited. Only one instance, byte mode. The modes, sizes and
 * time-out are otherwise ignored. */
ZEL_EXPORT HANDLE CreateNamedPipeW(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances,
                                   DWORD outBufferSize, DWORD inBufferSize, DWORD defaultTimeOut,
                                   SECURITY_ATTRIBUTES* securityAttributes);

/* Waits for the client. With an OVERLAPPED the listening socket itself is
 * the pending connect: FALSE with ERROR_IO_PENDING (997), or with
 * ERROR_PIPE_CONNECTED (535) when a client was already waiting (it is
 * accepted). Without one, blocks until a client comes (TRUE), or FALSE
 * with 535 when one is already connected. ReadFile and WriteFile on the
 * pipe handle accept the client first when none is connected (blocking);
 * once the client has closed, ReadFile gives ERROR_BROKEN_PIPE (109) and
 * WriteFile 109 or 232, without SIGPIPE. */
ZEL_EXPORT BOOL ConnectNamedPipe(HANDLE pipe, OVERLAPPED* overlapped);

/* Drops the client (if any) and keeps listening for the next one. */
ZEL_EXPORT BOOL DisconnectNamedPipe(HANDLE pipe);

/* CloseHandle of a pipe closes the client and the listening socket and
 * removes the socket file when it is still the one this pipe bound. */

} // namespace win

#endif
