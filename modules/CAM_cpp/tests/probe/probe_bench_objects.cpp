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
    return probe::runBench(argc, argv, "bench-objects ls|cd N", {"ls", "cd"},
                           [](ZEL::Session& session, size_t kind, int64_t rounds) {
        CAMStr_Archive a{};
        a.A_NODE = 12;
        a.A_NAME = const_cast<char*>("Demo");
        a.O_NODE = 13;
        ZEL::Archive archive(&session, &a);
        CAMStr_Object root{};
        root.O_NAME = const_cast<char*>("Demo");
        root.O_LIKE_DIR = 1;
        root.O_NODE = 13;
        root.I_NODE = CAM_UNSET_LONG;
        root.I_OS_MTIME = CAM_UNSET_LONG;
        ZEL::ArchiveObject object(&archive, "/", &root);
        int64_t sum = 0;
        for (int64_t i = 0; i < rounds; ++i) {
            if (kind == 0) {
                std::unique_ptr<ZEL::IArchiveObjectList> list(object.ls());
                sum += static_cast<int64_t>(list->getCount());
            } else {
                object.cd((i & 1) ? "/docs" : "/projects");
                sum += object.getObjectNode();
            }
        }
        return sum;
    });
}

} // namespace

ZEL_PROBE_COMMAND("bench-objects",
                  "ls|cd N (one object listed or moved N times; the server client alone connected)", benchObjects);
