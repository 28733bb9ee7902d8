// Storage navigators and their status: on this host through the file access
// layer (a tree made by the test, faults of the Windows layer), and on
// platforms browsed through the test SOAP server's browse trees (handles
// counted in its journal, hostile rows).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "session_fixture.h"
#include "zel/win/fault.h"
#include "zel/win/names.h"

namespace {

using camtest::ScenarioServer;
using camtest::SessionUnderTest;
using camtest::thrown;
using ZEL::IStorageNavigator;
using ZEL::IStorageObjectList;
using ZEL::IStorageStat;
using ZEL::StorageNavigator;
using ZEL::StorageStat;

// A scratch directory, removed with the test.
struct Scratch {
    // mkdtemp replaces the trailing XXXXXX in place, so the template must sit in a writable array;
    // on failure the constructor throws, so no test ever runs without its tree.
    Scratch()
    {
        char dir[] = "/tmp/camcppnavXXXXXX";
        if (mkdtemp(dir) == nullptr)
            throw std::runtime_error("mkdtemp");
        path = dir;
    }
    ~Scratch()
    {
        // The whole tree goes through a shell rm -rf with the path in single quotes; the result is
        // discarded, and the (void)! form keeps an unused-result warning quiet.
        std::string cmd = "rm -rf '" + path + "'";
        (void)!system(cmd.c_str());
    }
    // The temporary ofstream is destroyed at the end of the statement, so the file is closed and
    // complete before the next line runs; an empty content still creates an empty file, and an
    // existing file is truncated.
    void file(const std::string& name, const std::string& content = "") const
    {
        std::ofstream(path + "/" + name) << content;
    }
    // The parent must already exist and the result is not checked, so tests create a directory
    // before any file inside it.
    void dir(const std::string& name) const { mkdir((path + "/" + name).c_str(), 0755); }
    // The target is stored as given, so a relative target such as "f" resolves inside the tree's
    // own directory; a target that does not exist gives a dangling link.
    void link(const std::string& name, const std::string& target) const
    {
        (void)!symlink(target.c_str(), (path + "/" + name).c_str());
    }
    // The absolute directory mkdtemp made; every helper joins names below it with '/'.
    std::string path;
};

// A Linux absolute path in the drive form the navigator takes (names are
// plain ASCII here).
std::string drive(const std::string& linux)
{
    std::u16string out;
    // A failed conversion only fails the expectation: the function still returns whatever out
    // holds.
    EXPECT_EQ(win::UnmapPath(linux, out), 0u) << linux;
    // Each char16_t is narrowed to one char, which keeps only ASCII names intact.
    return std::string(out.begin(), out.end());
}

// The names of a listing, in its order.
std::vector<std::string> names(IStorageObjectList& list)
{
    std::vector<std::string> out;
    for (uint64_t i = 0; i < list.getCount(); ++i) {
        // Each getObject hands out a new navigator that the caller owns; it is freed at the end of
        // the iteration.
        std::unique_ptr<IStorageNavigator> e(list.getObject(i));
        // The entry's name is the last element of its storage path, reached through the concrete
        // StorageNavigator.
        out.push_back(dynamic_cast<StorageNavigator*>(e.get())->getStoragePath().getLastElement().pwd());
    }
    // The names come back sorted by byte value, not in listing order: " " sorts before "  lead" as
    // its prefix, and "  lead" before "lead" because a blank is below 'l'; capitals such as "File"
    // sort before "dir1".
    std::sort(out.begin(), out.end());
    return out;
}

bool isDirectoryEntry(IStorageNavigator& e)
{
    // ls lists below directories only: an entry's listing is empty unless
    // the listing saw a directory (the entries below are then real ones).
    std::unique_ptr<IStorageObjectList> below(e.ls());
    // Tests that use this put a file into each directory first, so a real directory lists at least
    // one entry.
    return below->getCount() > 0;
}

// ---- Host mode -------------------------------------------------------------------

class HostNavigator : public ::testing::Test {
protected:
    // Host mode needs no platforms, so the server is given an empty host list. Members are built
    // in declaration order: tree, then server, then the session t, and destroyed in reverse.
    HostNavigator() : server(R"({"hosts": []})"), t(server) {}
    // Faults left armed by a failing test are cleared here, so they cannot reach the next test.
    ~HostNavigator() override { win::ClearFaults(); }

    // Each call makes a fresh primary navigator and moves it with cd to the drive form of the
    // Linux path.
    std::unique_ptr<IStorageNavigator> at(const std::string& linux)
    {
        std::unique_ptr<IStorageNavigator> nav(t.session->getPrimaryStorageNavigator());
        nav->cd(drive(linux).c_str());
        return nav;
    }

    Scratch tree;
    ScenarioServer server;
    SessionUnderTest t;
};

TEST_F(HostNavigator, PrimaryNavigatorStandsOnTheCurrentDirectoryInDriveForm)
{
    // getcwd fails rather than truncate when the path does not fit, which the ASSERT catches.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::unique_ptr<IStorageNavigator> nav(t.session->getPrimaryStorageNavigator());
    // The sink records each log line as its level, a blank and the text; has() checks for an exact
    // line.
    EXPECT_TRUE(t.sink.has("debug Session::getPrimaryStorageNavigator()"));
    EXPECT_STREQ(nav->getFullPath(), drive(cwd).c_str());
    EXPECT_EQ(nav->getType(), ZEL::ZEL_BROWSE_TYPE_HOST);
    auto* n = dynamic_cast<StorageNavigator*>(nav.get());
    EXPECT_EQ(n->getOsType(), ZEL::ZEL_OS_TYPE_WINDOWS);
    // A host navigator has no platform: its node stays unset and its platform pointer null.
    EXPECT_EQ(n->getPlatformNode(), CAM_UNSET_LONG);
    EXPECT_EQ(n->getArchivingPlatform(), nullptr);
    EXPECT_EQ(n->getStoragePath().getType(), ZEL::PATH_TYPE_WINDOWS);
    EXPECT_EQ(n->toString(), std::string("StorageNavigator( PATH=") + drive(cwd) + " )");
}

TEST_F(HostNavigator, EntriesJoinTheirNamesVerbatim)
{
    // A name of leading blanks names itself, not "lead" (another object).
    tree.dir("d");
    tree.file("d/  lead", "x");
    tree.file("d/lead", "yy");
    tree.dir("d/ ");
    std::unique_ptr<IStorageNavigator> nav = at(tree.path + "/d");
    std::unique_ptr<IStorageObjectList> list(nav->ls());
    EXPECT_EQ(names(*list), (std::vector<std::string>{" ", "  lead", "lead"}));
    std::unique_ptr<IStorageNavigator> lead(list->getObject("  lead"));
    // The entry's full path is the parent's drive path joined with a backslash and the name,
    // blanks kept.
    EXPECT_EQ(std::string(lead->getFullPath()), drive(tree.path) + "\\d\\  lead");
    std::unique_ptr<IStorageStat> st(lead->getStorageStat(false));
    // Size 1 is the "x" written to "  lead"; "lead" holds two bytes, so this tells the two objects
    // apart.
    EXPECT_EQ(st->getOsSize(), 1u);
    EXPECT_STREQ(st->getDisplayName(), "  lead");
    EXPECT_STREQ(st->getFsName(), "  lead");
    // The blank directory is a directory of its own, empty, not "d" again.
    std::unique_ptr<IStorageNavigator> blank(list->getObject(" "));
    std::unique_ptr<IStorageObjectList> below(blank->ls());
    // The blank-named directory is empty, so a count of 0 shows that its listing did not fall back
    // to "d", which holds three entries.
    EXPECT_EQ(below->getCount(), 0u);
    EXPECT_EQ(std::string(blank->getFullPath()), drive(tree.path) + "\\d\\ ");
}

TEST_F(HostNavigator, FileEntryListsNothingWithoutAFileCall)
{
    tree.file("f", "1");
    tree.dir("sub");
    tree.file("sub/x");
    std::unique_ptr<IStorageNavigator> nav = at(tree.path);
    std::unique_ptr<IStorageObjectList> list(nav->ls());
    std::unique_ptr<IStorageNavigator> file(list->getObject("f"));
    // Armed on the listing calls: a file entry's ls leaves them armed, as the
    // directory's ls that follows shows.
    win::InjectFault("FindFirstFileExW", 5, 0, 1);
    win::InjectFault("FindFirstFileW", 5, 0, 1);
    // The file entry's listing is empty and, as the next listing shows, never made either armed
    // call.
    std::unique_ptr<IStorageObjectList> none(file->ls());
    EXPECT_EQ(none->getCount(), 0u);
    std::unique_ptr<IStorageNavigator> sub(list->getObject("sub"));
    // thrown returns an empty value when the lambda did not throw a FamRetCode, and the thrown
    // code otherwise.
    auto rc = thrown<FamRetCode>([&] { std::unique_ptr<IStorageObjectList> l(sub->ls()); });
    ASSERT_TRUE(rc.has_value()) << "the armed fault was used before";
    EXPECT_TRUE(t.sink.has("error StorageNavigator::ls(): List directory failed"));
    // With the faults cleared the same listing succeeds, which shows that the failure came from
    // the armed fault.
    win::ClearFaults();
    std::unique_ptr<IStorageObjectList> again(sub->ls());
    EXPECT_EQ(names(*again), std::vector<std::string>{"x"});
}

TEST_F(HostNavigator, LockedEntryIsListedAsAFileAndOtherStatFailuresEndTheListing)
{
    tree.dir("a");
    tree.dir("b");
    std::unique_ptr<IStorageNavigator> nav = at(tree.path);
    // The quick status of each entry reads the directory entry's attributes:
    // a sharing violation (32) is the file access layer's 19.
    struct Case {
        win::DWORD error;
        bool fails;
    } cases[] = {{32, false}, {5, true}};
    for (const Case& k : cases) {
        // Sink lines are cleared so that has() sees only the lines of this case.
        t.sink.lines.clear();
        // The fault is armed on the attribute read that each entry's quick status makes during the
        // listing.
        win::InjectFault("GetFileAttributesExW", k.error, 0, 1);
        std::unique_ptr<IStorageObjectList> list;
        auto rc = thrown<FamRetCode>([&] { list.reset(nav->ls()); });
        // Cleared at once, so the isDirectoryEntry listings below run without the fault.
        win::ClearFaults();
        if (k.fails) {
            ASSERT_TRUE(rc.has_value()) << k.error;
            EXPECT_NE(*rc, 0u);
            EXPECT_TRUE(t.sink.has("error StorageNavigator::ls(): Could not get object's stat"));
            continue;
        }
        // The thrown code is streamed only when the assertion fails, that is, when rc holds a
        // value.
        ASSERT_FALSE(rc.has_value()) << k.error << " threw " << *rc;
        ASSERT_EQ(list->getCount(), 2u);
        int directories = 0;
        for (uint64_t i = 0; i < 2; ++i) {
            std::unique_ptr<IStorageNavigator> e(list->getObject(i));
            // A file "inside" is put into each listed directory, so a real directory's listing has
            // one entry; the entry's own name builds the path.
            tree.file(std::string(dynamic_cast<StorageNavigator*>(e.get())->getStoragePath().getLastElement().pwd()) +
                      "/inside");
            directories += isDirectoryEntry(*e);
        }
        // Both "a" and "b" are directories, yet only one reads as one: the entry whose status met
        // the fault is listed as no directory.
        EXPECT_EQ(directories, 1) << "the locked entry reads as no directory";
    }
}

TEST_F(HostNavigator, StatOfNullIsTheOwnPathAndOfNothingThrows5)
{
    tree.file("f", "abc");
    std::unique_ptr<IStorageNavigator> nav = at(tree.path + "/f");
    // A null path gives the status of the navigator's own path; with follow set, the file's three
    // bytes "abc" give size 3.
    std::unique_ptr<IStorageStat> own(nav->stat(nullptr, true));
    EXPECT_STREQ(own->getFsFullPath(), drive(tree.path + "/f").c_str());
    EXPECT_EQ(own->getOsSize(), 3u);
    EXPECT_TRUE(t.sink.has("debug StorageNavigator::stat()"));
    // The stat of a missing object throws 5 before anything is returned, so the delete only runs
    // when no exception comes.
    auto rc = thrown<FamRetCode>([&] { delete nav->stat(drive(tree.path + "/none").c_str(), false); });
    ASSERT_TRUE(rc.has_value());
    EXPECT_EQ(*rc, 5u);
    EXPECT_TRUE(t.sink.has("error StorageStat(): Could not get object's stat !"));
}

TEST_F(HostNavigator, StubNameRuleMarksRegularFilesOnly)
{
    struct Case {
        const char* name;
        bool directory;
        bool offline;
    } cases[] = {{"a.vrs", false, true},     {"b.VRS_", false, true}, {"c.vrsx", false, true},
                 {"x.Vrs", false, true},     {"d.vrs.txt", false, false}, {"e.vrs", true, false},
                 {"vrs", false, false},      {".vrs", false, true},   {"f.vr", false, false}};
    for (const Case& k : cases) {
        if (k.directory)
            tree.dir(k.name);
        else
            tree.file(k.name);
        // Each case creates its own object in the same tree; names are unique, so the cases do not
        // disturb each other.
        std::unique_ptr<IStorageNavigator> nav = at(tree.path + "/" + k.name);
        std::unique_ptr<IStorageStat> st(nav->getStorageStat(false));
        uint32_t attributes = dynamic_cast<StorageStat*>(st.get())->getAttributes();
        // Only the bit 0x1000 is checked, the one the table calls offline; on failure all
        // attributes are printed in hex.
        EXPECT_EQ((attributes & 0x1000) != 0, k.offline) << k.name << " 0x" << std::hex << attributes;
    }
}

TEST_F(HostNavigator, CurrentDirectoryRemovedGivesTheEmptyPath)
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    tree.dir("gone");
    // The process moves into a directory that is then removed, so reading the current directory
    // fails while the navigator is built.
    ASSERT_EQ(chdir((tree.path + "/gone").c_str()), 0);
    rmdir((tree.path + "/gone").c_str());
    std::unique_ptr<IStorageNavigator> nav(t.session->getPrimaryStorageNavigator());
    // The old working directory comes back before the checks, so a failed expectation leaves no
    // removed cwd behind for later tests.
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_TRUE(t.sink.has("error StorageNavigator(Session*): Cannot not get current dir"));
    // The navigator is still made, with an empty path, and a later cd gives it a working path
    // again.
    EXPECT_STREQ(nav->getFullPath(), "");
    nav->cd(drive(tree.path).c_str());
    EXPECT_STREQ(nav->getFullPath(), drive(tree.path).c_str());
}

TEST_F(HostNavigator, NullPathToEitherStatusIsRefusedWithoutAFileCall)
{
    // The attribute read stays armed through both constructions: had either reached it, the fault
    // would have ended it with a file error instead of ERR_PARAM.
    win::InjectFault("GetFileAttributesExW", 5, 0, -1);
    auto host = thrown<CamRetCode>([&] { StorageStat s(t.session, nullptr, true); });
    auto remote = thrown<CamRetCode>([&] {
        // The longer form builds a status from given fields for the platform browse type, still
        // with a null path.
        StorageStat s(t.session, nullptr, false, ZEL::ZEL_OBJECT_FILE, nullptr, 0, 0, 1,
                      ZEL::ZEL_BROWSE_TYPE_PLATFORM, 0);
    });
    // Cleared before the checks, so a failed expectation leaves no fault armed.
    win::ClearFaults();
    EXPECT_EQ(host, ZEL_CAM_RC_ERR_PARAM);
    EXPECT_EQ(remote, ZEL_CAM_RC_ERR_PARAM);
}

TEST_F(HostNavigator, LinksFollowedOrNot)
{
    tree.dir("sub");
    tree.file("f", "12345");
    tree.link("lf", "f");
    tree.link("ld", "sub");
    tree.link("dang", "nothing");
    struct Case {
        const char* name;
        bool follow;
        FamObjType type;
        ZEL::ZEL_OBJECT zel;
        uint64_t size;
        const char* target;  // null: none
        const char* full;    // relative to the tree
    } cases[] = {
        {"lf", false, 3, ZEL::ZEL_OBJECT_SYMLINK, 0, "f", "lf"},
        {"lf", true, 1, ZEL::ZEL_OBJECT_FILE, 5, nullptr, "f"},
        {"ld", false, 3, ZEL::ZEL_OBJECT_SYMLINK, 0, "sub", "ld"},
        {"ld", true, 2, ZEL::ZEL_OBJECT_DIR, 0, nullptr, "sub"},
        {"dang", false, 3, ZEL::ZEL_OBJECT_SYMLINK, 0, "nothing", "dang"},
    };
    for (const Case& k : cases) {
        std::unique_ptr<IStorageNavigator> nav = at(tree.path + "/" + k.name);
        std::unique_ptr<IStorageStat> st(nav->getStorageStat(k.follow));
        EXPECT_EQ(st->getType(), k.type) << k.name;
        EXPECT_EQ(st->getZelObjectType(), k.zel) << k.name;
        EXPECT_EQ(st->getOsSize(), k.size) << k.name;
        if (k.target) {
            // The target is compared as stored, relative, exactly as Scratch::link wrote it.
            EXPECT_STREQ(st->getSymlinkTarget(), k.target) << k.name;
        } else {
            EXPECT_EQ(st->getSymlinkTarget(), nullptr) << k.name;
        }
        EXPECT_STREQ(st->getFsFullPath(), drive(tree.path + "/" + k.full).c_str()) << k.name;
    }
    // getObjectType follows the link: "ld" reads as the directory it points at.
    EXPECT_EQ(at(tree.path + "/ld")->getObjectType(), ZEL::ZEL_OBJECT_DIR);
    // For the dangling link getObjectType throws a FamRetCode, since there is nothing for it to
    // reach.
    auto rc = thrown<FamRetCode>([&] { at(tree.path + "/dang")->getObjectType(); });
    EXPECT_TRUE(rc.has_value());
}

// A Linux path is no drive-form path: its listing fails.
TEST_F(HostNavigator, LinuxPathIsNoHostPath)
{
    std::unique_ptr<IStorageNavigator> nav(t.session->getPrimaryStorageNavigator());
    // cd is given the plain Linux path, not the drive form that at() would build.
    nav->cd(tree.path.c_str());
    // The stored full path holds no '/' at all, and listing that path fails.
    EXPECT_EQ(std::string(nav->getFullPath()).find('/'), std::string::npos) << nav->getFullPath();
    auto rc = thrown<FamRetCode>([&] { delete nav->ls(); });
    EXPECT_TRUE(rc.has_value());
    EXPECT_TRUE(t.sink.has("error StorageNavigator::ls(): List directory failed"));
}

// ---- Remote mode -----------------------------------------------------------------

// The rows of the longest hostile listing: fewer under the sanitizers.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t kManyRows = 10000;
#else
// This row count is used both for the "/many" listing's repeat and for the count
// HostileRowsAreAnswers expects.
constexpr uint64_t kManyRows = 100000;
#endif

// Platforms with browse trees: 70 a Unix one (host type 1), 71 a Windows
// one of host type 32, 72 allowing no browse, 73 answering OS type 3, 74
// without "ROOT", 75 sending the client to 70, 76 to a node that is none,
// 77 with hostile listings, 78 of host type 4.
std::string scenario(const std::string& root)
{
    // 100000 'p' characters, which later replace each "BIG" in the scenario text.
    const std::string big(100000, 'p');
    std::string s = R"({"hosts": [
      {"H_NAME": "unix1", "H_NODE": 70, "H_HOST_TYPE": 1, "os_mask": 1,
       "browse": {"root": "@TREE@", "os_type": 1}},
      {"H_NAME": "win32", "H_NODE": 71, "H_HOST_TYPE": 32, "os_mask": 2,
       "browse": {"root": "@TREE@", "os_type": 2}},
      {"H_NAME": "closed", "H_NODE": 72, "H_HOST_TYPE": 1, "os_mask": 0, "browse": {"root": "@TREE@"}},
      {"H_NAME": "os3", "H_NODE": 73, "H_HOST_TYPE": 1, "os_mask": 1, "browse": {"root": "@TREE@", "os_type": 3}},
      {"H_NAME": "noroot", "H_NODE": 74, "H_HOST_TYPE": 1, "os_mask": 1,
       "browse": {"root": "@TREE@", "omit": ["ROOT"]}},
      {"H_NAME": "pool", "H_NODE": 75, "H_HOST_TYPE": 1, "os_mask": 1, "browse": {"root": "@TREE@", "redirect": 70}},
      {"H_NAME": "lost", "H_NODE": 76, "H_HOST_TYPE": 1, "os_mask": 1, "browse": {"root": "@TREE@", "redirect": 99}},
      {"H_NAME": "hostile", "H_NODE": 77, "H_HOST_TYPE": 1, "os_mask": 1,
       "browse": {"root": "@TREE@", "os_type": 1, "listings": {
         "/nil": {"rows": [{"TYPE": 1, "LIKE_DIR": 0, "FAM_TYPE": 3}]},
         "/long": {"rows": [{"TYPE": 1, "LIKE_DIR": 0, "BR_FULLPATH": "br:/BIG", "LINK_TARGET": "BIG"}]},
         "/text": {"rows": [{"TYPE": "file", "LIKE_DIR": 0, "SIZE": "big", "BR_FULLPATH": "br:/t"}]},
         "/many": {"rows": [{"TYPE": 1, "LIKE_DIR": 0, "BR_FULLPATH": "br:/m", "SIZE": 7}], "repeat": MANY}}}},
      {"H_NAME": "type4", "H_NODE": 78, "H_HOST_TYPE": 4, "os_mask": 1, "browse": {"root": "@TREE@"}}
    ]})";
    // The search goes on after the inserted root, so a root that itself contained "@TREE@" would
    // not be replaced again.
    for (size_t at = s.find("@TREE@"); at != std::string::npos; at = s.find("@TREE@", at + root.size()))
        s.replace(at, 6, root);
    // "MANY" appears once in the text, as the repeat count of "/many".
    s.replace(s.find("MANY"), 4, std::to_string(kManyRows));
    // Both "BIG" marks, in BR_FULLPATH and LINK_TARGET, become the long run; the search skips past
    // each inserted run.
    for (size_t at = s.find("BIG"); at != std::string::npos; at = s.find("BIG", at + big.size()))
        s.replace(at, 3, big);
    return s;
}

class RemoteNavigator : public ::testing::Test {
protected:
    // makeTree runs inside the server's initializer and fills the tree; this works because tree is
    // declared before server and so is already built.
    RemoteNavigator() : server(makeTree()), t(server)
    {
        // The session must be connected before it can hand out the platform list.
        t.connect();
        platforms.reset(t.session->getArchivingPlatformList());
    }

    std::string makeTree()
    {
        tree.dir("dir1");
        tree.dir("dir2");
        tree.file("dir1/inner", "1234");
        tree.file("File", "abc");
        tree.link("lnk", "File");
        return scenario(tree.path);
    }

    std::unique_ptr<ZEL::IArchivingPlatform> platform(int64_t node)
    {
        // The caller owns the returned platform.
        return std::unique_ptr<ZEL::IArchivingPlatform>(platforms->getArchivingPlatformByNode(node));
    }

    // The navigator keeps a plain pointer to its platform: the fixture
    // keeps every platform it opened alive to the end.
    std::unique_ptr<IStorageNavigator> open(int64_t node, const char* os = "UNIX")
    {
        // Each platform opened here is kept to the end of the test, after every navigator that
        // points to it.
        kept.push_back(platform(node));
        return std::unique_ptr<IStorageNavigator>(t.session->getStorageNavigator(kept.back().get(), os));
    }

    // opened() and closed() count br_open and br_close calls in the server's journal; tests
    // compare them to check that every handle was closed.
    size_t opened() const { return server.count("br_open"); }
    size_t closed() const { return server.count("br_close"); }

    Scratch tree;
    ScenarioServer server;
    SessionUnderTest t;
    std::unique_ptr<ZEL::IArchivingPlatformList> platforms;
    std::vector<std::unique_ptr<ZEL::IArchivingPlatform>> kept;
};

TEST_F(RemoteNavigator, OsTypeTextsAndTheirParameter)
{
    struct Case {
        const char* text;
        const char* param;  // as the journal writes it
    } cases[] = {{"UNIX", R"(["param1", "xsd:string", "1"])"},
                 {"Windows", R"(["param1", "xsd:string", "2"])"},
                 {"unix", R"(["param1", "xsd:string", "1"])"},
                 {nullptr, R"(["param1", "nil"])"}};
    for (const Case& k : cases) {
        size_t before = opened();
        {
            std::unique_ptr<IStorageNavigator> nav = open(70, k.text);
            EXPECT_EQ(nav->getType(), ZEL::ZEL_BROWSE_TYPE_PLATFORM);
            EXPECT_EQ(dynamic_cast<StorageNavigator*>(nav.get())->getOsType(), ZEL::ZEL_OS_TYPE_UNIX);
        }
        // Each navigator sends exactly one br_open, and its parameters are read from the last
        // journal entry.
        ASSERT_EQ(opened(), before + 1);
        std::string request = server.requests("br_open").back();
        EXPECT_NE(request.find(k.param), std::string::npos) << request;
        // A platform of host type 1 opens with browse type 2.
        EXPECT_NE(request.find(R"(["brType", "xsd:int", "2"])"), std::string::npos) << request;
    }
    EXPECT_TRUE(t.sink.has("debug Session::getPrimaryStorageNavigator(IArchivingPlatform*)"));
    // The journal size before the refused call: "linux" is refused without any call to the server.
    size_t before = server.journal().size();
    auto rc = thrown<CamRetCode>([&] { open(70, "linux"); });
    EXPECT_EQ(rc, ZEL_CAM_RC_ERR_PARAM);
    EXPECT_TRUE(t.sink.has("error Session::getStorageNavigator: OsType not supported"));
    EXPECT_EQ(server.journal().size(), before);
    // Every handle opened by the loop was closed as its navigator was destroyed.
    EXPECT_EQ(opened(), closed());
    EXPECT_TRUE(server.errors().empty()) << server.errors().front();
}

TEST_F(RemoteNavigator, CdLsAndStatusOfEachEntry)
{
    std::unique_ptr<IStorageNavigator> nav = open(70);
    auto* n = dynamic_cast<StorageNavigator*>(nav.get());
    EXPECT_STREQ(nav->getFullPath(), "/");
    EXPECT_EQ(nav->getObjectType(), ZEL::ZEL_OBJECT_ROOT);
    EXPECT_EQ(n->getStoragePath().getType(), ZEL::PATH_TYPE_UNIX);
    EXPECT_EQ(n->getPlatformNode(), 70);
    EXPECT_EQ(n->toString(), "StorageNavigator( PATH=/ )");
    std::unique_ptr<IStorageObjectList> list(nav->ls());
    // Sorted by bytes, so the capital "File" comes first.
    EXPECT_EQ(names(*list), (std::vector<std::string>{"File", "dir1", "dir2", "lnk"}));
    struct Case {
        const char* name;
        ZEL::ZEL_OBJECT type;
        FamObjType fam;
        uint64_t size;
        const char* target;
        bool directory;
    } cases[] = {{"File", ZEL::ZEL_OBJECT_FILE, 1, 3, nullptr, false},
                 {"dir1", ZEL::ZEL_OBJECT_DIR, 2, 0, nullptr, true},
                 {"lnk", ZEL::ZEL_OBJECT_SYMLINK, 3, 0, "File", false}};
    for (const Case& k : cases) {
        std::unique_ptr<IStorageNavigator> e(list->getObject(k.name));
        auto* en = dynamic_cast<StorageNavigator*>(e.get());
        EXPECT_EQ(e->getObjectType(), k.type) << k.name;
        EXPECT_EQ(en->getOsType(), ZEL::ZEL_OS_TYPE_UNIX) << k.name;
        EXPECT_EQ(en->getPlatformNode(), 70) << k.name;
        EXPECT_EQ(std::string(e->getFullPath()), std::string("/") + k.name);
        std::unique_ptr<IStorageStat> st(e->getStorageStat(false));
        struct stat ls;
        // lstat, not stat, so the link's own time is compared with the unfollowed status.
        ASSERT_EQ(lstat((tree.path + "/" + k.name).c_str(), &ls), 0);
        EXPECT_EQ(st->getType(), k.fam) << k.name;
        EXPECT_EQ(st->getZelObjectType(), k.type) << k.name;
        EXPECT_EQ(st->getOsSize(), k.size) << k.name;
        // The time is in microseconds: 12 s and 345678901 ns give 12 * 1000000 + 345678 =
        // 12345678.
        EXPECT_EQ(st->getOsMTime(), static_cast<uint64_t>(ls.st_mtim.tv_sec) * 1000000 + ls.st_mtim.tv_nsec / 1000)
            << k.name;
        EXPECT_STREQ(st->getDisplayName(), k.name);
        if (k.target) {
            EXPECT_STREQ(st->getSymlinkTarget(), k.target);
        } else {
            EXPECT_EQ(st->getSymlinkTarget(), nullptr);
        }
        if (k.target) {
            // Followed, a link's status names its target as its full path.
            std::unique_ptr<IStorageStat> followed(e->getStorageStat(true));
            // The followed full path is the link's target as stored, "File", not an absolute path.
            EXPECT_STREQ(followed->getFsFullPath(), k.target);
        }
        std::unique_ptr<IStorageObjectList> below(e->ls());
        // Only dir1 is checked as a directory, and it lists its one file "inner"; the file and the
        // link list nothing.
        EXPECT_EQ(below->getCount(), k.directory ? 1u : 0u) << k.name;
    }
    // cd to a directory and list it.
    nav->cd("/dir1");
    EXPECT_STREQ(nav->getFullPath(), "/dir1");
    // The global path puts "global:" before the path on host.
    EXPECT_STREQ(n->getGlobalPath(), "global:/dir1");
    EXPECT_EQ(nav->getObjectType(), ZEL::ZEL_OBJECT_DIR);
    std::unique_ptr<IStorageObjectList> inner(nav->ls());
    EXPECT_EQ(names(*inner), std::vector<std::string>{"inner"});
    // A remote navigator refuses stat; the log line names the host browse type even so.
    auto refused = thrown<CamRetCode>([&] { delete nav->stat(nullptr, false); });
    EXPECT_EQ(refused, ZEL_CAM_RC_ERR_NOT_SUPP);
    EXPECT_TRUE(t.sink.has("error StorageNavigator::stat(): Method not supported for ZEL_BROWSE_TYPE_HOST"));
    EXPECT_TRUE(nav->isPathAccessibleByZEL());
    // Lists and the navigator are released in this order so that the closing count covers every
    // handle.
    list.reset();
    inner.reset();
    nav.reset();
    EXPECT_EQ(opened(), closed());
    EXPECT_TRUE(server.errors().empty()) << server.errors().front();
}

TEST_F(RemoteNavigator, ListedDirectoriesOpenTheirOwnHandleFilesShareTheParents)
{
    std::unique_ptr<IStorageNavigator> nav = open(70);
    std::unique_ptr<IStorageObjectList> list(nav->ls());
    // The navigator has one handle, and each of the two listed directories, dir1 and dir2, opens
    // one of its own.
    EXPECT_EQ(opened(), 3u) << "the navigator and its two directories";
    std::unique_ptr<IStorageNavigator> file(list->getObject("File"));
    // The clone, built from the navigator, shares the parent's handle instead of opening one.
    std::unique_ptr<IStorageNavigator> clone(new StorageNavigator(dynamic_cast<StorageNavigator*>(nav.get())));
    list.reset();
    // Releasing the list closes the two directory handles it held.
    EXPECT_EQ(closed(), 2u) << "the directories' handles went with the list";
    nav.reset();
    EXPECT_EQ(closed(), 2u) << "the clone and the file entry still hold the parent's handle";
    clone.reset();
    EXPECT_EQ(closed(), 2u);
    file.reset();
    // The parent's handle closes only after its last holder, the file entry, is gone.
    EXPECT_EQ(closed(), 3u);
    EXPECT_TRUE(server.errors().empty()) << server.errors().front();
}

TEST_F(RemoteNavigator, NoCloseAfterDisconnect)
{
    std::unique_ptr<IStorageNavigator> nav = open(70);
    // After disconnect the navigator's release sends no br_close at all.
    t.session->disconnect();
    nav.reset();
    EXPECT_EQ(opened(), 1u);
    EXPECT_EQ(closed(), 0u);
}

TEST_F(RemoteNavigator, CdThatTheServerCannotTranslateOrStat)
{
    std::unique_ptr<IStorageNavigator> nav = open(70);
    auto* n = dynamic_cast<StorageNavigator*>(nav.get());
    // The server cannot translate a relative path: cd throws a server error with mark #1.
    auto rc = thrown<CamRetCode>([&] { nav->cd("relative"); });
    EXPECT_EQ(rc, ZEL_CAM_RC_ERR_SERVER);
    EXPECT_TRUE(t.sink.has("error StorageNavigator::cd(): Could not set object path #1"));
    // The path is stored even though the cd failed.
    EXPECT_STREQ(nav->getFullPath(), "relative");
    // A path the server cannot stat fails at the second step, mark #2.
    rc = thrown<CamRetCode>([&] { nav->cd("/none"); });
    EXPECT_EQ(rc, ZEL_CAM_RC_ERR_SERVER);
    EXPECT_TRUE(t.sink.has("error StorageNavigator::cd(): Could not set object path #2"));
    // A link's target stays when the next object's row carries none.
    nav->cd("/lnk");
    std::unique_ptr<IStorageStat> link(nav->getStorageStat(false));
    EXPECT_STREQ(link->getSymlinkTarget(), "File");
    nav->cd("/File");
    // The file is marked as a link by hand, and its status then shows the target "File" kept from
    // the link visited before, as the next object's row carries none.
    n->setFamTypeOnHost(3);
    std::unique_ptr<IStorageStat> after(nav->getStorageStat(false));
    EXPECT_STREQ(after->getSymlinkTarget(), "File");
    // No translation calls were made, because cd stores the path on host directly.
    EXPECT_EQ(server.count("br_brpath_to_path"), 0u) << "cd gives the path on host";
}

TEST_F(RemoteNavigator, FullPathIsAskedOncePerNavigator)
{
    std::unique_ptr<IStorageNavigator> nav = open(70);
    std::unique_ptr<IStorageObjectList> list(nav->ls());
    for (int i = 0; i < 3; ++i) {
        nav->getFullPath();
        // exists compares whole names with case kept: "DIR2" and "dir" are both absent.
        EXPECT_EQ(list->exists("dir2"), ZEL_TRUE);
        EXPECT_EQ(list->exists("DIR2"), ZEL_FALSE);
        EXPECT_EQ(list->exists("dir"), ZEL_FALSE);
    }
    // One translation for the navigator and one per entry, although getFullPath and exists ran
    // three times each: each navigator asks once and keeps the answer.
    EXPECT_EQ(server.count("br_brpath_to_path"), 1u + list->getCount());
    auto rc = thrown<FamRetCode>([&] { delete list->getObject("file"); });
    // A missing name and an index past the end both throw 5; index 4 is out of range for the four
    // entries.
    EXPECT_EQ(rc, 5u);
    EXPECT_TRUE(t.sink.has("error StorageObjectList::getObject(): Object not found"));
    rc = thrown<FamRetCode>([&] { delete list->getObject(uint64_t{4}); });
    EXPECT_EQ(rc, 5u);
    EXPECT_TRUE(t.sink.has("error StorageObjectList::getObject(): Object out of range"));
    EXPECT_TRUE(t.sink.has("debug StorageObjectList::exists()"));
}

TEST_F(RemoteNavigator, ListedDirectoryThatCannotBeOpenedEndsTheListing)
{
    {
        // A server of its own plays the refusal: the first opening served,
        // the second (the first listed directory's) refused.
        std::string text = scenario(tree.path);
        // The refusal list goes in before the last '}' of the JSON, so it becomes a top-level key:
        // the first br_open is served, and the second is refused with code 42.
        text.insert(text.rfind('}'), R"(, "refusals": [{"method": "br_open", "skip": 1, "code": 42}])");
        ScenarioServer refusing(text);
        // A second session on the refusing server; the fixture's own session t is left untouched.
        SessionUnderTest u(refusing);
        u.connect();
        std::unique_ptr<ZEL::IArchivingPlatformList> list(u.session->getArchivingPlatformList());
        std::unique_ptr<ZEL::IArchivingPlatform> p(list->getArchivingPlatformByNode(70));
        std::unique_ptr<IStorageNavigator> root(u.session->getStorageNavigator(p.get(), "UNIX"));
        auto rc = thrown<CamRetCode>([&] { delete root->ls(); });
        EXPECT_EQ(rc, ZEL_CAM_RC_ERR_SERVER);
        // The failed opening of a listed directory logs the constructor's line and ends the whole
        // listing.
        EXPECT_TRUE(u.sink.has("error StorageNavigator(Session*,ArchivingPlatform*): Cannot open browser"));
        root.reset();
        EXPECT_EQ(refusing.count("br_open"), 2u);
        // Two openings but one close: the root's handle closes at its reset, and the refused
        // opening left nothing to close.
        EXPECT_EQ(refusing.count("br_close"), 1u) << "nothing left open";
    }
}

TEST_F(RemoteNavigator, OpeningRefusals)
{
    struct Case {
        int64_t node;
        CamRetCode code;
        const char* line;
        size_t opens;
    } cases[] = {
        {72, ZEL_CAM_RC_UNDEFINED_ERR, "error StorageNavigator(Session*,ArchivingPlatform*): host is not active", 0},
        {73, ZEL_CAM_RC_UNDEFINED_ERR,
         "error StorageNavigator(Session*,ArchivingPlatform*): OS doesn't support remote browse", 1},
        {74, ZEL_CAM_RC_ERR_NOT_FOUND, "error StorageNavigator(Session*,ArchivingPlatform*): Cannot open browser", 1},
        {76, ZEL_CAM_RC_ERR_NOT_FOUND, "error Session::getStorageNavigator(): Error on create new StorageNavigator",
         1},
    };
    for (const Case& k : cases) {
        // Sink lines are cleared per case, so each expected line is checked against its own case
        // alone.
        t.sink.lines.clear();
        size_t before = opened();
        auto rc = thrown<CamRetCode>([&] { open(k.node); });
        EXPECT_EQ(rc, k.code) << k.node;
        EXPECT_TRUE(t.sink.has(k.line)) << k.node;
        EXPECT_EQ(opened(), before + k.opens) << k.node;
        // Even a refused opening closes the handle it got, so the two counts stay equal.
        EXPECT_EQ(opened(), closed()) << k.node << ": a handle got is closed again";
    }
    // Only the last case's lines remain in the sink, those of node 76.
    EXPECT_TRUE(t.sink.has("error Session::getStorageNavigator(): Error on create new StorageNavigator"));
    EXPECT_TRUE(server.errors().empty()) << server.errors().front();
}

TEST_F(RemoteNavigator, RedirectedOpeningSharesACopyOfTheServedPlatform)
{
    std::unique_ptr<IStorageNavigator> nav;
    {
        // The caller's platform for 75 lives only in this scope and is gone before the navigator
        // is used.
        std::unique_ptr<ZEL::IArchivingPlatform> pool = platform(75);
        nav.reset(t.session->getStorageNavigator(pool.get(), "UNIX"));
    }
    // With the list released as well, the navigator can rely only on its own platform.
    platforms.reset();  // no platform of the caller is left
    auto* n = dynamic_cast<StorageNavigator*>(nav.get());
    ASSERT_NE(n->getArchivingPlatform(), nullptr);
    // The redirect from 75 leaves the navigator on a copy of platform 70.
    EXPECT_EQ(n->getArchivingPlatform()->getNode(), 70);
    EXPECT_STREQ(n->getArchivingPlatform()->getName(), "unix1");
    std::unique_ptr<IStorageObjectList> list(nav->ls());
    std::unique_ptr<IStorageNavigator> dir(list->getObject("dir1"));
    list.reset();
    nav.reset();
    auto* d = dynamic_cast<StorageNavigator*>(dir.get());
    // The listed directory still reads the copy after the navigator and the list are gone.
    EXPECT_STREQ(d->getArchivingPlatform()->getName(), "unix1") << "the entry keeps the copy alive";
    std::unique_ptr<IStorageObjectList> inner(dir->ls());
    EXPECT_EQ(inner->getCount(), 1u);
    inner.reset();
    dir.reset();
    EXPECT_EQ(opened(), closed());
}

TEST_F(RemoteNavigator, EntryConstructorAndBrowseTypes)
{
    auto unix1 = platform(70);
    auto win32 = platform(71);
    auto type4 = platform(78);
    auto* p70 = dynamic_cast<ZEL::ArchivingPlatform*>(unix1.get());
    auto* p71 = dynamic_cast<ZEL::ArchivingPlatform*>(win32.get());
    auto* p78 = dynamic_cast<ZEL::ArchivingPlatform*>(type4.get());
    // Per these lines, node 70 gives the platform browse type with ZEL_FALSE, and node 71 gives
    // the host-32 type with ZEL_TRUE.
    EXPECT_EQ(StorageNavigator(t.session, p70, ZEL_FALSE).getType(), ZEL::ZEL_BROWSE_TYPE_PLATFORM);
    EXPECT_EQ(StorageNavigator(t.session, p71, ZEL_TRUE).getType(), ZEL::ZEL_BROWSE_TYPE_PLATFORM_HOST32);
    // Host type 4 is refused in the constructor with its number in the log line.
    auto rc = thrown<CamRetCode>([&] { StorageNavigator(t.session, p78, ZEL_FALSE); });
    EXPECT_EQ(rc, ZEL_CAM_RC_UNDEFINED_ERR);
    EXPECT_TRUE(t.sink.has("error StorageNavigator(Session*,ArchivingPlatform*): unsupported host type 4"));
    // A platform of host type 32 opens with browse type 6 in the Windows form.
    std::unique_ptr<IStorageNavigator> win = open(71, "Windows");
    EXPECT_EQ(win->getType(), ZEL::ZEL_BROWSE_TYPE_PLATFORM_HOST32);
    EXPECT_NE(server.requests("br_open").back().find(R"(["brType", "xsd:int", "6"])"), std::string::npos);
    // In the Windows form the root is "C:\" and entries join with backslashes.
    EXPECT_STREQ(win->getFullPath(), "C:\\");
    std::unique_ptr<IStorageObjectList> list(win->ls());
    std::unique_ptr<IStorageNavigator> lnk(list->getObject("lnk"));
    EXPECT_STREQ(lnk->getFullPath(), "C:\\lnk");
    std::unique_ptr<IStorageStat> st(lnk->getStorageStat(false));
    // On browse type 6 the status is built, but asking it for a link target throws.
    auto refused = thrown<CamRetCode>([&] { st->getSymlinkTarget(); });
    EXPECT_EQ(refused, ZEL_CAM_RC_ERR_NOT_SUPP);
    EXPECT_TRUE(t.sink.has("error StorageStat::getSymlinkTarget(): Unsupported for browser type: 6"));
    // An unknown browse type refuses the typed getters.
    StorageStat seven(t.session, "C:\\a/b\\name", true, ZEL::ZEL_OBJECT_FILE, nullptr, 1, 2, 3,
                      static_cast<ZEL::ZEL_BROWSE_TYPE>(7), 4);
    EXPECT_STREQ(seven.getDisplayName(), "name");
    EXPECT_STREQ(seven.getFsFullPath(), "") << "followed link with a null target";
    const std::pair<const char*, std::function<void()>> getters[] = {
        {"getType", [&] { seven.getType(); }},
        {"getOsSize", [&] { seven.getOsSize(); }},
        {"getOsMTime", [&] { seven.getOsMTime(); }},
        {"getZelObjectType", [&] { seven.getZelObjectType(); }},
        {"getAttributes", [&] { seven.getAttributes(); }},
    };
    // Each typed getter throws NOT_SUPP and logs its own name with "Browse type unknown".
    for (const auto& g : getters) {
        EXPECT_EQ(thrown<CamRetCode>(g.second), ZEL_CAM_RC_ERR_NOT_SUPP) << g.first;
        EXPECT_TRUE(t.sink.has(std::string("error StorageStat::") + g.first + "(): Browse type unknown")) << g.first;
    }
    // The link target is refused too, with a line that names the type number 7.
    EXPECT_EQ(thrown<CamRetCode>([&] { seven.getSymlinkTarget(); }), ZEL_CAM_RC_ERR_NOT_SUPP);
    EXPECT_TRUE(t.sink.has("error StorageStat::getSymlinkTarget(): Unsupported for browser type: 7"));
}

TEST_F(RemoteNavigator, HostileRowsAreAnswers)
{
    std::unique_ptr<IStorageNavigator> nav = open(77);
    struct Case {
        const char* path;
        uint64_t count;
    } cases[] = {{"/nil", 1}, {"/long", 1}, {"/text", 1}, {"/many", kManyRows}};
    for (const Case& k : cases) {
        // The browse path on host is set directly to the listing's key, with no cd and no
        // translation.
        dynamic_cast<StorageNavigator*>(nav.get())->setBrPathOnHost((std::string("br:") + k.path).c_str());
        std::unique_ptr<IStorageObjectList> list;
        auto rc = thrown<CamRetCode>([&] { list.reset(nav->ls()); });
        // Every hostile listing must be read without throwing.
        ASSERT_FALSE(rc.has_value()) << k.path << " " << *rc;
        ASSERT_EQ(list->getCount(), k.count) << k.path;
        std::unique_ptr<IStorageNavigator> e(list->getObject(uint64_t{0}));
        std::unique_ptr<IStorageStat> st;
        auto srt = thrown<CamRetCode>([&] { st.reset(e->getStorageStat(true)); });
        // The "/nil" row has no BR_FULLPATH, so its status cannot be got and the case stops there.
        if (std::string(k.path) == "/nil") {
            // No browse path: the server cannot name it.
            EXPECT_TRUE(srt.has_value());
            continue;
        }
        ASSERT_FALSE(srt.has_value()) << k.path;
        if (std::string(k.path) == "/long") {
            // The display name is the last element of "br:/" followed by the 100000 'p' run, so
            // its length is exactly 100000.
            EXPECT_EQ(strlen(st->getDisplayName()), 100000u);
        }
        if (std::string(k.path) == "/many") {
            // The first of the repeated rows keeps its size of 7.
            EXPECT_EQ(st->getOsSize(), 7u);
        }
    }
    nav.reset();
    // Every handle opened by the hostile platform's navigator was closed.
    EXPECT_EQ(opened(), closed());
}

} // namespace
