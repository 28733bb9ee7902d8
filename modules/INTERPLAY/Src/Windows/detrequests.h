// The request kinds the factory makes. The pull request is its own
// (detpullv2.h); push and remove run the request base and, until their own
// jobs exist, a request that reaches its job fails (12) rather than report
// a success with nothing done. The iterate request is not implemented by
// design.
#pragma once

#include "detcontrolv2.h"
#include "detpullv2.h"

class DETPushV2 : public DETControlV2 {
public:
    DETPushV2() { requestKind = 0; }
    uint32_t CreateZELJob() override { return Av::DETEx::keSessionFailed; }
};

class DETRemoveV2 : public DETControlV2 {
public:
    DETRemoveV2() { requestKind = 2; }
    uint32_t CreateZELJob() override { return Av::DETEx::keSessionFailed; }
};

class DETIterateV2 : public DETControlV2 {
public:
    uint32_t Action(const char*) override { return Av::DETEx::keUnimplemented; }
};
