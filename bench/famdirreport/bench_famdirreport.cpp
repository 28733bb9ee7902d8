// FamCreateDirectoryRecursiveReportMB over the parents of a tree's files.
//   bench_famdirreport mkdirs LIST   creates every Windows directory path
//                                    listed in the file LIST (one a line, in
//                                    walk order, repeated parents included)
//                                    with one cache; prints the directories
//                                    created
//   bench_famdirreport [benchmark flags] the Google Benchmark case over
//                                    BENCH_LIST (the first iteration creates
//                                    the tree, the later ones find it there)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fam_bench.h"
#include "zel/fam/fam_dirreport.h"

namespace {

// Directories created; exits on the first failure.
uint64_t createAll(FamContext* ctx, const std::vector<std::string>& paths)
{
    FamDirReportCache* cache = nullptr;
    std::vector<char> text;
    uint64_t created = 0;
    for (const auto& p : paths) {
        text.assign(p.begin(), p.end());
        text.push_back(0);
        uint32_t report = 0;
        FamRetCode rc = FamCreateDirectoryRecursiveReportMB(ctx, &cache, text.data(), 0, &report, nullptr);
        if (rc != 0) {
            std::fprintf(stderr, "%s: rc=%u\n", p.c_str(), rc);
            std::exit(1);
        }
        created += report;
    }
    FamFreeCreateDirectoryReportCache(ctx, &cache);
    return created;
}

void BM_CreateParents(benchmark::State& state)
{
    const char* list = std::getenv("BENCH_LIST");
    if (!list) {
        state.SkipWithError("BENCH_LIST not set");
        return;
    }
    auto paths = fambench::readLines(list);
    FamContext* ctx = fambench::openContext();
    for (auto _ : state)
        benchmark::DoNotOptimize(createAll(ctx, paths));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * paths.size()));
    FamCloseModule(&ctx);
}
BENCHMARK(BM_CreateParents)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "mkdirs") == 0) {
        FamContext* ctx = fambench::openContext();
        auto paths = fambench::readLines(argv[2]);
        std::printf("%llu\n", static_cast<unsigned long long>(createAll(ctx, paths)));
        FamCloseModule(&ctx);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
