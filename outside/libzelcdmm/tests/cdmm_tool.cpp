// Command-line driver of libzelcdmm for the oracles, the benchmark and the demo.
//
//   zelcdmm_tool compress   CODEC IN OUT [PIECE [CAP]]
//       cuts IN into pieces of PIECE bytes (0 or absent: one piece) and
//       writes their frames one after another; CAP forces the destination
//       capacity of each call (default: enough for any piece).
//   zelcdmm_tool decompress CODEC IN OUT [FEED [CAP]]
//       FEED absent or 0: one call in default mode over the whole input
//       (destination grows on 12). FEED > 0: progressive mode, the input is
//       fed FEED bytes at a time as a pipeline would, with a destination of
//       CAP bytes (default 1 MiB) that grows on 12.
//   zelcdmm_tool step       CODEC IN [CAP]
//       one progressive call over the whole input; prints
//       "rc=<code> produced=<bytes> count=<second count>".
//
// Exit status: 0 success, 2 usage or file error, 3 a codec-library failure
// (its code on standard error).

#include <zel/cdmm.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void usage()
{
    std::fprintf(stderr,
                 "usage: zelcdmm_tool compress CODEC IN OUT [PIECE [CAP]]\n"
                 "       zelcdmm_tool decompress CODEC IN OUT [FEED [CAP]]\n"
                 "       zelcdmm_tool step CODEC IN [CAP]\n");
    std::exit(2);
}

uint32_t number(const char* s)
{
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(s, &end, 0);
    if (errno || !end || *end || v > UINT32_MAX)
        usage();
    return (uint32_t)v;
}

bool readFile(const char* path, Bytes& data)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        data.insert(data.end(), buf, buf + n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool writeFile(const char* path, const Bytes& data)
{
    FILE* f = std::fopen(path, "wb");
    if (!f)
        return false;
    bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

int fail(const char* what, CDMMRetCode rc)
{
    std::fprintf(stderr, "zelcdmm_tool: %s failed: rc=%d\n", what, (int)rc);
    return 3;
}

struct Handle {
    CDMMContext* h = nullptr;
    ~Handle()
    {
        if (h)
            CDMMCloseModule(&h);
    }
};

int compress(uint32_t codec, const Bytes& in, Bytes& out, uint32_t piece, uint32_t cap)
{
    Handle ctx;
    CDMMRetCode rc = CDMM_InitModule(nullptr, nullptr, nullptr, &ctx.h, nullptr);
    if (rc)
        return fail("CDMM_InitModule", rc);
    size_t total = in.size();
    if (piece == 0)
        piece = total > UINT32_MAX ? UINT32_MAX : (uint32_t)(total ? total : 1);
    uint64_t room = cap ? cap : (uint64_t)piece + piece / 8 + 4096;
    if (room > UINT32_MAX)
        room = UINT32_MAX;
    Bytes frame(room);
    size_t pos = 0;
    do {
        uint32_t len = (uint32_t)std::min<size_t>(piece, total - pos);
        uint8_t* dst = frame.data();
        uint32_t produced = 0;
        rc = CDMMCompressBuffer2Buffer(ctx.h, in.data() + pos, len, &dst, (uint32_t)room, codec,
                                       &produced);
        if (rc)
            return fail("CDMMCompressBuffer2Buffer", rc);
        out.insert(out.end(), frame.begin(), frame.begin() + produced);
        pos += len;
    } while (pos < total);
    return 0;
}

int decompressWhole(uint32_t codec, const Bytes& in, Bytes& out)
{
    Handle ctx;
    CDMMRetCode rc = CDMM_InitModule(nullptr, nullptr, nullptr, &ctx.h, nullptr);
    if (rc)
        return fail("CDMM_InitModule", rc);
    if (in.size() > UINT32_MAX)
        return fail("input size", CDMM_RC_BAD_PARAM);
    uint64_t cap = std::max<uint64_t>(in.size() * 4, 4096);
    for (;;) {
        out.resize(std::min<uint64_t>(cap, UINT32_MAX));
        uint8_t* dst = out.data();
        uint32_t produced = 0, left = 0;
        rc = CDMMDecompressBuffer2Buffer(ctx.h, in.data(), (uint32_t)in.size(), &dst,
                                         (uint32_t)out.size(), codec, &produced, &left);
        if (rc == CDMM_RC_DEST_TOO_SMALL && cap < UINT32_MAX) {
            cap *= 2;
            continue;
        }
        if (rc)
            return fail("CDMMDecompressBuffer2Buffer", rc);
        out.resize(produced);
        return 0;
    }
}

// Feeds the input FEED bytes at a time, the way the block pipeline does: a
// pending area that grows with each read and loses what was consumed.
int decompressProgressive(uint32_t codec, const Bytes& in, Bytes& out, uint32_t feed,
                          uint32_t cap)
{
    Handle ctx;
    CDMMRetCode rc = CDMM_InitModule(nullptr, nullptr, nullptr, &ctx.h, nullptr);
    if (rc)
        return fail("CDMM_InitModule", rc);
    if ((rc = CDMMSetModeProgressive(ctx.h)))
        return fail("CDMMSetModeProgressive", rc);
    Bytes pending, dest(cap ? cap : 1 << 20);
    size_t next = 0;
    uint64_t need = 0;
    for (;;) {
        while (pending.size() < need || (pending.empty() && next < in.size())) {
            if (next == in.size()) {
                std::fprintf(stderr, "zelcdmm_tool: input ends with %zu B, %llu B needed\n",
                             pending.size(), (unsigned long long)need);
                return 3;
            }
            size_t n = std::min<size_t>(feed, in.size() - next);
            pending.insert(pending.end(), in.begin() + next, in.begin() + next + n);
            next += n;
        }
        if (pending.empty())
            return 0;
        uint8_t* dst = dest.data();
        uint32_t produced = 0, count = 0;
        rc = CDMMDecompressBuffer2Buffer(ctx.h, pending.data(), (uint32_t)pending.size(), &dst,
                                         (uint32_t)dest.size(), codec, &produced, &count);
        if (rc == CDMM_RC_NEED_MORE_INPUT) {
            if (count <= pending.size())
                return fail("CDMMDecompressBuffer2Buffer (count not above what was given)", rc);
            need = count;
            continue;
        }
        if (rc == CDMM_RC_DEST_TOO_SMALL && dest.size() < UINT32_MAX / 2) {
            dest.resize(dest.size() * 2);
            continue;
        }
        if (rc)
            return fail("CDMMDecompressBuffer2Buffer", rc);
        if (count >= pending.size())
            return fail("CDMMDecompressBuffer2Buffer (nothing consumed)", rc);
        out.insert(out.end(), dest.begin(), dest.begin() + produced);
        pending.erase(pending.begin(), pending.end() - count);
        need = 0;
    }
}

int step(uint32_t codec, const Bytes& in, uint32_t cap)
{
    Handle ctx;
    CDMMRetCode rc = CDMM_InitModule(nullptr, nullptr, nullptr, &ctx.h, nullptr);
    if (rc || (rc = CDMMSetModeProgressive(ctx.h)))
        return fail("CDMM_InitModule", rc);
    Bytes dest(cap);
    uint8_t* dst = cap ? dest.data() : nullptr;
    uint32_t produced = 0, count = 0;
    rc = CDMMDecompressBuffer2Buffer(ctx.h, in.data(), (uint32_t)in.size(), &dst, cap, codec,
                                     &produced, &count);
    std::printf("rc=%d produced=%u count=%u\n", (int)rc, produced, count);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        usage();
    std::string cmd = argv[1];
    uint32_t codec = number(argv[2]);
    Bytes in, out;
    if (!readFile(argv[3], in)) {
        std::fprintf(stderr, "zelcdmm_tool: cannot read %s\n", argv[3]);
        return 2;
    }
    if (cmd == "step")
        return step(codec, in, argc > 4 ? number(argv[4]) : 1u << 20);
    if (argc < 5)
        usage();
    uint32_t a = argc > 5 ? number(argv[5]) : 0;
    uint32_t b = argc > 6 ? number(argv[6]) : 0;
    int rc;
    if (cmd == "compress")
        rc = compress(codec, in, out, a, b);
    else if (cmd == "decompress")
        rc = a ? decompressProgressive(codec, in, out, a, b) : decompressWhole(codec, in, out);
    else
        usage();
    if (rc)
        return rc;
    if (!writeFile(argv[4], out)) {
        std::fprintf(stderr, "zelcdmm_tool: cannot write %s\n", argv[4]);
        return 2;
    }
    return 0;
}
