// The stream records of a backup handle: the reader that turns an object
// into its record sequence and the writer that rebuilds an object from it.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fam_bar_internal.h"
#include "fam_be.h"
#include "zel/win/backup.h"
#include "zel/win/rawio.h"

// Turns a backup handle's object into a sequence of stream records for the reader, and rebuilds an
// object from such a sequence for the writer. Each record is a 36-byte header followed by a name
// part and a data part. The reader prepares one record at a time in the handle's buffer
// (prepareRecord) and hands out its header and bytes across as many calls as the caller's buffer
// needs. It then picks the next record id (chooseNext), scanning the Windows backup streams with
// BackupRead. The writer gathers and checks headers (acceptHeader), buffers small records, feeds
// Windows stream records to BackupWrite, and applies each complete record, a stat record creating
// or opening the object. Both directions keep their progress in the handle's FamBarState
// (recordLength, recordLeft, bufferFill, bufferPos), so a record may span any number of calls.
#define FAM_SRC "fam_bar_streams.cpp"

namespace {

// Size of the encoded record header. The reader needs this much room before it starts a record,
// and the writer collects this many bytes before decoding one.
constexpr uint32_t kHeaderSize = 36;
// A Windows backup stream header: stream id at byte 0, content size (64-bit) at byte 8, name size
// at byte 16, all little-endian.
constexpr uint32_t kWinHeaderSize = 20;
constexpr uint32_t kMaxStreamName = 65536; // bytes of a Windows stream name we accept
constexpr uint64_t kMaxCarriedSecurity = 65536; // a larger descriptor is asked for again
// Named streams up to this many content bytes are read whole together with their name by
// prepareRecord; longer ones, and security data, are read in the copy loop.
constexpr uint64_t kContentWithName = 65536;    // a named stream's content read with its name

// Little-endian readers for Windows structures; be32 and putBe32 serve the record's own big-endian
// name blocks.
uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t le64(const uint8_t* p) { return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32); }
uint32_t be32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
// Writes v big-endian: 1 becomes the bytes 00 00 00 01.
void putBe32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// The handle's record buffer; the code here takes it afresh after every famBarGrow call instead of
// keeping a pointer across one.
uint8_t* buf(FamBarHandle* h) { return static_cast<uint8_t*>(h->buffer); }

// ---- reader -------------------------------------------------------------------------

// Reads exactly n bytes of the current Windows stream.
bool backupReadExact(FamBarHandle* h, uint8_t* out, uint32_t n, uint32_t* got)
{
    *got = 0;
    // Loops because BackupRead may return fewer bytes than asked. A zero-byte read ends the loop
    // with success but leaves *got short, which every caller compares with n. Calls pass abort off
    // and security processing on.
    while (*got < n) {
        uint32_t r = 0;
        if (!win::BackupRead(h->file, out + *got, n - *got, &r, 0, 1, &h->bar->backupContext))
            return false;
        if (r == 0)
            break;
        *got += r;
    }
    return true;
}

// A stream's content that BackupRead refused, or gave short of what its
// header announced: logged, and the read fails.
FamRetCode streamReadFailed(FamContext* ctx, FamBarHandle* h)
{
    // Logs the Windows stream id held in osStream with the last OS error; the result is always
    // UNDEFINED_ERR, as for streamReadShort.
    FAM_LOG(ctx, 2, kError, "BackupRead() failed on stream %d for file \"%s\", OS error=%d",
            static_cast<int>(le32(h->bar->osStream)), famU8(h->path).c_str(), static_cast<int>(win::GetLastError()));
    return ZEL_FAM_RC_UNDEFINED_ERR;
}
FamRetCode streamReadShort(FamContext* ctx, FamBarHandle* h, uint32_t got, uint64_t want)
{
    FAM_LOG(ctx, 2, kError, "BackupRead() read %d bytes, %d expected, stream=%d, file=\"%s\"",
            static_cast<int>(got), static_cast<int>(want), static_cast<int>(le32(h->bar->osStream)),
            famU8(h->path).c_str());
    return ZEL_FAM_RC_UNDEFINED_ERR;
}

// Finds the next Windows stream to carry; false when none is left (or the
// scan failed, which ends it the same way).
bool scanNext(FamContext* ctx, FamBarHandle* h, uint32_t* nextId)
{
    FamBarState* s = h->bar;
    for (;;) {
        uint32_t got = 0;
        // Kept for the error message: the id of the stream whose header this read overwrites.
        uint32_t prevOs = le32(s->osStream);
        if (!backupReadExact(h, s->osStream, kWinHeaderSize, &got)) {
            uint32_t e = win::GetLastError();
            // Error 87 is logged only on its first occurrence in the context (failAltRead counts
            // them), and never when the handle asked for quiet stream information. Any other error
            // is always logged. Either way the scan ends.
            bool quiet = e == 87 && (s->quietStreamInfo || ctx->failAltRead++ != 0);
            if (!quiet)
                FAM_LOG(ctx, 2, kError,
                        "Unable to read stream information for file \"%s\", OS error=%d (previous FAM stream=%d, "
                        "previous OS stream=%d)",
                        famU8(h->path).c_str(), static_cast<int>(e), static_cast<int>(s->streamId),
                        static_cast<int>(prevOs));
            return false;
        }
        // Fewer than 20 bytes means BackupRead reached the end of the object's streams.
        if (got < kWinHeaderSize)
            return false;
        const uint32_t id = le32(s->osStream);
        const uint64_t size = le64(s->osStream + 8);
        const uint32_t nameSize = le32(s->osStream + 16);
        // Skipped: streams over the context's size limit, the standard data and sparse blocks,
        // reparse data unless the handle carries reparse, and names over the limit. The data
        // record, not a Windows stream record, carries the file's contents.
        bool skip = size > ctx->maxStreamSize || id == win::BACKUP_DATA || id == win::BACKUP_SPARSE_BLOCK ||
                    (id == win::BACKUP_REPARSE_DATA && !(h->flags & FAM_BAR_REPARSE)) || nameSize > kMaxStreamName;
        if (!skip) {
            *nextId = id == win::BACKUP_REPARSE_DATA ? FAM_STREAM_REPARSE : FAM_STREAM_WIN_STREAM;
            return true;
        }
        // A skipped stream's name must still be read past, since BackupSeek moves only through
        // content; its header is already consumed.
        std::vector<uint8_t> name(nameSize);
        if (nameSize && (!backupReadExact(h, name.data(), nameSize, &got) || got != nameSize)) {
            FAM_LOG(ctx, 2, kError, "Unable to read stream name for file \"%s\", OS error=%d (OS stream=%d)",
                    famU8(h->path).c_str(), static_cast<int>(win::GetLastError()), static_cast<int>(id));
            return false;
        }
        if (size) {
            uint32_t lo = 0, hi = 0;
            // BackupSeek takes the size as low and high 32-bit halves: 0x100000010 gives low 0x10
            // and high 1. The loop then reads the next header.
            if (!win::BackupSeek(h->file, static_cast<uint32_t>(size), static_cast<uint32_t>(size >> 32), &lo, &hi,
                                 &s->backupContext)) {
                FAM_LOG(ctx, 2, kError, "Unable to skip OS stream %d on file \"%s\", OS error=%d", static_cast<int>(id),
                        famU8(h->path).c_str(), static_cast<int>(win::GetLastError()));
                return false;
            }
        }
    }
}

// The record after the Windows streams: the data record for a regular file when the handle carries
// data in the streams, else the ACL text when asked for, else the end.
uint32_t tailId(FamBarHandle* h)
{
    if (h->bar->stat.type == FAM_OBJ_FILE && (h->flags & FAM_BAR_DATA_IN_STREAMS))
        return FAM_STREAM_DATA;
    return (h->flags & FAM_BAR_ACL_TEXT) ? FAM_STREAM_ACL_TEXT : FAM_STREAM_END;
}

// Advances streamId along the reader's order. After a link target comes the stat, or the portable
// stat when fsType is 1000. After the stat come the owner (if owner names are wanted), the
// attributes, each carried Windows stream, then tailId's data, ACL text and end. The portable stat
// goes straight to tailId. With one alternate stream and DATA_IN_STREAMS, a file yields link
// target, stat, attributes, Windows stream, data, end. Any id outside the switch, ACL text
// included, is followed by the end.
void chooseNext(FamContext* ctx, FamBarHandle* h)
{
    FamBarState* s = h->bar;
    uint32_t next = FAM_STREAM_END;
    switch (s->streamId) {
    case FAM_STREAM_LINK_TARGET:
        next = s->stat.fsType == 1000 ? FAM_STREAM_PORTABLE_STAT : FAM_STREAM_STAT;
        break;
    case FAM_STREAM_STAT:
        next = (h->flags & FAM_BAR_OWNER_NAMES) ? FAM_STREAM_OWNER : FAM_STREAM_ATTRIBUTES;
        break;
    case FAM_STREAM_OWNER:
        next = FAM_STREAM_ATTRIBUTES;
        break;
    case FAM_STREAM_ATTRIBUTES:
    case FAM_STREAM_WIN_STREAM:
    case FAM_STREAM_SPARSE:
    case FAM_STREAM_REPARSE:
        if (!scanNext(ctx, h, &next))
            next = tailId(h);
        break;
    case FAM_STREAM_PORTABLE_STAT:
        next = tailId(h);
        break;
    case FAM_STREAM_DATA:
        next = (h->flags & FAM_BAR_ACL_TEXT) ? FAM_STREAM_ACL_TEXT : FAM_STREAM_END;
        break;
    default:
        next = FAM_STREAM_END;
        break;
    }
    s->streamId = next;
}

// A UTF-8 name block of record 106 or 1100: u32 1, u32 length or
// 0xFFFFFFFF, the bytes.
FamRetCode appendName(FamContext* ctx, FamBarHandle* h, uint32_t encoding, const void* name, uint64_t* at)
{
    std::string u8;
    bool present = name != nullptr;
    if (present) {
        if (encoding == FAM_ENCODING_UTF8) {
            u8 = static_cast<const char*>(name);
        } else {
            // Converted straight into the record where it fits three bytes
            // a unit (every UTF-16 unit does), else through a copy.
            const auto* w = static_cast<const char16_t*>(name);
            // UTF-8 needs at most three bytes per UTF-16 unit (a surrogate pair's four bytes cover
            // two units), plus the NUL: 5 units give room 16.
            const uint64_t room = famLenW(w) * 3 + 1;
            FamRetCode rc = ZEL_FAM_RC_ERR_NO_BUF;
            // A room past 32 bits keeps rc at NO_BUF and goes straight to the allocating
            // conversion.
            if (room <= 0xFFFFFFFFu) {
                rc = famBarGrow(ctx, h, *at + 8 + room);
                if (rc != ZEL_FAM_RC_OK)
                    return rc;
                // Converted at *at + 8, past the block's two words, which are written once the
                // length is known.
                char* into = reinterpret_cast<char*>(buf(h) + *at + 8);
                uint32_t size = static_cast<uint32_t>(room);
                rc = famToUtf8In(ctx, w, into, &size);
                if (rc == ZEL_FAM_RC_OK) {
                    // The length comes from strlen, so the block holds the text without its NUL.
                    const size_t n = std::strlen(into);
                    putBe32(buf(h) + *at, 1);
                    putBe32(buf(h) + *at + 4, static_cast<uint32_t>(n));
                    *at += 8 + n;
                    return ZEL_FAM_RC_OK;
                }
            }
            char* out = nullptr;
            // Only a lack of room falls back to the allocating conversion; any other conversion
            // error is returned as it is.
            if (rc == ZEL_FAM_RC_ERR_NO_BUF)
                rc = famToUtf8(ctx, w, &out);
            if (rc != ZEL_FAM_RC_OK) {
                FAM_LOG(ctx, 1, kError, "Unable to convert string into UTF8, FAM error=%d", rc);
                return rc;
            }
            u8 = out;
            famFree(ctx, out);
        }
    }
    // Also the path of a UTF-8 name and of an absent one. An absent name writes length 0xFFFFFFFF
    // and no bytes; an empty one writes length 0.
    FamRetCode rc = famBarGrow(ctx, h, *at + 8 + u8.size());
    if (rc != ZEL_FAM_RC_OK)
        return rc;
    putBe32(buf(h) + *at, 1);
    putBe32(buf(h) + *at + 4, present ? static_cast<uint32_t>(u8.size()) : 0xFFFFFFFFu);
    std::memcpy(buf(h) + *at + 8, u8.data(), u8.size());
    *at += 8 + u8.size();
    return ZEL_FAM_RC_OK;
}

void appendText(std::string& t, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void appendText(std::string& t, const char* fmt, ...)
{
    // Output longer than 255 characters is truncated by vsnprintf.
    char b[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(b, sizeof b, fmt, ap);
    va_end(ap);
    t += b;
}

// The standard text form of a SID at p (len bytes checked by the caller).
std::string sidText(const uint8_t* p)
{
    // Byte 0 is the revision, bytes 2..7 the big-endian identifier authority, byte 1 the count of
    // 32-bit little-endian sub-authorities from byte 8. Revision 1, authority 5 and
    // sub-authorities 32 and 544 give S-1-5-32-544.
    uint64_t auth = 0;
    for (int i = 2; i < 8; ++i)
        auth = (auth << 8) | p[i];
    std::string t;
    appendText(t, "S-%u-%" PRIu64, p[0], auth);
    for (uint32_t i = 0; i < p[1]; ++i)
        appendText(t, "-%u", le32(p + 8 + 4 * i));
    return t;
}
// Byte length of the SID at p, or 0 when it would not fit in room or claims more than 15
// sub-authorities: 2 sub-authorities need 8 + 8 = 16 bytes.
size_t sidLength(const uint8_t* p, size_t room)
{
    if (room < 8 || p[1] > 15)
        return 0;
    size_t l = 8 + 4u * p[1];
    return l <= room ? l : 0;
}

// Access-control text of record 109; empty when the object has no list.
FamRetCode aclText(FamContext* ctx, FamBarHandle* h, std::string& out)
{
    out.clear();
    const std::string path = famU8(h->path);
    std::vector<uint8_t> d(512);
    uint32_t need = 0;
    FamBarState* s = h->bar;
    // A descriptor the read loop carried in full saves the query; one only partly collected is
    // ignored.
    if (s->carriedSecurity && s->carriedSecurityHave == s->carriedSecuritySize) {
        // The descriptor the streams carried: the same the object gives.
        d.assign(s->carriedSecurity, s->carriedSecurity + s->carriedSecuritySize);
        need = s->carriedSecuritySize;
    }
    // Through the open handle when there is one: no second lookup of the path.
    auto get = [&]() {
        return h->file ? win::GetKernelObjectSecurity(h->file, 0xF, d.data(), static_cast<uint32_t>(d.size()), &need)
                       : win::GetFileSecurityW(h->path, 0xF, d.data(), static_cast<uint32_t>(d.size()), &need);
    };
    // Queried only when nothing was carried: first into 512 bytes, then once more into a buffer of
    // the reported size when that was too small. Any other failure, or a failed second try, is
    // logged and mapped.
    if (!need && !get()) {
        if (win::GetLastError() == win::ERROR_INSUFFICIENT_BUFFER && need > d.size()) {
            d.resize(need);
            if (!get())
                need = 0;
        } else {
            need = 0;
        }
        if (!need) {
            uint32_t e = win::GetLastError();
            FAM_LOG(ctx, 2, kError, "GetNamedSecurityInfoA of %s failed: (OS error = %d)", path.c_str(),
                    static_cast<int>(e));
            return famFromWinError(e);
        }
    }
    const uint8_t* b = d.data();
    size_t n = need;
    // Shorter than the 20-byte descriptor header, no text can be built.
    if (n < 20)
        return ZEL_FAM_RC_ERR_FORMAT;
    // Offsets of the two SIDs at bytes 4 and 8 and of the access list at byte 16, all counted from
    // the start of the descriptor.
    uint32_t offs[2] = {le32(b + 4), le32(b + 8)};
    uint32_t dacl = le32(b + 16);
    // Empty text with success in three cases: no list, a list offset without room for the 8-byte
    // list header, or a list with zero entries. prepareRecord then emits no record.
    if (!dacl || dacl > n - 8 || static_cast<uint16_t>(b[dacl + 4] | (b[dacl + 5] << 8)) == 0) {
        FAM_LOG(ctx, 2, kDebug, "Object %s without ACL", path.c_str());
        return ZEL_FAM_RC_OK;
    }
    for (int k = 0; k < 2; ++k) {
        // Each SID must start inside the descriptor and fit in what follows it; the first is
        // written as it is, the second after a semicolon.
        size_t l = offs[k] && offs[k] < n ? sidLength(b + offs[k], n - offs[k]) : 0;
        if (!l) {
            FAM_LOG(ctx, 2, kError, "ConvertSidToStringSidA of %s failed: (OS error = %d)", path.c_str(), 1337);
            return famFromWinError(1337);
        }
        if (k)
            out += ";";
        out += sidText(b + offs[k]);
    }
    const uint8_t* a = b + dacl;
    // The list header gives the total size at bytes 2..3 and the entry count at 4..5; a size
    // reaching past the descriptor is cut to what was read.
    size_t aclSize = a[2] | (a[3] << 8), count = a[4] | (a[5] << 8);
    if (aclSize > n - dacl)
        aclSize = n - dacl;
    // Entries start after the 8-byte list header, and each entry's size at bytes 2..3 steps to the
    // next. An entry under 8 bytes, or one reaching past the list's end, fails the whole text.
    size_t at = 8;
    for (size_t i = 0; i < count; ++i) {
        if (at + 4 > aclSize) {
            FAM_LOG(ctx, 2, kError, "GetAce of %s failed: (OS error = %d)", path.c_str(), 1336);
            return famFromWinError(1336);
        }
        uint8_t type = a[at], fl = a[at + 1];
        size_t size = a[at + 2] | (a[at + 3] << 8);
        if (size < 8 || at + size > aclSize) {
            FAM_LOG(ctx, 2, kError, "GetAce of %s failed: (OS error = %d)", path.c_str(), 1336);
            return famFromWinError(1336);
        }
        uint32_t mask = le32(a + at + 4);
        size_t sidAt = 0;
        switch (type) {
        // Entry types with their SID at byte 8 and those with it at byte 44; entries of any other
        // type are stepped over without adding text.
        case 0: case 1: case 2: case 3: case 9: case 10: case 13: case 14: case 17: sidAt = 8; break;
        case 5: case 6: case 8: case 11: case 15: case 16: sidAt = 44; break;
        default: break;
        }
        if (sidAt && sidAt < size) {
            size_t l = sidLength(a + at + sidAt, size - sidAt);
            if (!l) {
                FAM_LOG(ctx, 2, kError, "ConvertSidToStringSidA of %s failed: (OS error = %d)", path.c_str(), 1337);
                return famFromWinError(1337);
            }
            // Each entry adds its type, flags and mask in hex, then its SID, for example
            // ;0x0:0x3:0x1f:S-1-1-0.
            appendText(out, ";0x%hhx:0x%hhx:0x%x:", type, fl, mask);
            out += sidText(a + at + sidAt);
        }
        at += size;
    }
    return ZEL_FAM_RC_OK;
}

// Prepares the record of the current id in the handle's buffer. *none is
// set when the id produces no record.
FamRetCode prepareRecord(FamContext* ctx, FamBarHandle* h, bool* none)
{
    FamBarState* s = h->bar;
    *none = false;
    // Defaults are a stream-kind record with no name part. Each case fills the buffer from offset
    // 0 and sets the data length it announces and how much of it (fill) already sits in the
    // buffer.
    uint32_t kind = FAM_KIND_STREAM, nameLength = 0;
    uint64_t dataLength = 0, fill = 0;
    switch (s->streamId) {
    case FAM_STREAM_END:
        // The end record has neither name nor data.
        kind = FAM_KIND_END;
        break;
    case FAM_STREAM_STAT:
    case FAM_STREAM_PORTABLE_STAT: {
        FamStat copy = s->stat;
        // Under raw encrypted transfer, an object with attribute 0x10 gets bit 0x8 of its extended
        // info, in the sent copy only.
        if ((h->flags & FAM_BAR_RAW_ENCRYPTED) && (copy.attributes & 0x10))
            copy.extendedInfo |= 0x8;
        // The link target and the directory's volume name are freed from the handle's stat, not
        // just left out of the copy. For a link, the target record ahead of this one in
        // chooseNext's order has already used the target.
        if (copy.type == FAM_OBJ_LINK) {
            famFree(ctx, s->stat.u.linkTarget);
            s->stat.u.linkTarget = nullptr;
            copy.u.linkTarget = nullptr;
        } else if (copy.type == FAM_OBJ_DIR) {
            famFree(ctx, s->stat.u.dir.volumeName);
            s->stat.u.dir.volumeName = nullptr;
            copy.u.dir.volumeName = nullptr;
        }
        // Times are zeroed under NO_TIMES_SENT; the file id is zeroed under NO_FILE_ID, and only
        // in the non-portable stat.
        if (h->flags & FAM_BAR_NO_TIMES_SENT)
            copy.accessTime = copy.modificationTime = copy.creationTime = 0;
        if ((h->flags & FAM_BAR_NO_FILE_ID) && s->streamId == FAM_STREAM_STAT)
            copy.fileId = 0;
        uint8_t* b = buf(h);
        uint32_t cap = h->bufferSize, len = 0;
        FamRetCode rc;
        if (s->streamId == FAM_STREAM_STAT) {
            // The converters may give back a different buffer; the handle always takes what comes
            // back as its own buffer.
            rc = famStatToNet(ctx, &copy, &b, &cap);
            len = cap;
            if (b != buf(h))
                h->bufferSize = cap;
        } else {
            rc = famStatToPortable(ctx, &copy, &b, &cap, &len);
            h->bufferSize = cap;
        }
        h->buffer = b;
        if (rc != ZEL_FAM_RC_OK) {
            FAM_LOG(ctx, 2, kError, "Unable to convert structure, FAM error=%d", rc);
            return rc;
        }
        kind = FAM_KIND_STAT;
        dataLength = fill = len;
        break;
    }
    case FAM_STREAM_ATTRIBUTES: {
        // The attribute word is sent without the sparse bit unless sparse is carried, without the
        // archive bit under NO_ARCHIVE_BIT and without bit 0x1000 under RECALL. It goes out as
        // four little-endian bytes.
        uint32_t a = s->infoAttributes;
        if (!(h->flags & FAM_BAR_SPARSE))
            a &= ~0x200u;
        if (h->flags & FAM_BAR_NO_ARCHIVE_BIT)
            a &= ~0x20u;
        if (h->flags & FAM_BAR_RECALL)
            a &= ~0x1000u;
        FamRetCode rc = famBarGrow(ctx, h, 4);
        if (rc != ZEL_FAM_RC_OK)
            return rc;
        for (int i = 0; i < 4; ++i)
            buf(h)[i] = static_cast<uint8_t>(a >> (8 * i));
        dataLength = fill = 4;
        break;
    }
    case FAM_STREAM_DATA: {
        kind = FAM_KIND_DATA;
        // Only the length is set: the contents are read straight from the file in the copy loop,
        // so fill stays 0.
        dataLength = s->stat.size;
        // Raw encrypted data is the container, longer than the file: the
        // record announces what the export will give.
        uint64_t raw = 0;
        if ((h->flags & FAM_BAR_RAW_ENCRYPTED) && (s->stat.attributes & 0x10) && s->stat.type == FAM_OBJ_FILE &&
            win::QueryEncryptedFileRawSize(h->path, &raw))
            dataLength = raw;
        break;
    }
    case FAM_STREAM_OWNER: {
        if (s->access == 1 && !s->stat.ownerName && !s->stat.groupName) {
            // Looked up through the open object now, converted straight
            // into the record; the blocks of the last owner and group
            // named serve again while the SIDs are the same.
            FamAccountText owner, group;
            FamOwnerSids sids{};
            const bool haveSids = h->file && famOwnerSids(ctx, h->path, h->file, sids);
            uint32_t keptSize = 0;
            // A record kept for the same SIDs is copied whole; otherwise the names are looked up,
            // and without SIDs no lookup is made.
            if (const uint8_t* kept = haveSids ? famKeptOwnerRecord(ctx, sids, &keptSize) : nullptr) {
                FamRetCode rc = famBarGrow(ctx, h, keptSize);
                if (rc != ZEL_FAM_RC_OK)
                    return rc;
                std::memcpy(buf(h), kept, keptSize);
                dataLength = fill = keptSize;
                break;
            }
            if (haveSids)
                famOwnerNames(ctx, h->path, sids, owner, group);
            FamRetCode rc = appendName(ctx, h, FAM_ENCODING_UTF16, owner.text, &fill);
            if (rc == ZEL_FAM_RC_OK)
                rc = appendName(ctx, h, FAM_ENCODING_UTF16, group.text, &fill);
            if (rc != ZEL_FAM_RC_OK)
                return rc;
            // Only a record that has both names and whose size fits 32 bits is kept for reuse.
            if (owner.text && group.text && fill <= 0xFFFFFFFFu)
                famKeepOwnerRecord(ctx, sids, buf(h), static_cast<uint32_t>(fill));
            dataLength = fill;
            break;
        }
        FamRetCode rc = appendName(ctx, h, s->stat.encoding, s->stat.ownerName, &fill);
        if (rc == ZEL_FAM_RC_OK)
            rc = appendName(ctx, h, s->stat.encoding, s->stat.groupName, &fill);
        if (rc != ZEL_FAM_RC_OK)
            return rc;
        // The stored names are freed once written into the record, so the handle no longer holds
        // them.
        famFree(ctx, s->stat.ownerName);
        famFree(ctx, s->stat.groupName);
        s->stat.ownerName = s->stat.groupName = nullptr;
        dataLength = fill;
        break;
    }
    case FAM_STREAM_LINK_TARGET: {
        // The target in the stat's encoding, or an absent block when the stat has none.
        FamRetCode rc = appendName(ctx, h, s->stat.encoding, s->stat.u.linkTarget, &fill);
        if (rc != ZEL_FAM_RC_OK)
            return rc;
        dataLength = fill;
        break;
    }
    case FAM_STREAM_ACL_TEXT: {
        std::string t;
        FamRetCode rc = aclText(ctx, h, t);
        // An error, or an object without an access list, produces no record. Only an allocation
        // failure ends the read; other failures are logged as warnings.
        if (rc != ZEL_FAM_RC_OK || t.empty()) {
            if (rc != ZEL_FAM_RC_OK)
                FAM_LOG(ctx, 1, ZEL_LOG_SEV_WARNING, "Build ACL stream failed : (FamRet = %d)", rc);
            *none = true;
            return rc == ZEL_FAM_RC_ERR_MEM ? rc : static_cast<FamRetCode>(ZEL_FAM_RC_OK);
        }
        rc = famBarGrow(ctx, h, t.size() + 1);
        if (rc != ZEL_FAM_RC_OK)
            return rc;
        // Sent with its NUL, so the data length is the text length plus one.
        std::memcpy(buf(h), t.c_str(), t.size() + 1);
        dataLength = fill = t.size() + 1;
        break;
    }
    case FAM_STREAM_WIN_STREAM:
    case FAM_STREAM_REPARSE: {
        // The record's name part is the 20-byte Windows header plus the stream name; its data part
        // is the stream's content.
        const uint32_t nameSize = le32(s->osStream + 16);
        dataLength = le64(s->osStream + 8);
        // A named stream of a few KiB (an extended attribute) comes with its
        // content in the same read: the rest of the stream, delivered from
        // the record buffer.
        const bool withContent = nameSize && dataLength <= kContentWithName &&
                                 le32(s->osStream) != win::BACKUP_SECURITY_DATA;
        // A 14-byte name with 100 bytes of content reads 114 bytes and fills 134 of the buffer:
        // name length 34, the whole record in the buffer. A 1 MiB stream reads only its 14-byte
        // name here and its content later in the copy loop.
        const uint32_t want = nameSize + (withContent ? static_cast<uint32_t>(dataLength) : 0);
        FamRetCode rc = famBarGrow(ctx, h, kWinHeaderSize + want);
        if (rc != ZEL_FAM_RC_OK)
            return rc;
        std::memcpy(buf(h), s->osStream, kWinHeaderSize);
        uint32_t got = 0;
        const bool ok = !want || backupReadExact(h, buf(h) + kWinHeaderSize, want, &got);
        // A name shorter than announced is reported on its own. It is checked before the read's
        // success, so a failed read that still delivered the name is reported as a failed stream
        // read.
        if (got < nameSize) {
            FAM_LOG(ctx, 2, kError, "Unable to stream name for file \"%s\", OS error=%d (OS stream=%d)",
                    famU8(h->path).c_str(), static_cast<int>(win::GetLastError()),
                    static_cast<int>(le32(s->osStream)));
            return ZEL_FAM_RC_UNDEFINED_ERR;
        }
        if (!ok)
            return streamReadFailed(ctx, h);
        // got minus nameSize is how much content came, for example 50 of an announced 100.
        if (got != want)
            return streamReadShort(ctx, h, got - nameSize, dataLength);
        nameLength = kWinHeaderSize + nameSize;
        fill = kWinHeaderSize + want;
        // When ACL text will be sent, a security stream of at most 64 KiB gets a buffer, which the
        // copy loop fills. Any earlier descriptor is dropped first. A failed allocation leaves
        // none, and aclText then queries the object.
        if ((h->flags & FAM_BAR_ACL_TEXT) && le32(s->osStream) == win::BACKUP_SECURITY_DATA) {
            famFree(ctx, s->carriedSecurity);
            s->carriedSecurity = nullptr;
            s->carriedSecuritySize = s->carriedSecurityHave = 0;
            if (dataLength && dataLength <= kMaxCarriedSecurity) {
                s->carriedSecurity = static_cast<uint8_t*>(famAlloc(ctx, dataLength));
                if (s->carriedSecurity)
                    s->carriedSecuritySize = static_cast<uint32_t>(dataLength); // else asked for again later
            }
        }
        break;
    }
    default:
        *none = true;
        return ZEL_FAM_RC_OK;
    }
    s->header = FamStreamHeader{1, kind, s->streamId, 0, ctx->platform, 1, nameLength, dataLength};
    s->bufferFill = fill;
    s->bufferPos = 0;
    // recordLeft counts the name and data bytes still to deliver after the header; a nonzero
    // recordLength marks a record in progress for the read loop.
    s->recordLeft = nameLength + dataLength;
    s->recordLength = kHeaderSize + s->recordLeft;
    return ZEL_FAM_RC_OK;
}

// ---- writer ---------------------------------------------------------------------------

FamRetCode badLength(FamContext* ctx, uint64_t length, uint32_t id)
{
    // Logs the rejected length and the stream id; the result is always UNDEFINED_ERR.
    FAM_LOG(ctx, 2, kError, "Invalid stream length=%llu (stream ID=%d)", static_cast<unsigned long long>(length),
            static_cast<int>(id));
    return ZEL_FAM_RC_UNDEFINED_ERR;
}

// The ids a stat-kind record may have; acceptHeader refuses any other.
bool isStatId(uint32_t id) { return id == 100 || id == 200 || id == 300 || id == 1000; }
// Records gathered whole in the buffer before completeRecord parses them; acceptHeader bounds
// their length first.
bool buffered(uint32_t kind, uint32_t id)
{
    return kind == FAM_KIND_STAT || id == FAM_STREAM_ATTRIBUTES || id == FAM_STREAM_OWNER ||
           id == FAM_STREAM_LINK_TARGET;
}
bool winStreamId(uint32_t id)
{
    return id == FAM_STREAM_WIN_STREAM || id == FAM_STREAM_SPARSE || id == FAM_STREAM_REPARSE;
}
// The Windows stream a record may carry: 107 a sparse block, 108 reparse
// data, 103 any other but the standard data. The open flags that keep
// sparse blocks and reparse data out name their records.
bool carriesWinStream(uint32_t id, uint32_t winId)
{
    // Whatever the flags, a general Windows stream record may not carry the standard data, a
    // sparse block or reparse data.
    if (id == FAM_STREAM_SPARSE)
        return winId == win::BACKUP_SPARSE_BLOCK;
    if (id == FAM_STREAM_REPARSE)
        return winId == win::BACKUP_REPARSE_DATA;
    return winId != win::BACKUP_DATA && winId != win::BACKUP_SPARSE_BLOCK && winId != win::BACKUP_REPARSE_DATA;
}

// The name of a named stream (":NAME:$DATA", UTF-16LE, `size` bytes): NAME
// must be there, no longer than a stream name may be, and outside the
// layer's reserved space.
bool validStreamName(const uint8_t* name, uint32_t size)
{
    // Each pair of bytes becomes one little-endian unit; an odd trailing byte is dropped here, and
    // the odd size is then refused.
    std::u16string n(size / 2, u'\0');
    for (size_t i = 0; i < n.size(); ++i)
        n[i] = static_cast<char16_t>(name[2 * i] | (name[2 * i + 1] << 8));
    const std::u16string_view suffix = u":$DATA";
    std::u16string_view v(n);
    // One leading colon and a trailing :$DATA are stripped, so ":ab:$DATA" leaves ab. That
    // remainder must be non-empty, within the unit limit and must not begin with the reserved
    // prefix.
    if (!v.empty() && v[0] == u':')
        v.remove_prefix(1);
    if (v.size() >= suffix.size() && v.substr(v.size() - suffix.size()) == suffix)
        v.remove_suffix(suffix.size());
    const std::u16string_view reserved = win::kReservedStreamPrefix;
    return (size & 1) == 0 && !v.empty() && v.size() <= win::kMaxStreamNameUnits &&
           v.substr(0, reserved.size()) != reserved;
}

// Bytes a reservation may take on a volume with `avail` bytes free to the
// caller: what is free beyond a margin of a twentieth of the volume.
uint64_t reservable(uint64_t avail, uint64_t total)
{
    // With 1000 GiB total the margin is 50 GiB: 80 GiB free leaves 30 GiB reservable, 40 GiB free
    // leaves none.
    const uint64_t margin = total / 20;
    return avail > margin ? avail - margin : 0;
}

// Opens the object of a write handle after its stat record.
FamRetCode openObject(FamContext* ctx, FamBarHandle* h)
{
    FamBarState* s = h->bar;
    const bool file = s->stat.type == FAM_OBJ_FILE, link = s->stat.type == FAM_OBJ_LINK;
    uint32_t disposition = win::OPEN_ALWAYS;
    // A regular file is replaced with CREATE_ALWAYS unless existing files are kept or this handle
    // just created it; every other non-link object uses OPEN_ALWAYS.
    if (file && !(h->flags & FAM_BAR_KEEP_EXISTING) && !s->created)
        disposition = win::CREATE_ALWAYS;
    uint32_t oflags = win::FILE_FLAG_BACKUP_SEMANTICS |
                      ((h->flags & FAM_BAR_RANDOM) ? win::FILE_FLAG_RANDOM_ACCESS : win::FILE_FLAG_SEQUENTIAL_SCAN);
    if (link)
        oflags |= win::FILE_FLAG_OPEN_REPARSE_POINT;
    // Files get read, write and the two security-setting rights; other objects get attribute
    // writing, the security-setting rights and read control.
    uint32_t access = win::GENERIC_READ | win::GENERIC_WRITE | win::WRITE_DAC | win::WRITE_OWNER;
    if (!file)
        access = win::FILE_WRITE_ATTRIBUTES | win::WRITE_DAC | win::WRITE_OWNER | win::READ_CONTROL;
    // A link is opened as itself, through FILE_FLAG_OPEN_REPARSE_POINT, and must already exist.
    win::HANDLE f = win::CreateFileW(h->path, access, win::FILE_SHARE_READ, nullptr,
                                     link ? win::OPEN_EXISTING : disposition, oflags, nullptr);
    // Error 5 on a file retries with read and write only, giving up the security-setting rights.
    if (f == win::INVALID_HANDLE_VALUE && win::GetLastError() == 5 && file)
        f = win::CreateFileW(h->path, win::GENERIC_READ | win::GENERIC_WRITE, win::FILE_SHARE_READ, nullptr,
                             disposition, oflags, nullptr);
    if (f == win::INVALID_HANDLE_VALUE) {
        uint32_t e = win::GetLastError();
        // After a failed open, neither attributes nor times are restored for this handle.
        h->attributesKnown = 0;
        h->restoreTimes = 0;
        if (e == win::ERROR_PATH_NOT_FOUND)
            return ZEL_FAM_RC_ERR_NO_PATH;
        FamRetCode rc = famFromWinError(e);
        FAM_LOG(ctx, 2, kError, "Unable to open the file \"%s\", OS error=%d, FAM error=%d", famU8(h->path).c_str(),
                static_cast<int>(e), rc);
        return rc;
    }
    h->file = f;
    s->fileIsLink = link;
    // The action callback, when set, is told of the new system handle with action 2.
    if (ctx->actionCb) {
        ctx->actionInfo.action = 2;
        ctx->actionInfo.handle = h;
        ctx->actionInfo.systemHandle = f;
        ctx->actionCb(ctx->actionUserData, &ctx->actionInfo);
    }
    return ZEL_FAM_RC_OK;
}

// The link target of a decoded record is made UTF-16, the form the
// creation takes, by the encoding of its record; one that does not convert
// is malformed.
FamRetCode linkTargetToUtf16(FamContext* ctx, FamStat* st)
{
    // Only a link whose target is not already UTF-16 needs converting; a target in any encoding
    // other than UTF-8 is refused as malformed.
    if (st->type != FAM_OBJ_LINK || !st->u.linkTarget || st->encoding == FAM_ENCODING_UTF16)
        return ZEL_FAM_RC_OK;
    if (st->encoding != FAM_ENCODING_UTF8)
        return ZEL_FAM_RC_ERR_FORMAT;
    char16_t* wide = nullptr;
    FamRetCode rc = famToUtf16(ctx, static_cast<const char*>(st->u.linkTarget), &wide);
    if (rc != ZEL_FAM_RC_OK) {
        FAM_LOG(ctx, 1, kError, "Unable to convert string into UTF16, FAM error=%d", rc);
        // A failed conversion is reported as a format error unless memory ran out.
        return rc == ZEL_FAM_RC_ERR_MEM ? rc : static_cast<FamRetCode>(ZEL_FAM_RC_ERR_FORMAT);
    }
    // The UTF-8 target is freed, and the stat owns the wide copy.
    famFree(ctx, st->u.linkTarget);
    st->u.linkTarget = wide;
    return ZEL_FAM_RC_OK;
}

// With flag 0x8000 a regular file is grown to the stat's size before its
// data comes, and its position put back to 0.
FamRetCode reserveSpace(FamContext* ctx, FamBarHandle* h)
{
    FamBarState* s = h->bar;
    const win::HANDLE f = h->file;
    // Only with the reserve flag, an open handle, a regular file and a non-zero recorded size.
    if (s->stat.type == FAM_OBJ_FILE && f && (h->flags & FAM_BAR_RESERVE) && s->stat.size) {
        // The size is the stream's word: no more is reserved than the
        // volume has free beyond a margin, and the close gives back what no
        // data filled.
        win::BY_HANDLE_FILE_INFORMATION now{};
        // before is the current size, or 0 when it cannot be read; only growth beyond it is
        // checked against free space and recorded.
        const uint64_t before = win::GetFileInformationByHandle(f, &now)
                                    ? (static_cast<uint64_t>(now.nFileSizeHigh) << 32) | now.nFileSizeLow
                                    : 0;
        uint32_t refused = 0;
        win::ULARGE_INTEGER avail{}, total{};
        if (!win::GetDiskFreeSpaceExW(h->path, &avail, &total, nullptr))
            refused = win::GetLastError();
        else if (s->stat.size > before && s->stat.size - before > reservable(avail.QuadPart, total.QuadPart))
            refused = win::ERROR_DISK_FULL;
        win::LARGE_INTEGER d;
        d.QuadPart = static_cast<int64_t>(s->stat.size);
        // A refused reservation, a failed seek or a failed allocation is logged, not returned: the
        // restore goes on without the space.
        if (refused)
            FAM_LOG(ctx, 2, kError, "Unable to allocate disk space (size=%llu) for file \"%s\", OS error=%d",
                    static_cast<unsigned long long>(s->stat.size), famU8(h->path).c_str(),
                    static_cast<int>(refused));
        else if (!win::SetFilePointerEx(f, d, nullptr, win::FILE_BEGIN))
            FAM_LOG(ctx, 2, kError, "Unable to move to offest %llu on file \"%s\", OS error=%d",
                    static_cast<unsigned long long>(s->stat.size), famU8(h->path).c_str(),
                    static_cast<int>(win::GetLastError()));
        else if (!win::SetFileAllocation(f))
            FAM_LOG(ctx, 2, kError, "Unable to allocate disk space (size=%llu) for file \"%s\", OS error=%d",
                    static_cast<unsigned long long>(s->stat.size), famU8(h->path).c_str(),
                    static_cast<int>(win::GetLastError()));
        else if (s->stat.size > before) {
            // A second stat record reserves from where the first began.
            if (!s->reservedTo)
                s->reservedFrom = before;
            s->reservedTo = s->stat.size;
        }
        if (refused)
            return ZEL_FAM_RC_OK; // the position never moved
        // The data record writes from offset 0, so the position is put back after the seek to the
        // size.
        d.QuadPart = 0;
        if (!win::SetFilePointerEx(f, d, nullptr, win::FILE_BEGIN)) {
            uint32_t e = win::GetLastError();
            FAM_LOG(ctx, 2, kError, "Unable to move to beginning of file \"%s\", OS error=%d",
                    famU8(h->path).c_str(), static_cast<int>(e));
            return famFromWinError(e);
        }
    }
    return ZEL_FAM_RC_OK;
}

// The owner and group names that the creation and the owner step take while
// an object is prepared: UTF-16, converted from a record in UTF-8 (a name
// that does not convert is left out); those of an object from another
// platform are set aside. The record gets its own names back at the end.
class PreparedNames {
public:
    // Saves the record's own names, then replaces them in the stat while this object lives. UTF-16
    // names are used as they are, and UTF-8 ones through converted copies held in made_. Names in
    // any other encoding, and all names of a foreign object, become null.
    PreparedNames(FamContext* ctx, FamBarState* s)
        : ctx_(ctx), s_(s), owner_(s->stat.ownerName), group_(s->stat.groupName)
    {
        const uint32_t encoding = s->stat.encoding;
        void* own[2] = {owner_, group_};
        void* use[2] = {nullptr, nullptr};
        for (int k = 0; k < 2 && !s->foreign; ++k) {
            if (!own[k])
                continue;
            if (encoding == FAM_ENCODING_UTF16) {
                use[k] = own[k];
            } else if (encoding == FAM_ENCODING_UTF8) {
                FamRetCode rc = famToUtf16(ctx, static_cast<const char*>(own[k]), &made_[k]);
                // A failed conversion is only logged.
                if (rc != ZEL_FAM_RC_OK)
                    FAM_LOG(ctx, 1, kDebug, "Unable to convert string into UTF16, FAM error=%d", rc);
                use[k] = made_[k];
            }
        }
        s->stat.ownerName = use[0];
        s->stat.groupName = use[1];
    }
    // Puts the record's names back and frees only the converted copies, so the original strings
    // stay owned by the stat.
    ~PreparedNames()
    {
        s_->stat.ownerName = owner_;
        s_->stat.groupName = group_;
        famFree(ctx_, made_[0]);
        famFree(ctx_, made_[1]);
    }
    PreparedNames(const PreparedNames&) = delete;
    PreparedNames& operator=(const PreparedNames&) = delete;
    // Read from the stat, so they give the prepared names while this object lives.
    const char16_t* owner() const { return static_cast<const char16_t*>(s_->stat.ownerName); }
    const char16_t* group() const { return static_cast<const char16_t*>(s_->stat.groupName); }

private:
    FamContext* ctx_;
    FamBarState* s_;
    void* owner_;
    void* group_;
    char16_t* made_[2] = {nullptr, nullptr};
};

// Runs when a stat record completes. It decodes the record into the handle's stat, then makes sure
// an object of the recorded type exists, creating it or replacing whatever of another type stands
// there. Finally it opens the object if the handle has no handle yet, and reserves space.
FamRetCode prepareObject(FamContext* ctx, FamBarHandle* h)
{
    FamBarState* s = h->bar;
    // Decoded aside: a record that does not decode leaves the handle with
    // what it knew of its object (a link stays a link for the close).
    FamStat fresh;
    std::memset(&fresh, 0, sizeof fresh);
    FamRetCode rc;
    // The portable stat has its own decoder; the other stat ids share the network one.
    if (s->header.streamId == FAM_STREAM_PORTABLE_STAT)
        rc = famPortableToStat(ctx, buf(h), s->header.dataLength, &fresh);
    else
        rc = famNetToStat(ctx, buf(h), s->header.dataLength, &fresh);
    if (rc == ZEL_FAM_RC_OK)
        rc = linkTargetToUtf16(ctx, &fresh);
    if (rc != ZEL_FAM_RC_OK) {
        FamFreeStatMemory(ctx, &fresh);
        FAM_LOG(ctx, 2, kError, "Unable to convert structure, FAM error=%d", rc);
        return rc;
    }
    // Only a good decode replaces the old stat, whose strings famBarFreeStat releases first.
    famBarFreeStat(ctx, h);
    s->stat = fresh;
    s->statStrings = 1;
    s->infoAccess = famUsToFiletime(s->stat.accessTime);
    s->infoWrite = famUsToFiletime(s->stat.modificationTime);
    s->infoCreation = famUsToFiletime(s->stat.creationTime);
    // LEAVE_TIMES turns the time restore off for this object.
    h->restoreTimes = (h->flags & FAM_BAR_LEAVE_TIMES) ? 0 : 1;
    const uint32_t type = s->stat.type;
    // A foreign object of another type is not made: objectDone makes the writer accept and drop
    // the rest of its records.
    if (s->foreign && type != FAM_OBJ_FILE && type != FAM_OBJ_DIR && type != FAM_OBJ_LINK) {
        s->objectDone = 1;
        return ZEL_FAM_RC_OK;
    }
    // The same types from this platform are an error.
    if (type != FAM_OBJ_FILE && type != FAM_OBJ_DIR && type != FAM_OBJ_LINK) {
        FAM_LOG(ctx, 2, kError, "Unable to create the object \"%s\", FAM error=%d", famU8(h->path).c_str(),
                ZEL_FAM_RC_ERR_NOT_SUPP);
        return ZEL_FAM_RC_UNDEFINED_ERR;
    }
    // The names are prepared for the rest of this function and put back on every return path.
    const PreparedNames names(ctx, s);
    // A regular file is made at once: the look at what is there now (below)
    // is needed only when the name is taken.
    if (type == FAM_OBJ_FILE && !h->file) {
        const uint32_t known = h->attributesKnown, times = h->restoreTimes;
        rc = famCreateObject(ctx, h->path, &s->stat, h->flags, h);
        // A taken name keeps attributesKnown and restoreTimes as they were before the attempt, and
        // falls through to the look below.
        if (rc == ZEL_FAM_RC_ERR_EXIST) {
            // Taken: what the handle is to restore stays as it was.
            h->attributesKnown = known;
            h->restoreTimes = times;
        }
        if (rc == ZEL_FAM_RC_OK) {
            s->created = 1;
            return reserveSpace(ctx, h);
        }
        // A missing parent path is returned as it is, without a log, like the other NO_PATH
        // returns here.
        if (rc == ZEL_FAM_RC_ERR_NO_PATH)
            return rc;
        if (rc != ZEL_FAM_RC_ERR_EXIST) {
            FAM_LOG(ctx, 2, kError, "Unable to create the object \"%s\", FAM error=%d", famU8(h->path).c_str(), rc);
            return ZEL_FAM_RC_UNDEFINED_ERR;
        }
    }
    // What is there now, never following a link: a link in the way is
    // removed itself, never what it points to.
    FamStat found;
    rc = famStatObject(ctx, h->path, FAM_STAT_QUICK | FAM_STAT_ATTRIBUTES | FAM_STAT_NOFOLLOW, &found);
    bool exists = false;
    if (rc == ZEL_FAM_RC_OK) {
        uint32_t foundType = found.type;
        uint32_t foundAttrs = found.attributes;
        FamFreeStatMemory(ctx, &found);
        // Something of another type is deleted first. If that fails, neither attributes nor times
        // are restored and the error is returned.
        if (foundType != type) {
            rc = FamDeleteObjWC(ctx, h->path, 1, 1, nullptr);
            if (rc != ZEL_FAM_RC_OK) {
                h->attributesKnown = 0;
                h->restoreTimes = 0;
                return rc;
            }
        } else {
            exists = true;
            // An existing object of the same type, links excepted, has its read-only attribute
            // cleared so it can be written; a failure is only logged.
            if (type != FAM_OBJ_LINK && (foundAttrs & 0x1) && !win::SetFileAttributesW(h->path, 0))
                FAM_LOG(ctx, 2, kDebug, "Unable to clear READONLY flag on object \"%s\"", famU8(h->path).c_str());
        }
    }
    const bool openAccess = (h->flags & FAM_BAR_OPEN_ACCESS) || (s->stat.extendedInfo & 0x40);
    // An existing file or directory is kept and opened, its owner and group first given access
    // under open access. A missing object, or any existing link, goes through creation.
    if (exists && type != FAM_OBJ_LINK) {
        if (openAccess)
            famSetOwnerAccess(ctx, h->path, names.owner(), names.group());
    } else {
        if (exists && type == FAM_OBJ_LINK) {
            // extendedInfo bit 0x80 marks a directory link, which is removed as a directory; any
            // other link is removed as a file.
            const bool dirLink = (s->stat.extendedInfo & 0x80) != 0;
            if (!(dirLink ? win::RemoveDirectoryW(h->path) : win::DeleteFileW(h->path))) {
                FAM_LOG(ctx, 1, kError, "Remove failed : (Symb_link = %s, OS error=%d ", famU8(h->path).c_str(),
                        static_cast<int>(win::GetLastError()));
                return ZEL_FAM_RC_UNDEFINED_ERR;
            }
        }
        void* savedTarget = nullptr;
        if (type == FAM_OBJ_LINK) {
            savedTarget = s->stat.u.linkTarget;
            // The target from the link target record, converted for the source platform, is used
            // for a foreign object or when the stat has none. The stat's own pointer is put back
            // after the creation.
            if (s->linkTarget && (s->foreign || !savedTarget))
                s->stat.u.linkTarget = s->linkTarget;
        }
        rc = famCreateObject(ctx, h->path, &s->stat, h->flags, h);
        if (type == FAM_OBJ_LINK)
            s->stat.u.linkTarget = savedTarget;
        // Already there: accepted when its type matches, with created left 0; another type is
        // returned as EXIST.
        if (rc == ZEL_FAM_RC_ERR_EXIST) {
            FamStat again;
            FamRetCode r2 = famStatObject(ctx, h->path, FAM_STAT_QUICK | FAM_STAT_NOFOLLOW, &again);
            if (r2 != ZEL_FAM_RC_OK) {
                FAM_LOG(ctx, 1, kError, "Unable to stat \"%s\",  FAM error=%d", famU8(h->path).c_str(), r2);
                return r2;
            }
            uint32_t t2 = again.type;
            FamFreeStatMemory(ctx, &again);
            if (t2 != type)
                return ZEL_FAM_RC_ERR_EXIST;
        } else if (rc == ZEL_FAM_RC_ERR_NO_PATH) {
            return rc;
        } else if (rc != ZEL_FAM_RC_OK) {
            FAM_LOG(ctx, 2, kError, "Unable to create the object \"%s\", FAM error=%d", famU8(h->path).c_str(), rc);
            return ZEL_FAM_RC_UNDEFINED_ERR;
        } else {
            s->created = 1;
        }
    }
    if (!h->file) {
        rc = openObject(ctx, h);
        if (rc != ZEL_FAM_RC_OK)
            return rc;
    }
    return reserveSpace(ctx, h);
}

// A complete record of the writer.
FamRetCode completeRecord(FamContext* ctx, FamBarHandle* h)
{
    FamBarState* s = h->bar;
    const uint32_t id = s->header.streamId;
    // A skipped record changes nothing.
    if (s->skipRecord)
        return ZEL_FAM_RC_OK;
    // Every stat-kind record goes to prepareObject.
    if (s->header.kind == FAM_KIND_STAT)
        return prepareObject(ctx, h);
    switch (id) {
    case FAM_STREAM_ATTRIBUTES:
        // The four little-endian bytes become the word famRestoreObjectState reads for sparse,
        // compression and encryption.
        s->infoAttributes = le32(buf(h));
        h->attributesKnown = 1;
        break;
    case FAM_STREAM_LINK_TARGET: {
        // Any target from an earlier link target record is dropped first, so an absent or
        // unconvertible target leaves none.
        famFree(ctx, s->linkTarget);
        s->linkTarget = nullptr;
        const uint64_t n = s->header.dataLength;
        if (n < 8)
            return badLength(ctx, n, id);
        // The name block's big-endian length sits at byte 4, and 0xFFFFFFFF means no target. A
        // data length of 20 allows at most 12 text bytes.
        uint32_t len = be32(buf(h) + 4);
        if (len == 0xFFFFFFFFu)
            break;
        if (len > n - 8)
            return badLength(ctx, n, id);
        std::string t(reinterpret_cast<const char*>(buf(h) + 8), len);
        // Text after an embedded NUL is cut off.
        if (t.find('\0') != std::string::npos)
            t.resize(t.find('\0'));
        char16_t* out = nullptr;
        // Converted for the platform the records came from; a failed conversion leaves no target
        // and is not an error.
        if (famConvertLinkTarget(ctx, s->sourcePlatform, t.c_str(), &out) == ZEL_FAM_RC_OK)
            s->linkTarget = out;
        break;
    }
    default:
        break;
    }
    return ZEL_FAM_RC_OK;
}

// Keeps the first error of a named stream or of security that could not be
// applied (other Windows streams keep their road: dropped, the call goes on).
void keepApplyError(FamBarState* s, uint32_t winId, uint32_t error)
{
    // An error of 0 is stored as ERROR_INVALID_FUNCTION, so a nonzero streamApplyError always
    // means a failure was kept.
    if (!s->streamApplyError && (winId == win::BACKUP_ALTERNATE_DATA || winId == win::BACKUP_SECURITY_DATA))
        s->streamApplyError = error ? error : win::ERROR_INVALID_FUNCTION;
}

// Checks a new header; sets skipRecord. 0 when the record may proceed.
FamRetCode acceptHeader(FamContext* ctx, FamBarHandle* h)
{
    FamBarState* s = h->bar;
    FamStreamHeader& hd = s->header;
    // Only version 1 is read, and compressed records are refused outright.
    if (hd.version != 1) {
        FAM_LOG(ctx, 2, kError, "Invalid stream version=%d", static_cast<int>(hd.version));
        return ZEL_FAM_RC_UNDEFINED_ERR;
    }
    if (hd.streamId == FAM_STREAM_COMPRESSED) {
        FAM_LOG(ctx, 2, kError, "Invalid stream ID=%d", static_cast<int>(hd.streamId));
        return ZEL_FAM_RC_UNDEFINED_ERR;
    }
    // A platform other than this context's marks the object foreign, a flag only ever set here,
    // never cleared. It also turns on open access unless foreign security is to be kept.
    s->sourcePlatform = hd.platform;
    if (hd.platform != ctx->platform) {
        s->foreign = 1;
        if (!(h->flags & FAM_BAR_KEEP_FOREIGN_SECURITY))
            h->flags |= FAM_BAR_OPEN_ACCESS;
    }
    const uint32_t kind = hd.kind, id = hd.streamId;
    s->skipRecord = 0;
    // These are skipped: a foreign object's records other than data, stat, end and link target;
    // sparse and reparse records the handle does not take; and ACL text and owner records always.
    if ((s->foreign && kind != FAM_KIND_DATA && kind != FAM_KIND_STAT && kind != FAM_KIND_END &&
         id != FAM_STREAM_LINK_TARGET) ||
        (id == FAM_STREAM_SPARSE && !(h->flags & FAM_BAR_SPARSE)) ||
        (id == FAM_STREAM_REPARSE && !(h->flags & FAM_BAR_REPARSE)) || id == FAM_STREAM_ACL_TEXT ||
        id == FAM_STREAM_OWNER)
        s->skipRecord = 1;
    // A kept stream-kind record must be attributes, link target or a Windows stream record; a
    // skipped one passes with any id.
    if (kind == FAM_KIND_STREAM && !s->skipRecord) {
        if (id != FAM_STREAM_ATTRIBUTES && id != FAM_STREAM_LINK_TARGET && !winStreamId(id)) {
            FAM_LOG(ctx, 2, kError, "Invalid stream ID = %d", static_cast<int>(id));
            return ZEL_FAM_RC_UNDEFINED_ERR;
        }
    } else if (kind == 4 || (kind == FAM_KIND_END && id != FAM_STREAM_END)) {
        FAM_LOG(ctx, 2, kError, "Invalid stream ID = %d", static_cast<int>(id));
        return ZEL_FAM_RC_UNDEFINED_ERR;
    } else if (kind != FAM_KIND_DATA && kind != FAM_KIND_STAT && kind != FAM_KIND_END &&
               kind != FAM_KIND_STREAM) {
        FAM_LOG(ctx, 2, kError, "Invalid stream type = %d", static_cast<int>(kind));
        return ZEL_FAM_RC_UNDEFINED_ERR;
    }
    // A stat-kind record's id must be a stat id unless the record is skipped.
    if (kind == FAM_KIND_STAT && !isStatId(id) && !s->skipRecord) {
        FAM_LOG(ctx, 2, kError, "Invalid stream ID = %d", static_cast<int>(id));
        return ZEL_FAM_RC_UNDEFINED_ERR;
    }
    // Lengths from the stream are checked before anything is sized on them.
    if (!s->skipRecord) {
        // Attributes take exactly 4 data bytes, and stat and link target at most
        // FAM_MAX_BUFFERED_RECORD, since they are buffered whole. Windows stream records need a
        // name part of at least the 20-byte header and at most that plus the name limit. End
        // records must be empty.
        if (id == FAM_STREAM_ATTRIBUTES && (hd.dataLength != 4 || hd.nameLength != 0))
            return badLength(ctx, hd.dataLength, id);
        if ((kind == FAM_KIND_STAT || id == FAM_STREAM_LINK_TARGET) &&
            (hd.dataLength > FAM_MAX_BUFFERED_RECORD || hd.nameLength != 0))
            return badLength(ctx, hd.dataLength, id);
        if (winStreamId(id) && (hd.nameLength < kWinHeaderSize || hd.nameLength > kWinHeaderSize + kMaxStreamName))
            return badLength(ctx, hd.nameLength, id);
        if (kind == FAM_KIND_END && (hd.dataLength != 0 || hd.nameLength != 0))
            return badLength(ctx, hd.dataLength, id);
    } else if (id == FAM_STREAM_OWNER && hd.dataLength > FAM_MAX_BUFFERED_RECORD) {
        return badLength(ctx, hd.dataLength, id);
    }
    return ZEL_FAM_RC_OK;
}

} // namespace

extern "C" {

// Fills out with as many whole or partial records as size allows and sets *placed; each call
// continues the record where the last one stopped. After the end record every call places nothing
// and succeeds. A size below one header is refused with NO_BUF even then.
ZEL_EXPORT FamRetCode FamBarReadAlternateStreams(FamContext* ctx, FamBarHandle* h, uint8_t* out, uint32_t size,
                                                 uint32_t* placed)
{
    FAM_CHECK_CTX(ctx);
    if (!h || !h->bar || !placed || !out) {
        FAM_LOG(ctx, 2, kError, "Invalid handle");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    if (size < kHeaderSize)
        return ZEL_FAM_RC_ERR_NO_BUF;
    *placed = 0;
    FamBarState* s = h->bar;
    if (s->endReached)
        return ZEL_FAM_RC_OK;
    while (!s->endReached) {
        if (s->recordLength == 0) {
            // A record starts only when its whole header fits, so a header is never split across
            // calls.
            if (size - *placed < kHeaderSize)
                break;
            bool none = false;
            FamRetCode rc = prepareRecord(ctx, h, &none);
            if (rc != ZEL_FAM_RC_OK)
                return rc;
            // An id that yields no record moves straight on to the next.
            if (none) {
                chooseNext(ctx, h);
                continue;
            }
            fambe::putHeader(out + *placed, s->header); // htonHeader's bytes
            *placed += kHeaderSize;
            // For the data record, bufferUsed means zero padding has begun; it is reset for every
            // record.
            s->bufferUsed = 0; // zero bytes padded so far for record 105
        }
        uint32_t room = size - *placed;
        while (s->recordLeft && room) {
            uint32_t n;
            // Bytes prepared in the buffer go first: stat, attributes, names, or a Windows header
            // with its name and any small stream's content. The rest comes from the file or from
            // BackupRead.
            if (s->bufferPos < s->bufferFill) {
                n = static_cast<uint32_t>(std::min<uint64_t>(s->bufferFill - s->bufferPos, room));
                std::memcpy(out + *placed, buf(h) + s->bufferPos, n);
                s->bufferPos += n;
            } else if (s->streamId == FAM_STREAM_DATA) {
                n = static_cast<uint32_t>(std::min<uint64_t>(s->recordLeft, room));
                uint32_t got = 0;
                FamRetCode rc = ZEL_FAM_RC_OK;
                // Once padding has begun the file is not read again: got stays 0, and the rest of
                // the record is zeros.
                if (!s->bufferUsed)
                    rc = famBarReadData(ctx, h, out + *placed, n, nullptr, &got, false);
                if (rc != ZEL_FAM_RC_OK) {
                    FAM_LOG(ctx, 2, kError, "read failed with FAM error=%d", rc);
                    return ZEL_FAM_RC_UNDEFINED_ERR;
                }
                if (got < n) {
                    // The announced length binds: what the file no longer
                    // holds is sent as zeros, and said.
                    std::memset(out + *placed + got, 0, n - got);
                    // Zero bytes read means the file ended: the whole chunk goes out as zeros, and
                    // the warning, with the bytes still owed, is given once per record.
                    if (got == 0) {
                        if (!s->bufferUsed)
                            FAM_LOG(ctx, 2, ZEL_LOG_SEV_WARNING,
                                    "File \"%s\" shrank while being read, %llu bytes padded with zeros",
                                    famU8(h->path).c_str(), static_cast<unsigned long long>(s->recordLeft));
                        s->bufferUsed = 1;
                    } else {
                        // Only the bytes read count; the zeros written past them are overwritten
                        // by the next read.
                        n = got; // a short read: try again for the rest
                    }
                }
            } else {
                n = static_cast<uint32_t>(std::min<uint64_t>(s->recordLeft, room));
                uint32_t got = 0;
                // Windows stream content must arrive in full, since its header already announced
                // the length.
                if (!backupReadExact(h, out + *placed, n, &got))
                    return streamReadFailed(ctx, h);
                if (got != n)
                    return streamReadShort(ctx, h, got, n);
                // A carried security stream's bytes are copied as they pass, while they fit its
                // buffer; aclText uses them only if all arrived.
                if (s->carriedSecurity && s->streamId == FAM_STREAM_WIN_STREAM &&
                    le32(s->osStream) == win::BACKUP_SECURITY_DATA &&
                    n <= s->carriedSecuritySize - s->carriedSecurityHave) {
                    std::memcpy(s->carriedSecurity + s->carriedSecurityHave, out + *placed, n);
                    s->carriedSecurityHave += n;
                }
            }
            *placed += n;
            room -= n;
            s->recordLeft -= n;
        }
        // The caller's buffer is full mid-record; the next call carries on from here.
        if (s->recordLeft)
            break; // no room left
        // Only the end record stops the loop; any other finished record moves on to the next id
        // and a new header.
        if (s->streamId == FAM_STREAM_END) {
            s->rewindPending = 1;
            s->endReached = 1;
        } else {
            chooseNext(ctx, h);
        }
        s->recordLength = 0;
    }
    return ZEL_FAM_RC_OK;
}

// Consumes in, possibly across many calls with records and even headers split anywhere, and
// applies each record as it completes. *consumed is less than size only after an error, when a
// data record's file took nothing, or after the end record.
ZEL_EXPORT FamRetCode FamBarWriteAlternateStreams(FamContext* ctx, FamBarHandle* h, const uint8_t* in, uint32_t size,
                                                  uint32_t* consumed)
{
    FAM_CHECK_CTX(ctx);
    if (!h || !h->bar || !consumed || (!in && size)) {
        FAM_LOG(ctx, 2, kError, "Invalid handle");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    *consumed = 0;
    FamBarState* s = h->bar;
    if (s->endReached)
        return ZEL_FAM_RC_OK;
    // An object that is not to be made (foreign and of another type) swallows all further input.
    if (s->objectDone) {
        *consumed = size;
        return ZEL_FAM_RC_OK;
    }
    uint32_t at = 0;
    while (at < size || (s->recordLength && !s->recordLeft)) {
        if (s->recordLength == 0) {
            // Header bytes collect in headerBytes until all 36 are in; a call that ends inside a
            // header returns having consumed everything.
            uint32_t n = std::min<uint32_t>(kHeaderSize - s->headerHave, size - at);
            std::memcpy(s->headerBytes + s->headerHave, in + at, n);
            s->headerHave += n;
            at += n;
            s->collectingHeader = s->headerHave < kHeaderSize;
            if (s->collectingHeader)
                break;
            s->headerHave = 0;
            s->header = fambe::getHeader(s->headerBytes); // ntohHeader's values
            FamRetCode rc = acceptHeader(ctx, h);
            if (rc != ZEL_FAM_RC_OK) {
                *consumed = at;
                return rc;
            }
            const uint64_t nameLength = s->header.nameLength;
            // The header's two lengths, summed in 64 bits, are what the rest of the loop counts
            // down.
            s->recordLeft = nameLength + s->header.dataLength;
            s->recordLength = kHeaderSize + s->recordLeft;
            s->bufferFill = 0;
            s->streamFailed = 0;
            s->streamNamePart = 0;
            if (!s->skipRecord) {
                // Buffered records reserve their whole data, Windows stream records only their
                // name part, others nothing; the reserved space is zeroed.
                uint64_t need = buffered(s->header.kind, s->header.streamId) ? s->header.dataLength
                                : winStreamId(s->header.streamId)            ? nameLength
                                                                             : 0;
                rc = famBarGrow(ctx, h, need);
                if (rc != ZEL_FAM_RC_OK) {
                    *consumed = at;
                    return rc;
                }
                if (need)
                    std::memset(buf(h), 0, need);
            }
        }
        const uint32_t kind = s->header.kind, id = s->header.streamId;
        uint32_t avail = size - at;
        // Never past this record: the next record's bytes in the same input wait for the next
        // pass.
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(s->recordLeft, avail));
        if (s->skipRecord) {
            // dropped
        } else if (kind == FAM_KIND_DATA) {
            uint32_t done = 0;
            uint32_t written = 0;
            while (done < n) {
                // Written through the standard data path, retried for the rest while it takes
                // bytes. NO_PATH passes up unlogged; other errors become UNDEFINED_ERR with what
                // was consumed.
                FamRetCode rc = FamBarWriteStandardData(ctx, h, in + at + done, n - done, nullptr, &written);
                if (rc == ZEL_FAM_RC_ERR_NO_PATH) {
                    *consumed = at + done;
                    return rc;
                }
                if (rc != ZEL_FAM_RC_OK) {
                    FAM_LOG(ctx, 2, kError, "FamBarWriteStandardData(%d) failed with FAM error=%d",
                            static_cast<int>(n - done), rc);
                    *consumed = at + done;
                    return ZEL_FAM_RC_UNDEFINED_ERR;
                }
                if (written == 0)
                    break;
                done += written;
            }
            if (done < n) {
                if (s->stat.type != FAM_OBJ_FILE) {
                    // Only a regular file takes data: the raw writer takes
                    // none for anything else and says so with success. What
                    // is left of the record goes nowhere, and the records
                    // after it are still applied.
                    done = n;
                } else if (done == 0) {
                    // The file took nothing: the call ends short rather than
                    // offer the same bytes again, and the caller learns what
                    // was consumed.
                    *consumed = at;
                    return ZEL_FAM_RC_OK;
                }
            }
            // A partial write counts only what was written; the loop comes back for the rest.
            n = done;
        } else if (buffered(kind, id)) {
            // This fits, because acceptHeader bounded the data length and the buffer was grown to
            // it.
            std::memcpy(buf(h) + s->bufferFill, in + at, n);
            s->bufferFill += n;
        } else if (winStreamId(id)) {
            const uint64_t nameLength = s->header.nameLength;
            if (!s->streamNamePart) {
                // The name part (20-byte header and name) is gathered in the buffer first, across
                // calls if need be. n is limited to it, so content in the same input is handled on
                // the next pass.
                n = static_cast<uint32_t>(std::min<uint64_t>(nameLength - s->bufferFill, avail));
                std::memcpy(buf(h) + s->bufferFill, in + at, n);
                s->bufferFill += n;
                if (s->bufferFill == nameLength) {
                    s->streamNamePart = 1;
                    // The header's name size must account exactly for the name part (name size 14
                    // with name length 34), and its content size must equal the record's data
                    // length.
                    if (nameLength != kWinHeaderSize + static_cast<uint64_t>(le32(buf(h) + 16)) ||
                        le64(buf(h) + 8) != s->header.dataLength) {
                        *consumed = at + n;
                        return badLength(ctx, nameLength, id);
                    }
                    const uint32_t winId = le32(buf(h));
                    // Dropped through streamFailed without an error: a stream this record id may
                    // not carry, security while open access is in force (silently), and an
                    // alternate stream with an invalid name.
                    if (!carriesWinStream(id, winId)) {
                        FAM_LOG(ctx, 2, ZEL_LOG_SEV_WARNING, "Windows stream %u in stream ID=%u, skipped", winId, id);
                        s->streamFailed = 1;
                    } else if (winId == win::BACKUP_SECURITY_DATA &&
                        ((h->flags & FAM_BAR_OPEN_ACCESS) || (s->stat.extendedInfo & 0x40))) {
                        s->streamFailed = 1;
                    } else if (winId == win::BACKUP_ALTERNATE_DATA &&
                               !validStreamName(buf(h) + kWinHeaderSize, le32(buf(h) + 16))) {
                        FAM_LOG(ctx, 2, ZEL_LOG_SEV_WARNING, "Invalid extended attribute name (length=%u), skipped",
                                le32(buf(h) + 16));
                        s->streamFailed = 1;
                    } else {
                        uint32_t w = 0;
                        // Header and name go to BackupWrite at once; the content follows on later
                        // passes through the same context.
                        if (!h->file || !win::BackupWrite(h->file, buf(h), static_cast<uint32_t>(nameLength), &w, 0, 1,
                                                          &s->backupContext)) {
                            s->streamFailed = 1;
                            // A missing handle counts as ERROR_INVALID_HANDLE.
                            keepApplyError(s, winId, h->file ? win::GetLastError() : win::ERROR_INVALID_HANDLE);
                            // Logged only for the first failure in the context, and only in debug.
                            if (ctx->failStreamWrite++ == 0 && ctx->debug)
                                FAM_LOG(ctx, 2, kDebug, "BackupWrite() failed to write stream %d on file \"%s\", OS error=%d",
                                        static_cast<int>(winId), famU8(h->path).c_str(),
                                        static_cast<int>(win::GetLastError()));
                            // The layer's context may hold a partial stream: start afresh.
                            if (s->backupContext) {
                                uint32_t z = 0;
                                // BackupWrite with abort set releases the context, which is then
                                // reset so the next stream starts a new one.
                                win::BackupWrite(h->file, nullptr, 0, &z, 1, 0, &s->backupContext);
                                s->backupContext = nullptr;
                            }
                        } else if (winId == win::BACKUP_SPARSE_BLOCK) {
                            // A sparse block counts as written data, so sparseStep does not write
                            // the placeholder text over it.
                            s->sparseWritten = 1;
                            s->dataWritten = 1;
                        }
                    }
                }
            } else if (!s->streamFailed && n) {
                uint32_t w = 0;
                if (!win::BackupWrite(h->file, const_cast<uint8_t*>(in + at), n, &w, 0, 1, &s->backupContext)) {
                    s->streamFailed = 1;
                    keepApplyError(s, le32(buf(h)), win::GetLastError());
                    if (ctx->failStreamWrite++ == 0 && ctx->debug)
                        FAM_LOG(ctx, 2, kDebug, "BackupWrite() failed to write %d bytes on stream %d for file \"%s\", OS error=%d",
                                static_cast<int>(n), static_cast<int>(le32(buf(h))), famU8(h->path).c_str(),
                                static_cast<int>(win::GetLastError()));
                    if (s->backupContext) {
                        uint32_t z = 0;
                        win::BackupWrite(h->file, nullptr, 0, &z, 1, 0, &s->backupContext);
                        s->backupContext = nullptr;
                    }
                }
            }
            if (s->streamNamePart && s->header.dataLength == 0 && s->recordLeft == n && !s->streamFailed) {
                // nothing more: the layer applied the stream at its header
            }
        }
        at += n;
        s->recordLeft -= n;
        // A record whose bytes are all in is applied now; a failure returns with what was consumed
        // through it.
        if (s->recordLeft == 0) {
            FamRetCode rc = ZEL_FAM_RC_OK;
            const bool end = kind == FAM_KIND_END && !s->skipRecord;
            rc = completeRecord(ctx, h);
            s->recordLength = 0;
            if (rc != ZEL_FAM_RC_OK) {
                *consumed = at;
                return rc;
            }
            if (end) {
                s->endReached = 1;
                if (s->streamApplyError) {
                    // What the object's streams asked for is not all there:
                    // the restore must not answer success.
                    FAM_LOG(ctx, 2, kError,
                            "Unable to apply the named streams or the security of \"%s\", OS error=%d",
                            famU8(h->path).c_str(), static_cast<int>(s->streamApplyError));
                    *consumed = at;
                    return famFromWinError(s->streamApplyError);
                }
                break;
            }
            // A stat record found the object is not to be made: the rest of the input counts as
            // consumed.
            if (s->objectDone) {
                at = size;
                break;
            }
        }
    }
    *consumed = at;
    return ZEL_FAM_RC_OK;
}

} // extern "C"
