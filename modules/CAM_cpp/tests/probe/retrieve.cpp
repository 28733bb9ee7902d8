// resolve: a job's path resolution as the job kinds run it when they add
// objects (the remote form first, then the proxy rules on its result).
#include <stdio.h>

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

} // namespace

ZEL_PROBE_COMMAND("resolve", "PATH HOST OSTYPE (a job's remote then proxy resolution; HOST a node or unset)",
                  resolve);
