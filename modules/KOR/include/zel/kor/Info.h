// The text form of a socket's hand-over record, and small text codecs.
//   " -isA 0 -isAN 1 -isC 0 -isCN 0 -isKor 1 -RM E -AM E"
#pragma once

#include <cstddef>
#include <string>

#include "zel/kor.h"

namespace KOR {

// The text of the seven negotiation facts (a mode without a letter is
// written "I", which reads back as -2).
ZEL_EXPORT std::string infoText(const info_st& info);
// The text into `buffer`: all `size` bytes zeroed first; the text with its
// terminator when it is shorter than `size`, else nothing.
ZEL_EXPORT void infoText(char* buffer, int size, const info_st& info);
// Parses a text into `info` (every field zero first); never fails.
ZEL_EXPORT void parseInfoText(const std::string& text, info_st& info);

// Two upper-case hexadecimal digits a byte, and back (a last single digit
// read alone).
ZEL_EXPORT std::string hexEncode(const unsigned char* data, size_t length);
ZEL_EXPORT std::string hexDecode(const std::string& text);
// Base64 through the TLS library's filter BIO (a newline every 64
// characters and at the end).
ZEL_EXPORT std::string base64Encode(const std::string& data);
ZEL_EXPORT std::string base64Decode(const std::string& text);

} // namespace KOR
