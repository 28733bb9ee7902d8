/*
 * Holds the settings of one backup or restore job and owns deep copies of the capacity list,
 * archiving policy and media rule handed to it. Setting an archiving policy also builds policy
 * capacities from the policy's node. Setting a media rule builds one media-rule capacity from the
 * rule's node. These derived capacities are owned here and released in the destructor. The getters
 * for the owned objects return fresh copies the caller must delete, while getPolicyCapacities and
 * getMediaRuleCapacity expose the held objects directly. The setters build every new object before
 * replacing any old one, so a throw leaves the earlier state in place.
 */
#include "zel/camcpp/jobparam.h"

#include <inttypes.h>
#include <stdio.h>

#include <memory>
#include <new>
#include <string>

#include "ownedlist.h"
#include "zel/camcpp/archivingpolicy.h"
#include "zel/camcpp/capacity.h"
#include "zel/camcpp/capacitylist.h"
#include "zel/camcpp/mediarule.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IJobParam)

namespace {

constexpr int32_t kDefaultPriority = 100;
constexpr int32_t kNoRetrievalMode = -1;
constexpr int32_t kPolicyCapacityA = 6;
constexpr int32_t kPolicyCapacityB = 7;
constexpr int32_t kPolicyCapacityOther = 77;
constexpr int32_t kMediaRuleCapacity = 46;

// Formats a signed 64-bit value in base 10. The 32-byte buffer holds the longest value:
// -9223372036854775808 takes 20 characters plus the terminator.
std::string decimal(int64_t value)
{
    char text[32];
    snprintf(text, sizeof(text), "%" PRId64, value);
    return text;
}

// Passes the kind constants below to new_IJobCapacity as its capacity enum; the caller owns the
// returned capacity.
ICapacity* capacity(int32_t kind, const std::string& value)
{
    return new_IJobCapacity(static_cast<ZEL_CAPA>(kind), value.c_str());
}

} // namespace

// The priority starts at kDefaultPriority and the retrieval mode at kNoRetrievalMode. Any type
// other than backup or restore throws ZEL_CAM_RC_ERR_PARAM, so a new object always starts as one
// of these two.
JobParam::JobParam(ZEL_JOB_TYPE type)
    : _type(type),
      _priority(static_cast<ZEL_JOB_PRIORITY>(kDefaultPriority)),
      _jobMode(static_cast<ZEL_JOB_MODE>(0)),
      _retrievalMode(static_cast<ZEL_JOB_RETRIEVAL_MODE>(kNoRetrievalMode)),
      _copyMode(static_cast<ZEL_JOB_COPY_MODE>(0))
{
    if (type != ZEL_JOB_TYPE_BACKUP && type != ZEL_JOB_TYPE_RESTORE)
        throw ZEL_CAM_RC_ERR_PARAM;
}

// Each owned object is deleted here; the policy capacities are a vector of owned pointers,
// released through owned::release.
JobParam::~JobParam()
{
    delete _capacities;
    delete _policy;
    delete _mediaRuleCapacity;
    owned::release(_policyCapacities);
    releaseMediaRule();
}

ZEL_JOB_TYPE JobParam::getJobType() const { return _type; }
ZEL_JOB_PRIORITY JobParam::getJobPriority() const { return _priority; }
ZEL_bool_t JobParam::getCrossLink() const { return _crossLink; }
ZEL_bool_t JobParam::getAsyncMode() const { return _asyncMode; }
ZEL_bool_t JobParam::getCreateDirectory() const { return _createDirectory; }
ZEL_JOB_MODE JobParam::getJobMode() const { return _jobMode; }
ZEL_JOB_RETRIEVAL_MODE JobParam::getJobRetrievalMode() const { return _retrievalMode; }
ZEL_JOB_COPY_MODE JobParam::getJobCopyMode() const { return _copyMode; }
void JobParam::setJobType(ZEL_JOB_TYPE type) { _type = type; }
void JobParam::setJobPriority(ZEL_JOB_PRIORITY priority) { _priority = priority; }
void JobParam::setAsyncMode(ZEL_bool_t mode) { _asyncMode = mode; }
void JobParam::setJobMode(ZEL_JOB_MODE mode) { _jobMode = mode; }
void JobParam::setCreateDirectory(ZEL_bool_t create) { _createDirectory = create; }
void JobParam::setJobRetrievalMode(ZEL_JOB_RETRIEVAL_MODE mode) { _retrievalMode = mode; }
void JobParam::setJobCopyMode(ZEL_JOB_COPY_MODE mode) { _copyMode = mode; }
// Also records that the cross-link was set explicitly, which isCrossLinkSet reports; no call shown
// clears that flag.
void JobParam::setCrossLink(ZEL_bool_t crossLink)
{
    _crossLink = crossLink;
    _crossLinkSet = true;
}
bool JobParam::isCrossLinkSet() const { return _crossLinkSet; }
const ICapacity* JobParam::getMediaRuleCapacity() const { return _mediaRuleCapacity; }
const std::vector<ICapacity*>& JobParam::getPolicyCapacities() const { return _policyCapacities; }

// Returns a new CapacityList copied from the held one, or null when none was set; the caller
// deletes it.
ICapacityList* JobParam::getCapacityList() const { return _capacities ? new CapacityList(_capacities) : nullptr; }

IArchivingPolicy* JobParam::getArchivingPolicy() const { return _policy ? new ArchivingPolicy(_policy) : nullptr; }

// A null list throws ZEL_CAM_RC_ERR_PARAM. The copy is made before the old list is deleted, so a
// failed copy keeps the previous list.
void JobParam::setCapacityList(ICapacityList const* capacities)
{
    if (capacities == nullptr)
        throw ZEL_CAM_RC_ERR_PARAM;
    auto* copy = new CapacityList(capacities);
    delete _capacities;
    _capacities = copy;
}

void JobParam::setArchivingPolicy(IArchivingPolicy const* policy)
{
    if (policy == nullptr)
        throw ZEL_CAM_RC_ERR_PARAM;
    // Everything made first, so that a failure leaves the parameter as it was.
    std::unique_ptr<ArchivingPolicy> copy;
    // A policy of this module's own class is copied whole. Any other implementation is rebuilt
    // from its node and name only, through a zeroed record.
    if (const auto* own = dynamic_cast<const ArchivingPolicy*>(policy)) {
        copy.reset(new ArchivingPolicy(own));
    } else {
        CAMStr_ArchivePolicy record = CAMZero_ArchivePolicy;
        record.AP_NODE = policy->getNode();
        record.AP_NAME = const_cast<char*>(policy->getName().c_str());
        copy.reset(new ArchivingPolicy(static_cast<const Session*>(nullptr), &record));
    }
    // The capacities depend on the job type. A backup gets two, of kinds kPolicyCapacityA and
    // kPolicyCapacityB; any other type gets one, of kind kPolicyCapacityOther. Each carries the
    // policy node in decimal, so node 42 gives the value "42".
    const std::string node = decimal(policy->getNode());
    std::vector<ICapacity*> made;
    try {
        if (_type == ZEL_JOB_TYPE_BACKUP) {
            made.reserve(2);
            made.push_back(capacity(kPolicyCapacityA, node));
            made.push_back(capacity(kPolicyCapacityB, node));
        } else {
            made.push_back(capacity(kPolicyCapacityOther, node));
        }
    } catch (...) {
        // If building either capacity throws, those already made are released and the exception
        // passes on with the job unchanged.
        owned::release(made);
        throw;
    }
    // The old capacities and policy are swapped out only after every allocation has succeeded.
    owned::release(_policyCapacities);
    _policyCapacities = std::move(made);
    delete _policy;
    _policy = copy.release();
}

IMediaRule* JobParam::getMediaRule() const { return _mediaRule ? new MediaRule(_mediaRule) : nullptr; }

void JobParam::setMediaRule(IMediaRule const* rule)
{
    // The node is read through the rule class: a rule of another class has none.
    const auto* own = dynamic_cast<const MediaRule*>(rule);
    // Restore jobs take no media rule. A null rule also fails the cast, so it throws
    // ZEL_CAM_RC_ERR_PARAM like a rule of another class.
    if (_type == ZEL_JOB_TYPE_RESTORE || own == nullptr)
        throw ZEL_CAM_RC_ERR_PARAM;
    std::unique_ptr<MediaRule> copy(new MediaRule(own));
    // The media-rule capacity carries the rule's MUR node in decimal. Both it and the rule copy
    // exist before any old object is deleted.
    std::unique_ptr<ICapacity> made(capacity(kMediaRuleCapacity, decimal(own->getMURNode())));
    delete _mediaRuleCapacity;
    _mediaRuleCapacity = made.release();
    releaseMediaRule();
    _mediaRule = copy.release();
}

// The pointer is nulled after the delete so that a later setMediaRule or the destructor does not
// delete it again.
void JobParam::releaseMediaRule()
{
    delete _mediaRule;
    _mediaRule = nullptr;
}

} // namespace ZEL

// A bad job type still throws ZEL_CAM_RC_ERR_PARAM out of here; nothrow only makes a failed
// allocation return null.
ZEL::IJobParam* new_IJobParam(ZEL::ZEL_JOB_TYPE type)
{
    return new (std::nothrow) ZEL::JobParam(type);
}
