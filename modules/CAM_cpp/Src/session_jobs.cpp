// The Session's job getters: job lists, jobs, copy jobs and the one-call jobs.
#include <memory>

#include "zel/camcpp/archive.h"
#include "zel/camcpp/archivelist.h"
#include "zel/camcpp/archiveobject.h"
#include "zel/camcpp/archivingjob.h"
#include "zel/camcpp/capacitylist.h"
#include "zel/camcpp/copyjob.h"
#include "zel/camcpp/hostinfo.h"
#include "zel/camcpp/job.h"
#include "zel/camcpp/joblist.h"
#include "zel/camcpp/jobparam.h"
#include "zel/camcpp/retrievaljob.h"
#include "zel/camcpp/session.h"
#include "zel/camcpp/storagenavigator.h"

namespace ZEL {

namespace {
constexpr int32_t kCopyJobType = 17;
} // namespace

// One archiving job of one source, closed at once. Every temporary goes on
// every path; an add that sends nothing (a stub source: 1) is thrown as a
// failing step is, the job left unclosed, rather than closed empty and its
// node returned as a success.
int64_t Session::quickArchive(char const* archiveName, char const* localPath, char const* archivePath,
                              char const* hostName)
{
    std::unique_ptr<IHostInfo> host(getHostInfo(hostName));
    std::unique_ptr<IStorageNavigator> navigator(getPrimaryStorageNavigator());
    navigator->cd(localPath);
    std::unique_ptr<IArchiveList> archives(getArchiveList());
    std::unique_ptr<IArchive> archive(archives->getArchiveByName(archiveName));
    if (archive == nullptr)
        throw ZEL_CAM_RC_ERR_NOT_FOUND;
    std::unique_ptr<IArchiveObject> object(archive->getRootObject());
    object->cd(archivePath);
    std::unique_ptr<IArchivingJob> job(
        archive->createArchiveJob(nullptr, static_cast<ZEL_JOB_MODE>(-1), static_cast<ZEL_JOB_PRIORITY>(100)));
    const int64_t node = job->getJobNode();
    const CamRetCode rc = job->addObjectOnJob(navigator.get(), object.get(), host->getPlatformNode(), nullptr);
    if (rc != ZEL_CAM_RC_OK)
        throw rc;
    job->setPriority(static_cast<ZEL_JOB_PRIORITY>(100));
    job->close(nullptr, nullptr, nullptr);
    // Destroyed in reverse order: job, object, archive, list, navigator, host.
    return node;
}

// Every object it makes goes on every path (job first, host record last);
// a step that answers a code other than 0 fails as a thrown step does, and
// the job then stays on the server unclosed.
int64_t Session::quickRetrieve(char const* archiveName, char const* localPath, char const* archivePath,
                               char const* hostName)
{
    ISession& self = *this;
    auto check = [](CamRetCode rc) {
        if (rc != ZEL_CAM_RC_OK)
            throw rc;
    };
    std::unique_ptr<IHostInfo> host(self.getHostInfo(hostName));
    std::unique_ptr<IStorageNavigator> navigator(self.getPrimaryStorageNavigator());
    navigator->cd(localPath);
    std::unique_ptr<IArchiveList> archives(self.getArchiveList());
    std::unique_ptr<IArchive> archive(archives->getArchiveByName(archiveName));
    std::unique_ptr<IArchiveObject> object(archive->getRootObject());
    object->cd(archivePath);
    std::unique_ptr<IRetrievalJob> job(
        archive->createRestoreJob(static_cast<ZEL_JOB_RETRIEVAL_MODE>(-1), static_cast<ZEL_JOB_PRIORITY>(100)));
    const int64_t node = job->getJobNode();
    check(job->retrieveObject(navigator.get(), object.get(), host->getPlatformNode(), nullptr, nullptr));
    check(job->setPriority(static_cast<ZEL_JOB_PRIORITY>(100)));
    check(job->close(nullptr, nullptr, nullptr));
    return node;
}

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

ICopyJob* Session::createCopyJob(IJobParam const* parameters) const
{
    constexpr char kWhere[] = "Session::createCopyJob()";
    const auto* own = dynamic_cast<const JobParam*>(parameters);
    if (own == nullptr || own->getJobType() != kCopyJobType) {
        log(CAM_LOG_ERROR, kWhere, "JobParam is not of type CopyJob");
        throw ZEL_CAM_RC_ERR_PARAM;
    }
    // Copies throughout: the parameters keep their capacities.
    std::unique_ptr<CapacityList> capacities(new CapacityList(this));
    if (std::unique_ptr<ICapacityList> given{own->getCapacityList()}) {
        for (uint64_t i = 0; i < given->getCount(); ++i)
            capacities->addCapacity(given->getCapacity(i));
    }
    if (const ICapacity* rule = own->getMediaRuleCapacity())
        capacities->addCapacity(CapacityList::copyOf(rule));
    for (const ICapacity* policy : own->getPolicyCapacities())
        capacities->addCapacity(CapacityList::copyOf(policy));
    return createCopyJob(capacities.get(), own->getJobCopyMode(), own->getJobPriority());
}

ICopyJob* Session::createCopyJob(ICapacityList const* capacities, ZEL_JOB_COPY_MODE mode,
                                 ZEL_JOB_PRIORITY priority) const
{
    log(CAM_LOG_DEBUG, "ArchivingPlatform::createCopyJob()", "");
    try {
        return new CopyJob(this, capacities, mode, priority);
    } catch (CamRetCode) {
        log(CAM_LOG_ERROR, "Session::createCopyJob()", "Error on create new CopyJob");
        throw;
    }
}

} // namespace ZEL
