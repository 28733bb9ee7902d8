// connect, session: the Session's life cycle as a caller runs it, and the
// runner every server subcommand shares.
#include "probe_session.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>

namespace probe {

// Every form ignores the context pointer and writes to stdout, the stream the commands print to,
// so log lines show up in order among a command's results.
void PrintSink::debug(void const*, char const* text) const { printf("debug %s\n", text); }
void PrintSink::information(void const*, char const* where, char const* text) const
{
    printf("information %s: %s\n", where, text);
}
void PrintSink::information(void const*, char const* text) const { printf("information %s\n", text); }
void PrintSink::warning(void const*, char const* where, char const* text) const
{
    printf("warning %s: %s\n", where, text);
}
void PrintSink::warning(void const*, char const* text) const { printf("warning %s\n", text); }
void PrintSink::error(void const*, char const* where, char const* text) const
{
    printf("error %s: %s\n", where, text);
}

// This is a function-local static, so there is one PrintSink per process, built on the first call.
// Its address goes to setLogClass, and a static outlives every Session that holds it.
PrintSink& sink()
{
    static PrintSink s;
    return s;
}

std::string node(int64_t value) { return std::to_string(value); }

// Splits at commas, then each piece at its first '='. For "3=abc,x=1,7" the list gets one
// capacity, kind 3 with value "abc": "x" fails parseInt32 and "7" has no '='. An empty string
// gives an empty list.
ZEL::ICapacityList* capacitiesOf(ZEL::Session& session, const std::string& all)
{
    std::unique_ptr<ZEL::ICapacityList> list(static_cast<ZEL::ISession&>(session).getEmptyCapacityList());
    size_t start = 0;
    while (start < all.size()) {
        const size_t comma = all.find(',', start);
        // For the last piece, comma is npos and substr takes the rest of the string.
        const std::string one = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t eq = one.find('=');
        int32_t kind = 0;
        if (eq != std::string::npos && parseInt32(one.substr(0, eq).c_str(), kind))
            list->addCapacity(new_IJobCapacity(static_cast<ZEL::ZEL_CAPA>(kind), one.c_str() + eq + 1));
        // Stopping here on the last piece keeps comma + 1 from wrapping npos to 0, which would
        // restart the scan from the front. A trailing comma ends the loop because start then
        // equals the size.
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // Until this point the unique_ptr frees the list if a step throws. release hands ownership to
    // the caller.
    return list.release();
}

// getLastError can itself throw, so it has its own try. word is zeroed first so it holds a defined
// value when printed.
void printThrown(ZEL::ISession& session)
{
    printf("%s\n", thrownText().c_str());
    ZEL::ZELServerErrorCode word = static_cast<ZEL::ZELServerErrorCode>(0);
    try {
        CamRetCode rc = session.getLastError(word);
        printf("last-error %d %d\n", static_cast<int>(rc), static_cast<int>(word));
    } catch (...) {
        printf("last-error %s\n", thrownText().c_str());
    }
}

// Each string is passed by c_str() from the Options that options() returns by reference. The lws
// bool is mapped to ZEL_TRUE or ZEL_FALSE.
void initModule(ZEL::ISession& session)
{
    const Options& o = options();
    session.initModule(o.user.c_str(), o.password.c_str(), o.domain.c_str(), o.server.c_str(), o.port,
                       o.db.c_str(), false, nullptr, o.lws ? ZEL_TRUE : ZEL_FALSE);
}

void connect(ZEL::ISession& session)
{
    const Options& o = options();
    session.connect(o.app.c_str(), o.version, o.key);
}

// Connects the client on the Session's module context with CAM_Connect. It uses a fixed
// application name and version string, not the options' ones, and makes no session.connect.
bool connectClientOnly(ZEL::Session& session)
{
    initModule(session);
    CamRetCode rc = CAM_Connect(session.getCAMModuleContext(), 16384, "App", "3.15.0.11", nullptr);
    if (rc != ZEL_CAM_RC_OK)
        printf("connect %d\n", static_cast<int>(rc));
    return rc == ZEL_CAM_RC_OK;
}

// argv[0] is the KIND word and argv[1] the round count. A missing, non-numeric or negative count
// gives the usage error.
int runBench(int argc, char** argv, const char* usage, std::initializer_list<const char*> kinds,
             const std::function<int64_t(ZEL::Session&, size_t kind, int64_t rounds)>& body)
{
    int64_t rounds = 0;
    if (argc < 2 || !parseInt64(argv[1], rounds) || rounds < 0)
        return usageError(usage);
    // kind ends as the index of the first match: kinds {"a","b"} with argv[0] "b" gives 1. No
    // match leaves it at kinds.size().
    size_t kind = 0;
    for (const char* k : kinds) {
        if (strcmp(argv[0], k) == 0)
            break;
        ++kind;
    }
    if (kind == kinds.size())
        return usageError(usage);
    // The unique_ptr deletes the Session on every return path. The downcast gives body and
    // CAM_Disconnect the concrete Session, and no log sink is set here.
    std::unique_ptr<ZEL::ISession> s(new_ISession());
    auto* session = dynamic_cast<ZEL::Session*>(s.get());
    int64_t sum = 0;
    try {
        if (!connectClientOnly(*session))
            return 1;
        sum = body(*session, kind, rounds);
        // When body or the connect throws, this is skipped and the Session is only deleted.
        CAM_Disconnect(session->getCAMModuleContext());
    } catch (...) {
        printf("%s\n", thrownText().c_str());
        return 1;
    }
    printf("%s %lld rounds checksum=%lld\n", argv[0], static_cast<long long>(rounds), static_cast<long long>(sum));
    return 0;
}

// The Session is a raw pointer so the catch handler can still pass it to printThrown.
// delete_ISession then runs after success and after a throw alike.
int withSession(const std::function<void(ZEL::Session&)>& work)
{
    ZEL::ISession* session = new_ISession();
    session->setLogClass(&sink(), nullptr);
    try {
        initModule(*session);
        connect(*session);
        // work takes the concrete Session, so the interface pointer is downcast. When work throws,
        // disconnect and closeModule are skipped.
        work(*dynamic_cast<ZEL::Session*>(session));
        session->disconnect();
        session->closeModule();
    } catch (...) {
        printThrown(*session);
    }
    delete_ISession(session);
    // 0 is returned whether or not a step threw; the outcome shows only in the printed lines.
    return 0;
}

namespace {

int connectCommand(int, char**)
{
    return withSession([](ZEL::Session& s) {
        printf("client-version %s\n", s.getClientVersion());
        printf("server-version %s\n", s.getServerVersion());
        printf("host-is-platform %d\n", static_cast<int>(s.hostIsPlatform()));
        printf("hnode-local %s\n", node(s.getHNodeLocal()).c_str());
        printf("is-application %d\n", static_cast<int>(s.isApplication()));
        printf("disable-hsm-cli %d\n", static_cast<int>(s.disableHSMCli()));
        printf("toString %s\n", s.toString().c_str());
    });
}

// The steps of "session"; an argument that names none is a step's value.
const std::set<std::string>& steps()
{
    // Built once, on first use. The "log" step consults it so that a following step name is not
    // read as a JOB.
    static const std::set<std::string> all = {"init", "connect", "disconnect", "close",
                                              "delete", "last-error", "push", "log"};
    return all;
}

// Each argument is a step run in order on one Session. Each step has its own try, so a throwing
// step prints and the next one still runs.
int sessionCommand(int argc, char** argv)
{
    ZEL::ISession* session = new_ISession();
    session->setLogClass(&sink(), nullptr);
    bool deleted = false;
    for (int i = 0; i < argc; ++i) {
        std::string step = argv[i];
        // After "delete" the pointer is dangling, so every later step except another "delete" is
        // refused.
        if (deleted && step != "delete") {
            printf("%s: the session is deleted\n", step.c_str());
            continue;
        }
        try {
            if (step == "init") {
                initModule(*session);
                printf("init 0\n");
            } else if (step == "connect") {
                connect(*session);
                printf("connect 0\n");
            } else if (step == "disconnect") {
                printf("disconnect %d\n", static_cast<int>(session->disconnect()));
            } else if (step == "close") {
                printf("close %d\n", static_cast<int>(session->closeModule()));
            } else if (step == "delete") {
                // The flag makes a repeated "delete" only print, so the Session is never freed
                // twice.
                if (!deleted)
                    delete_ISession(session);
                deleted = true;
                printf("delete\n");
            } else if (step == "last-error") {
                ZEL::ZELServerErrorCode word = static_cast<ZEL::ZELServerErrorCode>(0);
                CamRetCode rc = session->getLastError(word);
                printf("last-error %d %d\n", static_cast<int>(rc), static_cast<int>(word));
            } else if (step == "push") {
                int32_t code;
                if (i + 1 >= argc || !parseInt32(argv[i + 1], code))
                    return usageError("push N");
                // push consumes its number, so the loop's ++i moves past it.
                ++i;
                auto* full = dynamic_cast<ZEL::Session*>(session);
                printf("push %d %d\n", code, static_cast<int>(full->pushLastError(code)));
            } else if (step == "log") {
                int32_t severity;
                if (i + 2 >= argc || !parseInt32(argv[i + 1], severity))
                    return usageError("log SEV TEXT [JOB]");
                const char* text = argv[i + 2];
                i += 2;
                int64_t job = 0;
                // The optional JOB is taken only if the next word is not a step name and parses.
                // "log 2 hi 42 connect" uses job 42, while "log 2 hi connect" keeps job 0, which
                // selects logToServer.
                if (i + 1 < argc && !steps().count(argv[i + 1]) && parseInt64(argv[i + 1], job))
                    ++i;
                auto* full = dynamic_cast<ZEL::Session*>(session);
                CamLogSeverity sev = static_cast<CamLogSeverity>(severity);
                if (job != 0)
                    full->logToServerWithJob("probe", "zelcamcpp_probe", __FILE__, "session", __LINE__, sev,
                                             text, job);
                else
                    session->logToServer("probe", "zelcamcpp_probe", __FILE__, "session", __LINE__, sev, text);
                printf("log %d\n", severity);
            } else {
                return usageError("unknown step");
            }
        } catch (...) {
            printThrown(*session);
        }
    }
    // _exit does not flush stdio buffers, so without this flush the printed lines could be lost.
    fflush(stdout);
    // A Session the steps did not delete is left to the end of the process,
    // as a caller that stops without cleaning up leaves it.
    if (!deleted)
        _exit(0);
    return 0;
}

} // namespace

} // namespace probe

// Registers each subcommand with its name, usage text and handler.
ZEL_PROBE_COMMAND("connect", "(versions, platform flags, application, toString; options: server)",
                  probe::connectCommand);
ZEL_PROBE_COMMAND("session",
                  "STEP... (init, connect, disconnect, close, delete, last-error, push N, log SEV TEXT [JOB])",
                  probe::sessionCommand);
