// Writes N lines of a 120-byte text through a request's log writer (target
// 0: the log file named by the hive's vendor directory).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "detcontrolv2.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s LINES\n", argv[0]);
        return 2;
    }
    const long n = std::atol(argv[1]);
    std::string text;
    for (int i = 0; text.size() < 120; ++i)
        text += static_cast<char>('a' + i % 26);
    DETControlV2 request;
    request.SetJobId("J1");
    for (long i = 0; i < n; ++i)
        request.LogMessageOnExit(0, "bench/interplay/logbench.cpp", "DETControlV2::Bench", 20, CAM_LOG_INFORMATION,
                                 "%s", text.c_str());
    return 0;
}
