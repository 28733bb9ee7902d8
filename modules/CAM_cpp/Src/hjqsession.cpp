/*
 * Manages one connection to the server through a module context. connect loads the context on
 * first use from the host, port and database name, then opens the connection. disconnect closes
 * it, and the destructor also unloads the context. Log lines go through the session's listener.
 * getMonitor hands out monitors built on the same context and on a shared flag, which the
 * destructor sets to false.
 */
#include "zel/camcpp/hjqsession.h"

#include <new>

#include "monitoring.h"
#include "zel/camcpp/monitor.h"

namespace ZEL {

namespace {

// The server client's log callback on a monitoring context. Its lines would
// go to a process-wide log user, which nothing sets: they are dropped.
int32_t CAM_log_CB(void*, const char*, int32_t, CamLogSeverity, const char*) { return 0; }

} // namespace

// Passes the class-qualified method name to the monitoring macro; for example, WHERE("connect")
// gives "ZEL::HJQSession::connect".
#define WHERE(op) ZEL_MONITORING_WHERE("ZEL::HJQSession::" op)

ZEL_MONITORING_INTERFACE_BODY(IHJQSession)

HJQSession::HJQSession(char const* host, int32_t port, char const* dbName)
    : mZelHost(monitoring::text(host)), mZelPort(port), mDbName(monitoring::text(dbName)), mpCamCtx(nullptr),
      mAlive(std::make_shared<bool>(true))
{
}

HJQSession::~HJQSession()
{
    // Only a loaded context is disconnected and unloaded, but the shared flag is cleared in every
    // case.
    if (mpCamCtx != nullptr) {
        disconnect();
        unloadCamCtx();
    }
    *mAlive = false;
}

void HJQSession::setLogClass(ILogClass* logClass, void const* context) { mListener.setLogClass(logClass, context); }
void HJQSession::resetLogContext() { mListener.resetLogContext(); }
void HJQSession::cloneListener(ILogListener& other) { mListener.cloneListener(other); }

void HJQSession::log(CamLogSeverity severity, const std::string& where, const std::string& text)
{
    monitoring::forward(mListener, severity, where, text);
}

CamRetCode HJQSession::loadCamCtx()
{
    // Each missing setting is refused with a permission code before the module is touched. A port
    // of 0 counts as unset.
    if (mZelHost.empty()) {
        log(CAM_LOG_ERROR, WHERE("loadCamCtx"), "mZelHost is empty");
        return ZEL_CAM_RC_ERR_PERM;
    }
    if (mZelPort == 0) {
        log(CAM_LOG_ERROR, WHERE("loadCamCtx"), "mZelPort is invalid");
        return ZEL_CAM_RC_ERR_PERM;
    }
    if (mDbName.empty()) {
        log(CAM_LOG_ERROR, WHERE("loadCamCtx"), "DbName is empty");
        return ZEL_CAM_RC_ERR_PERM;
    }
    uint32_t version = 0;
    CamRetCode rc = CamInitModule(nullptr, nullptr, nullptr, &mpCamCtx, &version, 1, CAM_CONNECT_HJQ, 0, nullptr,
                                  nullptr, nullptr, mZelHost.c_str(), mZelPort, mDbName.c_str());
    // The log callback and level are set whether or not initialization succeeded, on whatever
    // context CamInitModule left.
    CamSetLogCb(mpCamCtx, CAM_log_CB, nullptr);
    CamSetLogLevel(mpCamCtx, 100);
    if (rc == ZEL_CAM_RC_OK)
        return rc;
    log(CAM_LOG_ERROR, WHERE("loadCamCtx"), "CamInitModule failed! CamRetCode : " + std::to_string(rc));
    return rc;
}

CamRetCode HJQSession::unloadCamCtx()
{
    if (mpCamCtx == nullptr)
        return ZEL_CAM_RC_ERR_PERM;
    // CamCloseModule is given the address of the context pointer. Its result is returned, and it
    // is logged only when it is not OK.
    CamRetCode rc = static_cast<CamRetCode>(CamCloseModule(&mpCamCtx));
    if (rc != ZEL_CAM_RC_OK)
        log(CAM_LOG_ERROR, WHERE("unloadCamCtx"), "CamCloseModule failed! CamRetCode : " + std::to_string(rc));
    return rc;
}

bool HJQSession::connect()
{
    // The context is loaded lazily, so connect works on a fresh session; later calls reuse the
    // context already loaded.
    if (mpCamCtx == nullptr && loadCamCtx() != ZEL_CAM_RC_OK) {
        log(CAM_LOG_ERROR, WHERE("connect"), "Fail to loadCamCtx");
        return false;
    }
    CamRetCode rc = CAM_Connect(mpCamCtx, static_cast<int32_t>(CAM_CONNECT_HJQ), "HJQ", "0.1", nullptr);
    if (rc == ZEL_CAM_RC_OK) {
        // On success the module context becomes the listener's log context; disconnect resets it
        // before disconnecting.
        setLogClass(nullptr, mpCamCtx);
        return true;
    }
    // A server-response error is reported as the instance not being monitorable. Any other code is
    // logged with its number.
    if (rc == ZEL_CAM_RC_ERR_SERVER_RESPONSE)
        log(CAM_LOG_ERROR, WHERE("connect"), "HJQSession :: Instance not monitorable !");
    else
        log(CAM_LOG_ERROR, WHERE("connect"),
            "HJQSession::connect() : CAM_Connect failed! CamRetCode : " + std::to_string(rc));
    return false;
}

void HJQSession::disconnect()
{
    if (mpCamCtx == nullptr)
        return;
    resetLogContext();
    CamRetCode rc = CAM_Disconnect(mpCamCtx);
    if (rc != ZEL_CAM_RC_OK)
        log(CAM_LOG_ERROR, WHERE("disconnect"),
            "HJQSession::disconnect() : CAM_Disconnect failed! CamRetCode : " + std::to_string(rc));
}

ZelRetCode HJQSession::getMonitor(IMonitor*& monitor)
{
    // With nothrow new, an allocation failure becomes a null pointer, which is reported with
    // return code 14, the same code as an invalid monitor.
    Monitor* made = new (std::nothrow) Monitor(mpCamCtx, mAlive);
    if (made == nullptr) {
        log(CAM_LOG_ERROR, WHERE("getMonitor"), "out of memory");
        return 14;
    }
    // The monitor receives a copy of this session's listener before it is initialized. If
    // initialization leaves it invalid, it is deleted; only a valid monitor reaches the caller,
    // who then owns it.
    cloneListener(*made);
    made->initialize();
    if (made->isValid()) {
        monitor = made;
        return 0;
    }
    delete made;
    monitor = nullptr;
    log(CAM_LOG_ERROR, WHERE("getMonitor"), "HJQession::getMonitor, ERROR, monitor is invalid");
    return 14;
}

} // namespace ZEL
