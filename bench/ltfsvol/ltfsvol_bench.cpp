/*
 * Index timings on the emulated tape:
 *   ltfsvol_bench populate <tape> <entries>  format, <entries> files in
 *                                            directories of 1,000, write-index
 *   ltfsvol_bench reindex <tape>             load, one change, write-index
 * Each prints "<step> seconds=<s>" lines.
 */
#include "zel/ltfs/zelltfs.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

double since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Prints the step name with the library's return code and gives 1 as the exit status.
int fail(const char* what, LtfsRetCode rc)
{
    std::fprintf(stderr, "%s failed: %u\n", what, rc);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Too few arguments, like an unknown mode below, exit with 2 and no message.
    if (argc < 3)
        return 2;
    const std::string mode = argv[1];
    ZelLtfsContext ctx = nullptr;
    // argv[2] names the emulated tape; every later step goes through this context.
    LtfsRetCode rc = LtfsInitModule(&ctx, argv[2], nullptr, nullptr);
    if (rc)
        return fail("init", rc);
    // The first step of either mode, format or load, is timed from here.
    auto t0 = std::chrono::steady_clock::now();
    if (mode == "populate" && argc > 3) {
        if ((rc = LtfsVolumeFormat(ctx)))
            return fail("format", rc);
        std::printf("format seconds=%.3f\n", since(t0));
        const long entries = std::atol(argv[3]);
        t0 = std::chrono::steady_clock::now();
        for (long i = 0; i < entries; ++i) {
            // Files go into directories of 1,000: i = 2500 lands in /d2 as file2500 with size
            // 2500.
            std::string dir = "/d" + std::to_string(i / 1000);
            std::string name = "file" + std::to_string(i);
            FamStat st{};
            st.type = 1;
            // name lives until the end of the iteration, so the pointer stays valid through the
            // call.
            st.name = name.data();
            st.size = static_cast<uint64_t>(i);
            st.encoding = 1;
            if ((rc = LtfsVolumeWriteFileAttr(ctx, &st, dir.c_str(), nullptr)))
                return fail("add", rc);
        }
        std::printf("build seconds=%.3f\n", since(t0));
        t0 = std::chrono::steady_clock::now();
        if ((rc = LtfsVolumeWriteIndex(ctx)))
            return fail("write-index", rc);
        std::printf("write-index seconds=%.3f\n", since(t0));
    } else if (mode == "reindex") {
        if ((rc = LtfsVolumeLoad(ctx)))
            return fail("load", rc);
        std::printf("load seconds=%.3f\n", since(t0));
        // The mkdir is the one change, made before the clock restarts so only writing the index is
        // timed.
        if ((rc = LtfsVolumeMkDir(ctx, "/changed", 1)))
            return fail("mkdir", rc);
        t0 = std::chrono::steady_clock::now();
        if ((rc = LtfsVolumeWriteIndex(ctx)))
            return fail("write-index", rc);
        std::printf("write-index seconds=%.3f\n", since(t0));
    } else {
        return 2;
    }
    // Reached only when every step succeeded.
    LtfsCloseModule(&ctx);
    return 0;
}
