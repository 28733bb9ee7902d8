// Fuzz entry point: the hand-over text a child reads from its environment.
#include <cstddef>
#include <cstdint>
#include <string>

#include "zel/kor/Info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    info_st info;
    KOR::parseInfoText(std::string(reinterpret_cast<const char*>(data), size), info);
    (void)KOR::infoText(info);
    return 0;
}
