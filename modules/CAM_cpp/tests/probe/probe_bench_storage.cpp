// bench-storage: an instance's digest list or a storage manager's media
// list loaded again and again, for the benchmarks; the server client alone
// is connected (one request), the instance and the manager made from
// records without a request.
#include <stdio.h>
#include <string.h>

#include <memory>

#include "probe_session.h"

namespace {

int benchStorage(int argc, char** argv)
{
    int64_t rounds = 0;
    if (argc < 2 || !probe::parseInt64(argv[1], rounds) || rounds < 0 ||
        (strcmp(argv[0], "digests") != 0 && strcmp(argv[0], "media") != 0))
        return probe::usageError("bench-storage digests|media N");
    const bool digests = strcmp(argv[0], "digests") == 0;
    std::unique_ptr<ZEL::ISession> s(new_ISession());
    auto* session = dynamic_cast<ZEL::Session*>(s.get());
    int64_t sum = 0;
    try {
        if (!probe::connectClientOnly(*session))
            return 1;
        CAMStr_INSTANCE instanceRow{};
        instanceRow.I_NODE = 8001;
        instanceRow.O_NODE = 5001;
        ZEL::ArchiveObjectInstance instance(session, &instanceRow);
        CAMStr_StorageManager managerRow{};
        managerRow.SM_NODE = 7;
        managerRow.SM_TYPE = 10;
        ZEL::StorageManager manager(session, &managerRow);
        for (int64_t i = 0; i < rounds; ++i) {
            if (digests) {
                std::unique_ptr<ZEL::IDigestList> list(instance.getDigestList());
                sum += static_cast<int64_t>(list->getCount());
            } else {
                std::unique_ptr<ZEL::IMediaList> list(manager.getMediaList());
                for (uint64_t n = 0; n < list->getCount(); ++n) {
                    std::unique_ptr<ZEL::IMedia> m(list->getMedia(n));
                    sum += m->isAvailable() ? 1 : 0;
                }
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

ZEL_PROBE_COMMAND("bench-storage",
                  "digests|media N (an instance's digests or a storage manager's media loaded N times; the server "
                  "client alone connected)",
                  benchStorage);
