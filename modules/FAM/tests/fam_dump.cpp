// fam_dump PATH FLAGS: writes an object's record sequence to standard
// output, followed by its standard data when flag 0x1 is absent. PATH is a
// UTF-8 Windows path. Settings for the tests: FAM_DUMP_BUFFER (reader room
// per call, default 1 MiB), FAM_DUMP_DATA_ONLY=1 (standard data only,
// through FamBarReadStandardData).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "zel/fam/fam_bar.h"

namespace {

// Log callback set on the context. It sends the severity and text to standard error, which keeps
// standard output for the dump bytes only. It always returns 0.
ZelRetCode logToStderr(void*, const char*, uint32_t, ZelLogSeverity sev, const char* text)
{
    std::fprintf(stderr, "log(%d): %s\n", static_cast<int>(sev), text);
    return 0;
}

// Loops because write may accept fewer bytes than asked. It returns false on an error or a
// zero-byte write, and true once all n bytes are out. When n is 0 it returns true at once.
bool writeAll(const uint8_t* p, size_t n)
{
    while (n) {
        ssize_t w = ::write(1, p, n);
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: fam_dump PATH FLAGS\n");
        return 2;
    }
    // Base 0 accepts decimal, 0x hex or leading-0 octal, so "0x1" works. The same value goes to
    // the open call and to the FAM_BAR_DATA_IN_STREAMS test below.
    const uint32_t flags = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0));
    const char* room = std::getenv("FAM_DUMP_BUFFER");
    const uint32_t size = room ? static_cast<uint32_t>(std::strtoul(room, nullptr, 0)) : (1u << 20);
    const char* dataOnly = std::getenv("FAM_DUMP_DATA_ONLY");
    FamContext* ctx = nullptr;
    if (FamInitModule(nullptr, nullptr, nullptr, &ctx, nullptr, 0) != 0)
        return 2;
    FamSetEncoding(ctx, 1);
    FamSetLogCb(ctx, logToStderr, nullptr);
    FamBarHandle* h = nullptr;
    // Opens with access 1, the mode famaltbuf also uses for its reading commands.
    FamRetCode rc = FamBarOpenMB(ctx, argv[1], 1, flags, &h);
    if (rc != 0) {
        std::fprintf(stderr, "open rc=%u\n", rc);
        FamCloseModule(&ctx);
        return 1;
    }
    std::vector<uint8_t> buf(size ? size : 1);
    int status = 0;
    if (!(dataOnly && dataOnly[0] == '1')) {
        // Each call places up to size bytes of the record sequence. A call that places 0 bytes
        // marks its end.
        for (;;) {
            uint32_t placed = 0;
            rc = FamBarReadAlternateStreams(ctx, h, buf.data(), size, &placed);
            if (rc != 0) {
                std::fprintf(stderr, "streams rc=%u\n", rc);
                status = 1;
                break;
            }
            if (placed == 0)
                break;
            if (!writeAll(buf.data(), placed)) {
                status = 1;
                break;
            }
        }
    }
    // Standard data is read only after the streams succeeded or were skipped, and only when the
    // flag does not say the data lies in the streams.
    if (status == 0 && !(flags & FAM_BAR_DATA_IN_STREAMS)) {
        // This buffer is a fixed 1 MiB, whatever FAM_DUMP_BUFFER says.
        std::vector<uint8_t> data(1u << 20);
        for (;;) {
            uint32_t got = 0;
            rc = FamBarReadStandardData(ctx, h, data.data(), static_cast<uint32_t>(data.size()), nullptr, &got);
            if (rc != 0) {
                std::fprintf(stderr, "data rc=%u\n", rc);
                status = 1;
                break;
            }
            if (got == 0 || !writeAll(data.data(), got))
                break;
        }
    }
    // The handle is closed before the module, because the close still needs the context.
    FamBarClose(ctx, h);
    FamCloseModule(&ctx);
    return status;
}
