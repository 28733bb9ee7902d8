// The end of a request's life on the archive server, as the pull and push
// requests share it: the worker follows the job the request made until it
// ends (UpdateJob), or the host cancels it (CancelZELJob). Every server
// call runs under the request's GuardServer, whose catch lines (in the log
// file and in the server's logs) name the request's source file and the
// line it called from; what the kinds do differently is said by a
// JobFollowing.
#ifndef ZEL_INTERPLAY_DETJOBFOLLOW_H
#define ZEL_INTERPLAY_DETJOBFOLLOW_H

#include <stdint.h>

#include <optional>
#include <string>

#include "detcontrolv2.h"
#include "zel/camcpp/types.h"

// The poll period of a running job.
constexpr int64_t kJobPollMs = 20000;

// How one request kind follows its job.
struct JobFollowing {
    const char* function;     // the request's UpdateJob, in the catch lines
    const char* job;          // the job's interface, before each call's name
    const char* loop;         // what the polling loop's catch line names
    int target;               // where the catches of the calls go
    int volumeTarget;         // where those of the first refresh and the last volume go
    bool stopsEarly;          // a stop asked for is looked at before the first refresh and the loop
    bool doneFromZero;        // the done volume starts again at 0 after the first refresh
    bool totalInLoop;         // a total still 0 is asked for again in the loop
};

// The answer to a follow-up without a job: nothing moved, the job is over.
inline uint32_t NoJobToFollow(DETControlV2& request)
{
    request.done = 0;
    request.total = 0;
    request.SetState(Av::DETEx::keSuccess, 0);
    return ZEL::ZEL_JOB_STATUS_TERMINATED;
}

// Follows the job to its end, publishing its volumes and percentage (made by
// percentOf from the running one and the job's), polled every kJobPollMs:
// its status, its node in *jobNode. Nothing when a call failed or the
// request was told to stop: the server's job is then left as it is.
template <class Job, class PercentOf>
std::optional<uint32_t> FollowJob(DETControlV2& request, Job* job, int64_t* jobNode, const JobFollowing& how,
                                  PercentOf percentOf, const char* file, int line)
{
    const std::string prefix = std::string(how.job) + "->";
    auto guarded = [&](const char* call, int target, auto body) {
        return request.GuardServer(false, (prefix + call).c_str(), target, how.function, file, line, body);
    };
    int64_t node = 0;
    if (!guarded("getJobNode", how.target, [&] {
            node = job->getJobNode();
            return true;
        }))
        return std::nullopt;
    if (how.stopsEarly && request.StopRequested())
        return std::nullopt;
    if (!guarded("refresh", how.volumeTarget, [&] {
            job->refresh();
            request.total = job->getGlobalExpectedVolume();
            return true;
        }))
        return std::nullopt;
    if (how.doneFromZero)
        request.done = 0;
    request.SetState(Av::DETEx::keSuccess, 0);

    // The loop ends with the job, or early when the request is told to stop
    // (the host closed the transaction).
    bool stopped = false;
    if (!request.GuardServer(false, how.loop, how.target, how.function, file, line, [&] {
            if (how.stopsEarly && request.StopRequested()) {
                stopped = true;
                return true;
            }
            job->refresh();
            while (job->isActive()) {
                request.done = job->getGlobalVolume();
                if (how.totalInLoop && request.total == 0)
                    request.total = job->getGlobalExpectedVolume();
                request.percent = percentOf(request.percent, job->computePercent());
                request.SetState(Av::DETEx::keSuccess, 1);
                if (request.Wait(kJobPollMs) || request.StopRequested()) {
                    stopped = true;
                    return true;
                }
                job->refresh();
            }
            job->refresh();
            return true;
        }))
        return std::nullopt;
    if (stopped)
        return std::nullopt;
    if (!guarded("getGlobalVolume", how.volumeTarget, [&] {
            request.done = job->getGlobalVolume();
            request.percent = static_cast<uint32_t>(job->computePercent());
            return true;
        }))
        return std::nullopt;
    request.SetState(Av::DETEx::keSuccess, 0);
    uint32_t status = 0;
    if (!guarded("getStatus", how.target, [&] {
            status = static_cast<uint32_t>(job->getStatus());
            return true;
        }))
        return std::nullopt;
    *jobNode = node;
    return status;
}

// Cancels the job on the server: false when the call failed (logged to the
// session's server log).
template <class Job>
bool CancelJob(DETControlV2& request, Job* job, const char* call, const char* function, const char* file, int line)
{
    return request.GuardServer(false, call, 1, function, file, line, [&] {
        job->cancel();
        return true;
    });
}

#endif
