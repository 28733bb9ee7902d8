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

#include "mdm_stdio.h"
#include "zel/mdm.h"

namespace {

struct TagSource {
    uint32_t tag;
    std::string file; // empty: standard input
    int fd = -1;
};

struct State {
    std::vector<TagSource> tags;
    mdmio::StreamWriter out;
    mdmio::StreamReader in;
    // demux consumer
    std::string dir;
    uint32_t objectId = 0;
    uint32_t objectStatus = 0;
    int outFd = -1;
    uint32_t outObject = 0, outTag = 0;
};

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
        return mdmio::io_error(errno);
    *done = static_cast<uint32_t>(n);
    return MDM_RC_OK;
}

MdmRetCode consume_stream(uint32_t, void* record, void** data, uint32_t count, uint32_t* done,
                          uint32_t)
{
    return static_cast<State*>(record)->out.put(*data, count, done);
}

MdmRetCode read_stdin(uint32_t, void* record, void** data, uint32_t count, uint32_t* done,
                      uint32_t)
{
    return static_cast<State*>(record)->in.get(data, count, done);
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
            return mdmio::io_error(errno);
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
        return mdmio::io_error(errno);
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

// When standard output is a pipe, a larger one lets a data block go out in
// one write while the reader still drains the ones before (the default
// pipe holds half a 128 KiB block). Anything else keeps its size.
void grow_output_pipe()
{
    (void)fcntl(1, F_SETPIPE_SZ, 1 << 20);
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
    grow_output_pipe();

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
        if (!st.out.flush() && rc == MDM_RC_OK)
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
