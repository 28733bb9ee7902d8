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
    if (cmd == "stat") {
        auto in = readAll();
        FamStat st{};
        rc = FamGetStatFromAlternateStreams(ctx, static_cast<uint32_t>(in.size()), in.data(), &st);
        if (rc)
            return rc;
        std::printf("type %u\nsize %llu\natime %llu\nmtime %llu\nctime %llu\nencoding %u\nattributes %u\n"
                    "mode %o\nuid %u\ngid %u\nowner %s\ngroup %s\nlink %s\n",
                    st.type, static_cast<unsigned long long>(st.size),
                    static_cast<unsigned long long>(st.accessTime),
                    static_cast<unsigned long long>(st.modificationTime),
                    static_cast<unsigned long long>(st.creationTime), st.encoding, st.attributes, st.mode,
                    st.uid, st.gid, st.ownerName ? static_cast<char*>(st.ownerName) : "(null)",
                    st.groupName ? static_cast<char*>(st.groupName) : "(null)",
                    st.type == 3 && st.u.linkTarget ? static_cast<char*>(st.u.linkTarget) : "(null)");
        FamFreeStatMemory(ctx, &st);
        return 0;
    }
    if (cmd == "owner") {
        auto in = readAll();
        char* owner = nullptr;
        char* group = nullptr;
        rc = FamGetUserInfoFromAlternateStreams(ctx, static_cast<uint32_t>(in.size()), in.data(), &owner, &group);
        if (!rc)
            std::printf("owner %s\ngroup %s\n", owner ? owner : "(null)", group ? group : "(null)");
        FamMemFree(ctx, owner);
        FamMemFree(ctx, group);
        return rc;
    }
    if (argc < 3)
        return 13;
    if (cmd == "fromstat") {
        FamStat st{};
        rc = ZelFamStatObjMB(ctx, argv[2], 0x4 | 0x20 | 0x40 | 0x80 | 0x100, &st);
        if (rc)
            return rc;
        void* out = nullptr;
        uint32_t n = 0;
        rc = FamGetAlternateStreamsFromStat(ctx, &st, &n, &out);
        if (!rc)
            writeAll(out, n);
        FamMemFree(ctx, out);
        FamFreeStatMemory(ctx, &st);
        return rc;
    }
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
    } else if (cmd == "xwrite") {
        auto in = readAll();
        rc = FamWriteAltStreamsInXattr(ctx, h, in.data(), static_cast<uint32_t>(in.size()));
    } else if (cmd == "xread") {
        void* out = nullptr;
        uint32_t n = 0;
        rc = FamReadAltStreamsFromXattr(ctx, h, &out, &n);
        if (!rc)
            writeAll(out, n);
        FamMemFree(ctx, out);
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
