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
inline void widen_pipe(int fd)
{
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
        if (!widened) {
            widen_pipe(fd);
            widened = true;
        }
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
struct StreamWriter {
    static constexpr uint32_t kCopyLimit = 16384;
    int fd = 1;
    uint8_t pending[65536];
    size_t len = 0;
    bool widened = false;

    void widen()
    {
        if (!widened) {
            widen_pipe(fd);
            widened = true;
        }
    }

    bool flush()
    {
        widen();
        bool ok = write_all(fd, pending, len);
        len = 0;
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

    __attribute__((noinline)) MdmRetCode putAny(const void* data, uint32_t count, uint32_t* done)
    {
        *done = 0;
        if (count == 0)
            return MDM_RC_OK;
        if (count <= 64 || (count <= kCopyLimit && len + count <= sizeof pending)) {
            if (len + count > sizeof pending && !flush())
                return io_error(errno);
            memcpy(pending + len, data, count);
            len += count;
            *done = count;
            return MDM_RC_OK;
        }
        widen();
        iovec iov[2] = {{pending, len}, {const_cast<void*>(data), count}};
        ssize_t w;
        do
            w = writev(fd, iov, 2);
        while (w < 0 && errno == EINTR);
        if (w < 0)
            return io_error(errno);
        size_t written = static_cast<size_t>(w);
        if (written < len) {
            // Finish the header words; the payload is offered again.
            memmove(pending, pending + written, len - written);
            len -= written;
            return flush() ? MDM_RC_OK : io_error(errno);
        }
        *done = static_cast<uint32_t>(written - len);
        len = 0;
        return MDM_RC_OK;
    }
};

} // namespace mdmio
