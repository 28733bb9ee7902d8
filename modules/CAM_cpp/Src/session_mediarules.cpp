// The Session's media rules.
#include "zel/camcpp/mediarulelist.h"
#include "zel/camcpp/session.h"

namespace ZEL {

IMediaRuleList* Session::getMediaRuleList() const
{
    log(CAM_LOG_DEBUG, "Session::getMediaRuleList()", "");
    // The list loads in its constructor: a refused load leaves nothing.
    return new MediaRuleList(this);
}

} // namespace ZEL
