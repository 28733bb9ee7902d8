// Proxy declarations: which declaration serves a path, how a path is
// rewritten, the list's own resolution, the service's proxy callback on the
// Session's context, and hostile rows from the server.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>

#include "session_fixture.h"

namespace {

using camtest::ScenarioServer;
using camtest::SessionUnderTest;

ZEL::ProxyIo* proxy(const char* root, int32_t node, const char* target, int32_t os)
{
    CAMStr_ProxyIo rec = CAMZero_ProxyIo;
    rec.ROOT_PATH = const_cast<char*>(root);
    rec.H_NODE_TARGET = node;
    rec.ROOT_PATH_TARGET = const_cast<char*>(target);
    rec.H_OS_TYPE_TARGET = os;
    return new ZEL::ProxyIo(nullptr, &rec);
}

TEST(ProxyIo, ResolvedPaths)
{
    struct Case {
        const char* root;
        const char* target;
        int32_t os;
        const char* path;
        const char* resolved;
    } cases[] = {
        {"\\\\nas\\media", "/export", 1, "\\\\nas\\media\\d\\f", "/export/d/f"},
        {"cifs@\\\\nas\\media", "/export/media", 1, "cifs@\\\\NAS\\media\\clip.mxf", "/export/media/clip.mxf"},
        {"cifs@\\\\nas\\media", "/export/media", 1, "\\\\nas\\media\\clip.mxf", "/export/media/clip.mxf"},
        {"/data", "/nas/vol", 2, "/data/d/f", "\\\\nas\\vol\\d\\f"},
        {"/data", "D:\\share", 2, "/data/d", "D:\\share\\d"},
        // An avidfs path always gives the Windows form.
        {"avidfs@\\\\isis\\ws", "/mnt/ws", 1, "avidfs@\\\\isis\\ws\\a\\b", "\\\\mnt\\ws\\a\\b"},
        // A path shorter than the root: the target root alone.
        {"\\\\nas\\media\\deep", "/export", 1, "\\\\nas", "/export"},
        {"\\\\nas\\media", "/export", 1, "", "/export"},
    };
    for (const Case& k : cases) {
        std::unique_ptr<ZEL::ProxyIo> p(proxy(k.root, 1, k.target, k.os));
        EXPECT_EQ(p->getResolvedPath(k.path), k.resolved) << k.root << " " << k.path;
    }
}

TEST(ProxyIoList, WhichDeclarationServesAPath)
{
    ZEL::ProxyIoList list(static_cast<const ZEL::Session*>(nullptr));
    list.add(proxy("\\\\nas\\media", 1, "/a", 1));
    list.add(proxy("\\\\nas\\ends\\", 2, "/b", 1));
    list.add(proxy("cifs@\\\\srv\\share", 3, "/c", 1));
    list.add(proxy("\\\\nas\\media\\sub", 4, "/d", 1)); // never reached: the first serves its paths
    list.add(proxy("/unix/root", 5, "/e", 1));
    struct Case {
        const char* path;
        int32_t node; // 0: none
    } cases[] = {
        {"\\\\nas\\media", 1},
        {"\\\\nas\\media\\x", 1},
        {"\\\\NAS\\MEDIA\\x", 1},
        {"\\\\nas\\media/x", 1},
        {"\\\\nas\\mediax", 0},
        {"\\\\nas\\medi", 0},
        {"\\\\nas\\ends\\x", 2},
        {"\\\\nas\\ends", 0}, // the root without its final separator
        {"\\\\srv\\share\\y", 3},
        {"cifs@\\\\SRV\\share", 3},
        {"CIFS@\\\\srv\\share\\z", 3},
        {"avidfs@\\\\srv\\share\\z", 3},
        {"\\\\nas\\media\\sub\\q", 1},
        {"/unix/root/f", 5},
        {"/unix/rootf", 0},
        {"", 0},
    };
    for (const Case& k : cases) {
        ZEL::ProxyIo* p = list.exists(k.path);
        EXPECT_EQ(p ? p->getTargetHostNode() : 0, k.node) << k.path;
    }
    EXPECT_EQ(list.exists(nullptr), nullptr);
    // The list's own resolution keeps prefix and case, and tests no boundary.
    EXPECT_EQ(list.getResolvedPath("\\\\nas\\mediax"), "/ax");
    EXPECT_EQ(list.getResolvedPath("\\\\NAS\\media\\x"), "\\\\NAS\\media\\x");
    EXPECT_EQ(list.getResolvedPath("cifs@\\\\srv\\share\\y"), "/c/y");
    EXPECT_EQ(list.getResolvedPath("\\\\srv\\share\\y"), "\\\\srv\\share\\y");
    EXPECT_EQ(list.getResolvedPath(nullptr), "");
    ZEL::ProxyIoList empty(static_cast<const ZEL::Session*>(nullptr));
    EXPECT_EQ(empty.getResolvedPath("/any/path"), "/any/path");
    // A deep copy: the copy's declarations are its own.
    ZEL::ProxyIoList copy(&list);
    ASSERT_EQ(copy.getCount(), list.getCount());
    EXPECT_NE(copy.at(0), list.at(0));
    EXPECT_STREQ(copy.at(0)->getRootPath(), list.at(0)->getRootPath());
    EXPECT_EQ(copy.at(99), nullptr);
}

const char* const kProxies = R"({
  "hosts": [{"H_NAME": "@HOST@", "H_NODE": 12}, {"H_NAME": "p1", "H_NODE": 20}],
  "proxies": [{"host": 20, "ROOT_PATH": "\\\\p1\\share", "H_NODE_TARGET": 20, "ROOT_PATH_TARGET": "/p1", "H_OS_TYPE_TARGET": 1},
              {"host": null, "ROOT_PATH": "\\\\p1\\share", "H_NODE_TARGET": 99, "ROOT_PATH_TARGET": "/first", "H_OS_TYPE_TARGET": 1},
              {"domain": "other", "ROOT_PATH": "/o", "H_NODE_TARGET": 7, "ROOT_PATH_TARGET": "/o", "H_OS_TYPE_TARGET": 1}]
})";

// Declarations without a host come first, and the first loaded wins; the
// service's proxy callback answers through the Session's list.
TEST(ProxyIoList, LoadOrderAndTheServiceCallback)
{
    ScenarioServer server(kProxies);
    SessionUnderTest t(server);
    t.connect();
    ZEL::ProxyIoList* list = t.session->getProxyIoList_Cache();
    ASSERT_EQ(list->getCount(), 2u);
    EXPECT_EQ(list->at(0)->getTargetHostNode(), 99);
    EXPECT_EQ(list->exists("\\\\p1\\share\\f")->getTargetHostNode(), 99);
    std::unique_ptr<ZEL::ProxyIoList> fresh(t.session->getProxyIoList());
    EXPECT_EQ(fresh->getCount(), 2u);
    EXPECT_TRUE(t.sink.has("debug session::getProxyIoList"));
    char* text = nullptr;
    int64_t node = 0;
    int32_t os = 0;
    s_SQMModuleContext* sqm = t.session->getSQMModuleContext();
    ASSERT_EQ(SQMResolveProxyIOPath(sqm, "\\\\p1\\share\\d\\f", &text, &node, &os), ZEL_SQM_RC_PROXY_RESOLVED);
    EXPECT_STREQ(text, "/first/d/f");
    EXPECT_EQ(node, 99);
    EXPECT_EQ(os, 1);
    EXPECT_EQ(SQMResolveProxyIOPath(sqm, "/local/f", &text, &node, &os), ZEL_SQM_RC_NOT_RESOLVED);
    t.session->flushSqm();
    t.session->flushSqm();
}

// Rows the server should not send: null texts read as empty, a root of
// 100,000 bytes, 10,000 declarations; each an answer, no crash. A root read
// as empty serves every path that no declaration before it serves.
TEST(ProxyIoList, HostileRows)
{
    std::string big(100000, 'r');
    std::string rows = R"({"ROOT_PATH": "\\\\h\\)" + big +
                       R"(", "H_NODE_TARGET": 2, "ROOT_PATH_TARGET": "/t", "H_OS_TYPE_TARGET": 2})";
    for (int i = 0; i < 10000; ++i)
        rows += R"(,{"ROOT_PATH": "/r)" + std::to_string(i) +
                R"(", "H_NODE_TARGET": 3, "ROOT_PATH_TARGET": "/t", "H_OS_TYPE_TARGET": 1})";
    rows += R"(,{"ROOT_PATH": null, "H_NODE_TARGET": 1, "ROOT_PATH_TARGET": null, "H_OS_TYPE_TARGET": 1})";
    ScenarioServer server(R"({"hosts": [{"H_NAME": "@HOST@", "H_NODE": 12}], "proxies": [)" + rows + "]}");
    SessionUnderTest t(server);
    t.connect();
    ZEL::ProxyIoList* list = t.session->getProxyIoList_Cache();
    ASSERT_EQ(list->getCount(), 10002u);
    EXPECT_EQ(strlen(list->at(0)->getRootPath()), 100000u + 4);
    EXPECT_STREQ(list->at(10001)->getRootPath(), "");
    EXPECT_STREQ(list->at(10001)->getTargetRootPath(), "");
    EXPECT_EQ(list->exists("/r9999/x")->getTargetHostNode(), 3);
    std::string longPath = "\\\\h\\" + big + "\\f";
    EXPECT_EQ(list->exists(longPath.c_str())->getTargetHostNode(), 2);
    EXPECT_EQ(list->getResolvedPath(longPath.c_str()), "\\\\t\\f");
    EXPECT_EQ(list->exists("/elsewhere")->getTargetHostNode(), 1);
}

} // namespace
