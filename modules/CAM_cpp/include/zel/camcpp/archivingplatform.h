/*
 * ZEL::ArchivingPlatform: a host the archive server knows (a machine whose
 * agents archive and restore, or a pool of them), made from a host row. Its
 * texts belong to it (a null column reads as empty); the two browse flags
 * come from the list's load (the host's OS mask).
 */
#ifndef ZEL_CAMCPP_ARCHIVINGPLATFORM_H
#define ZEL_CAMCPP_ARCHIVINGPLATFORM_H

#include <stdint.h>

#include <string>

#include "zel/cam/cam_records.h"
#include "zel/camcpp/interface.h"
#include "zel/camcpp/zelabstract.h"

namespace ZEL {

class IArchivingPlatformList;
class ISnapshotList;

class ZEL_EXPORT IArchivingPlatform {
public:
    ZEL_INTERFACE(IArchivingPlatform)
    /*  0 */ virtual int64_t getNode() const = 0;
    /*  1 */ virtual char const* getName() const = 0;
    /*  2 */ virtual ZEL_bool_t isPool() const = 0;
    /*  3 */ virtual char const* getAgentWindows() const = 0;
    /*  4 */ virtual char const* getAgentUnix() const = 0;
    /*  5 */ virtual ZEL_bool_t isWindows() const = 0;
    /*  6 */ virtual ZEL_bool_t isUnix() const = 0;
    /*  7 */ virtual ZEL_bool_t useGateway() const = 0;
    /*  8 */ virtual char const* getGatewayWindows() const = 0;
    /*  9 */ virtual char const* getGatewayUnix() const = 0;
    /* 10 */ virtual ZEL_NAS_TYPE getNasType() const = 0;
    /* 11 */ virtual ZEL_bool_t allowUnixBrowse() const = 0;
    /* 12 */ virtual ZEL_bool_t allowWindowsBrowse() const = 0;
    /* 13 */ virtual IArchivingPlatformList* getPoolMembers() const = 0;
    /* 14 */ virtual ISnapshotList* getSnapshotList(ZEL_bool_t synchronise) const = 0;
    /* 15 */ virtual int getType() const = 0;
    /* 16 */ virtual ~IArchivingPlatform();
};

class ZEL_EXPORT ArchivingPlatform : public ZelAbstract, public IArchivingPlatform {
public:
    // From a row of the host list: H_NAME, H_NODE, H_HOST_IS_POOL,
    // H_AGT_VRS_WINDOWS, H_AGT_VRS_UNIX, H_TYPE_WINDOWS, H_TYPE_UNIX,
    // H_USE_GATEWAY, H_GATEWAY_WINDOWS, H_GATEWAY_UNIX, H_NAS_TYPE,
    // H_HOST_TYPE; browsing not allowed until the list says so.
    ArchivingPlatform(const Session* session, const CAMStr_Host* record);
    // Every field, texts included, and the Session.
    ArchivingPlatform(const ArchivingPlatform* other);
    ArchivingPlatform(const ArchivingPlatform& other);
    ArchivingPlatform& operator=(const ArchivingPlatform& other);
    ~ArchivingPlatform() override;

    int64_t getNode() const override;
    char const* getName() const override;
    ZEL_bool_t isPool() const override;
    char const* getAgentWindows() const override;
    char const* getAgentUnix() const override;
    ZEL_bool_t isWindows() const override;
    ZEL_bool_t isUnix() const override;
    ZEL_bool_t useGateway() const override;
    char const* getGatewayWindows() const override;
    char const* getGatewayUnix() const override;
    ZEL_NAS_TYPE getNasType() const override;
    ZEL_bool_t allowUnixBrowse() const override;
    ZEL_bool_t allowWindowsBrowse() const override;
    // The members of a pool, a new list loaded by "H_NODE" = this node; 10
    // for a platform that is no pool (nothing sent).
    IArchivingPlatformList* getPoolMembers() const override;
    // Throws CamRetCode 10 until snapshot lists exist.
    ISnapshotList* getSnapshotList(ZEL_bool_t synchronise) const override;
    int getType() const override;

    void setAllowUnixBrowse(ZEL_bool_t allow);
    void setAllowWindowsBrowse(ZEL_bool_t allow);

private:
    std::string _name;
    int64_t _node;
    ZEL_bool_t _isPool;
    std::string _agentWindows;
    std::string _agentUnix;
    ZEL_bool_t _isWindows;
    ZEL_bool_t _isUnix;
    ZEL_bool_t _useGateway;
    std::string _gatewayWindows;
    std::string _gatewayUnix;
    ZEL_NAS_TYPE _nasType;
    ZEL_bool_t _allowUnixBrowse;
    ZEL_bool_t _allowWindowsBrowse;
    int32_t _type;
};

} // namespace ZEL

#endif
