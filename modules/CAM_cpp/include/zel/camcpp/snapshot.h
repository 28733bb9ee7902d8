/*
 * ZEL::Snapshot: one host snapshot the server recorded (a "host_snapshot"
 * row), with the task, job and archiving platform it belongs to.
 */
#ifndef ZEL_CAMCPP_SNAPSHOT_H
#define ZEL_CAMCPP_SNAPSHOT_H

#include <stdint.h>

#include <string>

#include "zel/cam/cam_records.h"
#include "zel/camcpp/interface.h"
#include "zel/camcpp/types.h"
#include "zel/camcpp/zelabstract.h"

namespace ZEL {

class IArchivingPlatform;
class IJob;
class ITask;
class ITimeDate;

class ZEL_EXPORT ISnapshot {
public:
    ZEL_INTERFACE(ISnapshot)
    /* 0 */ virtual char const* getName() const = 0;
    /* 1 */ virtual char const* getId() const = 0;
    /* 2 */ virtual char const* getGlobalPath() const = 0;
    /* 3 */ virtual char const* getDirectoryPath() const = 0;
    /* 4 */ virtual ZELServerErrorCode getStatus() const = 0;
    /* 5 */ virtual ITimeDate* getCreationDate() const = 0;
    /* 6 */ virtual IArchivingPlatform* getArchivingPlatform() const = 0;
    /* 7 */ virtual ITask* getTask() const = 0;
    /* 8 */ virtual IJob* getJob() const = 0;
    /* 9 */ virtual ZEL_SNAPSHOT_TYPE getType() const = 0;
    /* 10 */ virtual ~ISnapshot();
};

class ZEL_EXPORT Snapshot : public ZelAbstract, public ISnapshot {
public:
    // The row's columns but H_SNAP_STAMPS; a null text becomes "".
    Snapshot(const Session* session, const CAMStr_HostSnapshot* record);
    // A copy with the other's Session.
    Snapshot(const Snapshot* other);
    ~Snapshot() override;

    char const* getName() const override;
    char const* getId() const override;
    char const* getGlobalPath() const override;
    char const* getDirectoryPath() const override;
    ZELServerErrorCode getStatus() const override;
    ITimeDate* getCreationDate() const override;
    // The host's platform from the platform list (its 5 when none); new.
    IArchivingPlatform* getArchivingPlatform() const override;
    // The task read by its node; new.
    ITask* getTask() const override;
    // The job of the snapshot's queue; 5 "Can't find job" when none; new.
    IJob* getJob() const override;
    ZEL_SNAPSHOT_TYPE getType() const override;

    int64_t getHSNode() const;
    std::string toString() const;

private:
    int64_t _hsNode = 0;
    int64_t _hNode = 0;
    int64_t _tNode = 0;
    int64_t _qNode = 0;
    std::string _name;
    std::string _id;
    std::string _path;
    int64_t _created = 0;
    int64_t _aNode = 0;
    int64_t _oNode = 0;
    int64_t _sNode = 0;
    ZEL_SNAPSHOT_TYPE _type{};
    std::string _globalPath;
    int64_t _father = 0;
    ZELServerErrorCode _status{};
};

} // namespace ZEL

#endif
