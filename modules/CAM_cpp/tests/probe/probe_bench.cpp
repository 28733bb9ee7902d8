// bench: the Session's server look-ups and loads repeated, for the benchmarks. The
// server client alone is connected (CAM_Connect: one request), so that the
// run is the look-ups themselves; the Session's own connect would also load
// the platforms and proxies.
#include <stdio.h>
#include <string.h>

#include <memory>

#include "probe_session.h"

namespace {

int bench(int argc, char** argv)
{
    int64_t rounds = 0;
    if (argc < 2 || !probe::parseInt64(argv[1], rounds) || rounds < 0)
        return probe::usageError("bench host-info|platforms|metadata N");
    const char* what = argv[0];
    if (strcmp(what, "host-info") != 0 && strcmp(what, "platforms") != 0 && strcmp(what, "metadata") != 0)
        return probe::usageError("bench host-info|platforms|metadata N");
    std::unique_ptr<ZEL::ISession> s(new_ISession());
    auto* session = dynamic_cast<ZEL::Session*>(s.get());
    int64_t sum = 0;
    try {
        if (!probe::connectClientOnly(*session))
            return 1;
        for (int64_t i = 0; i < rounds; ++i) {
            if (what[0] == 'h') {
                std::unique_ptr<ZEL::IHostInfo> host(session->getHostInfo("bench-host"));
                sum += host->getPlatformNode();
            } else if (what[0] == 'p') {
                std::unique_ptr<ZEL::IArchivingPlatformList> list(session->getArchivingPlatformList());
                sum += static_cast<int64_t>(list->getCount());
            } else {
                std::unique_ptr<ZEL::IMetadataList> list(s->getMetadataList());
                sum += static_cast<int64_t>(list->getCount());
            }
        }
        CAM_Disconnect(session->getCAMModuleContext());
    } catch (...) {
        printf("%s\n", probe::thrownText().c_str());
        return 1;
    }
    printf("%s %lld rounds checksum=%lld\n", what, static_cast<long long>(rounds), static_cast<long long>(sum));
    return 0;
}

} // namespace

ZEL_PROBE_COMMAND("bench",
                  "host-info|platforms|metadata N (the look-ups or the criterion list repeated; the server client "
                  "alone connected)",
                  bench);
