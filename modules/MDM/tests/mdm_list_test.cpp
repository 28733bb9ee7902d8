// Object lists through a storage of the caller's (type 15) held in memory,
// the list restore's failure paths, buffers as file data and envelopes.
// Through the static copy: its sleeper is replaced where a test waits.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mdm_fam.h"
#include "mdm_test_util.h"

using namespace mdmtest;

namespace {

// ---- A storage in memory ------------------------------------------------------

struct MemObject {
    // The storage key this handle reads or writes. m_get_handle copies it from the open's path, so
    // later lookups in files do not depend on the caller's string staying alive.
    std::string path;
    // The access value given at open. 2 marks a write open, and only those are logged as "close
    // PATH" when released.
    uint32_t access;
    // The read cursor into the file's string. m_read advances it and moves it first when a call
    // passes an offset.
    size_t pos = 0;
};

// The state every m_* callback shares. Each callback reaches it through the storage pointer that
// m_init returns, which is the userWord1 that fill_type15 sets.
struct MemStorage {
    // Maps path to contents. A successful write open empties the entry and writes append to it, so
    // a restored file holds exactly the bytes written since its open.
    std::map<std::string, std::string> files;
    // Consulted before files by m_stat. A path known only here (a link, for instance) can also be
    // opened for reading, and it then reads as empty.
    std::map<std::string, FamStat> stats; // what statObjectCb answers (files: type 1)
    // A queue consumed one entry per write open, front first, even when the entry is 0. A nonzero
    // entry is returned as that open's failure. With {0, 22}, the first open proceeds and the
    // second answers 22.
    std::vector<uint32_t> writeOpenAnswers;  // answered first by getHandleCb (write)
    // Every write of a nonzero size to such a path answers the mapped code and writes nothing.
    // Zero-size writes still succeed.
    std::map<std::string, uint32_t> writeFails; // answers of the data writes, by path
    // Records write opens, status calls and releases of write handles only. Read opens are not
    // logged here.
    std::vector<std::string> calls;          // "open PATH flags", "status PATH n", "close PATH", ...
    // The flags of each read open, in call order. This lets a test see what the library asked for
    // when reading a source object.
    std::vector<uint32_t> readFlags;         // flags of the read opens
    // The running sum of attribute counts handed to m_metadata. A null list adds nothing.
    uint32_t metadataCount = 0;
    // Puts a newline after each call. Expected logs therefore end in "\n", and an empty log is "".
    std::string log() const
    {
        std::string s;
        for (auto& c : calls)
            s += c + "\n";
        return s;
    }
};

// Valid only for the pointer that m_init handed out, which is a MemStorage.
MemStorage* mem(void* storage)
{
    return static_cast<MemStorage*>(storage);
}

// Returns info->userWord1 as the storage pointer and ignores the other arguments. Every later
// callback therefore sees the MemStorage that fill_type15 wired in.
uint32_t m_init(MdmStorageInfo* info, ZelLogCb, void*, MdmNotifyCb, void*, uint32_t, void** storage)
{
    *storage = info->userWord1;
    return 0;
}
// This callback and the next two answer 0 without touching the storage state, so the library's
// close, create and delete calls succeed as no-ops.
uint32_t m_close(void*)
{
    return 0;
}
uint32_t m_create(void*, const char*, FamStat*, uint32_t)
{
    return 0;
}
uint32_t m_delete(void*, const char*, uint32_t, uint32_t, MdmDeleteReport*)
{
    return 0;
}
// An entry in stats wins outright. Otherwise a known file is reported as type 1 with its current
// length, and an unknown path answers 5. A null path is looked up as the empty key.
uint32_t m_stat(void* s, const char* path, uint32_t, uint32_t, FamStat* st)
{
    auto f = mem(s)->stats.find(path ? path : "");
    if (f != mem(s)->stats.end()) {
        *st = f->second;
        return 0;
    }
    auto g = mem(s)->files.find(path ? path : "");
    if (g == mem(s)->files.end())
        return 5;
    *st = FamStat{};
    st->type = 1;
    st->size = g->second.size();
    return 0;
}
uint32_t m_free_stat(void*, FamStat*)
{
    return 0;
}
// A write open (access 2) is logged as "open PATH flags", then tested against the queued answers,
// then against MDM_FILE_FAIL_IF_EXIST. Any other open records its flags and needs the path in
// files or stats. A successful open returns a new MemObject in *out.
uint32_t m_get_handle(void* s, const char* path, uint64_t, uint32_t, uint32_t access, uint32_t flags,
                      void** out)
{
    MemStorage* m = mem(s);
    *out = nullptr;
    if (access == 2) {
        m->calls.push_back("open " + std::string(path) + " " + std::to_string(flags));
        // The front entry is removed whatever its value, so a 0 entry uses up one open without
        // failing it.
        if (!m->writeOpenAnswers.empty()) {
            uint32_t a = m->writeOpenAnswers.front();
            m->writeOpenAnswers.erase(m->writeOpenAnswers.begin());
            if (a)
                return a;
        }
        // With the fail-if-exist bit set and the path already a file, the open answers 14. This is
        // the clash code the restore's renaming responds to; a clash with a stats-only path is not
        // detected.
        if ((flags & MDM_FILE_FAIL_IF_EXIST) && m->files.count(path))
            return 14;
        // Creates the entry or truncates an existing one. A restored file therefore never keeps
        // bytes from a previous run.
        m->files[path].clear();
    } else {
        m->readFlags.push_back(flags);
        // A path present only in stats opens for reading. m_read then finds no data and answers 0
        // bytes.
        if (!m->files.count(path) && !m->stats.count(path))
            return 5;
    }
    *out = new MemObject{path, access};
    return 0;
}
// Copies from pos onward and moves pos past the copied bytes. A read at or past the end answers 0
// bytes. For a 10-byte file at pos 6 with size 8, n = min(8, 4) = 4 and pos becomes 10.
uint32_t m_read(void* s, void* o, void* buffer, uint32_t size, uint64_t* offset, uint32_t* read)
{
    auto* obj = static_cast<MemObject*>(o);
    // operator[] inserts an empty string for a missing path, so a handle on a stats-only path
    // reads as empty rather than failing.
    const std::string& data = mem(s)->files[obj->path];
    if (offset)
        obj->pos = *offset;
    // The comparison keeps data.size() - pos from wrapping around when pos lies beyond the end.
    size_t n = obj->pos < data.size() ? std::min<size_t>(size, data.size() - obj->pos) : 0;
    memcpy(buffer, data.data() + obj->pos, n);
    obj->pos += n;
    *read = static_cast<uint32_t>(n);
    return 0;
}
// Appends in call order and ignores the offset argument, so the data must arrive sequentially to
// rebuild a file correctly.
uint32_t m_write(void* s, void* o, const void* data, uint32_t size, uint64_t*, uint32_t* written)
{
    auto* obj = static_cast<MemObject*>(o);
    auto fail = mem(s)->writeFails.find(obj->path);
    // Only writes of a nonzero size fail. That way a zero-length flush on a failing path still
    // succeeds.
    if (fail != mem(s)->writeFails.end() && size) {
        *written = 0;
        return fail->second;
    }
    mem(s)->files[obj->path].append(static_cast<const char*>(data), size);
    *written = size;
    return 0;
}
// Logs "close PATH" only for write handles, then deletes the object and nulls the caller's
// pointer. A second release with that pointer sees null and does nothing.
uint32_t m_release(void* s, void** o)
{
    auto* obj = static_cast<MemObject*>(*o);
    if (obj) {
        if (obj->access == 2)
            mem(s)->calls.push_back("close " + obj->path);
        delete obj;
    }
    *o = nullptr;
    return 0;
}
// Adds the list's attribute count to metadataCount; nothing is stored.
uint32_t m_metadata(void* s, void*, MdmObjAttributeList* list)
{
    mem(s)->metadataCount += list ? list->count : 0;
    return 0;
}
// Reports no alternate data: a null buffer of length 0.
uint32_t m_get_alt(void*, void*, void** b, uint32_t* n)
{
    *b = nullptr;
    *n = 0;
    return 0;
}
uint32_t m_set_alt(void*, void*, const void*, uint32_t)
{
    return 0;
}
uint32_t m_release_alt(void*, void*)
{
    return 0;
}
// Answers 0 without filling the two outputs.
uint32_t m_zone(void*, void*, uint64_t*, uint64_t*)
{
    return 0;
}
// Every path is reported as object type 1, whatever it names.
uint32_t m_obj_type(void*, const char*, uint32_t* t)
{
    *t = 1;
    return 0;
}
// Answers 10 without writing the id.
uint32_t m_calc_id(void*, const char*, uint64_t*)
{
    return 10;
}
// Logs "status PATH n" for any handle, so tests can see the status the library set between an open
// and its close.
uint32_t m_status(void* s, void* o, uint32_t status)
{
    mem(s)->calls.push_back("status " + static_cast<MemObject*>(o)->path + " " + std::to_string(status));
    return 0;
}

// Resets info, sets the storage type and points userWord1 at m, so m_init returns m. m must
// outlive every library call that uses info.
void fill_type15(MdmStorageInfo& info, MemStorage& m)
{
    info = MdmStorageInfo{};
    info.storageType = MDM_STORAGE_TYPE_ODA;
    info.userWord1 = &m;
    // Slots are matched by position, so each function's index is its meaning to the library.
    // Entries left as nullptr are callbacks this storage does not offer.
    void* slots[MDM_STORAGE_SLOTS] = {
        (void*)m_init,     (void*)m_close,    (void*)m_create,   (void*)m_delete,   (void*)m_stat,
        (void*)m_free_stat, (void*)m_get_handle, (void*)m_read,  (void*)m_write,    (void*)m_release,
        (void*)m_metadata, (void*)m_get_alt,  (void*)m_set_alt,  (void*)m_release_alt, (void*)m_zone,
        (void*)m_obj_type, (void*)m_calc_id,  nullptr,           nullptr,           nullptr,
        (void*)m_status,   nullptr,           nullptr,           nullptr,           nullptr,
        nullptr};
    // Copies the whole array of function pointers. u.callbacks must hold at least sizeof slots
    // bytes.
    memcpy(info.u.callbacks, slots, sizeof slots);
}

// ---- Streams ---------------------------------------------------------------------

using Obj = StreamObject;
// Splits a multiplexed stream into its objects. For each one, tags[k].first is the tag number and
// .second holds the tag's bytes joined across blocks.
std::vector<Obj> objects_of(const std::vector<uint8_t>& s)
{
    return stream_objects(s);
}

// What a list call's user data holds: the stream and the objects to send.
struct ListIo : Io {
    // Handed out by next_info in order, one per call.
    std::vector<MdmObjInfo> infos;
    std::vector<FamStat> stats;
    // The index of the next info to hand out. archive resets it to 0, so the same list is sent
    // again on each call.
    size_t next = 0;
    // What next_info answers once infos is used up. The library ends the list on it; only values
    // other than MDM_RC_ERR_NOT_FOUND are logged as a failure to get the next object.
    MdmRetCode endWith = MDM_RC_ERR_NOT_FOUND;
};

// Overwrites the library's info with the next prepared one. It keeps the mask bits the library had
// set and adds the object id, paths, masks and last-record bits, so those copied fields count as
// filled.
MdmRetCode next_info(void* user, MdmObjInfo* info)
{
    // The user pointer is the Io* that List passed in. The cast back to ListIo is only valid
    // because every caller passes a ListIo.
    auto* io = static_cast<ListIo*>(static_cast<Io*>(user));
    if (io->next >= io->infos.size())
        return io->endWith;
    const MdmObjInfo& want = io->infos[io->next++];
    // Saved before *info is overwritten, because the assignment replaces the library's mask with
    // the prepared one.
    const uint64_t mask = info->mask;
    *info = want;
    info->version = MDM_OBJINFO_VERSION;
    info->mask |= mask | MDM_OI_OBJECT_ID | MDM_OI_PATHS | MDM_OI_MASKS | MDM_OI_LAST_RECORD;
    return MDM_RC_OK;
}

// A whole-file object. lastRecord 1 closes the file after this object, and createMask carries open
// bits such as MDM_FILE_FAIL_IF_EXIST to the restore. The attribute mask is what reaches the read
// open as its flags (0xDE in MemStorage::readFlags).
MdmObjInfo file_info(uint32_t id, const char* path, const char* name, uint32_t create = 0)
{
    MdmObjInfo i{};
    i.objectId = id;
    i.storagePath = path;
    i.archivePath = name;
    i.attributeMask = 0xDE;
    i.createMask = create;
    i.lastRecord = 1;
    return i;
}

// A stream object carrying the bytes [offset, offset + length) of a file's
// data, the last one of its file or not.
MdmObjInfo segment_info(uint32_t id, const char* path, const char* name, decltype(MdmObjInfo::zoneOffset) offset,
                        decltype(MdmObjInfo::zoneLength) length, bool last)
{
    // Starts from a whole-file object and narrows it to a zone. Only MDM_OI_ZONE is set in the
    // mask; next_info adds the other bits.
    MdmObjInfo i = file_info(id, path, name);
    // Both validity flags are needed for offset and length to be used. A valid length alone limits
    // the data from the start of the file, as the first object in
    // LimitsRecordsTooLargeAndTheAccessControlText shows.
    i.zoneOffsetValid = i.zoneLengthValid = 1;
    i.zoneOffset = offset;
    i.zoneLength = length;
    // With lastRecord 0 the restore keeps the file open for a following stream object of the same
    // name.
    i.lastRecord = last ? 1 : 0;
    i.mask = MDM_OI_ZONE;
    return i;
}

// One context, one in-memory storage and one stream buffer. archive writes a list into io.out and
// restore reads the same bytes back through the same storage.
struct List {
    Ctx c;
    MemStorage m;
    MdmStorageInfo info{};
    ListIo io;
    EventRecorder ev;
    // Wires info to this object's MemStorage, so the list calls reach m through the storage
    // callbacks.
    List() { fill_type15(info, m); }
    // Clears earlier output and rewinds next, then runs MultiplexObjectList. Afterwards it copies
    // the output into io.input, so restore reads exactly what was just sent. dst selects the
    // target data format.
    MdmRetCode archive(uint32_t flags = MDM_LIST_DATA, uint32_t dst = 0)
    {
        io.out.clear();
        io.next = 0;
        // The recording_consumer collects the stream into io.out. Events go to ev, and the storage
        // comes from info.
        MdmRetCode rc = MultiplexObjectList(c.ctx, nullptr, flags, 0, dst, nullptr, static_cast<Io*>(&io), 0,
                                            nullptr, recording_consumer, next_info, EventRecorder::cb, &ev, &info);
        io.input = io.out;
        io.inputPos = 0;
        return rc;
    }
    // Rewinds inputPos, so the last archived stream can be restored any number of times. writers
    // is the caller's writer-type callback, and notify false passes no event callback at all.
    MdmRetCode restore(uint32_t flags = MDM_LIST_DATA, MdmGetWriterTypeCb writers = nullptr, bool notify = true)
    {
        io.inputPos = 0;
        return DemultiplexObjectList(c.ctx, nullptr, 0, flags, nullptr, static_cast<Io*>(&io), 0, nullptr,
                                     stream_reader, nullptr, notify ? EventRecorder::cb : nullptr, &ev, writers,
                                     &info);
    }
    // Returns copies of the recorded events of one type, in the order they were recorded.
    std::vector<MdmEvent> events(uint32_t type) const
    {
        std::vector<MdmEvent> v;
        for (auto& e : ev.events)
            if (e.type == type)
                v.push_back(e);
        return v;
    }
};

// ---- Archive ---------------------------------------------------------------------

TEST(MdmListArchive, RefusedArguments)
{
    List l;
    // A callback for the side slot. Passing it with flags 1 is itself refused with 13.
    auto side = [](MdmCallbackRecord*, uint32_t, void*, uint32_t, uint32_t*) -> MdmRetCode { return 0; };
    struct Case {
        uint32_t flags;
        bool side;
        MdmRetCode rc;
    } cases[] = {{4, false, 13}, {1, true, 13}, {0, false, 13}, {5, false, 13}, {0x100, false, 13}};
    for (auto& k : cases) {
        // Cleared per case, so has() only matches this call's log line.
        l.c.log.lines.clear();
        EXPECT_EQ(MultiplexObjectList(l.c.ctx, nullptr, k.flags, 0, 0, k.side ? +side : nullptr,
                                      static_cast<Io*>(&l.io), 0, nullptr, recording_consumer, next_info,
                                      nullptr, nullptr, &l.info),
                  k.rc);
        // Formats the flags the way the log does. For example, 0x100 becomes "Invalid flags=0x100,
        // retcode=13".
        EXPECT_TRUE(l.c.log.has("Invalid flags=0x" + ([&] {
                                    char b[16];
                                    snprintf(b, sizeof b, "%x", k.flags);
                                    return std::string(b);
                                })() + ", retcode=13"))
            << l.c.log.all();
    }
    // Flags 2 with a fourth argument of 3 answers 10. On the restore side a third argument of 3
    // with flags 2 also answers 10.
    EXPECT_EQ(MultiplexObjectList(l.c.ctx, nullptr, 2, 3, 0, nullptr, &l.io, 0, nullptr, recording_consumer,
                                  next_info, nullptr, nullptr, &l.info),
              10u);
    EXPECT_EQ(DemultiplexObjectList(l.c.ctx, nullptr, 3, 2, nullptr, &l.io, 0, nullptr, stream_reader,
                                    nullptr, nullptr, nullptr, nullptr, &l.info),
              10u);
    // 0x1000 alone names neither data nor alternate streams, so it is refused with 13 and the
    // message below.
    EXPECT_EQ(DemultiplexObjectList(l.c.ctx, nullptr, 0, 0x1000, nullptr, &l.io, 0, nullptr, stream_reader,
                                    nullptr, nullptr, nullptr, nullptr, &l.info),
              13u);
    EXPECT_TRUE(l.c.log.has("Need flag for Data or Alternate Streams, retcode=13"));
}

TEST(MdmListArchive, NextObjectAnswersEndTheList)
{
    // Each of these answers from next_info ends the list, and the archive still answers 0. Only
    // answers other than 5 are logged as a failure.
    for (MdmRetCode end : {5u, 9u, 0x7fffffffu}) {
        List l;
        l.io.endWith = end;
        ASSERT_EQ(l.archive(), 0u) << l.c.log.all();
        // With no object the stream is only the start block (id 1, value 1000) and the end block
        // (id 8, value 0), the same pair that Stream::block writes elsewhere.
        EXPECT_EQ(hex(l.io.out), "00 00 00 01 00 00 03 e8 00 00 00 08 00 00 00 00");
        // One between-objects event is told even when the list is empty.
        EXPECT_EQ(l.events(MDM_EVENT_BETWEEN_OBJECTS).size(), 1u);
        // The message is expected exactly when end is not 5.
        EXPECT_EQ(l.c.log.has("Unable to get next object to process, retcode=" + std::to_string(end)), end != 5)
            << end;
    }
}

TEST(MdmListArchive, MissingObjectsTravelAsReturnCodes)
{
    List l;
    l.m.files["a"] = "alpha";
    // Object 1's path is not in the storage, so its read open answers 5. It is sent as a failure
    // record, and object 2 follows normally.
    l.io.infos = {file_info(1, "missing", "x/missing"), file_info(2, "a", "x/a")};
    ASSERT_EQ(l.archive(), 0u) << l.c.log.all();
    auto objs = objects_of(l.io.out);
    ASSERT_EQ(objs.size(), 2u);
    // The missing object travels as one tag 50 of 42 bytes, with no data tag.
    ASSERT_EQ(objs[0].tags.size(), 1u); // only the record
    EXPECT_EQ(objs[0].tags[0].first, 50u);
    EXPECT_EQ(objs[0].tags[0].second.size(), 42u);
    ASSERT_EQ(objs[1].tags.size(), 2u);
    // Tag 110 carries the plain data of the readable object.
    EXPECT_EQ(objs[1].tags[1], (std::pair<uint32_t, std::string>{110, "alpha"}));
    auto nine = l.events(MDM_EVENT_OBJECT_FAILED);
    ASSERT_EQ(nine.size(), 1u);
    // The archive-side failure event carries version 1000, a = 4, and the object id in b.
    EXPECT_EQ(nine[0].version, 1000u);
    EXPECT_EQ(nine[0].a, 4u);
    EXPECT_EQ(nine[0].b, 1u);
    // Restored: the return-code record creates nothing (event 9, a = 2).
    l.ev.events.clear();
    l.m.files.clear();
    ASSERT_EQ(l.restore(), 0u) << l.c.log.all();
    // Only "x/a" exists afterwards: the failure record created no file.
    EXPECT_EQ(l.m.files.size(), 1u);
    EXPECT_EQ(l.m.files["x/a"], "alpha");
    nine = l.events(MDM_EVENT_OBJECT_FAILED);
    ASSERT_EQ(nine.size(), 1u);
    EXPECT_EQ(nine[0].a, 2u);
    EXPECT_EQ(nine[0].b, 1u);
}

TEST(MdmListArchive, LimitsRecordsTooLargeAndTheAccessControlText)
{
    List l;
    l.m.files["f"] = "0123456789abcdef";
    // The 70000-character name makes one record field too large. The log shows size 70001, one
    // more than the name's length.
    const std::string longName(70000, 'n');
    MdmObjInfo limited = file_info(1, "f", "x/f");
    // A length without a valid offset limits the data from the start of the file: 5 of the 16
    // bytes, "01234".
    limited.zoneLengthValid = 1;
    limited.zoneLength = 5;
    limited.mask = MDM_OI_ZONE;
    // Offset 10 with length 100 on a 16-byte file sends only the 6 bytes that remain, "abcdef".
    const MdmObjInfo zone = segment_info(2, "f", "x/g", 10, 100, true);
    l.io.infos = {limited, file_info(3, "f", longName.c_str()), zone};
    ASSERT_EQ(l.archive(MDM_LIST_DATA | MDM_LIST_EXTENDED_STAT_ACL), 0u) << l.c.log.all();
    auto objs = objects_of(l.io.out);
    // Object 3 fails while its record is built, so it is left out of the stream and told as event
    // a = 3, b = 3.
    ASSERT_EQ(objs.size(), 2u); // the record too large is not sent
    EXPECT_EQ(objs[0].tags[1].second, "01234");
    EXPECT_EQ(objs[1].tags[1].second, "abcdef");
    // The records announce the sizes sent.
    for (size_t i = 0; i < 2; i++) {
        MdmObjInfo d{};
        FamStat st{};
        d.stat = &st;
        uint32_t status = 0;
        ASSERT_EQ(MdmDecodeFamObjInfoStream(l.c.ctx, nullptr, objs[i].tags[0].second.data(), &d, &status), 0u);
        EXPECT_EQ(uint64_t{st.size}, i == 0 ? 5u : 6u);
        // The decoder allocates the attribute list, which the caller frees.
        MdmMemFree(l.c.ctx, d.attributes.attributes);
    }
    EXPECT_TRUE(l.c.log.has("Field ID=9 too large (size=70001)"));
    EXPECT_TRUE(l.c.log.has("MdmBuildFamObjInfoStream failed with error 13"));
    auto nine = l.events(MDM_EVENT_OBJECT_FAILED);
    ASSERT_EQ(nine.size(), 1u);
    EXPECT_EQ(nine[0].a, 3u);
    EXPECT_EQ(nine[0].b, 3u);
    // List flag 9 adds the access-control text to the read opens, unless
    // the environment turns it off.
    ASSERT_FALSE(l.m.readFlags.empty());
    // The ACL list flag adds 0x20 to the attribute mask in the first read open's flags.
    EXPECT_EQ(l.m.readFlags[0], 0xDEu | 0x20u);
    // Read when the archive runs. It is unset right after, so later lists are not affected.
    setenv("DISABLE_ACL_TEXT_STREAM", "1", 1);
    l.m.readFlags.clear();
    l.io.infos = {file_info(1, "f", "x/f")};
    ASSERT_EQ(l.archive(MDM_LIST_DATA | MDM_LIST_EXTENDED_STAT_ACL), 0u);
    unsetenv("DISABLE_ACL_TEXT_STREAM");
    ASSERT_EQ(l.m.readFlags.size(), 1u);
    // With the variable set, the read open gets the bare attribute mask.
    EXPECT_EQ(l.m.readFlags[0], 0xDEu);
}

// An object's own compressed format travels as it is to a compressed target;
// to a plain target it is decompressed.
TEST(MdmListArchive, CompressedObjectsAndTheTargetFormat)
{
    List l;
    // 300000 bytes of one letter, compressed by MultiplexBufferAsFAMData into a tag 112 payload.
    const std::string plain(300000, 'z');
    // The compressed form, as the buffer function makes it.
    Io made;
    MdmCallbackRecord dummy{};
    (void)dummy;
    // Format 2 makes the buffer function emit tag 112. Its bytes become the storage file "z",
    // standing for an object already stored in that format.
    ASSERT_EQ(MultiplexBufferAsFAMData(l.c.ctx, nullptr, 1, 2, uint32_t(plain.size()), plain.data(), &made, 0,
                                      nullptr, recording_consumer),
              0u);
    // The callback lists built for that call are freed before the context is used again.
    MdmFreeInCbList(l.c.ctx);
    MdmFreeOutCbList(l.c.ctx);
    auto objs = objects_of(made.out);
    ASSERT_EQ(objs[0].tags[0].first, 112u);
    l.m.files["z"] = objs[0].tags[0].second;
    MdmObjInfo info = file_info(1, "z", "x/z");
    // dataFormat 2 tells the archive that the file's bytes are already in that format.
    info.dataFormat = 2;
    l.io.infos = {info};
    // Target format 1: the compressed bytes are sent as they are, under tag 112.
    ASSERT_EQ(l.archive(MDM_LIST_DATA, 1), 0u) << l.c.log.all();
    objs = objects_of(l.io.out);
    ASSERT_EQ(objs[0].tags.size(), 2u);
    EXPECT_EQ(objs[0].tags[1].first, 112u);
    EXPECT_EQ(objs[0].tags[1].second, l.m.files["z"]);
    // Target format 0: the object is inflated and sent as plain data under tag 110, equal to the
    // 300000 original bytes.
    ASSERT_EQ(l.archive(MDM_LIST_DATA, 0), 0u) << l.c.log.all();
    objs = objects_of(l.io.out);
    EXPECT_EQ(objs[0].tags[1].first, 110u);
    EXPECT_EQ(objs[0].tags[1].second, plain);

    // Objects read straight and objects inflated on the way, in every
    // order, in one list: each one's data whole (the pipeline emptied
    // before each inflated one, also after plain ones that left it alone).
    l.m.files["p"] = std::string(70000, 'p');
    l.m.files["q"] = "short";
    // Inflated ("z"), long plain ("p") and short plain ("q") objects interleaved, so every pairing
    // of neighbours occurs.
    const char* order[] = {"z", "p", "z", "z", "p", "q", "z", "q", "p"};
    l.io.infos.clear();
    uint32_t id = 1;
    for (const char* name : order) {
        MdmObjInfo o = file_info(id++, name, name);
        // Only "z" is marked as stored compressed; the others are read as they are.
        o.dataFormat = std::string(name) == "z" ? 2 : 0;
        l.io.infos.push_back(o);
    }
    ASSERT_EQ(l.archive(MDM_LIST_DATA, 0), 0u) << l.c.log.all();
    objs = objects_of(l.io.out);
    ASSERT_EQ(objs.size(), std::size(order));
    for (size_t i = 0; i < objs.size(); i++) {
        ASSERT_EQ(objs[i].tags.size(), 2u) << i;
        EXPECT_EQ(objs[i].tags[1].first, 110u) << i;
        // Every object must carry its own whole data, with nothing left over from the object
        // before it.
        EXPECT_EQ(objs[i].tags[1].second, std::string(order[i]) == "z" ? plain : l.m.files[order[i]])
            << "object " << i;
    }
}

// ---- Restore ---------------------------------------------------------------------

TEST(MdmListRestore, SegmentsOpenOnceAndCloseAfterTheLast)
{
    List l;
    // 3001 bytes in three zones of 1000, 1000 and 1001 bytes.
    l.m.files["big"] = std::string(1000, 'a') + std::string(1000, 'b') + std::string(1001, 'c');
    for (uint32_t k = 0; k < 3; k++) {
        // Offsets 0, 1000 and 2000. Only the third zone is marked last, so the file stays open
        // across the first two.
        l.io.infos.push_back(segment_info(k + 1, "big", "out/big", 1000 * k, k == 2 ? 1001 : 1000, k == 2));
    }
    ASSERT_EQ(l.archive(), 0u) << l.c.log.all();
    // Three stream objects, the announcements follow the zones; the last
    // one's object status is set to see the status given after it.
    ASSERT_EQ(objects_of(l.io.out).size(), 3u);
    l.m.calls.clear();
    ASSERT_EQ(l.restore(), 0u) << l.c.log.all();
    EXPECT_EQ(l.m.files["out/big"], l.m.files["big"]);
    // One open (flags 0) and one close for the three stream objects, with no status call in
    // between.
    EXPECT_EQ(l.m.log(), "open out/big 0\nclose out/big\n");
}

TEST(MdmListRestore, AStreamEndingInsideAFileClosesIt)
{
    List l;
    l.m.files["big"] = "0123456789";
    // A single zone of 4 bytes marked not last, so the stream ends while the file still waits for
    // more.
    const MdmObjInfo s = segment_info(1, "big", "out/big", 0, 4, false);
    l.io.infos = {s};
    ASSERT_EQ(l.archive(), 0u);
    l.m.calls.clear();
    ASSERT_EQ(l.restore(), 0u) << l.c.log.all();
    EXPECT_EQ(l.m.files["out/big"], "0123");
    // At the end of the stream the open file is given status 1, then closed with the 4 bytes it
    // received.
    EXPECT_EQ(l.m.log(), "open out/big 0\nstatus out/big 1\nclose out/big\n");
    EXPECT_TRUE(l.c.log.has("Object \"out/big\" was not complete at the end of the stream, closing it"));
    // Cut inside the data: the failure exit closes it too.
    l.io.input.resize(l.io.input.size() - 40);
    l.m.calls.clear();
    EXPECT_EQ(l.restore(), 0x7fffffffu);
    EXPECT_EQ(l.m.log(), "open out/big 0\nstatus out/big 1\nclose out/big\n");
}

TEST(MdmListRestore, ClashesAreRenamed)
{
    List l;
    l.m.files["s"] = "new";
    // A name whose last byte is the control character 1. Its renamed form is checked as a 10-byte
    // string, because the name contains no NUL before the end.
    const char marked[] = {'d', '/', 't', 'a', 'g', 1, 0};
    // Every object asks for MDM_FILE_FAIL_IF_EXIST, so each clash is answered 14 by m_get_handle
    // and the restore looks for a free name.
    l.io.infos = {file_info(1, "s", "d/report.txt", MDM_FILE_FAIL_IF_EXIST),
                  file_info(2, "s", "d/notes", MDM_FILE_FAIL_IF_EXIST),
                  file_info(3, "s", marked, MDM_FILE_FAIL_IF_EXIST),
                  file_info(4, "s", "d.x/plain", MDM_FILE_FAIL_IF_EXIST)};
    ASSERT_EQ(l.archive(), 0u) << l.c.log.all();
    // "d/report.txt" and "d/report (1).txt" both exist, so the first free name is "d/report
    // (2).txt".
    for (const char* existing : {"d/report.txt", "d/report (1).txt", "d/notes", "d.x/plain"})
        l.m.files[existing] = "old";
    l.m.files[marked] = "old";
    ASSERT_EQ(l.restore(), 0u) << l.c.log.all();
    // The number goes before ".txt". "d.x/plain" has a dot only in its directory, so its number
    // goes at the end.
    EXPECT_EQ(l.m.files["d/report (2).txt"], "new");
    EXPECT_EQ(l.m.files["d/notes (1)"], "new");
    EXPECT_EQ(l.m.files[std::string("d/tag (1)\x01", 10)], "new");
    EXPECT_EQ(l.m.files["d.x/plain (1)"], "new");
    // The existing file is left as it was.
    EXPECT_EQ(l.m.files["d/report.txt"], "old");
    // Without the bit, a storage that answers 14 fails the object (event 9,
    // the call's result); the list goes on.
    l.io.infos = {file_info(1, "s", "d/one"), file_info(2, "s", "d/two")};
    ASSERT_EQ(l.archive(), 0u);
    // The first write open answers 14. The queue is then empty, so "d/two" opens normally.
    l.m.writeOpenAnswers = {14};
    l.ev.events.clear();
    // The call answers the failed object's code, and the list still restores the next object.
    ASSERT_EQ(l.restore(), 14u);
    EXPECT_TRUE(l.c.log.has("Unable to open the file \"d/one\", retcode=14")) << l.c.log.all();
    EXPECT_EQ(l.m.files.count("d/one"), 0u);
    EXPECT_EQ(l.m.files["d/two"], "new");
    auto nine = l.events(MDM_EVENT_OBJECT_FAILED);
    ASSERT_EQ(nine.size(), 1u);
    EXPECT_EQ(nine[0].a, MDM_OBJECT_FAILED_OPEN);
    EXPECT_EQ(nine[0].b, 1u);
    // The event names the open failure, the object id (1) and the storage's code.
    EXPECT_EQ(nine[0].d, 14u);
    // An empty name that clashes cannot be renamed.
    l.io.infos = {file_info(1, "s", "", MDM_FILE_FAIL_IF_EXIST), file_info(2, "s", "d/three")};
    ASSERT_EQ(l.archive(), 0u);
    l.m.files[""] = "old";
    ASSERT_EQ(l.restore(), MDM_RC_ERR_NOT_SUPP);
    // Matched against the log text exactly as the library writes it.
    EXPECT_TRUE(l.c.log.has("Unable to open the file \"\" because file name size is 0 lenght"));
    EXPECT_EQ(l.m.files["d/three"], "new");
}

TEST(MdmListRestore, NamesThatClimbAreRefused)
{
    List l;
    l.m.files["s"] = "data";
    // A ".." component is refused with either separator. "..a" and "b.." are not components, so
    // that name passes.
    l.io.infos = {file_info(1, "s", "ok/../../etc/x"), file_info(2, "s", "a\\..\\b"), file_info(3, "s", "..a/b..")};
    ASSERT_EQ(l.archive(), 0u);
    ASSERT_EQ(l.restore(), 0u) << l.c.log.all();
    EXPECT_TRUE(l.c.log.has("Invalid object name \"ok/../../etc/x\""));
    EXPECT_TRUE(l.c.log.has("Invalid object name \"a\\..\\b\""));
    EXPECT_EQ(l.m.files["..a/b.."], "data");
    // Only the source "s" and "..a/b.." exist.
    EXPECT_EQ(l.m.files.size(), 2u);
    // One failure event for each refused name.
    EXPECT_EQ(l.events(MDM_EVENT_OBJECT_FAILED).size(), 2u);
}

// A stream that restores "x" as a symbolic link and then objects below
// "x" would write wherever the link leads: those objects are refused,
// however the name spells the link (either separator, "." components,
// doubled separators); names that only share a prefix pass.
TEST(MdmListRestore, NamesBelowARestoredLinkAreRefused)
{
    List l;
    l.m.files["s"] = "data";
    // The stats entry makes m_stat report "l" as a link to "/etc". It is archived and restored
    // under the name "r/x".
    FamStat link{};
    link.type = FAM_OBJ_LINK;
    link.u.linkTarget = const_cast<char*>("/etc");
    l.m.stats["l"] = link;
    // Names 2–4 spell a path below "r/x" with a backslash, with "." and with a doubled separator.
    // Names 5–7 only share a prefix or contain "x" deeper in the path.
    l.io.infos = {file_info(1, "l", "r/x"),           file_info(2, "s", "r/x/passwd"),
                  file_info(3, "s", "r\\x\\shadow"), file_info(4, "s", "r/./x//group"),
                  file_info(5, "s", "r/xy"),           file_info(6, "s", "r/x.txt"),
                  file_info(7, "s", "r/y/x/z")};
    ASSERT_EQ(l.archive(), 0u) << l.c.log.all();
    ASSERT_EQ(l.restore(), 0u) << l.c.log.all();
    // Each spelling below the link is logged as invalid and creates no file.
    for (const char* refused : {"r/x/passwd", "r\\x\\shadow", "r/./x//group"}) {
        EXPECT_TRUE(l.c.log.has("Invalid object name \"" + std::string(refused) + "\"")) << refused;
        EXPECT_EQ(l.m.files.count(refused), 0u) << refused;
    }
    for (const char* kept : {"r/xy", "r/x.txt", "r/y/x/z"})
        EXPECT_EQ(l.m.files[kept], "data") << kept;
    auto nine = l.events(MDM_EVENT_OBJECT_FAILED);
    ASSERT_EQ(nine.size(), 3u);
    // The first refused object is id 2, told with a = 2.
    EXPECT_EQ(nine[0].a, 2u);
    EXPECT_EQ(nine[0].b, 2u);
    // A new list starts with no link: the same names pass.
    l.io.infos = {file_info(1, "s", "r/x/passwd")};
    ASSERT_EQ(l.archive(), 0u);
    ASSERT_EQ(l.restore(), 0u);
    EXPECT_EQ(l.m.files["r/x/passwd"], "data");
}

// Records each duration handed to the sleeper, in call order.
std::vector<uint64_t> g_waits;
// Replaces mdm_sleeper during the retry test: it counts the waits instead of sleeping.
void count_wait(uint64_t us)
{
    g_waits.push_back(us);
}

TEST(MdmListRestore, OpenRetriesOnNoPathUnderFlag0x1000)
{
    List l;
    l.m.files["s"] = "data";
    l.io.infos = {file_info(1, "s", "d/a"), file_info(2, "s", "d/b")};
    ASSERT_EQ(l.archive(), 0u);
    // The global sleeper is saved here and put back at the end of the test.
    auto saved = mdm_sleeper;
    mdm_sleeper = count_wait;
    g_waits.clear();
    // 3001 answers of 22 for "d/a": the first attempt and 3000 retries all fail. Every answer is
    // used up there, so "d/b" then opens normally.
    l.m.writeOpenAnswers = std::vector<uint32_t>(3001, 22);
    // The call answers MDM_RC_ERR_NO_PATH. The log shows the storage's 22 and the 3000 retries.
    ASSERT_EQ(l.restore(MDM_LIST_DATA | MDM_LIST_FLAG_RETRY_NO_PATH), MDM_RC_ERR_NO_PATH);
    EXPECT_EQ(g_waits.size(), 3000u);
    // Every retry is preceded by a wait; the first wait is 100000.
    EXPECT_EQ(g_waits[0], 100000u);
    EXPECT_TRUE(l.c.log.has("Unable to open the file \"d/a\" (after 3000 retry), retcode=22"));
    EXPECT_EQ(l.m.files["d/b"], "data");
    // Within the retries the object opens.
    g_waits.clear();
    // Erased, so the file's presence afterwards shows that this run wrote it.
    l.m.files.erase("d/a");
    // Two failures, then success: two waits, and the object is restored.
    l.m.writeOpenAnswers = {22, 22};
    ASSERT_EQ(l.restore(MDM_LIST_DATA | MDM_LIST_FLAG_RETRY_NO_PATH), 0u);
    EXPECT_EQ(g_waits.size(), 2u);
    EXPECT_EQ(l.m.files["d/a"], "data");
    // Without the flag, no retry.
    g_waits.clear();
    // Without the retry flag, one answer of 22 fails the object at once, with no wait.
    l.m.writeOpenAnswers = {22};
    ASSERT_EQ(l.restore(), MDM_RC_ERR_NO_PATH);
    EXPECT_TRUE(g_waits.empty());
    mdm_sleeper = saved;
}

// Writers of the caller.
struct Writers {
    // Data received by the writer callbacks, keyed by archive path.
    std::map<std::string, std::string> files;
    // The order of opens, segment starts, closes and releases, compared as a whole by the tests.
    std::vector<std::string> calls;
    uint32_t segmentAnswer = 0;
    uint32_t closeAnswer = 0;
    // When set, wt_type leaves the release slot null.
    bool incomplete = false;
};
// The writer callbacks get no pointer to the test's Writers, so they reach it through this global.
// Each test sets it and clears it at the end.
Writers* g_writers;

// Logs the archive path and the size argument. The handle is a heap copy of the name, which
// wt_close uses and deletes.
uint32_t wt_open(void*, MdmObjInfo* info, uint32_t, uint32_t, void** handle, MdmStorageAccess*, void*,
                 uint64_t size)
{
    g_writers->calls.push_back("open " + std::string(info->archivePath) + " " + std::to_string(size));
    *handle = new std::string(info->archivePath);
    return 0;
}
// Logs, frees the handle, then answers closeAnswer, so a test can make a close fail after the data
// arrived.
uint32_t wt_close(void*, void* h)
{
    g_writers->calls.push_back("close " + *static_cast<std::string*>(h));
    delete static_cast<std::string*>(h);
    return g_writers->closeAnswer;
}
// Appends to the file named by the handle and reports everything as written.
uint32_t wt_data(void*, void* h, const void* d, uint32_t n, uint64_t*, uint32_t* w)
{
    g_writers->files[*static_cast<std::string*>(h)].append(static_cast<const char*>(d), n);
    *w = n;
    return 0;
}
// Accepts alternate-stream data without keeping it.
uint32_t wt_alt(void*, void*, const void*, uint32_t n, uint32_t* w)
{
    *w = n;
    return 0;
}
uint32_t wt_release(void*)
{
    g_writers->calls.push_back("release");
    return 0;
}
// Logs the size of each further segment and answers segmentAnswer.
uint32_t wt_segment(void*, uint64_t size)
{
    g_writers->calls.push_back("segment " + std::to_string(size));
    return g_writers->segmentAnswer;
}
// Fills the table in member order: open, close, data, alternate, release, segment. With incomplete
// set, the release slot is null, and the library refuses such a table. No writer context is given.
uint32_t wt_type(void*, FamContext*, MdmObjInfo*, MdmWriterCallbacks* w, void** ctx)
{
    *w = {wt_open, wt_close, wt_data, wt_alt, g_writers->incomplete ? nullptr : wt_release, wt_segment};
    *ctx = nullptr;
    return 0;
}

TEST(MdmListRestore, WritersOfTheCaller)
{
    List l;
    Writers w;
    g_writers = &w;
    l.m.files["s"] = "0123456789";
    for (uint32_t k = 0; k < 2; k++) {
        // Two zones of one file, 6 bytes at offset 0 and 4 bytes at offset 6, both with writer
        // type 4 and its mask bit.
        MdmObjInfo s = segment_info(k + 1, "s", "w/s", 6 * k, k ? 4 : 6, k == 1);
        s.writerType = 4;
        s.mask |= MDM_OI_WRITER_TYPE;
        l.io.infos.push_back(s);
    }
    // Has no writer type, so it goes to the storage.
    MdmObjInfo plain = file_info(3, "s", "w/plain");
    l.io.infos.push_back(plain);
    ASSERT_EQ(l.archive(), 0u);
    ASSERT_EQ(l.restore(MDM_LIST_DATA, wt_type), 0u) << l.c.log.all();
    EXPECT_EQ(w.files["w/s"], "0123456789");
    EXPECT_EQ(l.m.files["w/plain"], "0123456789");
    // One open with the first zone's size. The second zone is announced as a segment of 4 bytes,
    // then there is one close and one release.
    std::vector<std::string> want = {"open w/s 6", "segment 4", "close w/s", "release"};
    EXPECT_EQ(w.calls, want);
    // A failing segment start drops that segment, which is told.
    w = Writers{};
    w.segmentAnswer = 3;
    l.ev.events.clear();
    // The segment start answers 3, so the second zone's 4 bytes are dropped. The call answers 3,
    // and the event names object 2.
    ASSERT_EQ(l.restore(MDM_LIST_DATA, wt_type), 3u);
    EXPECT_EQ(w.files["w/s"], "012345");
    EXPECT_TRUE(l.c.log.has("Unable to start a new segment the file \"w/s\" size=4, retcode=3"));
    auto nine = l.events(MDM_EVENT_OBJECT_FAILED);
    ASSERT_EQ(nine.size(), 1u);
    EXPECT_EQ(nine[0].a, MDM_OBJECT_FAILED_OPEN);
    EXPECT_EQ(nine[0].b, 2u);
    // An incomplete table: the object is dropped, the list goes on.
    w = Writers{};
    // With no release callback, object "w/s" is refused. The call answers MDM_RC_UNDEFINED_ERR,
    // and the plain object is still restored.
    w.incomplete = true;
    l.m.files.erase("w/plain");
    ASSERT_EQ(l.restore(MDM_LIST_DATA, wt_type), MDM_RC_UNDEFINED_ERR);
    EXPECT_TRUE(w.files.empty());
    EXPECT_TRUE(l.c.log.contains("All Callback are not initialized Type 4, open "));
    EXPECT_EQ(l.m.files["w/plain"], "0123456789");
    // No writer-type callback at all.
    l.m.files.erase("w/plain");
    // Without a writer-type callback, objects with writer type 4 cannot be restored; the storage
    // object still is.
    ASSERT_EQ(l.restore(), MDM_RC_UNDEFINED_ERR);
    EXPECT_TRUE(l.c.log.has(
        "Unable to manage writerType because getWriterTypeCb is not defined, File \"w/s\" writerType 4"));
    EXPECT_EQ(l.m.files["w/plain"], "0123456789");
    g_writers = nullptr;
}

// A file split into stream objects is written through one road: a later
// stream object of the file whose record names the other road (writer
// type 0 after the caller's writer, or the reverse) is dropped, and the
// file is closed through the road that opened it. Before, the file stayed
// open, and the next object's data went into it instead of a new file.
TEST(MdmListRestore, AContinuedFileKeepsItsRoad)
{
    const struct {
        const char* name;
        uint32_t firstType, secondType;
        // The expected open and close lines of the storage, and the expected writer calls.
        std::vector<std::string> storageCalls, writerCalls;
    } cases[] = {
        {"storage, then a writer", 0, 4,
         {"open w/a 0", "close w/a", "open w/next 0", "close w/next"}, {}},
        {"a writer, then the storage", 4, 0, {},
         {"open w/a 6", "close w/a", "release", "open w/next 10", "close w/next", "release"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        List l;
        Writers w;
        g_writers = &w;
        l.m.files["s"] = "0123456789";
        for (uint32_t i = 0; i < 2; i++) {
            // Two zones of "w/a". The second names the other writer type, which must be refused.
            MdmObjInfo s = segment_info(i + 1, "s", "w/a", 6 * i, i ? 4 : 6, i == 1);
            s.writerType = i ? k.secondType : k.firstType;
            s.mask |= MDM_OI_WRITER_TYPE;
            l.io.infos.push_back(s);
        }
        MdmObjInfo next = file_info(3, "s", "w/next");
        // Uses the first zone's route. Its mask is set to the writer-type bit alone; next_info
        // adds the rest.
        next.writerType = k.firstType;
        next.mask = MDM_OI_WRITER_TYPE;
        l.io.infos.push_back(next);
        ASSERT_EQ(l.archive(), 0u) << l.c.log.all();
        l.m.calls.clear();
        ASSERT_EQ(l.restore(MDM_LIST_DATA, wt_type), 0u) << l.c.log.all();
        std::vector<std::string> storageCalls;
        // Status lines are filtered out, leaving only opens and closes.
        for (const auto& call : l.m.calls)
            if (call.rfind("open ", 0) == 0 || call.rfind("close ", 0) == 0)
                storageCalls.push_back(call);
        EXPECT_EQ(storageCalls, k.storageCalls);
        EXPECT_EQ(w.calls, k.writerCalls);
        // Where the data land depends on which route opened "w/a".
        auto& files = k.firstType ? w.files : l.m.files;
        // "w/a" keeps only the first zone's 6 bytes. "w/next" gets the whole source, so the
        // refused zone's data went nowhere.
        EXPECT_EQ(files["w/a"], "012345");
        EXPECT_EQ(files["w/next"], "0123456789");
        EXPECT_TRUE(l.c.log.has("Invalid writer type " + std::to_string(k.secondType) +
                                " for the continued file \"w/a\""))
            << l.c.log.all();
        // One failure, for object 2, told with a = 2.
        auto nine = l.events(MDM_EVENT_OBJECT_FAILED);
        EXPECT_EQ(nine.size(), 1u);
        for (const auto& e : nine) {
            EXPECT_EQ(e.a, 2u);
            EXPECT_EQ(e.b, 2u);
        }
        g_writers = nullptr;
    }
}

// A writer whose open fails is released at once: a file split into stream
// objects asks for a writer again at its next stream object, and each
// writer context the caller gave is released once. Before, the first one
// was dropped without its release.
uint32_t g_writerTypes;
// Logs the refused open, returns no handle and answers 3.
uint32_t wt_open_fails(void*, MdmObjInfo* info, uint32_t, uint32_t, void** handle, MdmStorageAccess*, void*,
                       uint64_t)
{
    g_writers->calls.push_back("open " + std::string(info->archivePath) + " refused");
    *handle = nullptr;
    return 3;
}
// Counts how often a writer table is asked for, then hands out one whose open always fails.
uint32_t wt_type_open_fails(void*, FamContext*, MdmObjInfo*, MdmWriterCallbacks* w, void** ctx)
{
    g_writerTypes++;
    *w = {wt_open_fails, wt_close, wt_data, wt_alt, wt_release, wt_segment};
    *ctx = nullptr;
    return 0;
}

TEST(MdmListRestore, AWriterThatCannotOpenIsReleasedOnce)
{
    List l;
    Writers w;
    g_writers = &w;
    g_writerTypes = 0;
    l.m.files["s"] = "0123456789";
    // Three zones of 3, 3 and 4 bytes; only the last is marked last.
    for (uint32_t k = 0; k < 3; k++) {
        MdmObjInfo s = segment_info(k + 1, "s", "w/s", 3 * k, k == 2 ? 4 : 3, k == 2);
        s.writerType = 4;
        s.mask |= MDM_OI_WRITER_TYPE;
        l.io.infos.push_back(s);
    }
    ASSERT_EQ(l.archive(), 0u);
    ASSERT_EQ(l.restore(MDM_LIST_DATA, wt_type_open_fails), 3u) << l.c.log.all();
    // Each zone asks for a writer again, and each writer is released once after its failed open.
    // No close is logged, because no open succeeded.
    const std::vector<std::string> want = {"open w/s refused", "release", "open w/s refused", "release",
                                           "open w/s refused", "release"};
    EXPECT_EQ(w.calls, want);
    // One writer table per stream object.
    EXPECT_EQ(g_writerTypes, 3u);
    EXPECT_TRUE(w.files.empty());
    EXPECT_EQ(l.events(MDM_EVENT_OBJECT_FAILED).size(), 3u);
    g_writers = nullptr;
}

TEST(MdmListRestore, FailIfExistNeedsAStorageThatKnowsExistingObjects)
{
    Ctx c;
    // A real temporary directory: the restore below goes through the default path, with no storage
    // info.
    char dir[] = "/tmp/mdmlist-test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // "C:" followed by the directory and "\f". The copy below turns every "/" into "\", giving a
    // name in Windows form.
    const std::string name = std::string("C:") + dir + "\\f";
    std::string winName = name;
    for (char& ch : winName)
        if (ch == '/')
            ch = '\\';
    // A stream of one record (no data) that asks for FILE_FAIL_IF_EXIST.
    MdmInternalHandle h{};
    h.kind = MDM_HANDLE_OBJECT;
    MdmCallbackRecord rec{c.ctx, &h, nullptr};
    FamStat st{};
    st.type = 1;
    MdmObjInfo info = file_info(1, "src", winName.c_str(), MDM_FILE_FAIL_IF_EXIST);
    // The record's version and the mask that names every field set below.
    info.version = 6;
    info.mask = MDM_OI_OBJECT_ID | MDM_OI_PATHS | MDM_OI_MASKS | MDM_OI_STAT_TYPE | MDM_OI_STAT_VALID;
    info.statValid = 1;
    info.stat = &st;
    uint32_t length = 0;
    // Builds the record bytes; length receives their size.
    ASSERT_EQ(MdmBuildFamObjInfoStream(&rec, nullptr, &info, &length, 0, 0), 0u);
    Io io;
    Stream s;
    // One object holding only its record: start block, object 1, tag 50, object end (7), list end
    // (8).
    s.block(1, 1000).block(2, 1).tag(50, {std::string((char*)h.info.buffer, length)}).block(7, 0).block(8, 0);
    io.input = s.bytes;
    // The record has already been copied into the stream, so the built buffer is freed here.
    MdmMemFree(c.ctx, h.info.buffer);
    // The last argument is null, so no storage info is given. The handle used then cannot honour
    // FAIL_IF_EXIST, and the call answers MDM_RC_ERR_NOT_SUPP.
    EXPECT_EQ(DemultiplexObjectList(c.ctx, nullptr, 0, MDM_LIST_DATA, nullptr, &io, 0, nullptr, stream_reader,
                                    nullptr, nullptr, nullptr, nullptr, nullptr),
              MDM_RC_ERR_NOT_SUPP);
    EXPECT_TRUE(c.log.has("Unable to open the file \"" + winName +
                          "\" because request FILE_FAIL_IF_EXIST but Handle does not support it"))
        << c.log.all();
    (void)!system((std::string("rm -rf ") + dir).c_str());
}

// An object whose data or writer's close fail is told with event 9 (a = 8
// or 10, d its code) and the list goes on, also without a caller's
// notification callback (where a failed close made Demultiplex answer 3,
// which ended the list); the call answers the first failed object's code.
// Before, it answered 0 with a notification callback, and the storage kept
// its short file without a word.
TEST(MdmListRestore, FailedObjectsAreToldAndTheListGoesOn)
{
    const struct {
        const char* what;
        uint32_t flags;
        uint32_t a;
        MdmRetCode code;
        // Sets up the failure on the storage or on the writers.
        std::function<void(MemStorage&, Writers&)> fail;
        bool writer;
    } cases[] = {
        {"data", MDM_LIST_DATA, MDM_OBJECT_FAILED_DATA, 11, [](MemStorage& m, Writers&) { m.writeFails["o/b"] = 11; },
         false},
        {"data, 22", MDM_LIST_DATA, MDM_OBJECT_FAILED_DATA, MDM_RC_ERR_NO_PATH,
         [](MemStorage& m, Writers&) { m.writeFails["o/b"] = 22; }, false},
        {"writer's close", MDM_LIST_DATA, MDM_OBJECT_FAILED_CLOSE, 3,
         [](MemStorage&, Writers& w) { w.closeAnswer = 3; }, true},
    };
    for (const auto& k : cases) {
        // Run both with and without an event callback. The return code and the log line must not
        // depend on it.
        for (bool notify : {true, false}) {
            SCOPED_TRACE(std::string(k.what) + (notify ? ", notified" : ", not notified"));
            List l;
            Writers w;
            g_writers = &w;
            l.m.files["s"] = "0123456789";
            l.io.infos = {file_info(1, "s", "o/a"), file_info(2, "s", "o/b"), file_info(3, "s", "o/c")};
            // In the writer case all three objects go through writer type 4.
            if (k.writer) {
                for (auto& i : l.io.infos) {
                    i.writerType = 4;
                    i.mask |= MDM_OI_WRITER_TYPE;
                }
            }
            ASSERT_EQ(l.archive(k.flags), 0u) << l.c.log.all();
            k.fail(l.m, w);
            l.ev.events.clear();
            // a writer's close fails for the second object only
            struct CloseSecond {
                static uint32_t type(void* u, FamContext* f, MdmObjInfo* i, MdmWriterCallbacks* cbs, void** ctx)
                {
                    static uint32_t answer;
                    if (std::string(i->archivePath) == "o/a")
                        answer = g_writers->closeAnswer;
                    g_writers->closeAnswer = std::string(i->archivePath) == "o/b" ? answer : 0;
                    return wt_type(u, f, i, cbs, ctx);
                }
            };
            const MdmRetCode rc = l.restore(k.flags, k.writer ? CloseSecond::type : nullptr, notify);
            // The call answers the code of the one failed object.
            EXPECT_EQ(rc, k.code) << l.c.log.all();
            auto& files = k.writer ? w.files : l.m.files;
            EXPECT_EQ(files["o/a"], "0123456789");
            EXPECT_EQ(files["o/c"], "0123456789") << "the list went on";
            // Without a notification callback there are no events to check.
            if (notify) {
                auto nine = l.events(MDM_EVENT_OBJECT_FAILED);
                ASSERT_EQ(nine.size(), 1u) << l.c.log.all();
                EXPECT_EQ(nine[0].a, k.a);
                // The failed object is always "o/b", id 2, with its code in d.
                EXPECT_EQ(nine[0].b, 2u);
                EXPECT_EQ(nine[0].d, k.code);
            }
            // The summary line is logged in both modes.
            EXPECT_TRUE(l.c.log.has("1 object(s) not restored whole, first error=" + std::to_string(k.code)))
                << l.c.log.all();
            g_writers = nullptr;
        }
    }
}

// Several failed objects: one event each, the call answers the first one's
// code; a return-code record (a failure of the archive's side) is told as
// before (a = 2) and does not count.
TEST(MdmListRestore, TheFirstFailureIsAnswered)
{
    List l;
    l.m.files["s"] = "0123456789";
    // "missing" cannot be read at archive time, so object 4 travels as a failure record.
    l.io.infos = {file_info(1, "s", "o/a"), file_info(2, "s", "o/b"), file_info(3, "s", "o/c"),
                  file_info(4, "missing", "o/d")};
    ASSERT_EQ(l.archive(), 0u);
    // The first write open ("o/a") proceeds, and the second ("o/b") answers 22.
    l.m.writeOpenAnswers = {0, 22};
    // Data writes to "o/c" answer 11.
    l.m.writeFails["o/c"] = 11;
    l.ev.events.clear();
    // The first failure was "o/b"'s open, so its code is what the call answers.
    EXPECT_EQ(l.restore(), MDM_RC_ERR_NO_PATH) << l.c.log.all();
    auto nine = l.events(MDM_EVENT_OBJECT_FAILED);
    ASSERT_EQ(nine.size(), 3u);
    EXPECT_EQ(nine[0].a, MDM_OBJECT_FAILED_OPEN);
    EXPECT_EQ(nine[0].b, 2u);
    EXPECT_EQ(nine[0].d, MDM_RC_ERR_NO_PATH);
    EXPECT_EQ(nine[1].a, MDM_OBJECT_FAILED_DATA);
    EXPECT_EQ(nine[1].b, 3u);
    EXPECT_EQ(nine[1].d, 11u);
    // The archive-side failure is told with a = MDM_OBJECT_FAILED_RECORD. It is not counted in the
    // summary, which names 2 objects.
    EXPECT_EQ(nine[2].a, MDM_OBJECT_FAILED_RECORD);
    EXPECT_EQ(nine[2].b, 4u);
    EXPECT_TRUE(l.c.log.has("2 object(s) not restored whole, first error=26")) << l.c.log.all();
    // the return-code record alone: 0
    l.io.infos = {file_info(1, "s", "o/a"), file_info(4, "missing", "o/d")};
    ASSERT_EQ(l.archive(), 0u);
    l.m.writeFails.clear();
    EXPECT_EQ(l.restore(), 0u) << l.c.log.all();
}

// Hostile tag-50 data: each object gives event 9 (a = 2), nothing is read
// past the record, and the next object is restored.
TEST(MdmListRestore, DamagedRecordsInTheStream)
{
    List l;
    l.m.files["s"] = "good";
    l.io.infos = {file_info(1, "s", "g/ok")};
    ASSERT_EQ(l.archive(), 0u);
    // The good stream; everything after its 8-byte start block is appended to each damaged object.
    const std::vector<uint8_t> good = l.io.out;
    auto o = objects_of(good);
    const std::string record = o[0].tags[0].second;
    // Encodes a value as four bytes, most significant first.
    auto word = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
    } cases[] = {
        {"length 0", {word(0) + word(6)}},
        {"length 7", {word(7) + word(6)}},
        {"length 9 of version 6", {word(9) + word(6) + "x"}},
        {"length 0xffffffff", {word(0xffffffffu) + word(6)}},
        {"no record", {}},
        {"cut record", {record.substr(0, 20)}},
        {"longer than its length", {record + "tail"}},
        {"length split over blocks, then cut", {record.substr(0, 2), record.substr(2, 30)}},
        {"field past the end", {word(14) + word(6) + word(9) + std::string("\x00\x09", 2)}},
    };
    for (auto& k : cases) {
        Stream s;
        // The damaged object is id 7 and carries a data tag "dropped". That data must never become
        // a file.
        s.block(1, 1000).block(2, 7).tag(50, k.pieces).tag(110, {"dropped"}).block(7, 0);
        // then the good object
        std::vector<uint8_t> rest(good.begin() + 8, good.end());
        s.bytes.insert(s.bytes.end(), rest.begin(), rest.end());
        l.io.input = s.bytes;
        l.m.files.erase("g/ok");
        l.ev.events.clear();
        l.c.log.lines.clear();
        EXPECT_EQ(l.restore(), 0u) << k.what << "\n" << l.c.log.all();
        EXPECT_EQ(l.m.files["g/ok"], "good") << k.what;
        // Only "s" and "g/ok" exist: nothing was created from the damaged object.
        EXPECT_EQ(l.m.files.size(), 2u) << k.what;
        auto nine = l.events(MDM_EVENT_OBJECT_FAILED);
        ASSERT_EQ(nine.size(), 1u) << k.what;
        // Each damaged record is told once, with a = 2.
        EXPECT_EQ(nine[0].a, 2u) << k.what;
    }
}

// A stream object whose record is damaged or refused, right after a stream
// object that left its file open for more: its data do not go into that
// file, which is closed with what it had. Before, a record that could not
// be decoded, one cut short or one with a refused name let the object's
// data be appended to the open file.
TEST(MdmListRestore, ARefusedRecordDoesNotContinueTheOpenFile)
{
    List l;
    l.m.files["s"] = "0123456789";
    // 6 bytes of a zone marked not last, which leaves "w/a" open for more.
    const MdmObjInfo first = segment_info(1, "s", "w/a", 0, 6, false);
    l.io.infos = {first, file_info(2, "s", "ok/../../x")};
    ASSERT_EQ(l.archive(), 0u);
    const auto sent = objects_of(l.io.out);
    ASSERT_EQ(sent.size(), 2u);
    // The first object's record, reused intact, and a record whose name climbs, which is refused.
    const std::string good = sent[0].tags[0].second, climbing = sent[1].tags[0].second;
    auto word = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    const struct {
        const char* what;
        std::string record;
    } cases[] = {
        {"field past the end", word(14) + word(6) + word(9) + std::string("\x00\x09", 2)},
        {"cut record", good.substr(0, 20)},
        {"name that climbs", climbing},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Stream t;
        // Object 1 opens "w/a" with its record and data.
        t.block(1, 1000).block(2, 1).tag(50, {good}).tag(110, {sent[0].tags[1].second}).block(7, 0);
        // Object 2 carries the case's record and the data "DROPPED". Those bytes must not be
        // appended to "w/a".
        t.block(2, 2).tag(50, {k.record}).tag(110, {"DROPPED"}).block(7, 0);
        t.block(8, 0);
        l.io.input = t.bytes;
        l.m.files.erase("w/a");
        l.m.calls.clear();
        l.ev.events.clear();
        EXPECT_EQ(l.restore(), 0u) << l.c.log.all();
        EXPECT_EQ(l.m.files["w/a"], "012345");
        // One open and one close of "w/a", with no status call in between.
        EXPECT_EQ(l.m.log(), "open w/a 0\nclose w/a\n");
        // The refused record is told once.
        EXPECT_EQ(l.events(MDM_EVENT_OBJECT_FAILED).size(), 1u);
    }
}

// ---- Buffers ---------------------------------------------------------------------

struct BufferIo : Io {
    // Bounds of the caller's data, used to check whether payload pointers lie inside it.
    const uint8_t* lo = nullptr;
    const uint8_t* hi = nullptr;
    uint32_t outside = 0; // payload calls whose data lie outside [lo, hi)
    // Payload bytes still expected from the current data block. While nonzero, consumer calls are
    // payload.
    uint32_t expectPayload = 0;
    // Header words seen so far: even-numbered words are block ids, odd-numbered words are their
    // values.
    int words = 0;
    // The id of the last block header. After id 4, the value word is taken as the payload length.
    uint32_t lastId = 0;
};

// Treats each non-payload call as starting with a 4-byte word. A data block's payload is then
// checked to point inside the caller's buffer, which shows the plain data were passed on without a
// copy. Every call is then handed to recording_consumer.
MdmRetCode pointer_checker(uint32_t tag, void* record, void** data, uint32_t count, uint32_t* done, uint32_t m)
{
    auto* io = static_cast<BufferIo*>(io_of(record));
    const auto* p = static_cast<const uint8_t*>(*data);
    if (io->expectPayload) {
        if (p < io->lo || p + count > io->hi)
            io->outside++;
        // min keeps the remaining count from wrapping when a call carries more bytes than were
        // announced.
        io->expectPayload -= std::min(io->expectPayload, count);
    } else {
        uint32_t v = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        if (io->words++ % 2 == 0)
            io->lastId = v;
        else if (io->lastId == 4)
            io->expectPayload = v;
    }
    return recording_consumer(tag, record, data, count, done, m);
}

// One buffer object received from in by DemultiplexFAMDataToBuffer without
// callbacks of the caller: the answer and the bytes handed over, which are
// freed with the call's lists.
std::pair<MdmRetCode, std::string> receive_one(Ctx& c, Io& in)
{
    // On failure, or when no buffer is returned, the data part stays empty.
    uint32_t got = 0;
    void* buffer = nullptr;
    const MdmRetCode rc = DemultiplexFAMDataToBuffer(c.ctx, nullptr, nullptr, &got, &buffer, nullptr, &in, 0,
                                                     nullptr, stream_reader, nullptr, nullptr, nullptr);
    std::string data;
    if (rc == 0 && buffer) {
        data.assign(static_cast<char*>(buffer), got);
        MdmMemFree(c.ctx, buffer);
    }
    // Frees the lists the receive call built, so the context can take the next object.
    MdmFreeInCbList(c.ctx);
    MdmFreeOutCbList(c.ctx);
    return {rc, data};
}

TEST(MdmBuffers, SendAndReceive)
{
    for (uint32_t fmt : {0u, 1u, 2u}) {
        // Sizes 0, 1 and 5 MiB plus one byte.
        for (uint32_t size : {0u, 1u, (5u << 20) + 1}) {
            SCOPED_TRACE(std::to_string(fmt) + "/" + std::to_string(size));
            Ctx c;
            std::string data(size, '\0');
            for (uint32_t i = 0; i < size; i++)
                data[i] = char((i * 7919u) >> 5);
            BufferIo io;
            io.lo = reinterpret_cast<const uint8_t*>(data.data());
            io.hi = io.lo + data.size();
            ASSERT_EQ(MultiplexBufferAsFAMData(c.ctx, nullptr, 3, fmt, size, data.data(), &io, 0, nullptr,
                                              pointer_checker),
                      0u)
                << c.log.all();
            // The no-copy check applies only to plain data; compressed payloads are built
            // elsewhere.
            if (fmt == 0) {
                EXPECT_EQ(io.outside, 0u);
            }
            auto objs = objects_of(io.out);
            ASSERT_EQ(objs.size(), 1u);
            // The tag number is 110 plus the format: 110, 111 or 112.
            EXPECT_EQ(objs[0].tags[0].first, 110u + fmt);
            // An empty buffer gives a fixed stream in which the data tag has no data block.
            if (size == 0) { // a data tag without a data block
                EXPECT_EQ(hex(io.out), "00 00 00 01 00 00 03 e8 00 00 00 02 00 00 00 03 00 00 00 03 00 00 00 " +
                                           hex({uint8_t(110 + fmt)}) +
                                           " 00 00 00 05 00 00 00 00 00 00 00 06 00 00 00 00 00 00 00 07 00 00 "
                                           "00 00 00 00 00 08 00 00 00 00");
            }
            MdmFreeInCbList(c.ctx);
            MdmFreeOutCbList(c.ctx);
            Io in;
            in.input = io.out;
            in.maxPiece = 70000;
            uint32_t got = size;
            void* buffer = nullptr;
            uint32_t allocated = 0;
            ASSERT_EQ(DemultiplexFAMDataToBuffer(c.ctx, nullptr, nullptr, &got, &buffer, &allocated, &in, 0,
                                                 nullptr, stream_reader, nullptr, nullptr, nullptr),
                      0u)
                << c.log.all();
            EXPECT_EQ(got, size);
            // The buffer handed over may be larger than the data.
            EXPECT_GE(allocated, got);
            EXPECT_EQ(std::string(static_cast<char*>(buffer), got), data);
            // The caller owns the returned buffer and frees it with the context.
            MdmMemFree(c.ctx, buffer);
        }
    }
}

// A stream reader that lends the caller its own bytes: the whole request in
// one answer, no copy.
MdmRetCode lending_stream_reader(uint32_t, void* record, void** data, uint32_t count, uint32_t* done, uint32_t)
{
    Io* io = io_of(record);
    // Bounded by the input that remains. *data points into the Io's own vector, which must stay
    // unchanged until the library has used the bytes.
    size_t n = std::min<size_t>(count, io->input.size() - io->inputPos);
    *data = io->input.data() + io->inputPos;
    io->inputPos += n;
    *done = static_cast<uint32_t>(n);
    return MDM_RC_OK;
}

TEST(MdmBuffers, ReceivedFromAReaderThatLendsItsBytes)
{
    for (uint32_t size : {1u, 4096u, 300000u}) {
        SCOPED_TRACE(size);
        Ctx c;
        std::string data(size, '\0');
        for (uint32_t i = 0; i < size; i++)
            data[i] = char('a' + i % 23);
        Io io;
        ASSERT_EQ(MultiplexBufferAsFAMData(c.ctx, nullptr, 5, 0, size, data.data(), &io, 0, nullptr,
                                          recording_consumer),
                  0u);
        MdmFreeInCbList(c.ctx);
        MdmFreeOutCbList(c.ctx);
        Io in;
        in.input = io.out;
        uint32_t got = 0;
        void* buffer = nullptr;
        uint32_t allocated = 0;
        ASSERT_EQ(DemultiplexFAMDataToBuffer(c.ctx, nullptr, nullptr, &got, &buffer, &allocated, &in, 0, nullptr,
                                             lending_stream_reader, nullptr, nullptr, nullptr),
                  0u)
            << c.log.all();
        // Every size must come back whole, even though the reader answers each request in one
        // piece without copying.
        ASSERT_EQ(got, size);
        EXPECT_EQ(std::string(static_cast<char*>(buffer), got), data);
        MdmMemFree(c.ctx, buffer);
    }
}

TEST(MdmBuffers, InternalBufferHandedOver)
{
    Ctx c;
    Io io;
    const std::string data = "payload";
    ASSERT_EQ(MultiplexBufferAsFAMData(c.ctx, nullptr, 1, 0, 7, data.data(), &io, 0, nullptr, recording_consumer),
              0u);
    MdmFreeInCbList(c.ctx);
    MdmFreeOutCbList(c.ctx);
    void* before = nullptr;
    uint32_t beforeSize = 0;
    // The context's current buffer before the receive call.
    MdmGetCurrentBuffer(c.ctx, &before, &beforeSize);
    Io in;
    in.input = io.out;
    uint32_t got = 0;
    void* buffer = nullptr;
    ASSERT_EQ(DemultiplexFAMDataToBuffer(c.ctx, nullptr, nullptr, &got, &buffer, nullptr, &in, 0, nullptr,
                                         stream_reader, nullptr, nullptr, nullptr),
              0u);
    // The data are handed over in the context's own buffer. The context then takes a new one of
    // MDM_DEFAULT_BUFFER_SIZE, and the caller frees the old one.
    EXPECT_EQ(buffer, before);
    void* after = nullptr;
    uint32_t afterSize = 0;
    MdmGetCurrentBuffer(c.ctx, &after, &afterSize);
    EXPECT_NE(after, before);
    EXPECT_EQ(afterSize, MDM_DEFAULT_BUFFER_SIZE);
    MdmMemFree(c.ctx, buffer);
}

struct Pool {
    std::vector<void*> given;
    MdmContext* ctx;
    // Allocates wanted bytes, or 16 when wanted is 0, from the context, and records each buffer in
    // order.
    static MdmRetCode cb(void* user, void** buffer, uint32_t* size, uint32_t wanted)
    {
        auto* p = static_cast<Pool*>(user);
        uint32_t n = wanted ? wanted : 16;
        *buffer = MdmMemAlloc(p->ctx, n);
        *size = n;
        p->given.push_back(*buffer);
        return 0;
    }
};

TEST(MdmBuffers, BuffersOfTheCallersCallback)
{
    for (uint32_t fmt : {0u, 2u}) {
        Ctx c;
        Io io;
        const std::string data(200000, 'q');
        ASSERT_EQ(MultiplexBufferAsFAMData(c.ctx, nullptr, 1, fmt, uint32_t(data.size()), data.data(), &io, 0,
                                          nullptr, recording_consumer),
                  0u);
        MdmFreeInCbList(c.ctx);
        MdmFreeOutCbList(c.ctx);
        Pool pool{{}, c.ctx};
        Io in;
        in.input = io.out;
        // Set to the expected size before the call.
        uint32_t got = uint32_t(data.size());
        void* buffer = nullptr;
        ASSERT_EQ(DemultiplexFAMDataToBuffer(c.ctx, nullptr, nullptr, &got, &buffer, nullptr, &in, 0, nullptr,
                                             stream_reader, nullptr, Pool::cb, &pool),
                  0u)
            << c.log.all();
        EXPECT_EQ(std::string(static_cast<char*>(buffer), got), data);
        // The context holds the callback's last buffer now; plain data
        // lie in the first one it gave.
        ASSERT_GE(pool.given.size(), 2u);
        if (fmt == 0) {
            EXPECT_EQ(buffer, pool.given[0]);
        }
        void* current = nullptr;
        uint32_t size = 0;
        MdmGetCurrentBuffer(c.ctx, &current, &size);
        EXPECT_EQ(current, pool.given.back());
        MdmMemFree(c.ctx, buffer);
    }
}

TEST(MdmBuffers, Refusals)
{
    Ctx c;
    Io io;
    // Format 3 is refused with 10.
    EXPECT_EQ(MultiplexBufferAsFAMData(c.ctx, nullptr, 1, 3, 1, "x", &io, 0, nullptr, recording_consumer), 10u);
    // Tags without a writer for a buffer.
    for (uint32_t tag : {113u, 114u, 115u, 100u}) {
        Stream s;
        s.block(1, 1000).block(2, 1).tag(tag, {"abc"}).block(7, 0).block(8, 0);
        Io in;
        in.input = s.bytes;
        uint32_t got = 0;
        void* buffer = nullptr;
        EXPECT_EQ(DemultiplexFAMDataToBuffer(c.ctx, nullptr, nullptr, &got, &buffer, nullptr, &in, 0, nullptr,
                                             stream_reader, nullptr, nullptr, nullptr),
                  0x7fffffffu)
            << tag;
        EXPECT_TRUE(c.log.has("No callback defined to read current stream (tag=" + std::to_string(tag) + ")"));
        // The lists are freed after each refused call before the next one.
        MdmFreeInCbList(c.ctx);
        MdmFreeOutCbList(c.ctx);
    }
    // Data that would pass 4 GiB - 1 in all: the block is refused before
    // anything is read or copied (the fill offset is set near the end).
    Stream s;
    // A 3-byte data block and then a 0x300 (768-byte) one.
    s.block(1, 1000).block(2, 1).block(3, 110).data("abc").data(std::string(0x300, 'x')).block(5, 0);
    struct Bump : Io {
        MdmContext* ctx;
    } in;
    in.ctx = c.ctx;
    in.input = s.bytes;
    auto reader = [](uint32_t t, void* r, void** d, uint32_t n, uint32_t* done, uint32_t m) -> MdmRetCode {
        auto* b = static_cast<Bump*>(io_of(r));
        // After four 8-byte headers and the first 3 payload bytes, the fill offset is moved to
        // 0xfffffe00. Adding the next block's 0x300 bytes would give 0x100000100, past 4 GiB - 1,
        // so that block is refused.
        if (b->inputPos == 8 * 4 + 3) // after the first payload
            b->ctx->bufOffset = 0xfffffe00u;
        return stream_reader(t, r, d, n, done, m);
    };
    uint32_t got = 0;
    void* buffer = nullptr;
    EXPECT_EQ(DemultiplexFAMDataToBuffer(c.ctx, nullptr, nullptr, &got, &buffer, nullptr, &in, 0, nullptr, +reader,
                                         nullptr, nullptr, nullptr),
              0x7fffffffu);
    EXPECT_TRUE(c.log.has("Invalid data block length=768")) << c.log.all();
    MdmFreeInCbList(c.ctx);
    MdmFreeOutCbList(c.ctx);
}

// One object's data reach a buffer through one road: plain data stay in
// the internal buffer, compressed data are collected by the pipeline. A
// stream that sends both for one object is refused; before, the plain
// bytes were counted into a buffer that did not hold them (a size past
// the memory handed over) or dropped.
TEST(MdmBuffers, DataOfOneObjectInTwoFormatsAreRefused)
{
    Ctx c;
    Io io;
    // Format 1 sends "ab" under tag 111. Those bytes serve as a valid compressed payload below.
    ASSERT_EQ(MultiplexBufferAsFAMData(c.ctx, nullptr, 1, 1, 2, "ab", &io, 0, nullptr, recording_consumer), 0u);
    MdmFreeInCbList(c.ctx);
    MdmFreeOutCbList(c.ctx);
    auto sent = objects_of(io.out);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].tags[0].first, 111u);
    const std::string packed = sent[0].tags[0].second;
    // Longer than the default buffer by 1000 bytes, so plain data cannot fit into it unnoticed.
    const std::string plain(MDM_DEFAULT_BUFFER_SIZE + 1000, 'p');
    const struct {
        const char* name;
        std::vector<std::pair<uint32_t, std::string>> tags;
    } cases[] = {
        {"compressed, then plain", {{111, packed}, {110, plain}}},
        {"plain, then compressed", {{110, "abc"}, {111, packed}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Stream s;
        s.block(1, 1000).block(2, 1);
        for (const auto& t : k.tags)
            s.tag(t.first, {t.second});
        s.block(7, 0).block(8, 0);
        Io in;
        in.input = s.bytes;
        uint32_t got = 0;
        void* buffer = nullptr;
        uint32_t allocated = 0;
        const MdmRetCode rc = DemultiplexFAMDataToBuffer(c.ctx, nullptr, nullptr, &got, &buffer, &allocated,
                                                         &in, 0, nullptr, stream_reader, nullptr, nullptr, nullptr);
        // Any order of the two formats in one object must fail and hand over no buffer.
        EXPECT_NE(rc, 0u) << "got " << got << " bytes in " << allocated;
        EXPECT_EQ(buffer, nullptr);
        if (rc == 0)
            MdmMemFree(c.ctx, buffer);
        MdmFreeInCbList(c.ctx);
        MdmFreeOutCbList(c.ctx);
    }
    // The pipeline's writer itself, after plain bytes were counted: it
    // does not start a collector of its own that would leave them out.
    {
        // A buffer handle that already counts 3 plain bytes, with no buffer of its own.
        MdmBufferHandle bh{};
        bh.kind = MDM_HANDLE_BUFFER;
        bh.count = 3;
        MdmCallbackRecord rec{c.ctx, reinterpret_cast<MdmInternalHandle*>(&bh), nullptr};
        std::string block(10, 'z');
        uint64_t written = 0;
        void* freed[1] = {nullptr};
        uint32_t count = 0;
        // The write is refused, and count and buffer stay as they were.
        EXPECT_NE(MdmBufferBmmWriteData(&rec, block.data(), block.size(), &written, 0, 0, freed, &count), 0);
        EXPECT_EQ(written, 0u);
        EXPECT_EQ(bh.count, 3u);
        EXPECT_EQ(bh.buffer, nullptr);
        if (bh.buffer)
            MdmMemFree(c.ctx, bh.buffer);
    }
    // Either road alone still works on the same context.
    for (uint32_t fmt : {0u, 1u}) {
        Io out;
        ASSERT_EQ(MultiplexBufferAsFAMData(c.ctx, nullptr, 2, fmt, uint32_t(plain.size()), plain.data(), &out, 0,
                                          nullptr, recording_consumer),
                  0u);
        MdmFreeInCbList(c.ctx);
        MdmFreeOutCbList(c.ctx);
        Io in;
        in.input = out.out;
        EXPECT_EQ(receive_one(c, in), std::make_pair(MdmRetCode(0), plain)) << c.log.all();
    }
}

size_t g_reallocs;
// Counts every reallocation the module makes, so the collector's growth can be measured.
void* counting_realloc(void* p, size_t n)
{
    g_reallocs++;
    return realloc(p, n);
}

// The pipeline collector of a received buffer grows geometrically, and
// refuses to pass 4 GiB - 1 bytes (its count is 32-bit) before copying.
TEST(MdmBuffers, PipelineCollectorGrowthAndItsBound)
{
    MdmContext* ctx = nullptr;
    uint32_t version = 0;
    // The module is built on counting_realloc, so every growth of the collector is counted.
    ASSERT_EQ(MdmInitModule(malloc, counting_realloc, free, &ctx, &version), 0u);
    LogRecorder log;
    MdmSetLogCb(ctx, LogRecorder::cb, &log);
    MdmBufferHandle bh{};
    bh.kind = MDM_HANDLE_BUFFER;
    MdmCallbackRecord rec{ctx, reinterpret_cast<MdmInternalHandle*>(&bh), nullptr};
    std::string block(1000, 'b');
    g_reallocs = 0;
    uint64_t expected = 0;
    // 2000 writes of 1000 bytes. Each write reports the whole block written and hands the block
    // back through freed with count 1.
    for (int i = 0; i < 2000; i++) {
        // The first byte of each block is its index, so the order of the blocks can be checked.
        block[0] = char(i);
        uint64_t written = 0;
        void* freed[1] = {nullptr};
        uint32_t count = 0;
        ASSERT_EQ(MdmBufferBmmWriteData(&rec, block.data(), block.size(), &written, 0, 0, freed, &count), 0);
        ASSERT_EQ(written, block.size());
        ASSERT_EQ(count, 1u);
        ASSERT_EQ(freed[0], block.data());
        expected += block.size();
    }
    EXPECT_EQ(bh.count, expected);
    // Block 1999 starts at offset 1999000, and its first byte is 1999 & 0xff, 207.
    EXPECT_EQ(static_cast<uint8_t>(bh.buffer[1999 * 1000]), uint8_t(1999 & 0xff));
    // Geometric growth keeps the number of reallocations small. Growth by one block at a time
    // would need about 2000.
    EXPECT_LE(g_reallocs, 8u); // 2,000 blocks from one buffer size: doublings only
    // Near the bound: refused with 2, nothing copied or reallocated.
    bh.count = 0xfffffc00u;
    bh.capacity = 0xfffffc00u;
    const size_t before = g_reallocs;
    uint64_t written = 7;
    void* freed[1] = {nullptr};
    uint32_t count = 9;
    // Refused with 2. written and count are set to 0, and no reallocation happens.
    EXPECT_EQ(MdmBufferBmmWriteData(&rec, block.data(), 0x400 + 1, &written, 0, 0, freed, &count), 2);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(g_reallocs, before);
    EXPECT_TRUE(log.contains("Unable to allocate ")) << log.all();
    MdmMemFree(ctx, bh.buffer);
    MdmCloseModule(&ctx);
}

TEST(MdmEnvelopes, PhasesAndOneSessionAroundObjects)
{
    Ctx c;
    Io io;
    // Phase 8 cannot come first, and phase 5 is refused as well. Phase 1 starts the envelope and
    // cannot be repeated, because the context is then in phase 2.
    EXPECT_EQ(MultiplexObjectListEnvelop(c.ctx, 8, recording_consumer, &io, nullptr, nullptr), 13u);
    EXPECT_TRUE(c.log.has("Unable to mode form Phase 0 to Phase 8"));
    EXPECT_EQ(MultiplexObjectListEnvelop(c.ctx, 5, recording_consumer, &io, nullptr, nullptr), 13u);
    ASSERT_EQ(MultiplexObjectListEnvelop(c.ctx, 1, recording_consumer, &io, nullptr, nullptr), 0u);
    EXPECT_EQ(MultiplexObjectListEnvelop(c.ctx, 1, recording_consumer, &io, nullptr, nullptr), 13u);
    EXPECT_TRUE(c.log.has("Unable to mode form Phase 2 to Phase 1"));
    // Two buffer objects inside the one envelope.
    for (const char* d : {"first", "second"}) {
        ASSERT_EQ(MultiplexBufferAsFAMData(c.ctx, nullptr, 1, 0, uint32_t(strlen(d)), d, &io, 0, nullptr,
                                          recording_consumer),
                  0u);
        MdmFreeInCbList(c.ctx);
        MdmFreeOutCbList(c.ctx);
    }
    ASSERT_EQ(MultiplexObjectListEnvelop(c.ctx, 8, recording_consumer, &io, nullptr, nullptr), 0u);
    auto objs = objects_of(io.out);
    ASSERT_EQ(objs.size(), 2u);
    int starts = 0, ends = 0;
    // Walks 8-byte headers: the id from the fourth byte and the value big-endian. The payload is
    // skipped after id 4. The walk counts one start block and one end block for the whole
    // envelope.
    for (size_t i = 0; i + 8 <= io.out.size();) {
        uint32_t id = uint32_t(io.out[i + 3]);
        uint32_t v = uint32_t(io.out[i + 4]) << 24 | uint32_t(io.out[i + 5]) << 16 | uint32_t(io.out[i + 6]) << 8 |
                     io.out[i + 7];
        starts += id == 1;
        ends += id == 8;
        i += 8 + (id == 4 ? v : 0);
    }
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(ends, 1);

    // Reading it back: two objects, then the end.
    Ctx r;
    Io in;
    in.input = io.out;
    // The reading side keeps the same order: phase 8 is refused before phase 1, and phase 1 only
    // once.
    EXPECT_EQ(DemultiplexObjectListEnvelop(r.ctx, 8, stream_reader, &in, nullptr, nullptr), 13u);
    ASSERT_EQ(DemultiplexObjectListEnvelop(r.ctx, 1, stream_reader, &in, nullptr, nullptr), 0u);
    EXPECT_EQ(DemultiplexObjectListEnvelop(r.ctx, 1, stream_reader, &in, nullptr, nullptr), 13u);
    for (const char* d : {"first", "second"})
        EXPECT_EQ(receive_one(r, in), std::make_pair(MdmRetCode(0), std::string(d))) << r.log.all();
    // With both objects read, a further receive answers 20.
    EXPECT_EQ(receive_one(r, in).first, 20u);
    // The envelope is then closed with phase 8, which answers 0.
    EXPECT_EQ(DemultiplexObjectListEnvelop(r.ctx, 8, stream_reader, &in, nullptr, nullptr), 0u);
}

} // namespace
