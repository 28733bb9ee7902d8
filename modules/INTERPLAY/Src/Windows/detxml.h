// The XML plumbing every document of the provider goes through: the request,
// the forwarded-request template, the forwarded result and the documents the
// provider writes.
//
// Parsing: one set-up for every document read (HardenedParser). Documents
// come from the host, from a file a request names, or from another vendor
// library: nothing in them may make the parser read a file, reach the
// network or grow without bound. So: no validation, no schema, no external
// DTD, the library's default entity resolution off and a resolver that
// refuses every external entity, and entity expansion bounded by the
// library's SecurityManager. Any error or fatal error ends the parse; a
// refused entity fails the document even where the library would go on.
// A document longer than doclimits::kMaxDocument is refused before it is
// parsed, one nested deeper than doclimits::kMaxDepth as soon as the start
// tag past the bound arrives: the DOM never holds a deeper tree, so the
// library's recursive walks (serializer, node import) stay shallow. The
// parse, the DOM it builds included, may take doclimits::kMaxParseMemory
// bytes of the library's memory: whatever the document's shape (empty
// elements by the million, a large entity repeated), a document that needs
// more is refused.
//
// Texts: the provider's "ANSI" texts are UTF-8 on this system, converted
// with the library's UTF-8 transcoder (never the locale's).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemoryManager.hpp>
#include <xercesc/framework/XMLFormatter.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/InputSource.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>

#include "doclimits.h"
#include "requestdata.h"

namespace detxml {

// Entity expansions allowed in one document. Requests and results use
// none but the predefined character references, which do not count.
constexpr size_t kEntityExpansionLimit = 100;

// What ends a parse the library itself let through (a refused entity, an
// error it only counted).
struct XmlRefused {
    std::string message;
};

// Refuses every external entity (DTD subsets, general and parameter
// entities): answers none and remembers the first identifier asked for.
class RefusingResolver : public xercesc::XMLEntityResolver {
public:
    xercesc::InputSource* resolveEntity(xercesc::XMLResourceIdentifier* resource) override;
    bool refused = false;
    std::string firstRefused;
};

// Ends the parse at the first error or fatal error (rethrows the library's
// SAXParseException out of parse); warnings pass.
class StopOnError : public xercesc::ErrorHandler {
public:
    void warning(const xercesc::SAXParseException&) override {}
    void error(const xercesc::SAXParseException& e) override;
    void fatalError(const xercesc::SAXParseException& e) override;
    void resetErrors() override {}
};

// The XML library's memory for one parser and its document, bounded while
// the parser parses: past the bound an allocation throws the library's
// OutOfMemoryException, which ends the parse (what was built is released
// with the parser). It lives as long as its owner and every block it handed
// out: an exception of the library or a document may outlive its parser and
// still release into it.
class BoundedMemory : public xercesc::MemoryManager {
public:
    // A new one, owned by the caller until Release.
    static BoundedMemory* Create();
    void Release();
    // SIZE_MAX: no bound.
    void Bound(size_t bytes) { bound_.store(bytes, std::memory_order_relaxed); }

    void* allocate(XMLSize_t size) override;
    void deallocate(void* p) override;
    xercesc::MemoryManager* getExceptionMemoryManager() override;

private:
    BoundedMemory() = default;
    ~BoundedMemory() override = default;
    void Unref();

    // The owner and each block handed out.
    std::atomic<size_t> refs_{1};
    std::atomic<size_t> used_{0};
    std::atomic<size_t> bound_{SIZE_MAX};
};

// The library's DOM parser, counting the depth of the element open: the
// start tag of an element below doclimits::kMaxDepth others throws
// XmlRefused out of the parse, before the element is built.
class DepthBoundParser : public xercesc::XercesDOMParser {
public:
    explicit DepthBoundParser(BoundedMemory* memory) : XercesDOMParser(nullptr, memory) {}
    void startElement(const xercesc::XMLElementDecl& decl, const unsigned int urlId, const XMLCh* const prefix,
                      const xercesc::RefVectorOf<xercesc::XMLAttr>& attributes, const XMLSize_t count,
                      const bool isEmpty, const bool isRoot) override;
    void endElement(const xercesc::XMLElementDecl& decl, const unsigned int urlId, const bool isRoot,
                    const XMLCh* const prefix) override;
    void ResetDepth() { depth_ = 0; }

private:
    unsigned depth_ = 0;
};

// The texts of the refusals of a document nested too deep and of one whose
// parse needs too much memory (each names its bound).
std::string DepthRefusedText();
std::string MemoryRefusedText();

// The one parser set-up. Parse throws the library's exceptions or
// XmlRefused; the document belongs to the parser (valid while it lives).
class HardenedParser {
public:
    HardenedParser();
    HardenedParser(const HardenedParser&) = delete;
    HardenedParser& operator=(const HardenedParser&) = delete;
    xercesc::DOMDocument* Parse(const xercesc::InputSource& source);
    // A memory buffer (not copied; it must outlive the call) of at most
    // doclimits::kMaxDocument bytes; a longer one throws XmlRefused before
    // any of it is read.
    xercesc::DOMDocument* ParseMemory(const char* bytes, size_t length, const char* bufferId);
    // A file read whole through the Windows layer (path map), at most
    // doclimits::kMaxDocument bytes; a file that cannot be read throws
    // XmlRefused.
    xercesc::DOMDocument* ParseFile(const std::string& path);

private:
    xercesc::SecurityManager security_;
    RefusingResolver resolver_;
    StopOnError errors_;
    // Before the parser, which releases into it.
    struct Releaser {
        void operator()(BoundedMemory* m) const { m->Release(); }
    };
    std::unique_ptr<BoundedMemory, Releaser> memory_{BoundedMemory::Create()};
    DepthBoundParser parser_{memory_.get()};
};

// The text of the refusal of a document of `length` bytes, longer than
// doclimits::kMaxDocument (`what` names it).
std::string TooLargeText(const std::string& what, size_t length);

// Reads a whole file through the Windows layer. False with `why` set when
// it cannot be opened or read, or is larger than `limit` (refused from its
// size before it is read, when that is known).
bool ReadWholeFile(const std::string& path, size_t limit, std::string& bytes, std::string& why);
// Writes bytes to a file through the Windows layer in the private mode
// (created 0600, no final link followed). False with `why` set.
bool WritePrivateFile(const std::string& path, const std::string& bytes, std::string& why);

// Inside a catch block: the message of the exception in flight when it is
// one of the XML library's (XML, DOM, SAX parse) or XmlRefused; false for
// anything else.
bool CurrentXmlMessage(std::string& message);
// Inside a catch block: the error text of an operation: prefix, the
// library's message and suffix, or "Unexpected Exception \n" for anything
// that is not the library's.
std::string CurrentErrorText(const char* prefix, const char* suffix = "");

// UTF-16 of the library <-> UTF-8, with one transcoder reused.
class Utf8 {
public:
    Utf8();
    ~Utf8();
    Utf8(const Utf8&) = delete;
    Utf8& operator=(const Utf8&) = delete;
    // Null gives empty text.
    std::string Out(const XMLCh* text);
    std::u16string In(const std::string& text);

private:
    xercesc::XMLTranscoder* transcoder_ = nullptr;
};

// A message of the library as UTF-8 (never throws; what cannot be
// converted becomes '?').
std::string MessageText(const XMLCh* text);

// The first element of that name in document order below a node (element
// or document; any other node, or none, gives null). The node itself does
// not count. Names are case-sensitive.
const xercesc::DOMElement* FirstElement(const xercesc::DOMNode* node, const XMLCh* name);
// Every element of that name below a node, in document order.
std::vector<const xercesc::DOMElement*> AllElements(const xercesc::DOMNode* node, const XMLCh* name);
// The text of a node: a text node's own value; else the value of its first
// child when it has children (empty when that child has none), else its
// text content. Null gives empty text.
const XMLCh* NodeText(const xercesc::DOMNode* node);
// The text of the first element of that name below a node (empty when
// absent).
const XMLCh* ChildText(const xercesc::DOMNode* node, const XMLCh* name);

// Appends a child element holding the text (none when empty).
xercesc::DOMElement* AppendChild(xercesc::DOMDocument* doc, xercesc::DOMNode* parent, const XMLCh* name,
                                 const XMLCh* text = nullptr);

// Numbers as the C library reads them: leading white space, a sign and the
// leading digits count; no digits give 0. Out of range clamps.
int32_t LeadingInt32(const std::string& text);
int64_t LeadingInt64(const std::string& text);

// The Segment elements below a File's first Segments element, in document
// order: offsets and partial file name, and each one's Status when asked
// (a result carries it, a request does not).
std::vector<SegmentEntry> ReadSegments(const xercesc::DOMElement* file, Utf8& utf8, bool withStatus);

// Releases what the library hands out with release().
struct Releaser {
    template <class T>
    void operator()(T* p) const
    {
        if (p)
            p->release();
    }
};
template <class T>
using Owned = std::unique_ptr<T, Releaser>;

// The DOM implementation registered for "LS".
xercesc::DOMImplementation* LsImplementation();

// Serialises a node with the LS serializer in its default configuration
// as UTF-8 bytes: a document with its XML declaration, an element without
// one. `sizeHint` is the room set aside first (the bytes expected): a
// large text then grows in place instead of being copied at each doubling.
std::string SerialiseToBytes(const xercesc::DOMNode* node, size_t sizeHint = 0);

// Writes elements and their texts as UTF-8 at the end of a string, as the
// serializer above writes the same elements built in a DOM (the library's
// formatter, texts and attribute values escaped as it escapes them,
// characters it cannot write as references), without building them: the
// lists of File entries a request may hold by the hundred thousand are
// written in the room of their text alone.
class ElementWriter {
public:
    explicit ElementWriter(std::string& out);
    ~ElementWriter();
    ElementWriter(const ElementWriter&) = delete;
    ElementWriter& operator=(const ElementWriter&) = delete;

    // <name> (Open) and </name> (Close).
    void Open(const XMLCh* name);
    void Close(const XMLCh* name);
    // <name attribute="value">.
    void Open(const XMLCh* name, const XMLCh* attribute, const XMLCh* value);
    // <name>text</name>, or <name/> for an empty or null text (an element
    // AppendChild gives no text node).
    void Element(const XMLCh* name, const XMLCh* text);

private:
    void Markup(const XMLCh* a, const XMLCh* b = nullptr, const XMLCh* c = nullptr);
    // The text with the formatter's escapes (an XMLFormatter::EscapeFlags);
    // a character XML 1.0 cannot hold throws XmlRefused, as the serializer
    // fails.
    void Escaped(const XMLCh* text, int escapes);

    std::unique_ptr<xercesc::XMLFormatTarget> target_;
    std::unique_ptr<xercesc::XMLFormatter> formatter_;
};

} // namespace detxml
