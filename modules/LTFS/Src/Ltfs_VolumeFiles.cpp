/* Host files onto the volume and back: alternate streams, data, holes. */
#include "zel/ltfs/Ltfs_Volume.h"

#include "zel/ltfs/Ltfs_Utils.h"

#include <zel/fam/fam_altbuffer.h>
#include <zel/fam/fam_bar.h>
#include <zel/fam/fam_obj.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Size of the buffer in addFile and the largest single read it asks for, 1 MiB, e.g. a 2.5 MiB
// file is read as 1 MiB, 1 MiB and 0.5 MiB.
constexpr uint32_t kCopyBufferSize = 1048576;
constexpr uint32_t kReadFlags = 0x50000;    // existing object, links followed
constexpr uint32_t kRestoreFlags = 0x400df;
constexpr uint32_t kStatAll = 0xefff;
// Gaps and holes are zero-filled in pieces of at most this size, e.g. a 1300-byte gap takes 512,
// 512 and 276.
constexpr unsigned kZeroPiece = 512;

// Lets Buffer own memory from malloc or calloc, so it is freed with free on every return path.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<char, FreeDeleter>;

/* A name read from the medium that would leave the target directory. */
bool unsafeName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return true;
    // The string is built with an explicit length of 4 so that the NUL is part of the set; a name
    // containing '/', '\\', ':' or a NUL is refused.
    return name.find_first_of(std::string("/\\:\0", 4)) != std::string::npos;
}

} // namespace

// Copies a host file onto the medium: its alternate streams blob first, then its data as one
// extent at the append position, and then enters the file in the index under dirPath. Returns true
// only when the index accepts the file; until then the unique_ptr still owns the file and deletes
// it.
bool Ltfs_Volume::addFile(const std::string& hostPath, const std::string& dirPath)
{
    FamStat st{};
    if (FamStatObjMB(mFamContext, hostPath.c_str(), kStatAll, &st) != ZEL_FAM_RC_OK) {
        LTFS_LOG(LOG_ERROR, "Could not get infos on file '%s'", hostPath.c_str());
        return false;
    }
    std::unique_ptr<Ltfs_File> file(new Ltfs_File(mLogger));
    bool loaded = file->load(&st);
    // The stat memory is released whether or not load succeeded, so load must take what it needs
    // from st before this point.
    FamFreeStatMemory(mFamContext, &st);
    if (!loaded) {
        LTFS_LOG(LOG_ERROR, "Could not load file's info");
        return false;
    }
    Buffer buffer(static_cast<char*>(std::malloc(kCopyBufferSize)));
    if (!buffer) {
        LTFS_LOG(LOG_ERROR, "Could not allocate buffer !");
        return false;
    }
    FamBarHandle* handle = nullptr;
    if (FamBarOpenMB(mFamContext, hostPath.c_str(), 1, kReadFlags, &handle) != ZEL_FAM_RC_OK) {
        LTFS_LOG(LOG_ERROR, "Could not open file '%s'", hostPath.c_str());
        return false;
    }
    bool ok = false;
    // An Ltfs_Exception is logged and turns into false. Any other exception closes the handle and
    // is rethrown, so the handle is closed once on every path.
    try {
        std::unique_ptr<Ltfs_Extent> extent;
        bool copied = addFileAltStreams(file.get(), handle) &&
                      mDevice->seek(mDevice->getAppendPos(1));
        if (copied) {
            // The extent is created only after the seek has succeeded.
            extent.reset(createExtent());
            extent->mByteCount = file->getLength();
            uint64_t remaining = file->getLength();
            uint64_t offset = 0;
            while (remaining > 0) {
                uint32_t ask = static_cast<uint32_t>(std::min<uint64_t>(remaining, kCopyBufferSize));
                uint32_t got = 0;
                FamRetCode rc = FamBarReadStandardData(mFamContext, handle,
                                                       reinterpret_cast<uint8_t*>(buffer.get()),
                                                       ask, &offset, &got);
                // got == 0 would leave remaining unchanged and loop forever, and got > ask would
                // go past the buffer, so both count as read errors.
                if (rc != ZEL_FAM_RC_OK || got == 0 || got > ask) {
                    LTFS_LOG(LOG_ERROR, "Error while reading file '%s'", hostPath.c_str());
                    copied = false;
                    break;
                }
                offset += got;
                remaining -= got;
                if (!mDevice->write(buffer.get(), got)) {
                    LTFS_LOG(LOG_ERROR, "Error while writing on media");
                    copied = false;
                    break;
                }
            }
        }
        if (copied) {
            // The extent passes into the file before the index sees the file. On an index failure
            // the file, together with everything it holds, is deleted when file goes out of scope.
            file->addExtent(extent.release());
            if (mIndex->addFile(file.get(), dirPath)) {
                file.release();
                mModified = true;
                ok = true;
            }
        }
    } catch (const Ltfs_Exception& e) {
        LTFS_LOG(LOG_ERROR, "Error : '%s', retcode : '%d'", e.what(), e.getCode());
        ok = false;
    } catch (...) {
        FamBarClose(mFamContext, handle);
        throw;
    }
    FamBarClose(mFamContext, handle);
    return ok;
}

// Writes the compressed alternate-stream blob at the append position and records it as the file's
// alternate extent. Returns false only when the seek fails. A stream read failure or a failed
// write is logged or ignored, and the file is still added without streams.
bool Ltfs_Volume::addFileAltStreams(Ltfs_File* file, FamBarHandle* handle)
{
    if (!mDevice->seek(mDevice->getAppendPos(1))) {
        LTFS_LOG(LOG_ERROR, "Could not seek to append pos");
        return false;
    }
    std::unique_ptr<Ltfs_Extent> extent(createExtent());
    void* blob = nullptr;
    uint32_t length = 0;
    // The blob belongs to the layer and must be handed back with FamReleaseCompBuffer, also when
    // the write throws.
    FamRetCode rc = FamGetCompressedAlternateStreams(mFamContext, handle, &blob, &length, 2);
    if (rc != ZEL_FAM_RC_OK) {
        LTFS_LOG(LOG_ERROR, "Could not read alternate streams for file '%s'! FamRetCode : '%d'",
                 file->getName().c_str(), static_cast<int>(rc));
        return true;
    }
    bool written = false;
    try {
        written = mDevice->write(static_cast<const char*>(blob), length);
    } catch (...) {
        FamReleaseCompBuffer(mFamContext, handle);
        throw;
    }
    rc = FamReleaseCompBuffer(mFamContext, handle);
    if (rc != ZEL_FAM_RC_OK)
        LTFS_LOG(LOG_ERROR, "Could not give back the alternate stream buffer : FamRetCode '%d'",
                 static_cast<int>(rc));
    // The blob is on the medium whenever the write succeeded.
    if (written) {
        // The length is kept so that restore can allocate exactly this many bytes.
        extent->mByteCount = length;
        file->addAltExtent(extent.release());
    }
    return true;
}

// Recreates one FILE entry from the index as a host file in targetDir, or in the working directory
// when targetDir is empty, writing its alternate streams and then its data. The target path is
// built from the entry's own name, not from the name that was looked up. A close error is logged
// but does not change the result.
bool Ltfs_Volume::restoreFile(const std::string& name, const std::string& targetDir)
{
    if (name.empty())
        return false;
    Ltfs_Entry* entry = mIndex->getEntry(name);
    if (!entry || entry->type() != Ltfs_Entry::FILE)
        return false;
    const std::string& entryName = entry->getName();
    if (unsafeName(entryName)) {
        LTFS_LOG(LOG_ERROR, "Invalid file name '%s'", entryName.c_str());
        return false;
    }
    // A link holds no data: it is refused before a host file of its name
    // is opened and emptied.
    if (static_cast<const Ltfs_File*>(entry)->isSymLink()) {
        LTFS_LOG(LOG_ERROR, "Cannot restore '%s' : symbolic link", entryName.c_str());
        return false;
    }
    std::string dir = targetDir;
    if (dir.empty()) {
        char* cwd = nullptr;
        if (FamGetDirMB(mFamContext, &cwd) != ZEL_FAM_RC_OK || !cwd) {
            LTFS_LOG(LOG_ERROR, "Could not get current working directory !");
            FamMemFree(mFamContext, cwd);
            return false;
        }
        dir = cwd;
        FamMemFree(mFamContext, cwd);
    } else {
        uint32_t access = 0;
        // A reported access value of 0 counts as no access to the directory.
        if (FamCheckAccessMB(mFamContext, dir.c_str(), &access) != ZEL_FAM_RC_OK || access == 0) {
            LTFS_LOG(LOG_ERROR, "Cannot restore file at '%s'", dir.c_str());
            return false;
        }
    }
    std::string target = Ltfs_Utils::joinPath(dir, entryName);
    FamBarHandle* handle = nullptr;
    uint32_t none = 0;
    // The layer creates the file at its first write: an empty one makes the
    // open real, so that a target that cannot be written fails here. An
    // existing file is kept, so it is emptied: no old bytes stay behind
    // the restored ones.
    if (FamBarOpenMB(mFamContext, target.c_str(), 2, kRestoreFlags, &handle) != ZEL_FAM_RC_OK ||
        FamBarWriteStandardData(mFamContext, handle, nullptr, 0, nullptr, &none) !=
            ZEL_FAM_RC_OK ||
        FamTruncateMB(mFamContext, nullptr, &handle, 0) != ZEL_FAM_RC_OK) {
        // The handle can already be open when the open succeeded but the empty write or the
        // truncate failed.
        if (handle)
            FamBarClose(mFamContext, handle);
        LTFS_LOG(LOG_ERROR, "Cannot open destination file");
        return false;
    }
    const auto* file = static_cast<const Ltfs_File*>(entry);
    // If the streams fail, && stops here, so the data are not written.
    bool ok = writeFileAltStream(file, handle) && writeFileData(file, handle);
    FamRetCode rc = FamBarClose(mFamContext, handle);
    if (rc != ZEL_FAM_RC_OK)
        LTFS_LOG(LOG_ERROR, "Error while closing destination file : FamRetCode '%d'",
                 static_cast<int>(rc));
    return ok;
}

// Each alternate extent is read back from its tape position into a buffer of exactly its byte
// count and handed to the layer.
bool Ltfs_Volume::writeFileAltStream(const Ltfs_File* file, FamBarHandle*& handle)
{
    assert(file);
    const std::vector<Ltfs_Extent*>& extents = file->getAltExtentList();
    if (extents.empty()) {
        // The data are restored all the same.
        LTFS_LOG(LOG_INFO, "No alternate stream for this file stored in the LTFS Volume !");
        return true;
    }
    for (const Ltfs_Extent* extent : extents) {
        if (!mDevice->seek(Ltfs_TapePosition(extent)))
            return false;
        // Sized from the extent: security data and large streams included;
        // no blob is larger than the medium.
        Buffer blob(extent->mByteCount <= UINT32_MAX &&
                            extent->mByteCount <= mDevice->getTotalSpace()
                        ? static_cast<char*>(std::malloc(std::max<uint64_t>(extent->mByteCount, 1)))
                        : nullptr);
        if (!blob) {
            LTFS_LOG(LOG_ERROR, "MemError : could not allocate buffer");
            return false;
        }
        if (!readExtent(extent, blob.get()))
            return false;
        FamRetCode rc = FamSetCompressedAlternateStreams(
            mFamContext, handle, blob.get(), static_cast<uint32_t>(extent->mByteCount));
        if (rc != ZEL_FAM_RC_OK) {
            LTFS_LOG(LOG_ERROR, "Error while writing alternate stream ! FamRetCode : '%d'",
                     static_cast<int>(rc));
            return false;
        }
    }
    return true;
}

// Copies mByteCount bytes of one extent into buffer. The device must already be positioned at the
// extent. The first record skips mByteOffset bytes and later records start at 0, e.g. offset 100,
// count 1000 and 512-byte records give pieces of 412, 512 and 76. A null mWorkBuffer makes the
// read fail.
bool Ltfs_Volume::readExtent(const Ltfs_Extent* extent, char* buffer)
{
    uint64_t offset = extent->mByteOffset;
    uint64_t remaining = extent->mByteCount;
    while (remaining > 0) {
        int count = mWorkBuffer ? mDevice->read(mWorkBuffer, mWorkBufferSize) : -1;
        if (count < 0 || offset > static_cast<uint64_t>(count)) {
            LTFS_LOG(LOG_ERROR, "IO Error ! Could not get alternate stream from LTFS volume!");
            return false;
        }
        uint64_t piece = std::min<uint64_t>(remaining, static_cast<uint64_t>(count) - offset);
        std::memcpy(buffer, mWorkBuffer + offset, piece);
        buffer += piece;
        remaining -= piece;
        offset = 0;
    }
    return true;
}

// Writes each data extent at its file offset, leaves the space between extents to the seek, and
// zero-fills any tail up to the length. E.g. length 10000 with one extent of 4000 bytes at offset
// 0 gives position 4000 and then 6000 zero bytes.
bool Ltfs_Volume::writeFileData(const Ltfs_File* file, FamBarHandle*& handle)
{
    assert(file && handle);
    uint64_t length = file->getLength();
    if (length == 0)
        return true;
    const std::vector<Ltfs_Extent*>& extents = file->getExtentList();
    // A non-empty file with no extents is one whole hole.
    if (extents.empty())
        return writeFileDataSparse(handle, length);
    Buffer buffer(static_cast<char*>(std::calloc(1, mDevice->getBlockSize())));
    if (!buffer) {
        LTFS_LOG(LOG_ERROR, "MemError : could not allocate buffer");
        return false;
    }
    // Every write names its offset: the layer's handle would otherwise
    // start again at 0 on its first write.
    uint64_t position = 0;
    for (const Ltfs_Extent* extent : extents) {
        // The seek is made only when the next extent starts beyond the current position; the gap
        // it skips is not written.
        if (position < extent->mFileOffset) {
            FamRetCode rc = FamSeek(mFamContext, handle, extent->mFileOffset);
            if (rc != ZEL_FAM_RC_OK) {
                LTFS_LOG(LOG_ERROR, "IO Error : Could not seek into file ! FamRetCode : '%d'",
                         static_cast<int>(rc));
                return false;
            }
            position = extent->mFileOffset;
        }
        // writeFileExtent advances its own copy. On success it has written exactly mByteCount
        // bytes, which is why position moves by that amount.
        uint64_t offset = position;
        if (!writeFileExtent(extent, buffer.get(), mDevice->getBlockSize(), handle, &offset))
            return false;
        position += extent->mByteCount;
    }
    // Freed before the zero fill, which uses its own static block.
    buffer.reset();
    if (position < length)
        return writeFileDataZero(handle, position, length - position);
    return true;
}

// Reads the extent's records from tape into buffer, skips mByteOffset bytes in the first record,
// and writes each piece at *fileOffset, advancing *fileOffset as it goes. A short write counts as
// a failure.
bool Ltfs_Volume::writeFileExtent(const Ltfs_Extent* extent, char* buffer, unsigned bufferSize,
                                  FamBarHandle* handle, uint64_t* fileOffset)
{
    if (!mDevice->seek(Ltfs_TapePosition(extent)))
        return false;
    uint64_t offset = extent->mByteOffset;
    uint64_t remaining = extent->mByteCount;
    while (remaining > 0) {
        int count = mDevice->read(buffer, bufferSize);
        if (count < 0)
            return false;
        if (offset > static_cast<uint64_t>(count)) {
            LTFS_LOG(LOG_ERROR, "IO Error while writing file's content : FamRetCode '%d'", -1);
            return false;
        }
        uint32_t piece = static_cast<uint32_t>(
            std::min<uint64_t>(remaining, static_cast<uint64_t>(count) - offset));
        // A record that has no bytes past the offset writes nothing.
        if (piece > 0) {
            uint32_t written = 0;
            FamRetCode rc = FamBarWriteStandardData(
                mFamContext, handle, reinterpret_cast<const uint8_t*>(buffer + offset), piece,
                fileOffset, &written);
            if (rc != ZEL_FAM_RC_OK || written != piece) {
                LTFS_LOG(LOG_ERROR, "IO Error while writing file's content : FamRetCode '%d'",
                         static_cast<int>(rc));
                return false;
            }
            *fileOffset += piece;
        }
        remaining -= piece;
        offset = 0;
    }
    return true;
}

// Requires length > 0, which writeFileData ensures. E.g. length 4096 seeks to 4095 and writes one
// zero byte there, which gives the file its size.
bool Ltfs_Volume::writeFileDataSparse(FamBarHandle* handle, uint64_t length)
{
    // A seek alone leaves the file short: the last byte is written, the
    // rest stays a hole.
    FamRetCode rc = FamSeek(mFamContext, handle, length - 1);
    if (rc != ZEL_FAM_RC_OK) {
        LTFS_LOG(LOG_ERROR, "IO Error : Could not seek into file ! FamRetCode : '%d'",
                 static_cast<int>(rc));
        return false;
    }
    return writeFileDataZero(handle, length - 1, 1);
}

// Writes count zero bytes from offset in pieces of kZeroPiece bytes.
bool Ltfs_Volume::writeFileDataZero(FamBarHandle* handle, uint64_t offset, uint64_t count)
{
    static const uint8_t zeros[kZeroPiece] = {};
    while (count > 0) {
        uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(count, kZeroPiece));
        uint32_t written = 0;
        FamRetCode rc =
            FamBarWriteStandardData(mFamContext, handle, zeros, piece, &offset, &written);
        // A write of 0 bytes would never reduce count, so it is treated as an error.
        if (rc != ZEL_FAM_RC_OK || written == 0) {
            LTFS_LOG(LOG_ERROR, "IO Error while writing file's content : FamRetCode '%d'",
                     static_cast<int>(rc));
            return false;
        }
        // Subtracting through min keeps count from wrapping if the layer reports more bytes than
        // were asked for.
        count -= std::min<uint64_t>(count, written);
        offset += written;
    }
    return true;
}
