// The calls that take a path, given the same objects in drive form
// (C:\...) and as absolute Linux paths (/...): the same results, the same
// objects on disk, the same attributes.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "test_util.h"
#include "zel/fam/fam_dirreport.h"
#include "zel/fam/fam_obj.h"
#include "zel/fam/zelfam_paths.h"

namespace fs = std::filesystem;

namespace {

// One form of naming an object: drive form or absolute Linux path.
struct Form {
    // name selects this form's directory in DriveDir; of turns a native Linux path into the path
    // the call is given.
    const char* name;
    std::string (*of)(const std::string& native);
};

// Prefixes "C:" and turns slashes into backslashes: "/tmp/t/a" becomes "C:\tmp\t\a".
std::string driveForm(const std::string& native)
{
    std::string w = "C:" + native;
    for (char& c : w)
        if (c == '/')
            c = '\\';
    return w;
}
std::string linuxForm(const std::string& native) { return native; }

// The order matters: index 0 is the drive form and index 1 the Linux form, and the checks after
// the steps read kForms[1]'s tree.
const Form kForms[] = {{"drive", driveForm}, {"linux", linuxForm}};

void writeFile(const std::string& p, const std::string& data)
{
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the next step reads it.
    std::ofstream(p, std::ios::binary) << data;
}

// What a tree holds: per relative name, its type, mode, size, contents and
// user attributes.
std::map<std::string, std::string> snapshot(const std::string& root)
{
    std::map<std::string, std::string> out;
    // A missing root yields an empty map, which compares equal to another missing root.
    if (!fs::exists(root))
        return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string p = e.path().string();
        struct stat st;
        // lstat records a symbolic link as itself, not as its target.
        if (::lstat(p.c_str(), &st) != 0)
            continue;
        // Directories record size 0, which keeps their st_size out of the comparison; regular
        // files also add their contents.
        std::string d = std::to_string(st.st_mode) + " " + std::to_string(S_ISDIR(st.st_mode) ? 0 : st.st_size);
        if (S_ISREG(st.st_mode)) {
            std::ifstream f(p, std::ios::binary);
            d += " " + std::string(std::istreambuf_iterator<char>(f), {});
        }
        char names[4096];
        // llistxattr does not follow links and returns NUL-separated names. A negative return on
        // error leaves the loop without a pass. Only "user." names are kept, and they are sorted
        // so listing order cannot cause a difference.
        ssize_t n = ::llistxattr(p.c_str(), names, sizeof names);
        std::vector<std::string> list;
        for (ssize_t i = 0; i < n; i += static_cast<ssize_t>(std::strlen(names + i)) + 1)
            if (std::strncmp(names + i, "user.", 5) == 0)
                list.emplace_back(names + i);
        std::sort(list.begin(), list.end());
        for (const std::string& a : list) {
            char v[4096];
            ssize_t vn = ::lgetxattr(p.c_str(), a.c_str(), v, sizeof v);
            // A value that cannot be read is recorded as empty.
            d += " " + a + "=" + std::string(v, vn > 0 ? static_cast<size_t>(vn) : 0);
        }
        // Keys are relative to root and start with a slash, such as "/plain.txt", which the checks
        // after the steps look up.
        out[p.substr(root.size())] = d;
    }
    return out;
}

// A stat record's members that describe the object (not the name given);
// with `identity`, also those that tell one object from its copy.
std::string described(const FamStat& st, bool identity = true)
{
    // With identity false, modification time, file id and device are left out, since each form
    // works on its own copy of the tree and these always differ.
    std::string d;
    for (uint64_t v : {uint64_t(st.type), uint64_t(st.size), uint64_t(st.attributes), uint64_t(st.mode),
                       uint64_t(st.uid), uint64_t(st.gid), uint64_t(st.fsType), uint64_t(st.remote),
                       uint64_t(st.linkCount), uint64_t(st.extendedInfo)})
        d += std::to_string(v) + " ";
    if (identity)
        d += std::to_string(st.modificationTime) + " " + std::to_string(st.fileId) + " " + std::to_string(st.device);
    return d;
}

// Each form gets its own directory with an identical starting tree, so a step can change one tree
// without affecting the other.
class PathForms : public ::testing::Test {
protected:
    famtest::DriveDir dir;
    famtest::Ctx c;
    // The same starting tree under each form's own directory.
    std::string base(const Form& f) const { return dir.at(f.name); }
    // blocker is a regular file that makes directory creation beneath it fail. link is a relative
    // symbolic link to plain.txt. The mode and the two user attributes let the restore be checked.
    void makeTree(const Form& f)
    {
        const std::string b = base(f);
        fs::create_directories(b + "/sub/deep");
        writeFile(b + "/plain.txt", "plain contents");
        ::chmod((b + "/plain.txt").c_str(), 0640);
        ::setxattr((b + "/plain.txt").c_str(), "user.first", "one", 3, 0);
        ::setxattr((b + "/plain.txt").c_str(), "user.second", "two", 3, 0);
        writeFile(b + "/sub/file", "in sub");
        writeFile(b + "/blocker", "a file where a directory is asked for");
        ::symlink("plain.txt", (b + "/link").c_str());
    }
};

// Each step runs on both trees; its text result (codes and answers) and the
// tree it leaves must be the same.
TEST_F(PathForms, EveryCallGivesTheSameResultsAndObjects)
{
    using Step = std::function<std::string(const std::function<std::string(const std::string&)>&)>;
    FamContext* ctx = c;
    auto code = [](uint32_t rc) { return "rc=" + std::to_string(rc); };
    // Every step gets p, which maps a relative name to a full path in the current form, and
    // returns its codes and answers as text.
    const std::vector<std::pair<const char*, Step>> steps = {
        {"stat", [&](auto p) {
             std::string out;
             // Covered are a file, a directory, a link, a missing name and a trailing separator,
             // each with three flag sets.
             for (const char* n : {"plain.txt", "sub", "link", "missing", "sub/"}) {
                 for (uint32_t flags : {0x1F6u, 0x1F7u, 0x80000041u}) {
                     FamStat st{};
                     uint32_t rc = FamStatObjMB(ctx, p(n).c_str(), flags, &st);
                     out += code(rc) + " " + (rc ? "" : described(st, false)) + "\n";
                     if (!rc)
                         FamFreeStatMemory(ctx, &st);
                 }
             }
             return out;
         }},
        {"create", [&](auto p) {
             std::string out;
             for (uint32_t type : {FAM_OBJ_FILE, FAM_OBJ_DIR}) {
                 FamStat st{};
                 st.type = type;
                 out += code(FamCreateObjectMB(ctx, p(type == FAM_OBJ_FILE ? "new.file" : "new.dir").c_str(), &st,
                                               0));
                 // After each fresh create come two that must fail: an existing directory, and a
                 // parent that does not exist.
                 out += code(FamCreateObjectMB(ctx, p("sub").c_str(), &st, 0));
                 out += code(FamCreateObjectMB(ctx, p("nowhere/x").c_str(), &st, 0));
             }
             return out;
         }},
        {"create with report", [&](auto p) {
             std::string out;
             // count starts at 99 so each call shows it was written. The list covers repeating a
             // path, adding a trailing slash, creating under a file, and an existing directory.
             for (const char* n : {"made/a/b/c", "made/a/b/c", "made/a/b/c/", "blocker/below", "sub"}) {
                 uint32_t count = 99;
                 out += code(FamCreateDirectoryReportMB(ctx, p(n).c_str(), 0, 1, &count));
                 out += " count=" + std::to_string(count) + "\n";
             }
             return out;
         }},
        {"reports with a cache", [&](auto p) {
             // The path used, after the tree's directory, with slashes.
             auto rel = [&](std::string used) {
                 used = used.substr(std::min(used.size(), p("").size()));
                 std::replace(used.begin(), used.end(), '\\', '/');
                 return used;
             };
             std::string out;
             // The same cache carries across the five calls so repeats can use it. It is freed and
             // reset to null before the recursive calls start a new one.
             FamDirReportCache* cache = nullptr;
             for (const char* n : {"cached/x/y", "cached/x/y", "cached/x", "cached/x/y/z", "blocker/in/deep"}) {
                 char* used = nullptr;
                 uint32_t report = 99;
                 out += code(FamCreateDirectoryRenameReportMB(ctx, &cache, p(n).c_str(), &used, &report));
                 out += " " + std::to_string(report) + " " + (used ? rel(used) : "-") + "\n";
             }
             FamFreeCreateDirectoryReportCache(ctx, &cache);
             cache = nullptr;
             for (const char* n : {"tree/a/b", "tree/a", "blocker/below"}) {
                 std::string text = p(n);
                 char* deleted = nullptr;
                 uint32_t report = 99;
                 // text is passed writable and read back after the call, so any change the call
                 // makes to it is compared between forms as well.
                 out += code(FamCreateDirectoryRecursiveReportMB(ctx, &cache, text.data(), 1, &report, &deleted));
                 out += " " + std::to_string(report) + " " + rel(text.c_str()) + " " + (deleted ? rel(deleted) : "-") +
                        "\n";
             }
             FamFreeCreateDirectoryReportCache(ctx, &cache);
             return out;
         }},
        {"rename", [&](auto p) {
             return code(FamRenameObjMB(ctx, p("sub/file").c_str(), p("sub/renamed").c_str())) +
                    code(FamRenameObjMB(ctx, p("missing").c_str(), p("sub/other").c_str()));
         }},
        {"backup and restore", [&](auto p) {
             std::string out;
             FamBarHandle* h = nullptr;
             // plain.txt's streams are read through a backup handle and then written to
             // restored.txt through a restore handle. The check after the steps compares both
             // files.
             uint32_t rc = FamBarOpenMB(ctx, p("plain.txt").c_str(), 1, 0x1, &h);
             out += code(rc);
             if (rc)
                 return out;
             const std::vector<uint8_t> records = famtest::readStreams(ctx, h);
             FamBarClose(ctx, h);
             out += " records=" + std::to_string(records.size());
             rc = FamBarOpenMB(ctx, p("restored.txt").c_str(), 2, 0xDE, &h);
             out += code(rc);
             if (rc)
                 return out;
             uint32_t consumed = 0;
             out += code(FamBarWriteAlternateStreams(ctx, h, records.data(), static_cast<uint32_t>(records.size()),
                                                     &consumed));
             out += " consumed=" + std::to_string(consumed);
             out += code(FamBarClose(ctx, h));
             return out;
         }},
        {"delete", [&](auto p) {
             uint64_t stats[3] = {};
             // stats[0] and stats[1] are compared after the recursive delete of sub; the delete of
             // the missing name passes no stats array.
             return code(FamDeleteObjMB(ctx, p("sub").c_str(), 1, 1, stats)) + " " + std::to_string(stats[0]) +
                    "/" + std::to_string(stats[1]) + code(FamDeleteObjMB(ctx, p("missing").c_str(), 0, 1, nullptr));
         }},
        {"mount information", [&](auto p) {
             std::string out;
             // "" names the tree's directory itself, with a trailing separator.
             for (const char* n : {"plain.txt", "sub", ""}) {
                 char *volume = nullptr, *mountPoint = nullptr;
                 uint32_t remote = 9, type = 9;
                 uint32_t rc = FamGetMountInfoMB(ctx, p(n).c_str(), &volume, &mountPoint, &remote, &type);
                 out += code(rc) + " " + (volume ? volume : "-") + " " + (mountPoint ? mountPoint : "-") + " " +
                        std::to_string(remote) + " " + std::to_string(type) + "\n";
                 FamMemFree(ctx, volume);
                 FamMemFree(ctx, mountPoint);
             }
             return out;
         }},
        {"global path", [&](auto p) {
             std::string path = p("plain.txt");
             char* global = nullptr;
             const ZelFamFsInfo* info = nullptr;
             // path is passed writable like text above; the answer includes the number of the
             // file-system row found.
             uint32_t rc = ZelFamGetGlobalPathFromLocalPathMB(ctx, path.data(), &global, &info);
             std::string out = code(rc) + " " + (global ? global : "-") + " row " +
                               (info ? std::to_string(info->number) : "-");
             FamMemFree(ctx, global);
             return out;
         }},
    };
    // Both trees are built before any step, and steps run in order. Each step therefore sees what
    // earlier steps left in the same form, which is why the snapshots are compared after every
    // step.
    for (const Form& f : kForms)
        makeTree(f);
    for (const auto& [what, step] : steps) {
        SCOPED_TRACE(what);
        std::string results[2];
        for (int i = 0; i < 2; ++i) {
            const Form& f = kForms[i];
            const std::string b = base(f);
            results[i] = step([&](const std::string& rel) { return f.of(b + "/" + rel); });
        }
        EXPECT_EQ(results[0], results[1]);
        // Comparing after every step pins any difference to the step named by SCOPED_TRACE.
        EXPECT_EQ(snapshot(base(kForms[0])), snapshot(base(kForms[1])));
    }
    // The restore gave the object back with its mode and named streams.
    const std::map<std::string, std::string> tree = snapshot(base(kForms[1]));
    ASSERT_TRUE(tree.count("/restored.txt"));
    EXPECT_EQ(tree.at("/restored.txt"), tree.at("/plain.txt"));
    EXPECT_TRUE(fs::is_directory(base(kForms[1]) + "/made/a/b/c"));
    EXPECT_FALSE(c.log.has("Invalid path")) << "no call may find a Linux path invalid";
}

// The root, trailing separators, a tmpfs and the file system of the test
// directory, and a link into the tmpfs: both forms give the same answers.
TEST_F(PathForms, RootsMountsAndLinksAnswerAlike)
{
    const std::string mnt = dir.at("tmpfs");
    fs::create_directories(mnt);
    // Mounting needs root. Unmount detaches the tmpfs when the test leaves, including after a
    // failed assertion.
    ASSERT_EQ(::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m"), 0) << "mounting a tmpfs needs root";
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{mnt};
    writeFile(mnt + "/inside", "on tmpfs");
    ::symlink((mnt + "/inside").c_str(), dir.at("to-tmpfs").c_str());
    writeFile(dir.at("on-disk"), "on the test directory's file system");
    // ask gathers mount information, two stats and, for directories only, a creation report into
    // one line. Both forms of a path must then give the same text.
    auto ask = [&](const std::string& path) {
        std::string out;
        char *volume = nullptr, *mountPoint = nullptr;
        uint32_t remote = 9, type = 9;
        uint32_t rc = FamGetMountInfoMB(c, path.c_str(), &volume, &mountPoint, &remote, &type);
        out += std::to_string(rc) + " " + (volume ? volume : "-") + " " + (mountPoint ? mountPoint : "-") + " " +
               std::to_string(remote) + " " + std::to_string(type);
        FamMemFree(c, volume);
        FamMemFree(c, mountPoint);
        for (uint32_t flags : {0x1F6u, 0x1F7u}) {
            FamStat st{};
            uint32_t r = FamStatObjMB(c, path.c_str(), flags, &st);
            out += " | " + std::to_string(r) + " " + (r ? "" : described(st));
            if (!r)
                FamFreeStatMemory(c, &st);
        }
        uint32_t count = 99;
        // The file, the link and the tmpfs file are skipped for the creation report, so it is
        // asked only for the directory paths.
        if (path.find("on-disk") == std::string::npos && path.find("to-tmpfs") == std::string::npos &&
            path.find("inside") == std::string::npos)
            out += " | " + std::to_string(FamCreateDirectoryReportMB(c, path.c_str(), 0, 1, &count)) + " " +
                   std::to_string(count);
        return out;
    };
    // The test directory with and without a trailing slash, a file on the tmpfs, a file on the
    // test directory's file system, and the link to the tmpfs.
    const std::vector<std::string> natives = {dir.path + "/", dir.path, mnt + "/inside", dir.at("on-disk"),
                                              dir.at("to-tmpfs")};
    for (const std::string& n : natives) {
        SCOPED_TRACE(n);
        const std::string a = ask(driveForm(n)), b = ask(linuxForm(n));
        EXPECT_EQ(a, b);
        // Every answer must start with code 0 from the mount query.
        EXPECT_EQ(a.compare(0, 2, "0 "), 0) << a;
    }
    EXPECT_FALSE(c.log.has("Invalid path"));
    // "/" is a root of its own: its mount is the drive root's, it is stated
    // as a drive root is (with the file system it is on), and creating it
    // only states it.
    EXPECT_EQ(ask("/").substr(0, ask("/").find(" | ")), ask("C:\\").substr(0, ask("C:\\").find(" | ")));
    FamStat root{};
    ASSERT_EQ(FamStatObjMB(c, "/", 0x1F6u, &root), 0u);
    EXPECT_EQ(+root.type, +FAM_OBJ_DIR);
    EXPECT_NE(+root.fsType, 1000u);
    FamFreeStatMemory(c, &root);
    // Creating "/" or "//" succeeds with a count of 0.
    for (const char* slash : {"/", "//"}) {
        uint32_t count = 99;
        EXPECT_EQ(FamCreateDirectoryReportMB(c, slash, 0, 1, &count), 0u) << slash;
        EXPECT_EQ(count, 0u) << slash;
    }
    // The tmpfs and the test directory's own file system are told apart as
    // the drive form tells them, and the link followed is on the tmpfs.
    FamStat onTmpfs{}, viaLink{}, linkItself{}, onDisk{};
    ASSERT_EQ(FamStatObjMB(c, (mnt + "/inside").c_str(), 0x1F6u, &onTmpfs), 0u);
    ASSERT_EQ(FamStatObjMB(c, dir.at("to-tmpfs").c_str(), 0x1F6u, &viaLink), 0u);
    ASSERT_EQ(FamStatObjMB(c, dir.at("to-tmpfs").c_str(), 0x1F7u, &linkItself), 0u);
    ASSERT_EQ(FamStatObjMB(c, dir.at("on-disk").c_str(), 0x1F6u, &onDisk), 0u);
    EXPECT_NE(+onTmpfs.fsType, 1000u);
    // A stat with 0x1F6 through the link reports the tmpfs file's fsType. One with 0x1F7 reports
    // the same fsType as the on-disk file, the file system the link itself is on.
    EXPECT_EQ(+viaLink.fsType, +onTmpfs.fsType);
    EXPECT_EQ(+linkItself.fsType, +onDisk.fsType);
    for (FamStat* st : {&onTmpfs, &viaLink, &linkItself, &onDisk})
        FamFreeStatMemory(c, st);
}

} // namespace
