/*
 * ZEL::StorageNavigator: a cursor on one file-system object (usually a
 * directory) of a storage to archive from or retrieve to.
 *
 * Host mode (browse type -1): the object lies on this machine and every
 * operation goes through the Session's file access context. Paths are in the
 * Windows layer's drive form (PathType 100, OS type 2): with the default
 * drive table "/srv/a" is "C:\srv\a". A Linux path is no such form: callers
 * map it first (zel/win/names.h).
 *
 * Remote mode (browse types 2 and 6): the object lies on an archiving
 * platform and every operation is a browse command of the server on the
 * Session's server context. Each navigator that holds a browse handle
 * (opened, cloned, listed, or given one with setHdlr) counts in the
 * Session's handle registry; when the last holder of a handle goes the
 * handle is closed on the server, if the Session is still connected.
 *
 * A navigator keeps a plain pointer to its platform: the caller keeps the
 * platform alive as long as the navigator, unless the navigator was given
 * a shared copy (the Session's getStorageNavigator does so), which its
 * clones and its entries share.
 *
 * Failures are logged through the Session and thrown as plain codes; the
 * destructor throws nothing.
 */
#ifndef ZEL_CAMCPP_STORAGENAVIGATOR_H
#define ZEL_CAMCPP_STORAGENAVIGATOR_H

#include <stdint.h>

#include <memory>
#include <string>

#include "zel/camcpp/interface.h"
#include "zel/camcpp/storagepath.h"
#include "zel/camcpp/types.h"
#include "zel/camcpp/zelabstract.h"

namespace ZEL {

class ArchivingPlatform;
class IStorageObjectList;
class IStorageStat;

class ZEL_EXPORT IStorageNavigator {
public:
    ZEL_INTERFACE(IStorageNavigator)
    /* 0 */ virtual IStorageObjectList* ls() = 0;
    /* 1 */ virtual char const* getFullPath() = 0;
    /* 2 */ virtual ZEL_BROWSE_TYPE getType() const = 0;
    /* 3 */ virtual ZEL_OBJECT getObjectType() = 0;
    /* 4 */ virtual void cd(char const* path) = 0;
    /* 5 */ virtual IStorageStat* stat(char const* path, bool followLinks) = 0;
    /* 6 */ virtual IStorageStat* getStorageStat(bool followLinks) = 0;
    /* 7 */ virtual bool isPathAccessibleByZEL() = 0;
    /* 8 */ virtual ~IStorageNavigator();
};

class ZEL_EXPORT StorageNavigator : public ZelAbstract, public IStorageNavigator {
public:
    // Host mode on the process's current directory ("Cannot not get
    // current dir" and the empty path when it cannot be read).
    StorageNavigator(const Session* session);
    // Opens a browse on the platform (OS type 0: none asked); throws the
    // CamRetCode of a refusal after its error line.
    StorageNavigator(const Session* session, const ArchivingPlatform* platform, ZEL_OS_TYPE osType);
    // The same on a platform the navigator shares the ownership of.
    StorageNavigator(const Session* session, std::shared_ptr<const ArchivingPlatform> platform,
                     ZEL_OS_TYPE osType);
    // A remote entry without a server call and without a handle: browse
    // type 2 for host type 1, 6 for 32, else -1 thrown.
    StorageNavigator(const Session* session, const ArchivingPlatform* platform, ZEL_bool_t isDirectory);
    // A clone (the remote members only when the other is remote).
    StorageNavigator(const StorageNavigator* other);
    ~StorageNavigator() override;

    IStorageObjectList* ls() override;
    char const* getFullPath() override;
    ZEL_BROWSE_TYPE getType() const override;
    ZEL_OBJECT getObjectType() override;
    void cd(char const* path) override;
    IStorageStat* stat(char const* path, bool followLinks) override;
    IStorageStat* getStorageStat(bool followLinks) override;
    bool isPathAccessibleByZEL() override;

    StoragePath getStoragePath();
    // "StorageNavigator( PATH=" getFullPath " )"
    std::string toString();
    const ArchivingPlatform* getArchivingPlatform() const;
    int64_t getPlatformNode() const;
    void setPlatformNode(int64_t node);
    ZEL_OS_TYPE getOsType() const;
    char const* getGlobalPath() const;
    // The setters of texts keep a copy (null clears).
    void setPathOnHost(char const* text);
    void setBrPathOnHost(char const* text);
    void setLinkTargetOnHost(char const* text);
    void setGlobalPathOnHost(char const* text);
    // Holds the new handle in the Session's registry, releases the old one.
    void setHdlr(char const* handle);
    void setIsDirectory(ZEL_bool_t isDirectory);
    void setObjectTypeOnHost(ZEL_OBJECT type);
    void setPathTypeOnHost(PathType type);
    void setSizeOnHost(int64_t size);
    void setMTimeOnHost(int64_t mtime);
    void setFamTypeOnHost(int32_t type);
    void setBrStatus(int32_t status);
    void setFamAttribOnHost(uint32_t attributes);

private:
    StorageNavigator(const StorageNavigator&) = delete;
    StorageNavigator& operator=(const StorageNavigator&) = delete;

    void open(ZEL_OS_TYPE osType);
    bool isRemote() const;
    // Throws 10 with "Browse type unknown" unless host or remote.
    void checkKnown(const char* where) const;
    IStorageObjectList* lsHost();
    IStorageObjectList* lsRemote();
    void releaseHandle() noexcept;

    StoragePath m_path;
    ZEL_BROWSE_TYPE m_browseType;
    std::unique_ptr<std::string> m_handle;
    const ArchivingPlatform* m_platform;
    std::shared_ptr<const ArchivingPlatform> m_sharedPlatform;
    ZEL_bool_t m_isDirectory;
    ZEL_OS_TYPE m_osType;
    ZEL_OBJECT m_objectType;
    std::unique_ptr<std::string> m_pathOnHost;
    std::unique_ptr<std::string> m_brPath;
    PathType m_pathType;
    std::unique_ptr<std::string> m_linkTarget;
    int64_t m_size;
    int64_t m_mtime;
    int32_t m_famType;
    int32_t m_brStatus;
    int64_t m_platformNode;
    uint32_t m_attributes;
    std::unique_ptr<std::string> m_globalPath;
};

} // namespace ZEL

#endif
