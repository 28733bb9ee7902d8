// The storage-class and path service: the record's layout, a caller's
// zeroed record, argument checks, remote paths on a share and on drives
// forced to a kind (through the file access layer), proxy paths through a
// counting callback, and who frees what.
#include <gtest/gtest.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "zel/fam/fam.h"
#include "zel/fam/zelfam.h"
#include "zel/sqm.h"
#include "zel/win/names.h"

namespace {

static_assert(offsetof(s_SQMModuleContext, camContext) == 0);
static_assert(offsetof(s_SQMModuleContext, famContext) == 8);
static_assert(offsetof(s_SQMModuleContext, getHostInfo) == 16);
static_assert(offsetof(s_SQMModuleContext, userData) == 24);
static_assert(offsetof(s_SQMModuleContext, getMountInfo) == 32);
static_assert(offsetof(s_SQMModuleContext, mountUserData) == 40);
static_assert(offsetof(s_SQMModuleContext, resolveProxyIo) == 48);
static_assert(offsetof(s_SQMModuleContext, getLastError) == 56);
static_assert(offsetof(s_SQMModuleContext, proxyList) == 64);
static_assert(offsetof(s_SQMModuleContext, state) == 72);

std::string gRoot;

// Sets an environment variable for a scope (null: unset).
struct Env {
    std::string name;
    Env(const char* n, const char* value) : name(n)
    {
        if (value)
            setenv(n, value, 1);
        else
            unsetenv(n);
    }
    ~Env() { unsetenv(name.c_str()); }
};

// A file-access context of its own (the layer reads the forced mount point
// when a context is opened).
struct Fam {
    FamContext* ctx = nullptr;
    Fam()
    {
        uint32_t v = 0;
        EXPECT_EQ(ZelFamInit(nullptr, nullptr, nullptr, &ctx, &v, 0), 0u);
    }
    ~Fam() { ZelFamClose(&ctx); }
};

// What the callbacks saw, and what the host callback answers.
struct Calls {
    std::vector<std::string> hosts;
    std::vector<int32_t> hostTypes;
    std::vector<int32_t> sharedTypes;
    int32_t hostRc = 0;
    int64_t node = 77;
    int mounts = 0;
    int proxies = 0;
    void* listSeen = nullptr;
    int frees = 0;
    int deletes = 0;
};
Calls* gCalls = nullptr;

int32_t hostCb(s_SQMModuleContext*, const char* host, int32_t hostType, int32_t shared,
               int64_t* node, int32_t* unixType, int32_t* windowsType)
{
    gCalls->hosts.push_back(host);
    gCalls->hostTypes.push_back(hostType);
    gCalls->sharedTypes.push_back(shared);
    *node = gCalls->node;
    *unixType = 1;
    *windowsType = 0;
    return gCalls->hostRc;
}

int32_t mountCb(s_SQMModuleContext* ctx, const char* path, char** first, char** second,
                uint32_t* type, uint32_t* number)
{
    gCalls->mounts++;
    return static_cast<int32_t>(FamGetMountInfoMB(static_cast<FamContext*>(ctx->famContext), path,
                                                  first, second, type, number));
}

// Serves every path that begins with "/p": "/target" and the rest.
int32_t proxyCb(s_SQMModuleContext*, const char* path, char** resolved, int64_t* node,
                int32_t* os, void* list)
{
    gCalls->proxies++;
    gCalls->listSeen = list;
    if (strncmp(path, "/p", 2) == 0) {
        *resolved = strdup((std::string("/target") + (path + 2)).c_str());
        *node = 12;
        *os = 1;
    }
    return 0;
}

int32_t freeCb(void* block)
{
    gCalls->frees++;
    free(block);
    return 0;
}

int32_t deleteCb(void*)
{
    gCalls->deletes++;
    return 0;
}

class Sqm : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char tmpl[] = "/tmp/sqm-test.XXXXXX";
        gRoot = mkdtemp(tmpl);
        for (const char* d : {"N", "L", "T", "share"})
            std::filesystem::create_directories(gRoot + "/" + d);
        setenv("ZEL_PLATFORM_DRIVES", ("C=/;N=" + gRoot + "/N;L=" + gRoot + "/L;T=" + gRoot + "/T").c_str(), 1);
        setenv("ZEL_PLATFORM_SHARES", ("srv\\share=" + gRoot + "/share").c_str(), 1);
        win::ReloadPathTables();
    }
    static void TearDownTestSuite()
    {
        std::filesystem::remove_all(gRoot);
        unsetenv("ZEL_PLATFORM_DRIVES");
        unsetenv("ZEL_PLATFORM_SHARES");
        win::ReloadPathTables();
    }
    void SetUp() override { gCalls = &calls; }
    void TearDown() override { gCalls = nullptr; }
    Calls calls;
};

TEST_F(Sqm, InitKeepsTheArgumentsInTheirPlacesAndReleaseFreesTheContext)
{
    int cam = 0, user = 0, mountUser = 0, list = 0;
    Fam fam;
    s_SQMModuleContext* ctx = reinterpret_cast<s_SQMModuleContext*>(&cam); // overwritten
    ASSERT_EQ(SQMInitModule(&ctx, &cam, fam.ctx, hostCb, &user, mountCb, &mountUser, proxyCb,
                            nullptr, &list),
              ZEL_SQM_RC_OK);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->camContext, &cam);
    EXPECT_EQ(ctx->famContext, fam.ctx);
    EXPECT_EQ(ctx->getHostInfo, &hostCb);
    EXPECT_EQ(ctx->userData, &user);
    EXPECT_EQ(ctx->getMountInfo, &mountCb);
    EXPECT_EQ(ctx->mountUserData, &mountUser);
    EXPECT_EQ(ctx->resolveProxyIo, &proxyCb);
    EXPECT_EQ(ctx->getLastError, nullptr);
    EXPECT_EQ(ctx->proxyList, &list);
    EXPECT_NE(ctx->state, nullptr);
    EXPECT_EQ(ctx->reserved, nullptr);

    // The proxy callback gets the list lent last.
    int other = 0;
    char* text = nullptr;
    int64_t node = 0;
    int32_t os = 0;
    ASSERT_EQ(SQMResolveProxyIOPath(ctx, "/x", &text, &node, &os), ZEL_SQM_RC_NOT_RESOLVED);
    EXPECT_EQ(calls.listSeen, &list);
    ASSERT_EQ(SQMSetProxyIOList(ctx, &other), ZEL_SQM_RC_OK);
    ASSERT_EQ(SQMResolveProxyIOPath(ctx, "/x", &text, &node, &os), ZEL_SQM_RC_NOT_RESOLVED);
    EXPECT_EQ(calls.listSeen, &other);
    ASSERT_EQ(SQMSetProxyIOList(ctx, nullptr), ZEL_SQM_RC_OK);
    ASSERT_EQ(SQMResolveProxyIOPath(ctx, "/x", &text, &node, &os), ZEL_SQM_RC_NOT_RESOLVED);
    EXPECT_EQ(calls.listSeen, nullptr);
    // The context is the library's: released with it (the sanitizers see a leak otherwise).
    EXPECT_EQ(SQMRelease(ctx, deleteCb, freeCb), ZEL_SQM_RC_OK);
    EXPECT_EQ(calls.frees, 0);
    EXPECT_EQ(calls.deletes, 0);
}

TEST_F(Sqm, NullArgumentsGive13)
{
    s_SQMModuleContext rec;
    memset(&rec, 0, sizeof rec);
    char* text = nullptr;
    int64_t node = 0;
    int32_t os = 0;
    EXPECT_EQ(SQMInitModule(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr),
              ZEL_SQM_RC_ERR_PARAM);
    EXPECT_EQ(SQMSetProxyIOList(nullptr, nullptr), ZEL_SQM_RC_ERR_PARAM);
    EXPECT_EQ(SQMFlushList(nullptr, nullptr, nullptr), ZEL_SQM_RC_ERR_PARAM);
    EXPECT_EQ(SQMRelease(nullptr, nullptr, nullptr), ZEL_SQM_RC_ERR_PARAM);
    struct Case {
        s_SQMModuleContext* ctx;
        const char* path;
        char** text;
        int64_t* node;
        int32_t* os;
    } cases[] = {
        {nullptr, "/p", &text, &node, &os}, {&rec, nullptr, &text, &node, &os},
        {&rec, "/p", nullptr, &node, &os},  {&rec, "/p", &text, nullptr, &os},
        {&rec, "/p", &text, &node, nullptr},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(SQMResolveRemotePath(k.ctx, k.path, k.text, k.node, k.os), ZEL_SQM_RC_ERR_PARAM);
        EXPECT_EQ(SQMResolveProxyIOPath(k.ctx, k.path, k.text, k.node, k.os), ZEL_SQM_RC_ERR_PARAM);
    }
    EXPECT_EQ(rec.state, nullptr);
}

// A record its caller built, zero but for the file-access context: remote
// paths go through the file access layer, nothing resolves by proxy, and
// the record survives its release.
TEST_F(Sqm, ZeroedRecordWithOnlyTheFileAccessContext)
{
    Fam fam;
    s_SQMModuleContext rec;
    memset(&rec, 0, sizeof rec);
    rec.famContext = fam.ctx;
    char* text = nullptr;
    int64_t node = 5;
    int32_t os = 9;
    ASSERT_EQ(SQMResolveRemotePath(&rec, "\\\\srv\\share\\d\\f", &text, &node, &os),
              ZEL_SQM_RC_REMOTE_RESOLVED);
    EXPECT_STREQ(text, "cifs@\\\\srv\\share\\d\\f");
    EXPECT_EQ(node, ZEL_SQM_UNSET_NODE); // no host callback
    EXPECT_EQ(os, 2);
    EXPECT_EQ(SQMResolveProxyIOPath(&rec, "/p/x", &text, &node, &os), ZEL_SQM_RC_NOT_RESOLVED);
    EXPECT_EQ(SQMFlushList(&rec, nullptr, nullptr), ZEL_SQM_RC_OK);
    EXPECT_EQ(SQMFlushList(&rec, nullptr, nullptr), ZEL_SQM_RC_OK);
    EXPECT_EQ(SQMRelease(&rec, nullptr, nullptr), ZEL_SQM_RC_OK);
    EXPECT_EQ(rec.state, nullptr);
    EXPECT_EQ(rec.famContext, fam.ctx);
    // A zeroed record that never resolved anything releases too.
    s_SQMModuleContext bare;
    memset(&bare, 0, sizeof bare);
    bare.famContext = fam.ctx;
    EXPECT_EQ(SQMRelease(&bare, nullptr, nullptr), ZEL_SQM_RC_OK);
}

TEST_F(Sqm, RemotePaths)
{
    struct Case {
        const char* force; // FAM_REPLACE_MOUNT_POINT, or null
        const char* path;
        int32_t hostRc;
        SqmRetCode rc;
        const char* text;
        const char* host; // asked of the host callback; null: not asked
        int32_t shared;
        int64_t node;
        int32_t os;
    } cases[] = {
        {nullptr, "\\\\srv\\share\\d\\f", 0, ZEL_SQM_RC_REMOTE_RESOLVED, "cifs@\\\\srv\\share\\d\\f",
         "srv", 0, 77, 2},
        {"N:\\|218|h:/exp", "N:\\d\\f", 0, ZEL_SQM_RC_REMOTE_RESOLVED, "nfs@h:/exp/d/f", "h", 0, 77, 1},
        // A shared file system carries its sub-type; the host is the mount
        // text up to its first colon.
        {"L:\\|244|n1,n2:/fs", "L:\\d\\f", 0, ZEL_SQM_RC_REMOTE_RESOLVED, "lustre@n1:/fs/d/f", "n1,n2", 1,
         77, 1},
        // The server has no row for the host: node unset.
        {"N:\\|218|h:/exp", "N:\\d", 42, ZEL_SQM_RC_REMOTE_RESOLVED, "nfs@h:/exp/d", "h", 0,
         ZEL_SQM_UNSET_NODE, 1},
        // Local paths: nothing resolved, outputs untouched.
        {nullptr, "T:\\d", 0, ZEL_SQM_RC_NOT_RESOLVED, nullptr, nullptr, 0, -3, -4},
        {nullptr, "/tmp", 0, ZEL_SQM_RC_NOT_RESOLVED, nullptr, nullptr, 0, -3, -4},
        {nullptr, "", 0, ZEL_SQM_RC_NOT_RESOLVED, nullptr, nullptr, 0, -3, -4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        Env force("FAM_REPLACE_MOUNT_POINT", k.force);
        Fam fam;
        calls = Calls();
        calls.hostRc = k.hostRc;
        s_SQMModuleContext* ctx = nullptr;
        ASSERT_EQ(SQMInitModule(&ctx, nullptr, fam.ctx, hostCb, nullptr, mountCb, nullptr, nullptr,
                                nullptr, nullptr),
                  ZEL_SQM_RC_OK);
        char sentinel[] = "untouched";
        char* text = sentinel;
        int64_t node = -3;
        int32_t os = -4;
        EXPECT_EQ(SQMResolveRemotePath(ctx, k.path, &text, &node, &os), k.rc);
        EXPECT_EQ(calls.mounts, 1);
        if (k.text)
            EXPECT_STREQ(text, k.text);
        else
            EXPECT_EQ(text, sentinel);
        EXPECT_EQ(node, k.node);
        EXPECT_EQ(os, k.os);
        if (k.host) {
            ASSERT_EQ(calls.hosts.size(), 1u);
            EXPECT_EQ(calls.hosts[0], k.host);
            EXPECT_EQ(calls.hostTypes[0], 0);
            EXPECT_EQ(calls.sharedTypes[0], k.shared);
        } else {
            EXPECT_TRUE(calls.hosts.empty());
        }
        EXPECT_EQ(SQMRelease(ctx, deleteCb, freeCb), ZEL_SQM_RC_OK);
        EXPECT_EQ(calls.frees, 0) << "the layer's texts are not the caller's";
    }
}

// A network mount whose first text is the one given (made in the file
// access layer's memory, which the service frees).
std::string gFirst;
int32_t networkMountCb(s_SQMModuleContext* ctx, const char* path, char** first, char** second,
                       uint32_t* type, uint32_t* number)
{
    auto* fam = static_cast<FamContext*>(ctx->famContext);
    int32_t rc = mountCb(ctx, path, first, second, type, number);
    if (rc != 0)
        return rc;
    FamMemFree(fam, *first);
    *first = static_cast<char*>(FamMemAlloc(fam, gFirst.size() + 1));
    memcpy(*first, gFirst.c_str(), gFirst.size() + 1);
    *type = 1;
    return 0;
}

// A network mount's text without ':' names its host after two leading
// separators, else whole; a host of 256 characters or more is none: node
// 0, the server not asked.
TEST_F(Sqm, HostOfANetworkMountWithoutColon)
{
    const std::string longHost(256, 'h');
    const struct {
        std::string first;
        const char* host; // null: not asked
        int64_t node;
    } cases[] = {
        {"\\\\nas\\vol", "nas", 77},
        {"//nas/vol", "nas", 77},
        {"nas", "nas", 77},
        {"\\\\" + longHost + "\\vol", nullptr, 0},
        {"\\\\" + longHost.substr(1) + "\\vol", "", 77},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.first);
        gFirst = k.first;
        Fam fam;
        calls = Calls();
        s_SQMModuleContext* ctx = nullptr;
        ASSERT_EQ(SQMInitModule(&ctx, nullptr, fam.ctx, hostCb, nullptr, networkMountCb, nullptr, nullptr,
                                nullptr, nullptr),
                  ZEL_SQM_RC_OK);
        char* text = nullptr;
        int64_t node = -3;
        int32_t os = -4;
        EXPECT_EQ(SQMResolveRemotePath(ctx, "\\\\srv\\share\\d\\f", &text, &node, &os),
                  ZEL_SQM_RC_REMOTE_RESOLVED);
        EXPECT_EQ(node, k.node);
        if (k.host == nullptr) {
            EXPECT_TRUE(calls.hosts.empty());
        } else {
            ASSERT_EQ(calls.hosts.size(), 1u);
            if (*k.host)
                EXPECT_EQ(calls.hosts[0], k.host);
            else
                EXPECT_EQ(calls.hosts[0].size(), 255u);
        }
        EXPECT_EQ(SQMRelease(ctx, deleteCb, freeCb), ZEL_SQM_RC_OK);
    }
}

// Texts of the proxy callback stay valid until the flush, which frees each
// once through the free callback; a path no declaration serves writes
// nothing.
TEST_F(Sqm, ProxyTextsAreFreedOnceEachByTheFlush)
{
    Fam fam;
    int list = 0;
    s_SQMModuleContext* ctx = nullptr;
    ASSERT_EQ(SQMInitModule(&ctx, nullptr, fam.ctx, nullptr, nullptr, nullptr, nullptr, proxyCb,
                            nullptr, &list),
              ZEL_SQM_RC_OK);
    std::vector<char*> texts;
    for (const char* p : {"/p/a", "/p/b", "/p/c"}) {
        char* text = nullptr;
        int64_t node = 0;
        int32_t os = 0;
        ASSERT_EQ(SQMResolveProxyIOPath(ctx, p, &text, &node, &os), ZEL_SQM_RC_PROXY_RESOLVED);
        EXPECT_EQ(node, 12);
        EXPECT_EQ(os, 1);
        texts.push_back(text);
    }
    char sentinel[] = "x";
    char* text = sentinel;
    int64_t node = -1;
    int32_t os = -1;
    EXPECT_EQ(SQMResolveProxyIOPath(ctx, "/q", &text, &node, &os), ZEL_SQM_RC_NOT_RESOLVED);
    EXPECT_EQ(text, sentinel);
    EXPECT_EQ(node, -1);
    EXPECT_EQ(os, -1);
    EXPECT_STREQ(texts[0], "/target/a");
    EXPECT_STREQ(texts[2], "/target/c");
    EXPECT_EQ(calls.proxies, 4);
    EXPECT_EQ(SQMFlushList(ctx, deleteCb, freeCb), ZEL_SQM_RC_OK);
    EXPECT_EQ(calls.frees, 3);
    EXPECT_EQ(SQMFlushList(ctx, deleteCb, freeCb), ZEL_SQM_RC_OK);
    EXPECT_EQ(calls.frees, 3);
    ASSERT_EQ(SQMResolveProxyIOPath(ctx, "/p/d", &text, &node, &os), ZEL_SQM_RC_PROXY_RESOLVED);
    EXPECT_EQ(SQMRelease(ctx, deleteCb, freeCb), ZEL_SQM_RC_OK);
    EXPECT_EQ(calls.frees, 4);
    EXPECT_EQ(calls.deletes, 0);
}

} // namespace
