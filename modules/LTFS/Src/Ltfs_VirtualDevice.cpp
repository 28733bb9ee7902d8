/*
 * Emulates a tape on a directory through the FAM file access layer. Each partition is a
 * subdirectory, part0 or part1, and each block is a file named "block<N>"; an empty block file
 * stands for a file mark. mLastBlock caches, per partition, the highest block known to exist, with
 * -1 for empty and -2 for unknown. Every write first passes endDataBefore, which deletes the
 * blocks at and after the write position, so a partition stays a run of blocks from block 0. Data
 * blocks are written under a ".tmp" name and renamed into place, while marks are created directly;
 * reads and spacing start from mPosition.
 */
#include "zel/ltfs/Ltfs_VirtualDevice.h"

#include "zel/ltfs/Ltfs_Utils.h"

#include <zel/fam/fam_bar.h>
#include <zel/fam/fam_obj.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t kBlockOpenFlags = 0x100001; // standard data, times left alone
// A block is written under its name with this suffix, then renamed into
// place: no reader takes such a name for a block.
constexpr const char* kTempSuffix = ".tmp";

/* The block number of a name "block<digits>", or, when `temp` is given, of
 * "block<digits>.tmp" too (*temp tells which); false for any other name. */
bool blockNumber(const char* name, uint64_t* number, bool* temp = nullptr)
{
    // A name must be "block" followed by at least one digit: "block" alone or "blockx7" is
    // rejected.
    if (std::strncmp(name, "block", 5) != 0 || name[5] < '0' || name[5] > '9')
        return false;
    uint64_t n = 0;
    const char* p = name + 5;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Rejects the name when one more digit could overflow, so a huge number never wraps into a
        // small block number.
        if (n > (UINT64_MAX - 9) / 10)
            return false;
        n = n * 10 + static_cast<uint64_t>(*p - '0');
    }
    // Anything after the digits must be exactly ".tmp", and only callers that pass `temp` accept
    // it. For example, "block12.tmp" gives 12 with *temp true, while "block12x" gives false.
    const bool isTemp = *p != '\0';
    if (isTemp && (!temp || std::strcmp(p, kTempSuffix) != 0))
        return false;
    if (temp)
        *temp = isTemp;
    *number = n;
    return true;
}

} // namespace

// A failure to initialise the module or set the encoding throws with code 7; a failed log callback
// only warns. With an empty path, the device becomes the default name under FAM's current
// directory. When that directory cannot be read, mPathName stays empty.
Ltfs_VirtualDevice::Ltfs_VirtualDevice(Ltfs_Logger* logger, const std::string& path)
    : Ltfs_Device(logger), mFamContext(nullptr), mLastBlock{-2, -2}
{
    uint32_t version = 0;
    FamRetCode rc = FamInitModule(nullptr, nullptr, nullptr, &mFamContext, &version, 0);
    if (rc != ZEL_FAM_RC_OK) {
        LTFS_LOG(LOG_ERROR, "Cannot init FAM Module : Err '%d'", static_cast<int>(rc));
        mFamContext = nullptr;
        throw Ltfs_Exception("FAM Init Error", 7);
    }
    rc = FamSetEncoding(mFamContext, FAM_ENCODING_UTF8);
    if (rc != ZEL_FAM_RC_OK) {
        LTFS_LOG(LOG_ERROR, "Cannot set FAM Encoding to UTF-8 : Err '%d'", static_cast<int>(rc));
        // The module is closed here because a constructor that throws never reaches the
        // destructor.
        FamCloseModule(&mFamContext);
        throw Ltfs_Exception("FAM Set Encoding Error", 7);
    }
    LTFS_LOG(LOG_INFO, "FAM Encoding set to UTF-8");
    rc = FamSetLogCb(mFamContext, &Ltfs_VirtualDevice::famLogAdapter, mLogger);
    if (rc != ZEL_FAM_RC_OK)
        LTFS_LOG(LOG_WARNING, "Cannot set FAM Log Cb : Err '%d'", static_cast<int>(rc));
    FamSetLogLevel(mFamContext, 0);

    if (!path.empty()) {
        mName = Ltfs_Utils::getFilename(path);
        mPathName = path;
        LTFS_LOG(LOG_INFO, "Device Path : '%s'", mPathName.c_str());
    } else {
        mName = kDefaultName;
        char* dir = nullptr;
        rc = FamGetDirMB(mFamContext, &dir);
        if (rc != ZEL_FAM_RC_OK || !dir) {
            LTFS_LOG(LOG_ERROR, "Cannot get current working directory ! : Err '%d'",
                     static_cast<int>(rc));
        } else {
            mPathName = Ltfs_Utils::joinPath(dir, mName);
            LTFS_LOG(LOG_VERBOSE, "Device Path : '%s'", mPathName.c_str());
        }
        FamMemFree(mFamContext, dir);
    }
    mTotalSpace = mAvailableSpace = kCapacity;
}

Ltfs_VirtualDevice::~Ltfs_VirtualDevice()
{
    if (mFamContext)
        FamCloseModule(&mFamContext);
}

// Maps FAM severities 1, 2 and 3 to info, warning and error, and any other value to verbose. A
// null logger, file or text is tolerated, and 0 is returned in every case.
ZelRetCode Ltfs_VirtualDevice::famLogAdapter(void* userData, const char* file, uint32_t line,
                                             ZelLogSeverity severity, const char* text)
{
    auto* logger = static_cast<Ltfs_Logger*>(userData);
    if (!logger)
        return 0;
    Ltfs_Logger::loglevel_t level = Ltfs_Logger::LOG_VERBOSE;
    switch (static_cast<int>(severity)) {
    case 1: level = Ltfs_Logger::LOG_INFO; break;
    case 2: level = Ltfs_Logger::LOG_WARNING; break;
    case 3: level = Ltfs_Logger::LOG_ERROR; break;
    default: break;
    }
    logger->logMessage(level, file ? file : "", line, "%s", text ? text : "");
    return 0;
}

std::string Ltfs_VirtualDevice::partitionPath(unsigned char partition) const
{
    // Any partition other than 0 maps to part1.
    return Ltfs_Utils::joinPath(mPathName, partition == 0 ? "part0" : "part1");
}

std::string Ltfs_VirtualDevice::blockPath(unsigned char partition, uint64_t block) const
{
    return Ltfs_Utils::joinPath(partitionPath(partition), "block" + std::to_string(block));
}

// Succeeds only when the access check on the device directory works and reports a nonzero access
// mask.
bool Ltfs_VirtualDevice::open()
{
    // Someone else may have written the tape since: learn its ends again.
    mLastBlock[0] = mLastBlock[1] = -2;
    // Missing-mark records belong to the medium as last seen, so they are dropped along with the
    // cached ends.
    forgetMissingMarks();
    uint32_t access = 0;
    return FamCheckAccessMB(mFamContext, mPathName.c_str(), &access) == ZEL_FAM_RC_OK &&
           access != 0;
}

bool Ltfs_VirtualDevice::close()
{
    return true;
}

bool Ltfs_VirtualDevice::isReadOnly()
{
    uint32_t access = 0;
    // The device counts as read-only when the check itself fails as well as when the write bit is
    // absent.
    return !(FamCheckAccessMB(mFamContext, mPathName.c_str(), &access) == ZEL_FAM_RC_OK &&
             (access & FAM_ACCESS_WRITE));
}

// The old partitions must go before the new empty ones are made. Otherwise, blocks from the
// previous tape would remain under the new partitions.
bool Ltfs_VirtualDevice::mkpartitions()
{
    if (!cleanTree() || !createTree()) {
        LTFS_LOG(LOG_ERROR, "Could not create partitions !");
        return false;
    }
    // A new, empty tape: nothing waits for it and both partitions start
    // again at block 0.
    mLastBlock[0] = mLastBlock[1] = -1;
    forgetMissingMarks();
    mBufferOffset = 0;
    mAppendPos[0].setBlock(0);
    mAppendPos[1].setBlock(0);
    mAvailableSpace = mTotalSpace;
    return true;
}

bool Ltfs_VirtualDevice::cleanTree()
{
    uint32_t count = 0;
    char** names = nullptr;
    FamRetCode rc = FamListDirMB(mFamContext, mPathName.c_str(), &count, &names);
    if (rc != ZEL_FAM_RC_OK) {
        LTFS_LOG(LOG_ERROR, "Error cleaning tree ! Could not get dir list, err : '%d'",
                 static_cast<int>(rc));
        return false;
    }
    bool ok = true;
    // The loop stops at the first failed delete, but the name list is still freed below.
    for (uint32_t i = 0; i < count && ok; ++i) {
        const char* name = names[i];
        // Only the partitions belong to the tape: a mistyped device path
        // must not cost the directory its other contents.
        if (std::strcmp(name, "part0") != 0 && std::strcmp(name, "part1") != 0) {
            LTFS_LOG(LOG_WARNING, "Entry '%s' is not part of the tape and is left in place", name);
            continue;
        }
        std::string path = Ltfs_Utils::joinPath(mPathName, name);
        rc = FamDeleteObjMB(mFamContext, path.c_str(), 1, 1, nullptr);
        if (rc != ZEL_FAM_RC_OK) {
            LTFS_LOG(LOG_ERROR, "Error cleaning tree ! Could not delete : '%s', ret '%d'",
                     path.c_str(), static_cast<int>(rc));
            ok = false;
        }
    }
    FamFreeStringsArray(mFamContext, reinterpret_cast<void**>(names), count);
    return ok;
}

bool Ltfs_VirtualDevice::createTree()
{
    // part0 is created before part1; if part1 fails, part0 is left in place and false is returned.
    for (unsigned char p = 0; p < 2; ++p) {
        FamStat st{};
        st.type = FAM_OBJ_DIR;
        st.mode = 0755;
        std::string path = partitionPath(p);
        FamRetCode rc = FamCreateObjectMB(mFamContext, path.c_str(), &st, 0);
        if (rc != ZEL_FAM_RC_OK) {
            if (p == 0)
                LTFS_LOG(LOG_ERROR,
                         "Could not create Partition 0 directory for virtual device ! : Err '%d'",
                         static_cast<int>(rc));
            else
                LTFS_LOG(LOG_ERROR,
                         "Could not create Partition 1 directory for virtual device ! : Err '%d'",
                         static_cast<int>(rc));
            return false;
        }
    }
    return true;
}

bool Ltfs_VirtualDevice::checkTree(const char* path)
{
    if (!path)
        return false;
    uint32_t access = 0;
    std::string base = path;
    // Only checks that the base and both partition directories can be queried; the access bits are
    // not examined.
    for (const std::string& p :
         {base, Ltfs_Utils::joinPath(base, "part0"), Ltfs_Utils::joinPath(base, "part1")})
        if (FamCheckAccessMB(mFamContext, p.c_str(), &access) != ZEL_FAM_RC_OK)
            return false;
    return true;
}

bool Ltfs_VirtualDevice::seek(const Ltfs_TapePosition& position)
{
    return seekTo(position);
}

// Walks block files from the current position in the chosen direction and stops on the first
// non-empty block after at least one mark. With block0 data, block1 mark and block2 data, forward
// from 0 ends at 2, and backward from 2 ends at 0. Only a zero count is checked.
bool Ltfs_VirtualDevice::spaceFileMarks(unsigned count, bool forward)
{
    if (count == 0)
        return false;
    // Bytes waiting belong to the block where they were written.
    if (!flushCurrentBuffer())
        return false;
    unsigned char partition = mPosition.getPartition();
    uint64_t block = mPosition.getBlock();
    bool markSeen = false;
    for (;;) {
        std::string path = blockPath(partition, block);
        FamStat st{};
        // A missing block file fails the stat, so running past the last block ends the walk with
        // false.
        if (FamStatObjMB(mFamContext, path.c_str(), FAM_STAT_NOFOLLOW, &st) != ZEL_FAM_RC_OK) {
            LTFS_LOG(LOG_ERROR, "Error while stat'ing file : '%s'", path.c_str());
            return false;
        }
        uint64_t size = st.size;
        FamFreeStatMemory(mFamContext, &st);
        if (size == 0) {
            markSeen = true;
        } else if (markSeen) {
            mPosition.setBlock(block);
            return true;
        }
        if (forward) {
            ++block;
        } else {
            // Going back past block 0 means no data block precedes a mark in that direction.
            if (block == 0)
                return false;
            --block;
        }
    }
}

bool Ltfs_VirtualDevice::fsf(unsigned count)
{
    return spaceFileMarks(count, true);
}

bool Ltfs_VirtualDevice::bsf(unsigned count)
{
    return spaceFileMarks(count, false);
}

// Finds the highest "block<N>" number in the partition and counts every such name; temporary names
// are skipped. The result is -1 when there are none. A number above INT64_MAX is counted but never
// becomes the highest.
bool Ltfs_VirtualDevice::highestBlock(unsigned char partition, int64_t* highest, uint32_t* blocks)
{
    uint32_t count = 0;
    char** names = nullptr;
    std::string dir = partitionPath(partition);
    if (FamListDirMB(mFamContext, dir.c_str(), &count, &names) != ZEL_FAM_RC_OK)
        return false;
    int64_t top = -1;
    uint32_t found = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t n = 0;
        if (!blockNumber(names[i], &n))
            continue;
        ++found;
        if (n <= INT64_MAX && static_cast<int64_t>(n) > top)
            top = static_cast<int64_t>(n);
    }
    FamFreeStringsArray(mFamContext, reinterpret_cast<void**>(names), count);
    *highest = top;
    if (blocks)
        *blocks = found;
    return true;
}

bool Ltfs_VirtualDevice::seekEOD(unsigned char partition, Ltfs_TapePosition* position)
{
    int64_t highest = -1;
    uint32_t blocks = 0;
    // Accepts only a partition whose highest block is above 0 and below the number of block files.
    // For blocks 0 to 4, the highest is 4 with 5 files, so the position becomes block 4, the last
    // block rather than one past it. With only block0 and block5 (2 files), the check fails.
    if (!highestBlock(partition, &highest, &blocks) || highest <= 0 ||
        static_cast<uint64_t>(highest) >= blocks)
        return false;
    if (position) {
        position->setPartition(partition);
        position->setBlock(static_cast<uint64_t>(highest));
    }
    return true;
}

// Makes `block` the end of the partition's data by deleting every block and temporary block at or
// after it.
bool Ltfs_VirtualDevice::endDataBefore(unsigned char partition, uint64_t block)
{
    // A reference, so every path below updates the cache.
    int64_t& last = mLastBlock[partition];
    // Fast path: with last = 4, a write at block 5 needs no listing. A write at block 3 lists the
    // directory, deletes blocks 4 and 3, and leaves last = 2.
    if (last >= -1 && block <= INT64_MAX && last < static_cast<int64_t>(block))
        return true;
    // Unknown, or blocks lie at or behind this one: the listing tells.
    uint32_t count = 0;
    char** names = nullptr;
    std::string dir = partitionPath(partition);
    FamRetCode rc = FamListDirMB(mFamContext, dir.c_str(), &count, &names);
    if (rc != ZEL_FAM_RC_OK) {
        LTFS_LOG(LOG_ERROR, "Could not list partition '%s', err '%d'", dir.c_str(),
                 static_cast<int>(rc));
        // An unknown end (-2) makes the next call list the directory again.
        last = -2;
        return false;
    }
    // Blocks and stray temporary blocks from here on, the highest first, so
    // that the partition stays a run of blocks from block 0 at every step.
    std::vector<std::pair<uint64_t, std::string>> behind;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t n = 0;
        bool temp = false;
        if (blockNumber(names[i], &n, &temp) && n >= block)
            behind.emplace_back(n, names[i]);
    }
    FamFreeStringsArray(mFamContext, reinterpret_cast<void**>(names), count);
    std::sort(behind.begin(), behind.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& entry : behind) {
        std::string path = Ltfs_Utils::joinPath(dir, entry.second);
        rc = FamDeleteObjMB(mFamContext, path.c_str(), 0, 1, nullptr);
        if (rc != ZEL_FAM_RC_OK) {
            LTFS_LOG(LOG_ERROR, "Could not remove block '%s' behind the end of data, err '%d'",
                     path.c_str(), static_cast<int>(rc));
            last = -2;
            return false;
        }
    }
    // Writing at block 0 leaves -1, which marks an empty partition.
    last = block <= INT64_MAX ? static_cast<int64_t>(block) - 1 : -2;
    return true;
}

void Ltfs_VirtualDevice::discard(const std::string& path)
{
    FamRetCode rc = FamDeleteObjMB(mFamContext, path.c_str(), 0, 1, nullptr);
    // An already missing file is not an error here.
    if (rc != ZEL_FAM_RC_OK && rc != ZEL_FAM_RC_ERR_NOT_FOUND)
        LTFS_LOG(LOG_ERROR, "Could not remove '%s', err '%d'", path.c_str(), static_cast<int>(rc));
}

// Returns 0 when the truncation or the open fails, -1 when the write or rename fails, and the byte
// count on success.
int Ltfs_VirtualDevice::writeRaw(const char* data, unsigned size)
{
    // Any nonzero partition is clamped to 1 because it indexes the two-element mLastBlock.
    const unsigned char partition = mPosition.getPartition() == 0 ? 0 : 1;
    const uint64_t block = mPosition.getBlock();
    // Writing at a block ends the partition's data there, as a tape does.
    if (!endDataBefore(partition, block))
        return 0;
    // The block reaches the medium whole or not at all: its bytes go under
    // a temporary name, which is renamed into place once they are all
    // written; a write that fails takes the temporary file away again.
    const std::string path = blockPath(partition, block);
    const std::string temp = path + kTempSuffix;
    FamBarHandle* handle = nullptr;
    if (FamBarOpenMB(mFamContext, temp.c_str(), 2, kBlockOpenFlags, &handle) != ZEL_FAM_RC_OK)
        return 0;
    uint32_t written = 0;
    FamRetCode rc = FamBarWriteStandardData(mFamContext, handle,
                                            reinterpret_cast<const uint8_t*>(data), size, nullptr,
                                            &written);
    // The handle is closed before the rename, so the renamed file holds all the written bytes.
    FamBarClose(mFamContext, handle);
    if (rc == ZEL_FAM_RC_OK && written == size) {
        rc = FamRenameObjMB(mFamContext, temp.c_str(), path.c_str());
        if (rc == ZEL_FAM_RC_OK) {
            // The new block is now the last one of the partition, since everything from here on
            // was deleted above.
            mLastBlock[partition] = static_cast<int64_t>(block);
            return static_cast<int>(written);
        }
        LTFS_LOG(LOG_ERROR, "Could not put block '%s' in place, err '%d'", path.c_str(),
                 static_cast<int>(rc));
    }
    discard(temp);
    return -1;
}

// Writes one file mark as an empty block at the current position, after ending the partition's
// data there.
bool Ltfs_VirtualDevice::writeFMRaw()
{
    const unsigned char partition = mPosition.getPartition() == 0 ? 0 : 1;
    const uint64_t block = mPosition.getBlock();
    if (!endDataBefore(partition, block))
        return false;
    // An empty file is a whole mark from the moment it exists: it is made in
    // place (the open of the file access layer creates it at the write).
    const std::string path = blockPath(partition, block);
    FamBarHandle* handle = nullptr;
    FamRetCode rc = FamBarOpenMB(mFamContext, path.c_str(), 2, kBlockOpenFlags, &handle);
    if (rc == ZEL_FAM_RC_OK) {
        uint32_t written = 0;
        rc = FamBarWriteStandardData(mFamContext, handle, nullptr, 0, nullptr, &written);
        FamBarClose(mFamContext, handle);
    }
    if (rc != ZEL_FAM_RC_OK) {
        LTFS_LOG(LOG_ERROR, "FAM Open error '%d'", static_cast<int>(rc));
        return false;
    }
    mLastBlock[partition] = static_cast<int64_t>(block);
    return true;
}

// Returns the block's byte count (0 for a file mark), or -1 when the open or a read fails, or when
// the block does not fit in `size`.
int Ltfs_VirtualDevice::readRaw(char* buffer, unsigned size)
{
    std::string path = blockPath(mPosition.getPartition(), mPosition.getBlock());
    FamBarHandle* handle = nullptr;
    FamRetCode rc = FamBarOpenMB(mFamContext, path.c_str(), 1, kBlockOpenFlags, &handle);
    if (rc != ZEL_FAM_RC_OK) {
        LTFS_LOG(LOG_ERROR, "FAM Read error, file '%s', err '%d'", path.c_str(),
                 static_cast<int>(rc));
        return -1;
    }
    // A read may deliver less than asked: gather until the block ends.
    uint32_t total = 0;
    while (total < size) {
        uint32_t got = 0;
        rc = FamBarReadStandardData(mFamContext, handle, reinterpret_cast<uint8_t*>(buffer) + total,
                                    size - total, nullptr, &got);
        // A read of zero bytes means the file has ended.
        if (rc != ZEL_FAM_RC_OK || got == 0)
            break;
        total += got;
    }
    // A block is read whole: one that goes on behind the buffer is not
    // handed out cut short as if it ended there.
    bool longer = false;
    // With a 4-byte buffer, a 4-byte block gives 0 here and returns 4, while a 5-byte block yields
    // one more byte and returns -1.
    if (rc == ZEL_FAM_RC_OK && total == size) {
        uint8_t more = 0;
        uint32_t got = 0;
        rc = FamBarReadStandardData(mFamContext, handle, &more, 1, nullptr, &got);
        longer = rc == ZEL_FAM_RC_OK && got != 0;
    }
    FamBarClose(mFamContext, handle);
    if (rc != ZEL_FAM_RC_OK) {
        LTFS_LOG(LOG_ERROR, "FAM Read error, file '%s', err '%d'", path.c_str(),
                 static_cast<int>(rc));
        return -1;
    }
    if (longer) {
        LTFS_LOG(LOG_ERROR, "Block larger than the read buffer, file '%s'", path.c_str());
        return -1;
    }
    return static_cast<int>(total);
}
