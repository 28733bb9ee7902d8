// The network layer's exception: a result code, a failure class, a message
// composed when it is built, and the source file and line of its raise site.
#pragma once

#include <openssl/types.h>

#include <exception>
#include <ostream>
#include <string>

#include "zel/kor.h"

namespace KOR {

class ZEL_EXPORT Exception : public std::exception {
public:
    enum ErrorClass : int32_t {
        ERROR_CLASS_KOR = 0,    // a rule of the layer itself
        ERROR_CLASS_SOCKET = 1, // a socket call failed
        ERROR_CLASS_BIO = 2,    // a BIO call of the TLS library failed
        ERROR_CLASS_SSL = 3     // a call on a TLS connection failed
    };

    // KOR_E_INVALID_ARGUMENT, class KOR: "invalid argument passed to
    // function: <function>, argument: <argument>", nothing appended.
    Exception(const char* function, const char* argument);
    // The composed message of `text` for the class: ", system error = "
    // and the thread's last socket error, then the class text (and, for
    // BIO and SSL, the TLS library's queued errors).
    Exception(KorResult result, const std::string& text, ErrorClass cls);
    Exception(KorResult result, const char* text, ErrorClass cls);
    // Class BIO; with a BIO, its return value and retry reasons.
    Exception(KorResult result, const char* text, BIO* bio, int ret);
    // Class SSL; with a connection, the name of SSL_get_error's code.
    Exception(KorResult result, const char* text, SSL* ssl, int sslError);
    // Empty message.
    Exception(KorResult result, ErrorClass cls);
    // printf-style message (at most 2047 characters), nothing appended;
    // file and line are recorded at once.
    Exception(KorResult result, ErrorClass cls, const char* file, int line,
              const char* format, ...) __attribute__((format(printf, 6, 7)));

    Exception(const Exception&) = default;
    Exception& operator=(const Exception&) = default;
    ~Exception() override;

    KorResult result() const { return result_; }
    ErrorClass errorClass() const { return errorClass_; }
    const char* file() const { return file_ ? file_ : ""; }
    int line() const { return line_; }
    // Records the raise site (a static text, not owned).
    void source(const char* file, int line)
    {
        file_ = file;
        line_ = line;
    }
    // "" for an empty message; otherwise "Exception: KOR error = " + the
    // stream form of the result + ", " + the message.
    std::string whatEx() const;
    const std::string& message() const { return message_; }
    void logThrow() const {}
    // The calling thread's last socket error (WSAGetLastError).
    static int GetSocketError();

private:
    void compose(const char* text, BIO* bio, int ret, SSL* ssl, int sslError,
                 bool withSsl, int systemError);

    std::string message_;
    const char* file_ = nullptr;
    int32_t line_ = 0;
    ErrorClass errorClass_;
    KorResult result_;
};

// The name of a result 0 to 41, NULL for any other value.
ZEL_EXPORT const char* resultName(int32_t result);

} // namespace KOR

// Stream form: "NAME(value)" for a named result, the bare number otherwise.
ZEL_EXPORT std::ostream& operator<<(std::ostream& os, KorResult result);

// Builds an exception, records this raise site and throws it.
#define KOR_RAISE(...)                                  \
    do {                                                \
        ::KOR::Exception kor_ex_(__VA_ARGS__);          \
        kor_ex_.source(__FILE_NAME__, __LINE__);        \
        throw kor_ex_;                                  \
    } while (0)
