// Contexts and sessions: process-wide start and stop, creation and
// destruction, and the setters and getters that only store or read a field.
#include <cstdlib>
#include <cstring>

#include <libxml/parser.h>

#include "cam_internal.h"

namespace {

// Set only after both libraries started. CamGlobalCleanupLite clears it without stopping them.
int32_t g_initialised = 0;

} // namespace

extern "C" ZEL_EXPORT int32_t CamGlobalInit(void)
{
    // A repeated call returns 0 without starting anything again.
    if (g_initialised)
        return 0;
    xmlInitParser();
    // On a curl failure the XML parser is already started but the flag stays 0, so the next call
    // tries both again.
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
        return -1;
    g_initialised = 1;
    return 0;
}

extern "C" ZEL_EXPORT int32_t CamGlobalCleanup(void)
{
    if (g_initialised) {
        curl_global_cleanup();
        xmlCleanupParser();
        g_initialised = 0;
    }
    return 0;
}

// Only the flag is cleared, so the next CamGlobalInit starts both libraries again with no cleanup
// in between.
extern "C" ZEL_EXPORT int32_t CamGlobalCleanupLite(void)
{
    g_initialised = 0;
    return 0;
}

// ---- Sessions -----------------------------------------------------------

void cam_read_transport_settings(CamSession* s);

CamSession* cam_init_with(CamMallocCb m, CamReallocCb r, CamFreeCb f)
{
    // calloc zeroes every field not set below, so texts, handles and callbacks start as null and
    // counters as 0.
    auto* s = static_cast<CamSession*>(calloc(1, sizeof(CamSession)));
    if (s == nullptr)
        return nullptr;
    s->mallocCb = m;
    s->reallocCb = r;
    s->freeCb = f;
    s->encoding = 1;
    s->logLevel = 0;
    s->utf8ToUtf16 = CamOsUtf8ToUtf16;
    s->utf16ToUtf8 = CamOsUtf16ToUtf8;
    // The timeout defaults to 3600 seconds. The server-side values start as unset markers so the
    // getters can tell "never received" apart from a real value.
    s->timeout = 3600;
    s->serverRetCode = CAM_UNSET_INT;
    s->timeForNow = CAM_UNSET_LONG;
    s->capMask = CAM_UNSET_LONG;
    s->keepAlive = CAM_UNSET_LONG;
    s->dbType = CAM_UNSET_INT;
    // If the default urn cannot be built, whatever the session allocated is released and the
    // session itself freed, so nullptr means nothing leaked.
    if (CamSetUrn(s, "SOAP_Agent") != ZEL_CAM_RC_OK) {
        cam_mem_release_all(s);
        free(s);
        return nullptr;
    }
    cam_install_conversions(s);
    cam_read_transport_settings(s);
    return s;
}

extern "C" ZEL_EXPORT CamSession* cam_init(void)
{
    return cam_init_with(malloc, realloc, free);
}

void cam_close_spy(CamSession* s);

// Teardown order: the spy and pending request go first, then curl, then kept texts through the
// session allocator. Plain-heap fields follow with free, the reply buffer goes through freeCb, and
// finally the bulk release. The struct is zeroed before it is freed.
extern "C" ZEL_EXPORT int32_t cam_uninit(CamSession* s)
{
    if (s == nullptr)
        return 0;
    cam_close_spy(s);
    cam_discard_request(s);
    if (s->headers != nullptr)
        curl_slist_free_all(s->headers);
    if (s->curl != nullptr)
        curl_easy_cleanup(s->curl);
    cam_mem_free(s, s->productName);
    cam_mem_free(s, s->productInfo);
    cam_mem_free(s, s->productVersion);
    cam_mem_free(s, s->miniVersionCompat);
    free(s->commandName);
    free(s->caFile);
    free(s->outBuf);
    free(s->tableText);
    free(s->lookupKey);
    cam_drop_reply_parser(s);
    cam_drop_reply_texts(s);
    if (s->replyBuf != nullptr)
        s->freeCb(s->replyBuf);
    cam_mem_release_all(s);
    memset(s, 0, sizeof *s);
    free(s);
    return 0;
}

extern "C" ZEL_EXPORT CamRetCode camSetMemCb(CamSession* s, CamMallocCb m, CamReallocCb r,
                                             CamFreeCb f)
{
    CAM_CHECK_SESSION(s, ZEL_CAM_RC_ERR_PERM);
    // Once memCbUsed is set the callbacks can no longer change. Otherwise blocks made by one
    // allocator would be released by another.
    if (s->memCbUsed) {
        CAM_LOG(s, 2, CAM_LOG_ERROR, "Memory callback have already been set and used");
        return cam_set_last(s, ZEL_CAM_RC_ERR_PERM);
    }
    s->mallocCb = m;
    s->reallocCb = r;
    s->freeCb = f;
    return cam_set_last(s, ZEL_CAM_RC_OK);
}

extern "C" ZEL_EXPORT CamRetCode CamSetUrn(CamSession* s, const char* urn)
{
    CAM_CHECK_SESSION(s, ZEL_CAM_RC_ERR_PERM);
    // A null urn is treated as empty, giving just "urn:".
    if (urn == nullptr)
        urn = "";
    // sizeof "urn:" is 5 and includes the terminator. For "SOAP_Agent" (10 characters) n is 15:
    // the prefix takes 4 bytes, and the remaining 11 bytes copy the 10 characters and the NUL.
    size_t n = strlen(urn) + sizeof "urn:";
    auto* text = static_cast<char*>(cam_mem_alloc(s, n));
    if (text == nullptr) {
        CAM_LOG(s, 1, CAM_LOG_ERROR, "Insuficient Memory");
        return cam_set_last(s, ZEL_CAM_RC_ERR_MEM);
    }
    memcpy(text, "urn:", 4);
    memcpy(text + 4, urn, n - 4);
    // The old urn is freed only after the new one is complete, so an allocation failure keeps the
    // previous urn.
    cam_mem_free(s, s->urn);
    s->urn = text;
    return cam_set_last(s, ZEL_CAM_RC_OK);
}

extern "C" ZEL_EXPORT CamRetCode SetUtf8ToUtf16Cb(CamSession* s, CamUtf8ToUtf16Cb cb)
{
    CAM_CHECK_SESSION(s, ZEL_CAM_RC_ERR_PERM);
    // A null converter is refused, so the session always keeps a callable one.
    if (cb == nullptr) {
        CAM_LOG(s, 2, CAM_LOG_ERROR, "Invalid parameter");
        return cam_set_last(s, ZEL_CAM_RC_ERR_PARAM);
    }
    s->utf8ToUtf16 = cb;
    return cam_set_last(s, ZEL_CAM_RC_OK);
}

extern "C" ZEL_EXPORT CamRetCode SetUtf16ToUtf8Cb(CamSession* s, CamUtf16ToUtf8Cb cb)
{
    CAM_CHECK_SESSION(s, ZEL_CAM_RC_ERR_PERM);
    if (cb == nullptr) {
        CAM_LOG(s, 2, CAM_LOG_ERROR, "Invalid parameter");
        return cam_set_last(s, ZEL_CAM_RC_ERR_PARAM);
    }
    s->utf16ToUtf8 = cb;
    return cam_set_last(s, ZEL_CAM_RC_OK);
}

extern "C" ZEL_EXPORT CamRetCode cam_set_timeout(CamSession* s, uint32_t seconds)
{
    CAM_CHECK_SESSION(s, ZEL_CAM_RC_ERR_PERM);
    // Any value is stored as given, including 0.
    s->timeout = seconds;
    return cam_set_last(s, ZEL_CAM_RC_OK);
}

// ---- Contexts -----------------------------------------------------------

namespace {

// Frees a context that was never handed out.
CamRetCode abandon(CAMModuleContext* c)
{
    // Releases the session and the context. Every caller uses it only before the context is handed
    // out, so it always reports a memory error.
    cam_uninit(c->session);
    free(c);
    return ZEL_CAM_RC_ERR_MEM;
}

bool copy_text(CamSession* s, const char* text, char** field)
{
    // A null text leaves the zeroed field as null and counts as success.
    if (text == nullptr)
        return true;
    *field = cam_mem_strdup(s, text);
    if (*field == nullptr) {
        s->lastRetCode = ZEL_CAM_RC_ERR_MEM;
        return false;
    }
    return true;
}

} // namespace

extern "C" ZEL_EXPORT CamRetCode CamInitModule_s(CamMallocCb m, CamReallocCb r, CamFreeCb f,
                                                 CAMModuleContext** context, uint32_t* version,
                                                 int32_t isSuperUser, uint32_t connectType,
                                                 int32_t connectErrorsQuiet, int32_t https,
                                                 const char* user, const char* domain,
                                                 const char* password, const char* server,
                                                 int32_t port, const char* dbName)
{
    // The allocator callbacks come all three or none. For example, passing only malloc and free
    // gives 2 and returns ZEL_CAM_RC_ERR_PARAM before anything is allocated.
    int given = (m != nullptr) + (r != nullptr) + (f != nullptr);
    if (given != 0 && given != 3)
        return ZEL_CAM_RC_ERR_PARAM;
    auto* c = static_cast<CAMModuleContext*>(calloc(1, sizeof(CAMModuleContext)));
    if (c == nullptr)
        return ZEL_CAM_RC_ERR_MEM;
    c->session = given == 3 ? cam_init_with(m, r, f) : cam_init();
    if (c->session == nullptr) {
        free(c);
        return ZEL_CAM_RC_ERR_MEM;
    }
    CamSession* s = c->session;
    c->sesIdAdded = 0;
    c->version = CAM_VERSION;
    c->osType = 2;
    c->isSuperUser = isSuperUser;
    c->connectErrorsQuiet = connectErrorsQuiet;
    c->https = https;
    c->connectType = 0;
    c->sessionType = 0;
    c->magic = CAM_CONTEXT_MAGIC;
    if (!copy_text(s, user, &c->user))
        return abandon(c);
    // An empty domain is skipped like a null one and leaves the field null.
    if (domain != nullptr && domain[0] != '\0' && !copy_text(s, domain, &c->domain))
        return abandon(c);
    if (!copy_text(s, password, &c->password))
        return abandon(c);
    // A null server leaves url null. cam_connect_session later refuses that with
    // ZEL_CAM_RC_ERR_PARAM.
    if (server != nullptr)
        c->url = cam_build_url(s, server, port, https);
    if (!copy_text(s, dbName, &c->dbName))
        return abandon(c);
    if (version != nullptr)
        *version = CAM_VERSION;
    // The context is handed out before the column cache exists. If that allocation then fails, the
    // caller still holds a live context and must close it.
    if (context != nullptr)
        *context = c;
    // Passing CAM_UNSET_INT as the connect type keeps the default 0.
    if (connectType != (uint32_t)CAM_UNSET_INT)
        c->connectType = connectType;
    c->columnCache = static_cast<CamColumnCacheEntry*>(
        cam_mem_alloc(s, sizeof(CamColumnCacheEntry) * CAM_COLUMN_CACHE_SIZE));
    if (c->columnCache == nullptr) {
        cam_set_last(s, ZEL_CAM_RC_ERR_MEM);
        // Handed to nobody: nobody could ever close it.
        if (context == nullptr)
            CamCloseModule(&c);
        return ZEL_CAM_RC_ERR_MEM;
    }
    memset(c->columnCache, 0, sizeof(CamColumnCacheEntry) * CAM_COLUMN_CACHE_SIZE);
    // Without a place to return it, the fully built context is closed at once and the call fails
    // with ZEL_CAM_RC_ERR_PARAM.
    if (context == nullptr) {
        // Nobody could ever close it.
        CamCloseModule(&c);
        return ZEL_CAM_RC_ERR_PARAM;
    }
    return cam_set_last(s, ZEL_CAM_RC_OK);
}

extern "C" ZEL_EXPORT CamRetCode CamInitModule(CamMallocCb m, CamReallocCb r, CamFreeCb f,
                                               CAMModuleContext** context, uint32_t* version,
                                               int32_t isSuperUser, uint32_t connectType,
                                               int32_t connectErrorsQuiet, const char* user,
                                               const char* domain, const char* password,
                                               const char* server, int32_t port,
                                               const char* dbName)
{
    // The same as CamInitModule_s with https set to 0.
    return CamInitModule_s(m, r, f, context, version, isSuperUser, connectType,
                           connectErrorsQuiet, 0, user, domain, password, server, port, dbName);
}

extern "C" ZEL_EXPORT int32_t CamCloseModule(CAMModuleContext** context)
{
    // A null pointer or an already-closed context returns 0 with nothing to do.
    if (context == nullptr || *context == nullptr)
        return 0;
    CAMModuleContext* c = *context;
    if (c->session != nullptr)
        cam_uninit(c->session);
    c->session = nullptr;
    free(c);
    *context = nullptr;
    return 0;
}

// Makes every setter below return ZEL_CAM_RC_ERR_BAD_CONTEXT before it touches the session.
#define CAM_CONTEXT_OR_58(c)                   \
    do {                                       \
        if (!CAM_CHECK_CONTEXT(c))             \
            return ZEL_CAM_RC_ERR_BAD_CONTEXT; \
    } while (0)

extern "C" ZEL_EXPORT CamRetCode CamSetCapacities(CAMModuleContext* c, uint32_t flags)
{
    CAM_CONTEXT_OR_58(c);
    c->session->capacities = flags;
    return cam_set_last(c->session, ZEL_CAM_RC_OK);
}

extern "C" ZEL_EXPORT CamRetCode CamGetCapacities(CAMModuleContext* c, uint32_t* flags)
{
    CAM_CONTEXT_OR_58(c);
    if (flags != nullptr)
        *flags = c->session->capacities;
    return ZEL_CAM_RC_OK;
}

extern "C" ZEL_EXPORT CamRetCode CamSetConnectType(CAMModuleContext* c, uint32_t type)
{
    CAM_CONTEXT_OR_58(c);
    c->connectType = type;
    return ZEL_CAM_RC_OK;
}

extern "C" ZEL_EXPORT uint32_t CamGetConnectType(CAMModuleContext* c)
{
    // On a bad context the error code comes back in the connect type's place.
    if (!CAM_CHECK_CONTEXT(c))
        return ZEL_CAM_RC_ERR_BAD_CONTEXT;
    return c->connectType;
}

extern "C" ZEL_EXPORT CamRetCode CamSetDisconnectCallBack(CAMModuleContext* c,
                                                          CamDisconnectCallBack cb, void* user)
{
    CAM_CONTEXT_OR_58(c);
    c->session->disconnectCb = cb;
    c->session->disconnectUserData = user;
    return ZEL_CAM_RC_OK;
}

extern "C" ZEL_EXPORT CamRetCode CamSetNetworkTraficCallBack(CAMModuleContext* c,
                                                             CamNetworkTraficCallBack cb,
                                                             void* user)
{
    CAM_CONTEXT_OR_58(c);
    c->session->trafficCb = cb;
    c->session->trafficUserData = user;
    return cam_set_last(c->session, ZEL_CAM_RC_OK);
}

extern "C" ZEL_EXPORT CamRetCode CamSetLogCb(CAMModuleContext* c, CamLogCb cb, void* user)
{
    CAM_CONTEXT_OR_58(c);
    c->session->logCb = cb;
    c->session->logUserData = user;
    return cam_set_last(c->session, ZEL_CAM_RC_OK);
}

extern "C" ZEL_EXPORT CamRetCode CamSetLogLevel(CAMModuleContext* c, uint32_t level)
{
    CAM_CONTEXT_OR_58(c);
    CamSession* s = c->session;
    // Levels with the top bit set are refused, so every stored level is non-negative when printed
    // as int32. For example, 0x80000000 is rejected.
    if (level >= 0x80000000u) {
        CAM_LOG(s, 2, CAM_LOG_ERROR, "Invalid log level=%d", (int32_t)level);
        return cam_set_last(s, ZEL_CAM_RC_ERR_PARAM);
    }
    s->logLevel = level;
    return cam_set_last(s, ZEL_CAM_RC_OK);
}

extern "C" ZEL_EXPORT CamRetCode CamSetEncoding(CAMModuleContext* c, int32_t encoding)
{
    CAM_CONTEXT_OR_58(c);
    CamSession* s = c->session;
    // Only encodings 1 and 2 are accepted, and 1 is the default set in cam_init_with.
    if (encoding != 1 && encoding != 2) {
        CAM_LOG(s, 2, CAM_LOG_ERROR, "Invalid parameter");
        return cam_set_last(s, ZEL_CAM_RC_ERR_PARAM);
    }
    s->encoding = encoding;
    return cam_set_last(s, ZEL_CAM_RC_OK);
}

extern "C" ZEL_EXPORT CamRetCode CamSetTimeOut(CAMModuleContext* c, uint32_t seconds)
{
    CAM_CONTEXT_OR_58(c);
    // The setter's result is not looked at; the call reports OK once the context check has passed.
    cam_set_timeout(c->session, seconds);
    return ZEL_CAM_RC_OK;
}

extern "C" ZEL_EXPORT CamRetCode CamSetNetowrkLost(CAMModuleContext* c, uint32_t flag)
{
    CAM_CONTEXT_OR_58(c);
    c->networkLost = (int32_t)flag;
    return ZEL_CAM_RC_OK;
}

extern "C" ZEL_EXPORT CamRetCode CamGetLastError(CAMModuleContext* c, uint32_t* serverCode)
{
    CAM_CONTEXT_OR_58(c);
    if (serverCode != nullptr)
        *serverCode = (uint32_t)c->session->serverRetCode;
    return (CamRetCode)c->session->lastRetCode;
}

extern "C" ZEL_EXPORT CamRetCode CamGetLastServerError(CAMModuleContext* c, uint32_t* serverCode,
                                                       char** faultString)
{
    CAM_CONTEXT_OR_58(c);
    if (serverCode != nullptr)
        *serverCode = (uint32_t)c->session->serverRetCode;
    if (faultString != nullptr)
        *faultString = c->session->faultString;
    return ZEL_CAM_RC_OK;
}
