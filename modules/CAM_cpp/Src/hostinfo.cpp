/*
 * Describes one host as its platform node and its upper-cased name, filled from a server host
 * record. fetch asks the server for the host by name and loads the result, treating a server error
 * whose last error is 17 as an unknown host with node 0. load(name, quiet) builds on fetch and
 * refuses a zero node, either silently or with a logged error. isValid reads a node of 0 as
 * invalid.
 */
#include "zel/camcpp/hostinfo.h"

#include <string.h>

#include "fields.h"
#include "textcase.h"
#include "zel/cam/cam_commands.h"
#include "zel/camcpp/session.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IHostInfo)

namespace {
constexpr char kGetHostInfo[] = "Session::getHostInfo()";
}

HostInfo::HostInfo(const Session* session) : ZelAbstract(session), _platformNode(0) {}

// Built straight from a record, with a null session.
HostInfo::HostInfo(CAMStr_Host* record) : ZelAbstract(static_cast<const Session*>(nullptr)), _platformNode(0)
{
    load(record);
}

HostInfo::HostInfo(const HostInfo& other) = default;
HostInfo& HostInfo::operator=(const HostInfo& other) = default;
HostInfo::~HostInfo() {}

int64_t HostInfo::getPlatformNode() const { return _platformNode; }
char const* HostInfo::getPlatformName() const { return _platformName.c_str(); }
bool HostInfo::isValid() const { return _platformNode != 0; }

void HostInfo::load(CAMStr_Host* record)
{
    _platformNode = record->H_NODE;
    // A null name is loaded as empty text.
    _platformName = textcase::upper(record->H_NAME ? record->H_NAME : "");
}

void HostInfo::fetch(const std::string& hostName)
{
    static const uint32_t kFields[] = {field::Host::H_NAME, field::Host::HA_NAME, field::Host::H_NODE,
                                       field::END};
    Session* session = getSession();
    CAMModuleContext* cam = getCamCtx();
    CAMStr_Host record;
    // The record is zeroed so that any field the reply leaves untouched reads as 0 or null.
    memset(&record, 0, sizeof record);
    CamRetCode rc = CAMGetHostInfo(cam, "HA_NAME", hostName.c_str(), kFields, &record, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr);
    if (rc == ZEL_CAM_RC_OK) {
        load(&record);
        return;
    }
    uint32_t word = 0;
    // Only a server error whose last error word is 17 takes this path. The comma expression
    // fetches that word before comparing it.
    if (rc == ZEL_CAM_RC_ERR_SERVER && (CamGetLastError(cam, &word), word == 17)) {
        // No row for the host: the requested name, node 0.
        memset(&record, 0, sizeof record);
        // The record borrows hostName's buffer only for the call to load, which stores its own
        // upper-cased copy.
        record.H_NAME = const_cast<char*>(hostName.c_str());
        load(&record);
        return;
    }
    session->pushLastError(1);
    session->log(CAM_LOG_ERROR, kGetHostInfo, "Getting host info failed");
    throw rc;
}

void HostInfo::load(char const* hostName, ZEL_bool_t quiet)
{
    fetch(hostName ? hostName : "");
    // A host with a nonzero node is done. Otherwise, quiet only chooses between an unlogged
    // not-found and a logged server error.
    if (_platformNode != 0)
        return;
    if (quiet == ZEL_TRUE)
        throw ZEL_CAM_RC_ERR_NOT_FOUND;
    Session* session = getSession();
    session->pushLastError(1);
    session->log(CAM_LOG_ERROR, "HostInfo::load()", "Platform no is null");
    throw ZEL_CAM_RC_ERR_SERVER;
}

std::string HostInfo::toString()
{
    return "HostInfo( H_NAME=" + _platformName + " H_NODE=" + std::to_string(_platformNode) + " )";
}

} // namespace ZEL
