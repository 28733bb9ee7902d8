/*
 * Thin writer over the libxml2 text writer. Every libxml2 failure becomes
 * an Ltfs_Exception with code 9.
 */
#ifndef LTFS_XMLWRITER_H
#define LTFS_XMLWRITER_H

#include "Ltfs_Logger.h"

#include <libxml/xmlwriter.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

class ZEL_EXPORT Ltfs_XmlWriter : public Ltfs_ILoggable {
public:
    /* Writes into the caller's memory buffer (created with xmlBufferCreate,
     * freed by the caller). */
    Ltfs_XmlWriter(Ltfs_Logger* logger, xmlBufferPtr buffer);
    /* Writes into an output buffer, which the writer takes over and closes. */
    Ltfs_XmlWriter(Ltfs_Logger* logger, xmlOutputBufferPtr output);
    /* Writes the very bytes the two forms above write, without the libxml2
     * text writer (which pays allocations and a formatted copy for every
     * element): for large documents. The bytes go to write(context, ...)
     * in pieces of about 64 KiB, at flush() and when the writer ends; a
     * write that does not take them all throws. */
    Ltfs_XmlWriter(Ltfs_Logger* logger, xmlOutputWriteCallback write, void* context);
    ~Ltfs_XmlWriter();
    Ltfs_XmlWriter(const Ltfs_XmlWriter&) = delete;
    Ltfs_XmlWriter& operator=(const Ltfs_XmlWriter&) = delete;

    /* XML declaration with encoding UTF-8, no indentation. */
    bool startDocument();
    int startElement(const char* tag, const char* attrName = nullptr, const char* attrValue = nullptr);
    /* An element with the formatted text, or an empty element for a null
     * or empty format. */
    int addElement(const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
    /* The same as addElement(tag, "%s", text) and addElement(tag, "%llu",
     * value), without the format: text is length bytes followed by a NUL. */
    int addTextElement(const char* tag, const char* text, size_t length);
    int addNumberElement(const char* tag, uint64_t value);
    int endElement();
    int endDocument();
    int writeString(const char* text);
    int writeRaw(const char* text);
    /* The same for length bytes of text (a NUL among them is written). */
    int writeRaw(const char* text, size_t length);
    int writeBase64(const char* data, uint64_t length);
    /* Writes a name, key or link target: as it stands when XML can carry
     * it, otherwise percent-encoded with percentencoded="true". */
    int addNameElement(const char* tag, const std::string& name);
    const xmlChar* getContent() const;
    /* Hands every byte written so far to the output. */
    void flush();

    static void writerErrorHandler(void* ctx, const char* msg, ...);

private:
    void requireWriter(const char* message);
    /* The direct form's steps. Bytes gather in mBuffer and are handed over
     * once at least a piece has gathered. */
    void put(const char* data, size_t length)
    {
        if (length > mBufferSize - mUsed)
            makeRoom(length);
        std::memcpy(mBuffer.get() + mUsed, data, length);
        mUsed += length;
        if (mUsed >= kPiece)
            putOut();
    }
    void put(const std::string& text) { put(text.data(), text.size()); }
    void makeRoom(size_t length);
    void putOut();
    void closeStartTag();
    int directText(const char* text);
    /* A whole element <tag>text</tag> whose text needs no escape. */
    int directPlainElement(const char* tag, const char* text, size_t length);
    int directStartElement(const char* tag, const char* attrName, const char* attrValue);
    std::string directAttributeValue(const char* value) const;

    xmlTextWriterPtr mWriter;
    xmlBufferPtr mXmlBuffer;
    // The direct form: its output, the bytes not yet handed over, the
    // open elements, whether the last start tag still lacks its '>' and
    // whether the XML declaration was written.
    xmlOutputWriteCallback mDirectWrite;
    void* mDirectContext;
    static constexpr size_t kPiece = 65536;
    std::unique_ptr<char[]> mBuffer;
    size_t mBufferSize;
    size_t mUsed;
    // The names of the open elements end to end, and where each begins.
    std::string mOpenNames;
    std::vector<size_t> mOpenAt;
    bool mStartTagOpen;
    bool mDocumentStarted;
};

#endif
