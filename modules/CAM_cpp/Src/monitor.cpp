/*
 * Reads the server's monitoring records into a Monitor's fields. initialize() resets every field
 * to a not-initialized status and recreates the storage-type vector. It then calls loadInfos(),
 * which gets a record list from the server client, hands it to MonitorSpread::spread and releases
 * it; isValid() tells whether all of that succeeded. spread checks each record's kind against
 * kKinds for its category, stores the value in the field that category maps to, and finally
 * rebuilds storageTypes from the entries it marked present. Log lines reach the monitor's listener
 * through monitoring::forward.
 */
#include "zel/camcpp/monitor.h"

#include <string.h>

#include <new>

#include "monitoring.h"
#include "monitorspread.h"

namespace ZEL {

namespace {

// The text every status gets from reset() until a record for it is read.
const char* const kNotInitialized = "has not been initialized";
const char* const kSeparator = "==========================================================";
const char* const kRecordEnd = "--------------------------------------------------------------";

// The kind of each category's value, as the server client makes its records.
const uint32_t kKinds[MonitorSpread::kCategories] = {
    1, 1, 0, 3, 1, 1, 0, 3, 1, 1,  // 0-9
    0, 3, 1, 0, 1, 1, 1, 0, 1, 1,  // 10-19
    0, 1, 0, 1, 1, 1, 1, 1, 1, 1,  // 20-29
    1, 1, 1, 1, 1, 1, 1, 0, 1, 0,  // 30-39
    1, 0, 1, 0, 1, 0, 1, 0, 1, 0,  // 40-49
    1, 0, 1, 0, 1, 0, 1, 0, 1, 0,  // 50-59
    1, 0, 1, 0, 1, 0, 1, 0, 1, 0,  // 60-69
    1, 0, 1, 0};                   // 70-73

// The storage types: the status category of type k (1 to 15); its text
// category is the next one.
const uint32_t kStorageStatus[15] = {54, 56, 42, 50, 48, 52, 38, 44, 46, 58, 60, 40, 62, 64, 66};

// The order in which reported storage types are listed.
const uint32_t kStorageOrder[15] = {6, 7, 15, 13, 1, 2, 11, 3, 4, 12, 14, 10, 5, 8, 9};

// Categories 23 to 33, then 35: the counters in order.
int counterOf(uint32_t category)
{
    // Example: category 30 gives counter 7 and 35 gives 11, while 34 or 36 give -1, so spread
    // looks for them elsewhere.
    if (category >= 23 && category <= 33)
        return static_cast<int>(category - 23);
    return category == 35 ? 11 : -1;
}

// The storage type (1 to 15) whose status or text the category holds, 0
// for none.
uint32_t storageOf(uint32_t category, bool& isStatus)
{
    for (uint32_t k = 0; k < 15; ++k) {
        // Example: category 42 is kStorageStatus[2], so it is the status of storage type 3, and 43
        // is that type's text; 54 and 55 belong to type 1.
        if (category == kStorageStatus[k] || category == kStorageStatus[k] + 1) {
            isStatus = category == kStorageStatus[k];
            return k + 1;
        }
    }
    // spread relies on 0 meaning no storage type, since type ids start at 1.
    return 0;
}

// The value slot of a record, read with the width of its kind.
uint32_t low32(VelnorCAMMonitorInfo const& info)
{
    uint32_t v;
    // Copies the leading bytes of the value slot into an integer of the wanted width; kinds 1 and
    // 3 both read these 32 bits.
    memcpy(&v, &info.value, sizeof v);
    return v;
}
uint64_t all64(VelnorCAMMonitorInfo const& info)
{
    // The 64-bit reading used by dump for kinds 2 and 4.
    uint64_t v;
    memcpy(&v, &info.value, sizeof v);
    return v;
}

// reset() gives every status this code and text, whereas the constructor sets 0 and the empty
// text, so the two starting points differ.
void resetStatus(MonitorStatus& s)
{
    s.status = 4;
    s.text = kNotInitialized;
}

void resetState(MonitorStateStatus& s)
{
    s.state = 2;
    resetStatus(s.status);
    s.value = 0;
}

void resetValue(MonitorValueStatus& s)
{
    s.value = 0;
    resetStatus(s.status);
}

} // namespace

// Each expansion records the line where WHERE is written, so log lines point at the call site in
// this file.
#define WHERE(op) ZEL_MONITORING_WHERE("ZEL::Monitor::" op)

ZEL_MONITORING_INTERFACE_BODY(IMonitor)

uint32_t MonitorSpread::expectedKind(uint32_t category)
{
    // A category at or past kCategories gives UINT32_MAX, which is not a kind in the table.
    return category < kCategories ? kKinds[category] : UINT32_MAX;
}

Monitor::Monitor(CAMModuleContext* context) : Monitor(context, nullptr) {}

// A null sessionAlive, as the one-argument constructor passes, means loadInfos uses the context
// without checking any session.
Monitor::Monitor(CAMModuleContext* context, std::shared_ptr<const bool> sessionAlive)
    : mpCamCtx(context), mValid(false), mSessionAlive(std::move(sessionAlive))
{
    // Fields start at zero and the empty text rather than the not-initialized status; storage
    // entries get their ids 1 to 15 here, and storageTypes stays null until initialize().
    info14 = 0;
    info15 = MonitorValueStatus{0, {0, ""}};
    info18 = MonitorValueStatus{0, {0, ""}};
    info0 = MonitorStateStatus{0, {0, ""}, 0};
    info4 = MonitorStateStatus{0, {0, ""}, 0};
    info8 = MonitorStateStatus{0, {0, ""}, 0};
    for (uint32_t& c : counters)
        c = 0;
    info34 = 0;
    for (MonitorStatus& s : statuses)
        s = MonitorStatus{0, ""};
    storageTypes = nullptr;
    for (uint32_t k = 0; k < 15; ++k)
        mEntries[k] = StorageEntry{MonitorStorageType{k + 1, MonitorStatus{0, ""}}, false};
}

// Before initialize() storageTypes is null, and deleting it does nothing.
Monitor::~Monitor() { delete storageTypes; }

void Monitor::setLogClass(ILogClass* logClass, void const* context) { mListener.setLogClass(logClass, context); }
void Monitor::resetLogContext() { mListener.resetLogContext(); }
void Monitor::cloneListener(ILogListener& other) { mListener.cloneListener(other); }

void Monitor::log(CamLogSeverity severity, const std::string& where, const std::string& text)
{
    monitoring::forward(mListener, severity, where, text);
}

// True only when the last initialize() created, read and released a record list without error.
bool Monitor::isValid() { return mValid; }

// Unlike the constructor, this leaves storageTypes alone; entries are marked absent, so only
// records read afterwards make a type present again.
void Monitor::reset()
{
    info14 = 0;
    resetValue(info15);
    resetValue(info18);
    resetState(info0);
    resetState(info4);
    resetState(info8);
    for (uint32_t& c : counters)
        c = 0;
    info34 = 0;
    for (MonitorStatus& s : statuses)
        resetStatus(s);
    for (uint32_t k = 0; k < 15; ++k) {
        mEntries[k].present = false;
        mEntries[k].type.id = k + 1;
        resetStatus(mEntries[k].type.status);
    }
}

void Monitor::initialize()
{
    // The monitor is marked invalid first, so a failure at any step below leaves isValid() false.
    mValid = false;
    reset();
    delete storageTypes;
    // With the nothrow form, running out of memory is logged and leaves the monitor invalid
    // instead of throwing out of initialize().
    storageTypes = new (std::nothrow) std::vector<MonitorStorageType>();
    if (storageTypes == nullptr) {
        log(CAM_LOG_ERROR, WHERE("initialize"), "Out of Memory. Fail to new storageTypes");
        return;
    }
    // After a failed load the fields keep what was stored before the failure: reset values when
    // the list could not be read, spread values when only the release failed.
    mValid = loadInfos();
}

bool Monitor::loadInfos()
{
    // A monitor whose session is gone has no context left to read over.
    CAMModuleContext* context = (mSessionAlive && !*mSessionAlive) ? nullptr : mpCamCtx;
    if (context == nullptr) {
        log(CAM_LOG_ERROR, WHERE("loadInfos"), "mpCamCtx is NULL");
        return false;
    }
    CamMonitorInfoList* list = nullptr;
    CamRetCode rc = CAMCreateMonitorInfoList(context, &list, 10, 2);
    if (rc != ZEL_CAM_RC_OK) {
        log(CAM_LOG_ERROR, WHERE("loadInfos"), " failed! CamRetCode : " + std::to_string(rc));
        return false;
    }
    rc = CAMGetMonitorInfoList(context, list);
    if (rc != ZEL_CAM_RC_OK) {
        log(CAM_LOG_ERROR, WHERE("loadInfos"), " failed! CamRetCode : " + std::to_string(rc));
        // Given back at once rather than left with the context until it
        // closes, so that repeated failures do not pile up.
        CAMReleaseMonitorInfoList(context, &list);
        return false;
    }
    // spread reads the records while the list is still held; the release comes after it.
    MonitorSpread::spread(*this, *list);
    rc = CAMReleaseMonitorInfoList(context, &list);
    if (rc != ZEL_CAM_RC_OK) {
        log(CAM_LOG_ERROR, WHERE("loadInfos"), " failed! CamRetCode : " + std::to_string(rc));
        // A failed release still returns false, although the fields already hold the records'
        // values.
        return false;
    }
    return true;
}

void Monitor::dump(VelnorCAMMonitorInfo* info)
{
    if (info == nullptr) {
        log(CAM_LOG_DEBUG, WHERE("dump"), "VelnorCAMMonitorInfo is NULL");
        return;
    }
    const uint32_t category = static_cast<uint32_t>(info->infoType);
    const uint32_t kind = static_cast<uint32_t>(info->kind);
    log(CAM_LOG_DEBUG, WHERE("dump"), "CAM > MonitorInfoCategory :" + std::to_string(category));
    log(CAM_LOG_DEBUG, WHERE("dump"), "CAM > MonitorInfoType :" + std::to_string(kind));
    // The kind picks width and sign: 0 is text (null printed as empty), 1 unsigned 32, 2 unsigned
    // 64, 3 signed 32 and 4 signed 64. Any other kind logs no value line but still logs the record
    // end.
    switch (kind) {
    case 0: log(CAM_LOG_DEBUG, WHERE("dump"), "CAM > Value:  " + monitoring::text(info->value.text)); break;
    case 1: log(CAM_LOG_DEBUG, WHERE("dump"), "CAM > Value: " + std::to_string(low32(*info))); break;
    case 2: log(CAM_LOG_DEBUG, WHERE("dump"), "CAM > Value: " + std::to_string(all64(*info))); break;
    case 3:
        log(CAM_LOG_DEBUG, WHERE("dump"), "CAM > Value: " + std::to_string(static_cast<int32_t>(low32(*info))));
        break;
    case 4:
        log(CAM_LOG_DEBUG, WHERE("dump"), "CAM > Value: " + std::to_string(static_cast<int64_t>(all64(*info))));
        break;
    default: break;
    }
    log(CAM_LOG_DEBUG, WHERE("dump"), kRecordEnd);
}

void MonitorSpread::spread(Monitor& m, CamMonitorInfoList const& list)
{
    m.log(CAM_LOG_DEBUG, WHERE("loadInfos"), kSeparator);
    // A null item array counts as no records, whatever count says.
    const uint32_t count = list.items != nullptr ? list.count : 0;
    for (uint32_t i = 0; i < count; ++i) {
        VelnorCAMMonitorInfo* info = list.items[i];
        // Every record is dumped before it is checked, so null and rejected records also appear in
        // the debug log.
        m.dump(info);
        if (info == nullptr)
            continue;
        const uint32_t category = static_cast<uint32_t>(info->infoType);
        const uint32_t kind = static_cast<uint32_t>(info->kind);
        // Checked before kKinds is indexed, since it has kCategories entries.
        if (category >= kCategories) {
            m.log(CAM_LOG_ERROR, WHERE("loadInfos"),
                  "Out of range for monitor category. real category value is" + std::to_string(category));
            continue;
        }
        // A record whose kind differs from its category's is logged and skipped, so its field
        // keeps its earlier value.
        if (kind != kKinds[category]) {
            m.log(CAM_LOG_ERROR, WHERE("loadInfos"),
                  "Incorrect Monitor Info Type for MonitorInfoCategory:" + std::to_string(category));
            m.log(CAM_LOG_ERROR, WHERE("loadInfos"),
                  "The real monitor Type =" + std::to_string(kind) + ", but expected type is " +
                      std::to_string(kKinds[category]));
            continue;
        }
        // Kinds 1 and 3 share the 32 bits; a text record's text may be null.
        const uint32_t number = kind == 0 ? 0 : low32(*info);
        // Statuses and states are stored one above the server's number, so 0 becomes 1 and 5
        // becomes 6; UINT32_MAX wraps to 0 by unsigned arithmetic.
        const uint32_t plusOne = number + 1u;
        const std::string text = kind == 0 ? monitoring::text(info->value.text) : std::string();
        bool isStatus = false;
        const int counter = counterOf(category);
        const uint32_t storage = storageOf(category, isStatus);
        // Counters are tried first, then storage types, then the fixed categories in the switch;
        // the three sets of categories do not overlap.
        if (counter >= 0) {
            m.counters[counter] = number;
        } else if (storage != 0) {
            Monitor::StorageEntry& e = m.mEntries[storage - 1];
            if (isStatus) {
                e.type.status.status = plusOne;
                // Only a status record marks a storage type present; a text record alone leaves
                // the type out of storageTypes.
                e.present = true;
            } else {
                e.type.status.text = text;
            }
        } else {
            switch (category) {
            case 0: m.info0.state = plusOne; break;
            case 1: m.info0.status.status = plusOne; break;
            case 2: m.info0.status.text = text; break;
            case 3: m.info0.value = static_cast<int32_t>(number); break;
            case 4: m.info4.state = plusOne; break;
            case 5: m.info4.status.status = plusOne; break;
            case 6: m.info4.status.text = text; break;
            case 7: m.info4.value = static_cast<int32_t>(number); break;
            case 8: m.info8.state = plusOne; break;
            case 9: m.info8.status.status = plusOne; break;
            case 10: m.info8.status.text = text; break;
            case 11: m.info8.value = static_cast<int32_t>(plusOne); break;
            case 12: m.statuses[1].status = plusOne; break;
            case 13: m.statuses[1].text = text; break;
            case 14: m.info14 = number; break;
            case 15: m.info15.value = number; break;
            case 16: m.info15.status.status = plusOne; break;
            case 17: m.info15.status.text = text; break;
            case 18: m.info18.value = number; break;
            case 19: m.info18.status.status = plusOne; break;
            case 20: m.info18.status.text = text; break;
            case 21: m.statuses[4].status = plusOne; break;
            case 22: m.statuses[4].text = text; break;
            case 34: m.info34 = number; break;
            case 36: m.statuses[3].status = plusOne; break;
            case 37: m.statuses[3].text = text; break;
            case 70: m.statuses[2].status = plusOne; break;
            case 71: m.statuses[2].text = text; break;
            case 72: m.statuses[0].status = plusOne; break;
            case 73: m.statuses[0].text = text; break;
            default:  // 68 and 69: no place in the monitor
                m.log(CAM_LOG_ERROR, WHERE("loadInfos"),
                      "Unknown Monitor Info Category : (" + std::to_string(category) + ")");
                break;
            }
        }
    }
    m.log(CAM_LOG_DEBUG, WHERE("loadInfos"), kSeparator);
    // Rebuilt once all the records are stored, from the present flags.
    m.updateStorageTypes();
}

void Monitor::updateStorageTypes()
{
    // Without a vector (initialize() not yet run, or its allocation failed) there is nothing to
    // rebuild.
    if (storageTypes == nullptr)
        return;
    storageTypes->clear();
    try {
        // Reserving all 15 slots up front keeps the push_backs below from allocating; if reserve
        // throws, the list is left empty.
        storageTypes->reserve(15);
        // Types appear in kStorageOrder rather than by id: type 6 first, then 7, then 15, and so
        // on, skipping those not present.
        for (uint32_t id : kStorageOrder)
            if (mEntries[id - 1].present)
                storageTypes->push_back(mEntries[id - 1].type);
    } catch (const std::bad_alloc&) {
        storageTypes->clear();
    }
}

} // namespace ZEL
