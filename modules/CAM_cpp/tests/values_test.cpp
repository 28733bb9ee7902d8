// CheckBox, UUID, ListBox, String and TreeStat.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "zel/camcpp/camcpp.h"

namespace {

// Runs the call and returns the CamRetCode it throws by value, or ZEL_CAM_RC_OK when nothing is
// thrown. A thrown ZEL_CAM_RC_OK therefore looks like success. Any other exception type escapes
// and fails the test.
template <class F>
CamRetCode codeOf(F call)
{
    try {
        call();
    } catch (CamRetCode code) {
        return code;
    }
    return ZEL_CAM_RC_OK;
}

TEST(CheckBox, HoldsTheValueAndDeletesThroughTheInterface)
{
    // The factory hands back the interface pointer; the object is then used and deleted only
    // through ICheckBox.
    ZEL::ICheckBox* box = new_ICheckBox(ZEL_TRUE);
    EXPECT_EQ(box->getValue(), ZEL_TRUE);
    box->setValue(ZEL_FALSE);
    EXPECT_EQ(box->getValue(), ZEL_FALSE);
    box->setValue(static_cast<ZEL_bool_t>(7));  // stored as given
    EXPECT_EQ(static_cast<int>(box->getValue()), 7);
    delete box;  // the added virtual destructor
}

TEST(UUID, TheThreeFormsAndTheNearMisses)
{
    // The three accepted forms: 32 bare hex digits, 8-4-4-4-12 with hyphens, and the hyphenated
    // form in braces. Letters may be of either case.
    const char* good[] = {
        "0123456789abcdef0123456789ABCDEF",
        "01234567-89ab-cdef-0123-456789abcdef",
        "01234567-89AB-CDEF-0123-456789ABCDEF",
        "{01234567-89ab-cdef-0123-456789aBcDeF}",
    };
    // Each rejected text differs from an accepted form by one rule: length, digit range, hyphen
    // position, brace pairing or kind, prefix, separator or leading space.
    const char* bad[] = {
        "",
        "0123456789abcdef0123456789abcde",     // 31 digits
        "0123456789abcdef0123456789abcdef0",   // 33 digits
        "0123456789abcdef0123456789abcdeg",    // a letter beyond f
        "0123456-789ab-cdef-0123-456789abcdef",  // a hyphen moved by one place
        "012345678-9ab-cdef-0123-456789abcdef",
        "{0123456789abcdef0123456789abcdef}",  // braces around 32 digits
        "(01234567-89ab-cdef-0123-456789abcdef)",
        "{01234567-89ab-cdef-0123-456789abcdef",
        "01234567-89ab-cdef-0123-456789abcdef}",
        "urn:uuid:01234567-89ab-cdef-0123-456789abcdef",
        "01234567+89ab-cdef-0123-456789abcdef",
        " 1234567-89ab-cdef-0123-456789abcdef",
    };
    // Built from a valid text only so that isUUID can be called as a member.
    ZEL::UUID probe(good[0]);
    for (const char* text : good) {
        std::unique_ptr<ZEL::IUUID> u(new_IUUID(text));
        EXPECT_EQ(u->getValue(), text);  // kept exactly as given
        EXPECT_EQ(probe.isUUID(text), ZEL_TRUE) << text;
    }
    for (const char* text : bad) {
        // The delete inside the lambda frees the object should construction succeed. The
        // expectation is that it throws ERR_PARAM first.
        EXPECT_EQ(codeOf([text] { delete new_IUUID(text); }), ZEL_CAM_RC_ERR_PARAM) << text;
        EXPECT_EQ(probe.isUUID(text), ZEL_FALSE) << text;
    }
    // A null text is refused by result, not by exception.
    EXPECT_EQ(probe.isUUID(nullptr), ZEL_FALSE);
    // A text with a zero byte inside is no UUID, whatever precedes it.
    std::string withZero = std::string(good[0]) + std::string(4, '\0');
    // Thirty-two digits followed by four zero bytes gives the 36-character length of the
    // hyphenated form, so length alone cannot accept it.
    withZero.resize(36);
    EXPECT_EQ(codeOf([&withZero] { ZEL::UUID u(withZero); }), ZEL_CAM_RC_ERR_PARAM);
}

TEST(UUID, SetValueRefusesAndKeepsTheValue)
{
    ZEL::IUUID* u = new_IUUID("0123456789abcdef0123456789abcdef");
    // The refused setValue throws, and the next line shows the stored text is untouched.
    EXPECT_EQ(codeOf([u] { u->setValue("not a uuid"); }), ZEL_CAM_RC_ERR_PARAM);
    EXPECT_EQ(u->getValue(), "0123456789abcdef0123456789abcdef");
    u->setValue("{01234567-89ab-cdef-0123-456789abcdef}");
    EXPECT_EQ(u->getValue(), "{01234567-89ab-cdef-0123-456789abcdef}");
    // The cast holds only because new_IUUID returns a ZEL::UUID. The copy must own its text, since
    // it is read after the original is deleted.
    ZEL::UUID copy(*static_cast<ZEL::UUID*>(u));
    delete u;  // through the interface: the object and its text go
    EXPECT_EQ(copy.getValue(), "{01234567-89ab-cdef-0123-456789abcdef}");
}

// A fresh two-entry map, keys 1 and 2, for each box.
std::map<int32_t, std::string> ab() { return {{1, "a"}, {2, "b"}}; }

TEST(ListBox, SelectionRules)
{
    // Construction accepts 0 although 0 is not a key; it means nothing is selected, so the
    // selected getters throw ERR_PERM.
    ZEL::ListBox box(ab(), 0);
    EXPECT_EQ(codeOf([&box] { box.getSelectedEntry(); }), ZEL_CAM_RC_ERR_PERM);
    EXPECT_EQ(codeOf([&box] { box.getSelectedValue(); }), ZEL_CAM_RC_ERR_PERM);
    EXPECT_EQ(codeOf([&box] { box.setSelectedEntry(3); }), ZEL_CAM_RC_ERR_PARAM);
    // Unlike the constructor, setSelectedEntry refuses 0 because it is not a key.
    EXPECT_EQ(codeOf([&box] { box.setSelectedEntry(0); }), ZEL_CAM_RC_ERR_PARAM);
    EXPECT_EQ(codeOf([&box] { box.getEntryValue(7); }), ZEL_CAM_RC_ERR_PARAM);
    EXPECT_STREQ(box.getEntryValue(2), "b");
    // Each entry prints as " k=v\n" in key order. The selected entry prints as " [k=v]\n\n", as
    // the next block shows.
    EXPECT_EQ(box.toString(), "Listbox(\n 1=a\n 2=b\n )");

    box.setSelectedEntry(2);
    EXPECT_EQ(box.getSelectedEntry(), 2);
    EXPECT_STREQ(box.getSelectedValue(), "b");
    EXPECT_EQ(box.toString(), "Listbox(\n 1=a\n [2=b]\n\n )");
    // A refused key leaves the selection as it was.
    EXPECT_EQ(codeOf([&box] { box.setSelectedEntry(3); }), ZEL_CAM_RC_ERR_PARAM);
    EXPECT_EQ(box.getSelectedEntry(), 2);

    // The unset value is selectable; reading it adds the empty entry.
    box.setSelectedEntry(-2147483647);
    // Selecting -2147483647 does not add an entry; the count grows to 3 only once getSelectedValue
    // has run.
    EXPECT_EQ(box.getEntryCount(), 2);
    EXPECT_STREQ(box.getSelectedValue(), "");
    EXPECT_EQ(box.getEntryCount(), 3);
    // The added empty entry sorts first, having the smallest key.
    EXPECT_EQ(box.toString(), "Listbox(\n [-2147483647=]\n\n 1=a\n 2=b\n )");
    EXPECT_EQ(box.getComboMap().size(), 3u);
}

TEST(ListBox, FactoryAndCopies)
{
    // The factory checks the initial key against the map and throws ERR_PARAM for 5. The delete
    // frees the object should it be returned.
    EXPECT_EQ(codeOf([] { delete new_IListBox(ab(), 5); }), ZEL_CAM_RC_ERR_PARAM);
    // The unset key is accepted by the factory although it is not in the map.
    std::unique_ptr<ZEL::IListBox> unset(new_IListBox(ab(), -2147483647));
    EXPECT_EQ(unset->getSelectedEntry(), -2147483647);
    std::unique_ptr<ZEL::IListBox> box(new_IListBox(ab(), 1));
    EXPECT_EQ(box->getEntryCount(), 2);
    EXPECT_STREQ(box->getSelectedValue(), "a");

    ZEL::ListBox source(ab(), 2);
    ZEL::ListBox copy(source);
    // Changing the copy's selection leaves the source's selection at 2, so copies do not share
    // state.
    copy.setSelectedEntry(1);
    EXPECT_EQ(source.getSelectedEntry(), 2);
    ZEL::ListBox moved(std::move(copy));
    EXPECT_EQ(moved.getSelectedEntry(), 1);
    EXPECT_EQ(moved.getEntryCount(), 2);
}

TEST(String, TextsAndCopies)
{
    ZEL::String empty;
    EXPECT_STREQ(empty.c_str(), "");
    // The cast picks the const char* constructor; a null pointer gives an empty text.
    ZEL::String fromNull(static_cast<const char*>(nullptr));
    EXPECT_STREQ(fromNull.c_str(), "");
    ZEL::String s("abc");
    ZEL::String copy(s);
    // str() gives writable access to the copy's own text; the original stays "abc".
    copy.str() += "d";
    EXPECT_STREQ(s.c_str(), "abc");
    EXPECT_STREQ(copy.c_str(), "abcd");
    ZEL::String& self = s;
    // Assignment through a reference to itself must keep the text.
    s = self;
    EXPECT_STREQ(s.c_str(), "abc");
    // Built from an enumerator, the String holds that enumerator's name.
    ZEL::String* heap = new ZEL::String(ZEL::ZEL_OBJECT_DIR);
    EXPECT_STREQ(heap->c_str(), "ZEL_OBJECT_DIR");
    delete heap;
}

TEST(TreeStat, UnsetByDefaultAndCopiesApart)
{
    ZEL::TreeStat stat;
    // Read unsigned so the default bit patterns compare exactly, whatever the signed types of the
    // getters.
    EXPECT_EQ(static_cast<uint64_t>(stat.getVol()), 0x8000000000000001ull);
    EXPECT_EQ(static_cast<uint32_t>(stat.getNbDirs()), 0x80000001u);
    EXPECT_EQ(static_cast<uint32_t>(stat.getNbFiles()), 0x80000001u);
    stat.setVol(1234567890123);
    stat.setNbDirs(12);
    stat.setNbFiles(345);
    // The copy is independent: changes to its volume and file count leave stat as it was, while
    // unchanged fields, such as the directory count 12, are carried over.
    ZEL::TreeStat copy(stat);
    copy.setVol(1);
    copy.setNbFiles(2);
    EXPECT_EQ(stat.getVol(), 1234567890123);
    EXPECT_EQ(stat.getNbFiles(), 345);
    EXPECT_EQ(copy.getNbDirs(), 12);
    // Deleted through ITreeStat, so the object is destroyed through the interface pointer.
    ZEL::ITreeStat* viaInterface = new ZEL::TreeStat(copy);
    EXPECT_EQ(viaInterface->getVol(), 1);
    delete viaInterface;
}

} // namespace
