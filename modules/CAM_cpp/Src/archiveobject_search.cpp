// The search below an archive object: the filter the server runs, the
// result fetched to its last batch, and the row callback that makes each
// result an object of the list.
#include <memory>
#include <new>
#include <string>

#include "objectcallbacks.h"
#include "rowcallback.h"
#include "searchfilter.h"
#include "zel/cam/cam_commands.h"
#include "zel/camcpp/archiveobject.h"
#include "zel/camcpp/archiveobjectlist.h"
#include "zel/camcpp/session.h"

namespace ZEL {

namespace {

constexpr int32_t kSearchTimeOut = 5;  // "TimerTimeOut", the server's unit
char kInstanceTable[] = "INSTANCE";

} // namespace

IArchiveObjectList* ArchiveObject::searchByCriteria(char const* pattern, ZEL_bool_t caseSensitive, uint64_t minSize,
                                                    uint64_t maxSize, ZEL_bool_t files, ZEL_bool_t directories,
                                                    ZEL_bool_t folders, int64_t backupFrom, int64_t backupBefore,
                                                    int64_t creationFrom, int64_t creationBefore)
{
    static constexpr char kWhere[] = "ArchiveObject::searchByCriteria()";
    getSession()->log(CAM_LOG_DEBUG, kWhere, "");
    guard(kWhere);
    searchfilter::Criteria criteria;
    criteria.pattern = pattern;
    criteria.caseSensitive = caseSensitive;
    criteria.minSize = minSize;
    criteria.maxSize = maxSize;
    criteria.files = files;
    criteria.dirs = directories;
    criteria.folders = folders;
    criteria.backupFrom = backupFrom;
    criteria.backupBefore = backupBefore;
    criteria.createdFrom = creationFrom;
    criteria.createdBefore = creationBefore;
    const searchfilter::Filter filter = searchfilter::build(criteria);
    char* tables[] = {kInstanceTable};

    auto list = std::make_unique<ArchiveObjectList>(this);
    int64_t task = 0;
    int32_t moreRows = 0;
    CamRetCode rc = CAMSearchCriteriaAuto(getCamCtx(), getObjectNode(), "", filter.text.c_str(),
                                          filter.instanceTable ? tables : nullptr, filter.instanceTable ? 1 : 0,
                                          nullptr, kSearchTimeOut, &task, &moreRows, CAM_OutputLst_CB, list.get());
    // The server hands a large result out in batches: the rest of the task
    // comes through the same callback, each batch asked with the task id
    // the previous reply gave.
    while (rc == ZEL_CAM_RC_OK && moreRows == 1)
        rc = CAMNextTaskBack(getCamCtx(), &task, &moreRows, CAM_OutputLst_CB, list.get());
    if (rc != ZEL_CAM_RC_OK) {
        list.reset();
        serverError(kWhere, "Search failed", rc);
    }
    return list.release();
}

CamRetCode CAM_OutputLst_CB(CAMModuleContext*, uint32_t, void* record, void* userData)
{
    auto* list = static_cast<ArchiveObjectList*>(userData);
    return rows::guarded([&] {
        const ArchiveObject* parent = list->getParent();
        if (parent == nullptr) {
            list->getSession()->log(CAM_LOG_ERROR, "CAM_OutputLst_CB", "Invalid param");
            return ZEL_CAM_RC_ERR_PARAM;
        }
        const auto* row = static_cast<const CAMStr_OutputLst*>(record);
        std::string path = parent->getFullPath();
        if (path.empty() || path.back() != '/')
            path += '/';
        if (row->SRC_RELATIVE_PATH != nullptr)
            path += row->SRC_RELATIVE_PATH;
        // Below an object without archive (a result of a search by
        // metadata), the results are in the searched object's archive and
        // work for the list's Session.
        ArchiveObject* result =
            list->make(parent->getParentArchive(), path.c_str(), row, parent->getArchiveNode());
        if (parent->getParentArchive() == nullptr)
            result->setSession(list->getSession());
        return ZEL_CAM_RC_OK;
    });
}

} // namespace ZEL
