/*
 * Name tables of enumeration values and their look-up (ZEL::String).
 */
#ifndef ZEL_CAMCPP_ENUMTEXT_H
#define ZEL_CAMCPP_ENUMTEXT_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace ZEL {
namespace enumtext {

struct Entry {
    int32_t value;
    const char* name;
};

// Whether a table's values ascend strictly (checked when it is compiled).
template <size_t N>
constexpr bool ascending(const Entry (&table)[N])
{
    for (size_t i = 1; i < N; i++)
        if (!(table[i - 1].value < table[i].value))
            return false;
    return true;
}

// The name of the value, or the fallback followed by the value in decimal.
std::string name(const Entry* table, size_t count, int32_t value, const char* fallback);

} // namespace enumtext
} // namespace ZEL

#endif
