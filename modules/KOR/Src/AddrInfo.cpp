// KOR::AddrInfo over the socket layer's getaddrinfo.
#include "zel/kor/AddrInfo.h"

#include <netinet/in.h>

#include <string>

#include "zel/kor/Exception.h"
#include "zel/win/winsock.h"

namespace KOR {

// Both constructors run init at once, so construction either yields a resolved address list or
// throws; the destructor frees the list through clear.
AddrInfo::AddrInfo(const char* node, const char* service)
{
    init(node, service);
}

AddrInfo::AddrInfo(const char* node, int port)
{
    init(node, port);
}

AddrInfo::~AddrInfo()
{
    clear();
}

// Null node or service is rejected before any old state is touched; only then is the previous list
// freed and an IPv4, TCP stream lookup made. If getaddrinfo then fails, info_ stays null, so a
// later first() raises.
void AddrInfo::init(const char* node, const char* service)
{
    if (!node)
        KOR_RAISE("AddrInfo::init", "node");
    if (!service)
        KOR_RAISE("AddrInfo::init", "service");
    clear();
    struct addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    struct addrinfo* list = nullptr;
    if (win::getaddrinfo(node, service, &hints, &list) != 0)
        KOR_RAISE(KOR_E_GETADDRINFO, "getaddrinfo() failed", Exception::ERROR_CLASS_SOCKET);
    info_ = list;
}

void AddrInfo::init(const char* node, int port)
{
    // The port is passed on as decimal text, e.g. 8080 becomes "8080"; the temporary string lives
    // until the inner init returns.
    init(node, std::to_string(port).c_str());
}

// Gives the head of the result list and raises instead of returning when init never succeeded or
// clear has run.
const struct addrinfo& AddrInfo::first() const
{
    if (!info_)
        raiseNoInfo();
    return *info_;
}

void AddrInfo::clear()
{
    if (info_) {
        win::freeaddrinfo(info_);
        // Nulling after the free makes a second clear, such as the destructor's after an explicit
        // clear, do nothing.
        info_ = nullptr;
    }
}

void AddrInfo::raiseNoInfo()
{
    KOR_RAISE(KOR_E_NO_ADDRINFO, "AddrInfo not initialized", Exception::ERROR_CLASS_KOR);
}

} // namespace KOR
