// bench-restore: restore jobs driven for the benchmarks, on an archive and
// objects built from records (no request for them); the server client
// alone is connected (one request).
//   immediate N  one job, then N objects of one file each given at once
//                (one "create_queue_restitution_class" each)
//   auto N       one automatized job with capacity 81 "1", N objects to one
//                target, closed (one class, the batches, "close_job")
#include <stdio.h>

#include <memory>
#include <string>

#include "probe_session.h"

namespace {

int benchRestore(int argc, char** argv)
{
    return probe::runBench(argc, argv, "bench-restore immediate|auto N", {"immediate", "auto"},
                           [](ZEL::Session& session, size_t kind, int64_t rounds) {
        CAMStr_Archive row = CAMZero_Archive;
        row.A_NODE = 3;
        row.A_NAME = const_cast<char*>("Demo");
        row.O_NODE = 4;
        ZEL::Archive archive(&session, &row);
        std::unique_ptr<ZEL::ICapacityList> capacities(static_cast<ZEL::ISession&>(session).getEmptyCapacityList());
        if (kind == 1)
            capacities->addCapacity(new_IJobCapacity(static_cast<ZEL::ZEL_CAPA>(81), "1"));
        std::unique_ptr<ZEL::IRetrievalJob> job(archive.createRestoreJob(
            capacities.get(), static_cast<ZEL::ZEL_JOB_RETRIEVAL_MODE>(-1), static_cast<ZEL::ZEL_JOB_PRIORITY>(100)));
        job->setAutomatization(kind == 1);
        std::unique_ptr<ZEL::IStorageNavigator> target(session.getPrimaryStorageNavigator());
        target->cd(probe::driveForm("/tmp").c_str());
        CAMStr_Object record = CAMZero_Object;
        record.A_NODE = 3;
        record.O_TYPE = 1;
        record.I_BCK_DATE = 1700000000;
        int64_t sum = 0;
        for (int64_t i = 0; i < rounds; ++i) {
            record.O_NODE = 1000 + i;
            ZEL::ArchiveObject object(&archive, "/clips/clip.mxf", &record);
            if (job->retrieveObject(target.get(), &object, 12, nullptr, nullptr) == ZEL_CAM_RC_OK)
                ++sum;
        }
        if (kind == 1) {
            ZEL_bool_t execute = ZEL_FALSE;
            if (job->close(&execute, nullptr, nullptr) == ZEL_CAM_RC_OK)
                sum += 1000000;
        }
        return sum;
    });
}

} // namespace

ZEL_PROBE_COMMAND("bench-restore",
                  "immediate|auto N (N objects given to one restore job at once, or collected and sent by close; "
                  "the server client alone connected)",
                  benchRestore);
