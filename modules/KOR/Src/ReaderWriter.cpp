// Readers/writers. The loops that move bytes are written once, over a
// transport: a socket BIO under the plain kind, a TLS connection under the
// TLS kind. A transport makes one call and says what a call that moved
// nothing means: call again, wait on the socket for the directions it names,
// or a failure, which it raises with its own texts. The loops around it keep
// the count, wait within the profile's time-out and keep the peeked bytes.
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

enum class Way { Read, Write };

// The directions one wait asks for.
struct Directions {
    bool read;
    bool write;
};

// The texts of an exact loop's time-out: "timeout (<ms>) on select()
// waiting ", `waiting`, the count moved, `counted`, the count asked, `asked`.
struct TimeoutTexts {
    const char* waiting;
    const char* counted;
    const char* asked;
};

// One wait for the directions asked, within the profile's time-out: a
// time-out raises KOR_E_SOCKET_TIMEOUT, a failed select `failure`, each with
// the text `say` makes of the select's result (made only then). True when
// the socket is ready in a direction asked.
template <class Transport, class Say>
bool awaitSocket(const Transport& t, Directions d, KorResult failure, Say say)
{
    bool r = false, w = false;
    int rc = t.wait(d, &r, &w);
    if (rc == 0)
        KOR_RAISE(KOR_E_SOCKET_TIMEOUT, say(rc), Exception::ERROR_CLASS_KOR);
    if (rc < 0)
        KOR_RAISE(failure, say(rc), Exception::ERROR_CLASS_KOR);
    return r || w;
}

// Exactly `length` bytes through the transport; `done` counts them as they
// come. Blocking, a call that moved nothing is the transport's to judge
// (call again or raise). Non-blocking, the transport says whether to wait
// before a call and for what, and judges a call that moved nothing.
template <class Transport>
int transferExactly(Transport& t, char* buffer, int length, int& done)
{
    done = 0;
    if (!t.nonBlocking()) {
        while (done < length) {
            int n = t.call(buffer + done, length - done);
            if (n > 0)
                done += n;
            else
                t.blockingMiss(n);
        }
        return length;
    }
    while (done < length) {
        if (t.waitsBeforeCall()) {
            bool ready = awaitSocket(t, t.awaited(), t.selectFailure(), [&](int rc) {
                if (rc < 0)
                    return t.selectFailureText(rc, done, length);
                const TimeoutTexts& x = t.timeoutTexts();
                return "timeout (" + to_string(t.timeoutMs()) + ") on select() waiting " + x.waiting +
                       to_string(done) + x.counted + to_string(length) + x.asked;
            });
            if (!ready)
                t.noneReady();
        }
        int n = t.call(buffer + done, length - done);
        if (n > 0) {
            done += n;
            t.moved();
        } else {
            t.nonBlockingMiss(n, done, length);
        }
    }
    return length;
}

// At most `length` bytes: those a peek took first, else one call, waiting
// as the transport asks when it has nothing yet; 0 at the end of the stream.
template <class Transport>
int receiveSome(Transport& t, std::string& peeked, char* buffer, int length)
{
    if (!peeked.empty()) {
        size_t n = std::min(static_cast<size_t>(length), peeked.size());
        std::memcpy(buffer, peeked.data(), n);
        peeked.erase(0, n);
        return static_cast<int>(n);
    }
    for (;;) {
        Directions next{};
        int n = t.received(t.call(buffer, length), next);
        if (n >= 0)
            return n;
        awaitSocket(t, next, t.receiveFailure(), [&](int rc) {
            return (rc == 0 ? "timeout on select() waiting " : "select() failed waiting ") + std::string(t.name());
        });
    }
}

// Exactly `length` bytes: the peeked ones first, then `readRest` for the
// others.
template <class ReadRest>
int readAfterPeeked(std::string& peeked, char* buffer, int length, ReadRest readRest)
{
    size_t have = std::min(static_cast<size_t>(length), peeked.size());
    std::memcpy(buffer, peeked.data(), have);
    peeked.erase(0, have);
    if (static_cast<size_t>(length) > have) {
        int done = 0;
        readRest(buffer + have, length - static_cast<int>(have), done);
    }
    return length;
}

// Exactly `length` bytes left unread: the bytes a peek took out of the
// channel stay in `peeked` (read, recv and consumePeek use them first), and
// `readRest` adds the missing ones; what came before a failure stays
// readable.
template <class ReadRest>
int peekThrough(std::string& peeked, char* buffer, int length, ReadRest readRest)
{
    size_t have = peeked.size();
    if (static_cast<size_t>(length) <= have) {
        std::memcpy(buffer, peeked.data(), static_cast<size_t>(length));
        return length;
    }
    std::memcpy(buffer, peeked.data(), have);
    int done = 0;
    try {
        readRest(buffer + have, length - static_cast<int>(have), done);
    } catch (...) {
        peeked.append(buffer + have, static_cast<size_t>(done));
        throw;
    }
    peeked.append(buffer + have, static_cast<size_t>(length) - have);
    return length;
}

// Calls `step` with the count so far until `length` is reached or a call
// gives 0 or less: the count.
template <class Step>
int repeatUntil(int length, Step step)
{
    int done = 0;
    while (done < length) {
        int n = step(done);
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

enum class SleepAct { SendFrame, ReceiveFrame, CloseExchange };

// One step of the sleep handshake: taken in state `from`, it leads to `to`.
struct SleepStep {
    SleepState from;
    SleepAct act;
    SleepState to;
};

// One side of the sleep handshake: its name (the log's word), the texts of
// a bad frame, its steps in order and its last state.
struct SleepSide {
    const char* name;
    const char* badSize;
    const char* badMessage;
    SleepStep steps[3];
    SleepState last;
};

constexpr SleepSide kRequester{"sleep",
                               "sleep() failed due to bad size",
                               "sleep() failed due to bad message",
                               {{AWAKE, SleepAct::SendFrame, HANDSHAKE_SLEEP_REQUEST_SENT},
                                {HANDSHAKE_SLEEP_REQUEST_SENT, SleepAct::ReceiveFrame, HANDSHAKE_SLEEP_OK_RECEIVED},
                                {HANDSHAKE_SLEEP_OK_RECEIVED, SleepAct::CloseExchange, HANDSHAKE_SHUTDOWN_SENT}},
                               HANDSHAKE_SHUTDOWN_SENT};
constexpr SleepSide kAnswerer{"waitsleep",
                              "waitsleep() failed due to bad size",
                              "waitsleep() failed due to bad message",
                              {{AWAKE, SleepAct::ReceiveFrame, HANDSHAKE_SLEEP_REQUEST_RECEIVED},
                               {HANDSHAKE_SLEEP_REQUEST_RECEIVED, SleepAct::SendFrame, HANDSHAKE_SLEEP_OK_SENT},
                               {HANDSHAKE_SLEEP_OK_SENT, SleepAct::CloseExchange, HANDSHAKE_SHUTDOWN_RECEIVED}},
                              HANDSHAKE_SHUTDOWN_RECEIVED};

const char* const kSleepStateNames[] = {"AWAKE",
                                        "HANDSHAKE_SLEEP_REQUEST_SENT",
                                        "HANDSHAKE_SLEEP_OK_SENT",
                                        "HANDSHAKE_SHUTDOWN_SENT",
                                        "HANDSHAKE_SLEEP_REQUEST_RECEIVED",
                                        "HANDSHAKE_SLEEP_OK_RECEIVED",
                                        "HANDSHAKE_SHUTDOWN_RECEIVED"};

} // namespace

// ---- the transports ----------------------------------------------------------

// The plain transport: BIO_read or BIO_write on the socket BIO. Blocking, a
// call that moved nothing is retried when the BIO or the socket error says
// so; non-blocking, a read waits before each call and a write only after a
// call the BIO asks to retry.
class BioTransport {
public:
    BioTransport(ReaderWriterBIO& rw, Way way) : rw_(rw), bio_(rw.bio_), way_(way) {}

    const char* name() const { return reading() ? "BIO_read" : "BIO_write"; }
    bool nonBlocking() const { return rw_.nonBlocking(); }
    uint32_t timeoutMs() const { return rw_.timeoutMs(); }
    int wait(Directions d, bool* r, bool* w) const { return rw_.waitFor(d.read, d.write, r, w); }
    int call(char* p, int n) { return reading() ? BIO_read(bio_, p, n) : BIO_write(bio_, p, n); }

    void blockingMiss(int n)
    {
        int e = win::WSAGetLastError();
        if (n == 0 || detail::lostConnection(e))
            fail(KOR_E_SOCKET_CLOSE);
        if (BIO_test_flags(bio_, reading() ? BIO_FLAGS_READ : BIO_FLAGS_WRITE) || detail::retryError(e))
            return;
        fail(reading() ? KOR_E_SOCKET_READ : KOR_E_SOCKET_WRITE);
    }

    bool waitsBeforeCall() const { return reading() || retrying_; }
    Directions awaited() const { return {reading(), !reading()}; }
    void noneReady() const {}
    void moved() { retrying_ = false; }
    void nonBlockingMiss(int n, int, int)
    {
        if (reading()) {
            if (n == 0)
                fail(KOR_E_SOCKET_CLOSE);
            if (!BIO_test_flags(bio_, BIO_FLAGS_SHOULD_RETRY))
                fail(KOR_E_SOCKET_READ);
            return;
        }
        int e = win::WSAGetLastError();
        if (!BIO_test_flags(bio_, BIO_FLAGS_SHOULD_RETRY))
            fail(n == 0 || detail::lostConnection(e) ? KOR_E_SOCKET_CLOSE : KOR_E_SOCKET_WRITE);
        retrying_ = true;
    }
    KorResult selectFailure() const { return reading() ? KOR_E_SOCKET_READ : KOR_E_SOCKET_WRITE; }
    std::string selectFailureText(int, int, int) const { return "select() failed waiting " + std::string(name()); }
    const TimeoutTexts& timeoutTexts() const
    {
        static constexpr TimeoutTexts kRead{"BIO_read : ", " bytes read out of ", " bytes asked"};
        static constexpr TimeoutTexts kWrite{"BIO_write : ", " bytes written out of ", "bytes asked"};
        return reading() ? kRead : kWrite;
    }

    // recv: a result of 0 or more is the answer; a failure the BIO asks to
    // retry waits for readability when non-blocking.
    int received(int n, Directions& next)
    {
        if (n >= 0)
            return n;
        if (!nonBlocking() || !BIO_test_flags(bio_, BIO_FLAGS_SHOULD_RETRY))
            fail(KOR_E_SOCKET_READ);
        next = {true, false};
        return -1;
    }
    KorResult receiveFailure() const { return KOR_E_SOCKET_READ; }

private:
    bool reading() const { return way_ == Way::Read; }
    [[noreturn]] void fail(KorResult code)
    {
        rw_.raiseBio(code, reading() ? "BIO_read() failed" : "BIO_write() failed");
    }

    ReaderWriterBIO& rw_;
    BIO* bio_;
    Way way_;
    bool retrying_ = false;
};

// The TLS transport: SSL_read or SSL_write on the connection. Wanting to
// read or write is always retried; non-blocking, a read waits when the TLS
// layer holds no decoded bytes and a write before each call, each also for
// the other direction after the TLS layer asked for it.
class TlsTransport {
public:
    TlsTransport(ReaderWriterSSL& rw, Way way) : rw_(rw), ssl_(rw.ssl_), way_(way) {}

    const char* name() const { return reading() ? "SSL_read" : "SSL_write"; }
    bool nonBlocking() const { return rw_.nonBlocking(); }
    uint32_t timeoutMs() const { return rw_.timeoutMs(); }
    int wait(Directions d, bool* r, bool* w) const { return rw_.waitFor(d.read, d.write, r, w); }
    int call(char* p, int n) { return reading() ? SSL_read(ssl_, p, n) : SSL_write(ssl_, p, n); }

    void blockingMiss(int n)
    {
        int err = detail::sslError(ssl_, n);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE)
            return;
        int sock = win::WSAGetLastError();
        bool lost = detail::lostConnection(sock) && (!reading() || err == SSL_ERROR_SYSCALL);
        const char* text = reading() ? "SSL_read() failed" : "SSL_write() failed";
        if (n == 0 || err == SSL_ERROR_ZERO_RETURN || lost)
            rw_.raiseSsl(KOR_E_SOCKET_CLOSE, text, err);
        if (err == SSL_ERROR_SYSCALL && detail::retryError(sock))
            return;
        rw_.raiseSsl(reading() ? KOR_E_SSL_READ : KOR_E_SSL_WRITE, text, err);
    }

    bool waitsBeforeCall() const { return !reading() || SSL_pending(ssl_) <= 0; }
    Directions awaited() const { return {reading() || other_, !reading() || other_}; }
    void noneReady() const { notHere(); }
    void moved() { other_ = false; }
    // No socket error after a failed read is the end of the stream; after a
    // failed write it is retried.
    void nonBlockingMiss(int n, int done, int length)
    {
        int err = detail::sslError(ssl_, n);
        int sock = win::WSAGetLastError();
        bool syscall = err == SSL_ERROR_SYSCALL;
        if (err == SSL_ERROR_NONE || err == SSL_ERROR_ZERO_RETURN ||
            (syscall && (detail::lostConnection(sock) || (reading() && sock == 0)))) {
            KOR_RAISE(KOR_E_SOCKET_CLOSE,
                      reading() ? "socket closed while SSL_read'ing rc_err " + to_string(err) + " lengthread " +
                                      to_string(done) + " length " + to_string(length)
                                : std::string("socket closed while SSL_write'ing"),
                      Exception::ERROR_CLASS_SSL);
        }
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
            other_ = err == (reading() ? SSL_ERROR_WANT_WRITE : SSL_ERROR_WANT_READ);
            return;
        }
        if (syscall && (detail::retryError(sock) || (!reading() && sock == 0))) {
            if (!reading())
                other_ = false;
            return;
        }
        rw_.raiseSsl(reading() ? KOR_E_SSL_READ : KOR_E_SSL_WRITE,
                     (reading() ? "SSL_read/peek() failed rc_err : " : "SSL_write() failed rc_err : ") +
                         to_string(err) + " errno : " + to_string(sock),
                     err);
    }
    KorResult selectFailure() const { return reading() ? KOR_E_SOCKET_READ : KOR_E_SOCKET_WRITE; }
    std::string selectFailureText(int rc, int done, int length) const
    {
        if (!reading())
            return "select() failed waiting SSL_write";
        return "select() failed waiting SSL_read ret " + to_string(rc) + " lengthread " + to_string(done) +
               " length " + to_string(length);
    }
    const TimeoutTexts& timeoutTexts() const
    {
        static constexpr TimeoutTexts kRead{"SSL_read/SSL_peek, ", " bytes readed out of ", " asked"};
        static constexpr TimeoutTexts kWrite{"SSL_write, ", " bytes written out of ", " asked"};
        return reading() ? kRead : kWrite;
    }

    // recv: no error or the peer's close_notify is the answer (0 at the end
    // of the stream, as is a TCP close without close_notify); wanting to read
    // or write waits when non-blocking.
    int received(int n, Directions& next)
    {
        int err = n > 0 ? SSL_ERROR_NONE : detail::sslError(ssl_, n);
        if (err == SSL_ERROR_NONE || err == SSL_ERROR_ZERO_RETURN)
            return n > 0 ? n : 0;
        if (err == SSL_ERROR_SYSCALL && n == 0 && win::WSAGetLastError() == 0)
            return 0;
        if (!nonBlocking() || (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE))
            rw_.raiseSsl(KOR_E_SSL_READ, "SSL_read() failed", err);
        next = {true, err == SSL_ERROR_WANT_WRITE};
        return -1;
    }
    KorResult receiveFailure() const { return KOR_E_SSL_READ; }

    // Takes the steps of one side of the sleep handshake from the current
    // state on, each logged with the state it starts in; a failed step
    // leaves the state where it was. True once the side's last state is
    // reached (logged too).
    bool sleepHandshake(const SleepSide& side)
    {
        for (const SleepStep& step : side.steps) {
            if (rw_.sleepState_ != step.from)
                continue;
            logState(side, step.from);
            if (step.act == SleepAct::SendFrame)
                rw_.writeSleepFrame();
            else if (step.act == SleepAct::ReceiveFrame)
                rw_.readSleepFrame(side.badSize, side.badMessage);
            else
                rw_.closeExchangeTolerant();
            rw_.sleepState_ = step.to;
        }
        if (rw_.sleepState_ != side.last)
            return false;
        logState(side, side.last);
        return true;
    }

private:
    bool reading() const { return way_ == Way::Read; }
    void logState(const SleepSide& side, SleepState state) const
    {
        rw_.logMessage(__FILE_NAME__, __LINE__, 6, KOR_LOG_DEBUG, "%s: %s", side.name, kSleepStateNames[state]);
    }

    ReaderWriterSSL& rw_;
    SSL* ssl_;
    Way way_;
    // A non-blocking loop also waits for the other direction.
    bool other_ = false;
};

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
    return repeatUntil(length, [&](int done) { return recv(buffer + done, length - done); });
}

int ReaderWriter::writeFull(const char* buffer, int length)
{
    requireBuffer(buffer);
    return repeatUntil(length, [&](int done) { return write(buffer + done, length - done); });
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
    BioTransport t(*this, Way::Read);
    int done = 0;
    transferExactly(t, buffer, length, done);
}

int ReaderWriterBIO::read(char* buffer, int length)
{
    requireBuffer(buffer);
    return readAfterPeeked(peekBuffer_, buffer, length, [&](char* p, int n, int&) { readExactly(p, n); });
}

int ReaderWriterBIO::peek(char* buffer, int length)
{
    requireBuffer(buffer);
    return peekThrough(peekBuffer_, buffer, length, [&](char* p, int n, int& done) {
        assert(bio_);
        BioTransport t(*this, Way::Read);
        transferExactly(t, p, n, done);
    });
}

int ReaderWriterBIO::recv(char* buffer, int length)
{
    assert(bio_);
    BioTransport t(*this, Way::Read);
    return receiveSome(t, peekBuffer_, buffer, length);
}

int ReaderWriterBIO::writeAll(const char* buffer, int length)
{
    requireBuffer(buffer);
    assert(bio_);
    BioTransport t(*this, Way::Write);
    int done = 0;
    return transferExactly(t, const_cast<char*>(buffer), length, done); // a write only reads it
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
    TlsTransport t(*this, Way::Read);
    return transferExactly(t, buffer, length, done);
}

int ReaderWriterSSL::read(char* buffer, int length)
{
    requireBuffer(buffer);
    return readAfterPeeked(peekBuffer_, buffer, length,
                           [&](char* p, int n, int& done) { readLoop(p, n, done); });
}

// A TLS peek can see no further than the record being read (SSL_peek gives
// the same first bytes again), so the peeked bytes are taken out of the TLS
// layer and kept in peekBuffer_.
int ReaderWriterSSL::peekAll(char* buffer, int length)
{
    requireBuffer(buffer);
    return peekThrough(peekBuffer_, buffer, length, [&](char* p, int n, int& done) { readLoop(p, n, done); });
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
    TlsTransport t(*this, Way::Read);
    return receiveSome(t, peekBuffer_, buffer, length);
}

int ReaderWriterSSL::writeAll(const char* buffer, int length)
{
    requireBuffer(buffer);
    assert(ssl_);
    TlsTransport t(*this, Way::Write);
    int done = 0;
    return transferExactly(t, const_cast<char*>(buffer), length, done); // a write only reads it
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
    TlsTransport t(*this, Way::Read);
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
        if (wait && !awaitSocket(t, {true, err == SSL_ERROR_WANT_WRITE}, KOR_E_SSL_SHUTDOWN, [&](int rc2) {
                return rc2 == 0 ? "timeout (" + to_string(timeoutMs()) + ") on select() waiting SSL_shutdown"
                                : std::string("select() failed waiting SSL_shutdown");
            }))
            return;
    }
}

int ReaderWriterSSL::handshake()
{
    assert(ssl_);
    TlsTransport t(*this, Way::Read);
    for (;;) {
        int rc = SSL_do_handshake(ssl_);
        int err = rc == 1 ? SSL_ERROR_NONE : detail::sslError(ssl_, rc);
        if (err == SSL_ERROR_NONE)
            return 0;
        if (!nonBlocking())
            raiseSsl(KOR_E_SSL_RENEGOCIATE, "SSL_do_handshake() failed", err);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
            if (!awaitSocket(t, {true, err == SSL_ERROR_WANT_WRITE}, KOR_E_SSL_RENEGOCIATE, [](int rc2) {
                    return (rc2 == 0 ? "timeout on select() waiting " : "select() failed waiting ") +
                           std::string("SSL_do_handshake");
                }))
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
    if (!ssl_ || !TlsTransport(*this, Way::Read).sleepHandshake(kRequester))
        return false;
    sleepState_ = ASLEEP;
    return true;
}

BIO* ReaderWriterSSL::waitsleep()
{
    if (!ssl_ || !TlsTransport(*this, Way::Read).sleepHandshake(kAnswerer))
        return nullptr;
    return bio();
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
