// Test driver (not a deliverable): the child of a hand-over.
//   korchild FD [korcat's profile options]
// Takes the inherited socket FD over (KorCreateSocketFromHandle), wakes it
// up (KorWakeUp), prints its environment entry and, at the end, which
// processes hold the socket; between the two, standard input to the
// connection and the connection to standard output, as korcat does.
#include <dirent.h>
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "zel/kor.h"
#include "zel/kor/ReaderWriter.h"
#include "zel/kor/Socket.h"
#include "zel/win/winsock.h"

namespace {

// The processes whose descriptors lead to the socket's inode.
std::string holders(int fd)
{
    // Finds every process holding this socket. fstat gives the socket's inode, and a descriptor
    // link under /proc/PID/fd reads "socket:[INODE]" for that socket. The result is the matching
    // PIDs joined by commas. It is "?" when fstat fails, and empty when nothing matches or /proc
    // cannot be opened. A process whose fd directory cannot be opened is skipped without notice.
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return "?";
    std::string want = "socket:[" + std::to_string(st.st_ino) + "]";
    std::string out;
    DIR* proc = opendir("/proc");
    while (struct dirent* p = proc ? readdir(proc) : nullptr) {
        // Only entries whose name starts with a digit are process directories; the others, such as
        // "self", are skipped.
        if (p->d_name[0] < '0' || p->d_name[0] > '9')
            continue;
        std::string dir = std::string("/proc/") + p->d_name + "/fd";
        DIR* fds = opendir(dir.c_str());
        bool found = false;
        while (struct dirent* f = fds ? readdir(fds) : nullptr) {
            char link[256];
            // readlink does not add a NUL, so the link text is built from its length n, and one
            // byte of the buffer stays spare.
            ssize_t n = readlink((dir + "/" + f->d_name).c_str(), link, sizeof link - 1);
            if (n > 0 && want == std::string(link, static_cast<size_t>(n)))
                found = true;
        }
        if (fds)
            closedir(fds);
        if (found)
            out += (out.empty() ? "" : ",") + std::string(p->d_name);
    }
    if (proc)
        closedir(proc);
    return out;
}

// Returns the whole "NAME=value" entry for name from the process's own NUL-separated environment
// block, or an empty string when there is none.
std::string ownEnvironEntry(const std::string& name)
{
    std::ifstream in("/proc/self/environ", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find('\0', at);
        std::string entry = all.substr(at, end - at);
        // An rfind from position 0 is a prefix test. The trailing "=" keeps KOR_SSLCTX_3 from
        // matching KOR_SSLCTX_30=...
        if (entry.rfind(name + "=", 0) == 0)
            return entry;
        // A last entry without a closing NUL gives npos. substr has already taken the rest of the
        // block, so the loop stops here.
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return "";
}

// Prints the result's name, its number and the socket's last error text, or nothing after them
// when there is no socket. It returns the exit status 1.
int fail(KorResult rc, KorSocket* s)
{
    std::fprintf(stderr, "%s(%d) %s\n", KorResultString(rc), static_cast<int>(rc),
                 s ? KorGetLastSocketErrorText(s) : "");
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: korchild FD [options]\n");
        return 2;
    }
    int fd = std::atoi(argv[1]);
    // The entry is named after the inherited descriptor: fd 5 gives KOR_SSLCTX_5. It is printed
    // before any library call, as "environ " plus the entry, or "environ " alone when the entry is
    // absent.
    std::string name = "KOR_SSLCTX_" + std::to_string(fd);
    std::fprintf(stderr, "environ %s\n", ownEnvironEntry(name).c_str());
    profilparam_st param{};
    std::string ca, cert, key;
    int policy = 0;
    // Only five of korcat's profile options are read here. The i + 1 < argc bound gives each of
    // them its value; every other argument is stepped over one by one.
    for (int i = 2; i + 1 < argc; ++i) {
        std::string a = argv[i];
        if (a == "--policy") policy = std::atoi(argv[++i]);
        else if (a == "--method") param.Method = static_cast<uint32_t>(std::atoi(argv[++i]));
        else if (a == "--ca") ca = argv[++i];
        else if (a == "--cert") cert = argv[++i];
        else if (a == "--key") key = argv[++i];
    }
    // These pointers stay valid because ca, cert and key live until main returns.
    param.CARootFile = ca.c_str();
    param.CertFile = cert.c_str();
    param.PrivKeyFile = key.c_str();
    std::string sessions;
    // --session-dir takes a value, so its pass keeps the i + 1 bound. --server-cache takes none,
    // so its pass runs to the last argument.
    for (int i = 2; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--session-dir")
            sessions = argv[i + 1];
    for (int i = 2; i < argc; ++i)
        if (std::string(argv[i]) == "--server-cache")
            param.serverSessionCache = 1;
    KorInitParam init{};
    init.sessionDir = sessions.empty() ? nullptr : sessions.c_str();
    KorResult rc = KorInit(&init);
    if (rc != KOR_OK)
        return fail(rc, nullptr);
    KorProfile* profile = nullptr;
    if ((rc = KorCreateProfile(&profile, static_cast<KorConnectionPolicyType>(policy), &param)) != KOR_OK)
        return fail(rc, nullptr);
    KorSocket* s = nullptr;
    if ((rc = KorCreateSocketFromHandle(&s, static_cast<uint64_t>(fd), profile)) != KOR_OK)
        return fail(rc, nullptr);
    // The inherited socket is woken before any transfer; on failure its error text goes with the
    // code.
    if ((rc = KorWakeUp(s)) != KOR_OK)
        return fail(rc, s);
    std::fprintf(stderr, "woken crypted=%d\n", KorIsSocketCrypted(s) == KOR_OK ? 1 : 0);
    std::vector<char> buf(65536);
    ssize_t got;
    while ((got = ::read(0, buf.data(), buf.size())) > 0) {
        int32_t written = 0;
        if ((rc = KorWrite(s, buf.data(), static_cast<int32_t>(got), &written)) != KOR_OK)
            return fail(rc, s);
    }
    // The flush comes before the sending side is closed, so buffered bytes leave ahead of the TLS
    // close_notify or the TCP half-close. Its result is not checked.
    KorFlush(s);
    KOR::ReaderWriter* rw = s->readerWriter();
    if (rw && rw->ssl())
        SSL_shutdown(rw->ssl());
    else
        win::shutdown(static_cast<uint64_t>(fd), win::SD_SEND);
    for (;;) {
        int32_t n = static_cast<int32_t>(buf.size());
        rc = KorReadEx(s, buf.data(), &n);
        // Any result other than KOR_OK ends reading, the peer's close included. It is not
        // reported, and the exit status stays 0.
        if (rc != KOR_OK)
            break;
        std::fwrite(buf.data(), 1, static_cast<size_t>(n), stdout);
    }
    std::fflush(stdout);
    // Holders are listed while this process still owns the socket, with its own PID beside them so
    // the two can be compared.
    std::fprintf(stderr, "holders %s self %d\n", holders(fd).c_str(), static_cast<int>(getpid()));
    // Release runs in reverse order of creation: socket, then profile, then library.
    KorDestroySocket(s);
    KorDestroyProfile(profile);
    KorFini(KOR_OPENSSL_CALLBACK_FINI_CLEAR);
    return 0;
}
