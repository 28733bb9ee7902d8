// Test driver of the network layer (not a deliverable), on its flat
// functions: a connection between standard input/output and a peer.
//   korcat connect HOST PORT [options]
//   korcat listen PORT [--count N | --loop] [options]
// Standard input goes to the connection, then the sending side is closed
// (a TCP half-close in plain, close_notify in TLS), then the connection
// goes to standard output until the peer ends it.
// Profile: --policy N --method N --ca F --cert F --key F --pass-env VAR
// --verify --nonblocking --timeout MS --wbuf N --client-cache
// --server-cache --session-dir D --dh F --pattern FILE --max-nego N
// --nego-cb grant|refuse (prints what it receives on standard error)
// --log N. Connect: --mode ?|U|E --data TEXT --reconnect N ("reused=0|1"
// per connection on standard error) --waitsleep (answer the peer's sleep,
// then wake up as client). After the connection is made: --renegotiate 0|1,
// --sleep (ask for the sleep, then plain bytes on the socket),
// --read-exact N (one KorRead). Listen: --handover CHILD (sleep, publish the
// socket, start CHILD FD with the same options, close ours).
// Exit status 0, or 1 with the failure's code and text on standard error.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "zel/kor.h"
#include "zel/kor/ReaderWriter.h"
#include "zel/kor/Socket.h"
#include "zel/win/winsock.h"

extern char** environ;

namespace {

const char* gPassVar = nullptr;
std::string gNegoAnswer;

int passwordFromEnv(char* buf, int size, int, void*)
{
    const char* v = gPassVar ? std::getenv(gPassVar) : nullptr;
    if (!v)
        return 0;
    int n = static_cast<int>(std::strlen(v));
    if (n > size)
        n = size;
    std::memcpy(buf, v, static_cast<size_t>(n));
    return n;
}

KorConnectionMode negoCallback(void*, uint32_t isKor, KorConnectionMode current, KorConnectionMode requested,
                               const struct sockaddr* peer, int32_t peerLen, const char* data, uint64_t dataLen)
{
    char host[INET_ADDRSTRLEN] = "?";
    auto* in = reinterpret_cast<const sockaddr_in*>(peer);
    if (peer && in->sin_family == AF_INET)
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    std::fprintf(stderr, "nego-cb kor=%u current=%d requested=%d peer=%s len=%d data=%s datalen=%llu\n", isKor,
                 current, requested, host, peerLen, data ? std::string(data, dataLen).c_str() : "(null)",
                 static_cast<unsigned long long>(dataLen));
    if (gNegoAnswer == "refuse")
        return KOR_CONNECTION_MODE_REFUSED;
    if (requested == KOR_CONNECTION_MODE_ANY || requested == KOR_CONNECTION_MODE_INVALID)
        return current;
    return requested;
}

struct Options {
    int policy = 0;
    profilparam_st param{};
    std::string ca, cert, key, sessionDir, dh, pattern, data, handover;
    int log = -1;
    int reconnect = 0;
    int count = 1;
    bool loop = false;
    bool sleep = false;
    bool waitsleep = false;
    int renegotiate = -1;
    int readExact = 0;
    connectoptions_st connect{nullptr, 0, KOR_CONNECTION_MODE_ANY};
    bool withOptions = false;
    bool agentBlocks = false;
    bool listening = false;
};

struct Failure {
    KorResult code;
    std::string text;
};

// The layer's objects released on every way out, failures included.
struct SocketGuard {
    KorSocket* s = nullptr;
    ~SocketGuard()
    {
        if (s)
            KorDestroySocket(s);
    }
};
struct LibraryGuard {
    KorProfile* profile = nullptr;
    bool initialized = false;
    ~LibraryGuard()
    {
        KorDestroyProfile(profile);
        if (initialized)
            KorFini(KOR_OPENSSL_CALLBACK_FINI_CLEAR);
    }
};

void must(KorResult rc, KorSocket* socket = nullptr)
{
    if (rc != KOR_OK)
        throw Failure{rc, socket ? KorGetLastSocketErrorText(socket) : ""};
}

int usage()
{
    std::fprintf(stderr, "usage: korcat connect HOST PORT [options] | korcat listen PORT [options]\n");
    return 2;
}

void closeSending(KorSocket* s)
{
    must(KorFlush(s), s);
    // the flat interface has no half-close: the object's own channel
    KOR::ReaderWriter* rw = s->readerWriter();
    if (rw && rw->ssl()) {
        SSL_shutdown(rw->ssl());
    } else {
        uint64_t h = 0;
        must(KorGetHandle(s, &h));
        win::shutdown(h, win::SD_SEND);
    }
}

// One transfer buffer for the process: a listener with --loop serves
// connection after connection, and filling a fresh 128 KiB with zeros for
// each was a quarter of the work of a resumed TLS 1.2 handshake.
std::span<char> ioBuffer()
{
    static char buf[131072];
    return buf;
}

// Standard input to the connection, then the connection to standard output.
void pump(KorSocket* s, bool withInput)
{
    std::span<char> buf = ioBuffer();
    if (withInput) {
        ssize_t got;
        while ((got = ::read(0, buf.data(), buf.size())) > 0) {
            int32_t written = 0;
            must(KorWrite(s, buf.data(), static_cast<int32_t>(got), &written), s);
        }
    }
    closeSending(s);
    for (;;) {
        int32_t n = static_cast<int32_t>(buf.size());
        KorResult rc = KorReadEx(s, buf.data(), &n);
        if (rc == KOR_E_SOCKET_CLOSE)
            break;
        must(rc, s);
        if (std::fwrite(buf.data(), 1, static_cast<size_t>(n), stdout) != static_cast<size_t>(n))
            break;
    }
    std::fflush(stdout);
}

// After the sleep handshake: plain bytes straight on the socket.
void pumpRaw(uint64_t handle)
{
    std::span<char> buf = ioBuffer();
    ssize_t got;
    while ((got = ::read(0, buf.data(), buf.size())) > 0) {
        for (ssize_t off = 0; off < got;) {
            int n = win::send(handle, buf.data() + off, static_cast<int>(got - off), 0);
            if (n <= 0)
                return;
            off += n;
        }
    }
    win::shutdown(handle, win::SD_SEND);
    int n;
    while ((n = win::recv(handle, buf.data(), static_cast<int>(buf.size()), 0)) > 0)
        std::fwrite(buf.data(), 1, static_cast<size_t>(n), stdout);
    std::fflush(stdout);
}

// The agent program's road: blocks of 4, 4 and up to 131,072 bytes, a
// flush per block; the reader waits with KorReadPending/KorSelect and reads
// the same three parts. Only the data reach standard output.
void agentBlocks(KorSocket* s, bool withInput)
{
    std::span<char> buf = ioBuffer();
    const auto kBlock = static_cast<int32_t>(buf.size());
    if (withInput) {
        for (;;) {
            size_t have = 0;
            ssize_t got = 0;
            while (have < buf.size() && (got = ::read(0, buf.data() + have, buf.size() - have)) > 0)
                have += static_cast<size_t>(got);
            char head[4] = {static_cast<char>(have >> 24), static_cast<char>(have >> 16),
                            static_cast<char>(have >> 8), static_cast<char>(have)};
            int32_t written = 0;
            must(KorWrite(s, head, 4, &written), s);
            must(KorWrite(s, "DATA", 4, &written), s);
            if (have > 0)
                must(KorWrite(s, buf.data(), static_cast<int32_t>(have), &written), s);
            must(KorFlush(s), s);
            if (have == 0)
                return;
        }
    }
    KorSocketSet* set = nullptr;
    must(KorFdCreate(&set));
    for (;;) {
        if (KorReadPending(s) != KOR_OK) {
            KorFdSet(s, set);
            KorResult rc = KorSelect(set, nullptr, nullptr, 0);
            if (rc != KOR_OK) {
                KorFdDestroy(set);
                must(rc, s);
            }
        }
        char head[4], kind[4];
        if (KorRead(s, head, 4) != KOR_OK || KorRead(s, kind, 4) != KOR_OK)
            break;
        int32_t n = (static_cast<unsigned char>(head[0]) << 24) | (static_cast<unsigned char>(head[1]) << 16) |
                    (static_cast<unsigned char>(head[2]) << 8) | static_cast<unsigned char>(head[3]);
        if (n <= 0 || n > kBlock)
            break;
        if (KorRead(s, buf.data(), n) != KOR_OK)
            break;
        std::fwrite(buf.data(), 1, static_cast<size_t>(n), stdout);
    }
    KorFdDestroy(set);
    std::fflush(stdout);
}

void serve(KorSocket* s, const Options& o, bool withInput)
{
    if (o.agentBlocks) {
        agentBlocks(s, withInput && !o.listening); // the connecting side writes
        return;
    }
    if (o.renegotiate >= 0)
        must(KorRenegociate(s, o.renegotiate), s);
    if (o.readExact > 0) {
        std::vector<char> buf(static_cast<size_t>(o.readExact));
        must(KorRead(s, buf.data(), o.readExact), s);
        std::fwrite(buf.data(), 1, buf.size(), stdout);
        return;
    }
    if (o.sleep) {
        must(KorSleep(s), s);
        std::fprintf(stderr, "asleep=1\n");
        uint64_t h = 0;
        must(KorGetHandle(s, &h));
        pumpRaw(h);
        return;
    }
    pump(s, withInput);
}

// The parent's side of the hand-over: the child takes the connection.
int handOver(KorSocket* s, const Options& o, char** argv, int argc)
{
    must(KorSleep(s), s);
    must(KorPreSpawn(s), s);
    uint64_t h = 0;
    must(KorGetHandle(s, &h));
    std::string fd = std::to_string(h);
    std::vector<char*> args;
    args.push_back(const_cast<char*>(o.handover.c_str()));
    args.push_back(fd.data());
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--handover") == 0) {
            ++i;
            continue;
        }
        args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, o.handover.c_str(), nullptr, nullptr, args.data(), environ) != 0)
        throw Failure{KOR_ERROR, "could not start " + o.handover};
    std::fprintf(stderr, "child=%d\n", static_cast<int>(pid));
    must(KorPostSpawn(s), s);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

bool parse(Options& o, int argc, char** argv, int i)
{
    for (; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char* {
            if (i + 1 >= argc)
                std::exit(usage());
            return argv[++i];
        };
        if (a == "--policy") o.policy = std::atoi(next());
        else if (a == "--method") o.param.Method = static_cast<uint32_t>(std::atoi(next()));
        else if (a == "--ca") o.ca = next();
        else if (a == "--cert") o.cert = next();
        else if (a == "--key") o.key = next();
        else if (a == "--pass-env") gPassVar = next();
        else if (a == "--verify") { o.param.verifyPeer = 1; o.param.verifyDepth = 9; }
        else if (a == "--nonblocking") o.param.nonBlocking = 1;
        else if (a == "--timeout") o.param.timeout = static_cast<uint32_t>(std::atoi(next()));
        else if (a == "--wbuf") o.param.writeBufferLen = static_cast<uint32_t>(std::atoi(next()));
        else if (a == "--client-cache") o.param.clientSessionCache = 1;
        else if (a == "--server-cache") o.param.serverSessionCache = 1;
        else if (a == "--session-dir") o.sessionDir = next();
        else if (a == "--dh") o.dh = next();
        else if (a == "--log") o.log = std::atoi(next());
        else if (a == "--reconnect") o.reconnect = std::atoi(next());
        else if (a == "--count") o.count = std::atoi(next());
        else if (a == "--loop") o.loop = true;
        else if (a == "--sleep") o.sleep = true;
        else if (a == "--waitsleep") o.waitsleep = true;
        else if (a == "--read-exact") o.readExact = std::atoi(next());
        else if (a == "--renegotiate") o.renegotiate = std::atoi(next());
        else if (a == "--handover") o.handover = next();
        else if (a == "--agent-blocks") o.agentBlocks = true;
        else if (a == "--max-nego") o.param.maxNegoDataLen = static_cast<uint32_t>(std::atoi(next()));
        else if (a == "--nego-cb") { gNegoAnswer = next(); o.param.negoCb = negoCallback; }
        else if (a == "--pattern") {
            std::ifstream in(next(), std::ios::binary);
            o.pattern.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } else if (a == "--mode") {
            std::string m = next();
            o.connect.requestedMode = m == "U" ? KOR_CONNECTION_MODE_UNENCRYPTED
                                    : m == "E" ? KOR_CONNECTION_MODE_ENCRYPTED
                                    : m == "R" ? KOR_CONNECTION_MODE_REFUSED
                                               : KOR_CONNECTION_MODE_ANY;
            o.withOptions = true;
        } else if (a == "--data") {
            o.data = next();
            o.withOptions = true;
        } else {
            return false;
        }
    }
    o.param.CARootFile = o.ca.c_str();
    o.param.CertFile = o.cert.c_str();
    o.param.PrivKeyFile = o.key.c_str();
    o.param.patternBuf = o.pattern.empty() ? nullptr : o.pattern.data();
    o.param.patternLen = static_cast<uint32_t>(o.pattern.size());
    if (gPassVar)
        o.param.passwordCb = passwordFromEnv;
    o.connect.data = o.data.empty() ? nullptr : o.data.c_str();
    o.connect.dataLen = static_cast<uint32_t>(o.data.size());
    return true;
}

int run(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    std::string cmd = argv[1];
    bool listening = cmd == "listen";
    if (!listening && cmd != "connect")
        return usage();
    int i = 2;
    std::string host = "127.0.0.1";
    if (!listening) {
        if (argc < 4)
            return usage();
        host = argv[i++];
    }
    int port = std::atoi(argv[i++]);
    Options o;
    if (!parse(o, argc, argv, i))
        return usage();
    o.listening = listening;

    KorInitParam init{};
    init.sessionDir = o.sessionDir.empty() ? nullptr : o.sessionDir.c_str();
    init.dhFile = o.dh.empty() ? nullptr : o.dh.c_str();
    LibraryGuard library;
    must(KorInit(&init));
    library.initialized = true;
    if (o.log >= 0)
        KorSetLibraryLogLevel(o.log);
    must(KorCreateProfile(&library.profile, static_cast<KorConnectionPolicyType>(o.policy), &o.param));
    KorProfile* profile = library.profile;

    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
    int status = 0;
    if (listening) {
        SocketGuard serverGuard;
        must(KorCreateSocket(&serverGuard.s, AF_INET, SOCK_STREAM, 0, profile));
        KorSocket* server = serverGuard.s;
        if (o.log >= 0)
            KorSocketSetLogLevel(server, o.log);
        int32_t one = 1;
        must(KorSetSockOpt(server, win::SOL_SOCKET, win::SO_REUSEADDR, reinterpret_cast<const char*>(&one), 4),
             server);
        must(KorBind(server, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), server);
        must(KorListen(server, 64), server);
        std::fprintf(stderr, "listening\n");
        for (int n = 0; o.loop || n < o.count; ++n) {
            SocketGuard c;
            try {
                must(KorAccept(server, &c.s), server);
                if (!o.handover.empty())
                    status = handOver(c.s, o, argv, argc);
                else
                    serve(c.s, o, n == 0 && !o.loop);
            } catch (const Failure& f) {
                if (!o.loop)
                    throw;
                std::fprintf(stderr, "%s %s\n", KorResultString(f.code), f.text.c_str());
            }
        }
    } else {
        for (int n = 0; n <= o.reconnect; ++n) {
            SocketGuard guard;
            must(KorCreateSocket(&guard.s, AF_INET, SOCK_STREAM, 0, profile));
            KorSocket* s = guard.s;
            if (o.log >= 0)
                KorSocketSetLogLevel(s, o.log);
            {
                must(KorConnect(s, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr,
                                o.withOptions ? &o.connect : nullptr),
                     s);
                info_st info{};
                must(KorGetInfo(s, &info), s);
                if (o.waitsleep) {
                    must(KorWaitSleep(s), s);
                    must(KorWakeUpClient(s), s);
                    must(KorGetInfo(s, &info), s);
                    std::fprintf(stderr, "woken crypted=%d\n", KorIsSocketCrypted(s) == KOR_OK ? 1 : 0);
                }
                serve(s, o, n == 0);
                if (o.reconnect > 0)
                    std::fprintf(stderr, "reused=%u\n", info.sessionReused);
            }
        }
    }
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const Failure& f) {
        std::fprintf(stderr, "%s(%d) %s\n", KorResultString(f.code), static_cast<int>(f.code), f.text.c_str());
        return 1;
    }
}
