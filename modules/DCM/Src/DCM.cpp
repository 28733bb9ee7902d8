/*
 * Digest context and streamed digests.
 *
 * MD5, SHA-1, SHA-2 and SHA-3 run on libcrypto's digests (which use the
 * CPU's hash instructions where there are some; APR-util's MD5 and SHA-1 are
 * slower), whose objects are fetched once per process and whose running
 * state is made with the context; XXH32 and XXH64 run on libxxhash with
 * their state inside the context. Writing allocates nothing; a reading
 * finishes a copy of the running state, so writing may go on after it for
 * every algorithm. libcrypto is bound when the first context is made, so
 * that processes without digests do not load it.
 */
#include <openssl/opensslv.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dcm_internal.h"
#include "zel/zel_lazylib.h"

namespace {

constexpr const char* kSrc = "DCM/Src/DCM";

// The library name carries only the major version from the OpenSSL headers used at build time, so
// a runtime libcrypto of that same major version is loaded.
#define DCM_CRYPTO_LIBRARY "libcrypto.so." ZEL_LAZY_STR(OPENSSL_VERSION_MAJOR)

/* The libcrypto functions the digests use. */
struct Crypto {
    decltype(&::EVP_MD_fetch) mdFetch;
    decltype(&::EVP_DigestInit_ex2) digestInit;
    decltype(&::EVP_DigestUpdate) digestUpdate;
    decltype(&::EVP_DigestFinal_ex) digestFinal;
    decltype(&::EVP_MD_CTX_new) ctxNew;
    decltype(&::EVP_MD_CTX_free) ctxFree;
    decltype(&::EVP_MD_CTX_copy_ex) ctxCopy;
    decltype(&::EVP_EncodeBlock) encodeBlock;
};

/* Bound once per process; null when libcrypto cannot be loaded. Every call
 * below runs on a context, which exists only once this succeeded. */
const Crypto* crypto()
{
    // The function-local statics are initialised once, even with concurrent first calls. The
    // result, including a failure, is cached, so a failed load is never retried in this process.
    static const Crypto* api = []() -> const Crypto* {
        // This is static so that the pointer handed out stays valid after the lambda returns.
        static Crypto c;
        void* lib = zel::openLibrary(DCM_CRYPTO_LIBRARY);
        // The binds are chained with &&, so binding stops at the first missing symbol and the
        // whole table is then treated as unusable.
        bool ok = lib && ZEL_LAZY_BIND(lib, c, mdFetch, EVP_MD_fetch) &&
                  ZEL_LAZY_BIND(lib, c, digestInit, EVP_DigestInit_ex2) &&
                  ZEL_LAZY_BIND(lib, c, digestUpdate, EVP_DigestUpdate) &&
                  ZEL_LAZY_BIND(lib, c, digestFinal, EVP_DigestFinal_ex) &&
                  ZEL_LAZY_BIND(lib, c, ctxNew, EVP_MD_CTX_new) && ZEL_LAZY_BIND(lib, c, ctxFree, EVP_MD_CTX_free) &&
                  ZEL_LAZY_BIND(lib, c, ctxCopy, EVP_MD_CTX_copy_ex) &&
                  ZEL_LAZY_BIND(lib, c, encodeBlock, EVP_EncodeBlock);
        return ok ? &c : nullptr;
    }();
    return api;
}

/* Sends a message of the context when its level is below the context's
 * threshold (unsigned comparison). */
__attribute__((format(printf, 6, 7))) void ctxLog(const DCMContext* ctx, const char* func,
                                                  uint32_t line, uint32_t level,
                                                  int32_t severity, const char* fmt, ...)
{
    // A threshold of 0 silences everything. A threshold of kLevelError + 1 lets error-level
    // messages through.
    if (!(level < ctx->logLevel))
        return;
    va_list ap;
    va_start(ap, fmt);
    dcm::emit(ctx->logCb, ctx->logUserData, kSrc, func, line, severity, fmt, ap);
    va_end(ap);
}

#define DCM_ERR(ctx, ...) ctxLog((ctx), __func__, __LINE__, dcm::kLevelError, ZEL_LOG_SEV_ERROR, __VA_ARGS__)
#define DCM_NO_CONTEXT() \
    dcm::emitStderr(kSrc, __func__, __LINE__, ZEL_LOG_SEV_ERROR, "Module not initialized")

/* libcrypto digest objects, fetched once per process by type. */
const EVP_MD* fetchedMd(DcmDigestType type)
{
    // Entries are indexed by DcmDigestType value and agree with digestSize's table. Indexes 0, 7
    // and 8 (none, XXH32, XXH64) have no libcrypto object and stay null. A name libcrypto cannot
    // fetch also leaves null, which startType reports as an initialization error.
    static const std::array<EVP_MD*, dcm::kMaxType + 1> mds = [] {
        std::array<EVP_MD*, dcm::kMaxType + 1> a{};
        const char* names[dcm::kMaxType + 1] = {
            nullptr,  "MD5",    "SHA1",     "SHA256",   "SHA384",   "SHA512",  "SHA224",
            nullptr,  nullptr,  "SHA3-224", "SHA3-256", "SHA3-384", "SHA3-512"};
        for (size_t i = 0; i < a.size(); ++i)
            a[i] = names[i] ? crypto()->mdFetch(nullptr, names[i], nullptr) : nullptr;
        return a;
    }();
    // A negative or too large type gives null rather than reading outside the array.
    return (type >= 0 && type <= dcm::kMaxType) ? mds[static_cast<size_t>(type)] : nullptr;
}

// This relies on the enum order SHA256, SHA384, SHA512, SHA224 being contiguous, which is the same
// order the fetch table uses.
bool isSha2(DcmDigestType t) { return t >= DCM_DIGEST_SHA256 && t <= DCM_DIGEST_SHA224; }
bool isSha3(DcmDigestType t) { return t >= DCM_DIGEST_SHA3_224 && t <= DCM_DIGEST_SHA3_512; }
bool onLibcrypto(DcmDigestType t)
{
    return t == DCM_DIGEST_MD5 || t == DCM_DIGEST_SHA1 || isSha2(t) || isSha3(t);
}
bool isXxh(DcmDigestType t) { return t == DCM_DIGEST_XXH32 || t == DCM_DIGEST_XXH64; }
bool knownShaAlg(uint32_t alg) { return alg == 1 || alg == 224 || alg == 256 || alg == 384 || alg == 512; }

uint32_t shaAlgOf(DcmDigestType t)
{
    switch (t) {
    case DCM_DIGEST_SHA256: return 256;
    case DCM_DIGEST_SHA384: return 384;
    case DCM_DIGEST_SHA512: return 512;
    case DCM_DIGEST_SHA224: return 224;
    default: return 0;
    }
}

/* The SHA-2 write: takes a bit count and answers the bits it took. A state
 * that names no algorithm takes nothing. */
uint64_t sha2Write(DCMContext* ctx, const uint8_t* data, uint64_t bits)
{
    // This guard is driven by shaAlg, which startType sets only for SHA-2 types. A state cleared
    // to 0 therefore writes nothing and returns 0, which DCMWrite reports as an error.
    if (ctx->shaAlg != 224 && ctx->shaAlg != 256 && ctx->shaAlg != 384 && ctx->shaAlg != 512)
        return 0;
    // Example: a 100-byte write arrives as 800 bits, 100 bytes are passed to libcrypto, and 800 is
    // returned, which matches what DCMWrite expects.
    if (crypto()->digestUpdate(ctx->evp, data, bits / 8) != 1)
        return 0;
    return bits;
}

/* Starts the running state of a type (state already cleared). */
DCMRetCode startType(DCMContext* ctx, DcmDigestType type, const char* func)
{
    // With no type there is no running state, and the context only counts bytes.
    if (type == DCM_DIGEST_NONE)
        return 0;
    if (type == DCM_DIGEST_XXH32) {
        XXH_errorcode rc = XXH32_reset(&ctx->state.xxh32, 0);
        if (rc != XXH_OK) {
            ctxLog(ctx, func, __LINE__, dcm::kLevelError, ZEL_LOG_SEV_ERROR,
                   "XXH32_reset error, ret=%d", static_cast<int>(rc));
            return 5;
        }
        return 0;
    }
    if (type == DCM_DIGEST_XXH64) {
        XXH_errorcode rc = XXH64_reset(&ctx->state.xxh64, 0);
        if (rc != XXH_OK) {
            ctxLog(ctx, func, __LINE__, dcm::kLevelError, ZEL_LOG_SEV_ERROR,
                   "XXH64_reset error, ret=%d", static_cast<int>(rc));
            return 5;
        }
        return 0;
    }
    // The remaining types (MD5, SHA-1, SHA-2, SHA-3) all start the shared libcrypto context, which
    // replaces any earlier running state in it.
    const EVP_MD* md = fetchedMd(type);
    if (md == nullptr || crypto()->digestInit(ctx->evp, md, nullptr) != 1) {
        ctxLog(ctx, func, __LINE__, dcm::kLevelError, ZEL_LOG_SEV_ERROR,
               "Digest initialization error for type %d", type);
        return 5;
    }
    // For non-SHA-2 types this yields 0, the same value clearState left.
    ctx->shaAlg = shaAlgOf(type);
    return 0;
}

// This clears the running state, the last result and the byte count, but leaves type and the two
// libcrypto contexts untouched. The caller restarts the type afterwards.
void clearState(DCMContext* ctx)
{
    std::memset(&ctx->state, 0, sizeof ctx->state);
    ctx->shaAlg = 0;
    std::memset(ctx->result, 0, sizeof ctx->result);
    ctx->byteCount = 0;
}

/* Finishes a copy of the running state into out (dcm::digestSize bytes,
 * xxHash values most significant byte first). */
DCMRetCode finishCopy(DCMContext* ctx, uint8_t* out, const char* func)
{
    const DcmDigestType t = ctx->type;
    // XXH32_digest only reads the state, so no copy is needed here. The canonical form is most
    // significant byte first.
    if (t == DCM_DIGEST_XXH32) {
        XXH32_canonical_t c;
        XXH32_canonicalFromHash(&c, XXH32_digest(&ctx->state.xxh32));
        std::memcpy(out, c.digest, sizeof c.digest);
        return 0;
    }
    if (t == DCM_DIGEST_XXH64) {
        XXH64_canonical_t c;
        XXH64_canonicalFromHash(&c, XXH64_digest(&ctx->state.xxh64));
        std::memcpy(out, c.digest, sizeof c.digest);
        return 0;
    }
    if (isSha2(t) && !knownShaAlg(ctx->shaAlg)) {
        ctxLog(ctx, func, __LINE__, dcm::kLevelError, ZEL_LOG_SEV_ERROR, "Bad sha alg : %d",
               static_cast<int>(ctx->shaAlg));
        return 5;
    }
    // The running state is copied into evpRead and finalised there, so the state in evp can take
    // more writes afterwards.
    if (crypto()->ctxCopy(ctx->evpRead, ctx->evp) != 1) {
        ctxLog(ctx, func, __LINE__, dcm::kLevelError, ZEL_LOG_SEV_ERROR,
               "Insufficient memory to read the digest");
        return 1;
    }
    unsigned int n = 0;
    // The length check catches an output of unexpected size. Example: SHA-384 must produce 48
    // bytes.
    if (crypto()->digestFinal(ctx->evpRead, out, &n) != 1 || n != dcm::digestSize(t)) {
        ctxLog(ctx, func, __LINE__, dcm::kLevelError, ZEL_LOG_SEV_ERROR,
               "Digest finalization error for type %d", t);
        return 5;
    }
    return 0;
}

// out must hold 2n + 1 bytes. Example: byte 0xA7 becomes "a7" or "A7".
size_t toHex(const uint8_t* in, size_t n, char* out, bool upper)
{
    const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = alphabet[in[i] >> 4];
        out[2 * i + 1] = alphabet[in[i] & 0x0F];
    }
    out[2 * n] = '\0';
    return 2 * n;
}

size_t toBase64(const uint8_t* in, size_t n, char* out)
{
    // EVP_EncodeBlock writes 4 characters per started group of 3 bytes, with '=' padding, followed
    // by a NUL. The count it returns excludes the NUL. Example: 16 bytes give 24 characters.
    return static_cast<size_t>(
        crypto()->encodeBlock(reinterpret_cast<unsigned char*>(out), in, static_cast<int>(n)));
}

} // namespace

namespace dcm {

uint32_t digestSize(DcmDigestType type)
{
    // Sizes are in bytes, indexed by DcmDigestType. Example: type 10 (SHA3-256) gives 32. Types
    // outside 0..kMaxType give 0.
    static constexpr uint32_t sizes[kMaxType + 1] = {0, 16, 20, 32, 48, 64, 28, 4, 8, 28, 32, 48, 64};
    return (type >= 0 && type <= kMaxType) ? sizes[type] : 0;
}

void emit(ZelLogCb cb, void* userData, const char* file, const char* func, uint32_t line,
          int32_t severity, const char* fmt, va_list ap)
{
    char text[kLogTextSize];
    // Text longer than kLogTextSize - 1 is cut off. The callback's return value is ignored.
    std::vsnprintf(text, sizeof text, fmt, ap);
    if (cb != nullptr)
        (void)cb(userData, file, line, static_cast<ZelLogSeverity>(severity), text);
    else
        zel_stderr_line_fn(1, file, func, line, severity, text);
}

void emitStderr(const char* file, const char* func, uint32_t line, int32_t severity,
                const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    emit(nullptr, nullptr, file, func, line, severity, fmt, ap);
    va_end(ap);
}

} // namespace dcm

extern "C" {

DCMRetCode DCMInitModule(ZelMallocCb mallocCb, ZelReallocCb reallocCb, ZelFreeCb freeCb,
                         DCMContext** ctxOut, uint32_t* version)
{
    // The allocator callbacks must be given all together or not at all. Example: a mallocCb
    // without a freeCb is rejected with 2.
    if ((mallocCb != nullptr && (reallocCb == nullptr || freeCb == nullptr)) ||
        (mallocCb == nullptr && (reallocCb != nullptr || freeCb != nullptr))) {
        dcm::emitStderr(kSrc, __func__, __LINE__, ZEL_LOG_SEV_ERROR,
                        "Inconsistant memory callbacks value");
        return 2;
    }
    if (ctxOut == nullptr) {
        DCM_NO_CONTEXT();
        return 2;
    }
    // Binding libcrypto here is what allows every later crypto() call on a context to assume a
    // non-null table.
    if (crypto() == nullptr) {
        dcm::emitStderr(kSrc, __func__, __LINE__, ZEL_LOG_SEV_ERROR, "Unable to load %s", DCM_CRYPTO_LIBRARY);
        return 1;
    }
    // The context itself comes from calloc and is released with std::free, whatever allocator
    // callbacks are given. calloc also leaves logCb null, so messages go to stderr until a
    // callback is set.
    auto* ctx = static_cast<DCMContext*>(std::calloc(1, sizeof(DCMContext)));
    if (ctx != nullptr) {
        ctx->evp = crypto()->ctxNew();
        ctx->evpRead = crypto()->ctxNew();
    }
    if (ctx == nullptr || ctx->evp == nullptr || ctx->evpRead == nullptr) {
        if (ctx != nullptr) {
            // EVP_MD_CTX_free accepts null, so this path also covers the case where only one of
            // the two contexts was created.
            crypto()->ctxFree(ctx->evp);
            crypto()->ctxFree(ctx->evpRead);
            std::free(ctx);
        }
        dcm::emitStderr(kSrc, __func__, __LINE__, ZEL_LOG_SEV_ERROR, "Insufficient memory");
        return 1;
    }
    // Starting with no type means writes only count bytes until DCMResetWithDigestType picks an
    // algorithm.
    ctx->type = DCM_DIGEST_NONE;
    ctx->version = dcm::kVersion;
    ctx->logLevel = dcm::kDefaultLogLevel;
    ctx->mallocCb = mallocCb ? mallocCb : std::malloc;
    ctx->reallocCb = reallocCb ? reallocCb : std::realloc;
    ctx->freeCb = freeCb ? freeCb : std::free;
    if (version != nullptr)
        *version = ctx->version;
    *ctxOut = ctx;
    return 0;
}

// The caller's pointer is cleared so that the freed context cannot be reached through it.
DCMRetCode DCMCloseModule(DCMContext** ctxIo)
{
    if (ctxIo == nullptr || *ctxIo == nullptr) {
        DCM_NO_CONTEXT();
        return 2;
    }
    DCMContext* ctx = *ctxIo;
    ctxLog(ctx, __func__, __LINE__, dcm::kLevelTrace, ZEL_LOG_SEV_DEBUG, "DCMCloseModule");
    crypto()->ctxFree(ctx->evp);
    crypto()->ctxFree(ctx->evpRead);
    std::free(ctx);
    *ctxIo = nullptr;
    return 0;
}

DCMRetCode DCMGetModuleVersion(DCMContext* ctx, uint32_t* version)
{
    if (ctx == nullptr) {
        DCM_NO_CONTEXT();
        return 2;
    }
    if (version != nullptr)
        *version = ctx->version;
    return 0;
}

DCMRetCode DCMSetLogCb(DCMContext* ctx, ZelLogCb logCb, void* userData)
{
    if (ctx == nullptr) {
        DCM_NO_CONTEXT();
        return 2;
    }
    ctx->logCb = logCb;
    ctx->logUserData = userData;
    return 0;
}

DCMRetCode DCMSetLogLevel(DCMContext* ctx, uint32_t level)
{
    if (ctx == nullptr) {
        DCM_NO_CONTEXT();
        return 2;
    }
    // Any value is accepted. ctxLog shows a message only when its level is below this threshold,
    // so 0 shows nothing.
    ctx->logLevel = level;
    return 0;
}

DCMRetCode DCMResetWithDigestType(DCMContext* ctx, DcmDigestType type)
{
    if (ctx == nullptr) {
        DCM_NO_CONTEXT();
        return 2;
    }
    // The state is cleared before the type is checked, so even a rejected call discards the data
    // written so far.
    clearState(ctx);
    if (type < 0 || type > dcm::kMaxType) {
        DCM_ERR(ctx, "Unknown digest type : %d", type);
        /* The former type goes on from its empty state. */
        (void)startType(ctx, ctx->type, __func__);
        return 2;
    }
    // ctx->type still names the former type at this point, so on failure that type restarts from
    // empty. The new type is stored only after startType has succeeded.
    DCMRetCode rc = startType(ctx, type, __func__);
    if (rc != 0) {
        clearState(ctx);
        (void)startType(ctx, ctx->type, __func__);
        return rc;
    }
    ctx->type = type;
    return 0;
}

DCMRetCode DCMReset(DCMContext* ctx)
{
    if (ctx == nullptr) {
        DCM_NO_CONTEXT();
        return 2;
    }
    // DCMReset has no algorithm to restart without a type set, unlike DCMResetWithDigestType.
    if (ctx->type == DCM_DIGEST_NONE) {
        DCM_ERR(ctx, "Unable to call DCMReset when no Digest is setted");
        return 2;
    }
    // Passing the context's own type restarts the same algorithm from empty and zeroes the byte
    // count.
    return DCMResetWithDigestType(ctx, ctx->type);
}

DCMRetCode DCMWrite(DCMContext* ctx, const uint8_t* data, uint32_t length)
{
    if (ctx == nullptr) {
        DCM_NO_CONTEXT();
        return 2;
    }
    // A null pointer with length 0 is accepted and only adds 0 to the count.
    if (data == nullptr && length != 0) {
        DCM_ERR(ctx, "No data to write (NULL) for %u bytes", length);
        return 2;
    }
    const DcmDigestType t = ctx->type;
    if (t == DCM_DIGEST_NONE) {
        /* count only */
    } else if (isSha2(t)) {
        // The length is widened before multiplying so that a uint32_t length times 8 cannot
        // overflow.
        const uint64_t bits = static_cast<uint64_t>(length) * 8;
        if (sha2Write(ctx, data, bits) != bits) {
            DCM_ERR(ctx, "Error in shawrite");
            return 3;
        }
    } else if (t == DCM_DIGEST_XXH32) {
        XXH_errorcode rc = XXH32_update(&ctx->state.xxh32, data, length);
        if (rc != XXH_OK) {
            DCM_ERR(ctx, "XXH32_update error, ret=%d", static_cast<int>(rc));
            return 5;
        }
    } else if (t == DCM_DIGEST_XXH64) {
        XXH_errorcode rc = XXH64_update(&ctx->state.xxh64, data, length);
        if (rc != XXH_OK) {
            DCM_ERR(ctx, "XXH64_update error, ret=%d", static_cast<int>(rc));
            return 5;
        }
    } else if (onLibcrypto(t)) {
        if (crypto()->digestUpdate(ctx->evp, data, length) != 1) {
            DCM_ERR(ctx, "Digest update error for type %d", t);
            return 3;
        }
    } else {
        DCM_ERR(ctx, "Unknown digest type : %d", t);
        return 2;
    }
    // The count grows only after a write succeeds, so DCMGetDataSize reports the bytes actually
    // digested.
    ctx->byteCount += length;
    return 0;
}

DCMRetCode DCMGetCurrResult(DCMContext* ctx, char** result, uint64_t* length, DCMMRetFormat format)
{
    if (ctx == nullptr) {
        DCM_NO_CONTEXT();
        return 2;
    }
    const DcmDigestType t = ctx->type;
    // With no type there is nothing to read. This is not an error; result becomes null and length
    // becomes 0.
    if (t == DCM_DIGEST_NONE) {
        if (result != nullptr)
            *result = nullptr;
        if (length != nullptr)
            *length = 0;
        return 0;
    }
    if (t < 0 || t > dcm::kMaxType) {
        DCM_ERR(ctx, "Unknown digest type : %d", t);
        return 2;
    }
    if (format > DCMM_FORMAT_TAGGED_BASE64) {
        DCM_ERR(ctx, "Unknown return format : %d", static_cast<int>(format));
        return 2;
    }
    // 64 bytes is the largest entry of digestSize (SHA-512, SHA3-512).
    uint8_t digest[64];
    DCMRetCode rc = finishCopy(ctx, digest, __func__);
    if (rc != 0)
        return rc;
    const size_t d = dcm::digestSize(t);

    char text[dcm::kResultSize];
    size_t n = 0;
    switch (format) {
    case DCMM_FORMAT_BIN:
        // finishCopy gives xxHash values most significant byte first, and the binary form reverses
        // that. Example: XXH32 value 0x01020304 comes out as bytes 04 03 02 01. Hex and Base64
        // keep the most significant byte first.
        if (isXxh(t)) {
            for (size_t i = 0; i < d; ++i)
                text[i] = static_cast<char>(digest[d - 1 - i]);
        } else {
            std::memcpy(text, digest, d);
        }
        n = d;
        break;
    case DCMM_FORMAT_HEX:
    case DCMM_FORMAT_HEX_UPPER:
        // DCMM_FORMAT_HEX gives the same uppercase text as DCMM_FORMAT_HEX_UPPER. Example: MD5
        // gives 32 characters.
        n = toHex(digest, d, text, true);
        break;
    case DCMM_FORMAT_HEX_LOWER:
        n = toHex(digest, d, text, false);
        break;
    default: { /* 2 and 5 */
        const uint8_t* src = digest;
        uint8_t* block = nullptr;
        if (isXxh(t)) {
            /* The integer's bytes, most significant first, go through a
             * block of the caller's allocator. */
            block = static_cast<uint8_t*>(ctx->mallocCb(d + 1));
            if (block == nullptr)
                return 1;
            std::memcpy(block, digest, d);
            src = block;
        }
        if (format == DCMM_FORMAT_TAGGED_BASE64)
            n = toBase64(dcm::kDigestTag, sizeof dcm::kDigestTag, text);
        n += toBase64(src, d, text + n);
        if (block != nullptr)
            ctx->freeCb(block);
        break;
    }
    }
    // Text forms copy their NUL as well. The binary form copies exactly n bytes.
    std::memcpy(ctx->result, text, format == DCMM_FORMAT_BIN ? n : n + 1);
    if (result != nullptr)
        *result = ctx->result;
    if (length != nullptr)
        *length = n;
    return 0;
}

DCMRetCode DCMGetDataSize(DCMContext* ctx, uint64_t* size)
{
    if (ctx == nullptr) {
        DCM_NO_CONTEXT();
        return 2;
    }
    if (size != nullptr)
        *size = ctx->byteCount;
    return 0;
}

void* DCMMemAlloc(DCMContext* ctx, uint64_t size)
{
    if (ctx == nullptr) {
        DCM_NO_CONTEXT();
        return nullptr;
    }
    return ctx->mallocCb(static_cast<size_t>(size));
}

void* DCMMemRealloc(DCMContext* ctx, void* block, uint64_t size)
{
    if (ctx == nullptr) {
        DCM_NO_CONTEXT();
        return nullptr;
    }
    // A null block is allocated fresh rather than passed to reallocCb.
    if (block == nullptr)
        return ctx->mallocCb(static_cast<size_t>(size));
    return ctx->reallocCb(block, static_cast<size_t>(size));
}

void DCMMemFree(DCMContext* ctx, void* block)
{
    if (ctx == nullptr) {
        DCM_NO_CONTEXT();
        return;
    }
    if (block != nullptr)
        ctx->freeCb(block);
}

// Apart from reporting a missing context, this does nothing with the block.
void DCMMemUnmanage(DCMContext* ctx, void* /*block*/)
{
    if (ctx == nullptr)
        DCM_NO_CONTEXT();
}

} // extern "C"
