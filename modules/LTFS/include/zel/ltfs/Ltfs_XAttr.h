/*
 * One extended attribute: a key and a text or binary value.
 */
#ifndef LTFS_XATTR_H
#define LTFS_XATTR_H

#include "Ltfs_Logger.h"

#include <cstdint>
#include <string>

class Ltfs_XmlParser;
class Ltfs_XmlWriter;

class ZEL_EXPORT Ltfs_XAttr : public Ltfs_ILoggable {
public:
    /* A text attribute. */
    Ltfs_XAttr(Ltfs_Logger* logger, const char* key, const char* value);
    /* A copy of other; a null pointer gives an empty attribute without logger. */
    explicit Ltfs_XAttr(const Ltfs_XAttr* other);

    const std::string& getKey() const { return mKey; }
    const std::string& getValue() const { return mValue; }
    bool isText() const { return mIsText != 0; }
    uint64_t getBinaryLength() const { return mBinaryLength; }
    /* Replaces the value with a text value. */
    void setValue(const char* value);

    bool load(Ltfs_XmlParser* parser);
    /* Keys that XML cannot carry are written percent-encoded, text values
     * that it cannot carry as Base64. */
    void save(Ltfs_XmlWriter* writer) const;

private:
    /* Entries make attribute objects of their packed attributes. */
    friend class Ltfs_Entry;
    std::string mKey;
    int32_t mIsText;
    std::string mValue;
    uint64_t mBinaryLength;
};

/* Decodes Base64 as attribute values use it (RFC 4648 alphabet, blanks,
 * tabs, CR and LF skipped, '=' only as the last one or two characters). */
bool ltfsBase64Decode(const std::string& text, std::string& out);

#endif
