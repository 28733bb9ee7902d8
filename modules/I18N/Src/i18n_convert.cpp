// UTF-8 / UTF-16 / ISO-8859-1 conversion and the validity checks.
//
// A conversion reads one character at a time from the source into a small
// store of UTF-16 code units and appends the stored units to the output in
// the target form. Surrogates are handled leniently, so that any UTF-16 name
// survives the trip to UTF-8 and back: a lone surrogate travels as the
// three-byte form of its value.
#include <cstring>

#include "i18n_internal.h"

namespace i18n {

namespace {

// Capacity of the first output block; after it each growth doubles the block, so it goes 64, 128,
// 256 and so on.
constexpr size_t kFirstOutput = 64;

// Outcome of one read: a character now in the Store, the source used up, or a sequence the reader
// refuses. run stops at the first Illegal.
enum class Read { Char, End, Illegal };

// Up to two code units: one character.
struct Store {
    // Native-order UTF-16. One unit holds a BMP character or a lone surrogate; a supplementary
    // character takes a high then a low surrogate.
    char16_t unit[2];
    // 1 or 2; the writers copy only this many units.
    unsigned count;
};

// Decodes UTF-8 from [p, end) without needing a terminator. p moves only past a character it
// accepts, so after Illegal it still points at the refused lead byte.
struct Utf8Reader {
    const uint8_t* p;
    const uint8_t* end;

    Read next(Store& s)
    {
        if (p == end)
            return Read::End;
        const uint32_t b0 = *p;
        if (b0 < 0x80) {
            s.unit[0] = static_cast<char16_t>(b0);
            s.count = 1;
            ++p;
            return Read::Char;
        }
        if (b0 < 0xC2 || b0 > 0xF4)
            return Read::Illegal; // stray continuation, overlong lead, beyond U+10FFFF
        // Lead bytes C2..DF carry one trailing byte, E0..EF carry two and F0..F4 carry three.
        const size_t trail = b0 < 0xE0 ? 1 : b0 < 0xF0 ? 2 : 3;
        // A text that ends inside a sequence is as illegal as a broken one.
        if (static_cast<size_t>(end - p) <= trail)
            return Read::Illegal;
        // Only the second byte has a narrower range, and only after lead E0, F0 or F4. The other
        // trailing bytes need just the 10xxxxxx pattern tested in the loop below.
        uint32_t lo = 0x80, hi = 0xBF;
        if (b0 == 0xE0)
            lo = 0xA0; // overlong
        else if (b0 == 0xF0)
            lo = 0x90; // overlong
        else if (b0 == 0xF4)
            hi = 0x8F; // beyond U+10FFFF
        // 0xED 0xA0..0xBF (an encoded surrogate) passes as that surrogate.
        if (p[1] < lo || p[1] > hi)
            return Read::Illegal;
        // The lead byte keeps 5, 4 or 3 payload bits (mask 0x1F, 0x0F or 0x07), and each trailing
        // byte adds six. Example: C3 A9 gives (0x03 << 6) | 0x29 = U+00E9.
        uint32_t cp = b0 & (0x3F >> trail);
        for (size_t i = 1; i <= trail; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return Read::Illegal;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        p += trail + 1;
        // Supplementary values are split into a surrogate pair. U+1F600 leaves 0xF600, which gives
        // 0xD83D (0xD800 + 0x3D) and 0xDE00 (0xDC00 + 0x200).
        if (cp >= 0x10000) {
            cp -= 0x10000;
            s.unit[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
            s.unit[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
            s.count = 2;
        } else {
            s.unit[0] = static_cast<char16_t>(cp);
            s.count = 1;
        }
        return Read::Char;
    }
};

// Reads native-order UTF-16 code units. It never returns Illegal, because every unit sequence is
// accepted.
struct Utf16Reader {
    const char16_t* p;
    const char16_t* end;

    Read next(Store& s)
    {
        if (p == end)
            return Read::End;
        s.unit[0] = *p++;
        s.count = 1;
        // A high surrogate travels with the low surrogate that completes it;
        // lone surrogates are taken one by one.
        if (isHigh(s.unit[0]) && p != end && isLow(*p)) {
            s.unit[1] = *p++;
            s.count = 2;
        }
        return Read::Char;
    }
};

// Each byte becomes the code point of the same value, so ISO-8859-1 input is never refused.
struct Latin1Reader {
    const uint8_t* p;
    const uint8_t* end;

    Read next(Store& s)
    {
        if (p == end)
            return Read::End;
        s.unit[0] = static_cast<char16_t>(*p++);
        s.count = 1;
        return Read::Char;
    }
};

// Growable byte buffer taken from the context allocator. data stays owned here until run either
// hands it to the caller or frees it.
struct Output {
    I18nContext* ctx;
    uint8_t* data = nullptr;
    size_t cap = 0;
    size_t pos = 0;

    // Makes room for `need` more bytes.
    bool reserve(size_t need)
    {
        if (pos + need <= cap)
            return true;
        // Grows from 64 by doubling until pos + need fits: with cap 64, pos 60 and need 6, the
        // block becomes 128 bytes. On failure the old block and cap stay as they were, so run can
        // still free data.
        size_t ncap = cap ? cap : kFirstOutput;
        while (ncap < pos + need)
            ncap += ncap < kFirstOutput ? kFirstOutput : ncap;
        void* p = data ? memRealloc(ctx, data, ncap) : memAlloc(ctx, ncap);
        if (!p)
            return false;
        data = static_cast<uint8_t*>(p);
        cap = ncap;
        return true;
    }
};

// Writes UTF-8 from the stored units. A valid surrogate pair becomes one four-byte sequence;
// anything else is written unit by unit.
struct Utf8Writer {
    static constexpr size_t kMaxPerChar = 6; // two lone surrogates
    static constexpr size_t kTerminator = 1;

    static void put(Output& o, const Store& s)
    {
        uint8_t* d = o.data + o.pos;
        if (s.count == 2 && isHigh(s.unit[0]) && isLow(s.unit[1])) {
            // Rebuilds the code point from the pair: D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = U+1F600, which is written as F0 9F 98 80.
            const uint32_t cp = 0x10000 + ((uint32_t{s.unit[0]} - 0xD800) << 10) +
                                (uint32_t{s.unit[1]} - 0xDC00);
            d[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
            d[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
            d[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
            d[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
            o.pos += 4;
            return;
        }
        // Each unit gets 1 to 3 bytes by its value, a lone surrogate included. 0xD800 becomes ED
        // A0 80, which Utf8Reader accepts back as that same surrogate.
        for (unsigned i = 0; i < s.count; ++i) {
            const uint32_t u = s.unit[i];
            if (u < 0x80) {
                *d++ = static_cast<uint8_t>(u);
            } else if (u < 0x800) {
                *d++ = static_cast<uint8_t>(0xC0 | (u >> 6));
                *d++ = static_cast<uint8_t>(0x80 | (u & 0x3F));
            } else {
                *d++ = static_cast<uint8_t>(0xE0 | (u >> 12));
                *d++ = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
                *d++ = static_cast<uint8_t>(0x80 | (u & 0x3F));
            }
        }
        o.pos = static_cast<size_t>(d - o.data);
    }
    static void terminate(Output& o) { o.data[o.pos++] = 0; }
};

// Copies the units in native byte order. put writes at most 4 bytes, and terminate adds a two-byte
// zero unit.
struct Utf16Writer {
    static constexpr size_t kMaxPerChar = 4;
    static constexpr size_t kTerminator = 2;

    static void put(Output& o, const Store& s)
    {
        std::memcpy(o.data + o.pos, s.unit, s.count * sizeof(char16_t));
        o.pos += s.count * sizeof(char16_t);
    }
    static void terminate(Output& o)
    {
        const char16_t zero = 0;
        std::memcpy(o.data + o.pos, &zero, sizeof zero);
        o.pos += sizeof zero;
    }
};

// Units above 0xFF become '*', so a supplementary character, stored as a surrogate pair, turns
// into two asterisks.
struct Latin1Writer {
    static constexpr size_t kMaxPerChar = 2;
    static constexpr size_t kTerminator = 1;

    static void put(Output& o, const Store& s)
    {
        for (unsigned i = 0; i < s.count; ++i)
            o.data[o.pos++] = s.unit[i] <= 0xFF ? static_cast<uint8_t>(s.unit[i]) : '*';
    }
    static void terminate(Output& o) { o.data[o.pos++] = 0; }
};

// Drives one reader into one writer. The writers store without bounds checks, so the reserve
// before each put, sized by the writer's kMaxPerChar or kTerminator, is what keeps them inside the
// block.
template <class Reader, class Writer>
I18nRetCode run(I18nContext* ctx, Reader reader, int32_t source, int32_t target,
                void** result, uint64_t* length)
{
    // Both failure paths below free the partial block; *result and *length are written only on
    // success.
    Output out{ctx};
    Store s{};
    for (;;) {
        const Read r = reader.next(s);
        if (r == Read::Illegal) {
            I18N_LOG(ctx, kLevelError, "Error calling function ConvertUTF8toUTF16");
            I18N_LOG(ctx, kLevelError, "Error converting from %d to %d", source, target);
            memFree(ctx, out.data);
            return ZEL_I18N_RC_UNDEFINED_ERR;
        }
        // Room for the terminator at the end, otherwise room for the largest output one character
        // can produce.
        const size_t need = r == Read::End ? Writer::kTerminator : Writer::kMaxPerChar;
        if (!out.reserve(need)) {
            I18N_LOG(ctx, kLevelError, "Error calling function grow_buffer");
            I18N_LOG(ctx, kLevelError, "Error converting from %d to %d", source, target);
            memFree(ctx, out.data);
            return ZEL_I18N_RC_UNDEFINED_ERR;
        }
        // terminate advances pos too, so *length counts the terminator: "ab" to UTF-16 yields 6
        // bytes, 2 * 2 plus the two-byte zero.
        if (r == Read::End) {
            Writer::terminate(out);
            break;
        }
        Writer::put(out, s);
    }
    *result = out.data;
    *length = out.pos;
    return ZEL_I18N_RC_OK;
}

// Folds the accepted codes onto three forms, with both UTF-8 codes mapping to I18N_ENC_UTF8. Any
// other code gives 0, which no pair accepts.
int32_t formOf(int32_t code)
{
    switch (code) {
    case I18N_ENC_UTF8:
    case I18N_ENC_UTF8_BIS:
        return I18N_ENC_UTF8;
    case I18N_ENC_UTF16:
        return I18N_ENC_UTF16;
    case I18N_ENC_LATIN1:
        return I18N_ENC_LATIN1;
    default:
        return 0;
    }
}

// A refused pair or an unknown code: names the target when the source is a
// known code, else the source.
I18nRetCode refuseEncoding(I18nContext* ctx, int32_t source, int32_t target)
{
    I18N_LOG(ctx, kLevelError, "Invalid Encoding %d", formOf(source) != 0 ? target : source);
    return ZEL_I18N_RC_ERR_NOT_SUPP;
}

// The pairs of different forms that a conversion serves.
bool pairSupported(int32_t from, int32_t to)
{
    // UTF-16 and ISO-8859-1 do not convert into each other directly, and no form converts into
    // itself.
    return (from == I18N_ENC_UTF8 && (to == I18N_ENC_UTF16 || to == I18N_ENC_LATIN1)) ||
           ((from == I18N_ENC_UTF16 || from == I18N_ENC_LATIN1) && to == I18N_ENC_UTF8);
}

} // namespace

// Picks the reader and writer by form. units bounds the source in bytes for UTF-8 and ISO-8859-1
// and in char16_t units for UTF-16. Any pair not listed here, the same form included, is refused.
I18nRetCode changeEncoding(I18nContext* ctx, const void* text, size_t units,
                           int32_t source, int32_t target, void** result,
                           uint64_t* length)
{
    const int32_t from = formOf(source), to = formOf(target);
    const auto* bytes = static_cast<const uint8_t*>(text);
    const auto* wide = static_cast<const char16_t*>(text);
    if (from == I18N_ENC_UTF8 && to == I18N_ENC_UTF16)
        return run<Utf8Reader, Utf16Writer>(ctx, {bytes, bytes + units}, source, target, result, length);
    if (from == I18N_ENC_UTF8 && to == I18N_ENC_LATIN1)
        return run<Utf8Reader, Latin1Writer>(ctx, {bytes, bytes + units}, source, target, result, length);
    if (from == I18N_ENC_UTF16 && to == I18N_ENC_UTF8)
        return run<Utf16Reader, Utf8Writer>(ctx, {wide, wide + units}, source, target, result, length);
    if (from == I18N_ENC_LATIN1 && to == I18N_ENC_UTF8)
        return run<Latin1Reader, Utf8Writer>(ctx, {bytes, bytes + units}, source, target, result, length);
    return refuseEncoding(ctx, source, target);
}

// Walks the characters left to right and reports the first fault. A stray continuation or a
// truncated sequence is a bad sequence. C0/C1 leads, or E0/F0 with too-low second bytes, are
// overlong. F5 and above, encoded surrogates (ED A0..BF) and values above U+10FFFF are not
// allowed, so unlike Utf8Reader it refuses surrogates.
uint32_t checkUtf8(const uint8_t* p, size_t len)
{
    size_t i = 0;
    while (i < len) {
        const uint32_t b0 = p[i];
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        if (b0 <= 0xBF)
            return I18N_CHECK_BAD_SEQUENCE;
        if (b0 <= 0xC1)
            return I18N_CHECK_OVERLONG;
        if (b0 >= 0xF5)
            return I18N_CHECK_NOT_ALLOWED;
        const size_t trail = b0 < 0xE0 ? 1 : b0 < 0xF0 ? 2 : 3;
        // Trailing bytes are checked before the second-byte ranges, so an E0 at the end of the
        // text is a bad sequence rather than an overlong one.
        for (size_t k = 1; k <= trail; ++k)
            if (i + k >= len || (p[i + k] & 0xC0) != 0x80)
                return I18N_CHECK_BAD_SEQUENCE;
        const uint32_t b1 = p[i + 1];
        if ((b0 == 0xE0 && b1 < 0xA0) || (b0 == 0xF0 && b1 < 0x90))
            return I18N_CHECK_OVERLONG;
        if ((b0 == 0xED && b1 >= 0xA0) || (b0 == 0xF4 && b1 >= 0x90))
            return I18N_CHECK_NOT_ALLOWED;
        i += trail + 1;
    }
    return I18N_CHECK_OK;
}

// Reports the first fault in [p, p+len). Noncharacters U+FDD0..U+FDEF, U+FFFE and U+FFFF are not
// allowed. A low surrogate with no high before it, or a high with no low after it, is a bad
// sequence.
uint32_t checkUtf16(const char16_t* p, size_t len)
{
    size_t i = 0;
    while (i < len) {
        const uint32_t u = p[i];
        if ((u >= 0xFDD0 && u <= 0xFDEF) || u == 0xFFFE || u == 0xFFFF)
            return I18N_CHECK_NOT_ALLOWED;
        if (isLow(u))
            return I18N_CHECK_BAD_SEQUENCE;
        if (isHigh(u)) {
            if (i + 1 >= len || !isLow(p[i + 1]))
                return I18N_CHECK_BAD_SEQUENCE;
            // The mask 0xFC3F drops bits 6 to 9, so any high surrogate whose low six bits are all
            // set matches (D83F, D87F ... DBFF). For example, U+1FFFE is D83F DFFE.
            const uint32_t low = p[i + 1];
            // The last two code points of every supplementary plane.
            if ((u & 0xFC3F) == 0xD83F && (low == 0xDFFE || low == 0xDFFF))
                return I18N_CHECK_NOT_ALLOWED;
            i += 2;
            continue;
        }
        ++i;
    }
    return I18N_CHECK_OK;
}

} // namespace i18n

using namespace i18n;

extern "C" {

// On conversion, returns a new block from the context allocator with *allocated 1. When both codes
// name the same form, returns the input itself with *allocated 0. *allocated is cleared right
// after the null checks, so every later failure leaves it 0.
ZEL_EXPORT I18nRetCode I18NChangeEncoding(I18nContext* ctx, const void* text,
                                          int32_t source, void** result,
                                          uint64_t* length, int32_t target,
                                          uint32_t* allocated)
{
    if (!ctx) {
        I18N_NO_CONTEXT();
        return ZEL_I18N_RC_ERR_NOT_INIT;
    }
    if (!text || !result || !length) {
        I18N_LOG(ctx, kLevelError, "Null parameter (%p, %p, %p)", text,
                 static_cast<void*>(result), static_cast<void*>(length));
        return ZEL_I18N_RC_ERR_PARAM;
    }
    if (allocated)
        *allocated = 0;
    const int32_t from = formOf(source), to = formOf(target);
    // from != 0 stops two unknown codes, which both fold to 0, from passing as the same form.
    if (from != 0 && from == to) {
        // Same form: the text itself; its length without the terminator.
        *result = const_cast<void*>(text);
        *length = from == I18N_ENC_UTF16
                      ? strlen16(static_cast<const char16_t*>(text)) * sizeof(char16_t)
                      : std::strlen(static_cast<const char*>(text));
        return ZEL_I18N_RC_OK;
    }
    if (!pairSupported(from, to))
        return refuseEncoding(ctx, source, target); // before the text is read
    // Source length in code units with the terminator excluded: bytes for the 8-bit forms,
    // char16_t units for UTF-16.
    const size_t units = from == I18N_ENC_UTF16
                             ? strlen16(static_cast<const char16_t*>(text))
                             : std::strlen(static_cast<const char*>(text));
    const I18nRetCode rc = changeEncoding(ctx, text, units, source, target, result, length);
    if (rc == ZEL_I18N_RC_OK && allocated)
        *allocated = 1;
    return rc;
}

// Writes the class from checkUtf8 or checkUtf16 to *check only when returning ZEL_I18N_RC_OK; the
// text must be terminated. Only the codes I18N_ENC_UTF8 and I18N_ENC_UTF16 pass, so
// I18N_ENC_UTF8_BIS, which formOf folds onto UTF-8, is refused here.
ZEL_EXPORT I18nRetCode I18nCheckEncoding(I18nContext* ctx, const void* text,
                                         int32_t encoding, uint32_t* check)
{
    if (!ctx) {
        I18N_NO_CONTEXT();
        return ZEL_I18N_RC_ERR_NOT_INIT;
    }
    if (encoding != I18N_ENC_UTF8 && encoding != I18N_ENC_UTF16)
        return ZEL_I18N_RC_ERR_PARAM;
    if (!text) {
        I18N_LOG(ctx, kLevelError, "NULL input string");
        return encoding == I18N_ENC_UTF8 ? ZEL_I18N_RC_ERR_PARAM : ZEL_I18N_RC_ERR_NOT_INIT;
    }
    if (!check) {
        I18N_LOG(ctx, kLevelError, "NULL parameter");
        return ZEL_I18N_RC_ERR_PARAM;
    }
    if (encoding == I18N_ENC_UTF8) {
        const auto* s = static_cast<const char*>(text);
        *check = checkUtf8(reinterpret_cast<const uint8_t*>(s), std::strlen(s));
    } else {
        const auto* s = static_cast<const char16_t*>(text);
        *check = checkUtf16(s, strlen16(s));
    }
    return ZEL_I18N_RC_OK;
}

} // extern "C"
