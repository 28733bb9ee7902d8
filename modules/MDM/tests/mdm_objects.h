// Hand-made object-information records (written field by field) and the
// list sessions that carry them, for the medium writers' tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mdm_test_util.h"

namespace {

using namespace mdmtest;

// Builds records as byte strings, every number big-endian: u16, u32 and u64 split into u8 calls
// high byte first, so u16(0x1234) appends 0x12 then 0x34.
struct Bytes {
    std::string v;
    Bytes& u8(uint8_t x)
    {
        v.push_back(char(x));
        return *this;
    }
    Bytes& u16(uint16_t x) { return u8(uint8_t(x >> 8)).u8(uint8_t(x)); }
    Bytes& u32(uint32_t x) { return u16(uint16_t(x >> 16)).u16(uint16_t(x)); }
    Bytes& u64(uint64_t x) { return u32(uint32_t(x >> 32)).u32(uint32_t(x)); }
    // The zero byte is part of the text, so a field holding "ab" has size 3.
    Bytes& text(const std::string& s)
    {
        v += s;
        return u8(0);
    }
    // A field is a 4-byte id, a 2-byte size and the value; the size is cut to 16 bits by the cast.
    Bytes& f(uint32_t id, const Bytes& value) { return u32(id).u16(uint16_t(value.v.size())).raw(value.v); }
    Bytes& raw(const std::string& s)
    {
        v += s;
        return *this;
    }
    // The length word counts itself and the version word, so a 10-byte body gives length 18; the
    // version is always 6 here.
    std::string record() const { return Bytes().u32(uint32_t(v.size() + 8)).u32(6).raw(v).v; }
};
Bytes B()
{
    return Bytes{};
}

// The defaults already give a full record; tests change only the fields they need.
struct Obj {
    uint32_t id = 1;
    std::string name = "a/b/c.txt";
    uint32_t type = 1;
    uint64_t size = 5;
    uint64_t mtime = 1700000000500000ull;
    uint64_t atime = 1700000001000000ull;
    uint32_t mode = 0644, uid = 0, gid = 0;
    std::string owner = "u", group = "g", link;
    std::string storage; // field 10, when given
    uint32_t dev0 = 0, dev1 = 0;
    uint8_t status = 0;
    bool dev = false;
    std::vector<std::pair<std::string, std::string>> attrs;
    std::string record() const
    {
        // Fields 3 and 11 are written every time; field 10 only when storage is set.
        Bytes r = B().f(3, B().u8(1)).f(28, B().u32(id)).f(9, B().text(name)).f(11, B().u8(status));
        if (!storage.empty())
            r.f(10, B().text(storage));
        r.f(13, B().u32(type)).f(14, B().u64(size)).f(18, B().u64(mtime)).f(19, B().u64(atime));
        // Field 20 carries mtime again, so it always equals field 18.
        r.f(20, B().u64(mtime)).f(17, B().u32(mode)).f(15, B().u32(uid)).f(16, B().u32(gid));
        if (!owner.empty())
            r.f(21, B().text(owner));
        if (!group.empty())
            r.f(22, B().text(group));
        if (!link.empty())
            r.f(23, B().text(link));
        // The device words go as field 25 with dev0, then field 24 with dev1.
        if (dev)
            r.f(25, B().u32(dev0)).f(24, B().u32(dev1));
        if (!attrs.empty()) {
            Bytes list = B().u32(uint32_t(attrs.size()));
            for (auto& [n, v] : attrs)
                list.u16(uint16_t(n.size() + 1)).text(n).u16(uint16_t(v.size())).raw(v).u32(0);
            r.f(35, list);
        }
        return r.record();
    }
};

// A session of objects, each with its record and the tags given.
std::vector<uint8_t> session(const std::vector<std::pair<std::string, std::vector<std::pair<uint32_t, std::string>>>>& objs)
{
    // Block 1 opens the session; each object gets block 2 numbered from 1, its record as tag 50,
    // its own tags (empty data gives no strings), then block 7; block 8 ends the session.
    Stream s;
    s.block(1, 1000);
    uint32_t id = 1;
    for (auto& [rec, tags] : objs) {
        s.block(2, id++).tag(50, {rec});
        for (auto& [t, d] : tags)
            s.tag(t, d.empty() ? std::vector<std::string>{} : std::vector<std::string>{d});
        s.block(7, 0);
    }
    s.block(8, 0);
    return s.bytes;
}

} // namespace
