/*
 * The LTFS label ("ltfslabel" document) of one partition, with the VOL1
 * block read beside it.
 */
#ifndef LTFS_LABEL_H
#define LTFS_LABEL_H

#include "Ltfs_DateTime.h"
#include "Ltfs_Logger.h"

#include <libxml/tree.h>
#include <libxml/xmlIO.h>

#include <cstdint>
#include <string>
#include <vector>

class Ltfs_XmlParser;
class Ltfs_XmlWriter;

class ZEL_EXPORT Ltfs_Label : public Ltfs_ILoggable {
public:
    static constexpr const char* kDefaultCreator = "ZEL LTFS 0.1 - windows - zel_ltfs";
    static constexpr unsigned kDefaultBlockSize = 524288;
    static constexpr unsigned kAnsiLabelSize = 80;

    explicit Ltfs_Label(Ltfs_Logger* logger);
    Ltfs_Label(Ltfs_Logger* logger, unsigned char indexPartition);
    Ltfs_Label(const Ltfs_Label& other);
    Ltfs_Label& operator=(const Ltfs_Label& other);
    ~Ltfs_Label();

    /* Volume UUID, format time, block size and compression. */
    bool operator==(const Ltfs_Label& other) const;
    bool operator!=(const Ltfs_Label& other) const { return !(*this == other); }

    void getCreator(char** creator);
    void getVolUUID(char** uuid);
    std::string getVolUUID() const { return mVolUUID; }
    void setVolUUID(const char* uuid);
    void setVolUUID(const std::string& uuid) { mVolUUID = uuid; }
    Ltfs_DateTime getFormatTime() const { return mFormatTime; }
    unsigned char getLocation() const { return mLocation; }
    void setLocation(unsigned char location) { mLocation = location; }
    /* which 0: index partition, 1: data partition, otherwise 0. */
    unsigned char getPartition(unsigned char which) const;
    /* The same as a letter; NUL for another which. */
    char getPartitionId(unsigned char which) const;
    unsigned getBlockSize() const { return mBlockSize; }
    void setBlockSize(unsigned blockSize) { mBlockSize = blockSize; }
    bool getCompression() const { return mCompression; }
    unsigned getVersion() const { return mVersion; }
    /* Copies the block when length is exactly 80. */
    void setAnsiLabel(char* bytes, unsigned length);
    const char* getAnsiLabel() const { return mAnsiLabel; }
    /* Outer XML of the unknown children kept from reading. */
    const std::vector<std::string>& getUnknownTags() const { return mUnknownTags; }

    /* Writes the document with this label's location; the writer closes
     * the output buffer. */
    bool save(xmlOutputBufferPtr output);
    /* Writes the document into a memory buffer for the given partition:
     * its location names that partition. */
    bool save(xmlBufferPtr buffer, unsigned char partition) const;
    /* Reads a document; the input buffer stays the caller's. */
    bool load(xmlParserInputBufferPtr input);
    bool load(const char* text, unsigned length);

private:
    void writeDocument(Ltfs_XmlWriter& writer, unsigned char location) const;
    bool loadFrom(Ltfs_XmlParser& parser);
    bool readDocument(Ltfs_XmlParser& parser);

    char mAnsiLabel[kAnsiLabelSize];
    std::string mCreator;
    Ltfs_DateTime mFormatTime;
    std::string mVolUUID;
    unsigned char mLocation;
    unsigned char mIndexPartition;
    unsigned char mDataPartition;
    uint32_t mBlockSize;
    bool mCompression;
    uint32_t mVersion;
    std::vector<std::string> mUnknownTags;
};

#endif
