/*
 * ZEL::ArchivingPolicy: an archiving policy of the server by node and name
 * (AP_NODE, AP_NAME of the policy row; 0 and empty when not given).
 */
#ifndef ZEL_CAMCPP_ARCHIVINGPOLICY_H
#define ZEL_CAMCPP_ARCHIVINGPOLICY_H

#include <stdint.h>

#include <string>

#include "zel/cam/cam_records.h"
#include "zel/camcpp/interface.h"
#include "zel/camcpp/zelabstract.h"

namespace ZEL {

class ZEL_EXPORT IArchivingPolicy {
public:
    ZEL_INTERFACE(IArchivingPolicy)
    /* 0 */ virtual int64_t getNode() const = 0;
    /* 1 */ virtual const std::string& getName() const = 0;
    /* 2 */ virtual ~IArchivingPolicy();
};

class ZEL_EXPORT ArchivingPolicy : public ZelAbstract, public IArchivingPolicy {
public:
    // Node, name and Session of the other (null: node 0, empty name).
    explicit ArchivingPolicy(const ArchivingPolicy* other);
    // From a policy row (null: node 0, empty name).
    ArchivingPolicy(const Session* session, const CAMStr_ArchivePolicy* record);
    // Asks the server for the policy of that name ("get_archive_policy_info"
    // by "AP_NAME"); the server's code, after "CAMGetArchivePolicyInfoNew
    // failed !", when it has none.
    ArchivingPolicy(const Session* session, char const* name);
    ArchivingPolicy(const ArchivingPolicy& other);
    ArchivingPolicy& operator=(const ArchivingPolicy& other);
    ~ArchivingPolicy() override;

    int64_t getNode() const override;
    const std::string& getName() const override;

    // The columns every policy request asks for: AP_NODE, AP_NAME.
    static const uint32_t* columns();

private:
    int64_t _node = 0;
    std::string _name;
};

} // namespace ZEL

#endif
