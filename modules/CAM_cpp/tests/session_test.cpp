// The Session's life cycle against the test SOAP server playing a scenario:
// the four contexts, connection and its refusals, the last-error stack,
// versions, destruction, and the library's entry points.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "session_fixture.h"
#include "zel/win/fault.h"

namespace {

using camtest::ScenarioServer;
using camtest::SessionUnderTest;
using camtest::thrown;

// The local host as a platform, one other host and one proxy declaration.
const char* const kServer = R"({
  "server": {"product_version": "7.2.1", "session_id": 4711, "application_keys": ["K-1"]},
  "hosts": [{"H_NAME": "@HOST@", "H_NODE": 12, "os_mask": 1},
            {"H_NAME": "win1", "H_NODE": 30, "os_mask": 2}],
  "proxies": [{"ROOT_PATH": "/export", "H_NODE_TARGET": 12, "ROOT_PATH_TARGET": "/data", "H_OS_TYPE_TARGET": 1}]
})";

// The same server with refusals added.
std::string refusing(const std::string& refusals)
{
    // The copy of kServer is edited, so the shared scenario text itself never changes.
    std::string s = kServer;
    // rfind finds the brace that closes the whole object, so the refusals become one more
    // top-level key after "proxies"; the argument must already be a JSON array, e.g.
    // refusing("[]") gives ..."proxies": [...], "refusals": []}.
    s.insert(s.rfind('}'), ", \"refusals\": " + refusals);
    return s;
}

TEST(SessionLife, ConnectAsksForTheLocalHostTheProxiesAndThePlatforms)
{
    ScenarioServer server(kServer);
    SessionUnderTest t(server);
    // toString shows the init flag as 1 because the fixture ran initModule, while the connection
    // flag is still 0.
    EXPECT_EQ(t.session->toString(), "Session( _bInit:1 bConnected:0 )");
    EXPECT_STREQ(t.session->getServerVersion(), "") << "nothing read before a connect";
    EXPECT_EQ(t.session->connect("App", "2.1", nullptr), ZEL_CAM_RC_OK);
    EXPECT_EQ(t.session->isConnected(), ZEL_TRUE);
    EXPECT_EQ(t.session->hostIsPlatform(), ZEL_TRUE);
    EXPECT_EQ(t.session->getHNodeLocal(), 12);
    EXPECT_EQ(t.session->isApplication(), ZEL_FALSE);
    EXPECT_STREQ(t.session->getServerVersion(), "7.2.1");
    EXPECT_STREQ(t.session->getClientVersion(), "3.15.0.11");
    EXPECT_STREQ(t.session->getServerName(), "127.0.0.1");
    EXPECT_EQ(t.session->getSession(), t.session);
    // The journal order is compared whole, so any request added, dropped or moved during connect
    // fails this test.
    EXPECT_EQ(server.methods(),
              (std::vector<std::string>{"connect", "get_host_info", "get_proxyio_list", "get_host_list",
                                        "get_host_ostype", "get_host_ostype", "get_proxyio_list",
                                        "get_proxyio_list"}));
    // Each journal line is JSON; the finds look for a parameter's name, type and value as one
    // triple.
    std::string c = server.requests("connect")[0];
    // The version given to connect is appended to the name in parentheses, while
    // applicationVersion carries the client's own version.
    EXPECT_NE(c.find(R"x(["applicationName", "xsd:string", "App (2.1)"])x"), std::string::npos) << c;
    EXPECT_NE(c.find(R"(["applicationVersion", "xsd:string", "3.15.0.11"])"), std::string::npos) << c;
    EXPECT_NE(c.find(R"(["sessionType", "xsd:int", "16384"])"), std::string::npos) << c;
    EXPECT_NE(c.find(R"(["isSuperUser", "xsd:int", "1"])"), std::string::npos) << c;
    // The first proxy listing is sent with a nil hNode rather than a node number.
    EXPECT_NE(server.requests("get_proxyio_list")[0].find(R"(["hNode", "nil"])"), std::string::npos);
    EXPECT_EQ(t.session->disconnect(), ZEL_CAM_RC_OK);
    EXPECT_EQ(t.session->closeModule(), ZEL_CAM_RC_OK);
    EXPECT_EQ(t.session->toString(), "Session( _bInit:0 bConnected:0 )");
    // Checked last, so it covers every request made during the test.
    EXPECT_TRUE(server.errors().empty());
}

TEST(SessionLife, ApplicationTextsAndConnectTypes)
{
    // Each case pairs the arguments given to connect with the SOAP method expected and the
    // applicationName it must carry.
    struct Case {
        const char* version;
        const char* key;
        const char* method;
        const char* application;
    } cases[] = {
        {nullptr, nullptr, "connect", "App"},
        {"2.1", nullptr, "connect", "App (2.1)"},
        {nullptr, "K-1", "application_connect", "App"},
    };
    // A new server and Session per case, so each journal holds only that case's requests and count
    // starts from zero.
    for (const Case& k : cases) {
        ScenarioServer server(kServer);
        SessionUnderTest t(server);
        t.session->connect("App", k.version, k.key);
        ASSERT_EQ(server.count(k.method), 1u) << k.method;
        std::string c = server.requests(k.method)[0];
        EXPECT_NE(c.find(std::string(R"(["applicationName", "xsd:string", ")") + k.application + "\"]"),
                  std::string::npos)
            << c;
        // Comparing two booleans states both directions: the parameter is missing exactly when a
        // key was given.
        EXPECT_EQ(c.find("isSuperUser") == std::string::npos, k.key != nullptr) << c;
        EXPECT_EQ(c.find("sessionType") == std::string::npos, k.key != nullptr) << c;
        EXPECT_EQ(t.session->isApplication(), k.key ? ZEL_TRUE : ZEL_FALSE);
    }
}

TEST(SessionLife, NullNamesAreRefusedWith13BeforeAnything)
{
    ScenarioServer server(kServer);
    // Not initialised by the fixture, so the refused initModule below is the first one.
    SessionUnderTest t(server, false);
    // A null server name is refused by throwing a CamRetCode and logging a parameter error.
    EXPECT_THROW(t.session->initModule("root", "", "", nullptr, server.port(), "zel", false, nullptr, ZEL_FALSE),
                 CamRetCode);
    EXPECT_TRUE(t.sink.has("error Session::initModule(): Parameters error"));
    // The refused init left no contexts, so asking for one throws.
    EXPECT_THROW(t.session->getFamContext(), CamRetCode) << "nothing opened";
    t.session->initModule("root", "", "", "127.0.0.1", server.port(), "zel", false, nullptr, ZEL_FALSE);
    // thrown yields the code, so the value itself is compared and not just the exception's type.
    EXPECT_EQ(thrown<CamRetCode>([&] { t.session->connect(nullptr, nullptr, nullptr); }), ZEL_CAM_RC_ERR_PARAM);
    EXPECT_TRUE(t.sink.has("error Session::connect(): Parameters error"));
    EXPECT_EQ(t.session->isConnected(), ZEL_FALSE);
    // The empty journal shows that neither refusal reached the server.
    EXPECT_TRUE(server.methods().empty());
}

// The file access layer's failure is a FamRetCode, which no handler for
// CamRetCode catches.
TEST(SessionLife, FailedFileAccessInitIsAFamRetCode)
{
    ScenarioServer server(kServer);
    SessionUnderTest t(server, false);
    // The fault stays armed until ClearFaults, so it is active only for the initModule call below.
    win::InjectFault("HeapCreate", 8);
    std::optional<CamRetCode> asCam;
    // Nested capture: the inner thrown catches only CamRetCode, so a FamRetCode passes through it
    // to the outer one and asCam stays empty.
    std::optional<FamRetCode> asFam = thrown<FamRetCode>([&] {
        asCam = thrown<CamRetCode>([&] {
            t.session->initModule("root", "", "", "127.0.0.1", server.port(), "zel", false, nullptr, ZEL_FALSE);
        });
    });
    // Cleared right after the call and before any expectation, so the later steps run without the
    // fault.
    win::ClearFaults();
    EXPECT_FALSE(asCam) << "caught as a CamRetCode";
    EXPECT_EQ(asFam, ZEL_FAM_RC_ERR_MEM);
    EXPECT_TRUE(t.sink.has("error Session::initModule(): Fam initialization failed"));
    ZEL::ZELServerErrorCode word;
    // After the failed init the Session reports a bad context, with 1 as the word.
    EXPECT_EQ(t.session->getLastError(word), ZEL_CAM_RC_ERR_BAD_CONTEXT);
    EXPECT_EQ(word, 1);
}

TEST(SessionLife, RefusedConnectKeepsTheServerWordInTheServerClient)
{
    ScenarioServer server(kServer);
    SessionUnderTest t(server);
    // An unknown application key is refused by the server and comes back as a server-response
    // error.
    EXPECT_EQ(thrown<CamRetCode>([&] { t.session->connect("App", nullptr, "K-unknown"); }),
              ZEL_CAM_RC_ERR_SERVER_RESPONSE);
    EXPECT_TRUE(t.sink.has("error Session::connect(): Connection failed"));
    EXPECT_EQ(t.session->isConnected(), ZEL_FALSE);
    uint32_t word = 0;
    // The CAM module context keeps the server's own refusal word, which the Session's stack does
    // not show.
    CamGetLastError(t.session->getCAMModuleContext(), &word);
    EXPECT_EQ(word, 55u);
    ZEL::ZELServerErrorCode out;
    // The Session's own stack meanwhile reports only that it is not connected.
    EXPECT_EQ(t.session->getLastError(out), ZEL_CAM_RC_ERR_NOT_CONNECTED);
    EXPECT_EQ(out, 1);
}

// Refusals after the connection leave it connected, so that the caller
// can still disconnect.
TEST(SessionLife, RefusalsAfterTheConnectionLeaveItConnected)
{
    struct Case {
        const char* refusals;
        const char* line;
        CamRetCode rc;
    } cases[] = {
        {R"([{"method": "get_host_info", "code": 42}])", "error Session::connect(): Get host info failed",
         ZEL_CAM_RC_ERR_SERVER},
        {R"([{"method": "get_proxyio_list", "code": 42}])", "error Session::connect(): Load proxy IO list failed",
         ZEL_CAM_RC_ERR_SERVER},
        {R"([{"method": "get_host_list", "code": 42}])", "error Session::connect(): Load proxy IO list failed",
         ZEL_CAM_RC_ERR_SERVER},
    };
    // Each case refuses a different method that connect calls after the connection is made; a
    // refused host list logs the proxy-list failure line.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.refusals);
        ScenarioServer server(refusing(k.refusals));
        SessionUnderTest t(server);
        // connect throws, yet the Session reports itself connected, so disconnect must still
        // succeed.
        EXPECT_EQ(thrown<CamRetCode>([&] { t.connect(); }), k.rc);
        EXPECT_TRUE(t.sink.has(k.line));
        EXPECT_EQ(t.session->isConnected(), ZEL_TRUE);
        EXPECT_EQ(t.session->disconnect(), ZEL_CAM_RC_OK);
    }
}

TEST(SessionLife, TheLocalHostThatIsNoPlatform)
{
    // The scenario's only host is not the local one (no "@HOST@"), so the look-up of the local
    // host finds nothing.
    ScenarioServer server(R"({"hosts": [{"H_NAME": "other", "H_NODE": 3}]})");
    SessionUnderTest t(server);
    t.connect();
    EXPECT_EQ(t.session->hostIsPlatform(), ZEL_FALSE);
    // With no matching host, the local node stays CAM_UNSET_LONG.
    EXPECT_EQ(t.session->getHNodeLocal(), CAM_UNSET_LONG);
    EXPECT_EQ(t.sink.errors(), 0u) << "5 is no failure here";
}

// A connected Session whose disconnection the server refuses is deleted
// without an exception, with one "disconnect", and its modules closed.
TEST(SessionLife, DeletingAConnectedSessionWhoseDisconnectIsRefused)
{
    ScenarioServer server(refusing(R"([{"method": "disconnect", "code": 17, "times": -1}])"));
    std::vector<std::string> lines;
    {
        SessionUnderTest t(server);
        t.connect();
        // Deleted by hand; setting the pointer to null afterwards makes the fixture's destructor
        // call delete_ISession(nullptr), which LibraryEntryPoints shows is accepted.
        EXPECT_NO_THROW(delete_ISession(t.session));
        t.session = nullptr;
        // Copied out before the block ends, since the sink dies with the fixture.
        lines = t.sink.lines;
    }
    // A single disconnect, even though it was refused, so deletion makes no second attempt.
    EXPECT_EQ(server.count("disconnect"), 1u);
    EXPECT_EQ(server.methods().back(), "disconnect");
    EXPECT_EQ(lines.back(), "error Session::disconnect(): Disconnection failed");
}

TEST(SessionLife, DestructionDisconnectsAndCloses)
{
    ScenarioServer server(kServer);
    {
        // Leaving this block runs the fixture's destructor, which deletes the still-connected
        // Session.
        SessionUnderTest t(server);
        t.connect();
    }
    EXPECT_EQ(server.methods().back(), "disconnect");
    EXPECT_EQ(server.count("disconnect"), 1u);
}

TEST(SessionLife, ASecondInitClosesTheFirst)
{
    ScenarioServer server(kServer);
    SessionUnderTest t(server);
    t.connect();
    // Re-initialising while connected succeeds; the journal and the log show that the first module
    // was closed, with its disconnect, along the way.
    EXPECT_EQ(t.session->initModule("root", "", "", "127.0.0.1", server.port(), "zel", false, "dom", ZEL_FALSE),
              ZEL_CAM_RC_OK);
    EXPECT_EQ(server.count("disconnect"), 1u);
    EXPECT_EQ(t.session->isConnected(), ZEL_FALSE);
    EXPECT_TRUE(t.sink.has("debug Session::closeModule()"));
}

// The proxy domain is the Session's own copy: a caller's temporary text may
// be gone by the time connect loads the proxies.
TEST(SessionLife, TheProxyDomainIsCopied)
{
    // The single proxy carries the domain "media", which the copied domain must still match when
    // connect runs.
    ScenarioServer server(R"({"proxies": [{"domain": "media", "ROOT_PATH": "/m", "ROOT_PATH_TARGET": "/t",
                                           "H_NODE_TARGET": 1, "H_OS_TYPE_TARGET": 1}]})");
    SessionUnderTest t(server, false);
    {
        // The domain lives only in this block; its buffer is overwritten and then freed before
        // connect reads the proxies.
        std::string domain = "media";
        t.session->initModule("root", "", "", "127.0.0.1", server.port(), "zel", false, domain.c_str(), ZEL_FALSE);
        domain.assign(64, 'x'); // the caller's buffer changes
    }
    t.connect();
    ASSERT_GE(server.count("get_proxyio_list"), 1u);
    // The request still names "media", so the Session did not keep the caller's pointer.
    EXPECT_NE(server.requests("get_proxyio_list")[0].find(R"(["domain", "xsd:string", "media"])"),
              std::string::npos);
    // The cache holds the one proxy that was loaded for that domain.
    EXPECT_EQ(t.session->getProxyIoList_Cache()->getCount(), 1u);
}

TEST(SessionErrors, TheStackAndItsStates)
{
    // This refusal has no times field, and the test shows it refuses only the first disconnect:
    // the final disconnect succeeds.
    ScenarioServer server(refusing(R"([{"method": "disconnect", "code": 17}])"));
    SessionUnderTest t(server, false);
    ZEL::ZELServerErrorCode word;
    // Before init, reading and pushing are both refused with the bad-context code and word 1.
    EXPECT_EQ(t.session->getLastError(word), ZEL_CAM_RC_ERR_BAD_CONTEXT);
    EXPECT_EQ(word, 1);
    EXPECT_EQ(t.session->pushLastError(1), ZEL_CAM_RC_ERR_BAD_CONTEXT);
    t.session->initModule("root", "", "", "127.0.0.1", server.port(), "zel", false, nullptr, ZEL_FALSE);
    EXPECT_EQ(t.session->getLastError(word), ZEL_CAM_RC_ERR_NOT_CONNECTED);
    EXPECT_EQ(word, 1);
    // Once initialised but not connected, pushing 1 returns the not-connected code, while pushing
    // 285 is accepted.
    EXPECT_EQ(t.session->pushLastError(1), ZEL_CAM_RC_ERR_NOT_CONNECTED);
    EXPECT_EQ(t.session->pushLastError(285), ZEL_CAM_RC_OK) << "recorded in any state";
    t.connect();
    // A failed disconnection records the server's 17 over the 285.
    EXPECT_THROW(t.session->disconnect(), CamRetCode);
    EXPECT_TRUE(t.sink.has("error Session::disconnect(): Disconnection failed"));
    EXPECT_EQ(t.session->isConnected(), ZEL_TRUE);
    // The stack pops the newest entry first: the server's 17, then the 285 pushed earlier, each
    // with OK.
    EXPECT_EQ(t.session->getLastError(word), ZEL_CAM_RC_OK);
    EXPECT_EQ(word, 17);
    EXPECT_EQ(t.session->getLastError(word), ZEL_CAM_RC_OK);
    EXPECT_EQ(word, 285);
    // Empty: the server client's last command (the refused disconnect).
    EXPECT_EQ(t.session->getLastError(word), ZEL_CAM_RC_ERR_SERVER);
    EXPECT_EQ(word, 17);
    // The refusal was used up, so this second disconnect goes through.
    EXPECT_EQ(t.session->disconnect(), ZEL_CAM_RC_OK);
}

TEST(SessionApi, ContextsBeforeInitAndAfterCloseThrow58)
{
    ScenarioServer server(kServer);
    SessionUnderTest t(server, false);
    // Round 0 checks a Session that was never initialised and round 1 one that was closed; both
    // must throw alike.
    for (int round = 0; round < 2; ++round) {
        EXPECT_THROW(t.session->getCAMModuleContext(), CamRetCode);
        EXPECT_THROW(t.session->getFamContext(), CamRetCode);
        EXPECT_THROW(t.session->getDcmContext(), CamRetCode);
        EXPECT_THROW(t.session->getSQMModuleContext(), CamRetCode);
        EXPECT_THROW(t.session->getSqmCtx(), CamRetCode);
        t.session->initModule("root", "", "", "127.0.0.1", server.port(), "zel", false, nullptr, ZEL_FALSE);
        EXPECT_NE(t.session->getCamCtx(), nullptr);
        EXPECT_NE(t.session->getFamCtx(), nullptr);
        EXPECT_NE(t.session->getDcmCtx(), nullptr);
        // The SQM context holds the Session's own CAM and FAM contexts, not copies of them.
        EXPECT_EQ(t.session->getSqmCtx()->camContext, t.session->getCamCtx());
        EXPECT_EQ(t.session->getSqmCtx()->famContext, t.session->getFamCtx());
        t.session->closeModule();
    }
}

// The getters whose classes come later send nothing and throw 10.
TEST(SessionApi, ClientSideGettersSendNothing)
{
    ScenarioServer server(kServer);
    SessionUnderTest t(server);
    t.connect();
    // Everything the journal holds up to now belongs to connect; any request made by the calls
    // below would add lines.
    size_t before = server.journal().size();
    ZEL::ISession* s = t.session;
    // The empty zone is made on the client alone.
    std::unique_ptr<ZEL::IPartialRetrievalZoneInfo> zone(s->getEmptyPartialRetrievalZoneInfo());
    // Cast to the concrete class, because isSet and getStartTcMode are read from it.
    auto* empty = dynamic_cast<ZEL::PartialRetrievalZoneInfo*>(zone.get());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->isSet(), ZEL_FALSE);
    EXPECT_EQ(empty->getStartTcMode(), -1);
    // No parameters is no copy job's: refused before any request.
    EXPECT_EQ(thrown<CamRetCode>([&] { s->createCopyJob(nullptr); }), ZEL_CAM_RC_ERR_PARAM);
    // The unchanged size shows that neither call reached the server.
    EXPECT_EQ(server.journal().size(), before);
}

TEST(SessionApi, LibraryEntryPoints)
{
    // A second init also returns 0.
    EXPECT_EQ(ZEL_Library_Init(), 0);
    EXPECT_EQ(ZEL_Library_Init(), 0);
    // A null pointer is accepted and does nothing.
    delete_ISession(nullptr);
    ZEL::ISession* a = new_ISession();
    ZEL::ISession* b = new_ISession();
    EXPECT_NE(a, b);
    EXPECT_EQ(dynamic_cast<ZEL::Session*>(a)->getSession(), a);
    // A Session that was never initialised already reports the name from gethostname.
    EXPECT_STREQ(dynamic_cast<ZEL::Session*>(a)->getHostName(), camtest::localHost().c_str());
    delete_ISession(a);
    // b is freed with plain delete through the interface, a contrast to the delete_ISession used
    // for a.
    delete b;
}

} // namespace
