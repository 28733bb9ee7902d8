// The request kinds the factory makes. Push, pull and remove take their
// work from the request base until their own steps exist; the iterate
// request is not implemented by design.
#pragma once

#include "detcontrolv2.h"

class DETPushV2 : public DETControlV2 {
public:
    DETPushV2() { requestKind = 0; }
};

class DETPullV2 : public DETControlV2 {
public:
    DETPullV2() { requestKind = 1; }
};

class DETRemoveV2 : public DETControlV2 {
public:
    DETRemoveV2() { requestKind = 2; }
};

class DETIterateV2 : public DETControlV2 {
public:
    uint32_t Action(const char*) override { return Av::DETEx::keUnimplemented; }
};
