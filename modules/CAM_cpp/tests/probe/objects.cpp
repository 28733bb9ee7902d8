// obj: one archived object of an archive, browsed and changed by a row of
// actions run in order on the same object.
//
//   obj ARCHIVE [PATH] ACTION...
//
// The object is the archive's root object, or getObject(PATH). Actions:
//   ls                    the children: "<path> node=N type=T size=S
//                         mtime=M|null bck=B dir=0|1", then "count N"
//   cd PATH [DATE]        the object moved (and dated); "at <path> node=N"
//   stat                  every getter, unguarded ones first, and toString
//   mkdir [-p] NAME [enter]       createFolder ("--null": a null name)
//   bundle NAME TYPE [-r] [enter] createBundle
//   ln PATH | ln -n NODE  createObjectLink of the object at PATH or of a node
//   mv PATH               moveTo by path
//   mvobj PATH            moveTo of the object at PATH
//   rename NAME           rename
//   rm                    removeFromArchive
//   instances             "instances N", then "instance I_NODE size date"
//   info                  the current instance (getInstanceInfo)
//   recent                the most recent instance's node, or "recent null"
//   duration              "duration N"
//   treestat              "treestat vol=V dirs=D files=F"
//   media                 "media N", then each medium's name
//   metadata              "metadata N"
//   lookup NAME [icase]   exists and getObject by name in this object's
//                         listing ("--null": a null name)
//   index I               getObject by index in this object's listing
// and any action another source file registers (probe_objects.h). A thrown
// code prints "thrown <type> <value>" and the last error; the actions after
// it still run.
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "probe_objects.h"
#include "probe_session.h"

namespace probe {

namespace {

std::vector<std::pair<std::string, ObjAction>>& objActions()
{
    static std::vector<std::pair<std::string, ObjAction>> actions;
    return actions;
}

} // namespace

ObjActionRegistration::ObjActionRegistration(const char* name, ObjAction run) { objActions().emplace_back(name, run); }

ObjAction objAction(const std::string& name)
{
    for (const auto& a : objActions())
        if (a.first == name)
            return a.second;
    return nullptr;
}

} // namespace probe

namespace {

long long ll(int64_t v) { return static_cast<long long>(v); }
unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

const char* nameArg(const char* text) { return strcmp(text, "--null") == 0 ? nullptr : text; }

void printAt(const ZEL::IArchiveObject& o) { printf("at %s node=%lld\n", o.getFullPath(), ll(o.getObjectNode())); }

std::string timeText(ZEL::ITimeDate* time)
{
    std::unique_ptr<ZEL::ITimeDate> held(time);
    return held ? std::to_string(held->getTimeT()) : std::string("null");
}

void printChild(const ZEL::IArchiveObject& o)
{
    printf("%s node=%lld type=%d size=%lld mtime=%s bck=%lld dir=%d\n", o.getFullPath(), ll(o.getObjectNode()),
           static_cast<int>(o.getObjectType()), ll(o.getOsSize()), timeText(o.getLastUpdateTime()).c_str(),
           ll(o.getBackupDate()), static_cast<int>(o.isLikeDir()));
}

void printList(const ZEL::IArchiveObjectList& list)
{
    for (uint64_t i = 0; i < list.getCount(); ++i) {
        std::unique_ptr<ZEL::IArchiveObject> child(list.getObject(i));
        printChild(*child);
    }
    printf("count %llu\n", ull(list.getCount()));
}

void printStat(const ZEL::ArchiveObject& o)
{
    printf("parent %lld\n", ll(o.getParentNode()));
    printf("likedir %d\n", static_cast<int>(o.isLikeDir()));
    printf("path %s\n", o.getFullPath());
    printf("archive %lld\n", ll(o.getArchiveNode()));
    printf("node %lld\n", ll(o.getObjectNode()));
    const char* name = o.getObjectName();
    printf("name %s\n", name ? name : "null");
    printf("type %d\n", static_cast<int>(o.getObjectType()));
    printf("search %d\n", static_cast<int>(o.isSearchResult()));
    printf("root %d\n", static_cast<int>(o.isRoot()));
    printf("backup %lld\n", ll(o.getBackupDate()));
    printf("size %lld\n", ll(o.getOsSize()));
    printf("relative %s\n", o.getRelativePath());
    printf("updated %s\n", timeText(o.getLastUpdateTime()).c_str());
    printf("%s\n", o.toString().c_str());
}

// Runs the action at argv[i], leaving i at its last argument (also when it
// throws).
void action(const ZEL::IArchive& archive, ZEL::ArchiveObject& o, int argc, char** argv, int& i)
{
    const std::string step = argv[i];
    auto more = [&](int n) { return i + n < argc; };
    auto flag = [&](const char* f) {
        if (more(1) && strcmp(argv[i + 1], f) == 0) {
            ++i;
            return true;
        }
        return false;
    };
    if (step == "ls") {
        std::unique_ptr<ZEL::IArchiveObjectList> list(o.ls());
        printList(*list);
    } else if (step == "cd" && more(1)) {
        const char* path = argv[++i];
        int64_t date = 0;
        if (more(1) && probe::parseInt64(argv[i + 1], date)) {
            ++i;
            o.cd(path, date);
        } else {
            o.cd(path);
        }
        printAt(o);
    } else if (step == "stat") {
        printStat(o);
    } else if (step == "mkdir" && more(1)) {
        const bool recursive = flag("-p");
        const char* name = nameArg(argv[++i]);
        const bool enter = flag("enter");
        o.createFolder(name, recursive ? ZEL_TRUE : ZEL_FALSE, enter ? ZEL_TRUE : ZEL_FALSE);
        printAt(o);
    } else if (step == "bundle" && more(2)) {
        const char* name = nameArg(argv[++i]);
        int32_t type = 0;
        probe::parseInt32(argv[++i], type);
        const bool recursive = flag("-r");
        const bool enter = flag("enter");
        o.createBundle(name, static_cast<ZEL::ZEL_BUNDLE>(type), recursive ? ZEL_TRUE : ZEL_FALSE,
                       enter ? ZEL_TRUE : ZEL_FALSE);
        printAt(o);
    } else if (step == "ln" && more(1)) {
        if (flag("-n") && more(1)) {
            int64_t node = 0;
            probe::parseInt64(argv[++i], node);
            o.createObjectLink(node);
        } else {
            std::unique_ptr<ZEL::IArchiveObject> target(archive.getObject(argv[++i]));
            o.createObjectLink(target.get());
        }
        printf("linked\n");
    } else if (step == "mv" && more(1)) {
        o.moveTo(argv[++i]);
        printAt(o);
    } else if (step == "mvobj" && more(1)) {
        std::unique_ptr<ZEL::IArchiveObject> target(archive.getObject(argv[++i]));
        o.moveTo(target.get());
        printAt(o);
    } else if (step == "rename" && more(1)) {
        o.rename(nameArg(argv[++i]));
        printf("renamed %s at %s\n", o.getObjectName(), o.getFullPath());
    } else if (step == "rm") {
        o.removeFromArchive();
        printf("removed\n");
    } else if (step == "instances") {
        std::unique_ptr<ZEL::IArchiveObjectInstanceList> list(o.getInstanceList());
        printf("instances %llu\n", ull(list->getCount()));
        for (uint64_t k = 0; k < list->getCount(); ++k) {
            std::unique_ptr<ZEL::IArchiveObjectInstance> inst(list->getInstance(k));
            printf("instance %lld size=%lld\n", ll(inst->getINode()), ll(inst->getOsSize()));
        }
    } else if (step == "info") {
        std::unique_ptr<ZEL::IArchiveObjectInstance> inst(o.getInstanceInfo());
        printf("info %lld size=%lld\n", ll(inst->getINode()), ll(inst->getOsSize()));
    } else if (step == "recent") {
        std::unique_ptr<ZEL::IArchiveObjectInstance> inst(o.getMostRecentInstance());
        if (inst)
            printf("recent %lld size=%lld\n", ll(inst->getINode()), ll(inst->getOsSize()));
        else
            printf("recent null\n");
    } else if (step == "duration") {
        printf("duration %llu\n", ull(o.getDuration()));
    } else if (step == "treestat") {
        std::unique_ptr<ZEL::ITreeStat> t(o.getTreeStat());
        printf("treestat vol=%lld dirs=%d files=%d\n", ll(t->getVol()), static_cast<int>(t->getNbDirs()),
               static_cast<int>(t->getNbFiles()));
    } else if (step == "media") {
        std::unique_ptr<ZEL::IMediaList> media(o.getMediaListFromLastInstance());
        printf("media %llu\n", ull(media->getCount()));
        for (uint64_t k = 0; k < media->getCount(); ++k) {
            std::unique_ptr<ZEL::IMedia> m(media->getMedia(k));
            printf("medium %s\n", m->getName());
        }
    } else if (step == "metadata") {
        std::unique_ptr<ZEL::IMetadataList> list(o.getMetadataList());
        printf("metadata %llu\n", ull(list->getCount()));
    } else if (step == "lookup" && more(1)) {
        const char* name = nameArg(argv[++i]);
        const ZEL_bool_t icase = flag("icase") ? ZEL_TRUE : ZEL_FALSE;
        std::unique_ptr<ZEL::IArchiveObjectList> list(o.ls());
        printf("exists %d\n", static_cast<int>(list->exists(name, icase)));
        std::unique_ptr<ZEL::IArchiveObject> found(list->getObject(name, icase));
        printf("found %s node=%lld\n", found->getFullPath(), ll(found->getObjectNode()));
    } else if (step == "index" && more(1)) {
        int64_t index = 0;
        probe::parseInt64(argv[++i], index);
        std::unique_ptr<ZEL::IArchiveObjectList> list(o.ls());
        std::unique_ptr<ZEL::IArchiveObject> found(list->getObject(static_cast<uint64_t>(index)));
        if (found)
            printf("index %s node=%lld\n", found->getFullPath(), ll(found->getObjectNode()));
        else
            printf("index null\n");
    } else if (probe::ObjAction run = probe::objAction(step)) {
        run(o, argc, argv, i);
    } else {
        printf("unknown step %s\n", step.c_str());
    }
}

int obj(int argc, char** argv)
{
    if (argc < 1)
        return probe::usageError("obj ARCHIVE [PATH] ACTION...");
    return probe::withSession([&](ZEL::Session& s) {
        std::unique_ptr<ZEL::IArchive> archive(s.getArchive(argv[0]));
        int i = 1;
        std::unique_ptr<ZEL::IArchiveObject> held;
        if (i < argc && argv[i][0] == '/') {
            held.reset(archive->getObject(argv[i]));
            ++i;
        } else {
            held.reset(archive->getRootObject());
        }
        auto* o = dynamic_cast<ZEL::ArchiveObject*>(held.get());
        printAt(*o);
        for (; i < argc; ++i) {
            try {
                action(*archive, *o, argc, argv, i);
            } catch (...) {
                probe::printThrown(s);
            }
        }
    });
}

ZEL_PROBE_COMMAND("obj", "obj ARCHIVE [PATH] ACTION...", obj);

} // namespace
