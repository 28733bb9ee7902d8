/*
 * One-shot buffer digest and keyed digests (RFC 2104 HMAC) on top of the
 * streaming functions.
 */
#include <cinttypes>
#include <cstring>

#include "dcm_misc.h"
#include "zel/fam/fam_obj.h"
#include "zel/fam/zelfam.h"

namespace {

constexpr const char* kSrc = "DCM/Src/DCM_misc";

#define MISC_ERR(rec, ...) dcm::miscLog((rec), __func__, __LINE__, ZEL_LOG_SEV_ERROR, __VA_ARGS__)
#define MISC_ERR_IN(rec, func, ...) dcm::miscLog((rec), (func), __LINE__, ZEL_LOG_SEV_ERROR, __VA_ARGS__)

// Every form except the binary one produces NUL-terminated text.
bool isTextFormat(DCMMRetFormat f) { return f != DCMM_FORMAT_BIN; }

/* Value of a Base64 character, -1 outside the standard alphabet. */
int b64Value(uint8_t c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

/* Copies a result read from the context into the caller's buffer: a text
 * form needs its length + 1 bytes, form 0 its length. */
DCMRetCode copyChecked(const char* digest, uint64_t len, DCMMRetFormat format, char* result,
                       uint64_t* resultLength, const DCMLogCtxt* rec, const char* func)
{
    // On entry resultLength holds the capacity of the caller's buffer. On success it holds the
    // result length, without the NUL. Example: hex SHA-256 has length 64 and needs 65 bytes.
    const uint64_t cap = *resultLength;
    if (isTextFormat(format)) {
        if (cap < len + 1) {
            MISC_ERR_IN(rec, func,
                        "digest result buffer too short (%" PRIu64 "B) to store text digest (%" PRIu64 "B)",
                        cap, len + 1);
            return 1;
        }
    } else if (cap < len) {
        MISC_ERR_IN(rec, func, "digest result buffer too short (%" PRIu64 "B) to store digest (%" PRIu64 "B)",
                    cap, len);
        return 1;
    }
    std::memcpy(result, digest, static_cast<size_t>(len));
    if (isTextFormat(format))
        result[len] = '\0';
    *resultLength = len;
    return 0;
}

} // namespace

namespace dcm {

// rec points either at the caller's record or at this object's own copy taken from the context. If
// neither is given, rec keeps its default.
LogRecord::LogRecord(const DCMLogCtxt* given, DCMContext* ctx)
{
    if (given != nullptr) {
        rec = given;
    } else if (ctx != nullptr) {
        DMC_get_log_ctxt(ctx, &filled);
        rec = &filled;
    }
}

void miscLog(const DCMLogCtxt* rec, const char* func, uint32_t line, int32_t severity,
             const char* fmt, ...)
{
    // With no record, everything goes to stderr. With a record, both errors and warnings pass only
    // when its logLevel is above kLevelError; the severity plays no part in this check.
    if (rec != nullptr && !(rec->logLevel > kLevelError))
        return;
    va_list ap;
    va_start(ap, fmt);
    emit(rec ? rec->logCb : nullptr, rec ? rec->logUserData : nullptr, kSrc, func, line,
         severity, fmt, ap);
    va_end(ap);
}

DCMRetCode wrapTypeAndFormat(DCMMDigestType in, DCMMRetFormat format, DcmDigestType* out,
                             bool* keyed, const DCMLogCtxt* rec)
{
    static constexpr DcmDigestType map[23] = {
        DCM_DIGEST_NONE,     DCM_DIGEST_MD5,      DCM_DIGEST_SHA1,     DCM_DIGEST_SHA256,
        DCM_DIGEST_SHA384,   DCM_DIGEST_SHA512,   DCM_DIGEST_SHA1,     DCM_DIGEST_MD5,
        DCM_DIGEST_SHA224,   DCM_DIGEST_SHA224,   DCM_DIGEST_SHA256,   DCM_DIGEST_SHA384,
        DCM_DIGEST_SHA3_256, DCM_DIGEST_SHA512,   DCM_DIGEST_XXH32,    DCM_DIGEST_XXH64,
        DCM_DIGEST_SHA3_224, DCM_DIGEST_SHA3_384, DCM_DIGEST_SHA3_512, DCM_DIGEST_SHA3_224,
        DCM_DIGEST_SHA3_256, DCM_DIGEST_SHA3_384, DCM_DIGEST_SHA3_512};
    // Index 0 is rejected. Several inputs name the same algorithm, for example 2 and 6 both give
    // SHA-1. The bit for the input in kKeyedMask decides whether the result is keyed.
    if (in < 1 || in > 22) {
        MISC_ERR(rec, "Unknown digest type : %d", static_cast<int>(in));
        return 1;
    }
    if (format > DCMM_FORMAT_TAGGED_BASE64) {
        MISC_ERR(rec, "Unknown return format : %d", static_cast<int>(format));
        return 1;
    }
    *out = map[in];
    *keyed = ((kKeyedMask >> in) & 1u) != 0;
    return 0;
}

DCMRetCode DCMMCheckIfAlreadyHashed(DCMContext* ctx, const uint8_t* data, uint64_t length,
                                    const DCMLogCtxt* rec)
{
    LogRecord own(rec, ctx);
    rec = own.rec;
    // Data shorter than the tag's Base64 text cannot carry it and counts as not hashed.
    if (static_cast<int32_t>(static_cast<uint32_t>(length)) < static_cast<int32_t>(kDigestTagB64Len))
        return 0;
    uint8_t decoded[18];
    size_t n = 0;
    // The Base64 text of the tag is decoded 4 characters at a time. Decoding stops at the first
    // '=' so that padded tag texts are handled too.
    for (size_t g = 0; g < kDigestTagB64Len; g += 4) {
        const uint8_t* c = data + g;
        const int v0 = b64Value(c[0]);
        const int v1 = b64Value(c[1]);
        // Any character outside the alphabet means the data does not start with Base64 text, which
        // is treated as plain data and answered with 0.
        if (v0 < 0 || v1 < 0)
            return 0; /* not a Base64 text ("=" included) */
        decoded[n++] = static_cast<uint8_t>((v0 << 2) | (v1 >> 4));
        if (c[2] == '=')
            break;
        const int v2 = b64Value(c[2]);
        if (v2 < 0)
            return 0;
        decoded[n++] = static_cast<uint8_t>(((v1 & 0x0F) << 4) | (v2 >> 2));
        if (c[3] == '=')
            break;
        const int v3 = b64Value(c[3]);
        if (v3 < 0)
            return 0;
        decoded[n++] = static_cast<uint8_t>(((v2 & 0x03) << 6) | v3);
    }
    // Decoded bytes that match the tag mean the data is already a tagged digest. Valid Base64 that
    // decodes to a different number of bytes is refused as an invalid format (1).
    if (n == sizeof kDigestTag) {
        if (std::memcmp(decoded, kDigestTag, sizeof kDigestTag) == 0) {
            miscLog(rec, __func__, __LINE__, ZEL_LOG_SEV_WARNING, "Data already hashed");
            return 1;
        }
        return 0;
    }
    miscLog(rec, __func__, __LINE__, ZEL_LOG_SEV_WARNING, "Invalid format");
    return 1;
}

DCMRetCode binSizeForType(DcmDigestType type, uint32_t* d, uint32_t* b, const DCMLogCtxt* rec)
{
    // b is the HMAC block length that the key and pads are sized to. d is the digest length of the
    // inner and outer passes.
    switch (type) {
    case DCM_DIGEST_MD5:
    case DCM_DIGEST_SHA1:
    case DCM_DIGEST_SHA256:
    case DCM_DIGEST_SHA224:
        *b = 64;
        break;
    case DCM_DIGEST_SHA384:
    case DCM_DIGEST_SHA512:
        *b = 128;
        break;
    case DCM_DIGEST_SHA3_224:
    case DCM_DIGEST_SHA3_256:
    case DCM_DIGEST_SHA3_384:
    case DCM_DIGEST_SHA3_512:
        *b = 200; /* the Keccak state, not the rate */
        break;
    // XXH32, XXH64 and the none type cannot be keyed.
    default:
        MISC_ERR(rec, "Not managed digest type for HMAC : %d", type);
        return 5;
    }
    *d = digestSize(type);
    return 0;
}

DCMRetCode writePieces(DCMContext* ctx, const uint8_t* data, uint64_t length,
                       const DCMLogCtxt* rec, const char* func)
{
    // DCMWrite takes a 32-bit length, so longer data is fed in pieces of at most kMaxPiece bytes.
    // A length of 0 writes nothing.
    while (length > 0) {
        const uint32_t piece = static_cast<uint32_t>(length < kMaxPiece ? length : kMaxPiece);
        DCMRetCode rc = DCMWrite(ctx, data, piece);
        if (rc != 0) {
            MISC_ERR_IN(rec, func, "DCMWrite error : %d", rc);
            return 2;
        }
        data += piece;
        length -= piece;
    }
    return 0;
}

DCMRetCode initForHMAC(DCMContext* ctx, DcmDigestType type, const uint8_t* key,
                       uint64_t keyLength, uint8_t* outerPad, const DCMLogCtxt* rec)
{
    uint32_t d = 0, b = 0;
    DCMRetCode rc = binSizeForType(type, &d, &b, rec);
    if (rc != 0) {
        MISC_ERR(rec, "Cannot get binary hach size gor type %d : %d", type, rc);
        return rc;
    }
    if (key == nullptr && keyLength != 0) {
        MISC_ERR(rec, "No key (NULL) for a key of %" PRIu64 "B", keyLength);
        return 1;
    }
    uint8_t innerPad[kMaxBlockLen];
    // The pads are filled for b bytes only. XORing the key over their start is what leaves a short
    // key zero-padded. Example: a 10-byte key with SHA-256 (b = 64) leaves bytes 10 to 63 at 0x36
    // and 0x5C.
    std::memset(outerPad, 0x5C, b);
    std::memset(innerPad, 0x36, b);
    const uint8_t* k = key;
    uint64_t kLen = keyLength;
    // A key longer than the block is replaced by its digest. The context was just reset by
    // prepareContext, so the key is the only data digested here.
    if (keyLength > b) {
        if (writePieces(ctx, key, keyLength, rec, __func__) != 0)
            return 2;
        char* keyHash = nullptr;
        uint64_t keyHashSz = 0;
        rc = DCMGetCurrResult(ctx, &keyHash, &keyHashSz, DCMM_FORMAT_BIN);
        if (rc != 0 || keyHash == nullptr || keyHashSz != d) {
            MISC_ERR(rec, "DCMGetCurrResult error : %d (keyHash = %p ; keyHashSz = %" PRIu64 ")", rc,
                     static_cast<void*>(keyHash), keyHashSz);
            return 2;
        }
        // k points into the context's result buffer, so it must be XORed into the pads before the
        // reset below zeroes that buffer.
        k = reinterpret_cast<const uint8_t*>(keyHash);
        kLen = d;
    }
    for (uint64_t i = 0; i < kLen; ++i) {
        outerPad[i] ^= k[i];
        innerPad[i] ^= k[i];
    }
    if (keyLength > b) {
        rc = DCMResetWithDigestType(ctx, type);
        if (rc != 0) {
            MISC_ERR(rec, "DCMResetWithDigestType error : %d", rc);
            return 2;
        }
    }
    // The inner pass starts with the inner pad. The message written afterwards follows it
    // directly.
    rc = DCMWrite(ctx, innerPad, b);
    if (rc != 0) {
        MISC_ERR(rec, "DCMWrite error : %d", rc);
        return 2;
    }
    return 0;
}

DCMRetCode finalizeForHMAC(DCMContext* ctx, const uint8_t* outerPad, DcmDigestType type,
                           DCMMRetFormat format, char* result, uint64_t* resultLength,
                           const DCMLogCtxt* rec)
{
    uint32_t d = 0, b = 0;
    DCMRetCode rc = binSizeForType(type, &d, &b, rec);
    if (rc != 0) {
        MISC_ERR(rec, "Cannot get binary hach size gor type %d : %d", type, rc);
        return rc;
    }
    char* digest = nullptr;
    uint64_t digestSz = 0;
    // The binary form is read because the outer pass digests the raw inner digest, not a text form
    // of it.
    rc = DCMGetCurrResult(ctx, &digest, &digestSz, DCMM_FORMAT_BIN);
    if (rc != 0 || digest == nullptr || digestSz != d) {
        MISC_ERR(rec, "DCMGetCurrResult error : %d (digest = %p ; digestSz = %" PRIu64 ")", rc,
                 static_cast<void*>(digest), digestSz);
        return 2;
    }
    // The caller's buffer must hold d bytes because it stores the inner digest while the context
    // is reset.
    if (*resultLength < d) {
        MISC_ERR(rec, "Digest result buffer too short (%" PRIu64 "B) to store digest (%" PRIu64 "B)",
                 *resultLength, static_cast<uint64_t>(d));
        return 1;
    }
    // The inner digest must be copied out before the reset, because the reset clears the context's
    // result buffer that digest points into.
    std::memcpy(result, digest, d); /* the inner digest, kept for the outer pass */
    rc = DCMResetWithDigestType(ctx, type);
    if (rc != 0) {
        MISC_ERR(rec, "DCMResetWithDigestType error : %d", rc);
        return 2;
    }
    // The outer pass digests the outer pad followed by the inner digest. Its final value, in the
    // requested form, then overwrites the inner digest in result.
    rc = DCMWrite(ctx, outerPad, b);
    if (rc == 0)
        rc = DCMWrite(ctx, reinterpret_cast<const uint8_t*>(result), d);
    if (rc != 0) {
        MISC_ERR(rec, "DCMWrite error : %d", rc);
        return 2;
    }
    char* digest2 = nullptr;
    uint64_t digestSz2 = 0;
    rc = DCMGetCurrResult(ctx, &digest2, &digestSz2, format);
    if (rc != 0 || digest2 == nullptr || digestSz2 == 0) {
        MISC_ERR(rec, "DCMGetCurrResult error : %d (digest2 = %p ; digestSz2 = %" PRIu64 ")", rc,
                 static_cast<void*>(digest2), digestSz2);
        return 2;
    }
    return copyChecked(digest2, digestSz2, format, result, resultLength, rec, __func__);
}

DCMRetCode copyResult(DCMContext* ctx, DCMMRetFormat format, char* result,
                      uint64_t* resultLength, const DCMLogCtxt* rec, const char* func)
{
    char* digest = nullptr;
    uint64_t digestSz = 0;
    DCMRetCode rc = DCMGetCurrResult(ctx, &digest, &digestSz, format);
    if (rc != 0 || digest == nullptr || digestSz == 0) {
        MISC_ERR_IN(rec, func, "DCMGetCurrResult error : %d (digest = %p ; digestSz = %" PRIu64 ")",
                    rc, static_cast<void*>(digest), digestSz);
        return 2;
    }
    return copyChecked(digest, digestSz, format, result, resultLength, rec, func);
}

DCMRetCode prepareContext(DCMContext* given, DCMContext** use, bool* opened, DcmDigestType type,
                          bool keyed, const uint8_t* key, uint64_t keyLength, uint8_t* outerPad,
                          const DCMLogCtxt* rec, const char* func)
{
    *opened = false;
    *use = given;
    DCMRetCode rc;
    // Without a given context, one is opened with the default allocators, and *opened tells the
    // caller to close it.
    if (given == nullptr) {
        rc = DCMInitModule(nullptr, nullptr, nullptr, use, nullptr);
        if (rc != 0) {
            MISC_ERR_IN(rec, func, "DCMInitModule error : %d", rc);
            return 2;
        }
        *opened = true;
    }
    if (rec != nullptr) {
        if (rec->logCb != nullptr) {
            rc = DCMSetLogCb(*use, rec->logCb, rec->logUserData);
            if (rc != 0) {
                MISC_ERR_IN(rec, func, "DCMSetLogCb error : %d", rc);
                return 2;
            }
        }
        // The context's level is changed only when the record marks its levels as set. Otherwise
        // the context keeps its own default or current level.
        if (rec->levelsSet == 1) {
            rc = DCMSetLogLevel(*use, rec->dcmLogLevel);
            if (rc != 0) {
                MISC_ERR_IN(rec, func, "DCMSetLogLevel error : %d", rc);
                return 2;
            }
        }
    }
    // The reset comes first so that the HMAC key handling and the data start from an empty state
    // of the requested type.
    rc = DCMResetWithDigestType(*use, type);
    if (rc != 0) {
        MISC_ERR_IN(rec, func, "DCMResetWithDigestType error : %d", rc);
        return 2;
    }
    if (keyed) {
        rc = initForHMAC(*use, type, key, keyLength, outerPad, rec);
        if (rc != 0) {
            MISC_ERR_IN(rec, func, "Error initializing for HMAC : %d", rc);
            return rc;
        }
    }
    return 0;
}

} // namespace dcm

extern "C" {

void DMC_get_log_ctxt(DCMContext* ctx, DCMLogCtxt* logCtxt)
{
    if (ctx == nullptr || logCtxt == nullptr)
        return;
    // The record is zeroed first, so fields not copied from the context, such as levelsSet, read
    // as 0.
    std::memset(logCtxt, 0, sizeof *logCtxt);
    logCtxt->logCb = ctx->logCb;
    logCtxt->logUserData = ctx->logUserData;
    logCtxt->logLevel = ctx->logLevel;
}

DCMRetCode DCMMComputeBufferDigest(const uint8_t* data, uint64_t length, DCMMDigestType type,
                                   DCMMRetFormat format, const uint8_t* key, uint64_t keyLength,
                                   char* result, uint64_t* resultLength, DCMLogCtxt* logCtxt,
                                   DCMContext* ctx)
{
    const dcm::LogRecord log(logCtxt, ctx);
    const DCMLogCtxt* rec = log.rec;
    if (result == nullptr || resultLength == nullptr) {
        MISC_ERR(rec, "digestBuffSz and digestBuff should not be NULL.");
        return 1;
    }
    if (data == nullptr && length != 0) {
        MISC_ERR(rec, "No data (NULL) for a buffer of %" PRIu64 "B", length);
        return 1;
    }
    DcmDigestType dtype = DCM_DIGEST_NONE;
    bool keyed = false;
    DCMRetCode rc = dcm::wrapTypeAndFormat(type, format, &dtype, &keyed, rec);
    if (rc != 0) {
        MISC_ERR(rec, "Error wrapping digest type and return format : %d", rc);
        return rc;
    }

    DCMContext* use = nullptr;
    bool opened = false;
    uint8_t outerPad[dcm::kMaxBlockLen];
    rc = dcm::prepareContext(ctx, &use, &opened, dtype, keyed, key, keyLength, outerPad, rec,
                             __func__);
    // The already-hashed check runs only for the tagged form, and after prepareContext, so a
    // context opened here is still closed if the data is refused.
    if (rc == 0 && format == DCMM_FORMAT_TAGGED_BASE64)
        rc = dcm::DCMMCheckIfAlreadyHashed(use, data, length, rec);
    if (rc == 0)
        rc = dcm::writePieces(use, data, length, rec, __func__);
    if (rc == 0 && keyed) {
        rc = dcm::finalizeForHMAC(use, outerPad, dtype, format, result, resultLength, rec);
        if (rc != 0)
            MISC_ERR(rec, "Error finilizing for HMAC : %d", rc);
    } else if (rc == 0) {
        rc = dcm::copyResult(use, format, result, resultLength, rec, __func__);
    }
    // A close error replaces the result only when everything else succeeded, so an earlier error
    // code is kept.
    if (opened) {
        DCMRetCode crc = DCMCloseModule(&use);
        if (crc != 0 && rc == 0) {
            MISC_ERR(rec, "DCMCloseModule error : %d", crc);
            rc = 2;
        }
    }
    return rc;
}

DCMRetCode DCMMComputeFileDigest(const char* path, uint64_t readSize, uint8_t* readBuffer,
                                 DCMMDigestType type, DCMMRetFormat format, const uint8_t* key,
                                 uint64_t keyLength, char* result, uint64_t* resultLength,
                                 DCMLogCtxt* logCtxt, FamContext* famCtx, DCMContext* ctx,
                                 FamBarOpenFlags openFlags)
{
    const dcm::LogRecord log(logCtxt, ctx);
    const DCMLogCtxt* rec = log.rec;
    if (result == nullptr || resultLength == nullptr) {
        MISC_ERR(rec, "digestBuffSz and digestBuff should not be NULL.");
        return 1;
    }
    DcmDigestType dtype = DCM_DIGEST_NONE;
    bool keyed = false;
    DCMRetCode rc = dcm::wrapTypeAndFormat(type, format, &dtype, &keyed, rec);
    if (rc != 0) {
        MISC_ERR(rec, "Error wrapping digest type and return format : %d", rc);
        return rc;
    }

    /* What this call opened, closed on failure in this order: the handle,
     * the file access context, the read buffer, the digest context. */
    FamContext* fam = famCtx;
    bool famOpened = false;
    FamBarHandle* handle = nullptr;
    DCMContext* use = ctx;
    bool dcmOpened = false;
    uint8_t* buffer = readBuffer;
    bool bufferTaken = false;
    // Each flag is set only once its resource exists, so any failure path releases exactly what is
    // open so far. The buffer is freed through use, the same context that allocated it.
    auto fail = [&](DCMRetCode code) {
        if (handle != nullptr)
            FamBarClose(fam, handle);
        if (famOpened)
            ZelFamClose(&fam);
        if (bufferTaken)
            DCMMemFree(use, buffer);
        if (dcmOpened)
            DCMCloseModule(&use);
        return code;
    };

    FamRetCode frc;
    // A file access context opened here is set to encoding 1. A context given by the caller keeps
    // its own encoding.
    if (fam == nullptr) {
        frc = ZelFamInit(nullptr, nullptr, nullptr, &fam, nullptr, 0);
        if (frc != 0) {
            MISC_ERR(rec, "FamInitModule error : %d", static_cast<int>(frc));
            return fail(3);
        }
        famOpened = true;
        frc = FamSetEncoding(fam, 1);
        if (frc != 0) {
            MISC_ERR(rec, "FamSetEncoding error : %d", static_cast<int>(frc));
            return fail(3);
        }
    }
    if (rec != nullptr) {
        if (rec->logCb != nullptr && (frc = FamSetLogCb(fam, rec->logCb, rec->logUserData)) != 0) {
            MISC_ERR(rec, "FamSetLogCb error : %d", static_cast<int>(frc));
            return fail(3);
        }
        if (rec->levelsSet == 1 && (frc = FamSetLogLevel(fam, rec->famLogLevel)) != 0) {
            MISC_ERR(rec, "FamSetLogLevel error : %d", static_cast<int>(frc));
            return fail(3);
        }
    }

    FamStat st{};
    // Only the size is kept, to tell an unreadable file from an empty one at the end. The stat
    // memory is released right away.
    frc = ZelFamStatObjMB(fam, path, FAM_STAT_QUICK, &st);
    if (frc != 0) {
        MISC_ERR(rec, "ZELFAM_STATOBJ_MB error : %d", static_cast<int>(frc));
        return fail(3);
    }
    const uint64_t statSize = st.size;
    FamFreeStatMemory(fam, &st);

    uint8_t outerPad[dcm::kMaxBlockLen];
    rc = dcm::prepareContext(ctx, &use, &dcmOpened, dtype, keyed, key, keyLength, outerPad, rec,
                             __func__);
    // prepareContext runs after the stat, so no digest context is opened for a path that cannot be
    // found.
    if (rc != 0)
        return fail(rc);

    // The file is read whole in pieces of the caller's size, however small:
    // the layer reads ahead for them.
    frc = FamBarOpenMB(fam, path, 1, openFlags | FAM_BAR_DATA_IN_STREAMS | FAM_BAR_FOLLOW | FAM_BAR_READ_AHEAD,
                       &handle);
    if (frc != 0) {
        handle = nullptr;
        MISC_ERR(rec, "FamBarOpenMB error : %d", static_cast<int>(frc));
        return fail(3);
    }
    // A caller's buffer must hold at least readSize bytes. Otherwise a buffer of that size is
    // taken from the digest context's allocator.
    if (buffer == nullptr) {
        buffer = static_cast<uint8_t*>(DCMMemAlloc(use, readSize));
        if (buffer == nullptr) {
            MISC_ERR(rec, "DCMMemAlloc : cannot alloc memory %" PRIu64 "B", readSize);
            return fail(4);
        }
        bufferTaken = true;
    }

    /* The bytes the file delivered, counted here: for the keyed types the
     * context's data size is that of the outer pass. */
    const uint32_t piece = static_cast<uint32_t>(readSize < UINT32_MAX ? readSize : UINT32_MAX);
    uint64_t dataRead = 0;
    for (;;) {
        uint32_t got = 0;
        frc = FamBarReadStandardData(fam, handle, buffer, piece, nullptr, &got);
        if (frc != 0) {
            MISC_ERR(rec, "FamBarReadStandardData error : %d", static_cast<int>(frc));
            return fail(3);
        }
        // A read of 0 bytes ends the loop as the end of the file.
        if (got == 0)
            break;
        if (got > piece) /* never more than asked for */
            got = piece;
        dataRead += got;
        if (dcm::writePieces(use, buffer, got, rec, __func__) != 0)
            return fail(2);
    }

    if (bufferTaken) {
        DCMMemFree(use, buffer);
        bufferTaken = false;
    }
    // The handle and a locally opened file access context are closed before the result is read, so
    // their errors are reported before any result goes back to the caller.
    frc = FamBarClose(fam, handle);
    handle = nullptr;
    if (frc != 0) {
        MISC_ERR(rec, "FamBarClose error : %d", static_cast<int>(frc));
        return fail(3);
    }
    if (famOpened) {
        frc = ZelFamClose(&fam);
        famOpened = false;
        if (frc != 0) {
            MISC_ERR(rec, "FamCloseModule error : %d", static_cast<int>(frc));
            return fail(3);
        }
    }

    if (keyed) {
        rc = dcm::finalizeForHMAC(use, outerPad, dtype, format, result, resultLength, rec);
        if (rc != 0) {
            MISC_ERR(rec, "Error finalizing for HMAC : %d", rc);
            return fail(rc);
        }
    } else {
        rc = dcm::copyResult(use, format, result, resultLength, rec, __func__);
        if (rc != 0)
            return fail(rc);
    }
    uint64_t dataSize = 0;
    rc = DCMGetDataSize(use, &dataSize);
    if (rc != 0) {
        MISC_ERR(rec, "DCMGetDataSize error : %d", rc);
        return fail(2);
    }
    if (dcmOpened) {
        dcmOpened = false;
        rc = DCMCloseModule(&use);
        if (rc != 0) {
            MISC_ERR(rec, "DCMCloseModule error : %d", rc);
            return 2;
        }
    }
    // A file that the stat reports as non-empty but that delivered no bytes is reported as an
    // access error (8). This happens only after the result has been written to the caller's
    // buffer.
    if (dataRead == 0 && statSize != 0) {
        MISC_ERR(rec, "File Access Error for \"%s\" with size %" PRIu64 "B\n", path, statSize);
        return 8;
    }
    return 0;
}

} // extern "C"
