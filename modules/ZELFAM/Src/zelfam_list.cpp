// Listings checked against the character-set policy: without the
// character-set layer, names that cannot travel are set apart.
#include <cstring>
#include <string>
#include <vector>

#include "fam_internal.h"
#include "zel/fam/zelfam.h"

// Lists a directory and, when internationalisation is off for the context, sorts the entry names
// into those ZelFamCheckValidityWC marks valid and the rest. ZelFamListDirWC does the sorting and
// hands each name string to exactly one output array or frees it. ZelFamListDirMB converts the
// directory to UTF-16, calls ZelFamListDirWC, then converts each returned name back to UTF-8.
// ZelFamListDirWithStatMB routes every entry through statAdapter, which checks the name,
// optionally clamps three times and forwards to the caller's callback, whose nonzero result is
// kept in StatAdapter::stop.
#define FAM_SRC "ZELFAM/Src/zelfam_list"

namespace {

// Bit of the caller's flags that makes statAdapter clamp the access, modification and creation
// times of each entry.
constexpr uint32_t kFlagTimes = 0x40;

// A failed query counts as internationalisation off, so callers fall back to the per-name validity
// checks.
bool i18nOn(FamContext* ctx)
{
    uint32_t on = 0;
    if (FamIsI18nEnabled(ctx, &on) != ZEL_FAM_RC_OK) {
        FAM_LOG(ctx, 1, kInfo, "Unable to check FAM mode: Non-utf8 string is unsupported");
        return false;
    }
    return on != 0;
}

template <typename T>
T** allocArray(FamContext* ctx, uint32_t n)
{
    // Zeroed, so unfilled slots are null; a count of zero still allocates one slot, so a null
    // result means only a failed allocation.
    return static_cast<T**>(famCalloc(ctx, sizeof(T*) * (n ? n : 1)));
}

void clampTime(void* p)
{
    // Values at or above 2147483648000000 are rewritten as 2147483647000000 (e.g. 3000000000000000
    // becomes 2147483647000000) and smaller values stay; memcpy reads and writes the field without
    // assuming its alignment.
    constexpr uint64_t limit = 2147483648000000ull, clamped = 2147483647000000ull;
    uint64_t t = 0;
    std::memcpy(&t, p, sizeof t);
    if (t >= limit)
        std::memcpy(p, &clamped, sizeof t);
}

// Carries the caller's callback, data and flags through the single user pointer the listing passes
// to statAdapter.
struct StatAdapter {
    FamContext* ctx;
    uint32_t flags;
    void* userData;
    ZelFamDirEntryCb cb;
    FamRetCode stop; // the callback's result that ended the listing
};

uint32_t statAdapter(void* user, FamDirEntry* entry)
{
    auto* a = static_cast<StatAdapter*>(user);
    FamContext* ctx = a->ctx;
    ZelFamDirEntryInfo info{0, entry};
    // With internationalisation on no check runs and info.status stays 0.
    if (!i18nOn(ctx)) {
        // The UTF-16 name is the one checked; its encoding is always 2.
        if (entry->utf16NameEncoding != 2) {
            FAM_LOG(ctx, 1, kError, "Default Encoding is not UTF16 but %d",
                    static_cast<int>(entry->utf16NameEncoding));
            return ZEL_FAM_RC_ERR_PARAM;
        }
        uint32_t word = 0;
        // Fills info.status with the verdict the callback receives; a failing check ends the entry
        // with that code before any callback.
        FamRetCode rc = ZelFamCheckValidityWC(ctx, entry->utf16Name, &info.status, &word);
        if (rc) {
            FAM_LOG(ctx, 1, kError, "Unable to CheckValidityWC of Name %s, Fam retcode=%#x",
                    famU8(entry->utf16Name).c_str(), rc);
            return rc;
        }
    }
    if (a->flags & kFlagTimes) {
        clampTime(&entry->stat.accessTime);
        clampTime(&entry->stat.modificationTime);
        clampTime(&entry->stat.creationTime);
    }
    // A nonzero result is both returned to the listing and saved in stop, so
    // ZelFamListDirWithStatMB can still report it when the listing itself returns OK.
    FamRetCode rc = a->cb(a->userData, &info);
    if (rc) {
        FAM_LOG(ctx, 1, kError, "CallBack return Fam retcode %#x", rc);
        a->stop = rc;
    }
    return rc;
}

} // namespace

extern "C" {

ZEL_EXPORT FamRetCode ZelFamListDirWC(FamContext* ctx, const char16_t* dir, uint32_t* validCount,
                                      char16_t*** valid, uint32_t* rejectedCount, char16_t*** rejected)
{
    FAM_CHECK_CTX(ctx);
    // Outputs are reset first so every early return, including an empty directory, leaves zero
    // counts and null arrays.
    if (validCount)
        *validCount = 0;
    if (rejectedCount)
        *rejectedCount = 0;
    if (valid)
        *valid = nullptr;
    if (rejected)
        *rejected = nullptr;
    uint32_t count = 0;
    char16_t** names = nullptr;
    FamRetCode rc = FamListDirWC(ctx, dir, &count, &names);
    if (rc || count == 0)
        return rc;
    // Every name counts as valid here; rejected stays null with a count of 0.
    if (i18nOn(ctx)) {
        if (validCount)
            *validCount = count;
        if (valid)
            *valid = names;
        else
            FamFreeStringsArray(ctx, reinterpret_cast<void**>(names), count);
        return ZEL_FAM_RC_OK;
    }
    std::vector<uint32_t> status(count, ZEL_FAM_NOT_CHECKED);
    uint32_t nValid = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t word = 0;
        // Null or empty names keep ZEL_FAM_NOT_CHECKED and so end up rejected: three names with
        // one valid, one invalid and one empty give nValid 1 and nRejected 2.
        if (!names[i] || !names[i][0]) {
            FAM_LOG(ctx, 1, kError, "Invalid parameter");
            continue;
        }
        ZelFamCheckValidityWC(ctx, names[i], &status[i], &word);
        nValid += status[i] == ZEL_FAM_VALID;
    }
    uint32_t nRejected = count - nValid;
    // Arrays are made only for outputs the caller asked for; names bound for an output that was
    // not requested are freed in the loop below.
    char16_t** v = valid ? allocArray<char16_t>(ctx, nValid) : nullptr;
    char16_t** r = rejected ? allocArray<char16_t>(ctx, nRejected) : nullptr;
    if ((valid && !v) || (rejected && !r)) {
        famFree(ctx, v);
        famFree(ctx, r);
        FamFreeStringsArray(ctx, reinterpret_cast<void**>(names), count);
        FAM_LOG(ctx, 1, kError, "Insufficient memory");
        return ZEL_FAM_RC_ERR_MEM;
    }
    std::string dirU8 = famU8(dir);
    uint32_t iv = 0, ir = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (status[i] == ZEL_FAM_VALID) {
            if (v)
                v[iv++] = names[i];
            else
                famFree(ctx, names[i]);
            continue;
        }
        if (names[i] && names[i][0])
            FAM_LOG(ctx, 1, kInfo, "ignore path %s\\%s with invalid characters", dirU8.c_str(),
                    famU8(names[i]).c_str());
        if (r)
            r[ir++] = names[i];
        else
            famFree(ctx, names[i]);
    }
    // Only the outer array is freed here; every string was moved into v or r or freed above.
    famFree(ctx, names);
    if (validCount)
        *validCount = nValid;
    if (rejectedCount)
        *rejectedCount = nRejected;
    if (valid)
        *valid = nValid ? v : (famFree(ctx, v), nullptr);
    if (rejected)
        *rejected = nRejected ? r : (famFree(ctx, r), nullptr);
    return ZEL_FAM_RC_OK;
}

ZEL_EXPORT FamRetCode ZelFamListDirMB(FamContext* ctx, const char* dir, uint32_t* validCount,
                                      char*** valid, uint32_t* rejectedCount, char*** rejected)
{
    FAM_CHECK_CTX(ctx);
    char16_t* wdir = nullptr;
    uint32_t size = 0;
    FamRetCode rc = FamUtf8ToUtf16Cb(ctx, dir, &wdir, &size);
    if (rc) {
        FAM_LOG(ctx, 1, kError, "Unable to convert string to UTF16, error=%d", rc);
        return rc;
    }
    uint32_t counts[2] = {0, 0};
    char16_t** wide[2] = {nullptr, nullptr};
    // Passing null for an unwanted list makes ZelFamListDirWC free those names itself, and wide[k]
    // stays null so the conversion loop skips it.
    rc = ZelFamListDirWC(ctx, wdir, &counts[0], valid ? &wide[0] : nullptr, &counts[1],
                         rejected ? &wide[1] : nullptr);
    FamMemFree(ctx, wdir);
    if (validCount)
        *validCount = 0;
    if (rejectedCount)
        *rejectedCount = 0;
    if (valid)
        *valid = nullptr;
    if (rejected)
        *rejected = nullptr;
    if (rc)
        return rc;
    char** out[2] = {nullptr, nullptr};
    // The outer loop ends at the first failure; out[k] slots after a failed conversion remain null
    // from allocArray.
    for (int k = 0; k < 2 && rc == ZEL_FAM_RC_OK; ++k) {
        if (!wide[k])
            continue;
        out[k] = allocArray<char>(ctx, counts[k]);
        if (!out[k]) {
            FAM_LOG(ctx, 1, kError, "Insufficient memory");
            rc = ZEL_FAM_RC_ERR_MEM;
            break;
        }
        for (uint32_t i = 0; i < counts[k]; ++i) {
            uint32_t n = 0;
            rc = FamUtf16ToUtf8Cb(ctx, wide[k][i], &out[k][i], &n);
            if (rc) {
                out[k][i] = nullptr;
                FAM_LOG(ctx, 1, kError, "Unable to convert string to UTF8, error=%d", rc);
                break;
            }
            // Each UTF-16 name goes as soon as it is converted: the next
            // names reuse its memory.
            FamMemFree(ctx, wide[k][i]);
            wide[k][i] = nullptr;
        }
    }
    // Converted UTF-16 names were already freed and nulled, so this releases the outer arrays and
    // whatever names were left unconverted.
    for (int k = 0; k < 2; ++k)
        FamFreeStringsArray(ctx, reinterpret_cast<void**>(wide[k]), counts[k]);
    // After any failure both UTF-8 arrays are discarded whole, so the caller never receives a
    // partly converted listing.
    if (rc) {
        for (int k = 0; k < 2; ++k)
            FamFreeStringsArray(ctx, reinterpret_cast<void**>(out[k]), counts[k]);
        return rc;
    }
    if (validCount)
        *validCount = counts[0];
    if (rejectedCount)
        *rejectedCount = counts[1];
    if (valid)
        *valid = out[0];
    if (rejected)
        *rejected = out[1];
    return ZEL_FAM_RC_OK;
}

ZEL_EXPORT FamRetCode ZelFamListDirWithStatMB(FamContext* ctx, const char* dir, uint32_t flags,
                                              void* userData, ZelFamDirEntryCb cb)
{
    FAM_CHECK_CTX(ctx);
    if (!cb) {
        FAM_LOG(ctx, 1, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    StatAdapter a{ctx, flags, userData, cb, ZEL_FAM_RC_OK};
    FamRetCode rc = FamListDirWithStatMB(ctx, dir, flags, &a, statAdapter);
    // The listing's own error takes precedence; otherwise the callback's nonzero result, or OK.
    return rc ? rc : a.stop;
}

} // extern "C"
