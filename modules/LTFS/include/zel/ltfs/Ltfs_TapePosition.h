/*
 * A position on the medium: a partition (letter 'a' + number) and a block.
 */
#ifndef LTFS_TAPEPOSITION_H
#define LTFS_TAPEPOSITION_H

#include "Ltfs_Logger.h"

#include <cstdint>

class Ltfs_Extent;
class Ltfs_XmlParser;
class Ltfs_XmlWriter;

class ZEL_EXPORT Ltfs_TapePosition : public Ltfs_ILoggable {
public:
    /* The empty position: letter 0, partition 0, block 0. */
    explicit Ltfs_TapePosition(Ltfs_Logger* logger = nullptr);
    Ltfs_TapePosition(Ltfs_Logger* logger, unsigned char partition, uint64_t block);
    /* Where an extent starts: its partition letter and start block, without
     * a logger. The extent must be given. */
    explicit Ltfs_TapePosition(const Ltfs_Extent* extent);
    Ltfs_TapePosition(const Ltfs_TapePosition&) = default;
    Ltfs_TapePosition(Ltfs_TapePosition&&) = default;
    Ltfs_TapePosition& operator=(const Ltfs_TapePosition&) = default;
    Ltfs_TapePosition& operator=(Ltfs_TapePosition&&) = default;

    char getPartitionId() const { return mPartitionId; }
    void setPartitionId(char letter);
    unsigned char getPartition() const { return mPartition; }
    void setPartition(unsigned char partition);
    uint64_t getBlock() const { return mBlock; }
    void setBlock(uint64_t block) { mBlock = block; }
    void forward(uint64_t count) { mBlock += count; }
    bool isEmpty() const { return mPartitionId == 0; }

    /* Partition numbers and blocks only. */
    bool operator==(const Ltfs_TapePosition& other) const;
    bool operator!=(const Ltfs_TapePosition& other) const { return !(*this == other); }

    bool load(Ltfs_XmlParser* parser);
    void save(Ltfs_XmlWriter* writer, const char* tag) const;

private:
    char mPartitionId;
    unsigned char mPartition;
    uint64_t mBlock;
};

#endif
