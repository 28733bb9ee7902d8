// Profiles: the owned parameter copy, the policy replacement rule, the
// client session store and its key.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "zel/kor/Exception.h"
#include "zel/kor/Profile.h"

namespace {

using KOR::Exception;
using KOR::Profile;

TEST(ProfileTest, NullRecordGivesZeroParameters)
{
    Profile p;
    const KOR::ProfileParam& q = p.param();
    // A profile made without a record must hold an all-zero parameter block, compared byte by byte
    // with a zeroed struct.
    profilparam_st zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(static_cast<const profilparam_st*>(&q), &zero, sizeof zero), 0);
    EXPECT_EQ(q.timeoutTv.tv_sec, 0u);
    EXPECT_EQ(q.timeoutTv.tv_usec, 0u);
    // The default policy is unencrypted and already anchored to this profile.
    EXPECT_EQ(p.connectionPolicy().type(), KOR_POLICY_UNENCRYPTED);
    EXPECT_EQ(p.connectionPolicy().profile(), &p);
}

TEST(ProfileTest, RecordIsCopiedWithItsStrings)
{
    char ca[] = "ca.pem", cipher[] = "HIGH", dir[] = "/tmp/s";
    // The pattern has an embedded NUL, so it must be copied by its length, not as a C string.
    char pattern[] = {'p', 's', 't', '\0', '0', 'x'};
    profilparam_st r;
    std::memset(&r, 0, sizeof r);
    r.maxNegoDataLen = 1000;
    r.writeBufferLen = 32768;
    r.patternBuf = pattern;
    r.patternLen = 6;
    r.timeout = 1500;
    r.Method = 2;
    r.CARootFile = ca;
    r.CARootPath = "";
    r.CertFile = nullptr;
    r.cipherList = cipher;
    r.verifyDepth = -3;
    r.clientSessionCache = 1;
    r.sessionDir = dir;
    r.sessionDirPort = 4433;
    // The profile copies the record and every string it points to. The source buffers are
    // overwritten right after, to show the copy does not share them.
    Profile p(&r);
    std::memset(pattern, 0, sizeof pattern);
    std::strcpy(ca, "xx");
    const KOR::ProfileParam& q = p.param();
    EXPECT_EQ(q.maxNegoDataLen, 1000u);
    EXPECT_EQ(q.writeBufferLen, 32768u);
    ASSERT_EQ(q.patternLen, 6u);
    EXPECT_EQ(std::memcmp(q.patternBuf, "pst\0" "0x", 6), 0);
    EXPECT_STREQ(q.CARootFile, "ca.pem");
    // An empty CARootPath becomes null in the copy.
    EXPECT_EQ(q.CARootPath, nullptr);
    EXPECT_EQ(q.CertFile, nullptr);
    EXPECT_STREQ(q.cipherList, "HIGH");
    EXPECT_STREQ(q.sessionDir, "/tmp/s");
    EXPECT_EQ(q.sessionDirPort, 4433);
    EXPECT_EQ(q.Method, 2u);
    EXPECT_EQ(q.verifyDepth, -3);
    EXPECT_EQ(q.clientSessionCache, 1u);
    // timeout is in milliseconds and is split into timeoutTv: 1500 ms gives 1 s and 500000 µs.
    // setTimeout(999) below gives 0 s and 999000 µs.
    EXPECT_EQ(q.timeoutTv.tv_sec, 1u);
    EXPECT_EQ(q.timeoutTv.tv_usec, 500000u);
    p.setTimeout(999);
    // q refers into the profile, so changes made through the setters show through it without
    // calling param() again.
    EXPECT_EQ(q.timeout, 999u);
    EXPECT_EQ(q.timeoutTv.tv_sec, 0u);
    EXPECT_EQ(q.timeoutTv.tv_usec, 999000u);
    p.setWriteBufferLen(7);
    EXPECT_EQ(q.writeBufferLen, 7u);
}

TEST(ProfileTest, PatternChecks)
{
    char pattern[] = "pst0x";
    const struct {
        uint32_t len;
        bool withBuffer;
        const char* error;
    } rows[] = {
        {0, false, nullptr},
        {3, true, "patternLen: too short "},
        {1, true, "patternLen: too short "},
        {4, true, nullptr},
        {5, false, "patternBuf: must be set "},
    };
    for (const auto& row : rows) {
        profilparam_st r;
        std::memset(&r, 0, sizeof r);
        r.patternLen = row.len;
        r.patternBuf = row.withBuffer ? pattern : nullptr;
        // The copy drops a length without a buffer; the policy checks what the
        // profile holds, so check a record-less profile's policy on the copy.
        try {
            Profile p(&r);
            p.param().patternLen = row.len;
            if (!row.withBuffer)
                p.param().patternBuf = nullptr;
            // Setting a policy runs the pattern checks on the parameters the profile holds.
            // Lengths 1 and 3 are too short, 4 passes, 0 without a buffer passes, and 5 without a
            // buffer fails.
            p.connectionPolicy(KOR::ConnectionPolicyUnencrypted());
            EXPECT_EQ(row.error, nullptr) << row.len;
        } catch (const Exception& e) {
            ASSERT_NE(row.error, nullptr) << row.len;
            EXPECT_EQ(e.result(), KOR_E_PROFILE_PARAM);
            EXPECT_EQ(e.errorClass(), Exception::ERROR_CLASS_KOR);
            // Only the message prefix is matched, since more text follows it.
            EXPECT_EQ(e.message().rfind(row.error, 0), 0u) << e.message();
        }
    }
}

// A policy whose anchoring fails, to check the replacement rule.
class FailingPolicy : public KOR::ConnectionPolicyUnencrypted {
public:
    // clone returns the derived type, so the copy the profile makes also refuses to anchor.
    KOR::ConnectionPolicy* clone() const override { return new FailingPolicy(*this); }
    void anchor(Profile&) override
    {
        KOR_RAISE(KOR_E_PROFILE_PARAM, "refused", Exception::ERROR_CLASS_KOR);
    }
};

// The new policy is cloned and anchored before it replaces the old one. When anchoring raises, the
// old policy object stays, at the same address.
TEST(ProfileTest, FailedReplacementKeepsThePolicy)
{
    Profile p;
    KOR::ConnectionPolicy* before = &p.connectionPolicy();
    EXPECT_THROW(p.connectionPolicy(FailingPolicy()), Exception);
    EXPECT_EQ(&p.connectionPolicy(), before);
    // Building a profile from a refusing policy raises as well.
    EXPECT_THROW(Profile{FailingPolicy()}, Exception);
    KOR::ConnectionPolicyUnencrypted plain;
    p.connectionPolicy(plain);
    // The profile anchors a clone of its own, not the object passed in, so the caller's policy
    // keeps a null profile.
    EXPECT_NE(&p.connectionPolicy(), &plain);
    EXPECT_EQ(p.connectionPolicy().profile(), &p);
    EXPECT_EQ(plain.profile(), nullptr);
    Profile fromPolicy(plain);
    EXPECT_EQ(fromPolicy.connectionPolicy().profile(), &fromPolicy);
    // A profile built from a policy alone has zeroed parameters.
    EXPECT_EQ(fromPolicy.param().timeout, 0u);
}

// A session object of our own making, encodable by the TLS library.
SSL_SESSION* makeSession(unsigned char idByte, long created, long timeout)
{
    // Each session gets TLS 1.2, the first cipher of a shared context, a 32-byte id filled with
    // idByte, and a fixed master key, so the TLS library can encode it. The id byte lets the tests
    // tell sessions apart.
    SSL_SESSION* s = SSL_SESSION_new();
    SSL_SESSION_set_protocol_version(s, TLS1_2_VERSION);
    // The context is static and made once, only to look up a cipher for every session.
    static SSL_CTX* ctx = SSL_CTX_new(TLS_method());
    static const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(SSL_CTX_get_ciphers(ctx), 0);
    SSL_SESSION_set_cipher(s, cipher);
    unsigned char id[32], key[48];
    std::memset(id, idByte, sizeof id);
    std::memset(key, 0x5a, sizeof key);
    SSL_SESSION_set1_id(s, id, sizeof id);
    SSL_SESSION_set1_master_key(s, key, sizeof key);
    SSL_SESSION_set_time(s, created);
    SSL_SESSION_set_timeout(s, timeout);
    return s;
}

unsigned char idOf(SSL_SESSION* s)
{
    unsigned int len = 0;
    const unsigned char* id = SSL_SESSION_get_id(s, &len);
    // Returns the first id byte, or 0 when the session has no id.
    return len ? id[0] : 0;
}

TEST(ProfileTest, SessionStore)
{
    Profile p;
    long now = static_cast<long>(std::time(nullptr));
    SSL_SESSION* a = makeSession(1, now, 300);
    SSL_SESSION* b = makeSession(2, now, 300);
    // A second add under the same key replaces the first, so the count stays 1 and the stored id
    // is 2.
    p.addSslSession("k", a);
    p.addSslSession("k", b);
    EXPECT_EQ(p.sslSessionCount(), 1u);
    // The caller frees what getSslSession returns. A second get still finds the session, so
    // reading does not remove it.
    SSL_SESSION* got = p.getSslSession("k");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(idOf(got), 2);
    SSL_SESSION_free(got);
    got = p.getSslSession("k");
    ASSERT_NE(got, nullptr);
    SSL_SESSION_free(got);
    EXPECT_EQ(p.getSslSession("never"), nullptr);
    EXPECT_EQ(p.sslSessionCount(), 1u);
    // An empty key is stored like any other.
    p.addSslSession("", a);
    got = p.getSslSession("");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(idOf(got), 1);
    SSL_SESSION_free(got);
    SSL_SESSION_free(a);
    SSL_SESSION_free(b);
}

// Each row sets a creation time and a timeout in seconds. "expired" ends 700 s ago. 2200000000 +
// 300 lies past the 32-bit signed range, and now + 0x7fffffff must not wrap into the past.
TEST(ProfileTest, ExpiryIsSummedWithoutWrapping)
{
    Profile p;
    long now = static_cast<long>(std::time(nullptr));
    const struct {
        const char* key;
        long created;
        long timeout;
        bool alive;
    } rows[] = {
        {"expired", now - 1000, 300, false},
        {"fresh", now - 10, 300, true},
        {"after-2038", 2200000000L, 300, true},
        {"long-timeout", now, 0x7fffffffL, true},
    };
    for (const auto& r : rows) {
        SSL_SESSION* s = makeSession(3, r.created, r.timeout);
        p.addSslSession(r.key, s);
        // The test frees its session right after adding it and later still gets one back, so the
        // store does not depend on this pointer.
        SSL_SESSION_free(s);
    }
    for (const auto& r : rows) {
        SSL_SESSION* got = p.getSslSession(r.key);
        // An expired session is not returned, even on a second get. A count of 3 shows its entry
        // was removed while the three live ones stayed.
        EXPECT_EQ(got != nullptr, r.alive) << r.key;
        SSL_SESSION_free(got);
        if (!r.alive) {
            EXPECT_EQ(p.getSslSession(r.key), nullptr) << r.key;
        }
    }
    EXPECT_EQ(p.sslSessionCount(), 3u);
}

TEST(ProfileTest, KeyWithoutAnIpv4Peer)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // With BIO_NOCLOSE the descriptor stays with the test, which closes it after freeing the BIO.
    BIO* bio = BIO_new_socket(fd, BIO_NOCLOSE);
    // An unconnected IPv4 socket, a Unix socket pair and an IPv6 loopback connection each give an
    // empty key.
    EXPECT_EQ(KOR::sslSessionKey(bio), "");
    BIO_free(bio);
    close(fd);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    bio = BIO_new_socket(pair[0], BIO_NOCLOSE);
    EXPECT_EQ(KOR::sslSessionKey(bio), "");
    BIO_free(bio);
    close(pair[0]);
    close(pair[1]);
    int fd6 = socket(AF_INET6, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd6, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_loopback;
    ASSERT_EQ(bind(fd6, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(listen(fd6, 1), 0);
    socklen_t len = sizeof any;
    // The bind used port 0, so getsockname reads back the port the system chose before the client
    // connects to it.
    getsockname(fd6, reinterpret_cast<sockaddr*>(&any), &len);
    int c = socket(AF_INET6, SOCK_STREAM, 0);
    ASSERT_EQ(connect(c, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    bio = BIO_new_socket(c, BIO_NOCLOSE);
    EXPECT_EQ(KOR::sslSessionKey(bio), "");
    BIO_free(bio);
    close(c);
    close(fd6);
}

} // namespace

extern "C" {
// These functions report the struct sizes, offsets and enum size seen by a C compiler. Comparing
// them with sizeof and offsetof here shows whether the C and C++ views of the header agree.
size_t kor_c_profilparam_size(void);
size_t kor_c_profilparam_port_offset(void);
size_t kor_c_profilparam_cipher_offset(void);
size_t kor_c_connectoptions_size(void);
size_t kor_c_enum_size(void);
}

namespace {

TEST(FlatHeaderTest, SameLayoutInCAndCxx)
{
    EXPECT_EQ(kor_c_profilparam_size(), sizeof(profilparam_st));
    EXPECT_EQ(kor_c_profilparam_port_offset(), offsetof(profilparam_st, sessionDirPort));
    EXPECT_EQ(kor_c_profilparam_cipher_offset(), offsetof(profilparam_st, cipherList));
    EXPECT_EQ(kor_c_connectoptions_size(), sizeof(connectoptions_st));
    // The enum takes 4 bytes in C.
    EXPECT_EQ(kor_c_enum_size(), 4u);
    // natural alignment on a 64-bit system: 24 fields in 160 bytes
    EXPECT_EQ(sizeof(profilparam_st), 160u);
    EXPECT_EQ(offsetof(profilparam_st, sessionDirPort), 152u);
    EXPECT_EQ(sizeof(connectoptions_st), 16u);
}

} // namespace
