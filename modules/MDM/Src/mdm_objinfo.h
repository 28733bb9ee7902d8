/* The layout of an object-information record that its builder
 * (mdm_objinfo_build.cpp) and decoder (mdm_objinfo_decode.cpp) share.
 * Internal to the library. */
#ifndef ZEL_MDM_OBJINFO_H
#define ZEL_MDM_OBJINFO_H

#include <cstdint>

#include "mdm_internal.h"
#include "zel/fam/fam_obj.h"

/* Widths of the fixed fields by id (1 to 35); 0 for texts, 0xff for the
 * attribute list. */
inline constexpr uint8_t kMdmFieldWidth[36] = {
    0,    1, 1, 1, 4, 4, 4, 1, 8, 0, 0, /* 1..10 */
    1,    4, 4, 8, 4, 4, 4, 8, 8, 8,    /* 11..20 */
    0,    0, 0, 4, 4, 4, 4, 4, 1, 8,    /* 21..30 */
    1,    8, 8, 8, 0xff};               /* 31..35 */

/* The group bit that a field sets when it is read. */
inline uint64_t mdm_field_group(uint32_t id)
{
    switch (id) {
    case 1: return MDM_OI_DUMMY_DATA;
    case 2: return MDM_OI_LAST_RECORD;
    case 3: return MDM_OI_STAT_VALID;
    case 4: return MDM_OI_DATA_FORMAT;
    case 5: case 6: return MDM_OI_MASKS;
    case 7: case 8: return MDM_OI_OFFSET;
    case 9: case 10: return MDM_OI_PATHS;
    case 11: return MDM_OI_STATUS;
    case 12: return MDM_OI_WRITER_TYPE;
    case 13: case 14: return MDM_OI_STAT_TYPE;
    case 15: case 16: return MDM_OI_STAT_IDS;
    case 17: return MDM_OI_STAT_MODE;
    case 18: case 19: case 20: return MDM_OI_STAT_TIMES;
    case 21: case 22: return MDM_OI_STAT_NAMES;
    case 23: return MDM_OI_STAT_LINK;
    case 24: case 25: return MDM_OI_STAT_DEVICE;
    case 26: return MDM_OI_STAT_HSM;
    case 27: return MDM_OI_RESULT;
    case 28: return MDM_OI_OBJECT_ID;
    case 33: case 34: return MDM_OI_POSITION;
    case 35: return MDM_OI_ATTRIBUTES;
    default: return MDM_OI_ZONE; /* 29 to 32 */
    }
}

/* Names of a stat in UTF-8 (else UTF-16). */
inline bool mdm_utf8_names(const FamStat* st)
{
    return st->encoding != FAM_ENCODING_UTF16;
}

/* Types whose stat carries the device words. */
inline bool mdm_has_device_words(uint32_t type)
{
    return type == 5 || type == 6;
}

#endif /* ZEL_MDM_OBJINFO_H */
