/*
 * Byte-order functions of the Windows sockets library: big-endian (network)
 * order from and to host order. Pure functions, defined here inline.
 */
#ifndef ZEL_WIN_WINSOCK_H
#define ZEL_WIN_WINSOCK_H

#include "zel/win/wintypes.h"

namespace win {

constexpr uint16_t htons(uint16_t v)
{
    if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
        return __builtin_bswap16(v);
    return v;
}
constexpr uint32_t htonl(uint32_t v)
{
    if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
        return __builtin_bswap32(v);
    return v;
}
constexpr uint16_t ntohs(uint16_t v) { return htons(v); }
constexpr uint32_t ntohl(uint32_t v) { return htonl(v); }

} // namespace win

#endif
