/*
 * Base class holding the Session pointer that derived objects share; the empty destructor never
 * deletes it. Every context getter goes through getSession, so a missing Session shows up as a
 * thrown ZEL_CAM_RC_ERR_BAD_CONTEXT rather than a null dereference.
 */
#include "zel/camcpp/zelabstract.h"

#include "zel/camcpp/session.h"

namespace ZEL {

ZelAbstract::ZelAbstract(const Session* session) : _pSession(session) {}
// A null other gives an object without a Session; any later context getter on it throws.
ZelAbstract::ZelAbstract(const ZelAbstract* other) : _pSession(other ? other->_pSession : nullptr) {}
ZelAbstract::ZelAbstract(const ZelAbstract& other) = default;
ZelAbstract::ZelAbstract(ZelAbstract&& other) = default;
ZelAbstract& ZelAbstract::operator=(const ZelAbstract& other) = default;
ZelAbstract& ZelAbstract::operator=(ZelAbstract&& other) = default;
ZelAbstract::~ZelAbstract() {}

void ZelAbstract::setSession(const Session* session) { _pSession = session; }

Session* ZelAbstract::getSession() const
{
    // Not an assertion: it would vanish from release builds and leave the
    // caller a null pointer to follow.
    if (!_pSession)
        throw ZEL_CAM_RC_ERR_BAD_CONTEXT;
    return const_cast<Session*>(_pSession);
}

// These four getters throw before calling into the Session when none is set.
CAMModuleContext* ZelAbstract::getCamCtx() const { return getSession()->getCAMModuleContext(); }
void* ZelAbstract::getFamCtx() const { return getSession()->getFamContext(); }
void* ZelAbstract::getDcmCtx() const { return getSession()->getDcmContext(); }
s_SQMModuleContext* ZelAbstract::getSqmCtx() const { return getSession()->getSQMModuleContext(); }

} // namespace ZEL
