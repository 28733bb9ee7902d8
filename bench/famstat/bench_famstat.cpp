// FamStatObjMB over every file of a tree.
//   bench_famstat tree LIST FLAGS   states every Windows path listed in the
//                                   file LIST (one a line), prints a checksum
//   bench_famstat [benchmark flags] the Google Benchmark case (BENCH_LIST)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fam_bench.h"
#include "zel/fam/fam_obj.h"

namespace {

// Adds size, modification time, file id and 1 for a present owner name for each path whose stat
// succeeds. The stat memory is freed after every call, whether it succeeded or failed.
uint64_t statAll(FamContext* ctx, const std::vector<std::string>& paths, uint32_t flags)
{
    uint64_t sum = 0;
    for (const auto& p : paths) {
        FamStat st;
        if (FamStatObjMB(ctx, p.c_str(), flags, &st) == 0)
            sum += st.size + st.modificationTime + st.fileId + (st.ownerName ? 1 : 0);
        FamFreeStatMemory(ctx, &st);
    }
    return sum;
}

// 0x1E7 (487); the tree command takes its flags from the command line instead.
constexpr uint32_t kFlags = 0x1 | 0x2 | 0x4 | 0x20 | 0x40 | 0x80 | 0x100;

void BM_StatTree(benchmark::State& state)
{
    const char* list = std::getenv("BENCH_LIST");
    if (!list) {
        state.SkipWithError("BENCH_LIST not set");
        return;
    }
    auto paths = fambench::readLines(list);
    FamContext* ctx = fambench::openContext();
    for (auto _ : state)
        benchmark::DoNotOptimize(statAll(ctx, paths, kFlags));
    // One item per path, per iteration.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * paths.size()));
    FamCloseModule(&ctx);
}
BENCHMARK(BM_StatTree)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "tree") == 0) {
        FamContext* ctx = fambench::openContext();
        auto paths = fambench::readLines(argv[2]);
        std::printf("%llu\n", static_cast<unsigned long long>(
                                  statAll(ctx, paths, static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 0)))));
        FamCloseModule(&ctx);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
