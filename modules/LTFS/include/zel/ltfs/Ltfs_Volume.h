/*
 * An LTFS volume: a tape device with its LTFS label and index. Formats and
 * loads the medium, writes each index generation on the data partition and
 * then on the index partition, edits the index tree, and moves host files
 * onto the medium and back.
 */
#ifndef LTFS_VOLUME_H
#define LTFS_VOLUME_H

#include "Ltfs_Device.h"
#include "Ltfs_Index.h"
#include "Ltfs_Label.h"

#include <zel/fam/fam.h>
#include <zel/fam/fam_obj.h>

#include <memory>
#include <string>

class ZEL_EXPORT Ltfs_Volume : public Ltfs_ILoggable {
public:
    /* Throws Ltfs_Exception(..., 7) when the file access context cannot
     * be set up. The device stays the caller's. */
    Ltfs_Volume(Ltfs_Logger* logger, Ltfs_Device* device);
    ~Ltfs_Volume();
    /* A copy would share label, index, buffer and file access context. */
    Ltfs_Volume(const Ltfs_Volume&) = delete;
    Ltfs_Volume& operator=(const Ltfs_Volume&) = delete;

    bool format();
    bool load();
    bool flush();
    /* Parses the document that starts at the device's current position. */
    bool readIndex(Ltfs_Index* index);
    /* The first block of the last index of a partition. */
    bool seekIndex(unsigned char partition, Ltfs_TapePosition* position);

    bool mkdir(const std::string& path, bool recursive);
    bool cd(const std::string& path);
    Ltfs_Dir* getDir(const std::string& path);
    Ltfs_Dir* getCurrentDir();
    Ltfs_Dir* getRootDir();
    bool rename(const std::string& oldName, const std::string& newName);
    bool removeFile(const std::string& path);
    bool addFile(Ltfs_File* file, const std::string& dirPath);
    Ltfs_Extent* createExtent() const;
    Ltfs_Device* getDevice() const { return mDevice; }
    bool create(const FamStat& stat, Ltfs_Entry** entry);
    const Ltfs_Label* getLabel() const { return mLabel; }
    const Ltfs_Index* getIndex() const { return mIndex; }
    /* The index for entries made from outside the volume, of data the
     * caller wrote through the device itself: the volume counts itself
     * modified, so that the next flush writes the index. */
    Ltfs_Index* editIndex()
    {
        mModified = true;
        return mIndex;
    }
    bool isModified() const { return mModified; }

    /* Host files. */
    bool addFile(const std::string& hostPath, const std::string& dirPath);
    bool addFileAltStreams(Ltfs_File* file, FamBarHandle* handle);
    bool restoreFile(const std::string& name, const std::string& targetDir);
    bool writeFileAltStream(const Ltfs_File* file, FamBarHandle*& handle);
    bool writeFileData(const Ltfs_File* file, FamBarHandle*& handle);

private:
    void release();
    bool readLabel(unsigned char partition, Ltfs_Label* label);
    bool writeLabel(unsigned char partition, Ltfs_Label* label);
    /* The index that ends before the partition's last file mark. *end
     * receives the partition's last block, *last the index's last one. */
    bool readLastIndex(unsigned char partition, Ltfs_Index* index, uint64_t* end = nullptr,
                       uint64_t* last = nullptr);
    /* Load of a volume whose two last indexes do not agree: takes the
     * newest complete index on the medium (index0 is partition 0's, or
     * null) and sets the append positions behind what it keeps. */
    bool recover(std::unique_ptr<Ltfs_Index> index0, const Ltfs_TapePosition& afterLabel0);
    /* The last complete index of a partition (a run of data blocks between
     * two file marks that parses as an index of this volume), walking back
     * from its end; null when there is none. */
    std::unique_ptr<Ltfs_Index> findNewestIndex(unsigned char partition, Ltfs_TapePosition* first,
                                                Ltfs_TapePosition* last);
    /* Whether the block at a position opens an index document. */
    bool startsIndex(const Ltfs_TapePosition& position);
    bool writeIndex(unsigned char partition, Ltfs_Index* index);
    std::string makeANSILabel();
    /* Reads the data blocks from the current position up to the next file
     * mark into one document; false when a block cannot be read before it. */
    bool readDocument(std::string& document);
    /* Parses the document whose last block is at the current position:
     * walks back to the file mark in front of it. The first block is
     * stored in *first. */
    bool readIndexEndingHere(Ltfs_Index* index, Ltfs_TapePosition* first);

    /* Writes at *fileOffset and moves it on. */
    bool writeFileExtent(const Ltfs_Extent* extent, char* buffer, unsigned bufferSize,
                         FamBarHandle* handle, uint64_t* fileOffset);
    bool writeFileDataSparse(FamBarHandle* handle, uint64_t length);
    bool writeFileDataZero(FamBarHandle* handle, uint64_t offset, uint64_t count);
    /* Gathers an extent's bytes from the medium into buffer, through the
     * work buffer; the device stands at the extent's start block. */
    bool readExtent(const Ltfs_Extent* extent, char* buffer);

    Ltfs_Device* mDevice;
    Ltfs_Label* mLabel;
    Ltfs_Index* mIndex;
    bool mModified;
    FamContext* mFamContext;
    char* mWorkBuffer;
    unsigned mWorkBufferSize;
};

#endif
