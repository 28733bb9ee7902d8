// The searches: the `find` action of `obj` (a search below the current
// object by name, size, type and dates) and search-metadata (objects by
// the values of their criteria).
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "probe_objects.h"
#include "probe_session.h"
// The filter printed is the library's own builder's; the server's journal
// shows the one that was sent.
#include "searchfilter.h"

namespace {

// "-files" is 1, "-files=N" any other value of the flag.
bool flagOption(const char* word, const char* name, ZEL_bool_t& value)
{
    const size_t n = strlen(name);
    if (strncmp(word, name, n) != 0)
        return false;
    if (word[n] == '\0') {
        value = ZEL_TRUE;
        return true;
    }
    int32_t v = 0;
    if (word[n] != '=' || !probe::parseInt32(word + n + 1, v))
        return false;
    value = static_cast<ZEL_bool_t>(v);
    return true;
}

struct FindOptions {
    ZEL::searchfilter::Criteria criteria;
    std::string pattern;
};

// Reads the options after "find" (at argv[i]) up to the first word that is
// none; leaves i at the last option read.
void readFind(int argc, char** argv, int& i, FindOptions& o)
{
    ZEL::searchfilter::Criteria& c = o.criteria;
    while (i + 1 < argc) {
        const char* w = argv[i + 1];
        const bool valued = i + 2 < argc;
        int64_t n = 0;
        if (strcmp(w, "-name") == 0 && valued) {
            o.pattern = argv[i + 2];
            c.pattern = o.pattern.c_str();
            i += 2;
        } else if (flagOption(w, "-case", c.caseSensitive) || flagOption(w, "-files", c.files) ||
                   flagOption(w, "-dirs", c.dirs) || flagOption(w, "-folders", c.folders)) {
            i += 1;
        } else if (valued && probe::parseInt64(argv[i + 2], n) &&
                   (strcmp(w, "-min") == 0 || strcmp(w, "-max") == 0 || strcmp(w, "-bckfrom") == 0 ||
                    strcmp(w, "-bckbefore") == 0 || strcmp(w, "-cfrom") == 0 || strcmp(w, "-cbefore") == 0)) {
            if (strcmp(w, "-min") == 0)
                c.minSize = static_cast<uint64_t>(n);
            else if (strcmp(w, "-max") == 0)
                c.maxSize = static_cast<uint64_t>(n);
            else if (strcmp(w, "-bckfrom") == 0)
                c.backupFrom = n;
            else if (strcmp(w, "-bckbefore") == 0)
                c.backupBefore = n;
            else if (strcmp(w, "-cfrom") == 0)
                c.createdFrom = n;
            else
                c.createdBefore = n;
            i += 2;
        } else {
            break;
        }
    }
}

const char* orNull(const char* text) { return text ? text : "null"; }

// find [-name P] [-case] [-min N] [-max N] [-files] [-dirs] [-folders]
//      [-bckfrom T] [-bckbefore T] [-cfrom T] [-cbefore T]
// Prints "filter <text>", "tables <INSTANCE or nothing>", "found <count>",
// then per result its relative path, node, type, size, date, name and the
// modification time (null when the object has none).
void objFind(ZEL::ArchiveObject& object, int argc, char** argv, int& i)
{
    FindOptions o;
    readFind(argc, argv, i, o);
    const ZEL::searchfilter::Criteria& c = o.criteria;
    const ZEL::searchfilter::Filter filter = ZEL::searchfilter::build(c);
    printf("filter %s\n", filter.text.c_str());
    printf("tables%s\n", filter.instanceTable ? " INSTANCE" : "");
    std::unique_ptr<ZEL::IArchiveObjectList> found(object.searchByCriteria(
        c.pattern, c.caseSensitive, c.minSize, c.maxSize, c.files, c.dirs, c.folders, c.backupFrom, c.backupBefore,
        c.createdFrom, c.createdBefore));
    const uint64_t count = found->getCount();
    printf("found %llu\n", static_cast<unsigned long long>(count));
    for (uint64_t k = 0; k < count; ++k) {
        std::unique_ptr<ZEL::IArchiveObject> r(found->getObject(k));
        std::unique_ptr<ZEL::ITimeDate> updated(r->getLastUpdateTime());
        printf("%s %lld %d %lld %lld name=%s path=%s updated=%s search=%d\n", r->getRelativePath(),
               static_cast<long long>(r->getObjectNode()), static_cast<int>(r->getObjectType()),
               static_cast<long long>(r->getOsSize()), static_cast<long long>(r->getBackupDate()),
               orNull(r->getObjectName()), r->getFullPath(),
               updated ? std::to_string(updated->getTimeT()).c_str() : "null", static_cast<int>(r->isSearchResult()));
    }
}

const probe::ObjActionRegistration findAction("find", objFind);

// search-metadata NAME=VALUE... [options O] [cd PATH]
// The criteria of the server (getMetadataList), one copy per NAME set to
// VALUE in a new list, searchByMetadata with the options (empty when not
// given); prints "found <count>" and per object its path, node, type,
// archive node and backup date; with cd, each object's cd to the path.
int searchMetadata(int argc, char** argv)
{
    int a = 0;
    std::string options;
    const char* cdPath = nullptr;
    struct Value {
        std::string name, value;
    };
    std::vector<Value> values;
    for (; a < argc; ++a) {
        if (strcmp(argv[a], "options") == 0 && a + 1 < argc) {
            options = argv[++a];
        } else if (strcmp(argv[a], "cd") == 0 && a + 1 < argc) {
            cdPath = argv[++a];
        } else if (const char* eq = strchr(argv[a], '=')) {
            values.push_back(Value{std::string(argv[a], static_cast<size_t>(eq - argv[a])), eq + 1});
        } else {
            return probe::usageError("search-metadata NAME=VALUE... [options O] [cd PATH]");
        }
    }
    return probe::withSession([&](ZEL::Session& s) {
        ZEL::ISession& session = s;
        std::unique_ptr<ZEL::IMetadataList> wanted(session.getEmptyMetadataList());
        if (!values.empty()) {
            std::unique_ptr<ZEL::IMetadataList> all(session.getMetadataList());
            for (const Value& v : values) {
                std::unique_ptr<ZEL::IMetadata> m(all->getMetadata(v.name.c_str(), ZEL_FALSE,
                                                                    ZEL::ZEL_METADATA_TYPE(0), ZEL_FALSE,
                                                                    ZEL_TRUE));
                if (!m) {
                    printf("no criterion %s\n", v.name.c_str());
                    continue;
                }
                m->setStringValue(v.value.c_str());
                wanted->addMetadata(m.get(), ZEL_TRUE);
            }
        }
        std::unique_ptr<ZEL::IArchiveObjectList> found(session.searchByMetadata(wanted.get(), options.c_str()));
        const uint64_t count = found->getCount();
        printf("found %llu\n", static_cast<unsigned long long>(count));
        for (uint64_t i = 0; i < count; ++i) {
            std::unique_ptr<ZEL::IArchiveObject> r(found->getObject(i));
            printf("%s %lld %d %lld %lld\n", r->getFullPath(), static_cast<long long>(r->getObjectNode()),
                   static_cast<int>(r->getObjectType()), static_cast<long long>(r->getArchiveNode()),
                   static_cast<long long>(r->getBackupDate()));
            if (cdPath != nullptr) {
                try {
                    r->cd(cdPath);
                    printf("cd %s\n", r->getFullPath());
                } catch (...) {
                    probe::printThrown(s);
                }
            }
        }
    });
}

} // namespace

ZEL_PROBE_COMMAND("search-metadata", "NAME=VALUE... [options O] [cd PATH] (objects by criterion values)",
                  searchMetadata);
