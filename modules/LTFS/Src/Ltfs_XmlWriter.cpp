/*
 * Writes XML through one of two routes: libxml2's text writer over a memory buffer or an output
 * buffer, or a direct form that builds the same bytes in its own growing buffer and hands them to
 * a write callback. Every public method first calls requireWriter and then branches on
 * mDirectWrite. In the direct form, mOpenAt and mOpenNames act as a stack of open element names,
 * and mStartTagOpen marks a start tag whose '>' is still pending. Calls must nest: startDocument
 * first, each startElement matched by an endElement, and endDocument last. Failures throw
 * Ltfs_Exception with code 9, and libxml2 messages reach the logger through writerErrorHandler.
 */
#include "zel/ltfs/Ltfs_XmlWriter.h"

#include "zel/ltfs/Ltfs_Exception.h"
#include "Ltfs_XmlErrors.h"
#include "Ltfs_XmlText.h"
#include "zel/zel_decimal.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

namespace {
// Only changes the pointer type for libxml2's unsigned-char API; the bytes are not converted.
const xmlChar* X(const char* s)
{
    return reinterpret_cast<const xmlChar*>(s);
}

/* True when an attribute value is written as it stands (printable ASCII
 * without markup characters); its length is set either way when true. */
bool attributeIsPlain(const char* value, size_t* length)
{
    // Scans up to the terminating NUL. It rejects control bytes, bytes from 0x80 up, and the four
    // markup characters, and writes the length only on success; for example, "abc" gives 3.
    const char* c = value;
    for (; *c; ++c) {
        const unsigned char b = static_cast<unsigned char>(*c);
        if (b < 0x20 || b >= 0x80 || b == '<' || b == '>' || b == '&' || b == '"')
            return false;
    }
    *length = static_cast<size_t>(c - value);
    return true;
}

/* The characters that xmlEncodeSpecialChars replaces in element text. */
struct EscapedBytes {
    // Indexed by byte value; the constexpr constructor lets kEscaped be built at compile time.
    bool escaped[256] = {};
    constexpr EscapedBytes()
    {
        escaped[static_cast<unsigned char>('<')] = true;
        escaped[static_cast<unsigned char>('>')] = true;
        escaped[static_cast<unsigned char>('&')] = true;
        escaped[static_cast<unsigned char>('"')] = true;
        escaped[static_cast<unsigned char>('\r')] = true;
    }
};
constexpr EscapedBytes kEscaped;

/* True when element text needs no escape. */
bool textIsPlain(const char* text, size_t length)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < length; ++i)
        if (kEscaped.escaped[p[i]])
            return false;
    return true;
}
} // namespace

// Memory-buffer form; its bytes can be read back through getContent. With a null buffer mWriter
// stays null, so requireWriter makes every later call throw.
Ltfs_XmlWriter::Ltfs_XmlWriter(Ltfs_Logger* logger, xmlBufferPtr buffer)
    : Ltfs_ILoggable(logger), mWriter(nullptr), mXmlBuffer(buffer), mDirectWrite(nullptr),
      mDirectContext(nullptr), mBufferSize(0), mUsed(0), mStartTagOpen(false),
      mDocumentStarted(false)
{
    // Installed first: nothing is left to free when it throws.
    ltfsXmlErrorsInstall(mLogger, writerErrorHandler);
    // A buffer made with libxml2's default scheme grows to the exact size at
    // every flush of the writer: copying the whole document each time where
    // the allocator cannot grow a block in place. Doubling keeps the writing
    // of a large index linear.
    if (buffer)
        xmlBufferSetAllocationScheme(buffer, XML_BUFFER_ALLOC_DOUBLEIT);
    mWriter = buffer ? xmlNewTextWriterMemory(buffer, 0) : nullptr;
    if (!mWriter)
        LTFS_LOG(LOG_ERROR, "Could not create Xml Output Buffer");
}

// Output-buffer form; the output is consumed by the writer or closed here, so the caller must not
// use it again in any case.
Ltfs_XmlWriter::Ltfs_XmlWriter(Ltfs_Logger* logger, xmlOutputBufferPtr output)
    : Ltfs_ILoggable(logger), mWriter(nullptr), mXmlBuffer(nullptr), mDirectWrite(nullptr),
      mDirectContext(nullptr), mBufferSize(0), mUsed(0), mStartTagOpen(false),
      mDocumentStarted(false)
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

// Direct form: the buffer starts with kPiece plus 4096 bytes of slack. With a null callback
// requireWriter falls through to the null mWriter, so every later call throws.
Ltfs_XmlWriter::Ltfs_XmlWriter(Ltfs_Logger* logger, xmlOutputWriteCallback write, void* context)
    : Ltfs_ILoggable(logger), mWriter(nullptr), mXmlBuffer(nullptr), mDirectWrite(write),
      mDirectContext(context), mBufferSize(0), mUsed(0), mStartTagOpen(false),
      mDocumentStarted(false)
{
    ltfsXmlErrorsInstall(mLogger, writerErrorHandler);
    if (!mDirectWrite)
        LTFS_LOG(LOG_ERROR, "Could not create Xml Output Buffer");
    mBufferSize = kPiece + 4096;
    mBuffer.reset(new char[mBufferSize]);
}

// The destructor must not throw, so a failure while sending the last buffered direct bytes is only
// logged. Releasing the error handler pairs with the install done in each constructor.
Ltfs_XmlWriter::~Ltfs_XmlWriter()
{
    if (mWriter)
        xmlFreeTextWriter(mWriter);
    mWriter = nullptr;
    if (mDirectWrite && mUsed) {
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

void Ltfs_XmlWriter::makeRoom(size_t length)
{
    // Keeps mUsed plus length within SIZE_MAX / 2 before growing. For example, with mBufferSize
    // 8192, mUsed 8000 and length 500, the new size is max(16384, 8500) = 16384.
    if (length > SIZE_MAX / 2 - mUsed)
        throw std::bad_alloc();
    size_t size = std::max(mBufferSize * 2, mUsed + length);
    std::unique_ptr<char[]> larger(new char[size]);
    if (mUsed)
        std::memcpy(larger.get(), mBuffer.get(), mUsed);
    mBuffer.swap(larger);
    mBufferSize = size;
}

// Sends the buffer in pieces of at most INT_MAX bytes, because the callback takes an int length.
// On a short write mUsed is cleared before throwing, so the destructor does not send the same
// bytes again.
void Ltfs_XmlWriter::putOut()
{
    size_t at = 0;
    while (at < mUsed) {
        int piece = static_cast<int>(std::min<size_t>(mUsed - at, INT_MAX));
        if (mDirectWrite(mDirectContext, mBuffer.get() + at, piece) != piece) {
            mUsed = 0;
            throw Ltfs_Exception("Xml Writer error on write raw", 9);
        }
        at += static_cast<size_t>(piece);
    }
    mUsed = 0;
}

void Ltfs_XmlWriter::closeStartTag()
{
    if (mStartTagOpen) {
        put(">", 1);
        mStartTagOpen = false;
    }
}

// Returns the number of bytes written. When strcspn finds none of the five escaped characters, the
// text is copied as it stands; otherwise libxml2 escapes it. Outside every element there is no
// start tag to close.
int Ltfs_XmlWriter::directText(const char* text)
{
    // Outside every element the text writer writes text as it stands.
    if (mOpenAt.empty()) {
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

// Precondition: the text needs no escape (callers check textIsPlain). The element is written
// directly after one room check and is never pushed on the open stack. For tag "size" and text
// "42", total is 2*4+2+5 = 15 bytes, which is "<size>42</size>".
int Ltfs_XmlWriter::directPlainElement(const char* tag, const char* text, size_t length)
{
    // The bytes of startElement, directText and endElement in one step.
    closeStartTag();
    const size_t tagLength = std::strlen(tag);
    const size_t total = 2 * tagLength + length + 5;
    if (total > mBufferSize - mUsed)
        makeRoom(total);
    char* p = mBuffer.get() + mUsed;
    *p++ = '<';
    std::memcpy(p, tag, tagLength);
    p += tagLength;
    *p++ = '>';
    std::memcpy(p, text, length);
    p += length;
    *p++ = '<';
    *p++ = '/';
    std::memcpy(p, tag, tagLength);
    p += tagLength;
    *p = '>';
    mUsed += total;
    // The buffer only grows in makeRoom; here it is emptied through the callback once it holds at
    // least kPiece bytes.
    if (mUsed >= kPiece)
        putOut();
    return static_cast<int>(2 * tagLength + length + 4);
}

// Any parent start tag still pending is closed first. The '>' of this tag is left pending so
// endElement can write "/>" when no content follows. Opening "index" and then "file" gives
// mOpenNames "indexfile" and mOpenAt {0, 5}.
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
        const char* value = attrValue ? attrValue : "";
        size_t valueLength = 0;
        if (attributeIsPlain(value, &valueLength)) {
            put(value, valueLength);
        } else {
            const std::string escaped = directAttributeValue(value);
            put(escaped);
            valueLength = escaped.size();
        }
        put("\"", 1);
        count += static_cast<int>(nameLength + valueLength) + 4;
    }
    mOpenAt.push_back(mOpenNames.size());
    mOpenNames.append(tag, tagLength);
    mStartTagOpen = true;
    return count;
}

// Escapes the value with libxml2's attribute serialisation on a scratch document. That document's
// encoding follows mDocumentStarted, so the bytes match what the text writer would produce at the
// same point.
std::string Ltfs_XmlWriter::directAttributeValue(const char* value) const
{
    size_t length = 0;
    if (attributeIsPlain(value, &length))
        return value;
    // The text writer serialises attribute values for a document of its
    // own, whose encoding is set once the document is started (UTF-8 then
    // stays as it is).
    xmlBufferPtr buffer = xmlBufferCreate();
    xmlDocPtr doc = buffer ? xmlNewDoc(nullptr) : nullptr;
    if (doc && mDocumentStarted)
        doc->encoding = xmlStrdup(X("UTF-8"));
    // A failed xmlStrdup shows up as a null encoding; everything made so far is freed before
    // throwing.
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

// The direct form needs no libxml2 writer. Otherwise a null writer is logged and the given message
// is thrown.
void Ltfs_XmlWriter::requireWriter(const char* message)
{
    if (mDirectWrite)
        return;
    if (!mWriter) {
        LTFS_LOG(LOG_ERROR, "Writer is null");
        throw Ltfs_Exception(message, 9);
    }
}

// The direct form writes the declaration itself and sets mDocumentStarted, which
// directAttributeValue reads. The text-writer form reports failure by returning false rather than
// by throwing.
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
    // Indentation 0 keeps this output in line with the direct form, which never indents.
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

// The direct form recognises "%s", "%u", "%c" and "%llu" standing alone and writes that single
// value without printf. Any other format goes through vsnprintf into a 256-byte stack buffer, with
// a heap copy when the result is longer.
int Ltfs_XmlWriter::addElement(const char* tag, const char* format, ...)
{
    requireWriter("Error on XML Add Element");
    int rc;
    if (mDirectWrite) {
        // Most elements hold one string or one number: written whole, the
        // number without formatting it through printf.
        int kind = 0;
        if (format && format[0] == '%') {
            if ((format[1] == 's' || format[1] == 'u' || format[1] == 'c') && format[2] == '\0')
                kind = format[1];
            else if (std::strcmp(format + 1, "llu") == 0)
                kind = 'l';
        }
        if (kind) {
            va_list args;
            va_start(args, format);
            const char* text;
            char digits[24];
            char* const end = digits + sizeof digits - 1;
            *end = '\0';
            if (kind == 's') {
                text = va_arg(args, const char*);
                if (!text)
                    text = "(null)";
            } else if (kind == 'u') {
                // zel_decimal writes the digits so that they end at end and returns the first
                // digit; for example, 1234 yields a pointer to '1' with four bytes before the NUL.
                text = zel_decimal(va_arg(args, unsigned), end);
            } else if (kind == 'l') {
                text = zel_decimal(va_arg(args, unsigned long long), end);
            } else {
                // A NUL character ends the text, as in a formatted copy.
                digits[0] = static_cast<char>(va_arg(args, int));
                digits[1] = '\0';
                text = digits;
            }
            va_end(args);
            const size_t length = std::strlen(text);
            if (textIsPlain(text, length))
                return directPlainElement(tag, text, length);
            rc = startElement(tag);
            rc += directText(text);
            return rc + endElement();
        }
        rc = startElement(tag);
        if (format && *format) {
            char small[256];
            va_list args;
            va_start(args, format);
            int n = std::vsnprintf(small, sizeof small, format, args);
            va_end(args);
            if (n < 0)
                throw Ltfs_Exception("Xml Writer error on add formatted element", 9);
            // vsnprintf returns the full length without the NUL, so n below 256 means the whole
            // text fit.
            if (static_cast<size_t>(n) < sizeof small) {
                rc += directText(small);
            } else {
                std::string large(static_cast<size_t>(n) + 1, '\0');
                // The argument list was consumed by the first pass, so it is started again for the
                // second vsnprintf.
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
        // An empty or null format gives an empty element. rc sums both calls, and an error from
        // either one throws.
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

// The text-writer form goes through "%s", so the text ends at its first NUL. In the direct form,
// length is used for the plain check and copy, while directText reads up to the NUL; callers
// therefore pass the strlen.
int Ltfs_XmlWriter::addTextElement(const char* tag, const char* text, size_t length)
{
    requireWriter("Error on XML Add Element");
    if (!mDirectWrite)
        return addElement(tag, "%s", text);
    if (textIsPlain(text, length))
        return directPlainElement(tag, text, length);
    int rc = startElement(tag);
    rc += directText(text);
    return rc + endElement();
}

int Ltfs_XmlWriter::addNumberElement(const char* tag, uint64_t value)
{
    // 24 bytes hold the 20 digits of the largest uint64_t plus the NUL.
    char digits[24];
    char* const end = digits + sizeof digits - 1;
    *end = '\0';
    const char* text = zel_decimal(value, end);
    return addTextElement(tag, text, static_cast<size_t>(end - text));
}

// Pops the innermost open element. If its start tag is still pending it ends as "/>"; otherwise
// "</name>" is written from mOpenNames, which is then cut back to that name's offset.
int Ltfs_XmlWriter::endElement()
{
    requireWriter("Error on XML End Element");
    if (mDirectWrite) {
        if (mOpenAt.empty())
            throw Ltfs_Exception("Xml Writer error on end element", 9);
        const size_t at = mOpenAt.back();
        const size_t nameLength = mOpenNames.size() - at;
        int count = 2;
        if (mStartTagOpen) {
            put("/>", 2);
        } else {
            put("</", 2);
            put(mOpenNames.data() + at, nameLength);
            put(">", 1);
            count += static_cast<int>(nameLength) + 1;
        }
        mStartTagOpen = false;
        mOpenNames.resize(at);
        mOpenAt.pop_back();
        return count;
    }
    int rc = xmlTextWriterEndElement(mWriter);
    if (rc < 0)
        throw Ltfs_Exception("Xml Writer error on end element", 9);
    return rc;
}

// Closes every element still open, adds a final line feed, and sends all buffered bytes.
int Ltfs_XmlWriter::endDocument()
{
    requireWriter("Error on XML End document");
    if (mDirectWrite) {
        int rc = 0;
        while (!mOpenAt.empty())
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

// A null text is written as empty.
int Ltfs_XmlWriter::writeRaw(const char* text)
{
    return writeRaw(text ? text : "", std::strlen(text ? text : ""));
}

// Lengths above INT_MAX are refused because libxml2 and the callback take int. Raw bytes are never
// escaped; a pending start tag is closed only when inside an element.
int Ltfs_XmlWriter::writeRaw(const char* text, size_t length)
{
    requireWriter("Error on XML Write Raw");
    if (length > static_cast<size_t>(INT_MAX) || (length && !text))
        throw Ltfs_Exception("Xml Writer error on write raw", 9);
    if (mDirectWrite) {
        if (!mOpenAt.empty())
            closeStartTag();
        put(text, length);
        return static_cast<int>(length);
    }
    int rc = xmlTextWriterWriteRawLen(mWriter, X(length ? text : ""), static_cast<int>(length));
    if (rc < 0)
        throw Ltfs_Exception("Xml Writer error on write raw", 9);
    return rc;
}

// The direct form encodes through a scratch writer inside "<b>...</b>" and keeps only the middle
// part. It drops 3 leading and 4 trailing bytes, hence the minimum of 7; for example, "hi" gives
// "<b>aGk=</b>", which becomes "aGk=".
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
        if (!mOpenAt.empty())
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
    // Plain names hold no NUL, since bytes below 0x20 are refused, so the strlen equals
    // name.size().
    if (ltfsXmlNameIsPlain(name))
        return addTextElement(tag, name.c_str(), std::strlen(name.c_str()));
    // Other names are percent-encoded and marked with percentencoded="true". writeString still
    // escapes any markup characters left in the encoded text.
    int rc = startElement(tag, LTFS_PERCENT_ENCODED_ATTR, "true");
    rc += writeString(ltfsPercentEncode(name).c_str());
    rc += endElement();
    return rc;
}

void Ltfs_XmlWriter::flush()
{
    // In the direct form this sends the buffered bytes through the callback; otherwise it flushes
    // libxml2's writer.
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
    // Only the memory-buffer constructor sets mXmlBuffer; the other forms return null.
    return mXmlBuffer ? xmlBufferContent(mXmlBuffer) : nullptr;
}

// Forwards each libxml2 writer message, with its format arguments, to the logger under a fixed
// source label.
void Ltfs_XmlWriter::writerErrorHandler(void* ctx, const char* msg, ...)
{
    va_list args;
    va_start(args, msg);
    ltfsXmlErrorsForward(ctx, "libXml-2.0 Writer", msg, args);
    va_end(args);
}
