// The monitor's reading, reachable by the library's tests and fuzz target:
// the kind each monitoring category must have, and the spreading of a
// record list over a monitor.
#ifndef ZEL_CAMCPP_SRC_MONITORSPREAD_H
#define ZEL_CAMCPP_SRC_MONITORSPREAD_H

#include <stdint.h>

#include "zel/camcpp/monitor.h"

namespace ZEL {

struct ZEL_EXPORT MonitorSpread {
    // Categories 0 to 73.
    static constexpr uint32_t kCategories = 74;
    // The kind a category's value must have: 0 text, 1 unsigned 32-bit,
    // 3 signed 32-bit.
    static uint32_t expectedKind(uint32_t category);
    // Dumps each record of the list (null records included) to the log
    // between two separator lines, stores the values that fit their
    // category and rebuilds the storage-type list. The list's count and
    // item array are read as they stand (a null array is no record).
    static void spread(Monitor& monitor, CamMonitorInfoList const& list);
};

} // namespace ZEL

#endif
