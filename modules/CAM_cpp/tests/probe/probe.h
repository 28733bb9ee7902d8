/*
 * zelcamcpp_probe: runs the object interface the way a caller does, through
 * the exported factories, the interfaces and the exported classes, and
 * prints what it answers, one line per answer, for the oracle tests, the
 * demo and the benchmarks.
 *
 *   zelcamcpp_probe [--port P] [server options] <subcommand> [arguments...]
 *
 * Each subcommand lives in a source file of its own in this directory and
 * registers itself there with one ZEL_PROBE_COMMAND line; the build takes
 * every source file here, so a new subcommand is a new file and nothing else.
 */
#ifndef ZEL_CAMCPP_PROBE_H
#define ZEL_CAMCPP_PROBE_H

#include <stdint.h>
#include <stdio.h>

#include <string>

namespace probe {

// A subcommand: its arguments are those after its name.
using Handler = int (*)(int argc, char** argv);

struct Registration {
    Registration(const char* name, const char* usage, Handler run);
};

#define ZEL_PROBE_CONCAT2(a, b) a##b
#define ZEL_PROBE_CONCAT(a, b) ZEL_PROBE_CONCAT2(a, b)
// ZEL_PROBE_COMMAND("name", "usage text", handler);
#define ZEL_PROBE_COMMAND(name, usage, run) \
    static const ::probe::Registration ZEL_PROBE_CONCAT(probeCommand, __LINE__)(name, usage, run)

// The --port option (0 when not given): the server of the subcommands that
// talk to one.
int port();

// The server options before the subcommand (defaults in brackets):
//   --port P  --server H [127.0.0.1]  --db D [zel]  --user U [root]
//   --password W [""] (never printed)  --domain D [""]  --app A [App]
//   --version V [none]  --key K [none]  --lws
struct Options {
    int port = 0;
    std::string server = "127.0.0.1";
    std::string db = "zel";
    std::string user = "root";
    std::string password;
    std::string domain;
    std::string app = "App";
    const char* version = nullptr;  // null: not given
    const char* key = nullptr;      // null: not given
    bool lws = false;
};
const Options& options();

// Inside a catch (...): "thrown <type> <value>" for the code or exception
// being handled ("thrown CamRetCode 13", "thrown FamRetCode 5",
// "thrown std::out_of_range").
std::string thrownText();

// Reads standard input line by line (without the newline); false at the end.
bool readLine(std::string& line);

// A signed 32-bit value from a decimal or 0x text (0 to 0xffffffff are read
// as their 32-bit pattern); false when the text is none.
bool parseInt32(const char* text, int32_t& value);
bool parseInt64(const char* text, int64_t& value);

// Fails the subcommand with a message on standard error; returns 2.
int usageError(const char* message);

// A Linux absolute path in the drive form the navigators take, through the
// Windows layer's path map, UTF-8 (the path itself when no drive covers it).
std::string driveForm(const std::string& linux);

} // namespace probe

#endif
