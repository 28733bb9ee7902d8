// The push request's preparation: the profile and environment search, the
// asset's structure from the media host's web services, the check of what
// is archived already, the named mutex, and the bundles with their links
// and attributes (detpushv2.h).
#include "detpushv2.h"
#include "dethelpers.h"
#include "detjobfollow.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <memory>
#include <set>

#include "zel/cam/cam_commands.h"
#include "zel/cam/cam_records.h"
#include "zel/camcpp/archive.h"
#include "zel/camcpp/archiveobject.h"
#include "zel/camcpp/archiveobjectlist.h"
#include "zel/camcpp/archivingjob.h"
#include "zel/camcpp/capacity.h"
#include "zel/camcpp/capacitylist.h"
#include "zel/camcpp/hostinfo.h"
#include "zel/camcpp/job.h"
#include "zel/camcpp/metadata.h"
#include "zel/camcpp/metadatalist.h"
#include "zel/camcpp/metadataorganisation.h"
#include "zel/camcpp/metadataorganisationlist.h"
#include "zel/camcpp/session.h"
#include "zel/camcpp/storagenavigator.h"
#include "zel/win/crtfiles.h"
#include "zel/win/mutex.h"
#include "zel/win/rawio.h"
#include "zel/win/win.h"

using namespace Av::DETEx;

// A system-wide name shared by every push request. GetMutex holds it until FreeMutex, so the
// pushes that take it run one after another.
const char kPushMutexName[] = "ZEL DETVendor Mutex";

using dethelpers::text;
using dethelpers::Owned;

namespace {

// Module name passed to logToServer in SendErrorToServer.
const char kModule[] = "zelinterplay.dll";
// Prefix of the logical path used when the asset manager gives no Path, followed by the MOB ID.
// For example, MOB ID "M1" gives "/unknown_avid_path/M1".
const char kUnknownPath[] = "/unknown_avid_path/";
// The capacity kinds of every push job: the post-archive policy (set
// under CAPMASK bit 2) and the one always set to "0".
constexpr int32_t kPostArchiveCapacity = 4;
constexpr int32_t kPushCapacity = 71;
// The same CAPMASK bit value DeleteSources tests: with it set, JobCapacities also adds the
// post-archive capacity.
constexpr int64_t kCapmaskPostArchive = 2;
// The server's answer for a path no profile covers.
constexpr uint32_t kErrFileNotExist = 7;
// The server's answer for a link that exists already.
constexpr uint32_t kDuplicateKey = 285;

// Compares whole strings ignoring case, so "ALL" equals "all".
bool sameText(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// The size check comes first, so strncasecmp never compares past the end of `text`. An empty
// prefix always matches.
bool startsWithNoCase(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() && strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

// For "\\srv\share\a.mxf" this returns "a.mxf". A path without a backslash is returned whole, and
// one ending in a backslash gives "".
std::string afterLastBackslash(const std::string& path)
{
    const size_t at = path.rfind('\\');
    return at == std::string::npos ? path : path.substr(at + 1);
}

// The server of a UNC path (after the leading two backslashes, up to the
// next one), or empty.
std::string uncServer(const std::string& path)
{
    // For example, "\\srv\share\f" gives "srv" and "\\srv" gives "srv". "\\" gives "", as does any
    // path that does not start with two backslashes.
    if (path.size() < 2 || path[0] != '\\' || path[1] != '\\')
        return std::string();
    const size_t end = path.find('\\', 2);
    // The server starts at index 2, so its length is end - 2. With no further backslash, npos
    // takes the rest of the path.
    return path.substr(2, end == std::string::npos ? std::string::npos : end - 2);
}

// The three attributes asked for the requested asset and every relative. Type feeds AssetTypeCode,
// Display Name names the bundle, and MOB ID identifies the next asset in the walk. Every call that
// passes this array also passes the count 3.
const AttributeSpec kStructureSpecs[] = {
    {AVIDWS_GROUP_SYSTEM, "Type", nullptr},
    {AVIDWS_GROUP_USER, "Display Name", nullptr},
    {AVIDWS_GROUP_SYSTEM, "MOB ID", nullptr},
};

// Hands a web-services attribute answer back when it goes out of scope.
struct AttributesAnswer {
    AvidWSHandle ws;
    AssetAttributes* list;
    int32_t count;
    // `count` must be the number of records the call handed out, because it is passed back as is.
    ~AttributesAnswer() { AvidWSMemFreeAssetsAttributes(ws, list, count); }
};

// Only converts an int to the library's enum; the values passed in are the library's.
ZEL::ZEL_METADATA_TYPE metadataType(int t) { return static_cast<ZEL::ZEL_METADATA_TYPE>(t); }

} // namespace

// ---- pure helpers -------------------------------------------------------------------------------

int AssetTypeCode(const std::string& type)
{
    // The type's first two characters pick the code, tested in this order, and the comparison is
    // case-sensitive. So "e…" gives 7 and "g…" gives 5. "xa…" gives 2, "xo…" gives 6, "xe…" gives
    // 3 and "xu…" gives 4, while "r…" gives 8 only when the second letter tests fail first: "ra"
    // gives 2. An empty or unmatched type gives 0, and UpdateFileStruct refuses that.
    const char first = type.empty() ? '\0' : type[0];
    const char second = type.size() < 2 ? '\0' : type[1];
    if (first == 'e')
        return 7;
    if (first == 'g')
        return 5;
    if (second == 'a')
        return 2;
    if (second == 'o')
        return 6;
    if (first == 'r')
        return 8;
    if (second == 'e')
        return 3;
    if (second == 'u')
        return 4;
    return 0;
}

// Codes 3 to 8 each map to one bit, 2 up to 64, which is tested against ignoreNotFound. Codes 0 to
// 2 and any code out of range give 0, so a not-found for them is never ignored.
int32_t IgnoreNotFoundBit(int typeCode)
{
    static const int32_t kBits[] = {0, 0, 0, 2, 4, 8, 16, 32, 64};
    return typeCode >= 0 && typeCode <= 8 ? kBits[typeCode] : 0;
}

// Every byte below 31 read as signed is replaced. That includes every byte from 0x80 up, since
// those are negative, so each byte of a multi-byte character becomes '_'. For example, "a/b:c"
// becomes "a_b_c".
std::string BundleNameCharacters(const std::string& name)
{
    std::string out = name;
    for (char& c : out) {
        const bool control = static_cast<int8_t>(c) < 31;
        if (control || strchr("/|<>\"?*:\\", c) != nullptr)
            c = '_';
    }
    return out;
}

// Integer percentage share: 100·k / (divisor·n). For example, k=200, n=1000 and divisor 4 give
// 20000/4000 = 5. A zero n or divisor gives 0 rather than dividing by zero.
uint32_t ProgressStep(uint64_t k, uint64_t n, uint64_t divisor)
{
    if (n == 0 || divisor == 0)
        return 0;
    return static_cast<uint32_t>((100 * k) / (divisor * n));
}

// Returns the value of the first attribute whose name matches ignoring case. It returns "" when
// the record or its array is null, or when the name is absent, so callers cannot tell a missing
// attribute from an empty one.
std::string GetAttributeValue(const AssetAttributes* attributes, const char* name)
{
    if (!attributes || !attributes->attributes)
        return std::string();
    for (int32_t i = 0; i < attributes->count; ++i) {
        const AssetAttribute& a = attributes->attributes[i];
        if (a.name && strcasecmp(a.name, name) == 0)
            return text(a.value);
    }
    return std::string();
}

// ---- construction ---------------------------------------------------------------------------------

DETPushV2::DETPushV2() { requestKind = 0; }

DETPushV2::~DETPushV2()
{
    // The worker is joined by the facade before a request is deleted; a
    // handle still held is closed here so that no lock outlives the request.
    if (archiveMutex_)
        win::CloseHandle(archiveMutex_);
}

// The metadata list is reset after the delete, so a later GetMetaDataListFromOrganization or
// another FreeResources does not free it twice.
void DETPushV2::FreeResources()
{
    // A job a failed follow-up kept: the object goes, the server's job stays.
    DropJob();
    delete m_InterplayMetadataList;
    m_InterplayMetadataList = nullptr;
}

// Answers 0 when there is no session, because `last` is value-initialised.
unsigned DETPushV2::SessionLastError()
{
    ZEL::ZELServerErrorCode last{};
    if (session)
        session->getLastError(last);
    return static_cast<unsigned>(last);
}

// Sends the current ErrorText() to the server as an error line. The result is false only when
// logToServer throws. `s` must be a live session.
bool DETPushV2::SendErrorToServer(ZEL::ISession* s, const char* function, int line)
{
    const std::string message = ErrorText();
    return Guard(false, "logToServer", -1, function, __FILE__, line, [&] {
        s->logToServer(kModule, processName.c_str(), __FILE__, function, line, CAM_LOG_ERROR, message.c_str());
        return true;
    });
}

// ---- the named mutex --------------------------------------------------------------------------------

uint32_t DETPushV2::GetMutex()
{
    static const char kFunction[] = "DETPushV2::GetMutex";
    // Asks for initial ownership. Only a newly created mutex is owned at once; an existing one is
    // returned without ownership.
    archiveMutex_ = win::CreateMutexA(nullptr, win::TRUE, kPushMutexName);
    const win::DWORD e = win::GetLastError();
    // Access denied with no handle means the mutex exists but cannot be opened with full rights.
    // The open below then asks for SYNCHRONIZE only. Any other error without a handle fails.
    if (!archiveMutex_ && e != win::ERROR_ACCESS_DENIED) {
        LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "Unable to Create Mutex %s RetOs=%ld",
                         kPushMutexName, static_cast<long>(e));
        return 1;
    }
    // Created by this call, so already owned: no wait is needed.
    if (archiveMutex_ && e == 0)
        return 0;
    // Any case except "handle plus already exists", such as access denied, goes through
    // OpenMutexA. A handle from CreateMutexA is closed first so only one handle is kept.
    if (!(archiveMutex_ && e == win::ERROR_ALREADY_EXISTS)) {
        if (archiveMutex_)
            win::CloseHandle(archiveMutex_);
        archiveMutex_ = win::OpenMutexA(win::SYNCHRONIZE, win::FALSE, kPushMutexName);
        if (!archiveMutex_) {
            LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "Unable to Open Mutex %s RetOs=%ld",
                             kPushMutexName, static_cast<long>(win::GetLastError()));
            return 1;
        }
    }
    // Waits without limit for the current owner's FreeMutex. While another push runs, this blocks
    // the calling thread.
    const win::DWORD waited = win::WaitForSingleObject(archiveMutex_, win::INFINITE);
    // WAIT_ABANDONED also grants ownership: an owner that ended without releasing does not block
    // the next push.
    if (waited == win::WAIT_OBJECT_0 || waited == win::WAIT_ABANDONED)
        return 0;
    LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "Wait Mutex %s fails on Status=%ld, RetOs=%ld",
                     kPushMutexName, static_cast<long>(waited), static_cast<long>(win::GetLastError()));
    // On a failed wait the handle stays in archiveMutex_; the destructor closes it.
    return 1;
}

// Does nothing without a handle. Otherwise it releases and closes the handle, logging each
// failure, and clears it in every case so a later call or the destructor does not close it again.
void DETPushV2::FreeMutex()
{
    static const char kFunction[] = "DETPushV2::FreeMutex";
    if (!archiveMutex_)
        return;
    if (!win::ReleaseMutex(archiveMutex_))
        LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "Release Mutex %s fails RetOs=%ld",
                         kPushMutexName, static_cast<long>(win::GetLastError()));
    if (!win::CloseHandle(archiveMutex_))
        LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "Close Mutex %s fails RetOs=%ld",
                         kPushMutexName, static_cast<long>(win::GetLastError()));
    archiveMutex_ = nullptr;
}

// ---- the profile ------------------------------------------------------------------------------------------

int DETPushV2::ZELGetBestProfile(ZEL::ISession* s)
{
    // Returns 1 when the profile settles the environment choice (an asset-manager request, or a
    // destination equal to the logical path). It returns 0 after a look that may have taken the
    // profile. It returns 2 when no profile covers the path or the profile list fails, and 3 when
    // the profile query fails otherwise. InitZELArchive stops only on 3.
    static const char kFunction[] = "DETPushV2::ZELGetBestProfile";
    const RequestData& r = requestData;
    profileTaken_ = false;
    // An asset-manager request brings its own node and post action. RESOLUTION "All" lets
    // UpdateMediaClipMap accept any resolution and lets PostProcessing consider deleting the
    // asset.
    if (r.FromAvidAM == 1) {
        m_BestParameters.A_NODE = r.A_NODE;
        m_BestParameters.CAPMASK = r.PostAction;
        m_BestParameters.ZEL_PATH = logicalPath_.value_or(std::string());
        m_BestParameters.RESOLUTION = std::string("All");
        return 1;
    }
    // A session that is not a ZEL::Session makes the query fail with the bad-context code, and the
    // error path below handles it.
    auto* full = dynamic_cast<ZEL::Session*>(s);
    CAMStr_AvidInterplayProfile record{};
    const std::string path = logicalPath_.value_or(std::string());
    const CamRetCode rc = full ? CAMGetAvidBestInterplayProfile(full->getCAMModuleContext(), path.c_str(), &record)
                               : ZEL_CAM_RC_ERR_BAD_CONTEXT;
    if (rc != 0) {
        ZEL::ZELServerErrorCode last{};
        s->getLastError(last);
        // The path is not covered by this environment: the caller moves on to the next environment
        // without logging an error.
        if (static_cast<uint32_t>(last) == kErrFileNotExist)
            return 2;
        LogMessageOnExit(0, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "CAMGetAvidBestInterplayProfile failed Ret=0x%x",
                         static_cast<unsigned>(rc));
        SendErrorToServer(s, kFunction, __LINE__);
        return 3;
    }
    // The record's texts belong to the session's context: copied at once.
    const std::string ipName = text(record.IP_NAME);
    const std::string destination = text(record.IP_DESTINATION_PATH);
    const int64_t aNode = record.A_NODE;
    const int64_t capmask = record.IP_CAPMASK;

    // Cleared for each environment asked. If no profile name matches, RESOLUTION stays unset and
    // UpdateMediaClipMap adds no unrequested media.
    m_BestParameters.RESOLUTION.reset();
    ProfileDetail* profiles = nullptr;
    int32_t count = 0;
    const uint32_t got = AvidWSGetProfile(avidWS, localWorkgroup.c_str(), &profiles, &count);
    if (got != 0) {
        LogMessageOnExit(0, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "AvidWSGetProfileResolution failed Ret=0x%x", got);
        SendErrorToServer(s, kFunction, __LINE__);
        return 2;
    }
    // If several profiles carry the name, the last one's resolution is kept.
    for (int32_t i = 0; i < count; ++i)
        if (profiles[i].name && sameText(profiles[i].name, ipName))
            m_BestParameters.RESOLUTION = text(profiles[i].resolution);
    // Freed only after the names have been copied out by text().
    AvidWSMemFreeProfileDetails(avidWS, profiles, count);

    // Marks the profile as chosen. InitZELArchive then keeps this environment as the active one.
    auto take = [&] {
        profileTaken_ = true;
        m_BestParameters.A_NODE = aNode;
        m_BestParameters.CAPMASK = capmask;
        m_BestParameters.ZEL_PATH = destination;
    };
    // Case-insensitive exact match: returns 1, and InitZELArchive stops looking at further
    // environments.
    if (sameText(destination, path)) {
        take();
        return 1;
    }
    // ZEL_PATH persists across environments within one InitZELArchive, so the first profile answer
    // is taken whatever its destination.
    if (m_BestParameters.ZEL_PATH.empty()) {
        take();
        return 0;
    }
    // A later profile replaces the kept one only when its destination is longer and starts the
    // logical path. For example, with path "/a/b/c", "/x" is taken first, then "/a/b" replaces it,
    // while "/a" does not.
    if (destination.size() > m_BestParameters.ZEL_PATH.size() && startsWithNoCase(path, destination))
        take();
    return 0;
}

// ---- the environment ------------------------------------------------------------------------------------------

int DETPushV2::InitZELArchive()
{
    // Clears all environment state, then tries the request's servers in order with one temporary
    // session. It stops when a profile settles, when a step fails hard, or when the asset manager
    // does not know the asset. It returns 0 when an environment was kept, 1 on failure, and 2 when
    // the asset was handed to a media-host profile job.
    static const char kFunction[] = "DETPushV2::InitZELArchive";
    logicalPath_.reset();
    localWorkgroup.clear();
    activeEnvironment = ServerEnvironment{};
    interplayName.clear();
    wsHost.clear();
    wsUser.clear();
    wsPassword.clear();
    wsPort = 0;
    wsSettingsSet = false;
    m_BestParameters = BestParameters{};
    bool stop = false, notInAssetManager = false, settled = false;

    // One session is reused for every environment, and is disconnected and its module closed after
    // each one.
    ZEL::ISession* temp = new_ISession();
    if (!temp)
        return 1;
    try {
        for (const ServerEnvironment& e : requestData.Servers) {
            if (stop || notInAssetManager || settled)
                break;
            // A single-pass loop: any `break` inside jumps to the disconnect lines below, so each
            // environment is closed whichever step stopped it.
            do {
                if (!ConnectEnvironment(temp, e))
                    break;
                auto* full = dynamic_cast<ZEL::Session*>(temp);
                const std::string id = full ? text(CAM_GetServerId(full->getCAMModuleContext())) : std::string();
                // The server ID in the request must match, ignoring case, the one the connected
                // server reports; otherwise this environment is skipped.
                if (!sameText(e.ServerID, id)) {
                    LogMessageOnExit(0, __FILE__, kFunction, __LINE__, CAM_LOG_WARNING,
                                     "ServerID mismatch %s (XML) <> %s (CAM)", e.ServerID.c_str(), id.c_str());
                    SendErrorToServer(temp, kFunction, __LINE__);
                    break;
                }
                if (!CheckZELInterplayProfile(temp, e.AppKey))
                    break;
                // An AAF-only request uses an empty logical path, so the asset-manager lookup
                // below is never made for it.
                if (requestData.ArchiveAAFOnly == 1 && !logicalPath_)
                    logicalPath_ = std::string();
                // The logical path is looked up once, at the first environment that passes the
                // checks, and is reused for the later ones.
                if (requestData.ArchiveAAFOnly != 1 && !logicalPath_) {
                    const int found = GetAvidAMLogicalPath();
                    if (found == 1) {
                        stop = true;
                        SendErrorToServer(temp, kFunction, __LINE__);
                        break;
                    }
                    if (found == 2) {
                        notInAssetManager = true;
                        break;
                    }
                }
                // Case 2 and any other value change nothing, and the next environment is tried.
                switch (ZELGetBestProfile(temp)) {
                case 0:
                    // Only the environment whose profile is kept: the
                    // archive node chosen belongs to its server.
                    if (profileTaken_)
                        activeEnvironment = e;
                    break;
                case 1:
                    activeEnvironment = e;
                    settled = true;
                    break;
                case 3: stop = true; break;
                default: break;
                }
            } while (false);
            Guard(0, "ZEL::ISession->disconnect", -1, kFunction, __FILE__, __LINE__, [&] { return temp->disconnect(); });
            Guard(0, "ZEL::ISession->closeModule", -1, kFunction, __FILE__, __LINE__, [&] { return temp->closeModule(); });
        }
    } catch (...) {
        // The lambda only rethrows the exception being handled, so Guard logs it under this call
        // name and the request fails with 1.
        Guard(0, "ZEL::ISession->disconnect", 0, kFunction, __FILE__, __LINE__, [] () -> int { throw; });
        delete_ISession(temp);
        return 1;
    }
    // The web-service credentials and ZEL_PATH are cleared after the walk, while the chosen
    // A_NODE, CAPMASK and RESOLUTION stay for the later steps.
    wsHost.clear();
    wsUser.clear();
    wsPassword.clear();
    m_BestParameters.ZEL_PATH.clear();
    delete_ISession(temp);

    if (stop)
        return 1;
    // The asset manager does not know the asset: it is handed to a job on the media host using the
    // host's first profile, and the request returns 2 instead of archiving.
    if (notInAssetManager) {
        ProfileDetail* profiles = nullptr;
        int32_t count = 0;
        const uint32_t got = AvidWSGetProfile(avidWS, localWorkgroup.c_str(), &profiles, &count);
        // count > 0 is needed before profiles[0] is read.
        if (got == 0 && count > 0) {
            uint32_t job = 0;
            const std::string name = text(profiles[0].name);
            AvidWSMemFreeProfileDetails(avidWS, profiles, count);
            // The request is complete only once the media host took the
            // asset: a refused hand-off fails it instead of ending it well.
            const uint32_t handed = AvidWSJobUsingProfile(avidWS, 0, name.c_str(), localWorkgroup.c_str(),
                                                          requestData.MetadataID.c_str(), &job);
            if (handed != 0) {
                LogMessageOnExit(0, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR,
                                 "AvidWSJobUsingProfile on %s with %s failed Ret=0x%x", requestData.MetadataID.c_str(),
                                 name.c_str(), handed);
                return 1;
            }
            return 2;
        }
        // Also reached when the call succeeded with no profiles, so that answer is handed back as
        // well.
        AvidWSMemFreeProfileDetails(avidWS, profiles, count);
        AppendLogLine(logPath, "AvidWSGetProfile failed (" + std::to_string(got) + ")");
        return 1;
    }
    // ServerName is set only when an environment was kept, which happens in case 0 after a take or
    // in case 1.
    if (!activeEnvironment.ServerName.empty())
        return 0;
    std::string message = "Interplay JobID:" + requestData.JobID;
    if (logicalPath_)
        message += ", No Interplay profile found that match the logical path : " + *logicalPath_;
    else
        message += ", Cannot connect to a valid ZEL environement ";
    {
        // errorText is written under textLock_.
        std::lock_guard<std::mutex> lock(textLock_);
        errorText = message;
    }
    AppendLogLine(logPath, message);
    return 1;
}

// Asks the asset manager for the request's MOB ID and keeps the directory part of the last
// non-empty system Path. For example, "/proj/clips/c1" gives "/proj/clips". Returns 2 when the
// asset is not found, 1 on another failure, and 0 once a path is set.
int DETPushV2::GetAvidAMLogicalPath()
{
    static const char kFunction[] = "DETPushV2::GetAvidAMLogicalPath";
    const AttributeSpec specs[] = {{AVIDWS_GROUP_SYSTEM, "Path", nullptr}, {AVIDWS_GROUP_USER, "ZEL_SERVERID", nullptr}};
    const char* ids[] = {requestData.MetadataID.c_str()};
    AssetAttributes* list = nullptr;
    int32_t count = 0;
    const uint32_t r = AvidWSGetAttributes(avidWS, 1, localWorkgroup.c_str(), ids, 1, specs, 2, &list, &count);
    if (r == AVIDWS_RC_NOT_FOUND)
        return 2;
    if (r != 0) {
        LogMessageOnExit(0, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "AvidWSGetAttributes(AvidAM) on %s failed Ret=0x%x",
                         requestData.MetadataID.c_str(), r);
        return 1;
    }
    for (int32_t i = 0; i < count; ++i) {
        for (int32_t k = 0; k < list[i].count; ++k) {
            const AssetAttribute& a = list[i].attributes[k];
            if (a.group == AVIDWS_GROUP_SYSTEM && a.name && strcasecmp(a.name, "Path") == 0 && a.value && *a.value) {
                // A Path without '/' is the logical path as a whole.
                const std::string value = a.value;
                const size_t slash = value.rfind('/');
                logicalPath_ = slash == std::string::npos ? value : value.substr(0, slash);
            }
        }
    }
    AvidWSMemFreeAssetsAttributes(avidWS, list, count);
    if (!logicalPath_) {
        // Without a Path the asset still goes through, under kUnknownPath plus its MOB ID.
        LogMessageOnExit(0, __FILE__, kFunction, __LINE__, CAM_LOG_WARNING, "No Path found in AvidAM for %s, use %s",
                         requestData.MetadataID.c_str(), kUnknownPath);
        logicalPath_ = std::string(kUnknownPath) + requestData.MetadataID;
    }
    return 0;
}

// ---- the asset's structure -------------------------------------------------------------------------------

int DETPushV2::GetAssetAttr(const std::string& mobId, AssetAttributes** out)
{
    // The first argument follows FromAvidAM. On success the caller owns the answer and must free
    // it, which UpdateFileStruct does with AttributesAnswer.
    const char* ids[] = {mobId.c_str()};
    AssetAttributes* list = nullptr;
    int32_t count = 0;
    uint32_t r = AvidWSGetAttributes(avidWS, requestData.FromAvidAM ? 1 : 0, localWorkgroup.c_str(), ids, 1,
                                     kStructureSpecs, 3, &list, &count);
    if (r == 0 && count != 0) {
        *out = list;
        return 0;
    }
    // A successful but empty answer is freed here and counted as a failure. The log then shows
    // Ret=0x0.
    if (r == 0)
        AvidWSMemFreeAssetsAttributes(avidWS, list, count);
    LogMessageOnExit(0, __FILE__, "DETPushV2::GetAssetAttr", __LINE__, CAM_LOG_ERROR,
                     "AvidWSGetAttributes on interplay://%s?mobid=%s failed Ret=0x%x", localWorkgroup.c_str(),
                     mobId.c_str(), r);
    return 1;
}

uint32_t DETPushV2::UpdateFileStruct()
{
    static const char kFunction[] = "DETPushV2::UpdateFileStruct";
    // A path that is not UNC but contains this marker is treated as this job's AAF file. For
    // example, JobID 42 gives "\ArchiveImpl\42".
    const std::string archiveImpl = "\\ArchiveImpl\\" + requestData.JobID;
    AssetAttributes* attributes = nullptr;
    if (GetAssetAttr(requestData.MetadataID, &attributes) != 0) {
        LogMessageOnExit(0, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "GetAssetAttr on %s Failed",
                         requestData.MetadataID.c_str());
        return keVendorFailedToStart;
    }
    // Frees the asset's answer on every return below, after FindRelative has finished with
    // `attributes`.
    const AttributesAnswer release{avidWS, attributes, 1};

    // An unrecognised or missing Type (code 0) stops the request before any file is grouped.
    const int t = AssetTypeCode(GetAttributeValue(attributes, "Type"));
    if (t == 0) {
        LogMessageOnExit(0, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "Unable get Asset Type for %s in AvidWG",
                         requestData.MetadataID.c_str());
        return keVendorFailedToStart;
    }
    // Each file entry becomes a ClipFile under its ClipID, in request order. The first path that
    // is neither UNC nor the AAF marker fails the request; entries grouped before it stay in
    // m_ClipFiles.
    for (const FileEntry& f : requestData.Files) {
        ClipFile c;
        c.FilePath = f.Filename;
        if (c.FilePath.size() >= 2 && c.FilePath[0] == '\\' && c.FilePath[1] == '\\') {
            c.HostName = uncServer(c.FilePath);
        } else if (c.FilePath.find(archiveImpl) != std::string::npos) {
            c.IsAAF = 1;
        } else {
            LogMessageOnExit(0, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR,
                             "Unable to extract serveur name because %s is not a UNC Path ", c.FilePath.c_str());
            return keVendorFailedToStart;
        }
        c.FileName = afterLastBackslash(c.FilePath);
        c.MobId = f.ID;
        c.FileResolution = f.Resolution;
        // For an asset-manager request, an entry whose resolution is "Metadata" (ignoring case) is
        // handled as AAF even when its path is UNC.
        if (requestData.FromAvidAM && sameText(c.FileResolution, "Metadata"))
            c.IsAAF = 1;
        m_ClipFiles[f.ClipID].push_back(std::move(c));
    }
    // Registering the requested asset first means FindRelative never enters it again as a
    // relative.
    AssetEntry& asset = m_Assets[requestData.MetadataID];
    asset.DisplayName = requestData.MetadataName;
    asset.AssetType = static_cast<uint32_t>(t);
    // Only the exact text "1" turns on adding unrequested media and relatives.
    if (requestData.MakeFullScan == "1") {
        m_AddUnrequestedMedia = 1;
        m_AddUnrequestedRelatives = 1;
    }
    // Asset-manager requests skip the relatives walk entirely.
    if (!requestData.FromAvidAM) {
        try {
            FindRelative(requestData.MetadataID, t, attributes);
        } catch (WalkFailure failure) {
            LogMessageOnExit(0, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "FindRelative on %s failed Ret=0x%x",
                             requestData.MetadataID.c_str(), failure.code);
            return keVendorFailedToStart;
        } catch (const std::exception& e) {
            AppendLogLine(logPath, std::string("FindRelative raise std::exception => ") + e.what());
        } catch (...) {
            AppendLogLine(logPath, UnknownExceptionAtLine(kFunction, __FILE__, __LINE__));
        }
    }
    return 0;
}

// The walk of an asset's relatives, depth first as a recursion would go,
// on a stack of its own: a chain of relatives as long as the media host
// answers cannot exhaust the thread's stack.
void DETPushV2::FindRelative(const std::string& mobId, int typeCode, const AssetAttributes* attributes)
{
    static const char kFunction[] = "DETPushV2::FindRelative";
    // One asset whose relatives are being walked. `relatives` is the answer this frame owns and
    // `next` is the index of the next relative to visit.
    struct Frame {
        std::string mobId;
        std::string display;
        AssetAttributes* relatives = nullptr;
        int32_t count = 0;
        int32_t next = 0;
    };
    std::vector<Frame> stack;
    // If a WalkFailure leaves the function, every answer still on the stack is freed. Frames
    // popped normally were freed and removed first, so none is freed twice.
    struct ReleaseAll {
        DETPushV2* self;
        std::vector<Frame>& frames;
        ~ReleaseAll()
        {
            for (Frame& f : frames)
                AvidWSMemFreeAssetsAttributes(self->avidWS, f.relatives, f.count);
        }
    } releaseAll{this, stack};

    // Enters one asset: its media files (no frame) or its relatives (a
    // frame to walk).
    auto enter = [&](const std::string& id, int t, const AssetAttributes* attrs) {
        const std::string display = GetAttributeValue(attrs, "Display Name");
        // Types 3 to 8 hold relatives: their answer is pushed as a frame. Any other type holds
        // files, whose details are added at once.
        if (t >= 3 && t <= 8) {
            Frame f;
            f.mobId = id;
            f.display = display;
            const uint32_t r =
                AvidWSFindRelatives(avidWS, localWorkgroup.c_str(), id.c_str(), kStructureSpecs, 3, &f.relatives, &f.count);
            // When the not-found is ignored, the frame is still pushed with no relatives (count
            // 0), and the next loop round pops it.
            if (r == AVIDWS_RC_NOT_FOUND) {
                LogMessageOnExit(0, __FILE__, kFunction, __LINE__, CAM_LOG_WARNING,
                                 "Warning %s (%s) of Type %s don't have relative Assets", id.c_str(), display.c_str(),
                                 GetAttributeValue(attrs, "Type").c_str());
                if (!(ignoreNotFound & IgnoreNotFoundBit(t)))
                    throw WalkFailure{AVIDWS_RC_NOT_FOUND};
            } else if (r != 0) {
                LogMessageOnExit(0, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR,
                                 "AvidWSFindRelatives on interplay://%s?mobid=%s failed Ret=0x%x", localWorkgroup.c_str(),
                                 id.c_str(), r);
                throw WalkFailure{r};
            }
            stack.push_back(std::move(f));
            // Called with no files, this only records the container's name and type in m_Assets.
            UpdateMediaClipMap(id, display, t, nullptr, 0);
            return;
        }
        FileLocation* files = nullptr;
        int32_t count = 0;
        const uint32_t r = AvidWSGetFileDetails(avidWS, 0, localWorkgroup.c_str(), id.c_str(), &files, &count);
        // A file-holding asset without physical files is always a failure; no ignore bit applies
        // to it.
        if (r == AVIDWS_RC_NOT_FOUND) {
            LogMessageOnExit(0, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "MobID %s don't have physical file", id.c_str());
            throw WalkFailure{AVIDWS_RC_NOT_FOUND};
        }
        if (r != 0) {
            LogMessageOnExit(0, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR,
                             "AvidWSGetFileDetails on interplay://%s?mobid=%s failed Ret=0x%x", localWorkgroup.c_str(),
                             id.c_str(), r);
            throw WalkFailure{r};
        }
        // The file array is freed before a possible throw. A non-zero result (a media path that is
        // not UNC) fails the walk.
        const int u = UpdateMediaClipMap(id, display, t, files, count);
        AvidWSMemFreeFileLocationArray(avidWS, files, count);
        if (u != 0)
            throw WalkFailure{9};
    };

    enter(mobId, typeCode, attributes);
    // Depth first: each round takes the next relative of the top frame. An exhausted frame is
    // freed and popped, and the walk goes back to its parent.
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next >= top.count) {
            AvidWSMemFreeAssetsAttributes(avidWS, top.relatives, top.count);
            stack.pop_back();
            continue;
        }
        // `next` moves on before enter(), so when a pushed frame is done the parent resumes at the
        // following relative.
        const AssetAttributes* rel = &top.relatives[top.next++];
        const std::string r = GetAttributeValue(rel, "MOB ID");
        const std::string n = GetAttributeValue(rel, "Display Name");
        const int rt = AssetTypeCode(GetAttributeValue(rel, "Type"));
        // A relative with no group in m_ClipFiles was not requested. With full scan it is warned
        // about and kept; otherwise it is logged and skipped, unlinked and unwalked.
        if (m_ClipFiles.count(r) == 0) {
            if (m_AddUnrequestedRelatives) {
                LogMessageOnExit(0, __FILE__, kFunction, __LINE__, CAM_LOG_WARNING,
                                 "The asset \"%s\" depending to %s is not requested to be archived by Avid but will be add by tunable",
                                 n.c_str(), top.display.c_str());
            } else {
                LogMessageOnExit(0, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR,
                                 "%s with MobID %s found in avid but not requested for archive", n.c_str(), r.c_str());
                continue;
            }
        }
        // A relative that is the asset itself is neither linked nor walked.
        if (r == top.mobId)
            continue;
        // The link is recorded even when the relative was already walked.
        // CreateOrUpdateBundleLinks creates links from these entries.
        m_Assets[top.mobId].Relatives[r] = 1;
        // enter() always records an m_Assets entry, so an asset reachable by several paths is
        // walked once, and a cycle of relatives ends.
        if (m_Assets.count(r) == 0)
            enter(r, rt, rel); // may push a frame: `top` is not used after this
    }
}

// Adds to the asset's group the available files not yet listed that match the profile resolution,
// but only under full scan. Returns 1 at the first such file whose path is not UNC, with earlier
// files kept, and 0 otherwise. Name and type are recorded even when no file is given.
int DETPushV2::UpdateMediaClipMap(const std::string& mobId, const std::string& displayName, int typeCode,
                                  const FileLocation* files, int32_t count)
{
    static const char kFunction[] = "DETPushV2::UpdateMediaClipMap";
    std::vector<ClipFile>& clip = m_ClipFiles[mobId];
    const std::optional<std::string>& resolution = m_BestParameters.RESOLUTION;
    for (int32_t i = 0; files && i < count; ++i) {
        const FileLocation& l = files[i];
        const std::string fileMob = text(l.mobId), path = text(l.path), fileResolution = text(l.resolution);
        bool known = false;
        // Files are matched by their MOB ID, so one added earlier in this same call is not added
        // twice.
        for (const ClipFile& c : clip)
            known = known || c.MobId == fileMob;
        if (known || l.available == 0)
            continue;
        // An unset resolution is not "All" and matches no file.
        if (!resolution || (!sameText(*resolution, "All") && !sameText(*resolution, fileResolution)))
            continue;
        if (!m_AddUnrequestedMedia) {
            LogMessageOnExit(0, __FILE__, kFunction, __LINE__, CAM_LOG_WARNING,
                             "The media file \"%s\" attached to %s is not requested to be archived by Avid skip",
                             afterLastBackslash(path).c_str(), displayName.c_str());
            continue;
        }
        // The UNC check comes after the full-scan test, so a non-UNC path fails the walk only when
        // it would have been added.
        if (path.size() < 2 || path[0] != '\\' || path[1] != '\\') {
            LogMessageOnExit(0, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR,
                             "Unable to extract serveur name because %s is not a UNC Path ", path.c_str());
            return 1;
        }
        ClipFile c;
        c.FilePath = path;
        c.HostName = uncServer(path);
        c.FileName = afterLastBackslash(path);
        LogMessageOnExit(0, __FILE__, kFunction, __LINE__, CAM_LOG_WARNING,
                         "The media file \"%s\" attached to %s is not requested to be archived by Avid but will be add by tunable",
                         c.FileName.c_str(), displayName.c_str());
        c.MobId = fileMob;
        c.FileResolution = fileResolution;
        clip.push_back(std::move(c));
    }
    AssetEntry& asset = m_Assets[mobId];
    asset.DisplayName = displayName;
    asset.AssetType = static_cast<uint32_t>(typeCode);
    return 0;
}

// ---- the Interplay metadata and what is archived already ------------------------------------------------

int DETPushV2::GetMetaDataListFromOrganization()
{
    // Walks the organisation tree: roots, then "Avid Interplay", then the one named interplayName.
    // Its metadata list replaces m_InterplayMetadataList. A CamRetCode gives 1; any other
    // exception reaches StepOrFailure.
    static const char kFunction[] = "DETPushV2::GetMetaDataListFromOrganization";
    ZEL::ISession* s = session;
    if (!s)
        return 1;
    try {
        Owned<ZEL::IMetadataOrganisationList> roots(s->getRootMetadataOrganisationList());
        Owned<ZEL::IMetadataOrganisation> avid(roots->getOrganisation("Avid Interplay", ZEL_TRUE));
        Owned<ZEL::IMetadataOrganisationList> subs(avid->getOrganisationList());
        Owned<ZEL::IMetadataOrganisation> mine(subs->getOrganisation(interplayName.c_str(), ZEL_TRUE));
        // interplayName is used only for this lookup and cleared right after.
        interplayName.clear();
        delete m_InterplayMetadataList;
        m_InterplayMetadataList = mine->getMetadataList();
        // The "Resolution" definition is fetched only to be released. If it throws, 1 is returned
        // after the list has already been replaced.
        Owned<ZEL::IMetadata> resolution(
            m_InterplayMetadataList->getMetadata("Resolution", ZEL_TRUE, metadataType(3), ZEL_FALSE, ZEL_TRUE));
        return 0;
    } catch (CamRetCode code) {
        LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "catch CamRetCode(%d) LastError(0x%x)",
                         static_cast<int>(code), SessionLastError());
        return 1;
    }
}

// Searches the archive for bundles carrying `mobId`. Returns 0 when there is no hit, when `list`
// has no MOB ID definition, or after recording a single hit. Returns 1 on a failed call or on
// several hits.
int DETPushV2::SearchByMasterMobID(ZEL::IMetadataList* list, std::string mobId)
{
    static const char kFunction[] = "DETPushV2::SearchByMasterMobID";
    ZEL::ISession* s = session;
    Owned<ZEL::IMetadataList> search(Guard<ZEL::IMetadataList*>(nullptr, "ZEL::IMetadataList->getEmptyMetadataList", 1,
                                                               kFunction, __FILE__, __LINE__,
                                                               [&] { return s->getEmptyMetadataList(); }));
    if (!search)
        return 1;
    // A list without the MOB ID definition makes no search and reads as not archived.
    bool missing = false;
    Owned<ZEL::IMetadata> mob(Guard<ZEL::IMetadata*>(nullptr, "ZEL::IMetadata->getMetadata", 1, kFunction, __FILE__,
                                                     __LINE__, [&]() -> ZEL::IMetadata* {
                                                         ZEL::IMetadata* m = list->getMetadata(
                                                             "MOB ID", ZEL_FALSE, metadataType(0), ZEL_FALSE, ZEL_FALSE);
                                                         return m;
                                                     }));
    if (!mob)
        missing = true;
    if (missing)
        return 0;
    if (!Guard(false, "ZEL::IMetadata->setStringValue", 1, kFunction, __FILE__, __LINE__, [&] {
            mob->setStringValue(mobId.c_str());
            return true;
        }))
        return 1;
    if (!Guard(false, "ZEL::IMetadataList->addMetadata", 1, kFunction, __FILE__, __LINE__, [&] {
            search->addMetadata(mob.get(), ZEL_TRUE);
            return true;
        }))
        return 1;
    Owned<ZEL::IArchiveObjectList> found(Guard<ZEL::IArchiveObjectList*>(
        nullptr, "ZEL::ISession->searchByMetadata", 1, kFunction, __FILE__, __LINE__,
        [&] { return s->searchByMetadata(search.get(), "0"); }));
    if (!found)
        return 1;
    // Exactly one hit is recorded; several are refused so that no bundle is picked at random.
    const uint64_t count = found->getCount();
    if (count == 0)
        return 0;
    if (count > 1) {
        LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_WARNING,
                         "Search on MOB_ID %s return more than 1 hint (%d returned)", mobId.c_str(), static_cast<int>(count));
        return 1;
    }
    Owned<ZEL::IArchiveObject> object(Guard<ZEL::IArchiveObject*>(nullptr, "ZEL::IArchiveObject->getObject", 1, kFunction,
                                                                 __FILE__, __LINE__,
                                                                 [&] { return found->getObject(uint64_t{0}); }));
    if (!object)
        return 1;
    // The full path is split at its last '/'. For example, "/proj/clips/Clip 1" gives Location
    // "/proj/clips" and BundleName "Clip 1".
    const std::string full = text(object->getFullPath());
    const size_t slash = full.rfind('/');
    // A path without '/' records nothing.
    if (slash != std::string::npos) {
        AssetEntry& e = m_Assets[mobId];
        e.BundleName = full.substr(slash + 1);
        e.Location = full.substr(0, slash);
        e.ArchiveNode = object->getArchiveNode();
        e.ObjectNode = object->getObjectNode();
        e.Archived = 1;
    }
    return 0;
}

// For AAF-only requests, asks the asset manager in one call for the Type, Display Name and Path of
// every entry's ClipID. Answer i is paired with Files[i]. Each clip starts as not archived under
// the profile's node, then a found bundle replaces those values.
int DETPushV2::GetAvidAMLogicalPathFromMediaFile(ZEL::IMetadataList* list)
{
    static const char kFunction[] = "DETPushV2::GetAvidAMLogicalPathFromMediaFile";
    std::vector<const char*> ids;
    for (const FileEntry& f : requestData.Files)
        ids.push_back(f.ClipID.c_str());
    // No entries means nothing to ask; it returns 0.
    if (ids.empty())
        return 0;
    const AttributeSpec specs[] = {{AVIDWS_GROUP_SYSTEM, "Type", nullptr},
                                   {AVIDWS_GROUP_USER, "Display Name", nullptr},
                                   {AVIDWS_GROUP_SYSTEM, "Path", nullptr}};
    AssetAttributes* answer = nullptr;
    int32_t count = 0;
    const uint32_t r = AvidWSGetAttributes(avidWS, 1, localWorkgroup.c_str(), ids.data(),
                                           static_cast<int32_t>(ids.size()), specs, 3, &answer, &count);
    if (r != 0) {
        LogMessageOnExit(0, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "AvidWSGetAttributes(AvidAM) failed Ret=0x%x", r);
        return 1;
    }
    const AttributesAnswer release{avidWS, answer, count};
    // One answer per file entry (the library refuses any other); the loop
    // also stops at the number of entries.
    const size_t n = std::min(static_cast<size_t>(count), requestData.Files.size());
    for (size_t i = 0; i < n; ++i) {
        const std::string k = requestData.Files[i].ClipID;
        AssetEntry& e = m_Assets[k];
        e.Archived = 0;
        e.ArchiveNode = m_BestParameters.A_NODE;
        e.ObjectNode = 0;
        e.AssetType = static_cast<uint32_t>(AssetTypeCode(GetAttributeValue(&answer[i], "Type")));
        e.DisplayName = GetAttributeValue(&answer[i], "Display Name");
        const std::string path = GetAttributeValue(&answer[i], "Path");
        if (path.empty()) {
            LogMessageOnExit(0, __FILE__, kFunction, __LINE__, CAM_LOG_WARNING, "No Path found in AvidAM for %s, use %s",
                             k.c_str(), kUnknownPath);
            // As in GetAvidAMLogicalPath: a clip without a Path goes under kUnknownPath plus its
            // ClipID.
            e.Location = std::string(kUnknownPath) + k;
        } else {
            const size_t slash = path.rfind('/');
            e.Location = slash == std::string::npos ? path : path.substr(0, slash);
        }
        // The search runs after the defaults above, so a found bundle overwrites Location and the
        // nodes and sets Archived to 1.
        if (SearchByMasterMobID(list, k) != 0)
            return 1;
    }
    return 0;
}

// Runs a step and turns any exception its own guards let through into a logged failure. Inside
// catch, the lambda's bare throw rethrows it for Guard, which then returns 1.
uint32_t DETPushV2::StepOrFailure(const char* call, const char* function, uint32_t (DETPushV2::*steps)())
{
    // An exception no guard of the step catches ends it as its failure.
    try {
        return (this->*steps)();
    } catch (...) {
        return Guard(1u, call, -1, function, __FILE__, __LINE__, [] () -> uint32_t { throw; });
    }
}

uint32_t DETPushV2::CheckAssetIsAlreadyArchive()
{
    return StepOrFailure("CheckAssetIsAlreadyArchive", "DETPushV2::CheckAssetIsAlreadyArchive",
                         &DETPushV2::CheckAssetIsAlreadyArchiveSteps);
}

// Loads the media host's metadata list, then looks up every asset's bundle. For an AAF-only
// request it returns at once with the clip lookup's result, skipping the progress and A_NODE
// updates below.
uint32_t DETPushV2::CheckAssetIsAlreadyArchiveSteps()
{
    if (GetMetaDataListFromOrganization() == 1)
        return 1;
    if (requestData.ArchiveAAFOnly == 1)
        return static_cast<uint32_t>(GetAvidAMLogicalPathFromMediaFile(m_InterplayMetadataList));
    // Resets the progress counters reported through SetState before the search starts.
    total = 0;
    done = 1;
    percent = 0;
    SetState(0, 1);
    const uint64_t n = m_Assets.size();
    uint64_t k = 0;
    // The keys are copied first, so the loop does not depend on the writes SearchByMasterMobID
    // makes to m_Assets.
    std::vector<std::string> keys;
    for (const auto& entry : m_Assets)
        keys.push_back(entry.first);
    for (const std::string& key : keys) {
        ++k;
        // Cleared so that a non-empty Location after the search means a bundle was found;
        // SearchByMasterMobID sets it only on a hit.
        m_Assets[key].Location.clear();
        if (SearchByMasterMobID(m_InterplayMetadataList, key) != 0)
            return 1;
        AssetEntry& e = m_Assets[key];
        if (!e.Location.empty()) {
            e.Archived = 1;
        } else {
            // Not archived: the bundle will go under the logical path on the profile's node.
            // ObjectNode stays 0 until CreateNotExistBundles creates it.
            e.Archived = 0;
            e.Location = logicalPath_.value_or(std::string());
            e.ArchiveNode = m_BestParameters.A_NODE;
            e.ObjectNode = 0;
        }
        // Progress is reported every 100 assets, with divisor 4, so this step covers up to 25%.
        // For example, k=300 and n=1200 give 30000/4800 = 6.
        if (k % 100 == 0) {
            percent = ProgressStep(k, n, 4);
            SetState(0, 1);
        }
    }
    // From here on the job uses the requested asset's archive node: the profile's node when it was
    // not archived, its own bundle's node when it was. UpdateFileStruct registered that entry.
    logicalPath_.reset();
    m_BestParameters.A_NODE = m_Assets[requestData.MetadataID].ArchiveNode;
    return 0;
}

// ---- bundles -------------------------------------------------------------------------------------------

int DETPushV2::SetZELArchivePath(std::string mobId)
{
    // Moves the working object into the asset's Location, then into its bundle. Returns 0, or 1
    // when either cd throws; after a failed second cd the object may stay in Location.
    AssetEntry& e = m_Assets[mobId];
    ZEL::IArchiveObject* w = workingObject;
    return Guard(1, "ZEL::IArchiveObject->cd", 1, "DETPushV2::SetZELArchivePath", __FILE__, __LINE__, [&] {
        w->cd(e.Location.c_str());
        w->cd(e.BundleName.c_str());
        return 0;
    });
}

// Returns the cleaned name when no child has it. Otherwise it scans bundles whose names start with
// it: one without a MOB ID, or with `mobId`, makes the cleaned name the answer; otherwise one more
// than the highest "(n)" is added. "" means failure.
std::string DETPushV2::GetBestBundleName(std::string mobId, std::string name)
{
    static const char kFunction[] = "DETPushV2::GetBestBundleName";
    ZEL::IArchiveObject* w = workingObject;
    Owned<ZEL::IArchiveObjectList> children(Guard<ZEL::IArchiveObjectList*>(
        nullptr, "ZEL::IArchiveObjectList->ls", 1, kFunction, __FILE__, __LINE__, [&] { return w->ls(); }));
    if (!children)
        return std::string();
    const std::string clean = BundleNameCharacters(name);
    if (clean != name)
        LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_INFORMATION, "%s contain invalid character transform to %s",
                         name.c_str(), clean.c_str());
    if (!children->exists(clean.c_str(), ZEL_FALSE))
        return clean;
    // The numbers come from names the server holds: read in 64 bits, so
    // that the next one after the highest neither wraps nor is cut short.
    long long highest = 0;
    const uint64_t count = children->getCount();
    for (uint64_t i = 0; i < count; ++i) {
        Owned<ZEL::IArchiveObject> child;
        try {
            child.reset(children->getObject(i));
        } catch (CamRetCode code) {
            LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "catch CamRetCode(%d) LastError(0x%x)",
                             static_cast<int>(code), SessionLastError());
            return std::string();
        }
        if (!child || static_cast<int>(child->getObjectType()) != 3)
            continue;
        const std::string childName = text(child->getObjectName());
        // Case-insensitive prefix test, so for "Clip" a child "Clipboard (9)" also counts, and its
        // 9 takes part in the numbering.
        if (!startsWithNoCase(childName, clean))
            continue;
        Owned<ZEL::IMetadataList> metadata(Guard<ZEL::IMetadataList*>(nullptr, "ZEL::IMetadataList->getMetadataList", 1,
                                                                     kFunction, __FILE__, __LINE__,
                                                                     [&] { return child->getMetadataList(); }));
        if (!metadata)
            return std::string();
        bool noMob = false;
        Owned<ZEL::IMetadata> mob;
        try {
            mob.reset(metadata->getMetadata("MOB ID", ZEL_FALSE, metadataType(0), ZEL_FALSE, ZEL_FALSE));
        } catch (CamRetCode code) {
            // Code 5 is read as a bundle without a MOB ID, so its name is taken over. Any other
            // code fails the lookup.
            if (static_cast<int>(code) == 5) {
                noMob = true;
            } else {
                LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR,
                                 "catch CamRetCode (%d) LastError(0x%x) on %s", static_cast<int>(code),
                                 SessionLastError(), "ZEL::IMetadata->getMetadata");
                return std::string();
            }
        } catch (...) {
            AppendLogLine(logPath, UnknownExceptionCallLine("ZEL::IMetadata->getMetadata", kFunction, __FILE__, __LINE__));
            return std::string();
        }
        if (noMob || !mob || text(mob->getStringValue()) == mobId)
            return clean;
        // The number is read from after the last '(' up to the first non-digit. For example, "Clip
        // (12)" gives 12 and "Clip (x)" gives 0. With "Clip" and "Clip (5)" held by other assets,
        // the answer is "Clip (6)"; with only "Clip", it is "Clip (1)".
        const size_t open = childName.rfind('('), close = childName.find(')');
        if (open != std::string::npos && close != std::string::npos && open != close) {
            const long long number = strtoll(childName.c_str() + open + 1, nullptr, 10);
            if (number > highest)
                highest = number;
        }
    }
    // strtoll saturates a number too long for 64 bits at LLONG_MAX, so this also catches names
    // such as "Clip (99999999999999999999)".
    if (highest == LLONG_MAX) {
        // No number follows: the name would be another asset's bundle.
        LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "No free bundle name after %s (%lld)",
                         clean.c_str(), highest);
        return std::string();
    }
    char buffer[64];
    // 64 bytes hold " (", up to 20 digits and ")".
    snprintf(buffer, sizeof buffer, " (%lld)", highest + 1);
    return clean + buffer;
}

uint32_t DETPushV2::CreateNotExistBundles()
{
    return StepOrFailure("CreateNotExistBundles", "DETPushV2::CreateNotExistBundles",
                         &DETPushV2::CreateNotExistBundlesSteps);
}

// For each asset not yet archived: go to the root, create its Location, pick a free name and
// create a bundle typed by AssetType, then keep the bundle's node. Unless the request is AAF-only,
// links and metadata follow. Needs a working object of the full ZEL::ArchiveObject type.
uint32_t DETPushV2::CreateNotExistBundlesSteps()
{
    static const char kFunction[] = "DETPushV2::CreateNotExistBundles";
    auto* w = dynamic_cast<ZEL::ArchiveObject*>(workingObject);
    if (!w)
        return 1;
    const uint64_t n = m_Assets.size();
    uint64_t k = 0;
    for (auto& asset : m_Assets) {
        // Named, not bound: the lambdas below capture e, and clang 14 cannot
        // capture a structured binding.
        const auto& key = asset.first;
        auto& e = asset.second;
        if (e.Archived == 0) {
            if (Guard(1, "ZEL::ArchiveObject->cd", 1, kFunction, __FILE__, __LINE__, [&] {
                    w->cd("/");
                    return 0;
                }))
                return 1;
            try {
                w->createFolder(e.Location.c_str(), ZEL_TRUE, ZEL_TRUE);
            } catch (CamRetCode code) {
                LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "catch CamRetCode(%d) LastError(0x%x)",
                                 static_cast<int>(code), SessionLastError());
                LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "createFolder on %s@%s failed Ret=0x%x",
                                 archive ? text(archive->getArchiveName()).c_str() : "", e.Location.c_str(),
                                 static_cast<unsigned>(code));
                return 1;
            }
            // GetBestBundleName lists the working object as createFolder left it, and createBundle
            // is made there too.
            e.BundleName = GetBestBundleName(key, e.DisplayName);
            if (e.BundleName.empty())
                return 1;
            if (Guard(1, "ZEL::ArchiveObject->createBundle", 1, kFunction, __FILE__, __LINE__, [&] {
                    w->createBundle(e.BundleName.c_str(), static_cast<ZEL::ZEL_BUNDLE>(e.AssetType), ZEL_FALSE, ZEL_TRUE);
                    return 0;
                }))
                return 1;
            // This node is what CreateOrUpdateBundleLinks later links to from the asset's parents.
            e.ObjectNode = w->getObjectNode();
            // AAF-only requests write each new bundle's attributes here. Otherwise
            // UpdateBundleMetadata writes them after the links.
            if (requestData.ArchiveAAFOnly && SetInterplayAssetAttributes(key, e.DisplayName, 1) == 1)
                return 1;
        }
        ++k;
        if (k % 100 == 0) {
            // Added onto the earlier step's percent with divisor 8, so this loop contributes up to
            // 12%.
            percent += ProgressStep(k, n, 8);
            SetState(0, 1);
        }
    }
    if (requestData.ArchiveAAFOnly)
        return 0;
    if (CreateOrUpdateBundleLinks() == 1) {
        LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "CreateOrUpdateBundleLinks on %s failed",
                         requestData.MetadataID.c_str());
        return 1;
    }
    return static_cast<uint32_t>(UpdateBundleMetadata());
}

// For each asset with relatives, moves into its bundle and links every relative's bundle object.
// When the requested asset was already archived, relatives whose bundle names the bundle already
// lists are skipped.
int DETPushV2::CreateOrUpdateBundleLinks()
{
    static const char kFunction[] = "DETPushV2::CreateOrUpdateBundleLinks";
    auto* w = dynamic_cast<ZEL::ArchiveObject*>(workingObject);
    if (!w)
        return 1;
    // Copied once: whether the requested asset was already archived is fixed for the whole loop.
    const AssetEntry requested = m_Assets[requestData.MetadataID];
    const uint64_t n = m_Assets.size();
    uint64_t k = 0;
    std::vector<std::string> keys;
    for (const auto& entry : m_Assets)
        if (!entry.second.Relatives.empty())
            keys.push_back(entry.first);
    for (const std::string& key : keys) {
        if (SetZELArchivePath(key) == 1) {
            LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "SetZELArchivePath on %s failed", key.c_str());
            return 1;
        }
        Owned<ZEL::IArchiveObjectList> listing;
        if (requested.Archived == 1) {
            listing.reset(Guard<ZEL::IArchiveObjectList*>(nullptr, "ZEL::IArchiveObject->ls", 1, kFunction, __FILE__,
                                                          __LINE__, [&] { return w->ls(); }));
            if (!listing)
                return 1;
        }
        // Copied so the loop runs on its own set while m_Assets is looked up inside it.
        const std::map<std::string, int32_t> relatives = m_Assets[key].Relatives;
        for (const auto& [r, one] : relatives) {
            (void)one;
            const AssetEntry& relative = m_Assets[r];
            if (listing && listing->exists(relative.BundleName.c_str(), ZEL_FALSE))
                continue;
            try {
                w->createObjectLink(relative.ObjectNode);
            } catch (CamRetCode code) {
                const unsigned last = SessionLastError();
                // The server reports a duplicate key when the link exists already; this is not a
                // failure.
                if (last == kDuplicateKey)
                    continue; // the link is there already
                LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR,
                                 "catch CamRetCode (%d) LastError(0x%x) on %s", static_cast<int>(code), last,
                                 "ZEL::ArchiveObject->createObjectLink");
                return 1;
            } catch (...) {
                AppendLogLine(logPath, UnknownExceptionCallLine("ZEL::ArchiveObject->createObjectLink", kFunction,
                                                                __FILE__, __LINE__));
                return 1;
            }
        }
        ++k;
        if (k % 100 == 0) {
            percent += ProgressStep(k, n, 8);
            SetState(0, 1);
        }
    }
    return 0;
}

// Writes the requested asset's full attributes into its bundle. Each other bundle created by this
// job gets a list holding only its MOB ID. Bundles that existed before are left as they are.
int DETPushV2::UpdateBundleMetadata()
{
    static const char kFunction[] = "DETPushV2::UpdateBundleMetadata";
    if (SetInterplayAssetAttributes(requestData.MetadataID, requestData.MetadataName, 1) == 1) {
        LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "SetInterplayAssetAttributes on %s failed",
                         requestData.MetadataID.c_str());
        return 1;
    }
    std::vector<std::string> keys;
    for (const auto& entry : m_Assets)
        if (entry.second.Archived == 0 && entry.first != requestData.MetadataID)
            keys.push_back(entry.first);
    ZEL::IArchiveObject* w = workingObject;
    for (const std::string& key : keys) {
        if (SetZELArchivePath(key) == 1) {
            LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "SetZELArchivePath on %s failed", key.c_str());
            return 1;
        }
        Owned<ZEL::IMetadata> mob(Guard<ZEL::IMetadata*>(nullptr, "ZEL::IMetadataList->getMetadata", 1, kFunction, __FILE__,
                                                         __LINE__, [&] {
                                                             return m_InterplayMetadataList->getMetadata(
                                                                 "MOB ID", ZEL_FALSE, metadataType(0), ZEL_FALSE, ZEL_TRUE);
                                                         }));
        if (!mob)
            return 1;
        if (!Guard(false, "ZEL::IMetadata->setStringValue", 1, kFunction, __FILE__, __LINE__, [&] {
                mob->setStringValue(key.c_str());
                return true;
            }))
            return 1;
        // A fresh list for each asset, so no earlier asset's MOB ID is carried over. This call is
        // unguarded; a throw ends at StepOrFailure.
        Owned<ZEL::IMetadataList> one(session->getEmptyMetadataList());
        if (!Guard(false, "ZEL::IMetadataList->addMetadata", 1, kFunction, __FILE__, __LINE__, [&] {
                one->addMetadata(mob.get(), ZEL_TRUE);
                return true;
            }))
            return 1;
        if (!Guard(false, "ZEL::IArchiveObject->setMetadataList", 1, kFunction, __FILE__, __LINE__, [&] {
                w->setMetadataList(one.get());
                return true;
            }))
            return 1;
    }
    return 0;
}

// Reads all of the asset's attributes from the media host and adds each one to the bundle's
// metadata list, except user attributes starting "ZEL_". Then it adds "Name" and stores the list.
// Returns 0, or 1 at the first failure, which leaves the list unstored.
int DETPushV2::SetInterplayAssetAttributes(std::string mobId, std::string name, int position)
{
    static const char kFunction[] = "DETPushV2::SetInterplayAssetAttributes";
    const char* ids[] = {mobId.c_str()};
    AssetAttributes* list = nullptr;
    int32_t count = 0;
    const uint32_t r = AvidWSGetAttributes(avidWS, requestData.FromAvidAM ? 1 : 0, localWorkgroup.c_str(), ids, 1,
                                           nullptr, 0, &list, &count);
    if (r != 0) {
        LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "AvidWSGetAttributes failed Ret=0x%x", r);
        return 1;
    }
    const AttributesAnswer release{avidWS, list, count};
    // Only position 1 moves into the asset's bundle; otherwise the working object's current place
    // is used.
    if (position == 1 && SetZELArchivePath(mobId) == 1) {
        LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "SetZELArchivePath on %s failed", mobId.c_str());
        return 1;
    }
    ZEL::IArchiveObject* w = workingObject;
    // The bundle's existing list is extended, not replaced by an empty one.
    Owned<ZEL::IMetadataList> metadata(w->getMetadataList());
    // One criterion of the media host's metadata, set and added; false
    // after a logged CamRetCode, with the step that failed.
    auto put = [&](const std::string& criterion, const std::string& value, bool readOnly, int* step) {
        try {
            *step = 0;
            Owned<ZEL::IMetadata> m(m_InterplayMetadataList->getMetadata(criterion.c_str(), ZEL_TRUE, metadataType(3),
                                                                         readOnly ? ZEL_TRUE : ZEL_FALSE, ZEL_TRUE));
            *step = 1;
            m->setStringValue(value.c_str());
            *step = 2;
            metadata->addMetadata(m.get(), ZEL_TRUE);
            return true;
        } catch (CamRetCode code) {
            LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "catch CamRetCode(%d) LastError(0x%x)",
                             static_cast<int>(code), SessionLastError());
            return false;
        }
    };
    // Only the first asset record of the answer is used.
    const AssetAttributes* first = count > 0 ? &list[0] : nullptr;
    for (int32_t i = 0; first && i < first->count; ++i) {
        const AssetAttribute& a = first->attributes[i];
        const std::string attrName = text(a.name), value = text(a.value);
        // With CAPMASK bit value 1 set, the system Path becomes AssetReference for
        // DeleteAssetUnlessReserved. Each call overwrites it, so the last asset written wins.
        if (a.group == AVIDWS_GROUP_SYSTEM && sameText(attrName, "Path") && (m_BestParameters.CAPMASK & 1))
            requestData.AssetReference = value;
        if (a.group == AVIDWS_GROUP_USER && startsWithNoCase(attrName, "ZEL_"))
            continue; // the provider's own attributes stay in the media host
        int step = 0;
        // Only "MOB ID" is written read-only.
        if (!put(attrName, value, attrName == "MOB ID", &step))
            return 1;
    }
    int step = 0;
    if (!put("Name", name, false, &step)) {
        static const char* const kSteps[] = {"ZEL::ISession::getMetadata failed", "ZEL::ISession::getMetadata failed",
                                             "ZEL::ISession::addMetadata failed"};
        LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "%s", kSteps[step]);
        return 1;
    }
    return Guard(1, "ZEL::IArchiveObject->setMetadataList", 1, kFunction, __FILE__, __LINE__, [&] {
        w->setMetadataList(metadata.get());
        return 0;
    });
}

// ---- the archiving job ----------------------------------------------------------------------------

std::vector<std::pair<int32_t, std::string>> DETPushV2::JobCapacities(int64_t capmask)
{
    // For example, CAPMASK 3 gives {(4, "1"), (71, "0")} and CAPMASK 1 gives {(71, "0")}. The
    // post-archive kind, when present, comes first.
    std::vector<std::pair<int32_t, std::string>> kinds;
    if (capmask & kCapmaskPostArchive)
        kinds.emplace_back(kPostArchiveCapacity, "1");
    kinds.emplace_back(kPushCapacity, "0");
    return kinds;
}

// Adds half the job's percent to the running percent, clamped to 0–100. For example, 37 with 50
// gives 62, 80 with 60 gives 100, and 3 with −10 gives 0.
uint32_t DETPushV2::PollPercent(uint32_t running, int jobPercent)
{
    const int64_t next = static_cast<int64_t>(running) + jobPercent / 2;
    if (next > 100)
        return 100;
    return next < 0 ? 0u : static_cast<uint32_t>(next);
}

// archivingJob is the IJob view of the same object, so it is only cleared, not deleted separately.
void DETPushV2::DropJob()
{
    delete m_Job;
    m_Job = nullptr;
    archivingJob = nullptr;
}

// Adds a clip's AAF file to the job. For an asset-manager request the file is added from its own
// path. Otherwise it is copied as "<bundle>.aaf" into the temporary directory, or into the file's
// own directory, and the copy is added on that host's node. DeleteSources may later delete
// m_AAFFilePath.
int DETPushV2::AddAAFFile(std::string clipId, ClipFile file)
{
    static const char kFunction[] = "DETPushV2::AddAAFFile";
    ZEL::IArchivingJob* job = m_Job;
    auto addToJob = [&](bool withNode, int64_t node) {
        // The navigator is moved to the file first, because addObjectOnJob takes the object from
        // where the navigator stands.
        if (!GuardServer(false, "ZEL::IStorageNavigator->cd", 2, kFunction, __FILE__, __LINE__, [&] {
                storageNavigator->cd(m_AAFFilePath.c_str());
                return true;
            }))
            return 1;
        if (!GuardServer(false, "ZEL::IArchivingJob->addObjectOnJob", 2, kFunction, __FILE__, __LINE__, [&] {
                if (withNode)
                    job->addObjectOnJob(storageNavigator, workingObject, node, nullptr);
                else
                    job->addObjectOnJob(storageNavigator, workingObject, nullptr);
                return true;
            }))
            return 1;
        return 0;
    };
    if (requestData.FromAvidAM == 1) {
        m_AAFFilePath = file.FilePath;
        return addToJob(false, 0);
    }

    std::string directory;
    std::string server;
    std::string call = "ZEL::ISession->getHostInfo";
    const std::string& temporary = requestData.TemporaryDirectoryForArchive;
    // With no temporary directory, the copy goes beside the file: "\\srv\s\a.aaf" gives "\\srv\s".
    // Host info is then asked with no name.
    if (temporary.empty()) {
        const size_t last = file.FilePath.rfind('\\');
        directory = last == std::string::npos ? file.FilePath : file.FilePath.substr(0, last);
    } else {
        // A temporary directory must be a UNC path so that its server's node can be looked up.
        if (temporary.size() < 2 || temporary[0] != '\\' || temporary[1] != '\\') {
            LogMessageOnExit(2, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR,
                             "Unable to extract server name from physical path %s", temporary.c_str());
            return 1;
        }
        server = uncServer(temporary);
        call = "ZEL::ISession->getHostInfo( " + server + " )";
        directory = temporary;
    }
    Owned<ZEL::IHostInfo> host(GuardServer<ZEL::IHostInfo*>(nullptr, call.c_str(), 2, kFunction, __FILE__, __LINE__, [&] {
        return session->getHostInfo(temporary.empty() ? nullptr : server.c_str());
    }));
    if (!host)
        return 1;
    int64_t node = 0;
    // The node is read and the host released inside one guard, so a throw there fails the add.
    if (!GuardServer(false, "ZEL::IHostInfo->getPlatformNode", 2, kFunction, __FILE__, __LINE__, [&] {
            node = host->getPlatformNode();
            host.reset();
            return true;
        }))
        return 1;

    // The copy is named after the bundle, and an archived bundle's name is
    // the archive server's: a separator in it would put the copy (and its
    // later deletion) outside the directory. With ".aaf" after it, any
    // name without one stays inside (a clip without an entry gives ".aaf").
    const std::string& bundle = m_Assets[clipId].BundleName;
    if (bundle.find_first_of("\\/") != std::string::npos) {
        LogMessageOnExit(2, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR,
                         "Bundle name %s is not a file name: no AAF copy in %s", bundle.c_str(), directory.c_str());
        return 1;
    }
    m_AAFFilePath = directory;
    // A separating backslash is added only when missing. For example, "\\srv\tmp" and bundle "Clip
    // 1" give "\\srv\tmp\Clip 1.aaf".
    if (m_AAFFilePath.empty() || m_AAFFilePath.back() != '\\')
        m_AAFFilePath += '\\';
    m_AAFFilePath += bundle + ".aaf";
    // The last argument FALSE lets an existing copy be overwritten.
    if (!win::CopyFileA(file.FilePath.c_str(), m_AAFFilePath.c_str(), win::FALSE)) {
        LogMessageOnExit(2, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "Failed to copy %s to %s OsRet=0x%x",
                         file.FilePath.c_str(), m_AAFFilePath.c_str(), static_cast<unsigned>(win::GetLastError()));
        return 1;
    }
    return addToJob(true, node);
}

uint32_t DETPushV2::CreateZELJob()
{
    // The calls the job's steps leave unguarded (the capacity list, class
    // automation, the listing's lookups and paths) end the job as a
    // failure when they throw.
    try {
        return CreateZELJobSteps();
    } catch (...) {
        return Guard(static_cast<uint32_t>(keSessionFailed), "CreateZELJob", -1, "DETPushV2::CreateZELJob", __FILE__,
                     __LINE__, []() -> uint32_t { throw; });
    }
}

// Builds the capacity list and creates the job. For each clip it moves into the bundle: AAF-only
// requests add the first file, others add every file the bundle does not list yet, with its host
// node and metadata. It then closes the job and records how many objects were added. Returns
// keNoFileAdded when none were.
uint32_t DETPushV2::CreateZELJobSteps()
{
    static const char kFunction[] = "DETPushV2::CreateZELJob";
    Owned<ZEL::ICapacityList> capacities(session->getEmptyCapacityList());
    for (const auto& kind : JobCapacities(m_BestParameters.CAPMASK)) {
        if (!GuardServer(false, "ZEL::ICapacity->addCapacity", 1, kFunction, __FILE__, __LINE__, [&] {
                Owned<ZEL::ICapacity> capacity(
                    new_IJobCapacity(static_cast<ZEL::ZEL_CAPA>(kind.first), kind.second.c_str()));
                capacities->addCapacity(capacity.get());
                // Released only after addCapacity succeeded; if addCapacity throws, Owned still
                // frees the capacity.
                capacity.release(); // the list owns it now
                return true;
            }))
            return keSessionFailed;
    }

    // Any job object left from before is dropped before a new one is created.
    DropJob();
    if (!GuardServer(false, "ZEL::IArchive->createArchiveJob", 1, kFunction, __FILE__, __LINE__, [&] {
            m_Job = archive->createArchiveJob(capacities.get(), static_cast<ZEL::ZEL_JOB_MODE>(0),
                                              static_cast<ZEL::ZEL_JOB_PRIORITY>(100));
            archivingJob = dynamic_cast<ZEL::IJob*>(m_Job);
            // The capacity list is freed once the job exists; on a throw, Owned frees it at
            // return.
            capacities.reset();
            // A null job from createArchiveJob counts as a failed call.
            return m_Job != nullptr;
        }))
        return keSessionFailed;
    ZEL::IArchivingJob* job = m_Job;
    job->setClassAutomatization(ZEL_TRUE);

    Owned<ZEL::IMetadataList> fileMetadata(GuardServer<ZEL::IMetadataList*>(
        nullptr, "ZEL::ISession->getEmptyMetadataList", 2, kFunction, __FILE__, __LINE__,
        [&] { return session->getEmptyMetadataList(); }));
    if (!fileMetadata)
        return keSessionFailed;
    Owned<ZEL::IMetadataList> application(GuardServer<ZEL::IMetadataList*>(
        nullptr, "ZEL::ISession->getCurrentApplicationMetadataList", 2, kFunction, __FILE__, __LINE__,
        [&] { return session->getCurrentApplicationMetadataList(); }));
    if (!application)
        return keSessionFailed;

    // Sets one of a file's two metadata in the reused list.
    auto setMetadata = [&](const char* name, const std::string& value) {
        Owned<ZEL::IMetadata> m(GuardServer<ZEL::IMetadata*>(
            nullptr, "ZEL::IMetadataList->getMetadata", 2, kFunction, __FILE__, __LINE__,
            [&] { return application->getMetadata(name, ZEL_FALSE, metadataType(0), ZEL_FALSE, ZEL_TRUE); }));
        if (!m)
            return false;
        if (!GuardServer(false, "ZEL::IMetadata->setStringValue", 2, kFunction, __FILE__, __LINE__, [&] {
                m->setStringValue(value.c_str());
                return true;
            }))
            return false;
        return GuardServer(false, "ZEL::IMetadataList->addMetadata", 2, kFunction, __FILE__, __LINE__, [&] {
            fileMetadata->addMetadata(m.get(), ZEL_TRUE);
            return true;
        });
    };

    // A host's node is cached while consecutive files share the host, across clips too. For
    // example, hosts A, A, B, A make three lookups.
    std::string lastHost;
    int64_t lastNode = 0;
    uint32_t count = 0;
    for (auto& clip : m_ClipFiles) {
        if (SetZELArchivePath(clip.first) == 1) {
            LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "SetZELArchivePath on %s failed",
                             clip.first.c_str());
            return keSessionFailed;
        }
        if (requestData.ArchiveAAFOnly == 1) {
            // A clip without a file has nothing to give.
            if (clip.second.empty())
                continue;
            if (AddAAFFile(clip.first, clip.second.front()) == 1)
                return keSessionFailed;
            ++count;
            continue;
        }
        Owned<ZEL::IArchiveObjectList> listing(GuardServer<ZEL::IArchiveObjectList*>(
            nullptr, "ZEL::IArchiveObject->ls", 2, kFunction, __FILE__, __LINE__, [&] { return workingObject->ls(); }));
        if (!listing)
            return keSessionFailed;
        // Not const: AlreadyArchived is set here for DeleteSources.
        for (ClipFile& f : clip.second) {
            if (f.IsAAF == 1) {
                if (AddAAFFile(clip.first, f) == 1)
                    return keSessionFailed;
                ++count;
                continue;
            }
            // A name the bundle already holds is not added or counted. The file is marked, and
            // DeleteSources may later remove its source.
            if (listing->exists(f.FileName.c_str(), ZEL_TRUE)) {
                f.AlreadyArchived = 1;
                LogMessageOnExit(2, __FILE__, kFunction, __LINE__, CAM_LOG_INFORMATION, "%s already Archive in %s",
                                 f.FileName.c_str(), text(workingObject->getFullPath()).c_str());
                continue;
            }
            if (lastHost.empty() || lastHost != f.HostName) {
                const std::string call = "ZEL::ISession->getHostInfo( " + f.HostName + " )";
                Owned<ZEL::IHostInfo> host(GuardServer<ZEL::IHostInfo*>(
                    nullptr, call.c_str(), 2, kFunction, __FILE__, __LINE__,
                    [&] { return session->getHostInfo(f.HostName.c_str()); }));
                if (!host)
                    return keSessionFailed;
                if (!GuardServer(false, "ZEL::IHostInfo->getPlatformNode", 2, kFunction, __FILE__, __LINE__, [&] {
                        lastNode = host->getPlatformNode();
                        host.reset();
                        return true;
                    }))
                    return keSessionFailed;
                lastHost = f.HostName;
            }
            // The same list is reused for every file, each adding its MOB ID and resolution before
            // the add.
            if (!setMetadata("MOB ID", f.MobId) || !setMetadata("Resolution", f.FileResolution))
                return keSessionFailed;
            if (!GuardServer(false, "ZEL::IStorageNavigator->cd", 2, kFunction, __FILE__, __LINE__, [&] {
                    storageNavigator->cd(f.FilePath.c_str());
                    return true;
                }))
                return keSessionFailed;
            if (!GuardServer(false, "ZEL::IArchivingJob->addObjectOnJob", 2, kFunction, __FILE__, __LINE__, [&] {
                    job->addObjectOnJob(storageNavigator, workingObject, lastNode, fileMetadata.get());
                    return true;
                }))
                return keSessionFailed;
            AppendLogLine(logPath, "addObjectOnJob " + f.FilePath + " to " + text(workingObject->getFullPath()));
            ++count;
        }
    }
    // Both lists are released before the job is closed.
    fileMetadata.reset();
    application.reset();

    // `count` counts only the objects added (AAF copies and media), never the files found already
    // archived.
    if (count == 0) {
        LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_INFORMATION, "No file selected for %s mobid=%s",
                         requestData.MetadataName.c_str(), requestData.MetadataID.c_str());
        return keNoFileAdded;
    }
    AppendLogLine(logPath, std::to_string(count) + " Object(s) has been added to the job");
    CamRetCode closed = ZEL_CAM_RC_OK;
    if (!GuardServer(false, "ZEL::IArchivingJob->close", 1, kFunction, __FILE__, __LINE__, [&] {
            closed = job->close(nullptr, nullptr, nullptr);
            return true;
        }))
        return keSessionFailed;
    // A storage class left unsent: the job is closed with only part of the
    // files, so the request fails as if the close had thrown.
    if (closed != ZEL_CAM_RC_OK) {
        LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR,
                         "ZEL::IArchivingJob->close failed (CamRet = %d)", static_cast<int>(closed));
        return keSessionFailed;
    }
    {
        // The file count is published under the status lock.
        std::lock_guard<std::mutex> lock(statusLock());
        status.fileCount = count;
    }
    return 0;
}

// Returns 0 when there is no job. A failed cancel returns 1 and keeps the job object, so a later
// call can try again; a successful one drops it.
uint32_t DETPushV2::CancelZELJob()
{
    if (!m_Job)
        return 0;
    if (!CancelJob(*this, m_Job, "ZEL::IArchivingJob->cancel", "DETPushV2::CancelZELJob", __FILE__, __LINE__))
        return 1;
    DropJob();
    return 0;
}

// The stretches the follow-up leaves unguarded end it as a failure too,
// with a line in the log file.
uint32_t DETPushV2::UpdateJob(int64_t* jobNode)
{
    static const JobFollowing kFollowing{"DETPushV2::UpdateJob", "ZEL::IArchivingJob", "ZEL::IJob", 2, -1,
                                         false, true, false};
    if (!m_Job)
        return NoJobToFollow(*this);
    // An empty result leaves the job held for the next call and reports 0. A value means the job
    // has ended: the object is dropped and that status is returned. PollPercent maps the job's
    // percent onto the request's progress.
    std::optional<uint32_t> status = FollowJob(*this, m_Job, jobNode, kFollowing, PollPercent, __FILE__, __LINE__);
    if (!status)
        return 0;
    DropJob();
    return *status;
}
