/*
 * A tape emulated in a directory: one sub-directory per partition ("part0",
 * "part1") holding one file per block ("block0", "block1", ...); an empty
 * block file is a file mark. A block is written under a temporary name
 * ("block7.tmp") and renamed into place, so that a failed or interrupted
 * write leaves it whole or absent; other names are no blocks. Every access
 * goes through a file access context of its own.
 */
#ifndef LTFS_VIRTUALDEVICE_H
#define LTFS_VIRTUALDEVICE_H

#include "Ltfs_Device.h"

#include <zel/fam/fam.h>

class ZEL_EXPORT Ltfs_VirtualDevice : public Ltfs_Device {
public:
    static constexpr uint64_t kCapacity = 1073741824;
    static constexpr const char* kDefaultName = "ltfs_virtual_device";

    /* Throws Ltfs_Exception("FAM Init Error" or "FAM Set Encoding Error", 7). */
    Ltfs_VirtualDevice(Ltfs_Logger* logger, const std::string& path);
    ~Ltfs_VirtualDevice() override;
    /* A copy would share the file access context. */
    Ltfs_VirtualDevice(const Ltfs_VirtualDevice&) = delete;
    Ltfs_VirtualDevice& operator=(const Ltfs_VirtualDevice&) = delete;

    bool open() override;
    bool close() override;
    bool isReadOnly() override;
    bool mkpartitions() override;
    bool seek(const Ltfs_TapePosition& position) override;
    bool fsf(unsigned count) override;
    bool bsf(unsigned count) override;
    bool seekEOD(unsigned char partition, Ltfs_TapePosition* position) override;
    int writeRaw(const char* data, unsigned size) override;
    bool writeFMRaw() override;
    int readRaw(char* buffer, unsigned size) override;

    static ZelRetCode famLogAdapter(void* userData, const char* file, uint32_t line,
                                    ZelLogSeverity severity, const char* text);

private:
    bool cleanTree();
    bool createTree();
    bool checkTree(const char* path);
    std::string partitionPath(unsigned char partition) const;
    std::string blockPath(unsigned char partition, uint64_t block) const;
    /* Spaces over one group of file marks, forward or backward. */
    bool spaceFileMarks(unsigned count, bool forward);
    /* Highest block file of a partition, -1 for none, and the number of
     * block files; false when the directory cannot be listed. */
    bool highestBlock(unsigned char partition, int64_t* highest, uint32_t* blocks);
    /* Writing at a block ends the partition's data before it: the block
     * files from there on go (and stray temporary ones), the highest first,
     * as a tape overwrites what lies behind. False, with a message, when
     * one of them cannot be removed. */
    bool endDataBefore(unsigned char partition, uint64_t block);
    /* Removes a temporary block file; a missing one is no error. */
    void discard(const std::string& path);

    FamContext* mFamContext;
    /* No block file of each partition lies behind this block as far as
     * this device knows: -2 unknown (listed on the next write), -1 none. */
    int64_t mLastBlock[2];
};

#endif
