// Filling stat records (the fields the listings need) and freeing them.
#include <cstddef>
#include <cstring>
#include <string>

#include "fam_internal.h"

#define FAM_SRC "FAM/Src/Windows/fam"

namespace {

uint64_t ft64(const win::FILETIME& f)
{
    return (static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
}

struct ObjectInfo {
    uint32_t attributes;
    uint32_t reparseTag;
    uint64_t creation, access, write;
    uint64_t size;
    uint64_t device, fileId;
    uint32_t links;
};

// The print name of a symbolic link's reparse data, as a new block.
FamRetCode readLinkTarget(FamContext* ctx, const char16_t* path, void** out)
{
    win::HANDLE h = win::CreateFileW(path, win::FILE_READ_ATTRIBUTES, win::FILE_SHARE_READ, nullptr,
                                     win::OPEN_EXISTING,
                                     win::FILE_FLAG_BACKUP_SEMANTICS | win::FILE_FLAG_OPEN_REPARSE_POINT |
                                         win::FILE_FLAG_OPEN_NO_RECALL,
                                     nullptr);
    if (h == win::INVALID_HANDLE_VALUE)
        return famFromWinError(win::GetLastError());
    // Thread-local static buffer of the largest reparse size. It keeps a large block off the stack
    // and is never shared between threads, but its content lasts only until this thread's next
    // call.
    alignas(8) static thread_local char buf[win::MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
    win::DWORD got = 0;
    win::BOOL ok = win::DeviceIoControl(h, win::FSCTL_GET_REPARSE_POINT, nullptr, 0, buf, sizeof buf, &got, nullptr);
    // The error is captured before CloseHandle, which could otherwise overwrite it.
    uint32_t e = win::GetLastError();
    win::CloseHandle(h);
    if (!ok)
        return famFromWinError(e);
    const auto* r = reinterpret_cast<const win::REPARSE_DATA_BUFFER*>(buf);
    size_t head = offsetof(win::REPARSE_DATA_BUFFER, PathBuffer);
    // Only symbolic-link data is accepted, so a mount point gives ERR_FORMAT. The print name's
    // offset is relative to PathBuffer, so its end (head + offset + length) must lie within the
    // got bytes actually returned.
    if (r->ReparseTag != win::IO_REPARSE_TAG_SYMLINK ||
        head + static_cast<size_t>(r->PrintNameOffset) + r->PrintNameLength > got)
        return ZEL_FAM_RC_ERR_FORMAT;
    // The length is in bytes of UTF-16. For example, PrintNameLength 10 gives 5 units and a
    // 12-byte block: 10 bytes are copied from buf + head + PrintNameOffset and a terminator is
    // written at t[5].
    size_t units = r->PrintNameLength / 2;
    auto* t = static_cast<char16_t*>(famAlloc(ctx, (units + 1) * 2));
    if (!t) {
        FAM_LOG(ctx, 1, kError, "Unable to allocate memory (requested size=%d)", static_cast<int>((units + 1) * 2));
        return ZEL_FAM_RC_ERR_MEM;
    }
    std::memcpy(t, buf + head + r->PrintNameOffset, units * 2);
    t[units] = 0;
    *out = t;
    return ZEL_FAM_RC_OK;
}

// "domain\name" of a SID, as a new block in *out; null when the SID has
// no account (1332) or the look-up fails (counted, and logged once with
// the debug flag). Only a memory failure is returned.
FamRetCode accountName(FamContext* ctx, const char16_t* path, win::PSID sid, void** out,
                       const char* failMessage)
{
    *out = nullptr;
    // The first call passes no buffers, so it fails with ERROR_INSUFFICIENT_BUFFER and reports
    // both sizes in units, terminators included. Any other error ends the look-up with a null name
    // and OK.
    win::DWORD nameSize = 0, domainSize = 0;
    win::SID_NAME_USE use;
    if (!win::LookupAccountSidW(nullptr, sid, nullptr, &nameSize, nullptr, &domainSize, &use)) {
        uint32_t e = win::GetLastError();
        if (e != win::ERROR_INSUFFICIENT_BUFFER) {
            // An unmapped SID is not counted. Every other failure increments failOwnerRead, and
            // only the first is logged, and only in debug mode.
            if (e != win::ERROR_NONE_MAPPED && ++ctx->failOwnerRead == 1 && ctx->debug)
                famLog(ctx, 1, FAM_SRC, __LINE__, kDebug, failMessage, famU8(path).c_str(), static_cast<int>(e));
            return ZEL_FAM_RC_OK;
        }
    }
    // One block holds the domain, a backslash and the name. For example, domain "AB" (domainSize
    // 3) and name "xyz" (nameSize 4) give (4 + 3 + 1) * 2 = 16 bytes.
    size_t bytes = (static_cast<size_t>(nameSize) + domainSize + 1) * 2;
    auto* text = static_cast<char16_t*>(famAlloc(ctx, bytes));
    if (!text) {
        FAM_LOG(ctx, 1, kError, "Unable to allocate memory (requested size=%d)", static_cast<int>(bytes));
        return ZEL_FAM_RC_ERR_MEM;
    }
    // The domain first, then a backslash, then the name, in one block.
    win::DWORD dCap = domainSize, nCap = nameSize;
    char16_t* domain = text;
    // The name is written one unit past the domain's full reported size, leaving room for the
    // backslash; with the sizes above it starts at unit 4.
    char16_t* name = text + domainSize + 1;
    // On success dCap and nCap hold the lengths without terminators.
    if (!win::LookupAccountSidW(nullptr, sid, name, &nCap, domain, &dCap, &use)) {
        uint32_t e = win::GetLastError();
        // The block is freed so that a failed second look-up also leaves *out null and returns OK.
        famFree(ctx, text);
        if (e != win::ERROR_NONE_MAPPED && ++ctx->failOwnerRead == 1 && ctx->debug)
            famLog(ctx, 1, FAM_SRC, __LINE__, kDebug, failMessage, famU8(path).c_str(), static_cast<int>(e));
        return ZEL_FAM_RC_OK;
    }
    // The domain is dCap units long: move the name right behind it.
    domain[dCap] = u'\\';
    // The name moves left inside the same block, so memmove is needed. With "AB" and "xyz" the
    // backslash lands at unit 2 and the name with its terminator (4 units) moves from unit 4 to
    // unit 3, giving "AB\xyz" in 7 units.
    std::memmove(domain + dCap + 1, name, (static_cast<size_t>(nCap) + 1) * 2);
    *out = text;
    return ZEL_FAM_RC_OK;
}

// Fills ownerName and groupName from the object's security descriptor, read by path. Any OS
// failure leaves them null and still returns OK, so only a memory failure reaches the caller.
FamRetCode ownerAndGroup(FamContext* ctx, const char16_t* path, FamStat* st)
{
    // owner and group point into sd, so they are used only before the LocalFree at the end.
    win::PSID owner = nullptr, group = nullptr;
    win::PSECURITY_DESCRIPTOR sd = nullptr;
    uint32_t e = win::GetNamedSecurityInfoW(path, win::SE_FILE_OBJECT,
                                            win::OWNER_SECURITY_INFORMATION | win::GROUP_SECURITY_INFORMATION,
                                            &owner, &group, nullptr, nullptr, &sd);
    if (e != 0) {
        // Counted, and logged once in debug mode, like accountName's failures.
        if (++ctx->failOwnerRead == 1 && ctx->debug)
            FAM_LOG(ctx, 1, kDebug, "Unable to read security information on \"%s\", OS error=%d",
                    famU8(path).c_str(), static_cast<int>(e));
        return ZEL_FAM_RC_OK;
    }
    void* name = nullptr;
    FamRetCode rc = accountName(ctx, path, owner, &name, "Unable to read owner name on \"%s\", OS error=%d");
    st->ownerName = name;
    // The group is looked up only when an owner name was found; an owner failure leaves both names
    // null.
    if (rc == ZEL_FAM_RC_OK && name) {
        rc = accountName(ctx, path, group, &name, "Unable to read group name on \"%s\", OS error=%d");
        st->groupName = name;
    }
    // The descriptor is freed on both the success and the memory-failure paths.
    win::LocalFree(sd);
    return rc;
}

} // namespace

// FILETIME counts 100-ns ticks. Subtracting kEpoch and dividing by 10 gives microseconds from
// kEpoch, and earlier times clamp to 0: for example, kEpoch + 25 gives 2.
uint64_t famTimeFromFiletime(uint64_t filetime)
{
    constexpr uint64_t kEpoch = 116444736000000000ull;
    return filetime < kEpoch ? 0 : (filetime - kEpoch) / 10;
}

// Maps Windows attribute bits to the record's own bits, and drops bits not listed, the
// reparse-point bit among them. For example, READONLY | DIRECTORY gives 0x1 | 0x200 = 0x201;
// OFFLINE and RECALL_ON_DATA_ACCESS both set 0x400.
uint32_t famAttributesFromWin(uint32_t a)
{
    uint32_t r = 0;
    if (a & win::FILE_ATTRIBUTE_READONLY) r |= 0x1;
    if (a & win::FILE_ATTRIBUTE_SYSTEM) r |= 0x2;
    if (a & win::FILE_ATTRIBUTE_HIDDEN) r |= 0x4;
    if (a & win::FILE_ATTRIBUTE_ARCHIVE) r |= 0x8;
    if (a & win::FILE_ATTRIBUTE_ENCRYPTED) r |= 0x10;
    if (a & win::FILE_ATTRIBUTE_COMPRESSED) r |= 0x20;
    if (a & win::FILE_ATTRIBUTE_SPARSE_FILE) r |= 0x40;
    if (a & win::FILE_ATTRIBUTE_TEMPORARY) r |= 0x80;
    if (a & win::FILE_ATTRIBUTE_NORMAL) r |= 0x100;
    if (a & win::FILE_ATTRIBUTE_DIRECTORY) r |= 0x200;
    if (a & (win::FILE_ATTRIBUTE_OFFLINE | win::FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS)) r |= 0x400;
    return r;
}

// Fills a record for a long-form UTF-16 path: one look-up for an object
// described as it is, an open for a link that is followed.
FamRetCode famStatFill(FamContext* ctx, const char16_t* path, uint32_t flags, FamStat* st)
{
    // Cleared first so every string pointer is null on any early return, and the record can be
    // passed to FamFreeStatMemory whatever the result.
    std::memset(st, 0, sizeof *st);
    if ((flags & FAM_STAT_STUB) && !(flags & FAM_STAT_ATTRIBUTES)) {
        FAM_LOG(ctx, 1, kError, "Invalid flag=0x%x", flags);
        return ZEL_FAM_RC_ERR_PARAM;
    }
    const bool quick = (flags & FAM_STAT_QUICK) != 0;
    // A quick stat drops the flags that need extra OS calls, leaving the by-name look-up and, for
    // a link, the follow.
    if (quick)
        flags &= ~(FAM_STAT_FSINFO | FAM_STAT_OWNER | FAM_STAT_STUB | FAM_STAT_NAME | FAM_STAT_IDS |
                   FAM_STAT_NO_ATIME_PROTECT);
    const bool follow = !(flags & FAM_STAT_NOFOLLOW);

    win::FILE_STAT_BASIC_INFORMATION bi;
    if (!win::GetFileInformationByName(path, win::FileStatBasicByNameInfo, &bi, sizeof bi)) {
        uint32_t e = win::GetLastError();
        FamRetCode rc = famFromWinError(e);
        // Not-found is the common case and is returned without logging.
        if (rc != ZEL_FAM_RC_ERR_NOT_FOUND)
            FAM_LOG(ctx, 7, kDebug, "GetFileAttributesExW() failed on \"%s\" with OS error=%d",
                    famU8(path).c_str(), static_cast<int>(e));
        return rc;
    }
    ObjectInfo oi{bi.FileAttributes,
                  bi.ReparseTag,
                  static_cast<uint64_t>(bi.CreationTime.QuadPart),
                  static_cast<uint64_t>(bi.LastAccessTime.QuadPart),
                  static_cast<uint64_t>(bi.LastWriteTime.QuadPart),
                  static_cast<uint64_t>(bi.EndOfFile.QuadPart),
                  static_cast<uint64_t>(bi.VolumeSerialNumber.QuadPart),
                  static_cast<uint64_t>(bi.FileId.QuadPart),
                  bi.NumberOfLinks};
    // Only symbolic links and mount points count as links; other reparse points are reported as
    // plain files or directories.
    const bool isLink = (oi.attributes & win::FILE_ATTRIBUTE_REPARSE_POINT) &&
                        (oi.reparseTag == win::IO_REPARSE_TAG_SYMLINK ||
                         oi.reparseTag == win::IO_REPARSE_TAG_MOUNT_POINT);
    const bool offline = (oi.attributes & win::FILE_ATTRIBUTE_OFFLINE) != 0;
    bool throughLink = false;
    // Offline objects are not followed, so their data is not recalled. Without
    // FILE_FLAG_OPEN_REPARSE_POINT the open resolves to the target.
    if (isLink && follow && !offline) {
        win::HANDLE h = win::CreateFileW(path, win::FILE_READ_ATTRIBUTES,
                                         win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr,
                                         win::OPEN_EXISTING,
                                         win::FILE_FLAG_BACKUP_SEMANTICS | win::FILE_FLAG_OPEN_NO_RECALL,
                                         nullptr);
        if (h == win::INVALID_HANDLE_VALUE) {
            uint32_t e = win::GetLastError();
            FAM_LOG(ctx, 1, kDebug, "CreateFileW() failed on \"%s\" with OS error=%d",
                    famU8(path).c_str(), static_cast<int>(e));
            return famFromWinError(e);
        }
        win::BY_HANDLE_FILE_INFORMATION hi;
        if (win::GetFileInformationByHandle(h, &hi)) {
            // On success the target's facts replace the link's, with reparse tag 0. If the look-up
            // fails, the link's own facts stay, but the object still counts as reached through the
            // link.
            oi = ObjectInfo{hi.dwFileAttributes,
                            0,
                            ft64(hi.ftCreationTime),
                            ft64(hi.ftLastAccessTime),
                            ft64(hi.ftLastWriteTime),
                            (static_cast<uint64_t>(hi.nFileSizeHigh) << 32) | hi.nFileSizeLow,
                            hi.dwVolumeSerialNumber,
                            (static_cast<uint64_t>(hi.nFileIndexHigh) << 32) | hi.nFileIndexLow,
                            hi.nNumberOfLinks};
        } else {
            FAM_LOG(ctx, 1, kDebug, "GetFileInformationByHandle() failed on \"%s\" with OS error=%d",
                    famU8(path).c_str(), static_cast<int>(win::GetLastError()));
        }
        win::CloseHandle(h);
        throughLink = true;
    }
    if (flags & FAM_STAT_OWNER) {
        FamRetCode rc = ownerAndGroup(ctx, path, st);
        if (rc != ZEL_FAM_RC_OK)
            return rc;
    }
    // size is always copied; rawSize and the ids are copied only outside quick mode.
    st->size = oi.size;
    if (flags & FAM_STAT_ATTRIBUTES)
        st->attributes = famAttributesFromWin(oi.attributes);
    if (flags & FAM_STAT_TIMES) {
        st->accessTime = famTimeFromFiletime(oi.access);
        st->modificationTime = famTimeFromFiletime(oi.write);
        st->creationTime = famTimeFromFiletime(oi.creation);
    }
    st->encoding = FAM_ENCODING_UTF16;
    if (!quick) {
        st->rawSize = st->size;
        if (flags & FAM_STAT_IDS) {
            st->device = oi.device;
            st->fileId = oi.fileId;
            st->linkCount = oi.links;
        }
    }
    // Taken from the target's attributes when the link was followed, and from the link's own
    // otherwise.
    const bool dir = (oi.attributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A followed link is marked in extendedInfo only when names were asked for.
    if ((flags & FAM_STAT_NAME) && throughLink)
        st->extendedInfo = dir ? 128 : 32;
    if (flags & FAM_STAT_NAME) {
        win::WIN32_FIND_DATAW fd;
        // FindFirstFileW on the full path returns the entry's name as stored in its directory. A
        // failure is only logged and leaves name null.
        win::HANDLE h = win::FindFirstFileW(path, &fd);
        if (h == win::INVALID_HANDLE_VALUE) {
            FAM_LOG(ctx, 1, kDebug, "FindFirstFileW() failed on %s with OS error=%d", famU8(path).c_str(),
                    static_cast<int>(win::GetLastError()));
        } else {
            win::FindClose(h);
            st->name = famDupW(ctx, fd.cFileName);
            if (!st->name) {
                FAM_LOG(ctx, 1, kError, "Unable to allocate memory (requested size=%d)",
                        static_cast<int>(famLenW(fd.cFileName) * 2 + 2));
                return ZEL_FAM_RC_ERR_MEM;
            }
        }
    }
    st->type = dir ? FAM_OBJ_DIR : FAM_OBJ_FILE;
    // An unfollowed link becomes a link record. u.linkTarget is stored even when the target could
    // not be read and is null.
    if (isLink && !follow) {
        st->extendedInfo = dir ? 128 : 32;
        st->type = FAM_OBJ_LINK;
        if (flags & FAM_STAT_LINK_TARGET) {
            void* target = nullptr;
            FamRetCode rc = readLinkTarget(ctx, path, &target);
            st->u.linkTarget = target;
            // Only a memory failure aborts. A mount point, whose data readLinkTarget refuses, or
            // unreadable data is just logged.
            if (rc == ZEL_FAM_RC_ERR_MEM)
                return rc;
            if (rc != ZEL_FAM_RC_OK)
                FAM_LOG(ctx, 1, kDebug, "Unable to get reparse point information on \"%s\", FAM error=%d",
                        famU8(path).c_str(), rc);
        }
    }
    // Directories and links always report size 0.
    if (st->type != FAM_OBJ_FILE)
        st->size = 0;
    return ZEL_FAM_RC_OK;
}

// Converts every string of a record to UTF-8 (each converted string
// replaces the UTF-16 one) and sets encoding 1.
namespace {

// The string members of a packed record are read and written through their
// offsets: a pointer to a packed member may be misaligned.
void* getPtr(const FamStat* st, size_t off)
{
    void* p;
    std::memcpy(&p, reinterpret_cast<const char*>(st) + off, sizeof p);
    return p;
}

void setPtr(FamStat* st, size_t off, void* p)
{
    std::memcpy(reinterpret_cast<char*>(st) + off, &p, sizeof p);
}

// Offsets of the strings a record owns, the type's string last (0: none).
void stringOffsets(const FamStat* st, size_t (&offs)[6])
{
    // The five fixed name slots, plus one in u chosen by type: for a link, u's start; for a
    // directory, four bytes further. A plain file's u holds no string, and 0 marks that slot to be
    // skipped.
    offs[0] = offsetof(FamStat, spareName1);
    offs[1] = offsetof(FamStat, name);
    offs[2] = offsetof(FamStat, spareName2);
    offs[3] = offsetof(FamStat, ownerName);
    offs[4] = offsetof(FamStat, groupName);
    offs[5] = st->type == FAM_OBJ_LINK ? offsetof(FamStat, u)
              : st->type == FAM_OBJ_DIR ? offsetof(FamStat, u) + 4
                                        : 0;
}

} // namespace

// Converts every string of a record to UTF-8 (each converted string
// replaces the UTF-16 one) and sets encoding 1.
FamRetCode famStatToUtf8(FamContext* ctx, FamStat* st)
{
    size_t offs[6];
    stringOffsets(st, offs);
    // Null slots are skipped. Each converted string is freed and replaced in place, so the record
    // keeps owning one block per slot.
    for (size_t off : offs) {
        if (!off)
            continue;
        void* s = getPtr(st, off);
        if (!s)
            continue;
        char* u8 = nullptr;
        FamRetCode rc = famToUtf8(ctx, static_cast<const char16_t*>(s), &u8);
        if (rc != ZEL_FAM_RC_OK) {
            FAM_LOG(ctx, 1, kError, "Unable to convert string into UTF8, FAM error=%d", rc);
            return rc;
        }
        famFree(ctx, s);
        setPtr(st, off, u8);
    }
    // The encoding is switched only after every string has been converted.
    st->encoding = FAM_ENCODING_UTF8;
    return ZEL_FAM_RC_OK;
}

extern "C" ZEL_EXPORT FamRetCode FamFreeStatMemory(FamContext* ctx, FamStat* st)
{
    FAM_CHECK_CTX(ctx);
    if (!st) {
        FAM_LOG(ctx, 1, kError, "Invalid pointer");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    size_t offs[6];
    stringOffsets(st, offs);
    // Frees every owned string and nulls each slot, so a second call finds nothing to free.
    // st->type must still be the type the strings were stored under, because it picks u's slot.
    for (size_t off : offs) {
        if (!off)
            continue;
        famFree(ctx, getPtr(st, off));
        setPtr(st, off, nullptr);
    }
    return ZEL_FAM_RC_OK;
}
