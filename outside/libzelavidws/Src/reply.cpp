// The protocol's request documents and the reply reader (reply.h).
#include "reply.h"

#include <climits>
#include <cstring>
#include <memory>

#include <libxml/parser.h>
#include <libxml/tree.h>

namespace avidws {

namespace {

struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

bool isName(const xmlNode* n, const char* name)
{
    return n->ns == nullptr && n->name != nullptr && std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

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
    for (const xmlNode* c = a->children; c != nullptr; c = c->next) {
        if (c->type != XML_TEXT_NODE)
            return false;
        if (c->content != nullptr)
            out->append(reinterpret_cast<const char*>(c->content));
    }
    return true;
}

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
    std::string Reply::*target;
};

// Reads the attributes of `element` into the fields; every attribute must
// be one of them.
bool readFields(const xmlNode* element, const Field* fields, size_t count, Reply* out, std::string* why)
{
    std::vector<bool> seen(count, false);
    for (const xmlAttr* a = element->properties; a != nullptr; a = a->next) {
        size_t i = 0;
        while (i < count && !(a->ns == nullptr && std::strcmp(reinterpret_cast<const char*>(a->name), fields[i].name) == 0))
            ++i;
        if (i == count) {
            *why = std::string("unknown attribute ") + reinterpret_cast<const char*>(a->name) + " on " +
                   reinterpret_cast<const char*>(element->name);
            return false;
        }
        std::string text;
        if (!attrText(a, &text)) {
            *why = std::string("attribute ") + fields[i].name + " is not text";
            return false;
        }
        if (text.size() > kMaxField) {
            *why = std::string("attribute ") + fields[i].name + " is over " + std::to_string(kMaxField) + " bytes";
            return false;
        }
        seen[i] = true;
        out->*(fields[i].target) = std::move(text);
    }
    for (size_t i = 0; i < count; ++i) {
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
    const char* element;
    size_t count;
    const Field* fields;
    size_t fieldCount;
};

const Field kWorkgroupFields[] = {
    {"name", true, &Reply::workgroupName},
    {"host", false, &Reply::hostName},
};

Shape shapeOf(Op op)
{
    switch (op) {
    case Op::CheckLocalHost:
        return {"workgroup", 1, kWorkgroupFields, sizeof kWorkgroupFields / sizeof kWorkgroupFields[0]};
    }
    return {"", 0, nullptr, 0};
}

bool refuse(std::string* why, const char* text)
{
    *why = text;
    return false;
}

} // namespace

const char* opName(Op op)
{
    switch (op) {
    case Op::CheckLocalHost:
        return "CheckLocalHost";
    }
    return "?";
}

std::string requestBody(Op op, const std::vector<std::pair<std::string, std::string>>& args)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<avidws op=\"";
    out += opName(op);
    out += '"';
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
            case '\t': out += "&#9;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            default: out += static_cast<char>(c);
            }
        }
        out += '"';
    }
    out += "/>\n";
    return out;
}

bool readReply(Op op, const char* data, size_t size, Reply* out, std::string* why)
{
    *out = Reply();
    if (data == nullptr || size == 0)
        return refuse(why, "empty reply");
    if (size > kMaxReply)
        return refuse(why, "reply over 16 MiB");
    // No document type, so no entity can be declared, loaded or expanded:
    // the reply is read as UTF-8 (the encoding is forced below), where
    // these words can only stand as themselves.
    if (memmem(data, size, "<!DOCTYPE", 9) != nullptr || memmem(data, size, "<!ENTITY", 8) != nullptr)
        return refuse(why, "reply declares a document type");
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    Doc doc(xmlReadMemory(data, static_cast<int>(size), "reply.xml", "UTF-8", options));
    if (!doc)
        return refuse(why, "reply is not XML");
    if (doc->intSubset != nullptr || doc->extSubset != nullptr)
        return refuse(why, "reply declares a document type");
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (root == nullptr || !isName(root, "avidws"))
        return refuse(why, "reply root is not avidws");
    bool haveRc = false;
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
            if (text != opName(op))
                return refuse(why, "reply answers another operation");
        } else {
            *why = std::string("unknown attribute ") + name + " on avidws";
            return false;
        }
    }
    if (!haveRc)
        return refuse(why, "reply has no rc");
    if (out->rc != 0)
        return true;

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
    if (found != shape.count) {
        *why = std::string("reply holds ") + std::to_string(found) + " " + shape.element + " element(s), wanted " +
               std::to_string(shape.count);
        return false;
    }
    return true;
}

} // namespace avidws
