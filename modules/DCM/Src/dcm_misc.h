/*
 * Steps of the one-shot digests shared by the buffer digest (and the file
 * digest built on the same steps): digest choice, prefix check, HMAC sizes,
 * keyed start and finish, result copy.
 */
#ifndef ZEL_DCM_MISC_H
#define ZEL_DCM_MISC_H

#include <cstdint>

#include "dcm_internal.h"

namespace dcm {

inline constexpr uint64_t kMaxPiece = 131072;  /* bytes per DCMWrite */
inline constexpr uint32_t kMaxBlockLen = 200;  /* largest HMAC block length */
inline constexpr uint32_t kKeyedMask = 0x782EC0; /* keyed DCMMDigestType values */

/* The log settings a one-shot call works with: the caller's record, else
 * one filled from the given context, else none (messages always sent). */
struct LogRecord {
    DCMLogCtxt filled{};
    const DCMLogCtxt* rec = nullptr;
    LogRecord(const DCMLogCtxt* given, DCMContext* ctx);
};

/* Sends a one-shot message when the record's log level is above 1, or
 * always without a record. */
void miscLog(const DCMLogCtxt* rec, const char* func, uint32_t line, int32_t severity,
             const char* fmt, ...) __attribute__((format(printf, 5, 6)));

/* Maps the caller's choice onto a streaming type; keyed tells the HMAC
 * types. 1 for an unknown type or format. */
DCMRetCode wrapTypeAndFormat(DCMMDigestType in, DCMMRetFormat format, DcmDigestType* out,
                             bool* keyed, const DCMLogCtxt* rec);

/* 1 when data already starts with the form-5 prefix (or a broken one). */
DCMRetCode DCMMCheckIfAlreadyHashed(DCMContext* ctx, const uint8_t* data, uint64_t length,
                                    const DCMLogCtxt* rec);

/* Digest size D and HMAC block length B of a streaming type; 5 without. */
DCMRetCode binSizeForType(DcmDigestType type, uint32_t* d, uint32_t* b, const DCMLogCtxt* rec);

/* Writes data into the context in pieces of at most kMaxPiece bytes. */
DCMRetCode writePieces(DCMContext* ctx, const uint8_t* data, uint64_t length,
                       const DCMLogCtxt* rec, const char* func);

/* RFC 2104 start on a context already reset with the type: fills the outer
 * pad (B bytes) and writes the inner pad. */
DCMRetCode initForHMAC(DCMContext* ctx, DcmDigestType type, const uint8_t* key,
                       uint64_t keyLength, uint8_t* outerPad, const DCMLogCtxt* rec);

/* RFC 2104 finish: outer pass over the inner digest, result in the format
 * copied into the caller's buffer (used as scratch once its capacity holds D). */
DCMRetCode finalizeForHMAC(DCMContext* ctx, const uint8_t* outerPad, DcmDigestType type,
                           DCMMRetFormat format, char* result, uint64_t* resultLength,
                           const DCMLogCtxt* rec);

/* Reads the unkeyed result in the format and copies it into the caller's
 * buffer after the capacity checks. */
DCMRetCode copyResult(DCMContext* ctx, DCMMRetFormat format, char* result,
                      uint64_t* resultLength, const DCMLogCtxt* rec, const char* func);

/* Opens a digest context unless one is given, installs the record's log
 * settings, and restarts it with the type (and the keyed start when keyed).
 * *opened tells the caller to close it. */
DCMRetCode prepareContext(DCMContext* given, DCMContext** use, bool* opened, DcmDigestType type,
                          bool keyed, const uint8_t* key, uint64_t keyLength, uint8_t* outerPad,
                          const DCMLogCtxt* rec, const char* func);

} // namespace dcm

#endif /* ZEL_DCM_MISC_H */
