#include "probe.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "zel/camcpp/camcpp.h"

namespace probe {

namespace {

struct Command {
    std::string name;
    std::string usage;
    Handler run;
};

std::vector<Command>& commands()
{
    static std::vector<Command> all;
    return all;
}

int g_port = 0;

void usage(FILE* out)
{
    std::vector<Command> all = commands();
    std::sort(all.begin(), all.end(), [](const Command& a, const Command& b) { return a.name < b.name; });
    fprintf(out, "usage: zelcamcpp_probe [--port P] <subcommand> ...\n");
    for (const Command& c : all)
        fprintf(out, "  %s %s\n", c.name.c_str(), c.usage.c_str());
}

} // namespace

Registration::Registration(const char* name, const char* usage, Handler run)
{
    commands().push_back(Command{name, usage, run});
}

int port() { return g_port; }

std::string thrownText()
{
    try {
        throw;
    } catch (CamRetCode code) {
        return "thrown CamRetCode " + std::to_string(static_cast<int32_t>(code));
    } catch (FamRetCode code) {
        return "thrown FamRetCode " + std::to_string(static_cast<int32_t>(code));
    } catch (const std::out_of_range&) {
        return "thrown std::out_of_range";
    } catch (const std::exception& e) {
        return std::string("thrown std::exception ") + e.what();
    } catch (...) {
        return "thrown unknown";
    }
}

bool readLine(std::string& line)
{
    static char* buffer = nullptr;
    static size_t size = 0;
    ssize_t n = getline(&buffer, &size, stdin);
    if (n < 0)
        return false;
    if (n > 0 && buffer[n - 1] == '\n')
        n--;
    line.assign(buffer, static_cast<size_t>(n));
    return true;
}

bool parseInt64(const char* text, int64_t& value)
{
    if (!text || !*text)
        return false;
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(text, &end, 0);
    if (errno || *end)
        return false;
    value = v;
    return true;
}

bool parseInt32(const char* text, int32_t& value)
{
    int64_t v;
    if (!parseInt64(text, v) || v < INT32_MIN || v > static_cast<int64_t>(UINT32_MAX))
        return false;
    value = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
}

int usageError(const char* message)
{
    fprintf(stderr, "zelcamcpp_probe: %s\n", message);
    return 2;
}

} // namespace probe

int main(int argc, char** argv)
{
    int i = 1;
    if (i + 1 < argc && strcmp(argv[i], "--port") == 0) {
        int32_t p;
        if (!probe::parseInt32(argv[i + 1], p) || p < 0 || p > 65535)
            return probe::usageError("bad port");
        probe::g_port = p;
        i += 2;
    }
    // Answers go out in large blocks: the oracles and benchmarks send a
    // million lines through one process.
    static char outBuffer[1 << 16];
    setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
    if (i >= argc) {
        probe::usage(stderr);
        return 2;
    }
    for (const probe::Command& c : probe::commands())
        if (c.name == argv[i]) {
            int rc = c.run(argc - i - 1, argv + i + 1);
            fflush(stdout);
            return rc;
        }
    fprintf(stderr, "zelcamcpp_probe: unknown subcommand %s\n", argv[i]);
    probe::usage(stderr);
    return 2;
}
