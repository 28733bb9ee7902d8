// Test driver of the network layer (not a deliverable): a connection
// between standard input/output and a peer.
//   korcat connect HOST PORT [options]
//   korcat listen PORT [--count N | --loop] [options]
// Standard input goes to the connection (then the sending side is closed:
// a TCP half-close in plain, close_notify in TLS), then the connection goes
// to standard output until the peer ends it. Options are the profile's
// fields: --policy N --method N --ca F --cert F --key F --pass-env VAR
// --verify --nonblocking --timeout MS --wbuf N --client-cache
// --server-cache --session-dir D --dh F --log N, and --reconnect N
// (connect N more times with the same profile; "reused=0|1" per
// connection on standard error). Exit status 0, or 1 with the failure's
// text on standard error.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "zel/kor/ConnectionPolicy.h"
#include "zel/kor/Exception.h"
#include "zel/kor/Library.h"
#include "zel/kor/Profile.h"
#include "zel/kor/ReaderWriter.h"
#include "zel/kor/Socket.h"
#include "zel/win/winsock.h"

namespace {

const char* gPassVar = nullptr;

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

struct Options {
    int policy = 0;
    profilparam_st param{};
    std::string ca, cert, key, sessionDir, dh;
    int log = -1;
    int reconnect = 0;
    int count = 1;
    bool loop = false;
    bool sleep = false;
    int readExact = 0;
    int renegotiate = -1;
};

int usage()
{
    std::fprintf(stderr, "usage: korcat connect HOST PORT [options] | korcat listen PORT [--count N|--loop] [options]\n");
    return 2;
}

std::unique_ptr<KOR::ConnectionPolicy> makePolicy(int type)
{
    switch (type) {
    case 1: return std::make_unique<KOR::ConnectionPolicyEncrypted>();
    case 2: return std::make_unique<KOR::ConnectionPolicyUnencryptedThenNegotiated>();
    case 3: return std::make_unique<KOR::ConnectionPolicyEncryptedThenNegotiated>();
    default: return std::make_unique<KOR::ConnectionPolicyUnencrypted>();
    }
}

// Standard input to the connection, then the sending side closed, then
// the connection to standard output until the peer ends it. (One direction
// after the other: a TLS connection cannot be read and written from two
// threads, and a read on a blocking socket would wait for data that only
// comes once the input was sent.)
void pump(KOR::Socket& s, bool withInput)
{
    std::vector<char> buf(131072);
    if (withInput) {
        ssize_t got;
        while ((got = ::read(0, buf.data(), buf.size())) > 0)
            s.writeFull(buf.data(), static_cast<int>(got));
    }
    s.flush();
    KOR::ReaderWriter* rw = s.readerWriter();
    if (rw->ssl())
        SSL_shutdown(rw->ssl());
    else
        win::shutdown(s.getHandle(), win::SD_SEND);
    for (;;) {
        int got = s.recv(buf.data(), static_cast<int>(buf.size()));
        if (got <= 0)
            break;
        if (std::fwrite(buf.data(), 1, static_cast<size_t>(got), stdout) != static_cast<size_t>(got))
            break;
    }
    std::fflush(stdout);
}

// After the sleep handshake: plain bytes straight on the socket.
void pumpRaw(uint64_t handle)
{
    std::vector<char> buf(131072);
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

// The connection's session after the optional renegotiation or sleep.
void serve(KOR::Socket& s, const Options& o, bool withInput)
{
    if (o.renegotiate >= 0)
        s.renegociate(o.renegotiate != 0);
    if (o.readExact > 0) {
        std::vector<char> buf(static_cast<size_t>(o.readExact));
        s.read(buf.data(), o.readExact);
        std::fwrite(buf.data(), 1, buf.size(), stdout);
        return;
    }
    if (o.sleep) {
        bool asleep = s.readerWriter()->sleep();
        std::fprintf(stderr, "asleep=%d\n", asleep ? 1 : 0);
        pumpRaw(s.getHandle());
        return;
    }
    pump(s, withInput);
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
        else if (a == "--read-exact") o.readExact = std::atoi(next());
        else if (a == "--renegotiate") o.renegotiate = std::atoi(next());
        else return usage();
    }
    o.param.CARootFile = o.ca.c_str();
    o.param.CertFile = o.cert.c_str();
    o.param.PrivKeyFile = o.key.c_str();
    if (gPassVar)
        o.param.passwordCb = passwordFromEnv;
    KOR::Library library;
    if (o.log >= 0)
        KOR::Library::logger().level(o.log);
    KOR::ConnectionPolicyEncrypted::init(o.sessionDir.empty() ? nullptr : o.sessionDir.c_str(), 0, nullptr,
                                         o.dh.empty() ? nullptr : o.dh.c_str());
    KOR::Profile profile(&o.param);
    profile.connectionPolicy(*makePolicy(o.policy));

    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
    if (listening) {
        KOR::Socket server(AF_INET, SOCK_STREAM, 0, profile);
        if (o.log >= 0)
            server.setLogLevel(o.log);
        int one = 1;
        server.setsockopt(win::SOL_SOCKET, win::SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
        server.bind(reinterpret_cast<struct sockaddr*>(&addr), sizeof addr);
        server.listen(64);
        std::fprintf(stderr, "listening\n");
        for (int n = 0; o.loop || n < o.count; ++n) {
            try {
                std::unique_ptr<KOR::Socket> c(server.accept());
                serve(*c, o, n == 0 && !o.loop);
                c->close(true);
            } catch (const KOR::Exception& e) {
                if (!o.loop)
                    throw;
                std::fprintf(stderr, "%s\n", e.whatEx().c_str());
            }
        }
        return 0;
    }
    for (int n = 0; n <= o.reconnect; ++n) {
        KOR::Socket s(AF_INET, SOCK_STREAM, 0, profile);
        if (o.log >= 0)
            s.setLogLevel(o.log);
        s.connect(reinterpret_cast<struct sockaddr*>(&addr), sizeof addr, nullptr);
        bool reused = s.readerWriter()->isSessionReused();
        serve(s, o, n == 0);
        if (o.reconnect > 0)
            std::fprintf(stderr, "reused=%d\n", reused ? 1 : 0);
        s.close(true);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const KOR::Exception& e) {
        std::fprintf(stderr, "%s\n", e.whatEx().c_str());
        return 1;
    }
}
