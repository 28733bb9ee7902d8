/*
 * Holds one boolean that can be read and replaced; new_ICheckBox returns a new instance that the
 * caller owns.
 */
#include "zel/camcpp/checkbox.h"

namespace ZEL {

ICheckBox::~ICheckBox() {}

CheckBox::CheckBox(ZEL_bool_t value) : _value(value) {}
CheckBox::CheckBox(const CheckBox& other) = default;
CheckBox::CheckBox(CheckBox&& other) = default;
CheckBox& CheckBox::operator=(const CheckBox& other) = default;
CheckBox& CheckBox::operator=(CheckBox&& other) = default;
CheckBox::~CheckBox() {}

ZEL_bool_t CheckBox::getValue() const { return _value; }
void CheckBox::setValue(ZEL_bool_t value) { _value = value; }

} // namespace ZEL

ZEL::ICheckBox* new_ICheckBox(ZEL_bool_t value) { return new ZEL::CheckBox(value); }
