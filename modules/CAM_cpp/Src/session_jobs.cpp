// The Session's job getters: job lists, jobs, copy jobs and the one-call jobs.
// Until their classes exist these send nothing and throw CamRetCode 10
// (ZEL_CAM_RC_ERR_NOT_SUPP).
#include "zel/camcpp/session.h"

namespace ZEL {

int64_t Session::quickArchive(char const*, char const*, char const*, char const*) { throw ZEL_CAM_RC_ERR_NOT_SUPP; }
int64_t Session::quickRetrieve(char const*, char const*, char const*, char const*) { throw ZEL_CAM_RC_ERR_NOT_SUPP; }
IJobList* Session::getJobList(ZEL_JOB_FILTER, int64_t) const { throw ZEL_CAM_RC_ERR_NOT_SUPP; }
IJobList* Session::getJobList(ZEL_JOB_STATUS, int64_t, ZEL_JOB_FILTER, int64_t, ZEL_JOB_FILTER) const
{
    throw ZEL_CAM_RC_ERR_NOT_SUPP;
}
IJob* Session::getJob(int64_t) const { throw ZEL_CAM_RC_ERR_NOT_SUPP; }
ICopyJob* Session::createCopyJob(IJobParam const*) const { throw ZEL_CAM_RC_ERR_NOT_SUPP; }
ICopyJob* Session::createCopyJob(ICapacityList const*, ZEL_JOB_COPY_MODE, ZEL_JOB_PRIORITY) const
{
    throw ZEL_CAM_RC_ERR_NOT_SUPP;
}

} // namespace ZEL
