// Close of a restored object: its sparse state (with the archived-stub
// text or the stub's reparse data marked restored), its compression and
// encryption state.
#include <cstring>
#include <vector>

#include "fam_bar_internal.h"
#include "zel/win/rawio.h"

// Brings a restored object's sparse, compression and encryption state in line with the attribute
// word its records carried. famRestoreObjectState asks the volume what it supports. It then runs
// the sparse step, the compression request and the encryption or decryption, in that order, and
// logs each failure without stopping the next. The sparse step works one of two ways: it marks an
// archived stub's reparse data as restored, or, for an object that got no data, writes a short
// placeholder text at its start. Either way it then makes the file sparse and sets its length to
// the recorded size.
#define FAM_SRC "fam_bar_state.cpp"

namespace {

// The placeholder text written at offset 0 of a non-stub file that received no data; its length
// constant leaves out the terminating NUL, which the assert checks.
const char kStubText[] = "Archived File. Run the Velnor ZEL archive.";
constexpr uint32_t kStubTextLength = 42;
static_assert(sizeof kStubText == kStubTextLength + 1, "stub text is 42 bytes");
// Byte size of the buffer markStub reads reparse data into; no more than this is ever examined.
constexpr uint32_t kReparseRoom = 131264;
// The reparse tag, and below it the 16-byte GUID, that markStub requires before it touches the
// data; anything else is left as it is.
constexpr uint32_t kStubTag = 38;
// {4F0CFFB4-5B5D-4AF0-9554-2683CA11E734} as stored.
constexpr uint8_t kStubGuid[16] = {0xB4, 0xFF, 0x0C, 0x4F, 0x5D, 0x5B, 0xF0, 0x4A,
                                   0x95, 0x54, 0x26, 0x83, 0xCA, 0x11, 0xE7, 0x34};

// Logs fmt with the path and the last OS error, then maps that error to a FAM code. The error is
// read before logging, so the value logged and returned is the one the failing call left. Severity
// defaults to debug; callers pass kError where the failure matters more.
FamRetCode failed(FamContext* ctx, FamBarHandle* h, const char* fmt, ZelLogSeverity sev = kDebug)
{
    uint32_t e = win::GetLastError();
    FAM_LOG(ctx, 2, sev, fmt, famU8(h->path).c_str(), static_cast<int>(e));
    return famFromWinError(e);
}

// An archived stub's reparse data is marked restored: bit 0 of its first
// data byte.
FamRetCode markStub(FamContext* ctx, FamBarHandle* h)
{
    std::vector<uint8_t> b(kReparseRoom);
    uint32_t got = 0;
    // A call that fails with ERROR_MORE_DATA after filling the whole buffer is not an error: the
    // data is examined as far as the buffer holds it. Any other failure is logged at error level
    // and returned.
    if (!win::DeviceIoControl(h->file, win::FSCTL_GET_REPARSE_POINT, nullptr, 0, b.data(), kReparseRoom, &got,
                              nullptr) &&
        !(win::GetLastError() == win::ERROR_MORE_DATA && got >= kReparseRoom)) {
        uint32_t e = win::GetLastError();
        FAM_LOG(ctx, 2, kError, "Unable to get reparse point on %s, OS error=%d", famU8(h->path).c_str(),
                static_cast<int>(e));
        return famFromWinError(e);
    }
    got = std::min(got, kReparseRoom);
    uint32_t tag = 0;
    uint16_t length = 0;
    // Tag at bytes 0..3 and data length at 4..5, in host order. With fewer than 8 bytes both stay
    // 0, which the check below refuses.
    if (got >= 8) {
        std::memcpy(&tag, b.data(), 4);
        std::memcpy(&length, b.data() + 4, 2);
    }
    // Accepted only when all of these hold: the stub tag, at least 17 data bytes (the 16-byte GUID
    // at offset 8 and one flag byte after it), data lying wholly inside what was read, and the
    // stub GUID. Anything else is reported as a warning and left untouched, with success.
    if (tag != kStubTag || length < 17 || 8u + length > got || std::memcmp(b.data() + 8, kStubGuid, 16) != 0) {
        FAM_LOG(ctx, 2, ZEL_LOG_SEV_WARNING, "Unknown reparse data for %s, reparse tag %d", famU8(h->path).c_str(),
                static_cast<int>(tag));
        return ZEL_FAM_RC_OK;
    }
    // Byte 24 is the first data byte after the 8-byte header and the GUID; an already marked stub
    // needs no write.
    if (b[24] & 1)
        return ZEL_FAM_RC_OK;
    b[24] |= 1;
    // Only the header and the data go back, 8 + length bytes: for a data length of 20 that is 28
    // bytes.
    if (!win::DeviceIoControl(h->file, win::FSCTL_SET_REPARSE_POINT, b.data(), 8u + length, nullptr, 0, &got,
                              nullptr)) {
        uint32_t e = win::GetLastError();
        FAM_LOG(ctx, 2, kError, "Unable to set reparse point on %s, error (%d)", famU8(h->path).c_str(),
                static_cast<int>(e));
        return famFromWinError(e);
    }
    return ZEL_FAM_RC_OK;
}

// Stops at the first failing step and returns its code; famRestoreObjectState only logs it.
FamRetCode sparseStep(FamContext* ctx, FamBarHandle* h)
{
    FamBarState* s = h->bar;
    // Bit 0x800 of the stat attributes marks an archived stub, whose reparse data is marked and
    // whose whole recorded range is zeroed below.
    const bool stub = (s->stat.attributes & 0x800) != 0;
    // An existing file kept as it was (its streams alone restored): its data
    // and its size are its own.
    const bool keptAsItWas = !s->dataWritten && (h->flags & FAM_BAR_KEEP_EXISTING) && !s->created;
    // Byte count the I/O calls require; its value is not used.
    uint32_t n = 0;
    if (stub) {
        FamRetCode rc = markStub(ctx, h);
        if (rc != ZEL_FAM_RC_OK)
            return rc;
    } else if (!s->dataWritten && !keptAsItWas) {
        // The text goes at the start only when no data reached the file
        // through this handle and nothing older was kept: it would
        // otherwise overwrite real data.
        win::LARGE_INTEGER z;
        z.QuadPart = 0;
        // Written from offset 0 whatever the current position; a failed seek or write ends the
        // step with an error-level log.
        if (!win::SetFilePointerEx(h->file, z, nullptr, win::FILE_BEGIN) ||
            !win::WriteFile(h->file, kStubText, kStubTextLength, &n, nullptr))
            return failed(ctx, h, "Unable to write the file \"%s\", OS error=%d", kError);
    }
    // Every path that gets here makes the file sparse, stub or not.
    if (!win::DeviceIoControl(h->file, win::FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &n, nullptr))
        return failed(ctx, h, "Unable to set sparse status on \"%s\", OS error=%d");
    if (stub) {
        // The zero-data call takes the range as two 64-bit offsets, start and end: [0, size), so
        // the stub keeps its length and reads as zeros throughout.
        int64_t range[2] = {0, static_cast<int64_t>(s->stat.size)};
        if (!win::DeviceIoControl(h->file, win::FSCTL_SET_ZERO_DATA, range, sizeof range, nullptr, 0, &n, nullptr))
            return failed(ctx, h, "Unable to set sparse data on \"%s\", OS error=%d");
    }
    // Every regular file gets its length set to the recorded size, except a kept-as-it-was one
    // that is not a stub, whose size is its own. Seeking to the size and calling SetEndOfFile
    // extends it past the placeholder text.
    if (s->stat.type == FAM_OBJ_FILE && !(keptAsItWas && !stub)) {
        win::LARGE_INTEGER end;
        end.QuadPart = static_cast<int64_t>(s->stat.size);
        if (!win::SetFilePointerEx(h->file, end, nullptr, win::FILE_BEGIN)) {
            uint32_t e = win::GetLastError();
            FAM_LOG(ctx, 2, kDebug, "Unable to move to offset %llu on \"%s\", OS error=%d",
                    static_cast<unsigned long long>(s->stat.size), famU8(h->path).c_str(), static_cast<int>(e));
            return famFromWinError(e);
        }
        if (!win::SetEndOfFile(h->file))
            return failed(ctx, h, "Unable to move to end of file on \"%s\", OS error=%d");
    }
    return ZEL_FAM_RC_OK;
}

} // namespace

void famRestoreObjectState(FamContext* ctx, FamBarHandle* h)
{
    FamBarState* s = h->bar;
    // The word restored from the object's attributes record: 0x200 selects the sparse step, 0x800
    // compression and 0x4000 encryption below.
    const uint32_t word = s->infoAttributes;
    // The volume's flags matter only where the state may change: an object
    // this handle created without either bit has nothing to take off.
    uint32_t volumeFlags = 0;
    // A created object whose word has neither 0x800 nor 0x4000 skips the lookup. volumeFlags then
    // stays 0, and neither the compression call nor the encryption call is made. An object that
    // already existed is always looked at, so a state it had can be taken off.
    if (!s->created || (word & (0x800 | 0x4000))) {
        FamRetCode rc = famMountLookup(ctx, h->path, nullptr, nullptr, nullptr, nullptr, nullptr, &volumeFlags, nullptr);
        if (rc != ZEL_FAM_RC_OK) {
            FAM_LOG(ctx, 2, kDebug, "Unable to retrieve volume information, FAM error=%d", rc);
            // A failed lookup is treated as a volume that supports neither compression nor
            // encryption.
            volumeFlags = 0;
        }
    }
    if (word & 0x200) {
        // A sparse-step failure is only logged; compression and encryption are still attempted.
        FamRetCode rc = sparseStep(ctx, h);
        if (rc != ZEL_FAM_RC_OK)
            FAM_LOG(ctx, 2, kDebug, "Unable to set original sparse status on \"%s\", retcode=%d",
                    famU8(h->path).c_str(), rc);
    }
    if (volumeFlags & win::FILE_FILE_COMPRESSION) {
        // Without the compression bit the request is COMPRESSION_FORMAT_NONE, which takes
        // compression off an object that had it.
        uint16_t format = (word & 0x800) ? win::COMPRESSION_FORMAT_DEFAULT : win::COMPRESSION_FORMAT_NONE;
        uint32_t n = 0;
        if (!win::DeviceIoControl(h->file, win::FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0, &n,
                                  nullptr))
            failed(ctx, h, "Unable to set original compression status on \"%s\", OS error=%d");
    }
    if (volumeFlags & win::FILE_SUPPORTS_ENCRYPTION) {
        // Encryption and decryption go by path, not through the open handle. Their failures, like
        // a compression failure, are logged and not returned, since the function has no result.
        bool ok = (word & 0x4000) ? win::EncryptFileW(h->path) : win::DecryptFileW(h->path, 0);
        if (!ok)
            failed(ctx, h, "Unable to set original encryption status on \"%s\", OS error=%d");
    }
}
