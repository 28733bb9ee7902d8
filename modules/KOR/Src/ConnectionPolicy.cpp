// Connection policies.
#include "zel/kor/ConnectionPolicy.h"

#include "zel/kor/Exception.h"
#include "zel/kor/Profile.h"

namespace KOR {

namespace {

[[noreturn]] void notAvailable(const char* what)
{
    KOR_RAISE(KOR_ERROR, std::string(what) + ": not available in this build",
              Exception::ERROR_CLASS_KOR);
}

} // namespace

ConnectionPolicy::~ConnectionPolicy() = default;

void ConnectionPolicy::anchor(Profile& profile)
{
    profile_ = &profile;
    verifyprofile();
}

void ConnectionPolicy::verifyprofile()
{
    const ProfileParam& p = profile_->param();
    if (p.patternLen >= 1 && p.patternLen <= 3)
        KOR_RAISE(KOR_E_PROFILE_PARAM, "patternLen: too short ", Exception::ERROR_CLASS_KOR);
    if (p.patternLen != 0 && p.patternBuf == nullptr)
        KOR_RAISE(KOR_E_PROFILE_PARAM, "patternBuf: must be set ", Exception::ERROR_CLASS_KOR);
}

ReaderWriter* ConnectionPolicy::wakeup(BIO*, KorConnectionMode)
{
    notAvailable("wakeup");
}

ReaderWriter* ConnectionPolicy::wakeUpClient(ReaderWriter* rw)
{
    return rw;
}

ConnectionPolicyUnencrypted::~ConnectionPolicyUnencrypted() = default;

ConnectionPolicy* ConnectionPolicyUnencrypted::clone() const
{
    return new ConnectionPolicyUnencrypted(*this);
}

ReaderWriter* ConnectionPolicyUnencrypted::connect1(uint64_t, const struct sockaddr*, int)
{
    notAvailable("connect1");
}

ReaderWriter* ConnectionPolicyUnencrypted::connect2(ReaderWriter*, const connectoptions_st*)
{
    notAvailable("connect2");
}

ReaderWriter* ConnectionPolicyUnencrypted::accept2(BIO*)
{
    notAvailable("accept2");
}

ReaderWriter* ConnectionPolicyUnencrypted::accept3(ReaderWriter*)
{
    notAvailable("accept3");
}

ReaderWriter* ConnectionPolicyUnencrypted::waitsleep(ReaderWriter* rw)
{
    return rw;
}

} // namespace KOR
