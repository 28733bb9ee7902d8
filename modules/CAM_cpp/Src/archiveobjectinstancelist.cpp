/*
 * Holds a list of archive object instances that it owns, and hands out fresh copies found by
 * position or by archiving date. Instances come in through add, which takes ownership of them.
 * Copy construction and assignment deep-copy every instance through copyOf, and the destructor
 * frees them with owned::release. Each copy handed out carries the list's session and belongs to
 * the caller. A failed lookup logs an error and throws ZEL_CAM_RC_ERR_NOT_FOUND.
 */
#include "zel/camcpp/archiveobjectinstancelist.h"

#include <memory>

#include "ownedlist.h"
#include "zel/camcpp/session.h"
#include "zel/camcpp/timedate.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IArchiveObjectInstanceList)

namespace {

constexpr char kWhere[] = "ArchiveObjectInstanceList::getInstance()";

// Builds a new vector holding, for each source element, a new ArchiveObjectInstance made from that
// element; the source vector keeps its own.
std::vector<ArchiveObjectInstance*> copyOf(const std::vector<ArchiveObjectInstance*>& source)
{
    return owned::copy(source, [](const ArchiveObjectInstance* i) { return new ArchiveObjectInstance(i); });
}

} // namespace

// With no type given, the object type is -1.
ArchiveObjectInstanceList::ArchiveObjectInstanceList(const Session* session) : List(session), _objectType(-1) {}

ArchiveObjectInstanceList::ArchiveObjectInstanceList(const Session* session, int32_t objectType)
    : List(session), _objectType(objectType)
{
}

ArchiveObjectInstanceList::ArchiveObjectInstanceList(const ArchiveObjectInstanceList& other)
    : List(other), IArchiveObjectInstanceList(other), _instances(copyOf(other._instances)),
      _objectType(other._objectType)
{
}

ArchiveObjectInstanceList& ArchiveObjectInstanceList::operator=(const ArchiveObjectInstanceList& other)
{
    if (this != &other) {
        // The copies are made before the old instances are released, so a throw while copying
        // leaves this list as it was.
        std::vector<ArchiveObjectInstance*> copies = copyOf(other._instances);
        owned::release(_instances);
        _instances = std::move(copies);
        _objectType = other._objectType;
        List::operator=(other);
    }
    return *this;
}

ArchiveObjectInstanceList::~ArchiveObjectInstanceList() { owned::release(_instances); }

uint64_t ArchiveObjectInstanceList::getCount() const { return _instances.size(); }

IArchiveObjectInstance* ArchiveObjectInstanceList::getInstance(ITimeDate* date) const
{
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, kWhere, "");
    // A null date matches nothing and falls through to the not-found error.
    if (date) {
        // Dates are compared by getTimeT value. The first instance in list order whose archiving
        // date is equal gets copied.
        const int64_t wanted = date->getTimeT();
        for (const ArchiveObjectInstance* i : _instances) {
            // The unique_ptr frees the date returned by getArchivingDate after each comparison.
            std::unique_ptr<ITimeDate> archived(i->getArchivingDate());
            if (archived->getTimeT() == wanted) {
                // The copy stays held until setSession has run; only then does ownership pass to
                // the caller.
                auto copy = std::make_unique<ArchiveObjectInstance>(i);
                copy->setSession(session);
                return copy.release();
            }
        }
    }
    session->log(CAM_LOG_ERROR, kWhere, "Can't find instance");
    throw ZEL_CAM_RC_ERR_NOT_FOUND;
}

IArchiveObjectInstance* ArchiveObjectInstanceList::getInstance(uint64_t index) const
{
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, kWhere, "");
    // Valid indexes run from 0 to getCount()-1. For example, with 3 instances, index 3 pushes an
    // error and throws.
    if (index >= _instances.size()) {
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, kWhere, "Instance out of range");
        throw ZEL_CAM_RC_ERR_NOT_FOUND;
    }
    auto copy = std::make_unique<ArchiveObjectInstance>(_instances[index]);
    copy->setSession(session);
    return copy.release();
}

void ArchiveObjectInstanceList::add(ArchiveObjectInstance* instance)
{
    // If push_back throws, held deletes the instance, so add takes ownership either way; on
    // success the vector keeps it.
    std::unique_ptr<ArchiveObjectInstance> held(instance);
    _instances.push_back(instance);
    held.release();
}

} // namespace ZEL
