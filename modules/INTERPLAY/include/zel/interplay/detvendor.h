/*
 * The DET vendor interface: what a media host calls on a vendor library.
 * A host loads the library by name, looks up DETBaseExCreate, and drives
 * one transaction at a time through the object it returns:
 *
 *   OpenEx(type) -> ActionEx(request XML) -> GetStatusEx ... until the
 *   state is khsFinish or the result is not keSuccess -> GetResultEx
 *   (and GetErrorEx after a failure) -> CloseEx
 *
 * Every slot returns a DETResult. The two text slots share one contract:
 * the caller passes a buffer and, in *length, its size in bytes; when the
 * buffer is not null and *length is greater than the text's length, the
 * text and its terminating zero are copied and keSuccess is returned;
 * otherwise *length is set to the text's length + 1 and keBufferTooSmall
 * is returned. GetResultEx also sets *length to the text's length + 1 on
 * success; GetErrorEx leaves it as it was.
 *
 * Every library and program of the system that speaks this interface
 * includes this one header, so the slot order below is the contract:
 * the virtual destructor first, then the ten slots in this order.
 */
#ifndef ZEL_INTERPLAY_DETVENDOR_H
#define ZEL_INTERPLAY_DETVENDOR_H

#include <stddef.h>
#include <stdint.h>

namespace Av {
namespace DETEx {

/* Result codes of every slot and of the status record. */
enum DETResult : uint32_t {
    keSuccess = 0,
    keUnimplemented = 1,
    keCancel = 2,
    keNetwork = 3,
    keInternalError = 4,
    keInvalidXML = 5,
    keDiskFull = 6,
    keNotSuspended = 7,
    keNoFileAdded = 8, /* ours: no file was put into the request's job */
    keMissingFile = 9,
    keNoTransaction = 10,
    keIterationFinished = 11,
    keSessionFailed = 12,
    kePartialTransfer = 13,
    keVendorFailedToStart = 14,
    keVendorTerminated = 15,
    keBufferTooSmall = 16,        /* ours: a text slot's buffer is missing or short */
    keWebServicesInitFailed = 17, /* ours: the web-services client did not start */
};

/* States a host sees in the status record. khsNone is named for hosts and
 * drivers; a vendor never reports it. */
enum DETHostState : uint32_t {
    khsIdle = 0,
    khsRun = 1,
    khsPause = 2,
    khsUnknown = 3,
    khsCancel = 4,
    khsFinish = 5,
    khsNone = 6,
};

/* Transaction types of OpenEx. */
enum DETTransactionType : uint32_t {
    kttPush = 0,    /* archive */
    kttPull = 1,    /* restore */
    kttRemove = 2,  /* delete */
    kttIterate = 3,
};

/* The record GetStatusEx copies to the host: 40 bytes. */
struct DETStatusRecord {
    uint32_t result;    /* DETResult of the request; keSuccess while nothing failed */
    uint32_t severity;  /* 0 progress, 1 information or success, 2 warning, 3 error,
                           4 after an unexpected exception */
    uint32_t state;     /* DETHostState */
    uint32_t reserved;  /* padding */
    int64_t total;      /* expected amount of work */
    int64_t done;       /* amount done */
    uint32_t percent;   /* progress in percent */
    uint32_t fileCount; /* files put into the request's job */
};
static_assert(sizeof(DETStatusRecord) == 40, "the host's record is 40 bytes");
static_assert(offsetof(DETStatusRecord, result) == 0 && offsetof(DETStatusRecord, severity) == 4 &&
                  offsetof(DETStatusRecord, state) == 8 && offsetof(DETStatusRecord, total) == 16 &&
                  offsetof(DETStatusRecord, done) == 24 && offsetof(DETStatusRecord, percent) == 32 &&
                  offsetof(DETStatusRecord, fileCount) == 36,
              "the host's record layout");

/* The version QueryVersionEx reports inside a transaction. */
constexpr uint32_t kDETVersion = 0x20000;

class DETBaseEx {
public:
    virtual ~DETBaseEx() {}
    /* The interface version, inside an open transaction only. */
    virtual uint32_t QueryVersionEx(uint32_t* version) = 0;
    /* Opens a transaction of a DETTransactionType. */
    virtual uint32_t OpenEx(uint32_t transactionType) = 0;
    /* Hands the whole request XML text; starts the work. */
    virtual uint32_t ActionEx(const char* requestXml) = 0;
    /* Ends the transaction. */
    virtual uint32_t CloseEx() = 0;
    /* The result XML text (text contract above). */
    virtual uint32_t GetResultEx(char* buffer, uint32_t* length) = 0;
    /* The last error text (text contract above). */
    virtual uint32_t GetErrorEx(char* buffer, uint32_t* length) = 0;
    /* A copy of the status record. */
    virtual uint32_t GetStatusEx(DETStatusRecord* status) = 0;
    virtual uint32_t ReservedEx1(void* argument) = 0;
    virtual uint32_t ReservedEx2(void* argument) = 0;
    virtual uint32_t ReservedEx3(void* argument) = 0;
};

} // namespace DETEx
} // namespace Av

/* The one export of a vendor library: a new vendor object with no
 * transaction open (the caller deletes it through its virtual destructor),
 * or null. */
extern "C" __attribute__((visibility("default"))) Av::DETEx::DETBaseEx* DETBaseExCreate(void);
typedef Av::DETEx::DETBaseEx* (*DETBaseExCreateFn)(void);

#endif
