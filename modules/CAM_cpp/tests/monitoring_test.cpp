// The monitoring side against the test SOAP server playing a host of
// instances: the instance list and its instances, the monitoring session,
// the monitor, and the spreading of record lists built by hand.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "monitorspread.h"
#include "session_fixture.h"
#include "zel/cam/cam_commands.h"

namespace {

using camtest::ScenarioServer;

// Keeps every line as "<severity> <null|set> <where>: <text>", the where
// text up to its "[" (lines that reach the sink as one text are split at
// the where text's "]"), and each line's context.
class MonitorSink : public ZEL::ILogClass {
public:
    // The one-text overloads get the where and the text joined in a single string, so one() has to
    // split them, while the overloads that take a separate where go through two().
    void debug(void const* c, char const* text) const override { one("debug", c, text); }
    void information(void const* c, char const* text) const override { one("information", c, text); }
    void warning(void const* c, char const* text) const override { one("warning", c, text); }
    void information(void const* c, char const* where, char const* text) const override
    {
        two("information", c, where, text);
    }
    void warning(void const* c, char const* where, char const* text) const override { two("warning", c, where, text); }
    void error(void const* c, char const* where, char const* text) const override { two("error", c, where, text); }

    // Compares against the whole formatted line, severity and null/set marker included, so a
    // caller must spell out the exact line.
    bool has(const std::string& line) const
    {
        for (const std::string& l : lines)
            if (l == line)
                return true;
        return false;
    }
    // rfind with position 0 can only match at the start, so this is a prefix test; matching lines
    // come back in arrival order.
    std::vector<std::string> starting(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const std::string& l : lines)
            if (l.rfind(prefix, 0) == 0)
                out.push_back(l);
        return out;
    }
    void clear()
    {
        lines.clear();
        contexts.clear();
        rawWheres.clear();
    }

    // The three vectors are mutable because every ILogClass override is const, and they stay
    // parallel: index i in each describes the same log call, which is why clear() empties all
    // three together.
    mutable std::vector<std::string> lines;
    mutable std::vector<void const*> contexts;
    mutable std::vector<std::string> rawWheres;

private:
    // Splits a joined line: for "A::f[x]msg" the where is "A::f", the text "msg" and the raw where
    // "A::f[x]". With no '[' the whole line is the where; with no ']' the text is empty and the
    // raw where is the whole line.
    void one(const char* severity, void const* c, const std::string& line) const
    {
        size_t open = line.find('['), close = line.find(']');
        std::string where = open == std::string::npos ? line : line.substr(0, open);
        std::string text = close == std::string::npos ? "" : line.substr(close + 1);
        push(severity, c, where, text, line.substr(0, close == std::string::npos ? line.size() : close + 1));
    }
    // find returns npos when the where has no '[', and substr(0, npos) then keeps the whole where;
    // the unmodified where is kept as the raw where.
    void two(const char* severity, void const* c, const std::string& where, const std::string& text) const
    {
        push(severity, c, where.substr(0, where.find('[')), text, where);
    }
    // Writes "set" or "null" from whether a context pointer was passed, so tests can check that a
    // context arrived without knowing its address.
    void push(const char* severity, void const* c, const std::string& where, const std::string& text,
              const std::string& raw) const
    {
        lines.push_back(std::string(severity) + (c ? " set " : " null ") + where + ": " + text);
        contexts.push_back(c);
        rawWheres.push_back(raw);
    }
};

// A scenario of one host: its instances (JSON objects) and further keys of
// the host.
std::string host(const std::string& instances, const std::string& more = "")
{
    // The instances text goes inside the array as given, so host("") yields an empty instance
    // list; extra host keys follow after a comma only when non-empty.
    return R"({"server": {"session_id": 4711}, "instance_host": {"db_default": "prod", "instances": [)" +
           instances + "]" + (more.empty() ? "" : ", " + more) + "}}";
}

// The first instance has Monitorable 1 and one monitoring value, the second Monitorable 0, and the
// third no Monitorable key at all. The tests below expect connects on the third ("old") to be
// refused.
const char* const kThree = R"({"Nom": "Production", "HostName": "srv-a", "DbName": "prod", "DataBaseType": "PG",
   "Monitorable": 1, "values": [[14, 3]]},
  {"Nom": "Archive", "HostName": "srv-b", "DbName": "arch", "DataBaseType": "ORA", "Monitorable": 0},
  {"Nom": "Legacy", "HostName": "srv-c", "DbName": "old", "DataBaseType": "PG", "accept": false})";
// The scenario with refusals of the server's methods added.
std::string refusing(std::string scenario, const std::string& refusals)
{
    // Inserts at index 1, just after the opening brace, so "refusals" becomes the first top-level
    // key; the scenario must start with '{', as host() output does.
    return scenario.insert(1, "\"refusals\": " + refusals + ", ");
}

// Two process rows; the tests expect every instance to end up with the server name of the last
// one.
const char* const kProcesses = R"("processes": [{"ServerName": "kvb-main"}, {"ServerName": "kvb-last"}])";

// A port nothing listens on.
int closedPort()
{
    // Binding to port 0 lets the kernel choose a free loopback port, getsockname reads which one,
    // and closing the socket leaves nothing listening there.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), len), 0);
    EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    close(fd);
    return ntohs(a.sin_port);
}

// The sink is attached before load() so that load's own log lines are captured. Members are
// destroyed in reverse order, so the list goes before the sink it logs to.
struct LoadedList {
    explicit LoadedList(const ScenarioServer& server, void const* context = nullptr)
        : list(new_IZelInstancesList("127.0.0.1", server.port()))
    {
        list->setLogClass(&sink, context);
        loaded = list->load();
    }
    // getInstance returns 0 on success; if it fails, the preset nullptr is what comes back. The
    // tests never delete the returned instance.
    ZEL::IZelInstance* at(uint32_t i)
    {
        ZEL::IZelInstance* instance = nullptr;
        EXPECT_EQ(list->getInstance(i, instance), 0);
        return instance;
    }
    MonitorSink sink;
    std::unique_ptr<ZEL::IZelInstancesList> list;
    bool loaded = false;
};

// Calls a string getter through a member-function pointer; the "?" stays only if the getter does
// not write its output.
std::string name(ZEL::IZelInstance* i, ZelRetCode (ZEL::IZelInstance::*get)(std::string&))
{
    std::string out = "?";
    EXPECT_EQ((i->*get)(out), 0);
    return out;
}

// ---- the instance list ------------------------------------------------------------------

TEST(InstanceList, RefusesAnEmptyHostOrPortZeroBeforeAnyRequest)
{
    // The server exists only so the journal can show that no request reached it; every refusal
    // happens before connecting.
    ScenarioServer server(host(kThree));
    struct Case {
        const char* host;
        uint32_t port;
        const char* line;
    } cases[] = {
        {"", static_cast<uint32_t>(server.port()), "error null ZEL::ZelInstancesList::load: mZelHost is empty !"},
        {nullptr, static_cast<uint32_t>(server.port()), "error null ZEL::ZelInstancesList::load: mZelHost is empty !"},
        {"127.0.0.1", 0, "error null ZEL::ZelInstancesList::load: mZelPort is invalid !"},
    };
    // Each case gets its own sink, so the expected vector holds exactly the one line that case
    // produces.
    for (const Case& c : cases) {
        MonitorSink sink;
        std::unique_ptr<ZEL::IZelInstancesList> list(new_IZelInstancesList(c.host, c.port));
        list->setLogClass(&sink, nullptr);
        EXPECT_FALSE(list->load());
        EXPECT_EQ(sink.lines, std::vector<std::string>{c.line});
        EXPECT_EQ(list->size(), 0u);
    }
    // A default-constructed list fails in the same way, having neither host nor port.
    ZEL::ZelInstancesList made;
    EXPECT_FALSE(made.load()) << "the default list has no host";
    EXPECT_TRUE(server.journal().empty());
}

TEST(InstanceList, NoServerListeningFailsTheConnect)
{
    MonitorSink sink;
    // The connect fails at the socket level; the test expects the code 19 in the message.
    std::unique_ptr<ZEL::IZelInstancesList> list(new_IZelInstancesList("127.0.0.1", closedPort()));
    list->setLogClass(&sink, nullptr);
    EXPECT_FALSE(list->load());
    EXPECT_EQ(sink.lines, std::vector<std::string>{"error null ZEL::ZelInstancesList::load: Connection failed 19"});
}

TEST(InstanceList, LoadsTheRowsInOrderAndAsksAsTheMonitoringSide)
{
    ScenarioServer server(host(kThree, kProcesses));
    LoadedList l(server);
    ASSERT_TRUE(l.loaded) << testing::PrintToString(l.sink.lines);
    ASSERT_EQ(l.list->size(), 3u);
    // The fourth column is the server name, the same for all three because only the last process
    // row is kept.
    const char* names[3][4] = {{"Production", "srv-a", "prod", "kvb-last"},
                               {"Archive", "srv-b", "arch", "kvb-last"},
                               {"Legacy", "srv-c", "old", "kvb-last"}};
    // Only an explicit 1 gives true; both 0 and a missing key give false.
    const bool monitorable[3] = {true, false, false};  // 1, 0, unset
    for (uint32_t i = 0; i < 3; ++i) {
        ZEL::IZelInstance* in = l.at(i);
        EXPECT_EQ(name(in, &ZEL::IZelInstance::getInstanceName), names[i][0]);
        EXPECT_EQ(name(in, &ZEL::IZelInstance::getHostName), names[i][1]);
        EXPECT_EQ(name(in, &ZEL::IZelInstance::getDBName), names[i][2]);
        EXPECT_EQ(name(in, &ZEL::IZelInstance::getServerName), names[i][3]) << "the last process row wins";
        EXPECT_EQ(in->isMonitorable(), monitorable[i]);
    }
    // One connect and one servers-info call, then one get_kvb_server per instance (three here),
    // then a disconnect.
    EXPECT_EQ(server.methods(), (std::vector<std::string>{"hjq_connect", "get_servers_info", "get_kvb_server",
                                                          "get_kvb_server", "get_kvb_server", "disconnect"}));
    // The list's connect sends a nil dbName, so it is not tied to any one database.
    std::string c = server.requests("hjq_connect")[0];
    for (const char* p : {R"(["Mode", "xsd:string", "Windev"])", R"(["dbName", "nil"])",
                          R"(["applicationName", "xsd:string", "HJQ"])", R"(["applicationVersion", "xsd:string", "0.1"])"})
        EXPECT_NE(c.find(p), std::string::npos) << p << " in " << c;
    // A successful load writes nothing to the log.
    EXPECT_TRUE(l.sink.lines.empty()) << testing::PrintToString(l.sink.lines);
    EXPECT_TRUE(server.errors().empty()) << testing::PrintToString(server.errors());
}

TEST(InstanceList, GetInstanceLendsByIndexAndRefusesTheSize)
{
    ScenarioServer server(host(kThree));
    LoadedList l(server);
    // The output starts as a non-null marker, so the test can see that a failed lookup leaves it
    // alone; index 3 equals the size 3 and is the first invalid index, answered with 5.
    ZEL::IZelInstance* keep = reinterpret_cast<ZEL::IZelInstance*>(0x1);
    EXPECT_EQ(l.list->getInstance(3, keep), 5);
    EXPECT_EQ(keep, reinterpret_cast<ZEL::IZelInstance*>(0x1)) << "the output untouched";
    EXPECT_EQ(name(l.at(0), &ZEL::IZelInstance::getInstanceName), "Production");
}

TEST(InstanceList, EmptyAndNilRowsAndASecondLoad)
{
    {
        // No instances means no get_kvb_server calls, since that call is made once per instance.
        ScenarioServer server(host(""));
        LoadedList l(server);
        EXPECT_TRUE(l.loaded);
        EXPECT_EQ(l.list->size(), 0u);
        EXPECT_EQ(server.count("get_kvb_server"), 0u);
    }
    // Null name and host fields become empty strings rather than the fresh-instance default, while
    // the server name keeps that default because there are no process rows.
    ScenarioServer server(host(R"({"Nom": null, "HostName": null, "DbName": "d", "Monitorable": 1})"));
    LoadedList l(server);
    ASSERT_EQ(l.list->size(), 1u);
    EXPECT_EQ(name(l.at(0), &ZEL::IZelInstance::getInstanceName), "");
    EXPECT_EQ(name(l.at(0), &ZEL::IZelInstance::getHostName), "");
    EXPECT_EQ(name(l.at(0), &ZEL::IZelInstance::getServerName), "Has not be initialized") << "no process row";
    // The server answers the same scenario again, and the rows are added to the ones already held:
    // 1 becomes 2.
    EXPECT_TRUE(l.list->load());
    EXPECT_EQ(l.list->size(), 2u) << "load appends";
}

TEST(InstanceList, ARefusedProcessQueryLeavesTheOthersNamed)
{
    // The scenario refuses one of the three get_kvb_server calls. The load still succeeds and logs
    // one error carrying 42, and only the instance at index 1 keeps the default server name.
    ScenarioServer server(host(kThree, std::string(kProcesses) + R"(, "refuse_kvb_calls": [2])"));
    LoadedList l(server);
    EXPECT_TRUE(l.loaded);
    EXPECT_EQ(l.sink.starting("error null ZEL::ZelInstancesList::load: Fail to call CAMGetKvbServer : "),
              std::vector<std::string>{"error null ZEL::ZelInstancesList::load: Fail to call CAMGetKvbServer : 42"});
    EXPECT_EQ(name(l.at(0), &ZEL::IZelInstance::getServerName), "kvb-last");
    EXPECT_EQ(name(l.at(1), &ZEL::IZelInstance::getServerName), "Has not be initialized");
    EXPECT_EQ(name(l.at(2), &ZEL::IZelInstance::getServerName), "kvb-last");
}

// A failed step after the connect still closes the server's session.
TEST(InstanceList, FailuresAfterTheConnectStillDisconnect)
{
    // A table of refused steps, each expected to log its line and still end in a disconnect.
    struct Case {
        const char* refusal;
        const char* line;
    } cases[] = {
        {R"([{"method": "get_servers_info", "code": 42}])", "CAMGetServersInfo Error ! 42"},
    };
    for (const Case& c : cases) {
        ScenarioServer server(refusing(host(kThree), c.refusal));
        LoadedList l(server);
        EXPECT_FALSE(l.loaded);
        EXPECT_TRUE(l.sink.has(std::string("error null ZEL::ZelInstancesList::load: ") + c.line))
            << testing::PrintToString(l.sink.lines);
        // Even when get_servers_info is refused, the last request is still the disconnect.
        EXPECT_EQ(server.methods().back(), "disconnect");
        // Stopping the server first lets its summary count sessions still open; 0 means the failed
        // load closed its session.
        server.fake.stop();
        EXPECT_EQ(server.fake.summary("open"), 0) << "no session left open";
    }
    // When only the disconnect is refused, load reports failure, yet the three rows it read remain
    // in the list.
    ScenarioServer server(host(kThree, R"("refuse_disconnect": 42)"));
    LoadedList l(server);
    EXPECT_FALSE(l.loaded);
    EXPECT_EQ(l.sink.lines,
              std::vector<std::string>{"error null ZEL::ZelInstancesList::load: ZelInstancesList::load() : "
                                       "Cam_Disconnect failed! 42"});
    EXPECT_EQ(l.list->size(), 3u) << "what was read stays";
}

TEST(InstanceList, InstancesLogToTheListsSinkAndSessionsToTheInstances)
{
    ScenarioServer server(host(kThree));
    // The address of a local int serves as a context, so the test can compare the contexts the
    // lines arrive with.
    int context = 0;
    LoadedList l(server, &context);
    ZEL::IHJQSession* session = reinterpret_cast<ZEL::IHJQSession*>(0x1);
    // Index 2 is "Legacy", whose connect the server refuses. Unlike getInstance, getHJQSession
    // clears its output to nullptr and returns 14.
    EXPECT_EQ(l.at(2)->getHJQSession(session), 14) << "its connect is refused";
    EXPECT_EQ(session, nullptr);
    EXPECT_EQ(l.sink.lines, (std::vector<std::string>{
                                "error set ZEL::HJQSession::connect: HJQSession :: Instance not monitorable !",
                                "error set ZEL::ZelInstance::getHJQSession: Fail to connection session"}));
    // Both the session's line and the instance's line carry the list's context, so instances pass
    // on the list's sink and context to the sessions they create.
    EXPECT_EQ(l.sink.contexts, (std::vector<void const*>{&context, &context}));
    // Not monitorable, yet its session connects.
    ASSERT_FALSE(l.at(1)->isMonitorable());
    // The returned session belongs to the caller, who deletes it here.
    EXPECT_EQ(l.at(1)->getHJQSession(session), 0);
    ASSERT_NE(session, nullptr);
    delete session;
    // Takes 30 characters from "dbName" in each hjq_connect request, in call order: first the
    // list's load (nil), then "old", then "arch".
    std::vector<std::string> dbs;
    for (const std::string& r : server.requests("hjq_connect"))
        dbs.push_back(r.substr(r.find("\"dbName\"")).substr(0, 30));
    EXPECT_EQ(dbs.size(), 3u);
    EXPECT_NE(dbs[1].find("old"), std::string::npos);
    EXPECT_NE(dbs[2].find("arch"), std::string::npos);
}

TEST(Instance, AFreshInstanceAnswersItsDefaults)
{
    // A default instance answers "Has not be initialized" from every string getter.
    ZEL::ZelInstance fresh;
    for (auto get : {&ZEL::IZelInstance::getInstanceName, &ZEL::IZelInstance::getServerName,
                     &ZEL::IZelInstance::getHostName, &ZEL::IZelInstance::getDBName})
        EXPECT_EQ(name(&fresh, get), "Has not be initialized");
    EXPECT_FALSE(fresh.isMonitorable());
    ZEL::ISession* s = reinterpret_cast<ZEL::ISession*>(0x2);
    // getSession returns 0 but leaves its output pointer untouched.
    EXPECT_EQ(fresh.getSession("a", "b", s), 0);
    EXPECT_EQ(s, reinterpret_cast<ZEL::ISession*>(0x2));
    // A null argument is stored as the empty string, while "h" becomes the host name.
    fresh.initDBInfo(nullptr, "h", nullptr, nullptr);
    EXPECT_EQ(name(&fresh, &ZEL::IZelInstance::getInstanceName), "");
    EXPECT_EQ(name(&fresh, &ZEL::IZelInstance::getHostName), "h");
    fresh.setMonitorable(true);
    EXPECT_TRUE(fresh.isMonitorable());
    // Port 0 and no host: its session cannot be made ready.
    MonitorSink sink;
    fresh.setLogClass(&sink, nullptr);
    ZEL::IHJQSession* session = reinterpret_cast<ZEL::IHJQSession*>(0x1);
    // With no host, the failure passes up through three levels, loadCamCtx, connect and
    // getHJQSession, each logging one line; the output is cleared and 14 returned.
    EXPECT_EQ(fresh.getHJQSession(session), 14);
    EXPECT_EQ(session, nullptr);
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"error null ZEL::HJQSession::loadCamCtx: mZelHost is empty",
                                                    "error null ZEL::HJQSession::connect: Fail to loadCamCtx",
                                                    "error null ZEL::ZelInstance::getHJQSession: Fail to connection session"}));
}

// ---- the monitoring session -----------------------------------------------------------------

TEST(MonitoringSession, RefusesWhatItCannotConnectWithBeforeAnyRequest)
{
    // Each case breaks exactly one field: an empty or null database, an empty host, or port 0.
    ScenarioServer server(host(kThree));
    struct Case {
        const char* host;
        int port;
        const char* db;
        const char* line;
    } cases[] = {
        {"127.0.0.1", server.port(), "", "DbName is empty"},
        {"127.0.0.1", server.port(), nullptr, "DbName is empty"},
        {"", server.port(), "prod", "mZelHost is empty"},
        {"127.0.0.1", 0, "prod", "mZelPort is invalid"},
    };
    for (const Case& c : cases) {
        MonitorSink sink;
        ZEL::HJQSession s(c.host, c.port, c.db);
        s.setLogClass(&sink, nullptr);
        EXPECT_FALSE(s.connect());
        // Each case logs the specific reason from loadCamCtx followed by connect's generic line.
        EXPECT_EQ(sink.lines, (std::vector<std::string>{std::string("error null ZEL::HJQSession::loadCamCtx: ") + c.line,
                                                        "error null ZEL::HJQSession::connect: Fail to loadCamCtx"}));
    }
    // As with the list, every one of these is refused without any request to the server.
    EXPECT_TRUE(server.journal().empty());
}

TEST(MonitoringSession, ConnectsDisconnectsAndConnectsAgainOnItsContext)
{
    ScenarioServer server(host(kThree));
    MonitorSink sink;
    {
        // setLogClass is given nullptr, yet the lines after connect arrive with a non-null
        // context, and the same one after reconnecting.
        ZEL::HJQSession s("127.0.0.1", server.port(), "prod");
        s.setLogClass(&sink, nullptr);
        ASSERT_TRUE(s.connect());
        // A second connect on a connected session is sent to the server and answered with 44,
        // which connect logs and reports as failure.
        EXPECT_FALSE(s.connect()) << "already connected";
        s.disconnect();
        ASSERT_TRUE(s.connect());
        EXPECT_FALSE(s.connect());
        ASSERT_EQ(sink.lines.size(), 2u);
        EXPECT_EQ(sink.lines[0], "error set ZEL::HJQSession::connect: HJQSession::connect() : CAM_Connect failed! "
                                 "CamRetCode : 44");
        EXPECT_EQ(sink.lines[1], sink.lines[0]);
        EXPECT_NE(sink.contexts[0], nullptr);
        EXPECT_EQ(sink.contexts[0], sink.contexts[1]) << "the same context after both connects";
    }
    // Two connects and two disconnects: the explicit one and the one the destructor makes for the
    // second connection.
    EXPECT_EQ(server.methods(),
              (std::vector<std::string>{"hjq_connect", "disconnect", "hjq_connect", "disconnect"}))
        << "the destructor disconnects once";
    // Every disconnect request names the session's database, "prod".
    for (const std::string& r : server.requests("disconnect"))
        EXPECT_NE(r.find(R"("db": "prod")"), std::string::npos) << r;
    server.fake.stop();
    EXPECT_EQ(server.fake.summary("open"), 0);
}

TEST(MonitoringSession, RefusalsOfTheConnectAndTheDisconnect)
{
    ScenarioServer server(host(kThree, R"("refuse_disconnect": true)"));
    MonitorSink sink;
    {
        // "old" (the refused instance) and "nope" (no such instance) both fail with the same line.
        ZEL::HJQSession refused("127.0.0.1", server.port(), "old");
        refused.setLogClass(&sink, nullptr);
        EXPECT_FALSE(refused.connect());
        ZEL::HJQSession unknown("127.0.0.1", server.port(), "nope");
        unknown.setLogClass(&sink, nullptr);
        EXPECT_FALSE(unknown.connect());
        EXPECT_EQ(sink.lines, (std::vector<std::string>(
                                  2, "error null ZEL::HJQSession::connect: HJQSession :: Instance not monitorable !")));
        sink.clear();
        ZEL::HJQSession s("127.0.0.1", server.port(), "prod");
        s.setLogClass(&sink, nullptr);
        ASSERT_TRUE(s.connect());
        s.disconnect();
        // A refused disconnect is only logged, with the code 42.
        EXPECT_EQ(sink.lines, std::vector<std::string>{"error null ZEL::HJQSession::disconnect: HJQSession::disconnect() : "
                                                       "CAM_Disconnect failed! CamRetCode : 42"});
        // Cleared so that only the destructor's lines remain for the check below.
        sink.clear();
    }
    // The destructor's disconnect is refused too; the server client's own
    // lines about it never reach the sink.
    for (const std::string& where : sink.rawWheres)
        EXPECT_EQ(where.rfind("ZEL::HJQSession::", 0), 0u) << where;
}

TEST(MonitoringSession, AMonitorOfASessionWithoutContextIsRefused)
{
    MonitorSink sink;
    // Never connected, so the session has no context to build a monitor on: getMonitor clears the
    // output and returns 14.
    ZEL::HJQSession s("127.0.0.1", 1, "prod");
    s.setLogClass(&sink, nullptr);
    ZEL::IMonitor* m = reinterpret_cast<ZEL::IMonitor*>(0x1);
    EXPECT_EQ(s.getMonitor(m), 14);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(sink.lines, (std::vector<std::string>{
                              "error null ZEL::Monitor::loadInfos: mpCamCtx is NULL",
                              "error null ZEL::HJQSession::getMonitor: HJQession::getMonitor, ERROR, monitor is invalid"}));
}

// ---- the monitor ------------------------------------------------------------------------------

// Databases "d0", "d1", ... of the given monitoring values, one instance
// each.
std::string databases(const std::vector<std::string>& valueSets)
{
    // For example, databases({"[]", "[[14, 1]]"}) gives instances d0 and d1 with only a DbName and
    // values.
    std::string instances;
    for (size_t i = 0; i < valueSets.size(); ++i)
        instances += std::string(i ? ", " : "") + R"({"DbName": "d)" + std::to_string(i) + R"(", "values": )" +
                     valueSets[i] + "}";
    return host(instances);
}

// One session on a database of the given monitoring values (or on database
// "d<index>" of a server given).
struct Monitored {
    // owned is declared before server, so server can bind to *owned. Destruction runs in reverse:
    // the monitor goes before the session, the session before the sink, and the owned server last.
    explicit Monitored(const std::string& values)
        : owned(std::make_unique<ScenarioServer>(databases({values}))), server(*owned),
          session("127.0.0.1", server.port(), "d0")
    {
        start();
    }
    // Several Monitored objects can share one server, each on its own database "d<index>".
    Monitored(const ScenarioServer& on, size_t index)
        : server(on), session("127.0.0.1", on.port(), ("d" + std::to_string(index)).c_str())
    {
        start();
    }
    // The sink is attached before connect so the connect's lines are kept.
    void start()
    {
        session.setLogClass(&sink, nullptr);
        EXPECT_TRUE(session.connect());
    }
    // Keeps the return code and takes ownership of the monitor; calling get again deletes the
    // previous monitor.
    ZEL::IMonitor* get()
    {
        ZEL::IMonitor* m = nullptr;
        code = session.getMonitor(m);
        monitor.reset(m);
        return m;
    }
    std::unique_ptr<ScenarioServer> owned;
    const ScenarioServer& server;
    MonitorSink sink;
    ZEL::HJQSession session;
    std::unique_ptr<ZEL::IMonitor> monitor;
    ZelRetCode code = -1;
};

// The reset values are zeros, status 4, state 2, the text "has not been initialized", and a
// non-null, empty storage-type list.
void expectReset(const ZEL::IMonitor& m)
{
    const std::string none = "has not been initialized";
    EXPECT_EQ(m.info14, 0u);
    EXPECT_EQ(m.info34, 0u);
    for (const ZEL::MonitorValueStatus* v : {&m.info15, &m.info18}) {
        EXPECT_EQ(v->value, 0u);
        EXPECT_EQ(v->status.status, 4u);
        EXPECT_EQ(v->status.text, none);
    }
    for (const ZEL::MonitorStateStatus* s : {&m.info0, &m.info4, &m.info8}) {
        EXPECT_EQ(s->state, 2u);
        EXPECT_EQ(s->value, 0);
        EXPECT_EQ(s->status.status, 4u);
        EXPECT_EQ(s->status.text, none);
    }
    for (uint32_t c : m.counters)
        EXPECT_EQ(c, 0u);
    for (const ZEL::MonitorStatus& s : m.statuses) {
        EXPECT_EQ(s.status, 4u);
        EXPECT_EQ(s.text, none);
    }
    ASSERT_NE(m.storageTypes, nullptr);
    EXPECT_TRUE(m.storageTypes->empty());
}

// Collects the storage-type ids in stored order.
std::vector<uint32_t> ids(const ZEL::IMonitor& m)
{
    std::vector<uint32_t> out;
    for (const ZEL::MonitorStorageType& t : *m.storageTypes)
        out.push_back(t.id);
    return out;
}

TEST(Monitor, NoCategoryGivesTheResetValues)
{
    // With no categories, every field keeps its reset value, and the request carries an empty int
    // array.
    Monitored t("[]");
    ZEL::IMonitor* m = t.get();
    ASSERT_EQ(t.code, 0);
    expectReset(*m);
    EXPECT_EQ(t.server.methods(), (std::vector<std::string>{"hjq_connect", "get_monitor_info"}));
    EXPECT_NE(t.server.requests("get_monitor_info")[0].find(R"(["monitorInfoList", "array", "xsd:int[0]", []])"),
              std::string::npos);
}

// The values of every case become database d<i> of one shared server, and each case opens its own
// session on it.
TEST(Monitor, PlacesValuesAsTheTablesSay)
{
    struct Case {
        const char* values;
        std::function<void(const ZEL::IMonitor&)> check;
    } cases[] = {
        {"[[54, 0]]", [](const ZEL::IMonitor& m) {
             ASSERT_EQ(ids(m), std::vector<uint32_t>{1});
             EXPECT_EQ((*m.storageTypes)[0].status.status, 1u);
             EXPECT_EQ((*m.storageTypes)[0].status.text, "has not been initialized");
         }},
        {R"([[55, "disk"]])", [](const ZEL::IMonitor& m) { EXPECT_TRUE(ids(m).empty()); }},
        {R"([[54, 1], [55, "disk"], [52, 2], [53, "tape"]])", [](const ZEL::IMonitor& m) {
             // The 52/53 pair yields id 6 with text "tape" and is stored before the id-1 entry
             // from 54.
             ASSERT_EQ(ids(m), (std::vector<uint32_t>{6, 1}));
             EXPECT_EQ((*m.storageTypes)[0].status.text, "tape");
             EXPECT_EQ((*m.storageTypes)[1].status.status, 2u);
         }},
        {"[[3, 5], [11, 5], [7, -3]]", [](const ZEL::IMonitor& m) {
             EXPECT_EQ(m.info0.value, 5);
             EXPECT_EQ(m.info8.value, 6);
             EXPECT_EQ(m.info4.value, -3);
         }},
        {"[[14, 4294967295], [16, 4294967295]]", [](const ZEL::IMonitor& m) {
             EXPECT_EQ(m.info14, 4294967295u);
             EXPECT_EQ(m.info15.status.status, 0u) << "plus one wraps";
         }},
        {"[[14, 1], [14, 2]]", [](const ZEL::IMonitor& m) { EXPECT_EQ(m.info14, 2u); }},
        {"[[23, 1], [33, 11], [35, 12], [34, 7]]", [](const ZEL::IMonitor& m) {
             EXPECT_EQ(m.counters[0], 1u);
             EXPECT_EQ(m.counters[10], 11u);
             EXPECT_EQ(m.counters[11], 12u);
             EXPECT_EQ(m.info34, 7u);
         }},
        {R"([[72, 0], [73, "a"], [12, 1], [13, "b"], [70, 2], [71, "c"], [36, 3], [37, "d"], [21, 4], [22, "e"]])",
         [](const ZEL::IMonitor& m) {
             const char* texts[5] = {"a", "b", "c", "d", "e"};
             for (int i = 0; i < 5; ++i) {
                 EXPECT_EQ(m.statuses[i].status, static_cast<uint32_t>(i + 1));
                 EXPECT_EQ(m.statuses[i].text, texts[i]);
             }
         }},
    };
    std::vector<std::string> valueSets;
    for (const Case& c : cases)
        valueSets.push_back(c.values);
    ScenarioServer server(databases(valueSets));
    for (size_t i = 0; i < valueSets.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.values);
        Monitored t(server, i);
        ZEL::IMonitor* m = t.get();
        ASSERT_EQ(t.code, 0);
        c.check(*m);
        // None of these cases may log an error.
        EXPECT_TRUE(t.sink.starting("error").empty()) << testing::PrintToString(t.sink.lines);
    }
}

TEST(Monitor, CategoriesWithoutAPlaceAndOnesTheClientRefuses)
{
    // d0 contains two categories the monitor has no place for; d1 contains 74, outside the 0 to 73
    // range of the kind table.
    ScenarioServer server(databases({"[[68, 1], [69, \"x\"], [14, 9]]", "[[14, 9], [74, 1]]"}));
    {
        Monitored t(server, 0);
        ZEL::IMonitor* m = t.get();
        ASSERT_EQ(t.code, 0);
        // The unknown categories are only logged, and the rest still loads.
        EXPECT_EQ(m->info14, 9u);
        EXPECT_EQ(t.sink.starting("error"),
                  (std::vector<std::string>{"error set ZEL::Monitor::loadInfos: Unknown Monitor Info Category : (68)",
                                            "error set ZEL::Monitor::loadInfos: Unknown Monitor Info Category : (69)"}));
    }
    Monitored t(server, 1);
    // A category the server client refuses makes the whole getMonitor fail, with loadInfos
    // reporting 13.
    EXPECT_EQ(t.get(), nullptr);
    EXPECT_EQ(t.code, 14);
    EXPECT_EQ(t.sink.starting("error"),
              (std::vector<std::string>{"error set ZEL::Monitor::loadInfos:  failed! CamRetCode : 13",
                                        "error set ZEL::HJQSession::getMonitor: HJQession::getMonitor, ERROR, monitor "
                                        "is invalid"}));
}

TEST(Monitor, InitializeAgainGivesTheSameValues)
{
    // Repeating initialize must not duplicate storage types: the ids stay { 6, 1 } instead of
    // doubling, and a second get_monitor_info is sent.
    Monitored t(R"([[0, 1], [2, "up"], [54, 0], [52, 3], [14, 8]])");
    ZEL::IMonitor* m = t.get();
    ASSERT_EQ(t.code, 0);
    auto snapshot = [](const ZEL::IMonitor& x) {
        return std::to_string(x.info0.state) + x.info0.status.text + std::to_string(x.info14) +
               testing::PrintToString(ids(x));
    };
    std::string once = snapshot(*m);
    m->initialize();
    EXPECT_EQ(snapshot(*m), once);
    // State 2 comes from the 1 sent on category 0, "up" from category 2, and 8 from category 14.
    EXPECT_EQ(once, "2up8{ 6, 1 }");
    EXPECT_EQ(t.server.count("get_monitor_info"), 2u);
}

TEST(Monitor, ContextsFollowTheSessionAndAGoneSessionLeavesTheMonitorWithout)
{
    Monitored t("[[14, 8]]");
    ZEL::IMonitor* m = t.get();
    ASSERT_EQ(t.code, 0);
    ASSERT_FALSE(t.sink.lines.empty());
    // The monitor was made after connect, so all of its lines carry a context.
    for (void const* c : t.sink.contexts)
        EXPECT_NE(c, nullptr) << "made after connect: the context set";
    t.session.disconnect();
    t.sink.clear();
    ZEL::IMonitor* later = nullptr;
    // After disconnect, loadInfos receives 43 and getMonitor returns 14; that line's context is
    // null.
    EXPECT_EQ(t.session.getMonitor(later), 14) << "not connected: 43";
    EXPECT_EQ(t.sink.lines.front(), "error null ZEL::Monitor::loadInfos:  failed! CamRetCode : 43");
    // The session deleted: its monitor reads nothing more.
    ZEL::IHJQSession* session = nullptr;
    {
        // Allocated with new so the session can be deleted while its monitor is still alive.
        auto* s = new ZEL::HJQSession("127.0.0.1", t.server.port(), "d0");
        ASSERT_TRUE(s->connect());
        session = s;
        ZEL::IMonitor* orphan = nullptr;
        ASSERT_EQ(session->getMonitor(orphan), 0);
        delete session;
        MonitorSink sink;
        orphan->setLogClass(&sink, nullptr);
        // The line shows "set" even though nullptr was given to setLogClass; the monitor can no
        // longer load and falls back to the reset values.
        orphan->initialize();
        EXPECT_FALSE(dynamic_cast<ZEL::Monitor*>(orphan)->isValid());
        EXPECT_EQ(sink.starting("error").front(), "error set ZEL::Monitor::loadInfos: mpCamCtx is NULL");
        expectReset(*orphan);
        delete orphan;
        // t.get() and this session's getMonitor account for the two requests, so neither the
        // disconnected attempt nor the orphan's initialize sent one.
        EXPECT_EQ(t.server.count("get_monitor_info"), 2u) << "none for the orphan";
    }
    (void)m;
}

// ---- spreading by hand --------------------------------------------------------------------------

TEST(MonitorKinds, EqualTheServerClients)
{
    // For every category from 0 to 73, MonitorSpread's expected kind must match what
    // CAMGetMonitorInfoType reports.
    for (int32_t c = 0; c < 74; ++c) {
        int32_t kind = -1;
        ASSERT_EQ(CAMGetMonitorInfoType(c, &kind), ZEL_CAM_RC_OK);
        EXPECT_EQ(ZEL::MonitorSpread::expectedKind(static_cast<uint32_t>(c)), static_cast<uint32_t>(kind)) << c;
    }
}

// A list of records built by hand, spread over a monitor on no context.
struct HandMade {
    // initialize on a monitor with no context logs its failure and resets the fields; the sink is
    // then cleared so tests see only spread's lines.
    HandMade()
    {
        monitor.setLogClass(&sink, nullptr);
        monitor.initialize();  // the reset values ("mpCamCtx is NULL")
        sink.clear();
    }
    // records owns each record; spread() passes only raw pointers to them.
    void add(int32_t category, int32_t kind, int64_t number)
    {
        auto r = std::make_unique<VelnorCAMMonitorInfo>();
        r->infoType = category;
        r->kind = kind;
        r->value.i64 = number;
        records.push_back(std::move(r));
    }
    void addText(int32_t category, const char* text)
    {
        auto r = std::make_unique<VelnorCAMMonitorInfo>();
        r->infoType = category;
        r->kind = 0;
        // The pointer is stored, not copied, so the text must outlive spread(); nullptr is allowed
        // and exercised below.
        r->value.text = const_cast<char*>(text);
        records.push_back(std::move(r));
    }
    // Puts a null pointer in the list to exercise spread's handling of null records.
    void addNull() { records.push_back(nullptr); }
    void spread()
    {
        std::vector<VelnorCAMMonitorInfo*> items;
        for (auto& r : records)
            items.push_back(r.get());
        // The list holds items.data(), so items must outlive the spread call.
        CamMonitorInfoList list{static_cast<uint32_t>(items.size()), 2, static_cast<uint32_t>(items.size()),
                                items.data()};
        ZEL::MonitorSpread::spread(monitor, list);
    }
    MonitorSink sink;
    // Built on a null context, so only spread can fill its fields.
    ZEL::Monitor monitor{nullptr};
    std::vector<std::unique_ptr<VelnorCAMMonitorInfo>> records;
};

TEST(MonitorSpread, SkipsWrongKindsCategoriesOutOfRangeAndNullRecords)
{
    HandMade h;
    // Category 2 sent with kind 1 where the table expects 0 produces two error lines and is not
    // stored, so info0's text keeps its reset value.
    h.add(2, 1, 7);
    h.add(80, 1, 1);
    h.addNull();
    // A null text on category 6 is stored in info4 as the empty string.
    h.addText(6, nullptr);
    // Kind 3 on category 3 is accepted, so info0.value becomes -9.
    h.add(3, 3, -9);
    h.spread();
    EXPECT_EQ(h.sink.starting("error"),
              (std::vector<std::string>{
                  "error null ZEL::Monitor::loadInfos: Incorrect Monitor Info Type for MonitorInfoCategory:2",
                  "error null ZEL::Monitor::loadInfos: The real monitor Type =1, but expected type is 0",
                  "error null ZEL::Monitor::loadInfos: Out of range for monitor category. real category value is80"}));
    EXPECT_TRUE(h.sink.has("debug null ZEL::Monitor::dump: VelnorCAMMonitorInfo is NULL"));
    EXPECT_EQ(h.monitor.info0.status.text, "has not been initialized");
    EXPECT_EQ(h.monitor.info4.status.text, "") << "a null text is the empty text";
    EXPECT_EQ(h.monitor.info0.value, -9);
}

TEST(MonitorSpread, DumpsEachRecordBetweenTheSeparators)
{
    HandMade h;
    h.addText(2, "up");
    h.add(14, 1, 4294967295LL);
    // Kind 2 prints -1 as unsigned, 18446744073709551615, while kind 3 prints -1 signed.
    h.add(14, 2, -1);
    h.add(14, 3, -1);
    h.add(14, 4, -2);
    // Kind 5 prints no Value line at all.
    h.add(14, 5, 9);
    h.spread();
    // One line of 58 '=' opens the dump and another closes it, and each record ends with 62 '-'.
    const std::string sep = "debug null ZEL::Monitor::loadInfos: " + std::string(58, '=');
    const std::string end = "debug null ZEL::Monitor::dump: " + std::string(62, '-');
    const std::string d = "debug null ZEL::Monitor::dump: ";
    std::vector<std::string> want = {sep,
                                     d + "CAM > MonitorInfoCategory :2", d + "CAM > MonitorInfoType :0", d + "CAM > Value:  up", end,
                                     d + "CAM > MonitorInfoCategory :14", d + "CAM > MonitorInfoType :1", d + "CAM > Value: 4294967295", end,
                                     d + "CAM > MonitorInfoCategory :14", d + "CAM > MonitorInfoType :2", d + "CAM > Value: 18446744073709551615", end,
                                     d + "CAM > MonitorInfoCategory :14", d + "CAM > MonitorInfoType :3", d + "CAM > Value: -1", end,
                                     d + "CAM > MonitorInfoCategory :14", d + "CAM > MonitorInfoType :4", d + "CAM > Value: -2", end,
                                     d + "CAM > MonitorInfoCategory :14", d + "CAM > MonitorInfoType :5", end,
                                     sep};
    std::vector<std::string> debug = h.sink.starting("debug");
    EXPECT_EQ(debug, want);
    EXPECT_EQ(h.monitor.info14, 4294967295u) << "only the kind-1 record is stored";
    // Category 2's text lands in info0's status text.
    EXPECT_EQ(h.monitor.info0.status.text, "up");
}

} // namespace
