/*
 * ZEL::ArchiveObjectList: archived objects in the order the server returned
 * them (the children of a listing, the results of a search), owned by the
 * list. Its getters hand out copies, which outlive the list.
 */
#ifndef ZEL_CAMCPP_ARCHIVEOBJECTLIST_H
#define ZEL_CAMCPP_ARCHIVEOBJECTLIST_H

#include <stdint.h>

#include <vector>

#include "zel/camcpp/archiveobject.h"
#include "zel/camcpp/list.h"

namespace ZEL {

class ZEL_EXPORT IArchiveObjectList {
public:
    ZEL_INTERFACE(IArchiveObjectList)
    /* 0 */ virtual uint64_t getCount() const = 0;
    /* 1 */ virtual IArchiveObject* getObject(char const* name, ZEL_bool_t ignoreCase) const = 0;
    /* 2 */ virtual IArchiveObject* getObject(uint64_t index) const = 0;
    /* 3 */ virtual ZEL_bool_t exists(char const* name, ZEL_bool_t ignoreCase) const = 0;
    /* 4 */ virtual ~IArchiveObjectList();
};

class ZEL_EXPORT ArchiveObjectList : public List, public IArchiveObjectList {
public:
    // Empty; with the parent's Session when there is a parent.
    explicit ArchiveObjectList(const ArchiveObject* parent);
    // Empty, without parent.
    explicit ArchiveObjectList(const Session* session);
    ~ArchiveObjectList() override;
    ArchiveObjectList(const ArchiveObjectList&) = delete;
    ArchiveObjectList& operator=(const ArchiveObjectList&) = delete;

    uint64_t getCount() const override;
    // A copy of the first object of that name (ASCII letters folded when
    // ignoreCase is exactly 1); 5 when none ("Can't find object"), 13 for a
    // null name. A removed object on the way throws 1.
    IArchiveObject* getObject(char const* name, ZEL_bool_t ignoreCase) const override;
    // A copy of the object at the index; null at or past the count.
    IArchiveObject* getObject(uint64_t index) const override;
    // Whether an object has that name; false for a null name.
    ZEL_bool_t exists(char const* name, ZEL_bool_t ignoreCase) const override;

    // Takes the object over and appends it.
    void add(ArchiveObject* object);
    // Makes the object ArchiveObject(archive, path, record) in the list's
    // own blocks and appends it: the rows of a listing, thousands at a time.
    // The object, owned by the list. The same for the rows of a search.
    ArchiveObject* make(const Archive* archive, char const* path, const CAMStr_Object* record);
    ArchiveObject* make(const Archive* archive, char const* path, const CAMStr_OutputLst* record,
                        int64_t archiveNode = 0);
    // Makes the parent's child of that listing row (the parent's archive,
    // its path joined with the row's name) as make() does. The parent's
    // path is read at the first row only.
    ArchiveObject* makeChild(const CAMStr_Object* row);
    const ArchiveObject* getParent() const;

private:
    // The index of the first object of that name, or the count.
    size_t find(char const* where, char const* name, ZEL_bool_t ignoreCase) const;
    // Room for one more object in the blocks, and the object built there
    // appended (destroyed again if it cannot be).
    void* nextSlot();
    ArchiveObject* append(ArchiveObject* made);

    std::vector<ArchiveObject*> _objects;
    const ArchiveObject* _parent;
    // The blocks of the objects made by make(), given back to the library's
    // store with the list; the bytes used in the last one.
    std::vector<void*> _blocks;
    size_t _blockUsed = 0;
    // The path of makeChild's last child; the length of its parent's part
    // ("/" or the parent's path and "/"), 0 before the first child.
    std::string _childPath;
    size_t _childPrefix = 0;
};

} // namespace ZEL

#endif
