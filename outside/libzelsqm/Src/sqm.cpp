// libzelsqm: the module context, the lent proxy list, the resolution of
// remote and proxy paths, the storage classes and global paths (zel/sqm.h).
#include "zel/sqm.h"

#include <stdlib.h>
#include <string.h>

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "zel/fam/fam.h"
#include "zel/fam/fam_obj.h"
#include "zel/fam/zelfam_paths.h"
#include "zel/win/winsock.h"
#include "zel/zel_faultspec.h"

// One source of a class: its relative path and the caller's metadata list.
struct SqmSource {
    std::string relative;
    void* metadata;
};

// A storage class: a directory of a host, resolved, and the place in the
// archive its sources go to.
struct s_SQMClass {
    int64_t hostNode = 0;
    int32_t osType = 0;
    std::string sourcePath;
    std::string networkPath;
    int64_t originHostNode = 0;
    int32_t originOsType = 0;
    std::string archivePath;
    std::vector<SqmSource> sources;
    std::unordered_map<std::string, size_t> byRelative; // index into sources
};

// What a context keeps beyond its record: the texts handed out, each to be
// released the way it was made, the classes, and whether the record is the
// library's.
struct SqmState {
    bool ownsRecord = false;
    std::vector<char*> proxyTexts; // the proxy callback's: the caller's free callback
    std::vector<char*> famTexts;   // the file access layer's: FamMemFree
    // Classes in creation order: the first `handedOut` have been handed
    // out, the rest wait for SQMGetNextClass.
    std::vector<std::unique_ptr<s_SQMClass>> classes;
    size_t handedOut = 0;
    // The classes still open to adds, by host node, OS type, directory and
    // archive path.
    using Key = std::tuple<int64_t, int32_t, std::string, std::string>;
    std::map<Key, s_SQMClass*> open;
    // Metadata lists replaced by a later add of the same source, for the
    // next flush's delete callback.
    std::vector<void*> replaced;
    // This machine's node on the server, once the server answered one
    // (0: not asked yet, or no row then).
    int64_t ownNode = 0;
};

namespace {

// ---- Test faults (ZEL_SQM_FAULTS) -------------------------------------------

struct Fault {
    std::string call;
    SqmRetCode code;
    uint32_t skip;
    int32_t times;
};

std::mutex gFaultMutex;
std::vector<Fault> gFaults;

struct FaultLoader {
    FaultLoader()
    {
        for (const zel::FaultSpec& f : zel::parseFaultSpecs(getenv("ZEL_SQM_FAULTS")))
            if (f.times != 0)
                gFaults.push_back({f.name, static_cast<SqmRetCode>(f.code), f.skip, f.times});
    }
};
const FaultLoader gFaultLoader;

// True (with the code) when the call is to fail this time.
bool faulted(const char* call, SqmRetCode& code)
{
    std::lock_guard<std::mutex> lock(gFaultMutex);
    for (auto it = gFaults.begin(); it != gFaults.end(); ++it) {
        if (it->call != call)
            continue;
        if (it->skip > 0) {
            --it->skip;
            return false;
        }
        code = it->code;
        if (it->times > 0 && --it->times == 0)
            gFaults.erase(it);
        return true;
    }
    return false;
}

#define SQM_FAULT(call)                 \
    do {                                \
        SqmRetCode injected_;           \
        if (faulted(call, injected_))   \
            return injected_;           \
    } while (0)

// ---- State ---------------------------------------------------------------------

// The context's state, made on first need (a caller's zeroed record has
// none); null when memory runs out.
SqmState* stateOf(s_SQMModuleContext* ctx)
{
    if (ctx->state == nullptr)
        ctx->state = new (std::nothrow) SqmState();
    return ctx->state;
}

void dropClasses(SqmState* st, size_t count, SQMDeleteObjectCb deleteCb)
{
    for (size_t i = 0; i < count; ++i)
        for (const SqmSource& src : st->classes[i]->sources)
            if (src.metadata && deleteCb)
                deleteCb(src.metadata);
    st->classes.erase(st->classes.begin(), st->classes.begin() + static_cast<ptrdiff_t>(count));
    st->handedOut = count > st->handedOut ? 0 : st->handedOut - count;
}

// Frees the texts handed out and drops the classes handed out (all of them
// when `everything`, as the release does).
void flush(s_SQMModuleContext* ctx, SQMDeleteObjectCb deleteCb, SQMFreeCb freeCb, bool everything)
{
    SqmState* st = ctx->state;
    if (st == nullptr)
        return;
    if (everything)
        st->open.clear();
    dropClasses(st, everything ? st->classes.size() : st->handedOut, deleteCb);
    for (void* m : st->replaced)
        if (deleteCb)
            deleteCb(m);
    std::vector<void*>().swap(st->replaced);
    for (char* t : st->proxyTexts) {
        if (freeCb)
            freeCb(t);
        else
            free(t);
    }
    std::vector<char*>().swap(st->proxyTexts);
    auto* fam = static_cast<FamContext*>(ctx->famContext);
    for (char* t : st->famTexts)
        FamMemFree(fam, t);
    std::vector<char*>().swap(st->famTexts);
}

// Room for one more text in the list (so that keeping it cannot fail
// once it is made); false when memory runs out.
bool roomFor(std::vector<char*>& texts)
{
    try {
        texts.reserve(texts.size() + 1);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The host a mount's first text names: the text up to its first ':';
// without one, what follows two leading backslashes or slashes up to the next
// separator, else the whole text.
std::string hostOf(const char* first)
{
    if (first == nullptr)
        return std::string();
    if (const char* colon = strchr(first, ':'))
        return std::string(first, static_cast<size_t>(colon - first));
    if ((first[0] == '\\' && first[1] == '\\') || (first[0] == '/' && first[1] == '/')) {
        const char* start = first + 2;
        return std::string(start, strcspn(start, "\\/"));
    }
    return std::string(first);
}

// A host name this long is no host's: its node is none and the server is
// not asked.
constexpr size_t kMaxHostName = 256;

// Whether a mount is served by another host: a network mount (type 1), or
// a file system whose paths have a global form (an NFS, GPFS, Lustre or
// WekaFS drive, which the layer does not flag as remote).
bool servedElsewhere(FamContext* fam, uint32_t type, uint32_t number)
{
    if (type == 1)
        return true;
    const ZelFamFsInfo* row = nullptr;
    return ZelFamGetFsInfoFromFsId(fam, static_cast<int32_t>(number), type, &row) == 0 && row != nullptr &&
           row->global == 1;
}

// The mount of a path, through the caller's callback when it gave one,
// else the file access layer: 0 with the host its first text names, its
// type and number; the layer's texts are freed here.
int32_t mountOf(s_SQMModuleContext* ctx, const char* path, std::string& host, uint32_t& type, uint32_t& number)
{
    auto* fam = static_cast<FamContext*>(ctx->famContext);
    char* first = nullptr;
    char* second = nullptr;
    type = 0;
    number = 0;
    int32_t rc;
    if (ctx->getMountInfo)
        rc = ctx->getMountInfo(ctx, path, &first, &second, &type, &number);
    else if (fam != nullptr)
        rc = static_cast<int32_t>(FamGetMountInfoMB(fam, path, &first, &second, &type, &number));
    else
        rc = -1;
    host = hostOf(first);
    if (first)
        FamMemFree(fam, first);
    if (second)
        FamMemFree(fam, second);
    return rc;
}

// Whether a path lies on a file system of this machine: its mount is
// found, and served by no other host.
bool onThisMachine(s_SQMModuleContext* ctx, const char* path)
{
    auto* fam = static_cast<FamContext*>(ctx->famContext);
    std::string host;
    uint32_t type = 0, number = 0;
    return fam != nullptr && mountOf(ctx, path, host, type, number) == 0 && !servedElsewhere(fam, type, number);
}

bool unsetNode(int64_t node) { return node == 0 || node == ZEL_SQM_UNSET_NODE; }

// This machine's node as the server knows it: its host name (as the
// session finds its own) asked of the host callback, host type 0. 0 when
// there is no callback, no name, or no row; 2 when memory runs out.
SqmRetCode ownHostNode(s_SQMModuleContext* ctx, int64_t& node)
{
    node = 0;
    SqmState* st = stateOf(ctx);
    if (st == nullptr)
        return ZEL_SQM_RC_ERR_MEM;
    if (st->ownNode != 0) {
        node = st->ownNode;
        return ZEL_SQM_RC_OK;
    }
    char name[kMaxHostName] = {0}; // a longer name does not fit: none
    if (ctx->getHostInfo == nullptr || win::gethostname(name, sizeof name) != 0 || name[0] == '\0')
        return ZEL_SQM_RC_OK;
    int64_t n = ZEL_SQM_UNSET_NODE;
    int32_t unixType = 0, windowsType = 0;
    if (ctx->getHostInfo(ctx, name, 0, 0, &n, &unixType, &windowsType) == 0 && n > 0)
        node = st->ownNode = n;
    return ZEL_SQM_RC_OK;
}

// ---- Storage classes ---------------------------------------------------------------

bool isSeparator(char c, int32_t osType) { return c == '/' || (osType == 2 && c == '\\'); }

// Splits a source path at its last separator (trailing ones ignored) into
// its directory and its relative path (the separator and the last
// element); false for a path without a parent: no separator, or a root.
bool splitSource(const char* path, int32_t osType, std::string& dir, std::string& relative)
{
    std::string p(path);
    while (!p.empty() && isSeparator(p.back(), osType))
        p.pop_back();
    size_t cut = std::string::npos;
    for (size_t i = p.size(); i-- > 0;)
        if (isSeparator(p[i], osType)) {
            cut = i;
            break;
        }
    if (cut == std::string::npos)
        return false;
    dir = p.substr(0, cut);
    relative = p.substr(cut);
    return true;
}

} // namespace

extern "C" {
ZEL_EXPORT SqmRetCode SQMResolveRemotePath(s_SQMModuleContext* ctx, const char* path, char** text,
                                           int64_t* hostNode, int32_t* osType);
ZEL_EXPORT SqmRetCode SQMResolveProxyIOPath(s_SQMModuleContext* ctx, const char* path, char** text,
                                            int64_t* hostNode, int32_t* osType);
}

namespace {

// The directory of a source resolved as the job kinds resolve a path:
// remote first, then the proxy rules on the result. The directory asked is
// the root itself ("/", "C:\") when the source sits in one; the answer
// loses its trailing separator so that it joins with a relative path.
SqmRetCode resolveDirectory(s_SQMModuleContext* ctx, const std::string& dir, char separator,
                            s_SQMClass& cls)
{
    std::string asked = dir;
    if (asked.empty() || asked.back() == ':')
        asked += separator;
    auto trimmed = [&](const char* t) {
        std::string r(t);
        if (r.size() > 1 && (r.back() == '/' || r.back() == '\\') && asked != dir)
            r.pop_back();
        return r;
    };
    cls.networkPath = dir;
    char* text = nullptr;
    int64_t node = ZEL_SQM_UNSET_NODE;
    int32_t os = cls.osType;
    SqmRetCode rc = SQMResolveRemotePath(ctx, asked.c_str(), &text, &node, &os);
    if (rc == ZEL_SQM_RC_ERR_MEM)
        return rc;
    if (rc == ZEL_SQM_RC_REMOTE_RESOLVED && text != nullptr) {
        cls.networkPath = trimmed(text);
        cls.hostNode = node;
        cls.osType = os;
        // The text is the file access layer's: no longer needed once copied.
        SqmState* st = ctx->state;
        if (st && !st->famTexts.empty() && st->famTexts.back() == text) {
            st->famTexts.pop_back();
            FamMemFree(static_cast<FamContext*>(ctx->famContext), text);
        }
    } else if (unsetNode(cls.hostNode) && onThisMachine(ctx, asked.c_str())) {
        // A directory of this machine handed without a host (a drive, an
        // absolute path): this machine's host, when the server knows it.
        int64_t own = 0;
        if (ownHostNode(ctx, own) == ZEL_SQM_RC_ERR_MEM)
            return ZEL_SQM_RC_ERR_MEM;
        if (own != 0)
            cls.hostNode = own;
    }
    std::string network = cls.networkPath;
    if (asked != dir)
        network += separator;
    text = nullptr;
    node = ZEL_SQM_UNSET_NODE;
    os = 0;
    rc = SQMResolveProxyIOPath(ctx, network.c_str(), &text, &node, &os);
    if (rc == ZEL_SQM_RC_ERR_MEM)
        return rc;
    if (rc == ZEL_SQM_RC_PROXY_RESOLVED && text != nullptr) {
        // The proxy's text is the caller's: it stays listed for the flush's
        // free callback.
        cls.networkPath = trimmed(text);
        cls.originHostNode = cls.hostNode;
        cls.originOsType = cls.osType;
        cls.hostNode = node;
        cls.osType = os;
    }
    return ZEL_SQM_RC_OK;
}

} // namespace

extern "C" {

ZEL_EXPORT SqmRetCode SQMAddObject(s_SQMModuleContext* ctx, const char* localPath,
                                   const char* archivePath, int64_t hostNode, int32_t osType,
                                   void* metadataList)
{
    SQM_FAULT("SQMAddObject");
    if (ctx == nullptr || localPath == nullptr)
        return ZEL_SQM_RC_ERR_PARAM;
    try {
        auto cls = std::make_unique<s_SQMClass>();
        std::string relative;
        if (!splitSource(localPath, osType, cls->sourcePath, relative))
            return ZEL_SQM_RC_ERR_PARAM;
        SqmState* st = stateOf(ctx);
        if (st == nullptr)
            return ZEL_SQM_RC_ERR_MEM;
        cls->hostNode = hostNode;
        cls->osType = osType;
        cls->archivePath = archivePath ? archivePath : "";
        SqmRetCode rc = resolveDirectory(ctx, cls->sourcePath, relative[0], *cls);
        if (rc != ZEL_SQM_RC_OK)
            return rc;
        if (unsetNode(cls->hostNode))
            return ZEL_SQM_RC_NOT_RESOLVED;

        SqmState::Key key{cls->hostNode, cls->osType, cls->sourcePath, cls->archivePath};
        auto found = st->open.find(key);
        s_SQMClass* target = found != st->open.end() ? found->second : cls.get();
        // Room first, so that nothing below can fail once the list is taken.
        st->replaced.reserve(st->replaced.size() + 1);
        auto known = target->byRelative.find(relative);
        if (known == target->byRelative.end()) {
            target->sources.reserve(target->sources.size() + 1);
            target->byRelative.emplace(relative, target->sources.size());
        }
        if (target == cls.get()) {
            st->classes.reserve(st->classes.size() + 1);
            st->open.emplace(key, target);
            st->classes.push_back(std::move(cls));
        }
        if (known == target->byRelative.end()) {
            target->sources.push_back({relative, metadataList});
        } else {
            SqmSource& src = target->sources[known->second];
            if (src.metadata && src.metadata != metadataList)
                st->replaced.push_back(src.metadata);
            src.metadata = metadataList;
        }
        return ZEL_SQM_RC_OK;
    } catch (const std::bad_alloc&) {
        return ZEL_SQM_RC_ERR_MEM;
    }
}

ZEL_EXPORT SqmRetCode SQMGetNextClass(s_SQMModuleContext* ctx, s_SQMClass** cls)
{
    SQM_FAULT("SQMGetNextClass");
    if (ctx == nullptr || cls == nullptr)
        return ZEL_SQM_RC_ERR_PARAM;
    *cls = nullptr;
    SqmState* st = ctx->state;
    if (st == nullptr || st->handedOut >= st->classes.size())
        return ZEL_SQM_RC_NOT_RESOLVED;
    s_SQMClass* c = st->classes[st->handedOut++].get();
    // Handed out: a later add of the same key opens a class of its own.
    st->open.erase(SqmState::Key{c->hostNode, c->osType, c->sourcePath, c->archivePath});
    *cls = c;
    return ZEL_SQM_RC_OK;
}

ZEL_EXPORT SqmRetCode SQMClassGetOsPath(const s_SQMClass* cls, const char** sourcePath,
                                        const char** networkPath, int64_t* hostNode,
                                        int32_t* osType, int64_t* originHostNode,
                                        int32_t* originOsType)
{
    SQM_FAULT("SQMClassGetOsPath");
    if (cls == nullptr)
        return ZEL_SQM_RC_ERR_PARAM;
    if (sourcePath)
        *sourcePath = cls->sourcePath.c_str();
    if (networkPath)
        *networkPath = cls->networkPath.c_str();
    if (hostNode)
        *hostNode = cls->hostNode;
    if (osType)
        *osType = cls->osType;
    if (originHostNode)
        *originHostNode = cls->originHostNode;
    if (originOsType)
        *originOsType = cls->originOsType;
    return ZEL_SQM_RC_OK;
}

ZEL_EXPORT SqmRetCode SQMClassGetArchivePath(const s_SQMClass* cls, const char** archivePath)
{
    SQM_FAULT("SQMClassGetArchivePath");
    if (cls == nullptr || archivePath == nullptr)
        return ZEL_SQM_RC_ERR_PARAM;
    *archivePath = cls->archivePath.c_str();
    return ZEL_SQM_RC_OK;
}

ZEL_EXPORT uint32_t SQMClassGetRelativePathCount(const s_SQMClass* cls)
{
    SqmRetCode injected;
    if (faulted("SQMClassGetRelativePathCount", injected) || cls == nullptr)
        return 0;
    return static_cast<uint32_t>(cls->sources.size());
}

ZEL_EXPORT SqmRetCode SQMClassGetRelativePath(const s_SQMClass* cls, uint32_t index,
                                              const char** relativePath, void** metadataList)
{
    SQM_FAULT("SQMClassGetRelativePath");
    if (cls == nullptr || index >= cls->sources.size())
        return ZEL_SQM_RC_ERR_PARAM;
    if (relativePath)
        *relativePath = cls->sources[index].relative.c_str();
    if (metadataList)
        *metadataList = cls->sources[index].metadata;
    return ZEL_SQM_RC_OK;
}

} // extern "C"

namespace {

// ---- Global paths ----------------------------------------------------------------

// A C-heap copy of a text; null when memory runs out.
char* heapCopy(const std::string& s)
{
    auto* p = static_cast<char*>(malloc(s.size() + 1));
    if (p)
        memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// The row's values into the record.
void putRow(s_SQMFsInfo* info, const ZelFamFsInfo* row)
{
    info->type = static_cast<int32_t>(row->number);
    info->separator = static_cast<int32_t>(row->platform);
    info->typeName = row->name;
    info->global = row->global;
    info->fsClass = row->fsClass;
    info->subType = row->subType;
    info->pathFormat = row->pathFormat;
}

// Fills the record from a global path as the layer splits it: the layer's
// answer (5 local, other refusals 13, 2 memory), the record untouched
// unless it is 0.
SqmRetCode splitInto(FamContext* fam, const char* globalPath, const char* hostName, s_SQMFsInfo* info)
{
    char *host = nullptr, *second = nullptr, *third = nullptr;
    const ZelFamFsInfo* row = nullptr;
    FamRetCode rc = ZelFamGetGlobalInfoFromGlobalPathMB(fam, globalPath, &host, &second, &third, &row);
    std::string h = host ? host : "", sec = second ? second : "", thr = third ? third : "";
    bool hasThird = third != nullptr;
    for (char* t : {host, second, third})
        if (t)
            FamMemFree(fam, t);
    if (rc == ZEL_FAM_RC_ERR_NOT_FOUND)
        return ZEL_SQM_RC_NOT_RESOLVED;
    if (rc == ZEL_FAM_RC_ERR_MEM)
        return ZEL_SQM_RC_ERR_MEM;
    if (rc != ZEL_FAM_RC_OK || row == nullptr)
        return ZEL_SQM_RC_ERR_PARAM;
    // A share names its share first, then the path within it; the host ":"
    // forms give the path on the host alone.
    std::string path = sec;
    int32_t shareLength = 0;
    if (row->pathFormat == 1) {
        shareLength = static_cast<int32_t>(sec.size());
        if (hasThird)
            path += "\\" + thr;
    }
    char* hostOut = heapCopy(hostName ? std::string(hostName) : h);
    char* pathOut = heapCopy(path);
    if (!hostOut || !pathOut) {
        free(hostOut);
        free(pathOut);
        return ZEL_SQM_RC_ERR_MEM;
    }
    putRow(info, row);
    info->shareLength = shareLength;
    info->host = hostOut;
    info->path = pathOut;
    info->remote = 1;
    return ZEL_SQM_RC_OK;
}

// A copy in the file-access context's memory; null when memory runs out.
char* famCopy(FamContext* fam, const std::string& s)
{
    auto* p = static_cast<char*>(FamMemAlloc(fam, s.size() + 1));
    if (p)
        memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

} // namespace

extern "C" {

ZEL_EXPORT SqmRetCode SQMInitModule(s_SQMModuleContext** ctx, void* camContext, void* famContext,
                                    SQMGetHostInfoCb getHostInfo, void* userData,
                                    SQMGetMountInfoCb getMountInfo, void* mountUserData,
                                    SQMResolveProxyIoCb resolveProxyIo,
                                    SQMGetLastErrorCb getLastError, void* proxyList)
{
    SQM_FAULT("SQMInitModule");
    if (ctx == nullptr)
        return ZEL_SQM_RC_ERR_PARAM;
    *ctx = nullptr;
    auto* c = static_cast<s_SQMModuleContext*>(calloc(1, sizeof(s_SQMModuleContext)));
    if (c == nullptr)
        return ZEL_SQM_RC_ERR_MEM;
    SqmState* st = stateOf(c);
    if (st == nullptr) {
        free(c);
        return ZEL_SQM_RC_ERR_MEM;
    }
    st->ownsRecord = true;
    c->camContext = camContext;
    c->famContext = famContext;
    c->getHostInfo = getHostInfo;
    c->userData = userData;
    c->getMountInfo = getMountInfo;
    c->mountUserData = mountUserData;
    c->resolveProxyIo = resolveProxyIo;
    c->getLastError = getLastError;
    c->proxyList = proxyList;
    *ctx = c;
    return ZEL_SQM_RC_OK;
}

ZEL_EXPORT SqmRetCode SQMSetProxyIOList(s_SQMModuleContext* ctx, void* proxyList)
{
    SQM_FAULT("SQMSetProxyIOList");
    if (ctx == nullptr)
        return ZEL_SQM_RC_ERR_PARAM;
    ctx->proxyList = proxyList;
    return ZEL_SQM_RC_OK;
}

ZEL_EXPORT SqmRetCode SQMFlushList(s_SQMModuleContext* ctx, SQMDeleteObjectCb deleteCb,
                                   SQMFreeCb freeCb)
{
    SQM_FAULT("SQMFlushList");
    if (ctx == nullptr)
        return ZEL_SQM_RC_ERR_PARAM;
    flush(ctx, deleteCb, freeCb, false);
    return ZEL_SQM_RC_OK;
}

ZEL_EXPORT SqmRetCode SQMRelease(s_SQMModuleContext* ctx, SQMDeleteObjectCb deleteCb,
                                 SQMFreeCb freeCb)
{
    SQM_FAULT("SQMRelease");
    if (ctx == nullptr)
        return ZEL_SQM_RC_ERR_PARAM;
    flush(ctx, deleteCb, freeCb, true);
    SqmState* st = ctx->state;
    bool owned = st != nullptr && st->ownsRecord;
    delete st;
    ctx->state = nullptr;
    if (owned)
        free(ctx);
    return ZEL_SQM_RC_OK;
}

ZEL_EXPORT SqmRetCode SQMResolveRemotePath(s_SQMModuleContext* ctx, const char* path, char** text,
                                           int64_t* hostNode, int32_t* osType)
{
    SQM_FAULT("SQMResolveRemotePath");
    if (ctx == nullptr || path == nullptr || text == nullptr || hostNode == nullptr ||
        osType == nullptr)
        return ZEL_SQM_RC_ERR_PARAM;
    auto* fam = static_cast<FamContext*>(ctx->famContext);
    std::string host;
    uint32_t type = 0, number = 0;
    const int32_t rc = mountOf(ctx, path, host, type, number);
    if (rc != 0 || fam == nullptr || !servedElsewhere(fam, type, number))
        return ZEL_SQM_RC_NOT_RESOLVED;

    SqmState* st = stateOf(ctx);
    if (st == nullptr || !roomFor(st->famTexts))
        return ZEL_SQM_RC_ERR_MEM;
    // The global path (the layer trims the caller's text during the call).
    std::string local(path);
    char* global = nullptr;
    const ZelFamFsInfo* info = nullptr;
    if (ZelFamGetGlobalPathFromLocalPathMB(fam, local.data(), &global, &info) != 0 ||
        global == nullptr) {
        if (global)
            FamMemFree(fam, global);
        return ZEL_SQM_RC_NOT_RESOLVED;
    }
    st->famTexts.push_back(global);

    int64_t node = ZEL_SQM_UNSET_NODE;
    if (host.size() >= kMaxHostName) {
        node = 0;
    } else if (ctx->getHostInfo) {
        int32_t shared = (info && info->fsClass == 8) ? static_cast<int32_t>(info->subType) : 0;
        int64_t n = ZEL_SQM_UNSET_NODE;
        int32_t unixType = 0, windowsType = 0;
        if (ctx->getHostInfo(ctx, host.c_str(), 0, shared, &n, &unixType, &windowsType) == 0)
            node = n;
    }
    *text = global;
    *hostNode = node;
    *osType = (info && info->platform == 2) ? 2 : 1;
    return ZEL_SQM_RC_REMOTE_RESOLVED;
}

ZEL_EXPORT SqmRetCode SQMResolveProxyIOPath(s_SQMModuleContext* ctx, const char* path, char** text,
                                            int64_t* hostNode, int32_t* osType)
{
    SQM_FAULT("SQMResolveProxyIOPath");
    if (ctx == nullptr || path == nullptr || text == nullptr || hostNode == nullptr ||
        osType == nullptr)
        return ZEL_SQM_RC_ERR_PARAM;
    if (ctx->resolveProxyIo == nullptr)
        return ZEL_SQM_RC_NOT_RESOLVED;
    SqmState* st = stateOf(ctx);
    if (st == nullptr || !roomFor(st->proxyTexts))
        return ZEL_SQM_RC_ERR_MEM;
    char* resolved = nullptr;
    int64_t node = ZEL_SQM_UNSET_NODE;
    int32_t os = 0;
    ctx->resolveProxyIo(ctx, path, &resolved, &node, &os, ctx->proxyList);
    if (resolved == nullptr)
        return ZEL_SQM_RC_NOT_RESOLVED;
    // Kept until the next flush, which frees it through the free callback.
    st->proxyTexts.push_back(resolved);
    *text = resolved;
    *hostNode = node;
    *osType = os;
    return ZEL_SQM_RC_PROXY_RESOLVED;
}

ZEL_EXPORT SqmRetCode SQMSplitGlobalPath(s_SQMModuleContext* ctx, const char* globalPath,
                                         const char* hostName, s_SQMFsInfo* info)
{
    SQM_FAULT("SQMSplitGlobalPath");
    if (ctx == nullptr || ctx->famContext == nullptr || globalPath == nullptr || info == nullptr)
        return ZEL_SQM_RC_ERR_PARAM;
    return splitInto(static_cast<FamContext*>(ctx->famContext), globalPath, hostName, info);
}

ZEL_EXPORT SqmRetCode SQMGetGlobalInfoFromLocaPath(s_SQMModuleContext* ctx, const char* localPath,
                                                   const char* hostName, char** globalPath,
                                                   char** second, s_SQMFsInfo* info)
{
    SQM_FAULT("SQMGetGlobalInfoFromLocaPath");
    if (ctx == nullptr || ctx->famContext == nullptr || localPath == nullptr || *localPath == '\0' ||
        globalPath == nullptr || second == nullptr || info == nullptr)
        return ZEL_SQM_RC_ERR_PARAM;
    auto* fam = static_cast<FamContext*>(ctx->famContext);
    // The layer trims the caller's text during the call: it works on a copy.
    std::string local(localPath);
    char* global = nullptr;
    const ZelFamFsInfo* row = nullptr;
    FamRetCode rc = ZelFamGetGlobalPathFromLocalPathMB(fam, local.data(), &global, &row);
    if (rc == ZEL_FAM_RC_OK && global != nullptr) {
        ZelFamGlobalPathInfoDetail detail{};
        std::string mountPoint;
        if (ZelFamGetGlobalPathInfoDetailFromLocalPathMB(fam, local.data(), &detail, nullptr) == ZEL_FAM_RC_OK &&
            detail.mountPoint != nullptr)
            mountPoint = detail.mountPoint;
        ZelFamReleaseGlobalPathInfoDetail(fam, &detail);
        char* mount = mountPoint.empty() ? nullptr : famCopy(fam, mountPoint);
        SqmRetCode r = (!mountPoint.empty() && mount == nullptr) ? ZEL_SQM_RC_ERR_MEM
                                                                 : splitInto(fam, global, nullptr, info);
        if (r != ZEL_SQM_RC_OK) {
            FamMemFree(fam, global);
            if (mount)
                FamMemFree(fam, mount);
            return r;
        }
        *globalPath = global;
        *second = mount;
        return ZEL_SQM_RC_OK;
    }
    if (global)
        FamMemFree(fam, global);
    if (rc == ZEL_FAM_RC_ERR_MEM)
        return ZEL_SQM_RC_ERR_MEM;
    // Not on a shared file system: the path tagged with its host.
    if (hostName == nullptr || *hostName == '\0')
        return ZEL_SQM_RC_NOT_RESOLVED;
    const ZelFamFsInfo* none = nullptr;
    ZelFamGetFsInfoFromFsType(fam, 0, &none);
    char* tagged = famCopy(fam, std::string(hostName) + "@" + localPath);
    char* hostOut = heapCopy(hostName);
    char* pathOut = heapCopy(localPath);
    if (!tagged || !hostOut || !pathOut || none == nullptr) {
        if (tagged)
            FamMemFree(fam, tagged);
        free(hostOut);
        free(pathOut);
        return ZEL_SQM_RC_ERR_MEM;
    }
    putRow(info, none);
    info->separator = localPath[0] == '/' ? 1 : 2;
    info->shareLength = 0;
    info->host = hostOut;
    info->path = pathOut;
    info->remote = 0;
    *globalPath = tagged;
    *second = nullptr;
    return ZEL_SQM_RC_OK;
}

ZEL_EXPORT SqmRetCode SQMCheckCompatibilityGlobalPathAndHostInfo(s_SQMModuleContext* ctx,
                                                                 const char* globalPath,
                                                                 SQMHostInfo host, uint32_t value,
                                                                 int32_t* result)
{
    (void)value; // carried for the server's hosts; the mask alone decides here
    SQM_FAULT("SQMCheckCompatibilityGlobalPathAndHostInfo");
    if (ctx == nullptr || ctx->famContext == nullptr || globalPath == nullptr || result == nullptr)
        return ZEL_SQM_RC_ERR_PARAM;
    auto* fam = static_cast<FamContext*>(ctx->famContext);
    char *h = nullptr, *second = nullptr, *third = nullptr;
    const ZelFamFsInfo* row = nullptr;
    FamRetCode rc = ZelFamGetGlobalInfoFromGlobalPathMB(fam, globalPath, &h, &second, &third, &row);
    for (char* t : {h, second, third})
        if (t)
            FamMemFree(fam, t);
    if (rc == ZEL_FAM_RC_ERR_MEM)
        return ZEL_SQM_RC_ERR_MEM;
    if (rc != ZEL_FAM_RC_OK || row == nullptr)
        return ZEL_SQM_RC_ERR_PARAM;
    const uint32_t mask = static_cast<uint32_t>(host.values[0]);
    const bool reached = mask == 0 || (row->number < 32 && (mask >> row->number) & 1u);
    *result = reached ? 1 : 0;
    return reached ? ZEL_SQM_RC_OK : ZEL_SQM_RC_NOT_RESOLVED;
}

ZEL_EXPORT SqmRetCode SQMFreeFsInfo(s_SQMModuleContext* ctx, s_SQMFsInfo* info)
{
    SQM_FAULT("SQMFreeFsInfo");
    if (ctx == nullptr || info == nullptr)
        return ZEL_SQM_RC_ERR_PARAM;
    free(info->host);
    free(info->path);
    info->host = nullptr;
    info->path = nullptr;
    return ZEL_SQM_RC_OK;
}

} // extern "C"
