/* The index walk over an in-memory document, in Google Benchmark. */
#include "ltfs_walk.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {
// Entry i gets fileuid i + 2, length i × 4096 and one extended attribute whose value is 400 'v'
// bytes; 1,000 entries thus carry 400,000 value bytes.
std::string makeDocument(int entries)
{
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ltfsindex version=\"2.5.1\">";
    std::string value(400, 'v');
    for (int i = 0; i < entries; ++i) {
        doc += "<entry><fileuid>" + std::to_string(i + 2) + "</fileuid><name>file" + std::to_string(i) +
               ".mxf</name><length>" + std::to_string(i * 4096) +
               "</length><modifytime>2024-02-29T23:59:59.000000005Z</modifytime><extendedattributes>"
               "<xattr><key>user.k" + std::to_string(i) + "</key><value type=\"text\">" + value +
               "</value></xattr></extendedattributes></entry>";
    }
    doc += "</ltfsindex>\n";
    return doc;
}

void BM_IndexWalk(benchmark::State& state)
{
    // The document is built once, outside the timed loop; each iteration builds a new parser over
    // the same bytes, so every walk starts from the top.
    std::string doc = makeDocument(static_cast<int>(state.range(0)));
    Ltfs_Logger logger(Ltfs_Logger::LOG_ERROR);
    for (auto _ : state) {
        Ltfs_XmlParser parser(&logger, doc.data(), static_cast<unsigned>(doc.size()));
        WalkCounts c = walkIndex(parser, &logger);
        benchmark::DoNotOptimize(c.sum);
        if (!c.ok)
            state.SkipWithError("walk failed");
    }
    // Throughput is the document size times the iteration count.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_IndexWalk)->Arg(1000)->Arg(10000);
} // namespace

BENCHMARK_MAIN();
