/*
 * The stub-name rule: an archived file left on disk as a stub carries a
 * name whose extension begins with ".vrs" (".vrs", ".VRS_", ".vrsx", ...).
 * Such a regular file is reported offline. The extension is that of the
 * path's last element (after its last "\" or "/"), from its last "."; its
 * first four characters are compared with ".vrs" without regard to case
 * (ASCII letters). Only regular files (object type 1) qualify: a directory
 * named "x.vrs" is never a stub, and neither is "d.vrs.txt".
 *
 * Header-only; C and C++. The path is a terminated text, UTF-8 or UTF-16.
 */
#ifndef ZEL_STUBNAME_H
#define ZEL_STUBNAME_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The object type of a regular file in the stat records of the family. */
#define ZEL_STUB_FILE_TYPE 1u

/* 1 when the last element's extension begins with ".vrs" in any case. */
#define ZEL_STUB_EXTENSION_TEST(path, UNIT)                                                     \
    do {                                                                                        \
        const UNIT* ext_ = NULL;                                                                \
        for (const UNIT* p_ = (path); *p_; ++p_) {                                              \
            if (*p_ == '\\' || *p_ == '/')                                                      \
                ext_ = NULL;                                                                    \
            else if (*p_ == '.')                                                                \
                ext_ = p_;                                                                      \
        }                                                                                       \
        return ext_ != NULL && (ext_[1] == 'v' || ext_[1] == 'V') &&                            \
               (ext_[2] == 'r' || ext_[2] == 'R') && (ext_[3] == 's' || ext_[3] == 'S');        \
    } while (0)

static inline int zel_has_stub_extension(const char* path) { ZEL_STUB_EXTENSION_TEST(path, char); }
static inline int zel_has_stub_extension16(const char16_t* path)
{
    ZEL_STUB_EXTENSION_TEST(path, char16_t);
}

/* 1 when an object of this type and path is a stub by its name. */
static inline int zel_is_stub_name(uint32_t objectType, const char* path)
{
    return path != NULL && objectType == ZEL_STUB_FILE_TYPE && zel_has_stub_extension(path);
}
static inline int zel_is_stub_name16(uint32_t objectType, const char16_t* path)
{
    return path != NULL && objectType == ZEL_STUB_FILE_TYPE && zel_has_stub_extension16(path);
}

#undef ZEL_STUB_EXTENSION_TEST

#ifdef __cplusplus
}
#endif

#endif /* ZEL_STUBNAME_H */
