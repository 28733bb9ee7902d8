// job, job-create, job-refresh, job-cancel, job-priority, job-validate,
// job-close, job-wait, jobs-by, jobs-status: the server's jobs and job lists.
// capacities, caplist, capacity-value, capacity-regex, policies, policy,
// jobparam: capacities, archiving policies and job parameters.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "probe_session.h"
#include "zel/cam/cam_commands.h"

namespace {

// Copies the enumeration text into a std::string, so the result does not depend on the temporary
// ZEL::String.
std::string statusName(ZEL::ZEL_JOB_STATUS status) { return ZEL::String(status).c_str(); }

// toString is printed only when the object is a concrete ZEL::Job. The three flags print as 0 or
// 1.
void printJob(const ZEL::IJob& job)
{
    if (auto* full = dynamic_cast<const ZEL::Job*>(&job))
        printf("toString %s\n", full->toString().c_str());
    printf("status %s active %d canceled %d monitorable %d priority %d\n", statusName(job.getStatus()).c_str(),
           static_cast<int>(job.isActive()), static_cast<int>(job.isCanceled()),
           static_cast<int>(job.isMonitorable()), job.getPriority());
}

// Kept apart from printJob so that job() can wrap it in its own try. A throw from computePercent
// or getProgression then does not hide the status line already printed.
void printProgress(const ZEL::IJob& job)
{
    int percent = job.computePercent();
    printf("percent %d progression %.2f\n", percent, job.getProgression());
}

bool parseNode(const char* text, int64_t& node) { return probe::parseInt64(text, node); }

// Runs fn on the job of the node (getJob), printing a thrown code.
int onJob(const char* nodeText, const std::function<void(ZEL::Session&, ZEL::IJob&)>& fn)
{
    int64_t node = 0;
    if (!parseNode(nodeText, node))
        return probe::usageError("bad job node");
    return probe::withSession([&](ZEL::Session& s) {
        try {
            std::unique_ptr<ZEL::IJob> job(s.getJob(node));
            fn(s, *job);
        } catch (...) {
            probe::printThrown(s);
        }
    });
}

int job(int argc, char** argv)
{
    if (argc < 1)
        return probe::usageError("job NODE");
    return onJob(argv[0], [](ZEL::Session& s, ZEL::IJob& j) {
        printJob(j);
        // This try is separate from onJob's, so a progress failure is printed after the job's
        // status line.
        try {
            printProgress(j);
        } catch (...) {
            probe::printThrown(s);
        }
    });
}

// Creates the job row directly through CAMCreateJob with an explicit field list, not through the
// session classes. J_OS_TYPE is fixed at 1 and J_PRIORITY at 100. J_NODE is in the list and is
// printed after the call to show what the call left in the record.
int jobCreate(int argc, char** argv)
{
    int64_t archive = 0;
    int32_t type = 0;
    if (argc < 3 || !probe::parseInt64(argv[0], archive) || !probe::parseInt32(argv[2], type))
        return probe::usageError("job-create A_NODE HOST TYPE");
    return probe::withSession([&](ZEL::Session& s) {
        static const uint32_t fields[] = {0 /* J_NODE */, 25 /* A_NODE */, 34 /* J_HOST */, 24 /* J_OS_TYPE */,
                                          28 /* J_PRIORITY */, 18 /* J_TYPE */, CAM_FIELD_LIST_END};
        CAMStr_Job record = CAMZero_Job;
        record.A_NODE = archive;
        // J_HOST points into argv, which stays valid for the whole call.
        record.J_HOST = argv[1];
        record.J_OS_TYPE = 1;
        record.J_PRIORITY = 100;
        record.J_TYPE = type;
        CamRetCode rc = CAMCreateJob(s.getCAMModuleContext(), fields, &record, nullptr, nullptr, 0);
        printf("create %d node %s\n", static_cast<int>(rc), probe::node(record.J_NODE).c_str());
    });
}

int jobRefresh(int argc, char** argv)
{
    if (argc < 1)
        return probe::usageError("job-refresh NODE");
    return onJob(argv[0], [](ZEL::Session&, ZEL::IJob& j) {
        // The job is reloaded from the server before it is printed, so the output reflects the
        // reloaded state rather than the one getJob returned.
        j.refresh();
        printJob(j);
    });
}

int jobCancel(int argc, char** argv)
{
    if (argc < 1)
        return probe::usageError("job-cancel NODE");
    return onJob(argv[0], [](ZEL::Session&, ZEL::IJob& j) {
        // The return code and isCanceled are printed right after cancel. printJob then prints
        // again after a refresh, so the local flag can be compared with the reloaded state.
        CamRetCode rc = j.cancel();
        printf("cancel %d canceled %d\n", static_cast<int>(rc), static_cast<int>(j.isCanceled()));
        j.refresh();
        printJob(j);
    });
}

int jobPriority(int argc, char** argv)
{
    int32_t priority = 0;
    if (argc < 2 || !probe::parseInt32(argv[1], priority))
        return probe::usageError("job-priority NODE P");
    return onJob(argv[0], [priority](ZEL::Session&, ZEL::IJob& j) {
        // getPriority is read once right after setPriority and again after refresh. This shows
        // whether the new priority was kept locally and whether the server has it.
        CamRetCode rc = j.setPriority(static_cast<ZEL::ZEL_JOB_PRIORITY>(priority));
        printf("priority %d kept %d\n", static_cast<int>(rc), j.getPriority());
        j.refresh();
        printf("priority after refresh %d\n", j.getPriority());
    });
}

int jobValidate(int argc, char** argv)
{
    int32_t accept = 0;
    if (argc < 2 || !probe::parseInt32(argv[1], accept))
        return probe::usageError("job-validate NODE 0|1");
    return onJob(argv[0], [accept](ZEL::Session&, ZEL::IJob& j) {
        // The 0|1 argument is cast to ZEL_bool_t without a range check, so any 32-bit number is
        // passed on.
        CamRetCode rc = j.validate(static_cast<ZEL_bool_t>(accept));
        printf("validate %d\n", static_cast<int>(rc));
    });
}

// "--argv" is recognised only as the second argument; later arguments are ignored.
int jobClose(int argc, char** argv)
{
    if (argc < 1)
        return probe::usageError("job-close NODE [--argv]");
    const bool withArgv = argc > 1 && strcmp(argv[1], "--argv") == 0;
    return onJob(argv[0], [withArgv](ZEL::Session&, ZEL::IJob& j) {
        ZEL_bool_t execute = ZEL_FALSE;
        // args starts non-null and count starts at 77, so the printed "set"/"null" and count show
        // whether close overwrote them. If close leaves both alone, the line reads "argv set argc
        // 77".
        char** args = reinterpret_cast<char**>(static_cast<uintptr_t>(0x5a5a5a5a));  // stale on purpose
        int count = 77;
        CamRetCode rc = withArgv ? j.close(&execute, &args, &count) : j.close(&execute, nullptr, nullptr);
        printf("close %d execute %d", static_cast<int>(rc), static_cast<int>(execute));
        if (!withArgv) {
            printf("\n");
            return;
        }
        printf(" argv %s argc %d\n", args ? "set" : "null", count);
        // The copies outlive the next command of the session.
        j.refresh();
        // At most eight arguments are printed. When count exceeds eight, only the total is added
        // on an "args" line.
        for (int i = 0; args != nullptr && i < count && i < 8; ++i)
            printf("arg %d %s\n", i, args[i]);
        if (count > 8)
            printf("args %d\n", count);
    });
}

// Handed to the status-change callback as its void* user data. It lives on jobWait's frame, which
// outlasts the wait.
struct WaitState {
    bool stopFirst;
};

// The flush makes each change appear at once while the wait is still running. The return value is
// stopFirst, so the --stop-first flag decides what every call hands back to waitForStatusChange.
bool printChange(const ZEL::IJob* job, void* data)
{
    printf("changed %s\n", statusName(job->getStatus()).c_str());
    fflush(stdout);
    return static_cast<WaitState*>(data)->stopFirst;
}

int jobWait(int argc, char** argv)
{
    int64_t interval = 0;
    // A negative interval is rejected here, before it is cast to uint64_t for waitForStatusChange.
    if (argc < 2 || !probe::parseInt64(argv[1], interval) || interval < 0)
        return probe::usageError("job-wait NODE INTERVAL [--stop-first]");
    WaitState state{argc > 2 && strcmp(argv[2], "--stop-first") == 0};
    // The variable is only echoed, with "none" printed when it is unset or empty.
    const char* scale = getenv("ZEL_TEST_TIME_SCALE");
    printf("time scale %s\n", scale && *scale ? scale : "none");
    return onJob(argv[0], [&](ZEL::Session&, ZEL::IJob& j) {
        printf("waiting from %s\n", statusName(j.getStatus()).c_str());
        // The callback must be registered before the wait starts. state is captured by reference,
        // and onJob runs the lambda synchronously.
        j.setStatusChangeCb(printChange, &state);
        j.waitForStatusChange(static_cast<uint64_t>(interval));
        printf("waited %s\n", statusName(j.getStatus()).c_str());
    });
}

// The full count is printed, but at most sixteen jobs are listed. Each index has its own try, and
// entries that are not a concrete ZEL::Job print nothing.
void printJobList(ZEL::Session& s, const ZEL::IJobList& list)
{
    printf("jobs %zu\n", list.getCount());
    for (size_t i = 0; i < list.getCount() && i < 16; ++i) {
        try {
            std::unique_ptr<ZEL::IJob> j(list.getJobByIndex(i));
            if (auto* full = dynamic_cast<const ZEL::Job*>(j.get()))
                printf("%zu %s\n", i, full->toString().c_str());
        } catch (...) {
            probe::printThrown(s);
        }
    }
}

int jobsBy(int argc, char** argv)
{
    int32_t filter = 0;
    int64_t value = 0;
    if (argc < 2 || !probe::parseInt32(argv[0], filter) || !probe::parseInt64(argv[1], value))
        return probe::usageError("jobs-by FILTER VALUE");
    return probe::withSession([&](ZEL::Session& s) {
        try {
            // The filter is cast to ZEL_JOB_FILTER without checking that it is one of the
            // enumeration's members.
            std::unique_ptr<ZEL::IJobList> list(s.getJobList(static_cast<ZEL::ZEL_JOB_FILTER>(filter), value));
            printJobList(s, *list);
        } catch (...) {
            probe::printThrown(s);
        }
    });
}

int jobsStatus(int argc, char** argv)
{
    int32_t status = 0, afterColumn = 0, beforeColumn = 0;
    int64_t after = 0, before = 0;
    if (argc < 5 || !probe::parseInt32(argv[0], status) || !probe::parseInt64(argv[1], after) ||
        !probe::parseInt32(argv[2], afterColumn) || !probe::parseInt64(argv[3], before) ||
        !probe::parseInt32(argv[4], beforeColumn))
        return probe::usageError("jobs-status STATUS AFTER ACOL BEFORE BCOL");
    return probe::withSession([&](ZEL::Session& s) {
        try {
            // This overload takes a status plus two bounds, each paired with the filter column it
            // is compared against, e.g. "jobs-status 2 100 5 200 5".
            std::unique_ptr<ZEL::IJobList> list(s.getJobList(
                static_cast<ZEL::ZEL_JOB_STATUS>(status), after, static_cast<ZEL::ZEL_JOB_FILTER>(afterColumn),
                before, static_cast<ZEL::ZEL_JOB_FILTER>(beforeColumn)));
            printJobList(s, *list);
        } catch (...) {
            probe::printThrown(s);
        }
    });
}

// Prints each capacity's node and job value. The extra value appears only for a concrete
// ZEL::Capacity.
void printCapacities(const ZEL::ICapacityList& list)
{
    printf("capacities %llu\n", static_cast<unsigned long long>(list.getCount()));
    for (uint64_t i = 0; i < list.getCount(); ++i) {
        std::unique_ptr<ZEL::ICapacity> c(list.getCapacity(i));
        printf("%d \"%s\"", static_cast<int>(c->getCapacityNode()), c->getJobValue());
        if (auto* full = dynamic_cast<const ZEL::Capacity*>(c.get()))
            printf(" value \"%s\"", full->getValue());
        printf("\n");
    }
}

int capacities(int, char**)
{
    return probe::withSession([](ZEL::Session& s) {
        try {
            std::unique_ptr<ZEL::ICapacityList> list(s.getCapacityList());
            printCapacities(*list);
        } catch (...) {
            probe::printThrown(s);
        }
    });
}

// KIND=VALUE: a new capacity; false when the text is none.
ZEL::ICapacity* capacityOf(const char* text)
{
    // The kind is the text before the first '='; the value is the rest, pointing into the
    // argument. For example, "81=1" gives kind 81 and value "1". Without '=', or when the kind
    // does not parse, the result is nullptr.
    const char* eq = strchr(text, '=');
    int32_t kind = 0;
    if (eq == nullptr || !probe::parseInt32(std::string(text, eq).c_str(), kind))
        return nullptr;
    return new_IJobCapacity(static_cast<ZEL::ZEL_CAPA>(kind), eq + 1);
}

// Arguments are handled left to right. A --get sees only the capacities added before it, and
// --policy takes effect at its position. Words without '=' that are not flags are skipped
// silently.
int caplist(int argc, char** argv)
{
    return probe::withSession([&](ZEL::Session& s) {
        try {
            std::unique_ptr<ZEL::ICapacityList> list(s.getEmptyCapacityList());
            for (int i = 0; i < argc; ++i) {
                // Each flag needs a following argument. A trailing "--policy" with nothing after
                // it falls through to capacityOf, which returns nullptr because the word has no
                // '=', so it is ignored.
                if (strcmp(argv[i], "--policy") == 0 && i + 1 < argc) {
                    std::unique_ptr<ZEL::IArchivingPolicy> p(s.getArchivingPolicy(argv[++i]));
                    list->setArchivingPolicy(p.get());
                } else if (strcmp(argv[i], "--get") == 0 && i + 1 < argc) {
                    int64_t index = 0;
                    // The parse result is not checked. index starts at 0, so the value left by a
                    // failed parse is what getCapacity receives.
                    probe::parseInt64(argv[++i], index);
                    std::unique_ptr<ZEL::ICapacity> c(list->getCapacity(static_cast<uint64_t>(index)));
                    printf("get %d \"%s\"\n", static_cast<int>(c->getCapacityNode()), c->getJobValue());
                } else if (ZEL::ICapacity* c = capacityOf(argv[i])) {
                    list->addCapacity(c);
                }
            }
            printCapacities(*list);
        } catch (...) {
            probe::printThrown(s);
        }
    });
}

// KIND NODE [REF KNAME KVALUE] ("-" for a null text).
struct ValueArgs {
    // The three texts are REF, KNAME and KVALUE, in that order. Each stays null when it is omitted
    // or given as "-".
    int64_t kind = 0, node = 0;
    const char* texts[3] = {nullptr, nullptr, nullptr};
};

bool valueArgs(int argc, char** argv, ValueArgs& a)
{
    if (argc < 2 || !probe::parseInt64(argv[0], a.kind) || !probe::parseInt64(argv[1], a.node))
        return false;
    // For example, "5 12 - name" gives kind 5, node 12 and texts {null, "name", null}.
    for (int i = 0; i < 3 && 2 + i < argc; ++i)
        a.texts[i] = strcmp(argv[2 + i], "-") == 0 ? nullptr : argv[2 + i];
    return true;
}

int capacityValue(int argc, char** argv)
{
    ValueArgs a;
    if (!valueArgs(argc, argv, a))
        return probe::usageError("capacity-value KIND NODE [REF KNAME KVALUE]");
    return probe::withSession([&](ZEL::Session& s) {
        // value starts null, so "(null)" is printed when the call leaves it unset.
        char* value = nullptr;
        CamRetCode rc = ZEL::CapacityEngine::getCapacityValue(s.getCAMModuleContext(), a.kind, a.node, a.texts[0],
                                                              a.texts[1], a.texts[2], &value);
        printf("capacity-value %d \"%s\"\n", static_cast<int>(rc), value ? value : "(null)");
    });
}

int capacityRegex(int argc, char** argv)
{
    ValueArgs a;
    if (!valueArgs(argc, argv, a))
        return probe::usageError("capacity-regex KIND NODE [REF KNAME KVALUE]");
    return probe::withSession([&](ZEL::Session& s) {
        // value starts at a local buffer and is freed only when the call replaced it, so the
        // buffer is never passed to free. An unchanged value prints as "untouched".
        char untouched[] = "untouched";
        char* value = untouched;
        CamRetCode rc = ZEL::CapacityEngine::getRegExpOfCapacityValue(
            &s, static_cast<ZEL::ZEL_CAPA>(a.kind), a.node, a.texts[0], a.texts[1], a.texts[2], &value);
        printf("capacity-regex %d \"%s\"\n", static_cast<int>(rc), value);
        if (value != untouched)
            free(value);
    });
}

int policies(int, char**)
{
    return probe::withSession([](ZEL::Session& s) {
        try {
            std::unique_ptr<ZEL::IArchivingPoliciesList> list(s.getArchivingPolicies());
            printf("policies %llu\n", static_cast<unsigned long long>(list->getCount()));
            for (uint64_t i = 0; i < list->getCount(); ++i) {
                // Policies are fetched by index; each prints its node and its quoted name.
                std::unique_ptr<ZEL::IArchivingPolicy> p(list->getArchivingPolicyByIndex(i));
                printf("%s \"%s\"\n", probe::node(p->getNode()).c_str(), p->getName().c_str());
            }
        } catch (...) {
            probe::printThrown(s);
        }
    });
}

int policy(int argc, char** argv)
{
    if (argc < 1)
        return probe::usageError("policy NAME");
    return probe::withSession([&](ZEL::Session& s) {
        try {
            // The policy is fetched by name directly and again through the policy list's name
            // look-up. Both nodes are printed so the two paths can be compared.
            std::unique_ptr<ZEL::IArchivingPolicy> p(s.getArchivingPolicy(argv[0]));
            printf("policy %s \"%s\"\n", probe::node(p->getNode()).c_str(), p->getName().c_str());
            std::unique_ptr<ZEL::IArchivingPoliciesList> list(s.getArchivingPolicies());
            std::unique_ptr<ZEL::IArchivingPolicy> byName(list->getArchivingPolicyByName(argv[0]));
            printf("in list %s\n", probe::node(byName->getNode()).c_str());
        } catch (...) {
            probe::printThrown(s);
        }
    });
}

// The capacity list, media rule and policy may each be null, and a null one prints as "none". The
// remaining lines need the concrete JobParam class and are skipped for any other implementation.
void printParam(const ZEL::IJobParam& p)
{
    printf("type %d priority %d crosslink %d async %d createdir %d mode %d retrieval %d copy %d\n",
           static_cast<int>(p.getJobType()), static_cast<int>(p.getJobPriority()),
           static_cast<int>(p.getCrossLink()), static_cast<int>(p.getAsyncMode()),
           static_cast<int>(p.getCreateDirectory()), static_cast<int>(p.getJobMode()),
           static_cast<int>(p.getJobRetrievalMode()), static_cast<int>(p.getJobCopyMode()));
    std::unique_ptr<ZEL::ICapacityList> caps(p.getCapacityList());
    if (caps)
        printCapacities(*caps);
    else
        printf("capacities none\n");
    std::unique_ptr<ZEL::IMediaRule> rule(p.getMediaRule());
    printf("rule %s\n", rule ? rule->getName() : "none");
    std::unique_ptr<ZEL::IArchivingPolicy> policy(p.getArchivingPolicy());
    if (policy)
        printf("policy %s \"%s\"\n", probe::node(policy->getNode()).c_str(), policy->getName().c_str());
    else
        printf("policy none\n");
    const auto* full = dynamic_cast<const ZEL::JobParam*>(&p);
    if (full == nullptr)
        return;
    printf("crosslink set %d\n", full->isCrossLinkSet() ? 1 : 0);
    const ZEL::ICapacity* ruleCapacity = full->getMediaRuleCapacity();
    if (ruleCapacity)
        printf("rule capacity %d \"%s\"\n", static_cast<int>(ruleCapacity->getCapacityNode()),
               ruleCapacity->getJobValue());
    else
        printf("rule capacity none\n");
    // Lists every capacity the policy contributes, one line each with node and job value.
    for (const ZEL::ICapacity* c : full->getPolicyCapacities())
        printf("policy capacity %d \"%s\"\n", static_cast<int>(c->getCapacityNode()), c->getJobValue());
}

int jobparam(int argc, char** argv)
{
    int32_t type = 0;
    if (argc < 1 || !probe::parseInt32(argv[0], type))
        return probe::usageError(
            "jobparam TYPE [--caps K=V,...] [--policy NAME] [--rule NAME] [--type T] [--crosslink B]");
    return probe::withSession([&](ZEL::Session& s) {
        try {
            std::unique_ptr<ZEL::IJobParam> p(new_IJobParam(static_cast<ZEL::ZEL_JOB_TYPE>(type)));
            // Options are read as NAME VALUE pairs from argv[1]. An unpaired last word and unknown
            // option names are skipped.
            for (int i = 1; i + 1 < argc; i += 2) {
                const char* value = argv[i + 1];
                if (strcmp(argv[i], "--caps") == 0) {
                    std::unique_ptr<ZEL::ICapacityList> list(s.getEmptyCapacityList());
                    std::string all = value;
                    size_t start = 0;
                    // For example, "81=1,,5=x" splits into "81=1", "" and "5=x". The empty middle
                    // piece gives nullptr from capacityOf and is skipped. The <= test also yields
                    // the empty piece after a trailing comma, e.g. "81=1," then "".
                    while (start <= all.size()) {
                        size_t comma = all.find(',', start);
                        std::string one = all.substr(start, comma == std::string::npos ? std::string::npos
                                                                                         : comma - start);
                        if (ZEL::ICapacity* c = capacityOf(one.c_str()))
                            list->addCapacity(c);
                        if (comma == std::string::npos)
                            break;
                        start = comma + 1;
                    }
                    p->setCapacityList(list.get());
                } else if (strcmp(argv[i], "--policy") == 0) {
                    std::unique_ptr<ZEL::IArchivingPolicy> policy(s.getArchivingPolicy(value));
                    p->setArchivingPolicy(policy.get());
                } else if (strcmp(argv[i], "--rule") == 0) {
                    std::unique_ptr<ZEL::IMediaRuleList> rules(s.getMediaRuleList());
                    std::unique_ptr<ZEL::IMediaRule> rule(rules->getMediaRuleByName(value));
                    p->setMediaRule(rule.get());
                } else if (strcmp(argv[i], "--type") == 0) {
                    int32_t t = 0;
                    // The parse result is not checked. t starts at 0, and the same holds for b
                    // under --crosslink.
                    probe::parseInt32(value, t);
                    p->setJobType(static_cast<ZEL::ZEL_JOB_TYPE>(t));
                } else if (strcmp(argv[i], "--crosslink") == 0) {
                    int32_t b = 0;
                    probe::parseInt32(value, b);
                    p->setCrossLink(static_cast<ZEL_bool_t>(b));
                }
            }
            printParam(*p);
        } catch (...) {
            probe::printThrown(s);
        }
    });
}

// The server client alone connected (one request), then N job reloads or
// N job-list loads.
int benchJobs(int argc, char** argv)
{
    int64_t rounds = 0;
    // The mode word is checked before the session is created. Since only "refresh" and "list"
    // pass, the first letter alone tells them apart further down.
    if (argc < 2 || !probe::parseInt64(argv[1], rounds) || rounds < 0 ||
        (strcmp(argv[0], "refresh") != 0 && strcmp(argv[0], "list") != 0))
        return probe::usageError("bench-jobs refresh|list N");
    std::unique_ptr<ZEL::ISession> s(new_ISession());
    auto* session = dynamic_cast<ZEL::Session*>(s.get());
    int64_t sum = 0;
    try {
        if (!probe::connectClientOnly(*session))
            return 1;
        if (argv[0][0] == 'r') {
            // The job is built with node -1 and then given node 42, so every round reloads job 42.
            // getNbFiles feeds the checksum.
            ZEL::Job job(session, int64_t{-1});
            job.setJobNode(42);
            for (int64_t i = 0; i < rounds; ++i) {
                job.refresh();
                sum += job.getNbFiles();
            }
        } else {
            for (int64_t i = 0; i < rounds; ++i) {
                // Each round loads a fresh list with filter 3 and value 42, and its count is added
                // to the checksum.
                std::unique_ptr<ZEL::IJobList> list(
                    session->getJobList(static_cast<ZEL::ZEL_JOB_FILTER>(3), 42));
                sum += static_cast<int64_t>(list->getCount());
            }
        }
        // The disconnect happens inside the try, after the rounds and before the summary line.
        CAM_Disconnect(session->getCAMModuleContext());
    } catch (...) {
        printf("%s\n", probe::thrownText().c_str());
        return 1;
    }
    // The checksum depends on every round's result, so runs with the same server data can be
    // compared by it.
    printf("%s %lld rounds checksum=%lld\n", argv[0], static_cast<long long>(rounds), static_cast<long long>(sum));
    return 0;
}

} // namespace

// Each registration gives the command name, the usage text after it, and the function that handles
// it.
ZEL_PROBE_COMMAND("job", "NODE", job);
ZEL_PROBE_COMMAND("job-create", "A_NODE HOST TYPE", jobCreate);
ZEL_PROBE_COMMAND("job-refresh", "NODE", jobRefresh);
ZEL_PROBE_COMMAND("job-cancel", "NODE", jobCancel);
ZEL_PROBE_COMMAND("job-priority", "NODE P", jobPriority);
ZEL_PROBE_COMMAND("job-validate", "NODE 0|1", jobValidate);
ZEL_PROBE_COMMAND("job-close", "NODE [--argv]", jobClose);
ZEL_PROBE_COMMAND("job-wait", "NODE INTERVAL [--stop-first]", jobWait);
ZEL_PROBE_COMMAND("jobs-by", "FILTER VALUE", jobsBy);
ZEL_PROBE_COMMAND("jobs-status", "STATUS AFTER ACOL BEFORE BCOL", jobsStatus);
ZEL_PROBE_COMMAND("capacities", "", capacities);
ZEL_PROBE_COMMAND("caplist", "KIND=VALUE... [--policy NAME] [--get I]", caplist);
ZEL_PROBE_COMMAND("capacity-value", "KIND NODE [REF KNAME KVALUE]", capacityValue);
ZEL_PROBE_COMMAND("capacity-regex", "KIND NODE [REF KNAME KVALUE]", capacityRegex);
ZEL_PROBE_COMMAND("policies", "", policies);
ZEL_PROBE_COMMAND("policy", "NAME", policy);
ZEL_PROBE_COMMAND("bench-jobs", "refresh|list N (job reloads or job-list loads; the server client alone connected)",
                  benchJobs);
ZEL_PROBE_COMMAND("jobparam", "TYPE [--caps K=V,...] [--policy NAME] [--rule NAME] [--type T] [--crosslink B]", jobparam);
