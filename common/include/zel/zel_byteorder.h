/*
 * Big-endian (network order) reads and writes of unaligned integers in byte
 * buffers, whatever the host's order.
 *
 * Header-only; C and C++.
 */
#ifndef ZEL_BYTEORDER_H
#define ZEL_BYTEORDER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

static inline uint16_t zel_get_be16(const uint8_t* p)
{
    return (uint16_t)(((uint16_t)p[0] << 8) | p[1]);
}

static inline uint32_t zel_get_be32(const uint8_t* p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

static inline uint64_t zel_get_be64(const uint8_t* p)
{
    return ((uint64_t)zel_get_be32(p) << 32) | zel_get_be32(p + 4);
}

static inline void zel_put_be16(uint8_t* p, uint16_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

static inline void zel_put_be32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

static inline void zel_put_be64(uint8_t* p, uint64_t v)
{
    zel_put_be32(p, (uint32_t)(v >> 32));
    zel_put_be32(p + 4, (uint32_t)v);
}

#ifdef __cplusplus
}
#endif

#endif /* ZEL_BYTEORDER_H */
