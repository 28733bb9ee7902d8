// The Session's proxy lists and the callbacks of the storage-class and path
// service.
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "fields.h"
#include "sessioncallbacks.h"
#include "zel/cam/cam_commands.h"
#include "zel/camcpp/metadatalist.h"
#include "zel/camcpp/proxyiolist.h"
#include "zel/camcpp/session.h"
#include "zel/fam/fam_obj.h"

namespace ZEL {

// A fresh list on each call, loaded with the proxy domain, or with null when none is set; the
// caller owns it.
ProxyIoList* Session::getProxyIoList() const
{
    log(CAM_LOG_DEBUG, "session::getProxyIoList", "");
    auto list = std::make_unique<ProxyIoList>(this);
    list->load(m_proxyDomain ? m_proxyDomain->c_str() : nullptr);
    return list.release();
}

// Built on the first call and kept in m_pProxyIoList. Later calls return that same list without
// reloading. If load throws, nothing is cached and the next call tries again.
ProxyIoList* Session::getProxyIoList_Cache()
{
    if (m_pProxyIoList == nullptr) {
        auto list = std::make_unique<ProxyIoList>(this);
        list->load(m_proxyDomain ? m_proxyDomain->c_str() : nullptr);
        m_pProxyIoList = list.release();
    }
    return m_pProxyIoList;
}

// Without an SQM context nothing is flushed; the delete and free callbacks are handed over for the
// flushed entries.
void Session::flushSqm()
{
    if (_pSqmModuleContext)
        SQMFlushList(_pSqmModuleContext, SQM_deleteObject_CB, SQM_free_CB);
}

// Returns ZEL_CAM_RC_ERR_PARAM on a null context or output; hostName itself is not checked. The
// look-up matches the name, host type and shared file system type, the two numbers passed as text
// ("2" for 2).
int32_t SQM_getHostInfo_CB(s_SQMModuleContext* ctx, const char* hostName, int32_t hostType, int32_t sharedFsType,
                           int64_t* hostNode, int32_t* unixType, int32_t* windowsType)
{
    if (ctx == nullptr || hostNode == nullptr || unixType == nullptr || windowsType == nullptr)
        return ZEL_CAM_RC_ERR_PARAM;
    // The fields to fill, ended by field::END.
    static const uint32_t kFields[] = {field::Host::HA_NAME, field::Host::H_NODE, field::Host::H_TYPE_WINDOWS,
                                       field::Host::H_TYPE_UNIX, field::END};
    std::string type = std::to_string(hostType);
    std::string shared = std::to_string(sharedFsType);
    CAMStrSearchCriteria byName = {"HA_NAME", hostName};
    CAMStrSearchCriteria byType = {"H_HOST_TYPE", type.c_str()};
    CAMStrSearchCriteria byShared = {"H_SHAREDFS_TYPE", shared.c_str()};
    CAMStrSearchCriteria* criteria[] = {&byName, &byType, &byShared, nullptr};
    // Zeroed with H_NODE preset to unset, so a failed look-up reports an unset node and zero
    // types. The outputs are written whatever the return code is.
    CAMStr_Host record;
    memset(&record, 0, sizeof record);
    record.H_NODE = CAM_UNSET_LONG;
    CamRetCode rc =
        CAMGetHostInfoV2(static_cast<CAMModuleContext*>(ctx->camContext), criteria, kFields, &record);
    *hostNode = record.H_NODE;
    *unixType = record.H_TYPE_UNIX;
    *windowsType = record.H_TYPE_WINDOWS;
    return rc;
}

int32_t SQM_getMountInfo_CB(s_SQMModuleContext* ctx, const char* path, char** first, char** second,
                            uint32_t* type, uint32_t* number)
{
    // The outputs are cleared before the checks, so a refused call still leaves them null and 0;
    // number is not reset.
    if (first)
        *first = nullptr;
    if (second)
        *second = nullptr;
    if (type)
        *type = 0;
    if (ctx == nullptr || path == nullptr)
        return ZEL_CAM_RC_ERR_PARAM;
    return static_cast<int32_t>(
        FamGetMountInfoMB(static_cast<FamContext*>(ctx->famContext), path, first, second, type, number));
}

// Always returns 0, so a match shows only through the outputs, which are written only when a proxy
// serves the path. The resolved text is a strdup copy, matching the free in SQM_free_CB. Any
// exception leaves the path counted as not served.
int32_t SQM_resolveProxyIo_CB(s_SQMModuleContext*, const char* path, char** resolved, int64_t* hostNode,
                              int32_t* osType, void* proxyList)
{
    auto* list = static_cast<ProxyIoList*>(proxyList);
    if (list == nullptr || path == nullptr || resolved == nullptr || hostNode == nullptr || osType == nullptr)
        return 0;
    try {
        ProxyIo* proxy = list->exists(path);
        if (proxy == nullptr)
            return 0;
        char* copy = strdup(proxy->getResolvedPath(path).c_str());
        if (copy == nullptr)
            return 0;
        *resolved = copy;
        *hostNode = static_cast<int64_t>(proxy->getTargetHostNode());
        *osType = proxy->getTargetHostOsType();
    } catch (...) {
        // Nothing written: the path counts as not served.
    }
    return 0;
}

int32_t SQM_getLastError_CB(s_SQMModuleContext* ctx)
{
    // Preset to 2, the value returned when there is no context or the call writes nothing.
    uint32_t word = 2;
    if (ctx)
        CamGetLastError(static_cast<CAMModuleContext*>(ctx->camContext), &word);
    return static_cast<int32_t>(word);
}

int32_t SQM_deleteObject_CB(void* object)
{
    // Handed to the service as a MetadataList pointer; destroyed through
    // its interface.
    if (object)
        delete static_cast<IMetadataList*>(static_cast<MetadataList*>(object));
    return 0;
}

// Releases blocks from the malloc family, such as the strdup copy made in SQM_resolveProxyIo_CB.
int32_t SQM_free_CB(void* block)
{
    free(block);
    return 0;
}

} // namespace ZEL
