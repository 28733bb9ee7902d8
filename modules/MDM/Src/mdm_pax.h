/* The PAX archive writer's state (handle kind 1) and the header helpers
 * the medium writers share. Internal to the library. */
#ifndef ZEL_MDM_PAX_H
#define ZEL_MDM_PAX_H

#include <string>
#include <utility>
#include <vector>

#include "mdm_internal.h"

#define PAX_BLOCK_SIZE 512u
#define PAX_DEFAULT_BLOCK_SIZE 0x20000u

/* One keyword of a global header: name and value bytes. */
struct MdmPaxKeyword {
    std::string name;
    std::string value;
};

struct MdmPaxHandle {
    MdmWriterHead head; /* kind MDM_HANDLE_PAX */
    MdmOperatorState op;
    MdmContext* ctx = nullptr;
    FamContext* fam = nullptr;
    uint32_t sessionType = 0;
    uint32_t error = 0;
    /* the caller's medium */
    MdmMediaWriteCb writeCb = nullptr;
    void* writeUserData = nullptr;
    MdmAltStreamsCb altCb = nullptr;
    MdmCallbackRecord* record = nullptr;
    uint32_t blockSize = PAX_DEFAULT_BLOCK_SIZE;
    uint32_t dataFlag = 1;
    uint64_t offset = 0;      /* current offset */
    uint64_t total = 0;       /* every byte written */
    uint64_t objectStart = 0; /* offset at the object's start */
    uint64_t dataWritten = 0; /* the object's data bytes */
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
    std::string name, prefix; /* the path split */
    bool longName = false;
    uint32_t longNameCounter = 0;
    /* headers of the object */
    std::vector<uint8_t> ext;  /* extended header, padded */
    bool extBuilt = false;
    uint64_t extWritten = 0;
    uint64_t altRecordPos = 0;
    bool extDone = false;
    uint8_t ustar[PAX_BLOCK_SIZE];
    bool ustarBuilt = false;
    uint32_t ustarWritten = 0;
    bool ustarDone = false;
    bool dataStarted = false;
    bool objectEnded = false;
    bool objectStarted = false; /* duplication sessions */
    /* the global header */
    std::vector<MdmPaxKeyword> keywords;
    bool globalBuilt = false;
    bool globalWritten = false;
    std::vector<uint8_t> globalRecords;
    uint64_t nextPos = 0, timePos = 0; /* value positions in globalRecords */
    uint32_t sequence = 1;
};

/* Length of a record whose other bytes number n (its digits counted in). */
uint64_t MdmPaxRecordLength(uint64_t n);
/* Appends one record "LEN KEY=VALUE\n". */
void mdm_pax_record(std::vector<uint8_t>& out, const char* key, const void* value, size_t length);
/* An octal field, clamped to what its digits can hold. */
void mdm_pax_octal(uint8_t* field, uint32_t width, uint64_t value);
/* Sets the checksum of a 512-byte header. */
void mdm_pax_checksum(uint8_t* block);

#endif /* ZEL_MDM_PAX_H */
