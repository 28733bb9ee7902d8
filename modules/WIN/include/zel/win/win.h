/*
 * The Windows layer: our own realisation, on Linux, of the Windows calls the
 * system is written against. Callers keep Windows behaviour and Windows path
 * syntax; every call below turns it into Linux calls (see README.md for the
 * mapping of paths, names, errors and attributes).
 *
 * Conventions shared by every call, as on Windows:
 *  - A call that fails returns FALSE, 0, nullptr or INVALID_HANDLE_VALUE as
 *    stated, and sets the calling thread's last error (GetLastError) and last
 *    NT status. A call that succeeds leaves the last error as it was unless
 *    its contract says otherwise.
 *  - Paths are UTF-16, in any Windows form the README lists; each name is
 *    turned into Linux bytes by the name codec. A path that cannot be mapped
 *    fails with the error the README gives for its form (3, 53, 50, 123,
 *    206).
 *  - Every call can be made to fail on purpose by the fault hook (fault.h);
 *    it then fails as above with the injected error, before touching the OS.
 *  - Calls are thread-safe unless their contract says otherwise; a single
 *    handle is used by one thread at a time.
 */
#ifndef ZEL_WIN_WIN_H
#define ZEL_WIN_WIN_H

#include "zel/win/wintypes.h"

namespace win {

/* ---- Last error ---------------------------------------------------------- */

/* Returns the calling thread's last error. Never fails. */
ZEL_EXPORT DWORD GetLastError();

/* Sets the calling thread's last error; the last NT status becomes the
 * status that best matches it (STATUS_SUCCESS for 0). Never fails. */
ZEL_EXPORT void SetLastError(DWORD error);

/* Returns the calling thread's last NT status (set with the last error by
 * every failing call). Also reachable through GetProcAddress on the
 * pseudo-module "ntdll.dll". */
ZEL_EXPORT NTSTATUS RtlGetLastNtStatus();

/* Maps an NT status to a Windows error; an unknown status gives
 * ERROR_MR_MID_NOT_FOUND (317). Also reachable through "ntdll.dll". */
ZEL_EXPORT ULONG RtlNtStatusToDosError(NTSTATUS status);

/* ---- Process error mode -------------------------------------------------- */

/* Stores the process error mode and returns the previous one (0 at start).
 * On Linux no dialog ever appears, so the mode changes nothing else. */
ZEL_EXPORT UINT SetErrorMode(UINT mode);

/* ---- Private heaps --------------------------------------------------------
 * A heap is a tracked arena: every block it hands out is on its list, and
 * HeapDestroy frees every block still there. Blocks are 16-byte aligned.
 * Serialised with a lock unless created with HEAP_NO_SERIALIZE. */

/* Creates a growable heap (sizes are advisory; maximumSize 0 = growable).
 * Returns null with ERROR_NOT_ENOUGH_MEMORY when it cannot be made. */
ZEL_EXPORT HANDLE HeapCreate(DWORD options, SIZE_T initialSize, SIZE_T maximumSize);

/* Frees every block still in the heap, then the heap. FALSE with
 * ERROR_INVALID_HANDLE for a null heap. */
ZEL_EXPORT BOOL HeapDestroy(HANDLE heap);

/* Returns a new block of at least size bytes (size 0 is allowed), cleared
 * when flags hold HEAP_ZERO_MEMORY; null with ERROR_NOT_ENOUGH_MEMORY. */
ZEL_EXPORT void* HeapAlloc(HANDLE heap, DWORD flags, SIZE_T size);

/* Resizes a block of this heap, keeping its contents (the new tail is
 * cleared with HEAP_ZERO_MEMORY). Null with ERROR_NOT_ENOUGH_MEMORY leaves
 * the block as it was; a null block gives null with ERROR_INVALID_PARAMETER. */
ZEL_EXPORT void* HeapReAlloc(HANDLE heap, DWORD flags, void* block, SIZE_T size);

/* Returns a block to its heap. A null block is accepted (TRUE). */
ZEL_EXPORT BOOL HeapFree(HANDLE heap, DWORD flags, void* block);

/* Size asked for a block of this heap; (SIZE_T)-1 for a null block. */
ZEL_EXPORT SIZE_T HeapSize(HANDLE heap, DWORD flags, const void* block);

/* ---- UTF-8 / UTF-16 --------------------------------------------------------
 * Only CP_UTF8 is known (any other code page: 0 with ERROR_INVALID_PARAMETER).
 * srcLen -1 means "up to and including the terminator"; otherwise exactly
 * srcLen units are converted and no terminator is added. With dstLen 0 the
 * call returns the size needed (in units of the output) and writes nothing.
 * Windows' replacement rule: an ill-formed sequence becomes U+FFFD (one per
 * maximal ill-formed subpart; a lone surrogate becomes EF BF BD), unless the
 * flags ask for MB_ERR_INVALID_CHARS / WC_ERR_INVALID_CHARS, in which case
 * the call fails with ERROR_NO_UNICODE_TRANSLATION. An output too small
 * gives 0 with ERROR_INSUFFICIENT_BUFFER (the buffer may be partly written). */

ZEL_EXPORT int32_t MultiByteToWideChar(UINT codePage, DWORD flags, const char* src,
                                       int32_t srcLen, WCHAR* dst, int32_t dstLen);

/* defaultChar and usedDefaultChar must be null for CP_UTF8 (else 0 with
 * ERROR_INVALID_PARAMETER), as on Windows. */
ZEL_EXPORT int32_t WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* src,
                                       int32_t srcLen, char* dst, int32_t dstLen,
                                       const char* defaultChar, BOOL* usedDefaultChar);

/* ---- Environment ----------------------------------------------------------- */

/* Copies the variable's value with its terminator into buffer and returns
 * its length without the terminator; when size is too small, returns the
 * size needed with the terminator and writes nothing. 0 with
 * ERROR_ENVVAR_NOT_FOUND when the variable is not set. */
ZEL_EXPORT DWORD GetEnvironmentVariableA(const char* name, char* buffer, DWORD size);

/* The same in UTF-16 units (the value is read as UTF-8). */
ZEL_EXPORT DWORD GetEnvironmentVariableW(LPCWSTR name, WCHAR* buffer, DWORD size);

/* Returns the system directory "C:\Windows\System32" with the size
 * convention of GetEnvironmentVariableA. Nothing lies there on Linux: module
 * names in it are the layer's pseudo-modules (LoadLibraryW). */
ZEL_EXPORT UINT GetSystemDirectoryA(char* buffer, UINT size);
ZEL_EXPORT UINT GetSystemDirectoryW(WCHAR* buffer, UINT size);

/* ---- Modules -------------------------------------------------------------- */

/* Loads a shared object (dlopen, RTLD_NOW | RTLD_LOCAL) named by a Windows
 * path; the file is loaded under its own name, so "libddpzel.dll" is an ELF
 * shared object with that name. The names "kernel32.dll", "ntdll.dll" and
 * "advapi32.dll" in the system directory (or bare) are pseudo-modules whose
 * GetProcAddress returns the layer's own functions. Null with
 * ERROR_MOD_NOT_FOUND when the file is missing or cannot be loaded (the
 * loader's reason is kept for GetLastLoaderError), or with the path's
 * mapping error. Each load counts one reference. */
ZEL_EXPORT HMODULE LoadLibraryW(LPCWSTR fileName);

/* As LoadLibraryW for a UTF-8 name (ERROR_NO_UNICODE_TRANSLATION when it is
 * not valid UTF-8), except that a mapped path without '/' (a bare name) is
 * given to the loader as "./name": the file of the current directory is
 * loaded, never a namesake the loader would find on its own search path
 * (LD_LIBRARY_PATH, the cache). Fault hook: "LoadLibraryA". */
ZEL_EXPORT HMODULE LoadLibraryA(const char* fileName);

/* Our flag of LoadLibraryExA: load only a library that no other user could
 * have put in place. */
constexpr DWORD LOAD_LIBRARY_TRUSTED_OWNER = 0x80000000u;

/* As LoadLibraryA; the file handle must be null. With flags 0 exactly
 * LoadLibraryA. With LOAD_LIBRARY_TRUSTED_OWNER the file is first resolved
 * (links followed, a bare name as "./name") and both the file and the
 * directory that holds it must belong to root or the effective user and be
 * writable by nobody else (no group or other write bit), the file a regular
 * one; otherwise null with ERROR_ACCESS_DENIED (5) and nothing is loaded. The
 * resolved file is the one loaded. Other flags give ERROR_INVALID_PARAMETER.
 * A missing file gives ERROR_MOD_NOT_FOUND. Fault hook: "LoadLibraryExA". */
ZEL_EXPORT HMODULE LoadLibraryExA(const char* fileName, HANDLE file, DWORD flags);

/* Our own: the loader's text (dlerror) of the calling thread's last failed
 * load, "" when none failed. Valid until the thread's next load. */
ZEL_EXPORT const char* GetLastLoaderError();

/* Records the directory a process names for its libraries' dependencies
 * (null clears it). Nothing else changes: the loader's search path stays as
 * it is (a library finds its own dependencies through its RUNPATH, $ORIGIN).
 * Never fails. */
ZEL_EXPORT BOOL SetDllDirectoryA(const char* pathName);

/* The directory SetDllDirectoryA recorded, with the size convention of
 * GetEnvironmentVariableA; 0 and an empty text when none is recorded. */
ZEL_EXPORT DWORD GetDllDirectoryA(DWORD size, char* buffer);

/* The path of the process's program (module must be null: only the program
 * is known, else ERROR_NOT_SUPPORTED), as Linux names it
 * (/proc/self/exe), UTF-8. Returns its length without terminator; a buffer
 * too small gets the path cut to size - 1 bytes and terminated, and the call
 * returns size with ERROR_INSUFFICIENT_BUFFER (122). 0 with the mapped error
 * when the link cannot be read. Fault hook: "GetModuleFileNameA". */
ZEL_EXPORT DWORD GetModuleFileNameA(HMODULE module, char* fileName, DWORD size);

/* Looks a symbol up (dlsym). Null with ERROR_PROC_NOT_FOUND when missing,
 * ERROR_INVALID_HANDLE for a null module. */
ZEL_EXPORT FARPROC GetProcAddress(HMODULE module, const char* procName);

/* Drops one reference; the object is unloaded with the last. FALSE with
 * ERROR_INVALID_HANDLE for a null module. */
ZEL_EXPORT BOOL FreeLibrary(HMODULE module);

/* ---- Files and directories -------------------------------------------------
 * Attributes read from Linux: directory 0x10; regular file 0x20 (archive);
 * read-only 0x1 when no write bit is set; a symbolic link is a reparse point
 * (0x400, tag IO_REPARSE_TAG_SYMLINK) and also a directory when its target
 * is one; FIFOs, sockets and devices are system files (0x4). A regular file
 * is sparse (0x200) when its allocated blocks (st_blocks * 512) cover less
 * than its size, as a file with holes (or one that a compressing file
 * system keeps in fewer blocks) is, besides when FSCTL_SET_SPARSE stored
 * the bit (rawio.h); a file system that counts no blocks reports none.
 * Every description below (by path, by name, by search, by handle, the
 * handle's first description included) gives it. Times come from statx:
 * creation = birth time (the change time when the file system keeps none),
 * access, last write. */

/* Describes the object itself (a final symbolic link is not followed). FALSE
 * with the mapped error (2 missing, 3 parent missing, 5 denied, ...). Only
 * GetFileExInfoStandard is known (else ERROR_INVALID_PARAMETER). */
ZEL_EXPORT BOOL GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS level,
                                     void* info);

/* Returns the attributes as above, or INVALID_FILE_ATTRIBUTES with the
 * mapped error. */
ZEL_EXPORT DWORD GetFileAttributesW(LPCWSTR fileName);

/* Describes the object a path names, in one look-up, without opening it. The
 * object itself is described: a final symbolic link is reported as a
 * reparse point with its own ids. FileId is the inode, VolumeSerialNumber
 * the device number, NumberOfLinks the link count. DeviceType tells what
 * serves the object's data: FILE_DEVICE_DISK for a directory, a regular
 * file or a link, FILE_DEVICE_NAMED_PIPE for a FIFO, FILE_DEVICE_UNKNOWN
 * for a socket or a device node (none of them a file whose data can be
 * read as stored). Only FileStatBasicByNameInfo is known; a buffer smaller than the record gives
 * ERROR_INSUFFICIENT_BUFFER. */
ZEL_EXPORT BOOL GetFileInformationByName(LPCWSTR fileName, FILE_INFO_BY_NAME_CLASS cls,
                                         void* buffer, ULONG size);

/* Starts a search. The last component of the pattern is a name or a
 * wildcard pattern (* and ?, case-sensitive, "*.*" matches everything).
 * A wildcard search of a directory returns "." and ".." first, then the
 * entries in the file system's order. Each entry is described as by
 * GetFileAttributesExW, with the reparse tag in dwReserved0; a symbolic
 * link to a directory reports directory plus reparse point. A name longer
 * than MAX_PATH - 1 units cannot occur (Linux names are at most 255 bytes).
 * INVALID_HANDLE_VALUE with the mapped error: 2 when nothing matches, 3 when
 * the directory is missing, 267 when it is not a directory. */
ZEL_EXPORT HANDLE FindFirstFileW(LPCWSTR fileName, WIN32_FIND_DATAW* data);
/* As FindFirstFileW (standard and basic levels); FindExInfoNamesOnly fills
 * names and directory bits only, for listings of names. Search operations
 * other than the name match, the filter and the flags are ignored. */
ZEL_EXPORT HANDLE FindFirstFileExW(LPCWSTR fileName, FINDEX_INFO_LEVELS level, void* findData,
                                   FINDEX_SEARCH_OPS searchOp, void* searchFilter, DWORD flags);

/* The next match; FALSE with ERROR_NO_MORE_FILES at the end, or with the
 * mapped error of a failed directory read or entry look-up (an entry that
 * vanished between read and look-up is skipped). */
ZEL_EXPORT BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);

/* Ends a search. FALSE with ERROR_INVALID_HANDLE for a bad handle. */
ZEL_EXPORT BOOL FindClose(HANDLE find);

/* Moves a file or directory without replacing an existing target
 * (renameat2 RENAME_NOREPLACE): ERROR_ALREADY_EXISTS when the target exists.
 * Across file systems a file (or symbolic link) is copied with its data,
 * user extended attributes, mode (whatever the umask; the set-id bits only
 * when the copy gets the source's owner and group) and times, then the
 * source is removed; a directory gives ERROR_NOT_SAME_DEVICE. A failed copy
 * leaves the source and no target. */
ZEL_EXPORT BOOL MoveFileW(LPCWSTR existingName, LPCWSTR newName);

/* Makes newName a hard link to existingName (the security attributes must
 * be null). ERROR_ALREADY_EXISTS when newName exists, ERROR_NOT_SAME_DEVICE
 * across file systems, ERROR_ACCESS_DENIED for a directory. */
ZEL_EXPORT BOOL CreateHardLinkW(LPCWSTR newName, LPCWSTR existingName,
                                SECURITY_ATTRIBUTES* securityAttributes);

/* Creates a symbolic link (flags: 1 = the target is a directory; ignored on
 * Linux). The target is stored as the Linux path the layer maps it to
 * (relative targets keep their form). Reachable through "kernel32.dll". */
ZEL_EXPORT BOOL CreateSymbolicLinkW(LPCWSTR linkName, LPCWSTR target, DWORD flags);

/* Writes the current directory in Windows form (reverse mapping) and
 * returns its length without terminator; when size is too small returns the
 * size needed with the terminator. 0 with ERROR_PATH_NOT_FOUND when no drive
 * covers it. */
ZEL_EXPORT DWORD GetCurrentDirectoryW(DWORD size, WCHAR* buffer);

/* Changes the process's current directory (the only call of the layer that
 * does). FALSE with the mapped error; ERROR_DIRECTORY for a file. */
ZEL_EXPORT BOOL SetCurrentDirectoryW(LPCWSTR pathName);

/* Opens or creates a file, a directory or a link itself; the full contract
 * (rights, dispositions, flags) is in winobj.h. A directory needs
 * FILE_FLAG_BACKUP_SEMANTICS (else ERROR_ACCESS_DENIED);
 * FILE_FLAG_OPEN_REPARSE_POINT opens a final symbolic link itself, otherwise
 * it is followed (a dangling one gives ERROR_FILE_NOT_FOUND). Share modes are
 * ignored on Linux; security attributes never widen permissions; a template
 * file gives ERROR_NOT_SUPPORTED. */
ZEL_EXPORT HANDLE CreateFileW(LPCWSTR fileName, DWORD access, DWORD shareMode,
                              SECURITY_ATTRIBUTES* securityAttributes, DWORD disposition,
                              DWORD flagsAndAttributes, HANDLE templateFile);

/* Describes an open object (one statx, and one list of its extended
 * attributes): attributes as above, times, size, device number as volume
 * serial (low 32 bits), link count and inode as file index.
 * ERROR_INVALID_HANDLE for a handle that is not a file. Taken live (a read
 * moves the access time), with one exception: when CreateFileW described
 * the object through the descriptor it had just opened (the reading road
 * of winobj.h, which keeps the access time), the handle's first
 * description, here or by the first look of GetSecurityInfo,
 * GetKernelObjectSecurity or BackupRead, is that one, unless a call
 * changed the object through the handle before (those that forget what
 * it kept, below). A change made in between by another handle or process
 * is then seen by the next description, as one made just after it.
 *
 * What a handle keeps: a handle that CreateFileW opened for reading only (an
 * existing object, no write, append or delete access; attribute and
 * security rights may be asked) keeps the owner, group, mode, type and size
 * of its last description through this call (or of the first look of
 * GetSecurityInfo, GetKernelObjectSecurity or BackupRead when none came
 * first), and the names of the object's extended attributes once listed.
 * GetSecurityInfo, GetKernelObjectSecurity and BackupRead (its list of
 * streams, each stream's header, the security descriptor's owner, group
 * and rwx entries, the data stream's size) answer from them: they describe
 * the object as it was then, not as another process may have changed it
 * since. Every call that changes the object through the handle forgets them
 * (BackupWrite, SetFileInformationByHandle, SetFileTime when it sets a
 * time, DeviceIoControl's setting codes), as does the next description
 * here. Contents are still read live: data, attribute values (an attribute
 * removed after the list is left out, as one removed between a list and
 * its read always was), kept security entries, reparse data. */
ZEL_EXPORT BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info);

/* The attribute word of a file this handle created, as the handle's own
 * calls have left it, answered without a system call (our own call: a
 * restore that sets attributes at close asks it to learn that the set
 * would change nothing). TRUE when CreateFileW made the file through this
 * handle (a new regular file, which holds no stored attribute word and no
 * reparse data), nothing set either through it since
 * (SetFileInformationByHandle, DeviceIoControl's setting codes, BackupWrite's
 * reparse stream), and its mode was seen or set through it since
 * (BackupWrite's security stream does both): then *attributes is
 * FILE_ATTRIBUTE_ARCHIVE, with FILE_ATTRIBUTE_READONLY when that mode has no
 * write bit, which is GetFileInformationByHandle's word for the file but
 * for the sparse bit of a file that its writes left with holes (a state of
 * its blocks, which no attribute setter changes: ask
 * GetFileInformationByHandle for it).
 * Changes made by any other route are not seen: a path call
 * (SetFileAttributesW, EncryptFileW, DecryptFileW, ...), another handle or
 * another process; a caller that made one asks GetFileInformationByHandle.
 * Otherwise FALSE with ERROR_NOT_SUPPORTED (ask GetFileInformationByHandle);
 * ERROR_INVALID_HANDLE for a handle that is not a file. */
ZEL_EXPORT BOOL GetCreatedFileAttributes(HANDLE file, DWORD* attributes);

/* Controls a device or file. Only FSCTL_GET_REPARSE_POINT is known (else
 * ERROR_NOT_SUPPORTED): on a handle opened with FILE_FLAG_OPEN_REPARSE_POINT
 * on a symbolic link, writes the symbolic-link REPARSE_DATA_BUFFER. The
 * target is mapped back to Windows form: an absolute one through the drive
 * table (substitute name "\??\X:\rest", print name "X:\rest"; 3 when no
 * drive covers it), a relative one component by component with
 * SYMLINK_FLAG_RELATIVE. ERROR_NOT_A_REPARSE_POINT for anything but a link;
 * ERROR_INSUFFICIENT_BUFFER when the output cannot hold the header, and
 * ERROR_MORE_DATA when it cannot hold the names. */
ZEL_EXPORT BOOL DeviceIoControl(HANDLE device, DWORD code, void* in, DWORD inSize, void* out,
                                DWORD outSize, DWORD* returned, void* overlapped);

/* ---- Handles ------------------------------------------------------------- */

/* Closes a handle of the layer (file, search, token). The pseudo-handle of the
 * current process is accepted and ignored. */
ZEL_EXPORT BOOL CloseHandle(HANDLE object);

/* The pseudo-handle of the current process. */
ZEL_EXPORT HANDLE GetCurrentProcess();

/* ---- Process and thread ids, waiting ----------------------------------------- */

/* The process id (getpid). Never fails. */
ZEL_EXPORT DWORD GetCurrentProcessId();

/* The calling thread's id (gettid): unique among the live threads of the
 * system, and the process id for the main thread. Never fails. */
ZEL_EXPORT DWORD GetCurrentThreadId();

/* Suspends the calling thread for at least `milliseconds` (nanosleep; a
 * signal does not cut the wait short: it is resumed for the time left).
 * 0 gives the rest of the time slice to other threads (sched_yield);
 * 0xFFFFFFFF (INFINITE) waits for ever. Never fails. Under the test modes
 * below the thread does not wait at all. */
ZEL_EXPORT void Sleep(DWORD milliseconds);

/* Tests only: how Sleep behaves from now on, for the whole process. 0
 * waits for real. SLEEP_TEST_RECORD appends each time asked for to a
 * record instead of waiting; SLEEP_TEST_ADVANCE_TICKS moves the clock of
 * GetTickCount64 (search.h) forward by it instead of waiting, so that time
 * budgets measured with that clock run out in virtual time. Both may be
 * set. Setting the mode empties the record. A process started with
 * ZEL_WIN_SLEEP="record", "ticks" or "record,ticks" starts in that mode. */
constexpr DWORD SLEEP_TEST_RECORD = 0x1;
constexpr DWORD SLEEP_TEST_ADVANCE_TICKS = 0x2;
ZEL_EXPORT void SetSleepTestMode(DWORD mode);

/* Tests only: copies up to `room` recorded times (in the order asked for)
 * to out and returns how many were recorded in all. */
ZEL_EXPORT DWORD GetRecordedSleeps(DWORD* out, DWORD room);

/* ---- Privileges -------------------------------------------------------------
 * A token stands for the process's capability sets. Each privilege maps to
 * capabilities (README); it is "enabled" when they are all effective, and
 * can be enabled when they are all permitted. */

/* Opens the process token (process must be GetCurrentProcess()). */
ZEL_EXPORT BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token);

/* Finds the identifier of a privilege by name ("SeBackupPrivilege", ...);
 * the system name must be null. ERROR_NO_SUCH_PRIVILEGE for an unknown one. */
ZEL_EXPORT BOOL LookupPrivilegeValueW(LPCWSTR systemName, LPCWSTR name, LUID* luid);

/* Enables (SE_PRIVILEGE_ENABLED) or disables the listed privileges by
 * raising or lowering effective capabilities. Succeeds with last error
 * ERROR_NOT_ALL_ASSIGNED when some capability is not permitted (those stay
 * as they are), and with ERROR_SUCCESS otherwise. disableAll and the
 * previous-state outputs are not supported (they must be FALSE / null).
 * ERROR_MOD_NOT_FOUND when libcap (opened by the first call) is missing. */
ZEL_EXPORT BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll,
                                      TOKEN_PRIVILEGES* newState, DWORD bufferLength,
                                      TOKEN_PRIVILEGES* previousState, DWORD* returnLength);

/* ---- Security descriptors ---------------------------------------------------
 * The binary forms are Windows' (SID: revision, count, 6-byte authority,
 * little-endian sub-authorities; ACL header and ACEs). A descriptor built
 * here never widens the permissions of an object created on Linux: create
 * calls apply the umask, whatever the access list grants (README). */

/* A SID of 1 to 8 sub-authorities, allocated by the layer (free with
 * FreeSid). */
ZEL_EXPORT BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* authority,
                                         BYTE subAuthorityCount, DWORD s0, DWORD s1,
                                         DWORD s2, DWORD s3, DWORD s4, DWORD s5,
                                         DWORD s6, DWORD s7, PSID* sid);
ZEL_EXPORT void* FreeSid(PSID sid);
ZEL_EXPORT DWORD GetLengthSid(PSID sid);
ZEL_EXPORT BOOL IsValidSid(PSID sid);
/* Writes "S-1-..." into buffer (size in units, terminator included); FALSE
 * with ERROR_INSUFFICIENT_BUFFER when too small. */
ZEL_EXPORT BOOL SidToText(PSID sid, WCHAR* buffer, DWORD size);

/* Prepares an empty list of aclLength bytes (at least 8, a multiple of 4,
 * at most 65535; else ERROR_INSUFFICIENT_BUFFER). */
ZEL_EXPORT BOOL InitializeAcl(ACL* acl, DWORD aclLength, DWORD revision);
/* Appends an allow entry. FALSE with ERROR_ALLOTTED_SPACE_EXCEEDED (1344)
 * when the list has no room, ERROR_INVALID_ACL when its entries overrun it,
 * ERROR_INVALID_SID for a bad SID. */
ZEL_EXPORT BOOL AddAccessAllowedAce(ACL* acl, DWORD revision, DWORD accessMask, PSID sid);
/* Reads an object's security (only SE_FILE_OBJECT; a final symbolic link is
 * followed, a dangling one is described itself). The descriptor is
 * synthesized from the inode, never from stored data: owner S-1-22-1-uid,
 * group S-1-22-2-gid, and with DACL_SECURITY_INFORMATION an access list
 * from the rwx bits (owner, group, Everyone). It is one self-relative block
 * returned in *sd (free it with LocalFree); owner, group and dacl point into
 * it. Returns ERROR_SUCCESS or the mapped error (not through the last
 * error, as on Windows). */
ZEL_EXPORT DWORD GetNamedSecurityInfoW(LPCWSTR objectName, SE_OBJECT_TYPE type,
                                       SECURITY_INFORMATION info, PSID* owner, PSID* group,
                                       ACL** dacl, ACL** sacl, PSECURITY_DESCRIPTOR* sd);

/* Frees a block the layer allocated for the caller (GetNamedSecurityInfoW). */
ZEL_EXPORT void* LocalFree(void* block);

/* Names the account of a SID: S-1-22-1-uid a user, S-1-22-2-gid a group,
 * S-1-1-0 "Everyone". The domain is always empty. Names are looked up once
 * per process and cached. Sizes are in units: on entry the capacities; when
 * one is too small both are set to what is needed (terminator included)
 * and the call fails with ERROR_INSUFFICIENT_BUFFER; on success they hold
 * the lengths without terminator. ERROR_NONE_MAPPED when no account has
 * that number; the system name must be null. */
ZEL_EXPORT BOOL LookupAccountSidW(LPCWSTR systemName, PSID sid, WCHAR* name, DWORD* nameSize,
                                  WCHAR* domain, DWORD* domainSize, SID_NAME_USE* use);

ZEL_EXPORT BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR sd, DWORD revision);
ZEL_EXPORT BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR sd, BOOL present,
                                          ACL* dacl, BOOL defaulted);

} // namespace win

#endif
