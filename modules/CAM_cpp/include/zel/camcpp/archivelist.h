/*
 * ZEL::ArchiveList: archives read from the server in one listing, owned, in
 * the order the rows came. Its getters hand out clones with the list's
 * Session; copying the list copies its archives.
 */
#ifndef ZEL_CAMCPP_ARCHIVELIST_H
#define ZEL_CAMCPP_ARCHIVELIST_H

#include <stdint.h>

#include <string>
#include <vector>

#include "zel/camcpp/archive.h"
#include "zel/camcpp/list.h"

struct CAMStrSearchCriteria;

namespace ZEL {

class ZEL_EXPORT IArchiveList {
public:
    ZEL_INTERFACE(IArchiveList)
    /* 0 */ virtual uint64_t getCount() const = 0;
    /* 1 */ virtual ZEL_bool_t exists(int node) = 0;
    /* 2 */ virtual ZEL_bool_t exists(char const* name) = 0;
    /* 3 */ virtual IArchive* getArchiveByName(char const* name) const = 0;
    /* 4 */ virtual IArchive* getArchiveByIndex(uint64_t index) const = 0;
    /* 5 */ virtual IArchive* getArchiveByANode(int64_t node) const = 0;
    /* 6 */ virtual ~IArchiveList();
};

class ZEL_EXPORT ArchiveList : public List, public IArchiveList {
public:
    explicit ArchiveList(const Session* session);
    ArchiveList(const ArchiveList& other);
    ArchiveList& operator=(const ArchiveList& other);
    ~ArchiveList() override;

    uint64_t getCount() const override;
    // A node equal to the node widened with its sign.
    ZEL_bool_t exists(int node) override;
    // A name equal byte for byte (a null name: none).
    ZEL_bool_t exists(char const* name) override;
    // Clones of the first match; 24 when none ("Can't find archive", "Value
    // out of range"), after the server's word is recorded.
    IArchive* getArchiveByName(char const* name) const override;
    IArchive* getArchiveByIndex(uint64_t index) const override;
    IArchive* getArchiveByANode(int64_t node) const override;

    // Takes the archive over and appends it.
    void add(Archive* archive);
    // Every archive of type 2, then the capacity values of each.
    void load();
    // The archives whose column has the value (the unset value: none), no
    // capacity values.
    void load(char const* keyName, int64_t value);
    // ArchiveList( name, name )
    std::string toString() const;

private:
    void list(CAMStrSearchCriteria** criteria);

    std::vector<Archive*> _archives;
};

} // namespace ZEL

#endif
