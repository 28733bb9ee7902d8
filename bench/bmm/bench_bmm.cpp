/* One 32 MiB stream through a context per iteration: without action, with
 * zlib and with LZO1X compression. */
#include <zel/bmm.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Builds n bytes of word text, with a random byte after about one word in four, from a fixed seed,
// so every run and every case gets the same input.
std::vector<uint8_t> makeData(size_t n)
{
    std::mt19937 g(1);
    static const char* words[] = {"alpha ", "beta ", "gamma ", "archive ", "block\n"};
    std::vector<uint8_t> v;
    // The loop stops once size reaches n, so it overshoots by at most one word plus one byte
    // ("archive " and a byte: 9). Reserving n+16 avoids reallocation, and the final resize trims
    // the overshoot.
    v.reserve(n + 16);
    while (v.size() < n) {
        const char* w = words[g() % 5];
        v.insert(v.end(), w, w + strlen(w));
        if (g() % 4 == 0)
            v.push_back((uint8_t)g());
    }
    v.resize(n);
    return v;
}

// Accepts every byte offered by setting taken to size and reports nothing to free, so output costs
// nothing beyond the callback.
int32_t dropCb(void*, void*, uint64_t size, uint64_t* taken, uint32_t, uint32_t, void** toFree,
               uint32_t* nFree)
{
    *taken = size;
    *nFree = 0;
    (void)toFree;
    return 0;
}

struct Src {
    const std::vector<uint8_t>* data;
    size_t pos;
};

// Copies the next min(wanted, remaining) bytes from pos and advances pos; at the end it reports
// got = 0. For example, at 1 MiB a call, the 33rd call returns 0.
int32_t readCb(void* ud, void* area, uint64_t wanted, uint64_t* got)
{
    Src* s = static_cast<Src*>(ud);
    uint64_t n = std::min<uint64_t>(wanted, s->data->size() - s->pos);
    memcpy(area, s->data->data() + s->pos, n);
    s->pos += n;
    *got = n;
    return 0;
}

void stream(benchmark::State& st, int32_t action, int32_t codec)
{
    // Function-local static, so the 32 MiB input (32 << 20 = 33,554,432 bytes) is built once and
    // shared by all three cases and both block sizes.
    static const std::vector<uint8_t> data = makeData(32 << 20);
    const uint64_t block = (uint64_t)st.range(0);
    BmmContext* c = nullptr;
    BmmInitModule(nullptr, nullptr, nullptr, &c, nullptr, nullptr);
    BmmAllocMemoryBuffer(c, 64, block, 64, block, 0);
    BmmSetAction(c, action, codec);
    BmmSetWriteCb(c, dropCb, nullptr);
    for (auto _ : st) {
        // Src is rebuilt with pos 0 and registered again each iteration, because the previous pass
        // left pos at the end of the data.
        Src s{&data, 0};
        BmmSetReadCb(c, readCb, &s);
        if (BmmAutoProcessBuffer(c) != 0)
            st.SkipWithError("stream failed");
        BmmResetBuffer(c, 0);
    }
    // Throughput counts input bytes only: 32 MiB per iteration, whatever the codec produces.
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)data.size());
    BmmCloseModule(&c);
}

void BM_None(benchmark::State& st) { stream(st, BMM_ACTION_NONE, BMM_CODEC_NONE); }
void BM_DeflateZlib(benchmark::State& st) { stream(st, BMM_ACTION_DEFLATE, BMM_CODEC_ZLIB); }
void BM_DeflateMiniLzo(benchmark::State& st) { stream(st, BMM_ACTION_DEFLATE, BMM_CODEC_MINILZO); }

BENCHMARK(BM_None)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeflateZlib)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeflateMiniLzo)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
