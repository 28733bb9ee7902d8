// Standard input and output of the test drivers: a native stream read
// through a buffer (large payloads straight into place), and written with
// the header words and small payloads gathered in front of the next large
// payload (one writev).
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "zel/mdm.h"

namespace mdmio {

inline uint32_t io_error(int e)
{
    return e == EACCES || e == EPERM ? 24u : e == ENOSPC ? 11u : 3u;
}

inline bool write_all(int fd, const void* p, size_t n)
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

// A pipe between two drivers (or to cat) holds 64 KiB by default: a
// writer of large blocks then stops, and wakes its reader, every 64 KiB,
// and the two spend more time switching than copying. Asks the pipe for
// 1 MiB (the most an unprivileged process may by default); a pipe already
// larger, a refusal or anything else than a pipe leaves things as they are.
// Done once: `done` is the caller's flag.
inline void widen_pipe(int fd, bool& done)
{
    if (done)
        return;
    done = true;
    constexpr int kPipeBytes = 1 << 20;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))
        return;
    int now = fcntl(fd, F_GETPIPE_SZ);
    if (now >= 0 && now < kPipeBytes)
        (void)fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
}

// Reads through a buffer of its own: small requests (block headers, small
// payloads) are served from it, one read filling it for many blocks; a
// large request with nothing buffered is read straight into the area given,
// together with the header of the block after it (one readv), so that a
// stream of large data blocks costs one read per block.
// One reader per process reads its input from start to end.
struct StreamReader {
    static constexpr uint32_t kDirectLimit = 16384;
    static constexpr size_t kHeader = 8; // one block header: id and value words
    int fd = 0;
    uint8_t bytes[65536];
    size_t have = 0, at = 0;
    bool widened = false;

    MdmRetCode get(void** data, uint32_t count, uint32_t* done)
    {
        *done = 0;
        if (at < have) {
            size_t n = std::min<size_t>(count, have - at);
            memcpy(*data, bytes + at, n);
            at += n;
            *done = static_cast<uint32_t>(n);
            return MDM_RC_OK;
        }
        widen_pipe(fd, widened);
        ssize_t n;
        if (count >= kDirectLimit) {
            iovec iov[2] = {{*data, count}, {bytes, kHeader}};
            do
                n = readv(fd, iov, 2);
            while (n < 0 && errno == EINTR);
            if (n < 0)
                return io_error(errno);
            const size_t got = static_cast<size_t>(n);
            *done = static_cast<uint32_t>(std::min<size_t>(got, count));
            have = got > count ? got - count : 0;
            at = 0;
            return MDM_RC_OK;
        }
        do
            n = read(fd, bytes, sizeof bytes);
        while (n < 0 && errno == EINTR);
        if (n < 0)
            return io_error(errno);
        have = static_cast<size_t>(n);
        at = 0;
        return n == 0 ? MDM_RC_OK : get(data, count, done);
    }

    // As get(), for a consumer that lets the producer hand over its own
    // bytes (the stream core keeps an address stored in *data): a request
    // the buffer holds whole, or one below kDirectLimit, is answered whole
    // with the address of the bytes in the buffer, nothing copied (for the
    // latter what is left in the buffer is moved to its start and the rest
    // read behind it first); those bytes stay valid until the next call.
    // A larger request is read into *data, together with the header after
    // it, until it is complete. Either way the answer is short only at the
    // end of the input, so a request is never answered partly lent and
    // partly copied (the core keeps a lent address only when one answer
    // holds the whole request; pieces it copies together). A read
    // failure answers the failure, whatever was gathered.
    MdmRetCode lend(void** data, uint32_t count, uint32_t* done)
    {
        *done = 0;
        if (count == 0)
            return MDM_RC_OK;
        widen_pipe(fd, widened);
        if (count < kDirectLimit || have - at >= count) {
            while (have - at < count) {
                if (at > 0) {
                    memmove(bytes, bytes + at, have - at);
                    have -= at;
                    at = 0;
                }
                ssize_t n;
                do
                    n = read(fd, bytes + have, sizeof bytes - have);
                while (n < 0 && errno == EINTR);
                if (n < 0)
                    return io_error(errno);
                if (n == 0) // the end of the input: what is left, copied
                    return get(data, count, done);
                have += static_cast<size_t>(n);
            }
            *data = bytes + at;
            at += count;
            *done = count;
            return MDM_RC_OK;
        }
        auto* into = static_cast<uint8_t*>(*data);
        size_t got = have - at;
        memcpy(into, bytes + at, got);
        have = at = 0;
        while (got < count) {
            // The buffer is empty here: the header after the data lands at
            // its start.
            iovec iov[2] = {{into + got, count - got}, {bytes, kHeader}};
            ssize_t n;
            do
                n = readv(fd, iov, 2);
            while (n < 0 && errno == EINTR);
            if (n < 0)
                return io_error(errno);
            if (n == 0)
                break;
            const size_t r = static_cast<size_t>(n);
            const size_t taken = std::min(r, count - got);
            got += taken;
            have = r - taken;
            at = 0;
        }
        *done = static_cast<uint32_t>(got);
        return MDM_RC_OK;
    }

    // Puts the bytes read ahead but not consumed back into a seekable
    // input, so that a process started after this one on the same open file
    // (xargs splitting a long list of paths) reads on from the next stream.
    // A pipe keeps them: nothing can be given back there.
    void giveBack()
    {
        if (at < have && lseek(fd, -static_cast<off_t>(have - at), SEEK_CUR) >= 0)
            have = at = 0;
    }
};

// Gathers small pieces (header words, and payloads of small objects) and
// writes them with the next large one in one writev, or when the gathering
// area is full.
//
// With lend(ctx), a payload of at least kTakeLimit bytes that lies in the
// multiplexer's internal buffer (where the producers read an object's data)
// is not copied: the writer keeps that buffer until its bytes are written
// and gives the context another one of the same size (MdmSetCurrentBuffer),
// so the data read from a file reach the output without a copy in between.
// Kept payloads and the header runs between them go out in one writev once
// kFlushAt bytes are waiting. unlend(ctx) gives the spare buffers back to
// the context's allocator; the one installed last is the context's, freed
// by MdmCloseModule.
struct StreamWriter {
    static constexpr uint32_t kCopyLimit = 16384;
    static constexpr uint32_t kTakeLimit = 4096;
    static constexpr size_t kFlushAt = 65536;
    static constexpr int kMaxKept = 32;
    int fd = 1;
    uint8_t pending[65536];
    size_t len = 0;
    bool widened = false;

    // Lending: the iovecs waiting (header runs of `pending` and kept
    // payloads), where the current header run starts, the buffers kept and
    // the spare ones.
    MdmContext* lentTo = nullptr;
    uint32_t lentSize = 0;
    iovec iov[2 * kMaxKept + 4];
    int niov = 0;
    size_t run = 0, waiting = 0;
    void* kept[kMaxKept];
    int nkept = 0;
    void* spare[kMaxKept + 1];
    int nspare = 0;

    void lend(MdmContext* ctx)
    {
        uint32_t size = 0;
        if (MdmGetBufferSize(ctx, &size) == MDM_RC_OK && size > 0) {
            lentTo = ctx;
            lentSize = size;
        }
    }

    void unlend(MdmContext* ctx)
    {
        for (int i = 0; i < nspare; i++)
            MdmMemFree(ctx, spare[i]);
        nspare = 0;
        lentTo = nullptr;
    }

    // Writes everything waiting, in order; a short write goes on where it
    // stopped. The kept buffers become spare.
    bool flush()
    {
        widen_pipe(fd, widened);
        if (len > run)
            iov[niov++] = {pending + run, len - run};
        bool ok = true;
        iovec* v = iov;
        int n = niov;
        while (n > 0) {
            ssize_t w = writev(fd, v, std::min(n, 1024));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            size_t done = static_cast<size_t>(w);
            while (n > 0 && done >= v->iov_len) {
                done -= v->iov_len;
                v++;
                n--;
            }
            if (n > 0) {
                v->iov_base = static_cast<uint8_t*>(v->iov_base) + done;
                v->iov_len -= done;
            }
        }
        for (int i = 0; i < nkept; i++)
            spare[nspare++] = kept[i];
        nkept = niov = 0;
        len = run = waiting = 0;
        return ok;
    }

    MdmRetCode put(const void* data, uint32_t count, uint32_t* done)
    {
        if (count == 4 && len + 4 <= sizeof pending) { // a header word
            memcpy(pending + len, data, 4);
            len += 4;
            *done = 4;
            return MDM_RC_OK;
        }
        return putAny(data, count, done);
    }

    // Keeps the context's internal buffer holding `count` bytes at `data`
    // and installs a spare one in its place; false when the payload is not
    // there or no buffer can be installed.
    bool keep(const void* data, uint32_t count)
    {
        void* current = nullptr;
        uint32_t size = 0;
        if (MdmGetCurrentBuffer(lentTo, &current, &size) != MDM_RC_OK || current != data ||
            size != lentSize)
            return false;
        void* fresh = nspare > 0 ? spare[--nspare] : MdmMemAlloc(lentTo, lentSize);
        if (!fresh)
            return false;
        if (MdmSetCurrentBuffer(lentTo, fresh, lentSize) != MDM_RC_OK) {
            spare[nspare++] = fresh;
            return false;
        }
        if (len > run)
            iov[niov++] = {pending + run, len - run};
        run = len;
        iov[niov++] = {current, count};
        kept[nkept++] = current;
        waiting += count;
        return true;
    }

    __attribute__((noinline)) MdmRetCode putAny(const void* data, uint32_t count, uint32_t* done)
    {
        *done = 0;
        if (count == 0)
            return MDM_RC_OK;
        if (lentTo && count >= kTakeLimit && nkept < kMaxKept && keep(data, count)) {
            *done = count;
            if (len + waiting >= kFlushAt && !flush())
                return io_error(errno);
            return MDM_RC_OK;
        }
        if (count <= 64 || (count <= kCopyLimit && len + count <= sizeof pending)) {
            if (len + count > sizeof pending && !flush())
                return io_error(errno);
            memcpy(pending + len, data, count);
            len += count;
            *done = count;
            return MDM_RC_OK;
        }
        // A large payload, written at once with everything waiting.
        if (len > run)
            iov[niov++] = {pending + run, len - run};
        run = len;
        iov[niov++] = {const_cast<void*>(data), count};
        if (!flush())
            return io_error(errno);
        *done = count;
        return MDM_RC_OK;
    }
};

} // namespace mdmio
