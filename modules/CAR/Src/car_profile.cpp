// The network layer's records as the agent fills them for its connections,
// and the private key's pass phrase.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "car_internal.h"
#include "zel/kor.h"
#include "zel/specos.h"
#include "zel/win/names.h"

namespace car {

namespace {

// What one connection hands to the network manager. The texts live as long
// as the connection.
struct Records {
    KorInitParam init;
    profilparam_st prof;
    std::string caFile, certFile, keyFile;
};

// The TLS library opens its files outside the Windows layer: Windows paths
// become Linux paths first.
std::string nativePath(CarSession* s, const char* path)
{
    if (!path)
        return {};
    char16_t* wide = SpecOsUtf8ToUtf16(static_cast<SpecOsContext*>(s->osCtx), path);
    if (!wide)
        return path;
    std::string native;
    if (win::MapPath(std::u16string_view(wide), native) != 0)
        native = path;
    SpecOsFreeConvertedString(static_cast<SpecOsContext*>(s->osCtx), wide);
    return native;
}

// The pass phrase comes from the first line of the file that
// ZEL_CAR_KEY_PASSPHRASE_FILE names, read once per run.
struct Passphrase {
    bool read = false;
    bool found = false;
    std::string text;
    CarSession* session = nullptr;
};
Passphrase gPhrase;

void loadPassphrase()
{
    gPhrase.read = true;
    const char* file = std::getenv("ZEL_CAR_KEY_PASSPHRASE_FILE");
    CarSession* s = gPhrase.session;
    int32_t error = 0;
    FILE* stream = nullptr;
    void* handle = SPECOS_INVALID_HANDLE;
    if (file && *file && s)
        handle = SpecOsOpen(static_cast<SpecOsContext*>(s->osCtx), file, SPECOS_OPEN_READ, &error, &stream);
    if (handle == SPECOS_INVALID_HANDLE || !stream) {
        int err = file && *file ? (error ? error : ENOENT) : ENOENT;
        if (handle != SPECOS_INVALID_HANDLE)
            SpecOsClose(static_cast<SpecOsContext*>(s->osCtx), handle, nullptr);
        if (s)
            CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR,
                    "Unable to read the private key pass phrase file \"%s\", errno=%d", file ? file : "", err);
        return;
    }
    std::string line;
    int ch;
    while ((ch = std::fgetc(stream)) != EOF && ch != '\n')
        line.push_back(static_cast<char>(ch));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    SpecOsClose(static_cast<SpecOsContext*>(s->osCtx), handle, stream);
    gPhrase.found = true;
    gPhrase.text = std::move(line);
}

} // namespace

int keyPassphraseCallback(char* buffer, int size, int /*rwflag*/, void* /*userData*/)
{
    if (!gPhrase.read)
        loadPassphrase();
    if (!gPhrase.found || !buffer || size < 0 ||
        static_cast<size_t>(size) < gPhrase.text.size() + 1)
        return 0;
    std::memcpy(buffer, gPhrase.text.c_str(), gPhrase.text.size() + 1);
    return static_cast<int>(gPhrase.text.size());
}

void resetPassphraseState()
{
    gPhrase = Passphrase{};
}

void* newProfile(CarSession* s, int32_t* policyOut)
{
    auto* r = new (std::nothrow) Records{};
    if (!r)
        return nullptr;
    gPhrase.session = s;
    r->init.callbackInitPolicy = 0;
    r->init.connectionPolicyType = static_cast<int32_t>(s->policy);
    r->caFile = nativePath(s, s->caFile);
    r->certFile = nativePath(s, s->certFile);
    r->keyFile = nativePath(s, s->keyFile);
    profilparam_st& p = r->prof;
    p.maxNegoDataLen = 1000;
    p.writeBufferLen = 32768;
    p.Method = 2;
    p.CARootFile = r->caFile.c_str();
    p.CertFile = r->certFile.c_str();
    p.PrivKeyFile = r->keyFile.c_str();
    p.passwordCb = keyPassphraseCallback;
    p.clientSessionCache = 1;
    // The service's certificate must chain to the product's own CA; the
    // host name is not checked.
    const char* verify = std::getenv("ZEL_CAR_TLS_VERIFY");
    bool off = verify && std::strcmp(verify, "0") == 0;
    p.verifyPeer = off ? 0 : 1;
    p.verifyDepth = off ? 0 : 9;
    if (policyOut)
        *policyOut = off ? 0 : 1;
    return r;
}

const void* profileInit(void* records) { return &static_cast<Records*>(records)->init; }
const void* profileParams(void* records) { return &static_cast<Records*>(records)->prof; }

void freeProfile(void* records)
{
    delete static_cast<Records*>(records);
}

} // namespace car
