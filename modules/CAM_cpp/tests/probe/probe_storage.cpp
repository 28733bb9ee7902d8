// instance, instances, digest-find, media, media-rules, storage-managers,
// storage-manager: archived instances, their digests and storage sessions,
// media, media rules and storage managers of the server.
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

#include "probe_session.h"
#include "zel/cam/cam_commands.h"

namespace {

// The instance columns an archived object asks for: ids 0 to 18, 20, 23.
const uint32_t kInstanceFields[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 23,
                                    CAM_FIELD_LIST_END};

// Formats as zero-padded YYYY-MM-DD HH:MM:SS, so month 3 prints as 03. The 64-byte buffer holds
// the longest form, and d is only read, not freed.
std::string when(const ZEL::ITimeDate* d)
{
    char text[64];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", d->getYear(), d->getMonth(), d->getDay(),
             d->getHour(), d->getMinute(), d->getSecond());
    return text;
}

// Takes ownership of d and deletes it after formatting. This suits the getters that return a new
// ITimeDate.
std::string date(ZEL::ITimeDate* d)
{
    std::unique_ptr<ZEL::ITimeDate> held(d);
    return when(held.get());
}

// An instance as an archived object hands it out: its row, then the
// exported constructor.
ZEL::ArchiveObjectInstance* readInstance(ZEL::Session& s, int64_t node)
{
    // The record is zero-initialized so any field not listed in kInstanceFields stays zero. A
    // failing code is thrown as a CamRetCode value, which a catch (...) with printThrown reports.
    CAMStr_INSTANCE record{};
    CamRetCode rc = CAMGetInstanceInfo(s.getCAMModuleContext(), node, kInstanceFields, &record);
    if (rc != ZEL_CAM_RC_OK)
        throw rc;
    // The caller owns the new instance.
    return new ZEL::ArchiveObjectInstance(&s, &record);
}

// Row callback for CAMGetInstanceList. list is the last argument given to that call (instances()
// passes its stack list). Each row becomes a new instance added to that list, with the list's own
// Session, and OK is always returned so every row is taken.
CamRetCode addInstance(CAMModuleContext*, uint32_t, void* record, void* list)
{
    auto* instances = static_cast<ZEL::ArchiveObjectInstanceList*>(list);
    instances->add(new ZEL::ArchiveObjectInstance(instances->getSession(), static_cast<CAMStr_INSTANCE*>(record)));
    return ZEL_CAM_RC_OK;
}

void printInstance(const ZEL::IArchiveObjectInstance& i)
{
    printf("instance %s object=%s size=%lld type=%d apr=%d partial=%d\n", probe::node(i.getINode()).c_str(),
           probe::node(i.getObjectNode()).c_str(), static_cast<long long>(i.getOsSize()), i.getIType(),
           static_cast<int>(i.getAprType()), static_cast<int>(i.allowPartialRetrieval()));
    // Each date getter's result is freed by date() right after printing.
    printf("archived %s\n", date(i.getArchivingDate()).c_str());
    printf("modified %s\n", date(i.getLastUpdateTime()).c_str());
    printf("accessed %s\n", date(i.getLastAccessTime()).c_str());
    printf("created %s\n", date(i.getCreationTime()).c_str());
    // A pointer dynamic_cast yields null for any other IArchiveObjectInstance implementation, so
    // the toString line is then skipped.
    if (auto* full = dynamic_cast<const ZEL::ArchiveObjectInstance*>(&i))
        printf("%s\n", full->toString().c_str());
}

void printDigest(const ZEL::IDigest* d)
{
    printf("digest %d %s\n", static_cast<int>(d->getDigestType()), d->getDigestHash());
}

void printManager(ZEL::IStorageManager& m, bool stats)
{
    // The toString and have-media line prints only for the concrete StorageManager; the stats line
    // needs only the interface.
    if (auto* full = dynamic_cast<ZEL::StorageManager*>(&m))
        printf("%s have-media=%d\n", full->toString().c_str(), static_cast<int>(full->haveMedia()));
    if (stats)
        printf("stats objects=%lld volume=%lld dedup=%lld mds=%lld media=%lld\n",
               static_cast<long long>(m.getNbObjects()), static_cast<long long>(m.getVolume()),
               static_cast<long long>(m.getDeduplicatedVolume()), static_cast<long long>(m.getMediaStreamVolume()),
               static_cast<long long>(m.getNbMedias()));
}

void printMedium(const ZEL::IMedia& m)
{
    // The dynamic_cast to a reference throws std::bad_cast when m is not a ZEL::Media. That
    // exception reaches the caller's catch (...).
    printf("media %s name=%s type=%d status=%d format=%d volume=%llu remaining=%llu online=%d available=%d"
           " rule=%d sm=%s created=%s\n",
           probe::node(m.getNode()).c_str(), m.getName(), static_cast<int>(m.getType()),
           static_cast<int>(m.getStatus()), static_cast<int>(m.getFormat()),
           static_cast<unsigned long long>(m.getVolume()), static_cast<unsigned long long>(m.getRemainingVolume()),
           static_cast<int>(m.isOnline()), static_cast<int>(m.isAvailable()), static_cast<int>(m.getMediaRuleType()),
           probe::node(dynamic_cast<const ZEL::Media&>(m).getSmNode()).c_str(), date(m.getCreationDate()).c_str());
}

void printMediaList(const ZEL::IMediaList& list)
{
    printf("media-count %llu\n", static_cast<unsigned long long>(list.getCount()));
    // Each medium is owned for one iteration and freed after printing.
    for (uint64_t n = 0; n < list.getCount(); ++n) {
        std::unique_ptr<ZEL::IMedia> m(list.getMedia(n));
        printMedium(*m);
    }
}

void printDetails(const ZEL::IInstanceSessionDetailList& details)
{
    for (uint64_t n = 0; n < details.getCount(); ++n) {
        // Each detail is owned for one iteration and freed after its toString is printed.
        std::unique_ptr<ZEL::IInstanceSessionDetail> d(details.getDetail(n));
        printf("%s\n", dynamic_cast<ZEL::InstanceSessionDetail*>(d.get())->toString().c_str());
    }
}

void sessions(ZEL::IArchiveObjectInstance& i, bool details)
{
    // With details false only each session and its storage manager print. The "details" step also
    // lists each session's detail rows.
    std::unique_ptr<ZEL::IInstanceSessionList> list(i.getInstanceSessionList());
    printf("sessions %llu\n", static_cast<unsigned long long>(list->getCount()));
    for (uint64_t n = 0; n < list->getCount(); ++n) {
        std::unique_ptr<ZEL::IInstanceSession> s(list->getInstanceSession(n));
        printf("%s\n", dynamic_cast<ZEL::InstanceSession*>(s.get())->toString().c_str());
        std::unique_ptr<ZEL::IStorageManager> m(s->getStorageManager());
        printManager(*m, false);
        if (details) {
            std::unique_ptr<ZEL::IInstanceSessionDetailList> d(s->getInstanceSessionDetailList());
            printDetails(*d);
        }
    }
}

// instance INODE [digests|key-digest|sessions|details|media|metadata|
// duration|treestat|snapshots FLAG]...
int instance(int argc, char** argv)
{
    int64_t node = 0;
    // INODE is required and must parse as a 64-bit number before any session is made.
    if (argc < 1 || !probe::parseInt64(argv[0], node))
        return probe::usageError("instance INODE [step]...");
    return probe::withSession([&](ZEL::Session& s) {
        // readInstance runs outside the step loop, so a failed lookup ends the whole work in
        // withSession's catch. Each step below has its own try, so a failing step prints and the
        // next runs.
        std::unique_ptr<ZEL::ArchiveObjectInstance> i(readInstance(s, node));
        printInstance(*i);
        for (int a = 1; a < argc; ++a) {
            const std::string step = argv[a];
            try {
                if (step == "digests") {
                    std::unique_ptr<ZEL::IDigestList> list(i->getDigestList());
                    for (uint64_t n = 0; n < list->getCount(); ++n)
                        printDigest(list->getDigestByIndex(n));
                } else if (step == "key-digest") {
                    std::unique_ptr<ZEL::IDigest> d(i->getDigest());
                    printf("%s\n", dynamic_cast<ZEL::Digest*>(d.get())->toString().c_str());
                } else if (step == "sessions" || step == "details") {
                    sessions(*i, step == "details");
                } else if (step == "media") {
                    std::unique_ptr<ZEL::IMediaList> list(i->getMediaListFromAllSessions());
                    printMediaList(*list);
                } else if (step == "metadata") {
                    std::unique_ptr<ZEL::IMetadataList> list(i->getMetadataList());
                    for (uint64_t n = 0; n < list->getCount(); ++n) {
                        std::unique_ptr<ZEL::IMetadata> m(list->getMetadata(n));
                        printf("metadata %s=%s\n", m->getName(), m->getStringValue());
                    }
                } else if (step == "duration") {
                    printf("duration %llu\n", static_cast<unsigned long long>(i->getDuration()));
                } else if (step == "treestat") {
                    std::unique_ptr<ZEL::ITreeStat> t(i->getTreeStat());
                    printf("treestat volume=%lld dirs=%d files=%d\n", static_cast<long long>(t->getVol()),
                           t->getNbDirs(), t->getNbFiles());
                } else if (step == "snapshots" && a + 1 < argc) {
                    int32_t flag = 0;
                    // The parse result is ignored, so a non-numeric FLAG leaves flag at 0.
                    probe::parseInt32(argv[++a], flag);
                    ZEL::ISnapshotList* list = i->getSnapshotList(static_cast<ZEL_bool_t>(flag));
                    printf("snapshots %s\n", list ? "some" : "none");
                } else {
                    printf("unknown step %s\n", step.c_str());
                }
            } catch (...) {
                probe::printThrown(s);
            }
        }
    });
}

// instances ONODE [date T] [index I]
int instances(int argc, char** argv)
{
    int64_t node = 0;
    if (argc < 1 || !probe::parseInt64(argv[0], node))
        return probe::usageError("instances ONODE [date T] [index I]");
    return probe::withSession([&](ZEL::Session& s) {
        // The list lives on this stack frame. addInstance fills it through the void* argument and
        // gives each instance this Session.
        ZEL::ArchiveObjectInstanceList list(&s);
        CamRetCode rc = CAMGetInstanceList(s.getCAMModuleContext(), node, addInstance, kInstanceFields, &list);
        if (rc != ZEL_CAM_RC_OK)
            throw rc;
        printf("count %llu\n", static_cast<unsigned long long>(list.getCount()));
        // Words after ONODE are read in pairs, and an odd trailing word is ignored. An unparsable
        // value stays 0, and any keyword other than "date" is an index: "index 2 date 100" prints
        // instance 2, then the one for time 100.
        for (int a = 1; a + 1 < argc; a += 2) {
            int64_t value = 0;
            probe::parseInt64(argv[a + 1], value);
            try {
                std::unique_ptr<ZEL::IArchiveObjectInstance> i;
                if (strcmp(argv[a], "date") == 0) {
                    ZEL::TimeDate at(value);
                    i.reset(list.getInstance(&at));
                } else {
                    i.reset(list.getInstance(static_cast<uint64_t>(value)));
                }
                printInstance(*i);
            } catch (...) {
                probe::printThrown(s);
            }
        }
    });
}

// digest-find INODE type T|hash H|index I
int digestFind(int argc, char** argv)
{
    int64_t node = 0;
    // At least one keyword and value pair after INODE is required.
    if (argc < 3 || !probe::parseInt64(argv[0], node))
        return probe::usageError("digest-find INODE type T|hash H|index I");
    return probe::withSession([&](ZEL::Session& s) {
        std::unique_ptr<ZEL::ArchiveObjectInstance> i(readInstance(s, node));
        std::unique_ptr<ZEL::IDigestList> list(i->getDigestList());
        for (int a = 1; a + 1 < argc; a += 2) {
            int64_t value = 0;
            try {
                // "hash" is tested first because its value is not a number. Any other keyword, or
                // "type" with a non-numeric value, falls to the index look-up.
                if (strcmp(argv[a], "hash") == 0) {
                    printf("exists %d\n", static_cast<int>(list->hashExists(argv[a + 1])));
                    printDigest(list->getDigestByHash(argv[a + 1]));
                } else if (probe::parseInt64(argv[a + 1], value) && strcmp(argv[a], "type") == 0) {
                    auto type = static_cast<ZEL::ZEL_DIGEST_TYPE>(value);
                    printf("exists %d\n", static_cast<int>(list->typeExists(type)));
                    printDigest(list->getDigestByType(type));
                } else {
                    printDigest(list->getDigestByIndex(static_cast<uint64_t>(value)));
                }
            } catch (...) {
                probe::printThrown(s);
            }
        }
    });
}

// media key KEY VALUE | node KIND NODE FETCH | session SNODE SMNODE, then
// name N, index I, rule, sm
int media(int argc, char** argv)
{
    // Every form needs at least three words: "key" takes KEY VALUE, "node" takes KIND NODE FETCH,
    // and the session form takes SNODE SMNODE.
    if (argc < 3)
        return probe::usageError("media key KEY VALUE | node KIND NODE FETCH | session SNODE SMNODE [step]...");
    return probe::withSession([&](ZEL::Session& s) {
        std::unique_ptr<ZEL::MediaList> list;
        int a = 0;
        int64_t first = 0, second = 0;
        if (strcmp(argv[0], "key") == 0) {
            probe::parseInt64(argv[2], first);
            list = std::make_unique<ZEL::MediaList>(&s, argv[1], first);
            a = 3;
        } else if (strcmp(argv[0], "node") == 0 && argc >= 4) {
            probe::parseInt64(argv[1], first);
            probe::parseInt64(argv[2], second);
            list = std::make_unique<ZEL::MediaList>(&s, static_cast<ZEL::MediaList::node_type_t>(first), second,
                                                    strcmp(argv[3], "1") == 0 || strcmp(argv[3], "true") == 0);
            a = 4;
        } else {
            probe::parseInt64(argv[1], first);
            probe::parseInt64(argv[2], second);
            list = std::make_unique<ZEL::MediaList>(&s, first, second);
            a = 3;
        }
        printMediaList(*list);
        // current is the medium picked last by "name" or "index". "rule" and "sm" need one and
        // otherwise print "unknown step".
        std::unique_ptr<ZEL::IMedia> current;
        for (; a < argc; ++a) {
            const std::string step = argv[a];
            try {
                if (step == "name" && a + 1 < argc) {
                    current.reset(list->getMedia(argv[++a]));
                    printMedium(*current);
                } else if (step == "index" && a + 1 < argc) {
                    int64_t index = 0;
                    probe::parseInt64(argv[++a], index);
                    current.reset(list->getMedia(static_cast<uint64_t>(index)));
                    printMedium(*current);
                } else if (step == "rule" && current) {
                    std::unique_ptr<ZEL::IMediaRule> rule(current->getCustomMediaRule());
                    printf("rule %s\n", rule->getName());
                } else if (step == "sm" && current) {
                    std::unique_ptr<ZEL::IStorageManager> m(current->getStorageManager());
                    printManager(*m, false);
                } else {
                    printf("unknown step %s\n", step.c_str());
                }
            } catch (...) {
                probe::printThrown(s);
            }
        }
    });
}

void printRule(const ZEL::IMediaRule* rule)
{
    // Takes ownership of rule and frees it after printing. The node comes from the concrete
    // MediaRule.
    std::unique_ptr<const ZEL::IMediaRule> held(rule);
    printf("rule %lld %s\n", static_cast<long long>(dynamic_cast<const ZEL::MediaRule*>(rule)->getMURNode()),
           rule->getName());
}

// media-rules [name N] [node N] [index I] [copy]
int mediaRules(int argc, char** argv)
{
    return probe::withSession([&](ZEL::Session& s) {
        std::unique_ptr<ZEL::IMediaRuleList> list(s.getMediaRuleList());
        printf("rules %llu\n", static_cast<unsigned long long>(list->getCount()));
        for (uint64_t n = 0; n < list->getCount(); ++n)
            printRule(list->getMediaRuleByIndex(n));
        for (int a = 0; a < argc; ++a) {
            const std::string step = argv[a];
            try {
                int64_t value = 0;
                // The copy is built from the list, and the original is freed before the copy is
                // read, so its output does not rely on the original. The return ends the work, so
                // later steps are skipped.
                if (step == "copy") {
                    ZEL::MediaRuleList copy(dynamic_cast<const ZEL::MediaRuleList*>(list.get()));
                    list.reset();
                    printf("copy %llu\n", static_cast<unsigned long long>(copy.getCount()));
                    for (uint64_t n = 0; n < copy.getCount(); ++n)
                        printRule(copy.getMediaRuleByIndex(n));
                    return;
                } else if (step == "name" && a + 1 < argc) {
                    // exists reads argv[a + 1] before ++a, so both calls see the same name.
                    printf("exists %d\n", static_cast<int>(list->exists(argv[a + 1])));
                    printRule(list->getMediaRuleByName(argv[++a]));
                } else if (step == "node" && a + 1 < argc && probe::parseInt64(argv[++a], value)) {
                    printRule(list->getMediaRuleByNode(value));
                } else if (step == "index" && a + 1 < argc && probe::parseInt64(argv[++a], value)) {
                    printRule(list->getMediaRuleByIndex(static_cast<uint64_t>(value)));
                } else {
                    printf("unknown step %s\n", step.c_str());
                }
            } catch (...) {
                probe::printThrown(s);
            }
        }
    });
}

// storage-managers [stats] [media] [containers]
int storageManagers(int argc, char** argv)
{
    // The flags are collected before connecting. Their order does not matter and unknown words are
    // ignored.
    bool stats = false, withMedia = false, containers = false;
    for (int a = 0; a < argc; ++a) {
        stats |= strcmp(argv[a], "stats") == 0;
        withMedia |= strcmp(argv[a], "media") == 0;
        containers |= strcmp(argv[a], "containers") == 0;
    }
    return probe::withSession([&](ZEL::Session& s) {
        std::unique_ptr<ZEL::IStorageManagerList> list(s.getStorageManagerList());
        printf("managers %llu\n", static_cast<unsigned long long>(list->getCount()));
        for (uint64_t n = 0; n < list->getCount(); ++n) {
            std::unique_ptr<ZEL::IStorageManager> m(list->getStorageManager(n));
            try {
                printManager(*m, stats);
                if (containers) {
                    std::unique_ptr<ZEL::IStorageManagerContainerList> c(m->getStorageManagerContainerList());
                    for (uint64_t k = 0; k < c->getCount(); ++k) {
                        std::unique_ptr<ZEL::IStorageManagerContainer> one(c->getStorageManagerContainer(k));
                        printf("%s\n", dynamic_cast<ZEL::StorageManagerContainer*>(one.get())->toString().c_str());
                    }
                }
                // getMediaList is asked for only when the concrete manager reports haveMedia.
                if (withMedia && dynamic_cast<ZEL::StorageManager*>(m.get())->haveMedia()) {
                    std::unique_ptr<ZEL::IMediaList> media(m->getMediaList());
                    printMediaList(*media);
                }
            } catch (...) {
                probe::printThrown(s);
            }
        }
    });
}

// storage-manager name|node VALUE [set-volume V] [stats]
int storageManager(int argc, char** argv)
{
    if (argc < 2)
        return probe::usageError("storage-manager name|node VALUE [set-volume V] [stats]");
    return probe::withSession([&](ZEL::Session& s) {
        std::unique_ptr<ZEL::IStorageManager> m;
        int64_t node = 0;
        // Only "node" with a numeric VALUE looks up by node. Anything else, including "node" with
        // a non-numeric VALUE, looks up by the name argv[1].
        if (strcmp(argv[0], "node") == 0 && probe::parseInt64(argv[1], node))
            m.reset(s.getStorageManager(static_cast<uint64_t>(node)));
        else
            m.reset(s.getStorageManager(argv[1]));
        printManager(*m, false);
        for (int a = 2; a < argc; ++a) {
            int64_t value = 0;
            // Steps run in order, so "set-volume 5 stats" prints the stats after setVolume. An
            // unknown word, or set-volume without a numeric value, is skipped silently.
            if (strcmp(argv[a], "set-volume") == 0 && a + 1 < argc && probe::parseInt64(argv[++a], value))
                dynamic_cast<ZEL::StorageManager*>(m.get())->setVolume(value);
            else if (strcmp(argv[a], "stats") == 0)
                printManager(*m, true);
        }
    });
}

} // namespace

// Each registration pairs a subcommand name and its usage text with the handler above.
ZEL_PROBE_COMMAND("instance",
                  "INODE [digests|key-digest|sessions|details|media|metadata|duration|treestat|snapshots FLAG]...",
                  instance);
ZEL_PROBE_COMMAND("instances", "ONODE [date T] [index I] (an object's instances)", instances);
ZEL_PROBE_COMMAND("digest-find", "INODE type T|hash H|index I (look-ups in an instance's digests)", digestFind);
ZEL_PROBE_COMMAND("media", "key KEY VALUE | node KIND NODE FETCH | session SNODE SMNODE [name N|index I|rule|sm]...",
                  media);
ZEL_PROBE_COMMAND("media-rules", "[name N] [node N] [index I] [copy] (the custom media rules)", mediaRules);
ZEL_PROBE_COMMAND("storage-managers", "[stats] [media] [containers] (the storage managers)", storageManagers);
ZEL_PROBE_COMMAND("storage-manager", "name|node VALUE [set-volume V] [stats]", storageManager);
