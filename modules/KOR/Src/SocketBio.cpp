// The socket BIO of the layer and small shared helpers.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <mutex>

#include "kor_internal.h"
#include "zel/win/winsock.h"

namespace KOR::detail {

// True for the listed socket error codes, which callers take as a lost connection.
bool lostConnection(int e)
{
    switch (e) {
    case 10050: case 10051: case 10052: case 10053: case 10054:
    case 10057: case 10058: case 10064: case 10065:
        return true;
    }
    return false;
}

// Interrupted and would-block errors, after which the operation can simply be tried again.
bool retryError(int e)
{
    return e == kWsaEintr || e == kWsaEwouldblock;
}

// Waits on one socket for the requested directions within the profile's time-out, or without limit
// when timeout is 0. Returns select's count: 0 on time-out and negative on error. Each out flag is
// set only when the count is positive and the socket is in that set.
int selectOn(uint64_t sock, bool readable, bool writable, const ProfileParam& param,
             bool* isReadable, bool* isWritable)
{
    win::fd_set r, w;
    win::FD_ZERO(&r);
    win::FD_ZERO(&w);
    if (readable)
        win::FD_SET(sock, &r);
    if (writable)
        win::FD_SET(sock, &w);
    win::timeval tv;
    tv.tv_sec = param.timeoutTv.tv_sec;
    tv.tv_usec = param.timeoutTv.tv_usec;
    // Winsock ignores the first argument, so 0 is passed.
    int rc = win::select(0, readable ? &r : nullptr, writable ? &w : nullptr, nullptr,
                         param.timeout != 0 ? &tv : nullptr);
    if (isReadable)
        *isReadable = rc > 0 && readable && win::FD_ISSET(sock, &r);
    if (isWritable)
        *isWritable = rc > 0 && writable && win::FD_ISSET(sock, &w);
    return rc;
}

namespace {

int socketOf(BIO* b)
{
    int fd = -1;
    BIO_get_fd(b, &fd);
    return fd;
}

// A null buffer reads nothing. A negative result with a retryable error sets retry-read so OpenSSL
// callers wait and try again; a result of 0 marks end of file and resets the socket error, so it
// is not taken as a failure.
int sockRead(BIO* b, char* out, int len)
{
    if (!out)
        return 0;
    int ret = win::recv(static_cast<win::SOCKET>(socketOf(b)), out, len, 0);
    BIO_clear_retry_flags(b);
    if (ret <= 0) {
        int e = win::WSAGetLastError();
        if (ret < 0 && (retryError(e) || e == kWsaEinprogress || e == kWsaEalready)) {
            BIO_set_retry_read(b);
        } else if (ret == 0) {
            win::WSASetLastError(0);
            BIO_set_flags(b, BIO_FLAGS_IN_EOF);
        }
    }
    return ret;
}

// Same retry rule as sockRead for writes; a 0 result is passed through without any flag.
int sockWrite(BIO* b, const char* in, int len)
{
    int ret = win::send(static_cast<win::SOCKET>(socketOf(b)), in, len, 0);
    BIO_clear_retry_flags(b);
    if (ret <= 0) {
        int e = win::WSAGetLastError();
        if (retryError(e) || e == kWsaEinprogress || e == kWsaEalready)
            BIO_set_retry_write(b);
    }
    return ret;
}

int sockPuts(BIO* b, const char* str)
{
    return sockWrite(b, str, static_cast<int>(strlen(str)));
}

// Built once on first use. It keeps OpenSSL's socket ctrl, create and destroy, so setting and
// getting the descriptor and the close flag behave as on a plain socket BIO. Its type is
// BIO_TYPE_SOCKET, which Socket's BIO constructor recognises.
BIO_METHOD* socketMethod()
{
    static BIO_METHOD* method = [] {
        const BIO_METHOD* base = BIO_s_socket();
        BIO_METHOD* m = BIO_meth_new(BIO_TYPE_SOCKET, "socket (layer)");
        BIO_meth_set_write(m, sockWrite);
        BIO_meth_set_read(m, sockRead);
        BIO_meth_set_puts(m, sockPuts);
        BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(base));
        BIO_meth_set_create(m, BIO_meth_get_create(base));
        BIO_meth_set_destroy(m, BIO_meth_get_destroy(base));
        BIO_meth_set_callback_ctrl(m, BIO_meth_get_callback_ctrl(base));
        return m;
    }();
    return method;
}

} // namespace

// Returns null when the BIO cannot be made; closeFlag decides whether freeing the BIO closes the
// socket.
BIO* newSocketBio(uint64_t sock, int closeFlag)
{
    BIO* b = BIO_new(socketMethod());
    if (b)
        BIO_set_fd(b, static_cast<int>(sock), closeFlag);
    return b;
}

// An unexpected end of file reported as an SSL error is turned into SSL_ERROR_SYSCALL, with the
// error queue cleared and the socket error reset to 0.
int sslError(const SSL* ssl, int ret)
{
    int e = SSL_get_error(ssl, ret);
    if (e == SSL_ERROR_SSL) {
        unsigned long code = ERR_peek_last_error();
        if (ERR_GET_LIB(code) == ERR_LIB_SSL && ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
            ERR_clear_error();
            win::WSASetLastError(0);
            return SSL_ERROR_SYSCALL;
        }
    }
    return e;
}

// Empty string when no cipher has been agreed yet.
std::string cipherDescription(const SSL* ssl)
{
    char buf[128] = "";
    const SSL_CIPHER* c = SSL_get_current_cipher(ssl);
    if (c)
        SSL_CIPHER_description(c, buf, sizeof buf);
    return buf;
}

} // namespace KOR::detail
