/*
 * ZEL::ArchiveObjectInstanceList: the instances of one archived object,
 * owned, in the server's order. Its getters hand out copies with the
 * list's Session, which outlive the list.
 */
#ifndef ZEL_CAMCPP_ARCHIVEOBJECTINSTANCELIST_H
#define ZEL_CAMCPP_ARCHIVEOBJECTINSTANCELIST_H

#include <stdint.h>

#include <vector>

#include "zel/camcpp/archiveobjectinstance.h"
#include "zel/camcpp/list.h"

namespace ZEL {

class ZEL_EXPORT IArchiveObjectInstanceList {
public:
    ZEL_INTERFACE(IArchiveObjectInstanceList)
    /* 0 */ virtual uint64_t getCount() const = 0;
    /* 1 */ virtual IArchiveObjectInstance* getInstance(ITimeDate* date) const = 0;
    /* 2 */ virtual IArchiveObjectInstance* getInstance(uint64_t index) const = 0;
    /* 3 */ virtual ~IArchiveObjectInstanceList();
};

class ZEL_EXPORT ArchiveObjectInstanceList : public List, public IArchiveObjectInstanceList {
public:
    explicit ArchiveObjectInstanceList(const Session* session);
    // The object type is kept and not used.
    ArchiveObjectInstanceList(const Session* session, int32_t objectType);
    ArchiveObjectInstanceList(const ArchiveObjectInstanceList& other);
    ArchiveObjectInstanceList& operator=(const ArchiveObjectInstanceList& other);
    ~ArchiveObjectInstanceList() override;

    uint64_t getCount() const override;
    // A copy of the first instance archived at that date; 5 when none ("Can't
    // find instance").
    IArchiveObjectInstance* getInstance(ITimeDate* date) const override;
    // A copy of the instance at the index; 5 at or past the count ("Instance
    // out of range").
    IArchiveObjectInstance* getInstance(uint64_t index) const override;

    // Takes the instance over and appends it.
    void add(ArchiveObjectInstance* instance);

private:
    std::vector<ArchiveObjectInstance*> _instances;
    int32_t _objectType;
};

} // namespace ZEL

#endif
