/*
 * The extended attributes of one entry, packed into one block.
 *
 * An index holds an entry per file, and most entries carry a dozen short
 * attributes under a handful of keys that the library itself writes. Held
 * as separate objects (a logger, two strings, a flag and a length each)
 * they cost about a kilobyte per file; packed, a few dozen bytes.
 *
 * A block is null (no attribute) or one allocation (operator new): a
 * header of two 32-bit counts, the bytes its records take and the bytes
 * it has room for, then the records in list order. A record is
 *   - the key: one byte, the number (1 to 255) of a well-known key, or 0
 *     followed by the key's length (LEB128) and its bytes;
 *   - the value's length shifted left by one, with the low bit set for a
 *     binary value (LEB128);
 *   - the value's bytes and a NUL.
 * A key that is well known is always stored by its number, so two keys
 * compare by number or by bytes alike.
 */
#ifndef LTFS_ATTRS_H
#define LTFS_ATTRS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class Ltfs_XmlWriter;

namespace ltfsattr {

/* One attribute in its block: valid until the block changes. The value
 * is followed by a NUL (a binary value may hold more NULs). */
struct Attr {
    std::string_view key;
    std::string_view value;
    bool binary = false;
};

/* The records of a block in list order. */
class Cursor {
public:
    explicit Cursor(const unsigned char* block);
    /* The next attribute; false at the end. */
    bool next(Attr& out);

private:
    const unsigned char* mAt;
    const unsigned char* mEnd;
};

/* Frees a block and leaves null. */
void release(unsigned char*& block) noexcept;
/* A copy of a block (null for none); throws std::bad_alloc. */
unsigned char* copy(const unsigned char* block);
bool empty(const unsigned char* block);
size_t count(const unsigned char* block);
/* The first attribute of this key; false when there is none. */
bool find(const unsigned char* block, std::string_view key, Attr& out);
/* Replaces the value of the first attribute of this key, or appends the
 * attribute at the end. Throws std::bad_alloc, leaving the block as it
 * was. */
void put(unsigned char*& block, std::string_view key, std::string_view value, bool binary);

/* Records gathered one after another (reading an entry's attributes),
 * then made into a block of their exact size. */
void append(std::string& records, std::string_view key, std::string_view value, bool binary);
/* A block holding these records (null for none); throws std::bad_alloc. */
unsigned char* fromRecords(const std::string& records);

/* Writes one attribute's element, as Ltfs_XAttr::save does (the value
 * followed by a NUL). */
void save(Ltfs_XmlWriter* writer, std::string_view key, std::string_view value, bool isText);

} // namespace ltfsattr

#endif
