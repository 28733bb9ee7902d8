// The provider's XML: the request reader, the result and forwarded-request
// writers, the forwarded-result reader and merge, the file-name escaping,
// documents that try to read files, reach the network or expand without
// end, and the bounds on nesting and size. xmllint checks what the writers
// produce.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "detfilename.h"
#include "detxml.h"
#include "doc_nest.h"
#include "merge_reference.h"
#include "requestdata.h"
#include "requestxml.h"
#include "resultxml.h"
#include "writer_reference.h"

namespace xmltest {

// Binary mode keeps the bytes as they are; a file that can't be opened gives an empty string.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates or truncates the file; binary mode keeps "\r\n" and other bytes unchanged.
void WriteAll(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// xmllint's answer to an XPath expression on a file.
std::string XPath(const std::string& file, const std::string& expr)
{
    // Both the expression and the path are wrapped in single quotes for the shell, so neither may
    // contain a single quote. --nonet keeps xmllint off the network, and because stderr is
    // discarded an error shows up as empty output.
    const std::string command = "xmllint --nonet --xpath '" + expr + "' '" + file + "' 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    std::string out;
    if (!p)
        return "<popen failed>";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    // xmllint ends its answer with a newline; one trailing newline is dropped so a result such as
    // "2" compares directly.
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

bool XmllintAccepts(const std::string& file)
{
    // An exit status of 0 means xmllint found the file well-formed; --noout keeps the document
    // from being echoed.
    return std::system(("xmllint --nonet --noout '" + file + "' 2>/dev/null").c_str()) == 0;
}

// Each test gets its own new directory, so the file names each test uses can't clash between tests
// or runs.
class Dir : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("TMPDIR");
        // An empty TMPDIR falls back to /tmp. mkdtemp overwrites the trailing XXXXXX in place, so
        // it is given the string's own buffer.
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/zel-interplay-xml-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    // Removes the directory and everything the test wrote in it.
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string dir;
};

// The opening tags down to an empty ZEL, and their closing counterpart. A case puts its ZEL
// content between the two, then appends its remaining DET children and </DET>.
const char kHead[] = "<DET><DETVendorParams><Velnor><ZEL>";
const char kVendorEnd[] = "</ZEL></Velnor></DETVendorParams>";

// The reader's error text is copied out whether or not parsing succeeded, so a failing assertion
// can print it.
bool Parse(const std::string& text, RequestData& data, std::string* error = nullptr)
{
    RequestReader reader(text.c_str(), data, "log");
    const bool ok = reader.ParseRequest();
    if (error)
        *error = reader.Error();
    return ok;
}

// --- the request reader --------------------------------------------------

TEST(RequestReader, EveryField)
{
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<DET><DETVendorParams><StoragePath>x</StoragePath><Velnor><ZEL>"
        "<SERVER Name=\"s\xC3\xA9rv1\" Port=\"8080x\">"
        "<DB Default=\"True\" Name=\"db1\" ServerID=\"S1\" AppKey=\"K1\"/>"
        "<DB Default=\"true\" Name=\"db2\" ServerID=\"S2\" AppKey=\"K2\"/></SERVER>"
        "<TemporaryDirectoryForArchive>C:\\t\xC3\xA9mp</TemporaryDirectoryForArchive><Trace>2</Trace>"
        "<IgnoreNotFound>3</IgnoreNotFound><MakeFullScan>1</MakeFullScan>"
        "</ZEL></Velnor><Dispatcher><VendorDLL>/opt/v/libv.so</VendorDLL><VendorXML>/opt/v/t.xml</VendorXML>"
        "<VendorArchitecture>32</VendorArchitecture></Dispatcher></DETVendorParams>"
        "<SessionID>sess</SessionID><JobID>J1</JobID><BestEffortRestore>1</BestEffortRestore>"
        "<FromAvidAM><A_NODE>5000000000</A_NODE><PostAction>12abc</PostAction><ArchiveAAFOnly>0</ArchiveAAFOnly>"
        "</FromAvidAM><Metadata><Name>Clip \xE2\x82\xAC</Name><ID>MOB1</ID></Metadata><Filelist>"
        "<File ClipID=\"C1\"><ID>F\xC3\xA9" "1</ID><Resolution>HD</Resolution><Filename>C:\\m\\\xC3\xA9t\xC3\xA9 &amp; "
        "x.mxf</Filename><Segments><Segment><StartOffset>0</StartOffset><EndOffset>4294967296</EndOffset>"
        "<PartialFilename>D:\\out\\part1.bin</PartialFilename></Segment><Segment><StartOffset>-5</StartOffset>"
        "<EndOffset>7x</EndOffset><PartialFilename>part2.bin</PartialFilename></Segment></Segments></File>"
        "<File><ID>F2</ID><Filename>b</Filename></File></Filelist></DET>";
    RequestData d;
    // This value is set beforehand so the test can check that parsing clears AssetReference; it is
    // expected empty afterwards.
    d.AssetReference = "left";
    std::string error;
    ASSERT_TRUE(Parse(text, d, &error)) << error;
    ASSERT_EQ(d.Servers.size(), 2u);
    // The DB whose Default is exactly "true" comes first, even though db1 precedes it in the
    // document.
    EXPECT_EQ(d.Servers[0].DBName, "db2");
    EXPECT_EQ(d.Servers[0].IsDefault, 1u);
    EXPECT_EQ(d.Servers[1].DBName, "db1");
    EXPECT_EQ(d.Servers[1].IsDefault, 0u) << "\"True\" is not \"true\"";
    EXPECT_EQ(d.Servers[1].ServerName, "s\xC3\xA9rv1");
    // Port "8080x" reads as 8080: the leading digits count and the rest is ignored.
    EXPECT_EQ(d.Servers[1].Port, 8080);
    EXPECT_EQ(d.Servers[1].ServerID, "S1");
    EXPECT_EQ(d.Servers[1].AppKey, "K1");
    EXPECT_EQ(d.TemporaryDirectoryForArchive, "C:\\t\xC3\xA9mp");
    EXPECT_EQ(d.Trace, "2");
    EXPECT_EQ(d.IgnoreNotFound, "3");
    EXPECT_EQ(d.MakeFullScan, "1");
    EXPECT_EQ(d.HasDispatcher, 1u);
    EXPECT_EQ(d.VendorDLL, "/opt/v/libv.so");
    EXPECT_EQ(d.VendorXML, "/opt/v/t.xml");
    EXPECT_EQ(d.VendorArchitecture, 32);
    EXPECT_EQ(d.SessionID, "sess");
    EXPECT_EQ(d.JobID, "J1");
    EXPECT_EQ(d.BestEffortRestore, 1u);
    EXPECT_EQ(d.FromAvidAM, 1u);
    EXPECT_EQ(d.A_NODE, 5000000000LL) << "a node above 2^31-1 keeps its 64 bits";
    EXPECT_EQ(d.PostAction, 12);
    EXPECT_EQ(d.ArchiveAAFOnly, 1u) << "any text, \"0\" included, gives 1";
    EXPECT_EQ(d.MetadataName, "Clip \xE2\x82\xAC");
    EXPECT_EQ(d.MetadataID, "MOB1");
    EXPECT_EQ(d.AssetReference, "");
    ASSERT_EQ(d.Files.size(), 2u);
    const FileEntry& f = d.Files[0];
    EXPECT_EQ(f.ClipID, "C1");
    EXPECT_EQ(f.ID, "F\xC3\xA9" "1");
    EXPECT_EQ(f.Resolution, "HD");
    // The &amp; in the source text arrives decoded as a single '&'.
    EXPECT_EQ(f.Filename, "C:\\m\\\xC3\xA9t\xC3\xA9 & x.mxf");
    EXPECT_EQ(f.Status, 0);
    ASSERT_EQ(f.Segments.size(), 2u);
    EXPECT_EQ(f.Segments[0].StartOffset, 0);
    EXPECT_EQ(f.Segments[0].EndOffset, 4294967296LL);
    // A PartialFilename is split at its last backslash. "D:\out\part1.bin" gives Directory
    // "D:\out" and Name "part1.bin"; without a backslash, as with part2.bin below, both hold the
    // whole text.
    EXPECT_EQ(f.Segments[0].Directory, "D:\\out");
    EXPECT_EQ(f.Segments[0].Name, "part1.bin");
    // "-5" keeps its sign and "7x" reads as 7, the same leading-number rule as the port.
    EXPECT_EQ(f.Segments[1].StartOffset, -5);
    EXPECT_EQ(f.Segments[1].EndOffset, 7);
    EXPECT_EQ(f.Segments[1].Directory, "part2.bin");
    EXPECT_EQ(f.Segments[1].Name, "part2.bin");
    EXPECT_EQ(d.Files[1].ClipID, "") << "a File without ClipID reads an empty text";
    EXPECT_TRUE(d.Files[1].Segments.empty());
    EXPECT_EQ(d.Files[1].Status, 0);
}

struct ReaderCase {
    const char* name;
    std::string text;
    std::function<void(const RequestData&)> check;
};

TEST(RequestReader, Table)
{
    const std::string tail = "</DET>";
    // A header with an empty ZEL, closed at once, so each case only supplies what follows
    // DETVendorParams.
    const std::string bare = std::string(kHead) + kVendorEnd;
    const std::vector<ReaderCase> cases = {
        {"two defaults under two servers and one other",
         std::string(kHead) + "<SERVER Name=\"a\" Port=\"1\"><DB Default=\"true\" Name=\"d1\"/><DB Name=\"n\"/>"
                              "</SERVER><SERVER Name=\"b\" Port=\"2\"><DB Default=\"true\" Name=\"d2\"/></SERVER>" +
             kVendorEnd + tail,
         [](const RequestData& d) {
             ASSERT_EQ(d.Servers.size(), 3u);
             // Two default DBs come out in reverse document order (d2 before d1), then the
             // non-default one. Each entry carries the name and port of its own SERVER.
             EXPECT_EQ(d.Servers[0].DBName, "d2");
             EXPECT_EQ(d.Servers[1].DBName, "d1");
             EXPECT_EQ(d.Servers[2].DBName, "n");
             EXPECT_EQ(d.Servers[0].ServerName, "b");
             EXPECT_EQ(d.Servers[0].Port, 2);
         }},
        {"a SERVER without DB between two good ones ends the section",
         std::string(kHead) + "<SERVER Name=\"a\" Port=\"1\"><DB Name=\"d1\"/></SERVER><SERVER Name=\"e\" Port=\"3\"/>"
                              "<SERVER Name=\"b\" Port=\"2\"><DB Name=\"d2\"/></SERVER><Trace>2</Trace>"
                              "<IgnoreNotFound>1</IgnoreNotFound><MakeFullScan>1</MakeFullScan>"
                              "<TemporaryDirectoryForArchive>t</TemporaryDirectoryForArchive>" +
             kVendorEnd + tail,
         [](const RequestData& d) {
             // Reading of ZEL stops at the DB-less SERVER: the third SERVER and all four settings
             // after it are left unread.
             ASSERT_EQ(d.Servers.size(), 1u);
             EXPECT_EQ(d.Servers[0].DBName, "d1");
             EXPECT_EQ(d.Trace, "");
             EXPECT_EQ(d.IgnoreNotFound, "");
             EXPECT_EQ(d.MakeFullScan, "");
             EXPECT_EQ(d.TemporaryDirectoryForArchive, "");
         }},
        {"no SERVER: no settings either",
         std::string(kHead) + "<Trace>2</Trace>" + kVendorEnd + tail,
         [](const RequestData& d) {
             EXPECT_TRUE(d.Servers.empty());
             EXPECT_EQ(d.Trace, "");
         }},
        {"BestEffortRestore true", bare + "<BestEffortRestore>true</BestEffortRestore>" + tail,
         [](const RequestData& d) { EXPECT_EQ(d.BestEffortRestore, 0u); }},
        {"BestEffortRestore 01", bare + "<BestEffortRestore>01</BestEffortRestore>" + tail,
         [](const RequestData& d) { EXPECT_EQ(d.BestEffortRestore, 0u); }},
        {"BestEffortRestore 1", bare + "<BestEffortRestore>1</BestEffortRestore>" + tail,
         [](const RequestData& d) { EXPECT_EQ(d.BestEffortRestore, 1u); }},
        {"ArchiveAAFOnly empty", bare + "<FromAvidAM><ArchiveAAFOnly/><A_NODE>-3</A_NODE></FromAvidAM>" + tail,
         [](const RequestData& d) {
             EXPECT_EQ(d.FromAvidAM, 1u);
             // An empty ArchiveAAFOnly gives 0, while any text, "0" included, gives 1. A_NODE may
             // be negative.
             EXPECT_EQ(d.ArchiveAAFOnly, 0u);
             EXPECT_EQ(d.A_NODE, -3);
         }},
        {"no FromAvidAM", bare + tail,
         [](const RequestData& d) {
             EXPECT_EQ(d.FromAvidAM, 0u);
             EXPECT_EQ(d.ArchiveAAFOnly, 0u);
             EXPECT_EQ(d.HasDispatcher, 0u);
         }},
        {"numbers: no digits, overflow, spaces and signs",
         bare + "<FromAvidAM><A_NODE>abc</A_NODE><PostAction>99999999999999999999</PostAction></FromAvidAM>"
                "<Filelist><File><ID>x</ID><Segments><Segment><StartOffset>  +42</StartOffset>"
                "<EndOffset>-9223372036854775809</EndOffset></Segment></Segments></File></Filelist>" + tail,
         [](const RequestData& d) {
             // "abc" has no digits and reads 0; a value past the 64-bit range is clamped to
             // LLONG_MAX or LLONG_MIN. Leading blanks and a '+' sign are accepted, so "  +42"
             // reads 42.
             EXPECT_EQ(d.A_NODE, 0);
             EXPECT_EQ(d.PostAction, LLONG_MAX);
             ASSERT_EQ(d.Files.size(), 1u);
             ASSERT_EQ(d.Files[0].Segments.size(), 1u);
             EXPECT_EQ(d.Files[0].Segments[0].StartOffset, 42);
             EXPECT_EQ(d.Files[0].Segments[0].EndOffset, LLONG_MIN);
         }},
        {"elements found at any depth below, first in document order",
         "<R><DET><x><DETVendorParams><y><Velnor/></y></DETVendorParams></x><a><JobID>J2</JobID></a>"
         "<JobID>J3</JobID><Filelist><g><File><ID><b>n</b>t</ID></File></g></Filelist></DET></R>",
         [](const RequestData& d) {
             // Lookup is by first match in document order at any depth, so the JobID nested inside
             // <a> wins over the later direct child J3.
             EXPECT_EQ(d.JobID, "J2");
             ASSERT_EQ(d.Files.size(), 1u);
             EXPECT_EQ(d.Files[0].ID, "") << "the text of an element is its first child's value";
         }},
        {"a Dispatcher without children", std::string(kHead) + "</ZEL></Velnor><Dispatcher/></DETVendorParams>" + tail,
         [](const RequestData& d) {
             // An empty Dispatcher still sets HasDispatcher; its fields keep their empty and zero
             // values.
             EXPECT_EQ(d.HasDispatcher, 1u);
             EXPECT_EQ(d.VendorDLL, "");
             EXPECT_EQ(d.VendorArchitecture, 0);
         }},
        {"no Filelist, JobID or Metadata", bare + tail,
         [](const RequestData& d) {
             EXPECT_TRUE(d.Files.empty());
             EXPECT_EQ(d.JobID, "");
             EXPECT_EQ(d.MetadataID, "");
         }},
    };
    // Each case is parsed into a fresh RequestData, and SCOPED_TRACE names the case in any failure
    // it reports.
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        RequestData d;
        std::string error;
        ASSERT_TRUE(Parse(c.text, d, &error)) << error;
        c.check(d);
    }
}

TEST(RequestReader, CharacterReferencesAreNotBounded)
{
    // The expansion bound is for declared entities: the predefined and
    // numeric character references of a large request all count as text.
    std::string text = std::string(kHead) + kVendorEnd + "<Filelist>";
    // Each of the 2,000 File entries holds one numeric and three predefined character references,
    // 8,000 in all. &#x46; decodes to 'F', so the last ID reads "F1999".
    for (int i = 0; i < 2000; ++i)
        text += "<File><ID>&#x46;" + std::to_string(i) + "</ID><Filename>a &amp; b &lt;" + std::to_string(i) +
                "&gt;</Filename></File>";
    text += "</Filelist></DET>";
    RequestData d;
    std::string error;
    ASSERT_TRUE(Parse(text, d, &error)) << error;
    ASSERT_EQ(d.Files.size(), 2000u);
    EXPECT_EQ(d.Files[1999].ID, "F1999");
    EXPECT_EQ(d.Files[1999].Filename, "a & b <1999>");
}

TEST(RequestReader, Failures)
{
    const struct {
        std::string text;
        std::string error;  // exact, or the prefix when it ends with '*'
    } cases[] = {
        {"<X><DETVendorParams><Velnor/></DETVendorParams></X>", "Unable to find DET XML Tag"},
        {"<DET><Velnor/></DET>", "Unable to find DETVendorParams XML Tag"},
        {"<DET><DETVendorParams/><Velnor/></DET>", "Unable to find Velnor XML Tag"},
        {"not XML at all", "Exception message is: \n*"},
        {"<DET><DETVendorParams><Velnor></DETVendorParams></DET>", "Exception message is: \n*"},
        {"", "Exception message is: \n*"},
        {"<DET><DETVendorParams><Velnor/></DETVendorParams><JobID>&undeclared;</JobID></DET>",
         "Exception message is: \n*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        RequestData d;
        std::string error;
        EXPECT_FALSE(Parse(c.text, d, &error));
        // For a pattern ending in '*', the text before the star must start the error, and the
        // error must be strictly longer than that text.
        if (c.error.back() == '*') {
            EXPECT_EQ(error.compare(0, c.error.size() - 1, c.error, 0, c.error.size() - 1), 0) << error;
            EXPECT_GT(error.size(), c.error.size()) << "the parser's own text follows";
        } else {
            EXPECT_EQ(error, c.error);
        }
    }
    // A null request text fails cleanly instead of being parsed.
    RequestData d;
    RequestReader reader(nullptr, d, "log");
    EXPECT_FALSE(reader.ParseRequest());
}

// --- the result writer -----------------------------------------------------

FileEntry Entry(const std::string& id, const std::string& name, int32_t status,
                std::vector<SegmentEntry> segments = {})
{
    // Builds a File entry with ClipID and the other unset fields left at their defaults.
    FileEntry f;
    f.ID = id;
    f.Filename = name;
    f.Status = status;
    f.Segments = std::move(segments);
    return f;
}

// Builds a segment with status 0 unless one is given; Directory and Name stay empty.
SegmentEntry Segment(const std::string& partial, int64_t start, int64_t end, int32_t status = 0)
{
    SegmentEntry s;
    s.PartialFilename = partial;
    s.StartOffset = start;
    s.EndOffset = end;
    s.Status = status;
    return s;
}

TEST(ResultWriter, Texts)
{
    const struct {
        const char* name;
        std::vector<FileEntry> files;
        std::string expected;
    } cases[] = {
        {"no files", {}, "<DET><Filelist/></DET>"},
        {"one file at -1, ampersand",
         {Entry("M1", "C:\\a&b <c>.mxf", -1)},
         "<DET><Filelist><File><ID>M1</ID><Filename>C:\\a&amp;b &lt;c&gt;.mxf</Filename><Status>-1</Status>"
         "</File></Filelist></DET>"},
        {"segments with 64-bit offsets",
         {Entry("M2", "f", 1, {Segment("D:\\o\\p1", 0, 4294967296LL, 1), Segment("p2", -1, 9, 0)})},
         "<DET><Filelist><File><ID>M2</ID><Filename>f</Filename><Status>1</Status><Segments><Segment>"
         "<StartOffset>0</StartOffset><EndOffset>4294967296</EndOffset><PartialFilename>D:\\o\\p1</PartialFilename>"
         "<Status>1</Status></Segment><Segment><StartOffset>-1</StartOffset><EndOffset>9</EndOffset>"
         "<PartialFilename>p2</PartialFilename><Status>0</Status></Segment></Segments></File></Filelist></DET>"},
        {"non-ASCII names stay UTF-8",
         {Entry("\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC.mxf", 0)},
         "<DET><Filelist><File><ID>\xC3\xA9</ID><Filename>\xE6\x97\xA5\xE6\x9C\xAC.mxf</Filename><Status>0</Status>"
         "</File></Filelist></DET>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RequestData d;
        d.Files = c.files;
        // Preset so that a stale value would show: the writer has to replace `out` entirely, not
        // append to it.
        std::string out = "old";
        ASSERT_TRUE(ResultWriter(d).WriteResult(out));
        EXPECT_EQ(out, c.expected);
    }
}

TEST_F(Dir, ResultReadBackAndCheckedByXmllint)
{
    RequestData d;
    // The first name holds '&' and a two-byte UTF-8 character, so the read-back checks both
    // escaping and encoding.
    d.Files = {Entry("M1", "a&b \xC3\xA9", 1, {Segment("p", 1, 2, 1)}), Entry("M2", "c", -1)};
    std::string out;
    ASSERT_TRUE(ResultWriter(d).WriteResult(out));
    const std::string path = dir + "/OUT_J1.xml";
    WriteAll(path, out);
    EXPECT_TRUE(XmllintAccepts(path));
    EXPECT_EQ(XPath(path, "string(//File[1]/Filename)"), "a&b \xC3\xA9");
    EXPECT_EQ(XPath(path, "string(//File[2]/Status)"), "-1");
    EXPECT_EQ(XPath(path, "count(//Segment)"), "1");

    // The written result read back by the forwarded-result reader has to give the same entries,
    // segments and statuses that went in.
    RequestData back;
    ForwardResultReader reader(path, back);
    ASSERT_TRUE(reader.ReadForwardResult()) << reader.Error();
    EXPECT_TRUE(mergeref::SameFiles(back.Files, d.Files));
}

// --- the forwarded request -------------------------------------------------

class Forward : public Dir {
protected:
    // The template adds an attribute, an escaped ampersand and a sibling Ignored element that must
    // not be carried over. Of the three files, F1 and F3 are at -1, and F1's ClipID "OWN" is there
    // to show it gets replaced by the MetadataID.
    void SetUp() override
    {
        Dir::SetUp();
        templ = dir + "/template.xml";
        WriteAll(templ, "<?xml version=\"1.0\"?><DET><DETVendorParams><Other a=\"1\"><P>v&amp;w</P></Other>"
                        "</DETVendorParams><Ignored/></DET>");
        data.VendorXML = templ;
        data.MetadataID = "MOB1";
        data.MetadataName = "Clip \xC3\xA9";
        data.SessionID = "S";
        data.JobID = "J1";
        data.Files = {Entry("F1", "C:\\a&b", -1), Entry("F2", "done", 1),
                      Entry("F3", "p", -1, {Segment("D:\\x\\p1", 0, 4294967296LL)})};
        data.Files[0].ClipID = "OWN";
    }
    std::string templ;
    RequestData data;
};

TEST_F(Forward, WritesTemplateAndFilesAtMinusOne)
{
    data.BestEffortRestore = 1;
    const std::string in = dir + "/IN_J1.xml";
    RequestReader writer("", data, "log");
    ASSERT_EQ(writer.WriteForwardRequest(in), 0) << writer.Error();
    // The written IN_ file has to carry permissions 0600, i.e. readable and writable by the owner
    // only.
    struct stat st{};
    ASSERT_EQ(stat(in.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the IN_ file is private";
    EXPECT_TRUE(XmllintAccepts(in));
    const struct {
        const char* expr;
        const char* value;
    } checks[] = {
        {"name(/*)", "DET"},
        {"string(/DET/DETVendorParams/Other/@a)", "1"},
        {"string(/DET/DETVendorParams/Other/P)", "v&w"},
        {"count(//Ignored)", "0"},
        {"string(/DET/Metadata/ID)", "MOB1"},
        {"string(/DET/Metadata/Name)", "Clip \xC3\xA9"},
        {"string(/DET/SessionID)", "S"},
        {"string(/DET/BestEffortRestore)", "1"},
        {"string(/DET/JobID)", "J1"},
        {"count(/DET/Filelist/File)", "2"},
        {"string(/DET/Filelist/File[1]/@ClipID)", "MOB1"},
        {"string(/DET/Filelist/File[1]/ID)", "F1"},
        {"string(/DET/Filelist/File[1]/Filename)", "C:\\a&b"},
        {"count(/DET/Filelist/File[1]/Segments)", "0"},
        {"string(/DET/Filelist/File[2]/ID)", "F3"},
        {"string(//File[2]/Segments/Segment/EndOffset)", "4294967296"},
        {"string(//File[2]/Segments/Segment/PartialFilename)", "D:\\x\\p1"},
        {"name(/DET/*[2])", "Metadata"},
        {"name(/DET/*[5])", "JobID"},
    };
    for (const auto& c : checks)
        EXPECT_EQ(XPath(in, c.expr), c.value) << c.expr;
    const std::string bytes = ReadAll(in);
    // rfind with position 0 only matches at the very start, so this checks that the file begins
    // with the declaration.
    EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"", 0), 0u) << bytes;
}

TEST_F(Forward, Outcomes)
{
    const std::string in = dir + "/IN_J1.xml";
    {
        // BestEffortRestore is left at its default here, and the text must not contain the element
        // at all.
        RequestReader writer("", data, "log");
        std::string bytes;
        ASSERT_EQ(writer.BuildForwardRequest(bytes), 0);
        EXPECT_EQ(bytes.find("BestEffortRestore"), std::string::npos) << "written only for 1";
    }
    // With no entry at -1 the writer returns 1 and must not create the file.
    for (FileEntry& f : data.Files)
        f.Status = 1;
    RequestReader none("", data, "log");
    EXPECT_EQ(none.WriteForwardRequest(in), 1);
    EXPECT_NE(access(in.c_str(), F_OK), 0) << "nothing is written without files at -1";
    // One entry is put back at -1 so that each case below can fail only because of its template.
    data.Files[0].Status = -1;

    const struct {
        const char* name;
        std::string content;  // empty: no file
        std::string error;    // then the path, then ": " and `why` when set
        const char* why;
    } cases[] = {
        {"missing template", "", "Failed to parse ", "Unable to open "},
        {"not XML", "<DET><DETVendorParams>", "Failed to parse ", "input ended"},
        {"no DETVendorParams", "<DET><Other/></DET>", "Unable to find DETVendorParams XML Tag in ", nullptr},
        {"no DET", "<X><DETVendorParams/></X>", "Unable to find DET XML Tag in ", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's index in the array gives each template its own file name. An empty content
        // writes no file, which is how the missing-template case is made.
        const std::string path = dir + "/t-" + std::to_string(&c - cases) + ".xml";
        if (!c.content.empty())
            WriteAll(path, c.content);
        data.VendorXML = path;
        RequestReader writer("", data, "log");
        EXPECT_EQ(writer.WriteForwardRequest(in), 2);
        // With `why` set, the error starts with the prefix, the path and ": ", and the parser's
        // reason appears somewhere after that prefix and path.
        if (c.why) {
            EXPECT_EQ(writer.Error().rfind(c.error + path + ": ", 0), 0u) << writer.Error();
            EXPECT_NE(writer.Error().find(c.why, c.error.size() + path.size()), std::string::npos) << writer.Error();
        } else {
            EXPECT_EQ(writer.Error(), c.error + path);
        }
        // Each failed case must leave no IN_ file behind.
        EXPECT_NE(access(in.c_str(), F_OK), 0);
    }
    data.VendorXML = templ;
    RequestReader writer("", data, "log");
    // A valid template with an output directory that doesn't exist still gives 2, and the error
    // carries the "ErrorMsg: " prefix.
    EXPECT_EQ(writer.WriteForwardRequest(dir + "/missing/IN_J1.xml"), 2);
    EXPECT_EQ(writer.Error().rfind("ErrorMsg: ", 0), 0u) << writer.Error();
}

TEST_F(Forward, ReadBackByTheRequestReader)
{
    // A template with Velnor, ZEL and a SERVER makes the forwarded request readable by the request
    // reader, which needs Velnor.
    WriteAll(templ, "<DET><DETVendorParams><Velnor><ZEL><SERVER Name=\"s\" Port=\"1\"><DB Name=\"d\"/></SERVER>"
                    "</ZEL></Velnor></DETVendorParams></DET>");
    std::string bytes;
    RequestReader writer("", data, "log");
    ASSERT_EQ(writer.BuildForwardRequest(bytes), 0) << writer.Error();
    RequestData back;
    std::string error;
    ASSERT_TRUE(Parse(bytes, back, &error)) << error;
    ASSERT_EQ(back.Files.size(), 2u);
    // F1's own ClipID "OWN" was replaced by MetadataID, and only F1 and F3, the entries at -1,
    // came through.
    EXPECT_EQ(back.Files[0].ClipID, "MOB1");
    EXPECT_EQ(back.Files[0].Filename, "C:\\a&b");
    EXPECT_EQ(back.Files[1].Segments.size(), 1u);
    EXPECT_EQ(back.Files[1].Segments[0].Name, "p1");
    EXPECT_EQ(back.MetadataName, "Clip \xC3\xA9");
    ASSERT_EQ(back.Servers.size(), 1u);
}

// --- the writers against the DOM serializer -------------------------------

// The writers give, byte for byte, what the library's serializer gives for
// the same documents built in a DOM (writer_reference.h), and fail where
// it fails: texts with every character the escaping treats apart, control
// characters, characters beyond 16 bits, invalid UTF-8, empty texts, any
// number of segments and extreme numbers, on templates of every node kind.
TEST_F(Dir, WritersGiveTheSerializersBytes)
{
    // Pieces for random texts: characters the escaping handles specially, control characters, line
    // separators, a 4-byte character, an already-escaped "&amp;", a noncharacter, an encoded
    // surrogate, and two invalid UTF-8 bytes.
    const std::vector<std::string> pieces = {
        "a", "Z9", " ", "&", "<", ">", "\"", "'", "]]>", "\r", "\n", "\t", "\r\n", "\x01", "\x1F", "\x7F",
        "\xC2\x85", "\xC3\xA9", "\xE2\x80\xA8", "\xEF\xBF\xBD", "\xF0\x9F\x8E\xAC", "C:\\m\\", "&amp;",
        "\xEF\xBF\xBE", "\xED\xA0\x80", "\xFF", "\xC3"};
    // Edge values for offsets and statuses; the status takes the low 32 bits through static_cast.
    const std::vector<int64_t> numbers = {0, -1, 1, INT32_MAX, INT32_MIN, INT64_MAX, INT64_MIN, 4294967296LL};
    const std::vector<std::string> templates = {
        "<DET><DETVendorParams/></DET>",
        "<?xml version=\"1.0\"?><DET><DETVendorParams a=\"x &amp; &quot;y&quot; &lt;\" b='q'>"
        "<P>t &amp; &lt;u&gt; \xC3\xA9 &#x1F3AC;</P><!-- note --><?pi data?><![CDATA[raw <b> & ]]>"
        "<Q xmlns=\"urn:q\" xmlns:r=\"urn:r\"><r:S r:t=\"1\"/></Q>\n  <E/></DETVendorParams></DET>",
        "<!DOCTYPE DET [<!ENTITY e \"entity &amp; text\">]><DET><DETVendorParams><P>&e;</P></DETVendorParams></DET>",
    };
    // A fixed seed makes each of the 400 rounds repeatable, so a failing round can be reproduced
    // from its number.
    std::mt19937 rng(11);
    // Concatenates 0 to 5 random pieces. When validOnly is set, the lone 0xFF and 0xC3 bytes are
    // skipped.
    auto text = [&](bool validOnly) {
        std::string t;
        const size_t n = rng() % 6;
        for (size_t i = 0; i < n; ++i) {
            const std::string& p = pieces[rng() % pieces.size()];
            if (validOnly && (p == "\xFF" || p == "\xC3"))
                continue;
            t += p;
        }
        return t;
    };
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Rounds 0, 5, 10 and so on may contain those two invalid bytes; the other rounds skip
        // them.
        const bool validOnly = round % 5 != 0;
        RequestData d;
        d.MetadataID = text(validOnly);
        d.MetadataName = text(validOnly);
        d.SessionID = text(validOnly);
        d.JobID = text(validOnly);
        d.BestEffortRestore = rng() % 2;
        const size_t files = rng() % 5;
        for (size_t i = 0; i < files; ++i) {
            std::vector<SegmentEntry> segs;
            const size_t k = rng() % 4;
            for (size_t j = 0; j < k; ++j)
                segs.push_back(Segment(text(validOnly), numbers[rng() % numbers.size()],
                                       numbers[rng() % numbers.size()],
                                       static_cast<int32_t>(numbers[rng() % numbers.size()])));
            // Two files in three get status -1, so the forwarded request usually has entries. The
            // rest take an edge value truncated to 32 bits.
            d.Files.push_back(Entry(text(validOnly), text(validOnly),
                                    rng() % 3 ? -1 : static_cast<int32_t>(numbers[rng() % numbers.size()]), segs));
        }
        // When the writer fails, `ours` must still read "unchanged", just as the reference leaves
        // `theirs` untouched.
        std::string ours = "unchanged", theirs;
        const bool ok = ResultWriter(d).WriteResult(ours);
        ASSERT_EQ(ok, writerref::ResultText(d, theirs));
        EXPECT_EQ(ours, ok ? theirs : "unchanged");

        d.VendorXML = dir + "/template.xml";
        // The three templates take turns by round, with the same file path rewritten each time.
        WriteAll(d.VendorXML, templates[round % templates.size()]);
        std::string forwarded;
        RequestReader writer("", d, "log");
        const int code = writer.BuildForwardRequest(forwarded);
        theirs.clear();
        ASSERT_EQ(code, writerref::ForwardText(d, theirs)) << writer.Error();
        // A nonzero code has to leave the forwarded text empty, with nothing partly written.
        EXPECT_EQ(forwarded, code == 0 ? theirs : "");
    }
}

// --- the forwarded result and the merge ----------------------------------

TEST_F(Dir, ForwardResultReader)
{
    const struct {
        const char* name;
        std::string text;
        bool ok;
        size_t files;
        std::string error;  // prefix
    } cases[] = {
        {"Filelist below another element",
         "<DET><Wrap><Filelist><File><ID>F1</ID><Status>1</Status></File><x><File><ID>F2</ID></File></x>"
         "</Filelist></Wrap></DET>",
         true, 2, ""},
        {"empty Filelist", "<DET><Filelist/></DET>", true, 0, ""},
        {"no Filelist", "<DET><Files/></DET>", false, 0, "Unable to find Filelist XML Tag in "},
        {"no DET", "<X><Filelist/></X>", false, 0, "Unable to find DET XML Tag in "},
        {"not XML", "<DET><Filelist>", false, 0, "ErrorMsg: "},
        {"empty file", "", false, 0, "ErrorMsg: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/OUT_" + std::to_string(&c - cases) + ".xml";
        WriteAll(path, c.text);
        RequestData d;
        ForwardResultReader reader(path, d);
        EXPECT_EQ(reader.ReadForwardResult(), c.ok) << reader.Error();
        EXPECT_EQ(d.Files.size(), c.files);
        EXPECT_EQ(reader.Error().rfind(c.error, 0), 0u) << reader.Error();
        // For "Unable" errors the text is exactly the prefix followed by the path, with nothing
        // after it.
        if (!c.ok && c.error.rfind("Unable", 0) == 0) {
            EXPECT_EQ(reader.Error(), c.error + path);
        }
    }
    RequestData d;
    // A file that doesn't exist fails with the "ErrorMsg: " prefix, not with an "Unable" text.
    ForwardResultReader missing(dir + "/nothing.xml", d);
    EXPECT_FALSE(missing.ReadForwardResult());
    EXPECT_EQ(missing.Error().rfind("ErrorMsg: ", 0), 0u);

    const std::string path = dir + "/seg.xml";
    // Status "9x" reads 9, and the 64-bit offset keeps its full value. Directory is expected to
    // stay empty, since this reader does not split PartialFilename.
    WriteAll(path, "<DET><Filelist><File><ID>F1</ID><Filename>\xC3\xA9</Filename><Status>9x</Status><Segments>"
                   "<Segment><StartOffset>4294967296</StartOffset><EndOffset>5</EndOffset>"
                   "<PartialFilename>C:\\q\\r</PartialFilename><Status>1</Status></Segment></Segments></File>"
                   "</Filelist></DET>");
    ForwardResultReader reader(path, d);
    ASSERT_TRUE(reader.ReadForwardResult());
    ASSERT_EQ(d.Files.size(), 1u);
    EXPECT_EQ(d.Files[0].Status, 9);
    EXPECT_EQ(d.Files[0].Filename, "\xC3\xA9");
    ASSERT_EQ(d.Files[0].Segments.size(), 1u);
    EXPECT_EQ(d.Files[0].Segments[0].StartOffset, 4294967296LL);
    EXPECT_EQ(d.Files[0].Segments[0].PartialFilename, "C:\\q\\r");
    EXPECT_EQ(d.Files[0].Segments[0].Status, 1);
    EXPECT_EQ(d.Files[0].Segments[0].Directory, "") << "left empty by the result reader";
}

TEST(Merge, Cases)
{
    const std::vector<SegmentEntry> own = {Segment("own", 0, 1)};
    const std::vector<SegmentEntry> fwd1 = {Segment("f1a", 2, 3, 1), Segment("f1b", 4, 5, 0)};
    const std::vector<SegmentEntry> fwd2 = {Segment("f2", 6, 7, 1)};
    const struct {
        const char* name;
        std::vector<FileEntry> own, forwarded, expectOwn, expectForwarded;
    } cases[] = {
        {"another ID changes nothing", {Entry("A", "a", -1)}, {Entry("B", "", 1)}, {Entry("A", "a", -1)},
         {Entry("B", "", 1)}},
        {"segments are exchanged", {Entry("A", "a", -1, own)}, {Entry("A", "", 1, fwd1)}, {Entry("A", "a", 1, fwd1)},
         {Entry("A", "", 1, own)}},
        {"no segments: the status alone", {Entry("A", "a", -1)}, {Entry("A", "", 1, fwd1)}, {Entry("A", "a", 1)},
         {Entry("A", "", 1, fwd1)}},
        {"entries not at -1 are left", {Entry("A", "a", 0, own)}, {Entry("A", "", 1, fwd1)},
         {Entry("A", "a", 0, own)}, {Entry("A", "", 1, fwd1)}},
        {"two forwarded entries with one ID: the later wins, exchanged twice",
         {Entry("A", "a", -1, own)},
         {Entry("A", "", 1, fwd1), Entry("A", "", 0, fwd2)},
         {Entry("A", "a", 0, fwd2)},
         {Entry("A", "", 1, own), Entry("A", "", 0, fwd1)}},
        {"two request entries with one ID",
         {Entry("A", "a1", -1, own), Entry("A", "a2", -1, fwd2)},
         {Entry("A", "", 1, fwd1)},
         {Entry("A", "a1", 1, fwd1), Entry("A", "a2", 1, own)},
         {Entry("A", "", 1, fwd2)}},
        {"IDs compare exactly", {Entry("a", "x", -1)}, {Entry("A", "", 1), Entry("a ", "", 1)},
         {Entry("a", "x", -1)}, {Entry("A", "", 1), Entry("a ", "", 1)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Copies, because the case table is const and the merge changes both lists.
        std::vector<FileEntry> mine = c.own, theirs = c.forwarded;
        MergeForwardedFiles(mine, theirs);
        EXPECT_TRUE(mergeref::SameFiles(mine, c.expectOwn));
        EXPECT_TRUE(mergeref::SameFiles(theirs, c.expectForwarded));
    }
}

TEST(Merge, SameExchangesAsThePlainLoop)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        // IDs are drawn from six values, so duplicates on either side are common. Segment names
        // are unique per round, entry and index, so SameFiles can tell which list each segment
        // ended up in.
        auto make = [&](size_t n, bool forwarded) {
            std::vector<FileEntry> files;
            for (size_t i = 0; i < n; ++i) {
                std::vector<SegmentEntry> segs;
                const int k = static_cast<int>(rng() % 3);
                for (int s = 0; s < k; ++s)
                    segs.push_back(Segment((forwarded ? "f" : "o") + std::to_string(round) + "." +
                                               std::to_string(i) + "." + std::to_string(s),
                                           s, s + 1, static_cast<int32_t>(rng() % 2)));
                // Forwarded statuses range from -1 to 1; request entries are at -1 three times in
                // four.
                const int32_t status = forwarded ? static_cast<int32_t>(rng() % 3) - 1
                                                 : (rng() % 4 ? -1 : static_cast<int32_t>(rng() % 2));
                files.push_back(Entry("ID" + std::to_string(rng() % 6), "n" + std::to_string(i), status, segs));
            }
            return files;
        };
        const std::vector<FileEntry> own = make(rng() % 12, false);
        const std::vector<FileEntry> forwarded = make(rng() % 12, true);
        std::vector<FileEntry> a = own, fa = forwarded, b = own, fb = forwarded;
        MergeForwardedFiles(a, fa);
        mergeref::PlainMerge(b, fb);
        ASSERT_TRUE(mergeref::SameFiles(a, b)) << "round " << round;
        ASSERT_TRUE(mergeref::SameFiles(fa, fb)) << "round " << round;
    }
}

// --- file names ------------------------------------------------------------

TEST(FileNames, Escaping)
{
    // The cases expect letters, digits, '.', '_' and '-' to stay as they are, and every other byte
    // to become '%' plus two uppercase hex digits. A name that is exactly "." or ".." is encoded
    // whole, while "..." is left alone; NUL and the bytes of UTF-8 text are encoded too.
    const struct {
        std::string in, out;
    } cases[] = {
        {"J1", "J1"},
        {"a.b_c-D9", "a.b_c-D9"},
        {".", "%2E"},
        {"..", "%2E%2E"},
        {"...", "..."},
        {"../x", "..%2Fx"},
        {"C:\\w", "C%3A%5Cw"},
        {"a b'\"%", "a%20b%27%22%25"},
        {"\xC3\xA9", "%C3%A9"},
        {std::string("a\0b", 3), "a%00b"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeFileNamePart(c.in), c.out) << c.in;
}

// --- hostile documents -----------------------------------------------------

// A listener on an ephemeral port of the loopback: Connected() tells
// whether anything connected to it.
class Listener {
public:
    // Binding to port 0 of the loopback address lets the system pick a free port, which
    // getsockname reads back. Any failure leaves port 0, which Hostile checks before running.
    Listener()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 8) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            port_ = 0;
        else
            port_ = ntohs(a.sin_port);
    }
    ~Listener()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    int Port() const { return port_; }
    // The socket is non-blocking, so accept returns at once. A connection the parser made earlier
    // waits in the backlog and is accepted and closed here; with none waiting, accept fails and
    // the result is false.
    bool Connected()
    {
        const int c = accept(fd_, nullptr, nullptr);
        if (c >= 0) {
            close(c);
            return true;
        }
        return false;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

class Hostile : public Dir {
protected:
    void SetUp() override
    {
        Dir::SetUp();
        ASSERT_GT(listener.Port(), 0);
        marker = dir + "/marker.txt";
        // The marker file holds kMarker; that text showing up in any output would mean the parser
        // read the file.
        WriteAll(marker, kMarker);
        const std::string url = "http://127.0.0.1:" + std::to_string(listener.Port());
        // l0 is "lol", and each further entity holds ten references to the one before it, so &l9;
        // would expand to 10^9 copies of "lol", 3,000,000,000 characters.
        std::string laughs = "<!ENTITY l0 \"lol\">";
        for (int i = 1; i <= 9; ++i) {
            laughs += "<!ENTITY l" + std::to_string(i) + " \"";
            for (int k = 0; k < 10; ++k)
                laughs += "&l" + std::to_string(i - 1) + ";";
            laughs += "\">";
        }
        // Each document is a valid request apart from its attack; the
        // attack's text lands in JobID and a file name.
        auto doc = [](const std::string& subset, const std::string& ref) {
            return "<?xml version=\"1.0\"?><!DOCTYPE DET [" + subset +
                   "]><DET><DETVendorParams><Velnor/></DETVendorParams><JobID>" + ref +
                   "</JobID><Filelist><File><ID>F</ID><Filename>" + ref + "</Filename><Status>1</Status></File>"
                   "</Filelist></DET>";
        };
        attacks = {
            {"external entity naming a local file", doc("<!ENTITY x SYSTEM \"file://" + marker + "\">", "&x;")},
            {"external entity by a relative name", doc("<!ENTITY x SYSTEM \"marker.txt\">", "&x;")},
            {"external entity at a URL", doc("<!ENTITY x SYSTEM \"" + url + "/e\">", "&x;")},
            {"external parameter entity at a URL", doc("<!ENTITY % p SYSTEM \"" + url + "/p\"> %p;", "x")},
            {"external parameter entity naming a local file",
             doc("<!ENTITY % p SYSTEM \"file://" + marker + "\"> %p;", "x")},
            {"billion laughs", doc(laughs, "&l9;")},
        };
        // The DOCTYPE names an external DTD at the listener but no entity is ever used, so the
        // document parses as long as the DTD is never fetched.
        externalDtd = "<?xml version=\"1.0\"?><!DOCTYPE DET SYSTEM \"" + url +
                      "/d.dtd\"><DET><DETVendorParams><Velnor/></DETVendorParams><Filelist/></DET>";
    }
    // Checks both routes out: the marker's text in any reachable output, and a connection to the
    // listener.
    void ExpectNothingReached(const std::string& what)
    {
        EXPECT_EQ(what.find(kMarker), std::string::npos) << what;
        EXPECT_FALSE(listener.Connected()) << "the parser connected to the listener";
    }
    static constexpr const char* kMarker = "MARKER-7f3a9c";
    Listener listener;
    std::string marker;
    std::vector<std::pair<std::string, std::string>> attacks;
    std::string externalDtd;
};

TEST_F(Hostile, Request)
{
    for (const auto& [name, text] : attacks) {
        SCOPED_TRACE(name);
        RequestData d;
        std::string error;
        EXPECT_FALSE(Parse(text, d, &error));
        EXPECT_EQ(error.rfind("Exception message is: \n", 0), 0u) << error;
        // The parser's own reason: the entity it would not open, or the bound.
        EXPECT_NE(error.find(name == "billion laughs" ? "entity expansions" : "external entity"), std::string::npos)
            << error;
        // JobID is included so that marker text which got into a field fails as well as marker
        // text in the error.
        ExpectNothingReached(error + d.JobID);
        // A refused request leaves no File entries behind.
        EXPECT_TRUE(d.Files.empty());
    }
    // An external DTD subset is never fetched; the document itself is fine.
    RequestData d;
    std::string error;
    EXPECT_TRUE(Parse(externalDtd, d, &error)) << error;
    ExpectNothingReached(error);
}

TEST_F(Hostile, Template)
{
    RequestData d;
    d.Files = {Entry("F", "f", -1)};
    for (const auto& [name, text] : attacks) {
        SCOPED_TRACE(name);
        d.VendorXML = dir + "/template.xml";
        WriteAll(d.VendorXML, text);
        RequestReader writer("", d, "log");
        std::string bytes;
        // Each attack placed in the template gives 2, and nothing may reach the forwarded text or
        // the error.
        EXPECT_EQ(writer.BuildForwardRequest(bytes), 2);
        // The parser's own reason follows the path.
        EXPECT_EQ(writer.Error().rfind("Failed to parse " + d.VendorXML + ": ", 0), 0u) << writer.Error();
        EXPECT_NE(writer.Error().find(name == "billion laughs" ? "entity expansions" : "external entity"),
                  std::string::npos)
            << writer.Error();
        ExpectNothingReached(bytes + writer.Error());
    }
}

TEST_F(Hostile, ForwardedResult)
{
    for (const auto& [name, text] : attacks) {
        SCOPED_TRACE(name);
        const std::string path = dir + "/OUT_J1.xml";
        WriteAll(path, text);
        RequestData d;
        ForwardResultReader reader(path, d);
        EXPECT_FALSE(reader.ReadForwardResult());
        // Each attack in the result file fails with the "ErrorMsg: " prefix and reads no entries.
        EXPECT_EQ(reader.Error().rfind("ErrorMsg: ", 0), 0u) << reader.Error();
        ExpectNothingReached(reader.Error());
        EXPECT_TRUE(d.Files.empty());
    }
}

// --- bounds: nesting depth and size ------------------------------------------

using iptest::Nest;

// The documents the provider reads, each with a nest whose deepest element
// stands at level `depth` (the root is level 1), `inner` inside it.
std::string DeepRequest(size_t depth, const std::string& inner = "")
{
    // DET, Metadata, Name: the nest starts at level 4.
    return "<DET><DETVendorParams><Velnor/></DETVendorParams><Metadata><Name>" + Nest(depth - 3, inner) +
           "</Name><ID>M1</ID></Metadata><Filelist><File ClipID=\"M1\"><ID>F1</ID><Filename>a</Filename></File>"
           "</Filelist></DET>";
}
// Nest(depth - 2) makes the template's deepest element stand at level `depth`. The count check in
// TemplateAtTheBoundIsForwardedWhole finds depth - 2 elements inside DETVendorParams.
std::string DeepTemplate(size_t depth, const std::string& inner = "")
{
    // DET, DETVendorParams: the nest starts at level 3.
    return "<DET><DETVendorParams><Velnor/>" + Nest(depth - 2, inner) + "</DETVendorParams></DET>";
}
// `depth` has to be at least 5 here (and 4 and 3 in the two functions above), or the subtraction
// in size_t wraps around.
std::string DeepResult(size_t depth, const std::string& inner = "")
{
    // DET, Filelist, File, Filename: the nest starts at level 5.
    return "<DET><Filelist><File><ID>F1</ID><Status>1</Status><Filename>" + Nest(depth - 4, inner) +
           "</Filename></File></Filelist></DET>";
}

// The depth error text the tests look for, built from the bound itself, so it follows any change
// to kMaxDepth.
const std::string kDepthRefused = "elements nested deeper than " + std::to_string(doclimits::kMaxDepth) + " levels";

// One document read as each reader reads it: true when read; `error` the
// reader's error text.
using DocReader = std::function<bool(const std::string& text, std::string& error)>;

class Bounds : public Dir {
protected:
    // A successful read must have reached past the deep Metadata Name: the ID after it and the
    // single File have to be there.
    bool ReadRequest(const std::string& text, std::string& error)
    {
        RequestData d;
        const bool ok = Parse(text, d, &error);
        EXPECT_TRUE(!ok || (d.Files.size() == 1 && d.MetadataID == "M1")) << "read whole";
        return ok;
    }
    // The single file at -1 means code 1 can't come up, so anything but 0 is a refusal with an
    // error text.
    bool ReadTemplate(const std::string& text, std::string& error, std::string* forwarded = nullptr)
    {
        RequestData d;
        d.Files = {Entry("F1", "a", -1)};
        d.VendorXML = dir + "/template.xml";
        WriteAll(d.VendorXML, text);
        RequestReader writer("", d, "log");
        std::string bytes;
        const int code = writer.BuildForwardRequest(bytes);
        error = writer.Error();
        EXPECT_NE(code, 1);
        if (forwarded)
            *forwarded = bytes;
        return code == 0;
    }
    bool ReadResultFile(const std::string& text, std::string& error)
    {
        const std::string path = dir + "/OUT_J1.xml";
        WriteAll(path, text);
        RequestData d;
        ForwardResultReader reader(path, d);
        const bool ok = reader.ReadForwardResult();
        error = reader.Error();
        EXPECT_TRUE(!ok || d.Files.size() == 1) << "read whole";
        return ok;
    }
    // The in-memory overload parses `text` directly. The name given to the reader appears only in
    // error texts such as "OUT_J1.xml holds N bytes".
    bool ReadResultBytes(const std::string& text, std::string& error)
    {
        RequestData d;
        ForwardResultReader reader("OUT_J1.xml", d);
        const bool ok = reader.ReadForwardResult(text);
        error = reader.Error();
        EXPECT_TRUE(!ok || d.Files.size() == 1) << "read whole";
        return ok;
    }

    struct Reader {
        const char* name;
        std::string (*deep)(size_t, const std::string&);
        DocReader read;
        std::string refusedPrefix;  // the reader's own words before the parser's
    };
    // The lambdas capture this, so the list has to be used while the fixture, and its directory,
    // still exist.
    std::vector<Reader> Readers()
    {
        return {
            {"request", DeepRequest, [this](const std::string& t, std::string& e) { return ReadRequest(t, e); },
             "Exception message is: \nDocument refused: "},
            {"template", DeepTemplate, [this](const std::string& t, std::string& e) { return ReadTemplate(t, e); },
             "Failed to parse " + dir + "/template.xml: Document refused: "},
            {"forwarded result file", DeepResult,
             [this](const std::string& t, std::string& e) { return ReadResultFile(t, e); }, "ErrorMsg: Document refused: "},
            {"forwarded result in memory", DeepResult,
             [this](const std::string& t, std::string& e) { return ReadResultBytes(t, e); },
             "ErrorMsg: Document refused: "},
        };
    }
};

// Every document is read up to the bound and refused past it, with the
// bound in the reader's error text, however deep it goes; many elements at
// the deepest level, empty or not, count once.
TEST_F(Bounds, NestingDepth)
{
    const size_t bound = doclimits::kMaxDepth;
    std::string empties, shallow;
    // 2,000 empty elements and 1,000 with text go one level below the deepest, at bound - 1. The
    // text-bearing ones then sit exactly at the bound with their text, and that must still be
    // accepted.
    for (int i = 0; i < 1000; ++i) {
        empties += "<e/><e a=\"1\"/>";
        shallow += "<s>t</s>";
    }
    const struct {
        const char* name;
        size_t depth;
        std::string inner;
        bool ok;
    } depths[] = {
        {"at the bound", bound, "text", true},
        {"at the bound, 2,000 empty elements and 1,000 with text below the deepest", bound - 1, empties + shallow,
         true},
        {"one past the bound", bound + 1, "", false},
        {"one past the bound in an empty element", bound, "<e/>", false},
        {"100,000 levels", 100000, "", false},
    };
    for (const Reader& r : Readers()) {
        for (const auto& d : depths) {
            SCOPED_TRACE(std::string(r.name) + ": " + d.name);
            std::string error;
            // The same depth table runs through every reader, each with its own document shape.
            EXPECT_EQ(r.read(r.deep(d.depth, d.inner), error), d.ok) << error;
            if (!d.ok) {
                EXPECT_EQ(error.rfind(r.refusedPrefix, 0), 0u) << error;
                EXPECT_NE(error.find(kDepthRefused), std::string::npos) << error;
            }
        }
    }
}

// A template at the bound is carried whole into the forwarded request,
// which xmllint and the request reader both read.
TEST_F(Bounds, TemplateAtTheBoundIsForwardedWhole)
{
    std::string error, forwarded;
    ASSERT_TRUE(ReadTemplate(DeepTemplate(doclimits::kMaxDepth, "deepest"), error, &forwarded)) << error;
    const std::string path = dir + "/IN_J1.xml";
    WriteAll(path, forwarded);
    // --huge keeps xmllint's own default limits from refusing a nest this deep.
    EXPECT_EQ(std::system(("xmllint --huge --noout '" + path + "'").c_str()), 0);
    // The template's nest of kMaxDepth - 2 elements arrives in the forwarded request complete.
    EXPECT_EQ(XPath(path, "count(/DET/DETVendorParams//n)"), std::to_string(doclimits::kMaxDepth - 2));
    RequestData back;
    EXPECT_TRUE(Parse(forwarded, back, &error)) << error;
    EXPECT_EQ(back.Files.size(), 1u);
}

// Runs `body` on a thread with `stackBytes` of stack.
void OnStack(size_t stackBytes, const std::function<void()>& body)
{
    // The requested size applies only to the new thread. pthread_join waits for it to finish, so
    // `body` and the references it captures stay alive while it runs.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, stackBytes), 0);
    pthread_t t;
    auto run = [](void* p) -> void* {
        (*static_cast<const std::function<void()>*>(p))();
        return nullptr;
    };
    // pthread passes a void*, so the const is cast away; the body is only called through it, never
    // changed.
    ASSERT_EQ(pthread_create(&t, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
    pthread_attr_destroy(&attr);
    pthread_join(t, nullptr);
}

// The library's serializer and node import recurse once per level: at the
// bound they fit the stack of a thread far smaller than a host gives its
// threads (1 MiB on the host's own system).
TEST_F(Bounds, WalksAtTheBoundFitASmallStack)
{
    // 256 KiB, a quarter of the 1 MiB named above.
    const size_t kStack = 256 * 1024;
    std::string copy, error, forwarded;
    bool ok = false;
    // Two walks at the bound: parsing and serialising the deep request directly, and importing and
    // serialising the deep template through the forwarding writer.
    OnStack(kStack, [&] {
        try {
            detxml::HardenedParser parser;
            const std::string text = DeepRequest(doclimits::kMaxDepth, "deepest");
            copy = detxml::SerialiseToBytes(parser.ParseMemory(text.data(), text.size(), "deep"));
        } catch (...) {
            // A failure is recorded as the library's error text and shown if `ok` comes out false.
            error = detxml::CurrentErrorText("");
        }
        ok = ReadTemplate(DeepTemplate(doclimits::kMaxDepth, "deepest"), error, &forwarded);
    });
    EXPECT_TRUE(ok) << error;
    // Finding the whole nest in both outputs shows the walks reached the deepest level without
    // dropping anything.
    EXPECT_NE(copy.find(Nest(doclimits::kMaxDepth - 3, "deepest")), std::string::npos) << copy;
    EXPECT_NE(forwarded.find(Nest(doclimits::kMaxDepth - 2, "deepest")), std::string::npos) << forwarded;
}

// Every document is read up to doclimits::kMaxDocument bytes; a longer one
// is refused from its size, unparsed (the refused texts below are no XML).
TEST_F(Bounds, DocumentSize)
{
    const size_t cap = doclimits::kMaxDocument;
    // The text the readers use for the size bound, as it appears in their error messages.
    const std::string sizeText = "more than " + std::string(doclimits::kMaxDocumentText);
    // A document padded with blanks after its root element to `size` bytes.
    auto padded = [](std::string doc, size_t size) {
        // The document is padded with newlines up to exactly `size` bytes. The small documents
        // used here are all shorter than the cap, so nothing gets cut off.
        doc.resize(size, '\n');
        return doc;
    };
    const struct {
        const char* name;
        std::string doc;
        DocReader read;
        std::string refused;  // the error's start
    } readers[] = {
        {"request", DeepRequest(4), [this](const std::string& t, std::string& e) { return ReadRequest(t, e); },
         "Document refused: the request holds " + std::to_string(cap + 1) + " bytes, " + sizeText},
        {"template", DeepTemplate(3), [this](const std::string& t, std::string& e) { return ReadTemplate(t, e); },
         "Failed to parse " + dir + "/template.xml: File too large: " + dir + "/template.xml (" +
             std::to_string(cap + 1) + " bytes or more"},
        {"forwarded result file", DeepResult(5),
         [this](const std::string& t, std::string& e) { return ReadResultFile(t, e); },
         "ErrorMsg: File too large: " + dir + "/OUT_J1.xml (" + std::to_string(cap + 1) + " bytes or more"},
        {"forwarded result in memory", DeepResult(5),
         [this](const std::string& t, std::string& e) { return ReadResultBytes(t, e); },
         "ErrorMsg: Document refused: OUT_J1.xml holds " + std::to_string(cap + 1) + " bytes, " + sizeText},
    };
    for (const auto& r : readers) {
        SCOPED_TRACE(r.name);
        std::string error;
        // Exactly kMaxDocument bytes is accepted.
        EXPECT_TRUE(r.read(padded(r.doc, cap), error)) << "at the cap: " << error;
        // cap + 1 bytes of '<' is not XML, so only a refusal based on size can produce the
        // expected text. The file readers report "bytes or more", the in-memory readers an exact
        // count.
        std::string over(cap + 1, '<');
        EXPECT_FALSE(r.read(over, error));
        EXPECT_EQ(error.rfind(r.refused, 0), 0u) << error.substr(0, 400);
    }
}

// The XML library's memory for one parse is bounded whatever the shape of
// the document: an entity repeated, or empty elements by the million, are
// refused with the bound in the error text; documents of small File
// entries up to the cap are read.
TEST_F(Bounds, ParseMemory)
{
    const std::string refused =
        std::string("Document refused: reading it takes more than ") + doclimits::kMaxParseMemoryText + " of memory";
    // 100 references (the expansions allowed) to an entity of 3 MiB: 600 MB
    // of text in the DOM.
    const std::string entity = "<!DOCTYPE DET [<!ENTITY big \"" + std::string(3u << 20, 'x') + "\">]>";
    std::string refs;
    for (int i = 0; i < 100; ++i)
        refs += "&big;";
    // Empty elements filling the cap.
    const std::string empties((doclimits::kMaxDocument - 400) / 4 * 4, 'x');
    std::string elements;
    elements.reserve(empties.size());
    for (size_t i = 0; i < empties.size(); i += 4)
        elements += "<e/>";
    // Each refusal takes the whole bound first, the slowest with empty
    // elements: one shape per reader, empty elements once.
    const std::vector<Reader> readers = Readers();
    for (size_t i = 0; i < readers.size(); ++i) {
        const Reader& r = readers[i];
        // Only the first reader, the request, gets the empty elements; the other three get the
        // repeated entity.
        const bool repeated = i != 0;
        // Depth 5 keeps the content shallow, so only the memory bound can refuse it.
        const std::string text = repeated ? entity + r.deep(5, refs) : r.deep(5, elements);
        SCOPED_TRACE(std::string(r.name) + (repeated ? ": an entity repeated" : ": empty elements"));
        // Both shapes fit under the size cap, so the refusal has to come from the memory bound,
        // not from size.
        ASSERT_LE(text.size(), doclimits::kMaxDocument);
        std::string error;
        EXPECT_FALSE(r.read(text, error));
        EXPECT_EQ(error.rfind(r.refusedPrefix, 0), 0u) << error;
        EXPECT_NE(error.find(refused), std::string::npos) << error;
    }

    // Small File entries up to the cap, as a request and as a result.
    const struct {
        const char* name;
        std::string head, entry, tail;
        std::function<bool(const std::string&, size_t)> read;
    } lists[] = {
        {"request", "<DET><DETVendorParams><Velnor/></DETVendorParams><Filelist>\n",
         "<File ClipID=\"M1\"><ID>F%07zu</ID><Filename>C:\\media\\f%07zu.mxf</Filename></File>\n", "</Filelist></DET>",
         [](const std::string& text, size_t files) {
             RequestData d;
             std::string error;
             return Parse(text, d, &error) && d.Files.size() == files;
         }},
        {"forwarded result", "<DET><Filelist>\n",
         "<File><ID>F%07zu</ID><Filename>C:\\media\\f%07zu.mxf</Filename><Status>1</Status></File>\n",
         "</Filelist></DET>",
         [](const std::string& text, size_t files) {
             RequestData d;
             ForwardResultReader reader("OUT_J1.xml", d);
             return reader.ReadForwardResult(text) && d.Files.size() == files;
         }},
    };
    for (const auto& l : lists) {
        SCOPED_TRACE(l.name);
        std::string text = l.head;
        size_t files = 0;
        char entry[256];
        for (;; ++files) {
            // The index fills both %07zu fields: entry 42 gives ID "F0000042" and file name
            // "f0000042.mxf".
            const int n = snprintf(entry, sizeof entry, l.entry.c_str(), files, files);
            // Stops before the entry that would push the text, closing tail included, past the
            // cap.
            if (text.size() + static_cast<size_t>(n) + l.tail.size() > doclimits::kMaxDocument)
                break;
            text.append(entry, static_cast<size_t>(n));
        }
        text += l.tail;
        // Each entry is well under 200 bytes, so the loop ends less than 200 bytes short of the
        // cap.
        EXPECT_GT(text.size(), doclimits::kMaxDocument - 200);
        // The reader has to accept the full document and return every entry written, not just
        // succeed.
        EXPECT_TRUE(l.read(text, files)) << files << " files";
    }
}

} // namespace xmltest
