// Internal declarations shared by the library's sources.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zel/zel_i18n.h"

namespace i18n {

// Every message of the library has severity error.
ZelRetCode log(I18nContext* ctx, int32_t level, const char* file, uint32_t line,
               const char* fmt, ...) __attribute__((format(printf, 5, 6)));

// "Module not initialized" to standard error (there is no callback to use).
void logNoContext(const char* file, uint32_t line);

#define I18N_LOG(ctx, level, ...) ::i18n::log((ctx), (level), __FILE_NAME__, __LINE__, __VA_ARGS__)
#define I18N_NO_CONTEXT() ::i18n::logNoContext(__FILE_NAME__, __LINE__)

// Verbosity level of the library's messages.
constexpr int32_t kLevelError = 1;

inline void* memAlloc(I18nContext* ctx, size_t size)
{
    return ctx->allocate(ctx->memUserData, size);
}
inline void* memRealloc(I18nContext* ctx, void* block, size_t size)
{
    return ctx->reallocate(ctx->memUserData, block, size);
}
inline void memFree(I18nContext* ctx, void* block)
{
    if (block)
        ctx->free(ctx->memUserData, block);
}

inline bool isHigh(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool isLow(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

size_t strlen16(const char16_t* s);

// I18NChangeEncoding on a text of `units` code units (bytes for the 8-bit
// forms) that need not be terminated; the result is always a new buffer.
I18nRetCode changeEncoding(I18nContext* ctx, const void* text, size_t units,
                           int32_t source, int32_t target, void** result,
                           uint64_t* length);

// UTF-8 check over `len` bytes; the class of the first faulty character.
uint32_t checkUtf8(const uint8_t* p, size_t len);
uint32_t checkUtf16(const char16_t* p, size_t len);

// Normal-form test of `len` bytes of UTF-8 (form already validated).
I18nRetCode checkNormUtf8(I18nContext* ctx, const char* text, size_t len,
                          int32_t form, uint32_t* result);

} // namespace i18n
