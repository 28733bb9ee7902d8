// The request's server connection (a session per environment tried, the
// Interplay settings check against the web-services client, the request's
// own session, the archive it works on) and the lookup of the asset by its
// MOB ID across the request's environments.
#include <stdint.h>
#include <stdlib.h>
#include <strings.h>

#include <memory>

#include "detcontrolv2.h"
#include "dethelpers.h"
#include "zel/cam/cam_records.h"
#include "zel/camcpp/archive.h"
#include "zel/camcpp/archivelist.h"
#include "zel/camcpp/archiveobject.h"
#include "zel/camcpp/archiveobjectlist.h"
#include "zel/camcpp/metadata.h"
#include "zel/camcpp/metadatalist.h"
#include "zel/camcpp/session.h"
#include "zel/camcpp/storagenavigator.h"

using namespace Av::DETEx;

using dethelpers::text;
using dethelpers::Owned;

namespace {

const char kApplicationName[] = "ZELForAvidInterplay";
const char kModule[] = "zelinterplay.dll";

// A case-insensitive comparison through strcasecmp. Server IDs, hosts, users, passwords and
// workgroups are all compared this way.
bool sameText(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// The Interplay settings row of an application key; its texts belong to the
// session that read them and are copied at once.
struct InterplaySettings {
    // The row is value-initialised, so fields that getAvidInterplayInfo leaves unfilled read as
    // zero or empty.
    CAMStr_AvidInterplay row{};
};

} // namespace

// Splits at the first colon: "ws01:8080" gives host "ws01" and port 8080. Without a colon the
// whole address is the host and the port is 0. atoi also gives 0 for a missing or non-numeric
// port, so "ws01:" gives port 0.
void SplitWebServicesAddress(const std::string& address, std::string& host, int32_t& port)
{
    host = address;
    port = 0;
    const size_t colon = address.find(':');
    if (colon != std::string::npos) {
        host = address.substr(0, colon);
        port = atoi(address.c_str() + colon + 1);
    }
}

// ---- sessions ------------------------------------------------------------------------------

int DETControlV2::ConnectEnvironment(ZEL::ISession* target, ServerEnvironment e)
{
    // Returns 1 once the target session is initialised and connected, and 0 otherwise. The caller
    // disconnects and closes the target whether or not this succeeded.
    static const char kFunction[] = "DETControlV2::ZELConnect";
    try {
        // A nonzero return code is thrown, so both steps share the catch below, which logs the
        // server's error word.
        CamRetCode rc = target->initModule("root", "", "", e.ServerName.c_str(), e.Port, e.DBName.c_str(), false,
                                           nullptr, ZEL_FALSE);
        if (rc != 0)
            throw rc;
        rc = target->connect(kApplicationName, nullptr, e.AppKey.c_str());
        if (rc != 0)
            throw rc;
        return 1;
    } catch (CamRetCode code) {
        // This line carries the server's error word of the session tried.
        ZEL::ZELServerErrorCode last{};
        target->getLastError(last);
        AppendLogLine(logPath, CatchCamRetCodeLastErrorLine(kFunction, __FILE__, __LINE__, static_cast<int32_t>(code),
                                                            static_cast<uint32_t>(last)));
        return 0;
    } catch (...) {
        // Any other exception is rethrown inside the callable passed to Guard, so Guard handles it
        // like a throw from its own callable. The 0 passed as fallback is the failure result.
        return Guard(0, "ZELConnect", -1, kFunction, __FILE__, __LINE__, [] () -> int { throw; });
    }
}

// Connects the request's own session to activeEnvironment, which InitZELArchive chose. Returns
// false if any step fails. The new session stays in session even then.
bool DETControlV2::ZELConnect()
{
    session = new_ISession();
    if (!session)
        return false;
    const ServerEnvironment& e = activeEnvironment;
    ZEL::ISession* s = session;
    if (!Guard(false, "ZEL::ISession->initModule", 0, "DETControlV2::ZELConnect", __FILE__, __LINE__, [&] {
            CamRetCode rc = s->initModule("root", "", "", e.ServerName.c_str(), e.Port, e.DBName.c_str(), false,
                                          nullptr, ZEL_FALSE);
            if (rc != 0)
                throw rc;
            return true;
        }))
        return false;
    // Connect runs only after initModule succeeded; each step logs under its own library call
    // name.
    if (!Guard(false, "ZEL::ISession->connect", 0, "DETControlV2::ZELConnect", __FILE__, __LINE__, [&] {
            CamRetCode rc = s->connect(kApplicationName, nullptr, e.AppKey.c_str());
            if (rc != 0)
                throw rc;
            return true;
        }))
        return false;
    // The previous log class is deleted before a new one is registered with this object as
    // context, so a repeated ZELConnect does not keep the old one.
    delete logClass;
    logClass = new MyLogClass;
    session->setLogClass(logClass, this);
    return true;
}

// ---- the Interplay settings check -------------------------------------------------------------------

int DETControlV2::CheckZELInterplayProfile(ZEL::ISession* target, std::string appKey)
{
    // In one search, the first call that passes (wsSettingsSet false) points the web-services
    // client at the row's server, checks the local host's workgroup against the row, and records
    // the settings. Later calls only compare their row with what was recorded. Returns 1 on
    // success and 0 on failure.
    static const char kFunction[] = "DETControlV2::CheckZELInterplayProfile";
    // A message of this check also goes to the server's log.
    auto toServer = [&](int line) {
        const std::string message = ErrorText();
        return Guard(0, "logToServer", -1, kFunction, __FILE__, line, [&] {
            target->logToServer(kModule, processName.c_str(), __FILE__, kFunction, line, CAM_LOG_ERROR,
                                message.c_str());
            return 1;
        });
    };

    // Only a ZEL::Session offers getAvidInterplayInfo. Any other ISession gets
    // ZEL_CAM_RC_ERR_BAD_CONTEXT and takes the failure path.
    auto* full = dynamic_cast<ZEL::Session*>(target);
    // The field list must end with CAM_FIELD_LIST_END.
    static const CAMAvidInterplayParams kFields[] = {1, 3, 4, 5, 6, 7, CAM_FIELD_LIST_END};
    InterplaySettings settings;
    CamRetCode got = full ? full->getAvidInterplayInfo("APP_KEY", appKey.c_str(), kFields, &settings.row)
                          : ZEL_CAM_RC_ERR_BAD_CONTEXT;
    if (got != 0) {
        ZEL::ZELServerErrorCode last{};
        target->getLastError(last);
        // The application key is written only in its masked form.
        LogMessageOnExit(0, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "getAvidInterplayInfo with %s failed Ret=0x%x",
                         MaskAppKey(appKey).c_str(), static_cast<unsigned>(last));
        toServer(__LINE__);
        return 0;
    }
    const CAMStr_AvidInterplay& row = settings.row;
    std::string host;
    int32_t port = 0;
    // text() copies the row's strings at once, while the session that read them is still live.
    SplitWebServicesAddress(text(row.IN_SERVER), host, port);
    const std::string user = text(row.IN_USER), password = text(row.IN_PASSWORD), workgroup = text(row.IN_WORKGROUP);

    // The first environment to pass defines the web-services connection for the rest of the
    // search.
    if (!wsSettingsSet) {
        uint32_t r = AvidWSSetConnectionInfo(avidWS, host.c_str(), port, user.c_str(), password.c_str());
        if (r != 0) {
            LogMessageOnExit(0, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "AvidWSSetConnectionInfo failed Ret=0x%x", r);
            toServer(__LINE__);
            return 0;
        }
        AvidWSWorkgroupDetail detail{};
        // The workgroup name is copied before AvidWSMemFreeWorkgroupDetail frees the detail.
        r = AvidWSCheckLocalHost(avidWS, &detail, 0, 0);
        if (r != 0) {
            LogMessageOnExit(0, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "AvidWSCheckLocalHost failed Ret=0x%x", r);
            toServer(__LINE__);
            return 0;
        }
        localWorkgroup = text(detail.workgroupName);
        AvidWSMemFreeWorkgroupDetail(avidWS, detail);
        // The row's workgroup must match the local host's workgroup, ignoring case.
        if (!sameText(localWorkgroup, workgroup)) {
            LogMessageOnExit(0, __FILE__, kFunction, __LINE__, CAM_LOG_WARNING, "Workgroup mismatch %s(CAM) <> %s(AvidWS)",
                             workgroup.c_str(), localWorkgroup.c_str());
            toServer(__LINE__);
            return 0;
        }
        // The settings are recorded only after every check passed. A failed first environment
        // leaves wsSettingsSet false, so the next environment is handled as the first.
        interplayName = text(row.IN_NAME);
        wsHost = host;
        wsPort = port;
        wsUser = user;
        wsPassword = password;
        appNode = row.APP_NODE;
        wsSettingsSet = true;
        return 1;
    }

    // Every environment a request tries must name the same service.
    if (!sameText(host, wsHost)) {
        LogMessageOnExit(0, __FILE__, kFunction, __LINE__, CAM_LOG_WARNING,
                         "WebServices Name mismatch %s(ZEL) <> %s(Interplay)", host.c_str(), wsHost.c_str());
    } else if (port != wsPort) {
        LogMessageOnExit(0, __FILE__, kFunction, __LINE__, CAM_LOG_WARNING,
                         "WebServices Port mismatch %d(ZEL) <> %d(Interplay)", port, wsPort);
    } else if (!sameText(user, wsUser)) {
        LogMessageOnExit(0, __FILE__, kFunction, __LINE__, CAM_LOG_WARNING,
                         "WebServices User Name mismatch %s(ZEL) <> %s(Interplay)", user.c_str(), wsUser.c_str());
    } else if (!sameText(password, wsPassword)) {
        // The passwords themselves are never written.
        LogMessageOnExit(0, __FILE__, kFunction, __LINE__, CAM_LOG_WARNING,
                         "WebServices User Password mismatch %s(ZEL) <> %s(Interplay)", "****", "****");
    } else if (!sameText(workgroup, localWorkgroup)) {
        LogMessageOnExit(0, __FILE__, kFunction, __LINE__, CAM_LOG_WARNING,
                         "Workgroup mismatch %s(ZEL) <> %s(Interplay)", workgroup.c_str(), localWorkgroup.c_str());
    } else {
        return 1;
    }
    // Any mismatch is sent to the server's log and fails the check.
    toServer(__LINE__);
    return 0;
}

// ---- the archive the worker works on ---------------------------------------------------------------

int DETControlV2::ArchiveCheckIfExistAndOpen()
{
    // Fills archiveList, archive and workingObject from the node in m_BestParameters. Returns 0 on
    // success and 1 on any failure. Without a session it returns 1 and logs nothing.
    static const char kFunction[] = "DETControlV2::ArchiveCheckIfExistAndOpen";
    const int64_t node = m_BestParameters.A_NODE;
    ZEL::ISession* s = session;
    if (!s)
        return 1;
    auto lastError = [&] {
        ZEL::ZELServerErrorCode last{};
        if (s)
            s->getLastError(last);
        return static_cast<unsigned>(last);
    };
    try {
        // Reset first, so that a failing getArchiveList leaves no list from an earlier call.
        archiveList = nullptr;
        try {
            archiveList = s->getArchiveList();
        } catch (CamRetCode code) {
            LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "catch CamRetCode(%d) LastError(0x%x)",
                             static_cast<int>(code), lastError());
            LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "getArchiveList failed");
            return 1;
        }
        // A node past 32 bits cannot be asked with exists: the archive
        // itself decides.
        if (node >= INT32_MIN && node <= INT32_MAX && !archiveList->exists(static_cast<int>(node))) {
            LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "Archive Node %ld not found",
                             static_cast<long>(node));
            return 1;
        }
        // getArchiveByANode takes the full 64-bit node. For a node outside the int range, this
        // call alone decides whether the archive exists.
        try {
            archive = archiveList->getArchiveByANode(node);
        } catch (CamRetCode code) {
            // ZEL_CAM_RC_ERR_NO_ARCHIVE is logged as a plain not-found. Any other code is logged
            // with the session's last error.
            if (code == ZEL_CAM_RC_ERR_NO_ARCHIVE) {
                LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "Archive Node %ld not found",
                                 static_cast<long>(node));
                return 1;
            }
            LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "catch CamRetCode(%d) LastError(0x%x)",
                             static_cast<int>(code), lastError());
            LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "getArchiveByANode on %ld failed",
                             static_cast<long>(node));
            return 1;
        }
        // A null archive returned without a throw is also treated as not found.
        if (!archive) {
            LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "Archive Node %ld not found",
                             static_cast<long>(node));
            return 1;
        }
        if (archive->open() != 0) {
            LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR,
                             "open Archive A_NODE = %ld failed with ZEL soap error = %u", static_cast<long>(node),
                             lastError());
            return 1;
        }
        try {
            // The archive's root object becomes the object the worker works on.
            workingObject = archive->getRootObject();
        } catch (CamRetCode code) {
            LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "catch CamRetCode(%d) LastError(0x%x)",
                             static_cast<int>(code), lastError());
            LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "getRootObject on %s failed Ret=0x%x",
                             text(archive->getArchiveName()).c_str(), lastError());
            return 1;
        }
        return 0;
    } catch (...) {
        return Guard(1, "ArchiveCheckIfExistAndOpen", -1, kFunction, __FILE__, __LINE__, [] () -> int { throw; });
    }
}

// Returns 0 once the primary storage navigator is stored and 1 on failure. Without a session it
// returns 1 without logging.
int DETControlV2::InitializeStorageNavigator()
{
    ZEL::ISession* s = session;
    if (!s)
        return 1;
    try {
        storageNavigator = s->getPrimaryStorageNavigator();
        return 0;
    } catch (CamRetCode code) {
        ZEL::ZELServerErrorCode last{};
        s->getLastError(last);
        LogMessageOnExit(1, __FILE__, "DETControlV2::InitializeStorageNavigator", __LINE__, CAM_LOG_ERROR,
                         "catch CamRetCode(%d) LastError(0x%x)", static_cast<int>(code), static_cast<unsigned>(last));
        LogMessageOnExit(1, __FILE__, "DETControlV2::InitializeStorageNavigator", __LINE__, CAM_LOG_ERROR,
                         "getPrimaryStorageNavigator failed Ret=0x%x", static_cast<unsigned>(code));
        return 1;
    } catch (...) {
        return Guard(1, "ZEL::ISession->getPrimaryStorageNavigator", -1, "DETControlV2::InitializeStorageNavigator",
                     __FILE__, __LINE__, [] () -> int { throw; });
    }
}

// ---- the lookup ------------------------------------------------------------------------------------------

int DETControlV2::InitZELArchive()
{
    // Tries each environment of requestData.Servers in order with one temporary session and stops
    // at the first hit, which becomes activeEnvironment. Returns 0 when found, 3 or 4 for the
    // not-found cases handled below, and 1 otherwise.
    static const char kFunction[] = "DETControlV2::InitZELArchive";
    // Results of an earlier run are cleared, and with wsSettingsSet false the first environment
    // checked sets the web-services connection again.
    activeEnvironment = ServerEnvironment{};
    interplayName.clear();
    wsHost.clear();
    wsUser.clear();
    wsPassword.clear();
    wsSettingsSet = false;
    localWorkgroup.clear();

    bool notFound = false;
    bool found = false;
    // Only the first file's ClipID is searched.
    const std::string mobId = requestData.Files.empty() ? std::string() : requestData.Files.front().ClipID;
    // A pull or remove without files searches nothing.
    if (!requestData.Files.empty()) {
        ZEL::ISession* temp = new_ISession();
        for (const ServerEnvironment& e : requestData.Servers) {
            // If new_ISession returned null, no environment is tried and the result is the
            // not-found path with 1.
            if (found || !temp)
                break;
            if (ConnectEnvironment(temp, e)) {
                auto* full = dynamic_cast<ZEL::Session*>(temp);
                const std::string id = full ? text(CAM_GetServerId(full->getCAMModuleContext())) : std::string();
                // The ServerID in the request must match the connected server's ID, which stays
                // empty when the session is not a ZEL::Session. A mismatch is sent to that
                // server's log, and the environment is skipped.
                if (!sameText(e.ServerID, id)) {
                    LogMessageOnExit(0, __FILE__, kFunction, __LINE__, CAM_LOG_WARNING,
                                     "ServerID mismatch %s (XML) <> %s (CAM)", e.ServerID.c_str(), id.c_str());
                    const std::string message = ErrorText();
                    Guard(0, "logToServer", -1, kFunction, __FILE__, __LINE__, [&] {
                        temp->logToServer(kModule, processName.c_str(), __FILE__, kFunction, __LINE__, CAM_LOG_ERROR,
                                          message.c_str());
                        return 0;
                    });
                } else if (CheckZELInterplayProfile(temp, e.AppKey)) {
                    // GetAvidAMLogicalPath gives 1 for a hit and 0 for a miss. A Guard result of
                    // -1 ends the whole search with 1 after the temporary session is deleted.
                    const int hit = Guard(-1, "ZEL::ISession->searchByMetadata", 0, kFunction, __FILE__, __LINE__,
                                          [&] { return GetAvidAMLogicalPath(temp); });
                    if (hit == -1) {
                        delete_ISession(temp);
                        return 1;
                    }
                    if (hit == 1) {
                        activeEnvironment = e;
                        found = true;
                    } else if (requestKind != 0) {
                        const std::string message = "MOB_ID = " + mobId + " not found in ZEL";
                        Guard(0, "logToServer", -1, kFunction, __FILE__, __LINE__, [&] {
                            temp->logToServer(kModule, processName.c_str(), __FILE__, kFunction, __LINE__,
                                              CAM_LOG_WARNING, message.c_str());
                            return 0;
                        });
                        notFound = true;
                    }
                }
            }
            // Each environment's session ends before the next is tried.
            Guard(0, "ZEL::ISession->disconnect", -1, kFunction, __FILE__, __LINE__, [&] { return temp->disconnect(); });
            Guard(0, "ZEL::ISession->closeModule", -1, kFunction, __FILE__, __LINE__, [&] { return temp->closeModule(); });
        }
        delete_ISession(temp);
    }
    // The web-services settings are cleared again after the search. localWorkgroup is kept.
    interplayName.clear();
    wsHost.clear();
    wsUser.clear();
    wsPassword.clear();
    wsSettingsSet = false;

    // Codes 3 and 4 need a server that answered and lacked the asset. If every environment failed
    // to connect or check, the result is 1.
    if (!found && notFound) {
        if (requestKind == 2)
            return 3;
        if (requestData.HasDispatcher == 1)
            return 4;
    }
    // An empty server name means no environment had the asset. errorText is written under
    // textLock_.
    if (activeEnvironment.ServerName.empty()) {
        const std::string message = "Interplay JobID:" + requestData.JobID + ", Asset " + requestData.MetadataID +
                                    " not found on all ZEL environment set";
        std::lock_guard<std::mutex> lock(textLock_);
        errorText = message;
        return 1;
    }
    return 0;
}

// Builds a metadata query with MOB ID set to the first file's ClipID and searches session s with
// it. Only exactly one hit fills m_BestParameters and returns 1. Any failed step, no hit or
// several hits returns 0.
int DETControlV2::GetAvidAMLogicalPath(ZEL::ISession* s)
{
    static const char kFunction[] = "DETControlV2::GetAvidAMLogicalPath";
    const std::string mobId = requestData.Files.empty() ? std::string() : requestData.Files.front().ClipID;

    Owned<ZEL::IMetadataList> search(Guard<ZEL::IMetadataList*>(nullptr, "ZEL::ISession->getEmptyMetadataList", 0,
                                                               kFunction, __FILE__, __LINE__,
                                                               [&] { return s->getEmptyMetadataList(); }));
    if (!search)
        return 0;
    Owned<ZEL::IMetadataList> application(Guard<ZEL::IMetadataList*>(
        nullptr, "ZEL::ISession->getCurrentApplicationMetadataList", 0, kFunction, __FILE__, __LINE__,
        [&] { return s->getCurrentApplicationMetadataList(); }));
    if (!application)
        return 0;
    ZEL::IMetadata* mob = Guard<ZEL::IMetadata*>(nullptr, "ZEL::IMetadata->getMetadata", 0, kFunction, __FILE__, __LINE__, [&] {
        return application->getMetadata("MOB ID", ZEL_FALSE, static_cast<ZEL::ZEL_METADATA_TYPE>(0), ZEL_FALSE, ZEL_TRUE);
    });
    if (!mob)
        return 0;
    // mob is held by mobOwned from here on, so every early return below releases it.
    Owned<ZEL::IMetadata> mobOwned(mob);
    if (!Guard(false, "ZEL::IMetadata->setStringValue", 0, kFunction, __FILE__, __LINE__, [&] {
            mob->setStringValue(mobId.c_str());
            AppendLogLine(logPath, "make a search MOB ID = " + mobId);
            return true;
        }))
        return 0;
    if (!Guard(false, "ZEL::IMetadataList->addMetadata", 0, kFunction, __FILE__, __LINE__, [&] {
            search->addMetadata(mobOwned.get(), ZEL_TRUE);
            return true;
        }))
        return 0;
    Owned<ZEL::IArchiveObjectList> objects(Guard<ZEL::IArchiveObjectList*>(
        nullptr, "ZEL::ISession->searchByMetadata", 0, kFunction, __FILE__, __LINE__,
        [&] { return s->searchByMetadata(search.get(), "0"); }));
    if (!objects)
        return 0;
    const uint64_t count = objects->getCount();
    // With no hit, the line goes to the request's own log only; InitZELArchive decides how a miss
    // is reported.
    if (count == 0) {
        AppendLogLine(logPath, "MOB ID = " + text(mob->getStringValue()) + " not found on " + text(s->getServerName()) +
                                   " !");
        return 0;
    }
    // Several hits are treated as a miss, because no single path can be chosen.
    if (count > 1) {
        LogMessageOnExit(0, __FILE__, kFunction, __LINE__, CAM_LOG_WARNING,
                         "Search on MOB_ID %s return more than 1 hint (%d returned)", mobId.c_str(), static_cast<int>(count));
        return 0;
    }
    Owned<ZEL::IArchiveObject> object(Guard<ZEL::IArchiveObject*>(nullptr, "ZEL::IArchiveObjectList->getObject", 0,
                                                                 kFunction, __FILE__, __LINE__,
                                                                 [&] { return objects->getObject(uint64_t{0}); }));
    if (!object)
        return 0;
    if (!Guard(false, "ZEL::IArchiveObject->getFullPath", 0, kFunction, __FILE__, __LINE__, [&] {
            // The archive node, path and a zero CAPMASK come from the one hit, inside one Guard,
            // so a throw from any getter fails the lookup.
            m_BestParameters.A_NODE = object->getArchiveNode();
            m_BestParameters.CAPMASK = 0;
            m_BestParameters.ZEL_PATH = text(object->getFullPath());
            return true;
        }))
        return 0;
    AppendLogLine(logPath, "m_BestParameters:\nA_NODE =" + std::to_string(m_BestParameters.A_NODE) +
                               "\nZEL_PATH = " + m_BestParameters.ZEL_PATH);
    // The request's session pointer is cleared. The searched session s stays with InitZELArchive,
    // which disconnects and closes it.
    session = nullptr;
    return 1;
}
