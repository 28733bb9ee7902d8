/* Test stand-in for the DDP volume library (see README.md). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define DDP_EXPORT __attribute__((visibility("default")))

/* Appends one formatted line to the file named by DDPZEL_LOG, opening and closing the file on each
   call; with the variable unset or the file not openable nothing is written. The format takes at
   most three pointer arguments, and unused ones are passed as NULL. */
static void logLine(const char* fmt, const void* a, const void* b, const void* c)
{
    const char* path = getenv("DDPZEL_LOG");
    if (!path)
        return;
    FILE* f = fopen(path, "a");
    if (!f)
        return;
    fprintf(f, fmt, a, b, c);
    fputc('\n', f);
    fclose(f);
}

/* The result that mount and unmount report is DDPZEL_RESULT read by atoi; unset gives 0. */
static int32_t scriptedResult(void)
{
    const char* r = getenv("DDPZEL_RESULT");
    return r ? (int32_t)atoi(r) : 0;
}

/* Only DDPZEL_CLIENT equal to exactly "1" reports a client; any other value, or none, reports 0.
   The call is logged even when isClient is null. */
DDP_EXPORT int32_t DDPHostIsClient(int32_t* isClient)
{
    const char* c = getenv("DDPZEL_CLIENT");
    logLine("DDPHostIsClient", NULL, NULL, NULL);
    if (!isClient)
        return -1;
    *isClient = (c && strcmp(c, "1") == 0) ? 1 : 0;
    return 0;
}

DDP_EXPORT int32_t DDPGetServerName(char* buffer, uint32_t size)
{
    if (!buffer || size == 0)
        return -1;
    /* snprintf cuts the name to size - 1 characters and always ends it with a zero. */
    snprintf(buffer, size, "ddp-server");
    return 0;
}

DDP_EXPORT int32_t DDPMountvolume(void* a, void* b, void* c)
{
    logLine("DDPMountvolume %p %p %p", a, b, c);
    return scriptedResult();
}

DDP_EXPORT int32_t DDPUnmountVolume(void* a, void* b)
{
    logLine("DDPUnmountVolume %p %p", a, b, NULL);
    return scriptedResult();
}

/* Rows come from DDPZEL_ROWS, separated by ';', each "host:volume" or a bare volume. Each row
   takes 1024 bytes: the host in the first 512, the volume in the second 512. For example "h:v1;v2"
   gives n = 2 and need = 2048. */
DDP_EXPORT int32_t DDPListMountedVolumes(uint32_t* size, void* buffer, uint32_t* count)
{
    /* Counts every call of the process, so DDPZEL_TOO_SMALL set to "1" refuses only the first
       call. */
    static int calls = 0;
    const char* rows = getenv("DDPZEL_ROWS");
    const char* small = getenv("DDPZEL_TOO_SMALL");
    uint32_t n = 0;
    const char* p;
    char line[64];
    if (rows && *rows)
        for (n = 1, p = rows; *p; ++p)
            n += *p == ';';
    snprintf(line, sizeof line, "DDPListMountedVolumes size=%u", size ? *size : 0u);
    logLine("%s", line, NULL, NULL);
    ++calls;
    if (!size || !count)
        return -1;
    uint32_t need = n * 1024u;
    if (small && strcmp(small, "zero") == 0) {
        *size = 0;
        return -5;
    }
    /* "always" and "1" answer -5 with twice the needed size, or 2048 when there are no rows. */
    if (small && (strcmp(small, "always") == 0 || (strcmp(small, "1") == 0 && calls == 1))) {
        *size = need ? 2 * need : 2048;
        return -5;
    }
    if (*size < need) {
        *size = need;
        return -5;
    }
    /* The whole *size is zeroed, so each copied field, cut to 511 bytes, keeps a terminating zero. */
    memset(buffer, 0, *size);
    uint32_t i = 0;
    for (p = rows; p && *p && i < n; ++i) {
        const char* end = strchr(p, ';');
        size_t len = end ? (size_t)(end - p) : strlen(p);
        const char* colon = memchr(p, ':', len);
        char* row = (char*)buffer + i * 1024u;
        if (colon) {
            size_t h = (size_t)(colon - p), v = len - h - 1;
            memcpy(row, p, h < 511 ? h : 511);
            memcpy(row + 512, colon + 1, v < 511 ? v : 511);
        } else {
            memcpy(row + 512, p, len < 511 ? len : 511);
        }
        p = end ? end + 1 : p + len;
    }
    *count = n;
    return 0;
}

DDP_EXPORT int32_t DDPListMountableVolumes(uint32_t* size, void* buffer, uint32_t* count)
{
    (void)buffer;
    if (size)
        *size = 0;
    if (count)
        *count = 0;
    return 0;
}
