// Archives, archive lists and archive organisations held in memory: the
// record and clone constructors, copies of lists, the text forms, the
// statistics setters, and the organisation name look-up against a live
// Session (the server answers nothing for look-ups that find an element).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "session_fixture.h"
#include "zel/camcpp/archive.h"
#include "zel/camcpp/archivelist.h"
#include "zel/camcpp/archiveorganisationlist.h"

namespace {

// The unset value; the organisation's toString prints it as a raw number (-9223372036854775807).
constexpr int64_t kUnset = CAM_UNSET_LONG;

CAMStr_Archive row(int64_t node, const char* name, int64_t root)
{
    // Zero-initialised, so the fields not set here read as 0 or null. The names are cast because
    // the record's text fields are not const.
    CAMStr_Archive r{};
    r.A_NODE = node;
    r.A_NAME = const_cast<char*>(name);
    r.O_NODE = root;
    return r;
}

CAMStr_ArchiveOrganisation orgRow(int64_t node, const char* name, int64_t father, const char* comment = "")
{
    CAMStr_ArchiveOrganisation r{};
    r.AO_NODE = node;
    r.AO_NAME = const_cast<char*>(name);
    r.AO_FATHER = father;
    r.AO_CMT = const_cast<char*>(comment);
    // A fixed stamp, so that the expected text form does not change between runs.
    r.AO_STAMPS = 1700000000;
    return r;
}

TEST(Archive, FromRowAndCloneOfNull)
{
    CAMStr_Archive r = row(12, "Demo", 13);
    // Made from a record with no Session: the four expression getters answer null rather than
    // asking a server.
    ZEL::Archive a(nullptr, &r);
    EXPECT_EQ(a.toString(), "Archive( A_NODE=12 A_NAME=\"Demo\" O_NODE=13 )");
    for (auto get : {&ZEL::Archive::getRegExpFileInclude, &ZEL::Archive::getRegExpFileExclude,
                     &ZEL::Archive::getRegExpDirInclude, &ZEL::Archive::getRegExpDirExclude})
        EXPECT_EQ((a.*get)(), nullptr);

    // A null name reads as the empty text, while the unset node comes back unchanged.
    CAMStr_Archive nullName = row(kUnset, nullptr, kUnset);
    ZEL::Archive b(nullptr, &nullName);
    EXPECT_STREQ(b.getArchiveName(), "");
    EXPECT_EQ(b.getArchiveNode(), kUnset);

    // A clone of null has no Session, so getSession throws ZEL_CAM_RC_ERR_BAD_CONTEXT. Its node
    // fields read 0 and its name is empty.
    ZEL::Archive none(static_cast<const ZEL::Archive*>(nullptr));
    EXPECT_EQ(camtest::thrown<CamRetCode>([&] { none.getSession(); }), ZEL_CAM_RC_ERR_BAD_CONTEXT);
    EXPECT_EQ(none.toString(), "Archive( A_NODE=0 A_NAME=\"\" O_NODE=0 )");
    EXPECT_EQ(none.getRegExpFileInclude(), nullptr);
    EXPECT_TRUE(none.doesCrossLink());  // nothing to ask: the default answer, nothing thrown
}

TEST(Archive, SetStatisticsCountAsLoadedAndCloneKeepsThem)
{
    CAMStr_Archive r = row(12, "Demo", 13);
    ZEL::Archive a(nullptr, &r);
    // No Session: a load would fail loudly, so these prove nothing is sent.
    a.setNbFiles(int64_t(1) << 33);
    a.setNbDirs(2);
    a.setNbFolders(3);
    a.setNbLinks(4);
    a.setVolume(5);
    ZEL::Archive clone(&a);
    for (const ZEL::Archive* x : {&a, &clone}) {
        EXPECT_EQ(x->getNbFiles(), int64_t(1) << 33);
        EXPECT_EQ(x->getNbDirs(), 2);
        EXPECT_EQ(x->getNbFolders(), 3);
        EXPECT_EQ(x->getNbLinks(), 4);
        EXPECT_EQ(x->getVolume(), 5);
    }
}

TEST(ArchiveList, TextFormsAndCopiesOwnTheirArchives)
{
    ZEL::ArchiveList empty(nullptr);
    EXPECT_EQ(empty.getCount(), 0u);
    // The empty form keeps both spaces of the brackets with nothing between them.
    EXPECT_EQ(empty.toString(), "ArchiveList(  )");

    auto list = std::make_unique<ZEL::ArchiveList>(nullptr);
    CAMStr_Archive d = row(12, "Demo", 13), m = row(14, "Media", 15);
    list->add(new ZEL::Archive(nullptr, &d));
    list->add(new ZEL::Archive(nullptr, &m));
    EXPECT_EQ(list->toString(), "ArchiveList( Demo, Media )");
    ZEL::ArchiveList copy(*list);
    ZEL::ArchiveList assigned(nullptr);
    assigned = *list;
    // Once the first list is deleted, both the copy and the assigned list still print both names,
    // so each holds archives of its own.
    list.reset();  // the copies must not share what the first list released
    EXPECT_EQ(copy.toString(), "ArchiveList( Demo, Media )");
    EXPECT_EQ(assigned.toString(), "ArchiveList( Demo, Media )");
    ZEL::ArchiveList& itself = assigned;
    // Assigning a list to itself keeps its two archives.
    assigned = itself; // assigned to itself
    EXPECT_EQ(assigned.getCount(), 2u);
}

TEST(ArchiveOrganisation, TextFormAndNullTexts)
{
    CAMStr_ArchiveOrganisation r = orgRow(4, "Projects", kUnset);
    ZEL::ArchiveOrganisation o(&r);
    // The organisation's text form ends with a newline and prints an unset father as its raw
    // value.
    EXPECT_EQ(o.toString(),
              "ArchiveOrganisation( AO_NODE=4 AO_NAME=Projects AO_FATHER=-9223372036854775807 AO_CMT= "
              "AO_STAMPS=1700000000 )\n");
    // A null name and a null comment read as empty texts; the clone keeps the father, 4.
    CAMStr_ArchiveOrganisation n = orgRow(5, nullptr, 4, nullptr);
    ZEL::ArchiveOrganisation nulls(&n);
    EXPECT_STREQ(nulls.getName(), "");
    EXPECT_STREQ(nulls.getComment(), "");
    ZEL::ArchiveOrganisation clone(&nulls);
    EXPECT_EQ(clone.getFather(), 4);
}

const char* const kServer = R"({
  "server": {"product_version": "7.2.1", "session_id": 4711},
  "hosts": [{"H_NAME": "@HOST@", "H_NODE": 12, "os_mask": 1}]
})";

TEST(ArchiveOrganisationList, WholeNameFirstThenPrefixNothingSent)
{
    camtest::ScenarioServer server(kServer);
    camtest::SessionUnderTest t(server);
    t.connect();
    const size_t before = server.journal().size();

    struct Case {
        std::vector<const char*> names;
        const char* asked;
        const char* found;  // null: 5 thrown
    };
    // The cases show the look-up order. A whole-name match ignoring case wins first ("pro" finds
    // "Pro" before "Projects"). Failing that, the first name in list order that starts with the
    // asked text, ignoring case, is taken ("PRO" finds "Projects"). The empty text takes the first
    // entry, and a text longer than every name finds nothing.
    const Case cases[] = {
        {{"Projects", "Pro"}, "pro", "Pro"},
        {{"Projects", "PROJ", "Pro"}, "Pro", "Pro"},
        {{"Projects", "Proj"}, "PRO", "Projects"},
        {{"Projects"}, "pro", "Projects"},
        {{"Legal", "Projects"}, "", "Legal"},
        {{"Legal"}, "Legals", nullptr},
        {{}, "x", nullptr},
    };
    for (const Case& c : cases) {
        ZEL::ArchiveOrganisationList list(t.session);
        int64_t node = 1;
        for (const char* name : c.names) {
            CAMStr_ArchiveOrganisation r = orgRow(node++, name, kUnset);
            list.add(new ZEL::ArchiveOrganisation(&r));
        }
        if (c.found) {
            std::unique_ptr<ZEL::ArchiveOrganisation> o(list.getOrganisation(c.asked, ZEL_FALSE));
            EXPECT_STREQ(o->getName(), c.found) << c.asked;
            // The organisation found carries the Session of the list it came from.
            EXPECT_EQ(o->getSession(), t.session);
        } else {
            EXPECT_EQ(camtest::thrown<CamRetCode>([&] { list.getOrganisation(c.asked, ZEL_FALSE); }),
                      ZEL_CAM_RC_ERR_NOT_FOUND)
                << c.asked;
        }
        ZEL::ArchiveOrganisationList copy(list);
        EXPECT_EQ(copy.getCount(), list.getCount());
    }
    ZEL::ArchiveOrganisationList list(t.session);
    // A null name is refused with ZEL_CAM_RC_ERR_PARAM, and index 0 of an empty list throws
    // ZEL_CAM_RC_ERR_NOT_FOUND with an "out of range" line.
    EXPECT_EQ(camtest::thrown<CamRetCode>([&] { list.getOrganisation(nullptr, ZEL_TRUE); }),
              ZEL_CAM_RC_ERR_PARAM);
    EXPECT_EQ(camtest::thrown<CamRetCode>([&] { list.getOrganisation(uint64_t(0)); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_TRUE(t.sink.has("error ArchiveorganisationList::getOrganisation(): Organisation out of range"));
    // None of these look-ups, copies or refusals sent anything to the server.
    EXPECT_EQ(server.journal().size(), before);
}

TEST(ArchiveOrganisationList, LoadingChildrenTwiceHoldsEachTwice)
{
    camtest::ScenarioServer server(R"({
  "server": {"product_version": "7.2.1", "session_id": 4711},
  "hosts": [{"H_NAME": "@HOST@", "H_NODE": 12, "os_mask": 1}],
  "archive_organisations": [
    {"AO_NODE": 4, "AO_NAME": "Projects", "AO_FATHER": null, "AO_STAMPS": 1},
    {"AO_NODE": 6, "AO_NAME": "2024", "AO_FATHER": 4, "AO_STAMPS": 2},
    {"AO_NODE": 7, "AO_NAME": "Q1", "AO_FATHER": 6, "AO_STAMPS": 3},
    {"AO_NODE": 8, "AO_NAME": "2025", "AO_FATHER": 4, "AO_STAMPS": 4}]
})");
    camtest::SessionUnderTest t(server);
    t.connect();
    ZEL::ArchiveOrganisationList list(t.session);
    // Each load sends its own request and appends the direct children of node 4 in the server's
    // order: 6 and 8, but not 7, whose father is 6. Two loads therefore hold four entries.
    list.loadChildren(4);
    list.loadChildren(4);
    ASSERT_EQ(list.getCount(), 4u);
    const char* const names[] = {"2024", "2025", "2024", "2025"};
    for (uint64_t i = 0; i < 4; ++i) {
        std::unique_ptr<ZEL::ArchiveOrganisation> o(list.getOrganisation(i));
        EXPECT_STREQ(o->getName(), names[i]);
        EXPECT_EQ(o->getFather(), 4);
    }
    EXPECT_EQ(server.count("get_archive_organisation_list"), 2u);
}

} // namespace
