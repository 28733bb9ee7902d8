/* Walks an index-shaped document from a file, streaming, and prints counts. */
#include "ltfs_walk.h"

#include <libxml/xmlIO.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: ltfs_xml_walk FILE\n");
        return 2;
    }
    Ltfs_Logger logger(Ltfs_Logger::LOG_ERROR);
    // libxml2 streams the file; XML_CHAR_ENCODING_NONE forces no encoding on it.
    xmlParserInputBufferPtr in = xmlParserInputBufferCreateFilename(argv[1], XML_CHAR_ENCODING_NONE);
    if (!in) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 2;
    }
    WalkCounts c;
    try {
        // The parser lives only inside the try, so it is destroyed before the input buffer is
        // freed below.
        Ltfs_XmlParser parser(&logger, in);
        c = walkIndex(parser, &logger);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "walk failed: %s\n", e.what());
    }
    xmlFreeParserInputBuffer(in);
    // Counts are printed even after a failed walk; the exit code, 1 unless ok, tells the cases
    // apart.
    std::printf("entries=%llu xattrs=%llu valuebytes=%llu sum=%llu\n",
                static_cast<unsigned long long>(c.entries), static_cast<unsigned long long>(c.xattrs),
                static_cast<unsigned long long>(c.valueBytes), static_cast<unsigned long long>(c.sum));
    return c.ok ? 0 : 1;
}
