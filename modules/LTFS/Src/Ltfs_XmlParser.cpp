#include "zel/ltfs/Ltfs_XmlParser.h"

#include "zel/ltfs/Ltfs_Exception.h"
#include "zel/ltfs/Ltfs_Utils.h"
#include "Ltfs_XmlErrors.h"
#include "Ltfs_XmlText.h"

#include <climits>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

namespace {
enum {
    kElement = XML_READER_TYPE_ELEMENT,                           // 1
    kText = XML_READER_TYPE_TEXT,                                 // 3
    kCData = XML_READER_TYPE_CDATA,                               // 4
    kComment = XML_READER_TYPE_COMMENT,                           // 8
    kWhitespace = XML_READER_TYPE_WHITESPACE,                     // 13
    kDocumentType = XML_READER_TYPE_DOCUMENT_TYPE,                // 10
    kSignificantWhitespace = XML_READER_TYPE_SIGNIFICANT_WHITESPACE, // 14
    kEndElement = XML_READER_TYPE_END_ELEMENT                     // 15
};

const char* S(const xmlChar* s)
{
    return reinterpret_cast<const char*>(s);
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

/* True when the tree below top has more than limit levels. */
bool deeperThan(xmlNodePtr top, unsigned limit)
{
    unsigned depth = 0;
    xmlNodePtr n = top;
    for (;;) {
        if (n->children && n->type != XML_ENTITY_REF_NODE) {
            n = n->children;
            if (++depth > limit)
                return true;
            continue;
        }
        while (n != top && !n->next) {
            n = n->parent;
            --depth;
        }
        if (n == top)
            return false;
        n = n->next;
    }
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

Ltfs_XmlParser::Ltfs_XmlParser(Ltfs_Logger* logger, xmlParserInputBufferPtr input)
    : Ltfs_ILoggable(logger), mReader(nullptr)
{
    // Installed first: nothing is left to free when it throws.
    ltfsXmlErrorsInstall(mLogger, parserErrorHandler);
    if (input) {
        mReader = xmlNewTextReader(input, nullptr);
        if (mReader)
            xmlTextReaderSetup(mReader, nullptr, nullptr, nullptr, kParseOptions);
    }
}

Ltfs_XmlParser::Ltfs_XmlParser(Ltfs_Logger* logger, const char* buffer, unsigned size)
    : Ltfs_ILoggable(logger), mReader(nullptr)
{
    ltfsXmlErrorsInstall(mLogger, parserErrorHandler);
    if (buffer && size <= static_cast<unsigned>(INT_MAX))
        mReader = xmlReaderForMemory(buffer, static_cast<int>(size), nullptr, nullptr, kParseOptions);
}

Ltfs_XmlParser::~Ltfs_XmlParser()
{
    if (mReader)
        xmlFreeTextReader(mReader);
    mReader = nullptr;
    ltfsXmlErrorsRelease(mLogger);
}

bool Ltfs_XmlParser::readNode()
{
    if (!mReader) {
        LTFS_LOG(LOG_ERROR, "Reader is null");
        return false;
    }
    int rc = xmlTextReaderRead(mReader);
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
    // children. The reader stays on it, so that the caller's own walk goes
    // on with the node that follows (reading one node here would make that
    // walk step over a sibling or its parent's end).
    if (*parentTag && xmlTextReaderIsEmptyElement(mReader) == 1 &&
        xmlTextReaderNodeType(mReader) == kElement && sameName(getTagName(), parentTag))
        return false;
    for (;;) {
        if (!readNode())
            return false;
        int type = xmlTextReaderNodeType(mReader);
        // Text, CDATA, comments and white space have names of their own
        // ("#text", ...) that no element has: they are stepped over
        // without asking for them.
        if (type == kText || type == kCData || type == kComment || type == kWhitespace ||
            type == kSignificantWhitespace)
            continue;
        const char* name = S(xmlTextReaderConstName(mReader));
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
    const char* name = S(xmlTextReaderConstName(mReader));
    return name ? name : "";
}

std::string Ltfs_XmlParser::getTagAttribute(const char* name)
{
    if (!mReader) {
        LTFS_LOG(LOG_ERROR, "Reader is null");
        return std::string();
    }
    return takeXmlString(xmlTextReaderGetAttribute(mReader, reinterpret_cast<const xmlChar*>(name)));
}

void Ltfs_XmlParser::skipElement()
{
    if (!mReader) {
        LTFS_LOG(LOG_ERROR, "Reader is null");
        return;
    }
    if (xmlTextReaderNodeType(mReader) != kElement || xmlTextReaderIsEmptyElement(mReader) == 1)
        return;
    const int depth = xmlTextReaderDepth(mReader);
    while (readNode()) {
        if (xmlTextReaderNodeType(mReader) == kEndElement && xmlTextReaderDepth(mReader) == depth)
            return;
    }
}

bool Ltfs_XmlParser::isEmptyElement()
{
    if (!mReader) {
        LTFS_LOG(LOG_ERROR, "Reader is null");
        return true;
    }
    return xmlTextReaderIsEmptyElement(mReader) == 1;
}

const char* Ltfs_XmlParser::tagValueInPlace()
{
    if (!mReader) {
        LTFS_LOG(LOG_ERROR, "Reader is null");
        return "";
    }
    if (!readNode())
        return "";
    int type = xmlTextReaderNodeType(mReader);
    if (type == kEndElement)
        return "";
    if (type != kElement && type != kText && type != kSignificantWhitespace) {
        LTFS_LOG(LOG_ERROR, "Unexpected XML Type : %d", type);
        throw Ltfs_Exception("getTagValue Error", 2);
    }
    if (xmlTextReaderIsEmptyElement(mReader) == 1)
        return "";
    const char* value = S(xmlTextReaderConstValue(mReader));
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
    // The walk of xmlTextReaderGetAttribute for a name without prefix: an
    // attribute in no namespace on the element the reader stands on.
    // Defaults that a document type declares, and values that libxml2
    // holds in pieces, are left to it.
    xmlNodePtr node = mReader ? xmlTextReaderCurrentNode(mReader) : nullptr;
    if (node && node->type == XML_ELEMENT_NODE && std::strchr(name, ':') == nullptr &&
        std::strcmp(name, "xmlns") != 0 &&
        !(node->doc && (node->doc->intSubset || node->doc->extSubset))) {
        xmlAttrPtr a = node->properties;
        while (a && (a->ns || std::strcmp(S(a->name), name) != 0))
            a = a->next;
        if (!a)
            return std::string_view();
        xmlNodePtr text = a->children;
        if (text && !text->next &&
            (text->type == XML_TEXT_NODE || text->type == XML_CDATA_SECTION_NODE))
            return text->content ? std::string_view(S(text->content)) : std::string_view();
    }
    spill = getTagAttribute(name);
    return spill;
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
    // libxml2 copies the element for its text one stack frame per level:
    // an element from the medium nested deeper than the stack allows is
    // refused before the copy, measured without recursion.
    xmlNodePtr node = xmlTextReaderExpand(mReader);
    if (node && deeperThan(node, kMaxOuterXmlDepth)) {
        LTFS_LOG(LOG_ERROR, "XML element deeper than %u levels", kMaxOuterXmlDepth);
        throw Ltfs_Exception("Xml Read Error", 9);
    }
    return takeXmlString(xmlTextReaderReadOuterXml(mReader));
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
        int type = xmlTextReaderNodeType(mReader);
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
    const char* encoding = S(xmlTextReaderConstEncoding(mReader));
    if (!encoding || std::strcmp(encoding, "UTF-8") != 0) {
        LTFS_LOG(LOG_INFO, "encoding %s", encoding ? encoding : "(none)");
        return false;
    }
    xmlChar* attr = xmlTextReaderGetAttribute(mReader, reinterpret_cast<const xmlChar*>("version"));
    if (!attr) {
        LTFS_LOG(LOG_ERROR, "Could not get attribute version on tag '%s'", name);
        return false;
    }
    std::string versionText = takeXmlString(attr);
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
