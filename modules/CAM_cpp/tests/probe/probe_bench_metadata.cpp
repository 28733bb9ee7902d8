// bench-metadata: the Session's criterion list loaded again and again on
// one connection, for the benchmark. The server client alone is connected
// (one request), so that the run is the loads themselves.
#include <stdio.h>

#include <memory>

#include "probe_session.h"

namespace {

int benchMetadata(int argc, char** argv)
{
    int64_t rounds = 0;
    if (argc < 1 || !probe::parseInt64(argv[0], rounds) || rounds < 0)
        return probe::usageError("bench-metadata N");
    std::unique_ptr<ZEL::ISession> s(new_ISession());
    auto* session = dynamic_cast<ZEL::Session*>(s.get());
    uint64_t sum = 0;
    try {
        probe::initModule(*session);
        CamRetCode rc = CAM_Connect(session->getCAMModuleContext(), 16384, "App", "3.15.0.11", nullptr);
        if (rc != ZEL_CAM_RC_OK) {
            printf("connect %d\n", static_cast<int>(rc));
            return 1;
        }
        for (int64_t i = 0; i < rounds; ++i) {
            std::unique_ptr<ZEL::IMetadataList> list(s->getMetadataList());
            sum += list->getCount();
        }
        CAM_Disconnect(session->getCAMModuleContext());
    } catch (...) {
        printf("%s\n", probe::thrownText().c_str());
        return 1;
    }
    printf("metadata %lld rounds elements=%llu\n", static_cast<long long>(rounds), static_cast<unsigned long long>(sum));
    return 0;
}

} // namespace

ZEL_PROBE_COMMAND("bench-metadata", "N (the criterion list loaded N times; the server client alone connected)",
                  benchMetadata);
