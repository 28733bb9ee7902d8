// fam_restore PATH FLAGS: rebuilds an object from a dump of fam_dump read
// on standard input: the record sequence, then the standard data that
// follows it. PATH is a UTF-8 Windows path. FAM_RESTORE_CHUNK sets the
// bytes handed to each call (default 1 MiB), FAM_RESTORE_STATUS an object
// status given before the close.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "zel/fam/fam_bar.h"

namespace {

ZelRetCode logToStderr(void*, const char*, uint32_t, ZelLogSeverity sev, const char* text)
{
    std::fprintf(stderr, "log(%d): %s\n", static_cast<int>(sev), text);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: fam_restore PATH FLAGS\n");
        return 2;
    }
    const uint32_t flags = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0));
    const char* chunkEnv = std::getenv("FAM_RESTORE_CHUNK");
    uint32_t chunk = chunkEnv ? static_cast<uint32_t>(std::strtoul(chunkEnv, nullptr, 0)) : (1u << 20);
    if (!chunk)
        chunk = 1;
    FamContext* ctx = nullptr;
    if (FamInitModule(nullptr, nullptr, nullptr, &ctx, nullptr, 0) != 0)
        return 2;
    FamSetEncoding(ctx, 1);
    FamSetLogCb(ctx, logToStderr, nullptr);
    FamBarHandle* h = nullptr;
    FamRetCode rc = FamBarOpenMB(ctx, argv[1], 2, flags, &h);
    if (rc != 0) {
        std::fprintf(stderr, "open rc=%u\n", rc);
        FamCloseModule(&ctx);
        return 1;
    }
    std::vector<uint8_t> buf(1u << 20);
    bool inStreams = true;
    int status = 0;
    for (;;) {
        ssize_t n = ::read(0, buf.data(), buf.size());
        if (n < 0) {
            status = 1;
            break;
        }
        if (n == 0)
            break;
        uint32_t at = 0;
        while (at < static_cast<uint32_t>(n) && status == 0) {
            uint32_t give = std::min<uint32_t>(chunk, static_cast<uint32_t>(n) - at), used = 0;
            if (inStreams) {
                rc = FamBarWriteAlternateStreams(ctx, h, buf.data() + at, give, &used);
                if (rc != 0) {
                    std::fprintf(stderr, "streams rc=%u\n", rc);
                    status = 1;
                    break;
                }
                if (used < give)
                    inStreams = false; // the end record was consumed
            } else {
                rc = FamBarWriteStandardData(ctx, h, buf.data() + at, give, nullptr, &used);
                if (rc != 0 || used == 0) {
                    std::fprintf(stderr, "data rc=%u\n", rc);
                    status = 1;
                    break;
                }
            }
            at += used;
        }
        if (status)
            break;
    }
    if (const char* st = std::getenv("FAM_RESTORE_STATUS"))
        FamSetObjectStatus(ctx, h, static_cast<uint32_t>(std::strtoul(st, nullptr, 0)));
    FamBarClose(ctx, h);
    FamCloseModule(&ctx);
    return status;
}
