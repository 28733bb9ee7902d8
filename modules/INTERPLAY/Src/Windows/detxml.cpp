// The provider's XML plumbing: the one parser set-up, the UTF-8 transcoder,
// element look-ups, texts and the serializer (see detxml.h).
#include "detxml.h"

#include <errno.h>
#include <limits.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <stdexcept>

#include <xercesc/framework/XMLFormatter.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLChar.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "zel/win/crtfiles.h"

using namespace xercesc;

namespace detxml {

namespace {

const XMLCh kEmpty[] = {0};

// The XML library is started when these objects are loaded (with the
// provider, or with a program that links the XML part alone).
struct XmlLibraryLifetime {
    // Runs during static initialisation, so a failed Initialize is only printed and not rethrown:
    // an exception leaving a namespace-scope object's constructor would call std::terminate while
    // the program loads.
    XmlLibraryLifetime()
    {
        try {
            XMLPlatformUtils::Initialize();
        } catch (const XMLException& e) {
            char* message = XMLString::transcode(e.getMessage());
            printf("Error during initialization! :\n%s\n", message ? message : "");
            XMLString::release(&message);
        }
    }
    XmlLibraryLifetime(const XmlLibraryLifetime&) = delete;
    XmlLibraryLifetime& operator=(const XmlLibraryLifetime&) = delete;
};

const XmlLibraryLifetime gXmlLibrary;

// The UTF-16 of the library as UTF-8, by hand: for messages only, where a
// transcoder failure must not throw again.
std::string PlainUtf8(const XMLCh* text)
{
    std::string out;
    if (!text)
        return out;
    for (const XMLCh* p = text; *p; ++p) {
        uint32_t c = *p;
        // A high surrogate followed by a low one joins into one code point. For example, D83D DE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and p skips the low unit. p[1] is read
        // only when *p is non-zero, so a high surrogate at the end meets the terminator and fails
        // the test.
        if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(p[1]) - 0xDC00);
            ++p;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            out += '?';
            continue;
        }
        // Encodes by range, for example U+00E9: 0xC0 | (0xE9 >> 6) = 0xC3, then 0x80 | (0xE9 &
        // 0x3F) = 0xA9.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace

std::string MessageText(const XMLCh* text)
{
    return PlainUtf8(text);
}

// --- parser set-up -----------------------------------------------------

InputSource* RefusingResolver::resolveEntity(XMLResourceIdentifier* resource)
{
    // Only the first identifier is kept. Every entity gets null, and Parse fails the document from
    // `refused` once the library returns.
    if (!refused) {
        refused = true;
        firstRefused = resource ? MessageText(resource->getSystemId()) : std::string();
    }
    return nullptr;
}

void StopOnError::error(const SAXParseException& e)
{
    // `throw e` throws a copy of the library's exception out of parser_.parse. Parse does not
    // catch it, so it reaches Parse's caller.
    throw e;
}

void StopOnError::fatalError(const SAXParseException& e)
{
    throw e;
}

BoundedMemory* BoundedMemory::Create()
{
    // The constructor is private, so every instance lives on the heap. refs_ starts at 1, which is
    // the caller's reference.
    return new BoundedMemory;
}

void BoundedMemory::Release()
{
    // Drops the owner's reference. The object is deleted only after every block it handed out has
    // also been deallocated.
    Unref();
}

void BoundedMemory::Unref()
{
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    // acq_rel makes earlier writes from other threads visible before the delete.
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

// Blocks of exactly the size asked for, as the library's own manager gives
// them; each counts for the room malloc keeps for it.
void* BoundedMemory::allocate(XMLSize_t size)
{
    const size_t used = used_.load(std::memory_order_relaxed);
    const size_t bound = bound_.load(std::memory_order_relaxed);
    // The min keeps the unsigned subtraction from wrapping when used_ has passed the bound. For
    // example, bound 100 and used 120 leave room 0, so any request of 1 byte or more throws, while
    // a size of 0 passes.
    if (size > bound - std::min(used, bound))
        throw OutOfMemoryException();
    // Asking malloc for at least 1 byte means a null result always means failure, since malloc(0)
    // may return null.
    void* block = malloc(size ? size : 1);
    if (!block)
        throw OutOfMemoryException();
    // Counts the usable size, which may exceed `size`. deallocate subtracts the usable size of the
    // same block, so used_ returns to its earlier value.
    used_.fetch_add(malloc_usable_size(block), std::memory_order_relaxed);
    // Each live block holds a reference, so a document or exception still holding blocks keeps the
    // manager alive after its owner releases it.
    refs_.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void BoundedMemory::deallocate(void* p)
{
    if (!p)
        return;
    used_.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    free(p);
    Unref();
}

MemoryManager* BoundedMemory::getExceptionMemoryManager()
{
    // Exceptions draw from the library's global manager, so building the OutOfMemoryException
    // needs no room under the bound.
    return XMLPlatformUtils::fgMemoryManager;
}

std::string MemoryRefusedText()
{
    return std::string("Document refused: reading it takes more than ") + doclimits::kMaxParseMemoryText +
           " of memory";
}

std::string DepthRefusedText()
{
    return "Document refused: elements nested deeper than " + std::to_string(doclimits::kMaxDepth) + " levels";
}

std::string TooLargeText(const std::string& what, size_t length)
{
    return "Document refused: " + what + " holds " + std::to_string(length) + " bytes, more than " +
           doclimits::kMaxDocumentText + " (" + std::to_string(doclimits::kMaxDocument) + " bytes)";
}

void DepthBoundParser::startElement(const XMLElementDecl& decl, const unsigned int urlId, const XMLCh* const prefix,
                                    const RefVectorOf<XMLAttr>& attributes, const XMLSize_t count,
                                    const bool isEmpty, const bool isRoot)
{
    // Checked before the increment. With a bound of 2, the root takes depth_ from 0 to 1 and its
    // child from 1 to 2. A grandchild then finds 2 >= 2 and throws before the base class builds
    // it.
    if (depth_ >= doclimits::kMaxDepth)
        throw XmlRefused{DepthRefusedText()};
    // `open` is the depth with this element counted. If depth_ still equals it after the base
    // call, no endElement has counted the element out.
    const unsigned open = ++depth_;
    XercesDOMParser::startElement(decl, urlId, prefix, attributes, count, isEmpty, isRoot);
    // An empty element gets no end tag of its own: the library ends it
    // inside startElement (through endElement, which counted it out), or
    // not at all.
    if (isEmpty && depth_ == open)
        --depth_;
}

void DepthBoundParser::endElement(const XMLElementDecl& decl, const unsigned int urlId, const bool isRoot,
                                  const XMLCh* const prefix)
{
    XercesDOMParser::endElement(decl, urlId, isRoot, prefix);
    // The guard keeps the unsigned counter from wrapping on an end tag whose start was not
    // counted.
    if (depth_ > 0)
        --depth_;
}

HardenedParser::HardenedParser()
{
    security_.setEntityExpansionLimit(kEntityExpansionLimit);
    parser_.setValidationScheme(XercesDOMParser::Val_Never);
    parser_.setDoNamespaces(false);
    parser_.setDoSchema(false);
    parser_.setValidationSchemaFullChecking(false);
    parser_.setLoadExternalDTD(false);
    // With default resolution off, every external entity goes to resolver_, which answers none.
    parser_.setDisableDefaultEntityResolution(true);
    parser_.setXMLEntityResolver(&resolver_);
    parser_.setSecurityManager(&security_);
    // Errors and fatal errors are thrown by errors_, ending the parse at the first one.
    parser_.setErrorHandler(&errors_);
}

DOMDocument* HardenedParser::Parse(const InputSource& source)
{
    // A refused parse leaves depth_ mid-document, so each parse starts again from 0.
    parser_.ResetDepth();
    // The bound holds while the library parses; what the caller then
    // changes in the document (a few attributes) is not refused.
    struct Bounded {
        BoundedMemory* memory;
        explicit Bounded(BoundedMemory* m) : memory(m) { memory->Bound(doclimits::kMaxParseMemory); }
        ~Bounded() { memory->Bound(SIZE_MAX); }
        Bounded(const Bounded&) = delete;
        Bounded& operator=(const Bounded&) = delete;
    };
    try {
        // Declared inside the try, so the destructor lifts the bound on every way out, including
        // library exceptions that pass through uncaught.
        Bounded bounded(memory_.get());
        parser_.parse(source);
    } catch (const OutOfMemoryException&) {
        // Only running out of bounded memory becomes XmlRefused; other library exceptions pass
        // through unchanged.
        throw XmlRefused{MemoryRefusedText()};
    }
    // Checked after the parse because a null answer lets the library go on.
    if (resolver_.refused)
        throw XmlRefused{"External entity refused: " + resolver_.firstRefused};
    if (parser_.getErrorCount() != 0)
        throw XmlRefused{"The document has errors"};
    DOMDocument* doc = parser_.getDocument();
    // A parse that yields no root element is refused too.
    if (!doc || !doc->getDocumentElement())
        throw XmlRefused{"No document"};
    return doc;
}

DOMDocument* HardenedParser::ParseMemory(const char* bytes, size_t length, const char* bufferId)
{
    // The size is checked before anything is read. A null bufferId is named "the buffer" in the
    // message.
    if (length > doclimits::kMaxDocument)
        throw XmlRefused{TooLargeText(bufferId ? bufferId : "the buffer", length)};
    // Passing memory_ makes the source's own allocations come from the bounded manager. The false
    // argument leaves the buffer owned by the caller.
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes), length, bufferId, false, memory_.get());
    // The bytes outlive the parse: read in place, not copied first.
    source.setCopyBufToStream(false);
    return Parse(source);
}

DOMDocument* HardenedParser::ParseFile(const std::string& path)
{
    std::string bytes, why;
    // The same limit as ParseMemory applies, and `why` becomes the refusal text.
    if (!ReadWholeFile(path, doclimits::kMaxDocument, bytes, why))
        throw XmlRefused{why};
    // `bytes` is a local that lives until Parse returns, so the in-place read stays valid.
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(), path.c_str(), false,
                             memory_.get());
    source.setCopyBufToStream(false);
    return Parse(source);
}

bool ReadWholeFile(const std::string& path, size_t limit, std::string& bytes, std::string& why)
{
    FILE* f = win::fopen(path.c_str(), "rb");
    if (!f) {
        // errno is read right after the failed open, before any other call can change it.
        why = "Unable to open " + path + ": " + strerror(errno);
        return false;
    }
    uint64_t over = 0;
    const doclimits::ReadEnd end = doclimits::ReadBounded(f, limit, bytes, over);
    // The file is closed before the outcome is examined, so each way out leaves it closed.
    fclose(f);
    if (end == doclimits::ReadEnd::Over) {
        why = "File too large: " + path + " (" + std::to_string(over) + " bytes or more, the limit is " +
              std::to_string(limit) + ")";
        return false;
    }
    if (end == doclimits::ReadEnd::Error) {
        why = "Unable to read " + path;
        return false;
    }
    return true;
}

bool WritePrivateFile(const std::string& path, const std::string& bytes, std::string& why)
{
    FILE* f = win::fopen(path.c_str(), "wbp");
    if (!f) {
        why = "Unable to create " + path + ": " + strerror(errno);
        return false;
    }
    // Both the byte count and fclose are checked: buffered data can fail to flush only at close.
    // The file is closed even when the write fell short.
    const bool written = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const bool closed = fclose(f) == 0;
    if (!written || !closed) {
        why = "Unable to write " + path;
        return false;
    }
    return true;
}

bool CurrentXmlMessage(std::string& message)
{
    try {
        // Rethrows the exception in flight, so this must be called inside a catch block; called
        // elsewhere, `throw;` calls std::terminate.
        throw;
    } catch (const SAXParseException& e) {
        message = MessageText(e.getMessage());
    } catch (const XMLException& e) {
        message = MessageText(e.getMessage());
    } catch (const DOMException& e) {
        message = MessageText(e.getMessage());
    } catch (const XmlRefused& e) {
        // XmlRefused messages are already UTF-8 and need no conversion.
        message = e.message;
    } catch (...) {
        // Any other type returns false and leaves `message` untouched.
        return false;
    }
    return true;
}

std::string CurrentErrorText(const char* prefix, const char* suffix)
{
    std::string message;
    if (CurrentXmlMessage(message))
        return prefix + message + suffix;
    // The prefix and suffix are dropped for an exception that is not the library's.
    return "Unexpected Exception \n";
}

// --- texts ---------------------------------------------------------------

Utf8::Utf8()
{
    XMLTransService::Codes code;
    // 16 KiB is the transcoder's block size. A null result is refused; the returned code is not
    // examined.
    transcoder_ = XMLPlatformUtils::fgTransService->makeNewTranscoderFor("UTF-8", code, 16 * 1024);
    if (!transcoder_)
        throw XmlRefused{"No UTF-8 transcoder"};
}

Utf8::~Utf8()
{
    delete transcoder_;
}

std::string Utf8::Out(const XMLCh* text)
{
    // Empty or null text returns early, without building a TranscodeToStr.
    if (!text || !*text)
        return std::string();
    TranscodeToStr bytes(text, transcoder_);
    // Built from the counted length, not from a terminating zero.
    return std::string(reinterpret_cast<const char*>(bytes.str()), bytes.length());
}

std::u16string Utf8::In(const std::string& text)
{
    if (text.empty())
        return std::u16string();
    TranscodeFromStr chars(reinterpret_cast<const XMLByte*>(text.data()), text.size(), transcoder_);
    // chars.str() is used directly as char16_t text, which requires XMLCh to be char16_t.
    return std::u16string(chars.str(), chars.length());
}

// --- look-ups ------------------------------------------------------------

namespace {

bool CanHoldElements(const DOMNode* node)
{
    // Only elements and documents can hold elements; attributes, text and null give false.
    return node && (node->getNodeType() == DOMNode::ELEMENT_NODE || node->getNodeType() == DOMNode::DOCUMENT_NODE);
}

// The node after `n` in document order within `root`'s subtree, or null.
const DOMNode* NextInside(const DOMNode* n, const DOMNode* root)
{
    // Pre-order: the first child comes first. Otherwise the walk takes the next sibling of n or of
    // its nearest ancestor, stopping at root so root's own siblings are never visited. For R with
    // children A (holding a1) and B, the order is A, a1, B, then null.
    if (const DOMNode* child = n->getFirstChild())
        return child;
    while (n && n != root) {
        if (const DOMNode* sibling = n->getNextSibling())
            return sibling;
        n = n->getParentNode();
    }
    return nullptr;
}

bool IsElementNamed(const DOMNode* n, const XMLCh* name)
{
    // Compares the node name, which includes any prefix, since the parser does not process
    // namespaces.
    return n->getNodeType() == DOMNode::ELEMENT_NODE && XMLString::equals(n->getNodeName(), name);
}

} // namespace

const DOMElement* FirstElement(const DOMNode* node, const XMLCh* name)
{
    if (!CanHoldElements(node))
        return nullptr;
    // Starts at the first child, so the node itself never matches.
    for (const DOMNode* n = node->getFirstChild(); n; n = NextInside(n, node))
        if (IsElementNamed(n, name))
            return static_cast<const DOMElement*>(n);
    return nullptr;
}

std::vector<const DOMElement*> AllElements(const DOMNode* node, const XMLCh* name)
{
    std::vector<const DOMElement*> found;
    if (!CanHoldElements(node))
        return found;
    // Walks the whole subtree, so elements of that name nested inside one another are all
    // collected.
    for (const DOMNode* n = node->getFirstChild(); n; n = NextInside(n, node))
        if (IsElementNamed(n, name))
            found.push_back(static_cast<const DOMElement*>(n));
    return found;
}

const XMLCh* NodeText(const DOMNode* node)
{
    if (!node)
        return kEmpty;
    const XMLCh* text = nullptr;
    // Only the first child's value is used. `<a>x<b/></a>` gives "x", while `<a><b>x</b></a>`
    // gives empty, because an element child has a null value.
    if (node->getNodeType() == DOMNode::TEXT_NODE)
        text = node->getNodeValue();
    else if (const DOMNode* first = node->getFirstChild())
        text = first->getNodeValue();
    else
        text = node->getTextContent();
    // A null value is turned into kEmpty, so callers never receive null.
    return text ? text : kEmpty;
}

const XMLCh* ChildText(const DOMNode* node, const XMLCh* name)
{
    return NodeText(FirstElement(node, name));
}

DOMElement* AppendChild(DOMDocument* doc, DOMNode* parent, const XMLCh* name, const XMLCh* text)
{
    DOMElement* element = doc->createElement(name);
    // No text node is made for an empty text. ElementWriter::Element writes that case as
    // `<name/>`.
    if (text && *text)
        element->appendChild(doc->createTextNode(text));
    parent->appendChild(element);
    return element;
}

std::vector<SegmentEntry> ReadSegments(const DOMElement* file, Utf8& utf8, bool withStatus)
{
    // A missing File or Segments element gives null to AllElements, which returns an empty list,
    // so the result is empty.
    const std::vector<const DOMElement*> segs = AllElements(FirstElement(file, u"Segments"), u"Segment");
    std::vector<SegmentEntry> segments(segs.size());
    for (size_t i = 0; i < segs.size(); ++i) {
        // An absent element gives empty text, which reads as 0.
        segments[i].StartOffset = LeadingInt64(utf8.Out(ChildText(segs[i], u"StartOffset")));
        segments[i].EndOffset = LeadingInt64(utf8.Out(ChildText(segs[i], u"EndOffset")));
        segments[i].PartialFilename = utf8.Out(ChildText(segs[i], u"PartialFilename"));
        if (withStatus)
            segments[i].Status = LeadingInt32(utf8.Out(ChildText(segs[i], u"Status")));
    }
    return segments;
}

int32_t LeadingInt32(const std::string& text)
{
    const int64_t value = LeadingInt64(text);
    // Clamps instead of truncating: "3000000000" gives INT32_MAX, and "-3000000000" gives
    // INT32_MIN.
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

int64_t LeadingInt64(const std::string& text)
{
    // strtoll skips leading white space and stops at the first non-digit: "  -12abc" gives -12. On
    // overflow it returns LLONG_MAX or LLONG_MIN.
    return static_cast<int64_t>(strtoll(text.c_str(), nullptr, 10));
}

// --- serializer ----------------------------------------------------------

DOMImplementation* LsImplementation()
{
    static const XMLCh kLs[] = {'L', 'S', 0};
    DOMImplementation* impl = DOMImplementationRegistry::getDOMImplementation(kLs);
    if (!impl)
        throw XmlRefused{"No DOM implementation for LS"};
    return impl;
}

namespace {

// The serializer's bytes straight into a string (no second buffer to copy
// from at the end).
class StringTarget : public XMLFormatTarget {
public:
    explicit StringTarget(std::string& out) : out_(out) {}
    void writeChars(const XMLByte* const toWrite, const XMLSize_t count, XMLFormatter* const) override
    {
        out_.append(reinterpret_cast<const char*>(toWrite), count);
    }

private:
    std::string& out_;
};

} // namespace

std::string SerialiseToBytes(const DOMNode* node, size_t sizeHint)
{
    DOMImplementation* impl = LsImplementation();
    // Owned releases the serializer and output when the function returns or throws.
    Owned<DOMLSSerializer> serializer(impl->createLSSerializer());
    Owned<DOMLSOutput> output(impl->createLSOutput());
    std::string bytes;
    bytes.reserve(sizeHint);
    StringTarget target(bytes);
    static const XMLCh kUtf8[] = {'U', 'T', 'F', '-', '8', 0};
    output->setEncoding(kUtf8);
    // target and bytes are locals, so they outlive the write that fills them.
    output->setByteStream(&target);
    // A false return, such as for a character the encoding cannot hold, becomes XmlRefused.
    if (!serializer->write(node, output.get()))
        throw XmlRefused{"The serializer failed"};
    return bytes;
}

namespace {

std::string Hex4(XMLCh c)
{
    char text[8];
    // Four upper-case hex digits, for example 0x1 gives "0001". 8 bytes leave room for any 16-bit
    // value and the terminator.
    snprintf(text, sizeof text, "%04X", static_cast<unsigned>(c));
    return text;
}

} // namespace

// target_ is declared before formatter_, so it is built first and destroyed last: the formatter
// never holds a dangling target.
ElementWriter::ElementWriter(std::string& out)
    : target_(std::make_unique<StringTarget>(out)),
      // As the serializer makes its formatter for a document of version
      // 1.0 written in UTF-8.
      formatter_(std::make_unique<XMLFormatter>("UTF-8", "1.0", target_.get(), XMLFormatter::NoEscapes,
                                                XMLFormatter::UnRep_CharRef))
{
}

ElementWriter::~ElementWriter() = default;

void ElementWriter::Markup(const XMLCh* a, const XMLCh* b, const XMLCh* c)
{
    // Null parts are skipped, so Markup(a, b) writes two parts. Markup is written raw, with no
    // escapes.
    for (const XMLCh* part : {a, b, c})
        if (part)
            formatter_->formatBuf(part, XMLString::stringLen(part), XMLFormatter::NoEscapes);
}

void ElementWriter::Open(const XMLCh* name)
{
    Markup(u"<", name, u">");
}

void ElementWriter::Close(const XMLCh* name)
{
    Markup(u"</", name, u">");
}

void ElementWriter::Open(const XMLCh* name, const XMLCh* attribute, const XMLCh* value)
{
    // The element and attribute names are written as given; only the value is escaped. A null
    // value gives `attribute=""`.
    Markup(u"<", name, u" ");
    Markup(attribute, u"=\"");
    if (value)
        Escaped(value, XMLFormatter::AttrEscapes);
    Markup(u"\">");
}

void ElementWriter::Element(const XMLCh* name, const XMLCh* text)
{
    // Empty and null text both give `<name/>`, as the serializer writes an element that has no
    // text node.
    if (!text || !*text) {
        Markup(u"<", name, u"/>");
        return;
    }
    Open(name);
    // CharEscapes escapes text content, while attribute values use AttrEscapes.
    Escaped(text, XMLFormatter::CharEscapes);
    Close(name);
}

void ElementWriter::Escaped(const XMLCh* text, int escapes)
{
    // The serializer refuses a document holding a character XML 1.0
    // cannot: so does this writer.
    const XMLSize_t length = XMLString::stringLen(text);
    // Checks the text before writing any of it. A valid surrogate pair passes as one character and
    // skips its second unit. A lone surrogate or a unit such as U+0001 throws, naming it, for
    // example "U+0001".
    for (XMLSize_t i = 0; i < length; ++i) {
        if (i + 1 < length && XMLChar1_0::isXMLChar(text[i], text[i + 1]))
            ++i;
        else if (!XMLChar1_0::isXMLChar(text[i]))
            throw XmlRefused{"A character XML 1.0 cannot hold: U+" + Hex4(text[i])};
    }
    // The whole text is written in one call, so a refused text adds nothing to the output.
    formatter_->formatBuf(text, length, static_cast<XMLFormatter::EscapeFlags>(escapes));
}

} // namespace detxml
