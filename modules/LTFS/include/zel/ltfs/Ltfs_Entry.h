/*
 * Common base of the entries of an LTFS index: directories and files.
 * An entry carries the file uid, its name, five time stamps, the read-only
 * flag, its extended attributes and the link to the directory holding it.
 */
#ifndef LTFS_ENTRY_H
#define LTFS_ENTRY_H

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include <zel/zel_common.h>

#include "Ltfs_DateTime.h"
#include "Ltfs_Exception.h"
#include "Ltfs_Logger.h"
#include "Ltfs_XAttr.h"
#include <zel/fam/fam_types.h>

class Ltfs_XmlParser;
class Ltfs_XmlWriter;

class Ltfs_Dir;

class ZEL_EXPORT Ltfs_Entry : public Ltfs_ILoggable {
public:
    enum entry_type_t { DIRECTORY = 0, FILE = 1 };

    explicit Ltfs_Entry(Ltfs_Logger* logger);
    explicit Ltfs_Entry(const Ltfs_Entry* other);
    Ltfs_Entry(const Ltfs_Entry&) = delete;
    Ltfs_Entry& operator=(const Ltfs_Entry& other);
    virtual ~Ltfs_Entry();

    /* An index holds millions of entries: they come from the library's
     * pool of small blocks. */
    static void* operator new(size_t size);
    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void* operator new(size_t, void* place) noexcept { return place; }
    static void operator delete(void* block) noexcept;
    static void operator delete(void* block, const std::nothrow_t&) noexcept;
    static void operator delete(void*, void*) noexcept {}

    virtual Ltfs_Entry* clone() const = 0;
    virtual entry_type_t type() const = 0;
    virtual void save(Ltfs_XmlWriter* writer) const;

    const std::string& getName() const { return mName; }
    void setName(const std::string& name);
    unsigned getFileUID() const { return mFileUID; }
    void setFileUID(unsigned uid) { mFileUID = uid; }
    Ltfs_DateTime getCTime() const { return timeOf(kChange); }
    Ltfs_DateTime getMTime() const { return timeOf(kModify); }
    Ltfs_DateTime getATime() const { return timeOf(kAccess); }
    bool isReadOnly() const { return mReadOnly; }
    void setReadOnly(bool ro) { mReadOnly = ro; }
    Ltfs_Dir* getParent() { return mParent; }
    const Ltfs_Dir* getParent() const { return mParent; }
    void setParent(Ltfs_Dir* parent) { mParent = parent; }
    bool isFileSplitted() const { return mSplitted; }
    std::string getType() const { return type() ? "File" : "Directory"; }
    bool isLoadComplete() const { return mLoadComplete; }

    /* Formats the value printf-style (at most 2,047 characters) and adds or
     * replaces the attribute with this key. */
    bool addAttribute(const char* key, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    /* Adds or replaces the attribute with this key, taking the value whole. */
    bool setAttributeText(const std::string& key, const std::string& value);
    std::string getAttribute(const std::string& key) const;
    /* The attribute object stays valid while the entry's attributes are
     * unchanged. */
    const Ltfs_XAttr* getDigestAttribute() const;
    /* The entry keeps its attributes packed; this list is made at the first
     * call and kept up to date with them from then on. */
    const std::vector<Ltfs_XAttr>& getXAttrList() const;
    const std::vector<std::string>& getUnknownTags() const;

    bool load(const FamStat* stat);
    bool load(Ltfs_XmlParser* parser, const char* tag);

protected:
    virtual signed char manageCustomTags(Ltfs_XmlParser* parser, const char* tag) = 0;
    void clearXAttr();

    uint32_t mFileUID;
    bool mReadOnly;
    bool mLoadComplete;
    bool mSplitted;
    std::string mName;
    Ltfs_Dir* mParent;

private:
    friend class Ltfs_Dir;
    friend class Ltfs_File;
    friend struct Ltfs_EntryAccess;

    /* A time stamp as the fields of its text form
     * "YYYY-MM-DDThh:mm:ss.nnnnnnnnnZ", written back exactly as read. */
    struct Stamp {
        uint32_t nanoseconds;
        int16_t year;
        uint8_t month; /* as written: 1 for January */
        uint8_t day;
        uint8_t hour;
        uint8_t minute;
        uint8_t second;
        bool operator==(const Stamp& o) const
        {
            return nanoseconds == o.nanoseconds && year == o.year && month == o.month &&
                   day == o.day && hour == o.hour && minute == o.minute && second == o.second;
        }
    };
    enum : unsigned { kCreation, kChange, kModify, kAccess, kBackup, kTimeCount };
    /* What few entries have: unknown children, and the attribute list and
     * digest attribute that callers asked for. */
    struct Extras;

    void copyFrom(const Ltfs_Entry& other);
    bool putAttribute(const char* key, const char* value);
    void setTimesToNow();
    Ltfs_DateTime timeOf(unsigned which) const;
    bool loadTime(Ltfs_XmlParser* parser, Stamp& stamp);
    /* One child element of the common ones; false when `name` is none of
     * them. */
    bool loadCommonChild(Ltfs_XmlParser* parser, const char* name, bool& res);
    bool loadAttributes(Ltfs_XmlParser* parser);
    /* After reading an unknown child: its text kept, the parser past it. */
    void keepUnknown(Ltfs_XmlParser* parser, const char* tag, const char* name);
    Extras& extras() const;
    /* Brings the lists callers hold up to date with the attributes. */
    void attributesChanged() noexcept;

    bool mKeyApart = false; /* the directory keeps this name's NFC form */
    Stamp mTimes[kTimeCount];
    unsigned char* mAttrs = nullptr; /* packed, see Src/Ltfs_Attrs.h */
    mutable Extras* mExtras = nullptr;
    uint64_t mSeq = 0; /* position stamp inside the parent directory */
};

#endif
