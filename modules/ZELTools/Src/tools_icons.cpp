// Icon locations of file types from the classes root of the registry, and
// the icon exports. Linux has no icon handles: every icon given back is
// null, and an icon counts as obtained when the file its location names
// exists as a regular file.
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools_internal.h"
#include "zel/win/registry.h"
#include "zel/win/shell.h"
#include "zel/win/win.h"
#include "zel/win/winobj.h"

using win::DWORD;

namespace {

constexpr size_t kValueUnits = 260;    // a registry value read, terminator included
constexpr size_t kLocationUnits = TOOLS_ICON_PATH_UNITS; // a location handed back
constexpr size_t kExtensionUnits = 255;
constexpr uint64_t kNullIcon = 0;

uint64_t iconValue(win::HICON icon)
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(icon));
}

// One icon at `index` of `file`, small when `sizeFlag` is 1 (the layer
// gives none on Linux).
uint64_t extractOne(const char16_t* file, int32_t index, int32_t sizeFlag)
{
    win::HICON large = nullptr, small = nullptr;
    win::ExtractIconExW(file, index, sizeFlag == 1 ? nullptr : &large, sizeFlag == 1 ? &small : nullptr, 1);
    return iconValue(sizeFlag == 1 ? small : large);
}
constexpr char16_t kFallback[] = u"shell32.dll,0";

// The default value of `sub` below `root`: a string (REG_SZ or
// REG_EXPAND_SZ) of at most kValueUnits - 1 units.
bool defaultValue(win::HKEY root, const std::u16string& sub, std::u16string& out)
{
    win::HKEY key = nullptr;
    if (win::RegOpenKeyExW(root, sub.c_str(), 0, win::KEY_READ, &key) != 0)
        return false;
    char16_t buf[kValueUnits] = {};
    DWORD type = 0, size = sizeof buf;
    const bool ok = win::RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<win::BYTE*>(buf), &size) ==
                        0 &&
                    (type == win::REG_SZ || type == win::REG_EXPAND_SZ);
    win::RegCloseKey(key);
    if (ok)
        out.assign(buf);
    return ok;
}

// The icon location of an extension, the two words tried in the order
// given; a location over kLocationUnits - 1 units fails (a cut one would
// name another file).
bool lookupLocation(const char16_t* extension, const char16_t* first, const char16_t* second, std::u16string& out)
{
    if (!extension || !*extension)
        return false;
    std::u16string type;
    if (!defaultValue(win::HKEY_CLASSES_ROOT, extension, type))
        return false;
    for (const char16_t* word : {first, second}) {
        std::u16string value;
        if (!defaultValue(win::HKEY_CLASSES_ROOT, type + u"\\" + word, value))
            continue;
        if (std::u16string(word) == u"CLSID") {
            if (!defaultValue(win::HKEY_CLASSES_ROOT, u"CLSID\\" + value + u"\\DefaultIcon", value))
                return false;
        }
        if (value.size() >= kLocationUnits)
            return false;
        out = value;
        return true;
    }
    return false;
}

std::u16string unquoted(const std::u16string& s)
{
    if (s.size() >= 2 && s.front() == u'"' && s.back() == u'"')
        return s.substr(1, s.size() - 2);
    return s;
}

// A location's file with its environment references expanded: split at
// every "%", empty pieces dropped, a piece naming a set variable replaced
// by its value, every other piece kept; enclosing quotes removed.
std::u16string expandFile(const std::u16string& file)
{
    if (file.find(u'%') == std::u16string::npos)
        return unquoted(file);
    char* utf8 = nullptr;
    if (zeltools::toUtf8(file.c_str(), &utf8) != TOOLS_RC_OK)
        return unquoted(file);
    std::string text(utf8);
    FamMemFree(zeltools::state().ctx, utf8);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    std::string joined;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('%', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string piece = text.substr(at, end - at);
        if (!piece.empty()) {
            const char* value = std::getenv(piece.c_str());
            joined += value ? value : piece;
        }
        at = end + 1;
    }
    char16_t* wide = nullptr;
    if (zeltools::toUtf16(joined.c_str(), &wide) != TOOLS_RC_OK)
        return unquoted(file);
    std::u16string out(wide);
    FamMemFree(zeltools::state().ctx, wide);
    return out;
}

// Splits a location at its last ","; a location without one is the file
// with the index unchanged, "%1" standing for "shell32.dll" index 2.
void splitLocation(const std::u16string& location, std::u16string& file, int32_t& index)
{
    const size_t comma = location.rfind(u',');
    if (comma != std::u16string::npos) {
        file = location.substr(0, comma);
        std::string digits;
        for (char16_t c : location.substr(comma + 1))
            digits.push_back(c < 0x80 ? static_cast<char>(c) : '?');
        index = static_cast<int32_t>(std::strtol(digits.c_str(), nullptr, 10));
        return;
    }
    if (location.size() == 2 && location[0] == u'%' && location[1] == u'1') {
        file = u"shell32.dll";
        index = 2;
        return;
    }
    file = location;
}

// An icon is obtained when the expanded file exists as a regular file
// (through the path map); the index is not read. The icon itself (none on
// Linux) goes to `icon`.
bool iconObtained(const std::u16string& location, int32_t& index, int32_t sizeFlag, uint64_t& icon)
{
    std::u16string file;
    splitLocation(location, file, index);
    file = expandFile(file);
    if (file.empty())
        return false;
    const DWORD attributes = win::GetFileAttributesW(file.c_str());
    if (attributes == win::INVALID_FILE_ATTRIBUTES || (attributes & win::FILE_ATTRIBUTE_DIRECTORY))
        return false;
    icon = extractOne(file.c_str(), index, sizeFlag);
    return true;
}

// The extension of a path: from the last "." of its last element, at most
// kExtensionUnits units.
std::u16string extensionOf(const char16_t* path)
{
    if (!path)
        return {};
    const std::u16string p(path);
    const size_t slash = p.find_last_of(u"\\/");
    const size_t start = slash == std::u16string::npos ? 0 : slash + 1;
    const size_t dot = p.rfind(u'.');
    if (dot == std::u16string::npos || dot < start)
        return {};
    std::u16string ext = p.substr(dot, kExtensionUnits);
    // Never half a surrogate pair.
    if (ext.size() == kExtensionUnits && ext.back() >= 0xD800 && ext.back() <= 0xDBFF)
        ext.pop_back();
    return ext;
}

} // namespace

extern "C" {

static ToolsRetCode getIconFromDllBody(const char16_t* file, uint64_t* icon, int32_t index, int32_t sizeFlag)
{
    const uint64_t got = extractOne(file, index, sizeFlag);
    if (icon)
        *icon = got;
    return TOOLS_RC_OK;
}

ZEL_EXPORT ToolsRetCode GetIconFromDll(const char16_t* file, uint64_t* icon, int32_t index, int32_t sizeFlag)
{
    return zeltools::noThrow([&] { return getIconFromDllBody(file, icon, index, sizeFlag); });
}

static ToolsRetCode getIconFromFileBody(const char16_t* path, uint64_t* icon, int32_t iconFlags,
                                        const char16_t* scratchDir)
{
    if (icon)
        *icon = kNullIcon;
    const std::u16string ext = extensionOf(path);
    if (scratchDir) {
        // A link planted at the name is never followed (nothing changed).
        const std::u16string name = std::u16string(scratchDir) + u"\\file" + ext;
        win::HANDLE h = win::CreateFileW(name.c_str(), win::GENERIC_WRITE, 0, nullptr, win::CREATE_ALWAYS,
                                         win::FILE_ATTRIBUTE_TEMPORARY | win::FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == win::INVALID_HANDLE_VALUE)
            return TOOLS_RC_ERR_ACCESS;
        // With the flag a link is opened itself, untouched: refused.
        win::BY_HANDLE_FILE_INFORMATION info{};
        const bool link = !win::GetFileInformationByHandle(h, &info) ||
                          (info.dwFileAttributes & win::FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        win::CloseHandle(h);
        if (link)
            return TOOLS_RC_ERR_ACCESS;
        win::SHFILEINFOW shell{};
        win::SHGetFileInfoW(name.c_str(), 0, &shell, sizeof shell, static_cast<win::UINT>(iconFlags) | win::SHGFI_ICON);
        if (icon)
            *icon = iconValue(shell.hIcon);
        return TOOLS_RC_OK;
    }
    int32_t index = 0;
    static const char16_t* const kOrders[2][2] = {{u"DefaultIcon", u"CLSID"}, {u"CLSID", u"DefaultIcon"}};
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::u16string location;
        if (attempt == 2 || !lookupLocation(ext.c_str(), kOrders[attempt][0], kOrders[attempt][1], location))
            location = kFallback;
        uint64_t got = kNullIcon;
        if (iconObtained(location, index, iconFlags == 1 ? 1 : 0, got)) {
            if (icon)
                *icon = got;
            break;
        }
    }
    return TOOLS_RC_OK;
}

ZEL_EXPORT ToolsRetCode GetIconFromFile(const char16_t* path, uint64_t* icon, int32_t iconFlags,
                                        const char16_t* scratchDir)
{
    return zeltools::noThrow([&] { return getIconFromFileBody(path, icon, iconFlags, scratchDir); });
}

static ToolsRetCode getIconPathFromFileBody(const char16_t* extension, char16_t* buffer)
{
    if (!buffer || !extension || extension[0] != u'.')
        return TOOLS_RC_ERR_PARAM;
    buffer[0] = u'\0';
    static const char16_t* const kOrders[2][2] = {{u"DefaultIcon", u"CLSID"}, {u"CLSID", u"DefaultIcon"}};
    int32_t index = 0;
    for (const auto& order : kOrders) {
        std::u16string location;
        if (!lookupLocation(extension, order[0], order[1], location))
            continue;
        zeltools::copyCut(buffer, kLocationUnits, location.c_str());
        uint64_t icon = kNullIcon; // a test only: no handle is kept
        if (iconObtained(location, index, 1, icon))
            break;
    }
    if (!buffer[0])
        zeltools::copyCut(buffer, kLocationUnits, kFallback);
    return TOOLS_RC_OK;
}

ZEL_EXPORT ToolsRetCode GetIconPathFromFile(const char16_t* extension, char16_t* buffer)
{
    return zeltools::noThrow([&] { return getIconPathFromFileBody(extension, buffer); });
}

} // extern "C"
