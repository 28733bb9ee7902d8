/*
 * libzelcdmm: buffer-to-buffer codecs for the file access layer and the
 * block buffer pipeline.
 *
 * Codec numbers: 1 LZO1X-1 (the MiniLZO bitstream), 2 zlib. Codecs 3 and 4
 * are known names without an implementation here: they are refused with
 * CDMM_RC_CODEC_UNSUPPORTED. Any other number gives CDMM_RC_BAD_CODEC.
 *
 * Every compress call turns one whole source piece into one frame:
 *
 *   offset 0  u32 big-endian  raw length (bytes of the source piece)
 *   offset 4  u32 big-endian  payload length
 *   offset 8  payload         a plain zlib stream (RFC 1950) for codec 2,
 *                             a plain LZO1X stream for codec 1
 *
 * A decompress call reads one or more frames back, one after another.
 * All sizes are 32-bit. A handle is used by one caller at a time.
 */
#ifndef ZEL_CDMM_H
#define ZEL_CDMM_H

#include <zel/zel_common.h>

ZEL_BEGIN_C

/* Opaque codec context. */
typedef struct CDMMContext CDMMContext;

/* Result of every call: 0 success, anything else a failure except 14,
 * which asks for more input. */
typedef int32_t CDMMRetCode;
#define CDMM_RC_OK ((CDMMRetCode)0)
#define CDMM_RC_BAD_PARAM ((CDMMRetCode)1)        /* null or inconsistent argument */
#define CDMM_RC_NO_MEMORY ((CDMMRetCode)2)        /* an allocation failed */
#define CDMM_RC_BAD_CODEC ((CDMMRetCode)3)        /* codec number unknown */
#define CDMM_RC_CODEC_UNSUPPORTED ((CDMMRetCode)4) /* codec 3 or 4: not realised here */
#define CDMM_RC_CORRUPT ((CDMMRetCode)5)          /* the compressed data is damaged or truncated */
#define CDMM_RC_CODEC_FAILURE ((CDMMRetCode)6)    /* the codec itself failed */
#define CDMM_RC_DEST_TOO_SMALL ((CDMMRetCode)12)  /* the destination cannot hold the result */
#define CDMM_RC_NEED_MORE_INPUT ((CDMMRetCode)14) /* progressive mode: the next frame is incomplete */

/* Codec numbers. */
#define CDMM_CODEC_MINILZO 1u
#define CDMM_CODEC_ZLIB 2u
#define CDMM_CODEC_SIDF 3u
#define CDMM_CODEC_QUOR 4u

/* Bytes in front of every payload. */
#define CDMM_FRAME_HEADER_SIZE 8u

/* Version word written by CDMM_InitModule: major << 16 | minor. */
#define CDMM_VERSION 0x00010000u

/* Codec-information record: kept by the callers, not read here. */
typedef struct CDMMCodecInfo {
    uint64_t words[7];
} CDMMCodecInfo;

/* Opens a context. The memory callbacks are given all three or all null
 * (then malloc, realloc and free serve). *handle receives the context;
 * *version, when not null, receives CDMM_VERSION. */
ZEL_EXPORT CDMMRetCode CDMM_InitModule(ZelMallocCb mallocCb, ZelReallocCb reallocCb,
                                       ZelFreeCb freeCb, CDMMContext** handle,
                                       uint32_t* version);

/* From now on a decompress call accepts partial input (see below). */
ZEL_EXPORT CDMMRetCode CDMMSetModeProgressive(CDMMContext* handle);

/* Log callback and its user data (null callback: errors go to standard
 * error). */
ZEL_EXPORT CDMMRetCode CDMMSetLogCb(CDMMContext* handle, ZelLogCb logCb, void* userData);

/* Log threshold: 0 errors only (default), 1 also warnings, 2 also
 * information, 3 and above also debug lines. */
ZEL_EXPORT CDMMRetCode CDMMSetLogLevel(CDMMContext* handle, uint32_t level);

/* Accepts a codec-information record for codec 0 to 4; the record and the
 * second pointer are not read. */
ZEL_EXPORT CDMMRetCode CDMMSetCodecInfo(CDMMContext* handle, uint32_t codec,
                                        const CDMMCodecInfo* info, void* passThrough);

/* Compresses src[0..srcLen) into one frame at *dst (capacity dstCap).
 * 0: *produced holds the frame length. CDMM_RC_DEST_TOO_SMALL: the frame
 * does not fit. src may be null when srcLen is 0; *dst may be null when
 * dstCap is 0. */
ZEL_EXPORT CDMMRetCode CDMMCompressBuffer2Buffer(CDMMContext* handle, const uint8_t* src,
                                                 uint32_t srcLen, uint8_t** dst,
                                                 uint32_t dstCap, uint32_t codec,
                                                 uint32_t* produced);

/* Decompresses frames of src[0..srcLen) into *dst (capacity dstCap).
 *
 * Default mode: src must hold whole frames only, all of which must fit;
 * 0 with *produced set and *srcCount 0.
 *
 * Progressive mode: as many whole frames as fit are decoded; 0 with
 * *produced set and *srcCount = the source bytes left unconsumed (an
 * incomplete last frame, or frames that did not fit). When the first frame
 * is incomplete: CDMM_RC_NEED_MORE_INPUT with *srcCount = the number of
 * source bytes, counted from src, that the next call needs to make progress
 * (the whole first frame, or the 8 header bytes while the header itself is
 * incomplete).
 *
 * Both modes: CDMM_RC_DEST_TOO_SMALL when the first frame does not fit;
 * CDMM_RC_CORRUPT for damaged frames (nothing is read outside src and
 * nothing is written outside the destination). */
ZEL_EXPORT CDMMRetCode CDMMDecompressBuffer2Buffer(CDMMContext* handle, const uint8_t* src,
                                                   uint32_t srcLen, uint8_t** dst,
                                                   uint32_t dstCap, uint32_t codec,
                                                   uint32_t* produced, uint32_t* srcCount);

/* Closes the context and clears *handle. */
ZEL_EXPORT CDMMRetCode CDMMCloseModule(CDMMContext** handle);

ZEL_END_C

#endif /* ZEL_CDMM_H */
