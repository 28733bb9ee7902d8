/*
 * ZEL::ProxyIoList: the proxy declarations the server returns for a domain,
 * in load order (those without a host first, then each archiving
 * platform's), owned; and the look-up of the declaration that serves a
 * path. Used inside the Session (its cache) and lent to the storage-class
 * service.
 */
#ifndef ZEL_CAMCPP_PROXYIOLIST_H
#define ZEL_CAMCPP_PROXYIOLIST_H

#include <stdint.h>

#include <string>
#include <vector>

#include "zel/camcpp/list.h"
#include "zel/camcpp/proxyio.h"

namespace ZEL {

class ZEL_EXPORT ProxyIoList : public List {
public:
    ProxyIoList(const Session* session);
    // A deep copy (every declaration copied); the Session pointer shared.
    ProxyIoList(const ProxyIoList* other);
    ~ProxyIoList() override;

    uint64_t getCount() const override;
    // Takes the declaration over and appends it.
    void add(ProxyIo* proxy);
    // get_proxyio_list with the unset host node, then once per archiving
    // platform in list order, all into this list; the first failure throws
    // the server client's code, nothing logged (rows read before it stay).
    void load(char const* domain);
    // The first declaration whose root (prefix dropped) begins the path
    // (prefix dropped) without regard to case, at a separator or the path's
    // end; null when none (or for a null path). Owned by the list.
    ProxyIo* exists(char const* path) const;
    // The first declaration whose root, as stored, begins the path (case
    // and prefix kept, no boundary test) resolves it; else the path itself
    // (empty for null).
    std::string getResolvedPath(char const* path) const;
    // The declaration at an index, owned by the list; null past the end.
    ProxyIo* at(uint64_t index) const;

private:
    ProxyIoList(const ProxyIoList&) = delete;
    ProxyIoList& operator=(const ProxyIoList&) = delete;

    std::vector<ProxyIo*> _proxies;
};

} // namespace ZEL

#endif
