/*
 * Thin pull parser over libxml2's push parser: the parser's events are
 * queued as light nodes, with no tree of the document, and handed out one
 * by one in the order and with the types, names, values and depths that
 * libxml2's text reader gives. Documents come from a medium: no network
 * access, no entity substitution, no external DTD, and a document type
 * declaration is refused by checkRoot. Deep trees are allowed (a directory
 * costs two levels).
 */
#ifndef LTFS_XMLPARSER_H
#define LTFS_XMLPARSER_H

#include "Ltfs_Logger.h"

#include <libxml/xmlreader.h>

#include <cstdint>
#include <string>
#include <string_view>

/* The library's own readers of large documents reach the node stream
 * through this (see Src/Ltfs_IndexXml.h). */
struct Ltfs_XmlParserAccess;
/* The queue of nodes behind the parser (Src/Ltfs_XmlParser.cpp). */
struct Ltfs_XmlNodeStream;

class ZEL_EXPORT Ltfs_XmlParser : public Ltfs_ILoggable {
public:
    /* Reads from an input buffer. As with libxml2's own reader, the buffer
     * stays the caller's: free it after the parser. */
    Ltfs_XmlParser(Ltfs_Logger* logger, xmlParserInputBufferPtr input);
    /* Reads from memory, which must outlive the parser. */
    Ltfs_XmlParser(Ltfs_Logger* logger, const char* buffer, unsigned size);
    ~Ltfs_XmlParser();
    Ltfs_XmlParser(const Ltfs_XmlParser&) = delete;
    Ltfs_XmlParser& operator=(const Ltfs_XmlParser&) = delete;

    /* Moves to the root element, checks its name, the declared encoding
     * (exactly UTF-8) and its version attribute against [lowest, highest]. */
    bool checkRoot(const char* rootTag, unsigned* version, unsigned lowest, unsigned highest);
    bool readNode();
    /* Moves to the next child element of parentTag; false at its end. */
    bool getNextTag(const char* parentTag);
    const char* getTagName();
    std::string getTagAttribute(const char* name);
    bool isEmptyElement();
    std::string getTagValue();
    bool getTagValueBool();
    char getTagValueChar();
    int getTagValueS32();
    unsigned getTagValueU32();
    uint64_t getTagValueU64();
    /* A name, key or link target: decodes a percent-encoded element.
     * False (out unchanged) for a malformed escape. */
    bool getTagValueName(std::string& out);
    /* The element the reader stands on with its whole content as text.
     * An element nested more than kMaxOuterXmlDepth levels below itself
     * throws Ltfs_Exception("Xml Read Error", 9): libxml2 copies it
     * recursively, one stack frame per level. */
    std::string getOuterXml();
    /* Steps over the element the reader stands on and all its content. The
     * reader is left on the element's last node (its end tag, or the element
     * itself when it is empty), so the caller's next getNextTag goes on with
     * the following sibling or the parent's end. */
    void skipElement();
    static bool parseVersion(const char* text, unsigned* version);

    static void parserErrorHandler(void* ctx, const char* msg, ...);

    /* Options every reader is opened with. */
    static constexpr int kParseOptions = XML_PARSE_HUGE | XML_PARSE_NONET;
    /* Levels below an element that getOuterXml copies. */
    static constexpr unsigned kMaxOuterXmlDepth = 4096;

private:
    friend struct Ltfs_XmlParserAccess;
    /* getTagValue without the copy: the text stays where the stream holds
     * it, valid until the parser moves on. */
    const char* tagValueInPlace();
    /* getTagAttribute without the copy where the stream holds the value as
     * it is read; otherwise the copy, made in spill. */
    std::string_view tagAttributeInPlace(const char* name, std::string& spill);

    Ltfs_XmlNodeStream* mReader;
};

#endif
