/*
 * ZEL::ZelAbstract: the base of every server object. It holds a plain
 * pointer to the Session the object works for (never owned, never deleted:
 * the Session must outlive the object). Copies and assignments copy that
 * pointer and nothing else.
 *
 * The four context getters forward to the Session's: the server client's,
 * the file access layer's, the digest library's and the storage-class
 * service's.
 *
 * Asking an object without a Session for it, or for a context the Session
 * has not opened, throws CamRetCode 58 (ZEL_CAM_RC_ERR_BAD_CONTEXT), in
 * every build.
 */
#ifndef ZEL_CAMCPP_ZELABSTRACT_H
#define ZEL_CAMCPP_ZELABSTRACT_H

#include "zel/camcpp/types.h"

namespace ZEL {

class Session;

class ZEL_EXPORT ZelAbstract {
public:
    ZelAbstract(const Session* session = nullptr);
    // Takes the other object's Session; a null other gives no Session.
    ZelAbstract(const ZelAbstract* other);
    ZelAbstract(const ZelAbstract& other);
    ZelAbstract(ZelAbstract&& other);
    ZelAbstract& operator=(const ZelAbstract& other);
    ZelAbstract& operator=(ZelAbstract&& other);
    ~ZelAbstract();

    void setSession(const Session* session);
    // The Session; throws CamRetCode 58 when the object has none.
    Session* getSession() const;
    CAMModuleContext* getCamCtx() const;
    void* getFamCtx() const;
    void* getDcmCtx() const;
    s_SQMModuleContext* getSqmCtx() const;

protected:
    // Whether the object has a Session (no throw).
    bool hasSession() const { return _pSession != nullptr; }

private:
    const Session* _pSession;
};

} // namespace ZEL

#endif
