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
    int64_t rounds = 0;
    if (argc < 2 || !probe::parseInt64(argv[1], rounds) || rounds < 0 ||
        (strcmp(argv[0], "list") != 0 && strcmp(argv[0], "orgs") != 0))
        return probe::usageError("bench-archives list|orgs N");
    const bool lists = strcmp(argv[0], "list") == 0;
    std::unique_ptr<ZEL::ISession> s(new_ISession());
    auto* session = dynamic_cast<ZEL::Session*>(s.get());
    int64_t sum = 0;
    try {
        if (!probe::connectClientOnly(*session))
            return 1;
        for (int64_t i = 0; i < rounds; ++i) {
            if (lists) {
                std::unique_ptr<ZEL::IArchiveList> list(session->getArchiveList());
                sum += static_cast<int64_t>(list->getCount());
            } else {
                std::unique_ptr<ZEL::IArchiveOrganisationList> list(session->getRootArchiveOrganisationList());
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

ZEL_PROBE_COMMAND("bench-archives",
                  "list|orgs N (the archive list or the root organisation list loaded N times; the server client "
                  "alone connected)",
                  benchArchives);
