/*
 * Types, constants and error codes of the Windows layer (namespace win).
 *
 * These are our own declarations: fixed-width types, UTF-16 as char16_t,
 * handles as pointers to layer objects. Only what the system calls is here.
 */
#ifndef ZEL_WIN_WINTYPES_H
#define ZEL_WIN_WINTYPES_H

#include <cstddef>
#include <cstdint>

#include "zel/zel_common.h"

namespace win {

using DWORD = uint32_t;
using UINT = uint32_t;
using ULONG = uint32_t;
using LONG = int32_t;
using BOOL = int32_t;
using BYTE = uint8_t;
using WORD = uint16_t;
using WCHAR = char16_t;
using NTSTATUS = int32_t;
using SIZE_T = size_t;
using HANDLE = void*;
using HMODULE = void*;
using FARPROC = void (*)();
using LPCWSTR = const char16_t*;
using LPWSTR = char16_t*;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
constexpr DWORD MAX_PATH = 260;

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    int64_t QuadPart;
};

struct LUID {
    DWORD LowPart;
    LONG HighPart;
};

/* Windows error codes (GetLastError). */
enum : DWORD {
    ERROR_SUCCESS = 0,
    ERROR_INVALID_FUNCTION = 1,
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_PATH_NOT_FOUND = 3,
    ERROR_TOO_MANY_OPEN_FILES = 4,
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_HANDLE = 6,
    ERROR_NOT_ENOUGH_MEMORY = 8,
    ERROR_BAD_FORMAT = 11,
    ERROR_OUTOFMEMORY = 14,
    ERROR_INVALID_DRIVE = 15,
    ERROR_NOT_SAME_DEVICE = 17,
    ERROR_NO_MORE_FILES = 18,
    ERROR_WRITE_PROTECT = 19,
    ERROR_NOT_READY = 21,
    ERROR_SEEK_FAILED = 25,
    ERROR_SHARING_VIOLATION = 32,
    ERROR_LOCK_VIOLATION = 33,
    ERROR_HANDLE_EOF = 38,
    ERROR_HANDLE_DISK_FULL = 39,
    ERROR_NOT_SUPPORTED = 50,
    ERROR_BAD_NETPATH = 53,
    ERROR_DEV_NOT_EXIST = 55,
    ERROR_BAD_NET_NAME = 67,
    ERROR_FILE_EXISTS = 80,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_BROKEN_PIPE = 109,
    ERROR_DISK_FULL = 112,
    ERROR_INSUFFICIENT_BUFFER = 122,
    ERROR_INVALID_NAME = 123,
    ERROR_MOD_NOT_FOUND = 126,
    ERROR_PROC_NOT_FOUND = 127,
    ERROR_NEGATIVE_SEEK = 131,
    ERROR_DIR_NOT_EMPTY = 145,
    ERROR_BAD_PATHNAME = 161,
    ERROR_ALREADY_EXISTS = 183,
    ERROR_ENVVAR_NOT_FOUND = 203,
    ERROR_FILENAME_EXCED_RANGE = 206,
    ERROR_NO_DATA = 232,
    ERROR_PIPE_NOT_CONNECTED = 233,
    ERROR_MORE_DATA = 234,
    ERROR_DIRECTORY = 267,
    ERROR_NO_UNICODE_TRANSLATION = 1113,
    ERROR_IO_DEVICE = 1117,
    ERROR_NOT_ALL_ASSIGNED = 1300,
    ERROR_NO_SUCH_PRIVILEGE = 1313,
    ERROR_LOGON_FAILURE = 1326,
    ERROR_NONE_MAPPED = 1332,
    ERROR_INVALID_ACL = 1336,
    ERROR_INVALID_SID = 1337,
    ERROR_INVALID_SECURITY_DESCR = 1338,
    ERROR_CANT_ACCESS_FILE = 1920,
    ERROR_CANT_RESOLVE_FILENAME = 1921,
    ERROR_DEVICE_NOT_CONNECTED = 1167,
    ERROR_DEVICE_UNREACHABLE = 321,
};
/* ENXIO has no closer Windows code than "device not connected". The table
 * in the README lists 231 (pipe busy) for ENXIO on pipes; see error.cpp. */
constexpr DWORD ERROR_PIPE_BUSY = 231;
/* The clipboard's: no text offered, not opened by this thread, a helper
 * that did not answer in time. */
constexpr DWORD ERROR_NOT_FOUND = 1168;
constexpr DWORD ERROR_CLIPBOARD_NOT_OPEN = 1418;
constexpr DWORD ERROR_TIMEOUT = 1460;
constexpr DWORD ERROR_NOT_LOCKED = 158;

/* NT status values kept beside the last error. */
enum : uint32_t {
    STATUS_SUCCESS = 0x00000000u,
    STATUS_NO_MORE_FILES = 0x80000006u,
    STATUS_INVALID_PARAMETER = 0xC000000Du,
    STATUS_NO_MEMORY = 0xC0000017u,
    STATUS_ACCESS_DENIED = 0xC0000022u,
    STATUS_OBJECT_NAME_INVALID = 0xC0000033u,
    STATUS_OBJECT_NAME_NOT_FOUND = 0xC0000034u,
    STATUS_OBJECT_NAME_COLLISION = 0xC0000035u,
    STATUS_OBJECT_PATH_NOT_FOUND = 0xC000003Au,
    STATUS_SHARING_VIOLATION = 0xC0000043u,
    STATUS_DISK_FULL = 0xC000007Fu,
    STATUS_MEDIA_WRITE_PROTECTED = 0xC00000A2u,
    STATUS_NOT_SUPPORTED = 0xC00000BBu,
    STATUS_NOT_SAME_DEVICE = 0xC00000D4u,
    STATUS_FILE_IS_A_DIRECTORY = 0xC00000BAu,
    STATUS_DIRECTORY_NOT_EMPTY = 0xC0000101u,
    STATUS_NOT_A_DIRECTORY = 0xC0000103u,
    STATUS_NAME_TOO_LONG = 0xC0000106u,
    STATUS_PIPE_BROKEN = 0xC000014Bu,
    STATUS_IO_DEVICE_ERROR = 0xC0000185u,
    STATUS_BUFFER_TOO_SMALL = 0xC0000023u,
    STATUS_FILE_LOCK_CONFLICT = 0xC0000054u,
    STATUS_NOT_ALL_ASSIGNED = 0x00000106u,
    STATUS_REPARSE_POINT_NOT_RESOLVED = 0xC0000280u,
    STATUS_UNSUCCESSFUL = 0xC0000001u,
};

/* File attributes. */
enum : DWORD {
    FILE_ATTRIBUTE_READONLY = 0x1,
    FILE_ATTRIBUTE_HIDDEN = 0x2,
    FILE_ATTRIBUTE_SYSTEM = 0x4,
    FILE_ATTRIBUTE_DIRECTORY = 0x10,
    FILE_ATTRIBUTE_ARCHIVE = 0x20,
    FILE_ATTRIBUTE_DEVICE = 0x40,
    FILE_ATTRIBUTE_NORMAL = 0x80,
    FILE_ATTRIBUTE_TEMPORARY = 0x100,
    FILE_ATTRIBUTE_SPARSE_FILE = 0x200,
    FILE_ATTRIBUTE_REPARSE_POINT = 0x400,
    FILE_ATTRIBUTE_COMPRESSED = 0x800,
    FILE_ATTRIBUTE_OFFLINE = 0x1000,
    FILE_ATTRIBUTE_ENCRYPTED = 0x4000,
    FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS = 0x400000,
};
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

/* Reparse tags. */
constexpr DWORD IO_REPARSE_TAG_MOUNT_POINT = 0xA0000003u;
constexpr DWORD IO_REPARSE_TAG_SYMLINK = 0xA000000Cu;

struct WIN32_FILE_ATTRIBUTE_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
};

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0 };

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0; /* reparse tag when FILE_ATTRIBUTE_REPARSE_POINT is set */
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};

/* FindFirstFileExW. FindExInfoNamesOnly is the layer's own: each entry has
 * its name and only the directory attribute the directory entry gives
 * (FILE_ATTRIBUTE_NORMAL otherwise); nothing is looked up per entry. */
enum FINDEX_INFO_LEVELS { FindExInfoStandard = 0, FindExInfoBasic = 1, FindExInfoNamesOnly = 0x100 };
enum FINDEX_SEARCH_OPS { FindExSearchNameMatch = 0 };

/* GetFileInformationByName. */
enum FILE_INFO_BY_NAME_CLASS { FileStatByNameInfo = 0, FileStatBasicByNameInfo = 2 };

/* Device types (FILE_STAT_BASIC_INFORMATION's DeviceType). */
enum : DWORD {
    FILE_DEVICE_DISK = 0x7,
    FILE_DEVICE_NAMED_PIPE = 0x11,
    FILE_DEVICE_UNKNOWN = 0x22,
};

struct FILE_STAT_BASIC_INFORMATION {
    LARGE_INTEGER FileId;
    LARGE_INTEGER CreationTime;
    LARGE_INTEGER LastAccessTime;
    LARGE_INTEGER LastWriteTime;
    LARGE_INTEGER ChangeTime;
    LARGE_INTEGER AllocationSize;
    LARGE_INTEGER EndOfFile;
    DWORD FileAttributes;
    DWORD ReparseTag;
    DWORD NumberOfLinks;
    DWORD DeviceType;
    DWORD DeviceCharacteristics;
    DWORD Reserved;
    LARGE_INTEGER VolumeSerialNumber;
    BYTE FileId128[16];
};

struct BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
};

/* CreateFileW. */
constexpr DWORD FILE_READ_ATTRIBUTES = 0x80;
constexpr DWORD FILE_WRITE_ATTRIBUTES = 0x100;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;
constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000;
constexpr DWORD FILE_FLAG_OPEN_NO_RECALL = 0x00100000;

/* Reparse data (DeviceIoControl FSCTL_GET_REPARSE_POINT). */
constexpr DWORD FSCTL_GET_REPARSE_POINT = 0x000900A8u;
constexpr DWORD MAXIMUM_REPARSE_DATA_BUFFER_SIZE = 16384;
constexpr ULONG SYMLINK_FLAG_RELATIVE = 1;
constexpr DWORD ERROR_NOT_A_REPARSE_POINT = 4390;

/* The symbolic-link form; PathBuffer holds the substitute and print names
 * (not terminated) at the given byte offsets. */
struct REPARSE_DATA_BUFFER {
    DWORD ReparseTag;
    WORD ReparseDataLength;
    WORD Reserved;
    WORD SubstituteNameOffset;
    WORD SubstituteNameLength;
    WORD PrintNameOffset;
    WORD PrintNameLength;
    ULONG Flags;
    WCHAR PathBuffer[1];
};

/* Code pages and conversion flags. */
constexpr UINT CP_UTF8 = 65001;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;

/* Heap flags. */
constexpr DWORD HEAP_NO_SERIALIZE = 0x1;
constexpr DWORD HEAP_GENERATE_EXCEPTIONS = 0x4;
constexpr DWORD HEAP_ZERO_MEMORY = 0x8;

/* Error modes. */
constexpr UINT SEM_FAILCRITICALERRORS = 0x1;

/* Security: SIDs, ACLs, descriptors, privileges. */
struct SID_IDENTIFIER_AUTHORITY {
    BYTE Value[6];
};
using PSID = void*;

struct ACL {
    BYTE AclRevision;
    BYTE Sbz1;
    WORD AclSize;
    WORD AceCount;
    WORD Sbz2;
};

struct ACE_HEADER {
    BYTE AceType;
    BYTE AceFlags;
    WORD AceSize;
};

struct ACCESS_ALLOWED_ACE {
    ACE_HEADER Header;
    DWORD Mask;
    DWORD SidStart;
};

/* The absolute (in-memory) form of a security descriptor. */
struct SECURITY_DESCRIPTOR {
    BYTE Revision;
    BYTE Sbz1;
    WORD Control;
    PSID Owner;
    PSID Group;
    ACL* Sacl;
    ACL* Dacl;
};
using PSECURITY_DESCRIPTOR = void*;

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    void* lpSecurityDescriptor;
    BOOL bInheritHandle;
};

constexpr DWORD ACL_REVISION = 2;
constexpr DWORD SECURITY_DESCRIPTOR_REVISION = 1;
constexpr DWORD SECURITY_DESCRIPTOR_MIN_LENGTH = sizeof(SECURITY_DESCRIPTOR);
constexpr WORD SE_DACL_PRESENT = 0x0004;
constexpr WORD SE_DACL_DEFAULTED = 0x0008;
constexpr BYTE ACCESS_ALLOWED_ACE_TYPE = 0;
constexpr DWORD GENERIC_ALL = 0x10000000u;
constexpr DWORD SECURITY_WORLD_RID = 0;
inline constexpr SID_IDENTIFIER_AUTHORITY SECURITY_WORLD_SID_AUTHORITY = {{0, 0, 0, 0, 0, 1}};

/* Self-relative descriptor: offsets from its start instead of pointers. */
struct SECURITY_DESCRIPTOR_RELATIVE {
    BYTE Revision;
    BYTE Sbz1;
    WORD Control;
    DWORD Owner;
    DWORD Group;
    DWORD Sacl;
    DWORD Dacl;
};
constexpr WORD SE_SELF_RELATIVE = 0x8000;

enum SE_OBJECT_TYPE { SE_UNKNOWN_OBJECT_TYPE = 0, SE_FILE_OBJECT = 1 };
using SECURITY_INFORMATION = DWORD;
constexpr SECURITY_INFORMATION OWNER_SECURITY_INFORMATION = 0x1;
constexpr SECURITY_INFORMATION GROUP_SECURITY_INFORMATION = 0x2;
constexpr SECURITY_INFORMATION DACL_SECURITY_INFORMATION = 0x4;
enum SID_NAME_USE { SidTypeUser = 1, SidTypeGroup = 2, SidTypeWellKnownGroup = 5 };

/* File access rights the synthesized access lists grant. */
constexpr DWORD FILE_GENERIC_READ = 0x00120089u;
constexpr DWORD FILE_GENERIC_WRITE = 0x00120116u;
constexpr DWORD FILE_GENERIC_EXECUTE = 0x001200A0u;

struct LUID_AND_ATTRIBUTES {
    LUID Luid;
    DWORD Attributes;
};

/* Windows declares one element and callers allocate room for more. */
struct TOKEN_PRIVILEGES {
    DWORD PrivilegeCount;
    LUID_AND_ATTRIBUTES Privileges[1];
};

constexpr DWORD SE_PRIVILEGE_ENABLED = 0x2;
constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x20;
constexpr DWORD TOKEN_QUERY = 0x8;

} // namespace win

#endif
