/*
 * The scheme prefix of a path on a proxy host: "cifs@" or "avidfs@", in
 * any case; dropped wherever a proxy path is compared or rewritten.
 * Private to the library.
 */
#ifndef ZEL_CAMCPP_PROXYPREFIX_H
#define ZEL_CAMCPP_PROXYPREFIX_H

#include <stddef.h>

#include "textcase.h"

namespace ZEL {
namespace proxyprefix {

// 5 for "cifs@", 7 for "avidfs@", else 0.
inline size_t length(const char* path)
{
    if (textcase::startsNoCase(path, "cifs@"))
        return 5;
    if (textcase::startsNoCase(path, "avidfs@"))
        return 7;
    return 0;
}

inline bool isAvidfs(const char* path) { return textcase::startsNoCase(path, "avidfs@"); }

} // namespace proxyprefix
} // namespace ZEL

#endif
