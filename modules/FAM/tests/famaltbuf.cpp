// Command-line front of the alternate-stream buffer, for the oracles and
// the demo. PATH is a UTF-8 Windows path; binary buffers go to standard
// output or come from standard input; messages go to standard error. The
// exit status is the call's FamRetCode (capped at 255).
//   zel_famaltbuf get PATH FLAGS TYPE   an object's streams, compressed
//   zel_famaltbuf decompress            the plain form of a buffer
//   zel_famaltbuf set PATH FLAGS        a buffer's streams written onto a
//                                       new object
//   zel_famaltbuf xwrite PATH FLAGS     a buffer kept in the object's
//                                       attribute
//   zel_famaltbuf xread PATH FLAGS      the buffer kept there
//   zel_famaltbuf fromstat PATH         a buffer of the object's stat record
//   zel_famaltbuf stat                  the stat record of a buffer, as text
//   zel_famaltbuf owner                 owner and group of a plain buffer
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zel/fam/fam_altbuffer.h"
#include "zel/fam/zelfam.h"

namespace {

ZelRetCode logToStderr(void*, const char*, uint32_t, ZelLogSeverity sev, const char* text)
{
    std::fprintf(stderr, "log(%d): %s\n", static_cast<int>(sev), text);
    return 0;
}

std::vector<uint8_t> readAll()
{
    std::vector<uint8_t> b;
    uint8_t chunk[65536];
    for (;;) {
        ssize_t n = ::read(0, chunk, sizeof chunk);
        if (n <= 0)
            break;
        b.insert(b.end(), chunk, chunk + n);
    }
    return b;
}

void writeAll(const void* p, size_t n)
{
    auto* c = static_cast<const uint8_t*>(p);
    while (n) {
        ssize_t w = ::write(1, c, n);
        if (w <= 0)
            return;
        c += w;
        n -= static_cast<size_t>(w);
    }
}

uint32_t num(const char* s) { return static_cast<uint32_t>(std::strtoul(s, nullptr, 0)); }

int run(FamContext* ctx, int argc, char** argv)
{
    const std::string cmd = argv[1];
    FamRetCode rc = 0;
    if (cmd == "decompress") {
        auto in = readAll();
        void* plain = nullptr;
        uint32_t n = 0, allocated = 0;
        rc = FamDecompressAltStreams(ctx, in.data(), static_cast<uint32_t>(in.size()), &plain, &n, &allocated);
        if (!rc)
            writeAll(plain, n);
        if (allocated)
            FamMemFree(ctx, plain);
        return rc;
    }
    if (argc < 3)
        return 13;
    if (argc < 4)
        return 13;
    const uint32_t flags = num(argv[3]);
    const uint32_t access = cmd == "set" ? 2 : 1;
    FamBarHandle* h = nullptr;
    if ((rc = FamBarOpenMB(ctx, argv[2], access, flags, &h))) {
        std::fprintf(stderr, "open rc=%u\n", rc);
        return rc;
    }
    if (cmd == "get" && argc > 4) {
        void* out = nullptr;
        uint32_t n = 0;
        rc = FamGetCompressedAlternateStreams(ctx, h, &out, &n, num(argv[4]));
        if (!rc) {
            writeAll(out, n);
            FamReleaseCompBuffer(ctx, h);
        }
    } else if (cmd == "set") {
        auto in = readAll();
        rc = FamSetCompressedAlternateStreams(ctx, h, in.data(), static_cast<uint32_t>(in.size()));
    } else {
        rc = 13;
    }
    FamRetCode closed = FamBarClose(ctx, h);
    return rc ? rc : closed;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: zel_famaltbuf COMMAND [PATH FLAGS [TYPE]]\n");
        return 2;
    }
    FamContext* ctx = nullptr;
    if (ZelFamInit(nullptr, nullptr, nullptr, &ctx, nullptr, 0))
        return 2;
    FamSetLogCb(ctx, logToStderr, nullptr);
    int rc = run(ctx, argc, argv);
    ZelFamClose(&ctx);
    return rc > 255 ? 255 : rc;
}
