// archives, archive, archive-orgs: the archives of the server, one archive
// with its statistics and settings, and the tree of archive organisations.
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

#include "probe_session.h"

namespace {

// Serves the archives, archive, archive-orgs and media-archive subcommands, each run inside
// probe::withSession. Each subcommand first prints its starting object: an archive list, one
// archive, or the root organisation level. It then runs its remaining arguments as steps in order.
// Each step is caught on its own, so a thrown code is printed and the steps after it still run.
// The printing helpers are shared, and printHeld owns and frees each archive a lookup returns. In
// archive-orgs, every name step replaces the current organisation and the list the next steps
// search.
const char* orNull(const char* text) { return text ? text : "null"; }

void printArchive(ZEL::IArchive* archive)
{
    // The downcast to Archive reaches toString and the four file and directory expressions; a null
    // expression prints as "null".
    auto* a = dynamic_cast<ZEL::Archive*>(archive);
    printf("%s\n", a->toString().c_str());
    printf("expressions %s %s %s %s\n", orNull(a->getRegExpFileInclude()), orNull(a->getRegExpFileExclude()),
           orNull(a->getRegExpDirInclude()), orNull(a->getRegExpDirExclude()));
}

void printHeld(ZEL::IArchive* archive)
{
    // Takes ownership of the archive a getter returned, so it is deleted once printed.
    std::unique_ptr<ZEL::IArchive> held(archive);
    printArchive(held.get());
}

void printList(ZEL::IArchiveList& list)
{
    // Prints the list's own toString first, then each archive by index, each freed right after
    // printing.
    printf("%s\n", dynamic_cast<ZEL::ArchiveList&>(list).toString().c_str());
    for (uint64_t i = 0; i < list.getCount(); ++i)
        printHeld(list.getArchiveByIndex(i));
}

// archives [root] [name N] [node N] [index I] [exists X]...
int archives(int argc, char** argv)
{
    return probe::withSession([&](ZEL::Session& s) {
        int a = 0;
        std::unique_ptr<ZEL::IArchiveList> list;
        // "root" is honoured only as the first argument; it chooses the root archive list, and
        // every later step queries whichever list was chosen.
        if (a < argc && strcmp(argv[a], "root") == 0) {
            list.reset(s.getRootArchiveList());
            ++a;
        } else {
            list.reset(s.getArchiveList());
        }
        printList(*list);
        // A step consumes its own word and, when it takes one, the next argument; a step whose
        // argument is missing falls through to "unknown step".
        for (; a < argc; ++a) {
            const std::string step = argv[a];
            try {
                int64_t n = 0;
                if (step == "name" && a + 1 < argc) {
                    printHeld(list->getArchiveByName(argv[++a]));
                } else if (step == "node" && a + 1 < argc) {
                    probe::parseInt64(argv[++a], n);
                    printHeld(list->getArchiveByANode(n));
                } else if (step == "index" && a + 1 < argc) {
                    probe::parseInt64(argv[++a], n);
                    printHeld(list->getArchiveByIndex(static_cast<uint64_t>(n)));
                } else if (step == "exists" && a + 1 < argc) {
                    const char* x = argv[++a];
                    int32_t node = 0;
                    // Text starting with a digit or '-' that parses as 32-bit asks exists by node:
                    // "42" calls exists(42). "-x" fails the parse and "arch1" is not numeric, so
                    // both are looked up by name.
                    const bool numeric = (x[0] == '-' || (x[0] >= '0' && x[0] <= '9')) && probe::parseInt32(x, node);
                    printf("exists %d\n", static_cast<int>(numeric ? list->exists(node) : list->exists(x)));
                } else {
                    printf("unknown step %s\n", step.c_str());
                }
            } catch (...) {
                // Catching per step keeps a failing lookup from ending the list of steps.
                probe::printThrown(s);
            }
        }
    });
}

void printStats(const ZEL::IArchive& a)
{
    const long long files = a.getNbFiles();
    const long long dirs = a.getNbDirs();
    const long long folders = a.getNbFolders();
    const long long links = a.getNbLinks();
    const long long volume = a.getVolume();
    printf("stats files=%lld dirs=%lld folders=%lld links=%lld volume=%lld\n", files, dirs, folders, links, volume);
}

// archive NAME|#NODE, then stats, get FIELD, set FIELD V, crosslink, open,
// media, metadata, capacity KIND [@HOST], clone
int archive(int argc, char** argv)
{
    if (argc < 1)
        return probe::usageError("archive NAME|#NODE [step]...");
    return probe::withSession([&](ZEL::Session& s) {
        std::unique_ptr<ZEL::IArchive> held;
        int64_t node = 0;
        // "#N" selects by node. A node in int range goes through the session's getArchive(int);
        // "#5000000000" instead constructs an Archive from the session and node directly.
        if (argv[0][0] == '#' && probe::parseInt64(argv[0] + 1, node)) {
            if (node >= INT32_MIN && node <= INT32_MAX)
                held.reset(s.getArchive(static_cast<int>(node)));
            else
                held.reset(new ZEL::Archive(&s, node));
        } else {
            // Any other text, including "#abc" whose number fails to parse, is looked up as an
            // archive name.
            held.reset(s.getArchive(argv[0]));
        }
        auto* a = dynamic_cast<ZEL::Archive*>(held.get());
        printArchive(a);
        for (int i = 1; i < argc; ++i) {
            const std::string step = argv[i];
            try {
                if (step == "stats") {
                    printStats(*a);
                } else if (step == "get" && i + 1 < argc) {
                    const std::string f = argv[++i];
                    // Any field other than FILES, DIRS, FOLDERS and LINKS reads the volume, so
                    // "get FOO" prints "FOO" and the volume.
                    const long long v = f == "FILES"     ? a->getNbFiles()
                                        : f == "DIRS"    ? a->getNbDirs()
                                        : f == "FOLDERS" ? a->getNbFolders()
                                        : f == "LINKS"   ? a->getNbLinks()
                                                         : a->getVolume();
                    printf("%s %lld\n", f.c_str(), v);
                } else if (step == "set" && i + 2 < argc) {
                    const std::string f = argv[++i];
                    int64_t v = 0;
                    // A value that fails to parse stays 0; as with get, an unknown field sets the
                    // volume, and nothing is printed.
                    probe::parseInt64(argv[++i], v);
                    if (f == "FILES")
                        a->setNbFiles(v);
                    else if (f == "DIRS")
                        a->setNbDirs(v);
                    else if (f == "FOLDERS")
                        a->setNbFolders(v);
                    else if (f == "LINKS")
                        a->setNbLinks(v);
                    else
                        a->setVolume(v);
                } else if (step == "crosslink") {
                    printf("crosslink %d\n", static_cast<int>(a->doesCrossLink()));
                } else if (step == "open") {
                    // Prints open's return, then the archive again to show its state after
                    // opening.
                    printf("open %d\n", static_cast<int>(a->open()));
                    printArchive(a);
                } else if (step == "media") {
                    std::unique_ptr<ZEL::IMediaList> media(a->getMediaList());
                    printf("media-count %llu\n", static_cast<unsigned long long>(media->getCount()));
                } else if (step == "metadata") {
                    std::unique_ptr<ZEL::IMetadataList> list(a->getMetadataList());
                    printf("metadata-count %llu\n", static_cast<unsigned long long>(list->getCount()));
                } else if (step == "capacity" && i + 1 < argc) {
                    int64_t kind = 0, host = 0;
                    probe::parseInt64(argv[++i], kind);
                    std::unique_ptr<ZEL::Capacity> c;
                    // "@H" right after the kind selects the host overload: "capacity 3 @7" calls
                    // getCapacity(3, 7). Otherwise the capacity is looked up by A_NODE, with the
                    // archive's node as text.
                    if (i + 1 < argc && argv[i + 1][0] == '@' && probe::parseInt64(argv[i + 1] + 1, host)) {
                        ++i;
                        c.reset(a->getCapacity(static_cast<ZEL::ZEL_CAPA>(kind), host));
                    } else {
                        c.reset(a->getCapacity(static_cast<ZEL::ZEL_CAPA>(kind), nullptr, "A_NODE",
                                               std::to_string(a->getArchiveNode()).c_str()));
                    }
                    printf("capacity %d value=%s job=%s\n", static_cast<int>(c->getCapacityNode()), c->getValue(),
                           c->getJobValue());
                } else if (step == "clone") {
                    // The clone is constructed from the archive pointer and printed with its
                    // statistics, for comparison with the archive printed above.
                    ZEL::Archive clone(a);
                    printArchive(&clone);
                    printStats(clone);
                } else {
                    printf("unknown step %s\n", step.c_str());
                }
            } catch (...) {
                probe::printThrown(s);
            }
        }
    });
}

void printLevel(ZEL::IArchiveOrganisationList& list)
{
    // The count comes first; each organisation's toString is printed with no newline added.
    printf("organisations %llu\n", static_cast<unsigned long long>(list.getCount()));
    for (uint64_t i = 0; i < list.getCount(); ++i) {
        std::unique_ptr<ZEL::ArchiveOrganisation> o(list.getOrganisation(i));
        printf("%s", o->toString().c_str());
    }
}

// archive-orgs [NAME[+] ...] [archives] [media] [index I]
int archiveOrgs(int argc, char** argv)
{
    return probe::withSession([&](ZEL::Session& s) {
        // The search starts at the root organisations; name steps move it downward.
        std::unique_ptr<ZEL::IArchiveOrganisationList> list(s.getRootArchiveOrganisationList());
        printLevel(*list);
        std::unique_ptr<ZEL::ArchiveOrganisation> current;
        for (int a = 0; a < argc; ++a) {
            std::string step = argv[a];
            try {
                // archives and media need a current organisation. Before any name step, they fall
                // through to the name branch and are looked up as organisation names.
                if (step == "archives" && current) {
                    std::unique_ptr<ZEL::IArchiveList> archives(current->getArchiveList());
                    printList(*archives);
                } else if (step == "media" && current) {
                    std::unique_ptr<ZEL::IMediaList> media(current->getMediaList());
                    printf("media-count %llu\n", static_cast<unsigned long long>(media->getCount()));
                } else if (step == "index" && a + 1 < argc) {
                    int64_t n = 0;
                    probe::parseInt64(argv[++a], n);
                    // Index reads from the list of the current level, which is the root before any
                    // name step.
                    std::unique_ptr<ZEL::ArchiveOrganisation> o(list->getOrganisation(static_cast<uint64_t>(n)));
                    printf("%s", o->toString().c_str());
                } else {
                    // A trailing '+' is dropped and asks for creation: "Sales+" calls
                    // getOrganisation("Sales", ZEL_TRUE).
                    const bool create = !step.empty() && step.back() == '+';
                    if (create)
                        step.pop_back();
                    current.reset(list->getOrganisation(step.c_str(), create ? ZEL_TRUE : ZEL_FALSE));
                    printf("%s", current->toString().c_str());
                    // The found organisation's children replace the list, so the next name or
                    // index step searches one level lower.
                    list.reset(current->getOrganisationList());
                    printLevel(*list);
                }
            } catch (...) {
                probe::printThrown(s);
            }
        }
    });
}

// media-archive SMNODE INDEX: the archive of a medium's rule (by archive)
int mediaArchive(int argc, char** argv)
{
    // Both the medium-list node and the index are required; either one failing to parse is read as
    // 0.
    if (argc < 2)
        return probe::usageError("media-archive SMNODE INDEX");
    return probe::withSession([&](ZEL::Session& s) {
        int64_t sm = 0, index = 0;
        probe::parseInt64(argv[0], sm);
        probe::parseInt64(argv[1], index);
        // The medium list is built from the session, keyed by SM_NODE.
        ZEL::MediaList media(&s, "SM_NODE", sm);
        std::unique_ptr<ZEL::IMedia> medium(media.getMedia(static_cast<uint64_t>(index)));
        // printHeld takes and frees the archive the medium's rule returns.
        printHeld(medium->getArchiveFromMediaRule());
    });
}

} // namespace

// Each line registers a handler under its subcommand name, with the usage text after that name.
ZEL_PROBE_COMMAND("media-archive", "SMNODE INDEX (the archive of the medium's rule)", mediaArchive);
ZEL_PROBE_COMMAND("archives", "[root] [name N] [node N] [index I] [exists NODE|NAME]...", archives);
ZEL_PROBE_COMMAND("archive",
                  "NAME|#NODE [stats|get F|set F V|crosslink|open|media|metadata|capacity KIND [@HOST]|clone]...",
                  archive);
ZEL_PROBE_COMMAND("archive-orgs", "[NAME[+]]... [archives] [media] [index I] (from the root organisations)",
                  archiveOrgs);
