/*
 * ZEL::StorageStat: the status of one file-system object that a storage
 * navigator reaches (type, size, modification time, attributes, names, link
 * target).
 *
 * Host mode (browse type -1) reads the object through the Session's file
 * access context: the path is made absolute (links followed or not), then
 * stat'ed with the times, the attributes and the link target. Paths are in
 * the Windows layer's drive form ("C:\srv\a"). Times are microseconds since
 * 1970 (those from 2038-01-19 on read as 2,147,483,647,000,000); sizes of
 * directories and links are 0; a regular file whose name carries the stub
 * extension (zel/zel_stubname.h) reports the offline bit 0x1000.
 *
 * Remote mode (browse types 2 and 6) carries the values a navigator took
 * from the server's browse rows; no call is made. Any other browse type
 * refuses the typed getters with CamRetCode 10 ("Browse type unknown").
 *
 * The name is the last element of the path given (split at "\" or "/").
 * Both constructors refuse a null path with CamRetCode 13 before any call.
 */
#ifndef ZEL_CAMCPP_STORAGESTAT_H
#define ZEL_CAMCPP_STORAGESTAT_H

#include <stdint.h>

#include <string>

#include "zel/camcpp/interface.h"
#include "zel/camcpp/types.h"
#include "zel/camcpp/zelabstract.h"
#include "zel/fam/fam_types.h"

namespace ZEL {

class ZEL_EXPORT IStorageStat {
public:
    ZEL_INTERFACE(IStorageStat)
    /* 0 */ virtual char const* getDisplayName() const = 0;
    /* 1 */ virtual char const* getFsName() const = 0;
    /* 2 */ virtual char const* getFsFullPath() const = 0;
    /* 3 */ virtual FamObjType getType() const = 0;
    /* 4 */ virtual char const* getSymlinkTarget() const = 0;
    /* 5 */ virtual uint64_t getOsSize() const = 0;
    /* 6 */ virtual uint64_t getOsMTime() const = 0;
    /* 7 */ virtual ZEL_OBJECT getZelObjectType() const = 0;
    /* 8 */ virtual ~IStorageStat();
};

class ZEL_EXPORT StorageStat : public ZelAbstract, public IStorageStat {
public:
    // Host mode; throws the file access layer's FamRetCode after its error
    // line ("Could not get absolute path for stat", "Could not get
    // object's stat !").
    StorageStat(const Session* session, char const* path, bool followLinks);
    // Remote mode from a browse row's values; a null link target is the
    // empty text.
    StorageStat(const Session* session, char const* path, bool followLinks, ZEL_OBJECT objectType,
                char const* linkTarget, int64_t size, int64_t mtime, FamObjType famType,
                ZEL_BROWSE_TYPE browseType, uint32_t attributes);
    ~StorageStat() override;

    char const* getDisplayName() const override;
    char const* getFsName() const override;
    char const* getFsFullPath() const override;
    FamObjType getType() const override;
    // Host: the record's target of a link, else null. Browse type 2: the
    // stored target of a link (type 3), else null; other types refused.
    char const* getSymlinkTarget() const override;
    uint64_t getOsSize() const override;
    uint64_t getOsMTime() const override;
    ZEL_OBJECT getZelObjectType() const override;

    // Host: the file access layer's portable bits (FAM_ATTRIBUTE_*), plus
    // the system's offline bit for a name a stub carries. Browse types 2
    // and 6: the platform's system attributes.
    uint32_t getAttributes() const;
    ZEL_BROWSE_TYPE getBrowseType() const { return m_browseType; }
    // 1 file, 2 directory, 4 link, 5 anything else.
    static ZEL_OBJECT getZelObjectType(FamObjType type);

private:
    StorageStat(const StorageStat&) = delete;
    StorageStat& operator=(const StorageStat&) = delete;

    // Host mode, or browse type 2 or 6; throws 10 with "Browse type
    // unknown" under `where` otherwise.
    bool isHost(const char* where) const;

    FamStat m_stat;
    std::string m_fsFullPath;
    std::string m_name;
    ZEL_BROWSE_TYPE m_browseType;
    std::string m_linkTarget;
    int64_t m_size;
    int64_t m_mtime;
    FamObjType m_famType;
    ZEL_OBJECT m_objectType;
    uint32_t m_attributes;
};

} // namespace ZEL

#endif
