// Temporary Diffie-Hellman parameters. OpenSSL 3 still calls the temporary
// DH callback (always for 1024 bits); the callback and the PEM reader of DH
// parameters are deprecated, so they live in this one unit.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/dh.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <exception>
#include <string>

#include "tls_internal.h"
#include "zel/kor/Exception.h"

namespace KOR::detail {

namespace {

std::string gDhFile512;
std::string gDhFile;
DH* gDh512 = nullptr;
DH* gDh = nullptr;
thread_local std::exception_ptr tPendingFailure;

struct DhTeardown {
    ~DhTeardown()
    {
        DH_free(gDh512);
        DH_free(gDh);
    }
} gDhTeardown;

DH* initDHParam(const std::string& file)
{
    if (file.empty())
        return nullptr;
    BIO* in = BIO_new_file(file.c_str(), "r");
    if (!in)
        KOR_RAISE(KOR_E_INVALID_ARGUMENT, "file not found :" + file, Exception::ERROR_CLASS_KOR);
    DH* dh = PEM_read_bio_DHparams(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    if (!dh)
        KOR_RAISE(KOR_E_INVALID_ARGUMENT, "read file failed :" + file, Exception::ERROR_CLASS_KOR);
    return dh;
}

DH* OnTmpDH(SSL*, int, int keyLength)
{
    try {
        if (keyLength == 512) {
            if (!gDh512)
                gDh512 = initDHParam(gDhFile512);
            return gDh512;
        }
        if (!gDh)
            gDh = initDHParam(gDhFile);
        return gDh;
    } catch (...) {
        // No exception may cross the TLS library: kept aside, raised when
        // the handshake call returns.
        tPendingFailure = std::current_exception();
        return nullptr;
    }
}

} // namespace

void setDhFiles(const char* file512, const char* file)
{
    gDhFile512 = file512 ? file512 : "";
    gDhFile = file ? file : "";
    DH_free(gDh512);
    DH_free(gDh);
    gDh512 = gDh = nullptr;
}

bool hasDhFiles()
{
    return !gDhFile512.empty() || !gDhFile.empty();
}

void installTmpDh(SSL_CTX* ctx)
{
    SSL_CTX_set_tmp_dh_callback(ctx, OnTmpDH);
}

void raisePendingDhFailure()
{
    if (tPendingFailure) {
        std::exception_ptr p = tPendingFailure;
        tPendingFailure = nullptr;
        std::rethrow_exception(p);
    }
}

} // namespace KOR::detail
