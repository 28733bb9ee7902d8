/* Buffered writes of the emulated tape: blocks of 524,288 bytes written
 * from pieces of several sizes into a scratch tape directory. */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "zel/ltfs/Ltfs_VirtualDevice.h"

static void BM_TapeWrite(benchmark::State& state)
{
    char tmpl[] = "/tmp/zel-bench-tapeXXXXXX";
    std::string dir = mkdtemp(tmpl);
    Ltfs_Logger logger;
    Ltfs_VirtualDevice dev(&logger, dir);
    dev.mkpartitions();
    const size_t piece = static_cast<size_t>(state.range(0));
    std::vector<char> data(piece, 'x');
    const size_t total = 64u << 20;
    for (auto _ : state) {
        dev.seek(Ltfs_TapePosition(nullptr, 1, 0));
        for (size_t done = 0; done < total; done += piece)
            dev.write(data.data(), static_cast<unsigned>(piece));
        dev.writeFM(1);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_TapeWrite)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
