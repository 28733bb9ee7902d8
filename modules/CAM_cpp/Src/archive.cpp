/*
 * Wraps one archive held by the server. It loads the record by name or node, then the extended
 * settings: a digest-on-select value, post-archive policies and four include/exclude expressions,
 * all read through CapacityEngine. File statistics are read lazily: a callback fills cached
 * members that start out unset. Objects inside the archive are reached from a root object built
 * from the archive's own record. Restore and archive jobs are built by collecting capacities into
 * one list and handing it to RetrievalJob or ArchivingJob. Most failing server calls throw their
 * CamRetCode; open() returns its code instead, and loadStat() only logs.
 */
#include "zel/camcpp/archive.h"

#include <stdlib.h>
#include <string.h>

#include <memory>

#include "fields.h"
#include "valuetext.h"
#include "zel/cam/cam_commands.h"
#include "zel/camcpp/archiveobject.h"
#include "zel/camcpp/archivingjob.h"
#include "zel/camcpp/capacitylist.h"
#include "zel/camcpp/jobparam.h"
#include "zel/camcpp/capacity.h"
#include "zel/camcpp/capacityengine.h"
#include "zel/camcpp/medialist.h"
#include "zel/camcpp/metadataengine.h"
#include "zel/camcpp/metadatalist.h"
#include "zel/camcpp/retrievaljob.h"
#include "zel/camcpp/session.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IArchive)

namespace {

// The starting value of _digestOnSelect, which stays in place until loadEx reads the real value.
constexpr int32_t kUnsetFlag = static_cast<int32_t>(0x80000001u);

constexpr uint32_t kArchiveColumnCount = 27;
// The capacity telling a restore job to create its target directories.
constexpr ZEL_CAPA kCreateDirectoryCapacity = static_cast<ZEL_CAPA>(81);

// The archive columns of a look-up; the list ends with the record's column
// count, which the request writer takes as its end too.
const uint32_t kLoadFields[] = {field::Archive::A_NODE, field::Archive::A_NAME, field::Archive::O_NODE,
                                kArchiveColumnCount};
const uint32_t kOpenFields[] = {field::Archive::A_NAME, field::Archive::A_NODE, field::Archive::O_NODE, field::END};
const uint32_t kStatFields[] = {field::PrimaryStat::PRS_NB_FILE, field::PrimaryStat::PRS_NB_DIR,
                                field::PrimaryStat::PRS_NB_FOLDER, field::PrimaryStat::PRS_NB_LINK,
                                field::PrimaryStat::PRS_VOLUME, field::END};

// Turns a null server text into an empty string, so the members never hold null.
std::string textOf(const char* text) { return text ? std::string(text) : std::string(); }

// The regexp getters use this to report an empty expression as null rather than "".
char const* nullWhenEmpty(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// The kinds of the four expressions, their members and their warnings, in
// the order they are read.
struct Expression {
    // The capacity kind passed to getRegExpOfCapacityValue.
    int32_t kind;
    // The Archive string member that receives the expression.
    std::string Archive::*member;
    // A printf-style format with one %d, which takes the failing return code.
    const char* warning;
};

} // namespace

// Delegates to the pointer constructor with null to get the unset defaults first. It then loads
// the record and the extended settings, so a missing archive or a failed setting read throws out
// of the constructor.
Archive::Archive(const Session* session, char const* name) : Archive(static_cast<const Archive*>(nullptr))
{
    setSession(session);
    load("A_NAME", name);
    loadEx();
}

Archive::Archive(const Session* session, int64_t node) : Archive(static_cast<const Archive*>(nullptr))
{
    setSession(session);
    load("A_NODE", std::to_string(node).c_str());
    loadEx();
}

// Built from a listing row. Only node, name and root node are taken. loadEx is not called, so the
// digest value and expressions stay at their defaults until ArchiveList::load calls it.
Archive::Archive(const Session* session, const CAMStr_Archive* record) : Archive(static_cast<const Archive*>(nullptr))
{
    setSession(session);
    _node = record->A_NODE;
    _name = textOf(record->A_NAME);
    _rootNode = record->O_NODE;
}

Archive::Archive(const Archive* other)
    : ZelAbstract(static_cast<const Session*>(nullptr)), _node(0), _rootNode(0), _nbFiles(CAM_UNSET_LONG),
      _nbDirs(CAM_UNSET_LONG), _nbFolders(CAM_UNSET_LONG), _nbLinks(CAM_UNSET_LONG), _volume(CAM_UNSET_LONG),
      _digestOnSelect(kUnsetFlag)
{
    // A null source keeps the defaults set above; otherwise every member is copied from it.
    if (other != nullptr)
        *this = *other;
}

Archive::Archive(const Archive& other) = default;
Archive::Archive(Archive&& other) = default;
Archive& Archive::operator=(const Archive& other) = default;
Archive& Archive::operator=(Archive&& other) = default;
Archive::~Archive() {}

void Archive::load(char const* keyName, char const* keyValue)
{
    CAMStr_Archive record;
    // The record is zeroed so columns the server does not fill read as zero or null.
    memset(&record, 0, sizeof record);
    const CamRetCode rc = CAMGetArchiveInfo(getCamCtx(), keyName, keyValue, kLoadFields, &record);
    if (rc != ZEL_CAM_RC_OK) {
        getSession()->log(CAM_LOG_ERROR, "Archive::load()", "load archive failed");
        throw rc;
    }
    _node = record.A_NODE;
    _name = textOf(record.A_NAME);
    _rootNode = record.O_NODE;
    // A reload marks every statistic unset, so the next getter fetches fresh figures.
    _nbFiles = _nbDirs = _nbFolders = _nbLinks = _volume = CAM_UNSET_LONG;
}

void Archive::loadEx()
{
    Session* session = getSession();
    const std::string key = std::to_string(_node);
    char* value = nullptr;
    // The value texts of these two belong to the server client's reply.
    CamRetCode rc = CapacityEngine::getCapacityValue(getCamCtx(), 26, _node, nullptr, "A_NODE", key.c_str(), &value);
    if (rc != ZEL_CAM_RC_OK) {
        session->logverb(CAM_LOG_WARNING, "Archive::loadEx",
                         "get the capacity compute digest on select failed (CamRet = %d)", static_cast<int>(rc));
        throw rc;
    }
    _digestOnSelect = valuetext::readInteger<int32_t>(textOf(value));
    // value is reset so the second call cannot leave the first reply in place.
    value = nullptr;
    rc = CapacityEngine::getCapacityValue(getCamCtx(), 4, _node, nullptr, "A_NODE", key.c_str(), &value);
    if (rc != ZEL_CAM_RC_OK) {
        session->logverb(CAM_LOG_WARNING, "Archive::loadEx",
                         "get the capacity postarchive polices on select failed (CamRet = %d)", static_cast<int>(rc));
        throw rc;
    }
    _postArchivePolicies = textOf(value);

    static const Expression kExpressions[] = {
        {10, &Archive::_fileInclude,
         "get the regular expression of capacity file to include failed (CamRet = %d)"},
        {8, &Archive::_fileExclude, "get the regular expression of capacity file to exclude failed (CamRet = %d)"},
        {34, &Archive::_dirInclude,
         "get the regular expression of capacity directory to include failed (CamRet = %d)"},
        {33, &Archive::_dirExclude,
         "get the regular expression of capacity directroy to excludde failed (CamRet = %d)"},
    };
    // The four expressions are read in table order, and the first failure throws, so the later
    // members keep whatever they held before.
    for (const Expression& e : kExpressions) {
        char* text = nullptr;
        rc = CapacityEngine::getRegExpOfCapacityValue(session, static_cast<ZEL_CAPA>(e.kind), _node, nullptr,
                                                      "A_NODE", key.c_str(), &text);
        if (rc != ZEL_CAM_RC_OK) {
            // The text is freed even on failure, in case the engine allocated it before failing.
            free(text);
            session->logverb(CAM_LOG_WARNING, "Archive::loadEx", e.warning, static_cast<int>(rc));
            throw rc;
        }
        // The member pointer picks which of the four strings this entry fills.
        std::string& member = this->*e.member;
        member.clear();
        if (text != nullptr) {
            // Copying the text can throw bad_alloc. The catch frees the engine's buffer before
            // rethrowing, and the normal path frees it after the copy.
            try {
                member = text;
            } catch (...) {
                free(text);
                throw;
            }
            free(text);
        }
    }
}

// The row callback for CAMGetPrimaryStat. userData is the Archive passed by loadStat, and its
// cached statistics are overwritten from the row.
CamRetCode Archive::storeStat(CAMModuleContext*, uint32_t, void* record, void* userData)
{
    const auto* r = static_cast<const CAMStr_PrimaryStat*>(record);
    const auto* a = static_cast<const Archive*>(userData);
    a->_nbFiles = r->PRS_NB_FILE;
    a->_nbDirs = r->PRS_NB_DIR;
    a->_nbFolders = r->PRS_NB_FOLDER;
    a->_nbLinks = r->PRS_NB_LINK;
    a->_volume = r->PRS_VOLUME;
    return ZEL_CAM_RC_OK;
}

// This is const because it only fills caches, which is why this is cast to non-const as the
// callback's user data. A failure is only logged: the members stay unset, so each later getter
// call tries again.
void Archive::loadStat() const
{
    const std::string key = std::to_string(_node);
    const CamRetCode rc = CAMGetPrimaryStat(getCamCtx(), "A_NODE", key.c_str(), kStatFields, storeStat,
                                            const_cast<Archive*>(this));
    if (rc != ZEL_CAM_RC_OK)
        getSession()->log(CAM_LOG_ERROR, "Archive", "get primary stat failed");
}

// member refers to one of the cached fields, so after loadStat refills it the fresh value is
// returned. If the load fails, CAM_UNSET_LONG comes back.
int64_t Archive::statistic(const int64_t& member) const
{
    if (member == CAM_UNSET_LONG)
        loadStat();
    return member;
}

int64_t Archive::getNbFiles() const { return statistic(_nbFiles); }
int64_t Archive::getNbDirs() const { return statistic(_nbDirs); }
int64_t Archive::getNbFolders() const { return statistic(_nbFolders); }
int64_t Archive::getNbLinks() const { return statistic(_nbLinks); }
int64_t Archive::getVolume() const { return statistic(_volume); }

void Archive::setNbFiles(int64_t value) { _nbFiles = value; }
void Archive::setNbDirs(int64_t value) { _nbDirs = value; }
void Archive::setNbFolders(int64_t value) { _nbFolders = value; }
void Archive::setNbLinks(int64_t value) { _nbLinks = value; }
void Archive::setVolume(int64_t value) { _volume = value; }

int64_t Archive::getArchiveNode() const { return _node; }
char const* Archive::getArchiveName() const { return _name.c_str(); }
int64_t Archive::_get_O_NODE() const { return _rootNode; }

// The regexp getters return null when no expression was loaded.
char const* Archive::getRegExpFileInclude() { return nullWhenEmpty(_fileInclude); }
char const* Archive::getRegExpFileExclude() { return nullWhenEmpty(_fileExclude); }
char const* Archive::getRegExpDirInclude() { return nullWhenEmpty(_dirInclude); }
char const* Archive::getRegExpDirExclude() { return nullWhenEmpty(_dirExclude); }

int64_t Archive::_getONodeByPath(char const* path) const
{
    static constexpr char kWhere[] = "Archive::_getONodeByPath()";
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, kWhere, "");
    int64_t node = CAM_UNSET_LONG;
    // Resolves the path within this archive. A failure pushes error 1, logs and throws.
    const CamRetCode rc = CAMGetONodeByPath(getCamCtx(), path, getArchiveNode(), &node);
    if (rc != ZEL_CAM_RC_OK) {
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, kWhere, "Can't get O_NODE from path");
        throw rc;
    }
    return node;
}

IArchiveObject* Archive::getRootObject() const
{
    getSession()->log(CAM_LOG_DEBUG, "Archive::getRootObject()", "");
    // Resolving "/" first means an archive without a root throws before anything is built.
    const int64_t node = _getONodeByPath("/");
    auto root = std::make_unique<ArchiveObject>(this, "/", static_cast<const CAMStr_Object*>(nullptr));
    CAMStr_Object record;
    memset(&record, 0, sizeof record);
    // The archive's name stands in for the root's O_NAME. setStatInfo copies it into the object,
    // so the pointer only has to last for the call.
    record.O_NAME = const_cast<char*>(getArchiveName());
    record.O_LIKE_DIR = 1;
    record.A_NODE = getArchiveNode();
    record.O_TYPE = 0;
    record.P_NODE = 0;
    record.O_NODE = node;
    record.I_OS_MTIME = CAM_UNSET_LONG;
    record.I_NODE = CAM_UNSET_LONG;
    // The hand-built record marks a directory-like object of type 0 with parent 0, which is what
    // ArchiveObject::isRoot checks. Its modification time and instance node are unset.
    root->setStatInfo(&record);
    // Ownership passes to the caller only once the record is in place; a throw above frees the
    // object.
    return root.release();
}

IArchiveObject* Archive::getObject(char const* path) const
{
    getSession()->log(CAM_LOG_DEBUG, "Archive::getObject()", "");
    // A null path means the root.
    if (path == nullptr)
        return getRootObject();
    auto object = std::make_unique<ArchiveObject>(this, "/", static_cast<const CAMStr_Object*>(nullptr));
    // cd from "/" resolves the path and loads its record. A path the server cannot resolve throws,
    // and the unique_ptr frees the object.
    object->cd(path);
    return object.release();
}

// The jobs of an archive come with their own classes.
IRetrievalJob* Archive::createRestoreJob(const IJobParam* param) const
{
    Session* session = getSession();
    const auto* p = dynamic_cast<const JobParam*>(param);
    // Only a JobParam of restore type is accepted; any other implementation or type throws
    // ZEL_CAM_RC_ERR_PARAM.
    if (p == nullptr || p->getJobType() != ZEL_JOB_TYPE_RESTORE) {
        session->log(CAM_LOG_ERROR, "Archive::createRestoreJob()", "jobParam must be a Retrieval job");
        throw ZEL_CAM_RC_ERR_PARAM;
    }
    // Copies throughout: the parameters keep what they made.
    CapacityList list(session);
    // The given capacities come first. The list returned by getCapacityList is held by the
    // unique_ptr and freed at the end of this block. A null list adds nothing.
    if (std::unique_ptr<ICapacityList> given{p->getCapacityList()}) {
        for (uint64_t i = 0; i < given->getCount(); ++i)
            list.addCapacity(given->getCapacity(i));
    }
    for (const ICapacity* policy : p->getPolicyCapacities())
        list.addCapacity(CapacityList::copyOf(policy));
    // The create-directory flag always goes last, as "1" or "0".
    list.addCapacity(new_IJobCapacity(kCreateDirectoryCapacity, p->getCreateDirectory() ? "1" : "0"));
    std::unique_ptr<IRetrievalJob> job(createRestoreJob(&list, p->getJobRetrievalMode(), p->getJobPriority()));
    // The job is freed if setting automation throws, and released to the caller only after that
    // succeeds.
    job->setAutomatization(p->getAsyncMode() != ZEL_FALSE);
    return job.release();
}

IRetrievalJob* Archive::createRestoreJob(const ICapacityList* capacities, ZEL_JOB_RETRIEVAL_MODE mode,
                                         ZEL_JOB_PRIORITY priority) const
{
    getSession()->log(CAM_LOG_DEBUG, "Archive::createRestoreJob()", "");
    return new RetrievalJob(this, capacities, mode, priority);
}

IRetrievalJob* Archive::createRestoreJob(ZEL_JOB_RETRIEVAL_MODE mode, ZEL_JOB_PRIORITY priority) const
{
    getSession()->log(CAM_LOG_DEBUG, "Archive::createRestoreJob()", "");
    return new RetrievalJob(this, mode, priority);
}

IArchivingJob* Archive::createArchiveJob(const IJobParam* param) const
{
    Session* session = getSession();
    const auto* p = dynamic_cast<const JobParam*>(param);
    // Only a JobParam of backup type is accepted.
    if (p == nullptr || p->getJobType() != ZEL_JOB_TYPE_BACKUP) {
        session->log(CAM_LOG_ERROR, "Archive::createArchiveJob()", "jobParam must be a Archiving job");
        throw ZEL_CAM_RC_ERR_PARAM;
    }
    // Copies throughout: the parameters keep what they made.
    CapacityList list(session);
    if (std::unique_ptr<ICapacityList> given{p->getCapacityList()}) {
        for (uint64_t i = 0; i < given->getCount(); ++i)
            list.addCapacity(given->getCapacity(i));
    }
    // The optional media rule is added after the given capacities and before the policies.
    if (const ICapacity* rule = p->getMediaRuleCapacity())
        list.addCapacity(CapacityList::copyOf(rule));
    for (const ICapacity* policy : p->getPolicyCapacities())
        list.addCapacity(CapacityList::copyOf(policy));
    std::unique_ptr<IArchivingJob> job(createArchiveJob(&list, p->getJobMode(), p->getJobPriority()));
    // The static_cast relies on the overload below always returning an ArchivingJob.
    auto* archiving = static_cast<ArchivingJob*>(job.get());
    archiving->setClassAutomatization(p->getAsyncMode());
    // The cross-link setting is passed on only when the parameters set it explicitly, so otherwise
    // the job keeps its own default.
    if (p->isCrossLinkSet())
        archiving->setCrossLink(p->getCrossLink() != ZEL_FALSE);
    // The digest value read by loadEx is copied onto the job. It is still kUnsetFlag for an
    // archive built from a listing row and never extended.
    archiving->setDigestTypeOnSelect(_digestOnSelect);
    return job.release();
}

IArchivingJob* Archive::createArchiveJob(const ICapacityList* capacities, ZEL_JOB_MODE mode,
                                         ZEL_JOB_PRIORITY priority) const
{
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, "Archive::createArchiveJob()", "");
    std::unique_ptr<ICapacityList> list;
    try {
        list.reset(session->getEmptyCapacityList());
        // A null capacities pointer gives a list that holds only the post-archive policies.
        if (capacities) {
            for (uint64_t i = 0; i < capacities->getCount(); ++i)
                list->addCapacity(capacities->getCapacity(i));
        }
        // The archive's own post-archive policies win over the caller's.
        list->addCapacity(new_IJobCapacity(static_cast<ZEL_CAPA>(4), _postArchivePolicies.c_str()));
    } catch (const std::bad_alloc&) {
        session->log(CAM_LOG_ERROR, "createArchiveJob()", "Bad alloc for creating capacity list");
        throw ZEL_CAM_RC_ERR_MEM;
    }
    std::unique_ptr<ArchivingJob> job;
    try {
        job = std::make_unique<ArchivingJob>(this, list.get(), mode, priority);
    } catch (const std::bad_alloc&) {
        session->log(CAM_LOG_ERROR, "createArchiveJob()", "Bad alloc for createArchiveJob");
        throw ZEL_CAM_RC_ERR_MEM;
    } catch (CamRetCode rc) {
        session->log(CAM_LOG_ERROR, "createArchiveJob()", "Error on createArchiveJob");
        throw;
    }
    job->setDigestTypeOnSelect(_digestOnSelect);
    return job.release();
}

int32_t Archive::getDigestOnSelect() const { return _digestOnSelect; }
char const* Archive::getPostArchivePolicies() const { return _postArchivePolicies.c_str(); }

IMetadataList* Archive::getMetadataList() const
{
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, "Archive::getMetadataList()", "");
    // The list comes from MetadataEngine keyed by this archive's node, and the session is set on
    // it before it is returned.
    MetadataList* list =
        MetadataEngine::getMetadataList(session, "A_NODE", std::to_string(_node).c_str(), 0, ZEL_FALSE);
    list->setSession(session);
    return list;
}

// Media are selected by the STREAM.A_NODE column, using this archive's node.
IMediaList* Archive::getMediaList() const { return new MediaList(getSession(), "STREAM.A_NODE", _node); }

CamRetCode Archive::open() const
{
    getSession()->log(CAM_LOG_DEBUG, "Archive::open()", "");
    CAMStr_Archive record;
    memset(&record, 0, sizeof record);
    record.A_NODE = getArchiveNode();
    record.A_NAME = const_cast<char*>(getArchiveName());
    record.O_NODE = _get_O_NODE();
    // Sends the node, name and root node; the server's code is returned rather than thrown.
    return CAMOpenArchive(getCamCtx(), kOpenFields, &record);
}

Capacity* Archive::getCapacity(ZEL_CAPA kind, char const* refOrder, char const* keyName, char const* keyValue) const
{
    getSession()->log(CAM_LOG_DEBUG, "Archive::getCapacity()", "");
    CAMStr_Capacity record;
    memset(&record, 0, sizeof record);
    // CY_NODE carries the capacity kind.
    record.CY_NODE = kind;
    char* value = nullptr;
    const CamRetCode rc =
        CapacityEngine::getCapacityValue(getCamCtx(), kind, getArchiveNode(), refOrder, keyName, keyValue, &value);
    if (rc != ZEL_CAM_RC_OK)
        throw rc;
    record.CY_VALUE = value;
    // The one value fills both value columns of the record.
    record.CJ_VALUE = value;
    auto* capacity = new Capacity(&record);
    capacity->setSession(getSession());
    return capacity;
}

Capacity* Archive::getCapacity(ZEL_CAPA kind, int64_t hostNode) const
{
    // The same lookup keyed by host node. Example: host 12 looks up H_NODE "12".
    return getCapacity(kind, nullptr, "H_NODE", std::to_string(hostNode).c_str());
}

bool Archive::doesCrossLink() const
{
    // Cross-linking is reported unless the capacity is read and holds an odd integer. Example: "3"
    // gives false, "2" gives true, and any failure leaves true.
    bool result = true;
    try {
        std::unique_ptr<Capacity> capacity(
            getCapacity(static_cast<ZEL_CAPA>(66), nullptr, "A_NODE", std::to_string(_node).c_str()));
        result = valuetext::readInteger<int32_t>(textOf(capacity->getValue())) % 2 == 0;
    } catch (...) {
        try {
            getSession()->log(CAM_LOG_DEBUG, "Could not get Capa crosslink", "");
        } catch (...) {
            // Without a Session there is nowhere to write it; the answer stands.
        }
    }
    return result;
}

std::string Archive::toString() const
{
    // Example: node 5 named "a" with root 9 gives Archive( A_NODE=5 A_NAME="a" O_NODE=9 ).
    return "Archive( A_NODE=" + std::to_string(getArchiveNode()) + " A_NAME=\"" + getArchiveName() +
           "\" O_NODE=" + std::to_string(_rootNode) + " )";
}

} // namespace ZEL
