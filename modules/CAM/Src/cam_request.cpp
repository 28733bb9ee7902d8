// The SOAP request document and the parameter adders: envelope, command
// element, scalars, arrays of scalars, tables and name-value lists.
//
// Text values go into the document as text nodes: the serializer escapes
// them, which gives the same bytes as escaping "&", quotes and apostrophes
// first and letting the document builder read the entity references back.
// A table's column texts, the bulk of a large request, are escaped once as
// they are joined (CamTableText) and go in as text nodes that both
// serializers copy as is.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <libxml/parserInternals.h>
#include <libxml/xmlsave.h>

#include "cam_internal.h"
#include "cam_records_internal.h"

namespace {

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

constexpr const char* kNsXsi = "http://www.w3.org/2001/XMLSchema-instance";
constexpr const char* kNsSoapenc = "http://schemas.xmlsoap.org/soap/encoding/";
constexpr const char* kNsXsd = "http://www.w3.org/2001/XMLSchema";
constexpr const char* kNsSoap = "http://schemas.xmlsoap.org/soap/envelope/";

constexpr size_t kMaxColumns = 100;
constexpr size_t kMaxLines = 1000;

CamRetCode xml_failure(CamSession* s, const char* message)
{
    CAM_LOG(s, 2, CAM_LOG_ERROR, "%s", message);
    return cam_set_last(s, ZEL_CAM_RC_ERR_LIB_XML);
}

// Makes sure a command element exists; "dummyName" when none was started.
CamRetCode ensure_command(CamSession* s)
{
    if (s->command != nullptr)
        return ZEL_CAM_RC_OK;
    CamRetCode rc = cam_add_command(s, "dummyName");
    if (rc != ZEL_CAM_RC_OK) {
        CAM_LOG(s, 2, CAM_LOG_ERROR,
                "Adding param to a new command impossible, command creation returned %i", rc);
        return cam_set_last(s, ZEL_CAM_RC_ERR_LIB_XML);
    }
    return ZEL_CAM_RC_OK;
}

// libxml2 does not check its copies of names and texts: out of memory, it
// keeps an element, text, property or namespace without its name, text or
// value, which would then go out nameless or empty while the adder reports
// success. Such a part is given up here and told apart from libxml2's other
// failures, as the memory's.
enum class Made { kOk, kFailed, kNoMemory };

CamRetCode memory_failure(CamSession* s)
{
    CAM_LOG(s, 1, CAM_LOG_ERROR, "Insufficient memory");
    return cam_set_last(s, ZEL_CAM_RC_ERR_MEM);
}

// A property with its value on node.
Made new_prop(xmlNodePtr node, xmlNsPtr ns, const char* name, const char* value)
{
    xmlAttrPtr a = xmlNewNsProp(node, ns, X(name), X(value));
    if (a == nullptr)
        return Made::kFailed;
    if (a->name == nullptr || a->children == nullptr || a->children->content == nullptr) {
        xmlRemoveProp(a);
        return Made::kNoMemory;
    }
    return Made::kOk;
}

// A namespace declared on node; null when it could not be made whole.
xmlNsPtr new_ns(xmlNodePtr node, const char* href, const char* prefix, Made& made)
{
    xmlNsPtr ns = xmlNewNs(node, X(href), X(prefix));
    if (ns == nullptr)
        made = Made::kFailed;
    else if (ns->href == nullptr || ns->prefix == nullptr)
        made = Made::kNoMemory;
    else
        made = Made::kOk;
    return made == Made::kOk ? ns : nullptr;
}

// An element named name, not yet linked; null when it could not be made
// whole.
xmlNodePtr named_node(xmlDocPtr doc, const char* name, Made& made)
{
    xmlNodePtr node = xmlNewDocNode(doc, nullptr, X(name), nullptr);
    made = node == nullptr ? Made::kFailed : node->name == nullptr ? Made::kNoMemory : Made::kOk;
    if (made == Made::kNoMemory) {
        xmlFreeNode(node);
        return nullptr;
    }
    return node;
}

// "xsd:<type>" for the xsi type attribute.
Made set_type(CamSession* s, xmlNodePtr node, const char* xsdType)
{
    char value[64] = "xsd:";
    strncat(value, xsdType, sizeof value - 5);
    return new_prop(node, s->nsXsi, "type", value);
}

Made set_nil(CamSession* s, xmlNodePtr node) { return new_prop(node, s->nsXsi, "nil", "1"); }

// One element under parent with its text (raw bytes, len of them) and its
// type; a null type makes it nil without text. Null when libxml2 fails,
// with nothing of it left under parent; noMemory then says whether a copy
// of its name or text was what failed. An escaped text (a table column's,
// CamTableText) goes in as a text node both serializers copy as is.
xmlNodePtr new_element(CamSession* s, xmlNodePtr parent, const char* name, const char* xsdType,
                       const char* text, size_t len, bool& noMemory, bool escaped = false)
{
    Made made;
    xmlNodePtr node = named_node(s->requestDoc, name, made);
    noMemory = made == Made::kNoMemory;
    if (node == nullptr)
        return nullptr;
    if (xmlAddChild(parent, node) == nullptr) {
        xmlFreeNode(node);
        return nullptr;
    }
    if (xsdType == nullptr) {
        made = set_nil(s, node);
    } else {
        if (len > 0) {
            xmlNodePtr t = xmlNewDocTextLen(s->requestDoc, X(text), (int)len);
            made = t == nullptr ? Made::kFailed : t->content == nullptr ? Made::kNoMemory : Made::kOk;
            if (made == Made::kOk && escaped)
                t->name = xmlStringTextNoenc;
            if (made != Made::kOk || xmlAddChild(node, t) == nullptr) {
                xmlFreeNode(t);
                if (made == Made::kOk)
                    made = Made::kFailed;
            }
        }
        // An empty type: typed by its caller (arrays).
        if (made == Made::kOk && xsdType[0] != '\0')
            made = set_type(s, node, xsdType);
    }
    if (made == Made::kOk)
        return node;
    noMemory = made == Made::kNoMemory;
    xmlUnlinkNode(node);
    xmlFreeNode(node);
    return nullptr;
}

// The failure of new_element: the module's memory code when a copy could
// not be made, libxml2's otherwise.
CamRetCode element_failure(CamSession* s, bool noMemory)
{
    if (noMemory)
        return memory_failure(s);
    return xml_failure(s, "xmlNewChild for new param node returns NULL");
}

// Adds one parameter element under the command: its name (or "c-CAM<n>"),
// its type and text, or nil. The counter moves on once it is made.
CamRetCode add_param(CamSession* s, const char* name, const char* xsdType, const char* text,
                     size_t len, xmlNodePtr* out = nullptr)
{
    CamRetCode rc = ensure_command(s);
    if (rc != ZEL_CAM_RC_OK)
        return rc;
    char defaultName[32];
    if (name == nullptr) {
        snprintf(defaultName, sizeof defaultName, "c-CAM%d", s->paramCounter);
        name = defaultName;
    }
    bool noMemory;
    xmlNodePtr node = new_element(s, s->command, name, xsdType, text, len, noMemory);
    if (node == nullptr)
        return element_failure(s, noMemory);
    s->paramCounter++;
    if (out != nullptr)
        *out = node;
    return cam_set_last(s, ZEL_CAM_RC_OK);
}

CamRetCode add_nil(CamSession* s, const char* name)
{
    return add_param(s, name, nullptr, nullptr, 0);
}

// Gives an array element its soapenc:arrayType and xsi:type attributes.
Made mark_array(CamSession* s, xmlNodePtr node, const char* bracketed)
{
    char value[64];
    snprintf(value, sizeof value, "xsd:%s", bracketed);
    Made made = new_prop(node, s->nsSoapenc, "arrayType", value);
    return made != Made::kOk ? made : new_prop(node, s->nsXsi, "type", "soapenc:Array");
}

// The decimal text "%d" and "%lld" write (no locale has a say in either),
// without the formatter's cost on a table's many cells: two digits at a
// time from a table, in 32-bit pieces of at most eight digits.
constexpr char kPairs[] = "00010203040506070809101112131415161718192021222324"
                          "25262728293031323334353637383940414243444546474849"
                          "50515253545556575859606162636465666768697071727374"
                          "75767778798081828384858687888990919293949596979899";

// Exactly four or eight digits of v, leading zeros included.
void four_digits(char* p, uint32_t v)
{
    memcpy(p, kPairs + 2 * (v / 100), 2);
    memcpy(p + 2, kPairs + 2 * (v % 100), 2);
}

void eight_digits(char* p, uint32_t v)
{
    four_digits(p, v / 10000);
    four_digits(p + 4, v % 10000);
}

// The digits of v (below 10^8) without leading zeros; returns their end.
char* small_digits(char* p, uint32_t v)
{
    if (v < 100) {
        if (v < 10) {
            *p = (char)('0' + v);
            return p + 1;
        }
        memcpy(p, kPairs + 2 * v, 2);
        return p + 2;
    }
    if (v < 10000) {
        if (v < 1000) {
            *p = (char)('0' + v / 100);
            memcpy(p + 1, kPairs + 2 * (v % 100), 2);
            return p + 3;
        }
        four_digits(p, v);
        return p + 4;
    }
    p = small_digits(p, v / 10000);
    four_digits(p, v % 10000);
    return p + 4;
}

constexpr size_t kIntegerRoom = 20; // "-9223372036854775808"

// Writes v at p (kIntegerRoom bytes at most); returns the end.
char* integer_text(char* p, int64_t v)
{
    uint64_t u = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
    if (v < 0)
        *p++ = '-';
    if (u < 100000000)
        return small_digits(p, (uint32_t)u);
    if (u < 10000000000000000) {
        p = small_digits(p, (uint32_t)(u / 100000000));
    } else {
        p = small_digits(p, (uint32_t)(u / 10000000000000000));
        eight_digits(p, (uint32_t)(u / 100000000 % 100000000));
        p += 8;
    }
    eight_digits(p, (uint32_t)(u % 100000000));
    return p + 8;
}

void append_integer(std::string& out, int64_t v)
{
    char b[kIntegerRoom];
    out.append(b, (size_t)(integer_text(b, v) - b));
}

void append_int(std::string& out, int32_t v) { append_integer(out, v); }

void append_long(std::string& out, int64_t v) { append_integer(out, v); }

void append_double(std::string& out, double v)
{
    char b[128];
    int n = cam_format_double(b, sizeof b, v);
    if (n >= 0 && (size_t)n < sizeof b) {
        out.append(b, (size_t)n);
        return;
    }
    // Large magnitudes: "%f" writes every integer digit.
    std::string big((size_t)n + 1, '\0');
    cam_format_double(big.data(), big.size(), v);
    out.append(big.data(), (size_t)n);
}

// The names joined by TAB; an unnamed column contributes an empty name.
template <class Get>
std::string join_names(int32_t count, Get name)
{
    std::string out;
    for (int32_t i = 0; i < count; ++i) {
        if (i > 0)
            out.push_back('\t');
        if (const char* n = name(i))
            out.append(n);
    }
    return out;
}

// The text of one table column: every line's cell, TAB-joined, a lone
// newline for an unset cell, escaped. False for a type without a text form.
bool column_text(const CamArrayColumn& col, uint32_t lines, CamTableText& out)
{
    auto cell = [&](uint32_t line) -> const void* {
        if (col.elements == nullptr || line >= col.nbElements)
            return nullptr;
        return col.elements[line];
    };
    switch (col.type) {
    case CAM_TYPE_INT: case CAM_TYPE_STRING: case CAM_TYPE_DOUBLE:
    case CAM_TYPE_LONG: case CAM_TYPE_BOOLEAN:
        break;
    default:
        return false;
    }
    for (uint32_t l = 0; l < lines; ++l) {
        if (l > 0)
            out.put('\t');
        const void* c = cell(l);
        switch (col.type) {
        case CAM_TYPE_INT: {
            int32_t v = c ? *static_cast<const int32_t*>(c) : CAM_UNSET_INT;
            if (v == CAM_UNSET_INT)
                out.put('\n');
            else
                out.integer(v);
            break;
        }
        case CAM_TYPE_DOUBLE: {
            double v = c ? *static_cast<const double*>(c) : CAM_UNSET_DOUBLE;
            if (v == CAM_UNSET_DOUBLE)
                out.put('\n');
            else
                out.real(v);
            break;
        }
        case CAM_TYPE_LONG: {
            int64_t v = c ? *static_cast<const int64_t*>(c) : CAM_UNSET_LONG;
            if (v == CAM_UNSET_LONG)
                out.put('\n');
            else
                out.integer(v);
            break;
        }
        case CAM_TYPE_BOOLEAN: {
            int32_t v = c ? *static_cast<const int32_t*>(c) : CAM_UNSET_BOOL;
            out.put(v == 1 ? '1' : v == 0 ? '0' : '\n');
            break;
        }
        default: // text
            if (c == nullptr)
                out.put('\n');
            else
                out.escaped(static_cast<const char*>(c));
            break;
        }
    }
    return true;
}

} // namespace

void cam_discard_request(CamSession* s)
{
    if (s->requestDoc != nullptr)
        xmlFreeDoc(s->requestDoc);
    s->requestDoc = nullptr;
    s->command = nullptr;
    s->nsXsi = s->nsSoapenc = s->nsXsd = nullptr;
}

namespace {

// Makes room for n more bytes and the final zero in the session's output
// buffer, which doubles as it grows and is kept from one request to the
// next (fresh pages are what costs most).
bool reserve(CamSession* s, size_t n)
{
    if (n > SIZE_MAX / 4 || s->outLen > SIZE_MAX / 4)
        return false;
    if (s->outLen + n + 1 <= s->outCap)
        return true;
    size_t cap = s->outCap ? s->outCap : 16384;
    while (cap < s->outLen + n + 1)
        cap *= 2;
    auto* d = static_cast<char*>(realloc(s->outBuf, cap));
    if (d == nullptr)
        return false;
    s->outBuf = d;
    s->outCap = cap;
    return true;
}

int sink_write(void* ctx, const char* buf, int n)
{
    auto* s = static_cast<CamSession*>(ctx);
    if (n < 0 || !reserve(s, (size_t)n))
        return -1;
    memcpy(s->outBuf + s->outLen, buf, (size_t)n);
    s->outLen += (size_t)n;
    return n;
}

// ---- The request's text, written straight from the document --------------
//
// The documents built here hold elements, text nodes, properties with a
// text value and namespace declarations. They are written as libxml2's
// serializer writes a document declared UTF-8 without formatting (the
// declaration, start tags with declarations then properties, "<x/>" for an
// element without children, text escaped for "&", "<", ">" and CR,
// property values also for quotes, TAB and LF, a newline after the root),
// byte for byte, without its buffers and its per-byte escaping. Anything
// else in a document gives false, and libxml2's serializer writes it.

enum : unsigned char { kPlain = 0, kText = 1, kAttr = 2 };

struct Escapes {
    unsigned char of[256] = {};
    constexpr Escapes()
    {
        for (unsigned char c : {'&', '<', '>', '\r'})
            of[c] = kText | kAttr;
        for (unsigned char c : {'"', '\n', '\t'})
            of[c] = kAttr;
    }
};
constexpr Escapes kEscapes;

const char* escape_of(unsigned char c)
{
    switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '\r': return "&#13;";
    case '"': return "&quot;";
    case '\n': return "&#10;";
    default: return "&#9;";
    }
}

struct Writer {
    CamSession* s;
    bool ok = true;

    void put(const char* b, size_t n)
    {
        if (!ok || n == 0)
            return;
        if (!reserve(s, n)) {
            ok = false;
            return;
        }
        memcpy(s->outBuf + s->outLen, b, n);
        s->outLen += n;
    }
    // A missing name or text writes nothing, as in libxml2's serializer.
    void put(const char* z)
    {
        if (z != nullptr)
            put(z, strlen(z));
    }
    void put(const xmlChar* z) { put(reinterpret_cast<const char*>(z)); }
    // A name with its namespace prefix, if it has one ("prefix:name").
    void qname(xmlNsPtr ns, const xmlChar* name)
    {
        if (ns != nullptr && ns->prefix != nullptr) {
            put(ns->prefix);
            put(":", 1);
        }
        put(name);
    }

    // Escaped as the kind asks (kText or kAttr); runs without a byte to
    // escape are copied whole.
    void escaped(const xmlChar* text, unsigned char kind)
    {
        const auto* p = reinterpret_cast<const unsigned char*>(text);
        while (ok) {
            const unsigned char* run = p;
            if (kind == kText)
                p += strcspn(reinterpret_cast<const char*>(p), "&<>\r");
            else
                while (*p != 0 && (kEscapes.of[*p] & kind) == 0)
                    ++p;
            put(reinterpret_cast<const char*>(run), (size_t)(p - run));
            if (*p == 0)
                return;
            put(escape_of(*p));
            ++p;
        }
    }
};

bool plain_text_node(xmlNodePtr n)
{
    return n->type == XML_TEXT_NODE && n->name == xmlStringText;
}

// A property value the writer can write as libxml2 does: absent, or one
// text node of ASCII bytes.
bool writable_value(xmlAttrPtr a)
{
    if (a->type != XML_ATTRIBUTE_NODE)
        return false;
    xmlNodePtr v = a->children;
    if (v == nullptr)
        return true;
    if (v->next != nullptr || !plain_text_node(v))
        return false;
    for (const xmlChar* c = v->content; c != nullptr && *c != 0; ++c)
        if (*c >= 0x80)
            return false;
    return true;
}

bool write_element(Writer& w, xmlNodePtr n, int depth)
{
    if (depth > 64)
        return false;
    w.put("<", 1);
    w.qname(n->ns, n->name);
    for (xmlNsPtr ns = n->nsDef; ns != nullptr; ns = ns->next) {
        if (ns->type != XML_LOCAL_NAMESPACE || ns->href == nullptr ||
            strchr(reinterpret_cast<const char*>(ns->href), '"') != nullptr ||
            (ns->prefix != nullptr && xmlStrEqual(ns->prefix, X("xml"))))
            return false;
        if (ns->prefix != nullptr) {
            w.put(" xmlns:", 7);
            w.put(ns->prefix);
        } else {
            w.put(" xmlns", 6);
        }
        w.put("=\"", 2);
        w.put(ns->href);
        w.put("\"", 1);
    }
    for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next) {
        if (!writable_value(a))
            return false;
        w.put(" ", 1);
        w.qname(a->ns, a->name);
        w.put("=\"", 2);
        if (a->children != nullptr && a->children->content != nullptr)
            w.escaped(a->children->content, kAttr);
        w.put("\"", 1);
    }
    if (n->children == nullptr) {
        w.put("/>", 2);
        return true;
    }
    w.put(">", 1);
    for (xmlNodePtr c = n->children; c != nullptr; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) {
            if (!write_element(w, c, depth + 1))
                return false;
        } else if (plain_text_node(c)) {
            if (c->content != nullptr)
                w.escaped(c->content, kText);
        } else if (c->type == XML_TEXT_NODE && c->name == xmlStringTextNoenc) {
            w.put(c->content); // escaped when it was made
        } else {
            return false;
        }
    }
    w.put("</", 2);
    w.qname(n->ns, n->name);
    w.put(">", 1);
    return true;
}

} // namespace

// ---- Table column texts ---------------------------------------------------

char* CamTableText::grow(size_t n)
{
    if (!ok_ || n > SIZE_MAX / 4 || len_ > SIZE_MAX / 4) {
        ok_ = false;
        return nullptr;
    }
    size_t cap = s_->tableTextCap ? s_->tableTextCap : 16384;
    while (cap - len_ <= n)
        cap *= 2;
    auto* d = static_cast<char*>(realloc(s_->tableText, cap));
    if (d == nullptr) {
        ok_ = false;
        return nullptr;
    }
    s_->tableText = d;
    s_->tableTextCap = cap;
    return d + len_;
}

void CamTableText::put(const char* b, size_t n)
{
    if (n == 0)
        return;
    if (char* p = room(n)) {
        memcpy(p, b, n);
        len_ += n;
    }
}

void CamTableText::integer(int64_t v)
{
    if (char* p = room(kIntegerRoom))
        len_ += (size_t)(integer_text(p, v) - p);
}

void CamTableText::real(double v)
{
    std::string t;
    append_double(t, v);
    put(t.data(), t.size());
}

namespace {

// What a byte of a cell asks for: escaping in any text, a look in a path
// cell (TAB, bytes 1 and 2).
enum : unsigned char { kCellPlain = 0, kCellEscape = 1, kCellPath = 2 };

struct CellClasses {
    unsigned char of[256] = {};
    constexpr CellClasses()
    {
        for (unsigned char c : {'&', '<', '>', '\r'})
            of[c] = kCellEscape;
        for (unsigned char c : {'\t', '\1', '\2'})
            of[c] = kCellPath;
    }
};
constexpr CellClasses kCellClasses;

#ifdef __SSE2__
// The bytes of 16 that may ask for something: at most 13 (TAB, CR, 1, 2 and
// a few plain ones), "&", "<" and ">" (0x3C and 0x3E: 0x3E once bit 1 is
// set).
unsigned maybe_special(__m128i x)
{
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(13)), x);
    const __m128i amp = _mm_cmpeq_epi8(x, _mm_set1_epi8('&'));
    const __m128i angle = _mm_cmpeq_epi8(_mm_or_si128(x, _mm_set1_epi8(2)), _mm_set1_epi8('>'));
    return (unsigned)_mm_movemask_epi8(_mm_or_si128(low, _mm_or_si128(amp, angle)));
}
#endif

} // namespace

// Text is scanned 16 bytes at a time, each block stored whole and the
// output then moved by its plain part (the last bytes from the 16 that end
// the piece, or a padded copy). Room is asked for a piece of the text at a
// time: its longest form (5 bytes a byte) and a block's store, so that a
// long text does not ask for five times its size.
bool CamTableText::cell(const char* text, bool path)
{
    constexpr size_t kPiece = 16384;
    const auto* const first = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* const end = first + strlen(text);
    const unsigned char* p = first;
    while (p < end) {
        const unsigned char* const stop = (size_t)(end - p) > kPiece ? p + kPiece : end;
        char* o = room((size_t)(stop - p) * 5 + 16);
        if (o == nullptr)
            return true;
        char* const start = o;
        for (;;) {
#ifdef __SSE2__
            const size_t left = (size_t)(stop - p);
            if (left == 0)
                break;
            __m128i x;
            unsigned m;
            size_t step = 16;
            if (left >= 16) {
                x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                m = maybe_special(x);
            } else {
                alignas(16) unsigned char last[32] = {};
                if (stop - first >= 16) {
                    _mm_store_si128(reinterpret_cast<__m128i*>(last),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(stop - 16)));
                    x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last + 16 - left));
                } else {
                    memcpy(last, p, left);
                    x = _mm_load_si128(reinterpret_cast<const __m128i*>(last));
                }
                m = maybe_special(x) & ((1u << left) - 1);
                step = left;
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), x);
            if (m == 0) {
                p += step;
                o += step;
                continue;
            }
            const unsigned k = (unsigned)__builtin_ctz(m);
            p += k;
            o += k;
#else
            if (p == stop)
                break;
#endif
            const unsigned char b = *p++;
            const unsigned char c = kCellClasses.of[b];
            if (c == kCellEscape) {
                switch (b) {
                case '&': memcpy(o, "&amp;", 5); o += 5; break;
                case '<': memcpy(o, "&lt;", 4); o += 4; break;
                case '>': memcpy(o, "&gt;", 4); o += 4; break;
                default: memcpy(o, "&#13;", 5); o += 5; break;
                }
            } else if (c == kCellPath && path) {
                if (b == '\t')
                    return false;
                // The next byte of the text, whatever piece it lies in.
                if (p == end || *p == '/' || *p == '\\') {
                    *o++ = (char)0xC2;
                    *o++ = (char)(b == 1 ? 0xAC : 0xB7);
                } else {
                    *o++ = (char)b;
                }
            } else {
                *o++ = (char)b;
            }
        }
        len_ += (size_t)(o - start);
    }
    return true;
}

namespace {

// The cells of a record column, member(r) giving row r's member.
template <class Member>
bool record_cells(CamTableText& out, Member member, uint32_t count, uint8_t kind, bool narrowed,
                  uint32_t* tabRow)
{
    if (count == 0)
        return true;
    if (kind == CAM_KIND_STRING) {
        for (uint32_t r = 0; r < count; ++r) {
            if (r > 0)
                out.put('\t');
            const char* t;
            memcpy(&t, member(r), sizeof t);
            if (t == nullptr) {
                out.put('\n');
            } else if (!out.path_cell(t)) {
                *tabRow = r;
                return false;
            }
        }
        return true;
    }
    // Numbers: room for every cell at once.
    char* const start = out.room((size_t)count * (kIntegerRoom + 1));
    if (start == nullptr)
        return true;
    char* o = start;
    for (uint32_t r = 0; r < count; ++r) {
        if (r > 0)
            *o++ = '\t';
        const char* m = member(r);
        if (kind == CAM_KIND_INT64) {
            int64_t v;
            memcpy(&v, m, 8);
            // A value narrowed to an int column is unset as the int is.
            if (v == CAM_UNSET_LONG || (narrowed && v == CAM_UNSET_INT))
                *o++ = '\n';
            else
                o = integer_text(o, v);
        } else {
            int32_t v;
            memcpy(&v, m, 4);
            if (kind == CAM_KIND_BOOL32)
                *o++ = v == 1 ? '1' : v == 0 ? '0' : '\n';
            else if (v == CAM_UNSET_INT)
                *o++ = '\n';
            else
                o = integer_text(o, v);
        }
    }
    out.wrote((size_t)(o - start));
    return true;
}

} // namespace

bool CamTableText::record_column(const void* records, int32_t pointers, size_t stride,
                                 uint32_t count, size_t offset, uint8_t kind, bool narrowed,
                                 uint32_t* tabRow)
{
    if (pointers) {
        const auto* recs = static_cast<const char* const*>(records);
        return record_cells(
            *this, [&](uint32_t r) { return recs[r] + offset; }, count, kind, narrowed, tabRow);
    }
    // The address of a row's field is made only for a row that exists: an
    // empty table may come without records at all.
    const char* base = static_cast<const char*>(records);
    return record_cells(
        *this, [&](uint32_t r) { return base + (size_t)r * stride + offset; }, count, kind, narrowed,
        tabRow);
}

bool cam_write_request_text(CamSession* s, xmlDocPtr doc)
{
    s->outLen = 0;
    if (!xmlStrEqual(doc->version, X("1.0")) || !xmlStrEqual(doc->encoding, X("UTF-8")) ||
        doc->standalone != -1 || doc->intSubset != nullptr || doc->extSubset != nullptr)
        return false;
    Writer w{s};
    w.put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    for (xmlNodePtr n = doc->children; n != nullptr; n = n->next) {
        if (n->type != XML_ELEMENT_NODE || !write_element(w, n, 0))
            return false;
        w.put("\n", 1);
    }
    return w.ok;
}

// The bytes xmlDocDumpMemoryEnc(doc, ..., "UTF-8") gives, written straight
// into the session's output buffer: the document is declared UTF-8 and kept
// in it, so no character converter runs (libxml2's converter path shrinks
// its buffer chunk by chunk, which is quadratic on large texts). The
// documents built here are written by the writer above; libxml2's
// serializer writes any other.
int cam_serialize_request(CamSession* s, char** text, int64_t* len)
{
    *text = nullptr;
    *len = 0;
    if (s->requestDoc == nullptr)
        return -1;
    if (!cam_write_request_text(s, s->requestDoc)) {
        s->outLen = 0;
        xmlSaveCtxtPtr ctxt = xmlSaveToIO(sink_write, nullptr, s, nullptr, 0);
        if (ctxt == nullptr)
            return -1;
        long rc = xmlSaveDoc(ctxt, s->requestDoc);
        if (xmlSaveClose(ctxt) < 0 || rc < 0 || s->outBuf == nullptr)
            return -1;
    }
    s->outBuf[s->outLen] = '\0';
    *text = s->outBuf;
    *len = (int64_t)s->outLen;
    return 0;
}

extern "C" ZEL_EXPORT CamRetCode cam_new_envelope(CamSession* s, void** bodyOut)
{
    if (s == nullptr) {
        cam_log_message(nullptr, 0, CAM_SRC, __LINE__, CAM_LOG_ERROR, "Module not initialized");
        return ZEL_CAM_RC_ERR_PERM;
    }
    if (bodyOut != nullptr)
        *bodyOut = nullptr;
    cam_discard_request(s);
    s->requestDoc = xmlNewDoc(X("1.0"));
    if (s->requestDoc == nullptr)
        return xml_failure(s, "xmlNewDoc returns NULL");
    // Written as UTF-8 (cam_serialize_request).
    if ((s->requestDoc->encoding = xmlStrdup(X("UTF-8"))) == nullptr)
        return memory_failure(s);
    Made made;
    xmlNodePtr root = named_node(s->requestDoc, "soap:Envelope", made);
    if (made == Made::kNoMemory)
        return memory_failure(s);
    if (root == nullptr)
        return xml_failure(s, "xmlNewNode (root_node) returns NULL");
    xmlDocSetRootElement(s->requestDoc, root);
    const struct {
        xmlNsPtr* keep;
        const char* href;
        const char* prefix;
        const char* message;
    } spaces[] = {{&s->nsXsi, kNsXsi, "xsi", "xmlNewNs (xsi) returns NULL"},
                  {&s->nsSoapenc, kNsSoapenc, "soapenc", "xmlNewNs (soapenc) returns NULL"},
                  {&s->nsXsd, kNsXsd, "xsd", "xmlNewNs (xsd) returns NULL"},
                  {nullptr, kNsSoap, "soap", "xmlNewNs (soap) returns NULL"}};
    for (const auto& sp : spaces) {
        xmlNsPtr ns = new_ns(root, sp.href, sp.prefix, made);
        if (made == Made::kNoMemory)
            return memory_failure(s);
        if (ns == nullptr)
            return xml_failure(s, sp.message);
        if (sp.keep != nullptr)
            *sp.keep = ns;
    }
    xmlNodePtr body = named_node(s->requestDoc, "soap:Body", made);
    if (made == Made::kNoMemory)
        return memory_failure(s);
    if (body == nullptr || xmlAddChild(root, body) == nullptr) {
        xmlFreeNode(body);
        return xml_failure(s, "xmlNewChild for body node returns NULL");
    }
    if (bodyOut != nullptr)
        *bodyOut = body;
    return cam_set_last(s, ZEL_CAM_RC_OK);
}

extern "C" ZEL_EXPORT CamRetCode cam_add_command(CamSession* s, const char* name)
{
    CAM_CHECK_SESSION(s, ZEL_CAM_RC_ERR_PERM);
    if (s->command != nullptr)
        return cam_rename_command(s, name);
    void* body = nullptr;
    CamRetCode rc = cam_new_envelope(s, &body);
    if (rc != ZEL_CAM_RC_OK)
        return rc;
    Made made = Made::kFailed;
    xmlNodePtr node = name ? named_node(s->requestDoc, name, made) : nullptr;
    if (node != nullptr && xmlAddChild(static_cast<xmlNodePtr>(body), node) == nullptr) {
        xmlFreeNode(node);
        node = nullptr;
    }
    // The urn is declared with a prefix of length zero, not as a default
    // namespace; the element itself stays outside it.
    if (node != nullptr)
        new_ns(node, s->urn, "", made);
    if (made == Made::kNoMemory)
        return memory_failure(s);
    if (made != Made::kOk)
        return xml_failure(s, "xmlNewChild for new command node returns NULL");
    s->command = node;
    return cam_set_last(s, ZEL_CAM_RC_OK);
}

extern "C" ZEL_EXPORT CamRetCode cam_rename_command(CamSession* s, const char* name)
{
    CAM_CHECK_SESSION(s, ZEL_CAM_RC_ERR_PERM);
    if (s->command == nullptr)
        return cam_add_command(s, name);
    if (name == nullptr)
        return xml_failure(s, "xmlNewChild for new command node returns NULL");
    xmlNodeSetName(s->command, X(name));
    if (s->command->name == nullptr) {
        // The copy of the name failed: a request without a command name
        // cannot go out, so it is dropped.
        cam_discard_request(s);
        return memory_failure(s);
    }
    return cam_set_last(s, ZEL_CAM_RC_OK);
}

extern "C" ZEL_EXPORT CamRetCode cam_add_int_parameter(CamSession* s, int32_t value,
                                                       const char* name)
{
    CAM_CHECK_SESSION(s, ZEL_CAM_RC_ERR_PERM);
    if (value == CAM_UNSET_INT)
        return add_nil(s, name);
    char b[16];
    int n = snprintf(b, sizeof b, "%d", value);
    return add_param(s, name, "int", b, (size_t)n);
}

extern "C" ZEL_EXPORT CamRetCode cam_add_long_parameter(CamSession* s, int64_t value,
                                                        const char* name)
{
    CAM_CHECK_SESSION(s, ZEL_CAM_RC_ERR_PERM);
    if (value == CAM_UNSET_LONG)
        return add_nil(s, name);
    char b[32];
    int n = snprintf(b, sizeof b, "%" PRId64, value);
    return add_param(s, name, "long", b, (size_t)n);
}

extern "C" ZEL_EXPORT CamRetCode cam_add_u64_parameter(CamSession* s, uint64_t value,
                                                       const char* name)
{
    CAM_CHECK_SESSION(s, ZEL_CAM_RC_ERR_PERM);
    if (value == (uint64_t)CAM_UNSET_LONG)
        return add_nil(s, name);
    char b[32];
    int n = snprintf(b, sizeof b, "%" PRIu64, value);
    return add_param(s, name, "long", b, (size_t)n);
}

extern "C" ZEL_EXPORT CamRetCode cam_add_double_parameter(CamSession* s, double value,
                                                          const char* name)
{
    CAM_CHECK_SESSION(s, ZEL_CAM_RC_ERR_PERM);
    if (value == CAM_UNSET_DOUBLE)
        return add_nil(s, name);
    std::string text;
    append_double(text, value);
    return add_param(s, name, "double", text.data(), text.size());
}

extern "C" ZEL_EXPORT CamRetCode cam_add_boolean_parameter(CamSession* s, int32_t value,
                                                           const char* name)
{
    CAM_CHECK_SESSION(s, ZEL_CAM_RC_ERR_PERM);
    if ((value & 0xFFFF) == 0xFF81)
        return add_nil(s, name);
    return add_param(s, name, "boolean", value == 1 ? "1" : "0", 1);
}

extern "C" ZEL_EXPORT CamRetCode cam_add_string_parameter(CamSession* s, const char* value,
                                                          const char* name)
{
    CAM_CHECK_SESSION(s, ZEL_CAM_RC_ERR_PERM);
    if (value == nullptr)
        return add_nil(s, name);
    return add_param(s, name, "string", value, strlen(value));
}

extern "C" ZEL_EXPORT CamRetCode cam_add_parameter(CamSession* s, const void* value,
                                                   CamParamType type, const char* name)
{
    CAM_CHECK_SESSION(s, ZEL_CAM_RC_ERR_PERM);
    if (value == nullptr)
        type = CAM_TYPE_NULL;
    CamRetCode rc;
    switch (type) {
    case CAM_TYPE_INT:
        rc = cam_add_int_parameter(s, *static_cast<const int32_t*>(value), name);
        break;
    case CAM_TYPE_STRING:
        rc = cam_add_string_parameter(s, static_cast<const char*>(value), name);
        break;
    case CAM_TYPE_DOUBLE:
        rc = cam_add_double_parameter(s, *static_cast<const double*>(value), name);
        break;
    case CAM_TYPE_ARRAY:
        rc = cam_add_array_parameter(s, const_cast<CamArray*>(static_cast<const CamArray*>(value)));
        break;
    case CAM_TYPE_LONG:
        rc = cam_add_long_parameter(s, *static_cast<const int64_t*>(value), name);
        break;
    case CAM_TYPE_BOOLEAN:
        rc = cam_add_boolean_parameter(s, *static_cast<const int32_t*>(value), name);
        break;
    default:
        rc = cam_add_string_parameter(s, nullptr, name);
        break;
    }
    return cam_set_last(s, rc);
}

namespace {

// The array element and its items: item(i) gives the i-th text (null for an
// empty item).
template <class Item>
CamRetCode add_scalar_array(CamSession* s, const char* name, int64_t count, const char* itemType,
                            const char* bracketed, Item item)
{
    xmlNodePtr node = nullptr;
    CamRetCode rc = add_param(s, name, "", nullptr, 0, &node);
    if (rc != ZEL_CAM_RC_OK)
        return rc;
    std::string text;
    for (int64_t i = 0; i < count; ++i) {
        text.clear();
        item(i, text);
        bool noMemory;
        if (new_element(s, node, "item", itemType, text.data(), text.size(), noMemory) == nullptr)
            return element_failure(s, noMemory);
    }
    const Made marked = mark_array(s, node, bracketed);
    if (marked != Made::kOk)
        return element_failure(s, marked == Made::kNoMemory);
    return cam_set_last(s, ZEL_CAM_RC_OK);
}

} // namespace

extern "C" ZEL_EXPORT CamRetCode cam_add_int_array_parameter(CamSession* s, const int32_t* values,
                                                             int32_t count, const char* name)
{
    CAM_CHECK_SESSION(s, ZEL_CAM_RC_ERR_PERM);
    char bracketed[32];
    snprintf(bracketed, sizeof bracketed, "int[%i]", count);
    if (values == nullptr)
        count = 0;
    return add_scalar_array(s, name, count, "int", bracketed,
                            [&](int64_t i, std::string& t) { append_int(t, values[i]); });
}

extern "C" ZEL_EXPORT CamRetCode cam_add_long_array_parameter(CamSession* s, const int64_t* values,
                                                              int32_t count, const char* name)
{
    CAM_CHECK_SESSION(s, ZEL_CAM_RC_ERR_PERM);
    char bracketed[32];
    snprintf(bracketed, sizeof bracketed, "long[%i]", count);
    if (values == nullptr)
        count = 0;
    return add_scalar_array(s, name, count, "long", bracketed,
                            [&](int64_t i, std::string& t) { append_long(t, values[i]); });
}

extern "C" ZEL_EXPORT CamRetCode cam_add_string_array_parameter(CamSession* s,
                                                                const char* const* values,
                                                                uint32_t count, const char* name)
{
    CAM_CHECK_SESSION(s, ZEL_CAM_RC_ERR_PERM);
    char bracketed[32];
    snprintf(bracketed, sizeof bracketed, "string[%u]", count);
    int64_t n = values == nullptr ? 0 : (int64_t)count;
    return add_scalar_array(s, name, n, "string", bracketed, [&](int64_t i, std::string& t) {
        if (values[i] != nullptr)
            t.append(values[i]);
    });
}

extern "C" ZEL_EXPORT CamArray* cam_create_array(CamSession* s, uint32_t columns, uint32_t lines)
{
    CAM_CHECK_SESSION(s, nullptr);
    auto* table = static_cast<CamArray*>(cam_mem_alloc_request(s, sizeof(CamArray), 1));
    CamArrayColumn* cols = nullptr;
    bool ok = table != nullptr;
    if (ok && columns > 0) {
        cols = static_cast<CamArrayColumn*>(
            cam_mem_alloc_request(s, (uint64_t)columns * sizeof(CamArrayColumn), 1));
        ok = cols != nullptr;
        if (ok)
            memset(cols, 0, (size_t)columns * sizeof(CamArrayColumn));
        for (uint32_t c = 0; ok && c < columns; ++c) {
            cols[c].nbElements = lines;
            if (lines == 0)
                continue;
            size_t bytes = (size_t)lines * sizeof(void*);
            cols[c].elements = static_cast<void**>(cam_mem_alloc_request(s, bytes, 1));
            ok = cols[c].elements != nullptr;
            if (ok)
                memset(cols[c].elements, 0, bytes);
        }
    }
    if (!ok) {
        if (cols != nullptr) {
            for (uint32_t c = 0; c < columns; ++c)
                cam_mem_free_request(s, cols[c].elements);
            cam_mem_free_request(s, cols);
        }
        cam_mem_free_request(s, table);
        CAM_LOG(s, 2, CAM_LOG_ERROR, "Insuficient Memory !");
        cam_set_last(s, ZEL_CAM_RC_ERR_MEM);
        return nullptr;
    }
    table->nbColumns = columns;
    table->nbLines = lines;
    table->columns = cols;
    cam_set_last(s, ZEL_CAM_RC_OK);
    return table;
}

namespace {

// The cells of a table and their column names lie in the per-request pool,
// as the parts of a reply's tables do: a table of many lines would
// otherwise cost two allocations and a tracking entry per cell. They are
// the table's own copies, read when the table is sent and given up with
// the rest of the per-request memory.

// A per-request copy of a text cell in which a byte 1 or 2 that ends a
// path component (before '/', '\' or the end) becomes U+00AC or U+00B7.
// len is the text's length; plain says it holds no byte 1 or 2.
char* copy_text_cell(CamSession* s, const char* text, size_t len, bool plain)
{
    if (plain)
        return cam_pool_strndup(s, text, len);
    size_t room = len + 1;
    for (size_t i = 0; i < len; ++i)
        if (text[i] == 1 || text[i] == 2)
            ++room;
    auto* out = static_cast<char*>(cam_pool_alloc(s, room));
    if (out == nullptr)
        return nullptr;
    char* w = out;
    for (size_t i = 0; i < len; ++i) {
        char b = text[i], next = text[i + 1];
        if ((b == 1 || b == 2) && (next == '/' || next == '\\' || next == '\0')) {
            *w++ = (char)0xC2;
            *w++ = (char)(b == 1 ? 0xAC : 0xB7);
        } else {
            *w++ = b;
        }
    }
    *w = '\0';
    return out;
}

void* copy_bytes(CamSession* s, const void* value, size_t n)
{
    void* out = cam_pool_alloc(s, n);
    if (out != nullptr)
        memcpy(out, value, n);
    return out;
}

// The null cell: the lone newline in a text column. A numeric column is
// read 4 or 8 bytes at a time, so there it is the type's unset value (the
// same lone newline on the wire, and no read past a 2-byte block).
void* null_cell(CamSession* s, CamParamType type)
{
    switch (type) {
    case CAM_TYPE_INT: {
        int32_t v = CAM_UNSET_INT;
        return copy_bytes(s, &v, sizeof v);
    }
    case CAM_TYPE_BOOLEAN: {
        int32_t v = CAM_UNSET_BOOL;
        return copy_bytes(s, &v, sizeof v);
    }
    case CAM_TYPE_DOUBLE: {
        double v = CAM_UNSET_DOUBLE;
        return copy_bytes(s, &v, sizeof v);
    }
    case CAM_TYPE_LONG: {
        int64_t v = CAM_UNSET_LONG;
        return copy_bytes(s, &v, sizeof v);
    }
    default:
        return copy_bytes(s, CAM_NULL_CELL, sizeof CAM_NULL_CELL);
    }
}

} // namespace

extern "C" ZEL_EXPORT CamRetCode cam_arraySetColumn(CamSession* s, CamArray* table, int32_t count,
                                                    const void* const* values, const char* name,
                                                    CamParamType type, int32_t column)
{
    CAM_CHECK_SESSION(s, ZEL_CAM_RC_ERR_PERM);
    if (table == nullptr) {
        CAM_LOG(s, 2, CAM_LOG_ERROR, "the given array is a null pointer");
        return cam_set_last(s, ZEL_CAM_RC_ERR_PARAM);
    }
    if (column < 0 || (uint32_t)column >= table->nbColumns || table->columns == nullptr) {
        CAM_LOG(s, 2, CAM_LOG_ERROR,
                "the given column index (%i) is bigger than the given array's size(%i)", column,
                (int32_t)table->nbColumns);
        return cam_set_last(s, ZEL_CAM_RC_ERR_PARAM);
    }
    // A negative count would become a huge cell count.
    if (count < 0 || (uint32_t)count > table->nbLines) {
        CAM_LOG(s, 2, CAM_LOG_ERROR,
                "the given number of element (%i) is bigger than the given array's size(%i)",
                count, (int32_t)table->nbLines);
        return cam_set_last(s, ZEL_CAM_RC_ERR_PARAM);
    }
    CamArrayColumn& col = table->columns[column];
    col.name = nullptr;
    if (name != nullptr && (col.name = cam_pool_strndup(s, name, strlen(name))) == nullptr) {
        CAM_LOG(s, 1, CAM_LOG_ERROR, "Insuficient Memory !");
        return cam_set_last(s, ZEL_CAM_RC_ERR_MEM);
    }
    col.type = type;
    col.nbElements = (uint32_t)count;
    for (int32_t i = 0; i < count; ++i) {
        if ((uint32_t)type > CAM_TYPE_BOOLEAN || type == CAM_TYPE_ARRAY) {
            CAM_LOG(s, 2, CAM_LOG_ERROR, "Unsupported element type (%i)", (int32_t)type);
            return cam_set_last(s, ZEL_CAM_RC_ERR_PARAM);
        }
        const void* v = values ? values[i] : nullptr;
        void* cell;
        if (v == nullptr) {
            cell = null_cell(s, type);
        } else if (type == CAM_TYPE_STRING) {
            const char* text = static_cast<const char*>(v);
            // Cells are joined by TAB on the wire: a TAB would shift the
            // line's later cells.
            size_t len = strcspn(text, "\t\1\2");
            bool plain = text[len] == '\0';
            if (!plain) {
                if (strchr(text + len, '\t') != nullptr) {
                    CAM_LOG(s, 2, CAM_LOG_ERROR,
                            "the given element (%i) of column '%s' holds a TAB", i,
                            name ? name : "");
                    return cam_set_last(s, ZEL_CAM_RC_ERR_PARAM);
                }
                len += strlen(text + len);
            }
            cell = copy_text_cell(s, text, len, plain);
        } else if (type == CAM_TYPE_INT || type == CAM_TYPE_BOOLEAN) {
            cell = copy_bytes(s, v, 4);
        } else {
            cell = copy_bytes(s, v, 8);
        }
        if (cell == nullptr) {
            CAM_LOG(s, 1, CAM_LOG_ERROR, "Insuficient Memory !");
            return cam_set_last(s, ZEL_CAM_RC_ERR_MEM);
        }
        if (col.elements != nullptr)
            col.elements[i] = cell;
    }
    return cam_set_last(s, ZEL_CAM_RC_OK);
}

CamRetCode cam_add_table_text(CamSession* s, uint32_t columns, uint32_t lines,
                              const char* const* names, const size_t* ends)
{
    CamRetCode rc = ensure_command(s);
    if (rc != ZEL_CAM_RC_OK)
        return rc;
    if (columns > kMaxColumns)
        CAM_LOG(s, 10, CAM_LOG_INFORMATION, "input array has %i columns (more than %i)",
                (int32_t)columns, (int32_t)kMaxColumns);
    if (lines > kMaxLines)
        CAM_LOG(s, 10, CAM_LOG_INFORMATION, "input array has %i lines (more than %i)",
                (int32_t)lines, (int32_t)kMaxLines);
    bool noMemory;
    if (columns == 0) {
        if (new_element(s, s->command, "columns_name", nullptr, nullptr, 0, noMemory) == nullptr)
            return element_failure(s, noMemory);
        rc = cam_add_int_parameter(s, 0, "NB_LINES");
        if (rc != ZEL_CAM_RC_OK)
            return rc;
        s->paramCounter++;
        return cam_set_last(s, ZEL_CAM_RC_OK);
    }
    std::string joined = join_names((int32_t)columns, [&](int32_t i) { return names[i]; });
    if (new_element(s, s->command, "columns_name", "string", joined.data(), joined.size(),
                    noMemory) == nullptr)
        return element_failure(s, noMemory);
    rc = cam_add_int_parameter(s, (int32_t)lines, "NB_LINES");
    if (rc != ZEL_CAM_RC_OK)
        return rc;
    std::string renamed;
    size_t start = 0;
    for (uint32_t c = 0; c < columns; ++c) {
        const char* elementName = names[c] ? names[c] : "item";
        if (elementName[0] == '>' || elementName[0] == '<') {
            renamed = elementName;
            renamed[0] = renamed[0] == '>' ? 'G' : 'L';
            elementName = renamed.c_str();
        }
        xmlNodePtr node;
        if (ends[c] == CAM_TABLE_NIL_COLUMN) {
            node = new_element(s, s->command, elementName, nullptr, nullptr, 0, noMemory);
        } else {
            node = new_element(s, s->command, elementName, "string", s->tableText + start,
                               ends[c] - start, noMemory, true);
            start = ends[c];
        }
        if (node == nullptr)
            return element_failure(s, noMemory);
    }
    s->paramCounter++;
    return cam_set_last(s, ZEL_CAM_RC_OK);
}

extern "C" ZEL_EXPORT CamRetCode cam_add_array_parameter(CamSession* s, CamArray* table)
{
    CAM_CHECK_SESSION(s, ZEL_CAM_RC_ERR_PERM);
    if (table == nullptr || (table->nbColumns > 0 && table->columns == nullptr)) {
        CAM_LOG(s, 2, CAM_LOG_ERROR, "input array has no elements (an_array=NULL");
        return cam_set_last(s, ZEL_CAM_RC_ERR_PARAM);
    }
    const uint32_t columns = table->nbColumns;
    std::vector<const char*> names(columns);
    std::vector<size_t> ends(columns);
    CamTableText text(s);
    for (uint32_t c = 0; c < columns; ++c) {
        const CamArrayColumn& col = table->columns[c];
        names[c] = col.name;
        ends[c] = column_text(col, table->nbLines, text) ? text.size() : CAM_TABLE_NIL_COLUMN;
    }
    if (!text.ok())
        return memory_failure(s);
    CamRetCode rc = cam_add_table_text(s, columns, table->nbLines, names.data(), ends.data());
    // The table's own names carry the names as sent.
    for (uint32_t c = 0; c < columns; ++c) {
        char* name = table->columns[c].name;
        if (name != nullptr && (name[0] == '>' || name[0] == '<'))
            name[0] = name[0] == '>' ? 'G' : 'L';
    }
    return rc;
}

extern "C" ZEL_EXPORT CamRetCode cam_add_hash_array_parameter(CamSession* s,
                                                              const CamArrayColumn* entries,
                                                              int32_t count, const char* name)
{
    CAM_CHECK_SESSION(s, ZEL_CAM_RC_ERR_PERM);
    if (count <= 0 || entries == nullptr) {
        CAM_LOG(s, 2, CAM_LOG_ERROR, "input hash has no elements (nb_elements=0 or an_array=NULL");
        return cam_set_last(s, ZEL_CAM_RC_ERR_PARAM);
    }
    xmlNodePtr node = nullptr;
    CamRetCode rc = add_param(s, name, "", nullptr, 0, &node);
    if (rc != ZEL_CAM_RC_OK)
        return rc;
    char bracketed[32];
    snprintf(bracketed, sizeof bracketed, "anytype[%i]", count + 1);
    const Made marked = mark_array(s, node, bracketed);
    if (marked != Made::kOk)
        return element_failure(s, marked == Made::kNoMemory);
    std::string names = join_names(count, [&](int32_t i) { return entries[i].name; });
    bool noMemory;
    if (new_element(s, node, "columns_name", "string", names.data(), names.size(), noMemory) ==
        nullptr)
        return element_failure(s, noMemory);
    std::string text;
    for (int32_t i = 0; i < count; ++i) {
        const CamArrayColumn& e = entries[i];
        const void* v = e.elements;
        const char* entryName = e.name ? e.name : "item";
        const char* type = "string";
        text.clear();
        if (v == nullptr || e.type == CAM_TYPE_ARRAY) {
            type = nullptr;
        } else if (e.type == CAM_TYPE_INT) {
            append_int(text, *static_cast<const int32_t*>(v));
            type = "int";
        } else if (e.type == CAM_TYPE_DOUBLE) {
            append_double(text, *static_cast<const double*>(v));
            type = "double";
        } else if (e.type == CAM_TYPE_LONG) {
            append_long(text, *static_cast<const int64_t*>(v));
            type = "long";
        } else {
            text.append(static_cast<const char*>(v));
        }
        if (new_element(s, node, entryName, type, text.data(), text.size(), noMemory) == nullptr)
            return element_failure(s, noMemory);
    }
    // add_param counted the list once already.
    return cam_set_last(s, ZEL_CAM_RC_OK);
}

extern "C" ZEL_EXPORT CamRetCode cam_set_in_param(CamSession* s, void* record)
{
    CAM_CHECK_SESSION(s, ZEL_CAM_RC_ERR_PERM);
    s->inParam = record;
    return cam_set_last(s, ZEL_CAM_RC_OK);
}

// ---- Escaping -----------------------------------------------------------

extern "C" ZEL_EXPORT char* cam_str_replace(CamSession* s, const char* text, const char* needle,
                                            const char* replacement)
{
    CAM_CHECK_SESSION(s, nullptr);
    if (text == nullptr)
        return nullptr;
    if (needle == nullptr || needle[0] == '\0') {
        cam_set_last(s, ZEL_CAM_RC_OK);
        return const_cast<char*>(text);
    }
    const char ch = needle[0];
    const size_t rlen = replacement ? strlen(replacement) : 0;
    size_t len = 0, hits = 0;
    for (const char* p = text; *p; ++p, ++len)
        hits += *p == ch;
    cam_set_last(s, ZEL_CAM_RC_OK);
    if (hits == 0)
        return const_cast<char*>(text);
    // One pass: the result is sized once.
    auto* out = static_cast<char*>(cam_mem_alloc_request(s, len - hits + hits * rlen + 1, 1));
    if (out == nullptr) {
        CAM_LOG(s, 1, CAM_LOG_ERROR, "Insufficient memory");
        cam_set_last(s, ZEL_CAM_RC_ERR_MEM);
        return nullptr;
    }
    char* w = out;
    for (const char* p = text; *p; ++p) {
        if (*p == ch) {
            memcpy(w, replacement, rlen);
            w += rlen;
        } else {
            *w++ = *p;
        }
    }
    *w = '\0';
    return out;
}

extern "C" ZEL_EXPORT char* cam_xml_escape(CamSession* s, const char* text)
{
    CAM_CHECK_SESSION(s, nullptr);
    if (text == nullptr)
        return nullptr;
    char* a = cam_str_replace(s, text, "&", "&amp;");
    if (a == nullptr)
        return nullptr;
    char* b = cam_str_replace(s, a, "\"", "&quot;");
    if (b != a && a != text)
        cam_mem_free_request(s, a);
    if (b == nullptr)
        return nullptr;
    char* c = cam_str_replace(s, b, "'", "&apos;");
    if (c != b && b != text)
        cam_mem_free_request(s, b);
    if (c == nullptr)
        return nullptr;
    cam_set_last(s, ZEL_CAM_RC_OK);
    return c;
}
