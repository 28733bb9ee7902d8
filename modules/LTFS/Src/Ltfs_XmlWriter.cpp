#include "Ltfs_XmlWriter.h"

#include "Ltfs_Exception.h"
#include "Ltfs_XmlErrors.h"
#include "Ltfs_XmlText.h"

#include <climits>

namespace {
const xmlChar* X(const char* s)
{
    return reinterpret_cast<const xmlChar*>(s);
}
} // namespace

Ltfs_XmlWriter::Ltfs_XmlWriter(Ltfs_Logger* logger, xmlBufferPtr buffer)
    : Ltfs_ILoggable(logger), mWriter(nullptr), mXmlBuffer(buffer)
{
    // Installed first: nothing is left to free when it throws.
    ltfsXmlErrorsInstall(mLogger, writerErrorHandler);
    mWriter = buffer ? xmlNewTextWriterMemory(buffer, 0) : nullptr;
    if (!mWriter)
        LTFS_LOG(LOG_ERROR, "Could not create Xml Output Buffer");
}

Ltfs_XmlWriter::Ltfs_XmlWriter(Ltfs_Logger* logger, xmlOutputBufferPtr output)
    : Ltfs_ILoggable(logger), mWriter(nullptr), mXmlBuffer(nullptr)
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

Ltfs_XmlWriter::~Ltfs_XmlWriter()
{
    if (mWriter)
        xmlFreeTextWriter(mWriter);
    mWriter = nullptr;
    ltfsXmlErrorsRelease(mLogger);
}

void Ltfs_XmlWriter::requireWriter(const char* message)
{
    if (!mWriter) {
        LTFS_LOG(LOG_ERROR, "Writer is null");
        throw Ltfs_Exception(message, 9);
    }
}

bool Ltfs_XmlWriter::startDocument()
{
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
    int rc = xmlTextWriterEndElement(mWriter);
    if (rc < 0)
        throw Ltfs_Exception("Xml Writer error on end element", 9);
    return rc;
}

int Ltfs_XmlWriter::endDocument()
{
    requireWriter("Error on XML End document");
    int rc = xmlTextWriterEndDocument(mWriter);
    if (rc < 0)
        throw Ltfs_Exception("Xml Writer error on end document", 9);
    return rc;
}

int Ltfs_XmlWriter::writeString(const char* text)
{
    requireWriter("Error on XML Write String");
    int rc = xmlTextWriterWriteString(mWriter, X(text ? text : ""));
    if (rc < 0)
        throw Ltfs_Exception("Xml Writer error on write string", 9);
    return rc;
}

int Ltfs_XmlWriter::writeRaw(const char* text)
{
    requireWriter("Error on XML Write Raw");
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
