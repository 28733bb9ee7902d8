/*
 * Unit tests for the LTFS value types as they pass through XML: Ltfs_DateTime, Ltfs_TapePosition,
 * Ltfs_XAttr and Ltfs_Policy. writeDoc runs a body inside an r element of a fresh document and
 * returns the bytes. At builds a parser over a document and leaves it on the first child of the
 * root. Each test therefore reads with load, writes with save and compares text. Capture collects
 * log lines, so tests can check what was logged and at which severity.
 */
#include "zel/ltfs/Ltfs_DateTime.h"
#include "zel/ltfs/Ltfs_Policy.h"
#include "zel/ltfs/Ltfs_TapePosition.h"
#include "zel/ltfs/Ltfs_XAttr.h"
#include "zel/ltfs/Ltfs_XmlParser.h"
#include "zel/ltfs/Ltfs_XmlWriter.h"
#include "capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {
// Declaration placed in front of the fragments that At wraps in an r element.
const char* kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// The writer lives in an inner scope, so it is destroyed before the buffer content is copied out
// and freed.
std::string writeDoc(Ltfs_Logger* logger, const std::function<void(Ltfs_XmlWriter&)>& body)
{
    xmlBufferPtr buffer = xmlBufferCreate();
    {
        Ltfs_XmlWriter writer(logger, buffer);
        writer.startDocument();
        writer.startElement("r");
        body(writer);
        writer.endDocument();
    }
    std::string out(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                    static_cast<size_t>(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    return out;
}

/* Parser standing on the first child of <r>. */
struct At {
    std::string text;
    Capture cap;
    std::unique_ptr<Ltfs_XmlParser> parser;
    // With whole set, inner is used as the full document; otherwise it is wrapped in the
    // declaration and an r element. Member order matters here: text and cap are declared before
    // parser, so both outlive the parser that reads text.data() and logs to cap.
    explicit At(const std::string& inner, bool whole = false)
    {
        text = whole ? inner : std::string(kDecl) + "<r>" + inner + "</r>";
        parser = std::make_unique<Ltfs_XmlParser>(&cap.logger, text.data(),
                                                  static_cast<unsigned>(text.size()));
        // The first step moves onto the root element and the second moves onto the root's first
        // child.
        EXPECT_TRUE(parser->getNextTag(""));
        EXPECT_TRUE(parser->getNextTag("r"));
    }
    Ltfs_XmlParser* p() { return parser.get(); }
};
} // namespace

TEST(LtfsDateTime, TextFormRoundTripKeepsTheReadersOtherFields)
{
    Capture cap;
    At at("<t>2024-02-29T23:59:59.000000005Z</t>");
    Ltfs_DateTime t(&cap.logger);
    // The default time's struct tm is saved to show that loading text leaves tm_wday, tm_yday and
    // tm_isdst as they were.
    struct tm before = t.getTime();
    ASSERT_TRUE(t.load(at.p()));
    EXPECT_EQ(t.toString(), "2024-02-29T23:59:59.000000005Z");
    EXPECT_EQ(t.getTime().tm_wday, before.tm_wday);
    EXPECT_EQ(t.getTime().tm_yday, before.tm_yday);
    EXPECT_EQ(t.getTime().tm_isdst, before.tm_isdst);
    // The nanoseconds come from the nine fraction digits, so .000000005 gives 5.
    EXPECT_EQ(t.getNanoseconds(), 5);
    std::string doc = writeDoc(&cap.logger, [&](Ltfs_XmlWriter& w) { t.save(&w, "when"); });
    EXPECT_NE(doc.find("<when>2024-02-29T23:59:59.000000005Z</when>"), std::string::npos);
}

TEST(LtfsDateTime, InvalidTextsAreRefused)
{
    // A valid text has exactly nine fraction digits and 30 characters. The bad cases differ by
    // digit count, a non-digit, a lower-case z, a missing Z, slashes in the date, or nothing at
    // all.
    const char* cases[] = {
        "2024-02-29T23:59:59.00000005Z",   // 29
        "2024-02-29T23:59:59.0000000055Z", // 31
        "2024-02-29T23:5a:59.000000005Z",
        "2024-02-29T23:59:59.000000005z",
        "2024-02-29T23:59:59.0000000050",
        "2024/02/29T23:59:59.000000005Z",
        "",
    };
    for (const char* text : cases) {
        At at(std::string("<t>") + text + "</t>");
        Ltfs_DateTime t(&at.cap.logger);
        // A known value of 1.5 s is set first, so each refused text can be shown to leave it
        // unchanged.
        ASSERT_TRUE(t.load(static_cast<uint64_t>(1500000)));
        EXPECT_FALSE(t.load(at.p())) << text;
        EXPECT_TRUE(at.cap.has("Invalid time format in XML", ZEL_LOG_SEV_ERROR)) << text;
        EXPECT_EQ(t.toString(), "1970-01-01T00:00:01.500000000Z");
    }
}

TEST(LtfsDateTime, FromMicroseconds)
{
    Ltfs_DateTime t;
    ASSERT_TRUE(t.load(static_cast<uint64_t>(1500000)));
    EXPECT_EQ(t.toString(), "1970-01-01T00:00:01.500000000Z");
    // Zero microseconds is refused and keeps the previous value.
    EXPECT_FALSE(t.load(static_cast<uint64_t>(0)));
    EXPECT_EQ(t.toString(), "1970-01-01T00:00:01.500000000Z");
    // 1709251199000007 µs is 1709251199 s plus 7 µs, which is shown as .000007000.
    ASSERT_TRUE(t.load(static_cast<uint64_t>(1709251199000007)));
    EXPECT_EQ(t.toString(), "2024-02-29T23:59:59.000007000Z");
    // The ends of the four-digit years and past them.
    const std::pair<uint64_t, const char*> cases[] = {
        {1, "1970-01-01T00:00:00.000001000Z"},
        {999999, "1970-01-01T00:00:00.999999000Z"},
        {946684799999999ull, "1999-12-31T23:59:59.999999000Z"},
        {253402300799000000ull, "9999-12-31T23:59:59.000000000Z"},
        {253402300800000001ull, "10000-01-01T00:00:00.000001000Z"},
        {253433923200000000ull, "10001-01-01T00:00:00.000000000Z"},
    };
    // These cases show that years past 9999 are written with five digits rather than refused.
    for (const auto& [micro, text] : cases) {
        ASSERT_TRUE(t.load(micro)) << micro;
        EXPECT_EQ(t.toString(), text) << micro;
    }
}

TEST(LtfsDateTime, ToUnixTimeIsUtcInEveryZone)
{
    // TZ is copied into savedTz because the pointer from getenv may not stay valid once setenv
    // changes the variable.
    const char* saved = std::getenv("TZ");
    std::string savedTz = saved ? saved : "";
    // tzset after each setenv makes the C library read TZ again. The result must not change across
    // zones with whole, half-hour and negative offsets.
    for (const char* tz : {"UTC", "Asia/Kolkata", "America/St_Johns", "Europe/Paris"}) {
        setenv("TZ", tz, 1);
        tzset();
        At at("<t>2024-07-01T12:34:56.123456789Z</t>");
        Ltfs_DateTime t;
        ASSERT_TRUE(t.load(at.p()));
        // The hours argument changes nothing. 2024-07-01T12:34:56Z is 1719837296 s, and the
        // expected value is that number times 10^6, with the .123456789 fraction dropped
        // completely.
        for (int hours : {0, 5, -4})
            EXPECT_EQ(t.toUnixTime(hours), 1719837296000000ull) << tz << " " << hours;
    }
    if (saved)
        setenv("TZ", savedTz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    // A time before 1970 gives 0 instead of wrapping the unsigned result.
    At early("<t>1969-12-31T23:59:59.000000000Z</t>");
    Ltfs_DateTime t;
    ASSERT_TRUE(t.load(early.p()));
    EXPECT_EQ(t.toUnixTime(0), 0u);
}

TEST(LtfsDateTime, EqualityAndAssignment)
{
    Capture a, b;
    // x and y log to different captures, so the check after the assignment can show whose logger y
    // keeps.
    Ltfs_DateTime x(&a.logger), y(&b.logger);
    x.load(static_cast<uint64_t>(1500000));
    y.load(static_cast<uint64_t>(1500000));
    EXPECT_TRUE(x == y);
    y.load(static_cast<uint64_t>(1500001));
    EXPECT_FALSE(x == y);
    y = x;
    EXPECT_TRUE(x == y);
    // Assignment copies the time but keeps the logger of the left-hand side.
    EXPECT_EQ(y.getLogger(), &b.logger);

    // A time read from text keeps the reader's day of week and day of year.
    At at("<t>1970-01-01T00:00:01.500000000Z</t>");
    Ltfs_DateTime fromText(&a.logger);
    // now holds the fields left over from default construction. Equality with x holds exactly when
    // those leftovers are 4, 0 and 0, while sameInstant compares only the moment.
    struct tm now = fromText.getTime();
    ASSERT_TRUE(fromText.load(at.p()));
    EXPECT_TRUE(fromText.sameInstant(x));
    EXPECT_EQ(fromText == x, now.tm_wday == 4 && now.tm_yday == 0 && now.tm_isdst == 0);
}

TEST(LtfsTapePosition, LettersNumbersAndEquality)
{
    Capture a, b;
    // Partition numbers map to letters from 'a': 1 is 'b', and 'c' is 2.
    Ltfs_TapePosition p(&a.logger, 1, 10);
    EXPECT_EQ(p.getPartitionId(), 'b');
    p.setPartitionId('c');
    EXPECT_EQ(p.getPartition(), 2);
    p.setPartition(0);
    EXPECT_EQ(p.getPartitionId(), 'a');
    // forward adds to the block number: 10 + 5 = 15.
    p.forward(5);
    EXPECT_EQ(p.getBlock(), 15u);

    Ltfs_TapePosition empty(&a.logger);
    EXPECT_TRUE(empty.isEmpty());
    Ltfs_TapePosition atA(&b.logger, 0, 0);
    EXPECT_FALSE(atA.isEmpty());
    // An empty position and partition a at block 0 compare equal, even though only one of them
    // reports isEmpty.
    EXPECT_TRUE(empty == atA);
    atA.setBlock(1);
    EXPECT_TRUE(empty != atA);

    Ltfs_TapePosition copy(&b.logger);
    copy = p;
    // Unlike Ltfs_DateTime, assigning a tape position also takes the source's logger.
    EXPECT_EQ(copy.getLogger(), &a.logger);
}

TEST(LtfsTapePosition, XmlForms)
{
    // In these cases a partition tag nested deeper is ignored and a repeated partition keeps the
    // last one. A missing startblock leaves 0. A missing partition, or one that is not a single
    // lower-case letter, fails with letter 0 but keeps the block already read. An empty partition
    // reads back as the empty position.
    struct Case {
        const char* xml;
        bool ok;
        char letter;
        uint64_t block;
    } cases[] = {
        {"<location><partition>b</partition><startblock>123</startblock></location>", true, 'b', 123},
        {"<location><startblock>7</startblock><x><partition>z</partition></x><partition>a</partition></location>",
         true, 'a', 7},
        {"<location><startblock>7</startblock></location>", false, 0, 7},
        {"<location><partition>a</partition><partition>b</partition></location>", true, 'b', 0},
        {"<location/>", false, 0, 0},
        // The empty position round-trips; a partition that is not one
        // lower-case letter does not count.
        {"<location><partition></partition><startblock>0</startblock></location>", true, 0, 0},
        {"<location><partition>\xc3\xa9</partition><startblock>4</startblock></location>", false, 0, 4},
        {"<location><partition>ab</partition><startblock>4</startblock></location>", false, 0, 4},
        {"<location><partition>A</partition><startblock>4</startblock></location>", false, 0, 4},
    };
    for (const Case& c : cases) {
        At at(c.xml);
        Ltfs_TapePosition pos(&at.cap.logger);
        EXPECT_EQ(pos.load(at.p()), c.ok) << c.xml;
        // Every refused case logs the same error, and no accepted case logs it.
        EXPECT_EQ(at.cap.has("XML Parsing TapePosition invalid!", ZEL_LOG_SEV_ERROR), !c.ok) << c.xml;
        EXPECT_EQ(pos.getPartitionId(), c.letter) << c.xml;
        EXPECT_EQ(pos.getBlock(), c.block) << c.xml;
    }
    Capture cap;
    // The largest uint64_t block number must be written in full decimal.
    Ltfs_TapePosition pos(&cap.logger, 1, 18446744073709551615ull);
    std::string doc = writeDoc(&cap.logger, [&](Ltfs_XmlWriter& w) { pos.save(&w, "location"); });
    EXPECT_NE(doc.find("<location><partition>b</partition><startblock>18446744073709551615</startblock></location>"),
              std::string::npos);

    // An empty position written and read back stays empty and writes the
    // same document again.
    Ltfs_TapePosition none(&cap.logger);
    // first is a whole document with an r root, so At(first, true) lands on its location element.
    std::string first = writeDoc(&cap.logger, [&](Ltfs_XmlWriter& w) { none.save(&w, "location"); });
    At back(first, true);
    Ltfs_TapePosition reread(&back.cap.logger);
    ASSERT_TRUE(reread.load(back.p())) << first;
    EXPECT_TRUE(reread.isEmpty());
    // Writing the re-read position gives the same bytes, so the empty form survives a round trip.
    EXPECT_EQ(writeDoc(&cap.logger, [&](Ltfs_XmlWriter& w) { reread.save(&w, "location"); }), first);
}

TEST(LtfsXAttr, XmlForms)
{
    // A missing type reads as text, and so does an empty type. Base64 decodes only when it is well
    // formed; line breaks between groups are allowed. Stray spaces, a trailing line break, missing
    // padding, an inner '=' or a foreign character give an empty text value, and load still
    // succeeds. An unknown type fails. An unknown child is skipped with a warning. A
    // percent-encoded key is decoded unless an escape is cut short.
    struct Case {
        const char* xml;
        bool ok;
        const char* key;
        std::string value;
        bool text;
        const char* warning;
    } cases[] = {
        {"<xattr><key>k</key><value type=\"text\">v &amp; w</value></xattr>", true, "k", "v & w", true, nullptr},
        {"<xattr><key>k</key><value>v</value></xattr>", true, "k", "v", true, nullptr},
        {"<xattr><key>k</key><value type=\"\"/></xattr>", true, "k", "", true, nullptr},
        {"<xattr><key>k</key><value type=\"base64\">AAECAP8=</value></xattr>", true, "k",
         std::string("\0\1\2\0\xff", 5), false, nullptr},
        {"<xattr><key>k</key><value type=\"base64\"> AA\nEC AP8= </value></xattr>", true, "k", "", true, nullptr},
        {"<xattr><key>k</key><value type=\"base64\">AAEC\nAP8=</value></xattr>", true, "k",
         std::string("\0\1\2\0\xff", 5), false, nullptr},
        {"<xattr><key>k</key><value type=\"base64\">QQ==\n</value></xattr>", true, "k", "", true, nullptr},
        {"<xattr><key>k</key><value type=\"base64\">QUJ</value></xattr>", true, "k", "", true, nullptr},
        {"<xattr><key>k</key><value type=\"base64\">Q=Q=</value></xattr>", true, "k", "", true, nullptr},
        {"<xattr><key>k</key><value type=\"base64\">QQ$=</value></xattr>", true, "k", "", true, nullptr},
        {"<xattr><key>k</key><value type=\"base64\"/></xattr>", true, "k", "", true, nullptr},
        {"<xattr><key>k</key><value type=\"base64\">QUI=</value></xattr>", true, "k", "AB", false, nullptr},
        {"<xattr><key>k</key><value type=\"hex\">41</value></xattr>", false, "k", "", true, nullptr},
        {"<xattr><key>k</key><extra><a>1</a></extra><value>v</value></xattr>", true, "k", "v", true,
         "Unknown tag 'extra' in xattr, skipping..."},
        {"<xattr><key percentencoded=\"true\">a%02b%25</key><value>v</value></xattr>", true,
         "a\x02" "b%", "v", true, nullptr},
        {"<xattr><key percentencoded=\"true\">a%2</key><value>v</value></xattr>", false, "", "", true, nullptr},
    };
    for (const Case& c : cases) {
        At at(c.xml);
        Ltfs_XAttr attr(&at.cap.logger, "", "");
        EXPECT_EQ(attr.load(at.p()), c.ok) << c.xml;
        // A refused attribute may log, but only at debug level.
        if (!c.ok) {
            for (const auto& l : at.cap.lines)
                EXPECT_EQ(l.severity, ZEL_LOG_SEV_DEBUG) << c.xml << ": " << l.text;
            continue;
        }
        EXPECT_EQ(attr.getKey(), c.key) << c.xml;
        EXPECT_EQ(attr.getValue(), c.value) << c.xml;
        EXPECT_EQ(attr.isText(), c.text) << c.xml;
        // The binary length is the value's size for base64 values and 0 for text values, so
        // "\0\1\2\0\xff" gives 5.
        EXPECT_EQ(attr.getBinaryLength(), c.text ? 0u : c.value.size()) << c.xml;
        if (c.warning) {
            EXPECT_TRUE(at.cap.has(c.warning, ZEL_LOG_SEV_WARNING)) << c.xml;
        }
    }
}

TEST(LtfsXAttr, SaveWritesWhatXmlCanCarry)
{
    // Text is used while XML can carry the value: '<' is escaped, tab and line feed stay, and a
    // carriage return becomes &#13;. A leading line feed or a control byte switches the value to
    // base64. A control byte in the key switches the key to percent encoding, but a '%' alone does
    // not.
    struct Case {
        const char* key;
        const char* value;
        const char* expected;
    } cases[] = {
        {"k", "", "<xattr><key>k</key><value type=\"text\"/></xattr>"},
        {"k", "a<b", "<xattr><key>k</key><value type=\"text\">a&lt;b</value></xattr>"},
        {"k", "a\tb\r\nc", "<xattr><key>k</key><value type=\"text\">a\tb&#13;\nc</value></xattr>"},
        {"k", "\nlead", "<xattr><key>k</key><value type=\"base64\">CmxlYWQ=</value></xattr>"},
        {"k", "a\x01", "<xattr><key>k</key><value type=\"base64\">YQE=</value></xattr>"},
        {"a\x02" "b", "v", "<xattr><key percentencoded=\"true\">a%02b</key><value type=\"text\">v</value></xattr>"},
        {"100%", "v", "<xattr><key>100%</key><value type=\"text\">v</value></xattr>"},
    };
    for (const Case& c : cases) {
        Capture cap;
        Ltfs_XAttr attr(&cap.logger, c.key, c.value);
        std::string doc = writeDoc(&cap.logger, [&](Ltfs_XmlWriter& w) { attr.save(&w); });
        EXPECT_NE(doc.find(c.expected), std::string::npos) << doc;
    }
}

TEST(LtfsXAttr, SaveGivesTheBytesOfItsElementSequenceInBothWriterForms)
{
    // The element sequence of an attribute (xattr, its key as a name, its
    // value typed text or base64) written call by call through libxml2's
    // text writer is the oracle for what save writes through either form
    // of the writer, inside an element whose start tag is still open.
    const std::vector<std::string> texts = {
        "", "k", "fam_extendedInfo", "ZEL.int.altStrm.size", "a b", "100%", "a<b", "a>b", "a&b",
        "a\"b", "a'b", "a\rb", "a\tb", "a\nb", "\nlead", "a\x01", "a\x7f", "\xc3\xa9t\xc3\xa9",
        "broken \xc3", "\xef\xbf\xbe", std::string(300, 'x'), std::string(70000, 'y')};
    // Values XML cannot carry as text: a leading line feed, control bytes,
    // broken UTF-8, U+FFFE.
    const std::vector<std::string> binary = {"\nlead", "a\x01", "a\x7f", "broken \xc3",
                                             "\xef\xbf\xbe"};
    // sequence writes call by call what save is expected to produce. An empty value gets no
    // content call, so the value element stays empty.
    auto sequence = [](Ltfs_XmlWriter& w, const std::string& key, const std::string& value,
                       bool text) {
        w.startElement("xattr");
        w.addNameElement("key", key);
        w.startElement("value", "type", text ? "text" : "base64");
        if (!value.empty()) {
            if (text)
                w.writeString(value.c_str());
            else
                w.writeBase64(value.data(), value.size());
        }
        w.endElement();
        w.endElement();
    };
    // direct builds the same document through the callback form of Ltfs_XmlWriter, appending every
    // chunk to a string. Returning length tells the writer that the whole chunk was taken.
    auto direct = [](Ltfs_Logger* logger, const std::function<void(Ltfs_XmlWriter&)>& body) {
        std::string out;
        auto append = [](void* context, const char* data, int length) -> int {
            static_cast<std::string*>(context)->append(data, static_cast<size_t>(length));
            return length;
        };
        {
            Ltfs_XmlWriter writer(logger, append, &out);
            writer.startDocument();
            writer.startElement("r");
            body(writer);
            writer.endDocument();
        }
        return out;
    };
    for (const std::string& key : texts) {
        for (const std::string& value : texts) {
            // Only the 70000-byte text is longer than 300 bytes, so this skips just the one pair
            // where key and value are both that text.
            if (key.size() > 300 && value.size() > 300)
                continue;
            Capture cap;
            Ltfs_XAttr attr(&cap.logger, key.c_str(), value.c_str());
            // Base64 is expected exactly for the values listed in binary; every other value is
            // expected as text.
            const bool text =
                std::find(binary.begin(), binary.end(), value) == binary.end();
            const std::string expected = writeDoc(&cap.logger, [&](Ltfs_XmlWriter& w) {
                sequence(w, key, value, text);
            });
            auto body = [&](Ltfs_XmlWriter& w) { attr.save(&w); };
            // Both writer forms must give the same bytes as the call-by-call oracle. The messages
            // show only the first 40 bytes of key and value.
            EXPECT_EQ(writeDoc(&cap.logger, body), expected) << "key " << key.substr(0, 40)
                                                              << ", value " << value.substr(0, 40);
            EXPECT_EQ(direct(&cap.logger, body), expected) << "key " << key.substr(0, 40)
                                                           << ", value " << value.substr(0, 40);
        }
    }
}

TEST(LtfsXAttr, BinaryValueRoundTripsByteForByte)
{
    At at("<xattr><key>bin</key><value type=\"base64\">AAECAP8=</value></xattr>");
    Ltfs_XAttr attr(&at.cap.logger, "", "");
    ASSERT_TRUE(attr.load(at.p()));
    std::string doc = writeDoc(&at.cap.logger, [&](Ltfs_XmlWriter& w) { attr.save(&w); });
    EXPECT_NE(doc.find("<value type=\"base64\">AAECAP8=</value>"), std::string::npos) << doc;

    // Copying from a pointer keeps the value and its binary type.
    Ltfs_XAttr copy(&attr);
    EXPECT_EQ(copy.getValue(), attr.getValue());
    EXPECT_FALSE(copy.isText());
    // Built from a null pointer, the attribute has no logger and an empty key.
    Ltfs_XAttr none(static_cast<const Ltfs_XAttr*>(nullptr));
    EXPECT_EQ(none.getLogger(), nullptr);
    EXPECT_EQ(none.getKey(), "");
}

TEST(LtfsPolicy, StructureAndXml)
{
    Capture cap;
    char a[] = "*.mxf", b[] = "*.xml";
    char* names[] = {a, b, a, nullptr};
    // Names from the structure are read up to the null pointer. The repeat of a is kept at this
    // stage, giving 3 names.
    LtfsDataPlacementPolicy s{1048576, names};
    Ltfs_Policy p(&cap.logger, &s);
    EXPECT_EQ(p.getIndexPartitionSize(), 1048576u);
    EXPECT_EQ(p.getNames().size(), 3u);
    // update(nullptr) leaves the policy as it was. A structure with null names sets the size and
    // clears the names.
    p.update(nullptr);
    EXPECT_EQ(p.getNames().size(), 3u);
    LtfsDataPlacementPolicy noNames{77, nullptr};
    p.update(&noNames);
    EXPECT_EQ(p.getIndexPartitionSize(), 77u);
    EXPECT_TRUE(p.getNames().empty());
    Ltfs_Policy fromNull(&cap.logger, nullptr);
    EXPECT_EQ(fromNull.getIndexPartitionSize(), 0u);

    Ltfs_Policy w(&cap.logger, &s);
    std::string doc = writeDoc(&cap.logger, [&](Ltfs_XmlWriter& wr) { w.save(&wr); });
    // save writes every name held, the repeated one included.
    EXPECT_NE(doc.find("<dataplacementpolicy><indexpartitioncriteria><size>1048576</size><name>*.mxf</name>"
                       "<name>*.xml</name><name>*.mxf</name></indexpartitioncriteria></dataplacementpolicy>"),
              std::string::npos)
        << doc;

    At at(doc, true);
    ASSERT_STREQ(at.p()->getTagName(), "dataplacementpolicy");
    Ltfs_Policy r(&at.cap.logger);
    // Reading the document back drops the repeated name, leaving 2.
    ASSERT_TRUE(r.load(at.p()));
    EXPECT_EQ(r.getIndexPartitionSize(), 1048576u);
    EXPECT_EQ(r.getNames(), (std::vector<std::string>{"*.mxf", "*.xml"}));
}

TEST(LtfsPolicy, ManyNamesReadInOnePass)
{
    // An index from a medium may carry any number of names: two million of
    // them are read at the pace of the document (a look through the names
    // held for each one took hours); a repeated name is still left out. The
    // sanitizer build reads a twentieth of them: the same reader and the same
    // look-up of repeated names, where the pace is not what is watched.
#if defined(__SANITIZE_ADDRESS__)
    const int count = 100000;
#else
    const int count = 2000000;
#endif
    // The document holds count names, n0 up to n(count-1), followed by three repeats of names
    // already present. The result must hold exactly count names, in document order.
    std::string doc = "<dataplacementpolicy><indexpartitioncriteria><size>5</size>";
    // 24 bytes per name covers the longest element, "<name>n1999999</name>", which is 21
    // characters.
    doc.reserve(static_cast<size_t>(count) * 24);
    for (int i = 0; i < count; ++i)
        doc += "<name>n" + std::to_string(i) + "</name>";
    doc += "<name>n0</name><name>n12345</name><name>n" + std::to_string(count - 1) + "</name>";
    doc += "</indexpartitioncriteria></dataplacementpolicy>";
    At at(doc);
    Ltfs_Policy p(&at.cap.logger);
    ASSERT_TRUE(p.load(at.p()));
    const std::vector<std::string>& names = p.getNames();
    // The three repeated names add nothing.
    ASSERT_EQ(names.size(), static_cast<size_t>(count));
    EXPECT_EQ(names.front(), "n0");
    EXPECT_EQ(names[12345], "n12345");
    EXPECT_EQ(names.back(), "n" + std::to_string(count - 1));
}

TEST(LtfsPolicy, XmlErrors)
{
    // A missing indexpartitioncriteria fails the load. An unknown tag inside it is logged and
    // skipped, and the load still succeeds.
    struct Case {
        const char* xml;
        bool ok;
        const char* message;
    } cases[] = {
        {"<dataplacementpolicy/>", false, "Missing tag 'indexpartitioncriteria'"},
        {"<dataplacementpolicy><other/></dataplacementpolicy>", false, "Missing tag 'indexpartitioncriteria'"},
        {"<dataplacementpolicy><indexpartitioncriteria><size>5</size><odd>1</odd><name>n</name>"
         "</indexpartitioncriteria></dataplacementpolicy>",
         true, "Unknown tag 'odd' in 'indexpartitioncriteria', skipping ..."},
    };
    for (const Case& c : cases) {
        At at(c.xml);
        Ltfs_Policy p(&at.cap.logger);
        EXPECT_EQ(p.load(at.p()), c.ok) << c.xml;
        // The message is checked without a severity, so the same check covers both the failure and
        // the skip.
        EXPECT_TRUE(at.cap.has(c.message)) << c.xml;
    }
}
