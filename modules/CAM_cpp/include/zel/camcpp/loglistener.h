/*
 * The listener interfaces through which objects without a Session of their
 * own take a sink, and their implementation:
 *
 *  - ZEL::ILogListener: setLogClass, resetLogContext, cloneListener;
 *  - ZEL::ILogUser: log (severity, first text, second text);
 *  - ZEL::LogListener: both, holding a sink and its context (null at
 *    first). Copies copy both.
 *
 * The two interfaces declare no destructor: nothing is deleted through
 * them. LogListener's destructor is public, not virtual, and does nothing.
 */
#ifndef ZEL_CAMCPP_LOGLISTENER_H
#define ZEL_CAMCPP_LOGLISTENER_H

#include <string>

#include "zel/camcpp/logclass.h"
#include "zel/camcpp/types.h"

namespace ZEL {

class ZEL_EXPORT ILogListener {
public:
    ILogListener();
    ILogListener(const ILogListener&);
    ILogListener(ILogListener&&);
    ILogListener& operator=(const ILogListener&);
    ILogListener& operator=(ILogListener&&);

    virtual void setLogClass(ILogClass* logClass, void const* context) = 0;
    virtual void resetLogContext() = 0;
    virtual void cloneListener(ILogListener& other) = 0;
};

class ZEL_EXPORT ILogUser {
public:
    ILogUser();
    ILogUser(const ILogUser&);
    ILogUser(ILogUser&&);
    ILogUser& operator=(const ILogUser&);
    ILogUser& operator=(ILogUser&&);

    virtual void log(CamLogSeverity severity, const std::string& first,
                     const std::string& second) = 0;
};

class ZEL_EXPORT LogListener : public ILogListener, public ILogUser {
public:
    LogListener();
    LogListener(const LogListener& other);
    LogListener& operator=(const LogListener& other);
    ~LogListener();

    // Keeps each of the two only when it is not null.
    void setLogClass(ILogClass* logClass, void const* context) override;
    // Forgets the context; the sink stays.
    void resetLogContext() override;
    // Hands this listener's sink and context to the other (its setLogClass).
    void cloneListener(ILogListener& other) override;
    // Nothing without a sink; else 0 debug (first), 1 information (first),
    // 2 warning (first), 3 error (first as where, second as text); other
    // severities nothing.
    void log(CamLogSeverity severity, const std::string& first, const std::string& second) override;

private:
    ILogClass* _logClass;
    void const* _logContext;
};

} // namespace ZEL

#endif
