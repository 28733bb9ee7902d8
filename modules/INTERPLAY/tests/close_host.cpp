// A host that closes a transaction while its job runs: loads the provider
// by name, opens a pull, hands it the request file, waits until the status
// record shows the job being followed, then closes the transaction and
// times CloseEx. The server's journal is counted for job polls just
// before the close and right after it.
//
//   close_host LIBRARY REQUEST JOURNAL [push]
//
// (a pull unless "push" is given)
// Prints "RUNNING total=.. done=.. percent=.. state=..", then
// "CLOSED ms=.. rc=.. polls_before=.. polls_after=..". Exit 0 when every
// step answered as a host expects; 2 when the job was never seen running.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "zel/interplay/detvendor.h"

using namespace Av::DETEx;

namespace {

std::string readFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int countPolls(const char* journal)
{
    int n = 0;
    std::ifstream in(journal);
    for (std::string line; std::getline(in, line);)
        if (line.find("\"method\": \"get_job_info\"") != std::string::npos)
            ++n;
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && !(argc == 5 && std::string(argv[4]) == "push")) {
        std::fprintf(stderr, "usage: close_host LIBRARY REQUEST JOURNAL [push]\n");
        return 64;
    }
    void* handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    auto create = reinterpret_cast<DETBaseExCreateFn>(dlsym(handle, "DETBaseExCreate"));
    DETBaseEx* vendor = create ? create() : nullptr;
    if (!vendor) {
        std::fprintf(stderr, "no vendor object\n");
        return 1;
    }
    if (vendor->OpenEx(argc == 5 ? kttPush : kttPull) != keSuccess) {
        std::fprintf(stderr, "OpenEx failed\n");
        return 1;
    }
    const std::string request = readFile(argv[2]);
    const uint32_t action = vendor->ActionEx(request.c_str());
    if (action != keSuccess) {
        std::fprintf(stderr, "ActionEx answered %u\n", action);
        return 1;
    }
    // The follow-up reports progress with severity 1 once per poll.
    DETStatusRecord s{};
    bool running = false;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit) {
        if (vendor->GetStatusEx(&s) == keSuccess && s.severity == 1 && s.total > 0) {
            running = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::printf("RUNNING total=%lld done=%lld percent=%u state=%u\n", static_cast<long long>(s.total),
                static_cast<long long>(s.done), s.percent, s.state);
    const int before = countPolls(argv[3]);
    const auto start = std::chrono::steady_clock::now();
    const uint32_t rc = vendor->CloseEx();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    const int after = countPolls(argv[3]);
    std::printf("CLOSED ms=%lld rc=%u polls_before=%d polls_after=%d\n", static_cast<long long>(ms), rc, before,
                after);
    std::fflush(stdout);
    delete vendor;
    if (!running)
        return 2;
    return rc == keSuccess ? 0 : 1;
}
