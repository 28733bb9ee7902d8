// Event sources whose reports are syslog datagrams on the system log socket.
#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "internal.h"
#include "zel/win/eventlog.h"

namespace win {
using namespace detail;

namespace {

constexpr uint32_t kSourceMagic = 0x45564c47;
// Handles are heap EventSource objects. The magic field lets ReportEventW and
// DeregisterEventSource reject pointers that are not live sources, and it is zeroed before delete.
struct EventSource {
    uint32_t magic = kSourceMagic;
    std::string tag;
};

// n counts the terminator, so the string is sized n and then cut to n - 1. Null input, an empty
// string (n = 1) or a failure gives an empty result.
std::string utf8Of(LPCWSTR s)
{
    std::string out;
    if (!s)
        return out;
    int32_t n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return out;
    out.resize(static_cast<size_t>(n));
    WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

bool isLocalServer(LPCWSTR server)
{
    std::string s = utf8Of(server);
    size_t skip = 0;
    // Leading backslashes are dropped, so "\\HOST" and "HOST" compare alike, and an empty name
    // means this machine.
    while (skip < s.size() && s[skip] == '\\')
        ++skip;
    s = s.substr(skip);
    if (s.empty())
        return true;
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The zeroed buffer and the byte held back keep the name terminated even if gethostname
    // truncates it.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    for (char* p = host; *p; ++p)
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return s == "localhost" || s == host;
}

// EVENTLOG_ERROR_TYPE gives 3, which the header turns into "<11>".
int levelOf(WORD type)
{
    switch (type) {
    case EVENTLOG_ERROR_TYPE: return 3;         // err
    case EVENTLOG_WARNING_TYPE: return 4;       // warning
    case EVENTLOG_AUDIT_SUCCESS: return 5;      // notice
    case EVENTLOG_AUDIT_FAILURE: return 4;      // warning
    default: return 6;                          // info (0, 4 and anything else)
    }
}

} // namespace

HANDLE RegisterEventSourceW(LPCWSTR serverName, LPCWSTR sourceName)
{
    if (faultHit("RegisterEventSourceW"))
        return nullptr;
    if (!sourceName || !sourceName[0]) {
        setError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!isLocalServer(serverName)) {
        setError(RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    auto* s = new (std::nothrow) EventSource;
    if (!s) {
        setError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    s->tag = utf8Of(sourceName);
    return s;
}

BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, void*, WORD numStrings, DWORD,
                  LPCWSTR* strings, void*)
{
    auto* s = static_cast<EventSource*>(eventLog);
    if (!s || s->magic != kSourceMagic) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (faultHit("ReportEventW"))
        return FALSE;
    if (numStrings && !strings) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string text;
    // The insertion strings are joined with single spaces, and a null entry adds an empty string.
    for (WORD i = 0; i < numStrings; ++i) {
        if (i)
            text += ' ';
        text += utf8Of(strings[i]);
    }
    // The header glibc's syslog(3) writes: "<PRI>" then the local time as
    // "%h %e %T ", then "TAG[PID]: ".
    time_t now = ::time(nullptr);
    struct tm tmv;
    ::localtime_r(&now, &tmv);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%h %e %T ", &tmv);
    char head[96];
    std::snprintf(head, sizeof head, "<%d>%s", 8 | levelOf(type), stamp);
    char ids[48];
    // Puts the event id and category in the message as "[id/category] ".
    std::snprintf(ids, sizeof ids, "[%u/%u] ", static_cast<unsigned>(eventId), static_cast<unsigned>(category));
    std::string msg = std::string(head) + s->tag + "[" + std::to_string(::getpid()) + "]: " + ids + text;

    // ZEL_PLATFORM_EVENTLOG overrides the socket path, and a path too long for sun_path is refused
    // rather than cut.
    const char* path = std::getenv("ZEL_PLATFORM_EVENTLOG");
    if (!path || !path[0])
        path = "/dev/log";
    struct sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof addr.sun_path) {
        setError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    std::strcpy(addr.sun_path, path);
    // A fresh socket carries one datagram per report, so a missing log socket fails each report
    // with the mapped errno.
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        failErrno(errno);
        return FALSE;
    }
    ssize_t n;
    do
        n = ::sendto(fd, msg.data(), msg.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    while (n < 0 && errno == EINTR);
    // errno is read before close, which could overwrite it.
    int err = errno;
    ::close(fd);
    if (n < 0) {
        failErrno(err);
        return FALSE;
    }
    return TRUE;
}

BOOL DeregisterEventSource(HANDLE eventLog)
{
    if (faultHit("DeregisterEventSource"))
        return FALSE;
    auto* s = static_cast<EventSource*>(eventLog);
    if (!s || s->magic != kSourceMagic) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Zeroing magic before delete makes the magic checks in ReportEventW and DeregisterEventSource
    // reject this handle if its memory still holds the old object.
    s->magic = 0;
    delete s;
    return TRUE;
}

} // namespace win
