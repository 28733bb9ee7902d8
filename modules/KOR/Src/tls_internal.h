// Internals of the TLS unit shared with the DH unit.
#pragma once

#include <openssl/types.h>

namespace KOR::detail {

// The DH files of KorInit; reading them again on next use.
void setDhFiles(const char* file512, const char* file);
bool hasDhFiles();
void installTmpDh(SSL_CTX* ctx);
// Raises the failure the DH callback kept aside during the last handshake
// call of this thread, if any.
void raisePendingDhFailure();

} // namespace KOR::detail
