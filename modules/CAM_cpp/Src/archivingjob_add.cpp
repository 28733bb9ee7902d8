// Adding objects to an archiving job: the direct add (one queue archive
// class per source, one request of records), the walk below a directory,
// the archive's expressions, stubs and digests, and the storage classes of
// class automation (sources handed to the Session's service, sent at close).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "fields.h"
#include "pathexpression.h"
#include "zel/cam/cam_commands.h"
#include "zel/camcpp/archive.h"
#include "zel/camcpp/archiveobject.h"
#include "zel/camcpp/archivingjob.h"
#include "zel/camcpp/archivingplatform.h"
#include "zel/camcpp/metadata.h"
#include "zel/camcpp/metadatalist.h"
#include "zel/camcpp/session.h"
#include "zel/camcpp/storagenavigator.h"
#include "zel/camcpp/storageobjectlist.h"
#include "zel/camcpp/storagestat.h"
#include "zel/dcm.h"
#include "zel/fam/fam.h"
#include "zel/fam/fam_bar.h"
#include "zel/fam/fam_obj.h"
#include "zel/fam/zelfam.h"
#include "zel/sqm.h"
#include "zel/win/win.h"
#include "zel/win/wintypes.h"

namespace ZEL {

namespace {

// Host node handed to the path resolvers when the caller passes 0. The value is negative, so a
// host left at it after resolution fails the positive check in addObjectOnJobAsync.
// createQueueArchiveClass compares against this exact value when it picks the network path.
constexpr int64_t kUnsetNode = static_cast<int64_t>(0x8000000000000001ULL);
// Digest type every new record starts with, so a record whose digest is never computed carries
// this value rather than 0. _computeDigest overwrites it.
constexpr int32_t kUnsetInt = static_cast<int32_t>(0x80000001u);
// Rows reserved when a Records is built, and the smallest step by which it grows.
constexpr uint32_t kRecordsAtFirst = 128;
// Value of StorageStat::getType() that this code treats as a directory to walk. The filters
// instead test getZelObjectType() against ZEL_OBJECT_DIR.
constexpr int kFamDirectory = 2;

// Fields sent with every record, ended by field::END. They cover exactly what append, fillFromStat
// and _computeDigest set.
const uint32_t kObjectFields[] = {
    field::ObjectOnQueueArchiveClass::QAC_NODE,       field::ObjectOnQueueArchiveClass::O_TYPE,
    field::ObjectOnQueueArchiveClass::QAD_RELATIVE_DEST_PATH, field::ObjectOnQueueArchiveClass::I_OS_SIZE,
    field::ObjectOnQueueArchiveClass::I_OS_MTIME,     field::ObjectOnQueueArchiveClass::I_DIGEST_TYPE,
    field::ObjectOnQueueArchiveClass::I_DIGEST_VALUE, field::END};
// Sent only when at least one criterion exists; otherwise a null field list goes with the null
// criteria array.
const uint32_t kCriterionFields[] = {field::Criterion::C_NODE, field::Criterion::CO_VALUE, field::Criterion::Opcode,
                                     field::END};

// Separator used both to join a directory with its entry names and to build relative paths.
// Windows hosts get a backslash and every other OS type a slash, so "C:\data" and "a.txt" give
// "C:\data\a.txt".
char separatorOf(int osType) { return osType == ZEL_OS_TYPE_WINDOWS ? '\\' : '/'; }

// Both platform browse types are handled alike: the host node comes from the platform rather than
// from the local session.
bool isPlatformKind(ZEL_BROWSE_TYPE kind)
{
    return kind == ZEL_BROWSE_TYPE_PLATFORM || kind == ZEL_BROWSE_TYPE_PLATFORM_HOST32;
}

// The public interfaces are taken in, but the concrete StorageNavigator is needed. Any other
// implementation, and a null pointer (dynamic_cast of null yields null), is refused with
// ZEL_CAM_RC_ERR_PARAM. Constness is cast away because cd and stat calls are made on it.
StorageNavigator* ownNavigator(const IStorageNavigator* navigator)
{
    auto* own = dynamic_cast<const StorageNavigator*>(navigator);
    if (own == nullptr)
        throw ZEL_CAM_RC_ERR_PARAM;
    return const_cast<StorageNavigator*>(own);
}

// The unique_ptr holds the stat until the cast succeeds, so a stat of another type is deleted as
// the exception leaves. On success ownership moves to the returned pointer. crossLink is passed
// straight to getStorageStat.
std::unique_ptr<StorageStat> statOf(StorageNavigator* navigator, bool crossLink)
{
    std::unique_ptr<IStorageStat> stat(navigator->getStorageStat(crossLink));
    auto* own = dynamic_cast<StorageStat*>(stat.get());
    if (own == nullptr)
        throw ZEL_CAM_RC_ERR_PARAM;
    stat.release();
    return std::unique_ptr<StorageStat>(own);
}

// Turns a null text from a navigator, stat or metadata into an empty string, so building a
// std::string or logging never sees null.
char const* orEmpty(char const* text) { return text ? text : ""; }

} // namespace

// ---- The archive's expressions ------------------------------------------------------

// Each compiled once for an add (none for an empty text).
struct ArchivingJob::Filters {
    std::optional<PathExpression> fileInclude, fileExclude, dirInclude, dirExclude;

    // A null or empty text gives no expression, so that filter does not apply. A text the regex
    // engine rejects is logged and turned into ZEL_CAM_RC_ERR_PARAM.
    static std::optional<PathExpression> compile(Session* session, char const* text)
    {
        if (text == nullptr || *text == '\0')
            return std::nullopt;
        try {
            return PathExpression(text);
        } catch (const std::regex_error&) {
            session->logverb(CAM_LOG_ERROR, "ArchivingJob::checkIsAddObjectToJob()", "invalid expression %s", text);
            throw ZEL_CAM_RC_ERR_PARAM;
        }
    }
    // Compiled in member order. If a later one throws, the ones already compiled are destroyed
    // with the partly built object.
    Filters(Session* session, Archive* archive)
        : fileInclude(compile(session, archive->getRegExpFileInclude())),
          fileExclude(compile(session, archive->getRegExpFileExclude())),
          dirInclude(compile(session, archive->getRegExpDirInclude())),
          dirExclude(compile(session, archive->getRegExpDirExclude()))
    {
    }
};

// ---- The records of one request ------------------------------------------------------

// The array grows by half its size, at least 128 records: a tree of
// 100,000 entries copies it some twenty times, not hundreds.
struct ArchivingJob::Records {
    // Each row owns two malloc'd strings: its relative path and its digest value, which may be
    // null. rows.data() is handed straight to CAMAddObjectOnJobArchive as one contiguous array.
    std::vector<CAMStr_ObjectOnQueueArchiveClass> rows;
    Records() { rows.reserve(kRecordsAtFirst); }
    // free on a null digest does nothing, so rows without a digest need no test.
    ~Records()
    {
        for (CAMStr_ObjectOnQueueArchiveClass& r : rows) {
            free(r.QAD_RELATIVE_DEST_PATH);
            free(r.I_DIGEST_VALUE);
        }
    }
    // A copy would free the same strings twice.
    Records(const Records&) = delete;
    Records& operator=(const Records&) = delete;
    // A zeroed record at the end, its relative path copied; null when
    // memory runs out.
    CAMStr_ObjectOnQueueArchiveClass* append(char const* relativePath)
    {
        // The path is copied before the vector may grow, so a failed growth has only this copy to
        // give back.
        char* copy = strdup(relativePath);
        if (copy == nullptr)
            return nullptr;
        try {
            // Growth adds half the capacity but never less than 128. Traced from the first
            // reserve: 128 becomes 256 (half is 64, so 128 is added), then 384, then 576.
            if (rows.size() == rows.capacity())
                rows.reserve(rows.capacity() + std::max<size_t>(rows.capacity() / 2, kRecordsAtFirst));
            CAMStr_ObjectOnQueueArchiveClass r;
            memset(&r, 0, sizeof r);
            r.QAD_RELATIVE_DEST_PATH = copy;
            r.I_DIGEST_TYPE = kUnsetInt;
            rows.push_back(r);
        } catch (const std::bad_alloc&) {
            free(copy);
            return nullptr;
        }
        // The pointer returned lives only until the next append may reallocate. Every caller fills
        // its record completely before appending another.
        return &rows.back();
    }
};

namespace {

// The modification time is getOsMTime() divided by one million with integer division. For example,
// 1,700,000,000,500,000 becomes 1,700,000,000.
void fillFromStat(CAMStr_ObjectOnQueueArchiveClass* record, int64_t classNode, const StorageStat* stat)
{
    record->QAC_NODE = classNode;
    record->O_TYPE = stat->getZelObjectType();
    record->I_OS_SIZE = static_cast<int64_t>(stat->getOsSize());
    record->I_OS_MTIME = static_cast<int64_t>(stat->getOsMTime() / 1000000u);
}

// The criteria of a request, freed with the holder.
struct Criteria {
    // A null array with count 0 means the request carries no criteria.
    CAMStr_Criterion* rows = nullptr;
    uint32_t count = 0;
};

} // namespace

// Sets the session's last error, logs the text under `where`, then throws rc. It never returns, so
// nothing after a call to it runs.
void ArchivingJob::addFailed(CamRetCode rc, char const* where, char const* text) const
{
    Session* session = getSession();
    session->pushLastError(rc);
    session->log(CAM_LOG_ERROR, where, text);
    throw rc;
}

// Both counts cover only the last addObjectOnJob call, which resets them. They count matches of an
// exclude expression only; entries missed by an include expression are not counted.
int64_t ArchivingJob::getExcludedFileCount() const { return _excludedFiles; }
int64_t ArchivingJob::getExcludedDirCount() const { return _excludedDirs; }

// ---- The two entry points --------------------------------------------------------------

CamRetCode ArchivingJob::addObjectOnJob(const IStorageNavigator* navigator, const IArchiveObject* target,
                                        const IMetadataList* metadata)
{
    // The host node is chosen from the browse type. A host navigator gets the session's local host
    // node. A platform navigator gets its platform's node, or the navigator's platform node when
    // it has no platform object. Any other type is refused with ZEL_CAM_RC_ERR_NOT_SUPP.
    Session* session = getSession();
    StorageNavigator* own = ownNavigator(navigator);
    int64_t hostNode = 0;
    const ZEL_BROWSE_TYPE kind = own->getType();
    if (kind == ZEL_BROWSE_TYPE_HOST) {
        hostNode = session->getHNodeLocal();
    } else if (isPlatformKind(kind)) {
        const ArchivingPlatform* platform = own->getArchivingPlatform();
        hostNode = platform ? platform->getNode() : own->getPlatformNode();
    } else {
        session->log(CAM_LOG_ERROR, "ArchinvingJob::addObjectOnJob()", "unsupported IStorageNavigator type");
        throw ZEL_CAM_RC_ERR_NOT_SUPP;
    }
    return addObjectOnJob(navigator, target, hostNode, metadata);
}

CamRetCode ArchivingJob::addObjectOnJob(const IStorageNavigator* navigator, const IArchiveObject* target,
                                        int64_t hostNode, const IMetadataList* metadata)
{
    static constexpr char kWhere[] = "ArchivingJob::addObjectOnJob()";
    Session* session = getSession();
    if (session == nullptr)
        throw ZEL_CAM_RC_ERR_PARAM;
    session->log(CAM_LOG_DEBUG, kWhere, "");
    _getParentArchive();
    StorageNavigator* own = ownNavigator(navigator);
    if (target == nullptr)
        throw ZEL_CAM_RC_ERR_PARAM;
    // The first add copies the navigator into _navigator, whose OS type and browse type the
    // storage-class paths use later. Every later add must come from the same platform node.
    if (_navigator == nullptr) {
        _navigator = new StorageNavigator(own);
    } else if (_navigator->getPlatformNode() != own->getPlatformNode()) {
        session->log(CAM_LOG_ERROR, kWhere, "archiving from different platforms in the same job is not yet supported");
        throw ZEL_CAM_RC_ERR_NOT_SUPP;
    }
    // Reset on each call so that the information log and the getters report this add alone.
    _excludedFiles = 0;
    _excludedDirs = 0;
    CamRetCode rc;
    // With class automation in job mode 0 or 4, the source is only handed to the service, and its
    // records go out later through _asyncSend. Every other case sends its records now.
    if (_classAutomatization && (_jobMode == 0 || _jobMode == 4))
        rc = addToStorageClasses(own, target, hostNode, metadata);
    else
        rc = addObjectOnJobAsync(navigator, target, hostNode, metadata);
    if (_excludedFiles != 0 || _excludedDirs != 0)
        session->logverb(CAM_LOG_INFORMATION, "ArchivingJob::_AddObjectRecursive",
                         "%d Files, %d Directories have been excluded", static_cast<int>(_excludedFiles),
                         static_cast<int>(_excludedDirs));
    // Set only on success; an exception thrown below leaves it as it was.
    if (rc == ZEL_CAM_RC_OK)
        _objectsAdded = 1;
    return rc;
}

// ---- The direct add ---------------------------------------------------------------------

CamRetCode ArchivingJob::addObjectOnJobAsync(const IStorageNavigator* navigator, const IArchiveObject* target,
                                             int64_t hostNode, const IMetadataList* metadata)
{
    static constexpr char kWhere[] = "ArchivingJob::addObjectOnJobAsync()";
    static constexpr char kMisspelt[] = "ArchinvingJob::addObjectOnJobAsync()";
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, kWhere, "");
    Archive* archive = const_cast<Archive*>(_getParentArchive());
    StorageNavigator* own = ownNavigator(navigator);

    // The navigator's path goes through the remote path mapping and then the proxy I/O mapping.
    // Either may rewrite host and OS type, and the second may supply an origin host and OS type.
    const std::string path = orEmpty(own->getFullPath());
    int64_t host = hostNode == 0 ? kUnsetNode : hostNode;
    int osType = own->getOsType();
    int64_t originHost = 0;
    int originOsType = 0;
    const std::string resolved =
        resolveProxyIO(resolveRemotePath(path, &host, &osType), &host, &osType, &originHost, &originOsType);
    if (host <= 0) {
        session->logverb(CAM_LOG_ERROR, kWhere, "%s => %s not known by ZEL", path.c_str(), resolved.c_str());
        throw ZEL_CAM_RC_ERR_NOT_FOUND;
    }
    // Falls back to the navigator's OS type when the resolvers leave none.
    if (osType <= 0)
        osType = own->getOsType();
    const ZEL_JOB_MODE mode = computeJobMode(host);

    // A special object or a stub returns ZEL_CAM_RC_ERR_PERM before any queue archive class exists
    // on the server.
    std::unique_ptr<StorageStat> stat = statOf(own, _crossLink);
    if (excludeSpecialObject(own, stat.get(), kWhere) || _skipStub(session, stat.get()) != ZEL_CAM_RC_OK)
        return ZEL_CAM_RC_ERR_PERM;
    // Compiled before the class is created, so an invalid expression aborts the add with nothing
    // created.
    const Filters filters(session, archive);

    const int64_t classNode =
        createQueueArchiveClass(target->getObjectNode(), stat->getZelObjectType(), orEmpty(stat->getFsName()),
                                resolved.c_str(), path.c_str(), host, osType, originHost, originOsType, mode);

    // Only job modes 0 and 4 walk below a directory; other modes send the source's own record
    // alone. The direct add gives the source an empty relative path.
    sendSource(classNode, own, path, "", stat.get(), mode == 0 || mode == 4, metadata, filters,
               {kWhere, kMisspelt, "string duplication error", "Can't add object"});
    return ZEL_CAM_RC_OK;
}

void ArchivingJob::sendSource(int64_t classNode, StorageNavigator* navigator, const std::string& path,
                              const std::string& relative, const StorageStat* stat, bool walk,
                              const IMetadataList* metadata, const Filters& filters, const SendTexts& texts)
{
    Session* session = getSession();
    // All records of one source are gathered and sent in a single request. Every failure below
    // throws, and Records then frees all the strings gathered so far.
    Records records;
    // The first record is the source itself.
    CAMStr_ObjectOnQueueArchiveClass* first = records.append(relative.c_str());
    if (first == nullptr) {
        session->log(CAM_LOG_ERROR, texts.where, texts.firstFailed);
        addFailed(ZEL_CAM_RC_ERR_MEM, texts.misspelt, texts.failed);
    }
    fillFromStat(first, classNode, stat);
    CamRetCode rc = digestOf(path.c_str(), navigator->getType(), stat, first, texts.where);
    if (rc != ZEL_CAM_RC_OK)
        addFailed(rc, texts.misspelt, texts.failed);
    // Only a directory is walked. The walking list starts with the source's real path, so a link
    // inside it that leads back to the source is caught.
    if (walk && stat->getType() == kFamDirectory) {
        std::vector<std::string> walking{orEmpty(stat->getFsFullPath())};
        // Counted afresh for each walk.
        _unreadable = 0;
        rc = _AddObjectRecursive(classNode, navigator, relative.c_str(), records, _crossLink, filters, walking);
        if (rc != ZEL_CAM_RC_OK) {
            session->log(CAM_LOG_ERROR, texts.misspelt, "Recurcive add failed");
            addFailed(rc, texts.misspelt, texts.failed);
        }
        if (_unreadable != 0)
            session->logverb(CAM_LOG_WARNING, "ArchivingJob::_AddObjectRecursive()",
                             "%lld entries could not be read and were passed over",
                             static_cast<long long>(_unreadable));
    }
    Criteria criteria;
    // Criteria are built after the walk and freed right after the request, whatever the request
    // returns.
    criteria.count = setupMetadaList(criteria.rows, metadata);
    rc = CAMAddObjectOnJobArchive(getCamCtx(), getJobNode(), kObjectFields, records.rows.data(),
                                  static_cast<uint32_t>(records.rows.size()), criteria.rows ? kCriterionFields : nullptr,
                                  criteria.rows, criteria.count, nullptr);
    cleanUpMetadataList(criteria.rows, criteria.count);
    if (rc != ZEL_CAM_RC_OK) {
        session->log(CAM_LOG_ERROR, texts.where, "add object on job failed");
        // The last error is set to 1 here, while the request's own code is the one thrown.
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, texts.misspelt, texts.failed);
        throw rc;
    }
}

// ---- The walk ---------------------------------------------------------------------------

CamRetCode ArchivingJob::_AddObjectRecursive(int64_t classNode, StorageNavigator* directory, char const* relativePath,
                                             Records& records, bool crossLink, const Filters& filters,
                                             std::vector<std::string>& walking)
{
    static constexpr char kWhere[] = "ArchivingJob::_AddObjectRecursive()";
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, kWhere, "");
    // A host navigator is listed through the file access layer. Any other is listed with ls,
    // taking each entry's display name from a stat made with true, whatever crossLink is.
    const std::string dir = orEmpty(directory->getFullPath());
    const ZEL_BROWSE_TYPE kind = directory->getType();
    const char separator = separatorOf(directory->getOsType());
    auto* fam = static_cast<FamContext*>(_famContext);

    // The names, in listing order.
    std::vector<std::string> names;
    if (kind == ZEL_BROWSE_TYPE_HOST) {
        uint32_t count = 0;
        char** listed = nullptr;
        // A directory that cannot be listed returns OK: it keeps its own record and gets no
        // children.
        if (ZelFamListDirMB(fam, dir.c_str(), &count, &listed, nullptr, nullptr) != 0)
            return ZEL_CAM_RC_OK; // an unlistable directory: its own record only
        // The names are copied out so the listing array can be freed on both the success and the
        // memory-failure path.
        try {
            names.reserve(count);
            for (uint32_t i = 0; i < count; ++i)
                names.emplace_back(listed[i] ? listed[i] : "");
        } catch (const std::bad_alloc&) {
            FamFreeStringsArray(fam, reinterpret_cast<void**>(listed), count);
            session->log(CAM_LOG_ERROR, kWhere, "memory allocation error (1)");
            return ZEL_CAM_RC_ERR_MEM;
        }
        FamFreeStringsArray(fam, reinterpret_cast<void**>(listed), count);
    } else {
        std::unique_ptr<IStorageObjectList> entries(directory->ls());
        // A null list counts as empty.
        const uint64_t count = entries ? entries->getCount() : 0;
        names.reserve(count);
        for (uint64_t i = 0; i < count; ++i) {
            std::unique_ptr<IStorageNavigator> entry(entries->getObject(i));
            std::unique_ptr<IStorageStat> entryStat(entry->getStorageStat(true));
            names.emplace_back(orEmpty(entryStat->getDisplayName()));
        }
    }
    // Nothing to add, so no child navigator is made.
    if (names.empty())
        return ZEL_CAM_RC_OK;

    // One navigator for the children; a directory below walks through its
    // own.
    std::unique_ptr<StorageNavigator> child(new StorageNavigator(directory));
    for (const std::string& name : names) {
        // An empty name, including a null entry of the local listing, is skipped.
        if (name.empty())
            continue;
        const std::string childPath = dir + separator + name;
        child->cd(childPath.c_str());
        // The local file access layer answers for local entries only: a
        // platform's entries are read by its agent with its own rights.
        if (kind == ZEL_BROWSE_TYPE_HOST) {
            uint32_t access = 0;
            // A failed access check aborts the whole walk with -1, unlike a failed stat, which
            // passes over one entry.
            if (FamCheckAccessMB(fam, childPath.c_str(), &access) != 0) {
                session->log(CAM_LOG_ERROR, kWhere, "FamCheckAccess error");
                return static_cast<CamRetCode>(-1);
            }
            // A post-archive policy needs the delete right as well as read. An entry lacking any
            // needed right goes to the exclusion list and is not counted as excluded.
            const uint32_t needed = _postArchivePolicy ? (FAM_ACCESS_READ | FAM_ACCESS_DELETE) : FAM_ACCESS_READ;
            if ((access & needed) != needed) {
                _exclusionList->add(new StorageNavigator(child.get()));
                continue;
            }
        }
        // An entry removed or broken since it was listed fails its stat:
        // passed over with a warning, the rest of the tree still added.
        std::unique_ptr<StorageStat> stat;
        try {
            stat = statOf(child.get(), crossLink);
        } catch (FamRetCode rc) {
            // Only a memory error stops the walk; every other code is logged, counted in
            // _unreadable and recorded in the exclusion list if there is one.
            if (rc == ZEL_FAM_RC_ERR_MEM)
                throw;
            session->logverb(CAM_LOG_WARNING, kWhere, "%s could not be read (stat error %d): passed over",
                             childPath.c_str(), static_cast<int>(rc));
            ++_unreadable;
            if (_exclusionList != nullptr)
                _exclusionList->add(new StorageNavigator(child.get()));
            continue;
        }
        // Special objects and stubs are skipped, and they are not counted.
        if (excludeSpecialObject(child.get(), stat.get(), kWhere) || _skipStub(session, stat.get()) != ZEL_CAM_RC_OK)
            continue;
        // The filters are matched against the full path on the source, not the relative path.
        if (!checkIsAddObjectToJob(childPath.c_str(), stat->getZelObjectType(), filters))
            continue;
        // Example: relative path "" with name "a" gives "a"; relative path "a" with name "b" gives
        // "a/b", or "a\b" on Windows.
        const std::string childRelative = *relativePath ? std::string(relativePath) + separator + name : name;
        CAMStr_ObjectOnQueueArchiveClass* record = records.append(childRelative.c_str());
        if (record == nullptr) {
            session->log(CAM_LOG_ERROR, kWhere, "memory allocation error (2)");
            return ZEL_CAM_RC_ERR_MEM;
        }
        fillFromStat(record, classNode, stat.get());
        // A digest failure aborts the walk, and the whole request with it.
        CamRetCode rc = digestOf(childPath.c_str(), kind, stat.get(), record, kWhere);
        if (rc != ZEL_CAM_RC_OK)
            return rc;
        if (stat->getType() != kFamDirectory)
            continue;
        // A link back to the source or to a directory being walked above
        // would be walked for ever: such a directory is recorded only.
        const std::string real = orEmpty(stat->getFsFullPath());
        // walking holds the real paths of the source and of each directory on the current descent.
        // A match means this directory is recorded but not entered.
        if (std::find(walking.begin(), walking.end(), real) != walking.end()) {
            session->logverb(CAM_LOG_DEBUG, kWhere, "%s leads back to %s: not walked again", childPath.c_str(),
                             real.c_str());
            continue;
        }
        // Pushed before descending and popped after, so the list holds ancestors only. Two sibling
        // links to the same directory are therefore both walked.
        walking.push_back(real);
        rc = _AddObjectRecursive(classNode, child.get(), childRelative.c_str(), records, crossLink, filters, walking);
        walking.pop_back();
        if (rc != ZEL_CAM_RC_OK)
            return rc;
    }
    return ZEL_CAM_RC_OK;
}

// Only files and directories are filtered; every other type passes. The include expression is
// tried first: a path it misses is dropped uncounted. A path the exclude expression then matches
// is dropped and counted in _excludedFiles or _excludedDirs.
ZEL_bool_t ArchivingJob::checkIsAddObjectToJob(char const* fullPath, ZEL_OBJECT type, const Filters& filters)
{
    const std::optional<PathExpression>* include;
    const std::optional<PathExpression>* exclude;
    int64_t* counter;
    if (type == ZEL_OBJECT_FILE) {
        include = &filters.fileInclude;
        exclude = &filters.fileExclude;
        counter = &_excludedFiles;
    } else if (type == ZEL_OBJECT_DIR) {
        include = &filters.dirInclude;
        exclude = &filters.dirExclude;
        counter = &_excludedDirs;
    } else {
        return ZEL_TRUE;
    }
    const std::string path = fullPath;
    if (*include && !(*include)->matches(path))
        return ZEL_FALSE;
    if (*exclude && (*exclude)->matches(path)) {
        ++*counter;
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// A stub's data is elsewhere: archiving it would archive the stub. A local
// stat holds the file access layer's portable bits (an archived stub's
// reparse tag, the offline bit) and, for a name a stub carries, the
// system's offline bit; a platform's stat holds the system's attributes.
// Offline data is archived only when the server disabled the HSM command
// line.
CamRetCode ArchivingJob::_skipStub(Session* session, const StorageStat* stat) const
{
    // The result is ZEL_CAM_RC_ERR_PERM when `always` is set, or when `offline` is set and the HSM
    // command line is not disabled. Traced: an offline file with disableHSMCli false is skipped;
    // with it true, the file is archived.
    const uint32_t attributes = stat->getAttributes();
    bool always;
    bool offline;
    if (stat->getBrowseType() == ZEL_BROWSE_TYPE_HOST) {
        always = (attributes & FAM_ATTRIBUTE_ARCHIVED_STUB) != 0;
        offline = (attributes & (uint32_t{FAM_ATTRIBUTE_OFFLINE} | win::FILE_ATTRIBUTE_OFFLINE)) != 0;
    } else {
        always = (attributes & (win::FILE_ATTRIBUTE_REPARSE_POINT | win::FILE_ATTRIBUTE_COMPRESSED)) != 0;
        offline = (attributes & win::FILE_ATTRIBUTE_OFFLINE) != 0;
    }
    if (!always && !(offline && session->disableHSMCli() == ZEL_FALSE))
        return ZEL_CAM_RC_OK;
    session->logverb(CAM_LOG_DEBUG, "ArchivingJob::_SkipStub()", "%s is a stub", orEmpty(stat->getFsFullPath()));
    return ZEL_CAM_RC_ERR_PERM;
}

// Returns true and adds the object to the exclusion list, when one exists, for a local file that
// has the system bit and whose device type is not a disk. Any failed conversion or lookup keeps
// the object.
bool ArchivingJob::excludeSpecialObject(const StorageNavigator* navigator, const StorageStat* stat, char const* where)
{
    // The Windows layer gives every such object the system bit; only those
    // are looked at again, by name, for what serves their data.
    if (stat->getBrowseType() != ZEL_BROWSE_TYPE_HOST || stat->getType() != FAM_OBJ_FILE ||
        (stat->getAttributes() & FAM_ATTRIBUTE_SYSTEM) == 0)
        return false;
    const char* path = orEmpty(stat->getFsFullPath());
    // An input length of -1 makes the count include the terminator, so `wide` holds it too and
    // c_str() ends there.
    const int32_t units = win::MultiByteToWideChar(win::CP_UTF8, 0, path, -1, nullptr, 0);
    if (units <= 0)
        return false;
    std::u16string wide(static_cast<size_t>(units), u'\0');
    if (win::MultiByteToWideChar(win::CP_UTF8, 0, path, -1, wide.data(), units) != units)
        return false;
    win::FILE_STAT_BASIC_INFORMATION info{};
    if (!win::GetFileInformationByName(wide.c_str(), win::FileStatBasicByNameInfo, &info, sizeof info) ||
        info.DeviceType == win::FILE_DEVICE_DISK)
        return false;
    getSession()->logverb(CAM_LOG_WARNING, where, "%s is a pipe, a socket or a device: excluded", path);
    if (_exclusionList != nullptr)
        _exclusionList->add(new StorageNavigator(navigator));
    return true;
}

// ---- Digests ----------------------------------------------------------------------------

CamRetCode ArchivingJob::digestOf(char const* path, ZEL_BROWSE_TYPE kind, const StorageStat* stat,
                                  CAMStr_ObjectOnQueueArchiveClass* record, char const* where)
{
    // A digest is computed only when a digest type is set for selection, the entry is local, and
    // it is a file. Any other entry keeps the initial digest type and a null value.
    if (_digestTypeOnSelect == 0 || kind != ZEL_BROWSE_TYPE_HOST || stat->getZelObjectType() != ZEL_OBJECT_FILE)
        return ZEL_CAM_RC_OK;
    // An offline file taken (the server disabled the HSM command line) is
    // archived with its data: without a recall its data reads as nothing.
    const uint32_t flags =
        uint32_t{FAM_BAR_LEAVE_TIMES} | ((stat->getAttributes() & FAM_ATTRIBUTE_OFFLINE) != 0 ? uint32_t{FAM_BAR_RECALL} : 0u);
    const CamRetCode rc =
        _computeDigest(path, static_cast<uint32_t>(_digestTypeOnSelect), DCMM_FORMAT_HEX_UPPER, record, flags);
    if (rc != ZEL_CAM_RC_OK)
        getSession()->log(CAM_LOG_ERROR, where, "compute digest failed");
    return rc;
}

CamRetCode ArchivingJob::_computeDigest(char const* path, uint32_t type, uint32_t format,
                                        CAMStr_ObjectOnQueueArchiveClass* record, uint32_t famFlags)
{
    static constexpr char kWhere[] = "ArchivingJob::_computeDigest()";
    // The type is stored before the computation, so a failed digest still leaves it in the record.
    record->I_DIGEST_TYPE = static_cast<int32_t>(type);
    // In, the buffer's capacity; out, the digest's length.
    uint64_t length = sizeof _digestResult;
    const DCMRetCode rc = DCMMComputeFileDigest(
        path, kReadBufferSize, _readBuffer, type, format, nullptr, 0, reinterpret_cast<char*>(_digestResult), &length,
        nullptr, static_cast<FamContext*>(_famContext), static_cast<DCMContext*>(_dcmContext), famFlags);
    if (rc != DCM_RC_OK) {
        getSession()->logverb(CAM_LOG_ERROR, kWhere, "%s => compute digest failed (ret=%d)", path,
                              static_cast<int>(rc));
        return static_cast<CamRetCode>(-1);
    }
    // One byte is kept for the terminator. With a 65-byte buffer, a length of 64 puts the
    // terminator at index 64, and a length of 80 is cut to 64.
    _digestLength = std::min<uint64_t>(length, sizeof _digestResult - 1);
    _digestResult[_digestLength] = 0;
    // The copy belongs to the record and is freed by Records' destructor.
    record->I_DIGEST_VALUE = strdup(reinterpret_cast<char*>(_digestResult));
    if (record->I_DIGEST_VALUE == nullptr) {
        getSession()->log(CAM_LOG_ERROR, kWhere, "Memory allocation error");
        return ZEL_CAM_RC_ERR_MEM;
    }
    return ZEL_CAM_RC_OK;
}

// ---- Queue archive classes and criteria --------------------------------------------------

int64_t ArchivingJob::createQueueArchiveClass(int64_t parentNode, int objectType, char const* name,
                                              char const* resolvedPath, char const* navigatorPath, int64_t hostNode,
                                              int osType, int64_t originHostNode, int originOsType, int archiveMode)
{
    static constexpr char kWhere[] = "ArchinvingJob::createQueueArchiveClass()";
    Session* session = getSession();
    // The origin column holds 32 bits: a node beyond it is refused, not cut.
    if (originHostNode > INT32_MAX) {
        session->log(CAM_LOG_ERROR, kWhere, "origin host node out of range");
        throw ZEL_CAM_RC_ERR_PARAM;
    }
    // Local copies give the record writable char pointers; they must live until the create call
    // below.
    std::string fsName = name, source = navigatorPath;
    // The network path is the navigator's path when the host is kUnsetNode, and the resolved path
    // otherwise.
    std::string network = hostNode == kUnsetNode ? navigatorPath : resolvedPath;
    CAMStr_QueueArchiveClass record;
    memset(&record, 0, sizeof record);
    record.P_NODE = parentNode;
    record.O_TYPE = objectType;
    record.O_NAME = fsName.data();
    record.I_SRC_FULL_PATH = source.data();
    record.I_NET_FULL_PATH = network.data();
    record.H_NODE = hostNode;
    record.Q_OS_TYPE = osType;
    record.Q_ARCHIVE_MODE = archiveMode;
    std::vector<uint32_t> fields{field::QueueArchiveClass::P_NODE,          field::QueueArchiveClass::O_TYPE,
                                 field::QueueArchiveClass::O_NAME,          field::QueueArchiveClass::I_SRC_FULL_PATH,
                                 field::QueueArchiveClass::I_NET_FULL_PATH, field::QueueArchiveClass::H_NODE,
                                 field::QueueArchiveClass::Q_OS_TYPE,       field::QueueArchiveClass::Q_ARCHIVE_MODE};
    // The origin fields are listed only when positive. field::END is appended last, whatever was
    // added.
    if (originHostNode > 0) {
        record.H_NODE_ORIGIN = static_cast<int32_t>(originHostNode);
        fields.push_back(field::QueueArchiveClass::H_NODE_ORIGIN);
    }
    if (originOsType > 0) {
        record.Q_OS_TYPE_ORIGIN = originOsType;
        fields.push_back(field::QueueArchiveClass::Q_OS_TYPE_ORIGIN);
    }
    fields.push_back(field::END);
    const CamRetCode rc = CAMCreateQueueArchiveClass(getCamCtx(), getJobNode(), fields.data(), &record);
    if (rc != ZEL_CAM_RC_OK) {
        session->log(CAM_LOG_ERROR, kWhere, "Can't create queue archive class");
        throw rc;
    }
    // The new class's node is read back from the record that CAMCreateQueueArchiveClass was given.
    return record.QAC_NODE;
}

// Sets criteria and returns their count. Null or empty metadata gives a null array and 0. calloc
// zeroes every value pointer, so a cleanup after a partial copy frees only what was copied.
uint32_t ArchivingJob::setupMetadaList(CAMStr_Criterion*& criteria, const IMetadataList* metadata)
{
    criteria = nullptr;
    if (metadata == nullptr || metadata->getCount() == 0)
        return 0;
    const auto count = static_cast<uint32_t>(metadata->getCount());
    criteria = static_cast<CAMStr_Criterion*>(calloc(count, sizeof(CAMStr_Criterion)));
    if (criteria == nullptr)
        throw ZEL_CAM_RC_ERR_MEM;
    // The array and the values copied so far go back when a metadata cannot
    // be read or copied: the caller receives either every criterion or none.
    try {
        for (uint32_t i = 0; i < count; ++i) {
            std::unique_ptr<IMetadata> item(metadata->getMetadata(static_cast<uint64_t>(i)));
            criteria[i].C_NODE = item->getCNode();
            criteria[i].CO_VALUE = strdup(orEmpty(item->getStringValue()));
            if (criteria[i].CO_VALUE == nullptr)
                throw ZEL_CAM_RC_ERR_MEM; // a value sent as null would be a value lost
            const auto* own = dynamic_cast<const Metadata*>(item.get());
            // The opcode comes from the Metadata implementation; any other gets 0.
            criteria[i].Opcode = own ? own->getOpcode() : 0;
        }
    } catch (...) {
        cleanUpMetadataList(criteria, count);
        throw;
    }
    return count;
}

// Does nothing on a null array, and nulls the pointer, so a second call frees nothing twice.
void ArchivingJob::cleanUpMetadataList(CAMStr_Criterion*& criteria, uint32_t count)
{
    if (criteria) {
        for (uint32_t i = 0; i < count; ++i)
            free(criteria[i].CO_VALUE);
        free(criteria);
    }
    criteria = nullptr;
}

// ---- Storage classes ---------------------------------------------------------------------

CamRetCode ArchivingJob::addToStorageClasses(const StorageNavigator* navigator, const IArchiveObject* target,
                                             int64_t hostNode, const IMetadataList* metadata)
{
    // The metadata must be a MetadataList and is copied. The copy passes to the service only when
    // SQMAddObject succeeds; otherwise the unique_ptr deletes it. The OS type comes from
    // _navigator, which addObjectOnJob has set.
    Session* session = getSession();
    std::unique_ptr<MetadataList> copy;
    if (metadata) {
        const auto* own = dynamic_cast<const MetadataList*>(metadata);
        if (own == nullptr)
            throw ZEL_CAM_RC_ERR_PARAM;
        copy.reset(new MetadataList(own));
    }
    auto* nav = const_cast<StorageNavigator*>(navigator);
    const std::string path = orEmpty(nav->getFullPath());
    const SqmRetCode rc = SQMAddObject(session->getSQMModuleContext(), path.c_str(), target->getFullPath(), hostNode,
                                       _navigator->getOsType(), copy.get());
    if (rc != 0) {
        session->logverb(CAM_LOG_ERROR, "SQMAddObject", "%s is a remote drive not known by ZEL", path.c_str());
        throw ZEL_CAM_RC_ERR_NOT_FOUND;
    }
    copy.release(); // the service's now
    return ZEL_CAM_RC_OK;
}

// Each class the service yields, until it returns nonzero or a null class, goes through
// addObjectOnJobWithClass. Results OK, ERR_PARAM, OK give ERR_PARAM. An exception from a class
// stops the loop and propagates.
CamRetCode ArchivingJob::_asyncSend()
{
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, "ArchivingJob::_asyncSend()", "");
    // Every class is sent; the first refusal is the one reported, so that a
    // class refused before a good one is not hidden by the good one's 0.
    CamRetCode first = ZEL_CAM_RC_OK;
    s_SQMClass* cls = nullptr;
    while (SQMGetNextClass(session->getSQMModuleContext(), &cls) == 0 && cls != nullptr) {
        const CamRetCode rc = addObjectOnJobWithClass(cls);
        if (first == ZEL_CAM_RC_OK)
            first = rc;
    }
    return first;
}

// A local navigator uses the source path and any other the network path; the relative path is
// appended unchanged. For example, "/data" and "/sub/a" give "/data/sub/a".
std::string ArchivingJob::classObjectPath(char const* sourcePath, char const* networkPath, bool local,
                                          char const* relativePath)
{
    return std::string(orEmpty(local ? sourcePath : networkPath)) + orEmpty(relativePath);
}

CamRetCode ArchivingJob::addObjectOnJobWithClass(s_SQMClass* pClass)
{
    static constexpr char kWhere[] = "ArchivingJob::addObjectOnJobWithClass()";
    static constexpr char kMisspelt[] = "ArchinvingJob::addObjectOnJobWithClass()";
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, kWhere, "");
    Archive* archive = const_cast<Archive*>(_getParentArchive());
    if (pClass == nullptr)
        throw ZEL_CAM_RC_ERR_PARAM;

    const char* source = nullptr;
    const char* network = nullptr;
    int64_t host = 0, originHost = 0;
    int32_t osType = 0, originOsType = 0;
    SQMClassGetOsPath(pClass, &source, &network, &host, &osType, &originHost, &originOsType);
    const char* archivePath = nullptr;
    SQMClassGetArchivePath(pClass, &archivePath);
    // The texts are the service's until its next flush; ours from here.
    const std::string sourcePath = orEmpty(source), networkPath = orEmpty(network);

    // The target folder is the archive's root, or the folder reached by cd to the class's archive
    // path when it is not empty.
    int64_t folder;
    {
        std::unique_ptr<IArchiveObject> root(archive->getRootObject());
        if (archivePath && *archivePath)
            root->cd(archivePath);
        folder = root->getObjectNode();
    }
    const ZEL_JOB_MODE mode = computeJobMode(host);
    // Modes other than 0 and 4 are refused before any class is created.
    if (mode != 0 && mode != 4)
        return ZEL_CAM_RC_ERR_PARAM;
    // Without a navigator from an earlier add, the session's primary navigator is used.
    if (_navigator == nullptr)
        _navigator = ownNavigator(session->getPrimaryStorageNavigator());
    const Filters filters(session, archive);

    // One queue archive class per service class, typed as a directory with an empty name; the
    // network path is given as the resolved path.
    const int64_t classNode = createQueueArchiveClass(folder, ZEL_OBJECT_DIR, "", networkPath.c_str(),
                                                      sourcePath.c_str(), host, osType, originHost, originOsType, mode);
    const bool local = _navigator->getType() == ZEL_BROWSE_TYPE_HOST;
    // Each relative path is one source, sent in its own request. A special object or stub is
    // skipped without failing the class.
    for (uint32_t i = 0; i < SQMClassGetRelativePathCount(pClass); ++i) {
        const char* relative = nullptr;
        void* list = nullptr;
        SQMClassGetRelativePath(pClass, i, &relative, &list);
        const std::string whole = orEmpty(relative);
        // The relative path's first character is dropped for the path inside the archive. For
        // example, "/sub/a" becomes "sub/a".
        const std::string inArchive = whole.empty() ? whole : whole.substr(1);
        const std::string full = classObjectPath(sourcePath.c_str(), networkPath.c_str(), local, whole.c_str());
        _navigator->cd(full.c_str());
        std::unique_ptr<StorageStat> stat = statOf(_navigator, _crossLink);
        if (excludeSpecialObject(_navigator, stat.get(), kWhere) || _skipStub(session, stat.get()) != ZEL_CAM_RC_OK)
            continue;
        // Every source is walked, with the metadata list the service kept for that relative path.
        sendSource(classNode, _navigator, full, inArchive, stat.get(), true, static_cast<const MetadataList*>(list),
                   filters, {kWhere, kMisspelt, "memory allocation error", "Can't add object on archive"});
    }
    return ZEL_CAM_RC_OK;
}

} // namespace ZEL
