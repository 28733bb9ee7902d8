// The negotiation frame, the client's and the server's exchanges, and the
// negotiated policies' steps.
#include "zel/kor/NameValueHash.h"

#include <netinet/in.h>
#include <openssl/bio.h>

#include <cstring>
#include <string>

#include "zel/kor/ConnectionPolicy.h"
#include "zel/kor/Exception.h"
#include "zel/kor/Library.h"
#include "zel/kor/Profile.h"
#include "zel/kor/ReaderWriter.h"
#include "zel/win/winsock.h"

namespace KOR {

namespace {

// Every negotiation frame opens with these four bytes. Both peekTag and the memcmp of the first
// four peeked bytes compare against them.
const char kTag[] = "KOR0";

// Without maxNegoDataLen a request is still bounded: DATA of 16 MiB.
constexpr uint64_t kDefaultMaxData = 16u * 1024 * 1024;
// 19 is the DATA entry's 4-byte length plus "DATA" and its zero byte (9), plus the MODE entry: 4 +
// "MODE" + zero + one letter (10).
constexpr uint64_t kRequestOverhead = 19; // the DATA entry's frame and MODE

// Maps a one-letter wire text to a mode number.
struct Letter {
    const char* text;
    int32_t mode;
};
// Only a client may send "?" (0), and only a server may answer "R" (-1). So each direction's
// parser rejects the other direction's letter as INVALID.
const Letter kClientToServer[] = {{"?", 0}, {"U", 1}, {"E", 2}, {"I", -2}};
const Letter kServerToClient[] = {{"U", 1}, {"E", 2}, {"R", -1}, {"I", -2}};

template <size_t N>
const char* toText(const Letter (&table)[N], int32_t mode)
{
    // Linear scan that returns the first match, or nullptr for a mode that has no letter in this
    // direction.
    for (const Letter& l : table)
        if (l.mode == mode)
            return l.text;
    return nullptr;
}

template <size_t N>
int32_t fromText(const Letter (&table)[N], const std::string& text)
{
    for (const Letter& l : table)
        if (text == l.text)
            return l.mode;
    // Any text not in the table yields INVALID. This includes the result of text() for a missing
    // name.
    return KOR_CONNECTION_MODE_INVALID;
}

// Appends big-endian: for example, 10 becomes the bytes 00 00 00 0A.
void putBe32(std::string& out, uint32_t v)
{
    out += static_cast<char>(v >> 24);
    out += static_cast<char>(v >> 16);
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v);
}

uint32_t getBe32(const char* p)
{
    // The bytes are read as unsigned so that values of 0x80 and above are not sign-extended into
    // the upper bits.
    auto b = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

} // namespace

const char* ToStringClientToServer(int32_t mode)
{
    return toText(kClientToServer, mode);
}

int32_t FromStringClientToServer(const std::string& text)
{
    return fromText(kClientToServer, text);
}

const char* ToStringServerToClient(int32_t mode)
{
    return toText(kServerToClient, mode);
}

int32_t FromStringServerToClient(const std::string& text)
{
    return fromText(kServerToClient, text);
}

// ---- the frame -------------------------------------------------------------

std::string NameValueHash::text(const std::string& name) const
{
    // A missing name reads as an empty string. has() tells absence apart from an empty value.
    auto it = entries_.find(name);
    return it == entries_.end() ? std::string() : it->second.text();
}

std::string NameValueHash::serialize() const
{
    std::string body;
    // Each entry is a 4-byte big-endian length covering the name, its zero byte and the value,
    // followed by those bytes. For example, MODE "U" gives a length of 6.
    for (const auto& [name, value] : entries_) {
        putBe32(body, static_cast<uint32_t>(name.size() + 1 + value.length()));
        body += name;
        body += '\0';
        body.append(value.data(), value.length());
    }
    // The frame is the tag, then the 4-byte body length, then the entries. A lone MODE entry makes
    // a 10-byte body, so the whole frame is 18 bytes.
    std::string out = tag_;
    putBe32(out, static_cast<uint32_t>(body.size()));
    return out + body;
}

void NameValueHash::writeNameValueHash(ReaderWriter& rw) const
{
    std::string message = serialize();
    // writeFull goes through write, so a buffered reader/writer may hold the bytes until the
    // caller flushes.
    rw.writeFull(message.data(), static_cast<int>(message.size()));
}

bool NameValueHash::peekTag(ReaderWriter& rw, int count)
{
    // A count outside 1..16 is refused before the stream is touched.
    char buf[16];
    if (count <= 0 || count > static_cast<int>(sizeof buf))
        return false;
    rw.resetPeek();
    try {
        rw.peek(buf, count);
    } catch (const Exception&) {
        return false;
    }
    // strnlen stops at the first zero byte, so the tag can be shorter than count. The peeked bytes
    // themselves stay unread until consumePeek.
    tag_.assign(buf, strnlen(buf, static_cast<size_t>(count)));
    return true;
}

bool NameValueHash::parseBody(const char* body, size_t length)
{
    clear();
    size_t pos = 0;
    while (pos < length) {
        // Fewer than four remaining bytes cannot hold an entry length, so a truncated body empties
        // the whole hash.
        if (length - pos < 4) {
            clear();
            return false;
        }
        uint64_t entry = getBe32(body + pos);
        pos += 4;
        // Bounding the entry by the remaining bytes keeps both memchr and the copy inside the
        // body.
        if (entry > length - pos) {
            clear();
            return false;
        }
        // The name ends at a zero byte inside this entry; the value takes
        // the rest of the entry and is not empty.
        const char* start = body + pos;
        const void* zero = std::memchr(start, '\0', static_cast<size_t>(entry));
        size_t nameLen = zero ? static_cast<size_t>(static_cast<const char*>(zero) - start) : 0;
        // Rejects an entry with no zero byte, an empty name, or an empty value. For example, with
        // entry 6 and "MODE\0U", nameLen is 4, 5 < 6 holds, and the value length is 1.
        if (!zero || nameLen == 0 || nameLen + 1 >= entry) {
            clear();
            return false;
        }
        size_t valueLen = static_cast<size_t>(entry) - nameLen - 1;
        // A repeated name reuses the same slot in entries_.
        entries_[std::string(start, nameLen)].copy(start + nameLen + 1, static_cast<uint32_t>(valueLen));
        pos += static_cast<size_t>(entry);
    }
    return true;
}

bool NameValueHash::readNameValueHash(ReaderWriter& rw, uint64_t minimum, uint64_t maximum)
{
    // Cleared first, so every early return leaves an empty hash.
    clear();
    try {
        char len[4];
        rw.read(len, 4);
        uint64_t length = getBe32(len);
        // The length is checked before anything is allocated. A maximum of 0 means no upper bound.
        // On rejection, the body bytes stay unread in the stream.
        if (length < minimum || (maximum != 0 && length > maximum))
            return false;
        std::string body(static_cast<size_t>(length), '\0');
        // A zero-length body skips the read, and parseBody then returns true with an empty hash.
        if (length > 0)
            rw.read(body.data(), static_cast<int>(length));
        return parseBody(body.data(), body.size());
    } catch (const Exception&) {
        // Stream failures propagate to the caller, but only after the partial hash has been
        // emptied.
        clear();
        throw;
    }
}

// ---- the exchanges ---------------------------------------------------------

void ConnectionPolicy::FuncPopulateNegotiateRequest(ReaderWriter& rw, NameValueHash& hash,
                                                    const connectoptions_st* options)
{
    // Null options request KOR_CONNECTION_MODE_ANY and send no DATA entry.
    int32_t requested = options ? options->requestedMode : KOR_CONNECTION_MODE_ANY;
    if (options && options->data && options->dataLen != 0)
        hash["DATA"].reference(options->data, options->dataLen);
    const char* letter = ToStringClientToServer(requested);
    // Modes with no client letter, such as -1, are refused as an invalid argument before anything
    // is written.
    if (!letter || requested == KOR_CONNECTION_MODE_INVALID)
        KOR_RAISE(KOR_E_INVALID_ARGUMENT, "inconsistent requested mode ", Exception::ERROR_CLASS_KOR);
    hash["MODE"].copy(letter, 1);
    hash.tag(kTag);
    rw.requestedMode_ = requested;
}

KorConnectionMode ConnectionPolicy::FuncConnectNegotiate(ReaderWriter& rw, const connectoptions_st* options,
                                                         const ProfileParam&)
{
    // The flag is set before any step can raise.
    rw.connectedNegotiated_ = 1;
    NameValueHash hash;
    FuncPopulateNegotiateRequest(rw, hash, options);
    hash.writeNameValueHash(rw);
    // The request must leave any write buffer before this side blocks waiting for the server's
    // answer.
    rw.flush();
    hash.clear();
    auto unknown = [] {
        KOR_RAISE(KOR_E_SOCKET_CONNECT_NEGO, "Response of the server unknown ", Exception::ERROR_CLASS_KOR);
    };
    // The answer must start with the same tag. Anything else, including a failed peek, is an
    // unknown response.
    if (!hash.peekTag(rw) || hash.tag() != kTag)
        unknown();
    // Drops the peeked tag bytes so the read that follows starts at the body length.
    rw.consumePeek();
    // The body must be exactly 10 bytes: one MODE entry holding one letter (4 + 4 + 1 + 1).
    if (!hash.readNameValueHash(rw, 10, 10))
        unknown();
    // Parsed with the server's table, so "?" or a missing MODE is unknown.
    int32_t mode = FromStringServerToClient(hash.text("MODE"));
    if (mode == KOR_CONNECTION_MODE_INVALID)
        unknown();
    rw.acceptedMode_ = mode;
    // The result can be the refusal -1 or -2, which afterNegotiation turns into a deleted
    // reader/writer.
    return static_cast<KorConnectionMode>(mode);
}

KorConnectionMode ConnectionPolicy::FuncAcceptNegotiate(ReaderWriter& rw, KorConnectionMode current,
                                                        const ProfileParam& param)
{
    rw.acceptedNegotiated_ = 1;
    KOR_LIBLOG(7, KOR_LOG_DEBUG, "KOR Accept Nego Start");
    NameValueHash hash;
    char first[4] = {0, 0, 0, 0};
    bool peeked = hash.peekTag(rw);
    if (!peeked)
        KOR_RAISE(KOR_E_SOCKET_ACCEPT3, "unrecognized client data ", Exception::ERROR_CLASS_KOR);
    // This peek returns the same first four bytes that peekTag just saw. They stay unread until
    // consumePeek.
    rw.peek(first, 4); // the same 4 bytes, still unread
    bool korPeer = std::memcmp(first, kTag, 4) == 0;
    bool patternPeer = false;
    // A configured pattern recognizes a non-KOR client by its first four bytes. A pattern shorter
    // than four bytes never matches.
    if (param.patternLen != 0) {
        patternPeer = param.patternBuf && param.patternLen >= 4 && std::memcmp(first, param.patternBuf, 4) == 0;
        KOR_LIBLOG(7, KOR_LOG_DEBUG, "KOR Accept Nego - Match pattern isStorable ? " << (patternPeer ? 1 : 0));
    } else {
        KOR_LIBLOG(7, KOR_LOG_DEBUG, "KOR Accept Nego - isStorable ? " << 0);
    }
    rw.korPeer_ = korPeer ? 1 : 0;

    // If getpeername fails, the callback receives a zeroed AF_INET address of full size rather
    // than garbage.
    auto peerAddress = [&](struct sockaddr_in& addr, int& len) {
        std::memset(&addr, 0, sizeof addr);
        len = sizeof addr;
        if (win::getpeername(static_cast<win::SOCKET>(rw.socket()), reinterpret_cast<struct sockaddr*>(&addr),
                             &len) != 0) {
            std::memset(&addr, 0, sizeof addr);
            addr.sin_family = AF_INET;
            len = sizeof addr;
        }
    };
    // For example, a callback returning 0 or 3 is treated as -1.
    auto sane = [](int32_t granted) {
        // a callback's answer outside the four modes is a refusal
        return granted == 1 || granted == 2 || granted == -1 || granted == -2 ? granted : -1;
    };

    if (korPeer) {
        rw.consumePeek();
        // The body cap is the DATA allowance plus 19. For example, maxNegoDataLen 100 allows 119;
        // 0 allows 16 MiB + 19.
        uint64_t maximum = (param.maxNegoDataLen != 0 ? uint64_t{param.maxNegoDataLen} : kDefaultMaxData) +
                           kRequestOverhead;
        bool read = hash.readNameValueHash(rw, 10, maximum);
        int32_t requested = KOR_CONNECTION_MODE_INVALID;
        // A rejected body leaves requested INVALID, so control falls through to the pattern check
        // and otherwise raises.
        if (read) {
            requested = hash.has("MODE") ? FromStringClientToServer(hash.text("MODE")) : KOR_CONNECTION_MODE_INVALID;
            rw.requestedMode_ = requested;
        }
        if (requested != KOR_CONNECTION_MODE_INVALID) {
            int32_t granted;
            if (param.negoCb) {
                KOR_LIBLOG(7, KOR_LOG_DEBUG, "KOR Accept Nego - calling cb");
                struct sockaddr_in addr;
                int len;
                peerAddress(addr, len);
                std::string data = hash.has("DATA") ? hash.text("DATA") : std::string();
                // The callback's second argument is 1 for a KOR client, which also gets its DATA
                // text. The pattern path passes 0 and no data.
                granted = sane(param.negoCb(param.negoCbData, 1, current, static_cast<KorConnectionMode>(requested),
                                            reinterpret_cast<struct sockaddr*>(&addr), len, data.c_str(),
                                            data.size()));
            } else {
                // Without a callback, a request for any mode gets the current one, and every other
                // request is granted as asked.
                granted = requested == KOR_CONNECTION_MODE_ANY ? current : requested;
            }
            rw.acceptedMode_ = granted;
            KOR_LIBLOG(7, KOR_LOG_DEBUG,
                       "KOR Accept Nego - current mode " << current << ", requested mode " << requested << " = "
                                                          << granted);
            hash.clear();
            // Every granted value here has a server letter, and the single MODE entry fits the
            // client's exact 10-byte check.
            hash["MODE"].copy(ToStringServerToClient(granted), 1);
            hash.tag(kTag);
            hash.writeNameValueHash(rw);
            rw.flush();
            return static_cast<KorConnectionMode>(granted);
        }
    }
    // For a pattern peer no answer is written and the peeked bytes are not consumed.
    if (patternPeer) {
        int32_t granted;
        if (param.negoCb) {
            struct sockaddr_in addr;
            int len;
            peerAddress(addr, len);
            granted = sane(param.negoCb(param.negoCbData, 0, current, KOR_CONNECTION_MODE_INVALID,
                                        reinterpret_cast<struct sockaddr*>(&addr), len, nullptr, 0));
        } else {
            // Without a callback, a pattern peer keeps the connection's current mode.
            granted = current;
        }
        rw.acceptedMode_ = granted;
        KOR_LIBLOG(7, KOR_LOG_DEBUG,
                   "KOR Accept Nego - current mode " << current << ", requested mode " << -2 << " = " << granted);
        return static_cast<KorConnectionMode>(granted);
    }
    KOR_RAISE(KOR_E_SOCKET_ACCEPT3, "unrecognized client data ", Exception::ERROR_CLASS_KOR);
}

// ---- the negotiated policies' steps ------------------------------------------

namespace {

const char* modeWord(KorConnectionMode mode)
{
    // Any mode other than encrypted is logged as unencrypted.
    return mode == KOR_CONNECTION_MODE_ENCRYPTED ? "encrypted" : "unencrypted";
}

// After the negotiation on `side` ("connect" or "accept") of a connection
// in mode `current`: the same mode keeps the reader/writer, the other one
// replaces it by what `convert` makes of it, a refusal deletes it (null).
template <class Convert>
ReaderWriter* afterNegotiation(ReaderWriter* rw, KorConnectionMode granted, KorConnectionMode current,
                               const char* side, Convert convert)
{
    // The opposite of the current mode; only this value leads to a conversion.
    KorConnectionMode other = current == KOR_CONNECTION_MODE_ENCRYPTED ? KOR_CONNECTION_MODE_UNENCRYPTED
                                                                       : KOR_CONNECTION_MODE_ENCRYPTED;
    if (granted == current) {
        KOR_LIBLOG(6, KOR_LOG_DEBUG, "Nego " << side << ": stick to " << modeWord(current) << " !");
        return rw;
    }
    if (granted == other) {
        KOR_LIBLOG(6, KOR_LOG_DEBUG, "Nego " << side << ": convert to " << modeWord(other) << " !");
        // convert builds the new reader/writer from the old one, which is deleted only after
        // convert returns.
        ReaderWriter* converted = convert(rw);
        delete rw;
        return converted;
    }
    // A refusal (-1), -2, or any other value deletes rw, and null is returned.
    delete rw;
    return nullptr;
}

} // namespace

ReaderWriter* ConnectionPolicyUnencryptedThenNegotiated::connect2(ReaderWriter* rw, const connectoptions_st* options)
{
    // The negotiation runs as an argument, so it has finished before afterNegotiation decides what
    // to do with rw.
    return afterNegotiation(rw, FuncConnectNegotiate(*rw, options, profile_->param()), KOR_CONNECTION_MODE_UNENCRYPTED,
                            "connect", [&](ReaderWriter* plain) { return convert(plain, true); });
}

// The accepting side of an unencrypted connection.
ReaderWriter* ConnectionPolicyUnencryptedThenNegotiated::accept3(ReaderWriter* rw)
{
    return afterNegotiation(rw, FuncAcceptNegotiate(*rw, KOR_CONNECTION_MODE_UNENCRYPTED, profile_->param()),
                            KOR_CONNECTION_MODE_UNENCRYPTED, "accept",
                            [&](ReaderWriter* plain) { return convert(plain, false); });
}

// The connecting side of an encrypted connection.
ReaderWriter* ConnectionPolicyEncryptedThenNegotiated::connect2(ReaderWriter* rw, const connectoptions_st* options)
{
    return afterNegotiation(rw, FuncConnectNegotiate(*rw, options, profile_->param()), KOR_CONNECTION_MODE_ENCRYPTED,
                            "connect", [&](ReaderWriter* tls) { return convert(tls); });
}

// The accepting side of an encrypted connection.
ReaderWriter* ConnectionPolicyEncryptedThenNegotiated::accept3(ReaderWriter* rw)
{
    return afterNegotiation(rw, FuncAcceptNegotiate(*rw, KOR_CONNECTION_MODE_ENCRYPTED, profile_->param()),
                            KOR_CONNECTION_MODE_ENCRYPTED, "accept", [&](ReaderWriter* tls) { return convert(tls); });
}

} // namespace KOR
