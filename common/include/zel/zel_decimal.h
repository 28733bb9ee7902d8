/*
 * The decimal digits of an unsigned number written backwards from the end
 * of a buffer, as printf's "%llu" writes them (no sign, no leading zeros,
 * "0" for zero), for the writers that put many numbers into text.
 *
 * Header-only; C and C++.
 */
#ifndef ZEL_DECIMAL_H
#define ZEL_DECIMAL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Longest text zel_decimal writes: 18446744073709551615. */
#define ZEL_DECIMAL_MAX 20

/* Writes the digits of value so that the last one is just before end and
 * returns where the first one is. The room before end must hold
 * ZEL_DECIMAL_MAX characters, or as many as the value has. */
static inline char* zel_decimal(uint64_t value, char* end)
{
    char* p = end;
    do
        *--p = (char)('0' + value % 10);
    while ((value /= 10) != 0);
    return p;
}

#ifdef __cplusplus
}
#endif

#endif
