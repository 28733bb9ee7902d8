/*
 * Keeps the archive objects under one parent or session and looks them up by name or by position,
 * handing out new copies. Objects come in two ways. The first is add, which takes ownership of
 * heap objects. The second is make or makeChild, which build objects in place inside fixed-size
 * blocks taken from objectblocks: nextSlot finds room, placement new builds there, and append
 * records the object and only then advances _blockUsed. The destructor must tell the two kinds
 * apart before giving the blocks back. makeChild reuses one path buffer, _childPath, built once
 * from the parent's full path, for every child name.
 */
#include "zel/camcpp/archiveobjectlist.h"

#include <string.h>

#include <cstddef>
#include <memory>
#include <new>

#include "objectblocks.h"
#include "textcase.h"
#include "zel/camcpp/session.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IArchiveObjectList)

namespace {

// Equal names: ASCII letters folded when ignoreCase is exactly 1, whatever
// the locale; an object without a name matches nothing.
bool sameName(const char* objectName, const char* name, ZEL_bool_t ignoreCase)
{
    if (objectName == nullptr)
        return false;
    if (ignoreCase != 1)
        return strcmp(objectName, name) == 0;
    // Lengths are compared first because equalNoCase looks only at length characters: without this
    // check, "abc" against "ABCD" would match on three.
    const size_t length = strlen(name);
    return strlen(objectName) == length && textcase::equalNoCase(objectName, name, length);
}

} // namespace

// The list starts with a null session. It then takes the parent's ZelAbstract part by assignment;
// a null parent leaves that part as it is.
ArchiveObjectList::ArchiveObjectList(const ArchiveObject* parent)
    : List(static_cast<const Session*>(nullptr)), _parent(parent)
{
    if (parent != nullptr)
        ZelAbstract::operator=(*parent);
}

ArchiveObjectList::ArchiveObjectList(const Session* session) : List(session), _parent(nullptr) {}

ArchiveObjectList::~ArchiveObjectList()
{
    // An object made in a block is destroyed in place, one added is
    // deleted; then the blocks go back to the store.
    // Objects made in a row fill one block after the other: the block of
    // the last one is looked at first.
    size_t hint = 0;
    for (ArchiveObject* object : _objects) {
        const auto* at = reinterpret_cast<const unsigned char*>(object);
        auto inside = [at](const void* block) {
            const auto* b = static_cast<const unsigned char*>(block);
            // An address belongs to a block when it lies in [block start, block start +
            // kBlockBytes).
            return at >= b && at < b + objectblocks::kBlockBytes;
        };
        bool inBlock = hint < _blocks.size() && inside(_blocks[hint]);
        // When the hint misses, every block is searched, and the block found becomes the hint for
        // the next object.
        for (size_t k = 0; !inBlock && k < _blocks.size(); ++k) {
            if (inside(_blocks[k])) {
                inBlock = true;
                hint = k;
            }
        }
        if (inBlock)
            object->~ArchiveObject();
        else
            delete object;
    }
    // Swapping with an empty vector frees the vector's storage as well as emptying it.
    std::vector<ArchiveObject*>().swap(_objects);
    // Last first: the store hands out the last given first, so that the
    // next list fills the blocks in the same order.
    for (auto block = _blocks.rbegin(); block != _blocks.rend(); ++block)
        objectblocks::give(*block);
    _parent = nullptr;
}

uint64_t ArchiveObjectList::getCount() const { return _objects.size(); }

size_t ArchiveObjectList::find(char const* where, char const* name, ZEL_bool_t ignoreCase) const
{
    // Logs at debug under the caller's name. A null name, or no match, returns _objects.size() as
    // the not-found value; otherwise the first match in list order is returned.
    getSession()->log(CAM_LOG_DEBUG, where, "");
    if (name == nullptr)
        return _objects.size();
    for (size_t i = 0; i < _objects.size(); ++i)
        if (sameName(_objects[i]->getObjectName(), name, ignoreCase))
            return i;
    return _objects.size();
}

ZEL_bool_t ArchiveObjectList::exists(char const* name, ZEL_bool_t ignoreCase) const
{
    // Any index below the count is a hit; a null name answers false.
    return find("ArchiveObjectList::exists()", name, ignoreCase) < _objects.size() ? ZEL_TRUE : ZEL_FALSE;
}

IArchiveObject* ArchiveObjectList::getObject(char const* name, ZEL_bool_t ignoreCase) const
{
    static constexpr char kWhere[] = "ArchiveObjectList::getObject()";
    // Unlike in exists, a null name here is a parameter error.
    if (name == nullptr) {
        getSession()->log(CAM_LOG_DEBUG, kWhere, "");
        throw ZEL_CAM_RC_ERR_PARAM;
    }
    const size_t at = find(kWhere, name, ignoreCase);
    if (at == _objects.size()) {
        Session* session = getSession();
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, kWhere, "Can't find object");
        throw ZEL_CAM_RC_ERR_NOT_FOUND;
    }
    // The new copy belongs to the caller.
    return new ArchiveObject(_objects[at]);
}

IArchiveObject* ArchiveObjectList::getObject(uint64_t index) const
{
    getSession()->log(CAM_LOG_DEBUG, "ArchiveObjectList::getObject()", "");
    // Unlike the lookup by name, an index out of range returns null, with no error pushed and
    // nothing thrown.
    if (index >= _objects.size())
        return nullptr;
    return new ArchiveObject(_objects[index]);
}

void ArchiveObjectList::add(ArchiveObject* object)
{
    // If push_back throws, held deletes the object, so add takes ownership whether or not it
    // succeeds.
    std::unique_ptr<ArchiveObject> held(object);
    _objects.push_back(object);
    held.release();
}

namespace {
// Each object's room in a block, aligned for any type.
constexpr size_t kSlot = (sizeof(ArchiveObject) + alignof(std::max_align_t) - 1) &
                         ~(alignof(std::max_align_t) - 1);
// kSlot is the object size rounded up to a multiple of the alignment. For example, 200 bytes with
// 16-byte alignment gives 208. Each block must hold at least one slot.
static_assert(kSlot <= objectblocks::kBlockBytes, "an object fits a block");
} // namespace

void* ArchiveObjectList::nextSlot()
{
    // A new block is taken when there is none yet or the current block has fewer than kSlot bytes
    // left. _blockUsed is not advanced here; append advances it only once the object is recorded.
    if (_blocks.empty() || objectblocks::kBlockBytes - _blockUsed < kSlot) {
        void* block = objectblocks::take();
        // If the block can't be recorded, it goes straight back to the store, so no block is lost.
        try {
            _blocks.push_back(block);
        } catch (...) {
            objectblocks::give(block);
            throw;
        }
        _blockUsed = 0;
    }
    return static_cast<unsigned char*>(_blocks.back()) + _blockUsed;
}

ArchiveObject* ArchiveObjectList::append(ArchiveObject* made)
{
    // If the object can't be recorded, it is destroyed in place. Its slot is not consumed because
    // _blockUsed has not moved, so the next make reuses it.
    try {
        _objects.push_back(made);
    } catch (...) {
        made->~ArchiveObject();
        throw;
    }
    _blockUsed += kSlot;
    return made;
}

ArchiveObject* ArchiveObjectList::make(const Archive* archive, char const* path, const CAMStr_Object* record)
{
    // The order is nextSlot, then construction, then append. If the constructor throws, no slot is
    // consumed and no object is recorded.
    return append(new (nextSlot()) ArchiveObject(archive, path, record));
}

ArchiveObject* ArchiveObjectList::make(const Archive* archive, char const* path,
                                       const CAMStr_OutputLst* record, int64_t archiveNode)
{
    return append(new (nextSlot()) ArchiveObject(archive, path, record, archiveNode));
}

ArchiveObject* ArchiveObjectList::makeChild(const CAMStr_Object* row)
{
    // A _childPrefix of 0 means the prefix is not built yet. This needs a list made with a parent.
    // The first call stores the parent path with a trailing slash: "/a/b" becomes "/a/b/" with
    // prefix 5, while "/" stays "/" with prefix 1.
    if (_childPrefix == 0) {
        _childPath = _parent->getFullPath();
        if (_childPath != "/")
            _childPath += '/';
        _childPrefix = _childPath.size();
    }
    // Each child cuts the buffer back to the prefix before adding its name, so the children get
    // "/a/b/x" and then "/a/b/y". A row with no name gets the prefix alone.
    _childPath.resize(_childPrefix);
    if (row->O_NAME != nullptr)
        _childPath += row->O_NAME;
    return make(_parent->getParentArchive(), _childPath.c_str(), row);
}

const ArchiveObject* ArchiveObjectList::getParent() const { return _parent; }

} // namespace ZEL
