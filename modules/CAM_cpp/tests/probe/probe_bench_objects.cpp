// bench-objects: one archived object listed or moved again and again, for
// the benchmarks; the server client alone is connected (one request) and
// the object is made from a record (nothing sent).
#include <stdio.h>
#include <string.h>

#include <memory>

#include "probe_session.h"

namespace {

int benchObjects(int argc, char** argv)
{
    int64_t rounds = 0;
    if (argc < 2 || !probe::parseInt64(argv[1], rounds) || rounds < 0 ||
        (strcmp(argv[0], "ls") != 0 && strcmp(argv[0], "cd") != 0))
        return probe::usageError("bench-objects ls|cd N");
    const bool listing = strcmp(argv[0], "ls") == 0;
    std::unique_ptr<ZEL::ISession> s(new_ISession());
    auto* session = dynamic_cast<ZEL::Session*>(s.get());
    int64_t sum = 0;
    try {
        if (!probe::connectClientOnly(*session))
            return 1;
        CAMStr_Archive a{};
        a.A_NODE = 12;
        a.A_NAME = const_cast<char*>("Demo");
        a.O_NODE = 13;
        ZEL::Archive archive(session, &a);
        CAMStr_Object root{};
        root.O_NAME = const_cast<char*>("Demo");
        root.O_LIKE_DIR = 1;
        root.O_NODE = 13;
        root.I_NODE = CAM_UNSET_LONG;
        root.I_OS_MTIME = CAM_UNSET_LONG;
        ZEL::ArchiveObject object(&archive, "/", &root);
        for (int64_t i = 0; i < rounds; ++i) {
            if (listing) {
                std::unique_ptr<ZEL::IArchiveObjectList> list(object.ls());
                sum += static_cast<int64_t>(list->getCount());
            } else {
                object.cd((i & 1) ? "/docs" : "/projects");
                sum += object.getObjectNode();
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

ZEL_PROBE_COMMAND("bench-objects",
                  "ls|cd N (one object listed or moved N times; the server client alone connected)", benchObjects);
