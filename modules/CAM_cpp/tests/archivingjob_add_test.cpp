// Adding objects to archiving jobs on the test SOAP server, over real trees
// made at test time: the records of the one request (checked against the
// tree as std::filesystem and sha256sum see it), the walk's exclusions,
// expressions and links, the refusals, the storage classes of class
// automation sent at close, and the Session's one-call archiving job.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "pathexpression.h"
#include "session_fixture.h"
#include "zel/camcpp/archive.h"
#include "zel/camcpp/archiveobject.h"
#include "zel/camcpp/archivingjob.h"
#include "zel/camcpp/archivingplatformlist.h"
#include "zel/camcpp/metadata.h"
#include "zel/camcpp/metadatalist.h"
#include "zel/camcpp/storagenavigator.h"
#include "zel/camcpp/storageobjectlist.h"
#include "zel/win/fault.h"
#include "zel/win/names.h"

namespace archivingjob_add_test {

namespace fs = std::filesystem;
using camtest::ScenarioServer;
using camtest::SessionUnderTest;
using camtest::thrown;
using json = nlohmann::json;

// A scratch directory, removed with the test.
struct Tree {
    Tree()
    {
        char dir[] = "/tmp/camcpparchXXXXXX";
        if (mkdtemp(dir) == nullptr)
            throw std::runtime_error("mkdtemp");
        path = dir;
    }
    ~Tree()
    {
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
    void file(const std::string& name, const std::string& content = "") const
    {
        std::ofstream(path + "/" + name, std::ios::binary) << content;
    }
    void dir(const std::string& name) const { fs::create_directories(path + "/" + name); }
    void link(const std::string& name, const std::string& target) const
    {
        fs::create_symlink(target, path + "/" + name);
    }
    std::string path;
};

// A Linux absolute path in the drive form of local navigators.
std::string drive(const std::string& linux)
{
    std::u16string out;
    EXPECT_EQ(win::UnmapPath(linux, out), 0u) << linux;
    std::string text;
    for (char16_t c : out)
        text += static_cast<char>(c);
    return text;
}

// A sum tool's digest of a file (read on its standard input): the first
// word of its output, upper-cased.
std::string sumOf(const std::string& tool, const std::string& file)
{
    std::string quoted;
    for (char ch : file)
        quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    std::string cmd = tool + " < '" + quoted + "'";
    FILE* p = popen(cmd.c_str(), "r");
    char buf[256] = {0};
    if (p == nullptr || fgets(buf, sizeof buf, p) == nullptr) {
        if (p)
            pclose(p);
        return "?";
    }
    pclose(p);
    std::string hex(buf, strcspn(buf, " \n"));
    std::transform(hex.begin(), hex.end(), hex.begin(), ::toupper);
    return hex;
}

std::string sha256(const std::string& file) { return sumOf("sha256sum", file); }

// The archive "Demo" (node 12, root object 13) with the given capacities,
// the local host as platform 12, new jobs from 9001.
std::string scenario(const std::string& caps, const std::string& more = "")
{
    return R"({"hosts": [{"H_NAME": "@HOST@", "H_NODE": 12, "os_mask": 1}],
               "archives": [{"A_NODE": 12, "A_NAME": "Demo", "O_NODE": 13, "A_TYPE": 2,
                             "capacities": {)" +
           caps + R"(}}],
               "archive_trees": [{"A_NODE": 12, "root": 13, "objects": [
                   {"O_NODE": 20, "O_NAME": "in", "O_TYPE": 3, "O_LIKE_DIR": 1, "P_NODE": 13}]}],
               "jobs": [], "new_job": {"first_node": 9001})" +
           (more.empty() ? "" : ", " + more) + "}";
}
const std::string kPlainCaps = R"("26": "3", "4": "purge", "10": "", "8": ".*\\.tmp", "34": "", "33": "", "66": "0")";

// A cell as text; a null text column comes through the server as a cell of
// one newline, read here as null.
std::string text(const json& v)
{
    if (v.is_null() || (v.is_string() && v.get<std::string>() == "\n"))
        return "<null>";
    return v.is_string() ? v.get<std::string>() : v.dump();
}

// The relative paths of rows.
std::set<std::string> relativePaths(const json& rows)
{
    std::set<std::string> out;
    for (const json& r : rows)
        out.insert(text(r["QAD_RELATIVE_DEST_PATH"]));
    return out;
}

struct Connected {
    // `lws`: the light connection, whose reply alone carries the server's
    // word on the HSM command line.
    explicit Connected(const std::string& text, bool lws = false) : server(text), t(server, !lws)
    {
        if (lws)
            t.session->initModule("root", "", "", "127.0.0.1", server.port(), "zel", false, nullptr, ZEL_TRUE);
        t.connect();
        archive.reset(dynamic_cast<ZEL::Archive*>(t.session->getArchive("Demo")));
    }
    // The changes of one kind the server journaled, in order.
    std::vector<json> changes(const std::string& kind) const
    {
        std::vector<json> out;
        for (const std::string& l : server.journal()) {
            json j = json::parse(l, nullptr, false);
            if (j.is_object() && j.contains("change") && j["change"].contains(kind))
                out.push_back(j["change"][kind]);
        }
        return out;
    }
    std::unique_ptr<ZEL::IStorageNavigator> at(const std::string& linux) const
    {
        std::unique_ptr<ZEL::IStorageNavigator> nav(t.session->getPrimaryStorageNavigator());
        nav->cd(drive(linux).c_str());
        return nav;
    }
    std::unique_ptr<ZEL::IArchiveObject> folder(const char* path = "/in") const
    {
        std::unique_ptr<ZEL::IArchiveObject> o(archive->getRootObject());
        o->cd(path);
        return o;
    }
    // Adds the tree below `linux` to /in with the job: the rows of the one
    // request it sent.
    json addRows(ZEL::ArchivingJob& job, const std::string& linux) const
    {
        auto nav = at(linux);
        auto target = folder();
        EXPECT_EQ(job.addObjectOnJob(nav.get(), target.get(), nullptr), ZEL_CAM_RC_OK) << lines();
        const auto adds = changes("archive_objects");
        EXPECT_EQ(adds.size(), 1u);
        return adds.empty() ? json::array() : adds.back()["rows"];
    }
    // A job of the archive's creator (kind 4 given: needs delete rights).
    std::unique_ptr<ZEL::ArchivingJob> job(int mode) const
    {
        std::unique_ptr<ZEL::IArchivingJob> j(
            archive->createArchiveJob(nullptr, static_cast<ZEL::ZEL_JOB_MODE>(mode), static_cast<ZEL::ZEL_JOB_PRIORITY>(50)));
        return std::unique_ptr<ZEL::ArchivingJob>(dynamic_cast<ZEL::ArchivingJob*>(j.release()));
    }
    std::string lines() const
    {
        std::string all;
        for (const std::string& l : t.sink.lines)
            all += l + "\n";
        return all;
    }
    ScenarioServer server;
    SessionUnderTest t;
    std::unique_ptr<ZEL::Archive> archive;
};

// What the tree holds below a source, as the rows should say: relative
// path joined with "\" -> (type, size, mtime, digest).
struct Expected {
    int type;
    int64_t size;
    int64_t mtime;
    std::string digest;
};


TEST(ArchivingJobAdd, WalkSendsOneRequestWhoseRowsAreTheTree)
{
    Tree tree;
    tree.dir("src/a/b/c");
    tree.file("src/empty");
    tree.file("src/one", "x");
    tree.file("src/a/mib", std::string(1 << 20, 'm'));
    tree.file("src/a/b/q&\"'", "quote");
    tree.file("src/a/b/  lead", "lead");
    tree.file("src/a/b/c/\xc3\xa9t\xc3\xa9", "summer");
    tree.file("src/x.tmp", "skip me");
    tree.dir("src/many");
    for (int i = 0; i < 300; ++i)
        tree.file("src/many/f" + std::to_string(i), std::to_string(i));
    tree.link("src/tofile", "one");
    tree.link("src/a/b/up", "../..");
    {
        // 64 MiB, sparse
        std::ofstream(tree.path + "/src/sparse").close();
        fs::resize_file(tree.path + "/src/sparse", 64u << 20);
    }

    Connected c(scenario(kPlainCaps));
    auto job = c.job(0);
    ASSERT_EQ(job->getDigestTypeOnSelect(), 3);
    auto nav = c.at(tree.path + "/src");
    auto target = c.folder();
    EXPECT_EQ(job->addObjectOnJob(nav.get(), target.get(), nullptr), ZEL_CAM_RC_OK) << c.lines();
    EXPECT_TRUE(c.t.sink.has("information ArchivingJob::_AddObjectRecursive: 1 Files, 0 Directories have been excluded"))
        << c.lines();
    EXPECT_EQ(job->getExcludedFileCount(), 1);

    const auto classes = c.changes("queue_archive_class");
    ASSERT_EQ(classes.size(), 1u);
    const json& qac = classes[0];
    EXPECT_EQ(text(qac["P_NODE"]), "20");
    EXPECT_EQ(text(qac["O_TYPE"]), "2");
    EXPECT_EQ(text(qac["O_NAME"]), "src");
    EXPECT_EQ(text(qac["I_SRC_FULL_PATH"]), drive(tree.path + "/src"));
    EXPECT_EQ(text(qac["H_NODE"]), "12");
    EXPECT_EQ(text(qac["Q_OS_TYPE"]), "2");
    EXPECT_EQ(text(qac["Q_ARCHIVE_MODE"]), "0");
    EXPECT_FALSE(qac.contains("H_NODE_ORIGIN"));

    // What find would list, the source first with the empty path.
    std::map<std::string, Expected> expected;
    const fs::path root = tree.path + "/src";
    expected[""] = {2, 0, 0, "<null>"};
    std::vector<fs::path> todo{root};
    while (!todo.empty()) {
        fs::path d = todo.back();
        todo.pop_back();
        for (const auto& e : fs::directory_iterator(d)) {
            std::string rel = e.path().lexically_relative(root).string();
            std::replace(rel.begin(), rel.end(), '/', '\\');
            if (rel == "x.tmp")
                continue;
            struct stat st;
            ASSERT_EQ(stat(e.path().c_str(), &st), 0);
            const bool isDir = S_ISDIR(st.st_mode);
            expected[rel] = {isDir ? 2 : 1, isDir ? 0 : static_cast<int64_t>(st.st_size),
                             static_cast<int64_t>(st.st_mtime), isDir ? "<null>" : sha256(e.path())};
            // the link to an ancestor is recorded, not walked
            if (isDir && !fs::is_symlink(e.path()))
                todo.push_back(e.path());
        }
    }

    const auto adds = c.changes("archive_objects");
    ASSERT_EQ(adds.size(), 1u);
    const json& rows = adds[0]["rows"];
    ASSERT_EQ(rows.size(), expected.size());
    std::set<std::string> seen;
    for (const json& r : rows) {
        const std::string rel = text(r["QAD_RELATIVE_DEST_PATH"]) == "<null>" ? "" : text(r["QAD_RELATIVE_DEST_PATH"]);
        SCOPED_TRACE(rel);
        ASSERT_TRUE(expected.count(rel));
        const Expected& e = expected[rel];
        EXPECT_EQ(text(r["QAC_NODE"]), text(classes[0]["QAC_NODE"]));
        EXPECT_EQ(text(r["O_TYPE"]), std::to_string(e.type));
        if (e.type == 1) {
            EXPECT_EQ(text(r["I_OS_SIZE"]), std::to_string(e.size));
            EXPECT_EQ(text(r["I_DIGEST_TYPE"]), "3");
            EXPECT_EQ(text(r["I_DIGEST_VALUE"]), e.digest);
        } else {
            EXPECT_EQ(text(r["I_DIGEST_VALUE"]), "<null>");
        }
        if (!rel.empty()) {
            EXPECT_EQ(text(r["I_OS_MTIME"]), std::to_string(e.mtime));
        }
        // each directory before its entries
        const auto cut = rel.rfind('\\');
        if (cut != std::string::npos) {
            EXPECT_TRUE(seen.count(rel.substr(0, cut))) << "before its directory";
        } else if (!rel.empty()) {
            EXPECT_TRUE(seen.count(""));
        }
        seen.insert(rel);
    }
    EXPECT_EQ(text(rows[0]["QAD_RELATIVE_DEST_PATH"]), "");
}

// What find lists below `root` (not root itself), as relative paths joined
// with "\", less the entries below any of `gone` (themselves included).
std::set<std::string> findBelow(const std::string& root, const std::vector<std::string>& gone)
{
    std::set<std::string> out;
    FILE* p = popen(("find '" + root + "' -mindepth 1 -print").c_str(), "r");
    if (p == nullptr)
        return out;
    char line[4096];
    while (fgets(line, sizeof line, p) != nullptr) {
        std::string rel(line + root.size() + 1, strcspn(line, "\n") - root.size() - 1);
        bool below = false;
        for (const std::string& g : gone)
            below = below || rel == g || rel.rfind(g + "/", 0) == 0;
        if (below)
            continue;
        std::replace(rel.begin(), rel.end(), '/', '\\');
        out.insert(rel);
    }
    pclose(p);
    return out;
}

// A file and a directory removed between the walk's access check and their
// stat (the Windows layer fails every look at them as at a removed entry):
// each is passed over with a warning naming it and the code, and goes to
// the exclusion list; the request holds every other entry of the tree (as
// find lists it), the add succeeds, and one warning gives their number.
// The same in a class automation job, whose walk runs at close.
TEST(ArchivingJobAdd, EntriesGoneBeforeTheirStatArePassedOver)
{
    Tree tree;
    tree.dir("src/d");
    tree.dir("src/gone/deeper");
    tree.file("src/a", "a");
    tree.file("src/vanished", "v");
    tree.file("src/z", "z");
    tree.file("src/d/e", "e");
    tree.file("src/gone/h", "h");
    tree.file("src/gone/deeper/j", "j");
    const std::string src = tree.path + "/src";
    const std::vector<std::string> gone{"vanished", "gone"};
    for (bool automation : {false, true}) {
        SCOPED_TRACE(automation ? "class automation" : "direct");
        Connected c(scenario(kPlainCaps));
        auto job = c.job(0);
        if (automation)
            job->setClassAutomatization(ZEL_TRUE);
        auto nav = c.at(src);
        auto target = c.folder();
        for (const std::string& g : gone)
            win::InjectFaultOn("GetFileAttributesExW", (src + "/" + g).c_str(), win::ERROR_FILE_NOT_FOUND, 0, -1);
        EXPECT_EQ(job->addObjectOnJob(nav.get(), target.get(), nullptr), ZEL_CAM_RC_OK) << c.lines();
        if (automation) {
            EXPECT_EQ(job->close(nullptr, nullptr, nullptr), ZEL_CAM_RC_OK) << c.lines();
        }
        win::ClearFaults();

        const auto adds = c.changes("archive_objects");
        ASSERT_EQ(adds.size(), 1u) << c.lines();
        // A class automation job places the source below its directory.
        const std::string prefix = automation ? "src" : "";
        std::set<std::string> expected{prefix};
        for (const std::string& rel : findBelow(src, gone))
            expected.insert(automation ? prefix + "\\" + rel : rel);
        EXPECT_EQ(relativePaths(adds[0]["rows"]), expected);
        EXPECT_EQ(expected.size(), 5u) << "the source, a, z, d and d\\e";
        for (const std::string& g : gone) {
            EXPECT_TRUE(c.t.sink.has("warning ArchivingJob::_AddObjectRecursive(): " + drive(src + "/" + g) +
                                     " could not be read (stat error " + std::to_string(ZEL_FAM_RC_ERR_NOT_FOUND) +
                                     "): passed over"))
                << c.lines();
        }
        const std::string count = "warning ArchivingJob::_AddObjectRecursive(): 2 entries could not be read and "
                                  "were passed over";
        EXPECT_EQ(std::count(c.t.sink.lines.begin(), c.t.sink.lines.end(), count), 1) << c.lines();
        ASSERT_NE(job->getExclusionList(), nullptr);
        EXPECT_EQ(job->getExclusionList()->getCount(), 2u);
    }
}

// The source itself failing its stat ends the add before anything is sent.
TEST(ArchivingJobAdd, ASourceGoneBeforeItsStatEndsTheAdd)
{
    Tree tree;
    tree.dir("src");
    tree.file("src/a", "a");
    Connected c(scenario(kPlainCaps));
    auto job = c.job(0);
    auto nav = c.at(tree.path + "/src");
    auto target = c.folder();
    win::InjectFaultOn("GetFileAttributesExW", (tree.path + "/src").c_str(), win::ERROR_FILE_NOT_FOUND, 0, -1);
    EXPECT_EQ(thrown<FamRetCode>([&] { job->addObjectOnJob(nav.get(), target.get(), nullptr); }),
              ZEL_FAM_RC_ERR_NOT_FOUND)
        << c.lines();
    win::ClearFaults();
    EXPECT_EQ(c.server.count("create_queue_archive_class"), 0u);
    EXPECT_TRUE(c.changes("archive_objects").empty());
    EXPECT_EQ(std::count_if(c.t.sink.lines.begin(), c.t.sink.lines.end(),
                            [](const std::string& l) { return l.find("passed over") != std::string::npos; }),
              0);
}

TEST(ArchivingJobAdd, ModeOneSendsTheSourceAlone)
{
    Tree tree;
    tree.dir("src/d");
    tree.file("src/d/f", "abc");
    Connected c(scenario(kPlainCaps));
    auto job = c.job(1);
    auto nav = c.at(tree.path + "/src");
    auto target = c.folder();
    EXPECT_EQ(job->addObjectOnJob(nav.get(), target.get(), nullptr), ZEL_CAM_RC_OK) << c.lines();
    const auto adds = c.changes("archive_objects");
    ASSERT_EQ(adds.size(), 1u);
    ASSERT_EQ(adds[0]["rows"].size(), 1u);
    EXPECT_EQ(text(adds[0]["rows"][0]["O_TYPE"]), "2");
    EXPECT_EQ(text(c.changes("queue_archive_class")[0]["Q_ARCHIVE_MODE"]), "1");
}

// XXH64 (type 15) on select: each file's digest is xxhsum -H1's.
TEST(ArchivingJobAdd, Xxh64DigestsAreXxhsums)
{
    Tree tree;
    tree.dir("src/d");
    tree.file("src/empty");
    tree.file("src/d/mib", std::string(1 << 20, 'x'));
    tree.file("src/one", "1");
    Connected c(scenario(R"("26": "15", "4": "purge", "10": "", "8": "", "34": "", "33": "", "66": "0")"));
    auto job = c.job(0);
    ASSERT_EQ(job->getDigestTypeOnSelect(), 15);
    const json rows = c.addRows(*job, tree.path + "/src");
    EXPECT_EQ(rows.size(), 5u);
    for (const json& r : rows) {
        std::string rel = text(r["QAD_RELATIVE_DEST_PATH"]);
        SCOPED_TRACE(rel);
        if (text(r["O_TYPE"]) != "1") {
            EXPECT_EQ(text(r["I_DIGEST_VALUE"]), "<null>");
            continue;
        }
        std::replace(rel.begin(), rel.end(), '\\', '/');
        EXPECT_EQ(text(r["I_DIGEST_TYPE"]), "15");
        EXPECT_EQ(text(r["I_DIGEST_VALUE"]), sumOf("xxhsum -H1", tree.path + "/src/" + rel));
    }
}

TEST(ArchivingJobAdd, AccessAndExpressions)
{
    if (geteuid() != 0)
        GTEST_FAIL() << "runs as root";
    Tree tree;
    tree.dir("src/keep");
    tree.file("src/keep/a.txt", "a");
    tree.file("src/b.dat", "b");
    // a directory the include expression of directories rejects, uncounted
    tree.dir("src/skipdir");
    tree.file("src/skipdir/x.txt", "x");
    Connected c(scenario(R"x("26": "0", "4": "purge", "10": "", "8": "", "34": ".*(src|keep)", "33": "", "66": "0")x"));
    auto job = c.job(0);
    const json rows = c.addRows(*job, tree.path + "/src");
    for (const json& r : rows)
        EXPECT_EQ(text(r["I_DIGEST_VALUE"]), "<null>") << "digest type 0";
    EXPECT_EQ(relativePaths(rows), (std::set<std::string>{"", "keep", "keep\\a.txt", "b.dat"}));
    EXPECT_EQ(job->getExcludedDirCount(), 0);
}

TEST(ArchivingJobAdd, RefusalsSendNothing)
{
    Tree tree;
    tree.dir("src");
    tree.file("src/f", "f");
    // no local platform: host 0 and no rule
    {
        ScenarioServer server(R"({"hosts": [], "archives": [{"A_NODE": 12, "A_NAME": "Demo", "O_NODE": 13, "A_TYPE": 2,
            "capacities": {"26": "3", "4": "p", "10": "", "8": "", "34": "", "33": "", "66": "0"}}],
            "archive_trees": [{"A_NODE": 12, "root": 13, "objects": []}],
            "jobs": [], "new_job": {"first_node": 9001}})");
        SessionUnderTest t(server);
        t.connect();
        std::unique_ptr<ZEL::IArchive> archive(t.session->getArchive("Demo"));
        std::unique_ptr<ZEL::IArchivingJob> job(
            archive->createArchiveJob(nullptr, static_cast<ZEL::ZEL_JOB_MODE>(0), static_cast<ZEL::ZEL_JOB_PRIORITY>(50)));
        std::unique_ptr<ZEL::IStorageNavigator> nav(t.session->getPrimaryStorageNavigator());
        nav->cd(drive(tree.path + "/src").c_str());
        std::unique_ptr<ZEL::IArchiveObject> root(archive->getRootObject());
        EXPECT_EQ(thrown<CamRetCode>([&] { job->addObjectOnJob(nav.get(), root.get(), 0, nullptr); }),
                  ZEL_CAM_RC_ERR_NOT_FOUND);
        const std::string p = drive(tree.path + "/src");
        EXPECT_TRUE(t.sink.has("error ArchivingJob::addObjectOnJobAsync(): " + p + " => " + p + " not known by ZEL"));
        EXPECT_EQ(server.count("create_queue_archive_class"), 0u);
    }
    // a job of a Session alone
    {
        Connected c(scenario(kPlainCaps));
        ZEL::ArchivingJob lone(dynamic_cast<ZEL::Session*>(c.t.session));
        auto nav = c.at(tree.path + "/src");
        auto target = c.folder();
        EXPECT_EQ(thrown<CamRetCode>([&] { lone.addObjectOnJob(nav.get(), target.get(), 12, nullptr); }),
                  ZEL_CAM_RC_ERR_PARAM);
        EXPECT_EQ(c.server.count("create_queue_archive_class"), 0u);
    }
    // a job without a digest type (the direct constructor): the digest fails, the add ends
    {
        Connected c(scenario(kPlainCaps));
        ZEL::ArchivingJob job(c.archive.get(), nullptr, static_cast<ZEL::ZEL_JOB_MODE>(0),
                              static_cast<ZEL::ZEL_JOB_PRIORITY>(50));
        auto nav = c.at(tree.path + "/src");
        auto target = c.folder();
        EXPECT_EQ(thrown<CamRetCode>([&] { job.addObjectOnJob(nav.get(), target.get(), nullptr); }),
                  static_cast<CamRetCode>(-1));
        EXPECT_NE(c.lines().find("compute digest failed (ret="), std::string::npos) << c.lines();
        EXPECT_NE(c.lines().find("Can't add object"), std::string::npos);
        EXPECT_EQ(c.server.count("add_object_on_job_archive"), 0u);
        // the flag stays clear: class automation can still change
        EXPECT_NO_THROW(job.setClassAutomatization(ZEL_TRUE));
    }
}

TEST(ArchivingJobAdd, PostArchivePolicyExcludesWhatCannotBeDeleted)
{
    if (geteuid() != 0)
        GTEST_FAIL() << "runs as root";
    Tree tree;
    tree.dir("src/ro");
    tree.file("src/ro/f", "f");
    // As root, only the read-only word of the file access layer refuses
    // deletion: set through its stored attribute.
    const std::string f = tree.path + "/src/ro/f";
    const std::string cmd = "setfattr -n user.zelfam.attrib -v 0x01000000 '" + f + "' 2>/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0);
    Connected c(scenario(kPlainCaps));
    auto job = c.job(0);
    EXPECT_EQ(relativePaths(c.addRows(*job, tree.path + "/src")), (std::set<std::string>{"", "ro"})) << c.lines();
    ASSERT_NE(job->getExclusionList(), nullptr);
    EXPECT_EQ(job->getExclusionList()->getCount(), 1u);
}

TEST(ArchivingJobClasses, NothingSentUntilCloseThenOneClassPerDirectory)
{
    Tree tree;
    tree.dir("one");
    tree.dir("two/sub");
    tree.file("one/a", "a");
    tree.file("one/b", "bb");
    tree.file("two/sub/c", "ccc");
    Connected c(scenario(kPlainCaps));
    auto job = c.job(0);
    job->setClassAutomatization(ZEL_TRUE);
    EXPECT_EQ(job->getJobMode(), 4);
    auto target = c.folder();
    for (const char* p : {"/one/a", "/one/b", "/two/sub"}) {
        auto nav = c.at(tree.path + p);
        EXPECT_EQ(job->addObjectOnJob(nav.get(), target.get(), nullptr), ZEL_CAM_RC_OK) << c.lines();
    }
    EXPECT_EQ(c.server.count("create_queue_archive_class"), 0u);
    EXPECT_EQ(c.server.count("add_object_on_job_archive"), 0u);
    // a second job of the Session, closed later, finds nothing left
    auto second = c.job(0);
    second->setClassAutomatization(ZEL_TRUE);

    EXPECT_EQ(job->close(nullptr, nullptr, nullptr), ZEL_CAM_RC_OK) << c.lines();
    const auto classes = c.changes("queue_archive_class");
    ASSERT_EQ(classes.size(), 2u);
    for (const json& q : classes) {
        EXPECT_EQ(text(q["O_TYPE"]), "2");
        EXPECT_EQ(text(q["O_NAME"]), "");
        EXPECT_EQ(text(q["P_NODE"]), "20");
    }
    EXPECT_EQ(text(classes[0]["I_SRC_FULL_PATH"]), drive(tree.path + "/one"));
    const auto adds = c.changes("archive_objects");
    ASSERT_EQ(adds.size(), 3u);
    EXPECT_EQ(text(adds[0]["rows"][0]["QAD_RELATIVE_DEST_PATH"]), "a");
    EXPECT_EQ(text(adds[1]["rows"][0]["QAD_RELATIVE_DEST_PATH"]), "b");
    EXPECT_EQ(text(adds[0]["rows"][0]["QAC_NODE"]), text(classes[0]["QAC_NODE"]));
    EXPECT_EQ(text(adds[1]["rows"][0]["QAC_NODE"]), text(classes[0]["QAC_NODE"]));
    ASSERT_EQ(adds[2]["rows"].size(), 2u);
    EXPECT_EQ(text(adds[2]["rows"][0]["QAD_RELATIVE_DEST_PATH"]), "sub");
    EXPECT_EQ(text(adds[2]["rows"][1]["QAD_RELATIVE_DEST_PATH"]), "sub\\c");
    EXPECT_EQ(text(adds[2]["rows"][0]["QAC_NODE"]), text(classes[1]["QAC_NODE"]));
    // the classes and their objects, then the job closed
    const auto methods = c.server.methods();
    const auto lastAdd = std::find(methods.rbegin(), methods.rend(), "add_object_on_job_archive");
    const auto close = std::find(methods.rbegin(), methods.rend(), "close_job");
    ASSERT_NE(close, methods.rend());
    EXPECT_LT(close - methods.rbegin(), lastAdd - methods.rbegin());

    const size_t before = c.server.journal().size();
    EXPECT_EQ(second->close(nullptr, nullptr, nullptr), ZEL_CAM_RC_OK);
    EXPECT_EQ(c.changes("queue_archive_class").size(), 2u);
    EXPECT_GT(c.server.journal().size(), before);
}

TEST(ArchivingJobClasses, WhereASourceOfAClassIsRead)
{
    struct Case {
        const char* relative;
        bool local;
        const char* full;
    } cases[] = {
        {"\\f", true, "C:\\src\\f"},
        {"\\folder\\file", true, "C:\\src\\folder\\file"},
        {"\\f", false, "\\\\nas\\share\\f"},
        {"\\folder\\file", false, "\\\\nas\\share\\folder\\file"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(ZEL::ArchivingJob::classObjectPath("C:\\src", "\\\\nas\\share", k.local, k.relative), k.full);
        EXPECT_EQ(std::string(k.relative).substr(1), std::string(k.relative + 1));
    }
}

TEST(PathExpressions, WholePathCaseSensitiveAndLongPathsSafe)
{
    struct Case {
        const char* expression;
        const char* path;
        bool match;
    } cases[] = {
        {".*\\.tmp", "C:\\d\\x.tmp", true},
        {".*\\.tmp", "C:\\d\\x.tmp.old", false},
        {".*\\.tmp", "C:\\d\\X.TMP", false},
        {"[a-z]+\\.txt", "C:\\d\\a.txt", false},
        {"[a-z]+\\.txt", "a.txt", true},
        {"(a)\\1", "aa", true},
        {"(a)\\1", "ab", false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(ZEL::PathExpression(k.expression).matches(k.path), k.match) << k.expression << " " << k.path;
    EXPECT_TRUE(ZEL::PathExpression::hasBackReference("(a)\\1"));
    EXPECT_FALSE(ZEL::PathExpression::hasBackReference("\\\\1"));
    const std::string longPath = "C:\\" + std::string(32767 - 7, 'a') + ".tmp";
    EXPECT_TRUE(ZEL::PathExpression(".*\\.tmp").matches(longPath));
    EXPECT_FALSE(ZEL::PathExpression(".*\\.txt").matches(longPath));
    EXPECT_TRUE(ZEL::PathExpression("C:\\\\(a|b)*\\.tmp").matches(longPath));
}

TEST(QuickArchive, SendsTheJobAndClosesIt)
{
    Tree tree;
    tree.dir("src");
    tree.file("src/f", "f");
    Connected c(scenario(kPlainCaps, R"("host_capacities": {"45": {"12": "0"}})"));
    const int64_t node =
        c.t.session->quickArchive("Demo", drive(tree.path + "/src").c_str(), "/in", camtest::localHost().c_str());
    EXPECT_EQ(node, 9001);
    std::vector<std::string> wanted{"create_job", "create_queue_archive_class", "add_object_on_job_archive",
                                    "update_job", "close_job"};
    std::vector<std::string> got;
    for (const std::string& m : c.server.methods())
        if (std::find(wanted.begin(), wanted.end(), m) != wanted.end())
            got.push_back(m);
    EXPECT_EQ(got, wanted) << c.lines();
    const auto adds = c.changes("archive_objects");
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0]["rows"].size(), 2u);
}

TEST(QuickArchive, AStubSourceIsThrownAndTheJobLeftOpen)
{
    Tree tree;
    tree.dir("src");
    tree.file("src/old.vrs", "stub");
    Connected c(scenario(kPlainCaps, R"("host_capacities": {"45": {"12": "0"}})"));
    EXPECT_EQ(thrown<CamRetCode>([&] {
                  c.t.session->quickArchive("Demo", drive(tree.path + "/src/old.vrs").c_str(), "/in",
                                            camtest::localHost().c_str());
              }),
              ZEL_CAM_RC_ERR_PERM);
    EXPECT_EQ(c.server.count("create_job"), 1u);
    EXPECT_EQ(c.server.count("create_queue_archive_class"), 0u);
    EXPECT_EQ(c.server.count("close_job"), 0u);
}

TEST(ArchivingJobAdd, StubsAndSwitchesAfterAnAdd)
{
    Tree tree;
    tree.dir("src");
    tree.file("src/old.vrs", "stub");
    tree.file("src/last", "z");
    Connected c(scenario(kPlainCaps, R"("host_capacities": {"45": {"12": "abc", "13": "1"}})"));
    auto job = c.job(-1);
    // the mode per host: capacity 45 at the host, "abc" read as 0
    EXPECT_EQ(job->computeJobMode(12), 0);
    EXPECT_EQ(job->computeJobMode(13), 1);
    auto target = c.folder();
    {
        auto stub = c.at(tree.path + "/src/old.vrs");
        EXPECT_EQ(job->addObjectOnJob(stub.get(), target.get(), nullptr), ZEL_CAM_RC_ERR_PERM);
        EXPECT_EQ(c.server.count("create_queue_archive_class"), 0u);
        // nothing was added: class automation may still change
        EXPECT_NO_THROW(job->setClassAutomatization(ZEL_FALSE));
    }
    auto nav = c.at(tree.path + "/src");
    EXPECT_EQ(job->addObjectOnJob(nav.get(), target.get(), nullptr), ZEL_CAM_RC_OK) << c.lines();
    const auto adds = c.changes("archive_objects");
    ASSERT_EQ(adds.size(), 1u);
    ASSERT_EQ(adds[0]["rows"].size(), 2u) << "the stub passed over";
    EXPECT_EQ(text(adds[0]["rows"][1]["QAD_RELATIVE_DEST_PATH"]), "last");
    EXPECT_EQ(thrown<CamRetCode>([&] { job->setClassAutomatization(ZEL_TRUE); }), ZEL_CAM_RC_ERR_PARAM);
    EXPECT_TRUE(c.t.sink.has("error ArchivingJob::setClassAutomatization(): Unable to change "
                             "setClassAutomatization after Object Added"));
    EXPECT_NO_THROW(job->setClassAutomatization(ZEL_FALSE));
}

TEST(ArchivingJobAdd, RefusedClassAndRefusedAdd)
{
    Tree tree;
    tree.dir("src");
    tree.file("src/f", "f");
    const CamRetCode refused = static_cast<CamRetCode>(42);
    struct Case {
        const char* method;
        std::vector<std::string> lines;
    } cases[] = {
        {"create_queue_archive_class",
         {"error ArchinvingJob::createQueueArchiveClass(): Can't create queue archive class"}},
        {"add_object_on_job_archive",
         {"error ArchivingJob::addObjectOnJobAsync(): add object on job failed",
          "error ArchinvingJob::addObjectOnJobAsync(): Can't add object"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.method);
        Connected c(scenario(kPlainCaps, std::string(R"("refusals": [{"method": ")") + k.method +
                                             R"(", "code": 42}])"));
        auto job = c.job(0);
        auto nav = c.at(tree.path + "/src");
        auto target = c.folder();
        EXPECT_EQ(thrown<CamRetCode>([&] { job->addObjectOnJob(nav.get(), target.get(), nullptr); }), refused);
        for (const std::string& l : k.lines)
            EXPECT_TRUE(c.t.sink.has(l)) << c.lines();
        EXPECT_TRUE(c.changes("archive_objects").empty());
        // no object added: the switch may still change
        EXPECT_NO_THROW(job->setClassAutomatization(ZEL_TRUE));
    }
}

TEST(ArchivingJobClasses, AFailingSourceIsThrownOutOfCloseBeforeTheJobIsClosed)
{
    Tree tree;
    tree.dir("one");
    tree.file("one/a", "a");
    Connected c(scenario(kPlainCaps, R"("refusals": [{"method": "add_object_on_job_archive", "code": 42}])"));
    auto job = c.job(0);
    job->setClassAutomatization(ZEL_TRUE);
    auto nav = c.at(tree.path + "/one/a");
    auto target = c.folder();
    EXPECT_EQ(job->addObjectOnJob(nav.get(), target.get(), nullptr), ZEL_CAM_RC_OK);
    EXPECT_EQ(thrown<CamRetCode>([&] { job->close(nullptr, nullptr, nullptr); }), static_cast<CamRetCode>(42));
    EXPECT_TRUE(c.t.sink.has("error ArchinvingJob::addObjectOnJobWithClass(): Can't add object on archive"))
        << c.lines();
    EXPECT_EQ(c.server.count("create_queue_archive_class"), 1u);
    EXPECT_EQ(c.server.count("close_job"), 0u);
}

// A class that the sending job refuses without a throw (the job mode of its
// host neither 0 nor 4) leaves its sources out: every other class is still
// sent and the job closed, so what was sent is archived, but close returns
// the first refusal's code and logs it instead of reporting a success. The
// classes are gathered by one job of the Session and sent by another whose
// switch is on with a value other than 1, which leaves its mode unset: the
// mode is then asked per host (capacity 45).
TEST(ArchivingJobClasses, ARefusedClassIsReportedByCloseOnceTheOthersAreSent)
{
    Tree tree;
    tree.dir("one");
    tree.file("one/a", "a");
    tree.dir("two");
    tree.file("two/b", "b");
    const std::string refusedLine = "error ArchivingJob::close(): Storage classes not all sent";
    struct Case {
        const char* name;
        int64_t firstHost, secondHost;
        CamRetCode result;
        std::vector<std::string> sent; // the classes' sources, in order
    } cases[] = {
        {"first refused", 13, 12, ZEL_CAM_RC_ERR_PARAM, {"/two"}},
        {"second refused", 12, 13, ZEL_CAM_RC_ERR_PARAM, {"/one"}},
        {"both refused", 13, 13, ZEL_CAM_RC_ERR_PARAM, {}},
        {"none refused", 12, 12, ZEL_CAM_RC_OK, {"/one", "/two"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Connected c(scenario(kPlainCaps, R"("host_capacities": {"45": {"12": "0", "13": "1"}})"));
        auto gathering = c.job(0);
        gathering->setClassAutomatization(ZEL_TRUE);
        auto target = c.folder();
        for (const auto& [path, host] : {std::pair{"/one/a", k.firstHost}, std::pair{"/two/b", k.secondHost}}) {
            auto nav = c.at(tree.path + path);
            ASSERT_EQ(gathering->addObjectOnJob(nav.get(), target.get(), host, nullptr), ZEL_CAM_RC_OK) << c.lines();
        }
        ASSERT_EQ(c.server.count("create_queue_archive_class"), 0u);

        auto sending = c.job(-1);
        sending->setClassAutomatization(static_cast<ZEL_bool_t>(2));
        ASSERT_EQ(sending->getJobMode(), -1);
        CamRetCode rc = ZEL_CAM_RC_OK;
        EXPECT_NO_THROW(rc = sending->close(nullptr, nullptr, nullptr)) << c.lines();
        EXPECT_EQ(rc, k.result) << c.lines();
        EXPECT_EQ(c.t.sink.has(refusedLine), k.result != ZEL_CAM_RC_OK) << c.lines();

        const auto classes = c.changes("queue_archive_class");
        ASSERT_EQ(classes.size(), k.sent.size()) << c.lines();
        const auto adds = c.changes("archive_objects");
        ASSERT_EQ(adds.size(), k.sent.size());
        for (size_t i = 0; i < k.sent.size(); ++i) {
            EXPECT_EQ(text(classes[i]["I_SRC_FULL_PATH"]), drive(tree.path + k.sent[i]));
            EXPECT_EQ(text(classes[i]["H_NODE"]), "12");
            EXPECT_EQ(text(adds[i]["rows"][0]["QAC_NODE"]), text(classes[i]["QAC_NODE"]));
        }
        // the job is closed on the server after the classes, whatever came back
        EXPECT_EQ(c.server.count("close_job"), 1u);
        const auto methods = c.server.methods();
        const auto close = std::find(methods.begin(), methods.end(), "close_job");
        const auto lastAdd = std::find(methods.rbegin(), methods.rend(), "add_object_on_job_archive");
        ASSERT_NE(close, methods.end());
        if (lastAdd != methods.rend()) {
            EXPECT_GT(close - methods.begin(), (methods.rend() - lastAdd) - 1);
        }
    }
}

TEST(ArchivingJobAdd, OfflineFilesAndStubNamesArePassedOver)
{
    Tree tree;
    tree.dir("src");
    tree.file("src/old.vrs", "stub");
    tree.file("src/offline", "o");
    tree.file("src/plain", "p");
    // the offline bit (0x1000) of the stored attribute word, little-endian
    const std::string cmd = "setfattr -n user.zelfam.attrib -v 0x00100000 '" + tree.path + "/src/offline'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    // The server's word is kept from the light connection's reply only.
    struct Case {
        bool lws;
        int disableHsmCli;
        std::set<std::string> rows;
    } cases[] = {
        {false, 1, {"", "plain"}},
        {true, 0, {"", "plain"}},
        {true, 1, {"", "plain", "old.vrs", "offline"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.lws) + " " + std::to_string(k.disableHsmCli));
        Connected c(scenario(kPlainCaps, R"("server": {"disable_hsm_cli": )" + std::to_string(k.disableHsmCli) + "}"),
                    k.lws);
        auto job = c.job(0);
        const json rows = c.addRows(*job, tree.path + "/src");
        EXPECT_EQ(relativePaths(rows), k.rows);
        // offline data taken is read (recalled) for its digest
        for (const json& r : rows) {
            if (text(r["QAD_RELATIVE_DEST_PATH"]) == "offline") {
                EXPECT_EQ(text(r["I_DIGEST_VALUE"]), sha256(tree.path + "/src/offline"));
            }
        }
    }
}

// A FIFO, a socket or a device holds nothing the job can archive: it is
// never opened, goes to the exclusion list with a line naming it, and the
// rest of the tree is added; as the source itself, nothing is sent.
TEST(ArchivingJobAdd, PipesAndSocketsAreExcludedWithoutBeingOpened)
{
    Tree tree;
    tree.dir("src/d");
    tree.file("src/plain", "p");
    tree.file("src/d/inner", "i");
    ASSERT_EQ(mkfifo((tree.path + "/src/fifo").c_str(), 0600), 0);
    ASSERT_EQ(mknod((tree.path + "/src/d/sock").c_str(), S_IFSOCK | 0600, 0), 0);
    tree.link("src/tofifo", "fifo");
    // a file whose stored word holds the system bit is still a file
    tree.file("src/system", "s");
    ASSERT_EQ(system(("setfattr -n user.zelfam.attrib -v 0x04000000 '" + tree.path + "/src/system'").c_str()), 0);
    {
        Connected c(scenario(kPlainCaps));
        auto job = c.job(0);
        EXPECT_EQ(relativePaths(c.addRows(*job, tree.path + "/src")),
                  (std::set<std::string>{"", "plain", "system", "d", "d\\inner"}));
        // The FIFO and the link to it (named by the FIFO it leads to) are
        // told apart by their kind; the socket, which no one can open for
        // reading, is already refused by the access check.
        const std::string excluded = " is a pipe, a socket or a device: excluded";
        const std::string line = "warning ArchivingJob::_AddObjectRecursive(): " + drive(tree.path + "/src/fifo") + excluded;
        EXPECT_EQ(std::count(c.t.sink.lines.begin(), c.t.sink.lines.end(), line), 2) << c.lines();
        ASSERT_NE(job->getExclusionList(), nullptr);
        EXPECT_EQ(job->getExclusionList()->getCount(), 3u);
        EXPECT_EQ(job->getExcludedFileCount(), 0);
    }
    {
        Connected c(scenario(kPlainCaps));
        auto job = c.job(0);
        auto nav = c.at(tree.path + "/src/fifo");
        auto target = c.folder();
        EXPECT_EQ(job->addObjectOnJob(nav.get(), target.get(), nullptr), ZEL_CAM_RC_ERR_PERM) << c.lines();
        EXPECT_TRUE(c.changes("queue_archive_class").empty());
        EXPECT_TRUE(c.changes("archive_objects").empty());
        EXPECT_EQ(job->getExclusionList()->getCount(), 1u);
        EXPECT_TRUE(c.t.sink.has("warning ArchivingJob::addObjectOnJobAsync(): " + drive(tree.path + "/src/fifo") +
                                 " is a pipe, a socket or a device: excluded"))
            << c.lines();
    }
}

// A proxy rule over the source moves the class to the proxy's host, path
// and OS type and keeps the local pair as the origin; without a rule no
// origin column is sent. An origin node the 32-bit column cannot hold is
// refused before anything is sent.
TEST(ArchivingJobAdd, AProxyRuleFillsTheOriginColumns)
{
    Tree tree;
    tree.dir("src");
    tree.file("src/f", "f");
    const std::string proxies = R"("proxies": [{"ROOT_PATH": )" + json(drive(tree.path)).dump() +
                                R"(, "H_NODE_TARGET": 30, "ROOT_PATH_TARGET": "/data", "H_OS_TYPE_TARGET": 1}])";
    {
        Connected c(scenario(kPlainCaps, proxies));
        auto job = c.job(0);
        const json rows = c.addRows(*job, tree.path + "/src");
        EXPECT_EQ(relativePaths(rows), (std::set<std::string>{"", "f"}));
        const auto classes = c.changes("queue_archive_class");
        ASSERT_EQ(classes.size(), 1u) << c.lines();
        EXPECT_EQ(text(classes[0]["H_NODE"]), "30");
        EXPECT_EQ(text(classes[0]["Q_OS_TYPE"]), "1");
        EXPECT_EQ(text(classes[0]["I_NET_FULL_PATH"]), "/data/src");
        EXPECT_EQ(text(classes[0]["I_SRC_FULL_PATH"]), drive(tree.path + "/src"));
        EXPECT_EQ(text(classes[0]["H_NODE_ORIGIN"]), "12");
        EXPECT_EQ(text(classes[0]["Q_OS_TYPE_ORIGIN"]), "2");
    }
    {
        Connected c(scenario(kPlainCaps));
        auto job = c.job(0);
        c.addRows(*job, tree.path + "/src");
        const auto classes = c.changes("queue_archive_class");
        ASSERT_EQ(classes.size(), 1u);
        EXPECT_FALSE(classes[0].contains("H_NODE_ORIGIN"));
        EXPECT_FALSE(classes[0].contains("Q_OS_TYPE_ORIGIN"));
    }
    {
        // the local host's node above 2^31 - 1 becomes the origin
        std::string big = scenario(kPlainCaps, proxies);
        big.replace(big.find(R"("H_NODE": 12)"), 12, R"("H_NODE": 2147483648)");
        Connected c(big);
        auto job = c.job(0);
        auto nav = c.at(tree.path + "/src");
        auto target = c.folder();
        EXPECT_EQ(thrown<CamRetCode>([&] { job->addObjectOnJob(nav.get(), target.get(), nullptr); }), ZEL_CAM_RC_ERR_PARAM)
            << c.lines();
        EXPECT_TRUE(c.t.sink.has("error ArchinvingJob::createQueueArchiveClass(): origin host node out of range"))
            << c.lines();
        EXPECT_TRUE(c.changes("queue_archive_class").empty());
        EXPECT_TRUE(c.changes("archive_objects").empty());
    }
}

// The metadata criteria given with an add go with its request; a class
// automation job keeps its own copy, so the caller may delete its list at
// once and the criteria still go out at close.
TEST(ArchivingJobAdd, MetadataCriteriaGoWithTheAddAndTheCallersListIsCopied)
{
    Tree tree;
    tree.dir("src");
    tree.file("src/f", "f");
    auto criteria = [](const ZEL::Session* session) {
        auto list = std::make_unique<ZEL::MetadataList>(session);
        // a list keeps one value per criterion name
        for (const auto& [node, name, value] : {std::tuple<int64_t, const char*, const char*>{7, "Owner", "blue"},
                                                {8, "Tag", "a & <b>"}}) {
            CAMStr_Criterion r = CAMZero_Criterion;
            r.C_NODE = node;
            r.C_TYPE = 3;
            r.C_NAME = const_cast<char*>(name);
            r.CO_VALUE = const_cast<char*>(value);
            ZEL::Metadata m(&r);
            list->addMetadata(&m, ZEL_TRUE);
        }
        return list;
    };
    auto sent = [](const json& add) {
        std::vector<std::string> out;
        for (const json& k : add["criteria"])
            out.push_back(text(k["C_NODE"]) + "=" + text(k["CO_VALUE"]) + " op " + text(k["Opcode"]));
        return out;
    };
    const std::vector<std::string> expected{"7=blue op 1", "8=a & <b> op 1"};
    for (bool automation : {false, true}) {
        SCOPED_TRACE(automation);
        Connected c(scenario(kPlainCaps));
        auto job = c.job(0);
        if (automation)
            job->setClassAutomatization(ZEL_TRUE);
        auto nav = c.at(tree.path + "/src");
        auto target = c.folder();
        auto list = criteria(c.t.session);
        EXPECT_EQ(job->addObjectOnJob(nav.get(), target.get(), list.get()), ZEL_CAM_RC_OK) << c.lines();
        list.reset();
        if (automation) {
            EXPECT_TRUE(c.changes("archive_objects").empty());
            EXPECT_EQ(job->close(nullptr, nullptr, nullptr), ZEL_CAM_RC_OK) << c.lines();
        }
        const auto adds = c.changes("archive_objects");
        ASSERT_EQ(adds.size(), 1u) << c.lines();
        EXPECT_EQ(sent(adds[0]), expected);
    }
}

// A caller's metadata list whose second criterion cannot be read.
class BrokenMetadataList : public ZEL::IMetadataList {
public:
    uint64_t getCount() const override { return 3; }
    ZEL_bool_t exists(char const*) const override { return ZEL_FALSE; }
    ZEL::IMetadata* getMetadata(char const*, ZEL_bool_t, ZEL::ZEL_METADATA_TYPE, ZEL_bool_t, ZEL_bool_t) override
    {
        return nullptr;
    }
    ZEL::IMetadata* getMetadata(uint64_t index) const override
    {
        if (index != 0)
            throw ZEL_CAM_RC_ERR_NOT_FOUND;
        CAMStr_Criterion r = CAMZero_Criterion;
        r.C_NODE = 7;
        r.C_TYPE = 3;
        r.C_NAME = const_cast<char*>("Owner");
        r.CO_VALUE = const_cast<char*>("a value long enough to be a block of its own on the heap");
        return new ZEL::Metadata(&r);
    }
    void addMetadata(ZEL::IMetadata*, ZEL_bool_t) override {}
    void removeMetadata(char const*) override {}
    ZEL::IMetadata* createMetadata(char const*, ZEL::IListBox*, ZEL_bool_t) override { return nullptr; }
    ZEL::IMetadata* createMetadata(char const*, ZEL::ZEL_METADATA_TYPE, ZEL_bool_t) override { return nullptr; }
    ZEL::IMetadata* getMetadataByCNode(int64_t) const override { return nullptr; }
};

// A metadata list that fails while its criteria are copied stops the add
// before the objects are sent; its code goes on to the caller, and the
// criteria copied so far go back with the array that held them (the
// sanitizer build's leak check at exit finds nothing left of the tries).
TEST(ArchivingJobAdd, AMetadataListThatFailsWhileReadSendsNothingAndKeepsNothing)
{
    Tree tree;
    tree.dir("src");
    tree.file("src/f", "f");
    Connected c(scenario(kPlainCaps));
    auto job = c.job(0);
    auto target = c.folder();
    BrokenMetadataList broken;
    for (const std::string source : {"/src", "/src/f"}) {
        SCOPED_TRACE(source);
        auto nav = c.at(tree.path + source);
        EXPECT_EQ(thrown<CamRetCode>([&] { job->addObjectOnJob(nav.get(), target.get(), &broken); }),
                  ZEL_CAM_RC_ERR_NOT_FOUND);
    }
    EXPECT_TRUE(c.changes("archive_objects").empty()) << c.lines();
    // The job still adds with a list that reads.
    auto nav = c.at(tree.path + "/src/f");
    EXPECT_EQ(job->addObjectOnJob(nav.get(), target.get(), nullptr), ZEL_CAM_RC_OK) << c.lines();
    EXPECT_EQ(c.changes("archive_objects").size(), 1u);
}

// A platform's directory, browsed through the server: every entry it
// serves is recorded, joined with the platform's separator, with no digest
// and no local access check (a file this host could not read is taken: the
// platform's agent reads it). A navigator of another platform in the same
// job is refused before anything is sent.
TEST(ArchivingJobAdd, APlatformsDirectoryIsRecordedAsServed)
{
    Tree tree;
    tree.dir("served/src/d");
    tree.file("served/src/a", "a");
    tree.file("served/src/d/b", "bb");
    tree.file("served/src/closed", "000");
    fs::permissions(tree.path + "/served/src/closed", fs::perms::none);
    std::string model = scenario(kPlainCaps);
    const std::string platforms = R"(, {"H_NAME": "unix1", "H_NODE": 70, "H_HOST_TYPE": 1, "os_mask": 1,
         "browse": {"root": ROOT, "os_type": 1}},
        {"H_NAME": "unix2", "H_NODE": 71, "H_HOST_TYPE": 1, "os_mask": 1, "browse": {"root": ROOT, "os_type": 1}}])";
    std::string hosts = platforms;
    for (size_t at = hosts.find("ROOT"); at != std::string::npos; at = hosts.find("ROOT"))
        hosts.replace(at, 4, json(tree.path + "/served").dump());
    model.replace(model.find(R"("os_mask": 1}])"), 14, R"("os_mask": 1})" + hosts);
    Connected c(model);
    std::unique_ptr<ZEL::IArchivingPlatformList> list(c.t.session->getArchivingPlatformList());
    std::unique_ptr<ZEL::IArchivingPlatform> first(list->getArchivingPlatformByNode(70));
    std::unique_ptr<ZEL::IArchivingPlatform> second(list->getArchivingPlatformByNode(71));
    ASSERT_TRUE(first && second);
    std::unique_ptr<ZEL::IStorageNavigator> nav(c.t.session->getStorageNavigator(first.get(), "UNIX"));
    nav->cd("/src");
    auto target = c.folder();
    auto job = c.job(0);
    EXPECT_EQ(job->addObjectOnJob(nav.get(), target.get(), nullptr), ZEL_CAM_RC_OK) << c.lines();
    const auto classes = c.changes("queue_archive_class");
    ASSERT_EQ(classes.size(), 1u);
    EXPECT_EQ(text(classes[0]["H_NODE"]), "70");
    EXPECT_EQ(text(classes[0]["Q_OS_TYPE"]), "1");
    const auto adds = c.changes("archive_objects");
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(relativePaths(adds[0]["rows"]), (std::set<std::string>{"", "a", "closed", "d", "d/b"}));
    for (const json& r : adds[0]["rows"])
        EXPECT_EQ(text(r["I_DIGEST_VALUE"]), "<null>");
    EXPECT_EQ(job->getExclusionList()->getCount(), 0u);

    std::unique_ptr<ZEL::IStorageNavigator> other(c.t.session->getStorageNavigator(second.get(), "UNIX"));
    other->cd("/src");
    EXPECT_EQ(thrown<CamRetCode>([&] { job->addObjectOnJob(other.get(), target.get(), nullptr); }),
              ZEL_CAM_RC_ERR_NOT_SUPP)
        << c.lines();
    EXPECT_TRUE(c.t.sink.has(
        "error ArchivingJob::addObjectOnJob(): archiving from different platforms in the same job is not yet supported"))
        << c.lines();
    EXPECT_EQ(c.changes("queue_archive_class").size(), 1u);
    EXPECT_EQ(c.changes("archive_objects").size(), 1u);
}

} // namespace archivingjob_add_test
