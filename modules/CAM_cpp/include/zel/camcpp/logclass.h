/*
 * ZEL::ILogClass: the caller's log sink. Every operation has an empty
 * default, so that a sink overrides only what it needs; each receives the
 * context given with the sink (Session::setLogClass) first. The Session and
 * the listeners never delete a sink: it is the caller's, and must live as
 * long as anything may log to it.
 *
 * Slot order: debug, information (where, text), information (text),
 * warning (where, text), warning (text), error (where, text), destructor.
 * There is no two-argument error.
 */
#ifndef ZEL_CAMCPP_LOGCLASS_H
#define ZEL_CAMCPP_LOGCLASS_H

#include "zel/camcpp/types.h"

namespace ZEL {

class ZEL_EXPORT ILogClass {
public:
    ILogClass();
    ILogClass(const ILogClass&);
    ILogClass& operator=(const ILogClass&);

    virtual void debug(void const* context, char const* text) const;
    virtual void information(void const* context, char const* where, char const* text) const;
    virtual void information(void const* context, char const* text) const;
    virtual void warning(void const* context, char const* where, char const* text) const;
    virtual void warning(void const* context, char const* text) const;
    virtual void error(void const* context, char const* where, char const* text) const;
    virtual ~ILogClass();
};

} // namespace ZEL

#endif
