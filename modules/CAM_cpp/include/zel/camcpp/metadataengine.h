/*
 * ZEL::MetadataEngine: the server commands behind metadata lists and
 * organisations, as static operations. Every failure is thrown as the
 * CamRetCode, after the server's last error is recorded and one error line
 * written; what the failing operation made is released.
 */
#ifndef ZEL_CAMCPP_METADATAENGINE_H
#define ZEL_CAMCPP_METADATAENGINE_H

#include <stdint.h>

#include "zel/cam/cam_commands.h"
#include "zel/camcpp/metadata.h"
#include "zel/camcpp/metadatalist.h"
#include "zel/camcpp/metadataorganisationlist.h"

namespace ZEL {

class Session;

class ZEL_EXPORT MetadataEngine {
public:
    MetadataEngine() = default;
    MetadataEngine(const MetadataEngine&) = default;
    MetadataEngine& operator=(const MetadataEngine&) { return *this; }
    MetadataEngine& operator=(MetadataEngine&&) { return *this; }

    // The one criterion the criteria select (the last row when several
    // do), its entries read when it is a list box. 5 when none matched
    // ("Metadata does not exists", information).
    static Metadata* getMetadataByName(Session* session, CAMStrSearchCriteria** criteria);
    // A key name with node 0 (and other than "APP_NODE") asks the item's
    // values (get_criterion_object_list); else the criteria (of the key,
    // or all), with the subtree, with the application flag when the
    // Session is an application's. Each list box's entries are then read
    // once more. A node other than 0 becomes the list's organisation.
    static MetadataList* getMetadataList(Session* session, char const* keyName, char const* keyValue, int64_t node,
                                         ZEL_bool_t application);
    // The organisations whose father is the node.
    static MetadataOrganisationList* getOrganisationList(Session* session, int64_t node);
    // Sends the elements of the list that carry an opcode to the item of
    // that kind (1 object, 2 job, 3 instance, 4 archive) and node; nothing
    // to send gives 0 without a request; another kind logs "Invalid item
    // type" and gives 13. The server client's code, never thrown.
    static CamRetCode setMetadataList(Session* session, const IMetadataList* list, int32_t kind, int64_t node);
};

} // namespace ZEL

#endif
