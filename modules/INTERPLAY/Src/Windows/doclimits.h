// The bounds on every document the provider reads (the request, the
// forwarded-request template, the forwarded result) and on the request file
// the driver hands a vendor library, and the bounded read of such a file.
// Shared by the provider's XML plumbing (detxml.h) and the driver, which
// links no XML library.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>

namespace doclimits {

// The largest document read, in bytes, and the most memory the XML
// library may take to parse one (its DOM, about 17 times the text for a
// list of small File entries, 30 to 60 times for empty elements, more for a
// large entity repeated). With the records built from the DOM (about 0.8
// times its size at most) and the text itself, reading a document stays
// within 512 MB; the module's README gives the measurements.
constexpr size_t kMaxDocument = 8u << 20;
constexpr const char* kMaxDocumentText = "8 MiB";
constexpr size_t kMaxParseMemory = 240u << 20;
constexpr const char* kMaxParseMemoryText = "240 MiB";

// The deepest nesting of elements read: the root element is level 1. Real
// documents nest fewer than ten levels; the bound keeps every walk over a
// document (the library's serializer and node import recurse once per level)
// within a small stack.
constexpr unsigned kMaxDepth = 256;

// Reads an open stream to its end into `bytes`, at most `limit` bytes: a
// regular file larger than that is refused from its size before anything
// is read (its room is otherwise set aside once), any other stream once it
// passes the bound. Whole when read whole; Over with `over` set to the
// bytes known to be there (more than `limit`); Error when the stream fails.
enum class ReadEnd { Whole, Over, Error };
inline ReadEnd ReadBounded(FILE* f, size_t limit, std::string& bytes, uint64_t& over)
{
    bytes.clear();
    struct stat st{};
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode)) {
        if (static_cast<uint64_t>(st.st_size) > limit) {
            over = static_cast<uint64_t>(st.st_size);
            return ReadEnd::Over;
        }
        bytes.reserve(static_cast<size_t>(st.st_size));
    }
    char block[65536];
    size_t n;
    while ((n = fread(block, 1, sizeof block, f)) > 0) {
        if (n > limit - bytes.size()) {
            over = bytes.size() + n;
            return ReadEnd::Over;
        }
        bytes.append(block, n);
    }
    return ferror(f) ? ReadEnd::Error : ReadEnd::Whole;
}

} // namespace doclimits
