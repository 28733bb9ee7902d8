#include "Ltfs_XAttr.h"

#include "Ltfs_XmlParser.h"
#include "Ltfs_XmlText.h"
#include "Ltfs_XmlWriter.h"

#include <cassert>
#include <cstring>

Ltfs_XAttr::Ltfs_XAttr(Ltfs_Logger* logger, const char* key, const char* value)
    : Ltfs_ILoggable(logger), mKey(key ? key : ""), mIsText(1), mValue(value ? value : ""),
      mBinaryLength(0)
{
}

Ltfs_XAttr::Ltfs_XAttr(const Ltfs_XAttr* other)
    : Ltfs_ILoggable(other ? other->mLogger : nullptr), mIsText(1), mBinaryLength(0)
{
    if (other) {
        mKey = other->mKey;
        mIsText = other->mIsText;
        mValue = other->mValue;
        mBinaryLength = other->mBinaryLength;
    }
}

void Ltfs_XAttr::setValue(const char* value)
{
    mValue = value ? value : "";
    mIsText = 1;
    mBinaryLength = 0;
}

bool ltfsBase64Decode(const std::string& text, std::string& out)
{
    if (text.empty())
        return false;
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    size_t n = text.size();
    size_t padding = 0;
    if (text[n - 1] == '=') {
        padding = (n >= 2 && text[n - 2] == '=') ? 2 : 1;
    }
    std::string result;
    result.reserve(n / 4 * 3);
    uint32_t acc = 0;
    size_t count = 0;
    for (size_t i = 0; i < n - padding; ++i) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        int v = value(c);
        if (v < 0)
            return false;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        ++count;
        if (count % 4 == 0) {
            result += static_cast<char>((acc >> 16) & 0xFF);
            result += static_cast<char>((acc >> 8) & 0xFF);
            result += static_cast<char>(acc & 0xFF);
            acc = 0;
        }
    }
    if ((count + padding) % 4 != 0)
        return false;
    if (padding == 1) {
        // three characters left: 18 bits, two bytes
        acc <<= 6;
        result += static_cast<char>((acc >> 16) & 0xFF);
        result += static_cast<char>((acc >> 8) & 0xFF);
    } else if (padding == 2) {
        acc <<= 12;
        result += static_cast<char>((acc >> 16) & 0xFF);
    }
    out.swap(result);
    return true;
}

bool Ltfs_XAttr::load(Ltfs_XmlParser* parser)
{
    LTFS_LOG(LOG_VERBOSE, "Loading ltfs_xattr ... ");
    assert(parser);
    while (parser->getNextTag("xattr")) {
        const char* name = parser->getTagName();
        if (std::strcmp(name, "key") == 0) {
            if (!parser->getTagValueName(mKey))
                return false;
        } else if (std::strcmp(name, "value") == 0) {
            std::string type = parser->getTagAttribute("type");
            if (type.empty() || type == "text") {
                mIsText = 1;
                mBinaryLength = 0;
                mValue = parser->isEmptyElement() ? std::string() : parser->getTagValue();
            } else if (type == "base64") {
                mIsText = 1;
                mBinaryLength = 0;
                if (parser->isEmptyElement()) {
                    mValue.clear();
                    continue;
                }
                std::string decoded;
                if (ltfsBase64Decode(parser->getTagValue(), decoded)) {
                    mIsText = 0;
                    mBinaryLength = decoded.size();
                    mValue.swap(decoded);
                } else {
                    mValue.clear();
                }
            } else {
                return false;
            }
        } else {
            LTFS_LOG(LOG_WARNING, "Unknown tag '%s' in xattr, skipping...", name);
            std::string child = name;
            while (parser->getNextTag(child.c_str())) {
            }
        }
    }
    LTFS_LOG(LOG_VERBOSE, "done\n");
    return true;
}

void Ltfs_XAttr::save(Ltfs_XmlWriter* writer) const
{
    assert(writer);
    writer->startElement("xattr");
    writer->addNameElement("key", mKey);
    bool asText = mIsText && ltfsXmlTextIsPlain(mValue);
    writer->startElement("value", "type", asText ? "text" : "base64");
    if (!mValue.empty()) {
        if (asText)
            writer->writeString(mValue.c_str());
        else
            writer->writeBase64(mValue.data(), mIsText ? mValue.size() : mBinaryLength);
    }
    writer->endElement();
    writer->endElement();
}
