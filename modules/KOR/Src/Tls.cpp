// TLS: the process-wide settings, contexts built from profiles, handshakes,
// the client session callback and the server session files.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cassert>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <string>

#include "kor_internal.h"
#include "tls_internal.h"
#include "zel/kor/ConnectionPolicy.h"
#include "zel/kor/Exception.h"
#include "zel/kor/Library.h"
#include "zel/kor/Profile.h"
#include "zel/kor/ReaderWriter.h"
#include "zel/win/crtfiles.h"
#include "zel/win/winsock.h"

namespace KOR {

using std::to_string;

namespace {

// Process-wide settings (KorInit) and the profile session directory of
// the profile anchored last.
uint32_t gSessionTimeout = 0;
// Set by init from its sessionDir argument; empty means there is no library session directory.
std::string gLibrarySessionDir;
// Overwritten by every anchor, together with the port whose connections use it.
std::string gProfileSessionDir;
uint16_t gProfileSessionDirPort = 0;
// Session id context set on every context; a server resumes only sessions made under the same
// context.
const char kSessionIdContext[] = "KOR_SESSIONS";
// Used when the profile gives no cipher list.
const char kDefaultCiphers[] = "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH";
// Anonymous and null suites are never offered, whatever the list says.
const char kNeverCiphers[] = ":!aNULL:!eNULL";

// The profile of a context, for the client new-session callback.
int profileIndex()
{
    // Allocated once and shared by all contexts; anchor stores the profile under it.
    static int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Two uppercase hex digits per byte, high nibble first: bytes 0x1A 0x05 give "1A05".
std::string hexId(const unsigned char* id, unsigned len)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out += digits[id[i] >> 4];
        out += digits[id[i] & 15];
    }
    return out;
}

// Directory D and id bytes 0x1A 0x05 give "D\1A05.korpem".
std::string sessionFile(const std::string& dir, const unsigned char* id, unsigned len)
{
    return dir + "\\" + hexId(id, len) + ".korpem";
}

// The session directory of a connection: the profile's when the local port
// is its port, else the library's.
std::string sessionDirOf(SSL* ssl)
{
    if (!gProfileSessionDir.empty()) {
        struct sockaddr_in local {};
        int len = sizeof local;
        // A connection with no descriptor, or whose local address cannot be read, falls back to
        // the library directory.
        int fd = SSL_get_fd(ssl);
        if (fd >= 0 && win::getsockname(static_cast<win::SOCKET>(fd), reinterpret_cast<struct sockaddr*>(&local),
                                         &len) == 0 &&
            win::ntohs(local.sin_port) == gProfileSessionDirPort)
            return gProfileSessionDir;
    }
    return gLibrarySessionDir;
}

// Reads one of the context's session counters for the log lines.
long stat(SSL_CTX* ctx, int cmd)
{
    return SSL_CTX_ctrl(ctx, cmd, 0, nullptr);
}

void logCiphers(SSL* ssl, int level)
{
    // Returns before building the list when the logger's level is below the requested one; at most
    // 100 names are listed.
    if (Library::logger().level() < level)
        return;
    std::string names;
    for (int i = 0; i < 100; ++i) {
        const char* c = SSL_get_cipher_list(ssl, i);
        if (!c)
            break;
        names += ' ';
        names += c;
    }
    KOR_LIBLOG(level, KOR_LOG_DEBUG, "Allowed ciphers=" << names);
}

// Client sessions that come after the handshake (TLS 1.3 tickets) join the
// profile's store under the connection's key; server contexts write files.
int onNewSession(SSL* ssl, SSL_SESSION* session)
{
    if (!SSL_is_server(ssl)) {
        auto* profile = static_cast<Profile*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), profileIndex()));
        // The descriptor-level BIO under the read BIO gives the same key that connectSSL uses for
        // the store.
        BIO* bio = BIO_find_type(SSL_get_rbio(ssl), BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR);
        if (profile && bio && profile->param().clientSessionCache) {
            try {
                profile->addSslSession(sslSessionKey(bio), session);
            } catch (const Exception& e) {
                KOR_LIBLOG(1, KOR_LOG_ERROR, e.whatEx());
            }
        }
        // Returning 0 tells OpenSSL the callback kept no reference to the session.
        return 0;
    }
    return ConnectionPolicyEncrypted::OnSLL_new_session(ssl, session);
}

// A failure of steps 2 to 11 of anchor: logged, the half-built context
// freed, raised with class SSL.
[[noreturn]] void failContext(SSL_CTX* ctx, KorResult code, const char* text, int line)
{
    Exception e(code, text, Exception::ERROR_CLASS_SSL);
    e.source(__FILE_NAME__, line);
    KOR_LIBLOG(1, KOR_LOG_ERROR, e.whatEx());
    // Freed before throwing, so anchor leaves context_ null.
    SSL_CTX_free(ctx);
    throw e;
}

// Logs and raises a profile-parameter error; used by verifyprofile.
[[noreturn]] void failProfile(const char* text, int line)
{
    Exception e(KOR_E_PROFILE_PARAM, text, Exception::ERROR_CLASS_SSL);
    e.source(__FILE_NAME__, line);
    KOR_LIBLOG(1, KOR_LOG_ERROR, e.whatEx());
    throw e;
}

// Freeing a context drops its cached sessions; their files stay on disk
// for the next context (another accepted socket, another process).
void freeContext(SSL_CTX* ctx)
{
    if (ctx) {
        // Without this, freeing the context would flush its cache through OnSLL_remove_session and
        // delete each session's file.
        SSL_CTX_sess_set_remove_cb(ctx, nullptr);
        SSL_CTX_free(ctx);
    }
}

} // namespace

// A copy never shares the context: it stays null until anchor or shareContext gives it one.
ConnectionPolicyEncrypted::ConnectionPolicyEncrypted(const ConnectionPolicyEncrypted& other)
    : ConnectionPolicy(other), context_(nullptr)
{
}

// Assignment drops this policy's own context and takes none from the other.
ConnectionPolicyEncrypted& ConnectionPolicyEncrypted::operator=(const ConnectionPolicyEncrypted& other)
{
    if (this != &other) {
        ConnectionPolicy::operator=(other);
        freeContext(context_);
        context_ = nullptr;
    }
    return *this;
}

ConnectionPolicyEncrypted::~ConnectionPolicyEncrypted()
{
    freeContext(context_);
}

// Uses the anchored policy's context instead of building one; the extra reference means each
// policy's freeContext drops only its own.
void ConnectionPolicyEncrypted::shareContext(Profile& profile, const ConnectionPolicyEncrypted& anchored)
{
    profile_ = &profile;
    freeContext(context_);
    context_ = anchored.context_;
    SSL_CTX_up_ref(context_);
}

ConnectionPolicy* ConnectionPolicyEncrypted::clone() const
{
    return new ConnectionPolicyEncrypted(*this);
}

// Stores process-wide settings: the session time-out in milliseconds, the DH parameter files and
// the library session directory. It also clears the profile directory left by an earlier anchor,
// and always returns 0.
int ConnectionPolicyEncrypted::init(const char* sessionDir, uint32_t sessionTimeoutMs, const char* dhParamFile512,
                                    const char* dhParamFile)
{
    gSessionTimeout = sessionTimeoutMs;
    detail::setDhFiles(dhParamFile512, dhParamFile);
    gLibrarySessionDir = sessionDir ? sessionDir : "";
    gProfileSessionDir.clear();
    gProfileSessionDirPort = 0;
    return 0;
}

void ConnectionPolicyEncrypted::fini() {}

// After the base checks, Method must be 1 to 5, and a root CA file or path, a certificate and a
// private key must all be given.
void ConnectionPolicyEncrypted::verifyprofile()
{
    ConnectionPolicy::verifyprofile();
    const ProfileParam& p = profile_->param();
    if (p.Method < 1 || p.Method > 5)
        failProfile("Method: unknown SSL method ", __LINE__);
    if (!p.CARootFile && !p.CARootPath)
        failProfile("CARootFile, CARootPath: No Root CA ", __LINE__);
    if (!p.CertFile)
        failProfile("CertFile: no certificate ", __LINE__);
    if (!p.PrivKeyFile)
        failProfile("PrivKeyFile: no private key ", __LINE__);
}

// Builds a fresh context from the profile, replacing any earlier one. context_ is set only at the
// end, so any failure leaves it null with the half-built context freed.
void ConnectionPolicyEncrypted::anchor(Profile& profile)
{
    profile_ = &profile;
    verifyprofile();
    freeContext(context_);
    context_ = nullptr;
    const ProfileParam& p = profile.param();
    SSL_CTX* ctx = SSL_CTX_new(TLS_method());
    if (!ctx) {
        Exception e(KOR_E_SSL_CONTEXT_CREATE, "SSL_CTX_new() failed", Exception::ERROR_CLASS_SSL);
        e.source(__FILE_NAME__, __LINE__);
        KOR_LIBLOG(1, KOR_LOG_ERROR, e.whatEx());
        throw e;
    }
    if (p.Method == 1 || p.Method == 2) {
        // TLS 1.0 only; OpenSSL 3 refuses it at any security level above 0.
        SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
        SSL_CTX_set_max_proto_version(ctx, TLS1_VERSION);
        SSL_CTX_set_security_level(ctx, 0);
    }
    // Blocking sockets let OpenSSL retry internally; non-blocking ones need WANT_READ and
    // WANT_WRITE to reach runHandshake and the reader/writer.
    if (p.nonBlocking == 0)
        SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);
    else
        SSL_CTX_clear_mode(ctx, SSL_MODE_AUTO_RETRY);
    uint64_t options = p.sslOptions;
    // Methods 2 and 5 turn off session tickets on top of the profile's own options.
    if (p.Method == 2 || p.Method == 5)
        options |= SSL_OP_NO_TICKET;
    SSL_CTX_set_options(ctx, options);
    if (detail::hasDhFiles())
        detail::installTmpDh(ctx);
    if (SSL_CTX_load_verify_locations(ctx, p.CARootFile, p.CARootPath) != 1)
        failContext(ctx, KOR_E_SSL_CONTEXT_CONFIG, "SSL_CTX_load_verify_locations() failed", __LINE__);
    if (SSL_CTX_use_certificate_chain_file(ctx, p.CertFile) != 1)
        failContext(ctx, KOR_E_SSL_CONTEXT_CONFIG, "SSL_CTX_use_certificate_chain_file() failed", __LINE__);
    // The password callback must be in place before the key file is read, as an encrypted key asks
    // for it during loading.
    SSL_CTX_set_default_passwd_cb(ctx, p.passwordCb);
    if (SSL_CTX_use_PrivateKey_file(ctx, p.PrivKeyFile, SSL_FILETYPE_PEM) != 1)
        failContext(ctx, KOR_E_SSL_CONTEXT_CONFIG, "SSL_CTX_use_PrivateKey_file() failed", __LINE__);
    // Checks that the key matches the certificate loaded above.
    if (SSL_CTX_check_private_key(ctx) != 1)
        failContext(ctx, KOR_E_SSL_CONTEXT_CONFIG, "SSL_CTX_check_private_key() failed", __LINE__);
    if (p.verifyPeer) {
        // With peer verification the peer must present a certificate, and a server asks for it
        // only on the first handshake, not on renegotiation; the depth limits the chain length.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT | SSL_VERIFY_CLIENT_ONCE,
                           reinterpret_cast<SSL_verify_cb>(p.verifyCb));
        SSL_CTX_set_verify_depth(ctx, p.verifyDepth);
    } else {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    }
    // A profile list "HIGH" becomes "HIGH:!aNULL:!eNULL"; with no list the default above is used.
    std::string ciphers = std::string(p.cipherList ? p.cipherList : kDefaultCiphers) + kNeverCiphers;
    if (SSL_CTX_set_cipher_list(ctx, ciphers.c_str()) != 1)
        failContext(ctx, KOR_E_SSL_CONTEXT_CONFIG, "SSL_CTX_set_cipher_list() failed", __LINE__);
    // The three profile flags combine into OpenSSL's cache mode; with none of them set, caching is
    // off.
    long cacheMode = 0;
    if (p.clientSessionCache)
        cacheMode |= SSL_SESS_CACHE_CLIENT;
    if (p.serverSessionCache)
        cacheMode |= SSL_SESS_CACHE_SERVER;
    if (p.noInternalSessionCache)
        cacheMode |= SSL_SESS_CACHE_NO_INTERNAL;
    SSL_CTX_set_session_cache_mode(ctx, cacheMode);
    // The time-out is held in milliseconds and OpenSSL takes seconds: 300000 gives 300. A value of
    // 0 leaves OpenSSL's default.
    if (gSessionTimeout != 0)
        SSL_CTX_set_timeout(ctx, gSessionTimeout / 1000);
    SSL_CTX_set_session_id_context(ctx, reinterpret_cast<const unsigned char*>(kSessionIdContext),
                                   sizeof kSessionIdContext - 1);
    gProfileSessionDir = p.sessionDir ? p.sessionDir : "";
    gProfileSessionDirPort = p.sessionDirPort;
    SSL_CTX_set_ex_data(ctx, profileIndex(), profile_);
    // Server session files are used only with the server cache on and at least one session
    // directory; the client store needs the new-session callback as well.
    bool files = p.serverSessionCache && (!gLibrarySessionDir.empty() || !gProfileSessionDir.empty());
    if (files || p.clientSessionCache)
        SSL_CTX_sess_set_new_cb(ctx, onNewSession);
    if (files) {
        SSL_CTX_sess_set_remove_cb(ctx, OnSLL_remove_session);
        SSL_CTX_sess_set_get_cb(ctx, OnSLL_get_session);
    }
    context_ = ctx;
}

// A non-zero write-buffer length wraps the TLS reader/writer in a buffering one of that capacity.
ReaderWriter* ConnectionPolicyEncrypted::createReaderWriter(SSL* ssl)
{
    assert(profile_);
    uint32_t cap = profile_->param().writeBufferLen;
    if (cap != 0)
        return new ReaderWriterBufferedWrite<ReaderWriterSSL>(cap, ssl, profile_);
    return new ReaderWriterSSL(ssl, profile_);
}

// SSL_ERROR_ZERO_RETURN means the peer closed TLS: the close is answered and a shutdown error
// raised. Any other error raises an exception carrying the SSL and the error code. Never returns.
void ConnectionPolicyEncrypted::setExceptionOnSSLReadWrite(SSL* ssl, KorResult code, const char* message,
                                                           int sslError)
{
    if (sslError == SSL_ERROR_ZERO_RETURN) {
        SSL_shutdown(ssl);
        KOR_RAISE(KOR_E_SSL_SHUTDOWN, std::string(message) + " on shutdown", Exception::ERROR_CLASS_SSL);
    }
    Exception e(code, message, ssl, sslError);
    e.source(__FILE_NAME__, __LINE__);
    throw e;
}

namespace {

// One handshake step to completion, waiting within the profile's time-out
// when the socket is non-blocking. Raises on failure (the SSL stays with
// the caller).
void runHandshake(SSL* ssl, const ProfileParam& p, bool client)
{
    const char* what = client ? "SSL_connect" : "SSL_accept";
    KorResult code = client ? KOR_E_SSL_CONNECT : KOR_E_SSL_ACCEPT;
    for (;;) {
        // Cleared before each attempt so SSL_get_error sees only this attempt's errors.
        ERR_clear_error();
        int rc = client ? SSL_connect(ssl) : SSL_accept(ssl);
        int err = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl, rc);
        detail::raisePendingDhFailure();
        if (err == SSL_ERROR_NONE)
            return;
        // In blocking mode any failure is final, as setExceptionOnSSLReadWrite always throws.
        if (p.nonBlocking == 0) {
            ConnectionPolicyEncrypted::setExceptionOnSSLReadWrite(ssl, code, (std::string(what) + "() failed").c_str(), err);
        }
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
            // Waits for either direction, as the handshake may need to read or to write next.
            int sr = detail::selectOn(static_cast<uint64_t>(SSL_get_fd(ssl)), true, true, p);
            if (sr == 0)
                KOR_RAISE(KOR_E_SOCKET_TIMEOUT,
                          "timeout (" + to_string(p.timeout) + ") on select() waiting " + what,
                          Exception::ERROR_CLASS_KOR);
            if (sr < 0)
                KOR_RAISE(code, std::string("select() failed waiting ") + what, Exception::ERROR_CLASS_KOR);
            continue;
        }
        int sock = win::WSAGetLastError();
        // These socket errors are retried at once without waiting; the client also retries on
        // would-block.
        if (sock == 11 || sock == detail::kWsaEintr || (client && sock == detail::kWsaEwouldblock))
            continue;
        ConnectionPolicyEncrypted::setExceptionOnSSLReadWrite(ssl, code, (std::string(what) + "() failed").c_str(), err);
    }
}

} // namespace

// Runs the client handshake on an existing BIO. With the client cache on, a stored session for the
// BIO's key is offered first and the resulting session stored afterwards; the caller keeps its own
// reference to the BIO.
SSL* ConnectionPolicyEncrypted::connectSSL(BIO* bio)
{
    if (!context_)
        KOR_RAISE(KOR_E_SSL_CONNECT, "context not initialized", Exception::ERROR_CLASS_KOR);
    SSL* ssl = SSL_new(context_);
    if (!ssl)
        KOR_RAISE(KOR_E_SSL_CREATE, "SSL_new() failed in connect", Exception::ERROR_CLASS_SSL);
    // SSL_set_bio with the same BIO for both directions takes one reference, so this extra one
    // leaves the caller's reference intact.
    BIO_up_ref(bio);
    SSL_set_bio(ssl, bio, bio);
    const ProfileParam& p = profile_->param();
    std::string key;
    try {
        if (p.clientSessionCache) {
            key = sslSessionKey(bio);
            SSL_SESSION* s = profile_->getSslSession(key);
            if (s) {
                SSL_set_session(ssl, s);
                // SSL_set_session takes its own reference, so the one returned by the store is
                // dropped here.
                SSL_SESSION_free(s);
            }
            KOR_LIBLOG(5, KOR_LOG_DEBUG,
                       "BEFORE connect: (number=" << stat(context_, SSL_CTRL_SESS_NUMBER)
                                                  << ", connect=" << stat(context_, SSL_CTRL_SESS_CONNECT)
                                                  << ", connect_good=" << stat(context_, SSL_CTRL_SESS_CONNECT_GOOD)
                                                  << ")");
            logCiphers(ssl, 7);
        }
        if (p.nonBlocking == 0)
            KOR_LIBLOG(6, KOR_LOG_DEBUG, "connectSSL : before SSL connect");
        runHandshake(ssl, p, true);
        if (p.nonBlocking == 0)
            KOR_LIBLOG(6, KOR_LOG_DEBUG, "connectSSL : after SSL connect");
        if (p.clientSessionCache) {
            SSL_SESSION* s = SSL_get1_session(ssl);
            if (s) {
                profile_->addSslSession(key, s);
                SSL_SESSION_free(s);
            }
            KOR_LIBLOG(6, KOR_LOG_DEBUG, "AFTER connect: " << detail::cipherDescription(ssl));
            KOR_LIBLOG(5, KOR_LOG_DEBUG, "AFTER connect: " << (SSL_session_reused(ssl) ? "REUSED " : "NEW "));
            KOR_LIBLOG(7, KOR_LOG_DEBUG,
                       "AFTER connect: sess number=" << stat(context_, SSL_CTRL_SESS_NUMBER)
                                                     << ", connect=" << stat(context_, SSL_CTRL_SESS_CONNECT)
                                                     << ", connect_good=" << stat(context_, SSL_CTRL_SESS_CONNECT_GOOD)
                                                     << ", renego=" << stat(context_, SSL_CTRL_SESS_CONNECT_RENEGOTIATE));
            KOR_LIBLOG(7, KOR_LOG_DEBUG, "AFTER connect: sess hits=" << stat(context_, SSL_CTRL_SESS_HIT));
        }
    } catch (...) {
        // Freeing the SSL also drops the BIO reference it took above.
        SSL_free(ssl);
        throw;
    }
    return ssl;
}

SSL* ConnectionPolicyEncrypted::connectSSL(uint64_t sock, const struct sockaddr* addr, int addrLen)
{
    // The SSL holds its own reference after connectSSL, so this one is dropped on both paths.
    BIO* bio = FuncConnectBIO(sock, addr, addrLen, profile_->param());
    SSL* ssl = nullptr;
    try {
        ssl = connectSSL(bio);
    } catch (...) {
        BIO_free(bio);
        throw;
    }
    BIO_free(bio);
    return ssl;
}

// Server-side counterpart of connectSSL, without the client store; server resumption goes through
// the context's cache and the session-file callbacks.
SSL* ConnectionPolicyEncrypted::acceptSSL(BIO* bio)
{
    if (!context_)
        KOR_RAISE(KOR_E_SOCKET_ACCEPT2, "context not initialized", Exception::ERROR_CLASS_KOR);
    SSL* ssl = SSL_new(context_);
    if (!ssl)
        KOR_RAISE(KOR_E_SSL_CREATE, "SSL_new() failed in accept2", Exception::ERROR_CLASS_SSL);
    BIO_up_ref(bio);
    SSL_set_bio(ssl, bio, bio);
    try {
        KOR_LIBLOG(5, KOR_LOG_DEBUG,
                   "BEFORE accept: adr ctx=" << static_cast<const void*>(context_)
                                             << "(number=" << stat(context_, SSL_CTRL_SESS_NUMBER)
                                             << ", connect=" << stat(context_, SSL_CTRL_SESS_CONNECT)
                                             << ", connect_good=" << stat(context_, SSL_CTRL_SESS_CONNECT_GOOD) << ")");
        logCiphers(ssl, 7);
        runHandshake(ssl, profile_->param(), false);
        KOR_LIBLOG(7, KOR_LOG_DEBUG,
                   "AFTER accept: sess number=" << stat(context_, SSL_CTRL_SESS_NUMBER)
                                                << ", accept=" << stat(context_, SSL_CTRL_SESS_ACCEPT)
                                                << ", accept_good=" << stat(context_, SSL_CTRL_SESS_ACCEPT_GOOD)
                                                << ", renego=" << stat(context_, SSL_CTRL_SESS_ACCEPT_RENEGOTIATE));
        KOR_LIBLOG(7, KOR_LOG_DEBUG,
                   "AFTER accept(2): sess hits=" << stat(context_, SSL_CTRL_SESS_HIT)
                                                 << ", cb_hits=" << stat(context_, SSL_CTRL_SESS_CB_HIT)
                                                 << ", misses=" << stat(context_, SSL_CTRL_SESS_MISSES)
                                                 << ", timeouts=" << stat(context_, SSL_CTRL_SESS_TIMEOUTS)
                                                 << ", cache_full=" << stat(context_, SSL_CTRL_SESS_CACHE_FULL));
    } catch (...) {
        SSL_free(ssl);
        throw;
    }
    return ssl;
}

// connect1 does the whole handshake; connect2 only marks the reader/writer as connected.
ReaderWriter* ConnectionPolicyEncrypted::connect1(uint64_t sock, const struct sockaddr* addr, int addrLen)
{
    SSL* ssl = connectSSL(sock, addr, addrLen);
    return createReaderWriter(ssl);
}

ReaderWriter* ConnectionPolicyEncrypted::connect2(ReaderWriter* rw, const connectoptions_st*)
{
    return detail::markConnected(rw);
}

ReaderWriter* ConnectionPolicyEncrypted::accept2(BIO* bio)
{
    SSL* ssl = acceptSSL(bio);
    BIO_free(bio); // the connection holds its own reference
    return createReaderWriter(ssl);
}

ReaderWriter* ConnectionPolicyEncrypted::accept3(ReaderWriter* rw)
{
    return detail::markAccepted(rw, KOR_CONNECTION_MODE_ENCRYPTED);
}

// Wakes a sleeping connection: plain mode wraps the BIO as it is, and encrypted mode runs a new
// server handshake on it; any other mode raises.
ReaderWriter* ConnectionPolicyEncrypted::wakeup(BIO* bio, KorConnectionMode mode)
{
    if (mode == KOR_CONNECTION_MODE_UNENCRYPTED)
        return createReaderWriter(bio);
    if (mode == KOR_CONNECTION_MODE_ENCRYPTED) {
        SSL* ssl = acceptSSL(bio);
        BIO_free(bio);
        return createReaderWriter(ssl);
    }
    KOR_RAISE(KOR_E_PROFILE_PARAM, "invalid connection mode", Exception::ERROR_CLASS_KOR);
}

// Starts TLS on the BIO of a plain client reader/writer; the new one takes over its connection
// fields and logger, and the old one is deleted.
ReaderWriter* ConnectionPolicyEncrypted::wakeUpClient(ReaderWriter* rw)
{
    BIO* bio = rw->bio();
    SSL* ssl = connectSSL(bio);
    ReaderWriter* tls = createReaderWriter(ssl);
    tls->copyConnectionFields(*rw);
    tls->setLogger(rw);
    rw->release();
    BIO_free(bio);
    delete rw;
    return tls;
}

ReaderWriter* ConnectionPolicyEncrypted::waitsleep(ReaderWriter* rw)
{
    // Reader/writers without TLS have nothing to leave and are returned as they are.
    if (!rw->ssl())
        return rw;
    BIO* bio = rw->waitsleep();
    if (!bio) {
        // This side asked for a sleep itself (done or stopped half-way):
        // there is no request to answer and nothing to carry on in plain.
        KOR_RAISE(KOR_E_SLEEP, "waitsleep() failed: this side asked for the sleep", Exception::ERROR_CLASS_KOR);
    }
    ReaderWriter* plain = createReaderWriter(bio);
    plain->copyConnectionFields(*rw);
    plain->setLogger(rw);
    delete rw; // keeps the BIO alive: its state is HANDSHAKE_SHUTDOWN_RECEIVED
    return plain;
}

// ---- server session files ------------------------------------------------------

int ConnectionPolicyEncrypted::OnSLL_new_session(SSL* ssl, SSL_SESSION* session)
{
    unsigned len = 0;
    const unsigned char* id = SSL_SESSION_get_id(session, &len);
    std::string name = sessionFile(sessionDirOf(ssl), id, len);
    // Mode "x" creates the file only if it does not exist yet, so an existing file for the same id
    // is left unchanged and the failure logged.
    FILE* f = win::fopen(name.c_str(), "wxp");
    if (!f) {
        KOR_LIBLOG(1, KOR_LOG_ERROR, "Error writing new session to disk : could not create file " << name);
        return 0;
    }
    if (PEM_write_SSL_SESSION(f, session) == 1)
        KOR_LIBLOG(6, KOR_LOG_DEBUG, "Wrote new session on disk : file " << name);
    else
        KOR_LIBLOG(1, KOR_LOG_ERROR, "Error writing new session on disk : could not write contents to file " << name);
    std::fclose(f);
    // The session is only written out; returning 0 keeps no reference.
    return 0;
}

// Finds a session the server does not hold in memory in its file; with copy at 0 the returned
// session is handed to OpenSSL without an extra reference. A missing or unreadable file gives
// null, which means a full handshake.
SSL_SESSION* ConnectionPolicyEncrypted::OnSLL_get_session(SSL* ssl, const unsigned char* id, int idLen, int* copy)
{
    *copy = 0;
    std::string name = sessionFile(sessionDirOf(ssl), id, static_cast<unsigned>(idLen < 0 ? 0 : idLen));
    FILE* f = win::fopen(name.c_str(), "rp");
    if (!f) {
        KOR_LIBLOG(1, KOR_LOG_ERROR, "Error getting session file : " << name);
        return nullptr;
    }
    SSL_SESSION* s = PEM_read_SSL_SESSION(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    // Drops PEM errors so a failed read does not disturb the error check of the next SSL call.
    ERR_clear_error();
    if (!s) {
        KOR_LIBLOG(1, KOR_LOG_ERROR, "Error loading session from file : " << name);
        return nullptr;
    }
    KOR_LIBLOG(6, KOR_LOG_DEBUG, "Loaded session from file : " << name);
    return s;
}

void ConnectionPolicyEncrypted::OnSLL_remove_session(SSL_CTX*, SSL_SESSION* session)
{
    // Uses the library directory when set, else the profile's; with neither, nothing is removed.
    const std::string& dir = !gLibrarySessionDir.empty() ? gLibrarySessionDir : gProfileSessionDir;
    if (dir.empty())
        return;
    unsigned len = 0;
    const unsigned char* id = SSL_SESSION_get_id(session, &len);
    std::string name = sessionFile(dir, id, len);
    if (win::remove(name.c_str()) == 0)
        KOR_LIBLOG(6, KOR_LOG_DEBUG, "Removed session from disk : " << name);
    else
        KOR_LIBLOG(6, KOR_LOG_DEBUG, "Error removing session from disk : " << name << ", errno : " << errno);
}

// Removes expired session files from both directories: a file goes once the current time is past
// its session time plus time-out, e.g. created at 1000 with time-out 300 it is removed from 1301
// on. Files that cannot be opened or parsed are kept.
void ConnectionPolicyEncrypted::sessionAcceptClear()
{
    time_t now = std::time(nullptr);
    for (const std::string* dir : {&gLibrarySessionDir, &gProfileSessionDir}) {
        if (dir->empty())
            continue;
        win::WIN32_FIND_DATAA d;
        win::HANDLE h = win::FindFirstFileA((*dir + "\\*.korpem").c_str(), &d);
        if (h == win::INVALID_HANDLE_VALUE)
            continue;
        do {
            std::string name = *dir + "\\" + d.cFileName;
            FILE* f = win::fopen(name.c_str(), "rp");
            if (!f)
                continue;
            SSL_SESSION* s = PEM_read_SSL_SESSION(f, nullptr, nullptr, nullptr);
            std::fclose(f);
            if (!s)
                continue;
            if (now > static_cast<time_t>(SSL_SESSION_get_time(s)) + static_cast<time_t>(SSL_SESSION_get_timeout(s)))
                win::remove(name.c_str());
            SSL_SESSION_free(s);
        } while (win::FindNextFileA(h, &d));
        win::FindClose(h);
    }
    // Drops the parse errors left by skipped files.
    ERR_clear_error();
}

} // namespace KOR
