/*
 * Holds one storage-manager detail of a session: a key number, the server's value text, and a
 * bound text that the list fills in later as a readable form of that value. Null texts are stored
 * as empty. toString shows the key as a number, followed by both texts.
 */
#include "zel/camcpp/instancesessiondetail.h"

#include <string>

namespace ZEL {

ZEL_INTERFACE_BODY(IInstanceSessionDetail)

InstanceSessionDetail::InstanceSessionDetail(const Session* session, int32_t key, char const* value)
    : ZelAbstract(session), _key(key), _value(value ? value : "")
{
}

// Copies through the getters, bound text included, so the result matches what the copy constructor
// gives.
InstanceSessionDetail::InstanceSessionDetail(const InstanceSessionDetail* other)
    : ZelAbstract(*other), _key(other->getSmKey()), _value(other->getSmValue()), _bindValue(other->getBindValue())
{
}

InstanceSessionDetail::InstanceSessionDetail(const InstanceSessionDetail& other) = default;
InstanceSessionDetail::InstanceSessionDetail(InstanceSessionDetail&& other) = default;
InstanceSessionDetail& InstanceSessionDetail::operator=(const InstanceSessionDetail& other) = default;
InstanceSessionDetail& InstanceSessionDetail::operator=(InstanceSessionDetail&& other) = default;
InstanceSessionDetail::~InstanceSessionDetail() {}

ZEL_ENCODE_SM_KEY InstanceSessionDetail::getSmKey() const { return static_cast<ZEL_ENCODE_SM_KEY>(_key); }
char const* InstanceSessionDetail::getSmValue() const { return _value.c_str(); }
char const* InstanceSessionDetail::getBindValue() const { return _bindValue.c_str(); }

// A null binding clears the bound text to empty.
void InstanceSessionDetail::bind(char const* value) { _bindValue = value ? value : ""; }

std::string InstanceSessionDetail::toString() const
{
    return "InstanceSessionDetail( " + std::to_string(static_cast<int32_t>(getSmKey())) + ", " + getSmValue() +
           ", " + getBindValue() + " )";
}

} // namespace ZEL
