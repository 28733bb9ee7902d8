// What the Session tests share: the test SOAP server answering from a
// scenario (tools/fakesoap/scenario.py) with its journal of requests, a
// sink that keeps every line, and a Session opened on that server.
//
//   ScenarioServer server(R"({"hosts": [...]})");
//   SessionUnderTest t(server);            // new_ISession, sink, initModule
//   t.session->connect("App", nullptr, nullptr);
//   server.methods();                      // the requests, in order
//   t.sink.has("error Session::connect(): Connection failed");
#ifndef ZEL_CAMCPP_TESTS_SESSION_FIXTURE_H
#define ZEL_CAMCPP_TESTS_SESSION_FIXTURE_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "fakesoap.h"
#include "zel/camcpp/camcpp.h"
#include "zel/win/winsock.h"

namespace camtest {

// The code of type T that a call throws; none when it throws nothing (a
// value of another type goes on to the test).
template <class T, class F>
std::optional<T> thrown(F&& call)
{
    try {
        call();
    } catch (T code) {
        return code;
    }
    return std::nullopt;
}

// The local host's name as the Session reads it.
inline std::string localHost()
{
    char name[512] = {0};
    win::gethostname(name, sizeof name);
    return name;
}

// The scenario text with "@HOST@" replaced by the local host's name.
inline std::string withHost(std::string text)
{
    const std::string host = localHost();
    for (size_t at = text.find("@HOST@"); at != std::string::npos; at = text.find("@HOST@", at + host.size()))
        text.replace(at, 6, host);
    return text;
}

class ScenarioServer {
public:
    explicit ScenarioServer(const std::string& scenario)
    {
        std::string file = fake.dir() + "/scenario.json";
        std::ofstream(file) << withHost(scenario);
        journalPath = fake.dir() + "/journal.jsonl";
        FakeSoap::Options o;
        o.scenario = file;
        o.journal = journalPath;
        fake.start({}, o);
    }

    int port() const { return fake.port(); }

    // The journal's lines (JSON), in arrival order.
    std::vector<std::string> journal() const
    {
        std::vector<std::string> lines;
        std::ifstream in(journalPath);
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }
    std::vector<std::string> methods() const
    {
        static const std::regex method("^\\{\"method\": \"([^\"]*)\"");
        std::vector<std::string> out;
        for (const std::string& l : journal()) {
            std::smatch m;
            if (std::regex_search(l, m, method))
                out.push_back(m[1]);
        }
        return out;
    }
    // The journal lines of one method.
    std::vector<std::string> requests(const std::string& method) const
    {
        std::vector<std::string> out;
        for (const std::string& l : journal())
            if (l.rfind("{\"method\": \"" + method + "\"", 0) == 0)
                out.push_back(l);
        return out;
    }
    size_t count(const std::string& method) const { return requests(method).size(); }
    // The server's own checks of the requests found nothing wrong.
    std::vector<std::string> errors() const { return fake.errorLines(); }

    FakeSoap fake;
    std::string journalPath;
};

// Keeps every line as "<severity> <where>: <text>" ("debug <text>").
class RecordingSink : public ZEL::ILogClass {
public:
    using ZEL::ILogClass::information;
    using ZEL::ILogClass::warning;
    void debug(void const*, char const* text) const override { lines.push_back(std::string("debug ") + text); }
    void information(void const*, char const* where, char const* text) const override
    {
        lines.push_back(std::string("information ") + where + ": " + text);
    }
    void warning(void const*, char const* where, char const* text) const override
    {
        lines.push_back(std::string("warning ") + where + ": " + text);
    }
    void error(void const*, char const* where, char const* text) const override
    {
        lines.push_back(std::string("error ") + where + ": " + text);
    }
    bool has(const std::string& line) const
    {
        for (const std::string& l : lines)
            if (l == line)
                return true;
        return false;
    }
    size_t errors() const
    {
        size_t n = 0;
        for (const std::string& l : lines)
            n += l.rfind("error ", 0) == 0;
        return n;
    }
    mutable std::vector<std::string> lines;
};

// A Session with a recording sink, initialised on the server (not
// connected); deleted through delete_ISession when the test ends.
struct SessionUnderTest {
    explicit SessionUnderTest(const ScenarioServer& server, bool init = true)
        : session(dynamic_cast<ZEL::Session*>(new_ISession()))
    {
        session->setLogClass(&sink, nullptr);
        if (init)
            session->initModule("root", "", "", "127.0.0.1", server.port(), "zel", false, nullptr, ZEL_FALSE);
    }
    ~SessionUnderTest() { delete_ISession(session); }
    void connect() { session->connect("App", nullptr, nullptr); }

    RecordingSink sink;
    ZEL::Session* session;
};

} // namespace camtest

#endif
