// The server client on the wire, against the fake SOAP server: connect
// types, the session id, keep-alive, retries, time-outs, the spy file, TLS
// with verification, and the connect replies' edge cases.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "cam_test_util.h"
#include "fakesoap.h"
#include "zel/cam/cam_commands.h"
#include "zel/win/fault.h"
#include "zel/win/win.h"

using namespace camtest;

namespace {

// The "reply" member shared by every connect step. It is a JSON fragment without outer braces, so
// connect_step can splice it in after other members. SessionIdAndOneConnection reads each of these
// values back through the getters: the 64-bit session id, version, server, server id, time,
// capacity mask 15, keep-alive 60 and database type 3.
const char* kConnectReply =
    R"("reply":{"out":[["SES_ID","xsd:long","987654321012"],["PRODUCT_VERSION","xsd:string","7.2"],)"
    R"(["SERVER","xsd:string","arch1"],["SERVER_ID","xsd:string","id-1"],["TIMEFORNOW","xsd:long","1700000000"],)"
    R"(["CAPMASK","xsd:long","15"],["KEEPALIVE","xsd:long","60"],["DBType","xsd:int","3"]]})";

// Builds one step for the fake server as a JSON object: the method name, then an optional "expect"
// member, then the shared connect reply. For example, connect_step("connect") gives
// {"method":"connect","reply":{"out":[...]}}. With expect set to ["Mode"], the member
// "expect":["Mode"], comes between the two.
std::string connect_step(const std::string& method, const std::string& expect = "")
{
    std::string s = R"({"method":")" + method + "\",";
    // An empty expect leaves the member out entirely, so that step carries no parameter list for
    // the fake to compare.
    if (!expect.empty())
        s += R"("expect":)" + expect + ",";
    // The fragment has no trailing comma, so this closing brace completes the step's object.
    return s + kConnectReply + "}";
}

// Holds one module context pointed at a fake server, together with the hooks that record its log
// lines, disconnect callbacks and traffic. The destructor closes the module, so each test scope
// that declares a Client ends with its context closed.
struct Client {
    CAMModuleContext* c = nullptr;
    LogSink log;
    int disconnects = 0;
    // Request texts, taken from the traffic callback's direction 1.
    std::vector<std::string> sent;
    int parsed = 0; // replies handed to the parser

    static void on_disconnect(void* user) { ++static_cast<Client*>(user)->disconnects; }
    // Direction 1 is stored with its explicit size, so the text is not read up to a terminator.
    // Any other direction only bumps the count of replies handed on.
    // RepliesPastTheLargestTakenAreRefused uses that count to show a refused reply never reached
    // the parser.
    static void on_traffic(int32_t dir, const char*, const char* text, uint32_t size, void* user)
    {
        if (dir == 1)
            static_cast<Client*>(user)->sent.emplace_back(text, size);
        else
            ++static_cast<Client*>(user)->parsed;
    }

    // Opens a context with fixed credentials, the fake's port, and the given connect type, HTTPS
    // flag and quiet flag. It uses EXPECT rather than ASSERT, since a fatal assertion cannot
    // return from a constructor. Log level 100 is set so the sink sees every line the session
    // logs.
    Client(const FakeSoap& fake, uint32_t type = 0, int32_t https = 0, const char* server = nullptr,
           int32_t quiet = 0)
    {
        // With no server given, the loopback address the fake listens on is used.
        std::string host = server ? server : "127.0.0.1";
        EXPECT_EQ(CamInitModule_s(nullptr, nullptr, nullptr, &c, nullptr, 1, type, quiet, https, "alice",
                                  "corp", "s3cret", host.c_str(), fake.port(), "catalog"),
                  0);
        CamSetLogCb(c, LogSink::cb, &log);
        CamSetLogLevel(c, 100);
        CamSetDisconnectCallBack(c, on_disconnect, this);
        CamSetNetworkTraficCallBack(c, on_traffic, this);
    }
    ~Client() { CamCloseModule(&c); }
    CamSession* s() const { return c->session; }
    // A command with one scalar.
    CamRetCode run(const char* method, int32_t value = 1)
    {
        // Clears the look-up cache and releases the previous request before adding the one
        // parameter "v". Each command therefore goes out with only that scalar, which is what the
        // fake's "expect" lists check.
        cam_clear_lookup_cache(s());
        cam_mem_release_request(s());
        cam_add_int_parameter(s(), value, "v");
        return CAMExecCommand(c, method);
    }
};

} // namespace

// One fake serves every connect type in turn, in strict mode. Each connect must carry exactly the
// parameter names of its row and return the shared session id, and each is followed by a
// disconnect.
TEST(CamWire, ConnectTypesSendTheirParameters)
{
    // Type numbers paired with the method each must send. Types 4, 2 and 0x8000 go through their
    // own entry points below; the rest go through CAM_Connect.
    struct Row { uint32_t type; const char* method; const char* expect; };
    std::vector<Row> rows = {
        {0, "connect", R"(["Mode","dbName","user","domain","osType","password","isSuperUser","appKey","sessionType","applicationName","applicationVersion","HostName"])"},
        {1, "hsm_connect", R"(["Mode","dbName","user","domain","osType","applicationName","applicationVersion","HostName"])"},
        {2, "hsmflt_connect", R"(["Mode","dbName","osType","applicationName","applicationVersion","HostName"])"},
        {3, "application_connect", R"(["Mode","dbName","user","domain","osType","password","appKey","applicationName","applicationVersion","HostName"])"},
        {4, "connect_offline", R"(["Mode","dbName","user","osType","password","sessionType","HostName"])"},
        {0x8000, "hjq_connect", R"(["Mode","dbName","osType","applicationName","applicationVersion","HostName"])"},
        {0x80000, "lws_connect", R"(["Mode","dbName","user","domain","osType","password","appKey","applicationName","applicationVersion","HostName"])"},
    };
    // Steps and expected method names are built in the order the second loop runs, so
    // fake.methods() must match the methods list exactly.
    std::vector<std::string> steps, methods;
    for (auto& r : rows) {
        steps.push_back(connect_step(r.method, r.expect));
        steps.push_back(R"({"method":"disconnect","expect":[]})");
        methods.insert(methods.end(), {r.method, "disconnect"});
    }
    FakeSoap fake;
    fake.start(steps, FakeSoap::strict());
    for (auto& r : rows) {
        // A new Client per row, destroyed at the end of the iteration, so each connect starts from
        // a fresh context.
        Client cl(fake, r.type);
        CamRetCode rc;
        if (r.type == 4)
            rc = CAM_ConnectOffline(cl.c);
        else if (r.type == 2)
            rc = CAM_HsmFltConnect(cl.c, "app", "1.0");
        else if (r.type == 0x8000)
            rc = CAM_HJQConnect(cl.c, "app", "1.0");
        else
            rc = CAM_Connect(cl.c, 0, "app", "1.0", "key");
        // The method name and the whole log are appended to the failure message to show which row
        // failed and why.
        EXPECT_EQ(rc, 0) << r.method << cl.log.all();
        EXPECT_EQ(CAM_IsConnected(cl.c), 1);
        // The reply's text "987654321012" is read as a 64-bit integer, beyond the 32-bit range.
        EXPECT_EQ(cl.c->SES_ID, 987654321012LL);
        EXPECT_EQ(CAM_Disconnect(cl.c), 0);
        EXPECT_EQ(CAM_IsConnected(cl.c), 0);
    }
    fake.stop();
    // The fake reported no error lines over the whole exchange.
    EXPECT_EQ(fake.errorLines(), std::vector<std::string>{});
    EXPECT_EQ(fake.methods(), methods);
}

TEST(CamWire, SessionIdAndOneConnection)
{
    FakeSoap fake;
    // Step "a" expects "v" as xsd:int 1, "b" expects 2 and returns "x", and "c" names only "v"
    // without a value. Each run below must therefore send the value given to it.
    fake.start({connect_step("connect"),
                R"({"method":"a","expect":[["v","xsd:int","1"]]})",
                R"({"method":"b","expect":[["v","xsd:int","2"]],"reply":{"out":[["x","xsd:string","y"]]}})",
                R"({"method":"c","expect":["v"]})",
                R"({"method":"disconnect","expect":[]})"},
               FakeSoap::strict());
    Client cl(fake);
    ASSERT_EQ(CAM_Connect(cl.c, 0, "app", "1.0", nullptr), 0);
    // Each getter returns the value taken from the shared connect reply.
    EXPECT_EQ(camGetSessionId(cl.c), 987654321012LL);
    EXPECT_STREQ(CAM_GetProductVersion(cl.c), "7.2");
    EXPECT_STREQ(CAM_GetServer(cl.c), "arch1");
    EXPECT_STREQ(CAM_GetServerId(cl.c), "id-1");
    EXPECT_EQ(CAM_GetTimeForNow(cl.c), 1700000000);
    EXPECT_EQ(CAM_GetApplicationCapacities(cl.c), 15);
    EXPECT_EQ(CAM_GetServerDbType(cl.c), 3);
    int64_t ka = 0;
    // Returns 1 when a keep-alive is known and writes the reply's 60 into ka.
    EXPECT_EQ(CAM_GetServerKeepAlive(cl.c, &ka), 1);
    EXPECT_EQ(ka, 60);
    EXPECT_EQ(cl.run("a", 1), 0);
    // The parameter count is back to 0 after the command, so the next run starts with no leftover
    // parameters.
    EXPECT_EQ(cl.s()->paramCounter, 0);
    EXPECT_EQ(cl.run("b", 2), 0);
    EXPECT_STREQ(cam_get_out_param_string(cl.s(), "x"), "y");
    EXPECT_EQ(cl.run("c", 3), 0);
    // A second connect is refused without sending anything.
    EXPECT_EQ(CAM_Connect(cl.c, 0, "app", "1.0", nullptr), 44);
    EXPECT_TRUE(cl.log.has("The session is already connected"));
    EXPECT_EQ(CAM_Disconnect(cl.c), 0);
    // A second disconnect also returns 0, yet the fake's method list holds only one disconnect, so
    // nothing went out the second time.
    EXPECT_EQ(CAM_Disconnect(cl.c), 0);
    EXPECT_EQ(camGetSessionId(cl.c), CAM_UNSET_LONG);
    // After the disconnect, the session id reads as unset and the last return code is 43.
    EXPECT_EQ(cl.s()->lastRetCode, 43);
    // Commands on a disconnected context send nothing.
    EXPECT_EQ(cl.run("d"), 43);
    // The log is cleared so the check for "disconnected" refers only to the two getter calls that
    // follow.
    cl.log.lines.clear();
    EXPECT_EQ(CAM_GetTimeForNow(cl.c), CAM_UNSET_LONG);
    EXPECT_EQ(CAM_GetServer(cl.c), nullptr);
    EXPECT_TRUE(cl.log.has("The session is disconnected"));
    // A null context gives 0 and a null name rather than an error code.
    EXPECT_EQ(CAM_IsConnected(nullptr), 0);
    EXPECT_EQ(CAM_GetProductName(nullptr), nullptr);
    fake.stop();
    EXPECT_EQ(fake.errorLines(), std::vector<std::string>{});
    EXPECT_EQ(fake.methods(), (std::vector<std::string>{"connect", "a", "b", "c", "disconnect"}));
    // Every request arrived on connection 1, and the fake counted one connection in all: connect,
    // commands and disconnect share one kept-alive link.
    for (int conn : fake.requestConnections())
        EXPECT_EQ(conn, 1);
    EXPECT_EQ(fake.summary("connections"), 1);
}

TEST(CamWire, RetriesOnTheInternalErrorPage)
{
    // Steps consumed in order. Five error pages then a reply serve the first run, six pages serve
    // the second, and one page then a plain reply serve the third.
    std::vector<std::string> steps = {connect_step("connect")};
    for (int i = 0; i < 5; ++i)
        steps.push_back(R"({"method":"m","reply":"page500"})");
    steps.push_back(R"({"method":"m","reply":{"out":[["ok","xsd:int","1"]]}})");
    for (int i = 0; i < 6; ++i)
        steps.push_back(R"({"method":"m","reply":"page500"})");
    steps.push_back(R"({"method":"m","reply":"page500"})");
    steps.push_back(R"({"method":"m"})");
    FakeSoap fake;
    fake.start(steps, FakeSoap::strict());
    Client cl(fake);
    ASSERT_EQ(CAM_Connect(cl.c, 0, "app", "1.0", nullptr), 0);
    // Five pages then a reply: waits of 1 to 5 s asked for, success.
    win::SetSleepTestMode(win::SLEEP_TEST_RECORD);
    EXPECT_EQ(cl.run("m"), 0);
    EXPECT_EQ(cam_get_out_param_int(cl.s(), "ok"), 1);
    win::DWORD waits[10];
    // Five retries ask for waits rising by one second each: 1000, 2000, 3000, 4000 and 5000 ms.
    ASSERT_EQ(win::GetRecordedSleeps(waits, 10), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(waits[i], (win::DWORD)(i + 1) * 1000);
    // Six pages: 19 after 15 s asked in all.
    win::SetSleepTestMode(win::SLEEP_TEST_RECORD);
    // After the fifth wait a sixth page ends the command with 19. The five waits again add up to 1
    // + 2 + 3 + 4 + 5 = 15 s, giving 15000 ms.
    EXPECT_EQ(cl.run("m"), 19);
    ASSERT_EQ(win::GetRecordedSleeps(waits, 10), 5u);
    win::DWORD total = 0;
    for (int i = 0; i < 5; ++i)
        total += waits[i];
    EXPECT_EQ(total, 15000u);
    // One real wait.
    win::SetSleepTestMode(0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(cl.run("m"), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
    fake.stop();
    EXPECT_EQ(fake.errorLines(), std::vector<std::string>{});
}

TEST(CamWire, TransportFailures)
{
    FakeSoap fake;
    fake.start({connect_step("connect"), R"({"method":"slow","delay":3})",
                R"({"method":"dropped","reply":"close"})", R"({"method":"empty","reply":"empty"})",
                R"({"method":"html","reply":"html"})"},
               FakeSoap::strict());
    Client cl(fake);
    ASSERT_EQ(CAM_Connect(cl.c, 0, "app", "1.0", nullptr), 0);
    // Nothing built: 1.
    EXPECT_EQ(cam_perform_request(cl.s()), 1);
    EXPECT_TRUE(cl.log.has("call to cam_perform_request befor setting any request (xmlDocRequest pointer is NULL\n"));
    // A time-out: unreachable, the disconnect callback is called.
    CamSetTimeOut(cl.c, 1);
    EXPECT_EQ(cl.run("slow"), 4);
    EXPECT_EQ(cl.disconnects, 1);
    CamSetTimeOut(cl.c, 60);
    // A dropped connection: 26 without the callback.
    EXPECT_EQ(cl.run("dropped"), 26);
    EXPECT_EQ(cl.disconnects, 1);
    EXPECT_EQ(cl.s()->paramCounter, 0);
    // An empty reply and a non-XML reply both give 19, told apart only by their log lines.
    EXPECT_EQ(cl.run("empty"), 19);
    EXPECT_TRUE(cl.log.has("Empty server reply"));
    EXPECT_EQ(cl.run("html"), 19);
    EXPECT_TRUE(cl.log.has("Server response does not contain XML"));
    // Network lost: only ping goes out.
    CamSetNetowrkLost(cl.c, 1);
    EXPECT_EQ(cl.run("other"), 59);
    cl.c->connected = 1;
    fake.stop();
    EXPECT_EQ(fake.methods(), (std::vector<std::string>{"connect", "slow", "dropped", "empty", "html"}));
}

TEST(CamWire, HostNameThroughTheLayer)
{
    // A bare session with the sink attached, so the host-name layer's log lines can be checked
    // without a module context.
    CamSession* s = cam_init();
    LogSink log;
    log.attach(s);
    char* name = nullptr;
    EXPECT_EQ(CamGetHostName(s, &name), 0);
    ASSERT_NE(name, nullptr);
    EXPECT_GT(strlen(name), 0u);
    // Faults are armed for gethostname and WSAStartup. The log lines below show the first call
    // failing in WSAStartup with 10091 and the second in gethostname with 10014.
    win::InjectFault("gethostname", 10014, 0, -1);
    win::InjectFault("WSAStartup", 10091, 0, 1);
    EXPECT_EQ(CamGetHostName(s, &name), -1);
    EXPECT_TRUE(log.has("CamGetHostName - WSAStartup - err:10091")) << log.all();
    EXPECT_EQ(CamGetHostName(s, &name), -1);
    EXPECT_TRUE(log.has("CamGetHostName - gethostname - err:10014")) << log.all();
    // A failed look-up leaves the name null.
    EXPECT_EQ(name, nullptr);
    // The connect then sends "<undefined>".
    FakeSoap fake;
    // The faults stay active until ClearFaults, so the connect below cannot get a host name.
    fake.start({connect_step("connect")}, FakeSoap::strict());
    Client cl(fake);
    ASSERT_EQ(CAM_Connect(cl.c, 0, "app", "1.0", nullptr), 0);
    win::ClearFaults();
    // Only one request was sent, so sent[0] is the connect. Its HostName is "<undefined>", escaped
    // for XML.
    ASSERT_EQ(cl.sent.size(), 1u);
    EXPECT_NE(cl.sent[0].find("<HostName xsi:type=\"xsd:string\">&lt;undefined&gt;</HostName>"),
              std::string::npos);
    cam_uninit(s);
    // A null session gives 13.
    EXPECT_EQ(CamGetHostName(nullptr, &name), 13);
}

TEST(CamWire, ConnectReplies)
{
    const std::string base = R"(["PRODUCT_VERSION","xsd:string","7"],["SERVER","xsd:string","s"])";
    struct Row { std::string reply; int32_t quiet; uint32_t type; };
    // Each row holds a connect reply, the quiet flag and the connect type; a nonzero type here is
    // always 0x80000, sent as lws_connect.
    std::vector<Row> rows = {
        {R"({"retcode":5})", 0, 0},
        {R"({"retcode":5})", 1, 0},
        {R"({"retcode":57,"out":[["PRODUCT_NAME","xsd:string","Arch"],["PRODUCT_INFO","xsd:string","i"],["PRODUCT_VERSION","xsd:string","9"],["MINI_VERSION_COMPAT","xsd:string","8"]]})", 0, 0},
        {R"({"retcode":57,"out":[["PRODUCT_NAME","xsd:string","Arch"],["PRODUCT_VERSION","xsd:string","9"],["MINI_VERSION_COMPAT","xsd:string","8"]]})", 0, 0},
        {R"({"out":[["SERVER","xsd:string","s"]]})", 0, 0},
        {R"({"out":[["PRODUCT_VERSION","xsd:string","7"]]})", 0, 0},
        {R"({"out":[)" + base + "]}", 0, 0},
        {R"({"out":[)" + base + R"(,["SES_ID","xsd:float","1.5"]]})", 0, 0},
        {R"({"out":[)" + base + R"(,["SES_ID","xsd:long","5"],["DISABLEHSMCLI","xsd:int","5"]]})", 0, 0x80000},
        {R"({"out":[)" + base + R"(,["SES_ID","xsd:long","5"]]})", 0, 0x80000},
    };
    std::vector<std::string> steps;
    for (auto& r : rows)
        steps.push_back(std::string(R"({"method":")") + (r.type ? "lws_connect" : "connect") +
                        R"(","reply":)" + r.reply + "}");
    FakeSoap fake;
    fake.start(steps, FakeSoap::strict());
    // Each outcome is copied out before its Client is destroyed, since the log and state go with
    // the context.
    struct Out { CamRetCode rc; std::string log; int connected; int disable; std::string product; };
    std::vector<Out> out;
    for (auto& r : rows) {
        Client cl(fake, r.type, 0, nullptr, r.quiet);
        CamRetCode rc = CAM_Connect(cl.c, 0, "app", "1.0", nullptr);
        out.push_back({rc, cl.log.all(), CAM_IsConnected(cl.c), CAM_GetDisableHSMCLI(cl.c),
                       cl.s()->productName ? cl.s()->productName : ""});
    }
    // A server retcode of 5 gives 19 and an error line naming both codes. The quiet row gives the
    // same 19 with no such line.
    EXPECT_EQ(out[0].rc, 19);
    EXPECT_NE(out[0].log.find("Error on connect=42, server Error 0x5"), std::string::npos) << out[0].log;
    EXPECT_EQ(out[1].rc, 19);
    EXPECT_EQ(out[1].log.find("Error on connect"), std::string::npos);
    // Retcode 57 with all product fields gives 54 and no connection, but keeps the product name.
    // Without PRODUCT_INFO it gives 19 and keeps no name.
    EXPECT_EQ(out[2].rc, 54);
    EXPECT_EQ(out[2].connected, 0);
    EXPECT_EQ(out[2].product, "Arch");
    EXPECT_EQ(out[3].rc, 19);
    EXPECT_NE(out[3].log.find("Unable to find the field \"PRODUCT_INFO\" in the server's reply"), std::string::npos);
    EXPECT_EQ(out[3].product, "");
    // Replies lacking SES_ID, SERVER or PRODUCT_VERSION give 5. Row 6 also logs the missing
    // session id and the SERVER_ID look-up error.
    EXPECT_EQ(out[4].rc, 5);
    EXPECT_EQ(out[5].rc, 5);
    EXPECT_EQ(out[6].rc, 5);
    EXPECT_EQ(out[6].connected, 0);
    EXPECT_NE(out[6].log.find("The SES_ID field does not exist in the connect request's reply"), std::string::npos);
    EXPECT_NE(out[6].log.find("cam_get_out_param_int(SERVER_ID) returned error"), std::string::npos);
    // A session id that is no long: a failed look-up.
    EXPECT_EQ(out[7].rc, 38);
    EXPECT_EQ(out[7].connected, 0);
    EXPECT_NE(out[7].log.find("cam_get_out_param_int(SES_ID) returned error 38"), std::string::npos) << out[7].log;
    // For the lws type, a DISABLEHSMCLI of 5 reads back as 1 and an absent field as 0.
    EXPECT_EQ(out[8].rc, 0);
    EXPECT_EQ(out[8].disable, 1);
    EXPECT_EQ(out[9].rc, 0);
    EXPECT_EQ(out[9].disable, 0);
    // No server; an unknown connect type sends nothing.
    CAMModuleContext* c = nullptr;
    // A context with no server name: connect returns 13 and never reaches the fake.
    ASSERT_EQ(CamInitModule_s(nullptr, nullptr, nullptr, &c, nullptr, 0, 0, 0, 0, "u", nullptr, "p",
                              nullptr, 1, nullptr), 0);
    EXPECT_EQ(CAM_Connect(c, 0, nullptr, nullptr, nullptr), 13);
    CamCloseModule(&c);
    Client cl(fake, 77);
    // Connect type 77 returns -1. The fake's method count equals the row count, so nothing extra
    // was sent.
    EXPECT_EQ(CAM_Connect(cl.c, 0, "a", "b", nullptr), -1);
    fake.stop();
    EXPECT_EQ(fake.errorLines(), std::vector<std::string>{});
    EXPECT_EQ(fake.methods().size(), rows.size());
}

TEST(CamWire, DisconnectOutcomes)
{
    FakeSoap fake;
    fake.start({connect_step("connect"), R"({"method":"disconnect","reply":{"retcode":42}})",
                R"({"method":"disconnect","reply":{"retcode":311}})",
                connect_step("connect"), R"({"method":"m","reply":{"retcode":311}})",
                connect_step("connect")},
               FakeSoap::strict());
    Client cl(fake);
    ASSERT_EQ(CAM_Connect(cl.c, 0, "app", "1.0", nullptr), 0);
    // Refused by the server: stays connected.
    EXPECT_EQ(CAM_Disconnect(cl.c), 42);
    EXPECT_EQ(CAM_IsConnected(cl.c), 1);
    // 311: disconnected.
    EXPECT_EQ(CAM_Disconnect(cl.c), 0);
    EXPECT_EQ(CAM_IsConnected(cl.c), 0);
    // After a 311 on any reply, a context that still shows connected logs in again.
    ASSERT_EQ(CAM_Connect(cl.c, 0, "app", "1.0", nullptr), 0);
    // A 311 on an ordinary command returns 42 and leaves the context marked connected. The connect
    // after it still returns 0, using the third connect step.
    EXPECT_EQ(cl.run("m"), 42);
    EXPECT_EQ(CAM_IsConnected(cl.c), 1);
    EXPECT_EQ(CAM_Connect(cl.c, 0, "app", "1.0", nullptr), 0);
    // Unreachable: disconnected all the same.
    fake.stop();
    // With the fake stopped, the disconnect cannot reach it, yet it returns 0 and clears the
    // connection.
    EXPECT_EQ(CAM_Disconnect(cl.c), 0);
    EXPECT_EQ(CAM_IsConnected(cl.c), 0);
    EXPECT_EQ(fake.errorLines(), std::vector<std::string>{});
}

TEST(CamWire, SpyFile)
{
    FakeSoap fake;
    // Not strict: the spy check concerns the file's contents, not the parameters sent.
    fake.start({connect_step("connect"),
                R"({"method":"m","reply":{"out":[["adminPassword","xsd:string","hunter2"],["x","xsd:int","1"]]}})"});
    Client cl(fake);
    std::string path = fake.dir() + "/spy.txt";
    // A file already holding text with mode 0644. After the run its mode is 0600 and the old text
    // is gone.
    std::ofstream(path) << "old";
    chmod(path.c_str(), 0644);
    ASSERT_EQ(camSetXmlSpyFile(cl.c, path.c_str()), 0);
    ASSERT_EQ(camSetXmlSpyFile(cl.c, path.c_str()), 0); // the first is closed
    // A path in a missing directory gives -1. The spy file set before remains in use, as the
    // checks below find both exchanges in it.
    EXPECT_EQ(camSetXmlSpyFile(cl.c, "/nonexistent/dir/spy"), -1);
    ASSERT_EQ(CAM_Connect(cl.c, 0, "app", "1.0", nullptr), 0);
    ASSERT_EQ(cl.run("m"), 0);
    // The callback gets the texts as they are.
    ASSERT_FALSE(cl.sent.empty());
    // The traffic callback sees the password unmasked, while the spy file shows only asterisks for
    // the password and adminPassword.
    EXPECT_NE(cl.sent[0].find(">s3cret</password>"), std::string::npos);
    // The module is closed before the file is read.
    CamCloseModule(&cl.c);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(path);
    std::string spy((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(spy.find("old"), std::string::npos);
    EXPECT_EQ(spy.find("s3cret"), std::string::npos);
    EXPECT_EQ(spy.find("hunter2"), std::string::npos);
    EXPECT_NE(spy.find("<password xsi:type=\"xsd:string\">********</password>"), std::string::npos);
    EXPECT_NE(spy.find("********</adminPassword>"), std::string::npos);
    // The second search starts past the first match. The order checks need connect request,
    // connect reply, "m" request and "m" reply in that sequence.
    size_t req1 = spy.find("Client Xml Request :(size="), rep1 = spy.find("Server Xml Reply :(size=");
    size_t req2 = spy.find("Client Xml Request :(size=", req1 + 1), rep2 = spy.find("Server Xml Reply :(size=", rep1 + 1);
    ASSERT_NE(req2, std::string::npos);
    ASSERT_NE(rep2, std::string::npos);
    EXPECT_LT(req1, rep1);
    EXPECT_LT(rep1, req2);
    EXPECT_LT(req2, rep2);
    EXPECT_EQ(spy.compare(0, 3, "\n\t "), 0);
    // Sizes are the texts' own.
    size_t size = std::stoul(spy.substr(req2 + 26));
    size_t start = spy.find('\n', req2) + 1;
    EXPECT_EQ(spy.substr(start + size - 17, 17), "</soap:Envelope>\n");
}

namespace {

// A self-signed certificate for 127.0.0.1 and localhost.
void make_cert(const std::string& dir, const std::string& name)
{
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
                      "-addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " + dir + "/" + name +
                      ".key -out " + dir + "/" + name + ".pem 2>/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0);
}

// Sets a variable for one scope and unsets it at the end; a value set before is not restored.
struct Env {
    const char* name;
    Env(const char* n, const std::string& v) : name(n) { setenv(n, v.c_str(), 1); }
    ~Env() { unsetenv(name); }
};

} // namespace

TEST(CamWire, TlsVerification)
{
    FakeSoap fake;
    make_cert(fake.dir(), "good");
    make_cert(fake.dir(), "other");
    std::string cert = fake.dir() + "/good.pem", key = fake.dir() + "/good.key";
    FakeSoap::Options tls = FakeSoap::strict();
    tls.tlsCert = cert;
    tls.tlsKey = key;
    fake.start({connect_step("connect"), R"({"method":"m"})", R"({"method":"disconnect"})",
                connect_step("connect")},
               tls);
    {
        // The server's own certificate is the CA, so connect, command and disconnect all succeed.
        Env ca("ZEL_CAM_CA_FILE", cert);
        Client cl(fake, 0, 1);
        EXPECT_EQ(CAM_Connect(cl.c, 0, "app", "1.0", nullptr), 0) << cl.log.all();
        EXPECT_EQ(cl.run("m"), 0);
        EXPECT_EQ(CAM_Disconnect(cl.c), 0);
    }
    {
        // A CA that did not sign the server's certificate: 26, and no
        // disconnect callback.
        Env ca("ZEL_CAM_CA_FILE", fake.dir() + "/other.pem");
        Client cl(fake, 0, 1);
        // Connected state and URL are set by hand so "m" is sent without a connect. The handshake
        // fails with curl error 60, giving 26, and the fake's steps are left for the block after.
        cl.c->connected = 1;
        ASSERT_EQ(cam_set_url(cl.s(), cl.c->url), 0);
        EXPECT_EQ(cl.run("m"), 26);
        EXPECT_TRUE(cl.log.all().find("curl_easy_perform error=60") != std::string::npos) << cl.log.all();
        EXPECT_EQ(cl.disconnects, 0);
    }
    {
        // With verification off, connect succeeds against the same server and logs a line saying
        // so.
        Env off("ZEL_CAM_TLS_VERIFY", "0");
        Client cl(fake, 0, 1);
        EXPECT_EQ(CAM_Connect(cl.c, 0, "app", "1.0", nullptr), 0) << cl.log.all();
        EXPECT_TRUE(cl.log.has("TLS peer verification is off"));
    }
    fake.stop();
    EXPECT_EQ(fake.errorLines(), std::vector<std::string>{});
    // HTTPS to a plain port: 26.
    FakeSoap plain;
    // No steps: an HTTPS request to this plain port gives 26 without the disconnect callback.
    plain.start({});
    Client cl(plain, 0, 1);
    cl.c->connected = 1;
    ASSERT_EQ(cam_set_url(cl.s(), cl.c->url), 0);
    EXPECT_EQ(cl.run("m"), 26);
    EXPECT_EQ(cl.disconnects, 0);
}

// A reply past the largest taken (ZEL_CAM_REPLY_MAX) is refused while it
// is read: by its Content-Length before its body, or, sent without one, as
// soon as its bytes pass the bound. The command fails with 26 and a line
// giving the size; nothing of the reply reaches the parser, and the reply
// buffer never grows past the bound. A reply at the bound is read whole.
TEST(CamWire, RepliesPastTheLargestTakenAreRefused)
{
    const size_t kMax = 1000000;
    // A reply of exactly n bytes: its out parameter "pad" fills it up.
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<soap:Envelope "
        "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\"><soap:Body><mResponse>"
        "<retcode xsi:type=\"xsd:int\">1</retcode><_ xsi:type=\"soapenc:Array\" "
        "soapenc:arrayType=\"xsd:string[1]\"><item>pad</item></_><pad xsi:type=\"xsd:string\">";
    const std::string tail = "</pad></mResponse></soap:Body></soap:Envelope>\n";
    // pad(n) leaves room for head and tail so sized(n) is exactly n bytes; for example,
    // sized(1000000) holds 1000000 - head.size() - tail.size() copies of 'x'.
    auto pad = [&](size_t n) { return n - head.size() - tail.size(); };
    auto sized = [&](size_t n) { return head + std::string(pad(n), 'x') + tail; };
    struct Row {
        bool chunked;
        size_t size;
        CamRetCode rc;
        std::string log; // a line that holds this
    };
    const std::string taken = ", more than the " + std::to_string(kMax) + " bytes taken";
    // At the bound the reply is read both with a length and chunked. One byte over, or three times
    // over, it is refused by the announced or the received count.
    const std::vector<Row> rows = {
        {false, kMax, ZEL_CAM_RC_OK, ""},
        {false, kMax + 1, ZEL_CAM_RC_ERR_CURL_PERFORM,
         "Server reply refused: " + std::to_string(kMax + 1) + " bytes announced" + taken},
        {true, kMax, ZEL_CAM_RC_OK, ""},
        {true, kMax + 1, ZEL_CAM_RC_ERR_CURL_PERFORM, " bytes received" + taken},
        {false, 3 * kMax, ZEL_CAM_RC_ERR_CURL_PERFORM,
         "Server reply refused: " + std::to_string(3 * kMax) + " bytes announced" + taken},
        {true, 3 * kMax, ZEL_CAM_RC_ERR_CURL_PERFORM, " bytes received" + taken},
    };
    std::vector<std::string> steps = {connect_step("connect")};
    for (const Row& r : rows) {
        // As a JSON text: its quotes and its newlines escaped.
        std::string raw;
        for (char ch : sized(r.size))
            raw += ch == '"' ? std::string("\\\"") : ch == '\n' ? std::string("\\n") : std::string(1, ch);
        steps.push_back(std::string(R"({"method":"m",)") + (r.chunked ? R"("chunked":true,)" : "") +
                        R"("reply":{"raw":")" + raw + "\"}}");
    }
    steps.push_back(R"({"method":"m","reply":{"out":[["after","xsd:int","5"]]}})");
    FakeSoap fake;
    fake.start(steps, FakeSoap::strict());
    // Set before the Client is made, so the session reads the bound at creation; replyMax confirms
    // it.
    Env max("ZEL_CAM_REPLY_MAX", std::to_string(kMax));
    Client cl(fake);
    EXPECT_EQ(cl.s()->replyMax, kMax);
    ASSERT_EQ(CAM_Connect(cl.c, 0, "app", "1.0", nullptr), 0) << cl.log.all();
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.size) + (r.chunked ? " bytes, chunked" : " bytes"));
        cl.log.lines.clear();
        // The parse count is taken before the run. Success adds exactly one; a refusal adds none.
        const int parsed = cl.parsed;
        EXPECT_EQ(cl.run("m"), r.rc) << cl.log.all();
        if (r.rc == ZEL_CAM_RC_OK) {
            EXPECT_EQ(cl.parsed, parsed + 1);
            const char* text = cam_get_out_param_string(cl.s(), "pad");
            ASSERT_NE(text, nullptr);
            // The whole padding came through, so a reply at the bound is read whole.
            EXPECT_EQ(strlen(text), pad(r.size));
        } else {
            EXPECT_EQ(cl.parsed, parsed);
            EXPECT_EQ(cam_get_out_param_string(cl.s(), "pad"), nullptr);
            const std::string all = cl.log.all();
            EXPECT_NE(all.find(r.log), std::string::npos) << all;
            EXPECT_NE(all.find("curl_easy_perform error="), std::string::npos) << all;
            EXPECT_EQ(cl.disconnects, 0);
        }
        // Holds for every row, including replies of three times the bound.
        EXPECT_LE(cl.s()->replyCap, kMax + 1);
    }
    // The session goes on.
    EXPECT_EQ(cl.run("m"), 0);
    EXPECT_EQ(cam_get_out_param_int(cl.s(), "after"), 5);
    fake.stop();
    EXPECT_EQ(fake.errorLines(), std::vector<std::string>{});
}

// A search task's rows in batches, "MOREROW" typed xsd:boolean: a caller
// that asks for the next batch while the flag is 1, or while it is not 0,
// fetches every batch and stops after the last.
TEST(CamWire, SearchTaskBatchesWithABooleanMoreRow)
{
    struct Row {
        const char* more;
        const char* last;
    };
    // MOREROW texts with surrounding spaces, tabs or newlines; each row's first value means more
    // rows, its second means the last batch.
    const std::vector<Row> rows = {{"true", "false"}, {" 1\n", "0"}, {"\ttrue ", " false "}};
    std::vector<std::string> steps = {connect_step("connect")};
    // One step whose reply holds TASKID, a MOREROW boolean (its text already a JSON string) and an
    // OutputLst table with the given number of rows.
    auto batch = [](const char* method, int64_t task, const char* more, int lines) {
        return std::string(R"({"method":")") + method + R"(","reply":{"out":[["TASKID","xsd:long",")" +
               std::to_string(task) + R"("],["MOREROW","xsd:boolean",)" + more +
               R"(]],"tables":[{"records":"OutputLst","rows":)" + std::to_string(lines) + "}]}}";
    };
    auto json = [](const char* text) {
        std::string j = "\"";
        for (const char* p = text; *p; ++p)
            j += *p == '\n' ? "\\n" : *p == '\t' ? "\\t" : std::string(1, *p);
        return j + "\"";
    };
    // Each row is used twice, once per caller test. Each pass is a search of 2 rows with task 100,
    // then 3 more rows with task 101, then a last row with task 102.
    for (size_t i = 0; i < 2 * rows.size(); ++i) {
        const Row& r = rows[i / 2];
        steps.push_back(batch("search_criteria_auto", 100, json(r.more).c_str(), 2));
        steps.push_back(batch("next_task_back", 101, json(r.more).c_str(), 3));
        steps.push_back(batch("next_task_back", 102, json(r.last).c_str(), 1));
    }
    FakeSoap fake;
    fake.start(steps, FakeSoap::strict());
    Client cl(fake);
    ASSERT_EQ(CAM_Connect(cl.c, 0, "app", "1.0", nullptr), 0) << cl.log.all();
    // Counts one per row handed over; having no captures, the lambda converts to the callback's
    // function pointer.
    auto count = [](CAMModuleContext*, uint32_t, void*, void* user) {
        ++*static_cast<int*>(user);
        return ZEL_CAM_RC_OK;
    };
    for (size_t i = 0; i < 2 * rows.size(); ++i) {
        const bool nonZero = i % 2 == 1; // the caller's test: != 0, else == 1
        SCOPED_TRACE(::testing::PrintToString(std::string(rows[i / 2].more)) +
                     (nonZero ? ", while not 0" : ", while 1"));
        int64_t task = 0;
        // Starts at 7 so a call that left it unset would match neither 0 nor 1.
        int32_t more = 7;
        int lines = 0, requests = 1;
        CamRetCode rc = CAMSearchCriteriaAuto(cl.c, 5, "", "", nullptr, 0, nullptr, 5, &task, &more,
                                              count, &lines);
        // The request bound of 10 ends the loop even if MOREROW never reads as done.
        while (rc == ZEL_CAM_RC_OK && (nonZero ? more != 0 : more == 1) && requests < 10) {
            rc = CAMNextTaskBack(cl.c, &task, &more, count, &lines);
            ++requests;
        }
        EXPECT_EQ(rc, ZEL_CAM_RC_OK) << cl.log.all();
        EXPECT_EQ(requests, 3);
        EXPECT_EQ(more, 0);
        EXPECT_EQ(task, 102);
        // 2 + 3 + 1 = 6 rows from 3 requests, ending with task 102 and more at 0.
        EXPECT_EQ(lines, 6);
    }
    fake.stop();
    EXPECT_EQ(fake.errorLines(), std::vector<std::string>{});
}

// The setting: a number of bytes, at most 2 GiB - 1 (the largest document
// the parser reads); unset, empty or not a number: 256 MiB, with a warning
// at the first request for a text that is not a number.
TEST(CamWire, LargestReplySetting)
{
    struct Row {
        const char* text; // null: unset
        size_t max;
        bool warned;
    };
    // 256 << 20 = 268435456, the figure named in the warning.
    const size_t kDefault = size_t{256} << 20;
    const std::vector<Row> rows = {
        {nullptr, kDefault, false}, {"", kDefault, false}, {"1", 1, false},
        {"4096", 4096, false}, {"2147483647", 2147483647u, false},
        {"99999999999999999999999", 2147483647u, false}, {"0", kDefault, true},
        {"-5", kDefault, true}, {"1M", kDefault, true}, {" 10", kDefault, true},
    };
    std::vector<std::string> steps;
    for (size_t i = 0; i < rows.size(); ++i)
        steps.push_back(connect_step("connect"));
    FakeSoap fake;
    fake.start(steps, FakeSoap::strict());
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text ? std::string("\"") + r.text + "\"" : "unset");
        // The variable is set only for rows with text and is unset when the iteration ends.
        std::unique_ptr<Env> env;
        if (r.text != nullptr)
            env = std::make_unique<Env>("ZEL_CAM_REPLY_MAX", r.text);
        Client cl(fake);
        EXPECT_EQ(cl.s()->replyMax, r.max);
        // (a connect reply is larger than a few bytes)
        EXPECT_EQ(CAM_Connect(cl.c, 0, "app", "1.0", nullptr) == 0, r.max >= 4096) << cl.log.all();
        EXPECT_EQ(cl.log.has("ZEL_CAM_REPLY_MAX is not a number of bytes: replies of up to 268435456 "
                             "bytes are taken"),
                  r.warned)
            << cl.log.all();
    }
    fake.stop();
    EXPECT_EQ(fake.errorLines(), std::vector<std::string>{});
}

// The fixture's stop is bounded: a server that ignores SIGTERM (here a
// stand-in package in the fake's place) is killed after the bound, the test
// fails with a message that names it, and no zombie is left.
TEST(FakeSoapFixture, StopKillsAServerThatIgnoresSigterm)
{
    FakeSoap fake;
    // A Python package under the fake's directory. ZEL_SRC is pointed there so start runs it; it
    // ignores SIGTERM, prints a PORT line and sleeps forever.
    const std::string tools = fake.dir() + "/tools/fakesoap";
    ASSERT_EQ(system(("mkdir -p '" + tools + "'").c_str()), 0);
    std::ofstream(tools + "/__init__.py").close();
    std::ofstream(tools + "/__main__.py") << "import signal, time\n"
                                             "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
                                             "print('PORT 1', flush=True)\n"
                                             "while True:\n"
                                             "    time.sleep(1)\n";
    // The earlier ZEL_SRC is saved and put back, or unset, right after start.
    const char* was = getenv("ZEL_SRC");
    const std::string src = was ? was : "";
    setenv("ZEL_SRC", fake.dir().c_str(), 1);
    fake.start({});
    if (was)
        setenv("ZEL_SRC", src.c_str(), 1);
    else
        unsetenv("ZEL_SRC");
    const pid_t pid = fake.pid();
    ASSERT_GT(pid, 0);
    const auto t0 = std::chrono::steady_clock::now();
    // A 1 s bound: stop fails non-fatally with a message naming the process, which the macro
    // captures.
    EXPECT_NONFATAL_FAILURE(fake.stop(1.0), "the fake SOAP server (process " + std::to_string(pid) +
                                                ") did not stop within 1 s");
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 5.0);
    // waitpid gives -1 because the child was already reaped, and the fixture then reports pid -1.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "the server is left as a zombie";
    EXPECT_EQ(fake.pid(), -1);
}
