/*
 * Loads the storage-manager details of one session of an instance and binds readable names to some
 * of them. Construction runs _load, which first fetches the session record, whose key rows arrive
 * through appendDetail into the owned _details vector. It then asks for the storage-manager types
 * of the manager's mode and binds their names, and finally resolves the container and compression
 * details when they are present. Any failure records a last error, logs and throws the server's
 * code, and the constructor frees the details already added before rethrowing. getDetail returns a
 * new copy for the caller, while getDetailRef returns a pointer the list still owns.
 */
#include "zel/camcpp/instancesessiondetaillist.h"

#include <map>
#include <memory>
#include <string>

#include "fields.h"
#include "ownedlist.h"
#include "valuetext.h"
#include "zel/cam/cam_commands.h"
#include "zel/camcpp/session.h"
#include "zel/camcpp/storagemanager.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IInstanceSessionDetailList)

namespace {

constexpr char kWhere[] = "InstanceSession::getInstanceSessionDetailList()";
constexpr char kGetDetail[] = "InstanceSessionDetailList::getDetail()";
constexpr char kGetDetailRef[] = "InstanceSessionDetailList::getDetailRef()";

const uint32_t kSessionFields[] = {field::SESSION::DD_NODE,
                                   field::SESSION::S_COUNT,
                                   field::SESSION::S_KEY_LibArray,
                                   field::SESSION::R_NODE,
                                   field::SESSION::SI_RETENTION,
                                   field::SESSION::S_DIGEST_KEY_Type,
                                   field::SESSION::S_DIGEST_KEY_Hash,
                                   field::SESSION::S_DIGEST_SM_KEY_Type,
                                   field::SESSION::S_DIGEST_SM_KEY_Hash,
                                   field::END};
const uint32_t kTypeFields[] = {field::SMTYPE::SM_TYPE_Lib, field::SMTYPE::SM_TYPE, field::END};
const uint32_t kContainerFields[] = {field::StorageManagerCont::SMC_NODE, field::StorageManagerCont::SMC_NAME,
                                     field::StorageManagerCont::SM_NODE, field::END};

constexpr ZEL_ENCODE_SM_KEY kSmType = ZEL_ENCODE_SM_KEY_SM_TYPE;
constexpr ZEL_ENCODE_SM_KEY kSmNode = ZEL_ENCODE_SM_KEY_SM_NODE;
constexpr ZEL_ENCODE_SM_KEY kSmcNode = ZEL_ENCODE_SM_KEY_SMC_NODE;
constexpr ZEL_ENCODE_SM_KEY kCompression = ZEL_ENCODE_SM_KEY_COMPRESSION_TYPE;

// Row callback for the session query: each key row becomes one detail, appended to the list passed
// as user data. Any exception is turned into a memory error code, so none crosses the C callback.
CamRetCode appendDetail(CAMModuleContext*, uint32_t, void* record, void* userData)
{
    const auto* row = static_cast<const CAMStr_SKEY_INFO*>(record);
    auto* list = static_cast<InstanceSessionDetailList*>(userData);
    try {
        list->add(new InstanceSessionDetail(list->getSession(), row->SKEY_INFO_CODE, row->SKEY_INFO_VALUE));
    } catch (...) {
        return ZEL_CAM_RC_ERR_MEM;
    }
    return ZEL_CAM_RC_OK;
}

// Row callback for the type list: each row binds its type name to every SM_TYPE detail holding
// that type number.
CamRetCode bindTypeRow(CAMModuleContext*, uint32_t, void* record, void* userData)
{
    const auto* row = static_cast<const CAMStr_SMTYPE*>(record);
    static_cast<InstanceSessionDetailList*>(userData)->bindType(row->SM_TYPE, row->SM_TYPE_Lib);
    return ZEL_CAM_RC_OK;
}

// Number to name, the first name of a number winning.
CamRetCode collectDigestType(CAMModuleContext*, uint32_t, void* record, void* userData)
{
    const auto* row = static_cast<const CAMStr_DigestType*>(record);
    try {
        // emplace leaves an existing key untouched, and that is how the first name of a number is
        // kept.
        static_cast<std::map<int32_t, std::string>*>(userData)->emplace(
            row->DIGEST_TYPE, row->DIGEST_TYPE_Lib ? row->DIGEST_TYPE_Lib : "");
    } catch (...) {
        return ZEL_CAM_RC_UNDEFINED_ERR;
    }
    return ZEL_CAM_RC_OK;
}

std::vector<InstanceSessionDetail*> copyOf(const std::vector<InstanceSessionDetail*>& source)
{
    return owned::copy(source, [](const InstanceSessionDetail* d) { return new InstanceSessionDetail(d); });
}

} // namespace

InstanceSessionDetailList::InstanceSessionDetailList(const Session* session, int64_t instanceNode,
                                                     int64_t sessionNode, const StorageManager* manager)
    : List(session)
{
    // An instance node of 0 gives an empty list without asking the server.
    if (instanceNode == 0)
        return;
    try {
        _load(instanceNode, sessionNode, manager);
    } catch (...) {
        // The details already appended are freed here, because the destructor does not run for an
        // object whose constructor throws.
        owned::release(_details);
        throw;
    }
}

// Always ends in a throw of rc, after recording error 1 and logging under the detail-list where
// text.
void InstanceSessionDetailList::_fail(CamRetCode rc, const char* text)
{
    Session* session = getSession();
    session->pushLastError(1);
    session->log(CAM_LOG_ERROR, kWhere, text);
    throw rc;
}

void InstanceSessionDetailList::_load(int64_t instanceNode, int64_t sessionNode, const StorageManager* manager)
{
    CAMModuleContext* cam = getCamCtx();
    CAMStr_SESSION record{};
    // appendDetail is passed with this list as its user data, and that is how the details are
    // collected.
    CamRetCode rc = CAMGetSessionInfo(cam, sessionNode, instanceNode, kSessionFields, &record, appendDetail, this);
    if (rc != ZEL_CAM_RC_OK)
        _fail(rc, "Can't get session details list");

    // The type list is requested for the manager's mode as decimal text, or mode 0 without a
    // manager; mode 3, for example, is sent as "3".
    const std::string mode = std::to_string(manager ? manager->getMode() : 0);
    rc = CAMGetStorageManagerTypeList(cam, mode.c_str(), bindTypeRow, kTypeFields, this);
    if (rc != ZEL_CAM_RC_OK)
        _fail(rc, "Can't get storage manager type list");

    // Only when a container-node detail exists: its value is looked up as SMC_NODE to bind the
    // container's name, and every SM_NODE detail is bound to the manager's name, or to empty text
    // without a manager.
    if (have(kSmcNode)) {
        // have has just found the key, so this quiet look-up returns a detail rather than null.
        InstanceSessionDetail* container = _find(kSmcNode, nullptr);
        CAMStr_StorageManagerCont found{};
        rc = CAMGetStorageManagerContInfo(cam, "SMC_NODE", container->getSmValue(), kContainerFields, &found, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
        if (rc != ZEL_CAM_RC_OK)
            _fail(rc, "Can't get storage manager container information");
        container->bind(found.SMC_NAME);
        for (InstanceSessionDetail* d : _details)
            if (d->getSmKey() == kSmNode)
                d->bind(manager ? manager->getName() : "");
    }

    // The compression detail holds a digest type number as text. It is bound to that number's name
    // from the digest type list, or to empty text when the list lacks the number; a value of "2",
    // for example, binds the name listed for type 2.
    if (have(kCompression)) {
        std::map<int32_t, std::string> names;
        rc = CAMGetDigestTypeList(cam, 1, collectDigestType, &names);
        if (rc != ZEL_CAM_RC_OK)
            _fail(rc, "Can't get digest type list");
        InstanceSessionDetail* compression = _find(kCompression, nullptr);
        auto name = names.find(valuetext::readInteger<int32_t>(compression->getSmValue()));
        compression->bind(name == names.end() ? "" : name->second.c_str());
    }
}

void InstanceSessionDetailList::bindType(int32_t type, char const* name)
{
    // Every matching detail is bound, not just the first. Values are read as integers, so a detail
    // whose text reads as another number stays unbound.
    for (InstanceSessionDetail* d : _details)
        if (d->getSmKey() == kSmType && valuetext::readInteger<int32_t>(d->getSmValue()) == type)
            d->bind(name);
}

InstanceSessionDetailList::InstanceSessionDetailList(const InstanceSessionDetailList& other)
    : List(other), IInstanceSessionDetailList(other), _details(copyOf(other._details))
{
}

InstanceSessionDetailList& InstanceSessionDetailList::operator=(const InstanceSessionDetailList& other)
{
    if (this != &other) {
        // The copies are made first, so a throw leaves this list as it was.
        std::vector<InstanceSessionDetail*> copies = copyOf(other._details);
        owned::release(_details);
        _details = std::move(copies);
        List::operator=(other);
    }
    return *this;
}

InstanceSessionDetailList::~InstanceSessionDetailList() { owned::release(_details); }

uint64_t InstanceSessionDetailList::getCount() const { return _details.size(); }

// Linear scan. Repeated keys are allowed, and any one of them makes the result true.
ZEL_bool_t InstanceSessionDetailList::have(ZEL_ENCODE_SM_KEY key) const
{
    for (const InstanceSessionDetail* d : _details)
        if (d->getSmKey() == key)
            return ZEL_TRUE;
    return ZEL_FALSE;
}

// The first detail of the key; with a where text a miss is refused.
InstanceSessionDetail* InstanceSessionDetailList::_find(ZEL_ENCODE_SM_KEY key, const char* where) const
{
    for (InstanceSessionDetail* d : _details)
        if (d->getSmKey() == key)
            return d;
    // Without a where text, a miss just returns null, which is the form _load uses after have.
    // With a where text, a miss records error 1, logs under that text and throws not found.
    if (!where)
        return nullptr;
    Session* session = getSession();
    session->pushLastError(1);
    session->log(CAM_LOG_ERROR, where, "Key not found");
    throw ZEL_CAM_RC_ERR_NOT_FOUND;
}

InstanceSessionDetail* InstanceSessionDetailList::_at(uint64_t index, const char* where) const
{
    if (index < _details.size())
        return _details[index];
    Session* session = getSession();
    session->pushLastError(1);
    session->log(CAM_LOG_ERROR, where, "Detail out of range");
    throw ZEL_CAM_RC_ERR_NOT_FOUND;
}

IInstanceSessionDetail* InstanceSessionDetailList::getDetail(ZEL_ENCODE_SM_KEY key) const
{
    // The caller owns the returned copy, whereas getDetailRef returns the list's own element.
    return new InstanceSessionDetail(_find(key, kGetDetail));
}

IInstanceSessionDetail* InstanceSessionDetailList::getDetail(uint64_t index) const
{
    return new InstanceSessionDetail(_at(index, kGetDetail));
}

InstanceSessionDetail* InstanceSessionDetailList::getDetailRef(ZEL_ENCODE_SM_KEY key) const
{
    return _find(key, kGetDetailRef);
}

InstanceSessionDetail* InstanceSessionDetailList::getDetailRef(uint64_t index) const
{
    return _at(index, kGetDetailRef);
}

void InstanceSessionDetailList::add(InstanceSessionDetail* detail)
{
    // The list takes ownership even when push_back throws, because the unique_ptr then deletes the
    // detail.
    std::unique_ptr<InstanceSessionDetail> held(detail);
    _details.push_back(detail);
    held.release();
}

} // namespace ZEL
