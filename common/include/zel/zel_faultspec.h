/*
 * The text form of test fault lists, shared by the libraries that let a
 * test make one of their calls fail through the environment
 * (ZEL_WIN_FAULTS, ZEL_SQM_FAULTS):
 *
 *     Name=code[@skip[xtimes]],Name=code...
 *
 * A call named Name succeeds `skip` times (default 0), then fails `times`
 * times (default 1; -1: for ever) with `code`. Items without "=" or without
 * a name are ignored. Header-only, C++.
 */
#ifndef ZEL_FAULTSPEC_H
#define ZEL_FAULTSPEC_H

#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace zel {

struct FaultSpec {
    std::string name;
    int64_t code = 0;
    uint32_t skip = 0;
    int32_t times = 1;
};

// The items of a list in the form above, in order; null gives none.
inline std::vector<FaultSpec> parseFaultSpecs(const char* text)
{
    std::vector<FaultSpec> out;
    if (text == nullptr)
        return out;
    std::string s(text);
    size_t pos = 0;
    while (pos < s.size()) {
        size_t end = s.find(',', pos);
        if (end == std::string::npos)
            end = s.size();
        std::string item = s.substr(pos, end - pos);
        pos = end + 1;
        size_t eq = item.find('=');
        if (eq == std::string::npos || eq == 0)
            continue;
        FaultSpec f;
        f.name = item.substr(0, eq);
        const char* p = item.c_str() + eq + 1;
        char* q = nullptr;
        f.code = strtoll(p, &q, 10);
        if (q && *q == '@') {
            f.skip = static_cast<uint32_t>(strtoul(q + 1, &q, 10));
            if (q && *q == 'x')
                f.times = static_cast<int32_t>(strtol(q + 1, &q, 10));
        }
        out.push_back(f);
    }
    return out;
}

} // namespace zel

#endif
