// Record sequences written by hand, byte by byte as the stream format lays
// them out (big-endian headers and stat forms, little-endian Windows stream
// headers), for the tests and fuzz seeds of the writer: independent of the
// reader that normally produces them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace famtest {

struct StreamBuilder {
    using Bytes = std::vector<uint8_t>;
    Bytes bytes;

    static void put32(uint8_t* p, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }
    static void put64(uint8_t* p, uint64_t v)
    {
        put32(p, static_cast<uint32_t>(v >> 32));
        put32(p + 4, static_cast<uint32_t>(v));
    }
    static void le32(Bytes& b, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }

    // A string in UTF-16, network order, with its zero unit (ASCII only).
    static Bytes utf16be(const std::string& s)
    {
        Bytes b;
        for (char c : s) {
            b.push_back(0);
            b.push_back(static_cast<uint8_t>(c));
        }
        b.push_back(0);
        b.push_back(0);
        return b;
    }

    // The network stat form: 84 bytes, then `str` as given (with its
    // terminator). Type 3 announces it in the first type word, type 2 (a
    // mount point) in the second; `time` goes to all three times.
    static Bytes netStat(uint32_t type, uint32_t encoding, uint64_t size, const Bytes& str = {},
                         uint32_t attributes = 0x20, uint64_t time = 0)
    {
        Bytes b(84, 0);
        put32(&b[0], type);
        put64(&b[4], size);
        put64(&b[12], time);
        put64(&b[20], time);
        put64(&b[28], time);
        put32(&b[52], 1);
        put32(&b[56], encoding);
        put32(&b[60], attributes);
        if (type == 3)
            put32(&b[76], static_cast<uint32_t>(str.size()));
        if (type == 2 && !str.empty()) {
            put32(&b[76], 1);
            put32(&b[80], static_cast<uint32_t>(str.size()));
        }
        b.insert(b.end(), str.begin(), str.end());
        return b;
    }

    void record(uint32_t kind, uint32_t id, const Bytes& name, const Bytes& data, uint32_t platform = 100)
    {
        uint8_t h[36] = {};
        put32(h, 1);
        put32(h + 4, kind);
        put32(h + 8, id);
        put32(h + 16, platform);
        put32(h + 20, 1);
        put32(h + 24, static_cast<uint32_t>(name.size()));
        put64(h + 28, data.size());
        bytes.insert(bytes.end(), h, h + 36);
        bytes.insert(bytes.end(), name.begin(), name.end());
        bytes.insert(bytes.end(), data.begin(), data.end());
    }
    void stat(const Bytes& form) { record(2, 100, {}, form); }
    void attributes(uint32_t word)
    {
        Bytes w;
        le32(w, word);
        record(3, 101, {}, w);
    }
    // A Windows stream (record 103): its 20-byte header and UTF-16LE name,
    // then the content.
    void winStream(uint32_t winId, const std::u16string& name, const std::string& content)
    {
        Bytes n;
        le32(n, winId);
        le32(n, 0);
        le32(n, static_cast<uint32_t>(content.size()));
        le32(n, 0);
        le32(n, static_cast<uint32_t>(name.size() * 2));
        for (char16_t u : name) {
            n.push_back(static_cast<uint8_t>(u));
            n.push_back(static_cast<uint8_t>(u >> 8));
        }
        record(3, winId == 9 ? 107 : winId == 8 ? 108 : 103, n, Bytes(content.begin(), content.end()));
    }
    void data(const std::string& d) { record(1, 105, {}, Bytes(d.begin(), d.end())); }
    void end() { record(0x7fffffff, 1, {}, {}); }
};

} // namespace famtest
