// bench-archives: the Session's archive list or root organisation list
// loaded again and again, for the benchmarks; the server client alone is
// connected (one request).
#include <stdio.h>
#include <string.h>

#include <memory>

#include "probe_session.h"

namespace {

int benchArchives(int argc, char** argv)
{
    return probe::runBench(argc, argv, "bench-archives list|orgs N", {"list", "orgs"},
                           [](ZEL::Session& session, size_t kind, int64_t rounds) {
        int64_t sum = 0;
        for (int64_t i = 0; i < rounds; ++i) {
            if (kind == 0) {
                std::unique_ptr<ZEL::IArchiveList> list(session.getArchiveList());
                sum += static_cast<int64_t>(list->getCount());
            } else {
                std::unique_ptr<ZEL::IArchiveOrganisationList> list(session.getRootArchiveOrganisationList());
                sum += static_cast<int64_t>(list->getCount());
            }
        }
        return sum;
    });
}

} // namespace

ZEL_PROBE_COMMAND("bench-archives",
                  "list|orgs N (the archive list or the root organisation list loaded N times; the server client "
                  "alone connected)",
                  benchArchives);
