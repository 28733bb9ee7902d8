/*
 * Holds an archive policy's node and name. They are filled either from a row of the policy list or
 * by asking CAM for the policy with a given name. kColumns, exposed through columns(), names the
 * two fields that both paths request, and the policy list passes it to its own query.
 */
#include "zel/camcpp/archivingpolicy.h"

#include "fields.h"
#include "zel/cam/cam_commands.h"
#include "zel/camcpp/session.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IArchivingPolicy)

namespace {
const uint32_t kColumns[] = {field::ArchivePolicy::AP_NODE, field::ArchivePolicy::AP_NAME, field::END};
} // namespace

const uint32_t* ArchivingPolicy::columns() { return kColumns; }

// Node and name are copied only when other is non-null; the base receives the same pointer either
// way.
ArchivingPolicy::ArchivingPolicy(const ArchivingPolicy* other) : ZelAbstract(static_cast<const ZelAbstract*>(other))
{
    if (other != nullptr) {
        _node = other->_node;
        _name = other->_name;
    }
}

ArchivingPolicy::ArchivingPolicy(const Session* session, const CAMStr_ArchivePolicy* record) : ZelAbstract(session)
{
    if (record != nullptr) {
        _node = record->AP_NODE;
        _name = record->AP_NAME ? record->AP_NAME : "";
    }
}

ArchivingPolicy::ArchivingPolicy(const Session* session, char const* name) : ZelAbstract(session)
{
    CAMStr_ArchivePolicy record = CAMZero_ArchivePolicy;
    // The record starts from CAMZero_ArchivePolicy, so a column left unfilled keeps that value. A
    // failure logs, records the error on the session and throws the return code.
    const CamRetCode rc = CAMGetArchivePolicyInfoNew(getCamCtx(), "AP_NAME", name, kColumns, &record, nullptr, nullptr);
    if (rc != ZEL_CAM_RC_OK) {
        Session* s = getSession();
        s->pushLastError(1);
        s->log(CAM_LOG_ERROR, "ArchivingPolicy", "CAMGetArchivePolicyInfoNew failed !");
        throw rc;
    }
    _node = record.AP_NODE;
    // A null name from CAM is stored as an empty string.
    _name = record.AP_NAME ? record.AP_NAME : "";
}

ArchivingPolicy::ArchivingPolicy(const ArchivingPolicy& other) = default;
ArchivingPolicy& ArchivingPolicy::operator=(const ArchivingPolicy& other) = default;
ArchivingPolicy::~ArchivingPolicy() {}

int64_t ArchivingPolicy::getNode() const { return _node; }
const std::string& ArchivingPolicy::getName() const { return _name; }

} // namespace ZEL
