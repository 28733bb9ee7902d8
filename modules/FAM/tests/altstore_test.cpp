// Keeping a buffer in an extended attribute (refusals, sizes the named-stream
// read takes back, links, a full inode), and the stat record and owner
// names read from a buffer whose lengths lie.
#include <sys/mount.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "altbuffer_util.h"
#include "fam_bar_internal.h"
#include "zel/fam/fam_altstreams.h"

namespace {

using famtest::AltDir;
using famtest::Ctx;
using famtest::ZCtx;
using fambe::get32;
using fambe::get64;

// Opens the Windows-form path with access 1 (read) and the given flags. A failed open is only
// recorded as an expectation failure, so the caller goes on with whatever handle came back.
FamBarHandle* openRead(FamContext* ctx, const std::string& win, uint32_t flags = 0)
{
    FamBarHandle* h = nullptr;
    EXPECT_EQ(FamBarOpenMB(ctx, win.c_str(), 1, flags, &h), 0u);
    return h;
}

FamRetCode writeX(FamContext* ctx, FamBarHandle* h, const std::string& name, const std::vector<uint8_t>& v)
{
    // The FamXattr value member is not const, so the vector's bytes are cast to fit. The size is
    // the vector's length, truncated to 32 bits.
    FamXattr x{name.c_str(), const_cast<uint8_t*>(v.data()), uint32_t(v.size()), 1};
    return FamManageXattr(ctx, h, FAM_XATTR_WRITE, &x);
}

std::vector<uint8_t> readX(FamContext* ctx, FamBarHandle* h, const std::string& name, FamRetCode* rc)
{
    // A null value and a size of 0 ask the library to allocate the block. The library then fills
    // value and size.
    FamXattr x{name.c_str(), nullptr, 0, 1};
    *rc = FamManageXattr(ctx, h, FAM_XATTR_READ, &x);
    // When the attribute is absent, value stays null and the returned vector is empty; rc still
    // carries the call's code (0 in the removal check below).
    std::vector<uint8_t> v;
    if (x.value)
        v.assign(static_cast<uint8_t*>(x.value), static_cast<uint8_t*>(x.value) + x.size);
    // The block the read allocated is copied into the vector before it is released, so the caller
    // owns only the vector.
    FamMemFree(ctx, x.value);
    return v;
}

TEST(AltStore, AttributeRefusalsAndShorterValues)
{
    Ctx c;
    AltDir d;
    FamBarHandle* h = openRead(c, d.file("f"));
    FamXattr empty{"", nullptr, 0, 1};
    // A null FamXattr and one with an empty name are both refused with 13, and the refusal is
    // logged as an invalid xattr.
    EXPECT_EQ(FamManageXattr(c, h, FAM_XATTR_READ, nullptr), 13u);
    EXPECT_EQ(FamManageXattr(c, h, FAM_XATTR_READ, &empty), 13u);
    EXPECT_TRUE(c.log.has("Invalid xattr"));
    FamXattr x{"a", nullptr, 0, 1};
    // Operation 4 is not one of the read, write or remove codes, so it is refused with 13 and its
    // number is logged.
    EXPECT_EQ(FamManageXattr(c, h, 4, &x), 13u);
    EXPECT_TRUE(c.log.has("Invalid operation: 4"));
    // Missing: success, nothing read.
    void* buf = &x;
    uint32_t len = 7;
    ASSERT_EQ(FamReadAltStreamsFromXattr(c, h, &buf, &len), 0u);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(len, 0u);
    // A shorter value leaves nothing of the longer one behind it.
    FamRetCode rc = 0;
    // The 1000-byte value is replaced by the 100-byte one; the read must return exactly 100 'b'
    // bytes, with no trailing 'a' bytes left over.
    ASSERT_EQ(FamWriteAltStreamsInXattr(c, h, std::vector<uint8_t>(1000, 'a').data(), 1000), 0u);
    ASSERT_EQ(FamWriteAltStreamsInXattr(c, h, std::vector<uint8_t>(100, 'b').data(), 100), 0u);
    ASSERT_EQ(FamReadAltStreamsFromXattr(c, h, &buf, &len), 0u);
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + len),
              std::vector<uint8_t>(100, 'b'));
    FamMemFree(c, buf);
    // Reading into a caller's block that is large enough gives the length.
    std::vector<uint8_t> mine(64);
    ASSERT_EQ(writeX(c, h, "small", {1, 2, 3}), 0u);
    // A caller-supplied 64-byte block is filled in place: value keeps the caller's pointer and
    // size drops from 64 to the 3 bytes stored.
    FamXattr into{"small", mine.data(), 64, 1};
    ASSERT_EQ(FamManageXattr(c, h, FAM_XATTR_READ, &into), 0u);
    EXPECT_EQ(into.value, mine.data());
    EXPECT_EQ(into.size, 3u);
    // Removal.
    ASSERT_EQ(FamManageXattr(c, h, FAM_XATTR_REMOVE, &into), 0u);
    EXPECT_TRUE(readX(c, h, "small", &rc).empty());
    EXPECT_EQ(rc, 0u);
    // The host file has no attribute named "user.small", so the layer's attribute names are stored
    // under the "user." prefix.
    EXPECT_EQ(::getxattr(d.at("f").c_str(), "user.small", nullptr, 0), -1);
    // An inode of the work tree holds about 4 KiB of attributes.
    EXPECT_EQ(writeX(c, h, "big", std::vector<uint8_t>(5000, 'c')), 11u);
    EXPECT_TRUE(c.log.has("Unable to write to file \"\\\\?\\" + d.win("f") + ":big\", OS error=112"));
    FamBarClose(c, h);
}

TEST(AltStore, SymbolicLinksHoldNoAttribute)
{
    Ctx c;
    AltDir d;
    d.file("target");
    // The attribute is set directly on the target, under the name the alternate-stream buffer
    // uses, so only a handle that follows the link can see it.
    ASSERT_EQ(::setxattr(d.at("target").c_str(), "user.Velnor.ZEL.FAM.AltStreams", "kept", 4, 0), 0);
    ASSERT_EQ(::symlink("target", d.at("link").c_str()), 0);
    // Without FAM_BAR_FOLLOW the handle describes the link itself. Reading finds nothing, and
    // writing is refused with 1.
    FamBarHandle* h = openRead(c, d.win("link"));
    void* buf = nullptr;
    uint32_t len = 9;
    ASSERT_EQ(FamReadAltStreamsFromXattr(c, h, &buf, &len), 0u);
    EXPECT_EQ(buf, nullptr); // the link itself, not its target
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(FamWriteAltStreamsInXattr(c, h, "abc", 3), 1u);
    FamBarClose(c, h);
    // Following the link reaches the target.
    h = openRead(c, d.win("link"), FAM_BAR_FOLLOW);
    ASSERT_EQ(FamReadAltStreamsFromXattr(c, h, &buf, &len), 0u);
    EXPECT_EQ(std::string(static_cast<char*>(buf), len), "kept");
    FamMemFree(c, buf);
    FamBarClose(c, h);
}

// Attributes beyond 4 KiB need a file system that keeps them: a tmpfs.
TEST(AltStore, StreamsUpToWhatTheReadTakesBack)
{
    AltDir d;
    const std::string mnt = d.at("tmpfs");
    // The mount point is created inside the temporary directory, so the directory's own cleanup
    // covers it.
    ASSERT_EQ(::mkdir(mnt.c_str(), 0700), 0);
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    ASSERT_EQ(::mount("none", mnt.c_str(), "tmpfs", 0, "size=4m"), 0) << strerror(errno);
    // The guard detaches the tmpfs on every exit from the test, including an ASSERT failure after
    // the mount.
    struct Unmount {
        std::string p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } un{mnt};
    d.file("tmpfs/f");
    // The probe fails the test early, with errno shown, when the kernel keeps no user attributes
    // on tmpfs. This keeps a missing feature from passing for a size limit.
    ASSERT_EQ(::setxattr(d.at("tmpfs/f").c_str(), "user.probe", "x", 1, 0), 0)
        << "this kernel keeps no user. attributes on a tmpfs: " << strerror(errno);
    Ctx c;
    FamBarHandle* h = openRead(c, d.win("tmpfs/f"));
    std::vector<uint8_t> v(32768, 'q');
    ASSERT_EQ(FamWriteAltStreamsInXattr(c, h, v.data(), uint32_t(v.size())), 0u);
    void* buf = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(FamReadAltStreamsFromXattr(c, h, &buf, &len), 0u);
    EXPECT_EQ(len, 32768u);
    FamMemFree(c, buf);
    // With 32769 bytes, one more than the largest accepted value, the write is refused with
    // 0x7fffffff and the size is logged.
    v.push_back('q');
    EXPECT_EQ(FamWriteAltStreamsInXattr(c, h, v.data(), uint32_t(v.size())), 0x7fffffffu);
    EXPECT_TRUE(c.log.has("Alternate data stream too large (32769) on \"\\\\?\\" + d.win("tmpfs/f") +
                          ":Velnor.ZEL.FAM.AltStreams\""));
    // The host attribute still holds the earlier 32768 bytes, so a refused write leaves the
    // previous value in place.
    EXPECT_EQ(::getxattr(d.at("tmpfs/f").c_str(), "user.Velnor.ZEL.FAM.AltStreams", nullptr, 0), 32768);
    FamBarClose(c, h);
}

// ---- stat record and owner names ----------------------------------------------------

std::vector<uint8_t> record(uint32_t kind, uint32_t id, const std::vector<uint8_t>& data, uint32_t version = 1)
{
    std::vector<uint8_t> r(36);
    // The 36-byte header is filled with version, kind and id. The other words are fixed (100, 1,
    // and a name length of 0), and the data length is data.size(), so each record is exactly 36 +
    // data bytes.
    fambe::putHeader(r.data(), version, kind, id, 0, 100, 1, 0, data.size());
    r.insert(r.end(), data.begin(), data.end());
    return r;
}
// a is taken by value, so both operands are left unchanged. The result is a followed by b.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// The last n bytes are dropped; n must not exceed the vector's size.
std::vector<uint8_t> shortBy(std::vector<uint8_t> v, size_t n)
{
    v.resize(v.size() - n);
    return v;
}
// Builds a stream-106 payload of two blocks, each holding a leading word, a 32-bit length and the
// bytes. The owner block takes its word and length as given, so a case can lie about them. The
// group block always uses word 1 and its true length. For example, names(1, 5, "alice", "staff")
// is 8+5+8+5 = 26 bytes.
std::vector<uint8_t> names(uint32_t ownerWord, uint32_t ownerLen, const std::string& owner, const std::string& group)
{
    std::vector<uint8_t> d(8);
    fambe::put32(&d[0], ownerWord);
    fambe::put32(&d[4], ownerLen);
    d.insert(d.end(), owner.begin(), owner.end());
    std::vector<uint8_t> g(8);
    fambe::put32(&g[0], 1);
    fambe::put32(&g[4], uint32_t(group.size()));
    g.insert(g.end(), group.begin(), group.end());
    return d + g;
}

TEST(AltStore, OwnerNamesOfStream106)
{
    Ctx c;
    const auto end = record(FAM_KIND_END, 1, {});
    struct Case {
        const char* what;
        std::vector<uint8_t> buffer;
        FamRetCode rc;
        const char* owner;
        const char* group;
        const char* message;
    } const cases[] = {
        {"both names", record(3, 101, {0, 0, 0, 1}) + record(3, 106, names(1, 5, "alice", "staff")) + end, 0,
         "alice", "staff", nullptr},
        {"no owner", record(3, 106, names(1, 0xFFFFFFFF, "", "staff")), 0, nullptr, "staff", nullptr},
        {"leading word 2", record(3, 106, names(2, 5, "alice", "staff")), 0x7fffffff, nullptr, nullptr,
         "Inavlid encoding = 2"},
        {"owner runs past its record", record(3, 106, names(1, 500, "alice", "staff")), 16, nullptr, nullptr,
         "buffer too small (size=62, requested size=544)"},
        {"no stream 106", record(3, 101, {0, 0, 0, 1}) + end, 5, nullptr, nullptr, nullptr},
        {"version 2", record(3, 101, {}, 2), 13, nullptr, nullptr, "Invalid version=2"},
        {"empty", {}, 5, nullptr, nullptr, nullptr},
    };
    // owner and group start at address 1, so each case proves the call sets both, either to a
    // string or to null.
    for (const Case& k : cases) {
        char* owner = reinterpret_cast<char*>(1);
        char* group = reinterpret_cast<char*>(1);
        EXPECT_EQ(FamGetUserInfoFromAlternateStreams(c, uint32_t(k.buffer.size()), k.buffer.data(), &owner, &group),
                  k.rc)
            << k.what;
        EXPECT_STREQ(owner, k.owner) << k.what;
        EXPECT_STREQ(group, k.group) << k.what;
        if (k.message) {
            EXPECT_TRUE(c.log.has(k.message)) << k.what;
        }
        FamMemFree(c, owner);
        FamMemFree(c, group);
    }
    // A record whose data length runs past the buffer.
    auto cut = record(3, 106, names(1, 5, "alice", "staff"));
    cut.resize(cut.size() - 3);
    char* owner = nullptr;
    char* group = nullptr;
    EXPECT_EQ(FamGetUserInfoFromAlternateStreams(c, uint32_t(cut.size()), cut.data(), &owner, &group), 16u);
    EXPECT_EQ(owner, nullptr);
}

TEST(AltStore, StatRecordFromEachForm)
{
    Ctx c;
    char owner[] = "alice", group[] = "staff", target[] = "../t";
    FamStat st{};
    st.type = 3;
    st.size = 4;
    st.accessTime = 11;
    st.modificationTime = 22;
    st.creationTime = 33;
    st.encoding = 1;
    st.mode = 0120777;
    st.uid = 1000;
    st.gid = 50;
    st.ownerName = owner;
    st.groupName = group;
    st.u.linkTarget = target;
    st.fileId = 99; // not carried
    void* buf = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(FamGetAlternateStreamsFromStat(c, &st, &len, &buf), 0u);
    auto* b = static_cast<uint8_t*>(buf);
    // The portable record is its 80-byte fixed part plus "../t", "alice" and "staff", each with a
    // terminator (5+6+6 = 97). The buffer adds two 36-byte headers: the stat record and the end
    // record.
    const uint32_t portable = 80 + 5 + 6 + 6;
    ASSERT_EQ(len, 72 + portable);
    // Offset 8 holds the first header's stream id (1000), and offset 28 holds its 64-bit data
    // length.
    EXPECT_EQ(get32(b + 8), 1000u);
    EXPECT_EQ(get64(b + 28), portable);
    FamStat back{};
    ASSERT_EQ(FamGetStatFromAlternateStreams(c, len, buf, &back), 0u);
    EXPECT_EQ(back.type, 3u);
    EXPECT_EQ(uint64_t(back.modificationTime), 22u); // packed: read by value
    EXPECT_EQ(back.mode, 0120777u);
    EXPECT_EQ(uint64_t(back.fileId), 0u);
    EXPECT_STREQ(static_cast<char*>(back.ownerName), "alice");
    EXPECT_STREQ(static_cast<char*>(back.u.linkTarget), "../t");
    FamFreeStatMemory(c, &back);
    // The buffer walks as 1000, 1, then the end.
    ASSERT_EQ(FamStartAlternateStreams(c, 2, buf, len), 0u);
    FamStreamHeader h{};
    void* name = nullptr;
    void* data = nullptr;
    // The first stream's data is a FamStat whose strings are released before the block itself.
    ASSERT_EQ(FamGetNextStream(c, &h, &name, &data), 0u);
    EXPECT_EQ(h.streamId, 1000u);
    EXPECT_STREQ(static_cast<char*>(static_cast<FamStat*>(data)->groupName), "staff");
    FamFreeStatMemory(c, static_cast<FamStat*>(data));
    FamMemFree(c, data);
    ASSERT_EQ(FamGetNextStream(c, &h, &name, &data), 0u);
    EXPECT_EQ(h.streamId, 1u);
    EXPECT_EQ(data, nullptr);
    // After the end record every further call returns 6, so the walk stays finished.
    EXPECT_EQ(FamGetNextStream(c, &h, &name, &data), 6u);
    EXPECT_EQ(FamGetNextStream(c, &h, &name, &data), 6u);
    FamMemFree(c, buf);

    // The network form (stream 100) takes its names from stream 106, in
    // UTF-16 when the record says so.
    FamStat net{};
    net.type = 1;
    net.size = 5;
    // Encoding 2 is what makes the names from stream 106 come back as char16_t strings, although
    // the payload holds UTF-8 bytes.
    net.encoding = 2;
    net.mode = 0100600;
    uint8_t* netBytes = nullptr;
    uint32_t netLen = 0;
    ASSERT_EQ(famStatToNet(c, &net, &netBytes, &netLen), 0u);
    // The network bytes are wrapped as a kind-2 record with id 100, followed by the owner record
    // and the end record.
    auto plain = record(2, 100, std::vector<uint8_t>(netBytes, netBytes + netLen)) +
                 record(3, 106, names(1, 5, "alice", "staff")) + record(FAM_KIND_END, 1, {});
    FamMemFree(c, netBytes);
    ASSERT_EQ(FamGetStatFromAlternateStreams(c, uint32_t(plain.size()), plain.data(), &back), 0u);
    EXPECT_EQ(back.mode, 0100600u);
    EXPECT_EQ(std::u16string(static_cast<char16_t*>(back.ownerName)), u"alice");
    EXPECT_EQ(std::u16string(static_cast<char16_t*>(back.groupName)), u"staff");
    FamFreeStatMemory(c, &back);
    // Compressed forms are read too.
    ZCtx z;
    FamBarHandle* hd = nullptr;
    AltDir d;
    ASSERT_EQ(FamBarOpenMB(z, d.file("f").c_str(), 1, 0, &hd), 0u);
    void* form = nullptr;
    uint32_t formLen = 0;
    ASSERT_EQ(FamCompressAltStreams(z, hd, plain.data(), uint32_t(plain.size()), &form, &formLen, 2), 0u);
    // The compressed form is read directly. The size of 5 comes back through decompression.
    ASSERT_EQ(FamGetStatFromAlternateStreams(z, formLen, form, &back), 0u);
    EXPECT_EQ(uint64_t(back.size), 5u);
    FamFreeStatMemory(z, &back);
    FamBarClose(z, hd);
}

TEST(AltStore, StatRecordRefusals)
{
    Ctx c;
    const auto end = record(FAM_KIND_END, 1, {});
    struct Case {
        const char* what;
        std::vector<uint8_t> buffer;
        FamRetCode rc;
        const char* message;
    } const cases[] = {
        {"no kind-2 record", record(3, 101, {0, 0, 0, 1}) + end, 16, "buffer too small (size=76, requested size=76)"},
        {"empty", {}, 16, "buffer too small (size=0, requested size=0)"},
        {"version 2", record(2, 100, {}, 2), 13, "Invalid version=2"},
        {"kind 2, id 500", record(2, 500, {0, 0}) + end, 0x7fffffff, "Invalid stream=500"},
        {"stat data past the end", shortBy(record(2, 1000, std::vector<uint8_t>(80)), 1), 16,
         "buffer too small (size=115, requested size=116)"},
        {"portable record too short", record(2, 1000, std::vector<uint8_t>(79)) + end, 9, nullptr},
    };
    for (const Case& k : cases) {
        FamStat st{};
        EXPECT_EQ(FamGetStatFromAlternateStreams(c, uint32_t(k.buffer.size()), k.buffer.data(), &st), k.rc)
            << k.what;
        if (k.message) {
            EXPECT_TRUE(c.log.has(k.message)) << k.what;
        }
        // This runs for every case, including refused ones, on a record that started zeroed.
        FamFreeStatMemory(c, &st);
    }
    // A null stat and null outputs are refused with 13.
    EXPECT_EQ(FamGetAlternateStreamsFromStat(c, nullptr, nullptr, nullptr), 13u);
}

} // namespace
