/*
 * Reading helpers shared by the index entries. Elements written as empty
 * elements (<contents/>, <name/>) have no end tag in the reader, so their
 * values and children are taken without stepping past them.
 */
#ifndef LTFS_INDEXXML_H
#define LTFS_INDEXXML_H

#include <cstdint>
#include <string>
#include <string_view>

#include "zel/ltfs/Ltfs_XmlParser.h"
#include "Ltfs_XmlText.h"

/* The parser's reading without copies, for the entries of large indexes. */
struct Ltfs_XmlParserAccess {
    static const char* value(Ltfs_XmlParser* p) { return p->tagValueInPlace(); }
    static std::string_view attribute(Ltfs_XmlParser* p, const char* name, std::string& spill)
    {
        return p->tagAttributeInPlace(name, spill);
    }
};

namespace ltfsxml {

inline std::string text(Ltfs_XmlParser* p)
{
    return p->isEmptyElement() ? std::string() : p->getTagValue();
}

/* A name or link target, decoded when percent-encoded; false for a
 * malformed escape. */
inline bool name(Ltfs_XmlParser* p, std::string& out)
{
    if (p->isEmptyElement()) {
        out.clear();
        return true;
    }
    return p->getTagValueName(out);
}

/* The element's text as text() reads it, left where the reader holds it:
 * valid until the parser moves on. */
inline std::string_view textInPlace(Ltfs_XmlParser* p)
{
    return p->isEmptyElement() ? std::string_view() : std::string_view(Ltfs_XmlParserAccess::value(p));
}

/* A name, key or link target as getTagValueName reads it (into out, whose
 * room is kept from one call to the next); false for a malformed escape,
 * out then unchanged. */
inline bool nameInto(Ltfs_XmlParser* p, std::string& out)
{
    std::string spill;
    const bool encoded =
        Ltfs_XmlParserAccess::attribute(p, LTFS_PERCENT_ENCODED_ATTR, spill) == "true";
    const char* value = Ltfs_XmlParserAccess::value(p);
    if (!encoded) {
        out.assign(value);
        return true;
    }
    return ltfsPercentDecode(value, out);
}

inline uint32_t u32(Ltfs_XmlParser* p)
{
    return p->isEmptyElement() ? 0 : p->getTagValueU32();
}

inline uint64_t u64(Ltfs_XmlParser* p)
{
    return p->isEmptyElement() ? 0 : p->getTagValueU64();
}

inline bool boolean(Ltfs_XmlParser* p)
{
    return p->isEmptyElement() ? false : p->getTagValueBool();
}

inline char letter(Ltfs_XmlParser* p)
{
    return p->isEmptyElement() ? (char)255 : p->getTagValueChar();
}

} // namespace ltfsxml

#endif
