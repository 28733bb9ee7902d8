/*
 * Holds one zone of a partial retrieval: its type, start and stop, start timecode and timecode
 * mode, and whether a setter has set it. The copy constructors take these six fields but not the
 * Session, so a copy starts without one. checkZoneInfo validates the zone against a duration or
 * byte size, logging only when a Session is present.
 */
#include "zel/camcpp/partialretrievalzoneinfo.h"

#include "zel/camcpp/session.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IPartialRetrievalZoneInfo)

PartialRetrievalZoneInfo::PartialRetrievalZoneInfo() : ZelAbstract(static_cast<const Session*>(nullptr)) {}

PartialRetrievalZoneInfo::PartialRetrievalZoneInfo(const Session* session) : ZelAbstract(session) {}

PartialRetrievalZoneInfo::PartialRetrievalZoneInfo(const PartialRetrievalZoneInfo* other)
    : ZelAbstract(static_cast<const Session*>(nullptr))
{
    // A null source leaves the fields at their initial values.
    if (other != nullptr)
        copyFields(*other);
}

PartialRetrievalZoneInfo::PartialRetrievalZoneInfo(const PartialRetrievalZoneInfo& other)
    : IPartialRetrievalZoneInfo(), ZelAbstract(static_cast<const Session*>(nullptr))
{
    copyFields(other);
}

PartialRetrievalZoneInfo::~PartialRetrievalZoneInfo() = default;

// The Session is not among the copied fields, so assignment keeps the target's own Session.
void PartialRetrievalZoneInfo::copyFields(const PartialRetrievalZoneInfo& other)
{
    _type = other._type;
    _start = other._start;
    _stop = other._stop;
    _startTc = other._startTc;
    _startTcMode = other._startTcMode;
    _set = other._set;
}

// The fields of a new zone (their initial values stand in the class).
void PartialRetrievalZoneInfo::clear() { copyFields(PartialRetrievalZoneInfo()); }

PartialRetrievalZoneInfo& PartialRetrievalZoneInfo::operator=(const PartialRetrievalZoneInfo& other)
{
    if (this != &other)
        copyFields(other);
    return *this;
}

PartialRetrievalZoneInfo& PartialRetrievalZoneInfo::operator=(const IPartialRetrievalZoneInfo* other)
{
    if (other == nullptr) {
        // A null pointer resets the zone rather than being refused.
        clear();
        return *this;
    }
    const auto* zone = dynamic_cast<const PartialRetrievalZoneInfo*>(other);
    // Any other implementation of the interface is refused with ZEL_CAM_RC_ERR_PARAM.
    if (zone == nullptr)
        throw ZEL_CAM_RC_ERR_PARAM;
    // Goes through the concrete operator=, which skips self-assignment.
    return *this = *zone;
}

void PartialRetrievalZoneInfo::setZoneInfo(ZEL_ZoneInfo_Type type, uint64_t start, uint64_t stop, uint64_t startTc)
{
    _type = type;
    _start = start;
    _stop = stop;
    _startTc = startTc;
    // This form takes the start timecode and resets its mode to the default, while setZoneInfoEx
    // sets the mode and keeps whatever start timecode was there.
    _startTcMode = ZEL_PR_START_TIMECODE_MODE_DEFAULT;
    _set = ZEL_TRUE;
}

void PartialRetrievalZoneInfo::setZoneInfoEx(ZEL_ZoneInfo_Type type, uint64_t start, uint64_t stop,
                                             ZEL_PR_START_TIMECODE_MODE mode)
{
    _type = type;
    _start = start;
    _stop = stop;
    _startTcMode = mode;
    _set = ZEL_TRUE;
}

// Neither of these two setters marks the zone as set.
void PartialRetrievalZoneInfo::setStartTc(uint64_t startTc) { _startTc = startTc; }
void PartialRetrievalZoneInfo::setStartTcMode(ZEL_PR_START_TIMECODE_MODE mode) { _startTcMode = mode; }

void PartialRetrievalZoneInfo::checkZoneInfo(uint64_t duration, uint64_t size) const
{
    // A zone of type NONE passes whatever its positions.
    if (_type == ZEL_ZONE_INFO_NONE)
        return;
    // Casts for the %lld format, so the values are printed as signed.
    const auto text = [](uint64_t v) { return static_cast<long long>(v); };
    if (_start > _stop) {
        // The error is logged only when a Session is set; the throw happens either way.
        if (hasSession())
            getSession()->logverb(CAM_LOG_ERROR, "PartialRetrievalZoneInfo::checkZoneInfo()",
                                  "Start=%lld higher than Stop=%lld", text(_start), text(_stop));
        throw ZEL_CAM_RC_ERR_PARAM;
    }
    // Inclusive positions: the last one lies below the bound.
    if (_type == ZEL_ZONE_INFO_DURATION && _stop >= duration) {
        // Example: with duration 100, stop 99 passes and stop 100 is refused.
        if (hasSession())
            getSession()->logverb(CAM_LOG_ERROR, "RetrievalJob::checkZoneInfo()", "Stop=%lld higher than duration=%lld",
                                  text(_stop), text(duration));
        throw ZEL_CAM_RC_ERR_PARAM;
    }
    // The same rule in bytes: with size 1000, stop can be at most 999. Types other than NONE,
    // DURATION and BYTES get only the start-above-stop check.
    if (_type == ZEL_ZONE_INFO_BYTES && _stop >= size) {
        if (hasSession())
            getSession()->logverb(CAM_LOG_ERROR, "RetrievalJob::checkZoneInfo()", "Stop=%lld higher than osSize=%lld",
                                  text(_stop), text(size));
        throw ZEL_CAM_RC_ERR_PARAM;
    }
}

} // namespace ZEL
