// UTF-8 <-> UTF-16 conversions of the context: installed callbacks or the
// built-in converters.
#include <cstring>

#include "fam_internal.h"

#define FAM_SRC "FAM/Src/Windows/fam"

namespace {

// Converts a null-terminated UTF-8 text to UTF-16 using the Windows API. *size is counted in
// bytes. If *out is null, a buffer of exactly the needed size is taken from famAlloc and belongs
// to the caller. If *out is a caller's buffer, *size gives its capacity; when that is too small,
// the needed size is written back and ERR_NO_BUF returned, so the caller can retry with a larger
// buffer.
FamRetCode builtinUtf8To16(FamContext* ctx, const void* in, void** out, uint32_t* size)
{
    if (!in || !out || !size) {
        FAM_LOG(ctx, 1, kError, "Invalid parameter (%p, %p, %p)", in, static_cast<void*>(out),
                static_cast<void*>(size));
        return ZEL_FAM_RC_ERR_PARAM;
    }
    const char* s = static_cast<const char*>(in);
    // This first pass only measures. The length of -1 makes the count include the terminator:
    // "héllo" is 6 bytes of UTF-8 and gives 6 UTF-16 units, so need becomes 12 bytes.
    int32_t units = win::MultiByteToWideChar(win::CP_UTF8, 0, s, -1, nullptr, 0);
    // Capping the unit count at INT32_MAX / 2 keeps the byte count units * 2 within int32 range,
    // which the logging casts rely on.
    if (units <= 0 || units > INT32_MAX / 2) {
        FAM_LOG(ctx, 1, kError, "MultiByteToWideChar() failed with OS error %d",
                static_cast<int>(win::GetLastError()));
        return ZEL_FAM_RC_UNDEFINED_ERR;
    }
    uint32_t need = static_cast<uint32_t>(units) * 2;
    // Only a buffer allocated here is released on a later failure; a caller's buffer is left
    // untouched.
    bool allocated = false;
    if (*out && *size < need) {
        FAM_LOG(ctx, 1, kError, "Buffer too small (size=%d, needed size=%d)", static_cast<int>(*size),
                static_cast<int>(need));
        *size = need;
        return ZEL_FAM_RC_ERR_NO_BUF;
    }
    *size = need;
    if (!*out) {
        *out = famAlloc(ctx, need);
        if (!*out) {
            FAM_LOG(ctx, 1, kError, "Unable to allocate memory (requested size=%d)", static_cast<int>(need));
            return ZEL_FAM_RC_ERR_MEM;
        }
        allocated = true;
    }
    // The second pass writes the text, passing the unit count measured above as the capacity.
    if (win::MultiByteToWideChar(win::CP_UTF8, 0, s, -1, static_cast<char16_t*>(*out), units) <= 0) {
        FAM_LOG(ctx, 1, kError, "MultiByteToWideChar() failed with OS error %d",
                static_cast<int>(win::GetLastError()));
        if (allocated) {
            famFree(ctx, *out);
            *out = nullptr;
        }
        return ZEL_FAM_RC_UNDEFINED_ERR;
    }
    return ZEL_FAM_RC_OK;
}

// Converts a null-terminated UTF-16 text to UTF-8. The buffer contract matches builtinUtf8To16;
// here the measured count is already in bytes.
FamRetCode builtinUtf16To8(FamContext* ctx, const void* in, void** out, uint32_t* size)
{
    if (!in || !out || !size) {
        FAM_LOG(ctx, 1, kError, "Invalid parameter (%p, %p, %p)", in, static_cast<void*>(out),
                static_cast<void*>(size));
        return ZEL_FAM_RC_ERR_PARAM;
    }
    const char16_t* s = static_cast<const char16_t*>(in);
    // Includes the terminator: u"é" needs 2 bytes plus 1, giving 3.
    int32_t need = win::WideCharToMultiByte(win::CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
    if (need <= 0) {
        FAM_LOG(ctx, 1, kError, "WideCharToMultiByte() failed with OS error %d",
                static_cast<int>(win::GetLastError()));
        return ZEL_FAM_RC_UNDEFINED_ERR;
    }
    bool allocated = false;
    if (*out && *size < static_cast<uint32_t>(need)) {
        FAM_LOG(ctx, 1, kError, "Buffer too small (size=%d, needed size=%d)", static_cast<int>(*size), need);
        *size = static_cast<uint32_t>(need);
        return ZEL_FAM_RC_ERR_NO_BUF;
    }
    *size = static_cast<uint32_t>(need);
    if (!*out) {
        *out = famAlloc(ctx, static_cast<size_t>(need));
        if (!*out) {
            FAM_LOG(ctx, 1, kError, "Unable to allocate memory (requested size=%d)", need);
            return ZEL_FAM_RC_ERR_MEM;
        }
        allocated = true;
    }
    if (win::WideCharToMultiByte(win::CP_UTF8, 0, s, -1, static_cast<char*>(*out), need, nullptr,
                                 nullptr) <= 0) {
        FAM_LOG(ctx, 1, kError, "WideCharToMultiByte() failed with OS error %d",
                static_cast<int>(win::GetLastError()));
        if (allocated) {
            famFree(ctx, *out);
            *out = nullptr;
        }
        return ZEL_FAM_RC_UNDEFINED_ERR;
    }
    return ZEL_FAM_RC_OK;
}

} // namespace

// Always converts into a fresh allocation, because p starts null. An installed callback takes
// precedence over the built-in converter. *out is set only on success, and the caller releases it
// with famFree.
FamRetCode famToUtf16(FamContext* ctx, const char* in, char16_t** out)
{
    *out = nullptr;
    uint32_t size = 0;
    void* p = nullptr;
    FamRetCode rc = ctx->utf8To16 ? ctx->utf8To16(ctx, in, &p, &size) : builtinUtf8To16(ctx, in, &p, &size);
    if (rc == ZEL_FAM_RC_OK)
        *out = static_cast<char16_t*>(p);
    return rc;
}

// Counterpart of famToUtf16 in the UTF-16-to-UTF-8 direction; the same allocation and ownership
// rules apply.
FamRetCode famToUtf8(FamContext* ctx, const char16_t* in, char** out)
{
    *out = nullptr;
    uint32_t size = 0;
    void* p = nullptr;
    FamRetCode rc = ctx->utf16To8 ? ctx->utf16To8(ctx, in, &p, &size) : builtinUtf16To8(ctx, in, &p, &size);
    if (rc == ZEL_FAM_RC_OK)
        *out = static_cast<char*>(p);
    return rc;
}

// Converts into the caller's buffer. *size carries the capacity in and the needed byte count out,
// as in the built-in converters.
FamRetCode famToUtf16In(FamContext* ctx, const char* in, char16_t* out, uint32_t* size)
{
    void* p = out;
    return ctx->utf8To16 ? ctx->utf8To16(ctx, in, &p, size) : builtinUtf8To16(ctx, in, &p, size);
}

FamRetCode famToUtf8In(FamContext* ctx, const char16_t* in, char* out, uint32_t* size)
{
    void* p = out;
    return ctx->utf16To8 ? ctx->utf16To8(ctx, in, &p, size) : builtinUtf16To8(ctx, in, &p, size);
}

extern "C" {

// Installs a callback that every later UTF-8-to-UTF-16 conversion on this context uses in place of
// the built-in one. A null callback is rejected, so this call cannot restore the built-in
// converter.
ZEL_EXPORT FamRetCode FamSetUtf8ToUtf16Cb(FamContext* ctx, FamConvertCb cb)
{
    FAM_CHECK_CTX(ctx);
    if (!cb) {
        FAM_LOG(ctx, 2, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    ctx->utf8To16 = cb;
    return ZEL_FAM_RC_OK;
}

ZEL_EXPORT FamRetCode FamSetUtf16ToUtf8Cb(FamContext* ctx, FamConvertCb cb)
{
    FAM_CHECK_CTX(ctx);
    if (!cb) {
        FAM_LOG(ctx, 2, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    // From here on, conversions through this context use the new callback.
    ctx->utf16To8 = cb;
    famForgetOwnerRecord(ctx);
    return ZEL_FAM_RC_OK;
}

// Exported form of the conversion. The caller chooses between allocation and its own buffer
// through *out, exactly as in the built-in converters.
ZEL_EXPORT FamRetCode FamUtf8ToUtf16Cb(FamContext* ctx, const char* in, char16_t** out, uint32_t* size)
{
    FAM_CHECK_CTX(ctx);
    void** o = reinterpret_cast<void**>(out);
    return ctx->utf8To16 ? ctx->utf8To16(ctx, in, o, size) : builtinUtf8To16(ctx, in, o, size);
}

ZEL_EXPORT FamRetCode FamUtf16ToUtf8Cb(FamContext* ctx, const char16_t* in, char** out, uint32_t* size)
{
    FAM_CHECK_CTX(ctx);
    void** o = reinterpret_cast<void**>(out);
    return ctx->utf16To8 ? ctx->utf16To8(ctx, in, o, size) : builtinUtf16To8(ctx, in, o, size);
}

} // extern "C"
