/*
 * ZEL::ArchivingPoliciesList: every archiving policy of the server, in
 * reply order, loaded when the list is made ("get_archive_policy_list").
 * The list owns its policies and hands out copies.
 */
#ifndef ZEL_CAMCPP_ARCHIVINGPOLICIESLIST_H
#define ZEL_CAMCPP_ARCHIVINGPOLICIESLIST_H

#include <stdint.h>

#include <vector>

#include "zel/camcpp/archivingpolicy.h"
#include "zel/camcpp/interface.h"
#include "zel/camcpp/list.h"

namespace ZEL {

class ZEL_EXPORT IArchivingPoliciesList {
public:
    ZEL_INTERFACE(IArchivingPoliciesList)
    /* 0 */ virtual uint64_t getCount() const = 0;
    /* 1 */ virtual IArchivingPolicy* getArchivingPolicyByName(char const* name) const = 0;
    /* 2 */ virtual IArchivingPolicy* getArchivingPolicyByIndex(uint64_t index) const = 0;
    /* 3 */ virtual ~IArchivingPoliciesList();
};

class ZEL_EXPORT ArchivingPoliciesList : public List, public IArchivingPoliciesList {
public:
    // Loads the list; the server's code, after "CAMGetArchivePolicyList
    // failed !", when it refuses.
    explicit ArchivingPoliciesList(const Session* session);
    ArchivingPoliciesList(const ArchivingPoliciesList&) = delete;
    ArchivingPoliciesList& operator=(const ArchivingPoliciesList&) = delete;
    ~ArchivingPoliciesList() override;

    uint64_t getCount() const override;
    // A copy of the first policy of exactly that name: 13 for null, 5 for
    // none (nothing logged).
    IArchivingPolicy* getArchivingPolicyByName(char const* name) const override;
    // A copy of the policy at the index; 5 beyond the list.
    IArchivingPolicy* getArchivingPolicyByIndex(uint64_t index) const override;

    // Appends the policy; the list owns it.
    void add(ArchivingPolicy* policy);

private:
    std::vector<ArchivingPolicy*> _policies;
};

} // namespace ZEL

#endif
