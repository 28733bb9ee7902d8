/*
 * ZEL::CapacityList: the capacities a job is created with, in order, a
 * kind at most once (adding a kind again moves it to the end with its new
 * value). The list owns its capacities and hands out copies.
 */
#ifndef ZEL_CAMCPP_CAPACITYLIST_H
#define ZEL_CAMCPP_CAPACITYLIST_H

#include <stdint.h>

#include <vector>

#include "zel/camcpp/capacity.h"
#include "zel/camcpp/interface.h"
#include "zel/camcpp/list.h"

namespace ZEL {

class IArchivingPolicy;

class ZEL_EXPORT ICapacityList {
public:
    ZEL_INTERFACE(ICapacityList)
    /* 0 */ virtual void addCapacity(ICapacity* capacity) = 0;
    /* 1 */ virtual uint64_t getCount() const = 0;
    /* 2 */ virtual ICapacity* getCapacity(uint64_t index) const = 0;
    /* 3 */ virtual void setArchivingPolicy(IArchivingPolicy* policy) = 0;
    /* 4 */ virtual ~ICapacityList();
};

class ZEL_EXPORT CapacityList : public List, public ICapacityList {
public:
    // An empty list on the Session.
    explicit CapacityList(const Session* session);
    // The other's Session and a copy of each of its capacities, in order
    // (null: an empty list without a Session).
    explicit CapacityList(const CapacityList* other);
    explicit CapacityList(const ICapacityList* other);
    CapacityList(const CapacityList&) = delete;
    CapacityList& operator=(const CapacityList&) = delete;
    ~CapacityList() override;

    // Drops the first capacity of the same kind, then appends this one and
    // owns it (giving it the list's Session); 13 for null, nothing changed.
    void addCapacity(ICapacity* capacity) override;
    uint64_t getCount() const override;
    // A copy of the capacity at the index; 5 "Capacity out of range".
    ICapacity* getCapacity(uint64_t index) const override;
    // Capacities 6 and 7 with the policy's node; 13 for null (no line).
    void setArchivingPolicy(IArchivingPolicy* policy) override;

    // The capacity at the index, still the list's (null beyond the list).
    const ICapacity* at(uint64_t index) const;

    // A new copy of any capacity (kind and job value for another class).
    static Capacity* copyOf(const ICapacity* capacity);

private:
    std::vector<ICapacity*> _capacities;
};

} // namespace ZEL

#endif
