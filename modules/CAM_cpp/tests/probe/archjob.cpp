// archive-job: an archiving job on an archive, then actions on it in the
// order given; quick-archive: the Session's one-call archiving job.
//
//   archive-job ARCHIVE [--form list|param|direct] [--caps K=V,...] [--mode M]
//               [--priority P] [--async] [--crosslink 0|1] [--policy NAME]
//               [--rule NAME] [--digest T] ACTION...
//   ACTION: ca 0|1 | setmode M | add PATH ARCHPATH [--host N] |
//           add-platform H OSTYPE PATH ARCHPATH | excluded |
//           flush-excluded | mode-for H | close | wait
//   quick-archive ARCHIVE LOCAL ARCHPATH HOST
//
// Local paths are Linux paths, given to the navigators in their drive form;
// `add-platform` browses platform H (a name) with OSTYPE ("UNIX",
// "Windows") and adds PATH as that platform gives it. `direct` builds the
// job on the archive with the caller's capacities alone (no post-archive
// policy added, the digest type left unset unless --digest is given);
// `param` through job parameters (type 1) holding the capacities, the
// mode, the priority and whichever of --async, --crosslink, --policy and
// --rule are given. Each action prints one line (`wait`: the status lines
// until the job's status changes once); a thrown value ends the run with
// "thrown <type> <value>".
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "probe_session.h"
#include "zel/camcpp/archive.h"
#include "zel/camcpp/archiveobject.h"
#include "zel/camcpp/archivingjob.h"
#include "zel/camcpp/archivingplatformlist.h"
#include "zel/camcpp/archivingpolicy.h"
#include "zel/camcpp/capacitylist.h"
#include "zel/camcpp/jobparam.h"
#include "zel/camcpp/mediarulelist.h"
#include "zel/camcpp/storagenavigator.h"
#include "zel/camcpp/storageobjectlist.h"

namespace {

// Shared by every usage error and by the command's registration.
constexpr char kUsage[] =
    "ARCHIVE [--form list|param|direct] [--caps K=V,...] [--mode M] [--priority P] [--async] [--crosslink 0|1] "
    "[--policy NAME] [--rule NAME] [--digest T] ACTION... (ca 0|1, setmode M, add PATH ARCHPATH [--host N], "
    "add-platform H OSTYPE PATH ARCHPATH, excluded, flush-excluded, mode-for H, close, wait)";

// Defaults when an option is absent: form "list", priority 100, and mode -1 passed through as a
// ZEL_JOB_MODE as it stands. A crossLink of -1 is never passed to the job parameters. digestGiven
// alone decides whether setDigestTypeOnSelect is called, so a digest of 0 can still be asked for.
struct JobOptions {
    std::string form = "list";
    std::string caps;
    int32_t mode = -1;
    int32_t priority = 100;
    bool digestGiven = false;
    int32_t digest = 0;
    bool async = false;
    int32_t crossLink = -1; // not set
    std::string policy;
    std::string rule;
};

// Called on each status change that `wait` sees. It flushes at once so the status lines stay in
// order with the other output.
bool printStatus(const ZEL::IJob* job, void*)
{
    printf("status %d\n", static_cast<int>(job->getStatus()));
    fflush(stdout);
    return false;
}

// A null exclusion list prints "excluded none". Otherwise it prints the count, then each entry's
// full path. The navigator made for each entry is deleted after it is printed.
void printExcluded(const ZEL::IArchivingJob& job)
{
    const ZEL::IStorageObjectList* list = job.getExclusionList();
    if (list == nullptr) {
        printf("excluded none\n");
        return;
    }
    // getCount and getObject are called through a non-const pointer cast from the list the job
    // returns.
    auto* own = const_cast<ZEL::IStorageObjectList*>(list);
    printf("excluded %llu\n", static_cast<unsigned long long>(own->getCount()));
    for (uint64_t i = 0; i < own->getCount(); ++i) {
        std::unique_ptr<ZEL::IStorageNavigator> e(own->getObject(i));
        printf("  %s\n", e->getFullPath());
    }
}

int archiveJob(int argc, char** argv)
{
    if (argc < 1)
        return probe::usageError(kUsage);
    const std::string archiveName = argv[0];
    JobOptions o;
    int i = 1;
    // Each option takes two words, so i steps by 2. --async takes no value, so i is decremented
    // first for a net step of 1. Example: "A --async --mode 2 add ..." reads --async at 1, --mode
    // at 2 with value "2" at 3, and the actions start at 4. The first word not starting with "--"
    // ends the options.
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--async") {
            o.async = true;
            --i;
            continue;
        }
        // An option that takes a value but comes last is a usage error.
        if (i + 1 >= argc)
            return probe::usageError(kUsage);
        const char* value = argv[i + 1];
        bool ok = true;
        // The comma operator stores the form first, then checks it against the three allowed
        // values.
        if (opt == "--form")
            o.form = value, ok = o.form == "list" || o.form == "param" || o.form == "direct";
        else if (opt == "--caps")
            o.caps = value;
        else if (opt == "--mode")
            ok = probe::parseInt32(value, o.mode);
        else if (opt == "--priority")
            ok = probe::parseInt32(value, o.priority);
        else if (opt == "--digest")
            ok = probe::parseInt32(value, o.digest), o.digestGiven = true;
        else if (opt == "--crosslink")
            ok = probe::parseInt32(value, o.crossLink) && (o.crossLink == 0 || o.crossLink == 1);
        else if (opt == "--policy")
            o.policy = value;
        else if (opt == "--rule")
            o.rule = value;
        else
            ok = false;
        // An unknown option or a value that does not parse stops the command before any Session is
        // opened.
        if (!ok)
            return probe::usageError(kUsage);
    }
    // The remaining words are copied so the session lambda can walk them by index.
    const std::vector<std::string> actions(argv + i, argv + argc);
    return probe::withSession([&](ZEL::Session& s) {
        std::unique_ptr<ZEL::IArchive> archive(s.getArchive(archiveName.c_str()));
        std::unique_ptr<ZEL::ICapacityList> caps(probe::capacitiesOf(s, o.caps));
        std::unique_ptr<ZEL::IArchivingJob> job;
        if (o.form == "direct") {
            // `direct` calls the ArchivingJob constructor on the concrete Archive that the
            // interface points to. That form adds no policy, as the header says.
            auto* own = new ZEL::ArchivingJob(dynamic_cast<ZEL::Archive*>(archive.get()), caps.get(),
                                              static_cast<ZEL::ZEL_JOB_MODE>(o.mode),
                                              static_cast<ZEL::ZEL_JOB_PRIORITY>(o.priority));
            job.reset(own);
        } else if (o.form == "param") {
            // Job type 1 holds the capacities, mode and priority. The optional settings are
            // applied only when their options were given.
            std::unique_ptr<ZEL::IJobParam> param(new_IJobParam(static_cast<ZEL::ZEL_JOB_TYPE>(1)));
            param->setCapacityList(caps.get());
            param->setJobMode(static_cast<ZEL::ZEL_JOB_MODE>(o.mode));
            param->setJobPriority(static_cast<ZEL::ZEL_JOB_PRIORITY>(o.priority));
            if (o.async)
                param->setAsyncMode(ZEL_TRUE);
            if (o.crossLink >= 0)
                param->setCrossLink(static_cast<ZEL_bool_t>(o.crossLink));
            if (!o.policy.empty()) {
                std::unique_ptr<ZEL::IArchivingPolicy> policy(s.getArchivingPolicy(o.policy.c_str()));
                param->setArchivingPolicy(policy.get());
            }
            if (!o.rule.empty()) {
                std::unique_ptr<ZEL::IMediaRuleList> rules(s.getMediaRuleList());
                std::unique_ptr<ZEL::IMediaRule> rule(rules->getMediaRuleByName(o.rule.c_str()));
                param->setMediaRule(rule.get());
            }
            job.reset(archive->createArchiveJob(param.get()));
        } else {
            // The default "list" form passes the capacities, mode and priority straight to
            // createArchiveJob.
            job.reset(archive->createArchiveJob(caps.get(), static_cast<ZEL::ZEL_JOB_MODE>(o.mode),
                                                static_cast<ZEL::ZEL_JOB_PRIORITY>(o.priority)));
        }
        // The concrete job gives access to setDigestTypeOnSelect, getJobMode and computeJobMode.
        auto* own = dynamic_cast<ZEL::ArchivingJob*>(job.get());
        if (o.digestGiven)
            own->setDigestTypeOnSelect(o.digest);
        printf("job %s\n", probe::node(job->getJobNode()).c_str());
        for (size_t a = 0; a < actions.size(); ++a) {
            const std::string& act = actions[a];
            // Returns the k-th word after the action. A missing word throws ZEL_CAM_RC_ERR_PARAM,
            // which ends the run as a thrown value. Each branch then moves `a` past the words it
            // used.
            auto arg = [&](size_t k) -> const char* {
                if (a + k >= actions.size())
                    throw ZEL_CAM_RC_ERR_PARAM;
                return actions[a + k].c_str();
            };
            if (act == "ca") {
                int32_t on = 0;
                probe::parseInt32(arg(1), on);
                const ZEL_bool_t previous = job->setClassAutomatization(static_cast<ZEL_bool_t>(on));
                // The mode is read after the change, so the line shows the mode in force once
                // class automatization is switched.
                printf("ca previous=%d mode=%d\n", static_cast<int>(previous), static_cast<int>(own->getJobMode()));
                a += 1;
            } else if (act == "setmode") {
                int32_t mode = 0;
                probe::parseInt32(arg(1), mode);
                const ZEL::ZEL_JOB_MODE previous = job->setJobMode(static_cast<ZEL::ZEL_JOB_MODE>(mode));
                printf("setmode previous=%d\n", static_cast<int>(previous));
                a += 1;
            } else if (act == "add") {
                const std::string local = arg(1), archPath = arg(2);
                a += 2;
                bool withHost = false;
                int64_t host = 0;
                // After `a += 2`, `a` points at ARCHPATH, so "--host" is at a+1 and its value at
                // a+2 (arg(2)). Example: "add /x /y --host 7" gives host 7 and ends with a = 4.
                if (a + 1 < actions.size() && actions[a + 1] == "--host") {
                    probe::parseInt64(arg(2), host);
                    withHost = true;
                    a += 2;
                }
                // The local navigator is moved to the drive form of the Linux path. The archive
                // target starts at the root and is moved to ARCHPATH.
                std::unique_ptr<ZEL::IStorageNavigator> nav(s.getPrimaryStorageNavigator());
                nav->cd(probe::driveForm(local).c_str());
                std::unique_ptr<ZEL::IArchiveObject> target(archive->getRootObject());
                target->cd(archPath.c_str());
                // Both overloads of addObjectOnJob return a code rather than throwing it, so the
                // line prints the code.
                const CamRetCode rc = withHost ? job->addObjectOnJob(nav.get(), target.get(), host, nullptr)
                                               : job->addObjectOnJob(nav.get(), target.get(), nullptr);
                printf("add %s rc=%d\n", local.c_str(), static_cast<int>(rc));
            } else if (act == "add-platform") {
                const std::string name = arg(1), os = arg(2), path = arg(3), archPath = arg(4);
                a += 4;
                std::unique_ptr<ZEL::IArchivingPlatformList> platforms(s.getArchivingPlatformList());
                // The platform is declared before the navigator, so it is destroyed after the
                // navigator that reads it.
                std::unique_ptr<ZEL::IArchivingPlatform> platform(platforms->getArchivingPlatformByName(name.c_str()));
                std::unique_ptr<ZEL::IStorageNavigator> nav(s.getStorageNavigator(platform.get(), os.c_str()));
                nav->cd(path.c_str());
                std::unique_ptr<ZEL::IArchiveObject> target(archive->getRootObject());
                target->cd(archPath.c_str());
                const CamRetCode rc = job->addObjectOnJob(nav.get(), target.get(), nullptr);
                printf("add-platform %s %s rc=%d\n", name.c_str(), path.c_str(), static_cast<int>(rc));
            } else if (act == "wait") {
                // The callback prints each status line during the wait for one change. The final
                // status is printed afterwards.
                job->setStatusChangeCb(printStatus, nullptr);
                job->waitForStatusChange(1);
                printf("waited %d\n", static_cast<int>(job->getStatus()));
            } else if (act == "excluded") {
                printExcluded(*job);
            } else if (act == "flush-excluded") {
                job->flushExclusionList();
                printf("flushed\n");
            } else if (act == "mode-for") {
                int64_t host = 0;
                probe::parseInt64(arg(1), host);
                // Prints the mode computeJobMode chooses for that host node, with the node echoed
                // as given.
                printf("mode-for %s %d\n", arg(1), static_cast<int>(own->computeJobMode(host)));
                a += 1;
            } else if (act == "close") {
                // close gets null for all three outputs, so only its return code is printed.
                printf("close rc=%d\n", static_cast<int>(job->close(nullptr, nullptr, nullptr)));
            } else {
                // An unknown action word ends the run as a thrown ZEL_CAM_RC_ERR_PARAM.
                throw ZEL_CAM_RC_ERR_PARAM;
            }
        }
    });
}

int quickArchive(int argc, char** argv)
{
    // Exactly four words are needed. LOCAL is converted to its drive form, and the printed value
    // is the node of the job the Session returns.
    if (argc != 4)
        return probe::usageError("ARCHIVE LOCAL ARCHPATH HOST");
    return probe::withSession([&](ZEL::Session& s) {
        const int64_t node = s.quickArchive(argv[0], probe::driveForm(argv[1]).c_str(), argv[2], argv[3]);
        printf("quick-archive job %s\n", probe::node(node).c_str());
    });
}

} // namespace

// Registers both commands under their names, with their usage lines.
ZEL_PROBE_COMMAND("archive-job", kUsage, archiveJob);
ZEL_PROBE_COMMAND("quick-archive", "ARCHIVE LOCAL ARCHPATH HOST", quickArchive);
