/*
 * Text that XML 1.0 cannot carry.
 *
 * Names, keys and link targets that are not valid UTF-8 or hold a byte below
 * 0x20, 0x7F, U+FFFE or U+FFFF are written percent-encoded (each such byte
 * and every '%' as %XX, upper-case hexadecimal) with percentencoded="true"
 * on their element. Text values that are not valid UTF-8, hold a control
 * byte other than tab, line feed and carriage return, hold U+FFFE/U+FFFF or
 * begin with a line feed (read back as no value) are written as Base64.
 * Everything else is written as it stands.
 */
#ifndef LTFS_XMLTEXT_H
#define LTFS_XMLTEXT_H

#include <cstddef>
#include <string>

/* Attribute that marks a percent-encoded element. */
#define LTFS_PERCENT_ENCODED_ATTR "percentencoded"

/* True when the name can be written as it stands. */
bool ltfsXmlNameIsPlain(const std::string& name);
/* True when the text value can be written as escaped text. */
bool ltfsXmlTextIsPlain(const std::string& text);
/* Percent-encodes every byte that XML cannot carry in a name, and '%'. */
std::string ltfsPercentEncode(const std::string& name);
/* Decodes %XX escapes (either case); false for a malformed escape. */
bool ltfsPercentDecode(const std::string& text, std::string& out);

#endif
