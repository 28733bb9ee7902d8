// proxies, proxy-resolve, resolve-remote, resolve-proxy: the proxy
// declarations and the storage-class service's path resolution on the
// Session's context.
#include <stdio.h>

#include <memory>
#include <string>

#include "probe_session.h"

namespace {

void print(const ZEL::ProxyIo& p)
{
    // Prints a declaration's root and the host node, root and OS type that it targets.
    printf("proxy root=%s target-node=%d target-root=%s target-os=%d\n", p.getRootPath(),
           p.getTargetHostNode(), p.getTargetRootPath(), p.getTargetHostOsType());
}

int proxies(int, char**)
{
    return probe::withSession([](ZEL::Session& s) {
        // The list is owned here and deleted when the lambda returns.
        std::unique_ptr<ZEL::ProxyIoList> list(s.getProxyIoList());
        printf("count %llu\n", static_cast<unsigned long long>(list->getCount()));
        for (uint64_t i = 0; i < list->getCount(); ++i)
            print(*list->at(i));
    });
}

int proxyResolve(int argc, char** argv)
{
    return probe::withSession([&](ZEL::Session& s) {
        // The Session's cached list is used as returned and is not deleted here.
        ZEL::ProxyIoList* list = s.getProxyIoList_Cache();
        for (int i = 0; i < argc; ++i) {
            // exists gives the declaration matching the path, or null. The entry's own resolution
            // and the list's resolution are printed side by side so they can be compared.
            ZEL::ProxyIo* p = list->exists(argv[i]);
            if (p)
                printf("proxy-resolve %s -> %s %s (list: %s)\n", argv[i], p->getRootPath(),
                       p->getResolvedPath(argv[i]).c_str(), list->getResolvedPath(argv[i]).c_str());
            else
                printf("proxy-resolve %s -> none (list: %s)\n", argv[i], list->getResolvedPath(argv[i]).c_str());
        }
    });
}

using Resolver = SqmRetCode (*)(s_SQMModuleContext*, const char*, char**, int64_t*, int32_t*);

int resolveWith(const char* name, Resolver resolve, int argc, char** argv)
{
    return probe::withSession([&](ZEL::Session& s) {
        for (int i = 0; i < argc; ++i) {
            char* text = nullptr;
            // The outputs are preset so that values the service does not write show as "unset" for
            // the node, 0 for the OS type and "-" for a null text.
            int64_t node = CAM_UNSET_LONG;
            int32_t os = 0;
            SqmRetCode rc = resolve(s.getSQMModuleContext(), argv[i], &text, &node, &os);
            printf("%s %s -> %d %s %s %d\n", name, argv[i], static_cast<int>(rc), text ? text : "-",
                   probe::node(node).c_str(), os);
        }
        // flushSqm is called once, after every path has been resolved.
        s.flushSqm();
    });
}

// The two commands share resolveWith and differ only in their label and the service function they
// call.
int resolveRemote(int argc, char** argv) { return resolveWith("resolve-remote", SQMResolveRemotePath, argc, argv); }
int resolveProxy(int argc, char** argv) { return resolveWith("resolve-proxy", SQMResolveProxyIOPath, argc, argv); }

} // namespace

ZEL_PROBE_COMMAND("proxies", "(the proxy declarations, loaded anew)", proxies);
ZEL_PROBE_COMMAND("proxy-resolve", "PATH... (the Session's proxy list: exists, both resolutions)", proxyResolve);
ZEL_PROBE_COMMAND("resolve-remote", "PATH... (the service: code, text, node, OS type)", resolveRemote);
ZEL_PROBE_COMMAND("resolve-proxy", "PATH... (the service: code, text, node, OS type)", resolveProxy);
