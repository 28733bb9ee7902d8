// The stat of one object: FamStatObjWC / FamStatObjMB.
#include <cstring>
#include <string>
#include <vector>

#include "fam_obj_internal.h"

// Source name given to famLog by ownerFailure.
#define FAM_SRC "FAM/Src/Windows/fam_stat"

namespace {

// Joins a FILETIME's halves, high half shifted up by 32, for comparing and converting times.
uint64_t ft64(const win::FILETIME& f)
{
    return (static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
}

// Backup semantics lets a directory be opened as a handle, and no-recall leaves offline data where
// it is; every open in this file adds both.
constexpr uint32_t kOpenFlags = win::FILE_FLAG_BACKUP_SEMANTICS | win::FILE_FLAG_OPEN_NO_RECALL;

// Counts a failure to read owner or group and logs the first one.
void ownerFailure(FamContext* ctx, const char* fmt, const char16_t* path, uint32_t err)
{
    // Postfix test: every failure is counted, but only the first (count 0 before the increment) is
    // logged, and only in debug mode.
    if (ctx->failOwnerRead++ == 0 && ctx->debug)
        famLog(ctx, 1, FAM_SRC, __LINE__, kDebug, fmt, famU8(path).c_str(), static_cast<int>(err));
}

// Domain, backslash and account name of a SID into `out`; false when the
// lookup stopped (absent name). Names usually fit the buffers on the stack;
// a longer one is asked again at the size the first call gave.
bool accountText(FamContext* ctx, const char16_t* path, win::PSID sid, const char* what, FamAccountText& out)
{
    // The first try uses stack buffers of 128 and 64 units. On ERROR_INSUFFICIENT_BUFFER that call
    // has rewritten nameSize and domainSize with the sizes needed, and the vectors get one extra
    // unit each.
    char16_t nameBuf[128], domainBuf[64];
    win::DWORD nameSize = 128, domainSize = 64;
    win::SID_NAME_USE use;
    const char16_t* name = nameBuf;
    const char16_t* domain = domainBuf;
    std::vector<char16_t> nameMore, domainMore;
    if (!win::LookupAccountSidW(nullptr, sid, nameBuf, &nameSize, domainBuf, &domainSize, &use)) {
        uint32_t e = win::GetLastError();
        // An unmapped SID ends the look-up quietly, without being counted.
        if (e == win::ERROR_NONE_MAPPED)
            return false;
        if (e != win::ERROR_INSUFFICIENT_BUFFER) {
            ownerFailure(ctx, what, path, e);
            return false;
        }
        nameMore.resize(nameSize + 1);
        domainMore.resize(domainSize + 1);
        if (!win::LookupAccountSidW(nullptr, sid, nameMore.data(), &nameSize, domainMore.data(), &domainSize,
                                    &use)) {
            e = win::GetLastError();
            if (e != win::ERROR_NONE_MAPPED)
                ownerFailure(ctx, what, path, e);
            return false;
        }
        name = nameMore.data();
        domain = domainMore.data();
    }
    // The lengths are measured rather than taken from the sizes, so the stack and vector paths
    // join the text alike.
    const size_t dl = famLenW(domain), nl = famLenW(name);
    char16_t* full = out.local;
    // The joined text needs dl + 1 + nl + 1 units; for example, "AB" and "xyz" need 7. Only when
    // that exceeds out.local does it go into out.more, so out.text points into out's own storage
    // and is valid only while out lives unchanged.
    if (dl + 1 + nl + 1 > std::size(out.local)) {
        out.more.assign(dl + 1 + nl + 1, u'\0');
        full = out.more.data();
    }
    std::memcpy(full, domain, dl * sizeof(char16_t));
    full[dl] = u'\\';
    std::memcpy(full + dl + 1, name, (nl + 1) * sizeof(char16_t));
    out.text = full;
    return true;
}

} // namespace

// Reads the owner and group SIDs through an open handle into fixed arrays of out, so they outlive
// the LocalFree of the descriptor that the returned pointers point into. Returns false only when
// the security information cannot be read.
bool famOwnerSids(FamContext* ctx, const char16_t* path, win::HANDLE h, FamOwnerSids& out)
{
    // Zeroing matters beyond absent members: famKeptOwnerRecord compares the whole sid arrays with
    // memcmp, so bytes past a short SID must match too.
    std::memset(&out, 0, sizeof out);
    win::PSID sids[2] = {nullptr, nullptr};
    win::PSECURITY_DESCRIPTOR sd = nullptr;
    win::DWORD e = win::GetSecurityInfo(h, win::SE_FILE_OBJECT,
                                        win::OWNER_SECURITY_INFORMATION | win::GROUP_SECURITY_INFORMATION,
                                        &sids[0], &sids[1], nullptr, nullptr, &sd);
    if (e != 0) {
        ownerFailure(ctx, "Unable to read security information on \"%s\", OS error=%d", path, e);
        return false;
    }
    for (int k = 0; k < 2; ++k) {
        // A valid SID is at most 68 bytes (15 sub-authorities). An invalid
        // one stays all zero, which the look-up refuses as it refuses the
        // SID itself.
        if (!sids[k])
            continue;
        // present marks every SID the OS returned, even one too long or invalid to copy.
        out.present[k] = true;
        if (win::IsValidSid(sids[k]) && win::GetLengthSid(sids[k]) <= sizeof out.sid[k])
            std::memcpy(out.sid[k], sids[k], win::GetLengthSid(sids[k]));
    }
    win::LocalFree(sd);
    return true;
}

// Looks up the owner first, and the group only when the owner name was found, so an owner failure
// leaves group.text null too. An absent SID is passed as null.
void famOwnerNames(FamContext* ctx, const char16_t* path, FamOwnerSids& sids, FamAccountText& owner,
                   FamAccountText& group)
{
    owner.text = group.text = nullptr;
    if (accountText(ctx, path, sids.present[0] ? sids.sid[0] : nullptr,
                    "Unable to read owner name on \"%s\", OS error=%d", owner))
        accountText(ctx, path, sids.present[1] ? sids.sid[1] : nullptr,
                    "Unable to read group name on \"%s\", OS error=%d", group);
}

// Returns the owner record kept in the mount state when both SIDs are present and both arrays
// match, byte for byte, the ones it was kept under. *size is written only on such a hit; otherwise
// the result is null.
const uint8_t* famKeptOwnerRecord(FamContext* ctx, const FamOwnerSids& sids, uint32_t* size)
{
    const FamMountState* ms = ctx->mountState;
    if (!ms || !ms->ownerRecord || !sids.present[0] || !sids.present[1] ||
        std::memcmp(ms->ownerRecordSids, sids.sid, sizeof sids.sid) != 0)
        return nullptr;
    *size = ms->ownerRecordSize;
    return ms->ownerRecord;
}

// Drops the kept record; does nothing when the context has no mount state.
void famForgetOwnerRecord(FamContext* ctx)
{
    if (FamMountState* ms = ctx->mountState) {
        famFree(ctx, ms->ownerRecord);
        ms->ownerRecord = nullptr;
        ms->ownerRecordSize = 0;
    }
}

// Keeps a copy of blocks under the given SID pair. Without both SIDs, or without mount state,
// nothing is kept.
void famKeepOwnerRecord(FamContext* ctx, const FamOwnerSids& sids, const uint8_t* blocks, uint32_t size)
{
    FamMountState* ms = famMountState(ctx);
    if (!ms || !sids.present[0] || !sids.present[1])
        return;
    // The buffer is replaced only when the new record is longer than the last one kept.
    // ownerRecordSize is cleared first, so a failed allocation leaves neither record nor stale
    // size. A zero size still allocates 1 byte, because a null ownerRecord reads as no record.
    if (size > ms->ownerRecordSize || !ms->ownerRecord) {
        famFree(ctx, ms->ownerRecord);
        ms->ownerRecord = static_cast<uint8_t*>(famAlloc(ctx, size ? size : 1));
        ms->ownerRecordSize = 0;
        if (!ms->ownerRecord)
            return;
    }
    std::memcpy(ms->ownerRecord, blocks, size);
    ms->ownerRecordSize = size;
    // The SIDs are written last, after the data they key.
    std::memcpy(ms->ownerRecordSids, sids.sid, sizeof sids.sid);
}

namespace {

// Puts owner and group names into st. Security or look-up failures leave them null with OK; a
// memory failure returns an error with nothing left allocated.
FamRetCode ownerNames(FamContext* ctx, const char16_t* path, win::HANDLE h, FamStat* st)
{
    FamAccountText owner, group;
    FamOwnerSids sids;
    if (famOwnerSids(ctx, path, h, sids))
        famOwnerNames(ctx, path, sids, owner, group);
    // The record's members are not aligned: the names go through locals.
    void* ownerName = nullptr;
    void* groupName = nullptr;
    if (owner.text && !(ownerName = famDupW(ctx, owner.text))) {
        // For example, a 5-unit name reports (5 + 1) * 2 = 12 bytes requested.
        FAM_NOMEM(ctx, (famLenW(owner.text) + 1) * sizeof(char16_t));
        return ZEL_FAM_RC_ERR_MEM;
    }
    if (group.text && !(groupName = famDupW(ctx, group.text))) {
        // The owner copy is freed, so a memory failure leaves the record with neither name.
        famFree(ctx, ownerName);
        FAM_NOMEM(ctx, (famLenW(group.text) + 1) * sizeof(char16_t));
        return ZEL_FAM_RC_ERR_MEM;
    }
    st->ownerName = ownerName;
    st->groupName = groupName;
    return ZEL_FAM_RC_OK;
}

// The file-system type of the stat record, through the status table.
uint32_t filteredFsType(FamContext* ctx, uint32_t type, const std::string& fsName)
{
    // Maps the status to the reported type: status 1 keeps the type, 2 or 3 give 1000, and any
    // other status gives 0x7fffffff.
    uint32_t status = 0;
    FamRetCode rc = FamGetFsStatus(ctx, type, &status);
    if (rc == ZEL_FAM_RC_OK) {
        if (status == 1)
            return type;
        if (status == 2 || status == 3)
            return 1000;
        return 0x7fffffff;
    }
    // An unknown type with a known name is registered with status 3, which the branch above maps
    // to 1000 on later calls. A registration failure is only logged, and 1000 is returned anyway.
    if (rc == ZEL_FAM_RC_ERR_NOT_FOUND && !fsName.empty()) {
        rc = FamChangeFsStatus(ctx, fsName.c_str(), 3);
        if (rc != ZEL_FAM_RC_OK)
            FAM_LOG(ctx, 1, kDebug, "Unable to get File System status, FAM error=%d", rc);
    }
    return 1000;
}

} // namespace

// Fills st for a long-form path or, with given, for an object the caller has already opened. That
// object's handle and information are used as they are, and its handle is never closed here.
// winAttributes, when not null, receives the raw Windows attributes.
FamRetCode famStatObject(FamContext* ctx, const char16_t* path, uint32_t flags, FamStat* st,
                         uint32_t* winAttributes, const FamOpenedObject* given)
{
    std::memset(st, 0, sizeof *st);
    if ((flags & FAM_STAT_STUB) && !(flags & FAM_STAT_ATTRIBUTES)) {
        FAM_LOG(ctx, 1, kError, "Invalid flag=0x%x", flags);
        return ZEL_FAM_RC_ERR_PARAM;
    }
    const bool quick = (flags & FAM_STAT_QUICK) != 0;
    if (quick)
        flags &= ~(FAM_STAT_FSINFO | FAM_STAT_OWNER | FAM_STAT_STUB | FAM_STAT_NAME | FAM_STAT_IDS |
                   FAM_STAT_NO_ATIME_PROTECT);
    // Access-time protection needs a time method and a handle that this call opens; an object
    // opened by the caller is left alone.
    bool protect = !(flags & FAM_STAT_NO_ATIME_PROTECT) && ctx->timeMethod != 0 && !given;

    // The directory entry; a bare long-form drive root needs a backslash
    // (then p is that copy of the path). An object opened as itself is its
    // own entry.
    const char16_t* p = path;
    std::u16string withBackslash;
    win::WIN32_FILE_ATTRIBUTE_DATA fad;
    // The caller's by-handle information already holds everything GetFileAttributesExW would
    // return.
    if (given) {
        fad.dwFileAttributes = given->info.dwFileAttributes;
        fad.ftCreationTime = given->info.ftCreationTime;
        fad.ftLastAccessTime = given->info.ftLastAccessTime;
        fad.ftLastWriteTime = given->info.ftLastWriteTime;
        fad.nFileSizeHigh = given->info.nFileSizeHigh;
        fad.nFileSizeLow = given->info.nFileSizeLow;
    } else if (!win::GetFileAttributesExW(p, win::GetFileExInfoStandard, &fad)) {
        uint32_t e = win::GetLastError();
        const size_t len = famLenW(path);
        // Retries with a closing backslash on ERROR_INVALID_PARAMETER, as for a bare drive root. p
        // then names the copy, and every later open, find and volume query goes through p.
        if (e == win::ERROR_INVALID_PARAMETER && len && path[len - 1] != u'\\') {
            withBackslash.assign(path, len);
            withBackslash.push_back(u'\\');
            p = withBackslash.c_str();
            if (win::GetFileAttributesExW(p, win::GetFileExInfoStandard, &fad))
                e = 0;
            else
                e = win::GetLastError();
        }
        if (e) {
            FamRetCode rc = famFromWinError(e);
            if (rc != ZEL_FAM_RC_ERR_NOT_FOUND)
                FAM_LOG(ctx, 7, kDebug, "GetFileAttributesExW() failed on \"%s\" with OS error=%d",
                        famU8(path).c_str(), static_cast<int>(e));
            return rc;
        }
    }
    const uint32_t entryAttrs = fad.dwFileAttributes;
    const bool reparse = (entryAttrs & win::FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const bool offline = (entryAttrs & win::FILE_ATTRIBUTE_OFFLINE) != 0;
    const bool follow = !(flags & FAM_STAT_NOFOLLOW) && !offline;
    uint32_t linkFound = 0, stub = 0;
    // Opens the reparse point itself, with no sharing, only when names are wanted and the object
    // will be followed; linkFound later marks extendedInfo. Failures here are only logged.
    if (follow && (flags & FAM_STAT_NAME) && reparse) {
        win::HANDLE lh = win::CreateFileW(p, win::FILE_READ_ATTRIBUTES, 0, nullptr, win::OPEN_EXISTING,
                                          kOpenFlags | win::FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (lh == win::INVALID_HANDLE_VALUE) {
            FAM_LOG(ctx, 7, kDebug, "Unable to get reparse point info on \"%s\", FAM error=%d",
                    famU8(path).c_str(), famFromWinError(win::GetLastError()));
        } else {
            FamRetCode rc = famReadReparse(ctx, lh, flags, &linkFound, nullptr, &stub);
            if (rc != ZEL_FAM_RC_OK)
                FAM_LOG(ctx, 7, kDebug, "Unable to get reparse point info on \"%s\", FAM error=%d",
                        famU8(path).c_str(), rc);
            if (!win::CloseHandle(lh))
                FAM_LOG(ctx, 7, kDebug, "Unable to close handle on \"%s\", OS error=%d", famU8(path).c_str(),
                        static_cast<int>(win::GetLastError()));
        }
    }
    // Following opens the target; not following opens the link itself.
    const uint32_t openFlags = kOpenFlags | (follow ? 0 : win::FILE_FLAG_OPEN_REPARSE_POINT);

    win::HANDLE h = given ? given->handle : win::INVALID_HANDLE_VALUE;
    // A quick stat of a non-reparse object needs no handle, because fad already holds its facts.
    if (!given && (!quick || reparse)) {
        const uint32_t share = win::FILE_SHARE_READ | win::FILE_SHARE_WRITE;
        // Write-attributes access is asked for so that SetFileTime can protect the access time.
        h = win::CreateFileW(p, win::FILE_READ_ATTRIBUTES | win::FILE_WRITE_ATTRIBUTES, share, nullptr,
                             win::OPEN_EXISTING, openFlags, nullptr);
        if (h == win::INVALID_HANDLE_VALUE) {
            uint32_t e = win::GetLastError();
            // On either of these two OS errors the open is retried read-only. Protection is given
            // up, since the time could not be written.
            if (e == 5 || e == 19) {
                protect = false;
                h = win::CreateFileW(p, win::FILE_READ_ATTRIBUTES, share, nullptr, win::OPEN_EXISTING,
                                     openFlags, nullptr);
                e = h == win::INVALID_HANDLE_VALUE ? win::GetLastError() : 0;
            }
            if (e) {
                FAM_LOG(ctx, 1, kDebug, "CreateFileW() failed on \"%s\" with OS error=%d", famU8(path).c_str(),
                        static_cast<int>(e));
                return famFromWinError(e);
            }
        }
    }
    const bool opened = h != win::INVALID_HANDLE_VALUE;
    // Method 2 freezes the access time through the handle. Method 1 puts
    // back the last-access time only: writing back the modification time
    // could undo another writer's change between our read and our close.
    win::BY_HANDLE_FILE_INFORMATION hi{};
    bool haveInfo = false;
    if (given) {
        hi = given->info;
        haveInfo = true;
    } else if (opened) {
        haveInfo = win::GetFileInformationByHandle(h, &hi) != 0;
        if (!haveInfo)
            FAM_LOG(ctx, 1, kDebug, "GetFileInformationByHandle() failed on \"%s\" with OS error=%d",
                    famU8(path).c_str(), static_cast<int>(win::GetLastError()));
    }
    // Saved before anything done here can move the access time, preferring the handle's value.
    const win::FILETIME savedAccess = haveInfo ? hi.ftLastAccessTime : fad.ftLastAccessTime;
    const bool restoreAccess = opened && protect && ctx->timeMethod == 1;
    if (opened && protect && ctx->timeMethod == 2) {
        win::FILETIME keep{0xFFFFFFFFu, 0xFFFFFFFFu};
        win::SetFileTime(h, nullptr, &keep, nullptr);
    }
    // Must run on every return after the open, error returns included. It never closes the
    // caller's handle.
    auto closeHandle = [&]() {
        if (!opened || given)
            return;
        // Put the access time back only when it moved: writing it
        // needlessly would change the object's status-change time.
        win::BY_HANDLE_FILE_INFORMATION now{};
        if (restoreAccess && win::GetFileInformationByHandle(h, &now) &&
            ft64(now.ftLastAccessTime) != ft64(savedAccess))
            win::SetFileTime(h, nullptr, &savedAccess, nullptr);
        win::CloseHandle(h);
    };

    FamRetCode rc = ZEL_FAM_RC_OK;
    // Names are read through the handle, so a failed open, or a quick stat without one, gives no
    // names.
    if ((flags & FAM_STAT_OWNER) && opened) {
        rc = ownerNames(ctx, path, h, st);
        if (rc != ZEL_FAM_RC_OK) {
            closeHandle();
            return rc;
        }
    }
    uint32_t attrs = entryAttrs;
    uint64_t size = (static_cast<uint64_t>(fad.nFileSizeHigh) << 32) | fad.nFileSizeLow;
    uint64_t at = ft64(fad.ftLastAccessTime), mt = ft64(fad.ftLastWriteTime), ct = ft64(fad.ftCreationTime);
    // The handle's facts win over the entry's; when not following, these are the link's own.
    if (haveInfo) {
        attrs = hi.dwFileAttributes;
        size = (static_cast<uint64_t>(hi.nFileSizeHigh) << 32) | hi.nFileSizeLow;
        at = ft64(hi.ftLastAccessTime);
        mt = ft64(hi.ftLastWriteTime);
        ct = ft64(hi.ftCreationTime);
    }
    if (winAttributes)
        *winAttributes = attrs;
    // A link opened as itself: whether it stands for a directory is in the
    // directory entry.
    const bool dir = ((follow ? attrs : entryAttrs) & win::FILE_ATTRIBUTE_DIRECTORY) != 0;
    st->size = size;
    if (flags & FAM_STAT_ATTRIBUTES)
        st->attributes = famAttributesFromWin(attrs);
    if (flags & FAM_STAT_TIMES) {
        st->accessTime = famTimeFromFiletime(at);
        st->modificationTime = famTimeFromFiletime(mt);
        st->creationTime = famTimeFromFiletime(ct);
    }
    st->encoding = FAM_ENCODING_UTF16;
    if (!quick) {
        st->rawSize = size;
        // Ids come only from by-handle information; without it they stay zero.
        if ((flags & FAM_STAT_IDS) && haveInfo) {
            st->device = hi.dwVolumeSerialNumber;
            st->fileId = (static_cast<uint64_t>(hi.nFileIndexHigh) << 32) | hi.nFileIndexLow;
            st->linkCount = hi.nNumberOfLinks;
        }
    }
    if (flags & FAM_STAT_NAME) {
        if (linkFound)
            st->extendedInfo = dir ? 128 : 32;
        win::WIN32_FIND_DATAW fd;
        // Looked up through p, so a drive root is found with its added backslash.
        win::HANDLE fh = win::FindFirstFileW(p, &fd);
        if (fh == win::INVALID_HANDLE_VALUE) {
            FAM_LOG(ctx, 1, kDebug, "FindFirstFileW() failed on %s with OS error=%d", famU8(path).c_str(),
                    static_cast<int>(win::GetLastError()));
        } else {
            win::FindClose(fh);
            if (!(st->name = famDupW(ctx, fd.cFileName))) {
                closeHandle();
                FAM_NOMEM(ctx, famLenW(fd.cFileName) * 2 + 2);
                return ZEL_FAM_RC_ERR_MEM;
            }
        }
    }
    uint32_t isMountPoint = 0;
    char16_t* volumeName = nullptr;
    if (flags & FAM_STAT_FSINFO) {
        if (dir) {
            std::u16string withSlash = p;
            // GetVolumeNameForVolumeMountPointW needs a trailing backslash.
            if (withSlash.empty() || withSlash.back() != u'\\')
                withSlash.push_back(u'\\');
            char16_t vn[151];
            // One unit beyond the size passed is reserved in vn. Success marks the directory as a
            // mount point and keeps its volume name.
            if (win::GetVolumeNameForVolumeMountPointW(withSlash.c_str(), vn, 150)) {
                isMountPoint = 1;
                if (!(volumeName = famDupW(ctx, vn))) {
                    closeHandle();
                    FAM_NOMEM(ctx, famLenW(vn) * 2 + 2);
                    return ZEL_FAM_RC_ERR_MEM;
                }
            }
        }
        uint32_t type = 0x7fffffff, remote = 0;
        std::string fsName;
        // The path is a stat's long form already (p differs only by a
        // closing backslash, which formatting drops).
        FamRetCode mr = famMountLookup(ctx, path, nullptr, nullptr, &remote, &type, &fsName, nullptr, nullptr,
                                       true, haveInfo ? h : nullptr);
        if (mr == ZEL_FAM_RC_ERR_MEM) {
            famFree(ctx, volumeName);
            closeHandle();
            return mr;
        }
        if (mr == ZEL_FAM_RC_OK) {
            st->fsType = filteredFsType(ctx, type, fsName);
            st->remote = remote;
        } else {
            // Any failure other than memory gives fsType 1000 and leaves remote at 0.
            st->fsType = 1000;
        }
    }
    st->type = dir ? FAM_OBJ_DIR : FAM_OBJ_FILE;
    // Reparse data is read through the main handle only when the link itself was opened or stub
    // status was asked for. Its stub result is merged with the earlier one.
    if (opened && reparse && (!follow || (flags & FAM_STAT_STUB))) {
        uint32_t isLink = 0, isStub = 0;
        char16_t* target = nullptr;
        FamRetCode r2 = famReadReparse(ctx, h, flags, &isLink, (flags & FAM_STAT_LINK_TARGET) ? &target : nullptr,
                                       &isStub);
        if (r2 == ZEL_FAM_RC_ERR_MEM) {
            famFree(ctx, volumeName);
            closeHandle();
            return r2;
        }
        if (r2 != ZEL_FAM_RC_OK)
            FAM_LOG(ctx, 1, kDebug, "Unable to get reparse point information on \"%s\", FAM error=%d",
                    famU8(path).c_str(), r2);
        stub |= isStub;
        // An unfollowed link becomes a link record. Its volume name is dropped, because u holds
        // the target instead of directory members.
        if (isLink && !follow) {
            st->extendedInfo = dir ? 128 : 32;
            st->type = FAM_OBJ_LINK;
            famFree(ctx, volumeName);
            volumeName = nullptr;
            isMountPoint = 0;
            st->u.linkTarget = target;
        } else {
            famFree(ctx, target);
        }
    }
    // The stub bit is added only when attributes are reported.
    if (stub && (flags & FAM_STAT_ATTRIBUTES))
        st->attributes |= 0x800;
    // Closed before the record is finished, so any restore of the access time happens after all
    // reads.
    closeHandle();
    if (st->type != FAM_OBJ_FILE)
        st->size = 0;
    // The volume name is stored only for directories; for files and links it is freed, since u
    // holds nothing or the target there.
    if (st->type == FAM_OBJ_DIR) {
        st->u.dir.isMountPoint = isMountPoint;
        st->u.dir.volumeName = volumeName;
    } else {
        famFree(ctx, volumeName);
    }
    return ZEL_FAM_RC_OK;
}

extern "C" ZEL_EXPORT FamRetCode FamStatObjWC(FamContext* ctx, const char16_t* path, uint32_t flags, FamStat* st)
{
    FAM_CHECK_CTX(ctx);
    if (!path || !st) {
        FAM_LOG(ctx, 1, kError, "Invalid pointer");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    // Cleared before anything can fail: callers free the record whatever
    // the answer.
    std::memset(st, 0, sizeof *st);
    std::u16string lp;
    // Converted to the long form famStatObject expects; a failure leaves the record cleared.
    FamRetCode rc = famFormatCopy(ctx, path, lp);
    if (rc != ZEL_FAM_RC_OK)
        return rc;
    return famStatObject(ctx, lp.c_str(), flags, st);
}

extern "C" ZEL_EXPORT FamRetCode FamStatObjMB(FamContext* ctx, const char* path, uint32_t flags, FamStat* st)
{
    FAM_CHECK_CTX(ctx);
    if (!path || !st) {
        FAM_LOG(ctx, 1, kError, "Invalid pointer");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    std::memset(st, 0, sizeof *st);
    // Converts the path to UTF-16 and calls FamStatObjWC. If that fails, the strings stay UTF-16
    // for the caller to free; otherwise every string is converted to UTF-8.
    FamRetCode rc = famWithUtf16(ctx, path, [&](const char16_t* w) { return FamStatObjWC(ctx, w, flags, st); });
    if (rc != ZEL_FAM_RC_OK)
        return rc;
    return famStatToUtf8(ctx, st);
}
