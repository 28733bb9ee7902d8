/*
 * ZEL::ArchiveOrganisation: one node of the server's tree of archive
 * organisations (folders of archives), made from its row. From it a caller
 * reaches its archives, the organisations directly below it and the media of
 * its subtree.
 */
#ifndef ZEL_CAMCPP_ARCHIVEORGANISATION_H
#define ZEL_CAMCPP_ARCHIVEORGANISATION_H

#include <stdint.h>

#include <string>

#include "zel/cam/cam_records.h"
#include "zel/camcpp/interface.h"
#include "zel/camcpp/zelabstract.h"

namespace ZEL {

class IArchiveList;
class IArchiveOrganisationList;
class IMediaList;

class ZEL_EXPORT IArchiveOrganisation {
public:
    ZEL_INTERFACE(IArchiveOrganisation)
    /* 0 */ virtual IArchiveList* getArchiveList() const = 0;
    /* 1 */ virtual IArchiveOrganisationList* getOrganisationList() const = 0;
    /* 2 */ virtual int64_t getNode() const = 0;
    /* 3 */ virtual int64_t getFather() const = 0;
    /* 4 */ virtual int64_t getStamps() const = 0;
    /* 5 */ virtual char const* getName() const = 0;
    /* 6 */ virtual char const* getComment() const = 0;
    /* 7 */ virtual IMediaList* getMediaList() const = 0;
    /* 8 */ virtual ~IArchiveOrganisation();
};

class ZEL_EXPORT ArchiveOrganisation : public ZelAbstract, public IArchiveOrganisation {
public:
    // AO_NODE, AO_NAME, AO_FATHER, AO_CMT, AO_STAMPS (null texts read as
    // empty); no Session.
    explicit ArchiveOrganisation(const CAMStr_ArchiveOrganisation* record);
    // Every member and the other's Session.
    explicit ArchiveOrganisation(const ArchiveOrganisation* other);
    ArchiveOrganisation(const ArchiveOrganisation& other);
    ArchiveOrganisation(ArchiveOrganisation&& other);
    ArchiveOrganisation& operator=(const ArchiveOrganisation& other);
    ArchiveOrganisation& operator=(ArchiveOrganisation&& other);
    ~ArchiveOrganisation() override;

    // The archives of this organisation ("AO_NODE"); the list's code on
    // failure.
    IArchiveList* getArchiveList() const override;
    // The organisations directly below; the list's code on failure.
    IArchiveOrganisationList* getOrganisationList() const override;
    int64_t getNode() const override;
    int64_t getFather() const override;
    int64_t getStamps() const override;
    char const* getName() const override;
    char const* getComment() const override;
    // The media of the subtree ("STREAM.A_NODE_from_AO_NODE_tree").
    IMediaList* getMediaList() const override;

    // "ArchiveOrganisation( AO_NODE=n AO_NAME=name AO_FATHER=f AO_CMT=c
    // AO_STAMPS=s )" and a newline.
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
