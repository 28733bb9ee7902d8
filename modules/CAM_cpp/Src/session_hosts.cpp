// The Session's host look-ups: host records, the host cache, and the host
// that serves a path.
#include <string.h>

#include <memory>

#include "textcase.h"
#include "zel/camcpp/hostinfo.h"
#include "zel/camcpp/proxyiolist.h"
#include "zel/camcpp/session.h"
#include "zel/fam/fam.h"
#include "zel/fam/fam_obj.h"
#include "zel/win/winsock.h"

namespace ZEL {

namespace {

// The log location shared by both getHNodeFromPath variants.
constexpr char kFromPath[] = "Session::getHNodeFromPath()";
// Host names are built in 256 bytes: one of 256 characters or more is none.
constexpr size_t kHostNameMax = 255;

// The host a network mount names: its first text up to the first ':'; a
// text without one names the host after a leading "\\" or "//" up to the
// next separator, else it is the host itself.
std::string mountHost(const char* first)
{
    if (first == nullptr)
        return std::string();
    // The colon rule comes first: "srv:/export" gives "srv", and so does "\\srv:x" give "\\srv".
    if (const char* colon = strchr(first, ':'))
        return std::string(first, static_cast<size_t>(colon - first));
    // "\\srv\share" and "//srv/share" give "srv"; with no later separator, strcspn takes the rest,
    // so "//srv" also gives "srv".
    if ((first[0] == '\\' && first[1] == '\\') || (first[0] == '/' && first[1] == '/')) {
        const char* start = first + 2;
        size_t n = strcspn(start, "\\/");
        return std::string(start, n);
    }
    return first;
}

} // namespace

// A null name falls back to the server's name; the unique_ptr frees the record if load throws.
IHostInfo* Session::getHostInfo(char const* hostName) const
{
    log(CAM_LOG_DEBUG, "Session::getHostInfo()", "");
    std::string name = hostName ? hostName : getServerName();
    auto host = std::make_unique<HostInfo>(this);
    host->load(name.c_str(), ZEL_TRUE);
    return host.release();
}

// Matching ignores case because the name is uppercased first. It is compared with each cached
// record's platform name and with the text first asked for. A miss fetches the record and caches
// it, so later calls need no server round trip.
int64_t Session::getHostNode(const std::string& hostName)
{
    std::string upper = textcase::upper(hostName);
    for (const CachedHost& cached : m_hostCache)
        if (upper == cached.info->getPlatformName() || upper == cached.requested)
            return cached.info->getPlatformNode();
    auto host = std::make_unique<HostInfo>(this);
    host->fetch(upper);
    // After reserving, push_back does not reallocate. Until release hands the record to the cache,
    // the unique_ptr frees it on any throw.
    m_hostCache.reserve(m_hostCache.size() + 1);
    m_hostCache.push_back(CachedHost{upper, host.get()});
    return host.release()->getPlatformNode();
}

// A failed mount query is treated as type 0, the local machine. Type 1 takes the host from the
// mount text, and other types leave the host empty. Both returned strings are freed with
// FamMemFree on every path.
int64_t Session::getHNodeFromPath_NoThrow(const std::string& path, std::string* hostName, ZEL_bool_t useProxies)
{
    auto* fam = static_cast<FamContext*>(getFamContext());
    char* first = nullptr;
    char* second = nullptr;
    uint32_t type = 0, number = 0;
    if (FamGetMountInfoMB(fam, path.c_str(), &first, &second, &type, &number) != ZEL_FAM_RC_OK) {
        log(CAM_LOG_ERROR, kFromPath, "GetMountInfo failed");
        type = 0;
        number = 0;
    }
    std::string host;
    if (type == 0) {
        // Zero-filled, with a byte spare for the terminator; only a return of 0 from gethostname
        // is taken as a name.
        char name[kHostNameMax + 1] = {0};
        if (win::gethostname(name, sizeof name) == 0)
            host = name;
    } else if (type == 1) {
        host = mountHost(first);
    }
    if (first)
        FamMemFree(fam, first);
    if (second)
        FamMemFree(fam, second);
    // Only a mount text can be this long: a 300-character host is cleared, the caller gets "", and
    // the node is 0 without any look-up.
    bool none = host.size() > kHostNameMax;
    if (none)
        host.clear();
    if (hostName)
        *hostName = host;
    int64_t node = none ? 0 : getHostNode(host);
    // The cached proxy list is consulted only when no positive node was found and proxies were
    // asked for.
    if (node > 0 || useProxies != ZEL_TRUE)
        return node;
    if (ProxyIo* proxy = getProxyIoList_Cache()->exists(path.c_str()))
        return static_cast<int64_t>(proxy->getTargetHostNode());
    return node;
}

// Same look-up with proxies. A node of 0 or less is logged with the host and path, then thrown as
// ZEL_CAM_RC_ERR_NOT_FOUND.
int64_t Session::getHNodeFromPath(const std::string& path)
{
    std::string host;
    int64_t node = getHNodeFromPath_NoThrow(path, &host, ZEL_TRUE);
    if (node > 0)
        return node;
    std::string text = "Path inaccessible to ZEL : No Agents nor ProxyIo declared to manage host '" + host +
                       "' used in path " + path;
    log(CAM_LOG_ERROR, kFromPath, text.c_str());
    throw ZEL_CAM_RC_ERR_NOT_FOUND;
}

// The returned pointer stays valid only while m_hostName is left unchanged.
char const* Session::getHostName() const { return m_hostName.c_str(); }
ZEL_bool_t Session::hostIsPlatform() { return m_hostIsPlatform; }
int64_t Session::getHNodeLocal() { return m_hNodeLocal; }

} // namespace ZEL
