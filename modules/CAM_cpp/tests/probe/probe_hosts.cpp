// host-info, host-node, hnode-from-path, interplay-info: the Session's host
// look-ups and the Interplay settings, against the server.
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

#include "probe_session.h"

namespace {

// With no argument, a null name goes to getHostInfo. toString is a member of the HostInfo class
// rather than the interface, so it is reached through a cast.
int hostInfo(int argc, char** argv)
{
    const char* name = argc > 0 ? argv[0] : nullptr;
    return probe::withSession([&](ZEL::Session& s) {
        try {
            std::unique_ptr<ZEL::IHostInfo> host(s.getHostInfo(name));
            printf("host-info %s %s\n", host->getPlatformName(), probe::node(host->getPlatformNode()).c_str());
            printf("toString %s\n", dynamic_cast<ZEL::HostInfo*>(host.get())->toString().c_str());
        } catch (...) {
            // A throw from the look-up or from either print is reported here, inside the session
            // callback.
            probe::printThrown(s);
        }
    });
}

int hostNode(int argc, char** argv)
{
    return probe::withSession([&](ZEL::Session& s) {
        // Each name has its own try block, so a name that throws does not stop the names after it.
        for (int i = 0; i < argc; ++i) {
            try {
                printf("host-node %s %s\n", argv[i], probe::node(s.getHostNode(argv[i])).c_str());
            } catch (...) {
                probe::printThrown(s);
            }
        }
    });
}

int hnodeFromPath(int argc, char** argv)
{
    return probe::withSession([&](ZEL::Session& s) {
        for (int i = 0; i < argc; ++i) {
            try {
                std::string host;
                // The no-throw form runs first and prints the node and host. When the node is zero
                // or negative, the throwing form is called on the same path, so its thrown code is
                // printed by the catch below.
                int64_t n = s.getHNodeFromPath_NoThrow(argv[i], &host, ZEL_TRUE);
                printf("hnode-from-path %s node=%s host=%s\n", argv[i], probe::node(n).c_str(), host.c_str());
                if (n <= 0)
                    s.getHNodeFromPath(argv[i]);
            } catch (...) {
                probe::printThrown(s);
            }
        }
    });
}

const char* text(const char* t) { return t ? t : "(null)"; }

int interplayInfo(int argc, char** argv)
{
    if (argc < 1)
        return probe::usageError("interplay-info KEY");
    return probe::withSession([&](ZEL::Session& s) {
        // IN_NODE, IN_NAME, IN_SERVER, IN_USER, APP_NODE, APP_KEY, IN_ARCHIVE.
        static const CAMAvidInterplayParams kFields[] = {0, 1, 3, 4, 7, 8, 9, CAM_FIELD_LIST_END};
        CAMStr_AvidInterplay record;
        // The record is zeroed, so text fields the call leaves unset stay null and print as
        // "(null)" through text().
        memset(&record, 0, sizeof record);
        // The look-up searches the APP_KEY column for argv[0]. The return code is always printed;
        // the fields are printed only when the code is ZEL_CAM_RC_OK.
        CamRetCode rc = s.getAvidInterplayInfo("APP_KEY", argv[0], kFields, &record);
        printf("interplay-info %s %d\n", argv[0], static_cast<int>(rc));
        if (rc == ZEL_CAM_RC_OK)
            printf("IN_NODE=%s IN_NAME=%s IN_SERVER=%s IN_USER=%s APP_NODE=%s APP_KEY=%s IN_ARCHIVE=%s\n",
                   probe::node(record.IN_NODE).c_str(), text(record.IN_NAME), text(record.IN_SERVER),
                   text(record.IN_USER), probe::node(record.APP_NODE).c_str(), text(record.APP_KEY),
                   text(record.IN_ARCHIVE));
    });
}

} // namespace

ZEL_PROBE_COMMAND("host-info", "[NAME] (the server's own host without a name)", hostInfo);
ZEL_PROBE_COMMAND("host-node", "NAME... (through the host cache)", hostNode);
ZEL_PROBE_COMMAND("hnode-from-path", "PATH... (node and host, then the throwing form when none)", hnodeFromPath);
ZEL_PROBE_COMMAND("interplay-info", "KEY (the Interplay settings of an application key)", interplayInfo);
