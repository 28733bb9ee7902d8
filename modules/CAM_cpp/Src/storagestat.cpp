/*
 * Describes one storage object (name, full path, type, size, modification time, attributes and
 * link target) from one of two sources chosen by the browse type. For a host object, the first
 * constructor resolves the path through the file access layer and fills m_stat, which the
 * destructor frees. For a platform object, the second constructor stores the values it is given
 * and touches no file context. The getters that depend on the source route through isHost, so the
 * browse type set at construction decides which fields they read; an unknown browse type is logged
 * and thrown as ZEL_CAM_RC_ERR_NOT_SUPP.
 */
#include "zel/camcpp/storagestat.h"

#include <string.h>

#include "zel/camcpp/session.h"
#include "zel/fam/fam.h"
#include "zel/fam/zelfam.h"
#include "zel/win/wintypes.h"
#include "zel/zel_stubname.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IStorageStat)

namespace {

constexpr char kWhere[] = "StorageStat()";
// Times, attributes and the link target; the second follows no link.
constexpr uint32_t kStatFollow = FAM_STAT_ATTRIBUTES | FAM_STAT_TIMES | FAM_STAT_LINK_TARGET;
constexpr uint32_t kStatNoFollow = kStatFollow | FAM_STAT_NOFOLLOW;

// The last element of a path, split at "\" or "/".
std::string lastElement(const char* path)
{
    // For "a/b\c" this gives "c". A path that ends in a separator gives the empty text.
    const char* last = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/')
            last = p + 1;
    return last;
}

FamContext* famOf(const ZelAbstract& object) { return static_cast<FamContext*>(object.getFamCtx()); }

} // namespace

StorageStat::StorageStat(const Session* session, char const* path, bool followLinks)
    : ZelAbstract(session), m_stat(), m_browseType(ZEL_BROWSE_TYPE_HOST), m_size(0), m_mtime(0),
      m_famType(0), m_objectType(ZEL_OBJECT_ROOT), m_attributes(0)
{
    if (path == nullptr)
        throw ZEL_CAM_RC_ERR_PARAM;
    // The name comes from the path as given, not from the resolved absolute path.
    m_name = lastElement(path);
    Session* s = getSession();
    FamContext* fam = famOf(*this);
    char* absolute = nullptr;
    FamRetCode rc = FamGetAbsolutePathMB(fam, path, followLinks ? 1 : 0, &absolute);
    if (rc != 0) {
        s->log(CAM_LOG_ERROR, kWhere, "Could not get absolute path for stat");
        throw rc;
    }
    // The absolute text is copied before the stat call so that it can be freed right after, on
    // success and on failure alike.
    m_fsFullPath = absolute;
    rc = ZelFamStatObjMB(fam, absolute, followLinks ? kStatFollow : kStatNoFollow, &m_stat);
    if (rc == 0 && zel_is_stub_name(m_stat.type, absolute))
        m_stat.attributes |= win::FILE_ATTRIBUTE_OFFLINE;
    FamMemFree(fam, absolute);
    if (rc != 0) {
        // A constructor that throws runs no destructor, so the stat memory is freed here before
        // the throw.
        FamFreeStatMemory(fam, &m_stat);
        s->log(CAM_LOG_ERROR, kWhere, "Could not get object's stat !");
        throw rc;
    }
}

StorageStat::StorageStat(const Session* session, char const* path, bool followLinks, ZEL_OBJECT objectType,
                         char const* linkTarget, int64_t size, int64_t mtime, FamObjType famType,
                         ZEL_BROWSE_TYPE browseType, uint32_t attributes)
    : ZelAbstract(session), m_stat(), m_browseType(browseType), m_linkTarget(linkTarget ? linkTarget : ""),
      m_size(size), m_mtime(mtime), m_famType(famType), m_objectType(objectType), m_attributes(attributes)
{
    if (path == nullptr)
        throw ZEL_CAM_RC_ERR_PARAM;
    m_name = lastElement(path);
    // When links are followed and the object is a link, the full path is its target; otherwise it
    // is the path as given.
    m_fsFullPath = (followLinks && famType == FAM_OBJ_LINK) ? m_linkTarget : std::string(path);
}

StorageStat::~StorageStat()
{
    // Only the host constructor asks the file access layer for stat memory, so a platform object
    // frees nothing.
    if (m_browseType == ZEL_BROWSE_TYPE_HOST && hasSession()) {
        try {
            FamFreeStatMemory(famOf(*this), &m_stat);
        } catch (...) {
            // The Session closed its file context: nothing of ours is left to free there.
        }
    }
}

bool StorageStat::isHost(const char* where) const
{
    // The switch has no default, so a value outside the three known types falls through to the log
    // and the throw.
    switch (m_browseType) {
    case ZEL_BROWSE_TYPE_HOST:
        return true;
    case ZEL_BROWSE_TYPE_PLATFORM:
    case ZEL_BROWSE_TYPE_PLATFORM_HOST32:
        return false;
    }
    getSession()->log(CAM_LOG_ERROR, where, "Browse type unknown");
    throw ZEL_CAM_RC_ERR_NOT_SUPP;
}

char const* StorageStat::getDisplayName() const { return m_name.c_str(); }
char const* StorageStat::getFsName() const { return m_name.c_str(); }
char const* StorageStat::getFsFullPath() const { return m_fsFullPath.c_str(); }

FamObjType StorageStat::getType() const
{
    return isHost("StorageStat::getType()") ? m_stat.type : m_famType;
}

char const* StorageStat::getSymlinkTarget() const
{
    if (m_browseType == ZEL_BROWSE_TYPE_HOST)
        return m_stat.type == FAM_OBJ_LINK ? static_cast<const char*>(m_stat.u.linkTarget) : nullptr;
    // Unlike isHost, only ZEL_BROWSE_TYPE_PLATFORM reads the stored target here.
    // ZEL_BROWSE_TYPE_PLATFORM_HOST32 and unknown types reach the log and the throw below.
    if (m_browseType == ZEL_BROWSE_TYPE_PLATFORM)
        return m_famType == FAM_OBJ_LINK ? m_linkTarget.c_str() : nullptr;
    getSession()->logverb(CAM_LOG_ERROR, "StorageStat::getSymlinkTarget()", "Unsupported for browser type: %d",
                          static_cast<int>(m_browseType));
    throw ZEL_CAM_RC_ERR_NOT_SUPP;
}

uint64_t StorageStat::getOsSize() const
{
    return isHost("StorageStat::getOsSize()") ? m_stat.size : static_cast<uint64_t>(m_size);
}

uint64_t StorageStat::getOsMTime() const
{
    return isHost("StorageStat::getOsMTime()") ? m_stat.modificationTime : static_cast<uint64_t>(m_mtime);
}

ZEL_OBJECT StorageStat::getZelObjectType() const
{
    return isHost("StorageStat::getZelObjectType()") ? getZelObjectType(m_stat.type) : m_objectType;
}

uint32_t StorageStat::getAttributes() const
{
    return isHost("StorageStat::getAttributes()") ? m_stat.attributes : m_attributes;
}

ZEL_OBJECT StorageStat::getZelObjectType(FamObjType type)
{
    // Any type other than file, directory or link is reported as ZEL_OBJECT_DEVICE.
    switch (type) {
    case FAM_OBJ_FILE:
        return ZEL_OBJECT_FILE;
    case FAM_OBJ_DIR:
        return ZEL_OBJECT_DIR;
    case FAM_OBJ_LINK:
        return ZEL_OBJECT_SYMLINK;
    default:
        return ZEL_OBJECT_DEVICE;
    }
}

} // namespace ZEL
