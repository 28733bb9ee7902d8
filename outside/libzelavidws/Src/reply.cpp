// The protocol's request documents and the reply reader (reply.h).
#include "reply.h"

#include <climits>
#include <cstring>
#include <initializer_list>
#include <memory>

#include <libxml/parser.h>
#include <libxml/tree.h>

namespace avidws {

namespace {

// Deleter for the parsed document, so readReply frees it with xmlFreeDoc on every return path,
// including each early refusal.
struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// True only for a node with no namespace whose name equals `name` exactly; a namespaced element
// with the same local name fails.
bool isName(const xmlNode* n, const char* name)
{
    return n->ns == nullptr && n->name != nullptr && std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

// True for a null pointer, an empty text, or one made only of spaces, tabs, carriage returns and
// newlines; this is what lets indentation sit between result elements.
bool blank(const xmlChar* s)
{
    for (; s != nullptr && *s; ++s)
        if (*s != ' ' && *s != '\t' && *s != '\r' && *s != '\n')
            return false;
    return true;
}

// The value of attribute `a` as text; false when it has a child that is
// not text (an entity reference).
bool attrText(const xmlAttr* a, std::string* out)
{
    out->clear();
    // libxml2 keeps an attribute's value as a chain of child nodes; the text pieces are joined in
    // order, and any other kind of child refuses the whole value.
    for (const xmlNode* c = a->children; c != nullptr; c = c->next) {
        if (c->type != XML_TEXT_NODE)
            return false;
        if (c->content != nullptr)
            out->append(reinterpret_cast<const char*>(c->content));
    }
    return true;
}

// The text of a result field: plain text within kMaxField bytes, else
// false with why.
bool fieldText(const xmlAttr* a, const char* name, std::string* text, std::string* why)
{
    if (!attrText(a, text)) {
        *why = std::string("attribute ") + name + " is not text";
        return false;
    }
    // The bound is in bytes of the joined UTF-8 text, not characters: a value of 1,025 bytes is
    // refused even if it has fewer characters.
    if (text->size() > kMaxField) {
        *why = std::string("attribute ") + name + " is over " + std::to_string(kMaxField) + " bytes";
        return false;
    }
    return true;
}

// At most ten digits, accumulated in 64 bits so nothing wraps: the largest, 9999999999, is then
// compared with UINT32_MAX (4294967295) and refused. A sign, a space or an empty text fails;
// leading zeros count towards the ten.
bool readRc(const std::string& text, uint32_t* rc)
{
    if (text.empty() || text.size() > 10)
        return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > UINT32_MAX)
        return false;
    *rc = static_cast<uint32_t>(v);
    return true;
}

// An attribute of a result element: name, whether it must be there and not
// empty, and where its text goes.
struct Field {
    const char* name;
    bool required;
    // Pointer to a std::string member of Reply, so readFields writes each attribute's text
    // straight into that member.
    std::string Reply::*target;
};

// Reads the attributes of `element` into the fields; every attribute must
// be one of them.
bool readFields(const xmlNode* element, const Field* fields, size_t count, Reply* out, std::string* why)
{
    // One flag per field, set when an attribute filled it, so the required check below can tell a
    // missing attribute from a present one.
    std::vector<bool> seen(count, false);
    for (const xmlAttr* a = element->properties; a != nullptr; a = a->next) {
        size_t i = 0;
        // Linear search over the fields; an attribute with a namespace never matches and so counts
        // as unknown.
        while (i < count && !(a->ns == nullptr && std::strcmp(reinterpret_cast<const char*>(a->name), fields[i].name) == 0))
            ++i;
        if (i == count) {
            *why = std::string("unknown attribute ") + reinterpret_cast<const char*>(a->name) + " on " +
                   reinterpret_cast<const char*>(element->name);
            return false;
        }
        std::string text;
        if (!fieldText(a, fields[i].name, &text, why))
            return false;
        seen[i] = true;
        out->*(fields[i].target) = std::move(text);
    }
    for (size_t i = 0; i < count; ++i) {
        // A required field must have been seen and be non-empty. For the workgroup element,
        // name="" is refused while host="" is accepted.
        if (fields[i].required && (!seen[i] || (out->*(fields[i].target)).empty())) {
            *why = std::string("attribute ") + fields[i].name + " missing or empty on " +
                   reinterpret_cast<const char*>(element->name);
            return false;
        }
    }
    return true;
}

// The result elements an operation's successful reply holds: one name,
// how many times (exactly), its fields.
struct Shape {
    // Matched with isName, so it must carry no namespace.
    const char* element;
    // The exact number of such elements a reply must hold; readReply refuses both fewer and more.
    size_t count;
    const Field* fields;
    size_t fieldCount;
};

const Field kWorkgroupFields[] = {
    {"name", true, &Reply::workgroupName},
    {"host", false, &Reply::hostName},
};

// Only CheckLocalHost has a shape; every other operation gets an empty one with count 0. readReply
// calls this only for CheckLocalHost, the others going through readItems.
Shape shapeOf(Op op)
{
    switch (op) {
    case Op::CheckLocalHost:
        // The element count is 2, from the array's size divided by one entry's size.
        return {"workgroup", 1, kWorkgroupFields, sizeof kWorkgroupFields / sizeof kWorkgroupFields[0]};
    default:
        break;
    }
    return {"", 0, nullptr, 0};
}

// Sets the reason and returns false, so callers can write `return refuse(why, ...)` in one line.
bool refuse(std::string* why, const char* text)
{
    *why = text;
    return false;
}

} // namespace

// The name is both sent in the request's op attribute and compared with the op attribute of the
// reply, so the two must stay identical.
const char* opName(Op op)
{
    switch (op) {
    case Op::CheckLocalHost:
        return "CheckLocalHost";
    case Op::GetProfile:
        return "GetProfile";
    case Op::JobUsingProfile:
        return "JobUsingProfile";
    case Op::GetAttributes:
        return "GetAttributes";
    case Op::FindRelatives:
        return "FindRelatives";
    case Op::GetFileDetails:
        return "GetFileDetails";
    case Op::SetAttributes:
        return "SetAttributes";
    case Op::GetReservations:
        return "GetReservations";
    case Op::DeleteAsset:
        return "DeleteAsset";
    }
    // Reached only for a value outside the listed enumerators.
    return "?";
}

namespace {

// Each pair becomes ` name="value"`. Only values are escaped, byte by byte; bytes from 0x80 upward
// pass unchanged, so UTF-8 sequences stay whole.
void appendAttributes(std::string& out, const std::vector<std::pair<std::string, std::string>>& args)
{
    for (const auto& [name, value] : args) {
        out += ' ';
        out += name;
        out += "=\"";
        for (unsigned char c : value) {
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            // Tab, newline and carriage return go as character references because XML
            // attribute-value normalisation would turn literal ones into spaces for the reader:
            // "a\tb" is sent as a&#9;b.
            case '\t': out += "&#9;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            default: out += static_cast<char>(c);
            }
        }
        out += '"';
    }
}

} // namespace

std::string requestBody(Op op, const std::vector<std::pair<std::string, std::string>>& args)
{
    // No items, so the document's root closes itself.
    return requestBody(op, args, {});
}

std::string requestBody(Op op, const std::vector<std::pair<std::string, std::string>>& args,
                        const std::vector<RequestItem>& items)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<avidws op=\"";
    out += opName(op);
    out += '"';
    appendAttributes(out, args);
    // With no items the root is self-closing, e.g. <avidws op="GetProfile" workgroup="W"/> for
    // args {{"workgroup","W"}}.
    if (items.empty())
        return out + "/>\n";
    out += ">\n";
    // Each item is one self-closing child line, indented by a space, in the order given.
    for (const RequestItem& item : items) {
        out += " <";
        out += item.element;
        appendAttributes(out, item.args);
        out += "/>\n";
    }
    return out + "</avidws>\n";
}

namespace {

// The attributes of a result element by name; false (with why) for an
// attribute not in `known`, one that is not text, one over the bound, or
// a `required` one missing.
bool elementAttributes(const xmlNode* e, std::initializer_list<const char*> known,
                       std::initializer_list<const char*> required, std::vector<std::pair<std::string, std::string>>& out,
                       std::string* why)
{
    out.clear();
    for (const xmlAttr* a = e->properties; a != nullptr; a = a->next) {
        const char* name = reinterpret_cast<const char*>(a->name);
        // A namespaced attribute is treated as unknown, whatever its local name.
        bool ok = a->ns == nullptr;
        if (ok) {
            ok = false;
            for (const char* k : known)
                ok = ok || std::strcmp(k, name) == 0;
        }
        if (!ok) {
            *why = std::string("unknown attribute ") + name + " on " + reinterpret_cast<const char*>(e->name);
            return false;
        }
        // A name already collected is refused as a repeat, checked before its text is read.
        for (const auto& seen : out)
            if (seen.first == name) {
                *why = std::string("attribute ") + name + " twice";
                return false;
            }
        std::string text;
        if (!fieldText(a, name, &text, why))
            return false;
        out.emplace_back(name, std::move(text));
    }
    // Presence only: an empty value passes here, and callers check emptiness where a field must
    // have content.
    for (const char* r : required) {
        bool present = false;
        for (const auto& seen : out)
            present = present || seen.first == r;
        if (!present) {
            *why = std::string("attribute ") + r + " missing on " + reinterpret_cast<const char*>(e->name);
            return false;
        }
    }
    return true;
}

// An absent attribute and an empty one both give "", so optional fields read as empty when
// missing.
std::string valueOf(const std::vector<std::pair<std::string, std::string>>& attrs, const char* name)
{
    for (const auto& a : attrs)
        if (a.first == name)
            return a.second;
    return std::string();
}

// Decimal digits that fit `max`; false otherwise (an empty text too).
bool readNumber(const std::string& text, uint64_t max, uint64_t* v)
{
    // Nineteen digits at most: the largest, 9999999999999999999, is below 2^64
    // (18446744073709551615), so the accumulation cannot wrap before the comparison with `max`. *v
    // is written even when false is returned.
    if (text.empty() || text.size() > 19)
        return false;
    *v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        *v = *v * 10 + static_cast<uint64_t>(c - '0');
    }
    return *v <= max;
}

// The element children of `parent`; false (with why) for text or any
// node that is not an element, a comment or a processing instruction.
bool elementChildren(const xmlNode* parent, std::vector<const xmlNode*>& out, std::string* why)
{
    out.clear();
    for (const xmlNode* c = parent->children; c != nullptr; c = c->next) {
        switch (c->type) {
        case XML_ELEMENT_NODE:
            // The cap is checked before each push, so the vector never grows past kMaxItems,
            // bounding memory before any stated count is compared.
            if (out.size() >= kMaxItems) {
                *why = "reply holds too many elements";
                return false;
            }
            out.push_back(c);
            break;
        case XML_TEXT_NODE:
            // Whitespace-only text between elements is indentation and is skipped; anything else
            // is refused.
            if (!blank(c->content)) {
                *why = "text in reply";
                return false;
            }
            break;
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
            break;
        // Any other node kind, such as a CDATA section or an entity reference, is refused.
        default:
            *why = "unexpected node in reply";
            return false;
        }
    }
    return true;
}

// Inverted sense: true means the element is refused, with why set, so callers chain it with ||
// before reading attributes.
bool wrongElement(const xmlNode* e, const char* want, std::string* why)
{
    if (isName(e, want))
        return false;
    *why = std::string("unknown element ") + reinterpret_cast<const char*>(e->name) + " in reply";
    return true;
}

// One asset: <asset count="N"> with exactly N <attribute group name value/>.
bool readAsset(const xmlNode* e, Asset& asset, std::string* why)
{
    std::vector<std::pair<std::string, std::string>> attrs;
    if (wrongElement(e, "asset", why) || !elementAttributes(e, {"count"}, {"count"}, attrs, why))
        return false;
    uint64_t count = 0;
    // The stated count is capped at kMaxAttributes (4096) before any child is read.
    if (!readNumber(valueOf(attrs, "count"), kMaxAttributes, &count)) {
        *why = "asset count is not a number up to " + std::to_string(kMaxAttributes);
        return false;
    }
    std::vector<const xmlNode*> children;
    if (!elementChildren(e, children, why))
        return false;
    // The stated count must match the element children exactly: count="2" with three attribute
    // children is refused.
    if (children.size() != count) {
        *why = "asset count " + std::to_string(count) + " but " + std::to_string(children.size()) + " attribute(s)";
        return false;
    }
    // The reserve happens only after the count matched, so it is at most 4096 entries.
    asset.attributes.reserve(children.size());
    for (const xmlNode* c : children) {
        if (wrongElement(c, "attribute", why) || !elementAttributes(c, {"group", "name", "value"}, {"group", "name"}, attrs, why))
            return false;
        // An attribute element must be empty: any child, even white space or a comment, refuses
        // it.
        if (c->children != nullptr)
            return refuse(why, "attribute element has content");
        const std::string group = valueOf(attrs, "group");
        Attribute a;
        // Only exactly "0" or "1" pass ("01" or "" are refused), so group[0] - '0' gives 0 or 1.
        if (group == "0" || group == "1")
            a.group = group[0] - '0';
        else
            return refuse(why, "attribute group is neither 0 nor 1");
        a.name = valueOf(attrs, "name");
        if (a.name.empty())
            return refuse(why, "attribute name is empty");
        // Optional: an absent value is stored as "".
        a.value = valueOf(attrs, "value");
        asset.attributes.push_back(std::move(a));
    }
    return true;
}

// <reservations count="N"> with exactly N <reservation user expiry target/>,
// the only result element.
bool readReservations(const std::vector<const xmlNode*>& items, Reply* out, std::string* why)
{
    // Exactly one element must sit under the root; zero or two are refused alike.
    if (items.size() != 1)
        return refuse(why, "reply holds no single reservations element");
    std::vector<std::pair<std::string, std::string>> attrs;
    if (wrongElement(items[0], "reservations", why) || !elementAttributes(items[0], {"count"}, {"count"}, attrs, why))
        return false;
    uint64_t count = 0;
    // Capped at kMaxItems (1,048,576), the same bound elementChildren puts on the children.
    if (!readNumber(valueOf(attrs, "count"), kMaxItems, &count))
        return refuse(why, "reservations count is not a number within the bound");
    std::vector<const xmlNode*> children;
    if (!elementChildren(items[0], children, why))
        return false;
    if (children.size() != count) {
        *why = "reservations count " + std::to_string(count) + " but " + std::to_string(children.size()) +
               " reservation(s)";
        return false;
    }
    out->reservations.reserve(children.size());
    for (const xmlNode* c : children) {
        if (wrongElement(c, "reservation", why) ||
            !elementAttributes(c, {"user", "expiry", "target"}, {"user", "expiry", "target"}, attrs, why))
            return false;
        if (c->children != nullptr)
            return refuse(why, "reservation element has content");
        // All three attributes were required to be present, but any of them may be empty.
        out->reservations.push_back({valueOf(attrs, "user"), valueOf(attrs, "expiry"), valueOf(attrs, "target")});
    }
    return true;
}

// The result elements of every operation but CheckLocalHost.
bool readItems(Op op, const xmlNode* root, Reply* out, std::string* why)
{
    std::vector<const xmlNode*> items;
    if (!elementChildren(root, items, why))
        return false;
    // Reused across elements; elementAttributes clears it at each call.
    std::vector<std::pair<std::string, std::string>> attrs;
    switch (op) {
    case Op::GetProfile:
        // A reply with no profile elements is accepted, leaving profiles empty.
        for (const xmlNode* e : items) {
            if (wrongElement(e, "profile", why) || !elementAttributes(e, {"name", "resolution"}, {"name"}, attrs, why))
                return false;
            if (e->children != nullptr)
                return refuse(why, "result element has content");
            if (valueOf(attrs, "name").empty())
                return refuse(why, "profile name is empty");
            out->profiles.push_back({valueOf(attrs, "name"), valueOf(attrs, "resolution")});
        }
        return true;
    case Op::JobUsingProfile: {
        if (items.size() != 1)
            return refuse(why, "reply holds no single job element");
        if (wrongElement(items[0], "job", why) || !elementAttributes(items[0], {"number"}, {"number"}, attrs, why))
            return false;
        uint64_t v = 0;
        // Content under the job element and a number above UINT32_MAX are refused with the same
        // reason.
        if (items[0]->children != nullptr || !readNumber(valueOf(attrs, "number"), UINT32_MAX, &v))
            return refuse(why, "job number is not a 32-bit decimal number");
        out->jobNumber = static_cast<uint32_t>(v);
        return true;
    }
    case Op::GetAttributes:
    case Op::FindRelatives:
        // One Asset per element, in the reply's order; a failure midway leaves earlier ones filled
        // until readReply clears them.
        out->assets.resize(items.size());
        for (size_t i = 0; i < items.size(); ++i)
            if (!readAsset(items[i], out->assets[i], why))
                return false;
        return true;
    case Op::GetFileDetails:
        for (const xmlNode* e : items) {
            if (wrongElement(e, "file", why) ||
                !elementAttributes(e, {"mobid", "name", "available", "path", "workspace", "resolution", "size"},
                                   {"mobid", "available", "path"}, attrs, why))
                return false;
            if (e->children != nullptr)
                return refuse(why, "result element has content");
            File f;
            f.mobId = valueOf(attrs, "mobid");
            f.name = valueOf(attrs, "name");
            const std::string available = valueOf(attrs, "available");
            // Exactly "0" or "1", which also makes available[0] a valid index below.
            if (available != "0" && available != "1")
                return refuse(why, "file available is neither 0 nor 1");
            f.available = available[0] - '0';
            f.path = valueOf(attrs, "path");
            if (f.mobId.empty() || f.path.empty())
                return refuse(why, "file mobid or path is empty");
            f.workspace = valueOf(attrs, "workspace");
            f.resolution = valueOf(attrs, "resolution");
            const std::string size = valueOf(attrs, "size");
            uint64_t v = 0;
            // Size is optional: absent or empty leaves v at 0, the header's "unknown". The cap
            // INT64_MAX keeps the cast to int64_t exact.
            if (!size.empty() && !readNumber(size, INT64_MAX, &v))
                return refuse(why, "file size is not a decimal number");
            f.size = static_cast<int64_t>(v);
            out->files.push_back(std::move(f));
        }
        return true;
    case Op::SetAttributes:
    case Op::DeleteAsset:
        // A successful reply to these operations must hold no element children; white space,
        // comments and processing instructions still pass.
        if (!items.empty())
            return refuse(why, "reply holds result elements where none are defined");
        return true;
    case Op::GetReservations:
        return readReservations(items, out, why);
    // CheckLocalHost is read through shapeOf in readReply; reaching here falls through to a
    // refusal.
    case Op::CheckLocalHost:
        break;
    }
    return refuse(why, "no result elements for this operation");
}

} // namespace

bool readReply(Op op, const char* data, size_t size, Reply* out, std::string* why)
{
    *out = Reply();
    if (data == nullptr || size == 0)
        return refuse(why, "empty reply");
    // kMaxReply is 16 << 20, i.e. 16,777,216 bytes.
    if (size > kMaxReply)
        return refuse(why, "reply over 16 MiB");
    // No document type, so no entity can be declared, loaded or expanded:
    // the reply is read as UTF-8 (the encoding is forced below), where
    // these words can only stand as themselves.
    if (memmem(data, size, "<!DOCTYPE", 9) != nullptr || memmem(data, size, "<!ENTITY", 8) != nullptr)
        return refuse(why, "reply declares a document type");
    // Without XML_PARSE_HUGE, libxml2 refuses a reply nested deeper than
    // 256 levels below its root while it parses (without recursion); the
    // reader below walks the root's children and theirs, no deeper.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    // size is at most kMaxReply here, so the cast to int cannot overflow. The encoding argument
    // forces UTF-8 whatever the document declares.
    Doc doc(xmlReadMemory(data, static_cast<int>(size), "reply.xml", "UTF-8", options));
    if (!doc)
        return refuse(why, "reply is not XML");
    // A second guard after parsing: any internal or external subset still refuses the reply.
    if (doc->intSubset != nullptr || doc->extSubset != nullptr)
        return refuse(why, "reply declares a document type");
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (root == nullptr || !isName(root, "avidws"))
        return refuse(why, "reply root is not avidws");
    bool haveRc = false;
    // The root may carry only rc and op, each without a namespace and made only of text. op is
    // optional, but when present it must name this operation.
    for (const xmlAttr* a = root->properties; a != nullptr; a = a->next) {
        std::string text;
        const char* name = reinterpret_cast<const char*>(a->name);
        if (a->ns != nullptr || !attrText(a, &text))
            return refuse(why, "reply root has a foreign attribute");
        if (std::strcmp(name, "rc") == 0) {
            if (!readRc(text, &out->rc))
                return refuse(why, "reply rc is not a 32-bit decimal number");
            haveRc = true;
        } else if (std::strcmp(name, "op") == 0) {
            // A reply whose op names another operation, e.g. op="DeleteAsset" answering
            // GetProfile, is refused.
            if (text != opName(op))
                return refuse(why, "reply answers another operation");
        } else {
            *why = std::string("unknown attribute ") + name + " on avidws";
            return false;
        }
    }
    if (!haveRc)
        return refuse(why, "reply has no rc");
    // A nonzero rc is returned as is, with no result field filled; the result elements of such a
    // reply are not examined.
    if (out->rc != 0)
        return true;
    if (op != Op::CheckLocalHost) {
        if (!readItems(op, root, out, why)) {
            // Partial results are cleared while rc is kept; on this path rc is 0.
            const uint32_t rc = out->rc;
            *out = Reply();
            out->rc = rc;
            return false;
        }
        return true;
    }

    // Only CheckLocalHost reaches here: one workgroup element, name required and host optional.
    const Shape shape = shapeOf(op);
    size_t found = 0;
    for (const xmlNode* c = root->children; c != nullptr; c = c->next) {
        switch (c->type) {
        case XML_ELEMENT_NODE:
            if (!isName(c, shape.element)) {
                *why = std::string("unknown element ") + reinterpret_cast<const char*>(c->name) + " in reply";
                return false;
            }
            if (c->children != nullptr)
                return refuse(why, "result element has content");
            // Elements beyond the expected count are still name- and content-checked but not read;
            // the count check after the loop refuses them.
            if (++found > shape.count)
                break;
            if (!readFields(c, shape.fields, shape.fieldCount, out, why))
                return false;
            break;
        case XML_TEXT_NODE:
            if (!blank(c->content))
                return refuse(why, "text in reply");
            break;
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
            break;
        default:
            return refuse(why, "unexpected node in reply");
        }
    }
    // Zero elements are refused here as well, e.g. "reply holds 0 workgroup element(s), wanted 1".
    if (found != shape.count) {
        *why = std::string("reply holds ") + std::to_string(found) + " " + shape.element + " element(s), wanted " +
               std::to_string(shape.count);
        return false;
    }
    return true;
}

} // namespace avidws
