/*
 * ZEL::String: a text, and the name of a value of one of the interface's
 * enumerations: each constructor from a value gives the value's name, or
 * for a value without a name the enumeration's fallback text followed by
 * the value as a signed 32-bit decimal ("Unknown ZEL_OBJECT : 6").
 */
#ifndef ZEL_CAMCPP_STRING_H
#define ZEL_CAMCPP_STRING_H

#include <string>

#include "zel/camcpp/types.h"

namespace ZEL {

class ZEL_EXPORT String {
public:
    // Null gives the empty text.
    String(const char* text = nullptr);
    String(const String& other);
    String& operator=(const String& other);
    virtual ~String();

    String(VRS_JOB_ACTION value);
    String(ZELServerErrorCode value);
    String(ZEL_ENCODE_SM_KEY value);
    String(ZEL_JOB_STATUS value);
    String(ZEL_JOB_TYPE value);
    String(ZEL_MEDIA_STATUS value);
    String(ZEL_MEDIA_TYPE value);
    String(ZEL_OBJECT value);
    String(ZEL_STORAGE_MANAGER_MODE value);
    String(ZEL_STORAGE_MANAGER_TYPE value);
    String(ZEL_TAPE_FORMAT value);
    String(CamRetCode value);
    // FamRetCode is a uint32_t: read as a signed 32-bit value.
    String(FamRetCode value);

    const char* c_str() const;
    // The text itself, which the caller may change.
    std::string& str();

private:
    std::string _text;
};

} // namespace ZEL

#endif
