// Benchmarks of libzeli18n.
//
//   i18n_bench [google benchmark flags]   micro-benchmarks on one path
//   i18n_bench roundtrip FILE             UTF-8 -> UTF-16 -> UTF-8 of every
//                                         line; prints the seconds it took
//   i18n_bench nfc FILE                   NFC of every line to stdout
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "zel/zel_i18n.h"

namespace {

// Fixed UTF-8 input shared by every micro-benchmark; its strlen is the byte count each throughput
// figure is based on.
const char* kPath = "C:\\Users\\andr\xC3\xA9\\Documents\\Projets 2026\\R\xC3\xA9sum\xC3\xA9s\\"
                    "na\xC3\xAFve caf\xC3\xA9\\\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\\notes-final.txt";

// Scopes the library context so it is set up before a benchmark's loop or a file run starts and
// closed by the destructor on every return.
struct Context {
    I18nContext* ctx = nullptr;
    Context() { I18nInitModule(nullptr, nullptr, nullptr, nullptr, &ctx); }
    ~Context() { I18nCloseModule(&ctx); }
};

// One round trip; false on failure.
bool roundTrip(I18nContext* ctx, const char* utf8)
{
    void* wide = nullptr;
    void* back = nullptr;
    uint64_t len = 0;
    // Each conversion sets its flag when it hands back memory the caller must free; a buffer whose
    // flag stays zero is never passed to I18nMemFree.
    uint32_t a1 = 0, a2 = 0;
    // Encoding 1 to 2 here and 2 to 1 below make the UTF-8 to UTF-16 to UTF-8 round trip the usage
    // text describes.
    if (I18NChangeEncoding(ctx, utf8, 1, &wide, &len, 2, &a1) != 0)
        return false;
    // len is reused, so this call overwrites the first length; the wide buffer is still released
    // below when this conversion fails.
    const bool ok = I18NChangeEncoding(ctx, wide, 2, &back, &len, 1, &a2) == 0;
    if (a1)
        I18nMemFree(ctx, wide);
    if (a2)
        I18nMemFree(ctx, back);
    return ok;
}

void BM_RoundTrip(benchmark::State& state)
{
    Context c;
    for (auto _ : state)
        benchmark::DoNotOptimize(roundTrip(c.ctx, kPath));
    // A path of n bytes run for 1,000 iterations reports 1,000 × n bytes processed.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * std::strlen(kPath)));
}
BENCHMARK(BM_RoundTrip);

void BM_Nfc(benchmark::State& state)
{
    Context c;
    for (auto _ : state) {
        char* out = nullptr;
        uint32_t alloc = 0;
        I18nNormalize(c.ctx, kPath, 1, &out, &alloc);
        if (alloc)
            I18nMemFree(c.ctx, out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * std::strlen(kPath)));
}
BENCHMARK(BM_Nfc);

void BM_PathEncodeRaw(benchmark::State& state)
{
    Context c;
    // One library-allocated buffer is passed to every call and freed once after the loop, so the
    // allocation stays out of the timing.
    char* out = static_cast<char*>(I18nMemAlloc(c.ctx, I18N_RAW_BUFFER_SIZE));
    const std::string path = std::string(kPath) + "\\caf\xE9";
    for (auto _ : state) {
        uint32_t marker = 0, alloc = 0;
        benchmark::DoNotOptimize(I18NPathEncodeRaw(c.ctx, path.c_str(), &marker, &out, &alloc, 0));
    }
    I18nMemFree(c.ctx, out);
}
BENCHMARK(BM_PathEncodeRaw);

std::vector<std::string> readLines(const char* file)
{
    // Binary mode keeps a carriage return before the newline inside the line; empty lines are kept
    // too.
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

int fileRoundTrip(const char* file)
{
    const std::vector<std::string> lines = readLines(file);
    Context c;
    // Lines are read before the clock starts, so only the conversions are timed; the first failing
    // line ends the run with 1 and prints no time.
    const auto t0 = std::chrono::steady_clock::now();
    for (const std::string& l : lines)
        if (!roundTrip(c.ctx, l.c_str()))
            return 1;
    const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
    std::printf("%.6f\n", dt.count());
    return 0;
}

int fileNfc(const char* file)
{
    std::ifstream in(file, std::ios::binary);
    Context c;
    std::string line, out;
    while (std::getline(in, line)) {
        char* res = nullptr;
        uint32_t alloc = 0;
        if (I18nNormalize(c.ctx, line.c_str(), 1, &res, &alloc) != 0)
            return 1;
        // The result is copied into out before it is freed.
        out += res;
        out += '\n';
        if (alloc)
            I18nMemFree(c.ctx, res);
        // Output goes out in chunks once the buffer passes 1 MiB (1,048,576 bytes), plus the
        // remainder after the last line.
        if (out.size() > (1u << 20)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // File modes are matched before Google Benchmark parses argv, so their words are never read as
    // benchmark flags.
    if (argc == 3 && std::strcmp(argv[1], "roundtrip") == 0)
        return fileRoundTrip(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "nfc") == 0)
        return fileNfc(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
