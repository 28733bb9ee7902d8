/*
 * The Windows layer: backup reading and writing of an object's streams and
 * its security descriptor. Conventions as in win.h.
 */
#ifndef ZEL_WIN_BACKUP_H
#define ZEL_WIN_BACKUP_H

#include "zel/win/winobj.h"

namespace win {

/* Stream ids of the backup stream headers. */
constexpr DWORD BACKUP_DATA = 1;
constexpr DWORD BACKUP_SECURITY_DATA = 3;
constexpr DWORD BACKUP_ALTERNATE_DATA = 4;
constexpr DWORD BACKUP_REPARSE_DATA = 8;
constexpr DWORD BACKUP_SPARSE_BLOCK = 9;

/* Named streams (4): NAME of ":NAME:$DATA" holds at most this many UTF-16
 * units (the system's limit for a stream name), and names that begin with
 * the reserved prefix belong to the layer's own state (BackupWrite refuses
 * them). */
constexpr DWORD kMaxStreamNameUnits = 255;
constexpr const char16_t* kReservedStreamPrefix = u"zelfam.";

/* The 20-byte header in front of each stream (little-endian, packed). */
struct WIN32_STREAM_ID_HEADER {
    DWORD dwStreamId;
    DWORD dwStreamAttributes;
    uint64_t Size;
    DWORD dwStreamNameSize;
};
constexpr DWORD kStreamHeaderSize = 20;

/* BackupRead: the object's streams, in order, each a 20-byte header, its
 * name (UTF-16) and its content:
 *   1 data (regular files only; BackupSeek skips it unread);
 *   3 security: a self-relative descriptor, owner S-1-22-1-uid, group
 *     S-1-22-2-gid, allow entries for owner, group and Everyone (S-1-1-0)
 *     from the rwx bits, an entry of mask 0 for S-1-22-3-<bits> carrying the
 *     setuid/setgid/sticky bits when set, then the entries kept in
 *     `user.zelfam.sd`;
 *   4 one per `user.` extended attribute outside `user.zelfam.`, named
 *     ":NAME:$DATA", sorted by name;
 *   8 the reparse data of an object opened as a reparse point.
 * Sparse-block streams (9) are never produced. A call reads at most to the
 * end of the current stream; 0 bytes read means no stream is left.
 * `context` starts null; a call with abort TRUE frees it. The list of
 * streams is made at the first call: on a handle opened for reading only it
 * comes from what the handle keeps (the object as it was at its
 * description: see GetFileInformationByHandle in win.h), so an object
 * described once costs no second look; the data stream then has the
 * described size (a file that shrank since reads as zeros past its end). */
ZEL_EXPORT BOOL BackupRead(HANDLE file, BYTE* buffer, DWORD toRead, DWORD* read, BOOL abort,
                           BOOL processSecurity, void** context);
/* Skips up to the given bytes of the current stream's content; FALSE with
 * ERROR_SEEK when the stream ended before (what was skipped is reported). */
ZEL_EXPORT BOOL BackupSeek(HANDLE file, DWORD lowBytes, DWORD highBytes, DWORD* lowSeeked,
                           DWORD* highSeeked, void** context);
/* BackupWrite: a sequence of streams as BackupRead gives them, cut
 * anywhere. 3 applies a descriptor (S-1-22 owner and group with fchownat,
 * then an access list of the synthesized shape with chmod; other entries
 * are kept in `user.zelfam.sd`); 4 sets `user.NAME` (a name in the
 * reserved `zelfam.` space fails with ERROR_ACCESS_DENIED); 8 sets reparse
 * data (a symbolic-link tag makes the link, other tags go to
 * `user.zelfam.reparse` once checked as FSCTL_SET_REPARSE_POINT checks
 * them: at most MAXIMUM_REPARSE_DATA_BUFFER_SIZE bytes, a junction's names
 * inside its data, else ERROR_INVALID_REPARSE_DATA); 9 writes a u64 offset then data with pwrite;
 * other ids are consumed. `context` starts null; abort TRUE frees it. */
ZEL_EXPORT BOOL BackupWrite(HANDLE file, BYTE* buffer, DWORD toWrite, DWORD* written, BOOL abort,
                            BOOL processSecurity, void** context);

/* The self-relative descriptor of an object, as stream 3 carries it.
 * ERROR_INSUFFICIENT_BUFFER with the size needed when it does not fit. */
ZEL_EXPORT BOOL GetFileSecurityW(LPCWSTR fileName, DWORD info, void* descriptor, DWORD size,
                                 DWORD* needed);

/* The same descriptor for an open handle (on a handle opened for reading
 * only, owner, group and mode as the handle keeps them). */
ZEL_EXPORT BOOL GetKernelObjectSecurity(HANDLE handle, DWORD info, void* descriptor, DWORD size,
                                        DWORD* needed);

} // namespace win

#endif /* ZEL_WIN_BACKUP_H */
