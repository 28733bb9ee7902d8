/*
 * ZEL::JobList: the jobs the server returned for a set of search criteria
 * ("get_job_list"), in reply order, each asked for with the job columns of
 * Job::columns(). Every load adds "LIMIT" "333" and "ORDER"
 * "J_STAMPS,J_NODE" after its own criteria (but the load by criteria,
 * which sends exactly the caller's).
 *
 * The jobs are held through shared owners: a copied list shares its
 * source's jobs, a moved one takes them, and the last list that holds a
 * job deletes it. The getters hand out new copies, each reloaded from the
 * server (one "get_job_info" each).
 */
#ifndef ZEL_CAMCPP_JOBLIST_H
#define ZEL_CAMCPP_JOBLIST_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "zel/cam/cam_commands.h"
#include "zel/camcpp/interface.h"
#include "zel/camcpp/list.h"

namespace ZEL {

class IJob;
class Job;

class ZEL_EXPORT IJobList {
public:
    ZEL_INTERFACE(IJobList)
    /* 0 */ virtual ZEL_bool_t exists(int64_t node) const = 0;
    /* 1 */ virtual IJob* getJobByNode(int64_t node) const = 0;
    /* 2 */ virtual IJob* getJobByIndex(size_t index) const = 0;
    /* 3 */ virtual size_t getCount() const = 0;
    /* 4 */ virtual ~IJobList();
};

class ZEL_EXPORT JobList : public List, public IJobList {
public:
    // An empty list on the Session.
    JobList(const Session* session);
    JobList(const JobList& other);
    JobList(JobList&& other);
    JobList& operator=(const JobList& other);
    JobList& operator=(JobList&& other);
    ~JobList() override;

    ZEL_bool_t exists(int64_t node) const override;
    // A reloaded copy of the first job of the node; 5 "Job not in list".
    IJob* getJobByNode(int64_t node) const override;
    // A reloaded copy of the job at the index; 5 "Value out of range".
    IJob* getJobByIndex(size_t index) const override;
    size_t getCount() const override;

    // Appends the job; the list owns it from then on (deleted at once when
    // it cannot be appended).
    void add(Job* job);
    // The criterion name of a filter column ("J_STAMPS", ...); 5 "Invalid
    // Filter !" for a value outside 0 to 6.
    const char* getFieldName(ZEL_JOB_FILTER filter) const;
    // Exactly the caller's criteria (a null-ended array).
    void load(CAMStrSearchCriteria** criteria);
    // The jobs whose filter column equals the value.
    void load(ZEL_JOB_FILTER filter, int64_t value);
    // By status (0: any) and bounds (0: none), strictly after and before.
    void load(ZEL_JOB_STATUS status, int64_t after, ZEL_JOB_FILTER afterColumn, int64_t before,
              ZEL_JOB_FILTER beforeColumn);

private:
    void send(CAMStrSearchCriteria** criteria, const char* where);
    IJob* copyOf(const Job* job) const;

    std::vector<std::shared_ptr<Job>> _jobs;
};

} // namespace ZEL

#endif
