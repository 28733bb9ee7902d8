// Fuzz entry point: a peer's negotiation message body, as the server and
// the client read it.
#include <cstddef>
#include <cstdint>

#include "zel/kor/NameValueHash.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KOR::NameValueHash hash;
    if (hash.parseBody(reinterpret_cast<const char*>(data), size)) {
        std::string mode = hash.text("MODE");
        (void)KOR::FromStringClientToServer(mode);
        (void)KOR::FromStringServerToClient(mode);
        (void)hash.serialize();
    }
    return 0;
}
