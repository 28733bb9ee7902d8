/*
 * Finds the server instances registered on one host and port. load opens a CAM module context and
 * connects. It builds one ZelInstance per servers-info row through serverRow, then queries each
 * instance's server processes through processRow. Last, it disconnects and closes the context
 * whatever happened. The list owns the instances and releases them on destruction; getInstance
 * hands out the stored pointers by index. The callbacks get their target container or instance
 * through userData.
 */
#include "zel/camcpp/zelinstanceslist.h"

#include <new>

#include "monitoring.h"
#include "ownedlist.h"
#include "zel/cam/cam_commands.h"
#include "zel/cam/cam_records.h"
#include "zel/camcpp/zelinstance.h"

namespace ZEL {

namespace {

// A row of the servers' information: a new instance, appended.
CamRetCode serverRow(CAMModuleContext*, uint32_t, void* record, void* userData)
{
    auto* row = static_cast<CAMStr_db_list*>(record);
    auto* instances = static_cast<std::vector<IZelInstance*>*>(userData);
    // An allocation failure is returned to the listing call as ZEL_CAM_RC_ERR_MEM.
    ZelInstance* instance = new (std::nothrow) ZelInstance();
    if (instance == nullptr)
        return ZEL_CAM_RC_ERR_MEM;
    instance->initDBInfo(row->Nom, row->HostName, row->DbName, row->DataBaseType);
    instance->setMonitorable(row->Monitorable == 1);
    try {
        // If push_back throws, the list does not own the instance yet, so it is deleted here;
        // instances appended earlier stay.
        instances->push_back(instance);
    } catch (...) {
        delete instance;
        return ZEL_CAM_RC_ERR_MEM;
    }
    return ZEL_CAM_RC_OK;
}

// A row of an instance's server processes: its server name (the last wins).
CamRetCode processRow(CAMModuleContext*, uint32_t, void* record, void* userData)
{
    auto* row = static_cast<CAMStr_KVB_SERVER*>(record);
    // userData is the instance that loadOn passes to this query.
    static_cast<IZelInstance*>(userData)->initServerName(row->ServerName);
    return ZEL_CAM_RC_OK;
}

} // namespace

#define WHERE ZEL_MONITORING_WHERE("ZEL::ZelInstancesList::load")

ZEL_MONITORING_INTERFACE_BODY(IZelInstancesList)

ZelInstancesList::ZelInstancesList() : ZelInstancesList("", 0) {}

// An empty host or port 0 is accepted here but rejected by load before any context is opened.
ZelInstancesList::ZelInstancesList(char const* host, int32_t port) : mZelHost(monitoring::text(host)), mZelPort(port) {}

ZelInstancesList::~ZelInstancesList() { owned::release(mInstances); }

void ZelInstancesList::setLogClass(ILogClass* logClass, void const* context)
{
    mListener.setLogClass(logClass, context);
}
void ZelInstancesList::resetLogContext() { mListener.resetLogContext(); }
void ZelInstancesList::cloneListener(ILogListener& other) { mListener.cloneListener(other); }

void ZelInstancesList::log(CamLogSeverity severity, const std::string& where, const std::string& text)
{
    monitoring::forward(mListener, severity, where, text);
}

uint64_t ZelInstancesList::size() { return mInstances.size(); }

ZelRetCode ZelInstancesList::getInstance(uint32_t index, IZelInstance*& instance)
{
    // An index at or past size() returns 5 and leaves instance untouched.
    if (index >= mInstances.size())
        return 5;
    instance = mInstances[index];
    return 0;
}

bool ZelInstancesList::load()
{
    // Both checks run before any module context exists, so these paths have nothing to close.
    if (mZelHost.empty()) {
        log(CAM_LOG_ERROR, WHERE, "mZelHost is empty !");
        return false;
    }
    if (mZelPort == 0) {
        log(CAM_LOG_ERROR, WHERE, "mZelPort is invalid !");
        return false;
    }
    CAMModuleContext* context = nullptr;
    uint32_t version = 0;
    CamRetCode rc = CamInitModule(nullptr, nullptr, nullptr, &context, &version, 1, CAM_CONNECT_HJQ, 0, nullptr,
                                  nullptr, nullptr, mZelHost.c_str(), mZelPort, nullptr);
    if (rc != ZEL_CAM_RC_OK) {
        log(CAM_LOG_ERROR, WHERE, "Cam initialization failed:" + std::to_string(rc));
        // Closed even when initialisation fails, so any context it produced is released.
        CamCloseModule(&context);
        return false;
    }
    // Whatever happens once the context exists, the session it opened is
    // closed and the context freed before returning.
    bool connected = false;
    // connected becomes true only after CAM_Connect succeeds, so only an opened session is
    // disconnected.
    bool ok = loadOn(context, connected);
    if (connected) {
        rc = CAM_Disconnect(context);
        // A teardown failure is logged and makes the result false only when loading had succeeded;
        // an earlier failure has already logged its own cause.
        if (rc != ZEL_CAM_RC_OK && ok) {
            log(CAM_LOG_ERROR, WHERE, "ZelInstancesList::load() : Cam_Disconnect failed! " + std::to_string(rc));
            ok = false;
        }
    }
    int32_t closed = CamCloseModule(&context);
    if (closed != 0 && ok) {
        log(CAM_LOG_ERROR, WHERE, "ZelInstancesList::load() : CamCloseModule failed! " + std::to_string(closed));
        ok = false;
    }
    return ok;
}

// Connects, reads the instances and their server processes; says whether
// the connect succeeded, so that load disconnects.
bool ZelInstancesList::loadOn(CAMModuleContext* context, bool& connected)
{
    CamRetCode rc = CAM_Connect(context, static_cast<int32_t>(CAM_CONNECT_HJQ), "HJQ", "0.1", nullptr);
    if (rc != ZEL_CAM_RC_OK) {
        log(CAM_LOG_ERROR, WHERE, "Connection failed " + std::to_string(rc));
        return false;
    }
    connected = true;
    // Rows are appended to mInstances, which is never cleared. A repeated load adds to earlier
    // instances, and a listing that fails midway keeps the rows already appended.
    rc = CAMGetServersInfo(context, 0, serverRow, &mInstances, nullptr);
    if (rc != ZEL_CAM_RC_OK) {
        log(CAM_LOG_ERROR, WHERE, "CAMGetServersInfo Error ! " + std::to_string(rc));
        return false;
    }
    for (IZelInstance* instance : mInstances) {
        // Each instance gets the list's host and port, which getHJQSession later uses to connect.
        instance->initServerInfo(mZelHost, static_cast<uint32_t>(mZelPort));
        rc = CAMGetKvbServer(context, processRow, nullptr, instance);
        // A failed process query is logged but does not fail the load; the instance keeps its
        // earlier or placeholder server name.
        if (rc != ZEL_CAM_RC_OK)
            log(CAM_LOG_ERROR, WHERE, "Fail to call CAMGetKvbServer : " + std::to_string(rc));
        // Each instance is linked to this list's listener after its queries.
        cloneListener(*instance);
    }
    return true;
}

} // namespace ZEL

extern "C" ZEL_EXPORT ZEL::IZelInstancesList* new_IZelInstancesList(char const* host, uint32_t port)
{
    // Returns null when allocation fails; nothing is read from the server until the caller calls
    // load.
    return new (std::nothrow) ZEL::ZelInstancesList(host, static_cast<int32_t>(port));
}
