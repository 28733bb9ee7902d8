/*
 * ZEL::CapacityEngine: the server's capacities at a level, and single
 * capacity values and regular expressions (static operations only).
 */
#ifndef ZEL_CAMCPP_CAPACITYENGINE_H
#define ZEL_CAMCPP_CAPACITYENGINE_H

#include <stdint.h>

#include "zel/cam/cam.h"
#include "zel/camcpp/capacitylist.h"

namespace ZEL {

class ZEL_EXPORT CapacityEngine {
public:
    // A new list of the capacities of the level (null: the empty name),
    // printing "[<row>] [<CY_TYPE>] <CY_CMT>" for each row on standard
    // output. A refused request records the server's word, logs "Can't get
    // capacity list" and throws its code (no list is left).
    static CapacityList* getCapacityList(const Session* session, char const* level);
    // "get_capacity_value" as the server client runs it; the value text
    // follows the context's memory rules.
    static CamRetCode getCapacityValue(CAMModuleContext* context, int64_t kind, int64_t node, char const* refOrder,
                                       char const* keyName, char const* keyValue, char** value);
    // "get_regex_capacity_value": a failed request's code, returned. A
    // null or empty value returns 0 with *value untouched; otherwise
    // *value is a new text (malloc: the caller frees it) of the value
    // without any "?:^".
    static CamRetCode getRegExpOfCapacityValue(const Session* session, ZEL_CAPA kind, int64_t node,
                                               char const* refOrder, char const* keyName, char const* keyValue,
                                               char** value);
};

} // namespace ZEL

#endif
