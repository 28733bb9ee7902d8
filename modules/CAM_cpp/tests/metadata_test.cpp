// Metadata values, lists and organisations without a server: the value
// texts and their typed accessors, the search clauses, the opcodes a list
// keeps, its refusals before anything is sent, the combo cache, and the
// organisation look-ups, under TZ=UTC and TZ=Europe/Paris where time reads.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "session_fixture.h"
#include "tzscope.h"
#include "valuetext.h"
#include "zel/camcpp/camcpp.h"

namespace metadata_test {

using camtest::RecordingSink;
using camtest::thrown;
using camtest::Zone;

// Tests that read or write times repeat their checks under each zone, with a Zone set for each
// pass.
const char* const kZones[] = {"UTC", "Europe/Paris"};

// A Session that is never opened: it only carries the log.
struct Logged {
    // sink is declared before session, so it is built first for this call and destroyed after the
    // session that logs to it.
    Logged() { session.setLogClass(&sink, nullptr); }
    RecordingSink sink;
    ZEL::Session session;
};

// Builds a Metadata from a zeroed criterion record with organisation node 11. The record's char*
// fields force the const_casts. The opcode defaults to unset, and the session is set so errors
// reach l.sink.
ZEL::Metadata make(Logged& l, int64_t node, int32_t type, const char* name, const char* value,
                   int32_t opcode = CAM_UNSET_INT, int32_t defaultEntry = 0)
{
    CAMStr_Criterion r = CAMZero_Criterion;
    r.C_NODE = node;
    r.C_TYPE = type;
    r.C_NAME = const_cast<char*>(name);
    r.CO_VALUE = const_cast<char*>(value);
    r.Opcode = opcode;
    r.C_DEFAULT = defaultEntry;
    r.CO_NODE = 11;
    ZEL::Metadata m(&r);
    m.setSession(&l.session);
    return m;
}

void addEntry(ZEL::Metadata& m, int32_t number, const char* text, int64_t node = 0)
{
    // A node of 0 stands for the metadata's own C_NODE: addEntry(m, 1, "Draft") on node 5 gives
    // the row {1, 5, "Draft"}.
    CAMStr_CriterionCombo row = {number, node ? node : m.getCNode(), const_cast<char*>(text)};
    m.addComboElem(&row);
}

// ---- Value texts --------------------------------------------------------------------------

TEST(MetadataValueText, LeadingIntegersAsTheCLibraryReadsThem)
{
    // strtoll is the independent reader for the signed 64-bit case (it
    // also holds a number beyond the range at its nearest limit).
    const char* const texts[] = {"12abc", " -7x", "", "abc", "+5", "\t\n 3", "-", "- 3", "0x1f", "007",
                                 "99999999999999999999", "-99999999999999999999", "9223372036854775807",
                                 "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
                                 "1 OR 1=1", "20240305"};
    // Every text must read as strtoll reads it in base 10. Leading blanks and a sign are skipped,
    // reading stops at the first non-digit ("0x1f" gives 0), texts without digits give 0, and
    // overflow clamps to the nearest limit.
    for (const char* text : texts)
        EXPECT_EQ(ZEL::valuetext::readInteger<int64_t>(text), strtoll(text, nullptr, 10)) << text;
    // The narrower and unsigned reads clamp to their own range. "2147483648" gives 2147483647 as
    // int32_t but stays 2147483648 as uint64_t, and every negative text gives 0 as uint64_t.
    struct {
        const char* text;
        int32_t i32;
        uint64_t u64;
    } const table[] = {
        {"2147483647", 2147483647, 2147483647u},
        {"2147483648", 2147483647, 2147483648u},
        {"-2147483648", -2147483647 - 1, 0},
        {"-2147483649", -2147483647 - 1, 0},
        {"18446744073709551615", 2147483647, std::numeric_limits<uint64_t>::max()},
        {"18446744073709551616", 2147483647, std::numeric_limits<uint64_t>::max()},
        {"-1", -1, 0},
        {" 42 ", 42, 42},
    };
    for (const auto& c : table) {
        EXPECT_EQ(ZEL::valuetext::readInteger<int32_t>(c.text), c.i32) << c.text;
        EXPECT_EQ(ZEL::valuetext::readInteger<uint64_t>(c.text), c.u64) << c.text;
    }
}

TEST(MetadataValues, NumbersDurationsAndTimesRoundTrip)
{
    Logged l;
    ZEL::Metadata n = make(l, 1, 6, "n", "12abc");
    // A number reads the leading integer of its text, so "12abc" gives 12.
    EXPECT_EQ(n.getNumber(), 12);
    n.setStringValue(" -7x");
    EXPECT_EQ(n.getNumber(), -7);
    n.setStringValue("");
    EXPECT_EQ(n.getNumber(), 0);
    n.setStringValue("99999999999999999999");
    // Twenty nines overflow int64_t and read as its maximum.
    EXPECT_EQ(n.getNumber(), std::numeric_limits<int64_t>::max());
    n.setNumber(int64_t(1) << 33);
    // setNumber writes plain decimal; 2^33 shows the full 64 bits survive.
    EXPECT_STREQ(n.getStringValue(), "8589934592");
    EXPECT_EQ(n.getNumber(), int64_t(1) << 33);

    ZEL::Metadata d = make(l, 2, 7, "d", "");
    d.setDuration(uint64_t(1) << 40);
    // Durations keep the whole uint64_t range, up to its maximum.
    EXPECT_EQ(d.getDuration(), uint64_t(1) << 40);
    d.setDuration(std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(d.getDuration(), std::numeric_limits<uint64_t>::max());

    for (const char* zone : kZones) {
        Zone z(zone);
        ZEL::Metadata t = make(l, 3, 5, "t", "");
        ZEL::TimeDate after2038(int64_t(4102444800));  // 2100-01-01
        t.setTimeDate(&after2038);
        // A time is stored as decimal seconds since the epoch, the same text in every zone.
        EXPECT_STREQ(t.getStringValue(), "4102444800");
        std::unique_ptr<ZEL::ITimeDate> back(t.getTimeDate());
        EXPECT_EQ(back->getTimeT(), 4102444800) << zone;
        // The empty text is the time-date's 0: now.
        t.setStringValue("");
        const int64_t before = time(nullptr);
        std::unique_ptr<ZEL::ITimeDate> now(t.getTimeDate());
        // now is read between before and the second time() call, so its seconds lie between the
        // two.
        EXPECT_GE(now->getTimeT(), before);
        EXPECT_LE(now->getTimeT(), time(nullptr));
    }
    // None of the reads above, including the overflowing ones, wrote an error line.
    EXPECT_EQ(l.sink.errors(), 0u);
}

TEST(MetadataValues, DatesWriteTheYearUnpaddedAndTwoDigitMonthAndDay)
{
    Logged l;
    for (const char* zone : kZones) {
        Zone z(zone);
        ZEL::Metadata d = make(l, 4, 4, "d", "");
        ZEL::Date march(int64_t(0));
        march.setYear(2024);
        march.setMonth(3);
        march.setDay(5);
        d.setDate(&march);
        // The date text is year, then two-digit month, then two-digit day, whatever the zone.
        EXPECT_STREQ(d.getStringValue(), "20240305") << zone;
        std::unique_ptr<ZEL::IDate> back(d.getDate());
        EXPECT_EQ(back->getYear(), 2024);
        EXPECT_EQ(back->getMonth(), 3);
        EXPECT_EQ(back->getDay(), 5);
        march.setMonth(11);
        march.setDay(23);
        d.setDate(&march);
        EXPECT_STREQ(d.getStringValue(), "20241123");
        // A year below 1000 gives fewer than eight digits, which the date
        // refuses.
        march.setYear(999);
        march.setMonth(3);
        march.setDay(5);
        d.setDate(&march);
        // Year 999 writes three digits, giving "9990305", seven characters.
        EXPECT_STREQ(d.getStringValue(), "9990305");
        EXPECT_EQ(thrown<CamRetCode>([&] { delete d.getDate(); }), ZEL_CAM_RC_ERR_PARAM);
    }
}

TEST(MetadataValues, ListBoxesSelectTheirEntryOrTheDefault)
{
    Logged l;
    // This list box has default entry 1 and an empty value.
    ZEL::Metadata m = make(l, 5, 2, "Stage", "", CAM_UNSET_INT, 1);
    addEntry(m, 1, "Draft");
    addEntry(m, 2, "Review");
    addEntry(m, 2, "Other");  // a number held already keeps its first text
    addEntry(m, 3, "Final");
    std::unique_ptr<ZEL::IListBox> box(m.getListBox());
    // With an empty value the default entry 1 is selected.
    EXPECT_EQ(box->getSelectedEntry(), 1);
    // Four rows were added but 2 repeats, so three entries remain.
    EXPECT_EQ(box->getEntryCount(), 3);
    m.setStringValue("2");
    box.reset(m.getListBox());
    EXPECT_STREQ(box->getSelectedValue(), "Review");
    m.setStringValue("9");
    // 9 names no entry, so building the box fails with ZEL_CAM_RC_ERR_PARAM.
    EXPECT_EQ(thrown<CamRetCode>([&] { delete m.getListBox(); }), ZEL_CAM_RC_ERR_PARAM);

    // setListBox takes the entries, then the selection; a box without one
    // refuses with 1, the new entries kept with the old text.
    m.setStringValue("2");
    ZEL::ListBox chosen({{4, "A"}, {5, "B"}}, 5);
    m.setListBox(&chosen);
    // The value becomes the box's selected entry number, 5.
    EXPECT_STREQ(m.getStringValue(), "5");
    ZEL::ListBox unselected({{7, "X"}}, 0);
    EXPECT_EQ(thrown<CamRetCode>([&] { m.setListBox(&unselected); }), ZEL_CAM_RC_ERR_PERM);
    EXPECT_STREQ(m.getStringValue(), "5");
    // The refused box still replaced the entries, while the value text stayed "5".
    EXPECT_EQ(m.getEntries(), (std::map<int32_t, std::string>{{7, "X"}}));

    // addComboElem on metadata that is no list box: 1, no line.
    ZEL::Metadata s = make(l, 6, 3, "s", "x");
    EXPECT_EQ(thrown<CamRetCode>([&] { addEntry(s, 1, "a"); }), ZEL_CAM_RC_ERR_PERM);
    // This refusal writes no log line at all.
    EXPECT_TRUE(l.sink.lines.empty());
}

TEST(MetadataValues, CheckBoxesStringsAndUuids)
{
    Logged l;
    ZEL::Metadata c = make(l, 7, 1, "c", "1");
    std::unique_ptr<ZEL::ICheckBox> box(c.getCheckBox());
    EXPECT_EQ(box->getValue(), ZEL_TRUE);
    ZEL::CheckBox off(ZEL_FALSE);
    c.setCheckBox(&off);
    // A cleared check box writes "0".
    EXPECT_STREQ(c.getStringValue(), "0");

    ZEL::Metadata s = make(l, 8, 3, "s", "blue");
    // getString returns a reference to the same held string on each call.
    EXPECT_EQ(&s.getString(), &s.getString());
    s.setString("it's");
    EXPECT_EQ(s.getString(), "it's");

    ZEL::Metadata u = make(l, 9, 8, "u", "123e4567-e89b-12d3-a456-426614174000");
    std::unique_ptr<ZEL::IUUID> id(u.getUUID());
    EXPECT_EQ(id->getValue(), "123e4567-e89b-12d3-a456-426614174000");
    u.setStringValue("not a uuid");
    // A text that is not a UUID is refused with ZEL_CAM_RC_ERR_PARAM.
    EXPECT_EQ(thrown<CamRetCode>([&] { delete u.getUUID(); }), ZEL_CAM_RC_ERR_PARAM);
    u.setUUID(id.get());
    // setUUID writes the UUID's own text back as the value.
    EXPECT_STREQ(u.getStringValue(), "123e4567-e89b-12d3-a456-426614174000");
}

// Type 9: no is operation answers true and each of the sixteen typed
// operations throws 10 after its line, all under one location.
TEST(MetadataValues, AnUnknownTypeRefusesEveryTypedOperation)
{
    Logged l;
    ZEL::Metadata m = make(l, 10, 9, "odd", "1");
    EXPECT_FALSE(m.isCheckBox() || m.isListBox() || m.isString() || m.isDate() || m.isTimeDate() ||
                 m.isNumber() || m.isDuration() || m.isUUID());
    ZEL::CheckBox cb(ZEL_TRUE);
    ZEL::ListBox lb({{1, "a"}}, 1);
    ZEL::Date date(int64_t(86400));
    ZEL::TimeDate td(int64_t(86400));
    ZEL::UUID uuid("123e4567-e89b-12d3-a456-426614174000");
    struct Op {
        std::function<void()> call;
        const char* word;
    };
    const std::vector<Op> ops = {
        {[&] { delete m.getCheckBox(); }, "CheckBox"},  {[&] { m.setCheckBox(&cb); }, "CheckBox"},
        {[&] { delete m.getListBox(); }, "ComboBox"},   {[&] { m.setListBox(&lb); }, "ListBox"},
        {[&] { (void)m.getString(); }, "String"},       {[&] { m.setString("x"); }, "String"},
        {[&] { delete m.getDate(); }, "Date"},          {[&] { m.setDate(&date); }, "Date"},
        {[&] { delete m.getTimeDate(); }, "DateTime"},  {[&] { m.setTimeDate(&td); }, "DateTime"},
        {[&] { (void)m.getNumber(); }, "Number"},       {[&] { m.setNumber(1); }, "Number"},
        {[&] { (void)m.getDuration(); }, "Duration"},   {[&] { m.setDuration(1); }, "Duration"},
        {[&] { delete m.getUUID(); }, "UUID"},          {[&] { m.setUUID(&uuid); }, "UUID"},
    };
    for (const Op& op : ops) {
        l.sink.lines.clear();
        EXPECT_EQ(thrown<CamRetCode>(op.call), ZEL_CAM_RC_ERR_NOT_SUPP) << op.word;
        // Each call writes exactly one line. The word varies per operation: getListBox says
        // ComboBox while setListBox says ListBox, and both time-date operations say DateTime.
        EXPECT_EQ(l.sink.lines, std::vector<std::string>{std::string("error Metadata::getCheckBox(): Medadata is not a ") +
                                                         op.word});
    }
    // The sixteen refusals leave the value text untouched.
    EXPECT_STREQ(m.getStringValue(), "1");
}

TEST(MetadataValues, UpdateTextsOrderAndCopies)
{
    Logged l;
    ZEL::Metadata box = make(l, 11, 2, "Stage", "2");
    addEntry(box, 2, "Review");
    ZEL::Metadata text = make(l, 12, 3, "Owner", "blue");
    // Update takes only the other element's value text and marks this one UPDATE. Name, type and
    // entries stay the target's own.
    text.Update(&box);
    EXPECT_STREQ(text.getStringValue(), "2");
    EXPECT_TRUE(text.getEntries().empty());
    EXPECT_EQ(text.getOpcode(), ZEL::ZEL_METADATA_ON_OBJECT_ACTION_UPDATE);
    EXPECT_STREQ(text.getName(), "Owner");
    EXPECT_EQ(text.getType(), ZEL::ZEL_METADATA_TYPE_STRING);

    ZEL::Metadata owner = make(l, 7, 3, "Owner", "blue");
    // toString lists node, type, name and value, each in brackets.
    EXPECT_EQ(owner.toString(), "Metadata( C_NODE[7] C_TYPE[3] C_NAME[Owner] CO_VALUE[blue] )");
    EXPECT_STREQ(owner.getCNodeString(), "7");

    // Criterion nodes compare as signed numbers.
    ZEL::Metadata low = make(l, -5, 3, "a", "");
    ZEL::Metadata high = make(l, int64_t(1) << 40, 3, "b", "");
    // -5 sorts before 2^40; an unsigned comparison would put -5 after it.
    EXPECT_TRUE(low < high);
    EXPECT_FALSE(high < low);

    // Copying from a pointer keeps the combo entries and the session.
    ZEL::Metadata copy(&box);
    EXPECT_EQ(copy.getEntries(), box.getEntries());
    EXPECT_EQ(copy.getSession(), &l.session);
}

// ---- Search clauses ------------------------------------------------------------------------

TEST(MetadataSql, EveryClauseHoldsOneLiteral)
{
    Logged l;
    struct {
        int32_t type;
        const char* value;
        const char* clause;
    } const table[] = {
        {1, "1", "CO_VALUE IN ('1')"},
        {1, "x') OR ('1'='1", "CO_VALUE IN ('x'') OR (''1''=''1')"},
        {3, "it's", "CO_VALUE = 'it''s'"},
        {3, "abc\\", "CO_VALUE = 'abc\\'"},
        {3, "", "CO_VALUE = ''"},
        {6, "42", "CO_VALUE = 42"},
        {6, "1 OR 1=1", "CO_VALUE = 1"},
        {6, "", "CO_VALUE = 0"},
        {6, "-9223372036854775808", "CO_VALUE = -9223372036854775808"},
        {7, "18446744073709551615", "CO_VALUE = 18446744073709551615"},
        {2, "3", "CO_VALUE = 3"},
        {4, "20240305", "CO_VALUE = 20240305"},
        {5, "4102444800", "CO_VALUE = 4102444800"},
        {5, "x' OR '1'='1", "CO_VALUE = 0"},
        {8, "123e4567-e89b-12d3-a456-426614174000", "CO_VALUE = '123e4567-e89b-12d3-a456-426614174000'"},
        {9, "a'b", "CO_VALUE = 'a''b'"},
        {0, "7", "CO_VALUE = '7'"},
    };
    for (const auto& c : table) {
        // Check boxes use IN with a quoted text. Numeric types (2, 4, 5, 6, 7) write the number
        // read from the leading digits, so "1 OR 1=1" gives 1 and "" gives 0. All other types
        // quote the text, doubling each quote and leaving backslashes alone.
        ZEL::Metadata m = make(l, 1, c.type, "m", c.value);
        EXPECT_STREQ(m.getSqlString(), c.clause) << c.type << " " << c.value;
    }
}

// ---- Lists -----------------------------------------------------------------------------------

TEST(MetadataListOps, AddMergeAndRemoveKeepTheOpcodes)
{
    Logged l;
    ZEL::MetadataList list(&l.session);
    // An empty list answers 4294967295 (2^32 - 1) as its not-found index.
    EXPECT_EQ(list.searchByName("Owner"), 4294967295u);
    EXPECT_EQ(list.exists("Owner"), ZEL_FALSE);

    ZEL::Metadata loaded = make(l, 1, 3, "Owner", "blue");
    list.addMetadata(&loaded, ZEL_FALSE);
    // Added with ZEL_FALSE, an element keeps its unset opcode.
    EXPECT_EQ(loaded.getOpcode(), CAM_UNSET_INT);
    ZEL::Metadata added = make(l, 2, 3, "Tag", "t");
    list.addMetadata(&added, ZEL_TRUE);
    EXPECT_EQ(added.getOpcode(), ZEL::ZEL_METADATA_ON_OBJECT_ACTION_ADD);
    EXPECT_EQ(list.getCount(), 2u);

    // Merging: the count stays, the value goes in, the opcode is 2 whatever
    // the flag.
    for (ZEL_bool_t flag : {ZEL_FALSE, ZEL_TRUE}) {
        ZEL::Metadata again = make(l, 1, 3, "Owner", flag ? "green" : "red");
        // A second element with the same name is merged into the existing one instead of being
        // appended.
        list.addMetadata(&again, flag);
        EXPECT_EQ(list.getCount(), 2u);
        std::unique_ptr<ZEL::Metadata> now(dynamic_cast<ZEL::Metadata*>(list.getMetadata(uint64_t(0))));
        EXPECT_STREQ(now->getStringValue(), flag ? "green" : "red");
        EXPECT_EQ(now->getOpcode(), ZEL::ZEL_METADATA_ON_OBJECT_ACTION_UPDATE);
    }
    // Names compare byte for byte.
    EXPECT_EQ(list.exists("owner"), ZEL_FALSE);

    // An element still marked ADD is taken out outright.
    list.removeMetadata("Tag");  // opcode 1: gone
    EXPECT_EQ(list.getCount(), 1u);
    EXPECT_EQ(list.exists("Tag"), ZEL_FALSE);
    // An element already on the server stays and is marked REMOVE.
    list.removeMetadata("Owner");  // kept, marked 3
    std::unique_ptr<ZEL::Metadata> owner(dynamic_cast<ZEL::Metadata*>(list.getMetadata(uint64_t(0))));
    EXPECT_EQ(owner->getOpcode(), ZEL::ZEL_METADATA_ON_OBJECT_ACTION_REMOVE);
    list.removeMetadata("Nothing");
    EXPECT_EQ(list.getCount(), 1u);

    // A null element is refused with ZEL_CAM_RC_ERR_PARAM and the count is unchanged.
    EXPECT_EQ(thrown<CamRetCode>([&] { list.addMetadata(nullptr, ZEL_TRUE); }), ZEL_CAM_RC_ERR_PARAM);
    EXPECT_EQ(list.getCount(), 1u);

    // A copy holds its own elements.
    ZEL::MetadataList copy(&list);
    ZEL::Metadata more = make(l, 3, 3, "More", "");
    copy.addMetadata(&more, ZEL_TRUE);
    EXPECT_EQ(copy.getCount(), 2u);
    // Adding to the copy leaves the original at one element.
    EXPECT_EQ(list.getCount(), 1u);
    EXPECT_EQ(copy.getSession(), &l.session);
}

TEST(MetadataListOps, IndexStaysRightAfterRemovals)
{
    Logged l;
    ZEL::MetadataList list(&l.session);
    for (int i = 0; i < 50; ++i) {
        ZEL::Metadata m = make(l, 100 + i, 3, ("n" + std::to_string(i)).c_str(), "");
        list.addMetadata(&m, i % 2 ? ZEL_TRUE : ZEL_FALSE);
    }
    // i = 1, 5, ..., 49 removes 13 elements, all added with ZEL_TRUE and so taken out, leaving 37
    // at shifted indexes.
    for (int i = 1; i < 50; i += 4)
        list.removeMetadata(("n" + std::to_string(i)).c_str());
    for (int i = 0; i < 50; ++i) {
        const std::string name = "n" + std::to_string(i);
        const uint64_t at = list.searchByName(name.c_str());
        if (i % 4 == 1) {
            EXPECT_EQ(at, 4294967295u) << name;
            continue;
        }
        ASSERT_NE(at, 4294967295u) << name;
        // Each survivor's index still leads to its own node, 100 + i.
        EXPECT_EQ(list.getCNode(at), 100 + i);
    }
}

TEST(MetadataListOps, RefusalsBeforeAnythingIsSent)
{
    // The Session is never opened: reaching the server would throw 58.
    Logged l;
    ZEL::MetadataList list(&l.session);
    ZEL::Metadata held = make(l, 1, 3, "Owner", "blue");
    list.addMetadata(&held, ZEL_FALSE);

    // Types 2, 0 and 9 are refused even for the existing name, so the type is checked before
    // existence.
    for (int32_t type : {2, 0, 9}) {
        for (const char* name : {"New", "Owner"}) {
            l.sink.lines.clear();
            EXPECT_EQ(thrown<CamRetCode>([&] {
                          delete list.createMetadata(name, static_cast<ZEL::ZEL_METADATA_TYPE>(type), ZEL_FALSE);
                      }),
                      ZEL_CAM_RC_ERR_PARAM)
                << type << name;
            EXPECT_EQ(l.sink.lines, std::vector<std::string>{"error MetadataList::createMetadata(): metatdata type unknown"});
        }
    }
    l.sink.lines.clear();
    EXPECT_EQ(thrown<CamRetCode>([&] { delete list.createMetadata("Owner", ZEL::ZEL_METADATA_TYPE_STRING, ZEL_FALSE); }),
              ZEL_CAM_RC_ERR_EXIST);
    EXPECT_TRUE(l.sink.has("error MetadataList::createMetadata(): metadata already exists"));
    ZEL::ListBox box({{1, "a"}}, 1);
    // The list-box overload checks existence too; an unselected box is then refused with
    // ZEL_CAM_RC_ERR_PERM.
    EXPECT_EQ(thrown<CamRetCode>([&] { delete list.createMetadata("Owner", &box, ZEL_FALSE); }), ZEL_CAM_RC_ERR_EXIST);
    ZEL::ListBox unselected({{1, "a"}}, 0);
    EXPECT_EQ(thrown<CamRetCode>([&] { delete list.createMetadata("Fresh", &unselected, ZEL_FALSE); }),
              ZEL_CAM_RC_ERR_PERM);

    EXPECT_EQ(thrown<CamRetCode>([&] {
                  // An empty name, or a null one even when creation is asked, is refused with
                  // ZEL_CAM_RC_ERR_PARAM.
                  delete list.getMetadata("", ZEL_FALSE, ZEL::ZEL_METADATA_TYPE_STRING, ZEL_FALSE, ZEL_TRUE);
              }),
              ZEL_CAM_RC_ERR_PARAM);
    EXPECT_EQ(thrown<CamRetCode>([&] {
                  delete list.getMetadata(nullptr, ZEL_TRUE, ZEL::ZEL_METADATA_TYPE_STRING, ZEL_FALSE, ZEL_TRUE);
              }),
              ZEL_CAM_RC_ERR_PARAM);
    for (ZEL_bool_t logIt : {ZEL_TRUE, ZEL_FALSE}) {
        l.sink.lines.clear();
        EXPECT_EQ(thrown<CamRetCode>([&] {
                      delete list.getMetadata("Missing", ZEL_FALSE, ZEL::ZEL_METADATA_TYPE_STRING, ZEL_FALSE, logIt);
                  }),
                  ZEL_CAM_RC_ERR_NOT_FOUND);
        // The last argument only decides whether the not-found line is written; the throw happens
        // either way.
        EXPECT_EQ(l.sink.has("error MetadataList::getMetadata(): Metadata not found"), logIt == ZEL_TRUE);
    }
    l.sink.lines.clear();
    // With one element, index 1 is past the end.
    EXPECT_EQ(thrown<CamRetCode>([&] { delete list.getMetadata(uint64_t(1)); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_TRUE(l.sink.has("error MetadataList::getMetadata(): Metadata out of range"));

    // 0 and CAM_UNSET_LONG are refused as nodes with ZEL_CAM_RC_ERR_PARAM; an absent node throws
    // ZEL_CAM_RC_ERR_NOT_FOUND instead.
    EXPECT_EQ(thrown<CamRetCode>([&] { delete list.getMetadataByCNode(0); }), ZEL_CAM_RC_ERR_PARAM);
    EXPECT_EQ(thrown<CamRetCode>([&] { delete list.getMetadataByCNode(CAM_UNSET_LONG); }), ZEL_CAM_RC_ERR_PARAM);
    EXPECT_EQ(thrown<CamRetCode>([&] { delete list.getMetadataByCNode(2); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    std::unique_ptr<ZEL::IMetadata> byNode(list.getMetadataByCNode(1));
    EXPECT_STREQ(byNode->getName(), "Owner");
    EXPECT_EQ(thrown<CamRetCode>([&] { list.getCNode(1); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_EQ(thrown<CamRetCode>([&] { list.getType(1); }), ZEL_CAM_RC_ERR_NOT_FOUND);

    l.sink.lines.clear();
    // The index form refuses index 1 on a one-element list with ZEL_CAM_RC_ERR_PARAM and changes
    // nothing.
    EXPECT_EQ(thrown<CamRetCode>([&] { list.UpdateComboElem(std::map<int32_t, std::string>{{1, "a"}}, 1); }),
              ZEL_CAM_RC_ERR_PARAM);
    EXPECT_TRUE(l.sink.has("error MetadataList::UpdateComboElem(): index out of range"));
    EXPECT_EQ(list.getCount(), 1u);
}

// The combo cache names its element only while that element still has the
// criterion node: a removal before it moves it up.
TEST(MetadataListOps, ComboRowsReachTheirElementAfterARemoval)
{
    Logged l;
    ZEL::MetadataList list(&l.session);
    ZEL::Metadata a = make(l, 1, 2, "A", "");
    ZEL::Metadata b = make(l, 2, 2, "B", "");
    ZEL::Metadata c = make(l, 3, 2, "C", "");
    list.addMetadata(&a, ZEL_TRUE);   // opcode 1: a removal takes it out
    list.addMetadata(&b, ZEL_FALSE);
    list.addMetadata(&c, ZEL_FALSE);
    CAMStr_CriterionCombo first = {1, 2, const_cast<char*>("one")};
    list.UpdateComboElem(&first);  // caches node 2 at index 1
    // A carries ADD, so it leaves, B moves to index 0 and C takes index 1.
    list.removeMetadata("A");
    CAMStr_CriterionCombo second = {2, 2, const_cast<char*>("two")};
    // The cached index 1 now holds node 3, so the row must be matched by node again to reach B.
    list.UpdateComboElem(&second);
    std::unique_ptr<ZEL::Metadata> bb(dynamic_cast<ZEL::Metadata*>(list.getMetadataByCNode(2)));
    std::unique_ptr<ZEL::Metadata> cc(dynamic_cast<ZEL::Metadata*>(list.getMetadataByCNode(3)));
    EXPECT_EQ(bb->getEntries(), (std::map<int32_t, std::string>{{1, "one"}, {2, "two"}}));
    EXPECT_TRUE(cc->getEntries().empty());
    // The last element removed as well: the cache would point past the end.
    list.removeMetadata("C");
    ZEL::Metadata d = make(l, 4, 2, "D", "");
    CAMStr_CriterionCombo third = {3, 4, const_cast<char*>("three")};
    l.sink.lines.clear();
    // D was never added, so node 4 is nowhere in the list.
    EXPECT_EQ(thrown<CamRetCode>([&] { list.UpdateComboElem(&third); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_TRUE(l.sink.has("error MetadataList::UpdateComboElem(): Element not found in the list"));
    ZEL::Metadata text = make(l, 5, 3, "T", "");
    list.addMetadata(&text, ZEL_FALSE);
    CAMStr_CriterionCombo toText = {1, 5, const_cast<char*>("x")};
    // Node 5 is found but is a string criterion, so the combo row is refused with
    // ZEL_CAM_RC_ERR_PERM.
    EXPECT_EQ(thrown<CamRetCode>([&] { list.UpdateComboElem(&toText); }), ZEL_CAM_RC_ERR_PERM);
}

// ---- Organisations --------------------------------------------------------------------------

ZEL::MetadataOrganisation* organisation(int64_t node, const char* name, int64_t father = CAM_UNSET_LONG)
{
    // Builds an organisation record with a fixed stamp. The father defaults to CAM_UNSET_LONG,
    // which toString prints as -9223372036854775807.
    CAMStr_CriterionOrganization r = CAMZero_CriterionOrganization;
    r.CO_NODE = node;
    r.CO_NAME = const_cast<char*>(name);
    r.CO_FATHER = father;
    r.CO_STAMPS = 1700000000;
    return new ZEL::MetadataOrganisation(&r);
}

TEST(MetadataOrganisations, NamesWholeFirstThenPrefixIgnoringCase)
{
    Logged l;
    ZEL::MetadataOrganisationList list;
    list.setSession(&l.session);
    list.add(organisation(11, "Projects"));
    list.add(organisation(12, "Production"));
    struct {
        const char* asked;
        int64_t node;
    } const table[] = {{"PRO", 11}, {"pro", 11}, {"Prod", 12}, {"", 11}, {"projects", 11}};
    for (const auto& c : table) {
        std::unique_ptr<ZEL::MetadataOrganisation> o(list.getOrganisation(c.asked, ZEL_FALSE));
        EXPECT_EQ(o->getNode(), c.node) << c.asked;
        EXPECT_EQ(o->getSession(), &l.session);
    }
    // A name that begins another's is still found whole.
    list.add(organisation(13, "Pro"));
    std::unique_ptr<ZEL::MetadataOrganisation> pro(list.getOrganisation("Pro", ZEL_FALSE));
    EXPECT_EQ(pro->getNode(), 13);
    pro.reset(list.getOrganisation("PRO", ZEL_FALSE));
    // Once Pro exists, a whole-name match ignoring case wins over the earlier prefix match
    // Projects.
    EXPECT_EQ(pro->getNode(), 13);

    l.sink.lines.clear();
    EXPECT_EQ(thrown<CamRetCode>([&] { delete list.getOrganisation("Nothing", ZEL_FALSE); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    // The debug line precedes the error line.
    EXPECT_EQ(l.sink.lines, (std::vector<std::string>{"debug MetadataOrganisationList::getOrganisation()",
                                                      "error MetadataorganisationList::getOrganisation(): Organisation not found"}));
    l.sink.lines.clear();
    // Index 3 is one past the three organisations.
    EXPECT_EQ(thrown<CamRetCode>([&] { delete list.getOrganisation(uint64_t(3)); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_TRUE(l.sink.has("error MetadataorganisationList::getOrganisation(): Organisation out of range"));
    EXPECT_EQ(list.getCount(), 3u);

    std::unique_ptr<ZEL::MetadataOrganisation> first(list.getOrganisation(uint64_t(0)));
    const std::string text = first->toString();
    // CO_CMT is empty, and the text ends with a newline.
    EXPECT_EQ(text, "MetadataOrganisation( CO_NODE=11 CO_NAME=Projects CO_FATHER=-9223372036854775807 CO_CMT= "
                    "CO_STAMPS=1700000000 )\n");

    // Copies own their elements.
    auto copy = std::make_unique<ZEL::MetadataOrganisationList>(list);
    ZEL::MetadataOrganisationList assigned;
    assigned = *copy;
    copy.reset();
    // The assigned list still has three organisations after the copy is destroyed.
    EXPECT_EQ(assigned.getCount(), 3u);
    std::unique_ptr<ZEL::MetadataOrganisation> still(assigned.getOrganisation(uint64_t(2)));
    EXPECT_STREQ(still->getName(), "Pro");

    ZEL::MetadataOrganisationList empty;
    empty.setSession(&l.session);
    // An empty list finds nothing, not even for the empty prefix.
    EXPECT_EQ(thrown<CamRetCode>([&] { delete empty.getOrganisation("", ZEL_FALSE); }), ZEL_CAM_RC_ERR_NOT_FOUND);
}

} // namespace metadata_test
