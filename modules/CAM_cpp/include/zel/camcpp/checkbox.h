/*
 * ZEL::CheckBox: a check-box value (a metadata kind), one ZEL_bool_t stored
 * as given.
 */
#ifndef ZEL_CAMCPP_CHECKBOX_H
#define ZEL_CAMCPP_CHECKBOX_H

#include "zel/camcpp/interface.h"
#include "zel/camcpp/types.h"

namespace ZEL {

class ZEL_EXPORT ICheckBox {
public:
    ICheckBox() = default;
    ICheckBox(const ICheckBox&) = default;
    ICheckBox& operator=(const ICheckBox&) = default;

    virtual ZEL_bool_t getValue() const = 0;
    virtual void setValue(ZEL_bool_t value) = 0;
    // After the declared operations: deleting through the interface, which
    // callers do, releases the whole object.
    virtual ~ICheckBox();
};

class ZEL_EXPORT CheckBox : public ICheckBox {
public:
    explicit CheckBox(ZEL_bool_t value);
    CheckBox(const CheckBox& other);
    CheckBox(CheckBox&& other);
    CheckBox& operator=(const CheckBox& other);
    CheckBox& operator=(CheckBox&& other);
    ~CheckBox() override;

    ZEL_bool_t getValue() const override;
    void setValue(ZEL_bool_t value) override;

private:
    ZEL_bool_t _value;
};

} // namespace ZEL

// A new check box holding the value; the caller owns it.
extern "C" ZEL_EXPORT ZEL::ICheckBox* new_ICheckBox(ZEL_bool_t value);

#endif
