/*
 * ZEL::Capacity: one capacity row of the archive server (CAMStr_Capacity):
 * a setting of some kind (CY_NODE, a ZEL_CAPA) that a job can override with
 * its own value (CJ_VALUE). Every column is kept, the texts in strings of
 * the capacity's own (a null text reads as empty).
 *
 * new_IJobCapacity(kind, value) makes one with every column unset or
 * empty but the kind and the job value; it has no Session until a
 * capacity list takes it over.
 */
#ifndef ZEL_CAMCPP_CAPACITY_H
#define ZEL_CAMCPP_CAPACITY_H

#include <stdint.h>

#include <string>

#include "zel/cam/cam_records.h"
#include "zel/camcpp/interface.h"
#include "zel/camcpp/zelabstract.h"

namespace ZEL {

class ZEL_EXPORT ICapacity {
public:
    ZEL_INTERFACE(ICapacity)
    /* 0 */ virtual ZEL_CAPA getCapacityNode() const = 0;
    /* 1 */ virtual char const* getJobValue() const = 0;
    /* 2 */ virtual ~ICapacity();
};

class ZEL_EXPORT Capacity : public ZelAbstract, public ICapacity {
public:
    // Every column of the row (null: an all-zero row); no Session.
    explicit Capacity(const CAMStr_Capacity* record);
    // Every column and the Session.
    explicit Capacity(const Capacity* other);
    Capacity(const Capacity& other);
    Capacity& operator=(const Capacity& other);
    ~Capacity() override;

    ZEL_CAPA getCapacityNode() const override;
    char const* getJobValue() const override;
    // CY_VALUE.
    char const* getValue() const;
    // CY_TYPE and CY_CMT, as the capacity list prints them.
    int32_t getType() const;
    char const* getComment() const;

private:
    int32_t _user;
    int32_t _type;
    std::string _value;
    std::string _default;
    int64_t _stamps;
    std::string _comment;
    int32_t _host;
    int64_t _node;
    int32_t _archive;
    std::string _category;
    int32_t _categoryJobType;
    int32_t _job;
    int32_t _caGroup;
    int32_t _template;
    int32_t _order;
    std::string _jobValue;
};

} // namespace ZEL

// A capacity of that kind with that job value (null: empty), owned by the
// caller until a list takes it.
extern "C" ZEL_EXPORT ZEL::ICapacity* new_IJobCapacity(ZEL::ZEL_CAPA capacity, char const* value);

#endif
