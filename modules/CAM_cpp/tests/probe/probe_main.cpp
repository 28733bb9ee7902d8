/*
 * Runs the probe tool. Leading "--" options fill one shared Options record. The first argument
 * that is not an option names a subcommand, which is looked up in a registry that Registration
 * constructors fill before main runs. The chosen handler gets the remaining arguments, stdout is
 * flushed, and the handler's return value becomes the exit status. Shared helpers here parse
 * integers strictly, read lines from stdin, report usage errors with exit code 2, and turn the
 * exception currently being handled into one line of text.
 */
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

// The registry is a function-local static. Registration constructors in other files may run during
// static initialization in any order, and this way they always find the vector already
// constructed.
std::vector<Command>& commands()
{
    static std::vector<Command> all;
    return all;
}

Options g_options;

void usage(FILE* out)
{
    // The registry is copied before sorting, so its own order is left unchanged and only the help
    // text is alphabetical.
    std::vector<Command> all = commands();
    std::sort(all.begin(), all.end(), [](const Command& a, const Command& b) { return a.name < b.name; });
    fprintf(out, "usage: zelcamcpp_probe [--port P] [--server H] [--db D] [--user U] [--password W]\n"
                 "         [--domain D] [--app A] [--version V] [--key K] [--lws] <subcommand> ...\n");
    for (const Command& c : all)
        fprintf(out, "  %s %s\n", c.name.c_str(), c.usage.c_str());
}

} // namespace

Registration::Registration(const char* name, const char* usage, Handler run)
{
    commands().push_back(Command{name, usage, run});
}

int port() { return g_options.port; }
const Options& options() { return g_options; }

// Call this only inside a catch block: the bare throw rethrows the exception being handled, and
// with none active it calls std::terminate. std::out_of_range is caught before std::exception
// because it derives from it.
std::string thrownText()
{
    try {
        throw;
    } catch (CamRetCode code) {
        return "thrown CamRetCode " + std::to_string(static_cast<int32_t>(code));
    } catch (FamRetCode code) {
        return "thrown FamRetCode " + std::to_string(static_cast<int32_t>(code));
    } catch (SqmRetCode code) {
        return "thrown SqmRetCode " + std::to_string(static_cast<int32_t>(code));
    } catch (DCMRetCode code) {
        return "thrown DCMRetCode " + std::to_string(code);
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
    // The buffer persists across calls and getline grows it as needed, so repeated reads reuse one
    // allocation.
    static char* buffer = nullptr;
    static size_t size = 0;
    ssize_t n = getline(&buffer, &size, stdin);
    if (n < 0)
        return false;
    // Only one trailing '\n' is dropped. A last line without a newline is kept whole, and a '\r'
    // stays in the text.
    if (n > 0 && buffer[n - 1] == '\n')
        n--;
    line.assign(buffer, static_cast<size_t>(n));
    return true;
}

// Base 0 accepts decimal, 0x hex and leading-0 octal. Null or empty text, overflow (errno set) or
// any trailing character makes the parse fail without touching value.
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
    // The range runs from INT32_MIN up to UINT32_MAX so that unsigned 32-bit values can be given.
    // Values above INT32_MAX wrap, so 4294967295 becomes -1.
    if (!parseInt64(text, v) || v < INT32_MIN || v > static_cast<int64_t>(UINT32_MAX))
        return false;
    value = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
}

// Returns 2, the same exit code main uses for its own usage failures, so a handler can return it
// directly.
int usageError(const char* message)
{
    fprintf(stderr, "zelcamcpp_probe: %s\n", message);
    return 2;
}

} // namespace probe

int main(int argc, char** argv)
{
    int i = 1;
    probe::Options& o = probe::g_options;
    // Options are taken while arguments start with "--", and the first other argument is the
    // subcommand. --lws takes no value; every other option consumes the next argument.
    while (i < argc && strncmp(argv[i], "--", 2) == 0) {
        const char* name = argv[i];
        if (strcmp(name, "--lws") == 0) {
            o.lws = true;
            i++;
            continue;
        }
        if (i + 1 >= argc)
            return probe::usageError("an option without its value");
        const char* value = argv[i + 1];
        if (strcmp(name, "--port") == 0) {
            int32_t p;
            // The port must lie in 0..65535. Wrapped negatives such as 4294967295 (-1) fail the p
            // < 0 test.
            if (!probe::parseInt32(value, p) || p < 0 || p > 65535)
                return probe::usageError("bad port");
            o.port = p;
        } else if (strcmp(name, "--server") == 0) {
            o.server = value;
        } else if (strcmp(name, "--db") == 0) {
            o.db = value;
        } else if (strcmp(name, "--user") == 0) {
            o.user = value;
        } else if (strcmp(name, "--password") == 0) {
            o.password = value;
        } else if (strcmp(name, "--domain") == 0) {
            o.domain = value;
        } else if (strcmp(name, "--app") == 0) {
            o.app = value;
        } else if (strcmp(name, "--version") == 0) {
            o.version = value;
        } else if (strcmp(name, "--key") == 0) {
            o.key = value;
        } else {
            return probe::usageError("unknown option");
        }
        i += 2;
    }
    // Answers go out in large blocks: the oracles and benchmarks send a
    // million lines through one process.
    static char outBuffer[1 << 16];
    // No output goes to stdout before this line, as setvbuf requires.
    setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
    if (i >= argc) {
        probe::usage(stderr);
        return 2;
    }
    for (const probe::Command& c : probe::commands())
        if (c.name == argv[i]) {
            // The handler sees only the arguments after the subcommand name, so its argv[0] is the
            // first subcommand argument.
            int rc = c.run(argc - i - 1, argv + i + 1);
            fflush(stdout);
            return rc;
        }
    fprintf(stderr, "zelcamcpp_probe: unknown subcommand %s\n", argv[i]);
    probe::usage(stderr);
    return 2;
}
