/*
 * Exercises Ltfs_Label's XML round trip through libxml2 buffers. Labels are built new or loaded
 * from text made by body(), then saved either into memory under a chosen partition or through an
 * output buffer, and read back for comparison. Each test hands the logger of its own Capture to
 * the label, so the log texts and their severities can be checked next to the results. The version
 * tests depend on ZEL_LTFS_VERSION, which EnvGuard clears on both sides so that a value set by one
 * test cannot reach another.
 */
#include "zel/ltfs/Ltfs_Label.h"
#include "zel/ltfs/Ltfs_Utils.h"
#include "capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

namespace {
// XML declaration put in front of every hand-built document; the encoding case writes its own
// declaration instead.
const char* kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const char* kUuid = "30a91a08-daae-48d1-ae75-69804e61d2ea";

// Builds a complete label holding every required tag: location b, index a, data b, blocksize
// 262144, compression false. The extra text goes after compression, just before the closing tag,
// so a case can append a duplicate or unknown element; version fills the root attribute.
std::string body(const std::string& extra = "", const std::string& version = "2.5.1")
{
    return std::string(kDecl) + "<ltfslabel version=\"" + version + "\"><creator>someone</creator>"
           "<formattime>2023-05-06T07:08:09.123456789Z</formattime><volumeuuid>" + kUuid +
           "</volumeuuid><location><partition>b</partition></location><partitions><index>a</index>"
           "<data>b</data></partitions><blocksize>262144</blocksize><compression>false</compression>" +
           extra + "</ltfslabel>";
}

// Saves into a fresh xmlBuffer and returns its bytes even when the save failed, so a caller can
// still inspect partial output; the save result is reported through ok only when a pointer is
// given.
std::string saveToMemory(const Ltfs_Label& label, unsigned char partition, bool* ok = nullptr)
{
    xmlBufferPtr buffer = xmlBufferCreate();
    bool saved = label.save(buffer, partition);
    if (ok)
        *ok = saved;
    std::string out(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                    static_cast<size_t>(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    return out;
}

bool load(Ltfs_Label& label, const std::string& doc)
{
    return label.load(doc.data(), static_cast<unsigned>(doc.size()));
}

// Clearing the variable before the test makes a new label take its default version; clearing it
// afterwards keeps a value set by VersionFromEnvironment from outliving that test.
struct EnvGuard {
    EnvGuard() { unsetenv("ZEL_LTFS_VERSION"); }
    ~EnvGuard() { unsetenv("ZEL_LTFS_VERSION"); }
};
} // namespace

TEST(LtfsLabel, NewLabelDocument)
{
    EnvGuard env;
    Capture cap;
    Ltfs_Label label(&cap.logger);
    label.setVolUUID(kUuid);
    // Version text is encoded as major*10000 + minor*100 + patch, so 2.5.1 is 20501.
    EXPECT_EQ(label.getVersion(), 20501u);
    std::string doc = saveToMemory(label, 0);
    // Anchored with ^ and $, so the whole document must match, including the newline after the
    // declaration and the final newline; a new label has zero nanoseconds, location a for
    // partition 0, blocksize 524288 and compression true.
    std::regex form(std::string("^<\\?xml version=\"1.0\" encoding=\"UTF-8\"\\?>\n<ltfslabel version=\"2.5.1\">"
                                "<creator>ZEL LTFS 0.1 - windows - zel_ltfs</creator>"
                                "<formattime>\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.000000000Z</formattime>"
                                "<volumeuuid>") + kUuid + "</volumeuuid><location><partition>a</partition></location>"
                                "<partitions><index>a</index><data>b</data></partitions><blocksize>524288</blocksize>"
                                "<compression>true</compression></ltfslabel>\n$");
    EXPECT_TRUE(std::regex_match(doc, form)) << doc;
}

TEST(LtfsLabel, IndexPartitionOne)
{
    Capture cap;
    // The second argument makes partition 1 the index: getPartition(0) is the index partition (1)
    // and getPartition(1) the data partition (0). An out-of-range slot gives 0, and getPartitionId
    // gives 'a' + number, or '\0' for slot 7.
    Ltfs_Label label(&cap.logger, 1);
    EXPECT_EQ(label.getPartition(0), 1);
    EXPECT_EQ(label.getPartition(1), 0);
    EXPECT_EQ(label.getPartition(2), 0);
    EXPECT_EQ(label.getPartitionId(0), 'b');
    EXPECT_EQ(label.getPartitionId(1), 'a');
    EXPECT_EQ(label.getPartitionId(7), '\0');
}

TEST(LtfsLabel, MemorySaveNamesThePartitionAndReadsBackEqual)
{
    Capture cap;
    Ltfs_Label label(&cap.logger);
    label.setVolUUID(kUuid);
    for (unsigned char partition : {0, 1}) {
        std::string doc = saveToMemory(label, partition);
        // Partition 0 is written as 'a' and 1 as 'b'; the label read back still compares equal
        // because == ignores location.
        std::string expected = std::string("<location><partition>") + char('a' + partition) + "</partition>";
        EXPECT_NE(doc.find(expected), std::string::npos) << doc;
        Ltfs_Label back(&cap.logger);
        ASSERT_TRUE(load(back, doc));
        EXPECT_EQ(back.getLocation(), partition);
        EXPECT_TRUE(back == label);
    }
}

TEST(LtfsLabel, VersionFromEnvironment)
{
    EnvGuard env;
    struct Case {
        const char* value;
        unsigned version;
        const char* text;
    } cases[] = {{"2.4.0", 20400, "2.4.0"}, {"abc", 20501, "2.5.1"}, {"3.0.0", 20501, "2.5.1"}};
    for (const Case& c : cases) {
        // Overwrite flag 1 replaces the previous case's value; each case sets it before building
        // its label, and the save and reload show that the version written is the one read back.
        setenv("ZEL_LTFS_VERSION", c.value, 1);
        Capture cap;
        Ltfs_Label label(&cap.logger);
        label.setVolUUID(kUuid);
        EXPECT_EQ(label.getVersion(), c.version) << c.value;
        std::string doc = saveToMemory(label, 0);
        EXPECT_NE(doc.find(std::string("<ltfslabel version=\"") + c.text + "\">"), std::string::npos) << doc;
        Ltfs_Label back(&cap.logger);
        EXPECT_TRUE(load(back, doc)) << c.value;
        EXPECT_EQ(back.getVersion(), c.version);
    }
}

TEST(LtfsLabel, ReadsEveryField)
{
    Capture cap;
    Ltfs_Label label(&cap.logger);
    ASSERT_TRUE(load(label, body()));
    char* creator = nullptr;
    label.getCreator(&creator);
    EXPECT_STREQ(creator, "someone");
    char* uuid = nullptr;
    label.getVolUUID(&uuid);
    EXPECT_STREQ(uuid, kUuid);
    // All nine fractional digits of the format time survive parsing and printing.
    EXPECT_EQ(label.getFormatTime().toString(), "2023-05-06T07:08:09.123456789Z");
    // Location 'b' is read as partition number 1.
    EXPECT_EQ(label.getLocation(), 1);
    EXPECT_EQ(label.getPartition(0), 0);
    EXPECT_EQ(label.getPartition(1), 1);
    EXPECT_EQ(label.getBlockSize(), 262144u);
    EXPECT_FALSE(label.getCompression());
    EXPECT_EQ(label.getVersion(), 20501u);
    // Start and end of loading reach the logger as two separate texts.
    EXPECT_TRUE(cap.has("Loading label ... "));
    EXPECT_TRUE(cap.has("done (res : 1)\n"));
}

TEST(LtfsLabel, ReadingRules)
{
    // Versions from 3.0.0 upward or below 1.0 are refused, while 1.0 loads. Missing compression
    // reports tag [7] and a lone creator reports tag [1]. A duplicated required tag is logged but
    // the load still succeeds. Unknown top-level tags are saved; unknown tags inside location or
    // partitions are only skipped. Truncated or mismatched XML, a DOCTYPE and a non-UTF-8 encoding
    // all fail.
    struct Case {
        std::string doc;
        bool ok;
        const char* message;
        // Checked only when message is not null; rows without a message carry ERROR unused.
        ZelLogSeverity severity;
    } cases[] = {
        {body("", "3.0.0"), false, "Parser failed to initialize !", ZEL_LOG_SEV_ERROR},
        {body("", "0.9.9"), false, "Parser failed to initialize !", ZEL_LOG_SEV_ERROR},
        {body("", "1.0"), true, nullptr, ZEL_LOG_SEV_ERROR},
        {std::string(kDecl) + "<ltfslabel version=\"2.5.1\"><creator>c</creator>"
             "<formattime>2023-05-06T07:08:09.123456789Z</formattime><volumeuuid>u</volumeuuid>"
             "<location><partition>a</partition></location><partitions><index>a</index><data>b</data>"
             "</partitions><blocksize>1</blocksize></ltfslabel>",
         false, "Missing required tag [7]", ZEL_LOG_SEV_ERROR},
        {std::string(kDecl) + "<ltfslabel version=\"2.5.1\"><creator>c</creator></ltfslabel>", false,
         "Missing required tag [1]", ZEL_LOG_SEV_ERROR},
        {std::string(kDecl) + "<ltfslabel version=\"2.5.1\"><creator></creator></ltfslabel>", false,
         nullptr, ZEL_LOG_SEV_ERROR},
        {body("<blocksize>5</blocksize><odd/>"), true, "Duplicated required tag found", ZEL_LOG_SEV_ERROR},
        {body("<odd><a>1</a><b/></odd>"), true, "Unknown tag in ltfslabel : 'odd', saving and skipping",
         ZEL_LOG_SEV_WARNING},
        {body("<location><partition>a</partition></location>"), true, "Duplicated required tag found",
         ZEL_LOG_SEV_ERROR},
        {body("<location><where>x</where></location>"), true,
         "Unknown tag in ltfslabel-location : 'where', skipping", ZEL_LOG_SEV_WARNING},
        {body("<partitions><spare>c</spare></partitions>"), true,
         "Unknown tag in ltfslabel-partitions : 'spare', skipping", ZEL_LOG_SEV_WARNING},
        {body("<formattime>2023-05-06T07:08:09.12345678Z</formattime>"), true,
         "Duplicated required tag found", ZEL_LOG_SEV_ERROR},
        {std::string(kDecl) + "<ltfslabel version=\"2.5.1\"><formattime>bad</formattime></ltfslabel>",
         false, "Invalid time format in XML", ZEL_LOG_SEV_ERROR},
        {std::string(kDecl) + "<ltfslabel version=\"2.5.1\"><creator>c</creator><volumeuuid>u</volumeuuid>",
         false, "Something bad happened : 'Unexpected end of XML'", ZEL_LOG_SEV_ERROR},
        {std::string(kDecl) + "<ltfslabel version=\"2.5.1\"><creator>c</creator></ltfslabe>", false,
         "Something bad happened : 'Xml Read Error'", ZEL_LOG_SEV_ERROR},
        {std::string(kDecl) + "<!DOCTYPE ltfslabel><ltfslabel version=\"2.5.1\"/>", false,
         "Document type declaration not allowed", ZEL_LOG_SEV_ERROR},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><ltfslabel version=\"2.5.1\"/>", false,
         "encoding ISO-8859-1", ZEL_LOG_SEV_INFO},
    };
    for (const Case& c : cases) {
        // A new Capture and label for every case, so messages from an earlier case cannot satisfy
        // has().
        Capture cap;
        Ltfs_Label label(&cap.logger);
        EXPECT_EQ(load(label, c.doc), c.ok) << c.doc;
        if (c.message) {
            EXPECT_TRUE(cap.has(c.message, c.severity)) << c.doc;
        }
    }
}

TEST(LtfsLabel, DuplicateEndsReadingWithTheResultKept)
{
    Capture cap;
    Ltfs_Label label(&cap.logger);
    // The duplicate blocksize ends reading: the first value, 262144, is kept and the <odd/> after
    // it is never collected, yet load returns true.
    ASSERT_TRUE(load(label, body("<blocksize>5</blocksize><odd/>")));
    EXPECT_EQ(label.getBlockSize(), 262144u);
    EXPECT_TRUE(label.getUnknownTags().empty());
}

TEST(LtfsLabel, CompressionTexts)
{
    struct Case {
        const char* text;
        bool value;
    } cases[] = {{"1", true}, {"true", true}, {"TRUE", false}, {"0", false}, {"yes", false}};
    for (const Case& c : cases) {
        std::string doc = body();
        // 18 is the length of "<compression>false" (13 + 5), so only the opening tag and its value
        // are replaced and the closing tag stays.
        doc.replace(doc.find("<compression>false"), 18, std::string("<compression>") + c.text);
        Capture cap;
        Ltfs_Label label(&cap.logger);
        ASSERT_TRUE(load(label, doc)) << doc;
        EXPECT_EQ(label.getCompression(), c.value) << c.text;
    }
}

TEST(LtfsLabel, UnknownElementsAreKeptAndWrittenBackAtTheEnd)
{
    Capture cap;
    Ltfs_Label label(&cap.logger);
    // Holds an attribute, an escaped entity and an empty element; the stored text must equal this
    // input byte for byte.
    const std::string unknown = "<vendor id=\"7\"><sub>x &amp; y</sub><e/></vendor>";
    ASSERT_TRUE(load(label, body(unknown)));
    ASSERT_EQ(label.getUnknownTags().size(), 1u);
    EXPECT_EQ(label.getUnknownTags()[0], unknown);
    std::string doc = saveToMemory(label, 1);
    // Kept unknown elements are written after compression, just before the closing tag.
    EXPECT_NE(doc.find("<compression>false</compression>" + unknown + "</ltfslabel>"), std::string::npos)
        << doc;
    // Loading again appends to the unknown list rather than replacing it, giving 2; the copy
    // constructor carries both entries.
    ASSERT_TRUE(load(label, body(unknown)));
    EXPECT_EQ(label.getUnknownTags().size(), 2u);
    Ltfs_Label copy(label);
    EXPECT_EQ(copy.getUnknownTags().size(), 2u);
}

TEST(LtfsLabel, DeepUnknownElementIsRead)
{
    std::string deep;
    // 300 nested elements alternating d0 and d1 inside <deep>.
    for (int i = 0; i < 300; ++i)
        deep += "<d" + std::to_string(i % 2) + ">";
    for (int i = 299; i >= 0; --i)
        deep += "</d" + std::to_string(i % 2) + ">";
    Capture cap;
    Ltfs_Label label(&cap.logger);
    ASSERT_TRUE(load(label, body("<deep>" + deep + "</deep>")));
    ASSERT_EQ(label.getUnknownTags().size(), 1u);
    EXPECT_EQ(label.getUnknownTags()[0].rfind("<deep><d0><d1><d0>", 0), 0u);
    // Expected '<' count: 1 for <deep>, 300 openings, 299 closings because the empty innermost d1
    // is written self-closed, and 1 for </deep>.
    EXPECT_EQ(std::count(label.getUnknownTags()[0].begin(), label.getUnknownTags()[0].end(), '<'), 1 + 300 + 299 + 1);
    EXPECT_FALSE(cap.contains("Excessive depth"));
}

TEST(LtfsLabel, EqualityIgnoresCreatorLocationAndPartitions)
{
    Capture cap;
    Ltfs_Label a(&cap.logger), b(&cap.logger);
    ASSERT_TRUE(load(a, body()));
    std::string other = body();
    // 7 is the length of "someone" and 12 that of "<partition>b"; a different creator and location
    // still leave the labels equal, while a different blocksize makes them unequal.
    other.replace(other.find("someone"), 7, "another");
    other.replace(other.find("<partition>b"), 12, "<partition>a");
    ASSERT_TRUE(load(b, other));
    EXPECT_TRUE(a == b);
    b.setBlockSize(1);
    EXPECT_TRUE(a != b);
    Ltfs_Label c(&cap.logger);
    c = a;
    EXPECT_TRUE(c == a);
    Ltfs_Label& itself = c;
    // Self-assignment must leave the label unchanged.
    c = itself; // assigned to itself
    EXPECT_TRUE(c == a);
}

TEST(LtfsLabel, AnsiLabelTravelsWithTheLabel)
{
    Capture cap;
    Ltfs_Label label(&cap.logger);
    char block[80];
    std::memset(block, 'V', sizeof(block));
    // 79 bytes are not taken and the ANSI label stays empty; the full 80-byte block is stored and
    // copied along with the label.
    label.setAnsiLabel(block, 79);
    EXPECT_EQ(label.getAnsiLabel()[0], '\0');
    label.setAnsiLabel(block, 80);
    Ltfs_Label copy(label);
    EXPECT_EQ(std::memcmp(copy.getAnsiLabel(), block, 80), 0);
}

namespace {
// Every write reports failure, so the first flush of the writer fails.
int failingWrite(void*, const char*, int)
{
    return -1;
}
} // namespace

TEST(LtfsLabel, SaveFailures)
{
    {
        Capture cap;
        Ltfs_Label label(&cap.logger);
        // The large unknown element is written raw; with failingWrite that write fails and the
        // save returns false, logging the error with its rc.
        ASSERT_TRUE(load(label, body("<big>" + std::string(20000, 'x') + "</big>")));
        xmlOutputBufferPtr out = xmlOutputBufferCreateIO(failingWrite, nullptr, nullptr, nullptr);
        EXPECT_FALSE(label.save(out));
        EXPECT_TRUE(cap.has("Something bad happened : 'Xml Writer error on write raw', rc : '9'",
                            ZEL_LOG_SEV_ERROR));
    }
    {
        Capture cap;
        Ltfs_Label label(&cap.logger);
        // A null buffer is refused with "Writer is null" before anything is written.
        EXPECT_FALSE(label.save(static_cast<xmlBufferPtr>(nullptr), 0));
        EXPECT_TRUE(cap.has("Writer is null", ZEL_LOG_SEV_ERROR));
    }
}

TEST(LtfsLabel, SaveThroughAnOutputBuffer)
{
    Capture cap;
    // The loaded location b is written by the output-buffer save regardless of the index partition
    // set here.
    Ltfs_Label label(&cap.logger, 1);
    ASSERT_TRUE(load(label, body()));
    xmlBufferPtr buffer = xmlBufferCreate();
    xmlOutputBufferPtr out = xmlOutputBufferCreateBuffer(buffer, nullptr);
    ASSERT_TRUE(label.save(out));
    std::string doc(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                    static_cast<size_t>(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    EXPECT_NE(doc.find("<location><partition>b</partition></location>"), std::string::npos) << doc;
    EXPECT_TRUE(cap.has("Saving LTFS label ..."));
    EXPECT_TRUE(cap.has(" Done\n"));

    xmlParserInputBufferPtr in =
        xmlParserInputBufferCreateMem(doc.data(), static_cast<int>(doc.size()), XML_CHAR_ENCODING_NONE);
    Ltfs_Label back(&cap.logger);
    EXPECT_TRUE(back.load(in));
    xmlFreeParserInputBuffer(in);
    EXPECT_TRUE(back == label);
}

TEST(LtfsLabel, PartitionWithoutALetterIsNotWritten)
{
    // Partition numbers are written as the letters 'a' + number. One that
    // has no lower-case letter (read from an empty or non-ASCII element,
    // or set by a caller) would put a byte into the document that no
    // reader takes back: the save fails instead.
    struct Case {
        const char* what;
        std::string doc;           // read first when not empty
        unsigned char indexPartition; // for a new label otherwise
        unsigned char location;       // set unless 0xff
        bool inMemory;                // written into memory (location 0)
        bool throughOutput;           // written with the label's location
    };
    const std::string good = body();
    auto with = [&](const std::string& from, const std::string& to) {
        std::string d = good;
        d.replace(d.find(from), from.size(), to);
        return d;
    };
    // A bad index or data value breaks both saves, since both forms write partitions. A bad
    // location breaks only the output save, because the memory save writes 0. 'a' + 25 is 'z' and
    // is valid, 'a' + 26 is '{' and fails the output save, and index partition 200 fails both.
    const Case cases[] = {
        {"as read", good, 0, 0xff, true, true},
        {"empty index", with("<index>a</index>", "<index></index>"), 0, 0xff, false, false},
        {"non-ASCII data", with("<data>b</data>", "<data>\xc3\xa9</data>"), 0, 0xff, false, false},
        {"non-ASCII location", with("<partition>b</partition>", "<partition>\xc3\xa9</partition>"),
         0, 0xff, true, false},
        {"letter z", with("<index>a</index>", "<index>z</index>"), 0, 25, true, true},
        {"index partition 200", "", 200, 0, false, false},
        {"location 26", "", 0, 26, true, false},
    };
    for (const Case& c : cases) {
        Capture cap;
        Ltfs_Label label(&cap.logger, c.indexPartition);
        label.setVolUUID(kUuid);
        if (!c.doc.empty()) {
            ASSERT_TRUE(load(label, c.doc)) << c.what;
        }
        if (c.location != 0xff)
            label.setLocation(c.location);
        // Both forms of save: into memory (location 0) and through an
        // output buffer (the label's own location).
        bool saved = false;
        std::string docs[2];
        docs[0] = saveToMemory(label, 0, &saved);
        EXPECT_EQ(saved, c.inMemory) << c.what;
        xmlBufferPtr buffer = xmlBufferCreate();
        xmlOutputBufferPtr out = xmlOutputBufferCreateBuffer(buffer, nullptr);
        const bool savedOut = label.save(out);
        docs[1].assign(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                       static_cast<size_t>(xmlBufferLength(buffer)));
        xmlBufferFree(buffer);
        EXPECT_EQ(savedOut, c.throughOutput) << c.what;
        // The message is logged exactly in the cases where the output save fails.
        EXPECT_EQ(cap.contains("Invalid partition !"), !c.throughOutput) << c.what;
        // Whatever was written reads back.
        for (int i = 0; i < 2; ++i) {
            // A failed save's partial text is not loaded.
            if (!(i == 0 ? saved : savedOut))
                continue;
            Ltfs_Label back(&cap.logger);
            EXPECT_TRUE(load(back, docs[i])) << c.what << " " << i << ": " << docs[i];
            // Partition numbers survive the round trip, including 25 written as 'z'.
            EXPECT_EQ(back.getPartition(0), label.getPartition(0)) << c.what;
            EXPECT_EQ(back.getPartition(1), label.getPartition(1)) << c.what;
        }
    }
}
