// The negotiated policies' steps that need the negotiation frame.
#include "zel/kor/ConnectionPolicy.h"
#include "zel/kor/Exception.h"

namespace KOR {

namespace {

[[noreturn]] void notAvailable(const char* what)
{
    KOR_RAISE(KOR_ERROR, std::string(what) + ": negotiation not available in this build",
              Exception::ERROR_CLASS_KOR);
}

} // namespace

ReaderWriter* ConnectionPolicyUnencryptedThenNegotiated::connect2(ReaderWriter*, const connectoptions_st*)
{
    notAvailable("connect2");
}

ReaderWriter* ConnectionPolicyUnencryptedThenNegotiated::accept3(ReaderWriter*)
{
    notAvailable("accept3");
}

ReaderWriter* ConnectionPolicyEncryptedThenNegotiated::connect2(ReaderWriter*, const connectoptions_st*)
{
    notAvailable("connect2");
}

ReaderWriter* ConnectionPolicyEncryptedThenNegotiated::accept3(ReaderWriter*)
{
    notAvailable("accept3");
}

} // namespace KOR
