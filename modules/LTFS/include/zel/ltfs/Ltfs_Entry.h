/*
 * Common base of the entries of an LTFS index: directories and files.
 * An entry carries the file uid, its name, five time stamps, the read-only
 * flag, its extended attributes and the link to the directory holding it.
 */
#ifndef LTFS_ENTRY_H
#define LTFS_ENTRY_H

#include <cstdint>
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

    virtual Ltfs_Entry* clone() const = 0;
    virtual entry_type_t type() const = 0;
    virtual void save(Ltfs_XmlWriter* writer) const;

    const std::string& getName() const { return mName; }
    void setName(const std::string& name);
    unsigned getFileUID() const { return mFileUID; }
    void setFileUID(unsigned uid) { mFileUID = uid; }
    Ltfs_DateTime getCTime() const { return mChangeTime; }
    Ltfs_DateTime getMTime() const { return mModifyTime; }
    Ltfs_DateTime getATime() const { return mAccessTime; }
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
    const Ltfs_XAttr* getDigestAttribute() const;
    const std::vector<Ltfs_XAttr>& getXAttrList() const { return mXAttrs; }
    const std::vector<std::string>& getUnknownTags() const { return mUnknownTags; }

    bool load(const FamStat* stat);
    bool load(Ltfs_XmlParser* parser, const char* tag);

protected:
    virtual signed char manageCustomTags(Ltfs_XmlParser* parser, const char* tag) = 0;
    void clearXAttr();

    uint32_t mFileUID;
    std::string mName;
    Ltfs_DateTime mCreationTime;
    Ltfs_DateTime mChangeTime;
    Ltfs_DateTime mModifyTime;
    Ltfs_DateTime mAccessTime;
    Ltfs_DateTime mBackupTime;
    bool mReadOnly;
    bool mLoadComplete;
    std::vector<Ltfs_XAttr> mXAttrs;
    std::vector<std::string> mUnknownTags;
    Ltfs_Dir* mParent;
    bool mSplitted;

private:
    friend class Ltfs_Dir;
    void copyFrom(const Ltfs_Entry& other);
    bool putAttribute(const char* key, const char* value);
    uint64_t mSeq = 0; /* position stamp inside the parent directory */
};

#endif
