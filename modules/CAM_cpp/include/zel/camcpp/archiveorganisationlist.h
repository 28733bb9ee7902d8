/*
 * ZEL::ArchiveOrganisationList: the archive organisations directly below one
 * node (the unset node 0x8000000000000001 for the top of the tree), owned,
 * and the making of a new one there. Its getters hand out copies with the
 * list's Session; copying the list copies its elements.
 */
#ifndef ZEL_CAMCPP_ARCHIVEORGANISATIONLIST_H
#define ZEL_CAMCPP_ARCHIVEORGANISATIONLIST_H

#include <stdint.h>

#include <vector>

#include "zel/camcpp/archiveorganisation.h"
#include "zel/camcpp/list.h"

namespace ZEL {

class ZEL_EXPORT IArchiveOrganisationList {
public:
    ZEL_INTERFACE(IArchiveOrganisationList)
    /* 0 */ virtual uint64_t getCount() const = 0;
    /* 1 */ virtual ArchiveOrganisation* getOrganisation(char const* name, ZEL_bool_t create) = 0;
    /* 2 */ virtual ArchiveOrganisation* getOrganisation(uint64_t index) const = 0;
    /* 3 */ virtual ~IArchiveOrganisationList();
};

class ZEL_EXPORT ArchiveOrganisationList : public List, public IArchiveOrganisationList {
public:
    // Empty, below the unset node; sends nothing.
    explicit ArchiveOrganisationList(const Session* session);
    ArchiveOrganisationList(const ArchiveOrganisationList& other);
    ArchiveOrganisationList& operator=(const ArchiveOrganisationList& other);
    ~ArchiveOrganisationList() override;

    uint64_t getCount() const override;
    // The element whose whole name equals the text, ASCII case aside; else
    // the first whose name begins with it; else, with create, a new one
    // below the list's node (the server's code after "Can't create archive
    // organisation"), without, 5 ("Organisation not found"). A null name:
    // 13, nothing sent.
    ArchiveOrganisation* getOrganisation(char const* name, ZEL_bool_t create) override;
    // 5 ("Organisation out of range") at or past the count.
    ArchiveOrganisation* getOrganisation(uint64_t index) const override;

    // Takes the organisation over and appends it.
    void add(ArchiveOrganisation* organisation);
    void setArchiveOrganisationNode(int64_t node);
    // Sets the node and appends the organisations whose father it is (the
    // list is not emptied first); the server's code after "Can't get
    // archive organisation".
    void loadChildren(int64_t father);

private:
    std::vector<ArchiveOrganisation*> _organisations;
    int64_t _node;
};

} // namespace ZEL

#endif
