/*
 * Holds jobs fetched from the server, shared through shared_ptr, so copies of the list share the
 * same Job objects. Each load builds a null-ended array of search criteria (one filter column, a
 * LIMIT and an ORDER) and calls CAMGetJobList. That call adds one Job per row through rows::append
 * and add. The getters return a new Job built from the stored one, which reloads itself from the
 * server, and the caller owns it.
 */
#include "zel/camcpp/joblist.h"

#include <inttypes.h>
#include <stdio.h>

#include <new>
#include <string>

#include "rowcallback.h"
#include "zel/camcpp/job.h"
#include "zel/camcpp/session.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IJobList)

namespace {

// Indexed by the ZEL_JOB_FILTER value, so the order of this table decides which column each filter
// picks; filter 2 gives "Q_NODE".
const char* const kFilterNames[] = {"J_STAMPS", "J_UPDATE_STAMPS", "Q_NODE", "Q_NODE_FATHER",
                                    "_Q_NODE_FATHER", "T_NODE", "J_NODE"};
constexpr int32_t kFilterCount = sizeof(kFilterNames) / sizeof(kFilterNames[0]);
const char* const kLimit = "LIMIT";
// Every built query sends LIMIT 333 and ORDER "J_STAMPS,J_NODE" as two more criteria.
const char* const kLimitValue = "333";
const char* const kOrder = "ORDER";
const char* const kOrderValue = "J_STAMPS,J_NODE";
const char* const kWhereByFilter = "Session::getJobList(ZEL_JOB_FILTER, s64_t)";
const char* const kWhereByStatus = "JobList::load(ZEL_JOB_STATUS, time_t, ZEL_JOB_FILTER, time_t, ZEL_JOB_FILTER)";

std::string decimal(int64_t value)
{
    char text[32];
    snprintf(text, sizeof(text), "%" PRId64, value);
    return text;
}


// Criteria as owned texts and the null-ended array of pointers to them.
class Criteria {
public:
    void add(std::string name, std::string value)
    {
        _texts.push_back({std::move(name), std::move(value)});
    }
    // Rebuilds the records and the pointer array on every call. The result stays valid only while
    // this object lives and until the next add or array call, since it points into _texts and
    // _records.
    CAMStrSearchCriteria** array()
    {
        _records.clear();
        _records.reserve(_texts.size());
        for (auto& t : _texts)
            _records.push_back(CAMStrSearchCriteria{t.first.c_str(), t.second.c_str()});
        _pointers.clear();
        for (auto& r : _records)
            _pointers.push_back(&r);
        _pointers.push_back(nullptr);
        return _pointers.data();
    }

private:
    std::vector<std::pair<std::string, std::string>> _texts;
    std::vector<CAMStrSearchCriteria> _records;
    std::vector<CAMStrSearchCriteria*> _pointers;
};

} // namespace

JobList::JobList(const Session* session) : List(session) {}
// Copies the shared_ptrs, so both lists hold the same Job objects.
JobList::JobList(const JobList& other) : List(other), IJobList(other), _jobs(other._jobs) {}
JobList::JobList(JobList&& other) : List(std::move(other)), IJobList(), _jobs(std::move(other._jobs))
{
    other._jobs.clear();
}
JobList& JobList::operator=(const JobList& other)
{
    List::operator=(other);
    _jobs = other._jobs;
    return *this;
}
JobList& JobList::operator=(JobList&& other)
{
    if (this != &other) {
        List::operator=(std::move(other));
        _jobs = std::move(other._jobs);
        other._jobs.clear();
    }
    return *this;
}
JobList::~JobList() = default;

size_t JobList::getCount() const { return _jobs.size(); }

// shared_ptr takes the job before the push, so a failed push_back deletes it instead of leaking
// it.
void JobList::add(Job* job)
{
    std::shared_ptr<Job> held(job);
    _jobs.push_back(std::move(held));
}

// Values outside 0 to 6 are logged and throw NOT_FOUND.
const char* JobList::getFieldName(ZEL_JOB_FILTER filter) const
{
    const int32_t value = filter;
    if (value < 0 || value >= kFilterCount) {
        getSession()->log(CAM_LOG_ERROR, "JobList::getFieldName", "Invalid Filter !");
        throw ZEL_CAM_RC_ERR_NOT_FOUND;
    }
    return kFilterNames[value];
}

void JobList::send(CAMStrSearchCriteria** criteria, const char* where)
{
    Session* session = getSession();
    const CamRetCode rc =
        CAMGetJobList(getCamCtx(), rows::append<JobList, Job, CAMStr_Job>, Job::columns(), this, criteria);
    if (rc != ZEL_CAM_RC_OK) {
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, where, "Can't get job list");
        throw rc;
    }
}

// The caller's array is sent as is, with no LIMIT or ORDER added.
void JobList::load(CAMStrSearchCriteria** criteria) { send(criteria, kWhereByFilter); }

// For example, filter 6 with value 42 sends J_NODE=42, LIMIT=333 and ORDER=J_STAMPS,J_NODE.
void JobList::load(ZEL_JOB_FILTER filter, int64_t value)
{
    Criteria criteria;
    criteria.add(getFieldName(filter), decimal(value));
    criteria.add(kLimit, kLimitValue);
    criteria.add(kOrder, kOrderValue);
    send(criteria.array(), kWhereByFilter);
}

void JobList::load(ZEL_JOB_STATUS status, int64_t after, ZEL_JOB_FILTER afterColumn, int64_t before,
                   ZEL_JOB_FILTER beforeColumn)
{
    // A zero status and bounds of zero or less add no criterion. An after of 1000 on filter 0
    // becomes ">_J_STAMPS" = "1000".
    Criteria criteria;
    if (status != 0)
        criteria.add("J_STATUS", decimal(status));
    if (after > 0)
        criteria.add(std::string(">_") + getFieldName(afterColumn), decimal(after));
    if (before > 0)
        criteria.add(std::string("<_") + getFieldName(beforeColumn), decimal(before));
    criteria.add(kLimit, kLimitValue);
    criteria.add(kOrder, kOrderValue);
    send(criteria.array(), kWhereByStatus);
}

ZEL_bool_t JobList::exists(int64_t node) const
{
    for (const auto& job : _jobs)
        if (job->getJobNode() == node)
            return ZEL_TRUE;
    return ZEL_FALSE;
}

// The Job copy constructor reloads from the server when the node is positive and may throw a
// CamRetCode; a failed allocation returns null.
IJob* JobList::copyOf(const Job* job) const
{
    Job* copy = new (std::nothrow) Job(job);
    return copy;
}

// Any index at or past getCount() logs and throws NOT_FOUND.
IJob* JobList::getJobByIndex(size_t index) const
{
    if (index >= _jobs.size()) {
        Session* session = getSession();
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, "JobList::getJobByindex()", "Value out of range");
        throw ZEL_CAM_RC_ERR_NOT_FOUND;
    }
    return copyOf(_jobs[index].get());
}

// Returns a copy of the first job with that node; when none matches, it logs and throws NOT_FOUND.
IJob* JobList::getJobByNode(int64_t node) const
{
    for (const auto& job : _jobs)
        if (job->getJobNode() == node)
            return copyOf(job.get());
    Session* session = getSession();
    session->pushLastError(1);
    session->log(CAM_LOG_ERROR, "JobList::getJobByNode()", "Job not in list");
    throw ZEL_CAM_RC_ERR_NOT_FOUND;
}

} // namespace ZEL
