// The request kinds the factory makes, on the request base: the push
// request (detpushv2.h), the pull request (detpullv2.h) and the remove
// request (detremove.cpp). The iterate request is not implemented by design.
#pragma once

#include <set>

#include "detcontrolv2.h"
#include "detpullv2.h"
#include "detpushv2.h"

namespace ZEL {
class IArchiveObjectList;
} // namespace ZEL

class DETRemoveV2 : public DETControlV2 {
public:
    DETRemoveV2() { requestKind = 2; }
    // The removal of media files from the asset's bundle: no job, every
    // removal is an immediate call (detremove.cpp).
    ~DETRemoveV2() override;
    // Enters the bundle and removes the child carrying each entry's MOB ID:
    // 0 when the loop ran, 9 when the bundle cannot be entered, 12 when the
    // bundle cannot be listed, a child cannot be asked about, or a removal
    // fails (removals done stay done).
    uint32_t CreateZELJob() override;
    // Removes the bundle when nothing is left in it but its AAF file (which
    // goes first) or nothing at all: 0, or 15 when it cannot be listed.
    uint32_t PostProcessing() override;
    // The child of the bundle (not an AAF file, not removed by this request)
    // whose first instance carries the entry's MOB ID, compared ignoring
    // ASCII case: 1 with workingObject moved onto it, 0 when none does, -1
    // when a call failed (logged).
    int GetZELObj(ZEL::IArchiveObjectList* children, uint32_t index);

private:
    std::set<int64_t> removed_;  // object nodes this request removed
};

class DETIterateV2 : public DETControlV2 {
public:
    uint32_t Action(const char*) override { return Av::DETEx::keUnimplemented; }
};
