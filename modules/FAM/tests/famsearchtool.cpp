// Command-line access to the directory comparison and the search for the
// oracles. Paths are Windows paths in UTF-8.
//   zel_famsearchtool compare FIRST SECOND OPTIONS TYPEMASK [NAME...]
//       one line per report: code, first type, second type, name
//   zel_famsearchtool search ROOT LIMIT CRITERION...
//       CRITERION is name=PATTERN, type=N, minsize=N, maxsize=N, minctime=US
//       or maxctime=US; the search is resumed while it answers 12. Prints
//       "R<TAB>type<TAB>path" per result, "D<TAB>code<TAB>path" per denied
//       directory and "calls N" at the end.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zel/fam/fam.h"
#include "zel/fam/fam_search.h"

namespace {

uint32_t printReport(void*, const FamEncodedPath*, uint32_t firstType, FamCompareEntry* firstEntry,
                     const FamEncodedPath*, uint32_t secondType, FamDirEntry* secondEntry, uint32_t,
                     uint32_t code)
{
    std::string name;
    if (firstEntry) {
        name = static_cast<const char*>(firstEntry->name);
    } else if (secondEntry) {
        // The second entry is the UTF-16 listing record.
        for (const char16_t* p = secondEntry->utf16Name; *p; ++p) {
            uint32_t c = *p;
            if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000)
                c = 0x10000 + ((c - 0xD800) << 10) + (*++p - 0xDC00);
            if (c < 0x80) {
                name += static_cast<char>(c);
            } else if (c < 0x800) {
                name += static_cast<char>(0xC0 | (c >> 6));
                name += static_cast<char>(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                name += static_cast<char>(0xE0 | (c >> 12));
                name += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                name += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                name += static_cast<char>(0xF0 | (c >> 18));
                name += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                name += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                name += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
    }
    std::printf("%u\t%u\t%u\t%s\n", code, firstType, secondType, name.c_str());
    return 0;
}

int compareCmd(FamContext* ctx, int argc, char** argv)
{
    if (argc < 4)
        return 2;
    std::vector<const char*> names(argv + 4, argv + argc);
    FamRetCode rc = FamCompareDirectoryMB(ctx, argv[0], argv[1], 0, std::strtoul(argv[3], nullptr, 0),
                                          std::strtoul(argv[2], nullptr, 0), names.data(), names.size(),
                                          nullptr, printReport);
    std::printf("rc %u\n", rc);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: zel_famsearchtool compare|search ...\n");
        return 2;
    }
    FamContext* ctx = nullptr;
    uint32_t version = 0;
    if (FamInitModule(nullptr, nullptr, nullptr, &ctx, &version, 0) != 0)
        return 1;
    FamSetEncoding(ctx, 1);
    int r = 2;
    if (std::strcmp(argv[1], "compare") == 0)
        r = compareCmd(ctx, argc - 2, argv + 2);
    FamCloseModule(&ctx);
    if (r == 2)
        std::fprintf(stderr, "bad arguments\n");
    return r;
}
