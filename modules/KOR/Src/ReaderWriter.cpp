// Readers/writers over a plain socket BIO or a TLS connection.
#include "zel/kor/ReaderWriter.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <string>

#include "kor_internal.h"
#include "zel/kor/Exception.h"
#include "zel/kor/Profile.h"
#include "zel/win/winsock.h"

namespace KOR {

namespace {

using std::to_string;

const char kSleepFrame[9] = {0, 0, 0, 5, 'S', 'L', 'E', 'E', 'P'};

constexpr int kShutdownSent = SSL_SENT_SHUTDOWN;

void requireBuffer(const void* buffer)
{
    if (!buffer)
        KOR_RAISE(KOR_E_INVALID_ARGUMENT, "No buffer given", Exception::ERROR_CLASS_KOR);
}

void notHere()
{
    std::fputs("KOR should NOT be here !\n", stderr);
}

} // namespace

// ---- base ------------------------------------------------------------------

ReaderWriter::ReaderWriter(Profile* profile) : profile_(profile) {}

ReaderWriter::~ReaderWriter() = default;

void ReaderWriter::bindProfile(Profile* profile)
{
    profile_ = profile;
    peeksize_ = 0;
    peekBuffer_.clear();
}

bool ReaderWriter::nonBlocking() const
{
    return profile_ && profile_->param().nonBlocking != 0;
}

uint32_t ReaderWriter::timeoutMs() const
{
    return profile_ ? profile_->param().timeout : 0;
}

int ReaderWriter::waitFor(bool readable, bool writable, bool* isReadable, bool* isWritable) const
{
    return detail::selectOn(static_cast<uint64_t>(socket()), readable, writable, profile_->param(),
                            isReadable, isWritable);
}

int ReaderWriter::waitReadable()
{
    return waitFor(true, false);
}

int ReaderWriter::readFull(char* buffer, int length)
{
    requireBuffer(buffer);
    // recv gives 0 at the end of the stream: the bytes that came are
    // reported, not lost in an exception.
    int done = 0;
    while (done < length) {
        int n = recv(buffer + done, length - done);
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

int ReaderWriter::writeFull(const char* buffer, int length)
{
    requireBuffer(buffer);
    int done = 0;
    while (done < length) {
        int n = write(buffer + done, length - done);
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

void ReaderWriter::copyConnectionFields(const ReaderWriter& o)
{
    accepted_ = o.accepted_;
    connected_ = o.connected_;
    acceptedNegotiated_ = o.acceptedNegotiated_;
    connectedNegotiated_ = o.connectedNegotiated_;
    korPeer_ = o.korPeer_;
    requestedMode_ = o.requestedMode_;
    acceptedMode_ = o.acceptedMode_;
}

// ---- plain -----------------------------------------------------------------

ReaderWriterBIO::ReaderWriterBIO(BIO* bio, Profile* profile) : ReaderWriter(profile), bio_(bio) {}

ReaderWriterBIO::~ReaderWriterBIO()
{
    if (!bio_)
        return;
    if (sleepState_ == ASLEEP)
        BIO_set_close(bio_, BIO_NOCLOSE);
    if (BIO_free(bio_) != 1)
        logMessage(__FILE_NAME__, __LINE__, 4, KOR_LOG_ERROR, "BIO_free failed");
}

void ReaderWriterBIO::bind(BIO* bio, Profile* profile)
{
    assert(bio);
    bindProfile(profile);
    if (bio_)
        BIO_free_all(bio_);
    bio_ = bio;
}

int64_t ReaderWriterBIO::socket() const
{
    if (!bio_)
        return -1;
    int fd = -1;
    BIO_get_fd(bio_, &fd);
    return fd;
}

void ReaderWriterBIO::raiseBio(KorResult code, const char* text)
{
    if (BIO_test_flags(bio_, BIO_FLAGS_IO_SPECIAL)) {
        Exception e(code, text, bio_, -1);
        e.source(__FILE_NAME__, __LINE__);
        throw e;
    }
    KOR_RAISE(KOR_E_SOCKET_CLOSE, std::string(text) + " on shutdown", Exception::ERROR_CLASS_BIO);
}

void ReaderWriterBIO::readExactly(char* buffer, int length)
{
    assert(bio_);
    int done = 0;
    if (!nonBlocking()) {
        while (done < length) {
            int n = BIO_read(bio_, buffer + done, length - done);
            if (n > 0) {
                done += n;
                continue;
            }
            int e = win::WSAGetLastError();
            if (n == 0 || detail::lostConnection(e))
                raiseBio(KOR_E_SOCKET_CLOSE, "BIO_read() failed");
            if (BIO_test_flags(bio_, BIO_FLAGS_READ) || detail::retryError(e))
                continue;
            raiseBio(KOR_E_SOCKET_READ, "BIO_read() failed");
        }
        return;
    }
    while (done < length) {
        int rc = waitFor(true, false);
        if (rc == 0)
            KOR_RAISE(KOR_E_SOCKET_TIMEOUT,
                      "timeout (" + to_string(timeoutMs()) + ") on select() waiting BIO_read : " +
                          to_string(done) + " bytes read out of " + to_string(length) + " bytes asked",
                      Exception::ERROR_CLASS_KOR);
        if (rc < 0)
            KOR_RAISE(KOR_E_SOCKET_READ, "select() failed waiting BIO_read", Exception::ERROR_CLASS_KOR);
        int n = BIO_read(bio_, buffer + done, length - done);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n == 0)
            raiseBio(KOR_E_SOCKET_CLOSE, "BIO_read() failed");
        if (!BIO_test_flags(bio_, BIO_FLAGS_SHOULD_RETRY))
            raiseBio(KOR_E_SOCKET_READ, "BIO_read() failed");
    }
}

int ReaderWriterBIO::read(char* buffer, int length)
{
    requireBuffer(buffer);
    if (peekBuffer_.empty()) {
        readExactly(buffer, length);
        return length;
    }
    size_t have = peekBuffer_.size();
    if (static_cast<size_t>(length) >= have) {
        std::memcpy(buffer, peekBuffer_.data(), have);
        peekBuffer_.clear();
        if (static_cast<size_t>(length) > have)
            readExactly(buffer + have, length - static_cast<int>(have));
        return length;
    }
    std::memcpy(buffer, peekBuffer_.data(), static_cast<size_t>(length));
    peekBuffer_.erase(0, static_cast<size_t>(length));
    return length;
}

int ReaderWriterBIO::peek(char* buffer, int length)
{
    requireBuffer(buffer);
    size_t have = peekBuffer_.size();
    if (static_cast<size_t>(length) <= have) {
        std::memcpy(buffer, peekBuffer_.data(), static_cast<size_t>(length));
        return length;
    }
    std::memcpy(buffer, peekBuffer_.data(), have);
    readExactly(buffer + have, length - static_cast<int>(have));
    peekBuffer_.append(buffer + have, static_cast<size_t>(length) - have);
    return length;
}

int ReaderWriterBIO::recv(char* buffer, int length)
{
    assert(bio_);
    if (!peekBuffer_.empty()) {
        // bytes a peek took from the socket come first
        size_t n = std::min(static_cast<size_t>(length), peekBuffer_.size());
        std::memcpy(buffer, peekBuffer_.data(), n);
        peekBuffer_.erase(0, n);
        return static_cast<int>(n);
    }
    for (;;) {
        int n = BIO_read(bio_, buffer, length);
        if (n >= 0)
            return n;
        if (!nonBlocking() || !BIO_test_flags(bio_, BIO_FLAGS_SHOULD_RETRY))
            raiseBio(KOR_E_SOCKET_READ, "BIO_read() failed");
        int rc = waitFor(true, false);
        if (rc == 0)
            KOR_RAISE(KOR_E_SOCKET_TIMEOUT, "timeout on select() waiting BIO_read", Exception::ERROR_CLASS_KOR);
        if (rc < 0)
            KOR_RAISE(KOR_E_SOCKET_READ, "select() failed waiting BIO_read", Exception::ERROR_CLASS_KOR);
    }
}

int ReaderWriterBIO::writeAll(const char* buffer, int length)
{
    requireBuffer(buffer);
    assert(bio_);
    int done = 0;
    while (done < length) {
        int n = BIO_write(bio_, buffer + done, length - done);
        if (n > 0) {
            done += n;
            continue;
        }
        int e = win::WSAGetLastError();
        if (!nonBlocking()) {
            if (n == 0 || detail::lostConnection(e))
                raiseBio(KOR_E_SOCKET_CLOSE, "BIO_write() failed");
            if (BIO_test_flags(bio_, BIO_FLAGS_WRITE) || detail::retryError(e))
                continue;
            raiseBio(KOR_E_SOCKET_WRITE, "BIO_write() failed");
        }
        if (!BIO_test_flags(bio_, BIO_FLAGS_SHOULD_RETRY))
            raiseBio(n == 0 || detail::lostConnection(e) ? KOR_E_SOCKET_CLOSE : KOR_E_SOCKET_WRITE,
                     "BIO_write() failed");
        int rc = waitFor(false, true);
        if (rc == 0)
            KOR_RAISE(KOR_E_SOCKET_TIMEOUT,
                      "timeout (" + to_string(timeoutMs()) + ") on select() waiting BIO_write : " +
                          to_string(done) + " bytes written out of " + to_string(length) + "bytes asked",
                      Exception::ERROR_CLASS_KOR);
        if (rc < 0)
            KOR_RAISE(KOR_E_SOCKET_WRITE, "select() failed waiting BIO_write", Exception::ERROR_CLASS_KOR);
    }
    return length;
}

void ReaderWriterBIO::shutdown()
{
    int64_t s = socket();
    if (s < 0)
        return;
    if (win::shutdown(static_cast<win::SOCKET>(s), win::SD_BOTH) == 0)
        return;
    int e = win::WSAGetLastError();
    if (e == detail::kWsaEinprogress || e == detail::kWsaEconnaborted || e == detail::kWsaEconnreset ||
        e == detail::kWsaEnotconn) {
        logMessage(__FILE_NAME__, __LINE__, 4, KOR_LOG_DEBUG, "Shutdown() failed, ignore error (errno %d)", e);
        return;
    }
    KOR_RAISE(KOR_E_SOCKET_SHUTDOWN, "Shutdown() failed, errno " + to_string(e), Exception::ERROR_CLASS_SOCKET);
}

bool ReaderWriterBIO::sleep()
{
    sleepState_ = ASLEEP;
    return true;
}

// ---- TLS -------------------------------------------------------------------

ReaderWriterSSL::ReaderWriterSSL(SSL* ssl, Profile* profile) : ReaderWriter(profile), ssl_(ssl) {}

ReaderWriterSSL::~ReaderWriterSSL()
{
    if (!ssl_)
        return;
    BIO* b = bio();
    if (sleepState_ == ASLEEP) {
        if (b)
            BIO_set_close(b, BIO_NOCLOSE);
    } else if (sleepState_ == HANDSHAKE_SHUTDOWN_RECEIVED) {
        if (b)
            BIO_up_ref(b);
    } else if (!(SSL_get_shutdown(ssl_) & kShutdownSent)) {
        SSL_shutdown(ssl_);
    }
    SSL_free(ssl_);
    ERR_clear_error();
}

void ReaderWriterSSL::bind(SSL* ssl, Profile* profile)
{
    assert(ssl);
    bindProfile(profile);
    if (ssl_)
        SSL_free(ssl_);
    ssl_ = ssl;
}

BIO* ReaderWriterSSL::bio() const
{
    if (!ssl_)
        return nullptr;
    return BIO_find_type(SSL_get_rbio(ssl_), BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR);
}

int64_t ReaderWriterSSL::socket() const
{
    if (!ssl_)
        return -1;
    return SSL_get_fd(ssl_);
}

bool ReaderWriterSSL::pending() const
{
    return ssl_ && (!peekBuffer_.empty() || SSL_pending(ssl_) > 0);
}

bool ReaderWriterSSL::isSessionReused() const
{
    return ssl_ && SSL_session_reused(ssl_);
}

void ReaderWriterSSL::raiseSsl(KorResult code, const std::string& text, int sslError)
{
    if (sslError == SSL_ERROR_ZERO_RETURN) {
        SSL_shutdown(ssl_);
        KOR_RAISE(KOR_E_SSL_SHUTDOWN, text + " on shutdown", Exception::ERROR_CLASS_SSL);
    }
    if (detail::lostConnection(win::WSAGetLastError()))
        code = KOR_E_SOCKET_CLOSE;
    Exception e(code, text.c_str(), ssl_, sslError);
    e.source(__FILE_NAME__, __LINE__);
    throw e;
}

int ReaderWriterSSL::readLoop(char* buffer, int length, int& done)
{
    assert(ssl_);
    done = 0;
    if (nonBlocking()) {
        bool wantWrite = false;
        while (done < length) {
            if (SSL_pending(ssl_) <= 0) {
                bool r = false, w = false;
                int rc = waitFor(true, wantWrite, &r, &w);
                if (rc < 0)
                    KOR_RAISE(KOR_E_SOCKET_READ,
                              "select() failed waiting SSL_read ret " + to_string(rc) + " lengthread " +
                                  to_string(done) + " length " + to_string(length),
                              Exception::ERROR_CLASS_KOR);
                if (rc == 0)
                    KOR_RAISE(KOR_E_SOCKET_TIMEOUT,
                              "timeout (" + to_string(timeoutMs()) + ") on select() waiting SSL_read/SSL_peek, " +
                                  to_string(done) + " bytes readed out of " + to_string(length) + " asked",
                              Exception::ERROR_CLASS_KOR);
                if (!r && !w)
                    notHere();
            }
            int n = SSL_read(ssl_, buffer + done, length - done);
            if (n > 0) {
                done += n;
                wantWrite = false;
                continue;
            }
            int err = detail::sslError(ssl_, n);
            int sock = win::WSAGetLastError();
            if (err == SSL_ERROR_NONE || err == SSL_ERROR_ZERO_RETURN ||
                (err == SSL_ERROR_SYSCALL && (sock == 0 || detail::lostConnection(sock))))
                KOR_RAISE(KOR_E_SOCKET_CLOSE,
                          "socket closed while SSL_read'ing rc_err " + to_string(err) + " lengthread " +
                              to_string(done) + " length " + to_string(length),
                          Exception::ERROR_CLASS_SSL);
            if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
                wantWrite = err == SSL_ERROR_WANT_WRITE;
                continue;
            }
            if (err == SSL_ERROR_SYSCALL && detail::retryError(sock))
                continue;
            raiseSsl(KOR_E_SSL_READ,
                     "SSL_read/peek() failed rc_err : " + to_string(err) + " errno : " + to_string(sock), err);
        }
        return length;
    }
    while (done < length) {
        int n = SSL_read(ssl_, buffer + done, length - done);
        if (n > 0) {
            done += n;
            continue;
        }
        int err = detail::sslError(ssl_, n);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE)
            continue;
        int sock = win::WSAGetLastError();
        if (n == 0 || err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && detail::lostConnection(sock)))
            raiseSsl(KOR_E_SOCKET_CLOSE, "SSL_read() failed", err);
        if (err == SSL_ERROR_SYSCALL && detail::retryError(sock))
            continue;
        raiseSsl(KOR_E_SSL_READ, "SSL_read() failed", err);
    }
    return length;
}

int ReaderWriterSSL::read(char* buffer, int length)
{
    requireBuffer(buffer);
    // bytes a peek took out of the TLS layer come first
    size_t have = std::min(static_cast<size_t>(length), peekBuffer_.size());
    std::memcpy(buffer, peekBuffer_.data(), have);
    peekBuffer_.erase(0, have);
    if (static_cast<size_t>(length) > have) {
        int done = 0;
        readLoop(buffer + have, length - static_cast<int>(have), done);
    }
    return length;
}

// A TLS peek can see no further than the record being read (SSL_peek gives
// the same first bytes again), so the peeked bytes are taken out of the TLS
// layer and kept in peekBuffer_, which read, recv and consumePeek use first.
int ReaderWriterSSL::peekAll(char* buffer, int length)
{
    requireBuffer(buffer);
    size_t have = peekBuffer_.size();
    if (static_cast<size_t>(length) <= have) {
        std::memcpy(buffer, peekBuffer_.data(), static_cast<size_t>(length));
        return length;
    }
    std::memcpy(buffer, peekBuffer_.data(), have);
    int done = 0;
    try {
        readLoop(buffer + have, length - static_cast<int>(have), done);
    } catch (...) {
        // what came before the failure stays readable
        peekBuffer_.append(buffer + have, static_cast<size_t>(done));
        throw;
    }
    peekBuffer_.append(buffer + have, static_cast<size_t>(length) - have);
    return length;
}

int ReaderWriterSSL::peek(char* buffer, int length)
{
    int n = peekAll(buffer, length);
    peeksize_ = static_cast<uint32_t>(length);
    return n;
}

void ReaderWriterSSL::consumePeek()
{
    peekBuffer_.erase(0, std::min(static_cast<size_t>(peeksize_), peekBuffer_.size()));
    peeksize_ = 0;
}

int ReaderWriterSSL::recv(char* buffer, int length)
{
    assert(ssl_);
    if (!peekBuffer_.empty()) {
        size_t n = std::min(static_cast<size_t>(length), peekBuffer_.size());
        std::memcpy(buffer, peekBuffer_.data(), n);
        peekBuffer_.erase(0, n);
        return static_cast<int>(n);
    }
    for (;;) {
        int n = SSL_read(ssl_, buffer, length);
        int err = n > 0 ? SSL_ERROR_NONE : detail::sslError(ssl_, n);
        if (err == SSL_ERROR_NONE || err == SSL_ERROR_ZERO_RETURN)
            return n > 0 ? n : 0;
        if (err == SSL_ERROR_SYSCALL && n == 0 && win::WSAGetLastError() == 0)
            return 0; // the end of the stream without close_notify
        if (!nonBlocking() || (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE))
            raiseSsl(KOR_E_SSL_READ, "SSL_read() failed", err);
        int rc = waitFor(true, err == SSL_ERROR_WANT_WRITE);
        if (rc == 0)
            KOR_RAISE(KOR_E_SOCKET_TIMEOUT, "timeout on select() waiting SSL_read", Exception::ERROR_CLASS_KOR);
        if (rc < 0)
            KOR_RAISE(KOR_E_SSL_READ, "select() failed waiting SSL_read", Exception::ERROR_CLASS_KOR);
    }
}

int ReaderWriterSSL::writeAll(const char* buffer, int length)
{
    requireBuffer(buffer);
    assert(ssl_);
    int done = 0;
    if (!nonBlocking()) {
        while (done < length) {
            int n = SSL_write(ssl_, buffer + done, length - done);
            if (n > 0) {
                done += n;
                continue;
            }
            int err = detail::sslError(ssl_, n);
            if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE)
                continue;
            int sock = win::WSAGetLastError();
            if (n == 0 || err == SSL_ERROR_ZERO_RETURN || detail::lostConnection(sock))
                raiseSsl(KOR_E_SOCKET_CLOSE, "SSL_write() failed", err);
            if (err == SSL_ERROR_SYSCALL && detail::retryError(sock))
                continue;
            raiseSsl(KOR_E_SSL_WRITE, "SSL_write() failed", err);
        }
        return length;
    }
    bool wantRead = false;
    while (done < length) {
        bool r = false, w = false;
        int rc = waitFor(wantRead, true, &r, &w);
        if (rc < 0)
            KOR_RAISE(KOR_E_SOCKET_WRITE, "select() failed waiting SSL_write", Exception::ERROR_CLASS_KOR);
        if (rc == 0)
            KOR_RAISE(KOR_E_SOCKET_TIMEOUT,
                      "timeout (" + to_string(timeoutMs()) + ") on select() waiting SSL_write, " + to_string(done) +
                          " bytes written out of " + to_string(length) + " asked",
                      Exception::ERROR_CLASS_KOR);
        if (!r && !w)
            notHere();
        int n = SSL_write(ssl_, buffer + done, length - done);
        if (n > 0) {
            done += n;
            wantRead = false;
            continue;
        }
        int err = detail::sslError(ssl_, n);
        int sock = win::WSAGetLastError();
        if (err == SSL_ERROR_NONE || err == SSL_ERROR_ZERO_RETURN ||
            (err == SSL_ERROR_SYSCALL && detail::lostConnection(sock)))
            KOR_RAISE(KOR_E_SOCKET_CLOSE, "socket closed while SSL_write'ing", Exception::ERROR_CLASS_SSL);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE ||
            (err == SSL_ERROR_SYSCALL && (sock == 0 || detail::retryError(sock)))) {
            wantRead = err == SSL_ERROR_WANT_READ;
            continue;
        }
        raiseSsl(KOR_E_SSL_WRITE, "SSL_write() failed rc_err : " + to_string(err) + " errno : " + to_string(sock),
                 err);
    }
    return length;
}

void ReaderWriterSSL::shutdown()
{
    if (!ssl_)
        return;
    SSL_shutdown(ssl_);
    ERR_clear_error();
    int64_t s = socket();
    if (s >= 0)
        win::shutdown(static_cast<win::SOCKET>(s), win::SD_BOTH);
}

void ReaderWriterSSL::shutdownTls()
{
    assert(ssl_);
    if (!nonBlocking()) {
        int rc = SSL_shutdown(ssl_);
        if (rc == 0)
            rc = SSL_shutdown(ssl_);
        if (rc >= 0)
            return;
        int err = detail::sslError(ssl_, rc);
        if (err == SSL_ERROR_NONE)
            return;
        if (err == SSL_ERROR_SYSCALL && win::WSAGetLastError() == 0) {
            // the peer closed TCP without its close_notify: the exchange is over
            KOR_RAISE(KOR_E_SOCKET_CLOSE, "SSL_shutdown() failed", Exception::ERROR_CLASS_SSL);
        }
        KOR_RAISE(KOR_E_SSL_SHUTDOWN, "SSL_shutdown() failed", Exception::ERROR_CLASS_SSL);
    }
    bool firstPass = false;
    for (;;) {
        int rc = SSL_shutdown(ssl_);
        if (rc > 0)
            return;
        if (rc == 0 && !firstPass) {
            firstPass = true;
            continue;
        }
        int err = detail::sslError(ssl_, rc);
        int sock = win::WSAGetLastError();
        int flags = SSL_get_shutdown(ssl_);
        logMessage(__FILE_NAME__, __LINE__, 6, KOR_LOG_DEBUG, "shutdown state: %d, cpt=%d rc_err=%d errno=%d", flags,
                   firstPass ? 1 : 0, err, sock);
        bool wait = false;
        if (err == SSL_ERROR_SYSCALL && sock == detail::kWsaEwouldblock && flags == SSL_SENT_SHUTDOWN)
            wait = true;
        else if (err == SSL_ERROR_NONE)
            return;
        else if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE)
            wait = true;
        else if (err == SSL_ERROR_SYSCALL && sock == 0)
            KOR_RAISE(KOR_E_SOCKET_CLOSE, "SSL_shutdown() failed", Exception::ERROR_CLASS_SSL);
        else if (err == SSL_ERROR_SYSCALL && detail::retryError(sock))
            continue;
        else {
            Exception e(KOR_E_SSL_SHUTDOWN, ("SSL_shutdown() failed rc_err : " + to_string(err)).c_str(), ssl_, err);
            e.source(__FILE_NAME__, __LINE__);
            throw e;
        }
        if (wait) {
            bool r = false, w = false;
            int sr = waitFor(true, err == SSL_ERROR_WANT_WRITE, &r, &w);
            if (sr == 0)
                KOR_RAISE(KOR_E_SOCKET_TIMEOUT, "timeout (" + to_string(timeoutMs()) + ") on select() waiting SSL_shutdown",
                          Exception::ERROR_CLASS_KOR);
            if (sr < 0)
                KOR_RAISE(KOR_E_SSL_SHUTDOWN, "select() failed waiting SSL_shutdown", Exception::ERROR_CLASS_KOR);
            if (!r && !w)
                return;
        }
    }
}

int ReaderWriterSSL::handshake()
{
    assert(ssl_);
    for (;;) {
        int rc = SSL_do_handshake(ssl_);
        int err = rc == 1 ? SSL_ERROR_NONE : detail::sslError(ssl_, rc);
        if (err == SSL_ERROR_NONE)
            return 0;
        if (!nonBlocking())
            raiseSsl(KOR_E_SSL_RENEGOCIATE, "SSL_do_handshake() failed", err);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
            bool r = false, w = false;
            int sr = waitFor(true, err == SSL_ERROR_WANT_WRITE, &r, &w);
            if (sr == 0)
                KOR_RAISE(KOR_E_SOCKET_TIMEOUT, "timeout on select() waiting SSL_do_handshake", Exception::ERROR_CLASS_KOR);
            if (sr < 0)
                KOR_RAISE(KOR_E_SSL_RENEGOCIATE, "select() failed waiting SSL_do_handshake", Exception::ERROR_CLASS_KOR);
            if (!r && !w)
                return 0;
            continue;
        }
        int sock = win::WSAGetLastError();
        if (err == SSL_ERROR_SYSCALL && (sock == 0 || detail::retryError(sock)) && rc < 0)
            continue;
        raiseSsl(KOR_E_SSL_RENEGOCIATE, "SSL_do_handshake() failed", err);
    }
}

void ReaderWriterSSL::renegotiate(bool wait)
{
    assert(ssl_);
    if (SSL_version(ssl_) >= TLS1_3_VERSION) {
        // TLS 1.3 has no renegotiation: the keys are updated instead.
        if (SSL_key_update(ssl_, SSL_KEY_UPDATE_REQUESTED) != 1)
            KOR_RAISE(KOR_E_SSL_RENEGOCIATE, "SSL_renegotiate() failed", Exception::ERROR_CLASS_SSL);
    } else if (SSL_renegotiate(ssl_) != 1) {
        KOR_RAISE(KOR_E_SSL_RENEGOCIATE, "SSL_renegotiate() failed", Exception::ERROR_CLASS_SSL);
    }
    if (!wait)
        return;
    handshake();
    if (SSL_get_state(ssl_) != TLS_ST_OK)
        KOR_RAISE(KOR_E_SSL_RENEGOCIATE, "Failed to send renegociation request", Exception::ERROR_CLASS_SSL);
    // A server has sent its request: the peer's handshake completes with the
    // next read. A client checks its own renegotiation is over.
    if (!SSL_is_server(ssl_) && SSL_renegotiate_pending(ssl_) != 0)
        KOR_RAISE(KOR_E_SSL_RENEGOCIATE, "Failed to complete renegociation", Exception::ERROR_CLASS_SSL);
}

void ReaderWriterSSL::writeSleepFrame()
{
    write(kSleepFrame, 4);
    write(kSleepFrame + 4, 5);
    flush();
}

void ReaderWriterSSL::readSleepFrame(const char* badSize, const char* badMessage)
{
    char len[4];
    read(len, 4);
    if (std::memcmp(len, kSleepFrame, 4) != 0)
        KOR_RAISE(KOR_E_SLEEP, badSize, Exception::ERROR_CLASS_KOR);
    char text[5];
    read(text, 5);
    if (std::memcmp(text, kSleepFrame + 4, 5) != 0)
        KOR_RAISE(KOR_E_SLEEP, badMessage, Exception::ERROR_CLASS_KOR);
}

void ReaderWriterSSL::closeExchangeTolerant()
{
    try {
        shutdownTls();
    } catch (const Exception& e) {
        if (e.result() != KOR_E_SSL_SHUTDOWN && e.result() != KOR_E_SOCKET_CLOSE)
            throw;
        ERR_clear_error();
    }
}

bool ReaderWriterSSL::sleep()
{
    if (!ssl_)
        return false;
    if (sleepState_ == AWAKE) {
        logMessage(__FILE_NAME__, __LINE__, 6, KOR_LOG_DEBUG, "sleep: AWAKE");
        writeSleepFrame();
        sleepState_ = HANDSHAKE_SLEEP_REQUEST_SENT;
    }
    if (sleepState_ == HANDSHAKE_SLEEP_REQUEST_SENT) {
        logMessage(__FILE_NAME__, __LINE__, 6, KOR_LOG_DEBUG, "sleep: HANDSHAKE_SLEEP_REQUEST_SENT");
        readSleepFrame("sleep() failed due to bad size", "sleep() failed due to bad message");
        sleepState_ = HANDSHAKE_SLEEP_OK_RECEIVED;
    }
    if (sleepState_ == HANDSHAKE_SLEEP_OK_RECEIVED) {
        logMessage(__FILE_NAME__, __LINE__, 6, KOR_LOG_DEBUG, "sleep: HANDSHAKE_SLEEP_OK_RECEIVED");
        closeExchangeTolerant();
        sleepState_ = HANDSHAKE_SHUTDOWN_SENT;
    }
    if (sleepState_ == HANDSHAKE_SHUTDOWN_SENT) {
        logMessage(__FILE_NAME__, __LINE__, 6, KOR_LOG_DEBUG, "sleep: HANDSHAKE_SHUTDOWN_SENT");
        sleepState_ = ASLEEP;
        return true;
    }
    return false;
}

BIO* ReaderWriterSSL::waitsleep()
{
    if (!ssl_)
        return nullptr;
    if (sleepState_ == AWAKE) {
        logMessage(__FILE_NAME__, __LINE__, 6, KOR_LOG_DEBUG, "waitsleep: AWAKE");
        readSleepFrame("waitsleep() failed due to bad size", "waitsleep() failed due to bad message");
        sleepState_ = HANDSHAKE_SLEEP_REQUEST_RECEIVED;
    }
    if (sleepState_ == HANDSHAKE_SLEEP_REQUEST_RECEIVED) {
        logMessage(__FILE_NAME__, __LINE__, 6, KOR_LOG_DEBUG, "waitsleep: HANDSHAKE_SLEEP_REQUEST_RECEIVED");
        writeSleepFrame();
        sleepState_ = HANDSHAKE_SLEEP_OK_SENT;
    }
    if (sleepState_ == HANDSHAKE_SLEEP_OK_SENT) {
        logMessage(__FILE_NAME__, __LINE__, 6, KOR_LOG_DEBUG, "waitsleep: HANDSHAKE_SLEEP_OK_SENT");
        closeExchangeTolerant();
        sleepState_ = HANDSHAKE_SHUTDOWN_RECEIVED;
    }
    if (sleepState_ == HANDSHAKE_SHUTDOWN_RECEIVED) {
        logMessage(__FILE_NAME__, __LINE__, 6, KOR_LOG_DEBUG, "waitsleep: HANDSHAKE_SHUTDOWN_RECEIVED");
        return bio();
    }
    return nullptr;
}

// ---- buffered --------------------------------------------------------------

void WriteBuffer::append(const char* p, uint32_t n)
{
    assert(n <= available());
    std::memcpy(next_, p, n);
    next_ += n;
}

template <typename Base>
int ReaderWriterBufferedWrite<Base>::write(const char* buffer, int length)
{
    requireBuffer(buffer);
    uint32_t left = static_cast<uint32_t>(length);
    const char* p = buffer;
    if (buffer_->used() > 0) {
        if (left < buffer_->available()) {
            buffer_->append(p, left);
            return length;
        }
        uint32_t fit = buffer_->available();
        buffer_->append(p, fit);
        p += fit;
        left -= fit;
        Base::write(buffer_->data(), static_cast<int>(buffer_->capacity()));
        buffer_->clear();
        if (left == 0)
            return length;
    }
    uint32_t cap = buffer_->capacity();
    while (left >= cap) {
        Base::write(p, static_cast<int>(cap));
        p += cap;
        left -= cap;
    }
    buffer_->append(p, left);
    return length;
}

template <typename Base>
void ReaderWriterBufferedWrite<Base>::flush()
{
    if (buffer_->used() > 0) {
        Base::write(buffer_->data(), static_cast<int>(buffer_->used()));
        buffer_->clear();
    }
}

template <typename Base>
void ReaderWriterBufferedWrite<Base>::setWriteBufferLen(uint32_t length)
{
    flush();
    if (length != 0)
        buffer_ = std::make_unique<WriteBuffer>(length);
}

template class ReaderWriterBufferedWrite<ReaderWriterBIO>;
template class ReaderWriterBufferedWrite<ReaderWriterSSL>;

} // namespace KOR
