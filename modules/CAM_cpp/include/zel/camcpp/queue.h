/*
 * ZEL::Queue: one queue of a job on the server (a "Queue" row): its
 * counters, progress and media, its archive classes (a backup queue) or
 * restitution classes (a restore queue). Its figures change only through
 * refresh.
 */
#ifndef ZEL_CAMCPP_QUEUE_H
#define ZEL_CAMCPP_QUEUE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "zel/cam/cam_records.h"
#include "zel/camcpp/interface.h"
#include "zel/camcpp/list.h"
#include "zel/camcpp/types.h"
#include "zel/camcpp/zelabstract.h"

namespace ZEL {

class IMediaList;
class MediaList;
class IQueueArchiveClassList;
class IQueueRestitutionClassList;
class ITimeDate;

class ZEL_EXPORT IQueue {
public:
    ZEL_INTERFACE(IQueue)
    /*  0 */ virtual int64_t getJobNode() const = 0;
    /*  1 */ virtual int64_t getQueueNode() const = 0;
    /*  2 */ virtual int32_t getStatus() const = 0;
    /*  3 */ virtual VRS_JOB_ACTION getAction() const = 0;
    /*  4 */ virtual int32_t getArchiveMode() const = 0;
    /*  5 */ virtual int64_t getVolume() const = 0;
    /*  6 */ virtual int64_t getExpectedVolume() const = 0;
    /*  7 */ virtual int64_t getNbFiles() const = 0;
    /*  8 */ virtual int32_t getNbFilesExpected() const = 0;
    /*  9 */ virtual int32_t getNbDirs() const = 0;
    /* 10 */ virtual int32_t getNbDirsExpected() const = 0;
    /* 11 */ virtual char const* getHost() const = 0;
    /* 12 */ virtual ITimeDate* getStamps() const = 0;
    /* 13 */ virtual ZEL_bool_t isActive() const = 0;
    /* 14 */ virtual void refresh() = 0;
    /* 15 */ virtual IQueueArchiveClassList* getQueueArchiveClassList() const = 0;
    /* 16 */ virtual IQueueRestitutionClassList* getQueueRestitutionClassList() const = 0;
    /* 17 */ virtual IMediaList* getMediaList() const = 0;
    /* 18 */ virtual int32_t computePercent() const = 0;
    /* 19 */ virtual double getProgression() const = 0;
    /* 20 */ virtual int64_t getSpeed() const = 0;
    /* 21 */ virtual int64_t getEstimatedEnd() const = 0;
    /* 22 */ virtual int64_t getEstimatedLeft() const = 0;
    /* 23 */ virtual ZEL_MEDIA_REQUEST_STATUS getMediaRequestStatus() const = 0;
    /* 24 */ virtual ~IQueue();
};

class ZEL_EXPORT Queue : public ZelAbstract, public IQueue {
public:
    // The row's fields; nothing asked. A null host name stays null.
    Queue(const Session* session, const CAMStr_Queue* record);
    // A copy with the other's Session.
    Queue(const Queue* other);
    ~Queue() override;

    int64_t getJobNode() const override;
    int64_t getQueueNode() const override;
    int32_t getStatus() const override;
    VRS_JOB_ACTION getAction() const override;
    int32_t getArchiveMode() const override;
    // Actions 1, 2, 5, 6, 7, 8; else 10.
    int64_t getVolume() const override;
    int64_t getExpectedVolume() const override;
    int64_t getNbFiles() const override;
    int32_t getNbFilesExpected() const override;
    int32_t getNbDirs() const override;
    int32_t getNbDirsExpected() const override;
    char const* getHost() const override;
    ITimeDate* getStamps() const override;
    // Any of the status bits 0x1D.
    ZEL_bool_t isActive() const override;
    // Eight figures read afresh ("get_queue_info"); a refusal changes none.
    void refresh() override;
    // Action 1 only (else a line on standard error and null).
    IQueueArchiveClassList* getQueueArchiveClassList() const override;
    // Action 2 only (else a line on standard error and null).
    IQueueRestitutionClassList* getQueueRestitutionClassList() const override;
    // Actions 1, 2 and 7 to 12; else null.
    IMediaList* getMediaList() const override;
    // The same, the media library state asked only when fetchStatus is true
    // (a caller gathering several queues asks it once at the end).
    MediaList* getMediaList(bool fetchStatus) const;
    // Actions 1, 2, 20, 25; else 10. An unset progression counts 0.
    int32_t computePercent() const override;
    double getProgression() const override;
    int64_t getSpeed() const override;
    int64_t getEstimatedEnd() const override;
    int64_t getEstimatedLeft() const override;
    // Actions 1, 2 and 7 to 12; else 0 after a line.
    ZEL_MEDIA_REQUEST_STATUS getMediaRequestStatus() const override;

private:
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;
    int32_t percent(const char* where) const;

    int64_t _jobNode = 0;
    int64_t _queueNode = 0;
    int32_t _status = 0;
    int32_t _action = 0;
    int32_t _archiveMode = 0;
    int64_t _volume = 0;
    int64_t _expectedVolume = 0;
    int64_t _files = 0;
    int32_t _expectedFiles = 0;
    int32_t _dirs = 0;
    int32_t _expectedDirs = 0;
    char* _host = nullptr;
    int64_t _hostStamps = 0;
    int64_t _stamps = 0;
    int32_t _mediaStatus = 0;
    int64_t _containerNeeded = 0;
    int64_t _speed = 0;
    int64_t _estimatedEnd = 0;
    int64_t _estimatedLeft = 0;
    int32_t _progression = 0;
};

class ZEL_EXPORT IQueueList {
public:
    ZEL_INTERFACE(IQueueList)
    /* 0 */ virtual size_t getCount() const = 0;
    /* 1 */ virtual IQueue* getQueue(size_t index) const = 0;
    /* 2 */ virtual ~IQueueList();
};

class ZEL_EXPORT QueueList : public List, public IQueueList {
public:
    explicit QueueList(const Session* session);
    ~QueueList() override;
    size_t getCount() const override;
    // A new copy; 5 "Value out of range".
    IQueue* getQueue(size_t index) const override;
    void add(Queue* queue);

private:
    QueueList(const QueueList&) = delete;
    QueueList& operator=(const QueueList&) = delete;
    std::vector<Queue*> _queues;
};

} // namespace ZEL

#endif
