// Connection policies: how every connection of a profile is made (plain,
// TLS, or either followed by a negotiation). A profile owns a clone of the
// policy it was given, anchored to it; a socket calls one operation of that
// policy at each step of a connect, an accept, a sleep or a take-over.
//
// Ownership: a reader/writer handed to connect2, accept3, wakeUpClient or
// waitsleep passes to the operation when it returns (returned or deleted);
// when the operation raises it stays with the caller. A BIO handed to
// accept2 or wakeup passes to the reader/writer the operation creates.
#pragma once

#include <openssl/types.h>

struct ssl_session_st;
#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "zel/kor.h"

namespace KOR {

class Profile;
class ProfileParam;
class ReaderWriter;
class NameValueHash;

class ZEL_EXPORT ConnectionPolicy {
public:
    ConnectionPolicy() = default;
    ConnectionPolicy(const ConnectionPolicy&) = default;
    ConnectionPolicy& operator=(const ConnectionPolicy&) = default;
    virtual ~ConnectionPolicy();

    virtual KorConnectionPolicyType type() const = 0;
    // A new policy of the same class, same profile_, not anchored further.
    virtual ConnectionPolicy* clone() const = 0;
    // Binds the policy to the profile and checks its parameters.
    virtual void anchor(Profile& profile);
    virtual ReaderWriter* connect1(uint64_t sock, const struct sockaddr* addr, int addrLen) = 0;
    virtual ReaderWriter* connect2(ReaderWriter* rw, const connectoptions_st* options) = 0;
    virtual ReaderWriter* accept2(BIO* bio) = 0;
    virtual ReaderWriter* accept3(ReaderWriter* rw) = 0;
    virtual ReaderWriter* wakeup(BIO* bio, KorConnectionMode mode);
    virtual ReaderWriter* wakeUpClient(ReaderWriter* rw);
    virtual ReaderWriter* waitsleep(ReaderWriter* rw) = 0;

    Profile* profile() const { return profile_; }

protected:
    // The pattern checks: patternLen 1 to 3 gives "patternLen: too short ",
    // a length without a buffer "patternBuf: must be set "
    // (KOR_E_PROFILE_PARAM).
    virtual void verifyprofile();
    // A plain reader/writer on `bio` (buffered when the profile has a
    // write buffer); it owns the BIO from then on.
    ReaderWriter* createReaderWriter(BIO* bio);
    // TCP connect of `sock` (blocking, or waiting within the time-out) and
    // a socket BIO over it that never closes the socket.
    static BIO* FuncConnectBIO(uint64_t sock, const struct sockaddr* addr, int addrLen,
                               const ProfileParam& param);
    // The negotiation: the client's request, the client's exchange (the
    // server's mode), the server's exchange (the granted mode).
    static void FuncPopulateNegotiateRequest(ReaderWriter& rw, NameValueHash& hash,
                                             const connectoptions_st* options);
    static KorConnectionMode FuncConnectNegotiate(ReaderWriter& rw, const connectoptions_st* options,
                                                  const ProfileParam& param);
    static KorConnectionMode FuncAcceptNegotiate(ReaderWriter& rw, KorConnectionMode current,
                                                 const ProfileParam& param);

    Profile* profile_ = nullptr;
};

class ZEL_EXPORT ConnectionPolicyUnencrypted : public ConnectionPolicy {
public:
    ConnectionPolicyUnencrypted() = default;
    ConnectionPolicyUnencrypted(const ConnectionPolicyUnencrypted&) = default;
    ConnectionPolicyUnencrypted& operator=(const ConnectionPolicyUnencrypted&) = default;
    ~ConnectionPolicyUnencrypted() override;

    KorConnectionPolicyType type() const override { return KOR_POLICY_UNENCRYPTED; }
    ConnectionPolicy* clone() const override;
    ReaderWriter* connect1(uint64_t sock, const struct sockaddr* addr, int addrLen) override;
    ReaderWriter* connect2(ReaderWriter* rw, const connectoptions_st* options) override;
    ReaderWriter* accept2(BIO* bio) override;
    ReaderWriter* accept3(ReaderWriter* rw) override;
    ReaderWriter* waitsleep(ReaderWriter* rw) override;
};

// TLS: the process-wide settings, the context built from the profile, the
// handshakes and the server session cache on disk.
class ZEL_EXPORT ConnectionPolicyEncrypted : public ConnectionPolicy {
public:
    ConnectionPolicyEncrypted() = default;
    // A copy has no TLS context until it is anchored.
    ConnectionPolicyEncrypted(const ConnectionPolicyEncrypted& other);
    ConnectionPolicyEncrypted& operator=(const ConnectionPolicyEncrypted& other);
    ~ConnectionPolicyEncrypted() override;

    KorConnectionPolicyType type() const override { return KOR_POLICY_ENCRYPTED; }
    ConnectionPolicy* clone() const override;
    // Builds the TLS context from the profile.
    void anchor(Profile& profile) override;
    ReaderWriter* connect1(uint64_t sock, const struct sockaddr* addr, int addrLen) override;
    ReaderWriter* connect2(ReaderWriter* rw, const connectoptions_st* options) override;
    ReaderWriter* accept2(BIO* bio) override;
    ReaderWriter* accept3(ReaderWriter* rw) override;
    ReaderWriter* wakeup(BIO* bio, KorConnectionMode mode) override;
    ReaderWriter* wakeUpClient(ReaderWriter* rw) override;
    ReaderWriter* waitsleep(ReaderWriter* rw) override;

    SSL_CTX* context() const { return context_; }
    // Binds this policy to `profile` with the TLS context of `anchored`
    // (one more reference), without building a new one.
    void shareContext(Profile& profile, const ConnectionPolicyEncrypted& anchored);

    // Process-wide settings, on every KorInit: session directory, session
    // time-out (ms), the DH files for 512-bit and for other key lengths.
    static int init(const char* sessionDir, uint32_t sessionTimeoutMs, const char* dhParamFile512,
                    const char* dhParamFile);
    static void fini();

    // Server session cache callbacks.
    static int OnSLL_new_session(SSL* ssl, struct ssl_session_st* session);
    static struct ssl_session_st* OnSLL_get_session(SSL* ssl, const unsigned char* id, int idLen, int* copy);
    static void OnSLL_remove_session(SSL_CTX* ctx, struct ssl_session_st* session);
    // Raises a handshake failure: the peer's close as KOR_E_SSL_SHUTDOWN
    // (message + " on shutdown"), anything else with the TLS details.
    [[noreturn]] static void setExceptionOnSSLReadWrite(SSL* ssl, KorResult code, const char* message,
                                                        int sslError);

protected:
    void verifyprofile() override;
    ReaderWriter* createReaderWriter(SSL* ssl);
    using ConnectionPolicy::createReaderWriter;
    // TLS client handshake over `bio` (one reference taken for the
    // connection) or over a TCP connection made first.
    SSL* connectSSL(BIO* bio);
    SSL* connectSSL(uint64_t sock, const struct sockaddr* addr, int addrLen);
    // TLS server handshake over `bio`.
    SSL* acceptSSL(BIO* bio);
    // Deletes the session files whose sessions have expired.
    static void sessionAcceptClear();

    SSL_CTX* context_ = nullptr;
};

class ZEL_EXPORT ConnectionPolicyUnencryptedThenNegotiated : public ConnectionPolicyEncrypted {
public:
    KorConnectionPolicyType type() const override { return KOR_POLICY_UNENCRYPTED_THEN_NEGOTIATED; }
    ConnectionPolicy* clone() const override;
    ReaderWriter* connect1(uint64_t sock, const struct sockaddr* addr, int addrLen) override;
    ReaderWriter* connect2(ReaderWriter* rw, const connectoptions_st* options) override;
    ReaderWriter* accept2(BIO* bio) override;
    ReaderWriter* accept3(ReaderWriter* rw) override;

private:
    // A TLS reader/writer on the plain one's connection (client or server
    // role); the plain one then no longer holds its BIO.
    ReaderWriter* convert(ReaderWriter* rw, bool client);
};

class ZEL_EXPORT ConnectionPolicyEncryptedThenNegotiated : public ConnectionPolicyEncrypted {
public:
    KorConnectionPolicyType type() const override { return KOR_POLICY_ENCRYPTED_THEN_NEGOTIATED; }
    ConnectionPolicy* clone() const override;
    ReaderWriter* connect2(ReaderWriter* rw, const connectoptions_st* options) override;
    ReaderWriter* accept3(ReaderWriter* rw) override;

private:
    // A plain reader/writer on the TLS one's connection, after the close
    // exchange.
    ReaderWriter* convert(ReaderWriter* rw);
};

} // namespace KOR
