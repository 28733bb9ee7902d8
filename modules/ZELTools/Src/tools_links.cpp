// Shortcuts and the user's network places through the Windows layer's
// shell-link object and shell folders.
#include <cstring>
#include <string>

#include "tools_internal.h"
#include "zel/fam/zelfam.h"
#include "zel/win/shell.h"
#include "zel/win/win.h"

using zeltools::state;
using win::DWORD;

namespace {

constexpr size_t kPlaceUnits = TOOLS_NETHOOD_TEXT_UNITS;
constexpr int32_t kPlaceRows = TOOLS_NETHOOD_ROWS;
constexpr int32_t kLinkPathUnits = win::MAX_PATH;
constexpr uint32_t kPlaceStatFlags = 0x80000000u;
constexpr uint64_t kNullIcon = 0; // no icon handles on Linux

// One network place: its name, its target, its icon.
struct PlaceRow {
    char16_t name[kPlaceUnits];
    char16_t target[kPlaceUnits];
    uint64_t icon;
};

// The network-places table: static data, rows beyond the count keep what
// an earlier enumeration left.
PlaceRow gPlaces[kPlaceRows];
// The number of valid rows in gPlaces. GetnNetHood bounds its index by this count, not by the
// array size.
int32_t gPlaceCount;

} // namespace

extern "C" {

static ToolsRetCode getLnkInfoBody(const char* lnkPath, char16_t* buffer, uint32_t* size, uint64_t* icon,
                                   int32_t iconFlags, int32_t* kind)
{
    if (!lnkPath || !*lnkPath || !buffer || !size)
        return TOOLS_RC_ERR_PARAM;
    win::CoInitialize(nullptr);
    char16_t* path16 = nullptr;
    // A failed conversion is reported as TOOLS_RC_ERR_FAM.
    ToolsRetCode r = zeltools::toUtf16(lnkPath, &path16);
    if (r != TOOLS_RC_OK)
        return TOOLS_RC_ERR_FAM;
    win::ShellLinkW link;
    const win::HRESULT loaded = link.Load(path16, win::STGM_READ);
    // The converted path is released right after Load, so none of the later returns holds context
    // memory.
    FamMemFree(state().ctx, path16);
    if (loaded != win::S_OK)
        return TOOLS_RC_ERR_NOT_INIT;
    if (link.Resolve(nullptr, win::SLR_NO_UI | win::SLR_NOSEARCH) != win::S_OK)
        return TOOLS_RC_ERR_RESOLVE;
    // One unit more than the target may take: the reader cuts a longer one,
    // and the cut text would name another file or its directory. Such a
    // target is refused as a path that cannot be read.
    char16_t shortPath[kLinkPathUnits + 1] = {};
    win::WIN32_FIND_DATAW found{};
    // The buffer has one unit more than MAX_PATH. With MAX_PATH at 260, a 259-unit target is
    // accepted and a 260-unit one is refused, because it may have been cut.
    if (link.GetPath(shortPath, kLinkPathUnits + 1, &found, win::SLGP_SHORTPATH) != win::S_OK ||
        zeltools::length16(shortPath) >= static_cast<size_t>(kLinkPathUnits))
        return TOOLS_RC_ERR_READ_PATH;
    // GetLongPathNameW returns the length without the terminator on success, or the size needed
    // with the terminator when the buffer is too small. With *size 10 and a 15-unit path it
    // returns 16, which is stored in *size.
    const DWORD got = win::GetLongPathNameW(shortPath, buffer, *size);
    if (got == 0)
        return TOOLS_RC_ERR_RESOLVE;
    if (got > *size) {
        *size = got;
        return TOOLS_RC_ERR_BUFFER_SIZE;
    }
    const DWORD attributes = win::GetFileAttributesW(buffer);
    // 2 marks a directory. Any other object, and a target whose attributes cannot be read, gives
    // 1.
    if (kind)
        *kind = attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & win::FILE_ATTRIBUTE_DIRECTORY) ? 2 : 1;
    if (icon) {
        win::SHFILEINFOW info{};
        win::SHGetFileInfoW(buffer, 0, &info, sizeof info, static_cast<win::UINT>(iconFlags) | win::SHGFI_ICON);
        *icon = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(info.hIcon));
    }
    *size = got;
    return TOOLS_RC_OK;
}

ZEL_EXPORT ToolsRetCode GetLnkInfo(const char* lnkPath, char16_t* buffer, uint32_t* size, uint64_t* icon,
                                   int32_t iconFlags, int32_t* kind)
{
    return zeltools::noThrow([&] { return getLnkInfoBody(lnkPath, buffer, size, icon, iconFlags, kind); });
}

static ToolsRetCode enumUserNetHoodBody(int32_t* count, int32_t iconSize)
{
    (void)iconSize; // no icon handles on Linux
    if (!count)
        return TOOLS_RC_ERR_PARAM;
    auto& s = state();
    win::CoInitialize(nullptr);
    char16_t folder[win::MAX_PATH] = {};
    if (win::SHGetFolderPathW(nullptr, win::CSIDL_NETHOOD, nullptr, 0, folder) != win::S_OK)
        return TOOLS_RC_ERR_SHELL_FOLDER;
    // A user without network places has no folder for them: none listed,
    // none created.
    if (win::GetFileAttributesW(folder) == win::INVALID_FILE_ATTRIBUTES) {
        const DWORD e = win::GetLastError();
        if (e == win::ERROR_FILE_NOT_FOUND || e == win::ERROR_PATH_NOT_FOUND) {
            gPlaceCount = 0;
            *count = 0;
            return TOOLS_RC_OK;
        }
    }
    uint32_t listed = 0;
    char16_t** names = nullptr;
    const FamRetCode rc = ZelFamListDirWC(s.ctx, folder, &listed, &names, nullptr, nullptr);
    s.lastFam = rc;
    if (rc != ZEL_FAM_RC_OK)
        return TOOLS_RC_ERR_FAM;
    // The count is reset only after the listing succeeds, so a failed listing keeps the previous
    // table readable.
    gPlaceCount = 0;
    const std::u16string base = std::u16string(folder) + u"\\";
    // The walk stops once kPlaceRows rows are filled; further entries are ignored.
    for (uint32_t i = 0; i < listed && gPlaceCount < kPlaceRows; ++i) {
        const std::u16string dir = base + names[i];
        FamStat st{};
        if (ZelFamStatObjWC(s.ctx, dir.c_str(), kPlaceStatFlags, &st) != ZEL_FAM_RC_OK || st.type != FAM_OBJ_DIR)
            continue;
        // The row is written at gPlaceCount but kept only when a target was found; otherwise the
        // next directory overwrites it.
        PlaceRow& row = gPlaces[gPlaceCount];
        zeltools::copyCut(row.name, kPlaceUnits, names[i]);
        row.target[0] = u'\0';
        win::ShellLinkW link;
        const std::u16string lnk = dir + u"\\target.lnk";
        if (link.Load(lnk.c_str(), win::STGM_READ) == win::S_OK) {
            // One unit more than a row holds: a longer target is not cut
            // into another path but left out.
            char16_t target[kPlaceUnits + 1] = {};
            // The GetPath result is not checked. The zeroed buffer then stays empty, and the entry
            // is dropped by the row.target test.
            link.GetPath(target, static_cast<int32_t>(kPlaceUnits + 1), nullptr, win::SLGP_UNCPRIORITY);
            if (zeltools::length16(target) < kPlaceUnits)
                std::memcpy(row.target, target, sizeof row.target);
        }
        if (row.target[0]) {
            row.icon = kNullIcon;
            ++gPlaceCount;
        }
    }
    // The layer's names are freed on the success path, after the loop has read them.
    FamFreeStringsArray(s.ctx, reinterpret_cast<void**>(names), listed);
    *count = gPlaceCount;
    return TOOLS_RC_OK;
}

ZEL_EXPORT ToolsRetCode EnumUserNetHood(int32_t* count, int32_t iconSize)
{
    return zeltools::noThrow([&] { return enumUserNetHoodBody(count, iconSize); });
}

ZEL_EXPORT ToolsRetCode GetnNetHood(int32_t index, char16_t* name, char16_t* target, uint64_t* icon)
{
    if (index < 0 || index >= gPlaceCount)
        return TOOLS_RC_ERR_INDEX;
    // At least one of name or target must be asked for; icon alone is refused.
    if (!name && !target)
        return TOOLS_RC_ERR_PARAM;
    const PlaceRow& row = gPlaces[index];
    if (name)
        zeltools::copyCut(name, kPlaceUnits, row.name);
    if (target)
        zeltools::copyCut(target, kPlaceUnits, row.target);
    if (icon)
        *icon = row.icon;
    return TOOLS_RC_OK;
}

} // extern "C"

namespace {

// The known folders: index 0, the user's profile folder with "Downloads".
constexpr size_t kFolderUnits = TOOLS_KNOWN_FOLDER_UNITS;
constexpr char16_t kDownloads[] = u"Downloads";

} // namespace

static ToolsRetCode getKnownFolderPathBody(int32_t index, char16_t* buffer)
{
    if (!buffer)
        return TOOLS_RC_ERR_PARAM;
    if (index != 0)
        return TOOLS_RC_ERR_INDEX;
    char16_t folder[win::MAX_PATH] = {};
    // CSIDL_FLAG_CREATE asks the shell to create the profile folder if it is absent. Downloads
    // itself is only named, never created.
    if (win::SHGetFolderPathW(nullptr, win::CSIDL_PROFILE | win::CSIDL_FLAG_CREATE, nullptr, 0, folder) != win::S_OK)
        return TOOLS_RC_ERR_SHELL_FOLDER;
    const std::u16string path = std::u16string(folder) + u"\\" + kDownloads;
    // A cut path would name another folder.
    if (path.size() >= kFolderUnits)
        return TOOLS_RC_ERR_BUFFER_SIZE;
    std::memcpy(buffer, path.c_str(), (path.size() + 1) * sizeof(char16_t));
    return TOOLS_RC_OK;
}

extern "C" ZEL_EXPORT ToolsRetCode GetKnownFolderPath(int32_t index, char16_t* buffer)
{
    return zeltools::noThrow([&] { return getKnownFolderPathBody(index, buffer); });
}

static ToolsRetCode mimeTypeExecuteBody(const char16_t* file, const char16_t* parameters,
                                                   const char16_t* directory, const char16_t* operation,
                                                   int32_t showCommand)
{
    if (!file || !*file)
        return TOOLS_RC_ERR_PARAM;
    const intptr_t answer = win::ShellExecuteW(nullptr, operation, file, parameters, directory, showCommand);
    // ShellExecuteW reports success with a value above 32. Values of 32 and below are error codes,
    // mapped below.
    if (answer > 32)
        return TOOLS_RC_OK;
    // 0 and 8 are out of memory; 2 and 3 are file and path not found; 5 is access denied; 11 is a
    // bad executable format; 26 is a sharing violation; 28 to 30 are DDE timeout, failure and
    // busy; 31 is no association; 32 is a library not found. Any other code, such as 27, becomes
    // TOOLS_RC_ERR_PARAM.
    switch (answer) {
    case 0:
    case 8: return TOOLS_RC_ERR_MEM;
    case 2:
    case 3: return TOOLS_RC_ERR_NOT_FOUND;
    case 5: return TOOLS_RC_ERR_ACCESS;
    case 11: return TOOLS_RC_ERR_BAD_EXE;
    case 26: return TOOLS_RC_ERR_SHARING;
    case 28:
    case 29:
    case 30: return TOOLS_RC_ERR_DDE;
    case 31: return TOOLS_RC_ERR_NO_ASSOC;
    case 32: return TOOLS_RC_ERR_DLL_NOT_FOUND;
    default: return TOOLS_RC_ERR_PARAM;
    }
}

extern "C" ZEL_EXPORT ToolsRetCode MimeTypeExecute(const char16_t* file, const char16_t* parameters,
                                                   const char16_t* directory, const char16_t* operation,
                                                   int32_t showCommand)
{
    return zeltools::noThrow([&] { return mimeTypeExecuteBody(file, parameters, directory, operation, showCommand); });
}
