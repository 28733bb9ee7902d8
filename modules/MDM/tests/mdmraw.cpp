// Test driver of the raw object lists (not a deliverable).
//
//   mdmraw write --block N [--session 0|1] --out FILE
//     DemultiplexObjectListToRaw of the native stream on standard input into
//     FILE: each object is placed at the extra of its move-to-offset event
//     (its record's field 33) by its positioning write.
//   mdmraw read [--session 0|1] --medium FILE --objects TABLE
//     MultiplexObjectListFromRaw: the native stream of the objects TABLE
//     names (one per line: id, medium offset, size, format, name, field 7,
//     field 8) read from FILE, on standard output.
// Writer events go to standard error as "wevent KIND value=V offset=O id=I
// extra=E"; the result as "result=N".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mdm_stdio.h"
#include "mdm_wevent.h"
#include "zel/mdm.h"

namespace {

// Runs the MDM raw object-list converters from the command line, with standard input and output, a
// medium file and an object table. In write mode the native stream on standard input is pulled
// through `read_stdin`. `writer_event` records each move-to-offset extra in a shared `Medium`.
// `media_write` then seeks there on a positioning write and appends the object's data after it. In
// read mode the table is parsed into `Entry` records, which `next_object` hands out in order and
// `media_read` serves by id from the medium file; `write_stdout` emits the stream. `Source`
// extends `Driver`, so one object carries both the stream endpoints and the object list.
struct Driver {
    mdmio::StreamReader in;
    mdmio::StreamWriter out;
};

// Input side of the stream: the record's userData must point at a Driver, and the data, count and
// done arguments go unchanged to its StreamReader; the first and last arguments are ignored.
MdmRetCode read_stdin(uint32_t, void* record, void** data, uint32_t count, uint32_t* done, uint32_t)
{
    return static_cast<Driver*>(static_cast<MdmCallbackRecord*>(record)->userData)->in.get(data, count, done);
}

// Output side: same userData rule, but the first data pointer is handed to the Driver's
// StreamWriter.
MdmRetCode write_stdout(uint32_t, void* record, void** data, uint32_t count, uint32_t* done, uint32_t)
{
    return static_cast<Driver*>(static_cast<MdmCallbackRecord*>(record)->userData)->out.put(*data, count, done);
}

// Severity is printed as its number; the callback returns 0 whatever the text.
ZelRetCode print_log(void*, const char*, uint32_t, ZelLogSeverity sev, const char* text)
{
    fprintf(stderr, "mdm[%d]: %s\n", static_cast<int>(sev), text);
    return 0;
}

// State shared by writer_event and media_write during one run: the event sets place and the
// positioning write consumes it. failed remembers a short fwrite, so the exit status fails even
// when the demultiplexer reports OK.
struct Medium {
    FILE* file = nullptr;
    uint64_t place = 0; // where the next object goes
    bool failed = false;
};

MdmRetCode writer_event(void* user, MdmWriterEvent* ev, MdmWriterEvent*, MdmInternalHandle*)
{
    auto* m = static_cast<Medium*>(user);
    // For example, a move-to-offset event with extra 4096 sets place to 4096, and the next
    // positioning write seeks the file there.
    if (ev->type == MDM_WEVENT_MOVE_TO_OFFSET)
        m->place = ev->extra;
    mdmio::print_wevent(stderr, *ev, ev->extra);
    return MDM_RC_OK;
}

MdmRetCode media_write(void* user, uint32_t, uint64_t, const void* data, uint32_t size, uint32_t* written,
                       uint32_t flag)
{
    auto* m = static_cast<Medium*>(user);
    *written = 0;
    // A write of zero bytes with flag 1 is the positioning write: it seeks to the last recorded
    // place. Every other write lands at the current file position, so an object's data follows its
    // seek contiguously.
    if (flag == 1 && size == 0)
        return fseeko(m->file, static_cast<off_t>(m->place), SEEK_SET) == 0 ? MDM_RC_OK : 3;
    if (fwrite(data, 1, size, m->file) != size) {
        m->failed = true;
        return 3;
    }
    *written = size;
    return MDM_RC_OK;
}

int write_mode(int argc, char** argv)
{
    uint32_t block = 512, session = MDM_GLOBAL_SESSION_TYPE_MDS_DUPLICATION;
    std::string out;
    // Options are read in pairs from argv[2]. Unknown options are ignored and a trailing option
    // without a value is dropped; strtoul with base 0 also accepts hex such as 0x200.
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string o = argv[i];
        if (o == "--block")
            block = static_cast<uint32_t>(strtoul(argv[i + 1], nullptr, 0));
        else if (o == "--session")
            session = static_cast<uint32_t>(strtoul(argv[i + 1], nullptr, 0));
        else if (o == "--out")
            out = argv[i + 1];
    }
    Medium m;
    // An existing file is opened for update without truncation, so bytes outside the written
    // ranges survive; only if that fails is the file created.
    m.file = fopen(out.c_str(), "r+b");
    if (!m.file)
        m.file = fopen(out.c_str(), "w+b");
    if (!m.file)
        return 2;
    MdmContext* ctx = nullptr;
    uint32_t version = 0;
    if (MdmInitModule(nullptr, nullptr, nullptr, &ctx, &version) != MDM_RC_OK)
        return 1;
    MdmSetLogCb(ctx, print_log, nullptr);
    Driver d;
    MdmRetCode rc = DemultiplexObjectListToRaw(ctx, nullptr, session, 2, nullptr, &d, 0, nullptr, read_stdin, nullptr,
                                               nullptr, nullptr, media_write, &m, writer_event, &m, block);
    MdmCloseModule(&ctx);
    // fclose flushes buffered data, so a write error may only show here. Exit code 0 needs an OK
    // result, a good close and no failed write.
    bool ok = fclose(m.file) == 0 && !m.failed;
    fprintf(stderr, "result=%u\n", rc);
    return rc == MDM_RC_OK && ok ? 0 : 1;
}

// One table line. move and word8 are the table's fields 7 and 8; next_object passes them on as
// moveToOffset (cut to 8 bits) and offset.
struct Entry {
    uint32_t id = 0;
    uint64_t offset = 0, size = 0;
    uint32_t format = 0;
    std::string name;
    uint32_t move = 0;
    uint64_t word8 = 0;
};

// next indexes the entry to hand out next. st holds the stat of the object handed out last,
// because the object info only points at it.
struct Source : Driver {
    std::vector<Entry> entries;
    size_t next = 0;
    FILE* medium = nullptr;
    FamStat st{};
    uint32_t session = 0;
};

MdmRetCode next_object(void* user, MdmObjInfo* info)
{
    // The cast goes through Driver* to match a user pointer handed over as Driver*; a direct void*
    // to Source* conversion is only right for a pointer handed over as Source*.
    auto* s = static_cast<Source*>(static_cast<Driver*>(user));
    if (s->next >= s->entries.size())
        return MDM_RC_ERR_NOT_FOUND;
    const Entry& e = s->entries[s->next++];
    info->objectId = e.id;
    info->dataFormat = e.format;
    info->archivePath = e.name.c_str();
    info->moveToOffset = static_cast<uint8_t>(e.move);
    info->offset = e.word8;
    info->mediumOffset = e.offset;
    // st is rebuilt for each object, and info->stat points into it, so a stat stays valid only
    // until the next call.
    s->st = FamStat{};
    s->st.type = 1;
    s->st.size = e.size;
    s->st.mode = 0644;
    s->st.encoding = 1;
    info->stat = &s->st;
    info->statValid = 1;
    info->mask |= MDM_OI_OBJECT_ID | MDM_OI_DATA_FORMAT | MDM_OI_PATHS | MDM_OI_STAT_VALID | MDM_OI_STAT_TYPE |
                  MDM_OI_STAT_MODE | MDM_OI_OFFSET | MDM_OI_POSITION | MDM_OI_LAST_RECORD;
    // Every object is marked as the last record.
    info->lastRecord = 1;
    // An empty object asks for one empty write, so that it is created.
    info->dummyData = e.size == 0 ? 1 : 0;
    info->mask |= MDM_OI_DUMMY_DATA;
    return MDM_RC_OK;
}

MdmRetCode media_read(void* user, uint32_t id, uint64_t objectOffset, void* buffer, uint32_t size, uint32_t* got,
                      uint32_t)
{
    auto* s = static_cast<Source*>(user);
    *got = 0;
    const Entry* e = nullptr;
    for (auto& x : s->entries)
        if (x.id == id)
            e = &x;
    // An unknown id, or an offset at or past the object's end, returns OK with zero bytes. If ids
    // repeat in the table, the last matching entry wins.
    if (!e || objectOffset >= e->size)
        return MDM_RC_OK;
    // Reads at most what is left of the object. Example: size 1000, objectOffset 900, buffer 512
    // gives n = 100, read from medium offset e->offset + 900.
    uint64_t n = e->size - objectOffset < size ? e->size - objectOffset : size;
    if (fseeko(s->medium, static_cast<off_t>(e->offset + objectOffset), SEEK_SET) != 0)
        return 3;
    size_t r = fread(buffer, 1, n, s->medium);
    *got = static_cast<uint32_t>(r);
    return r == n ? MDM_RC_OK : 3;
}

int read_mode(int argc, char** argv)
{
    Source s;
    std::string mediumPath, table;
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string o = argv[i];
        if (o == "--session")
            s.session = static_cast<uint32_t>(strtoul(argv[i + 1], nullptr, 0));
        else if (o == "--medium")
            mediumPath = argv[i + 1];
        else if (o == "--objects")
            table = argv[i + 1];
    }
    // An unreadable table yields an empty list. Lines with a missing or non-numeric field are
    // skipped, and a name cannot contain whitespace because >> stops at it.
    std::ifstream t(table);
    std::string line;
    while (std::getline(t, line)) {
        std::istringstream ls(line);
        Entry e;
        if (ls >> e.id >> e.offset >> e.size >> e.format >> e.name >> e.move >> e.word8)
            s.entries.push_back(e);
    }
    s.medium = fopen(mediumPath.c_str(), "rb");
    if (!s.medium)
        return 2;
    MdmContext* ctx = nullptr;
    uint32_t version = 0;
    if (MdmInitModule(nullptr, nullptr, nullptr, &ctx, &version) != MDM_RC_OK)
        return 1;
    MdmSetLogCb(ctx, print_log, nullptr);
    // Only place is ever updated here; file stays null because read mode does no media writes.
    Medium events;
    MdmRetCode rc = MultiplexObjectListFromRaw(ctx, nullptr, s.session, 0, 0, static_cast<Driver*>(&s), 0, nullptr,
                                               write_stdout, next_object, nullptr, nullptr, media_read, &s,
                                               writer_event, &events);
    // Buffered output is flushed before the context closes; a failed flush fails the exit status.
    bool flushed = s.out.flush();
    MdmCloseModule(&ctx);
    fclose(s.medium);
    fprintf(stderr, "result=%u\n", rc);
    return rc == MDM_RC_OK && flushed ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // The buffer is static so it outlives main while stderr is flushed at exit; with full
    // buffering, event lines are written in 64 KiB blocks rather than line by line.
    static char errBuffer[1 << 16];
    setvbuf(stderr, errBuffer, _IOFBF, sizeof errBuffer);
    if (argc >= 2 && std::string(argv[1]) == "write")
        return write_mode(argc, argv);
    if (argc >= 2 && std::string(argv[1]) == "read")
        return read_mode(argc, argv);
    fprintf(stderr, "usage: mdmraw write --block N [--session 0|1] --out FILE | "
                    "mdmraw read [--session 0|1] --medium FILE --objects TABLE\n");
    return 2;
}
