// Backup handles: open refusals, the record cache, standard data of objects
// without data, undoing a failed restore, times and status at close.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fam_bar_internal.h"
#include "test_util.h"
#include "zel/fam/fam_bar.h"
#include "zel/win/fault.h"
#include "zel/zel_child.h"

namespace {

using TempDir = famtest::DriveDir;

void writeFile(const std::string& p, const std::string& data)
{
    std::ofstream(p, std::ios::binary) << data;
}
// The test's paths are ASCII: their UTF-16 form unit by unit.
std::u16string ascii16(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}
std::string readFile(const std::string& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(BarOpen, RefusesBadAccessLongPathsAndNullHandles)
{
    famtest::Ctx c;
    TempDir d;
    writeFile(d.at("f"), "x");
    FamBarHandle* h = reinterpret_cast<FamBarHandle*>(1);
    EXPECT_EQ(FamBarOpenMB(c, d.win("f").c_str(), 3, 0, &h), 13u);
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(c.log.has("Invalid access requested: 3"));
    std::string longPath = "C:\\" + std::string(32766, 'a');
    EXPECT_EQ(FamBarOpenMB(c, longPath.c_str(), 1, 0, &h), 16u);
    EXPECT_TRUE(c.log.has("Path name too long ("));
    EXPECT_EQ(FamBarClose(c, nullptr), 13u);
    EXPECT_TRUE(c.log.has("Invalid handle"));
    EXPECT_EQ(FamSetObjectStatus(c, nullptr, 5), 13u);
    uint64_t a = 0;
    EXPECT_EQ(FamBarReadObjectTimes(c, nullptr, &a, &a, &a), 0x7fffffffu);
    EXPECT_EQ(FamBarOpenMB(nullptr, d.win("f").c_str(), 1, 0, &h), 1u);
}

// A plain object is opened once, for its data, and described through that
// handle; anything else goes the general road (taken alone when links are
// followed). Both must give the same result, records and messages, for the
// owner and for another user who may not read, may not set times, or may
// not list a directory.
TEST(BarOpen, PlainObjectsGiveWhatTheGeneralRoadGives)
{
    TempDir d;
    ::chmod(d.path.c_str(), 0755);
    writeFile(d.at("open"), "readable by all");
    ::chmod(d.at("open").c_str(), 0644);
    writeFile(d.at("closed"), "owner only");
    ::chmod(d.at("closed").c_str(), 0600);
    writeFile(d.at("theirs"), "owned by the other user");
    ::chown(d.at("theirs").c_str(), 65534, 65534);
    writeFile(d.at("marked"), "hidden and system");
    uint32_t word = 0x2 | 0x4;
    ::setxattr(d.at("marked").c_str(), "user.zelfam.attrib", &word, 4, 0);
    writeFile(d.at("sealed"), "encrypted bit");
    uint32_t sealed = 0x4000;
    ::setxattr(d.at("sealed").c_str(), "user.zelfam.attrib", &sealed, 4, 0);
    ::mkdir(d.at("dir").c_str(), 0711);
    ::mkfifo(d.at("fifo").c_str(), 0644);
    const char* names[] = {"open", "closed", "theirs", "marked", "sealed", "dir", "fifo", "missing"};
    // Bit i set: object i differs between the two roads.
    auto compare = [&]() {
        uint32_t differs = 0;
        for (size_t i = 0; i < sizeof names / sizeof *names; ++i) {
            std::vector<uint8_t> seq[2];
            uint32_t rc[2];
            std::vector<std::string> log[2];
            for (int road = 0; road < 2; ++road) {
                famtest::Ctx c;
                FamBarHandle* h = nullptr;
                rc[road] = FamBarOpenMB(c, d.win(names[i]).c_str(), 1, 0x24 | (road ? 0x10000 : 0), &h);
                if (h) {
                    seq[road] = famtest::readStreams(c, h);
                    FamBarClose(c, h);
                }
                log[road] = c.log.lines;
            }
            if (rc[0] != rc[1] || seq[0] != seq[1] || log[0] != log[1])
                differs |= 1u << i;
        }
        return differs;
    };
    auto report = [&](uint32_t differs, const char* who) {
        for (size_t i = 0; i < sizeof names / sizeof *names; ++i)
            EXPECT_FALSE(differs & (1u << i)) << names[i] << " differs " << who;
    };
    report(compare(), "for its owner");
    if (::geteuid() != 0)
        GTEST_SKIP() << "becoming another user needs root";
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(255);
        ::_exit(static_cast<int>(compare()));
    }
    int status = 0;
    ASSERT_TRUE(zel::waitChild(pid, &status, zel::kChildSeconds)) << "the child as another user did not end";
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 255) << "could not become another user";
    report(static_cast<uint32_t>(WEXITSTATUS(status)), "for another user");
}

// The description an open read handle hands out is the one a stat by path
// gives (type, size, attributes, times), with links followed or not, and
// carries no text to free; restore handles and missing pointers are refused.
TEST(BarOpen, TheOpenDescriptionIsWhatAStatByPathGives)
{
    famtest::Ctx c;
    TempDir d;
    writeFile(d.at("f"), "five!");
    writeFile(d.at("empty"), "");
    ::mkdir(d.at("dir").c_str(), 0750);
    ASSERT_EQ(::symlink("f", d.at("l").c_str()), 0);
    struct Case {
        const char* name;
        uint32_t openFlags;
        uint32_t type;
        uint64_t size;
    } cases[] = {
        {"f", 0, FAM_OBJ_FILE, 5},      {"empty", 0, FAM_OBJ_FILE, 0},
        {"dir", 0, FAM_OBJ_DIR, 0},     {"l", 0, FAM_OBJ_LINK, 0},
        {"l", FAM_BAR_FOLLOW, FAM_OBJ_FILE, 5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.name) + (k.openFlags ? " followed" : ""));
        FamBarHandle* h = nullptr;
        ASSERT_EQ(FamBarOpenMB(c, d.win(k.name).c_str(), 1, k.openFlags, &h), 0u);
        FamStat open{};
        ASSERT_EQ(FamBarGetOpenStat(c, h, &open), 0u);
        EXPECT_EQ(FamBarClose(c, h), 0u);
        FamStat byPath{};
        const uint32_t sflags =
            FAM_STAT_ATTRIBUTES | FAM_STAT_TIMES | (k.openFlags & FAM_BAR_FOLLOW ? 0u : FAM_STAT_NOFOLLOW);
        ASSERT_EQ(FamStatObjMB(c, d.win(k.name).c_str(), sflags, &byPath), 0u);
        // The record is packed: its members are compared by value.
        auto fields = [](const FamStat& st) {
            return std::vector<uint64_t>{st.type, st.size, st.attributes, st.modificationTime, st.creationTime};
        };
        EXPECT_EQ(fields(open), fields(byPath));
        EXPECT_EQ(fields(open)[0], k.type);
        EXPECT_EQ(fields(open)[1], k.size);
        const void* texts[] = {open.name, open.ownerName, open.groupName, open.u.linkTarget};
        for (const void* t : texts)
            EXPECT_EQ(t, nullptr);
        FamFreeStatMemory(c, &byPath);
    }
    FamBarHandle* w = nullptr;
    ASSERT_EQ(FamBarOpenMB(c, d.win("new").c_str(), 2, 0, &w), 0u);
    FamStat st{};
    EXPECT_EQ(FamBarGetOpenStat(c, w, &st), 13u);
    EXPECT_EQ(FamBarClose(c, w), 0u);
    EXPECT_EQ(FamBarGetOpenStat(c, nullptr, &st), 13u);
    EXPECT_EQ(FamBarGetOpenStat(nullptr, nullptr, &st), 1u);
}

TEST(BarOpen, RecordsAreRecycledAndANinthHandleIsFreedAtClose)
{
    famtest::Ctx c;
    TempDir d;
    writeFile(d.at("f"), "data");
    ::symlink("f", d.at("l").c_str());
    // A link's record carries a target; reusing the record must not free it twice.
    for (int i = 0; i < 40; ++i) {
        FamBarHandle* h = nullptr;
        ASSERT_EQ(FamBarOpenMB(c, d.win(i % 2 ? "l" : "f").c_str(), 1, 0x5, &h), 0u);
        famtest::readStreams(c, h);
        ASSERT_EQ(FamBarClose(c, h), 0u);
    }
    std::vector<FamBarHandle*> hs(9);
    for (auto& h : hs)
        ASSERT_EQ(FamBarOpenMB(c, d.win("f").c_str(), 1, 0, &h), 0u);
    EXPECT_TRUE(c.log.has("No empty slot found, allocating new handle"));
    for (auto* h : hs)
        EXPECT_EQ(FamBarClose(c, h), 0u);
    EXPECT_TRUE(c.log.has("No empty slot found, releasing handle memory"));
}

// A cached record keeps its last path's block for the next open: every
// open, whatever the paths before it (longer, shorter, clean or to be
// cleaned, long form, a write handle's), reaches its own object.
TEST(BarOpen, EachOpenReachesItsOwnPathWhateverTheRecordHeldBefore)
{
    famtest::Ctx c;
    TempDir d;
    ::mkdir(d.at("sub").c_str(), 0755);
    const std::vector<std::string> names = {"a", std::string(120, 'L'), "b", "sub/c", std::string(250, 'M'), "d"};
    for (const std::string& n : names)
        writeFile(d.at(n), "content of " + n);
    const std::vector<std::pair<std::string, std::string>> opens = {
        {d.win(names[1]), names[1]},  {d.win("a"), "a"},
        {d.win(names[4]), names[4]},  {"\\\\?\\" + d.win("b"), "b"},
        {d.win("sub\\..\\a"), "a"}, {d.win("sub\\c"), "sub/c"},
        {d.win(".\\d"), "d"},         {d.win("sub\\.\\c"), "sub/c"},
        {d.win(names[1]), names[1]},
    };
    for (int round = 0; round < 2; ++round) {
        for (const auto& [path, name] : opens) {
            SCOPED_TRACE(path);
            FamBarHandle* h = nullptr;
            ASSERT_EQ(FamBarOpenMB(c, path.c_str(), 1, 0, &h), 0u);
            std::string got(64 + name.size(), '\0');
            uint32_t n = 0;
            ASSERT_EQ(FamBarReadStandardData(c, h, reinterpret_cast<uint8_t*>(got.data()),
                                             static_cast<uint32_t>(got.size()), nullptr, &n), 0u);
            got.resize(n);
            EXPECT_EQ(got, "content of " + name);
            ASSERT_EQ(FamBarClose(c, h), 0u);
        }
        // A write handle's path is kept the same way.
        FamBarHandle* w = nullptr;
        const std::string made = "made" + std::to_string(round);
        ASSERT_EQ(FamBarOpenMB(c, d.win(made).c_str(), 2, 0, &w), 0u);
        uint32_t written = 0;
        ASSERT_EQ(FamBarWriteStandardData(c, w, reinterpret_cast<const uint8_t*>("new"), 3, nullptr, &written), 0u);
        ASSERT_EQ(FamBarClose(c, w), 0u);
        EXPECT_EQ(readFile(d.at(made)), "new");
    }
}

// The owner record's two names ("\name" or absent) from a record sequence.
std::vector<std::string> ownerRecordNames(const std::vector<uint8_t>& seq)
{
    auto be32 = [&](size_t at) {
        return static_cast<uint32_t>(seq[at] << 24 | seq[at + 1] << 16 | seq[at + 2] << 8 | seq[at + 3]);
    };
    for (size_t at = 0; at + 36 <= seq.size();) {
        const uint32_t id = be32(at + 8);
        const uint64_t length = (static_cast<uint64_t>(be32(at + 28)) << 32 | be32(at + 32)) + be32(at + 24);
        at += 36;
        if (id != 106) {
            at += length;
            continue;
        }
        std::vector<std::string> names;
        for (size_t p = at; p + 8 <= at + length && p + 8 <= seq.size();) {
            const uint32_t n = be32(p + 4);
            if (be32(p) != 1)
                return {"bad block"};
            if (n == 0xFFFFFFFFu) {
                names.emplace_back("(absent)");
                p += 8;
                continue;
            }
            names.emplace_back(reinterpret_cast<const char*>(seq.data() + p + 8), n);
            p += 8 + n;
        }
        return names;
    }
    return {"no owner record"};
}

// What the system's account database calls an owner and a group, in the
// record's form; a name is absent when it has none, and the group is asked
// only when the owner was named.
std::vector<std::string> expectedNames(uid_t uid, gid_t gid)
{
    const passwd* pw = ::getpwuid(uid);
    if (!pw)
        return {"(absent)", "(absent)"};
    std::vector<std::string> r{std::string("\\") + pw->pw_name};
    const group* gr = ::getgrgid(gid);
    r.push_back(gr ? std::string("\\") + gr->gr_name : "(absent)");
    return r;
}

// Objects read one after the other through one context send the names of
// their own owner and group, whatever the objects before them had (the same
// pair, one of the two changed, accounts without a name), byte for byte as
// each object read alone through a fresh context.
TEST(BarReader, OwnerRecordsFollowEachObjectsOwnerAndGroup)
{
    ASSERT_EQ(::geteuid(), 0u) << "the objects are given to other owners";
    TempDir d;
    struct Case {
        uid_t uid;
        gid_t gid;
    } const cases[] = {
        {0, 0},         {0, 0},         {1, 0},     {0, 1},          {1, 1},     {4242421, 0},
        {0, 0},         {0, 4242422},   {0, 0},     {65534, 65534},  {4242421, 4242422},
        {65534, 65534}, {1, 65534},     {1, 0},     {0, 0},
    };
    famtest::Ctx shared;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string name = "f" + std::to_string(i);
        writeFile(d.at(name), "owned " + std::to_string(i));
        ASSERT_EQ(::chown(d.at(name).c_str(), cases[i].uid, cases[i].gid), 0);
        std::vector<uint8_t> seq[2];
        for (int alone = 0; alone < 2; ++alone) {
            famtest::Ctx fresh;
            FamContext* c = alone ? fresh : shared;
            FamBarHandle* h = nullptr;
            ASSERT_EQ(FamBarOpenMB(c, d.win(name).c_str(), 1, FAM_BAR_OWNER_NAMES, &h), 0u) << name;
            seq[alone] = famtest::readStreams(c, h);
            EXPECT_EQ(FamBarClose(c, h), 0u);
        }
        EXPECT_EQ(ownerRecordNames(seq[0]), expectedNames(cases[i].uid, cases[i].gid)) << name;
        EXPECT_EQ(seq[0], seq[1]) << name << ": the shared context's records differ from a fresh one's";
    }
    EXPECT_TRUE(shared.log.lines.empty());

    // A conversion callback set afterwards makes the next owner record,
    // even for the owner and group named last.
    ASSERT_EQ(cases[std::size(cases) - 1].uid, 0u);
    const FamConvertCb upper = [](FamContext*, const void* in, void** out, uint32_t* size) -> FamRetCode {
        const auto* w = static_cast<const char16_t*>(in);
        size_t n = 0;
        while (w[n])
            ++n;
        if (!*out)
            return ZEL_FAM_RC_ERR_PARAM; // the record is always given room
        if (*size < n + 1) {
            *size = static_cast<uint32_t>(n + 1);
            return ZEL_FAM_RC_ERR_NO_BUF;
        }
        auto* b = static_cast<char*>(*out);
        for (size_t i = 0; i <= n; ++i)
            b[i] = static_cast<char>(w[i] >= u'a' && w[i] <= u'z' ? w[i] - 32 : w[i]);
        *size = static_cast<uint32_t>(n);
        return ZEL_FAM_RC_OK;
    };
    ASSERT_EQ(FamSetUtf16ToUtf8Cb(shared, upper), 0u);
    FamBarHandle* h = nullptr;
    ASSERT_EQ(FamBarOpenMB(shared, d.win("f" + std::to_string(std::size(cases) - 1)).c_str(), 1,
                           FAM_BAR_OWNER_NAMES, &h),
              0u);
    const std::vector<std::string> names = ownerRecordNames(famtest::readStreams(shared, h));
    EXPECT_EQ(FamBarClose(shared, h), 0u);
    std::vector<std::string> want = expectedNames(0, 0);
    for (std::string& n : want)
        for (char& ch : n)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(names, want);
}

TEST(BarData, ObjectsWithoutDataReadNothingAndStreamsRewind)
{
    famtest::Ctx c;
    TempDir d;
    writeFile(d.at("f"), "0123456789");
    ::mkdir(d.at("dir").c_str(), 0755);
    ::symlink("f", d.at("l").c_str());
    uint8_t b[64];
    for (const char* name : {"dir", "l"}) {
        FamBarHandle* h = nullptr;
        ASSERT_EQ(FamBarOpenMB(c, d.win(name).c_str(), 1, 0, &h), 0u);
        uint32_t got = 99;
        EXPECT_EQ(FamBarReadStandardData(c, h, b, sizeof b, nullptr, &got), 0u);
        EXPECT_EQ(got, 0u) << name;
        FamBarClose(c, h);
    }
    FamBarHandle* h = nullptr;
    ASSERT_EQ(FamBarOpenMB(c, d.win("f").c_str(), 1, 0x1, &h), 0u);
    famtest::readStreams(c, h); // carries the data as record 105
    uint32_t got = 0;
    ASSERT_EQ(FamBarReadStandardData(c, h, b, sizeof b, nullptr, &got), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), got), "0123456789");
    uint64_t off = 4;
    ASSERT_EQ(FamBarReadStandardData(c, h, b, 3, &off, &got), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), got), "456");
    EXPECT_EQ(FamSeek(c, h, 8), 0u);
    ASSERT_EQ(FamBarReadStandardData(c, h, b, sizeof b, nullptr, &got), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), got), "89");
    FamBarClose(c, h);
}

TEST(BarData, SmallPiecesAndLargeOnesReadTheFileInOrder)
{
    famtest::Ctx c;
    TempDir d;
    std::string data(400000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    writeFile(d.at("f"), data);
    FamBarHandle* h = nullptr;
    ASSERT_EQ(FamBarOpenMB(c, d.win("f").c_str(), 1, FAM_BAR_READ_AHEAD, &h), 0u);
    // Pieces below and above the read-ahead size, in turns, across the
    // block's edges; an offset, a seek and the end in between.
    std::vector<uint8_t> b(200000);
    std::string got;
    auto read = [&](uint32_t size, uint64_t* offset = nullptr) {
        uint32_t n = 0;
        EXPECT_EQ(FamBarReadStandardData(c, h, b.data(), size, offset, &n), 0u);
        return std::string(reinterpret_cast<char*>(b.data()), n);
    };
    size_t pos = 0;
    for (uint32_t size : {1u, 1024u, 70000u, 3u, 65535u, 65536u, 1024u, 131072u, 7u}) {
        EXPECT_EQ(read(size), data.substr(pos, size)) << "piece of " << size << " at " << pos;
        pos += size;
    }
    uint64_t off = 5;
    EXPECT_EQ(read(10, &off), data.substr(5, 10));
    EXPECT_EQ(read(10), data.substr(15, 10));
    EXPECT_EQ(FamSeek(c, h, 399990), 0u);
    EXPECT_EQ(read(1024), data.substr(399990));
    EXPECT_EQ(read(1024), "");
    EXPECT_EQ(FamSeek(c, h, 100), 0u);
    EXPECT_EQ(read(100000), data.substr(100, 100000));
    std::string rest;
    for (std::string piece; !(piece = read(1000)).empty();)
        rest += piece;
    EXPECT_EQ(rest, data.substr(100100));
    FamBarClose(c, h);
    // A record from the cache reads its next object from its start.
    writeFile(d.at("g"), "second object");
    ASSERT_EQ(FamBarOpenMB(c, d.win("g").c_str(), 1, FAM_BAR_READ_AHEAD, &h), 0u);
    EXPECT_EQ(read(4), "seco");
    EXPECT_EQ(read(100), "nd object");
    FamBarClose(c, h);
    // Without the flag every piece is read from the file as it is then.
    ASSERT_EQ(FamBarOpenMB(c, d.win("g").c_str(), 1, 0, &h), 0u);
    EXPECT_EQ(read(4), "seco");
    writeFile(d.at("g"), "SECOND OBJECT");
    EXPECT_EQ(read(4), "ND O");
    FamBarClose(c, h);
    ASSERT_EQ(FamBarOpenMB(c, d.win("g").c_str(), 1, FAM_BAR_READ_AHEAD, &h), 0u);
    EXPECT_EQ(read(4), "SECO");
    writeFile(d.at("g"), "third object!");
    EXPECT_EQ(read(4), "ND O"); // read ahead before the change
    FamBarClose(c, h);
}

TEST(BarReader, AShrinkingFileIsPaddedToItsAnnouncedLength)
{
    famtest::Ctx c;
    TempDir d;
    writeFile(d.at("f"), std::string(100000, 'q'));
    FamBarHandle* h = nullptr;
    ASSERT_EQ(FamBarOpenMB(c, d.win("f").c_str(), 1, 0x1, &h), 0u);
    std::vector<uint8_t> all, buf(4096);
    uint32_t placed = 0;
    ASSERT_EQ(FamBarReadAlternateStreams(c, h, buf.data(), static_cast<uint32_t>(buf.size()), &placed), 0u);
    all.insert(all.end(), buf.begin(), buf.begin() + placed);
    ASSERT_EQ(::truncate(d.at("f").c_str(), 10), 0);
    std::vector<uint8_t> rest = famtest::readStreams(c, h);
    all.insert(all.end(), rest.begin(), rest.end());
    FamBarClose(c, h);
    EXPECT_TRUE(c.log.has("shrank while being read"));
    // The records still add up: 100000 bytes of data in record 105, then the end.
    size_t p = 0, dataLen = 0;
    while (p + 36 <= all.size()) {
        uint32_t id = (all[p + 8] << 24) | (all[p + 9] << 16) | (all[p + 10] << 8) | all[p + 11];
        uint64_t n = (all[p + 24] << 24) | (all[p + 25] << 16) | (all[p + 26] << 8) | all[p + 27];
        uint64_t len = 0;
        for (int k = 0; k < 8; ++k)
            len = (len << 8) | all[p + 28 + k];
        if (id == 105)
            dataLen = len;
        p += 36 + n + len;
        if (id == 1)
            break;
    }
    EXPECT_EQ(dataLen, 100000u);
    EXPECT_EQ(p, all.size());
}

TEST(BarRestore, DirectoryStreamsMakeNoDataFile)
{
    famtest::Ctx c;
    TempDir d;
    ::mkdir(d.at("src").c_str(), 0750);
    FamBarHandle* h = nullptr;
    ASSERT_EQ(FamBarOpenMB(c, d.win("src").c_str(), 1, 0, &h), 0u);
    std::vector<uint8_t> seq = famtest::readStreams(c, h);
    FamBarClose(c, h);
    ASSERT_EQ(FamBarOpenMB(c, d.win("dst").c_str(), 2, 0, &h), 0u);
    uint32_t used = 0;
    ASSERT_EQ(FamBarWriteAlternateStreams(c, h, seq.data(), static_cast<uint32_t>(seq.size()), &used), 0u);
    EXPECT_EQ(used, seq.size());
    EXPECT_EQ(FamBarClose(c, h), 0u);
    struct stat st;
    ASSERT_EQ(::stat(d.at("dst").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0750u);
}

// A file restored where a name is already taken, or free: whatever was
// there, the result is the archived file with its data, mode, times and user
// attributes (a link in the way is replaced, never followed).
TEST(BarRestore, FileStreamsOntoWhatIsThere)
{
    famtest::Ctx c;
    TempDir d;
    writeFile(d.at("src"), "archived data");
    ASSERT_EQ(::chmod(d.at("src").c_str(), 0640), 0);
    ASSERT_EQ(::setxattr(d.at("src").c_str(), "user.note", "kept", 4, 0), 0);
    struct timespec ts[2] = {{1400000000, 0}, {1400000100, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, d.at("src").c_str(), ts, 0), 0);
    FamBarHandle* h = nullptr;
    ASSERT_EQ(FamBarOpenMB(c, d.win("src").c_str(), 1, 0, &h), 0u);
    std::vector<uint8_t> seq = famtest::readStreams(c, h);
    FamBarClose(c, h);
    writeFile(d.at("victim"), "not to be touched");
    struct Case {
        const char* name;
        void (*make)(const TempDir&);
    } cases[] = {
        {"absent", [](const TempDir&) {}},
        {"file", [](const TempDir& t) { writeFile(t.at("file"), "older and longer contents"); }},
        {"readonly", [](const TempDir& t) {
             writeFile(t.at("readonly"), "older");
             ::chmod(t.at("readonly").c_str(), 0444);
         }},
        {"dangling", [](const TempDir& t) { ASSERT_EQ(::symlink(t.at("nowhere").c_str(), t.at("dangling").c_str()), 0); }},
        {"link", [](const TempDir& t) { ASSERT_EQ(::symlink(t.at("victim").c_str(), t.at("link").c_str()), 0); }},
        {"dir", [](const TempDir& t) { ASSERT_EQ(::mkdir(t.at("dir").c_str(), 0755), 0); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        k.make(d);
        ASSERT_EQ(FamBarOpenMB(c, d.win(k.name).c_str(), 2, 0, &h), 0u);
        uint32_t used = 0, w = 0;
        ASSERT_EQ(FamBarWriteAlternateStreams(c, h, seq.data(), static_cast<uint32_t>(seq.size()), &used), 0u);
        EXPECT_EQ(used, seq.size());
        ASSERT_EQ(FamBarWriteStandardData(c, h, reinterpret_cast<const uint8_t*>("archived data"), 13, nullptr, &w),
                  0u);
        EXPECT_EQ(FamBarClose(c, h), 0u);
        struct stat st;
        ASSERT_EQ(::lstat(d.at(k.name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(st.st_mtime, 1400000100);
        EXPECT_EQ(st.st_atime, 1400000000);
        EXPECT_EQ(readFile(d.at(k.name)), "archived data");
        char v[16] = {};
        EXPECT_EQ(::getxattr(d.at(k.name).c_str(), "user.note", v, sizeof v), 4);
        EXPECT_STREQ(v, "kept");
    }
    EXPECT_EQ(readFile(d.at("victim")), "not to be touched");
    EXPECT_NE(::access(d.at("nowhere").c_str(), F_OK), 0);
}

// Named streams or security the object's streams carry and that cannot be
// applied make the end of the object fail with the layer's code, after the
// rest was written; any other Windows stream that fails keeps the road on.
TEST(BarRestore, StreamsThatCannotBeAppliedFailTheObject)
{
    famtest::Ctx c;
    TempDir d;
    writeFile(d.at("src"), "archived data");
    ASSERT_EQ(::setxattr(d.at("src").c_str(), "user.note", "kept", 4, 0), 0);
    FamBarHandle* h = nullptr;
    ASSERT_EQ(FamBarOpenMB(c, d.win("src").c_str(), 1, 0x1, &h), 0u);
    std::vector<uint8_t> seq = famtest::readStreams(c, h);
    FamBarClose(c, h);
    struct Case {
        const char* name;
        uint32_t error; // of every BackupWrite; 0: none
        uint32_t skip;  // BackupWrite calls that succeed first
        uint32_t rc;
    } cases[] = {
        {"applied", 0, 0, 0},
        {"security refused", 5, 0, ZEL_FAM_RC_ERR_PERM},
        {"named stream unsupported", 50, 1, ZEL_FAM_RC_ERR_NOT_SUPP},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(FamBarOpenMB(c, d.win(k.name).c_str(), 2, 0xDE, &h), 0u);
        if (k.error)
            win::InjectFault("BackupWrite", k.error, k.skip, -1);
        uint32_t used = 0;
        EXPECT_EQ(FamBarWriteAlternateStreams(c, h, seq.data(), static_cast<uint32_t>(seq.size()), &used), k.rc);
        win::ClearFaults();
        EXPECT_EQ(used, seq.size());
        EXPECT_EQ(FamBarClose(c, h), 0u);
        EXPECT_EQ(readFile(d.at(k.name)), "archived data") << "the data is written all the same";
        char v[16] = {};
        EXPECT_EQ(::getxattr(d.at(k.name).c_str(), "user.note", v, sizeof v), k.error ? -1 : 4);
    }
    EXPECT_TRUE(c.log.has("Unable to apply the named streams or the security of"));
}

// The owner and group that a stat record names, with the open-access flag:
// a record in UTF-8 (as a portable record made of a UTF-8 stat carries
// them) gives the object the same owner and group as one in UTF-16, on a
// new or an existing file and on a new directory; the names of a record of
// another platform are not used. The system's account database is the
// oracle.
TEST(BarRestore, OwnerAndGroupOfTheStatRecordInEitherEncoding)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving objects another owner needs root";
    famtest::Ctx c;
    TempDir d;
    const struct passwd* pw = ::getpwnam("nobody");
    ASSERT_NE(pw, nullptr);
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    const std::string owner = std::string("\\") + pw->pw_name;
    const struct group* gr = ::getgrgid(gid);
    ASSERT_NE(gr, nullptr);
    const std::string group = std::string("\\") + gr->gr_name;
    ASSERT_NE(uid, ::geteuid());
    struct Case {
        const char* name;
        uint32_t encoding;
        uint32_t type;
        bool existing;
        uint32_t platform;
        bool applied;
    } cases[] = {
        {"utf8-new-file", FAM_ENCODING_UTF8, FAM_OBJ_FILE, false, 100, true},
        {"utf8-old-file", FAM_ENCODING_UTF8, FAM_OBJ_FILE, true, 100, true},
        {"utf8-new-dir", FAM_ENCODING_UTF8, FAM_OBJ_DIR, false, 100, true},
        {"utf16-new-file", FAM_ENCODING_UTF16, FAM_OBJ_FILE, false, 100, true},
        {"utf16-old-file", FAM_ENCODING_UTF16, FAM_OBJ_FILE, true, 100, true},
        {"utf16-new-dir", FAM_ENCODING_UTF16, FAM_OBJ_DIR, false, 100, true},
        {"foreign-utf16-new-file", FAM_ENCODING_UTF16, FAM_OBJ_FILE, false, 200, false},
        {"foreign-utf8-new-dir", FAM_ENCODING_UTF8, FAM_OBJ_DIR, false, 200, false},
        {"foreign-utf16-old-file", FAM_ENCODING_UTF16, FAM_OBJ_FILE, true, 200, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FamStat st{};
        st.type = k.type;
        st.encoding = k.encoding;
        st.modificationTime = 1500000000000000ull;
        if (k.encoding == FAM_ENCODING_UTF8) {
            st.ownerName = famDupA(c, owner.c_str());
            st.groupName = famDupA(c, group.c_str());
        } else {
            st.ownerName = famDupW(c, ascii16(owner).c_str());
            st.groupName = famDupW(c, ascii16(group).c_str());
        }
        uint32_t len = 0;
        void* buf = nullptr;
        ASSERT_EQ(FamGetAlternateStreamsFromStat(c, &st, &len, &buf), 0u);
        FamFreeStatMemory(c, &st);
        // The platform word of both records (stat and end).
        auto* b = static_cast<uint8_t*>(buf);
        for (uint32_t at : {16u, len - 36 + 16}) {
            b[at] = b[at + 1] = 0;
            b[at + 2] = static_cast<uint8_t>(k.platform >> 8);
            b[at + 3] = static_cast<uint8_t>(k.platform);
        }
        if (k.existing)
            writeFile(d.at(k.name), "there before");
        FamBarHandle* h = nullptr;
        ASSERT_EQ(FamBarOpenMB(c, d.win(k.name).c_str(), 2, 0x8000000, &h), 0u);
        uint32_t used = 0;
        EXPECT_EQ(FamBarWriteAlternateStreams(c, h, b, len, &used), 0u);
        EXPECT_EQ(used, len);
        EXPECT_EQ(FamBarClose(c, h), 0u);
        famFree(c, buf);
        struct stat sb;
        ASSERT_EQ(::lstat(d.at(k.name).c_str(), &sb), 0);
        EXPECT_EQ(S_ISDIR(sb.st_mode), k.type == FAM_OBJ_DIR);
        EXPECT_EQ(sb.st_uid, k.applied ? uid : ::geteuid());
        EXPECT_EQ(sb.st_gid, k.applied ? gid : ::getegid());
    }
}

// The attribute word and mode at close, for a file the restore creates and
// for one it restores over (which showed other bits before): each ends with
// its source's bits (hidden, system, temporary, read-only by word or by
// mode), whether the set at close was needed or would have changed nothing.
TEST(BarRestore, AttributesAtCloseAreTheSourcesOnNewAndExistingFiles)
{
    famtest::Ctx c;
    TempDir d;
    struct Case {
        const char* name;
        mode_t mode;
        uint32_t attributes; // set on the source through the layer, 0: none
    } cases[] = {
        {"plain", 0644, 0},
        {"readOnlyMode", 0444, 0},
        {"noAccess", 0000, 0},
        {"hidden", 0644, 0x2 | 0x20},
        {"systemReadOnly", 0640, 0x4 | 0x1 | 0x20},
        {"temporary", 0600, 0x100 | 0x20},
        {"readOnlyWord", 0664, 0x1 | 0x20},
    };
    for (const Case& k : cases) {
        const std::string src = std::string("src-") + k.name;
        writeFile(d.at(src), k.name);
        ASSERT_EQ(::chmod(d.at(src).c_str(), k.mode), 0);
        if (k.attributes) {
            ASSERT_TRUE(win::SetFileAttributesW(ascii16(d.win(src)).c_str(), k.attributes));
        }
        const uint32_t want = win::GetFileAttributesW(ascii16(d.win(src)).c_str());
        ASSERT_NE(want, win::INVALID_FILE_ATTRIBUTES);
        struct stat ss;
        ASSERT_EQ(::stat(d.at(src).c_str(), &ss), 0);
        FamBarHandle* h = nullptr;
        ASSERT_EQ(FamBarOpenMB(c, d.win(src).c_str(), 1, 0, &h), 0u);
        std::vector<uint8_t> seq = famtest::readStreams(c, h);
        FamBarClose(c, h);
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(std::string(k.name) + (existing ? " over an existing file" : " as a new file"));
            const std::string dst = std::string(existing ? "old-" : "new-") + k.name;
            if (existing) {
                writeFile(d.at(dst), "older contents");
                ASSERT_EQ(::chmod(d.at(dst).c_str(), 0600), 0);
                ASSERT_TRUE(win::SetFileAttributesW(ascii16(d.win(dst)).c_str(), 0x2 | 0x4));
            }
            ASSERT_EQ(FamBarOpenMB(c, d.win(dst).c_str(), 2, 0, &h), 0u);
            uint32_t used = 0, w = 0;
            ASSERT_EQ(FamBarWriteAlternateStreams(c, h, seq.data(), static_cast<uint32_t>(seq.size()), &used), 0u);
            ASSERT_EQ(FamBarWriteStandardData(c, h, reinterpret_cast<const uint8_t*>(k.name),
                                              static_cast<uint32_t>(std::strlen(k.name)), nullptr, &w),
                      0u);
            EXPECT_EQ(FamBarClose(c, h), 0u);
            struct stat st;
            ASSERT_EQ(::lstat(d.at(dst).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode, ss.st_mode);
            EXPECT_EQ(win::GetFileAttributesW(ascii16(d.win(dst)).c_str()), want);
            EXPECT_EQ(readFile(d.at(dst)), k.name);
        }
    }
}

TEST(BarClose, FailedWriteUndoesTheRestore)
{
    famtest::Ctx c;
    TempDir d;
    // A created file is removed.
    FamBarHandle* h = nullptr;
    ASSERT_EQ(FamBarOpenMB(c, d.win("new").c_str(), 2, 0x1000, &h), 0u);
    uint32_t w = 0;
    win::InjectFault("WriteFile", 112, 0, 1);
    EXPECT_NE(FamBarWriteStandardData(c, h, reinterpret_cast<const uint8_t*>("abc"), 3, nullptr, &w), 0u);
    EXPECT_EQ(FamBarClose(c, h), 0u);
    EXPECT_NE(::access(d.at("new").c_str(), F_OK), 0);
    // An existing one is emptied, its times one second earlier.
    writeFile(d.at("old"), "old contents");
    struct timespec ts[2] = {{1500000000, 0}, {1500000100, 0}};
    ::utimensat(AT_FDCWD, d.at("old").c_str(), ts, 0);
    ASSERT_EQ(FamBarOpenMB(c, d.win("old").c_str(), 2, 0x1000, &h), 0u);
    win::InjectFault("WriteFile", 112, 0, 1);
    EXPECT_NE(FamBarWriteStandardData(c, h, reinterpret_cast<const uint8_t*>("abc"), 3, nullptr, &w), 0u);
    EXPECT_EQ(FamBarClose(c, h), 0u);
    struct stat st;
    ASSERT_EQ(::stat(d.at("old").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mtime, 1500000099);
    EXPECT_EQ(st.st_atime, 1499999999);
}

TEST(BarClose, TimesAndStatus)
{
    famtest::Ctx c;
    TempDir d;
    writeFile(d.at("f"), "x");
    FamBarHandle* h = nullptr;
    // Written times of 0 are 1970-01-01 00:00 UTC.
    ASSERT_EQ(FamBarOpenMB(c, d.win("f").c_str(), 2, 0x40000, &h), 0u);
    uint32_t w = 0;
    ASSERT_EQ(FamBarWriteStandardData(c, h, reinterpret_cast<const uint8_t*>("y"), 1, nullptr, &w), 0u);
    ASSERT_EQ(FamBarWriteObjectTimes(c, h, 0, 0, 0), 0u);
    ASSERT_EQ(FamBarClose(c, h), 0u);
    struct stat st;
    ASSERT_EQ(::stat(d.at("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 0);
    EXPECT_EQ(st.st_atime, 0);
    // Status 5 moves the archived times one second back.
    ASSERT_EQ(FamBarOpenMB(c, d.win("f").c_str(), 2, 0x40000, &h), 0u);
    ASSERT_EQ(FamBarWriteStandardData(c, h, reinterpret_cast<const uint8_t*>("z"), 1, nullptr, &w), 0u);
    ASSERT_EQ(FamBarWriteObjectTimes(c, h, 2000000000000000ull, 2000000000000000ull, 0), 0u);
    ASSERT_EQ(FamSetObjectStatus(c, h, 5), 0u);
    ASSERT_EQ(FamBarClose(c, h), 0u);
    ASSERT_EQ(::stat(d.at("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1999999999);
    EXPECT_EQ(readFile(d.at("f")), "z");
    // A time before 1970 reads as 0.
    struct timespec old[2] = {{-86400, 0}, {-86400, 0}};
    ::utimensat(AT_FDCWD, d.at("f").c_str(), old, 0);
    ASSERT_EQ(FamBarOpenMB(c, d.win("f").c_str(), 1, 0x100000, &h), 0u);
    uint64_t a = 1, m = 1, cr = 1;
    ASSERT_EQ(FamBarReadObjectTimes(c, h, &a, &m, &cr), 0u);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(m, 0u);
    FamBarClose(c, h);
}

TEST(BarWriter, LinkTargetAndStatLengthsAreChecked)
{
    famtest::Ctx c;
    TempDir d;
    auto header = [](uint32_t kind, uint32_t id, uint32_t nameLen, uint64_t dataLen) {
        std::vector<uint8_t> b(36);
        uint32_t w[7] = {1, kind, id, 0, 100, 1, nameLen};
        for (int i = 0; i < 7; ++i)
            for (int k = 0; k < 4; ++k)
                b[4 * i + k] = static_cast<uint8_t>(w[i] >> (24 - 8 * k));
        for (int k = 0; k < 8; ++k)
            b[28 + k] = static_cast<uint8_t>(dataLen >> (56 - 8 * k));
        return b;
    };
    // A target length beyond its record.
    std::vector<uint8_t> rec = header(3, 1100, 0, 12);
    const uint8_t body[12] = {0, 0, 0, 1, 0, 0, 1, 0, 'a', 'b', 'c', 'd'};
    rec.insert(rec.end(), body, body + 12);
    FamBarHandle* h = nullptr;
    ASSERT_EQ(FamBarOpenMB(c, d.win("x").c_str(), 2, 0, &h), 0u);
    uint32_t used = 0;
    EXPECT_EQ(FamBarWriteAlternateStreams(c, h, rec.data(), static_cast<uint32_t>(rec.size()), &used), 0x7fffffffu);
    EXPECT_TRUE(c.log.has("Invalid stream length=12 (stream ID=1100)"));
    FamBarClose(c, h);
    // A link without target (0xFFFFFFFF) leaves none.
    rec = header(3, 1100, 0, 8);
    const uint8_t none[8] = {0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff};
    rec.insert(rec.end(), none, none + 8);
    ASSERT_EQ(FamBarOpenMB(c, d.win("y").c_str(), 2, 0, &h), 0u);
    EXPECT_EQ(FamBarWriteAlternateStreams(c, h, rec.data(), static_cast<uint32_t>(rec.size()), &used), 0u);
    EXPECT_EQ(h->bar->linkTarget, nullptr);
    FamBarClose(c, h);
}

TEST(BarPortable, PackedRecordsComeBackAndBadLengthsAreRefused)
{
    famtest::Ctx c;
    FamStat st{};
    st.type = FAM_OBJ_LINK;
    st.size = 0;
    st.accessTime = 1700000000123456ull;
    st.modificationTime = 1700000001654321ull;
    st.encoding = FAM_ENCODING_UTF16;
    st.attributes = 0x9;
    st.mode = 0755;
    st.uid = 1234;
    st.gid = 4321;
    st.u.linkTarget = famDupW(c, u"C:\\target");
    st.ownerName = famDupW(c, u"\\owner");
    uint8_t* b = nullptr;
    uint32_t cap = 0, len = 0;
    ASSERT_EQ(famStatToPortable(c, &st, &b, &cap, &len), 0u);
    EXPECT_EQ(len, 80u + 20 + 14);
    FamStat back{};
    ASSERT_EQ(famPortableToStat(c, b, len, &back), 0u);
    // Packed members are copied out before the comparisons bind to them.
    const uint32_t type = back.type, uid = back.uid, mode = back.mode;
    const uint64_t at = back.accessTime, mt = back.modificationTime;
    EXPECT_EQ(type, static_cast<uint32_t>(FAM_OBJ_LINK));
    EXPECT_EQ(at, 1700000000123456ull);
    EXPECT_EQ(mt, 1700000001654321ull);
    EXPECT_EQ(uid, 1234u);
    EXPECT_EQ(mode, 0755u);
    EXPECT_EQ(famtest::u8(static_cast<char16_t*>(back.u.linkTarget)), "C:\\target");
    EXPECT_EQ(famtest::u8(static_cast<char16_t*>(back.ownerName)), "\\owner");
    const void* group = back.groupName;
    EXPECT_EQ(group, nullptr);
    FamFreeStatMemory(c, &back);
    // An inner length past the record, and a record shorter than its fixed part.
    FamStat bad{};
    EXPECT_EQ(famPortableToStat(c, b, len - 1, &bad), 9u);
    EXPECT_EQ(famPortableToStat(c, b, 79, &bad), 9u);
    // A string without its terminator is cut to end with one.
    b[80 + 18] = 'x';
    ASSERT_EQ(famPortableToStat(c, b, len, &back), 0u);
    EXPECT_EQ(famtest::u8(static_cast<char16_t*>(back.u.linkTarget)), "C:\\target");
    FamFreeStatMemory(c, &back);
    famFree(c, b);
    FamFreeStatMemory(c, &st);
}

TEST(BarPortable, ObjectsOfPortableFileSystemsTravelAsRecord1000)
{
    famtest::Ctx c;
    TempDir d;
    ASSERT_EQ(FamChangeFsStatus(c, "NTFS", 2), 0u);
    writeFile(d.at("f"), "portable data");
    struct timespec ts[2] = {{1600000000, 0}, {1600000500, 0}};
    ::utimensat(AT_FDCWD, d.at("f").c_str(), ts, 0);
    FamBarHandle* h = nullptr;
    ASSERT_EQ(FamBarOpenMB(c, d.win("f").c_str(), 1, 0x1, &h), 0u);
    std::vector<uint8_t> seq = famtest::readStreams(c, h);
    FamBarClose(c, h);
    ASSERT_GE(seq.size(), 36u);
    EXPECT_EQ(seq[10], 1000 >> 8);
    EXPECT_EQ(seq[11], 1000 & 0xff);
    ASSERT_EQ(FamBarOpenMB(c, d.win("g").c_str(), 2, 0, &h), 0u);
    uint32_t used = 0;
    ASSERT_EQ(FamBarWriteAlternateStreams(c, h, seq.data(), static_cast<uint32_t>(seq.size()), &used), 0u);
    EXPECT_EQ(used, seq.size());
    ASSERT_EQ(FamBarClose(c, h), 0u);
    EXPECT_EQ(readFile(d.at("g")), "portable data");
    struct stat st;
    ASSERT_EQ(::stat(d.at("g").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1600000500);
}

TEST(BarBuffer, CompressionBufferGoesBackAtClose)
{
    famtest::Ctx c;
    TempDir d;
    writeFile(d.at("f"), "x");
    FamBarHandle* h = nullptr;
    ASSERT_EQ(FamBarOpenMB(c, d.win("f").c_str(), 1, 0, &h), 0u);
    c.ctx->compBuffer = famAlloc(c, 64);
    c.ctx->compBufferSize = 64;
    void* lent = c.ctx->compBuffer;
    ASSERT_EQ(FamAllocCompBuffer(c, h), 0u);
    EXPECT_EQ(c.ctx->compBuffer, nullptr);
    EXPECT_EQ(FamAllocCompBuffer(c, h), 2u);
    EXPECT_EQ(FamBarClose(c, h), 0u);
    EXPECT_EQ(c.ctx->compBuffer, lent);
    EXPECT_EQ(FamAllocCompBuffer(c, nullptr), 13u);
}

} // namespace
