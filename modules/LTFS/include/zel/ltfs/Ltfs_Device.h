/*
 * The tape a volume lives on: a current position, an append position per
 * partition, written bytes gathered into blocks of a fixed size, file marks
 * and the capacity still free. Raw transfers and moves over file marks are
 * left to the concrete device.
 */
#ifndef LTFS_DEVICE_H
#define LTFS_DEVICE_H

#include "Ltfs_Exception.h"
#include "Ltfs_Logger.h"
#include "Ltfs_TapePosition.h"

#include <cstdint>
#include <string>

class ZEL_EXPORT Ltfs_Device : public Ltfs_ILoggable {
public:
    static constexpr uint32_t kBlockSize = 524288;

    explicit Ltfs_Device(Ltfs_Logger* logger);
    virtual ~Ltfs_Device();
    /* A copy would share the block buffer. */
    Ltfs_Device(const Ltfs_Device&) = delete;
    Ltfs_Device& operator=(const Ltfs_Device&) = delete;

    virtual bool open() = 0;
    virtual bool close() = 0;
    virtual bool isReadOnly() = 0;
    virtual bool mkpartitions() = 0;
    /* Writes out waiting bytes, then moves; the shared form is below. */
    virtual bool seek(const Ltfs_TapePosition& position) = 0;
    virtual bool fsf(unsigned count) = 0;
    virtual bool bsf(unsigned count) = 0;
    virtual bool seekEOD(unsigned char partition, Ltfs_TapePosition* position);
    /* One block or one file mark at the current position. */
    virtual int writeRaw(const char* data, unsigned size) = 0;
    /* False when the mark could not be written. */
    virtual bool writeFMRaw() = 0;
    virtual int readRaw(char* buffer, unsigned size) = 0;

    /* Buffered write; throws Ltfs_Exception("no space left", 8). */
    bool write(const char* data, unsigned size);
    /* Writes out waiting bytes as a short block, then count file marks;
     * false, and nothing more written, at the first of those that fails. */
    bool writeFM(unsigned count);
    /* One block at the current position; moves on unless it fails. */
    int read(char* buffer, unsigned size);
    /* Drops the bytes waiting for their block: those of a document whose
     * write failed, which a later write must not put on the medium. */
    void discardWaiting() { mBufferOffset = 0; }

    /* Throws Ltfs_Exception("Invalid partition !", 3) above 1. */
    Ltfs_TapePosition getAppendPos(unsigned char partition) const;
    void setAppendPos(unsigned char partition, const Ltfs_TapePosition& position);
    /* The data of a partition end without the file mark that closes them
     * (an index whose mark was never written): the mark is written at
     * `block` before the next block or mark that is written right behind
     * it. A write at or before `block` takes its place. */
    void setMissingMark(unsigned char partition, uint64_t block);
    const Ltfs_TapePosition& getPosition() const { return mPosition; }
    void forward(unsigned count) { mPosition.forward(count); }

    const std::string& getName() const { return mName; }
    const std::string& getPathName() const { return mPathName; }
    void setPathName(const std::string& path, const std::string& name);
    uint32_t getBlockSize() const { return mBlockSize; }
    uint32_t getCurrentOffset() const { return mBufferOffset; }
    uint64_t getTotalSpace() const { return mTotalSpace; }
    uint64_t getAvailableSpace() const { return mAvailableSpace; }
    bool setPartition(char partition);

protected:
    /* The shared form of seek. */
    bool seekTo(const Ltfs_TapePosition& position);
    bool flushCurrentBuffer();
    void updateAppendPos(const Ltfs_TapePosition& position);
    /* Moves on by one block after a block or file mark. */
    void advance();
    /* Writes the mark a partition lacks in front of the current position
     * when it is owed there (setMissingMark); false when it cannot be. */
    bool writeMissingMark();
    /* No mark is owed any more (a new tape, or one read anew). */
    void forgetMissingMarks() { mMissingMark[0] = mMissingMark[1] = -1; }

    Ltfs_TapePosition mPosition;
    Ltfs_TapePosition mAppendPos[2];
    std::string mName;
    std::string mPathName;
    uint32_t mBlockSize;
    char* mBlockBuffer;
    uint32_t mBufferOffset;
    uint64_t mTotalSpace;
    uint64_t mAvailableSpace;
    /* The block of each partition where a file mark is owed, or -1. */
    int64_t mMissingMark[2];
};

#endif
