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
    int64_t rounds = 0;
    if (argc < 2 || !probe::parseInt64(argv[1], rounds) || rounds < 0 ||
        (strcmp(argv[0], "snapshots") != 0 && strcmp(argv[0], "applications") != 0))
        return probe::usageError("bench-tasks snapshots|applications N");
    const bool snapshots = strcmp(argv[0], "snapshots") == 0;
    std::unique_ptr<ZEL::ISession> s(new_ISession());
    auto* session = dynamic_cast<ZEL::Session*>(s.get());
    int64_t sum = 0;
    try {
        if (!probe::connectClientOnly(*session))
            return 1;
        if (snapshots) {
            // The task once (its "Template" row), its list once, then the reloads.
            ZEL::Task task(session, "nightly");
            std::unique_ptr<ZEL::ISnapshotList> list(task.getSnapshotList(ZEL_FALSE));
            for (int64_t i = 0; i < rounds; ++i) {
                list->synchronize();
                sum += static_cast<int64_t>(list->getCount());
            }
        } else {
            for (int64_t i = 0; i < rounds; ++i) {
                std::unique_ptr<ZEL::IApplicationList> list(session->getApplicationList());
                sum += static_cast<int64_t>(list->getCount());
            }
        }
        CAM_Disconnect(session->getCAMModuleContext());
    } catch (...) {
        printf("%s\n", probe::thrownText().c_str());
        return 1;
    }
    printf("%s %lld rounds checksum=%lld\n", argv[0], static_cast<long long>(rounds), static_cast<long long>(sum));
    return 0;
}

} // namespace

ZEL_PROBE_COMMAND("bench-tasks",
                  "snapshots|applications N (a task's snapshot list reloaded, or the application list loaded, N "
                  "times; the server client alone connected)",
                  benchTasks);
