/*
 * ZEL::JobParam: the parameters of a job to be created (type, priority,
 * modes, capacities, archiving policy, media rule), made by
 * new_IJobParam and read by the job creators. It has no Session and owns
 * copies of what it is given.
 *
 * Derived capacities: setArchivingPolicy makes capacities 6 and 7 (an
 * archiving parameter, type 1) or 77 (any other type) with the policy's
 * node; setMediaRule makes capacity 46 with the rule's node. The creators
 * read them through getMediaRuleCapacity and getPolicyCapacities.
 *
 * A null list, policy or rule given to a setter throws CamRetCode 13 and
 * changes nothing. Deleting through IJobParam releases everything held.
 */
#ifndef ZEL_CAMCPP_JOBPARAM_H
#define ZEL_CAMCPP_JOBPARAM_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "zel/camcpp/interface.h"
#include "zel/camcpp/types.h"

namespace ZEL {

class ArchivingPolicy;
class CapacityList;
class IArchivingPolicy;
class ICapacity;
class ICapacityList;
class IMediaRule;
class MediaRule;

class ZEL_EXPORT IJobParam {
public:
    ZEL_INTERFACE(IJobParam)
    /*  0 */ virtual ZEL_JOB_TYPE getJobType() const = 0;
    /*  1 */ virtual ZEL_JOB_PRIORITY getJobPriority() const = 0;
    /*  2 */ virtual ZEL_bool_t getCrossLink() const = 0;
    /*  3 */ virtual ZEL_bool_t getAsyncMode() const = 0;
    /*  4 */ virtual ZEL_bool_t getCreateDirectory() const = 0;
    /*  5 */ virtual ZEL_JOB_MODE getJobMode() const = 0;
    /*  6 */ virtual ZEL_JOB_RETRIEVAL_MODE getJobRetrievalMode() const = 0;
    /*  7 */ virtual ZEL_JOB_COPY_MODE getJobCopyMode() const = 0;
    /*  8 */ virtual ICapacityList* getCapacityList() const = 0;
    /*  9 */ virtual IArchivingPolicy* getArchivingPolicy() const = 0;
    /* 10 */ virtual IMediaRule* getMediaRule() const = 0;
    /* 11 */ virtual void setJobType(ZEL_JOB_TYPE type) = 0;
    /* 12 */ virtual void setJobPriority(ZEL_JOB_PRIORITY priority) = 0;
    /* 13 */ virtual void setAsyncMode(ZEL_bool_t mode) = 0;
    /* 14 */ virtual void setJobMode(ZEL_JOB_MODE mode) = 0;
    /* 15 */ virtual void setCapacityList(ICapacityList const* capacities) = 0;
    /* 16 */ virtual void setArchivingPolicy(IArchivingPolicy const* policy) = 0;
    /* 17 */ virtual void setCreateDirectory(ZEL_bool_t create) = 0;
    /* 18 */ virtual void setJobRetrievalMode(ZEL_JOB_RETRIEVAL_MODE mode) = 0;
    /* 19 */ virtual void setJobCopyMode(ZEL_JOB_COPY_MODE mode) = 0;
    /* 20 */ virtual void setCrossLink(ZEL_bool_t crossLink) = 0;
    /* 21 */ virtual void setMediaRule(IMediaRule const* rule) = 0;
    /* 22 */ virtual ~IJobParam();
};

class ZEL_EXPORT JobParam : public IJobParam {
public:
    // Type 1 (archiving) or 2 (retrieval); any other throws 13. Priority
    // 100, retrieval mode -1, every other value 0, nothing held.
    explicit JobParam(ZEL_JOB_TYPE type);
    JobParam(const JobParam&) = delete;
    JobParam& operator=(const JobParam&) = delete;
    ~JobParam() override;

    ZEL_JOB_TYPE getJobType() const override;
    ZEL_JOB_PRIORITY getJobPriority() const override;
    ZEL_bool_t getCrossLink() const override;
    ZEL_bool_t getAsyncMode() const override;
    ZEL_bool_t getCreateDirectory() const override;
    ZEL_JOB_MODE getJobMode() const override;
    ZEL_JOB_RETRIEVAL_MODE getJobRetrievalMode() const override;
    ZEL_JOB_COPY_MODE getJobCopyMode() const override;
    // New copies owned by the caller, or null when none is held.
    ICapacityList* getCapacityList() const override;
    IArchivingPolicy* getArchivingPolicy() const override;
    IMediaRule* getMediaRule() const override;
    void setJobType(ZEL_JOB_TYPE type) override;
    void setJobPriority(ZEL_JOB_PRIORITY priority) override;
    void setAsyncMode(ZEL_bool_t mode) override;
    void setJobMode(ZEL_JOB_MODE mode) override;
    void setCapacityList(ICapacityList const* capacities) override;
    void setArchivingPolicy(IArchivingPolicy const* policy) override;
    void setCreateDirectory(ZEL_bool_t create) override;
    void setJobRetrievalMode(ZEL_JOB_RETRIEVAL_MODE mode) override;
    void setJobCopyMode(ZEL_JOB_COPY_MODE mode) override;
    void setCrossLink(ZEL_bool_t crossLink) override;
    // 13 on a retrieval parameter (type 2) or for a rule of another class.
    void setMediaRule(IMediaRule const* rule) override;

    // Whether setCrossLink was called.
    bool isCrossLinkSet() const;
    // The capacity made from the media rule (46), still the parameter's;
    // null when none.
    const ICapacity* getMediaRuleCapacity() const;
    // The capacities made from the policy (6 and 7, or 77), in order,
    // still the parameter's.
    const std::vector<ICapacity*>& getPolicyCapacities() const;

private:
    void releaseMediaRule();

    ZEL_JOB_TYPE _type;
    ZEL_JOB_PRIORITY _priority;
    ZEL_bool_t _crossLink = ZEL_FALSE;
    ZEL_bool_t _asyncMode = ZEL_FALSE;
    ZEL_bool_t _createDirectory = ZEL_FALSE;
    ZEL_JOB_MODE _jobMode;
    ZEL_JOB_RETRIEVAL_MODE _retrievalMode;
    ZEL_JOB_COPY_MODE _copyMode;
    CapacityList* _capacities = nullptr;
    ArchivingPolicy* _policy = nullptr;
    MediaRule* _mediaRule = nullptr;
    bool _crossLinkSet = false;
    ICapacity* _mediaRuleCapacity = nullptr;
    std::vector<ICapacity*> _policyCapacities;
};

} // namespace ZEL

// New job parameters of the type (1 or 2; another throws 13), owned by the
// caller and deleted through IJobParam; null when they cannot be made.
extern "C" ZEL_EXPORT ZEL::IJobParam* new_IJobParam(ZEL::ZEL_JOB_TYPE type);

#endif
