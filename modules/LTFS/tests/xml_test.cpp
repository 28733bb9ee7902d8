/*
 * Exercises Ltfs_XmlWriter and Ltfs_XmlParser with GoogleTest, with libxml2 underneath both. The
 * writer tests build whole documents through writeDoc (a libxml xmlBuffer) or writeDirect (a byte
 * callback) and compare the bytes, often using libxml2's text writer as the reference. They also
 * check that every failure throws an Ltfs_Exception with a fixed text and code and logs through
 * the Capture logger. The parser tests build a Doc over a string and walk it with getNextTag, read
 * typed values, and check how checkRoot handles versions, encodings and DOCTYPEs. They also cover
 * read errors, deep nesting, percent-encoded names, and how Ltfs_Label and Ltfs_Index refuse
 * unknown elements nested past the parser's depth limit.
 */
#include "zel/ltfs/Ltfs_Exception.h"
#include "zel/ltfs/Ltfs_Index.h"
#include "zel/ltfs/Ltfs_Label.h"
#include "zel/ltfs/Ltfs_XmlParser.h"
#include "zel/ltfs/Ltfs_XmlWriter.h"
#include "capture.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace {
// Runs body between startDocument and endDocument on a writer over a fresh xmlBuffer and returns
// the bytes produced. The writer lives in an inner scope, so everything it does on destruction has
// finished before the buffer is read.
std::string writeDoc(Ltfs_Logger* logger, const std::function<void(Ltfs_XmlWriter&)>& body)
{
    // The buffer belongs to this function, not the writer; it is freed only after its bytes are
    // copied out.
    xmlBufferPtr buffer = xmlBufferCreate();
    {
        Ltfs_XmlWriter writer(logger, buffer);
        EXPECT_TRUE(writer.startDocument());
        body(writer);
        writer.endDocument();
    }
    // Copied by length rather than as a C string, so the result holds exactly xmlBufferLength
    // bytes.
    std::string out(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                    static_cast<size_t>(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    return out;
}

/* A parser over a document held by the fixture. */
struct Doc {
    // The parser reads from text.data() without its own copy in this fixture, so text must outlive
    // it. Members are destroyed in reverse order, so parser, declared last, goes first.
    std::string text;
    // The logger the parser reports to; tests inspect cap.lines and cap.has/contains after each
    // step.
    Capture cap;
    std::unique_ptr<Ltfs_XmlParser> parser;
    explicit Doc(std::string t) : text(std::move(t))
    {
        // The size is narrowed to unsigned because that is the length type the parser constructor
        // takes.
        parser = std::make_unique<Ltfs_XmlParser>(&cap.logger, text.data(),
                                                  static_cast<unsigned>(text.size()));
    }
    Ltfs_XmlParser& p() { return *parser; }
};

// The declaration the writer emits (the first test expects it followed by a newline). It also
// names UTF-8, the encoding checkRoot accepts.
const char* kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Builds depth nested elements named n0 to n6, cycling, around the text "deep". For example, depth
// 9 opens n0…n6, n0, n1 and closes them in reverse, so names repeat every seven levels.
std::string nested(int depth)
{
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += "<n" + std::to_string(i % 7) + ">";
    s += "deep";
    // Walks the indices backwards so every end tag matches the innermost open start tag.
    for (int i = depth - 1; i >= 0; --i)
        s += "</n" + std::to_string(i % 7) + ">";
    return s;
}
} // namespace

// Output has no indentation or line breaks beyond the one after the declaration and the one at the
// end. Text is escaped, an empty or null format gives a self-closing element, raw markup passes
// through unchanged, and endDocument closes the still-open root.
TEST(LtfsXmlWriter, DocumentHasDeclarationAndNoIndentation)
{
    Capture cap;
    std::string doc = writeDoc(&cap.logger, [](Ltfs_XmlWriter& w) {
        w.startElement("root", "version", "2.5.1");
        w.addElement("a", "%s", "x<&>");
        const char* none = "";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security" // an empty format, on purpose
        // An empty format string produces the same <empty/> as no content at all.
        w.addElement("empty", none);
#pragma GCC diagnostic pop
        // A null format yields an empty element rather than a crash, as the expected <null/>
        // shows.
        w.addElement("null", nullptr);
        w.addElement("c", "%c", 'a');
        w.startElement("inner");
        // The largest unsigned 64-bit value, checking that %llu is formatted without truncation.
        w.addElement("n", "%llu", 18446744073709551615ull);
        w.endElement();
        // writeRaw inserts the markup verbatim; its < and " are not escaped.
        w.writeRaw("<kept a=\"1\"><x/></kept>");
    });
    EXPECT_EQ(doc, std::string(kDecl) +
                       "\n<root version=\"2.5.1\"><a>x&lt;&amp;&gt;</a><empty/><null/><c>a</c>"
                       "<inner><n>18446744073709551615</n></inner><kept a=\"1\"><x/></kept></root>\n");
}

// A writer over a null buffer logs an error at construction and then fails every call.
// startDocument returns false; each other operation throws its own message with code 9 and logs
// "Writer is null".
TEST(LtfsXmlWriter, EveryOperationWithoutAWriterThrowsItsOwnText)
{
    Capture cap;
    // The cast picks the xmlBufferPtr constructor; a bare nullptr could match the other pointer
    // overloads too.
    Ltfs_XmlWriter writer(&cap.logger, static_cast<xmlBufferPtr>(nullptr));
    EXPECT_TRUE(cap.has("Could not create Xml Output Buffer", ZEL_LOG_SEV_ERROR));
    cap.clear();
    EXPECT_FALSE(writer.startDocument());
    EXPECT_TRUE(cap.has("Writer is null", ZEL_LOG_SEV_ERROR));

    struct Case {
        std::function<void()> op;
        const char* message;
    } cases[] = {
        {[&] { writer.startElement("a"); }, "Error on XML Start Element"},
        {[&] { writer.addElement("a", "%d", 1); }, "Error on XML Add Element"},
        {[&] { writer.endElement(); }, "Error on XML End Element"},
        {[&] { writer.endDocument(); }, "Error on XML End document"},
        {[&] { writer.writeString("s"); }, "Error on XML Write String"},
        {[&] { writer.writeRaw("r"); }, "Error on XML Write Raw"},
        {[&] { writer.writeBase64("b", 1); }, "Error on XML Write Base64"},
    };
    for (const Case& c : cases) {
        // Cleared per case so the "Writer is null" check below proves this operation logged it,
        // not an earlier one.
        cap.clear();
        try {
            c.op();
            // Reached only if the operation returned normally instead of throwing.
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const Ltfs_Exception& e) {
            EXPECT_STREQ(e.what(), c.message);
            EXPECT_EQ(e.getCode(), 9);
        }
        EXPECT_TRUE(cap.has("Writer is null", ZEL_LOG_SEV_ERROR)) << c.message;
    }
    // With no writer there is no content, so getContent gives null rather than an empty string.
    EXPECT_EQ(writer.getContent(), nullptr);
}

// A libxml-level failure, here closing an element when none is open, becomes an Ltfs_Exception
// with code 9 and its own message.
TEST(LtfsXmlWriter, LibxmlFailuresThrowCode9)
{
    Capture cap;
    xmlBufferPtr buffer = xmlBufferCreate();
    {
        Ltfs_XmlWriter writer(&cap.logger, buffer);
        ASSERT_TRUE(writer.startDocument());
        try {
            writer.endElement();
            ADD_FAILURE() << "closing nothing succeeded";
        } catch (const Ltfs_Exception& e) {
            EXPECT_STREQ(e.what(), "Xml Writer error on end element");
            EXPECT_EQ(e.getCode(), 9);
        }
    }
    // Freed only after the writer's scope has ended, since the writer was built on this buffer.
    xmlBufferFree(buffer);
}

namespace {
// An output callback that reports failure for every write, so any bytes libxml hands over are
// refused.
int failingWrite(void*, const char*, int)
{
    return -1;
}
// A close callback that counts its calls through the int passed as context.
int countingClose(void* ctx)
{
    ++*static_cast<int*>(ctx);
    return 0;
}
} // namespace

TEST(LtfsXmlWriter, OutputBufferFailureReachesTheLoggerAsWriterDiagnostics)
{
    Capture cap;
    int closed = 0;
    // The output buffer writes through failingWrite and, when closed, increments closed.
    xmlOutputBufferPtr out = xmlOutputBufferCreateIO(failingWrite, countingClose, &closed, nullptr);
    ASSERT_NE(out, nullptr);
    bool threw = false;
    {
        // This constructor takes the xmlOutputBufferPtr itself; the test expects it to be closed
        // exactly once by the time the writer is gone.
        Ltfs_XmlWriter writer(&cap.logger, out);
        ASSERT_TRUE(writer.startDocument());
        try {
            writer.startElement("root");
            // A large raw write, so the output reaches failingWrite inside the try block whichever
            // call flushes first.
            writer.writeRaw(std::string(10000, 'x').c_str());
            writer.endDocument();
        } catch (const Ltfs_Exception& e) {
            threw = true;
            EXPECT_EQ(e.getCode(), 9);
        }
    }
    EXPECT_TRUE(threw);
    // Exactly one close: the output buffer was closed once, not leaked and not closed twice.
    EXPECT_EQ(closed, 1);
    bool diag = false;
    for (const auto& l : cap.lines)
        if (l.file == "libXml-2.0 Writer" && l.line == 0 && l.severity == ZEL_LOG_SEV_ERROR &&
            l.text.find('\n') == std::string::npos)
            diag = true;
    // On failure, lists every logged line so the actual file, line, severity and text can be seen.
    if (!diag)
        for (const auto& l : cap.lines)
            ADD_FAILURE() << l.file << ":" << l.line << " " << l.severity << " [" << l.text << "]";
}

/* The same steps through the direct form, its output gathered. */
std::string writeDirect(Ltfs_Logger* logger, const std::function<void(Ltfs_XmlWriter&)>& body)
{
    std::string out;
    // Appends exactly length bytes from libxml to the string given as context and returns length,
    // which tells the writer every byte was taken.
    auto append = [](void* context, const char* data, int length) -> int {
        static_cast<std::string*>(context)->append(data, static_cast<size_t>(length));
        return length;
    };
    {
        // The direct form: bytes go to append with &out as its context instead of into an
        // xmlBuffer.
        Ltfs_XmlWriter writer(logger, append, &out);
        EXPECT_TRUE(writer.startDocument());
        body(writer);
        writer.endDocument();
    }
    return out;
}

TEST(LtfsXmlWriter, DirectFormWritesTheTextWritersBytes)
{
    // Every byte value in text, names and attribute values (each alone and
    // among others), UTF-8 and broken UTF-8, base64 of many lengths, empty
    // elements, text outside every element, a formatted text beyond any
    // small buffer: libxml2's text writer is the oracle.
    std::vector<std::string> texts = {"", "plain", "a<b>c&d\"e'f", "cr\rlf\ntab\t",
                                      "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
                                      "broken \xc3 \xff\xfe", std::string(5000, 'x') + "&"};
    // Bytes 1 to 255 alone and between letters. Byte 0 is left out because these texts are passed
    // as C strings and would end there.
    for (int c = 1; c < 256; ++c) {
        texts.push_back(std::string(1, static_cast<char>(c)));
        texts.push_back("k" + std::string(1, static_cast<char>(c)) + "v");
    }
    std::string binary;
    // Since 37 is odd, i*37 mod 256 takes every value once over 256 steps, so the 300 bytes cover
    // all byte values. For example, i=0 gives 11 and i=1 gives 48.
    for (int i = 0; i < 300; ++i)
        binary += static_cast<char>((i * 37 + 11) & 0xff);
    const std::vector<std::pair<const char*, std::function<void(Ltfs_XmlWriter&)>>> cases = {
        {"texts, names and formatted elements",
         [&](Ltfs_XmlWriter& w) {
             w.startElement("root", "version", "2.5.1");
             for (const std::string& t : texts) {
                 w.addElement("text", "%s", t.c_str());
                 // addTextElement takes an explicit length, here the C-string length, so it sees
                 // the same bytes as the %s form.
                 w.addTextElement("whole", t.c_str(), std::strlen(t.c_str()));
                 w.addNameElement("name", t);
                 w.startElement("string");
                 w.writeString(t.c_str());
                 w.endElement();
             }
             w.addElement("empty", nullptr);
             // Values on each side of a digit-count change, plus 0 and the unsigned 32-bit
             // maximum.
             for (unsigned n : {0u, 1u, 9u, 10u, 99u, 100u, 1234567890u, 4294967295u})
                 w.addElement("number", "%u", n);
             w.addElement("numbers", "%u %llu %c", 7u, 18446744073709551615ull, 'b');
             for (unsigned long long n : {0ull, 9ull, 10ull, 4294967296ull, 18446744073709551615ull}) {
                 w.addElement("large", "%llu", n);
                 w.addNumberElement("number", n);
             }
             // Here byte 0 is included, passed through %c rather than a string.
             for (int c = 0; c < 256; ++c)
                 w.addElement("char", "%c", static_cast<char>(c));
             // A null %s argument read through a volatile, so its value is not a compile-time
             // constant.
             const char* volatile missing = nullptr;
             w.addElement("missing", "%s", missing);
             // A format of "%%" should produce a single percent sign.
             w.addElement("percent", "%%");
             w.endElement();
         }},
        {"attribute values",
         [&](Ltfs_XmlWriter& w) {
             w.startElement("root");
             for (const std::string& t : texts) {
                 // Each text as an attribute value twice: once on an element left empty and once
                 // on one with content.
                 w.startElement("value", "type", t.c_str());
                 w.endElement();
                 w.startElement("value", "type", t.c_str());
                 w.writeString("x");
                 w.endElement();
             }
             w.endElement();
         }},
        {"base64 of every length to 300",
         [&](Ltfs_XmlWriter& w) {
             w.startElement("root");
             // Every length from 1 to 300, so all three remainders modulo 3, and thus every base64
             // padding case, occur many times.
             for (size_t n = 1; n <= binary.size(); ++n) {
                 w.startElement("value", "type", "base64");
                 w.writeBase64(binary.data(), n);
                 w.endElement();
             }
             w.endElement();
         }},
        {"raw text, nesting, open elements closed by the document end",
         [&](Ltfs_XmlWriter& w) {
             // Raw text and a string before any element exists; both writers must agree on how to
             // place them.
             w.writeRaw("<!-- raw <&> -->");
             w.writeString("outside <&>");
             w.startElement("a");
             w.writeRaw("<b>raw</b>");
             w.startElement("c");
             w.startElement("d");
             w.endElement();
             w.writeString("");
             // a, c and e are still open here, so endDocument must close all three.
             w.startElement("e");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        Capture cap;
        // The libxml2 text writer's output is the expected value; the same body then runs through
        // the direct form.
        const std::string expected = writeDoc(&cap.logger, c.second);
        EXPECT_GT(expected.size(), 40u);
        const std::string direct = writeDirect(&cap.logger, c.second);
        // Where they part, not two whole documents.
        size_t at = 0;
        // at ends as the length of the common prefix, which is the first differing byte or the
        // shorter length.
        while (at < direct.size() && at < expected.size() && direct[at] == expected[at])
            ++at;
        EXPECT_EQ(direct.size(), expected.size());
        // Compares an 80-byte window starting 40 bytes before the difference. For example, at=100
        // compares bytes 60 to 139 of each, clipped at the ends.
        EXPECT_EQ(direct.substr(at < 40 ? 0 : at - 40, 80),
                  expected.substr(at < 40 ? 0 : at - 40, 80))
            << "first difference at byte " << at;
    }
}

// The direct form keeps small output until flush, hands large output over early, and passes the
// rest at destruction. A callback that refuses bytes makes flush throw code 9.
TEST(LtfsXmlWriter, DirectFormHandsItsBytesOverAndReportsARefusal)
{
    Capture cap;
    std::string out;
    auto append = [](void* context, const char* data, int length) -> int {
        static_cast<std::string*>(context)->append(data, static_cast<size_t>(length));
        return length;
    };
    {
        Ltfs_XmlWriter w(&cap.logger, append, &out);
        w.startElement("a");
        w.addElement("b", "%s", "c");
        // Nothing has reached the callback yet; small output stays in the writer.
        EXPECT_EQ(out, "");
        w.startElement("d");
        w.flush();
        // The start tag of d is not closed with ">" yet, because what comes next decides between
        // "<d>" and "<d/>".
        EXPECT_EQ(out, "<a><b>c</b><d") << "a start tag is closed by what follows it";
        const std::string large(100000, 'x');
        w.writeString(large.c_str());
        // More than 60000 of the 100000 bytes are handed over before any flush call.
        EXPECT_GT(out.size(), 60000u) << "large output goes before flush";
        w.endElement();
    }
    // No startDocument was called, so there is no declaration; the tail, including "</d>", arrives
    // when the writer goes out of scope.
    EXPECT_EQ(out, "<a><b>c</b><d>" + std::string(100000, 'x') + "</d>") << "the rest at the end";

    auto refuse = [](void*, const char*, int) -> int { return -1; };
    // A null context is fine here because refuse never uses it.
    Ltfs_XmlWriter w(&cap.logger, refuse, nullptr);
    w.startElement("a");
    try {
        // The pending "<a" goes to refuse, whose -1 becomes the "write raw" exception.
        w.flush();
        FAIL() << "no exception";
    } catch (const Ltfs_Exception& e) {
        EXPECT_STREQ(e.what(), "Xml Writer error on write raw");
        EXPECT_EQ(e.getCode(), 9);
    }
}

TEST(LtfsXmlParser, EmptyElementHasNoChildrenAndTheWalkGoesOn)
{
    Doc d(std::string(kDecl) + "<r><e/><f>1</f><g/></r>");
    // With an empty parent name, the first call steps onto the document's root element.
    ASSERT_TRUE(d.p().getNextTag(""));
    // With the root's name, each call moves to the root's next child element and returns false at
    // the root's end.
    ASSERT_TRUE(d.p().getNextTag("r"));
    EXPECT_STREQ(d.p().getTagName(), "e");
    EXPECT_TRUE(d.p().isEmptyElement());
    // An empty element has no children, so walking it returns false at once.
    EXPECT_FALSE(d.p().getNextTag("e"));
    // The reader stays on the empty element, so the parent's walk goes on
    // with its next sibling and still sees the parent's end.
    EXPECT_STREQ(d.p().getTagName(), "e");
    ASSERT_TRUE(d.p().getNextTag("r"));
    EXPECT_STREQ(d.p().getTagName(), "f");
    EXPECT_EQ(d.p().getTagValueU32(), 1u);
    ASSERT_TRUE(d.p().getNextTag("r"));
    EXPECT_STREQ(d.p().getTagName(), "g");
    // g is empty too, so its walk also ends at once.
    EXPECT_FALSE(d.p().getNextTag("g"));
    // After the last child, the walk of r reaches </r> and returns false.
    EXPECT_FALSE(d.p().getNextTag("r"));
}

TEST(LtfsXmlParser, SkippingAnUnknownChildContinuesWithItsSibling)
{
    // The whitespace text between children is not returned as an element by the walk.
    Doc d(std::string(kDecl) + "<r>\n  <u a=\"1\"><v><w>t</w></v><x/></u>\n  <k>val</k>\n</r>");
    ASSERT_TRUE(d.p().getNextTag(""));
    ASSERT_TRUE(d.p().getNextTag("r"));
    EXPECT_STREQ(d.p().getTagName(), "u");
    // getOuterXml returns the whole subtree's markup exactly as written, attributes included.
    EXPECT_EQ(d.p().getOuterXml(), "<u a=\"1\"><v><w>t</w></v><x/></u>");
    EXPECT_EQ(d.p().getTagAttribute("a"), "1");
    // A missing attribute reads as an empty string.
    EXPECT_EQ(d.p().getTagAttribute("missing"), "");
    // Walking u until false passes over its descendants v, w and x; the reader stays on u, as
    // checked next.
    while (d.p().getNextTag("u")) {
    }
    EXPECT_STREQ(d.p().getTagName(), "u");
    ASSERT_TRUE(d.p().getNextTag("r"));
    EXPECT_STREQ(d.p().getTagName(), "k");
    EXPECT_EQ(d.p().getTagValue(), "val");
    EXPECT_FALSE(d.p().getNextTag("r"));
}

// Each case wraps one <v> in <r> and checks a typed read and any warning. The cases show that only
// exact "1" or "true" is true, that an empty value reads as char 255, and that trailing junk after
// digits is ignored. Leading space is accepted for S32, out-of-range numbers give 0 with a
// warning, and "-1" read as U32 wraps to 4294967295 silently.
TEST(LtfsXmlParser, TypedValues)
{
    struct Case {
        const char* xml;
        std::function<void(Ltfs_XmlParser&)> check;
        // Null means no line may be logged for this case at all.
        const char* warning; // part of an expected warning, or null
    } cases[] = {
        {"<v>True</v>", [](Ltfs_XmlParser& p) { EXPECT_FALSE(p.getTagValueBool()); }, nullptr},
        {"<v>1</v>", [](Ltfs_XmlParser& p) { EXPECT_TRUE(p.getTagValueBool()); }, nullptr},
        {"<v>true</v>", [](Ltfs_XmlParser& p) { EXPECT_TRUE(p.getTagValueBool()); }, nullptr},
        {"<v> true</v>", [](Ltfs_XmlParser& p) { EXPECT_FALSE(p.getTagValueBool()); }, nullptr},
        {"<v></v>", [](Ltfs_XmlParser& p) { EXPECT_EQ((unsigned char)p.getTagValueChar(), 255); }, nullptr},
        {"<v/>", [](Ltfs_XmlParser& p) { EXPECT_EQ((unsigned char)p.getTagValueChar(), 255); }, nullptr},
        {"<v>bcd</v>", [](Ltfs_XmlParser& p) { EXPECT_EQ(p.getTagValueChar(), 'b'); }, nullptr},
        {"<v>12abc</v>", [](Ltfs_XmlParser& p) { EXPECT_EQ(p.getTagValueU32(), 12u); }, nullptr},
        {"<v>abc</v>", [](Ltfs_XmlParser& p) { EXPECT_EQ(p.getTagValueU32(), 0u); },
         "Value not an U32 value 'abc'"},
        {"<v> 42</v>", [](Ltfs_XmlParser& p) { EXPECT_EQ(p.getTagValueS32(), 42); }, nullptr},
        {"<v>-2147483648</v>", [](Ltfs_XmlParser& p) { EXPECT_EQ(p.getTagValueS32(), INT32_MIN); }, nullptr},
        {"<v>2147483648</v>", [](Ltfs_XmlParser& p) { EXPECT_EQ(p.getTagValueS32(), 0); },
         "Value not an S32 value '2147483648'"},
        {"<v>4294967295</v>", [](Ltfs_XmlParser& p) { EXPECT_EQ(p.getTagValueU32(), 4294967295u); }, nullptr},
        {"<v>4294967296</v>", [](Ltfs_XmlParser& p) { EXPECT_EQ(p.getTagValueU32(), 0u); },
         "Value not an U32 value '4294967296'"},
        {"<v>-1</v>", [](Ltfs_XmlParser& p) { EXPECT_EQ(p.getTagValueU32(), 4294967295u); }, nullptr},
        {"<v>18446744073709551615</v>",
         [](Ltfs_XmlParser& p) { EXPECT_EQ(p.getTagValueU64(), 18446744073709551615ull); }, nullptr},
        {"<v>18446744073709551616</v>", [](Ltfs_XmlParser& p) { EXPECT_EQ(p.getTagValueU64(), 0u); },
         "Value not an U64 value '18446744073709551616'"},
        {"<v>\n  <c/></v>", [](Ltfs_XmlParser& p) { EXPECT_EQ(p.getTagValue(), ""); }, nullptr},
        {"<v> a\nb</v>", [](Ltfs_XmlParser& p) { EXPECT_EQ(p.getTagValue(), " a\nb"); }, nullptr},
        {"<v>\t</v>", [](Ltfs_XmlParser& p) { EXPECT_EQ(p.getTagValue(), "\t"); }, nullptr},
        {"<v>a&amp;b&#13;</v>", [](Ltfs_XmlParser& p) { EXPECT_EQ(p.getTagValue(), "a&b\r"); }, nullptr},
    };
    // A fresh Doc per case, so the log checked below belongs to this case alone.
    for (const Case& c : cases) {
        Doc d(std::string(kDecl) + "<r>" + c.xml + "</r>");
        ASSERT_TRUE(d.p().getNextTag(""));
        // The walk of r places the reader on v, which the check reads.
        ASSERT_TRUE(d.p().getNextTag("r")) << c.xml;
        c.check(d.p());
        if (c.warning) {
            EXPECT_TRUE(d.cap.contains(c.warning)) << c.xml;
        } else {
            // Cases without an expected warning must log nothing at any severity.
            EXPECT_TRUE(d.cap.lines.empty()) << c.xml;
        }
    }
}

namespace {
/* Ten levels of entities, each ten of the one below: 10^10 bytes expanded. */
std::string billionLaughs()
{
    // l0 is "lol", and each later entity l1 to l10 holds ten references to the one below it.
    std::string doc = std::string(kDecl) + "<!DOCTYPE ltfslabel [<!ENTITY l0 \"lol\">";
    for (int i = 1; i <= 10; ++i) {
        doc += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j)
            doc += "&l" + std::to_string(i - 1) + ";";
        doc += "\">";
    }
    // A single reference to l10 inside creator would expand to the full size, if the DOCTYPE were
    // accepted.
    return doc + "]><ltfslabel version=\"2.5.1\"><creator>&l10;</creator></ltfslabel>";
}
} // namespace

// Judging by the cases, versions turn into numbers as "2.5.1" gives 20501, "2.99.99" gives 29999
// and "1.0" gives 10000. A parsed version is reported even when out of range (909, 30000). Parse
// failures, a wrong root, a non-UTF-8 or missing encoding and any DOCTYPE make checkRoot return
// false.
TEST(LtfsXmlParser, CheckRoot)
{
    struct Case {
        std::string doc;
        bool ok;
        unsigned version;
        const char* message;
        ZelLogSeverity severity;
    } cases[] = {
        {std::string(kDecl) + "<ltfslabel version=\"1.0\"/>", true, 10000, nullptr, ZEL_LOG_SEV_DEBUG},
        {std::string(kDecl) + "<ltfslabel version=\"2.5.1\"/>", true, 20501, nullptr, ZEL_LOG_SEV_DEBUG},
        {std::string(kDecl) + "<!--c--><ltfslabel version=\"2.99.99\"/>", true, 29999, nullptr,
         ZEL_LOG_SEV_DEBUG},
        {std::string(kDecl) + "<ltfslabel version=\"2.5\"/>", false, 0,
         "Error while parsing version : '2.5'", ZEL_LOG_SEV_ERROR},
        {std::string(kDecl) + "<ltfslabel/>", false, 0,
         "Could not get attribute version on tag 'ltfslabel'", ZEL_LOG_SEV_ERROR},
        {std::string(kDecl) + "<ltfsindex version=\"2.5.1\"/>", false, 0,
         "Expected 'ltfslabel', got : 'ltfsindex'", ZEL_LOG_SEV_ERROR},
        {std::string(kDecl) + "<ltfslabel version=\"3.0.0\"/>", false, 30000,
         "Unsupported ltfslabel version : 30000", ZEL_LOG_SEV_ERROR},
        {std::string(kDecl) + "<ltfslabel version=\"0.9.9\"/>", false, 909,
         "Unsupported ltfslabel version : 909", ZEL_LOG_SEV_ERROR},
        {std::string(kDecl) + "<ltfslabel version=\"4294967295.0.0\"/>", false, 0,
         "Error while parsing version : '4294967295.0.0'", ZEL_LOG_SEV_ERROR},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><ltfslabel version=\"2.5.1\"/>", false, 0,
         "encoding ISO-8859-1", ZEL_LOG_SEV_INFO},
        {"<?xml version=\"1.0\"?><ltfslabel version=\"2.5.1\"/>", false, 0, "encoding (none)",
         ZEL_LOG_SEV_INFO},
        {"<ltfslabel version=\"2.5.1\"/>", false, 0, "encoding (none)", ZEL_LOG_SEV_INFO},
        {std::string(kDecl) + "<!DOCTYPE ltfslabel [<!ENTITY a \"aaaaaaaa\">]><ltfslabel version=\"2.5.1\">&a;</ltfslabel>",
         false, 0, "Document type declaration not allowed", ZEL_LOG_SEV_ERROR},
        {billionLaughs(), false, 0, "Document type declaration not allowed", ZEL_LOG_SEV_ERROR},
        {std::string(kDecl) + "<!DOCTYPE ltfslabel SYSTEM \"http://127.0.0.1:9/x.dtd\"><ltfslabel version=\"2.5.1\"/>",
         false, 0, "Document type declaration not allowed", ZEL_LOG_SEV_ERROR},
    };
    for (const Case& c : cases) {
        Doc d(c.doc);
        unsigned version = 0;
        // The range 10000 to 29999 is inclusive: 29999 passes while 30000 and 909 fail.
        EXPECT_EQ(d.p().checkRoot("ltfslabel", &version, 10000, 29999), c.ok) << c.doc;
        // Where parsing fails, version is expected to still read 0 (its starting value), not some
        // partial result.
        EXPECT_EQ(version, c.version) << c.doc;
        // Only cases with a message check it, and at that exact severity (encoding refusals log at
        // info).
        if (c.message) {
            EXPECT_TRUE(d.cap.has(c.message, c.severity)) << c.doc;
        }
    }
}

TEST(LtfsXmlParser, ReadErrorsThrow)
{
    {
        // The document stops before </r>, so the walk runs out of input.
        Doc d(std::string(kDecl) + "<r><a>1</a>");
        try {
            // An ASSERT inside try still returns from the test on failure; it does not throw.
            ASSERT_TRUE(d.p().getNextTag(""));
            while (d.p().getNextTag("r"))
                d.p().getTagValue();
            ADD_FAILURE() << "cut document read on";
        } catch (const Ltfs_Exception& e) {
            // Running out of input is code 2, and the same text is logged as an error.
            EXPECT_EQ(e.getCode(), 2);
            EXPECT_STREQ(e.what(), "Unexpected end of XML");
        }
        EXPECT_TRUE(d.cap.has("Unexpected end of XML", ZEL_LOG_SEV_ERROR));
    }
    {
        // Walking past the end of a whole document.
        Doc d(std::string(kDecl) + "<r><a>1</a></r>");
        ASSERT_TRUE(d.p().getNextTag(""));
        // No end tag named x exists, so the walk runs past </r> and the end of the input, and
        // throws.
        EXPECT_THROW(while (d.p().getNextTag("x")) {}, Ltfs_Exception);
        EXPECT_TRUE(d.cap.has("Unexpected end of XML", ZEL_LOG_SEV_ERROR));
    }
    {
        // </b> does not match <a>, so libxml reports a read error while walking.
        Doc d(std::string(kDecl) + "<r><a>1</b></r>");
        try {
            d.p().getNextTag("");
            while (d.p().getNextTag("r")) {
            }
            ADD_FAILURE() << "broken document read on";
        } catch (const Ltfs_Exception& e) {
            EXPECT_EQ(e.getCode(), 9);
            EXPECT_STREQ(e.what(), "Xml Read Error");
        }
        // The parser logs the libxml return value -1 alongside the "Xml Read Error" exception with
        // code 9.
        EXPECT_TRUE(d.cap.has("XML Read Error : -1", ZEL_LOG_SEV_ERROR));
        bool diag = false;
        for (const auto& l : d.cap.lines) {
            EXPECT_EQ(l.text.find('\n'), std::string::npos);
            if (l.file == "libXml-2.0 Reader" && l.line == 0 && l.severity == ZEL_LOG_SEV_ERROR &&
                l.text.find("mismatch") != std::string::npos)
                diag = true;
        }
        EXPECT_TRUE(diag);
    }
    {
        Doc d(std::string(kDecl) + "<r><a><!--c--></a></r>");
        ASSERT_TRUE(d.p().getNextTag(""));
        ASSERT_TRUE(d.p().getNextTag("r"));
        try {
            d.p().getTagValue();
            ADD_FAILURE() << "comment read as a value";
        } catch (const Ltfs_Exception& e) {
            EXPECT_EQ(e.getCode(), 2);
            EXPECT_STREQ(e.what(), "getTagValue Error");
        }
        // Node type 8 is libxml2's comment reader type; a comment where a value is expected throws
        // code 2.
        EXPECT_TRUE(d.cap.has("Unexpected XML Type : 8", ZEL_LOG_SEV_ERROR));
    }
}

TEST(LtfsXmlParser, OperationsWithoutAReader)
{
    Capture cap;
    // No data and zero length leave the parser without a reader.
    Ltfs_XmlParser p(&cap.logger, nullptr, 0);
    EXPECT_STREQ(p.getTagName(), "");
    EXPECT_EQ(p.getTagAttribute("a"), "");
    EXPECT_EQ(p.getOuterXml(), "");
    EXPECT_EQ(p.getTagValue(), "");
    // Without a reader an element counts as empty, so callers never try to walk into it.
    EXPECT_TRUE(p.isEmptyElement());
    EXPECT_FALSE(p.getNextTag("x"));
    EXPECT_FALSE(p.readNode());
    unsigned v = 0;
    EXPECT_FALSE(p.checkRoot("x", &v, 0, 1));
    // Every error logged here has the same text; other severities are not checked.
    for (const auto& l : cap.lines)
        if (l.severity == ZEL_LOG_SEV_ERROR) {
            EXPECT_EQ(l.text, "Reader is null");
        }
    EXPECT_TRUE(cap.has("Reader is null"));
}

TEST(LtfsXmlParser, DeepDocumentsAreRead)
{
    // libxml2 refuses more than 256 levels unless told otherwise.
    std::string doc = std::string(kDecl) + "<r version=\"2.5.1\">" + nested(600) + "<k>v</k></r>";
    {
        // The whole deep document, 602 levels counting r and k's level, read from memory.
        Doc d(doc);
        unsigned v = 0;
        // checkRoot leaves the reader where the next walk of r steps into r's first child, n0.
        ASSERT_TRUE(d.p().checkRoot("r", &v, 10000, 29999));
        ASSERT_TRUE(d.p().getNextTag("r"));
        while (d.p().getNextTag("n0")) {
        }
        // skipping stops at the first nested n0; walk on to the sibling
        std::string last;
        // Every element met after the skip, up to </r>, is recorded, and the last one must be k.
        while (d.p().getNextTag("r"))
            last = d.p().getTagName();
        EXPECT_EQ(last, "k");
    }
    {
        Capture cap;
        // The second form of the constructor reads from a libxml input buffer. The test owns that
        // buffer and frees it after the parser's scope.
        xmlParserInputBufferPtr in =
            xmlParserInputBufferCreateMem(doc.data(), static_cast<int>(doc.size()), XML_CHAR_ENCODING_NONE);
        ASSERT_NE(in, nullptr);
        {
            Ltfs_XmlParser p(&cap.logger, in);
            unsigned v = 0;
            ASSERT_TRUE(p.checkRoot("r", &v, 10000, 29999));
            int elements = 0;
            while (p.getNextTag("r"))
                ++elements;
            EXPECT_GT(elements, 0);
        }
        xmlFreeParserInputBuffer(in);
        // No depth error was logged, so the nesting limit was raised for this reader too.
        EXPECT_FALSE(cap.contains("Excessive depth"));
    }
}

// Names whose bytes are all acceptable, including a bare "100%", are written as plain text. Names
// containing control bytes, NUL, DEL or bytes the writer rejects as UTF-8 (as in the nonchar,
// surrogate and overlong cases) get percentencoded="true", and either kind reads back unchanged.
TEST(LtfsXmlParser, NamesRoundTripPercentEncoded)
{
    struct Case {
        std::string name;
        bool encoded;
    } cases[] = {
        {"plain name.txt", false},
        {"100%", false},
        {"caf\xc3\xa9 \xe2\x82\xac", false},
        {std::string("a\x02" "b", 3), true},
        {std::string("nul\0in", 6), true},
        {"tab\there", true},
        {"del\x7f", true},
        {"bad\xff" "utf8", true},
        {"50%\x01", true},
        {"nonchar\xef\xbf\xbe", true},
        {"surrogate\xed\xa0\x80", true},
        {"overlong\xc0\xaf", true},
    };
    for (const Case& c : cases) {
        Capture cap;
        std::string doc = writeDoc(&cap.logger, [&](Ltfs_XmlWriter& w) {
            w.startElement("r");
            w.addNameElement("name", c.name);
        });
        // Encoding happens only when needed: "100%" stays plain while "50%\x01" is encoded.
        EXPECT_EQ(doc.find("percentencoded=\"true\"") != std::string::npos, c.encoded) << doc;
        Doc d(doc);
        ASSERT_TRUE(d.p().getNextTag(""));
        ASSERT_TRUE(d.p().getNextTag("r"));
        std::string back;
        // getTagValueName returns true and undoes the percent encoding when the attribute is
        // present.
        ASSERT_TRUE(d.p().getTagValueName(back)) << doc;
        EXPECT_EQ(back, c.name);
    }
    // A lone "%", a single hex digit or non-hex digits after "%" are malformed escapes.
    for (const char* bad : {"%", "%4", "%zz", "a%g1"}) {
        Doc d(std::string(kDecl) + "<r><name percentencoded=\"true\">" + bad + "</name></r>");
        ASSERT_TRUE(d.p().getNextTag(""));
        ASSERT_TRUE(d.p().getNextTag("r"));
        std::string back = "unchanged";
        EXPECT_FALSE(d.p().getTagValueName(back)) << bad;
        // On failure the output string is left untouched.
        EXPECT_EQ(back, "unchanged");
    }
}

TEST(LtfsXmlParser, LibxmlMessagesAfterTheLoggerIsGoneDoNotReachIt)
{
    {
        // A verbose logger that is destroyed, together with the parser built on it, at the end of
        // this block.
        auto logger = std::make_unique<Ltfs_Logger>(Ltfs_Logger::LOG_VERBOSE);
        std::string doc = std::string(kDecl) + "<r/>";
        Ltfs_XmlParser p(logger.get(), doc.data(), static_cast<unsigned>(doc.size()));
    }
    // The generic handler still names the freed logger as its context.
    testing::internal::CaptureStderr();
    std::string broken = "<a></b>";
    // A new libxml parse with mismatched tags produces a diagnostic after the logger is gone.
    xmlDocPtr doc = xmlReadMemory(broken.data(), static_cast<int>(broken.size()), nullptr, nullptr, 0);
    EXPECT_EQ(doc, nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    // The message shows up on stderr instead of being passed to the destroyed logger.
    EXPECT_NE(err.find("mismatch"), std::string::npos) << err;
}

namespace {
/* An element <u> with `levels` levels of elements below it. */
std::string unknownElement(unsigned levels)
{
    // levels counts elements below u. For example, levels=1 gives "<u><x/></u>" and levels=3 gives
    // "<u><x><x><x/></x></x></u>".
    std::string s = "<u>";
    // Each level adds "<x>" and "</x>", 7 bytes, plus a little for u's own tags.
    s.reserve(levels * 7 + 16);
    for (unsigned i = 1; i < levels; ++i)
        s += "<x>";
    s += "<x/>";
    for (unsigned i = 1; i < levels; ++i)
        s += "</x>";
    return s + "</u>";
}
} // namespace

TEST(LtfsXmlParser, UnknownElementsNestedTooDeepAreRefusedNotCopied)
{
    // The readers keep the text of the elements they do not know; an index
    // or label from the medium may nest such an element arbitrarily deep.
    const char* const kTime = "2024-02-29T23:59:59.000000005Z";
    // A label with every element it requires, so only the appended unknown element decides the
    // outcome.
    const std::string labelHead = std::string(kDecl) +
                                  "<ltfslabel version=\"2.5.1\"><creator>c</creator><formattime>" +
                                  kTime +
                                  "</formattime><volumeuuid>v</volumeuuid><location><partition>a"
                                  "</partition></location><partitions><index>a</index><data>b"
                                  "</data></partitions><blocksize>524288</blocksize><compression>"
                                  "true</compression>";
    // An index head with its required elements. The directory and file parts are added per case to
    // place the unknown element at different depths.
    const std::string indexHead = std::string(kDecl) +
                                  "<ltfsindex version=\"2.5.1\"><creator>c</creator><volumeuuid>v"
                                  "</volumeuuid><generationnumber>1</generationnumber><updatetime>" +
                                  kTime +
                                  "</updatetime><location><partition>a</partition><startblock>5"
                                  "</startblock></location><allowpolicyupdate>true"
                                  "</allowpolicyupdate><highestfileuid>2</highestfileuid>";
    const std::string root = "<directory><fileuid>1</fileuid><name>r</name>";
    const std::string file = "<contents><file><fileuid>2</fileuid><name>f</name><length>0</length>";
    struct Case {
        const char* where;
        std::function<std::string(const std::string&)> doc;
        bool label;
    };
    // The unknown element is placed inside ltfslabel, directly in ltfsindex after the root
    // directory, inside the root directory, and inside a file.
    const Case cases[] = {
        {"ltfslabel", [&](const std::string& u) { return labelHead + u + "</ltfslabel>"; }, true},
        {"ltfsindex",
         [&](const std::string& u) {
             return indexHead + root + "</directory>" + u + "</ltfsindex>";
         },
         false},
        {"directory",
         [&](const std::string& u) { return indexHead + root + u + "</directory></ltfsindex>"; },
         false},
        {"file",
         [&](const std::string& u) {
             return indexHead + root + file + u + "</file></contents></directory></ltfsindex>";
         },
         false},
    };
    const unsigned limit = Ltfs_XmlParser::kMaxOuterXmlDepth;
    for (const Case& c : cases) {
        // 1 and limit are kept, while limit+1 and 100000 must be refused without copying the
        // subtree.
        for (unsigned levels : {1u, limit, limit + 1, 100000u}) {
            // Depth equal to the limit is still allowed; one level more is refused.
            const bool kept = levels <= limit;
            const std::string doc = c.doc(unknownElement(levels));
            Capture cap;
            bool ok;
            size_t unknown = 0;
            if (c.label) {
                Ltfs_Label label(&cap.logger);
                ok = label.load(doc.data(), static_cast<unsigned>(doc.size()));
                // A label keeps unknown tags it accepted, so the count is 1 when kept and 0 when
                // refused.
                unknown = label.getUnknownTags().size();
            } else {
                Ltfs_Index index(&cap.logger);
                ok = index.load(doc.data(), static_cast<unsigned>(doc.size()));
            }
            EXPECT_EQ(ok, kept) << c.where << " " << levels;
            // The refusal message names 4096 levels, and it must appear exactly when the element
            // is refused.
            EXPECT_EQ(cap.contains("XML element deeper than 4096 levels"), !kept)
                << c.where << " " << levels;
            if (c.label) {
                EXPECT_EQ(unknown, kept ? 1u : 0u) << levels;
            }
        }
    }
}
