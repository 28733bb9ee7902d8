/*
 * Owns a list of capacities. addCapacity takes ownership of each new element and keeps at most one
 * entry per capacity kind. Elements leave through getCapacity as copies made by copyOf, so callers
 * hold pointers into the list only through at. The constructors that take another list copy every
 * element deeply.
 */
#include "zel/camcpp/capacitylist.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <memory>

#include "ownedlist.h"
#include "zel/camcpp/archivingpolicy.h"
#include "zel/camcpp/session.h"

namespace ZEL {

ZEL_INTERFACE_BODY(ICapacityList)

Capacity* CapacityList::copyOf(const ICapacity* capacity)
{
    if (const auto* own = dynamic_cast<const Capacity*>(capacity))
        return new Capacity(own);
    // A foreign ICapacity is rebuilt from its kind and job value only; every other field is zero.
    CAMStr_Capacity record;
    memset(&record, 0, sizeof(record));
    record.CY_NODE = capacity->getCapacityNode();
    record.CJ_VALUE = const_cast<char*>(capacity->getJobValue());
    return new Capacity(&record);
}

CapacityList::CapacityList(const Session* session) : List(session) {}

CapacityList::CapacityList(const CapacityList* other)
    : List(static_cast<const Session*>(nullptr)),
      _capacities(other ? owned::copy(other->_capacities,
                                      [](const ICapacity* c) -> ICapacity* { return copyOf(c); })
                        : std::vector<ICapacity*>())
{
    if (other)
        List::operator=(*other);  // the Session pointer alone
}

CapacityList::CapacityList(const ICapacityList* other) : List(static_cast<const Session*>(nullptr))
{
    const auto* own = dynamic_cast<const CapacityList*>(other);
    if (own != nullptr) {
        _capacities = owned::copy(own->_capacities, [](const ICapacity* c) -> ICapacity* { return copyOf(c); });
        List::operator=(*own);
        return;
    }
    // A null other gives an empty list. A foreign list is copied through getCapacity, and if that
    // throws, the copies made so far are released, since the destructor does not run for a
    // constructor that throws.
    if (other == nullptr)
        return;
    try {
        for (uint64_t i = 0; i < other->getCount(); ++i) {
            std::unique_ptr<ICapacity> c(other->getCapacity(i));
            _capacities.push_back(c.get());
            c.release();
        }
    } catch (...) {
        owned::release(_capacities);
        throw;
    }
}

CapacityList::~CapacityList() { owned::release(_capacities); }

uint64_t CapacityList::getCount() const { return _capacities.size(); }

const ICapacity* CapacityList::at(uint64_t index) const
{
    return index < _capacities.size() ? _capacities[index] : nullptr;
}

void CapacityList::addCapacity(ICapacity* capacity)
{
    if (capacity == nullptr)
        throw ZEL_CAM_RC_ERR_PARAM;
    std::unique_ptr<ICapacity> held(capacity);
    // The reserve comes before any deletion, so the old entry is never removed while the append
    // could still fail; if reserve throws, the unique_ptr frees capacity.
    _capacities.reserve(_capacities.size() + 1);  // the append below cannot fail
    const ZEL_CAPA kind = capacity->getCapacityNode();
    // Only the first entry of the same kind is removed: a list of kinds [6, 7] given a new 6
    // becomes [7, 6].
    for (auto it = _capacities.begin(); it != _capacities.end(); ++it) {
        if (*it != capacity && (*it)->getCapacityNode() == kind) {
            delete *it;
            _capacities.erase(it);
            break;
        }
    }
    if (auto* own = dynamic_cast<Capacity*>(capacity))
        own->setSession(hasSession() ? getSession() : nullptr);
    _capacities.push_back(held.release());
}

ICapacity* CapacityList::getCapacity(uint64_t index) const
{
    if (index >= _capacities.size()) {
        Session* session = getSession();
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, "CapacityList::getCapacity()", "Capacity out of range");
        throw ZEL_CAM_RC_ERR_NOT_FOUND;
    }
    return copyOf(_capacities[index]);
}

void CapacityList::setArchivingPolicy(IArchivingPolicy* policy)
{
    if (policy == nullptr)
        throw ZEL_CAM_RC_ERR_PARAM;
    char node[32];
    // An int64 prints in at most 20 characters, so 32 bytes hold any node. Node 42 gives "42" as
    // the value of both capacities.
    snprintf(node, sizeof(node), "%" PRId64, policy->getNode());
    addCapacity(new_IJobCapacity(static_cast<ZEL_CAPA>(6), node));
    addCapacity(new_IJobCapacity(static_cast<ZEL_CAPA>(7), node));
}

} // namespace ZEL
