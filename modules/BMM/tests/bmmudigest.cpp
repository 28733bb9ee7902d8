/* Test driver: bmmudigest <file> <type> [blocksize]
 * Prints the digest text of the file's data and exits with the result code. */
#include <zel/bmm.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: bmmudigest <file> <type> [blocksize]\n");
        return 64;
    }
    char* end = nullptr;
    long type = strtol(argv[2], &end, 0);
    if (*end) {
        fprintf(stderr, "bad type: %s\n", argv[2]);
        return 64;
    }
    uint64_t block = 1u << 20;
    if (argc == 4) {
        block = strtoull(argv[3], &end, 0);
        if (*end) {
            fprintf(stderr, "bad block size: %s\n", argv[3]);
            return 64;
        }
    }
    /* Errors of every layer on standard error, the file access layer's
     * path diagnostics left out. */
    BmmULogArg log = {nullptr, nullptr, 1, 3, 3, 3, 3, 1};
    char text[256];
    int32_t r = BMMUComputeFileDigest(argv[1], (int32_t)type, block, text, sizeof text, &log,
                                      nullptr, nullptr, 0);
    if (r == 0)
        printf("%s\n", text);
    else
        fprintf(stderr, "\nbmmudigest: result %d\n", r);
    return r;
}
