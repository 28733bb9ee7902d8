/* The PAX archive writer's state (handle kind 1, mdm_pax.cpp) and the
 * header helpers the medium writers share (mdm_pax_header.cpp); the global
 * header's check and decoder live in mdm_pax_decode.cpp. Internal to the
 * library. */
#ifndef ZEL_MDM_PAX_H
#define ZEL_MDM_PAX_H

#include <string>
#include <utility>
#include <vector>

#include "mdm_writer.h"

#define PAX_BLOCK_SIZE 512u
#define PAX_DEFAULT_BLOCK_SIZE 0x20000u

/* The largest values of the 8- and 12-byte octal fields. */
inline constexpr uint64_t kPaxOctal8 = 0x1fffffull;
inline constexpr uint64_t kPaxOctal12 = 0x1ffffffffull;

/* One keyword of a global header: name and value bytes. */
struct MdmPaxKeyword {
    std::string name;
    std::string value;
};

/* The PAX writer's state: the shared writer state, the headers of the
 * object and the global header. */
struct MdmPaxHandle : MdmWriterCore {
    std::string name, prefix; /* the path split */
    bool longName = false;
    uint32_t longNameCounter = 0;
    /* headers of the object */
    std::vector<uint8_t> ext;  /* extended header, padded */
    std::vector<uint8_t> records; /* its records while it is built */
    bool extBuilt = false;
    uint64_t extWritten = 0;
    uint64_t altRecordPos = 0;
    bool extDone = false;
    uint8_t ustar[PAX_BLOCK_SIZE];
    bool ustarBuilt = false;
    uint32_t ustarWritten = 0;
    bool ustarDone = false;
    /* the global header */
    std::vector<MdmPaxKeyword> keywords;
    bool globalBuilt = false;
    bool globalWritten = false;
    std::vector<uint8_t> globalRecords;
    uint64_t nextPos = 0, timePos = 0; /* value positions in globalRecords */
    uint32_t sequence = 1;
};

/* ---- mdm_pax_header.cpp ---- */

/* Length of a record whose other bytes number n (its digits counted in). */
uint64_t MdmPaxRecordLength(uint64_t n);
/* Appends one record "LEN KEY=VALUE\n". */
void mdm_pax_record(std::vector<uint8_t>& out, const char* key, const void* value, size_t length);
/* An octal field, clamped to what its digits can hold (made in place: a
 * dozen fields a header). */
inline void mdm_pax_octal(uint8_t* field, uint32_t width, uint64_t value)
{
    const uint64_t limit = width == 8 ? kPaxOctal8 : kPaxOctal12;
    if (value > limit)
        value = limit;
    /* width - 1 digits, zero-filled (the limit fits them), and a NUL */
    field[width - 1] = 0;
    for (uint32_t i = width - 1; i-- > 0; value >>= 3)
        field[i] = (uint8_t)('0' + (value & 7));
}

/* Sets the checksum of a 512-byte header. */
void mdm_pax_checksum(uint8_t* block);

#endif /* ZEL_MDM_PAX_H */
