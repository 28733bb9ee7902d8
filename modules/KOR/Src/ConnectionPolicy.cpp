// Connection policies: the plain one, the TCP connect, reader/writer
// creation and the negotiated classes' plain steps.
#include "zel/kor/ConnectionPolicy.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <cassert>
#include <string>

#include "kor_internal.h"
#include "zel/kor/Exception.h"
#include "zel/kor/Library.h"
#include "zel/kor/Profile.h"
#include "zel/kor/ReaderWriter.h"
#include "zel/win/winsock.h"

namespace KOR {

using std::to_string;

ConnectionPolicy::~ConnectionPolicy() = default;

// Every other method dereferences profile_, so anchor must run before any connect, accept or
// wakeup; the profile's parameters are checked here, at once.
void ConnectionPolicy::anchor(Profile& profile)
{
    profile_ = &profile;
    verifyprofile();
}

void ConnectionPolicy::verifyprofile()
{
    const ProfileParam& p = profile_->param();
    // A pattern length of 0 means no pattern; 1 to 3 are rejected. For example, 2 raises and 4
    // passes.
    if (p.patternLen >= 1 && p.patternLen <= 3)
        KOR_RAISE(KOR_E_PROFILE_PARAM, "patternLen: too short ", Exception::ERROR_CLASS_KOR);
    // Any nonzero length needs a buffer; a zero length never reads patternBuf.
    if (p.patternLen != 0 && p.patternBuf == nullptr)
        KOR_RAISE(KOR_E_PROFILE_PARAM, "patternBuf: must be set ", Exception::ERROR_CLASS_KOR);
}

ReaderWriter* ConnectionPolicy::createReaderWriter(BIO* bio)
{
    assert(profile_);
    // A nonzero writeBufferLen, e.g. 4096, wraps the BIO reader/writer in a write buffer of that
    // many bytes; 0 gives the unbuffered BIO reader/writer. Each call returns a newly allocated
    // object.
    uint32_t cap = profile_->param().writeBufferLen;
    if (cap != 0)
        return new ReaderWriterBufferedWrite<ReaderWriterBIO>(cap, bio, profile_);
    return new ReaderWriterBIO(bio, profile_);
}

BIO* ConnectionPolicy::FuncConnectBIO(uint64_t sock, const struct sockaddr* addr, int addrLen,
                                      const ProfileParam& param)
{
    // In blocking mode one connect attempt is made; its failure raises at once.
    if (param.nonBlocking == 0) {
        KOR_LIBLOG(6, KOR_LOG_DEBUG, "FuncConnectBIO : before TCP connect");
        if (win::connect(sock, addr, addrLen) != 0) {
            KOR_LIBLOG(6, KOR_LOG_DEBUG, "FuncConnectBIO : after TCP connect (error)");
            KOR_RAISE(KOR_E_SOCKET_CONNECT, "connect() failed", Exception::ERROR_CLASS_SOCKET);
        }
        KOR_LIBLOG(6, KOR_LOG_DEBUG, "FuncConnectBIO : after TCP connect");
    } else {
        // In non-blocking mode connect is retried until it succeeds or reports the socket already
        // connected, waiting for writability between tries.
        while (win::connect(sock, addr, addrLen) != 0) {
            int e = win::WSAGetLastError();
            if (e == detail::kWsaEisconn)
                break;
            if (e == detail::kWsaEtimedout)
                KOR_RAISE(KOR_E_SOCKET_CONNECT, "connect() timeout", Exception::ERROR_CLASS_SOCKET);
            // The interrupted, in-progress and would-block codes keep the loop going; any other
            // code fails the connect.
            if (e != detail::kWsaEintr && e != detail::kWsaEinval && e != detail::kWsaEwouldblock &&
                e != detail::kWsaEinprogress && e != detail::kWsaEalready)
                KOR_RAISE(KOR_E_SOCKET_CONNECT, "connect() failed", Exception::ERROR_CLASS_SOCKET);
            int rc = detail::selectOn(sock, false, true, param);
            // selectOn returning 0 means the profile's timeout ran out before the socket became
            // writable.
            if (rc == 0)
                KOR_RAISE(KOR_E_SOCKET_TIMEOUT,
                          "timeout (" + to_string(param.timeout) + ") on select() waiting connect",
                          Exception::ERROR_CLASS_KOR);
            if (rc < 0) {
                // The message shows the timeout as "sec,usec seconds", e.g. "2,500000 seconds", or
                // "notimeout" when timeout is 0.
                std::string bound = param.timeout != 0 ? to_string(param.timeoutTv.tv_sec) + "," +
                                                             to_string(param.timeoutTv.tv_usec) + " seconds"
                                                       : std::string("notimeout");
                KOR_RAISE(KOR_E_SOCKET_CONNECT,
                          "select() failed waiting connect : current fileno (socket) : " + to_string(sock) +
                              " - timeout : " + bound,
                          Exception::ERROR_CLASS_KOR);
            }
        }
    }
    // BIO_NOCLOSE means freeing this BIO does not close the socket, so the handle stays with the
    // caller.
    BIO* bio = detail::newSocketBio(sock, BIO_NOCLOSE);
    if (!bio)
        KOR_RAISE(KOR_E_SOCKET_CONNECT, "BIO_new() failed for connecting socket", Exception::ERROR_CLASS_SOCKET);
    return bio;
}

// The base policy wakes only plain connections; any other recorded mode raises.
ReaderWriter* ConnectionPolicy::wakeup(BIO* bio, KorConnectionMode mode)
{
    if (mode == KOR_CONNECTION_MODE_UNENCRYPTED)
        return createReaderWriter(bio);
    KOR_RAISE(KOR_E_PROFILE_PARAM, "invalid connection mode", Exception::ERROR_CLASS_KOR);
}

// The base form keeps the reader/writer it is given.
ReaderWriter* ConnectionPolicy::wakeUpClient(ReaderWriter* rw)
{
    return rw;
}

// ---- plain ------------------------------------------------------------------

ConnectionPolicyUnencrypted::~ConnectionPolicyUnencrypted() = default;

ConnectionPolicy* ConnectionPolicyUnencrypted::clone() const
{
    return new ConnectionPolicyUnencrypted(*this);
}

// Returns its argument so that connect2 and accept3 can hand the same object straight back.
ReaderWriter* detail::markConnected(ReaderWriter* rw)
{
    rw->connected_ = 1;
    return rw;
}

// Requested and accepted modes are set to the same value because no negotiation takes place here.
ReaderWriter* detail::markAccepted(ReaderWriter* rw, KorConnectionMode mode)
{
    rw->accepted_ = 1;
    rw->requestedMode_ = mode;
    rw->acceptedMode_ = mode;
    return rw;
}

// Step one of a client connection: TCP connect, then a reader/writer on the new BIO; connect2
// later flags it as connected.
ReaderWriter* ConnectionPolicyUnencrypted::connect1(uint64_t sock, const struct sockaddr* addr, int addrLen)
{
    BIO* bio = FuncConnectBIO(sock, addr, addrLen, profile_->param());
    return createReaderWriter(bio);
}

ReaderWriter* ConnectionPolicyUnencrypted::connect2(ReaderWriter* rw, const connectoptions_st*)
{
    return detail::markConnected(rw);
}

// Wraps the accepted socket's BIO; accept3 afterwards records the accept and the plain mode.
ReaderWriter* ConnectionPolicyUnencrypted::accept2(BIO* bio)
{
    return createReaderWriter(bio);
}

ReaderWriter* ConnectionPolicyUnencrypted::accept3(ReaderWriter* rw)
{
    return detail::markAccepted(rw, KOR_CONNECTION_MODE_UNENCRYPTED);
}

// A plain connection has no state to put down before sleeping.
ReaderWriter* ConnectionPolicyUnencrypted::waitsleep(ReaderWriter* rw)
{
    return rw;
}

// ---- negotiated ---------------------------------------------------------------

ConnectionPolicy* ConnectionPolicyUnencryptedThenNegotiated::clone() const
{
    return new ConnectionPolicyUnencryptedThenNegotiated(*this);
}

ReaderWriter* ConnectionPolicyUnencryptedThenNegotiated::connect1(uint64_t sock, const struct sockaddr* addr,
                                                                  int addrLen)
{
    // Negotiated policies begin like the plain one, with a TCP connection and a BIO reader/writer;
    // convert later switches the protocol.
    BIO* bio = FuncConnectBIO(sock, addr, addrLen, profile_->param());
    return createReaderWriter(bio);
}

ReaderWriter* ConnectionPolicyUnencryptedThenNegotiated::accept2(BIO* bio)
{
    return createReaderWriter(bio);
}

// Client side runs connectSSL, server side acceptSSL, on the same BIO. The connection flags and
// logger are copied from the old reader/writer before it is released, and the new TLS
// reader/writer is returned.
ReaderWriter* ConnectionPolicyUnencryptedThenNegotiated::convert(ReaderWriter* rw, bool client)
{
    BIO* bio = rw->bio();
    SSL* ssl = client ? connectSSL(bio) : acceptSSL(bio);
    ReaderWriter* tls = createReaderWriter(ssl);
    tls->copyConnectionFields(*rw);
    tls->setLogger(rw);
    rw->release();
    BIO_free(bio); // the old reader/writer's reference
    return tls;
}

ConnectionPolicy* ConnectionPolicyEncryptedThenNegotiated::clone() const
{
    return new ConnectionPolicyEncryptedThenNegotiated(*this);
}

ReaderWriter* ConnectionPolicyEncryptedThenNegotiated::convert(ReaderWriter* rw)
{
    BIO* bio = rw->bio();
    // The extra reference keeps the BIO alive across the TLS shutdown; if the shutdown throws, the
    // reference is dropped and the exception passes on.
    BIO_up_ref(bio);
    try {
        // The cast presumes rw was created as a ReaderWriterSSL.
        static_cast<ReaderWriterSSL*>(rw)->shutdownTls();
    } catch (...) {
        BIO_free(bio);
        throw;
    }
    // The new plain reader/writer reuses the kept BIO and takes over the old one's flags and
    // logger.
    ReaderWriter* plain = createReaderWriter(bio);
    plain->copyConnectionFields(*rw);
    plain->setLogger(rw);
    return plain;
}

} // namespace KOR
