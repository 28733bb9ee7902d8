// bench-tasks: a task's snapshot list reloaded (synchronize) or the
// application list loaded again and again, for the benchmarks; the server
// client alone is connected (one request).
#include <stdio.h>
#include <string.h>

#include <memory>

#include "probe_session.h"

namespace {

int benchTasks(int argc, char** argv)
{
    return probe::runBench(argc, argv, "bench-tasks snapshots|applications N", {"snapshots", "applications"},
                           [](ZEL::Session& session, size_t kind, int64_t rounds) {
        int64_t sum = 0;
        if (kind == 0) {
            // The task once (its "Template" row), its list once, then the reloads.
            ZEL::Task task(&session, "nightly");
            std::unique_ptr<ZEL::ISnapshotList> list(task.getSnapshotList(ZEL_FALSE));
            for (int64_t i = 0; i < rounds; ++i) {
                list->synchronize();
                sum += static_cast<int64_t>(list->getCount());
            }
        } else {
            for (int64_t i = 0; i < rounds; ++i) {
                std::unique_ptr<ZEL::IApplicationList> list(session.getApplicationList());
                sum += static_cast<int64_t>(list->getCount());
            }
        }
        return sum;
    });
}

} // namespace

ZEL_PROBE_COMMAND("bench-tasks",
                  "snapshots|applications N (a task's snapshot list reloaded, or the application list loaded, N "
                  "times; the server client alone connected)",
                  benchTasks);
