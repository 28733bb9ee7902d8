/*
 * ZEL::ArchivingPlatformList: archiving platforms in the order the server
 * returned their rows, owned. Its getters hand out copies that carry the
 * list's Session.
 */
#ifndef ZEL_CAMCPP_ARCHIVINGPLATFORMLIST_H
#define ZEL_CAMCPP_ARCHIVINGPLATFORMLIST_H

#include <stdint.h>

#include <string>
#include <vector>

#include "zel/cam/cam_commands.h"
#include "zel/camcpp/archivingplatform.h"
#include "zel/camcpp/list.h"

namespace ZEL {

class ZEL_EXPORT IArchivingPlatformList {
public:
    ZEL_INTERFACE(IArchivingPlatformList)
    /* 0 */ virtual uint64_t getCount() const = 0;
    /* 1 */ virtual ZEL_bool_t exists(int64_t node) const = 0;
    /* 2 */ virtual ZEL_bool_t exists(char const* name) const = 0;
    /* 3 */ virtual IArchivingPlatform* getArchivingPlatformByName(char const* name) const = 0;
    /* 4 */ virtual IArchivingPlatform* getArchivingPlatformByIndex(uint64_t index) const = 0;
    /* 5 */ virtual IArchivingPlatform* getArchivingPlatformByNode(int64_t node) const = 0;
    /* 6 */ virtual ~IArchivingPlatformList();
};

class ZEL_EXPORT ArchivingPlatformList : public List, public IArchivingPlatformList {
public:
    ArchivingPlatformList(const Session* session);
    // A deep copy; the Session pointer shared.
    ArchivingPlatformList(const ArchivingPlatformList* other);
    ~ArchivingPlatformList() override;

    uint64_t getCount() const override;
    // Node, or name compared exactly (case included).
    ZEL_bool_t exists(int64_t node) const override;
    ZEL_bool_t exists(char const* name) const override;
    // Copies of the first platform with that name, index or node; 5 when
    // none ("Can't find archiving platform", "Value out of range").
    IArchivingPlatform* getArchivingPlatformByName(char const* name) const override;
    IArchivingPlatform* getArchivingPlatformByIndex(uint64_t index) const override;
    IArchivingPlatform* getArchivingPlatformByNode(int64_t node) const override;

    // get_host_list with the criteria (null: every host), then each host's
    // OS mask (get_host_ostype: bit 1 Unix, bit 2 Windows browsing). A
    // refused list records the server's error, logs "Can't get archiving
    // platform list" and throws; a refused mask logs "Cannot get host OS
    // status" and throws (the platforms before it keep their flags).
    void load(CAMStrSearchCriteria** criteria);
    // Takes the platform over and appends it.
    void add(ArchivingPlatform* platform);
    // "ArchivingPlatformList( " the names joined by ", " " )"
    std::string toString();

private:
    ArchivingPlatformList(const ArchivingPlatformList&) = delete;
    ArchivingPlatformList& operator=(const ArchivingPlatformList&) = delete;

    const ArchivingPlatform* find(int64_t node) const;
    const ArchivingPlatform* find(char const* name) const;

    std::vector<ArchivingPlatform*> _platforms;
};

} // namespace ZEL

#endif
