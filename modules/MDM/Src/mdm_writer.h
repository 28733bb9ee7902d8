/* The state and the steps the PAX and LTFS medium writers share
 * (mdm_writer.cpp): the call with its object loop, the object-information
 * and alternate-streams collectors, the event sending and the data writes
 * with their medium change. Each writer kind (mdm_pax.cpp, mdm_ltfs.cpp)
 * fills an MdmWriterOps with what is its own. Internal to the library. */
#ifndef ZEL_MDM_WRITER_H
#define ZEL_MDM_WRITER_H

#include <cstdint>
#include <vector>

#include "mdm_internal.h"

struct MdmWriterCore;

/* What a writer kind adds to the shared steps. */
struct MdmWriterOps {
    uint32_t kind;    /* MDM_HANDLE_PAX or MDM_HANDLE_LTFS */
    const char* unit; /* source name in log lines */
    /* One call of the OUT callback of tags 50, 100 and the data tags, the
     * handle checked and not in the error state. */
    MdmRetCode (*tag)(uint32_t tag, MdmCallbackRecord* rec, MdmWriterCore* w, void** data, uint32_t size,
                      uint32_t* taken);
    /* The failure exit of a tag call. */
    MdmRetCode (*tagFailure)(MdmWriterCore* w, MdmRetCode rc);
    /* After the session opened: START STREAM and what the kind needs before
     * the first object. */
    MdmRetCode (*begin)(MdmWriterCore* w, const void* arg);
    /* The regular session's path step of a decoded object. */
    MdmRetCode (*pathStep)(MdmWriterCore* w);
    /* Resets the kind's per-object state (the shared part is reset first). */
    void (*objectReset)(MdmWriterCore* w);
    /* An object whose record decoded but that came without a data tag. */
    MdmRetCode (*objectWithoutData)(MdmWriterCore* w);
    /* The end of a regular session after the session closed. */
    MdmRetCode (*finishRegular)(MdmWriterCore* w);
    /* The medium answered 11 to a data write before taking a byte. 0 goes
     * on with the rest; *stop set ends the write with the rest unwritten. */
    MdmRetCode (*dataMediumFull)(MdmWriterCore* w, bool pipeline, bool* stop);
    /* After every successful write with bytes (none: nothing to do). */
    MdmRetCode (*written)(MdmWriterCore* w);
    /* Releases the kind's buffers at the end of the call. */
    void (*release)(MdmWriterCore* w);
};

/* The head of a writer's state: a writer handle (kind first) with the
 * operator state the data-format conversion uses. */
struct MdmWriterCore {
    MdmWriterHead head;
    MdmOperatorState op;
    const MdmWriterOps* ops = nullptr;
    MdmContext* ctx = nullptr;
    FamContext* fam = nullptr;
    uint32_t sessionType = 0;
    uint32_t error = 0;
    /* The first answer of the medium that cut the archive off (mapped): a
     * failure, a count against the contract, a full medium where no change
     * can be made. 0 while every write went through. */
    MdmRetCode mediumError = MDM_RC_OK;
    /* the caller's medium */
    MdmMediaWriteCb writeCb = nullptr;
    void* writeUserData = nullptr;
    MdmAltStreamsCb altCb = nullptr;
    MdmCallbackRecord* record = nullptr;
    uint32_t blockSize = 0;
    uint32_t dataFlag = 1;
    uint32_t altReadStep = 32768; /* growth of the alternate-streams reader's buffer */
    uint64_t offset = 0;          /* current offset */
    uint64_t total = 0;           /* every byte written */
    uint64_t objectStart = 0;     /* offset at the object's start */
    uint64_t dataWritten = 0;     /* the object's data bytes */
    /* the current object */
    std::vector<uint8_t> record50; /* collected object-information record */
    uint8_t lengthWord[4] = {0, 0, 0, 0};
    uint32_t lengthHave = 0;
    uint32_t recordLeft = 0;
    bool infoDecoded = false;
    bool infoFailed = false;
    MdmObjInfo info{};
    FamStat stat{};
    bool statFromAlt = false;
    std::vector<uint8_t> alt; /* alternate streams of the object */
    bool dataStarted = false;
    bool objectEnded = false;
    bool objectStarted = false; /* duplication sessions */
};

/* Most successes without a byte in a row on a piece written whole. */
constexpr uint32_t kMdmWriterMaxZeroWrites = 1000;

inline uint32_t mdm_writer_object_id(const MdmWriterCore* w)
{
    return w->info.objectId;
}

/* ---- mdm_writer.cpp ---- */

/* Sends a writer event at the current offset (or `offset`); `extra` is
 * handed in and read back. */
MdmRetCode mdm_writer_event(MdmWriterCore* w, uint16_t kind, uint64_t value, uint32_t objectId,
                            uint64_t* extra = nullptr, uint64_t offset = UINT64_MAX);
/* One call of the caller's write function at the current offset. An
 * answer that is neither a success nor a full medium with nothing written,
 * or a count above the bytes offered, is kept as the medium's failure. */
MdmRetCode mdm_writer_medium_write(MdmWriterCore* w, uint32_t objectId, const uint8_t* data, uint32_t size,
                                   uint32_t* written, uint32_t flag);
/* Keeps the medium's answer `code` (0: a success the writer cannot take)
 * as its failure, unless one is kept already. */
void mdm_writer_medium_failed(MdmWriterCore* w, MdmRetCode code);
/* The error state and CANCEL STREAM; answers the event's result. */
MdmRetCode mdm_writer_cancel(MdmWriterCore* w, uint32_t objectId = 0xffffffffu);
/* Collects and decodes the object-information record of tag 50. */
MdmRetCode mdm_writer_object_info(MdmWriterCore* w, const uint8_t* data, uint32_t size, uint32_t* taken);
/* At the end of tag 50: a record left incomplete fails the object as one
 * that does not decode. */
void mdm_writer_object_info_end(MdmWriterCore* w);
/* Takes the stat from the alternate streams when the record had none. */
void mdm_writer_stat_from_alt(MdmWriterCore* w);
/* Appends a tag-100 piece to the object's alternate streams. */
MdmRetCode mdm_writer_collect_alt(MdmWriterCore* w, const uint8_t* data, uint32_t size, uint32_t* taken);
/* Tags 50 and 100 of a writer's tag call (after what the kind writes
 * first): the record collected and decoded (its end closes it), the
 * alternate streams collected. A failure is logged under the kind's unit,
 * and the kind takes its failure exit. */
MdmRetCode mdm_writer_info_tag(MdmWriterCore* w, const uint8_t* data, uint32_t size, uint32_t* taken);
MdmRetCode mdm_writer_alt_tag(MdmWriterCore* w, const uint8_t* data, uint32_t size, uint32_t* taken);
/* Writes object data with the data flag: every byte, or up to a medium
 * change that stops the write. Failures set the error state. */
MdmRetCode mdm_writer_write_data(MdmWriterCore* w, const uint8_t* data, uint32_t size, uint32_t* taken,
                                 bool pipeline);
/* The zero-length positioning write after a medium change. */
MdmRetCode mdm_writer_positioning_write(MdmWriterCore* w, const uint8_t* zero, uint32_t objectId);

/* The writers' call: arguments checked by the caller, then the callbacks,
 * the session, the object loop and the end. */
MdmRetCode mdm_writer_run(MdmWriterCore* w, MdmContext* ctx, BmmContext* bmm, uint32_t sessionType, uint32_t mode,
                          MdmAltStreamsCb altCb, void* userData, uint32_t userCount,
                          const MdmUserCallback* userCallbacks, MdmTagCb inCb, MdmTagCb outCb, MdmNotifyCb notifyCb,
                          void* notifyUserData, MdmMediaWriteCb writeCb, void* writeUserData,
                          MdmWriterEventCb eventCb, void* eventUserData, uint32_t blockSize, const void* arg);

#endif /* ZEL_MDM_WRITER_H */
