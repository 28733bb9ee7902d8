// Modules over dlopen/dlsym, with the pseudo-modules of the system directory.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>

#include "internal.h"

namespace win {
namespace {

// One exported name of a pseudo-module, with the function GetProcAddress hands back for it.
struct Proc {
    const char* name;
    FARPROC fn;
};

template <class F> FARPROC asProc(F f) { return reinterpret_cast<FARPROC>(f); }

// GetProcAddress searches these entries in order with an exact, case-sensitive strcmp, so any name
// not listed yields ERROR_PROC_NOT_FOUND.
const Proc kKernel32[] = {
    {"CreateSymbolicLinkW", asProc(&CreateSymbolicLinkW)},
    {"GetLastError", asProc(&GetLastError)},
    {"SetLastError", asProc(&SetLastError)},
    {"MoveFileW", asProc(&MoveFileW)},
    {"CreateHardLinkW", asProc(&CreateHardLinkW)},
    {"GetFileAttributesExW", asProc(&GetFileAttributesExW)},
    {"GetFileInformationByName", asProc(&GetFileInformationByName)},
};
const Proc kNtdll[] = {
    {"RtlGetLastNtStatus", asProc(&RtlGetLastNtStatus)},
    {"RtlNtStatusToDosError", asProc(&RtlNtStatusToDosError)},
};
const Proc kAdvapi32[] = {
    {"OpenProcessToken", asProc(&OpenProcessToken)},
    {"LookupPrivilegeValueW", asProc(&LookupPrivilegeValueW)},
    {"AdjustTokenPrivileges", asProc(&AdjustTokenPrivileges)},
};

// An HMODULE points at one of these. A pseudo-module has procs set and dl null; a loaded library
// has procs null and a dlopen handle. refs counts loads not yet matched by FreeLibrary.
struct Module {
    uint32_t magic;
    const Proc* procs; // pseudo-module table, or null
    size_t count;
    void* dl;          // dlopen handle of a real module
    std::atomic<int> refs;
};
// asModule compares this value to tell a Module from another pointer passed as an HMODULE.
// FreeLibrary clears it before deleting.
constexpr uint32_t kModuleMagic = 0x4d4f444c;

// The pseudo-modules are static and start with one reference. They are never deleted, so their
// count is only bookkeeping.
Module gKernel32{kModuleMagic, kKernel32, std::size(kKernel32), nullptr, {1}};
Module gNtdll{kModuleMagic, kNtdll, std::size(kNtdll), nullptr, {1}};
Module gAdvapi32{kModuleMagic, kAdvapi32, std::size(kAdvapi32), nullptr, {1}};

// Case is ignored for ASCII only: code units of 128 and above must match exactly.
bool iequals(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i] < 128 ? static_cast<char16_t>(std::tolower(a[i])) : a[i];
        char16_t y = b[i] < 128 ? static_cast<char16_t>(std::tolower(b[i])) : b[i];
        if (x != y)
            return false;
    }
    return true;
}

// Accepts a bare name, or a name in the system directory written with backslashes in any ASCII
// case. For example, "C:\WINDOWS\system32\NTDLL.DLL" gives gNtdll, but
// "C:/Windows/System32/ntdll.dll" gives null, because the directory part is compared character by
// character against backslashes.
Module* pseudo(std::u16string_view path)
{
    size_t cut = path.find_last_of(u"\\/");
    std::u16string_view dir = cut == std::u16string_view::npos ? u"" : path.substr(0, cut);
    std::u16string_view name = cut == std::u16string_view::npos ? path : path.substr(cut + 1);
    if (!dir.empty() && !iequals(dir, u"C:\\Windows\\System32"))
        return nullptr;
    if (iequals(name, u"kernel32.dll"))
        return &gKernel32;
    if (iequals(name, u"ntdll.dll"))
        return &gNtdll;
    if (iequals(name, u"advapi32.dll"))
        return &gAdvapi32;
    return nullptr;
}

// Returns null for a null handle or for one whose magic field does not match.
Module* asModule(HMODULE h)
{
    auto* m = static_cast<Module*>(h);
    return m && m->magic == kModuleMagic ? m : nullptr;
}

} // namespace

namespace {

// Kept per thread: GetLastLoaderError returns this thread's dlerror text from its latest failed
// dlopen, or an empty string.
thread_local std::string gLoaderText;

// The file must be owned by root or by the effective user, and be writable by neither its group
// nor others.
bool ownerTrusted(const struct stat& st)
{
    return (st.st_uid == 0 || st.st_uid == ::geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Resolves `native` in place and checks the file and its directory; the
// refusal's error, or ERROR_SUCCESS.
DWORD trustedFile(std::string& native)
{
    // realpath resolves links and relative parts, so the checks below apply to the file actually
    // loaded, and dlopen is given that absolute path. A missing file or path component becomes
    // ERROR_MOD_NOT_FOUND; any other failure is a refusal.
    char* real = ::realpath(native.c_str(), nullptr);
    if (!real)
        return errno == ENOENT || errno == ENOTDIR ? ERROR_MOD_NOT_FOUND : ERROR_ACCESS_DENIED;
    native = real;
    ::free(real);
    struct stat st {};
    if (::stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !ownerTrusted(st))
        return ERROR_ACCESS_DENIED;
    // Takes the parent directory of the resolved path. The max with 1 keeps the root: for
    // "/lib.so", rfind gives 0, max gives 1, and the directory checked is "/".
    const std::string dir = native.substr(0, std::max<size_t>(native.rfind('/'), 1));
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !ownerTrusted(st))
        return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

// Guards gDllDirectory between SetDllDirectoryA and GetDllDirectoryA.
std::mutex gDllDirectoryMutex;
std::string gDllDirectory;

// Loads a module named by a Windows path; with noSearch a mapped path
// without '/' is given to the loader as "./name", so that it never searches;
// with trusted the file must pass trustedFile first.
HMODULE loadModule(std::u16string_view p, bool noSearch, bool trusted = false)
{
    // Pseudo-modules are recognised before any path mapping or file access, so no file for them is
    // opened.
    if (Module* m = pseudo(p)) {
        m->refs.fetch_add(1);
        return m;
    }
    std::string native;
    DWORD e = MapPath(p, native);
    if (e != ERROR_SUCCESS) {
        detail::setError(e);
        return nullptr;
    }
    // dlopen searches the library paths for a name without a slash. The "./" prefix makes the name
    // relative to the working directory instead.
    if (noSearch && native.find('/') == std::string::npos)
        native.insert(0, "./");
    if (trusted) {
        DWORD refusal = trustedFile(native);
        if (refusal != ERROR_SUCCESS) {
            detail::setError(refusal);
            return nullptr;
        }
    }
    // Cleared first, so a successful load leaves no text from an earlier failure.
    gLoaderText.clear();
    // RTLD_NOW makes any unresolved symbol fail the load here. RTLD_LOCAL keeps the library's
    // symbols out of the global namespace, so they are reached only through GetProcAddress.
    void* dl = ::dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
        const char* why = ::dlerror();
        gLoaderText = why ? why : "";
        detail::setError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Each successful dlopen gets its own Module with one reference, even when the library is
    // already loaded. FreeLibrary's single dlclose then balances exactly this dlopen.
    auto* m = new (std::nothrow) Module{kModuleMagic, nullptr, 0, dl, {1}};
    if (!m) {
        ::dlclose(dl);
        detail::setError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return m;
}

} // namespace

HMODULE LoadLibraryW(LPCWSTR fileName)
{
    if (detail::faultHit("LoadLibraryW"))
        return nullptr;
    if (!fileName) {
        detail::setError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return loadModule(std::u16string_view(fileName, detail::u16len(fileName)), false);
}

namespace {

HMODULE loadUtf8(const char* fileName, bool trusted)
{
    if (!fileName) {
        detail::setError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // This first call only measures. With a length of -1, n counts UTF-16 units including the
    // terminator.
    int32_t n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, fileName, -1, nullptr, 0);
    if (n <= 0)
        return nullptr; // the conversion's error stands
    std::u16string wide(static_cast<size_t>(n), u'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, fileName, -1, wide.data(), n) != n)
        return nullptr;
    // Drops the terminator the conversion wrote, so the string holds only the name.
    wide.resize(static_cast<size_t>(n - 1));
    // Names from the narrow entry points are always loaded without a search, unlike LoadLibraryW,
    // which passes noSearch false.
    return loadModule(wide, true, trusted);
}

} // namespace

HMODULE LoadLibraryA(const char* fileName)
{
    if (detail::faultHit("LoadLibraryA"))
        return nullptr;
    return loadUtf8(fileName, false);
}

HMODULE LoadLibraryExA(const char* fileName, HANDLE file, DWORD flags)
{
    if (detail::faultHit("LoadLibraryExA"))
        return nullptr;
    // Only LOAD_LIBRARY_TRUSTED_OWNER is accepted; any other flag bit, or a file handle, is
    // refused.
    if (file || (flags & ~LOAD_LIBRARY_TRUSTED_OWNER) != 0) {
        detail::setError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return loadUtf8(fileName, flags == LOAD_LIBRARY_TRUSTED_OWNER);
}

const char* GetLastLoaderError()
{
    return gLoaderText.c_str();
}

BOOL SetDllDirectoryA(const char* pathName)
{
    std::lock_guard<std::mutex> lock(gDllDirectoryMutex);
    gDllDirectory = pathName ? pathName : "";
    return TRUE;
}

DWORD GetDllDirectoryA(DWORD size, char* buffer)
{
    std::lock_guard<std::mutex> lock(gDllDirectoryMutex);
    const DWORD len = static_cast<DWORD>(gDllDirectory.size());
    // For a null or short buffer, returns the size needed including the terminator (9 for
    // "/opt/lib"). On success it returns the length without the terminator.
    if (!buffer || size <= len)
        return len + 1;
    std::memcpy(buffer, gDllDirectory.c_str(), len + 1);
    return len;
}

DWORD GetModuleFileNameA(HMODULE module, char* fileName, DWORD size)
{
    if (detail::faultHit("GetModuleFileNameA"))
        return 0;
    // Only the main program's path is served; any non-null module is refused.
    if (module) {
        detail::setError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    if (!fileName && size) {
        detail::setError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // readlink writes no terminator and signals truncation only by filling the whole buffer, so
    // the buffer doubles until the result is shorter than it.
    std::string path(4096, '\0');
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0)
            return detail::failErrno(errno), 0;
        if (static_cast<size_t>(n) < path.size()) {
            path.resize(static_cast<size_t>(n));
            break;
        }
        path.resize(path.size() * 2);
    }
    // On truncation, size-1 bytes are copied plus a terminator, and size is returned. For example,
    // a 20-byte path into size 8 gives 7 bytes and a return of 8.
    if (path.size() + 1 > size) {
        if (size) {
            std::memcpy(fileName, path.data(), size - 1);
            fileName[size - 1] = '\0';
        }
        detail::setError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(fileName, path.c_str(), path.size() + 1);
    detail::setError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}

FARPROC GetProcAddress(HMODULE module, const char* procName)
{
    Module* m = asModule(module);
    if (!m) {
        detail::setError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The handle is checked before the fault hook, so a bad handle reports ERROR_INVALID_HANDLE
    // even while the hook is armed.
    if (detail::faultHit("GetProcAddress"))
        return nullptr;
    if (!procName) {
        detail::setError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Pseudo-modules resolve only through their tables; dlsym serves loaded libraries.
    if (m->procs) {
        for (size_t i = 0; i < m->count; ++i)
            if (std::strcmp(m->procs[i].name, procName) == 0)
                return m->procs[i].fn;
        detail::setError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void* sym = ::dlsym(m->dl, procName);
    if (!sym) {
        detail::setError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(sym);
}

BOOL FreeLibrary(HMODULE module)
{
    Module* m = asModule(module);
    if (!m) {
        detail::setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A pseudo-module's count is only decremented; it is never closed or freed.
    if (m->procs) {
        m->refs.fetch_sub(1);
        return TRUE;
    }
    // fetch_sub returns the previous count, so a value of 1 means this call dropped the last
    // reference.
    if (m->refs.fetch_sub(1) == 1) {
        ::dlclose(m->dl);
        m->magic = 0;
        delete m;
    }
    return TRUE;
}

} // namespace win
