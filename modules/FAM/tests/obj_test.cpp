// Stat records, reparse data, mounts, named streams and object operations
// on the internal functions, where the oracles cannot reach.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fam_obj_internal.h"
#include "test_util.h"
#include "zel/win/fault.h"
#include "zel/win/names.h"

namespace fs = std::filesystem;
using famtest::Ctx;

namespace {

// A scratch directory, reachable as C:\... through the default drive table.
struct Scratch {
    // Made with mkdtemp and removed through the error_code overload, so a failure in the
    // destructor does not throw.
    std::string dir;
    Scratch()
    {
        char t[] = "/tmp/zelfam-objt.XXXXXX";
        dir = mkdtemp(t);
    }
    ~Scratch()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string native(const std::string& rel) const { return dir + "/" + rel; }
    // "C:" goes before the native path and every slash becomes a backslash: dir /tmp/x with rel a
    // gives C:\tmp\x\a.
    std::string win(const std::string& rel) const
    {
        std::string w = "C:" + dir + "/" + rel;
        for (char& c : w)
            if (c == '/')
                c = '\\';
        return w;
    }
};

// Each byte becomes one UTF-16 unit; the callers pass ASCII paths.
std::u16string w16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Reparse data of a junction (tag 0xA0000003) with the given substitute name.
std::vector<uint8_t> junction(const std::u16string& subst, const std::u16string& print)
{
    // Layout: the tag at 0, the data length at 4, four 16-bit words at 8 (substitute offset and
    // length, then print offset and length), and the names from 16, each followed by a two-byte
    // null.
    size_t sb = subst.size() * 2, pb = print.size() * 2;
    std::vector<uint8_t> b(16 + sb + 2 + pb + 2, 0);
    uint32_t tag = 0xA0000003u;
    uint16_t len = static_cast<uint16_t>(b.size() - 8);
    // The print name starts just past the substitute's terminator, at offset sb+2 in the path
    // buffer.
    uint16_t v[4] = {0, static_cast<uint16_t>(sb), static_cast<uint16_t>(sb + 2), static_cast<uint16_t>(pb)};
    std::memcpy(&b[0], &tag, 4);
    std::memcpy(&b[4], &len, 2);
    std::memcpy(&b[8], v, 8);
    std::memcpy(&b[16], subst.data(), sb);
    std::memcpy(&b[16 + sb + 2], print.data(), pb);
    return b;
}

void setReparse(const std::string& path, const std::vector<uint8_t>& data)
{
    // The reparse data goes into an extended attribute of this name, where the stat reads it.
    ASSERT_EQ(setxattr(path.c_str(), "user.zelfam.reparse", data.data(), data.size(), 0), 0) << strerror(errno);
}

} // namespace

TEST(StatRecord, FreeLeavesEveryStringNullAndRefusesNull)
{
    Ctx c;
    Scratch s;
    fs::create_symlink("target", s.native("l"));
    FamStat st;
    // With these flags a symlink's stat fills linkTarget with its raw target text.
    ASSERT_EQ(FamStatObjMB(c, s.win("l").c_str(), 0x1F7, &st), 0u);
    EXPECT_EQ(st.type, 3u);
    EXPECT_STREQ(static_cast<const char*>(st.u.linkTarget), "target");
    EXPECT_EQ(FamFreeStatMemory(c, &st), 0u);
    // Copies: the packed record's pointers are not aligned for references.
    void* strings[4] = {st.u.linkTarget, st.name, st.ownerName, st.groupName};
    for (void* p : strings)
        EXPECT_EQ(p, nullptr);
    // A null record is refused with 13 and logged.
    EXPECT_EQ(FamFreeStatMemory(c, nullptr), 13u);
    EXPECT_TRUE(c.log.has("Invalid pointer"));
}

TEST(StatRecord, JunctionsStubsAndHostileReparseData)
{
    Ctx c;
    Scratch s;
    fs::create_directory(s.native("j"));
    setReparse(s.native("j"), junction(u"\\??\\C:\\target", u"C:\\target"));
    fs::create_directory(s.native("v"));
    setReparse(s.native("v"), junction(u"\\??\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\", u""));
    fs::create_directory(s.native("bad"));
    auto bad = junction(u"\\??\\C:\\x", u"C:\\x");
    // Byte 10 is the low byte of the substitute length at bytes 10-11: 16 becomes 0xF0 = 240, past
    // the 28-byte path buffer.
    bad[10] = 0xF0; // substitute length past the data
    setReparse(s.native("bad"), bad);
    { FILE* f = fopen(s.native("stub").c_str(), "w"); fclose(f); }
    // The stub's data is only the 8-byte header with its tag, with no path buffer.
    std::vector<uint8_t> stub(8, 0);
    stub[0] = 38;
    setReparse(s.native("stub"), stub);

    FamStat st;
    ASSERT_EQ(FamStatObjMB(c, s.win("j").c_str(), 0x1 | 0x80, &st), 0u);
    EXPECT_EQ(st.type, 3u);
    // A junction to a drive path reads as a link whose target is the print form, with extendedInfo
    // 128.
    EXPECT_EQ(st.extendedInfo, 128u);
    EXPECT_STREQ(static_cast<const char*>(st.u.linkTarget), "C:\\target");
    FamFreeStatMemory(c, &st);

    ASSERT_EQ(FamStatObjMB(c, s.win("v").c_str(), 0x1 | 0x80, &st), 0u);
    EXPECT_EQ(st.type, 2u) << "a junction to a volume is a mount point, not a link";
    FamFreeStatMemory(c, &st);

    c.log.lines.clear();
    ASSERT_EQ(FamStatObjMB(c, s.win("bad").c_str(), 0x1 | 0x80, &st), 0u);
    // Data that cannot be parsed leaves the object as the directory it is; the failure goes to the
    // log, not to the return code.
    EXPECT_EQ(st.type, 2u);
    EXPECT_TRUE(c.log.has("FSCTL_GET_REPARSE_POINT control code returned with OS error="));
    FamFreeStatMemory(c, &st);

    ASSERT_EQ(FamStatObjMB(c, s.win("stub").c_str(), 0x1 | 0x8 | 0x20, &st), 0u);
    EXPECT_EQ(st.type, 1u);
    // The stub stays a file and is flagged with attribute 0x800.
    EXPECT_TRUE(st.attributes & 0x800);
    FamFreeStatMemory(c, &st);
}

TEST(StatRecord, AttributeWordOfExactlyFourBytes)
{
    Ctx c;
    Scratch s;
    std::string p = s.native("f");
    { FILE* f = fopen(p.c_str(), "w"); fclose(f); }
    // Five bytes is the wrong size for the attribute word, even though the first four hold a
    // usable value.
    uint8_t five[5] = {0x02, 0, 0, 0, 0};
    ASSERT_EQ(setxattr(p.c_str(), "user.zelfam.attrib", five, 5, 0), 0);
    FamStat st;
    ASSERT_EQ(FamStatObjMB(c, s.win("f").c_str(), 0x20, &st), 0u);
    EXPECT_FALSE(st.attributes & 0x4) << "a malformed word must be ignored";
    uint32_t hidden = 0x02;
    ASSERT_EQ(setxattr(p.c_str(), "user.zelfam.attrib", &hidden, 4, 0), 0);
    ASSERT_EQ(FamStatObjMB(c, s.win("f").c_str(), 0x20, &st), 0u);
    EXPECT_TRUE(st.attributes & 0x4);
}

TEST(Mounts, TypeNamesAndNestedEntries)
{
    EXPECT_EQ(famFsTypeFromName("MAFS"), 1u);
    EXPECT_EQ(famFsTypeFromName("ODAUDF"), 14u);
    // Lower-case ntfs gives 1 as MAFS does, and an unknown name such as zfs gives 0x7fffffff.
    EXPECT_EQ(famFsTypeFromName("ntfs"), 1u);
    EXPECT_EQ(famFsTypeFromName("zfs"), 0x7fffffffu);

    Ctx c;
    // A nested mount's entry must not answer for the volume that holds it.
    ASSERT_EQ(famAddMountEntry(c, 1, u"C:\\mnt\\v\\", u"nested", 0, "NTFS", 14, 0), 0u);
    char16_t *vol = nullptr, *mp = nullptr;
    uint32_t remote = 9, type = 0;
    ASSERT_EQ(famMountLookup(c, u"C:\\", &vol, &mp, &remote, &type, nullptr, nullptr, nullptr), 0u);
    EXPECT_NE(famtest::u8(vol), "nested");
    EXPECT_EQ(famtest::u8(mp), "C:\\");
    famFree(c, vol);
    famFree(c, mp);
    // The same mount point, in another case, answers from the table.
    Ctx c2;
    ASSERT_EQ(famAddMountEntry(c2, 1, u"c:\\", u"tabled", 0, "NTFS", 14, 0), 0u);
    // mp is passed as null, so only the volume, remote flag and type are asked for.
    ASSERT_EQ(famMountLookup(c2, u"C:\\x", &vol, nullptr, &remote, &type, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(type, 14u);
    EXPECT_EQ(famtest::u8(vol), "tabled");
    famFree(c2, vol);
}

TEST(Mounts, DdpRefusalsAndFreeingAnEmptyList)
{
    Ctx c;
    uint32_t n = 9;
    FamMountedVolume* list = nullptr;
    // With GetLogicalDrives failing with 1117, the listing returns 0x7fffffff and n drops from 9
    // to 0.
    win::InjectFault("GetLogicalDrives", 1117);
    EXPECT_EQ(FamListMountedVolumesWC(c, &n, &list), 0x7fffffffu);
    win::ClearFaults();
    EXPECT_TRUE(c.log.has("Unable get the drive list, OS error=1117"));
    EXPECT_EQ(n, 0u);
    // Both DDP calls refuse null arguments with 10.
    EXPECT_EQ(FamMountDDPVolume(c, nullptr, nullptr, nullptr), 10u);
    EXPECT_EQ(FamUnmountDDPVolume(c, nullptr, nullptr), 10u);
    auto* arr = static_cast<FamMountedVolume*>(FamMemAlloc(c, sizeof(FamMountedVolume)));
    arr[0].volume = reinterpret_cast<void*>(0x1); // must not be touched with count 0
    EXPECT_EQ(FamFreeListMountedVolumes(c, 0, arr), 0u);
    // A null list with count 0 is accepted as well.
    EXPECT_EQ(FamFreeListMountedVolumes(c, 0, nullptr), 0u);
}

// A drive's type is kept while the mount table keeps its version: a mount
// or an unmount made between two lookups must show in the next one, however
// many lookups came before.
TEST(Mounts, LookupsFollowMountsMadeAndRemovedMeanwhile)
{
    Scratch s;
    ASSERT_EQ(::mkdir(s.native("m").c_str(), 0755), 0);
    const std::u16string inner = w16(s.win("m\\x"));
    Ctx c;
    struct Answer {
        std::string mountPoint;
        uint32_t remote, type;
    };
    // Each lookup frees what it got; a null mp leaves the answer at its defaults.
    auto lookup = [&]() {
        char16_t *vol = nullptr, *mp = nullptr;
        uint32_t remote = 9, type = 0;
        Answer a{"", 9, 0};
        EXPECT_EQ(famMountLookup(c, inner.c_str(), &vol, &mp, &remote, &type, nullptr, nullptr, nullptr), 0u);
        if (mp)
            a = Answer{famtest::u8(mp), remote, type};
        famFree(c, vol);
        famFree(c, mp);
        return a;
    };
    // The last argument of GetVolumePathNameExW receives the mount table version that the test
    // compares.
    auto version = [&]() {
        std::vector<char16_t> vp(4096);
        win::DWORD v = 0;
        EXPECT_TRUE(win::GetVolumePathNameExW(inner.c_str(), vp.data(), 4096, &v));
        return v;
    };
    const Answer before = lookup();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(lookup().mountPoint, before.mountPoint);
    const win::DWORD v1 = version();
    EXPECT_NE(v1, 0u);
    EXPECT_EQ(version(), v1) << "no mount came or went";
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    ASSERT_EQ(::mount("zelfamtest", s.native("m").c_str(), "tmpfs", 0, "size=1m"), 0) << strerror(errno);
    // Detaches the mount on any exit, including a failed ASSERT below.
    struct Unmount {
        std::string p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } guard{s.native("m")};
    const Answer mounted = lookup();
    std::string want = s.win("m");
    EXPECT_EQ(mounted.mountPoint.substr(0, want.size()), want);
    // The mount point is the win spelling of m, with at most one trailing backslash.
    EXPECT_EQ(mounted.mountPoint.size() - want.size(), mounted.mountPoint.back() == '\\' ? 1u : 0u);
    EXPECT_EQ(mounted.type, 1u); // a tmpfs is a local NTFS-like volume
    EXPECT_EQ(mounted.remote, 0u);
    const win::DWORD v2 = version();
    EXPECT_NE(v2, v1);
    ASSERT_EQ(::umount2(s.native("m").c_str(), MNT_DETACH), 0);
    // Cleared so that the guard does not detach m a second time.
    guard.p.clear();
    // After the unmount the lookup falls back to the answer from before, and the version moves
    // again.
    EXPECT_EQ(lookup().mountPoint, before.mountPoint);
    EXPECT_NE(version(), v2);
}

// A stat, and a read handle's description, answer for the mount their
// object lies on whatever the spelling of its path (bare or long form,
// "." and ".." names, the drive letter's case): a mount entry marked
// remote stands for a tmpfs mounted inside the scratch directory.
TEST(Mounts, StatsAnswerForTheMountOfEverySpellingOfTheirPath)
{
    ASSERT_EQ(::geteuid(), 0u) << "mounting a tmpfs needs root";
    Scratch s;
    ASSERT_EQ(::mkdir(s.native("m").c_str(), 0755), 0);
    ASSERT_EQ(::mount("zelfamtest", s.native("m").c_str(), "tmpfs", 0, "size=1m"), 0) << strerror(errno);
    struct Unmount {
        std::string p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } guard{s.native("m")};
    ASSERT_EQ(::mkdir(s.native("m/d").c_str(), 0755), 0);
    for (const char* f : {"m/d/f", "o"}) {
        FILE* fp = std::fopen(s.native(f).c_str(), "w");
        ASSERT_NE(fp, nullptr);
        std::fclose(fp);
    }
    Ctx c;
    // The marked entry names m with a trailing backslash and remote 1. Paths whose object lies
    // under m must report remote 1, and others 0.
    ASSERT_EQ(famAddMountEntry(c, 1, w16(s.win("m") + "\\").c_str(), u"marked", 1, "NTFS", 14, 0), 0u);
    auto lower = [](std::string p) {
        // Only the drive letter is lowered.
        p[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(p[0])));
        return p;
    };
    struct Case {
        std::string path;
        uint32_t remote;
    };
    // "o\..\m\d\f" leaves o and re-enters m, so its remote is 1. "m\d\..\..\o" ends outside m, so
    // its remote is 0.
    const Case cases[] = {
        {s.win("m\\d\\f"), 1},
        {"\\\\?\\" + s.win("m\\d\\f"), 1},
        {s.win("m\\.\\d\\f"), 1},
        {s.win("m\\d\\..\\d\\f"), 1},
        {s.win("o\\..\\m\\d\\f"), 1},
        {lower(s.win("m\\d\\f")), 1},
        {s.win("m\\d"), 1},
        {s.win("o"), 0},
        {s.win("m\\..\\o"), 0},
        {"\\\\?\\" + s.win("m\\d\\..\\..\\o"), 0},
    };
    uint32_t markedType = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        FamStat st;
        ASSERT_EQ(FamStatObjWC(c, w16(k.path).c_str(), FAM_STAT_FSINFO, &st), 0u);
        EXPECT_EQ(st.remote, k.remote);
        if (k.remote) {
            // The first remote record fixes the type that every later one must match.
            if (!markedType)
                markedType = st.fsType;
            EXPECT_EQ(st.fsType, markedType);
        }
        FamFreeStatMemory(c, &st);
        if (k.path.back() == 'd')
            continue; // a directory's handle describes it the same way; files suffice here
        FamBarHandle* h = nullptr;
        // The open handle's own record must agree with the stat by path.
        ASSERT_EQ(FamBarOpenWC(c, w16(k.path).c_str(), 1, FamBarOpenFlags(0), &h), 0u);
        FamStat open;
        ASSERT_EQ(FamBarGetOpenStat(c, h, &open), 0u);
        EXPECT_EQ(open.remote, k.remote);
        if (k.remote) {
            EXPECT_EQ(open.fsType, markedType);
        }
        EXPECT_EQ(FamBarClose(c, h), 0u);
    }
    EXPECT_NE(markedType, 0u);
}

TEST(Mounts, LastNtStatusOfAFailedCall)
{
    Ctx c;
    // The call fails because the path does not exist, which sets the last error.
    win::GetFileAttributesW(u"C:\\no\\such\\zelfam\\object");
    uint32_t status = 0;
    // The returned value must equal the last Windows error, and status must come back non-zero.
    uint32_t err = famLastNtStatus(c, &status);
    EXPECT_NE(status, 0u);
    EXPECT_EQ(err, win::GetLastError());
}

TEST(NamedStreams, ReadDeleteAndTheSizeLimit)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a tmpfs";
    Scratch s;
    std::string mnt = s.native("m");
    fs::create_directory(mnt);
    // The streams live as user extended attributes of the file on this 4 MiB tmpfs.
    ASSERT_EQ(mount("zelfamtest", mnt.c_str(), "tmpfs", 0, "size=4m"), 0) << "tmpfs mount refused: " << strerror(errno);
    std::string f = mnt + "/file";
    { FILE* fp = fopen(f.c_str(), "w"); fclose(fp); }
    std::string small = "hello stream";
    ASSERT_EQ(setxattr(f.c_str(), "user.small", small.data(), small.size(), 0), 0);
    // A stream of 32769 bytes, which famReadStream refuses as too large.
    std::vector<char> big(32769, 'b');
    ASSERT_EQ(setxattr(f.c_str(), "user.big", big.data(), big.size(), 0), 0) << strerror(errno);
    {
        Ctx c;
        std::u16string wpath = w16(s.win("m\\file"));
        // A handle with only its path set; famReadStream works from that path.
        FamBarHandle h{};
        h.path = wpath.data();
        uint8_t* buf = nullptr;
        uint32_t len = 0;
        // A missing stream is not an error: it gives 0 with len 0.
        EXPECT_EQ(famReadStream(c, &h, u"missing", &buf, &len), 0u);
        EXPECT_EQ(len, 0u);
        EXPECT_EQ(famReadStream(c, &h, u"small", &buf, &len), 0u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), len), small);
        EXPECT_EQ(famReadStream(c, &h, u"big", &buf, &len), 0x7fffffffu);
        EXPECT_TRUE(c.log.has("Alternate data stream too large (32769) on"));
        EXPECT_EQ(famDeleteStream(c, wpath.c_str(), u"small"), 0u);
        EXPECT_EQ(getxattr(f.c_str(), "user.small", nullptr, 0), -1);
        // Deleting the stream a second time gives 5.
        EXPECT_EQ(famDeleteStream(c, wpath.c_str(), u"small"), 5u);
        // buf still holds the small stream's bytes and is freed through the context.
        famFree(c, buf);
    }
    umount(mnt.c_str());
}

TEST(Objects, SeekTruncateAndLinkTargets)
{
    Ctx c;
    Scratch s;
    // These handle errors go to stderr, which is captured for the check below.
    testing::internal::CaptureStderr();
    EXPECT_EQ(FamSeek(c, nullptr, 10), 13u);
    FamBarHandle unopened{};
    EXPECT_EQ(FamSeek(c, &unopened, 10), 13u);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Invalid handle"), std::string::npos);

    FamBarHandle* none = nullptr;
    EXPECT_EQ(FamTruncateWC(c, nullptr, &none, 1), 13u);
    EXPECT_EQ(FamTruncateMB(c, nullptr, nullptr, 1), 13u);
    // The truncate creates t and sets its size to 12345 without asking for a handle.
    EXPECT_EQ(FamTruncateMB(c, s.win("t").c_str(), nullptr, 12345), 0u);
    EXPECT_EQ(fs::file_size(s.native("t")), 12345u);

    char16_t* out = nullptr;
    // With type 100 the target is kept exactly as given.
    ASSERT_EQ(famConvertLinkTarget(c, 100, "C:\\a\\b", &out), 0u);
    EXPECT_EQ(famtest::u8(out), "C:\\a\\b");
    famFree(c, out);
    // With type 1 the slashes become backslashes.
    ASSERT_EQ(famConvertLinkTarget(c, 1, "x/y", &out), 0u);
    EXPECT_EQ(famtest::u8(out), "x\\y");
    famFree(c, out);
    // A foreign absolute target takes the drive of the current directory.
    famtest::Env drives("ZEL_PLATFORM_DRIVES", ("C=/;D=" + s.dir).c_str());
    win::ReloadPathTables();
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    // The directory is changed back before rc is asserted, so a failed assertion cannot leave the
    // process in the scratch directory.
    ASSERT_EQ(chdir(s.dir.c_str()), 0);
    FamRetCode rc = famConvertLinkTarget(c, 1, "/usr/lib/x", &out);
    EXPECT_EQ(chdir(cwd), 0);
    ASSERT_EQ(rc, 0u);
    // /usr/lib/x takes drive D because the current directory lies under D's root, and its slashes
    // become backslashes.
    EXPECT_EQ(famtest::u8(out), "D:\\usr\\lib\\x");
    famFree(c, out);
    EXPECT_EQ(famConvertLinkTarget(c, 1, nullptr, &out), 13u);
    unsetenv("ZEL_PLATFORM_DRIVES");
    win::ReloadPathTables();
}

TEST(Objects, CreationNeverWidensAndSetsOwner)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give files away";
    Ctx c;
    Scratch s;
    FamStat st;
    std::memset(&st, 0, sizeof st);
    st.type = 1;
    // Both names have an empty domain before the backslash, as in the listings.
    st.ownerName = const_cast<char*>("\\nobody");
    st.groupName = const_cast<char*>("\\root");
    ASSERT_EQ(FamCreateObjectMB(c, s.win("owned").c_str(), &st, 0x8000000), 0u);
    EXPECT_STREQ(static_cast<const char*>(st.ownerName), "\\nobody") << "the caller's strings come back";
    struct stat sb;
    ASSERT_EQ(stat(s.native("owned").c_str(), &sb), 0);
    // The test expects uid 65534 for nobody and gid 0 for root.
    EXPECT_EQ(sb.st_uid, 65534u);
    EXPECT_EQ(sb.st_gid, 0u);
    // umask can only be read by setting it, so the old value is put back at once.
    mode_t um = umask(0);
    umask(um);
    EXPECT_EQ(sb.st_mode & 07777, 0666u & ~um) << "open access must not widen permissions";
    // An unknown account leaves the owner as created.
    st.ownerName = const_cast<char*>("\\no-such-account-zel");
    st.groupName = nullptr;
    ASSERT_EQ(FamCreateObjectMB(c, s.win("kept").c_str(), &st, 0x8000000), 0u);
    ASSERT_EQ(stat(s.native("kept").c_str(), &sb), 0);
    // The test runs as root, so the created file keeps uid 0.
    EXPECT_EQ(sb.st_uid, 0u);
}

TEST(Objects, AbsolutePathResolvedThroughLinks)
{
    Ctx c;
    Scratch s;
    fs::create_directory(s.native("real"));
    fs::create_directory_symlink(s.native("real"), s.native("link"));
    char* out = nullptr;
    ASSERT_EQ(FamGetAbsolutePathMB(c, s.win("link").c_str(), 1, &out), 0u);
    // With flag 1 the link is resolved, giving the real directory's path.
    EXPECT_EQ(std::string(out), s.win("real"));
    FamMemFree(c, out);
    EXPECT_EQ(FamGetAbsolutePathMB(c, s.win("missing").c_str(), 1, &out), 5u);
    EXPECT_TRUE(c.log.has("unable to resolve path"));
}

TEST(Mounts, ShareLookupsShareOneEntry)
{
    Scratch s;
    // The share srv\data maps to the scratch directory.
    famtest::Env shares("ZEL_PLATFORM_SHARES", ("srv\\data=" + s.dir).c_str());
    win::ReloadPathTables();
    {
        Ctx c;
        uint32_t remote = 0, type = 0;
        // The long UNC form, then the server name in another case: both must land on one mount
        // entry.
        ASSERT_EQ(famMountLookup(c, u"\\\\?\\UNC\\srv\\data\\d", nullptr, nullptr, &remote, &type, nullptr,
                                 nullptr, nullptr), 0u);
        ASSERT_EQ(famMountLookup(c, u"\\\\SRV\\data\\d", nullptr, nullptr, &remote, &type, nullptr, nullptr,
                                 nullptr), 0u);
        ASSERT_NE(c.ctx->mountState, nullptr);
        EXPECT_EQ(c.ctx->mountState->count, 1u) << "the second lookup is answered from the table";
        EXPECT_EQ(remote, 1u);
    }
    // The Ctx has been closed by here, before the variable is removed and the tables are reloaded.
    unsetenv("ZEL_PLATFORM_SHARES");
    win::ReloadPathTables();
}

namespace {

// Memory callbacks that know every block they handed out: the free of any
// other address is counted and not done. A reallocation to 0 bytes frees
// the block and gives null, as the C library's does.
struct TrackedAlloc {
    static inline std::set<void*> live;
    static inline int foreign = 0;
    static void* alloc(size_t n)
    {
        // Every non-null block is recorded as live.
        void* p = std::malloc(n);
        if (p)
            live.insert(p);
        return p;
    }
    static void* realloc(void* p, size_t n)
    {
        // A block that did not come from this allocator is counted and left alone, and null is
        // returned.
        if (p && !live.count(p)) {
            ++foreign;
            return nullptr;
        }
        if (n == 0) { // as the C library does: the block is freed
            // Inside the struct, free names TrackedAlloc::free, so the block also leaves live.
            free(p);
            return nullptr;
        }
        // With p null this allocates a new block; erasing null from live does nothing.
        void* q = std::realloc(p, n);
        if (q) {
            live.erase(p);
            live.insert(q);
        }
        return q;
    }
    static void free(void* p)
    {
        if (!p)
            return;
        // An address that is not live is counted and never passed to std::free.
        if (!live.erase(p)) {
            ++foreign;
            return;
        }
        std::free(p);
    }
};

// Leaves a recognisable pattern where the frames of the next call go.
__attribute__((noinline)) void paintStack()
{
    // volatile keeps the writes from being dropped, and noinline puts them in a frame of their
    // own, where the next call's frames will lie.
    volatile unsigned char area[32768];
    for (auto& b : area)
        b = 0xA5;
}

} // namespace

TEST(Objects, ResolvingAPathThatCannotBeFormattedFreesNothingItDidNotGet)
{
    FamContext* ctx = nullptr;
    uint32_t version = 0;
    ASSERT_EQ(FamInitModule(TrackedAlloc::alloc, TrackedAlloc::realloc, TrackedAlloc::free, &ctx, &version, 0),
              0u);
    FamSetLogLevel(ctx, 0);
    TrackedAlloc::foreign = 0;
    // A share path of one component (no share) cannot be put in its long
    // form: the stat of the path fails before it fills its record.
    for (const char16_t* path : {u"\\\\server", u"\\\\?\\UNC\\server"}) {
        // A non-null sentinel, so the check proves the failing call writes null.
        char16_t* out = reinterpret_cast<char16_t*>(1);
        // Any pointer that the call reads from memory it never wrote carries the pattern, and
        // freeing it would be counted as foreign.
        paintStack();
        FamRetCode rc = FamResolvePathWC(ctx, path, &out);
        EXPECT_EQ(rc, ZEL_FAM_RC_UNDEFINED_ERR) << famU8(path);
        EXPECT_EQ(out, nullptr) << famU8(path);
        EXPECT_EQ(TrackedAlloc::foreign, 0) << "blocks freed that the context never gave, for " << famU8(path);
        TrackedAlloc::foreign = 0;
    }
    FamCloseModule(&ctx);
    EXPECT_EQ(TrackedAlloc::foreign, 0);
    // Closing the context must return every block it allocated.
    EXPECT_TRUE(TrackedAlloc::live.empty()) << TrackedAlloc::live.size() << " blocks left";
}

TEST(Mounts, LookupsUnderAForcedShareShareOneEntry)
{
    Scratch s;
    famtest::Env shares("ZEL_PLATFORM_SHARES", ("srv\\data=" + s.dir).c_str());
    win::ReloadPathTables();
    // A forced type of "1" must report remote 1, and "5" remote 0.
    const struct {
        const char* forcedType;
        uint32_t type, remote;
    } cases[] = {{"1", 1, 1}, {"5", 5, 0}};
    for (const auto& k : cases) {
        // The value holds the share, the forced type and the volume name, separated by '|'.
        const std::string value = std::string("\\\\srv\\data|") + k.forcedType + "|forcedvol";
        famtest::Env forced("FAM_REPLACE_MOUNT_POINT", value.c_str());
        Ctx c;
        for (const char16_t* path :
             {u"\\\\?\\UNC\\srv\\data\\d", u"\\\\SRV\\data\\e", u"\\\\srv\\DATA", u"\\\\srv\\data\\d"}) {
            char16_t *volume = nullptr, *mountPoint = nullptr;
            uint32_t remote = 9, type = 0;
            ASSERT_EQ(
                famMountLookup(c, path, &volume, &mountPoint, &remote, &type, nullptr, nullptr, nullptr), 0u)
                << famtest::u8(path);
            EXPECT_EQ(famtest::u8(volume), "forcedvol") << famtest::u8(path);
            EXPECT_EQ(famtest::u8(mountPoint), "\\\\srv\\data") << famtest::u8(path);
            EXPECT_EQ(type, k.type) << famtest::u8(path);
            EXPECT_EQ(remote, k.remote) << famtest::u8(path);
            FamMemFree(c, volume);
            FamMemFree(c, mountPoint);
        }
        ASSERT_NE(c.ctx->mountState, nullptr);
        EXPECT_EQ(c.ctx->mountState->count, 1u)
            << "lookups under the forced share are answered from its entry";
    }
    unsetenv("ZEL_PLATFORM_SHARES");
    win::ReloadPathTables();
}

TEST(Mounts, DdpListAskingForNoRoomFreesItsBufferOnce)
{
    // ZEL_LIB names the library that is loaded through FAM_EXTERN_LIB_PATH; the DDPZEL variables
    // set how it answers.
    const char* lib = std::getenv("ZEL_LIB");
    ASSERT_NE(lib, nullptr);
    Scratch s;
    famtest::Env path("FAM_EXTERN_LIB_PATH", lib);
    famtest::Env client("DDPZEL_CLIENT", "1");
    famtest::Env rows("DDPZEL_ROWS", "hostA:vol1");
    // The library writes each call it gets to ddp.log, which is read back below.
    famtest::Env calls("DDPZEL_LOG", s.native("ddp.log").c_str());
    famtest::Env zero("DDPZEL_TOO_SMALL", "zero");
    FamContext* ctx = nullptr;
    uint32_t version = 0;
    ASSERT_EQ(FamInitModule(TrackedAlloc::alloc, TrackedAlloc::realloc, TrackedAlloc::free, &ctx, &version, 0),
              0u);
    famtest::LogCapture log;
    FamSetEncoding(ctx, 1);
    FamSetLogCb(ctx, famtest::LogCapture::cb, &log);
    TrackedAlloc::foreign = 0;
    // The refresh fails with the undefined error and logs the library's -5.
    ASSERT_EQ(famRefreshDdpList(ctx), ZEL_FAM_RC_UNDEFINED_ERR);
    EXPECT_EQ(TrackedAlloc::foreign, 0) << "the list buffer was freed twice";
    EXPECT_TRUE(log.has("Unable list DDP mounted volumes, FAM error=-5"));
    std::FILE* f = std::fopen(s.native("ddp.log").c_str(), "r");
    ASSERT_NE(f, nullptr);
    int listCalls = 0;
    char line[256];
    while (std::fgets(line, sizeof line, f))
        listCalls += std::strncmp(line, "DDPListMountedVolumes", 21) == 0;
    std::fclose(f);
    EXPECT_EQ(listCalls, 1) << "no second call with a buffer of no room";
    FamCloseModule(&ctx);
    EXPECT_EQ(TrackedAlloc::foreign, 0);
    EXPECT_TRUE(TrackedAlloc::live.empty()) << TrackedAlloc::live.size() << " blocks left";
}

TEST(Objects, AFailedStatLeavesARecordThatFreesNothing)
{
    FamContext* ctx = nullptr;
    uint32_t version = 0;
    ASSERT_EQ(FamInitModule(TrackedAlloc::alloc, TrackedAlloc::realloc, TrackedAlloc::free, &ctx, &version, 0),
              0u);
    FamSetLogLevel(ctx, 0);
    // Paths that cannot be put in their long form: both stats fail before
    // they reach the object, and the caller frees the record all the same.
    for (const char16_t* path : {u"\\\\server", u"\\\\?\\UNC\\server"}) {
        for (bool utf8 : {false, true}) {
            FamStat st;
            // The 0xA5 fill makes any pointer the stat leaves unwritten point at a foreign
            // address, so freeing it would be counted.
            std::memset(&st, 0xA5, sizeof st);
            TrackedAlloc::foreign = 0;
            FamRetCode rc = utf8 ? FamStatObjMB(ctx, famU8(path).c_str(), FAM_STAT_QUICK, &st)
                                 : FamStatObjWC(ctx, path, FAM_STAT_QUICK, &st);
            EXPECT_NE(rc, ZEL_FAM_RC_OK) << famU8(path);
            // The record is freed even after a failed stat, as a caller would free it.
            FamFreeStatMemory(ctx, &st);
            EXPECT_EQ(TrackedAlloc::foreign, 0) << "blocks freed that the context never gave, for " << famU8(path)
                                                << (utf8 ? " (UTF-8)" : " (UTF-16)");
        }
    }
    FamCloseModule(&ctx);
    EXPECT_EQ(TrackedAlloc::foreign, 0);
    EXPECT_TRUE(TrackedAlloc::live.empty()) << TrackedAlloc::live.size() << " blocks left";
}
