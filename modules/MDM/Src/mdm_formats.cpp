/*
 * Data formats: the operator of each pair of source and target formats,
 * and the data tag of each format.
 */
#include "mdm_internal.h"

#define UNIT MDM_UNIT_PRIVATE

#define NO_CONVERSION {0xffffffffu, 0xffffffffu}

/* Source format (row) by target format (column): {BmmAction, BmmCodec}. */
static const MdmFormatPair kFormatTable[MDM_DATA_FORMAT_COUNT * MDM_DATA_FORMAT_COUNT] = {
    {0, 0}, {2, 2},        {2, 1},        NO_CONVERSION, {0, 0},        NO_CONVERSION,
    {1, 2}, {0, 0},        NO_CONVERSION, NO_CONVERSION, {1, 2},        NO_CONVERSION,
    {1, 1}, NO_CONVERSION, {0, 0},        NO_CONVERSION, {1, 1},        NO_CONVERSION,
    {1, 3}, NO_CONVERSION, NO_CONVERSION, {0, 0},        NO_CONVERSION, NO_CONVERSION,
    {1, 4}, NO_CONVERSION, NO_CONVERSION, NO_CONVERSION, {0, 0},        NO_CONVERSION,
    {0, 0}, {2, 2},        {2, 1},        NO_CONVERSION, NO_CONVERSION, {0, 0},
};

MdmRetCode MdmFormatOperator(uint32_t src, uint32_t dst, MdmFormatPair* pair)
{
    if (src >= MDM_DATA_FORMAT_COUNT || dst >= MDM_DATA_FORMAT_COUNT || !pair)
        return MDM_RC_ERR_NOT_SUPP;
    const MdmFormatPair& p = kFormatTable[src * MDM_DATA_FORMAT_COUNT + dst];
    if (p.action == 0xffffffffu)
        return MDM_RC_ERR_NOT_SUPP;
    *pair = p;
    return MDM_RC_OK;
}

/* Tags of the data formats, in format order. */
static const uint32_t kFormatTags[MDM_DATA_FORMAT_COUNT] = {
    MDM_TAG_FAM_STANDARD_DATA, MDM_TAG_MINILZO_DATA, MDM_TAG_ZLIB_DATA,
    MDM_TAG_SIDF_DATA,         MDM_TAG_QUOR_DATA,    MDM_TAG_RAW_DATA};

uint32_t mdm_format_tag(uint32_t format)
{
    return format < MDM_DATA_FORMAT_COUNT ? kFormatTags[format] : MDM_TAG_NONE;
}

uint32_t mdm_tag_format(uint32_t tag)
{
    for (uint32_t f = 0; f < MDM_DATA_FORMAT_COUNT; f++)
        if (kFormatTags[f] == tag)
            return f;
    return MDM_TAG_NONE;
}
