/*
 * Packs the extended attributes of one entry into a single pooled block: an 8-byte header holding
 * the bytes used and the bytes of room, then the records back to back. A well-known key is stored
 * as its index in kKeys plus one, and any other key as 0 followed by its length and bytes. Each
 * value is stored as its length doubled, with the low bit as the binary flag, then its bytes and a
 * NUL. put locates an existing record with findRecord, then rewrites it in place or rebuilds into
 * a larger block. append and fromRecords gather records in a string first and then make an
 * exact-size block.
 */
#include "Ltfs_Attrs.h"

#include "Ltfs_Pool.h"

#include <cstring>
#include <new>

namespace ltfsattr {
namespace {

/* The keys the library writes itself, or reads for a purpose. */
constexpr std::string_view kKeys[] = {
    "fam_attributes",           "fam_extendedInfo",         "mode",
    "uid",                      "gid",                      "ownerName",
    "groupname",                "ZEL.int.altStrm.part",     "ZEL.int.altStrm.lpos",
    "ZEL.int.altStrm.off",      "ZEL.int.altStrm.size",     "ltfs.permissions.unix",
    "ltfs.permissions.ntfsacl", "ltfs.permissions.nfsv4acl", "ltfs.permissions.posixacl",
    "ltfs.hash.crc32sum",       "ltfs.hash.md5sum",         "ltfs.hash.sha1sum",
    "ltfs.hash.sha256sum",      "ltfs.hash.sha512sum",      "ltfs.mediaPool.uuid",
    "ltfs.mediaPool.name",      "ZEL.version"};
// Codes are index plus one, so the assert keeps the largest code within one byte while 0 stays
// free to mark a custom key.
constexpr unsigned kKeyCount = sizeof kKeys / sizeof kKeys[0];
static_assert(kKeyCount < 256, "key numbers are one byte");

// The header holds two 32-bit counts: the bytes of records at offset 0 and the bytes of room at
// offset 4.
constexpr size_t kHeader = 8;
/* Largest block: its counts are 32-bit. */
constexpr size_t kMost = 0xFFFFFFF0u;

/* The number of a well-known key, 0 for any other. */
unsigned codeOf(std::string_view key)
{
    // Linear scan that compares sizes before bytes; for example "mode" is index 2 and gets code 3.
    for (unsigned i = 0; i < kKeyCount; ++i)
        if (kKeys[i].size() == key.size() && std::memcmp(kKeys[i].data(), key.data(), key.size()) == 0)
            return i + 1;
    return 0;
}

uint32_t load32(const unsigned char* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void store32(unsigned char* p, uint32_t v)
{
    std::memcpy(p, &v, sizeof v);
}

uint32_t used(const unsigned char* block)
{
    return block ? load32(block) : 0;
}

uint32_t room(const unsigned char* block)
{
    return block ? load32(block + 4) : 0;
}

// Each byte carries 7 bits, so 127 takes 1 byte and 300 takes 2.
size_t varintSize(size_t v)
{
    size_t n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

// Low 7 bits go first, with 0x80 set on every byte but the last; 300 is written as 0xAC 0x02.
unsigned char* putVarint(unsigned char* p, size_t v)
{
    while (v >= 0x80) {
        *p++ = static_cast<unsigned char>(v | 0x80);
        v >>= 7;
    }
    *p++ = static_cast<unsigned char>(v);
    return p;
}

/* Records are only ever written by this file: their lengths are sound. */
const unsigned char* getVarint(const unsigned char* p, size_t& v)
{
    // Rebuilds the value 7 bits at a time at increasing shifts, stopping at the first byte whose
    // high bit is clear.
    v = 0;
    unsigned shift = 0;
    for (;;) {
        const unsigned char b = *p++;
        v |= static_cast<size_t>(b & 0x7F) << shift;
        if (!(b & 0x80))
            return p;
        shift += 7;
    }
}

size_t recordSize(unsigned code, std::string_view key, std::string_view value)
{
    // The binary bit is left out here because setting the low bit of an even length never changes
    // its varint size. For example, a custom key "abc" with the value "hello" takes 1+1+5+1 plus
    // 1+3, which is 12 bytes.
    size_t n = 1 + varintSize(value.size() << 1) + value.size() + 1;
    if (!code)
        n += varintSize(key.size()) + key.size();
    return n;
}

unsigned char* putRecord(unsigned char* p, unsigned code, std::string_view key,
                         std::string_view value, bool binary)
{
    *p++ = static_cast<unsigned char>(code);
    if (!code) {
        p = putVarint(p, key.size());
        // An empty view may carry a null pointer, so memcpy is skipped for it.
        if (!key.empty())
            std::memcpy(p, key.data(), key.size());
        p += key.size();
    }
    p = putVarint(p, (value.size() << 1) | (binary ? 1u : 0u));
    if (!value.empty())
        std::memcpy(p, value.data(), value.size());
    p += value.size();
    *p++ = 0;
    return p;
}

/* A new block with room for `need` bytes of records: rounded up to what
 * the allocator hands out anyway (the pool's blocks are multiples of 16
 * bytes; the C library's chunks too, 8 bytes of them its own). */
unsigned char* allocate(size_t need)
{
    // Keeps header plus need within the 32-bit counts and fails the same way operator new does.
    if (need > kMost - kHeader)
        throw std::bad_alloc();
    size_t total = kHeader + need;
    // Small totals round up to 16: need 20 gives total 28, which becomes 32, with room 24. Larger
    // totals round so that total+8 is a multiple of 16: 5001 becomes 5016.
    if (total <= ltfspool::kLargest)
        total = (total + 15) & ~size_t(15);
    else
        total = ((total + 8 + 15) & ~size_t(15)) - 8;
    auto* block = static_cast<unsigned char*>(ltfspool::allocate(total));
    // A new block holds no records yet; the whole rounded size beyond the header counts as room.
    store32(block, 0);
    store32(block + 4, static_cast<uint32_t>(total - kHeader));
    return block;
}

/* Where the record holding `attr` begins and ends in its block. */
struct Span {
    const unsigned char* begin;
    const unsigned char* end;
};

// Returns the first match in list order. span runs from the code byte to just past the NUL, so its
// length is the record's full size.
bool findRecord(const unsigned char* block, unsigned code, std::string_view key, Attr& out,
                Span& span)
{
    if (!block)
        return false;
    const unsigned char* p = block + kHeader;
    const unsigned char* const end = p + used(block);
    while (p < end) {
        const unsigned char* start = p;
        const unsigned c = *p++;
        std::string_view k;
        if (c) {
            k = kKeys[c - 1];
        } else {
            size_t n;
            p = getVarint(p, n);
            k = std::string_view(reinterpret_cast<const char*>(p), n);
            p += n;
        }
        size_t v;
        p = getVarint(p, v);
        const std::string_view value(reinterpret_cast<const char*>(p), v >> 1);
        // Steps past the value and its terminating NUL.
        p += (v >> 1) + 1;
        // A well-known key matches by code alone, and a custom key matches only custom records
        // with the same bytes.
        if (code ? c == code : (c == 0 && k == key)) {
            out.key = k;
            out.value = value;
            out.binary = (v & 1) != 0;
            span = {start, p};
            return true;
        }
    }
    return false;
}

} // namespace

// A null block gives two null pointers, so next returns false at once.
Cursor::Cursor(const unsigned char* block)
    : mAt(block ? block + kHeader : nullptr), mEnd(block ? block + kHeader + used(block) : nullptr)
{
}

bool Cursor::next(Attr& out)
{
    if (mAt >= mEnd)
        return false;
    const unsigned c = *mAt++;
    if (c) {
        out.key = kKeys[c - 1];
    } else {
        size_t n;
        mAt = getVarint(mAt, n);
        out.key = std::string_view(reinterpret_cast<const char*>(mAt), n);
        mAt += n;
    }
    size_t v;
    mAt = getVarint(mAt, v);
    out.value = std::string_view(reinterpret_cast<const char*>(mAt), v >> 1);
    out.binary = (v & 1) != 0;
    mAt += (v >> 1) + 1;
    return true;
}

void release(unsigned char*& block) noexcept
{
    ltfspool::release(block);
    block = nullptr;
}

unsigned char* copy(const unsigned char* block)
{
    // A block with no records copies as null. The copy's room is the rounded size of the used
    // bytes, not the original's room.
    if (!block || !used(block))
        return nullptr;
    unsigned char* made = allocate(used(block));
    std::memcpy(made + kHeader, block + kHeader, used(block));
    store32(made, used(block));
    return made;
}

bool empty(const unsigned char* block)
{
    return used(block) == 0;
}

// Decodes every record to count them, so the cost grows with the block's size.
size_t count(const unsigned char* block)
{
    size_t n = 0;
    Cursor c(block);
    Attr a;
    while (c.next(a))
        ++n;
    return n;
}

bool find(const unsigned char* block, std::string_view key, Attr& out)
{
    Span span;
    return findRecord(block, codeOf(key), key, out, span);
}

void put(unsigned char*& block, std::string_view key, std::string_view value, bool binary)
{
    const unsigned code = codeOf(key);
    const size_t size = recordSize(code, key, value);
    Attr old;
    Span span{nullptr, nullptr};
    const bool found = findRecord(block, code, key, old, span);
    const size_t oldSize = found ? static_cast<size_t>(span.end - span.begin) : 0;
    const size_t have = used(block);
    // Written as a subtraction so the check itself cannot wrap. have minus oldSize never goes
    // negative because the span lies inside the used bytes.
    if (size > kMost || have - oldSize > kMost - kHeader - size)
        throw std::bad_alloc();
    const size_t need = have - oldSize + size;
    // A null block has room 0, so it always takes the allocating path.
    if (need <= room(block)) {
        // In place: the records after the old one move to fit the new one.
        unsigned char* at = found ? const_cast<unsigned char*>(span.begin) : block + kHeader + have;
        if (found) {
            unsigned char* const tail = const_cast<unsigned char*>(span.end);
            const size_t after = static_cast<size_t>(block + kHeader + have - tail);
            // The tail moves first, by size minus oldSize in either direction, so the new record
            // cannot overwrite it. The regions overlap, which is why memmove is used.
            std::memmove(at + size, tail, after);
        }
        putRecord(at, code, key, value, binary);
        // Only the used count changes; room stays as allocated.
        store32(block, static_cast<uint32_t>(need));
        return;
    }
    // A larger block; growing by half again keeps appends few.
    size_t want = need;
    // For example, with have at 100 and need at 110, want becomes 150. The growth is skipped if it
    // would pass the size limit.
    if (want < have + have / 2 && have + have / 2 <= kMost - kHeader)
        want = have + have / 2;
    unsigned char* made = allocate(want);
    unsigned char* p = made + kHeader;
    if (found) {
        const size_t before = static_cast<size_t>(span.begin - (block + kHeader));
        const size_t after = static_cast<size_t>(block + kHeader + have - span.end);
        std::memcpy(p, block + kHeader, before);
        p = putRecord(p + before, code, key, value, binary);
        std::memcpy(p, span.end, after);
    } else {
        if (have)
            std::memcpy(p, block + kHeader, have);
        putRecord(p + have, code, key, value, binary);
    }
    store32(made, static_cast<uint32_t>(need));
    // The old block is released only after allocate has succeeded, so a bad_alloc leaves the
    // caller's block untouched.
    ltfspool::release(block);
    block = made;
}

void append(std::string& records, std::string_view key, std::string_view value, bool binary)
{
    const unsigned code = codeOf(key);
    const size_t size = recordSize(code, key, value);
    // Caps the string as a block would be capped, so fromRecords cannot be asked for more than
    // allocate allows.
    if (size > kMost || records.size() > kMost - kHeader - size)
        throw std::bad_alloc();
    const size_t at = records.size();
    records.resize(at + size);
    putRecord(reinterpret_cast<unsigned char*>(&records[at]), code, key, value, binary);
}

unsigned char* fromRecords(const std::string& records)
{
    // No records gives a null block, matching the rule that null means no attributes.
    if (records.empty())
        return nullptr;
    unsigned char* made = allocate(records.size());
    std::memcpy(made + kHeader, records.data(), records.size());
    store32(made, static_cast<uint32_t>(records.size()));
    return made;
}

} // namespace ltfsattr
