/*
 * ZEL::UUID: a UUID value (a metadata kind): its text, kept exactly as
 * given (case and braces unchanged), in one of three forms: 32 hex digits;
 * 36 characters with "-" at 8, 13, 18 and 23; the same in braces (38).
 */
#ifndef ZEL_CAMCPP_UUID_H
#define ZEL_CAMCPP_UUID_H

#include <stddef.h>

#include <string>

#include "zel/camcpp/interface.h"
#include "zel/camcpp/types.h"

namespace ZEL {

class ZEL_EXPORT IUUID {
public:
    IUUID() = default;
    IUUID(const IUUID&) = default;
    IUUID& operator=(const IUUID&) = default;

    virtual const std::string& getValue() const = 0;
    // Throws CamRetCode 13, keeping the value, when the text is no UUID.
    virtual void setValue(std::string text) = 0;
    // After the declared operations: deleting through the interface, which
    // callers do, releases the object and its text.
    virtual ~IUUID();
};

class ZEL_EXPORT UUID : public IUUID {
public:
    // Throws CamRetCode 13 when the text is in none of the three forms.
    explicit UUID(std::string text);
    // Copies and moves take the text as it is, without testing it.
    UUID(const UUID& other);
    UUID(UUID&& other);
    UUID& operator=(const UUID& other);
    UUID& operator=(UUID&& other);
    ~UUID() override;

    const std::string& getValue() const override;
    void setValue(std::string text) override;

    // 1 when the C text is in one of the three forms, else 0 (also for null).
    ZEL_bool_t isUUID(const char* text) const;

private:
    static bool _isUuidText(const char* text, size_t length);

    std::string _value;
};

} // namespace ZEL

// A new UUID holding the text; throws CamRetCode 13 (and allocates nothing)
// when the text is in none of the forms.
extern "C" ZEL_EXPORT ZEL::IUUID* new_IUUID(std::string text);

#endif
