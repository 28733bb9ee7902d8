// Restores of hostile record sequences: nothing outside the object changes,
// no length is trusted, and what cannot be applied is refused or skipped
// while the rest of the object is restored. Also the network stat decoder's
// refusals and the layer's refusal of times a FILETIME cannot hold.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "stream_builder.h"
#include "test_util.h"
#include "zel/fam/fam_altbuffer.h"
#include "zel/fam/fam_bar.h"
#include "zel/fam/zelfam.h"
#include "zel/win/winobj.h"

namespace {

using famtest::StreamBuilder;
using Bytes = std::vector<uint8_t>;

void writeFile(const std::string& p, const std::string& data)
{
    std::ofstream(p, std::ios::binary) << data;
}
std::string readFile(const std::string& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Everything a restore could change on an object, read without following.
struct Snapshot {
    std::string bytes;
    mode_t mode = 0;
    uid_t uid = 0;
    struct timespec atime {}, mtime {};
    std::map<std::string, std::string> xattrs;
    bool operator==(const Snapshot& o) const
    {
        return bytes == o.bytes && mode == o.mode && uid == o.uid && atime.tv_sec == o.atime.tv_sec &&
               atime.tv_nsec == o.atime.tv_nsec && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && xattrs == o.xattrs;
    }
};

Snapshot snapshot(const std::string& p)
{
    Snapshot s;
    struct stat st;
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    s.mode = st.st_mode;
    s.uid = st.st_uid;
    s.atime = st.st_atim;
    s.mtime = st.st_mtim;
    if (S_ISREG(st.st_mode)) {
        // Read without moving the access time it compares.
        int fd = ::open(p.c_str(), O_RDONLY | O_NOATIME);
        EXPECT_GE(fd, 0) << p;
        char b[4096];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, b, sizeof b)) > 0;)
            s.bytes.append(b, static_cast<size_t>(n));
        if (fd >= 0)
            ::close(fd);
    }
    char names[4096];
    ssize_t n = ::llistxattr(p.c_str(), names, sizeof names);
    for (ssize_t i = 0; i > -1 && i < n; i += static_cast<ssize_t>(std::strlen(names + i)) + 1) {
        char v[4096];
        ssize_t vn = ::lgetxattr(p.c_str(), names + i, v, sizeof v);
        s.xattrs[names + i] = std::string(v, vn > 0 ? static_cast<size_t>(vn) : 0);
    }
    return s;
}

// A canary tree beside the restore target: a file and a directory with
// fixed times, a mode and an extended attribute.
struct Canary {
    std::string dir, file;
    explicit Canary(const famtest::DriveDir& d) : dir(d.at("canary")), file(d.at("canary/file"))
    {
        ::mkdir(dir.c_str(), 0755);
        writeFile(file, "canary bytes");
        ::chmod(file.c_str(), 0640);
        ::setxattr(file.c_str(), "user.keep", "v", 1, 0);
        struct timespec t[2] = {{1000000000, 5}, {1000000000, 7}};
        ::utimensat(AT_FDCWD, file.c_str(), t, 0);
        ::utimensat(AT_FDCWD, dir.c_str(), t, 0);
        before = {snapshot(dir), snapshot(file)};
    }
    std::vector<Snapshot> before;
    void check() const
    {
        EXPECT_TRUE(snapshot(dir) == before[0]) << "the canary directory changed";
        Snapshot now = snapshot(file);
        EXPECT_TRUE(now == before[1]) << "the canary file changed: mode " << std::oct << now.mode << " was "
                                      << before[1].mode << std::dec << ", mtime " << now.mtime.tv_sec << " was "
                                      << before[1].mtime.tv_sec << ", atime " << now.atime.tv_sec << " was "
                                      << before[1].atime.tv_sec << ", " << now.xattrs.size() << " attributes";
    }
};

// Feeds a whole sequence to a write handle (chunk bytes per call) and closes
// it; returns the writer's first failure, 0 when the sequence went in.
FamRetCode restore(FamContext* ctx, const std::string& winPath, uint32_t flags, const Bytes& in,
                   uint32_t chunk = 7)
{
    FamBarHandle* h = nullptr;
    FamRetCode rc = FamBarOpenMB(ctx, winPath.c_str(), 2, flags, &h);
    if (rc != ZEL_FAM_RC_OK)
        return rc;
    size_t at = 0;
    while (at < in.size() && rc == ZEL_FAM_RC_OK) {
        uint32_t give = static_cast<uint32_t>(std::min<size_t>(chunk, in.size() - at)), used = 0;
        rc = FamBarWriteAlternateStreams(ctx, h, in.data() + at, give, &used);
        if (used == 0)
            break;
        at += used;
    }
    EXPECT_EQ(FamBarClose(ctx, h), 0u);
    return rc;
}

std::string linkOf(const std::string& p)
{
    char b[4096];
    ssize_t n = ::readlink(p.c_str(), b, sizeof b);
    return n < 0 ? std::string() : std::string(b, static_cast<size_t>(n));
}

// A link, its attribute word, then a stat record that does not decode (or
// one that turns the object into something else): whatever the close does
// goes to the object itself, never through the link to the canary.
TEST(HostileRestore, CloseNeverReachesThroughALink)
{
    famtest::Ctx c;
    famtest::DriveDir d;
    Canary canary(d);
    ::mkdir(d.at("target").c_str(), 0755);
    const std::string relative = "..\\canary\\file", absolute = d.win("canary\\file");
    struct Case {
        const char* what;
        std::string target;
        Bytes second; // what follows the attribute word
        FamRetCode expect;
    };
    StreamBuilder bad;
    bad.record(FAM_KIND_STAT, FAM_STREAM_STAT, {}, Bytes(10, 0)); // too short to decode
    StreamBuilder file;
    file.stat(StreamBuilder::netStat(1, 2, 0, {}, 0x20));
    const Case cases[] = {
        {"relative target, bad stat", relative, bad.bytes, ZEL_FAM_RC_ERR_FORMAT},
        {"absolute target, bad stat", absolute, bad.bytes, ZEL_FAM_RC_ERR_FORMAT},
        {"relative target, then a file", relative, file.bytes, ZEL_FAM_RC_UNDEFINED_ERR},
        {"absolute target, then a file", absolute, file.bytes, ZEL_FAM_RC_UNDEFINED_ERR},
    };
    for (uint32_t flags : {0x10u, 0x10u | 0x8000000u}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.what) + " flags " + std::to_string(flags));
            const std::string obj = d.at("target/obj");
            ::unlink(obj.c_str());
            StreamBuilder s;
            s.stat(StreamBuilder::netStat(3, 2, 0, StreamBuilder::utf16be(k.target), 0x20, 1500000000000000ull));
            // Read-only, hidden, system, sparse, compressed and encrypted: all
            // of it would reach the canary through the link.
            s.attributes(0x1 | 0x2 | 0x4 | 0x200 | 0x800 | 0x4000);
            s.bytes.insert(s.bytes.end(), k.second.begin(), k.second.end());
            s.end();
            EXPECT_EQ(restore(c, d.win("target\\obj"), flags, s.bytes), k.expect);
            canary.check();
        }
    }
}

// A link target that travels in UTF-8 is converted by its record's encoding
// (an odd length used to be read past as UTF-16); one whose encoding is
// neither form fails the object with 9.
TEST(HostileRestore, LinkTargetsAreReadByTheirEncoding)
{
    famtest::Ctx c;
    famtest::DriveDir d;
    struct Case {
        const char* what;
        uint32_t encoding;
        std::string target; // with its terminator, as the record carries it
        FamRetCode expect;
        const char* link;   // readlink of the result, null: no link
    };
    const Case cases[] = {
        {"odd UTF-8 length", 1, std::string("abcd\0", 5), ZEL_FAM_RC_OK, "abcd"},
        {"even UTF-8 length", 1, std::string("..\\up\0", 6), ZEL_FAM_RC_OK, "../up"},
        {"non-ASCII", 1, std::string("\xc3\xa9t\xc3\xa9\0", 6), ZEL_FAM_RC_OK, "\xc3\xa9t\xc3\xa9"},
        {"unknown encoding", 7, std::string("abc\0", 4), ZEL_FAM_RC_ERR_FORMAT, nullptr},
        {"no terminator", 1, std::string("abc", 3), ZEL_FAM_RC_ERR_FORMAT, nullptr},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string name = "l" + std::to_string(n++);
        StreamBuilder s;
        s.stat(StreamBuilder::netStat(3, k.encoding, 0, Bytes(k.target.begin(), k.target.end())));
        s.end();
        EXPECT_EQ(restore(c, d.win(name), 0, s.bytes, 1), k.expect);
        EXPECT_EQ(linkOf(d.at(name)), k.link ? k.link : "");
    }
    EXPECT_TRUE(c.log.has("Unable to convert structure, FAM error=9"));
}

// A time too large for the system is refused by the layer; the close logs
// it as any time it cannot set and still restores the rest.
TEST(HostileRestore, TimesBeyondWhatTheSystemHoldsAreRefused)
{
    famtest::Ctx c;
    famtest::DriveDir d;
    // The last: the first microsecond whose FILETIME would pass 2^63 - 1.
    for (uint64_t t : {~0ull, (1ull << 63) / 10, 922337203685477580ull - 11644473600000000ull + 1}) {
        SCOPED_TRACE(t);
        c.log.lines.clear();
        ::unlink(d.at("f").c_str());
        StreamBuilder s;
        s.stat(StreamBuilder::netStat(1, 2, 3, {}, 0x20, t));
        s.data("abc");
        s.end();
        EXPECT_EQ(restore(c, d.win("f"), 0, s.bytes), 0u);
        EXPECT_EQ(readFile(d.at("f")), "abc");
        EXPECT_TRUE(c.log.has("Unable to set original times on")) << t;
    }
    // The layer's own answer, at the edge of what a FILETIME holds.
    writeFile(d.at("g"), "x");
    const std::string g = d.win("g");
    win::HANDLE f = win::CreateFileW(std::u16string(g.begin(), g.end()).c_str(), win::GENERIC_WRITE, 0, nullptr,
                                     win::OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, win::INVALID_HANDLE_VALUE);
    const win::FILETIME tooLarge{0, 0x80000000u}, largest{0xFFFFFFFFu, 0x7FFFFFFFu};
    EXPECT_FALSE(win::SetFileTime(f, nullptr, nullptr, &tooLarge));
    EXPECT_EQ(win::GetLastError(), 87u);
    EXPECT_FALSE(win::SetFileTime(f, nullptr, &tooLarge, nullptr));
    EXPECT_EQ(win::GetLastError(), 87u);
    EXPECT_TRUE(win::SetFileTime(f, nullptr, nullptr, &largest));
    win::CloseHandle(f);
}

// Named streams whose name is empty, too long or in the layer's reserved
// space are skipped with a message; the streams around them and the data
// are restored.
TEST(HostileRestore, BadStreamNamesAreSkipped)
{
    famtest::Ctx c;
    famtest::DriveDir d;
    StreamBuilder s;
    s.stat(StreamBuilder::netStat(1, 2, 5, {}, 0x20));
    s.winStream(4, u"", "empty");
    s.winStream(4, u":first:$DATA", "1");
    s.winStream(4, u"::$DATA", "no name");
    s.winStream(4, u":" + std::u16string(256, u'n') + u":$DATA", "long");
    s.winStream(4, u":zelfam.attrib:$DATA", std::string("\x01\x00\x00\x00", 4));
    s.winStream(4, u":second:$DATA", "2");
    s.data("hello");
    s.end();
    EXPECT_EQ(restore(c, d.win("f"), 0, s.bytes), 0u);
    EXPECT_EQ(readFile(d.at("f")), "hello");
    Snapshot got = snapshot(d.at("f"));
    EXPECT_EQ(got.xattrs, (std::map<std::string, std::string>{{"user.first", "1"}, {"user.second", "2"}}));
    for (const char* m : {"(length=0)", "(length=14)", "(length=526)", "(length=40)"})
        EXPECT_TRUE(c.log.has(std::string("Invalid extended attribute name ") + m + ", skipped")) << m;
}

// Each Windows stream record carries one kind of stream: 107 a sparse
// block, 108 reparse data, 103 any other but data, sparse blocks and
// reparse data. A record that carries another kind is skipped, so the open
// flags that keep sparse blocks (0x10) and reparse data (0x8) out of an
// object cannot be passed by with another record id, and the rest of the
// object is still restored.
TEST(HostileRestore, WindowsStreamsComeOnlyInTheirOwnRecord)
{
    // A Windows stream with an empty name, in the record given.
    auto stream = [](StreamBuilder& s, uint32_t record, uint32_t winId, const Bytes& content) {
        Bytes n;
        StreamBuilder::le32(n, winId);
        StreamBuilder::le32(n, 0);
        StreamBuilder::le32(n, static_cast<uint32_t>(content.size()));
        StreamBuilder::le32(n, 0);
        StreamBuilder::le32(n, 0);
        s.record(3, record, n, content);
    };
    // Reparse data of a tag that is not a link: tag, u16 length, u16 0, 4 bytes.
    const Bytes reparse = {0x99, 0x00, 0x00, 0x80, 4, 0, 0, 0, 'r', 'p', 'd', 't'};
    // A sparse block: its u64 offset, then its bytes.
    const Bytes sparse = {0xE8, 0x03, 0, 0, 0, 0, 0, 0, 'Z', 'Z'};
    const Bytes rawData = {'X', 'X', 'X'};
    struct Case {
        const char* what;
        uint32_t record, winId, flags;
        const Bytes& content;
        bool applied;
    } const cases[] = {
        {"reparse data as record 108 with 0x8", 108, 8, 0x8, reparse, true},
        {"reparse data as record 103", 103, 8, 0, reparse, false},
        {"reparse data as record 103 with 0x8", 103, 8, 0x8, reparse, false},
        {"reparse data as record 107 with 0x10", 107, 8, 0x10, reparse, false},
        {"a sparse block as record 103", 103, 9, 0, sparse, false},
        {"a sparse block as record 108 with 0x8", 108, 9, 0x8, sparse, false},
        {"standard data as record 103", 103, 1, 0, rawData, false},
    };
    famtest::Ctx c;
    famtest::DriveDir d;
    int k = 0;
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        StreamBuilder s;
        s.stat(StreamBuilder::netStat(1, 2, 5, {}, 0x20));
        stream(s, t.record, t.winId, t.content);
        s.winStream(4, u":kept:$DATA", "1");
        s.data("hello");
        s.end();
        const std::string name = "w" + std::to_string(k++);
        EXPECT_EQ(restore(c, d.win(name), t.flags, s.bytes), 0u);
        Snapshot got = snapshot(d.at(name));
        EXPECT_EQ(got.xattrs.count("user.kept"), 1u) << "the streams after it were restored";
        if (!t.applied) {
            EXPECT_TRUE(c.log.has("Windows stream " + std::to_string(t.winId) + " in stream ID=" +
                                  std::to_string(t.record) + ", skipped"));
        }
        if (t.winId == 8) {
            EXPECT_EQ(got.xattrs.count("user.zelfam.reparse"), t.applied ? 1u : 0u);
        } else {
            EXPECT_EQ(readFile(d.at(name)), "hello");
        }
    }
}

// Data for something that is not a regular file, on a handle opened for
// raw encrypted data: the raw writer takes none of it for such an object
// (and says so with success). The data is passed over and the rest of the
// sequence applied; the writer used to offer the same bytes again forever.
TEST(HostileRestore, RawDataForADirectoryIsPassedOver)
{
    famtest::Ctx c;
    famtest::DriveDir d;
    Bytes dir = StreamBuilder::netStat(2, 2, 0, {}, 0x10);
    StreamBuilder::put32(&dir[68], 0x8); // the stat says: raw data
    StreamBuilder s;
    s.stat(dir);
    s.attributes(0x10 | 0x4000);
    s.winStream(4, u":first:$DATA", "1");
    s.data(std::string(300, 'r'));
    s.end();
    for (uint32_t chunk : {static_cast<uint32_t>(s.bytes.size()), 7u}) {
        SCOPED_TRACE(chunk);
        const std::string name = "d" + std::to_string(chunk);
        FamBarHandle* h = nullptr;
        ASSERT_EQ(FamBarOpenMB(c, d.win(name).c_str(), 2, 0x400000, &h), 0u);
        size_t at = 0;
        while (at < s.bytes.size()) {
            uint32_t give = static_cast<uint32_t>(std::min<size_t>(chunk, s.bytes.size() - at)), used = 0;
            ASSERT_EQ(FamBarWriteAlternateStreams(c, h, s.bytes.data() + at, give, &used), 0u);
            ASSERT_EQ(used, give);
            at += used;
        }
        EXPECT_EQ(FamBarClose(c, h), 0u);
        struct stat st {};
        ASSERT_EQ(::lstat(d.at(name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(snapshot(d.at(name)).xattrs.count("user.first"), 1u);
    }
}

// A reservation never takes more than the volume can spare, and what the
// data did not fill is given back at the close.
TEST(HostileRestore, ReservationsAreBoundedAndGivenBack)
{
    famtest::Ctx c;
    famtest::DriveDir d;
    struct Case {
        const char* what;
        uint64_t declared;
        std::string data;
        bool refused;
    };
    const Case cases[] = {
        {"beyond the volume", 1ull << 50, "abc", true},
        {"reservable, short data", 8u << 20, std::string(100, 'x'), false},
        {"reservable, no data", 8u << 20, "", false},
        {"reservable, whole data", 4096, std::string(4096, 'y'), false},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        c.log.lines.clear();
        const std::string name = "r" + std::to_string(n++);
        StreamBuilder s;
        s.stat(StreamBuilder::netStat(1, 2, k.declared, {}, 0x20));
        if (!k.data.empty())
            s.data(k.data);
        s.end();
        EXPECT_EQ(restore(c, d.win(name), 0x8000, s.bytes, 4096), 0u);
        struct stat st;
        ASSERT_EQ(::stat(d.at(name).c_str(), &st), 0);
        EXPECT_EQ(static_cast<uint64_t>(st.st_size), k.data.size());
        EXPECT_LE(static_cast<uint64_t>(st.st_blocks) * 512, k.data.size() + (1u << 16));
        EXPECT_EQ(c.log.has("Unable to allocate disk space (size=" + std::to_string(k.declared) + ") for file"),
                  k.refused);
        if (k.refused) {
            EXPECT_TRUE(c.log.has("OS error=112"));
        }
    }
    // A file that already held more keeps its length: nothing it had is cut.
    writeFile(d.at("kept"), std::string(10000, 'k'));
    StreamBuilder s;
    s.stat(StreamBuilder::netStat(1, 2, 1u << 20, {}, 0x20));
    s.data("new");
    s.end();
    EXPECT_EQ(restore(c, d.win("kept"), 0x8000 | 0x40000, s.bytes, 4096), 0u);
    EXPECT_EQ(readFile(d.at("kept")), "new" + std::string(9997, 'k'));
}

// ntohStat reads no byte past the length it is given and allocates no more
// than the form holds.
TEST(HostileNet, StatDecoderChecksEveryLength)
{
    famtest::Ctx c;
    struct Case {
        const char* what;
        uint32_t type, encoding;
        Bytes str;
        int64_t w1, w2;   // type words; -1: as the writer sets them
        int64_t cut;      // bytes taken off the end of the form
        FamRetCode expect;
    };
    const Bytes abc{'a', 'b', 'c', 0};
    const Bytes wide{0, 'a', 0, 0};
    const Case cases[] = {
        {"link", 3, 1, abc, -1, -1, 0, ZEL_FAM_RC_OK},
        {"UTF-16 link", 3, 2, wide, -1, -1, 0, ZEL_FAM_RC_OK},
        {"mount point", 2, 1, abc, 1, -1, 0, ZEL_FAM_RC_OK},
        {"fixed part only", 1, 1, {}, -1, -1, 0, ZEL_FAM_RC_OK},
        {"short fixed part", 1, 1, {}, -1, -1, 1, ZEL_FAM_RC_ERR_FORMAT},
        {"string past the form", 3, 1, abc, 5, -1, 0, ZEL_FAM_RC_ERR_FORMAT},
        {"huge string length", 3, 1, abc, 0xFFFFFFFFll, -1, 0, ZEL_FAM_RC_ERR_FORMAT},
        {"huge volume name", 2, 1, abc, 1, 0xFFFFFFFFll, 0, ZEL_FAM_RC_ERR_FORMAT},
        {"form cut inside the string", 3, 1, abc, -1, -1, 1, ZEL_FAM_RC_ERR_FORMAT},
        {"no terminator", 3, 1, {'a', 'b', 'c'}, -1, -1, 0, ZEL_FAM_RC_ERR_FORMAT},
        {"odd UTF-16 length", 3, 2, {0, 'a', 0}, -1, -1, 0, ZEL_FAM_RC_ERR_FORMAT},
        {"UTF-16 without its zero unit", 3, 2, {0, 'a', 0, 'b'}, -1, -1, 0, ZEL_FAM_RC_ERR_FORMAT},
        {"UTF-16 of one byte", 3, 2, {0}, -1, -1, 0, ZEL_FAM_RC_ERR_FORMAT},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Bytes form = StreamBuilder::netStat(k.type, k.encoding, 9, k.str);
        if (k.w1 >= 0)
            StreamBuilder::put32(form.data() + 76, static_cast<uint32_t>(k.w1));
        if (k.w2 >= 0)
            StreamBuilder::put32(form.data() + 80, static_cast<uint32_t>(k.w2));
        form.resize(form.size() - static_cast<size_t>(k.cut));
        // The form alone in a block of its own size: ASan sees any byte read past it.
        std::vector<uint8_t> exact(form);
        FamStat st{};
        EXPECT_EQ(ntohStat(c, reinterpret_cast<const FamStatNet*>(exact.data()), exact.size(), &st), k.expect);
        if (k.expect == ZEL_FAM_RC_OK) {
            EXPECT_EQ(+st.type, k.type);
            EXPECT_EQ(+st.size, 9u);
            const void* s = k.type == 3 ? st.u.linkTarget : k.type == 2 ? st.u.dir.volumeName : nullptr;
            if (!k.str.empty()) {
                ASSERT_NE(s, nullptr);
                if (k.encoding == 1)
                    EXPECT_STREQ(static_cast<const char*>(s), "abc");
                else
                    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(s)), u"a");
            }
        } else {
            EXPECT_EQ(k.type == 3 ? st.u.linkTarget : k.type == 2 ? st.u.dir.volumeName : nullptr, nullptr);
        }
        FamFreeStatMemory(c, &st);
    }
    EXPECT_EQ(ntohStat(c, nullptr, 84, nullptr), ZEL_FAM_RC_ERR_PARAM);
}

// The largest block a context asked for.
struct Largest {
    static inline size_t most = 0;
    static void* alloc(size_t n)
    {
        most = std::max(most, n);
        return std::malloc(n);
    }
    static void* realloc(void* p, size_t n)
    {
        most = std::max(most, n);
        return std::realloc(p, n);
    }
    static void free(void* p) { std::free(p); }
};

// A compressed buffer whose recorded plain length no codec could make of
// its payload is refused before a block of that length is asked for.
TEST(HostileNet, CompressedBuffersCannotClaimAnyPlainLength)
{
    FamContext* ctx = nullptr;
    ASSERT_EQ(ZelFamInit(Largest::alloc, Largest::realloc, Largest::free, &ctx, nullptr, 0), 0u);
    for (uint32_t type : {1u, 2u}) {
        SCOPED_TRACE(type);
        // The form's record: kind and id 10, a 12-byte size record (plain
        // length, payload length, codec), then 16 bytes of payload.
        StreamBuilder s;
        Bytes sizes(12, 0);
        StreamBuilder::put32(sizes.data(), 0xF0000000u);
        StreamBuilder::put32(sizes.data() + 4, 16);
        StreamBuilder::put32(sizes.data() + 8, type);
        sizes.resize(28, 0x55);
        s.record(10, 10, {}, sizes);
        void* plain = nullptr;
        uint32_t plainLength = 0, allocated = 0;
        Largest::most = 0;
        EXPECT_EQ(FamDecompressAltStreams(ctx, s.bytes.data(), static_cast<uint32_t>(s.bytes.size()), &plain,
                                          &plainLength, &allocated),
                  ZEL_FAM_RC_ERR_FORMAT);
        EXPECT_EQ(allocated, 0u);
        EXPECT_LT(Largest::most, 1u << 20);
    }
    ZelFamClose(&ctx);
}

} // namespace
