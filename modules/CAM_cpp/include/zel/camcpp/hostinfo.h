/*
 * ZEL::HostInfo: one host as the archive server knows it: its platform
 * name (the row's H_NAME, upper-cased) and platform node (H_NODE; 0 when
 * the host is no platform). The Session makes them for getHostInfo, for
 * its host cache and while connecting.
 */
#ifndef ZEL_CAMCPP_HOSTINFO_H
#define ZEL_CAMCPP_HOSTINFO_H

#include <stdint.h>

#include <string>

#include "zel/cam/cam_records.h"
#include "zel/camcpp/interface.h"
#include "zel/camcpp/zelabstract.h"

namespace ZEL {

class ZEL_EXPORT IHostInfo {
public:
    ZEL_INTERFACE(IHostInfo)
    virtual int64_t getPlatformNode() const = 0;
    virtual char const* getPlatformName() const = 0;
    virtual ~IHostInfo();
};

class ZEL_EXPORT HostInfo : public ZelAbstract, public IHostInfo {
public:
    // Empty name, node 0.
    HostInfo(const Session* session);
    // No Session; node and name taken from the record at once.
    HostInfo(CAMStr_Host* record);
    HostInfo(const HostInfo& other);
    HostInfo& operator=(const HostInfo& other);
    ~HostInfo() override;

    int64_t getPlatformNode() const override;
    char const* getPlatformName() const override;

    // The node is not 0.
    bool isValid() const;
    // Asks the server for the host by "HA_NAME" (get_host_info). A host the
    // server has no row for (its error 17) gives the requested name,
    // upper-cased, and node 0; any other failure records the server's
    // error, logs "Getting host info failed" and throws the code.
    void fetch(const std::string& hostName);
    // fetch, then requires a node: without one, quiet throws 5 and nothing
    // else; not quiet records the server's error, logs "Platform no is
    // null" and throws 42.
    void load(char const* hostName, ZEL_bool_t quiet);
    // "HostInfo( H_NAME=<name> H_NODE=<node> )"
    std::string toString();

private:
    void load(CAMStr_Host* record);

    std::string _platformName;
    int64_t _platformNode;
};

} // namespace ZEL

#endif
