// The Session's job getters: job lists, jobs, copy jobs and the one-call jobs.
// Copy jobs and the one-call jobs send nothing yet and throw CamRetCode 10
// (ZEL_CAM_RC_ERR_NOT_SUPP).
#include <memory>

#include "zel/camcpp/job.h"
#include "zel/camcpp/joblist.h"
#include "zel/camcpp/session.h"

namespace ZEL {

int64_t Session::quickArchive(char const*, char const*, char const*, char const*) { throw ZEL_CAM_RC_ERR_NOT_SUPP; }
int64_t Session::quickRetrieve(char const*, char const*, char const*, char const*) { throw ZEL_CAM_RC_ERR_NOT_SUPP; }

IJobList* Session::getJobList(ZEL_JOB_FILTER filter, int64_t value) const
{
    log(CAM_LOG_DEBUG, "Session::getJobList(ZEL_JOB_FILTER, s64_t)", "");
    std::unique_ptr<JobList> list(new JobList(this));
    list->load(filter, value);
    return list.release();
}

IJobList* Session::getJobList(ZEL_JOB_STATUS status, int64_t after, ZEL_JOB_FILTER afterColumn, int64_t before,
                              ZEL_JOB_FILTER beforeColumn) const
{
    log(CAM_LOG_DEBUG, "Session::getJobList(ZEL_JOB_STATUS, time_t, ZEL_JOB_FILTER, time_t, ZEL_JOB_FILTER)", "");
    std::unique_ptr<JobList> list(new JobList(this));
    list->load(status, after, afterColumn, before, beforeColumn);
    return list.release();
}

IJob* Session::getJob(int64_t node) const { return new Job(this, node); }

ICopyJob* Session::createCopyJob(IJobParam const*) const { throw ZEL_CAM_RC_ERR_NOT_SUPP; }
ICopyJob* Session::createCopyJob(ICapacityList const*, ZEL_JOB_COPY_MODE, ZEL_JOB_PRIORITY) const
{
    throw ZEL_CAM_RC_ERR_NOT_SUPP;
}

} // namespace ZEL
