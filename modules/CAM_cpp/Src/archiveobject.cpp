/*
 * Represents one object in an archive on the server. It keeps an ArchivePath for where the object
 * sits and a CAMStr_Object record with its node, parent, type, size and dates. The name is held
 * either in the inline _nameRoom buffer or in a heap copy. cd moves the path and reloads the
 * record by resolving the path to a node; listing, instance, metadata and change calls then work
 * from the record's O_NODE. After removeFromArchive sets _removed, guarded calls throw a
 * permission error until a cd loads a record again.
 */
#include "zel/camcpp/archiveobject.h"

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>

#include "fields.h"
#include "objectcallbacks.h"
#include "rowcallback.h"
#include "storedtime.h"
#include "treevolume.h"
#include "zel/cam/cam_commands.h"
#include "zel/camcpp/archive.h"
#include "zel/camcpp/archiveobjectinstance.h"
#include "zel/camcpp/archiveobjectinstancelist.h"
#include "zel/camcpp/archiveobjectlist.h"
#include "zel/camcpp/medialist.h"
#include "zel/camcpp/metadataengine.h"
#include "zel/camcpp/metadatalist.h"
#include "zel/camcpp/session.h"
#include "zel/camcpp/split.h"
#include "zel/camcpp/timedate.h"
#include "zel/camcpp/treestat.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IArchiveObject)

namespace {

// The columns an object is read with (listing and reload); the list ends
// with the record's column count, which the request writer takes as its
// end too.
constexpr uint32_t kObjectColumnCount = 22;
// Used both by ls() for each child row and by _getObjectStat for a reload.
const uint32_t kObjectFields[] = {field::Object::O_NAME,    field::Object::O_LIKE_DIR, field::Object::A_NODE,
                                  field::Object::O_TYPE,    field::Object::P_NODE,     field::Object::O_NODE,
                                  field::Object::I_OS_SIZE, field::Object::I_BCK_DATE, field::Object::I_OS_MTIME,
                                  field::Object::I_NODE,    kObjectColumnCount};

// Every instance column but the MIME type, the stream node and the proxy
// address.
const uint32_t kInstanceFields[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 23,
                                    field::END};

const uint32_t kRenameFields[] = {field::Object::O_NAME, field::Object::O_NODE, field::END};
const uint32_t kRenameAttributes[] = {field::Object::O_NAME, field::END};
const uint32_t kMoveFields[] = {field::Object::O_NODE, field::Object::O_NAME, field::Object::P_NODE,
                                field::Object::P_NODE_old, field::END};

// The server's last error word for a folder or link that already exists; creation and link calls
// treat it as success.
constexpr uint32_t kDuplicateKey = 285; // the folder or link exists already
// The server error code that createBundle checks after a failed cd, to decide whether to create
// the missing piece.
constexpr int32_t kNoSuchObject = 17;   // no object at the path

// Objects of these two types get their size forced to 0 by setStatInfo.
constexpr int32_t kTypeRoot = 0;
constexpr int32_t kTypeFolder = 3;

char* copyText(const char* text)
{
    if (text == nullptr)
        return nullptr;
    // A failed strdup becomes bad_alloc, so callers see one kind of out-of-memory failure.
    char* copy = strdup(text);
    if (copy == nullptr)
        throw std::bad_alloc();
    return copy;
}

// The server's last error word, after a refused command.
uint32_t serverWord(CAMModuleContext* context)
{
    // If CamGetLastError writes nothing, the word stays CAM_UNSET_INT and matches no known code.
    uint32_t word = static_cast<uint32_t>(CAM_UNSET_INT);
    CamGetLastError(context, &word);
    return word;
}

} // namespace

// ---- Construction -----------------------------------------------------------

ArchiveObject::ArchiveObject(const ArchiveObject* other)
    : ZelAbstract(static_cast<const Session*>(nullptr)), _archive(nullptr), _path("/"), _searchResult(0),
      _removed(0)
{
    // The record is zeroed before the assignment so the name handling in operator= never frees
    // garbage.
    memset(&_record, 0, sizeof _record);
    if (other != nullptr)
        *this = *other;
}

ArchiveObject::ArchiveObject(const ArchiveObject& other)
    : ZelAbstract(other), IArchiveObject(other), _archive(nullptr), _path("/"), _searchResult(0), _removed(0)
{
    // The base classes are copied here, then operator= copies the members, with the record zeroed
    // first so its name pointer starts null.
    memset(&_record, 0, sizeof _record);
    *this = other;
}

ArchiveObject& ArchiveObject::operator=(const ArchiveObject& other)
{
    if (this == &other)
        return *this;
    // The other object's name is copied into this object's own storage first. The record copy
    // below would otherwise leave O_NAME pointing at the other object's buffer or heap text, and
    // both objects would free it.
    holdName(other._record.O_NAME);
    char* name = _record.O_NAME;
    ZelAbstract::operator=(other);
    _archive = other._archive;
    // The path is rebuilt from the source's text rather than shared.
    _path = ArchivePath(other._path.pwd());
    _record = other._record;
    _record.O_NAME = name;
    _searchResult = other._searchResult;
    _relativePath = other._relativePath;
    _removed = other._removed;
    return *this;
}

// The rows of a listing come here by the thousand: the path is made once,
// the record taken whole.
ArchiveObject::ArchiveObject(const Archive* archive, char const* path, const CAMStr_Object* record)
    : ZelAbstract(static_cast<const Session*>(nullptr)), _archive(archive), _path(path), _searchResult(0),
      _removed(0)
{
    if (archive != nullptr)
        ZelAbstract::operator=(*archive);
    if (record != nullptr) {
        // The record is uninitialised here; clearing the name pointer stops setStatInfo from
        // freeing a stray pointer.
        _record.O_NAME = nullptr;
        setStatInfo(record);
    } else {
        memset(&_record, 0, sizeof _record);
    }
    if (archive != nullptr)
        _record.A_NODE = archive->getArchiveNode();
    const char* at = _path.pwd();
    // An object at "/" has parent 0, whatever the record said.
    if (at[0] == '/' && at[1] == '\0')
        _record.P_NODE = 0;
}

ArchiveObject::ArchiveObject(const Archive* archive, char const* path, const CAMStr_OutputLst* row,
                             int64_t archiveNode)
    : ArchiveObject(static_cast<const ArchiveObject*>(nullptr))
{
    _archive = archive;
    _record.A_NODE = archiveNode;
    if (archive != nullptr) {
        ZelAbstract::operator=(*archive);
        _record.A_NODE = archive->getArchiveNode();
    }
    _searchResult = 1;
    // A search hit is placed by its full path, and the name is the text after the last / or \.
    // Example: "/a/b\c.txt" gives "c.txt".
    _path.set(path);
    const std::string text = path ? path : "";
    const size_t cut = text.find_last_of("/\\");
    setName(cut == std::string::npos ? text.c_str() : text.c_str() + cut + 1);
    _record.P_NODE = 0;
    if (row != nullptr) {
        _relativePath = row->SRC_RELATIVE_PATH ? row->SRC_RELATIVE_PATH : "";
        _record.O_NODE = row->O_NODE;
        _record.O_TYPE = row->O_TYPE;
        // Unset date, size and bundle type become 0. Instance node and modification time are
        // marked unset, so getInstanceInfo and getLastUpdateTime treat them as absent.
        _record.I_BCK_DATE = row->I_BCK_DATE == CAM_UNSET_LONG ? 0 : row->I_BCK_DATE;
        _record.I_OS_SIZE = row->I_OS_SIZE == CAM_UNSET_LONG ? 0 : row->I_OS_SIZE;
        _record.O_BUNDLE_TYPE = row->O_BUNDLE_TYPE == CAM_UNSET_INT ? 0 : row->O_BUNDLE_TYPE;
        _record.I_NODE = CAM_UNSET_LONG;
        _record.I_OS_MTIME = CAM_UNSET_LONG;
    }
}

ArchiveObject::ArchiveObject(const Session* session, CAMStr_ManualCriteriaResult* row)
    : ArchiveObject(static_cast<const ArchiveObject*>(nullptr))
{
    setSession(session);
    CAMStr_Object record;
    memset(&record, 0, sizeof record);
    // An empty name is held until a record supplies one. The path comes from the row's ONODEPATH,
    // or "" without a row.
    record.O_NAME = const_cast<char*>("");
    if (row != nullptr) {
        _path.set(row->ONODEPATH ? row->ONODEPATH : "");
        record.A_NODE = row->A_NODE;
        record.O_TYPE = row->O_TYPE;
        record.O_NODE = row->O_NODE;
        record.I_BCK_DATE = row->I_BCK_DATE;
    } else {
        _path.set("");
    }
    record.O_LIKE_DIR = 0;
    record.I_OS_MTIME = CAM_UNSET_LONG;
    record.I_NODE = CAM_UNSET_LONG;
    setStatInfo(&record);
}

ArchiveObject::~ArchiveObject() { dropName(); }

// ---- Common steps -----------------------------------------------------------

void ArchiveObject::guard(char const* where) const
{
    // Throws ZEL_CAM_RC_ERR_PERM once the object has been removed; this is checked before reading
    // any guarded field.
    if (_removed != 0)
        serverError(where, "Permission denied", ZEL_CAM_RC_ERR_PERM);
}

// Never returns: it pushes error 1, logs and throws rc.
void ArchiveObject::serverError(char const* where, char const* message, CamRetCode rc) const
{
    Session* session = getSession();
    session->pushLastError(1);
    session->log(CAM_LOG_ERROR, where, message);
    throw rc;
}

const Archive* ArchiveObject::archiveFor(char const* where) const
{
    // Calls that need the archive throw ZEL_CAM_RC_ERR_PARAM when the object was built without
    // one.
    if (_archive == nullptr) {
        getSession()->log(CAM_LOG_ERROR, where, "No parent archive");
        throw ZEL_CAM_RC_ERR_PARAM;
    }
    return _archive;
}

void ArchiveObject::setName(char const* name) { holdName(name); }

void ArchiveObject::holdName(char const* name)
{
    // A null name frees any heap name and leaves O_NAME null.
    if (name == nullptr) {
        dropName();
        return;
    }
    // A name that fits in _nameRoom with its terminator stays inline. Example: "notes" needs 6
    // bytes; a longer name goes to a heap copy.
    const size_t size = strlen(name) + 1;
    if (size <= sizeof _nameRoom) {
        // The old name may be the one copied: copied first, freed after.
        char* old = _record.O_NAME != _nameRoom ? _record.O_NAME : nullptr;
        // memmove because the source may already lie inside _nameRoom.
        memmove(_nameRoom, name, size);
        _record.O_NAME = _nameRoom;
        free(old);
        return;
    }
    // The copy is made before the old name is dropped, so name may point into the old text. A
    // failed copy keeps the old name.
    char* copy = copyText(name);
    dropName();
    _record.O_NAME = copy;
}

void ArchiveObject::dropName()
{
    // Only heap names are freed; the inline buffer is never passed to free.
    if (_record.O_NAME != _nameRoom)
        free(_record.O_NAME);
    _record.O_NAME = nullptr;
}

void ArchiveObject::setStatInfo(const CAMStr_Object* record)
{
    if (record == nullptr)
        return;
    // The name is copied into this object's storage before the record is overwritten, and put back
    // after, so the caller's name pointer is never kept.
    holdName(record->O_NAME);
    char* name = _record.O_NAME;
    _record = *record;
    _record.O_NAME = name;
    // The other texts are the server client's until its next command.
    _record.O_NODE_LINK = nullptr;
    _record.I_OS_GROUP_OWNER = nullptr;
    _record.I_OS_USER_OWNER = nullptr;
    _record.O_FULL_NAME = nullptr;
    // Root and folder objects report size 0.
    if (_record.O_TYPE == kTypeRoot || _record.O_TYPE == kTypeFolder)
        _record.I_OS_SIZE = 0;
    // A fresh record clears the removed mark.
    _removed = 0;
}

void ArchiveObject::setSearchResultDatas(const CAMStr_OutputLst* row)
{
    guard("ArchiveObject::setSearchResultDatas()");
    if (row == nullptr)
        return;
    _searchResult = 1;
    _relativePath = row->SRC_RELATIVE_PATH ? row->SRC_RELATIVE_PATH : "";
    CAMStr_Object record;
    memset(&record, 0, sizeof record);
    // Only node, type, size and backup date come from the search row. The name is null because the
    // record is zeroed, so setStatInfo drops the held name.
    record.O_NODE = row->O_NODE;
    record.O_TYPE = row->O_TYPE;
    record.I_OS_SIZE = row->I_OS_SIZE;
    record.I_BCK_DATE = row->I_BCK_DATE;
    record.I_NODE = CAM_UNSET_LONG;
    record.I_OS_MTIME = CAM_UNSET_LONG;
    setStatInfo(&record);
}

// ---- Getters ----------------------------------------------------------------

char const* ArchiveObject::getFullPath() const
{
    guard("ArchiveObject::getFullPath()");
    return _path.pwd();
}

int64_t ArchiveObject::getArchiveNode() const
{
    guard("ArchiveObject::getArchiveNode()");
    return _record.A_NODE;
}

int64_t ArchiveObject::getObjectNode() const
{
    guard("ArchiveObject::getObjectNode()");
    return _record.O_NODE;
}

char const* ArchiveObject::getObjectName() const
{
    guard("ArchiveObject::getObjectName()");
    return _record.O_NAME;
}

ZEL_OBJECT ArchiveObject::getObjectType() const
{
    guard("ArchiveObject::getObjectType()");
    return static_cast<ZEL_OBJECT>(_record.O_TYPE);
}

// This and isLikeDir skip the guard, so they still answer after removal.
int64_t ArchiveObject::getParentNode() const { return _record.P_NODE; }

ZEL_bool_t ArchiveObject::isSearchResult() const
{
    guard("ArchiveObject::isSearchResult()");
    return static_cast<ZEL_bool_t>(_searchResult);
}

ZEL_bool_t ArchiveObject::isRoot() const
{
    // Every condition must hold: not a search result, type 0, parent 0, directory-like and path
    // "/". The two guarded calls throw for a removed object.
    const bool root = isSearchResult() == ZEL_FALSE && _record.O_TYPE == kTypeRoot && _record.P_NODE == 0 &&
                      _record.O_LIKE_DIR == 1 && strcmp(getFullPath(), "/") == 0;
    return root ? ZEL_TRUE : ZEL_FALSE;
}

int64_t ArchiveObject::getBackupDate() const
{
    guard("ArchiveObject::getBackupDate()");
    return _record.I_BCK_DATE;
}

int64_t ArchiveObject::getOsSize() const
{
    guard("ArchiveObject::getOsSize()");
    return _record.I_OS_SIZE;
}

char const* ArchiveObject::getRelativePath() const
{
    guard("ArchiveObject::getRelativePath()");
    return _relativePath.c_str();
}

ZEL_bool_t ArchiveObject::isLikeDir() const { return static_cast<ZEL_bool_t>(_record.O_LIKE_DIR); }

const Archive* ArchiveObject::getParentArchive() const
{
    guard("ArchiveObject::getParentArchive()");
    return _archive;
}

ITimeDate* ArchiveObject::getLastUpdateTime() const
{
    guard("ArchiveObject::getLastUpdateTime()");
    // Unset means no time was loaded, so null is returned rather than a date.
    if (_record.I_OS_MTIME == CAM_UNSET_LONG)
        return nullptr;
    return storedTime(_record.I_OS_MTIME);
}

std::string ArchiveObject::toString() const
{
    std::string text = "ArchiveObject( PATH[";
    text += _path.pwd();
    text += "] A_NODE=" + std::to_string(_record.A_NODE);
    text += " O_TYPE=" + std::to_string(_record.O_TYPE);
    text += " O_NODE=" + std::to_string(_record.O_NODE);
    text += " O_NAME=\"";
    if (_record.O_NAME != nullptr)
        text += _record.O_NAME;
    text += "\" )";
    return text;
}

// ---- Paths ------------------------------------------------------------------

int64_t ArchiveObject::_getONodeByPath(char const* path) const
{
    static constexpr char kWhere[] = "ArchiveObject::_getONodeByPath()";
    getSession()->log(CAM_LOG_DEBUG, kWhere, "");
    const Archive* archive = getParentArchive();
    // getParentArchive returns null without an archive; archiveFor then logs and throws.
    if (archive == nullptr)
        archive = archiveFor(kWhere);
    int64_t node = CAM_UNSET_LONG;
    const CamRetCode rc = CAMGetONodeByPath(getCamCtx(), path, archive->getArchiveNode(), &node);
    if (rc != ZEL_CAM_RC_OK) {
        // The path is quoted in the message, with null shown as empty.
        const std::string message = std::string("Can't get O_NODE by path for (") + (path ? path : "") + ")";
        serverError(kWhere, message.c_str(), rc);
    }
    return node;
}

void ArchiveObject::_getObjectStat()
{
    // The record is reloaded from the current path, so the path must be set before this call.
    const int64_t node = _getONodeByPath(getFullPath());
    CAMStr_Object record;
    memset(&record, 0, sizeof record);
    const CamRetCode rc = CAMGetObjectInfo(getCamCtx(), node, kObjectFields, &record);
    if (rc != ZEL_CAM_RC_OK)
        serverError("ArchiveObject::_getObjectStat()", "Can't get object info", rc);
    // On success the removed mark is cleared by setStatInfo.
    setStatInfo(&record);
}

void ArchiveObject::cd(char const* path, int64_t backupDate)
{
    cd(path);
    // The given backup date replaces the one just loaded.
    _record.I_BCK_DATE = backupDate;
}

void ArchiveObject::cd(char const* path)
{
    static constexpr char kWhere[] = "ArchiveObject::cd()";
    getSession()->log(CAM_LOG_DEBUG, kWhere, "");
    // Fails early when there is no archive to resolve paths in.
    archiveFor(kWhere);
    _removed = 0;
    // The path moves before the record loads. If the load throws, the path is already changed
    // while the record still describes the old object, which createBundle relies on.
    _path.cd(path);
    _getObjectStat();
}

// ---- Listing ----------------------------------------------------------------

CamRetCode CAM_ObjectLst_CB(CAMModuleContext*, uint32_t, void* record, void* userData)
{
    // The row callback for ls(). userData is the list being filled, and each row becomes a child
    // of the list's parent through makeChild.
    auto* list = static_cast<ArchiveObjectList*>(userData);
    return rows::guarded([&] {
        const ArchiveObject* parent = list->getParent();
        if (parent == nullptr) {
            list->getSession()->log(CAM_LOG_ERROR, "CAM_ObjectLst_CB", "Invalid params");
            return ZEL_CAM_RC_ERR_PARAM;
        }
        ArchiveObject* child = list->makeChild(static_cast<const CAMStr_Object*>(record));
        // When the parent has no archive, the child gets the list's session instead.
        if (parent->getParentArchive() == nullptr)
            child->setSession(list->getSession());
        return ZEL_CAM_RC_OK;
    });
}

IArchiveObjectList* ArchiveObject::ls() const
{
    static constexpr char kWhere[] = "ArchiveObject::ls()";
    getSession()->log(CAM_LOG_DEBUG, kWhere, "");
    guard(kWhere);
    auto list = std::make_unique<ArchiveObjectList>(this);
    // The children of this object's node are listed.
    const CamRetCode rc = CAM_GetArchiveObjectList(getCamCtx(), _record.O_NODE, kObjectFields, nullptr,
                                                   CAM_UNSET_BOOL, CAM_ObjectLst_CB, list.get());
    if (rc != ZEL_CAM_RC_OK) {
        // The partial list is freed before serverError throws.
        list.reset();
        serverError(kWhere, "Can't get object list", rc);
    }
    return list.release();
}

// ---- Instances --------------------------------------------------------------

IArchiveObjectInstanceList* ArchiveObject::getInstanceList() const
{
    static constexpr char kWhere[] = "ArchiveObject::getInstanceList()";
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, kWhere, "");
    guard(kWhere);
    // The instance list is built for this object's type, and rows are appended as
    // ArchiveObjectInstance items.
    auto list = std::make_unique<ArchiveObjectInstanceList>(session, _record.O_TYPE);
    const CamRetCode rc =
        CAMGetInstanceList(getCamCtx(), _record.O_NODE,
                           rows::append<ArchiveObjectInstanceList, ArchiveObjectInstance, CAMStr_INSTANCE>,
                           kInstanceFields, list.get());
    if (rc != ZEL_CAM_RC_OK) {
        list.reset();
        serverError(kWhere, "Can't get instance list", rc);
    }
    return list.release();
}

IArchiveObjectInstance* ArchiveObject::getInstanceInfo() const
{
    static constexpr char kWhere[] = "ArchiveObject::getInstanceInfo()";
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, kWhere, "");
    // Only objects that carry an instance node can be asked for one; the others throw
    // ZEL_CAM_RC_ERR_PARAM.
    if (_record.I_NODE == CAM_UNSET_LONG) {
        session->log(CAM_LOG_ERROR, kWhere, "No I_NODE set");
        throw ZEL_CAM_RC_ERR_PARAM;
    }
    CAMStr_INSTANCE record;
    memset(&record, 0, sizeof record);
    const CamRetCode rc = CAMGetInstanceInfo(getCamCtx(), _record.I_NODE, kInstanceFields, &record);
    if (rc != ZEL_CAM_RC_OK)
        serverError(kWhere, "Can't get instance info", rc);
    return new ArchiveObjectInstance(session, &record);
}

IArchiveObjectInstance* ArchiveObject::getMostRecentInstance() const
{
    static constexpr char kWhere[] = "ArchiveObject::getMostRecentInstance()";
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, kWhere, "");
    guard(kWhere);
    // A known instance node is fetched directly. Otherwise the whole list is fetched and its last
    // entry taken.
    if (_record.I_NODE != CAM_UNSET_LONG)
        return getInstanceInfo();
    std::unique_ptr<IArchiveObjectInstanceList> list(getInstanceList());
    const uint64_t count = list->getCount();
    if (count == 0) {
        session->log(CAM_LOG_ERROR, kWhere, "No instance on object");
        // An object without instances gives null after logging; it is not thrown.
        return nullptr;
    }
    return list->getInstance(count - 1);
}

uint64_t ArchiveObject::getDuration() const
{
    static constexpr char kWhere[] = "ArchiveObject::getDuration()";
    getSession()->log(CAM_LOG_DEBUG, kWhere, "");
    guard(kWhere);
    std::unique_ptr<IArchiveObjectInstance> instance(getMostRecentInstance());
    // 0 when there is no instance.
    return instance ? instance->getDuration() : 0;
}

ZEL_bool_t ArchiveObject::allowPartialRetrieval() const
{
    std::unique_ptr<IArchiveObjectInstance> instance(getMostRecentInstance());
    return instance ? instance->allowPartialRetrieval() : ZEL_FALSE;
}

IMediaList* ArchiveObject::getMediaListFromLastInstance() const
{
    // The media of the last instance are selected by this object's node.
    return new MediaList(getSession(), MediaList::NODE_OBJECT, getObjectNode(), true);
}

ITreeStat* ArchiveObject::getTreeStat() const
{
    const int64_t node = getObjectNode();
    // The tree statistics start from this object's node with 0 as the third argument.
    return treeVolume(*this, node, 0);
}

// ---- Metadata ---------------------------------------------------------------

IMetadataList* ArchiveObject::getMetadataList() const
{
    static constexpr char kWhere[] = "ArchiveObject::getMetadataList()";
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, kWhere, "");
    guard(kWhere);
    return MetadataEngine::getMetadataList(session, "O_NODE", std::to_string(getObjectNode()).c_str(), 0,
                                           ZEL_FALSE);
}

void ArchiveObject::setMetadataList(const IMetadataList* list) const
{
    static constexpr char kWhere[] = "ArchiveObject::setMetadataList()";
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, kWhere, "");
    guard(kWhere);
    // A null or empty list changes nothing on the server.
    if (list == nullptr || list->getCount() == 0)
        return;
    const CamRetCode rc = MetadataEngine::setMetadataList(session, list, 1, getObjectNode());
    if (rc != ZEL_CAM_RC_OK)
        serverError(kWhere, "Can't set metadata", rc);
}

// ---- Changes ----------------------------------------------------------------

void ArchiveObject::_createFolder(char const* name, uint32_t bundleType) const
{
    int64_t created = 0;
    const CamRetCode rc =
        CAMCreateFolder(getCamCtx(), getObjectNode(), name, &created, static_cast<int32_t>(bundleType));
    if (rc != ZEL_CAM_RC_OK) {
        // A folder that already exists counts as created, so the call returns quietly.
        if (serverWord(getCamCtx()) == kDuplicateKey)
            return;
        serverError("ArchiveObject::_createFolder()", "Can't create folder", rc);
    }
}

void ArchiveObject::createFolder(char const* name, ZEL_bool_t recursive, ZEL_bool_t moveInto)
{
    static constexpr char kWhere[] = "ArchiveObject::createFolder()";
    getSession()->log(CAM_LOG_DEBUG, kWhere, "");
    if (name == nullptr)
        serverError(kWhere, "Parameter error", ZEL_CAM_RC_ERR_PARAM);
    guard(kWhere);
    // The non-recursive case becomes a bundle of type 0.
    if (recursive != 1) {
        createBundle(name, static_cast<ZEL_BUNDLE>(0), recursive, moveInto);
        return;
    }
    // "./a/b" and "/a/b" both name a/b below this object.
    const char* relative = name;
    if (*relative == '.')
        ++relative;
    if (*relative == '/')
        ++relative;
    const std::string target = relative;
    // The server creates every missing level of the relative path under this object.
    const CamRetCode rc = CAMCreateObjectRecursive(getCamCtx(), getObjectNode(), target.c_str());
    if (rc != ZEL_CAM_RC_OK)
        serverError(kWhere, "Creation failed", rc);
    if (moveInto == 1)
        cd(target.c_str());
}

void ArchiveObject::createBundle(char const* name, ZEL_BUNDLE bundleType, ZEL_bool_t recursive, ZEL_bool_t moveInto)
{
    static constexpr char kWhere[] = "ArchiveObject::createBundle()";
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, kWhere, "");
    guard(kWhere);
    if (name == nullptr)
        serverError(kWhere, "Parameter error", ZEL_CAM_RC_ERR_PARAM);
    // The start path is kept so the object can return to it when moveInto is 0.
    const std::string start = _path.pwd();
    const uint32_t type = static_cast<uint32_t>(bundleType);
    if (recursive != 0) {
        // The name is read from the archive root: its first piece, the text
        // before the first "/", is not used.
        const std::vector<std::string> pieces = split(name, '/');
        std::string prefix;
        // Example: "/a/b" visits "/a" then "/a/b", creating each level that cd reports missing
        // with code 17.
        for (size_t i = 1; i < pieces.size(); ++i) {
            prefix += '/';
            prefix += pieces[i];
            try {
                cd(prefix.c_str());
            } catch (CamRetCode thrown) {
                ZELServerErrorCode code = static_cast<ZELServerErrorCode>(0);
                session->getLastError(code);
                // Any other server error pushes that code, logs and rethrows.
                if (static_cast<int32_t>(code) != kNoSuchObject) {
                    session->pushLastError(static_cast<int32_t>(code));
                    session->log(CAM_LOG_ERROR, kWhere, "Can't create bundle");
                    throw thrown;
                }
                // The path moved to the prefix while the record still
                // describes the last folder that exists: the piece goes
                // below it, then the new folder is loaded.
                _createFolder(pieces[i].c_str(), type);
                const std::string here = _path.pwd();
                // Reloads the folder just created, so the next piece goes below it.
                cd(here.c_str());
            }
        }
    } else if (name[0] == '/') {
        // An absolute name creates its last element inside its parent. Example: "/a/b" goes to
        // "/a" and creates "b".
        const ArchivePath path(name);
        cd(path.getFather().pwd());
        _createFolder(path.getLastElement().pwd(), type);
    } else {
        _createFolder(name, type);
    }
    // The object ends on the new path or back at the start; both reload the record.
    if (moveInto != 0)
        cd(name);
    else
        cd(start.c_str());
}

void ArchiveObject::createObjectLink(const IArchiveObject* object) const
{
    static constexpr char kWhere[] = "ArchiveObject::createObjectLink()";
    getSession()->log(CAM_LOG_DEBUG, kWhere, "");
    if (object == nullptr)
        serverError(kWhere, "Parameter error", ZEL_CAM_RC_ERR_PARAM);
    // Only directory-like objects can be linked; a link that already exists is accepted.
    if (object->isLikeDir() == ZEL_FALSE)
        serverError(kWhere, "Object isn't a directory", ZEL_CAM_RC_ERR_PARAM);
    const int64_t node = object->getObjectNode();
    // The server gets the linked object's node first, then this object's node.
    const CamRetCode rc = CAMCreateObjectLink(getCamCtx(), node, getObjectNode());
    if (rc != ZEL_CAM_RC_OK && serverWord(getCamCtx()) != kDuplicateKey)
        serverError(kWhere, "Can't create object link", rc);
}

void ArchiveObject::createObjectLink(int64_t objectNode) const
{
    static constexpr char kWhere[] = "ArchiveObject::createObjectLink()";
    getSession()->log(CAM_LOG_DEBUG, kWhere, "");
    const CamRetCode rc = CAMCreateObjectLink(getCamCtx(), objectNode, getObjectNode());
    if (rc != ZEL_CAM_RC_OK && serverWord(getCamCtx()) != kDuplicateKey)
        serverError(kWhere, "Can't create object link", rc);
}

void ArchiveObject::removeFromArchive()
{
    static constexpr char kWhere[] = "ArchiveObject::removeFromArchive()";
    getSession()->log(CAM_LOG_DEBUG, kWhere, "");
    guard(kWhere);
    // The delete names this object's node and its parent's node.
    const CamRetCode rc = CAMDeleteObject(getCamCtx(), getObjectNode(), getParentNode());
    if (rc != ZEL_CAM_RC_OK)
        serverError(kWhere, "Delete failed", rc);
    // From here on, guarded calls throw until a cd reloads a record.
    _removed = 1;
}

void ArchiveObject::rename(char const* newName)
{
    static constexpr char kWhere[] = "ArchiveObject::move()";
    if (newName == nullptr)
        serverError(kWhere, "Parameter error", ZEL_CAM_RC_ERR_PARAM);
    CAMStr_Object record;
    memset(&record, 0, sizeof record);
    record.O_NAME = const_cast<char*>(newName);
    // Only the name changes on the server; the node selects the object.
    record.O_NODE = _record.O_NODE;
    const CamRetCode rc = CAMUpdateObject(getCamCtx(), kRenameFields, kRenameAttributes, &record);
    if (rc != ZEL_CAM_RC_OK)
        serverError(kWhere, "Can't move object", rc);
    // The local name is changed only after the server accepts it; the path is left as it was.
    setName(newName);
}

void ArchiveObject::moveTo(const IArchiveObject* target)
{
    static constexpr char kWhere[] = "ArchiveObject::moveTo()";
    if (target == nullptr || target->isLikeDir() == ZEL_FALSE)
        serverError(kWhere, "Destination is not a directory", ZEL_CAM_RC_ERR_PARAM);
    CAMStr_Object record;
    memset(&record, 0, sizeof record);
    record.O_NODE = _record.O_NODE;
    record.O_NAME = _record.O_NAME;
    record.P_NODE = target->getObjectNode();
    // Both the new and the old parent nodes are sent, and the same column list serves as fields
    // and attributes.
    record.P_NODE_old = _record.P_NODE;
    const CamRetCode rc = CAMUpdateObject(getCamCtx(), kMoveFields, kMoveFields, &record);
    if (rc != ZEL_CAM_RC_OK)
        serverError(kWhere, "Can't move object", rc);
    std::string path = target->getFullPath();
    // The new path is the target's path plus this name. Example: target "/docs" and name "x" give
    // "/docs/x", and the root gives "/x". The cd then reloads the record from that path.
    if (target->isRoot() == ZEL_FALSE)
        path += '/';
    if (_record.O_NAME != nullptr)
        path += _record.O_NAME;
    cd(path.c_str());
}

void ArchiveObject::moveTo(char const* targetPath)
{
    static constexpr char kWhere[] = "ArchiveObject::moveTo()";
    const Archive* archive = getParentArchive();
    if (archive == nullptr)
        archive = archiveFor(kWhere);
    std::unique_ptr<IArchiveObject> root(archive->getRootObject());
    // The target is resolved from the archive root, so a relative target path is read from "/".
    root->cd(targetPath);
    if (root->isLikeDir() == ZEL_FALSE)
        serverError(kWhere, "Destination is not a directory", ZEL_CAM_RC_ERR_PARAM);
    moveTo(root.get());
}

} // namespace ZEL
