#include "zel/ltfs/Ltfs_XmlParser.h"

#include "zel/ltfs/Ltfs_Exception.h"
#include "zel/ltfs/Ltfs_Utils.h"
#include "Ltfs_XmlErrors.h"
#include "Ltfs_XmlText.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <climits>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

namespace {
/* Node types as libxml2's text reader numbers them. */
enum NodeType : unsigned char {
    kNone = 0,
    kElement = 1,
    kText = 3,
    kCData = 4,
    kEntityRef = 5,
    kPI = 7,
    kComment = 8,
    kDocumentType = 10,
    kWhitespace = 13,
    kSignificantWhitespace = 14,
    kEndElement = 15
};

/* The parser is fed as libxml2's own reader feeds it: 4 bytes when it is
 * made, then blocks of 512 bytes taken from reads of 4 KiB, until a block
 * has started an element. Errors are therefore met at the same point of
 * the document as with that reader, and its messages show the same text. */
constexpr size_t kFirst = 4;
constexpr size_t kBlock = 512;
constexpr int kRefill = 4096;

const char* S(const xmlChar* s)
{
    return reinterpret_cast<const char*>(s);
}

const xmlChar* X(const char* s)
{
    return reinterpret_cast<const xmlChar*>(s);
}

/* strcmp(a, b) == 0; most element names met differ from the one looked
 * for in their first letter. */
inline bool sameName(const char* a, const char* b)
{
    return a[0] == b[0] && (a[0] == '\0' || std::strcmp(a + 1, b + 1) == 0);
}

/* Copies a string that libxml2 allocated and frees it, even when the copy
 * throws. Null gives the empty string. */
std::string takeXmlString(xmlChar* s)
{
    struct Free {
        void operator()(xmlChar* p) const { xmlFree(p); }
    };
    std::unique_ptr<xmlChar, Free> owned(s);
    return owned ? std::string(S(owned.get())) : std::string();
}

bool blank(const std::string& text)
{
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return false;
    return true;
}

/* Decimal extraction as a standard input stream does it: leading white
 * space skipped, an optional sign, at least one digit, reading stops at
 * the first character that cannot continue the number. Out-of-range
 * values fail. Unsigned types take a minus sign by negation. */
template <typename T>
bool extractNumber(const std::string& text, T& out)
{
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (*p < '0' || *p > '9')
        return false;
    using U = unsigned long long;
    U limit;
    if constexpr (std::is_signed_v<T>)
        limit = negative ? U(std::numeric_limits<T>::max()) + 1 : U(std::numeric_limits<T>::max());
    else
        limit = U(std::numeric_limits<T>::max());
    U value = 0;
    bool overflow = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        unsigned d = static_cast<unsigned>(*p - '0');
        if (value > (limit - d) / 10)
            overflow = true;
        else
            value = value * 10 + d;
    }
    if (overflow)
        return false;
    if constexpr (std::is_signed_v<T>) {
        out = negative ? static_cast<T>(-static_cast<long long>(value - 1) - 1) : static_cast<T>(value);
    } else {
        out = negative ? static_cast<T>(T(0) - static_cast<T>(value)) : static_cast<T>(value);
    }
    return true;
}
} // namespace

/* The nodes of the document in the order libxml2's text reader hands them
 * out, made from the push parser's events. Only the nodes read ahead of the
 * caller are held, with the text of each; an element's whole content only
 * while the caller asks for its text (getOuterXml). */
struct Ltfs_XmlNodeStream {
    struct Attr {
        const xmlChar* local;
        const xmlChar* prefix;
        std::string value;
    };
    struct Ns {
        const xmlChar* prefix;
        const xmlChar* href;
        int depth;
    };
    struct Node {
        unsigned char type = kNone;
        bool empty = false;   /* an element written <name/> */
        bool open = false;    /* text the parser may still add to */
        bool hasValue = false;
        int depth = 0;
        const xmlChar* name = nullptr; /* as the reader names the node */
        const xmlChar* local = nullptr;
        const xmlChar* prefix = nullptr;
        const xmlChar* uri = nullptr;
        std::string text;
        std::vector<Attr> attrs;
        std::vector<Ns> ns;
    };

    xmlParserCtxtPtr ctxt = nullptr;
    /* Input: either memory, or a libxml2 input buffer that stays the caller's. */
    const char* memory = nullptr;
    size_t memorySize = 0;
    xmlParserInputBufferPtr input = nullptr;
    size_t cur = 0;          /* bytes of the input given to the parser */
    bool eof = false;        /* no more input to take */
    bool done = false;       /* the parser was told the document ended */
    bool failed = false;     /* a push failed: every later push fails */
    bool rootSeen = false;
    bool startedElement = false;
    std::exception_ptr pending; /* thrown inside a callback, rethrown after */

    /* The queue: ring[(head + i) & (ring.size() - 1)], i < count; while
     * hasCurrent, the first is the node the caller stands on. */
    std::vector<Node> ring;
    size_t head = 0;
    size_t count = 0;
    bool hasCurrent = false;

    /* Parser side: the open elements. */
    int depth = 0;
    std::vector<const xmlChar*> names;
    std::vector<char> empties;
    /* Caller side: the namespaces declared by the elements it is inside. */
    std::vector<Ns> scope;

    ~Ltfs_XmlNodeStream()
    {
        if (ctxt) {
            if (ctxt->myDoc)
                xmlFreeDoc(ctxt->myDoc);
            ctxt->myDoc = nullptr;
            xmlFreeParserCtxt(ctxt);
        }
    }

    Node& at(size_t i) { return ring[(head + i) & (ring.size() - 1)]; }
    Node& front() { return at(0); }
    Node* back() { return count ? &at(count - 1) : nullptr; }

    Node& append()
    {
        if (Node* b = back())
            b->open = false;
        if (count == ring.size()) {
            std::vector<Node> bigger(ring.empty() ? 64 : ring.size() * 2);
            for (size_t i = 0; i < count; i++)
                bigger[i] = std::move(at(i));
            ring.swap(bigger);
            head = 0;
        }
        Node& n = at(count);
        ++count;
        n.type = kNone;
        n.empty = n.open = n.hasValue = false;
        n.depth = depth;
        n.name = n.local = n.prefix = n.uri = nullptr;
        n.text.clear();
        n.attrs.clear();
        n.ns.clear();
        return n;
    }

    void popFront()
    {
        head = (head + 1) & (ring.size() - 1);
        --count;
    }

    static Ltfs_XmlNodeStream* of(void* ctx)
    {
        return static_cast<Ltfs_XmlNodeStream*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
    }

    /* True inside the parse of an entity's replacement text, which libxml2
     * makes with a parser of its own: there the tree builder's handlers
     * make the entity's nodes, once per entity, as for the reader. */
    static bool nested(void* ctx)
    {
        Ltfs_XmlNodeStream* s = of(ctx);
        return !s || s->ctxt != static_cast<xmlParserCtxtPtr>(ctx);
    }

    /* Runs a callback's work; an exception stops the parser and is thrown
     * again once libxml2 has returned. */
    template <typename F> static void guarded(void* ctx, F work)
    {
        Ltfs_XmlNodeStream* s = of(ctx);
        if (!s || s->pending)
            return;
        try {
            work(*s);
        } catch (...) {
            s->pending = std::current_exception();
            xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
        }
    }

    static void onStartElement(void* ctx, const xmlChar* local, const xmlChar* prefix,
                               const xmlChar* uri, int nbNs, const xmlChar** ns, int nbAttrs,
                               int nbDefaulted, const xmlChar** attrs)
    {
        if (nested(ctx)) {
            xmlSAX2StartElementNs(ctx, local, prefix, uri, nbNs, ns, nbAttrs, nbDefaulted, attrs);
            return;
        }
        guarded(ctx, [&](Ltfs_XmlNodeStream& s) {
            xmlParserCtxtPtr c = s.ctxt;
            Node& n = s.append();
            n.type = kElement;
            n.local = local;
            n.prefix = prefix;
            n.uri = uri;
            n.name = prefix ? xmlDictQLookup(c->dict, prefix, local) : local;
            if (!n.name)
                throw std::bad_alloc();
            n.empty = c->input && c->input->cur && c->input->cur[0] == '/' && c->input->cur[1] == '>';
            for (int i = 0; i < nbNs; i++)
                n.ns.push_back(Ns{ns[2 * i], ns[2 * i + 1], s.depth});
            for (int i = 0; i < nbAttrs; i++) {
                const xmlChar* const* a = attrs + 5 * i;
                Attr attr{a[0], a[1], std::string()};
                const size_t len = static_cast<size_t>(a[4] - a[3]);
                if (std::memchr(a[3], '&', len)) {
                    // References kept by the parser: resolved as the tree
                    // builder and the reader's attribute lookup do.
                    xmlNodePtr list = xmlStringLenGetNodeList(c->myDoc, a[3], static_cast<int>(len));
                    xmlChar* v = xmlNodeListGetString(c->myDoc, list, 1);
                    xmlFreeNodeList(list);
                    attr.value = takeXmlString(v);
                } else {
                    attr.value.assign(S(a[3]), len);
                }
                n.attrs.push_back(std::move(attr));
            }
            s.names.push_back(n.name);
            s.empties.push_back(n.empty ? 1 : 0);
            ++s.depth;
            s.startedElement = true;
            s.rootSeen = true;
        });
    }

    static void onEndElement(void* ctx, const xmlChar* local, const xmlChar* prefix,
                             const xmlChar* uri)
    {
        if (nested(ctx)) {
            xmlSAX2EndElementNs(ctx, local, prefix, uri);
            return;
        }
        guarded(ctx, [&](Ltfs_XmlNodeStream& s) {
            if (s.names.empty())
                return;
            --s.depth;
            const xmlChar* name = s.names.back();
            const bool empty = s.empties.back() != 0;
            s.names.pop_back();
            s.empties.pop_back();
            if (empty) {
                if (Node* b = s.back())
                    b->open = false;
                return;
            }
            Node& n = s.append();
            n.type = kEndElement;
            n.name = name;
        });
    }

    /* Character data joins the text node before it, as the tree builder
     * joins it; a CDATA section joins a section just before it. */
    static void addText(void* ctx, const xmlChar* text, int len, unsigned char type)
    {
        guarded(ctx, [&](Ltfs_XmlNodeStream& s) {
            Node* b = s.back();
            if (b && b->open && b->type == type) {
                b->text.append(S(text), static_cast<size_t>(len));
                return;
            }
            Node& n = s.append();
            n.type = type;
            n.open = true;
            n.hasValue = true;
            n.name = X(type == kCData ? "#cdata-section" : "#text");
            n.text.assign(S(text), static_cast<size_t>(len));
        });
    }

    static void onCharacters(void* ctx, const xmlChar* text, int len)
    {
        if (nested(ctx)) {
            xmlSAX2Characters(ctx, text, len);
            return;
        }
        addText(ctx, text, len, kText);
    }

    static void onCData(void* ctx, const xmlChar* text, int len)
    {
        if (nested(ctx)) {
            xmlSAX2CDataBlock(ctx, text, len);
            return;
        }
        addText(ctx, text, len, kCData);
    }

    static void onComment(void* ctx, const xmlChar* value)
    {
        if (nested(ctx)) {
            xmlSAX2Comment(ctx, value);
            return;
        }
        guarded(ctx, [&](Ltfs_XmlNodeStream& s) {
            Node& n = s.append();
            n.type = kComment;
            n.name = X("#comment");
            n.hasValue = value != nullptr;
            if (value)
                n.text.assign(S(value));
        });
    }

    static void onPI(void* ctx, const xmlChar* target, const xmlChar* data)
    {
        if (nested(ctx)) {
            xmlSAX2ProcessingInstruction(ctx, target, data);
            return;
        }
        guarded(ctx, [&](Ltfs_XmlNodeStream& s) {
            const xmlChar* name = xmlDictLookup(s.ctxt->dict, target, -1);
            if (!name)
                throw std::bad_alloc();
            Node& n = s.append();
            n.type = kPI;
            n.name = name;
            n.hasValue = data != nullptr;
            if (data)
                n.text.assign(S(data));
        });
    }

    static void onReference(void* ctx, const xmlChar* name)
    {
        if (nested(ctx)) {
            xmlSAX2Reference(ctx, name);
            return;
        }
        guarded(ctx, [&](Ltfs_XmlNodeStream& s) {
            const xmlChar* interned = xmlDictLookup(s.ctxt->dict, name, -1);
            if (!interned)
                throw std::bad_alloc();
            Node& n = s.append();
            n.type = kEntityRef;
            n.name = interned;
        });
    }

    static void onInternalSubset(void* ctx, const xmlChar* name, const xmlChar* externalId,
                                 const xmlChar* systemId)
    {
        xmlSAX2InternalSubset(ctx, name, externalId, systemId);
        if (nested(ctx))
            return;
        guarded(ctx, [&](Ltfs_XmlNodeStream& s) {
            const xmlChar* interned = name ? xmlDictLookup(s.ctxt->dict, name, -1) : nullptr;
            Node& n = s.append();
            n.type = kDocumentType;
            n.name = interned;
        });
    }

    /* Made with the first bytes of the document, as the reader makes its
     * parser. Null when libxml2 cannot make the parser. */
    bool start()
    {
        xmlSAXHandler sax;
        std::memset(&sax, 0, sizeof sax);
        xmlSAXVersion(&sax, 2);
        sax.startElement = nullptr;
        sax.endElement = nullptr;
        sax.startElementNs = onStartElement;
        sax.endElementNs = onEndElement;
        sax.characters = onCharacters;
        sax.ignorableWhitespace = onCharacters;
        sax.cdataBlock = onCData;
        sax.comment = onComment;
        sax.processingInstruction = onPI;
        sax.reference = onReference;
        sax.internalSubset = onInternalSubset;
        const char* first = nullptr;
        size_t firstSize = 0;
        if (input) {
            if (xmlBufUse(input->buffer) < kFirst)
                xmlParserInputBufferRead(input, static_cast<int>(kFirst));
            if (xmlBufUse(input->buffer) >= kFirst) {
                first = S(xmlBufContent(input->buffer));
                firstSize = kFirst;
            }
        } else if (memorySize >= kFirst) {
            first = memory;
            firstSize = kFirst;
        }
        ctxt = xmlCreatePushParserCtxt(&sax, nullptr, first, static_cast<int>(firstSize), nullptr);
        if (!ctxt)
            return false;
        cur = firstSize;
        ctxt->_private = this;
        ctxt->linenumbers = 1;
        ctxt->dictNames = 1;
        ctxt->docdict = 1;
        // As for the reader: an entity's nodes stay the entity's own.
        ctxt->parseMode = XML_PARSE_READER;
        xmlCtxtUseOptions(ctxt, Ltfs_XmlParser::kParseOptions);
        return true;
    }

    const char* data() const
    {
        return input ? S(xmlBufContent(input->buffer)) : memory;
    }

    size_t size() const
    {
        return input ? xmlBufUse(input->buffer) : memorySize;
    }

    int parse(const char* bytes, size_t n, int terminate)
    {
        int val = xmlParseChunk(ctxt, bytes, static_cast<int>(n), terminate);
        if (pending) {
            failed = eof = done = true;
            std::exception_ptr e = pending;
            std::rethrow_exception(e);
        }
        return val;
    }

    /* Gives the parser more of the document: blocks of 512 bytes until one
     * has started an element, or the rest of it. -1 when the document is
     * broken or cannot be read. */
    int push()
    {
        if (failed)
            return -1;
        if (done)
            return 0;
        startedElement = false;
        for (;;) {
            if (size() < cur + kBlock) {
                if (eof)
                    break;
                if (!input) {
                    if (size() == cur) {
                        eof = true;
                        break;
                    }
                } else {
                    const int val = xmlParserInputBufferRead(input, kRefill);
                    if (val < 0) {
                        eof = true;
                        if (ctxt->myDoc) {
                            failed = true;
                            return -1;
                        }
                    } else if (val == 0) {
                        eof = true;
                        break;
                    }
                }
            }
            if (size() >= cur + kBlock) {
                const int val = parse(data() + cur, kBlock, 0);
                cur += kBlock;
                if (val != 0)
                    ctxt->wellFormed = 0;
                if (ctxt->wellFormed == 0)
                    break;
            } else {
                const size_t rest = size() - cur;
                const int val = parse(data() + cur, rest, 0);
                cur += rest;
                if (val != 0)
                    ctxt->wellFormed = 0;
                break;
            }
            if (startedElement)
                break;
        }
        if (!eof) {
            if (input && cur >= static_cast<size_t>(kRefill) && size() - cur <= kBlock) {
                const size_t gone = xmlBufShrink(input->buffer, cur);
                cur -= gone;
            }
        } else if (!done) {
            const size_t rest = size() - cur;
            const int val = parse(rest ? data() + cur : "", rest, 1);
            cur += rest;
            done = true;
            if (val != 0) {
                if (ctxt->wellFormed)
                    ctxt->wellFormed = 0;
                else {
                    failed = true;
                    return -1;
                }
            }
        }
        if (ctxt->wellFormed == 0) {
            failed = eof = true;
            return -1;
        }
        return 0;
    }

    /* True when the first node can be handed out: text only once the
     * parser has gone past its end. */
    bool ready()
    {
        if (count == 0)
            return false;
        Node& n = front();
        return !(n.open && count == 1 && !done);
    }

    /* Moves to the next node: 1, 0 at the end of the document, -1 when the
     * document is broken. */
    int read()
    {
        if (hasCurrent) {
            popFront();
            hasCurrent = false;
        }
        while (!rootSeen && !failed && !done) {
            if (push() < 0)
                return -1;
        }
        while (!ready()) {
            if (failed)
                return -1;
            if (done) {
                if (count == 0)
                    return 0;
                break;
            }
            if (push() < 0)
                return -1;
        }
        Node& n = front();
        n.open = false;
        hasCurrent = true;
        if (n.type == kElement || n.type == kEndElement) {
            while (!scope.empty() && scope.back().depth >= n.depth)
                scope.pop_back();
            if (n.type == kElement && !n.empty)
                scope.insert(scope.end(), n.ns.begin(), n.ns.end());
        }
        return 1;
    }

    Node* current() { return hasCurrent ? &front() : nullptr; }

    /* Blank text is significant white space to the reader whatever
     * xml:space says: it asks the text node itself, which has none. */
    int type()
    {
        Node* n = current();
        if (!n)
            return kNone;
        if (n->type == kText && blank(n->text))
            return kSignificantWhitespace;
        return n->type;
    }

    const char* name()
    {
        Node* n = current();
        return n && n->name ? S(n->name) : nullptr;
    }

    const char* value()
    {
        Node* n = current();
        return n && n->hasValue ? n->text.c_str() : nullptr;
    }

    bool emptyElement()
    {
        Node* n = current();
        return n && n->type == kElement && n->empty;
    }

    int nodeDepth()
    {
        Node* n = current();
        return n ? n->depth : -1;
    }

    /* The attribute as the reader's lookup finds it: without a prefix in no
     * namespace, "xmlns" the default namespace declared here, "p:name"
     * through the prefix. Null when there is none. */
    const std::string* attribute(const char* qname, std::string& made)
    {
        Node* n = current();
        if (!n || n->type != kElement)
            return nullptr;
        const char* colon = std::strchr(qname, ':');
        if (!colon) {
            if (std::strcmp(qname, "xmlns") == 0) {
                for (const Ns& d : n->ns)
                    if (!d.prefix) {
                        made = d.href ? S(d.href) : "";
                        return &made;
                    }
                return nullptr;
            }
            for (const Attr& a : n->attrs)
                if (!a.prefix && std::strcmp(S(a.local), qname) == 0)
                    return &a.value;
            return nullptr;
        }
        const std::string prefix(qname, colon);
        const char* local = colon + 1;
        if (prefix == "xmlns") {
            for (const Ns& d : n->ns)
                if (d.prefix && std::strcmp(S(d.prefix), local) == 0) {
                    made = d.href ? S(d.href) : "";
                    return &made;
                }
            return nullptr;
        }
        for (const Attr& a : n->attrs)
            if (a.prefix && prefix == S(a.prefix) && std::strcmp(S(a.local), local) == 0)
                return &a.value;
        return nullptr;
    }

    /* Parses until the element the caller stands on is complete; the index
     * of its last node, or -1 when the document broke first. */
    long completeElement()
    {
        Node& n = front();
        if (n.type != kElement || n.empty)
            return 0;
        const int d = n.depth;
        size_t i = 1;
        for (;;) {
            for (; i < count; i++) {
                Node& m = at(i);
                if (m.type == kEndElement && m.depth == d)
                    return static_cast<long>(i);
            }
            if (failed || done)
                return -1;
            if (push() < 0)
                return -1;
        }
    }

    /* Levels below the element, counted as the reader's tree has them. */
    unsigned levels(size_t last)
    {
        const int d = front().depth;
        unsigned most = 0;
        for (size_t i = 1; i < last; i++) {
            const unsigned l = static_cast<unsigned>(at(i).depth - d);
            if (l > most)
                most = l;
        }
        return most;
    }

    /* The nodes [0, last] as the tree libxml2's reader would hold, below a
     * holder of the namespaces declared around it, copied and written out
     * as the reader writes an element with its content. */
    std::string outerXml(size_t last)
    {
        xmlDocPtr doc = ctxt->myDoc;
        struct Tree {
            xmlNodePtr top = nullptr;
            ~Tree()
            {
                if (top)
                    xmlFreeNode(top);
            }
        } holder;
        holder.top = xmlNewDocNode(doc, nullptr, X("holder"), nullptr);
        if (!holder.top)
            throw std::bad_alloc();
        for (size_t k = scope.size(); k-- > 0;) {
            const Ns& d = scope[k];
            if (d.depth < front().depth)
                xmlNewNs(holder.top, d.href, d.prefix);
        }
        xmlNodePtr parent = holder.top;
        xmlNodePtr top = nullptr;
        for (size_t i = 0; i <= last; i++) {
            Node& m = at(i);
            xmlNodePtr made = nullptr;
            switch (m.type) {
            case kElement: {
                const bool unbound = m.prefix && !m.uri;
                made = xmlNewDocNode(doc, nullptr, unbound ? m.name : m.local, nullptr);
                if (!made)
                    throw std::bad_alloc();
                xmlAddChild(parent, made);
                for (const Ns& d : m.ns)
                    xmlNewNs(made, d.href, d.prefix);
                if (m.uri)
                    made->ns = xmlSearchNs(doc, made, m.prefix);
                for (const Attr& a : m.attrs) {
                    xmlNsPtr ns = a.prefix ? xmlSearchNs(doc, made, a.prefix) : nullptr;
                    const xmlChar* attrName = a.local;
                    if (a.prefix && !ns)
                        attrName = xmlDictQLookup(ctxt->dict, a.prefix, a.local);
                    if (!xmlNewNsProp(made, ns, attrName, X(a.value.c_str())))
                        throw std::bad_alloc();
                }
                if (!top)
                    top = made;
                if (!m.empty)
                    parent = made;
                continue;
            }
            case kEndElement:
                parent = parent->parent;
                continue;
            case kText:
                made = xmlNewDocTextLen(doc, X(m.text.c_str()), static_cast<int>(m.text.size()));
                break;
            case kCData:
                made = xmlNewCDataBlock(doc, X(m.text.c_str()), static_cast<int>(m.text.size()));
                break;
            case kComment:
                made = xmlNewDocComment(doc, X(m.text.c_str()));
                break;
            case kPI:
                made = xmlNewDocPI(doc, m.name, m.hasValue ? X(m.text.c_str()) : nullptr);
                break;
            case kEntityRef:
                made = xmlNewReference(doc, m.name);
                break;
            default:
                continue;
            }
            if (!made)
                throw std::bad_alloc();
            xmlAddChild(parent, made);
        }
        if (!top)
            return std::string();
        struct FreeNode {
            void operator()(xmlNodePtr p) const { xmlFreeNode(p); }
        };
        struct FreeBuffer {
            void operator()(xmlBufferPtr p) const { xmlBufferFree(p); }
        };
        std::unique_ptr<xmlNode, FreeNode> copy(xmlDocCopyNode(top, doc, 1));
        std::unique_ptr<xmlBuffer, FreeBuffer> buffer(xmlBufferCreate());
        if (!copy || !buffer)
            throw std::bad_alloc();
        if (xmlNodeDump(buffer.get(), doc, copy.get(), 0, 0) == -1)
            return std::string();
        return std::string(S(xmlBufferContent(buffer.get())),
                           static_cast<size_t>(xmlBufferLength(buffer.get())));
    }
};

namespace {
Ltfs_XmlNodeStream* openStream(xmlParserInputBufferPtr input, const char* memory, size_t size)
{
    std::unique_ptr<Ltfs_XmlNodeStream> s(new Ltfs_XmlNodeStream);
    s->input = input;
    s->memory = memory;
    s->memorySize = size;
    s->ring.resize(64);
    if (!s->start())
        return nullptr;
    return s.release();
}
} // namespace

Ltfs_XmlParser::Ltfs_XmlParser(Ltfs_Logger* logger, xmlParserInputBufferPtr input)
    : Ltfs_ILoggable(logger), mReader(nullptr)
{
    // Installed first, released again when the stream cannot be made.
    ltfsXmlErrorsInstall(mLogger, parserErrorHandler);
    try {
        if (input)
            mReader = openStream(input, nullptr, 0);
    } catch (...) {
        ltfsXmlErrorsRelease(mLogger);
        throw;
    }
}

Ltfs_XmlParser::Ltfs_XmlParser(Ltfs_Logger* logger, const char* buffer, unsigned size)
    : Ltfs_ILoggable(logger), mReader(nullptr)
{
    ltfsXmlErrorsInstall(mLogger, parserErrorHandler);
    try {
        if (buffer && size <= static_cast<unsigned>(INT_MAX))
            mReader = openStream(nullptr, buffer, size);
    } catch (...) {
        ltfsXmlErrorsRelease(mLogger);
        throw;
    }
}

Ltfs_XmlParser::~Ltfs_XmlParser()
{
    delete mReader;
    mReader = nullptr;
    ltfsXmlErrorsRelease(mLogger);
}

bool Ltfs_XmlParser::readNode()
{
    if (!mReader) {
        LTFS_LOG(LOG_ERROR, "Reader is null");
        return false;
    }
    int rc = mReader->read();
    if (rc < 0) {
        // libxml2 reports a document cut short as an error: it is the end
        // of the document all the same.
        const xmlError* last = xmlGetLastError();
        if (last && (last->code == XML_ERR_DOCUMENT_END || last->code == XML_ERR_DOCUMENT_EMPTY ||
                     last->code == XML_ERR_TAG_NOT_FINISHED))
            rc = 0;
    }
    if (rc < 0) {
        LTFS_LOG(LOG_ERROR, "XML Read Error : %d", rc);
        throw Ltfs_Exception("Xml Read Error", 9);
    }
    if (rc == 0) {
        LTFS_LOG(LOG_ERROR, "Unexpected end of XML");
        throw Ltfs_Exception("Unexpected end of XML", 2);
    }
    return true;
}

bool Ltfs_XmlParser::getNextTag(const char* parentTag)
{
    if (!mReader) {
        LTFS_LOG(LOG_ERROR, "Reader is null");
        return false;
    }
    if (!parentTag)
        parentTag = "";
    // Standing on the parent itself written as an empty element: it has no
    // children. The stream stays on it, so that the caller's own walk goes
    // on with the node that follows (reading one node here would make that
    // walk step over a sibling or its parent's end).
    if (*parentTag && mReader->emptyElement() && sameName(getTagName(), parentTag))
        return false;
    for (;;) {
        if (!readNode())
            return false;
        int type = mReader->type();
        // Text, CDATA, comments and white space have names of their own
        // ("#text", ...) that no element has: they are stepped over
        // without asking for them.
        if (type == kText || type == kCData || type == kComment || type == kWhitespace ||
            type == kSignificantWhitespace)
            continue;
        const char* name = mReader->name();
        bool isParent = name && sameName(name, parentTag);
        if (isParent || type == kElement)
            return !isParent && type != kEndElement;
    }
}

const char* Ltfs_XmlParser::getTagName()
{
    if (!mReader) {
        LTFS_LOG(LOG_ERROR, "Reader is null");
        return "";
    }
    const char* name = mReader->name();
    return name ? name : "";
}

std::string Ltfs_XmlParser::getTagAttribute(const char* name)
{
    if (!mReader) {
        LTFS_LOG(LOG_ERROR, "Reader is null");
        return std::string();
    }
    std::string made;
    const std::string* value = name ? mReader->attribute(name, made) : nullptr;
    return value ? *value : std::string();
}

void Ltfs_XmlParser::skipElement()
{
    if (!mReader) {
        LTFS_LOG(LOG_ERROR, "Reader is null");
        return;
    }
    if (mReader->type() != kElement || mReader->emptyElement())
        return;
    const int depth = mReader->nodeDepth();
    while (readNode()) {
        if (mReader->type() == kEndElement && mReader->nodeDepth() == depth)
            return;
    }
}

bool Ltfs_XmlParser::isEmptyElement()
{
    if (!mReader) {
        LTFS_LOG(LOG_ERROR, "Reader is null");
        return true;
    }
    return mReader->emptyElement();
}

const char* Ltfs_XmlParser::tagValueInPlace()
{
    if (!mReader) {
        LTFS_LOG(LOG_ERROR, "Reader is null");
        return "";
    }
    if (!readNode())
        return "";
    int type = mReader->type();
    if (type == kEndElement)
        return "";
    if (type != kElement && type != kText && type != kSignificantWhitespace) {
        LTFS_LOG(LOG_ERROR, "Unexpected XML Type : %d", type);
        throw Ltfs_Exception("getTagValue Error", 2);
    }
    if (mReader->emptyElement())
        return "";
    const char* value = mReader->value();
    if (!value || value[0] == '\n')
        return "";
    return value;
}

std::string Ltfs_XmlParser::getTagValue()
{
    return std::string(tagValueInPlace());
}

std::string_view Ltfs_XmlParser::tagAttributeInPlace(const char* name, std::string& spill)
{
    if (!mReader) {
        LTFS_LOG(LOG_ERROR, "Reader is null");
        return std::string_view();
    }
    const std::string* value = mReader->attribute(name, spill);
    return value ? std::string_view(*value) : std::string_view();
}

bool Ltfs_XmlParser::getTagValueBool()
{
    std::string v = getTagValue();
    return v == "true" || v == "1";
}

char Ltfs_XmlParser::getTagValueChar()
{
    std::string v = getTagValue();
    return v.empty() ? static_cast<char>(255) : v[0];
}

int Ltfs_XmlParser::getTagValueS32()
{
    std::string v = getTagValue();
    int result = 0;
    if (!extractNumber(v, result)) {
        LTFS_LOG(LOG_WARNING, "Tag '%s' Value not an S32 value '%s'", getTagName(), v.c_str());
        return 0;
    }
    return result;
}

unsigned Ltfs_XmlParser::getTagValueU32()
{
    std::string v = getTagValue();
    unsigned result = 0;
    if (!extractNumber(v, result)) {
        LTFS_LOG(LOG_WARNING, "Tag '%s' Value not an U32 value '%s'", getTagName(), v.c_str());
        return 0;
    }
    return result;
}

uint64_t Ltfs_XmlParser::getTagValueU64()
{
    std::string v = getTagValue();
    unsigned long long result = 0;
    if (!extractNumber(v, result)) {
        LTFS_LOG(LOG_WARNING, "Tag '%s' Value not an U64 value '%s'", getTagName(), v.c_str());
        return 0;
    }
    return result;
}

bool Ltfs_XmlParser::getTagValueName(std::string& out)
{
    bool encoded = getTagAttribute(LTFS_PERCENT_ENCODED_ATTR) == "true";
    std::string value = getTagValue();
    if (!encoded) {
        out.swap(value);
        return true;
    }
    return ltfsPercentDecode(value, out);
}

std::string Ltfs_XmlParser::getOuterXml()
{
    if (!mReader) {
        LTFS_LOG(LOG_ERROR, "Reader is null");
        return std::string();
    }
    if (!mReader->current())
        return std::string();
    // The element's content is read to its end first; when the document
    // breaks before, the text is empty and the next read reports it.
    const long last = mReader->completeElement();
    if (last < 0)
        return std::string();
    // An element from the medium nested deeper than this is refused before
    // it is copied: libxml2 copies and writes it one stack frame per level.
    if (mReader->levels(static_cast<size_t>(last)) > kMaxOuterXmlDepth) {
        LTFS_LOG(LOG_ERROR, "XML element deeper than %u levels", kMaxOuterXmlDepth);
        throw Ltfs_Exception("Xml Read Error", 9);
    }
    return mReader->outerXml(static_cast<size_t>(last));
}

bool Ltfs_XmlParser::parseVersion(const char* text, unsigned* version)
{
    if (!text || !version)
        return false;
    if (std::strcmp(text, "1.0") == 0) {
        *version = 10000;
        return true;
    }
    unsigned major = 0, minor = 0, patch = 0;
    if (!Ltfs_Utils::getVersionFromString(text, major, minor, patch))
        return false;
    uint64_t v = (uint64_t(major) * 100 + minor) * 100 + patch;
    if (v > UINT_MAX)
        return false;
    *version = static_cast<unsigned>(v);
    return true;
}

bool Ltfs_XmlParser::checkRoot(const char* rootTag, unsigned* version, unsigned lowest,
                               unsigned highest)
{
    LTFS_LOG(LOG_VERBOSE, "XML Parser Init '%s' ... ", rootTag);
    if (!mReader) {
        LTFS_LOG(LOG_ERROR, "Reader is null");
        return false;
    }
    // Moves to the first element like getNextTag(""), refusing a document
    // type declaration on the way: no LTFS document has one, and refusing
    // it rules out entity declarations and their expansion.
    bool found = false;
    while (readNode()) {
        int type = mReader->type();
        if (type == kDocumentType) {
            LTFS_LOG(LOG_ERROR, "Document type declaration not allowed");
            return false;
        }
        if (type == kElement) {
            found = true;
            break;
        }
    }
    if (!found) {
        LTFS_LOG(LOG_ERROR, "Could not get tag '%s'", rootTag);
        return false;
    }
    const char* name = getTagName();
    if (std::strcmp(name, rootTag) != 0) {
        LTFS_LOG(LOG_ERROR, "Expected '%s', got : '%s'", rootTag, name);
        return false;
    }
    const xmlDoc* doc = mReader->ctxt->myDoc;
    const char* encoding = doc && doc->encoding ? S(doc->encoding) : nullptr;
    if (!encoding || std::strcmp(encoding, "UTF-8") != 0) {
        LTFS_LOG(LOG_INFO, "encoding %s", encoding ? encoding : "(none)");
        return false;
    }
    std::string made;
    const std::string* attr = mReader->attribute("version", made);
    if (!attr) {
        LTFS_LOG(LOG_ERROR, "Could not get attribute version on tag '%s'", name);
        return false;
    }
    const std::string versionText = *attr;
    unsigned number = 0;
    if (!parseVersion(versionText.c_str(), &number)) {
        LTFS_LOG(LOG_ERROR, "Error while parsing version : '%s'", versionText.c_str());
        return false;
    }
    if (version)
        *version = number;
    if (number < lowest || number > highest) {
        LTFS_LOG(LOG_ERROR, "Unsupported %s version : %d", rootTag, static_cast<int>(number));
        return false;
    }
    LTFS_LOG(LOG_VERBOSE, "Done\n");
    return true;
}

void Ltfs_XmlParser::parserErrorHandler(void* ctx, const char* msg, ...)
{
    va_list args;
    va_start(args, msg);
    ltfsXmlErrorsForward(ctx, "libXml-2.0 Reader", msg, args);
    va_end(args);
}
