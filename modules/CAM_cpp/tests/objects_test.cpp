// Archived objects and object lists held in memory: the record, search-row
// and metadata-row constructors, the stored record's rules, copies, the root
// test, the text form, the name look-ups of a list, and the operations that
// an object without an archive refuses before sending anything.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "session_fixture.h"
#include "zel/camcpp/archive.h"
#include "zel/camcpp/archiveobject.h"
#include "zel/camcpp/archiveobjectlist.h"
#include "zel/camcpp/metadatalist.h"

namespace archive_object_tests {

using camtest::thrown;

constexpr int64_t kUnset = CAM_UNSET_LONG;

const char* const kServer = R"({
  "server": {"product_version": "7.2.1", "session_id": 4711},
  "hosts": [{"H_NAME": "@HOST@", "H_NODE": 12, "os_mask": 1}]
})";

CAMStr_Archive archiveRow()
{
    CAMStr_Archive r{};
    r.A_NODE = 12;
    r.A_NAME = const_cast<char*>("Demo");
    r.O_NODE = 13;
    return r;
}

CAMStr_Object objectRow(const char* name, int32_t type, int64_t node, int64_t parent, int64_t size)
{
    CAMStr_Object r{};
    r.O_NAME = const_cast<char*>(name);
    r.O_TYPE = type;
    r.O_NODE = node;
    r.P_NODE = parent;
    r.I_OS_SIZE = size;
    r.O_LIKE_DIR = type == 1 ? 0 : 1;
    r.A_NODE = 99;
    r.I_OS_MTIME = kUnset;
    r.I_NODE = kUnset;
    return r;
}

TEST(ArchiveObject, RecordConstructorKeepsItsRules)
{
    CAMStr_Archive a = archiveRow();
    ZEL::Archive archive(nullptr, &a);
    struct Case {
        const char* path;
        int32_t type;
        int64_t size, wantSize, wantParent;
    } cases[] = {
        {"/", 0, 40, 0, 0},        // the root: size 0, parent 0
        {"/f", 3, 40, 0, 13},      // a folder reports size 0 whatever was sent
        {"/d", 2, 40, 40, 13},     // a directory keeps its size
        {"/d/x", 1, 7, 7, 13},     // a file too
        {"/", 1, 7, 7, 0},         // at "/" the parent is 0 whatever the row says
    };
    for (const Case& c : cases) {
        std::string name = "n";
        CAMStr_Object row = objectRow(name.c_str(), c.type, 20, 13, c.size);
        ZEL::ArchiveObject o(&archive, c.path, &row);
        name[0] = 'X';  // the object keeps its own copy of the name
        SCOPED_TRACE(c.path);
        EXPECT_STREQ(o.getFullPath(), c.path);
        EXPECT_EQ(o.getOsSize(), c.wantSize);
        EXPECT_EQ(o.getParentNode(), c.wantParent);
        EXPECT_EQ(o.getArchiveNode(), 12);  // the archive's node, not the row's
        EXPECT_STREQ(o.getObjectName(), "n");
        EXPECT_EQ(o.getParentArchive(), &archive);
        EXPECT_EQ(o.getLastUpdateTime(), nullptr);
    }
    ZEL::ArchiveObject bare(&archive, "/x", static_cast<const CAMStr_Object*>(nullptr));
    EXPECT_EQ(bare.getObjectName(), nullptr);
    EXPECT_EQ(bare.getObjectNode(), 0);
    EXPECT_EQ(bare.toString(), "ArchiveObject( PATH[/x] A_NODE=12 O_TYPE=0 O_NODE=0 O_NAME=\"\" )");
}

// A modification time of 0 is the epoch (every time before 1970 is stored
// so), not the moment of the call; only the unset value gives none.
TEST(ArchiveObject, ModificationTimeOfZeroIsTheEpoch)
{
    CAMStr_Archive a = archiveRow();
    ZEL::Archive archive(nullptr, &a);
    for (int64_t mtime : {int64_t{0}, int64_t{-1}, int64_t{1690000000}}) {
        CAMStr_Object row = objectRow("f", 1, 20, 13, 7);
        row.I_OS_MTIME = mtime;
        ZEL::ArchiveObject o(&archive, "/f", &row);
        std::unique_ptr<ZEL::ITimeDate> time(o.getLastUpdateTime());
        ASSERT_NE(time, nullptr) << mtime;
        EXPECT_EQ(time->getTimeT(), mtime);
    }
}

TEST(ArchiveObject, RootNeedsEveryCondition)
{
    CAMStr_Archive a = archiveRow();
    ZEL::Archive archive(nullptr, &a);
    CAMStr_Object root = objectRow("Demo", 0, 13, 0, 0);
    EXPECT_EQ(ZEL::ArchiveObject(&archive, "/", &root).isRoot(), ZEL_TRUE);
    CAMStr_Object notDir = root;
    notDir.O_LIKE_DIR = 0;
    CAMStr_Object folder = root;
    folder.O_TYPE = 3;
    for (const CAMStr_Object* r : {&notDir, &folder})
        EXPECT_EQ(ZEL::ArchiveObject(&archive, "/", r).isRoot(), ZEL_FALSE);
    EXPECT_EQ(ZEL::ArchiveObject(&archive, "/a", &root).isRoot(), ZEL_FALSE);
    CAMStr_OutputLst hit{};
    hit.O_TYPE = 0;
    EXPECT_EQ(ZEL::ArchiveObject(&archive, "/", &hit).isRoot(), ZEL_FALSE);  // a search result is never the root
}

TEST(ArchiveObject, CopiesAreIndependent)
{
    CAMStr_Archive a = archiveRow();
    ZEL::Archive archive(nullptr, &a);
    CAMStr_Object row = objectRow("a.txt", 1, 20, 13, 5);
    auto first = std::make_unique<ZEL::ArchiveObject>(&archive, "/a.txt", &row);
    ZEL::ArchiveObject copy(first.get());
    ZEL::ArchiveObject assigned(static_cast<const ZEL::ArchiveObject*>(nullptr));
    assigned = copy;
    first.reset();
    for (const ZEL::ArchiveObject* o : {&copy, &assigned}) {
        EXPECT_STREQ(o->getObjectName(), "a.txt");
        EXPECT_STREQ(o->getFullPath(), "/a.txt");
        EXPECT_EQ(o->getObjectNode(), 20);
    }
}

// Short names are kept inside the object, long ones on the heap: every
// length on both sides of that bound survives copies, assignments between
// the two kinds and reloads from a record holding the object's own name
// (the sanitizers see any name freed twice, read after it went, or lost).
TEST(ArchiveObject, NamesOfEveryLengthSurviveCopiesAndReloads)
{
    CAMStr_Archive a = archiveRow();
    ZEL::Archive archive(nullptr, &a);
    std::vector<std::string> names;
    for (size_t n : {0, 1, 30, 46, 47, 48, 49, 64, 300})
        names.push_back(std::string(n, 'a' + (char)(n % 26)));
    for (const std::string& first : names) {
        for (const std::string& second : names) {
            SCOPED_TRACE(std::to_string(first.size()) + " then " + std::to_string(second.size()));
            CAMStr_Object one = objectRow(first.c_str(), 1, 20, 13, 5);
            CAMStr_Object two = objectRow(second.c_str(), 1, 21, 13, 6);
            ZEL::ArchiveObject x(&archive, "/x", &one);
            auto y = std::make_unique<ZEL::ArchiveObject>(&archive, "/y", &two);
            ZEL::ArchiveObject copy(y.get());
            x = *y;
            y.reset();
            EXPECT_EQ(x.getObjectName(), std::string_view(second));
            EXPECT_EQ(copy.getObjectName(), std::string_view(second));
            EXPECT_EQ(x.getObjectNode(), 21);
            // A reload whose record holds the object's own name.
            CAMStr_Object again = objectRow(x.getObjectName(), 1, 22, 13, 7);
            x.setStatInfo(&again);
            EXPECT_EQ(x.getObjectName(), std::string_view(second));
            EXPECT_EQ(x.getObjectNode(), 22);
            // Then another object's name, and none.
            CAMStr_Object other = objectRow(first.c_str(), 1, 23, 13, 8);
            copy.setStatInfo(&other);
            EXPECT_EQ(copy.getObjectName(), std::string_view(first));
            CAMStr_Object nameless = objectRow(nullptr, 1, 24, 13, 9);
            x.setStatInfo(&nameless);
            EXPECT_EQ(x.getObjectName(), nullptr);
            x = copy;
            EXPECT_EQ(x.getObjectName(), std::string_view(first));
        }
    }
}

TEST(ArchiveObject, SearchRowsAndTheirNames)
{
    CAMStr_Archive a = archiveRow();
    ZEL::Archive archive(nullptr, &a);
    CAMStr_OutputLst row{};
    row.SRC_RELATIVE_PATH = const_cast<char*>("docs\\x.txt");
    row.O_NODE = 40;
    row.O_TYPE = 1;
    row.I_OS_SIZE = kUnset;
    row.I_BCK_DATE = kUnset;
    row.O_BUNDLE_TYPE = CAM_UNSET_INT;
    struct {
        const char* path;
        const char* name;
    } cases[] = {{"/a/docs\\x.txt", "x.txt"}, {"/a/b", "b"}, {"plain", "plain"}, {"/a/", ""}, {"", ""}};
    for (const auto& c : cases) {
        ZEL::ArchiveObject o(&archive, c.path, &row);
        SCOPED_TRACE(c.path);
        EXPECT_STREQ(o.getObjectName(), c.name);
        EXPECT_STREQ(o.getRelativePath(), "docs\\x.txt");
        EXPECT_EQ(o.isSearchResult(), ZEL_TRUE);
        EXPECT_EQ(o.getOsSize(), 0);      // unset reads 0
        EXPECT_EQ(o.getBackupDate(), 0);
        EXPECT_EQ(o.getLastUpdateTime(), nullptr);
        EXPECT_EQ(o.getParentNode(), 0);
        EXPECT_EQ(o.getArchiveNode(), 12);
    }
    // A null relative path and a row of none.
    row.SRC_RELATIVE_PATH = nullptr;
    EXPECT_STREQ(ZEL::ArchiveObject(&archive, "/a", &row).getRelativePath(), "");
    EXPECT_STREQ(ZEL::ArchiveObject(&archive, "/a", static_cast<const CAMStr_OutputLst*>(nullptr)).getObjectName(), "a");

    // setSearchResultDatas keeps unset values unset and clears the name.
    CAMStr_Object plain = objectRow("n", 1, 20, 13, 5);
    ZEL::ArchiveObject o(&archive, "/n", &plain);
    row.I_OS_SIZE = kUnset;
    o.setSearchResultDatas(&row);
    EXPECT_EQ(o.getObjectName(), nullptr);
    EXPECT_EQ(o.getOsSize(), kUnset);
    EXPECT_EQ(o.isSearchResult(), ZEL_TRUE);
    EXPECT_EQ(o.getObjectNode(), 40);
}

TEST(ArchiveObjectList, NameLookUps)
{
    CAMStr_Archive a = archiveRow();
    ZEL::Archive archive(nullptr, &a);
    ZEL::ISession* session = new_ISession();
    archive.setSession(dynamic_cast<ZEL::Session*>(session));
    CAMStr_Object docs = objectRow("DOCS", 3, 20, 13, 0);
    CAMStr_Object first = objectRow("a.txt", 1, 21, 13, 1);
    CAMStr_Object second = objectRow("a.txt", 1, 22, 13, 2);
    CAMStr_Object nameless = objectRow(nullptr, 1, 23, 13, 2);
    auto list = std::make_unique<ZEL::ArchiveObjectList>(dynamic_cast<ZEL::Session*>(session));
    EXPECT_EQ(list->exists("a.txt", ZEL_FALSE), ZEL_FALSE);
    EXPECT_EQ(list->getObject(uint64_t(0)), nullptr);
    for (CAMStr_Object* r : {&nameless, &docs, &first, &second})
        list->add(new ZEL::ArchiveObject(&archive, "/x", r));
    struct {
        const char* name;
        ZEL_bool_t icase;
        int64_t node;  // 0: none
    } cases[] = {
        {"docs", ZEL_TRUE, 20}, {"docs", ZEL_FALSE, 0}, {"DOCS", ZEL_FALSE, 20}, {"A.TXT", ZEL_TRUE, 21},
        {"a.txt", ZEL_FALSE, 21}, {"", ZEL_FALSE, 0}, {"docs", static_cast<ZEL_bool_t>(2), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.icase));
        EXPECT_EQ(list->exists(c.name, c.icase), c.node ? ZEL_TRUE : ZEL_FALSE);
        if (c.node) {
            std::unique_ptr<ZEL::IArchiveObject> o(list->getObject(c.name, c.icase));
            EXPECT_EQ(o->getObjectNode(), c.node);
        } else {
            EXPECT_EQ(thrown<CamRetCode>([&] { delete list->getObject(c.name, c.icase); }), ZEL_CAM_RC_ERR_NOT_FOUND);
        }
    }
    EXPECT_EQ(list->exists(nullptr, ZEL_TRUE), ZEL_FALSE);
    EXPECT_EQ(thrown<CamRetCode>([&] { delete list->getObject(nullptr, ZEL_TRUE); }), ZEL_CAM_RC_ERR_PARAM);
    EXPECT_EQ(list->getObject(uint64_t(4)), nullptr);
    std::unique_ptr<ZEL::IArchiveObject> kept(list->getObject(uint64_t(3)));
    list.reset();
    EXPECT_EQ(kept->getObjectNode(), 22);  // a copy outlives its list
    delete_ISession(session);
}

// A listing's objects are made in blocks the library keeps: a second list of
// the same size is built in the very memory of the first (no page of it
// new), and objects added one by one beside them are deleted as before.
TEST(ArchiveObjectList, MadeObjectsReuseTheBlocksOfTheLastList)
{
    CAMStr_Archive a = archiveRow();
    ZEL::Archive archive(nullptr, &a);
    ZEL::ISession* session = new_ISession();
    archive.setSession(dynamic_cast<ZEL::Session*>(session));
    constexpr int kRows = 3000;
    auto build = [&](std::set<const void*>& made) {
        auto list = std::make_unique<ZEL::ArchiveObjectList>(dynamic_cast<ZEL::Session*>(session));
        for (int i = 0; i < kRows; ++i) {
            const std::string name = "file-" + std::to_string(i);
            CAMStr_Object row = objectRow(name.c_str(), 1, 100 + i, 13, i);
            if (i % 1000 == 7) {
                list->add(new ZEL::ArchiveObject(&archive, ("/" + name).c_str(), &row));
            } else {
                made.insert(list->make(&archive, ("/" + name).c_str(), &row));
            }
        }
        return list;
    };
    std::set<const void*> first, second;
    auto list = build(first);
    ASSERT_EQ(list->getCount(), uint64_t(kRows));
    for (int i : {0, 7, 1007, kRows - 1}) {
        std::unique_ptr<ZEL::IArchiveObject> o(list->getObject(uint64_t(i)));
        EXPECT_EQ(o->getObjectNode(), 100 + i) << i;
        EXPECT_EQ(o->getOsSize(), i) << i;
        EXPECT_EQ(std::string(o->getObjectName()), "file-" + std::to_string(i)) << i;
    }
    std::unique_ptr<ZEL::IArchiveObject> kept(list->getObject("file-2999", ZEL_FALSE));
    list.reset();
    EXPECT_EQ(kept->getObjectNode(), 100 + kRows - 1);  // a copy outlives the blocks' reuse
    list = build(second);
    EXPECT_EQ(second, first);
    EXPECT_EQ(kept->getObjectNode(), 100 + kRows - 1);
    std::unique_ptr<ZEL::IArchiveObject> last(list->getObject(uint64_t(kRows - 1)));
    EXPECT_STREQ(last->getObjectName(), "file-2999");
    list.reset();
    delete_ISession(session);
}

// Objects of a search by metadata have no archive: the operations that need
// one answer 13 after "No parent archive" and send nothing.
TEST(ArchiveObject, WithoutArchiveNothingIsSent)
{
    camtest::ScenarioServer server(kServer);
    camtest::SessionUnderTest t(server);
    t.connect();
    const size_t before = server.methods().size();
    CAMStr_ManualCriteriaResult row{};
    row.ONODEPATH = const_cast<char*>("/docs/a.txt");
    row.A_NODE = 12;
    row.O_TYPE = 1;
    row.O_NODE = 40;
    row.I_BCK_DATE = 77;
    ZEL::ArchiveObject o(t.session, &row);
    EXPECT_STREQ(o.getFullPath(), "/docs/a.txt");
    EXPECT_STREQ(o.getObjectName(), "");
    EXPECT_EQ(o.getBackupDate(), 77);
    EXPECT_EQ(o.getArchiveNode(), 12);
    EXPECT_EQ(o.isLikeDir(), ZEL_FALSE);
    EXPECT_EQ(o.getLastUpdateTime(), nullptr);
    EXPECT_EQ(thrown<CamRetCode>([&] { o.cd("/docs"); }), ZEL_CAM_RC_ERR_PARAM);
    EXPECT_TRUE(t.sink.has("error ArchiveObject::cd(): No parent archive"));
    EXPECT_STREQ(o.getFullPath(), "/docs/a.txt");
    EXPECT_EQ(thrown<CamRetCode>([&] { o.moveTo("/docs"); }), ZEL_CAM_RC_ERR_PARAM);
    EXPECT_TRUE(t.sink.has("error ArchiveObject::moveTo(): No parent archive"));
    ZEL::ArchiveObject copy(&o);
    EXPECT_EQ(thrown<CamRetCode>([&] { copy.cd("x", 5); }), ZEL_CAM_RC_ERR_PARAM);
    // No metadata to set: nothing sent either.
    ZEL::MetadataList empty(t.session);
    o.setMetadataList(nullptr);
    o.setMetadataList(&empty);

    CAMStr_ManualCriteriaResult nullPath{};
    EXPECT_STREQ(ZEL::ArchiveObject(t.session, &nullPath).getFullPath(), "");
    EXPECT_EQ(server.methods().size(), before);
}

// A search below an object without archive (a result of a search by
// metadata): each row becomes an object of the list's Session, below the
// searched path, in the searched object's archive; like their parent, they
// refuse what needs the archive.
TEST(ArchiveObject, SearchRowsBelowAnObjectWithoutArchive)
{
    camtest::ScenarioServer server(R"({
      "server": {"product_version": "7.2.1", "session_id": 4711},
      "hosts": [{"H_NAME": "@HOST@", "H_NODE": 12, "os_mask": 1}],
      "archive_trees": [{"A_NODE": 12, "root": 13, "objects": [
        {"O_NODE": 40, "O_NAME": "docs", "O_TYPE": 2, "O_LIKE_DIR": 1, "P_NODE": 13, "A_NODE": 12},
        {"O_NODE": 41, "O_NAME": "a.txt", "O_TYPE": 1, "O_LIKE_DIR": 0, "P_NODE": 40, "A_NODE": 12},
        {"O_NODE": 42, "O_NAME": "sub", "O_TYPE": 2, "O_LIKE_DIR": 1, "P_NODE": 40, "A_NODE": 12},
        {"O_NODE": 43, "O_NAME": "b.txt", "O_TYPE": 1, "O_LIKE_DIR": 0, "P_NODE": 42, "A_NODE": 12},
        {"O_NODE": 44, "O_NAME": "else.txt", "O_TYPE": 1, "O_LIKE_DIR": 0, "P_NODE": 13, "A_NODE": 12}]}]
    })");
    camtest::SessionUnderTest t(server);
    t.connect();
    CAMStr_ManualCriteriaResult row{};
    row.ONODEPATH = const_cast<char*>("/docs");
    row.A_NODE = 12;
    row.O_TYPE = 2;
    row.O_NODE = 40;
    ZEL::ArchiveObject docs(t.session, &row);
    std::unique_ptr<ZEL::IArchiveObjectList> found(docs.searchByCriteria(
        "*.txt", ZEL_FALSE, 0, 0, ZEL_TRUE, ZEL_FALSE, ZEL_FALSE, 0, 0, 0, 0));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(server.count("search_criteria_auto"), 1u);
    std::map<std::string, int64_t> byPath;
    for (uint64_t i = 0; i < found->getCount(); ++i) {
        std::unique_ptr<ZEL::IArchiveObject> o(found->getObject(i));
        SCOPED_TRACE(o->getFullPath());
        byPath[o->getFullPath()] = o->getObjectNode();
        EXPECT_EQ(o->isSearchResult(), ZEL_TRUE);
        EXPECT_EQ(o->getArchiveNode(), 12);
        auto* own = dynamic_cast<ZEL::ArchiveObject*>(o.get());
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(own->getParentArchive(), nullptr);
        EXPECT_EQ(own->getSession(), t.session);
        const size_t sent = server.methods().size();
        EXPECT_EQ(thrown<CamRetCode>([&] { o->cd("/docs"); }), ZEL_CAM_RC_ERR_PARAM);
        EXPECT_EQ(server.methods().size(), sent);
    }
    EXPECT_EQ(byPath, (std::map<std::string, int64_t>{{"/docs/a.txt", 41}, {"/docs/sub/b.txt", 43}}));
    EXPECT_TRUE(t.sink.has("error ArchiveObject::cd(): No parent archive"));
    EXPECT_TRUE(server.errors().empty());
}

} // namespace archive_object_tests
