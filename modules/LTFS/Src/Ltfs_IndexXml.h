/*
 * Reading helpers shared by the index entries. Elements written as empty
 * elements (<contents/>, <name/>) have no end tag in the reader, so their
 * values and children are taken without stepping past them.
 */
#ifndef LTFS_INDEXXML_H
#define LTFS_INDEXXML_H

#include <cstdint>
#include <string>

#include "zel/ltfs/Ltfs_XmlParser.h"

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
