// KOR::Exception: result names, composition of the message by class, the
// TLS and BIO parts, the printf form and value semantics.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <sstream>
#include <string>

#include "zel/kor/Exception.h"
#include "zel/win/winsock.h"

namespace {

using KOR::Exception;

std::string streamed(int32_t v)
{
    std::ostringstream os;
    os << static_cast<KorResult>(v);
    return os.str();
}

// Table index equals the result value. Known values stream as the name plus the value in
// parentheses, so 25 gives "KOR_E_SOCKET_READ(25)". Unknown values such as 42 and -1 stream as the
// bare number, and resultName returns null for them.
TEST(ExceptionTest, StreamFormOfEveryResult)
{
    const char* names[] = {
        "KOR_OK", "KOR_ERROR", "KOR_E_INVALID_ARGUMENT", "KOR_E_MEMORY", "KOR_NOK",
        "KOR_E_OS_INITIALIZE", "KOR_E_OPENSSL_CALLBACK", "KOR_E_NOT_INITIALIZED",
        "KOR_E_PROFILE_PARAM", "KOR_E_SOCKET_NOT_INITIALIZED", "KOR_E_SOCKET_INITIALIZED",
        "KOR_E_SOCKET_MODE", "KOR_E_MUTEX_INIT", "KOR_E_MUTEX_ACQUIRE", "KOR_E_MUTEX_RELEASE",
        "KOR_E_SOCKET_CREATE", "KOR_E_SOCKET_CONNECT", "KOR_E_SOCKET_BIND", "KOR_E_SOCKET_CLOSE",
        "KOR_E_SOCKET_OPTION", "KOR_E_SOCKET_ACCEPT1", "KOR_E_SOCKET_ACCEPT2",
        "KOR_E_SOCKET_ACCEPT3", "KOR_E_SOCKET_CONNECT_NEGO", "KOR_E_SOCKET_CONNECT_REFUSED",
        "KOR_E_SOCKET_READ", "KOR_E_SOCKET_WRITE", "KOR_E_SOCKET_SHUTDOWN",
        "KOR_E_SOCKET_TIMEOUT", "KOR_E_SOCKET_SELECT", "KOR_E_GETADDRINFO", "KOR_E_NO_ADDRINFO",
        "KOR_E_SSL_CREATE", "KOR_E_SSL_CONNECT", "KOR_E_SSL_ACCEPT", "KOR_E_SSL_READ",
        "KOR_E_SSL_WRITE", "KOR_E_SSL_SHUTDOWN", "KOR_E_SSL_CONTEXT_CREATE",
        "KOR_E_SSL_CONTEXT_CONFIG", "KOR_E_SSL_RENEGOCIATE", "KOR_E_SLEEP"};
    // The count must match the loop's range of 0 to 41, so a name added or dropped cannot shift
    // every later comparison unnoticed.
    ASSERT_EQ(sizeof names / sizeof names[0], 42u);
    for (int32_t v = 0; v <= 41; ++v)
        EXPECT_EQ(streamed(v), std::string(names[v]) + "(" + std::to_string(v) + ")") << v;
    EXPECT_EQ(streamed(42), "42");
    EXPECT_EQ(streamed(-1), "-1");
    EXPECT_EQ(KOR::resultName(42), nullptr);
}

// The composed text reads the system error as set just before construction, so each case sets it
// first. The error class always ends the text, and a result without a name appears only as its
// number.
TEST(ExceptionTest, ComposedMessageCarriesSystemErrorAndClass)
{
    win::WSASetLastError(10054);
    Exception e(KOR_E_SOCKET_READ, "x", Exception::ERROR_CLASS_KOR);
    EXPECT_EQ(e.whatEx(), "Exception: KOR error = KOR_E_SOCKET_READ(25), x, system error = 10054, "
                          "error class = KOR");
    // Reset here so the two cases below show "system error = 0" and not the value left by the
    // first case.
    win::WSASetLastError(0);
    Exception odd(static_cast<KorResult>(42), "keep-alive", Exception::ERROR_CLASS_SOCKET);
    EXPECT_EQ(odd.whatEx(), "Exception: KOR error = 42, keep-alive, system error = 0, error class = SOCKET");
    Exception str(KOR_E_SLEEP, std::string("s"), Exception::ERROR_CLASS_BIO);
    EXPECT_EQ(str.whatEx(), "Exception: KOR error = KOR_E_SLEEP(41), s, system error = 0, error class = BIO");
}

// The two-string constructor builds a KOR_E_INVALID_ARGUMENT exception of class KOR that names the
// function and the argument. Although a system error is set, its whatEx has no system-error or
// class part.
TEST(ExceptionTest, InvalidArgumentAndEmptyForms)
{
    win::WSASetLastError(10038);
    Exception arg("AddrInfo::init", "node");
    EXPECT_EQ(arg.result(), KOR_E_INVALID_ARGUMENT);
    EXPECT_EQ(arg.errorClass(), Exception::ERROR_CLASS_KOR);
    EXPECT_EQ(arg.whatEx(), "Exception: KOR error = KOR_E_INVALID_ARGUMENT(2), invalid argument "
                            "passed to function: AddrInfo::init, argument: node");
    Exception empty(KOR_E_SLEEP, Exception::ERROR_CLASS_SOCKET);
    EXPECT_EQ(empty.whatEx(), "");
    EXPECT_STREQ(empty.file(), "");
    EXPECT_EQ(empty.line(), 0);
    empty.source("here.cpp", 12);
    EXPECT_STREQ(empty.file(), "here.cpp");
    EXPECT_EQ(empty.line(), 12);
    win::WSASetLastError(0);
}

// In the printf form the formatted message is cut to 2047 characters, so the "!" after 3000 'a's
// is lost. File and line come from the arguments, and whatEx carries neither the system error nor
// the class.
TEST(ExceptionTest, PrintfFormCutsAndRecordsSite)
{
    std::string longText(3000, 'a');
    Exception e(KOR_E_SOCKET_WRITE, Exception::ERROR_CLASS_KOR, "f.cpp", 7, "%s!", longText.c_str());
    EXPECT_STREQ(e.file(), "f.cpp");
    EXPECT_EQ(e.line(), 7);
    EXPECT_EQ(e.message(), std::string(2047, 'a'));
    Exception small(KOR_E_SOCKET_WRITE, Exception::ERROR_CLASS_SOCKET, "f.cpp", 8, "n=%d", 5);
    EXPECT_EQ(small.whatEx(), "Exception: KOR error = KOR_E_SOCKET_WRITE(26), n=5");
}

// KOR_RAISE throws with its site recorded; file keeps only the base name, without any directory
// part.
TEST(ExceptionTest, RaiseRecordsThisFile)
{
    try {
        KOR_RAISE(KOR_E_SLEEP, "z", Exception::ERROR_CLASS_KOR);
    } catch (const Exception& e) {
        EXPECT_STREQ(e.file(), "exception_test.cpp");
        EXPECT_GT(e.line(), 0);
        return;
    }
    // Reached only if KOR_RAISE returned without throwing.
    FAIL();
}

// The copies are compared after the source is deleted, so each must hold its own message text.
// Assigning c to itself must also leave the text intact.
TEST(ExceptionTest, CopyAndAssignOwnTheirMessage)
{
    Exception* a = new Exception(KOR_E_SOCKET_READ, "first", Exception::ERROR_CLASS_KOR);
    Exception b(*a);
    Exception c(KOR_OK, Exception::ERROR_CLASS_SOCKET);
    c = *a;
    std::string expected = a->whatEx();
    delete a;
    EXPECT_EQ(b.whatEx(), expected);
    EXPECT_EQ(c.whatEx(), expected);
    auto& itself = c;
    c = itself; // assigned to itself
    EXPECT_EQ(c.whatEx(), expected);
}

// Each case gets a fresh SSL object, an empty OpenSSL error queue and system error 0, so errors
// queued by one case cannot appear in the next.
class TlsException : public ::testing::Test {
protected:
    void SetUp() override
    {
        ERR_clear_error();
        ctx = SSL_CTX_new(TLS_method());
        ssl = SSL_new(ctx);
        ASSERT_NE(ssl, nullptr);
        win::WSASetLastError(0);
    }
    void TearDown() override
    {
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        ERR_clear_error();
    }
    // Pushes an error with library SSL and the given reason onto the calling thread's OpenSSL
    // error queue.
    static void queue(int reason) { ERR_raise(ERR_LIB_SSL, reason); }
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
};

// The SSL form names codes 1 to 7. Codes 0 and 8 fall back to "unrecognized SSL error: n". With a
// null SSL the code part is left out entirely, and only the class follows the system error.
TEST_F(TlsException, ErrorCodeNames)
{
    const struct {
        int code;
        const char* part;
    } rows[] = {
        {1, ", SSL_ERROR_SSL, error class = SSL"},
        {2, ", SSL_ERROR_WANT_READ, error class = SSL"},
        {3, ", SSL_ERROR_WANT_WRITE, error class = SSL"},
        {4, ", SSL_ERROR_WANT_X509_LOOKUP, error class = SSL"},
        {5, ", SSL_ERROR_SYSCALL, error class = SSL"},
        {6, ", SSL_ERROR_ZERO_RETURN, error class = SSL"},
        {7, ", SSL_ERROR_WANT_CONNECT, error class = SSL"},
        {0, ", unrecognized SSL error: 0, error class = SSL"},
        {8, ", unrecognized SSL error: 8, error class = SSL"},
    };
    for (const auto& r : rows) {
        Exception e(KOR_E_SSL_READ, "t", ssl, r.code);
        EXPECT_EQ(e.message(), std::string("t, system error = 0") + r.part) << r.code;
        EXPECT_EQ(e.errorClass(), Exception::ERROR_CLASS_SSL);
    }
    Exception none(KOR_E_SSL_READ, "t", static_cast<SSL*>(nullptr), 1);
    EXPECT_EQ(none.message(), "t, system error = 0, error class = SSL");
}

// With SSL_ERROR_SYSCALL the whole queue is drained into one parenthesised part. That part starts
// with the first error's code and library, and no ", OpenSSL:" parts follow it.
TEST_F(TlsException, SyscallTakesTheQueueIntoItsOwnPart)
{
    queue(SSL_R_BAD_LENGTH);
    queue(SSL_R_BAD_PACKET);
    unsigned long first = ERR_peek_error();
    Exception e(KOR_E_SSL_READ, "t", ssl, SSL_ERROR_SYSCALL);
    EXPECT_EQ(ERR_peek_error(), 0u);
    const std::string& m = e.message();
    std::string head = "t, system error = 0, SSL_ERROR_SYSCALL ( err:" + std::to_string(first) +
                       " lib:" + std::to_string(ERR_LIB_SSL) + " error:";
    EXPECT_EQ(m.substr(0, head.size()), head) << m;
    EXPECT_NE(m.find("bad length"), std::string::npos) << m;
    EXPECT_NE(m.find("bad packet"), std::string::npos) << m;
    EXPECT_EQ(m.find(", OpenSSL:"), std::string::npos) << m;
    // 20 is the length of "), error class = SSL", the fixed end of the text.
    EXPECT_EQ(m.substr(m.size() - 20), "), error class = SSL") << m;
}

// With any other SSL code, each queued error becomes its own ", OpenSSL:" part after the class, in
// queue order, and the queue ends up empty.
TEST_F(TlsException, OtherCodesAppendEachQueuedErrorInOrder)
{
    queue(SSL_R_BAD_LENGTH);
    queue(SSL_R_BAD_PACKET);
    queue(SSL_R_BAD_VALUE);
    Exception e(KOR_E_SSL_CONNECT, "t", ssl, SSL_ERROR_SSL);
    EXPECT_EQ(ERR_peek_error(), 0u);
    const std::string& m = e.message();
    // a, b and c find the three parts. The fourth search must fail, which proves there is exactly
    // one part per queued error.
    size_t a = m.find(", OpenSSL:"), b = m.find(", OpenSSL:", a + 1), c = m.find(", OpenSSL:", b + 1);
    ASSERT_NE(c, std::string::npos) << m;
    EXPECT_EQ(m.find(", OpenSSL:", c + 1), std::string::npos);
    EXPECT_LT(m.find("bad length"), m.find("bad packet"));
    EXPECT_LT(m.find("bad packet"), m.find("bad value"));
    EXPECT_EQ(m.substr(0, a), "t, system error = 0, SSL_ERROR_SSL, error class = SSL");
    // Each part holds at most 127 characters.
    EXPECT_LE(b - a - 10, 127u);
}

// The SOCKET and KOR classes leave the OpenSSL queue untouched; only the SSL and BIO forms drain
// it.
TEST_F(TlsException, SocketClassLeavesTheQueue)
{
    queue(SSL_R_BAD_LENGTH);
    Exception e(KOR_E_SOCKET_READ, "t", Exception::ERROR_CLASS_SOCKET);
    EXPECT_NE(ERR_peek_error(), 0u);
    EXPECT_EQ(e.message(), "t, system error = 0, error class = SOCKET");
    Exception k(KOR_E_SOCKET_READ, "t", Exception::ERROR_CLASS_KOR);
    EXPECT_NE(ERR_peek_error(), 0u);
}

// A null BIO gives only the class. A real BIO adds its return value and two BIO values. Queued
// errors are appended as ", OpenSSL:error:" parts and removed from the queue.
TEST_F(TlsException, BioForm)
{
    Exception none(KOR_E_SSL_READ, "t", static_cast<BIO*>(nullptr), -1);
    EXPECT_EQ(none.errorClass(), Exception::ERROR_CLASS_BIO);
    EXPECT_EQ(none.message(), "t, system error = 0, error class = BIO");
    BIO* mem = BIO_new(BIO_s_mem());
    char c;
    // Reading from an empty memory BIO fails, which gives a return value to report.
    int ret = BIO_read(mem, &c, 1);
    Exception e(KOR_E_SOCKET_READ, "t", mem, ret);
    EXPECT_EQ(e.message(), "t, system error = 0, BIO error: " + std::to_string(ret) +
                               "(current BIO:0, failed BIO:0), error class = BIO");
    queue(SSL_R_BAD_LENGTH);
    Exception q(KOR_E_SOCKET_READ, "t", mem, ret);
    EXPECT_NE(q.message().find(", OpenSSL:error:"), std::string::npos) << q.message();
    EXPECT_EQ(ERR_peek_error(), 0u);
    BIO_free(mem);
}

} // namespace
