// The negotiation frame: a 4-byte tag ("KOR0"), a big-endian 32-bit length
// L of what follows, then entries in ascending name order, each a
// big-endian 32-bit length E, the name, a zero byte and the value
// (E = name length + 1 + value length). Names and values are never empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "zel/kor.h"

namespace KOR {

class ReaderWriter;

class ZEL_EXPORT NameValueHash {
public:
    // A value set by copy owns its bytes; one set by reference (the
    // caller's DATA) does not.
    class Value {
    public:
        const char* data() const { return ref_ ? ref_ : owned_.data(); }
        uint32_t length() const { return length_; }
        void copy(const char* data, uint32_t length)
        {
            owned_.assign(data, length);
            ref_ = nullptr;
            length_ = length;
        }
        void reference(const char* data, uint32_t length)
        {
            owned_.clear();
            ref_ = data;
            length_ = length;
        }
        std::string text() const { return std::string(data(), length_); }

    private:
        std::string owned_;
        const char* ref_ = nullptr;
        uint32_t length_ = 0;
    };

    // The entry of `name` (not empty), inserted empty when absent.
    Value& operator[](const std::string& name) { return entries_[name]; }
    bool has(const std::string& name) const { return entries_.count(name) != 0; }
    // The value of `name` as a text; "" when absent.
    std::string text(const std::string& name) const;
    void clear() { entries_.clear(); }
    const std::string& tag() const { return tag_; }
    void tag(const std::string& tag) { tag_ = tag; }
    size_t size() const { return entries_.size(); }

    // The whole message, as it travels.
    std::string serialize() const;
    // Sends the message with writeFull.
    void writeNameValueHash(ReaderWriter& rw) const;
    // Peeks `count` bytes: the tag is them up to their first zero byte; they
    // stay unread. False when they did not come.
    bool peekTag(ReaderWriter& rw, int count = 4);
    // After the tag: reads L and the body, within [minimum, maximum] (a
    // maximum of 0: no bound). False (the hash cleared) for a message that
    // cannot be read; nothing past a refused length is read.
    bool readNameValueHash(ReaderWriter& rw, uint64_t minimum, uint64_t maximum);
    // Parses a body of `length` bytes; false (the hash cleared) when an
    // entry does not fit, a name has no zero byte inside its entry, a name
    // or a value is empty, or the last entry does not end the body.
    bool parseBody(const char* body, size_t length);

private:
    std::string tag_;
    std::map<std::string, Value> entries_;
};

// The mode letters: "?" 0, "U" 1, "E" 2, "I" -2 from client to server;
// "U" 1, "E" 2, "R" -1, "I" -2 from server to client. A mode without a
// letter gives NULL, a text without a mode -2.
ZEL_EXPORT const char* ToStringClientToServer(int32_t mode);
ZEL_EXPORT int32_t FromStringClientToServer(const std::string& text);
ZEL_EXPORT const char* ToStringServerToClient(int32_t mode);
ZEL_EXPORT int32_t FromStringServerToClient(const std::string& text);
constexpr int maxModeStringLen = 1;

} // namespace KOR
