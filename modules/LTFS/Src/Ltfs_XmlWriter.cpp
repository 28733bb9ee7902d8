#include "Ltfs_XmlWriter.h"

#include "Ltfs_Exception.h"
#include "Ltfs_XmlErrors.h"
#include "Ltfs_XmlText.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {
constexpr size_t kDirectPiece = 65536;

const xmlChar* X(const char* s)
{
    return reinterpret_cast<const xmlChar*>(s);
}
} // namespace

Ltfs_XmlWriter::Ltfs_XmlWriter(Ltfs_Logger* logger, xmlBufferPtr buffer)
    : Ltfs_ILoggable(logger), mWriter(nullptr), mXmlBuffer(buffer), mDirectWrite(nullptr),
      mDirectContext(nullptr), mStartTagOpen(false), mDocumentStarted(false)
{
    // Installed first: nothing is left to free when it throws.
    ltfsXmlErrorsInstall(mLogger, writerErrorHandler);
    mWriter = buffer ? xmlNewTextWriterMemory(buffer, 0) : nullptr;
    if (!mWriter)
        LTFS_LOG(LOG_ERROR, "Could not create Xml Output Buffer");
}

Ltfs_XmlWriter::Ltfs_XmlWriter(Ltfs_Logger* logger, xmlOutputBufferPtr output)
    : Ltfs_ILoggable(logger), mWriter(nullptr), mXmlBuffer(nullptr), mDirectWrite(nullptr),
      mDirectContext(nullptr), mStartTagOpen(false), mDocumentStarted(false)
{
    // The writer owns the output buffer: without a writer it is closed here.
    try {
        ltfsXmlErrorsInstall(mLogger, writerErrorHandler);
    } catch (...) {
        if (output)
            xmlOutputBufferClose(output);
        throw;
    }
    mWriter = output ? xmlNewTextWriter(output) : nullptr;
    if (!mWriter) {
        LTFS_LOG(LOG_ERROR, "Could not create Xml Output Buffer");
        if (output)
            xmlOutputBufferClose(output);
    }
}

Ltfs_XmlWriter::Ltfs_XmlWriter(Ltfs_Logger* logger, xmlOutputWriteCallback write, void* context)
    : Ltfs_ILoggable(logger), mWriter(nullptr), mXmlBuffer(nullptr), mDirectWrite(write),
      mDirectContext(context), mStartTagOpen(false), mDocumentStarted(false)
{
    ltfsXmlErrorsInstall(mLogger, writerErrorHandler);
    if (!mDirectWrite)
        LTFS_LOG(LOG_ERROR, "Could not create Xml Output Buffer");
    mPending.reserve(kDirectPiece + 4096);
}

Ltfs_XmlWriter::~Ltfs_XmlWriter()
{
    if (mWriter)
        xmlFreeTextWriter(mWriter);
    mWriter = nullptr;
    if (mDirectWrite && !mPending.empty()) {
        try {
            putOut();
        } catch (const std::exception& e) {
            LTFS_LOG(LOG_ERROR, "Something bad happened : '%s'", e.what());
        }
    }
    ltfsXmlErrorsRelease(mLogger);
}

/* ---- the direct form ------------------------------------------------------
 * The bytes of the libxml2 text writer without indentation: a start tag is
 * closed by '>' when content or a child follows, or ends as "/>" when the
 * element ends first; text is escaped by libxml2's own functions, the same
 * the text writer calls (element text: xmlEncodeSpecialChars; attribute
 * values: its attribute serialisation), so only text that needs no escape
 * is copied as it stands. */

void Ltfs_XmlWriter::put(const char* data, size_t length)
{
    mPending.append(data, length);
    if (mPending.size() >= kDirectPiece)
        putOut();
}

void Ltfs_XmlWriter::putOut()
{
    size_t at = 0;
    while (at < mPending.size()) {
        int piece = static_cast<int>(std::min<size_t>(mPending.size() - at, INT_MAX));
        if (mDirectWrite(mDirectContext, mPending.data() + at, piece) != piece) {
            mPending.clear();
            throw Ltfs_Exception("Xml Writer error on write raw", 9);
        }
        at += static_cast<size_t>(piece);
    }
    mPending.clear();
}

void Ltfs_XmlWriter::closeStartTag()
{
    if (mStartTagOpen) {
        put(">", 1);
        mStartTagOpen = false;
    }
}

int Ltfs_XmlWriter::directText(const char* text)
{
    // Outside every element the text writer writes text as it stands.
    if (mOpen.empty()) {
        size_t n = std::strlen(text);
        put(text, n);
        return static_cast<int>(n);
    }
    closeStartTag();
    size_t n = std::strcspn(text, "<>&\"\r");
    if (text[n] == '\0') {
        put(text, n);
        return static_cast<int>(n);
    }
    xmlChar* escaped = xmlEncodeSpecialChars(nullptr, X(text));
    if (!escaped)
        throw Ltfs_Exception("Xml Writer error on write string", 9);
    std::string out(reinterpret_cast<const char*>(escaped));
    xmlFree(escaped);
    put(out);
    return static_cast<int>(out.size());
}

int Ltfs_XmlWriter::directStartElement(const char* tag, const char* attrName,
                                       const char* attrValue)
{
    closeStartTag();
    const size_t tagLength = std::strlen(tag);
    put("<", 1);
    put(tag, tagLength);
    int count = static_cast<int>(tagLength) + 1;
    if (attrName) {
        const size_t nameLength = std::strlen(attrName);
        put(" ", 1);
        put(attrName, nameLength);
        put("=\"", 2);
        const std::string value = directAttributeValue(attrValue ? attrValue : "");
        put(value);
        put("\"", 1);
        count += static_cast<int>(nameLength + value.size()) + 4;
    }
    mOpen.emplace_back(tag, tagLength);
    mStartTagOpen = true;
    return count;
}

std::string Ltfs_XmlWriter::directAttributeValue(const char* value) const
{
    bool plain = true;
    for (const char* c = value; *c && plain; ++c)
        plain = static_cast<unsigned char>(*c) >= 0x20 && static_cast<unsigned char>(*c) < 0x80 &&
                !std::strchr("<>&\"", *c);
    if (plain)
        return value;
    // The text writer serialises attribute values for a document of its
    // own, whose encoding is set once the document is started (UTF-8 then
    // stays as it is).
    xmlBufferPtr buffer = xmlBufferCreate();
    xmlDocPtr doc = buffer ? xmlNewDoc(nullptr) : nullptr;
    if (doc && mDocumentStarted)
        doc->encoding = xmlStrdup(X("UTF-8"));
    if (!doc || (mDocumentStarted && !doc->encoding)) {
        if (doc)
            xmlFreeDoc(doc);
        if (buffer)
            xmlBufferFree(buffer);
        throw Ltfs_Exception("Xml Writer error on attribute", 9);
    }
    xmlAttrSerializeTxtContent(buffer, doc, nullptr, X(value));
    xmlFreeDoc(doc);
    std::string out(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                    static_cast<size_t>(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    return out;
}

void Ltfs_XmlWriter::requireWriter(const char* message)
{
    if (mDirectWrite)
        return;
    if (!mWriter) {
        LTFS_LOG(LOG_ERROR, "Writer is null");
        throw Ltfs_Exception(message, 9);
    }
}

bool Ltfs_XmlWriter::startDocument()
{
    if (mDirectWrite) {
        put(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"));
        mDocumentStarted = true;
        return true;
    }
    if (!mWriter) {
        LTFS_LOG(LOG_ERROR, "Writer is null");
        return false;
    }
    int rc = xmlTextWriterStartDocument(mWriter, nullptr, "UTF-8", nullptr);
    if (rc < 0) {
        LTFS_LOG(LOG_ERROR, "Could not init Xml Output : '%d'", rc);
        return false;
    }
    xmlTextWriterSetIndent(mWriter, 0);
    return true;
}

int Ltfs_XmlWriter::startElement(const char* tag, const char* attrName, const char* attrValue)
{
    requireWriter("Error on XML Start Element");
    if (mDirectWrite)
        return directStartElement(tag, attrName, attrValue);
    int rc = xmlTextWriterStartElement(mWriter, X(tag));
    if (rc < 0)
        throw Ltfs_Exception("Xml Writer error on element", 9);
    if (attrName) {
        int arc = xmlTextWriterWriteAttribute(mWriter, X(attrName), X(attrValue ? attrValue : ""));
        if (arc < 0)
            throw Ltfs_Exception("Xml Writer error on attribute", 9);
        rc += arc;
    }
    return rc;
}

int Ltfs_XmlWriter::addElement(const char* tag, const char* format, ...)
{
    requireWriter("Error on XML Add Element");
    int rc;
    if (mDirectWrite) {
        rc = startElement(tag);
        if (format && std::strcmp(format, "%s") == 0) {
            // Most elements: one string or one number, taken as they are
            // rather than formatted again.
            va_list args;
            va_start(args, format);
            const char* text = va_arg(args, const char*);
            va_end(args);
            rc += directText(text ? text : "(null)");
        } else if (format && std::strcmp(format, "%u") == 0) {
            va_list args;
            va_start(args, format);
            unsigned value = va_arg(args, unsigned);
            va_end(args);
            char digits[16];
            char* end = digits + sizeof digits - 1;
            char* p = end;
            *p = '\0';
            do
                *--p = static_cast<char>('0' + value % 10);
            while ((value /= 10) != 0);
            rc += directText(p);
        } else if (format && *format) {
            char small[256];
            va_list args;
            va_start(args, format);
            int n = std::vsnprintf(small, sizeof small, format, args);
            va_end(args);
            if (n < 0)
                throw Ltfs_Exception("Xml Writer error on add formatted element", 9);
            if (static_cast<size_t>(n) < sizeof small) {
                rc += directText(small);
            } else {
                std::string large(static_cast<size_t>(n) + 1, '\0');
                va_start(args, format);
                std::vsnprintf(&large[0], large.size(), format, args);
                va_end(args);
                rc += directText(large.c_str());
            }
        }
        return rc + endElement();
    }
    if (format && *format) {
        va_list args;
        va_start(args, format);
        rc = xmlTextWriterWriteVFormatElement(mWriter, X(tag), format, args);
        va_end(args);
        if (rc < 0)
            throw Ltfs_Exception("Xml Writer error on add formatted element", 9);
    } else {
        rc = xmlTextWriterStartElement(mWriter, X(tag));
        if (rc >= 0) {
            int erc = xmlTextWriterEndElement(mWriter);
            rc = erc < 0 ? erc : rc + erc;
        }
        if (rc < 0)
            throw Ltfs_Exception("Xml Writer error on add element", 9);
    }
    return rc;
}

int Ltfs_XmlWriter::endElement()
{
    requireWriter("Error on XML End Element");
    if (mDirectWrite) {
        if (mOpen.empty())
            throw Ltfs_Exception("Xml Writer error on end element", 9);
        int count = 2;
        if (mStartTagOpen) {
            put("/>", 2);
        } else {
            put("</", 2);
            put(mOpen.back());
            put(">", 1);
            count += static_cast<int>(mOpen.back().size()) + 1;
        }
        mStartTagOpen = false;
        mOpen.pop_back();
        return count;
    }
    int rc = xmlTextWriterEndElement(mWriter);
    if (rc < 0)
        throw Ltfs_Exception("Xml Writer error on end element", 9);
    return rc;
}

int Ltfs_XmlWriter::endDocument()
{
    requireWriter("Error on XML End document");
    if (mDirectWrite) {
        int rc = 0;
        while (!mOpen.empty())
            rc += endElement();
        put("\n", 1);
        putOut();
        return rc + 1;
    }
    int rc = xmlTextWriterEndDocument(mWriter);
    if (rc < 0)
        throw Ltfs_Exception("Xml Writer error on end document", 9);
    return rc;
}

int Ltfs_XmlWriter::writeString(const char* text)
{
    requireWriter("Error on XML Write String");
    if (mDirectWrite)
        return directText(text ? text : "");
    int rc = xmlTextWriterWriteString(mWriter, X(text ? text : ""));
    if (rc < 0)
        throw Ltfs_Exception("Xml Writer error on write string", 9);
    return rc;
}

int Ltfs_XmlWriter::writeRaw(const char* text)
{
    requireWriter("Error on XML Write Raw");
    if (mDirectWrite) {
        if (!mOpen.empty())
            closeStartTag();
        size_t n = std::strlen(text ? text : "");
        put(text ? text : "", n);
        return static_cast<int>(n);
    }
    int rc = xmlTextWriterWriteRaw(mWriter, X(text ? text : ""));
    if (rc < 0)
        throw Ltfs_Exception("Xml Writer error on write raw", 9);
    return rc;
}

int Ltfs_XmlWriter::writeBase64(const char* data, uint64_t length)
{
    requireWriter("Error on XML Write Base64");
    if (length > static_cast<uint64_t>(INT_MAX) || (length && !data))
        throw Ltfs_Exception("Xml Writer error on write Base64", 9);
    if (mDirectWrite) {
        // Rare (binary attribute values): libxml2's own encoding, with its
        // line breaks, taken from a small text writer of its own.
        xmlBufferPtr buffer = xmlBufferCreate();
        xmlTextWriterPtr writer = buffer ? xmlNewTextWriterMemory(buffer, 0) : nullptr;
        bool ok = writer && xmlTextWriterStartElement(writer, X("b")) >= 0 &&
                  xmlTextWriterWriteBase64(writer, data ? data : "", 0,
                                           static_cast<int>(length)) >= 0 &&
                  xmlTextWriterEndElement(writer) >= 0;
        if (writer)
            xmlFreeTextWriter(writer);
        std::string text;
        if (ok && xmlBufferLength(buffer) >= 7)
            text.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer)) + 3,
                        static_cast<size_t>(xmlBufferLength(buffer)) - 7);
        else
            ok = false;
        if (buffer)
            xmlBufferFree(buffer);
        if (!ok)
            throw Ltfs_Exception("Xml Writer error on write Base64", 9);
        if (!mOpen.empty())
            closeStartTag();
        put(text);
        return static_cast<int>(text.size());
    }
    int rc = xmlTextWriterWriteBase64(mWriter, data ? data : "", 0, static_cast<int>(length));
    if (rc < 0)
        throw Ltfs_Exception("Xml Writer error on write Base64", 9);
    return rc;
}

int Ltfs_XmlWriter::addNameElement(const char* tag, const std::string& name)
{
    if (ltfsXmlNameIsPlain(name))
        return addElement(tag, "%s", name.c_str());
    int rc = startElement(tag, LTFS_PERCENT_ENCODED_ATTR, "true");
    rc += writeString(ltfsPercentEncode(name).c_str());
    rc += endElement();
    return rc;
}

void Ltfs_XmlWriter::flush()
{
    requireWriter("Error on XML Flush");
    if (mDirectWrite) {
        putOut();
        return;
    }
    if (xmlTextWriterFlush(mWriter) < 0)
        throw Ltfs_Exception("Xml Writer error on flush", 9);
}

const xmlChar* Ltfs_XmlWriter::getContent() const
{
    return mXmlBuffer ? xmlBufferContent(mXmlBuffer) : nullptr;
}

void Ltfs_XmlWriter::writerErrorHandler(void* ctx, const char* msg, ...)
{
    va_list args;
    va_start(args, msg);
    ltfsXmlErrorsForward(ctx, "libXml-2.0 Writer", msg, args);
    va_end(args);
}
