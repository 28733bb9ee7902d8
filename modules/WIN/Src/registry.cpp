// The registry, read-only, over one text file per hive (registry.h).
#include "zel/win/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <string_view>

#include "internal.h"

namespace win {

using namespace detail;

namespace {

// Tags HiveKey objects so that asHiveKey can tell them from other handles.
constexpr uint32_t kHiveKeyMagic = 0x48495645;

// An open key. Its values are read when it is opened, so later queries never reread the hive file.
struct HiveKey {
    uint32_t magic = kHiveKeyMagic;
    const char* hive = "HKLM";                 // the hive file's name
    std::string path;                          // as asked for (below the root)
    std::map<std::string, std::pair<DWORD, std::string>> values; // folded name -> type, value
};

// The predefined roots (HKEY_CLASSES_ROOT .. ) are numbers, not objects.
bool predefined(HKEY key)
{
    // The roots are the handle values 0x80000000 through 0x800000FF.
    const auto v = reinterpret_cast<uintptr_t>(key);
    return v >= 0x80000000u && v <= 0x800000FFu;
}

HiveKey* asHiveKey(HKEY key)
{
    // Root values are ruled out before the magic is read, so a root constant is never
    // dereferenced.
    auto* k = static_cast<HiveKey*>(key);
    return k && !predefined(key) && k->magic == kHiveKeyMagic ? k : nullptr;
}

// Reads the hive file whole, with its checks; ERROR_SUCCESS or the refusal.
LSTATUS readHive(const char* hive, std::string& text)
{
    // A set, non-empty variable replaces the default directory; an empty one counts as unset.
    const char* dir = ::getenv("ZEL_PLATFORM_REGISTRY");
    std::string path = (dir && *dir ? std::string(dir) : std::string("/etc/zel/registry")) + "/" + hive;
    // O_NOFOLLOW refuses a linked hive file; O_NONBLOCK keeps a FIFO from blocking the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
    struct stat st {};
    LSTATUS rc = ERROR_SUCCESS;
    // A hive must be a regular file, owned by root or the effective user, not writable by group or
    // others, and within the size limit.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != ::geteuid()) ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || st.st_size > static_cast<off_t>(kMaxHiveBytes))
        rc = ERROR_ACCESS_DENIED;
    if (rc == ERROR_SUCCESS) {
        // One byte more than the limit is asked for, so that a file that grew
        // since fstat is still seen as too large.
        text.assign(kMaxHiveBytes + 1, '\0');
        size_t got = 0;
        while (got < text.size()) {
            ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                rc = ERROR_ACCESS_DENIED;
                break;
            }
            if (n == 0)
                break;
            got += static_cast<size_t>(n);
        }
        text.resize(got);
        // Reaching kMaxHiveBytes + 1 bytes means the file grew past the limit after fstat.
        if (got > kMaxHiveBytes)
            rc = ERROR_ACCESS_DENIED;
    }
    ::close(fd);
    return rc;
}

// Finds the values of one key (folded path) in the hive text. ERROR_SUCCESS
// when the key exists, ERROR_FILE_NOT_FOUND when not, or a refusal of the
// text itself (a long line, a NUL byte), whichever the whole text shows.
LSTATUS findKey(std::string_view text, const std::string& want,
                std::map<std::string, std::pair<DWORD, std::string>>& values)
{
    // A NUL anywhere refuses the whole text before any line is looked at.
    if (text.find('\0') != std::string_view::npos)
        return ERROR_BADDB;
    bool found = false, inKey = false;
    size_t at = 0;
    while (at < text.size()) {
        // A last line without a newline runs to the end of the text.
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Every line is checked, even outside the wanted key, so one long line anywhere refuses
        // the whole hive.
        if (line.size() > kMaxHiveLine)
            return ERROR_ACCESS_DENIED;
        if (line.empty() || line[0] == ';')
            continue;
        // A section header is compared lowered against `want`. The same key may appear in several
        // sections; their values are merged, and any one of them sets `found`.
        if (line[0] == '[' && line.back() == ']' && line.size() >= 2) {
            inKey = lowerAscii(line.substr(1, line.size() - 2)) == want;
            found = found || inKey;
            continue;
        }
        size_t eq = line.find('=');
        // Value lines outside the wanted key, and lines without '=', are ignored.
        if (!inKey || eq == std::string_view::npos)
            continue;
        // "~name=" sets an expandable string (REG_EXPAND_SZ).
        std::string_view name = line.substr(0, eq);
        DWORD type = REG_SZ;
        if (!name.empty() && name[0] == '~') {
            name.remove_prefix(1);
            type = REG_EXPAND_SZ;
        }
        // Names are stored lowered and the value is everything after the first '='. emplace keeps
        // the first value of a repeated name.
        values.emplace(lowerAscii(name), std::make_pair(type, std::string(line.substr(eq + 1))));
    }
    return found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

} // namespace

namespace detail {
bool closeHiveKey(HKEY key)
{
    HiveKey* k = asHiveKey(key);
    if (!k)
        return false;
    // The magic is cleared before the delete.
    k->magic = 0;
    delete k;
    return true;
}
} // namespace detail

namespace detail {
bool isHiveKey(HKEY key)
{
    return asHiveKey(key) != nullptr;
}

// The two supported roots map to their own hive files. A key below an open key keeps its parent's
// hive and joins the paths with a backslash. The hive file is read again on each open.
LSTATUS openHiveKey(HKEY key, const char* subKey, HKEY* result)
{
    std::string path;
    const char* hive = "HKLM";
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT) {
        path = subKey ? subKey : "";
        hive = key == HKEY_CLASSES_ROOT ? "HKCR" : "HKLM";
    } else if (HiveKey* parent = asHiveKey(key)) {
        hive = parent->hive;
        path = parent->path;
        // A null or empty subKey opens the parent's path again.
        if (subKey && *subKey)
            path += std::string("\\") + subKey;
    } else if (predefined(key)) {
        return ERROR_FILE_NOT_FOUND; // another root: no hive of it here
    } else {
        return ERROR_INVALID_HANDLE;
    }
    std::string text;
    LSTATUS rc = readHive(hive, text);
    if (rc != ERROR_SUCCESS)
        return rc;
    auto* k = new (std::nothrow) HiveKey;
    if (!k)
        return ERROR_NOT_ENOUGH_MEMORY;
    k->hive = hive;
    k->path = path;
    // Paths compare lowered, so "Software\\X" matches the section [software\x].
    rc = findKey(text, lowerAscii(path), k->values);
    if (rc != ERROR_SUCCESS) {
        delete k;
        return rc;
    }
    *result = k;
    return ERROR_SUCCESS;
}
} // namespace detail

LSTATUS RegOpenKeyExA(HKEY key, const char* subKey, DWORD, REGSAM, HKEY* result)
{
    // The result is nulled first, so every failure leaves it null.
    if (result)
        *result = nullptr;
    if (faultHit("RegOpenKeyExA"))
        return static_cast<LSTATUS>(GetLastError());
    if (!result)
        return ERROR_INVALID_PARAMETER;
    return openHiveKey(key, subKey, result);
}

LSTATUS RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size)
{
    HiveKey* k = asHiveKey(key);
    if (!k)
        return ERROR_INVALID_HANDLE;
    if (faultHit("RegQueryValueExA"))
        return static_cast<LSTATUS>(GetLastError());
    // `reserved` must be null, and data without a size is refused.
    if (reserved || (data && !size))
        return ERROR_INVALID_PARAMETER;
    // A null or empty name looks up "@", the key's default value.
    std::string name = valueName && *valueName ? lowerAscii(valueName) : std::string("@");
    auto it = k->values.find(name);
    if (it == k->values.end())
        return ERROR_FILE_NOT_FOUND;
    if (type)
        *type = it->second.first;
    const std::string& value = it->second.second;
    // The count includes the terminating NUL: "abc" needs 4.
    const DWORD need = static_cast<DWORD>(value.size() + 1);
    // With no buffer, only the needed size is reported.
    if (!data) {
        if (size)
            *size = need;
        return ERROR_SUCCESS;
    }
    // If the buffer is too small, the needed size is reported and nothing is copied.
    if (*size < need) {
        *size = need;
        return ERROR_MORE_DATA;
    }
    std::memcpy(data, value.c_str(), need);
    *size = need;
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size)
{
    HiveKey* k = asHiveKey(key);
    if (!k)
        return ERROR_INVALID_HANDLE;
    if (faultHit("RegQueryValueExW"))
        return static_cast<LSTATUS>(GetLastError());
    if (reserved || (data && !size))
        return ERROR_INVALID_PARAMETER;
    std::string name8;
    if (valueName && *valueName) {
        // A length of -1 converts through the terminator, so n counts it; the later resize drops
        // it.
        const int32_t n = WideCharToMultiByte(CP_UTF8, 0, valueName, -1, nullptr, 0, nullptr, nullptr);
        // A name that cannot be converted is treated as not found.
        if (n <= 0)
            return ERROR_FILE_NOT_FOUND;
        name8.resize(static_cast<size_t>(n));
        WideCharToMultiByte(CP_UTF8, 0, valueName, -1, name8.data(), n, nullptr, nullptr);
        name8.resize(static_cast<size_t>(n - 1));
    }
    auto it = k->values.find(name8.empty() ? std::string("@") : lowerAscii(name8));
    if (it == k->values.end())
        return ERROR_FILE_NOT_FOUND;
    const std::string& value = it->second.second;
    std::u16string wide;
    if (!value.empty()) {
        const int32_t n = MultiByteToWideChar(CP_UTF8, 0, value.data(), static_cast<int32_t>(value.size()), nullptr, 0);
        // A failed conversion leaves `wide` empty, so an empty string is returned.
        wide.resize(static_cast<size_t>(n > 0 ? n : 0));
        if (n > 0)
            MultiByteToWideChar(CP_UTF8, 0, value.data(), static_cast<int32_t>(value.size()), wide.data(), n);
    }
    if (type)
        *type = it->second.first;
    // The count is in bytes and includes the terminating UTF-16 unit: "abc" needs 8.
    const DWORD need = static_cast<DWORD>((wide.size() + 1) * sizeof(char16_t));
    if (!data) {
        if (size)
            *size = need;
        return ERROR_SUCCESS;
    }
    if (*size < need) {
        *size = need;
        return ERROR_MORE_DATA;
    }
    std::memcpy(data, wide.c_str(), need);
    *size = need;
    return ERROR_SUCCESS;
}

} // namespace win
