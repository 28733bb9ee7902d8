// Shared pieces of the stat, mount, volume and object operations.
#pragma once

#include <ctime>
#include <string>

#include "fam_internal.h"
#include "zel/fam/fam_obj.h"
#include "zel/win/winobj.h"

// One row of the mount-entry table.
struct FamMountEntry {
    uint32_t kind; // 1 local volume, 2 network drive, 3 network share, 4 shadow copy
    char* fsName;
    char16_t* volume;
    char16_t* mountPoint;
    uint32_t fsType;
    uint32_t remote;
    uint32_t flags;
};

// Per-context state of this part of the layer, made on first use and freed
// with the context (famFreeMountState).
struct FamMountState {
    FamMountEntry* entries;
    uint32_t count;
    int64_t lastRefresh; // seconds, 0: never
    // Cached DDP mounted volumes: rows of 1024 bytes.
    uint8_t* ddpRows;
    uint32_t ddpCount;
    // NT status functions, looked up once.
    uint32_t ntTried;
    win::HMODULE ntdll;
    void* getLastNtStatus;
    void* ntStatusToDosError;
    // Account-name cache: last name and SID of each kind (0 owner, 1 group).
    char16_t* accountName[2];
    uint8_t accountSid[2][68];
    // The read side's mirror of it: the owner record's two name blocks, as
    // sent, of the last object whose owner and group were both named, and
    // the owner's and group's SIDs they were looked up for (null: none).
    uint8_t* ownerRecord;
    uint32_t ownerRecordSize;
    uint8_t ownerRecordSids[2][68];
    // Drive types of the drive letters found local, each with the mount
    // table's version it holds for (0: none), and the version of the last
    // volume path asked for.
    uint32_t driveType[26];
    uint32_t driveVersion[26];
    uint32_t seenVersion;
};

constexpr uint32_t kDdpRowSize = 1024;

FamMountState* famMountState(FamContext* ctx);

// Mount table and lookups.
FamRetCode famAddMountEntry(FamContext* ctx, uint32_t kind, const char16_t* mountPoint,
                            const char16_t* volume, uint32_t remote, const char* fsName,
                            uint32_t fsType, uint32_t flags);
FamRetCode famFreeMountEntries(FamContext* ctx);
FamRetCode famRefreshMountTable(FamContext* ctx);
FamRetCode famRefreshDdpList(FamContext* ctx);
FamRetCode famDdpLookup(FamContext* ctx, const char* label, char** out);
// `formatted`: the path is already FormatPath's long form (a stat's or an
// open handle's path), which formatting again would give unchanged.
// `object`: a handle opened on the path and described through
// (GetFileInformationByHandle): a drive path is then looked up for the
// object it has open, which spares the look at the mount table while its
// directory's volume is known for the object's mount.
FamRetCode famMountLookup(FamContext* ctx, const char16_t* path, char16_t** volume,
                          char16_t** mountPoint, uint32_t* remote, uint32_t* fsType, std::string* fsName,
                          uint32_t* flags, uint32_t* facilis, bool formatted = false,
                          win::HANDLE object = nullptr);
FamRetCode famVolumeInfo(FamContext* ctx, const char16_t* root, uint32_t* fsType, char** fsName,
                         char** label, uint32_t* flags);
uint32_t famFsTypeFromName(const char* name);
bool famTableIsStale(FamContext* ctx);

// Reparse data of an open object.
FamRetCode famReadReparse(FamContext* ctx, win::HANDLE h, uint32_t statFlags, uint32_t* isLink,
                          char16_t** target, uint32_t* isStub);
// Last NT status: returns the Windows error it maps to (317 when the
// functions are missing, status then 0xFFFFFFFF).
uint32_t famLastNtStatus(FamContext* ctx, uint32_t* status);

// Stat of one long-form path.
// winAttributes, when given, receives the system's attribute word of the
// object as described (a backup handle keeps it instead of asking again).
// opened, when given: the object is already open (a handle the caller
// keeps, with its description taken through it) and is neither a reparse
// point nor offline; it is described through that handle alone, and its
// times are the caller's to keep.
// An account's "domain\\name" as looked up for an object: in the local
// buffer when it fits; text is null when the name is absent.
struct FamAccountText {
    char16_t local[194];
    std::u16string more;
    const char16_t* text = nullptr;
};
// The owner's and the group's names of an open object (`path` names it in
// messages), in four steps. famOwnerSids reads the object's owner and
// group SIDs (false when its security cannot be read: counted, and logged
// once as every owner-read failure of the context). famKeptOwnerRecord
// gives the owner record's name blocks kept for exactly these two SIDs, if
// any. famOwnerNames looks the two names up; a failure to name one leaves
// it absent (counted and logged the same way), and the group is looked up
// only when the owner was named. famKeepOwnerRecord keeps the blocks made
// from two names for the next object with the same SIDs (a failed
// allocation keeps nothing); like the write side's last name and SID, they
// are kept for the context's life.
struct FamOwnerSids {
    uint8_t sid[2][68]; // owner, group; all zero when absent
    bool present[2];
};
bool famOwnerSids(FamContext* ctx, const char16_t* path, win::HANDLE h, FamOwnerSids& out);
const uint8_t* famKeptOwnerRecord(FamContext* ctx, const FamOwnerSids& sids, uint32_t* size);
void famOwnerNames(FamContext* ctx, const char16_t* path, FamOwnerSids& sids, FamAccountText& owner,
                   FamAccountText& group);
void famKeepOwnerRecord(FamContext* ctx, const FamOwnerSids& sids, const uint8_t* blocks, uint32_t size);

struct FamOpenedObject {
    win::HANDLE handle;
    win::BY_HANDLE_FILE_INFORMATION info;
};
FamRetCode famStatObject(FamContext* ctx, const char16_t* path, uint32_t flags, FamStat* st,
                         uint32_t* winAttributes = nullptr, const FamOpenedObject* opened = nullptr);

// Object operations.
FamRetCode famCreateObject(FamContext* ctx, const char16_t* path, FamStat* st, uint32_t flags,
                           FamBarHandle* handle);
FamRetCode famSetOwnerAccess(FamContext* ctx, const char16_t* path, const char16_t* owner,
                             const char16_t* group);
FamRetCode famLookupAccount(FamContext* ctx, const char16_t* name, uint32_t kind, win::PSID* sid);
// Named streams: `openFlags` as CreateFileW's (the reparse-point flag takes
// a final link itself); the read follows the handle's flags.
FamRetCode famDeleteStream(FamContext* ctx, const char16_t* path, const char16_t* stream,
                           uint32_t openFlags = 0);
FamRetCode famReadStream(FamContext* ctx, FamBarHandle* h, const char16_t* stream, uint8_t** buffer,
                         uint32_t* length);
FamRetCode famConvertLinkTarget(FamContext* ctx, uint32_t platform, const char* target, char16_t** out);

// Case-insensitive (ASCII) comparison helpers for UTF-16 text.
bool famStartsWithNoCase(const char16_t* s, const char16_t* prefix);
bool famEqualsNoCase(const char16_t* a, const char16_t* b);

// Memory failure message used everywhere.
#define FAM_NOMEM(ctx, size)                                                                        \
    FAM_LOG((ctx), 1, kError, "Unable to allocate memory (requested size=%d)", static_cast<int>(size))

// FormatPath into a string of our own (never the context's path buffer,
// which the calls made afterwards may reuse). "Unable to test path format"
// (level 2, the given severity) on failure.
FamRetCode famFormatCopy(FamContext* ctx, const char16_t* path, std::u16string& out,
                         ZelLogSeverity severity = kError);

// Runs fn on the UTF-16 form of a UTF-8 path (the MB entry points); a failed
// conversion logs "Unable to convert string into UTF16, FAM error=%d".
template <class Fn> FamRetCode famWithUtf16(FamContext* ctx, const char* path, Fn fn)
{
    constexpr const char* kSrc = "FAM/Src/Windows/fam_obj";
    if (!path) {
        famLog(ctx, 1, kSrc, __LINE__, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    char16_t* w = nullptr;
    FamRetCode rc = famToUtf16(ctx, path, &w);
    if (rc != ZEL_FAM_RC_OK) {
        famLog(ctx, 1, kSrc, __LINE__, kError, "Unable to convert string into UTF16, FAM error=%d", rc);
        return rc;
    }
    rc = fn(w);
    famFree(ctx, w);
    return rc;
}
