// Bench driver: connects to a sink with the agent's socket set-up and sends
// strings of 65,535 bytes (one flush each) or U16 values, then prints the
// bytes or values sent and the seconds they took.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "car_internal.h"

int main(int argc, char** argv)
{
    if (argc != 5 || (std::strcmp(argv[1], "strings") != 0 && std::strcmp(argv[1], "shorts") != 0)) {
        std::fprintf(stderr, "usage: %s strings|shorts HOST PORT AMOUNT\n", argv[0]);
        return 2;
    }
    CarSession* s = nullptr;
    if (CARInitClient(nullptr, nullptr, nullptr, nullptr, CARfwriteDefault, CARfreadDefault, nullptr, nullptr, &s,
                      nullptr, nullptr) != CAR_RC_OK)
        return 1;
    s->agentName = argv[2];
    s->port = static_cast<uint32_t>(std::atoi(argv[3]));
    s->server.host = argv[2];
    if (CarInitSocket(s, &s->server) != CAR_RC_OK)
        return 1;
    uint64_t amount = std::strtoull(argv[4], nullptr, 10);
    auto t0 = std::chrono::steady_clock::now();
    uint64_t done = 0;
    if (argv[1][0] == 's' && argv[1][1] == 't') {
        std::string chunk(65535, 'z');
        while (done < amount) {
            if (CAR_Send_String(s, &s->server, chunk.c_str()) != CAR_RC_OK)
                return 1;
            done += chunk.size();
        }
    } else {
        for (; done < amount; ++done)
            if (CAR_Send_Short(s, &s->server, static_cast<uint16_t>(done)) != CAR_RC_OK)
                return 1;
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("sent=%llu seconds=%.6f\n", static_cast<unsigned long long>(done), secs);
    s->server.connected = 0;
    CARCloseClient(&s);
    return 0;
}
