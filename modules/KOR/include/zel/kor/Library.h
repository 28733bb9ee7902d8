// The network layer's process-wide state: the counted initialisation (the
// socket library and the TLS library on the first call), the TLS library's
// thread-callback policies, the library logger and two name look-ups.
#pragma once

#include <netdb.h>

#include "zel/kor.h"
#include "zel/kor/Logger.h"

namespace KOR {

class ZEL_EXPORT Library {
public:
    static constexpr KorOpenSSLCallbackInitPolicy DEFAULT_OPENSSL_CALLBACK_INIT_POLICY =
        KOR_OPENSSL_CALLBACK_INIT_INSTALL;
    static constexpr KorOpenSSLCallbackFiniPolicy DEFAULT_OPENSSL_CALLBACK_FINI_POLICY =
        KOR_OPENSSL_CALLBACK_FINI_CLEAR;

    // Scoped initialisation: init now (its exception propagates), fini with
    // the kept policy when destroyed.
    explicit Library(KorOpenSSLCallbackInitPolicy initPolicy = DEFAULT_OPENSSL_CALLBACK_INIT_POLICY,
                     KorOpenSSLCallbackFiniPolicy finiPolicy = DEFAULT_OPENSSL_CALLBACK_FINI_POLICY);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Returns the count after the call. The first call starts the socket
    // library (KOR_E_OS_INITIALIZE when it cannot: the count stays 0) and
    // the TLS library, then sets up the five callback managers.
    static int init(KorOpenSSLCallbackInitPolicy policy = DEFAULT_OPENSSL_CALLBACK_INIT_POLICY);
    // Returns the count after the call; KOR_E_NOT_INITIALIZED at count 0.
    static int fini(KorOpenSSLCallbackFiniPolicy policy = DEFAULT_OPENSSL_CALLBACK_FINI_POLICY);
    // The current count (read without the lock).
    static unsigned initCount();

    // The system's look-ups; KOR_E_NOT_INITIALIZED before init.
    static struct hostent* gethostbyname(const char* name);
    static struct servent* getservbyname(const char* name, const char* protocol);

    static Logger& logger();
    static void logger(Logger& logger);
    static OStreamLogger& defaultLogger();
    static void* logContext();
    static void logContext(void* context);
    // The default logger back on standard error at level 3, current, with
    // no user data.
    static void resetLogger();

private:
    KorOpenSSLCallbackFiniPolicy finiPolicy_;
};

} // namespace KOR

// A message to the library logger: written when the logger's level is at
// least `lvl`; the text is streamed only then.
#define KOR_LIBLOG(lvl, sev, text)                                                \
    do {                                                                          \
        ::KOR::Logger& kor_lg_ = ::KOR::Library::logger();                        \
        if (kor_lg_.level() >= (lvl)) {                                           \
            ::KOR::LogMessage kor_msg_((sev), __FILE_NAME__, __LINE__);           \
            kor_msg_ << text;                                                     \
            kor_lg_.log(kor_msg_, ::KOR::Library::logContext());                  \
        }                                                                         \
    } while (0)
