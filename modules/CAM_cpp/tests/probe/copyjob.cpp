// copy: a copy job made from a capacity list or from job parameters, and
// pairs of locations added to it.
// job-rel: a job's relations (father, brothers, children), the media of
// its queues, its metadata read and set, and a line of the server's log
// attached to it.
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "probe_session.h"
#include "zel/win/names.h"

namespace {

using probe::node;

// Prints one line holding the job's node.
void printJobNode(const ZEL::IJob& job) { printf("job %s\n", node(job.getJobNode()).c_str()); }

// Prints the count, then one node line per job, deleting each job after it is printed.
void printJobs(const ZEL::IJobList& list)
{
    printf("jobs %zu\n", list.getCount());
    for (size_t i = 0; i < list.getCount(); ++i) {
        std::unique_ptr<ZEL::IJob> j(list.getJobByIndex(i));
        printJobNode(*j);
    }
}

// A null string value prints as "(null)" rather than being handed to printf.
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
    // Starts from the job's own list, so values that are not named are sent back as they were. A
    // name missing from that list is copied from the Session's full metadata list, which is
    // fetched once, on the first such name. A word without '=' sets an empty value; for example
    // "A=1 B" sets A to "1" and B to "".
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
    // The whole list, with the new values, is written back in a single call.
    job.setMetadataList(list.get());
    printf("stored\n");
}

// NODE father|brothers|children|media|metadata|set-metadata NAME=VALUE...|log TEXT
int jobRel(int argc, char** argv)
{
    static const char kUsage[] = "job-rel NODE father|brothers|children|media|metadata|set-metadata NAME=VALUE...|"
                                 "log TEXT";
    int64_t jobNode = 0;
    // NODE must parse as a number. "log" also needs its text word.
    if (argc < 2 || !probe::parseInt64(argv[0], jobNode))
        return probe::usageError(kUsage);
    const std::string what = argv[1];
    if (what == "log" && argc < 3)
        return probe::usageError(kUsage);
    return probe::withSession([&](ZEL::Session& s) {
        // The job is looked up through the ISession interface of the Session.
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
            // An unknown relation prints a line inside the session instead of giving a usage
            // error.
            printf("unknown relation %s\n", what.c_str());
        }
    });
}

// local:PATH (this host's navigator, PATH a Linux path) or H:OSTYPE:PATH (a navigator on the
// archiving platform of node H), moved to PATH. A platform navigator
// reads its platform, which must outlive it: kept in `platforms`.
ZEL::IStorageNavigator* navigatorOf(ZEL::Session& s, const std::string& where,
                                    std::vector<std::unique_ptr<ZEL::IArchivingPlatform>>& platforms)
{
    ZEL::ISession& session = s;
    std::unique_ptr<ZEL::IStorageNavigator> nav;
    std::string path;
    // "local:" is six characters, so the rest of the word is the Linux path.
    if (where.compare(0, 6, "local:") == 0) {
        nav.reset(session.getPrimaryStorageNavigator());
        path = probe::driveForm(where.substr(6));
    } else {
        // The word is split at its first two colons: node, OS type, and a path that may hold more
        // colons. Example: "5:UNIX:/a:b" gives node 5, OS type "UNIX" and path "/a:b". A missing
        // second colon or a node that does not parse throws ZEL_CAM_RC_ERR_PARAM.
        const size_t first = where.find(':');
        const size_t second = first == std::string::npos ? first : where.find(':', first + 1);
        int64_t host = 0;
        if (second == std::string::npos || !probe::parseInt64(where.substr(0, first).c_str(), host))
            throw ZEL_CAM_RC_ERR_PARAM;
        std::unique_ptr<ZEL::IArchivingPlatformList> list(session.getArchivingPlatformList());
        // The platform is moved into the caller's vector so it stays alive after this platform
        // list is destroyed at the end of the block.
        platforms.emplace_back(list->getArchivingPlatformByNode(host));
        const std::string osType = where.substr(first + 1, second - first - 1);
        nav.reset(session.getStorageNavigator(platforms.back().get(), osType.c_str()));
        path = where.substr(second + 1);
    }
    nav->cd(path.c_str());
    // The caller takes ownership of the navigator.
    return nav.release();
}

// [--form list|param] [--type T] [--caps K=V,...] [--mode M] then pair SRC DST, ca 0|1, setmode M, close
int copy(int argc, char** argv)
{
    std::string form = "list", caps;
    // Type 17 is used only by the param form. Mode 0 is passed as the copy mode when --mode is
    // absent.
    int32_t mode = 0, type = 17;
    bool withCaps = false;
    int a = 0;
    // An option is read only while a value word follows it. --mode and --type are parsed inside
    // the condition, so a bad number falls through to the unknown-option error. The form is
    // checked after the loop.
    for (; a + 1 < argc && strncmp(argv[a], "--", 2) == 0; a += 2) {
        const std::string option = argv[a];
        if (option == "--form")
            form = argv[a + 1];
        else if (option == "--caps")
            caps = argv[a + 1], withCaps = true;
        else if ((option == "--mode" && probe::parseInt32(argv[a + 1], mode)) ||
                 (option == "--type" && probe::parseInt32(argv[a + 1], type)))
            continue;
        else
            return probe::usageError("copy: unknown option");
    }
    if (form != "list" && form != "param")
        return probe::usageError("copy --form list|param");
    return probe::withSession([&](ZEL::Session& s) {
        ZEL::ISession& session = s;
        std::vector<std::unique_ptr<ZEL::IArchivingPlatform>> platforms;
        // The capacity list exists only with --caps. Otherwise it is null: the list form passes
        // that null on, and the param form leaves the capacities unset.
        std::unique_ptr<ZEL::ICapacityList> list(withCaps ? probe::capacitiesOf(s, caps) : nullptr);
        std::unique_ptr<ZEL::ICopyJob> job;
        const auto copyMode = static_cast<ZEL::ZEL_JOB_COPY_MODE>(mode);
        if (form == "list") {
            // The list form always uses priority 100.
            job.reset(session.createCopyJob(list.get(), copyMode, static_cast<ZEL::ZEL_JOB_PRIORITY>(100)));
        } else {
            // The parameters start as a backup job, and the type is then replaced by --type, 17 by
            // default.
            std::unique_ptr<ZEL::IJobParam> p(new_IJobParam(ZEL::ZEL_JOB_TYPE_BACKUP));
            p->setJobType(static_cast<ZEL::ZEL_JOB_TYPE>(type));
            p->setJobCopyMode(copyMode);
            if (list)
                p->setCapacityList(list.get());
            job.reset(session.createCopyJob(p.get()));
        }
        printf("copy-job %s %s\n", node(job->getJobNode()).c_str(),
               dynamic_cast<ZEL::CopyJob&>(*job).toString().c_str());
        // Each action runs in its own try block, so a thrown value prints through printThrown and
        // the next action still runs. An action whose words are missing falls through to "unknown
        // action".
        for (int i = a; i < argc; ++i) {
            const std::string action = argv[i];
            try {
                if (action == "pair" && i + 2 < argc) {
                    // The platforms kept for these navigators live in a vector that lasts for the
                    // whole session lambda.
                    std::unique_ptr<ZEL::IStorageNavigator> source(navigatorOf(s, argv[i + 1], platforms));
                    std::unique_ptr<ZEL::IStorageNavigator> target(navigatorOf(s, argv[i + 2], platforms));
                    i += 2;
                    printf("pair %d\n", static_cast<int>(job->addObjectOnJob(source.get(), target.get())));
                } else if (action == "ca" && i + 1 < argc) {
                    // Any word other than "0" turns the state on.
                    job->setCAState(strcmp(argv[++i], "0") == 0 ? ZEL_FALSE : ZEL_TRUE);
                } else if (action == "setmode" && i + 1 < argc) {
                    int32_t m = 0;
                    probe::parseInt32(argv[++i], m);
                    printf("previous-mode %d\n",
                           static_cast<int>(job->setJobMode(static_cast<ZEL::ZEL_JOB_COPY_MODE>(m))));
                } else if (action == "close") {
                    ZEL_bool_t execute = ZEL_FALSE;
                    char** arguments = nullptr;
                    int count = 0;
                    // close fills execute, arguments and count, but only its return code is
                    // printed.
                    printf("close %d\n", static_cast<int>(job->close(&execute, &arguments, &count)));
                } else {
                    printf("unknown action %s\n", action.c_str());
                }
            } catch (...) {
                probe::printThrown(s);
            }
            fflush(stdout);
        }
    });
}

} // namespace

// Both registrations carry the usage lines shown by their commands.
ZEL_PROBE_COMMAND("copy",
                  "[--form list|param] [--type T] [--caps K=V,...] [--mode M] then pair SRC DST (local:PATH or "
                  "H:OSTYPE:PATH), ca 0|1, setmode M, close (a copy job)",
                  copy);
ZEL_PROBE_COMMAND("job-rel",
                  "NODE father|brothers|children|media|metadata|set-metadata NAME=VALUE...|log TEXT "
                  "(a job's relations, media, metadata and server log)",
                  jobRel);
