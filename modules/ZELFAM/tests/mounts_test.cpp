// Global paths of mounted volumes: drives and a share mapped to temporary
// directories, each drive forced to a kind through FAM_REPLACE_MOUNT_POINT
// in a fresh context; the cases no machine offers go through the seam.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "test_util.h"
#include "zel/fam/zelfam.h"
#include "zel/fam/zelfam_paths.h"
#include "zel/win/names.h"
#include "zelfam_paths_internal.h"

namespace {

using famtest::Env;
using famtest::LogCapture;

// The suite's temporary root. The drive and share tables built in SetUpTestSuite point below it.
std::string gRoot;

// A context for each test with its log captured, closed when the object goes out of scope. The
// version is written to v.
struct ZCtx {
    FamContext* ctx = nullptr;
    LogCapture log;
    ZCtx()
    {
        uint32_t v = 0;
        EXPECT_EQ(ZelFamInit(nullptr, nullptr, nullptr, &ctx, &v, 0), 0u);
        if (ctx)
            FamSetLogCb(ctx, LogCapture::cb, &log);
    }
    ~ZCtx()
    {
        if (ctx)
            ZelFamClose(&ctx);
    }
    operator FamContext*() const { return ctx; }
};

// Copies a returned string, or "<null>" when there is none, so that results can be compared as
// text. It then frees the string and sets the caller's pointer to null.
std::string take(FamContext* ctx, char*& p)
{
    std::string s = p ? p : "<null>";
    FamMemFree(ctx, p);
    p = nullptr;
    return s;
}

// Creates the parent directories and an empty file. The ASSERT only leaves this helper, not the
// calling test.
void touch(const std::string& p)
{
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::FILE* f = std::fopen(p.c_str(), "w");
    ASSERT_NE(f, nullptr) << p;
    std::fclose(f);
}

class ZelFamMounts : public ::testing::Test {
protected:
    // Maps C to "/" and the drives N, M, G, L, W, S and T to subdirectories of gRoot, and maps the
    // share srv\share to gRoot/share. The mapping is written as a string like
    // "C=/;N=<root>/N;...".
    static void SetUpTestSuite()
    {
        char tmpl[] = "/tmp/zelfam-mounts.XXXXXX";
        gRoot = mkdtemp(tmpl);
        std::string drives = "C=/";
        for (const char* d : {"N", "M", "G", "L", "W", "S", "T"}) {
            std::filesystem::create_directories(gRoot + "/" + d);
            drives += std::string(";") + d + "=" + gRoot + "/" + d;
        }
        std::filesystem::create_directories(gRoot + "/share");
        setenv("ZEL_PLATFORM_DRIVES", drives.c_str(), 1);
        setenv("ZEL_PLATFORM_SHARES", ("srv\\share=" + gRoot + "/share").c_str(), 1);
        // The path tables are reloaded so that the new environment takes effect. TearDownTestSuite
        // does the same after unsetting it.
        win::ReloadPathTables();
    }
    static void TearDownTestSuite()
    {
        std::filesystem::remove_all(gRoot);
        unsetenv("ZEL_PLATFORM_DRIVES");
        unsetenv("ZEL_PLATFORM_SHARES");
        win::ReloadPathTables();
    }
};

// Local path to global path and back, one forced kind per row.
TEST_F(ZelFamMounts, LocalAndGlobalPathsOfEachKind)
{
    struct Case {
        // The forced value is a mount point, a type number as used in FakeVolume::fsType and a
        // volume, separated by '|'.
        const char* force; // FAM_REPLACE_MOUNT_POINT, or null
        const char* local;
        FamRetCode rc;
        // The number of the ZelFamFsInfo record that the call returns.
        uint32_t row;
        const char* global;
        const char* file;  // below the root, created before the way back; null: no way back
        const char* back;  // the local path the global path resolves to
    } cases[] = {
        {"N:\\|218|h:/exp", "N:\\d\\f", 0, 1, "nfs@h:/exp/d/f", "N/d/f", "N:\\d\\f"},
        {"N:\\|218|h:/exp", "N:\\", 0, 1, "nfs@h:/exp", "N", "N:\\"},
        {"N:\\|218|h:/exp/", "N:\\e\\", 0, 1, "nfs@h:/exp/e", "N/e", "N:\\e"},
        {"N:\\|218|h:/exp", "\\\\?\\N:\\d\\f", 0, 1, "nfs@h:/exp/d/f", nullptr, nullptr},
        {"N:\\|218|h:/exp", "n:\\d\\f", 0, 1, "nfs@h:/exp/d/f", nullptr, nullptr},
        {"G:\\|16|gpfsdev", "G:\\d\\f", 0, 4, "gpfs@gpfsdev:/d/f", "G/d/f", "G:\\d\\f"},
        {"G:\\|16|gpfsdev", "G:\\", 0, 4, "gpfs@gpfsdev:/", "G", "G:\\"},
        {"L:\\|244|n1,n2:/fs", "L:\\d\\f", 0, 8, "lustre@n1:/fs/d/f", "L/d/f", "L:\\d\\f"},
        {"W:\\|245|wdev", "W:\\d\\f", 0, 11, "wekafs@wdev:/d/f", "W/d/f", "W:\\d\\f"},
        {nullptr, "\\\\srv\\share\\d\\f", 0, 2, "cifs@\\\\srv\\share\\d\\f", "share/d/f", "\\\\srv\\share\\d\\f"},
        {nullptr, "\\\\srv\\share", 0, 2, "cifs@\\\\srv\\share", "share", "\\\\srv\\share"},
        // The long share form keeps its relative path (no "share\share").
        {nullptr, "\\\\?\\UNC\\srv\\share\\d\\f", 0, 2, "cifs@\\\\srv\\share\\d\\f", nullptr, nullptr},
        {"S:\\|15|snv", "S:\\d\\f", 10, 6, "<null>", nullptr, nullptr},
        {nullptr, "T:\\", 5, 0, "<null>", nullptr, nullptr},     // a local volume
        {nullptr, "Q:\\x", 5, 12, "<null>", nullptr, nullptr},   // no such drive
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.force ? k.force : "-") + " " + k.local);
        Env force("FAM_REPLACE_MOUNT_POINT", k.force);
        ZCtx c;
        // The call takes a writable char*, so it gets a copy. The copy is then checked to be
        // unchanged.
        std::vector<char> local(k.local, k.local + std::strlen(k.local) + 1);
        char* global = nullptr;
        const ZelFamFsInfo* r = nullptr;
        EXPECT_EQ(ZelFamGetGlobalPathFromLocalPathMB(c, local.data(), &global, &r), k.rc)
            << (c.log.lines.empty() ? "" : c.log.lines.back());
        EXPECT_STREQ(local.data(), k.local) << "the caller's text is whole again";
        // A record is returned even for the failing rows, for example row 12 for a drive that does
        // not exist.
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->number, k.row);
        std::string g = take(c, global);
        EXPECT_EQ(g, k.global);
        if (!k.file)
            continue;
        std::string target = gRoot + "/" + k.file;
        // The target is removed first, so the first way back sees no object.
        std::filesystem::remove_all(target);
        char* back = nullptr;
        // A file path is tried both before and after the file exists. A bare root only needs its
        // directory.
        if (std::strchr(k.file, '/')) {
            // Before the object exists: 5, with the path it would have. A
            // share path is not stated: its mount information is enough.
            EXPECT_EQ(ZelFamGetLocalPathFromGlobalPathMB(c, g.c_str(), &back, &r, nullptr),
                      g.rfind("cifs@", 0) == 0 ? 0u : 5u);
            EXPECT_EQ(take(c, back), std::string(k.back));
            touch(target);
        } else {
            std::filesystem::create_directories(target);
        }
        EXPECT_EQ(ZelFamGetLocalPathFromGlobalPathMB(c, g.c_str(), &back, &r, nullptr), 0u)
            << (c.log.lines.empty() ? "" : c.log.lines.back());
        EXPECT_EQ(take(c, back), std::string(k.back));
        EXPECT_EQ(r->number, k.row);
    }
}

TEST_F(ZelFamMounts, DetailRecords)
{
    struct Case {
        const char* force;
        const char* local;
        FamRetCode rc;
        const char* volume;
        const char* mountPoint;
        const char* host;
        const char* remote;
        const char* relative;
    } cases[] = {
        {"N:\\|218|h:/exp", "N:\\d\\f", 0, "h:/exp", "N:\\", "h", "/exp", "d\\f"},
        {"N:\\|218|h:/exp//", "N:\\", 0, "h:/exp", "N:\\", "h", "/exp", "<null>"},
        {"L:\\|244|n1,n2:/fs/", "L:\\d\\f", 0, "n1:/fs", "L:\\", "n1", "/fs", "d\\f"},
        {"G:\\|16|gpfsdev", "G:\\d\\f", 0, "gpfsdev", "G:\\", "gpfsdev", "<null>", "d\\f"},
        {"W:\\|245|wdev", "W:\\d", 0, "wdev", "W:\\", "wdev", "<null>", "d"},
        {nullptr, "\\\\srv\\share\\d\\f", 0, "srv:share", "\\\\srv\\share", "srv", "share", "d\\f"},
        {"S:\\|15|snv\\", "S:\\d", 10, "snv", "S:\\", "<null>", "<null>", "d"},
        {"N:\\|218|hexp", "N:\\d", 0x7fffffff, "<null>", "<null>", "<null>", "<null>", "<null>"},
        {nullptr, "Q:\\d", 5, "<null>", "<null>", "<null>", "<null>", "<null>"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.local);
        Env force("FAM_REPLACE_MOUNT_POINT", k.force);
        ZCtx c;
        std::vector<char> local(k.local, k.local + std::strlen(k.local) + 1);
        ZelFamGlobalPathInfoDetail d;
        // Filling the record with 0x5a means any field the call left unset would be a wild
        // pointer, so the take calls depend on the call clearing the record.
        std::memset(&d, 0x5a, sizeof d); // garbage: the call clears it first
        EXPECT_EQ(ZelFamGetGlobalPathInfoDetailFromLocalPathMB(c, local.data(), &d, nullptr), k.rc);
        EXPECT_EQ(take(c, d.volume), k.volume);
        EXPECT_EQ(take(c, d.mountPoint), k.mountPoint);
        EXPECT_EQ(take(c, d.host), k.host);
        EXPECT_EQ(take(c, d.remotePath), k.remote);
        EXPECT_EQ(take(c, d.relativePath), k.relative);
    }
    ZCtx c;
    // A null record is refused with 13 and logged, and a null record for the detail call is
    // refused the same way.
    EXPECT_EQ(ZelFamReleaseGlobalPathInfoDetail(c, nullptr), 13u);
    EXPECT_TRUE(c.log.has("pGlobalPathInfoDetail can not be NULL"));
    EXPECT_EQ(ZelFamGetGlobalPathInfoDetailFromLocalPathMB(c, const_cast<char*>("C:\\"), nullptr, nullptr), 13u);
}

TEST_F(ZelFamMounts, ErrorsAndMessages)
{
    {
        // A volume without ':' cannot be split into host and export for NFS. The call returns
        // 0x7fffffff and leaves the global path null.
        Env force("FAM_REPLACE_MOUNT_POINT", "N:\\|218|hexp");
        ZCtx c;
        char local[] = "N:\\d";
        char* g = nullptr;
        EXPECT_EQ(ZelFamGetGlobalPathFromLocalPathMB(c, local, &g, nullptr), 0x7fffffffu);
        EXPECT_TRUE(c.log.has("Bad Mountedvolume (hexp) for NFS"));
        EXPECT_EQ(g, nullptr);
        EXPECT_EQ(ZelFamGetGlobalPathFromLocalPathMB(c, local, nullptr, nullptr), 13u);
        EXPECT_TRUE(c.log.has("globalPath can not be NULL"));
    }
    // A share forced to an nfs type: the cifs path is not on a share.
    {
        // With the share forced to an NFS type, the share path is not found as a share. The call
        // returns 5 with record 1 and no local path.
        Env force("FAM_REPLACE_MOUNT_POINT", "\\\\srv\\share|218|h:/exp");
        ZCtx c;
        char* l = nullptr;
        const ZelFamFsInfo* r = nullptr;
        EXPECT_EQ(ZelFamGetLocalPathFromGlobalPathMB(c, "cifs@\\\\srv\\share\\d\\f", &l, &r, nullptr), 5u);
        EXPECT_EQ(r->number, 1u);
        EXPECT_EQ(l, nullptr);
    }
    Env force("FAM_REPLACE_MOUNT_POINT", "N:\\|218|h:/exp");
    ZCtx c;
    struct Case {
        const char* global;
        const char* host;
        FamRetCode rc;
        uint32_t row;
        const char* local;
        // A host argument, when given, replaces the host of the global path. The forced N: export
        // then resolves "nfs@other:/exp/x" to N:\x.
        const char* message; // null: none of this layer's own
    } cases[] = {
        {"x@y", nullptr, 22, 12, "<null>", "GlobalPath x@y type is unknow"},
        {"no-at-sign", nullptr, 5, 12, "<null>", nullptr},
        {"C:\\x", nullptr, 5, 0, "<null>", nullptr},
        {"omfs@x", nullptr, 10, 12, "<null>", "GlobalPath omfs@x (omfs) is not supported"},
        {"nfs@nohost", nullptr, 22, 12, "<null>", "Bad GlobalPath (nfs@nohost) format for NFS"},
        {"gpfs@nohost", nullptr, 22, 12, "<null>", "Bad globalPath (gpfs@nohost) format for GPFS"},
        {"lustre@x", nullptr, 22, 12, "<null>", "Bad GlobalPath (lustre@x) format for Lustre"},
        {"wekafs@x", nullptr, 22, 12, "<null>", "Bad globalPath (wekafs@x) format for WEKAFS"},
        {"cifs@srv\\share", nullptr, 22, 12, "<null>", "Bad globalPath (cifs@srv\\share) format for SMBFS"},
        {"avidfs@srv", nullptr, 22, 12, "<null>", "Bad GlobalPath (avidfs@srv) format for AVIDFS"},
        {"avidfs@\\\\srv", "h2", 22, 12, "<null>", "Bad globalPath (avidfs@\\\\srv) format for AVIDFS"},
        {"s3@b:/k", nullptr, 0x7fffffff, 12, "<null>", "fsType 9 is not supported"},
        {"nfs@h:/elsewhere/x", nullptr, 5, 12, "<null>", nullptr},
        {"nfs@other:/exp/x", nullptr, 5, 12, "<null>", nullptr},
        {"nfs@other:/exp/x", "h", 5, 1, "N:\\x", nullptr}, // the host argument wins; no such file
        {"cifs@\\\\elsewhere\\share\\d", "srv", 0, 2, "\\\\srv\\share\\d", nullptr},
        {"cifs@\\\\nosuch\\share\\d", nullptr, 5, 12, "<null>", nullptr},
    };
    // gRoot/share/d exists, so the share row with host "srv" resolves with 0.
    std::filesystem::create_directories(gRoot + "/share/d");
    for (const auto& k : cases) {
        SCOPED_TRACE(k.global);
        // The log is cleared on each row, so each message check only sees that row's call.
        c.log.lines.clear();
        char* l = nullptr;
        const ZelFamFsInfo* r = nullptr;
        EXPECT_EQ(ZelFamGetLocalPathFromGlobalPathMB(c, k.global, &l, &r, k.host), k.rc);
        EXPECT_EQ(take(c, l), k.local);
        EXPECT_EQ(r->number, k.row);
        if (k.message) {
            EXPECT_TRUE(c.log.has(k.message)) << (c.log.lines.empty() ? "" : c.log.lines.back());
        } else {
            // Rows without their own message must not log anything from the path,
            // mount-information or stat steps.
            EXPECT_FALSE(c.log.has("GlobalPath") || c.log.has("FamGetMountInfoMB") || c.log.has("FamStatObjMB"))
                << c.log.lines.front();
        }
    }
    // A null local-path pointer is refused with 13.
    EXPECT_EQ(ZelFamGetLocalPathFromGlobalPathMB(c, "nfs@h:/exp", nullptr, nullptr, nullptr), 13u);
    EXPECT_TRUE(c.log.has("localPath can not be NULL"));
}

// ---- through the seam ---------------------------------------------------------------

struct FakeVolume {
    // One mounted volume as returned by the fake seam: volume text, mount point, type number and
    // remote flag.
    const char* volume;
    const char* mountPoint;
    uint32_t fsType, remote;
};
// fakeList reports these volumes, and fakeInfo returns gInfo unless gInfoRc is nonzero.
std::vector<FakeVolume> gVolumes;
FakeVolume gInfo{"", "", 0, 0};
FamRetCode gInfoRc = 0;

// Copies into context memory, so the layer can free the fake results with FamMemFree as it frees
// real ones.
char* dup(FamContext* ctx, const char* s)
{
    auto* p = static_cast<char*>(FamMemAlloc(ctx, std::strlen(s) + 1));
    std::strcpy(p, s);
    return p;
}

FamRetCode fakeInfo(FamContext* ctx, const char*, char** volume, char** mountPoint, uint32_t* remote,
                    uint32_t* fsType)
{
    // On a nonzero code the outputs are left untouched.
    if (gInfoRc)
        return gInfoRc;
    *volume = dup(ctx, gInfo.volume);
    *mountPoint = dup(ctx, gInfo.mountPoint);
    *remote = gInfo.remote;
    *fsType = gInfo.fsType;
    return 0;
}

FamRetCode fakeList(FamContext* ctx, uint32_t* count, FamMountedVolume** list)
{
    *count = static_cast<uint32_t>(gVolumes.size());
    *list = static_cast<FamMountedVolume*>(FamMemAlloc(ctx, sizeof(FamMountedVolume) * (gVolumes.size() + 1)));
    for (size_t i = 0; i < gVolumes.size(); ++i)
        (*list)[i] = FamMountedVolume{dup(ctx, gVolumes[i].volume), dup(ctx, gVolumes[i].mountPoint),
                                      gVolumes[i].fsType, gVolumes[i].remote};
    return 0;
}

// Swaps the fake pair into zelfam::gMountSeam for its lifetime. The saved member is initialised
// before the constructor body, so it holds the real seam, which is restored along with cleared
// globals at the end of scope.
struct Seam {
    zelfam::MountSeam saved = zelfam::gMountSeam;
    Seam() { zelfam::gMountSeam = {fakeInfo, fakeList}; }
    ~Seam()
    {
        zelfam::gMountSeam = saved;
        gVolumes.clear();
        gInfoRc = 0;
    }
};

TEST_F(ZelFamMounts, SeamVolumeChoice)
{
    Seam seam;
    ZCtx c;
    // Only N:\d\f and the share's f exist. That is why N results return 0 while M results return 5
    // with the path that would apply.
    touch(gRoot + "/N/d/f");
    touch(gRoot + "/share/f");
    // For "nfs@h:/exp/d/f", "h:/exp" leaves "/d/f" and "h:/" leaves "/exp/d/f", so the N: export
    // wins in either order. "h:/ex" does not end at a "/" of the path, so it does not match.
    struct Case {
        std::vector<FakeVolume> volumes;
        const char* global;
        FamRetCode rc;
        const char* local;
    } cases[] = {
        // The export with the smaller remainder wins, whatever the order.
        {{{"h:/", "M:\\", 218, 0}, {"h:/exp", "N:\\", 218, 0}}, "nfs@h:/exp/d/f", 0, "N:\\d\\f"},
        {{{"h:/exp", "N:\\", 218, 0}, {"h:/", "M:\\", 218, 0}}, "nfs@h:/exp/d/f", 0, "N:\\d\\f"},
        // "/" alone serves everything of its host.
        {{{"h:/", "M:\\", 218, 0}}, "nfs@h:/exp/d/f", 5, "M:\\exp\\d\\f"},
        // An export must end at a "/" of the remote path.
        {{{"h:/ex", "M:\\", 218, 0}, {"h:/exp", "N:\\", 218, 0}}, "nfs@h:/exp/d/f", 0, "N:\\d\\f"},
        // Equal remainders: the first stays.
        {{{"h:/exp", "N:\\", 218, 0}, {"h:/exp", "M:\\", 218, 0}}, "nfs@h:/exp/d/f", 0, "N:\\d\\f"},
        // Volumes of another kind or host do not count.
        {{{"h:/exp", "M:\\", 16, 0}, {"g:/exp", "M:\\", 218, 0}}, "nfs@h:/exp/d/f", 5, "<null>"},
        {{}, "nfs@h:/exp/d/f", 5, "<null>"},
        // Lustre: any node of the list; gpfs: the device, first match.
        {{{"n0,h:/exp", "N:\\", 244, 0}}, "lustre@h:/exp/d/f", 0, "N:\\d\\f"},
        {{{"gdev", "N:\\", 16, 0}, {"gdev", "M:\\", 241, 0}}, "gpfs@gdev:/d/f", 0, "N:\\d\\f"},
        {{{"gdev", "N:\\", 16, 0}}, "gpfs@gdev:/", 0, "N:\\"},
        // A mount point under a drive: no doubled backslash.
        {{{"h:/exp", "N:\\d\\", 218, 0}}, "nfs@h:/exp/f", 0, "N:\\d\\f"},
        // A ".." that leads out of the export (or, for gpfs, out of the
        // device's root) names nothing below the mount point; one that stays
        // inside is kept, and "/" alone still serves the path.
        {{{"h:/exp", "N:\\", 218, 0}}, "nfs@h:/exp/../../etc/passwd", 5, "<null>"},
        {{{"h:/exp", "N:\\", 218, 0}}, "nfs@h:/exp/d/../../x", 5, "<null>"},
        {{{"h:/exp", "N:\\", 218, 0}}, "nfs@h:/exp/d\\..\\..\\x", 5, "<null>"},
        {{{"h:/exp", "N:\\", 218, 0}, {"h:/", "M:\\", 218, 0}}, "nfs@h:/exp/../x", 5, "M:\\exp\\..\\x"},
        {{{"n0,h:/exp", "N:\\", 244, 0}}, "lustre@h:/exp/../x", 5, "<null>"},
        {{{"gdev", "N:\\", 16, 0}}, "gpfs@gdev:/../x", 5, "<null>"},
        {{{"wdev", "N:\\", 245, 0}}, "wekafs@wdev:/d/../../x", 5, "<null>"},
        {{{"h:/exp", "N:\\", 218, 0}}, "nfs@h:/exp/d/../d/f", 0, "N:\\d\\..\\d\\f"},
        {{{"gdev", "N:\\", 16, 0}}, "gpfs@gdev:/./d/f", 0, "N:\\.\\d\\f"},
        // A device path without its leading "/" still goes below the mount
        // point: never onto a sibling of it, nor relative to a drive.
        {{{"gdev", "N:\\d", 16, 0}}, "gpfs@gdev:f", 0, "N:\\d\\f"},
        {{{"gdev", "N:\\", 16, 0}}, "gpfs@gdev:d/f", 0, "N:\\d\\f"},
        {{{"wdev", "N:\\", 245, 0}}, "wekafs@wdev:d\\f", 0, "N:\\d\\f"},
        {{{"wdev", "N:\\d\\", 245, 0}}, "wekafs@wdev:\\f", 0, "N:\\d\\f"},
        // A doubled "/" in the remote path neither doubles the separator
        // after the mount point nor, below a root mount point, makes the
        // path a share of another server.
        {{{"h:/exp", "N:\\", 218, 0}}, "nfs@h:/exp//d/f", 0, "N:\\d\\f"},
        {{{"h:/exp", "\\", 218, 0}}, "nfs@h:/exp//srv/share/f", 5, "\\srv\\share\\f"},
        {{{"n0,h:/exp", "\\", 244, 0}}, "lustre@h:/exp//srv/share/f", 5, "\\srv\\share\\f"},
        {{{"gdev", "\\", 16, 0}}, "gpfs@gdev://srv/share/f", 5, "\\srv\\share\\f"},
        {{{"wdev", "\\", 245, 0}}, "wekafs@wdev:\\\\srv\\share\\f", 5, "\\srv\\share\\f"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.global) + " / " + (k.volumes.empty() ? "" : k.volumes[0].volume));
        // Each row replaces the whole volume list that the fake list returns.
        gVolumes = k.volumes;
        char* l = nullptr;
        const ZelFamFsInfo* r = nullptr;
        EXPECT_EQ(ZelFamGetLocalPathFromGlobalPathMB(c, k.global, &l, &r, nullptr), k.rc);
        EXPECT_EQ(take(c, l), k.local);
    }
}

TEST_F(ZelFamMounts, SeamMountPointChecks)
{
    Seam seam;
    ZCtx c;
    // The first columns are what fakeInfo returns for the local path. detailRc is the code
    // expected from the detail call on the same path.
    struct Case {
        FakeVolume info;
        FamRetCode infoRc;
        const char* local;
        FamRetCode rc;
        const char* global;
        const char* message;
        FamRetCode detailRc;
    } cases[] = {
        {{"h:/exp", "N:\\very\\long\\mount\\point", 218, 0}, 0, "N:\\d", 0x7fffffff, "<null>",
         "Inconsitency MountPoint size (24,N:\\very\\long\\mount\\point) is bigger than LocalPath (4,N:\\d)", 0x7fffffff},
        {{"srv:other", "\\\\srv\\other", 1, 1}, 0, "\\\\srv\\share\\d", 0x7fffffff, "<null>",
         "Inconsitency suite of path is not a separator", 0x7fffffff},
        {{"h:/exp", "N:\\dir", 218, 0}, 0, "N:\\directory\\x", 0x7fffffff, "<null>",
         "Inconsitency suite of path is not a separator (e), MountPoint (N:\\dir), LocalPath (N:\\directory\\x)", 0x7fffffff},
        // Case and long forms do not matter; the relative path keeps its case.
        {{"h:/exp", "n:\\Dir\\", 218, 0}, 0, "\\\\?\\N:\\dir\\Sub", 0, "nfs@h:/exp/Sub", nullptr, 0},
        {{"srv:share", "\\\\SRV\\share", 1, 1}, 0, "\\\\?\\UNC\\srv\\share\\d\\e", 0, "cifs@\\\\srv\\share\\d\\e",
         nullptr, 0},
        {{"", "", 0, 0}, 3, "N:\\d", 3, "<null>", "FamGetMountInfoMB for Path N:\\d return 0x3", 3},
        {{"", "", 0, 0}, 18, "N:\\d", 18, "<null>", "FamGetMountInfoMB for Path N:\\d return 0x12", 5},
        {{"", "", 0, 0}, 5, "N:\\d", 5, "<null>", nullptr, 5},
        {{"h", "N:\\", 218, 0}, 0, "N:\\d", 0x7fffffff, "<null>", "Bad Mountedvolume (h) for NFS", 0x7fffffff},
        {{"s", "N:\\", 1, 1}, 0, "N:\\d", 0x7fffffff, "<null>", "Bad Mountedvolume (s) for SMBFS", 0x7fffffff},
        {{"n1", "N:\\", 244, 0}, 0, "N:\\d", 0x7fffffff, "<null>", "Bad Mountedvolume (n1) for Lustre", 0x7fffffff},
        {{"avid", "N:\\", 8, 0}, 0, "N:\\", 0x7fffffff, "<null>", "Bad Mountedvolume (avid) for AVIDFS", 0},
        {{"avid", "N:\\", 8, 0}, 0, "N:\\proj\\f", 0, "avidfs@\\\\avid\\proj\\f", nullptr, 0},
        {{"srv:av", "N:\\", 8, 0}, 0, "N:\\f", 0, "avidfs@\\\\srv\\av\\f", nullptr, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.local);
        c.log.lines.clear();
        gInfo = k.info;
        // A nonzero infoRc makes the mount-information step fail. The message shows the code in
        // hex, for example 18 as 0x12.
        gInfoRc = k.infoRc;
        std::vector<char> local(k.local, k.local + std::strlen(k.local) + 1);
        char* g = nullptr;
        EXPECT_EQ(ZelFamGetGlobalPathFromLocalPathMB(c, local.data(), &g, nullptr), k.rc);
        EXPECT_EQ(take(c, g), k.global);
        if (k.message) {
            EXPECT_TRUE(c.log.has(k.message)) << (c.log.lines.empty() ? "" : c.log.lines.back());
        }
        // The detail call: 18 is a missing volume there, an avidfs volume
        // without ":" needs no relative path; nothing is left behind on failure.
        ZelFamGlobalPathInfoDetail d{};
        FamRetCode drc = ZelFamGetGlobalPathInfoDetailFromLocalPathMB(c, local.data(), &d, nullptr);
        EXPECT_EQ(drc, k.detailRc);
        // The detail record is checked to be all null after every failure except 5 and 10, which
        // can return a partly filled record.
        if (drc != 0 && drc != 5 && drc != 10) {
            EXPECT_EQ(d.volume, nullptr);
            EXPECT_EQ(d.mountPoint, nullptr);
            EXPECT_EQ(d.host, nullptr);
            EXPECT_EQ(d.remotePath, nullptr);
            EXPECT_EQ(d.relativePath, nullptr);
        }
        // Release has to succeed on a record the call filled and on one that is still zeroed.
        EXPECT_EQ(ZelFamReleaseGlobalPathInfoDetail(c, &d), 0u);
    }
    // The avidfs volume without ":" takes the first element as the remote path.
    gInfo = {"avid", "N:\\", 8, 0};
    // With host "avid", "proj" becomes the remote path and "a\b" the relative path.
    char local[] = "N:\\proj\\a\\b";
    ZelFamGlobalPathInfoDetail d{};
    EXPECT_EQ(ZelFamGetGlobalPathInfoDetailFromLocalPathMB(c, local, &d, nullptr), 0u);
    EXPECT_STREQ(d.host, "avid");
    EXPECT_STREQ(d.remotePath, "proj");
    EXPECT_STREQ(d.relativePath, "a\\b");
    ZelFamReleaseGlobalPathInfoDetail(c, &d);
    // Release frees the fields and sets them to null.
    EXPECT_EQ(d.host, nullptr);
}

} // namespace
