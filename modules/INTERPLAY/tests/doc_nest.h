// Nested elements for the depth-bound tests.
#pragma once

#include <cstddef>
#include <string>

namespace iptest {

// `levels` elements, each inside the previous, `inner` in the deepest.
inline std::string Nest(size_t levels, const std::string& inner = "")
{
    std::string s;
    s.reserve(levels * 7 + inner.size());
    for (size_t i = 0; i < levels; ++i)
        s += "<n>";
    s += inner;
    for (size_t i = 0; i < levels; ++i)
        s += "</n>";
    return s;
}

} // namespace iptest
