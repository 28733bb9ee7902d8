// The storage-class and path service: the record's layout, a caller's
// zeroed record, argument checks, remote paths on a share and on drives
// forced to a kind (through the file access layer), proxy paths through a
// counting callback, and who frees what.
#include <gtest/gtest.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "zel/fam/fam.h"
#include "zel/fam/zelfam.h"
#include "zel/fam/zelfam_paths.h"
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

// ---- Global paths -------------------------------------------------------------------

static_assert(sizeof(s_SQMFsInfo) == 64);
static_assert(offsetof(s_SQMFsInfo, separator) == 4);
static_assert(offsetof(s_SQMFsInfo, subType) == 24);
static_assert(offsetof(s_SQMFsInfo, reserved2) == 60);

// A caller's zeroed record with the file-access context alone, as the
// tools library builds one for each call.
struct Bare {
    Fam fam;
    s_SQMModuleContext rec;
    Bare()
    {
        memset(&rec, 0, sizeof rec);
        rec.famContext = fam.ctx;
    }
    ~Bare() { EXPECT_EQ(SQMRelease(&rec, nullptr, nullptr), ZEL_SQM_RC_OK); }
};

std::string str(const char* s) { return s ? s : "<null>"; }

TEST_F(Sqm, SplitGlobalPaths)
{
    struct Case {
        const char* global;
        const char* hostName;
        SqmRetCode rc;
        int32_t type = 0, separator = 0;
        const char* name = nullptr;
        uint32_t global_ = 0, fsClass = 0, subType = 0, pathFormat = 0;
        int32_t shareLength = 0;
        const char* host = nullptr;
        const char* path = nullptr;
    } cases[] = {
        {"cifs@\\\\srv\\share\\a\\b", nullptr, ZEL_SQM_RC_OK, 2, 2, "cifs", 1, 23, 0xffff, 1, 5, "srv",
         "share\\a\\b"},
        {"cifs@\\\\srv\\share", "other", ZEL_SQM_RC_OK, 2, 2, "cifs", 1, 23, 0xffff, 1, 5, "other", "share"},
        {"nfs@h:/exp/d/f", nullptr, ZEL_SQM_RC_OK, 1, 1, "nfs", 1, 23, 0xffff, 2, 0, "h", "/exp/d/f"},
        {"lustre@n1:/fs/d", nullptr, ZEL_SQM_RC_OK, 8, 1, "lustre", 1, 8, 1, 2, 0, "n1", "/fs/d"},
        {"archive@srv:/p", nullptr, ZEL_SQM_RC_OK, 10, 1, "archive", 1, 0, 0xffff, 2, 0, "srv", "/p"},
        // Local paths, and texts the layer refuses: record untouched.
        {"C:\\dir", nullptr, ZEL_SQM_RC_NOT_RESOLVED},
        {"\\\\srv\\share\\x", nullptr, ZEL_SQM_RC_NOT_RESOLVED},
        {"omfs@x", nullptr, ZEL_SQM_RC_ERR_PARAM},
        {"cifs@\\\\srv", nullptr, ZEL_SQM_RC_ERR_PARAM},
        {"nohostpath", nullptr, ZEL_SQM_RC_ERR_PARAM},
        {"", nullptr, ZEL_SQM_RC_ERR_PARAM},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.global);
        Bare b;
        s_SQMFsInfo info;
        memset(&info, 0, sizeof info);
        info.reserved1 = 0x5a5a;
        s_SQMFsInfo before = info;
        ASSERT_EQ(SQMSplitGlobalPath(&b.rec, k.global, k.hostName, &info), k.rc);
        if (k.rc != ZEL_SQM_RC_OK) {
            EXPECT_EQ(memcmp(&info, &before, sizeof info), 0);
            continue;
        }
        EXPECT_EQ(info.type, k.type);
        EXPECT_EQ(info.separator, k.separator);
        EXPECT_EQ(str(info.typeName), k.name);
        EXPECT_EQ(info.global, k.global_);
        EXPECT_EQ(info.fsClass, k.fsClass);
        EXPECT_EQ(info.subType, k.subType);
        EXPECT_EQ(info.pathFormat, k.pathFormat);
        EXPECT_EQ(info.shareLength, k.shareLength);
        EXPECT_EQ(info.reserved1, 0x5a5a);
        EXPECT_EQ(str(info.host), k.host);
        EXPECT_EQ(str(info.path), k.path);
        EXPECT_EQ(info.remote, 1);
        const char* name = info.typeName;
        EXPECT_EQ(SQMFreeFsInfo(&b.rec, &info), ZEL_SQM_RC_OK);
        EXPECT_EQ(info.host, nullptr);
        EXPECT_EQ(info.path, nullptr);
        EXPECT_EQ(info.typeName, name) << "the row's name stays";
    }
}

TEST_F(Sqm, GlobalInfoOfLocalPaths)
{
    struct Case {
        const char* force; // FAM_REPLACE_MOUNT_POINT, or null
        const char* local;
        const char* hostName;
        SqmRetCode rc;
        const char* global = nullptr;
        const char* second = nullptr;
        int32_t type = 0, separator = 0;
        const char* host = nullptr;
        const char* path = nullptr;
        int32_t remote = 0;
    } cases[] = {
        {nullptr, "\\\\srv\\share\\a\\b", "me", ZEL_SQM_RC_OK, "cifs@\\\\srv\\share\\a\\b", "\\\\srv\\share", 2,
         2, "srv", "share\\a\\b", 1},
        {"N:\\|218|h:/exp", "N:\\d\\f", nullptr, ZEL_SQM_RC_OK, "nfs@h:/exp/d/f", "N:\\", 1, 1, "h",
         "/exp/d/f", 1},
        // A local volume: the path tagged with the caller's host, or nothing.
        {nullptr, "T:\\dir\\f", "myhost", ZEL_SQM_RC_OK, "myhost@T:\\dir\\f", "<null>", 0, 2, "myhost",
         "T:\\dir\\f", 0},
        {nullptr, "/usr/x", "myhost", ZEL_SQM_RC_OK, "myhost@/usr/x", "<null>", 0, 1, "myhost", "/usr/x", 0},
        {nullptr, "T:\\dir\\f", nullptr, ZEL_SQM_RC_NOT_RESOLVED},
        {nullptr, "T:\\dir\\f", "", ZEL_SQM_RC_NOT_RESOLVED},
        {nullptr, "", "myhost", ZEL_SQM_RC_ERR_PARAM},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.local);
        Env force("FAM_REPLACE_MOUNT_POINT", k.force);
        Bare b;
        s_SQMFsInfo info;
        memset(&info, 0, sizeof info);
        char s1[] = "g", s2[] = "s";
        char *global = s1, *second = s2;
        ASSERT_EQ(SQMGetGlobalInfoFromLocaPath(&b.rec, k.local, k.hostName, &global, &second, &info), k.rc);
        if (k.rc != ZEL_SQM_RC_OK) {
            EXPECT_EQ(global, s1);
            EXPECT_EQ(second, s2);
            EXPECT_EQ(info.host, nullptr);
            continue;
        }
        EXPECT_EQ(str(global), k.global);
        EXPECT_EQ(str(second), k.second);
        EXPECT_EQ(info.type, k.type);
        EXPECT_EQ(info.separator, k.separator);
        EXPECT_EQ(str(info.host), k.host);
        EXPECT_EQ(str(info.path), k.path);
        EXPECT_EQ(info.remote, k.remote);
        // Both texts are the caller's, in the file-access context's memory.
        FamMemFree(b.fam.ctx, global);
        if (second)
            FamMemFree(b.fam.ctx, second);
        EXPECT_EQ(SQMFreeFsInfo(&b.rec, &info), ZEL_SQM_RC_OK);
        // The tagged form is what the archive conversion reads.
        if (k.remote == 0) {
            char* arch = nullptr;
            uint32_t sep = 0;
            std::string tagged = std::string(k.hostName) + "@" + k.local;
            EXPECT_EQ(ZelFamGetArchivePathFromGlobalPathMB(b.fam.ctx, tagged.c_str(), &arch, &sep, nullptr), 0u);
            EXPECT_NE(arch, nullptr);
            FamMemFree(b.fam.ctx, arch);
        }
    }
}

TEST_F(Sqm, CompatibilityIsTheHostsMaskOfTypes)
{
    struct Case {
        const char* global;
        int32_t mask;
        SqmRetCode rc;
        int32_t result;
    } cases[] = {
        {"cifs@\\\\srv\\share\\a", 0, ZEL_SQM_RC_OK, 1},
        {"cifs@\\\\srv\\share\\a", 1 << 2, ZEL_SQM_RC_OK, 1},
        {"cifs@\\\\srv\\share\\a", (1 << 1) | (1 << 4), ZEL_SQM_RC_NOT_RESOLVED, 0},
        {"nfs@h:/x", (1 << 1) | (1 << 4), ZEL_SQM_RC_OK, 1},
        {"wekafs@w:/x", 1 << 11, ZEL_SQM_RC_OK, 1},
        {"wekafs@w:/x", 1 << 10, ZEL_SQM_RC_NOT_RESOLVED, 0},
        // Texts that do not parse: result untouched.
        {"omfs@x", 0, ZEL_SQM_RC_ERR_PARAM, -7},
        {"C:\\x", 0, ZEL_SQM_RC_ERR_PARAM, -7},
        {"", 0, ZEL_SQM_RC_ERR_PARAM, -7},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.global) + " mask " + std::to_string(k.mask));
        Bare b;
        SQMHostInfo host = {{k.mask, 99, 99, 99, 99, 99}};
        int32_t result = -7;
        EXPECT_EQ(SQMCheckCompatibilityGlobalPathAndHostInfo(&b.rec, k.global, host, 3, &result), k.rc);
        EXPECT_EQ(result, k.result);
    }
}

TEST_F(Sqm, GlobalPathCallsCheckTheirArguments)
{
    Bare b;
    s_SQMModuleContext noFam;
    memset(&noFam, 0, sizeof noFam);
    s_SQMFsInfo info;
    memset(&info, 0, sizeof info);
    char *g = nullptr, *s = nullptr;
    int32_t result = 0;
    SQMHostInfo host = {{0, 0, 0, 0, 0, 0}};
    const char* path = "nfs@h:/x";
    EXPECT_EQ(SQMSplitGlobalPath(nullptr, path, nullptr, &info), ZEL_SQM_RC_ERR_PARAM);
    EXPECT_EQ(SQMSplitGlobalPath(&noFam, path, nullptr, &info), ZEL_SQM_RC_ERR_PARAM);
    EXPECT_EQ(SQMSplitGlobalPath(&b.rec, nullptr, nullptr, &info), ZEL_SQM_RC_ERR_PARAM);
    EXPECT_EQ(SQMSplitGlobalPath(&b.rec, path, nullptr, nullptr), ZEL_SQM_RC_ERR_PARAM);
    EXPECT_EQ(SQMGetGlobalInfoFromLocaPath(nullptr, "/x", "h", &g, &s, &info), ZEL_SQM_RC_ERR_PARAM);
    EXPECT_EQ(SQMGetGlobalInfoFromLocaPath(&b.rec, nullptr, "h", &g, &s, &info), ZEL_SQM_RC_ERR_PARAM);
    EXPECT_EQ(SQMGetGlobalInfoFromLocaPath(&b.rec, "/x", "h", nullptr, &s, &info), ZEL_SQM_RC_ERR_PARAM);
    EXPECT_EQ(SQMGetGlobalInfoFromLocaPath(&b.rec, "/x", "h", &g, nullptr, &info), ZEL_SQM_RC_ERR_PARAM);
    EXPECT_EQ(SQMGetGlobalInfoFromLocaPath(&b.rec, "/x", "h", &g, &s, nullptr), ZEL_SQM_RC_ERR_PARAM);
    EXPECT_EQ(SQMCheckCompatibilityGlobalPathAndHostInfo(nullptr, path, host, 0, &result), ZEL_SQM_RC_ERR_PARAM);
    EXPECT_EQ(SQMCheckCompatibilityGlobalPathAndHostInfo(&b.rec, nullptr, host, 0, &result), ZEL_SQM_RC_ERR_PARAM);
    EXPECT_EQ(SQMCheckCompatibilityGlobalPathAndHostInfo(&b.rec, path, host, 0, nullptr), ZEL_SQM_RC_ERR_PARAM);
    EXPECT_EQ(SQMFreeFsInfo(nullptr, &info), ZEL_SQM_RC_ERR_PARAM);
    EXPECT_EQ(SQMFreeFsInfo(&b.rec, nullptr), ZEL_SQM_RC_ERR_PARAM);
    EXPECT_EQ(SQMFreeFsInfo(&b.rec, &info), ZEL_SQM_RC_OK); // an empty record
    EXPECT_EQ(g, nullptr);
    EXPECT_EQ(s, nullptr);
}

// ---- Storage classes ----------------------------------------------------------------

// Metadata lists the service gave back, in order.
std::vector<void*> gDeleted;
int32_t recordDelete(void* object)
{
    gDeleted.push_back(object);
    return 0;
}

// A context with every callback: the host callback answers 77 for the
// share's server, the proxy callback serves "/p..." as "/target..." on node
// 12, the mount callback is the layer's.
struct Classes {
    Fam fam;
    s_SQMModuleContext* ctx = nullptr;
    Classes()
    {
        gDeleted.clear();
        EXPECT_EQ(SQMInitModule(&ctx, nullptr, fam.ctx, hostCb, nullptr, mountCb, nullptr, proxyCb,
                                nullptr, nullptr),
                  ZEL_SQM_RC_OK);
    }
    ~Classes()
    {
        if (ctx) {
            EXPECT_EQ(SQMRelease(ctx, recordDelete, freeCb), ZEL_SQM_RC_OK);
        }
    }
    s_SQMClass* next()
    {
        s_SQMClass* c = reinterpret_cast<s_SQMClass*>(this); // overwritten
        SqmRetCode rc = SQMGetNextClass(ctx, &c);
        EXPECT_TRUE(rc == ZEL_SQM_RC_OK || (rc == ZEL_SQM_RC_NOT_RESOLVED && c == nullptr));
        return rc == ZEL_SQM_RC_OK ? c : nullptr;
    }
};

// A class described as text: source|network|node|os|origin node|origin
// os|archive, then each relative path.
std::string describe(const s_SQMClass* c)
{
    const char *src = nullptr, *net = nullptr, *arch = nullptr;
    int64_t node = -1, onode = -1;
    int32_t os = -1, oos = -1;
    EXPECT_EQ(SQMClassGetOsPath(c, &src, &net, &node, &os, &onode, &oos), ZEL_SQM_RC_OK);
    EXPECT_EQ(SQMClassGetArchivePath(c, &arch), ZEL_SQM_RC_OK);
    std::string d = std::string(src) + "|" + net + "|" + std::to_string(node) + "|" + std::to_string(os) +
                    "|" + std::to_string(onode) + "|" + std::to_string(oos) + "|" + arch;
    for (uint32_t i = 0; i < SQMClassGetRelativePathCount(c); ++i) {
        const char* rel = nullptr;
        EXPECT_EQ(SQMClassGetRelativePath(c, i, &rel, nullptr), ZEL_SQM_RC_OK);
        d += std::string(" ") + rel;
    }
    return d;
}

// Sources grouped by host, OS type, directory and archive path; both
// separators of OS type 2 and the one of type 1; a share resolved to its
// server (4) and a proxy rule (7, the pair before it kept as the origin);
// the classes handed out once each in creation order.
TEST_F(Sqm, SourcesGroupIntoClassesHandedOutInCreationOrder)
{
    Classes c;
    struct Add {
        const char* path;
        const char* archive;
        int64_t node;
        int32_t os;
    } adds[] = {
        {"/data/a/x", "arc", 5, 1},
        {"/data/a/y", "arc", 5, 1},
        {"/data/a/z", "other", 5, 1},
        {"C:\\dir\\f", nullptr, 5, 2},
        {"C:\\dir/g", "", 5, 2},
        {"/data/b\\c", "arc", 5, 1},   // a backslash is a name character on OS type 1
        {"/data/a/w/", "arc", 5, 1},   // a trailing separator is not an element
        {"/data/a/x", "arc", 6, 1},    // another host
        {"\\\\srv\\share\\d\\f", "arc", ZEL_SQM_UNSET_NODE, 2},
        {"/p/q/r", "arc", 5, 1},
        {"/top", "arc", 5, 1},
    };
    for (const Add& a : adds)
        EXPECT_EQ(SQMAddObject(c.ctx, a.path, a.archive, a.node, a.os, nullptr), ZEL_SQM_RC_OK) << a.path;
    const char* want[] = {
        "/data/a|/data/a|5|1|0|0|arc /x /y /w",
        "/data/a|/data/a|5|1|0|0|other /z",
        "C:\\dir|C:\\dir|5|2|0|0| \\f /g",
        "/data|/data|5|1|0|0|arc /b\\c",
        "/data/a|/data/a|6|1|0|0|arc /x",
        "\\\\srv\\share\\d|cifs@\\\\srv\\share\\d|77|2|0|0|arc \\f",
        "/p/q|/target/q|12|1|5|1|arc /r",
        "||5|1|0|0|arc /top",
    };
    for (const char* w : want) {
        s_SQMClass* cls = c.next();
        ASSERT_NE(cls, nullptr) << w;
        EXPECT_EQ(describe(cls), w);
    }
    EXPECT_EQ(c.next(), nullptr);
    EXPECT_EQ(c.next(), nullptr);
    ASSERT_EQ(calls.hosts.size(), 1u);
    EXPECT_EQ(calls.hosts[0], "srv");
}

// A host still 0 or unset after resolution refuses the add with 5; a null
// context or path and a path without a parent give 13. A refused add keeps
// no class and leaves the metadata list with its caller.
TEST_F(Sqm, RefusedAddsKeepNothing)
{
    int meta = 0;
    struct Case {
        const char* path;
        int64_t node;
        int32_t os;
        int32_t hostRc;
        SqmRetCode rc;
    } cases[] = {
        // A directory of this machine whose host name the server has no row for.
        {"/x/y", 0, 1, 42, ZEL_SQM_RC_NOT_RESOLVED},
        {"/x/y", ZEL_SQM_UNSET_NODE, 1, 42, ZEL_SQM_RC_NOT_RESOLVED},
        // The server has no row for the share's host: unset.
        {"\\\\srv\\share\\d\\f", 5, 2, 42, ZEL_SQM_RC_NOT_RESOLVED},
        {"name", 5, 1, 0, ZEL_SQM_RC_ERR_PARAM},
        {"", 5, 1, 0, ZEL_SQM_RC_ERR_PARAM},
        {"/", 5, 1, 0, ZEL_SQM_RC_ERR_PARAM},
        {"///", 5, 1, 0, ZEL_SQM_RC_ERR_PARAM},
        {"C:\\", 5, 2, 0, ZEL_SQM_RC_ERR_PARAM},
        {"C:\\a", 5, 1, 0, ZEL_SQM_RC_ERR_PARAM}, // "\" separates on OS type 2 only
        {nullptr, 5, 1, 0, ZEL_SQM_RC_ERR_PARAM},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path ? k.path : "<null>");
        calls = Calls();
        calls.hostRc = k.hostRc;
        {
            Classes c;
            EXPECT_EQ(SQMAddObject(c.ctx, k.path, "arc", k.node, k.os, &meta), k.rc);
            EXPECT_EQ(c.next(), nullptr);
        }
        EXPECT_TRUE(gDeleted.empty());
    }
    EXPECT_EQ(SQMAddObject(nullptr, "/x/y", "arc", 5, 1, &meta), ZEL_SQM_RC_ERR_PARAM);
    EXPECT_EQ(SQMGetNextClass(nullptr, nullptr), ZEL_SQM_RC_ERR_PARAM);
    Classes c;
    EXPECT_EQ(SQMGetNextClass(c.ctx, nullptr), ZEL_SQM_RC_ERR_PARAM);
    EXPECT_EQ(SQMClassGetOsPath(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              ZEL_SQM_RC_ERR_PARAM);
    const char* text = nullptr;
    EXPECT_EQ(SQMClassGetArchivePath(nullptr, &text), ZEL_SQM_RC_ERR_PARAM);
    EXPECT_EQ(SQMClassGetRelativePathCount(nullptr), 0u);
    EXPECT_EQ(SQMClassGetRelativePath(nullptr, 0, &text, nullptr), ZEL_SQM_RC_ERR_PARAM);
    ASSERT_EQ(SQMAddObject(c.ctx, "/x/y", "arc", 5, 1, nullptr), ZEL_SQM_RC_OK);
    s_SQMClass* cls = c.next();
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(SQMClassGetRelativePath(cls, 1, &text, nullptr), ZEL_SQM_RC_ERR_PARAM);
}

// This machine's host name, as the system gives it (the oracle).
std::string thisHost()
{
    char name[256] = {0};
    EXPECT_EQ(gethostname(name, sizeof name - 1), 0);
    return name;
}

// A directory of this machine (a local drive, an absolute path) handed
// without a host node takes this machine's node: its host name asked of
// the host callback (host type 0, shared type 0). A node given stays; a
// directory served by another host never takes this machine's node; no row
// for the name (or no host callback) still refuses the add with 5.
TEST_F(Sqm, DirectoriesOfThisMachineTakeItsNode)
{
    std::filesystem::create_directories(gRoot + "/T/work/ArchiveImpl/J1");
    const std::string me = thisHost();
    const std::string local = gRoot + "/L/f.aaf";
    struct Case {
        const char* force; // FAM_REPLACE_MOUNT_POINT, or null
        std::string path;
        int64_t node;
        int32_t os;
        int32_t hostRc;
        SqmRetCode rc;
        std::string cls;                // the class described, when taken
        std::vector<std::string> asked; // names asked of the host callback
    } cases[] = {
        {nullptr, "T:\\work\\ArchiveImpl\\J1\\C1.aaf", ZEL_SQM_UNSET_NODE, 2, 0, ZEL_SQM_RC_OK,
         "T:\\work\\ArchiveImpl\\J1|T:\\work\\ArchiveImpl\\J1|77|2|0|0|arc \\C1.aaf", {me}},
        {nullptr, "T:\\C1.aaf", 0, 2, 0, ZEL_SQM_RC_OK, "T:|T:|77|2|0|0|arc \\C1.aaf", {me}},
        {nullptr, local, 0, 1, 0, ZEL_SQM_RC_OK, gRoot + "/L|" + gRoot + "/L|77|1|0|0|arc /f.aaf", {me}},
        // A node given is the caller's: nothing asked.
        {nullptr, local, 5, 1, 0, ZEL_SQM_RC_OK, gRoot + "/L|" + gRoot + "/L|5|1|0|0|arc /f.aaf", {}},
        // The server has no row for this machine: the add is refused.
        {nullptr, "T:\\work\\ArchiveImpl\\J1\\C1.aaf", ZEL_SQM_UNSET_NODE, 2, 42, ZEL_SQM_RC_NOT_RESOLVED,
         "", {me}},
        // Served by another host the server does not know: that host is
        // asked, never this machine.
        {nullptr, "\\\\srv\\share\\d\\f", ZEL_SQM_UNSET_NODE, 2, 42, ZEL_SQM_RC_NOT_RESOLVED, "", {"srv"}},
        {"N:\\|218|h:/exp", "N:\\d\\f", 0, 2, 42, ZEL_SQM_RC_NOT_RESOLVED, "", {"h"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        Env force("FAM_REPLACE_MOUNT_POINT", k.force);
        calls = Calls();
        calls.hostRc = k.hostRc;
        Classes c;
        EXPECT_EQ(SQMAddObject(c.ctx, k.path.c_str(), "arc", k.node, k.os, nullptr), k.rc);
        s_SQMClass* cls = c.next();
        if (k.cls.empty()) {
            EXPECT_EQ(cls, nullptr);
        } else if (cls != nullptr) {
            EXPECT_EQ(describe(cls), k.cls);
        } else {
            ADD_FAILURE() << "no class";
        }
        EXPECT_EQ(calls.hosts, k.asked);
        for (size_t i = 0; i < calls.hosts.size(); ++i) {
            EXPECT_EQ(calls.hostTypes[i], 0);
            EXPECT_EQ(calls.sharedTypes[i], 0);
        }
    }

    // A node answered is kept for the context's later adds; an answer
    // without a row is not, and the name is asked again.
    calls = Calls();
    calls.hostRc = 42;
    Classes c;
    EXPECT_EQ(SQMAddObject(c.ctx, local.c_str(), "arc", 0, 1, nullptr), ZEL_SQM_RC_NOT_RESOLVED);
    calls.hostRc = 0;
    calls.node = 88;
    EXPECT_EQ(SQMAddObject(c.ctx, local.c_str(), "arc", 0, 1, nullptr), ZEL_SQM_RC_OK);
    EXPECT_EQ(SQMAddObject(c.ctx, "T:\\C1.aaf", "arc", 0, 2, nullptr), ZEL_SQM_RC_OK);
    EXPECT_EQ(calls.hosts, (std::vector<std::string>{me, me}));
    s_SQMClass* first = c.next();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(describe(first), gRoot + "/L|" + gRoot + "/L|88|1|0|0|arc /f.aaf");
    s_SQMClass* second = c.next();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(describe(second), "T:|T:|88|2|0|0|arc \\C1.aaf");

    // A record without a host callback (the tools library's) cannot ask.
    Fam fam;
    s_SQMModuleContext rec;
    memset(&rec, 0, sizeof rec);
    rec.famContext = fam.ctx;
    EXPECT_EQ(SQMAddObject(&rec, local.c_str(), "arc", 0, 1, nullptr), ZEL_SQM_RC_NOT_RESOLVED);
    EXPECT_EQ(SQMRelease(&rec, nullptr, nullptr), ZEL_SQM_RC_OK);
}

// The same source again replaces its metadata list and keeps its place; an
// add whose key matches a class already handed out opens a new one; the
// flush drops the classes handed out (each list deleted once, each proxy
// text freed once) and keeps the others, which the release drops.
TEST_F(Sqm, ReplacingReopeningAndFlushing)
{
    int m1 = 0, m2 = 0, m3 = 0, m4 = 0, m5 = 0;
    Classes c;
    ASSERT_EQ(SQMAddObject(c.ctx, "/d/x", "a", 5, 1, &m1), ZEL_SQM_RC_OK);
    ASSERT_EQ(SQMAddObject(c.ctx, "/d/y", "a", 5, 1, &m2), ZEL_SQM_RC_OK);
    ASSERT_EQ(SQMAddObject(c.ctx, "/d/x", "a", 5, 1, &m3), ZEL_SQM_RC_OK);
    s_SQMClass* first = c.next();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(SQMClassGetRelativePathCount(first), 2u);
    const char* rel = nullptr;
    void* meta = nullptr;
    ASSERT_EQ(SQMClassGetRelativePath(first, 0, &rel, &meta), ZEL_SQM_RC_OK);
    EXPECT_STREQ(rel, "/x");
    EXPECT_EQ(meta, &m3);
    ASSERT_EQ(SQMClassGetRelativePath(first, 1, &rel, &meta), ZEL_SQM_RC_OK);
    EXPECT_EQ(meta, &m2);

    // Handed out: the same key opens a second class, the first keeps its sources.
    ASSERT_EQ(SQMAddObject(c.ctx, "/d/x", "a", 5, 1, &m4), ZEL_SQM_RC_OK);
    ASSERT_EQ(SQMAddObject(c.ctx, "/p/z/q", "a", 5, 1, &m5), ZEL_SQM_RC_OK); // a proxy text
    EXPECT_EQ(SQMClassGetRelativePathCount(first), 2u);
    EXPECT_EQ(SQMFlushList(c.ctx, recordDelete, freeCb), ZEL_SQM_RC_OK);
    // The handed-out class's lists, then the one replaced.
    EXPECT_EQ(gDeleted, (std::vector<void*>{&m3, &m2, &m1}));
    EXPECT_EQ(calls.frees, 1);
    EXPECT_EQ(SQMFlushList(c.ctx, recordDelete, freeCb), ZEL_SQM_RC_OK);
    EXPECT_EQ(gDeleted.size(), 3u);
    EXPECT_EQ(calls.frees, 1);

    s_SQMClass* second = c.next();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(describe(second), "/d|/d|5|1|0|0|a /x");
    ASSERT_EQ(SQMClassGetRelativePath(second, 0, nullptr, &meta), ZEL_SQM_RC_OK);
    EXPECT_EQ(meta, &m4);
    s_SQMClass* third = c.next();
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(describe(third), "/p/z|/target/z|12|1|5|1|a /q");
    EXPECT_EQ(c.next(), nullptr);
    // Still valid until the flush that follows their hand-out.
    EXPECT_EQ(SQMFlushList(c.ctx, recordDelete, freeCb), ZEL_SQM_RC_OK);
    EXPECT_EQ(gDeleted, (std::vector<void*>{&m3, &m2, &m1, &m4, &m5}));

    // Never handed out: the release drops them.
    int m6 = 0;
    ASSERT_EQ(SQMAddObject(c.ctx, "/e/x", "a", 5, 1, &m6), ZEL_SQM_RC_OK);
    EXPECT_EQ(SQMFlushList(c.ctx, recordDelete, freeCb), ZEL_SQM_RC_OK);
    EXPECT_EQ(gDeleted.size(), 5u);
    EXPECT_EQ(SQMRelease(c.ctx, recordDelete, freeCb), ZEL_SQM_RC_OK);
    c.ctx = nullptr;
    EXPECT_EQ(gDeleted.back(), &m6);
    EXPECT_EQ(gDeleted.size(), 6u);
}

// Many sources of one directory: one class, each relative path once, in
// order (the lookup is by name, not by a walk over the class).
TEST_F(Sqm, ManySourcesOfOneDirectory)
{
    Classes c;
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(SQMAddObject(c.ctx, ("/d/f" + std::to_string(i % 1000)).c_str(), "a", 5, 1, nullptr),
                  ZEL_SQM_RC_OK);
    s_SQMClass* cls = c.next();
    ASSERT_NE(cls, nullptr);
    ASSERT_EQ(SQMClassGetRelativePathCount(cls), 1000u);
    const char* rel = nullptr;
    ASSERT_EQ(SQMClassGetRelativePath(cls, 999, &rel, nullptr), ZEL_SQM_RC_OK);
    EXPECT_STREQ(rel, "/f999");
    EXPECT_EQ(c.next(), nullptr);
}

// The class calls answer injected faults (ZEL_SQM_FAULTS, read when the
// library loads): a child run of this program with faults set.
TEST(SqmFaultChild, ClassCalls)
{
    const bool faulted = getenv("ZEL_SQM_FAULTS") != nullptr;
    gCalls = nullptr;
    Fam fam;
    s_SQMModuleContext rec;
    memset(&rec, 0, sizeof rec);
    rec.famContext = fam.ctx;
    EXPECT_EQ(SQMAddObject(&rec, "/d/x", "a", 5, 1, nullptr), faulted ? ZEL_SQM_RC_ERR_MEM : ZEL_SQM_RC_OK);
    EXPECT_EQ(SQMAddObject(&rec, "/d/y", "a", 5, 1, nullptr), ZEL_SQM_RC_OK);
    s_SQMClass* cls = nullptr;
    EXPECT_EQ(SQMGetNextClass(&rec, &cls), faulted ? ZEL_SQM_RC_ERR_PARAM : ZEL_SQM_RC_OK);
    if (faulted) {
        EXPECT_EQ(SQMGetNextClass(&rec, &cls), ZEL_SQM_RC_OK);
    }
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(SQMClassGetRelativePathCount(cls), faulted ? 0u : 2u);
    EXPECT_EQ(SQMClassGetRelativePathCount(cls), faulted ? 1u : 2u);
    const char* text = nullptr;
    EXPECT_EQ(SQMClassGetArchivePath(cls, &text), faulted ? ZEL_SQM_RC_NOT_RESOLVED : ZEL_SQM_RC_OK);
    EXPECT_EQ(SQMRelease(&rec, nullptr, nullptr), ZEL_SQM_RC_OK);
}

TEST(SqmFaults, ClassCallsTakeInjectedFaults)
{
    if (getenv("ZEL_SQM_FAULTS") != nullptr)
        return; // this is the child
    const std::string cmd =
        "ZEL_SQM_FAULTS='SQMAddObject=2,SQMGetNextClass=13,SQMClassGetRelativePathCount=0,"
        "SQMClassGetArchivePath=5' /proc/" +
        std::to_string(getpid()) + "/exe --gtest_filter=SqmFaultChild.ClassCalls 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    const int status = pclose(p);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}
