// Fuzzed bytes as the service's reply to every call the library makes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "reply.h"

namespace {

bool overField(const std::string& s) { return s.size() > avidws::kMaxField; }

} // namespace

// Each input is tried as the reply to every operation in turn. Any broken rule traps, and the
// fuzzer reports that as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (avidws::Op op : avidws::kAllOps) {
        // A fresh reply and reason for each operation, so nothing left over from the previous
        // operation can mask or cause a trap.
        avidws::Reply reply;
        std::string why;
        // The fuzzer's bytes are passed with their size, since they need not end in a zero byte.
        if (avidws::readReply(op, reinterpret_cast<const char*>(data), size, &reply, &why)) {
            if (op == avidws::Op::CheckLocalHost && reply.rc == 0 && reply.workgroupName.empty())
                __builtin_trap(); // a success always names the workgroup
            // True when a decoded string is longer than avidws::kMaxField, so any oversized field
            // the parser lets through stops the run.
            if (overField(reply.workgroupName) || overField(reply.hostName))
                __builtin_trap();
            if (reply.rc != 0 && (!reply.profiles.empty() || !reply.assets.empty() || !reply.files.empty() ||
                                  !reply.reservations.empty()))
                __builtin_trap(); // a failure carries no result
            if ((op == avidws::Op::SetAttributes || op == avidws::Op::DeleteAsset) &&
                (!reply.assets.empty() || !reply.files.empty() || !reply.profiles.empty() ||
                 !reply.reservations.empty()))
                __builtin_trap(); // these operations answer no result elements
            // Only the reservation list is held to kMaxItems here. Other lists are checked element
            // by element.
            if (reply.reservations.size() > avidws::kMaxItems)
                __builtin_trap();
            for (const avidws::Reservation& r : reply.reservations)
                if (overField(r.user) || overField(r.expiry) || overField(r.target))
                    __builtin_trap();
            for (const avidws::Profile& p : reply.profiles)
                if (p.name.empty() || overField(p.name) || overField(p.resolution))
                    __builtin_trap();
            for (const avidws::Asset& a : reply.assets) {
                if (a.attributes.size() > avidws::kMaxAttributes)
                    __builtin_trap();
                // Each attribute's group must be 0 or 1, and its name must be non-empty and within
                // the field limit.
                for (const avidws::Attribute& at : a.attributes)
                    if ((at.group != 0 && at.group != 1) || at.name.empty() || overField(at.name) ||
                        overField(at.value))
                        __builtin_trap();
            }
            // A file needs a mobId and a path, an available flag of 0 or 1, and a size that is not
            // negative.
            for (const avidws::File& f : reply.files)
                if (f.mobId.empty() || f.path.empty() || (f.available != 0 && f.available != 1) || f.size < 0 ||
                    overField(f.path))
                    __builtin_trap();
        } else if (why.empty()) {
            __builtin_trap(); // a refusal always says why
        }
    }
    // Always 0: findings come only from the traps above.
    return 0;
}
