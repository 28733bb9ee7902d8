// Profiles, their parameters and the client session store.
#include "zel/kor/Profile.h"

#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <cassert>
#include <cstring>
#include <ctime>

#include "zel/kor/Exception.h"
#include "zel/win/winsock.h"

namespace KOR {

// The object is itself a profilparam_st. Its C part is zeroed, then filled from record. Strings
// and the pattern are copied into owned members, so record need not outlive this object.
ProfileParam::ProfileParam(const profilparam_st* record)
{
    profilparam_st& raw = *this;
    std::memset(&raw, 0, sizeof raw);
    if (!record)
        return;
    maxNegoDataLen = record->maxNegoDataLen;
    negoCb = record->negoCb;
    negoCbData = record->negoCbData;
    writeBufferLen = record->writeBufferLen;
    // own turns a null or empty string into a null pointer.
    CARootFile = own(caRootFile_, record->CARootFile);
    CARootPath = own(caRootPath_, record->CARootPath);
    CertFile = own(certFile_, record->CertFile);
    PrivKeyFile = own(privKeyFile_, record->PrivKeyFile);
    cipherList = own(cipherList_, record->cipherList);
    // The pattern is copied only when both the buffer and the length are set. Otherwise patternBuf
    // stays null and patternLen stays 0.
    if (record->patternBuf && record->patternLen != 0) {
        pattern_.assign(record->patternBuf, record->patternLen);
        patternLen = record->patternLen;
        patternBuf = pattern_.data();
    }
    passwordCb = record->passwordCb;
    nonBlocking = record->nonBlocking;
    setTimeout(record->timeout);
    Method = record->Method;
    sslOptions = record->sslOptions;
    clientSessionCache = record->clientSessionCache;
    serverSessionCache = record->serverSessionCache;
    noInternalSessionCache = record->noInternalSessionCache;
    verifyPeer = record->verifyPeer;
    verifyDepth = record->verifyDepth;
    verifyCb = record->verifyCb;
    sessionDir = own(sessionDir_, record->sessionDir);
    sessionDirPort = record->sessionDirPort;
}

// The returned pointer points into store and stays valid until store is changed.
const char* ProfileParam::own(std::string& store, const char* text)
{
    if (!text || !*text)
        return nullptr;
    store = text;
    return store.c_str();
}

void ProfileParam::setTimeout(uint32_t milliseconds)
{
    timeout = milliseconds;
    // Keeps the timeval consistent with the milliseconds. For example, 2500 becomes 2 s and 500000
    // µs.
    timeoutTv.tv_sec = milliseconds / 1000;
    timeoutTv.tv_usec = (milliseconds % 1000) * 1000;
}

// A deep copy of the bytes. A length of 0 or less gives an empty blob with no data.
SslSessionBlob::SslSessionBlob(const unsigned char* data, int32_t length) : length_(length)
{
    if (length_ > 0) {
        data_.reset(new unsigned char[static_cast<size_t>(length_)]);
        std::memcpy(data_.get(), data, static_cast<size_t>(length_));
    } else {
        length_ = 0;
    }
}

SslSessionBlob::SslSessionBlob(const SslSessionBlob& other)
    : SslSessionBlob(other.data_.get(), other.length_)
{
}

// Copies into a temporary first, so a failed allocation leaves this blob unchanged.
SslSessionBlob& SslSessionBlob::operator=(const SslSessionBlob& other)
{
    if (this != &other) {
        SslSessionBlob copy(other);
        data_ = std::move(copy.data_);
        length_ = copy.length_;
    }
    return *this;
}

// A profile built from a record starts with an unencrypted connection policy.
Profile::Profile(const profilparam_st* record)
    : param_(std::make_unique<ProfileParam>(record)),
      connectionPolicy_(std::make_unique<ConnectionPolicyUnencrypted>())
{
    // Ties the policy to this profile.
    connectionPolicy_->anchor(*this);
}

// A profile built from a policy gets all-zero parameters and its own clone of that policy.
Profile::Profile(const ConnectionPolicy& policy)
    : param_(std::make_unique<ProfileParam>(nullptr)), connectionPolicy_(policy.clone())
{
    connectionPolicy_->anchor(*this);
}

Profile::~Profile() = default;

ConnectionPolicy& Profile::connectionPolicy() const
{
    assert(connectionPolicy_);
    return *connectionPolicy_;
}

// The clone is anchored before any swap. Any exception from destroying the old policy is
// swallowed, so the new policy stays in place.
void Profile::connectionPolicy(const ConnectionPolicy& policy)
{
    std::unique_ptr<ConnectionPolicy> clone(policy.clone());
    clone->anchor(*this); // on failure the clone goes and the old policy stays
    std::unique_ptr<ConnectionPolicy> old = std::move(connectionPolicy_);
    connectionPolicy_ = std::move(clone);
    try {
        old.reset();
    } catch (...) {
    }
}

// An encrypted clone whose source has a context shares that context instead of being anchored
// anew. Every other clone is anchored.
void Profile::adoptAnchoredPolicy(const ConnectionPolicy& anchored)
{
    std::unique_ptr<ConnectionPolicy> clone(anchored.clone());
    auto* encrypted = dynamic_cast<ConnectionPolicyEncrypted*>(clone.get());
    if (encrypted && static_cast<const ConnectionPolicyEncrypted&>(anchored).context())
        encrypted->shareContext(*this, static_cast<const ConnectionPolicyEncrypted&>(anchored));
    else
        clone->anchor(*this);
    connectionPolicy_ = std::move(clone);
}

ProfileParam& Profile::param() const
{
    assert(param_);
    return *param_;
}

void Profile::setTimeout(uint32_t milliseconds)
{
    param().setTimeout(milliseconds);
}

void Profile::setWriteBufferLen(uint32_t length)
{
    param().writeBufferLen = length;
}

void Profile::addSslSession(const std::string& key, SSL_SESSION* session)
{
    // The first call only measures the DER size; the second writes the bytes and advances p.
    int length = i2d_SSL_SESSION(session, nullptr);
    if (length <= 0)
        KOR_RAISE(KOR_E_SSL_CONTEXT_CONFIG, "i2d_SSL_SESSION() failed",
                  Exception::ERROR_CLASS_SSL);
    std::unique_ptr<unsigned char[]> der(new unsigned char[static_cast<size_t>(length)]);
    unsigned char* p = der.get();
    if (i2d_SSL_SESSION(session, &p) != length)
        KOR_RAISE(KOR_E_SSL_CONTEXT_CONFIG, "i2d_SSL_SESSION() failed (2)",
                  Exception::ERROR_CLASS_SSL);
    // Replaces any blob already stored under this key.
    sslSessions_[key] = SslSessionBlob(der.get(), length);
}

SSL_SESSION* Profile::getSslSession(const std::string& key)
{
    auto it = sslSessions_.find(key);
    if (it == sslSessions_.end())
        return nullptr;
    const unsigned char* p = it->second.data();
    // An empty blob also yields a null session and is erased.
    SSL_SESSION* session = p ? d2i_SSL_SESSION(nullptr, &p, it->second.length()) : nullptr;
    if (!session) {
        // Not a blob this store made: it can never be used.
        sslSessions_.erase(it);
        return nullptr;
    }
    // 64-bit sum: a creation time after 2038 or a long time-out must not
    // wrap into the past.
    time_t expiry = static_cast<time_t>(SSL_SESSION_get_time(session)) +
                    static_cast<time_t>(SSL_SESSION_get_timeout(session));
    // An expired session is freed and forgotten. A live one is a new object that the caller owns
    // and must free.
    if (std::time(nullptr) > expiry) {
        SSL_SESSION_free(session);
        sslSessions_.erase(it);
        return nullptr;
    }
    return session;
}

// Builds the session key "a.b.c.d:port" from the peer's IPv4 address. It is empty when there is no
// descriptor, getpeername fails, or the peer is not IPv4.
std::string sslSessionKey(BIO* bio)
{
    int fd = -1;
    if (BIO_get_fd(bio, &fd) < 0 || fd < 0)
        return std::string();
    struct sockaddr_in peer {};
    int len = sizeof peer;
    if (win::getpeername(static_cast<win::SOCKET>(fd), reinterpret_cast<struct sockaddr*>(&peer),
                         &len) != 0 ||
        peer.sin_family != AF_INET)
        return std::string();
    const char* dotted = win::inet_ntoa(peer.sin_addr);
    // If inet_ntoa fails, the key becomes the raw four address bytes, without a port.
    if (!dotted)
        return std::string(reinterpret_cast<const char*>(&peer.sin_addr), 4);
    return std::string(dotted) + ":" + std::to_string(ntohs(peer.sin_port));
}

} // namespace KOR
