// HTTP transport: the one path every command takes (CAMExecCommand), the
// exchange with its retries on the web server's internal-error page, the
// spy file and traffic callback, and the host name and sleep helpers.
#include <cctype>
#include <cinttypes>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <set>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "cam_internal.h"
#include "zel/win/win.h"
#include "zel/win/winsock.h"
#include "zel/zel_decimal.h"

// ---- Settings -------------------------------------------------------------

namespace {

// The largest reply taken unless ZEL_CAM_REPLY_MAX says otherwise: far
// above the largest list a server sends. A setting is at most the largest
// document the parser reads.
constexpr size_t kReplyMaxDefault = size_t{256} << 20;
constexpr size_t kReplyMaxMost = INT32_MAX;

// The setting's decimal number of bytes, at most kReplyMaxMost; 0 when
// the text is not a number from 1.
size_t reply_max_setting(const char* text)
{
    size_t v = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (size_t)(*p - '0');
        if (v > kReplyMaxMost)
            v = kReplyMaxMost + 1;
    }
    if (p == text || *p != '\0')
        return 0;
    return v > kReplyMaxMost ? kReplyMaxMost : v;
}

} // namespace

// ZEL_CAM_CA_FILE names the trusted certificates (PEM); ZEL_CAM_TLS_VERIFY=0
// turns peer and host-name verification off; ZEL_CAM_REPLY_MAX is the
// largest reply taken, in bytes (a larger one is refused while it is
// read, before anything of it is parsed).
void cam_read_transport_settings(CamSession* s)
{
    const char* verify = getenv("ZEL_CAM_TLS_VERIFY");
    s->tlsVerify = !(verify != nullptr && strcmp(verify, "0") == 0);
    const char* ca = getenv("ZEL_CAM_CA_FILE");
    s->caFile = (ca != nullptr && ca[0] != '\0') ? strdup(ca) : nullptr;
    s->replyMax = kReplyMaxDefault;
    if (const char* max = getenv("ZEL_CAM_REPLY_MAX"); max != nullptr && max[0] != '\0') {
        const size_t v = reply_max_setting(max);
        if (v != 0)
            s->replyMax = v;
        else
            s->replyMaxBad = 1;
    }
}

// ---- Spy file and traffic -------------------------------------------------------

void cam_close_spy(CamSession* s)
{
    if (s->spyFile == nullptr)
        return;
    int rc = fclose(s->spyFile);
    s->spyFile = nullptr;
    if (rc != 0)
        CAM_LOG(s, 1, CAM_LOG_WARNING, "spy_file fclose!=0 (%d)", rc);
}

extern "C" ZEL_EXPORT int32_t cam_open_spy_file(CamSession* s, const char* path)
{
    CAM_CHECK_SESSION(s, ZEL_CAM_RC_ERR_PERM);
    if (path == nullptr)
        return -1;
    // It holds requests and replies: the owner's alone.
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    fchmod(fd, 0600);
    FILE* f = fdopen(fd, "w");
    if (f == nullptr) {
        close(fd);
        return -1;
    }
    cam_close_spy(s);
    s->spyFile = f;
    return 0;
}

extern "C" ZEL_EXPORT int32_t camSetXmlSpyFile(CAMModuleContext* c, const char* path)
{
    if (!CAM_CHECK_CONTEXT(c))
        return ZEL_CAM_RC_ERR_BAD_CONTEXT;
    return cam_open_spy_file(c->session, path);
}

namespace {

bool ends_with_password(const char* name, size_t len)
{
    static const char kWord[] = "password";
    const size_t w = sizeof kWord - 1;
    if (len < w)
        return false;
    for (size_t i = 0; i < w; ++i)
        if (tolower((unsigned char)name[len - w + i]) != kWord[i])
            return false;
    return true;
}

// The end of the markup that starts at text[at] (a '<'): a comment, a
// CDATA section or a processing instruction as a whole, any other tag at
// its first '>'; len when it does not end.
size_t markup_end(const char* text, size_t len, size_t at)
{
    static const struct {
        const char* open;
        const char* close;
    } kWhole[] = {{"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}};
    const char* p = text + at;
    const size_t left = len - at;
    for (const auto& w : kWhole) {
        const size_t n = strlen(w.open), m = strlen(w.close);
        if (left >= n && memcmp(p, w.open, n) == 0) {
            const void* e = memmem(p + n, left - n, w.close, m);
            return e ? (size_t)(static_cast<const char*>(e) - text) + m : len;
        }
    }
    const void* gt = memchr(p, '>', left);
    return gt ? (size_t)(static_cast<const char*>(gt) - text) + 1 : len;
}

enum class TagKind { kOther, kStart, kEmpty, kEnd };

struct Tag {
    TagKind kind = TagKind::kOther;
    std::string_view name; // local name, without its prefix
};

// The tag text[open, end) as markup_end delimits it.
Tag tag_at(const char* text, size_t open, size_t end)
{
    Tag t;
    if (end - open < 3 || text[end - 1] != '>')
        return t;
    size_t from = open + 1;
    if (text[from] == '/') {
        t.kind = TagKind::kEnd;
        ++from;
    } else if (text[from] == '!' || text[from] == '?') {
        return t;
    } else {
        t.kind = text[end - 2] == '/' ? TagKind::kEmpty : TagKind::kStart;
    }
    size_t to = from;
    while (to < end - 1 && !isspace((unsigned char)text[to]) && text[to] != '/' && text[to] != '>')
        ++to;
    t.name = std::string_view(text + from, to - from);
    if (size_t colon = t.name.rfind(':'); colon != std::string_view::npos)
        t.name.remove_prefix(colon + 1);
    return t;
}

// An order of this file's own: the set's code then stays inside the
// library (std::less would make its instantiations exported names).
struct NameOrder {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a < b; }
};
using NameSet = std::set<std::string, NameOrder>;

// Walks the markup of text from i: visit(at, end, tag) for each piece of
// markup text[at, end), until it answers true. Returns that piece's start,
// or len when none stopped the walk.
template <class Visit> size_t walk_markup(const char* text, size_t len, size_t i, Visit visit)
{
    while (i < len) {
        const char* lt = static_cast<const char*>(memchr(text + i, '<', len - i));
        if (lt == nullptr)
            break;
        const size_t at = (size_t)(lt - text);
        i = markup_end(text, len, at);
        if (visit(at, i, tag_at(text, at, i)))
            return at;
    }
    return len;
}

// The column elements of the reply tables whose column is a password: a
// table X names its columns in its "item" children, and the cells of its
// column i lie in the element "X_i_" (in the TAB form or as items).
NameSet password_columns(const char* text, size_t len)
{
    struct Open {
        std::string_view name;
        uint32_t items;
    };
    std::vector<Open> open;
    NameSet secret;
    walk_markup(text, len, 0, [&](size_t, size_t i, const Tag& t) {
        if (t.kind == TagKind::kEnd) {
            if (!open.empty())
                open.pop_back();
            return false;
        }
        if (t.kind == TagKind::kOther)
            return false;
        if (t.name == "item" && !open.empty()) {
            const uint32_t index = open.back().items++;
            const char* next = static_cast<const char*>(memchr(text + i, '<', len - i));
            const size_t stop = next ? (size_t)(next - text) : len;
            if (t.kind == TagKind::kStart && ends_with_password(text + i, stop - i)) {
                char digits[ZEL_DECIMAL_MAX];
                const char* d = zel_decimal(index, digits + sizeof digits);
                std::string column(open.back().name);
                column += '_';
                column.append(d, (size_t)(digits + sizeof digits - d));
                column += '_';
                secret.insert(std::move(column));
            }
        }
        if (t.kind == TagKind::kStart)
            open.push_back({t.name, 0});
        return false;
    });
    return secret;
}

// Where the content of the element whose start tag ends at i stops: at its
// end tag, or at the end of the text.
size_t content_end(const char* text, size_t len, size_t i)
{
    size_t depth = 0;
    return walk_markup(text, len, i, [&](size_t, size_t, const Tag& t) {
        if (t.kind == TagKind::kStart)
            ++depth;
        else if (t.kind == TagKind::kEnd && depth-- == 0)
            return true;
        return false;
    });
}

// The XML text with the whole content of every element whose name ends in
// "password" (any case), and of every column element of a reply table
// whose column name does, written as "********".
std::string masked(const char* text, size_t len)
{
    const NameSet secret = password_columns(text, len);
    std::string out;
    out.reserve(len);
    size_t i = 0;
    while (i < len) {
        const char* lt = static_cast<const char*>(memchr(text + i, '<', len - i));
        if (lt == nullptr) {
            out.append(text + i, len - i);
            break;
        }
        const size_t open = (size_t)(lt - text);
        out.append(text + i, open - i);
        i = markup_end(text, len, open);
        out.append(lt, i - open);
        const Tag t = tag_at(text, open, i);
        if (t.kind != TagKind::kStart)
            continue;
        if (!ends_with_password(t.name.data(), t.name.size()) &&
            secret.find(t.name) == secret.end())
            continue;
        const size_t stop = content_end(text, len, i);
        if (stop > i)
            out.append("********");
        i = stop;
    }
    return out;
}

} // namespace

extern "C" ZEL_EXPORT int32_t cam_spy_write(CamSession* s, int32_t direction)
{
    if (s == nullptr) {
        cam_log_message(nullptr, 0, CAM_SRC, __LINE__, CAM_LOG_ERROR, "Module not initialized");
        return 1;
    }
    FILE* f = s->spyFile;
    if (f == nullptr)
        return 0;
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    // Written narrow: a stream has one orientation, and these are the
    // same bytes the wide headings gave.
    int ok = fprintf(f, "\n\t %d/%d/%d %d:%d:%d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900,
                     t.tm_hour, t.tm_min, t.tm_sec) >= 0;
    const char* text = direction ? s->requestText : s->replyText;
    size_t len = (size_t)(direction ? s->requestLength : s->replyLength);
    if (direction) {
        ok &= fprintf(f, "Client Xml Request :(size=%zu)\n", len) >= 0;
        if (len == 0)
            ok &= fputs(" ----- NO REQUEST XML -----\n", f) >= 0;
    } else {
        ok &= fprintf(f, "Server Xml Reply :(size=%zu)\n", len) >= 0;
        if (len == 0)
            ok &= fputs("\n ----- NO REPLY XML -----\n", f) >= 0;
    }
    if (len > 0 && text != nullptr) {
        std::string m = masked(text, len);
        ok &= fwrite(m.data(), 1, m.size(), f) == m.size();
        ok &= fputc('\n', f) != EOF;
    }
    ok &= fflush(f) == 0;
    return ok ? 0 : -1;
}

extern "C" ZEL_EXPORT int32_t cam_notify_traffic(CamSession* s, int32_t direction)
{
    if (s == nullptr)
        return ZEL_CAM_RC_ERR_PARAM;
    if (s->trafficCb == nullptr)
        return 0;
    const char* text = direction ? s->requestText : s->replyText;
    int64_t len = direction ? s->requestLength : s->replyLength;
    s->trafficCb(direction, s->commandName, text, (uint32_t)len, s->trafficUserData);
    return 0;
}

void cam_trace(CamSession* s, int32_t direction)
{
    cam_spy_write(s, direction);
    cam_notify_traffic(s, direction);
}

// ---- Host name and sleep --------------------------------------------------------

extern "C" ZEL_EXPORT int32_t CamGetHostName(CamSession* s, char** out)
{
    if (out != nullptr)
        *out = nullptr;
    if (s == nullptr || out == nullptr)
        return ZEL_CAM_RC_ERR_PARAM;
    auto* name = static_cast<char*>(cam_mem_alloc(s, 256));
    if (name == nullptr) {
        CAM_LOG(s, 1, CAM_LOG_ERROR, "CamGetHostName - (hostName==NULL)");
        return ZEL_CAM_RC_ERR_MEM;
    }
    if (win::gethostname(name, 256) != 0) {
        win::WSADATA data;
        if (win::WSAStartup(0x0202, &data) != 0) {
            cam_mem_free(s, name);
            CAM_LOG(s, 1, CAM_LOG_ERROR, "CamGetHostName - WSAStartup - err:%d",
                    win::WSAGetLastError());
            return -1;
        }
        if (win::gethostname(name, 256) != 0) {
            cam_mem_free(s, name);
            CAM_LOG(s, 1, CAM_LOG_ERROR, "CamGetHostName - gethostname - err:%d",
                    win::WSAGetLastError());
            return -1;
        }
    }
    *out = name;
    return 0;
}

extern "C" ZEL_EXPORT int32_t CamOsSleep(uint32_t seconds)
{
    win::Sleep(seconds * 1000u);
    return 0;
}

// ---- The exchange -----------------------------------------------------------------

namespace {

bool unreachable(CURLcode code)
{
    switch ((int)code) {
    case 1: case 3: case 5: case 6: case 7: case 9: case 28: case 30: case 34:
        return true;
    default:
        return false;
    }
}

constexpr long kReceiveBuffer = 256L << 10;

// The header callback: a reply whose Content-Length is past the largest
// reply taken is refused before its body is read (the reply callback
// refuses one sent without a length once its bytes pass it).
size_t reply_header(char* line, size_t size, size_t count, void* data)
{
    auto* s = static_cast<CamSession*>(data);
    const size_t n = size * count;
    static const char kName[] = "content-length:";
    const size_t w = sizeof kName - 1;
    if (n < w || strncasecmp(line, kName, w) != 0)
        return n;
    size_t i = w;
    while (i < n && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    uint64_t announced = 0;
    bool digits = false;
    for (; i < n && line[i] >= '0' && line[i] <= '9'; ++i) {
        const uint64_t d = (uint64_t)(line[i] - '0');
        announced = announced > (UINT64_MAX - d) / 10 ? UINT64_MAX : announced * 10 + d;
        digits = true;
    }
    if (digits && announced > s->replyMax) {
        CAM_LOG(s, 1, CAM_LOG_ERROR,
                "Server reply refused: %" PRIu64 " bytes announced, more than the %zu bytes taken",
                announced, s->replyMax);
        return 0;
    }
    return n;
}

// Sets the handle up for one attempt.
bool set_options(CamSession* s, char* errorText)
{
    CURL* h = s->curl;
    if (s->headers != nullptr)
        curl_slist_free_all(s->headers);
    s->headers = curl_slist_append(nullptr, "Content-Type: text/xml");
    if (s->headers != nullptr) {
        curl_slist* more = curl_slist_append(s->headers, "Connection: Keep-Alive");
        if (more == nullptr) {
            curl_slist_free_all(s->headers);
            s->headers = nullptr;
        }
    }
    if (s->headers == nullptr)
        return false;
    if (!s->tlsVerify && !s->tlsWarned) {
        CAM_LOG(s, 2, CAM_LOG_WARNING, "TLS peer verification is off");
        s->tlsWarned = 1;
    }
    if (s->replyMaxBad) {
        CAM_LOG(s, 2, CAM_LOG_WARNING,
                "ZEL_CAM_REPLY_MAX is not a number of bytes: replies of up to %zu bytes are taken",
                s->replyMax);
        s->replyMaxBad = 0;
    }
    bool ok = true;
    ok &= curl_easy_setopt(h, CURLOPT_HTTPHEADER, s->headers) == CURLE_OK;
    ok &= curl_easy_setopt(h, CURLOPT_URL, s->url ? s->url : "") == CURLE_OK;
    ok &= curl_easy_setopt(h, CURLOPT_TIMEOUT, (long)s->timeout) == CURLE_OK;
    ok &= curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok &= curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, cam_reply_write_cb) == CURLE_OK;
    ok &= curl_easy_setopt(h, CURLOPT_WRITEDATA, s) == CURLE_OK;
    ok &= curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, reply_header) == CURLE_OK;
    ok &= curl_easy_setopt(h, CURLOPT_HEADERDATA, s) == CURLE_OK;
    ok &= curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK;
    ok &= curl_easy_setopt(h, CURLOPT_POSTFIELDS, s->requestText) == CURLE_OK;
    ok &= curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)s->requestLength) == CURLE_OK;
    ok &= curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText) == CURLE_OK;
    ok &= curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L) == CURLE_OK;
    // Replies of hundreds of kilobytes are read in a few large pieces
    // rather than many of the default 16 KiB (each a wake-up, a read and a
    // call of the write callback). Only a hint: a refusal changes nothing.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    ok &= curl_easy_setopt(h, CURLOPT_IPRESOLVE, (long)CURL_IPRESOLVE_V4) == CURLE_OK;
    // The login password goes over this connection: the peer and its name
    // are verified unless the setting turns it off.
    ok &= curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, s->tlsVerify ? 1L : 0L) == CURLE_OK;
    ok &= curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, s->tlsVerify ? 2L : 0L) == CURLE_OK;
    if (s->caFile != nullptr)
        ok &= curl_easy_setopt(h, CURLOPT_CAINFO, s->caFile) == CURLE_OK;
    ok &= curl_easy_setopt(h, CURLOPT_SSL_CIPHER_LIST, "AES") == CURLE_OK;
    return ok;
}

} // namespace

extern "C" ZEL_EXPORT CamRetCode cam_perform_request(CamSession* s)
{
    CAM_CHECK_SESSION(s, ZEL_CAM_RC_ERR_PERM);
    CamRetCode result = ZEL_CAM_RC_OK;
    bool retryPage = false;
    if (s->requestDoc == nullptr) {
        CAM_LOG(s, 2, CAM_LOG_ERROR,
                "call to cam_perform_request befor setting any request (xmlDocRequest pointer is NULL\n");
        return cam_set_last(s, ZEL_CAM_RC_ERR_PERM);
    }
    bool written = false;
    for (int attempt = 0;;) {
        if (s->curl == nullptr && (s->curl = curl_easy_init()) == nullptr) {
            CAM_LOG(s, 2, CAM_LOG_ERROR, "curl_easy_perform error=%i : %s", (int)CURLE_FAILED_INIT,
                    "curl_easy_init failed");
            result = ZEL_CAM_RC_ERR_CURL_PERFORM;
            break;
        }
        if (!written) {
            if (cam_serialize_request(s, &s->requestText, &s->requestLength) != 0) {
                CAM_LOG(s, 1, CAM_LOG_ERROR, "Insufficient memory");
                result = ZEL_CAM_RC_ERR_MEM;
                break;
            }
            // Every attempt sends these bytes: the document is given up
            // before the exchange, which then reuses its memory.
            written = true;
            cam_discard_request(s);
        }
        cam_trace(s, 1);
        if (s->replySource != nullptr) {
            // Tests only: the reply comes from the caller.
            cam_forget_reply(s);
            size_t length = 0;
            const char* bytes = s->replySource(s->replySourceData, &length);
            if (bytes != nullptr && length > 0 &&
                cam_reply_write_cb(const_cast<char*>(bytes), 1, length, s) != length) {
                // Refused as the transfer would be.
                cam_forget_reply(s);
                result = ZEL_CAM_RC_ERR_CURL_PERFORM;
                break;
            }
            s->serverRetCode = CAM_UNSET_INT;
            s->faultString = nullptr;
            result = cam_parse_reply(s);
            break;
        }
        char errorText[CURL_ERROR_SIZE];
        errorText[0] = '\0';
        if (!set_options(s, errorText)) {
            CAM_LOG(s, 2, CAM_LOG_ERROR, "curl_easy_perform error=%i : %s",
                    (int)CURLE_BAD_FUNCTION_ARGUMENT, "options refused");
            result = ZEL_CAM_RC_ERR_CURL_PERFORM;
            break;
        }
        cam_forget_reply(s);
        CURLcode code = curl_easy_perform(s->curl);
        ++attempt;
        if (code != CURLE_OK) {
            CAM_LOG(s, 2, CAM_LOG_ERROR, "curl_easy_perform error=%i : %s", (int)code,
                    errorText[0] ? errorText : curl_easy_strerror(code));
            cam_forget_reply(s);
            if (unreachable(code)) {
                if (s->disconnectCb != nullptr)
                    s->disconnectCb(s->disconnectUserData);
                result = ZEL_CAM_RC_ERR_COMM;
            } else {
                result = ZEL_CAM_RC_ERR_CURL_PERFORM;
            }
            if (retryPage && attempt < 6)
                continue;
            break;
        }
        s->serverRetCode = CAM_UNSET_INT;
        s->faultString = nullptr;
        result = cam_parse_reply(s);
        if (result != ZEL_CAM_RC_ERR_RETRY)
            break;
        retryPage = true;
        if (attempt >= 6) {
            result = ZEL_CAM_RC_ERR_SERVER_RESPONSE;
            break;
        }
        CamOsSleep((uint32_t)attempt);
    }
    cam_discard_request(s);
    s->paramCounter = 0;
    s->requestText = nullptr;
    s->requestLength = 0;
    if (s->headers != nullptr)
        curl_slist_free_all(s->headers);
    s->headers = nullptr;
    if (s->curl != nullptr) {
        // The handle keeps its connection; it forgets this request's data.
        curl_easy_setopt(s->curl, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(s->curl, CURLOPT_POSTFIELDS, nullptr);
        curl_easy_setopt(s->curl, CURLOPT_ERRORBUFFER, nullptr);
    }
    cam_forget_reply(s);
    return cam_set_last(s, result);
}

extern "C" ZEL_EXPORT CamRetCode CAMExecCommand(CAMModuleContext* c, const char* method)
{
    if (!CAM_CHECK_CONTEXT(c))
        return ZEL_CAM_RC_ERR_BAD_CONTEXT;
    CamSession* s = c->session;
    if (!c->connected) {
        CAM_LOG(s, 2, CAM_LOG_ERROR, "The session is disconnected");
        cam_discard_request(s);
        s->paramCounter = 0;
        c->sesIdAdded = 0;
        return cam_set_last(s, ZEL_CAM_RC_ERR_NOT_CONNECTED);
    }
    free(s->commandName);
    s->commandName = method ? strdup(method) : nullptr;
    if (c->networkLost == 1 && method != nullptr && strcmp(method, "ping") != 0) {
        // Refused without sending: the next command starts clean.
        cam_discard_request(s);
        s->paramCounter = 0;
        c->sesIdAdded = 0;
        return ZEL_CAM_RC_ERR_NETWORK_LOST;
    }
    CamRetCode rc = cam_rename_command(s, method);
    if (rc != ZEL_CAM_RC_OK) {
        CAM_LOG(s, 1, CAM_LOG_ERROR, "CAMExecCommand - CmdName:%s - cam_rename_command:%d",
                method ? method : "", rc);
        return rc;
    }
    if (!c->sesIdAdded) {
        rc = cam_add_long_parameter(s, c->SES_ID, "SES_ID");
        if (rc != ZEL_CAM_RC_OK) {
            CAM_LOG(s, 1, CAM_LOG_ERROR, "CAMExecCommand - CmdName:%s - cam_add_long_parameter:%d",
                    method ? method : "", rc);
            return rc;
        }
        c->sesIdAdded = 1;
    }
    rc = cam_perform_request(s);
    c->sesIdAdded = 0;
    if (rc != ZEL_CAM_RC_OK) {
        CAM_LOG(s, 1, CAM_LOG_ERROR, "CAMExecCommand - CmdName:%s - cam_perform_request:%d",
                method ? method : "", rc);
        return rc;
    }
    return ZEL_CAM_RC_OK;
}
