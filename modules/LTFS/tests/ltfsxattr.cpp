/*
 * Test driver for extended attributes in XML.
 *   ltfsxattr write KEYHEX VALUEHEX [KEYHEX VALUEHEX ...]
 *       writes <extendedattributes> with one text attribute per pair;
 *   ltfsxattr read FILE
 *       prints "KEYHEX text|binary VALUEHEX" per attribute;
 *   ltfsxattr rewrite FILE
 *       reads the attributes and writes them again.
 * Log lines go to standard error.
 */
#include "zel/ltfs/Ltfs_XAttr.h"
#include "zel/ltfs/Ltfs_XmlParser.h"
#include "zel/ltfs/Ltfs_XmlWriter.h"

#include <libxml/tree.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {
// Log callback handed to Ltfs_Logger: prints the severity as a number, the source file and line,
// and the text on standard error, and returns 0 for every line.
ZelRetCode toStderr(void*, const char* file, uint32_t line, ZelLogSeverity sev, const char* text)
{
    std::fprintf(stderr, "[%d] %s:%u %s\n", static_cast<int>(sev), file, line, text);
    return 0;
}

// Turns hex text into bytes two digits at a time. The loop stops at the first missing digit, so an
// odd trailing digit is dropped and "" gives "". A pair that is not hex converts only as far as
// strtoul reads it.
std::string fromHex(const char* hex)
{
    std::string out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
        char byte[3] = {hex[i], hex[i + 1], 0};
        out += static_cast<char>(std::strtoul(byte, nullptr, 16));
    }
    return out;
}

// Reverse of fromHex, in lower case with two digits per byte. The unsigned char loop variable
// keeps bytes of 0x80 and above positive, so c >> 4 stays within 0..15.
std::string toHex(const std::string& s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Writes attrs inside one extendedattributes element into a fresh libxml2 buffer. The buffer is
// copied to standard output only when the whole document was written. A thrown exception is
// reported and gives false, and the buffer is freed on every path.
bool write(Ltfs_Logger& logger, const std::vector<std::unique_ptr<Ltfs_XAttr>>& attrs)
{
    xmlBufferPtr buffer = xmlBufferCreate();
    bool ok = true;
    try {
        Ltfs_XmlWriter writer(&logger, buffer);
        ok = writer.startDocument();
        if (ok) {
            writer.startElement("extendedattributes");
            for (const auto& a : attrs)
                a->save(&writer);
            writer.endDocument();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "write failed: %s\n", e.what());
        ok = false;
    }
    // On failure nothing reaches stdout, so a partial document is never printed.
    if (ok)
        std::fwrite(xmlBufferContent(buffer), 1, static_cast<size_t>(xmlBufferLength(buffer)), stdout);
    xmlBufferFree(buffer);
    return ok;
}

// Reads the whole file and requires its first tag to be extendedattributes. It then loads one
// Ltfs_XAttr per tag found under it and appends each to attrs. A tag that fails to load ends the
// read with false, and the attributes loaded before it stay in attrs.
bool read(Ltfs_Logger& logger, const char* path, std::vector<std::unique_ptr<Ltfs_XAttr>>& attrs)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        Ltfs_XmlParser parser(&logger, text.data(), static_cast<unsigned>(text.size()));
        if (!parser.getNextTag("") || std::strcmp(parser.getTagName(), "extendedattributes") != 0)
            return false;
        // Loops for as long as the parser finds another tag under extendedattributes.
        while (parser.getNextTag("extendedattributes")) {
            auto attr = std::make_unique<Ltfs_XAttr>(&logger, "", "");
            if (!attr->load(&parser))
                return false;
            attrs.push_back(std::move(attr));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "read failed: %s\n", e.what());
        return false;
    }
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    Ltfs_Logger logger(Ltfs_Logger::LOG_VERBOSE, toStderr, nullptr);
    std::vector<std::unique_ptr<Ltfs_XAttr>> attrs;
    // argc must be even so that the arguments after "write" come in key/value pairs. "write" alone
    // writes an empty extendedattributes element.
    if (argc >= 2 && !std::strcmp(argv[1], "write") && argc % 2 == 0) {
        for (int i = 2; i + 1 < argc; i += 2)
            attrs.push_back(std::make_unique<Ltfs_XAttr>(&logger, fromHex(argv[i]).c_str(),
                                                         fromHex(argv[i + 1]).c_str()));
        return write(logger, attrs) ? 0 : 1;
    }
    if (argc == 3 && !std::strcmp(argv[1], "read")) {
        // Attributes loaded before a failure are still printed, and the exit status is then 1.
        bool ok = read(logger, argv[2], attrs);
        for (const auto& a : attrs)
            std::printf("%s %s %s\n", toHex(a->getKey()).c_str(), a->isText() ? "text" : "binary",
                        toHex(a->getValue()).c_str());
        return ok ? 0 : 1;
    }
    // Reads the attributes and writes them back, so comparing input and output shows what load
    // followed by save changes.
    if (argc == 3 && !std::strcmp(argv[1], "rewrite")) {
        if (!read(logger, argv[2], attrs))
            return 1;
        return write(logger, attrs) ? 0 : 1;
    }
    std::fprintf(stderr, "usage: ltfsxattr write KEYHEX VALUEHEX ... | read FILE | rewrite FILE\n");
    return 2;
}
