/*
 * ZEL::HJQSession: a monitoring session on one server instance. It owns a
 * server context of its own (monitoring connect type, the instance's
 * database), separate from any Session's, and makes monitors that read the
 * instance's monitoring values over it. ZEL::ZelInstance::getHJQSession
 * makes and connects one; the caller deletes it through the virtual
 * destructor, which disconnects and closes the context.
 *
 * After connect the session's lines (and those of the monitors made from it
 * then) carry the server context as their log context; after disconnect, a
 * null one. The server client's own lines on the context are dropped.
 *
 * A monitor keeps the session's context without owning it; once the session
 * is deleted, the monitor's initialize behaves as on a null context.
 *
 * Nothing here throws. Slot order of IHJQSession: setLogClass,
 * resetLogContext, cloneListener, destructor, getMonitor.
 */
#ifndef ZEL_CAMCPP_HJQSESSION_H
#define ZEL_CAMCPP_HJQSESSION_H

#include <stdint.h>

#include <memory>
#include <string>

#include "zel/camcpp/interface.h"
#include "zel/camcpp/loglistener.h"
#include "zel/camcpp/types.h"

namespace ZEL {

class IMonitor;

class ZEL_EXPORT IHJQSession : public ILogListener {
public:
    ZEL_INTERFACE(IHJQSession)
    virtual ~IHJQSession();
    // 0 and a new, initialised monitor the caller owns; 14 when it cannot be
    // made (output untouched) or is not valid (output null).
    virtual ZelRetCode getMonitor(IMonitor*& monitor) = 0;
};

class ZEL_EXPORT HJQSession : public IHJQSession {
public:
    // Null texts are the empty text. No server call.
    HJQSession(char const* host, int32_t port, char const* dbName);
    HJQSession(const HJQSession&) = delete;
    HJQSession& operator=(const HJQSession&) = delete;
    ~HJQSession() override;

    void setLogClass(ILogClass* logClass, void const* context) override;
    void resetLogContext() override;
    void cloneListener(ILogListener& other) override;
    ZelRetCode getMonitor(IMonitor*& monitor) override;

    // Makes the context when there is none yet (kept afterwards, also after
    // a failure or a disconnect), then the monitoring connect.
    bool connect();
    // Forgets the log context, then disconnects; the context stays.
    void disconnect();

private:
    virtual void log(CamLogSeverity severity, const std::string& where, const std::string& text);
    CamRetCode loadCamCtx();
    CamRetCode unloadCamCtx();

    LogListener mListener;
    std::string mZelHost;
    int32_t mZelPort;
    std::string mDbName;
    CAMModuleContext* mpCamCtx;
    // Shared with the monitors made here: false once the session is gone.
    std::shared_ptr<bool> mAlive;
};

} // namespace ZEL

#endif
