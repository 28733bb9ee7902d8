/* Flat functions on an index handle. */
#include "zel/ltfs/LtfsIndexApi.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "zel/ltfs/Ltfs_Index.h"
#include "zel/ltfs/LtfsFlat.h"

// Logs through the index's logger only when it has one, so calls on an index without a logger stay
// silent. The do/while(0) wrapper lets the macro stand as a single statement inside an unbraced
// if/else.
#define IDX_LOG(idx, lvl, ...)                                                                     \
    do {                                                                                           \
        if ((idx)->getLogger())                                                                    \
            (idx)->getLogger()->logMessage(Ltfs_Logger::lvl, __FILE__, __LINE__, __VA_ARGS__);     \
    } while (0)

using namespace ltfsflat;

namespace {

// Maps a digest attribute key to the number reported in LtfsObjInfo::digestKind. The comparison
// ignores case, so "LTFS.HASH.MD5SUM" matches the md5 row. Any key not in the table throws with
// code 2 instead of returning a default, so a file with an unknown digest makes the whole stat or
// listing call fail.
uint32_t digestNumber(const std::string& key)
{
    static const struct {
        const char* key;
        uint32_t number;
    } table[] = {{"ltfs.hash.crc32sum", 21},
                 {"ltfs.hash.md5sum", 1},
                 {"ltfs.hash.sha1sum", 2},
                 {"ltfs.hash.sha256sum", 3},
                 {"ltfs.hash.sha512sum", 5}};
    // Linear search over five rows. The first row whose key matches case-insensitively gives the
    // result.
    for (const auto& t : table)
        if (strcasecmp(key.c_str(), t.key) == 0)
            return t.number;
    throw Ltfs_Exception("Unsupported digest method by LTFS ZEL library", 2);
}

// Turns a caller's permission stream id into the attribute key it is stored under. Ids 212 and 311
// share one key, as do 213 and 312. Any other id yields nullptr, which LtfsSetPermissionAttribute
// reports as code 2.
const char* permissionKey(int32_t id)
{
    switch (id) {
    case 109: return "ltfs.permissions.ntfsacl";
    case 211: return "ltfs.permissions.nfsv4acl";
    case 212:
    case 311: return "ltfs.permissions.posixacl";
    case 213:
    case 312: return "ltfs.permissions.unix";
    default: return nullptr;
    }
}

/* Fills a record for one entry (stating and listing). */
void fillObjInfo(Ltfs_Index* idx, Ltfs_Entry* entry, LtfsObjInfo* info)
{
    // Zeroes the whole record first, so fields that do not apply to the entry's kind read as 0 or
    // null. Directories leave length, extents and digest zero; symlinks leave the extent list and
    // digest zero.
    memset(info, 0, sizeof *info);
    const int offset = Ltfs_Index::getUtcOffset();
    // name, target and digest point into strings held by the entry. They stay valid only while
    // that entry is unchanged in the index.
    info->name = entry->getName().c_str();
    info->changeTime = entry->getCTime().toUnixTime(offset);
    info->accessTime = entry->getATime().toUnixTime(offset);
    info->modifyTime = entry->getMTime().toUnixTime(offset);
    info->split = entry->isFileSplitted() ? 1 : 0;
    // Directories stop here. Any other entry is treated as an Ltfs_File by the cast below.
    if (entry->type() == Ltfs_Entry::DIRECTORY) {
        info->kind = LTFS_OBJ_DIRECTORY;
        return;
    }
    Ltfs_File* file = static_cast<Ltfs_File*>(entry);
    if (file->isSymLink()) {
        info->kind = LTFS_OBJ_SYMLINK;
        info->length = file->getLength();
        info->u.target = file->getSymLinkRef().c_str();
        return;
    }
    // Extent records go into a scratch buffer owned by the index and reused on every call. Each
    // fill overwrites the previous record's extent array, so a caller must copy it before asking
    // about another entry.
    const std::vector<Ltfs_Extent*>& extents = file->getExtentList();
    const uint64_t need = (uint64_t)extents.size() * sizeof(LtfsExtentInfo);
    uint64_t have = 0;
    void* buf = idx->getEntryBuf(&have);
    // The buffer only grows. If realloc fails, the old buffer stays registered with the index and
    // the call throws code 3. Example: 3 extents need 3 * sizeof(LtfsExtentInfo) bytes, and a
    // buffer already that large is reused without reallocating.
    if (have < need) {
        void* grown = realloc(buf, need);
        if (!grown)
            throw Ltfs_Exception("Could not allocate buffer", 3);
        buf = grown;
        idx->setEntryBuf(grown, need);
    }
    LtfsExtentInfo* out = static_cast<LtfsExtentInfo*>(buf);
    for (size_t i = 0; i < extents.size(); i++) {
        const Ltfs_Extent* e = extents[i];
        // Partition letters are stored as 'a' + number (see LtfsIndexAddFile), so subtracting 'a'
        // gives the number back. For example, 'b' becomes 1.
        out[i].partition = (uint32_t)(unsigned char)e->mPartitionId - (uint32_t)'a';
        out[i].startBlock = e->mStartBlock;
        out[i].byteOffset = e->mByteOffset;
        out[i].byteCount = e->mByteCount;
        out[i].fileOffset = e->mFileOffset;
    }
    info->kind = LTFS_OBJ_FILE;
    info->length = file->getLength();
    info->u.extentCount = (uint32_t)extents.size();
    // A file with no extents reports a null array rather than a pointer into the scratch buffer.
    info->extents = extents.empty() ? nullptr : out;
    // The digest is optional. When present, its key must be one digestNumber knows, or the call
    // throws.
    if (const Ltfs_XAttr* digest = file->getDigestAttribute()) {
        info->digestKind = digestNumber(digest->getKey());
        info->digest = digest->getValue().c_str();
    }
}

/* The index's location or previous location: an empty position reads as
 * partition 255, block 0. */
LtfsRetCode getPositionOf(Ltfs_Index* index, Ltfs_TapePosition (Ltfs_Index::*get)() const,
                          uint8_t* partition, uint64_t* block)
{
    // The checks return 1 for a missing index and 2 for missing outputs before any index method
    // runs.
    if (!index)
        return 1;
    if (!partition || !block)
        return 2;
    // get selects which of the two stored positions is read, so one body serves both
    // LtfsIndexGetLocation and LtfsIndexGetPreviousLocation.
    return operation(index, kUndefined, [&]() -> LtfsRetCode {
        const Ltfs_TapePosition pos = (index->*get)();
        *partition = pos.isEmpty() ? 255 : (uint8_t)pos.getPartition();
        *block = pos.isEmpty() ? 0 : pos.getBlock();
        return 0;
    });
}

// The position is built with the index's logger from the raw partition and block. set selects
// location, previous location or position.
LtfsRetCode setPositionOf(Ltfs_Index* index, void (Ltfs_Index::*set)(const Ltfs_TapePosition&),
                          uint8_t partition, uint64_t block)
{
    if (!index)
        return 1;
    return operation(index, kUndefined, [&]() -> LtfsRetCode {
        (index->*set)(Ltfs_TapePosition(index->getLogger(), partition, block));
        return 0;
    });
}

} // namespace

extern "C" {

// Returns 9 when the library's version query throws, and 2 when either output is missing.
LtfsRetCode LtfsGetLtfsVersion(uint32_t* number, const char** text)
{
    if (!number || !text)
        return 2;
    try {
        unsigned n = 0;
        Ltfs_Index::getLtfsVersion(&n, text);
        *number = n;
        return 0;
    } catch (...) {
        return 9;
    }
}

// A null handle pointer returns 9 here, unlike the 1 other calls use for a missing handle. On
// success *index owns the new index, and its logger is freed with it in LtfsIndexDelete.
LtfsRetCode LtfsCreateIndex(Ltfs_Index** index, ZelLogCb logCb, void* userData,
                            const char* volumeUuid, const char* creator, uint32_t mode,
                            LtfsDataPlacementPolicy* policy, const char* mediaPoolUuid,
                            const char* mediaPoolName)
{
    if (!index)
        return 9;
    // Both pointers start null so the cleanup below can delete whichever were made when a later
    // step fails. Deleting a null pointer does nothing.
    Ltfs_Logger* logger = nullptr;
    Ltfs_Index* idx = nullptr;
    return creation(
        "ERROR LtfsInitIndex : ",
        [&]() -> LtfsRetCode {
            logger = new Ltfs_Logger(Ltfs_Logger::LOG_INFO, logCb, userData);
            logger->logMessage(Ltfs_Logger::LOG_VERBOSE, __FILE__, __LINE__, "new logger");
            idx = new Ltfs_Index(logger, mode, policy);
            if (volumeUuid)
                idx->setVolUUID(volumeUuid);
            if (mediaPoolUuid)
                idx->setMediaPoolUUID(mediaPoolUuid);
            if (mediaPoolName)
                idx->setMediaPoolName(mediaPoolName);
            // An empty creator string is skipped like a null one.
            if (creator && *creator)
                idx->setCreator(creator);
            logger->logMessage(Ltfs_Logger::LOG_VERBOSE, __FILE__, __LINE__, "new index");
            *index = idx;
            return 0;
        },
        [&]() {
            // The index is deleted before the logger it was built with.
            delete idx;
            delete logger;
        });
}

// Frees an index and the logger it was created with. A null index pointer is ignored.
void LtfsIndexDelete(Ltfs_Index** index)
{
    if (!index) {
        fprintf(stderr, "ERROR LtfsCloseModule : Invalid Param !\n");
        return;
    }
    if (!*index)
        return;
    destruction("Error while deleting index", [&]() {
        // The logger is fetched first because it cannot be read once the index is deleted.
        Ltfs_Logger* logger = (*index)->getLogger();
        delete *index;
        delete logger;
    });
}

LtfsRetCode LtfsIndexAddFile(Ltfs_Index* index, const FamStat* stat, const char* path,
                             uint32_t partition, uint64_t startBlock, uint32_t byteOffset,
                             uint64_t byteCount, uint64_t altBlock, uint32_t altOffset,
                             uint64_t altSize)
{
    if (!index)
        return 1;
    if (!path)
        return 2;
    return operation(index, kUndefined, [&]() -> LtfsRetCode {
        // The file stays owned by the unique_ptr until addFile accepts it, so every early return
        // or throw frees it.
        std::unique_ptr<Ltfs_File> file(new Ltfs_File(index->getLogger()));
        if (!file->load(stat)) {
            IDX_LOG(index, LOG_ERROR, "Could not load file's information");
            return 9;
        }
        // The partition number is stored as a letter. For example, partition 1 becomes 'b';
        // fillObjInfo reverses this.
        const char letter = (char)('a' + partition);
        // A stat type of 3 makes a symlink with no extent. A null target becomes an empty one.
        if (stat->type == 3) {
            const char* target = static_cast<const char*>(stat->u.linkTarget);
            file->setSymLink(target ? target : "");
        } else {
            std::unique_ptr<Ltfs_Extent> extent(new Ltfs_Extent(index->getLogger()));
            extent->mPartitionId = letter;
            extent->mStartBlock = startBlock;
            extent->mByteOffset = byteOffset;
            extent->mByteCount = byteCount;
            extent->mFileOffset = 0;
            // The extent is released only after addExtent returns, so if addExtent throws the
            // unique_ptr still frees it.
            file->addExtent(extent.get());
            extent.release();
        }
        // The four ZEL.int.altStrm attributes record where the entry's alternate stream lies:
        // partition letter, block, offset and size.
        file->addAttribute("ZEL.int.altStrm.part", "%c", letter);
        file->addAttribute("ZEL.int.altStrm.lpos", "%llu", (unsigned long long)altBlock);
        file->addAttribute("ZEL.int.altStrm.off", "%u", altOffset);
        file->addAttribute("ZEL.int.altStrm.size", "%llu", (unsigned long long)altSize);
        if (!index->addFile(file.get(), path, index->getMode())) {
            IDX_LOG(index, LOG_ERROR, "Could not add file to the index");
            return 9;
        }
        file.release();
        return 0;
    });
}

LtfsRetCode LtfsIndexAddDirectory(Ltfs_Index* index, const FamStat* stat, const char* path,
                                  uint32_t partition, uint64_t altBlock, uint32_t altOffset,
                                  uint64_t altSize)
{
    if (!index)
        return 1;
    if (!path || !stat)
        return 2;
    return operation(index, kUndefined, [&]() -> LtfsRetCode {
        const char* name = static_cast<const char*>(stat->name);
        bool made = false;
        // addDirectory may return a directory that already exists instead of a new one. Both cases
        // continue the same way.
        Ltfs_Dir* dir = index->addDirectory(name ? name : "", path, index->getMode(), &made);
        if (!dir) {
            IDX_LOG(index, LOG_ERROR, "Could not add directory to the index");
            return 9;
        }
        /* An existing directory keeps its name (it may differ in bytes from
         * the one given and still be equal to it in NFC) and takes the
         * record's attributes and times, as a file of a later session
         * would. */
        const std::string kept = dir->getName();
        // load overwrites the name from the record, which is why the name is saved before it and
        // restored after it.
        if (!dir->load(stat)) {
            IDX_LOG(index, LOG_ERROR, "Could not load directory's information");
            return 9;
        }
        dir->setName(kept);
        const char letter = (char)('a' + partition);
        dir->addAttribute("ZEL.int.altStrm.part", "%c", letter);
        dir->addAttribute("ZEL.int.altStrm.lpos", "%llu", (unsigned long long)altBlock);
        dir->addAttribute("ZEL.int.altStrm.off", "%u", altOffset);
        dir->addAttribute("ZEL.int.altStrm.size", "%llu", (unsigned long long)altSize);
        // Only the index is marked modified, since adding a directory writes no data.
        index->setIndexModified(true);
        return 0;
    });
}

LtfsRetCode LtfsIndexSetDataModified(Ltfs_Index* index)
{
    if (!index)
        return 1;
    return operation(index, kUndefined, [&]() -> LtfsRetCode {
        index->setDataModified(true);
        return 0;
    });
}

LtfsRetCode LtfsSetPermissionAttribute(Ltfs_Index* index, const char* path, int32_t streamId,
                                       const char* text)
{
    if (!index)
        return 1;
    return operation(index, kUndefined, [&]() -> LtfsRetCode {
        // The path check runs inside the body, so a null path is logged through the index before
        // returning 2.
        if (!path) {
            IDX_LOG(index, LOG_ERROR, "File path is null");
            return 2;
        }
        Ltfs_Entry* entry = index->getEntry(std::string(path));
        if (!entry) {
            IDX_LOG(index, LOG_ERROR, "Unable to get information on File with path \"%s\"", path);
            // Code 6 means the path names no entry, which is distinct from 2 for bad arguments.
            return 6;
        }
        const char* key = permissionKey(streamId);
        if (!key) {
            IDX_LOG(index, LOG_WARNING, "Unexpected Permission Id \"%d\"", (int)streamId);
            return 2;
        }
        /* Stored whole: access-control lists can be longer than the
         * formatted attribute buffer. */
        if (!entry->setAttributeText(key, text ? text : ""))
            return 3;
        return 0;
    });
}

LtfsRetCode LtfsIndexChangeDirectory(Ltfs_Index* index, const char* path)
{
    if (!index)
        return 1;
    if (!path)
        return 2;
    return operation(index, kUndefined, [&]() -> LtfsRetCode {
        if (!index->cd(path)) {
            IDX_LOG(index, LOG_ERROR, "Unable to move to directory \"%s\"", path);
            return 9;
        }
        return 0;
    });
}

LtfsRetCode LtfsIndexGetCurrentDirectory(Ltfs_Index* index, const char** name)
{
    if (!index)
        return 1;
    return operation(index, kUndefined, [&]() -> LtfsRetCode {
        // The name returned is the current directory's own name, not a full path, which the
        // warning tells the caller.
        IDX_LOG(index, LOG_WARNING, "This function returns relative path");
        if (!name)
            return 2;
        Ltfs_Dir* cur = index->getCurrentDir();
        if (!cur) {
            IDX_LOG(index, LOG_ERROR, "Unable to get current working directory");
            return 9;
        }
        *name = cur->getName().c_str();
        return 0;
    });
}

LtfsRetCode LtfsIndexGetRootName(Ltfs_Index* index, const char** name)
{
    if (!index)
        return 1;
    if (!name)
        return 2;
    return operation(index, kUndefined, [&]() -> LtfsRetCode {
        if (!index->getRoot()) {
            IDX_LOG(index, LOG_ERROR, "Invalid root directory");
            return 9;
        }
        *name = index->getRoot()->getName().c_str();
        return 0;
    });
}

LtfsRetCode LtfsIndexSetRootName(Ltfs_Index* index, const char* name)
{
    if (!index)
        return 1;
    if (!name)
        return 2;
    return operation(index, kUndefined, [&]() -> LtfsRetCode {
        if (!index->getRoot()) {
            IDX_LOG(index, LOG_ERROR, "Invalid root directory");
            return 9;
        }
        // Renaming the root changes the index, so it is flagged for rewrite.
        index->getRoot()->setName(name);
        index->setIndexModified(true);
        return 0;
    });
}

LtfsRetCode LtfsIndexSetVersion(Ltfs_Index* index, const char* text)
{
    if (!index)
        return 1;
    if (!text)
        return 2;
    return operation(index, kUndefined, [&]() -> LtfsRetCode {
        if (!index->getRoot()) {
            IDX_LOG(index, LOG_ERROR, "Invalid root directory");
            return 9;
        }
        // The version text is kept as the root's ZEL.version attribute.
        index->getRoot()->addAttribute("ZEL.version", "%s", text);
        index->setIndexModified(true);
        return 0;
    });
}

LtfsRetCode LtfsIndexGetUuid(Ltfs_Index* index, const char** uuid)
{
    if (!index)
        return 1;
    return operation(index, kUndefined, [&]() -> LtfsRetCode {
        // Unlike its siblings, this call reports a missing output as 9 rather than 2.
        if (!uuid) {
            IDX_LOG(index, LOG_ERROR, "Invalid parameter (NULL pointer)");
            return 9;
        }
        *uuid = index->getVolumeUUID().c_str();
        return 0;
    });
}

// This is a plain read of the counter, done outside operation.
LtfsRetCode LtfsIndexGetGenerationNumber(Ltfs_Index* index, uint64_t* generation)
{
    if (!index)
        return 1;
    if (!generation)
        return 2;
    *generation = index->getGenerationNumber();
    return 0;
}

LtfsRetCode LtfsIndexUpdateGenerationNumber(Ltfs_Index* index)
{
    if (!index)
        return 1;
    return operation(index, kUndefined, [&]() -> LtfsRetCode {
        index->updateGeneration();
        return 0;
    });
}

LtfsRetCode LtfsIndexGetLocation(Ltfs_Index* index, uint8_t* partition, uint64_t* block)
{
    return getPositionOf(index, &Ltfs_Index::getLocation, partition, block);
}

LtfsRetCode LtfsIndexGetPreviousLocation(Ltfs_Index* index, uint8_t* partition, uint64_t* block)
{
    return getPositionOf(index, &Ltfs_Index::getPreviousLocation, partition, block);
}

LtfsRetCode LtfsIndexSetLocation(Ltfs_Index* index, uint8_t partition, uint64_t block)
{
    return setPositionOf(index, &Ltfs_Index::setLocation, partition, block);
}

LtfsRetCode LtfsIndexSetPreviousLocation(Ltfs_Index* index, uint8_t partition, uint64_t block)
{
    return setPositionOf(index, &Ltfs_Index::setPreviousLocation, partition, block);
}

LtfsRetCode LtfsIndexSetPosition(Ltfs_Index* index, uint8_t partition, uint64_t block)
{
    return setPositionOf(index, &Ltfs_Index::setPosition, partition, block);
}

LtfsRetCode LtfsIndexGetStatistics(Ltfs_Index* index, uint64_t* files, uint64_t* dirs,
                                   uint64_t* bytes)
{
    if (!index)
        return 1;
    // The output pointers are passed on unchecked to Ltfs_Index::getStatistics.
    index->getStatistics(files, dirs, bytes);
    return 0;
}

LtfsRetCode LtfsIndexGetStatus(Ltfs_Index* index, uint32_t* dataModified,
                               uint32_t* indexModified)
{
    if (!index)
        return 1;
    if (!dataModified || !indexModified)
        return 2;
    *dataModified = index->getDataModified() ? 1 : 0;
    *indexModified = index->getIndexModified() ? 1 : 0;
    return 0;
}

LtfsRetCode LtfsIndexSetDataPlacementPolicy(Ltfs_Index* index, LtfsDataPlacementPolicy* policy)
{
    if (!index)
        return 1;
    return operation(index, kUndefined, [&]() -> LtfsRetCode {
        if (!policy) {
            IDX_LOG(index, LOG_ERROR, "Invalid Data Placement Policy");
            return 2;
        }
        index->setDataPlacementPolicy(policy);
        index->setIndexModified(true);
        return 0;
    });
}

LtfsRetCode LtfsIndexGetVolumeLockState(Ltfs_Index* index, const char** state)
{
    if (!index)
        return 1;
    return operation(index, kUndefined, [&]() -> LtfsRetCode {
        if (!state) {
            IDX_LOG(index, LOG_ERROR, "Undefined buffer to save the volume lock state");
            return 2;
        }
        *state = index->getVolumeLockState();
        if (!*state) {
            IDX_LOG(index, LOG_ERROR, "Undefined value.");
            return 9;
        }
        return 0;
    });
}

LtfsRetCode LtfsIndexSetVolumeLockState(Ltfs_Index* index, const char* state)
{
    if (!index)
        return 1;
    return operation(index, kUndefined, [&]() -> LtfsRetCode {
        // Only the three exact lowercase spellings are accepted. Any other value, including an
        // empty one, returns 2 and leaves the state unchanged.
        if (!state || !*state) {
            IDX_LOG(index, LOG_ERROR, "Undefined Volume Lock State value");
            return 2;
        }
        if (strcmp(state, "unlocked") != 0 && strcmp(state, "locked") != 0 &&
            strcmp(state, "permlocked") != 0) {
            IDX_LOG(index, LOG_ERROR, "Unsuported Volume Lock State value : %s", state);
            return 2;
        }
        index->setVolumeLockState(state);
        index->setIndexModified(true);
        return 0;
    });
}

// Checks whether current can follow previous on the same volume. All three checks always run and
// each failure is logged, so the log lists every mismatch. The call still returns 0, and the
// verdict is only in *consistent.
LtfsRetCode LtfsIndexCheckConsistency(Ltfs_Index* current, Ltfs_Index* previous,
                                      uint32_t* consistent)
{
    if (!current || !previous)
        return 1;
    if (!consistent)
        return 2;
    return operation(current, kUndefined, [&]() -> LtfsRetCode {
        *consistent = 1;
        // An equal generation passes; only a lower one fails. For example, current 4 after
        // previous 5 sets *consistent to 0.
        if (current->getGenerationNumber() < previous->getGenerationNumber()) {
            IDX_LOG(current, LOG_ERROR,
                    "Index inconsistency detected: wrong generation number (%d,%d)",
                    (int)current->getGenerationNumber(), (int)previous->getGenerationNumber());
            *consistent = 0;
        }
        // current's back-pointer must equal the location where previous was written.
        if (current->getPreviousLocation() != previous->getLocation()) {
            IDX_LOG(current, LOG_ERROR, "Index inconsistency detected: wrong location");
            *consistent = 0;
        }
        if (current->getVolumeUUID() != previous->getVolumeUUID()) {
            IDX_LOG(current, LOG_ERROR, "Index inconsistency detected: wrong UUID (%s <> %s)",
                    current->getVolumeUUID().c_str(), previous->getVolumeUUID().c_str());
            *consistent = 0;
        }
        return 0;
    });
}

LtfsRetCode LtfsIndexStatObj(Ltfs_Index* index, const char* path, LtfsObjInfo* info)
{
    if (!index)
        return 1;
    if (!path || !info)
        return 2;
    // Zeroing the record before the lookup means a failed lookup hands back an empty record.
    memset(info, 0, sizeof *info);
    return operation(index, kUndefined, [&]() -> LtfsRetCode {
        Ltfs_Entry* entry = index->getEntry(std::string(path));
        if (!entry) {
            IDX_LOG(index, LOG_ERROR, "Unable to get information on \"%s\"", path);
            return 9;
        }
        fillObjInfo(index, entry, info);
        return 0;
    });
}

LtfsRetCode LtfsIndexListCurrentDirectory(Ltfs_Index* index, LtfsObjInfoCb cb, void* userData)
{
    if (!index)
        return 1;
    if (!cb)
        return 2;
    return operation(index, kUndefined, [&]() -> LtfsRetCode {
        LtfsObjInfo info;
        // Entries of the current directory are taken by increasing index until the index returns
        // null. The same record is refilled each time, so the callback must copy what it keeps
        // before returning.
        for (unsigned i = 0;; i++) {
            Ltfs_Entry* entry = index->getEntry(i);
            if (!entry)
                break;
            fillObjInfo(index, entry, &info);
            cb(userData, &info);
        }
        return 0;
    });
}

LtfsRetCode LtfsIndexListDirectory(Ltfs_Index* index, const char* path, LtfsNameCb cb,
                                   void* userData)
{
    if (!index)
        return 1;
    if (!path || !cb)
        return 2;
    return operation(index, kUndefined, [&]() -> LtfsRetCode {
        // The working directory is saved first because listing works by moving into path. On
        // success it is put back, so the caller's position is unchanged.
        Ltfs_Dir* saved = index->getCurrentDir();
        if (!saved) {
            IDX_LOG(index, LOG_ERROR, "Unable to retrieve current working directory");
            return 9;
        }
        // The public entry point is reused, so its code, 2 or 9, is passed back unchanged.
        LtfsRetCode rc = LtfsIndexChangeDirectory(index, path);
        if (rc != 0) {
            IDX_LOG(index, LOG_ERROR, "Unable to move to directory\"%s\", Ret=%d", path, (int)rc);
            return rc;
        }
        Ltfs_Dir* dir = index->getCurrentDir();
        for (unsigned i = 0, n = dir->size(); i < n; i++)
            cb(userData, dir->getEntry(i)->getName().c_str());
        index->setCurrentDir(saved);
        return 0;
    });
}

LtfsRetCode LtfsIndexRead(Ltfs_Index* index, void* context, xmlInputReadCallback readCb,
                          xmlInputCloseCallback closeCb)
{
    if (!index)
        return 1;
    // Reads the index through the caller's callbacks; the context is passed to them.
    return readThroughCallbacks(index, "ERROR reading LTFS label : ", context, readCb, closeCb);
}

LtfsRetCode LtfsIndexWrite(Ltfs_Index* index, void* context, xmlOutputWriteCallback writeCb,
                           xmlOutputCloseCallback closeCb)
{
    if (!index)
        return 1;
    // Writes the index through the caller's callbacks in the same way.
    return writeThroughCallbacks(index, context, writeCb, closeCb);
}

} // extern "C"
