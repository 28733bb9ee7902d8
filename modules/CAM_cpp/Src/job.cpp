#include "zel/camcpp/job.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IJob)

} // namespace ZEL
