// metadata-list, metadata-orgs, metadata-create, metadata-item,
// metadata-sql, metadata-by-name: criteria, their organisations and the
// values on items, against the server.
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "probe_session.h"

namespace {

// The reference dynamic_cast throws std::bad_cast if m is not a ZEL::Metadata. Output is the
// toString text, the opcode, then one line per entry with its key and text.
void printMetadata(ZEL::IMetadata& m)
{
    auto& full = dynamic_cast<ZEL::Metadata&>(m);
    printf("metadata %s opcode %d\n", full.toString().c_str(), full.getOpcode());
    for (const auto& entry : full.getEntries())
        printf("  entry %d %s\n", entry.first, entry.second.c_str());
}

void printList(ZEL::IMetadataList& list)
{
    // The count is read once. Each item is owned by its own unique_ptr and freed after it is
    // printed.
    const uint64_t count = list.getCount();
    printf("count %llu\n", static_cast<unsigned long long>(count));
    for (uint64_t i = 0; i < count; ++i) {
        std::unique_ptr<ZEL::IMetadata> m(list.getMetadata(i));
        printMetadata(*m);
    }
}

void printOrganisations(ZEL::IMetadataOrganisationList& list)
{
    const uint64_t count = list.getCount();
    printf("organisations %llu\n", static_cast<unsigned long long>(count));
    for (uint64_t i = 0; i < count; ++i) {
        std::unique_ptr<ZEL::MetadataOrganisation> o(list.getOrganisation(i));
        // No newline is added after the organisation's text.
        printf("  %s", o->toString().c_str());
    }
}

// all|custom|current|root|v1 FLAG
int metadataList(int argc, char** argv)
{
    // The word selects the session call. Any word other than all, custom, current or root falls
    // through to the V1 list, but FLAG is only required when the word is exactly "v1", so an
    // unknown word gets the V1 list with flag 0.
    if (argc < 1)
        return probe::usageError("metadata-list all|custom|current|root|v1 FLAG");
    const std::string which = argv[0];
    int32_t flag = 0;
    if (which == "v1" && (argc < 2 || !probe::parseInt32(argv[1], flag)))
        return probe::usageError("metadata-list v1 FLAG");
    return probe::withSession([&](ZEL::Session& s) {
        ZEL::ISession& session = s;
        std::unique_ptr<ZEL::IMetadataList> list;
        if (which == "all")
            list.reset(session.getMetadataList());
        else if (which == "custom")
            list.reset(session.getCustomMetadataList());
        else if (which == "current")
            list.reset(session.getCurrentApplicationMetadataList());
        else if (which == "root")
            list.reset(session.getRootMetadataList());
        else
            list.reset(session.getMetadataListV1(static_cast<ZEL_bool_t>(flag)));
        printList(*list);
    });
}

// Walks the tree by names from the root; "NAME+" creates a missing one.
std::unique_ptr<ZEL::MetadataOrganisation> walk(ZEL::Session& s, int argc, char** argv, bool print)
{
    // The walk starts at the root organisation list. When print is set, the list at each level is
    // printed as well.
    std::unique_ptr<ZEL::IMetadataOrganisationList> list(static_cast<ZEL::ISession&>(s).getRootMetadataOrganisationList());
    if (print)
        printOrganisations(*list);
    std::unique_ptr<ZEL::MetadataOrganisation> here;
    for (int i = 0; i < argc; ++i) {
        std::string name = argv[i];
        // A trailing '+' is stripped and turns creation on, so "Sales+" looks up "Sales" and
        // creates it if it is missing. A bare "+" becomes an empty name.
        const bool create = !name.empty() && name.back() == '+';
        if (create)
            name.pop_back();
        here.reset(list->getOrganisation(name.c_str(), create ? ZEL_TRUE : ZEL_FALSE));
        printf("organisation %s", here->toString().c_str());
        list.reset(here->getOrganisationList());
        if (print)
            printOrganisations(*list);
    }
    // With no names given, here stays empty and null is returned; metadataCreate reports this as
    // "no organisation".
    return here;
}

int metadataOrgs(int argc, char** argv)
{
    return probe::withSession([&](ZEL::Session& s) { walk(s, argc, argv, true); });
}

// ORG... -- NAME TYPE: the criterion in that organisation, made when missing.
int metadataCreate(int argc, char** argv)
{
    // dash is the index of the first "--", or argc if there is none. Exactly NAME and TYPE must
    // follow it. For "A B -- Size 3", dash is 2 and argc is 5.
    int dash = 0;
    while (dash < argc && strcmp(argv[dash], "--") != 0)
        ++dash;
    int32_t type = 0;
    if (argc != dash + 3 || !probe::parseInt32(argv[dash + 2], type))
        return probe::usageError("metadata-create ORG... -- NAME TYPE");
    return probe::withSession([&](ZEL::Session& s) {
        std::unique_ptr<ZEL::MetadataOrganisation> org = walk(s, dash, argv, false);
        if (!org) {
            printf("no organisation\n");
            return;
        }
        std::unique_ptr<ZEL::IMetadataList> list(org->getMetadataList());
        // The counts printed before and after the lookup show whether the call added a criterion
        // to this organisation's list.
        printf("before %llu\n", static_cast<unsigned long long>(list->getCount()));
        std::unique_ptr<ZEL::IMetadata> m(list->getMetadata(argv[dash + 1], ZEL_TRUE,
                                                            static_cast<ZEL::ZEL_METADATA_TYPE>(type), ZEL_FALSE, ZEL_TRUE));
        printMetadata(*m);
        printf("after %llu\n", static_cast<unsigned long long>(list->getCount()));
    });
}

// The names map to 1..4 in table order (object is 1, archive is 4). Any other text is parsed as a
// number, so kind 7 reaches the X_NODE default in kindColumn.
bool itemKind(const char* text, int32_t& kind)
{
    static const char* const kNames[] = {"object", "job", "instance", "archive"};
    for (int32_t i = 0; i < 4; ++i)
        if (strcmp(text, kNames[i]) == 0) {
            kind = i + 1;
            return true;
        }
    return probe::parseInt32(text, kind);
}

// The numbering matches itemKind: 1 to 4 select a column, and every other kind gets X_NODE.
const char* kindColumn(int32_t kind)
{
    switch (kind) {
    case 1: return "O_NODE";
    case 2: return "J_NODE";
    case 3: return "I_NODE";
    case 4: return "A_NODE";
    default: return "X_NODE";
    }
}

// The node is first turned into its text form by probe::node. Each call loads a fresh list from
// the engine.
std::unique_ptr<ZEL::MetadataList> loadItem(ZEL::Session& s, int32_t kind, int64_t node)
{
    const std::string text = probe::node(node);
    return std::unique_ptr<ZEL::MetadataList>(
        ZEL::MetadataEngine::getMetadataList(&s, kindColumn(kind), text.c_str(), 0, ZEL_FALSE));
}

// KIND NODE [NAME=VALUE | -NAME ...]
int metadataItem(int argc, char** argv)
{
    int32_t kind = 0;
    int64_t node = 0;
    if (argc < 2 || !itemKind(argv[0], kind) || !probe::parseInt64(argv[1], node))
        return probe::usageError("metadata-item KIND NODE [NAME=VALUE | -NAME ...]");
    return probe::withSession([&](ZEL::Session& s) {
        std::unique_ptr<ZEL::MetadataList> list = loadItem(s, kind, node);
        // With only KIND and NODE, the values are printed and nothing is stored.
        if (argc == 2) {
            printList(*list);
            return;
        }
        std::unique_ptr<ZEL::IMetadataList> all;
        for (int i = 2; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg[0] == '-') {
                list->removeMetadata(arg.c_str() + 1);
                continue;
            }
            const size_t eq = arg.find('=');
            const std::string name = arg.substr(0, eq);
            // Without '=', the value is empty, so "Colour" sets Colour to "".
            const std::string value = eq == std::string::npos ? std::string() : arg.substr(eq + 1);
            std::unique_ptr<ZEL::IMetadata> copy;
            // A criterion already on the item is copied from the item's own list. Otherwise it
            // comes from the session's full list, which is loaded once and reused for later
            // arguments.
            if (list->exists(name.c_str())) {
                copy.reset(list->getMetadata(name.c_str(), ZEL_FALSE, ZEL::ZEL_METADATA_TYPE(0), ZEL_FALSE, ZEL_TRUE));
            } else {
                if (!all)
                    all.reset(static_cast<ZEL::ISession&>(s).getMetadataList());
                copy.reset(all->getMetadata(name.c_str(), ZEL_FALSE, ZEL::ZEL_METADATA_TYPE(0), ZEL_FALSE, ZEL_TRUE));
            }
            copy->setStringValue(value.c_str());
            // Removals and additions only change the local list until setMetadataList stores them
            // all together after the loop.
            list->addMetadata(copy.get(), ZEL_TRUE);
        }
        const CamRetCode rc = ZEL::MetadataEngine::setMetadataList(&s, list.get(), kind, node);
        printf("stored %d\n", static_cast<int>(rc));
        // The list is reloaded so that the printout shows what the store produced, not the edited
        // local list.
        list = loadItem(s, kind, node);
        printList(*list);
    });
}

// KIND NODE: one clause per value of the item.
int metadataSql(int argc, char** argv)
{
    int32_t kind = 0;
    int64_t node = 0;
    if (argc < 2 || !itemKind(argv[0], kind) || !probe::parseInt64(argv[1], node))
        return probe::usageError("metadata-sql KIND NODE");
    return probe::withSession([&](ZEL::Session& s) {
        std::unique_ptr<ZEL::MetadataList> list = loadItem(s, kind, node);
        // One search clause is printed per value, each through the same ZEL::Metadata cast as
        // printMetadata.
        for (uint64_t i = 0; i < list->getCount(); ++i) {
            std::unique_ptr<ZEL::IMetadata> m(list->getMetadata(i));
            printf("%s\n", dynamic_cast<ZEL::Metadata&>(*m).getSqlString());
        }
    });
}

int metadataByName(int argc, char** argv)
{
    if (argc < 1)
        return probe::usageError("metadata-by-name NAME");
    return probe::withSession([&](ZEL::Session& s) {
        std::unique_ptr<ZEL::IMetadata> m(static_cast<ZEL::ISession&>(s).getCustomMetadataByName(argv[0]));
        // A null result prints "null" instead of a criterion.
        if (!m)
            printf("null\n");
        else
            printMetadata(*m);
    });
}

} // namespace

ZEL_PROBE_COMMAND("metadata-list", "all|custom|current|root|v1 FLAG (the criteria, with opcodes)", metadataList);
ZEL_PROBE_COMMAND("metadata-orgs", "[NAME[+] ...] (the organisation tree by names; + creates)", metadataOrgs);
ZEL_PROBE_COMMAND("metadata-create", "ORG... -- NAME TYPE (a criterion in an organisation)", metadataCreate);
ZEL_PROBE_COMMAND("metadata-item", "KIND NODE [NAME=VALUE | -NAME ...] (sets, stores, reloads)", metadataItem);
ZEL_PROBE_COMMAND("metadata-sql", "KIND NODE (the search clause of each value)", metadataSql);
ZEL_PROBE_COMMAND("metadata-by-name", "NAME (the custom criterion of that name, or null)", metadataByName);
