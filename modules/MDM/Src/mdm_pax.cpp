/* The PAX archive writer: a native list stream onto the caller's medium as
 * ustar blocks with extended headers, and the global header that opens
 * every medium. */
#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "mdm_pax.h"
#include "zel/fam/fam.h"
#include "zel/fam/fam_altbuffer.h"
#include "zel/zel_byteorder.h"
#include "zel/zel_decimal.h"

// Turns a session's object stream into a PAX archive on the caller's medium by plugging the hooks
// in kPaxOps into the shared loop mdm_writer_run. pax_begin builds the global header records.
// pax_tag dispatches each tag: object info writes the global header (in regular sessions) and
// decodes the object, and the data tags write an 'x' extended header, a ustar header, the data,
// and zero fill up to the announced size and to 512. Duplication sessions instead position the
// medium, write a global header for each object and copy raw data. When a medium is full, it gets
// an end mark and the next medium opens with a fresh global header.
#define UNIT MDM_UNIT_PAX

namespace {

/* The zero block of the PAX writer, one for the library (cleared at every
 * call of the writer). */
uint8_t g_zero[PAX_BLOCK_SIZE];

// Prefix of the writer's own keywords. keyword_allowed rejects attribute names that start with it,
// so user attributes cannot stand in for these records.
const char kVendor[] = "VELNOR.ZEL.";
const char kBarcode[] = "VELNOR.ZEL.MEDIA_BARCODE";
const char kTimestamp[] = "VELNOR.ZEL.TIMESTAMP";
const char kNextObj[] = "VELNOR.ZEL.OFFSET_NEXT_OBJ";
const char kAltStreams[] = "VELNOR.ZEL.FAM.ALT_STREAMS.BINARY";

// build_ustar_header stores kPaxOctal12 in the mtime field for times at or above this limit
// instead of dividing them down.
constexpr uint64_t kTimeLimit = 0x1E848000000000ull; /* microseconds whose seconds pass 12 digits */

// Rounds up to whole 512-byte blocks: 0 gives 0, 1 gives 512, 512 gives 512 and 1000 gives 1024.
uint64_t round512(uint64_t n)
{
    return (n + PAX_BLOCK_SIZE - 1) / PAX_BLOCK_SIZE * PAX_BLOCK_SIZE;
}

/* The size an object's entry announces: the stat size of a regular file;
 * every other type has no data in the archive. */
uint64_t object_size(MdmPaxHandle* w)
{
    return w->stat.type == FAM_OBJ_FILE ? w->stat.size : 0;
}

/* Writes a whole piece, repeating the call until all of it is written (the
 * global header, padding and end-of-archive blocks). */
MdmRetCode write_whole(MdmPaxHandle* w, uint32_t objectId, const uint8_t* data, uint32_t size,
                       bool advance)
{
    // done counts the bytes accepted so far and idle counts consecutive zero-byte writes. The
    // medium may accept only part of the piece, so the call repeats with the remainder.
    uint32_t done = 0, idle = 0;
    while (done < size) {
        uint32_t n = 0;
        MdmRetCode rc = mdm_writer_medium_write(w, objectId, data + done, size - done, &n, 0);
        // A medium that claims more than it was offered would push the counters past the piece, so
        // the stream stops.
        if (n > size - done) {
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "nWritten (%d) is above the %d bytes offered",
                    (int)n, (int)(size - done));
            return MDM_RC_UNDEFINED_ERR;
        }
        if (rc != MDM_RC_OK) {
            /* a global header, padding or end mark is not moved to another
             * medium: any refusal cuts the archive off */
            mdm_writer_medium_failed(w, rc);
            // NO_SPACE with nothing written is returned unchanged. Any error that came with
            // written bytes becomes MDM_RC_ERR_PARAM, which write_global_header returns without
            // cancelling.
            return rc == MDM_RC_ERR_NO_SPACE && n == 0 ? rc : (n ? MDM_RC_ERR_PARAM : rc);
        }
        // Zero-byte writes are tolerated up to kMdmWriterMaxZeroWrites in a row, and any progress
        // resets the count.
        if (n == 0 && ++idle > kMdmWriterMaxZeroWrites) {
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "nWritten cannot be \"0\"");
            mdm_writer_medium_failed(w, MDM_RC_OK);
            return MDM_RC_UNDEFINED_ERR;
        }
        if (n)
            idle = 0;
        done += n;
        // total always grows, because pad_to_block_size computes its padding from it. offset grows
        // only when advance is set.
        w->total += n;
        if (advance)
            w->offset += n;
    }
    return MDM_RC_OK;
}


/* Fills the fields every header kind shares: magic and version. */
void ustar_magic(uint8_t* block)
{
    // ustar layout: the 6-byte magic "ustar" with its NUL at offset 257, and the version "00" at
    // 263.
    memcpy(block + 257, "ustar", 6);
    memcpy(block + 263, "00", 2);
}

/* A text into a header field: at most its width, NUL-terminated when it is
 * shorter (a name of exactly the width has no terminator). */
void put_text(uint8_t* field, uint32_t width, const std::string& text)
{
    // Nothing is written past the text, so the terminator comes from the block having been zeroed
    // beforehand. Text longer than the width is cut.
    memcpy(field, text.data(), text.size() < width ? text.size() : width);
}

/* ---- The global header ------------------------------------------------------------- */

bool same_ignoring_case(const char* a, const char* b)
{
    // Compares byte by byte after tolerower. It returns true only when both strings end together,
    // so a prefix alone does not match.
    for (; *a && *b; a++, b++)
        if (tolower((unsigned char)*a) != tolower((unsigned char)*b))
            return false;
    return *a == *b;
}

MdmRetCode build_global_header(MdmPaxHandle* w, const MdmObjAttributeList* keywords)
{
    // A regular session builds once, in pax_begin. Duplication sessions rebuild for every object
    // from start_duplicate, and w->keywords keeps accumulating across those builds.
    const bool regular = w->sessionType == MDM_GLOBAL_SESSION_TYPE_REGULAR;
    if (w->globalBuilt && regular) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "The global header has already been built");
        return MDM_RC_UNDEFINED_ERR;
    }
    if (keywords && keywords->attributes) {
        for (uint32_t i = 0; i < keywords->count; i++) {
            const MdmObjAttribute& a = keywords->attributes[i];
            // Null names are skipped. Barcode and timestamp names are skipped in any letter case,
            // because write_global_header fills both itself.
            if (!a.name || same_ignoring_case(a.name, kBarcode) || same_ignoring_case(a.name, kTimestamp))
                continue;
            /* An empty name, or one with the "=" that ends a keyword, would
             * make a record that reads back damaged or under another name. */
            if (!*a.name || strchr(a.name, '=')) {
                MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_WARNING,
                        "Keyword \"%s\" cannot be written in the global header, skipped", a.name);
                continue;
            }
            // The first value seen for a name wins. Names are compared exactly, so a name
            // differing only in case is kept as a separate record.
            bool known = false;
            for (auto& k : w->keywords)
                known = known || k.name == a.name;
            if (known)
                continue;
            // A null value is stored as an empty string.
            w->keywords.push_back({a.name, a.value ? std::string((const char*)a.value, a.valueLength) : ""});
        }
    }
    // The record bytes are regenerated from every kept keyword on each build.
    w->globalRecords.clear();
    for (auto& k : w->keywords)
        mdm_pax_record(w->globalRecords, k.name.c_str(), k.value.data(), k.value.size());
    // A placeholder of 20 zero digits. The record ends with those 20 digits and a newline, so the
    // value starts 21 bytes before the end, which write_global_header later overwrites.
    if (regular) {
        char zeros[21];
        snprintf(zeros, sizeof zeros, "%.20llu", 0ull);
        mdm_pax_record(w->globalRecords, kNextObj, zeros, 20);
        w->nextPos = w->globalRecords.size() - 21;
    }
    // A 24-byte zero placeholder for the time stamp, located the same way: 24 bytes plus the
    // newline, 25 from the end.
    const uint8_t none[24] = {};
    mdm_pax_record(w->globalRecords, kTimestamp, none, 24);
    w->timePos = w->globalRecords.size() - 25;
    // write_whole takes a 32-bit size, so the header block plus the records must fit 0xffffffff.
    if (w->globalRecords.size() + PAX_BLOCK_SIZE > 0xffffffffull) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Extended buffer data too large (%llu)",
                (unsigned long long)(w->globalRecords.size() + PAX_BLOCK_SIZE));
        return MDM_RC_ERR_NO_BUF;
    }
    w->globalBuilt = true;
    return MDM_RC_OK;
}

/* Writes the global header; `next` is the OFFSET_NEXT_OBJ value (regular
 * sessions). */
MdmRetCode write_global_header(MdmPaxHandle* w, uint64_t next, uint32_t objectId)
{
    // build_global_header must run first, because it fixes nextPos and timePos in the records.
    if (!w->globalBuilt) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "The global header has not been built");
        return MDM_RC_UNDEFINED_ERR;
    }
    const bool regular = w->sessionType == MDM_GLOBAL_SESSION_TYPE_REGULAR;
    // Works on a copy so the patched digits, stamp and barcode do not alter the template reused
    // for the next medium.
    std::vector<uint8_t> records = w->globalRecords;
    if (regular) {
        char digits[32];
        // "%.20llu" pads to exactly the 20 digits of the placeholder. For example, 424 becomes
        // seventeen zeros followed by 424, and any uint64_t fits in 20 digits.
        snprintf(digits, sizeof digits, "%.20llu", (unsigned long long)next);
        memcpy(records.data() + w->nextPos, digits, 20);
    }
    /* English names whatever the process's locale (strftime would follow
     * the caller's LC_TIME). */
    static const char kDays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t now = time(nullptr);
    struct tm local;
    char stamp[96];
    // The stamp uses fixed day and month tables, so tm_wday and tm_mon are range-checked before
    // indexing. It replaces the placeholder only when it formats to exactly 24 characters, as with
    // a four-digit year; otherwise the zero bytes stay.
    if (localtime_r(&now, &local) && local.tm_wday >= 0 && local.tm_wday < 7 && local.tm_mon >= 0 &&
        local.tm_mon < 12 &&
        snprintf(stamp, sizeof stamp, "%s %s %2d %02d:%02d:%02d %d", kDays[local.tm_wday], kMonths[local.tm_mon],
                 local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, local.tm_year + 1900) == 24)
        memcpy(records.data() + w->timePos, stamp, 24);
    uint64_t extra = 0;
    // For the barcode request the callback returns a C string pointer in extra, and zero means
    // there is no barcode. The barcode record is appended after both placeholders, so nextPos and
    // timePos stay valid.
    MdmRetCode rc = mdm_writer_event(w, MDM_WEVENT_BARCODE_REQUEST, 0, 0xffffffffu, &extra, 0);
    if (rc != MDM_RC_OK)
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error = %d", (int)rc);
    else if (extra) {
        const char* barcode = (const char*)(uintptr_t)extra;
        mdm_pax_record(records, kBarcode, barcode, strlen(barcode));
    }
    // Header block plus padded records. For example, 300 bytes of records give 512 + 512 = 1024.
    const uint64_t padded = PAX_BLOCK_SIZE + round512(records.size());
    std::vector<uint8_t> block(padded, 0);
    char name[32];
    // The name carries w->sequence, which grows with each global header written, so successive
    // headers are named apart.
    snprintf(name, sizeof name, "%s.%d", "GlobalHead", (int)w->sequence);
    w->sequence++;
    put_text(block.data(), 100, name);
    // Mode 0744. The size field is the records' length without padding, the typeflag 'g' marks a
    // global extended header, and the checksum is computed last over the finished block.
    mdm_pax_octal(block.data() + 100, 8, 0744);
    mdm_pax_octal(block.data() + 124, 12, records.size());
    block[156] = 'g';
    ustar_magic(block.data());
    mdm_pax_checksum(block.data());
    memcpy(block.data() + PAX_BLOCK_SIZE, records.data(), records.size());
    // advance is false, so the global header does not move w->offset.
    rc = write_whole(w, objectId, block.data(), (uint32_t)padded, false);
    // MDM_RC_ERR_PARAM means the medium reported an error after taking bytes. It is returned
    // without cancelling, while every other failure cancels the stream.
    if (rc == MDM_RC_ERR_PARAM) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "nWritten (%d) need to be 0 in case of retcode on error", 0);
        return rc;
    }
    if (rc != MDM_RC_OK) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write global header, error = %d", (int)rc);
        mdm_writer_cancel(w);
        return MDM_RC_UNDEFINED_ERR;
    }
    // Reports the padded header size. Regular sessions send 0xffffffff as the object id and
    // duplication sessions send the object's id.
    rc = mdm_writer_event(w, MDM_WEVENT_WRITE_HEADER, padded, regular ? 0xffffffffu : objectId);
    if (rc != MDM_RC_OK)
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error= %d", (int)rc);
    return rc;
}

/* The bytes of the current object that follow a global header written now:
 * its data still to come and their padding to 512. */
uint64_t next_object_offset(MdmPaxHandle* w)
{
    // For example, an object of 1000 bytes with 600 already written leaves 1024 - 600 = 424 bytes
    // before the next header.
    const uint64_t size = round512(object_size(w));
    return size > w->dataWritten ? size - w->dataWritten : 0;
}

/* ---- Padding and the end of the archive ------------------------------------------- */

MdmRetCode pad_to_block_size(MdmPaxHandle* w, bool advance)
{
    // Whole zero blocks up to the medium block size. For example, with blockSize 10240 and
    // total%blockSize = 1536, (10240-1536)/512 = 17 blocks are written.
    const uint64_t rest = w->total % w->blockSize;
    uint64_t padded = 0;
    if (rest) {
        const uint64_t blocks = (w->blockSize - rest) / PAX_BLOCK_SIZE;
        for (uint64_t i = 0; i < blocks; i++) {
            MdmRetCode rc = write_whole(w, 0, g_zero, PAX_BLOCK_SIZE, advance);
            if (rc != MDM_RC_OK) {
                MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write padding, error= %d", (int)rc);
                return mdm_writer_cancel(w);
            }
            padded += PAX_BLOCK_SIZE;
        }
    }
    // Recomputed after the whole blocks. It is nonzero only when total was not a multiple of 512;
    // for example, a remainder of 1600 leaves 448 after 16 blocks.
    const uint64_t left = w->total % w->blockSize;
    if (left) {
        // Regular sessions treat a total that is not 512-aligned as an error and cancel. Other
        // sessions write the missing bytes, at most one block.
        if (w->sessionType == MDM_GLOBAL_SESSION_TYPE_REGULAR) {
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "TotalBytes (%llu) is not aligned to PAX_BLOCK_SIZE (%d) error= %d",
                    (unsigned long long)w->total, (int)PAX_BLOCK_SIZE, (int)MDM_RC_ERR_PARAM);
            return mdm_writer_cancel(w);
        }
        const uint64_t missing = w->blockSize - left;
        if (missing > PAX_BLOCK_SIZE) {
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Left padding %d is bigger than PAX_BLOCK_SIZE (%d) error= %d",
                    (int)missing, (int)PAX_BLOCK_SIZE, (int)MDM_RC_ERR_PARAM);
            return mdm_writer_cancel(w);
        }
        MdmRetCode rc = write_whole(w, 0, g_zero, (uint32_t)missing, advance);
        if (rc != MDM_RC_OK) {
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write Padding, error= %d", (int)rc);
            return mdm_writer_cancel(w);
        }
    }
    // The event reports only the whole-block padding, and it is sent only when any was needed.
    if (rest) {
        MdmRetCode rc = mdm_writer_event(w, MDM_WEVENT_BLOCK_PADDING, padded, 0xffffffffu);
        if (rc != MDM_RC_OK) {
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to notify event, error=%d", (int)rc);
            return rc;
        }
    }
    return MDM_RC_OK;
}

MdmRetCode write_end_of_archive(MdmPaxHandle* w, bool advance)
{
    // Two zero blocks form the tar end-of-archive mark.
    for (int i = 0; i < 2; i++) {
        MdmRetCode rc = write_whole(w, 0, g_zero, PAX_BLOCK_SIZE, advance);
        if (rc != MDM_RC_OK) {
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write EOA mark, error= %d", (int)rc);
            return mdm_writer_cancel(w);
        }
    }
    MdmRetCode rc = mdm_writer_event(w, MDM_WEVENT_END_STREAM, 0, 0xffffffffu);
    // An END_STREAM failure is only logged. COMMIT_OFFSET then reports the 1024 bytes of the mark,
    // and its failure is returned.
    if (rc != MDM_RC_OK)
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to notify event, error=%d", (int)rc);
    rc = mdm_writer_event(w, MDM_WEVENT_COMMIT_OFFSET, 2 * PAX_BLOCK_SIZE, 0xffffffffu);
    if (rc != MDM_RC_OK) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to notify event, error=%d", (int)rc);
        return rc;
    }
    // After the mark, the medium is padded to its block size.
    return pad_to_block_size(w, advance);
}

/* ---- Object headers ------------------------------------------------------------------ */

/* Splits the object's name into ustar name and prefix. */
MdmRetCode split_path(MdmPaxHandle* w, const char* path)
{
    if (!path) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    // Absolute paths are rejected, because an archive entry name is relative.
    if (path[0] == '/') {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid path: \"%s\" is an absolute path", path);
        return MDM_RC_ERR_PARAM;
    }
    std::string p = path;
    // Trailing slashes are stripped, so "a/b//" becomes "a/b".
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    w->prefix.clear();
    w->name = p;
    // Searches backwards for a slash at an index below 155, the prefix field width; "dir/sub/file"
    // splits into prefix "dir/sub" and name "file". If every slash is at 155 or later, or the only
    // one is at index 0, the whole path stays the name.
    size_t cut = p.rfind('/');
    while (cut != std::string::npos && cut > 0) {
        if (cut < 155) {
            w->prefix = p.substr(0, cut);
            w->name = p.substr(cut + 1);
            break;
        }
        cut = p.rfind('/', cut - 1);
    }
    // 11 is the length of "PaxHeaders/", which the extended header puts before the name in the
    // same 100 bytes. A 90-byte name gives 101, so both headers switch to numbered LongName
    // entries.
    w->longName = w->name.size() + 11 > 100;
    return MDM_RC_OK;
}

/* Attribute names that cannot travel as keywords of their own: empty, with
 * "=" or a newline, standard keywords the writer sets or that change how a
 * reader takes the entry, and the reserved spaces. */
bool keyword_allowed(const char* name)
{
    static const char* const kStandard[] = {"atime", "charset", "comment", "ctime",   "gid",
                                            "gname", "hdrcharset", "linkpath", "mtime", "path",
                                            "size",  "uid",     "uname"};
    // A newline is rejected because records are newline-terminated, and "=" is rejected because it
    // ends the keyword.
    if (!*name || strchr(name, '=') || strchr(name, '\n'))
        return false;
    for (const char* s : kStandard)
        if (strcmp(name, s) == 0)
            return false;
    // The "GNU." and vendor prefixes are reserved, so attributes using them are refused.
    return strncmp(name, "GNU.", 4) != 0 && strncmp(name, kVendor, sizeof kVendor - 1) != 0;
}

void append_time(std::vector<uint8_t>& out, const char* key, uint64_t micros)
{
    /* seconds, a point and six digits of microseconds */
    char text[48];
    char* const end = text + sizeof text;
    // The text is built backwards from the end of the buffer. For example, 1234567 microseconds
    // gives "1.234567".
    uint32_t fraction = (uint32_t)(micros % 1000000u);
    char* p = end;
    for (int i = 0; i < 6; i++, fraction /= 10)
        *--p = (char)('0' + fraction % 10);
    *--p = '.';
    // zel_decimal receives the current start of the text, and its result is taken as the first
    // character of the whole-seconds digits.
    p = zel_decimal(micros / 1000000u, p);
    mdm_pax_record(out, key, p, (size_t)(end - p));
}

void append_number(std::vector<uint8_t>& out, const char* key, uint64_t value)
{
    char digits[24];
    char* const end = digits + sizeof digits;
    // The same backward convention. 24 bytes hold the 20 digits of any uint64_t.
    const char* first = zel_decimal(value, end);
    mdm_pax_record(out, key, first, (size_t)(end - first));
}

MdmRetCode build_extended_header(MdmPaxHandle* w)
{
    mdm_writer_stat_from_alt(w);
    const FamStat& st = w->stat;
    std::vector<uint8_t>& rec = w->records;
    rec.clear();
    // Owner ids go into records only above kPaxOctal8; smaller ids travel in the ustar uid and gid
    // fields alone.
    if (st.uid > kPaxOctal8)
        append_number(rec, "uid", (unsigned)st.uid);
    if (st.gid > kPaxOctal8)
        append_number(rec, "gid", (unsigned)st.gid);
    if (st.ownerName)
        mdm_pax_record(rec, "uname", st.ownerName, strlen((const char*)st.ownerName));
    if (st.groupName)
        mdm_pax_record(rec, "gname", st.groupName, strlen((const char*)st.groupName));
    // Times are compared in microseconds, and a record is added only above kPaxOctal12.
    if (st.modificationTime > kPaxOctal12)
        append_time(rec, "mtime", st.modificationTime);
    if (st.accessTime > kPaxOctal12)
        append_time(rec, "atime", st.accessTime);
    // A size record is written only for regular files, and linkpath only for links that have a
    // target.
    if (st.type == FAM_OBJ_FILE) {
        append_number(rec, "size", st.size);
    } else if (st.type == FAM_OBJ_LINK && st.u.linkTarget) {
        mdm_pax_record(rec, "linkpath", st.u.linkTarget, strlen((const char*)st.u.linkTarget));
    }
    // archivePath is preferred over storagePath. An object with neither cannot be named, so the
    // build fails.
    const char* path = w->info.archivePath ? w->info.archivePath : w->info.storagePath;
    if (!path) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid structure: missing object's path");
        return MDM_RC_UNDEFINED_ERR;
    }
    mdm_pax_record(rec, "path", path, strlen(path));
    // altRecordPos is the medium position of the alternate-stream value. It equals offset, plus
    // the 512-byte header block, plus the preceding records, plus the "LEN KEY=" part: length
    // minus 1 (the newline) minus the value. For example, before=100, length=60 and a 10-byte
    // value give offset+512+149.
    w->altRecordPos = 0;
    if (!w->alt.empty()) {
        const uint64_t before = rec.size();
        mdm_pax_record(rec, kAltStreams, w->alt.data(), w->alt.size());
        const uint64_t length = rec.size() - before;
        /* the value sits after "LEN KEY=" */
        w->altRecordPos = w->offset + PAX_BLOCK_SIZE + before + (length - 1 - w->alt.size());
    }
    // Caller attributes follow the standard records. Names that keyword_allowed refuses are
    // skipped with a warning, and a null value gives an empty record.
    for (uint32_t i = 0; i < w->info.attributes.count; i++) {
        const MdmObjAttribute& a = w->info.attributes.attributes[i];
        if (!a.name)
            continue;
        if (!keyword_allowed(a.name)) {
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_WARNING, "Attribute \"%s\" cannot be written as a PAX keyword, skipped",
                    a.name);
            continue;
        }
        mdm_pax_record(rec, a.name, a.value, a.value ? a.valueLength : 0);
    }
    // Same 32-bit limit as the global header.
    if (rec.size() + PAX_BLOCK_SIZE > 0xffffffffull) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Extended buffer data too large (%llu)",
                (unsigned long long)(rec.size() + PAX_BLOCK_SIZE));
        return MDM_RC_ERR_NO_BUF;
    }
    // The header block plus padded records; for example, 700 bytes of records give 512 + 1024 =
    // 1536.
    w->ext.assign(PAX_BLOCK_SIZE + round512(rec.size()), 0);
    uint8_t* b = w->ext.data();
    // Long names use "LongName/PaxHeaders/file_N". The ustar header later uses "LongName/file_N"
    // with the same counter value, because the counter grows only in build_ustar_header.
    if (w->longName) {
        char name[128];
        snprintf(name, sizeof name, "%s/%s/%s%d", "LongName", "PaxHeaders", "file_", (int)w->longNameCounter);
        put_text(b, 100, name);
    } else {
        /* "PaxHeaders/" and the name, up to a NUL in it, in the 100 bytes */
        static const char kDir[] = "PaxHeaders/";
        memcpy(b, kDir, sizeof kDir - 1);
        // strlen stops at an embedded NUL. At most 89 bytes of the name follow "PaxHeaders/".
        const size_t length = strlen(w->name.c_str());
        memcpy(b + sizeof kDir - 1, w->name.data(), std::min<size_t>(length, 100 - (sizeof kDir - 1)));
    }
    mdm_pax_octal(b + 100, 8, 0744);
    mdm_pax_octal(b + 124, 12, rec.size());
    b[156] = 'x';
    ustar_magic(b);
    // The prefix matches the one in the ustar header, so both headers share the directory part.
    put_text(b + 345, 155, w->prefix);
    mdm_pax_checksum(b);
    memcpy(b + PAX_BLOCK_SIZE, rec.data(), rec.size());
    // extBuilt keeps this block across repeated calls. extWritten restarts the write from its
    // first byte.
    w->extBuilt = true;
    w->extWritten = 0;
    return MDM_RC_OK;
}

MdmRetCode build_ustar_header(MdmPaxHandle* w)
{
    const FamStat& st = w->stat;
    // ustar typeflags for stat types 1 to 6: '0' regular, '5' directory, '2' symlink, '6' FIFO,
    // '4' block device and '3' character device. Index 0 is unused.
    static const char kTypes[] = {0, '0', '5', '2', '6', '4', '3'};
    if (st.type < 1 || st.type > 6) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid object type = %d", (int)st.type);
        return MDM_RC_UNDEFINED_ERR;
    }
    uint8_t* b = w->ustar;
    memset(b, 0, PAX_BLOCK_SIZE);
    if (w->longName) {
        char name[128];
        snprintf(name, sizeof name, "%s/%s%d", "LongName", "file_", (int)w->longNameCounter);
        put_text(b, 100, name);
    } else {
        put_text(b, 100, w->name);
    }
    // Only the permission and special bits, the low 12 bits, go into the 8-byte mode field.
    mdm_pax_octal(b + 100, 8, st.mode & 07777);
    mdm_pax_octal(b + 108, 8, st.uid);
    mdm_pax_octal(b + 116, 8, st.gid);
    mdm_pax_octal(b + 124, 12, object_size(w));
    // The field holds whole seconds; for example, 1500000 microseconds is stored as 1.
    const uint64_t mtime = st.modificationTime >= kTimeLimit ? kPaxOctal12 : st.modificationTime / 1000000u;
    mdm_pax_octal(b + 136, 12, mtime);
    b[156] = (uint8_t)kTypes[st.type];
    /* A link's target also in linkname (its first 100 bytes): readers that
     * ignore the linkpath record of an entry with an empty linkname would
     * make the link an empty file. */
    if (st.type == FAM_OBJ_LINK && st.u.linkTarget)
        put_text(b + 157, 100, (const char*)st.u.linkTarget);
    ustar_magic(b);
    // Types 5 and 6 map to the device typeflags, so only they fill devmajor at 329 and devminor at
    // 337. The uname and gname fields stay zero, since names travel as records.
    const bool device = st.type == 5 || st.type == 6;
    mdm_pax_octal(b + 329, 8, device ? st.u.deviceNumbers[0] : 0);
    mdm_pax_octal(b + 337, 8, device ? st.u.deviceNumbers[1] : 0);
    put_text(b + 345, 155, w->prefix);
    mdm_pax_checksum(b);
    // longNameCounter advances only after both headers have used it. start_object_data builds the
    // extended header first.
    w->ustarBuilt = true;
    w->ustarWritten = 0;
    if (w->longName)
        w->longNameCounter++;
    return MDM_RC_OK;
}

uint64_t start_extra(MdmPaxHandle* w)
{
    // Medium start of the object in bytes: whole 512-byte blocks plus the offset. It goes to
    // START_OBJECT and RESTART_OBJECT.
    return w->info.mediumBlock * PAX_BLOCK_SIZE + w->info.mediumOffset;
}

/* Closes a full medium at an object boundary and opens the next one. */
MdmRetCode change_medium_at_header(MdmPaxHandle* w, uint64_t startValue)
{
    // The full medium gets its end mark without moving offset. The next medium opens with a global
    // header whose next value is 0, because the object's header follows directly.
    MdmRetCode rc = write_end_of_archive(w, false);
    if (rc != MDM_RC_OK || w->error) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write End Of Archive, error=%d", (int)rc);
        return rc != MDM_RC_OK ? rc : MDM_RC_UNDEFINED_ERR;
    }
    rc = mdm_writer_event(w, MDM_WEVENT_RESTART_STREAM, 0, 0xffffffffu);
    if (rc != MDM_RC_OK) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error= %d", (int)rc);
        return rc;
    }
    rc = write_global_header(w, 0, 0);
    if (rc != MDM_RC_OK) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write extended header, error=%d", (int)rc);
        return rc;
    }
    uint64_t extra = start_extra(w);
    rc = mdm_writer_event(w, MDM_WEVENT_RESTART_OBJECT, startValue, mdm_writer_object_id(w), &extra);
    if (rc != MDM_RC_OK)
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error= %d", (int)rc);
    return rc;
}

MdmRetCode write_extended_header(MdmPaxHandle* w)
{
    MdmRetCode rc;
    if (!w->extBuilt && (rc = build_extended_header(w)) != MDM_RC_OK)
        return rc;
    // Everything the object occupies: the extended header, one ustar block and the padded data.
    // For example, a 1536-byte extended header and 1000 bytes of data give 1536 + 512 + 1024 =
    // 3072.
    const uint64_t startValue = w->ext.size() + PAX_BLOCK_SIZE + round512(object_size(w));
    uint64_t extra = start_extra(w);
    rc = mdm_writer_event(w, MDM_WEVENT_START_OBJECT, startValue, mdm_writer_object_id(w), &extra);
    if (rc != MDM_RC_OK) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error=%d", (int)rc);
        return rc;
    }
    // A medium change happens only when the very first write of the header reports NO_SPACE, and
    // only once. A NO_SPACE later on takes the error path.
    bool first = true, changed = false;
    uint32_t idle = 0;
    while (w->extWritten < w->ext.size()) {
        const uint32_t left = (uint32_t)(w->ext.size() - w->extWritten);
        uint32_t n = 0;
        rc = mdm_writer_medium_write(w, mdm_writer_object_id(w), w->ext.data() + w->extWritten, left, &n, 0);
        if (n > left) {
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "nWritten (%d) is above the %d bytes offered", (int)n,
                    (int)left);
            return MDM_RC_UNDEFINED_ERR;
        }
        // A NO_SPACE that still took bytes would split the header across media, so it is refused.
        if (rc == MDM_RC_ERR_NO_SPACE && first && !changed) {
            if (n) {
                MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR,
                        "nWritten (%d) need to be 0 in case of retcode MDM_RC_ERR_NO_SPACE", (int)n);
                return MDM_RC_UNDEFINED_ERR;
            }
            /* The header's position moves to the new medium. */
            if ((rc = change_medium_at_header(w, startValue)) != MDM_RC_OK)
                return rc;
            changed = true;
            // After the change the alternate-stream value lies on the new medium, so its position
            // moves by the difference between the new offset and objectStart.
            if (!w->alt.empty())
                w->altRecordPos = w->altRecordPos - w->objectStart + w->offset;
            continue;
        }
        if (rc != MDM_RC_OK) {
            if (n) {
                MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "nWritten (%d) need to be 0 in case of retcode on error",
                        (int)n);
                return MDM_RC_ERR_PARAM;
            }
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "unable write extended header, error = %d", (int)rc);
            mdm_writer_medium_failed(w, rc);
            mdm_writer_cancel(w);
            return MDM_RC_UNDEFINED_ERR;
        }
        // A zero-byte write before any byte of the header fails at once. After progress, zero
        // writes are tolerated up to kMdmWriterMaxZeroWrites in a row.
        if (n == 0 && (w->extWritten == 0 || ++idle > kMdmWriterMaxZeroWrites)) {
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "nWritten cannot be \"0\"");
            mdm_writer_medium_failed(w, MDM_RC_OK);
            return MDM_RC_UNDEFINED_ERR;
        }
        if (n)
            idle = 0;
        first = false;
        w->extWritten += n;
        w->offset += n;
        w->total += n;
    }
    if (!w->alt.empty()) {
        // Tells the event callback the alternate-stream size and where its value lies on the
        // medium. A failure here is only logged.
        rc = mdm_writer_event(w, MDM_WEVENT_WRITE_ALT_STREAMS, w->alt.size(), mdm_writer_object_id(w), nullptr, w->altRecordPos);
        if (rc != MDM_RC_OK)
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error= %d", (int)rc);
    }
    w->extDone = true;
    // extDone stops start_object_data from writing the header again, and clearing ext releases its
    // memory.
    w->ext.clear();
    return MDM_RC_OK;
}

MdmRetCode write_ustar_header(MdmPaxHandle* w)
{
    MdmRetCode rc;
    if (!w->ustarBuilt && (rc = build_ustar_header(w)) != MDM_RC_OK)
        return rc;
    // Unlike the extended header, no medium change is tried here, and a single zero-byte write
    // ends the stream.
    while (w->ustarWritten < PAX_BLOCK_SIZE) {
        const uint32_t left = PAX_BLOCK_SIZE - w->ustarWritten;
        uint32_t n = 0;
        rc = mdm_writer_medium_write(w, mdm_writer_object_id(w), w->ustar + w->ustarWritten, left, &n, 0);
        if (n > left) {
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "nWritten (%d) is above the %d bytes offered", (int)n,
                    (int)left);
            return MDM_RC_UNDEFINED_ERR;
        }
        if (rc != MDM_RC_OK) {
            if (n) {
                MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "nWritten (%d) need to be 0 in case of retcode error %d",
                        (int)n, (int)rc);
                return MDM_RC_ERR_PARAM;
            }
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write header, error=%d", (int)rc);
            mdm_writer_medium_failed(w, rc);
            // After cancelling, the result is MDM_RC_OK whenever the cancel succeeded. The error
            // state set by the cancel tells the caller to stop.
            return mdm_writer_cancel(w) == MDM_RC_OK ? MDM_RC_OK : MDM_RC_UNDEFINED_ERR;
        }
        if (n == 0) {
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "nWritten cannot be \"0\"");
            mdm_writer_medium_failed(w, MDM_RC_OK);
            return MDM_RC_UNDEFINED_ERR;
        }
        w->ustarWritten += n;
        w->offset += n;
        w->total += n;
    }
    w->ustarDone = true;
    return MDM_RC_OK;
}

/* ---- Object data ----------------------------------------------------------------------- */

/* A data write met a full medium: the rest of the object follows the
 * global header of the next medium. */
MdmRetCode pax_data_medium_full(MdmWriterCore* core, bool, bool*)
{
    // Hook for a data write that met a full medium. The object's remaining bytes continue after
    // the next medium's global header.
    MdmPaxHandle* w = static_cast<MdmPaxHandle*>(core);
    MdmRetCode rc = mdm_writer_event(w, MDM_WEVENT_RESTART_STREAM, 0, 0xffffffffu);
    if (rc != MDM_RC_OK) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error= %d", (int)rc);
        return MDM_RC_UNDEFINED_ERR;
    }
    // OFFSET_NEXT_OBJ receives the bytes of this object still to come, so a reader of the new
    // medium can skip them to reach the next header.
    rc = write_global_header(w, next_object_offset(w), 0);
    if (rc != MDM_RC_OK) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write extended header, error=%d", (int)rc);
        return MDM_RC_UNDEFINED_ERR;
    }
    rc = mdm_writer_event(w, MDM_WEVENT_RESTART_DATA, 0, mdm_writer_object_id(w));
    if (rc != MDM_RC_OK) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error= %d", (int)rc);
        return MDM_RC_UNDEFINED_ERR;
    }
    return MDM_RC_OK;
}

MdmRetCode write_data(MdmPaxHandle* w, const uint8_t* data, uint32_t size, uint32_t* taken)
{
    return mdm_writer_write_data(w, data, size, taken, false);
}

/* Data of a regular object beyond its size are dropped: the size field
 * announces the stat size, and readers would take the excess for headers. */
MdmRetCode write_object_data(MdmPaxHandle* w, const uint8_t* data, uint32_t size, uint32_t* taken)
{
    // Clips the data to the announced size. For example, size 1000 with 900 written and 300
    // offered gives room 100, so 100 bytes are written, taken is set to 300 and a warning is
    // logged.
    const uint64_t room = object_size(w) > w->dataWritten ? object_size(w) - w->dataWritten : 0;
    uint32_t n = size < room ? size : (uint32_t)room;
    uint32_t written = 0;
    MdmRetCode rc = write_data(w, data, n, &written);
    *taken = written;
    if (rc != MDM_RC_OK)
        return rc;
    if (n < size) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_WARNING,
                "File size has changed: more than %llu bytes received, the rest is dropped",
                (unsigned long long)object_size(w));
        *taken = size;
    }
    return MDM_RC_OK;
}

/* Zero fill of a piece of the medium (object id 0, flag 0). A failed call
 * cancels the stream and ends the fill: in the error state nothing more is
 * written (a record announcing an enormous size would otherwise have the
 * writer offer zeros to a failing medium without end). */
void write_fill(MdmPaxHandle* w, uint64_t bytes, bool countData)
{
    // Works in pieces of at most 512 bytes from g_zero. The loop stops as soon as the error state
    // is set.
    while (bytes > 0 && !w->error) {
        const uint32_t piece = bytes < PAX_BLOCK_SIZE ? (uint32_t)bytes : PAX_BLOCK_SIZE;
        uint32_t n = 0;
        MdmRetCode rc = mdm_writer_medium_write(w, 0, g_zero, piece, &n, 0);
        // Any error, an over-report or a zero-byte write ends the fill after a cancel.
        if (rc != MDM_RC_OK || n > piece || n == 0) {
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write padding, error= %d",
                    (int)(rc != MDM_RC_OK ? rc : MDM_RC_UNDEFINED_ERR));
            mdm_writer_medium_failed(w, rc);
            mdm_writer_cancel(w);
            return;
        }
        bytes -= n;
        w->offset += n;
        w->total += n;
        // countData is set when filling a short file up to its announced size, so dataWritten
        // reaches that size. Padding to 512 does not count as data.
        if (countData)
            w->dataWritten += n;
    }
}

/* The headers of a regular object and START DATA. */
MdmRetCode start_object_data(MdmPaxHandle* w)
{
    MdmRetCode rc;
    // The extended header always goes before the ustar header. Each is skipped once its done flag
    // is set, so a repeated call resumes where the last one stopped.
    if (!w->extDone && (rc = write_extended_header(w)) != MDM_RC_OK) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write extended header, error=%d", (int)rc);
        return rc;
    }
    if (!w->ustarDone) {
        if ((rc = write_ustar_header(w)) != MDM_RC_OK) {
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write header, error=%d", (int)rc);
            return rc;
        }
        // write_ustar_header can return OK after cancelling. In the error state START_DATA is not
        // sent.
        if (w->error)
            return MDM_RC_OK;
        if ((rc = mdm_writer_event(w, MDM_WEVENT_START_DATA, 0, mdm_writer_object_id(w))) != MDM_RC_OK) {
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error=%d", (int)rc);
            return rc;
        }
    }
    w->dataStarted = true;
    return MDM_RC_OK;
}

/* The empty call that ends a regular object's data. */
MdmRetCode end_object_data(MdmPaxHandle* w)
{
    /* A stream that ends the object's data again (a second data tag): the
     * entry is complete, its fill and padding are not written twice. */
    if (w->objectEnded)
        return MDM_RC_OK;
    // Order of the ending: END_DATA, fill to the stat size, padding to 512, END_OBJECT, then an
    // intermediate commit when objectStatus is 1.
    MdmRetCode rc = mdm_writer_event(w, MDM_WEVENT_END_DATA, 0, mdm_writer_object_id(w));
    if (rc != MDM_RC_OK) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error=%d", (int)rc);
        return rc;
    }
    // For example, a 1000-byte file with only 700 bytes received gets 300 counted zeros, then 24
    // padding zeros to reach 1024.
    if (w->dataWritten < object_size(w))
        write_fill(w, object_size(w) - w->dataWritten, true);
    write_fill(w, round512(w->dataWritten) - w->dataWritten, false);
    // Set before END_OBJECT so a second ending returns early even if that event fails.
    w->objectEnded = true;
    if ((rc = mdm_writer_event(w, MDM_WEVENT_END_OBJECT, 0, mdm_writer_object_id(w))) != MDM_RC_OK) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error=%d", (int)rc);
        return rc;
    }
    if (w->info.objectStatus == 1 && (rc = mdm_writer_event(w, MDM_WEVENT_INTERMEDIATE_COMMIT, 0, mdm_writer_object_id(w))) != 0) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error=%d", (int)rc);
        return rc;
    }
    return MDM_RC_OK;
}

/* ---- Object information -------------------------------------------------------------- */

void pax_object_reset(MdmWriterCore* core)
{
    // Clears only per-object names and header progress. longNameCounter, sequence and the keywords
    // survive across objects.
    MdmPaxHandle* w = static_cast<MdmPaxHandle*>(core);
    w->name.clear();
    w->prefix.clear();
    w->longName = false;
    w->ext.clear();
    w->extBuilt = w->extDone = false;
    w->extWritten = 0;
    w->ustarBuilt = w->ustarDone = false;
    w->ustarWritten = 0;
}

MdmRetCode pax_path_step(MdmWriterCore* core)
{
    MdmPaxHandle* w = static_cast<MdmPaxHandle*>(core);
    // Only archivePath is split. Any split error is reported as MDM_RC_UNDEFINED_ERR.
    MdmRetCode rc = split_path(w, w->info.archivePath);
    if (rc != MDM_RC_OK) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to split object's path, retcode=%d", (int)rc);
        return MDM_RC_UNDEFINED_ERR;
    }
    return MDM_RC_OK;
}

/* ---- Duplication sessions ---------------------------------------------------------------- */

MdmRetCode positioning_write(MdmPaxHandle* w)
{
    // A zero-length write with flag 1 for the current object. start_duplicate issues it after each
    // MOVE_TO_OFFSET event and acts on its result.
    uint32_t n = 0;
    return mdm_writer_medium_write(w, mdm_writer_object_id(w), g_zero, 0, &n, 1);
}

/* The first call of a duplication object: its place on the medium and its
 * global header. Answers 0 to go on, or the cancel's result with the error
 * state set. */
MdmRetCode start_duplicate(MdmPaxHandle* w)
{
    const uint32_t id = mdm_writer_object_id(w);
    // Every failure cancels the current object by its id; the cancel's result is returned.
    auto fail = [&]() -> MdmRetCode {
        MdmRetCode rc = mdm_writer_cancel(w, id);
        return rc;
    };
    // OBJECT_INFO clears globalWritten in duplication sessions, so positioning and a global header
    // happen for each duplicated object.
    if (!w->globalWritten) {
        // Positioning is required: only moveToOffset 1 is accepted.
        if (w->info.moveToOffset != 1) {
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid move-to-offset request");
            return fail();
        }
        uint64_t extra = w->info.mediumOffset;
        MdmRetCode rc = mdm_writer_event(w, MDM_WEVENT_MOVE_TO_OFFSET, w->stat.size, id, &extra);
        if (rc != MDM_RC_OK)
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error=%d", (int)rc);
        rc = positioning_write(w);
        // On NO_SPACE the stream restarts, positioning is retried, MOVE_TO_OFFSET is sent again
        // and positioning runs once more. A second NO_SPACE is fatal.
        if (rc == MDM_RC_ERR_NO_SPACE) {
            if (mdm_writer_event(w, MDM_WEVENT_RESTART_STREAM, 0, id) != MDM_RC_OK)
                MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error= %d", (int)rc);
            if ((rc = positioning_write(w)) != MDM_RC_OK) {
                MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write change Media header, error= %d", (int)rc);
                mdm_writer_medium_failed(w, rc);
                return fail();
            }
            extra = w->info.mediumOffset;
            mdm_writer_event(w, MDM_WEVENT_MOVE_TO_OFFSET, w->stat.size, id, &extra);
            rc = positioning_write(w);
            if (rc == MDM_RC_ERR_NO_SPACE || rc == 23) {
                MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Return ERR_NO_SPACE on write on Header after change media");
                mdm_writer_medium_failed(w, rc);
                return fail();
            }
            if (rc != MDM_RC_OK) {
                MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write dummy header after change Media, error= %d",
                        (int)rc);
                return fail();
            }
        } else if (rc == 23) {
            return fail();
        } else if (rc != MDM_RC_OK) {
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write dummy header, error= %d", (int)rc);
            return fail();
        }
        if ((rc = build_global_header(w, &w->info.attributes)) != MDM_RC_OK) {
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to build global header, error=%d", (int)rc);
            return rc;
        }
        // The global header's "GlobalHead.N" name takes its number from info.offset.
        w->sequence = (uint32_t)w->info.offset;
        if ((rc = write_global_header(w, 0, id)) != MDM_RC_OK) {
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write extended header, error=%d", (int)rc);
            return rc;
        }
        w->globalWritten = true;
    }
    // objectStarted makes START_OBJECT and START_DATA happen once per object, although
    // start_duplicate runs on every raw data call.
    if (!w->objectStarted) {
        MdmRetCode rc = mdm_writer_event(w, MDM_WEVENT_START_OBJECT, w->stat.size, id);
        if (rc == MDM_RC_OK)
            rc = mdm_writer_event(w, MDM_WEVENT_START_DATA, 0, id);
        if (rc != MDM_RC_OK) {
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error=%d", (int)rc);
            return rc;
        }
        w->objectStarted = true;
    }
    return MDM_RC_OK;
}

MdmRetCode end_duplicate(MdmPaxHandle* w)
{
    const uint32_t id = mdm_writer_object_id(w);
    MdmRetCode rc = mdm_writer_event(w, MDM_WEVENT_END_DATA, 0, id);
    if (rc != MDM_RC_OK)
        return rc;
    // Pads the medium to its block size without moving offset. The two-block end mark is not
    // written here.
    if ((rc = pad_to_block_size(w, false)) != MDM_RC_OK) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to pad to blocksize, retcode=%d", (int)rc);
        return rc;
    }
    w->objectEnded = true;
    if ((rc = mdm_writer_event(w, MDM_WEVENT_END_OBJECT, 0, id)) != MDM_RC_OK)
        return rc;
    if (w->info.objectStatus == 1)
        rc = mdm_writer_event(w, MDM_WEVENT_INTERMEDIATE_COMMIT, 0, id);
    return rc;
}

/* ---- The tag callback ------------------------------------------------------------------- */

/* Every failure of a tag call that is not handled where it happened. */
MdmRetCode tag_failure(MdmWriterCore* w, MdmRetCode rc)
{
    // Only the first failure sends CANCEL_STREAM and returns MDM_RC_ERR_NOT_READY. Later failures
    // pass their own code through unchanged.
    if (w->error)
        return rc;
    w->error = 1;
    MdmRetCode e = mdm_writer_event(w, MDM_WEVENT_CANCEL_STREAM, 0, 0xffffffffu);
    if (e != MDM_RC_OK)
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error= %d", (int)e);
    if (w->info.objectStatus == 1)
        mdm_writer_event(w, MDM_WEVENT_INTERMEDIATE_COMMIT, 0, mdm_writer_object_id(w));
    return MDM_RC_ERR_NOT_READY;
}

MdmRetCode pax_tag(uint32_t tag, MdmCallbackRecord* rec, MdmWriterCore* core, void** data, uint32_t size,
                   uint32_t* taken)
{
    MdmPaxHandle* w = static_cast<MdmPaxHandle*>(core);
    const bool regular = w->sessionType == MDM_GLOBAL_SESSION_TYPE_REGULAR;
    // p is null when data is null, so the per-tag handlers must cope with a null buffer.
    const uint8_t* p = (const uint8_t*)(data ? *data : nullptr);
    MdmRetCode rc = MDM_RC_OK;
    switch (tag) {
    case MDM_TAG_OBJECT_INFO:
        // A regular session writes its single global header before the first object's information.
        if (regular && !w->globalWritten) {
            if ((rc = write_global_header(w, 0, 0)) != MDM_RC_OK)
                return tag_failure(w, rc);
            w->globalWritten = true;
        } else if (!regular) {
            w->globalWritten = false;
        }
        if ((rc = mdm_writer_info_tag(w, p, size, taken)) != MDM_RC_OK)
            return tag_failure(w, rc);
        return MDM_RC_OK;
    case MDM_TAG_FAM_ALT_STREAMS:
        if ((rc = mdm_writer_alt_tag(w, p, size, taken)) != MDM_RC_OK)
            return tag_failure(w, rc);
        return MDM_RC_OK;
    case MDM_TAG_FAM_STANDARD_DATA:
    case MDM_TAG_MINILZO_DATA:
    case MDM_TAG_ZLIB_DATA:
        if (!regular) {
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid session type=%d", (int)w->sessionType);
            return tag_failure(w, MDM_RC_ERR_PARAM);
        }
        // Without a decoded information record the data is reported as taken and nothing is
        // written.
        if (!w->infoDecoded) { /* no usable record: the object is dropped */
            *taken = size;
            return MDM_RC_OK;
        }
        if (!w->dataStarted && (rc = start_object_data(w)) != MDM_RC_OK)
            return tag_failure(w, rc);
        // After a cancel, data is reported as taken and dropped, so the stream drains without
        // writing.
        if (w->error) {
            *taken = size;
            return MDM_RC_OK;
        }
        if (size) {
            // Standard data is written directly. Compressed data goes through
            // MdmOperatorWriteData.
            if (tag == MDM_TAG_FAM_STANDARD_DATA)
                rc = write_object_data(w, p, size, taken);
            else
                rc = MdmOperatorWriteData(tag, rec, data, size, taken, 0);
            if (rc != MDM_RC_OK) {
                MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write data, error=%d", (int)rc);
                return tag_failure(w, rc);
            }
            return MDM_RC_OK;
        }
        // A zero size marks the end of data. Compressed operators get one empty call first, then
        // the entry is finished.
        if (tag != MDM_TAG_FAM_STANDARD_DATA && (rc = MdmOperatorWriteData(tag, rec, data, 0, taken, 0)) != 0) {
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write data, error=%d", (int)rc);
            return tag_failure(w, rc);
        }
        if ((rc = end_object_data(w)) != MDM_RC_OK)
            return tag_failure(w, rc);
        return MDM_RC_OK;
    case MDM_TAG_RAW_DATA:
        if (regular) {
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid session type=%d", (int)w->sessionType);
            return tag_failure(w, MDM_RC_ERR_PARAM);
        }
        if (!w->infoDecoded) {
            *taken = size;
            return MDM_RC_OK;
        }
        // When start_duplicate has already set the error state its code is returned as is; other
        // failures go through tag_failure.
        if ((rc = start_duplicate(w)) != MDM_RC_OK || w->error)
            return w->error ? rc : tag_failure(w, rc);
        if (size) {
            if ((rc = write_data(w, p, size, taken)) != MDM_RC_OK) {
                MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write data, error=%d", (int)rc);
                return tag_failure(w, rc);
            }
            return MDM_RC_OK;
        }
        if ((rc = end_duplicate(w)) != MDM_RC_OK)
            return tag_failure(w, rc);
        return MDM_RC_OK;
    default:
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid tag=%d", (int)tag);
        return tag_failure(w, MDM_RC_UNDEFINED_ERR);
    }
}

MdmRetCode pax_begin(MdmWriterCore* core, const void* arg)
{
    MdmPaxHandle* w = static_cast<MdmPaxHandle*>(core);
    // g_zero is shared by every writer, so it is cleared at each stream start.
    memset(g_zero, 0, sizeof g_zero);
    MdmRetCode rc = mdm_writer_event(w, MDM_WEVENT_START_STREAM, 0, 0xffffffffu);
    if (rc != MDM_RC_OK) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to notify event, error=%d", (int)rc);
        return rc;
    }
    // arg is the caller's keyword list, passed on to mdm_writer_run.
    if ((rc = build_global_header(w, (const MdmObjAttributeList*)arg)) != MDM_RC_OK) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to build global header, error=%d", (int)rc);
        return rc;
    }
    return MDM_RC_OK;
}

/* An object without a data tag (a directory, a link): its headers and the
 * end of its entry, as its empty end of data would have written them. */
MdmRetCode pax_object_without_data(MdmWriterCore* core)
{
    MdmPaxHandle* w = static_cast<MdmPaxHandle*>(core);
    // The end step runs only when the headers succeeded and no cancel happened. Failures are
    // turned into the error state through tag_failure.
    MdmRetCode e = start_object_data(w);
    if (e == MDM_RC_OK && !w->error)
        e = end_object_data(w);
    if (e != MDM_RC_OK)
        tag_failure(w, e);
    return MDM_RC_OK;
}

MdmRetCode pax_finish(MdmWriterCore* core)
{
    // The end-of-archive mark and block padding, written without moving offset.
    return write_end_of_archive(static_cast<MdmPaxHandle*>(core), false);
}

// The hooks that mdm_writer_run calls for PAX, in the order MdmWriterOps declares its slots; the
// last two slots are null.
const MdmWriterOps kPaxOps = {
    MDM_HANDLE_PAX,   UNIT,           pax_tag, tag_failure, pax_begin, pax_path_step, pax_object_reset,
    pax_object_without_data, pax_finish, pax_data_medium_full, nullptr, nullptr};

} // namespace

/* ---- The writer ------------------------------------------------------------------------- */

MdmRetCode DemultiplexObjectListToPax(MdmContext* ctx, BmmContext* bmm, uint32_t sessionType, uint32_t mode,
                                      MdmAltStreamsCb altCb, void* userData, uint32_t userCount,
                                      const MdmUserCallback* userCallbacks, MdmTagCb inCb, MdmTagCb outCb,
                                      MdmNotifyCb notifyCb, void* notifyUserData, MdmMediaWriteCb writeCb,
                                      void* writeUserData, MdmWriterEventCb eventCb, void* eventUserData,
                                      uint32_t blockSize, const MdmObjAttributeList* keywords)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    // The block size must be a multiple of 512. Zero passes this check and becomes
    // PAX_DEFAULT_BLOCK_SIZE.
    if (blockSize % PAX_BLOCK_SIZE) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid block size: %d is not a multiple of %d", (int)blockSize,
                (int)PAX_BLOCK_SIZE);
        return MDM_RC_ERR_PARAM;
    }
    // Strings and vectors in the handle can throw std::bad_alloc, which is reported as
    // MDM_RC_ERR_MEM.
    try {
        // The handle lives on the stack for the whole run, and ops selects the PAX hooks.
        MdmPaxHandle w;
        w.ops = &kPaxOps;
        return mdm_writer_run(&w, ctx, bmm, sessionType, mode, altCb, userData, userCount, userCallbacks, inCb,
                              outCb, notifyCb, notifyUserData, writeCb, writeUserData, eventCb, eventUserData,
                              blockSize ? blockSize : PAX_DEFAULT_BLOCK_SIZE, keywords);
    } catch (const std::bad_alloc&) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Memory allocation error (size=%d)", 0);
        return MDM_RC_ERR_MEM;
    }
}
