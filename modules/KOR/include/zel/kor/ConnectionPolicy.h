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
#include <sys/socket.h>

#include <cstdint>

#include "zel/kor.h"

namespace KOR {

class Profile;
class ReaderWriter;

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

} // namespace KOR
