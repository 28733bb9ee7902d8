/*
 * Splitting a text at a separator character: each field ends at the next
 * separator or at the end of the text, and every field read is kept, in
 * order. So "/a/b" gives "", "a", "b"; "a//b/" gives "a", "", "b" (a
 * separator at the very end adds no piece); "" gives no piece.
 */
#ifndef ZEL_CAMCPP_SPLIT_H
#define ZEL_CAMCPP_SPLIT_H

#include <string>
#include <vector>

#include "zel/zel_common.h"

namespace ZEL {

ZEL_EXPORT std::vector<std::string> split(const std::string& text, char separator);

} // namespace ZEL

#endif
