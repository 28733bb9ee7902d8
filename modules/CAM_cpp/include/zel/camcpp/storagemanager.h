/*
 * ZEL::StorageManager: one storage manager of the server (a place where
 * archived data is written): its identity, read once, and its statistics,
 * read together from the server on first use. Media and container lists
 * are made for it on demand.
 */
#ifndef ZEL_CAMCPP_STORAGEMANAGER_H
#define ZEL_CAMCPP_STORAGEMANAGER_H

#include <stdint.h>

#include <string>

#include "zel/cam/cam_records.h"
#include "zel/camcpp/interface.h"
#include "zel/camcpp/zelabstract.h"

namespace ZEL {

class IMediaList;
class IStorageManagerContainerList;

class ZEL_EXPORT IStorageManager {
public:
    ZEL_INTERFACE(IStorageManager)
    /* 0 */ virtual char const* getName() const = 0;
    /* 1 */ virtual char const* getParam1() const = 0;
    /* 2 */ virtual int32_t getMode() const = 0;
    /* 3 */ virtual ZEL_STORAGE_MANAGER_MODE getZelSmMode() const = 0;
    /* 4 */ virtual int32_t getType() const = 0;
    /* 5 */ virtual ZEL_STORAGE_MANAGER_TYPE getZelSmType() const = 0;
    /* 6 */ virtual int64_t getHNode() const = 0;
    /* 7 */ virtual int64_t getNode() const = 0;
    /* 8 */ virtual IMediaList* getMediaList() const = 0;
    /* 9 */ virtual IStorageManagerContainerList* getStorageManagerContainerList() const = 0;
    /* 10 */ virtual int64_t getNbObjects() = 0;
    /* 11 */ virtual int64_t getVolume() = 0;
    /* 12 */ virtual int64_t getDeduplicatedVolume() = 0;
    /* 13 */ virtual int64_t getMediaStreamVolume() = 0;
    /* 14 */ virtual int64_t getNbMedias() = 0;
    /* 15 */ virtual ~IStorageManager();
};

class ZEL_EXPORT StorageManager : public ZelAbstract, public IStorageManager {
public:
    // The manager whose SM_NAME is the text; the server's code after
    // "CAMGetStorageManagerInfo failed !".
    StorageManager(const Session* session, char const* name);
    // The manager whose SM_NODE is the node, as above.
    StorageManager(const Session* session, uint64_t node);
    // SM_NAME, SM_PARAM1, SM_MODE, SM_TYPE, H_NODE, SM_NODE (null texts read
    // as empty; a null record: empty and zero); nothing sent.
    StorageManager(const Session* session, const CAMStr_StorageManager* record);
    // The other's Session and identity; the statistics unset again.
    explicit StorageManager(const StorageManager* other);
    StorageManager(const StorageManager& other);
    StorageManager(StorageManager&& other);
    StorageManager& operator=(const StorageManager& other);
    StorageManager& operator=(StorageManager&& other);
    ~StorageManager() override;

    char const* getName() const override;
    char const* getParam1() const override;
    int32_t getMode() const override;
    ZEL_STORAGE_MANAGER_MODE getZelSmMode() const override;
    int32_t getType() const override;
    ZEL_STORAGE_MANAGER_TYPE getZelSmType() const override;
    int64_t getHNode() const override;
    int64_t getNode() const override;
    // The media listed by "SM_NODE" = the node (the media library state
    // fetched).
    IMediaList* getMediaList() const override;
    // The containers whose "SM_NODE" is the node.
    IStorageManagerContainerList* getStorageManagerContainerList() const override;
    // The statistics: an unset one loads all five ("get_secondary_stat");
    // a refused load is logged ("get secondary stat failed"), not thrown,
    // and leaves them unset (0x8000000000000001) for the next call to try.
    int64_t getNbObjects() override;
    int64_t getVolume() override;
    int64_t getDeduplicatedVolume() override;
    int64_t getMediaStreamVolume() override;
    int64_t getNbMedias() override;

    // Whether managers of this type hold media (types 5, 10 and 23).
    bool haveMedia() const;
    // A statistic stored directly, which then counts as loaded.
    void setNbObjects(int64_t value);
    void setVolume(int64_t value);
    void setDeduplicatedVolume(int64_t value);
    void setMediaStreamVolume(int64_t value);
    void setNbMedias(int64_t value);

    // StorageManager( SM_NODE=7 SM_NAME="fs1" SM_TYPE=5 SM_PARAM1="/data"
    // H_NODE=3 SM_MODE=1 )
    std::string toString() const;

private:
    void _load(char const* key, char const* value);
    void _take(const CAMStr_StorageManager* record);
    int64_t _statistic(int64_t& member);
    void _unsetStatistics();

    std::string _name;
    std::string _param1;
    int32_t _mode;
    int32_t _type;
    int64_t _hostNode;
    int64_t _node;
    int64_t _nbObjects;
    int64_t _volume;
    int64_t _deduplicatedVolume;
    int64_t _mediaStreamVolume;
    int64_t _nbMedias;
};

} // namespace ZEL

#endif
