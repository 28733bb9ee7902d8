// Test fixture for the fake SOAP server (tools/fakesoap): writes a script,
// starts `python3 -m fakesoap` on a free port of 127.0.0.1, and reads its
// log. The package is found under ZEL_SRC/tools (the tests' environment
// names the source tree), or where a FAKESOAP_TOOLS_DIR definition says.
//
//   FakeSoap fake;
//   fake.start({R"({"method":"connect","reply":{...}})"});
//   ... talk to fake.url() ...
//   fake.stop();             // writes the SUMMARY line
//   fake.errors(), fake.requests(), fake.connections(), fake.log()
//
// The server runs under the system's python3 (/usr/bin/python3 when there)
// and ends with the test process if that dies first. stop() gives it a
// bounded time after SIGTERM; one that does not go is killed and the test
// fails, naming it.
#ifndef ZEL_TOOLS_FAKESOAP_H
#define ZEL_TOOLS_FAKESOAP_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "zel/zel_child.h"
#include "zel/zel_peer.h"

struct FakeSoapOptions {
    bool strict = false;
    std::string urn;        // empty: the default
    std::string tlsCert;    // with tlsKey: HTTPS
    std::string tlsKey;
    std::string canned;     // a file answered to every POST
    std::string save;       // a directory that keeps every request
    std::string scenario;   // a server model file answering in place of the script
    std::string journal;    // a file that receives every request as a JSON line
};

class FakeSoap {
public:
    using Options = FakeSoapOptions;
    // Options with --strict: a request beyond the script is an error.
    static Options strict()
    {
        Options o;
        o.strict = true;
        return o;
    }

    FakeSoap()
    {
        char dir[] = "/tmp/fakesoapXXXXXX";
        if (mkdtemp(dir) == nullptr)
            throw std::runtime_error("fakesoap: mkdtemp");
        dir_ = dir;
    }
    ~FakeSoap()
    {
        stop();
        std::string cmd = "rm -rf '" + dir_ + "'";
        (void)!system(cmd.c_str());
    }

    // Starts the server with the script steps (JSON, one per request).
    void start(const std::vector<std::string>& steps, const Options& o = Options())
    {
        stop();
        std::string script = dir_ + "/script.jsonl";
        std::ofstream(script) << join(steps);
        logPath_ = dir_ + "/fake.log";
        std::ofstream(logPath_, std::ios::trunc).close();
        std::string tools = toolsDir();
        const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        std::vector<std::string> args = {python, "-m", "fakesoap", "--script", script, "--log", logPath_};
        if (o.strict)
            args.push_back("--strict");
        if (!o.urn.empty())
            args.insert(args.end(), {"--urn", o.urn});
        if (!o.tlsCert.empty())
            args.insert(args.end(), {"--tls", o.tlsCert, o.tlsKey});
        if (!o.canned.empty())
            args.insert(args.end(), {"--canned", o.canned});
        if (!o.scenario.empty())
            args.insert(args.end(), {"--scenario", o.scenario});
        if (!o.journal.empty())
            args.insert(args.end(), {"--journal", o.journal});
        if (!o.save.empty())
            args.insert(args.end(), {"--save", o.save});
        // The "PORT <n>" line, within 30 s; a test killed on its time-out
        // takes its server with it.
        zel::PeerStart peer = zel::startPortPeer(args, {{"PYTHONPATH", tools}});
        pid_ = peer.pid;
        port_ = peer.port;
        if (port_ == 0) {
            stop();
            throw std::runtime_error("fakesoap: no PORT line (" + peer.line + ")");
        }
    }

    // Stops the server: SIGTERM, at most `seconds` for it to write its
    // summary and go, then SIGKILL and a test failure; idempotent.
    void stop(double seconds = zel::kStopSeconds)
    {
        if (pid_ <= 0)
            return;
        std::string why = zel::stopChild(pid_, "the fake SOAP server", seconds);
        pid_ = -1;
        if (!why.empty())
            ADD_FAILURE() << why;
    }

    int port() const { return port_; }
    // The server's process id; -1 once stopped.
    pid_t pid() const { return pid_; }
    std::string host() const { return "127.0.0.1"; }
    std::string url(bool https = false) const
    {
        return std::string(https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
               "/soap";
    }
    const std::string& dir() const { return dir_; }

    std::vector<std::string> log() const
    {
        std::vector<std::string> lines;
        std::ifstream in(logPath_);
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }
    // Lines beginning with "ERR ".
    std::vector<std::string> errorLines() const { return starting("ERR "); }
    // The methods of the requests, in order.
    std::vector<std::string> methods() const
    {
        std::vector<std::string> m;
        for (auto& l : starting("REQ "))
            m.push_back(l.substr(l.rfind(' ') + 1));
        return m;
    }
    // The connection numbers of the requests, in order.
    std::vector<int> requestConnections() const
    {
        std::vector<int> c;
        for (auto& l : starting("REQ ")) {
            auto at = l.find("conn=");
            c.push_back(atoi(l.c_str() + at + 5));
        }
        return c;
    }
    // Figures of the SUMMARY line (after stop()); -1 when absent.
    int summary(const std::string& key) const
    {
        for (auto& l : starting("SUMMARY ")) {
            auto at = l.find(key + "=");
            if (at != std::string::npos)
                return atoi(l.c_str() + at + key.size() + 1);
        }
        return -1;
    }

private:
    // Where the fakesoap package lies: ZEL_SRC/tools, else the directory
    // the build gives (FAKESOAP_TOOLS_DIR), else ./tools.
    static std::string toolsDir()
    {
        if (const char* src = getenv("ZEL_SRC"))
            return std::string(src) + "/tools";
#ifdef FAKESOAP_TOOLS_DIR
        return FAKESOAP_TOOLS_DIR;
#else
        return "tools";
#endif
    }
    static std::string join(const std::vector<std::string>& steps)
    {
        std::ostringstream o;
        for (auto& s : steps)
            o << s << "\n";
        return o.str();
    }
    std::vector<std::string> starting(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (auto& l : log())
            if (l.compare(0, prefix.size(), prefix) == 0)
                out.push_back(l);
        return out;
    }

    std::string dir_;
    std::string logPath_;
    pid_t pid_ = -1;
    int port_ = 0;
};

#endif
