/* Names of one directory compare as an LTFS reader compares them: in their
 * NFC form. Two names that differ in bytes but not in NFC name one object
 * for a reader, so the index treats them as the same name where it settles
 * clashes; the names themselves are kept as given. */
#ifndef LTFS_NAMES_H
#define LTFS_NAMES_H

#include <string>

namespace ltfsname {

/* The NFC form of a UTF-8 name, by which a directory files its entries.
 * ASCII names are their own form; text that cannot be normalised (not
 * UTF-8) is taken byte for byte. */
std::string nfcKey(const std::string& name);

} // namespace ltfsname

#endif
