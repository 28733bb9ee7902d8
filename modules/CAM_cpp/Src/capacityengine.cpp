/*
 * Fetches capacity lists and single capacity values from the CAM layer. getCapacityList passes
 * each row of CAMGetCapacityList to addRow, which wraps the row in a Capacity and adds it through
 * CapacityList::addCapacity. Because addCapacity keeps one entry per capacity kind, a later row of
 * the same kind replaces an earlier one. The other two methods pass a value query through, and one
 * of them also rewrites the regular expression it gets back.
 */
#include "zel/camcpp/capacityengine.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>

#include "fields.h"
#include "rowcallback.h"
#include "zel/cam/cam_commands.h"
#include "zel/camcpp/session.h"

namespace ZEL {

namespace {

// Every column but CY_CAT_JOBTYPE.
const uint32_t kColumns[] = {field::Capacity::CY_USER,     field::Capacity::CY_TYPE,  field::Capacity::CY_VALUE,
                             field::Capacity::CY_DEFAULT,  field::Capacity::CY_STAMPS, field::Capacity::CY_CMT,
                             field::Capacity::CY_HOST,     field::Capacity::CY_NODE,  field::Capacity::CY_ARCHIVE,
                             field::Capacity::CY_CATEGORY, field::Capacity::CY_JOB,   field::Capacity::CY_CAGROUP,
                             field::Capacity::CY_TEMPLATE, field::Capacity::CY_ORDER, field::Capacity::CJ_VALUE,
                             field::END};

CamRetCode addRow(CAMModuleContext*, uint32_t row, void* record, void* userData)
{
    auto* list = static_cast<CapacityList*>(userData);
    const auto* r = static_cast<const CAMStr_Capacity*>(record);
    printf("[%u] [%d] %s\n", row, r->CY_TYPE, r->CY_CMT ? r->CY_CMT : "");
    // The add runs inside rows::guarded, whose result becomes the callback's return code.
    return rows::guarded([&] { list->addCapacity(new Capacity(r)); });
}

} // namespace

CapacityList* CapacityEngine::getCapacityList(const Session* session, char const* level)
{
    // The unique_ptr frees the list if the query fails and the method throws. A null level is sent
    // as an empty string.
    std::unique_ptr<CapacityList> list(new CapacityList(session));
    const CamRetCode rc = CAMGetCapacityList(list->getCamCtx(), level ? level : "", addRow, kColumns, list.get());
    fflush(stdout);
    if (rc != ZEL_CAM_RC_OK) {
        Session* s = list->getSession();
        s->pushLastError(1);
        s->log(CAM_LOG_ERROR, "CapacityEngine::getCapacityList()", "Can't get capacity list");
        throw rc;
    }
    return list.release();
}

CamRetCode CapacityEngine::getCapacityValue(CAMModuleContext* context, int64_t kind, int64_t node,
                                            char const* refOrder, char const* keyName, char const* keyValue,
                                            char** value)
{
    return CAMGetCapacityValue(context, kind, node, refOrder, keyName, keyValue, value);
}

CamRetCode CapacityEngine::getRegExpOfCapacityValue(const Session* session, ZEL_CAPA kind, int64_t node,
                                                    char const* refOrder, char const* keyName,
                                                    char const* keyValue, char** value)
{
    if (value == nullptr)
        return ZEL_CAM_RC_ERR_PARAM;
    char* found = nullptr;
    const ZelAbstract owner(session);
    const CamRetCode rc = CAMGetRegexCapacityValue(owner.getCamCtx(), kind, node, refOrder, keyName, keyValue, &found);
    if (rc != ZEL_CAM_RC_OK)
        return rc;
    // A null or empty result returns OK without writing *value, so the caller's own value stays in
    // place.
    if (found == nullptr || *found == '\0')
        return ZEL_CAM_RC_OK;
    const size_t length = strlen(found);
    char* out = static_cast<char*>(calloc(length + 1, 1));
    if (out == nullptr)
        return ZEL_CAM_RC_ERR_MEM;
    size_t n = 0;
    // The text is copied with every "?:^" triple skipped, so "(?:^abc)" becomes "(abc)". The
    // output can only shrink, which means length + 1 zeroed bytes always hold it with its
    // terminator.
    for (size_t i = 0; i < length;) {
        if (i + 3 <= length && memcmp(found + i, "?:^", 3) == 0) {
            i += 3;
            continue;
        }
        out[n++] = found[i++];
    }
    *value = out;
    return ZEL_CAM_RC_OK;
}

} // namespace ZEL
