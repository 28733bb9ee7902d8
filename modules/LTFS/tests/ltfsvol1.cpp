/*
 * Test driver for VOL1 labels.
 *   ltfsvol1 make <id> <owner>   prints the 80-character text form;
 *   ltfsvol1 parse <file>        reads a raw block and prints its fields.
 * Log lines go to standard error.
 */
#include "Ltfs_VolumeLabel.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {
ZelRetCode toStderr(void*, const char* file, uint32_t line, ZelLogSeverity sev, const char* text)
{
    std::fprintf(stderr, "[%d] %s:%u %s\n", static_cast<int>(sev), file, line, text);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    Ltfs_Logger logger(Ltfs_Logger::LOG_VERBOSE, toStderr, nullptr);
    Ltfs_VolumeLabel label(&logger);
    if (argc == 4 && !std::strcmp(argv[1], "make")) {
        label.setIdentifiers(argv[2], argv[3]);
        char* text = nullptr;
        unsigned length = 0;
        label.getRaw(&text, &length);
        std::fwrite(text, 1, length, stdout);
        return 0;
    }
    if (argc == 3 && !std::strcmp(argv[1], "parse")) {
        std::ifstream in(argv[2], std::ios::binary);
        if (!in)
            return 2;
        std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bool ok = label.loadRaw(raw.data(), static_cast<unsigned>(raw.size()));
        std::printf("volumeid=%s\n", label.getVolumeId());
        std::printf("owner=%s\n", label.getOwnerId(true));
        std::printf("text=%s\n", label.toString().c_str());
        std::printf("result=%d\n", ok ? 1 : 0);
        return ok ? 0 : 1;
    }
    std::fprintf(stderr, "usage: ltfsvol1 make <id> <owner> | ltfsvol1 parse <file>\n");
    return 2;
}
