/* Test helpers shared by the pipeline's tests. */
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <string>

/* sha256sum's answer for some bytes, in capitals. */
inline std::string sha256sum(const uint8_t* data, size_t n)
{
    /* mkstemp rewrites the trailing X's in place, so the template must be a writable array. */
    char path[] = "/tmp/bmm-sum.XXXXXX";
    int fd = mkstemp(path);
    /* A short write counts as failure too, and the temporary file is then removed. */
    if (fd < 0 || write(fd, data, n) != static_cast<ssize_t>(n)) {
        if (fd >= 0) {
            close(fd);
            unlink(path);
        }
        return "cannot write " + std::string(path);
    }
    close(fd);
    std::string out;
    if (FILE* p = popen(("sha256sum " + std::string(path)).c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        if (pclose(p) != 0)
            out = "sha256sum failed: " + out;
    }
    unlink(path);
    /* sha256sum prints "HASH  PATH", so cutting at the first space keeps only the hash; after a
       failed run only "SHA256SUM" remains, and a failed popen leaves an empty string. */
    out = out.substr(0, out.find(' '));
    for (char& ch : out)
        ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    return out;
}
