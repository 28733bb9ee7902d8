/*
 * ZEL::Monitor: one snapshot of a server instance's monitoring values, read
 * over its monitoring session's server context ("get_monitor_info": every
 * value the server has). Callers read the public data of IMonitor:
 *
 *   info14, info15, info18, info0, info4, info8, counters[12], info34,
 *   statuses[5], storageTypes (the storage types the server reported, in
 *   the monitor's order 6, 7, 15, 13, 1, 2, 11, 3, 4, 12, 14, 10, 5, 8, 9).
 *
 * initialize starts from the reset values (numbers 0, statuses 4, states 2,
 * texts "has not been initialized", no storage type) and reads again; a
 * failed reading leaves the reset values and isValid false. Every value
 * received is written to the log at debug severity; failures are error
 * lines whose where text is "ZEL::Monitor::<operation>[<source>:<line>]".
 *
 * The monitor keeps its session's context without owning it; once its
 * session is deleted, initialize behaves as on a null context.
 *
 * Nothing here throws. Slot order of IMonitor: setLogClass,
 * resetLogContext, cloneListener, destructor, initialize. Copying a
 * monitor is refused.
 */
#ifndef ZEL_CAMCPP_MONITOR_H
#define ZEL_CAMCPP_MONITOR_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "zel/cam/cam_commands.h"
#include "zel/camcpp/interface.h"
#include "zel/camcpp/loglistener.h"
#include "zel/camcpp/types.h"

namespace ZEL {

struct MonitorStatus {
    uint32_t status;
    std::string text;
};

struct MonitorValueStatus {
    uint32_t value;
    MonitorStatus status;
};

struct MonitorStateStatus {
    uint32_t state;
    MonitorStatus status;
    int32_t value;
};

struct MonitorStorageType {
    uint32_t id;  // 1 to 15
    MonitorStatus status;
};

class ZEL_EXPORT IMonitor : public ILogListener {
public:
    ZEL_INTERFACE(IMonitor)
    virtual ~IMonitor();
    // Resets the data, then reads the values.
    virtual void initialize() = 0;

    uint32_t info14;
    MonitorValueStatus info15;
    MonitorValueStatus info18;
    MonitorStateStatus info0;
    MonitorStateStatus info4;
    MonitorStateStatus info8;
    uint32_t counters[12];
    uint32_t info34;
    MonitorStatus statuses[5];
    std::vector<MonitorStorageType>* storageTypes;  // the monitor's
};

// The library's own access to a monitor's reading (Src/monitorspread.h).
struct MonitorSpread;

class ZEL_EXPORT Monitor : public IMonitor {
public:
    // Keeps the context (not owned); nothing is read.
    explicit Monitor(CAMModuleContext* context);
    // The same, the context usable only while *sessionAlive is true.
    Monitor(CAMModuleContext* context, std::shared_ptr<const bool> sessionAlive);
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;
    ~Monitor() override;

    void setLogClass(ILogClass* logClass, void const* context) override;
    void resetLogContext() override;
    void cloneListener(ILogListener& other) override;
    void initialize() override;

    bool isValid();

private:
    friend struct MonitorSpread;

    struct StorageEntry {
        MonitorStorageType type;
        bool present;
    };

    virtual void log(CamLogSeverity severity, const std::string& where, const std::string& text);
    void dump(VelnorCAMMonitorInfo* info);
    bool loadInfos();
    void updateStorageTypes();
    void reset();

    LogListener mListener;
    CAMModuleContext* mpCamCtx;
    bool mValid;
    StorageEntry mEntries[15];
    std::shared_ptr<const bool> mSessionAlive;  // null: no session to watch
};

} // namespace ZEL

#endif
