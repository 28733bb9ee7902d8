/*
 * Index workload for the benchmark script:
 *   ltfsindex_bench build <out.xml>  100,000 files in one directory (mode 2,
 *                                    every tenth name taken twice) plus a
 *                                    tree of 100,000 entries, added with
 *                                    LtfsIndexAddFile, written with
 *                                    LtfsIndexWrite
 *   ltfsindex_bench tree <out.xml>   1,000 directories of 1,000 files, each
 *                                    file with one extent and one extended
 *                                    attribute besides the writer's own
 *   ltfsindex_bench read <in.xml>    LtfsIndexRead into a new index
 * A third argument DIVISOR to build or tree divides the counts of files
 * and directories by it (the test of the bench scripts runs them small).
 * Prints the entry count, the peak resident memory and the resident memory
 * of the program before its first entry (its baseline) on standard error.
 */
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zel/ltfs/LtfsIndexApi.h"

namespace {

int fileWrite(void* ctx, const char* buf, int len)
{
    return fwrite(buf, 1, (size_t)len, (FILE*)ctx) == (size_t)len ? len : -1;
}

int fileRead(void* ctx, char* buf, int len)
{
    size_t n = fread(buf, 1, (size_t)len, (FILE*)ctx);
    return ferror((FILE*)ctx) ? -1 : (int)n;
}

int fileClose(void* ctx)
{
    return fclose((FILE*)ctx) == 0 ? 0 : -1;
}

long peakKb()
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

/* Resident memory of the program now, from /proc/self/statm. */
long residentKb()
{
    long pages = 0, resident = 0;
    FILE* f = fopen("/proc/self/statm", "r");
    if (f) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long gBaselineKb = 0;
unsigned gDivisor = 1;

void peak(const char* what)
{
    fprintf(stderr, "%s peak_kb=%ld baseline_kb=%ld\n", what, peakKb(), gBaselineKb);
}

Ltfs_Index* newIndex()
{
    Ltfs_Index* idx = nullptr;
    if (LtfsCreateIndex(&idx, nullptr, nullptr, "6c1f0a4e-2b3d-4c5e-8f90-a1b2c3d4e5f6", nullptr, 2,
                        nullptr, nullptr, nullptr) != 0)
        return nullptr;
    return idx;
}

bool add(Ltfs_Index* idx, const char* dir, const std::string& name, uint64_t n)
{
    FamStat st;
    memset(&st, 0, sizeof st);
    st.type = 1;
    st.name = const_cast<char*>(name.c_str());
    st.size = n * 7 % 100000;
    st.attributes = 0x20;
    return LtfsIndexAddFile(idx, &st, dir, (uint32_t)(n & 1), n * 3, 0, st.size, n * 3 + 1, 0,
                            0) == 0;
}

int build(const char* out)
{
    Ltfs_Index* idx = newIndex();
    if (!idx)
        return 1;
    gBaselineKb = residentKb();
    char name[64];
    uint64_t n = 0;
    const unsigned wide = 100000 / gDivisor, treeEntries = 100000 / gDivisor;
    for (unsigned i = 0; i < wide; i++, n++) {
        /* Every tenth name repeats the one before it. */
        snprintf(name, sizeof name, "file%06u.dat", i % 10 == 9 ? i - 1 : i);
        if (!add(idx, "/wide", name, n))
            return 1;
    }
    /* 100 directories of 10 subdirectories of 98 or 99 files: 100,000 entries. */
    char dir[64];
    unsigned entries = 0, dirs = 0;
    for (unsigned d = 0; d < 100 && entries < treeEntries; d++) {
        entries++;
        dirs++;
        for (unsigned s = 0; s < 10; s++) {
            entries++;
            dirs++;
            snprintf(dir, sizeof dir, "/tree/d%02u/s%u", d, s);
            unsigned files = (d * 10 + s) < 900 ? 99 : 98;
            for (unsigned f = 0; f < files && entries < treeEntries; f++, entries++, n++) {
                snprintf(name, sizeof name, "f%03u", f);
                if (!add(idx, dir, name, n))
                    return 1;
            }
        }
    }
    FILE* f = fopen(out, "wb");
    if (!f || LtfsIndexWrite(idx, f, fileWrite, fileClose) != 0)
        return 1;
    fprintf(stderr, "entries=%llu\n", (unsigned long long)n + 1 + 1 + dirs);
    LtfsIndexDelete(&idx);
    peak("build+write");
    return 0;
}

/* 1,000 directories of 1,000 files: 1,001,001 entries with the root. */
int tree(const char* out)
{
    Ltfs_Index* idx = newIndex();
    if (!idx)
        return 1;
    gBaselineKb = residentKb();
    char dir[32], name[32], path[64];
    uint64_t n = 0;
    const unsigned dirs = 1000 / gDivisor;
    for (unsigned d = 0; d < dirs; d++) {
        snprintf(dir, sizeof dir, "/d%03u", d);
        for (unsigned f = 0; f < 1000; f++, n++) {
            snprintf(name, sizeof name, "file%03u.dat", f);
            if (!add(idx, dir, name, n))
                return 1;
            snprintf(path, sizeof path, "%s/%s", dir, name);
            if (LtfsSetPermissionAttribute(idx, path, 213, "mode=0644") != 0)
                return 1;
        }
    }
    FILE* f = fopen(out, "wb");
    if (!f || LtfsIndexWrite(idx, f, fileWrite, fileClose) != 0)
        return 1;
    fprintf(stderr, "entries=%llu\n", (unsigned long long)n + dirs + 1);
    LtfsIndexDelete(&idx);
    peak("build+write");
    return 0;
}

int read(const char* in)
{
    Ltfs_Index* idx = newIndex();
    gBaselineKb = residentKb();
    FILE* f = fopen(in, "rb");
    if (!idx || !f || LtfsIndexRead(idx, f, fileRead, fileClose) != 0)
        return 1;
    uint64_t files = 0, dirs = 0, bytes = 0;
    LtfsIndexGetStatistics(idx, &files, &dirs, &bytes);
    fprintf(stderr, "files=%llu dirs=%llu entries=%llu\n", (unsigned long long)files,
            (unsigned long long)dirs, (unsigned long long)(files + dirs + 1));
    peak("read");
    LtfsIndexDelete(&idx);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && (strcmp(argv[1], "build") == 0 || strcmp(argv[1], "tree") == 0)) {
        gDivisor = (unsigned)strtoul(argv[3], nullptr, 10);
        if (gDivisor == 0)
            gDivisor = 1;
        argc = 3;
    }
    if (argc == 3 && strcmp(argv[1], "build") == 0)
        return build(argv[2]);
    if (argc == 3 && strcmp(argv[1], "tree") == 0)
        return tree(argv[2]);
    if (argc == 3 && strcmp(argv[1], "read") == 0)
        return read(argv[2]);
    fprintf(stderr, "usage: ltfsindex_bench build|tree <out.xml> [DIVISOR] | read <in.xml>\n");
    return 2;
}
