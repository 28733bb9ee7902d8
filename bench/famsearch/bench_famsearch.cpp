// Benchmarks of the search by criteria and the directory comparison.
//   bench_famsearch search ROOT       "*.txt", files, size >= 1024, no limit;
//                                     prints rc and the result count
//   bench_famsearch compare A B       options 15, type mask 7; prints rc and
//                                     the report count
//   bench_famsearch resident          resident and virtual growth of a new
//                                     search context (KiB)
//   bench_famsearch [benchmark flags] the Google Benchmark cases (matcher)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "fam_bench.h"
#include "zel/fam/fam.h"
#include "zel/fam/fam_search.h"
#include "zel/win/search.h"

namespace {

// Runs one search under ROOT with three criteria and no limit, printing rc and the result count.
// It exits with 0 only when rc is 0.
int search(const char* root)
{
    FamContext* ctx = fambench::openContext();
    FamSearchCtx* s = nullptr;
    if (FamInitSearchObjectByCriteriaContext(ctx, &s, 0) != 0)
        return 1;
    const char* pattern = "*.txt";
    // The name criterion carries the pattern's address as an integer, so the pattern must outlive
    // the call; a string literal does.
    FamSearchCriterion crit[3] = {{FAM_SEARCH_NAME, FAM_SEARCH_IS, reinterpret_cast<uintptr_t>(pattern)},
                                  {FAM_SEARCH_TYPE, FAM_SEARCH_IS, 1},
                                  {FAM_SEARCH_SIZE, FAM_SEARCH_AT_LEAST, 1024}};
    FamSearchResult* r = nullptr;
    FamSearchDenied* d = nullptr;
    uint64_t nr = 0, nd = 0;
    // The count 3 must match crit's length.
    FamRetCode rc = FamSearchObjectByCriteriaMB(ctx, &s, root, 0, crit, 3, 0, 0, &r, &nr, &d, &nd);
    std::printf("%u %llu\n", rc, static_cast<unsigned long long>(nr));
    FamFreeSearchObjectByCriteriaContext(ctx, &s);
    FamCloseModule(&ctx);
    return rc == 0 ? 0 : 1;
}

// Adds one per report to the caller's uint64_t and ignores the report itself.
uint32_t countReport(void* user, const FamEncodedPath*, uint32_t, FamCompareEntry*, const FamEncodedPath*,
                     uint32_t, FamDirEntry*, uint32_t, uint32_t)
{
    ++*static_cast<uint64_t*>(user);
    return 0;
}

int compare(const char* a, const char* b)
{
    FamContext* ctx = fambench::openContext();
    uint64_t n = 0;
    FamRetCode rc = FamCompareDirectoryMB(ctx, a, b, 0, 7, 15, nullptr, 0, &n, countReport);
    std::printf("%u %llu\n", rc, static_cast<unsigned long long>(n));
    FamCloseModule(&ctx);
    return rc == 0 ? 0 : 1;
}

// Finds the /proc/self/status line starting with key; rfind at position 0 is a prefix test. atol
// skips the spaces and stops at " kB". Returns -1 when no line matches.
long statusKiB(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

int resident()
{
    FamContext* ctx = fambench::openContext();
    // Baselines are taken after the FAM context exists, so the difference covers only the search
    // context.
    long rss = statusKiB("VmRSS:"), vm = statusKiB("VmSize:");
    FamSearchCtx* s = nullptr;
    if (FamInitSearchObjectByCriteriaContext(ctx, &s, 0) != 0)
        return 1;
    std::printf("%ld %ld\n", statusKiB("VmRSS:") - rss, statusKiB("VmSize:") - vm);
    FamFreeSearchObjectByCriteriaContext(ctx, &s);
    FamCloseModule(&ctx);
    return 0;
}

void BM_MatchTxt(benchmark::State& state)
{
    const char16_t* names[] = {u"report-2024.TXT", u"archive.tar.gz", u"notes.txt", u"\u00e9t\u00e9.txt.bak"};
    size_t i = 0, hits = 0;
    for (auto _ : state)
        hits += win::PathMatchSpecW(names[i++ & 3], u"*.txt") ? 1 : 0;
    benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_MatchTxt);

void BM_MatchList(benchmark::State& state)
{
    size_t hits = 0;
    for (auto _ : state)
        hits += win::PathMatchSpecW(u"Quarterly Results 2024 (final).xlsx", u"*.doc; *.docx; *.xls?; q*20??*") ? 1 : 0;
    benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_MatchList);

} // namespace

int main(int argc, char** argv)
{
    // The >= checks ignore any extra arguments.
    if (argc >= 3 && std::strcmp(argv[1], "search") == 0)
        return search(argv[2]);
    if (argc >= 4 && std::strcmp(argv[1], "compare") == 0)
        return compare(argv[2], argv[3]);
    if (argc >= 2 && std::strcmp(argv[1], "resident") == 0)
        return resident();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
