// Benchmarks of the file access layer.
//   bench_fam list DIR quick|full   one FamListDirWithStatMB walk, prints the count
//   bench_fam codec FILE             every line through the name codec and back
//   bench_fam format FILE            every line through FormatPath
//   bench_fam [benchmark flags]      the Google Benchmark cases (BENCH_DIR)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fam_bench.h"
#include "zel/fam/fam.h"
#include "zel/win/names.h"

namespace {

// Adds each entry's size and modification time to the caller's uint64_t, so the walk has a result
// the optimiser cannot drop.
uint32_t countEntry(void* user, FamDirEntry* e)
{
    auto* sum = static_cast<uint64_t*>(user);
    *sum += e->stat.size + e->stat.modificationTime;
    return 0;
}

// Runs one walk with the quick or the full flag set and prints rc and the sum. It exits with 0
// only when rc is 0.
int list(const char* dir, bool quick)
{
    FamContext* ctx = fambench::openContext();
    uint64_t sum = 0;
    // These two flag values are the ones BM_ListQuick and BM_ListFull use, so command-line and
    // benchmark figures describe the same walk.
    FamRetCode rc = FamListDirWithStatMB(ctx, dir, quick ? 0x80000060u : 0x160u, &sum, countEntry);
    FamCloseModule(&ctx);
    std::printf("%u %llu\n", rc, static_cast<unsigned long long>(sum));
    return rc == 0 ? 0 : 1;
}

// Binary mode with getline strips only '\n', so CRLF files keep a trailing '\r' on each line. A
// missing file yields no lines.
std::vector<std::string> lines(const char* file)
{
    std::vector<std::string> v;
    std::ifstream in(file, std::ios::binary);
    std::string l;
    while (std::getline(in, l))
        v.push_back(l);
    return v;
}

// Sends each line to UTF-16 and back and prints the total bytes of the round-tripped names. An
// empty or missing file prints 0.
int codec(const char* file)
{
    size_t bytes = 0;
    std::u16string w;
    std::string back;
    for (const auto& l : lines(file)) {
        w.clear();
        back.clear();
        win::NameFromUnix(l, w);
        win::NameToUnix(w, back);
        bytes += back.size();
    }
    std::printf("%zu\n", bytes);
    return 0;
}

int format(const char* file)
{
    FamContext* ctx = fambench::openContext();
    size_t units = 0;
    std::u16string w;
    for (const auto& l : lines(file)) {
        // Widens each byte to one char16_t with no UTF-8 decoding, so only ASCII lines arrive
        // unchanged.
        w.assign(l.begin(), l.end());
        char16_t* out = nullptr;
        uint32_t allocated = 0;
        // Only successful calls add to the count of UTF-16 units produced.
        if (FormatPath(ctx, w.c_str(), 0, &out, &allocated) == 0)
            units += std::char_traits<char16_t>::length(out);
    }
    FamCloseModule(&ctx);
    std::printf("%zu\n", units);
    return 0;
}

void BM_ListQuick(benchmark::State& s)
{
    // Walks the directory named by BENCH_DIR, or the current directory when it is unset.
    const char* dir = std::getenv("BENCH_DIR");
    FamContext* ctx = fambench::openContext();
    for (auto _ : s) {
        uint64_t sum = 0;
        FamListDirWithStatMB(ctx, dir ? dir : ".", 0x80000060u, &sum, countEntry);
        benchmark::DoNotOptimize(sum);
    }
    FamCloseModule(&ctx);
}
BENCHMARK(BM_ListQuick)->Unit(benchmark::kMillisecond);

void BM_ListFull(benchmark::State& s)
{
    const char* dir = std::getenv("BENCH_DIR");
    FamContext* ctx = fambench::openContext();
    for (auto _ : s) {
        uint64_t sum = 0;
        FamListDirWithStatMB(ctx, dir ? dir : ".", 0x160u, &sum, countEntry);
        benchmark::DoNotOptimize(sum);
    }
    FamCloseModule(&ctx);
}
BENCHMARK(BM_ListFull)->Unit(benchmark::kMillisecond);

void BM_NameCodec(benchmark::State& s)
{
    // UTF-8 with multi-byte accented letters, so the codec handles non-ASCII on every pass.
    std::string name = "caf\xc3\xa9-r\xc3\xa9sum\xc3\xa9-2024.txt";
    std::u16string w;
    std::string back;
    for (auto _ : s) {
        w.clear();
        back.clear();
        win::NameFromUnix(name, w);
        win::NameToUnix(w, back);
        benchmark::DoNotOptimize(back.data());
    }
}
BENCHMARK(BM_NameCodec);

void BM_FormatPath(benchmark::State& s)
{
    FamContext* ctx = fambench::openContext();
    // Contains "." and ".." components and a space.
    const char16_t* p = u"C:\\data\\projects\\.\\2024\\..\\2025\\report final.docx";
    for (auto _ : s) {
        char16_t* out = nullptr;
        uint32_t allocated = 0;
        FormatPath(ctx, p, 0, &out, &allocated);
        benchmark::DoNotOptimize(out);
    }
    FamCloseModule(&ctx);
}
BENCHMARK(BM_FormatPath);

} // namespace

int main(int argc, char** argv)
{
    // Each subcommand needs an exact argument count; anything else goes to Google Benchmark as
    // flags.
    if (argc == 4 && std::strcmp(argv[1], "list") == 0)
        return list(argv[2], std::strcmp(argv[3], "quick") == 0);
    if (argc == 3 && std::strcmp(argv[1], "codec") == 0)
        return codec(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "format") == 0)
        return format(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
