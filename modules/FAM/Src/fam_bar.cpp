// Backup handles: open, close, standard data, object times and status, the
// lent compression buffer.
#include <algorithm>
#include <cstring>
#include <string>

#include "fam_bar_internal.h"
#include "zel/win/backup.h"

#define FAM_SRC "fam_bar.cpp"

namespace {

constexpr uint32_t kMaxPathUnits = 32769;
constexpr uint64_t kOneSecond = 10000000ull; // in 100 ns

FamBarState* st(FamBarHandle* h) { return h->bar; }

void setTimes(FamContext* ctx, FamBarHandle* h)
{
    FamBarState* s = st(h);
    win::FILETIME c{static_cast<uint32_t>(s->infoCreation), static_cast<uint32_t>(s->infoCreation >> 32)};
    win::FILETIME a{static_cast<uint32_t>(s->infoAccess), static_cast<uint32_t>(s->infoAccess >> 32)};
    win::FILETIME w{static_cast<uint32_t>(s->infoWrite), static_cast<uint32_t>(s->infoWrite >> 32)};
    // A read handle under time method 1 puts back the access time only:
    // writing back the modification time read at open could hide a change
    // another process made meanwhile.
    bool ok = s->accessOnly ? win::SetFileTime(h->file, nullptr, &a, nullptr)
                            : win::SetFileTime(h->file, &c, &a, &w);
    if (!ok)
        FAM_LOG(ctx, 2, kError, "Unable to set original times on \"%s\", OS error=%d", famU8(h->path).c_str(),
                static_cast<int>(win::GetLastError()));
}

// The stored attribute bits of the layer (read-only, hidden, system,
// archive, temporary, offline).
constexpr uint32_t kSettable = 0x1 | 0x2 | 0x4 | 0x20 | 0x100 | 0x1000;

// Through the open handle: the attributes go to the object this handle
// restored, never to what its path may lead to by now.
// madeHere: the handle created the object and this layer changed it by no
// other route since, so the Windows layer may answer its attributes from
// what the handle did.
void setAttributes(FamContext* ctx, FamBarHandle* h, uint32_t attrs, bool madeHere = false)
{
    // Nothing is stored when the object already shows these bits: a file
    // restored with its mode keeps no extra attribute. The look goes through
    // the handle too, so it sees the object the set below goes to.
    win::DWORD made = 0;
    if (madeHere && win::GetCreatedFileAttributes(h->file, &made)) {
        if ((made & kSettable) == (attrs & kSettable))
            return;
    } else {
        win::BY_HANDLE_FILE_INFORMATION now{};
        if (win::GetFileInformationByHandle(h->file, &now) &&
            (now.dwFileAttributes & kSettable) == (attrs & kSettable))
            return;
    }
    win::FILE_BASIC_INFO info{};
    info.FileAttributes = (attrs & kSettable) ? attrs & kSettable : win::FILE_ATTRIBUTE_NORMAL;
    if (!win::SetFileInformationByHandle(h->file, win::FileBasicInfo, &info, sizeof info))
        FAM_LOG(ctx, 2, kDebug, "Unable to set original attributes on \"%s\", OS error=%d",
                famU8(h->path).c_str(), static_cast<int>(win::GetLastError()));
}

// A reservation ahead of the data that the data did not fill is given
// back: the file ends at its last byte written, or where it ended before.
void giveBackReservation(FamContext* ctx, FamBarHandle* h)
{
    FamBarState* s = st(h);
    if (!s->reservedTo || s->sparseWritten)
        return;
    const uint64_t end = std::max(s->dataEnd, s->reservedFrom);
    if (end >= s->reservedTo)
        return;
    win::LARGE_INTEGER d;
    d.QuadPart = static_cast<int64_t>(end);
    if (!win::SetFilePointerEx(h->file, d, nullptr, win::FILE_BEGIN) || !win::SetEndOfFile(h->file))
        FAM_LOG(ctx, 2, kError, "Unable to release disk space beyond %llu on file \"%s\", OS error=%d",
                static_cast<unsigned long long>(end), famU8(h->path).c_str(), static_cast<int>(win::GetLastError()));
}

constexpr uint32_t kReadAccess = win::FILE_READ_DATA | win::FILE_READ_ATTRIBUTES | win::FILE_READ_EA |
                                 win::READ_CONTROL | win::SYNCHRONIZE | win::FILE_WRITE_ATTRIBUTES;

// Opens the object of a read handle; without the right to set its times
// (5 or 19) it is opened again without it and *timesAllowed is cleared.
// Time method 2 freezes the access time from the open on.
win::HANDLE openData(FamContext* ctx, FamBarHandle* h, const char16_t* lp, uint32_t access, uint32_t oflags,
                     bool* timesAllowed)
{
    const uint32_t share = win::FILE_SHARE_READ | win::FILE_SHARE_WRITE;
    const uint32_t keep =
        !(h->flags & FAM_BAR_LEAVE_TIMES) && ctx->timeMethod == 2 ? win::FILE_FLAG_KEEP_ACCESS_TIME : 0;
    *timesAllowed = true;
    win::HANDLE f = win::CreateFileW(lp, access, share, nullptr, win::OPEN_EXISTING, oflags | keep, nullptr);
    if (f == win::INVALID_HANDLE_VALUE && (win::GetLastError() == 5 || win::GetLastError() == 19)) {
        *timesAllowed = false;
        f = win::CreateFileW(lp, access & ~win::FILE_WRITE_ATTRIBUTES, share, nullptr, win::OPEN_EXISTING, oflags,
                             nullptr);
    }
    return f;
}

// An object that is neither a directory, a link, a reparse point, offline
// nor encrypted is opened for its data at once and described through that
// handle: one open where describing and reading took two. Anything else
// (or an open that fails) is closed again and left to the general road,
// which looks at the object before it opens it.
bool openPlain(FamContext* ctx, FamBarHandle* h, const char16_t* lp, uint32_t oflags, FamOpenedObject* out,
               bool* timesAllowed)
{
    if (h->flags & FAM_BAR_FOLLOW)
        return false; // what a link leads to is known only after looking at the link
    win::HANDLE f = openData(ctx, h, lp, kReadAccess, oflags | win::FILE_FLAG_OPEN_REPARSE_POINT, timesAllowed);
    if (f == win::INVALID_HANDLE_VALUE)
        return false;
    constexpr uint32_t kNotPlain = win::FILE_ATTRIBUTE_DIRECTORY | win::FILE_ATTRIBUTE_REPARSE_POINT |
                                   win::FILE_ATTRIBUTE_OFFLINE | win::FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS |
                                   win::FILE_ATTRIBUTE_ENCRYPTED;
    if (!win::GetFileInformationByHandle(f, &out->info) || (out->info.dwFileAttributes & kNotPlain)) {
        win::CloseHandle(f);
        return false;
    }
    out->handle = f;
    return true;
}

FamRetCode openForRead(FamContext* ctx, FamBarHandle* h, const char16_t* lp)
{
    FamBarState* s = st(h);
    // The owner's and group's names travel only in their own record: they
    // are looked up through the open handle when that record is made, and
    // never by a handle that does not send it.
    uint32_t sflags = FAM_STAT_FSINFO | FAM_STAT_STUB | FAM_STAT_ATTRIBUTES | FAM_STAT_TIMES | FAM_STAT_LINK_TARGET;
    if (!(h->flags & FAM_BAR_FOLLOW))
        sflags |= FAM_STAT_NOFOLLOW;
    if (h->flags & FAM_BAR_LEAVE_TIMES)
        sflags |= FAM_STAT_NO_ATIME_PROTECT;
    uint32_t oflags = win::FILE_FLAG_BACKUP_SEMANTICS;
    if (!(h->flags & FAM_BAR_FOLLOW))
        oflags |= win::FILE_FLAG_OPEN_REPARSE_POINT;
    oflags |= (h->flags & FAM_BAR_RANDOM) ? win::FILE_FLAG_RANDOM_ACCESS : win::FILE_FLAG_SEQUENTIAL_SCAN;
    if (h->flags & FAM_BAR_NO_BUFFERING)
        oflags |= win::FILE_FLAG_NO_BUFFERING;
    // The attribute word comes with the description: the open handle needs
    // not be asked for it again.
    uint32_t winAttributes = 0;
    bool timesAllowed = true;
    FamOpenedObject plain{};
    const bool opened = openPlain(ctx, h, lp, oflags, &plain, &timesAllowed);
    FamRetCode rc = famStatObject(ctx, lp, sflags, &s->stat, &winAttributes, opened ? &plain : nullptr);
    if (rc != ZEL_FAM_RC_OK) {
        if (opened)
            win::CloseHandle(plain.handle);
        FamFreeStatMemory(ctx, &s->stat);
        FAM_LOG(ctx, 2, kDebug, "Unable to get object information, FAM error=%d", rc);
        return rc;
    }
    s->statStrings = 1;
    win::HANDLE f = plain.handle;
    if (!opened) {
        uint32_t access = kReadAccess;
        if (!(h->flags & FAM_BAR_RECALL) && (s->stat.attributes & (0x400 | 0x800))) {
            oflags |= win::FILE_FLAG_OPEN_REPARSE_POINT;
            if (s->stat.remote == 1)
                h->flags |= FAM_BAR_DATA_IN_STREAMS;
        }
        if (s->stat.attributes & 0x10)
            access &= ~win::FILE_READ_DATA;
        if (s->stat.type != FAM_OBJ_FILE)
            access &= ~win::FILE_READ_DATA; // directories and links are read through their streams
        f = openData(ctx, h, lp, access, oflags, &timesAllowed);
        if (f == win::INVALID_HANDLE_VALUE) {
            uint32_t e = win::GetLastError();
            FAM_LOG(ctx, 2, kDebug, "Unable to open the file \"%s\", OS error=%d", famU8(lp).c_str(),
                    static_cast<int>(e));
            FamFreeStatMemory(ctx, &s->stat);
            return famFromWinError(e);
        }
    }
    h->file = f;
    if (!(h->flags & FAM_BAR_LEAVE_TIMES) && timesAllowed) {
        if (ctx->timeMethod == 1) {
            h->restoreTimes = 1;
            s->accessOnly = 1;
        } else if (ctx->timeMethod == 2) {
            win::FILETIME keep{0xFFFFFFFFu, 0xFFFFFFFFu}; // frozen at the open already: nothing more to do
            win::SetFileTime(f, nullptr, &keep, nullptr);
        }
    }
    s->infoAttributes = winAttributes;
    s->infoCreation = famUsToFiletime(s->stat.creationTime);
    s->infoAccess = famUsToFiletime(s->stat.accessTime);
    s->infoWrite = famUsToFiletime(s->stat.modificationTime);
    h->attributesKnown = 1;
    return ZEL_FAM_RC_OK;
}

// Opens the object of a write handle at its first data write.
FamRetCode openForWrite(FamContext* ctx, FamBarHandle* h)
{
    FamBarState* s = st(h);
    const uint32_t hint = (h->flags & FAM_BAR_RANDOM) ? win::FILE_FLAG_RANDOM_ACCESS : win::FILE_FLAG_SEQUENTIAL_SCAN;
    if (s->isPipe) {
        win::HANDLE f = win::CreateFileW(h->path, win::GENERIC_WRITE, win::FILE_SHARE_READ, nullptr, win::OPEN_ALWAYS,
                                         win::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (f == win::INVALID_HANDLE_VALUE) {
            uint32_t e = win::GetLastError();
            FAM_LOG(ctx, 2, kError, "Unable to open the pipe \"%s\", OS error=%d", famU8(h->path).c_str(),
                    static_cast<int>(e));
            return famFromWinError(e);
        }
        h->file = f;
        h->restoreTimes = 0;
        return ZEL_FAM_RC_OK;
    }
    FamStat found;
    uint32_t sflags = FAM_STAT_QUICK | FAM_STAT_ATTRIBUTES | FAM_STAT_NOFOLLOW;
    if (!(h->flags & FAM_BAR_LEAVE_TIMES))
        sflags |= FAM_STAT_TIMES;
    FamRetCode rc = famStatObject(ctx, h->path, sflags, &found);
    bool exists = rc == ZEL_FAM_RC_OK;
    uint32_t disposition = win::CREATE_ALWAYS;
    if (rc != ZEL_FAM_RC_OK && rc != ZEL_FAM_RC_ERR_NOT_FOUND) {
        FAM_LOG(ctx, 2, kError, "Unable to restore data on object \"%s\"", famU8(h->path).c_str());
        return rc;
    }
    if (exists) {
        if (found.attributes & 0x1) {
            if (!win::SetFileAttributesW(h->path, 0x20))
                FAM_LOG(ctx, 2, kDebug, "Unable to clear READONLY flag on object \"%s\"", famU8(h->path).c_str());
        }
        if (!(h->flags & FAM_BAR_LEAVE_TIMES) && !h->restoreTimes) {
            s->infoAccess = famUsToFiletime(found.accessTime);
            s->infoWrite = famUsToFiletime(found.modificationTime);
            s->infoCreation = famUsToFiletime(found.creationTime);
            h->restoreTimes = 1;
        }
        if (found.type == FAM_OBJ_FILE) {
            disposition = (h->flags & FAM_BAR_KEEP_EXISTING) ? win::OPEN_ALWAYS : win::CREATE_ALWAYS;
        } else {
            rc = FamDeleteObjWC(ctx, h->path, 1, 1, nullptr);
            if (rc != ZEL_FAM_RC_OK) {
                FAM_LOG(ctx, 2, kError, "Unable to delete \"%s\", OS error=%d", famU8(h->path).c_str(),
                        static_cast<int>(rc));
                FamFreeStatMemory(ctx, &found);
                return rc;
            }
            exists = false;
        }
        FamFreeStatMemory(ctx, &found);
    }
    win::HANDLE f = win::CreateFileW(h->path, win::GENERIC_READ | win::GENERIC_WRITE | win::WRITE_DAC | win::WRITE_OWNER,
                                     win::FILE_SHARE_READ, nullptr, disposition, win::FILE_FLAG_BACKUP_SEMANTICS | hint,
                                     nullptr);
    if (f == win::INVALID_HANDLE_VALUE && win::GetLastError() == 5)
        f = win::CreateFileW(h->path, win::GENERIC_READ | win::GENERIC_WRITE, win::FILE_SHARE_READ, nullptr,
                             disposition, win::FILE_FLAG_BACKUP_SEMANTICS | hint, nullptr);
    if (f == win::INVALID_HANDLE_VALUE) {
        uint32_t e = win::GetLastError();
        h->attributesKnown = 0;
        h->restoreTimes = 0;
        if (e == win::ERROR_PATH_NOT_FOUND)
            return ZEL_FAM_RC_ERR_NO_PATH;
        FAM_LOG(ctx, 2, kError, "Unable to open the file \"%s\", OS error=%d", famU8(h->path).c_str(),
                static_cast<int>(e));
        return famFromWinError(e);
    }
    h->file = f;
    if (ctx->actionCb) {
        ctx->actionInfo.action = 2;
        ctx->actionInfo.handle = h;
        ctx->actionInfo.systemHandle = f;
        ctx->actionCb(ctx->actionUserData, &ctx->actionInfo);
    }
    if (!exists)
        s->created = 1;
    return ZEL_FAM_RC_OK;
}

} // namespace

bool famBarIsPipePath(const char16_t* p)
{
    return p && famStartsWithNoCase(p, u"\\\\.\\pipe\\");
}

FamRetCode famBarGrow(FamContext* ctx, FamBarHandle* h, uint64_t size)
{
    if (size <= h->bufferSize && h->buffer)
        return ZEL_FAM_RC_OK;
    if (size > 0xFFFFFFFFull) {
        FAM_NOMEM(ctx, size);
        return ZEL_FAM_RC_ERR_MEM;
    }
    void* b = famRealloc(ctx, h->buffer, size ? size : 1);
    if (!b) {
        FAM_NOMEM(ctx, size);
        return ZEL_FAM_RC_ERR_MEM;
    }
    h->buffer = b;
    h->bufferSize = static_cast<uint32_t>(size);
    return ZEL_FAM_RC_OK;
}

void famBarFreeStat(FamContext* ctx, FamBarHandle* h)
{
    FamBarState* s = h->bar;
    if (s && s->statStrings) {
        FamFreeStatMemory(ctx, &s->stat);
        s->statStrings = 0;
    }
}

void famFreeBarState(FamContext* ctx, FamBarHandle* h)
{
    if (!h->bar)
        return;
    famFree(ctx, h->bar->pathSpare);
    famFree(ctx, h->bar->ahead);
    famFree(ctx, h->bar->carriedSecurity);
    famFree(ctx, h->bar->linkTarget);
    famFree(ctx, h->bar);
    h->bar = nullptr;
}

void famBarDropReadAhead(FamBarHandle* h)
{
    if (h->bar) {
        h->bar->aheadFill = 0;
        h->bar->aheadPos = 0;
    }
}

namespace {

// With FAM_BAR_READ_AHEAD, pieces of standard data below this size are read
// through a block of the record: one system call for many small pieces (the
// digests read 1 KiB at a time).
constexpr uint32_t kSmallPiece = 65536;
constexpr uint32_t kAheadBlock = 131072;

// Copies what the block still holds, up to size bytes; returns the count.
uint32_t takeReadAhead(FamBarState* s, uint8_t* buffer, uint32_t size)
{
    const uint32_t n = std::min(size, s->aheadFill - s->aheadPos);
    if (n > 0) {
        std::memcpy(buffer, s->ahead + s->aheadPos, n);
        s->aheadPos += n;
    }
    return n;
}

FamRetCode readFailed(FamContext* ctx, FamBarHandle* h)
{
    famBarDropReadAhead(h);
    FAM_LOG(ctx, 2, kError, "Unable to read the file  \"%s\", OS error=%d", famU8(h->path).c_str(),
            static_cast<int>(win::GetLastError()));
    return ZEL_FAM_RC_UNDEFINED_ERR;
}

} // namespace

extern "C" {

ZEL_EXPORT FamRetCode FamBarOpenWC(FamContext* ctx, const char16_t* path, uint32_t access, FamBarOpenFlags flags,
                                   FamBarHandle** out)
{
    FAM_CHECK_CTX(ctx);
    if (!out || !path) {
        FAM_LOG(ctx, 1, kError, "Invalid parameters");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    *out = nullptr;
    if (flags & FAM_BAR_OPEN_ACCESS_ALIAS)
        flags |= FAM_BAR_OPEN_ACCESS;
    if (access != 1 && access != 2) {
        FAM_LOG(ctx, 2, kError, "Invalid access requested: %d", static_cast<int>(access));
        return ZEL_FAM_RC_ERR_PARAM;
    }
    FamBarHandle* h = nullptr;
    FamRetCode rc = famTakeHandle(ctx, &h);
    if (rc != ZEL_FAM_RC_OK) {
        FAM_LOG(ctx, 2, kError, "Unable to allocate handle, retcode = %d", rc);
        return rc;
    }
    // A record from the cache keeps only its buffers: everything else is
    // cleared, so nothing of its last object (link target, strings) can be
    // freed twice or reused.
    if (!h->bar) {
        h->bar = static_cast<FamBarState*>(famCalloc(ctx, sizeof(FamBarState)));
        if (!h->bar) {
            FAM_NOMEM(ctx, sizeof(FamBarState));
            famGiveHandle(ctx, h);
            return ZEL_FAM_RC_ERR_MEM;
        }
    } else {
        famFree(ctx, h->bar->linkTarget);
        famFree(ctx, h->bar->carriedSecurity);
        char16_t* spare = h->bar->pathSpare;
        const size_t spareUnits = h->bar->pathSpareUnits;
        uint8_t* ahead = h->bar->ahead;
        std::memset(h->bar, 0, sizeof(FamBarState));
        h->bar->pathSpare = spare;
        h->bar->pathSpareUnits = spareUnits;
        h->bar->ahead = ahead;
    }
    famFree(ctx, h->path);
    h->path = nullptr;
    h->file = nullptr;
    h->attributesKnown = 0;
    h->restoreTimes = 0;
    h->flags = flags;
    FamBarState* s = h->bar;
    s->access = access;

    char16_t* lp = nullptr;
    uint32_t allocated = 0;
    // A clean drive path goes straight into the block the record kept from
    // its last object when it fits there: FormatPath's result, no new block.
    if (s->pathSpare && famFormatCleanInto(path, s->pathSpare, s->pathSpareUnits)) {
        lp = s->pathSpare;
        allocated = 1;
        s->pathSpare = nullptr;
        s->pathSpareUnits = 0;
    } else {
        rc = FormatPath(ctx, path, 1, &lp, &allocated);
    }
    if (rc != ZEL_FAM_RC_OK) {
        famGiveHandle(ctx, h);
        FAM_LOG(ctx, 2, kError, "Unable to test path format");
        return rc;
    }
    size_t len = famLenW(lp) + 1;
    if (len > kMaxPathUnits) {
        if (allocated)
            famFree(ctx, lp);
        famGiveHandle(ctx, h);
        FAM_LOG(ctx, 2, kError, "Path name too long (%d)", static_cast<int>(len));
        return ZEL_FAM_RC_ERR_NO_BUF;
    }
    h->path = allocated ? lp : famDupW(ctx, lp);
    if (!h->path) {
        famGiveHandle(ctx, h);
        FAM_NOMEM(ctx, len * 2);
        return ZEL_FAM_RC_ERR_MEM;
    }
    s->isPipe = famBarIsPipePath(h->path);
    if (access == 1) {
        rc = openForRead(ctx, h, h->path);
        if (rc != ZEL_FAM_RC_OK) {
            famFree(ctx, h->path);
            h->path = nullptr;
            famGiveHandle(ctx, h);
            return rc;
        }
    } else {
        s->sourcePlatform = 0x7fffffff;
        if (flags & FAM_BAR_CREATE_AT_OPEN) {
            const uint32_t hint =
                (flags & FAM_BAR_RANDOM) ? win::FILE_FLAG_RANDOM_ACCESS : win::FILE_FLAG_SEQUENTIAL_SCAN;
            win::HANDLE f = win::CreateFileW(h->path,
                                             win::GENERIC_READ | win::GENERIC_WRITE | win::WRITE_DAC | win::WRITE_OWNER,
                                             win::FILE_SHARE_READ, nullptr, win::CREATE_NEW,
                                             win::FILE_FLAG_BACKUP_SEMANTICS | hint, nullptr);
            if (f == win::INVALID_HANDLE_VALUE && win::GetLastError() == 5)
                f = win::CreateFileW(h->path, win::GENERIC_READ | win::GENERIC_WRITE, win::FILE_SHARE_READ, nullptr,
                                     win::CREATE_NEW, win::FILE_FLAG_BACKUP_SEMANTICS | hint, nullptr);
            if (f == win::INVALID_HANDLE_VALUE) {
                uint32_t e = win::GetLastError();
                famFree(ctx, h->path);
                h->path = nullptr;
                famGiveHandle(ctx, h);
                if (e == win::ERROR_PATH_NOT_FOUND)
                    return ZEL_FAM_RC_ERR_NO_PATH;
                rc = famFromWinError(e);
                if (rc != ZEL_FAM_RC_ERR_EXIST)
                    FAM_LOG(ctx, 2, kError, "Unable to open the file \"%s\", OS error=%d", famU8(path).c_str(),
                            static_cast<int>(e));
                return rc;
            }
            h->file = f;
            s->created = 1;
            if (ctx->actionCb) {
                ctx->actionInfo.action = 2;
                ctx->actionInfo.handle = h;
                ctx->actionInfo.systemHandle = f;
                ctx->actionCb(ctx->actionUserData, &ctx->actionInfo);
            }
        }
    }
    s->streamId = s->stat.type == FAM_OBJ_LINK ? FAM_STREAM_LINK_TARGET
                  : (access == 1 && s->stat.fsType == 1000) ? FAM_STREAM_PORTABLE_STAT
                                                            : FAM_STREAM_STAT;
    s->rewindPending = 1;
    *out = h;
    return ZEL_FAM_RC_OK;
}

ZEL_EXPORT FamRetCode FamBarOpenMB(FamContext* ctx, const char* path, uint32_t access, FamBarOpenFlags flags,
                                   FamBarHandle** out)
{
    FAM_CHECK_CTX(ctx);
    if (!path || !out) {
        FAM_LOG(ctx, 1, kError, "Invalid parameters");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    // A usual path is converted on the stack: its UTF-16 form has no more
    // units than its UTF-8 form has bytes, so it fits and the converter is
    // called once, as for an allocated result.
    char16_t local[1024];
    char16_t* w = nullptr;
    FamRetCode rc = ZEL_FAM_RC_ERR_NO_BUF;
    if (std::strlen(path) < std::size(local)) {
        uint32_t size = sizeof local;
        rc = famToUtf16In(ctx, path, local, &size);
        if (rc == ZEL_FAM_RC_OK)
            w = local;
    }
    if (rc == ZEL_FAM_RC_ERR_NO_BUF)
        rc = famToUtf16(ctx, path, &w);
    if (rc != ZEL_FAM_RC_OK) {
        FAM_LOG(ctx, 1, kError, "Unable to convert string into UTF16, FAM error=%d", rc);
        return rc;
    }
    rc = FamBarOpenWC(ctx, w, access, flags, out);
    if (w != local)
        famFree(ctx, w);
    return rc;
}

ZEL_EXPORT FamRetCode FamBarClose(FamContext* ctx, FamBarHandle* h)
{
    FAM_CHECK_CTX(ctx);
    if (!h || !h->bar) {
        FAM_LOG(ctx, 2, kError, "Invalid handle");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    FamBarState* s = h->bar;
    famFree(ctx, s->linkTarget);
    s->linkTarget = nullptr;
    famFree(ctx, s->carriedSecurity);
    s->carriedSecurity = nullptr;
    if (s->compBuffer)
        FamReleaseCompBuffer(ctx, h);
    bool timesMoved = false;
    // A file this handle created keeps no compression or encryption state
    // to take off, so the object state below changes nothing by path: what
    // the handle did is all that was done to it (the path calls of a kept
    // object or of those states make the look at close a live one).
    const bool madeHere = s->created && !(s->infoAttributes & (0x800 | 0x4000));
    if (s->access == 1 && s->raw) {
        // Raw export: the object handle was closed for the transfer.
        famRawEnd(ctx, h);
        famRawReopenForTimes(ctx, h);
    } else if (s->access == 1) {
        if (s->backupContext) {
            uint32_t n = 0;
            win::BackupRead(h->file, nullptr, 0, &n, 1, 0, &s->backupContext);
            s->backupContext = nullptr;
        }
    } else if ((h->flags & FAM_BAR_UNDO_FAILED) && s->writeInProgress) {
        famRawEnd(ctx, h);
        if (s->backupContext) {
            uint32_t n = 0;
            win::BackupWrite(h->file, nullptr, 0, &n, 1, 0, &s->backupContext);
            s->backupContext = nullptr;
        }
        if (s->created) {
            if (h->file)
                win::CloseHandle(h->file);
            h->file = nullptr;
            h->restoreTimes = 0;
            const bool dir = s->stat.type == FAM_OBJ_DIR;
            if (!(dir ? win::RemoveDirectoryW(h->path) : win::DeleteFileW(h->path)))
                FAM_LOG(ctx, 1, kError,
                        dir ? "RemoveDirectoryW() failed on \"%s\" with OS error=%d"
                            : "DeleteFileW() failed on \"%s\" with OS error=%d",
                        famU8(h->path).c_str(), static_cast<int>(win::GetLastError()));
        } else {
            FamBarHandle* hp = h;
            FamRetCode rc = FamTruncateWC(ctx, nullptr, &hp, 0);
            if (rc != ZEL_FAM_RC_OK)
                FAM_LOG(ctx, 1, kError, "Fail to truncate file \"%s\" retcode=%d", famU8(h->path).c_str(), rc);
            s->infoAccess -= kOneSecond;
            s->infoWrite -= kOneSecond;
            s->infoCreation -= kOneSecond;
            timesMoved = true;
            // The failed write stopped the times from being restored; the
            // emptied object still gets its times, one second earlier, so
            // the next pass sees it changed.
            if (!(h->flags & FAM_BAR_LEAVE_TIMES) && s->infoWrite)
                h->restoreTimes = 1;
        }
    } else if (s->raw) {
        // Raw import: ending the pipe lets the worker finish the file. The
        // object is opened again as itself for its attributes and times.
        famRawEnd(ctx, h);
        const bool attrs = !s->foreign && h->attributesKnown && s->stat.type != FAM_OBJ_LINK;
        famRawReopenForTimes(ctx, h, attrs);
        if (attrs && h->file)
            setAttributes(ctx, h, s->infoAttributes & ~0x4e10u);
    } else if (h->file && !s->isPipe) {
        if (s->backupContext) {
            uint32_t n = 0;
            win::BackupWrite(h->file, nullptr, 0, &n, 1, 0, &s->backupContext);
            s->backupContext = nullptr;
        }
        // A link restored or met keeps no attributes, sparse, compression or
        // encryption state of its own here: nothing of that may reach what
        // it points to. What the handle opened decides, whatever a later
        // record said.
        if (!s->foreign && h->attributesKnown && s->stat.type != FAM_OBJ_LINK && !s->fileIsLink) {
            uint32_t attrs = s->infoAttributes & ~0x4e10u;
            if (s->stat.attributes & 0x800)
                attrs |= 0x1000;
            if (attrs & 0x1) {
                s->readOnlyHeld = 1;
                attrs &= ~0x1u;
            }
            if (s->stat.type == FAM_OBJ_FILE)
                giveBackReservation(ctx, h);
            famRestoreObjectState(ctx, h);
            if (!s->readOnlyHeld)
                setAttributes(ctx, h, attrs, madeHere);
        } else if (s->stat.type == FAM_OBJ_FILE && !s->fileIsLink) {
            giveBackReservation(ctx, h);
        }
    }
    if (s->objectStatus != 0 && !timesMoved) {
        s->infoAccess -= kOneSecond;
        s->infoWrite -= kOneSecond;
        s->infoCreation -= kOneSecond;
    }
    if (h->file) {
        if (h->restoreTimes)
            setTimes(ctx, h);
        // The held-back read-only bit goes last, through the same handle.
        if (s->readOnlyHeld)
            setAttributes(ctx, h, (s->infoAttributes & ~0x4e10u) | 0x1, madeHere);
        if (!win::CloseHandle(h->file))
            FAM_LOG(ctx, 2, kError, "Unable to close the file \"%s\", OS error=%d", famU8(h->path).c_str(),
                    static_cast<int>(win::GetLastError()));
        h->file = nullptr;
    }
    famBarFreeStat(ctx, h);
    // The path's block stays with the record for its next object.
    if (h->path) {
        famFree(ctx, s->pathSpare);
        s->pathSpare = h->path;
        s->pathSpareUnits = famLenW(h->path) + 1;
    }
    h->path = nullptr;
    famGiveHandle(ctx, h);
    return ZEL_FAM_RC_OK;
}

ZEL_EXPORT FamRetCode FamBarReadStandardData(FamContext* ctx, FamBarHandle* h, uint8_t* buffer, uint32_t size,
                                             uint64_t* offset, uint32_t* read)
{
    return famBarReadData(ctx, h, buffer, size, offset, read, h && (h->flags & FAM_BAR_READ_AHEAD));
}

} // extern "C"

FamRetCode famBarReadData(FamContext* ctx, FamBarHandle* h, uint8_t* buffer, uint32_t size, uint64_t* offset,
                          uint32_t* read, bool readAhead)
{
    FAM_CHECK_CTX(ctx);
    if (!h || !h->bar || !read || (!buffer && size)) {
        FAM_LOG(ctx, 2, kError, "Invalid handle");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    *read = 0;
    FamBarState* s = h->bar;
    if (s->stat.type != FAM_OBJ_FILE)
        return ZEL_FAM_RC_OK;
    if (!(h->flags & FAM_BAR_RECALL) && (s->stat.attributes & (0x400 | 0x800)))
        return ZEL_FAM_RC_OK;
    if ((h->flags & FAM_BAR_RAW_ENCRYPTED) && (s->stat.attributes & 0x10))
        return famRawRead(ctx, h, buffer, size, read);
    if (s->rewindPending || offset) {
        famBarDropReadAhead(h);
        win::LARGE_INTEGER d;
        d.QuadPart = offset ? static_cast<int64_t>(*offset) : 0;
        if (!win::SetFilePointerEx(h->file, d, nullptr, win::FILE_BEGIN)) {
            if (offset)
                FAM_LOG(ctx, 2, kError, "Unable to set move file pointer, OS error=%d",
                        static_cast<int>(win::GetLastError()));
            else
                FAM_LOG(ctx, 2, kError, "Unable to set file pointer at the begining of the file \"%s\", OS error=%d",
                        famU8(h->path).c_str(), static_cast<int>(win::GetLastError()));
            return ZEL_FAM_RC_UNDEFINED_ERR;
        }
        s->rewindPending = 0;
    }
    // What was read ahead goes first; a small piece reads ahead again.
    uint32_t done = takeReadAhead(s, buffer, size);
    while (done < size) {
        if (readAhead && size < kSmallPiece && !s->isPipe && (done == 0 || s->aheadFill == kAheadBlock)) {
            if (!s->ahead)
                s->ahead = static_cast<uint8_t*>(famAlloc(ctx, kAheadBlock));
            if (s->ahead) {
                uint32_t n = 0;
                if (!win::ReadFile(h->file, s->ahead, kAheadBlock, &n, nullptr))
                    return readFailed(ctx, h);
                s->aheadFill = n;
                s->aheadPos = 0;
                if (n == 0)
                    break;
                done += takeReadAhead(s, buffer + done, size - done);
                continue;
            }
        } else if (done > 0 && s->aheadFill < kAheadBlock) {
            break; // the block was short: no more is there now
        }
        uint32_t n = 0;
        if (!win::ReadFile(h->file, buffer + done, size - done, &n, nullptr))
            return readFailed(ctx, h);
        done += n;
        break;
    }
    *read = done;
    return ZEL_FAM_RC_OK;
}

extern "C" {

ZEL_EXPORT FamRetCode FamBarWriteStandardData(FamContext* ctx, FamBarHandle* h, const uint8_t* data, uint32_t size,
                                              uint64_t* offset, uint32_t* written)
{
    FAM_CHECK_CTX(ctx);
    if (!h || !h->bar || !written || (!data && size)) {
        FAM_LOG(ctx, 2, kError, "Invalid handle");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    *written = 0;
    FamBarState* s = h->bar;
    if (!h->file && !s->efsRunning) {
        FamRetCode rc = openForWrite(ctx, h);
        if (rc != ZEL_FAM_RC_OK)
            return rc;
    }
    if ((h->flags & FAM_BAR_RAW_ENCRYPTED) && h->attributesKnown && (s->infoAttributes & 0x4000)) {
        if (s->stat.extendedInfo & 0x8) {
            // Marked in progress like any data write, so that an undo at
            // close covers a failed import too.
            s->writeInProgress = 1;
            FamRetCode rc = famRawWrite(ctx, h, data, size, written);
            if (rc == ZEL_FAM_RC_OK)
                s->writeInProgress = 0;
            return rc;
        }
        FAM_LOG(ctx, 2, kDebug, "The file data is not encrypted");
        return ZEL_FAM_RC_ERR_NOT_SUPP;
    }
    if (size == 0)
        return ZEL_FAM_RC_OK;
    s->writeInProgress = 1;
    if (s->rewindPending || offset) {
        win::LARGE_INTEGER d;
        d.QuadPart = offset ? static_cast<int64_t>(*offset) : 0;
        if (!s->isPipe && !win::SetFilePointerEx(h->file, d, nullptr, win::FILE_BEGIN)) {
            FAM_LOG(ctx, 2, kError, "Unable to set move file pointer of \"%s\", OS error=%d",
                    famU8(h->path).c_str(), static_cast<int>(win::GetLastError()));
            return ZEL_FAM_RC_UNDEFINED_ERR;
        }
        s->rewindPending = 0;
        s->writePos = static_cast<uint64_t>(d.QuadPart);
    }
    uint32_t n = 0;
    if (!win::WriteFile(h->file, data, size, &n, nullptr)) {
        uint32_t e = win::GetLastError();
        if (e == 59) {
            uint32_t status = 0;
            uint32_t mapped = famLastNtStatus(ctx, &status);
            FAM_LOG(ctx, 2, kError, "Unable to write the file \"%s\", OS error=%d (NT status=0x%x)",
                    famU8(h->path).c_str(), static_cast<int>(mapped), status);
            e = mapped;
        } else {
            FAM_LOG(ctx, 2, kError, "Unable to write the file \"%s\", OS error=%d", famU8(h->path).c_str(),
                    static_cast<int>(e));
        }
        h->restoreTimes = 0;
        return famFromWinError(e);
    }
    s->dataWritten = 1;
    s->writeInProgress = 0;
    s->writePos += n;
    s->dataEnd = std::max(s->dataEnd, s->writePos);
    *written = n;
    return ZEL_FAM_RC_OK;
}

ZEL_EXPORT FamRetCode FamBarGetOpenStat(FamContext* ctx, FamBarHandle* h, FamStat* out)
{
    FAM_CHECK_CTX(ctx);
    if (!h || !h->bar || h->bar->access != 1 || !out) {
        FAM_LOG(ctx, 2, kError, "Invalid parameters");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    *out = h->bar->stat;
    out->spareName1 = out->name = out->spareName2 = nullptr;
    out->ownerName = out->groupName = nullptr;
    if (out->type == FAM_OBJ_LINK)
        out->u.linkTarget = nullptr;
    else if (out->type == FAM_OBJ_DIR)
        out->u.dir.volumeName = nullptr;
    return ZEL_FAM_RC_OK;
}

ZEL_EXPORT FamRetCode FamBarReadObjectTimes(FamContext* ctx, FamBarHandle* h, uint64_t* a, uint64_t* m, uint64_t* c)
{
    FAM_CHECK_CTX(ctx);
    if (!h || !h->bar) {
        FAM_LOG(ctx, 2, kError, "Invalid handle");
        return ZEL_FAM_RC_UNDEFINED_ERR;
    }
    if (a)
        *a = famFiletimeToUs(h->bar->infoAccess);
    if (m)
        *m = famFiletimeToUs(h->bar->infoWrite);
    if (c)
        *c = famFiletimeToUs(h->bar->infoCreation);
    return ZEL_FAM_RC_OK;
}

ZEL_EXPORT FamRetCode FamBarWriteObjectTimes(FamContext* ctx, FamBarHandle* h, uint64_t a, uint64_t m, uint64_t c)
{
    FAM_CHECK_CTX(ctx);
    if (!h || !h->bar) {
        FAM_LOG(ctx, 2, kError, "Invalid handle");
        return ZEL_FAM_RC_UNDEFINED_ERR;
    }
    h->bar->infoAccess = famUsToFiletime(a);
    h->bar->infoWrite = famUsToFiletime(m);
    h->bar->infoCreation = famUsToFiletime(c);
    h->bar->accessOnly = 0;
    h->restoreTimes = 1;
    return ZEL_FAM_RC_OK;
}

ZEL_EXPORT FamRetCode FamSetObjectStatus(FamContext* ctx, FamBarHandle* h, uint32_t status)
{
    FAM_CHECK_CTX(ctx);
    if (!h || !h->bar)
        return ZEL_FAM_RC_ERR_PARAM;
    h->bar->objectStatus = status;
    return ZEL_FAM_RC_OK;
}

ZEL_EXPORT FamRetCode FamAllocCompBuffer(FamContext* ctx, FamBarHandle* h)
{
    FAM_CHECK_CTX(ctx);
    if (!h || !h->bar) {
        FAM_LOG(ctx, 2, kError, "Invalid handle");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    if (h->bar->compBuffer) {
        FAM_LOG(ctx, 2, kError, "Buffer already allocated");
        return ZEL_FAM_RC_ERR_MEM;
    }
    h->bar->compBuffer = ctx->compBuffer;
    h->bar->compBufferSize = ctx->compBufferSize;
    ctx->compBuffer = nullptr;
    ctx->compBufferSize = 0;
    return ZEL_FAM_RC_OK;
}

ZEL_EXPORT FamRetCode FamReleaseCompBuffer(FamContext* ctx, FamBarHandle* h)
{
    FAM_CHECK_CTX(ctx);
    if (!h || !h->bar) {
        FAM_LOG(ctx, 2, kError, "Invalid handle");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    if (ctx->compBuffer) {
        FAM_LOG(ctx, 2, kDebug, "Unable to release internal buffer");
        famFree(ctx, h->bar->compBuffer); // the context keeps its own; this one is not lost
        h->bar->compBuffer = nullptr;
        h->bar->compBufferSize = 0;
        return ZEL_FAM_RC_ERR_MEM;
    }
    ctx->compBuffer = h->bar->compBuffer;
    ctx->compBufferSize = h->bar->compBufferSize;
    h->bar->compBuffer = nullptr;
    h->bar->compBufferSize = 0;
    return ZEL_FAM_RC_OK;
}

} // extern "C"
