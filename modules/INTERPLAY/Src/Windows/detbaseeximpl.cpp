// The facade, the request factory and the library's one export.
#include "detbaseeximpl.h"

#include <new>

#include "detrequests.h"

using namespace Av::DETEx;

// Maps a transaction type to a newly allocated request that the caller owns (DETBaseExImpl deletes
// it in Close). A throw during allocation or construction also yields null, so OpenEx answers
// keUnimplemented both for an unknown type and for a request that could not be built.
DETControlV2* RequestFactory(uint32_t transactionType)
{
    try {
        switch (transactionType) {
        case kttPush: return new DETPushV2;
        case kttPull: return new DETPullV2;
        case kttRemove: return new DETRemoveV2;
        case kttIterate: return new DETIterateV2;
        default: return nullptr;
        }
    } catch (...) {
        return nullptr;
    }
}

// Dereferences request_ without a check, so callers test it first. Resetting it to null makes
// every slot answer keNoTransaction afterwards.
void DETBaseExImpl::Close()
{
    request_->StopWorker();
    delete request_;
    request_ = nullptr;
}

uint32_t DETBaseExImpl::QueryVersionEx(uint32_t* version)
{
    if (!request_)
        return keNoTransaction;
    // The version pointer is optional: a null pointer still returns keSuccess.
    if (version)
        *version = kDETVersion;
    return keSuccess;
}

uint32_t DETBaseExImpl::OpenEx(uint32_t transactionType)
{
    // Opening over an open transaction closes the old request first, so at most one request exists
    // at a time.
    if (request_)
        Close();
    request_ = factory_(transactionType);
    return request_ ? keSuccess : keUnimplemented;
}

uint32_t DETBaseExImpl::ActionEx(const char* requestXml)
{
    if (!request_)
        return keNoTransaction;
    // An exception from Action does not reach the host. The request is told through ActionFailed,
    // and the slot answers keVendorFailedToStart.
    try {
        return request_->Action(requestXml);
    } catch (...) {
        request_->ActionFailed();
        return keVendorFailedToStart;
    }
}

uint32_t DETBaseExImpl::CloseEx()
{
    if (!request_)
        return keNoTransaction;
    Close();
    return keSuccess;
}

uint32_t DETBaseExImpl::GetResultEx(char* buffer, uint32_t* length)
{
    return request_ ? request_->GetResult(buffer, length) : keNoTransaction;
}

uint32_t DETBaseExImpl::GetErrorEx(char* buffer, uint32_t* length)
{
    return request_ ? request_->GetError(buffer, length) : keNoTransaction;
}

uint32_t DETBaseExImpl::GetStatusEx(DETStatusRecord* status)
{
    return request_ ? request_->GetStatus(status) : keNoTransaction;
}

uint32_t DETBaseExImpl::ReservedEx1(void* argument)
{
    return request_ ? request_->Reserved1(argument) : keNoTransaction;
}

uint32_t DETBaseExImpl::ReservedEx2(void* argument)
{
    return request_ ? request_->Reserved2(argument) : keNoTransaction;
}

uint32_t DETBaseExImpl::ReservedEx3(void* argument)
{
    return request_ ? request_->Reserved3(argument) : keNoTransaction;
}

// The C export the host calls. If construction throws, a line goes to kFallbackLogPath, a throw
// from that logging is swallowed too, and the host gets null.
extern "C" DETBaseEx* DETBaseExCreate(void)
{
    try {
        return new DETBaseExImpl;
    } catch (...) {
        try {
            AppendLogLine(kFallbackLogPath, "DETBaseExCreate Error:  Unknown exception ocurred.");
        } catch (...) {
        }
        return nullptr;
    }
}
