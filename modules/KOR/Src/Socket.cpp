// KOR::Socket: modes, connection set-up through the profile's policy,
// reads and writes through the reader/writer, options and closing.
#include "zel/kor/Socket.h"

#include <openssl/bio.h>
#include <openssl/err.h>

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kor_internal.h"
#include "zel/kor/ConnectionPolicy.h"
#include "zel/kor/Profile.h"
#include "zel/kor/ReaderWriter.h"
#include "zel/win/crt.h"
#include "zel/win/winsock.h"

namespace KOR {

using std::to_string;

namespace {

// Read/write binary flags for the C runtime descriptor that getFileNo wraps around the socket
// handle.
constexpr int kOsfFlags = win::_O_RDWR | win::_O_BINARY;

} // namespace


// Maps a mode number to its name for error messages; the table is indexed by the mode, so 5 gives
// "DATA", and anything outside 0 to 7 gives "**error**".
const char* Socket::modeName(int32_t mode)
{
    static const char* const names[] = {"UNDETERMINED", "BIND", "LISTEN", "ACCEPT1",
                                        "ACCEPT2", "DATA", "CONNECT", "DATA_ASLEEP"};
    return mode >= 0 && mode <= 7 ? names[mode] : "**error**";
}

// Creates and configures a new system socket through init. When init fails after the socket
// exists, the handle is closed before the exception goes on, and a failing close raises its own
// close error in its place.
Socket::Socket(int family, int type, int protocol, Profile& profile) : profile_(&profile)
{
    try {
        init(family, type, protocol);
    } catch (...) {
        if (handle_ != NO_HANDLE && win::closesocket(handle_) != 0)
            KOR_RAISE(KOR_E_SOCKET_CLOSE, "closesocket() failed", Exception::ERROR_CLASS_SOCKET);
        throw;
    }
}

// Wraps a BIO in ACCEPT1 mode, ready for accept2. For socket, connect and accept BIOs the
// descriptor is taken over: the BIO is set not to close it, and this Socket closes it in close().
// accept1 hands over here the profile it created, releasing its own hold only after this returns.
Socket::Socket(BIO* bio, Profile* profile, Profile* owned) : profile_(profile), ownedProfile_(owned)
{
    assert(bio);
    acceptor_ = bio;
    mode_ = ACCEPT1;
    int type = BIO_method_type(bio);
    if (type == BIO_TYPE_SOCKET || type == BIO_TYPE_CONNECT || type == BIO_TYPE_ACCEPT) {
        int fd = -1;
        BIO_get_fd(bio, &fd);
        handle_ = static_cast<uint64_t>(fd);
        BIO_set_close(bio, BIO_NOCLOSE);
        closeSocket_ = true;
    }
}

// close(true) is silent and any exception is swallowed, so the destructor never throws;
// releaseSlot then frees the BIO and reader/writer that close skips when the Socket does not own
// its handle.
Socket::~Socket()
{
    try {
        close(true);
    } catch (...) {
    }
    releaseSlot();
}

void Socket::releaseSlot()
{
    if (acceptor_) {
        // An accept BIO frees its own state only when it owns its socket:
        // it is given none to close, and then owns that.
        if (BIO_method_type(acceptor_) == BIO_TYPE_ACCEPT)
            BIO_set_fd(acceptor_, -1, BIO_CLOSE);
        // Frees the whole chain, so any BIO pushed on the acceptor goes with it.
        BIO_free_all(acceptor_);
        acceptor_ = nullptr;
    }
    // The reader/writer belongs to the Socket; the pointer is cleared so a second call frees
    // nothing twice.
    delete readerWriter_;
    readerWriter_ = nullptr;
}

ReaderWriter* Socket::readerWriter() const
{
    return readerWriter_;
}

// Raises a mode error whose text is the two parts around the current mode name, e.g. "attempt to
// bind socket in " + "LISTEN" + " mode".
void Socket::requireMode(bool ok, const char* first, const char* second) const
{
    if (!ok)
        KOR_RAISE(KOR_E_SOCKET_MODE, std::string(first) + modeName(mode_) + second, Exception::ERROR_CLASS_KOR);
}

void Socket::requireHandle(const char* text) const
{
    if (handle_ == NO_HANDLE)
        KOR_RAISE(KOR_E_SOCKET_NOT_INITIALIZED, text, Exception::ERROR_CLASS_KOR);
}

// Only one handle per Socket: a second call raises. The profile's nonBlocking value goes straight
// to FIONBIO, so any non-zero value makes the socket non-blocking.
void Socket::init(int family, int type, int protocol)
{
    KOR_SOCKET_OP({
        if (handle_ != NO_HANDLE)
            KOR_RAISE(KOR_E_SOCKET_INITIALIZED, "socket already initialized", Exception::ERROR_CLASS_KOR);
        win::SOCKET s = win::socket(family, type, protocol);
        if (s == win::INVALID_SOCKET)
            KOR_RAISE(KOR_E_SOCKET_CREATE, "socket() failed for explicit creation", Exception::ERROR_CLASS_SOCKET);
        handle_ = s;
        closeSocket_ = true;
        uint32_t nb = profile_->param().nonBlocking;
        if (win::ioctlsocket(handle_, win::FIONBIO, &nb) != 0)
            KOR_RAISE(KOR_E_SOCKET_CREATE, "ioctlsocket(FIONBIO) failed", Exception::ERROR_CLASS_SOCKET);
    })
}

// Moves UNDETERMINED to BIND; the mode check comes first, so a bound or listening socket raises a
// mode error even with a valid handle.
void Socket::bind(const struct sockaddr* addr, int addrLen)
{
    KOR_SOCKET_OP({
        requireMode(mode_ == UNDETERMINED, "attempt to bind socket in ", " mode");
        requireHandle("attempt to bind uninitialized socket");
        if (win::bind(handle_, addr, addrLen) != 0)
            KOR_RAISE(KOR_E_SOCKET_BIND, "bind() failed", Exception::ERROR_CLASS_SOCKET);
        mode_ = BIND;
    })
}

// Moves BIND to LISTEN and puts the listening handle in an accept BIO with BIO_NOCLOSE, so freeing
// the BIO leaves the handle for close() to release.
void Socket::listen(int backlog)
{
    KOR_SOCKET_OP({
        requireMode(mode_ == BIND, "attempt to listen socket in ", " mode");
        requireHandle("attempt to listen uninitialized socket");
        if (win::listen(handle_, backlog) != 0)
            KOR_RAISE(KOR_E_SOCKET_BIND, "listen() failed", Exception::ERROR_CLASS_SOCKET);
        BIO* acceptor = BIO_new(BIO_s_accept());
        if (!acceptor)
            KOR_RAISE(KOR_E_SOCKET_CREATE, "BIO_new() failed for listener socket", Exception::ERROR_CLASS_SOCKET);
        BIO_set_fd(acceptor, static_cast<int>(handle_), BIO_NOCLOSE);
        acceptor_ = acceptor;
        mode_ = LISTEN;
    })
}

// When the accept BIO has its special-I/O flag set, the exception carries the BIO and the result
// for its text; without it the failure is reported as a shutdown, with " on shutdown" added to the
// text.
void Socket::setExceptionOnBIOAccept(KorResult code, const char* text, int result)
{
    if (BIO_test_flags(acceptor_, BIO_FLAGS_IO_SPECIAL)) {
        Exception e(code, text, acceptor_, result);
        e.source(__FILE_NAME__, __LINE__);
        throw e;
    }
    KOR_RAISE(KOR_E_SOCKET_SHUTDOWN, std::string(text) + " on shutdown", Exception::ERROR_CLASS_BIO);
}

// Takes one pending connection from a LISTEN socket and returns a new Socket in ACCEPT1 mode whose
// profile holds the listener's anchored policy; the caller owns it and must run accept2 on it to
// reach DATA.
Socket* Socket::accept1()
{
    try {
        requireMode(mode_ == LISTEN, "attempt to accept socket in ", " mode (LISTEN required)");
        assert(acceptor_);
        const ProfileParam& p = profile_->param();
        // Blocking mode: one BIO_do_accept that waits by itself; a result of 0 or less is an
        // error.
        if (p.nonBlocking == 0) {
            int rc = BIO_do_accept(acceptor_);
            if (rc <= 0)
                setExceptionOnBIOAccept(KOR_E_SOCKET_ACCEPT1, "BIO_do_accept() failed", rc);
        } else {
            // Non-blocking mode: retry while the BIO asks for it, waiting between tries for the
            // listening handle to become readable within the profile's time-out; select returning
            // 0 means the time-out ran out.
            for (;;) {
                if (BIO_do_accept(acceptor_) > 0)
                    break;
                if (!BIO_should_retry(acceptor_))
                    setExceptionOnBIOAccept(KOR_E_SOCKET_ACCEPT1, "BIO_do_accept() failed", 0);
                int rc = detail::selectOn(handle_, true, false, p);
                if (rc == 0)
                    KOR_RAISE(KOR_E_SOCKET_TIMEOUT, "timeout on select() waiting BIO_do_accept",
                              Exception::ERROR_CLASS_KOR);
                if (rc < 0)
                    KOR_RAISE(KOR_E_SOCKET_ACCEPT1, "select() failed waiting BIO_do_accept",
                              Exception::ERROR_CLASS_KOR);
            }
        }
        // Drops errors queued by earlier retried attempts so they are not blamed on later calls.
        ERR_clear_error();
        // After a successful accept, the accept BIO holds the new connection as the next BIO in
        // its chain; popping it detaches it from the listener.
        BIO* popped = BIO_pop(acceptor_);
        assert(popped);
        // Re-wrapped in the layer's socket BIO (no SIGPIPE, Winsock errors).
        int fd = -1;
        BIO_get_fd(popped, &fd);
        // The popped BIO must not close the descriptor when freed, as the descriptor moves to the
        // new socket BIO below.
        BIO_set_close(popped, BIO_NOCLOSE);
        BIO_free(popped);
        // Linux's accepted sockets do not take the listener's mode.
        uint32_t nb = p.nonBlocking;
        win::ioctlsocket(static_cast<win::SOCKET>(fd), win::FIONBIO, &nb);
        // Built with BIO_CLOSE, so freeing it on the failure path below also closes the accepted
        // descriptor. Once it is in the new Socket, that Socket's BIO constructor switches it to
        // no-close and the Socket closes the descriptor itself.
        BIO* bio = detail::newSocketBio(static_cast<uint64_t>(fd), BIO_CLOSE);
        if (!bio) {
            win::closesocket(static_cast<win::SOCKET>(fd));
            KOR_RAISE(KOR_E_SOCKET_ACCEPT1, "BIO_new() failed for accepted socket", Exception::ERROR_CLASS_SOCKET);
        }
        // The accepted socket gets its own profile built from the listener's parameters, holding
        // the policy anchored on the listener's profile.
        std::unique_ptr<Profile> accepted;
        try {
            accepted = std::make_unique<Profile>(&p);
            accepted->adoptAnchoredPolicy(profile_->connectionPolicy());
        } catch (...) {
            BIO_free(bio);
            throw;
        }
        // The same pointer is passed as profile and as owned profile; release() follows only once
        // the Socket holds it, so a throwing new still frees the profile.
        Socket* s = new Socket(bio, accepted.get(), accepted.get());
        accepted.release();
        s->setLogger(this);
        return s;
    } catch (const Exception& e) {
        logFailure(e, "Error on accept : %s", true, __FILE_NAME__, __LINE__);
        throw;
    }
}

// Logs an exception at error level; ownPosition picks the file and line stored in the exception
// rather than the ones passed in.
void Socket::logFailure(const Exception& e, const char* prefix, bool ownPosition, const char* file, int line) const
{
    if (ownPosition)
        logMessage(e.file(), e.line(), 1, KOR_LOG_ERROR, prefix, e.whatEx().c_str());
    else
        logMessage(file, line, 1, KOR_LOG_ERROR, prefix, e.whatEx().c_str());
}

// Runs the two server-side steps of the connection policy: accept2 turns the ACCEPT1 BIO into a
// reader/writer (mode ACCEPT2), then accept3 completes it (mode DATA). A call in ACCEPT2 mode
// resumes at the second step, so a failed accept3 can be retried.
void Socket::accept2()
{
    try {
        requireMode(mode_ == ACCEPT1 || mode_ == ACCEPT2, "attempt to accept2 socket in ",
                    " mode (ACCEPT required)");
        ConnectionPolicy& policy = profile_->connectionPolicy();
        if (mode_ == ACCEPT1) {
            assert(acceptor_);
            // the BIO stays in the slot until the policy's step has taken it
            ReaderWriter* rw = policy.accept2(acceptor_);
            // Cleared only after the policy's step has returned, since the step now holds the BIO;
            // if the step throws, the BIO stays here for releaseSlot.
            acceptor_ = nullptr;
            readerWriter_ = rw;
            if (!readerWriter_)
                KOR_RAISE(KOR_E_SOCKET_ACCEPT2, "accept2 refused by callback caller", Exception::ERROR_CLASS_KOR);
            readerWriter_->setLogger(this);
            mode_ = ACCEPT2;
        }
        // The slot is emptied during accept3 and the old reader/writer restored if it throws, so
        // the Socket keeps a usable pointer for a retry or for releaseSlot.
        ReaderWriter* rw = readerWriter_;
        readerWriter_ = nullptr;
        try {
            readerWriter_ = policy.accept3(rw);
        } catch (...) {
            readerWriter_ = rw;
            throw;
        }
        if (!readerWriter_)
            KOR_RAISE(KOR_E_SOCKET_ACCEPT2, "accept2 refused by callback caller", Exception::ERROR_CLASS_KOR);
        readerWriter_->setLogger(this);
        mode_ = DATA;
    } catch (const Exception& e) {
        logFailure(e, "Error on accept : %s", true, __FILE_NAME__, __LINE__);
        throw;
    }
}

// Accepts a connection and runs both server steps on it; the new Socket is deleted if its accept2
// fails, which releases its descriptor and BIO.
Socket* Socket::accept()
{
    if (mode_ == ACCEPT1)
        accept2();
    Socket* s = accept1();
    try {
        s->accept2();
    } catch (...) {
        delete s;
        throw;
    }
    return s;
}

// Runs the client steps of the policy on the given handle: connect1 once (mode CONNECT), then
// connect2 on each call. In CONNECT mode the first step is skipped, so a call after a failed
// connect2 resumes at the second step.
void Socket::connectSteps(uint64_t handle, const struct sockaddr* addr, int addrLen, const connectoptions_st* options)
{
    ConnectionPolicy& policy = profile_->connectionPolicy();
    if (mode_ != CONNECT) {
        assert(!readerWriter_);
        readerWriter_ = policy.connect1(handle, addr, addrLen);
        readerWriter_->setLogger(this);
        mode_ = CONNECT;
    }
    if (!readerWriter_)
        KOR_RAISE(KOR_E_SOCKET_MODE, "attempt to connect socket in CONNECT mode", Exception::ERROR_CLASS_KOR);
    // Same restore-on-throw as in accept2, so the reader/writer survives a failed connect2.
    ReaderWriter* rw = readerWriter_;
    readerWriter_ = nullptr;
    try {
        readerWriter_ = policy.connect2(rw, options);
    } catch (...) {
        readerWriter_ = rw;
        throw;
    }
    if (!readerWriter_)
        KOR_RAISE(KOR_E_SOCKET_CONNECT_REFUSED,
                  "The connection is not accepted by the server during KOR negociation", Exception::ERROR_CLASS_KOR);
    readerWriter_->setLogger(this);
}

// Connects from UNDETERMINED or resumes from CONNECT. A handle made by init is used as it is;
// otherwise a TCP/IPv4 socket is created here and stored in the Socket only once both steps
// succeed.
void Socket::connect(const struct sockaddr* addr, int addrLen, const connectoptions_st* options)
{
    try {
        requireMode(mode_ == UNDETERMINED || mode_ == CONNECT, "attempt to connect socket in ", " mode");
        if (handle_ != NO_HANDLE) {
            connectSteps(handle_, addr, addrLen, options);
        } else {
            win::SOCKET s = win::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            std::printf("===> socket created : %u\n", static_cast<unsigned>(s));
            if (s == win::INVALID_SOCKET)
                KOR_RAISE(KOR_E_SOCKET_CREATE, "socket() failed for automatic creation", Exception::ERROR_CLASS_SOCKET);
            try {
                connectSteps(s, addr, addrLen, options);
            } catch (...) {
                if (mode_ == CONNECT) {
                    delete readerWriter_;
                    readerWriter_ = nullptr;
                    mode_ = UNDETERMINED;
                }
                win::closesocket(s);
                throw;
            }
            handle_ = s;
            closeSocket_ = true;
        }
        mode_ = DATA;
    } catch (const Exception& e) {
        logFailure(e, "Error on connect : %s", true, __FILE_NAME__, __LINE__);
        throw;
    }
}

// read, recv and write need DATA mode and pass the call straight to the reader/writer, returning
// its count.
int Socket::read(char* buffer, int length)
{
    KOR_SOCKET_OP({
        requireMode(mode_ == DATA, "attempt to read socket in ", " mode (DATA required)");
        return readerWriter_->read(buffer, length);
    })
}

int Socket::recv(char* buffer, int length)
{
    KOR_SOCKET_OP({
        requireMode(mode_ == DATA, "attempt to read socket in ", " mode (DATA required)");
        return readerWriter_->recv(buffer, length);
    })
}

// Returns the count read. Any exception closes the socket before going on and is logged unless it
// is a close error. A short count closes the socket as well: length 100 with 40 read returns 40 on
// a socket that is already closed.
int Socket::readFull(char* buffer, int length)
{
    int n = 0;
    try {
        requireMode(mode_ == DATA, "attempt to read socket in ", " mode (DATA required)");
        n = readerWriter_->readFull(buffer, length);
    } catch (const Exception& e) {
        close(false);
        if (e.result() != KOR_E_SOCKET_CLOSE)
            logFailure(e, "%s", true, __FILE_NAME__, __LINE__);
        throw;
    }
    if (n < length)
        close(false); // the end of the stream
    return n;
}

int Socket::write(const char* buffer, int length)
{
    KOR_SOCKET_OP({
        requireMode(mode_ == DATA, "attempt to write socket in ", " mode (DATA required)");
        return readerWriter_->write(buffer, length);
    })
}

// Like readFull for writes: any exception closes the socket, and close errors are not logged.
int Socket::writeFull(const char* buffer, int length)
{
    try {
        requireMode(mode_ == DATA, "attempt to write socket in ", " mode (DATA required)");
        return readerWriter_->writeFull(buffer, length);
    } catch (const Exception& e) {
        close(false);
        if (e.result() != KOR_E_SOCKET_CLOSE)
            logFailure(e, "%s", true, __FILE_NAME__, __LINE__);
        throw;
    }
}

// Unlike writeFull, a failure is always logged, and the socket closed after the log.
void Socket::flush()
{
    try {
        requireMode(mode_ == DATA, "attempt to write socket in ", " mode (DATA required)");
        readerWriter_->flush();
    } catch (const Exception& e) {
        logFailure(e, "%s", true, __FILE_NAME__, __LINE__);
        close(false);
        throw;
    }
}

// Only ACCEPT2, CONNECT and DATA have a reader/writer to ask; other modes report false, as they do
// for isCrypted.
bool Socket::readPending() const
{
    return (mode_ == ACCEPT2 || mode_ == CONNECT || mode_ == DATA) && readerWriter_ && readerWriter_->pending();
}

bool Socket::isCrypted() const
{
    return (mode_ == ACCEPT2 || mode_ == CONNECT || mode_ == DATA) && readerWriter_ && readerWriter_->isCrypted();
}

void Socket::renegociate(bool wait)
{
    KOR_SOCKET_OP({
        requireMode(mode_ == DATA, "attempt to renegociate in ", " mode (DATA required)");
        readerWriter_->renegotiate(wait);
    })
}

// Does nothing unless this Socket owns a live handle. With silent set, a failure while freeing the
// BIO or reader/writer drops both pointers, and a failing closesocket is ignored; without it both
// raise. The mode returns to UNDETERMINED before the handle is closed.
void Socket::close(bool silent)
{
    KOR_SOCKET_OP({
        if (!closeSocket_ || handle_ == NO_HANDLE)
            return;
        try {
            releaseSlot();
        } catch (...) {
            if (!silent)
                throw;
            acceptor_ = nullptr;
            readerWriter_ = nullptr;
        }
        mode_ = UNDETERMINED;
        if (win::closesocket(handle_) != 0 && !silent)
            KOR_RAISE(KOR_E_SOCKET_CLOSE, "closesocket() failed", Exception::ERROR_CLASS_SOCKET);
        handle_ = NO_HANDLE;
        closeSocket_ = false;
    })
}

// Listening and ACCEPT1 sockets are shut down in both directions at the socket level; the four
// listed errors are logged at debug level and ignored, any other raises. Data-carrying modes let
// the reader/writer shut the connection down; other modes do nothing.
void Socket::shutdown()
{
    KOR_SOCKET_OP({
        switch (mode_) {
        case LISTEN:
        case ACCEPT1:
            if (handle_ != NO_HANDLE && win::shutdown(handle_, win::SD_BOTH) != 0) {
                int e = win::WSAGetLastError();
                if (e == detail::kWsaEinprogress || e == detail::kWsaEconnaborted || e == detail::kWsaEconnreset ||
                    e == detail::kWsaEnotconn)
                    logMessage(__FILE_NAME__, __LINE__, 4, KOR_LOG_DEBUG, "Shutdown() failed, ignore error (errno %d)", e);
                else
                    KOR_RAISE(KOR_E_SOCKET_SHUTDOWN, "Shutdown() failed, errno " + to_string(e),
                              Exception::ERROR_CLASS_SOCKET);
            }
            break;
        case ACCEPT2:
        case DATA:
        case CONNECT:
            if (readerWriter_)
                readerWriter_->shutdown();
            break;
        default:
            break;
        }
    })
}

// Passes any option to the system, but time-outs and the send buffer are also mirrored. A 4-byte
// time-out is in milliseconds: 2500 gives 2 s and 500000 µs, and the profile's time-out becomes
// 2500. Time-out values that are neither 4 nor 8 bytes long are only passed on.
void Socket::setsockopt(int level, int name, const char* value, int length)
{
    KOR_SOCKET_OP({
        requireHandle("attempt to to set a socket option on an uninitialized socket");
        if ((name == win::SO_SNDTIMEO || name == win::SO_RCVTIMEO) && value) {
            uint32_t words[2] = {0, 0};
            if (length == 4) {
                std::memcpy(words, value, 4);
                timeoutSec_ = static_cast<int32_t>(words[0] / 1000);
                timeoutUsec_ = static_cast<int32_t>((words[0] % 1000) * 1000);
                profile_->setTimeout(words[0]);
            } else if (length == 8) {
                std::memcpy(words, value, 8);
                timeoutSec_ = static_cast<int32_t>(words[0]);
                timeoutUsec_ = static_cast<int32_t>(words[1]);
                profile_->setTimeout(words[0] * 1000 + words[1]);
            }
        }
        if (win::setsockopt(handle_, level, name, value, length) != 0)
            KOR_RAISE(KOR_E_SOCKET_OPTION, "setsockopt() failed", Exception::ERROR_CLASS_SOCKET);
        if (name == win::SO_SNDBUF && value && length >= 4) {
            uint32_t v;
            std::memcpy(&v, value, 4);
            profile_->setWriteBufferLen(v);
            if (readerWriter_ && (mode_ == ACCEPT2 || mode_ == CONNECT || mode_ == DATA))
                readerWriter_->setWriteBufferLen(v);
        }
    })
}

// The third argument is ignored. Times are given in seconds and converted to milliseconds, e.g.
// idle 60 gives 60000; the upper limit works out to 4294967 seconds.
void Socket::setKeepaliveValues(int idleSeconds, int intervalSeconds, int)
{
    KOR_SOCKET_OP({
        requireHandle("attempt to to set a socket option on an uninitialized socket");
        // The system takes 32-bit milliseconds: times that do not fit (or
        // negative ones) are refused rather than wrapped into other times.
        constexpr int64_t kMaxSeconds = UINT32_MAX / 1000;
        if (idleSeconds < 0 || intervalSeconds < 0 || idleSeconds > kMaxSeconds || intervalSeconds > kMaxSeconds)
            KOR_RAISE(static_cast<KorResult>(42), "keep-alive time out of range", Exception::ERROR_CLASS_KOR);
        win::tcp_keepalive ka;
        ka.onoff = 1;
        ka.keepalivetime = static_cast<win::ULONG>(idleSeconds) * 1000;
        ka.keepaliveinterval = static_cast<win::ULONG>(intervalSeconds) * 1000;
        win::DWORD returned = 0;
        if (win::WSAIoctl(handle_, win::SIO_KEEPALIVE_VALS, &ka, sizeof ka, nullptr, 0, &returned, nullptr,
                          nullptr) != 0)
            KOR_RAISE(static_cast<KorResult>(42), "WSAIoctl() failed", Exception::ERROR_CLASS_SOCKET);
    })
}

// The handle's inherit flag is the reverse of close-on-exec: ZEL_FALSE makes the handle
// inheritable, and any other value clears the flag.
void Socket::setCloseOnExec(ZEL_bool_t value)
{
    KOR_SOCKET_OP({
        requireHandle("attempt to to set a socket option on an uninitialized socket");
        try {
            if (!win::SetHandleInformation(handle_, win::HANDLE_FLAG_INHERIT, value == ZEL_FALSE ? 1 : 0))
                KOR_RAISE(KOR_E_SOCKET_OPTION, "setCloseOnExec() failed", Exception::ERROR_CLASS_SOCKET);
        } catch (const std::exception& e) {
            logMessage(__FILE_NAME__, __LINE__, 1, KOR_LOG_ERROR, "KOR setCloseOnExec exception caught : %s", e.what());
            KOR_RAISE(KOR_E_SOCKET_OPTION, "setCloseOnExec() failed", Exception::ERROR_CLASS_SOCKET);
        }
    })
}

// true clears FIONBIO (blocking) and false sets it; blocking_ records the value only when the call
// succeeded.
void Socket::blocking(bool value)
{
    uint32_t nb = value ? 0 : 1;
    int rc = win::ioctlsocket(handle_, win::FIONBIO, &nb);
    std::fprintf(stderr, "==> KOR Set blocking result : %d\n", rc);
    if (rc != 0)
        KOR_RAISE(KOR_E_SOCKET_CREATE, "could not set/unset the blocking flag on the socket",
                  Exception::ERROR_CLASS_SOCKET);
    blocking_ = value;
}

// IPv4 only: the peer is read as a sockaddr_in. The dotted address is returned in a strdup copy
// that the caller must release with free(); the port is converted to host order.
void Socket::getpeername(char** host, uint16_t* port)
{
    KOR_SOCKET_OP({
        if (!host || !port)
            KOR_RAISE(KOR_E_INVALID_ARGUMENT, "invalid args for getpeername", Exception::ERROR_CLASS_KOR);
        struct sockaddr_in peer {};
        int len = sizeof peer;
        const char* dotted = nullptr;
        if (win::getpeername(handle_, reinterpret_cast<struct sockaddr*>(&peer), &len) != 0 ||
            !(dotted = win::inet_ntoa(peer.sin_addr)))
            KOR_RAISE(KOR_ERROR, "could not get peer's name", Exception::ERROR_CLASS_KOR);
        *host = strdup(dotted);
        if (!*host)
            KOR_RAISE(KOR_E_MEMORY, "could not get peer's name", Exception::ERROR_CLASS_KOR);
        *port = win::ntohs(peer.sin_port);
    })
}

// Raises a close error once the handle is gone, where getFileNo returns -1 instead.
uint64_t Socket::getHandle() const
{
    if (handle_ == NO_HANDLE)
        KOR_RAISE(KOR_E_SOCKET_CLOSE, "socket already closed", Exception::ERROR_CLASS_SOCKET);
    return handle_;
}

// Returns -1 when closed, else a C runtime descriptor wrapped around the socket handle with the
// flags above.
int Socket::getFileNo() const
{
    if (handle_ == NO_HANDLE)
        return -1;
    return win::_open_osfhandle(handle_, kOsfFlags);
}

profilparam_st* Socket::getprofileparam() const
{
    return &profile_->param();
}

// Each overload replaces the stored last error; plain standard exceptions are recorded as
// KOR_ERROR, and a null text as an empty one.
void Socket::lastError(const Exception& e)
{
    lastError_ = std::make_unique<LastError>(LastError{e.whatEx(), e.result()});
}

void Socket::lastError(const std::exception& e)
{
    lastError_ = std::make_unique<LastError>(LastError{e.what(), KOR_ERROR});
}

void Socket::lastError(KorResult code, const char* text)
{
    lastError_ = std::make_unique<LastError>(LastError{text ? text : "", code});
}

} // namespace KOR
