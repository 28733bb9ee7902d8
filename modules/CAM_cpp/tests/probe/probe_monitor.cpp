// server-instances, monitor: the monitoring side as a front end runs it,
// without a Session, against the server at 127.0.0.1:--port.
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

#include "probe.h"
#include "zel/camcpp/camcpp.h"

namespace {

// Prints every line: "log <severity> <null|set> <where>: <text>", the
// where text up to its "[" (the source file and line left out); the lines
// that reach the sink as one text are the where text then the text.
class MonitorSink : public ZEL::ILogClass {
public:
    // Overloads that take a single text go through one(), which splits the where part out of the
    // text. The three-argument overloads get where separately and go through two().
    void debug(void const* context, char const* text) const override { one("debug", context, text); }
    void information(void const* context, char const* text) const override { one("information", context, text); }
    void warning(void const* context, char const* text) const override { one("warning", context, text); }
    void information(void const* context, char const* where, char const* text) const override
    {
        two("information", context, where, text);
    }
    void warning(void const* context, char const* where, char const* text) const override
    {
        two("warning", context, where, text);
    }
    void error(void const* context, char const* where, char const* text) const override
    {
        two("error", context, where, text);
    }

private:
    // The context is printed only as null or set, never as a pointer value, so the output is the
    // same on every run.
    static const char* set(void const* context) { return context ? "set" : "null"; }
    static void one(const char* severity, void const* context, char const* line)
    {
        std::string text = line;
        std::string where = text;
        // The ']' search starts at '[', so a ']' that comes earlier is ignored. For "Loader
        // [a.cpp:10] timed out", where is "Loader " and the text is " timed out". Without both
        // brackets, the whole line becomes where and the text is empty.
        size_t open = text.find('[');
        size_t close = text.find(']', open == std::string::npos ? 0 : open);
        if (open != std::string::npos && close != std::string::npos) {
            where = text.substr(0, open);
            text = text.substr(close + 1);
        } else {
            text.clear();
        }
        printf("log %s %s %s: %s\n", severity, set(context), where.c_str(), text.c_str());
    }
    static void two(const char* severity, void const* context, char const* where, char const* text)
    {
        std::string w = where;
        // where is cut at its first '['. With no '[', find returns npos and substr keeps the whole
        // string.
        printf("log %s %s %s: %s\n", severity, set(context), w.substr(0, w.find('[')).c_str(), text);
    }
};

MonitorSink& sink()
{
    // One static sink is shared by every list. It lives until the program ends, so the pointer
    // given to setLogClass stays valid.
    static MonitorSink s;
    return s;
}

// The list of the server's instances, loaded.
std::unique_ptr<ZEL::IZelInstancesList> loadList()
{
    std::unique_ptr<ZEL::IZelInstancesList> list(new_IZelInstancesList("127.0.0.1", probe::port()));
    // The sink is set before load so that messages from the load are printed.
    list->setLogClass(&sink(), nullptr);
    bool loaded = list->load();
    printf("load %d\n", loaded ? 1 : 0);
    printf("size %llu\n", static_cast<unsigned long long>(list->size()));
    return list;
}

int serverInstances(int, char**)
{
    std::unique_ptr<ZEL::IZelInstancesList> list = loadList();
    // A failing getInstance prints its code and the loop goes on with the next index.
    for (uint32_t i = 0; i < list->size(); ++i) {
        ZEL::IZelInstance* instance = nullptr;
        ZelRetCode rc = list->getInstance(i, instance);
        if (rc != 0) {
            printf("instance %u code %d\n", i, rc);
            continue;
        }
        std::string name, host, server, db;
        // Each getter's return code is printed beside its value, so a failure still shows when the
        // string comes back empty.
        int a = instance->getInstanceName(name);
        int b = instance->getHostName(host);
        int c = instance->getServerName(server);
        int d = instance->getDBName(db);
        printf("instance %u monitorable=%d codes=%d,%d,%d,%d name=%s|host=%s|server=%s|db=%s\n", i,
               instance->isMonitorable() ? 1 : 0, a, b, c, d, name.c_str(), host.c_str(), server.c_str(),
               db.c_str());
    }
    return 0;
}

void printStatus(const char* name, const ZEL::MonitorStatus& s)
{
    printf("%s status=%u text=%s\n", name, s.status, s.text.c_str());
}

void printState(const char* name, const ZEL::MonitorStateStatus& s)
{
    printf("%s state=%u value=%d status=%u text=%s\n", name, s.state, s.value, s.status.status,
           s.status.text.c_str());
}

void printValue(const char* name, const ZEL::MonitorValueStatus& s)
{
    printf("%s value=%u status=%u text=%s\n", name, s.value, s.status.status, s.status.text.c_str());
}

// Every public data member in the member table's order, then the storage
// types.
void printMonitor(const ZEL::IMonitor& m)
{
    printf("info14 %u\n", m.info14);
    printValue("info15", m.info15);
    printValue("info18", m.info18);
    printState("info0", m.info0);
    printState("info4", m.info4);
    printState("info8", m.info8);
    printf("counters");
    for (uint32_t c : m.counters)
        printf(" %u", c);
    printf("\ninfo34 %u\n", m.info34);
    for (int i = 0; i < 5; ++i)
        printStatus(("statuses[" + std::to_string(i) + "]").c_str(), m.statuses[i]);
    // storageTypes may be null; its size then prints as 0 and no type lines follow.
    printf("storageTypes %zu\n", m.storageTypes ? m.storageTypes->size() : 0);
    if (m.storageTypes)
        for (const ZEL::MonitorStorageType& t : *m.storageTypes)
            printf("storageType id=%u status=%u text=%s\n", t.id, t.status.status, t.status.text.c_str());
}

int monitor(int argc, char** argv)
{
    int32_t index = 0;
    // The index must be a non-negative int32. --twice is only recognised as the second argument.
    if (argc < 1 || !probe::parseInt32(argv[0], index) || index < 0)
        return probe::usageError("monitor INDEX [--twice]");
    const bool twice = argc > 1 && strcmp(argv[1], "--twice") == 0;
    std::unique_ptr<ZEL::IZelInstancesList> list = loadList();
    ZEL::IZelInstance* instance = nullptr;
    ZelRetCode rc = list->getInstance(static_cast<uint32_t>(index), instance);
    printf("getInstance %d\n", rc);
    // Each step prints its code and stops on a nonzero one. The command still returns 0, so the
    // codes appear in the output rather than in the exit status.
    if (rc != 0)
        return 0;
    ZEL::IHJQSession* session = nullptr;
    rc = instance->getHJQSession(session);
    printf("getHJQSession %d\n", rc);
    if (rc != 0)
        return 0;
    ZEL::IMonitor* monitor = nullptr;
    rc = session->getMonitor(monitor);
    printf("getMonitor %d\n", rc);
    if (rc == 0) {
        printMonitor(*monitor);
        if (twice) {
            // initialize refills the same monitor object, so the second printout can be compared
            // with the first.
            monitor->initialize();
            printf("initialize again\n");
            printMonitor(*monitor);
        }
        // The monitor is deleted before the session it was obtained from.
        delete monitor;
    }
    delete session;
    printf("deleted\n");
    return 0;
}

// One monitoring session on database "bench", its monitor read N times in
// all (getMonitor, then initialize), without a log class.
int monitorBench(int argc, char** argv)
{
    int64_t rounds = 0;
    if (argc < 1 || !probe::parseInt64(argv[0], rounds) || rounds < 1)
        return probe::usageError("monitor-bench N");
    // The HJQSession is made directly on database "bench" at the local host. A failed connect or
    // getMonitor returns exit code 1.
    ZEL::HJQSession session("127.0.0.1", probe::port(), "bench");
    if (!session.connect()) {
        printf("connect failed\n");
        return 1;
    }
    ZEL::IMonitor* made = nullptr;
    if (session.getMonitor(made) != 0) {
        printf("getMonitor failed\n");
        return 1;
    }
    std::unique_ptr<ZEL::IMonitor> monitor(made);
    // The first read comes from getMonitor, and each later round calls initialize. N=3 means one
    // getMonitor and two initialize calls, with the sizes and info14 values added into the printed
    // checksum.
    uint64_t sum = monitor->storageTypes->size();
    for (int64_t i = 1; i < rounds; ++i) {
        monitor->initialize();
        sum += monitor->storageTypes->size() + monitor->info14;
    }
    printf("monitor-bench %lld rounds checksum=%llu\n", static_cast<long long>(rounds),
           static_cast<unsigned long long>(sum));
    return 0;
}

} // namespace

ZEL_PROBE_COMMAND("monitor-bench", "N (one monitor read N times on one session; no log class)", monitorBench);
ZEL_PROBE_COMMAND("server-instances", "(load the instances of --port's host; their names and flags)",
                  serverInstances);
ZEL_PROBE_COMMAND("monitor", "INDEX [--twice] (the monitor of that instance, every value)", monitor);
