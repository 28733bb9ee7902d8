// The Session's archiving policies.
#include "zel/camcpp/archivingpolicieslist.h"
#include "zel/camcpp/archivingpolicy.h"
#include "zel/camcpp/session.h"

namespace ZEL {

// Each returns a new object tied to this session for the caller to delete; the single policy is
// built from its name.
IArchivingPoliciesList* Session::getArchivingPolicies() const { return new ArchivingPoliciesList(this); }
IArchivingPolicy* Session::getArchivingPolicy(char const* name) const { return new ArchivingPolicy(this, name); }

} // namespace ZEL
