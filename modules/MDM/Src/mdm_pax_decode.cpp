/* The check of a PAX global header block and the decoder of a medium's
 * global header with its keywords. */
#include <cctype>
#include <cstring>
#include <string>

#include "mdm_pax.h"
#include "zel/zel_decimal.h"

#define UNIT MDM_UNIT_PAX

// Accepts a block only if its name field starts with "GlobalHead" and contains a dot, its type
// flag at offset 156 is 'g', and its magic at 257 is "ustar" with its NUL followed by version
// "00". Its stored octal checksum must also equal the byte sum. The decimal digits right after the
// first dot become the sequence number: "GlobalHead.42" gives 42, and a dot with no digits gives
// 0.
MdmRetCode MdmCheckGlobalHeader(MdmContext*, const void* block, uint32_t* sequence)
{
    if (!block)
        return MDM_RC_ERR_FORMAT;
    const uint8_t* b = (const uint8_t*)block;
    if (memcmp(b, "GlobalHead", 10) != 0)
        return MDM_RC_ERR_FORMAT;
    const void* end = memchr(b, 0, 100);
    // The name field is 100 bytes; without a NUL the whole field is searched for the dot.
    const size_t nameLength = end ? (size_t)((const uint8_t*)end - b) : 100;
    const void* dot = memchr(b, '.', nameLength);
    if (!dot)
        return MDM_RC_ERR_FORMAT;
    uint32_t number = 0;
    for (const uint8_t* d = (const uint8_t*)dot + 1; d < b + nameLength && isdigit(*d); d++)
        number = number * 10 + (uint32_t)(*d - '0');
    if (b[156] != 'g' || memcmp(b + 257, "ustar", 6) != 0 || memcmp(b + 263, "00", 2) != 0)
        return MDM_RC_ERR_FORMAT;
    // The eight checksum bytes are counted as spaces (32 each), the same convention
    // mdm_pax_checksum uses when it writes the field.
    uint64_t sum = 0;
    for (uint32_t i = 0; i < PAX_BLOCK_SIZE; i++)
        sum += (i >= 148 && i < 156) ? (uint8_t)' ' : b[i];
    uint64_t stored = 0;
    bool digits = false;
    // Parsing stops at the first non-octal byte, so a trailing NUL or space ends the number; a
    // field that starts with no octal digit is rejected.
    for (uint32_t i = 148; i < 156 && b[i] >= '0' && b[i] <= '7'; i++) {
        stored = stored * 8 + (uint64_t)(b[i] - '0');
        digits = true;
    }
    if (!digits || stored != sum)
        return MDM_RC_ERR_FORMAT;
    if (sequence)
        *sequence = number;
    return MDM_RC_OK;
}

namespace {

/* One read of exactly `size` bytes of the medium. */
MdmRetCode read_exact(MdmContext* ctx, MdmMediaReadCb readCb, void* user, void* buffer, uint32_t size,
                      const char* shortMessage, bool silentEnd)
{
    uint32_t n = 0;
    // The callback is asked for the whole size in one call; a short count is reported as an error,
    // not retried.
    MdmRetCode rc = readCb(user, 0, 0, buffer, size, &n, 0);
    // With silentEnd, MDM_RC_OBJECT_READ goes back to the caller without a log entry, so the first
    // block's read can end quietly.
    if (rc == MDM_RC_OBJECT_READ && silentEnd)
        return rc;
    if (rc != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "unable read global header, error = %d", (int)rc);
        return rc;
    }
    if (n != size) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, shortMessage, (int)size, (int)n);
        return MDM_RC_UNDEFINED_ERR;
    }
    return MDM_RC_OK;
}

/* Records area above this size is not a global header of ours. */
constexpr uint64_t kGlobalHeaderMax = 16u << 20;

} // namespace

// Reads one 512-byte block and checks it. It then reads the records area, sized by the octal field
// at offset 124, plus padding to the next 512-byte boundary. Each record becomes a name/value pair
// allocated through the caller's callbacks, which the caller then owns. The scratch area uses
// library memory and is always freed here.
MdmRetCode MdmDecodeGlobalHeader(MdmContext* ctx, MdmMediaReadCb readCb, void* readUserData,
                                 MdmUserReallocCb reallocCb, MdmUserAllocCb allocCb, MdmUserFreeCb freeCb,
                                 void* memUserData, uint32_t* sequence, MdmObjAttributeList* list)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (!list || !readCb) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    if (!reallocCb || !allocCb || !freeCb) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid memory callbacks");
        return MDM_RC_ERR_PARAM;
    }
    // The list is emptied first, so every early return leaves it empty.
    list->attributes = nullptr;
    list->count = 0;
    uint8_t block[PAX_BLOCK_SIZE];
    MdmRetCode rc = read_exact(ctx, readCb, readUserData, block, PAX_BLOCK_SIZE,
                               "Unable to read global header (requested size=%d, read size=%d)", true);
    if (rc != MDM_RC_OK)
        return rc;
    uint32_t seq = 0;
    if ((rc = MdmCheckGlobalHeader(ctx, block, &seq)) != MDM_RC_OK)
        return rc;
    if (sequence)
        *sequence = seq;
    uint64_t length = 0;
    for (uint32_t i = 124; i < 136 && block[i] >= '0' && block[i] <= '7'; i++)
        length = length * 8 + (uint64_t)(block[i] - '0');
    // A header with no records succeeds with an empty list, and nothing more is read.
    if (length == 0)
        return MDM_RC_OK;
    if (length > kGlobalHeaderMax) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Global header too large (size=%llu)", (unsigned long long)length);
        return MDM_RC_ERR_FORMAT;
    }
    uint8_t* area = (uint8_t*)MdmMemAlloc(ctx, length);
    if (!area) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Memory allocation error (size=%d)", (int)length);
        return MDM_RC_ERR_MEM;
    }
    rc = read_exact(ctx, readCb, readUserData, area, (uint32_t)length,
                    "Unable to read global keywords (requested size=%d, read size=%d)", false);
    // For length 700, 700 % 512 = 188, so 324 padding bytes are read into block and dropped; the
    // medium is left on a block boundary.
    if (rc == MDM_RC_OK && length % PAX_BLOCK_SIZE) {
        const uint32_t pad = (uint32_t)(PAX_BLOCK_SIZE - length % PAX_BLOCK_SIZE);
        rc = read_exact(ctx, readCb, readUserData, block, pad,
                        "Unable to read global header (requested size=%d, read size=%d)", false);
    }
    if (rc != MDM_RC_OK) {
        MdmMemFree(ctx, area);
        return rc;
    }
    MdmObjAttribute* items = nullptr;
    uint32_t count = 0;
    // Frees every finished attribute, the array and the area; each failure after this point goes
    // through it.
    auto release = [&]() {
        for (uint32_t i = 0; i < count; i++) {
            freeCb(memUserData, (void*)items[i].name);
            freeCb(memUserData, (void*)items[i].value);
        }
        if (items)
            freeCb(memUserData, items);
        MdmMemFree(ctx, area);
    };
    uint64_t pos = 0;
    while (pos < length) {
        /* "LEN KEY=VALUE\n": digits, one space, a keyword of one byte or
         * more, "=", the value, and a newline that ends the record. */
        uint64_t recLength = 0, digits = 0;
        // At most 11 digits are taken, so recLength stays below 10^11 and cannot overflow.
        while (pos + digits < length && area[pos + digits] >= '0' && area[pos + digits] <= '9' && digits < 11) {
            recLength = recLength * 10 + (uint64_t)(area[pos + digits] - '0');
            digits++;
        }
        /* the shortest record: its digits, a space, a one-byte keyword, "="
         * and the newline */
        bool ok = digits > 0 && recLength >= digits + 4 && pos + digits < length && area[pos + digits] == ' ' &&
                  recLength <= length - pos;
        const uint8_t* keyStart = area + pos + digits + 1;
        // When the prefix check failed, recEnd is not used for a search, so nothing past the area
        // is scanned.
        const uint8_t* recEnd = area + pos + (ok ? recLength : 0);
        const uint8_t* eq = ok ? (const uint8_t*)memchr(keyStart, '=', (size_t)(recEnd - keyStart)) : nullptr;
        // eq > keyStart rejects an empty keyword, and the length check leaves room for the '=' and
        // the newline.
        ok = ok && eq && eq > keyStart && recLength >= digits + 1 + (uint64_t)(eq - keyStart) + 2 &&
             recEnd[-1] == '\n';
        if (!ok) {
            release();
            return MDM_RC_ERR_FORMAT;
        }
        const uint32_t keyLength = (uint32_t)(eq - keyStart);
        // For "12 path=a/b\n": digits 2, recLength 12, keyword 4 bytes, so the value is 12 - 2 - 4
        // - 3 = 3 bytes ("a/b"); the 3 covers the space, '=' and newline.
        const uint32_t valueLength = (uint32_t)(recLength - digits - keyLength - 3);
        // If growing fails, the old array still holds count entries, which release frees.
        MdmObjAttribute* grown =
            (MdmObjAttribute*)reallocCb(memUserData, items, (uint32_t)((count + 1) * sizeof(MdmObjAttribute)));
        if (!grown) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Memory allocation error (size=%d)",
                    (int)((count + 1) * sizeof(MdmObjAttribute)));
            release();
            return MDM_RC_ERR_MEM;
        }
        items = grown;
        char* name = (char*)allocCb(memUserData, keyLength + 1);
        // The name is not yet in items, so on a failed value allocation it is freed here rather
        // than by release.
        uint8_t* value = name ? (uint8_t*)allocCb(memUserData, valueLength + 1) : nullptr;
        if (!name || !value) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Memory allocation error (size=%d)",
                    (int)(name ? valueLength + 1 : keyLength + 1));
            if (name)
                freeCb(memUserData, name);
            release();
            return MDM_RC_ERR_MEM;
        }
        memcpy(name, keyStart, keyLength);
        name[keyLength] = 0;
        // Values are copied as raw bytes with a NUL added, so they may contain NULs; their length
        // is kept in the attribute.
        memcpy(value, eq + 1, valueLength);
        value[valueLength] = 0;
        items[count] = MdmObjAttribute{name, value, valueLength, 0};
        count++;
        pos += recLength;
    }
    // On success only the area is freed; the array and strings pass to the list.
    MdmMemFree(ctx, area);
    list->attributes = items;
    list->count = count;
    return MDM_RC_OK;
}
