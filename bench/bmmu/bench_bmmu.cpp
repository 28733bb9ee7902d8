/* One BMMULaunchBMM per iteration over 32 MiB in memory per session:
 * without action and deflating, with 1, 2 and 4 sessions. */
#include <zel/bmm.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

std::vector<uint8_t> makeData(size_t n)
{
    std::mt19937 g(1);
    static const char* words[] = {"alpha ", "beta ", "gamma ", "archive ", "block\n"};
    std::vector<uint8_t> v;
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

struct Src {
    const std::vector<uint8_t>* data;
    size_t pos;
};

// Copies up to size bytes from the session's own position and advances it; once the data is used
// up it writes 0. next is always set to 0.
int32_t readCb(void* ctx, void* area, uint64_t size, uint64_t* written, uint64_t* next)
{
    Src* s = static_cast<Src*>(ctx);
    size_t n = std::min<size_t>(size, s->data->size() - s->pos);
    memcpy(area, s->data->data() + s->pos, n);
    s->pos += n;
    *written = n;
    *next = 0;
    return 0;
}

// Discards all output, so only reading and the action are timed.
int32_t writeCb(void*, void*, uint64_t, uint32_t, uint32_t) { return 0; }

// One Src and one callbacks copy per session, indexed by the session number dupCb receives. launch
// sizes both to n before each launch, so indexes below n are valid.
std::vector<Src> srcs;
std::vector<BmmUCallbacksArg> copies;

// Copies the template callbacks and points readCtx at session i's own Src. Each session then reads
// the whole data from its own position. The returned pointer lives in copies, so delCb has nothing
// to release.
int32_t dupCb(void*, uint16_t i, const BmmUCallbacksArg* o, BmmUCallbacksArg** c)
{
    copies[i] = *o;
    copies[i].readCtx = &srcs[i];
    *c = &copies[i];
    return 0;
}
int32_t delCb(void*, uint16_t, const BmmUCallbacksArg*, BmmUCallbacksArg*) { return 0; }

void launch(benchmark::State& state, int32_t action)
{
    static const std::vector<uint8_t> data = makeData(32 << 20);
    uint16_t n = (uint16_t)state.range(0);
    srcs.assign(n, Src{&data, 0});
    copies.resize(n);
    BmmUBuffersArg buf = {16, 1 << 20, 16, 1 << 20, 0, 0, 0};
    // A non-zero action is paired with zlib; a zero action gets codec 0.
    BmmUActionArg act = {action, action ? BMM_CODEC_ZLIB : 0, 0, 0};
    BmmUCallbacksArg cb = {};
    // Template context only; dupCb replaces it with srcs[i] for each session.
    cb.readCtx = &srcs[0];
    cb.readCb = readCb;
    cb.writeCb = writeCb;
    BmmUSessionArg sa = {n, dupCb, delCb, nullptr};
    BmmUThreadArg th = {100, &sa};
    for (auto _ : state) {
        // Every session's position must go back to 0, or later iterations would read nothing.
        for (auto& s : srcs)
            s.pos = 0;
        if (BMMULaunchBMM(&buf, &act, &cb, nullptr, nullptr, nullptr, nullptr, &th, nullptr))
            state.SkipWithError("launch failed");
    }
    // Every session reads the full data, so 4 sessions count 4 × 32 MiB = 128 MiB per iteration.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size() * n);
}

void BM_LaunchNone(benchmark::State& s) { launch(s, BMM_ACTION_NONE); }
void BM_LaunchDeflate(benchmark::State& s) { launch(s, BMM_ACTION_DEFLATE); }

// UseRealTime reports wall-clock time, so work done outside the calling thread's CPU time still
// counts.
BENCHMARK(BM_LaunchNone)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LaunchDeflate)->Arg(1)->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
