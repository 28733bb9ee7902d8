/*
 * Collects proxy I/O declarations from the server and finds the one that serves a path. load asks
 * first for the declarations with an unset node, then once per archiving platform node, and
 * appends each row to the owned vector through kAddRow. exists and getResolvedPath scan that
 * vector in load order, so the first match wins.
 */
#include "zel/camcpp/proxyiolist.h"

#include <string.h>

#include <memory>

#include "fields.h"
#include "ownedlist.h"
#include "proxyprefix.h"
#include "rowcallback.h"
#include "zel/cam/cam_commands.h"
#include "zel/camcpp/archivingplatformlist.h"
#include "zel/camcpp/session.h"

namespace ZEL {

namespace {

const uint32_t kColumns[] = {field::ProxyIo::ROOT_PATH, field::ProxyIo::H_NODE_TARGET,
                             field::ProxyIo::ROOT_PATH_TARGET, field::ProxyIo::H_OS_TYPE_TARGET,
                             field::END};

// Each row becomes an element of the list.
constexpr CamListRowCb kAddRow = rows::append<ProxyIoList, ProxyIo, CAMStr_ProxyIo>;

} // namespace

ProxyIoList::ProxyIoList(const Session* session) : List(session) {}

// Deep-copies every element. A null other yields an empty list with no Session.
ProxyIoList::ProxyIoList(const ProxyIoList* other)
    : List(static_cast<const Session*>(nullptr)),
      _proxies(other ? owned::copy(other->_proxies, [](const ProxyIo* p) { return new ProxyIo(*p); })
                     : std::vector<ProxyIo*>())
{
    if (other)
        List::operator=(*other); // the Session pointer alone
}

ProxyIoList::~ProxyIoList() { owned::release(_proxies); }

uint64_t ProxyIoList::getCount() const { return _proxies.size(); }

// If push_back throws, the unique_ptr deletes proxy, so the list takes ownership either way.
void ProxyIoList::add(ProxyIo* proxy)
{
    std::unique_ptr<ProxyIo> held(proxy);
    _proxies.push_back(proxy);
    held.release();
}

ProxyIo* ProxyIoList::at(uint64_t index) const { return index < _proxies.size() ? _proxies[index] : nullptr; }

void ProxyIoList::load(char const* domain)
{
    CAMModuleContext* cam = getCamCtx();
    CamRetCode rc = CAMGetProxyIoList(cam, CAM_UNSET_LONG, domain, kColumns, kAddRow, this);
    // A failing call throws its CamRetCode, and rows already appended stay in the list.
    if (rc != ZEL_CAM_RC_OK)
        throw rc;
    std::unique_ptr<IArchivingPlatformList> platforms(getSession()->getArchivingPlatformList());
    uint64_t count = platforms->getCount();
    for (uint64_t i = 0; i < count; ++i) {
        std::unique_ptr<IArchivingPlatform> platform(platforms->getArchivingPlatformByIndex(i));
        rc = CAMGetProxyIoList(cam, platform->getNode(), domain, kColumns, kAddRow, this);
        if (rc != ZEL_CAM_RC_OK)
            throw rc;
    }
}

ProxyIo* ProxyIoList::exists(char const* path) const
{
    if (path == nullptr)
        return nullptr;
    const char* p = path + proxyprefix::length(path);
    size_t pathLength = strlen(p);
    for (ProxyIo* proxy : _proxies) {
        const char* root = proxy->getRootPath();
        root += proxyprefix::length(root);
        size_t n = strlen(root);
        // Case-insensitive, with both prefixes dropped. Example: root "D:\Media\" (n 9, trimmed to
        // 8) serves "d:\media\a.wav", where the next char is '\', but not "D:\Mediax".
        if (n > pathLength || !textcase::equalNoCase(p, root, n))
            continue;
        // A root that ends with a separator serves what follows it.
        if (n > 0 && (root[n - 1] == '\\' || root[n - 1] == '/'))
            --n;
        char next = p[n];
        if (next == '\0' || next == '/' || next == '\\')
            return proxy;
    }
    return nullptr;
}

std::string ProxyIoList::getResolvedPath(char const* path) const
{
    if (path == nullptr)
        return std::string();
    for (ProxyIo* proxy : _proxies) {
        const char* root = proxy->getRootPath();
        // Unlike exists, the root must start the path exactly, with its prefix and in the same
        // case. A path with no match comes back unchanged.
        if (strncmp(path, root, strlen(root)) == 0)
            return proxy->getResolvedPath(path);
    }
    return path;
}

} // namespace ZEL
