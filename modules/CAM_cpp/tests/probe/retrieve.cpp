// resolve: a job's path resolution as the job kinds run it when they add
// objects (the remote form first, then the proxy rules on its result).
// zone: a partial-retrieval zone from the Session, filled, copied or
// emptied, and checked against an object's duration and size.
// restore: a restore job made on an archive in one of its three forms, and
// objects or instances given to it (immediate or collected), then closed
// and followed.
// quick-retrieve: the Session's one-call restore.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "probe_session.h"

namespace {

// A host node as given: a number, or "unset".
bool parseHost(const char* text, int64_t& node)
{
    // The text "unset" is tested before any number parse, so it becomes CAM_UNSET_LONG and never
    // reaches parseInt64.
    if (std::string(text) == "unset") {
        node = CAM_UNSET_LONG;
        return true;
    }
    // Any other text must parse as a 64-bit number. For example, "12" gives node 12; on failure
    // the caller prints its usage line.
    return probe::parseInt64(text, node);
}

// This reverses parseHost for output: CAM_UNSET_LONG prints as "unset", and every other node goes
// through probe::node.
std::string hostText(int64_t node) { return node == CAM_UNSET_LONG ? "unset" : probe::node(node); }

// argv[0] is the path, argv[1] the host and argv[2] the OS type. Fewer than three arguments is
// refused; arguments past the third are never read.
int resolve(int argc, char** argv)
{
    int64_t host = 0;
    int32_t os = 0;
    if (argc < 3 || !parseHost(argv[1], host) || !probe::parseInt32(argv[2], os))
        return probe::usageError("resolve PATH HOST OSTYPE");
    const std::string path(argv[0]);
    return probe::withSession([&](ZEL::Session& s) {
        // The Job is made on the session with node -1, and both resolution calls below are made on
        // it.
        ZEL::Job job(&s, int64_t{-1});
        int osType = os;
        // host and osType go in by pointer, so the remote resolution can rewrite them. The line
        // printed next shows them as they stand after that call.
        std::string remote = job.resolveRemotePath(path, &host, &osType);
        printf("remote %s host=%s os=%d\n", remote.c_str(), hostText(host).c_str(), osType);
        // The previous-host and previous-os out-values start as unset and 0, so the output shows
        // those starting values if resolveProxyIO does not write them.
        int64_t previousHost = CAM_UNSET_LONG;
        int previousOs = 0;
        // The proxy step starts from the remote step's result and from the host and OS type as
        // that step left them.
        std::string proxied = job.resolveProxyIO(remote, &host, &osType, &previousHost, &previousOs);
        printf("proxy %s host=%s os=%d previous-host=%s previous-os=%d\n", proxied.c_str(), hostText(host).c_str(),
               osType, hostText(previousHost).c_str(), previousOs);
        // The SQM flush comes last, after both result lines are printed and still inside the
        // session.
        s.flushSqm();
    });
}

// All of a zone's fields go on one line, headed by name; the type and the set flag are printed as
// integers.
void printZone(const char* name, const ZEL::PartialRetrievalZoneInfo& z)
{
    printf("%s type=%d start=%llu stop=%llu tc=%llu tcmode=%lld set=%d\n", name, static_cast<int>(z.getType()),
           static_cast<unsigned long long>(z.getStart()), static_cast<unsigned long long>(z.getStop()),
           static_cast<unsigned long long>(z.getStartTc()), static_cast<long long>(z.getStartTcMode()),
           static_cast<int>(z.isSet()));
}

// The text is parsed as a signed 64-bit value and then cast, so negative text wraps. For example,
// "-1" gives 18446744073709551615.
bool parseU64(const char* text, uint64_t& value)
{
    int64_t v = 0;
    if (!probe::parseInt64(text, v))
        return false;
    value = static_cast<uint64_t>(v);
    return true;
}

// zone T S E TC [--ex MODE] [--tc V] [--tcmode M] [--copy] [--assign-null]
//      [--check DURATION SIZE]
int zone(int argc, char** argv)
{
    static const char usage[] =
        "zone T S E TC [--ex MODE] [--tc V] [--tcmode M] [--copy] [--assign-null] [--check DURATION SIZE]";
    int32_t type = 0;
    uint64_t start = 0, stop = 0, tc = 0, duration = 0, size = 0;
    // All four positional values must parse, or the command only prints its usage.
    if (argc < 4 || !probe::parseInt32(argv[0], type) || !parseU64(argv[1], start) || !parseU64(argv[2], stop) ||
        !parseU64(argv[3], tc))
        return probe::usageError(usage);
    bool ex = false, copy = false, assignNull = false, check = false, setTc = false, setMode = false;
    int64_t exMode = 0, tcMode = 0;
    uint64_t tcValue = 0;
    // Each option that takes a value consumes it with ++i. An option whose value is missing or
    // does not parse falls through to the final else and fails the whole command.
    for (int i = 4; i < argc; ++i) {
        if (!strcmp(argv[i], "--ex") && i + 1 < argc && probe::parseInt64(argv[i + 1], exMode)) {
            ex = true;
            ++i;
        } else if (!strcmp(argv[i], "--tc") && i + 1 < argc && parseU64(argv[i + 1], tcValue)) {
            setTc = true;
            ++i;
        } else if (!strcmp(argv[i], "--tcmode") && i + 1 < argc && probe::parseInt64(argv[i + 1], tcMode)) {
            setMode = true;
            ++i;
        } else if (!strcmp(argv[i], "--copy")) {
            copy = true;
        } else if (!strcmp(argv[i], "--assign-null")) {
            assignNull = true;
        } else if (!strcmp(argv[i], "--check") && i + 2 < argc && parseU64(argv[i + 1], duration) &&
                   parseU64(argv[i + 2], size)) {
            check = true;
            i += 2;
        } else {
            return probe::usageError(usage);
        }
    }
    return probe::withSession([&](ZEL::Session& s) {
        // made owns the session's empty zone. The dynamic_cast on a reference reaches the concrete
        // class for its setters and throws std::bad_cast if the object is of another type.
        std::unique_ptr<ZEL::IPartialRetrievalZoneInfo> made(s.getEmptyPartialRetrievalZoneInfo());
        auto& z = dynamic_cast<ZEL::PartialRetrievalZoneInfo&>(*made);
        // The zone is printed before any setter runs, to show its empty state.
        printZone("empty", z);
        // --tc is applied before setZoneInfo or setZoneInfoEx, so those calls come after it.
        // --tcmode is applied after them, so it is the last call touching the mode.
        if (setTc)
            z.setStartTc(tcValue);
        // With --ex, the fourth positional value (TC) is still parsed but not used. MODE takes its
        // place in setZoneInfoEx.
        if (ex)
            z.setZoneInfoEx(static_cast<ZEL::ZEL_ZoneInfo_Type>(type), start, stop,
                            static_cast<ZEL::ZEL_PR_START_TIMECODE_MODE>(exMode));
        else
            z.setZoneInfo(static_cast<ZEL::ZEL_ZoneInfo_Type>(type), start, stop, tc);
        if (setMode)
            z.setStartTcMode(static_cast<ZEL::ZEL_PR_START_TIMECODE_MODE>(tcMode));
        printZone("zone", z);
        // checked points at the original zone unless --copy is given. In that case it points at a
        // copy built from &z, so --assign-null and --check then act on the copy and leave z as
        // printed.
        std::unique_ptr<ZEL::PartialRetrievalZoneInfo> other;
        ZEL::PartialRetrievalZoneInfo* checked = &z;
        if (copy) {
            other.reset(new ZEL::PartialRetrievalZoneInfo(&z));
            printZone("copy", *other);
            checked = other.get();
        }
        if (assignNull) {
            *checked = static_cast<const ZEL::IPartialRetrievalZoneInfo*>(nullptr);
            printZone("null", *checked);
        }
        if (check) {
            // A failing check is seen here only as a thrown CamRetCode. Exceptions of any other
            // type are not caught in this block.
            try {
                checked->checkZoneInfo(duration, size);
                printf("check passed\n");
            } catch (CamRetCode rc) {
                printf("check thrown CamRetCode %d\n", static_cast<int>(rc));
            }
        }
    });
}

// ---- restore ------------------------------------------------------------------------------

// T,S,E,X: four numbers.
bool parseZone(const char* text, int64_t (&v)[4])
{
    // The text must hold exactly three commas. For example, "1,0,100,5" gives {1,0,100,5}.
    // "1,0,100" fails at i == 2, where no comma is found. "1,2,3,4,5" fails at i == 3, where one
    // still is.
    std::string all(text);
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t comma = all.find(',', start);
        if ((comma == std::string::npos) != (i == 3))
            return false;
        // At i == 3, comma is npos, so substr takes the rest of the text as the last number.
        if (!probe::parseInt64(all.substr(start, comma - start).c_str(), v[i]))
            return false;
        start = comma + 1;
    }
    return true;
}

// The options after an object action's arguments: --host N, --zone
// T,S,E,TC or --zone-ex T,S,E,MODE, --name N. A zone option "unset" gives
// a zone never set.
struct Given {
    // withHost tells "no --host" apart from an explicit host, which may be 0 or CAM_UNSET_LONG.
    bool withHost = false;
    int64_t host = 0;
    // This stays null when no zone option is given. "--zone unset" instead holds the session's
    // empty zone, so the two cases reach the retrieve calls differently.
    std::unique_ptr<ZEL::IPartialRetrievalZoneInfo> zone;
    bool withName = false;
    std::string name;
};

// On entry, i is the index of the last argument the action consumed, and options are read from
// argv[i + 1]. Reading stops at the first argument not starting with "--", leaving i on the last
// consumed value so the caller's ++i lands on the next action. An option without a value, or an
// unknown one, returns false.
bool readGiven(ZEL::Session& s, int argc, char** argv, int& i, Given& g)
{
    while (i + 1 < argc && strncmp(argv[i + 1], "--", 2) == 0) {
        const std::string option = argv[i + 1];
        if (i + 2 >= argc)
            return false;
        const char* value = argv[i + 2];
        if (option == "--host") {
            if (!parseHost(value, g.host))
                return false;
            g.withHost = true;
        } else if (option == "--zone" || option == "--zone-ex") {
            // Each zone option replaces any earlier one, so the last --zone or --zone-ex given
            // wins.
            g.zone.reset(s.getEmptyPartialRetrievalZoneInfo());
            if (strcmp(value, "unset") != 0) {
                int64_t v[4];
                if (!parseZone(value, v))
                    return false;
                const auto type = static_cast<ZEL::ZEL_ZoneInfo_Type>(v[0]);
                // The fourth number is a start timecode for --zone and a timecode mode for
                // --zone-ex.
                if (option == "--zone")
                    g.zone->setZoneInfo(type, static_cast<uint64_t>(v[1]), static_cast<uint64_t>(v[2]),
                                        static_cast<uint64_t>(v[3]));
                else
                    g.zone->setZoneInfoEx(type, static_cast<uint64_t>(v[1]), static_cast<uint64_t>(v[2]),
                                          static_cast<ZEL::ZEL_PR_START_TIMECODE_MODE>(v[3]));
            }
        } else if (option == "--name") {
            g.withName = true;
            g.name = value;
        } else {
            return false;
        }
        i += 2;
    }
    return true;
}

// This matches the callback the "cb" action registers. The host is cast to signed only so
// probe::node can print it.
void printCallback(uint64_t host, char const* path, uint64_t count, void*)
{
    printf("callback host=%s path=%s count=%llu\n", probe::node(static_cast<int64_t>(host)).c_str(), path,
           static_cast<unsigned long long>(count));
}

// Each status line is flushed at once, so it appears in order with the lines the actions print.
bool printStatus(const ZEL::IJob* job, void*)
{
    printf("status %s\n", ZEL::String(job->getStatus()).c_str());
    fflush(stdout);
    return false;
}

// Where later targets are: this host (Linux paths), or an archiving
// platform's navigator (paths as the platform gives them).
struct Targets {
    // When platform is null, targets are on this host: the primary navigator is used and the path
    // goes through probe::driveForm. Otherwise the navigator comes from the platform and osType,
    // and the path is used as given.
    std::unique_ptr<ZEL::IArchivingPlatform> platform;
    std::string osType;

    // The returned navigator belongs to the caller. It is released from the unique_ptr only after
    // cd returns, so a throwing cd does not leak it.
    ZEL::IStorageNavigator* at(ZEL::Session& s, const std::string& path) const
    {
        ZEL::ISession& session = s;
        std::unique_ptr<ZEL::IStorageNavigator> nav(
            platform ? session.getStorageNavigator(platform.get(), osType.c_str())
                     : session.getPrimaryStorageNavigator());
        nav->cd((platform ? path : probe::driveForm(path)).c_str());
        return nav.release();
    }
};

// ARCHIVE [--form list|mode|param] [--type T] [--caps K=V,...] [--mode M] [--async] [--create-dir 0|1]
//         [--policy NAME] then actions
int restore(int argc, char** argv)
{
    static const char kUsage[] =
        "restore ARCHIVE [--form list|mode|param] [--type T] [--caps K=V,...] [--mode M] [--async] "
        "[--create-dir 0|1] [--policy NAME] then auto 0|1, ca 0|1, cb, obj PATH TARGET [OPTIONS], "
        "inst PATH INDEX TARGET [OPTIONS], each DIR TARGET [OPTIONS], platform H OSTYPE, setmode M, close, wait";
    if (argc < 1)
        return probe::usageError(kUsage);
    const std::string archiveName = argv[0];
    std::string form = "list", caps, policy;
    // When --mode is not given, mode stays -1 and is cast unchanged to a retrieval mode.
    int32_t mode = -1, type = 2, createDir = 0;
    bool withCaps = false, async = false;
    int a = 1;
    // Options come before actions. The loop stops at the first argument not starting with "--",
    // leaving a as the index of the first action.
    for (; a < argc && strncmp(argv[a], "--", 2) == 0; ++a) {
        const std::string option = argv[a];
        // --async is the only option with no value, so it skips reading one.
        if (option == "--async") {
            async = true;
            continue;
        }
        if (a + 1 >= argc)
            return probe::usageError(kUsage);
        // The pre-increment consumes the value, and the loop's ++a then moves past it.
        const char* value = argv[++a];
        if (option == "--form")
            form = value;
        else if (option == "--caps")
            caps = value, withCaps = true;
        else if (option == "--policy")
            policy = value;
        else if (!((option == "--mode" && probe::parseInt32(value, mode)) ||
                   (option == "--type" && probe::parseInt32(value, type)) ||
                   (option == "--create-dir" && probe::parseInt32(value, createDir))))
            return probe::usageError(kUsage);
    }
    if (form != "list" && form != "mode" && form != "param")
        return probe::usageError(kUsage);
    return probe::withSession([&](ZEL::Session& s) {
        ZEL::ISession& session = s;
        std::unique_ptr<ZEL::IArchive> archive(session.getArchive(archiveName.c_str()));
        // A capacity list exists only with --caps. Otherwise the list form receives a null list.
        std::unique_ptr<ZEL::ICapacityList> list(withCaps ? probe::capacitiesOf(s, caps) : nullptr);
        const auto retrievalMode = static_cast<ZEL::ZEL_JOB_RETRIEVAL_MODE>(mode);
        const auto priority = static_cast<ZEL::ZEL_JOB_PRIORITY>(100);
        std::unique_ptr<ZEL::IRetrievalJob> job;
        // The "list" form passes the capacity list, mode and priority, and the "mode" form only
        // mode and priority. Only the "param" form uses --type, --async, --create-dir and
        // --policy.
        if (form == "list") {
            job.reset(archive->createRestoreJob(list.get(), retrievalMode, priority));
        } else if (form == "mode") {
            job.reset(archive->createRestoreJob(retrievalMode, priority));
        } else {
            std::unique_ptr<ZEL::IJobParam> p(new_IJobParam(ZEL::ZEL_JOB_TYPE_RESTORE));
            // setJobType replaces the type given to new_IJobParam with --type, which defaults to
            // 2.
            p->setJobType(static_cast<ZEL::ZEL_JOB_TYPE>(type));
            p->setJobRetrievalMode(retrievalMode);
            p->setJobPriority(priority);
            p->setAsyncMode(async ? ZEL_TRUE : ZEL_FALSE);
            p->setCreateDirectory(createDir ? ZEL_TRUE : ZEL_FALSE);
            if (list)
                p->setCapacityList(list.get());
            // chosen is declared outside the if, so the policy stays alive until createRestoreJob
            // has been called.
            std::unique_ptr<ZEL::IArchivingPolicy> chosen;
            if (!policy.empty()) {
                chosen.reset(session.getArchivingPolicy(policy.c_str()));
                p->setArchivingPolicy(chosen.get());
            }
            job.reset(archive->createRestoreJob(p.get()));
        }
        // The concrete RetrievalJob gives toString, the automatization and create-directory flags,
        // and pendingCount. The dynamic_cast throws std::bad_cast if the job is of another type.
        auto& own = dynamic_cast<ZEL::RetrievalJob&>(*job);
        printf("restore-job %s %s auto=%d create-dir=%d\n", probe::node(job->getJobNode()).c_str(), own.toString().c_str(),
               static_cast<int>(own.getAutomatization()), static_cast<int>(own.getCreateDirectory()));
        // targets is shared across actions, so a "platform" action changes where every later obj,
        // inst or each action writes.
        Targets targets;
        for (int i = a; i < argc; ++i) {
            const std::string action = argv[i];
            // Each action has its own try. Any exception is printed by probe::printThrown, and the
            // loop goes on with the next argument.
            try {
                // An action missing its arguments, such as "auto" given last, fails its condition
                // and is reported as an unknown action.
                if (action == "auto" && i + 1 < argc) {
                    // Any text but "0" turns automatization on. For example, "no" gives true.
                    job->setAutomatization(strcmp(argv[++i], "0") != 0);
                } else if (action == "ca" && i + 1 < argc) {
                    job->setCAState(strcmp(argv[++i], "0") == 0 ? ZEL_FALSE : ZEL_TRUE);
                } else if (action == "cb") {
                    job->setRetrieveCommandStatusCb(printCallback, nullptr);
                } else if (action == "platform" && i + 2 < argc) {
                    int64_t host = 0;
                    // A bad host is thrown as ZEL_CAM_RC_ERR_PARAM, so it reaches printThrown like
                    // an error raised by the library.
                    if (!probe::parseInt64(argv[i + 1], host))
                        throw ZEL_CAM_RC_ERR_PARAM;
                    std::unique_ptr<ZEL::IArchivingPlatformList> platforms(session.getArchivingPlatformList());
                    targets.platform.reset(platforms->getArchivingPlatformByNode(host));
                    targets.osType = argv[i + 2];
                    i += 2;
                } else if ((action == "obj" || action == "each") && i + 2 < argc) {
                    const std::string path = argv[i + 1], target = argv[i + 2];
                    i += 2;
                    Given g;
                    if (!readGiven(s, argc, argv, i, g))
                        throw ZEL_CAM_RC_ERR_PARAM;
                    std::unique_ptr<ZEL::IStorageNavigator> nav(targets.at(s, target));
                    std::unique_ptr<ZEL::IArchiveObject> object(archive->getObject(path.c_str()));
                    // The host overload is used only when --host was given. name is null when
                    // --name was not.
                    auto give = [&](const ZEL::IArchiveObject* o) {
                        const char* name = g.withName ? g.name.c_str() : nullptr;
                        return g.withHost ? job->retrieveObject(nav.get(), o, g.host, g.zone.get(), name)
                                          : job->retrieveObject(nav.get(), o, g.zone.get(), name);
                    };
                    if (action == "obj") {
                        printf("retrieve %d\n", static_cast<int>(give(object.get())));
                    } else {
                        // Every child in the listing is given to the job, but only those returning
                        // ZEL_CAM_RC_OK are counted. For example, three children with two accepted
                        // print "given 2" followed by the job's pending count.
                        std::unique_ptr<ZEL::IArchiveObjectList> children(object->ls());
                        uint64_t given = 0;
                        for (uint64_t k = 0; k < children->getCount(); ++k) {
                            std::unique_ptr<ZEL::IArchiveObject> child(children->getObject(k));
                            if (give(child.get()) == ZEL_CAM_RC_OK)
                                ++given;
                        }
                        printf("given %llu pending %zu\n", static_cast<unsigned long long>(given),
                               own.pendingCount());
                    }
                } else if (action == "inst" && i + 3 < argc) {
                    // For inst, the target is the fourth argument, after PATH and INDEX.
                    const std::string path = argv[i + 1], target = argv[i + 3];
                    int64_t index = 0;
                    if (!probe::parseInt64(argv[i + 2], index))
                        throw ZEL_CAM_RC_ERR_PARAM;
                    // Advancing by three leaves i on TARGET, so readGiven looks at the arguments
                    // after it.
                    i += 3;
                    Given g;
                    if (!readGiven(s, argc, argv, i, g))
                        throw ZEL_CAM_RC_ERR_PARAM;
                    std::unique_ptr<ZEL::IStorageNavigator> nav(targets.at(s, target));
                    std::unique_ptr<ZEL::IArchiveObject> object(archive->getObject(path.c_str()));
                    std::unique_ptr<ZEL::IArchiveObjectInstanceList> instances(object->getInstanceList());
                    // The index is parsed as signed and cast to unsigned, so negative text wraps.
                    std::unique_ptr<ZEL::IArchiveObjectInstance> instance(
                        instances->getInstance(static_cast<uint64_t>(index)));
                    const char* name = g.withName ? g.name.c_str() : nullptr;
                    const CamRetCode rc =
                        g.withHost
                            ? job->retrieveObjectInstance(nav.get(), instance.get(), g.host, g.zone.get(), name)
                            : job->retrieveObjectInstance(nav.get(), instance.get(), g.zone.get(), name);
                    printf("retrieve %d\n", static_cast<int>(rc));
                } else if (action == "setmode" && i + 1 < argc) {
                    int32_t m = 0;
                    // The parse result is not checked, so m keeps 0 when the text does not parse.
                    probe::parseInt32(argv[++i], m);
                    // The value printed is the one setJobMode returns, shown as the previous mode.
                    printf("previous-mode %d\n",
                           static_cast<int>(job->setJobMode(static_cast<ZEL::ZEL_JOB_RETRIEVAL_MODE>(m))));
                } else if (action == "close") {
                    // close fills these three out-values, but only its return code is printed.
                    ZEL_bool_t execute = ZEL_FALSE;
                    char** arguments = nullptr;
                    int count = 0;
                    printf("close %d\n", static_cast<int>(job->close(&execute, &arguments, &count)));
                } else if (action == "wait") {
                    // The callback is registered before the wait, so status lines printed by it
                    // come before the "waited" line.
                    job->setStatusChangeCb(printStatus, nullptr);
                    job->waitForStatusChange(1);
                    printf("waited %s\n", ZEL::String(job->getStatus()).c_str());
                } else {
                    printf("unknown action %s\n", action.c_str());
                }
            } catch (...) {
                probe::printThrown(s);
            }
            // The flush after every action keeps each action's output ahead of whatever the next
            // one prints.
            fflush(stdout);
        }
    });
}

// ARCHIVE LOCAL ARCHPATH HOST (LOCAL a Linux path)
int quickRetrieve(int argc, char** argv)
{
    // Exactly four arguments are required.
    if (argc != 4)
        return probe::usageError("quick-retrieve ARCHIVE LOCAL ARCHPATH HOST");
    return probe::withSession([&](ZEL::Session& s) {
        // Only the local path is put in drive form, as for this host's navigator targets; the
        // other arguments pass through unchanged.
        const std::string local = probe::driveForm(argv[1]);
        // quickRetrieve is called through an ISession reference to the session.
        const int64_t job = static_cast<ZEL::ISession&>(s).quickRetrieve(argv[0], local.c_str(), argv[2], argv[3]);
        printf("quick-retrieve job %s\n", probe::node(job).c_str());
    });
}

} // namespace

// Each registration pairs a command name and its usage text with the function above that runs it.
ZEL_PROBE_COMMAND("zone", "T S E TC [--ex MODE] [--tc V] [--tcmode M] [--copy] [--assign-null] "
                          "[--check DURATION SIZE] (a partial-retrieval zone)",
                  zone);
ZEL_PROBE_COMMAND("resolve", "PATH HOST OSTYPE (a job's remote then proxy resolution; HOST a node or unset)",
                  resolve);
ZEL_PROBE_COMMAND("restore",
                  "ARCHIVE [--form list|mode|param] [--type T] [--caps K=V,...] [--mode M] [--async] "
                  "[--create-dir 0|1] [--policy NAME] then auto 0|1, ca 0|1, cb, obj PATH TARGET [--host N] "
                  "[--zone T,S,E,TC | --zone-ex T,S,E,MODE | --zone unset] [--name N], inst PATH INDEX TARGET "
                  "[same], each DIR TARGET [same], platform H OSTYPE, setmode M, close, wait (a restore job)",
                  restore);
ZEL_PROBE_COMMAND("quick-retrieve", "ARCHIVE LOCAL ARCHPATH HOST (the Session's one-call restore)", quickRetrieve);
