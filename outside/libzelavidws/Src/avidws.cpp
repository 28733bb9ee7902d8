// libzelavidws: handles, connection settings, the HTTP exchange over
// libcurl and the calls (zel/avidws.h).
#include "zel/avidws.h"

#include <curl/curl.h>
#include <libxml/parser.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "reply.h"
#include "zel/zel_wait.h"

// Per-handle state: the caller's allocator pair, used for every text and array handed out; the log
// callback; and the connection settings written by AvidWSSetConnectionInfo, whose connectionSet
// gates every service call.
struct AvidWSModule {
    ZelMallocCb mallocCb = nullptr;
    ZelFreeCb freeCb = nullptr;
    AvidWSLogCb log = nullptr;
    void* logUser = nullptr;
    bool connectionSet = false;
    std::string host;
    int32_t port = 0;
    std::string user;
    std::string password;
    // Unscaled defaults; AvidWSInitModule replaces both with values derived from the wait scale.
    long connectMs = 10000;
    long callMs = 60000;
};

namespace {

// The least connect and call time-out, whatever the test time scale.
constexpr long kLeastTimeoutMs = 1000;

using avidws::Op;

// The first start's result is kept, so a failed curl_global_init is never retried: each later call
// sees the same failure.
std::once_flag gStartOnce;
CURLcode gStart = CURLE_FAILED_INIT;

// libcurl's and libxml2's process-wide state, started once; never stopped
// (other libraries of the process may use them until it ends).
bool startProcessState()
{
    std::call_once(gStartOnce, [] {
        xmlInitParser();
        gStart = curl_global_init(CURL_GLOBAL_DEFAULT);
    });
    return gStart == CURLE_OK;
}

// Zeroes the bytes before clearing, so the text does not stay in the string's buffer;
// explicit_bzero is not removed by the optimiser the way a plain memset before a clear may be.
void wipe(std::string& s)
{
    if (!s.empty())
        explicit_bzero(s.data(), s.size());
    s.clear();
}

// The format attribute lets the compiler check each call's arguments against its format.
void logLine(AvidWSModule* m, uint32_t line, ZelLogSeverity severity, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

// Without a callback nothing is formatted. The text is cut to 1023 characters, and the callback
// gets this file's name with the line the caller passes.
void logLine(AvidWSModule* m, uint32_t line, ZelLogSeverity severity, const char* fmt, ...)
{
    if (m->log == nullptr)
        return;
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    m->log(m->logUser, __FILE__, line, severity, text);
}

// A host as a URL takes it: a name of letters, digits, '.', '-', '_', or an
// IPv6 address in brackets; nothing that could end the authority.
bool hostAccepted(const char* host)
{
    const size_t n = std::strlen(host);
    // An empty host is refused, and so is one longer than AVIDWS_MAX_HOST.
    if (n == 0 || n > AVIDWS_MAX_HOST)
        return false;
    if (host[0] == '[') {
        // A bracketed host needs at least one character between the brackets, so "[]" is refused;
        // inside, only hex digits, ':' and '.' are allowed, so "[::1]" passes.
        if (n < 3 || host[n - 1] != ']')
            return false;
        for (size_t i = 1; i + 1 < n; ++i) {
            const char c = host[i];
            if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'))
                return false;
        }
        return true;
    }
    // A name host such as "srv-01.local" passes, while "a@b" or "srv/x" fails on its first other
    // character.
    for (size_t i = 0; i < n; ++i) {
        const char c = host[i];
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'))
            return false;
    }
    return true;
}

// A ':' would split the basic credentials, so it is refused, as are control characters and DEL; an
// empty user passes.
bool userAccepted(const char* user)
{
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(user); *p; ++p)
        if (*p == ':' || *p < 0x20 || *p == 0x7f)
            return false;
    return true;
}

// Uses the caller's allocator when one was given, so the caller can free with its own; the copy
// includes the terminator. Returns null when the allocation fails.
char* copyText(AvidWSModule* m, const std::string& s)
{
    void* p = m->mallocCb ? m->mallocCb(s.size() + 1) : std::malloc(s.size() + 1);
    if (p != nullptr)
        std::memcpy(p, s.c_str(), s.size() + 1);
    return static_cast<char*>(p);
}

// Ignores null and uses the same allocator choice as copyText, so every handed-out text goes back
// to the allocator that made it.
void freeText(AvidWSModule* m, char* p)
{
    if (p == nullptr)
        return;
    if (m->freeCb)
        m->freeCb(p);
    else
        std::free(p);
}

void freeMem(AvidWSModule* m, void* p)
{
    if (p == nullptr)
        return;
    if (m->freeCb)
        m->freeCb(p);
    else
        std::free(p);
}

// A zeroed array of n records from the handle's allocator; null for none.
template <class T>
T* allocArray(AvidWSModule* m, size_t n)
{
    // Zero records give null, which callers take as an empty result with count 0. The size check
    // refuses any n whose n * sizeof(T) would wrap.
    if (n == 0 || n > SIZE_MAX / sizeof(T))
        return nullptr;
    void* p = m->mallocCb ? m->mallocCb(n * sizeof(T)) : std::malloc(n * sizeof(T));
    if (p != nullptr)
        std::memset(p, 0, n * sizeof(T));
    return static_cast<T*>(p);
}

// Also frees partly filled arrays: allocArray zeroed them, so entries not yet reached have null
// attributes and count 0 and are skipped, and null texts are ignored by freeText.
void freeAttributes(AvidWSModule* m, AssetAttributes* results, int32_t count)
{
    if (results == nullptr)
        return;
    for (int32_t i = 0; i < count; ++i) {
        // The null test on attributes stops the inner loop for an entry whose array was never
        // allocated.
        for (int32_t k = 0; k < results[i].count && results[i].attributes; ++k) {
            freeText(m, results[i].attributes[k].name);
            freeText(m, results[i].attributes[k].value);
        }
        freeMem(m, results[i].attributes);
    }
    freeMem(m, results);
}

void freeProfiles(AvidWSModule* m, ProfileDetail* p, int32_t count)
{
    if (p == nullptr)
        return;
    for (int32_t i = 0; i < count; ++i) {
        freeText(m, p[i].name);
        freeText(m, p[i].resolution);
    }
    freeMem(m, p);
}

void freeFiles(AvidWSModule* m, FileLocation* f, int32_t count)
{
    if (f == nullptr)
        return;
    for (int32_t i = 0; i < count; ++i) {
        freeText(m, f[i].mobId);
        freeText(m, f[i].name);
        freeText(m, f[i].path);
        freeText(m, f[i].workspace);
        freeText(m, f[i].resolution);
    }
    freeMem(m, f);
}

// Takes the list by value; the caller's copy keeps its now dangling pointer.
void freeReservations(AvidWSModule* m, const ReservationList& list)
{
    if (list.entries == nullptr)
        return;
    for (uint32_t i = 0; i < list.count; ++i) {
        freeText(m, list.entries[i].user);
        freeText(m, list.entries[i].expiry);
        freeText(m, list.entries[i].target);
    }
    freeMem(m, list.entries);
}

// The caller's copy of the assets of a reply; AVIDWS_RC_OK or
// AVIDWS_RC_NO_MEMORY (nothing handed out then).
uint32_t copyAssets(AvidWSModule* m, const std::vector<avidws::Asset>& assets, AssetAttributes** results,
                    int32_t* count)
{
    // The callers bound the size first (idCount up to 65536, or INT32_MAX), so the cast does not
    // wrap.
    const int32_t n = static_cast<int32_t>(assets.size());
    AssetAttributes* out = allocArray<AssetAttributes>(m, assets.size());
    // An empty reply gives AVIDWS_RC_OK with *results null and *count 0.
    if (n > 0 && out == nullptr)
        return AVIDWS_RC_NO_MEMORY;
    for (int32_t i = 0; i < n; ++i) {
        const auto& src = assets[static_cast<size_t>(i)].attributes;
        // An asset with no attributes keeps a null array and count 0.
        if (src.empty())
            continue;
        out[i].attributes = allocArray<AssetAttribute>(m, src.size());
        if (out[i].attributes == nullptr) {
            // The whole array can be freed because the entries past i are still zero.
            freeAttributes(m, out, n);
            return AVIDWS_RC_NO_MEMORY;
        }
        // The count is set before the texts are copied, so on a failure freeAttributes frees the
        // texts already copied for this entry and skips the zeroed rest.
        out[i].count = static_cast<int32_t>(src.size());
        for (size_t k = 0; k < src.size(); ++k) {
            AssetAttribute& a = out[i].attributes[k];
            a.group = src[k].group;
            a.name = copyText(m, src[k].name);
            a.value = copyText(m, src[k].value);
            if (a.name == nullptr || a.value == nullptr) {
                freeAttributes(m, out, n);
                return AVIDWS_RC_NO_MEMORY;
            }
        }
    }
    *results = out;
    *count = n;
    return AVIDWS_RC_OK;
}

// The request items naming the attributes wanted; false for a null name or a group
// that is neither system nor user.
bool specItems(const AttributeSpec* specs, int32_t specCount, std::vector<avidws::RequestItem>& items)
{
    // Refuses a negative count, a null array with a positive count, and more than 4096 specs; zero
    // specs with a null array add nothing and pass.
    if (specCount < 0 || (specCount > 0 && specs == nullptr) || specCount > 4096)
        return false;
    for (int32_t i = 0; i < specCount; ++i) {
        if (specs[i].name == nullptr || (specs[i].group != AVIDWS_GROUP_SYSTEM && specs[i].group != AVIDWS_GROUP_USER))
            return false;
        // Each spec becomes a "want" item whose group is sent as decimal text.
        items.push_back({"want", {{"group", std::to_string(specs[i].group)}, {"name", specs[i].name}}});
    }
    return true;
}

// Logs the refusal; callers turn false into AVIDWS_RC_BAD_ARGUMENT.
bool ready(AvidWSModule* m, const char* op)
{
    if (m->connectionSet)
        return true;
    logLine(m, __LINE__, ZEL_LOG_SEV_ERROR, "%s: no connection set (result %d)", op, AVIDWS_RC_BAD_ARGUMENT);
    return false;
}

// body gathers the reply across callbacks; over marks a reply that would pass kMaxReply.
struct Sink {
    std::string body;
    bool over = false;
};

size_t onData(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    // Comparing n with the room left, and not body.size() + n with the limit, cannot overflow, and
    // body.size() never passes kMaxReply, so the subtraction does not wrap.
    if (n > avidws::kMaxReply - sink->body.size()) {
        sink->over = true;
        return 0; // ends the transfer with a write error
    }
    sink->body.append(data, n);
    return n;
}

// One call on the wire: posts the operation's document and reads the
// reply. AVIDWS_RC_OK with *reply read, or the failure (logged).
uint32_t exchange(AvidWSModule* m, Op op, const std::vector<std::pair<std::string, std::string>>& args,
                  avidws::Reply* reply, const std::vector<avidws::RequestItem>& items = {})
{
    const char* name = avidws::opName(op);
    // A port of 0 means the HTTP default, 80.
    const int32_t port = m->port == 0 ? 80 : m->port;
    CURL* c = curl_easy_init();
    if (c == nullptr) {
        logLine(m, __LINE__, ZEL_LOG_SEV_ERROR, "%s %s:%d failed: no transfer handle (result %d)", name,
                m->host.c_str(), port, AVIDWS_RC_TRANSPORT);
        return AVIDWS_RC_TRANSPORT;
    }
    // The host was checked by hostAccepted, so it cannot add a path, user or port to the URL.
    const std::string url = "http://" + m->host + ":" + std::to_string(port) + "/avidws";
    const std::string body = avidws::requestBody(op, args, items);
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/xml; charset=utf-8");
    // An empty "Expect:" header stops libcurl from sending Expect: 100-continue with the POST body
    // and waiting for the server's go-ahead.
    headers = curl_slist_append(headers, "Expect:");
    char error[CURL_ERROR_SIZE] = "";
    Sink sink;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Only plain HTTP is allowed, whatever the URL says.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    // No signals for time-outs, which libcurl needs when the caller runs threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROXY, ""); // straight to the service
    // Redirects are not followed: a 3xx answer reaches the status check below and fails as an HTTP
    // status.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl does not copy POSTFIELDS, so body must live until curl_easy_perform returns; as a
    // local it does.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(c, CURLOPT_USERNAME, m->user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, m->password.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, m->connectMs);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, m->callMs);
    // Ends the transfer early when the server announces a longer body; onData catches bodies sent
    // without a length.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(avidws::kMaxReply));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    const CURLcode res = curl_easy_perform(c);
    long status = 0;
    // The status stays 0 when no response arrived.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // The handle refers to the header list until it is cleaned up, so the list is freed only
    // after.
    curl_easy_cleanup(c);
    curl_slist_free_all(headers);

    uint32_t rc = AVIDWS_RC_OK;
    std::string why;
    // The size check comes first: onData's 0 return shows as a write error, which would otherwise
    // be reported as a transport failure.
    if (sink.over || res == CURLE_FILESIZE_EXCEEDED) {
        rc = AVIDWS_RC_BAD_REPLY;
        why = "reply over 16 MiB";
    } else if (res != CURLE_OK) {
        rc = AVIDWS_RC_TRANSPORT;
        why = error[0] ? error : curl_easy_strerror(res);
    } else if (status != 200) {
        rc = AVIDWS_RC_HTTP_STATUS;
        why = status == 401 ? "HTTP status 401: credentials refused" : "HTTP status " + std::to_string(status);
    } else if (!avidws::readReply(op, sink.body.data(), sink.body.size(), reply, &why)) {
        rc = AVIDWS_RC_BAD_REPLY;
    } else {
        // With a reply read, the result is the service's own code from it.
        rc = reply->rc;
        if (rc != AVIDWS_RC_OK)
            why = rc == AVIDWS_RC_NOT_FOUND ? "the service found nothing" : "the service answered " + std::to_string(rc);
    }
    // Every call leaves a debug line; the error line follows only when there is a reason.
    logLine(m, __LINE__, ZEL_LOG_SEV_DEBUG, "%s %s:%d HTTP %ld result %u", name, m->host.c_str(), port, status, rc);
    if (!why.empty())
        logLine(m, __LINE__, ZEL_LOG_SEV_ERROR, "%s %s:%d failed: %s (result %u)", name, m->host.c_str(), port,
                why.c_str(), rc);
    return rc;
}

} // namespace

extern "C" {

// Allocator callbacks must be given all three or none, and reserved must be 0. A null handle
// pointer is refused before any process state is started.
ZEL_EXPORT uint32_t AvidWSInitModule(ZelMallocCb mallocCb, ZelReallocCb reallocCb, ZelFreeCb freeCb,
                                     AvidWSHandle* handle, uint32_t reserved)
{
    const int given = (mallocCb != nullptr) + (reallocCb != nullptr) + (freeCb != nullptr);
    if (handle == nullptr || reserved != 0 || (given != 0 && given != 3))
        return AVIDWS_RC_BAD_ARGUMENT;
    try {
        // libcurl and libxml2 are started before the handle exists; if libcurl fails to start, no
        // handle is made.
        if (!startProcessState())
            return AVIDWS_RC_TRANSPORT;
        // The catch below also covers any throw outside the nothrow new.
        auto* m = new (std::nothrow) AvidWSModule;
        if (m == nullptr)
            return AVIDWS_RC_NO_MEMORY;
        m->mallocCb = mallocCb;
        m->freeCb = freeCb;
        // Scaled time-outs stay above a second: a test's time scale must
        // not turn a loaded machine's slow answer into a transport error.
        const int64_t scale = zel::waitScale();
        // For example, scale 20 gives 10000 / 20 = 500, raised to 1000, and 60000 / 20 = 3000 for
        // the call.
        m->connectMs = std::max<long>(kLeastTimeoutMs, static_cast<long>(10000 / scale));
        m->callMs = std::max<long>(kLeastTimeoutMs, static_cast<long>(60000 / scale));
        *handle = m;
        return AVIDWS_RC_OK;
    } catch (...) {
        return AVIDWS_RC_NO_MEMORY;
    }
}

// Clearing the callback also drops its user data.
ZEL_EXPORT uint32_t AvidWSSetLogCb(AvidWSHandle handle, AvidWSLogCb callback, void* userData)
{
    if (handle == nullptr)
        return AVIDWS_RC_BAD_ARGUMENT;
    handle->log = callback;
    handle->logUser = callback ? userData : nullptr;
    return AVIDWS_RC_OK;
}

// A null pointer or an already closed handle returns OK, and *handle is set to null, so a second
// close does nothing.
ZEL_EXPORT uint32_t AvidWSCloseModule(AvidWSHandle* handle)
{
    if (handle == nullptr || *handle == nullptr)
        return AVIDWS_RC_OK;
    // The password is wiped before its storage is freed.
    wipe((*handle)->password);
    delete *handle;
    *handle = nullptr;
    return AVIDWS_RC_OK;
}

// A null user or password is taken as empty. Every check runs before any change, so a refused call
// keeps the earlier settings.
ZEL_EXPORT uint32_t AvidWSSetConnectionInfo(AvidWSHandle handle, const char* host, int32_t port, const char* user,
                                            const char* password)
{
    if (handle == nullptr || host == nullptr)
        return AVIDWS_RC_BAD_ARGUMENT;
    if (user == nullptr)
        user = "";
    if (password == nullptr)
        password = "";
    if (!hostAccepted(host) || port < 0 || port > 65535 || !userAccepted(user)) {
        logLine(handle, __LINE__, ZEL_LOG_SEV_ERROR, "SetConnectionInfo refused: host, port or user out of range (result %d)",
                AVIDWS_RC_BAD_ARGUMENT);
        return AVIDWS_RC_BAD_ARGUMENT;
    }
    try {
        // All copies are made before anything changes: if one throws, the handle is untouched. The
        // old password is wiped in place, then swapped into newPassword and destroyed empty.
        std::string newHost(host), newUser(user), newPassword(password);
        wipe(handle->password);
        handle->host.swap(newHost);
        handle->user.swap(newUser);
        handle->password.swap(newPassword);
        handle->port = port;
        handle->connectionSet = true;
        return AVIDWS_RC_OK;
    } catch (...) {
        return AVIDWS_RC_NO_MEMORY;
    }
}

// Both reserved values must be 0, and a connection must be set.
ZEL_EXPORT uint32_t AvidWSCheckLocalHost(AvidWSHandle handle, AvidWSWorkgroupDetail* detail, uint32_t reserved1,
                                         uint32_t reserved2)
{
    if (handle == nullptr || detail == nullptr || reserved1 != 0 || reserved2 != 0)
        return AVIDWS_RC_BAD_ARGUMENT;
    if (!handle->connectionSet) {
        logLine(handle, __LINE__, ZEL_LOG_SEV_ERROR, "CheckLocalHost: no connection set (result %d)",
                AVIDWS_RC_BAD_ARGUMENT);
        return AVIDWS_RC_BAD_ARGUMENT;
    }
    try {
        char name[AVIDWS_MAX_HOST + 1] = "";
        // Passing one byte less than the array keeps its last byte zero, since gethostname may
        // leave a cut name unterminated; on failure an empty host is sent.
        if (gethostname(name, sizeof name - 1) != 0)
            name[0] = '\0';
        avidws::Reply reply;
        const uint32_t rc = exchange(handle, Op::CheckLocalHost, {{"host", name}}, &reply);
        if (rc != AVIDWS_RC_OK)
            return rc;
        char* workgroup = copyText(handle, reply.workgroupName);
        char* host = copyText(handle, reply.hostName);
        // Both texts are handed out or neither is.
        if (workgroup == nullptr || host == nullptr) {
            freeText(handle, workgroup);
            freeText(handle, host);
            return AVIDWS_RC_NO_MEMORY;
        }
        detail->workgroupName = workgroup;
        detail->hostName = host;
        return AVIDWS_RC_OK;
    } catch (...) {
        return AVIDWS_RC_NO_MEMORY;
    }
}

// The detail is taken by value: the caller's pointers are left dangling and must not be freed
// again.
ZEL_EXPORT uint32_t AvidWSMemFreeWorkgroupDetail(AvidWSHandle handle, AvidWSWorkgroupDetail detail)
{
    if (handle == nullptr)
        return AVIDWS_RC_BAD_ARGUMENT;
    freeText(handle, detail.workgroupName);
    freeText(handle, detail.hostName);
    return AVIDWS_RC_OK;
}

ZEL_EXPORT uint32_t AvidWSGetProfile(AvidWSHandle handle, const char* workgroup, ProfileDetail** profiles,
                                     int32_t* count)
{
    if (handle == nullptr || workgroup == nullptr || profiles == nullptr || count == nullptr)
        return AVIDWS_RC_BAD_ARGUMENT;
    if (!ready(handle, "GetProfile"))
        return AVIDWS_RC_BAD_ARGUMENT;
    try {
        avidws::Reply reply;
        const uint32_t rc = exchange(handle, Op::GetProfile, {{"workgroup", workgroup}}, &reply);
        if (rc != AVIDWS_RC_OK)
            return rc;
        // The count must fit the int32_t handed back.
        if (reply.profiles.size() > INT32_MAX)
            return AVIDWS_RC_BAD_REPLY;
        const int32_t n = static_cast<int32_t>(reply.profiles.size());
        ProfileDetail* out = allocArray<ProfileDetail>(handle, reply.profiles.size());
        // An empty reply gives *profiles null and *count 0.
        if (n > 0 && out == nullptr)
            return AVIDWS_RC_NO_MEMORY;
        for (int32_t i = 0; i < n; ++i) {
            out[i].name = copyText(handle, reply.profiles[static_cast<size_t>(i)].name);
            out[i].resolution = copyText(handle, reply.profiles[static_cast<size_t>(i)].resolution);
            if (out[i].name == nullptr || out[i].resolution == nullptr) {
                // Freeing all n entries works because the ones not yet filled are still zero.
                freeProfiles(handle, out, n);
                return AVIDWS_RC_NO_MEMORY;
            }
        }
        *profiles = out;
        *count = n;
        return AVIDWS_RC_OK;
    } catch (...) {
        return AVIDWS_RC_NO_MEMORY;
    }
}

ZEL_EXPORT uint32_t AvidWSMemFreeProfileDetails(AvidWSHandle handle, ProfileDetail* profiles, int32_t count)
{
    if (handle == nullptr)
        return AVIDWS_RC_BAD_ARGUMENT;
    freeProfiles(handle, profiles, count);
    return AVIDWS_RC_OK;
}

// jobNumber may be null, and it is written only on success.
ZEL_EXPORT uint32_t AvidWSJobUsingProfile(AvidWSHandle handle, uint32_t reserved, const char* profile,
                                          const char* workgroup, const char* mobId, uint32_t* jobNumber)
{
    if (handle == nullptr || reserved != 0 || profile == nullptr || workgroup == nullptr || mobId == nullptr)
        return AVIDWS_RC_BAD_ARGUMENT;
    if (!ready(handle, "JobUsingProfile"))
        return AVIDWS_RC_BAD_ARGUMENT;
    try {
        avidws::Reply reply;
        const uint32_t rc = exchange(handle, Op::JobUsingProfile,
                                     {{"profile", profile}, {"workgroup", workgroup}, {"mobid", mobId}}, &reply);
        if (rc == AVIDWS_RC_OK && jobNumber != nullptr)
            *jobNumber = reply.jobNumber;
        return rc;
    } catch (...) {
        return AVIDWS_RC_NO_MEMORY;
    }
}

ZEL_EXPORT uint32_t AvidWSGetAttributes(AvidWSHandle handle, uint32_t assetManager, const char* workgroup,
                                        const char* const* mobIds, int32_t idCount, const AttributeSpec* specs,
                                        int32_t specCount, AssetAttributes** results, int32_t* count)
{
    // assetManager must be 0 or 1 and idCount 1 to 65536. Arguments are checked, and the items
    // built, before the connection test, so a bad argument is refused even without a connection.
    if (handle == nullptr || workgroup == nullptr || mobIds == nullptr || idCount <= 0 || idCount > 65536 ||
        results == nullptr || count == nullptr || assetManager > 1)
        return AVIDWS_RC_BAD_ARGUMENT;
    try {
        std::vector<avidws::RequestItem> items;
        for (int32_t i = 0; i < idCount; ++i) {
            if (mobIds[i] == nullptr)
                return AVIDWS_RC_BAD_ARGUMENT;
            // Each id becomes an "asset" item; the spec items follow them in the same list.
            items.push_back({"asset", {{"mobid", mobIds[i]}}});
        }
        if (!specItems(specs, specCount, items))
            return AVIDWS_RC_BAD_ARGUMENT;
        if (!ready(handle, "GetAttributes"))
            return AVIDWS_RC_BAD_ARGUMENT;
        avidws::Reply reply;
        const uint32_t rc = exchange(handle, Op::GetAttributes,
                                     {{"workgroup", workgroup}, {"am", std::to_string(assetManager)}}, &reply, items);
        if (rc != AVIDWS_RC_OK)
            return rc;
        // One answer per id asked, in order: anything else cannot be
        // matched to the ids and is refused.
        if (reply.assets.size() != static_cast<size_t>(idCount)) {
            logLine(handle, __LINE__, ZEL_LOG_SEV_ERROR,
                    "GetAttributes failed: %zu asset(s) answered for %d asked (result %d)", reply.assets.size(),
                    idCount, AVIDWS_RC_BAD_REPLY);
            return AVIDWS_RC_BAD_REPLY;
        }
        return copyAssets(handle, reply.assets, results, count);
    } catch (...) {
        return AVIDWS_RC_NO_MEMORY;
    }
}

ZEL_EXPORT uint32_t AvidWSMemFreeAssetsAttributes(AvidWSHandle handle, AssetAttributes* results, int32_t count)
{
    if (handle == nullptr)
        return AVIDWS_RC_BAD_ARGUMENT;
    freeAttributes(handle, results, count);
    return AVIDWS_RC_OK;
}

ZEL_EXPORT uint32_t AvidWSFindRelatives(AvidWSHandle handle, const char* workgroup, const char* mobId,
                                        const AttributeSpec* specs, int32_t specCount, AssetAttributes** results,
                                        int32_t* count)
{
    if (handle == nullptr || workgroup == nullptr || mobId == nullptr || results == nullptr || count == nullptr)
        return AVIDWS_RC_BAD_ARGUMENT;
    try {
        std::vector<avidws::RequestItem> items;
        if (!specItems(specs, specCount, items))
            return AVIDWS_RC_BAD_ARGUMENT;
        if (!ready(handle, "FindRelatives"))
            return AVIDWS_RC_BAD_ARGUMENT;
        avidws::Reply reply;
        const uint32_t rc =
            exchange(handle, Op::FindRelatives, {{"workgroup", workgroup}, {"mobid", mobId}}, &reply, items);
        if (rc != AVIDWS_RC_OK)
            return rc;
        // The count must fit the int32_t handed back.
        if (reply.assets.size() > INT32_MAX)
            return AVIDWS_RC_BAD_REPLY;
        return copyAssets(handle, reply.assets, results, count);
    } catch (...) {
        return AVIDWS_RC_NO_MEMORY;
    }
}

ZEL_EXPORT uint32_t AvidWSGetFileDetails(AvidWSHandle handle, uint32_t reserved, const char* workgroup,
                                         const char* mobId, FileLocation** files, int32_t* count)
{
    if (handle == nullptr || reserved != 0 || workgroup == nullptr || mobId == nullptr || files == nullptr ||
        count == nullptr)
        return AVIDWS_RC_BAD_ARGUMENT;
    if (!ready(handle, "GetFileDetails"))
        return AVIDWS_RC_BAD_ARGUMENT;
    try {
        avidws::Reply reply;
        const uint32_t rc = exchange(handle, Op::GetFileDetails, {{"workgroup", workgroup}, {"mobid", mobId}}, &reply);
        if (rc != AVIDWS_RC_OK)
            return rc;
        if (reply.files.size() > INT32_MAX)
            return AVIDWS_RC_BAD_REPLY;
        const int32_t n = static_cast<int32_t>(reply.files.size());
        FileLocation* out = allocArray<FileLocation>(handle, reply.files.size());
        if (n > 0 && out == nullptr)
            return AVIDWS_RC_NO_MEMORY;
        // available and size are copied as values; the five texts are tested together, so a
        // failure in any of them frees the whole array.
        for (int32_t i = 0; i < n; ++i) {
            const avidws::File& f = reply.files[static_cast<size_t>(i)];
            FileLocation& l = out[i];
            l.mobId = copyText(handle, f.mobId);
            l.name = copyText(handle, f.name);
            l.available = f.available;
            l.path = copyText(handle, f.path);
            l.workspace = copyText(handle, f.workspace);
            l.resolution = copyText(handle, f.resolution);
            l.size = f.size;
            if (!l.mobId || !l.name || !l.path || !l.workspace || !l.resolution) {
                freeFiles(handle, out, n);
                return AVIDWS_RC_NO_MEMORY;
            }
        }
        *files = out;
        *count = n;
        return AVIDWS_RC_OK;
    } catch (...) {
        return AVIDWS_RC_NO_MEMORY;
    }
}

ZEL_EXPORT uint32_t AvidWSMemFreeFileLocationArray(AvidWSHandle handle, FileLocation* files, int32_t count)
{
    if (handle == nullptr)
        return AVIDWS_RC_BAD_ARGUMENT;
    freeFiles(handle, files, count);
    return AVIDWS_RC_OK;
}

ZEL_EXPORT uint32_t AvidWSSetAttributes(AvidWSHandle handle, const char* workgroup, const char* mobId,
                                        const AssetAttribute* attributes, int32_t count)
{
    // count must be 1 to AVIDWS_MAX_SET_ATTRIBUTES.
    if (handle == nullptr || workgroup == nullptr || mobId == nullptr || attributes == nullptr || count <= 0 ||
        count > AVIDWS_MAX_SET_ATTRIBUTES)
        return AVIDWS_RC_BAD_ARGUMENT;
    try {
        std::vector<avidws::RequestItem> items;
        items.reserve(static_cast<size_t>(count));
        // Every attribute is checked before anything is sent, so one bad entry sends nothing. A
        // null value is sent as empty; a name must be non-empty, and both must be at most
        // kMaxField long.
        for (int32_t i = 0; i < count; ++i) {
            const AssetAttribute& a = attributes[i];
            const char* value = a.value ? a.value : "";
            if ((a.group != AVIDWS_GROUP_SYSTEM && a.group != AVIDWS_GROUP_USER) || a.name == nullptr ||
                a.name[0] == '\0' || std::strlen(a.name) > avidws::kMaxField || std::strlen(value) > avidws::kMaxField)
                return AVIDWS_RC_BAD_ARGUMENT;
            items.push_back({"attribute", {{"group", std::to_string(a.group)}, {"name", a.name}, {"value", value}}});
        }
        if (!ready(handle, "SetAttributes"))
            return AVIDWS_RC_BAD_ARGUMENT;
        avidws::Reply reply;
        // Only the result is used; the reply carries nothing back to the caller.
        return exchange(handle, Op::SetAttributes, {{"workgroup", workgroup}, {"mobid", mobId}}, &reply, items);
    } catch (...) {
        return AVIDWS_RC_NO_MEMORY;
    }
}

// *list is written only on success.
ZEL_EXPORT uint32_t AvidWSGetReservations(AvidWSHandle handle, const char* workgroup, const char* mobId,
                                          uint32_t reserved, ReservationList* list)
{
    if (handle == nullptr || workgroup == nullptr || mobId == nullptr || reserved != 0 || list == nullptr)
        return AVIDWS_RC_BAD_ARGUMENT;
    if (!ready(handle, "GetReservations"))
        return AVIDWS_RC_BAD_ARGUMENT;
    try {
        avidws::Reply reply;
        const uint32_t rc =
            exchange(handle, Op::GetReservations, {{"workgroup", workgroup}, {"mobid", mobId}}, &reply);
        if (rc != AVIDWS_RC_OK)
            return rc;
        if (reply.reservations.size() > UINT32_MAX)
            return AVIDWS_RC_BAD_REPLY;
        // The count is set before the entries are allocated, so freeReservations walks all of them
        // on a failure; the entries not yet reached are zero.
        ReservationList out{nullptr, static_cast<uint32_t>(reply.reservations.size())};
        out.entries = allocArray<ReservationEntry>(handle, reply.reservations.size());
        if (out.count > 0 && out.entries == nullptr)
            return AVIDWS_RC_NO_MEMORY;
        for (uint32_t i = 0; i < out.count; ++i) {
            const avidws::Reservation& r = reply.reservations[i];
            ReservationEntry& e = out.entries[i];
            e.user = copyText(handle, r.user);
            e.expiry = copyText(handle, r.expiry);
            e.target = copyText(handle, r.target);
            if (!e.user || !e.expiry || !e.target) {
                freeReservations(handle, out);
                return AVIDWS_RC_NO_MEMORY;
            }
        }
        *list = out;
        return AVIDWS_RC_OK;
    } catch (...) {
        return AVIDWS_RC_NO_MEMORY;
    }
}

// Takes the list by value; the caller's copy keeps its now dangling pointers.
ZEL_EXPORT uint32_t AvidWSMemFreeReservationList(AvidWSHandle handle, ReservationList list)
{
    if (handle == nullptr)
        return AVIDWS_RC_BAD_ARGUMENT;
    freeReservations(handle, list);
    return AVIDWS_RC_OK;
}

ZEL_EXPORT uint32_t AvidWSDeleteAsset(AvidWSHandle handle, const char* workgroup, const char* assetReference,
                                      uint32_t reserved1, uint32_t reserved2, uint32_t reserved3)
{
    // All three reserved values must be 0.
    if (handle == nullptr || workgroup == nullptr || assetReference == nullptr || reserved1 != 0 ||
        reserved2 != 0 || reserved3 != 0)
        return AVIDWS_RC_BAD_ARGUMENT;
    if (assetReference[0] == '\0') {
        logLine(handle, __LINE__, ZEL_LOG_SEV_ERROR, "DeleteAsset refused: empty asset reference (result %d)",
                AVIDWS_RC_BAD_ARGUMENT);
        return AVIDWS_RC_BAD_ARGUMENT;
    }
    if (!ready(handle, "DeleteAsset"))
        return AVIDWS_RC_BAD_ARGUMENT;
    try {
        avidws::Reply reply;
        return exchange(handle, Op::DeleteAsset, {{"workgroup", workgroup}, {"reference", assetReference}}, &reply);
    } catch (...) {
        return AVIDWS_RC_NO_MEMORY;
    }
}

} // extern "C"
