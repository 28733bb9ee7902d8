// File operation requests (42, 55, 43, 45, 54, 49, 44, 47): each changes or
// reads objects through the file access layer and replies with a code.
#include <cstring>

#include "car_internal.h"
#include "zel/fam/fam.h"
#include "zel/fam/fam_bar.h"
#include "zel/fam/zelfam.h"

namespace car {

namespace {

// This is the largest entry count and line length handleReadLines sends, since both go out as
// 16-bit values.
constexpr uint32_t kMaxArray = 65535;

FamContext* famOf(CarSession* s) { return static_cast<FamContext*>(s->famCtx); }

// The file access layer's result as an internal code, by request.
int32_t mapCode(uint32_t rc, int32_t onNotFound, int32_t onExists, int32_t onNotEmpty)
{
    // A nonzero argument replaces the generic mapping for its code, and zero leaves that code to
    // the end. For example, a result of 15 from a delete gives CAR_RC_NOT_EMPTY for the extended
    // request, but CAR_RC_FAILED for the plain one, which passes zero.
    if (rc == 0)
        return CAR_RC_OK;
    if (rc == 5 && onNotFound)
        return onNotFound;
    if (rc == 14 && onExists)
        return onExists;
    if (rc == 15 && onNotEmpty)
        return onNotEmpty;
    if (rc == 1)
        return CAR_RC_ERROR;
    return CAR_RC_FAILED;
}

// The translated reply; once it went out the handler has done its part.
int32_t reply(CarSession* s, CarConnection* c, int32_t code, const char* failure)
{
    // This returns ok once the reply went out, even when the code is a failure. The failure
    // reached the agent service as the reply; the return value only reports the connection.
    int32_t r = CAR_Send_Short(s, c, static_cast<uint16_t>(CarTranslateRCToPerl(code)));
    if (r != CAR_RC_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, failure, r);
        return fail(s, r);
    }
    return ok(s);
}

// Whether the path names a directory (links followed, as the line
// requests open their files). The lines of requests 44 and 47 belong to a
// file: opened for writing, a directory would be replaced by the file with
// everything it holds, and read it would pass for an empty file.
bool isDirectory(CarSession* s, const char* path)
{
    // A failed stat, a missing path included, answers false. The caller then goes on to open and
    // gets the open's own error.
    FamStat st{};
    if (ZelFamStatObjMB(famOf(s), path, 0, &st) != 0)
        return false;
    bool directory = st.type == FAM_OBJ_DIR;
    FamFreeStatMemory(famOf(s), &st);
    return directory;
}

// Where appended lines go: behind the bytes of a regular file at the path
// itself. The write open keeps only such a file; any other object there (a
// link among them, whatever it points to) gives way to a new empty file,
// which is written from its start.
uint64_t appendOffset(CarSession* s, const char* path)
{
    FamStat st{};
    // Links are not followed, so a link's target never supplies the size. A failed stat gives
    // offset 0, the start of the new file.
    if (ZelFamStatObjMB(famOf(s), path, FAM_STAT_QUICK | FAM_STAT_NOFOLLOW, &st) != 0)
        return 0;
    uint64_t size = st.type == FAM_OBJ_FILE ? st.size : 0;
    FamFreeStatMemory(famOf(s), &st);
    return size;
}

// The string comes from CAR_Get_String, and each caller frees it with memFree.
int32_t readPath(CarSession* s, CarConnection* c, char** path, const char* failure, int32_t severity)
{
    int32_t r = CAR_Get_String(s, c, path, nullptr);
    if (r != CAR_RC_OK) {
        CAR_LOG(s, 2, severity, failure, r);
        return fail(s, r);
    }
    return CAR_RC_OK;
}

int32_t deleteRequest(CarSession* s, CarConnection* c, bool extended)
{
    enter(s);
    char* path = nullptr;
    int32_t r = readPath(s, c, &path, "Unbale to read object path, error = %d\n", ZEL_LOG_SEV_DEBUG);
    if (r != CAR_RC_OK)
        return r;
    // recursive starts at 1, so the plain request, which reads no such flag, always deletes
    // recursively. The extended request reads both flags.
    uint16_t readOnly = 0, recursive = 1;
    if ((r = CAR_Get_Short(s, c, &readOnly)) != CAR_RC_OK ||
        (extended && (r = CAR_Get_Short(s, c, &recursive)) != CAR_RC_OK)) {
        CAR_LOG(s, 2, ZEL_LOG_SEV_DEBUG, "Unable to read parameter, error=%i\n", r);
        memFree(s, path);
        return fail(s, r);
    }
    uint32_t rc = FamDeleteObjMB(famOf(s), path, recursive ? 1 : 0, readOnly ? 1 : 0, nullptr);
    memFree(s, path);
    if (rc != 0)
        CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "Unable to delete object, retcode = %i\n", (int)rc);
    // The code mapped to CAR_RC_NOT_FOUND is reported by both variants; CAR_RC_NOT_EMPTY is
    // reported only by the extended one.
    int32_t code = mapCode(rc, CAR_RC_NOT_FOUND, 0, extended ? CAR_RC_NOT_EMPTY : 0);
    return reply(s, c, code, "Unable to send result, error=%i\n");
}

int32_t createRequest(CarSession* s, CarConnection* c, bool extended)
{
    enter(s);
    char* path = nullptr;
    int32_t r = readPath(s, c, &path, "Unable to read object path, error %i\n", ZEL_LOG_SEV_ERROR);
    if (r != CAR_RC_OK)
        return r;
    uint8_t option = 0, report = 0;
    if (extended && ((r = CAR_Get_U8(s, c, &option)) != CAR_RC_OK || (r = CAR_Get_U8(s, c, &report)) != CAR_RC_OK)) {
        CAR_LOG(s, 2, ZEL_LOG_SEV_DEBUG, "Unable to read archive flags, error=%d\n", r);
        memFree(s, path);
        return fail(s, r);
    }
    FamStat st{};
    st.type = 2;
    uint32_t rc;
    // The plain request and the extended one without report each use a fixed flag set. In the
    // extended ones, option adds one more flag.
    if (!extended)
        rc = FamCreateObjectMB(famOf(s), path, &st, 0x40000);
    else if (!report)
        rc = FamCreateObjectMB(famOf(s), path, &st, option ? 0x8000000u : 0u);
    else {
        // The report variant creates missing parents and takes an existing
        // directory as done; the agent service is told it exists.
        FamStat there{};
        rc = ZelFamStatObjMB(famOf(s), path, 0x80000001u, &there);
        if (rc == 0)
            FamFreeStatMemory(famOf(s), &there);
        rc = rc == 0 ? 14u : FamCreateDirectoryReportMB(famOf(s), path, option ? 0x8000000u : 0u, 1, nullptr);
    }
    if (rc != 0)
        CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "Unable to create object\"%s\", error=%d\n", path, (int)rc);
    // The path is freed only after the log line that names it.
    memFree(s, path);
    return reply(s, c, mapCode(rc, 0, CAR_RC_EXISTS, 0), "Unable to send result, error=%i\n");
}

} // namespace

int32_t handleDelete(CarSession* s, CarConnection* c) { return deleteRequest(s, c, false); }
int32_t handleDeleteEx(CarSession* s, CarConnection* c) { return deleteRequest(s, c, true); }
int32_t handleCreateDirectory(CarSession* s, CarConnection* c) { return createRequest(s, c, false); }
int32_t handleCreateDirectoryEx(CarSession* s, CarConnection* c) { return createRequest(s, c, true); }

int32_t handleRename(CarSession* s, CarConnection* c)
{
    enter(s);
    char* from = nullptr;
    char* to = nullptr;
    int32_t r = readPath(s, c, &from, "Unable to read object path, error %i\n", ZEL_LOG_SEV_ERROR);
    if (r != CAR_RC_OK)
        return r;
    // If the second path cannot be read, the first is freed before returning.
    if ((r = readPath(s, c, &to, "Unable to read object path, error %i\n", ZEL_LOG_SEV_ERROR)) != CAR_RC_OK) {
        memFree(s, from);
        return r;
    }
    // Only the code mapped to CAR_RC_EXISTS gets its own reply. Any other nonzero result, a
    // missing source included, becomes CAR_RC_ERROR or CAR_RC_FAILED.
    uint32_t rc = FamRenameObjMB(famOf(s), from, to);
    if (rc != 0)
        CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "Unable to rename object\"%s\" to \"%s\", error=%d\n", from, to, (int)rc);
    memFree(s, from);
    memFree(s, to);
    return reply(s, c, mapCode(rc, 0, CAR_RC_EXISTS, 0), "Unable to send result, error=%i\n");
}

int32_t handleCopyAttributes(CarSession* s, CarConnection* c)
{
    enter(s);
    char* source = nullptr;
    char* target = nullptr;
    uint32_t mask = 0;
    uint16_t follow = 0;
    int32_t r = CAR_Get_String(s, c, &source, nullptr);
    if (r != CAR_RC_OK) {
        CAR_LOG(s, 2, ZEL_LOG_SEV_DEBUG, "%d", r);
        return fail(s, r);
    }
    CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "Source file = %s\n", source);
    if ((r = CAR_Get_String(s, c, &target, nullptr)) != CAR_RC_OK) {
        CAR_LOG(s, 2, ZEL_LOG_SEV_DEBUG, "%d", r);
        memFree(s, source);
        return fail(s, r);
    }
    CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "Destination file = %s\n", target);
    if ((r = CAR_Get_U32(s, c, &mask)) != CAR_RC_OK) {
        CAR_LOG(s, 2, ZEL_LOG_SEV_DEBUG, "%d", r);
        memFree(s, source);
        memFree(s, target);
        return fail(s, r);
    }
    CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "Attribute mask type=0x%x\n", mask);
    if ((r = CAR_Get_Short(s, c, &follow)) != CAR_RC_OK) {
        CAR_LOG(s, 2, ZEL_LOG_SEV_DEBUG, "Unable to read flag, error=%d\n", r);
        memFree(s, source);
        memFree(s, target);
        return fail(s, r);
    }
    FamStat st{};
    // Only a follow value of exactly 1 picks the first flag set; any other value picks the second.
    uint32_t rc = ZelFamStatObjMB(famOf(s), source, follow == 1 ? 0xEFE0u : 0xEFE1u, &st);
    // The code that maps to CAR_RC_NOT_FOUND is not logged, only replied.
    if (rc != 0 && rc != 5)
        CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "FamStat failed on \"%s\" with error= %d\n", source, (int)rc);
    // Attributes are applied only after a successful stat. The set's result then replaces the
    // stat's in the reply, and the stat memory is freed whatever the set returned.
    if (rc == 0) {
        rc = FamSetAttributesMB(famOf(s), target, &st, mask);
        if (rc != 0)
            CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "FamSetAttributesMB returned %d on \"%s\"\n", (int)rc, target);
        FamFreeStatMemory(famOf(s), &st);
    }
    memFree(s, source);
    memFree(s, target);
    return reply(s, c, mapCode(rc, CAR_RC_NOT_FOUND, 0, 0), "Impossible to send result, error=%d)\n");
}

// ---- Lines ----------------------------------------------------------------------------

int32_t writeLine(CarSession* s, const char* line, void* handle, uint64_t* offset)
{
    // The line is written followed by a carriage return and a line feed. The lambda repeats short
    // writes until all bytes are out, and it treats zero bytes written as failure, so it cannot
    // spin forever.
    auto* h = static_cast<FamBarHandle*>(handle);
    auto put = [&](const uint8_t* data, uint32_t n) {
        while (n) {
            uint32_t written = 0;
            uint32_t rc = FamBarWriteStandardData(famOf(s), h, data, n, offset, &written);
            offset = nullptr; // the first write places the file position; then in order
            if (rc != 0 || written == 0) {
                CAR_LOG(s, 3, ZEL_LOG_SEV_DEBUG, "Unable to wrinte into the file, retcode = %d)\n", (int)rc);
                return false;
            }
            data += written;
            n -= written;
        }
        return true;
    };
    size_t n = std::strlen(line);
    static const uint8_t kCr = '\r', kLf = '\n';
    if (!put(reinterpret_cast<const uint8_t*>(line), static_cast<uint32_t>(n)) || !put(&kCr, 1) || !put(&kLf, 1))
        return CAR_RC_FAILED;
    return CAR_RC_OK;
}

int32_t readLine(CarSession* s, char** out, void* handle)
{
    // readLine returns one line without its ending, taken from the session's line buffer. That
    // buffer keeps unread bytes between calls, so lineFill and linePos must be reset before the
    // first call on a new handle. A null *out with CAR_RC_OK means end of file.
    auto* h = static_cast<FamBarHandle*>(handle);
    *out = nullptr;
    char* line = nullptr;
    size_t length = 0;
    bool atEnd = false;
    // A line is sent as a string of at most 65,535 bytes (with room for a
    // carriage return that the line feed drops): a longer one is given up
    // once it passes that, not held whole first (a device without line
    // feeds would never end it).
    auto grow = [&](const char* data, size_t n, bool terminate) {
        if (length + n > size_t{kMaxStringLength} + 1) {
            if (line)
                memFree(s, line);
            line = nullptr;
            return CAR_RC_INVALID;
        }
        size_t want = length + n + (terminate ? 1 : 0);
        // Every piece is appended to the end of the growing line. The request to memRealloc is
        // never for zero bytes.
        char* bigger = static_cast<char*>(memRealloc(s, line, want ? want : 1));
        if (!bigger) {
            CAR_LOG(s, 3, ZEL_LOG_SEV_DEBUG, "Unable to allocated memory (requested size = %d)\n", (int)want);
            if (line)
                memFree(s, line);
            line = nullptr;
            return CAR_RC_NO_MEMORY;
        }
        line = bigger;
        std::memcpy(line + length, data, n);
        length += n;
        if (terminate)
            line[length] = 0;
        return CAR_RC_OK;
    };
    int32_t r;
    for (;;) {
        // The buffer is refilled only once every byte has been consumed. Reads repeat until it is
        // full or a read returns nothing, which marks the end.
        if (s->linePos >= s->lineFill) {
            s->lineFill = s->linePos = 0;
            while (s->lineFill < s->lineCapacity) {
                uint32_t got = 0;
                uint32_t rc = FamBarReadStandardData(famOf(s), h, reinterpret_cast<uint8_t*>(s->lineBuffer) + s->lineFill,
                                                     s->lineCapacity - s->lineFill, nullptr, &got);
                if (rc != 0) {
                    CAR_LOG(s, 3, ZEL_LOG_SEV_DEBUG, "Unable to read the file, retcode = %d)\n", (int)rc);
                    if (line)
                        memFree(s, line);
                    return CAR_RC_FAILED;
                }
                if (got == 0) {
                    atEnd = true;
                    break;
                }
                s->lineFill += got;
            }
            // When nothing more arrives, a pending partial line is returned terminated, or null at
            // a clean end. A file ending in a line feed therefore yields no extra empty line, and
            // an empty file yields none at all.
            if (s->lineFill == 0) {
                if (line && (r = grow("", 0, true)) != CAR_RC_OK)
                    return r;
                *out = line;
                return CAR_RC_OK;
            }
        }
        char* start = s->lineBuffer + s->linePos;
        size_t avail = s->lineFill - s->linePos;
        // Worked example with the buffer "ab\r\ncd". The first call returns "ab" and leaves
        // linePos at 4. The second finds no line feed in "cd" and stores it unterminated. The
        // refill then brings nothing, grow("", 0, true) terminates the piece, and "cd" is
        // returned.
        auto* lf = static_cast<char*>(std::memchr(start, '\n', avail));
        if (lf) {
            size_t n = static_cast<size_t>(lf - start);
            if ((r = grow(start, n, true)) != CAR_RC_OK)
                return r;
            // Only a carriage return directly before the line feed is dropped; one inside the line
            // stays.
            if (length && line[length - 1] == '\r')
                line[--length] = 0;
            s->linePos += static_cast<uint32_t>(n + 1);
            *out = line;
            return CAR_RC_OK;
        }
        // Without a line feed, the whole rest is stored. It is terminated only when this refill
        // already hit the end; otherwise the loop reads on.
        if ((r = grow(start, avail, atEnd)) != CAR_RC_OK)
            return r;
        s->linePos = s->lineFill;
        if (atEnd) {
            *out = line;
            return CAR_RC_OK;
        }
    }
}

// The request reads a path, a string array, a replace flag, and a second byte that is read only to
// keep the stream in step. With replace set, the file is written from its start; otherwise the
// lines go after its existing bytes. Only a reply code goes back.
int32_t handleWriteLines(CarSession* s, CarConnection* c)
{
    enter(s);
    char* path = nullptr;
    char** lines = nullptr;
    uint32_t count = 0;
    uint8_t replace = 0, unused = 0;
    int32_t r = readPath(s, c, &path, "Unable to read file path, error=%d\n", ZEL_LOG_SEV_DEBUG);
    if (r != CAR_RC_OK)
        return r;
    auto release = [&] {
        for (uint32_t i = 0; lines && i < count; ++i)
            if (lines[i])
                memFree(s, lines[i]);
        if (lines)
            memFree(s, lines);
        memFree(s, path);
    };
    if ((r = CAR_Get_String_Array(s, c, &lines, &count)) != CAR_RC_OK) {
        CAR_LOG(s, 2, ZEL_LOG_SEV_DEBUG, "Unable to read file path, error=%d\n", r);
        // These are reset so that release frees only the path.
        lines = nullptr;
        count = 0;
        release();
        return fail(s, r);
    }
    if ((r = CAR_Get_U8(s, c, &replace)) != CAR_RC_OK || (r = CAR_Get_U8(s, c, &unused)) != CAR_RC_OK) {
        CAR_LOG(s, 2, ZEL_LOG_SEV_DEBUG, "Unable to read archive flags, error=%d\n", r);
        release();
        return fail(s, r);
    }
    CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "File to read: %s\n", path);
    bool directory = isDirectory(s, path);
    uint64_t offset = replace || directory ? 0 : appendOffset(s, path);
    FamBarHandle* h = nullptr;
    // A directory is refused without opening it, and the code becomes CAR_RC_FAILED like any other
    // open failure.
    uint32_t rc = directory ? static_cast<uint32_t>(ZEL_FAM_RC_ERR_NOT_SUPP)
                            : FamBarOpenMB(famOf(s), path, 2, replace ? 0x10000u : 0x50000u, &h);
    int32_t code = CAR_RC_OK;
    if (rc != 0) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "Unable to open the file %s, error=%d\n", path, (int)rc);
        code = CAR_RC_FAILED;
    } else {
        // first points at the offset until a line is actually written. Null entries are skipped
        // and do not use it up.
        uint64_t* first = &offset;
        for (uint32_t i = 0; i < count; ++i) {
            if (!lines[i])
                continue;
            if (writeLine(s, lines[i], h, first) != CAR_RC_OK) {
                CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "Unable to write into the file %s, error=%d\n", path, 0);
                code = CAR_RC_FAILED;
                break;
            }
            first = nullptr;
        }
        // A failed close fails the reply even when every line was written.
        uint32_t crc = FamBarClose(famOf(s), h);
        if (crc != 0) {
            CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "Unable to close the file %s, error=%d\n", path, (int)crc);
            code = CAR_RC_FAILED;
        }
    }
    release();
    return reply(s, c, code, "Unable to send result, retcode=%d)\n");
}

// The whole file is read into an array of lines. The reply is the code, followed by the array only
// on success, and every line is freed afterwards.
int32_t handleReadLines(CarSession* s, CarConnection* c)
{
    enter(s);
    char* path = nullptr;
    int32_t r = readPath(s, c, &path, "Unable to read file path, error=%d\n", ZEL_LOG_SEV_DEBUG);
    if (r != CAR_RC_OK)
        return r;
    CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "File to read: %s\n", path);
    FamBarHandle* h = nullptr;
    uint32_t rc = isDirectory(s, path) ? static_cast<uint32_t>(ZEL_FAM_RC_ERR_NOT_SUPP)
                                       : FamBarOpenMB(famOf(s), path, 1, 0x10000u, &h);
    char** lines = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0;
    int32_t code = CAR_RC_OK;
    if (rc != 0) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "Unable to open the file %s, retcode=%d\n", path, (int)rc);
        code = mapCode(rc, CAR_RC_NOT_FOUND, 0, 0);
    } else {
        // The shared buffer is reset so that bytes left from an earlier file are not taken as the
        // start of this one.
        s->lineFill = s->linePos = 0;
        for (;;) {
            char* line = nullptr;
            int32_t lr = readLine(s, &line, h);
            if (lr == CAR_RC_INVALID) {
                CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Line %u is longer than 65535 bytes\n", count + 1);
                code = CAR_RC_FAILED;
                break;
            }
            if (lr != CAR_RC_OK) {
                CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unable to read a line (retcode=%d)", lr);
                // Only CAR_RC_NO_MEMORY passes through unchanged; every other read failure becomes
                // CAR_RC_FAILED.
                code = lr == CAR_RC_NO_MEMORY ? CAR_RC_NO_MEMORY : CAR_RC_FAILED;
                break;
            }
            if (!line)
                break;
            // A 16-bit count and 16-bit lengths: refuse what would go out cut.
            if (count == kMaxArray) {
                memFree(s, line);
                CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Too many entries to send (%u), at most 65535\n", count + 1);
                code = CAR_RC_FAILED;
                break;
            }
            // readLine allows one spare byte for a carriage return, so a line that has none can
            // still arrive one byte too long.
            if (std::strlen(line) > kMaxArray) {
                memFree(s, line);
                CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Line %u is longer than 65535 bytes\n", count + 1);
                code = CAR_RC_FAILED;
                break;
            }
            // The array doubles: a copy per line would make a long file quadratic.
            if (count == capacity) {
                // The array grows to 64, then 128, 256 and so on. For example, a file of 100 lines
                // needs two reallocations.
                uint32_t want = capacity ? capacity * 2 : 64;
                auto** bigger = static_cast<char**>(memRealloc(s, lines, want * sizeof(char*)));
                if (!bigger) {
                    memFree(s, line);
                    CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Memory error (requested size=%d)", (int)(want * sizeof(char*)));
                    code = CAR_RC_NO_MEMORY;
                    break;
                }
                lines = bigger;
                capacity = want;
            }
            lines[count++] = line;
        }
        // A failed close is only logged and does not change the reply.
        uint32_t crc = FamBarClose(famOf(s), h);
        if (crc != 0)
            CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "Unable to close the file, retcode=%d\n", (int)crc);
    }
    memFree(s, path);
    r = CAR_Send_Short(s, c, static_cast<uint16_t>(CarTranslateRCToPerl(code)));
    if (r != CAR_RC_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "Unable to send result, retcode=%d)\n", r);
        // The result of fail is not used: r keeps the send code, and that code is returned at the
        // end.
        fail(s, r);
    } else if (code == CAR_RC_OK) {
        r = CAR_Send_String_Array(s, c, lines, static_cast<uint16_t>(count));
        if (r != CAR_RC_OK) {
            CAR_LOG(s, 3, ZEL_LOG_SEV_DEBUG, "Unable to send array, retcode=%d\n", r);
            fail(s, r);
        }
    }
    for (uint32_t i = 0; i < count; ++i)
        memFree(s, lines[i]);
    if (lines)
        memFree(s, lines);
    // The call returns ok when the reply went out, even if the code it carried was a failure.
    return r == CAR_RC_OK ? ok(s) : r;
}

} // namespace car
