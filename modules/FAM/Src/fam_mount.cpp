// Mount, volume and reparse information; the mount-entry table; the last NT
// status; mounted volumes and the DDP volume library.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fam_obj_internal.h"

// Finds the volume and mount point that hold a path, together with its file system name, type,
// flags and remote flag. It handles drive paths, UNC shares, shadow-copy paths and paths that
// famIsLinuxAbsolute accepts, and it also lists all mounted volumes. Each answer is cached in a
// per-context table of mount entries, created on first use by famMountState: kind 1 rows come from
// drive lookups, kind 2 from mapped drive letters, kind 3 from shares and kind 4 from shadow
// copies. famRefreshMountTable rebuilds the table from the connected network disks and reloads the
// DDP row cache; famTableIsStale compares the time of the last refresh with ctx->mountLifetime to
// decide when to rebuild. A forced mount point, volume and type stored in the context replace what
// the system reports for matching mounts. Reparse reading, the last NT status through ntdll and
// the exported C entry points are also here; each MB entry point converts to UTF-16 and calls its
// WC twin.
#define FAM_SRC "FAM/Src/Windows/fam_mount"

namespace {

// Uses the monotonic clock, so changes to the wall clock never make the table look fresh or stale;
// only differences from lastRefresh are compared with ctx->mountLifetime.
int64_t nowSeconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) + 1; // never 0: 0 means "never refreshed"
}

// Folds ASCII A to Z only; every other UTF-16 unit compares as it is, so the no-case helpers below
// ignore case for ASCII letters only.
char16_t lower16(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// Case-sensitive prefix test that stops at the terminator of p. A shorter s fails at its own
// terminator, because 0 differs from the nonzero unit of p, so s is never read past its end.
// Neither argument may be null.
bool startsWith(const char16_t* s, const char16_t* p)
{
    for (; *p; ++s, ++p)
        if (*s != *p)
            return false;
    return true;
}

// Null gives an empty string, so entries whose volume or mount point is null compare as empty.
std::u16string u16(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }

// The forced types whose mount is a network mount.
bool forcedRemote(uint32_t type)
{
    // Linear scan; any type not in this list makes the forced mount local (remote 0).
    static const uint32_t kRemote[] = {1, 2, 3, 4, 6, 13, 214, 221, 243, 323, 508};
    for (uint32_t t : kRemote)
        if (t == type)
            return true;
    return false;
}

// Both the replaced mount point and the replaced volume must be set; the replaced file system type
// alone never turns the override on.
bool forcedSet(FamContext* ctx) { return ctx->replacedMountPoint && ctx->replacedVolume; }

// A share mount point matches the forced one when it starts with it and is
// equal to it or goes on with a backslash.
bool forcedMatchesShare(FamContext* ctx, const char16_t* mountPoint)
{
    if (!forcedSet(ctx) || !famStartsWithNoCase(mountPoint, ctx->replacedMountPoint))
        return false;
    // Example: a forced \\srv\share matches \\SRV\Share and \\srv\share\x but not \\srv\shares,
    // where the unit after the prefix is s.
    char16_t next = mountPoint[famLenW(ctx->replacedMountPoint)];
    return next == 0 || next == u'\\';
}

using DdpList = int32_t (*)(uint32_t*, void*, uint32_t*);
using DdpMount = int32_t (*)(void*, void*, void*);
using DdpUnmount = int32_t (*)(void*, void*);

} // namespace

// Null on either side means no match. As in startsWith, a shorter s fails at its terminator, so it
// is not read past its end.
bool famStartsWithNoCase(const char16_t* s, const char16_t* prefix)
{
    if (!s || !prefix)
        return false;
    for (; *prefix; ++s, ++prefix)
        if (lower16(*s) != lower16(*prefix))
            return false;
    return true;
}

bool famEqualsNoCase(const char16_t* a, const char16_t* b)
{
    // Equal when case is ignored: a prefix match plus equal lengths. famLenW is only reached when
    // both are nonnull, because the prefix test has already failed on null.
    return famStartsWithNoCase(a, b) && famLenW(a) == famLenW(b);
}

// Created on first use and filled with zeros, so lastRefresh starts at 0 (stale), the entry table
// is empty and every cached drive version is 0 (nothing kept). Every caller must handle a null
// return, which is reported through FAM_NOMEM.
FamMountState* famMountState(FamContext* ctx)
{
    if (!ctx->mountState) {
        ctx->mountState = static_cast<FamMountState*>(famCalloc(ctx, sizeof(FamMountState)));
        if (!ctx->mountState)
            FAM_NOMEM(ctx, sizeof(FamMountState));
    }
    return ctx->mountState;
}

// Releases the entries, DDP rows, loaded ntdll and owned strings, then clears ctx->mountState so
// the next famMountState call starts from a new, empty state.
void famFreeMountState(FamContext* ctx)
{
    FamMountState* ms = ctx->mountState;
    if (!ms)
        return;
    famFreeMountEntries(ctx);
    famFree(ctx, ms->ddpRows);
    if (ms->ntdll)
        win::FreeLibrary(ms->ntdll);
    famFree(ctx, ms->accountName[0]);
    famFree(ctx, ms->accountName[1]);
    famFree(ctx, ms->ownerRecord);
    famFree(ctx, ms);
    ctx->mountState = nullptr;
}

// Stale when there is no state, when the table was never refreshed, or when it is older than
// ctx->mountLifetime seconds. Example: refreshed at 100 with a lifetime of 60, it is stale from
// 161 on.
bool famTableIsStale(FamContext* ctx)
{
    FamMountState* ms = ctx->mountState;
    return !ms || ms->lastRefresh == 0 || nowSeconds() - ms->lastRefresh > ctx->mountLifetime;
}

// ---- the table ------------------------------------------------------------------

FamRetCode famAddMountEntry(FamContext* ctx, uint32_t kind, const char16_t* mountPoint,
                            const char16_t* volume, uint32_t remote, const char* fsName,
                            uint32_t fsType, uint32_t flags)
{
    // May create the mount state, because adding an entry can be its first use.
    FamMountState* ms = famMountState(ctx);
    if (!ms)
        return ZEL_FAM_RC_ERR_MEM;
    // The array grows by exactly one entry per add. The size is computed from count+1 before count
    // changes, so a failed realloc leaves the table and its count as they were.
    size_t bytes = (ms->count + 1) * sizeof(FamMountEntry);
    auto* grown = static_cast<FamMountEntry*>(famRealloc(ctx, ms->entries, bytes));
    if (!grown) {
        FAM_NOMEM(ctx, bytes);
        return ZEL_FAM_RC_ERR_MEM;
    }
    ms->entries = grown;
    // The three strings start as null and are copied below. If a copy fails, the copies already
    // made are released and the table keeps its old count.
    FamMountEntry e{kind, nullptr, nullptr, nullptr, fsType, remote, flags};
    e.fsName = fsName ? famDupA(ctx, fsName) : nullptr;
    e.volume = volume ? famDupW(ctx, volume) : nullptr;
    e.mountPoint = mountPoint ? famDupW(ctx, mountPoint) : nullptr;
    if ((fsName && !e.fsName) || (volume && !e.volume) || (mountPoint && !e.mountPoint)) {
        famFree(ctx, e.fsName);
        famFree(ctx, e.volume);
        famFree(ctx, e.mountPoint);
        FAM_NOMEM(ctx, bytes);
        return ZEL_FAM_RC_ERR_MEM;
    }
    // The table owns the copied strings until famFreeMountEntries releases them.
    ms->entries[ms->count++] = e;
    return ZEL_FAM_RC_OK;
}

// Drops only the entries. The DDP rows, ntdll handle and drive-type cache in the state are kept;
// afterwards the array is null and count is 0.
FamRetCode famFreeMountEntries(FamContext* ctx)
{
    FamMountState* ms = ctx->mountState;
    if (!ms)
        return ZEL_FAM_RC_OK;
    for (uint32_t i = 0; i < ms->count; ++i) {
        famFree(ctx, ms->entries[i].fsName);
        famFree(ctx, ms->entries[i].volume);
        famFree(ctx, ms->entries[i].mountPoint);
    }
    famFree(ctx, ms->entries);
    ms->entries = nullptr;
    ms->count = 0;
    return ZEL_FAM_RC_OK;
}

// ---- the DDP library --------------------------------------------------------------

FamRetCode famRefreshDdpList(FamContext* ctx)
{
    FamMountState* ms = famMountState(ctx);
    if (!ms)
        return ZEL_FAM_RC_ERR_MEM;
    // The old rows go first, so any failure below leaves an empty DDP list rather than an
    // out-of-date one.
    famFree(ctx, ms->ddpRows);
    ms->ddpRows = nullptr;
    ms->ddpCount = 0;
    // When the context is not a DDP client or has no list function, an empty list counts as
    // success.
    if (!ctx->ddp.isClient || !ctx->ddp.listMounted)
        return ZEL_FAM_RC_OK;
    auto list = reinterpret_cast<DdpList>(ctx->ddp.listMounted);
    uint32_t size = kDdpRowSize;
    auto* buf = static_cast<uint8_t*>(famAlloc(ctx, size));
    if (!buf) {
        FAM_NOMEM(ctx, size);
        return ZEL_FAM_RC_ERR_MEM;
    }
    // At most two calls. The first offers room for one row; only a result of -5 with a nonzero
    // size in asked leads to a second call, with the buffer grown to that size.
    for (int attempt = 0; attempt < 2; ++attempt) {
        uint32_t count = 0;
        uint32_t asked = size;
        int32_t r = list(&asked, buf, &count);
        if (r == 0) {
            // Never trust a count that the buffer cannot hold.
            if (static_cast<uint64_t>(count) * kDdpRowSize > size)
                count = size / kDdpRowSize;
            // The buffer becomes the cache, owned by the state. lastRefresh is set here too, so a
            // DDP list refresh on its own also makes the table count as fresh.
            ms->ddpRows = buf;
            ms->ddpCount = count;
            ms->lastRefresh = nowSeconds();
            return ZEL_FAM_RC_OK;
        }
        // A size of 0 is none: reallocating to it would free the buffer.
        if (r != -5 || attempt == 1 || asked == 0) {
            famFree(ctx, buf);
            FAM_LOG(ctx, 1, kDebug, "Unable list DDP mounted volumes, FAM error=%d", r);
            return ZEL_FAM_RC_UNDEFINED_ERR;
        }
        auto* grown = static_cast<uint8_t*>(famRealloc(ctx, buf, asked));
        if (!grown) {
            famFree(ctx, buf);
            FAM_NOMEM(ctx, asked);
            return ZEL_FAM_RC_ERR_MEM;
        }
        buf = grown;
        size = asked;
    }
    return ZEL_FAM_RC_UNDEFINED_ERR;
}

namespace {

// Host and volume of a cached row: two zero-ended texts of 512 bytes.
bool ddpFind(FamMountState* ms, const char* label, std::string& out)
{
    // The first row whose volume text equals label wins; for example, host h1 and volume v give
    // h1:v. Each text is bounded at 512 bytes, so a row without a terminator is cut at the end of
    // its field.
    for (uint32_t i = 0; i < ms->ddpCount; ++i) {
        const char* row = reinterpret_cast<const char*>(ms->ddpRows + i * kDdpRowSize);
        std::string host(row, strnlen(row, 512));
        std::string vol(row + 512, strnlen(row + 512, 512));
        if (vol == label) {
            out = host + ":" + vol;
            return true;
        }
    }
    return false;
}

} // namespace

// *out is set to null first, so every failure leaves nothing to free. The cached rows are searched
// first. Only on a miss with a stale table is the table rebuilt (which reloads the DDP rows) and
// searched once more. A fresh table that lacks the label gives NOT_FOUND without a reload.
FamRetCode famDdpLookup(FamContext* ctx, const char* label, char** out)
{
    *out = nullptr;
    FamMountState* ms = famMountState(ctx);
    if (!ms)
        return ZEL_FAM_RC_ERR_MEM;
    std::string found;
    if (!ddpFind(ms, label, found)) {
        if (famTableIsStale(ctx)) {
            FamRetCode rc = famRefreshMountTable(ctx);
            if (rc != ZEL_FAM_RC_OK) {
                FAM_LOG(ctx, 1, kError, "Unable to update mount entries list, FAM error=%d", rc);
                return rc;
            }
        }
        if (!ddpFind(ms, label, found))
            return ZEL_FAM_RC_ERR_NOT_FOUND;
    }
    *out = famDupA(ctx, found.c_str());
    // On success the caller owns the copy in *out.
    if (!*out) {
        FAM_NOMEM(ctx, found.size() + 1);
        return ZEL_FAM_RC_ERR_MEM;
    }
    return ZEL_FAM_RC_OK;
}

// Passes its three arguments unchanged to the DDP client's mount function. Any nonzero result is
// logged and becomes UNDEFINED_ERR. Returns NOT_SUPP when the context is not a client or the
// function is missing.
extern "C" ZEL_EXPORT FamRetCode FamMountDDPVolume(FamContext* ctx, void* a, void* b, void* c)
{
    FAM_CHECK_CTX(ctx);
    if (!ctx->ddp.isClient || !ctx->ddp.mountVolume)
        return ZEL_FAM_RC_ERR_NOT_SUPP;
    int32_t r = reinterpret_cast<DdpMount>(ctx->ddp.mountVolume)(a, b, c);
    if (r != 0) {
        FAM_LOG(ctx, 1, kDebug, "Unable to mount the DDP volume, error=%d", r);
        return ZEL_FAM_RC_UNDEFINED_ERR;
    }
    return ZEL_FAM_RC_OK;
}

// Same pattern as FamMountDDPVolume, with the unmount function and two arguments.
extern "C" ZEL_EXPORT FamRetCode FamUnmountDDPVolume(FamContext* ctx, void* a, void* b)
{
    FAM_CHECK_CTX(ctx);
    if (!ctx->ddp.isClient || !ctx->ddp.unmountVolume)
        return ZEL_FAM_RC_ERR_NOT_SUPP;
    int32_t r = reinterpret_cast<DdpUnmount>(ctx->ddp.unmountVolume)(a, b);
    if (r != 0) {
        FAM_LOG(ctx, 1, kDebug, "Unable to unmount the DDP volume, DDP error=%d", r);
        return ZEL_FAM_RC_UNDEFINED_ERR;
    }
    return ZEL_FAM_RC_OK;
}

// ---- volume information -------------------------------------------------------------

uint32_t famFsTypeFromName(const char* name)
{
    // Matching ignores case and the first match wins; MAFS maps to the same type as NTFS. Types 11
    // and 15 are not in this table: the DDP and StorNext checks elsewhere in this file set them.
    static const struct {
        const char* name;
        uint32_t type;
    } kTypes[] = {{"NTFS", 1},   {"FAT", 2},     {"FAT32", 3},      {"VFAT", 4},   {"HPFS", 5},
                  {"CDFS", 6},   {"NWFS", 7},    {"AVIDFS", 8},     {"AVIDFOS", 9}, {"OMFS", 10},
                  {"FACILISFS", 12}, {"ReFS", 13}, {"ODAUDF", 14},   {"GPFS", 16},  {"MAFS", 1}};
    // 0x7fffffff is the unknown type used throughout this file, both for null and for unmatched
    // names.
    if (!name)
        return 0x7fffffff;
    for (const auto& t : kTypes)
        if (strcasecmp(t.name, name) == 0)
            return t.type;
    return 0x7fffffff;
}

// Fills the outputs from GetVolumeInformationW on root. Before the call, fsType is set to unknown,
// the optional strings to null and flags to 0, so a failure leaves nothing for the caller to free.
FamRetCode famVolumeInfo(FamContext* ctx, const char16_t* root, uint32_t* fsType, char** fsName,
                         char** label, uint32_t* flags)
{
    *fsType = 0x7fffffff;
    if (fsName)
        *fsName = nullptr;
    if (label)
        *label = nullptr;
    if (flags)
        *flags = 0;
    // Both the label buffer and the name buffer hold 1025 units, and that size is passed to the
    // call.
    std::vector<char16_t> lab(1025), name(1025);
    win::DWORD serial = 0, maxComp = 0, fl = 0;
    if (!win::GetVolumeInformationW(root, lab.data(), 1025, &serial, &maxComp, &fl, name.data(), 1025)) {
        uint32_t e = win::GetLastError();
        // Errors 5 and 21 are returned like any other error but are not logged.
        if (e != 5 && e != 21)
            FAM_LOG(ctx, 1, kDebug, "Unable to get volume information on \"%s\", OS error=%d",
                    famU8(root).c_str(), static_cast<int>(e));
        return famFromWinError(e);
    }
    std::string n8 = famU8(name.data());
    uint32_t type = famFsTypeFromName(n8.c_str());
    // The device check runs only when the file system name is unknown.
    if (type == 0x7fffffff) {
        // StorNext volumes are known by their device name.
        std::u16string dev = u16(root);
        if (startsWith(dev.c_str(), u"\\\\?\\UNC\\"))
            dev = dev.substr(8);
        else if (startsWith(dev.c_str(), u"\\\\?\\"))
            dev = dev.substr(4);
        if (!dev.empty() && dev.back() == u'\\')
            dev.pop_back();
        std::vector<char16_t> target(1024);
        // A failed device query is only logged; the type stays unknown and the call still
        // succeeds.
        if (!win::QueryDosDeviceW(dev.c_str(), target.data(), 1024)) {
            FAM_LOG(ctx, 1, kDebug, "QueryDosDevice() failed on \"%s\", OS error=%d",
                    famU8(dev.c_str()).c_str(), static_cast<int>(win::GetLastError()));
        } else if (famStartsWithNoCase(target.data(), u"\\Device\\SnfsDisk_")) {
            type = 15;
            n8 = "SNFS";
        }
    }
    // The label is converted before fsName is copied. If the fsName copy then fails, the label is
    // freed below, so the caller gets neither string.
    if (label) {
        FamRetCode rc = famToUtf8(ctx, lab.data(), label);
        if (rc != ZEL_FAM_RC_OK) {
            FAM_LOG(ctx, 1, kError, "Unable to convert string into UTF8, FAM error=%d", rc);
            return rc;
        }
    }
    // Runs after the label is taken and replaces whatever type was found: a type-8 root with the
    // first prefix, or any root with the second prefix, is reported as type 12 with the name
    // FACILISFS.
    if ((type == 8 && startsWith(root, u"\\\\.$DU.factb\\")) || startsWith(root, u"\\\\-\\")) {
        type = 12;
        n8 = "FACILISFS";
    }
    if (fsName) {
        *fsName = famDupA(ctx, n8.c_str());
        if (!*fsName) {
            if (label) {
                famFree(ctx, *label);
                *label = nullptr;
            }
            FAM_NOMEM(ctx, n8.size() + 1);
            return ZEL_FAM_RC_ERR_MEM;
        }
    }
    *fsType = type;
    if (flags)
        *flags = fl;
    return ZEL_FAM_RC_OK;
}

// ---- the mount lookup ---------------------------------------------------------------

namespace {

// Holds one lookup's answer until famMountLookup copies it out. The type starts as the unknown
// value.
struct LookupResult {
    std::u16string volume, mountPoint;
    uint32_t remote = 0, type = 0x7fffffff, flags = 0, facilis = 0;
    std::string fsName;
    bool wantNames = true; // false: a known entry's volume and mount point are not copied
};

// Copies remote, type, file system name and flags from an entry, and the volume and mount point
// only when they are wanted. facilis is never touched.
void fromEntry(const FamMountEntry& e, LookupResult& r)
{
    if (r.wantNames) {
        r.volume = u16(e.volume);
        r.mountPoint = u16(e.mountPoint);
    }
    r.remote = e.remote;
    r.type = e.fsType;
    r.fsName = e.fsName ? e.fsName : "";
    r.flags = e.flags;
}

FamRetCode lookupShare(FamContext* ctx, const char16_t* path, size_t prefixLen, LookupResult& r)
{
    std::u16string p = u16(path);
    // Paths longer than 32768 units are rejected before parsing.
    if (p.size() > 32768) {
        FAM_LOG(ctx, 1, kDebug, "Path name \"%s\" too long", famU8(path).c_str());
        return ZEL_FAM_RC_ERR_PARAM;
    }
    // Example with prefixLen 2: \\srv\share\dir\f gives rest srv\share\dir\f, server srv, share
    // share and key srv:share. \\srv\share gives the same share, because a missing second
    // backslash makes the share the rest of the path. \\srv alone, or an empty server, is a
    // parameter error.
    std::u16string rest = p.substr(prefixLen);
    size_t s1 = rest.find(u'\\');
    if (s1 == std::u16string::npos || s1 == 0) {
        FAM_LOG(ctx, 1, kDebug, "Invalid path name = %s (%s,%s)", famU8(path).c_str(),
                famU8(rest.c_str()).c_str(), "");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    std::u16string server = rest.substr(0, s1);
    size_t s2 = rest.find(u'\\', s1 + 1);
    std::u16string share = rest.substr(s1 + 1, s2 == std::u16string::npos ? std::u16string::npos : s2 - s1 - 1);
    std::u16string key = server + u":" + share;
    FamMountState* ms = famMountState(ctx);
    if (!ms)
        return ZEL_FAM_RC_ERR_MEM;
    // The entry of a share that the forced mount point names holds the
    // forced volume, not the key: its mount point finds it, else every
    // lookup under that share would add one more entry.
    const std::u16string shareRoot = u"\\\\" + server + u"\\" + share;
    const bool forced = forcedMatchesShare(ctx, shareRoot.c_str());
    // Only kind-3 entries answer, and the first match wins. A volume matches the key only at a
    // full segment, so srv:share does not answer for srv:shares.
    for (uint32_t i = 0; i < ms->count; ++i) {
        const FamMountEntry& e = ms->entries[i];
        if (e.kind != 3)
            continue;
        if (famStartsWithNoCase(e.volume, key.c_str())) {
            char16_t next = e.volume[key.size()];
            if (next == 0 || next == u'\\') {
                fromEntry(e, r);
                return ZEL_FAM_RC_OK;
            }
        }
        if (forced && famEqualsNoCase(e.mountPoint, shareRoot.c_str())) {
            fromEntry(e, r);
            return ZEL_FAM_RC_OK;
        }
    }
    // Nothing was cached, so the share is asked directly. It counts as remote unless the forced
    // override applies below.
    r.remote = 1;
    // The volume call gets the share root with a closing backslash, for example \\srv\share\.
    std::u16string root = u"\\\\" + server + u"\\" + share + u"\\";
    char* fsName = nullptr;
    FamRetCode rc = famVolumeInfo(ctx, root.c_str(), &r.type, &fsName, nullptr, &r.flags);
    if (rc != ZEL_FAM_RC_OK) {
        FAM_LOG(ctx, 1, kDebug, "Unable to get volume information on \"%s\" (%s), FAM error=%d",
                famU8(root.c_str()).c_str(), famU8(path).c_str(), rc);
        return rc;
    }
    r.fsName = fsName;
    famFree(ctx, fsName);
    // The stored mount point is the share root without the closing backslash, which is the form
    // the forced check in the loop above compares by equality.
    r.mountPoint = shareRoot;
    if (forced) {
        r.type = ctx->replacedFsType;
        r.remote = forcedRemote(r.type) ? 1 : 0;
        r.volume = u16(ctx->replacedVolume);
    } else {
        r.volume = key;
    }
    // Added as kind 3, so the next lookup under this share is answered by the loop above.
    rc = famAddMountEntry(ctx, 3, r.mountPoint.c_str(), r.volume.c_str(), r.remote, r.fsName.c_str(),
                          r.type, r.flags);
    if (rc != ZEL_FAM_RC_OK) {
        FAM_LOG(ctx, 1, kError, "Unable to add new mount entry, retcode=%d", rc);
        return rc;
    }
    return ZEL_FAM_RC_OK;
}

// An entry of any kind answers if its mount point starts with the drive letter (case ignored) and
// a colon. Kind-2 rows from famRefreshMountTable, such as Z:\, match here; the first match wins.
bool findNetworkDrive(FamMountState* ms, char16_t letter, LookupResult& r)
{
    for (uint32_t i = 0; i < ms->count; ++i) {
        const FamMountEntry& e = ms->entries[i];
        if (e.mountPoint && lower16(e.mountPoint[0]) == lower16(letter) && e.mountPoint[1] == u':') {
            fromEntry(e, r);
            return true;
        }
    }
    return false;
}

// C or c gives 2. Any non-letter gives -1, which turns off the drive-type cache for that path.
int driveSlot(char16_t c)
{
    c = lower16(c);
    return c >= u'a' && c <= u'z' ? c - u'a' : -1;
}

FamRetCode lookupDrive(FamContext* ctx, const char16_t* path, size_t pathLen, size_t prefixLen, bool formatted,
                       LookupResult& r, win::HANDLE object)
{
    // driveRoot is the two units at the prefix plus a backslash, for example C:\, and is the root
    // passed to the drive-type calls.
    const char16_t* p = path + prefixLen;
    const char16_t driveRoot[4] = {p[0], p[1], u'\\', 0};
    // A local drive keeps its type while the mount table stays as it was
    // (the volume path below tells its version): no statfs of its root for
    // every object. Should the table have changed, the type is asked again.
    FamMountState* held = ctx->mountState;
    const int slot = driveSlot(p[0]);
    const uint32_t before = held ? held->seenVersion : 0;
    // The slot's cached type is used only if it was stored for the table version seen most
    // recently by any lookup. Example: the first lookup sees before 0, so nothing is kept, and it
    // stores seenVersion V. A second lookup on C: has before V but slot version 0, so it calls
    // GetDriveTypeW; if the call below returns V again, the type is cached under V. A third lookup
    // then skips GetDriveTypeW.
    const bool kept = slot >= 0 && before && held->driveVersion[slot] == before;
    win::UINT dt = kept ? held->driveType[slot] : win::GetDriveTypeW(driveRoot);
    // Types 0 and 1 end the lookup before the mount state is created or used.
    if (dt == 0) {
        FAM_LOG(ctx, 1, kDebug, "Unknown drive type (%d)", static_cast<int>(dt));
        return ZEL_FAM_RC_UNDEFINED_ERR;
    }
    if (dt == 1) {
        FAM_LOG(ctx, 1, kDebug, "Drive \"%s\" does not exist", famU8(driveRoot).c_str());
        return ZEL_FAM_RC_ERR_NOT_FOUND;
    }
    FamMountState* ms = famMountState(ctx);
    if (!ms)
        return ZEL_FAM_RC_ERR_MEM;
    // Type-4 drives are answered only from the table, by drive letter. On a miss, a stale table is
    // rebuilt and searched once more; otherwise NOT_FOUND is returned without asking the drive.
    if (dt == 4) {
        if (findNetworkDrive(ms, p[0], r))
            return ZEL_FAM_RC_OK;
        if (famTableIsStale(ctx)) {
            FamRetCode rc = famRefreshMountTable(ctx);
            if (rc != ZEL_FAM_RC_OK)
                return rc;
            if (findNetworkDrive(ms, p[0], r))
                return ZEL_FAM_RC_OK;
        }
        FAM_LOG(ctx, 1, kDebug, "No information found on drive \"%s\"", famU8(driveRoot).c_str());
        return ZEL_FAM_RC_ERR_NOT_FOUND;
    }
    // The long form the volume call is given: the caller's own when it is
    // one already.
    std::u16string formattedCopy;
    const char16_t* lp = path;
    size_t lpLen = pathLen;
    FamRetCode rc = ZEL_FAM_RC_OK;
    // An unformatted path is copied into its long form; formattedCopy must outlive lp, which
    // points into it.
    if (!formatted) {
        rc = famFormatCopy(ctx, path, formattedCopy, kDebug);
        if (rc != ZEL_FAM_RC_OK)
            return rc;
        lp = formattedCopy.c_str();
        lpLen = formattedCopy.size();
    }
    // Written by the call before it is read: no need to clear it. Two units
    // are kept for a closing backslash. Usual paths fit on the stack.
    const size_t vpSize = lpLen + 1025 + 2;
    char16_t vpLocal[2048];
    std::unique_ptr<char16_t[]> vpHeap;
    char16_t* vp = vpLocal;
    // Longer paths get a heap buffer, which the unique_ptr frees on every return.
    if (vpSize > std::size(vpLocal)) {
        vpHeap = std::make_unique_for_overwrite<char16_t[]>(vpSize);
        vp = vpHeap.get();
    }
    win::DWORD version = 0;
    const win::DWORD vpRoom = static_cast<win::DWORD>(vpSize - 2);
    // With a handle the handle-based call answers, otherwise the path-based one; both write the
    // table version into version.
    const bool gotPath = object ? win::GetVolumePathNameOfHandleW(object, lp, vp, vpRoom, &version)
                                : win::GetVolumePathNameExW(lp, vp, vpRoom, &version);
    // The error is read at once, before the GetDriveTypeW call below can replace it.
    const uint32_t pathError = gotPath ? 0 : win::GetLastError();
    // Stored even when the call failed, so the next lookup compares against the version from this
    // call.
    ms->seenVersion = version;
    // The slot is cleared before the drive is asked again. A recursive call therefore does not
    // keep the old type and takes the full path, including the not-found and network branches.
    if (kept && (!gotPath || version != before)) {
        // The table changed (or could not be read) since the type was
        // taken: the drive is asked again, and what it is now decides.
        ms->driveVersion[slot] = 0;
        dt = win::GetDriveTypeW(driveRoot);
        if (dt == 0 || dt == 1 || dt == 4)
            return lookupDrive(ctx, path, pathLen, prefixLen, formatted, r, object);
        if (gotPath && version) {
            // Taken after this look at the table: it holds for its version.
            ms->driveType[slot] = dt;
            ms->driveVersion[slot] = version;
        }
    } else if (!kept && slot >= 0 && gotPath && version && version == before) {
        // No mount came or went between the last look at the table and
        // this one, so the type just taken holds for this version.
        ms->driveType[slot] = dt;
        ms->driveVersion[slot] = version;
    }
    // The failure is returned only after the cache has been updated.
    if (!gotPath)
        return famFromWinError(pathError);
    size_t vpLen = famLenW(vp);
    // A volume path without a closing backslash gets one, written into the two units held back for
    // it; for example C:\Data may give C:\, which already ends in one.
    if (vpLen == 0 || vp[vpLen - 1] != u'\\') {
        vp[vpLen++] = u'\\';
        vp[vpLen] = 0;
    }
    std::u16string volPath;
    const char16_t* volPathNow = vp;
    // With this device prefix and a path under c:\Volumes\, facilis is set, and the drive root in
    // long form (for example \\?\C:\) stands for the mount point instead of the volume path.
    if (famStartsWithNoCase(vp, u"\\\\?\\GLOBALROOT\\Device\\factbfs_") &&
        famStartsWithNoCase(lp, u"\\\\?\\c:\\Volumes\\")) {
        r.facilis = 1;
        volPath = u"\\\\?\\";
        volPath += driveRoot;
        volPathNow = volPath.c_str();
    }
    // Only an entry of this very mount point answers: a nested mount must not
    // answer for the volume that holds it.
    auto known = [&](const char16_t* at) {
        const char16_t* mp = at + (startsWith(at, u"\\\\?\\") ? 4 : 0);
        for (uint32_t i = 0; i < ms->count; ++i) {
            const FamMountEntry& e = ms->entries[i];
            if (e.kind == 1 && famEqualsNoCase(e.mountPoint, mp)) {
                uint32_t facilis = r.facilis;
                fromEntry(e, r);
                r.facilis = facilis;
                return true;
            }
        }
        return false;
    };
    // A mount point already known answers at once: its volume name was
    // taken when it was added.
    if (known(volPathNow))
        return ZEL_FAM_RC_OK;
    // For a non-facilis path volPath is empty up to here and now takes the volume path; a facilis
    // path keeps the drive root.
    if (!r.facilis)
        volPath = vp;
    // The volume name buffer holds 128 units, and that size is passed to each call below.
    std::vector<char16_t> vname(128);
    if (!win::GetVolumeNameForVolumeMountPointW(volPath.c_str(), vname.data(), 128)) {
        FAM_LOG(ctx, 1, kDebug, "Unable to get the volume mounted on \"%s\" (longPath \"%s\") , OS error=%d",
                famU8(volPath.c_str()).c_str(), famU8(lp).c_str(),
                static_cast<int>(win::GetLastError()));
        // If the volume path fails, the drive root is tried; on success the drive root becomes the
        // mount point.
        if (!win::GetVolumeNameForVolumeMountPointW(driveRoot, vname.data(), 128)) {
            uint32_t e = win::GetLastError();
            FAM_LOG(ctx, 1, kDebug, "Unable to get the volume mounted on \"%s\" (drive \"%s\") , OS error=%d",
                    famU8(volPath.c_str()).c_str(), famU8(driveRoot).c_str(), static_cast<int>(e));
            return famFromWinError(e);
        }
        volPath = driveRoot;
    }
    std::u16string mountPoint = startsWith(volPath.c_str(), u"\\\\?\\") ? volPath.substr(4) : volPath;
    // Checked again, because the fallback may have replaced the mount point with the drive root.
    if (known(volPath.c_str()))
        return ZEL_FAM_RC_OK;
    char* fsName = nullptr;
    char* label = nullptr;
    rc = famVolumeInfo(ctx, volPath.c_str(), &r.type, &fsName, &label, &r.flags);
    if (rc != ZEL_FAM_RC_OK) {
        FAM_LOG(ctx, 1, kDebug, "Unable to get volume information on \"%s\" (%s), FAM error=%d",
                famU8(volPath.c_str()).c_str(), famU8(path).c_str(), rc);
        return rc;
    }
    r.fsName = fsName;
    famFree(ctx, fsName);
    std::string lab = label ? label : "";
    famFree(ctx, label);
    bool ddpFound = false;
    // Only type-1 volumes on a DDP client are looked up by label. A hit sets type 11, the name
    // AVFS and the host:volume text as the volume.
    if (ctx->ddp.isClient && r.type == 1) {
        char* hostVol = nullptr;
        if (famDdpLookup(ctx, lab.c_str(), &hostVol) == ZEL_FAM_RC_OK) {
            char16_t* w = nullptr;
            rc = famToUtf16(ctx, hostVol, &w);
            famFree(ctx, hostVol);
            if (rc != ZEL_FAM_RC_OK) {
                FAM_LOG(ctx, 1, kDebug, "Unable to convert string into UTF16, FAM error=%d", rc);
                return rc;
            }
            r.type = 11;
            r.fsName = "AVFS";
            r.volume = w;
            famFree(ctx, w);
            ddpFound = true;
        }
    }
    // Drive mounts are local unless the forced type is one of the remote ones.
    r.remote = 0;
    if (forcedSet(ctx) && famStartsWithNoCase(mountPoint.c_str(), ctx->replacedMountPoint)) {
        r.type = ctx->replacedFsType;
        r.remote = forcedRemote(r.type) ? 1 : 0;
        if (!ddpFound)
            r.volume = u16(ctx->replacedVolume);
    } else if (!ddpFound) {
        // Type 16 uses the volume label as its volume; every other type uses the volume name from
        // the mount-point call.
        if (r.type == 16) {
            char16_t* w = nullptr;
            rc = famToUtf16(ctx, lab.c_str(), &w);
            if (rc != ZEL_FAM_RC_OK) {
                FAM_LOG(ctx, 1, kDebug, "Unable to convert string into UTF16, FAM error=%d", rc);
                return rc;
            }
            r.volume = w;
            famFree(ctx, w);
        } else {
            r.volume = vname.data();
        }
    }
    r.mountPoint = mountPoint;
    // Added as kind 1, so the known check answers later lookups of this mount point directly.
    rc = famAddMountEntry(ctx, 1, r.mountPoint.c_str(), r.volume.c_str(), r.remote, r.fsName.c_str(),
                          r.type, r.flags);
    if (rc != ZEL_FAM_RC_OK) {
        FAM_LOG(ctx, 1, kError, "Unable to add new mount entry, retcode=%d", rc);
        return rc;
    }
    return ZEL_FAM_RC_OK;
}

FamRetCode lookupShadow(FamContext* ctx, const char16_t* path, LookupResult& r)
{
    std::u16string p = u16(path);
    // 46 is the length of the shadow-copy prefix matched in famMountLookup, so the search starts
    // inside the copy name. Example: ...ShadowCopy3\dir\f gives the root ...ShadowCopy3\; a path
    // with no further backslash gets one appended.
    size_t s = p.find(u'\\', 46);
    std::u16string root = s == std::u16string::npos ? p + u"\\" : p.substr(0, s + 1);
    char* fsName = nullptr;
    FamRetCode rc = famVolumeInfo(ctx, root.c_str(), &r.type, &fsName, nullptr, &r.flags);
    if (rc != ZEL_FAM_RC_OK) {
        FAM_LOG(ctx, 1, kDebug, "Unable to get volume information on \"%s\", FAM error=%d",
                famU8(root.c_str()).c_str(), rc);
        return rc;
    }
    r.fsName = fsName;
    famFree(ctx, fsName);
    r.mountPoint = r.volume = root;
    r.remote = 0;
    // Adds a kind-4 entry on every call without consulting existing entries. remote is always 0,
    // and the volume and mount point are both the root.
    rc = famAddMountEntry(ctx, 4, root.c_str(), root.c_str(), 0, r.fsName.c_str(), r.type, r.flags);
    if (rc != ZEL_FAM_RC_OK) {
        FAM_LOG(ctx, 1, kError, "Unable to add new mount entry, retcode=%d", rc);
        return rc;
    }
    return ZEL_FAM_RC_OK;
}

} // namespace

FamRetCode famMountLookup(FamContext* ctx, const char16_t* path, char16_t** volume,
                          char16_t** mountPoint, uint32_t* remote, uint32_t* fsType, std::string* fsName,
                          uint32_t* flags, uint32_t* facilis, bool formatted, win::HANDLE object)
{
    // The string outputs are cleared first, so any failure leaves nothing for the caller to free.
    if (volume)
        *volume = nullptr;
    if (mountPoint)
        *mountPoint = nullptr;
    LookupResult r;
    // Volume and mount point are copied from an entry only if the caller asked for at least one of
    // them.
    r.wantNames = volume || mountPoint;
    FamRetCode rc;
    size_t n = famLenW(path);
    // The order of the tests matters: the shadow-copy test comes first because those paths also
    // start with \\?\.
    if (startsWith(path, u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy")) {
        rc = lookupShadow(ctx, path, r);
    } else if (startsWith(path, u"\\\\?\\UNC\\")) {
        rc = lookupShare(ctx, path, 8, r);
    } else if (startsWith(path, u"\\\\") && !startsWith(path, u"\\\\?\\") && !startsWith(path, u"\\\\.\\")) {
        rc = lookupShare(ctx, path, 2, r);
    } else if (famIsLinuxAbsolute(path)) {
        // The drive that holds the path answers, exactly as for its drive
        // form (the same entry, volume and mount point).
        std::u16string drivePath;
        rc = famDriveFormOf(ctx, path, drivePath);
        if (rc == ZEL_FAM_RC_OK)
            rc = lookupDrive(ctx, drivePath.c_str(), drivePath.size(), 0, false, r, object);
    } else {
        size_t pre = startsWith(path, u"\\\\?\\") ? 4 : 0;
        if (n < pre + 3) {
            FAM_LOG(ctx, 1, kDebug, "Invalid path: %s ", famU8(path).c_str());
            return ZEL_FAM_RC_ERR_PARAM;
        }
        if (path[pre + 1] != u':' || path[pre + 2] != u'\\') {
            FAM_LOG(ctx, 1, kDebug, "Invalid path: %s (%s)", famU8(path).c_str(), famU8(path + pre).c_str());
            return ZEL_FAM_RC_ERR_PARAM;
        }
        rc = lookupDrive(ctx, path, n, pre, formatted, r, object);
    }
    if (rc != ZEL_FAM_RC_OK)
        return rc;
    // If either copy fails, both outputs are freed and cleared at nomem.
    if (volume && !(*volume = famDupW(ctx, r.volume.c_str())))
        goto nomem;
    if (mountPoint && !(*mountPoint = famDupW(ctx, r.mountPoint.c_str())))
        goto nomem;
    // The name is moved out, leaving r.fsName empty.
    if (fsName)
        *fsName = std::move(r.fsName);
    if (remote)
        *remote = r.remote;
    if (fsType)
        *fsType = r.type;
    if (flags)
        *flags = r.flags;
    if (facilis)
        *facilis = r.facilis;
    return ZEL_FAM_RC_OK;
nomem:
    if (volume) {
        famFree(ctx, *volume);
        *volume = nullptr;
    }
    if (mountPoint) {
        famFree(ctx, *mountPoint);
        *mountPoint = nullptr;
    }
    FAM_NOMEM(ctx, r.volume.size() * 2 + 2);
    return ZEL_FAM_RC_ERR_MEM;
}

extern "C" ZEL_EXPORT FamRetCode FamGetMountInfoWC(FamContext* ctx, const char16_t* path, char16_t** volume,
                                                   char16_t** mountPoint, uint32_t* remote, uint32_t* fsType)
{
    // Every pointer is required; the file system name, flags and facilis are not requested, and
    // the caller owns both returned strings.
    FAM_CHECK_CTX(ctx);
    if (!path || !volume || !mountPoint || !remote || !fsType) {
        FAM_LOG(ctx, 1, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    return famMountLookup(ctx, path, volume, mountPoint, remote, fsType, nullptr, nullptr, nullptr);
}

extern "C" ZEL_EXPORT FamRetCode FamGetMountInfoMB(FamContext* ctx, const char* path, char** volume,
                                                   char** mountPoint, uint32_t* remote, uint32_t* fsType)
{
    FAM_CHECK_CTX(ctx);
    if (!path || !volume || !mountPoint || !remote || !fsType) {
        FAM_LOG(ctx, 1, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    *volume = *mountPoint = nullptr;
    // vw and mw receive the wide results. Each is freed right after its conversion, and a failure
    // on the mount point also frees the converted volume.
    char16_t *vw = nullptr, *mw = nullptr;
    FamRetCode rc = famWithUtf16(
        ctx, path, [&](const char16_t* w) { return FamGetMountInfoWC(ctx, w, &vw, &mw, remote, fsType); });
    if (rc != ZEL_FAM_RC_OK)
        return rc;
    rc = famToUtf8(ctx, vw, volume);
    famFree(ctx, vw);
    if (rc != ZEL_FAM_RC_OK) {
        famFree(ctx, mw);
        FAM_LOG(ctx, 1, kError, "Unable to convert string into UTF8, FAM error=%d", rc);
        return rc;
    }
    rc = famToUtf8(ctx, mw, mountPoint);
    famFree(ctx, mw);
    if (rc != ZEL_FAM_RC_OK) {
        famFree(ctx, *volume);
        *volume = nullptr;
        FAM_LOG(ctx, 1, kError, "Unable to convert string into UTF8, FAM error=%d", rc);
        return rc;
    }
    return ZEL_FAM_RC_OK;
}

extern "C" ZEL_EXPORT FamRetCode FamGetVolumeSizeInfoFormPathWC(FamContext* ctx, const char16_t* path,
                                                                uint64_t* total, uint64_t* freeBytes,
                                                                uint64_t* freeToCaller)
{
    FAM_CHECK_CTX(ctx);
    if (!path || !total || !freeBytes || !freeToCaller) {
        FAM_LOG(ctx, 1, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    *total = *freeBytes = *freeToCaller = 0;
    std::u16string longPath;
    FamRetCode rc = famFormatCopy(ctx, path, longPath);
    if (rc != ZEL_FAM_RC_OK)
        return rc;
    // Room for the long path plus 1025 units; the call is given two units less, so a closing
    // backslash can still be appended.
    std::vector<char16_t> vp(longPath.size() + 1025 + 2);
    if (!win::GetVolumePathNameW(longPath.c_str(), vp.data(), static_cast<win::DWORD>(vp.size() - 2))) {
        uint32_t e = win::GetLastError();
        FAM_LOG(ctx, 1, kDebug, "Unable to get volume mount point for \"%s\", OS error=%d",
                famU8(longPath.c_str()).c_str(), static_cast<int>(e));
        return famFromWinError(e);
    }
    std::u16string root = vp.data();
    if (root.empty() || root.back() != u'\\')
        root.push_back(u'\\');
    // GetDiskFreeSpaceExW fills the bytes free to the caller, the total bytes and the total free
    // bytes, in that order; hence the names a, t and f.
    win::ULARGE_INTEGER a{}, t{}, f{};
    if (!win::GetDiskFreeSpaceExW(root.c_str(), &a, &t, &f)) {
        uint32_t e = win::GetLastError();
        FAM_LOG(ctx, 1, kDebug, "Unable to get the free disk space of \"%s\", OS error=%d",
                famU8(root.c_str()).c_str(), static_cast<int>(e));
        return famFromWinError(e);
    }
    *total = t.QuadPart;
    *freeBytes = f.QuadPart;
    *freeToCaller = a.QuadPart;
    return ZEL_FAM_RC_OK;
}

extern "C" ZEL_EXPORT FamRetCode FamGetVolumeSizeInfoFormPathMB(FamContext* ctx, const char* path,
                                                                uint64_t* total, uint64_t* freeBytes,
                                                                uint64_t* freeToCaller)
{
    FAM_CHECK_CTX(ctx);
    // Converts the path and forwards it; the WC call checks the output pointers.
    return famWithUtf16(ctx, path, [&](const char16_t* w) {
        return FamGetVolumeSizeInfoFormPathWC(ctx, w, total, freeBytes, freeToCaller);
    });
}

// ---- reparse data and the NT status ----------------------------------------------------

FamRetCode famReadReparse(FamContext* ctx, win::HANDLE h, uint32_t statFlags, uint32_t* isLink,
                          char16_t** target, uint32_t* isStub)
{
    *isLink = 0;
    if (isStub)
        *isStub = 0;
    if (target)
        *target = nullptr;
    // Starts with 1032 bytes. If the first call fails with either of the two errors below and
    // reports a size from 1 to 0xFFFF+8, one more call is made with the reported size plus 9
    // bytes; any other error is logged and ends the read.
    std::vector<uint8_t> buf(1032);
    win::DWORD got = 0;
    if (!win::DeviceIoControl(h, win::FSCTL_GET_REPARSE_POINT, nullptr, 0, buf.data(),
                              static_cast<win::DWORD>(buf.size()), &got, nullptr)) {
        uint32_t e = win::GetLastError();
        if ((e == 122 || e == win::ERROR_MORE_DATA) && got > 0 && got <= 0xFFFF + 8) {
            buf.resize(got + 9);
            if (!win::DeviceIoControl(h, win::FSCTL_GET_REPARSE_POINT, nullptr, 0, buf.data(),
                                      static_cast<win::DWORD>(buf.size()), &got, nullptr))
                e = win::GetLastError();
            else
                e = 0;
        }
        if (e) {
            FAM_LOG(ctx, 1, kDebug, "FSCTL_GET_REPARSE_POINT control code returned with OS error=%d",
                    static_cast<int>(e));
            return ZEL_FAM_RC_UNDEFINED_ERR;
        }
    }
    // The data may come from a stored attribute: check every length again.
    auto bad = [&]() {
        FAM_LOG(ctx, 1, kDebug, "FSCTL_GET_REPARSE_POINT control code returned with OS error=%d",
                static_cast<int>(win::ERROR_INVALID_REPARSE_DATA));
        return ZEL_FAM_RC_UNDEFINED_ERR;
    };
    // got must cover the 8-byte header (4-byte tag, 2-byte data length, 2 bytes never read) and
    // fit in the buffer; a data length that runs past got is rejected.
    if (got < 8 || got > buf.size())
        return bad();
    uint32_t tag;
    uint16_t dataLen;
    std::memcpy(&tag, buf.data(), 4);
    std::memcpy(&dataLen, buf.data() + 4, 2);
    if (static_cast<size_t>(dataLen) + 8 > got)
        return bad();
    if (tag == win::IO_REPARSE_TAG_SYMLINK || tag == win::IO_REPARSE_TAG_MOUNT_POINT) {
        // Symlink data has 12 fixed bytes (four 16-bit name fields plus 4 more bytes); mount-point
        // data has 8. The name area follows.
        size_t fixed = tag == win::IO_REPARSE_TAG_SYMLINK ? 12 : 8;
        if (dataLen < fixed)
            return bad();
        // v holds the substitute name's offset and length, then the print name's offset and
        // length, all in bytes from the start of the name area.
        uint16_t v[4];
        std::memcpy(v, buf.data() + 8, 8);
        size_t room = dataLen - fixed;
        // Each value must be even (whole UTF-16 units) and each name must fit in the name area.
        // Example: a symlink with dataLen 40 has room 28; substitute 0/16 and print 16/12 pass,
        // but print 16/14 fails.
        for (int k = 0; k < 4; k += 2)
            if ((v[k] & 1) || (v[k + 1] & 1) || static_cast<size_t>(v[k]) + v[k + 1] > room)
                return bad();
        const uint8_t* pathBuf = buf.data() + 8 + fixed;
        auto name = [&](int k) {
            // The names carry no terminator in the data, so each string is built from its byte
            // length divided by 2.
            std::u16string s(v[k + 1] / 2, u'\0');
            std::memcpy(s.data(), pathBuf + v[k], v[k + 1]);
            return s;
        };
        std::u16string subst = name(0), print = name(2);
        std::u16string chosen;
        if (tag == win::IO_REPARSE_TAG_SYMLINK) {
            *isLink = 1;
            chosen = print;
        } else if (startsWith(subst.c_str(), u"\\??\\") && !startsWith(subst.c_str(), u"\\??\\Volume{")) {
            *isLink = 1;
            chosen = subst;
        }
        if (*isLink && target) {
            if (startsWith(chosen.c_str(), u"\\??\\"))
                chosen = chosen.substr(4);
            *target = famDupW(ctx, chosen.c_str());
            if (!*target) {
                FAM_NOMEM(ctx, chosen.size() * 2 + 2);
                return ZEL_FAM_RC_ERR_MEM;
            }
        }
    } else if (tag == win::IO_REPARSE_TAG_STUB && (statFlags & FAM_STAT_STUB) && isStub) {
        *isStub = 1;
    }
    return ZEL_FAM_RC_OK;
}

// Writes the thread's last NT status and returns it as a DOS error. When the ntdll functions
// cannot be had, the status is 0xFFFFFFFF and the result is 317.
uint32_t famLastNtStatus(FamContext* ctx, uint32_t* status)
{
    *status = 0xFFFFFFFFu;
    FamMountState* ms = famMountState(ctx);
    if (!ms)
        return 317;
    // ntdll is tried only once per state; a failed load is not retried, because ntTried stays set
    // until the state is freed.
    if (!ms->ntTried) {
        ms->ntTried = 1;
        char16_t dir[512];
        // The directory is read with a capacity of 480 units; a failed or too-long result leaves
        // just \ntdll.dll as the name.
        uint32_t n = win::GetSystemDirectoryW(dir, 480);
        std::u16string name = (n && n < 480 ? std::u16string(dir, n) : std::u16string()) + u"\\ntdll.dll";
        ms->ntdll = win::LoadLibraryW(name.c_str());
        if (!ms->ntdll) {
            FAM_LOG(ctx, 2, kDebug, "Unable to load the library \"%s\", error=%d", famU8(name.c_str()).c_str(),
                    static_cast<int>(win::GetLastError()));
        } else {
            ms->getLastNtStatus = reinterpret_cast<void*>(win::GetProcAddress(ms->ntdll, "RtlGetLastNtStatus"));
            ms->ntStatusToDosError =
                reinterpret_cast<void*>(win::GetProcAddress(ms->ntdll, "RtlNtStatusToDosError"));
            // Both exports are needed; if either is missing, the library is unloaded and both
            // pointers are cleared.
            if (!ms->getLastNtStatus || !ms->ntStatusToDosError) {
                win::FreeLibrary(ms->ntdll);
                ms->ntdll = nullptr;
                ms->getLastNtStatus = ms->ntStatusToDosError = nullptr;
            }
        }
    }
    if (!ms->getLastNtStatus)
        return 317;
    auto get = reinterpret_cast<win::NTSTATUS (*)()>(ms->getLastNtStatus);
    auto toDos = reinterpret_cast<win::ULONG (*)(win::NTSTATUS)>(ms->ntStatusToDosError);
    win::NTSTATUS s = get();
    *status = static_cast<uint32_t>(s);
    return toDos(s);
}

// ---- the table refresh and the volume list ------------------------------------------------

FamRetCode famRefreshMountTable(FamContext* ctx)
{
    FamMountState* ms = famMountState(ctx);
    if (!ms)
        return ZEL_FAM_RC_ERR_MEM;
    // The DDP list is reloaded first; its failure is only logged, and the network table is still
    // rebuilt.
    FamRetCode rc = famRefreshDdpList(ctx);
    if (rc != ZEL_FAM_RC_OK)
        FAM_LOG(ctx, 1, kDebug, "Unable list DDP volumes, FAM error=%d", rc);
    // Every entry kind is dropped, including the kind-1 and kind-4 entries that lookups added;
    // later lookups add them again.
    famFreeMountEntries(ctx);
    win::HANDLE en = nullptr;
    win::DWORD e = win::WNetOpenEnumW(win::RESOURCE_CONNECTED, win::RESOURCETYPE_DISK, 0, nullptr, &en);
    if (e != 0) {
        FAM_LOG(ctx, 1, kError, "WNetOpenEnum failed with OS error=%d", static_cast<int>(e));
        return famFromWinError(e);
    }
    std::vector<uint8_t> buf(2048);
    for (;;) {
        // A count of 0xFFFFFFFF asks for as many entries as fit in the buffer.
        win::DWORD count = 0xFFFFFFFFu, size = static_cast<win::DWORD>(buf.size());
        e = win::WNetEnumResourceW(en, &count, buf.data(), &size);
        // A buffer that is too small grows to the reported size, if that is under 16 MiB, and the
        // same call is repeated. Any other error, including ERROR_NO_MORE_ITEMS, ends the loop.
        if (e == win::ERROR_MORE_DATA && size > buf.size() && size < (1u << 24)) {
            buf.resize(size);
            continue;
        }
        if (e != 0)
            break;
        for (win::DWORD i = 0; i < count; ++i) {
            win::NETRESOURCEW r;
            // Entry i is read at offset i times the struct size, for the count the call just
            // reported.
            std::memcpy(&r, buf.data() + i * sizeof r, sizeof r);
            if (r.dwType != win::RESOURCETYPE_DISK || !r.lpRemoteName)
                continue;
            std::u16string remote = u16(r.lpRemoteName);
            std::u16string withSlash = remote + u"\\";
            size_t s1 = withSlash.size() > 2 ? withSlash.find(u'\\', 2) : std::u16string::npos;
            size_t s2 = s1 == std::u16string::npos ? s1 : withSlash.find(u'\\', s1 + 1);
            if (!startsWith(withSlash.c_str(), u"\\\\") || s1 == std::u16string::npos || s1 == 2 ||
                s2 == std::u16string::npos || s2 == s1 + 1) {
                FAM_LOG(ctx, 1, kDebug, "Invalid syntax: %s", famU8(remote.c_str()).c_str());
                continue;
            }
            uint32_t type = 0x7fffffff, flags = 0;
            char* fsName = nullptr;
            FamRetCode vr = famVolumeInfo(ctx, withSlash.c_str(), &type, &fsName, nullptr, &flags);
            if (vr != ZEL_FAM_RC_OK) {
                // A result of 1 is skipped without logging and other failures are logged; either
                // way the resource is left out.
                if (vr != 1)
                    FAM_LOG(ctx, 1, kDebug, "Unable to get volume information on %s (%s), FAM error=%d",
                            famU8(withSlash.c_str()).c_str(), famU8(remote.c_str()).c_str(), vr);
                continue;
            }
            std::string fsn = fsName ? fsName : "";
            famFree(ctx, fsName);
            std::u16string server = withSlash.substr(2, s1 - 2);
            std::u16string share = withSlash.substr(s1 + 1, s2 - s1 - 1);
            // Without a local name the row is kind 3 with the remote name as its mount point. With
            // one it is kind 2 with a mount point such as Z:\. The volume is server:share in both
            // cases.
            uint32_t kind = 3, remoteFlag = 1;
            std::u16string mountPoint = remote, volume = server + u":" + share;
            if (r.lpLocalName && r.lpLocalName[0]) {
                kind = 2;
                mountPoint = u16(r.lpLocalName) + u"\\";
                // The forced override uses the same full-segment rule as forcedMatchesShare,
                // applied to the drive's mount point.
                if (forcedSet(ctx) && famStartsWithNoCase(mountPoint.c_str(), ctx->replacedMountPoint)) {
                    char16_t next = mountPoint[famLenW(ctx->replacedMountPoint)];
                    if (next == 0 || next == u'\\') {
                        type = ctx->replacedFsType;
                        volume = u16(ctx->replacedVolume);
                        remoteFlag = forcedRemote(type) ? 1 : 0;
                    }
                }
            }
            rc = famAddMountEntry(ctx, kind, mountPoint.c_str(), volume.c_str(), remoteFlag, fsn.c_str(),
                                  type, flags);
            // Any failed add drops the whole table, so a half-built table is never kept.
            if (rc != ZEL_FAM_RC_OK) {
                famFreeMountEntries(ctx);
                win::WNetCloseEnum(en);
                return rc;
            }
        }
    }
    // Only ERROR_NO_MORE_ITEMS ends a good enumeration. Any other error drops what was added and
    // leaves lastRefresh unchanged.
    if (e != win::ERROR_NO_MORE_ITEMS) {
        famFreeMountEntries(ctx);
        win::WNetCloseEnum(en);
        FAM_LOG(ctx, 1, kError, "WNetEnumResource failed, OS error=%d", static_cast<int>(e));
        return famFromWinError(e);
    }
    e = win::WNetCloseEnum(en);
    if (e != 0)
        FAM_LOG(ctx, 1, ZEL_LOG_SEV_WARNING, "WNetCloseEnum failed, OS error=%d", static_cast<int>(e));
    // Set only after a complete enumeration.
    ms->lastRefresh = nowSeconds();
    return ZEL_FAM_RC_OK;
}

// Frees the strings of the first count rows, then the array itself.
extern "C" ZEL_EXPORT FamRetCode FamFreeListMountedVolumes(FamContext* ctx, uint32_t count,
                                                           FamMountedVolume* list)
{
    FAM_CHECK_CTX(ctx);
    if (!list)
        return ZEL_FAM_RC_OK;
    for (uint32_t i = 0; i < count; ++i) {
        famFree(ctx, list[i].volume);
        famFree(ctx, list[i].mountPoint);
    }
    famFree(ctx, list);
    return ZEL_FAM_RC_OK;
}

extern "C" ZEL_EXPORT FamRetCode FamListMountedVolumesWC(FamContext* ctx, uint32_t* count,
                                                         FamMountedVolume** list)
{
    FAM_CHECK_CTX(ctx);
    if (!count || !list) {
        FAM_LOG(ctx, 1, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    *count = 0;
    *list = nullptr;
    // Rebuilds the table first if it is stale, so the share rows below are current.
    if (famTableIsStale(ctx)) {
        FamRetCode rc = famRefreshMountTable(ctx);
        if (rc != ZEL_FAM_RC_OK) {
            FAM_LOG(ctx, 1, kError, "Unable to update mount entries list, FAM error=%d", rc);
            return rc;
        }
    }
    FamMountState* ms = famMountState(ctx);
    if (!ms)
        return ZEL_FAM_RC_ERR_MEM;
    // The error is cleared first so a zero mask can be told apart from a failure: zero with no
    // error means no drives.
    win::SetLastError(0);
    win::DWORD drives = win::GetLogicalDrives();
    if (drives == 0 && win::GetLastError() != 0) {
        FAM_LOG(ctx, 1, kError, "Unable get the drive list, OS error=%d", static_cast<int>(win::GetLastError()));
        return ZEL_FAM_RC_UNDEFINED_ERR;
    }
    // Indexed by drive letter; letters not present stay 0.
    uint32_t types[26] = {};
    uint32_t n = 0;
    for (int i = 0; i < 26; ++i) {
        if (!(drives & (1u << i)))
            continue;
        char16_t root[4] = {static_cast<char16_t>(u'A' + i), u':', u'\\', 0};
        types[i] = win::GetDriveTypeW(root);
        // Only types 2 to 6 are listed and counted.
        if (types[i] >= 2 && types[i] <= 6)
            ++n;
    }
    // Copies of the kind-3 rows: the lookups below may add rows.
    std::vector<FamMountEntry> shares;
    for (uint32_t i = 0; i < ms->count; ++i)
        if (ms->entries[i].kind == 3)
            shares.push_back(ms->entries[i]);
    // n is an upper bound: drives whose lookup fails are dropped, so the final k may be smaller.
    n += static_cast<uint32_t>(shares.size());
    bool forced = forcedSet(ctx) && (startsWith(ctx->replacedMountPoint, u"\\\\?\\UNC\\") ||
                                     (startsWith(ctx->replacedMountPoint, u"\\\\") &&
                                      !startsWith(ctx->replacedMountPoint, u"\\\\?\\")));
    if (forced)
        ++n;
    if (n == 0)
        return ZEL_FAM_RC_OK;
    size_t bytes = n * sizeof(FamMountedVolume);
    // Filled with zeros, so a row's volume stays null wherever none is set.
    auto* arr = static_cast<FamMountedVolume*>(famCalloc(ctx, bytes));
    if (!arr) {
        FAM_NOMEM(ctx, bytes);
        return ZEL_FAM_RC_ERR_MEM;
    }
    // Share rows are copied before lookups can move the table.
    std::vector<std::u16string> shareVol, shareMp;
    for (const auto& s : shares) {
        shareVol.push_back(u16(s.volume));
        shareMp.push_back(u16(s.mountPoint));
    }
    uint32_t k = 0;
    // Frees only the k rows counted so far, then the array.
    auto fail = [&]() {
        FamFreeListMountedVolumes(ctx, k, arr);
        FAM_NOMEM(ctx, bytes);
        return ZEL_FAM_RC_ERR_MEM;
    };
    for (int i = 0; i < 26; ++i) {
        if (!(drives & (1u << i)) || types[i] < 2 || types[i] > 6)
            continue;
        char16_t root[4] = {static_cast<char16_t>(u'A' + i), u':', u'\\', 0};
        // Types 5 and 6 get only a mount point; the volume stays null and the type unknown, with
        // no lookup.
        if (types[i] == 5 || types[i] == 6) {
            arr[k].mountPoint = famDupW(ctx, root);
            if (!arr[k].mountPoint)
                return fail();
            arr[k].fsType = 0x7fffffff;
            ++k;
            continue;
        }
        char16_t *vol = nullptr, *mp = nullptr;
        uint32_t remote = 0, type = 0;
        // Each drive goes through famMountLookup, which may add table entries. Only ERR_MEM stops
        // the listing.
        FamRetCode rc = famMountLookup(ctx, root, &vol, &mp, &remote, &type, nullptr, nullptr, nullptr);
        if (rc == ZEL_FAM_RC_ERR_MEM)
            return fail();
        if (rc != ZEL_FAM_RC_OK)
            continue; // dropped from the list
        arr[k++] = FamMountedVolume{vol, mp, type, remote};
    }
    for (size_t i = 0; i < shares.size(); ++i) {
        arr[k].volume = famDupW(ctx, shareVol[i].c_str());
        arr[k].mountPoint = famDupW(ctx, shareMp[i].c_str());
        arr[k].fsType = shares[i].fsType;
        arr[k].remote = shares[i].remote;
        // k is raised before the check, so fail also frees a row whose second copy failed.
        ++k;
        if (!arr[k - 1].volume || !arr[k - 1].mountPoint)
            return fail();
    }
    if (forced) {
        char16_t *vol = nullptr, *mp = nullptr;
        uint32_t remote = 0, type = 0;
        std::u16string fp = u16(ctx->replacedMountPoint);
        // The forced share is looked up by its mount point like any other path; only a successful
        // lookup adds the row.
        FamRetCode rc = famMountLookup(ctx, fp.c_str(), &vol, &mp, &remote, &type, nullptr, nullptr, nullptr);
        if (rc == ZEL_FAM_RC_ERR_MEM)
            return fail();
        if (rc == ZEL_FAM_RC_OK)
            arr[k++] = FamMountedVolume{vol, mp, type, remote};
    }
    // If no row was filled, the array is freed and the caller gets null with count 0, as when n is
    // 0.
    if (k == 0) {
        famFree(ctx, arr);
        arr = nullptr;
    }
    *count = k;
    *list = arr;
    return ZEL_FAM_RC_OK;
}

extern "C" ZEL_EXPORT FamRetCode FamListMountedVolumesMB(FamContext* ctx, uint32_t* count,
                                                         FamMountedVolume** list)
{
    FAM_CHECK_CTX(ctx);
    // Converts the wide list in place: each string is replaced by its UTF-8 copy and the wide
    // string freed; the null volumes of types 5 and 6 are skipped. On a failed conversion the
    // whole list, partly converted, is freed and both outputs are cleared.
    FamRetCode rc = FamListMountedVolumesWC(ctx, count, list);
    if (rc != ZEL_FAM_RC_OK)
        return rc;
    for (uint32_t i = 0; i < *count; ++i) {
        void** slots[2] = {&(*list)[i].volume, &(*list)[i].mountPoint};
        for (void** s : slots) {
            if (!*s)
                continue;
            char* u8 = nullptr;
            rc = famToUtf8(ctx, static_cast<const char16_t*>(*s), &u8);
            if (rc != ZEL_FAM_RC_OK) {
                FamFreeListMountedVolumes(ctx, *count, *list);
                *count = 0;
                *list = nullptr;
                FAM_LOG(ctx, 1, kError, "Unable to convert string into UTF8, FAM error=%d", rc);
                return rc;
            }
            famFree(ctx, *s);
            *s = u8;
        }
    }
    return ZEL_FAM_RC_OK;
}
