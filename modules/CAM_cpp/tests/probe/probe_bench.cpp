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
    return probe::runBench(argc, argv, "bench host-info|platforms|metadata N", {"host-info", "platforms", "metadata"},
                           [](ZEL::Session& session, size_t kind, int64_t rounds) {
        int64_t sum = 0;
        for (int64_t i = 0; i < rounds; ++i) {
            if (kind == 0) {
                std::unique_ptr<ZEL::IHostInfo> host(session.getHostInfo("bench-host"));
                sum += host->getPlatformNode();
            } else if (kind == 1) {
                std::unique_ptr<ZEL::IArchivingPlatformList> list(session.getArchivingPlatformList());
                sum += static_cast<int64_t>(list->getCount());
            } else {
                std::unique_ptr<ZEL::IMetadataList> list(static_cast<ZEL::ISession&>(session).getMetadataList());
                sum += static_cast<int64_t>(list->getCount());
            }
        }
        return sum;
    });
}

} // namespace

ZEL_PROBE_COMMAND("bench",
                  "host-info|platforms|metadata N (the look-ups or the criterion list repeated; the server client "
                  "alone connected)",
                  bench);
