// Tests of the layer: a Linux path as the layer takes it (an absolute path
// is used as it is), widened byte by byte.
#pragma once

#include <string>

inline std::u16string W(const std::string& native)
{
    std::u16string out;
    for (char c : native)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return out;
}
