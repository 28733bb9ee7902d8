/*
 * The Windows layer: anonymous pipes and threads, raw transfers of files
 * carrying the encrypted attribute, and the file-system controls that set
 * sparse, zeroed, reparse and compression state. Conventions as in win.h
 * (last error, path forms, fault hook keyed by the call's name).
 */
#ifndef ZEL_WIN_RAWIO_H
#define ZEL_WIN_RAWIO_H

#include "zel/win/winobj.h"

namespace win {

/* ---- Pipes ------------------------------------------------------------------
 * An anonymous pipe (pipe2 with O_CLOEXEC); its buffer is made `size` bytes
 * (F_SETPIPE_SZ, 131,072 when 0; a size the system refuses leaves its
 * default). ReadFile on the read end gives ERROR_BROKEN_PIPE (109) once the
 * write end is closed and the pipe is empty; WriteFile on the write end
 * gives 109 once the read end is closed. The pipe handles, like the
 * handles of FIFOs opened as \\.\pipe\NAME, never let SIGPIPE reach the
 * process: the signal is blocked around the write and a pending one that
 * the write raised is taken back with sigtimedwait; the process's signal
 * dispositions are never changed. */
ZEL_EXPORT BOOL CreatePipe(HANDLE* readPipe, HANDLE* writePipe, SECURITY_ATTRIBUTES* sa, DWORD size);
/* fsync of a file; nothing on a pipe or a FIFO. */
ZEL_EXPORT BOOL FlushFileBuffers(HANDLE file);

/* ---- Threads ----------------------------------------------------------------
 * Threads over pthreads. A thread starts with SIGPIPE blocked. Only one
 * thread may wait for a given thread handle. CloseHandle of a thread that
 * was never waited for detaches it. */
using LPTHREAD_START_ROUTINE = DWORD (*)(void* parameter);
constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD STILL_ACTIVE = 259;
/* flags and stack size are ignored (a suspended start is not offered);
 * *threadId, when given, receives a process-unique number. */
ZEL_EXPORT HANDLE CreateThread(SECURITY_ATTRIBUTES* sa, size_t stackSize, LPTHREAD_START_ROUTINE start,
                               void* parameter, DWORD flags, DWORD* threadId);
/* WAIT_OBJECT_0 once the thread has ended (pthread_join; later waits
 * return at once), WAIT_TIMEOUT when it did not end in time, WAIT_FAILED
 * with the error set for a handle that is no thread nor mutex.
 * On a mutex handle (mutex.h) only INFINITE is offered: flock(LOCK_EX)
 * until the lock is free, then WAIT_OBJECT_0 with the calling thread the
 * owner (a second wait by the owner counts once more). A holder that ended
 * without releasing also gives WAIT_OBJECT_0: the kernel dropped its lock.
 * Any other time-out on a mutex: WAIT_FAILED with ERROR_INVALID_PARAMETER. */
ZEL_EXPORT DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
/* The value the start routine returned, or STILL_ACTIVE while it runs. */
ZEL_EXPORT BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);

/* ---- Encrypted files ----------------------------------------------------------
 * Linux has no per-file encryption that a backup could carry without its
 * key; the encrypted attribute (0x4000) is a stored bit of the attribute
 * word, and the raw form is a container of our own, not ciphertext:
 *   "ZEFS" | u32 version 1 | u64 data length | data | u32 attribute word |
 *   u32 count | count x (u16 name length, name after "user.",
 *                        u32 value length, value)
 * all little-endian; the attributes are the `user.` extended attributes
 * outside `user.zelfam.`. */
constexpr DWORD CREATE_FOR_IMPORT = 1;
constexpr DWORD CREATE_FOR_DIR = 2;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_FILE_NOT_ENCRYPTED = 6007;
constexpr DWORD kRawChunk = 65536; /* largest chunk handed to an export callback */
using PFE_EXPORT_FUNC = DWORD (*)(BYTE* data, void* callbackContext, ULONG length);
using PFE_IMPORT_FUNC = DWORD (*)(BYTE* data, void* callbackContext, ULONG* length);

/* Sets (EncryptFileW) or clears (DecryptFileW) the stored encrypted bit of
 * a regular file or a directory; 5 for anything else. */
ZEL_EXPORT BOOL EncryptFileW(LPCWSTR fileName);
ZEL_EXPORT BOOL DecryptFileW(LPCWSTR fileName, DWORD reserved);
/* Opens a file for raw export (flags 0: it must carry the encrypted bit,
 * else ERROR_FILE_NOT_ENCRYPTED) or import (CREATE_FOR_IMPORT: the file is
 * created or emptied; a symbolic link in its place is refused). Directories
 * give ERROR_NOT_SUPPORTED. Returns a Windows error. */
ZEL_EXPORT DWORD OpenEncryptedFileRawW(LPCWSTR fileName, ULONG flags, void** context);
/* Hands the container to the callback in chunks of at most kRawChunk bytes;
 * a callback result other than 0 stops the export and is returned. The
 * data length is the size at the start; a file that shrinks meanwhile is
 * padded with zeros, one that grows is cut at that length. */
ZEL_EXPORT DWORD ReadEncryptedFileRaw(PFE_EXPORT_FUNC exportCallback, void* callbackContext,
                                      void* context);
/* Asks the callback for the next bytes until it gives 0 of them; the data
 * goes to the file as it arrives, each attribute is set once its value is
 * complete (one value is held at a time, whatever the count announced),
 * the attribute word (with the encrypted bit) at the end. A container that is cut
 * short or whose lengths are out of range gives ERROR_INVALID_DATA (13);
 * names in the reserved `zelfam.` space are refused the same way. */
ZEL_EXPORT DWORD WriteEncryptedFileRaw(PFE_IMPORT_FUNC importCallback, void* callbackContext,
                                       void* context);
ZEL_EXPORT void CloseEncryptedFileRaw(void* context);
/* Our own call: the length of the container an export of the file would
 * give now (for callers that announce a length before the data). */
ZEL_EXPORT BOOL QueryEncryptedFileRawSize(LPCWSTR fileName, uint64_t* size);

/* ---- File-system controls (DeviceIoControl) -----------------------------------
 * Besides FSCTL_GET_REPARSE_POINT:
 *  - FSCTL_SET_SPARSE: the stored sparse bit (0x200) of a regular file; an
 *    optional one-byte input FALSE clears it. Through a handle with read
 *    and write access, setting it also gives the file holes where its data
 *    is zero: the data ranges that lseek's SEEK_DATA and SEEK_HOLE find are
 *    read in pieces of 1 MiB, and every run of whole file-system blocks
 *    (st_blksize, counted from offset 0; the last block of the file counts
 *    as whole) that reads as zeros is punched (fallocate
 *    FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE). The contents and the size
 *    stay byte for byte, as do the file pointer and the modification time
 *    (put back when the caller may set it). A file system that cannot
 *    punch (EOPNOTSUPP, ENOSYS) keeps the file as it is, and the call
 *    succeeds; a read or a punch that fails otherwise gives its mapped
 *    error, the bit stored and the contents whole. The run is read and then
 *    punched: data written into it by someone else in between is lost, so
 *    the file must not be written meanwhile (the restore's own handle sets
 *    the bit at its close). Clearing the bit through a handle with write
 *    access allocates the file's holes (fallocate, the size kept), as
 *    Windows fills the sparse ranges of a file that stops being sparse; a
 *    file system that cannot allocate keeps them (the file is then still
 *    described as sparse), one without room gives 112 and keeps the bit.
 *    Through any other handle the bit alone changes.
 *  - FSCTL_SET_ZERO_DATA: input two i64 (offset, beyond final zero); never
 *    grows the file. On a sparse file (stored bit or holes) the range inside
 *    the file is punched (fallocate, size kept); on any other its blocks
 *    stay (FALLOC_FL_ZERO_RANGE), so that zeroing does not make it sparse.
 *    Where the file system has neither, zeros are written. Needs write
 *    access.
 *  - FSCTL_SET_REPARSE_POINT: reparse data of a tag other than symbolic link
 *    and mount point, checked as the reading twin checks it, is stored in
 *    `user.zelfam.reparse` of a file or directory (links and junctions are
 *    made by their creation calls: ERROR_NOT_SUPPORTED).
 *  - FSCTL_SET_COMPRESSION: input u16 format; 0 clears the stored
 *    compressed bit (0x800), any other sets it. */
constexpr DWORD FSCTL_SET_SPARSE = 0x000900C4u;
constexpr DWORD FSCTL_SET_ZERO_DATA = 0x000980C8u;
constexpr DWORD FSCTL_SET_REPARSE_POINT = 0x000900A4u;
constexpr DWORD FSCTL_SET_COMPRESSION = 0x0009C040u;
constexpr WORD COMPRESSION_FORMAT_NONE = 0;
constexpr WORD COMPRESSION_FORMAT_DEFAULT = 1;

/* Volume flags that GetVolumeInformationW adds to every volume, from the
 * layer setting ZEL_PLATFORM_VOLUME_FLAGS (a number; only compression 0x10
 * and encryption 0x20000 are honoured). */
constexpr DWORD FILE_FILE_COMPRESSION = 0x10;
constexpr DWORD FILE_SUPPORTS_ENCRYPTION = 0x20000;

/* Reserves the space of a file up to its current file pointer: the file is
 * grown there with fallocate (blocks allocated), or with ftruncate where
 * the file system cannot allocate. A file already that long is left alone. */
ZEL_EXPORT BOOL SetFileAllocation(HANDLE file);

} // namespace win

#endif /* ZEL_WIN_RAWIO_H */
