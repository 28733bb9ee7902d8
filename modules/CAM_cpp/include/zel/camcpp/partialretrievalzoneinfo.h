/*
 * ZEL::PartialRetrievalZoneInfo: the byte or time range of an archived object a
 * retrieval restores. A zone type (ZEL_ZoneInfo_Type), an inclusive start
 * and stop in the type's unit, and for time zones a start time code and
 * its mode. The Session hands out empty zones bound to it
 * (getEmptyPartialRetrievalZoneInfo); the caller fills one through
 * IPartialRetrievalZoneInfo and passes it to a retrieval, which checks it
 * against the object (checkZoneInfo) and sends it with the object.
 *
 * An empty zone: type 0, start, stop and time code 0, time-code mode -1,
 * not set. A zone made without a Session (the constructor without
 * arguments, the copy) still refuses out-of-bounds values with
 * CamRetCode 13; it only has nowhere to log the refusal.
 */
#ifndef ZEL_CAMCPP_PARTIALRETRIEVALZONEINFO_H
#define ZEL_CAMCPP_PARTIALRETRIEVALZONEINFO_H

#include <stdint.h>

#include "zel/camcpp/interface.h"
#include "zel/camcpp/zelabstract.h"

namespace ZEL {

class ZEL_EXPORT IPartialRetrievalZoneInfo {
public:
    ZEL_INTERFACE(IPartialRetrievalZoneInfo)
    // The four fields; the time-code mode back to 0; the zone set.
    /* 0 */ virtual void setZoneInfo(ZEL_ZoneInfo_Type type, uint64_t start, uint64_t stop, uint64_t startTc) = 0;
    // Type, start, stop and mode; the start time code kept; the zone set.
    /* 1 */ virtual void setZoneInfoEx(ZEL_ZoneInfo_Type type, uint64_t start, uint64_t stop,
                                       ZEL_PR_START_TIMECODE_MODE mode) = 0;
    /* 2 */ virtual void setStartTc(uint64_t startTc) = 0;
    /* 3 */ virtual void setStartTcMode(ZEL_PR_START_TIMECODE_MODE mode) = 0;
    /* 4 */ virtual ~IPartialRetrievalZoneInfo();
};

class ZEL_EXPORT PartialRetrievalZoneInfo : public ZelAbstract, public virtual IPartialRetrievalZoneInfo {
public:
    // An empty zone without a Session.
    PartialRetrievalZoneInfo();
    // An empty zone bound to the Session (which must outlive it).
    explicit PartialRetrievalZoneInfo(const Session* session);
    // Every field of the other zone (a null other: an empty zone); no
    // Session.
    explicit PartialRetrievalZoneInfo(const PartialRetrievalZoneInfo* other);
    PartialRetrievalZoneInfo(const PartialRetrievalZoneInfo& other);
    ~PartialRetrievalZoneInfo() override;

    // Every field; the Session stays this zone's own.
    PartialRetrievalZoneInfo& operator=(const PartialRetrievalZoneInfo& other);
    // Every field of the other zone; null empties this one (mode -1, not
    // set). A zone of another class: CamRetCode 13.
    PartialRetrievalZoneInfo& operator=(const IPartialRetrievalZoneInfo* other);

    void setZoneInfo(ZEL_ZoneInfo_Type type, uint64_t start, uint64_t stop, uint64_t startTc) override;
    void setZoneInfoEx(ZEL_ZoneInfo_Type type, uint64_t start, uint64_t stop,
                       ZEL_PR_START_TIMECODE_MODE mode) override;
    void setStartTc(uint64_t startTc) override;
    void setStartTcMode(ZEL_PR_START_TIMECODE_MODE mode) override;

    ZEL_ZoneInfo_Type getType() const { return _type; }
    uint64_t getStart() const { return _start; }
    uint64_t getStop() const { return _stop; }
    uint64_t getStartTc() const { return _startTc; }
    int64_t getStartTcMode() const { return _startTcMode; }
    ZEL_bool_t isSet() const { return _set; }

    // Type 0 passes. Start above stop, or for type 1 a stop at or beyond
    // the duration, for type 2 at or beyond the size (positions are
    // inclusive): one error line through the Session when there is one,
    // then CamRetCode 13 thrown.
    void checkZoneInfo(uint64_t duration, uint64_t size) const;

private:
    void copyFields(const PartialRetrievalZoneInfo& other);
    void clear();

    ZEL_ZoneInfo_Type _type = ZEL_ZONE_INFO_NONE;
    uint64_t _start = 0;
    uint64_t _stop = 0;
    uint64_t _startTc = 0;
    int64_t _startTcMode = ZEL_PR_START_TIMECODE_MODE_UNSET;
    ZEL_bool_t _set = ZEL_FALSE;
};

} // namespace ZEL

#endif
