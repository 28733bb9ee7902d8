// platforms, platform, pool-members: the archiving platforms of the server.
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

#include "probe_session.h"

namespace {

// Prints one line per platform. Booleans are printed as 0 or 1, and the node is printed through
// probe::node.
void print(const ZEL::IArchivingPlatform& p)
{
    printf("platform %s node=%s pool=%d windows=%d unix=%d browse-unix=%d browse-windows=%d type=%d nas=%d"
           " agent-windows=%s agent-unix=%s gateway=%d gateway-windows=%s gateway-unix=%s\n",
           p.getName(), probe::node(p.getNode()).c_str(), static_cast<int>(p.isPool()),
           static_cast<int>(p.isWindows()), static_cast<int>(p.isUnix()), static_cast<int>(p.allowUnixBrowse()),
           static_cast<int>(p.allowWindowsBrowse()), p.getType(), static_cast<int>(p.getNasType()),
           p.getAgentWindows(), p.getAgentUnix(), static_cast<int>(p.useGateway()), p.getGatewayWindows(),
           p.getGatewayUnix());
}

void printList(const ZEL::IArchivingPlatformList& list)
{
    // The count is read once and bounds the index loop.
    uint64_t count = list.getCount();
    printf("count %llu\n", static_cast<unsigned long long>(count));
    for (uint64_t i = 0; i < count; ++i) {
        // Each platform fetched by index is owned here and deleted at the end of its iteration.
        std::unique_ptr<ZEL::IArchivingPlatform> p(list.getArchivingPlatformByIndex(i));
        print(*p);
    }
    // toString exists only on the concrete ArchivingPlatformList. For any other implementation of
    // the interface this line is left out.
    if (auto* full = dynamic_cast<const ZEL::ArchivingPlatformList*>(&list))
        printf("toString %s\n", const_cast<ZEL::ArchivingPlatformList*>(full)->toString().c_str());
}

int platforms(int, char**)
{
    return probe::withSession([](ZEL::Session& s) {
        std::unique_ptr<ZEL::IArchivingPlatformList> list(s.getArchivingPlatformList());
        printList(*list);
    });
}

// NAME, #INDEX or @NODE.
int platform(int argc, char** argv)
{
    if (argc < 1)
        return probe::usageError("platform NAME|#INDEX|@NODE");
    return probe::withSession([&](ZEL::Session& s) {
        // The list is fetched once and serves every word.
        std::unique_ptr<ZEL::IArchivingPlatformList> list(s.getArchivingPlatformList());
        for (int i = 0; i < argc; ++i) {
            // Each word is looked up on its own, and a throw is printed before the loop moves to
            // the next word.
            try {
                std::unique_ptr<ZEL::IArchivingPlatform> p;
                int64_t n = 0;
                // A '#' or '@' prefix selects index or node only when the rest parses as a number.
                // "#2" is index 2, while "#x" is looked up by name as the whole word "#x".
                if (argv[i][0] == '#' && probe::parseInt64(argv[i] + 1, n))
                    p.reset(list->getArchivingPlatformByIndex(static_cast<uint64_t>(n)));
                else if (argv[i][0] == '@' && probe::parseInt64(argv[i] + 1, n))
                    p.reset(list->getArchivingPlatformByNode(n));
                else
                    p.reset(list->getArchivingPlatformByName(argv[i]));
                print(*p);
            } catch (...) {
                probe::printThrown(s);
            }
        }
    });
}

int poolMembers(int argc, char** argv)
{
    if (argc < 1)
        return probe::usageError("pool-members NAME");
    return probe::withSession([&](ZEL::Session& s) {
        std::unique_ptr<ZEL::IArchivingPlatformList> list(s.getArchivingPlatformList());
        try {
            // The pool is found by name and its members come as a list printed like the full one.
            // A throw from either call is printed and ends the command.
            std::unique_ptr<ZEL::IArchivingPlatform> pool(list->getArchivingPlatformByName(argv[0]));
            std::unique_ptr<ZEL::IArchivingPlatformList> members(pool->getPoolMembers());
            printList(*members);
        } catch (...) {
            probe::printThrown(s);
        }
    });
}

} // namespace

ZEL_PROBE_COMMAND("platforms", "(every archiving platform, its browse flags, toString)", platforms);
ZEL_PROBE_COMMAND("platform", "NAME|#INDEX|@NODE... (one platform of the list)", platform);
ZEL_PROBE_COMMAND("pool-members", "NAME (the members of a pool)", poolMembers);
