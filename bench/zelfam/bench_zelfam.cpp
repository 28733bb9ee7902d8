// Benchmarks of the global-path layer.
//   bench_zelfam convert FILE   every path of FILE (UTF-16LE, one per line)
//                               to UTF-8 and back through the context's
//                               converters; prints the bytes produced
//   bench_zelfam list DIR       one ZelFamListDirMB; prints the count
//   bench_zelfam [benchmark flags]  the Google Benchmark cases
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "zel/fam/zelfam.h"

namespace {

FamContext* open()
{
    FamContext* ctx = nullptr;
    if (ZelFamInit(nullptr, nullptr, nullptr, &ctx, nullptr, 0) != 0)
        std::exit(2);
    FamSetLogLevel(ctx, 0);
    return ctx;
}

// The whole file, each line ending in a terminator instead of its newline.
std::u16string paths(const char* file)
{
    std::u16string all;
    if (FILE* f = std::fopen(file, "rb")) {
        std::fseek(f, 0, SEEK_END);
        all.resize(size_t(std::ftell(f)) / 2);
        std::fseek(f, 0, SEEK_SET);
        if (std::fread(all.data(), 2, all.size(), f) != all.size())
            all.clear();
        std::fclose(f);
    }
    for (char16_t& u : all)
        if (u == u'\n')
            u = 0;
    return all;
}

// One path there and back in the caller's buffers; the bytes produced.
size_t roundTrip(FamContext* ctx, const char16_t* p, std::vector<char>& b8, std::vector<char16_t>& b16)
{
    char* o8 = b8.data();
    uint32_t n8 = uint32_t(b8.size());
    FamRetCode rc = FamUtf16ToUtf8Cb(ctx, p, &o8, &n8);
    if (rc == ZEL_FAM_RC_ERR_NO_BUF) {
        b8.resize(n8);
        o8 = b8.data();
        rc = FamUtf16ToUtf8Cb(ctx, p, &o8, &n8);
    }
    if (rc)
        std::exit(3);
    char16_t* o16 = b16.data();
    uint32_t n16 = uint32_t(b16.size() * 2);
    rc = FamUtf8ToUtf16Cb(ctx, o8, &o16, &n16);
    if (rc == ZEL_FAM_RC_ERR_NO_BUF) {
        b16.resize(n16 / 2 + 1);
        o16 = b16.data();
        rc = FamUtf8ToUtf16Cb(ctx, o8, &o16, &n16);
    }
    if (rc)
        std::exit(3);
    return n8 + n16;
}

int convert(const char* file)
{
    auto all = paths(file);
    FamContext* ctx = open();
    std::vector<char> b8(4096);
    std::vector<char16_t> b16(4096);
    size_t total = 0;
    for (size_t at = 0; at < all.size(); at += std::char_traits<char16_t>::length(all.data() + at) + 1)
        total += roundTrip(ctx, all.data() + at, b8, b16);
    ZelFamClose(&ctx);
    std::printf("%zu\n", total);
    return 0;
}

int list(const char* dir)
{
    FamContext* ctx = open();
    uint32_t n = 0, rejected = 0;
    char** names = nullptr;
    FamRetCode rc = ZelFamListDirMB(ctx, dir, &n, &names, &rejected, nullptr);
    if (rc == 0)
        FamFreeStringsArray(ctx, reinterpret_cast<void**>(names), n);
    ZelFamClose(&ctx);
    std::printf("%u %u\n", rc, n);
    return rc == 0 ? 0 : 1;
}

void BM_RoundTrip(benchmark::State& state)
{
    FamContext* ctx = open();
    const std::u16string cases[] = {u"C:\\data\\projects\\2024\\report.txt",
                                    u"C:\\data\\caf\u00E9\\re\u0301sume\u0301\\final",
                                    u"C:\\data\\a\u00E9\uF1F1\\x"};
    std::vector<char> b8(4096);
    std::vector<char16_t> b16(4096);
    const auto& p = cases[state.range(0)];
    for (auto _ : state)
        benchmark::DoNotOptimize(roundTrip(ctx, p.c_str(), b8, b16));
    ZelFamClose(&ctx);
}
BENCHMARK(BM_RoundTrip)->Arg(0)->Arg(1)->Arg(2);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "convert") == 0)
        return convert(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "list") == 0)
        return list(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
