// NFC / NFD normalisation and normal-form tests on ICU.
#include <cstring>

#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>
#include <unicode/uvernum.h>

#include "i18n_internal.h"
#include "zel/zel_lazylib.h"

namespace i18n {

namespace {

// Name of ICU's common library, built from the major version of the ICU headers included above.
// This makes the library opened match the declarations that the function types below are taken
// from.
#define I18N_ICU_LIBRARY "libicuuc.so." ZEL_LAZY_STR(U_ICU_VERSION_MAJOR_NUM)

// The ICU functions normalisation needs, bound on first use: a process that
// only checks the normal form of ASCII names (answered before ICU is asked)
// never loads ICU.
struct Icu {
    // Each member has the type of the ICU function it is bound to, taken with decltype from the
    // headers.
    decltype(&::unorm2_getNFCInstance) getNFCInstance;
    decltype(&::unorm2_getNFDInstance) getNFDInstance;
    decltype(&::unorm2_isNormalized) isNormalized;
    decltype(&::unorm2_normalize) normalize;
    decltype(&::u_strFromUTF8) strFromUTF8;
    decltype(&::u_strToUTF8) strToUTF8;
    decltype(&::u_errorName) errorName;
};

// Null when ICU cannot be loaded.
const Icu* icuApi()
{
    // The lambda runs once, on the first call, and its result is kept. If opening or any binding
    // fails, api stays null and later calls return null without trying again. The && chain stops
    // at the first failed binding.
    static const Icu* api = []() -> const Icu* {
        static Icu a;
        void* lib = zel::openLibrary(I18N_ICU_LIBRARY);
        bool ok = lib && ZEL_LAZY_BIND(lib, a, getNFCInstance, unorm2_getNFCInstance) &&
                  ZEL_LAZY_BIND(lib, a, getNFDInstance, unorm2_getNFDInstance) &&
                  ZEL_LAZY_BIND(lib, a, isNormalized, unorm2_isNormalized) &&
                  ZEL_LAZY_BIND(lib, a, normalize, unorm2_normalize) &&
                  ZEL_LAZY_BIND(lib, a, strFromUTF8, u_strFromUTF8) &&
                  ZEL_LAZY_BIND(lib, a, strToUTF8, u_strToUTF8) && ZEL_LAZY_BIND(lib, a, errorName, u_errorName);
        return ok ? &a : nullptr;
    }();
    return api;
}

// Text this short is tested in a stack block instead of a context block.
constexpr int32_t kStackUnits = 256;

// Returns ICU's shared NFC or NFD instance, or null after a log entry when ICU is missing or
// refuses. Any form other than I18N_NORM_NFC selects NFD, so callers settle the form before
// asking.
const UNormalizer2* normalizer(I18nContext* ctx, int32_t form)
{
    if (!icuApi()) {
        I18N_LOG(ctx, kLevelError, "Unable to load %s\n", I18N_ICU_LIBRARY);
        return nullptr;
    }
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* n =
        form == I18N_NORM_NFC ? icuApi()->getNFCInstance(&err) : icuApi()->getNFDInstance(&err);
    if (U_FAILURE(err) || !n) {
        if (form == I18N_NORM_NFC)
            I18N_LOG(ctx, kLevelError, "unorm2_getNFCInstance() failed: %s\n", icuApi()->errorName(err));
        else
            I18N_LOG(ctx, kLevelError, "unorm2_getNFDInstance() failed: %s\n", icuApi()->errorName(err));
        return nullptr;
    }
    return n;
}

// Also true for the empty text, since no byte is examined.
bool isAscii(const char* text, size_t len)
{
    for (size_t i = 0; i < len; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            return false;
    return true;
}

// Asks ICU whether text is already in the normalizer's form; len -1 lets ICU stop at the
// terminator. *result is left untouched on failure.
I18nRetCode isNormalized(I18nContext* ctx, const UNormalizer2* n, const UChar* text,
                         int32_t len, uint32_t* result)
{
    UErrorCode err = U_ZERO_ERROR;
    const UBool yes = icuApi()->isNormalized(n, text, len, &err);
    if (U_FAILURE(err)) {
        I18N_LOG(ctx, kLevelError, "unorm2_isNormalized() failed: %s\n", icuApi()->errorName(err));
        return ZEL_I18N_RC_UNDEFINED_ERR;
    }
    *result = yes ? I18N_NORM_IS_NORMALIZED : I18N_NORM_NOT_NORMALIZED;
    return ZEL_I18N_RC_OK;
}

} // namespace

// Answers ASCII without ICU. Otherwise converts to UTF-16, on the stack when it fits, and lets ICU
// test it. *result is set to not normalized before any ICU step, so every failure leaves that
// answer.
I18nRetCode checkNormUtf8(I18nContext* ctx, const char* text, size_t len, int32_t form,
                          uint32_t* result)
{
    // ASCII is in both forms; so is the empty text.
    if (isAscii(text, len)) {
        *result = I18N_NORM_IS_NORMALIZED;
        return ZEL_I18N_RC_OK;
    }
    *result = I18N_NORM_NOT_NORMALIZED;
    const UNormalizer2* n = normalizer(ctx, form);
    if (!n)
        return ZEL_I18N_RC_UNDEFINED_ERR;
    // ICU takes int32_t lengths. A longer text is refused and logged with ICU's name for an index
    // out of bounds.
    if (len > INT32_MAX) {
        I18N_LOG(ctx, kLevelError, "unorm2_isNormalized() failed: %s\n",
                 icuApi()->errorName(U_INDEX_OUTOFBOUNDS_ERROR));
        return ZEL_I18N_RC_UNDEFINED_ERR;
    }
    // The first conversion both tries the stack block and, on overflow, reports the full length in
    // wlen. Example: 300 two-byte characters need 300 units, more than 256, so a heap block of 301
    // units is taken and the conversion repeated.
    UChar local[kStackUnits];
    UChar* wide = local;
    int32_t wlen = 0;
    UErrorCode err = U_ZERO_ERROR;
    icuApi()->strFromUTF8(local, kStackUnits, &wlen, text, static_cast<int32_t>(len), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        wide = static_cast<UChar*>(memAlloc(ctx, (static_cast<size_t>(wlen) + 1) * sizeof(UChar)));
        if (!wide) {
            I18N_LOG(ctx, kLevelError, "Memory allocation error");
            return ZEL_I18N_RC_ERR_MEM;
        }
        err = U_ZERO_ERROR;
        icuApi()->strFromUTF8(wide, wlen + 1, &wlen, text, static_cast<int32_t>(len), &err);
    }
    I18nRetCode rc;
    if (U_FAILURE(err)) {
        I18N_LOG(ctx, kLevelError, "unorm2_isNormalized() failed: %s\n", icuApi()->errorName(err));
        rc = ZEL_I18N_RC_UNDEFINED_ERR;
    } else {
        rc = isNormalized(ctx, n, wide, wlen, result);
    }
    // Only a heap block is freed; the stack block goes away with the frame.
    if (wide != local)
        memFree(ctx, wide);
    return rc;
}

} // namespace i18n

using namespace i18n;

extern "C" {

// For an empty text, *output gets the input pointer itself with *allocated 0; otherwise a new
// UTF-8 block from the context allocator with *allocated 1. *allocated is reset only after the
// form and ICU are checked, so earlier failures leave it unchanged.
ZEL_EXPORT I18nRetCode I18nNormalize(I18nContext* ctx, const char* text, int32_t form,
                                     char** output, uint32_t* allocated)
{
    if (!ctx) {
        I18N_NO_CONTEXT();
        return ZEL_I18N_RC_ERR_NOT_INIT;
    }
    if (!text || !output) {
        I18N_LOG(ctx, kLevelError, "Null parameter (%p, %p)", static_cast<const void*>(text),
                 static_cast<void*>(output));
        return ZEL_I18N_RC_ERR_PARAM;
    }
    if (form != I18N_NORM_NFC && form != I18N_NORM_NFD) {
        I18N_LOG(ctx, kLevelError, "Undefined Normalization");
        return ZEL_I18N_RC_ERR_PARAM;
    }
    const UNormalizer2* n = normalizer(ctx, form);
    if (!n)
        return ZEL_I18N_RC_UNDEFINED_ERR;
    if (allocated)
        *allocated = 0;

    UErrorCode err = U_ZERO_ERROR;
    int32_t wlen = 0;
    // Preflight with no buffer: a non-empty text yields U_BUFFER_OVERFLOW_ERROR with its length in
    // UTF-16 units in wlen. Length -1 means the text ends at its terminator.
    icuApi()->strFromUTF8(nullptr, 0, &wlen, text, -1, &err);
    if (U_SUCCESS(err) && wlen == 0) {
        *output = const_cast<char*>(text);
        return ZEL_I18N_RC_OK;
    }
    // Any other outcome ends here, before anything is allocated.
    if (err != U_BUFFER_OVERFLOW_ERROR) {
        I18N_LOG(ctx, kLevelError, "Should have gotten U_BUFFER_OVERFLOW_ERROR");
        return ZEL_I18N_RC_ERR_MEM;
    }
    // One unit more than the text, for the terminator. The normalized block starts at the same
    // size and is grown below if the form needs more.
    const size_t wcap = static_cast<size_t>(wlen) + 1;
    auto* wide = static_cast<UChar*>(memAlloc(ctx, wcap * sizeof(UChar)));
    size_t ncap = wcap;
    auto* norm = static_cast<UChar*>(memAlloc(ctx, ncap * sizeof(UChar)));
    // Declared before the first goto, because a jump may not pass over an initialization.
    char* utf8 = nullptr;
    I18nRetCode rc = ZEL_I18N_RC_OK;
    int32_t nlen = 0, ulen = 0;
    if (!wide || !norm) {
        I18N_LOG(ctx, kLevelError, "Memory allocation error");
        rc = ZEL_I18N_RC_ERR_MEM;
        goto done;
    }
    err = U_ZERO_ERROR;
    icuApi()->strFromUTF8(wide, static_cast<int32_t>(wcap), &wlen, text, -1, &err);
    if (U_FAILURE(err)) {
        I18N_LOG(ctx, kLevelError, "unorm2_normalize() failed: %s\n", icuApi()->errorName(err));
        rc = ZEL_I18N_RC_UNDEFINED_ERR;
        goto done;
    }
    // NFD can lengthen the text. "éé" is 2 units with ncap 3 and decomposes to 4, so ICU reports
    // overflow with nlen 4; the block is grown to 5 units and normalization runs again.
    nlen = icuApi()->normalize(n, wide, wlen, norm, static_cast<int32_t>(ncap), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        ncap = static_cast<size_t>(nlen) + 1;
        auto* grown = static_cast<UChar*>(memRealloc(ctx, norm, ncap * sizeof(UChar)));
        if (!grown) {
            I18N_LOG(ctx, kLevelError, "Memory allocation error");
            rc = ZEL_I18N_RC_ERR_MEM;
            goto done;
        }
        norm = grown;
        err = U_ZERO_ERROR;
        nlen = icuApi()->normalize(n, wide, wlen, norm, static_cast<int32_t>(ncap), &err);
    }
    if (U_FAILURE(err)) {
        I18N_LOG(ctx, kLevelError, "unorm2_normalize() failed: %s\n", icuApi()->errorName(err));
        rc = ZEL_I18N_RC_UNDEFINED_ERR;
        goto done;
    }
    err = U_ZERO_ERROR;
    // Preflights again for the UTF-8 length. U_BUFFER_OVERFLOW_ERROR is the expected answer, so
    // only other failures stop here.
    icuApi()->strToUTF8(nullptr, 0, &ulen, norm, nlen, &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) {
        I18N_LOG(ctx, kLevelError, "unorm2_normalize() failed: %s\n", icuApi()->errorName(err));
        rc = ZEL_I18N_RC_UNDEFINED_ERR;
        goto done;
    }
    // ulen bytes plus the terminator.
    utf8 = static_cast<char*>(memAlloc(ctx, static_cast<size_t>(ulen) + 1));
    if (!utf8) {
        I18N_LOG(ctx, kLevelError, "Memory allocation error");
        rc = ZEL_I18N_RC_ERR_MEM;
        goto done;
    }
    err = U_ZERO_ERROR;
    icuApi()->strToUTF8(utf8, ulen + 1, &ulen, norm, nlen, &err);
    if (U_FAILURE(err)) {
        I18N_LOG(ctx, kLevelError, "unorm2_normalize() failed: %s\n", icuApi()->errorName(err));
        memFree(ctx, utf8);
        utf8 = nullptr;
        rc = ZEL_I18N_RC_UNDEFINED_ERR;
        goto done;
    }
    *output = utf8;
    if (allocated)
        *allocated = 1;
// Reached on success and on every failure. Both work blocks are released here, and memFree ignores
// the null ones left by a failed allocation.
done:
    memFree(ctx, wide);
    memFree(ctx, norm);
    return rc;
}

// Tests the form of a terminated text. Any encoding code other than I18N_ENC_UTF16 is read as
// UTF-8 and goes through checkNormUtf8 with its ASCII shortcut; UTF-16 text always needs ICU.
ZEL_EXPORT I18nRetCode I18nCheckNormForm(I18nContext* ctx, const void* text,
                                         int32_t encoding, int32_t form, uint32_t* result)
{
    if (!ctx) {
        I18N_NO_CONTEXT();
        return ZEL_I18N_RC_ERR_NOT_INIT;
    }
    if (!text) {
        I18N_LOG(ctx, kLevelError, "Invalid string");
        return ZEL_I18N_RC_ERR_PARAM;
    }
    if (!result) {
        I18N_LOG(ctx, kLevelError, "NULL parameter");
        return ZEL_I18N_RC_ERR_PARAM;
    }
    if (form != I18N_NORM_NFC && form != I18N_NORM_NFD) {
        I18N_LOG(ctx, kLevelError, "Undefined Normalization");
        return ZEL_I18N_RC_UNDEFINED_ERR;
    }
    if (encoding != I18N_ENC_UTF16) {
        const auto* s = static_cast<const char*>(text);
        return checkNormUtf8(ctx, s, std::strlen(s), form, result);
    }
    *result = I18N_NORM_NOT_NORMALIZED;
    const UNormalizer2* n = normalizer(ctx, form);
    if (!n)
        return ZEL_I18N_RC_UNDEFINED_ERR;
    // Length -1: ICU reads the UTF-16 text up to its zero unit.
    return isNormalized(ctx, n, reinterpret_cast<const UChar*>(text), -1, result);
}

} // extern "C"
