/* bmmulaunch: runs BMMULaunchBMM with one input and one output file per
 * session and prints the digests and the launcher's result on standard
 * output ("IN=", "MID=", "OUT=", "result=").
 *
 *   -i FILE / -o FILE           input and output of the next session (repeat)
 *   -n N                        session count (files: FILE.0 .. FILE.N-1 when
 *                               only one -i / -o is given and N > 1)
 *   --rb N --rs SIZE --wb N --ws SIZE   read and write blocks
 *   --s2b N --s2s SIZE          second stage blocks (N > 0 adds the stage)
 *   --aligned
 *   -a ACTION -c CODEC          first stage (none|inflate|deflate, none|zlib|minilzo|sidf|quor|N)
 *   --a2 ACTION --c2 CODEC      second stage
 *   --in T --out T --mid T      digest types (md5 sha1 sha256 sha384 sha512 sha224 xxh32 xxh64|N)
 *   --in-thread                 IN digest thread even with IN type 0
 *   --smooth MODE --rates R,R.. --rate-index I --increment I
 *   --low L --high H --step S --delta US --catch-up
 *   --stats FILE --stats-lines N --stats-delta US --per-session --stats-cb
 *   --monitor US --cancel-after N
 *   --poll US --log LEVEL
 */
#include <zel/bmm.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Parses the command line into the launcher's argument structures, opens one input and one output
// descriptor per session, runs BMMULaunchBMM, and prints the requested digests, the monitor report
// count and the result. Each session reads and writes through its own Io, reached by the callback
// copy that dupCb hands out, so ios and copies must be sized before the launch. monitorCb can
// request a cancel after a set number of reports, and statsCb prints per-session counts when
// --stats-cb is given. Output close errors are folded into the printed result, and the process
// itself always exits 0.
struct Io {
    int in = -1, out = -1;
};

// reports counts monitor calls for the final report line; cancelAfter 0 never cancels.
struct Monitor {
    uint32_t reports = 0;
    uint32_t cancelAfter = 0;
};

// Every option or file error ends here with exit code 2, before or instead of launching.
[[noreturn]] void usage(const char* what)
{
    fprintf(stderr, "bmmulaunch: %s\n", what);
    exit(2);
}

// Base 0 accepts decimal, 0x hex and leading-zero octal; text that is not a number gives 0, and
// trailing text is ignored.
int32_t number(const char* s) { return (int32_t)strtol(s, nullptr, 0); }

// Returns the name's position in the list, so "deflate" in {"none", "inflate", "deflate"} gives 2;
// anything else is read as a number, so "7" gives 7.
int32_t named(const char* s, std::initializer_list<const char*> names)
{
    int32_t i = 0;
    for (const char* n : names) {
        if (!strcmp(s, n))
            return i;
        i++;
    }
    return number(s);
}

// The digest codes are not consecutive (sha224 is 6, xxh32 is 14), so an explicit table is used
// instead of named.
int32_t digestType(const char* s)
{
    static const struct {
        const char* n;
        int32_t t;
    } names[] = {{"md5", 1},    {"sha1", 2},   {"sha256", 3}, {"sha384", 4},
                 {"sha512", 5}, {"sha224", 6}, {"xxh32", 14}, {"xxh64", 15}};
    for (auto& n : names)
        if (!strcmp(s, n.n))
            return n.t;
    return number(s);
}

// Hands back whatever one read returns, so a short read passes through as is and end of file gives
// written 0; EINTR retries and any other error returns 3.
int32_t readCb(void* ctx, void* area, uint64_t size, uint64_t* written, uint64_t* wantedNext)
{
    Io* io = static_cast<Io*>(ctx);
    *wantedNext = 0;
    for (;;) {
        ssize_t n = read(io->in, area, size);
        if (n >= 0) {
            *written = (uint64_t)n;
            return 0;
        }
        if (errno != EINTR)
            return 3;
    }
}

// write may take only part of the block, so the loop advances past what was written until nothing
// remains; EINTR retries and other errors return 3.
int32_t writeCb(void* ctx, void* block, uint64_t size, uint32_t, uint32_t)
{
    Io* io = static_cast<Io*>(ctx);
    const char* p = static_cast<const char*>(block);
    while (size) {
        ssize_t n = write(io->out, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return 3;
        }
        p += n;
        size -= (uint64_t)n;
    }
    return 0;
}

// Indexed by session number; main sizes both before the launch, and they must not be resized
// afterwards because dupCb hands out pointers into them.
std::vector<Io> ios;
std::vector<BmmUCallbacksArg> copies;

// Copies the caller's callbacks and points both contexts at this session's Io, so session 2 reads
// and writes ios[2].
int32_t dupCb(void*, uint16_t idx, const BmmUCallbacksArg* orig, BmmUCallbacksArg** copy)
{
    copies[idx] = *orig;
    copies[idx].readCtx = &ios[idx];
    copies[idx].writeCtx = &ios[idx];
    *copy = &copies[idx];
    return 0;
}

// Nothing to release, because the copies live in the copies vector until the program ends.
int32_t delCb(void*, uint16_t, const BmmUCallbacksArg*, BmmUCallbacksArg*) { return 0; }

int32_t monitorCb(void* ud, uint64_t totalIn, uint64_t totalOut, uint64_t rateIn,
                  uint64_t rateOut, uint64_t avgIn, uint64_t avgOut, uint32_t blocks,
                  uint32_t finished, uint64_t sinceStart, uint64_t sincePrev)
{
    Monitor* m = static_cast<Monitor*>(ud);
    m->reports++;
    fprintf(stderr,
            "monitor: in=%llu out=%llu rateIn=%llu rateOut=%llu avgIn=%llu avgOut=%llu "
            "blocks=%u finished=%u t=%llu dt=%llu\n",
            (unsigned long long)totalIn, (unsigned long long)totalOut,
            (unsigned long long)rateIn, (unsigned long long)rateOut, (unsigned long long)avgIn,
            (unsigned long long)avgOut, blocks, finished, (unsigned long long)sinceStart,
            (unsigned long long)sincePrev);
    // With cancelAfter 3, the first two reports return 0 and the third and every later one return
    // 6, the value the tests use to cancel from the monitor.
    return m->cancelAfter && m->reports >= m->cancelAfter ? 6 : 0;
}

// For each session, the input count comes from the first stage and the output count from the
// second stage when present, else from the first.
int32_t statsCb(const BmmUStatsArg*, uint16_t n, BmmUArgCbStat* s, uint32_t finished,
                uint64_t sinceStart, uint64_t sincePrev)
{
    for (uint16_t i = 0; i < n; i++) {
        uint64_t in = 0, out = 0;
        BmmGetStats(s[i].first, &in, nullptr, nullptr);
        BmmGetStats(s[i].second ? s[i].second : s[i].first, nullptr, &out, nullptr);
        fprintf(stderr, "stats: ses=%u in=%llu out=%llu rate=%llu finished=%u t=%llu dt=%llu\n",
                i, (unsigned long long)in, (unsigned long long)out, (unsigned long long)*s[i].rate,
                finished, (unsigned long long)sinceStart, (unsigned long long)sincePrev);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> ins, outs;
    uint16_t nSessions = 1;
    BmmUBuffersArg buf = {16, 65536, 16, 65536, 0, 65536, 0};
    BmmUActionArg act = {0, 0, 0, 0};
    BmmUDigestArg dg = {};
    static char inRes[256], outRes[256], midRes[256];
    BmmUSmoothArg sm = {};
    std::vector<uint64_t> rates;
    BmmUStatsArg st = {};
    bool stats = false;
    BmmUMonitorArg mo = {};
    Monitor mon;
    BmmULogArg lg = {nullptr, nullptr, 0, 3, 3, 3, 3, 3};
    BmmUThreadArg th = {0, nullptr};
    // val consumes the next argument by advancing i, so option values are never parsed as options;
    // a missing value exits through usage.
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto val = [&]() -> const char* {
            if (i + 1 >= argc)
                usage(("missing value for " + a).c_str());
            return argv[++i];
        };
        if (a == "-i") ins.push_back(val());
        else if (a == "-o") outs.push_back(val());
        else if (a == "-n") nSessions = (uint16_t)number(val());
        else if (a == "--rb") buf.readBlocks = (uint32_t)number(val());
        else if (a == "--rs") buf.readBlockSize = strtoull(val(), nullptr, 0);
        else if (a == "--wb") buf.writeBlocks = (uint32_t)number(val());
        else if (a == "--ws") buf.writeBlockSize = strtoull(val(), nullptr, 0);
        else if (a == "--s2b") buf.stage2Blocks = number(val());
        else if (a == "--s2s") buf.stage2BlockSize = strtoull(val(), nullptr, 0);
        else if (a == "--aligned") buf.aligned = 1;
        else if (a == "-a") act.action = named(val(), {"none", "inflate", "deflate"});
        else if (a == "-c") act.codec = named(val(), {"none", "zlib", "minilzo", "sidf", "quor"});
        else if (a == "--a2") act.stage2Action = named(val(), {"none", "inflate", "deflate"});
        else if (a == "--c2")
            act.stage2Codec = named(val(), {"none", "zlib", "minilzo", "sidf", "quor"});
        else if (a == "--in") dg.inType = digestType(val());
        else if (a == "--out") dg.outType = digestType(val());
        else if (a == "--mid") dg.midType = digestType(val());
        else if (a == "--in-thread") dg.inDigestThread = 1;
        else if (a == "--smooth") sm.mode = (uint32_t)number(val());
        else if (a == "--rates") {
            std::string list = val();
            // "100,200" pushes 100 (p 0, q 3), then p becomes 4, q is npos and substr takes "200";
            // an empty item such as in "1,,2" pushes 0.
            for (size_t p = 0; p < list.size();) {
                size_t q = list.find(',', p);
                rates.push_back(strtoull(list.substr(p, q - p).c_str(), nullptr, 0));
                p = q == std::string::npos ? list.size() : q + 1;
            }
        } else if (a == "--rate-index") sm.rateIndex = (uint32_t)number(val());
        else if (a == "--increment") sm.increment = strtoull(val(), nullptr, 0);
        else if (a == "--low") sm.lowMark = (uint32_t)number(val());
        else if (a == "--high") sm.highMark = (uint32_t)number(val());
        else if (a == "--step") sm.step = (uint32_t)number(val());
        else if (a == "--delta") sm.deltaTime = (uint32_t)number(val());
        else if (a == "--catch-up") sm.catchUp = 1;
        else if (a == "--stats") { stats = true; st.fileName = val(); }
        else if (a == "--stats-lines") st.nLines = (uint32_t)number(val());
        else if (a == "--stats-delta") { stats = true; st.deltaTime = (uint32_t)number(val()); }
        else if (a == "--per-session") st.perSession = 1;
        else if (a == "--stats-cb") { stats = true; st.statsCb = statsCb; }
        else if (a == "--monitor") mo.deltaTime = (uint32_t)number(val());
        else if (a == "--cancel-after") mon.cancelAfter = (uint32_t)number(val());
        else if (a == "--poll") th.pollInterval = (uint32_t)number(val());
        else if (a == "--log") lg.launcherLevel = (uint32_t)number(val());
        else usage(("unknown option " + a).c_str());
    }
    // At least one name each is needed before expand can spread or check them.
    if (ins.empty() || outs.empty())
        usage("-i and -o are needed");
    // -n 0 (or a value that wraps to 0 in uint16_t) runs one session.
    if (nSessions == 0)
        nSessions = 1;
    // A single name with more than one session becomes numbered files, so -i data -n 3 gives
    // data.0, data.1 and data.2; any other count that differs from the session count exits.
    auto expand = [&](std::vector<std::string>& v) {
        if (v.size() == 1 && nSessions > 1) {
            std::string base = v[0];
            v.clear();
            for (uint16_t k = 0; k < nSessions; k++)
                v.push_back(base + "." + std::to_string(k));
        }
        if (v.size() != nSessions)
            usage("one input and one output per session");
    };
    expand(ins);
    expand(outs);
    ios.resize(nSessions);
    copies.resize(nSessions);
    for (uint16_t k = 0; k < nSessions; k++) {
        // On failure usage exits at once, leaving the descriptors opened so far to be closed by
        // process exit.
        ios[k].in = open(ins[k].c_str(), O_RDONLY);
        ios[k].out = open(outs[k].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (ios[k].in < 0 || ios[k].out < 0)
            usage(("cannot open the files of session " + std::to_string(k)).c_str());
    }
    // The base callbacks serve session 0; the other sessions work through dupCb's copies.
    BmmUCallbacksArg cb = {};
    cb.readCtx = &ios[0];
    cb.readCb = readCb;
    cb.writeCtx = &ios[0];
    cb.writeCb = writeCb;
    BmmUSessionArg sa = {nSessions, dupCb, delCb, nullptr};
    th.sessions = &sa;
    dg.inResult = inRes;
    dg.inResultSize = sizeof inRes;
    dg.outResult = outRes;
    dg.outResultSize = sizeof outRes;
    dg.midResult = midRes;
    dg.midResultSize = sizeof midRes;
    // The digest, smoothing, stats and monitor structures are passed only when an option asked for
    // them, and null otherwise.
    bool digests = dg.inType || dg.outType || dg.midType || dg.inDigestThread;
    if (!rates.empty()) {
        sm.rates = rates.data();
        sm.nRates = (uint32_t)rates.size();
    }
    bool smooth = sm.mode || !rates.empty();
    mo.monitorCb = monitorCb;
    mo.userData = &mon;
    int32_t r = BMMULaunchBMM(&buf, &act, &cb, digests ? &dg : nullptr, smooth ? &sm : nullptr,
                              stats ? &st : nullptr, &lg, &th, mo.deltaTime ? &mo : nullptr);
    for (Io& io : ios) {
        close(io.in);
        // A failed close of an output turns a zero result into 3, since buffered write errors can
        // surface there; a nonzero launcher result is kept.
        if (close(io.out))
            r = r ? r : 3;
    }
    // Only requested digest types are printed, so --in-thread alone prints no IN line.
    if (dg.inType)
        printf("IN=%s\n", inRes);
    if (dg.midType)
        printf("MID=%s\n", midRes);
    if (dg.outType)
        printf("OUT=%s\n", outRes);
    if (mo.deltaTime)
        printf("reports=%u\n", mon.reports);
    printf("result=%d\n", r);
    // The outcome is carried in the printed result line, not in the exit code.
    return 0;
}
