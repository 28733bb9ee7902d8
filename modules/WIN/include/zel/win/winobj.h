/*
 * The Windows layer, second slice: file handles with data, times, attributes
 * and reparse data; security names; volumes and network resources; named
 * streams and access checks. Conventions as in win.h (last error, path
 * forms, fault hook keyed by the call's name).
 */
#ifndef ZEL_WIN_WINOBJ_H
#define ZEL_WIN_WINOBJ_H

#include "zel/win/win.h"

namespace win {

/* ---- Constants of this slice ---------------------------------------------- */

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD GENERIC_EXECUTE = 0x20000000u;
constexpr DWORD DELETE = 0x00010000u;
constexpr DWORD READ_CONTROL = 0x00020000u;
constexpr DWORD WRITE_DAC = 0x00040000u;
constexpr DWORD WRITE_OWNER = 0x00080000u;
constexpr DWORD SYNCHRONIZE = 0x00100000u;
constexpr DWORD FILE_READ_DATA = 0x1;
constexpr DWORD FILE_WRITE_DATA = 0x2;
constexpr DWORD FILE_APPEND_DATA = 0x4;
constexpr DWORD FILE_READ_EA = 0x8;
constexpr DWORD FILE_WRITE_EA = 0x10;
constexpr DWORD FILE_EXECUTE = 0x20;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;
constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000u;
constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000u;
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;
/* Our own flag: the handle starts with the access time frozen, as
 * SetFileTime with an all-ones last-access time would freeze it, without a
 * second call. */
constexpr DWORD FILE_FLAG_KEEP_ACCESS_TIME = 0x00400000u;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_NO_NETWORK = 1222;
constexpr DWORD ERROR_INVALID_REPARSE_DATA = 4392;
constexpr DWORD ERROR_UNRECOGNIZED_VOLUME = 1005;

constexpr DWORD IO_REPARSE_TAG_STUB = 38; /* an archived stub */

/* Reparse data as FSCTL_GET_REPARSE_POINT returns it: an 8-byte header
 * (tag, data length, reserved), then for symbolic links and junctions four
 * u16 name offsets/lengths in bytes (substitute, print), symbolic links one
 * u32 of flags, then the path buffer. */
struct REPARSE_HEADER {
    DWORD ReparseTag;
    WORD ReparseDataLength;
    WORD Reserved;
};

/* Security. */

/* Network resources. */
constexpr DWORD RESOURCE_CONNECTED = 1;
constexpr DWORD RESOURCETYPE_ANY = 0;
constexpr DWORD RESOURCETYPE_DISK = 1;
struct NETRESOURCEW {
    DWORD dwScope;
    DWORD dwType;
    DWORD dwDisplayType;
    DWORD dwUsage;
    LPWSTR lpLocalName;
    LPWSTR lpRemoteName;
    LPWSTR lpComment;
    LPWSTR lpProvider;
};

union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    uint64_t QuadPart;
};

/* ---- Files ------------------------------------------------------------------
 * CreateFileW (declared in win.h) opens a file, a directory or, with
 * FILE_FLAG_OPEN_REPARSE_POINT, a symbolic link itself (O_PATH|O_NOFOLLOW).
 *  - access: GENERIC_* or specific rights. Data rights (read, write,
 *    append, execute, GENERIC_*) open the data; attribute, security, delete
 *    and synchronize rights alone give an O_PATH handle after the right is
 *    checked (write attributes and delete need the owner, write rights on
 *    the parent for delete).
 *  - dispositions: CREATE_NEW (O_EXCL; 80 when it exists), CREATE_ALWAYS
 *    (183 set beside success when it existed), OPEN_EXISTING, OPEN_ALWAYS
 *    (183 likewise), TRUNCATE_EXISTING. New files get 0666 less umask; the
 *    security attributes never widen that.
 *  - a directory needs FILE_FLAG_BACKUP_SEMANTICS (else 5) and is opened
 *    read-only; write rights on a directory open it O_PATH.
 *  - read-only attribute (stored word or no write bit): write or delete
 *    access gives 5, as on Windows even for backup operators.
 *  - FILE_FLAG_SEQUENTIAL_SCAN / RANDOM_ACCESS become posix_fadvise hints
 *    (the sequential one only for a regular file larger than the first
 *    read-ahead window, 128 KiB, that the open does not empty);
 *    no-recall, write-through and no-buffering are ignored (never O_DIRECT);
 *    share modes are ignored (Linux has no mandatory sharing).
 *  - FILE_FLAG_OPEN_REPARSE_POINT: the final component is never followed,
 *    also when it became a link after the object was looked at (5).
 *  - FILE_FLAG_KEEP_ACCESS_TIME on an existing object opened with data
 *    access: opened O_NOATIME, or, when that is not allowed, the access time
 *    is put back at close (as SetFileTime below).
 *  - OPEN_EXISTING for reading only (no write, append, delete or execute
 *    right) with FILE_FLAG_OPEN_REPARSE_POINT and FILE_FLAG_KEEP_ACCESS_TIME:
 *    the object is opened at once (non-blocking, O_NOFOLLOW, O_NOATIME) and
 *    described through the descriptor, and the handle's first description
 *    is that one (see GetFileInformationByHandle in win.h): the name is
 *    walked once. A link, a caller who is not the owner, a directory without
 *    backup semantics, attribute or security rights on anything but a
 *    regular file that the caller does not own, or any failure of that
 *    open takes the road above, which gives each case its answer. A regular
 *    file keeps O_NONBLOCK (Linux reads regular files the same with it);
 *    anything else has it taken off, as above.
 * The handle remembers its mapped path. */

/* Reads up to `toRead` bytes at the file pointer. ERROR_INVALID_HANDLE for
 * what is not a file handle, ERROR_ACCESS_DENIED for one without read
 * access. *read is set to 0 before anything else, so a failed call counts
 * nothing. */
ZEL_EXPORT BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, void* overlapped);
/* Writes all `toWrite` bytes at the file pointer (retrying short writes).
 * *written is set to 0 first; a write that fails part-way counts the bytes
 * written before it. */
ZEL_EXPORT BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written,
                          void* overlapped);
/* Moves the file pointer (FILE_BEGIN, FILE_CURRENT, FILE_END); a negative
 * result gives ERROR_NEGATIVE_SEEK (131). */
ZEL_EXPORT BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPointer,
                                 DWORD method);
/* Sets the size to the file pointer (ftruncate). */
ZEL_EXPORT BOOL SetEndOfFile(HANDLE file);
/* Sets times of an open object (a null pointer leaves that time alone).
 * The creation time cannot be set on Linux and is ignored. A last-access
 * time whose two words are all ones means "do not update the last-access
 * time through this handle": the handle is reopened O_NOATIME when allowed,
 * otherwise the access time is remembered and put back when it is closed
 * (only when it moved: writing it would move the status-change time).
 * Works on O_PATH handles (utimensat through /proc/self/fd; a link opened
 * as itself gets its own times, never its target's). A time of 2^63 or
 * more (other than the all-ones last-access time) is outside what a
 * FILETIME holds: ERROR_INVALID_PARAMETER, and no time is set. */
ZEL_EXPORT BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess,
                            const FILETIME* lastWrite);

/* Removes a file, or a symbolic link itself. A read-only one gives 5. */
ZEL_EXPORT BOOL DeleteFileW(LPCWSTR fileName);
/* Removes an empty directory; a symbolic link (to a directory) is unlinked.
 * 145 when not empty, 267 for a file, 5 when read-only. */
ZEL_EXPORT BOOL RemoveDirectoryW(LPCWSTR pathName);
/* Creates a directory with 0777 less umask (security attributes never
 * widen it). 183 when the name exists, 3 when the parent is missing. */
ZEL_EXPORT BOOL CreateDirectoryW(LPCWSTR pathName, SECURITY_ATTRIBUTES* sa);

/* Stores the attribute word: read-only, hidden, system, archive, temporary
 * and offline are kept in user.zelfam.attrib (4 bytes); read-only also
 * clears or restores the write bits (so other tools see it). Other bits are
 * ignored; FILE_ATTRIBUTE_NORMAL alone clears the word. A symbolic link
 * cannot carry attributes (its target is changed, as on Windows). */
ZEL_EXPORT BOOL SetFileAttributesW(LPCWSTR fileName, DWORD attributes);

/* SetFileInformationByHandle's classes: only the basic information. */
enum FILE_INFO_BY_HANDLE_CLASS : DWORD { FileBasicInfo = 0 };
struct FILE_BASIC_INFO {
    LARGE_INTEGER CreationTime;
    LARGE_INTEGER LastAccessTime;
    LARGE_INTEGER LastWriteTime;
    LARGE_INTEGER ChangeTime;
    DWORD FileAttributes;
};
/* Sets times and attributes of the object the handle has open, never of
 * what a path leads to now: a link opened as itself (open-reparse-point)
 * is the object, and it holds no attribute word and no mode on Linux, so
 * its attributes are ignored (TRUE). A time of 0 is left alone; the access
 * and write times are set as SetFileTime sets them (its refusals apply);
 * the creation and change times cannot be set and are ignored. Attributes
 * 0 are left alone; any other word is stored as SetFileAttributesW stores
 * it (FILE_ATTRIBUTE_NORMAL alone clears it). Another class, a null
 * buffer or a short size give ERROR_INVALID_PARAMETER. */
ZEL_EXPORT BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS infoClass, void* info,
                                           DWORD size);

/* DeviceIoControl (declared in win.h) knows FSCTL_GET_REPARSE_POINT only. A
 * symbolic link yields a synthesized symbolic-link buffer (print name = the
 * target mapped back to Windows form, substitute = "\??\" + it, flags 1 for a
 * relative target); an object with user.zelfam.reparse yields that data
 * when it is at least 8 bytes, its length field fits and, for links and
 * junctions, every name offset and length lies inside it (else
 * ERROR_INVALID_REPARSE_DATA); anything else gives ERROR_NOT_A_REPARSE_POINT.
 * An output smaller than the data gives ERROR_MORE_DATA (ERROR_INSUFFICIENT_BUFFER
 * below the 8-byte header) with the needed size in *returned. */

/* ---- Security ------------------------------------------------------------- */

/* GetNamedSecurityInfoW, LookupAccountSidW and LocalFree: win.h. */

/* The same for an open handle (the object the handle stands for; a link
 * opened with FILE_FLAG_OPEN_REPARSE_POINT is described itself). A handle
 * opened for reading only answers from what it keeps (owner and group as
 * they were at its description: see GetFileInformationByHandle in win.h). */
ZEL_EXPORT DWORD GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, DWORD info, PSID* owner,
                                 PSID* group, ACL** dacl, ACL** sacl,
                                 PSECURITY_DESCRIPTOR* descriptor);
/* Sets owner and/or group (fchownat, not following); a DACL is accepted
 * and never widens permissions (it is ignored). Returns a Windows error. */
ZEL_EXPORT DWORD SetNamedSecurityInfoW(LPCWSTR objectName, SE_OBJECT_TYPE type, DWORD info,
                                       PSID owner, PSID group, ACL* dacl, ACL* sacl);

/* A user name gives S-1-22-1-uid, else a group name S-1-22-2-gid; a name
 * with a domain part is looked up by what follows its last backslash.
 * sidSize in bytes, domainSize in units (as above). 1332 when unknown. */
ZEL_EXPORT BOOL LookupAccountNameW(LPCWSTR systemName, LPCWSTR accountName, PSID sid,
                                   DWORD* sidSize, WCHAR* domain, DWORD* domainSize,
                                   SID_NAME_USE* use);

/* ---- Volumes and drives ---------------------------------------------------- */

/* Describes the volume of a root: file-system name from statfs ("NTFS" for
 * ext2/3/4, xfs, btrfs, tmpfs, f2fs, cifs and smb3; "FAT32" vfat; "CDFS"
 * iso9660; "NFS" nfs; any other the file system's own upper-case name, as an
 * unknown one on Windows; under a share declared with a type, as
 * `srv\share=/dir:omfs`, that type in upper case, "OMFS"), label from
 * user.zelfam.label of the root (else empty), serial = device number folded to 32 bits, flags 0. Sizes in
 * units; a buffer too small gives ERROR_INSUFFICIENT_BUFFER (122). */
ZEL_EXPORT BOOL GetVolumeInformationW(LPCWSTR root, WCHAR* label, DWORD labelSize, DWORD* serial,
                                      DWORD* maxComponent, DWORD* fsFlags, WCHAR* fsName,
                                      DWORD fsNameSize);
/* The deepest mount point that holds the path (from /proc/self/mountinfo,
 * cached and re-read when it changes), never above the drive root of a
 * drive path (a drive mapped to a plain directory is its own volume); in
 * the path's own form, with a trailing backslash. A mount or unmount that
 * returned before the call started is seen by it, whichever thread or
 * process made it, in a forked process too (one poll of the table a call
 * when it did not change); one made while the call runs may or may not be.
 * The same holds for every call here that reads the table
 * (GetVolumeInformationW, GetVolumeNameForVolumeMountPointW,
 * QueryDosDeviceW). */
ZEL_EXPORT BOOL GetVolumePathNameW(LPCWSTR fileName, WCHAR* volumePath, DWORD size);
/* Our own call: the same (same fault name), and in *version the version of
 * the mount table it looked at: a number that goes up each time the table
 * is read again because a mount or unmount changed it, 0 when the table
 * cannot be read. Two calls that give the same non-zero version saw no
 * change of the mount table in between, so what depends on mounts alone
 * (a drive's type) may be kept that long. Answers are kept by directory
 * and give exactly what the search gives (README, Volumes). */
ZEL_EXPORT BOOL GetVolumePathNameExW(LPCWSTR fileName, WCHAR* volumePath, DWORD size, DWORD* version);
/* Our own call, for the stat of an open object: GetVolumePathNameExW of
 * fileName, the name the file handle `file` was opened by, answered for
 * the object the handle has open. The answer kept for fileName's
 * directory is given without a look at the mount table when the search
 * found it on the very mount the object was opened through (the kernel's
 * unique mount id, which GetFileInformationByHandle takes through the
 * handle: until that has been called, and on kernels without the id,
 * this is GetVolumePathNameExW), and the handle was opened by this name,
 * clean (no "." or ".."), in that directory. So a mount or unmount made
 * after the object was opened, which cannot move the object, may not be
 * seen; one that puts another mount on the object's road is seen by
 * every handle opened after it, as the kernel then gives its objects the
 * other mount's id. A mount moved elsewhere (mount --move) keeps its id:
 * its old place is answered for objects of a directory found under it
 * before the move. *version is the version of the table last read.
 * ERROR_INVALID_HANDLE for a handle that is not a file. */
ZEL_EXPORT BOOL GetVolumePathNameOfHandleW(HANDLE file, LPCWSTR fileName, WCHAR* volumePath, DWORD size,
                                           DWORD* version);
/* "\\?\Volume{GUID}\" for a mount root or a drive root (the GUID is derived
 * from the device number and the root, stable across calls); anything else
 * gives ERROR_NOT_A_REPARSE_POINT. size in units (at least 50). */
ZEL_EXPORT BOOL GetVolumeNameForVolumeMountPointW(LPCWSTR mountPoint, WCHAR* volumeName,
                                                  DWORD size);
/* "X:" (or a root such as "X:\" trimmed to the drive) gives "\Device\" and
 * the base name of the mount source, twice terminated; returns the units
 * written. 2 for a drive that does not exist. */
ZEL_EXPORT DWORD QueryDosDeviceW(LPCWSTR deviceName, WCHAR* target, DWORD size);
/* statvfs: bytes free to the caller (bavail), total (blocks), free (bfree),
 * each times the fragment size. */
ZEL_EXPORT BOOL GetDiskFreeSpaceExW(LPCWSTR directory, ULARGE_INTEGER* freeToCaller,
                                    ULARGE_INTEGER* total, ULARGE_INTEGER* totalFree);
/* The drive type of "X:\" from the drive table (types of names.h); without
 * a declared type: remote on nfs/cifs, else fixed. 1 (no root) when the
 * drive is not in the table; 0 for another form. */
ZEL_EXPORT UINT GetDriveTypeW(LPCWSTR rootPathName);
/* Bit n set for each drive letter 'A'+n of the drive table (0 and the
 * last error set only when the fault hook makes it fail). */
ZEL_EXPORT DWORD GetLogicalDrives();

/* Connected disk resources: the declared shares and the cifs/nfs mounts,
 * remote name "\\srv\share", local name "X:" when a drive maps to the same
 * directory. Only RESOURCE_CONNECTED with RESOURCETYPE_DISK or ANY. */
ZEL_EXPORT DWORD WNetOpenEnumW(DWORD scope, DWORD type, DWORD usage, NETRESOURCEW* resource,
                               HANDLE* enumHandle);
/* Fills the buffer with as many resources as fit (strings after the
 * records); 234 with the needed size in *bufferSize when not even one
 * fits; 259 at the end. count: in, at most (-1 all); out, written. */
ZEL_EXPORT DWORD WNetEnumResourceW(HANDLE enumHandle, DWORD* count, void* buffer,
                                   DWORD* bufferSize);
ZEL_EXPORT DWORD WNetCloseEnum(HANDLE enumHandle);

/* ---- Named streams ----------------------------------------------------------
 * A named stream NAME of a file is its extended attribute user.NAME. The
 * path and the stream name are passed apart (":" is legal in Linux names). */

/* Reads a whole stream (at most 65,536 bytes). *size in: the buffer's size;
 * out: the stream's size. A missing object gives 3, a missing stream 2; a buffer too small gives 122 with *size set. */
ZEL_EXPORT BOOL ReadNamedStream(LPCWSTR path, LPCWSTR stream, void* buffer, DWORD* size);
/* Sets a whole stream. A name in the reserved `zelfam.` space gives 5 (here
 * and for DeleteNamedStream): those are the layer's own attributes. */
ZEL_EXPORT BOOL WriteNamedStream(LPCWSTR path, LPCWSTR stream, const void* data, DWORD size);
/* Removes a stream; 2 when missing. */
ZEL_EXPORT BOOL DeleteNamedStream(LPCWSTR path, LPCWSTR stream);
/* The same with CreateFileW's flags: FILE_FLAG_OPEN_REPARSE_POINT takes a
 * final symbolic link itself, which holds no stream (reading finds none,
 * writing gives 5). */
ZEL_EXPORT BOOL ReadNamedStreamEx(LPCWSTR path, LPCWSTR stream, void* buffer, DWORD* size, DWORD flags);
ZEL_EXPORT BOOL WriteNamedStreamEx(LPCWSTR path, LPCWSTR stream, const void* data, DWORD size, DWORD flags);
ZEL_EXPORT BOOL DeleteNamedStreamEx(LPCWSTR path, LPCWSTR stream, DWORD flags);

/* ---- Access checks ---------------------------------------------------------
 * Whether the caller could open the object with one right: GENERIC_READ and
 * GENERIC_WRITE by opening it (a directory is opened for reading; writing a
 * directory means write and search rights on it), GENERIC_EXECUTE by
 * faccessat(X_OK, AT_EACCESS) (CreateFileW with backup semantics also
 * grants it to a process with CAP_DAC_OVERRIDE), DELETE by write and search rights on the
 * parent (sticky bit: the caller must own the object or the directory, or
 * have CAP_FOWNER). The read-only attribute denies write and delete. FALSE
 * with 5 when denied, or with the mapped error. */
ZEL_EXPORT BOOL CheckAccessW(LPCWSTR path, DWORD right);

} // namespace win

#endif
