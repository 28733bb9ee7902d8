// The Session's search of archived objects by the values of their criteria.
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "rowcallback.h"
#include "zel/cam/cam_commands.h"
#include "zel/camcpp/archiveobject.h"
#include "zel/camcpp/archiveobjectlist.h"
#include "zel/camcpp/metadata.h"
#include "zel/camcpp/metadatalist.h"
#include "zel/camcpp/session.h"

namespace ZEL {

namespace {

// Each result row becomes an object without archive, working for the
// list's Session.
CamRetCode Session_searchByMetadata_CB(CAMModuleContext*, uint32_t, void* record, void* userData)
{
    auto* list = static_cast<ArchiveObjectList*>(userData);
    return rows::guarded([&] {
        auto found = std::make_unique<ArchiveObject>(nullptr, static_cast<CAMStr_ManualCriteriaResult*>(record));
        found->setSession(list->getSession());
        list->add(found.release());
    });
}

} // namespace

IArchiveObjectList* Session::searchByMetadata(IMetadataList* metadata, char const* options)
{
    static constexpr char kWhere[] = "Session::searchByMetadata()";
    log(CAM_LOG_DEBUG, kWhere, "");
    // One criterion node and one clause per metadata of the list; the list
    // stays the caller's.
    std::vector<std::string> nodes;
    std::vector<std::string> clauses;
    if (metadata != nullptr) {
        if (auto* held = dynamic_cast<ZelAbstract*>(metadata))
            held->setSession(this);
        for (uint64_t i = 0; i < metadata->getCount(); ++i) {
            std::unique_ptr<IMetadata> item(metadata->getMetadata(i));
            auto* criterion = dynamic_cast<Metadata*>(item.get());
            if (criterion == nullptr) {
                log(CAM_LOG_ERROR, kWhere, "Search error");
                throw ZEL_CAM_RC_ERR_PARAM;
            }
            nodes.emplace_back(criterion->getCNodeString());
            clauses.emplace_back(criterion->getSqlString());
        }
    }
    std::vector<char*> nodeArray;
    std::vector<char*> clauseArray;
    for (std::string& node : nodes)
        nodeArray.push_back(node.data());
    for (std::string& clause : clauses)
        clauseArray.push_back(clause.data());

    auto list = std::make_unique<ArchiveObjectList>(static_cast<const Session*>(this));
    const CamRetCode rc = CAMSearchByManualCriteria(
        getCAMModuleContext(), nodeArray.empty() ? nullptr : nodeArray.data(), static_cast<uint32_t>(nodeArray.size()),
        clauseArray.empty() ? nullptr : clauseArray.data(), static_cast<uint32_t>(clauseArray.size()), options,
        Session_searchByMetadata_CB, list.get());
    if (rc != ZEL_CAM_RC_OK) {
        // A failed search leaves no list behind.
        list.reset();
        pushLastError(1);
        log(CAM_LOG_ERROR, kWhere, "Search error");
        throw rc;
    }
    return list.release();
}

} // namespace ZEL
