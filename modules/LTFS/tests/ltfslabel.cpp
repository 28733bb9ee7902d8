/*
 * Test driver for LTFS labels.
 *   ltfslabel xml [--uuid U] [--index-partition 0|1] [--partition 0|1]
 *       writes a label document for that partition to standard output;
 *   ltfslabel parse <file>
 *       reads it and prints every field, the unknown elements and the result.
 * Log lines go to standard error.
 */
#include "zel/ltfs/Ltfs_Label.h"
#include "zel/ltfs/Ltfs_Utils.h"

#include <libxml/tree.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {
// Prints the severity number, source file, line and text, then returns 0.
ZelRetCode toStderr(void*, const char* file, uint32_t line, ZelLogSeverity sev, const char* text)
{
    std::fprintf(stderr, "[%d] %s:%u %s\n", static_cast<int>(sev), file, line, text);
    return 0;
}

int usage()
{
    std::fprintf(stderr, "usage: ltfslabel xml [--uuid U] [--index-partition 0|1] [--partition 0|1]\n"
                         "       ltfslabel parse <file>\n");
    return 2;
}

// Options come in pairs starting at argv[2]. An option missing its value, or an unknown option,
// returns usage's 2. The UUID is newly generated on each run unless given. Both partitions default
// to 0, and atoi turns non-numbers into 0.
int writeXml(int argc, char** argv)
{
    std::string uuid = Ltfs_Utils::newUUID();
    int indexPartition = 0, partition = 0;
    for (int i = 2; i < argc; ++i) {
        if (i + 1 >= argc)
            return usage();
        if (!std::strcmp(argv[i], "--uuid"))
            uuid = argv[++i];
        else if (!std::strcmp(argv[i], "--index-partition"))
            indexPartition = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--partition"))
            partition = std::atoi(argv[++i]);
        else
            return usage();
    }
    Ltfs_Logger logger(Ltfs_Logger::LOG_VERBOSE, toStderr, nullptr);
    // The label is built for the index partition; save then writes the document for the partition
    // chosen by --partition.
    Ltfs_Label label(&logger, static_cast<unsigned char>(indexPartition));
    label.setVolUUID(uuid);
    xmlBufferPtr buffer = xmlBufferCreate();
    bool ok = label.save(buffer, static_cast<unsigned char>(partition));
    // Output is written only when save succeeds. The buffer is freed in both cases.
    if (ok)
        std::fwrite(xmlBufferContent(buffer), 1, static_cast<size_t>(xmlBufferLength(buffer)), stdout);
    xmlBufferFree(buffer);
    return ok ? 0 : 1;
}

// Reads the whole file into memory and prints every field even when load fails, so the output
// shows whatever was parsed. The result line comes last, and a failure exits with 1.
int parse(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return 2;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Ltfs_Logger logger(Ltfs_Logger::LOG_VERBOSE, toStderr, nullptr);
    Ltfs_Label label(&logger);
    bool ok = label.load(text.data(), static_cast<unsigned>(text.size()));
    char* creator = nullptr;
    label.getCreator(&creator);
    std::printf("creator=%s\n", creator);
    std::printf("formattime=%s\n", label.getFormatTime().toString().c_str());
    std::printf("volumeuuid=%s\n", label.getVolUUID().c_str());
    std::printf("location=%u\n", label.getLocation());
    // getPartition(0) is printed as index and getPartition(1) as data.
    std::printf("index=%u\n", label.getPartition(0));
    std::printf("data=%u\n", label.getPartition(1));
    std::printf("blocksize=%u\n", label.getBlockSize());
    std::printf("compression=%d\n", label.getCompression() ? 1 : 0);
    std::printf("version=%u\n", label.getVersion());
    for (const std::string& unknown : label.getUnknownTags())
        std::printf("unknown=%s\n", unknown.c_str());
    std::printf("result=%d\n", ok ? 1 : 0);
    return ok ? 0 : 1;
}
} // namespace

// "xml" accepts any number of further arguments; "parse" takes exactly one.
int main(int argc, char** argv)
{
    if (argc >= 2 && !std::strcmp(argv[1], "xml"))
        return writeXml(argc, argv);
    if (argc == 3 && !std::strcmp(argv[1], "parse"))
        return parse(argv[2]);
    return usage();
}
