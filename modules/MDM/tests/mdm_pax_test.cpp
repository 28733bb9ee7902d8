// The PAX writer on hand-made native streams (records written field by
// field here), its header bytes, its answers to a misbehaving medium, and
// the global header's check and decoder. Through the static copy.
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <locale.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "mdm_pax.h"
#include "mdm_objects.h"
#include "mdm_test_util.h"
#include "zel/zel_child.h"

using namespace mdmtest;

namespace {

struct Medium {
    std::string out;
    std::vector<MdmWriterEvent> events;
    // misbehaviour: answer (code, count) at write call number `at`
    int calls = 0, at = -1;
    MdmRetCode code = 0;
    uint32_t count = 0;
    uint32_t piece = UINT32_MAX; // largest count written
    static MdmRetCode write(void* u, uint32_t, uint64_t, const void* d, uint32_t size, uint32_t* n, uint32_t)
    {
        auto* m = static_cast<Medium*>(u);
        if (m->calls++ == m->at) {
            *n = m->count;
            return m->code;
        }
        *n = size < m->piece ? size : m->piece;
        m->out.append(static_cast<const char*>(d), *n);
        return MDM_RC_OK;
    }
    static MdmRetCode event(void* u, MdmWriterEvent* e, MdmWriterEvent*, MdmInternalHandle*)
    {
        static_cast<Medium*>(u)->events.push_back(*e);
        return MDM_RC_OK;
    }
    std::vector<uint16_t> kinds() const
    {
        std::vector<uint16_t> k;
        for (auto& e : events)
            k.push_back(e.type);
        return k;
    }
    size_t count_of(uint16_t kind) const
    {
        size_t n = 0;
        for (auto& e : events)
            n += e.type == kind;
        return n;
    }
};

struct PaxRun {
    Ctx c;
    Io io;
    Medium m;
    EventRecorder ev;
    MdmRetCode rc = 0;
    PaxRun(const std::vector<uint8_t>& stream, uint32_t block = 10240, const MdmObjAttributeList* kw = nullptr,
        uint32_t sessionType = 0, std::function<void(Medium&)> setup = nullptr)
    {
        io.input = stream;
        if (setup)
            setup(m);
        rc = DemultiplexObjectListToPax(c.ctx, nullptr, sessionType, 3, nullptr, &io, 0, nullptr, stream_reader,
                                        nullptr, EventRecorder::cb, &ev, Medium::write, &m, Medium::event, &m, block,
                                        kw);
    }
    std::string block(size_t at) const { return m.out.substr(at, 512); }
};

std::string field(const std::string& block, size_t off, size_t len)
{
    std::string f = block.substr(off, len);
    return f.substr(0, f.find('\0'));
}

// The records of an extended header starting at `at`.
std::string records(const std::string& out, size_t at)
{
    std::string h = out.substr(at, 512);
    size_t size = strtoull(field(h, 124, 12).c_str(), nullptr, 8);
    return out.substr(at + 512, size);
}

bool checksum_ok(const std::string& b)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < 512; i++)
        sum += (i >= 148 && i < 156) ? ' ' : uint8_t(b[i]);
    return strtoull(field(b, 148, 8).c_str(), nullptr, 8) == sum;
}

} // namespace

TEST(MdmPaxRecords, LengthRule)
{
    struct {
        uint64_t n, l;
    } table[] = {{0, 1}, {1, 2}, {7, 8}, {8, 9}, {9, 11}, {97, 99}, {98, 101}, {99, 102}, {996, 999},
                 {997, 1001}, {0xfffffffeull, 0xfffffffeull + 10}, {0xffffffffull, 0}};
    for (auto& t : table)
        EXPECT_EQ(MdmPaxRecordLength(t.n), t.l) << t.n;
    std::vector<uint8_t> r;
    mdm_pax_record(r, "path", "a", 1);
    EXPECT_EQ(std::string(r.begin(), r.end()), "9 path=a\n");
}

// The header checksum against a plain byte sum, for blocks whose bytes reach
// every value (a sum kept in too narrow lanes would carry or wrap).
TEST(MdmPaxRecords, ChecksumOfEveryByteValue)
{
    std::mt19937 rnd(11);
    std::vector<std::pair<const char*, std::function<uint8_t(size_t)>>> table = {
        {"zeros", [](size_t) { return uint8_t(0); }},
        {"all 0xff", [](size_t) { return uint8_t(0xff); }},
        {"ascending", [](size_t i) { return uint8_t(i); }},
        {"descending", [](size_t i) { return uint8_t(255 - i % 256); }},
        {"0x80 and 0x7f", [](size_t i) { return uint8_t(i % 2 ? 0x80 : 0x7f); }},
        {"random", [&](size_t) { return uint8_t(rnd()); }},
        {"last byte only", [](size_t i) { return uint8_t(i == 511 ? 0xff : 0); }},
    };
    for (auto& [name, byte] : table) {
        std::string b(512, '\0');
        for (size_t i = 0; i < b.size(); i++)
            b[i] = char(byte(i));
        const std::string before = b;
        mdm_pax_checksum(reinterpret_cast<uint8_t*>(&b[0]));
        EXPECT_TRUE(checksum_ok(b)) << name;
        EXPECT_EQ(b.substr(0, 148), before.substr(0, 148)) << name;
        EXPECT_EQ(b.substr(156), before.substr(156)) << name;
    }
}

// The example object of the header layout: names, prefix, records in order,
// fields of the ustar header.
TEST(MdmPax, HeadersOfAFile)
{
    Obj o;
    PaxRun r(session({{o.record(), {{110, "hello"}}}}));
    ASSERT_EQ(r.rc, 0u) << r.c.log.all();
    const std::string& out = r.m.out;
    ASSERT_GE(out.size(), 1024u + 512 + 512 + 512);
    std::string g = r.block(0);
    EXPECT_EQ(field(g, 0, 100), "GlobalHead.1");
    EXPECT_EQ(g[156], 'g');
    EXPECT_TRUE(checksum_ok(g));
    std::string grec = records(out, 0);
    EXPECT_NE(grec.find("VELNOR.ZEL.OFFSET_NEXT_OBJ=00000000000000000000\n"), std::string::npos) << grec;
    EXPECT_NE(grec.find("VELNOR.ZEL.TIMESTAMP="), std::string::npos);
    EXPECT_EQ(grec.find("MEDIA_BARCODE"), std::string::npos);
    const size_t x = 512 + ((grec.size() + 511) / 512) * 512;
    std::string xh = r.block(x);
    EXPECT_EQ(field(xh, 0, 100), "PaxHeaders/c.txt");
    EXPECT_EQ(field(xh, 345, 155), "a/b");
    EXPECT_EQ(xh[156], 'x');
    EXPECT_EQ(field(xh, 100, 8), "0000744");
    EXPECT_TRUE(checksum_ok(xh));
    EXPECT_EQ(records(out, x), "11 uname=u\n11 gname=g\n27 mtime=1700000000.500000\n"
                               "27 atime=1700000001.000000\n9 size=5\n18 path=a/b/c.txt\n");
    const size_t u = x + 1024;
    std::string uh = r.block(u);
    EXPECT_EQ(field(uh, 0, 100), "c.txt");
    EXPECT_EQ(field(uh, 345, 155), "a/b");
    EXPECT_EQ(uh[156], '0');
    EXPECT_EQ(field(uh, 124, 12), "00000000005");
    EXPECT_EQ(field(uh, 136, 12), "14524770400");
    EXPECT_EQ(field(uh, 100, 8), "0000644");
    EXPECT_EQ(field(uh, 257, 6), "ustar");
    EXPECT_EQ(uh.substr(263, 2), "00");
    EXPECT_TRUE(checksum_ok(uh));
    EXPECT_EQ(out.substr(u + 512, 5), "hello");
    EXPECT_EQ(out.substr(u + 517, 507), std::string(507, '\0'));
    EXPECT_EQ(out.size() % 10240, 0u);
    // events in order for the object, then the end of the archive
    auto k = r.m.kinds();
    std::vector<uint16_t> want = {1, 16, 11, 2, 3, 6, 7, 8, 13, 15};
    EXPECT_EQ(k, want);
    EXPECT_EQ(r.m.events[3].value, 1024u + 512 + 512);
}

// Every object type: the typeflag, what has a size and what does not, the
// link target, the device words.
TEST(MdmPax, ObjectTypes)
{
    struct Case {
        uint32_t type;
        char flag;
        uint64_t size;
        std::string link;
        bool dev;
    } cases[] = {{2, '5', 100, "", false},      {3, '2', 7, "target/one", false},
                 {4, '6', 0, "", false},        {5, '4', 0, "", true},
                 {6, '3', 0, "", true},         {3, '2', 0, std::string(300, 'v'), false},
                 {3, '2', 0, std::string(100, 'w'), false}};
    for (auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.type) + " " + std::to_string(k.link.size()));
        Obj o;
        o.name = "d/e/";
        o.type = k.type;
        o.size = k.size;
        o.link = k.link;
        o.dev = k.dev;
        o.dev0 = 0x12345;
        o.dev1 = 0x3fffff; // clamped in the field
        PaxRun r(session({{o.record(), {}}}));
        ASSERT_EQ(r.rc, 0u) << r.c.log.all();
        std::string grec = records(r.m.out, 0);
        const size_t x = 512 + ((grec.size() + 511) / 512) * 512;
        std::string rec = records(r.m.out, x);
        EXPECT_EQ(rec.find(" size="), std::string::npos) << rec;
        EXPECT_NE(rec.find("path=d/e/\n"), std::string::npos) << rec;
        std::string uh = r.block(x + 1024);
        EXPECT_EQ(uh[156], k.flag);
        EXPECT_EQ(field(uh, 0, 100), "e");
        EXPECT_EQ(field(uh, 345, 155), "d");
        EXPECT_EQ(field(uh, 124, 12), "00000000000"); // no data for these types
        EXPECT_EQ(r.m.events[3].value, 1024u + 512);  // START OBJECT: no data counted
        if (!k.link.empty()) {
            EXPECT_NE(rec.find("linkpath=" + k.link + "\n"), std::string::npos);
            // linkname: the whole target, or its first 100 bytes
            if (k.link.size() >= 100) {
                EXPECT_EQ(uh.substr(157, 100), k.link.substr(0, 100));
            } else {
                EXPECT_EQ(field(uh, 157, 100), k.link);
            }
            if (k.link.size() < 100) {
                EXPECT_EQ(uh[157 + k.link.size()], '\0');
            }
        } else {
            EXPECT_EQ(field(uh, 157, 100), "");
        }
        EXPECT_EQ(field(uh, 265, 32), "");
        EXPECT_EQ(field(uh, 297, 32), "");
        EXPECT_EQ(field(uh, 329, 8), k.dev ? "0221505" : "0000000");
        EXPECT_EQ(field(uh, 337, 8), k.dev ? "7777777" : "0000000");
        EXPECT_EQ(r.m.out.size() - (x + 1024 + 512) >= 1024u, true); // end mark follows directly
        EXPECT_EQ(r.block(x + 1024 + 512), std::string(512, '\0'));
    }
    Obj bad;
    bad.type = 7;
    PaxRun r(session({{bad.record(), {}}}));
    EXPECT_TRUE(r.c.log.has("Invalid object type = 7")) << r.c.log.all();
    EXPECT_EQ(r.m.count_of(MDM_WEVENT_CANCEL_STREAM), 1u);
}

// Names: the split into prefix and name, the long-name form and its counter,
// a header name of exactly 100 bytes.
TEST(MdmPax, NamesAndPrefixes)
{
    std::string dirs;
    for (int i = 0; i < 20; i++)
        dirs += "dir" + std::to_string(10 + i) + "/"; // 6 bytes each
    std::string long200 = dirs + std::string(200 - dirs.size(), 'f');
    Obj a, b, c, d;
    a.name = long200;
    b.name = "p/" + std::string(89, 'n');
    c.name = "p/" + std::string(90, 'm');
    d.name = "p/" + std::string(95, 'k');
    PaxRun r(session({{a.record(), {{110, "12345"}}}, {b.record(), {{110, "12345"}}}, {c.record(), {{110, "12345"}}},
                   {d.record(), {{110, "12345"}}}}));
    ASSERT_EQ(r.rc, 0u) << r.c.log.all();
    std::vector<std::pair<std::string, std::string>> ext, ustar; // (name, prefix)
    size_t at = 512 + ((records(r.m.out, 0).size() + 511) / 512) * 512;
    for (int i = 0; i < 4; i++) {
        std::string xh = r.block(at);
        ext.push_back({xh.substr(0, 100), field(xh, 345, 155)});
        size_t xs = 512 + ((records(r.m.out, at).size() + 511) / 512) * 512;
        std::string uh = r.block(at + xs);
        ustar.push_back({field(uh, 0, 100), field(uh, 345, 155)});
        at += xs + 512 + 512;
    }
    // 200 characters: the longest leading part under 155 that ends before a slash
    std::string prefix = long200.substr(0, long200.rfind('/', 154));
    EXPECT_LT(prefix.size(), 155u);
    EXPECT_EQ(ustar[0].second, prefix);
    EXPECT_EQ(ustar[0].first, long200.substr(prefix.size() + 1));
    EXPECT_EQ(ext[0].second, prefix);
    // 89 characters as they are; "PaxHeaders/" and 89 fill the field without a terminator
    EXPECT_EQ(ustar[1].first, std::string(89, 'n'));
    EXPECT_EQ(ext[1].first, "PaxHeaders/" + std::string(89, 'n'));
    // 90 and more: the long-name form, N = 0 then 1 in both headers
    EXPECT_EQ(ustar[2].first, "LongName/file_0");
    EXPECT_EQ(ext[2].first.substr(0, ext[2].first.find('\0')), "LongName/PaxHeaders/file_0");
    EXPECT_EQ(ustar[3].first, "LongName/file_1");
    EXPECT_EQ(ext[3].first.substr(0, ext[3].first.find('\0')), "LongName/PaxHeaders/file_1");
    EXPECT_EQ(ustar[3].second, "p");
}

// Ids beyond the octal fields, and the caller's global keywords.
TEST(MdmPax, LargeIdsAndGlobalKeywords)
{
    Obj o;
    o.uid = 2097152;
    o.gid = 7;
    MdmObjAttribute kw[] = {{"first", "1", 1, 0},
                            {"velnor.zel.timestamp", "x", 1, 0},
                            {nullptr, "skipped", 7, 0},
                            {"VELNOR.ZEL.Media_Barcode", "y", 1, 0},
                            {"second", "two", 3, 0}};
    MdmObjAttributeList list{kw, 5};
    PaxRun r(session({{o.record(), {{110, "12345"}}}}), 10240, &list);
    ASSERT_EQ(r.rc, 0u) << r.c.log.all();
    std::string grec = records(r.m.out, 0);
    EXPECT_EQ(grec.substr(0, 25), "11 first=1\n14 second=two\n");
    EXPECT_EQ(grec.find("=x\n"), std::string::npos);
    EXPECT_EQ(grec.find("=y\n"), std::string::npos);
    const size_t x = 512 + ((grec.size() + 511) / 512) * 512;
    std::string rec = records(r.m.out, x);
    EXPECT_EQ(rec.substr(0, 15), "15 uid=2097152\n");
    EXPECT_EQ(rec.find(" gid="), std::string::npos);
    EXPECT_EQ(field(r.block(x + 1024), 108, 8), "7777777");
}

// Data longer than the stat size are cut there (the rest dropped, with a
// warning); shorter data are zero-filled to it; converted data likewise.
TEST(MdmPax, DataAgainstTheStatSize)
{
    Obj longer, shorter;
    longer.size = 3;
    shorter.size = 700;
    shorter.id = 2;
    PaxRun r(session({{longer.record(), {{110, "abcdefgh"}}}, {shorter.record(), {{110, "xyz"}}}}));
    ASSERT_EQ(r.rc, 0u) << r.c.log.all();
    EXPECT_TRUE(r.c.log.has("File size has changed: more than 3 bytes received, the rest is dropped"));
    size_t at = 512 + ((records(r.m.out, 0).size() + 511) / 512) * 512;
    at += 1024 + 512;
    EXPECT_EQ(r.m.out.substr(at, 512), std::string("abc") + std::string(509, '\0'));
    at += 512;
    EXPECT_EQ(r.block(at)[156], 'x'); // the next header follows directly
    at += 1024 + 512;
    EXPECT_EQ(r.m.out.substr(at, 1024), std::string("xyz") + std::string(1021, '\0'));
    EXPECT_EQ(r.block(at + 1024), std::string(512, '\0'));
}

// What GNU tar lists and extracts from an archive (stdout of each command,
// and whether every command succeeded).
static std::pair<std::string, bool> tar_reads(const std::string& archive, const std::vector<std::string>& commands)
{
    char path[] = "/tmp/mdm_pax_tar_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return {"", false};
    bool ok = write(fd, archive.data(), archive.size()) == ssize_t(archive.size());
    close(fd);
    std::string out;
    for (auto& c : commands) {
        std::string line = "tar " + c + " -f " + path + " 2>&1";
        FILE* f = popen(line.c_str(), "r");
        if (!f) {
            ok = false;
            continue;
        }
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        ok = pclose(f) == 0 && ok;
    }
    unlink(path);
    return {out, ok};
}

// An object whose data end more than once (a second data tag, empty or not):
// its zero fill and padding are written once, so the entries after it stay
// on 512-byte boundaries and readers find them.
TEST(MdmPax, DataEndedTwice)
{
    Obj first, next;
    next.id = 2;
    next.name = "d/next.txt";
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, std::string>> tags;
        std::string data; // the first object's data in the archive
    } cases[] = {
        {"two plain sections", {{110, "hello"}, {110, "world"}}, "hello"},
        {"an empty second section", {{110, "hello"}, {110, ""}}, "hello"},
        {"an empty first section", {{110, ""}, {110, "hello"}}, std::string(5, '\0')},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.what);
        PaxRun r(session({{first.record(), k.tags}, {next.record(), {{110, "12345"}}}}));
        ASSERT_EQ(r.rc, 0u) << r.c.log.all();
        EXPECT_EQ(r.m.count_of(MDM_WEVENT_CANCEL_STREAM), 0u) << r.c.log.all();
        EXPECT_EQ(r.m.count_of(MDM_WEVENT_END_OBJECT), 2u);
        EXPECT_EQ(r.m.out.size() % 10240, 0u);
        const size_t x = 512 + ((records(r.m.out, 0).size() + 511) / 512) * 512;
        EXPECT_EQ(r.m.out.substr(x + 1536, 512), k.data + std::string(507, '\0'));
        EXPECT_EQ(field(r.block(x + 2048), 0, 100), "PaxHeaders/next.txt");
        auto [text, ok] = tar_reads(r.m.out, {"-t", "-xO d/next.txt"});
        EXPECT_TRUE(ok) << text;
        EXPECT_EQ(text, "a/b/c.txt\nd/next.txt\n12345");
    }
}

// Tags that cannot be written, a return-code record, a record without a
// path, an absolute path: the error state or the next object.
TEST(MdmPax, RefusedObjects)
{
    Obj o;
    for (uint32_t tag : {113u, 115u}) {
        PaxRun r(session({{o.record(), {{tag, "data"}}}, {o.record(), {{110, "12345"}}}}));
        // What followed the refusal is not in the archive: the call says so.
        EXPECT_EQ(r.rc, 0x7fffffffu);
        EXPECT_TRUE(r.c.log.has("The writer stopped on a failure, the archive is cut off, error=2147483647"))
            << r.c.log.all();
        EXPECT_TRUE(r.c.log.has("Invalid tag=" + std::to_string(tag))) << r.c.log.all();
        EXPECT_EQ(r.m.count_of(MDM_WEVENT_CANCEL_STREAM), 1u);
        EXPECT_EQ(r.m.count_of(MDM_WEVENT_START_OBJECT), 0u); // the rest taken unwritten
    }
    {
        std::string rc = B().f(3, B().u8(0)).f(28, B().u32(9)).f(11, B().u8(1)).f(27, B().u32(5)).record();
        PaxRun r(session({{rc, {}}, {o.record(), {{110, "12345"}}}}));
        ASSERT_EQ(r.rc, 0u) << r.c.log.all();
        std::vector<MdmEvent> nine;
        for (auto& e : r.ev.events)
            if (e.type == MDM_EVENT_OBJECT_FAILED)
                nine.push_back(e);
        ASSERT_EQ(nine.size(), 1u);
        EXPECT_EQ(nine[0].a, 4u);
        EXPECT_EQ(nine[0].b, 9u);
        EXPECT_EQ(r.m.count_of(MDM_WEVENT_INTERMEDIATE_COMMIT), 1u);
        EXPECT_EQ(r.m.count_of(MDM_WEVENT_START_OBJECT), 1u);
    }
    {
        Obj abs;
        abs.name = "/etc/passwd";
        PaxRun r(session({{abs.record(), {{110, "12345"}}}}));
        EXPECT_TRUE(r.c.log.has("Invalid path: \"/etc/passwd\" is an absolute path")) << r.c.log.all();
        EXPECT_EQ(r.m.count_of(MDM_WEVENT_CANCEL_STREAM), 1u);
    }
    {
        Obj w;
        std::string rec = B().f(3, B().u8(1)).f(28, B().u32(1)).f(9, B().text("a")).f(12, B().u32(4))
                              .f(13, B().u32(1)).f(14, B().u64(1)).record();
        PaxRun r(session({{rec, {{110, "z"}}}}));
        EXPECT_EQ(r.rc, 0u);
        EXPECT_TRUE(r.c.log.has("invalid write Type force to default")) << r.c.log.all();
    }
}

// A record cut short (its tag ends inside the length word or inside the
// record): the object fails as a record that does not decode (logged, an
// object-failed notice with 2), its data are dropped, the next object is
// written.
TEST(MdmPax, RecordCutShort)
{
    Obj o, next;
    next.id = 2;
    next.name = "d/next.txt";
    const std::string whole = o.record();
    for (size_t cut : {size_t(2), size_t(12), whole.size() - 1}) {
        SCOPED_TRACE(cut);
        PaxRun r(session({{whole.substr(0, cut), {{110, "hello"}}}, {next.record(), {{110, "12345"}}}}));
        ASSERT_EQ(r.rc, 0u) << r.c.log.all();
        EXPECT_TRUE(r.c.log.contains("Object information record damaged (field ID=0, size=0, offset=")) << r.c.log.all();
        std::vector<MdmEvent> failed;
        for (auto& e : r.ev.events)
            if (e.type == MDM_EVENT_OBJECT_FAILED)
                failed.push_back(e);
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0].a, 2u);
        EXPECT_EQ(r.m.count_of(MDM_WEVENT_CANCEL_STREAM), 0u);
        EXPECT_EQ(r.m.count_of(MDM_WEVENT_START_OBJECT), 1u);
        auto [text, ok] = tar_reads(r.m.out, {"-t", "-xO d/next.txt"});
        EXPECT_TRUE(ok) << text;
        EXPECT_EQ(text, "d/next.txt\n12345");
    }
}

// A medium that misbehaves: counts above the bytes offered, successes
// without a byte, 11 with bytes written, a failure. The stream is cancelled
// and the call answers the medium's failure (an answer against the
// contract as 0x7fffffff), also with a caller's notification callback.
TEST(MdmPax, MediumAnswers)
{
    Obj o;
    auto stream = session({{o.record(), {{110, "12345"}}}});
    constexpr MdmRetCode kBroken = MDM_RC_UNDEFINED_ERR; // an answer against the contract
    struct Case {
        int at;
        MdmRetCode code;
        uint32_t count;
        const char* message;
        MdmRetCode result;
    } cases[] = {
        {1, 0, 0, "nWritten cannot be \"0\"", kBroken}, // extended header
        {2, 0, 0, "nWritten cannot be \"0\"", kBroken}, // ustar header
        {3, 0, 0, "nWritten cannot be \"0\"", kBroken}, // data
        {3, 11, 2, "nWritten (2) need to be 0 in case of retcode MDM_RC_ERR_NO_SPACE", kBroken}, // data
        {1, 11, 3, "nWritten (3) need to be 0 in case of retcode MDM_RC_ERR_NO_SPACE", kBroken}, // extended header
        {3, 5, 0, "Unable to write data, error= 5", 5},
        {2, 5, 0, "Unable to write header, error=5", 5},
        {3, 0, 99999, "nWritten (99999) is above the 5 bytes offered", kBroken},
        {1, 0, 99999, "is above the", kBroken},
        {3, 22, 0, "Unable to write data, error= 22", MDM_RC_ERR_NO_PATH}, // mapped as storage codes are
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.message);
        PaxRun r(stream, 10240, nullptr, 0, [&](Medium& m) {
            m.at = k.at;
            m.code = k.code;
            m.count = k.count;
        });
        EXPECT_TRUE(r.c.log.contains(k.message)) << r.c.log.all();
        EXPECT_EQ(r.m.count_of(MDM_WEVENT_CANCEL_STREAM), 1u);
        EXPECT_EQ(r.rc, k.result);
        EXPECT_TRUE(r.c.log.has("The medium refused a write, the archive is cut off, error=" +
                                std::to_string(int(k.result))))
            << r.c.log.all();
    }
    // half of each piece: the same archive as whole writes
    PaxRun whole(stream);
    PaxRun half(stream, 10240, nullptr, 0, [](Medium& m) { m.piece = 100; });
    ASSERT_EQ(half.rc, 0u);
    auto mask = [](std::string s) {
        size_t i = s.find("VELNOR.ZEL.TIMESTAMP=");
        s.replace(i + 21, 24, 24, '\0');
        s.replace(148, 8, 8, '\0');
        return s;
    };
    EXPECT_EQ(mask(half.m.out), mask(whole.m.out));
}

// The medium fills: in an object's data (the next medium opens with
// GlobalHead.2 whose OFFSET_NEXT_OBJ counts what is left), and at an
// extended header (an end mark on the full medium, OFFSET_NEXT_OBJ zeros).
TEST(MdmPax, MediumChanges)
{
    Obj o;
    o.size = 1500;
    std::string data(1500, 'd');
    auto stream = session({{o.record(), {{110, data}}}});
    PaxRun r(stream, 10240, nullptr, 0, [](Medium& m) {
        m.at = 3; // the data's first write
        m.code = 11;
    });
    ASSERT_EQ(r.rc, 0u) << r.c.log.all();
    auto k = r.m.kinds();
    auto restart = std::find(k.begin(), k.end(), MDM_WEVENT_RESTART_STREAM);
    ASSERT_NE(restart, k.end());
    EXPECT_EQ(*(restart + 1), MDM_WEVENT_BARCODE_REQUEST);
    EXPECT_EQ(*(restart + 2), MDM_WEVENT_WRITE_HEADER);
    EXPECT_EQ(*(restart + 3), MDM_WEVENT_RESTART_DATA);
    size_t second = r.m.out.find("GlobalHead.2");
    ASSERT_NE(second, std::string::npos);
    std::string rec = records(r.m.out, second);
    EXPECT_NE(rec.find("VELNOR.ZEL.OFFSET_NEXT_OBJ=00000000000000001536\n"), std::string::npos) << rec;
    EXPECT_EQ(r.m.count_of(MDM_WEVENT_END_STREAM), 1u); // no end mark on the full medium

    PaxRun h(stream, 10240, nullptr, 0, [](Medium& m) {
        m.at = 1; // the extended header's first write
        m.code = 11;
    });
    ASSERT_EQ(h.rc, 0u) << h.c.log.all();
    EXPECT_EQ(h.m.count_of(MDM_WEVENT_END_STREAM), 2u);
    EXPECT_EQ(h.m.count_of(MDM_WEVENT_RESTART_OBJECT), 1u);
    second = h.m.out.find("GlobalHead.2");
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(second % 10240, 0u); // the full medium was padded to the block size
    rec = records(h.m.out, second);
    EXPECT_NE(rec.find("VELNOR.ZEL.OFFSET_NEXT_OBJ=00000000000000000000\n"), std::string::npos);
    size_t x = second + 512 + ((rec.size() + 511) / 512) * 512;
    EXPECT_EQ(h.block(x).substr(0, 16), "PaxHeaders/c.txt");
}

// A record that announces an enormous size without its data: the zero fill
// stops at the medium's first refusal (the error state writes nothing more),
// and the call answers that refusal.
TEST(MdmPax, FillStopsAtTheFirstRefusal)
{
    Obj o;
    o.size = 1ull << 40;
    PaxRun r(session({{o.record(), {{110, ""}}}, {o.record(), {{110, "x"}}}}), 10240, nullptr, 0,
             [](Medium& m) {
                 m.at = 6; // a few zero blocks in
                 m.code = 3;
             });
    EXPECT_EQ(r.rc, 3u);
    EXPECT_EQ(r.m.count_of(MDM_WEVENT_CANCEL_STREAM), 1u);
    EXPECT_LT(r.m.calls, 10);
}

TEST(MdmPax, ArgumentsAndBlockSizes)
{
    Obj o;
    auto stream = session({{o.record(), {{110, "12345"}}}});
    PaxRun zero(stream, 0);
    ASSERT_EQ(zero.rc, 0u);
    EXPECT_EQ(zero.m.out.size(), 131072u);
    PaxRun bad(stream, 1000);
    EXPECT_EQ(bad.rc, 13u);
    EXPECT_TRUE(bad.c.log.has("Invalid block size: 1000 is not a multiple of 512"));
    Ctx c;
    Io io;
    Medium m;
    EXPECT_EQ(DemultiplexObjectListToPax(c.ctx, nullptr, 0, 1, nullptr, &io, 0, nullptr, stream_reader, nullptr,
                                         nullptr, nullptr, Medium::write, &m, nullptr, nullptr, 0, nullptr),
              13u);
    EXPECT_TRUE(c.log.has("Need flag for Data or Alternate Streams, retcode=13"));
    auto side = [](MdmCallbackRecord*, uint32_t, void*, uint32_t, uint32_t* n) -> MdmRetCode {
        *n = 0;
        return 0;
    };
    EXPECT_EQ(DemultiplexObjectListToPax(c.ctx, nullptr, 0, 3, +side, &io, 0, nullptr, stream_reader, nullptr,
                                         nullptr, nullptr, Medium::write, &m, nullptr, nullptr, 0, nullptr),
              13u);
    EXPECT_TRUE(c.log.has("Inconsistant parameters"));
}

// ---- The global header's check and decoder -----------------------------------------------

namespace {

std::string global_block(const std::string& name, const std::string& recs, char flag = 'g')
{
    std::string b(512, '\0');
    memcpy(&b[0], name.data(), name.size());
    mdm_pax_octal(reinterpret_cast<uint8_t*>(&b[100]), 8, 0744);
    mdm_pax_octal(reinterpret_cast<uint8_t*>(&b[124]), 12, recs.size());
    b[156] = flag;
    memcpy(&b[257], "ustar", 6);
    memcpy(&b[263], "00", 2);
    mdm_pax_checksum(reinterpret_cast<uint8_t*>(&b[0]));
    std::string padded = recs + std::string((512 - recs.size() % 512) % 512, '\0');
    return b + padded;
}

struct Reader {
    std::string data;
    size_t pos = 0, reads = 0;
    MdmRetCode answer = 0;
    uint32_t extra = 0; // counted above the bytes asked
    static MdmRetCode read(void* u, uint32_t, uint64_t, void* buf, uint32_t size, uint32_t* n, uint32_t)
    {
        auto* r = static_cast<Reader*>(u);
        r->reads++;
        if (r->answer)
            return r->answer;
        size_t k = std::min<size_t>(size, r->data.size() - r->pos);
        memcpy(buf, r->data.data() + r->pos, k);
        r->pos += k;
        *n = uint32_t(k) + r->extra;
        return 0;
    }
};

void* m_alloc(void*, uint32_t n)
{
    return malloc(n ? n : 1);
}
void* m_realloc(void*, void* p, uint32_t n)
{
    return realloc(p, n ? n : 1);
}
void m_free(void*, void* p)
{
    free(p);
}

struct Decoded {
    Ctx c;
    MdmRetCode rc;
    uint32_t seq = 77;
    MdmObjAttributeList list{};
    Reader r;
    explicit Decoded(const std::string& medium, std::function<void(Reader&)> setup = nullptr)
    {
        r.data = medium;
        if (setup)
            setup(r);
        rc = MdmDecodeGlobalHeader(c.ctx, Reader::read, &r, m_realloc, m_alloc, m_free, nullptr, &seq, &list);
    }
    ~Decoded()
    {
        for (uint32_t i = 0; i < list.count; i++) {
            free(const_cast<char*>(list.attributes[i].name));
            free(const_cast<void*>(list.attributes[i].value));
        }
        free(list.attributes);
    }
    std::string value(const std::string& key) const
    {
        for (uint32_t i = 0; i < list.count; i++)
            if (key == list.attributes[i].name)
                return std::string(static_cast<const char*>(list.attributes[i].value), list.attributes[i].valueLength);
        return "<none>";
    }
};

} // namespace

TEST(MdmPaxGlobal, CheckTable)
{
    struct {
        std::string block;
        MdmRetCode rc;
        uint32_t seq;
    } table[] = {
        {global_block("GlobalHead.12", ""), 0, 12},
        {global_block("GlobalHead.", ""), 0, 0},
        {global_block("GlobalHead.3x", ""), 0, 3},
        {global_block("GlobalHead", ""), 9, 0},
        {global_block("GlobalHeap.1", ""), 9, 0},
        {global_block("GlobalHead.1", "", 'x'), 9, 0},
        {global_block("GlobalHead.1", "", '0'), 9, 0},
    };
    for (auto& t : table) {
        uint32_t seq = 99;
        EXPECT_EQ(MdmCheckGlobalHeader(nullptr, t.block.data(), &seq), t.rc) << t.block.substr(0, 20);
        if (t.rc == 0) {
            EXPECT_EQ(seq, t.seq);
        }
    }
    std::string damaged = global_block("GlobalHead.1", "");
    damaged[0x50] = 'z';
    EXPECT_EQ(MdmCheckGlobalHeader(nullptr, damaged.data(), nullptr), 9u);
}

TEST(MdmPaxGlobal, DecodeRecords)
{
    std::string bin("a\nb\0c", 5);
    std::vector<uint8_t> recs;
    mdm_pax_record(recs, "VELNOR.ZEL.OFFSET_NEXT_OBJ", "00000000000000001536", 20);
    mdm_pax_record(recs, "VELNOR.ZEL.TIMESTAMP", "Sat Dec 12 16:20:37 2026", 24);
    mdm_pax_record(recs, "binary", bin.data(), bin.size());
    std::string r(recs.begin(), recs.end());
    Decoded d(global_block("GlobalHead.4", r) + "NEXT");
    ASSERT_EQ(d.rc, 0u) << d.c.log.all();
    EXPECT_EQ(d.seq, 4u);
    ASSERT_EQ(d.list.count, 3u);
    EXPECT_EQ(d.value("VELNOR.ZEL.OFFSET_NEXT_OBJ"), "00000000000000001536");
    EXPECT_EQ(d.value("VELNOR.ZEL.TIMESTAMP").size(), 24u);
    EXPECT_EQ(d.value("binary"), bin);
    EXPECT_EQ(static_cast<const char*>(d.list.attributes[2].value)[5], '\0');
    EXPECT_EQ(d.r.pos, 1024u); // the padding read, nothing more
    // records that fill 1,024 bytes exactly: no padding read
    std::string exact;
    {
        std::vector<uint8_t> v;
        mdm_pax_record(v, "k", std::string(1024 - 8, 'v').data(), 1024 - 8);
        exact.assign(v.begin(), v.end());
    }
    ASSERT_EQ(exact.size(), 1024u);
    Decoded e(global_block("GlobalHead.1", exact) + "NEXT");
    ASSERT_EQ(e.rc, 0u) << e.c.log.all();
    EXPECT_EQ(e.r.pos, 512u + 1024u);
    EXPECT_EQ(e.r.reads, 2u);
    // an empty record area: an empty list, nothing read beyond the block
    Decoded n(global_block("GlobalHead.2", "") + "NEXT");
    EXPECT_EQ(n.rc, 0u);
    EXPECT_EQ(n.list.count, 0u);
    EXPECT_EQ(n.r.pos, 512u);
}

TEST(MdmPaxGlobal, DamagedAndRefused)
{
    struct {
        std::string recs;
        const char* what;
    } bad[] = {
        {"9path=abc\n", "digits without a space"},
        {"6 =ab\n", "empty keyword"},
        {"3 a\n", "shorter than its parts"},
        {"9 path=ab ", "no newline at its end"},
        {"99 path=a\n", "runs past the area"},
        {"0 \n", "length 0"},
        {" 5 a=\n", "no digits"},
        {"5 ab\n", "no equals sign"},
        {"02 VELNOR.ZEL.X=1\n", "a length shorter than its own digits"},
        {"4 =\n", "a length that leaves no keyword"},
    };
    for (auto& b : bad) {
        Decoded d(global_block("GlobalHead.1", b.recs));
        EXPECT_EQ(d.rc, 9u) << b.what;
        EXPECT_EQ(d.list.count, 0u) << b.what;
    }
    // a record area above 16 MiB is not read
    std::string huge = global_block("GlobalHead.1", "");
    mdm_pax_octal(reinterpret_cast<uint8_t*>(&huge[124]), 12, (16u << 20) + 1);
    mdm_pax_checksum(reinterpret_cast<uint8_t*>(&huge[0]));
    Decoded h(huge);
    EXPECT_EQ(h.rc, 9u);
    EXPECT_TRUE(h.c.log.has("Global header too large (size=16777217)"));
    EXPECT_EQ(h.r.pos, 512u);
    // the end of the medium: 7, no message
    Decoded end("", [](Reader& r) { r.answer = 7; });
    EXPECT_EQ(end.rc, 7u);
    EXPECT_EQ(end.c.log.all(), "");
    // a read that reports more than asked
    Decoded over(global_block("GlobalHead.1", ""), [](Reader& r) { r.extra = 1; });
    EXPECT_EQ(over.rc, 0x7fffffffu);
    EXPECT_TRUE(over.c.log.has("Unable to read global header (requested size=512, read size=513)"));
    // a short block
    Decoded cut(global_block("GlobalHead.1", "").substr(0, 100));
    EXPECT_EQ(cut.rc, 0x7fffffffu);
    // memory functions missing
    Ctx c;
    Reader r;
    MdmObjAttributeList list{};
    EXPECT_EQ(MdmDecodeGlobalHeader(c.ctx, Reader::read, &r, nullptr, m_alloc, m_free, nullptr, nullptr, &list), 13u);
    EXPECT_TRUE(c.log.has("Invalid memory callbacks"));
    EXPECT_EQ(MdmDecodeGlobalHeader(c.ctx, Reader::read, &r, m_realloc, m_alloc, m_free, nullptr, nullptr, nullptr),
              13u);
}

// What the writer writes, the decoder reads back.
TEST(MdmPaxGlobal, WriterAndDecoderAgree)
{
    Obj o;
    MdmObjAttribute kw[] = {{"site", "north", 5, 0}};
    MdmObjAttributeList list{kw, 1};
    PaxRun w(session({{o.record(), {{110, "12345"}}}}), 10240, &list);
    ASSERT_EQ(w.rc, 0u);
    Decoded d(w.m.out);
    ASSERT_EQ(d.rc, 0u) << d.c.log.all();
    EXPECT_EQ(d.seq, 1u);
    EXPECT_EQ(d.value("site"), "north");
    EXPECT_EQ(d.value("VELNOR.ZEL.OFFSET_NEXT_OBJ"), std::string(20, '0'));
    std::string stamp = d.value("VELNOR.ZEL.TIMESTAMP");
    ASSERT_EQ(stamp.size(), 24u);
    EXPECT_EQ(stamp[3], ' ');
    EXPECT_EQ(stamp[13], ':');
}

// Keywords whose name cannot stand in a record (empty, or holding the "="
// that ends a keyword) are left out of the global header, in a regular
// session (the caller's keywords) and in a duplication session (the
// object's attributes): the header still decodes, every other keyword
// comes back under its own name, and GNU tar reads the archive.
TEST(MdmPaxGlobal, KeywordsThatCannotBeRecords)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> keywords;
    } cases[] = {
        {"an empty name", {{"", "lost"}, {"site", "north"}}},
        {"a name with =", {{"a=b", "c"}, {"site", "north"}}},
        {"both", {{"site", "north"}, {"x=", ""}, {"", ""}}},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<MdmObjAttribute> kw;
        for (auto& [n, v] : k.keywords)
            kw.push_back({n.c_str(), v.data(), uint32_t(v.size()), 0});
        MdmObjAttributeList list{kw.data(), uint32_t(kw.size())};
        Obj o;
        PaxRun w(session({{o.record(), {{110, "12345"}}}}), 10240, &list);
        ASSERT_EQ(w.rc, 0u) << w.c.log.all();
        Decoded d(w.m.out);
        EXPECT_EQ(d.rc, 0u) << d.c.log.all();
        EXPECT_EQ(d.value("site"), "north");
        EXPECT_EQ(d.value("a"), "<none>");
        EXPECT_EQ(d.list.count, 3u); // site, OFFSET_NEXT_OBJ, TIMESTAMP
        auto [text, ok] = tar_reads(w.m.out, {"-xO a/b/c.txt"});
        EXPECT_TRUE(ok) << text;
        EXPECT_EQ(text, "12345");

        // the same names as attributes of a duplication object
        Obj dup = o;
        dup.attrs = k.keywords;
        std::string rec = dup.record();
        rec = B().u32(uint32_t(rec.size() + 21)).raw(rec.substr(4)).f(7, B().u8(1)).f(8, B().u64(4)).v;
        PaxRun r(session({{rec, {{114, "raw"}}}}), 10240, nullptr, 1);
        ASSERT_EQ(r.rc, 0u) << r.c.log.all();
        Decoded g(r.m.out);
        EXPECT_EQ(g.rc, 0u) << g.c.log.all();
        EXPECT_EQ(g.seq, 4u);
        EXPECT_EQ(g.value("site"), "north");
        EXPECT_EQ(g.list.count, 2u); // site, TIMESTAMP
    }
}

// The TIMESTAMP keeps the English day and month names of asctime when the
// caller's thread runs under a time locale that names them otherwise (one
// made here with localedef from the system's locale sources). The writer
// runs in a child: the C library keeps what it allocates for a locale path.
TEST(MdmPaxGlobal, TimestampUnderAnotherLocale)
{
    char dir[] = "/tmp/mdm_pax_locale_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string archive = std::string(dir) + "/archive";
    ASSERT_EQ(system(("localedef -i fr_FR -f UTF-8 " + std::string(dir) + "/fr_FR.UTF-8 >/dev/null 2>&1").c_str()), 0);
    const time_t before = time(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("LOCPATH", dir, 1);
        locale_t fr = newlocale(LC_TIME_MASK, "fr_FR.UTF-8", locale_t(0));
        if (!fr)
            _exit(2);
        uselocale(fr);
        struct tm now;
        localtime_r(&before, &now);
        char french[64] = "", english[64];
        strftime(french, sizeof french, "%a %b", &now);
        if (strncmp(french, asctime_r(&now, english), 7) == 0)
            _exit(3); // the locale does not name them otherwise
        Obj o;
        PaxRun w(session({{o.record(), {{110, "12345"}}}}));
        FILE* f = fopen(archive.c_str(), "wb");
        if (w.rc != 0 || !f || fwrite(w.m.out.data(), 1, w.m.out.size(), f) != w.m.out.size() || fclose(f) != 0)
            _exit(4);
        _exit(0);
    }
    int status = 0;
    ASSERT_TRUE(zel::waitChild(pid, &status, zel::kChildSeconds)) << "the child in the French locale did not end";
    const time_t after = time(nullptr);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::string out;
    if (FILE* f = fopen(archive.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        fclose(f);
    }
    EXPECT_EQ(system(("rm -rf " + std::string(dir)).c_str()), 0);
    std::vector<std::string> english;
    for (time_t t = before; t <= after; t++) {
        struct tm tm;
        char text[64];
        localtime_r(&t, &tm);
        english.push_back(std::string(asctime_r(&tm, text), 24));
    }
    Decoded d(out);
    ASSERT_EQ(d.rc, 0u) << d.c.log.all();
    const std::string stamp = d.value("VELNOR.ZEL.TIMESTAMP");
    EXPECT_NE(std::find(english.begin(), english.end(), stamp), english.end()) << "[" << stamp << "]";
}

// ---- Raw object lists ----------------------------------------------------------------------

namespace {

struct RawCall {
    uint32_t id;
    uint64_t offset;
    uint32_t size;
    uint32_t flag;
    bool zeros;
};

struct RawMedium {
    std::vector<RawCall> calls;
    std::vector<MdmWriterEvent> events;
    std::vector<MdmRetCode> positioning; // answers of the positioning writes, in turn
    bool zeroCount = false;              // data writes answer success with nothing written
    static MdmRetCode write(void* u, uint32_t id, uint64_t off, const void* d, uint32_t size, uint32_t* n, uint32_t flag)
    {
        auto* m = static_cast<RawMedium*>(u);
        bool zeros = true;
        for (uint32_t i = 0; i < size; i++)
            zeros = zeros && static_cast<const uint8_t*>(d)[i] == 0;
        m->calls.push_back({id, off, size, flag, zeros});
        *n = 0;
        if (flag == 1 && !m->positioning.empty()) {
            MdmRetCode a = m->positioning.front();
            m->positioning.erase(m->positioning.begin());
            return a;
        }
        if (m->zeroCount && id != 0)
            return 0;
        *n = size;
        return 0;
    }
    static MdmRetCode event(void* u, MdmWriterEvent* e, MdmWriterEvent*, MdmInternalHandle*)
    {
        static_cast<RawMedium*>(u)->events.push_back(*e);
        return 0;
    }
    std::vector<uint16_t> kinds() const
    {
        std::vector<uint16_t> k;
        for (auto& e : events)
            k.push_back(e.type);
        return k;
    }
};

std::string raw_record(uint32_t id, uint64_t size, uint64_t mediumOffset)
{
    return B().f(3, B().u8(1)).f(28, B().u32(id)).f(7, B().u8(1)).f(33, B().u64(mediumOffset))
        .f(13, B().u32(1)).f(14, B().u64(size)).f(9, B().text("raw")).record();
}

struct RawRun {
    Ctx c;
    Io io;
    RawMedium m;
    MdmRetCode rc;
    RawRun(const std::vector<uint8_t>& stream, uint32_t block, uint32_t sessionType = 1,
           std::function<void(RawMedium&)> setup = nullptr)
    {
        io.input = stream;
        if (setup)
            setup(m);
        rc = DemultiplexObjectListToRaw(c.ctx, nullptr, sessionType, 2, nullptr, &io, 0, nullptr, stream_reader,
                                        nullptr, nullptr, nullptr, RawMedium::write, &m, RawMedium::event, &m, block);
    }
};

} // namespace

// The call-by-call sequence of a duplication session with block size 1000:
// the positioning write, the data, the padding counted over every byte
// written in the call.
TEST(MdmRaw, WriterSequence)
{
    auto stream = session({{raw_record(1, 1500, 7), {{114, std::string(1500, 'a')}}},
                           {raw_record(2, 100, 9), {{114, std::string(100, 'b')}}},
                           {raw_record(3, 1000, 0), {{114, std::string(1000, 'c')}}}});
    RawRun r(stream, 1000);
    ASSERT_EQ(r.rc, 0u) << r.c.log.all();
    auto& calls = r.m.calls;
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0].size, 0u); // positioning: 0 bytes, flag 1, offset 0
    EXPECT_EQ(calls[0].flag, 1u);
    EXPECT_EQ(calls[0].offset, 0u);
    EXPECT_EQ(calls[0].id, 1u);
    EXPECT_EQ(calls[1].size, 1500u);
    EXPECT_EQ(calls[1].flag, 0u);
    EXPECT_EQ(calls[1].offset, 0u);
    uint32_t pad = 0;
    size_t i = 2;
    for (; i < calls.size() && calls[i].flag == 0 && calls[i].id == 0; i++) {
        EXPECT_LE(calls[i].size, 512u);
        EXPECT_TRUE(calls[i].zeros);
        EXPECT_EQ(calls[i].offset, 1500u); // padding does not move the offset
        pad += calls[i].size;
    }
    EXPECT_EQ(pad, 500u);
    // the second object: data at offset 1500, 900 bytes of padding (2100 -> 3000)
    ASSERT_LT(i + 1, calls.size());
    EXPECT_EQ(calls[i].flag, 1u);
    EXPECT_EQ(calls[i + 1].offset, 1500u);
    EXPECT_EQ(calls[i + 1].size, 100u);
    pad = 0;
    for (i += 2; i < calls.size() && calls[i].id == 0; i++)
        pad += calls[i].size;
    EXPECT_EQ(pad, 900u);
    // the third: already aligned, no padding write, a padding event of 0
    std::vector<uint64_t> paddings;
    for (auto& e : r.m.events)
        if (e.type == MDM_WEVENT_BLOCK_PADDING)
            paddings.push_back(e.value);
    EXPECT_EQ(paddings, (std::vector<uint64_t>{500, 900, 0}));
    auto all = r.m.kinds();
    std::vector<uint16_t> first(all.begin(), all.begin() + 9);
    EXPECT_EQ(first, (std::vector<uint16_t>{1, 19, 11, 2, 3, 6, 15, 7, 19}));
    EXPECT_EQ(r.m.events[1].value, 1500u); // move to offset: the stat size
    EXPECT_EQ(r.m.events[1].extra, 7u);    // and field 33
    EXPECT_EQ(r.m.events.back().type, MDM_WEVENT_END_STREAM);
    EXPECT_EQ(r.m.events.back().offset, 2600u);
}

TEST(MdmRaw, WriterRefusalsAndMediumChange)
{
    auto one = session({{raw_record(1, 10, 0), {{114, "0123456789"}}}});
    RawRun change(one, 512, 1, [](RawMedium& m) { m.positioning = {11, 0, 0}; });
    ASSERT_EQ(change.rc, 0u) << change.c.log.all();
    auto k = change.m.kinds();
    EXPECT_EQ(std::vector<uint16_t>(k.begin(), k.begin() + 5), (std::vector<uint16_t>{1, 19, 4, 19, 11}));
    // a regular session with tag-110 data: refused, nothing written
    auto regular = session({{raw_record(1, 5, 0), {{110, "hello"}}}, {raw_record(2, 5, 0), {{114, "x"}}}});
    RawRun reg(regular, 512, 0);
    EXPECT_TRUE(reg.c.log.has("Invalid session type=0")) << reg.c.log.all();
    EXPECT_TRUE(reg.m.calls.empty());
    // the second object went unwritten with the first: the call says so
    EXPECT_EQ(reg.rc, 0x7fffffffu);
    EXPECT_TRUE(reg.c.log.has("The writer stopped on a failure, the data are cut off, error=2147483647"))
        << reg.c.log.all();
    EXPECT_EQ(std::count(k.begin(), k.end(), MDM_WEVENT_CANCEL_STREAM), 0);
    EXPECT_EQ(reg.m.kinds()[1], MDM_WEVENT_CANCEL_STREAM);
    EXPECT_EQ(reg.m.events[1].objectId, 0xffffffffu);
    // success without a byte written
    RawRun zero(one, 512, 1, [](RawMedium& m) { m.zeroCount = true; });
    EXPECT_TRUE(zero.c.log.has("nWritten cannot be \"0\"")) << zero.c.log.all();
    // arguments
    Ctx c;
    Io io;
    RawMedium m;
    auto side = [](MdmCallbackRecord*, uint32_t, void*, uint32_t, uint32_t* n) -> MdmRetCode {
        *n = 0;
        return 0;
    };
    EXPECT_EQ(DemultiplexObjectListToRaw(c.ctx, nullptr, 1, 3, +side, &io, 0, nullptr, stream_reader, nullptr,
                                         nullptr, nullptr, RawMedium::write, &m, nullptr, nullptr, 512),
              13u);
    EXPECT_TRUE(c.log.has("Inconsistant parameters"));
    EXPECT_EQ(DemultiplexObjectListToRaw(c.ctx, nullptr, 1, 1, nullptr, &io, 0, nullptr, stream_reader, nullptr,
                                         nullptr, nullptr, RawMedium::write, &m, nullptr, nullptr, 512),
              13u);
    EXPECT_TRUE(c.log.has("Need flag for Data or Alternate Streams, retcode=13"));
    EXPECT_EQ(DemultiplexObjectListToRaw(c.ctx, nullptr, 1, 2, nullptr, &io, 0, nullptr, stream_reader, nullptr,
                                         nullptr, nullptr, RawMedium::write, &m, nullptr, nullptr, 0),
              13u);
    EXPECT_TRUE(c.log.has("BlockSize can not be 0, retcode=13"));
}

namespace {

struct RawSource {
    std::vector<std::string> objects; // the medium's objects
    std::vector<uint32_t> formats;
    size_t next = 0;
    std::vector<MdmRetCode> firstAnswer; // per object: the first read's answer (0: read)
    FamStat st{};
    std::vector<MdmWriterEvent> events;
    std::vector<uint8_t> out;
    static MdmRetCode next_object(void* u, MdmObjInfo* info)
    {
        auto* s = static_cast<RawSource*>(static_cast<Io*>(u)->input.empty() ? u : u);
        if (s->next >= s->objects.size())
            return 5;
        size_t i = s->next++;
        info->objectId = uint32_t(i + 1);
        info->dataFormat = s->formats.empty() ? 0 : s->formats[i];
        info->archivePath = "obj";
        s->st = FamStat{};
        s->st.type = 1;
        s->st.size = s->objects[i].size();
        info->stat = &s->st;
        info->statValid = 1;
        info->mask |= MDM_OI_OBJECT_ID | MDM_OI_DATA_FORMAT | MDM_OI_PATHS | MDM_OI_STAT_VALID | MDM_OI_STAT_GROUPS;
        return 0;
    }
    static MdmRetCode read(void* u, uint32_t id, uint64_t off, void* buf, uint32_t size, uint32_t* got, uint32_t)
    {
        auto* s = static_cast<RawSource*>(u);
        *got = 0;
        const std::string& o = s->objects[id - 1];
        if (off == 0 && id - 1 < s->firstAnswer.size() && s->firstAnswer[id - 1])
            return s->firstAnswer[id - 1];
        size_t n = std::min<size_t>(size, o.size() - std::min<size_t>(off, o.size()));
        memcpy(buf, o.data() + off, n);
        *got = uint32_t(n);
        return 0;
    }
    static MdmRetCode event(void* u, MdmWriterEvent* e, MdmWriterEvent*, MdmInternalHandle*)
    {
        static_cast<RawSource*>(u)->events.push_back(*e);
        return 0;
    }
};

struct ReaderIo : Io {
    RawSource* src;
};

MdmRetCode reader_next(void* u, MdmObjInfo* info)
{
    return RawSource::next_object(static_cast<ReaderIo*>(u)->src, info);
}

} // namespace

TEST(MdmRaw, ReaderObjectsAndAnswers)
{
    RawSource src;
    src.objects = {"first object", "", std::string(70000, 'z')};
    ReaderIo io;
    io.src = &src;
    Ctx c;
    MdmRetCode rc = MultiplexObjectListFromRaw(c.ctx, nullptr, 0, 0, 0, &io, 0, nullptr, recording_consumer,
                                               reader_next, nullptr, nullptr, RawSource::read, &src,
                                               RawSource::event, &src);
    ASSERT_EQ(rc, 0u) << c.log.all();
    auto objs = stream_objects(io.out);
    ASSERT_EQ(objs.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        ASSERT_EQ(objs[i].tags.size(), 2u);
        EXPECT_EQ(objs[i].tags[0].first, 50u);
        EXPECT_EQ(objs[i].tags[1].first, 110u);
        EXPECT_EQ(objs[i].tags[1].second, src.objects[i]);
    }
    // the records decode to the objects' sizes
    MdmObjInfo d{};
    FamStat st{};
    d.stat = &st;
    uint32_t status = 0;
    ASSERT_EQ(MdmDecodeFamObjInfoStream(c.ctx, nullptr, objs[2].tags[0].second.data(), &d, &status), 0u);
    EXPECT_EQ(uint64_t{st.size}, 70000u);
    MdmMemFree(c.ctx, d.attributes.attributes);
    EXPECT_EQ(src.events.front().type, MDM_WEVENT_START_STREAM);
    EXPECT_EQ(src.events.back().type, MDM_WEVENT_END_STREAM);
    EXPECT_EQ(src.events.back().offset, 70000u + 12u);

    // duplication: a read answering 7 at once gives an empty tag 114; a
    // regular session refuses format 5 and asks for the next object
    RawSource dup;
    dup.objects = {"abc", "defg"};
    dup.formats = {5, 5};
    dup.firstAnswer = {7, 0};
    ReaderIo dio;
    dio.src = &dup;
    Ctx c2;
    ASSERT_EQ(MultiplexObjectListFromRaw(c2.ctx, nullptr, 1, 0, 0, &dio, 0, nullptr, recording_consumer, reader_next,
                                         nullptr, nullptr, RawSource::read, &dup, RawSource::event, &dup),
              0u)
        << c2.log.all();
    auto dobjs = stream_objects(dio.out);
    ASSERT_EQ(dobjs.size(), 2u);
    EXPECT_EQ(dobjs[0].tags[1], (std::pair<uint32_t, std::string>{114, ""}));
    EXPECT_EQ(dobjs[1].tags[1], (std::pair<uint32_t, std::string>{114, "defg"}));

    RawSource reg;
    reg.objects = {"abc", "defg"};
    reg.formats = {5, 0};
    ReaderIo rio;
    rio.src = &reg;
    Ctx c3;
    ASSERT_EQ(MultiplexObjectListFromRaw(c3.ctx, nullptr, 0, 0, 0, &rio, 0, nullptr, recording_consumer, reader_next,
                                         nullptr, nullptr, RawSource::read, &reg, RawSource::event, &reg),
              0u);
    EXPECT_TRUE(c3.log.has("MDM_GLOBAL_SESSION_TYPE_REGULAR, Only MDM_TAG_FAM_STANDARD_DATA are supported 114"))
        << c3.log.all();
    auto robjs = stream_objects(rio.out);
    ASSERT_EQ(robjs.size(), 2u);
    EXPECT_EQ(robjs[1].tags[1], (std::pair<uint32_t, std::string>{110, "defg"}));

    // format 3: the codec library takes the codec information but refuses
    // to decode; the object's data tag fails and the list goes on
    RawSource sidf;
    sidf.objects = {"abc", "next"};
    sidf.formats = {3, 0};
    ReaderIo sio;
    sio.src = &sidf;
    Ctx c4;
    EXPECT_EQ(MultiplexObjectListFromRaw(c4.ctx, nullptr, 0, 0, 0, &sio, 0, nullptr, recording_consumer, reader_next,
                                         nullptr, nullptr, RawSource::read, &sidf, RawSource::event, &sidf),
              0u);
    EXPECT_TRUE(c4.log.contains("BmmProcessBuffer failed with error")) << c4.log.all();
    auto sobjs = stream_objects(sio.out);
    ASSERT_EQ(sobjs.size(), 2u);
    EXPECT_EQ(sobjs[1].tags[1], (std::pair<uint32_t, std::string>{110, "next"}));

    // an empty list: start and end of the session, END STREAM at offset 0
    RawSource none;
    ReaderIo nio;
    nio.src = &none;
    Ctx c5;
    ASSERT_EQ(MultiplexObjectListFromRaw(c5.ctx, nullptr, 0, 0, 0, &nio, 0, nullptr, recording_consumer, reader_next,
                                         nullptr, nullptr, RawSource::read, &none, RawSource::event, &none),
              0u);
    EXPECT_EQ(hex(nio.out), "00 00 00 01 00 00 03 e8 00 00 00 08 00 00 00 00");
    ASSERT_EQ(none.events.size(), 2u);
    EXPECT_EQ(none.events[1].offset, 0u);
}

// Duplication sessions of the PAX writer: each tag-114 object behind a
// global header of its own (numbered by field 8), placed by a positioning
// write, padded to the block size, no end-of-archive mark; a data tag of a
// regular session is refused there.
TEST(MdmPax, DuplicationSessions)
{
    auto rec = [](uint32_t id, uint64_t size, uint64_t sequence, bool move) {
        Bytes r = B().f(3, B().u8(1)).f(28, B().u32(id)).f(7, B().u8(move ? 1 : 0)).f(8, B().u64(sequence));
        r.f(13, B().u32(1)).f(14, B().u64(size)).f(9, B().text("piece"));
        return r.record();
    };
    auto stream = session({{rec(4, 700, 5, true), {{114, std::string(700, 'p')}}},
                           {rec(6, 10, 9, true), {{114, std::string(10, 'q')}}}});
    PaxRun r(stream, 1024, nullptr, 1);
    ASSERT_EQ(r.rc, 0u) << r.c.log.all();
    const std::string& out = r.m.out;
    EXPECT_EQ(field(r.block(0), 0, 100), "GlobalHead.5");
    std::string grec = records(out, 0);
    EXPECT_EQ(grec.find("OFFSET_NEXT_OBJ"), std::string::npos); // regular sessions only
    size_t data = 512 + ((grec.size() + 511) / 512) * 512;
    EXPECT_EQ(out.substr(data, 700), std::string(700, 'p'));
    EXPECT_EQ(out.size() % 1024, 0u);
    size_t second = out.find("GlobalHead.9");
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(second % 1024, 0u);
    EXPECT_EQ(r.m.count_of(MDM_WEVENT_MOVE_TO_OFFSET), 2u);
    EXPECT_EQ(r.m.count_of(MDM_WEVENT_END_STREAM), 1u);
    EXPECT_EQ(r.m.count_of(MDM_WEVENT_COMMIT_OFFSET), 0u); // no end-of-archive mark
    EXPECT_EQ(r.m.events.back().type, MDM_WEVENT_END_STREAM);
    // without the move-to-offset flag: refused, the stream cancelled
    PaxRun nomove(session({{rec(4, 10, 1, false), {{114, "0123456789"}}}}), 1024, nullptr, 1);
    EXPECT_TRUE(nomove.c.log.has("Invalid move-to-offset request")) << nomove.c.log.all();
    EXPECT_EQ(nomove.m.count_of(MDM_WEVENT_CANCEL_STREAM), 1u);
    // tag 110 in a duplication session, tag 114 in a regular one
    PaxRun wrong(session({{rec(4, 5, 1, true), {{110, "abcde"}}}}), 1024, nullptr, 1);
    EXPECT_TRUE(wrong.c.log.has("Invalid session type=1")) << wrong.c.log.all();
    PaxRun wrong2(session({{rec(4, 5, 1, false), {{114, "abcde"}}}}), 1024, nullptr, 0);
    EXPECT_TRUE(wrong2.c.log.has("Invalid session type=0")) << wrong2.c.log.all();
    EXPECT_EQ(wrong2.m.count_of(MDM_WEVENT_CANCEL_STREAM), 1u);
    // each refusal left its piece off the medium: the call fails
    for (const PaxRun* run : {&nomove, &wrong, &wrong2})
        EXPECT_EQ(run->rc, 0x7fffffffu) << run->c.log.all();
}
