/*
 * The classes of a queue: the archive classes of a backup queue, each with
 * its detail lines, and the restitution classes of a restore queue, with
 * their lists. Read-only copies of server rows; texts the row lacks stay
 * null.
 */
#ifndef ZEL_CAMCPP_QUEUECLASSES_H
#define ZEL_CAMCPP_QUEUECLASSES_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "zel/cam/cam_records.h"
#include "zel/camcpp/interface.h"
#include "zel/camcpp/list.h"
#include "zel/camcpp/types.h"
#include "zel/camcpp/zelabstract.h"

namespace ZEL {

// getStamps in the class interfaces returns only an ITimeDate pointer, so a forward declaration is
// enough here and the time type's header need not be included.
class ITimeDate;
class IQueueArchiveDetailList;

// One detail line of an archive class as callers see it. The numbered slots mark each method's
// place in declaration order, and QueueArchiveDetail below overrides them in that same order.
class ZEL_EXPORT IQueueArchiveDetail {
public:
    ZEL_INTERFACE(IQueueArchiveDetail)
    /* 0 */ virtual char const* getSourcePath() const = 0;
    /* 1 */ virtual char const* getRelativeDestPath() const = 0;
    /* 2 */ virtual int64_t getQueueArchiveDetailNode() const = 0;
    /* 3 */ virtual int64_t getQueueArchiveClassNode() const = 0;
    /* 4 */ virtual int64_t getSize() const = 0;
    /* 5 */ virtual int64_t getModificationTime() const = 0;
    /* 6 */ virtual int32_t getOsType() const = 0;
    /* 7 */ virtual int64_t getJobNode() const = 0;
    /* 8 */ virtual int32_t getJobOsType() const = 0;
    /* 9 */ virtual int32_t getObjectType() const = 0;
    /* 10 */ virtual ~IQueueArchiveDetail();
};

// Joins ZelAbstract to the read-only interface, so every detail is built with a Session pointer as
// well as its server row.
class ZEL_EXPORT QueueArchiveDetail : public ZelAbstract, public IQueueArchiveDetail {
public:
    QueueArchiveDetail(const Session* session, const CAMStr_QueueArchiveDetail* record);
    // The only way to copy a detail is through this pointer-taking constructor. The reference copy
    // constructor and the assignment operator are deleted below, so a plain copy or assignment
    // does not compile.
    QueueArchiveDetail(const QueueArchiveDetail* other);
    ~QueueArchiveDetail() override;
    char const* getSourcePath() const override;
    char const* getRelativeDestPath() const override;
    int64_t getQueueArchiveDetailNode() const override;
    int64_t getQueueArchiveClassNode() const override;
    int64_t getSize() const override;
    int64_t getModificationTime() const override;
    int32_t getOsType() const override;
    int64_t getJobNode() const override;
    int32_t getJobOsType() const override;
    int32_t getObjectType() const override;

private:
    QueueArchiveDetail(const QueueArchiveDetail&) = delete;
    QueueArchiveDetail& operator=(const QueueArchiveDetail&) = delete;
    // The node, size, time and job figures are 64-bit and the three type codes are 32-bit, which
    // matches the return types of the getters above.
    int64_t _node, _classNode, _size, _mtime, _jobNode;
    int32_t _osType, _jobOsType, _objectType;
    // Both texts are held as raw char pointers. A text the row lacks stays null, so a caller of
    // the two path getters must allow for a null result.
    char* _sourcePath;
    char* _relativeDestPath;
};

// Gives index-based access to the detail lines of one archive class. The count and the index are
// both size_t.
class ZEL_EXPORT IQueueArchiveDetailList {
public:
    ZEL_INTERFACE(IQueueArchiveDetailList)
    /* 0 */ virtual size_t getCount() const = 0;
    /* 1 */ virtual IQueueArchiveDetail* getArchiveDetail(size_t index) const = 0;
    /* 2 */ virtual ~IQueueArchiveDetailList();
};

// Holds the details as pointers to the concrete class. Its copy operations are deleted, so a list
// is never duplicated along with its vector of pointers.
class ZEL_EXPORT QueueArchiveDetailList : public List, public IQueueArchiveDetailList {
public:
    explicit QueueArchiveDetailList(const Session* session);
    ~QueueArchiveDetailList() override;
    size_t getCount() const override;
    IQueueArchiveDetail* getArchiveDetail(size_t index) const override;
    // Takes the concrete QueueArchiveDetail rather than the interface. Only objects built from a
    // server row or copied from another detail can be added.
    void add(QueueArchiveDetail* detail);

private:
    QueueArchiveDetailList(const QueueArchiveDetailList&) = delete;
    QueueArchiveDetailList& operator=(const QueueArchiveDetailList&) = delete;
    std::vector<QueueArchiveDetail*> _details;
};

// An archive class queued on a backup queue. Its detail lines are not stored in the object; they
// are reached through getDetailList, which asks the server each time it is called.
class ZEL_EXPORT IQueueArchiveClass {
public:
    ZEL_INTERFACE(IQueueArchiveClass)
    /* 0 */ virtual char const* getSourcePath() const = 0;
    /* 1 */ virtual int64_t getQueueNode() const = 0;
    /* 2 */ virtual char const* getNetPath() const = 0;
    /* 3 */ virtual int64_t getParentNode() const = 0;
    /* 4 */ virtual char const* getObjectName() const = 0;
    /* 5 */ virtual ITimeDate* getStamps() const = 0;
    /* 6 */ virtual int32_t getObjectType() const = 0;
    /* 7 */ virtual int64_t getPNode() const = 0;
    /* 8 */ virtual int64_t getQueueArchiveClassNode() const = 0;
    /* 9 */ virtual char const* getDestinationName() const = 0;
    /* 10 */ virtual int32_t getFirstOsType() const = 0;
    /* 11 */ virtual IQueueArchiveDetailList* getDetailList() const = 0;
    /* 12 */ virtual ~IQueueArchiveClass();
};

// Keeps the class row's figures and four texts. It follows the same construction and copy pattern
// as QueueArchiveDetail.
class ZEL_EXPORT QueueArchiveClass : public ZelAbstract, public IQueueArchiveClass {
public:
    QueueArchiveClass(const Session* session, const CAMStr_QueueArchiveClass* record);
    QueueArchiveClass(const QueueArchiveClass* other);
    ~QueueArchiveClass() override;
    char const* getSourcePath() const override;
    int64_t getQueueNode() const override;
    char const* getNetPath() const override;
    int64_t getParentNode() const override;
    char const* getObjectName() const override;
    ITimeDate* getStamps() const override;
    int32_t getObjectType() const override;
    int64_t getPNode() const override;
    int64_t getQueueArchiveClassNode() const override;
    char const* getDestinationName() const override;
    int32_t getFirstOsType() const override;
    // The class's details ("get_queue_archive_detail_list" by "QAC_NODE");
    // 5 whatever the server said when refused.
    IQueueArchiveDetailList* getDetailList() const override;

private:
    QueueArchiveClass(const QueueArchiveClass&) = delete;
    QueueArchiveClass& operator=(const QueueArchiveClass&) = delete;
    // The stamps are kept as a single 64-bit figure, while getStamps hands out an ITimeDate
    // pointer rather than the number itself.
    int64_t _queueNode, _parentNode, _stamps, _pNode, _node;
    int32_t _objectType, _firstOsType;
    char* _sourcePath;
    char* _netPath;
    char* _objectName;
    char* _destinationName;
};

// The list of archive classes of a queue. Its element getter is named getQueue, yet it returns an
// IQueueArchiveClass.
class ZEL_EXPORT IQueueArchiveClassList {
public:
    ZEL_INTERFACE(IQueueArchiveClassList)
    /* 0 */ virtual size_t getCount() const = 0;
    /* 1 */ virtual IQueueArchiveClass* getQueue(size_t index) const = 0;
    /* 2 */ virtual ~IQueueArchiveClassList();
};

// Like QueueArchiveDetailList: concrete pointers kept in a vector, with copying deleted. add
// likewise accepts only the concrete class.
class ZEL_EXPORT QueueArchiveClassList : public List, public IQueueArchiveClassList {
public:
    explicit QueueArchiveClassList(const Session* session);
    ~QueueArchiveClassList() override;
    size_t getCount() const override;
    IQueueArchiveClass* getQueue(size_t index) const override;
    void add(QueueArchiveClass* archiveClass);

private:
    QueueArchiveClassList(const QueueArchiveClassList&) = delete;
    QueueArchiveClassList& operator=(const QueueArchiveClassList&) = delete;
    std::vector<QueueArchiveClass*> _classes;
};

// A class of a restore queue. Unlike the archive class, it has no detail list and no stamps;
// instead it carries object, time-instance and partial-retrieval figures and a full-name flag.
class ZEL_EXPORT IQueueRestitutionClass {
public:
    ZEL_INTERFACE(IQueueRestitutionClass)
    /* 0 */ virtual char const* getSourcePath() const = 0;
    /* 1 */ virtual int64_t getQueueNode() const = 0;
    /* 2 */ virtual char const* getNetPath() const = 0;
    /* 3 */ virtual int64_t getParentNode() const = 0;
    /* 4 */ virtual int32_t isFullName() const = 0;
    /* 5 */ virtual int64_t getQueueRestitutionClassNode() const = 0;
    /* 6 */ virtual int64_t getSNode() const = 0;
    /* 7 */ virtual int64_t getTimeInstanceNode() const = 0;
    /* 8 */ virtual int64_t getObjectNode() const = 0;
    /* 9 */ virtual char const* getSourceName() const = 0;
    /* 10 */ virtual int32_t getPartialRetrievalType() const = 0;
    /* 11 */ virtual ~IQueueRestitutionClass();
};

// Joins ZelAbstract to the restitution interface, so it is built with a Session pointer and a
// restitution row, or copied through the pointer-taking constructor.
class ZEL_EXPORT QueueRestitutionClass : public ZelAbstract, public IQueueRestitutionClass {
public:
    QueueRestitutionClass(const Session* session, const CAMStr_QueueRestitutionClass* record);
    QueueRestitutionClass(const QueueRestitutionClass* other);
    ~QueueRestitutionClass() override;
    char const* getSourcePath() const override;
    int64_t getQueueNode() const override;
    char const* getNetPath() const override;
    int64_t getParentNode() const override;
    int32_t isFullName() const override;
    int64_t getQueueRestitutionClassNode() const override;
    int64_t getSNode() const override;
    int64_t getTimeInstanceNode() const override;
    int64_t getObjectNode() const override;
    char const* getSourceName() const override;
    int32_t getPartialRetrievalType() const override;

private:
    QueueRestitutionClass(const QueueRestitutionClass&) = delete;
    QueueRestitutionClass& operator=(const QueueRestitutionClass&) = delete;
    // Six node figures are 64-bit. _fullName and _prType are the only 32-bit fields, in step with
    // isFullName and getPartialRetrievalType, the only getters here that return int32_t.
    int64_t _queueNode, _parentNode, _node, _sNode, _timeNode, _objectNode;
    int32_t _fullName, _prType;
    char* _sourcePath;
    char* _netPath;
    char* _sourceName;
};

// The element getter of this list also goes by getQueue and returns an IQueueRestitutionClass for
// a size_t index.
class ZEL_EXPORT IQueueRestitutionClassList {
public:
    ZEL_INTERFACE(IQueueRestitutionClassList)
    /* 0 */ virtual size_t getCount() const = 0;
    /* 1 */ virtual IQueueRestitutionClass* getQueue(size_t index) const = 0;
    /* 2 */ virtual ~IQueueRestitutionClassList();
};

// Holds restitution classes as pointers to the concrete class. Copy and assignment are deleted,
// and add accepts only a QueueRestitutionClass.
class ZEL_EXPORT QueueRestitutionClassList : public List, public IQueueRestitutionClassList {
public:
    explicit QueueRestitutionClassList(const Session* session);
    ~QueueRestitutionClassList() override;
    size_t getCount() const override;
    IQueueRestitutionClass* getQueue(size_t index) const override;
    void add(QueueRestitutionClass* restitutionClass);

private:
    QueueRestitutionClassList(const QueueRestitutionClassList&) = delete;
    QueueRestitutionClassList& operator=(const QueueRestitutionClassList&) = delete;
    std::vector<QueueRestitutionClass*> _classes;
};

} // namespace ZEL

#endif
