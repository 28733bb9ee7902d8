// The Session's storage navigators and the registry of their browse handles.
#include <string.h>

#include <memory>

#include "textcase.h"
#include "zel/cam/cam_commands.h"
#include "zel/camcpp/archivingplatformlist.h"
#include "zel/camcpp/session.h"
#include "zel/camcpp/storagenavigator.h"

namespace ZEL {

namespace {

// Log locations and text shared by both getStorageNavigator overloads.
constexpr char kOpenDebug[] = "Session::getPrimaryStorageNavigator(IArchivingPlatform*)";
constexpr char kWhere[] = "Session::getStorageNavigator()";
constexpr char kCreateFailed[] = "Error on create new StorageNavigator";

} // namespace

// A reference count per handle: operator[] inserts 0 for a new handle, so the first hold makes it
// 1.
void Session::holdBrowseHandle(const std::string& handle) { ++m_browseHandles[handle]; }

// An unknown handle is ignored. Held twice and released twice, only the second release erases the
// entry and closes the handle on the server. The close happens only while a context exists and the
// session is connected.
void Session::releaseBrowseHandle(const std::string& handle) noexcept
{
    auto it = m_browseHandles.find(handle);
    if (it == m_browseHandles.end() || --it->second > 0)
        return;
    m_browseHandles.erase(it);
    if (_pCamModuleContext != nullptr && bConnected)
        CAMBrClose(_pCamModuleContext, handle.c_str()); // a refused close changes nothing here
}

// The primary navigator needs only the session.
IStorageNavigator* Session::getPrimaryStorageNavigator()
{
    log(CAM_LOG_DEBUG, "Session::getPrimaryStorageNavigator()", "");
    return new StorageNavigator(this);
}

// Only the concrete ArchivingPlatform is accepted; a null or foreign platform is refused with
// ZEL_CAM_RC_ERR_PARAM. If the server reports the asked platform's node, the first navigator is
// returned.
IStorageNavigator* Session::getStorageNavigator(IArchivingPlatform const* platform, ZEL_OS_TYPE osType)
{
    log(CAM_LOG_DEBUG, kOpenDebug, "");
    const auto* asked = dynamic_cast<const ArchivingPlatform*>(platform);
    if (asked == nullptr) {
        log(CAM_LOG_ERROR, kWhere, kCreateFailed);
        throw ZEL_CAM_RC_ERR_PARAM;
    }
    std::unique_ptr<StorageNavigator> navigator;
    try {
        navigator = std::make_unique<StorageNavigator>(this, asked, osType);
    } catch (CamRetCode) {
        log(CAM_LOG_ERROR, kWhere, kCreateFailed);
        throw;
    }
    if (navigator->getPlatformNode() == asked->getNode())
        return navigator.release();
    // The server browses another platform (a pool's member): the navigator
    // is opened again on that platform, a copy of which it shares with its
    // clones and entries. The list goes on every path out.
    const int64_t node = navigator->getPlatformNode();
    // The first navigator is destroyed before the served platform is looked up.
    navigator.reset();
    std::unique_ptr<IArchivingPlatformList> list(getArchivingPlatformList());
    // A served node missing from the platform list is thrown as ZEL_CAM_RC_ERR_NOT_FOUND.
    if (!list->exists(node)) {
        log(CAM_LOG_ERROR, kWhere, kCreateFailed);
        throw ZEL_CAM_RC_ERR_NOT_FOUND;
    }
    // The shared_ptr takes the platform returned by the list.
    std::shared_ptr<const ArchivingPlatform> served(
        dynamic_cast<ArchivingPlatform*>(list->getArchivingPlatformByNode(node)));
    // The list is freed before the second navigator is built.
    list.reset();
    try {
        navigator = std::make_unique<StorageNavigator>(this, served, osType);
    } catch (CamRetCode) {
        log(CAM_LOG_ERROR, kWhere, kCreateFailed);
        throw;
    }
    return navigator.release();
}

// A null text means type 0. The length check makes "unixes" fail, while "UNIX" or "Windows" match
// without regard to case. Anything else is ZEL_CAM_RC_ERR_PARAM.
IStorageNavigator* Session::getStorageNavigator(IArchivingPlatform const* platform, char const* osType)
{
    log(CAM_LOG_DEBUG, kOpenDebug, "");
    if (osType == nullptr)
        return getStorageNavigator(platform, static_cast<ZEL_OS_TYPE>(0));
    const size_t length = strlen(osType);
    if (length == 4 && textcase::equalNoCase(osType, "unix", 4))
        return getStorageNavigator(platform, ZEL_OS_TYPE_UNIX);
    if (length == 7 && textcase::equalNoCase(osType, "windows", 7))
        return getStorageNavigator(platform, ZEL_OS_TYPE_WINDOWS);
    log(CAM_LOG_ERROR, "Session::getStorageNavigator", "OsType not supported");
    throw ZEL_CAM_RC_ERR_PARAM;
}

} // namespace ZEL
