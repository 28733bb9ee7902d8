/*
 * Walks storage either on the local host, through the FAM layer and a StoragePath, or on a remote
 * archiving platform, through CAM browse commands. Remote mode works with a server handle and a
 * browse path. m_browseType selects the mode: HOST is local, PLATFORM and PLATFORM_HOST32 are
 * remote, and checkKnown rejects any other value in the path and status accessors. A remote
 * navigator gets its handle from open(), and the session holds it. Copies and listed entries take
 * their own hold on the same handle, and each navigator drops its hold in releaseHandle. cd moves
 * the position, and ls returns new navigators whose status is already filled from the listing.
 */
#include "zel/camcpp/storagenavigator.h"

#include <stdio.h>
#include <string.h>

#include <new>
#include <vector>

#include "fields.h"
#include "zel/cam/cam_commands.h"
#include "zel/camcpp/archivingplatform.h"
#include "zel/camcpp/session.h"
#include "zel/camcpp/storageobjectlist.h"
#include "zel/camcpp/storagestat.h"
#include "zel/fam/fam.h"
#include "zel/fam/zelfam.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IStorageNavigator)

namespace {

// Location text used in the log messages of open() and of the platform constructor.
constexpr char kWhereOpen[] = "StorageNavigator(Session*,ArchivingPlatform*)";
// Platform type values as returned by getType(): 32 selects the HOST32 browse type everywhere, and
// 1 selects the plain platform type in the isDirectory constructor.
constexpr int32_t kHostType32 = 32;
constexpr int32_t kHostType1 = 1;

// The columns of a row that cd reads, and those of each row of ls.
const uint32_t kCdFields[] = {field::BrLsObject::TYPE,        field::BrLsObject::LIKE_DIR,
                              field::BrLsObject::BR_FULLPATH, field::BrLsObject::BR_OSTATUS,
                              field::BrLsObject::GLOBAL_PATH, field::BrLsObject::LINK_TARGET,
                              field::BrLsObject::SIZE,        field::BrLsObject::MTIME,
                              field::BrLsObject::ATTRIBUTES,  field::BrLsObject::FAM_TYPE,
                              field::END};
const uint32_t kLsFields[] = {field::BrLsObject::TYPE,        field::BrLsObject::LIKE_DIR,
                              field::BrLsObject::BR_FULLPATH, field::BrLsObject::BR_OSTATUS,
                              field::BrLsObject::LINK_TARGET, field::BrLsObject::SIZE,
                              field::BrLsObject::MTIME,       field::BrLsObject::ATTRIBUTES,
                              field::BrLsObject::FAM_TYPE,    field::END};

// Quick status from the directory entry, links not followed.
constexpr uint32_t kListStat = FAM_STAT_QUICK | FAM_STAT_NOFOLLOW;
// An object locked by another process.
constexpr FamRetCode kLocked = ZEL_FAM_RC_ERR_LOCK;

// A null text gives a null pointer, so an absent text stays distinct from an empty one.
std::unique_ptr<std::string> copyOf(const char* text)
{
    return text ? std::make_unique<std::string>(text) : nullptr;
}

std::unique_ptr<std::string> copyOf(const std::unique_ptr<std::string>& text)
{
    return text ? std::make_unique<std::string>(*text) : nullptr;
}

// Gives null for an absent text, which the CAM calls receive unchanged.
const char* textOf(const std::unique_ptr<std::string>& text) { return text ? text->c_str() : nullptr; }

FamContext* famOf(const ZelAbstract& object) { return static_cast<FamContext*>(object.getFamCtx()); }

ZEL_BROWSE_TYPE browseTypeOf(const ArchivingPlatform* platform)
{
    // Every type other than 32 maps to PLATFORM here. The isDirectory constructor is stricter and
    // rejects types other than 1 and 32.
    return platform->getType() == kHostType32 ? ZEL_BROWSE_TYPE_PLATFORM_HOST32 : ZEL_BROWSE_TYPE_PLATFORM;
}

// Any OS type other than UNIX is treated as a Windows path.
PathType pathTypeOf(ZEL_OS_TYPE osType) { return osType == ZEL_OS_TYPE_UNIX ? PATH_TYPE_UNIX : PATH_TYPE_WINDOWS; }

// One row of a remote listing, kept past the server client's record.
struct BrowseRow {
    int32_t type;
    int32_t likeDir;
    int32_t brStatus;
    int64_t size;
    int64_t mtime;
    int32_t attributes;
    int32_t famType;
    std::unique_ptr<std::string> fullPath;
    std::unique_ptr<std::string> linkTarget;
};

// Only std::bad_alloc is turned into ZEL_CAM_RC_ERR_MEM. The vector behind userData must outlive
// the listing call.
CamRetCode keepRow(CAMModuleContext*, uint32_t, void* record, void* userData)
{
    const auto* r = static_cast<const CAMStr_BrLsObject*>(record);
    try {
        static_cast<std::vector<BrowseRow>*>(userData)->push_back(
            BrowseRow{r->TYPE, r->LIKE_DIR, r->BR_OSTATUS, r->SIZE, r->MTIME, r->ATTRIBUTES, r->FAM_TYPE,
                      copyOf(r->BR_FULLPATH), copyOf(r->LINK_TARGET)});
    } catch (const std::bad_alloc&) {
        return ZEL_CAM_RC_ERR_MEM;
    }
    return ZEL_CAM_RC_OK;
}

} // namespace

// ---- Construction --------------------------------------------------------------

StorageNavigator::StorageNavigator(const Session* session)
    : ZelAbstract(session), m_path(PATH_TYPE_WINDOWS), m_browseType(ZEL_BROWSE_TYPE_HOST),
      m_platform(nullptr), m_isDirectory(ZEL_TRUE), m_osType(ZEL_OS_TYPE_WINDOWS),
      m_objectType(ZEL_OBJECT_ROOT), m_pathType(PATH_TYPE_WINDOWS), m_size(0), m_mtime(0), m_famType(0),
      m_brStatus(0), m_platformNode(CAM_UNSET_LONG), m_attributes(0)
{
    // Local mode starts at FAM's current directory. If that fails, the error is logged and the
    // navigator keeps its default path instead of throwing.
    FamContext* fam = famOf(*this);
    char* dir = nullptr;
    if (FamGetDirMB(fam, &dir) == 0 && dir != nullptr) {
        m_path.set(dir);
        FamMemFree(fam, dir);
    } else {
        getSession()->log(CAM_LOG_ERROR, "StorageNavigator(Session*)", "Cannot not get current dir");
    }
}

// A null platform still reaches the delegated constructor, which throws ZEL_CAM_RC_ERR_PARAM.
StorageNavigator::StorageNavigator(const Session* session, const ArchivingPlatform* platform, ZEL_OS_TYPE osType)
    // A share without an owner: the caller keeps the platform alive.
    : StorageNavigator(session, std::shared_ptr<const ArchivingPlatform>(std::shared_ptr<void>(), platform), osType)
{
}

// This constructor opens a browse handle at once through open(), which also sets the browse type
// from the platform.
StorageNavigator::StorageNavigator(const Session* session, std::shared_ptr<const ArchivingPlatform> platform,
                                   ZEL_OS_TYPE osType)
    : ZelAbstract(session), m_path(PATH_TYPE_WINDOWS), m_browseType(ZEL_BROWSE_TYPE_HOST),
      m_platform(platform.get()), m_sharedPlatform(std::move(platform)), m_isDirectory(ZEL_FALSE),
      m_osType(static_cast<ZEL_OS_TYPE>(0)), m_objectType(ZEL_OBJECT_ROOT), m_pathType(static_cast<PathType>(0)),
      m_size(0), m_mtime(0), m_famType(FAM_OBJ_DIR), m_brStatus(0), m_platformNode(0), m_attributes(0)
{
    if (m_platform == nullptr)
        throw ZEL_CAM_RC_ERR_PARAM;
    open(osType);
}

// No handle is opened here. lsRemote builds file entries with this constructor and then hands them
// the parent's handle through setHdlr.
StorageNavigator::StorageNavigator(const Session* session, const ArchivingPlatform* platform,
                                   ZEL_bool_t isDirectory)
    : ZelAbstract(session), m_path(PATH_TYPE_WINDOWS), m_browseType(ZEL_BROWSE_TYPE_HOST),
      m_platform(platform), m_isDirectory(isDirectory), m_osType(static_cast<ZEL_OS_TYPE>(0)),
      m_objectType(ZEL_OBJECT_ROOT), m_pathType(static_cast<PathType>(0)), m_size(0), m_mtime(0),
      m_famType(0), m_brStatus(0), m_platformNode(0), m_attributes(0)
{
    if (platform == nullptr)
        throw ZEL_CAM_RC_ERR_PARAM;
    int type = platform->getType();
    if (type == kHostType1) {
        m_browseType = ZEL_BROWSE_TYPE_PLATFORM;
    } else if (type == kHostType32) {
        m_browseType = ZEL_BROWSE_TYPE_PLATFORM_HOST32;
    } else {
        getSession()->logverb(CAM_LOG_ERROR, kWhereOpen, "unsupported host type %d", type);
        throw ZEL_CAM_RC_UNDEFINED_ERR;
    }
}

// A local source gives only its path, mode and directory flag. A remote source also gives its
// platform, paths and cached status, and its handle is shared.
StorageNavigator::StorageNavigator(const StorageNavigator* other)
    : ZelAbstract(static_cast<const ZelAbstract*>(other)), m_path(other->m_path),
      m_browseType(other->m_browseType), m_platform(nullptr), m_isDirectory(other->m_isDirectory),
      m_osType(other->m_osType), m_objectType(ZEL_OBJECT_ROOT), m_pathType(other->m_pathType), m_size(0),
      m_mtime(0), m_famType(0), m_brStatus(0), m_platformNode(other->m_platformNode), m_attributes(0)
{
    if (!other->isRemote())
        return;
    m_platform = other->m_platform;
    m_sharedPlatform = other->m_sharedPlatform;
    m_pathOnHost = copyOf(other->m_pathOnHost);
    m_brPath = copyOf(other->m_brPath);
    m_linkTarget = copyOf(other->m_linkTarget);
    m_globalPath = copyOf(other->m_globalPath);
    m_objectType = other->m_objectType;
    m_size = other->m_size;
    m_mtime = other->m_mtime;
    m_famType = other->m_famType;
    m_brStatus = other->m_brStatus;
    m_attributes = other->m_attributes;
    if (other->m_handle) {
        // The hold is taken before the handle is copied, so this navigator's later releaseHandle
        // balances its own hold, not the source's.
        getSession()->holdBrowseHandle(*other->m_handle);
        m_handle = copyOf(other->m_handle);
    }
}

StorageNavigator::~StorageNavigator() { releaseHandle(); }

// Runs from the destructor, so every error from the session is swallowed. Without a session only
// the local copy of the handle is dropped.
void StorageNavigator::releaseHandle() noexcept
{
    if (m_handle && hasSession()) {
        try {
            getSession()->releaseBrowseHandle(*m_handle);
        } catch (...) {
        }
    }
    m_handle.reset();
}

void StorageNavigator::open(ZEL_OS_TYPE osType)
{
    Session* session = getSession();
    // Resetting the path and cached status means a failed open leaves no data from an earlier
    // position.
    m_path = StoragePath(PATH_TYPE_WINDOWS);
    m_famType = FAM_OBJ_DIR;
    m_attributes = 0;
    m_globalPath.reset();
    // A platform that allows neither Unix nor Windows browsing is refused before any command is
    // sent.
    if (!m_platform->allowUnixBrowse() && !m_platform->allowWindowsBrowse()) {
        session->log(CAM_LOG_ERROR, kWhereOpen, "host is not active");
        throw ZEL_CAM_RC_UNDEFINED_ERR;
    }
    char osText[16];
    const char* param1 = nullptr;
    // osType 0 sends no OS parameter. Any other value is sent as decimal text, for example 2 as
    // "2", and 16 bytes hold any int.
    if (osType != 0) {
        snprintf(osText, sizeof osText, "%d", static_cast<int>(osType));
        param1 = osText;
    }
    m_browseType = browseTypeOf(m_platform);
    int64_t mask = 0, rootNode = 0, node = 0;
    char *handle = nullptr, *root = nullptr, *name = nullptr;
    char** fields = nullptr;
    uint32_t fieldCount = 0;
    int32_t replyOs = 0;
    // Only the handle, root, OS type and node of the reply are used. mask, rootNode, fields and
    // name are discarded.
    CamRetCode rc = CAMBrOpen(getCamCtx(), m_browseType, m_platform->getNode(), param1, nullptr, &mask, &handle,
                              &root, &rootNode, &fields, &fieldCount, &replyOs, &name, &node, nullptr, nullptr,
                              nullptr);
    // The reply's texts last until the next command: the handle is ours
    // from here on, and a handle of a failed opening is closed again.
    if (handle != nullptr) {
        session->holdBrowseHandle(handle);
        m_handle = copyOf(handle);
    }
    if (rc == ZEL_CAM_RC_OK && (m_handle == nullptr || root == nullptr))
        rc = ZEL_CAM_RC_ERR_NOT_FOUND; // a nil handle or root opened nothing usable
    // releaseHandle drops the hold taken just above, so a failed open leaves no handle held.
    if (rc != ZEL_CAM_RC_OK) {
        releaseHandle();
        session->log(CAM_LOG_ERROR, kWhereOpen, "Cannot open browser");
        throw rc;
    }
    m_isDirectory = ZEL_TRUE;
    m_osType = static_cast<ZEL_OS_TYPE>(replyOs);
    m_platformNode = node;
    m_brPath = copyOf(root);
    // The state is already stored when this check fails, but the handle is released, so the
    // navigator is left without a handle.
    if (replyOs != ZEL_OS_TYPE_UNIX && replyOs != ZEL_OS_TYPE_WINDOWS) {
        session->log(CAM_LOG_ERROR, kWhereOpen, "OS doesn't support remote browse");
        releaseHandle(); // the only holder: closed on the server
        throw ZEL_CAM_RC_UNDEFINED_ERR;
    }
    m_pathType = pathTypeOf(m_osType);
}

// ---- Modes ---------------------------------------------------------------------

bool StorageNavigator::isRemote() const
{
    return m_browseType == ZEL_BROWSE_TYPE_PLATFORM || m_browseType == ZEL_BROWSE_TYPE_PLATFORM_HOST32;
}

void StorageNavigator::checkKnown(const char* where) const
{
    // Passes for the local mode and both remote modes. Any other browse type is logged and throws
    // ZEL_CAM_RC_ERR_NOT_SUPP.
    if (m_browseType == ZEL_BROWSE_TYPE_HOST || isRemote())
        return;
    getSession()->log(CAM_LOG_ERROR, where, "Browse type unknown");
    throw ZEL_CAM_RC_ERR_NOT_SUPP;
}

ZEL_BROWSE_TYPE StorageNavigator::getType() const { return m_browseType; }

// ---- Paths ---------------------------------------------------------------------

char const* StorageNavigator::getFullPath()
{
    // In remote mode the host path is computed from the browse path once and cached in
    // m_pathOnHost. cd and setPathOnHost fill the cache directly. A null reply path is cached as
    // empty text.
    constexpr char kWhere[] = "StorageNavigator::getFullPath()";
    checkKnown(kWhere);
    if (!isRemote())
        return m_path.pwd();
    if (!m_pathOnHost) {
        char* path = nullptr;
        CamRetCode rc = CAMBrBrPathToPath(getCamCtx(), textOf(m_handle), textOf(m_brPath), &path);
        if (rc != ZEL_CAM_RC_OK) {
            getSession()->log(CAM_LOG_ERROR, kWhere, "Could not get object path");
            throw rc;
        }
        m_pathOnHost = std::make_unique<std::string>(path ? path : "");
    }
    return m_pathOnHost->c_str();
}

StoragePath StorageNavigator::getStoragePath()
{
    checkKnown("StorageNavigator::getStoragePath()");
    if (!isRemote())
        return m_path;
    // The remote path is parsed with the platform's path type rather than the local default.
    return StoragePath(getFullPath(), m_pathType);
}

std::string StorageNavigator::toString() { return std::string("StorageNavigator( PATH=") + getFullPath() + " )"; }

void StorageNavigator::cd(char const* path)
{
    constexpr char kWhere[] = "StorageNavigator::cd()";
    // In local mode cd only moves the StoragePath. In an unknown mode it does nothing and raises
    // no error.
    if (m_browseType == ZEL_BROWSE_TYPE_HOST) {
        m_path.cd(path);
        return;
    }
    if (!isRemote())
        return;
    Session* session = getSession();
    // The given text becomes the cached host path, so getFullPath returns it without asking the
    // server.
    m_pathOnHost = copyOf(path);
    char* brPath = nullptr;
    CamRetCode rc = CAMBrPathToBrPath(getCamCtx(), textOf(m_handle), path, &brPath);
    if (rc != ZEL_CAM_RC_OK) {
        session->log(CAM_LOG_ERROR, kWhere, "Could not set object path #1");
        throw rc;
    }
    m_brPath = copyOf(brPath);
    // Zeroing the row makes any column the server leaves unset read as zero or null.
    CAMStr_BrLsObject row;
    memset(&row, 0, sizeof row);
    rc = CAMBrStatObject(getCamCtx(), textOf(m_handle), textOf(m_brPath), kCdFields, &row);
    if (rc != ZEL_CAM_RC_OK) {
        session->log(CAM_LOG_ERROR, kWhere, "Could not set object path #2");
        throw rc;
    }
    m_objectType = static_cast<ZEL_OBJECT>(row.TYPE);
    m_isDirectory = static_cast<ZEL_bool_t>(row.LIKE_DIR);
    m_brStatus = row.BR_OSTATUS;
    // Only a non-empty link target is stored.
    if (row.LINK_TARGET != nullptr && row.LINK_TARGET[0] != '\0')
        m_linkTarget = copyOf(row.LINK_TARGET);
    m_size = row.SIZE;
    m_mtime = row.MTIME;
    m_famType = row.FAM_TYPE;
    m_attributes = static_cast<uint32_t>(row.ATTRIBUTES);
    m_globalPath = copyOf(row.GLOBAL_PATH);
}

// ---- Status --------------------------------------------------------------------

ZEL_OBJECT StorageNavigator::getObjectType()
{
    checkKnown("StorageNavigator::getObjectType()");
    if (isRemote())
        return m_objectType;
    // In local mode the type comes from a fresh stat that follows links.
    std::unique_ptr<IStorageStat> status(getStorageStat(true));
    return status->getZelObjectType();
}

IStorageStat* StorageNavigator::stat(char const* path, bool followLinks)
{
    constexpr char kWhere[] = "StorageNavigator::stat()";
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, kWhere, "");
    if (isRemote()) {
        session->log(CAM_LOG_ERROR, kWhere, "Method not supported for ZEL_BROWSE_TYPE_HOST");
        throw ZEL_CAM_RC_ERR_NOT_SUPP;
    }
    // A null path stats the current local path.
    return new StorageStat(session, path ? path : m_path.pwd(), followLinks);
}

IStorageStat* StorageNavigator::getStorageStat(bool followLinks)
{
    checkKnown("StorageNavigator::getStorageStat()");
    if (!isRemote())
        return new StorageStat(getSession(), m_path.pwd(), followLinks);
    // The remote status is built from the fields cached by the last cd, listing or setter.
    return new StorageStat(getSession(), getFullPath(), followLinks, m_objectType, textOf(m_linkTarget), m_size,
                           m_mtime, static_cast<FamObjType>(m_famType), m_browseType, m_attributes);
}

bool StorageNavigator::isPathAccessibleByZEL()
{
    checkKnown("StorageNavigator::isPathAccessibleByZEL()");
    if (isRemote())
        return true;
    // A local path counts as accessible when the session resolves it to a node number greater than
    // zero.
    return getSession()->getHNodeFromPath_NoThrow(m_path.pwd(), nullptr, ZEL_TRUE) > 0;
}

// ---- Listing -------------------------------------------------------------------

IStorageObjectList* StorageNavigator::ls()
{
    // In an unknown browse mode the result is an empty list.
    getSession()->log(CAM_LOG_DEBUG, "StorageNavigator::ls()", "");
    if (m_browseType == ZEL_BROWSE_TYPE_HOST)
        return lsHost();
    if (isRemote())
        return lsRemote();
    return new StorageObjectList(getSession());
}

IStorageObjectList* StorageNavigator::lsHost()
{
    constexpr char kWhere[] = "StorageNavigator::ls()";
    Session* session = getSession();
    auto list = std::make_unique<StorageObjectList>(session);
    // A navigator that is not a directory lists as an empty list, not as an error.
    if (!m_isDirectory)
        return list.release();
    FamContext* fam = famOf(*this);
    uint32_t count = 0;
    char** names = nullptr;
    FamRetCode rc = ZelFamListDirMB(fam, m_path.pwd(), &count, &names, nullptr, nullptr);
    if (rc != 0) {
        session->log(CAM_LOG_ERROR, kWhere, "List directory failed");
        throw rc;
    }
    // The names go back to the layer on every path out.
    struct Names {
        FamContext* fam;
        char** names;
        uint32_t count;
        // Runs on every exit from lsHost, including a throw from the loop.
        ~Names() { FamFreeStringsArray(fam, reinterpret_cast<void**>(names), count); }
    } held{fam, names, count};
    // Each entry is the parent's text, the separator unless the text ends
    // with it, and the name as it stands (leading blanks included).
    std::string prefix(m_path.pwd());
    if (prefix.empty() || prefix.back() != '\\')
        prefix += '\\';
    for (uint32_t i = 0; i < count; ++i) {
        // Null names are skipped, so the list can be shorter than count.
        if (names[i] == nullptr)
            continue;
        // Copying from this gives the entry the same session and mode. Its path is replaced just
        // below.
        auto entry = std::make_unique<StorageNavigator>(this);
        entry->m_path.set((prefix + names[i]).c_str());
        FamStat st;
        memset(&st, 0, sizeof st);
        rc = ZelFamStatObjMB(fam, entry->m_path.pwd(), kListStat, &st);
        // The stat memory is freed at once, and only st.type is read afterwards.
        FamFreeStatMemory(fam, &st);
        // A locked object is still listed, as a non-directory, instead of failing the whole
        // listing.
        if (rc == kLocked) {
            entry->m_isDirectory = ZEL_FALSE;
        } else if (rc != 0) {
            session->log(CAM_LOG_ERROR, kWhere, "Could not get object's stat");
            // The whole listing fails here. The entry and the list are freed by their unique_ptrs,
            // and the names by held.
            throw rc;
        } else {
            entry->m_isDirectory = st.type == FAM_OBJ_DIR ? ZEL_TRUE : ZEL_FALSE;
        }
        list->add(entry.release());
    }
    return list.release();
}

IStorageObjectList* StorageNavigator::lsRemote()
{
    Session* session = getSession();
    auto list = std::make_unique<StorageObjectList>(session);
    if (!m_isDirectory)
        return list.release();
    // Directory entries are built only after the listing has returned, because each of them sends
    // its own CAMBrOpen through open().
    std::vector<BrowseRow> rows;
    CamRetCode rc = CAMBrGetObjectListByPath(getCamCtx(), textOf(m_handle), textOf(m_brPath), kLsFields,
                                             CAM_UNSET_BOOL, nullptr, keepRow, &rows);
    if (rc != ZEL_CAM_RC_OK) {
        session->log(CAM_LOG_ERROR, "StorageNavigator::ls()", "List directory failed");
        throw rc;
    }
    for (BrowseRow& row : rows) {
        std::unique_ptr<StorageNavigator> entry;
        if (row.likeDir != 0) {
            // A directory entry opens its own handle. open() also sets a root browse path, which
            // is overwritten with the row's path below.
            entry = std::make_unique<StorageNavigator>(session, m_sharedPlatform, m_osType);
        } else {
            // A file entry sends no command. It shares the parent's handle, and setHdlr adds one
            // hold for it.
            entry = std::make_unique<StorageNavigator>(session, m_platform, ZEL_FALSE);
            entry->m_sharedPlatform = m_sharedPlatform;
            entry->setHdlr(textOf(m_handle));
            // A file takes its parent's OS type: the jobs send it as the entry's.
            entry->m_osType = m_osType;
        }
        entry->m_objectType = static_cast<ZEL_OBJECT>(row.type);
        entry->m_isDirectory = static_cast<ZEL_bool_t>(row.likeDir);
        entry->m_brPath = std::move(row.fullPath);
        entry->m_pathType = m_pathType;
        entry->m_brStatus = row.brStatus;
        // Only a non-empty link target is moved into the entry.
        if (row.linkTarget && !row.linkTarget->empty())
            entry->m_linkTarget = std::move(row.linkTarget);
        entry->m_size = row.size;
        entry->m_mtime = row.mtime;
        entry->m_famType = row.famType;
        // Every entry takes the parent's platform node, whatever node its own open() returned.
        entry->m_platformNode = m_platformNode;
        entry->m_attributes = static_cast<uint32_t>(row.attributes);
        list->add(entry.release());
    }
    return list.release();
}

// ---- Members -------------------------------------------------------------------

const ArchivingPlatform* StorageNavigator::getArchivingPlatform() const { return m_platform; }
int64_t StorageNavigator::getPlatformNode() const { return m_platformNode; }
void StorageNavigator::setPlatformNode(int64_t node) { m_platformNode = node; }
ZEL_OS_TYPE StorageNavigator::getOsType() const { return m_osType; }
char const* StorageNavigator::getGlobalPath() const { return textOf(m_globalPath); }
void StorageNavigator::setPathOnHost(char const* text) { m_pathOnHost = copyOf(text); }
void StorageNavigator::setBrPathOnHost(char const* text) { m_brPath = copyOf(text); }
void StorageNavigator::setLinkTargetOnHost(char const* text) { m_linkTarget = copyOf(text); }
void StorageNavigator::setGlobalPathOnHost(char const* text) { m_globalPath = copyOf(text); }

// The new handle is held before the old one is released. If both are the same handle, its hold
// count therefore never drops to zero in between. A null handle only releases the old one.
void StorageNavigator::setHdlr(char const* handle)
{
    if (handle != nullptr)
        getSession()->holdBrowseHandle(handle);
    releaseHandle();
    m_handle = copyOf(handle);
}

void StorageNavigator::setIsDirectory(ZEL_bool_t isDirectory) { m_isDirectory = isDirectory; }
void StorageNavigator::setObjectTypeOnHost(ZEL_OBJECT type) { m_objectType = type; }
void StorageNavigator::setPathTypeOnHost(PathType type) { m_pathType = type; }
void StorageNavigator::setSizeOnHost(int64_t size) { m_size = size; }
void StorageNavigator::setMTimeOnHost(int64_t mtime) { m_mtime = mtime; }
void StorageNavigator::setFamTypeOnHost(int32_t type) { m_famType = type; }
void StorageNavigator::setBrStatus(int32_t status) { m_brStatus = status; }
void StorageNavigator::setFamAttribOnHost(uint32_t attributes) { m_attributes = attributes; }

} // namespace ZEL
