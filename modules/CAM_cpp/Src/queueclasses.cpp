/*
 * Wraps three server row kinds met while browsing queues: archive details, archive classes and
 * restitution classes, each with a list type. Each element copies the row's numbers and strdup's
 * its text columns, then frees them in its destructor; copy constructors duplicate the text again,
 * so no two objects share a buffer. rows::append callbacks fill the lists during a CAM list call.
 * The lists own their elements and hand out fresh copies by index.
 * QueueArchiveClass::getDetailList fetches one class's details by its QAC_NODE.
 */
#include "zel/camcpp/queueclasses.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <memory>

#include "fields.h"
#include "ownedlist.h"
#include "rowcallback.h"
#include "zel/cam/cam_commands.h"
#include "zel/camcpp/session.h"
#include "zel/camcpp/timedate.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IQueueArchiveDetail)
ZEL_INTERFACE_BODY(IQueueArchiveDetailList)
ZEL_INTERFACE_BODY(IQueueArchiveClass)
ZEL_INTERFACE_BODY(IQueueArchiveClassList)
ZEL_INTERFACE_BODY(IQueueRestitutionClass)
ZEL_INTERFACE_BODY(IQueueRestitutionClassList)

namespace {

namespace QAD = field::QueueArchiveDetail;
// The columns each detail row carries into the QueueArchiveDetail constructor.
const uint32_t kDetailColumns[] = {QAD::QAD_NODE, QAD::QAC_NODE, QAD::I_OS_SIZE, QAD::I_OS_MTIME,
                                   QAD::Q_OS_TYPE, QAD::J_NODE, QAD::QAD_RELATIVE_DEST_PATH, QAD::J_OS_TYPE,
                                   QAD::I_SRC_FULL_PATH, QAD::O_TYPE, field::END};

// A copy of a row's text; null stays null.
char* own(const char* text) { return text ? strdup(text) : nullptr; }

// The element at the index as a new copy; 5 "Value out of range" there.
template <class T>
T* copyAt(const List& list, const std::vector<T*>& elements, size_t index, const char* where)
{
    // An index equal to the size is already out of range. The error is pushed and logged on the
    // list's own Session before ZEL_CAM_RC_ERR_NOT_FOUND is thrown.
    if (index >= elements.size()) {
        Session* session = list.getSession();
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, where, "Value out of range");
        throw ZEL_CAM_RC_ERR_NOT_FOUND;
    }
    // Uses T's pointer-taking copy constructor. The caller owns and deletes the result.
    return new T(elements[index]);
}

template <class T>
void append(std::vector<T*>& elements, T* element)
{
    // If push_back throws, the unique_ptr deletes the element, so the list takes ownership either
    // way.
    std::unique_ptr<T> held(element);
    elements.push_back(element);
    held.release();
}

} // namespace

// ---- details ------------------------------------------------------------------------

QueueArchiveDetail::QueueArchiveDetail(const Session* session, const CAMStr_QueueArchiveDetail* r)
    : ZelAbstract(session), _node(r->QAD_NODE), _classNode(r->QAC_NODE), _size(r->I_OS_SIZE),
      _mtime(r->I_OS_MTIME), _jobNode(r->J_NODE), _osType(r->Q_OS_TYPE), _jobOsType(r->J_OS_TYPE),
      _objectType(r->O_TYPE), _sourcePath(own(r->I_SRC_FULL_PATH)),
      _relativeDestPath(own(r->QAD_RELATIVE_DEST_PATH))
{
}

// The text columns are duplicated, so this copy and the list's element free separate buffers.
QueueArchiveDetail::QueueArchiveDetail(const QueueArchiveDetail* o)
    : ZelAbstract(o), IQueueArchiveDetail(*o), _node(o->_node), _classNode(o->_classNode), _size(o->_size),
      _mtime(o->_mtime), _jobNode(o->_jobNode), _osType(o->_osType), _jobOsType(o->_jobOsType),
      _objectType(o->_objectType), _sourcePath(own(o->_sourcePath)), _relativeDestPath(own(o->_relativeDestPath))
{
}

// free() on a null column does nothing, so rows with missing text are released the same way.
QueueArchiveDetail::~QueueArchiveDetail()
{
    free(_sourcePath);
    free(_relativeDestPath);
}

char const* QueueArchiveDetail::getSourcePath() const { return _sourcePath; }
char const* QueueArchiveDetail::getRelativeDestPath() const { return _relativeDestPath; }
int64_t QueueArchiveDetail::getQueueArchiveDetailNode() const { return _node; }
int64_t QueueArchiveDetail::getQueueArchiveClassNode() const { return _classNode; }
int64_t QueueArchiveDetail::getSize() const { return _size; }
int64_t QueueArchiveDetail::getModificationTime() const { return _mtime; }
int32_t QueueArchiveDetail::getOsType() const { return _osType; }
int64_t QueueArchiveDetail::getJobNode() const { return _jobNode; }
int32_t QueueArchiveDetail::getJobOsType() const { return _jobOsType; }
int32_t QueueArchiveDetail::getObjectType() const { return _objectType; }

QueueArchiveDetailList::QueueArchiveDetailList(const Session* session) : List(session) {}
QueueArchiveDetailList::~QueueArchiveDetailList() { owned::release(_details); }
size_t QueueArchiveDetailList::getCount() const { return _details.size(); }
// Called once per row by the rows::append callback during CAMGetQueueArchiveDetailList.
void QueueArchiveDetailList::add(QueueArchiveDetail* detail) { append(_details, detail); }
IQueueArchiveDetail* QueueArchiveDetailList::getArchiveDetail(size_t index) const
{
    // Each call returns a new copy, so asking twice yields two objects to delete.
    return copyAt(*this, _details, index, "QueueArchiveDetailList::getArchiveDetail()");
}

// ---- archive classes ----------------------------------------------------------------

QueueArchiveClass::QueueArchiveClass(const Session* session, const CAMStr_QueueArchiveClass* r)
    : ZelAbstract(session), _queueNode(r->Q_NODE), _parentNode(r->QAC_PNODE), _stamps(r->QAC_STAMPS),
      _pNode(r->P_NODE), _node(r->QAC_NODE), _objectType(r->O_TYPE), _firstOsType(r->Q_OS_TYPE_FIRST),
      _sourcePath(own(r->I_SRC_FULL_PATH)), _netPath(own(r->I_NET_FULL_PATH)), _objectName(own(r->O_NAME)),
      _destinationName(own(r->O_FULL_NAME_DEST))
{
}

// All four text fields are copied again. Nothing points back into the source object.
QueueArchiveClass::QueueArchiveClass(const QueueArchiveClass* o)
    : ZelAbstract(o), IQueueArchiveClass(*o), _queueNode(o->_queueNode), _parentNode(o->_parentNode),
      _stamps(o->_stamps), _pNode(o->_pNode), _node(o->_node), _objectType(o->_objectType),
      _firstOsType(o->_firstOsType), _sourcePath(own(o->_sourcePath)), _netPath(own(o->_netPath)),
      _objectName(own(o->_objectName)), _destinationName(own(o->_destinationName))
{
}

// Frees all four text copies, whether they came from a row or from another class.
QueueArchiveClass::~QueueArchiveClass()
{
    free(_sourcePath);
    free(_netPath);
    free(_objectName);
    free(_destinationName);
}

char const* QueueArchiveClass::getSourcePath() const { return _sourcePath; }
int64_t QueueArchiveClass::getQueueNode() const { return _queueNode; }
char const* QueueArchiveClass::getNetPath() const { return _netPath; }
int64_t QueueArchiveClass::getParentNode() const { return _parentNode; }
char const* QueueArchiveClass::getObjectName() const { return _objectName; }
// A new TimeDate on each call, which the caller deletes.
ITimeDate* QueueArchiveClass::getStamps() const { return new TimeDate(_stamps); }
int32_t QueueArchiveClass::getObjectType() const { return _objectType; }
int64_t QueueArchiveClass::getPNode() const { return _pNode; }
int64_t QueueArchiveClass::getQueueArchiveClassNode() const { return _node; }
char const* QueueArchiveClass::getDestinationName() const { return _destinationName; }
int32_t QueueArchiveClass::getFirstOsType() const { return _firstOsType; }

IQueueArchiveDetailList* QueueArchiveClass::getDetailList() const
{
    Session* session = getSession();
    std::unique_ptr<QueueArchiveDetailList> list(new QueueArchiveDetailList(session));
    char node[32];
    // QAC_NODE goes as decimal text, and 32 bytes hold any int64: "-9223372036854775808" is 20
    // chars plus the terminator.
    snprintf(node, sizeof node, "%" PRId64, _node);
    CamRetCode rc = CAMGetQueueArchiveDetailList(
        getCamCtx(), "QAC_NODE", node, rows::append<QueueArchiveDetailList, QueueArchiveDetail, CAMStr_QueueArchiveDetail>,
        kDetailColumns, list.get());
    // Whatever code the server returns is thrown as ZEL_CAM_RC_ERR_NOT_FOUND. The unique_ptr
    // deletes the partly filled list as the exception leaves.
    if (rc != ZEL_CAM_RC_OK) {
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, "QueueArchiveClass::getDetailList()", "Can't get queue archive class detail list");
        throw ZEL_CAM_RC_ERR_NOT_FOUND;
    }
    // The caller owns the list and each detail in it.
    return list.release();
}

QueueArchiveClassList::QueueArchiveClassList(const Session* session) : List(session) {}
QueueArchiveClassList::~QueueArchiveClassList() { owned::release(_classes); }
size_t QueueArchiveClassList::getCount() const { return _classes.size(); }
void QueueArchiveClassList::add(QueueArchiveClass* archiveClass) { append(_classes, archiveClass); }
// Despite the name, this returns a copy of an archive class, not of a queue.
IQueueArchiveClass* QueueArchiveClassList::getQueue(size_t index) const
{
    return copyAt(*this, _classes, index, "QueueArchiveClassList::getQueue()");
}

// ---- restitution classes ------------------------------------------------------------

QueueRestitutionClass::QueueRestitutionClass(const Session* session, const CAMStr_QueueRestitutionClass* r)
    : ZelAbstract(session), _queueNode(r->Q_NODE), _parentNode(r->QRC_PNODE), _node(r->QRC_NODE),
      _sNode(r->S_NODE), _timeNode(r->QRC_TIME_INODE), _objectNode(r->O_NODE), _fullName(r->IS_FULL_NAME),
      _prType(r->QRC_PR_TYPE), _sourcePath(own(r->I_SRC_FULL_PATH)), _netPath(own(r->I_NET_FULL_PATH)),
      _sourceName(own(r->O_FULL_NAME_SRC))
{
}

// As with the archive class, every text field is duplicated so that each object frees its own.
QueueRestitutionClass::QueueRestitutionClass(const QueueRestitutionClass* o)
    : ZelAbstract(o), IQueueRestitutionClass(*o), _queueNode(o->_queueNode), _parentNode(o->_parentNode),
      _node(o->_node), _sNode(o->_sNode), _timeNode(o->_timeNode), _objectNode(o->_objectNode),
      _fullName(o->_fullName), _prType(o->_prType), _sourcePath(own(o->_sourcePath)), _netPath(own(o->_netPath)),
      _sourceName(own(o->_sourceName))
{
}

// Frees the three text copies. The numeric fields need no release.
QueueRestitutionClass::~QueueRestitutionClass()
{
    free(_sourcePath);
    free(_netPath);
    free(_sourceName);
}

char const* QueueRestitutionClass::getSourcePath() const { return _sourcePath; }
int64_t QueueRestitutionClass::getQueueNode() const { return _queueNode; }
char const* QueueRestitutionClass::getNetPath() const { return _netPath; }
int64_t QueueRestitutionClass::getParentNode() const { return _parentNode; }
// The row's flag is returned as read, not turned into a boolean.
int32_t QueueRestitutionClass::isFullName() const { return _fullName; }
int64_t QueueRestitutionClass::getQueueRestitutionClassNode() const { return _node; }
int64_t QueueRestitutionClass::getSNode() const { return _sNode; }
int64_t QueueRestitutionClass::getTimeInstanceNode() const { return _timeNode; }
int64_t QueueRestitutionClass::getObjectNode() const { return _objectNode; }
char const* QueueRestitutionClass::getSourceName() const { return _sourceName; }
int32_t QueueRestitutionClass::getPartialRetrievalType() const { return _prType; }

QueueRestitutionClassList::QueueRestitutionClassList(const Session* session) : List(session) {}
QueueRestitutionClassList::~QueueRestitutionClassList() { owned::release(_classes); }
size_t QueueRestitutionClassList::getCount() const { return _classes.size(); }
void QueueRestitutionClassList::add(QueueRestitutionClass* restitutionClass) { append(_classes, restitutionClass); }
// Like the archive class list, this returns a new restitution class copy by index, with the same
// range check.
IQueueRestitutionClass* QueueRestitutionClassList::getQueue(size_t index) const
{
    return copyAt(*this, _classes, index, "QueueRestitutionClassList::getQueue()");
}

} // namespace ZEL
