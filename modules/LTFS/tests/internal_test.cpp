/*
 * Tests internal pieces directly: the 80-byte VOL1 volume label (fitting the identifiers, its text
 * form, loading raw bytes), the XML checks for plain names and texts, percent encoding, and Base64
 * decoding. Most tests are tables of cases run through one loop, and each failure prints the input
 * that caused it. A Capture logger records what the label logs, so the tests can check the exact
 * debug or error line, or that nothing was logged.
 */
#include "Ltfs_VolumeLabel.h"
#include "zel/ltfs/Ltfs_XAttr.h"
#include "Ltfs_XmlText.h"
#include "capture.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(LtfsVolumeLabel, SetIdentifiers)
{
    // Each case gives the identifier passed in, the six-character volume id expected back, and the
    // debug line expected, or null when nothing may be logged. By the table: "ABC123L5" keeps
    // "ABC123" silently, "ABCDEFGH" keeps its last six ("CDEFGH"), short ids are padded with
    // blanks, and "LX" comes back as six blanks while "XL" gives "XL    ".
    struct Case {
        const char* id;
        const char* volumeId;
        const char* debug;
    } cases[] = {
        {"ABC123L5", "ABC123", nullptr},
        {"ABC123", "ABC123", nullptr},
        {"AB", "AB    ", "The volume identifier is lesser than 6 characters trim with space character"},
        {"ABCDEFGH", "CDEFGH",
         "The volume identifier is greater than 6 characters truncate from the end of the string"},
        {"LX", "      ", "The volume identifier is lesser than 6 characters trim with space character"},
        {"XL", "XL    ", "The volume identifier is lesser than 6 characters trim with space character"},
        {"", "      ", "The volume identifier is lesser than 6 characters trim with space character"},
    };
    for (const Case& c : cases) {
        Capture cap;
        Ltfs_VolumeLabel label(&cap.logger);
        EXPECT_TRUE(label.setIdentifiers(c.id, "OWNER"));
        EXPECT_STREQ(label.getVolumeId(), c.volumeId) << c.id;
        if (c.debug) {
            EXPECT_TRUE(cap.has(c.debug, ZEL_LOG_SEV_DEBUG)) << c.id;
        } else {
            // An accepted identifier must leave the logger without a single line, not even at
            // debug level.
            EXPECT_TRUE(cap.lines.empty()) << c.id;
        }
    }
}

TEST(LtfsVolumeLabel, TextForm)
{
    Capture cap;
    Ltfs_VolumeLabel label(&cap.logger);
    std::string unset = label.toString();
    EXPECT_EQ(unset.size(), 80u);
    // Field widths, summed: 4 + 6 + 1 + 13 + 4 + 9 + 14 (owner) + 28 + 1 = 80. An unset label has
    // blank identifier and owner fields.
    EXPECT_EQ(unset, "VOL1" + std::string(6, ' ') + "L" + std::string(13, ' ') + "LTFS" +
                         std::string(9, ' ') + std::string(14, ' ') + std::string(28, ' ') + "4");
    label.setIdentifiers("ABC123L5", "OWNER");
    char* text = nullptr;
    unsigned length = 0;
    label.getRaw(&text, &length);
    ASSERT_EQ(length, 80u);
    // The owner sits in the 14-character field after "LTFS" and nine blanks: "OWNER" plus 9
    // blanks, then the 28 blanks that follow make 37.
    EXPECT_EQ(std::string(text, length), "VOL1ABC123L" + std::string(13, ' ') + "LTFS" + std::string(9, ' ') +
                                             "OWNER" + std::string(37, ' ') + "4");
    EXPECT_STREQ(label.getOwnerId(true), "OWNER");
    // true returns the owner with its trailing blanks trimmed, false the full 14-character field.
    EXPECT_STREQ(label.getOwnerId(false), "OWNER         ");
}

TEST(LtfsVolumeLabel, OwnerLongerThanTheFieldIsCut)
{
    Capture cap;
    Ltfs_VolumeLabel label(&cap.logger);
    label.setIdentifiers("ABC123", "A-VERY-LONG-OWNER-NAME");
    // Only the first 14 characters fit the field; a later shorter owner is padded again rather
    // than left over the old one.
    EXPECT_STREQ(label.getOwnerId(false), "A-VERY-LONG-OW");
    label.setIdentifiers("ABC123", "SHORT");
    EXPECT_STREQ(label.getOwnerId(false), "SHORT         ");
    EXPECT_EQ(label.toString().size(), 80u);
}

TEST(LtfsVolumeLabel, LoadRaw)
{
    Capture cap;
    Ltfs_VolumeLabel label(&cap.logger);
    std::string block(79, ' ');
    // 79 bytes are one short of a label and are refused with an error line.
    EXPECT_FALSE(label.loadRaw(block.data(), 79));
    EXPECT_TRUE(cap.has("Invalid size for Volume ANSI Label", ZEL_LOG_SEV_ERROR));

    // Arbitrary bytes are kept verbatim: toString returns them unchanged, the volume id is read
    // from columns 4 to 9, and the trimmed owner loses the tab, CR and LF as well as the blanks (8
    // + 3 + 3 = 14).
    std::string any = "XYZ9QWERTYZ" + std::string(13, ' ') + "OTHER-IMPL123" + "OWNER-ID\t\r\n   " +
                      std::string(28, ' ') + "7";
    ASSERT_EQ(any.size(), 80u);
    ASSERT_TRUE(label.loadRaw(any.data(), 80));
    EXPECT_EQ(label.toString(), any);
    EXPECT_STREQ(label.getVolumeId(), "QWERTY");
    EXPECT_STREQ(label.getOwnerId(true), "OWNER-ID");

    // Bytes past 80 are ignored.
    std::string longer = any + "tail";
    EXPECT_TRUE(label.loadRaw(longer.data(), static_cast<unsigned>(longer.size())));
    EXPECT_EQ(label.toString(), any);

    std::string withNul = any;
    // toString stops at an embedded NUL, so a NUL at offset 30 leaves a 30-character string.
    withNul[30] = '\0';
    ASSERT_TRUE(label.loadRaw(withNul.data(), 80));
    EXPECT_EQ(label.toString(), any.substr(0, 30));
}

TEST(LtfsXmlText, PlainNamesAndTexts)
{
    // By the table, tab, CR and LF are allowed in text but never in names, and a text starting
    // with LF is not plain. NUL, other controls, DEL, truncated or overlong UTF-8, surrogates,
    // U+FFFE, U+FFFF, code points above U+10FFFF and 5-byte forms fail both checks. U+FFFD and
    // U+10FFFF pass.
    struct Case {
        std::string s;
        bool plainName;
        bool plainText;
    } cases[] = {
        {"", true, true},
        {"abc", true, true},
        {"a\tb", false, true},
        {"a\nb", false, true},
        {"\nab", false, false},
        {"a\rb", false, true},
        {std::string("a\0b", 3), false, false},
        {"a\x1f", false, false},
        {"a\x7f", false, false},
        {"\xc3\xa9", true, true},
        {"\xc3", false, false},
        {"\xe0\x80\x80", false, false},
        {"\xed\xbf\xbf", false, false},
        {"\xef\xbf\xbd", true, true},
        {"\xef\xbf\xbe", false, false},
        {"\xef\xbf\xbf", false, false},
        {"\xf4\x8f\xbf\xbf", true, true},
        {"\xf4\x90\x80\x80", false, false},
        {"\xf8\x88\x80\x80\x80", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ltfsXmlNameIsPlain(c.s), c.plainName) << testing::PrintToString(c.s);
        EXPECT_EQ(ltfsXmlTextIsPlain(c.s), c.plainText) << testing::PrintToString(c.s);
    }
}

TEST(LtfsXmlText, PercentEncoding)
{
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {std::string("a\x02" "b", 3), "a%02b"},
        {"100%\x01", "100%25%01"},
        {"caf\xc3\xa9\x7f", "caf\xc3\xa9%7F"},
        {"bad\xff\xc3", "bad%FF%C3"},
        {"\xef\xbf\xbe", "%EF%BF%BE"},
        {std::string("\0", 1), "%00"},
    };
    for (const Case& c : cases) {
        // Every encoded result must itself be a plain name and must decode back to the input, so
        // the pair round-trips bytes that are not valid UTF-8 and NULs.
        std::string enc = ltfsPercentEncode(c.in);
        EXPECT_EQ(enc, c.out);
        EXPECT_TRUE(ltfsXmlNameIsPlain(enc));
        std::string back;
        ASSERT_TRUE(ltfsPercentDecode(enc, back));
        EXPECT_EQ(back, c.in);
    }
    std::string out = "keep";
    // A lone '%', a single hex digit or a non-hex digit is refused, and out keeps its earlier
    // value each time.
    for (const char* bad : {"%", "%1", "ab%", "%G0", "%0g"}) {
        EXPECT_FALSE(ltfsPercentDecode(bad, out)) << bad;
        EXPECT_EQ(out, "keep");
    }
    // Decoding accepts lowercase hex digits, although the encoder writes uppercase ("%7F").
    ASSERT_TRUE(ltfsPercentDecode("%7e%7E", out));
    EXPECT_EQ(out, "~~");
}

TEST(LtfsBase64, DecodingRules)
{
    // By the table: empty input fails while input of blanks alone succeeds with empty output;
    // padding followed by anything, even LF, fails; a length that is not a whole group of four
    // fails; '-' is outside the alphabet; "+/+/" covers its last two characters.
    struct Case {
        const char* in;
        bool ok;
        std::string out;
    } cases[] = {
        {"", false, ""},
        {"QQ==", true, "A"},
        {"QUI=", true, "AB"},
        {"QUJD", true, "ABC"},
        {"Q U\tJ\r\nD", true, "ABC"},
        {"AAECAP8=", true, std::string("\0\1\2\0\xff", 5)},
        {"QQ==\n", false, ""},
        {"QQ=", false, ""},
        {"QUJ", false, ""},
        {"Q=J=", false, ""},
        {"====", false, ""},
        {"=", false, ""},
        {"QUJ-", false, ""},
        {"+/+/", true, "\xfb\xff\xbf"},
        {"  ", true, ""},
    };
    for (const Case& c : cases) {
        // out starts as "x" and is compared only on success, so what a failed decode leaves in out
        // is not tested.
        std::string out = "x";
        EXPECT_EQ(ltfsBase64Decode(c.in, out), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(out, c.out) << c.in;
        }
    }
}
