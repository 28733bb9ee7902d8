/*
 * ZEL::MetadataOrganisation: one criterion organisation (a folder of the
 * server's criteria), made from its row. From it a caller reaches the
 * criteria of its subtree and the organisations directly below it.
 */
#ifndef ZEL_CAMCPP_METADATAORGANISATION_H
#define ZEL_CAMCPP_METADATAORGANISATION_H

#include <stdint.h>

#include <string>

#include "zel/cam/cam_records.h"
#include "zel/camcpp/interface.h"
#include "zel/camcpp/zelabstract.h"

namespace ZEL {

class IMetadataList;
class IMetadataOrganisationList;

class ZEL_EXPORT IMetadataOrganisation {
public:
    ZEL_INTERFACE(IMetadataOrganisation)
    /* 0 */ virtual IMetadataList* getMetadataList() const = 0;
    /* 1 */ virtual IMetadataOrganisationList* getOrganisationList() const = 0;
    /* 2 */ virtual int64_t getNode() const = 0;
    /* 3 */ virtual int64_t getFather() const = 0;
    /* 4 */ virtual int64_t getStamps() const = 0;
    /* 5 */ virtual char const* getName() const = 0;
    /* 6 */ virtual char const* getComment() const = 0;
    /* 7 */ virtual ~IMetadataOrganisation();
};

class ZEL_EXPORT MetadataOrganisation : public ZelAbstract, public IMetadataOrganisation {
public:
    // CO_NODE, CO_NAME, CO_FATHER, CO_CMT, CO_STAMPS (null texts read as
    // empty); no Session.
    explicit MetadataOrganisation(const CAMStr_CriterionOrganization* record);
    // Every member and the other's Session.
    explicit MetadataOrganisation(const MetadataOrganisation* other);
    MetadataOrganisation(const MetadataOrganisation& other);
    MetadataOrganisation(MetadataOrganisation&& other);
    MetadataOrganisation& operator=(const MetadataOrganisation& other);
    MetadataOrganisation& operator=(MetadataOrganisation&& other);
    ~MetadataOrganisation() override;

    // The criteria of the subtree; criteria created through the list go
    // into this organisation. The engine's code on failure.
    IMetadataList* getMetadataList() const override;
    // The organisations directly below; the engine's code on failure.
    IMetadataOrganisationList* getOrganisationList() const override;
    int64_t getNode() const override;
    int64_t getFather() const override;
    int64_t getStamps() const override;
    char const* getName() const override;
    char const* getComment() const override;

    // "MetadataOrganisation( CO_NODE=n CO_NAME=name CO_FATHER=f CO_CMT=c
    // CO_STAMPS=s )" and a newline.
    std::string toString() const;

private:
    int64_t _node;
    std::string _name;
    int64_t _father;
    std::string _comment;
    int64_t _stamps;
};

} // namespace ZEL

#endif
