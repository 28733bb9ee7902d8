// libzelavidws against the python fake of the service (tools/fakeavidws):
// workgroups, credentials, refused replies, time-outs, argument checks,
// what the log and the fake's journal hold.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "zel/avidws.h"
#include "zel/zel_child.h"
#include "zel/zel_peer.h"

namespace {

const char* kUser = "ws-user";
const char* kPassword = "Pw-7c1e9f3b-unique";

std::string thisHost()
{
    // The buffer starts zeroed and gethostname gets one byte less than its size, so the last byte
    // always stays a terminator even when the name is cut short; if the call fails, the result is
    // the empty string.
    char name[256] = "";
    gethostname(name, sizeof name - 1);
    return name;
}

std::string readFile(const std::string& path)
{
    // Reads the whole file as bytes; when the file is missing, the stream yields nothing and the
    // result is an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// JSON string literal of a text (the scenario is written by hand here).
std::string json(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The fake in a scratch directory: scenario, journal and saved requests.
class FakeWs {
public:
    // Each fake gets its own directory from mkdtemp, so several fakes in one test never share a
    // scenario, a journal or saved requests. A failure throws, which fails the test.
    FakeWs()
    {
        char tmpl[] = "/tmp/zel-avidws-XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            throw std::runtime_error("mkdtemp");
        dir_ = tmpl;
    }
    ~FakeWs()
    {
        // The child is stopped first, so nothing writes into the directory while it is removed.
        // The path comes from mkdtemp's template and holds no quote.
        stop();
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    // Starts the fake on `scenario` (JSON text); true once it told its port.
    bool start(const std::string& scenario, const char* timeScale = nullptr)
    {
        // The scenario file is written before the child starts, so it exists when the fake reads
        // its --scenario argument.
        std::ofstream(dir_ + "/scenario.json") << scenario;
        // The tools directory is taken from ZEL_SRC, or else ./tools relative to the working
        // directory. It goes on PYTHONPATH so that "-m fakeavidws" finds the module.
        const char* src = std::getenv("ZEL_SRC");
        const std::string tools = std::string(src ? src : ".") + "/tools";
        const std::string sc = dir_ + "/scenario.json", jo = dir_ + "/journal.jsonl", sa = dir_ + "/saved";
        // An executable /usr/bin/python3 is preferred; otherwise "python3" is left to be found by
        // name.
        const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        // The child always gets ZEL_TEST_TIME_SCALE, set to an empty value when no scale is given.
        zel::PeerStart peer =
            zel::startPortPeer({python, "-m", "fakeavidws", "--scenario", sc, "--journal", jo, "--save", sa},
                               {{"PYTHONPATH", tools}, {"ZEL_TEST_TIME_SCALE", timeScale ? timeScale : ""}});
        pid_ = peer.pid;
        port_ = peer.port;
        // Port 0 means the child never reported a port. The pid is kept either way, so stop()
        // still ends the child.
        return port_ != 0;
    }
    void stop()
    {
        // The pid_ check makes stop() idempotent: a test that stops the fake early leaves nothing
        // for the destructor to stop again.
        if (pid_ <= 0)
            return;
        // stopChild returns a non-empty reason when stopping went wrong. That reason becomes a
        // non-fatal failure, so the remaining checks still run.
        const std::string why = zel::stopChild(pid_, "the web-services fake");
        pid_ = -1;
        if (!why.empty())
            ADD_FAILURE() << why;
    }
    int port() const { return port_; }
    const std::string& dir() const { return dir_; }
    std::string journal() const { return readFile(dir_ + "/journal.jsonl"); }
    // Every file the fake wrote, end to end.
    std::string everything() const
    {
        std::string all = readFile(dir_ + "/journal.jsonl");
        // Saved requests are read as request-1.xml, request-2.xml and so on until the first
        // missing number. A gap ends the scan, and at most 999 files are read after the journal.
        for (int n = 1; n < 1000; ++n) {
            const std::string f = dir_ + "/saved/request-" + std::to_string(n) + ".xml";
            if (access(f.c_str(), F_OK) != 0)
                break;
            all += readFile(f);
        }
        return all;
    }

private:
    std::string dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// Builds the fake's scenario object from fixed credentials, a map from host name to workgroup and
// the scripted answers. A default-workgroup key is added only when one is given. Example:
// scenario("{}", "{}", "WG") gives {"user": …, "password": …, "workgroups": {}, "answers": {},
// "default_workgroup": "WG"}.
std::string scenario(const std::string& workgroups, const std::string& answers = "{}",
                     const std::string& defaultGroup = "")
{
    std::string s = "{\"user\": " + json(kUser) + ", \"password\": " + json(kPassword) +
                    ", \"workgroups\": " + workgroups + ", \"answers\": " + answers;
    if (!defaultGroup.empty())
        s += ", \"default_workgroup\": " + json(defaultGroup);
    // The result always ends in "}". assetScenario relies on this when it removes that brace to
    // add more keys.
    return s + "}";
}

// Holds one log callback call: the severity as an int and the text copied into a std::string.
struct LogLine {
    int severity;
    std::string text;
};

struct Log {
    std::vector<LogLine> lines;
    std::string all() const
    {
        std::string s;
        for (auto& l : lines)
            s += std::to_string(l.severity) + " " + l.text + "\n";
        return s;
    }
};

// Log callback. user is the Log registered with the handle; the two unnamed arguments are ignored,
// and 0 is returned every time.
ZelRetCode collect(void* user, const char*, uint32_t, ZelLogSeverity severity, const char* text)
{
    static_cast<Log*>(user)->lines.push_back({static_cast<int>(severity), text});
    return 0;
}

// An open handle with a log, closed at the end.
struct Client {
    AvidWSHandle h = nullptr;
    Log log;
    // Opens a handle with the default allocator (three null callbacks) and registers collect with
    // this object's log.
    Client()
    {
        EXPECT_EQ(AvidWSInitModule(nullptr, nullptr, nullptr, &h, 0), 0u);
        EXPECT_EQ(AvidWSSetLogCb(h, collect, &log), 0u);
    }
    // Closing takes the handle's address; the argument-check test shows that close sets it back to
    // null.
    ~Client() { AvidWSCloseModule(&h); }
    uint32_t connect(int port, const char* password = kPassword, const char* host = "127.0.0.1")
    {
        // Only the host, port and password vary between tests; the user is always kUser.
        return AvidWSSetConnectionInfo(h, host, port, kUser, password);
    }
    // CheckLocalHost; the workgroup name in *group on success.
    uint32_t check(std::string* group = nullptr)
    {
        // The detail is zero-initialized so that a failed call can be checked for having left
        // workgroupName null.
        AvidWSWorkgroupDetail d{};
        const uint32_t rc = AvidWSCheckLocalHost(h, &d, 0, 0);
        if (rc == 0) {
            if (group)
                *group = d.workgroupName;
            // The detail is freed through the handle that produced it, and only after a successful
            // call.
            EXPECT_EQ(AvidWSMemFreeWorkgroupDetail(h, d), 0u);
        } else {
            EXPECT_EQ(d.workgroupName, nullptr) << "a failed call wrote the detail";
        }
        return rc;
    }
};

TEST(AvidWs, WorkgroupOfThisHostAndTheDefault)
{
    FakeWs fake;
    // The host by its own name (case ignored), another host, the default.
    std::string upper = thisHost();
    // The scenario's key is the upper-cased host name, which checks that the lookup ignores case.
    // The detail's hostName must still be the name exactly as gethostname gives it.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(fake.start(scenario("{" + json(upper) + ": \"WG-Here\", \"other\": \"WG-Other\"}")));
    Client c;
    ASSERT_EQ(c.connect(fake.port()), 0u);
    AvidWSWorkgroupDetail d{};
    // Called directly rather than through check(), so that hostName can be read as well.
    ASSERT_EQ(AvidWSCheckLocalHost(c.h, &d, 0, 0), 0u);
    EXPECT_STREQ(d.workgroupName, "WG-Here");
    EXPECT_STREQ(d.hostName, thisHost().c_str());
    EXPECT_EQ(AvidWSMemFreeWorkgroupDetail(c.h, d), 0u);
    // one debug line naming the call, the address, the status and the result
    ASSERT_EQ(c.log.lines.size(), 1u) << c.log.all();
    EXPECT_EQ(c.log.lines[0].severity, 0);
    // The exact debug text: operation, address with port, HTTP status and result code, at severity
    // 0.
    EXPECT_EQ(c.log.lines[0].text,
              "CheckLocalHost 127.0.0.1:" + std::to_string(fake.port()) + " HTTP 200 result 0");
    // The journal records the host name as it was sent, not the upper-cased key.
    EXPECT_NE(fake.journal().find("\"host\": " + json(thisHost())), std::string::npos) << fake.journal();
    fake.stop();

    // A second fake on a new port. Connecting again replaces the address on the same handle, so
    // the handle and its log carry over.
    FakeWs other;
    // This host is not in the map, so the answer falls back to the default workgroup.
    ASSERT_TRUE(other.start(scenario("{\"other\": \"WG-Other\"}", "{}", "WG-Default")));
    ASSERT_EQ(c.connect(other.port()), 0u);
    std::string group;
    EXPECT_EQ(c.check(&group), 0u);
    EXPECT_EQ(group, "WG-Default");
    other.stop();

    FakeWs none;
    ASSERT_TRUE(none.start(scenario("{\"other\": \"WG-Other\"}")));
    ASSERT_EQ(c.connect(none.port()), 0u);
    // With neither a matching host nor a default, the test expects 5, and check() verifies that
    // the detail was left untouched.
    EXPECT_EQ(c.check(), 5u);
}

TEST(AvidWs, WrongPasswordIsRefusedAndNoPasswordIsKept)
{
    FakeWs fake;
    ASSERT_TRUE(fake.start(scenario("{}", "{}", "WG")));
    const std::string wrong = "Wrong-3d2a88e0-secret";
    Client c;
    // Wrong password: the fake refuses it, and the test expects 21.
    ASSERT_EQ(c.connect(fake.port(), wrong.c_str()), 0u);
    EXPECT_EQ(c.check(), 21u);
    // Setting the connection again with the right password replaces the old credentials on the
    // same handle.
    ASSERT_EQ(c.connect(fake.port()), 0u);
    std::string group;
    EXPECT_EQ(c.check(&group), 0u);
    EXPECT_EQ(group, "WG");
    fake.stop();
    const std::string journal = fake.journal();
    EXPECT_NE(journal.find("\"auth\": \"refused\""), std::string::npos) << journal;
    EXPECT_NE(journal.find("\"user\": " + json(kUser)), std::string::npos) << journal;
    // The journal, every saved request and the client log together must contain neither password
    // nor the Authorization header name.
    const std::string kept = fake.everything() + c.log.all();
    for (const std::string& secret : {std::string(kPassword), wrong, std::string("Authorization")})
        EXPECT_EQ(kept.find(secret), std::string::npos) << secret << " in:\n" << kept;
    // The refusal must appear as a severity-3 line that names the HTTP status 401.
    EXPECT_NE(c.log.all().find("3 CheckLocalHost 127.0.0.1:" + std::to_string(fake.port()) +
                               " failed: HTTP status 401"),
              std::string::npos)
        << c.log.all();
}

TEST(AvidWs, TransportAndStatusFailures)
{
    FakeWs fake;
    // The fake serves CheckLocalHost answers from this list in order, one per call, and then falls
    // back to its normal answer. The 404 carrying a well-formed body checks that the status is
    // judged before the body is used.
    ASSERT_TRUE(fake.start(scenario("{}",
                                    R"({"CheckLocalHost": [{"status": 500}, {"close": true}, {"status": 404, "body": "<avidws rc=\"0\"><workgroup name=\"x\"/></avidws>"}, {"result": 7}]})",
                                    "WG")));
    Client c;
    ASSERT_EQ(c.connect(fake.port()), 0u);
    EXPECT_EQ(c.check(), 21u); // 500
    EXPECT_EQ(c.check(), 20u); // closed without an answer
    EXPECT_EQ(c.check(), 21u); // a good body under another status
    EXPECT_EQ(c.check(), 7u);  // the service's own code, as it is
    EXPECT_EQ(c.check(), 0u);  // script spent: the normal answer
    fake.stop();
    // With the fake stopped, nothing accepts the connection, and the test expects 20, as for a
    // connection closed without an answer.
    EXPECT_EQ(c.check(), 20u); // nobody listens any more
    // every failure has its error line
    int errors = 0;
    for (auto& l : c.log.lines)
        errors += l.severity == 3;
    EXPECT_EQ(errors, 5) << c.log.all();
}

TEST(AvidWs, TimeOutIsBounded)
{
    FakeWs fake;
    // The fake waits 120 s (scaled by 100: 1.2 s real); the client's 60 s
    // call limit, scaled by 100 too, is 0.6 s.
    ASSERT_TRUE(fake.start(scenario("{}", R"({"CheckLocalHost": [{"delay": 120}]})", "WG"), "100"));
    // ZEL_TEST_TIME_SCALE is set only while the Client is built, so the scaled limit must be taken
    // when the handle is created. The earlier value, or its absence, is restored right after, so
    // other handles in the process keep the unscaled limit.
    const char* old = std::getenv("ZEL_TEST_TIME_SCALE");
    // The value is copied before setenv, because the pointer getenv returns may not stay valid
    // once the environment changes.
    const std::string saved = old ? old : "";
    setenv("ZEL_TEST_TIME_SCALE", "100", 1);
    Client c;
    if (old)
        setenv("ZEL_TEST_TIME_SCALE", saved.c_str(), 1);
    else
        unsetenv("ZEL_TEST_TIME_SCALE");
    ASSERT_EQ(c.connect(fake.port()), 0u);
    const auto start = std::chrono::steady_clock::now();
    // 20, the same code as the other transport failures.
    EXPECT_EQ(c.check(), 20u);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // far below the unscaled minute: the limit was applied
    EXPECT_LT(seconds, 30.0);
    EXPECT_NE(c.log.all().find("failed: "), std::string::npos) << c.log.all();
}

TEST(AvidWs, RefusedReplies)
{
    // `levels` elements each inside the previous one.
    auto nest = [](size_t levels) {
        // Example: nest(2) gives "<w><w></w></w>".
        std::string s;
        for (size_t i = 0; i < levels; ++i)
            s += "<w>";
        for (size_t i = 0; i < levels; ++i)
            s += "</w>";
        return s;
    };
    // Each case is a body that CheckLocalHost must refuse with 22. Bounds worked out: rc
    // 4294967296 is 2^32, one past the 32-bit range. The name is 1025 bytes, one over 1024.
    // "Billion laughs" expands to 4 × 10,000 = 40,000 bytes, since "a" is 10 bytes and each later
    // entity is ten of the one before. The 16 MiB case is (16 << 20) + 1 = 16,777,217 spaces.
    struct Case {
        const char* name;
        std::string body;
        // The number of times the fake repeats the body; only the 16 MiB case uses more than 1.
        int repeat;
    } cases[] = {
        {"empty", "", 1},
        {"not XML", "hello", 1},
        {"HTML page", "<html><body>ok</body></html>", 1},
        {"no rc", "<avidws><workgroup name=\"a\"/></avidws>", 1},
        {"rc not a number", "<avidws rc=\"zero\"/>", 1},
        {"rc negative", "<avidws rc=\"-1\"/>", 1},
        {"rc over 32 bits", "<avidws rc=\"4294967296\"/>", 1},
        {"rc with space", "<avidws rc=\" 0\"><workgroup name=\"a\"/></avidws>", 1},
        {"another operation", "<avidws rc=\"0\" op=\"GetProfile\"><workgroup name=\"a\"/></avidws>", 1},
        {"no workgroup", "<avidws rc=\"0\"/>", 1},
        {"two workgroups", "<avidws rc=\"0\"><workgroup name=\"a\"/><workgroup name=\"b\"/></avidws>", 1},
        {"empty name", "<avidws rc=\"0\"><workgroup name=\"\"/></avidws>", 1},
        {"no name", "<avidws rc=\"0\"><workgroup host=\"h\"/></avidws>", 1},
        {"unknown attribute", "<avidws rc=\"0\"><workgroup name=\"a\" extra=\"1\"/></avidws>", 1},
        {"unknown element", "<avidws rc=\"0\"><workgroup name=\"a\"/><more/></avidws>", 1},
        {"text", "<avidws rc=\"0\">words<workgroup name=\"a\"/></avidws>", 1},
        {"name over 1024 bytes", "<avidws rc=\"0\"><workgroup name=\"" + std::string(1025, 'n') + "\"/></avidws>", 1},
        {"internal entity",
         "<!DOCTYPE avidws [<!ENTITY e \"WG\">]><avidws rc=\"0\"><workgroup name=\"&e;\"/></avidws>", 1},
        {"external entity",
         "<!DOCTYPE avidws [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><avidws rc=\"0\"><workgroup "
         "name=\"&e;\"/></avidws>",
         1},
        {"billion laughs",
         "<!DOCTYPE a [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
         "<avidws rc=\"0\"><workgroup name=\"&d;&d;&d;&d;\"/></avidws>",
         1},
        {"undeclared entity", "<avidws rc=\"0\"><workgroup name=\"&x;\"/></avidws>", 1},
        {"over 16 MiB", " ", (16 << 20) + 1},
        {"truncated", "<avidws rc=\"0\"><workgroup name=\"a\"/>", 1},
        {"nested 258 levels", "<avidws rc=\"0\">" + nest(257) + "</avidws>", 1},
        {"nested 100,000 levels", "<avidws rc=\"0\">" + nest(100000) + "</avidws>", 1},
    };
    // One scripted answer per case, in case order, so the n-th check below gets the n-th body.
    // body_repeat tells the fake how many copies of the body to send.
    std::string answers = "{\"CheckLocalHost\": [";
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        answers += std::string(i ? ", " : "") + "{\"body\": " + json(cases[i].body) +
                   ", \"body_repeat\": " + std::to_string(cases[i].repeat) + "}";
    answers += "]}";
    FakeWs fake;
    ASSERT_TRUE(fake.start(scenario("{}", answers, "WG")));
    Client c;
    ASSERT_EQ(c.connect(fake.port()), 0u);
    for (const Case& k : cases) {
        // The log is cleared for each case, so every search sees only that call's lines.
        c.log.lines.clear();
        EXPECT_EQ(c.check(), 22u) << k.name;
        EXPECT_NE(c.log.all().find("3 CheckLocalHost"), std::string::npos) << k.name << "\n" << c.log.all();
        // Past libxml2's bound of 256 levels below the root, the parser
        // itself refuses the reply.
        if (std::string(k.name).rfind("nested", 0) == 0) {
            EXPECT_NE(c.log.all().find("reply is not XML"), std::string::npos) << k.name << "\n" << c.log.all();
        }
    }
    // the handle still works after all that
    std::string group;
    // Once the script is used up, the fake's normal answer must still give WG, showing that no
    // refused reply left the handle unusable.
    EXPECT_EQ(c.check(&group), 0u);
    EXPECT_EQ(group, "WG");
}

TEST(AvidWs, AcceptedReplyForms)
{
    // An XML declaration, comments, white space, escapes, an "op" echo and
    // a workgroup without its host all read.
    FakeWs fake;
    // The body's &amp; and &#233; must come back decoded, with é as its UTF-8 bytes C3 A9. The
    // missing host must read as an empty string rather than null.
    ASSERT_TRUE(fake.start(scenario(
        "{}",
        R"({"CheckLocalHost": [{"body": "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<avidws op=\"CheckLocalHost\" rc=\"0\">\n <!-- one -->\n <workgroup name=\"R&amp;D &#233;quipe\"/>\n</avidws>"}]})",
        "WG")));
    Client c;
    ASSERT_EQ(c.connect(fake.port()), 0u);
    AvidWSWorkgroupDetail d{};
    ASSERT_EQ(AvidWSCheckLocalHost(c.h, &d, 0, 0), 0u) << c.log.all();
    EXPECT_STREQ(d.workgroupName, "R&D \xc3\xa9quipe");
    EXPECT_STREQ(d.hostName, "");
    EXPECT_EQ(AvidWSMemFreeWorkgroupDetail(c.h, d), 0u);
}

// Counting allocator: the detail comes from the caller's callbacks.
std::atomic<int> gAllocs{0}, gFrees{0};
// Counts each allocation; realloc is passed through uncounted.
void* countMalloc(size_t n)
{
    ++gAllocs;
    return std::malloc(n);
}
void* countRealloc(void* p, size_t n) { return std::realloc(p, n); }
// Counts each free so the test can compare it with gAllocs.
void countFree(void* p)
{
    ++gFrees;
    std::free(p);
}

TEST(AvidWs, ArgumentChecks)
{
    AvidWSHandle h = nullptr;
    // callbacks all or none, reserved 0, an out pointer
    EXPECT_EQ(AvidWSInitModule(countMalloc, nullptr, nullptr, &h, 0), 13u);
    EXPECT_EQ(AvidWSInitModule(countMalloc, countRealloc, nullptr, &h, 0), 13u);
    EXPECT_EQ(AvidWSInitModule(nullptr, nullptr, countFree, &h, 0), 13u);
    EXPECT_EQ(AvidWSInitModule(nullptr, nullptr, nullptr, &h, 1), 13u);
    EXPECT_EQ(AvidWSInitModule(nullptr, nullptr, nullptr, nullptr, 0), 13u);
    EXPECT_EQ(h, nullptr);
    // null handles
    AvidWSWorkgroupDetail d{};
    EXPECT_EQ(AvidWSSetLogCb(nullptr, collect, nullptr), 13u);
    EXPECT_EQ(AvidWSSetConnectionInfo(nullptr, "h", 1, "u", "p"), 13u);
    EXPECT_EQ(AvidWSCheckLocalHost(nullptr, &d, 0, 0), 13u);
    EXPECT_EQ(AvidWSMemFreeWorkgroupDetail(nullptr, d), 13u);
    // Closing with a null pointer, or with a pointer to a null handle, both answer 0.
    EXPECT_EQ(AvidWSCloseModule(nullptr), 0u);
    EXPECT_EQ(AvidWSCloseModule(&h), 0u);

    ASSERT_EQ(AvidWSInitModule(countMalloc, countRealloc, countFree, &h, 0), 0u);
    ASSERT_NE(h, nullptr);
    // nothing to reach yet
    EXPECT_EQ(AvidWSCheckLocalHost(h, &d, 0, 0), 13u);
    // Each row pairs a connection setting with its expected code. Hosts of 255 bytes pass and 256
    // fail; a path, credentials, a space or an unclosed bracket fail; a bracketed IPv6 address
    // passes. Ports 0 and up pass, while -1 and 65536 fail. A user with ':' or a new line fails,
    // and a null user passes.
    struct Conn {
        const char* name;
        std::string host;
        int32_t port;
        const char* user;
        uint32_t rc;
    } conns[] = {
        {"255-byte host", std::string(255, 'h'), 80, "u", 0},
        {"256-byte host", std::string(256, 'h'), 80, "u", 13},
        {"empty host", "", 80, "u", 13},
        {"host with a path", "ws1/x", 80, "u", 13},
        {"host with credentials", "u:p@ws1", 80, "u", 13},
        {"host with a space", "ws 1", 80, "u", 13},
        {"IPv6", "[::1]", 8080, "u", 0},
        {"bad brackets", "[::1", 8080, "u", 13},
        {"port 0", "ws1", 0, "u", 0},
        {"negative port", "ws1", -1, "u", 13},
        {"port over 65535", "ws1", 65536, "u", 13},
        {"user with a colon", "ws1", 80, "a:b", 13},
        {"user with a new line", "ws1", 80, "a\nb", 13},
        {"null user", "ws1", 80, nullptr, 0},
    };
    // All rows run on the same handle, so each accepted row overwrites the setting before it.
    for (const Conn& c : conns)
        EXPECT_EQ(AvidWSSetConnectionInfo(h, c.host.c_str(), c.port, c.user, "p"), c.rc) << c.name;
    EXPECT_EQ(AvidWSSetConnectionInfo(h, nullptr, 80, "u", "p"), 13u);
    // reserved arguments and the detail pointer
    EXPECT_EQ(AvidWSCheckLocalHost(h, nullptr, 0, 0), 13u);
    EXPECT_EQ(AvidWSCheckLocalHost(h, &d, 1, 0), 13u);
    EXPECT_EQ(AvidWSCheckLocalHost(h, &d, 0, 1), 13u);

    // the detail comes from the caller's allocator and goes back to it
    FakeWs fake;
    ASSERT_TRUE(fake.start(scenario("{}", "{}", "WG")));
    ASSERT_EQ(AvidWSSetConnectionInfo(h, "127.0.0.1", fake.port(), kUser, kPassword), 0u);
    // The counters are reset here so that they cover only this one call and its free.
    gAllocs = 0;
    gFrees = 0;
    ASSERT_EQ(AvidWSCheckLocalHost(h, &d, 0, 0), 0u);
    // Two allocations through the caller's malloc and two frees back through its free: the
    // detail's memory is balanced through the callbacks.
    EXPECT_EQ(gAllocs.load(), 2);
    EXPECT_EQ(AvidWSMemFreeWorkgroupDetail(h, d), 0u);
    EXPECT_EQ(gFrees.load(), 2);
    // a refused setting leaves the one before
    EXPECT_EQ(AvidWSSetConnectionInfo(h, "bad host", 1, kUser, kPassword), 13u);
    ASSERT_EQ(AvidWSCheckLocalHost(h, &d, 0, 0), 0u);
    EXPECT_EQ(AvidWSMemFreeWorkgroupDetail(h, d), 0u);
    EXPECT_EQ(AvidWSCloseModule(&h), 0u);
    EXPECT_EQ(h, nullptr);
}

TEST(AvidWs, HandlesOnSeveralThreads)
{
    FakeWs fake;
    ASSERT_TRUE(fake.start(scenario("{}", "{}", "WG-T")));
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    // Four threads, each with its own handle and five checks: 20 good answers are expected when
    // every call succeeds.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            AvidWSHandle h = nullptr;
            if (AvidWSInitModule(nullptr, nullptr, nullptr, &h, 0) != 0)
                return;
            AvidWSSetConnectionInfo(h, "127.0.0.1", fake.port(), kUser, kPassword);
            for (int i = 0; i < 5; ++i) {
                AvidWSWorkgroupDetail d{};
                // strcmp runs only after a successful call, since a failed call leaves
                // workgroupName null.
                if (AvidWSCheckLocalHost(h, &d, 0, 0) == 0 && std::strcmp(d.workgroupName, "WG-T") == 0)
                    ++good;
                // Freed after failed calls too, when the detail is still zero-initialized.
                AvidWSMemFreeWorkgroupDetail(h, d);
            }
            AvidWSCloseModule(&h);
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(good.load(), 20);
}

} // namespace

// ---- profiles, assets, relatives, files ------------------------------------------------

namespace {

// An attribute value that must never appear in the client log, nor unmasked in the journal.
const char kSecretValue[] = "AppKey-5f0c2e9d-never-logged";

// The scenario with profiles and assets: a sequence with two clips, the
// first with two files, the second with none.
std::string assetScenario(const std::string& answers = "{}")
{
    // scenario() ends in "}". pop_back removes it, so the profile, asset and reservation keys join
    // the same object. C1's display name holds <, & and " to test escaping through XML and back.
    std::string s = scenario("{}", answers, "WG");
    s.pop_back();
    return s + R"(, "profiles": {"wg": [{"name": "Archive Show", "resolution": "DNxHD"}, {"name": "Other"}]},
      "assets": {
        "SEQ": {"system": {"Type": "sequence", "Path": "/Projects/Show/Show Seq"},
                "user": {"Display Name": "Show Seq", "ZEL_APPKEY": ")" + std::string(kSecretValue) + R"("},
                "relatives": ["C1", "C2"]},
        "C1": {"system": {"Type": "masterclip"}, "user": {"Display Name": "Clip <1> & \"one\""},
               "files": [{"mobid": "F1", "name": "a.mxf", "path": "\\\\srv\\media\\a.mxf", "available": 1,
                          "workspace": "W", "resolution": "DNxHD", "size": 1234567890123},
                         {"mobid": "F2", "path": "\\\\srv\\media\\b.mxf", "available": 0}]},
        "C2": {"system": {"Type": "masterclip", "Path": "/Projects/Show/Clip 2"},
               "user": {"Display Name": "Clip 2"}}},
      "reservations": {"C1": [{"user": "editor", "expiry": "2027-01-31 12:00", "target": "/Projects/Show"},
                              {"user": "second", "expiry": "2027-02-01", "target": "/Projects"}]}})";
}

// Three attributes requested by group and name: Type and MOB ID in the system group, Display Name
// in the user group. The tests index results in this order.
const AttributeSpec kStructureSpecs[] = {
    {AVIDWS_GROUP_SYSTEM, "Type", nullptr},
    {AVIDWS_GROUP_USER, "Display Name", nullptr},
    {AVIDWS_GROUP_SYSTEM, "MOB ID", nullptr},
};

// Formats an entry as "group:name=value", e.g. "1:Display Name=Show Seq" for a user-group
// attribute.
std::string attr(const AssetAttributes& a, int32_t i)
{
    return std::to_string(a.attributes[i].group) + ":" + a.attributes[i].name + "=" + a.attributes[i].value;
}

} // namespace

TEST(AvidWs, ProfilesAssetsRelativesAndFiles)
{
    FakeWs fake;
    ASSERT_TRUE(fake.start(assetScenario()));
    Client c;
    ASSERT_EQ(c.connect(fake.port()), 0u);

    ProfileDetail* profiles = nullptr;
    int32_t n = -1;
    ASSERT_EQ(AvidWSGetProfile(c.h, "WG", &profiles, &n), 0u);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(profiles[0].name, "Archive Show");
    EXPECT_STREQ(profiles[0].resolution, "DNxHD");
    // The second profile has no resolution in the scenario and reads as "".
    EXPECT_STREQ(profiles[1].resolution, "");
    EXPECT_EQ(AvidWSMemFreeProfileDetails(c.h, profiles, n), 0u);
    profiles = nullptr;
    // An unknown workgroup is not an error: it gives 0 profiles and a null array.
    ASSERT_EQ(AvidWSGetProfile(c.h, "nowhere", &profiles, &n), 0u);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(profiles, nullptr);

    uint32_t job = 0;
    EXPECT_EQ(AvidWSJobUsingProfile(c.h, 0, "Archive Show", "WG", "SEQ", &job), 0u);
    // The first job gets number 1. A null job pointer is accepted, and the call still succeeds.
    EXPECT_EQ(job, 1u);
    EXPECT_EQ(AvidWSJobUsingProfile(c.h, 0, "Archive Show", "WG", "SEQ", nullptr), 0u);

    // The attributes wanted, in their order; all of them when none is named.
    const char* one[] = {"SEQ"};
    AssetAttributes* a = nullptr;
    // The reply holds exactly the three requested attributes, in request order. MOB ID reads back
    // as the id that was asked for, SEQ.
    ASSERT_EQ(AvidWSGetAttributes(c.h, 0, "WG", one, 1, kStructureSpecs, 3, &a, &n), 0u);
    ASSERT_EQ(n, 1);
    ASSERT_EQ(a[0].count, 3);
    EXPECT_EQ(attr(a[0], 0), "0:Type=sequence");
    EXPECT_EQ(attr(a[0], 1), "1:Display Name=Show Seq");
    EXPECT_EQ(attr(a[0], 2), "0:MOB ID=SEQ");
    EXPECT_EQ(AvidWSMemFreeAssetsAttributes(c.h, a, n), 0u);
    // With no specs and a first argument of 1, all five attributes of SEQ come back.
    ASSERT_EQ(AvidWSGetAttributes(c.h, 1, "WG", one, 1, nullptr, 0, &a, &n), 0u);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(a[0].count, 5);
    EXPECT_EQ(AvidWSMemFreeAssetsAttributes(c.h, a, n), 0u);
    // Several ids answer in the order asked; none known answers 5.
    const char* three[] = {"C2", "UNKNOWN", "C1"};
    // kStructureSpecs + 1 requests Display Name only. An unknown id among known ones keeps its
    // slot with count 0, so the results line up with the ids asked.
    ASSERT_EQ(AvidWSGetAttributes(c.h, 0, "WG", three, 3, kStructureSpecs + 1, 1, &a, &n), 0u);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(attr(a[0], 0), "1:Display Name=Clip 2");
    EXPECT_EQ(a[1].count, 0);
    EXPECT_EQ(attr(a[2], 0), "1:Display Name=Clip <1> & \"one\"");
    EXPECT_EQ(AvidWSMemFreeAssetsAttributes(c.h, a, n), 0u);
    const char* unknown[] = {"UNKNOWN"};
    a = nullptr;
    // When every id is unknown, the call answers 5 and leaves the out pointer null.
    EXPECT_EQ(AvidWSGetAttributes(c.h, 0, "WG", unknown, 1, kStructureSpecs, 3, &a, &n), 5u);
    EXPECT_EQ(a, nullptr);

    // SEQ's relatives come back in scenario order, C1 then C2, each with the three requested
    // attributes.
    ASSERT_EQ(AvidWSFindRelatives(c.h, "WG", "SEQ", kStructureSpecs, 3, &a, &n), 0u);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(attr(a[0], 2), "0:MOB ID=C1");
    EXPECT_EQ(attr(a[1], 0), "0:Type=masterclip");
    EXPECT_EQ(AvidWSMemFreeAssetsAttributes(c.h, a, n), 0u);
    a = nullptr;
    // C1 has no relatives: the call answers 5 and hands out nothing.
    EXPECT_EQ(AvidWSFindRelatives(c.h, "WG", "C1", kStructureSpecs, 3, &a, &n), 5u);
    EXPECT_EQ(a, nullptr);

    FileLocation* f = nullptr;
    ASSERT_EQ(AvidWSGetFileDetails(c.h, 0, "WG", "C1", &f, &n), 0u);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(f[0].mobId, "F1");
    EXPECT_STREQ(f[0].name, "a.mxf");
    EXPECT_EQ(f[0].available, 1);
    EXPECT_STREQ(f[0].path, "\\\\srv\\media\\a.mxf");
    EXPECT_STREQ(f[0].workspace, "W");
    EXPECT_STREQ(f[0].resolution, "DNxHD");
    // The size is beyond 32 bits, so the field must hold 64-bit values.
    EXPECT_EQ(f[0].size, 1234567890123);
    EXPECT_EQ(f[0].reserved, nullptr);
    EXPECT_EQ(f[1].available, 0);
    // F2 has no name in the scenario and reads as "".
    EXPECT_STREQ(f[1].name, "");
    EXPECT_EQ(AvidWSMemFreeFileLocationArray(c.h, f, n), 0u);
    f = nullptr;
    // C2 has no files: the call answers 5 rather than returning an empty array.
    EXPECT_EQ(AvidWSGetFileDetails(c.h, 0, "WG", "C2", &f, &n), 5u);
    EXPECT_EQ(f, nullptr);

    // The journal names what was asked; no attribute value is logged.
    const std::string journal = fake.journal();
    // The journal must record the ids and the requested names in call order. The secret value is
    // in the scenario but must never reach the client log.
    EXPECT_NE(journal.find("\"mobids\": [\"C2\", \"UNKNOWN\", \"C1\"]"), std::string::npos) << journal;
    EXPECT_NE(journal.find("\"wanted\": [\"Type\", \"Display Name\", \"MOB ID\"]"), std::string::npos) << journal;
    EXPECT_NE(journal.find("\"profile\": \"Archive Show\""), std::string::npos) << journal;
    EXPECT_EQ(c.log.all().find(kSecretValue), std::string::npos) << c.log.all();
}

// Replies that break a count, a field or the one-asset-per-id rule are
// refused (22), and nothing is handed out.
TEST(AvidWs, HostileAssetReplies)
{
    // ok opens an accepted root and attrs is one valid attribute, so each case breaks a single
    // rule.
    const std::string ok = "<avidws rc=\"0\">";
    const std::string attrs = "<attribute group=\"0\" name=\"Type\" value=\"sequence\"/>";
    // Among the counts, 4294967297 is 2^32 + 1. Cut to 32 bits it would be 1 and match the single
    // attribute, so it is refused only if the full value is checked.
    struct Case {
        const char* name;
        const char* op;
        std::string body;
    } cases[] = {
        {"count above the entries", "GetAttributes", ok + "<asset count=\"2\">" + attrs + "</asset></avidws>"},
        {"count below the entries", "GetAttributes", ok + "<asset count=\"0\">" + attrs + "</asset></avidws>"},
        {"count not a number", "GetAttributes", ok + "<asset count=\"x\">" + attrs + "</asset></avidws>"},
        {"count huge", "FindRelatives", ok + "<asset count=\"4294967297\">" + attrs + "</asset></avidws>"},
        {"no count", "FindRelatives", ok + "<asset>" + attrs + "</asset></avidws>"},
        {"two assets for one id", "GetAttributes",
         ok + "<asset count=\"1\">" + attrs + "</asset><asset count=\"1\">" + attrs + "</asset></avidws>"},
        {"no asset for one id", "GetAttributes", ok + "</avidws>"},
        {"attribute without group", "GetAttributes",
         ok + "<asset count=\"1\"><attribute name=\"Type\" value=\"s\"/></asset></avidws>"},
        {"attribute group 2", "FindRelatives",
         ok + "<asset count=\"1\"><attribute group=\"2\" name=\"Type\"/></asset></avidws>"},
        {"attribute without name", "FindRelatives",
         ok + "<asset count=\"1\"><attribute group=\"0\" value=\"s\"/></asset></avidws>"},
        {"value over 1024 bytes", "FindRelatives",
         ok + "<asset count=\"1\"><attribute group=\"0\" name=\"n\" value=\"" + std::string(1025, 'v') +
             "\"/></asset></avidws>"},
        {"file without path", "GetFileDetails", ok + "<file mobid=\"F\" available=\"1\"/></avidws>"},
        {"file without mobid", "GetFileDetails", ok + "<file path=\"p\" available=\"1\"/></avidws>"},
        {"file available 2", "GetFileDetails", ok + "<file mobid=\"F\" path=\"p\" available=\"2\"/></avidws>"},
        {"file size negative", "GetFileDetails",
         ok + "<file mobid=\"F\" path=\"p\" available=\"1\" size=\"-1\"/></avidws>"},
        {"file unknown attribute", "GetFileDetails",
         ok + "<file mobid=\"F\" path=\"p\" available=\"1\" owner=\"x\"/></avidws>"},
        {"profile without name", "GetProfile", ok + "<profile resolution=\"r\"/></avidws>"},
        {"profile with an empty name", "GetProfile", ok + "<profile name=\"\" resolution=\"r\"/></avidws>"},
        {"profile with content", "GetProfile", ok + "<profile name=\"n\">x</profile></avidws>"},
        {"job without number", "JobUsingProfile", ok + "<job/></avidws>"},
        {"two jobs", "JobUsingProfile", ok + "<job number=\"1\"/><job number=\"2\"/></avidws>"},
        {"workgroup element", "FindRelatives", ok + "<workgroup name=\"a\"/></avidws>"},
    };
    // Cases are grouped by operation, so each operation's script lists its bodies in case order.
    // The loop below calls operations in that same case order, so each call meets its own body.
    std::map<std::string, std::string> perOp;
    for (const Case& k : cases) {
        std::string& list = perOp[k.op];
        list += std::string(list.empty() ? "" : ", ") + "{\"body\": " + json(k.body) + "}";
    }
    // answers.size() > 1 becomes true once a key has followed the opening "{", and that decides
    // the comma.
    std::string answers = "{";
    for (const auto& [op, list] : perOp)
        answers += std::string(answers.size() > 1 ? ", " : "") + json(op) + ": [" + list + "]";
    answers += "}";
    FakeWs fake;
    ASSERT_TRUE(fake.start(assetScenario(answers)));
    Client c;
    ASSERT_EQ(c.connect(fake.port()), 0u);
    const char* one[] = {"SEQ"};
    for (const Case& k : cases) {
        const std::string op = k.op;
        // out starts null and n starts at -7: a refused reply must leave both untouched.
        void* out = nullptr;
        int32_t n = -7;
        // out is a void* cast to each call's array type, so one set of checks covers every
        // operation.
        uint32_t rc = 0;
        if (op == "GetAttributes")
            rc = AvidWSGetAttributes(c.h, 0, "WG", one, 1, kStructureSpecs, 3, reinterpret_cast<AssetAttributes**>(&out), &n);
        else if (op == "FindRelatives")
            rc = AvidWSFindRelatives(c.h, "WG", "SEQ", kStructureSpecs, 3, reinterpret_cast<AssetAttributes**>(&out), &n);
        else if (op == "GetFileDetails")
            rc = AvidWSGetFileDetails(c.h, 0, "WG", "C1", reinterpret_cast<FileLocation**>(&out), &n);
        else if (op == "GetProfile")
            rc = AvidWSGetProfile(c.h, "WG", reinterpret_cast<ProfileDetail**>(&out), &n);
        else {
            // job starts at 77 so that a refusal can be seen leaving it unchanged.
            uint32_t job = 77;
            rc = AvidWSJobUsingProfile(c.h, 0, "P", "WG", "SEQ", &job);
            EXPECT_EQ(job, 77u) << k.name;
        }
        EXPECT_EQ(rc, 22u) << k.name;
        EXPECT_EQ(out, nullptr) << k.name;
        EXPECT_EQ(n, -7) << k.name;
    }
}

// Attributes written (read back through GetAttributes), reservations, and
// an asset deleted by its path; no attribute value reaches the log, and
// the fake's journal keeps the application key masked.
TEST(AvidWs, SetAttributesReservationsAndDeletion)
{
    FakeWs fake;
    ASSERT_TRUE(fake.start(assetScenario()));
    Client c;
    ASSERT_EQ(c.connect(fake.port()), 0u);

    // The location holds & and <, so it must survive XML escaping in both directions. "Media@" is
    // checked later to stay out of the log.
    const std::string location = "Media@/Projects/Show/Show Seq & <co>";
    // The struct's name and value fields are char*, so the literals are cast.
    const AssetAttribute written[] = {
        {AVIDWS_GROUP_USER, const_cast<char*>("ZEL_SERVERID"), const_cast<char*>("SRV-1")},
        {AVIDWS_GROUP_USER, const_cast<char*>("ZEL_LOCATION"), const_cast<char*>(location.c_str())},
        {AVIDWS_GROUP_USER, const_cast<char*>("ZEL_APPKEY"), const_cast<char*>(kSecretValue)},
    };
    ASSERT_EQ(AvidWSSetAttributes(c.h, "WG", "C2", written, 3), 0u);
    // Writing to an unknown id answers 5.
    EXPECT_EQ(AvidWSSetAttributes(c.h, "WG", "UNKNOWN", written, 3), 5u);
    const AttributeSpec back[] = {{AVIDWS_GROUP_USER, "ZEL_LOCATION", nullptr}, {AVIDWS_GROUP_USER, "ZEL_APPKEY", nullptr}};
    const char* c2[] = {"C2"};
    AssetAttributes* a = nullptr;
    int32_t n = 0;
    ASSERT_EQ(AvidWSGetAttributes(c.h, 0, "WG", c2, 1, back, 2, &a, &n), 0u);
    ASSERT_EQ(a[0].count, 2);
    EXPECT_EQ(attr(a[0], 0), "1:ZEL_LOCATION=" + location);
    EXPECT_EQ(attr(a[0], 1), std::string("1:ZEL_APPKEY=") + kSecretValue);
    EXPECT_EQ(AvidWSMemFreeAssetsAttributes(c.h, a, n), 0u);

    // The list starts with a junk pointer and a count of 99, so the test sees a successful call
    // overwrite both fields.
    ReservationList list{reinterpret_cast<ReservationEntry*>(8), 99};
    ASSERT_EQ(AvidWSGetReservations(c.h, "WG", "C1", 0, &list), 0u);
    ASSERT_EQ(list.count, 2u);
    EXPECT_STREQ(list.entries[0].user, "editor");
    EXPECT_STREQ(list.entries[0].expiry, "2027-01-31 12:00");
    EXPECT_STREQ(list.entries[0].target, "/Projects/Show");
    EXPECT_STREQ(list.entries[1].user, "second");
    EXPECT_EQ(AvidWSMemFreeReservationList(c.h, list), 0u);
    // An asset without reservations gives count 0 and null entries, and freeing that list answers
    // 0.
    ASSERT_EQ(AvidWSGetReservations(c.h, "WG", "C2", 0, &list), 0u);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.entries, nullptr);
    EXPECT_EQ(AvidWSMemFreeReservationList(c.h, list), 0u);
    // For an unknown asset the call answers 5 and leaves the list as given, with count 7.
    list = ReservationList{nullptr, 7};
    EXPECT_EQ(AvidWSGetReservations(c.h, "WG", "UNKNOWN", 0, &list), 5u);
    EXPECT_EQ(list.count, 7u);

    // An empty reference is refused before anything is sent.
    const size_t before = fake.journal().size();
    EXPECT_EQ(AvidWSDeleteAsset(c.h, "WG", "", 0, 0, 0), 13u);
    EXPECT_EQ(fake.journal().size(), before);
    // Deletion goes by path, and C2's path is /Projects/Show/Clip 2. A second delete answers 5,
    // and C2 then has no attributes to read.
    EXPECT_EQ(AvidWSDeleteAsset(c.h, "WG", "/Projects/Show/Clip 2", 0, 0, 0), 0u);
    EXPECT_EQ(AvidWSDeleteAsset(c.h, "WG", "/Projects/Show/Clip 2", 0, 0, 0), 5u);
    EXPECT_EQ(AvidWSGetAttributes(c.h, 0, "WG", c2, 1, back, 2, &a, &n), 5u);

    const std::string journal = fake.journal();
    EXPECT_NE(journal.find("[\"1\", \"ZEL_SERVERID\", \"SRV-1\"]"), std::string::npos) << journal;
    // The journal must show the key masked down to its last four characters, never in full.
    EXPECT_NE(journal.find("[\"1\", \"ZEL_APPKEY\", \"****gged\"]"), std::string::npos) << journal;
    EXPECT_EQ(journal.find(kSecretValue), std::string::npos) << journal;
    EXPECT_NE(journal.find("\"reference\": \"/Projects/Show/Clip 2\""), std::string::npos) << journal;
    EXPECT_EQ(c.log.all().find(kSecretValue), std::string::npos) << c.log.all();
    EXPECT_EQ(c.log.all().find("Media@"), std::string::npos) << c.log.all();
}

// Reservation replies that break their count or fields, and result
// elements where the operation defines none, are refused (22).
TEST(AvidWs, HostileReservationAndEmptyReplies)
{
    // ok and one are a valid root and one valid reservation, so each case breaks a single rule.
    const std::string ok = "<avidws rc=\"0\">";
    const std::string one = "<reservation user=\"u\" expiry=\"e\" target=\"t\"/>";
    const std::pair<const char*, std::string> reservations[] = {
        {"count above the entries", ok + "<reservations count=\"2\">" + one + "</reservations></avidws>"},
        {"count below the entries", ok + "<reservations count=\"0\">" + one + "</reservations></avidws>"},
        {"count over the bound", ok + "<reservations count=\"2000000\">" + one + "</reservations></avidws>"},
        {"no count", ok + "<reservations>" + one + "</reservations></avidws>"},
        {"no list", ok + "</avidws>"},
        {"two lists", ok + "<reservations count=\"0\"/><reservations count=\"0\"/></avidws>"},
        {"entry without user", ok + "<reservations count=\"1\"><reservation expiry=\"e\" target=\"t\"/></reservations></avidws>"},
        {"entry without target", ok + "<reservations count=\"1\"><reservation user=\"u\" expiry=\"e\"/></reservations></avidws>"},
        {"entry with content", ok + "<reservations count=\"1\"><reservation user=\"u\" expiry=\"e\" target=\"t\">x</reservation></reservations></avidws>"},
        {"entry over 1024 bytes", ok + "<reservations count=\"1\"><reservation user=\"" + std::string(1025, 'u') +
                                       "\" expiry=\"e\" target=\"t\"/></reservations></avidws>"},
        {"foreign element", ok + "<reservations count=\"1\"><asset count=\"0\"/></reservations></avidws>"},
    };
    // A job element is a result where SetAttributes and DeleteAsset define none, so both calls
    // must refuse it with 22.
    const std::string extra = ok + "<job number=\"1\"/></avidws>";
    std::string answers = "{\"GetReservations\": [";
    for (const auto& [name, body] : reservations)
        answers += std::string(answers.back() == '[' ? "" : ", ") + "{\"body\": " + json(body) + "}";
    answers += "], \"SetAttributes\": [{\"body\": " + json(extra) + "}], \"DeleteAsset\": [{\"body\": " + json(extra) + "}]}";
    FakeWs fake;
    ASSERT_TRUE(fake.start(assetScenario(answers)));
    Client c;
    ASSERT_EQ(c.connect(fake.port()), 0u);
    for (const auto& [name, body] : reservations) {
        // The list starts as {nullptr, 7}; a refusal must leave count 7 and entries null.
        ReservationList list{nullptr, 7};
        EXPECT_EQ(AvidWSGetReservations(c.h, "WG", "C1", 0, &list), 22u) << name;
        EXPECT_EQ(list.count, 7u) << name;
        EXPECT_EQ(list.entries, nullptr) << name;
    }
    const AssetAttribute attrs[] = {{AVIDWS_GROUP_USER, const_cast<char*>("N"), const_cast<char*>("V")}};
    EXPECT_EQ(AvidWSSetAttributes(c.h, "WG", "C1", attrs, 1), 22u);
    EXPECT_EQ(AvidWSDeleteAsset(c.h, "WG", "/Projects/Show/Clip 2", 0, 0, 0), 22u);
}

// A sequence with 100,000 relatives reads whole.
TEST(AvidWs, HundredThousandRelatives)
{
    // 100,000 assets of one attribute each, with values R0 to R99999.
    std::string body = "<avidws rc=\"0\">";
    for (int i = 0; i < 100000; ++i)
        body += "<asset count=\"1\"><attribute group=\"0\" name=\"MOB ID\" value=\"R" + std::to_string(i) +
                "\"/></asset>";
    body += "</avidws>";
    FakeWs fake;
    ASSERT_TRUE(fake.start(assetScenario("{\"FindRelatives\": {\"body\": " + json(body) + "}}")));
    Client c;
    ASSERT_EQ(c.connect(fake.port()), 0u);
    AssetAttributes* a = nullptr;
    int32_t n = 0;
    ASSERT_EQ(AvidWSFindRelatives(c.h, "WG", "SEQ", kStructureSpecs, 3, &a, &n), 0u);
    // Every entry arrives, and the last one's value is R99999.
    ASSERT_EQ(n, 100000);
    EXPECT_STREQ(a[99999].attributes[0].value, "R99999");
    EXPECT_EQ(AvidWSMemFreeAssetsAttributes(c.h, a, n), 0u);
}

TEST(AvidWs, AssetCallArgumentChecks)
{
    // The handle is not connected yet and no fake runs, so every call must stop at its argument
    // checks.
    Client c;
    AssetAttributes* a = nullptr;
    FileLocation* f = nullptr;
    ProfileDetail* p = nullptr;
    int32_t n = 0;
    const char* one[] = {"SEQ"};
    const char* withNull[] = {"SEQ", nullptr};
    const AttributeSpec badGroup[] = {{2, "Type", nullptr}};
    const AttributeSpec noName[] = {{0, nullptr, nullptr}};
    // Not connected yet.
    EXPECT_EQ(AvidWSGetProfile(c.h, "WG", &p, &n), 13u);
    EXPECT_EQ(AvidWSGetAttributes(c.h, 0, "WG", one, 1, nullptr, 0, &a, &n), 13u);
    // Nothing listens on port 1. The calls after this one must answer 13 rather than the 20 of a
    // failed connection, so arguments are checked before anything is sent.
    ASSERT_EQ(c.connect(1), 0u);
    EXPECT_EQ(AvidWSGetProfile(nullptr, "WG", &p, &n), 13u);
    EXPECT_EQ(AvidWSGetProfile(c.h, nullptr, &p, &n), 13u);
    EXPECT_EQ(AvidWSGetProfile(c.h, "WG", nullptr, &n), 13u);
    // A first argument of 1 is refused here, as it is by GetFileDetails below. GetAttributes
    // refuses 2 but accepted 1 in the earlier test.
    EXPECT_EQ(AvidWSJobUsingProfile(c.h, 1, "P", "WG", "SEQ", nullptr), 13u);
    EXPECT_EQ(AvidWSJobUsingProfile(c.h, 0, nullptr, "WG", "SEQ", nullptr), 13u);
    // An empty id list, a null id, a group other than 0 or 1, and a spec count without specs are
    // all refused.
    EXPECT_EQ(AvidWSGetAttributes(c.h, 0, "WG", one, 0, nullptr, 0, &a, &n), 13u);
    EXPECT_EQ(AvidWSGetAttributes(c.h, 0, "WG", withNull, 2, nullptr, 0, &a, &n), 13u);
    EXPECT_EQ(AvidWSGetAttributes(c.h, 2, "WG", one, 1, nullptr, 0, &a, &n), 13u);
    EXPECT_EQ(AvidWSGetAttributes(c.h, 0, "WG", one, 1, badGroup, 1, &a, &n), 13u);
    EXPECT_EQ(AvidWSGetAttributes(c.h, 0, "WG", one, 1, nullptr, 1, &a, &n), 13u);
    EXPECT_EQ(AvidWSFindRelatives(c.h, "WG", "SEQ", noName, 1, &a, &n), 13u);
    EXPECT_EQ(AvidWSFindRelatives(c.h, "WG", nullptr, nullptr, 0, &a, &n), 13u);
    EXPECT_EQ(AvidWSGetFileDetails(c.h, 1, "WG", "C1", &f, &n), 13u);
    EXPECT_EQ(AvidWSGetFileDetails(c.h, 0, "WG", "C1", &f, nullptr), 13u);
    // Null arrays with count 0 free to 0; a null handle is still refused.
    EXPECT_EQ(AvidWSMemFreeAssetsAttributes(nullptr, a, 0), 13u);
    EXPECT_EQ(AvidWSMemFreeAssetsAttributes(c.h, nullptr, 0), 0u);
    EXPECT_EQ(AvidWSMemFreeFileLocationArray(c.h, nullptr, 0), 0u);
    EXPECT_EQ(AvidWSMemFreeProfileDetails(c.h, nullptr, 0), 0u);

    const AssetAttribute good[] = {{AVIDWS_GROUP_USER, const_cast<char*>("N"), nullptr}};
    const AssetAttribute group2[] = {{2, const_cast<char*>("N"), const_cast<char*>("V")}};
    const AssetAttribute unnamed[] = {{AVIDWS_GROUP_USER, const_cast<char*>(""), const_cast<char*>("V")}};
    const std::string longValue(1025, 'v');
    const AssetAttribute tooLong[] = {{AVIDWS_GROUP_USER, const_cast<char*>("N"), const_cast<char*>(longValue.c_str())}};
    EXPECT_EQ(AvidWSSetAttributes(nullptr, "WG", "C1", good, 1), 13u);
    EXPECT_EQ(AvidWSSetAttributes(c.h, "WG", nullptr, good, 1), 13u);
    EXPECT_EQ(AvidWSSetAttributes(c.h, "WG", "C1", nullptr, 1), 13u);
    EXPECT_EQ(AvidWSSetAttributes(c.h, "WG", "C1", good, 0), 13u);
    // One over the library's maximum attribute count is refused.
    EXPECT_EQ(AvidWSSetAttributes(c.h, "WG", "C1", good, AVIDWS_MAX_SET_ATTRIBUTES + 1), 13u);
    EXPECT_EQ(AvidWSSetAttributes(c.h, "WG", "C1", group2, 1), 13u);
    EXPECT_EQ(AvidWSSetAttributes(c.h, "WG", "C1", unnamed, 1), 13u);
    // The 1025-byte value is one over the same 1024-byte bound that replies are held to.
    EXPECT_EQ(AvidWSSetAttributes(c.h, "WG", "C1", tooLong, 1), 13u);
    ReservationList list{};
    EXPECT_EQ(AvidWSGetReservations(c.h, "WG", "C1", 1, &list), 13u);
    EXPECT_EQ(AvidWSGetReservations(c.h, "WG", "C1", 0, nullptr), 13u);
    EXPECT_EQ(AvidWSGetReservations(c.h, nullptr, "C1", 0, &list), 13u);
    EXPECT_EQ(AvidWSMemFreeReservationList(nullptr, list), 13u);
    // A zeroed list frees to 0.
    EXPECT_EQ(AvidWSMemFreeReservationList(c.h, list), 0u);
    EXPECT_EQ(AvidWSDeleteAsset(c.h, "WG", nullptr, 0, 0, 0), 13u);
    EXPECT_EQ(AvidWSDeleteAsset(c.h, "WG", "", 0, 0, 0), 13u);
    // DeleteAsset's fifth argument must be 0.
    EXPECT_EQ(AvidWSDeleteAsset(c.h, "WG", "/P/A", 0, 1, 0), 13u);
    EXPECT_EQ(AvidWSDeleteAsset(c.h, nullptr, "/P/A", 0, 0, 0), 13u);
}
