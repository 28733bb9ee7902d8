// The Session's empty containers and its capacity list.
#include "zel/camcpp/capacityengine.h"
#include "zel/camcpp/capacitylist.h"
#include "zel/camcpp/partialretrievalzoneinfo.h"
#include "zel/camcpp/session.h"

namespace ZEL {

// The list is bound to this session but not loaded, for the caller to fill.
ICapacityList* Session::getEmptyCapacityList() const { return new CapacityList(this); }
IPartialRetrievalZoneInfo* Session::getEmptyPartialRetrievalZoneInfo() const
{
    return new PartialRetrievalZoneInfo(this);
}
// Built by CapacityEngine with a null second argument rather than by this session.
ICapacityList* Session::getCapacityList() const { return CapacityEngine::getCapacityList(this, nullptr); }

} // namespace ZEL
