/* Threaded runs for the ThreadSanitizer build: two sessions with a second
 * stage, IN, MID and OUT digest threads, smoothing, the monitor and the
 * statistics file; then a cancel from the monitor. The sanitizer's exit code
 * (66) tells whether a race was seen; a wrong result or output fails too. */
#include <zel/bmm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Stream {
    std::vector<unsigned char> in;
    size_t pos = 0;
    std::vector<unsigned char> out;
};

int32_t readCb(void* ctx, void* area, uint64_t size, uint64_t* written, uint64_t* next)
{
    Stream* s = static_cast<Stream*>(ctx);
    size_t n = std::min<size_t>(size, std::min<size_t>(s->in.size() - s->pos, 20000));
    memcpy(area, s->in.data() + s->pos, n);
    s->pos += n;
    *written = n;
    *next = 0;
    return 0;
}

int32_t writeCb(void* ctx, void* block, uint64_t size, uint32_t, uint32_t)
{
    Stream* s = static_cast<Stream*>(ctx);
    const unsigned char* p = static_cast<const unsigned char*>(block);
    s->out.insert(s->out.end(), p, p + size);
    return 0;
}

Stream streams[2];
BmmUCallbacksArg copies[2];

int32_t dupCb(void*, uint16_t i, const BmmUCallbacksArg* o, BmmUCallbacksArg** c)
{
    copies[i] = *o;
    copies[i].readCtx = copies[i].writeCtx = &streams[i];
    *c = &copies[i];
    return 0;
}
int32_t delCb(void*, uint16_t, const BmmUCallbacksArg*, BmmUCallbacksArg*) { return 0; }

int32_t monitorCb(void* ud, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint32_t,
                  uint32_t, uint64_t, uint64_t)
{
    int* cancelAfter = static_cast<int*>(ud);
    return *cancelAfter > 0 && --*cancelAfter == 0 ? 6 : 0;
}

int32_t quietLog(void*, const char*, uint32_t, ZelLogSeverity, const char* t) { if (getenv("BMMU_LOG")) fprintf(stderr, "%s\n", t); return 0; }

int run(int cancelAfter, const char* statsPath)
{
    for (int k = 0; k < 2; k++) {
        streams[k] = Stream();
        /* The cancelled run carries more than its buffers hold, so that it
         * is still running when the monitor first looks. */
        streams[k].in.resize((cancelAfter ? 1000000 : 120000) + 12345 * k);
        unsigned x = 7 + k;
        for (auto& b : streams[k].in) {
            x = x * 1103515245 + 12345;
            b = (unsigned char)((x >> 16) % 7 ? 'a' + (x >> 20) % 5 : x >> 8);
        }
    }
    BmmUBuffersArg buf = {8, 32768, 8, 16384, 8, 32768, 0};
    BmmUActionArg act = {BMM_ACTION_DEFLATE, BMM_CODEC_ZLIB, BMM_ACTION_INFLATE, BMM_CODEC_ZLIB};
    BmmUCallbacksArg cb = {};
    cb.readCtx = cb.writeCtx = &streams[0];
    cb.readCb = readCb;
    cb.writeCb = writeCb;
    char in[80], out[80], mid[80];
    BmmUDigestArg dg = {BMM_DIGEST_TYPE_MD5, in, sizeof in, BMM_DIGEST_TYPE_SHA1, out, sizeof out,
                        BMM_DIGEST_TYPE_XXH64, mid, sizeof mid, 0};
    /* The cancelled run is held at 20 kB/s so that the monitor's cancel
     * comes long before the end. */
    uint64_t slow[] = {20000};
    BmmUSmoothArg sm = {nullptr, 0, 0, 50000000, 2, 1, 4, 1, 500, 1};
    if (cancelAfter)
        sm = {slow, 1, 0, 0, 1, 1, 4, 1, 500, 0};
    BmmUStatsArg st = {statsPath, 4, 700, 1, nullptr};
    int countdown = cancelAfter;
    BmmUMonitorArg mo = {600, monitorCb, &countdown};
    BmmULogArg lg = {quietLog, nullptr, 1, 3, getenv("BMMU_LOG") ? 3u : 0u, 0, 0, 0};
    BmmUSessionArg sa = {2, dupCb, delCb, nullptr};
    BmmUThreadArg th = {200, &sa};
    int32_t r = BMMULaunchBMM(&buf, &act, &cb, &dg, &sm, &st, &lg, &th, &mo);
    /* A wrong result or wrong data fails the run as well as a race. */
    int fails = 0;
    if (cancelAfter && r != BMMU_RC_CANCEL) {
        fprintf(stderr, "cancelled run gave %d\n", r);
        fails++;
    }
    if (!cancelAfter && r != 0) {
        fprintf(stderr, "run gave %d\n", r);
        fails++;
    }
    if (!cancelAfter && r == 0)
        for (auto& s : streams)
            if (s.out != s.in) {
                fprintf(stderr, "output differs from input\n");
                fails++;
            }
    return fails;
}

} // namespace

int main()
{
    char path[] = "/tmp/bmmu-tsan-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return 1;
    close(fd);
    int fails = run(0, path);
    fails += run(2, path);
    unlink(path);
    return fails ? 1 : 0;
}
