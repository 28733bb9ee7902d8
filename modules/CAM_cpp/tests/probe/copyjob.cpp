// job-rel: a job's relations (father, brothers, children), the media of
// its queues, its metadata read and set, and a line of the server's log
// attached to it.
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

#include "probe_session.h"

namespace {

using probe::node;

void printJobNode(const ZEL::IJob& job) { printf("job %s\n", node(job.getJobNode()).c_str()); }

void printJobs(const ZEL::IJobList& list)
{
    printf("jobs %zu\n", list.getCount());
    for (size_t i = 0; i < list.getCount(); ++i) {
        std::unique_ptr<ZEL::IJob> j(list.getJobByIndex(i));
        printJobNode(*j);
    }
}

void printMetadata(const ZEL::IMetadataList& list)
{
    printf("metadata %llu\n", static_cast<unsigned long long>(list.getCount()));
    for (uint64_t i = 0; i < list.getCount(); ++i) {
        std::unique_ptr<ZEL::IMetadata> m(list.getMetadata(i));
        const char* value = m->getStringValue();
        printf("  %s=%s\n", m->getName(), value ? value : "(null)");
    }
}

// NAME=VALUE...: the job's values with those set, sent as the job's list.
void setMetadata(ZEL::Session& s, const ZEL::IJob& job, int argc, char** argv)
{
    std::unique_ptr<ZEL::IMetadataList> list(job.getMetadataList());
    std::unique_ptr<ZEL::IMetadataList> all;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : arg.substr(eq + 1);
        std::unique_ptr<ZEL::IMetadata> copy;
        if (list->exists(name.c_str())) {
            copy.reset(list->getMetadata(name.c_str(), ZEL_FALSE, ZEL::ZEL_METADATA_TYPE(0), ZEL_FALSE, ZEL_TRUE));
        } else {
            if (!all)
                all.reset(static_cast<ZEL::ISession&>(s).getMetadataList());
            copy.reset(all->getMetadata(name.c_str(), ZEL_FALSE, ZEL::ZEL_METADATA_TYPE(0), ZEL_FALSE, ZEL_TRUE));
        }
        copy->setStringValue(value.c_str());
        list->addMetadata(copy.get(), ZEL_TRUE);
    }
    job.setMetadataList(list.get());
    printf("stored\n");
}

// NODE father|brothers|children|media|metadata|set-metadata NAME=VALUE...|log TEXT
int jobRel(int argc, char** argv)
{
    static const char kUsage[] = "job-rel NODE father|brothers|children|media|metadata|set-metadata NAME=VALUE...|"
                                 "log TEXT";
    int64_t jobNode = 0;
    if (argc < 2 || !probe::parseInt64(argv[0], jobNode))
        return probe::usageError(kUsage);
    const std::string what = argv[1];
    if (what == "log" && argc < 3)
        return probe::usageError(kUsage);
    return probe::withSession([&](ZEL::Session& s) {
        std::unique_ptr<ZEL::IJob> job(static_cast<ZEL::ISession&>(s).getJob(jobNode));
        if (what == "father") {
            std::unique_ptr<ZEL::IJob> father(job->getFather());
            printJobNode(*father);
        } else if (what == "brothers") {
            std::unique_ptr<ZEL::IJobList> list(job->getBrothers());
            printJobs(*list);
        } else if (what == "children") {
            std::unique_ptr<ZEL::IJobList> list(job->getChildren());
            printJobs(*list);
        } else if (what == "media") {
            std::unique_ptr<ZEL::IMediaList> media(job->getMediaList());
            printf("media %llu\n", static_cast<unsigned long long>(media->getCount()));
            for (uint64_t i = 0; i < media->getCount(); ++i) {
                std::unique_ptr<ZEL::IMedia> m(media->getMedia(i));
                printf("medium %s %s\n", node(m->getNode()).c_str(), m->getName());
            }
        } else if (what == "metadata") {
            std::unique_ptr<ZEL::IMetadataList> list(job->getMetadataList());
            printMetadata(*list);
        } else if (what == "set-metadata") {
            setMetadata(s, *job, argc - 2, argv + 2);
        } else if (what == "log") {
            job->logToServer("probe", "zelcamcpp_probe", "copyjob.cpp", "jobRel", 1, CAM_LOG_INFORMATION, argv[2]);
            printf("logged\n");
        } else {
            printf("unknown relation %s\n", what.c_str());
        }
    });
}

} // namespace

ZEL_PROBE_COMMAND("job-rel",
                  "NODE father|brothers|children|media|metadata|set-metadata NAME=VALUE...|log TEXT "
                  "(a job's relations, media, metadata and server log)",
                  jobRel);
