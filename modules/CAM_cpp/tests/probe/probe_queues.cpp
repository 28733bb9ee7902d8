// queues, queue-refresh, apps, app, app-current, tasks, task, task-run,
// task-dup, task-jobs, task-last, families, snapshots: a job's queues with
// their classes and media, the server's applications, tasks and task
// families, and host snapshots.
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

#include "probe_session.h"

namespace {

using probe::node;

// Widens to long long to match printf's %lld on any platform.
long long ll(int64_t v) { return static_cast<long long>(v); }

// A getter's answer, or the thrown code in its place.
template <class F>
std::string either(F get)
{
    try {
        return std::to_string(get());
    } catch (...) {
        return probe::thrownText();
    }
}

// Prints a queue in three lines: identity, counts and progress. A null host prints as "(null)".
void printQueue(ZEL::IQueue& q)
{
    printf("queue %s job=%s action=%d status=%d mode=%d active=%d host=%s\n", node(q.getQueueNode()).c_str(),
           node(q.getJobNode()).c_str(), static_cast<int>(q.getAction()), q.getStatus(), q.getArchiveMode(),
           static_cast<int>(q.isActive()), q.getHost() ? q.getHost() : "(null)");
    // The time stamps object is owned here and deleted on return.
    std::unique_ptr<ZEL::ITimeDate> stamps(q.getStamps());
    printf("  volume=%s expected-volume=%lld files=%s expected-files=%d dirs=%d expected-dirs=%d stamps=%lld\n",
           either([&] { return q.getVolume(); }).c_str(), ll(q.getExpectedVolume()),
           either([&] { return q.getNbFiles(); }).c_str(), q.getNbFilesExpected(), q.getNbDirs(),
           q.getNbDirsExpected(), ll(stamps->getTimeT()));
    printf("  percent=%s progression=%s speed=%lld end=%lld left=%lld request=%d\n",
           either([&] { return q.computePercent(); }).c_str(),
           either([&] { return static_cast<int>(q.getProgression() * 10); }).c_str(), ll(q.getSpeed()),
           ll(q.getEstimatedEnd()), ll(q.getEstimatedLeft()), static_cast<int>(q.getMediaRequestStatus()));
}

// Turns a null text into "(null)" so printf never receives a null %s.
const char* text(const char* t) { return t ? t : "(null)"; }

void printClasses(ZEL::IQueue& q)
{
    // Either class list may be null, and a null list is skipped. Every class and detail fetched by
    // index is owned and deleted within its iteration.
    std::unique_ptr<ZEL::IQueueArchiveClassList> archive(q.getQueueArchiveClassList());
    if (archive) {
        for (size_t i = 0; i < archive->getCount(); ++i) {
            std::unique_ptr<ZEL::IQueueArchiveClass> k(archive->getQueue(i));
            printf("archive-class %s source=%s name=%s dest=%s type=%d\n", node(k->getQueueArchiveClassNode()).c_str(),
                   text(k->getSourcePath()), text(k->getObjectName()), text(k->getDestinationName()),
                   k->getObjectType());
            std::unique_ptr<ZEL::IQueueArchiveDetailList> details(k->getDetailList());
            for (size_t d = 0; d < details->getCount(); ++d) {
                std::unique_ptr<ZEL::IQueueArchiveDetail> line(details->getArchiveDetail(d));
                printf("detail %s %lld %lld rel=%s\n", text(line->getSourcePath()), ll(line->getSize()),
                       ll(line->getModificationTime()), text(line->getRelativeDestPath()));
            }
        }
    }
    std::unique_ptr<ZEL::IQueueRestitutionClassList> restitution(q.getQueueRestitutionClassList());
    if (restitution) {
        for (size_t i = 0; i < restitution->getCount(); ++i) {
            std::unique_ptr<ZEL::IQueueRestitutionClass> k(restitution->getQueue(i));
            printf("restitution-class %s source=%s name=%s full=%d partial=%d\n",
                   node(k->getQueueRestitutionClassNode()).c_str(), text(k->getSourcePath()),
                   text(k->getSourceName()), k->isFullName(), k->getPartialRetrievalType());
        }
    }
}

void printMedia(ZEL::IQueue& q)
{
    std::unique_ptr<ZEL::IMediaList> media(q.getMediaList());
    // A queue without a media list prints "media none" rather than a count.
    if (!media) {
        printf("media none\n");
        return;
    }
    printf("media %llu\n", static_cast<unsigned long long>(media->getCount()));
    for (uint64_t i = 0; i < media->getCount(); ++i) {
        std::unique_ptr<ZEL::IMedia> m(media->getMedia(i));
        printf("medium %s %s request=%d\n", node(m->getNode()).c_str(), m->getName(),
               static_cast<int>(m->getMediaRequestStatus()));
    }
}

int queues(int argc, char** argv)
{
    int64_t job = 0;
    if (argc < 1 || !probe::parseInt64(argv[0], job))
        return probe::usageError("queues JOB [--classes] [--media]");
    bool classes = false, media = false;
    // The flags may come in any order after JOB; any other word is ignored.
    for (int a = 1; a < argc; ++a) {
        classes |= strcmp(argv[a], "--classes") == 0;
        media |= strcmp(argv[a], "--media") == 0;
    }
    return probe::withSession([&](ZEL::Session& s) {
        std::unique_ptr<ZEL::IJob> j(s.getJob(job));
        std::unique_ptr<ZEL::IQueueList> list(j->getQueueList());
        printf("queues %zu\n", list->getCount());
        for (size_t i = 0; i < list->getCount(); ++i) {
            std::unique_ptr<ZEL::IQueue> q(list->getQueue(i));
            printQueue(*q);
            // Flushes so that the queue's lines appear before anything printed for a throw from
            // the classes or media.
            fflush(stdout);
            // The catch sits inside the loop, so a throw from one queue's classes or media does
            // not stop the remaining queues.
            try {
                if (classes)
                    printClasses(*q);
                if (media)
                    printMedia(*q);
            } catch (...) {
                probe::printThrown(s);
            }
            fflush(stdout);
        }
    });
}

int queueRefresh(int argc, char** argv)
{
    int64_t job = 0, index = 0;
    if (argc < 2 || !probe::parseInt64(argv[0], job) || !probe::parseInt64(argv[1], index))
        return probe::usageError("queue-refresh JOB I");
    return probe::withSession([&](ZEL::Session& s) {
        std::unique_ptr<ZEL::IJob> j(s.getJob(job));
        std::unique_ptr<ZEL::IQueueList> list(j->getQueueList());
        // The index is parsed as int64 and cast to size_t for the lookup.
        std::unique_ptr<ZEL::IQueue> q(list->getQueue(static_cast<size_t>(index)));
        // The queue is printed before and after refresh, and a throw from refresh is printed
        // between the two, so the second print still happens.
        printQueue(*q);
        try {
            q->refresh();
        } catch (...) {
            probe::printThrown(s);
        }
        printQueue(*q);
    });
}

// Takes ownership of a and deletes it on return. The cast to Application is needed for toString.
void printApplication(ZEL::IApplication* a)
{
    std::unique_ptr<ZEL::IApplication> held(a);
    printf("%s\n", dynamic_cast<ZEL::Application*>(a)->toString().c_str());
}

int apps(int argc, char** argv)
{
    return probe::withSession([&](ZEL::Session& s) {
        std::unique_ptr<ZEL::IApplicationList> list(s.getApplicationList());
        printf("%s\n", dynamic_cast<ZEL::ApplicationList*>(list.get())->toString().c_str());
        // Words are read in pairs, and a trailing lone word is ignored. An unknown keyword or an
        // unparseable number skips its pair silently.
        for (int a = 0; a + 1 < argc; a += 2) {
            const std::string what = argv[a];
            const char* value = argv[a + 1];
            int64_t n = 0;
            try {
                if (what == "name")
                    printf("name-exists %d\n", static_cast<int>(list->nameExists(value))),
                        printApplication(list->getApplicationByName(value));
                else if (what == "key")
                    printf("key-exists %d\n", static_cast<int>(list->keyExists(value))),
                        printApplication(list->getApplicationByKey(value));
                else if (what == "node" && probe::parseInt64(value, n))
                    printf("node-exists %d\n", static_cast<int>(list->nodeExists(n))),
                        printApplication(list->getApplicationByNode(n));
                else if (what == "index" && probe::parseInt64(value, n))
                    printApplication(list->getApplicationByIndex(static_cast<size_t>(n)));
            } catch (...) {
                probe::printThrown(s);
            }
        }
    });
}

int app(int argc, char** argv)
{
    if (argc < 2)
        return probe::usageError("app name|key|node VALUE [--metadata [NAME]]");
    return probe::withSession([&](ZEL::Session& s) {
        const std::string by = argv[0];
        int64_t n = 0;
        std::unique_ptr<ZEL::IApplication> a;
        // Any other selector, or a node that does not parse, ends the command without output.
        if (by == "name")
            a.reset(s.getApplicationByName(argv[1]));
        else if (by == "key")
            a.reset(s.getApplicationByKey(argv[1]));
        else if (by == "node" && probe::parseInt64(argv[1], n))
            a.reset(s.getApplicationByNode(n));
        else
            return;
        printf("%s\n", dynamic_cast<ZEL::Application*>(a.get())->toString().c_str());
        // "--metadata NAME" reports whether that metadata was found; "--metadata" alone prints the
        // size of the application's metadata list.
        if (argc >= 3 && strcmp(argv[2], "--metadata") == 0) {
            if (argc >= 4) {
                std::unique_ptr<ZEL::IMetadata> m(a->getMetadataByName(argv[3]));
                printf("metadata %s\n", m ? "found" : "none");
            } else {
                std::unique_ptr<ZEL::IMetadataList> list(a->getMetadataList());
                printf("metadata %llu\n", static_cast<unsigned long long>(list->getCount()));
            }
        }
    });
}

int appCurrent(int, char**)
{
    return probe::withSession([&](ZEL::Session& s) {
        std::unique_ptr<ZEL::IApplication> a(s.getCurrentApplication());
        printf("%s\n", dynamic_cast<ZEL::Application*>(a.get())->toString().c_str());
    });
}

int tasks(int argc, char** argv)
{
    int32_t family = 0;
    // The family filter applies only when "--family" is followed by a parseable number; otherwise
    // the full list is shown and the words are ignored.
    bool byFamily = argc >= 2 && strcmp(argv[0], "--family") == 0 && probe::parseInt32(argv[1], family);
    return probe::withSession([&](ZEL::Session& s) {
        std::unique_ptr<ZEL::ITaskList> list(byFamily ? s.getTaskListByFamily(static_cast<ZEL::ZEL_TASK_FAMILY>(family))
                                                      : s.getTaskList());
        printf("%s\n", dynamic_cast<ZEL::TaskList*>(list.get())->toString().c_str());
        for (size_t i = 0; i < list->getCount(); ++i) {
            std::unique_ptr<ZEL::ITask> t(list->getTaskByIndex(i));
            printf("%s\n", dynamic_cast<ZEL::Task*>(t.get())->toString().c_str());
        }
    });
}

// The task of that name, or a line and nothing.
std::unique_ptr<ZEL::ITask> named(ZEL::Session& s, const char* name)
{
    // The lookup is given a writable copy of the name instead of the argv text itself.
    std::string copy = name;
    std::unique_ptr<ZEL::ITask> t(s.getTaskByName(copy.data()));
    if (!t)
        printf("task none\n");
    return t;
}

void printJob(ZEL::IJob* job)
{
    // Takes ownership of job and deletes it on return.
    std::unique_ptr<ZEL::IJob> held(job);
    printf("job %s status=%d\n", node(job->getJobNode()).c_str(), static_cast<int>(job->getStatus()));
}

int task(int argc, char** argv)
{
    if (argc < 1)
        return probe::usageError("task NAME");
    return probe::withSession([&](ZEL::Session& s) {
        if (auto t = named(s, argv[0]))
            printf("%s\n", dynamic_cast<ZEL::Task*>(t.get())->toString().c_str());
    });
}

int taskRun(int argc, char** argv)
{
    int32_t flag = 0, type = 0;
    if (argc < 3 || !probe::parseInt32(argv[1], flag) || !probe::parseInt32(argv[2], type))
        return probe::usageError("task-run NAME FLAG TYPE [--follow]");
    const bool follow = argc >= 4 && strcmp(argv[3], "--follow") == 0;
    return probe::withSession([&](ZEL::Session& s) {
        auto t = named(s, argv[0]);
        if (!t)
            return;
        // FLAG and TYPE are passed through as plain numbers, cast to ZEL_bool_t and to the backup
        // type.
        std::unique_ptr<ZEL::IJob> job(t->run(static_cast<ZEL_bool_t>(flag), static_cast<ZEL::ZEL_TASK_BACKUP_TYPE>(type)));
        printf("job %s\n", node(job->getJobNode()).c_str());
        if (follow) {
            // Fetches the job again up to 100 times with no delay between fetches. It stops early
            // on status 128 and prints every status it sees.
            for (int i = 0; i < 100; ++i) {
                std::unique_ptr<ZEL::IJob> now(s.getJob(job->getJobNode()));
                printf("status %d\n", static_cast<int>(now->getStatus()));
                if (now->getStatus() == 128)
                    break;
            }
        }
    });
}

int taskDup(int argc, char** argv)
{
    if (argc < 2)
        return probe::usageError("task-dup NAME NEW");
    return probe::withSession([&](ZEL::Session& s) {
        auto t = named(s, argv[0]);
        if (!t)
            return;
        std::unique_ptr<ZEL::ITask> copy(t->duplicate(argv[1]));
        printf("%s\n", dynamic_cast<ZEL::Task*>(copy.get())->toString().c_str());
    });
}

int taskJobs(int argc, char** argv)
{
    int64_t limit = 0;
    if (argc < 2 || !probe::parseInt64(argv[1], limit))
        return probe::usageError("task-jobs NAME LIMIT");
    return probe::withSession([&](ZEL::Session& s) {
        auto t = named(s, argv[0]);
        if (!t)
            return;
        // LIMIT is parsed as int64 and cast to size_t.
        std::unique_ptr<ZEL::IJobList> jobs(t->getJobList(static_cast<size_t>(limit)));
        printf("jobs %zu\n", jobs->getCount());
    });
}

int taskLast(int argc, char** argv)
{
    int32_t status = 0;
    // STATUS is optional, but when it is present it must parse. Its presence chooses
    // getLastJobByStatus over getLastJob.
    if (argc < 1 || (argc >= 2 && !probe::parseInt32(argv[1], status)))
        return probe::usageError("task-last NAME [STATUS]");
    return probe::withSession([&](ZEL::Session& s) {
        auto t = named(s, argv[0]);
        if (!t)
            return;
        printJob(argc >= 2 ? t->getLastJobByStatus(static_cast<ZEL::ZEL_JOB_STATUS>(status)) : t->getLastJob());
    });
}

int families(int argc, char** argv)
{
    return probe::withSession([&](ZEL::Session& s) {
        std::unique_ptr<ZEL::ITaskFamilyList> list(s.getTaskFamilyList());
        printf("%s\n", dynamic_cast<ZEL::TaskFamilyList*>(list.get())->toString().c_str());
        if (argc >= 1) {
            // With a NAME, the existence check is printed, then the lookup runs either way, so a
            // missing family shows up as whatever the lookup does.
            printf("exists %d\n", static_cast<int>(list->exists(argv[0])));
            std::unique_ptr<ZEL::ITaskFamily> f(list->getTaskFamilyByName(argv[0]));
            printf("%s\n", dynamic_cast<ZEL::TaskFamily*>(f.get())->toString().c_str());
            std::unique_ptr<ZEL::ITaskList> tasks(f->getTaskList());
            printf("%s\n", dynamic_cast<ZEL::TaskList*>(tasks.get())->toString().c_str());
        }
    });
}

void printSnapshots(const ZEL::SnapshotList& list)
{
    printf("%s\n", list.toString().c_str());
    for (size_t i = 0; i < list.getCount(); ++i) {
        std::unique_ptr<ZEL::ISnapshot> sn(list.getSnapshotByIndex(i));
        printf("%s\n", dynamic_cast<ZEL::Snapshot*>(sn.get())->toString().c_str());
    }
}

int snapshots(int argc, char** argv)
{
    if (argc < 2)
        return probe::usageError("snapshots task NAME | host NODE | host-storage H S [--sync 0|1] [actions...]");
    return probe::withSession([&](ZEL::Session& s) {
        const std::string by = argv[0];
        // a is the index of the first action word. syncFlag consumes "--sync N" at the given
        // position and returns the index after it, otherwise the position unchanged. For example,
        // "host 5 --sync 1 sync" gives a = 4.
        int a = 2;
        int64_t h = 0, st = 0;
        int32_t sync = 0;
        std::unique_ptr<ZEL::ISnapshotList> list;
        auto syncFlag = [&](int at) {
            if (at + 1 < argc && strcmp(argv[at], "--sync") == 0 && probe::parseInt32(argv[at + 1], sync))
                return at + 2;
            return at;
        };
        if (by == "task") {
            a = syncFlag(2);
            auto t = named(s, argv[1]);
            if (!t)
                return;
            list.reset(t->getSnapshotList(static_cast<ZEL_bool_t>(sync)));
        } else if (by == "host" && probe::parseInt64(argv[1], h)) {
            a = syncFlag(2);
            // A host list is built directly as a concrete SnapshotList, loaded by H_NODE, with the
            // host node recorded on it.
            std::unique_ptr<ZEL::SnapshotList> l(new ZEL::SnapshotList(&s));
            l->load("H_NODE", h, static_cast<ZEL_bool_t>(sync));
            l->setHNode(h);
            list = std::move(l);
        } else if (by == "host-storage" && argc >= 3 && probe::parseInt64(argv[1], h) &&
                   probe::parseInt64(argv[2], st)) {
            a = syncFlag(3);
            std::unique_ptr<ZEL::SnapshotList> l(new ZEL::SnapshotList(&s));
            // The criteria hold c_str pointers, so sNode and hNode must stay alive through load.
            // The array ends with nullptr.
            std::string sNode = std::to_string(st), hNode = std::to_string(h);
            CAMStrSearchCriteria byStorage{"S_NODE", sNode.c_str()};
            CAMStrSearchCriteria byHost{"H_NODE", hNode.c_str()};
            CAMStrSearchCriteria* criteria[] = {&byStorage, &byHost, nullptr};
            l->load(criteria, static_cast<ZEL_bool_t>(sync));
            l->setHNode(h);
            l->setSNode(st);
            list = std::move(l);
        } else {
            printf("unknown list %s\n", by.c_str());
            return;
        }
        // The reference cast throws std::bad_cast if the list is not a SnapshotList;
        // printSnapshots needs the concrete type for toString.
        auto& full = dynamic_cast<ZEL::SnapshotList&>(*list);
        printSnapshots(full);
        // Actions run in order on one list. sync, rm-index and rm-id reprint the list afterwards,
        // and so does any throw. Lookups print their own answer and skip the reprint through
        // continue.
        for (; a < argc; ++a) {
            const std::string step = argv[a];
            int64_t n = 0;
            fflush(stdout);
            try {
                if (step == "sync") {
                    list->synchronize();
                } else if (step == "rm-index" && a + 1 < argc && probe::parseInt64(argv[++a], n)) {
                    list->removeSnapshotByIndex(static_cast<size_t>(n));
                } else if (step == "rm-id" && a + 1 < argc) {
                    list->removeSnapshotById(argv[++a]);
                } else if (step == "by-path" && a + 1 < argc) {
                    std::unique_ptr<ZEL::ISnapshot> sn(list->getSnapshotByGlobalPath(argv[++a]));
                    printf("%s\n", dynamic_cast<ZEL::Snapshot*>(sn.get())->toString().c_str());
                    continue;
                } else if ((step == "job" || step == "platform" || step == "task") && a + 1 < argc &&
                           probe::parseInt64(argv[++a], n)) {
                    std::unique_ptr<ZEL::ISnapshot> sn(list->getSnapshotByIndex(static_cast<size_t>(n)));
                    if (step == "job") {
                        printJob(sn->getJob());
                    } else if (step == "platform") {
                        std::unique_ptr<ZEL::IArchivingPlatform> p(sn->getArchivingPlatform());
                        printf("platform %s %s\n", node(p->getNode()).c_str(), p->getName());
                    } else {
                        std::unique_ptr<ZEL::ITask> t(sn->getTask());
                        printf("%s\n", dynamic_cast<ZEL::Task*>(t.get())->toString().c_str());
                    }
                    continue;
                } else {
                    printf("unknown step %s\n", step.c_str());
                    continue;
                }
            } catch (...) {
                probe::printThrown(s);
            }
            printSnapshots(full);
        }
    });
}

} // namespace

// Each command is registered by name along with the help text shown for it.
ZEL_PROBE_COMMAND("queues", "JOB [--classes] [--media] (a job's queues)", queues);
ZEL_PROBE_COMMAND("queue-refresh", "JOB I (a queue before and after its refresh)", queueRefresh);
ZEL_PROBE_COMMAND("apps", "[name|key|node|index VALUE]... (the applications)", apps);
ZEL_PROBE_COMMAND("app", "name|key|node VALUE [--metadata [NAME]] (one application)", app);
ZEL_PROBE_COMMAND("app-current", "(the application of the connect key)", appCurrent);
ZEL_PROBE_COMMAND("tasks", "[--family F] (the tasks)", tasks);
ZEL_PROBE_COMMAND("task", "NAME (one task)", task);
ZEL_PROBE_COMMAND("task-run", "NAME FLAG TYPE [--follow] (runs a task)", taskRun);
ZEL_PROBE_COMMAND("task-dup", "NAME NEW (duplicates a task)", taskDup);
ZEL_PROBE_COMMAND("task-jobs", "NAME LIMIT (a task's jobs)", taskJobs);
ZEL_PROBE_COMMAND("task-last", "NAME [STATUS] (a task's last job)", taskLast);
ZEL_PROBE_COMMAND("families", "[NAME] (the task families)", families);
ZEL_PROBE_COMMAND("snapshots",
                  "task NAME | host NODE | host-storage H S [--sync 0|1] then sync, rm-index I, rm-id ID, "
                  "by-path P, job I, platform I, task I",
                  snapshots);
