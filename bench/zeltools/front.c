/* zeltools_digest LIBRARY TYPE PATH: loads the tools library by name and
 * prints DigestFile's answer for one file (a Windows path), as a front end
 * calls it. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zel/zeltools/zeltools.h"

typedef ToolsRetCode (*DigestFileFn)(const char16_t*, uint32_t, char*, char*);

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: %s LIBRARY TYPE PATH\n", argv[0]);
        return 2;
    }
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    DigestFileFn digest = (DigestFileFn)dlsym(lib, "DigestFile");
    if (!digest) {
        fprintf(stderr, "no DigestFile\n");
        return 1;
    }
    /* The path is ASCII here: widen it unit by unit. */
    size_t n = strlen(argv[3]);
    char16_t* path = calloc(n + 1, sizeof(char16_t));
    for (size_t i = 0; path && i < n; ++i)
        path[i] = (unsigned char)argv[3][i];
    char result[250] = "", error[250] = "";
    ToolsRetCode rc = path ? digest(path, (uint32_t)strtoul(argv[2], NULL, 10), result, error)
                           : TOOLS_RC_ERR_MEM;
    free(path);
    if (rc != TOOLS_RC_OK) {
        fprintf(stderr, "DigestFile: %d %s\n", (int)rc, error);
        return 1;
    }
    printf("%s\n", result);
    dlclose(lib);
    return 0;
}
