// Test driver of the stream multiplexer (not a deliverable).
//
//   mdmpipe mux [-b SIZE] [-i ID] [-t TAG[=FILE]]... [-n N]
//     Writes a native stream on standard output. Each tag's producer reads
//     its file (standard input when none is given); without -t, one tag 110
//     reads standard input. -n N wraps N objects (ids ID, ID+1, ...) in one
//     multiplex session, each reading its files anew. -b sets the buffer
//     size.
//   mdmpipe demux [-b SIZE] [-o DIR] [-v]
//     Reads a native stream on standard input and writes each object's tag
//     data to DIR/ID.TAG, or, without DIR, every tag's data in stream order
//     to standard output. -v prints every event on standard error.
//
// Both print "result=N" on standard error; the exit status is 0 only for 0.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/uio.h>
#include <unistd.h>
#include <algorithm>
#include <vector>

#include "zel/mdm.h"

namespace {

struct TagSource {
    uint32_t tag;
    std::string file; // empty: standard input
    int fd = -1;
};

// The stream reader: every block header is asked for as two 4-byte words,
// so a request for one word reads the whole 8-byte header and keeps the
// second word for the next request; payloads are read into the area given.
struct HeaderAhead {
    uint8_t bytes[8];
    size_t have = 0, at = 0;
};

struct State {
    std::vector<TagSource> tags;
    // mux consumer: header words (and other small pieces) kept until the
    // next payload goes out with them in one writev
    uint8_t pending[4096];
    size_t pendingLen = 0;
    // demux consumer
    std::string dir;
    uint32_t objectId = 0;
    uint32_t objectStatus = 0;
    int outFd = -1;
    bool outIsFile = false;
    uint32_t outObject = 0, outTag = 0;
    HeaderAhead ahead;
};

uint32_t io_error(int e)
{
    return e == EACCES || e == EPERM ? 24u : 3u;
}

MdmRetCode produce(uint32_t tag, void* record, void** data, uint32_t count, uint32_t* done,
                   uint32_t /*mode*/)
{
    auto* st = static_cast<State*>(record);
    int fd = 0;
    for (auto& t : st->tags)
        if (t.tag == tag)
            fd = t.fd;
    ssize_t n;
    do
        n = read(fd, *data, count);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return io_error(errno);
    *done = static_cast<uint32_t>(n);
    return MDM_RC_OK;
}

bool write_all(int fd, const void* p, size_t n)
{
    const auto* b = static_cast<const uint8_t*>(p);
    while (n > 0) {
        ssize_t w = write(fd, b, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        b += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool flush_pending(State* st)
{
    bool ok = write_all(1, st->pending, st->pendingLen);
    st->pendingLen = 0;
    return ok;
}

MdmRetCode consume_stream(uint32_t, void* record, void** data, uint32_t count, uint32_t* done,
                          uint32_t)
{
    auto* st = static_cast<State*>(record);
    *done = 0;
    if (count == 0)
        return MDM_RC_OK;
    if (count <= 64) {
        if (st->pendingLen + count > sizeof st->pending && !flush_pending(st))
            return 3;
        memcpy(st->pending + st->pendingLen, *data, count);
        st->pendingLen += count;
        *done = count;
        return MDM_RC_OK;
    }
    iovec iov[2] = {{st->pending, st->pendingLen}, {*data, count}};
    ssize_t w;
    do
        w = writev(1, iov, 2);
    while (w < 0 && errno == EINTR);
    if (w < 0)
        return io_error(errno);
    size_t written = static_cast<size_t>(w);
    if (written < st->pendingLen) {
        // Rare: finish the header words, then let the multiplexer offer the
        // payload again.
        memmove(st->pending, st->pending + written, st->pendingLen - written);
        st->pendingLen -= written;
        if (!flush_pending(st))
            return 3;
        return MDM_RC_OK;
    }
    *done = static_cast<uint32_t>(written - st->pendingLen);
    st->pendingLen = 0;
    return MDM_RC_OK;
}

MdmRetCode read_stdin(uint32_t, void* record, void** data, uint32_t count, uint32_t* done,
                      uint32_t)
{
    auto* ahead = &static_cast<State*>(record)->ahead;
    *done = 0;
    if (ahead->at < ahead->have) {
        size_t n = std::min<size_t>(count, ahead->have - ahead->at);
        memcpy(*data, ahead->bytes + ahead->at, n);
        ahead->at += n;
        *done = static_cast<uint32_t>(n);
        return MDM_RC_OK;
    }
    void* into = *data;
    size_t want = count;
    if (count == 4) {
        into = ahead->bytes;
        want = sizeof ahead->bytes;
        ahead->have = ahead->at = 0;
    }
    ssize_t n;
    do
        n = read(0, into, want);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return io_error(errno);
    if (into == ahead->bytes) {
        ahead->have = static_cast<size_t>(n);
        if (n == 0)
            return MDM_RC_OK; // the end of the input
        return read_stdin(0, record, data, count, done, 0);
    }
    *done = static_cast<uint32_t>(n);
    return MDM_RC_OK;
}

MdmRetCode consume_tag(uint32_t tag, void* record, void** data, uint32_t count, uint32_t* done,
                       uint32_t)
{
    auto* st = static_cast<State*>(record);
    *done = 0;
    if (!st->dir.empty() && (st->outFd < 0 || st->outObject != st->objectId || st->outTag != tag)) {
        if (st->outFd >= 0)
            close(st->outFd);
        std::string path = st->dir + "/" + std::to_string(st->objectId) + "." + std::to_string(tag);
        st->outFd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (st->outFd < 0)
            return io_error(errno);
        st->outObject = st->objectId;
        st->outTag = tag;
    }
    int fd = st->dir.empty() ? 1 : st->outFd;
    if (count == 0) {
        if (!st->dir.empty()) {
            close(st->outFd);
            st->outFd = -1;
        }
        return MDM_RC_OK;
    }
    ssize_t w;
    do
        w = write(fd, *data, count);
    while (w < 0 && errno == EINTR);
    if (w < 0)
        return io_error(errno);
    *done = static_cast<uint32_t>(w);
    return MDM_RC_OK;
}

MdmRetCode print_event(void*, MdmEvent* ev)
{
    fprintf(stderr, "event %u a=%u b=%u c=%u d=%u e=%llu\n", ev->type, ev->a, ev->b, ev->c, ev->d,
            static_cast<unsigned long long>(ev->e));
    return MDM_RC_OK;
}

int usage()
{
    fprintf(stderr, "usage: mdmpipe mux [-b SIZE] [-i ID] [-t TAG[=FILE]]... [-n N]\n"
                    "       mdmpipe demux [-b SIZE] [-o DIR] [-v]\n");
    return 2;
}

bool open_sources(State& st)
{
    for (auto& t : st.tags) {
        if (t.file.empty()) {
            t.fd = 0;
            continue;
        }
        if (t.fd > 0)
            close(t.fd);
        t.fd = open(t.file.c_str(), O_RDONLY);
        if (t.fd < 0) {
            perror(t.file.c_str());
            return false;
        }
    }
    return true;
}

int finish(MdmContext* ctx, MdmRetCode rc)
{
    fprintf(stderr, "\nresult=%u\n", rc);
    MdmCloseModule(&ctx);
    return rc == MDM_RC_OK ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    std::string mode = argv[1];
    if (mode != "mux" && mode != "demux")
        return usage();
    State st;
    uint32_t bufferSize = 0, id = 1, objects = 0;
    bool verbose = false;
    for (int i = 2; i < argc; i++) {
        std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "-v") {
            verbose = true;
            continue;
        }
        if (!(v = next()))
            return usage();
        if (a == "-b")
            bufferSize = static_cast<uint32_t>(strtoul(v, nullptr, 0));
        else if (a == "-i")
            id = static_cast<uint32_t>(strtoul(v, nullptr, 0));
        else if (a == "-n")
            objects = static_cast<uint32_t>(strtoul(v, nullptr, 0));
        else if (a == "-o")
            st.dir = v;
        else if (a == "-t") {
            TagSource t;
            std::string s = v;
            auto eq = s.find('=');
            t.tag = static_cast<uint32_t>(strtol(s.substr(0, eq).c_str(), nullptr, 0));
            if (eq != std::string::npos)
                t.file = s.substr(eq + 1);
            st.tags.push_back(t);
        } else
            return usage();
    }

    MdmContext* ctx = nullptr;
    uint32_t version = 0;
    MdmRetCode rc = MdmInitModule(nullptr, nullptr, nullptr, &ctx, &version);
    if (rc != MDM_RC_OK) {
        fprintf(stderr, "\nresult=%u\n", rc);
        return 1;
    }
    if (bufferSize && (rc = MdmSetBufferSize(ctx, bufferSize)) != MDM_RC_OK)
        return finish(ctx, rc);

    if (mode == "mux") {
        if (st.tags.empty())
            st.tags.push_back(TagSource{110, "", -1});
        for (auto& t : st.tags)
            if ((rc = RegisterInCallback(ctx, t.tag, produce)) != MDM_RC_OK)
                return finish(ctx, rc);
        if ((rc = RegisterOutCallback(ctx, 1, consume_stream)) != MDM_RC_OK)
            return finish(ctx, rc);
        if (objects == 0) {
            if (!open_sources(st))
                return finish(ctx, 5);
            rc = Multiplex(ctx, id, &st, nullptr);
        } else {
            rc = MdmStartMultiplexSession(ctx, &st);
            for (uint32_t k = 0; rc == MDM_RC_OK && k < objects; k++) {
                if (!open_sources(st))
                    return finish(ctx, 5);
                rc = Multiplex(ctx, id + k, &st, nullptr);
            }
            if (rc == MDM_RC_OK)
                rc = MdmEndMultiplexSession(ctx, &st);
        }
        if (!flush_pending(&st) && rc == MDM_RC_OK)
            rc = 3;
        return finish(ctx, rc);
    }

    if ((rc = RegisterInCallback(ctx, 0, read_stdin)) != MDM_RC_OK ||
        (rc = RegisterOutCallback(ctx, 1, consume_tag)) != MDM_RC_OK)
        return finish(ctx, rc);
    if (verbose)
        MdmSetNotifyCb(ctx, print_event, nullptr);
    rc = Demultiplex(ctx, &st, &st.objectId, &st.objectStatus, nullptr);
    if (st.outFd >= 0)
        close(st.outFd);
    return finish(ctx, rc);
}
