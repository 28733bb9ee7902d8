// The request kinds the factory makes. Push, pull and remove run the
// request base; until their own jobs exist, a request that reaches its job
// fails (12) rather than report a success with nothing done. The iterate
// request is not implemented by design.
#pragma once

#include "detcontrolv2.h"
#include "detpushv2.h"

class DETPullV2 : public DETControlV2 {
public:
    DETPullV2() { requestKind = 1; }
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
