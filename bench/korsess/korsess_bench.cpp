// korsess_bench SESSION.der [benchmark flags]: the profile's addSslSession
// then getSslSession of one real session, against i2d_SSL_SESSION then
// d2i_SSL_SESSION of the same session; and a library log line and a
// per-object log line below their levels.
#include <benchmark/benchmark.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "zel/kor/Library.h"
#include "zel/kor/Logger.h"
#include "zel/kor/Profile.h"

namespace {

// Loaded from the file in main before any benchmark runs and freed after they all finish.
SSL_SESSION* gSession = nullptr;

void BM_StoreThenFetch(benchmark::State& state)
{
    KOR::Profile profile;
    for (auto _ : state) {
        // Stores and fetches under one fixed key each iteration; the loop frees every fetched
        // session.
        profile.addSslSession("127.0.0.1:4433", gSession);
        SSL_SESSION* s = profile.getSslSession("127.0.0.1:4433");
        benchmark::DoNotOptimize(s);
        SSL_SESSION_free(s);
    }
}
BENCHMARK(BM_StoreThenFetch);

void BM_EncodeThenDecode(benchmark::State& state)
{
    for (auto _ : state) {
        unsigned char* der = nullptr;
        // With der null, i2d_SSL_SESSION allocates the buffer it fills; p is a copy because
        // d2i_SSL_SESSION advances it, while der must stay at the start for OPENSSL_free.
        int n = i2d_SSL_SESSION(gSession, &der);
        const unsigned char* p = der;
        SSL_SESSION* s = d2i_SSL_SESSION(nullptr, &p, n);
        benchmark::DoNotOptimize(s);
        SSL_SESSION_free(s);
        OPENSSL_free(der);
    }
}
BENCHMARK(BM_EncodeThenDecode);

void BM_LibraryLineFilteredOut(benchmark::State& state)
{
    // The reset happens once, outside the timed loop.
    KOR::Library::resetLogger();
    int v = 7;
    for (auto _ : state) {
        KOR_LIBLOG(7, KOR_LOG_DEBUG, "filtered " << v << " text");
        // Keeps v live so the streamed expression is not dropped as unused.
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_LibraryLineFilteredOut);

void BM_ObjectLineFilteredOut(benchmark::State& state)
{
    KOR::Loggable l;
    int v = 7;
    for (auto _ : state) {
        l.logMessage("f.cpp", 1, 7, KOR_LOG_DEBUG, "filtered %d text", v);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_ObjectLineFilteredOut);

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: korsess_bench SESSION.der [benchmark flags]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    // A missing file yields an empty vector, which d2i_SSL_SESSION rejects and main reports as not
    // a DER session.
    std::vector<unsigned char> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const unsigned char* p = der.data();
    gSession = d2i_SSL_SESSION(nullptr, &p, static_cast<long>(der.size()));
    if (!gSession) {
        std::fprintf(stderr, "%s: not a DER session\n", argv[1]);
        return 1;
    }
    // Drops the session path: argv[1] takes the program name and argv moves up one, so
    // "korsess_bench s.der --benchmark_filter=X" reaches Initialize as "korsess_bench
    // --benchmark_filter=X" with argc 2.
    argv[1] = argv[0];
    --argc;
    ++argv;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    SSL_SESSION_free(gSession);
    return 0;
}
