/*
 * Buffers writes to whole blocks and sends each full block through writeRaw. It tracks the current
 * position and, for partitions 0 and 1, the furthest append position, from which it works out the
 * available space. A file mark owed at a recorded block is written through writeMissingMark just
 * before any block or mark that would land right after it. flushCurrentBuffer sends a short final
 * block, and writeFM and seekTo call it first so buffered data never trails a mark or a
 * reposition.
 */
#include "zel/ltfs/Ltfs_Device.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

Ltfs_Device::Ltfs_Device(Ltfs_Logger* logger)
    : Ltfs_ILoggable(logger), mPosition(logger),
      mAppendPos{Ltfs_TapePosition(logger, 0, 0), Ltfs_TapePosition(logger, 1, 0)},
      mBlockSize(kBlockSize), mBlockBuffer(nullptr), mBufferOffset(0), mTotalSpace(0),
      mAvailableSpace(0), mMissingMark{-1, -1}
{
    // calloc gives a zeroed buffer of one block.
    mBlockBuffer = static_cast<char*>(std::calloc(1, mBlockSize));
    if (!mBlockBuffer)
        throw Ltfs_Exception("Could not allocate buffer", 3);
}

Ltfs_Device::~Ltfs_Device()
{
    std::free(mBlockBuffer);
}

bool Ltfs_Device::seekEOD(unsigned char, Ltfs_TapePosition*)
{
    return false;
}

void Ltfs_Device::advance()
{
    mPosition.forward(1);
    updateAppendPos(mPosition);
}

bool Ltfs_Device::write(const char* data, unsigned size)
{
    if (isReadOnly())
        return false;
    // The whole request is checked against the space up front, before any bytes are buffered.
    if (mAvailableSpace < size)
        throw Ltfs_Exception("no space left", 8);
    while (size > 0) {
        // A whole block with nothing waiting goes out without the copy.
        bool direct = mBufferOffset == 0 && size >= mBlockSize;
        if (!direct) {
            unsigned n = std::min<unsigned>(size, mBlockSize - mBufferOffset);
            std::memcpy(mBlockBuffer + mBufferOffset, data, n);
            mBufferOffset += n;
            data += n;
            size -= n;
            // A partly filled buffer waits for the next write or a flush. If the buffer is at 100
            // bytes and a whole block arrives, the copy fills the buffer and writes it, and the
            // 100 bytes left over are buffered on the next pass.
            if (mBufferOffset < mBlockSize)
                break;
        }
        // The last blocks of the capacity stay free: no block is written
        // when one block or less is left.
        if (mAvailableSpace <= mBlockSize)
            throw Ltfs_Exception("no space left", 8);
        // Any owed mark goes out before the data that follows it.
        if (!writeMissingMark())
            return false;
        int written = writeRaw(direct ? data : mBlockBuffer, mBlockSize);
        if (written != static_cast<int>(mBlockSize)) {
            LTFS_LOG(LOG_ERROR, "While while writing block");
            return false;
        }
        if (direct) {
            data += mBlockSize;
            size -= mBlockSize;
        }
        mBufferOffset = 0;
        advance();
    }
    return true;
}

bool Ltfs_Device::flushCurrentBuffer()
{
    if (mBufferOffset == 0)
        return true;
    // Writes only the bytes held, as a short block that still counts as one block of position.
    if (!writeMissingMark() || writeRaw(mBlockBuffer, mBufferOffset) <= 0)
        return false;
    mBufferOffset = 0;
    advance();
    return true;
}

bool Ltfs_Device::writeFM(unsigned count)
{
    if (!flushCurrentBuffer())
        return false;
    for (unsigned i = 0; i < count; ++i) {
        if (!writeMissingMark() || !writeFMRaw())
            return false;
        advance();
    }
    return true;
}

int Ltfs_Device::read(char* buffer, unsigned size)
{
    int count = readRaw(buffer, size);
    // On a read error the position does not move.
    if (count < 0)
        return count;
    advance();
    return count;
}

bool Ltfs_Device::seekTo(const Ltfs_TapePosition& position)
{
    if (position == mPosition)
        return true;
    if (!flushCurrentBuffer())
        return false;
    // Only the tracked position is set here; pending data was flushed under the old position.
    mPosition = position;
    return true;
}

Ltfs_TapePosition Ltfs_Device::getAppendPos(unsigned char partition) const
{
    if (partition > 1)
        throw Ltfs_Exception("Invalid partition !", 3);
    return mAppendPos[partition];
}

void Ltfs_Device::setAppendPos(unsigned char partition, const Ltfs_TapePosition& position)
{
    if (partition > 1) {
        LTFS_LOG(LOG_ERROR, "Unknown partition");
        return;
    }
    mAppendPos[partition] = position;
}

void Ltfs_Device::setMissingMark(unsigned char partition, uint64_t block)
{
    // -1 in mMissingMark means no mark is owed, so a block must fit a signed 64-bit value.
    if (partition > 1 || block > INT64_MAX) {
        LTFS_LOG(LOG_ERROR, "Unknown partition");
        return;
    }
    mMissingMark[partition] = static_cast<int64_t>(block);
}

bool Ltfs_Device::writeMissingMark()
{
    const unsigned char partition = mPosition.getPartition();
    if (partition > 1 || mMissingMark[partition] < 0)
        return true;
    const uint64_t at = static_cast<uint64_t>(mMissingMark[partition]);
    // For a mark owed at block 10: at position 11 it is written now; at position 7 it is dropped,
    // since block 10 will be rewritten; at position 15 it stays owed.
    if (mPosition.getBlock() != at + 1) {
        // Written over: the mark is no longer owed there.
        if (mPosition.getBlock() <= at)
            mMissingMark[partition] = -1;
        return true;
    }
    const Ltfs_TapePosition here = mPosition;
    // Moves to the mark's block for the raw write, then restores the position whatever the
    // outcome.
    mPosition.setBlock(at);
    const bool ok = writeFMRaw();
    mPosition = here;
    if (!ok)
        return false;
    mMissingMark[partition] = -1;
    return true;
}

void Ltfs_Device::setPathName(const std::string& path, const std::string& name)
{
    mPathName = path;
    if (!name.empty())
        mName = name;
}

bool Ltfs_Device::setPartition(char)
{
    return false;
}

void Ltfs_Device::updateAppendPos(const Ltfs_TapePosition& position)
{
    unsigned char partition = position.getPartition();
    // The append position only ever moves forward.
    if (partition > 1 || mAppendPos[partition].getBlock() >= position.getBlock())
        return;
    mAppendPos[partition] = position;
    // Four blocks are held back; the space never wraps below 0.
    uint64_t block = position.getBlock();
    // For example, at block 10 the first 14 blocks count as used. The guard stops the product from
    // overflowing.
    uint64_t blocks = block > UINT64_MAX / mBlockSize - 4 ? UINT64_MAX / mBlockSize : block + 4;
    uint64_t used = blocks * mBlockSize;
    mAvailableSpace = used >= mTotalSpace ? 0 : mTotalSpace - used;
}
