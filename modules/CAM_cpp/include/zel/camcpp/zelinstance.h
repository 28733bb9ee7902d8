/*
 * ZEL::ZelInstance: one server instance of a host (a row of the servers'
 * information), made by ZEL::ZelInstancesList::load. It reports its names
 * and whether it can be monitored, and opens monitoring sessions on itself
 * (getHJQSession: a new, connected ZEL::HJQSession owned by the caller).
 *
 * Nothing here throws. The name getters answer "Has not be initialized"
 * until the list fills them; a default-made instance is not monitorable
 * and has port 0. getSession does nothing and leaves its output as it was.
 *
 * Slot order of IZelInstance: setLogClass, resetLogContext, cloneListener,
 * destructor, isMonitorable, getHJQSession, getSession, getHostName,
 * getServerName, getDBName, getInstanceName, initDBInfo, initServerInfo,
 * initServerName.
 */
#ifndef ZEL_CAMCPP_ZELINSTANCE_H
#define ZEL_CAMCPP_ZELINSTANCE_H

#include <stdint.h>

#include <string>

#include "zel/camcpp/interface.h"
#include "zel/camcpp/loglistener.h"
#include "zel/camcpp/types.h"

namespace ZEL {

class IHJQSession;
class ISession;

class ZEL_EXPORT IZelInstance : public ILogListener {
public:
    ZEL_INTERFACE(IZelInstance)
    virtual ~IZelInstance();
    virtual bool isMonitorable() = 0;
    // 0 and a new connected session; 14 when it cannot be made or connected
    // (the output then null, or untouched when it could not be made).
    virtual ZelRetCode getHJQSession(IHJQSession*& session) = 0;
    // 0; the output keeps its value.
    virtual ZelRetCode getSession(std::string const& first, std::string const& second, ISession*& session) = 0;
    virtual ZelRetCode getHostName(std::string& name) = 0;
    virtual ZelRetCode getServerName(std::string& name) = 0;
    virtual ZelRetCode getDBName(std::string& name) = 0;
    virtual ZelRetCode getInstanceName(std::string& name) = 0;
    // Null texts are the empty text.
    virtual ZelRetCode initDBInfo(char const* instanceName, char const* hostName, char const* dbName,
                                  char const* dbType) = 0;
    virtual ZelRetCode initServerInfo(std::string const& host, uint32_t port) = 0;
    virtual ZelRetCode initServerName(char const* serverName) = 0;
};

class ZEL_EXPORT ZelInstance : public IZelInstance {
public:
    ZelInstance();
    ~ZelInstance() override;

    void setLogClass(ILogClass* logClass, void const* context) override;
    void resetLogContext() override;
    void cloneListener(ILogListener& other) override;
    bool isMonitorable() override;
    ZelRetCode getHJQSession(IHJQSession*& session) override;
    ZelRetCode getSession(std::string const& first, std::string const& second, ISession*& session) override;
    ZelRetCode getHostName(std::string& name) override;
    ZelRetCode getServerName(std::string& name) override;
    ZelRetCode getDBName(std::string& name) override;
    ZelRetCode getInstanceName(std::string& name) override;
    ZelRetCode initDBInfo(char const* instanceName, char const* hostName, char const* dbName,
                          char const* dbType) override;
    ZelRetCode initServerInfo(std::string const& host, uint32_t port) override;
    ZelRetCode initServerName(char const* serverName) override;

    void setMonitorable(bool monitorable);

private:
    virtual void log(CamLogSeverity severity, const std::string& where, const std::string& text);

    LogListener mListener;
    bool mMonitorable;
    std::string mServerHost;
    uint32_t mServerPort;
    std::string mInstanceName;
    std::string mServerName;
    std::string mHostName;
    std::string mDbName;
    std::string mDbType;
};

} // namespace ZEL

#endif
