/* The PAX header helpers the medium writers share: the length of an
 * extended-header record, a record and the checksum of a 512-byte header
 * block (the octal field is made in place, mdm_pax.h). */
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mdm_pax.h"
#include "zel/zel_decimal.h"

uint64_t MdmPaxRecordLength(uint64_t n)
{
    if (n >= 0xffffffffull)
        return 0;
    uint64_t l = n + 1;
    for (;;) {
        uint64_t digits = 1;
        for (uint64_t v = l; v >= 10; v /= 10)
            digits++;
        uint64_t next = n + digits;
        if (next == l)
            return l;
        l = next;
    }
}

void mdm_pax_record(std::vector<uint8_t>& out, const char* key, const void* value, size_t length)
{
    const size_t keyLength = strlen(key);
    const uint64_t n = 1 + keyLength + 1 + length + 1;
    const uint64_t l = MdmPaxRecordLength(n);
    char digits[24];
    char* const end = digits + sizeof digits;
    const char* first = zel_decimal(l, end);
    const size_t digitCount = (size_t)(end - first);
    const size_t at = out.size();
    out.resize(at + digitCount + 1 + keyLength + 1 + length + 1);
    uint8_t* p = out.data() + at;
    memcpy(p, first, digitCount);
    p += digitCount;
    *p++ = ' ';
    memcpy(p, key, keyLength);
    p += keyLength;
    *p++ = '=';
    if (length) {
        memcpy(p, value, length);
        p += length;
    }
    *p = '\n';
}

void mdm_pax_checksum(uint8_t* block)
{
    memset(block + 148, ' ', 8);
#if defined(__SSE2__)
    /* The bytes summed sixteen at a time (each half's sum of absolute
     * differences to zero is the sum of its bytes). */
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    for (uint32_t i = 0; i < PAX_BLOCK_SIZE; i += 16)
        acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128((const __m128i*)(block + i)), zero));
    const uint64_t sum = (uint64_t)_mm_cvtsi128_si64(acc) + (uint64_t)_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc));
#else
    /* The bytes summed eight at a time in 16-bit lanes (at most 64 x 510
     * per lane, no carry between lanes). */
    uint64_t lanes = 0;
    for (uint32_t i = 0; i < PAX_BLOCK_SIZE; i += 8) {
        uint64_t word;
        memcpy(&word, block + i, 8);
        lanes += (word & 0x00ff00ff00ff00ffull) + ((word >> 8) & 0x00ff00ff00ff00ffull);
    }
    const uint64_t sum = (lanes & 0xffff) + ((lanes >> 16) & 0xffff) + ((lanes >> 32) & 0xffff) + (lanes >> 48);
#endif
    mdm_pax_octal(block + 148, 8, sum);
}
