/*
 * The file kind of index entry: length plus either the extents where the
 * data lies on the medium or a symbolic link's target; a second extent list
 * records where the file's alternate-stream data lies.
 */
#ifndef LTFS_FILE_H
#define LTFS_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "Ltfs_Entry.h"

/* One extent of file data on the medium. */
class Ltfs_Extent : public Ltfs_ILoggable {
public:
    explicit Ltfs_Extent(Ltfs_Logger* logger) : Ltfs_ILoggable(logger) {}
    explicit Ltfs_Extent(const Ltfs_Extent* other) : Ltfs_ILoggable(nullptr)
    {
        if (other)
            *this = *other;
    }
    Ltfs_Extent(const Ltfs_Extent&) = default;
    Ltfs_Extent& operator=(const Ltfs_Extent&) = default;

    bool load(Ltfs_XmlParser* parser);
    void save(Ltfs_XmlWriter* writer) const;

    /* Extents come from the library's pool of small blocks, as entries do. */
    ZEL_EXPORT static void* operator new(size_t size);
    ZEL_EXPORT static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void* operator new(size_t, void* place) noexcept { return place; }
    ZEL_EXPORT static void operator delete(void* block) noexcept;
    ZEL_EXPORT static void operator delete(void* block, const std::nothrow_t&) noexcept;
    static void operator delete(void*, void*) noexcept {}

    char mPartitionId = 0;
    uint64_t mStartBlock = 0;
    uint32_t mByteOffset = 0;
    uint64_t mByteCount = 0;
    uint64_t mFileOffset = 0;
};

/* The target of a symbolic link. A link always has a logger. */
class Ltfs_Symlink : public Ltfs_ILoggable {
public:
    explicit Ltfs_Symlink(Ltfs_Logger* logger) : Ltfs_ILoggable(logger) { requireLogger(); }
    Ltfs_Symlink(Ltfs_Logger* logger, const std::string& target)
        : Ltfs_ILoggable(logger), mTarget(target)
    {
        requireLogger();
    }
    explicit Ltfs_Symlink(const Ltfs_Symlink* other) : Ltfs_ILoggable(nullptr)
    {
        if (other) {
            setLogger(other->getLogger());
            mTarget = other->mTarget;
            requireLogger();
        }
    }

    bool load(Ltfs_XmlParser* parser);
    void save(Ltfs_XmlWriter* writer) const;

    std::string mTarget;

private:
    void requireLogger() const
    {
        if (!getLogger())
            throw Ltfs_Exception("Invalid logger: NULL", 2);
    }
};

class ZEL_EXPORT Ltfs_File : public Ltfs_Entry {
public:
    explicit Ltfs_File(Ltfs_Logger* logger);
    explicit Ltfs_File(const Ltfs_File* other);
    Ltfs_File(const Ltfs_File&) = delete;
    Ltfs_File& operator=(const Ltfs_File& other);
    ~Ltfs_File() override;

    Ltfs_Entry* clone() const override;
    entry_type_t type() const override { return FILE; }
    void save(Ltfs_XmlWriter* writer) const override;

    void addExtent(Ltfs_Extent* extent);
    void addAltExtent(Ltfs_Extent* extent);
    const std::vector<Ltfs_Extent*>& getExtentList() const;
    const std::vector<Ltfs_Extent*>& getAltExtentList() const;
    uint64_t getLength() const { return mLength; }
    bool isSymLink() const { return mSymLink != nullptr; }
    std::string getSymLink() const;
    /* The link target in place; valid while the file keeps its link. */
    const std::string& getSymLinkRef() const;
    void setSymLink(const std::string& target);

    using Ltfs_Entry::load;
    bool load(Ltfs_XmlParser* parser);
    bool load(const FamStat* stat);
    bool save(FamStat* stat, unsigned* mask) const;

protected:
    signed char manageCustomTags(Ltfs_XmlParser* parser, const char* tag) override;
    void clearExtents();
    void clearSymLink();
    bool hasExtentInfo() const { return !mExtents.empty(); }

private:
    void sortExtentList();
    void copyDataFrom(const Ltfs_File& other);

    uint64_t mLength;
    std::vector<Ltfs_Extent*> mExtents;
    /* Made at the first alternate-stream extent: most files have none. */
    std::vector<Ltfs_Extent*>* mAltExtents;
    Ltfs_Symlink* mSymLink;
};

#endif
