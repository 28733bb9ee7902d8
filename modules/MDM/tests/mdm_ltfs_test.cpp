// The LTFS writer on hand-made native streams into an index made here: the
// places it enters, directories, short files, escaped names, permission
// streams, link targets, full media and refusals. The entries are read back
// through the LTFS library's flat functions and its index document.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zel/ltfs/LtfsIndexApi.h"
#include "mdm_ltfs.h"
#include "mdm_objects.h"
#include "zel/win/names.h"

namespace {

// The caller's side: media of a fixed capacity, the position record and the
// index, and every event.
struct Tape {
    std::vector<std::string> media{""};
    std::vector<MdmWriterEvent> events;
    MdmLtfsPosition pos{};
    std::vector<uint64_t> starts{7, 40, 90}; // start block of each medium
    uint64_t capacity = UINT64_MAX;          // of the first medium: a write passing it answers 11
    uint32_t piece = UINT32_MAX;             // largest count written
    MdmRetCode positioning = MDM_RC_ERR_NO_SPACE;
    bool reserve = false; // the medium refused: what follows is its reserve
    bool noHandle = false;
    int failAt = -1, calls = 0; // the write call that fails with 3
    std::string barcode = "BC1";

    std::string& out() { return media.back(); }
    static MdmRetCode write(void* u, uint32_t, uint64_t, const void* d, uint32_t size, uint32_t* n, uint32_t)
    {
        auto* t = static_cast<Tape*>(u);
        *n = 0;
        if (size == 0)
            return t->positioning;
        if (t->calls++ == t->failAt)
            return 3;
        if (!t->reserve && t->media.size() == 1 && t->out().size() + size > t->capacity) {
            if (t->out().size() < t->capacity && t->piece != UINT32_MAX) {
                size = uint32_t(t->capacity - t->out().size());
            } else {
                t->reserve = true;
                return MDM_RC_ERR_NO_SPACE;
            }
        }
        *n = std::min(size, t->piece);
        t->out().append(static_cast<const char*>(d), *n);
        return MDM_RC_OK;
    }
    static MdmRetCode event(void* u, MdmWriterEvent* e, MdmWriterEvent*, MdmInternalHandle*)
    {
        auto* t = static_cast<Tape*>(u);
        if (e->type == MDM_WEVENT_LTFS_HANDLE && !t->noHandle) {
            t->pos.startBlock = t->starts[std::min(t->media.size() - 1, t->starts.size() - 1)];
            e->extra = uint64_t(uintptr_t(&t->pos));
        }
        if (e->type == MDM_WEVENT_BARCODE_REQUEST)
            e->extra = uint64_t(uintptr_t(t->barcode.c_str()));
        if (e->type == MDM_WEVENT_RESTART_STREAM) {
            t->media.emplace_back();
            t->reserve = false;
        }
        t->events.push_back(*e);
        return MDM_RC_OK;
    }
    size_t count_of(uint16_t kind) const
    {
        return size_t(std::count_if(events.begin(), events.end(), [&](auto& e) { return e.type == kind; }));
    }
    std::vector<uint16_t> kinds() const
    {
        std::vector<uint16_t> k;
        for (auto& e : events)
            k.push_back(e.type);
        return k;
    }
};

int xml_append(void* context, const char* buffer, int len)
{
    static_cast<std::string*>(context)->append(buffer, size_t(len));
    return len;
}

int xml_close(void*)
{
    return 0;
}

struct LtfsRun {
    std::unique_ptr<Ctx> own; // none when the run shares a context
    Ctx& c;
    Io io;
    EventRecorder ev;
    Tape t;
    Ltfs_Index* index = nullptr;
    MdmRetCode rc = 0;
    LtfsRun(const std::vector<uint8_t>& stream, uint32_t block = 4096, std::function<void(Tape&)> setup = nullptr,
            uint32_t sessionType = 0, Ctx* shared = nullptr)
        : own(shared ? nullptr : new Ctx), c(shared ? *shared : *own)
    {
        LtfsCreateIndex(&index, nullptr, nullptr, "0b7e4c52-1d3a-4f8e-a6b9-2c5d7e9f0a13", "test", 0, nullptr, nullptr,
                        nullptr);
        t.pos.index = index;
        t.pos.partition = 1;
        io.input = stream;
        if (setup)
            setup(t);
        rc = DemultiplexObjectListToLtfs(c.ctx, nullptr, sessionType, 3, nullptr, &io, 0, nullptr, stream_reader,
                                         nullptr, EventRecorder::cb, &ev, Tape::write, &t, Tape::event, &t, block,
                                         nullptr);
    }
    ~LtfsRun() { LtfsIndexDelete(&index); }
    LtfsObjInfo stat(const std::string& path, LtfsRetCode* r = nullptr)
    {
        LtfsObjInfo info{};
        LtfsRetCode got = LtfsIndexStatObj(index, path.c_str(), &info);
        if (r)
            *r = got;
        return info;
    }
    // The value of an extended attribute of the file entry named `name`
    // ("-" when it has none).
    std::string xattr(const std::string& name, const std::string& key)
    {
        std::string doc;
        LtfsIndexWrite(index, &doc, xml_append, xml_close);
        size_t at = doc.find("<name>" + name + "</name>");
        if (at == std::string::npos)
            return "no entry";
        size_t begin = doc.rfind("<file>", at), end = doc.find("</file>", at);
        std::string file = doc.substr(begin, end - begin);
        size_t k = file.find("<key>" + key + "</key>");
        if (k == std::string::npos)
            return "-";
        size_t v = file.find('>', file.find("<value", k)) + 1;
        return file.substr(v, file.find("</value>", v) - v);
    }
};

// One record of an alternate-streams buffer: the 36-byte big-endian header,
// the name and the data; `declared` overrides the data length written.
std::string stream_record(uint32_t id, const std::string& data, uint32_t version = 1,
                          uint64_t declared = UINT64_MAX, const std::string& name = "")
{
    return B().u32(version).u32(1).u32(id).u32(0).u32(100).u32(0).u32(uint32_t(name.size()))
               .u64(declared == UINT64_MAX ? data.size() : declared).raw(name).raw(data).v;
}

} // namespace

// The layout's example: a 10-byte file with a 100-byte alternate-streams
// buffer from start block 7 at block size 4096.
TEST(MdmLtfs, PlacesOfRunsAndData)
{
    Obj o;
    o.name = "f";
    o.size = 10;
    std::string alt = stream_record(4, std::string(64, 's'));
    ASSERT_EQ(alt.size(), 100u);
    LtfsRun r(session({{o.record(), {{100, alt}, {110, "0123456789"}}}}));
    ASSERT_EQ(r.rc, 0u) << r.c.log.all();
    ASSERT_EQ(r.t.media.size(), 1u);
    EXPECT_EQ(r.t.out(), alt + "0123456789" + std::string(4096 - 110, '\0'));
    LtfsObjInfo info = r.stat("/f");
    ASSERT_EQ(info.kind, LTFS_OBJ_FILE);
    EXPECT_EQ(info.length, 10u);
    ASSERT_EQ(info.u.extentCount, 1u);
    EXPECT_EQ(info.extents[0].partition, 1u);
    EXPECT_EQ(info.extents[0].startBlock, 7u);
    EXPECT_EQ(info.extents[0].byteOffset, 100u);
    EXPECT_EQ(info.extents[0].byteCount, 10u);
    EXPECT_EQ(r.xattr("f", "ZEL.int.altStrm.part"), "b");
    EXPECT_EQ(r.xattr("f", "ZEL.int.altStrm.lpos"), "7");
    EXPECT_EQ(r.xattr("f", "ZEL.int.altStrm.off"), "0");
    EXPECT_EQ(r.xattr("f", "ZEL.int.altStrm.size"), "100");
    std::vector<uint16_t> want = {MDM_WEVENT_LTFS_HANDLE, MDM_WEVENT_START_STREAM, MDM_WEVENT_BARCODE_REQUEST,
                                  MDM_WEVENT_LTFS_HANDLE, MDM_WEVENT_WRITE_HEADER, MDM_WEVENT_START_OBJECT,
                                  MDM_WEVENT_WRITE_ALT_STREAMS, MDM_WEVENT_START_DATA, MDM_WEVENT_END_DATA,
                                  MDM_WEVENT_END_OBJECT, MDM_WEVENT_END_STREAM, MDM_WEVENT_COMMIT_OFFSET,
                                  MDM_WEVENT_BLOCK_PADDING};
    EXPECT_EQ(r.t.kinds(), want);
    EXPECT_EQ(r.t.events[5].value, 110u); // START OBJECT: size and run
    EXPECT_EQ(r.t.events[12].value, 4096u - 110u);
    uint32_t dataModified = 0, indexModified = 0;
    LtfsIndexGetStatus(r.index, &dataModified, &indexModified);
    EXPECT_EQ(dataModified, 1u);
}

TEST(MdmLtfs, BlockSizes)
{
    Obj o;
    o.size = 5;
    auto stream = session({{o.record(), {{110, "12345"}}}});
    struct {
        uint32_t block;
        MdmRetCode rc;
    } table[] = {{0, 13}, {512, 13}, {4095, 13}, {4096, 0}, {5000, 0}, {65536, 0}};
    for (auto& c : table) {
        LtfsRun r(stream, c.block);
        EXPECT_EQ(r.rc, c.rc) << c.block;
        if (c.rc) {
            EXPECT_TRUE(r.c.log.has("Invalid block size: " + std::to_string(c.block) + " (minimum supported is 4096)"));
            EXPECT_TRUE(r.t.events.empty());
        } else {
            EXPECT_EQ(r.t.out().size() % c.block, 0u) << c.block;
        }
    }
}

// Directories are made by the index with their files: a directory entered
// as a file would refuse every file below it.
TEST(MdmLtfs, DirectoriesEmptyAndShortFiles)
{
    Obj dir, dir2, f, g, empty, shorter;
    dir.name = "d";
    dir.type = 2;
    dir.size = 0;
    dir2 = dir;
    dir2.name = "d2/";
    f.name = "d/f";
    g.name = "d2/g";
    empty.name = "empty";
    empty.size = 0;
    shorter.name = "d/short";
    shorter.size = 20;
    LtfsRun r(session({{dir.record(), {}},
                       {f.record(), {{110, "abcde"}}},
                       {dir2.record(), {{110, ""}}},
                       {g.record(), {{110, "vwxyz"}}},
                       {empty.record(), {{110, ""}}},
                       {shorter.record(), {{110, "0123456789"}}}}));
    ASSERT_EQ(r.rc, 0u) << r.c.log.all();
    EXPECT_EQ(r.t.count_of(MDM_WEVENT_CANCEL_STREAM), 0u) << r.c.log.all();
    EXPECT_FALSE(r.c.log.contains("is not a directory")) << r.c.log.all();
    EXPECT_EQ(r.stat("/d").kind, LTFS_OBJ_DIRECTORY);
    EXPECT_EQ(r.stat("/d2").kind, LTFS_OBJ_DIRECTORY);
    for (auto path : {"/d/f", "/d2/g"}) {
        LtfsObjInfo i = r.stat(path);
        EXPECT_EQ(i.kind, LTFS_OBJ_FILE) << path;
        EXPECT_EQ(i.length, 5u) << path;
    }
    LtfsObjInfo e = r.stat("/empty");
    EXPECT_EQ(e.kind, LTFS_OBJ_FILE);
    EXPECT_EQ(e.length, 0u);
    LtfsObjInfo s = r.stat("/d/short");
    EXPECT_EQ(s.length, 10u);
    EXPECT_TRUE(r.c.log.has("File size has changed: read 10  bytes, 20 expected. The file size will be updated to 10"))
        << r.c.log.all();
    EXPECT_EQ(r.t.out().substr(0, 20), "abcdevwxyz0123456789");
    EXPECT_EQ(r.t.count_of(MDM_WEVENT_START_OBJECT), 6u);
    EXPECT_EQ(r.t.count_of(MDM_WEVENT_END_OBJECT), 6u);
}

// Permission streams become attributes of the entry under the path it was
// added with (escaped names included), each exactly its data, and the walk
// ends after the counts of its kind.
TEST(MdmLtfs, PermissionStreams)
{
    struct Case {
        const char* name;    // field 9
        const char* entry;   // name of the entry in the index
        std::string alt;
        std::vector<std::pair<const char*, const char*>> want; // attribute, value ("-": none)
        const char* warning;
    };
    const std::string other = stream_record(4, "zz", 1, UINT64_MAX, "named");
    Case cases[] = {
        {"a\x01" "b/c\x02" "d", "c#x02d", other + stream_record(109, "acl-one") + stream_record(213, "0644"),
         {{"ltfs.permissions.ntfsacl", "acl-one"}, {"ltfs.permissions.unix", "-"}}, nullptr},
        {"p/q", "q",
         stream_record(211, "n4") + stream_record(212, "px") + stream_record(213, "ux") + stream_record(109, "nt"),
         {{"ltfs.permissions.nfsv4acl", "n4"}, {"ltfs.permissions.posixacl", "px"},
          {"ltfs.permissions.unix", "ux"}, {"ltfs.permissions.ntfsacl", "-"}},
         nullptr},
        {"r", "r", stream_record(311, "p3") + other + stream_record(312, "u3") + stream_record(109, "nt"),
         {{"ltfs.permissions.posixacl", "p3"}, {"ltfs.permissions.unix", "u3"}, {"ltfs.permissions.ntfsacl", "-"}},
         nullptr},
        {"s", "s", stream_record(213, "u5") + stream_record(109, "abcde", 1, 1000),
         {{"ltfs.permissions.unix", "u5"}, {"ltfs.permissions.ntfsacl", "-"}},
         "Damaged alternate stream record, stream not added to Index"},
        {"v", "v", stream_record(109, "nt", 2), {{"ltfs.permissions.ntfsacl", "-"}},
         "Invalid alt stream header version=2, stream not added to Index"},
    };
    for (auto& c : cases) {
        Obj o;
        o.name = c.name;
        o.size = 3;
        LtfsRun r(session({{o.record(), {{100, c.alt}, {110, "xyz"}}}}));
        ASSERT_EQ(r.rc, 0u) << r.c.log.all();
        EXPECT_EQ(r.t.count_of(MDM_WEVENT_CANCEL_STREAM), 0u) << c.entry;
        EXPECT_EQ(r.xattr(c.entry, "ZEL.int.altStrm.size"), std::to_string(c.alt.size())) << c.entry;
        for (auto& [key, value] : c.want)
            EXPECT_EQ(r.xattr(c.entry, key), value) << c.entry << " " << key << "\n" << r.c.log.all();
        if (c.warning) {
            EXPECT_TRUE(r.c.log.has(c.warning)) << r.c.log.all();
            EXPECT_TRUE(r.c.log.has("Unable to retrieve Permissions alt streams, error=13")) << r.c.log.all();
        }
        EXPECT_FALSE(r.c.log.contains("unable to add acl attr")) << r.c.log.all();
    }
}

TEST(MdmLtfs, LinkTargets)
{
    struct {
        const char *source, *moved, *target, *want;
    } table[] = {
        {"/old/root/dir/link", "/new/place/dir/link", "/old/root/x", "/new/place/x"},
        {"/old/root/dir/link", "/new/place/dir/link", "/elsewhere/y", "/elsewhere/y"},
        {"/old/root/dir/link", "new/place/dir/link", "/old/root/dir/z", "/new/place/dir/z"},
        {"/old/root/dir/link", "/new/place/dir/link", "/old/rootless/x", "/old/rootless/x"},
        {"/a/link", "/a/link", "/a/x", "/a/x"},
        {"/a/link", "/b/link", "x", "x"},
        {"/a/link", "/b/link", "../up", "../up"},
        {"C:\\old\\dir\\link", "new/dir/link", "C:\\old\\x", "/new/x"},
    };
    for (auto& c : table) {
        std::string out;
        ASSERT_TRUE(MdmLtfsComposeLinkTarget(c.source, c.moved, c.target, &out));
        EXPECT_EQ(out, c.want) << c.source << " " << c.moved << " " << c.target;
    }
    std::string out;
    EXPECT_FALSE(MdmLtfsComposeLinkTarget(nullptr, "a", "b", &out));
    EXPECT_FALSE(MdmLtfsComposeLinkTarget("a", "b", nullptr, &out));

    Obj l;
    l.name = "new/place/dir/link";
    l.storage = "/old/root/dir/link";
    l.type = 3;
    l.size = 0;
    l.link = "/old/root/x";
    std::string alt = stream_record(4, "meta");
    LtfsRun r(session({{l.record(), {{100, alt}}}}));
    ASSERT_EQ(r.rc, 0u) << r.c.log.all();
    LtfsObjInfo i = r.stat("/new/place/dir/link");
    ASSERT_EQ(i.kind, LTFS_OBJ_SYMLINK) << r.c.log.all();
    EXPECT_STREQ(i.u.target, "/new/place/x");
    EXPECT_EQ(r.xattr("link", "ZEL.int.altStrm.size"), std::to_string(alt.size()));
    EXPECT_EQ(r.t.out().substr(0, alt.size()), alt);
}

// A full medium in a file's data: the piece on the full medium is entered
// at its place, the rest as the next piece on the next medium. Also when the
// medium fills at the first write of a later piece.
TEST(MdmLtfs, FullMediumSplitsAFile)
{
    Obj o;
    o.name = "dir/big";
    o.size = 3000;
    const std::string a(1000, 'A'), b(1000, 'B'), c(1000, 'C');
    auto stream = session({{o.record(), {{110, a + b + c}}}});
    auto piecewise = session({{o.record(), {{110, a}}}}); // replaced below: three pieces of one tag
    {
        Stream s;
        s.block(1, 1000).block(2, 1).tag(50, {o.record()}).tag(110, {a, b, c}).block(7, 0).block(8, 0);
        piecewise = s.bytes;
    }
    struct {
        std::vector<uint8_t> stream;
        uint64_t capacity;
        uint32_t piece;
        uint64_t first;
    } cases[] = {
        {stream, 800, 600, 800},     // a call of the piece took bytes first
        {piecewise, 1000, UINT32_MAX, 1000}, // the medium fills at a piece's first write
    };
    for (auto& k : cases) {
        LtfsRun r(k.stream, 4096, [&](Tape& t) {
            t.capacity = k.capacity;
            t.piece = k.piece;
        });
        ASSERT_EQ(r.rc, 0u) << r.c.log.all();
        ASSERT_EQ(r.t.media.size(), 2u);
        EXPECT_EQ(r.t.count_of(MDM_WEVENT_CANCEL_STREAM), 0u);
        LtfsObjInfo p1 = r.stat("/dir/big.part1");
        ASSERT_EQ(p1.kind, LTFS_OBJ_FILE) << r.c.log.all();
        EXPECT_EQ(p1.length, k.first);
        EXPECT_EQ(p1.extents[0].startBlock, 7u);
        EXPECT_EQ(p1.extents[0].byteOffset, 0u);
        LtfsObjInfo p2 = r.stat("/dir/big.part2");
        ASSERT_EQ(p2.kind, LTFS_OBJ_FILE) << r.c.log.all();
        EXPECT_EQ(p2.length, 3000 - k.first);
        EXPECT_EQ(p2.extents[0].startBlock, 40u);
        EXPECT_EQ(p2.extents[0].byteOffset, 0u);
        std::string whole = a + b + c;
        EXPECT_EQ(r.t.media[0].substr(0, k.first), whole.substr(0, k.first));
        EXPECT_EQ(r.t.media[0].size() % 4096, 0u);
        EXPECT_EQ(r.t.media[1].substr(0, 3000 - k.first), whole.substr(k.first));
        EXPECT_TRUE(r.c.log.has("File big has been splitted, big.part1 has been written on media \"BC1\""))
            << r.c.log.all();
        EXPECT_FALSE(r.c.log.contains("File size has changed")) << r.c.log.all();
        LtfsRetCode missing = 0;
        r.stat("/dir/big", &missing);
        EXPECT_NE(missing, 0u);
        auto kinds = r.t.kinds();
        auto restart = std::find(kinds.begin(), kinds.end(), MDM_WEVENT_RESTART_STREAM);
        ASSERT_NE(restart, kinds.end());
        EXPECT_EQ(std::vector<uint16_t>(restart, restart + 5),
                  (std::vector<uint16_t>{MDM_WEVENT_RESTART_STREAM, MDM_WEVENT_BARCODE_REQUEST, MDM_WEVENT_LTFS_HANDLE,
                                         MDM_WEVENT_WRITE_HEADER, MDM_WEVENT_RESTART_DATA}));
    }
}

// A full medium at the first write of an alternate-streams run: the run
// starts again on the next medium, where the entry finds it.
TEST(MdmLtfs, FullMediumAtTheRun)
{
    Obj o;
    o.size = 4;
    o.name = "f";
    std::string alt = stream_record(4, "0123456789");
    auto stream = session({{o.record(), {{100, alt}, {110, "data"}}}});
    LtfsRun r(stream, 4096, [](Tape& t) { t.capacity = 0; });
    ASSERT_EQ(r.rc, 0u) << r.c.log.all();
    ASSERT_EQ(r.t.media.size(), 2u);
    EXPECT_EQ(r.t.media[0], "");
    EXPECT_EQ(r.t.media[1].substr(0, alt.size() + 4), alt + "data");
    EXPECT_EQ(r.t.count_of(MDM_WEVENT_RESTART_OBJECT), 1u);
    EXPECT_EQ(r.xattr("f", "ZEL.int.altStrm.lpos"), "40");
    LtfsObjInfo i = r.stat("/f");
    EXPECT_EQ(i.extents[0].startBlock, 40u);
    EXPECT_EQ(i.extents[0].byteOffset, alt.size());

    LtfsRun refused(stream, 4096, [](Tape& t) {
        t.capacity = 0;
        t.positioning = 0; // the positioning write must find the medium changed
    });
    EXPECT_TRUE(refused.c.log.has("Unable to write for media change, error= 0")) << refused.c.log.all();
    EXPECT_GE(refused.t.count_of(MDM_WEVENT_CANCEL_STREAM), 1u);
    LtfsRetCode missing = 0;
    refused.stat("/f", &missing);
    EXPECT_NE(missing, 0u);
}

// A full medium right behind a file's alternate-streams run, at the first
// write of its data: the run stays on the full medium, entered there as the
// file's first piece; the data are the next piece on the next medium.
TEST(MdmLtfs, FullMediumBehindTheRun)
{
    Obj o;
    o.size = 4;
    o.name = "d/f";
    std::string alt = stream_record(213, "0640");
    LtfsRun r(session({{o.record(), {{100, alt}, {110, "data"}}}}), 4096,
              [&](Tape& t) { t.capacity = alt.size(); });
    ASSERT_EQ(r.rc, 0u) << r.c.log.all();
    ASSERT_EQ(r.t.media.size(), 2u);
    EXPECT_EQ(r.t.count_of(MDM_WEVENT_CANCEL_STREAM), 0u);
    EXPECT_EQ(r.t.media[0].substr(0, alt.size()), alt);
    EXPECT_EQ(r.t.media[1].substr(0, 4), "data");
    struct {
        const char* name;
        const char *lpos, *off, *size, *unix;
        uint64_t block, offset, length;
    } table[] = {
        {"f.part1", "7", "0", "40", "0640", 7, 40, 0}, // no data: they would start behind the run
        {"f.part2", "0", "0", "0", "0640", 40, 0, 4},
    };
    ASSERT_EQ(alt.size(), 40u);
    for (auto& e : table) {
        LtfsObjInfo i = r.stat(std::string("/d/") + e.name);
        ASSERT_EQ(i.kind, LTFS_OBJ_FILE) << e.name << "\n" << r.c.log.all();
        EXPECT_EQ(i.length, e.length) << e.name;
        ASSERT_EQ(i.u.extentCount, 1u) << e.name;
        EXPECT_EQ(i.extents[0].startBlock, e.block) << e.name;
        EXPECT_EQ(i.extents[0].byteOffset, e.offset) << e.name;
        EXPECT_EQ(r.xattr(e.name, "ZEL.int.altStrm.lpos"), e.lpos) << e.name;
        EXPECT_EQ(r.xattr(e.name, "ZEL.int.altStrm.off"), e.off) << e.name;
        EXPECT_EQ(r.xattr(e.name, "ZEL.int.altStrm.size"), e.size) << e.name;
        EXPECT_EQ(r.xattr(e.name, "ltfs.permissions.unix"), e.unix) << e.name;
    }
    LtfsRetCode missing = 0;
    r.stat("/d/f", &missing);
    EXPECT_NE(missing, 0u);
    EXPECT_FALSE(r.c.log.contains("File size has changed")) << r.c.log.all();
}

TEST(MdmLtfs, Refusals)
{
    Obj o;
    o.size = 5;
    {
        LtfsRun r(session({{o.record(), {{110, "12345"}}}}), 4096, [](Tape& t) { t.noHandle = true; });
        EXPECT_EQ(r.rc, 0x7fffffffu);
        EXPECT_TRUE(r.c.log.has("Received NULL LTFS handler")) << r.c.log.all();
        EXPECT_TRUE(r.c.log.has("Unable to retrieve LTFS media information, retcode=2147483647"));
    }
    for (uint32_t tag : {113u, 114u, 115u}) {
        LtfsRun r(session({{o.record(), {{tag, "data"}}}, {o.record(), {{110, "12345"}}}}));
        // What followed the refusal is not on the medium: the call says so.
        EXPECT_EQ(r.rc, 0x7fffffffu);
        EXPECT_TRUE(r.c.log.has("The writer stopped on a failure, the archive is cut off, error=2147483647"))
            << r.c.log.all();
        EXPECT_TRUE(r.c.log.has(tag == 114 ? "Invalid session type=0" : "Invalid tag=" + std::to_string(tag)))
            << r.c.log.all();
        EXPECT_EQ(r.t.count_of(MDM_WEVENT_CANCEL_STREAM), 1u);
        EXPECT_EQ(r.t.count_of(MDM_WEVENT_START_OBJECT), 0u); // the rest taken unwritten
    }
    {
        LtfsRun r(session({{o.record(), {{110, "12345"}}}}), 4096, [](Tape& t) { t.failAt = 0; });
        EXPECT_TRUE(r.c.log.has("Unable to write data, error= 3")) << r.c.log.all();
        EXPECT_GE(r.t.count_of(MDM_WEVENT_CANCEL_STREAM), 1u);
        LtfsRetCode missing = 0;
        r.stat("/a/b/c.txt", &missing);
        EXPECT_NE(missing, 0u);
    }
    {
        // Data on the medium that the index does not hold are lost to a
        // reader of the volume: the call fails.
        LtfsRun r(session({{o.record(), {{110, "12345"}}}}), 4096, [](Tape& t) { t.pos.index = nullptr; });
        EXPECT_EQ(r.rc, 0x7fffffffu);
        EXPECT_TRUE(r.c.log.has("unable to add file to index")) << r.c.log.all();
        EXPECT_GE(r.t.count_of(MDM_WEVENT_CANCEL_STREAM), 1u);
    }
    {
        Obj root;
        root.name = "/";
        LtfsRun r(session({{root.record(), {{110, "12345"}}}}));
        EXPECT_TRUE(r.c.log.has("Invalid path=/")) << r.c.log.all();
        EXPECT_TRUE(r.c.log.has("Unable to split object's path, retcode=13"));
    }
}

// Duplication sessions: raw pieces, each behind its medium header, padded
// to the block size, entered nowhere.
TEST(MdmLtfs, DuplicationSessions)
{
    std::string rec1 = B().f(3, B().u8(1)).f(28, B().u32(1)).f(7, B().u8(1)).f(13, B().u32(1))
                           .f(14, B().u64(5)).record();
    std::string rec2 = B().f(3, B().u8(1)).f(28, B().u32(2)).f(13, B().u32(1)).f(14, B().u64(5)).record();
    LtfsRun r(session({{rec1, {{114, "hello"}}}, {rec2, {{114, "world"}}}}), 4096, nullptr,
              MDM_GLOBAL_SESSION_TYPE_MDS_DUPLICATION);
    // The second piece, refused, is not on the medium: the call says so.
    EXPECT_EQ(r.rc, 0x7fffffffu) << r.c.log.all();
    EXPECT_EQ(r.t.out().substr(0, 5), "hello");
    EXPECT_EQ(r.t.out().size(), 4096u);
    EXPECT_TRUE(r.c.log.has("Invalid move-to-offset request")) << r.c.log.all();
    EXPECT_EQ(r.t.count_of(MDM_WEVENT_CANCEL_STREAM), 1u);
    EXPECT_EQ(r.t.count_of(MDM_WEVENT_WRITE_HEADER), 1u);
    uint64_t files = 9, dirs = 9, bytes = 9;
    LtfsIndexGetStatistics(r.index, &files, &dirs, &bytes);
    EXPECT_EQ(files, 0u);
}

// Lines of the debug level: the handle and barcode received, a block
// offset other than 0 (only logged).
TEST(MdmLtfs, DebugLines)
{
    setenv("ZEL_MDM_LOG_DEBUG", "1", 1);
    Obj o;
    o.size = 5;
    LtfsRun r(session({{o.record(), {{110, "12345"}}}}), 4096, [](Tape& t) { t.pos.blockOffset = 5; });
    unsetenv("ZEL_MDM_LOG_DEBUG");
    EXPECT_EQ(r.rc, 0u) << r.c.log.all();
    EXPECT_TRUE(r.c.log.has("Received LTFS handler")) << r.c.log.all();
    EXPECT_TRUE(r.c.log.has("Invalid offset=5"));
    EXPECT_TRUE(r.c.log.has("Received barcode \"BC1\""));
    LtfsRun quiet(session({{o.record(), {{110, "12345"}}}}), 4096, [](Tape& t) { t.barcode.clear(); });
    EXPECT_FALSE(quiet.c.log.contains("Received")) << quiet.c.log.all();
}

namespace {

// Every file entry of the index, by path, walked through the flat listing.
void walk(Ltfs_Index* index, const std::string& dir, std::vector<std::string>& files)
{
    struct Names {
        std::vector<std::string> v;
        static void add(void* u, const char* name) { static_cast<Names*>(u)->v.push_back(name); }
    } names;
    LtfsIndexListDirectory(index, dir.c_str(), Names::add, &names);
    for (auto& n : names.v) {
        std::string path = (dir == "/" ? "" : dir) + "/" + n;
        LtfsObjInfo info{};
        if (LtfsIndexStatObj(index, path.c_str(), &info) != 0)
            continue;
        if (info.kind == LTFS_OBJ_DIRECTORY)
            walk(index, path, files);
        else
            files.push_back(path);
    }
}

} // namespace

// Damaged streams (cut anywhere, a byte spoiled anywhere): whatever the
// writer enters lies on the medium it wrote.
TEST(MdmLtfs, DamagedStreams)
{
    Obj f, d, l, g;
    f.name = "x/f";
    f.size = 700;
    d.name = "x";
    d.type = 2;
    d.size = 0;
    l.name = "x/l";
    l.type = 3;
    l.size = 0;
    l.link = "f";
    g.name = "g";
    g.size = 40;
    std::string alt = stream_record(4, "meta", 1, UINT64_MAX, "n") + stream_record(109, "acl") +
                      stream_record(213, "0644");
    std::vector<uint8_t> good = session({{d.record(), {}},
                                         {f.record(), {{100, alt}, {110, std::string(700, 'f')}}},
                                         {l.record(), {{100, alt}}},
                                         {g.record(), {{110, std::string(30, 'g')}}}});
    std::vector<std::vector<uint8_t>> table;
    for (size_t cut = 0; cut < good.size(); cut += 13)
        table.emplace_back(good.begin(), good.begin() + long(cut));
    for (size_t at = 0; at < good.size(); at += 11) {
        auto spoiled = good;
        spoiled[at] ^= 0xff;
        table.push_back(spoiled);
    }
    size_t entered = 0;
    Ctx shared; // a context costs more than a run: one for the table
    for (auto& stream : table) {
        shared.log.lines.clear();
        LtfsRun r(stream, 4096, nullptr, 0, &shared);
        std::vector<std::string> files;
        walk(r.index, "/", files);
        for (auto& path : files) {
            LtfsObjInfo info = r.stat(path);
            if (info.kind != LTFS_OBJ_FILE)
                continue;
            entered++;
            for (uint32_t i = 0; i < info.u.extentCount; i++) {
                const LtfsExtentInfo& e = info.extents[i];
                ASSERT_GE(e.startBlock, 7u) << path;
                const uint64_t end = (e.startBlock - 7) * 4096 + e.byteOffset + e.byteCount;
                EXPECT_LE(end, r.t.out().size()) << path;
            }
        }
    }
    EXPECT_GT(entered, table.size() / 2); // most damaged streams still carry whole files
}

// An object-information record whose tag ends inside its length word or
// inside the record: the object fails as one whose record does not decode,
// and the next one is entered.
TEST(MdmLtfs, RecordCutShort)
{
    Obj o, next;
    o.size = 5;
    next.id = 2;
    next.name = "a/next.txt";
    next.size = 5;
    const std::string whole = o.record();
    for (size_t cut : {size_t(2), size_t(12), whole.size() - 1}) {
        SCOPED_TRACE(cut);
        LtfsRun r(session({{whole.substr(0, cut), {{110, "hello"}}}, {next.record(), {{110, "12345"}}}}));
        ASSERT_EQ(r.rc, 0u) << r.c.log.all();
        EXPECT_TRUE(r.c.log.contains("Object information record damaged (field ID=0, size=0, offset=")) << r.c.log.all();
        size_t failed = 0;
        for (auto& e : r.ev.events)
            if (e.type == MDM_EVENT_OBJECT_FAILED && e.a == 2)
                failed++;
        EXPECT_EQ(failed, 1u);
        EXPECT_EQ(r.t.count_of(MDM_WEVENT_CANCEL_STREAM), 0u);
        EXPECT_EQ(r.t.count_of(MDM_WEVENT_START_OBJECT), 1u);
        LtfsRetCode missing = 0;
        r.stat("/a/b/c.txt", &missing);
        EXPECT_NE(missing, 0u);
        LtfsRetCode found = 1;
        LtfsObjInfo info = r.stat("/a/next.txt", &found);
        EXPECT_EQ(found, 0u);
        EXPECT_EQ(info.kind, LTFS_OBJ_FILE);
        EXPECT_EQ(info.length, 5u);
    }
}

namespace {

// The extended attributes of the directory entry named `name` in the index
// document (its own, not those of the entries it holds).
std::string dir_xattr(const std::string& doc, const std::string& name, const std::string& key)
{
    size_t at = doc.find("<directory><fileuid>");
    for (; at != std::string::npos; at = doc.find("<directory>", at + 1)) {
        size_t own = doc.find("<name>", at);
        if (doc.compare(own, name.size() + 13, "<name>" + name + "</name>") == 0)
            break;
    }
    if (at == std::string::npos)
        return "no entry";
    const size_t end = std::min(doc.find("<contents", at), doc.find("</directory>", at));
    const std::string own = doc.substr(at, end - at);
    size_t k = own.find("<key>" + key + "</key>");
    if (k == std::string::npos)
        return "-";
    size_t v = own.find('>', own.find("<value", k)) + 1;
    return own.substr(v, own.find("</value>", v) - v);
}

size_t count_of(const std::string& doc, const std::string& text)
{
    size_t n = 0;
    for (size_t at = doc.find(text); at != std::string::npos; at = doc.find(text, at + 1))
        n++;
    return n;
}

} // namespace

// A directory object is a directory entry of its own: with its attributes
// and its alternate-streams run on the medium, empty or holding only
// directories, and, when it arrives after files below it, the very entry
// made for them (no second one).
TEST(MdmLtfs, DirectoryObjectsAreEntries)
{
    Obj top, empty, only, deep, late, f;
    top.name = "tree";
    top.type = 2;
    top.size = 0;
    top.mode = 0750;
    empty = only = deep = late = top;
    empty.name = "tree/empty";
    only.name = "tree/only";
    deep.name = "tree/only/deeper";
    f.name = "tree/late/f";
    late.name = "tree/late";
    late.uid = 1234;
    const std::string topRun = stream_record(4, std::string(200, 't'));
    const std::string emptyRun = stream_record(4, std::string(50, 'e'));
    LtfsRun r(session({{top.record(), {{100, topRun}}},
                       {empty.record(), {{100, emptyRun}}},
                       {only.record(), {}},
                       {deep.record(), {{110, ""}}},
                       {f.record(), {{110, "abcde"}}},
                       {late.record(), {}}}));
    ASSERT_EQ(r.rc, 0u) << r.c.log.all();
    for (auto path : {"/tree", "/tree/empty", "/tree/only", "/tree/only/deeper", "/tree/late"})
        EXPECT_EQ(r.stat(path).kind, LTFS_OBJ_DIRECTORY) << path;
    EXPECT_EQ(r.stat("/tree/late/f").length, 5u);
    std::string doc;
    LtfsIndexWrite(r.index, &doc, xml_append, xml_close);
    EXPECT_EQ(count_of(doc, "<name>late</name>"), 1u) << doc;
    EXPECT_EQ(dir_xattr(doc, "late", "uid"), "1234");
    EXPECT_EQ(dir_xattr(doc, "tree", "mode"), std::to_string(0750));
    // each directory's run is on the medium where its attributes say
    EXPECT_EQ(r.t.out().substr(0, topRun.size() + emptyRun.size()), topRun + emptyRun);
    EXPECT_EQ(dir_xattr(doc, "tree", "ZEL.int.altStrm.lpos"), "7");
    EXPECT_EQ(dir_xattr(doc, "tree", "ZEL.int.altStrm.off"), "0");
    EXPECT_EQ(dir_xattr(doc, "tree", "ZEL.int.altStrm.size"), std::to_string(topRun.size()));
    EXPECT_EQ(dir_xattr(doc, "empty", "ZEL.int.altStrm.off"), std::to_string(topRun.size()));
    EXPECT_EQ(dir_xattr(doc, "empty", "ZEL.int.altStrm.size"), std::to_string(emptyRun.size()));
    EXPECT_EQ(dir_xattr(doc, "only", "ZEL.int.altStrm.size"), "0");
    // START OBJECT of a directory counts its run
    EXPECT_EQ(r.t.events[5].type, MDM_WEVENT_START_OBJECT);
    EXPECT_EQ(r.t.events[5].value, topRun.size());
    EXPECT_EQ(r.t.count_of(MDM_WEVENT_WRITE_ALT_STREAMS), 2u);
}

// A directory's permission stream becomes its permission attribute, as a
// file's does.
TEST(MdmLtfs, DirectoryPermissions)
{
    Obj d;
    d.name = "d";
    d.type = 2;
    d.size = 0;
    LtfsRun r(session({{d.record(), {{100, stream_record(213, "mode 0750")}}}}));
    ASSERT_EQ(r.rc, 0u) << r.c.log.all();
    std::string doc;
    LtfsIndexWrite(r.index, &doc, xml_append, xml_close);
    EXPECT_EQ(dir_xattr(doc, "d", "ltfs.permissions.unix"), "mode 0750") << doc;
}

// An absolute Linux target beside a source path in drive form is compared
// in that form through the Windows layer's drive table; only whole
// components of the source root match, the root itself included.
TEST(MdmLtfs, LinuxLinkTargetsInDriveForm)
{
    const char* saved = getenv("ZEL_PLATFORM_DRIVES");
    const std::string keep = saved ? saved : "";
    setenv("ZEL_PLATFORM_DRIVES", "C=/;T=/srv/t", 1);
    win::ReloadPathTables();
    struct {
        const char *source, *moved, *target, *want;
    } table[] = {
        {"C:\\src\\dir\\link", "dir/link", "/src/x", "/x"},
        {"C:\\src\\dir\\link", "new/dir/link", "/src/dir/y", "/new/dir/y"},
        {"C:\\src\\dir\\link", "new/dir/link", "/src", "/new"},
        {"C:\\src\\dir\\link", "dir/link", "/src", "/"},
        {"C:\\src\\dir\\link", "new/dir/link", "/src/", "/new/"},
        {"C:\\src\\dir\\link", "new/dir/link", "/src/sub/", "/new/sub/"},
        {"C:\\src\\dir\\link", "new/dir/link", "/src2/x", "/src2/x"},
        {"C:\\src\\dir\\link", "new/dir/link", "/elsewhere/x", "/elsewhere/x"},
        {"C:\\src\\dir\\link", "new/dir/link", "rel/x", "rel/x"},
        {"c:\\src\\dir\\link", "new/dir/link", "/src/x", "/new/x"},
        {"T:\\a\\dir\\link", "b/dir/link", "/srv/t/a/x", "/b/x"},
        {"T:\\a\\dir\\link", "b/dir/link", "/srv/x", "/srv/x"},
        {"C:\\src\\dir\\link", "new/dir/link", "C:\\src", "/new"},
        {"/src/dir/link", "new/dir/link", "/src", "/new"},
        {"/src/dir/link", "new/dir/link", "/src2/x", "/src2/x"},
    };
    for (auto& c : table) {
        std::string out;
        ASSERT_TRUE(MdmLtfsComposeLinkTarget(c.source, c.moved, c.target, &out));
        EXPECT_EQ(out, c.want) << c.source << " " << c.moved << " " << c.target;
    }
    if (saved)
        setenv("ZEL_PLATFORM_DRIVES", keep.c_str(), 1);
    else
        unsetenv("ZEL_PLATFORM_DRIVES");
    win::ReloadPathTables();
}
