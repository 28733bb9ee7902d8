/*
 * ZEL::MetadataOrganisationList: the criterion organisations directly below
 * one node (the unset node 0x8000000000000001 for the root), owned, and the
 * making of a new one there. Its getters hand out copies with the list's
 * Session; copying the list copies its elements.
 */
#ifndef ZEL_CAMCPP_METADATAORGANISATIONLIST_H
#define ZEL_CAMCPP_METADATAORGANISATIONLIST_H

#include <stdint.h>

#include <vector>

#include "zel/camcpp/list.h"
#include "zel/camcpp/metadataorganisation.h"

namespace ZEL {

class ZEL_EXPORT IMetadataOrganisationList {
public:
    ZEL_INTERFACE(IMetadataOrganisationList)
    /* 0 */ virtual uint64_t getCount() const = 0;
    /* 1 */ virtual MetadataOrganisation* getOrganisation(char const* name, ZEL_bool_t create) = 0;
    /* 2 */ virtual MetadataOrganisation* getOrganisation(uint64_t index) const = 0;
    /* 3 */ virtual ~IMetadataOrganisationList();
};

class ZEL_EXPORT MetadataOrganisationList : public List, public IMetadataOrganisationList {
public:
    // Empty, without Session, below the unset node.
    MetadataOrganisationList();
    MetadataOrganisationList(const MetadataOrganisationList& other);
    MetadataOrganisationList& operator=(const MetadataOrganisationList& other);
    ~MetadataOrganisationList() override;

    uint64_t getCount() const override;
    // The element whose whole name equals the text, ASCII case aside; else
    // the first whose name begins with it; else, with create, a new one
    // below the list's node (the server's code after "Can't create metadata
    // organisation"), without, 5 ("Organisation not found").
    MetadataOrganisation* getOrganisation(char const* name, ZEL_bool_t create) override;
    // 5 ("Organisation out of range") at or past the count.
    MetadataOrganisation* getOrganisation(uint64_t index) const override;

    // Takes the organisation over and appends it.
    void add(MetadataOrganisation* organisation);
    void setCriterionOrganisationNode(int64_t node);
    int64_t getCriterionOrganisationNode() const;

private:
    std::vector<MetadataOrganisation*> _organisations;
    int64_t _node;
};

} // namespace ZEL

#endif
