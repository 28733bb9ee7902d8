/*
 * Describes one server instance and opens HJQ sessions to it. initDBInfo, initServerName and
 * initServerInfo fill the descriptive fields and the host and port. The name getters copy those
 * fields out, and return the placeholder text until they are set. getHJQSession builds a session
 * from the host, port and database name, so it expects initServerInfo to have run; otherwise an
 * empty host and port 0 are used. Log lines go through the instance's listener.
 */
#include "zel/camcpp/zelinstance.h"

#include <new>

#include "monitoring.h"
#include "zel/camcpp/hjqsession.h"

namespace ZEL {

namespace {

// Starting value of the instance, server, host and database names, so a getter called before
// initialisation returns this text rather than an empty one; mServerHost does not get it.
const char* const kNotInitialized = "Has not be initialized";

// The getters' answer: the text copied out, 0.
ZelRetCode answer(std::string& out, const std::string& value)
{
    out = value;
    // Never reports failure by code; a failed copy would throw instead.
    return 0;
}

} // namespace

ZEL_MONITORING_INTERFACE_BODY(IZelInstance)

ZelInstance::ZelInstance()
    : mMonitorable(false), mServerPort(0), mInstanceName(kNotInitialized), mServerName(kNotInitialized),
      mHostName(kNotInitialized), mDbName(kNotInitialized)
{
}

ZelInstance::~ZelInstance() {}

void ZelInstance::setLogClass(ILogClass* logClass, void const* context) { mListener.setLogClass(logClass, context); }
void ZelInstance::resetLogContext() { mListener.resetLogContext(); }
void ZelInstance::cloneListener(ILogListener& other) { mListener.cloneListener(other); }

void ZelInstance::log(CamLogSeverity severity, const std::string& where, const std::string& text)
{
    monitoring::forward(mListener, severity, where, text);
}

bool ZelInstance::isMonitorable() { return mMonitorable; }
void ZelInstance::setMonitorable(bool monitorable) { mMonitorable = monitorable; }

ZelRetCode ZelInstance::getHJQSession(IHJQSession*& session)
{
    const std::string where = ZEL_MONITORING_WHERE("ZEL::ZelInstance::getHJQSession");
    HJQSession* made =
        new (std::nothrow) HJQSession(mServerHost.c_str(), static_cast<int32_t>(mServerPort), mDbName.c_str());
    if (made == nullptr) {
        log(CAM_LOG_ERROR, where, "Fail to create HJQSession");
        return 14;
    }
    // Listener settings are shared with the session before connect is attempted.
    cloneListener(*made);
    if (made->connect()) {
        session = made;
        return 0;
    }
    log(CAM_LOG_ERROR, ZEL_MONITORING_WHERE("ZEL::ZelInstance::getHJQSession"), "Fail to connection session");
    // On a failed connect the session is deleted and the out pointer cleared, so the caller owns
    // nothing. On success the caller owns the session, and both paths return 14 on failure.
    delete made;
    session = nullptr;
    return 14;
}

ZelRetCode ZelInstance::getSession(std::string const&, std::string const&, ISession*&) { return 0; }

ZelRetCode ZelInstance::getHostName(std::string& name) { return answer(name, mHostName); }
ZelRetCode ZelInstance::getServerName(std::string& name) { return answer(name, mServerName); }
ZelRetCode ZelInstance::getDBName(std::string& name) { return answer(name, mDbName); }
ZelRetCode ZelInstance::getInstanceName(std::string& name) { return answer(name, mInstanceName); }

ZelRetCode ZelInstance::initDBInfo(char const* instanceName, char const* hostName, char const* dbName,
                                   char const* dbType)
{
    // Each call overwrites all four fields together, so a second call replaces every one of them.
    mInstanceName = monitoring::text(instanceName);
    mHostName = monitoring::text(hostName);
    mDbName = monitoring::text(dbName);
    mDbType = monitoring::text(dbType);
    return 0;
}

ZelRetCode ZelInstance::initServerInfo(std::string const& host, uint32_t port)
{
    mServerHost = host;
    // Stored as given; getHJQSession later narrows the port to int32_t.
    mServerPort = port;
    return 0;
}

ZelRetCode ZelInstance::initServerName(char const* serverName)
{
    mServerName = monitoring::text(serverName);
    return 0;
}

} // namespace ZEL
