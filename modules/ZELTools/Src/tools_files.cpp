// Wrappers around the file access layer: create, rename, delete, access
// check, file information and the directory listing.
#include <cstdlib>
#include <cstring>

#include "tools_internal.h"
#include "zel/fam/zelfam.h"
#include "zel/zel_stubname.h"

using zeltools::state;

namespace {

constexpr uint32_t kOfflineAttribute = 0x1000;  // Windows' offline bit, added for stubs
constexpr uint32_t kLayerOfflineBit = 0x400;    // the layer's portable word: offline
constexpr FamRetCode kNotReady = ZEL_FAM_RC_ERR_NOT_READY;
constexpr uint32_t kOwnerUnits = 255;            // 254 units and the terminator
constexpr uint32_t kEntryNameUnits = 260;        // 259 units and the terminator

// The record is packed, so the eight-byte marker is copied out with memcpy instead of being read
// in place; a direct int64_t load at an unaligned offset would be undefined behaviour.
int64_t readMarker(const ToolsFileInfo* info)
{
    int64_t m;
    std::memcpy(&m, reinterpret_cast<const char*>(info) + offsetof(ToolsFileInfo, endMarker), sizeof m);
    return m;
}

// A record of layout 1 must carry the agreed marker.
bool markerMissing(const ToolsFileInfo* info)
{
    // The layout word is the record's first four bytes. Only TOOLS_FILE_INFO_LAYOUT_CHECKED
    // demands the marker; a record of any other layout passes without one.
    int32_t layout;
    std::memcpy(&layout, info, sizeof layout);
    return layout == TOOLS_FILE_INFO_LAYOUT_CHECKED && readMarker(info) != TOOLS_FILE_INFO_END_MARKER;
}

// "X:" and "X:\" name a drive root; "X:\x" and "X:\\" do not.
bool driveRoot(const char16_t* path)
{
    // u"C:" gives true, u"C:\\" gives true, and u"C:\\x" gives false because path[3] is 'x'. The
    // short-circuit keeps each read inside the text, so an empty path stops at path[0] and gives
    // false.
    return path[0] && path[1] == u':' && (path[2] == u'\0' || (path[2] == u'\\' && path[3] == u'\0'));
}

// A field of the packed record, written unaligned.
template <typename T>
void put(ToolsFileInfo* info, size_t offset, T value)
{
    std::memcpy(reinterpret_cast<char*>(info) + offset, &value, sizeof value);
}

// A text field of the packed record (char16_t needs only 2-byte alignment,
// which the record's text offsets have).
char16_t* textField(ToolsFileInfo* info, size_t offset)
{
    return reinterpret_cast<char16_t*>(reinterpret_cast<char*>(info) + offset);
}

// Releases the previous listing. The names go back to the layer only when both they and a context
// exist. Count and position return to 0, so FamGetDirItem answers TOOLS_RC_NO_MORE_ITEMS until a
// new listing succeeds. listDir came from malloc and goes back with free.
void dropListing()
{
    auto& s = state();
    if (s.names && s.ctx)
        FamFreeStringsArray(s.ctx, reinterpret_cast<void**>(s.names), s.count);
    s.names = nullptr;
    s.count = 0;
    s.position = 0;
    std::free(s.listDir);
    s.listDir = nullptr;
}

} // namespace

extern "C" {

ZEL_EXPORT ToolsRetCode FamCreateFolder(const char16_t* path)
{
    // Only the type is set on the zeroed stat, which asks the layer for a folder rather than a
    // file.
    FamStat st{};
    st.type = FAM_OBJ_DIR;
    return zeltools::keep(FamCreateObjectWC(state().ctx, path, &st, 0));
}

ZEL_EXPORT ToolsRetCode FamRenameObject(const char16_t* source, const char16_t* target, const void*,
                                        uint32_t)
{
    return zeltools::keep(FamRenameObjWC(state().ctx, source, target));
}

ZEL_EXPORT ToolsRetCode DeleteObj(const char16_t* path, int32_t recursive)
{
    if (!path || !path[0])
        return TOOLS_RC_ERR_PARAM;
    // Only exactly 1 turns recursion on; 2 or -1 give 0. The same value is passed for both of the
    // layer's flags.
    const uint32_t both = recursive == 1 ? 1 : 0;
    return zeltools::keep(FamDeleteObjWC(state().ctx, path, both, both, nullptr));
}

ZEL_EXPORT ToolsRetCode CheckFileAccess(const char16_t* path, int32_t* result, const void*, uint32_t)
{
    if (!path || !path[0] || !result)
        return TOOLS_RC_ERR_PARAM;
    uint32_t mask = 0;
    // The layer's code is not recorded in lastFam here, unlike the calls made through keep, and
    // *result stays untouched on failure.
    if (FamCheckAccessWC(state().ctx, path, &mask) != ZEL_FAM_RC_OK)
        return TOOLS_RC_ERR_FAM;
    *result = static_cast<int32_t>(mask);
    return TOOLS_RC_OK;
}

ZEL_EXPORT ToolsRetCode FamGetFileInfo(const char16_t* path, ToolsFileInfo* info, uint32_t statFlags,
                                       int32_t, uint32_t)
{
    if (!info)
        return TOOLS_RC_ERR_PARAM;
    // Checked before the stat call, so a refused record leaves lastFam as it was.
    if (markerMissing(info))
        return TOOLS_RC_ERR_END_MARKER;
    auto& s = state();
    FamStat st{};
    const FamRetCode rc = ZelFamStatObjWC(s.ctx, path, statFlags, &st);
    // Recorded before the code is mapped; FamGetDirItem reads lastFam to choose its retry.
    s.lastFam = rc;
    if (rc == kNotReady)
        return TOOLS_RC_ERR_NOT_READY;
    if (rc != ZEL_FAM_RC_OK)
        return TOOLS_RC_ERR_FAM;

    uint32_t attributes = st.attributes;
    // Stub names: a regular file the layer does not already report offline.
    if ((statFlags & FAM_STAT_STUB) && !(attributes & kLayerOfflineBit) &&
        zel_is_stub_name16(st.type, path))
        attributes |= kOfflineAttribute;
    put<int32_t>(info, offsetof(ToolsFileInfo, type), static_cast<int32_t>(st.type));
    put<int64_t>(info, offsetof(ToolsFileInfo, size), static_cast<int64_t>(st.size));
    put<uint32_t>(info, offsetof(ToolsFileInfo, attributes), attributes);
    put<uint32_t>(info, offsetof(ToolsFileInfo, spareWord), st.spareWord);
    put<uint32_t>(info, offsetof(ToolsFileInfo, extendedInfo), st.extendedInfo);
    put<uint64_t>(info, offsetof(ToolsFileInfo, icon), 0);
    // Integer division truncates: a stamp of 2,999,999 becomes 2.
    put<int64_t>(info, offsetof(ToolsFileInfo, accessTime), static_cast<int64_t>(st.accessTime / 1000000u));
    put<int64_t>(info, offsetof(ToolsFileInfo, modificationTime),
                 static_cast<int64_t>(st.modificationTime / 1000000u));
    // The layer's creation time fills the record's changeTime field.
    put<int64_t>(info, offsetof(ToolsFileInfo, changeTime), static_cast<int64_t>(st.creationTime / 1000000u));
    put<int32_t>(info, offsetof(ToolsFileInfo, driveRoot), path && driveRoot(path) ? 1 : 0);
    // Without FAM_STAT_OWNER, copyCut receives null and writes empty owner and group texts.
    const bool names = statFlags & FAM_STAT_OWNER;
    zeltools::copyCut(textField(info, offsetof(ToolsFileInfo, owner)), kOwnerUnits,
                      names ? static_cast<const char16_t*>(st.ownerName) : nullptr);
    zeltools::copyCut(textField(info, offsetof(ToolsFileInfo, group)), kOwnerUnits,
                      names ? static_cast<const char16_t*>(st.groupName) : nullptr);
    // The stat memory is released only after the owner and group names have been copied out of it.
    FamFreeStatMemory(s.ctx, &st);
    return TOOLS_RC_OK;
}

ZEL_EXPORT ToolsRetCode FamListDir(const char16_t* directory, int32_t typeFilter, uint32_t statFlags,
                                   int32_t iconWanted, uint32_t iconFlags)
{
    // A null directory returns before dropListing, so the previous listing survives.
    if (!directory)
        return TOOLS_RC_ERR_FAM;
    auto& s = state();
    dropListing();
    s.typeFilter = typeFilter;
    // A zero flag word becomes FAM_STAT_NOFOLLOW; the same flags are used for every entry stat.
    s.statFlags = statFlags == 0 ? FAM_STAT_NOFOLLOW : statFlags;
    s.iconWanted = iconWanted;
    s.iconFlags = iconFlags;

    // The trailing backslash is dropped so the join in FamGetDirItem does not double it:
    // "C:\\dir\\" is kept as "C:\\dir". The layer still receives the directory as given.
    size_t n = zeltools::length16(directory);
    if (n > 0 && directory[n - 1] == u'\\')
        --n;
    s.listDir = static_cast<char16_t*>(std::malloc((n + 1) * sizeof(char16_t)));
    if (!s.listDir)
        return TOOLS_RC_ERR_MEM;
    std::memcpy(s.listDir, directory, n * sizeof(char16_t));
    s.listDir[n] = u'\0';

    // On any failure below, names stays null and count stays 0, so item reads report no more
    // items.
    uint32_t count = 0;
    char16_t** names = nullptr;
    const FamRetCode rc = ZelFamListDirWC(s.ctx, directory, &count, &names, nullptr, nullptr);
    s.lastFam = rc;
    if (rc == ZEL_FAM_RC_ERR_PERM)
        return TOOLS_RC_ERR_NOT_INIT;
    if (rc == kNotReady)
        return TOOLS_RC_ERR_NOT_READY;
    if (rc != ZEL_FAM_RC_OK)
        return TOOLS_RC_ERR_FAM;
    s.names = names;
    s.count = count;
    return TOOLS_RC_OK;
}

ZEL_EXPORT ToolsRetCode FamGetDirItem(ToolsFileInfo* info, char16_t* name)
{
    if (!info || !name)
        return TOOLS_RC_ERR_PARAM;
    auto& s = state();
    if (s.position >= s.count)
        return TOOLS_RC_NO_MORE_ITEMS;
    // Every entry would be refused for it: say so instead of a listing
    // that seems to have ended.
    if (markerMissing(info))
        return TOOLS_RC_ERR_END_MARKER;
    const size_t dirUnits = zeltools::length16(s.listDir);
    for (;;) {
        const char16_t* entry = s.names[s.position];
        const size_t entryUnits = zeltools::length16(entry);
        // Two extra units hold the separator and the terminator. "C:\\d" (4 units) joined with
        // "a.txt" (5 units) needs 11.
        char16_t* full = static_cast<char16_t*>(std::malloc((dirUnits + entryUnits + 2) * sizeof(char16_t)));
        if (!full)
            return TOOLS_RC_ERR_MEM;
        std::memcpy(full, s.listDir, dirUnits * sizeof(char16_t));
        full[dirUnits] = u'\\';
        std::memcpy(full + dirUnits + 1, entry, (entryUnits + 1) * sizeof(char16_t));

        ToolsRetCode r = FamGetFileInfo(full, info, s.statFlags, s.iconWanted, s.iconFlags);
        bool retried = false;
        // An entry whose stat with FAM_STAT_NAME reports not found is stat'ed again with only
        // FAM_STAT_NOFOLLOW. The second call overwrites info and lastFam.
        if ((s.statFlags & FAM_STAT_NAME) && s.lastFam == ZEL_FAM_RC_ERR_NOT_FOUND) {
            r = FamGetFileInfo(full, info, FAM_STAT_NOFOLLOW, s.iconWanted, s.iconFlags);
            retried = true;
        }
        std::free(full);
        // The position advances even when the entry fails or is filtered out, so the next pass
        // moves on. Only an allocation failure leaves the same entry to be tried again.
        ++s.position;

        if (r == TOOLS_RC_OK) {
            int32_t type;
            if (retried) {
                // A retried entry is reported with the retried type instead of what the layer
                // gave.
                type = TOOLS_TYPE_RETRIED;
                put<int32_t>(info, offsetof(ToolsFileInfo, type), type);
            } else {
                std::memcpy(&type, reinterpret_cast<const char*>(info) + offsetof(ToolsFileInfo, type),
                            sizeof type);
            }
            // A filter of 0 accepts everything. A retried entry passes every filter except
            // FAM_OBJ_DIR.
            if (s.typeFilter == 0 || s.typeFilter == type || (retried && s.typeFilter != FAM_OBJ_DIR)) {
                zeltools::copyCut(name, kEntryNameUnits, entry);
                return TOOLS_RC_OK;
            }
        }
        // Entries that fail or are filtered out are skipped silently; the loop ends only on a
        // match or when the names run out.
        if (s.position >= s.count)
            return TOOLS_RC_NO_MORE_ITEMS;
    }
}

} // extern "C"
