/*
 * Copies one capacity row into owned fields, with no session attached. new_IJobCapacity builds a
 * capacity from just a kind and a job value, the pair that CapacityList and CopyJob read back.
 */
#include "zel/camcpp/capacity.h"

#include <string.h>

namespace ZEL {

ZEL_INTERFACE_BODY(ICapacity)

namespace {
std::string text(const char* t) { return t ? t : ""; }
} // namespace

Capacity::Capacity(const CAMStr_Capacity* record) : ZelAbstract(static_cast<const Session*>(nullptr))
{
    // A null record is read as all zeros, which gives 0 for every number and an empty string for
    // every text.
    CAMStr_Capacity zero;
    memset(&zero, 0, sizeof(zero));
    const CAMStr_Capacity& r = record ? *record : zero;
    _user = r.CY_USER;
    _type = r.CY_TYPE;
    _value = text(r.CY_VALUE);
    _default = text(r.CY_DEFAULT);
    _stamps = r.CY_STAMPS;
    _comment = text(r.CY_CMT);
    _host = r.CY_HOST;
    _node = r.CY_NODE;
    _archive = r.CY_ARCHIVE;
    _category = text(r.CY_CATEGORY);
    _categoryJobType = r.CY_CAT_JOBTYPE;
    _job = r.CY_JOB;
    _caGroup = r.CY_CAGROUP;
    _template = r.CY_TEMPLATE;
    _order = r.CY_ORDER;
    _jobValue = text(r.CJ_VALUE);
}

Capacity::Capacity(const Capacity* other) : Capacity(*other) {}
Capacity::Capacity(const Capacity& other) = default;
Capacity& Capacity::operator=(const Capacity& other) = default;
Capacity::~Capacity() {}

// The stored node is narrowed to 32 bits before it becomes the enum.
ZEL_CAPA Capacity::getCapacityNode() const { return static_cast<ZEL_CAPA>(static_cast<int32_t>(_node)); }
char const* Capacity::getJobValue() const { return _jobValue.c_str(); }
char const* Capacity::getValue() const { return _value.c_str(); }
int32_t Capacity::getType() const { return _type; }
char const* Capacity::getComment() const { return _comment.c_str(); }

} // namespace ZEL

ZEL::ICapacity* new_IJobCapacity(ZEL::ZEL_CAPA capacity, char const* value)
{
    CAMStr_Capacity record;
    memset(&record, 0, sizeof(record));
    record.CY_NODE = capacity;
    // The value is only read while the constructor copies it into a string, so the caller's text
    // need not outlive the call.
    record.CJ_VALUE = const_cast<char*>(value);
    return new ZEL::Capacity(&record);
}
