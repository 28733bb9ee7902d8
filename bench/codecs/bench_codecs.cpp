// Throughput of libzelcdmm per codec, in pieces of 256 KiB as the block
// pipeline hands them over. The sample is the file named by
// CDMM_BENCH_FILE, or a generated mix of text, binary and zero runs.
#include <zel/cdmm.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
// 262,144 bytes: the size of each compress call's input.
constexpr uint32_t kPiece = 256 * 1024;

// With CDMM_BENCH_FILE set, reads the whole file in 64 KiB chunks, or exits with status 2 if it
// cannot be opened rather than falling back. Otherwise it repeats rounds of 4096 words, 8192
// random bytes and 4096 zeros until at least 16 MiB exist; the last round is not trimmed.
Bytes loadSample()
{
    Bytes data;
    if (const char* path = std::getenv("CDMM_BENCH_FILE")) {
        if (FILE* f = std::fopen(path, "rb")) {
            uint8_t buf[1 << 16];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
                data.insert(data.end(), buf, buf + n);
            std::fclose(f);
            return data;
        }
        std::fprintf(stderr, "cannot read %s\n", path);
        std::exit(2);
    }
    // Fixed seed, so the generated sample is the same on every run.
    std::mt19937 rng(7);
    const char* words[] = {"archive ", "volume ", "stream ", "block\n", "0042 ", "the "};
    while (data.size() < (16u << 20)) {
        for (int i = 0; i < 4096; ++i) {
            const char* w = words[rng() % 6];
            while (*w)
                data.push_back((uint8_t)*w++);
        }
        for (int i = 0; i < 8192; ++i)
            data.push_back((uint8_t)rng());
        data.insert(data.end(), 4096, 0);
    }
    return data;
}

// Built on the first call only; both benchmarks and both codecs then use the same bytes.
const Bytes& sample()
{
    static const Bytes data = loadSample();
    return data;
}

// Owns one context for a benchmark's duration and closes it when the benchmark function returns.
struct Ctx {
    CDMMContext* h = nullptr;
    Ctx() { CDMM_InitModule(nullptr, nullptr, nullptr, &h, nullptr); }
    ~Ctx() { CDMMCloseModule(&h); }
};

// Compresses the sample piece by piece into one stream of frames in `out`
// (sized beforehand); returns the stream's length.
size_t compressAll(CDMMContext* h, uint32_t codec, const Bytes& in, Bytes& out)
{
    size_t pos = 0, w = 0;
    while (pos < in.size()) {
        // The last piece may be short. For example, 16 MiB plus 100 bytes ends with a 100-byte
        // piece.
        uint32_t len = (uint32_t)std::min<size_t>(kPiece, in.size() - pos);
        uint8_t* dst = out.data() + w;
        uint32_t produced = 0;
        // Capacity is the room left after w. Any failure aborts the process instead of timing a
        // partial stream.
        if (CDMMCompressBuffer2Buffer(h, in.data() + pos, len, &dst, (uint32_t)(out.size() - w),
                                      codec, &produced) != CDMM_RC_OK)
            std::abort();
        pos += len;
        w += produced;
    }
    return w;
}

// Input plus an eighth plus 4096. For 16 MiB that is 16,777,216 + 2,097,152 + 4,096 = 18,878,464
// bytes of output room.
size_t roomFor(const Bytes& in) { return in.size() + in.size() / 8 + 4096; }

void BM_Compress(benchmark::State& state)
{
    const uint32_t codec = (uint32_t)state.range(0);
    Ctx ctx;
    const Bytes& in = sample();
    Bytes out(roomFor(in));
    size_t packed = 0;
    for (auto _ : state) {
        // Only the last iteration's length is kept, for the packed_bytes counter.
        packed = compressAll(ctx.h, codec, in, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.size());
    state.counters["packed_bytes"] = (double)packed;
}

void BM_Decompress(benchmark::State& state)
{
    const uint32_t codec = (uint32_t)state.range(0);
    Ctx ctx;
    // Set before the setup compression, so the whole stream is produced and read with the same
    // context in this mode.
    CDMMSetModeProgressive(ctx.h);
    const Bytes& in = sample();
    Bytes packed(roomFor(in));
    // Shrinks the buffer to the real stream length so the decode loop stops exactly at its end.
    packed.resize(compressAll(ctx.h, codec, in, packed));
    Bytes out(in.size());
    for (auto _ : state) {
        size_t pos = 0, w = 0;
        while (pos < packed.size()) {
            uint8_t* dst = out.data() + w;
            uint32_t produced = 0, left = 0;
            // Offers at most four pieces (1 MiB) of compressed data per call; the output room is
            // capped at the same 1 MiB.
            uint32_t len = (uint32_t)std::min<size_t>(packed.size() - pos, 4u * kPiece);
            if (CDMMDecompressBuffer2Buffer(ctx.h, packed.data() + pos, len, &dst,
                                            (uint32_t)std::min<size_t>(out.size() - w, 4u * kPiece),
                                            codec, &produced, &left) != CDMM_RC_OK)
                std::abort();
            // left is unconsumed input, so only len - left bytes are skipped and the rest is
            // offered again. For example, len 1,048,576 with left 1,000 advances pos by 1,047,576.
            pos += len - left;
            w += produced;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.size());
}

}  // namespace

BENCHMARK(BM_Compress)->Arg(CDMM_CODEC_MINILZO)->Arg(CDMM_CODEC_ZLIB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decompress)->Arg(CDMM_CODEC_MINILZO)->Arg(CDMM_CODEC_ZLIB)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
