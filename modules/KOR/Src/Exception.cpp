// KOR::Exception: result names, message composition, the stream form.
#include "zel/kor/Exception.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdarg>
#include <cstdio>
#include <sstream>

#include "zel/win/winsock.h"

namespace KOR {

namespace {

// Indexed by numeric result: resultName(0) gives "KOR_OK". The table's order must follow the
// KorResult values, and a new code goes in at its own value.
const char* const kResultNames[] = {
    "KOR_OK",
    "KOR_ERROR",
    "KOR_E_INVALID_ARGUMENT",
    "KOR_E_MEMORY",
    "KOR_NOK",
    "KOR_E_OS_INITIALIZE",
    "KOR_E_OPENSSL_CALLBACK",
    "KOR_E_NOT_INITIALIZED",
    "KOR_E_PROFILE_PARAM",
    "KOR_E_SOCKET_NOT_INITIALIZED",
    "KOR_E_SOCKET_INITIALIZED",
    "KOR_E_SOCKET_MODE",
    "KOR_E_MUTEX_INIT",
    "KOR_E_MUTEX_ACQUIRE",
    "KOR_E_MUTEX_RELEASE",
    "KOR_E_SOCKET_CREATE",
    "KOR_E_SOCKET_CONNECT",
    "KOR_E_SOCKET_BIND",
    "KOR_E_SOCKET_CLOSE",
    "KOR_E_SOCKET_OPTION",
    "KOR_E_SOCKET_ACCEPT1",
    "KOR_E_SOCKET_ACCEPT2",
    "KOR_E_SOCKET_ACCEPT3",
    "KOR_E_SOCKET_CONNECT_NEGO",
    "KOR_E_SOCKET_CONNECT_REFUSED",
    "KOR_E_SOCKET_READ",
    "KOR_E_SOCKET_WRITE",
    "KOR_E_SOCKET_SHUTDOWN",
    "KOR_E_SOCKET_TIMEOUT",
    "KOR_E_SOCKET_SELECT",
    "KOR_E_GETADDRINFO",
    "KOR_E_NO_ADDRINFO",
    "KOR_E_SSL_CREATE",
    "KOR_E_SSL_CONNECT",
    "KOR_E_SSL_ACCEPT",
    "KOR_E_SSL_READ",
    "KOR_E_SSL_WRITE",
    "KOR_E_SSL_SHUTDOWN",
    "KOR_E_SSL_CONTEXT_CREATE",
    "KOR_E_SSL_CONTEXT_CONFIG",
    "KOR_E_SSL_RENEGOCIATE",
    "KOR_E_SLEEP",
};
// Derived from the table (42 names, indices 0 to 41), so the bounds check in resultName follows
// any change to it.
constexpr int32_t kNamedResults = sizeof(kResultNames) / sizeof(kResultNames[0]);

// Indexed by SSL error code; slot 0 is null, and compose reads only slots 1 to 7.
const char* const kSslErrorNames[] = {
    nullptr,
    "SSL_ERROR_SSL",
    "SSL_ERROR_WANT_READ",
    "SSL_ERROR_WANT_WRITE",
    "SSL_ERROR_WANT_X509_LOOKUP",
    "SSL_ERROR_SYSCALL",
    "SSL_ERROR_ZERO_RETURN",
    "SSL_ERROR_WANT_CONNECT",
};

// Gives the suffix that compose appends to the message; a value outside the four classes gives an
// empty suffix.
const char* classText(Exception::ErrorClass cls)
{
    switch (cls) {
    case Exception::ERROR_CLASS_KOR: return ", error class = KOR";
    case Exception::ERROR_CLASS_SOCKET: return ", error class = SOCKET";
    case Exception::ERROR_CLASS_BIO: return ", error class = BIO";
    case Exception::ERROR_CLASS_SSL: return ", error class = SSL";
    }
    return "";
}

} // namespace

const char* resultName(int32_t result)
{
    // Negative or too-large values give null, and operator<< then prints only the number, e.g. 42
    // prints "42".
    return result >= 0 && result < kNamedResults ? kResultNames[result] : nullptr;
}

// Each constructor that composes a message reads this first, before its own work can change the
// last socket error.
int Exception::GetSocketError()
{
    return win::WSAGetLastError();
}

Exception::Exception(const char* function, const char* argument)
    : errorClass_(ERROR_CLASS_KOR), result_(KOR_E_INVALID_ARGUMENT)
{
    // For example, ("AddrInfo::init", "node") gives "invalid argument passed to function:
    // AddrInfo::init, argument: node"; a null part is left empty.
    message_ = "invalid argument passed to function: ";
    message_ += function ? function : "";
    message_ += ", argument: ";
    message_ += argument ? argument : "";
}

Exception::Exception(KorResult result, const std::string& text, ErrorClass cls)
    : errorClass_(cls), result_(result)
{
    int systemError = GetSocketError();
    compose(text.c_str(), nullptr, 0, nullptr, 0, false, systemError);
}

Exception::Exception(KorResult result, const char* text, ErrorClass cls)
    : errorClass_(cls), result_(result)
{
    int systemError = GetSocketError();
    compose(text, nullptr, 0, nullptr, 0, false, systemError);
}

Exception::Exception(KorResult result, const char* text, BIO* bio, int ret)
    : errorClass_(ERROR_CLASS_BIO), result_(result)
{
    int systemError = GetSocketError();
    compose(text, bio, ret, nullptr, 0, false, systemError);
}

Exception::Exception(KorResult result, const char* text, SSL* ssl, int sslError)
    : errorClass_(ERROR_CLASS_SSL), result_(result)
{
    int systemError = GetSocketError();
    // The SSL part of the message is written only when an SSL object is given.
    compose(text, nullptr, 0, ssl, sslError, ssl != nullptr, systemError);
}

// The message stays empty, so whatEx returns an empty string for this form.
Exception::Exception(KorResult result, ErrorClass cls) : errorClass_(cls), result_(result) {}

Exception::Exception(KorResult result, ErrorClass cls, const char* file, int line,
                     const char* format, ...)
    : file_(file), line_(line), errorClass_(cls), result_(result)
{
    char buf[2048];
    va_list ap;
    va_start(ap, format);
    // n is the untruncated length: a 3000-character text keeps its first 2047 characters, and n of
    // 0 or less leaves the message empty.
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n > 0)
        message_.assign(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

Exception::~Exception() = default;

// The message is built as "text, system error = N", then the BIO part, the SSL part, the class
// suffix and, for the BIO and SSL classes, each queued OpenSSL error.
void Exception::compose(const char* text, BIO* bio, int ret, SSL* ssl, int sslError,
                        bool withSsl, int systemError)
{
    std::ostringstream os;
    os << (text ? text : "") << ", system error = " << systemError;
    if (bio) {
        int reason = 0;
        // BIO_get_retry_BIO finds the BIO in the chain that asked for a retry; when there is none,
        // 0 is printed as its reason.
        BIO* failed = BIO_get_retry_BIO(bio, &reason);
        os << ", BIO error: " << ret << "(current BIO:" << BIO_get_retry_reason(bio)
           << ", failed BIO:" << (failed ? BIO_get_retry_reason(failed) : 0) << ')';
    }
    if (withSsl && ssl) {
        // Codes 1 to 7 are named from the table, e.g. 5 prints SSL_ERROR_SYSCALL; 9 prints
        // "unrecognized SSL error: 9".
        if (sslError >= 1 && sslError <= 7)
            os << ", " << kSslErrorNames[sslError];
        else
            os << ", unrecognized SSL error: " << sslError;
        // For a syscall error the queue is drained here in detail, so the later class loop finds
        // it empty.
        if (sslError == SSL_ERROR_SYSCALL && ERR_peek_error() != 0) {
            os << " (";
            unsigned long code;
            while ((code = ERR_get_error()) != 0) {
                char buf[256];
                ERR_error_string_n(code, buf, sizeof buf);
                os << " err:" << code << " lib:" << ERR_GET_LIB(code) << ' ' << buf;
            }
            os << ')';
        }
    }
    os << classText(errorClass_);
    if (errorClass_ == ERROR_CLASS_BIO || errorClass_ == ERROR_CLASS_SSL) {
        unsigned long code;
        // ERR_get_error removes each entry, so after compose the thread's OpenSSL error queue is
        // empty.
        while ((code = ERR_get_error()) != 0) {
            char buf[128];
            ERR_error_string_n(code, buf, sizeof buf);
            os << ", OpenSSL:" << buf;
        }
    }
    message_ = os.str();
}

std::string Exception::whatEx() const
{
    if (message_.empty())
        return std::string();
    std::ostringstream os;
    // The result goes through operator<<, so a named code appears as "NAME(value)", e.g.
    // "KOR_OK(0)".
    os << "Exception: KOR error = " << result_ << ", " << message_;
    return os.str();
}

} // namespace KOR

// Declared outside the namespace so that streaming a KorResult anywhere uses the name table.
std::ostream& operator<<(std::ostream& os, KorResult result)
{
    const char* name = KOR::resultName(result);
    if (name)
        return os << name << '(' << static_cast<int32_t>(result) << ')';
    return os << static_cast<int32_t>(result);
}
