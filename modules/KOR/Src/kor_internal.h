// Helpers shared by the units of the network layer.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <string>

#include "zel/kor/Profile.h"
#include "zel/kor/ReaderWriter.h"

namespace KOR::detail {

// Winsock numbers the layer decides on.
constexpr int kWsaEintr = 10004;
constexpr int kWsaEinval = 10022;
constexpr int kWsaEwouldblock = 10035;
constexpr int kWsaEinprogress = 10036;
constexpr int kWsaEalready = 10037;
constexpr int kWsaEisconn = 10056;
constexpr int kWsaEnotconn = 10057;
constexpr int kWsaEconnaborted = 10053;
constexpr int kWsaEconnreset = 10054;
constexpr int kWsaEtimedout = 10060;

// A socket error that means the connection is gone.
bool lostConnection(int wsaError);
// A socket error after which the call is simply made again (interrupted,
// try again).
bool retryError(int wsaError);

// One select on `sock` for the directions asked, within the profile's
// time-out (none when it is 0): the select's result; the flags say which
// direction is ready.
int selectOn(uint64_t sock, bool readable, bool writable, const ProfileParam& param,
             bool* isReadable = nullptr, bool* isWritable = nullptr);

// A socket BIO of our own method over `sock`: OpenSSL's socket BIO but for
// reading and writing, which go through the layer's recv and send (no
// SIGPIPE; a blocking socket's time-out reads as 10060).
BIO* newSocketBio(uint64_t sock, int closeFlag);

// SSL_get_error, with the end of the stream without close_notify (OpenSSL 3
// reports it as SSL_ERROR_SSL "unexpected eof while reading") given in its
// older form: SSL_ERROR_SYSCALL with no socket error.
int sslError(const SSL* ssl, int ret);

// The 128-byte description of a cipher.
std::string cipherDescription(const SSL* ssl);

// A connection made without a negotiation: connected, or accepted in
// `mode` (asked and granted alike). Both give the reader/writer back.
ReaderWriter* markConnected(ReaderWriter* rw);
ReaderWriter* markAccepted(ReaderWriter* rw, KorConnectionMode mode);

} // namespace KOR::detail

// A socket operation that logs its failures runs its body in this guard: a
// KOR::Exception is logged through the socket at level 1 and passed on.
#define KOR_SOCKET_OP(...)                                                                         \
    try {                                                                                          \
        __VA_ARGS__                                                                                \
    } catch (const Exception& kor_e_) {                                                            \
        logMessage(__FILE_NAME__, __LINE__, 1, KOR_LOG_ERROR, "%s", kor_e_.whatEx().c_str());      \
        throw;                                                                                     \
    }

