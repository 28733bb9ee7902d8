// A storage plug-in for tests: objects as plain files under a root, their
// alternate streams as one extended attribute. Written to the plug-in
// contract of the multiplexer's storage table; see README.md.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "zel/mdm.h"
#include "zel/zelstorage.h"

namespace {

// Name of the one extended attribute that holds all of an object's alternate streams as a single
// opaque blob; the get and set callbacks read or replace it whole.
constexpr const char* kAltAttribute = "user.zelstorage.alt";

// Per-instance state that initStorageAccessCb creates and hands back as the opaque storage
// pointer; every callback receives it until closeStorageCb deletes it.
struct Storage {
    ZelStorageSettings settings{};
    // Counter block taken from userWord2 and owned by the caller; when it is null, calls go
    // uncounted.
    ZelStorageCounts* counts = nullptr;
    // Countdowns copied from the settings at init. Each injected failure decrements one, so a
    // count of 2 makes the first two calls fail and the third succeed.
    uint32_t notReadyLeft = 0;
    uint32_t noPathLeft = 0;
};

// Per-open handle holding the descriptor and the last buffer given out by getAltStreamsCb. That
// buffer stays owned here until it is released or replaced.
struct Object {
    int fd = -1;
    void* altBuffer = nullptr;
};

// Maps an errno value to the plug-in's numeric result codes. Some values share a code (EACCES and
// EPERM both give 24), and any unlisted errno becomes 3.
uint32_t code_of(int e)
{
    switch (e) {
    case 0: return 0;
    case EACCES:
    case EPERM: return 24;
    case ENOMEM: return 2;
    case ENOENT: return 5;
    case ENOTDIR: return 8;
    case ENOSPC: return 11;
    case EEXIST: return 14;
    case ENAMETOOLONG: return 23;
    default: return 3;
    }
}

// Bumps one slot's call counter; a null storage or a storage without counts is skipped.
void count(void* storage, int slot)
{
    auto* s = static_cast<Storage*>(storage);
    if (s && s->counts)
        s->counts->calls[slot]++;
}

// Turns a plug-in path into a host path. Backslashes become slashes, then a non-empty root is
// prefixed with a slash: root /tmp/r and path a\b give /tmp/r/a/b. A null path counts as empty,
// and with no root the path is used as given.
std::string native(void* storage, const char* path)
{
    auto* s = static_cast<Storage*>(storage);
    std::string p = path ? path : "";
    for (char& c : p)
        if (c == '\\')
            c = '/';
    if (s && s->settings.root && *s->settings.root)
        return std::string(s->settings.root) + "/" + p;
    return p;
}

// Converts a timespec to whole microseconds, truncating nanoseconds: 2 s and 1999 ns give 2000001.
uint64_t micros(const struct timespec& t)
{
    return (uint64_t)t.tv_sec * 1000000u + (uint64_t)t.tv_nsec / 1000u;
}

// Creates an empty file exclusively, so an existing object fails with EEXIST, which becomes 14.
// The descriptor is closed at once, since opening is a separate call; the stat and flag arguments
// are ignored.
uint32_t create_object(void* storage, const char* path, FamStat*, uint32_t)
{
    count(storage, ZELSTORAGE_CREATE);
    int fd = open(native(storage, path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return code_of(errno);
    close(fd);
    return 0;
}

// Opens the object and wraps its descriptor in a new Object. *object is cleared first, so a
// failure never leaves a stale handle behind.
uint32_t get_handle(void* storage, const char* path, uint64_t, uint32_t, uint32_t access, uint32_t,
                    void** object)
{
    count(storage, ZELSTORAGE_GET_HANDLE);
    *object = nullptr;
    // Only access value 2 opens for writing, creating or truncating the file; every other value
    // opens read-only.
    int flags = access == 2 ? (O_WRONLY | O_CREAT | O_TRUNC) : O_RDONLY;
    int fd = open(native(storage, path).c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0)
        return code_of(errno);
    // With nothrow new, an allocation failure returns 2, the same code as ENOMEM, and closes the
    // descriptor just opened.
    auto* o = new (std::nothrow) Object;
    if (!o) {
        close(fd);
        return 2;
    }
    o->fd = fd;
    *object = o;
    return 0;
}

} // namespace

extern "C" {

// Settings are copied by value, but root stays a pointer that native() reads on later calls, so
// that string and the counts block must outlive the instance.
ZEL_EXPORT uint32_t initStorageAccessCb(MdmStorageInfo* info, ZelLogCb, void*, MdmNotifyCb, void*,
                                        uint32_t, void** storage)
{
    *storage = nullptr;
    auto* s = new (std::nothrow) Storage;
    if (!s)
        return 2;
    if (info && info->userWord1)
        s->settings = *static_cast<ZelStorageSettings*>(info->userWord1);
    if (info)
        s->counts = static_cast<ZelStorageCounts*>(info->userWord2);
    // Without userWord1 the settings stay zeroed, so no failures are injected.
    s->notReadyLeft = s->settings.notReadyCount;
    s->noPathLeft = s->settings.noPathCount;
    // Counted only after counts is set, since count() reads it from the instance.
    count(s, ZELSTORAGE_INIT);
    *storage = s;
    return 0;
}

// Counts before deleting, because count() reads the counts pointer from the instance.
ZEL_EXPORT uint32_t closeStorageCb(void* storage)
{
    count(storage, ZELSTORAGE_CLOSE);
    delete static_cast<Storage*>(storage);
    return 0;
}

#ifdef ZELSTORAGE_EXIST
// Either build exports the same behaviour under its own symbol names, and both variants count in
// the CREATE and GET_HANDLE slots.
ZEL_EXPORT uint32_t createObjectCb_Exist(void* storage, const char* path, FamStat* st, uint32_t f)
{
    return create_object(storage, path, st, f);
}
ZEL_EXPORT uint32_t getHandleCb_Exist(void* storage, const char* path, uint64_t size, uint32_t id,
                                      uint32_t access, uint32_t flags, void** object)
{
    return get_handle(storage, path, size, id, access, flags, object);
}
#else
ZEL_EXPORT uint32_t createObjectCb(void* storage, const char* path, FamStat* st, uint32_t f)
{
    return create_object(storage, path, st, f);
}
ZEL_EXPORT uint32_t getHandleCb(void* storage, const char* path, uint64_t size, uint32_t id,
                                uint32_t access, uint32_t flags, void** object)
{
    return get_handle(storage, path, size, id, access, flags, object);
}
#endif

// The report is zeroed on every call, failures included, so callers always see zero objects and
// zero bytes.
ZEL_EXPORT uint32_t deleteObjectCb(void* storage, const char* path, uint32_t, uint32_t,
                                   MdmDeleteReport* report)
{
    count(storage, ZELSTORAGE_DELETE);
    if (report) {
        report->count = 0;
        report->bytes = 0;
    }
    return unlink(native(storage, path).c_str()) == 0 ? 0 : code_of(errno);
}

// Uses lstat, so a symbolic link describes itself rather than its target.
ZEL_EXPORT uint32_t statObjectCb(void* storage, const char* path, uint32_t, uint32_t,
                                 FamStat* st)
{
    count(storage, ZELSTORAGE_STAT);
    struct stat sb;
    if (lstat(native(storage, path).c_str(), &sb) != 0)
        return code_of(errno);
    memset(st, 0, sizeof *st);
    // Maps regular to 1, directory to 2, link to 3 and anything else to 4; objTypeCb uses the same
    // mapping.
    st->type = S_ISREG(sb.st_mode) ? 1 : S_ISDIR(sb.st_mode) ? 2 : S_ISLNK(sb.st_mode) ? 3 : 4;
    // Only regular files get a size, while rawSize keeps st_size for every type: a 4096-byte
    // directory gives size 0 and rawSize 4096.
    st->size = S_ISREG(sb.st_mode) ? (uint64_t)sb.st_size : 0;
    st->rawSize = (uint64_t)sb.st_size;
    st->accessTime = micros(sb.st_atim);
    st->modificationTime = micros(sb.st_mtim);
    st->creationTime = micros(sb.st_ctim);
    // Keeps permission, set-id and sticky bits; the file-type bits are carried by type instead.
    st->mode = sb.st_mode & 07777;
    st->uid = sb.st_uid;
    st->gid = sb.st_gid;
    st->linkCount = (uint32_t)sb.st_nlink;
    st->encoding = 1;
    return 0;
}

// statObjectCb allocates nothing, so there is nothing to free and only the call is counted.
ZEL_EXPORT uint32_t freeStatCb(void* storage, FamStat*)
{
    count(storage, ZELSTORAGE_FREE_STAT);
    return 0;
}

// With an offset, reads at that position, advances *offset by the bytes read and moves the
// descriptor to match, so a later read without an offset continues from there. End of file returns
// 0 with *read set to 0.
ZEL_EXPORT uint32_t readDataCb(void* storage, void* object, void* buffer, uint32_t size,
                               uint64_t* offset, uint32_t* read)
{
    count(storage, ZELSTORAGE_READ);
    *read = 0;
    auto* o = static_cast<Object*>(object);
    if (!o)
        return 13;
    ssize_t n = offset ? pread(o->fd, buffer, size, (off_t)*offset) : ::read(o->fd, buffer, size);
    if (n < 0)
        return code_of(errno);
    if (offset) {
        *offset += (uint64_t)n;
        lseek(o->fd, (off_t)*offset, SEEK_SET);
    }
    *read = (uint32_t)n;
    return 0;
}

// Handles the offset as readDataCb does, except that *offset is left unchanged; only the
// descriptor moves past the written bytes.
ZEL_EXPORT uint32_t writeDataCb(void* storage, void* object, const void* data, uint32_t size,
                                uint64_t* offset, uint32_t* written)
{
    count(storage, ZELSTORAGE_WRITE);
    *written = 0;
    auto* s = static_cast<Storage*>(storage);
    // While the countdown lasts, each write returns 22 before touching the handle, leaving
    // *written at 0.
    if (s->noPathLeft > 0) {
        s->noPathLeft--;
        return 22;
    }
    auto* o = static_cast<Object*>(object);
    if (!o)
        return 13;
    ssize_t n = offset ? pwrite(o->fd, data, size, (off_t)*offset) : ::write(o->fd, data, size);
    if (n < 0)
        return code_of(errno);
    if (offset)
        lseek(o->fd, (off_t)(*offset + (uint64_t)n), SEEK_SET);
    *written = (uint32_t)n;
    return 0;
}

// Closes the descriptor, frees any alternate-stream buffer still held, and clears the caller's
// pointer, so releasing the same slot again just returns 0.
ZEL_EXPORT uint32_t releaseHandleCb(void* storage, void** object)
{
    count(storage, ZELSTORAGE_RELEASE_HANDLE);
    if (!object)
        return 13;
    auto* o = static_cast<Object*>(*object);
    if (!o)
        return 0;
    close(o->fd);
    free(o->altBuffer);
    delete o;
    *object = nullptr;
    return 0;
}

// Metadata is accepted and discarded.
ZEL_EXPORT uint32_t setObjectMetadataCb(void* storage, void*, MdmObjAttributeList*)
{
    count(storage, ZELSTORAGE_SET_METADATA);
    return 0;
}

// Reads the attribute in two steps: the first call asks its size, the second fills a buffer of
// that size. A missing attribute (ENODATA) is success with a null buffer and size 0.
ZEL_EXPORT uint32_t getAltStreamsCb(void* storage, void* object, void** buffer, uint32_t* size)
{
    count(storage, ZELSTORAGE_GET_ALT);
    *buffer = nullptr;
    *size = 0;
    auto* o = static_cast<Object*>(object);
    if (!o)
        return 13;
    ssize_t n = fgetxattr(o->fd, kAltAttribute, nullptr, 0);
    if (n < 0)
        return errno == ENODATA ? 0 : code_of(errno);
    // Allocates at least one byte, so an empty attribute still yields a non-null buffer.
    void* b = malloc(n > 0 ? (size_t)n : 1);
    if (!b)
        return 2;
    n = fgetxattr(o->fd, kAltAttribute, b, (size_t)n);
    if (n < 0) {
        free(b);
        return code_of(errno);
    }
    // Frees any earlier buffer, so only the latest one handed out remains valid.
    free(o->altBuffer);
    o->altBuffer = b;
    *buffer = b;
    *size = (uint32_t)n;
    return 0;
}

ZEL_EXPORT uint32_t setAltStreamsCb(void* storage, void* object, const void* buffer, uint32_t size)
{
    count(storage, ZELSTORAGE_SET_ALT);
    auto* o = static_cast<Object*>(object);
    if (!o)
        return 13;
    // An empty stream set writes nothing and leaves any existing attribute as it was.
    if (size == 0)
        return 0;
    return fsetxattr(o->fd, kAltAttribute, buffer, size, 0) == 0 ? 0 : code_of(errno);
}

// Nulls the pointer after freeing, so the later free in releaseHandleCb does nothing.
ZEL_EXPORT uint32_t releaseAltStreamsBufCb(void* storage, void* object)
{
    count(storage, ZELSTORAGE_RELEASE_ALT);
    auto* o = static_cast<Object*>(object);
    if (o) {
        free(o->altBuffer);
        o->altBuffer = nullptr;
    }
    return 0;
}

#ifndef ZELSTORAGE_NO_ZONE
// Only moves the descriptor to *offset; a null object or offset is success.
ZEL_EXPORT uint32_t setDataZoneCb(void* storage, void* object, uint64_t* offset, uint64_t*)
{
    count(storage, ZELSTORAGE_SET_ZONE);
    auto* o = static_cast<Object*>(object);
    if (o && offset && lseek(o->fd, (off_t)*offset, SEEK_SET) < 0)
        return code_of(errno);
    return 0;
}
#endif

ZEL_EXPORT uint32_t objTypeCb(void* storage, const char* path, uint32_t* type)
{
    count(storage, ZELSTORAGE_OBJ_TYPE);
    struct stat sb;
    // On failure *type gets a value outside the 1 to 4 range, so it cannot be mistaken for a real
    // type.
    if (lstat(native(storage, path).c_str(), &sb) != 0) {
        *type = 0x7fffffff;
        return code_of(errno);
    }
    *type = S_ISREG(sb.st_mode) ? 1 : S_ISDIR(sb.st_mode) ? 2 : S_ISLNK(sb.st_mode) ? 3 : 4;
    return 0;
}

// Unsupported entry points only count the call and return 10.
ZEL_EXPORT uint32_t calcObjIdCb(void* storage, const char*, uint64_t*)
{
    count(storage, ZELSTORAGE_CALC_ID);
    return 10;
}

ZEL_EXPORT uint32_t prefetchObjectCb(void* storage, const char*)
{
    count(storage, ZELSTORAGE_PREFETCH);
    return 10;
}

// With notReadyCount 2, calls return 18, 18 and then 0, reporting state 0 while not ready and 1
// once ready.
ZEL_EXPORT uint32_t waitObjectReadyCb(void* storage, void*, const char*, uint32_t* state)
{
    count(storage, ZELSTORAGE_WAIT_READY);
    auto* s = static_cast<Storage*>(storage);
    if (s->notReadyLeft > 0) {
        s->notReadyLeft--;
        *state = 0;
        return 18;
    }
    *state = 1;
    return 0;
}

// Stores the status in counts for a test to read; nothing else changes.
ZEL_EXPORT uint32_t setObjectStatusCb(void* storage, void*, uint32_t status)
{
    count(storage, ZELSTORAGE_SET_STATUS);
    auto* s = static_cast<Storage*>(storage);
    if (s->counts)
        s->counts->lastStatus = status;
    return 0;
}

ZEL_EXPORT uint32_t listDirWithStatCb(void* storage, const char*, void*)
{
    count(storage, ZELSTORAGE_LIST_DIR);
    return 10;
}

ZEL_EXPORT uint32_t listObjectInstancesCb(void* storage, const char*, void*)
{
    count(storage, ZELSTORAGE_LIST_INSTANCES);
    return 10;
}

ZEL_EXPORT uint32_t makeDirectoryCb(void* storage, const char*)
{
    count(storage, ZELSTORAGE_MAKE_DIR);
    return 10;
}

ZEL_EXPORT uint32_t unlinkDirectoryCb(void* storage, const char*)
{
    count(storage, ZELSTORAGE_UNLINK_DIR);
    return 10;
}

ZEL_EXPORT uint32_t GetObjectRetentionCb(void* storage, const char*, uint64_t*)
{
    count(storage, ZELSTORAGE_RETENTION);
    return 10;
}

} // extern "C"
