// Command-line driver of the operating-system tools, for the demo, the
// oracles and the bench: one sub-command per group of functions.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "zel/specos.h"

namespace {

ZelRetCode printLine(void*, const char*, uint32_t, ZelLogSeverity sev, const char* text)
{
    std::fprintf(stderr, "[%d] %s\n", static_cast<int>(sev), text);
    return 0;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: specostool log PATH TEXT...         append lines as the agent does (0x16)\n"
                 "       specostool twice PATH N             N lines alternately through two 0x16 streams\n"
                 "       specostool open PATH FLAGS [TEXT]   open with FLAGS (hex), write TEXT to the stream\n"
                 "       specostool loglines PATH N SIZE     N lines of SIZE bytes, a flush after each\n"
                 "       specostool fopenlines PATH N SIZE   the same through fopen(\"ab\")\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    std::string cmd = argv[1];
    if (cmd == "fopenlines" && argc == 5) {
        long n = std::atol(argv[3]), size = std::atol(argv[4]);
        std::string line(static_cast<size_t>(size > 0 ? size - 1 : 0), 'x');
        line += '\n';
        FILE* f = std::fopen(argv[2], "ab");
        if (!f)
            return 1;
        for (long i = 0; i < n; ++i) {
            std::fwrite(line.data(), 1, line.size(), f);
            std::fflush(f);
        }
        return std::fclose(f) == 0 ? 0 : 1;
    }
    SpecOsContext* ctx = nullptr;
    if (SpecOsInitModule(&ctx) != 0)
        return 1;
    SpecOsSetLogCb(ctx, printLine, nullptr);
    int rc = 0;
    if (cmd == "log" && argc >= 4) {
        int32_t err = 0;
        FILE* s = nullptr;
        void* h = SpecOsOpen(ctx, argv[2], 0x16, &err, &s);
        if (h == SPECOS_INVALID_HANDLE || !s) {
            std::fprintf(stderr, "open failed: %d\n", err);
            rc = 1;
        } else {
            for (int i = 3; i < argc; ++i) {
                std::fprintf(s, "%s\n", argv[i]);
                std::fflush(s);
            }
            rc = static_cast<int>(SpecOsClose(ctx, h, s));
        }
    } else if (cmd == "twice" && argc == 4) {
        int32_t err = 0;
        FILE* s[2] = {nullptr, nullptr};
        void* h[2];
        for (int i = 0; i < 2; ++i) {
            h[i] = SpecOsOpen(ctx, argv[2], 0x16, &err, &s[i]);
            if (!s[i]) {
                std::fprintf(stderr, "open failed: %d\n", err);
                return 1;
            }
        }
        long n = std::atol(argv[3]);
        for (long i = 0; i < n; ++i) {
            std::fprintf(s[i % 2], "line %ld from stream %ld\n", i, i % 2);
            std::fflush(s[i % 2]);
        }
        rc = static_cast<int>(SpecOsClose(ctx, h[0], s[0]) | SpecOsClose(ctx, h[1], s[1]));
    } else if (cmd == "open" && argc >= 4) {
        int32_t err = 0;
        FILE* s = nullptr;
        auto flags = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 16));
        void* h = SpecOsOpen(ctx, argv[2], flags, &err, &s);
        std::printf("error=%d\n", err);
        if (h != SPECOS_INVALID_HANDLE) {
            if (s && argc >= 5) {
                std::fputs(argv[4], s);
                std::fflush(s);
            }
            SpecOsClose(ctx, h, s);
        }
        rc = h == SPECOS_INVALID_HANDLE ? 1 : 0;
    } else if (cmd == "loglines" && argc == 5) {
        long n = std::atol(argv[3]), size = std::atol(argv[4]);
        std::string line(static_cast<size_t>(size > 0 ? size - 1 : 0), 'x');
        line += '\n';
        int32_t err = 0;
        FILE* s = nullptr;
        void* h = SpecOsOpen(ctx, argv[2], 0x16, &err, &s);
        if (!s) {
            rc = 1;
        } else {
            for (long i = 0; i < n; ++i) {
                std::fwrite(line.data(), 1, line.size(), s);
                std::fflush(s);
            }
            rc = static_cast<int>(SpecOsClose(ctx, h, s));
        }
    } else {
        rc = usage();
    }
    SpecOsCloseModule(&ctx);
    return rc;
}
