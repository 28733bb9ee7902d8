/*
 * Loads every archive policy once, in the constructor, through a row callback that receives this
 * list. The list owns the policies, and both getters return new copies that the caller owns.
 */
#include "zel/camcpp/archivingpolicieslist.h"

#include <memory>

#include "ownedlist.h"
#include "rowcallback.h"
#include "zel/cam/cam_commands.h"
#include "zel/camcpp/session.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IArchivingPoliciesList)

namespace {
constexpr CamListRowCb kAddRow = rows::append<ArchivingPoliciesList, ArchivingPolicy, CAMStr_ArchivePolicy>;
} // namespace

ArchivingPoliciesList::ArchivingPoliciesList(const Session* session) : List(session)
{
    const CamRetCode rc = CAMGetArchivePolicyList(getCamCtx(), kAddRow, ArchivingPolicy::columns(), this);
    if (rc != ZEL_CAM_RC_OK) {
        // A constructor that throws never runs the destructor, so the policies added before the
        // failure are released here.
        owned::release(_policies);
        Session* s = getSession();
        s->pushLastError(1);
        s->log(CAM_LOG_ERROR, "ArchivingPoliciesList", "CAMGetArchivePolicyList failed !");
        throw rc;
    }
}

ArchivingPoliciesList::~ArchivingPoliciesList() { owned::release(_policies); }

uint64_t ArchivingPoliciesList::getCount() const { return _policies.size(); }

void ArchivingPoliciesList::add(ArchivingPolicy* policy)
{
    std::unique_ptr<ArchivingPolicy> held(policy);
    _policies.push_back(policy);
    held.release();
}

IArchivingPolicy* ArchivingPoliciesList::getArchivingPolicyByName(char const* name) const
{
    // A null name throws ZEL_CAM_RC_ERR_PARAM. Otherwise the first exact match is copied, and no
    // match throws ZEL_CAM_RC_ERR_NOT_FOUND without logging.
    if (name == nullptr)
        throw ZEL_CAM_RC_ERR_PARAM;
    for (const ArchivingPolicy* policy : _policies)
        if (policy->getName() == name)
            return new ArchivingPolicy(policy);
    throw ZEL_CAM_RC_ERR_NOT_FOUND;
}

IArchivingPolicy* ArchivingPoliciesList::getArchivingPolicyByIndex(uint64_t index) const
{
    if (index >= _policies.size())
        throw ZEL_CAM_RC_ERR_NOT_FOUND;
    return new ArchivingPolicy(_policies[index]);
}

} // namespace ZEL
