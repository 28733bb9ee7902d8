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
    return probe::runBench(argc, argv, "bench-storage digests|media N", {"digests", "media"},
                           [](ZEL::Session& session, size_t kind, int64_t rounds) {
        CAMStr_INSTANCE instanceRow{};
        instanceRow.I_NODE = 8001;
        instanceRow.O_NODE = 5001;
        ZEL::ArchiveObjectInstance instance(&session, &instanceRow);
        CAMStr_StorageManager managerRow{};
        managerRow.SM_NODE = 7;
        managerRow.SM_TYPE = 10;
        ZEL::StorageManager manager(&session, &managerRow);
        int64_t sum = 0;
        for (int64_t i = 0; i < rounds; ++i) {
            if (kind == 0) {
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
        return sum;
    });
}

} // namespace

ZEL_PROBE_COMMAND("bench-storage",
                  "digests|media N (an instance's digests or a storage manager's media loaded N times; the server "
                  "client alone connected)",
                  benchStorage);
