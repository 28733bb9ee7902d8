// Big-endian reads and writes of the stream records, whatever the host.
#pragma once

#include <cstdint>

#include "zel/fam/fam_types.h"

namespace fambe {

// Writes the most significant byte first, so 0x1234 is stored as 0x12 then 0x34; get16 reads it
// back in the same order.
inline void put16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void put32(uint8_t* p, uint32_t v)
{
    // Byte i takes the bits at shift 24 - 8i, so i = 0 gets bits 31..24 and i = 3 gets bits 7..0.
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (24 - 8 * i));
}
inline void put64(uint8_t* p, uint64_t v)
{
    // The high 32-bit word goes first, at p, and the low word follows at p + 4.
    put32(p, uint32_t(v >> 32));
    put32(p + 4, uint32_t(v));
}
inline uint16_t get16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t get32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) << 32 | get32(p + 4); }

// The 36-byte record header.
inline void putHeader(uint8_t* p, const FamStreamHeader& h)
{
    // Seven 32-bit fields fill offsets 0 to 27 and the 64-bit data length fills 28 to 35. That
    // makes the 36 bytes, and getHeader reads the same offsets.
    put32(p, h.version);
    put32(p + 4, h.kind);
    put32(p + 8, h.streamId);
    put32(p + 12, h.byteOrder);
    put32(p + 16, h.platform);
    put32(p + 20, h.sixthWord);
    put32(p + 24, h.nameLength);
    put64(p + 28, h.dataLength);
}
inline void putHeader(uint8_t* p, uint32_t version, uint32_t kind, uint32_t id, uint32_t byteOrder,
                      uint32_t platform, uint32_t sixth, uint32_t nameLength, uint64_t dataLength)
{
    // The arguments are taken in FamStreamHeader's member order through aggregate initialisation,
    // so they must stay in the same order as those members.
    putHeader(p, FamStreamHeader{version, kind, id, byteOrder, platform, sixth, nameLength, dataLength});
}
inline FamStreamHeader getHeader(const uint8_t* p)
{
    return FamStreamHeader{get32(p),      get32(p + 4),  get32(p + 8),  get32(p + 12),
                           get32(p + 16), get32(p + 20), get32(p + 24), get64(p + 28)};
}

} // namespace fambe
