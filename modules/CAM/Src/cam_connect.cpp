// Connection and session: the login request of each connect type, the
// values kept from its reply, disconnection and their accessors.
#include <cstring>

#include "cam_internal.h"

namespace {

// Maps a connect type to the login command's name. Any type outside the seven cases gives nullptr,
// and cam_connect_session then returns ZEL_CAM_RC_UNDEFINED_ERR before it discards or builds any
// request.
const char* method_for(uint32_t type)
{
    switch (type) {
    case CAM_CONNECT_STANDARD: return "connect";
    case CAM_CONNECT_HSM: return "hsm_connect";
    case CAM_CONNECT_HSMFLT: return "hsmflt_connect";
    case CAM_CONNECT_APPLICATION: return "application_connect";
    case CAM_CONNECT_OFFLINE: return "connect_offline";
    case CAM_CONNECT_HJQ: return "hjq_connect";
    case CAM_CONNECT_LWS: return "lws_connect";
    default: return nullptr;
    }
}

// Replaces a kept text with a persistent copy of the given one.
bool keep(CamSession* s, char** field, const char* value)
{
    // The copy is made before the old text is freed, so a failed copy leaves the field holding its
    // previous value.
    char* copy = cam_mem_strdup(s, value);
    // A null copy counts as a failure only when a value was given. With a null value, whatever the
    // copy call returns is stored.
    if (value != nullptr && copy == nullptr)
        return false;
    cam_mem_free(s, *field);
    *field = copy;
    return true;
}

// The same for a text of the reply read with the text getter, which is
// given back once copied (the getter hands it over under capacity bit 4).
bool keep_reply_text(CamSession* s, char** field, const char* value)
{
    // The result is taken before the reply text is given back. The text is dropped whether or not
    // the copy succeeded.
    bool kept = keep(s, field, value);
    cam_drop_out_text(s, value);
    return kept;
}

// Shared by every copy failure below: it logs the memory error and records ZEL_CAM_RC_ERR_MEM as
// the session's last code.
CamRetCode copy_failure(CamSession* s)
{
    CAM_LOG(s, 1, CAM_LOG_ERROR, "Insuficient Memory");
    return cam_set_last(s, ZEL_CAM_RC_ERR_MEM);
}

// The login parameters of the connect type, in their order.
void add_login(CAMModuleContext* c, uint32_t type, const char* appKey, const char* host)
{
    CamSession* s = c->session;
    // Tells whether the connect type is one of the listed ones. For example, an HJQ login sends
    // only Mode, dbName, osType, applicationName, applicationVersion and HostName. An offline
    // login sends Mode, dbName, user, osType, password, sessionType and HostName.
    auto any = [type](std::initializer_list<uint32_t> set) {
        for (uint32_t t : set)
            if (t == type)
                return true;
        return false;
    };
    cam_add_string_parameter(s, "Windev", "Mode");
    cam_add_string_parameter(s, c->dbName, "dbName");
    if (!any({CAM_CONNECT_HSMFLT, CAM_CONNECT_HJQ}))
        cam_add_string_parameter(s, c->user, "user");
    if (!any({CAM_CONNECT_HSMFLT, CAM_CONNECT_OFFLINE, CAM_CONNECT_HJQ}))
        cam_add_string_parameter(s, c->domain, "domain");
    cam_add_int_parameter(s, c->osType, "osType");
    if (any({CAM_CONNECT_STANDARD, CAM_CONNECT_APPLICATION, CAM_CONNECT_OFFLINE, CAM_CONNECT_LWS}))
        cam_add_string_parameter(s, c->password, "password");
    if (type == CAM_CONNECT_STANDARD)
        cam_add_int_parameter(s, c->isSuperUser == 1 ? 1 : 0, "isSuperUser");
    if (appKey != nullptr && any({CAM_CONNECT_STANDARD, CAM_CONNECT_APPLICATION, CAM_CONNECT_LWS}))
        cam_add_string_parameter(s, appKey, "appKey");
    if (any({CAM_CONNECT_STANDARD, CAM_CONNECT_OFFLINE}))
        cam_add_int_parameter(s, c->sessionType, "sessionType");
    if (type != CAM_CONNECT_OFFLINE) {
        cam_add_string_parameter(s, c->applicationName, "applicationName");
        cam_add_string_parameter(s, c->applicationVersion, "applicationVersion");
    }
    cam_add_string_parameter(s, host, "HostName");
}

} // namespace

extern "C" ZEL_EXPORT CamRetCode cam_connect_session(CAMModuleContext* c, const char* appKey)
{
    if (!CAM_CHECK_CONTEXT(c))
        return ZEL_CAM_RC_ERR_BAD_CONTEXT;
    CamSession* s = c->session;
    // A last server code of 311 clears the connected flag and the session id, so the
    // already-connected check below lets a new login through.
    if (s->serverRetCode == 311) {
        c->connected = 0;
        c->SES_ID = 0;
    }
    if (c->connected) {
        CAM_LOG(s, 1, CAM_LOG_ERROR, "The session is already connected");
        return cam_set_last(s, ZEL_CAM_RC_ERR_ALREADY_CONNECTED);
    }
    if (c->url == nullptr) {
        CAM_LOG(s, 1, CAM_LOG_ERROR, "Unable to connect to VRS without the server name");
        return cam_set_last(s, ZEL_CAM_RC_ERR_PARAM);
    }
    // The URL is set before the command is started. A failure returns here with the previous
    // request untouched.
    CamRetCode rc = cam_set_url(s, c->url);
    if (rc != ZEL_CAM_RC_OK)
        return rc;
    const char* method = method_for(c->connectType);
    if (method == nullptr)
        return ZEL_CAM_RC_UNDEFINED_ERR;
    // Whatever an earlier command left unsent is not part of the login.
    cam_discard_request(s);
    // Both are reset together with the discarded request, the same way CAM_Disconnect does before
    // its own command.
    s->paramCounter = 0;
    c->sesIdAdded = 0;
    rc = cam_add_command(s, method);
    if (rc != ZEL_CAM_RC_OK)
        return rc;
    char* host = nullptr;
    // When the host name cannot be read, the literal "<undefined>" is sent instead. If that copy
    // also fails, the command already started is discarded so nothing half-built remains.
    if (CamGetHostName(s, &host) != 0) {
        host = cam_mem_strdup(s, "<undefined>");
        if (host == nullptr) {
            cam_discard_request(s);
            return cam_set_last(s, ZEL_CAM_RC_ERR_MEM);
        }
    }
    add_login(c, c->connectType, appKey, host);
    cam_mem_free(s, host);
    // The command name uses the plain heap, not the session allocator, and cam_uninit releases it
    // with free.
    free(s->commandName);
    s->commandName = strdup(method);
    rc = cam_perform_request(s);
    // Any transport failure, whatever its code, is reported as ZEL_CAM_RC_ERR_SERVER_RESPONSE. The
    // log line is skipped when connectErrorsQuiet is set.
    if (rc != ZEL_CAM_RC_OK) {
        if (!c->connectErrorsQuiet)
            CAM_LOG(s, 1, CAM_LOG_ERROR, "Error on connect=%i, server Error 0x%x", (int)rc,
                    (unsigned)s->serverRetCode);
        return cam_set_last(s, ZEL_CAM_RC_ERR_SERVER_RESPONSE);
    }
    // With server code 57 the four fields are replaced all or none. Copies are collected first,
    // and any missing field or failed copy frees the copies made so far and leaves the old values
    // in place.
    if (s->serverRetCode == 57) {
        // The server's version is incompatible: its description is kept.
        c->connected = 0;
        static const char* const kNames[] = {"PRODUCT_NAME", "PRODUCT_INFO", "PRODUCT_VERSION",
                                             "MINI_VERSION_COMPAT"};
        char** fields[] = {&s->productName, &s->productInfo, &s->productVersion,
                           &s->miniVersionCompat};
        char* copies[4] = {};
        for (int i = 0; i < 4; ++i) {
            const char* v = cam_get_out_param_string(s, kNames[i]);
            if (v == nullptr) {
                for (int j = 0; j < i; ++j)
                    cam_mem_free(s, copies[j]);
                CAM_LOG(s, 5, CAM_LOG_WARNING, "Unable to find the field \"%s\" in the server's reply",
                        kNames[i]);
                return cam_set_last(s, ZEL_CAM_RC_ERR_SERVER_RESPONSE);
            }
            copies[i] = cam_mem_strdup(s, v);
            // The reply text is given back right after the copy and before the copy is checked, so
            // it is released on both paths.
            cam_drop_out_text(s, v);
            if (copies[i] == nullptr) {
                for (int j = 0; j < i; ++j)
                    cam_mem_free(s, copies[j]);
                CAM_DEFAULT_LINE(CAM_LOG_ERROR, "Insufficient memory");
                return cam_set_last(s, ZEL_CAM_RC_ERR_MEM);
            }
        }
        // Only after all four copies exist are the old texts freed and swapped out. The call still
        // reports ZEL_CAM_RC_ERR_VERSION_MISMATCH.
        for (int i = 0; i < 4; ++i) {
            cam_mem_free(s, *fields[i]);
            *fields[i] = copies[i];
        }
        return cam_set_last(s, ZEL_CAM_RC_ERR_VERSION_MISMATCH);
    }
    // PRODUCT_VERSION and SERVER are required. A missing one returns ZEL_CAM_RC_ERR_NOT_FOUND with
    // connected still 0, since the earlier check only lets a disconnected context reach this
    // point.
    const char* version = cam_get_out_param_string(s, "PRODUCT_VERSION");
    if (version == nullptr)
        return cam_set_last(s, ZEL_CAM_RC_ERR_NOT_FOUND);
    if (!keep_reply_text(s, &s->productVersion, version))
        return copy_failure(s);
    const char* server = cam_get_out_param_string(s, "SERVER");
    if (server == nullptr)
        return cam_set_last(s, ZEL_CAM_RC_ERR_NOT_FOUND);
    if (!keep_reply_text(s, &s->server, server))
        return copy_failure(s);
    // SERVER_ID is optional: a missing one is only logged. The login goes on, and the null is
    // passed through keep_reply_text.
    const char* serverId = cam_get_out_param_string(s, "SERVER_ID");
    if (serverId == nullptr)
        CAM_LOG(s, 1, CAM_LOG_ERROR, "cam_get_out_param_int(SERVER_ID) returned error %d",
                s->lastRetCode);
    if (!keep_reply_text(s, &s->serverId, serverId))
        return copy_failure(s);
    // A missing TIMEFORNOW is only logged and leaves CAM_UNSET_LONG stored, which
    // CAM_GetTimeForNow then returns.
    s->timeForNow = cam_get_out_param_long(s, "TIMEFORNOW");
    if (s->timeForNow == CAM_UNSET_LONG)
        CAM_LOG(s, 1, CAM_LOG_ERROR, "cam_get_out_param_int(TIMEFORNOW) returned error %d",
                s->lastRetCode);
    // The session id must convert to a long: a double or a table is a failed
    // look-up, not a session.
    int64_t sesId = cam_get_out_param_long(s, "SES_ID");
    // The look-up's own result code decides the outcome, because the unset value alone cannot tell
    // a missing field from a failed conversion.
    CamRetCode result = (CamRetCode)s->lastRetCode;
    // The result is OK but no value came back. A stored type outside the four that convert to long
    // turns this into ZEL_CAM_RC_ERR_CONVERSION; for example, a double SES_ID gives a conversion
    // error and no connection.
    if (result == ZEL_CAM_RC_OK && sesId == CAM_UNSET_LONG) {
        int32_t at = 0;
        CamOutParam* p = cam_find_out_param(s, "SES_ID", &at);
        if (p != nullptr && p->type != CAM_TYPE_LONG && p->type != CAM_TYPE_INT &&
            p->type != CAM_TYPE_STRING && p->type != CAM_TYPE_BOOLEAN)
            result = ZEL_CAM_RC_ERR_CONVERSION;
    }
    // This is the only place that marks the context connected, and only with a session id that was
    // really read.
    if (result == ZEL_CAM_RC_OK) {
        c->SES_ID = sesId;
        c->connected = 1;
    } else if (result == ZEL_CAM_RC_ERR_NOT_FOUND) {
        CAM_LOG(s, 1, CAM_LOG_ERROR, "The SES_ID field does not exist in the connect request's reply");
    } else {
        CAM_LOG(s, 1, CAM_LOG_ERROR, "cam_get_out_param_int(SES_ID) returned error %i", (int)result);
    }
    // These three are read whatever the SES_ID outcome was, so they overwrite earlier values even
    // on a failed login.
    s->capMask = cam_get_out_param_long(s, "CAPMASK");
    s->keepAlive = cam_get_out_param_long(s, "KEEPALIVE");
    s->dbType = cam_get_out_param_int(s, "DBType");
    // DISABLEHSMCLI is read only for LWS logins. A positive value stores 1, while an unset or
    // non-positive one stores 0. Other connect types keep the earlier value.
    if (c->connectType == CAM_CONNECT_LWS) {
        int32_t v = cam_get_out_param_int(s, "DISABLEHSMCLI");
        s->disableHsmCli = (v != CAM_UNSET_INT && v > 0) ? 1 : 0;
    }
    // The last code is reset to the SES_ID outcome, replacing whatever the later getters left in
    // it.
    return cam_set_last(s, result);
}

extern "C" ZEL_EXPORT CamRetCode CAM_Connect(CAMModuleContext* c, int32_t sessionType,
                                             const char* applicationName,
                                             const char* applicationVersion, const char* appKey)
{
    if (!CAM_CHECK_CONTEXT(c))
        return ZEL_CAM_RC_ERR_BAD_CONTEXT;
    CamSession* s = c->session;
    // The session type is stored before the names are copied, so it is kept even when a copy
    // fails.
    c->sessionType = sessionType;
    // A null name or version keeps the text from an earlier call, so a reconnect can pass nulls
    // and reuse both.
    if (applicationName != nullptr && !keep(s, &c->applicationName, applicationName))
        return copy_failure(s);
    if (applicationVersion != nullptr && !keep(s, &c->applicationVersion, applicationVersion))
        return copy_failure(s);
    return cam_connect_session(c, appKey);
}

extern "C" ZEL_EXPORT CamRetCode CAM_NewConnect(CAMModuleContext* c, int32_t sessionType,
                                                const char* applicationName,
                                                const char* applicationVersion)
{
    return CAM_Connect(c, sessionType, applicationName, applicationVersion, nullptr);
}

extern "C" ZEL_EXPORT CamRetCode CAM_LogConnect(CAMModuleContext* c, const char* applicationName,
                                                const char* applicationVersion)
{
    // The same as CAM_NewConnect with session type 2048, leaving the connect type already on the
    // context.
    return CAM_Connect(c, 2048, applicationName, applicationVersion, nullptr);
}

extern "C" ZEL_EXPORT CamRetCode CAM_HJQConnect(CAMModuleContext* c, const char* applicationName,
                                                const char* applicationVersion)
{
    if (!CAM_CHECK_CONTEXT(c))
        return ZEL_CAM_RC_ERR_BAD_CONTEXT;
    // The connect type stays on the context after this call, so later plain connects also log in
    // as HJQ. add_login sends sessionType only for standard and offline logins, so 0x8000 is
    // stored but not sent here.
    c->connectType = CAM_CONNECT_HJQ;
    return CAM_Connect(c, 0x8000, applicationName, applicationVersion, nullptr);
}

extern "C" ZEL_EXPORT CamRetCode CAM_HsmFltConnect(CAMModuleContext* c,
                                                   const char* applicationName,
                                                   const char* applicationVersion)
{
    if (!CAM_CHECK_CONTEXT(c))
        return ZEL_CAM_RC_ERR_BAD_CONTEXT;
    // As with HJQ, the type persists on the context, and add_login sends no sessionType for it.
    c->connectType = CAM_CONNECT_HSMFLT;
    return CAM_Connect(c, 0, applicationName, applicationVersion, nullptr);
}

extern "C" ZEL_EXPORT CamRetCode CAM_ConnectOffline(CAMModuleContext* c)
{
    if (!CAM_CHECK_CONTEXT(c))
        return ZEL_CAM_RC_ERR_BAD_CONTEXT;
    // This goes straight to cam_connect_session, so stored application name and version are
    // neither changed nor sent, since add_login skips them for offline.
    c->connectType = CAM_CONNECT_OFFLINE;
    c->sessionType = 0x20000;
    return cam_connect_session(c, nullptr);
}

extern "C" ZEL_EXPORT CamRetCode CAM_Disconnect(CAMModuleContext* c)
{
    if (!CAM_CHECK_CONTEXT(c))
        return ZEL_CAM_RC_ERR_BAD_CONTEXT;
    CamSession* s = c->session;
    // The disconnect command is sent only while connected. A disconnected context just has its id
    // cleared and gets OK back.
    if (c->connected) {
        cam_discard_request(s);
        s->paramCounter = 0;
        c->sesIdAdded = 0;
        CamRetCode rc = CAMExecCommand(c, "disconnect");
        if (rc != ZEL_CAM_RC_OK) {
            CAM_LOG(s, 1, CAM_LOG_ERROR, "Error on disconnect=%i, server Error 0x%x", (int)rc,
                    (unsigned)s->serverRetCode);
            // A communication error, a not-connected error or server code 311 still counts as
            // disconnected and clears the state. Any other failure returns with the context left
            // connected.
            if (rc != ZEL_CAM_RC_ERR_COMM && rc != ZEL_CAM_RC_ERR_NOT_CONNECTED &&
                s->serverRetCode != 311)
                return rc;
        }
    }
    c->SES_ID = 0;
    c->connected = 0;
    return ZEL_CAM_RC_OK;
}

// ---- Accessors -----------------------------------------------------------------

namespace {

// The value while connected; "The session is disconnected" otherwise.
bool connected_or_log(CAMModuleContext* c)
{
    // A null context fails without logging. A disconnected one logs only when it has a session to
    // log through.
    if (c == nullptr)
        return false;
    if (c->connected)
        return true;
    if (c->session != nullptr)
        CAM_LOG(c->session, 2, CAM_LOG_ERROR, "The session is disconnected");
    return false;
}

} // namespace

// Each generated getter returns the session's own kept text, or nullptr while disconnected. A
// later login replaces the text through keep, which frees the old one, so callers must not keep
// the pointer across a reconnect.
#define CAM_KEPT_TEXT(fn, field)                                          \
    extern "C" ZEL_EXPORT char* fn(CAMModuleContext* c)                   \
    {                                                                     \
        return connected_or_log(c) && c->session ? c->session->field : nullptr; \
    }
CAM_KEPT_TEXT(CAM_GetProductName, productName)
CAM_KEPT_TEXT(CAM_GetProductInfo, productInfo)
CAM_KEPT_TEXT(CAM_GetProductVersion, productVersion)
CAM_KEPT_TEXT(CAM_GetProductMinCompatVersion, miniVersionCompat)
CAM_KEPT_TEXT(CAM_GetServer, server)
CAM_KEPT_TEXT(CAM_GetServerId, serverId)
#undef CAM_KEPT_TEXT

extern "C" ZEL_EXPORT int64_t CAM_GetTimeForNow(CAMModuleContext* c)
{
    // Returns CAM_UNSET_LONG while disconnected, or when the server sent no TIMEFORNOW.
    return connected_or_log(c) && c->session ? c->session->timeForNow : CAM_UNSET_LONG;
}

extern "C" ZEL_EXPORT int32_t CAM_IsConnected(CAMModuleContext* c)
{
    // Reads the flag without logging, so it suits polling.
    return c != nullptr && c->connected ? 1 : 0;
}

extern "C" ZEL_EXPORT int64_t CAM_GetApplicationCapacities(CAMModuleContext* c)
{
    // Unlike the kept-text getters these do not log when disconnected. They fall back to the unset
    // marker, or 0 for DISABLEHSMCLI.
    return c != nullptr && c->connected && c->session ? c->session->capMask : CAM_UNSET_LONG;
}

extern "C" ZEL_EXPORT int32_t CAM_GetServerDbType(CAMModuleContext* c)
{
    return c != nullptr && c->connected && c->session ? c->session->dbType : CAM_UNSET_INT;
}

extern "C" ZEL_EXPORT int32_t CAM_GetDisableHSMCLI(CAMModuleContext* c)
{
    return c != nullptr && c->connected && c->session ? c->session->disableHsmCli : 0;
}

extern "C" ZEL_EXPORT int32_t CAM_GetServerKeepAlive(CAMModuleContext* c, int64_t* keepAlive)
{
    // Gives 1 when connected and 0 otherwise. The output is written only when connected and given.
    if (c == nullptr || !c->connected || c->session == nullptr)
        return 0;
    if (keepAlive != nullptr)
        *keepAlive = c->session->keepAlive;
    return 1;
}

extern "C" ZEL_EXPORT int64_t camGetSessionId(CAMModuleContext* c)
{
    if (!CAM_CHECK_CONTEXT(c))
        return CAM_UNSET_LONG;
    CamSession* s = c->session;
    // Unlike the other getters, this records its outcome directly in lastRetCode, setting
    // NOT_CONNECTED or 0.
    if (!c->connected) {
        CAM_LOG(s, 2, CAM_LOG_ERROR, "The session is disconnected");
        s->lastRetCode = ZEL_CAM_RC_ERR_NOT_CONNECTED;
        return CAM_UNSET_LONG;
    }
    s->lastRetCode = 0;
    return c->SES_ID;
}
