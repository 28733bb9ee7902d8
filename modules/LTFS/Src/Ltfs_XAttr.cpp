/*
 * Holds one extended attribute, a key and a value that is either text or decoded binary, and moves
 * it to and from an xattr element of the index XML. load reads the key and value children from the
 * parser and turns a base64 value into raw bytes with ltfsBase64Decode. save passes the value to
 * ltfsattr::save, which writes a simple text attribute as one raw run of bytes and otherwise
 * builds the element through the writer as text or base64. mIsText and mBinaryLength together tell
 * how many bytes of mValue make up the value.
 */
#include "zel/ltfs/Ltfs_XAttr.h"

#include "zel/ltfs/Ltfs_XmlParser.h"
#include "Ltfs_Attrs.h"
#include "Ltfs_XmlText.h"
#include "zel/ltfs/Ltfs_XmlWriter.h"

#include <cassert>
#include <cstring>

Ltfs_XAttr::Ltfs_XAttr(Ltfs_Logger* logger, const char* key, const char* value)
    : Ltfs_ILoggable(logger), mKey(key ? key : ""), mIsText(1), mValue(value ? value : ""),
      mBinaryLength(0)
{
}

// A null source gives an empty text attribute with no logger.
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

// Decodes standard base64 with optional '=' padding and skips whitespace. Returns false on empty
// input, on a character outside the alphabet, or when the characters plus padding are not a
// multiple of four; out is touched only on success.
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
    // Padding is read from the last two characters before any whitespace is skipped, so a space
    // after '=' leaves padding at 0, and the '=' is then rejected inside the loop.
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
        // Each group of four characters gives 24 bits, which make three bytes.
        if (count % 4 == 0) {
            result += static_cast<char>((acc >> 16) & 0xFF);
            result += static_cast<char>((acc >> 8) & 0xFF);
            result += static_cast<char>(acc & 0xFF);
            acc = 0;
        }
    }
    // E.g. six characters with two '=' make 8 and pass; five characters with no padding fail.
    if ((count + padding) % 4 != 0)
        return false;
    if (padding == 1) {
        // three characters left: 18 bits, two bytes
        acc <<= 6;
        result += static_cast<char>((acc >> 16) & 0xFF);
        result += static_cast<char>((acc >> 8) & 0xFF);
    } else if (padding == 2) {
        // Two characters are left, which is 12 bits; shifting by 12 fills 24 bits, of which one
        // byte is kept.
        acc <<= 12;
        result += static_cast<char>((acc >> 16) & 0xFF);
    }
    out.swap(result);
    return true;
}

// A base64 value that fails to decode becomes an empty text value rather than failing the load.
// Only an unknown type attribute or an unreadable key makes load return false.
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
            // The unknown element's children are consumed by calling getNextTag with its name
            // until it returns false, so they are not taken for xattr children.
            std::string child = name;
            while (parser->getNextTag(child.c_str())) {
            }
        }
    }
    LTFS_LOG(LOG_VERBOSE, "done\n");
    return true;
}

namespace {
/* Printable ASCII without the characters that element text escapes: such
 * a key is a plain name and such a value plain text, both written as they
 * stand. */
struct SimpleBytes {
    // True for bytes 0x20 to 0x7E except < > & and the double quote; 0x7F and every byte from 0x80
    // upward stay false.
    bool ok[256] = {};
    constexpr SimpleBytes()
    {
        for (int b = 0x20; b < 0x7F; ++b)
            ok[b] = b != '<' && b != '>' && b != '&' && b != '"';
    }
};
constexpr SimpleBytes kSimple;

bool simple(std::string_view text)
{
    for (unsigned char b : text)
        if (!kSimple.ok[b])
            return false;
    return true;
}
} // namespace

void ltfsattr::save(Ltfs_XmlWriter* writer, std::string_view key, std::string_view value,
                    bool isText)
{
    assert(writer);
    if (isText && simple(key) && simple(value)) {
        // The usual attribute: the bytes of the element sequence below,
        // written whole.
        static const char kHead[] = "<xattr><key>";
        static const char kMiddle[] = "</key><value type=\"text\"";
        static const char kEmpty[] = "/></xattr>";
        static const char kTail[] = "</value></xattr>";
        // Each sizeof counts a terminator, so the sum is an upper bound. E.g. key "user.a" and
        // value "x" give 13+6+25+1+1+17 = 63, while 60 bytes are written.
        const size_t size = sizeof kHead + key.size() + sizeof kMiddle + 1 + value.size() +
                            sizeof kTail;
        char small[512];
        std::string large;
        // Up to 512 bytes are built on the stack; a larger element goes into a string sized to
        // fit.
        char* const start = size <= sizeof small ? small : (large.resize(size), &large[0]);
        char* p = start;
        auto add = [&p](const char* data, size_t length) {
            std::memcpy(p, data, length);
            p += length;
        };
        add(kHead, sizeof kHead - 1);
        add(key.data(), key.size());
        add(kMiddle, sizeof kMiddle - 1);
        if (value.empty()) {
            add(kEmpty, sizeof kEmpty - 1);
        } else {
            *p++ = '>';
            add(value.data(), value.size());
            add(kTail, sizeof kTail - 1);
        }
        writer->writeRaw(start, static_cast<size_t>(p - start));
        return;
    }
    const std::string text(value);
    // Text that is not plain, and any binary value, goes out as base64; an empty value gives a
    // value element with no content.
    const bool asText = isText && ltfsXmlTextIsPlain(text);
    writer->startElement("xattr");
    writer->addNameElement("key", std::string(key));
    writer->startElement("value", "type", asText ? "text" : "base64");
    if (!value.empty()) {
        if (asText)
            writer->writeString(text.c_str());
        else
            writer->writeBase64(value.data(), value.size());
    }
    writer->endElement();
    writer->endElement();
}

void Ltfs_XAttr::save(Ltfs_XmlWriter* writer) const
{
    assert(writer);
    // A binary value is cut to mBinaryLength bytes; a text value uses the whole string.
    ltfsattr::save(writer, mKey,
                   std::string_view(mValue.data(), mIsText ? mValue.size() : mBinaryLength),
                   mIsText != 0);
}
