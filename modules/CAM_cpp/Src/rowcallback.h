/*
 * What the row callbacks of the lists share. rows::guarded runs the making
 * of one row's element: a CamRetCode it throws ends the list with that
 * code, a failed allocation with 2; otherwise the step's own code (0 for a
 * step that gives none).
 *
 * rows::append is the row callback of a list that owns what it loads: each reply row, read
 * into its record, becomes a new element made from the list's Session and
 * the record (which the element copies: the record is the server client's
 * until the next row), appended with the list's add. A CamRetCode thrown
 * while making it ends the list with that code, and a failed allocation
 * with 2. Private to the library.
 *
 *   CAMGetHostList(cam, criteria, rows::append<ArchivingPlatformList, ArchivingPlatform, CAMStr_Host>,
 *                  kColumns, this);
 *
 * rows::required is the row an element's constructor initialises its
 * members from, CamRetCode 13 thrown for none. It stands in the first
 * member initializer, so that no other reads a null row:
 *
 *   : ZelAbstract(session), _node(rows::required(record).H_NODE), _name(textOf(record->H_NAME)), ...
 */
#ifndef ZEL_CAMCPP_ROWCALLBACK_H
#define ZEL_CAMCPP_ROWCALLBACK_H

#include <stdint.h>

#include <new>
#include <type_traits>

#include "zel/cam/cam.h"

namespace ZEL {
namespace rows {

template <class Step>
CamRetCode guarded(Step step)
{
    try {
        if constexpr (std::is_void_v<decltype(step())>)
            step();
        else
            return step();
    } catch (CamRetCode rc) {
        return rc;
    } catch (const std::bad_alloc&) {
        return ZEL_CAM_RC_ERR_MEM;
    }
    return ZEL_CAM_RC_OK;
}

template <class RecordT>
const RecordT& required(const RecordT* record)
{
    if (record == nullptr)
        throw ZEL_CAM_RC_ERR_PARAM;
    return *record;
}

template <class ListT, class ElementT, class RecordT>
CamRetCode append(CAMModuleContext*, uint32_t, void* record, void* userData)
{
    auto* list = static_cast<ListT*>(userData);
    return guarded([&] { list->add(new ElementT(list->getSession(), static_cast<const RecordT*>(record))); });
}

} // namespace rows
} // namespace ZEL

#endif
