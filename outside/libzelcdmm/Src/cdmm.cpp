// Buffer-to-buffer codecs: LZO1X-1 (liblzo2) and zlib, each piece in a small
// frame (raw length, payload length) so that a reader fed piece by piece
// knows exactly how many bytes the next piece needs.

#include <zel/cdmm.h>

#define ZLIB_CONST
#include <lzo/lzo1x.h>
#include <zlib.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

struct CDMMContext {
    ZelMallocCb mallocCb;
    ZelReallocCb reallocCb;
    ZelFreeCb freeCb;

    ZelLogCb logCb;
    void* logUserData;
    uint32_t logLevel;

    bool progressive;

    bool deflateReady;
    bool storeReady;
    bool inflateReady;
    z_stream deflater;  // level 1, for pieces of kZlibStoreBelow bytes and more
    z_stream storer;    // level 0 (stored blocks), for shorter pieces
    z_stream inflater;

    void* lzoWork;     // LZO1X_1_MEM_COMPRESS bytes, made on first use
    uint8_t* scratch;  // LZO output when the destination is below the bound
    size_t scratchCap;
};

namespace {

constexpr uint32_t kHeader = CDMM_FRAME_HEADER_SIZE;
constexpr int kZlibLevel = 1;

// Pieces shorter than this go into the zlib stream as stored blocks. On a
// piece of a few hundred bytes (the alternate streams of an ordinary
// file) deflate spends several microseconds, the match search and the
// Huffman trees of one small block, to save a few hundred bytes: more
// than ten times what storing the piece costs. The stream stays a plain
// zlib stream that any inflater reads.
constexpr uint32_t kZlibStoreBelow = 1024;
// zlib's default memory level, for the compressing stream.
constexpr int kDeflateMemLevel = 8;
// The stored stream's memory level: its hash table is never searched, and
// the smallest one makes its reset the cheapest.
constexpr int kStoreMemLevel = 1;

// Smallest payloads a codec can produce: a zlib stream is a 2-byte header,
// at least 2 bytes of deflate data and a 4-byte checksum; an LZO1X stream
// ends with a 3-byte end marker.
constexpr uint32_t kMinZlibPayload = 8;
constexpr uint32_t kMinLzoPayload = 3;

// Neither format can expand one payload byte into more than 1032 bytes
// (deflate's limit; LZO1X stays near 255). Frames claiming more are damaged.
constexpr uint64_t kMaxExpansion = 1032;

// What LZO1X-1 may write at most for n input bytes (its documented bound).
uint64_t lzoBound(uint64_t n) { return n + n / 16 + 64 + 3; }

// A payload longer than this for its raw length is no encoder's output.
uint64_t maxPayload(uint64_t raw) { return raw + raw / 8 + 4096; }

uint8_t dummyByte;  // a valid address for empty buffers

void putBe32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

uint32_t getBe32(const uint8_t* p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

bool severityShown(const CDMMContext* h, ZelLogSeverity sev)
{
    uint32_t level = h ? h->logLevel : 0;
    switch (sev) {
    case ZEL_LOG_SEV_ERROR: return true;
    case ZEL_LOG_SEV_WARNING: return level >= 1;
    case ZEL_LOG_SEV_INFO: return level >= 2;
    default: return level >= 3;
    }
}

__attribute__((format(printf, 4, 5))) void logLine(const CDMMContext* h, ZelLogSeverity sev,
                                                   uint32_t line, const char* fmt, ...)
{
    if (!severityShown(h, sev))
        return;
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (h && h->logCb)
        h->logCb(h->logUserData, __FILE_NAME__, line, sev, text);
    else
        zel_stderr_line(ZEL_NL_AFTER, __FILE_NAME__, line, (int32_t)sev, text);
}

#define LOG(h, sev, ...) logLine((h), (sev), __LINE__, __VA_ARGS__)

void* allocBytes(const CDMMContext* h, size_t n) { return h->mallocCb ? h->mallocCb(n) : std::malloc(n); }

void freeBytes(const CDMMContext* h, void* p)
{
    if (!p)
        return;
    if (h->freeCb)
        h->freeCb(p);
    else
        std::free(p);
}

voidpf zAlloc(voidpf opaque, uInt items, uInt size)
{
    auto* h = static_cast<CDMMContext*>(opaque);
    if (size && items > SIZE_MAX / size)
        return Z_NULL;
    return allocBytes(h, (size_t)items * size);
}

void zFree(voidpf opaque, voidpf p) { freeBytes(static_cast<CDMMContext*>(opaque), p); }

const char* codecName(uint32_t codec)
{
    switch (codec) {
    case CDMM_CODEC_MINILZO: return "MiniLZO";
    case CDMM_CODEC_ZLIB: return "zlib";
    case CDMM_CODEC_SIDF: return "SIDF";
    case CDMM_CODEC_QUOR: return "QUOR";
    default: return "unknown";
    }
}

CDMMRetCode checkCodec(const CDMMContext* h, uint32_t codec, const char* what)
{
    if (codec == CDMM_CODEC_MINILZO || codec == CDMM_CODEC_ZLIB)
        return CDMM_RC_OK;
    if (codec == CDMM_CODEC_SIDF || codec == CDMM_CODEC_QUOR) {
        LOG(h, ZEL_LOG_SEV_ERROR,
            "%s refused: codec %u (%s) is not supported by this library, only 1 (MiniLZO) and 2 (zlib) are",
            what, codec, codecName(codec));
        return CDMM_RC_CODEC_UNSUPPORTED;
    }
    LOG(h, ZEL_LOG_SEV_ERROR, "%s refused: invalid codec %u", what, codec);
    return CDMM_RC_BAD_CODEC;
}

// ---- zlib ----------------------------------------------------------------

// Opens a stream on its first use (its memory from the context's
// allocator), resets it on every later one, and points it at the buffers.
// `level` is the deflate level of a compressing stream, or -1 for the
// inflater.
CDMMRetCode readyStream(CDMMContext* h, z_stream& z, bool& ready, int level, const uint8_t* in,
                        uint32_t inLen, uint8_t* out, uint32_t outLen)
{
    const bool deflating = level >= 0;
    const char* what = deflating ? "deflate" : "inflate";
    if (ready) {
        int rc = deflating ? deflateReset(&z) : inflateReset(&z);
        if (rc != Z_OK) {
            LOG(h, ZEL_LOG_SEV_ERROR, "zlib %sReset failed: %d", what, rc);
            return CDMM_RC_CODEC_FAILURE;
        }
    } else {
        std::memset(&z, 0, sizeof z);
        z.zalloc = zAlloc;
        z.zfree = zFree;
        z.opaque = h;
        const int memLevel = level == 0 ? kStoreMemLevel : kDeflateMemLevel;
        int rc = deflating ? deflateInit2(&z, level, Z_DEFLATED, MAX_WBITS, memLevel, Z_DEFAULT_STRATEGY)
                           : inflateInit(&z);
        if (rc != Z_OK) {
            LOG(h, ZEL_LOG_SEV_ERROR, "zlib %sInit failed: %d", what, rc);
            return rc == Z_MEM_ERROR ? CDMM_RC_NO_MEMORY : CDMM_RC_CODEC_FAILURE;
        }
        ready = true;
    }
    z.next_in = in;
    z.avail_in = inLen;
    z.next_out = outLen ? out : &dummyByte;  // zlib refuses a null output pointer
    z.avail_out = outLen;
    return CDMM_RC_OK;
}

CDMMRetCode zlibCompress(CDMMContext* h, const uint8_t* src, uint32_t srcLen, uint8_t* out,
                         uint32_t room, uint32_t* payload)
{
    const bool store = srcLen < kZlibStoreBelow;
    z_stream& z = store ? h->storer : h->deflater;
    CDMMRetCode ready = readyStream(h, z, store ? h->storeReady : h->deflateReady, store ? 0 : kZlibLevel,
                                    src, srcLen, out, room);
    if (ready != CDMM_RC_OK)
        return ready;
    int rc = deflate(&z, Z_FINISH);
    if (rc == Z_STREAM_END) {
        *payload = (uint32_t)z.total_out;
        return CDMM_RC_OK;
    }
    if (rc == Z_OK || rc == Z_BUF_ERROR)
        return CDMM_RC_DEST_TOO_SMALL;
    LOG(h, ZEL_LOG_SEV_ERROR, "zlib deflate failed: %d", rc);
    return CDMM_RC_CODEC_FAILURE;
}

CDMMRetCode zlibDecompress(CDMMContext* h, const uint8_t* in, uint32_t inLen, uint8_t* out,
                           uint32_t raw, uint32_t at)
{
    z_stream& z = h->inflater;
    CDMMRetCode ready = readyStream(h, z, h->inflateReady, -1, in, inLen, out, raw);
    if (ready != CDMM_RC_OK)
        return ready;
    int rc = inflate(&z, Z_FINISH);
    if (rc == Z_STREAM_END && z.avail_in == 0 && z.avail_out == 0)
        return CDMM_RC_OK;
    if (rc == Z_MEM_ERROR) {
        LOG(h, ZEL_LOG_SEV_ERROR, "zlib inflate: out of memory");
        return CDMM_RC_NO_MEMORY;
    }
    LOG(h, ZEL_LOG_SEV_ERROR,
        "Corrupted zlib frame at offset %u: inflate result %d (%s), %u of %u payload bytes left, "
        "%u of %u raw bytes missing",
        at, rc, z.msg ? z.msg : "stream does not match its frame", z.avail_in, inLen, z.avail_out,
        raw);
    return CDMM_RC_CORRUPT;
}

// ---- LZO1X-1 -------------------------------------------------------------

bool ensureScratch(CDMMContext* h, uint64_t size)
{
    if (h->scratchCap >= size)
        return true;
    if (size > SIZE_MAX)
        return false;
    void* p = allocBytes(h, (size_t)size);
    if (!p)
        return false;
    freeBytes(h, h->scratch);
    h->scratch = static_cast<uint8_t*>(p);
    h->scratchCap = (size_t)size;
    return true;
}

CDMMRetCode lzoCompress(CDMMContext* h, const uint8_t* src, uint32_t srcLen, uint8_t* out,
                        uint32_t room, uint32_t* payload)
{
    if (!h->lzoWork) {
        h->lzoWork = allocBytes(h, LZO1X_1_MEM_COMPRESS);
        if (!h->lzoWork) {
            LOG(h, ZEL_LOG_SEV_ERROR, "Unable to allocate %u B of LZO work memory",
                (unsigned)LZO1X_1_MEM_COMPRESS);
            return CDMM_RC_NO_MEMORY;
        }
    }
    // The compressor does not check its output room: it writes straight into
    // the destination only when the worst case fits there.
    uint64_t bound = lzoBound(srcLen);
    bool direct = room >= bound;
    if (!direct && !ensureScratch(h, bound)) {
        LOG(h, ZEL_LOG_SEV_ERROR, "Unable to allocate %llu B for LZO output",
            (unsigned long long)bound);
        return CDMM_RC_NO_MEMORY;
    }
    uint8_t* target = direct ? out : h->scratch;
    lzo_uint outLen = 0;
    int rc = lzo1x_1_compress(srcLen ? src : &dummyByte, srcLen, target, &outLen, h->lzoWork);
    if (rc != LZO_E_OK || outLen > bound) {
        LOG(h, ZEL_LOG_SEV_ERROR, "LZO1X-1 compression failed: %d", rc);
        return CDMM_RC_CODEC_FAILURE;
    }
    if (!direct) {
        if (outLen > room)
            return CDMM_RC_DEST_TOO_SMALL;
        std::memcpy(out, h->scratch, outLen);
    }
    *payload = (uint32_t)outLen;
    return CDMM_RC_OK;
}

CDMMRetCode lzoDecompress(CDMMContext* h, const uint8_t* in, uint32_t inLen, uint8_t* out,
                          uint32_t raw, uint32_t at)
{
    lzo_uint outLen = raw;
    int rc = lzo1x_decompress_safe(in, inLen, out, &outLen, nullptr);
    if (rc == LZO_E_OK && outLen == raw)
        return CDMM_RC_OK;
    LOG(h, ZEL_LOG_SEV_ERROR,
        "Corrupted LZO1X frame at offset %u: decompression result %d, %llu of %u raw bytes produced", at,
        rc, (unsigned long long)outLen, raw);
    return CDMM_RC_CORRUPT;
}

}  // namespace

// ---- flat interface -------------------------------------------------------

extern "C" {

ZEL_EXPORT CDMMRetCode CDMM_InitModule(ZelMallocCb mallocCb, ZelReallocCb reallocCb,
                                       ZelFreeCb freeCb, CDMMContext** handle, uint32_t* version)
{
    if (!handle) {
        LOG(nullptr, ZEL_LOG_SEV_ERROR, "CDMM_InitModule: null handle address");
        return CDMM_RC_BAD_PARAM;
    }
    *handle = nullptr;
    int given = (mallocCb != nullptr) + (reallocCb != nullptr) + (freeCb != nullptr);
    if (given != 0 && given != 3) {
        LOG(nullptr, ZEL_LOG_SEV_ERROR,
            "CDMM_InitModule: memory callbacks must be given all three or none");
        return CDMM_RC_BAD_PARAM;
    }
    if (lzo_init() != LZO_E_OK) {
        LOG(nullptr, ZEL_LOG_SEV_ERROR, "CDMM_InitModule: the LZO library failed its self-check");
        return CDMM_RC_CODEC_FAILURE;
    }
    void* p = mallocCb ? mallocCb(sizeof(CDMMContext)) : std::malloc(sizeof(CDMMContext));
    if (!p) {
        LOG(nullptr, ZEL_LOG_SEV_ERROR, "CDMM_InitModule: unable to allocate the context");
        return CDMM_RC_NO_MEMORY;
    }
    auto* h = static_cast<CDMMContext*>(p);
    std::memset(h, 0, sizeof *h);
    h->mallocCb = mallocCb;
    h->reallocCb = reallocCb;
    h->freeCb = freeCb;
    *handle = h;
    if (version)
        *version = CDMM_VERSION;
    return CDMM_RC_OK;
}

ZEL_EXPORT CDMMRetCode CDMMSetModeProgressive(CDMMContext* handle)
{
    if (!handle)
        return CDMM_RC_BAD_PARAM;
    handle->progressive = true;
    return CDMM_RC_OK;
}

ZEL_EXPORT CDMMRetCode CDMMSetLogCb(CDMMContext* handle, ZelLogCb logCb, void* userData)
{
    if (!handle)
        return CDMM_RC_BAD_PARAM;
    handle->logCb = logCb;
    handle->logUserData = userData;
    return CDMM_RC_OK;
}

ZEL_EXPORT CDMMRetCode CDMMSetLogLevel(CDMMContext* handle, uint32_t level)
{
    if (!handle)
        return CDMM_RC_BAD_PARAM;
    handle->logLevel = level;
    return CDMM_RC_OK;
}

ZEL_EXPORT CDMMRetCode CDMMSetCodecInfo(CDMMContext* handle, uint32_t codec,
                                        const CDMMCodecInfo* info, void* passThrough)
{
    (void)info;
    (void)passThrough;
    if (!handle)
        return CDMM_RC_BAD_PARAM;
    if (codec > CDMM_CODEC_QUOR) {
        LOG(handle, ZEL_LOG_SEV_ERROR, "CDMMSetCodecInfo: invalid codec %u", codec);
        return CDMM_RC_BAD_CODEC;
    }
    return CDMM_RC_OK;
}

ZEL_EXPORT CDMMRetCode CDMMCompressBuffer2Buffer(CDMMContext* handle, const uint8_t* src,
                                                 uint32_t srcLen, uint8_t** dst,
                                                 uint32_t dstCap, uint32_t codec,
                                                 uint32_t* produced)
{
    if (!handle)
        return CDMM_RC_BAD_PARAM;
    if (!produced || !dst || (!*dst && dstCap) || (!src && srcLen)) {
        LOG(handle, ZEL_LOG_SEV_ERROR, "CDMMCompressBuffer2Buffer: null argument");
        return CDMM_RC_BAD_PARAM;
    }
    *produced = 0;
    CDMMRetCode rc = checkCodec(handle, codec, "Compression");
    if (rc != CDMM_RC_OK)
        return rc;
    if (dstCap < kHeader)
        return CDMM_RC_DEST_TOO_SMALL;

    uint8_t* frame = *dst;
    uint32_t payload = 0;
    rc = codec == CDMM_CODEC_ZLIB
             ? zlibCompress(handle, src, srcLen, frame + kHeader, dstCap - kHeader, &payload)
             : lzoCompress(handle, src, srcLen, frame + kHeader, dstCap - kHeader, &payload);
    if (rc != CDMM_RC_OK)
        return rc;
    putBe32(frame, srcLen);
    putBe32(frame + 4, payload);
    *produced = kHeader + payload;
    LOG(handle, ZEL_LOG_SEV_DEBUG, "Compressed %u B into %u B (%s)", srcLen, *produced,
        codecName(codec));
    return CDMM_RC_OK;
}

ZEL_EXPORT CDMMRetCode CDMMDecompressBuffer2Buffer(CDMMContext* handle, const uint8_t* src,
                                                   uint32_t srcLen, uint8_t** dst,
                                                   uint32_t dstCap, uint32_t codec,
                                                   uint32_t* produced, uint32_t* srcCount)
{
    if (!handle)
        return CDMM_RC_BAD_PARAM;
    if (!produced || !srcCount || !dst || (!*dst && dstCap) || (!src && srcLen)) {
        LOG(handle, ZEL_LOG_SEV_ERROR, "CDMMDecompressBuffer2Buffer: null argument");
        return CDMM_RC_BAD_PARAM;
    }
    *produced = 0;
    *srcCount = srcLen;
    CDMMRetCode rc = checkCodec(handle, codec, "Decompression");
    if (rc != CDMM_RC_OK)
        return rc;

    const bool progressive = handle->progressive;
    uint32_t pos = 0;  // source bytes consumed
    uint32_t out = 0;  // destination bytes produced

    // The next frame is incomplete, needing `need` bytes from `pos`.
    auto incomplete = [&](uint64_t need) -> CDMMRetCode {
        if (!progressive) {
            LOG(handle, ZEL_LOG_SEV_ERROR,
                "Truncated frame at offset %u: %llu B needed, %u B present", pos,
                (unsigned long long)need, srcLen - pos);
            return CDMM_RC_CORRUPT;
        }
        if (pos == 0) {
            *srcCount = (uint32_t)need;
            LOG(handle, ZEL_LOG_SEV_DEBUG, "Decompression needs %llu B, %u B present",
                (unsigned long long)need, srcLen);
            return CDMM_RC_NEED_MORE_INPUT;
        }
        return CDMM_RC_OK;  // stop here; the rest is left for a later call
    };

    if (srcLen == 0 && progressive)
        return incomplete(kHeader);

    while (pos < srcLen) {
        const uint32_t avail = srcLen - pos;
        if (avail < kHeader) {
            rc = incomplete(kHeader);
            break;
        }
        const uint32_t raw = getBe32(src + pos);
        const uint32_t comp = getBe32(src + pos + 4);
        const uint32_t minPayload = codec == CDMM_CODEC_ZLIB ? kMinZlibPayload : kMinLzoPayload;
        const uint64_t frameLen = (uint64_t)kHeader + comp;
        if (comp < minPayload || comp > maxPayload(raw) || raw > (uint64_t)comp * kMaxExpansion ||
            frameLen > UINT32_MAX) {
            LOG(handle, ZEL_LOG_SEV_ERROR,
                "Corrupted frame header at offset %u: %u payload bytes for %u raw bytes (%s)", pos,
                comp, raw, codecName(codec));
            rc = CDMM_RC_CORRUPT;
            break;
        }
        if (avail < frameLen) {
            rc = incomplete(frameLen);
            break;
        }
        if (raw > dstCap - out) {
            if (progressive && pos != 0) {
                rc = CDMM_RC_OK;
            } else {
                LOG(handle, ZEL_LOG_SEV_DEBUG,
                    "Destination too small: %u B room, %u B more needed", dstCap,
                    raw - (dstCap - out));
                rc = CDMM_RC_DEST_TOO_SMALL;
            }
            break;
        }
        uint8_t* target = raw ? *dst + out : &dummyByte;
        rc = codec == CDMM_CODEC_ZLIB
                 ? zlibDecompress(handle, src + pos + kHeader, comp, target, raw, pos)
                 : lzoDecompress(handle, src + pos + kHeader, comp, target, raw, pos);
        if (rc != CDMM_RC_OK)
            break;
        pos += (uint32_t)frameLen;
        out += raw;
    }

    if (rc != CDMM_RC_OK)
        return rc;
    *produced = out;
    *srcCount = srcLen - pos;
    return CDMM_RC_OK;
}

ZEL_EXPORT CDMMRetCode CDMMCloseModule(CDMMContext** handle)
{
    if (!handle || !*handle)
        return CDMM_RC_BAD_PARAM;
    CDMMContext* h = *handle;
    if (h->deflateReady)
        deflateEnd(&h->deflater);
    if (h->storeReady)
        deflateEnd(&h->storer);
    if (h->inflateReady)
        inflateEnd(&h->inflater);
    freeBytes(h, h->lzoWork);
    freeBytes(h, h->scratch);
    ZelFreeCb freeCb = h->freeCb;
    if (freeCb)
        freeCb(h);
    else
        std::free(h);
    *handle = nullptr;
    return CDMM_RC_OK;
}

}  // extern "C"
