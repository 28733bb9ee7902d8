/*
 * The directory kind of index entry. It owns its entries in the order in
 * which they were added or read, and keeps a name map beside them so that
 * lookups by position and by name cost no scan of the directory.
 */
#ifndef LTFS_DIR_H
#define LTFS_DIR_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "Ltfs_Entry.h"

class ZEL_EXPORT Ltfs_Dir : public Ltfs_Entry {
public:    /* Deepest nesting of directories that reading accepts. */
    static constexpr unsigned kMaxReadDepth = 4096;

    explicit Ltfs_Dir(Ltfs_Logger* logger);
    explicit Ltfs_Dir(const Ltfs_Dir* other);
    Ltfs_Dir(const Ltfs_Dir&) = delete;
    Ltfs_Dir& operator=(const Ltfs_Dir& other);
    ~Ltfs_Dir() override;

    Ltfs_Entry* clone() const override;
    entry_type_t type() const override { return DIRECTORY; }
    void save(Ltfs_XmlWriter* writer) const override;

    bool addContent(Ltfs_Entry* entry);
    bool removeContent(Ltfs_Entry* entry);
    Ltfs_Entry* getEntry(unsigned position) const;
    /* The entry of this name: the first one of these very bytes, else the
     * first one whose name is equal in NFC (as an LTFS reader finds it). */
    Ltfs_Entry* getEntry(const std::string& name) const;
    unsigned size() const { return (unsigned)mContents.size(); }
    void getStatistics(uint64_t* files, uint64_t* dirs, uint64_t* bytes) const;

    using Ltfs_Entry::load;
    bool load(Ltfs_XmlParser* parser);

protected:
    signed char manageCustomTags(Ltfs_XmlParser* parser, const char* tag) override;
    void clearContents();

private:
    friend class Ltfs_Entry;
    /* Called by an entry of this directory whose name changed. */
    void renamed(Ltfs_Entry* entry, const std::string& oldName);
    void append(Ltfs_Entry* entry);
    void unmapName(Ltfs_Entry* entry, const std::string& name);
    void mapName(Ltfs_Entry* entry);
    void cloneContentsFrom(const Ltfs_Dir& other);
    static bool seqLess(const Ltfs_Entry* a, uint64_t seq) { return a->mSeq < seq; }

    std::vector<Ltfs_Entry*> mContents;
    uint64_t mFileCount;
    uint64_t mDirCount;
    uint64_t mTotalSize;
    /* The entries of one name (in NFC) in contents order: the first wins a
     * lookup. Names are rarely shared, so the others go to a vector kept
     * empty. */
    struct NameSlot {
        Ltfs_Entry* first = nullptr;
        std::vector<Ltfs_Entry*> more;
    };
    std::unordered_map<std::string, NameSlot> mByName;
    uint64_t mNextSeq = 0;
};

#endif
