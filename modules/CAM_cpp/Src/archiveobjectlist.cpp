#include "zel/camcpp/archiveobjectlist.h"

#include <string.h>

#include <memory>

#include "ownedlist.h"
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
    const size_t length = strlen(name);
    return strlen(objectName) == length && textcase::equalNoCase(objectName, name, length);
}

} // namespace

ArchiveObjectList::ArchiveObjectList(const ArchiveObject* parent)
    : List(static_cast<const Session*>(nullptr)), _parent(parent)
{
    if (parent != nullptr)
        ZelAbstract::operator=(*parent);
}

ArchiveObjectList::ArchiveObjectList(const Session* session) : List(session), _parent(nullptr) {}

ArchiveObjectList::~ArchiveObjectList()
{
    owned::release(_objects);
    _parent = nullptr;
}

uint64_t ArchiveObjectList::getCount() const { return _objects.size(); }

size_t ArchiveObjectList::find(char const* where, char const* name, ZEL_bool_t ignoreCase) const
{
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
    return find("ArchiveObjectList::exists()", name, ignoreCase) < _objects.size() ? ZEL_TRUE : ZEL_FALSE;
}

IArchiveObject* ArchiveObjectList::getObject(char const* name, ZEL_bool_t ignoreCase) const
{
    static constexpr char kWhere[] = "ArchiveObjectList::getObject()";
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
    return new ArchiveObject(_objects[at]);
}

IArchiveObject* ArchiveObjectList::getObject(uint64_t index) const
{
    getSession()->log(CAM_LOG_DEBUG, "ArchiveObjectList::getObject()", "");
    if (index >= _objects.size())
        return nullptr;
    return new ArchiveObject(_objects[index]);
}

void ArchiveObjectList::add(ArchiveObject* object)
{
    std::unique_ptr<ArchiveObject> held(object);
    _objects.push_back(object);
    held.release();
}

const ArchiveObject* ArchiveObjectList::getParent() const { return _parent; }

} // namespace ZEL
