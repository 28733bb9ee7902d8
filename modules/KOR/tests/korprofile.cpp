// Test driver of profiles, the client session store and address
// resolution. Runs its commands in order in one process:
//   init                  KOR::Library::init: the count, or the whatEx text
//   resolve NODE SERVICE  "a.b.c.d port" per entry, or the whatEx text
//   store KEY FILE        a DER session into the profile's store
//   fetch KEY             the DER bytes to standard output, or "none"
//   age KEY SECONDS       moves the stored session's creation time back
//   count                 the number of stored sessions
//   key HOST PORT         connects; sslSessionKey of a socket BIO over it
// Exit status: 0, or 1 when a command failed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "zel/kor/AddrInfo.h"
#include "zel/kor/Exception.h"
#include "zel/kor/Library.h"
#include "zel/kor/Profile.h"

namespace {

// Exit status 2 marks a usage error, apart from the 1 of a failed command.
int usage()
{
    std::fprintf(stderr, "usage: korprofile (init | resolve NODE SERVICE | store KEY FILE | "
                         "fetch KEY | age KEY SECONDS | count | key HOST PORT)...\n");
    return 2;
}

// Prints each resolved entry as an IPv4 address and a port in host order; every entry is read as a
// sockaddr_in. On a KOR::Exception, the whatEx text goes to standard output and the result is
// false.
bool resolve(const char* node, const char* service)
{
    try {
        KOR::AddrInfo info(node, service);
        for (const struct addrinfo* a = &info.first(); a; a = a->ai_next) {
            auto* in = reinterpret_cast<const struct sockaddr_in*>(a->ai_addr);
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
            std::printf("%s %u\n", text, ntohs(in->sin_port));
        }
        return true;
    } catch (const KOR::Exception& e) {
        std::printf("%s\n", e.whatEx().c_str());
        return false;
    }
}

// Reads the whole file and parses it as a DER session. An empty file skips the parse and fails as
// "not a DER session". The reference that d2i returned is released after the session has been
// handed to the profile under key.
bool store(KOR::Profile& profile, const std::string& key, const char* file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<unsigned char> der((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
    const unsigned char* p = der.data();
    SSL_SESSION* s = der.empty() ? nullptr : d2i_SSL_SESSION(nullptr, &p, static_cast<long>(der.size()));
    if (!s) {
        std::fprintf(stderr, "%s: not a DER session\n", file);
        return false;
    }
    profile.addSslSession(key, s);
    SSL_SESSION_free(s);
    return true;
}

// A missing key prints "none" on standard error and still counts as success. A found session is
// written out as DER, and the session returned by the profile is released here.
bool fetch(KOR::Profile& profile, const std::string& key)
{
    SSL_SESSION* s = profile.getSslSession(key);
    if (!s) {
        std::fprintf(stderr, "none\n");
        return true;
    }
    unsigned char* der = nullptr;
    // With a null output pointer, i2d allocates the buffer, which is freed below. A non-positive n
    // writes nothing and makes the command fail.
    int n = i2d_SSL_SESSION(s, &der);
    if (n > 0)
        std::fwrite(der, 1, static_cast<size_t>(n), stdout);
    std::fflush(stdout);
    OPENSSL_free(der);
    SSL_SESSION_free(s);
    return n > 0;
}

// Unlike fetch, a missing key is a failure here. The creation time moves back by seconds: a
// session made at T with seconds 100 now shows T - 100. It is then stored again under the same
// key.
bool age(KOR::Profile& profile, const std::string& key, long seconds)
{
    SSL_SESSION* s = profile.getSslSession(key);
    if (!s) {
        std::fprintf(stderr, "none\n");
        return false;
    }
    SSL_SESSION_set_time(s, SSL_SESSION_get_time(s) - seconds);
    profile.addSslSession(key, s);
    SSL_SESSION_free(s);
    return true;
}

// Opens a plain TCP connection to an IPv4 address. A socket, address or connect failure is
// reported through perror and returns false.
bool key(const char* host, const char* port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(std::atoi(port)));
    if (fd < 0 || inet_pton(AF_INET, host, &to.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<struct sockaddr*>(&to), sizeof to) != 0) {
        std::perror("connect");
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    // BIO_NOCLOSE leaves the descriptor open when the BIO is freed, so it is closed separately
    // just after.
    BIO* bio = BIO_new_socket(fd, BIO_NOCLOSE);
    std::string k = KOR::sslSessionKey(bio);
    BIO_free(bio);
    ::close(fd);
    std::fwrite(k.data(), 1, k.size(), stdout);
    std::printf("\n");
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    // A single profile serves every command, so store, fetch, age and count all work on the same
    // session store.
    KOR::Profile profile;
    bool ok = true;
    try {
        for (int i = 1; i < argc; ++i) {
            std::string cmd = argv[i];
            // need(n) checks that n arguments follow the command. If they do not, the process
            // exits with status 2, after the output of earlier commands has already been flushed.
            auto need = [&](int n) {
                if (i + n >= argc)
                    std::exit(usage());
            };
            if (cmd == "init") {
                try {
                    std::printf("%d\n", KOR::Library::init());
                } catch (const KOR::Exception& e) {
                    std::printf("%s\n", e.whatEx().c_str());
                    // After a failed init, the init count is printed too, and the commands that
                    // follow still run.
                    std::printf("count %u\n", KOR::Library::initCount());
                    ok = false;
                }
            } else if (cmd == "resolve") {
                need(2);
                // The command runs before ok is tested, so a failure never skips later commands;
                // ok stays false once a command fails.
                ok = resolve(argv[i + 1], argv[i + 2]) && ok;
                i += 2;
            } else if (cmd == "store") {
                need(2);
                ok = store(profile, argv[i + 1], argv[i + 2]) && ok;
                i += 2;
            } else if (cmd == "fetch") {
                need(1);
                ok = fetch(profile, argv[++i]) && ok;
            } else if (cmd == "age") {
                need(2);
                ok = age(profile, argv[i + 1], std::atol(argv[i + 2])) && ok;
                i += 2;
            } else if (cmd == "count") {
                std::printf("%zu\n", profile.sslSessionCount());
            } else if (cmd == "key") {
                need(2);
                ok = key(argv[i + 1], argv[i + 2]) && ok;
                i += 2;
            } else {
                // An unknown command stops the run at once with status 2; the commands after it do
                // not run.
                return usage();
            }
            // Flushing after each command keeps standard output in step with the messages on
            // standard error.
            std::fflush(stdout);
        }
    } catch (const KOR::Exception& e) {
        std::fprintf(stderr, "%s\n", e.whatEx().c_str());
        return 1;
    }
    return ok ? 0 : 1;
}
