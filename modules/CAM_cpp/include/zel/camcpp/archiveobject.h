/*
 * ZEL::ArchiveObject: one object stored in an archive (file, directory,
 * folder, bundle, link), seen through one path of that archive. It is moved
 * from path to path (cd), lists its children (ls), hands out its instances,
 * reads and writes its metadata, reports the volume of the tree below it,
 * and changes the archive: folders, bundles, links, moves, renames and
 * removal. Every object or list an operation returns is new and belongs to
 * the caller.
 *
 * Failures are thrown as CamRetCode values after an error line at
 * "ArchiveObject::<operation>()"; a failure the server reported is first
 * recorded on the Session's error stack. Once the object was removed from
 * the archive, the guarded operations fail with 1 ("Permission denied")
 * until the next cd.
 */
#ifndef ZEL_CAMCPP_ARCHIVEOBJECT_H
#define ZEL_CAMCPP_ARCHIVEOBJECT_H

#include <stdint.h>

#include <string>

#include "zel/cam/cam_records.h"
#include "zel/camcpp/archivepath.h"
#include "zel/camcpp/interface.h"
#include "zel/camcpp/types.h"
#include "zel/camcpp/zelabstract.h"

namespace ZEL {

// The bundle type of a folder, sent to the server as "bundleType": any
// 32-bit number, 0 a plain folder.
enum ZEL_BUNDLE : int32_t {};

class Archive;
class IArchiveObjectInstance;
class IArchiveObjectInstanceList;
class IArchiveObjectList;
class IMediaList;
class IMetadataList;
class ITimeDate;
class ITreeStat;

class ZEL_EXPORT IArchiveObject {
public:
    ZEL_INTERFACE(IArchiveObject)
    /*  0 */ virtual char const* getFullPath() const = 0;
    /*  1 */ virtual int64_t getArchiveNode() const = 0;
    /*  2 */ virtual void cd(char const* path, int64_t backupDate) = 0;
    /*  3 */ virtual void cd(char const* path) = 0;
    /*  4 */ virtual IArchiveObjectInstanceList* getInstanceList() const = 0;
    /*  5 */ virtual IArchiveObjectList* ls() const = 0;
    /*  6 */ virtual int64_t getObjectNode() const = 0;
    /*  7 */ virtual char const* getObjectName() const = 0;
    /*  8 */ virtual ZEL_OBJECT getObjectType() const = 0;
    /*  9 */ virtual int64_t getParentNode() const = 0;
    /* 10 */ virtual IMetadataList* getMetadataList() const = 0;
    /* 11 */ virtual void setMetadataList(const IMetadataList* list) const = 0;
    /* 12 */ virtual IArchiveObjectList* searchByCriteria(char const* pattern, ZEL_bool_t caseSensitive,
                                                          uint64_t minSize, uint64_t maxSize, ZEL_bool_t files,
                                                          ZEL_bool_t directories, ZEL_bool_t folders,
                                                          int64_t backupFrom, int64_t backupBefore,
                                                          int64_t creationFrom, int64_t creationBefore) = 0;
    /* 13 */ virtual ZEL_bool_t isSearchResult() const = 0;
    /* 14 */ virtual ZEL_bool_t isRoot() const = 0;
    /* 15 */ virtual int64_t getBackupDate() const = 0;
    /* 16 */ virtual int64_t getOsSize() const = 0;
    /* 17 */ virtual char const* getRelativePath() const = 0;
    /* 18 */ virtual void createFolder(char const* name, ZEL_bool_t recursive, ZEL_bool_t moveInto) = 0;
    /* 19 */ virtual IArchiveObjectInstance* getMostRecentInstance() const = 0;
    /* 20 */ virtual uint64_t getDuration() const = 0;
    /* 21 */ virtual void removeFromArchive() = 0;
    /* 22 */ virtual ZEL_bool_t isLikeDir() const = 0;
    /* 23 */ virtual void rename(char const* newName) = 0;
    /* 24 */ virtual void moveTo(char const* targetPath) = 0;
    /* 25 */ virtual void moveTo(const IArchiveObject* target) = 0;
    /* 26 */ virtual void createObjectLink(const IArchiveObject* object) const = 0;
    /* 27 */ virtual IMediaList* getMediaListFromLastInstance() const = 0;
    /* 28 */ virtual ITreeStat* getTreeStat() const = 0;
    /* 29 */ virtual ZEL_bool_t allowPartialRetrieval() const = 0;
    /* 30 */ virtual ITimeDate* getLastUpdateTime() const = 0;
    /* 31 */ virtual ~IArchiveObject();
};

class ZEL_EXPORT ArchiveObject : public ZelAbstract, public IArchiveObject {
public:
    // The other's Session, archive, path, record (its own copy of the name),
    // search flag, relative path and removed flag.
    explicit ArchiveObject(const ArchiveObject* other);
    // At the path as given, with the record when there is one (every member
    // zero and no name without); A_NODE from the archive, P_NODE 0 at "/".
    ArchiveObject(const Archive* archive, char const* path, const CAMStr_Object* record);
    // A search result at the path: its name is the text after the last "/"
    // or "\"; node, type, size, date and bundle type from the row (the last
    // three 0 when unset), instance node and time unset. A_NODE is the
    // archive's, or `archiveNode` without archive (the searched object's).
    ArchiveObject(const Archive* archive, char const* path, const CAMStr_OutputLst* row, int64_t archiveNode = 0);
    // A result of a search by metadata: no archive, the row's ONODEPATH as
    // path, an empty name, node, type, archive node and backup date from
    // the row.
    ArchiveObject(const Session* session, CAMStr_ManualCriteriaResult* row);
    ArchiveObject(const ArchiveObject& other);
    ArchiveObject& operator=(const ArchiveObject& other);
    ~ArchiveObject() override;

    char const* getFullPath() const override;
    int64_t getArchiveNode() const override;
    // Moves the path (a relative text is joined, "." and ".." resolved),
    // then reloads the record from the server: a failed reload leaves the
    // new path over the previous record. The first form then keeps the
    // date as the backup date.
    void cd(char const* path, int64_t backupDate) override;
    void cd(char const* path) override;
    IArchiveObjectInstanceList* getInstanceList() const override;
    // The children, in the server's order, at this path plus their names.
    IArchiveObjectList* ls() const override;
    int64_t getObjectNode() const override;
    char const* getObjectName() const override;
    ZEL_OBJECT getObjectType() const override;
    // Not guarded.
    int64_t getParentNode() const override;
    IMetadataList* getMetadataList() const override;
    // A null or empty list sends nothing.
    void setMetadataList(const IMetadataList* list) const override;
    IArchiveObjectList* searchByCriteria(char const* pattern, ZEL_bool_t caseSensitive, uint64_t minSize,
                                         uint64_t maxSize, ZEL_bool_t files, ZEL_bool_t directories,
                                         ZEL_bool_t folders, int64_t backupFrom, int64_t backupBefore,
                                         int64_t creationFrom, int64_t creationBefore) override;
    ZEL_bool_t isSearchResult() const override;
    // Not a search result, type 0, parent 0, like a directory, at "/".
    ZEL_bool_t isRoot() const override;
    int64_t getBackupDate() const override;
    int64_t getOsSize() const override;
    char const* getRelativePath() const override;
    // Recursive (exactly 1): the missing folders of the name below this
    // object in one request, then into it when asked; otherwise
    // createBundle with bundle type 0.
    void createFolder(char const* name, ZEL_bool_t recursive, ZEL_bool_t moveInto) override;
    // The current instance, else the last one listed; null (logged) when
    // there is none.
    IArchiveObjectInstance* getMostRecentInstance() const override;
    // The most recent instance's duration, 0 without one.
    uint64_t getDuration() const override;
    // Deletes the object on the server; it counts as removed until the
    // next cd.
    void removeFromArchive() override;
    // Not guarded.
    ZEL_bool_t isLikeDir() const override;
    // A new name on the server and here; the path stays.
    void rename(char const* newName) override;
    // Into the directory at the path, found from the archive's root.
    void moveTo(char const* targetPath) override;
    // Into the target (13 when it cannot hold children), then onto the new
    // path.
    void moveTo(const IArchiveObject* target) override;
    // A link of the object (13 when it cannot hold children) below this one;
    // an existing link counts as made.
    void createObjectLink(const IArchiveObject* object) const override;
    IMediaList* getMediaListFromLastInstance() const override;
    ITreeStat* getTreeStat() const override;
    ZEL_bool_t allowPartialRetrieval() const override;
    // Null when the modification time is unset.
    ITimeDate* getLastUpdateTime() const override;

    // A folder of the bundle type: recursive, every missing piece of the
    // name after its first (the name read from the archive root); else the
    // name below this object, or below the father of a name starting with
    // "/". Then onto the name, or back to where the object stood.
    void createBundle(char const* name, ZEL_BUNDLE bundleType, ZEL_bool_t recursive, ZEL_bool_t moveInto);
    // A link of the node below this object; nothing is checked.
    void createObjectLink(int64_t objectNode) const;
    // The current instance (13 when I_NODE is unset).
    IArchiveObjectInstance* getInstanceInfo() const;
    const Archive* getParentArchive() const;
    // Stores the record (its own copy of the name, size 0 for types 0 and
    // 3) and clears the removed flag.
    void setStatInfo(const CAMStr_Object* record);
    // Makes the object the search result of the row.
    void setSearchResultDatas(const CAMStr_OutputLst* row);
    // ArchiveObject( PATH[path] A_NODE=n O_TYPE=n O_NODE=n O_NAME="name" )
    std::string toString() const;

private:
    int64_t _getONodeByPath(char const* path) const;
    void _getObjectStat();
    void _createFolder(char const* name, uint32_t bundleType) const;
    // Throws 1 after "Permission denied" at where when removed.
    void guard(char const* where) const;
    // Records the server's last error, logs the message at where, throws rc.
    [[noreturn]] void serverError(char const* where, char const* message, CamRetCode rc) const;
    // Throws 13 after "No parent archive" at where when there is no archive.
    const Archive* archiveFor(char const* where) const;
    void setName(char const* name);
    // _record.O_NAME made a copy of name (null: none), in _nameRoom when it
    // fits, else on the heap (std::bad_alloc when it cannot be, the old
    // name kept); name may be the current one.
    void holdName(char const* name);
    // The current name given back (the heap copy freed), O_NAME null.
    void dropName();

    const Archive* _archive;
    ArchivePath _path;
    CAMStr_Object _record;
    int32_t _searchResult;
    std::string _relativePath;
    int32_t _removed;
    // The name when it is short (most are): one allocation less per object
    // of a listing of thousands.
    char _nameRoom[48];
};

} // namespace ZEL

#endif
