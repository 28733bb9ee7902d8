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

// Compare callback that prints one tab-separated line per report and always returns 0.
uint32_t printReport(void*, const FamEncodedPath*, uint32_t firstType, FamCompareEntry* firstEntry,
                     const FamEncodedPath*, uint32_t secondType, FamDirEntry* secondEntry, uint32_t,
                     uint32_t code)
{
    std::string name;
    // The name comes from the first entry's string when present. Otherwise it is converted from
    // the second entry's UTF-16 name, and with neither entry it stays empty.
    if (firstEntry) {
        name = static_cast<const char*>(firstEntry->name);
    } else if (secondEntry) {
        // The second entry is the UTF-16 listing record.
        for (const char16_t* p = secondEntry->utf16Name; *p; ++p) {
            uint32_t c = *p;
            // Joins a high and low surrogate into one code point. For example, D83D DE00 gives
            // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A lone surrogate is encoded as a plain
            // three-byte value.
            if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000)
                c = 0x10000 + ((c - 0xD800) << 10) + (*++p - 0xDC00);
            // UTF-8 by range: below 0x80 one byte, below 0x800 two, below 0x10000 three, else
            // four. For example, U+00E9 becomes C3 A9.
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
    // After main's shift, argv[0] is FIRST, [1] SECOND, [2] OPTIONS, [3] TYPEMASK, and the names
    // start at [4].
    if (argc < 4)
        return 2;
    std::vector<const char*> names(argv + 4, argv + argc);
    // TYPEMASK (argv[3]) is passed before OPTIONS (argv[2]).
    FamRetCode rc = FamCompareDirectoryMB(ctx, argv[0], argv[1], 0, std::strtoul(argv[3], nullptr, 0),
                                          std::strtoul(argv[2], nullptr, 0), names.data(), names.size(),
                                          nullptr, printReport);
    std::printf("rc %u\n", rc);
    // Returns 0 whatever the comparison answered. Its code is only printed.
    return 0;
}

int searchCmd(FamContext* ctx, int argc, char** argv)
{
    // argv[0] is ROOT and argv[1] is LIMIT. Criteria start at argv[2].
    if (argc < 2)
        return 2;
    uint64_t limit = std::strtoull(argv[1], nullptr, 0);
    std::vector<FamSearchCriterion> criteria;
    std::vector<std::string> patterns;
    // Reserving room for every argument means pushing a pattern never reallocates the vector. That
    // keeps the c_str pointers already stored in criteria valid.
    patterns.reserve(argc);
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        size_t eq = a.find('=');
        if (eq == std::string::npos)
            return 2;
        std::string key = a.substr(0, eq), val = a.substr(eq + 1);
        FamSearchCriterion c{};
        if (key == "name") {
            patterns.push_back(val);
            c = {FAM_SEARCH_NAME, FAM_SEARCH_IS, reinterpret_cast<uintptr_t>(patterns.back().c_str())};
        } else if (key == "type") {
            c = {FAM_SEARCH_TYPE, FAM_SEARCH_IS, std::strtoull(val.c_str(), nullptr, 0)};
        } else if (key == "minsize" || key == "maxsize") {
            // The second letter tells min from max: "minsize" gives 2 and "maxsize" gives 1. The
            // same holds for the ctime keys.
            c = {FAM_SEARCH_SIZE, key[1] == 'i' ? 2u : 1u, std::strtoull(val.c_str(), nullptr, 0)};
        } else if (key == "minctime" || key == "maxctime") {
            c = {FAM_SEARCH_CTIME, key[1] == 'i' ? 2u : 1u, std::strtoull(val.c_str(), nullptr, 0)};
        } else {
            return 2;
        }
        criteria.push_back(c);
    }
    FamSearchCtx* sctx = nullptr;
    if (FamInitSearchObjectByCriteriaContext(ctx, &sctx, 0) != 0)
        return 1;
    FamRetCode rc;
    // resume is 0 for the first call and 1 for every call after it.
    uint32_t calls = 0, resume = 0;
    do {
        FamSearchResult* results = nullptr;
        FamSearchDenied* denied = nullptr;
        uint64_t nr = 0, nd = 0;
        // The same search context is passed by address on each call, carrying the search on from
        // where it stopped.
        rc = FamSearchObjectByCriteriaMB(ctx, &sctx, argv[0], resume, criteria.data(), criteria.size(), limit, 0,
                                         &results, &nr, &denied, &nd);
        ++calls;
        resume = 1;
        for (uint64_t i = 0; i < nr; ++i)
            std::printf("R\t%u\t%s\n", results[i].type, static_cast<const char*>(results[i].path));
        for (uint64_t i = 0; i < nd; ++i)
            std::printf("D\t%u\t%s\n", denied[i].code, static_cast<const char*>(denied[i].path));
    } while (rc == 12);
    std::printf("calls %u\nrc %u\n", calls, rc);
    FamFreeSearchObjectByCriteriaContext(ctx, &sctx);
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
    else if (std::strcmp(argv[1], "search") == 0)
        r = searchCmd(ctx, argc - 2, argv + 2);
    FamCloseModule(&ctx);
    // Only a return of 2 counts as bad arguments. searchCmd returns 1 when its context cannot be
    // created.
    if (r == 2)
        std::fprintf(stderr, "bad arguments\n");
    return r;
}
