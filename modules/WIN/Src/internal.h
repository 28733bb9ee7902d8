// Internal helpers of the Windows layer: error setting, fault checks, the
// native form of a mapped path.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <string_view>

#include "zel/win/names.h"
#include "zel/win/win.h"

namespace win::detail {

// Sets last error and its NT status together.
void setError(DWORD error);
void setError(DWORD error, uint32_t status);

// How an errno is read, for the codes whose Windows meaning depends on the
// call: EEXIST gives 80 for creating a file and 183 elsewhere; ENOENT gives
// 3 instead of 2 when a parent directory is missing.
enum class Op { Generic, CreateFile, Rename, Link };
struct NativePath;
DWORD errorFromErrno(int err, Op op = Op::Generic, const NativePath* path = nullptr);
// Sets the last error from errno (read at call time) and returns it.
DWORD failErrno(int err, Op op = Op::Generic, const NativePath* path = nullptr);
uint32_t statusFromError(DWORD error);

// Fault hook: true (last error set) when the call must fail now. The
// second form, checked once the call's path is mapped, answers for the
// faults armed on that one object (InjectFaultOn).
extern std::atomic<bool> gFaultsArmed;
bool faultHitSlow(const char* call);
bool faultHitSlow(const char* call, const NativePath& path);
inline bool faultHit(const char* call)
{
    return gFaultsArmed.load(std::memory_order_relaxed) && faultHitSlow(call);
}
inline bool faultHit(const char* call, const NativePath& path)
{
    return gFaultsArmed.load(std::memory_order_relaxed) && faultHitSlow(call, path);
}

// A Windows path mapped to Linux. When the Linux path is longer than
// PATH_MAX, the directories are opened component by component and `dirfd`
// holds the parent while `rest` is the last component; otherwise dirfd is
// AT_FDCWD and the path is `full` itself. `rel()` gives it in both cases.
struct NativePath {
    int dirfd = AT_FDCWD;
    std::string full;  // the whole Linux path (for messages and reverse maps)
    std::string rest;  // the path below dirfd's directory, when there is one
    // The path relative to dirfd: the whole path itself unless its
    // directories were opened a chunk at a time (no copy of it is made).
    const std::string& rel() const { return dirfd == AT_FDCWD ? full : rest; }
    NativePath() = default;
    NativePath(const NativePath&) = delete;
    NativePath& operator=(const NativePath&) = delete;
    ~NativePath()
    {
        if (dirfd >= 0)
            ::close(dirfd);
    }
};

// The text with its ASCII letters in lower case (names Windows compares
// without case: service names, registry keys and values).
inline std::string lowerAscii(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Closes a key of the registry's hive store (registry.cpp); false when the
// handle is none of its keys.
bool closeHiveKey(void* key);
// True for a key of the hive store; opens a key of it (below
// HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT or one of its keys) as
// RegOpenKeyExA does (registry.cpp).
bool isHiveKey(void* key);
int32_t openHiveKey(void* key, const char* subKey, void** result);

// Maps and prepares a path; on failure sets the last error and returns false.
bool mapNative(LPCWSTR path, NativePath& out);
// Copies the rest of `in` to `out` from their file offsets: copy_file_range,
// then sendfile, then read and write, each where the one before cannot
// serve the pair. 0 or errno.
int copyData(int in, int out);
// Copies the extended attributes of one descriptor to another; a `user.`
// one that cannot be written fails the copy (errno), others are best effort.
int copyXattrs(int from, int to);
// CopyFileA on mapped paths (copyfile.cpp); the last error set on failure.
BOOL copyFileMapped(const NativePath& from, const NativePath& to, bool failIfExists);
// A number that changes whenever ReloadPathTables replaces the path tables,
// for answers kept from them.
uint64_t pathTablesGeneration();

// UTF-16 length of a terminated string.
inline size_t u16len(const char16_t* s)
{
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

// Windows FILETIME (100 ns since 1601) from seconds and nanoseconds since 1970.
inline uint64_t filetimeFromUnix(int64_t sec, uint32_t nsec)
{
    constexpr int64_t kEpoch = 11644473600LL;
    int64_t t = (sec + kEpoch) * 10000000LL + nsec / 100;
    return t < 0 ? 0 : static_cast<uint64_t>(t);
}

inline FILETIME toFiletime(uint64_t v)
{
    return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

} // namespace win::detail
