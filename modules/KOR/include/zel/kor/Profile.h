// Profiles: the parameters of a socket's connections (an owned copy of a
// profilparam_st), the connection policy anchored to them, and the client's
// store of TLS sessions by peer.
#pragma once

#include <openssl/types.h>

struct ssl_session_st;

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "zel/kor.h"
#include "zel/kor/ConnectionPolicy.h"

namespace KOR {

// `timeout` split for select.
struct TimeoutTv {
    uint32_t tv_sec;
    uint32_t tv_usec;
};

// The profile's own copy of the parameters. It begins with a complete
// profilparam_st, whose address can be handed out; its strings and pattern
// point into storage owned here.
class ZEL_EXPORT ProfileParam : public profilparam_st {
public:
    // From a record (NULL: every field zero). Empty strings become NULL.
    explicit ProfileParam(const profilparam_st* record = nullptr);
    ProfileParam(const ProfileParam&) = delete;
    ProfileParam& operator=(const ProfileParam&) = delete;

    // Sets timeout and timeoutTv together.
    void setTimeout(uint32_t milliseconds);

    TimeoutTv timeoutTv{};

private:
    static const char* own(std::string& store, const char* text);

    std::string pattern_;
    std::string caRootFile_;
    std::string caRootPath_;
    std::string certFile_;
    std::string privKeyFile_;
    std::string cipherList_;
    std::string sessionDir_;
};

// One stored TLS session as its DER encoding.
class ZEL_EXPORT SslSessionBlob {
public:
    SslSessionBlob() = default;
    SslSessionBlob(const unsigned char* data, int32_t length);
    SslSessionBlob(const SslSessionBlob& other);
    SslSessionBlob& operator=(const SslSessionBlob& other);
    const unsigned char* data() const { return data_.get(); }
    int32_t length() const { return length_; }

private:
    std::unique_ptr<unsigned char[]> data_;
    int32_t length_ = 0;
};

class ZEL_EXPORT Profile {
public:
    // From a record (NULL allowed), with a fresh ConnectionPolicyUnencrypted
    // anchored to it.
    explicit Profile(const profilparam_st* record = nullptr);
    // Every parameter zero, with a clone of `policy` anchored to it.
    explicit Profile(const ConnectionPolicy& policy);
    ~Profile();
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;

    ConnectionPolicy& connectionPolicy() const;
    // Clones `policy` and anchors the clone; when anchoring throws, the
    // clone goes and the profile keeps its previous policy.
    void connectionPolicy(const ConnectionPolicy& policy);
    ProfileParam& param() const;
    // For an accepted socket's profile: a clone of the listening profile's
    // anchored policy, sharing its TLS context (built from the same
    // parameters) instead of building another one per connection.
    void adoptAnchoredPolicy(const ConnectionPolicy& anchored);

    void setTimeout(uint32_t milliseconds);
    void setWriteBufferLen(uint32_t length);

    // Stores the DER form of `session` under `key`, replacing what was
    // there. KOR_E_SSL_CONTEXT_CONFIG when it cannot be encoded.
    void addSslSession(const std::string& key, struct ssl_session_st* session);
    // A new session decoded from the blob stored under `key` (the caller
    // frees it), or NULL when none is stored or it has expired (the entry
    // then goes).
    struct ssl_session_st* getSslSession(const std::string& key);
    size_t sslSessionCount() const { return sslSessions_.size(); }

private:
    std::unique_ptr<ProfileParam> param_;
    std::unique_ptr<ConnectionPolicy> connectionPolicy_;
    std::map<std::string, SslSessionBlob> sslSessions_;
};

// The session store's key of a connection: "a.b.c.d:port" of its IPv4
// peer; "" when the peer address cannot be had or is not IPv4.
ZEL_EXPORT std::string sslSessionKey(BIO* bio);

} // namespace KOR
