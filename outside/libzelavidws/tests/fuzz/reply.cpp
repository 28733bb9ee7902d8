// Fuzzed bytes as the service's reply to every call the library makes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (avidws::Op op : avidws::kAllOps) {
        avidws::Reply reply;
        std::string why;
        if (avidws::readReply(op, reinterpret_cast<const char*>(data), size, &reply, &why)) {
            if (reply.rc == 0 && reply.workgroupName.empty())
                __builtin_trap(); // a success always names the workgroup
            if (reply.workgroupName.size() > avidws::kMaxField || reply.hostName.size() > avidws::kMaxField)
                __builtin_trap();
        } else if (why.empty()) {
            __builtin_trap(); // a refusal always says why
        }
    }
    return 0;
}
