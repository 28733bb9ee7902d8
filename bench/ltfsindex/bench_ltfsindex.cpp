/* Adding files to one directory through the flat interface: the cost per
 * file must not grow with the directory (no scan per name). */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "zel/ltfs/LtfsIndexApi.h"

static void BM_AddFileOneDirectory(benchmark::State& state)
{
    const unsigned count = (unsigned)state.range(0);
    for (auto _ : state) {
        Ltfs_Index* idx = nullptr;
        LtfsCreateIndex(&idx, nullptr, nullptr, nullptr, nullptr, 2, nullptr, nullptr, nullptr);
        char name[32];
        FamStat st;
        memset(&st, 0, sizeof st);
        st.type = 1;
        st.name = name;
        for (unsigned i = 0; i < count; i++) {
            snprintf(name, sizeof name, "f%u", i % 10 == 9 ? i - 1 : i);
            LtfsIndexAddFile(idx, &st, "/d", 0, i, 0, 0, 0, 0, 0);
        }
        state.PauseTiming();
        LtfsIndexDelete(&idx);
        state.ResumeTiming();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * count);
}
BENCHMARK(BM_AddFileOneDirectory)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
