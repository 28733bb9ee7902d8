// The backup-stream state of a handle record, shared by the open, close and
// data calls (fam_bar.cpp) and the stream reader and writer
// (fam_bar_streams.cpp).
#pragma once

#include "fam_obj_internal.h"
#include "zel/fam/fam_bar.h"

struct FamBarState {
    uint32_t access;      // 1 read, 2 write
    uint32_t endReached;
    uint32_t rewindPending;
    uint32_t sourcePlatform;
    uint32_t foreign;
    uint32_t skipRecord;
    uint32_t objectDone;
    uint32_t accessOnly;  // read handle, time method 1: only the access time goes back
    void* backupContext;
    uint8_t osStream[20]; // Windows stream header being read
    // File information: attributes and FILETIME times.
    uint32_t infoAttributes;
    uint64_t infoCreation, infoAccess, infoWrite;
    FamStat stat;
    FamStreamHeader header;  // host order
    uint32_t streamId;
    uint64_t recordLength;
    uint64_t recordLeft;
    uint64_t bufferFill;     // bytes of the record buffer gathered or to deliver
    uint64_t bufferPos;
    uint64_t bufferUsed;     // bytes of the buffer that make up the current part
    uint32_t efsRunning;
    struct FamRawWorker* raw; // the encrypted-file worker block (fam_bar_raw.cpp)
    char16_t* linkTarget;
    uint32_t hasLinkTarget;
    void* compBuffer;
    uint32_t compBufferSize;
    uint32_t collectingHeader;
    uint8_t headerBytes[36];
    uint32_t headerHave;
    uint32_t created;
    uint32_t writeInProgress;
    uint32_t objectStatus;
    uint32_t dataWritten;    // standard data or a sparse block reached the file
    uint32_t quietStreamInfo;
    uint32_t statStrings;    // a write handle's decoded stat owns its strings
    uint32_t readOnlyHeld;
    uint32_t isPipe;
    uint32_t streamFailed;   // the current Windows stream write failed
    uint32_t streamNamePart; // the name part of a Windows stream is complete
    // The first Windows error of a named stream or of the security the
    // object's streams carried that could not be applied: the end of the
    // object answers with it, not with success.
    uint32_t streamApplyError;
    // A copy of the security descriptor the object's streams carried, for
    // the access-control text: the object is not asked for it twice.
    uint8_t* carriedSecurity;
    uint32_t carriedSecuritySize; // its length (the stream's)
    uint32_t carriedSecurityHave; // bytes copied so far
    uint32_t fileIsLink;     // write handle: `file` is a link opened as itself
    // Space reserved ahead of the data (flag 0x8000): the length the file
    // had before and the length reserved; the close gives back what lies
    // beyond the last byte written.
    uint64_t reservedFrom;
    uint64_t reservedTo;
    uint64_t writePos;       // where the next standard-data write lands
    uint64_t dataEnd;        // end of the furthest standard-data write
    uint32_t sparseWritten;  // a sparse block reached the file
    // The path block of the handle's last object, kept with the record for
    // the next open (its room in units); survives the record's clearing.
    char16_t* pathSpare;
    size_t pathSpareUnits;
    // Small pieces of standard data are served from a block read ahead
    // (FamBarReadStandardData on a handle opened with FAM_BAR_READ_AHEAD):
    // what it holds and how much of it went out.
    // The file pointer stands at the block's end; whatever moves it drops
    // the rest (an offset, a rewind, FamSeek). The block survives the
    // record's clearing, as pathSpare.
    uint8_t* ahead;
    uint32_t aheadFill;
    uint32_t aheadPos;
};

// FILETIME (100 ns since 1601) and microseconds since 1970.
constexpr uint64_t kEpochDiffUs = 11644473600000000ull;
// A time too large for a FILETIME gives 2^63, which the layer refuses as
// it refuses any time it cannot hold.
constexpr uint64_t kFiletimeOutOfRange = 1ull << 63;
inline uint64_t famUsToFiletime(uint64_t us)
{
    return us > (kFiletimeOutOfRange - 1) / 10 - kEpochDiffUs ? kFiletimeOutOfRange : (us + kEpochDiffUs) * 10;
}
inline uint64_t famFiletimeToUs(uint64_t ft)
{
    return ft < kEpochDiffUs * 10 ? 0 : (ft - kEpochDiffUs * 10) / 10;
}

// Grows the record buffer of a handle to at least `size` bytes.
FamRetCode famBarGrow(FamContext* ctx, FamBarHandle* h, uint64_t size);
// The raw encrypted reader and writer.
FamRetCode famRawRead(FamContext* ctx, FamBarHandle* h, uint8_t* buffer, uint32_t size, uint32_t* read);
FamRetCode famRawWrite(FamContext* ctx, FamBarHandle* h, const uint8_t* data, uint32_t size,
                       uint32_t* written);
// Ends a running raw worker: the caller's pipe end is closed (flushed
// first when importing) and the worker joined.
void famRawEnd(FamContext* ctx, FamBarHandle* h);
// Opens the object again, as itself, after a raw transfer: for its times,
// and for its attributes when asked.
void famRawReopenForTimes(FamContext* ctx, FamBarHandle* h, bool forAttributes = false);
// Close of a restored object: sparse state (stub text or stub reparse data
// marked restored), compression and encryption state where the volume
// advertises them (fam_bar_state.cpp).
void famRestoreObjectState(FamContext* ctx, FamBarHandle* h);
// Frees a write handle's decoded stat strings.
void famBarFreeStat(FamContext* ctx, FamBarHandle* h);
// Forgets what the record read ahead (the file pointer is moved).
void famBarDropReadAhead(FamBarHandle* h);
// FamBarReadStandardData; readAhead false reads each piece from the file
// itself (the stream reader, which reports a file that shrinks as it goes,
// whatever the open flags), after what was read ahead before.
FamRetCode famBarReadData(FamContext* ctx, FamBarHandle* h, uint8_t* buffer, uint32_t size, uint64_t* offset,
                          uint32_t* read, bool readAhead);
bool famBarIsPipePath(const char16_t* path);
// The portable stat record: packing grows *buffer (capacity in *capacity)
// and gives the length; unpacking checks every inner length against the
// record and allocates the strings in the context.
FamRetCode famStatToPortable(FamContext* ctx, const FamStat* st, uint8_t** buffer, uint32_t* capacity,
                             uint32_t* length);
FamRetCode famPortableToStat(FamContext* ctx, const uint8_t* b, uint64_t length, FamStat* st);
