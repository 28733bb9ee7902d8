// Object-information records: the exact bytes of the forms built, the
// fixed layouts of versions 0 to 5 read, and damaged records refused
// without reading past their end.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mdm_internal.h"
#include "mdm_test_util.h"

using namespace mdmtest;

namespace {

// Big-endian record builder.
struct Bytes {
    // Same big-endian layout as the list helpers, but kept as bytes so records can be copied into
    // exact heap blocks.
    std::vector<uint8_t> v;
    Bytes& u8(uint8_t x)
    {
        v.push_back(x);
        return *this;
    }
    Bytes& u16(uint16_t x) { return u8(uint8_t(x >> 8)).u8(uint8_t(x)); }
    Bytes& u32(uint32_t x) { return u16(uint16_t(x >> 16)).u16(uint16_t(x)); }
    Bytes& u64(uint64_t x) { return u32(uint32_t(x >> 32)).u32(uint32_t(x)); }
    Bytes& raw(const std::string& s)
    {
        v.insert(v.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& text(const std::string& s) { return raw(s).u8(0); } // with its zero byte
    // a version-6 field
    Bytes& f(uint32_t id, const Bytes& value) { return u32(id).u16(uint16_t(value.v.size())).raw(value.s()); }
    std::string s() const { return std::string(v.begin(), v.end()); }
    // a whole record: length word, version, then these bytes
    std::vector<uint8_t> record(uint32_t version) const
    {
        Bytes r;
        r.u32(uint32_t(v.size() + 8)).u32(version).raw(s());
        return r.v;
    }
};

Bytes B()
{
    return Bytes{};
}

// A record in a heap block of exactly its length: reading past it is an
// error the sanitizer reports.
struct Exact {
    uint8_t* p;
    explicit Exact(const std::vector<uint8_t>& v)
    {
        // An empty vector still gets a one-byte block, so p is never a zero-size allocation;
        // memcpy copies nothing then.
        p = static_cast<uint8_t*>(malloc(v.size() ? v.size() : 1));
        memcpy(p, v.data(), v.size());
    }
    ~Exact() { free(p); }
};

// A record decoded from its own heap block, which lives as long as the
// decoded texts that point into it.
struct Decoded {
    Exact e;
    MdmObjInfo info{};
    FamStat st{};
    // Starts at 99 so a test can tell whether the decoder wrote it; refused records are expected
    // to leave it at 0.
    uint32_t status = 99;
    MdmRetCode rc = 0;
    uint32_t names = 0;
    Decoded(Ctx& c, const std::vector<uint8_t>& rec) : e(rec)
    {
        // The decoder writes stat fields through info.stat, so it must point at st first.
        info.stat = &st;
        rc = MdmDecodeFamObjInfoStream(c.ctx, nullptr, e.p, &info, &status);
        // The count is kept before the list is freed, and info.attributes is cleared so no test
        // uses the freed list.
        names = info.attributes.count;
        MdmMemFree(c.ctx, info.attributes.attributes);
        info.attributes = {};
    }
};

// A handle whose information buffer receives the built record.
struct Builder {
    Ctx c;
    MdmInternalHandle h{};
    MdmCallbackRecord rec{};
    Builder()
    {
        // The build calls refuse handles of any other kind.
        h.kind = MDM_HANDLE_OBJECT;
        rec = {c.ctx, &h, nullptr};
    }
    // The build calls leave the record in h.info.buffer, which is freed here.
    ~Builder() { MdmMemFree(c.ctx, h.info.buffer); }
    // Copies the first length bytes of the built record.
    std::vector<uint8_t> bytes(uint32_t length) const { return {h.info.buffer, h.info.buffer + length}; }
};

// ---- Building ------------------------------------------------------------------

TEST(MdmObjInfo, ReturnCodeRecordIsTheFortyTwoBytes)
{
    // 42 bytes = 8 header + field 3 (6+1) + field 28 (6+4) + field 11 (6+1) + field 27 (6+4); the
    // hex below shows field 3 as 0, the id 7, status 1 and result 27 (0x1b).
    Builder b;
    MdmObjInfo info{};
    info.objectId = 7;
    info.objectStatus = 1;
    info.resultCode = 27;
    uint32_t length = 0;
    ASSERT_EQ(MdmBuildRetCodeInfoStream(&b.rec, nullptr, &info, &length), 0u) << b.c.log.all();
    ASSERT_EQ(length, 42u);
    EXPECT_EQ(hex(b.bytes(length)),
              "00 00 00 2a 00 00 00 06 00 00 00 03 00 01 00 00 00 00 1c 00 04 00 00 00 07 "
              "00 00 00 0b 00 01 01 00 00 00 1b 00 04 00 00 00 1b");
    Decoded d(b.c, b.bytes(length));
    EXPECT_EQ(d.rc, 27u);
    EXPECT_EQ(d.status, 1u);
    EXPECT_EQ(d.info.objectId, 7u);
    EXPECT_EQ(d.info.mask, MDM_OI_RETCODE_FORM);
    // The record is handed out whole by the tag-50 reader, then the tag ends.
    std::vector<uint8_t> out(64);
    void* p = out.data();
    uint32_t n = 0;
    // Reads of up to 40 bytes: the first gives 40, the second the 2 left, and a third gives 0 to
    // end the tag; p is moved by hand between calls.
    EXPECT_EQ(MdmReadInfoBuffer(50, &b.rec, &p, 40, &n, 1), 0u);
    EXPECT_EQ(n, 40u);
    p = out.data() + 40;
    EXPECT_EQ(MdmReadInfoBuffer(50, &b.rec, &p, 40, &n, 1), 0u);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(MdmReadInfoBuffer(50, &b.rec, &p, 40, &n, 1), 0u);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 42), b.bytes(42));

    // Result codes 0, 3 and 26 each give 0x7fffffff and log the code.
    for (uint32_t code : {0u, 3u, 26u}) {
        info.resultCode = code;
        EXPECT_EQ(MdmBuildRetCodeInfoStream(&b.rec, nullptr, &info, &length), 0x7fffffffu);
        EXPECT_TRUE(b.c.log.has("Unknow Retcode InfoStream " + std::to_string(code)));
    }
}

TEST(MdmObjInfo, BuildRefusals)
{
    Builder b;
    FamStat st{};
    st.type = 1;
    uint32_t length = 0;
    // Each row changes one input from a valid build and names the exact log line expected; paths
    // false leaves both paths null.
    struct Case {
        uint32_t version;
        uint64_t mask;
        uint8_t statValid;
        bool stat, statOptional, paths;
        MdmRetCode rc;
        const char* message;
    } cases[] = {
        {5, 0x8, 1, true, false, true, 13, "Invalid version = 5"},
        {6, 0x8, 1, false, false, true, 13, "Invalid parameter"},
        {6, 0x8, 0, false, true, true, 13, "Invalid parameter (mask=0x8, isStatOk=0)"},
        {6, 0x4, 1, false, true, true, 13, "Invalid parameter (mask=0x4, isStatOk=1)"},
        {6, 0x8, 1, true, false, false, 13, "Invalid parameter"},
    };
    for (auto& k : cases) {
        MdmObjInfo info{};
        info.version = k.version;
        info.mask = k.mask;
        info.statValid = k.statValid;
        info.stat = k.stat ? &st : nullptr;
        if (k.paths)
            info.archivePath = info.storagePath = "p";
        // Lines are cleared so each row's message must come from its own call.
        b.c.log.lines.clear();
        EXPECT_EQ(MdmBuildFamObjInfoStream(&b.rec, nullptr, &info, &length, k.statOptional, 0), k.rc)
            << k.message;
        EXPECT_TRUE(b.c.log.has(k.message)) << b.c.log.all();
    }
    // Stat groups with the stat not valid are dropped: the header only.
    MdmObjInfo info{};
    info.version = 6;
    info.mask = 0x100;
    info.stat = &st;
    info.archivePath = info.storagePath = "p";
    // With statValid 0 the stat groups of mask 0x100 are logged and left out, not refused, so only
    // the 8-byte header is written.
    ASSERT_EQ(MdmBuildFamObjInfoStream(&b.rec, nullptr, &info, &length, 0, 0), 0u);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(hex(b.bytes(8)), "00 00 00 08 00 00 00 06");
    EXPECT_TRUE(b.c.log.has("Invalid parameter (mask=0x100)"));
    // No record, no handle, a handle of another kind.
    EXPECT_EQ(MdmBuildFamObjInfoStream(nullptr, nullptr, &info, &length, 0, 0), 13u);
    MdmCallbackRecord none{b.c.ctx, nullptr, nullptr};
    EXPECT_EQ(MdmBuildFamObjInfoStream(&none, nullptr, &info, &length, 0, 0), 13u);
}

TEST(MdmObjInfo, SizesAboveSixteenBitsAreRefused)
{
    Builder b;
    FamStat st{};
    st.type = 3;
    // 65,535 characters plus the zero make 65,536, one past the largest 16-bit size; fits is
    // 65,534 plus the zero, exactly 65,535.
    const std::string big(65535, 'x'); // 65,536 with its zero byte
    const std::string fits(65534, 'y');
    uint32_t length = 0;
    struct Case {
        const char* archive;
        const char* owner;
        const char* target;
        uint32_t field;
    } cases[] = {{big.c_str(), nullptr, nullptr, 9}, {"a", big.c_str(), nullptr, 21},
                 {"a", nullptr, big.c_str(), 23}};
    for (auto& k : cases) {
        MdmObjInfo info{};
        info.version = 6;
        info.mask = MDM_OI_PATHS | MDM_OI_STAT_GROUPS;
        info.statValid = 1;
        info.stat = &st;
        // st is shared by the rows, so owner and target are set on every pass.
        st.ownerName = (void*)k.owner;
        st.u.linkTarget = (void*)k.target;
        info.archivePath = k.archive;
        info.storagePath = "s";
        b.c.log.lines.clear();
        EXPECT_EQ(MdmBuildFamObjInfoStream(&b.rec, nullptr, &info, &length, 0, 0), 13u);
        EXPECT_TRUE(b.c.log.has("Field ID=" + std::to_string(k.field) + " too large (size=65536)"))
            << b.c.log.all();
    }
    // The largest text fits and reads back.
    MdmObjInfo info{};
    info.version = 6;
    info.mask = MDM_OI_PATHS;
    info.archivePath = fits.c_str();
    info.storagePath = "s";
    info.stat = &st;
    ASSERT_EQ(MdmBuildFamObjInfoStream(&b.rec, nullptr, &info, &length, 0, 0), 0u);
    Decoded d(b.c, b.bytes(length));
    ASSERT_EQ(d.rc, 0u);
    EXPECT_EQ(std::string(d.info.archivePath), fits);
    // Attributes: one value of 65,536 bytes, or entries that pass together.
    std::string value(65536, 'v');
    MdmObjAttribute one{"user.big", value.data(), 65536, 0};
    info.mask = MDM_OI_PATHS | MDM_OI_ATTRIBUTES;
    info.archivePath = "a";
    info.attributes = {&one, 1};
    EXPECT_EQ(MdmBuildFamObjInfoStream(&b.rec, nullptr, &info, &length, 0, 0), 13u);
    std::vector<MdmObjAttribute> many(3, MdmObjAttribute{"user.x", value.data(), 30000, 0});
    info.attributes = {many.data(), 3};
    EXPECT_EQ(MdmBuildFamObjInfoStream(&b.rec, nullptr, &info, &length, 0, 0), 13u);
    EXPECT_TRUE(b.c.log.contains("Field ID=35 too large"));
}

TEST(MdmObjInfo, EveryFieldTravels)
{
    Builder b;
    EventRecorder ev;
    MdmSetNotifyCb(b.c.ctx, EventRecorder::cb, &ev);
    struct Case {
        uint32_t type;
    } cases[] = {{1}, {2}, {3}, {5}, {6}};
    for (auto& k : cases) {
        FamStat st{};
        st.type = k.type;
        st.size = 0x123456789ull;
        st.modificationTime = 1111111111222222ull;
        st.accessTime = 1111111111333333ull;
        st.creationTime = 1111111111444444ull;
        st.mode = 02755;
        st.uid = 1234;
        st.gid = 5678;
        st.ownerName = (void*)"owner";
        st.groupName = (void*)"group";
        if (k.type == 3)
            st.u.linkTarget = (void*)"../target";
        if (k.type >= 5) {
            st.u.deviceNumbers[0] = 8;
            // 65537 needs more than 16 bits, so it checks the device words travel as full 32-bit
            // words.
            st.u.deviceNumbers[1] = 65537;
        }
        // The zero inside the value means it must be compared by length with memcmp, not as text.
        const char value[] = {'v', 0, 'w'};
        // The unnamed entry is left out when building; the one with a null value and length 0 is
        // kept.
        MdmObjAttribute attrs[] = {{"user.a", value, 3, 7}, {nullptr, value, 1, 0}, {"b", nullptr, 0, 1}};
        MdmObjInfo in{};
        in.version = 6;
        // All mask bits are asked for; the decoder reports the link bit only for type 3 and the
        // device bit only for types 5 and above.
        in.mask = 0x3FFFFF;
        in.dummyData = 1;
        in.lastRecord = 0;
        in.statValid = 1;
        in.objectId = 42;
        in.dataFormat = 2;
        in.attributeMask = 0x100DE;
        in.createMask = 0x400000DE;
        in.moveToOffset = 1;
        in.offset = 0x1122334455ull;
        in.archivePath = "tree/a";
        in.storagePath = "C:\\tree\\a";
        in.stat = &st;
        in.objectStatus = 1;
        in.zoneOffsetValid = 1;
        in.zoneOffset = 10;
        in.zoneLengthValid = 1;
        in.zoneLength = 5;
        in.writerType = 3;
        in.mediumOffset = 17;
        in.mediumBlock = 99;
        in.attributes = {attrs, 3};
        in.resultCode = 0;
        uint32_t length = 0;
        ASSERT_EQ(MdmBuildFamObjInfoStream(&b.rec, nullptr, &in, &length, 0, 0), 0u) << b.c.log.all();
        // Events raised while building are dropped, so only the decoder's events are counted.
        ev.events.clear();
        MdmObjInfo out{};
        FamStat os{};
        out.stat = &os;
        uint32_t status = 0;
        Exact e(b.bytes(length));
        ASSERT_EQ(MdmDecodeFamObjInfoStream(b.c.ctx, nullptr, e.p, &out, &status), 0u) << b.c.log.all();
        uint64_t want = 0x3FFFFF;
        if (k.type != 3)
            want &= ~MDM_OI_STAT_LINK;
        if (k.type < 5)
            want &= ~MDM_OI_STAT_DEVICE;
        EXPECT_EQ(out.mask, want) << k.type;
        EXPECT_EQ(out.dummyData, 1);
        EXPECT_EQ(out.lastRecord, 0);
        EXPECT_EQ(out.statValid, 1);
        EXPECT_EQ(out.objectId, 42u);
        EXPECT_EQ(out.dataFormat, 2u);
        EXPECT_EQ(out.attributeMask, 0x100DEu);
        EXPECT_EQ(out.createMask, 0x400000DEu);
        EXPECT_EQ(out.moveToOffset, 1);
        EXPECT_EQ(out.offset, 0x1122334455ull);
        EXPECT_STREQ(out.archivePath, "tree/a");
        EXPECT_STREQ(out.storagePath, "C:\\tree\\a");
        EXPECT_EQ(status, 1u);
        EXPECT_EQ(out.zoneOffset, 10u);
        EXPECT_EQ(out.zoneLength, 5u);
        EXPECT_EQ(out.writerType, 3u);
        EXPECT_EQ(out.mediumOffset, 17u);
        EXPECT_EQ(out.mediumBlock, 99u);
        EXPECT_EQ(os.type, k.type);
        EXPECT_EQ(uint64_t{os.size}, 0x123456789ull);
        EXPECT_EQ(uint64_t{os.modificationTime}, 1111111111222222ull);
        EXPECT_EQ(uint64_t{os.accessTime}, 1111111111333333ull);
        EXPECT_EQ(uint64_t{os.creationTime}, 1111111111444444ull);
        EXPECT_EQ(os.mode, 02755u);
        EXPECT_EQ(os.uid, 1234u);
        EXPECT_EQ(os.gid, 5678u);
        // encoding was never set on input, so 1 comes from the decoder.
        EXPECT_EQ(os.encoding, 1u);
        EXPECT_STREQ((const char*)os.ownerName, "owner");
        EXPECT_STREQ((const char*)os.groupName, "group");
        if (k.type == 3) {
            EXPECT_STREQ((const char*)os.u.linkTarget, "../target");
        }
        if (k.type >= 5) {
            EXPECT_EQ(os.u.deviceNumbers[0], 8u);
            EXPECT_EQ(os.u.deviceNumbers[1], 65537u);
        }
        ASSERT_EQ(out.attributes.count, 2u); // the unnamed one is not written
        EXPECT_STREQ(out.attributes.attributes[0].name, "user.a");
        EXPECT_EQ(out.attributes.attributes[0].valueLength, 3u);
        EXPECT_EQ(memcmp(out.attributes.attributes[0].value, value, 3), 0);
        EXPECT_EQ(out.attributes.attributes[0].flags, 7u);
        EXPECT_STREQ(out.attributes.attributes[1].name, "b");
        EXPECT_EQ(out.attributes.attributes[1].valueLength, 0u);
        MdmMemFree(b.c.ctx, out.attributes.attributes);
        // Event 11 carries both paths.
        ASSERT_EQ(ev.events.size(), 1u);
        EXPECT_EQ(ev.events[0].type, 11u);
        EXPECT_EQ(ev.events[0].version, 1u);
        // Event 11 carries the storage path first and the archive path second.
        EXPECT_STREQ((const char*)mdm_event_get_ptr(&ev.events[0], 0), "C:\\tree\\a");
        EXPECT_STREQ((const char*)mdm_event_get_ptr(&ev.events[0], 1), "tree/a");
    }
}

// ---- Decoding ------------------------------------------------------------------

TEST(MdmObjInfo, DecodeEdgeCases)
{
    Ctx c;
    {
        // A record of only its header decodes with nothing set and status 0.
        Decoded d(c, B().record(6)); // 8 bytes
        EXPECT_EQ(d.rc, 0u);
        EXPECT_EQ(d.info.mask, 0u);
        EXPECT_EQ(d.status, 0u);
    }
    {
        // An unknown id is skipped, the fields after it read.
        Decoded d(c, B().f(40, B().u8(1).u8(2).u8(3)).f(28, B().u32(9)).record(6));
        EXPECT_EQ(d.rc, 0u);
        EXPECT_EQ(d.info.objectId, 9u);
        EXPECT_TRUE(c.log.has("Unknown field ID=40 (size=3, mask=0x0), skipping")) << c.log.all();
    }
    {
        // A link target under type 1, or a device word under type 2, is refused and logs the type
        // in force.
        Decoded d(c, B().f(13, B().u32(1)).f(23, B().text("t")).record(6));
        EXPECT_EQ(d.rc, 0x7fffffffu);
        EXPECT_TRUE(c.log.has("Incorrect object type=1"));
    }
    {
        Decoded d(c, B().f(13, B().u32(2)).f(25, B().u32(1)).record(6));
        EXPECT_EQ(d.rc, 0x7fffffffu);
        EXPECT_TRUE(c.log.has("Incorrect object type=2"));
    }
    {
        // A text of size 0 is no text; field 26 is dropped.
        Decoded d(c, B().f(9, B()).f(26, B().u32(5)).record(6));
        EXPECT_EQ(d.rc, 0u);
        EXPECT_EQ(d.info.archivePath, nullptr);
        EXPECT_EQ(d.info.mask, MDM_OI_PATHS | MDM_OI_STAT_HSM);
    }
    {
        // Field 27 sets the result, which the decoder returns as its own code, here 5.
        Decoded d(c, B().f(27, B().u32(5)).record(7)); // a later version reads as 6
        EXPECT_EQ(d.rc, 5u);
    }
    // Version 0: the result word gives the status; the result is 5.
    for (uint32_t word : {1u, 2u, 3u}) {
        c.log.lines.clear();
        Decoded d(c, B().u32(7).u32(word).record(0));
        if (word == 3) {
            EXPECT_EQ(d.rc, 0x7fffffffu);
            EXPECT_TRUE(c.log.has("Unknow retcode 3"));
        } else {
            EXPECT_EQ(d.rc, 5u);
            EXPECT_EQ(d.status, word - 1);
            EXPECT_EQ(d.info.objectId, 7u);
        }
    }
}

// The link target and the device words share the stat record's storage: an
// object type given again after them must still fit them, else the record
// is refused (a link target made of device words would be read as text).
TEST(MdmObjInfo, ObjectTypeGivenAgainMustFitTheFieldsTaken)
{
    Ctx c;
    // The same word fills both device words, so a link target read over them would have no zero
    // byte within its words.
    const uint32_t word = 0x41414141u;
    struct Case {
        const char* what;
        std::vector<uint8_t> rec;
        MdmRetCode rc;
        uint32_t type;
    } cases[] = {
        {"device words, then a link", B().f(13, B().u32(5)).f(25, B().u32(word)).f(24, B().u32(word))
             .f(13, B().u32(3)).record(6), 0x7fffffffu, 3},
        {"one device word, then a link", B().f(13, B().u32(6)).f(24, B().u32(word)).f(13, B().u32(3))
             .record(6), 0x7fffffffu, 3},
        {"a link target, then a device", B().f(13, B().u32(3)).f(23, B().text("t")).f(13, B().u32(5))
             .record(6), 0x7fffffffu, 5},
        {"a link target, then a file", B().f(13, B().u32(3)).f(23, B().text("t")).f(13, B().u32(1))
             .record(6), 0x7fffffffu, 1},
        {"a link given twice", B().f(13, B().u32(3)).f(23, B().text("t")).f(13, B().u32(3)).record(6), 0u, 3},
        {"device types 6 then 5", B().f(13, B().u32(6)).f(25, B().u32(7)).f(13, B().u32(5)).record(6), 0u, 5},
        {"type given again before the union", B().f(13, B().u32(5)).f(13, B().u32(3)).f(23, B().text("t"))
             .record(6), 0u, 3},
    };
    // Refused rows log the type given again and leave status at 0; accepted rows keep the last
    // type given.
    for (auto& k : cases) {
        c.log.lines.clear();
        Decoded d(c, k.rec);
        EXPECT_EQ(d.rc, k.rc) << k.what << "\n" << c.log.all();
        if (k.rc != 0u) {
            EXPECT_TRUE(c.log.has("Incorrect object type=" + std::to_string(k.type))) << k.what << "\n"
                                                                                      << c.log.all();
            EXPECT_EQ(d.status, 0u) << k.what;
            continue;
        }
        EXPECT_EQ(d.st.type, k.type) << k.what;
        if (k.type == 3)
            EXPECT_STREQ(static_cast<const char*>(d.st.u.linkTarget), "t") << k.what;
        else
            EXPECT_EQ(d.st.u.deviceNumbers[0], 7u) << k.what;
    }
}

// The fixed layout of versions 1 to 5.
Bytes old_record(uint32_t version, bool statValid)
{
    // Order: from version 4 two 64-bit medium words; from version 3 a stat-valid byte; the stat
    // block (always before version 3); flags, id, masks, offset and status; two paths; one
    // attribute; from version 5 one word; from version 2 the writer type.
    Bytes r;
    if (version >= 4)
        r.u64(33).u64(34);
    if (version >= 3)
        r.u8(statValid ? 1 : 0);
    if (statValid || version < 3) {
        // Type 3, size 77, uid 1000, gid 2000, mode 0755 and the modification time.
        r.u32(3).u64(77).u32(1000).u32(2000).u32(0755).u64(5000000);
        // Only versions 3 and up carry access and creation times; earlier ones reuse the
        // modification time when read.
        if (version >= 3)
            r.u64(6000000).u64(7000000);
        r.u32(11).u32(22);
        // Texts carry a 32-bit length that counts the zero: "bob" is 4, the group length 0 means
        // none, "tgt/" is 5.
        r.u32(4).text("bob").u32(0).u32(5).text("tgt/");
    }
    // dummyData 1, lastRecord 0, moveToOffset 1, object id 42, attribute mask 0xDE, create mask
    // 0x40, offset 512, status 1.
    r.u8(1).u8(0).u8(1).u32(42).u32(0xDE).u32(0x40).u64(512).u32(1);
    // "C:\s" is 4 characters plus the zero, so 5; "a/s" is 3 plus the zero, so 4.
    r.u32(5).text("C:\\s").u32(4).text("a/s");
    // One attribute: name length 7 for "user.x" with its zero, value length 2 for "hi" without
    // one.
    r.u32(1).u32(7).text("user.x").u32(2).raw("hi");
    if (version >= 5)
        r.u32(9);
    if (version >= 2)
        r.u32(6);
    return r;
}

TEST(MdmObjInfo, OlderVersionsDecodeToTheirLayout)
{
    Ctx c;
    for (uint32_t version = 1; version <= 5; version++) {
        for (bool statValid : {true, false}) {
            // The stat-valid byte exists only from version 3, so earlier versions always carry the
            // stat block.
            if (!statValid && version < 3)
                continue;
            SCOPED_TRACE(version);
            Decoded d(c, old_record(version, statValid).record(version));
            ASSERT_EQ(d.rc, 0u) << c.log.all();
            const MdmObjInfo& i = d.info;
            EXPECT_EQ(i.version, version);
            EXPECT_EQ(i.mediumOffset, version >= 4 ? 33u : 0u);
            EXPECT_EQ(i.mediumBlock, version >= 4 ? 34u : 0u);
            EXPECT_EQ(i.statValid, statValid ? 1 : 0);
            if (statValid) {
                EXPECT_EQ(d.st.type, 3u);
                EXPECT_EQ(uint64_t{d.st.size}, 77u);
                EXPECT_EQ(d.st.uid, 1000u);
                EXPECT_EQ(d.st.gid, 2000u);
                EXPECT_EQ(d.st.mode, 0755u);
                EXPECT_EQ(uint64_t{d.st.modificationTime}, 5000000u);
                EXPECT_EQ(uint64_t{d.st.accessTime}, version >= 3 ? 6000000u : 5000000u);
                EXPECT_EQ(uint64_t{d.st.creationTime}, version >= 3 ? 7000000u : 5000000u);
                EXPECT_STREQ((const char*)d.st.ownerName, "bob");
                // A group length of 0 leaves the group name null.
                EXPECT_TRUE(d.st.groupName == nullptr);
                EXPECT_STREQ((const char*)d.st.u.linkTarget, "tgt/");
            }
            EXPECT_EQ(i.dummyData, 1);
            EXPECT_EQ(i.lastRecord, 0);
            EXPECT_EQ(i.moveToOffset, 1);
            EXPECT_EQ(i.objectId, 42u);
            EXPECT_EQ(i.attributeMask, 0xDEu);
            EXPECT_EQ(i.createMask, 0x40u);
            EXPECT_EQ(i.offset, 512u);
            EXPECT_EQ(d.status, 1u);
            EXPECT_STREQ(i.storagePath, "C:\\s");
            EXPECT_STREQ(i.archivePath, "a/s");
            EXPECT_EQ(d.names, 1u);
            EXPECT_EQ(i.writerType, version >= 2 ? 6u : 0u);
            // The fixed layouts carry no zone offset, so it stays unset.
            EXPECT_EQ(i.zoneOffsetValid, 0);
        }
    }
}

// Damaged records: a clear code, nothing read past the record (each sits in
// a heap block of its own length).
TEST(MdmObjInfo, DamagedRecordsAreRefused)
{
    Ctx c;
    // Lets a braced list become a vector, for records with a bad length word that the builder
    // cannot write.
    auto raw = [](std::vector<uint8_t> v) { return v; };
    struct Case {
        const char* what;
        std::vector<uint8_t> rec;
        const char* message;
    } cases[] = {
        {"length 0", raw({0, 0, 0, 0, 0, 0, 0, 6}), "Invalid object information record length=0"},
        {"length 7", raw({0, 0, 0, 7, 0, 0, 0, 6}), "Invalid object information record length=7"},
        {"length 0xffffffff", raw({0xff, 0xff, 0xff, 0xff, 0, 0, 0, 6}),
         "Invalid object information record length=4294967295"},
        {"length 9", raw({0, 0, 0, 9, 0, 0, 0, 6, 0}),
         "Object information record damaged (field ID=0, size=0, offset=8)"},
        {"version 0 of 8 bytes", raw({0, 0, 0, 8, 0, 0, 0, 0}),
         "Invalid object information record length=8"},
        {"cut field header", B().u32(28).u8(0).record(6),
         "Object information record damaged (field ID=28, size=0, offset=8)"},
        {"value past the end", B().u32(28).u16(4).u16(0).record(6),
         "Object information record damaged (field ID=28, size=4, offset=8)"},
        {"text without its zero", B().f(9, B().raw("abc")).record(6),
         "Object information record damaged (field ID=9, size=3, offset=8)"},
        {"field 28 of 3 bytes", B().f(28, B().u8(0).u8(0).u8(7)).record(6),
         "Object information record damaged (field ID=28, size=3, offset=8)"},
        {"field 2 of 4 bytes", B().f(2, B().u32(1)).record(6),
         "Object information record damaged (field ID=2, size=4, offset=8)"},
        {"field 35 count 0xffffffff", B().f(35, B().u32(0xffffffffu).u16(2).text("a").u16(0).u32(0)).record(6),
         "Object information record damaged (field ID=35, size=14, offset=8)"},
        {"field 35 name without zero", B().f(35, B().u32(1).u16(1).raw("a").u16(0).u32(0)).record(6),
         "Object information record damaged (field ID=35, size=13, offset=8)"},
        {"field 35 value past its size", B().f(35, B().u32(1).u16(2).text("a").u16(9).u32(0)).record(6),
         "Object information record damaged (field ID=35, size=14, offset=8)"},
        {"field 35 bytes left over", B().f(35, B().u32(1).u16(2).text("a").u16(0).u32(0).u8(0)).record(6),
         "Object information record damaged (field ID=35, size=15, offset=8)"},
        {"version 3 owner past the end",
         B().u8(1).u32(1).u64(0).u32(0).u32(0).u32(0).u64(0).u64(0).u64(0).u32(0).u32(0).u32(100).raw("ab").record(3),
         "Object information record damaged"},
        {"version 5 attribute count too large",
         B().u64(0).u64(0).u8(0).u8(1).u8(1).u8(0).u32(1).u32(0).u32(0).u64(0).u32(0).u32(0).u32(0).u32(1000000).record(5),
         "Object information record damaged (field ID=35, size=1000000"},
        {"version 2 cut before field 12",
         B().u32(1).u64(0).u32(0).u32(0).u32(0).u64(0).u32(0).u32(0).u32(0).u32(0).u32(0).u8(1).u8(1).u8(0)
             .u32(1).u32(0).u32(0).u64(0).u32(0).u32(0).u32(0).u32(0).record(2),
         "Object information record damaged (field ID=12"},
    };
    // Every row must give 0x7fffffff, a log line containing the message, and status 0.
    for (auto& k : cases) {
        c.log.lines.clear();
        Decoded d(c, k.rec);
        EXPECT_EQ(d.rc, 0x7fffffffu) << k.what;
        EXPECT_TRUE(c.log.contains(k.message)) << k.what << "\n" << c.log.all();
        EXPECT_EQ(d.status, 0u) << k.what;
    }
}

// Every cut and every byte changed of a full record decodes or is refused,
// and never reads past the record's length word.
TEST(MdmObjInfo, MutationsNeverReadPastTheRecord)
{
    // A full record with every mask bit, a link, an owner and two attributes is the base for every
    // cut and byte change.
    Builder b;
    FamStat st{};
    st.type = 3;
    st.ownerName = (void*)"o";
    st.u.linkTarget = (void*)"t";
    const char v[] = "val";
    MdmObjAttribute a[] = {{"n1", v, 3, 1}, {"n2", v, 0, 2}};
    MdmObjInfo in{};
    in.version = 6;
    in.mask = 0x3FFFFF;
    in.statValid = 1;
    in.stat = &st;
    in.archivePath = "x";
    in.storagePath = "y";
    in.attributes = {a, 2};
    uint32_t length = 0;
    ASSERT_EQ(MdmBuildFamObjInfoStream(&b.rec, nullptr, &in, &length, 0, 0), 0u);
    const std::vector<uint8_t> good = b.bytes(length);
    // Thousands of decodes follow, so logging is turned off.
    MdmSetLogLevel(b.c.ctx, 0); // quiet
    for (uint32_t cut = 8; cut < length; cut++) {
        std::vector<uint8_t> r(good.begin(), good.begin() + cut);
        // The length word is rewritten to the cut size so it matches the heap block, making each
        // cut end inside some field.
        r[0] = uint8_t(cut >> 24), r[1] = uint8_t(cut >> 16), r[2] = uint8_t(cut >> 8), r[3] = uint8_t(cut);
        Decoded d(b.c, r);
        EXPECT_TRUE(d.rc == 0 || d.rc == 0x7fffffffu) << cut;
    }
    // Bytes from index 4 onward are changed; the length word is left so the record still fills its
    // heap block exactly.
    for (size_t i = 4; i < good.size(); i++) {
        for (uint8_t x : {0x00, 0x01, 0x80, 0xff}) {
            std::vector<uint8_t> r = good;
            r[i] = x;
            Decoded d(b.c, r);
            // The code a decode may return: 5 for version 0, the decoded result code when the
            // result bit is set, else 0.
            const MdmRetCode result = d.info.version == 0                  ? 5u
                                      : (d.info.mask & MDM_OI_RESULT) ? d.info.resultCode
                                                                       : 0u;
            EXPECT_TRUE(d.rc == 0x7fffffffu || d.rc == result) << i;
        }
    }
}

TEST(MdmObjInfo, ObjectTypeCallback)
{
    Ctx c;
    MdmInternalHandle h{};
    MdmCallbackRecord rec{c.ctx, &h, nullptr};
    uint32_t type = 99;
    // objectType 0 means no type known, so the call refuses with 13 and leaves type alone.
    EXPECT_EQ(MdmHandleObjectTypeCb(&rec, &type), 13u);
    EXPECT_TRUE(c.log.has("Request a objType, but objectType is 0"));
    h.objectType = 2;
    EXPECT_EQ(MdmHandleObjectTypeCb(&rec, &type), 0u);
    EXPECT_EQ(type, 2u);
    EXPECT_EQ(MdmHandleObjectTypeCb(nullptr, &type), 13u);
    rec.handle = nullptr;
    EXPECT_EQ(MdmHandleObjectTypeCb(&rec, &type), 13u);
    // The tag-50 reader: no record 13; unread bytes without a buffer.
    h.info.left = 5;
    rec.handle = &h;
    void* p = &type;
    uint32_t n = 0;
    EXPECT_EQ(MdmReadInfoBuffer(50, nullptr, &p, 4, &n, 1), 13u);
    EXPECT_EQ(MdmReadInfoBuffer(50, &rec, &p, 4, &n, 1), 0x7fffffffu);
    rec.handle = nullptr;
    EXPECT_EQ(MdmReadInfoBuffer(50, &rec, &p, 4, &n, 1), 0x7fffffffu);
}

} // namespace
