// resolve: a job's path resolution as the job kinds run it when they add
// objects (the remote form first, then the proxy rules on its result).
// zone: a partial-retrieval zone from the Session, filled, copied or
// emptied, and checked against an object's duration and size.
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

#include "probe_session.h"

namespace {

// A host node as given: a number, or "unset".
bool parseHost(const char* text, int64_t& node)
{
    if (std::string(text) == "unset") {
        node = CAM_UNSET_LONG;
        return true;
    }
    return probe::parseInt64(text, node);
}

std::string hostText(int64_t node) { return node == CAM_UNSET_LONG ? "unset" : probe::node(node); }

int resolve(int argc, char** argv)
{
    int64_t host = 0;
    int32_t os = 0;
    if (argc < 3 || !parseHost(argv[1], host) || !probe::parseInt32(argv[2], os))
        return probe::usageError("resolve PATH HOST OSTYPE");
    const std::string path(argv[0]);
    return probe::withSession([&](ZEL::Session& s) {
        ZEL::Job job(&s, int64_t{-1});
        int osType = os;
        std::string remote = job.resolveRemotePath(path, &host, &osType);
        printf("remote %s host=%s os=%d\n", remote.c_str(), hostText(host).c_str(), osType);
        int64_t previousHost = CAM_UNSET_LONG;
        int previousOs = 0;
        std::string proxied = job.resolveProxyIO(remote, &host, &osType, &previousHost, &previousOs);
        printf("proxy %s host=%s os=%d previous-host=%s previous-os=%d\n", proxied.c_str(), hostText(host).c_str(),
               osType, hostText(previousHost).c_str(), previousOs);
        s.flushSqm();
    });
}

void printZone(const char* name, const ZEL::PartialRetrievalZoneInfo& z)
{
    printf("%s type=%d start=%llu stop=%llu tc=%llu tcmode=%lld set=%d\n", name, static_cast<int>(z.getType()),
           static_cast<unsigned long long>(z.getStart()), static_cast<unsigned long long>(z.getStop()),
           static_cast<unsigned long long>(z.getStartTc()), static_cast<long long>(z.getStartTcMode()),
           static_cast<int>(z.isSet()));
}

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
    if (argc < 4 || !probe::parseInt32(argv[0], type) || !parseU64(argv[1], start) || !parseU64(argv[2], stop) ||
        !parseU64(argv[3], tc))
        return probe::usageError(usage);
    bool ex = false, copy = false, assignNull = false, check = false, setTc = false, setMode = false;
    int64_t exMode = 0, tcMode = 0;
    uint64_t tcValue = 0;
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
        std::unique_ptr<ZEL::IPartialRetrievalZoneInfo> made(s.getEmptyPartialRetrievalZoneInfo());
        auto& z = dynamic_cast<ZEL::PartialRetrievalZoneInfo&>(*made);
        printZone("empty", z);
        if (setTc)
            z.setStartTc(tcValue);
        if (ex)
            z.setZoneInfoEx(static_cast<ZEL::ZEL_ZoneInfo_Type>(type), start, stop,
                            static_cast<ZEL::ZEL_PR_START_TIMECODE_MODE>(exMode));
        else
            z.setZoneInfo(static_cast<ZEL::ZEL_ZoneInfo_Type>(type), start, stop, tc);
        if (setMode)
            z.setStartTcMode(static_cast<ZEL::ZEL_PR_START_TIMECODE_MODE>(tcMode));
        printZone("zone", z);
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
            try {
                checked->checkZoneInfo(duration, size);
                printf("check passed\n");
            } catch (CamRetCode rc) {
                printf("check thrown CamRetCode %d\n", static_cast<int>(rc));
            }
        }
    });
}

} // namespace

ZEL_PROBE_COMMAND("zone", "T S E TC [--ex MODE] [--tc V] [--tcmode M] [--copy] [--assign-null] "
                          "[--check DURATION SIZE] (a partial-retrieval zone)",
                  zone);
ZEL_PROBE_COMMAND("resolve", "PATH HOST OSTYPE (a job's remote then proxy resolution; HOST a node or unset)",
                  resolve);
