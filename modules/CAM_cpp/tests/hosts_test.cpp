// Host records and the Session's host look-ups against the test SOAP
// server: records, the host cache, the host that serves a path, and the
// Interplay settings.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "session_fixture.h"

namespace {

using camtest::ScenarioServer;
using camtest::SessionUnderTest;
using camtest::thrown;

const char* const kHosts = R"({
  "hosts": [{"H_NAME": "@HOST@", "H_NODE": 12},
            {"H_NAME": "srv1", "H_NODE": 12000000000},
            {"H_NAME": "win1", "H_NODE": 30, "aliases": ["win1.lan"]},
            {"H_NAME": "zero", "H_NODE": 0, "platform": false},
            {"H_NAME": "127.0.0.1", "H_NODE": 7}],
  "proxies": [{"ROOT_PATH": "/export", "H_NODE_TARGET": -5, "ROOT_PATH_TARGET": "/x", "H_OS_TYPE_TARGET": 1}],
  "interplay": [{"APP_KEY": "K-1", "IN_NODE": 4, "IN_NAME": "ip1"}]
})";

TEST(HostInfo, RecordsByName)
{
    ScenarioServer server(kHosts);
    SessionUnderTest t(server);
    t.connect();
    std::unique_ptr<ZEL::IHostInfo> srv(t.session->getHostInfo("srv1"));
    EXPECT_STREQ(srv->getPlatformName(), "SRV1");
    EXPECT_EQ(srv->getPlatformNode(), 12000000000);
    auto* full = dynamic_cast<ZEL::HostInfo*>(srv.get());
    EXPECT_EQ(full->toString(), "HostInfo( H_NAME=SRV1 H_NODE=12000000000 )");
    EXPECT_TRUE(full->isValid());
    // Null: the archive server's own host, by the name given to initModule.
    std::unique_ptr<ZEL::IHostInfo> own(t.session->getHostInfo(nullptr));
    EXPECT_EQ(own->getPlatformNode(), 7);
    EXPECT_NE(server.requests("get_host_info").back().find(R"(["kValue", "xsd:string", "127.0.0.1"])"),
              std::string::npos);
    // No row, or a row with node 0: 5 and no line.
    size_t errors = t.sink.errors();
    for (const char* name : {"nope", "zero"})
        EXPECT_EQ(thrown<CamRetCode>([&] { delete t.session->getHostInfo(name); }), ZEL_CAM_RC_ERR_NOT_FOUND)
            << name;
    EXPECT_EQ(t.sink.errors(), errors);
    // Not quiet: "Platform no is null" and 42.
    ZEL::HostInfo loud(t.session);
    EXPECT_EQ(thrown<CamRetCode>([&] { loud.load("nope", ZEL_FALSE); }), ZEL_CAM_RC_ERR_SERVER);
    EXPECT_TRUE(t.sink.has("error HostInfo::load(): Platform no is null"));
    EXPECT_STREQ(loud.getPlatformName(), "NOPE");
    EXPECT_EQ(loud.getPlatformNode(), 0);
    // From a record: no Session, name upper-cased.
    CAMStr_Host rec = CAMZero_Host;
    rec.H_NAME = const_cast<char*>("mixed.Case");
    rec.H_NODE = 9;
    ZEL::HostInfo fromRecord(&rec);
    EXPECT_STREQ(fromRecord.getPlatformName(), "MIXED.CASE");
    EXPECT_THROW(fromRecord.getSession(), CamRetCode);
}

TEST(HostInfo, ARefusedLookUpIsRecordedAndThrown)
{
    ScenarioServer server(R"({"hosts": [{"H_NAME": "@HOST@", "H_NODE": 12}],
                              "refusals": [{"method": "get_host_info", "code": 99, "skip": 1}]})");
    SessionUnderTest t(server);
    t.connect();
    EXPECT_EQ(thrown<CamRetCode>([&] { delete t.session->getHostInfo("any"); }), ZEL_CAM_RC_ERR_SERVER);
    EXPECT_TRUE(t.sink.has("error Session::getHostInfo(): Getting host info failed"));
    ZEL::ZELServerErrorCode word;
    EXPECT_EQ(t.session->getLastError(word), ZEL_CAM_RC_OK);
    EXPECT_EQ(word, 99);
}

// A name the server knows by another platform name (an alias) is asked
// once: the cache answers by the name asked as well.
TEST(HostCache, OneRequestPerName)
{
    ScenarioServer server(kHosts);
    SessionUnderTest t(server);
    t.connect();
    size_t before = server.count("get_host_info");
    EXPECT_EQ(t.session->getHostNode("win1.lan"), 30);
    EXPECT_EQ(t.session->getHostNode("WIN1.LAN"), 30);
    EXPECT_EQ(t.session->getHostNode("Win1.Lan"), 30);
    EXPECT_EQ(t.session->getHostNode("win1"), 30) << "by the platform name";
    EXPECT_EQ(t.session->getHostNode("nope"), 0);
    EXPECT_EQ(t.session->getHostNode("nope"), 0);
    EXPECT_EQ(server.count("get_host_info") - before, 2u);
    EXPECT_NE(server.requests("get_host_info").back().find(R"(["kValue", "xsd:string", "NOPE"])"),
              std::string::npos)
        << "asked upper-cased";
    // The empty name is asked as the server would answer it.
    EXPECT_EQ(t.session->getHostNode(""), 0);
    EXPECT_EQ(server.count("get_host_info") - before, 3u);
}

TEST(HostOfPath, LocalProxiedAndInaccessible)
{
    ScenarioServer server(R"({"hosts": [{"H_NAME": "other", "H_NODE": 3}],
      "proxies": [{"ROOT_PATH": "/export", "H_NODE_TARGET": -5, "ROOT_PATH_TARGET": "/x", "H_OS_TYPE_TARGET": 1},
                  {"ROOT_PATH": "/served", "H_NODE_TARGET": 44, "ROOT_PATH_TARGET": "/x", "H_OS_TYPE_TARGET": 1}]})");
    SessionUnderTest t(server);
    t.connect();
    // The layer gives no mount information for a relative path: "GetMountInfo
    // failed", then the local host, which is no platform here.
    std::string host;
    EXPECT_EQ(t.session->getHNodeFromPath_NoThrow("somewhere/else", &host, ZEL_TRUE), 0);
    EXPECT_EQ(host, camtest::localHost());
    EXPECT_TRUE(t.sink.has("error Session::getHNodeFromPath(): GetMountInfo failed"));
    // A proxy's node of -5 is widened with its sign.
    EXPECT_EQ(t.session->getHNodeFromPath_NoThrow("/export/a", nullptr, ZEL_TRUE), -5);
    EXPECT_EQ(t.session->getHNodeFromPath_NoThrow("/export/a", nullptr, ZEL_FALSE), 0);
    EXPECT_EQ(t.session->getHNodeFromPath("/served/b"), 44);
    EXPECT_EQ(thrown<CamRetCode>([&] { t.session->getHNodeFromPath("/elsewhere/c"); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_TRUE(t.sink.has("error Session::getHNodeFromPath(): Path inaccessible to ZEL : No Agents nor "
                           "ProxyIo declared to manage host '" +
                           camtest::localHost() + "' used in path /elsewhere/c"));
}

TEST(Interplay, SettingsByKeyAndUnknownKeys)
{
    ScenarioServer server(kHosts);
    SessionUnderTest t(server);
    t.connect();
    static const CAMAvidInterplayParams kFields[] = {0, 1, 8, CAM_FIELD_LIST_END};
    CAMStr_AvidInterplay rec;
    EXPECT_EQ(t.session->getAvidInterplayInfo("APP_KEY", "K-1", kFields, &rec), ZEL_CAM_RC_OK);
    EXPECT_EQ(rec.IN_NODE, 4);
    EXPECT_STREQ(rec.IN_NAME, "ip1");
    EXPECT_NO_THROW(EXPECT_EQ(t.session->getAvidInterplayInfo("APP_KEY", "K-2", kFields, &rec),
                              ZEL_CAM_RC_ERR_SERVER));
    ZEL::Session closed;
    EXPECT_EQ(closed.getAvidInterplayInfo("APP_KEY", "K-1", kFields, &rec), ZEL_CAM_RC_ERR_BAD_CONTEXT);
}

} // namespace
