// KOR::AddrInfo: resolves a host and a service for an IPv4 TCP connection
// and owns the resulting address list.
#pragma once

#include <netdb.h>

#include "zel/kor.h"

namespace KOR {

class ZEL_EXPORT AddrInfo {
public:
    AddrInfo() = default;
    AddrInfo(const char* node, const char* service);
    AddrInfo(const char* node, int port);
    ~AddrInfo();
    AddrInfo(const AddrInfo&) = delete;
    AddrInfo& operator=(const AddrInfo&) = delete;

    // Resolves with the hints AF_INET, SOCK_STREAM, IPPROTO_TCP. A null node
    // or service: KOR_E_INVALID_ARGUMENT, the list held stays. Otherwise the
    // list held is freed first; a refusal: KOR_E_GETADDRINFO "getaddrinfo()
    // failed", no list.
    void init(const char* node, const char* service);
    // The port as decimal text ("-5" for -5).
    void init(const char* node, int port);
    // The first entry; KOR_E_NO_ADDRINFO "AddrInfo not initialized" without
    // a list.
    const struct addrinfo& first() const;
    void clear();
    bool hasInfo() const { return info_ != nullptr; }

private:
    [[noreturn]] static void raiseNoInfo();
    struct addrinfo* info_ = nullptr;
};

} // namespace KOR
