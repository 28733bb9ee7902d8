/*
 * ZEL::SnapshotList: host snapshots of the server
 * ("get_host_snapshot_list"), by host, by task, or by host and storage
 * node; owned, in the server's order. It reloads by the keys set
 * (synchronize) and removes snapshots on the server.
 */
#ifndef ZEL_CAMCPP_SNAPSHOTLIST_H
#define ZEL_CAMCPP_SNAPSHOTLIST_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "zel/cam/cam_commands.h"
#include "zel/camcpp/list.h"
#include "zel/camcpp/snapshot.h"

namespace ZEL {

class ZEL_EXPORT ISnapshotList {
public:
    ZEL_INTERFACE(ISnapshotList)
    /* 0 */ virtual size_t getCount() const = 0;
    /* 1 */ virtual ISnapshot* getSnapshotByIndex(size_t index) const = 0;
    /* 2 */ virtual ISnapshot* getSnapshotByGlobalPath(char const* path) const = 0;
    /* 3 */ virtual void synchronize() = 0;
    /* 4 */ virtual void removeSnapshotByIndex(size_t index) = 0;
    /* 5 */ virtual void removeSnapshotById(char const* id) = 0;
    /* 6 */ virtual ~ISnapshotList();
};

class ZEL_EXPORT SnapshotList : public List, public ISnapshotList {
public:
    // Empty, its three keys unset.
    explicit SnapshotList(const Session* session);
    ~SnapshotList() override;

    size_t getCount() const override;
    // New copies; 5 "Value out of range", "Can't find snapshot".
    ISnapshot* getSnapshotByIndex(size_t index) const override;
    ISnapshot* getSnapshotByGlobalPath(char const* path) const override;
    // Reloaded with the synchronise flag by the keys set: host, task, or
    // host and storage; any other set: -1, nothing sent. A refused reload
    // puts the former entries back.
    void synchronize() override;
    // On the server first ("delete_host_snapshot"), then from the list. A
    // snapshot of type 2 is refused (10, nothing sent).
    void removeSnapshotByIndex(size_t index) override;
    void removeSnapshotById(char const* id) override;

    void add(Snapshot* snapshot);
    // One criterion (the unset value sent null), every column.
    void load(char const* keyName, int64_t value, ZEL_bool_t synchronise);
    // The criteria as given, every column but H_SNAP_STAMPS.
    void load(CAMStrSearchCriteria** criteria, ZEL_bool_t synchronise);
    void setHNode(int64_t node);
    void setTNode(int64_t node);
    void setSNode(int64_t node);
    // "SnapshotList( " the names joined by ", " " )"
    std::string toString() const;

private:
    SnapshotList(const SnapshotList&) = delete;
    SnapshotList& operator=(const SnapshotList&) = delete;
    void send(CAMStrSearchCriteria** criteria, ZEL_bool_t synchronise, const uint32_t* columns);

    std::vector<Snapshot*> _snapshots;
    std::vector<Snapshot*> _previous;
    int64_t _hNode;
    int64_t _tNode;
    int64_t _sNode;
};

} // namespace ZEL

#endif
