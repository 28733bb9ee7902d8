// DETBaseExImpl: the vendor object a host gets from DETBaseExCreate. It
// holds at most one transaction (one request) and forwards every slot to
// it; a slot without an open transaction answers keNoTransaction.
//
// Closing (CloseEx, or OpenEx over a transaction still open) stops the
// request's worker and joins it before the request is deleted. The
// destructor leaves an open request alone: a host closes it first.
#pragma once

#include <stdint.h>

#include "detcontrolv2.h"
#include "zel/interplay/detvendor.h"

using RequestFactoryFn = DETControlV2* (*)(uint32_t transactionType);

// The request of a transaction type (0 push, 1 pull, 2 remove, 3 iterate),
// null for any other type or when it cannot be made.
DETControlV2* RequestFactory(uint32_t transactionType);

class DETBaseExImpl : public Av::DETEx::DETBaseEx {
public:
    explicit DETBaseExImpl(RequestFactoryFn factory = RequestFactory) : factory_(factory) {}
    ~DETBaseExImpl() override = default;
    DETBaseExImpl(const DETBaseExImpl&) = delete;
    DETBaseExImpl& operator=(const DETBaseExImpl&) = delete;

    uint32_t QueryVersionEx(uint32_t* version) override;
    uint32_t OpenEx(uint32_t transactionType) override;
    uint32_t ActionEx(const char* requestXml) override;
    uint32_t CloseEx() override;
    uint32_t GetResultEx(char* buffer, uint32_t* length) override;
    uint32_t GetErrorEx(char* buffer, uint32_t* length) override;
    uint32_t GetStatusEx(Av::DETEx::DETStatusRecord* status) override;
    uint32_t ReservedEx1(void* argument) override;
    uint32_t ReservedEx2(void* argument) override;
    uint32_t ReservedEx3(void* argument) override;

    DETControlV2* Request() const { return request_; }

private:
    void Close();
    RequestFactoryFn factory_;
    DETControlV2* request_ = nullptr;
};
