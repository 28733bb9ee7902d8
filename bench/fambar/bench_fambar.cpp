// Backup handles over many objects in one process, for the comparison with
// tar, and standard data of one large file, for the comparison with dd.
//   bench_fambar dump LIST FLAGS     every object's records (and data) to stdout
//   bench_fambar restore LIST        rebuilds the objects of LIST from stdin
//                                    (sequences made with flag 0x1)
//   bench_fambar read PATH           standard data in 1 MiB reads
//   bench_fambar write PATH MIB      MIB MiB of standard data from a 1 MiB buffer
// read and write print "BYTES bytes, SECONDS s" on standard error: the
// transfer from the open to the close, as dd reports its copy.
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fam_bench.h"
#include "zel/fam/fam_bar.h"

namespace {

bool writeOut(const uint8_t* p, size_t n)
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

// Output gathered in blocks, as an archiver writes its medium (tar writes
// 10 KiB records): one write per megabyte, not one per record.
std::vector<uint8_t> gOut;
bool flushOut()
{
    bool ok = writeOut(gOut.data(), gOut.size());
    gOut.clear();
    return ok;
}
bool put(const uint8_t* p, size_t n)
{
    if (gOut.capacity() < (2u << 20))
        gOut.reserve(2u << 20);
    gOut.insert(gOut.end(), p, p + n);
    return gOut.size() < (1u << 20) || flushOut();
}

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void reportTransfer(uint64_t bytes, double start)
{
    std::fprintf(stderr, "%llu bytes, %.6f s\n", static_cast<unsigned long long>(bytes), now() - start);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    FamContext* ctx = nullptr;
    if (FamInitModule(nullptr, nullptr, nullptr, &ctx, nullptr, 0) != 0)
        return 2;
    FamSetEncoding(ctx, 1);
    const std::string mode = argv[1];
    // A page-aligned buffer left untouched until the first transfer, as dd
    // has: the kernel copies faster into aligned pages, and no megabyte of
    // zeros is written before the first read.
    struct Buffer {
        uint8_t* p = static_cast<uint8_t*>(std::aligned_alloc(4096, 1u << 20));
        ~Buffer() { std::free(p); }
        uint8_t* data() const { return p; }
        size_t size() const { return 1u << 20; }
    } buf;
    if (!buf.p)
        return 2;
    int status = 0;
    if (mode == "dump" && argc > 3) {
        uint32_t flags = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 0));
        for (const std::string& p : fambench::readLines(argv[2])) {
            FamBarHandle* h = nullptr;
            if (FamBarOpenMB(ctx, p.c_str(), 1, flags, &h) != 0) {
                status = 1;
                continue;
            }
            uint32_t n = 0;
            while (FamBarReadAlternateStreams(ctx, h, buf.data(), static_cast<uint32_t>(buf.size()), &n) == 0 && n)
                put(buf.data(), n);
            if (!(flags & 0x1))
                while (FamBarReadStandardData(ctx, h, buf.data(), static_cast<uint32_t>(buf.size()), nullptr, &n) == 0 &&
                       n)
                    put(buf.data(), n);
            FamBarClose(ctx, h);
        }
    } else if (mode == "restore") {
        std::vector<std::string> targets = fambench::readLines(argv[2]);
        size_t next = 0, have = 0, at = 0;
        FamBarHandle* h = nullptr;
        while (next < targets.size() || h) {
            if (at == have) {
                ssize_t r = ::read(0, buf.data(), buf.size());
                if (r <= 0)
                    break;
                have = static_cast<size_t>(r);
                at = 0;
            }
            if (!h && FamBarOpenMB(ctx, targets[next++].c_str(), 2, 0, &h) != 0) {
                status = 1;
                break;
            }
            uint32_t used = 0;
            uint32_t give = static_cast<uint32_t>(have - at);
            if (FamBarWriteAlternateStreams(ctx, h, buf.data() + at, give, &used) != 0) {
                status = 1;
                break;
            }
            at += used;
            if (used < give || (used == 0 && give == 0)) {
                FamBarClose(ctx, h);
                h = nullptr;
            }
        }
        if (h)
            FamBarClose(ctx, h);
    } else if (mode == "read") {
        const double start = now();
        FamBarHandle* h = nullptr;
        if (FamBarOpenMB(ctx, argv[2], 1, 0, &h) != 0)
            return 1;
        uint32_t n = 0;
        uint64_t total = 0;
        while (FamBarReadStandardData(ctx, h, buf.data(), static_cast<uint32_t>(buf.size()), nullptr, &n) == 0 && n)
            total += n;
        FamBarClose(ctx, h);
        reportTransfer(total, start);
    } else if (mode == "write" && argc > 3) {
        std::memset(buf.data(), 0, buf.size());
        const double start = now();
        FamBarHandle* h = nullptr;
        if (FamBarOpenMB(ctx, argv[2], 2, 0, &h) != 0)
            return 1;
        uint64_t mib = std::strtoull(argv[3], nullptr, 0);
        uint32_t n = 0;
        uint64_t total = 0;
        for (uint64_t i = 0; i < mib && status == 0; ++i) {
            if (FamBarWriteStandardData(ctx, h, buf.data(), static_cast<uint32_t>(buf.size()), nullptr, &n) != 0)
                status = 1;
            total += n;
        }
        FamBarClose(ctx, h);
        reportTransfer(total, start);
    } else {
        status = 2;
    }
    flushOut();
    FamCloseModule(&ctx);
    return status;
}
