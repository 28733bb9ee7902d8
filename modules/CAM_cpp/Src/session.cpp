// The Session's life cycle: construction, the four contexts, connection,
// closing and destruction, versions, accessors, and the library's C entry
// points.
#include "zel/camcpp/session.h"

#include <memory>

#include "sessioncallbacks.h"
#include "zel/cam/cam_commands.h"
#include "zel/camcpp/hostinfo.h"
#include "zel/camcpp/proxyiolist.h"
#include "zel/fam/fam.h"
#include "zel/fam/zelfam.h"
#include "zel/win/winsock.h"

namespace ZEL {

ZEL_INTERFACE_BODY(ISession)

namespace {

// Reported by getClientVersion and sent to the server by connect as this client's version.
constexpr char kClientVersion[] = "3.15.0.11";
// Passed to CAM_Connect as the session type on every connection.
constexpr int32_t kSessionType = 16384;
// Source names for the log lines; closeContexts logs its failures under kClose.
constexpr char kInit[] = "Session::initModule()";
constexpr char kConnect[] = "Session::connect()";
constexpr char kClose[] = "Session::CloseModule";

// The local host's name, read into 512 bytes (empty when it cannot be).
std::string localHostName()
{
    // Zeroed so that the buffer holds a string even if gethostname writes nothing.
    char name[512] = {0};
    // On failure the name becomes empty, and connect then looks up the host information for an
    // empty name.
    if (win::gethostname(name, sizeof name) != 0)
        name[0] = '\0';
    // gethostname may leave a truncated name without a terminator, so the last byte is forced to
    // one.
    name[sizeof name - 1] = '\0';
    return name;
}

} // namespace

// The base is given a null Session because this one is not built yet, and setSession(this) then
// points it at itself. No context is opened here: the getters throw ZEL_CAM_RC_ERR_BAD_CONTEXT
// until initModule succeeds.
Session::Session()
    : ZelAbstract(static_cast<const Session*>(nullptr)),
      _pCamModuleContext(nullptr),
      m_pFamContext(nullptr),
      m_famVersion(0),
      m_pDcmContext(nullptr),
      _pSqmModuleContext(nullptr),
      m_port(0),
      _bInit(ZEL_FALSE),
      bConnected(ZEL_FALSE),
      m_isApplication(ZEL_FALSE),
      m_lwsMode(ZEL_FALSE),
      m_disableHSMCli(ZEL_FALSE),
      m_logClass(nullptr),
      m_logContext(nullptr),
      m_hostIsPlatform(ZEL_FALSE),
      m_hNodeLocal(CAM_UNSET_LONG),
      m_pProxyIoList(nullptr)
{
    setSession(this);
    m_hostName = localHostName();
    m_clientVersion = kClientVersion;
}

// The Session owns each cached host's info and the proxy IO list. Both are freed before shutdown,
// so the SQM context must stop pointing at the list before SQMRelease runs inside closeContexts.
Session::~Session()
{
    for (CachedHost& h : m_hostCache)
        delete h.info;
    m_hostCache.clear();
    if (m_pProxyIoList) {
        // The service forgets the list before it goes.
        if (_pSqmModuleContext)
            SQMSetProxyIOList(_pSqmModuleContext, nullptr);
        delete m_pProxyIoList;
        m_pProxyIoList = nullptr;
    }
    shutdown();
}

// Runs from the destructor, so it swallows every exception. A refused disconnect still lets
// closeContexts close the modules.
void Session::shutdown() noexcept
{
    try {
        if (bConnected == ZEL_TRUE) {
            try {
                disconnect();
            } catch (...) {
                // Refused: disconnect logged it; the modules close all the same.
            }
        }
        closeContexts();
    } catch (...) {
    }
}

// Each context pointer is nulled whether or not its close succeeded, so a second call does
// nothing. Only the CAM close code is returned; SQM, DCM and FAM failures are only logged. The
// connected and initialised flags are always cleared.
CamRetCode Session::closeContexts()
{
    // In the reverse order of their opening: the service frees the file
    // access layer's texts it handed out through that layer's context.
    if (_pSqmModuleContext) {
        if (SQMRelease(_pSqmModuleContext, SQM_deleteObject_CB, SQM_free_CB) != ZEL_SQM_RC_OK)
            log(CAM_LOG_ERROR, kClose, "Could not close SQM");
        _pSqmModuleContext = nullptr;
    }
    if (m_pDcmContext) {
        auto* dcm = static_cast<DCMContext*>(m_pDcmContext);
        // The close call takes a pointer to the pointer, so a typed local copy is passed and the
        // member is nulled afterwards.
        if (DCMCloseModule(&dcm) != DCM_RC_OK)
            log(CAM_LOG_ERROR, kClose, "Could not close DCM");
        m_pDcmContext = nullptr;
    }
    CamRetCode rc = ZEL_CAM_RC_OK;
    if (_pCamModuleContext)
        rc = static_cast<CamRetCode>(CamCloseModule(&_pCamModuleContext));
    _pCamModuleContext = nullptr;
    if (m_pFamContext) {
        auto* fam = static_cast<FamContext*>(m_pFamContext);
        if (ZelFamClose(&fam) != ZEL_FAM_RC_OK)
            log(CAM_LOG_ERROR, kClose, "Could not close FAM");
        m_pFamContext = nullptr;
    }
    _bInit = ZEL_FALSE;
    bConnected = ZEL_FALSE;
    return rc;
}

// Opens the four contexts in the order FAM, CAM, DCM, SQM, and marks the Session initialised only
// once all four are open. A failure at any step closes what is already open and throws that
// layer's own code type (FamRetCode, CamRetCode, DCMRetCode or SqmRetCode), so a caller catching
// only CamRetCode misses the other three.
CamRetCode Session::initModule(char const* user, char const* password, char const* domain, char const* server,
                               int port, char const* database, bool https, char const* proxyDomain,
                               ZEL_bool_t lwsMode)
{
    log(CAM_LOG_DEBUG, kInit, "");
    if (server == nullptr) {
        log(CAM_LOG_ERROR, kInit, "Parameters error");
        throw ZEL_CAM_RC_ERR_PARAM;
    }
    // A second call starts from a closed Session.
    if (_pCamModuleContext || m_pFamContext || m_pDcmContext || _pSqmModuleContext) {
        try {
            // closeModule throws if the disconnect is refused, and then the contexts are closed
            // directly instead.
            closeModule();
        } catch (...) {
            closeContexts();
        }
    }
    m_port = port;
    m_serverName = server;
    // A null proxy domain is stored as no value, not as an empty string.
    m_proxyDomain = proxyDomain ? std::optional<std::string>(proxyDomain) : std::nullopt;

    FamContext* fam = nullptr;
    FamRetCode frc = ZelFamInit(nullptr, nullptr, nullptr, &fam, &m_famVersion, 0);
    if (frc != ZEL_FAM_RC_OK) {
        log(CAM_LOG_ERROR, kInit, "Fam initialization failed");
        throw frc;
    }
    m_pFamContext = fam;
    frc = FamSetEncoding(fam, 1);
    if (frc != ZEL_FAM_RC_OK) {
        log(CAM_LOG_ERROR, kInit, "Fam Encoding UTF-8 failed");
        closeContexts();
        throw frc;
    }
    // This Session is passed as the callback's user data.
    frc = FamSetLogCb(fam, FAM_log_CB, this);
    if (frc != ZEL_FAM_RC_OK) {
        log(CAM_LOG_ERROR, kInit, "Fam Set Log CB failed");
        closeContexts();
        throw frc;
    }

    CAMModuleContext* cam = nullptr;
    uint32_t camVersion = 0;
    // The credentials and server are given here rather than to connect. lwsMode selects the
    // connection mode and https is passed as 1 or 0.
    CamRetCode crc = CamInitModule_s(nullptr, nullptr, nullptr, &cam, &camVersion, 1,
                                     lwsMode == ZEL_TRUE ? CAM_CONNECT_LWS : CAM_CONNECT_STANDARD, 0,
                                     https ? 1 : 0, user, domain, password, server, port, database);
    if (crc != ZEL_CAM_RC_OK) {
        pushLastError(1);
        log(CAM_LOG_ERROR, kInit, "Cam initialization failed");
        // CAM may return a context even when its initialisation fails. That context is not yet in
        // the member, so closeContexts would not see it and it is closed here.
        if (cam)
            CamCloseModule(&cam);
        closeContexts();
        throw crc;
    }
    _pCamModuleContext = cam;
    // Stored only after CAM has opened; connect reads it to decide whether to set the connect
    // type.
    m_lwsMode = lwsMode;

    DCMContext* dcm = nullptr;
    DCMRetCode drc = DCMInitModule(nullptr, nullptr, nullptr, &dcm, nullptr);
    if (drc != DCM_RC_OK) {
        log(CAM_LOG_ERROR, kInit, "Dcm initialization failed");
        closeContexts();
        throw drc;
    }
    m_pDcmContext = dcm;
    drc = DCMSetLogCb(dcm, DCM_log_CB, this);
    if (drc != DCM_RC_OK) {
        log(CAM_LOG_ERROR, kInit, "Dcm Set Log CB failed");
        closeContexts();
        throw drc;
    }

    s_SQMModuleContext* sqm = nullptr;
    // SQM is built on the CAM and FAM contexts opened above, which is why it opens last and
    // closeContexts closes it first. On a first initialisation the proxy list is still null;
    // connect hands SQM the list later.
    SqmRetCode src = SQMInitModule(&sqm, cam, fam, SQM_getHostInfo_CB, this, SQM_getMountInfo_CB, nullptr,
                                   SQM_resolveProxyIo_CB, SQM_getLastError_CB, m_pProxyIoList);
    if (src != ZEL_SQM_RC_OK) {
        log(CAM_LOG_ERROR, kInit, "Sqm initialization failed");
        closeContexts();
        throw src;
    }
    _pSqmModuleContext = sqm;
    _bInit = ZEL_TRUE;
    return ZEL_CAM_RC_OK;
}

// If the disconnect throws, the exception leaves before closeContexts, and the contexts stay open.
CamRetCode Session::closeModule()
{
    log(CAM_LOG_DEBUG, "Session::closeModule()", "");
    if (isConnected() == ZEL_TRUE)
        disconnect();
    return closeContexts();
}

// Needs a successful initModule, or getCAMModuleContext throws ZEL_CAM_RC_ERR_BAD_CONTEXT. For
// example, the name "Tool" with version "2.1" is sent as "Tool (2.1)".
CamRetCode Session::connect(char const* applicationName, char const* applicationVersion,
                            char const* applicationKey)
{
    log(CAM_LOG_DEBUG, kConnect, "");
    if (applicationName == nullptr) {
        recordServerError();
        log(CAM_LOG_ERROR, kConnect, "Parameters error");
        throw ZEL_CAM_RC_ERR_PARAM;
    }
    std::string application = applicationName;
    if (applicationVersion)
        application = application + " (" + applicationVersion + ")";
    CAMModuleContext* cam = getCAMModuleContext();
    CamRetCode rc;
    // In LWS mode the connect type chosen at initModule is kept. Otherwise an application key
    // selects the application type and its absence the standard type.
    if (m_lwsMode != ZEL_TRUE) {
        rc = CamSetConnectType(cam, applicationKey ? CAM_CONNECT_APPLICATION : CAM_CONNECT_STANDARD);
        if (rc != ZEL_CAM_RC_OK) {
            recordServerError();
            log(CAM_LOG_ERROR, kConnect, "Setting connection type failed");
            throw rc;
        }
    }
    rc = CAM_Connect(cam, kSessionType, application.c_str(), kClientVersion, applicationKey);
    if (rc != ZEL_CAM_RC_OK) {
        recordServerError();
        log(CAM_LOG_ERROR, kConnect, "Connection failed");
        throw rc;
    }
    // Set before the host and proxy steps, so if one of those throws, the Session still counts as
    // connected and closeModule or shutdown will disconnect it.
    bConnected = ZEL_TRUE;
    m_disableHSMCli = static_cast<ZEL_bool_t>(CAM_GetDisableHSMCLI(cam));
    m_isApplication = applicationKey ? ZEL_TRUE : ZEL_FALSE;
    m_applicationKey = applicationKey ? applicationKey : "";

    // Whether the local host is an archiving platform (5: it is none).
    m_hostIsPlatform = ZEL_TRUE;
    // Only ZEL_CAM_RC_ERR_NOT_FOUND means the local host is not a platform. Any other CamRetCode
    // is logged and rethrown, and the unique_ptr frees the returned host info either way.
    try {
        std::unique_ptr<IHostInfo> local(getHostInfo(m_hostName.c_str()));
        m_hNodeLocal = local->getPlatformNode();
    } catch (CamRetCode code) {
        if (code != ZEL_CAM_RC_ERR_NOT_FOUND) {
            log(CAM_LOG_ERROR, kConnect, "Get host info failed");
            throw;
        }
        m_hostIsPlatform = ZEL_FALSE;
        m_hNodeLocal = CAM_UNSET_LONG;
    }
    try {
        getProxyIoList_Cache();
    } catch (CamRetCode) {
        log(CAM_LOG_ERROR, kConnect, "Load proxy IO list failed");
        throw;
    }
    // SQM receives the Session's proxy IO list only after the proxy list cache step has run.
    SqmRetCode src = SQMSetProxyIOList(getSQMModuleContext(), m_pProxyIoList);
    if (src != ZEL_SQM_RC_OK) {
        log(CAM_LOG_ERROR, kConnect, "Sqm set proxy IO list failed");
        throw src;
    }
    return ZEL_CAM_RC_OK;
}

// The connected flag is cleared only on success. A refused disconnect throws and leaves the
// Session connected.
CamRetCode Session::disconnect()
{
    log(CAM_LOG_DEBUG, "Session::disconnect()", "");
    CamRetCode rc = CAM_Disconnect(getCAMModuleContext());
    if (rc == ZEL_CAM_RC_OK) {
        bConnected = ZEL_FALSE;
        return ZEL_CAM_RC_OK;
    }
    recordServerError();
    log(CAM_LOG_ERROR, "Session::disconnect()", "Disconnection failed");
    throw rc;
}

char const* Session::getClientVersion() const
{
    log(CAM_LOG_DEBUG, "Session::getClientVersion()", "");
    return m_clientVersion.c_str();
}

// If the server gives no version, the last one read is kept, which is empty on the first call. The
// pointer returned stays valid until the next call replaces the string.
char const* Session::getServerVersion()
{
    log(CAM_LOG_DEBUG, "Session::getServerVersion()", "");
    if (const char* version = CAM_GetProductVersion(getCAMModuleContext()))
        m_serverVersion = version;
    return m_serverVersion.c_str();
}

ZEL_bool_t Session::isConnected() const { return bConnected; }
char const* Session::getServerName() const { return m_serverName.c_str(); }

CAMModuleContext* Session::getCAMModuleContext() const
{
    if (_pCamModuleContext == nullptr)
        throw ZEL_CAM_RC_ERR_BAD_CONTEXT;
    return _pCamModuleContext;
}

// The context passed in is the one closeContexts will later close.
void Session::setCAMModuleContext(CAMModuleContext* context) { _pCamModuleContext = context; }

void* Session::getFamContext() const
{
    if (m_pFamContext == nullptr)
        throw ZEL_CAM_RC_ERR_BAD_CONTEXT;
    return m_pFamContext;
}

void* Session::getDcmContext() const
{
    if (m_pDcmContext == nullptr)
        throw ZEL_CAM_RC_ERR_BAD_CONTEXT;
    return m_pDcmContext;
}

s_SQMModuleContext* Session::getSQMModuleContext() const
{
    if (_pSqmModuleContext == nullptr)
        throw ZEL_CAM_RC_ERR_BAD_CONTEXT;
    return _pSqmModuleContext;
}

ZEL_bool_t Session::isApplication() { return m_isApplication; }
ZEL_bool_t Session::disableHSMCli() { return m_disableHSMCli; }

// Unlike the getters, returns ZEL_CAM_RC_ERR_BAD_CONTEXT instead of throwing it when CAM is not
// open.
CamRetCode Session::getAvidInterplayInfo(char const* keyName, char const* keyValue,
                                         CAMAvidInterplayParams const* fields, CAMStr_AvidInterplay* record) const
{
    log(CAM_LOG_DEBUG, "Session::getAvidInterplayInfo()", "");
    if (_pCamModuleContext == nullptr)
        return ZEL_CAM_RC_ERR_BAD_CONTEXT;
    return CAMGetAvidInterplayInfo(_pCamModuleContext, keyName, keyValue, fields, record);
}

std::string Session::toString()
{
    // For example, an initialised Session that is not connected gives "Session( _bInit:1
    // bConnected:0 )".
    return "Session( _bInit:" + std::to_string(static_cast<int32_t>(_bInit)) +
           " bConnected:" + std::to_string(static_cast<int32_t>(bConnected)) + " )";
}

} // namespace ZEL

extern "C" ZEL_EXPORT int32_t ZEL_Library_Init() { return CamGlobalInit(); }

extern "C" ZEL_EXPORT int32_t ZEL_Library_Cleanup() { return CamGlobalCleanup(); }

// Runs the CAM global initialisation itself and ignores its result. A Session made here is meant
// to be freed with delete_ISession.
extern "C" ZEL_EXPORT ZEL::ISession* new_ISession()
{
    (void)CamGlobalInit();
    return new ZEL::Session();
}

extern "C" ZEL_EXPORT void delete_ISession(ZEL::ISession* session) { delete session; }
