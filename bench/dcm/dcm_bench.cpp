// Throughput of DCMWrite per digest type (128 KiB pieces), and of the raw
// MD5 and SHA-1 cores of APR-util and libcrypto.
#include <apr_md5.h>
#include <apr_sha1.h>
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "zel/dcm.h"

namespace {

// 131,072 bytes (128 KiB) per update call.
constexpr size_t kPiece = 131072;

// Fills the piece from a 32-bit linear congruential sequence, taking the top byte of each state.
// Every call yields the same bytes.
std::vector<uint8_t> piece()
{
    std::vector<uint8_t> v(kPiece);
    uint32_t x = 12345;
    for (auto& b : v) {
        // Unsigned arithmetic wraps modulo 2^32, which this sequence relies on.
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return v;
}

void BM_DCMWrite(benchmark::State& state)
{
    const auto data = piece();
    DCMContext* ctx = nullptr;
    DCMInitModule(nullptr, nullptr, nullptr, &ctx, nullptr);
    // The argument from DenseRange(1, 12) is used directly as the digest type, and below as the
    // index into names.
    DCMResetWithDigestType(ctx, static_cast<DcmDigestType>(state.range(0)));
    // One context absorbs every iteration, so the digest covers iterations × 128 KiB.
    for (auto _ : state)
        benchmark::DoNotOptimize(DCMWrite(ctx, data.data(), kPiece));
    char* res = nullptr;
    uint64_t len = 0;
    // Finalising happens after the timed loop, so only DCMWrite is measured.
    DCMGetCurrResult(ctx, &res, &len, 1);
    DCMCloseModule(&ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPiece));
    // Thirteen labels indexed by the argument; entry 0 is never used because the range starts at
    // 1. The labels are right only while this order matches DcmDigestType's numbering.
    static const char* names[] = {"none", "MD5", "SHA-1", "SHA-256", "SHA-384", "SHA-512", "SHA-224",
                                  "XXH32", "XXH64", "SHA3-224", "SHA3-256", "SHA3-384", "SHA3-512"};
    state.SetLabel(names[state.range(0)]);
}
BENCHMARK(BM_DCMWrite)->DenseRange(1, 12);

void BM_AprMd5(benchmark::State& state)
{
    const auto data = piece();
    apr_md5_ctx_t c;
    apr_md5_init(&c);
    // Only the update is timed; the final step runs once after the loop.
    for (auto _ : state)
        apr_md5_update(&c, data.data(), kPiece);
    unsigned char d[16];
    apr_md5_final(d, &c);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPiece));
}
BENCHMARK(BM_AprMd5);

void BM_AprSha1(benchmark::State& state)
{
    const auto data = piece();
    apr_sha1_ctx_t c;
    apr_sha1_init(&c);
    for (auto _ : state)
        apr_sha1_update_binary(&c, data.data(), kPiece);
    unsigned char d[20];
    apr_sha1_final(d, &c);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPiece));
}
BENCHMARK(BM_AprSha1);

void BM_LibcryptoCore(benchmark::State& state, const char* name)
{
    const auto data = piece();
    // The algorithm is fetched by the name given in BENCHMARK_CAPTURE ("MD5" or "SHA1").
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    EVP_DigestInit_ex2(c, md, nullptr);
    for (auto _ : state)
        EVP_DigestUpdate(c, data.data(), kPiece);
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(c, d, &n);
    EVP_MD_CTX_free(c);
    EVP_MD_free(md);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPiece));
}
BENCHMARK_CAPTURE(BM_LibcryptoCore, MD5, "MD5");
BENCHMARK_CAPTURE(BM_LibcryptoCore, SHA1, "SHA1");

} // namespace
