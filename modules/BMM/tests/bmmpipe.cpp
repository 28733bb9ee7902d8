/* bmmpipe: standard input through one (or, with --plug, two) block buffer
 * contexts to standard output. Digests and end flags go to standard error.
 *
 *   -a none|inflate|deflate   action (default none)
 *   -c zlib|minilzo|sidf|quor codec (default zlib)
 *   -b SIZE                   read and write block size
 *   --rb N --rs SIZE          read blocks and read block size
 *   --wb N --ws SIZE          write blocks and write block size
 *   --aligned                 aligned write buffer (pull mode needs it)
 *   --release | --keep K | --pull P | --gather G
 *                             consumer (default release); --gather keeps
 *                             blocks that follow each other in memory, up
 *                             to G, and writes each run with one call
 *   --plug                    a second context inflating what the first deflates
 *   --in T --out T            IN and OUT digest types (md5 sha1 sha224 sha256
 *                             sha384 sha512 xxh32 xxh64 or a number)
 *   --seg N --seg-type T      temporary IN digest of each N-byte segment
 *   --flush-every N           BmmFlush after every N input bytes
 *   --auto                    BmmAutoProcessBuffer instead of the explicit loop
 *   --log L                   log level of the contexts
 *   --time                    "BYTES bytes, SECONDS s" on standard error: the
 *                             stream from the contexts' opening to their
 *                             close, as dd reports its copy
 */
#include <zel/bmm.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <time.h>
#include <unistd.h>

namespace {

struct Options {
    int32_t action = BMM_ACTION_NONE;
    int32_t codec = BMM_CODEC_ZLIB;
    int32_t rb = 64, wb = 64;
    uint64_t rs = 65536, ws = 65536;
    uint32_t aligned = 0;
    enum { RELEASE, KEEP, PULL, GATHER } consumer = RELEASE;
    uint64_t keep = 0, pull = 0, gather = 0;
    bool plug = false, autoMode = false, time = false;
    int32_t in = 0, out = 0, segType = 3;
    uint64_t seg = 0, flushEvery = 0;
    uint32_t log = 3;
};

[[noreturn]] void die(const char* what, int32_t rc)
{
    fprintf(stderr, "bmmpipe: %s failed: %d\n", what, rc);
    exit(2);
}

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
    return (int32_t)strtol(s, nullptr, 0);
}

/* ---- standard input and output ---- */

struct Io {
    uint64_t committed = 0;   /* bytes read since the start */
    uint64_t limit = UINT64_MAX; /* read no further than this (flush boundary) */
    bool eof = false;
    uint64_t written = 0;
    char* outBuf = nullptr;
    size_t outLen = 0;
    size_t outCap = 1 << 20;
};

int32_t readCb(void* ud, void* area, uint64_t wanted, uint64_t* got)
{
    Io* io = static_cast<Io*>(ud);
    uint64_t room = io->limit - io->committed;
    if (wanted > room)
        wanted = room;
    uint64_t n = 0;
    while (n < wanted && !io->eof) {
        ssize_t k = read(0, static_cast<char*>(area) + n, wanted - n);
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0)
            return 0x7fffffff;
        if (k == 0)
            io->eof = true;
        n += (uint64_t)k;
    }
    io->committed += n;
    *got = n;
    return 0;
}

void flushOut(Io* io)
{
    size_t off = 0;
    while (off < io->outLen) {
        ssize_t k = write(1, io->outBuf + off, io->outLen - off);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            die("write", errno);
        off += (size_t)k;
    }
    io->outLen = 0;
}

void emit(Io* io, const void* p, uint64_t n)
{
    io->written += n;
    if (n >= 32768) { /* large blocks go out without a copy */
        flushOut(io);
        const char* q = static_cast<const char*>(p);
        while (n) {
            ssize_t k = write(1, q, n);
            if (k < 0 && errno == EINTR)
                continue;
            if (k <= 0)
                die("write", errno);
            q += k;
            n -= (uint64_t)k;
        }
        return;
    }
    if (io->outLen + n > io->outCap)
        flushOut(io);
    memcpy(io->outBuf + io->outLen, p, n);
    io->outLen += n;
}

/* ---- consumers ---- */

struct Consumer {
    Io* io = nullptr;
    uint64_t keep = 0;
    uint64_t gather = 0;  /* blocks per run in gather mode, 0 otherwise */
    const char* runStart = nullptr;
    uint64_t runLen = 0;  /* bytes of the held run in gather mode */
    std::deque<void*> held;
    bool sawFlushEnd = false, sawDataEnd = false;
    uint64_t flushEnds = 0;
};

void noteEnd(Consumer* k, uint32_t flushEnd, uint32_t dataEnd)
{
    if (flushEnd) {
        k->sawFlushEnd = true;
        ++k->flushEnds;
        fprintf(stderr, "FLUSH-END %llu\n", (unsigned long long)k->io->written);
    }
    if (dataEnd) {
        k->sawDataEnd = true;
        fprintf(stderr, "DATA-END %llu\n", (unsigned long long)k->io->written);
    }
}

/* Lists the oldest held blocks for release until at most `keep` stay. */
void releaseHeld(Consumer* k, size_t keep, void** toFree, uint32_t* n)
{
    while (k->held.size() > keep) {
        toFree[(*n)++] = k->held.front();
        k->held.pop_front();
    }
}

/* Gather mode: writes the held run with one call and lists its blocks for
 * release. */
void writeRun(Consumer* k, void** toFree, uint32_t* n)
{
    if (k->runLen)
        emit(k->io, k->runStart, k->runLen);
    k->runLen = 0;
    releaseHeld(k, 0, toFree, n);
}

/* Gather mode: a block that does not follow the run in memory (the ring
 * wrapped) ends it; a run of G blocks, an end flag or a call without a
 * block writes it. Holding fewer than G blocks between calls leaves the
 * producer the rest of the ring. */
void gatherBlock(Consumer* k, void* block, uint64_t size, bool end, void** toFree, uint32_t* n)
{
    if (block) {
        const char* b = static_cast<const char*>(block);
        if (!k->held.empty() && b != k->runStart + k->runLen)
            writeRun(k, toFree, n);
        if (k->held.empty())
            k->runStart = b;
        k->held.push_back(block);
        k->runLen += size;
    }
    if (!block || end || k->held.size() >= k->gather)
        writeRun(k, toFree, n);
}

int32_t writeCb(void* ud, void* block, uint64_t size, uint64_t* taken, uint32_t flushEnd,
                uint32_t dataEnd, void** toFree, uint32_t* nFree)
{
    Consumer* k = static_cast<Consumer*>(ud);
    uint32_t n = 0;
    if (k->gather) {
        gatherBlock(k, block, size, flushEnd || dataEnd, toFree, &n);
    } else if (block) {
        emit(k->io, block, size);
        k->held.push_back(block);
        releaseHeld(k, k->keep, toFree, &n);
    } else {
        /* End or release call: hand back everything kept. */
        releaseHeld(k, 0, toFree, &n);
    }
    *taken = size;
    *nFree = n;
    noteEnd(k, flushEnd, dataEnd);
    return 0;
}

struct Puller {
    Consumer* k;
    BmmContext* ctx;
    uint64_t piece;
    std::deque<void*> held;
};

void pullFreeAll(Puller* p)
{
    while (!p->held.empty()) {
        int32_t r = BmmFreeData(p->ctx, p->held.front());
        if (r)
            die("BmmFreeData", r);
        p->held.pop_front();
    }
}

/* Pulls what is available; true when a piece was taken. */
bool pullStep(Puller* p)
{
    bool any = false;
    for (;;) {
        void* ptr = nullptr;
        uint64_t n = 0;
        uint32_t fe = 0, de = 0;
        int32_t r = BmmGetData(p->ctx, p->piece, &ptr, &n, &fe, &de);
        if (r == 0 && n) {
            any = true;
            emit(p->k->io, ptr, n);
            p->held.push_back(ptr);
            if (p->held.size() > 2) {
                int32_t f = BmmFreeData(p->ctx, p->held.front());
                if (f)
                    die("BmmFreeData", f);
                p->held.pop_front();
            }
        }
        noteEnd(p->k, fe, de);
        if (fe || de)
            pullFreeAll(p);
        if (r == 0 && n)
            continue;
        if (r == 0 || r == BMM_RC_WAIT || r == BMM_RC_END)
            return any;
        die("BmmGetData", r);
    }
}

/* ---- segments of the temporary IN digest ---- */

struct Segments {
    BmmContext* ctx;
    uint64_t size;
    uint64_t pos = 0;
    uint64_t index = 0;
};

void printSeg(Segments* s, const char* hex)
{
    fprintf(stderr, "SEG %llu %s\n", (unsigned long long)s->index++, hex);
}

int32_t segCb(void* ud, const void* data, uint64_t size, uint64_t* offsets, uint64_t* lengths,
              uint32_t* count, uint64_t* consumed)
{
    Segments* s = static_cast<Segments*>(ud);
    if (!data) {
        char hex[160];
        int32_t r = BmmGetTempInDigestResultAndResetOnDigestCallBack(s->ctx, hex, sizeof hex);
        if (r)
            return r;
        printSeg(s, hex);
        return 0;
    }
    uint64_t k = s->size - s->pos;
    if (k > size)
        k = size;
    offsets[0] = 0;
    lengths[0] = k;
    *count = 1;
    *consumed = k;
    s->pos += k;
    if (s->pos == s->size) {
        s->pos = 0;
        return 6;
    }
    return 0;
}

/* ---- driving ---- */

struct Pipe {
    Options o;
    BmmContext* a = nullptr; /* the producer's context */
    BmmContext* z = nullptr; /* the consumer's context (a, or the plugged one) */
    Io io;
    Consumer k;
    Puller pull{};
};

BmmContext* openContext(const Options& o, int32_t action, bool digestIn, bool digestOut)
{
    BmmLogSettings ls{nullptr, nullptr, 1, o.log, 0, 0};
    BmmContext* c = nullptr;
    int32_t r = BmmInitModule(nullptr, nullptr, nullptr, &c, nullptr, &ls);
    if (r)
        die("BmmInitModule", r);
    if ((digestIn || digestOut) && (r = BmmSetDigestCompute(c, digestIn, digestOut)))
        die("BmmSetDigestCompute", r);
    if ((r = BmmAllocMemoryBuffer(c, o.rb, o.rs, o.wb, o.ws, o.aligned)))
        die("BmmAllocMemoryBuffer", r);
    if ((digestIn || digestOut) &&
        (r = BmmSetDigestTypes(c, digestIn ? o.in : 0, digestOut ? (uint32_t)o.out : 0)))
        die("BmmSetDigestTypes", r);
    if ((r = BmmSetAction(c, action, o.codec)))
        die("BmmSetAction", r);
    return c;
}

bool hasInWork(const Pipe& p, BmmContext* c)
{
    return (c == p.a && (p.o.in || p.o.seg));
}


bool stepAll(Pipe& p)
{
    bool progress = false;
    BmmContext* chain[2] = {p.a, p.z != p.a ? p.z : nullptr};
    for (BmmContext* c : chain) {
        if (!c)
            continue;
        int32_t r;
        if (hasInWork(p, c)) {
            r = BmmComputeInDigest(c);
            if (r != BMM_RC_WAIT && r != BMM_RC_END)
                die("BmmComputeInDigest", r);
        }
        int32_t action = c == p.a ? p.o.action : BMM_ACTION_INFLATE;
        if (action != BMM_ACTION_NONE) {
            while ((r = BmmProcessBuffer(c)) == 0)
                progress = true;
            if (r != BMM_RC_WAIT && r != BMM_RC_END)
                die("BmmProcessBuffer", r);
        }
    }
    if (p.o.out) {
        int32_t r = BmmComputeOutDigest(p.z);
        if (r != BMM_RC_WAIT && r != BMM_RC_END)
            die("BmmComputeOutDigest", r);
    }
    if (p.o.consumer == Options::PULL) {
        progress |= pullStep(&p.pull);
    } else {
        for (;;) {
            if (p.o.out) {
                int32_t r = BmmComputeOutDigest(p.z);
                if (r != BMM_RC_WAIT && r != BMM_RC_END)
                    die("BmmComputeOutDigest", r);
            }
            uint64_t n = 0;
            int32_t r = BmmCallWriteCallback(p.z, &n);
            if (r == 0) {
                progress = true;
                continue;
            }
            if (r == BMM_RC_WAIT || r == BMM_RC_END)
                break;
            die("BmmCallWriteCallback", r);
        }
    }
    return progress;
}

void pumpAll(Pipe& p)
{
    while (stepAll(p)) {
    }
}

uint32_t lockCount(BmmContext* c)
{
    uint32_t n = 0;
    BmmGetStats(c, nullptr, nullptr, &n);
    return n;
}

void printDigests(Pipe& p)
{
    char hex[160];
    int32_t r;
    if (p.o.in) {
        while ((r = BmmComputeInDigest(p.a)) == BMM_RC_WAIT)
            pumpAll(p);
        if (r != BMM_RC_END)
            die("BmmComputeInDigest", r);
        r = BmmGetInDigestResult(p.a, hex, sizeof hex);
        if (r == BMM_RC_DIGEST)
            strcpy(hex, "-"); /* a type outside the table: no digest */
        else if (r)
            die("BmmGetInDigestResult", r);
        fprintf(stderr, "IN %s\n", hex);
    }
    if (p.o.out) {
        if ((r = BmmComputeOutDigest(p.z)) != BMM_RC_END)
            die("BmmComputeOutDigest", r);
        if ((r = BmmGetOutDigestResult(p.z, hex, sizeof hex)))
            die("BmmGetOutDigestResult", r);
        fprintf(stderr, "OUT %s\n", hex);
    }
}

constexpr uint64_t kPassRead = 1 << 20;

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int run(Pipe& p)
{
    const Options& o = p.o;
    const double start = now();
    p.io.outBuf = static_cast<char*>(malloc(p.io.outCap));
    p.k.io = &p.io;
    p.k.keep = o.consumer == Options::KEEP ? o.keep : 0;
    p.k.gather = o.consumer == Options::GATHER ? std::max<uint64_t>(o.gather, 1) : 0;
    p.a = openContext(o, o.action, o.in != 0, o.out != 0 && !o.plug);
    p.z = p.a;
    if (o.plug) {
        p.z = openContext(o, BMM_ACTION_INFLATE, false, o.out != 0);
        int32_t r = BmmPlugOutput(p.a, p.z);
        if (r)
            die("BmmPlugOutput", r);
    }
    p.pull = Puller{&p.k, p.z, o.pull, {}};
    int32_t r = BmmSetReadCb(p.a, readCb, &p.io);
    if (r)
        die("BmmSetReadCb", r);
    if ((r = BmmSetWriteCb(p.z, writeCb, &p.k)))
        die("BmmSetWriteCb", r);
    Segments seg{p.a, o.seg};
    if (o.seg && (r = BmmGetTempInDigestResultAndReset(p.a, nullptr, 0, (uint32_t)o.segType,
                                                       segCb, &seg)))
        die("BmmGetTempInDigestResultAndReset", r);

    if (o.autoMode) {
        if ((r = BmmAutoProcessBuffer(p.a)))
            die("BmmAutoProcessBuffer", r);
    } else {
        const uint64_t want = o.action == BMM_ACTION_NONE ? o.ws : o.rs;
        bool ended = false, flushing = false;
        int stalls = 0;
        if (o.flushEvery)
            p.io.limit = o.flushEvery;
        while (!ended || !(p.k.sawDataEnd)) {
            bool progress = false;
            if (flushing) {
                if (p.k.sawFlushEnd && lockCount(p.z) == 0) {
                    flushing = false;
                    p.k.sawFlushEnd = false;
                    p.io.limit += o.flushEvery;
                    progress = true;
                }
            } else if (!ended && o.flushEvery && p.io.committed == p.io.limit && !p.io.eof) {
                if ((r = BmmFlush(p.a)))
                    die("BmmFlush", r);
                flushing = true;
                progress = true;
            } else if (!ended) {
                uint64_t before = p.io.committed;
                /* Ask for no more than is free, so that a consumer holding
                 * blocks cannot stall a partly filled block. */
                uint64_t free = 0;
                r = BmmGetReadBuffer(p.a, 0, nullptr, &free);
                /* Without action the bytes are read straight into the
                 * write blocks: read about a megabyte at a time, as dd
                 * would, so that the blocks refilled are the ones just
                 * released, still in the caches. */
                const uint64_t chunk = want > kPassRead ? want : kPassRead;
                uint64_t ask = r == 0 && free && (free < want || o.action == BMM_ACTION_NONE)
                                   ? std::min(free, chunk)
                                   : want;
                r = BmmCallReadCallback(p.a, ask, 1);
                if (r == BMM_RC_END)
                    ended = true;
                else if (r != 0 && r != BMM_RC_WAIT)
                    die("BmmCallReadCallback", r);
                progress = r != BMM_RC_WAIT || p.io.committed != before;
            }
            progress |= stepAll(p);
            stalls = progress ? 0 : stalls + 1;
            if (stalls > 1000) {
                fprintf(stderr, "bmmpipe: stalled\n");
                return 3;
            }
        }
        pumpAll(p);
    }
    printDigests(p);
    if (o.seg) {
        char hex[160];
        if ((r = BmmGetTempInDigestResultAndReset(p.a, hex, sizeof hex, 0, nullptr, nullptr)))
            die("BmmGetTempInDigestResultAndReset", r);
        if (seg.pos)
            printSeg(&seg, hex);
    }
    flushOut(&p.io);
    if (p.o.consumer == Options::PULL)
        pullFreeAll(&p.pull);
    BmmContext* z = p.z;
    if (o.plug && (r = BmmCloseModule(&z)))
        die("BmmCloseModule", r);
    if ((r = BmmCloseModule(&p.a)))
        die("BmmCloseModule", r);
    free(p.io.outBuf);
    if (o.time)
        fprintf(stderr, "%llu bytes, %.6f s\n", (unsigned long long)p.io.written, now() - start);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Pipe p;
    Options& o = p.o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char* {
            if (i + 1 >= argc) {
                fprintf(stderr, "bmmpipe: %s needs a value\n", a.c_str());
                exit(1);
            }
            return argv[++i];
        };
        auto num = [&]() { return strtoull(next(), nullptr, 0); };
        if (a == "-a") {
            std::string v = next();
            o.action = v == "inflate" ? BMM_ACTION_INFLATE
                       : v == "deflate" ? BMM_ACTION_DEFLATE
                                        : BMM_ACTION_NONE;
        } else if (a == "-c") {
            std::string v = next();
            o.codec = v == "minilzo" ? BMM_CODEC_MINILZO
                      : v == "sidf"  ? BMM_CODEC_SIDF
                      : v == "quor"  ? BMM_CODEC_QUOR
                                     : BMM_CODEC_ZLIB;
        } else if (a == "-b") {
            o.rs = o.ws = num();
        } else if (a == "--rb") {
            o.rb = (int32_t)num();
        } else if (a == "--rs") {
            o.rs = num();
        } else if (a == "--wb") {
            o.wb = (int32_t)num();
        } else if (a == "--ws") {
            o.ws = num();
        } else if (a == "--aligned") {
            o.aligned = 1;
        } else if (a == "--release") {
            o.consumer = Options::RELEASE;
        } else if (a == "--keep") {
            o.consumer = Options::KEEP;
            o.keep = num();
        } else if (a == "--pull") {
            o.consumer = Options::PULL;
            o.pull = num();
        } else if (a == "--gather") {
            o.consumer = Options::GATHER;
            o.gather = num();
        } else if (a == "--plug") {
            o.plug = true;
        } else if (a == "--in") {
            o.in = digestType(next());
        } else if (a == "--out") {
            o.out = digestType(next());
        } else if (a == "--seg") {
            o.seg = num();
        } else if (a == "--seg-type") {
            o.segType = digestType(next());
        } else if (a == "--flush-every") {
            o.flushEvery = num();
        } else if (a == "--auto") {
            o.autoMode = true;
        } else if (a == "--log") {
            o.log = (uint32_t)num();
        } else if (a == "--time") {
            o.time = true;
        } else {
            fprintf(stderr, "bmmpipe: unknown option %s\n", a.c_str());
            return 1;
        }
    }
    if (o.plug && (o.action != BMM_ACTION_DEFLATE || o.flushEvery || o.autoMode)) {
        fprintf(stderr, "bmmpipe: --plug needs -a deflate, without --flush-every and --auto\n");
        return 1;
    }
    if (o.autoMode && (o.consumer == Options::PULL || o.flushEvery)) {
        fprintf(stderr, "bmmpipe: --auto works with the write callback only\n");
        return 1;
    }
    if (o.seg && o.in) {
        fprintf(stderr, "bmmpipe: --seg and --in exclude each other\n");
        return 1;
    }
    return run(p);
}
