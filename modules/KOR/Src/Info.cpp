// The hand-over record's text form and the text codecs.
#include "zel/kor/Info.h"

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "zel/kor/NameValueHash.h"

namespace KOR {

namespace {

const char* letter(const char* text)
{
    // A mode the converter cannot name is written as "I".
    return text ? text : "I";
}

} // namespace

std::string infoText(const info_st& i)
{
    // Any nonzero flag is written as 1.
    auto flag = [](uint32_t v) { return v ? "1" : "0"; };
    // Every field starts with a space, so the text reads like " -isA 1 -isAN 0 ... -AM x".
    std::string t;
    t += std::string(" -isA ") + flag(i.isA);
    t += std::string(" -isAN ") + flag(i.isAN);
    t += std::string(" -isC ") + flag(i.isC);
    t += std::string(" -isCN ") + flag(i.isCN);
    t += std::string(" -isKor ") + flag(i.isKor);
    t += std::string(" -RM ") + letter(ToStringClientToServer(i.RM));
    t += std::string(" -AM ") + letter(ToStringServerToClient(i.AM));
    return t;
}

void infoText(char* buffer, int size, const info_st& info)
{
    if (!buffer || size <= 0)
        return;
    std::memset(buffer, 0, static_cast<size_t>(size));
    std::string t = infoText(info);
    // The text is copied only if it fits with its terminator; otherwise the buffer stays all zero,
    // an empty string.
    if (t.size() < static_cast<size_t>(size))
        std::memcpy(buffer, t.c_str(), t.size() + 1);
}

void parseInfoText(const std::string& text, info_st& info)
{
    // The record is zeroed first, so any key missing from the text reads as 0.
    std::memset(&info, 0, sizeof info);
    std::vector<std::string> tokens;
    size_t start = 0;
    for (;;) {
        size_t sp = text.find(' ', start);
        // Splitting on single spaces makes the leading space an empty first token, which the key
        // loop skips like any unknown token.
        tokens.push_back(text.substr(start, sp == std::string::npos ? std::string::npos : sp - start));
        if (sp == std::string::npos)
            break;
        start = sp + 1;
    }
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string& key = tokens[i];
        uint32_t* flag = nullptr;
        if (key == "-isA") flag = &info.isA;
        else if (key == "-isAN") flag = &info.isAN;
        else if (key == "-isC") flag = &info.isC;
        else if (key == "-isCN") flag = &info.isCN;
        else if (key == "-isKor") flag = &info.isKor;
        else if (key != "-RM" && key != "-AM")
            continue;
        // Each known key takes the next token as its value and skips it, even when none is left; a
        // flag is 0 only for "0", so a missing value gives 1.
        std::string value = i + 1 < tokens.size() ? tokens[i + 1] : std::string();
        ++i;
        if (flag)
            *flag = value == "0" ? 0 : 1;
        else if (key == "-RM")
            info.RM = FromStringClientToServer(value);
        else
            info.AM = FromStringServerToClient(value);
    }
}

std::string hexEncode(const unsigned char* data, size_t length)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        // Each byte becomes two upper-case digits, e.g. 0x3F gives "3F".
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

std::string hexDecode(const std::string& text)
{
    std::string out;
    // Reads two digits at a time, e.g. "4142" gives "AB"; an odd length reads a single last digit,
    // and a pair strtoul cannot parse gives a 0 byte.
    for (size_t i = 0; i < text.size(); i += 2)
        out += static_cast<char>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

std::string base64Encode(const std::string& data)
{
    BIO* b64 = BIO_new(BIO_f_base64());
    BIO* mem = BIO_new(BIO_s_mem());
    BIO_push(b64, mem);
    if (!data.empty())
        BIO_write(b64, data.data(), static_cast<int>(data.size()));
    (void)BIO_flush(b64);
    char* p = nullptr;
    long n = BIO_get_mem_data(mem, &p);
    std::string out(p, static_cast<size_t>(n));
    BIO_free_all(b64);
    return out;
}

std::string base64Decode(const std::string& text)
{
    BIO* b64 = BIO_new(BIO_f_base64());
    // The memory BIO reads text in place, without a copy.
    BIO* mem = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    BIO_push(b64, mem);
    std::string out;
    char buf[512];
    int n;
    // Decoded data is read in 512-byte pieces until a read gives 0 or less, so malformed input
    // yields only what decoded before it.
    while ((n = BIO_read(b64, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    BIO_free_all(b64);
    return out;
}

} // namespace KOR
