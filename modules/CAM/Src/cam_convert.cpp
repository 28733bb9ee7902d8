// The value-conversion matrix: 49 cells, stored type down, wanted type
// across. An unset stored value (null pointer or the type's unset value)
// gives the wanted type's unset value.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "cam_internal.h"

namespace {

const int32_t* I(const void* p) { return static_cast<const int32_t*>(p); }
const int64_t* L(const void* p) { return static_cast<const int64_t*>(p); }
const double* D(const void* p) { return static_cast<const double*>(p); }
const char* T(const void* p) { return static_cast<const char*>(p); }

// Each checks for a null pointer or the type's unset marker. Text is unset when it equals
// CAM_NULL_CELL.
bool unset_int(const void* p) { return p == nullptr || *I(p) == CAM_UNSET_INT; }
bool unset_long(const void* p) { return p == nullptr || *L(p) == CAM_UNSET_LONG; }
bool unset_double(const void* p) { return p == nullptr || *D(p) == CAM_UNSET_DOUBLE; }
bool unset_bool(const void* p) { return p == nullptr || *I(p) == CAM_UNSET_BOOL; }
bool unset_text(const void* p) { return p == nullptr || strcmp(T(p), CAM_NULL_CELL) == 0; }

void put_int(void* out, int32_t v) { *static_cast<int32_t*>(out) = v; }
void put_long(void* out, int64_t v) { *static_cast<int64_t*>(out) = v; }
void put_double(void* out, double v) { *static_cast<double*>(out) = v; }

// A caller-result text block holding n bytes of text.
int32_t put_text(CamSession* s, void* out, const char* text, size_t n)
{
    // One extra byte holds the terminator. On failure ZEL_CAM_RC_ERR_MEM is returned and out is
    // not written.
    auto* block = static_cast<char*>(cam_mem_alloc_request(s, n + 1, 0));
    if (block == nullptr)
        return ZEL_CAM_RC_ERR_MEM;
    memcpy(block, text, n);
    block[n] = '\0';
    *static_cast<char**>(out) = block;
    return ZEL_CAM_RC_OK;
}

int32_t put_long_text(CamSession* s, void* out, int64_t v)
{
    // 32 bytes hold any int64 in decimal. The longest, -9223372036854775808, is 20 characters plus
    // the NUL.
    char b[32];
    int n = snprintf(b, sizeof b, "%" PRId64, v);
    return put_text(s, out, b, (size_t)n);
}

} // namespace

// Every cell reads the stored value through in and writes the wanted one through out, returning 0
// on success.
#define CELL(name) extern "C" ZEL_EXPORT int32_t cam_convert_##name(CamSession* s, const void* in, void* out)

extern "C" ZEL_EXPORT int32_t cam_convert_unsupported(CamSession*, const void*, void*)
{
    return ZEL_CAM_RC_ERR_CONVERSION;
}

CELL(null_to_int) { (void)s; (void)in; put_int(out, CAM_UNSET_INT); return 0; }
CELL(null_to_double) { (void)s; (void)in; put_double(out, CAM_UNSET_DOUBLE); return 0; }
CELL(null_to_long) { (void)s; (void)in; put_long(out, CAM_UNSET_LONG); return 0; }
CELL(null_to_bool) { (void)s; (void)in; put_int(out, CAM_UNSET_BOOL); return 0; }
CELL(null_to_string)
{
    (void)in;
    // With CAM_CAP_NULL set a null value becomes a null pointer. Otherwise it becomes a fresh
    // empty text.
    if (s->capacities & CAM_CAP_NULL) {
        *static_cast<char**>(out) = nullptr;
        return 0;
    }
    return put_text(s, out, "", 0);
}

// Same-type cells copy the value as it is, so an unset marker passes through unchanged, and only a
// null pointer is mapped to unset.
CELL(int_to_int) { (void)s; put_int(out, in ? *I(in) : CAM_UNSET_INT); return 0; }
CELL(int_to_string)
{
    if (unset_int(in))
        return cam_convert_null_to_string(s, in, out);
    return put_long_text(s, out, (int64_t)*I(in));
}
CELL(int_to_double) { return unset_int(in) ? cam_convert_null_to_double(s, in, out) : (put_double(out, *I(in)), 0); }
CELL(int_to_long) { return unset_int(in) ? cam_convert_null_to_long(s, in, out) : (put_long(out, *I(in)), 0); }
// Any non-zero int counts as true, so 5 gives 1.
CELL(int_to_bool) { return unset_int(in) ? cam_convert_null_to_bool(s, in, out) : (put_int(out, *I(in) != 0), 0); }

CELL(string_to_int) { return unset_text(in) ? cam_convert_null_to_int(s, in, out) : (put_int(out, CamOsAtoi(T(in))), 0); }
CELL(string_to_string)
{
    // The result points into the stored text itself, not a copy, so it lives only as long as the
    // stored value.
    if (unset_text(in))
        return cam_convert_null_to_string(s, in, out);
    *static_cast<const char**>(out) = T(in);
    return 0;
}
CELL(string_to_double) { return unset_text(in) ? cam_convert_null_to_double(s, in, out) : (put_double(out, CamOsAtof(T(in))), 0); }
CELL(string_to_long) { return unset_text(in) ? cam_convert_null_to_long(s, in, out) : (put_long(out, CamOsAtoi64(T(in))), 0); }
CELL(string_to_bool) { return unset_text(in) ? cam_convert_null_to_bool(s, in, out) : (put_int(out, CamOsAtoi(T(in)) != 0), 0); }

CELL(double_to_string)
{
    if (unset_double(in))
        return cam_convert_null_to_string(s, in, out);
    char b[128];
    int n = cam_format_double(b, sizeof b, *D(in));
    // A text that fits in the 128-byte buffer is copied out. Otherwise the returned length sizes a
    // block, and the value is formatted again straight into it.
    if (n >= 0 && (size_t)n < sizeof b)
        return put_text(s, out, b, (size_t)n);
    auto* block = static_cast<char*>(cam_mem_alloc_request(s, (size_t)n + 1, 0));
    if (block == nullptr)
        return ZEL_CAM_RC_ERR_MEM;
    cam_format_double(block, (size_t)n + 1, *D(in));
    *static_cast<char**>(out) = block;
    return 0;
}
CELL(double_to_double) { (void)s; put_double(out, in ? *D(in) : CAM_UNSET_DOUBLE); return 0; }
CELL(double_to_bool) { return unset_double(in) ? cam_convert_null_to_bool(s, in, out) : (put_int(out, *D(in) != 0.0), 0); }

// Only the low 32 bits are kept. For example, 0x100000005 gives 5 and 4294967295 gives -1.
CELL(long_to_int) { return unset_long(in) ? cam_convert_null_to_int(s, in, out) : (put_int(out, (int32_t)(uint32_t)(uint64_t)*L(in)), 0); }
CELL(long_to_string) { return unset_long(in) ? cam_convert_null_to_string(s, in, out) : put_long_text(s, out, *L(in)); }
// Values beyond 2^53 may lose precision in the double.
CELL(long_to_double) { return unset_long(in) ? cam_convert_null_to_double(s, in, out) : (put_double(out, (double)*L(in)), 0); }
CELL(long_to_long) { (void)s; put_long(out, in ? *L(in) : CAM_UNSET_LONG); return 0; }
CELL(long_to_bool) { return unset_long(in) ? cam_convert_null_to_bool(s, in, out) : (put_int(out, *L(in) != 0), 0); }

// Only a stored 1 counts as true here, so a boolean holding 2 gives 0, unlike int_to_bool, which
// treats any non-zero value as true.
CELL(bool_to_int) { return unset_bool(in) ? cam_convert_null_to_int(s, in, out) : (put_int(out, *I(in) == 1), 0); }
CELL(bool_to_string)
{
    if (unset_bool(in))
        return cam_convert_null_to_string(s, in, out);
    return put_text(s, out, *I(in) == 1 ? "1" : "0", 1);
}
CELL(bool_to_double) { return unset_bool(in) ? cam_convert_null_to_double(s, in, out) : (put_double(out, *I(in) == 1 ? 1.0 : 0.0), 0); }
CELL(bool_to_long) { return unset_bool(in) ? cam_convert_null_to_long(s, in, out) : (put_long(out, *I(in) == 1), 0); }
CELL(bool_to_bool) { (void)s; put_int(out, in ? *I(in) : CAM_UNSET_BOOL); return 0; }

#undef CELL

extern "C" ZEL_EXPORT void cam_install_conversions(CamSession* s)
{
    if (s == nullptr)
        return;
    // The matrix has seven rows and seven columns, read at stored*7+wanted. Every cell starts as
    // unsupported, so pairs not set below, such as double to int or double to long, return
    // ZEL_CAM_RC_ERR_CONVERSION.
    CamConvertFn* m = s->matrix;
    for (int i = 0; i < 49; ++i)
        m[i] = cam_convert_unsupported;
    auto set = [m](CamParamType from, CamParamType to, CamConvertFn f) { m[from * 7 + to] = f; };
    set(CAM_TYPE_INT, CAM_TYPE_INT, cam_convert_int_to_int);
    set(CAM_TYPE_INT, CAM_TYPE_STRING, cam_convert_int_to_string);
    set(CAM_TYPE_INT, CAM_TYPE_DOUBLE, cam_convert_int_to_double);
    set(CAM_TYPE_INT, CAM_TYPE_LONG, cam_convert_int_to_long);
    set(CAM_TYPE_INT, CAM_TYPE_BOOLEAN, cam_convert_int_to_bool);
    set(CAM_TYPE_STRING, CAM_TYPE_INT, cam_convert_string_to_int);
    set(CAM_TYPE_STRING, CAM_TYPE_STRING, cam_convert_string_to_string);
    set(CAM_TYPE_STRING, CAM_TYPE_DOUBLE, cam_convert_string_to_double);
    set(CAM_TYPE_STRING, CAM_TYPE_LONG, cam_convert_string_to_long);
    set(CAM_TYPE_STRING, CAM_TYPE_BOOLEAN, cam_convert_string_to_bool);
    set(CAM_TYPE_DOUBLE, CAM_TYPE_STRING, cam_convert_double_to_string);
    set(CAM_TYPE_DOUBLE, CAM_TYPE_DOUBLE, cam_convert_double_to_double);
    set(CAM_TYPE_DOUBLE, CAM_TYPE_BOOLEAN, cam_convert_double_to_bool);
    set(CAM_TYPE_LONG, CAM_TYPE_INT, cam_convert_long_to_int);
    set(CAM_TYPE_LONG, CAM_TYPE_STRING, cam_convert_long_to_string);
    set(CAM_TYPE_LONG, CAM_TYPE_DOUBLE, cam_convert_long_to_double);
    set(CAM_TYPE_LONG, CAM_TYPE_LONG, cam_convert_long_to_long);
    set(CAM_TYPE_LONG, CAM_TYPE_BOOLEAN, cam_convert_long_to_bool);
    set(CAM_TYPE_NULL, CAM_TYPE_INT, cam_convert_null_to_int);
    set(CAM_TYPE_NULL, CAM_TYPE_STRING, cam_convert_null_to_string);
    set(CAM_TYPE_NULL, CAM_TYPE_DOUBLE, cam_convert_null_to_double);
    set(CAM_TYPE_NULL, CAM_TYPE_LONG, cam_convert_null_to_long);
    set(CAM_TYPE_NULL, CAM_TYPE_BOOLEAN, cam_convert_null_to_bool);
    set(CAM_TYPE_BOOLEAN, CAM_TYPE_INT, cam_convert_bool_to_int);
    set(CAM_TYPE_BOOLEAN, CAM_TYPE_STRING, cam_convert_bool_to_string);
    set(CAM_TYPE_BOOLEAN, CAM_TYPE_DOUBLE, cam_convert_bool_to_double);
    set(CAM_TYPE_BOOLEAN, CAM_TYPE_LONG, cam_convert_bool_to_long);
    set(CAM_TYPE_BOOLEAN, CAM_TYPE_BOOLEAN, cam_convert_bool_to_bool);
}

extern "C" ZEL_EXPORT CamConvertFn cam_conversion(CamSession* s, CamParamType stored,
                                                  CamParamType wanted)
{
    // Casting to unsigned makes negative types out of range too. A null session or any type past
    // CAM_TYPE_BOOLEAN gives nullptr instead of a matrix cell.
    if (s == nullptr || (uint32_t)stored > CAM_TYPE_BOOLEAN || (uint32_t)wanted > CAM_TYPE_BOOLEAN)
        return nullptr;
    return s->matrix[stored * 7 + wanted];
}
