// The flat interface: every Kor* function checks its arguments, opens the
// socket's error scope, runs one class operation and turns exceptions into
// result codes. No exception leaves a flat function.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "log_function.h"
#include "zel/kor.h"
#include "zel/kor/ConnectionPolicy.h"
#include "zel/kor/Exception.h"
#include "zel/kor/Library.h"
#include "zel/kor/Profile.h"
#include "zel/kor/Socket.h"

namespace {

using KOR::Exception;
using KOR::Socket;

// A missing required argument: neither a std::exception nor a
// KOR::Exception, so that the frame answers KOR_ERROR.
struct RequiredException {
    const char* function;
    const char* argument;
};

template <typename T>
void requireArgument(T value, const char* function, const char* argument)
{
    if (!value)
        throw RequiredException{function, argument};
}

// Clears the socket's last error when opened and records the failure that
// ends the call. Clearing and recording never change the result.
class SocketErrorScope {
public:
    void open(Socket* socket)
    {
        socket_ = socket;
        guarded([&] { socket_->clearLastError(); });
    }
    void record(const Exception& e)
    {
        if (socket_)
            guarded([&] { socket_->lastError(e); });
    }
    void record(const std::exception& e)
    {
        if (socket_)
            guarded([&] { socket_->lastError(e); });
    }
    void recordUnknown()
    {
        if (socket_)
            guarded([&] { socket_->lastError(KOR_ERROR, "unknown exception"); });
    }

private:
    template <typename F>
    static void guarded(F f)
    {
        try {
            f();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "WARNING KOR : Exception caught : %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "WARNING KOR : Unknown Exception caught\n");
        }
    }
    Socket* socket_ = nullptr;
};

// The frame: runs `body` (which returns the result) and catches, in order,
// the layer's exceptions, other standard ones, anything else.
template <typename F>
KorResult frame(SocketErrorScope& scope, F body)
{
    try {
        return body();
    } catch (const Exception& e) {
        scope.record(e);
        return e.result();
    } catch (const std::exception& e) {
        scope.record(e);
        return KOR_ERROR;
    } catch (...) {
        scope.recordUnknown();
        return KOR_ERROR;
    }
}

template <typename F>
KorResult frame(F body)
{
    SocketErrorScope none;
    return frame(none, body);
}

// A new socket starts with the library's log function and context.
void libraryLogSettings(Socket& s)
{
    KOR::detail::LogFunction& lf = KOR::detail::logFunction();
    bool current = &KOR::Library::logger() == &lf;
    s.setLogCb(current ? lf.function : nullptr, KOR::Library::logContext());
}

} // namespace

extern "C" {

// ---- library, logging, profiles ------------------------------------------------

KorResult KorInit(const KorInitParam* param)
{
    return frame([&] {
        requireArgument(param, "KorInit", "param");
        KOR::Library::init(static_cast<KorOpenSSLCallbackInitPolicy>(param->callbackInitPolicy));
        KOR::ConnectionPolicyEncrypted::init(param->sessionDir, param->sessionTimeout, param->dhFile512,
                                             param->dhFile);
        return KOR_OK;
    });
}

KorResult KorFini(KorOpenSSLCallbackFiniPolicy policy)
{
    return frame([&] {
        if (KOR::Library::fini(policy) == 0)
            KOR::ConnectionPolicyEncrypted::fini();
        return KOR_OK;
    });
}

KorResult KorZeroInitParam(KorInitParam* param)
{
    return frame([&] {
        requireArgument(param, "KorZeroInitParam", "param");
        param->callbackInitPolicy = 0;
        param->sessionTimeout = 0;
        param->sessionDir = nullptr;
        param->dhFile512 = nullptr;
        param->dhFile = nullptr;
        return KOR_OK;
    });
}

KorResult KorZeroProfileParam(profilparam_st* param)
{
    return frame([&] {
        requireArgument(param, "KorZeroProfileParam", "param");
        std::memset(param, 0, sizeof *param);
        return KOR_OK;
    });
}

KorResult KorCreateProfile(KorProfile** profile, KorConnectionPolicyType type, const profilparam_st* param)
{
    return frame([&] {
        requireArgument(profile, "KorCreateProfile", "profile");
        auto p = std::make_unique<KOR::Profile>(param);
        if (type != KOR_POLICY_UNENCRYPTED) {
            requireArgument(param, "KorCreateProfile", "param");
            switch (type) {
            case KOR_POLICY_ENCRYPTED: p->connectionPolicy(KOR::ConnectionPolicyEncrypted()); break;
            case KOR_POLICY_UNENCRYPTED_THEN_NEGOTIATED:
                p->connectionPolicy(KOR::ConnectionPolicyUnencryptedThenNegotiated());
                break;
            case KOR_POLICY_ENCRYPTED_THEN_NEGOTIATED:
                p->connectionPolicy(KOR::ConnectionPolicyEncryptedThenNegotiated());
                break;
            default: break;
            }
        }
        *profile = p.release();
        return KOR_OK;
    });
}

KorResult KorDestroyProfile(KorProfile* profile)
{
    return frame([&] {
        delete profile;
        return KOR_OK;
    });
}

KorResult KorGetProfileParamFromProfile(KorProfile* profile, profilparam_st** param)
{
    return frame([&] {
        requireArgument(profile, "KorGetProfileParamFromProfile", "profile");
        requireArgument(param, "KorGetProfileParamFromProfile", "param");
        *param = &profile->param();
        return KOR_OK;
    });
}

KorResult KorGetProfileParam(KorSocket* socket, profilparam_st** param)
{
    SocketErrorScope scope;
    return frame(scope, [&] {
        requireArgument(socket, "KorGetProfileParam", "socket");
        requireArgument(param, "KorGetProfileParam", "param");
        scope.open(socket);
        *param = socket->getprofileparam();
        return KOR_OK;
    });
}

KorResult KorGetSocketProfile(KorSocket* socket, KorProfile** profile)
{
    SocketErrorScope scope;
    return frame(scope, [&] {
        requireArgument(socket, "KorGetSocketProfile", "socket");
        requireArgument(profile, "KorGetSocketProfile", "profile");
        scope.open(socket);
        *profile = socket->getprofile();
        return KOR_OK;
    });
}

void KorSetLibraryLogFunction(KorSocketLogCb function)
{
    KOR::detail::LogFunction& lf = KOR::detail::logFunction();
    lf.function = function;
    if (function)
        KOR::Library::logger(lf);
    else
        KOR::Library::logger(KOR::Library::defaultLogger());
}

KorSocketLogCb KorGetLibraryLogFunction(void)
{
    KOR::detail::LogFunction& lf = KOR::detail::logFunction();
    return &KOR::Library::logger() == &lf ? lf.function : nullptr;
}

void KorSetLibraryLogLevel(KorLogLevel level)
{
    KOR::Library::logger().level(level);
    KOR::Library::defaultLogger().level(level);
    KOR::detail::logFunction().level(level);
}

KorLogLevel KorGetLibraryLogLevel(void)
{
    return KOR::Library::logger().level();
}

void KorSetLibraryLogContext(void* context)
{
    KOR::Library::logContext(context);
}

void* KorGetLibraryLogContext(void)
{
    return KOR::Library::logContext();
}

KorResult KorResetLibraryLogging(void)
{
    return frame([&] {
        KOR::Library::resetLogger();
        return KOR_OK;
    });
}

const char* KorResultString(KorResult result)
{
    const char* name = KOR::resultName(result);
    return name ? name : "Unknown KorResult";
}

struct hostent* KorGethostbyname(const char* name)
{
    try {
        return KOR::Library::gethostbyname(name);
    } catch (...) {
        return nullptr;
    }
}

struct servent* KorGetservbyname(const char* name, const char* protocol)
{
    try {
        return KOR::Library::getservbyname(name, protocol);
    } catch (...) {
        return nullptr;
    }
}

void KorFree(void* memory)
{
    std::free(memory);
}

KorResult KorGetLastSocketError(const KorSocket* socket)
{
    if (!socket)
        return KOR_ERROR;
    const Socket::LastError* e = socket->lastError();
    return e ? e->code : KOR_OK;
}

const char* KorGetLastSocketErrorText(const KorSocket* socket)
{
    if (!socket)
        return "";
    const Socket::LastError* e = socket->lastError();
    return e ? e->text.c_str() : "";
}

// ---- sockets ------------------------------------------------------------------

KorResult KorCreateSocket(KorSocket** socket, int32_t family, int32_t type, int32_t protocol, KorProfile* profile)
{
    return frame([&] {
        requireArgument(socket, "KorCreateSocket", "socket");
        requireArgument(profile, "KorCreateSocket", "profile");
        auto s = std::make_unique<Socket>(family, type, protocol, *profile);
        libraryLogSettings(*s);
        *socket = s.release();
        return KOR_OK;
    });
}

KorResult KorCreateSocketFromHandle(KorSocket** socket, uint64_t handle, KorProfile* profile)
{
    return frame([&] {
        requireArgument(socket, "KorCreateSocketFromHandle", "socket");
        requireArgument(handle, "KorCreateSocketFromHandle", "sockhandle");
        requireArgument(profile, "KorCreateSocketFromHandle", "profile");
        auto s = std::make_unique<Socket>(*profile);
        info_st record{};
        record.handle = handle;
        try {
            s->init(&record);
        } catch (...) {
            s->ReleaseSocket(); // the handle stays the caller's
            throw;
        }
        libraryLogSettings(*s);
        *socket = s.release();
        return KOR_OK;
    });
}

KorResult KorCreateSocketFromInfo(KorSocket** socket, info_st* info, KorProfile* profile)
{
    return frame([&] {
        requireArgument(socket, "KorCreateSocketFromInfo", "socket");
        requireArgument(info, "KorCreateSocketFromInfo", "info");
        requireArgument(profile, "KorCreateSocketFromInfo", "profile");
        auto s = std::make_unique<Socket>(*profile);
        try {
            s->init(info);
        } catch (...) {
            s->ReleaseSocket();
            throw;
        }
        libraryLogSettings(*s);
        *socket = s.release();
        return KOR_OK;
    });
}

KorResult KorDestroySocket(KorSocket* socket)
{
    return frame([&] {
        requireArgument(socket, "KorDestroySocket", "socket");
        delete socket;
        return KOR_OK;
    });
}

KorResult KorReleaseSocket(KorSocket* socket)
{
    return frame([&] {
        requireArgument(socket, "KorReleaseSocket", "socket");
        socket->ReleaseSocket();
        delete socket;
        return KOR_OK;
    });
}

KorResult KorBind(KorSocket* socket, const struct sockaddr* address, int32_t addressLen)
{
    SocketErrorScope scope;
    return frame(scope, [&] {
        requireArgument(socket, "KorBind", "socket");
        requireArgument(address, "KorBind", "address");
        requireArgument(addressLen, "KorBind", "addressLen");
        scope.open(socket);
        socket->bind(address, addressLen);
        return KOR_OK;
    });
}

#define KOR_SCOPED(name, call)                                                                     \
    SocketErrorScope scope;                                                                        \
    return frame(scope, [&] {                                                                      \
        requireArgument(socket, name, "socket");                                                   \
        scope.open(socket);                                                                        \
        call;                                                                                      \
        return KOR_OK;                                                                             \
    })

KorResult KorListen(KorSocket* socket, int32_t backlog)
{
    KOR_SCOPED("KorListen", socket->listen(backlog));
}

KorResult KorAccept(KorSocket* listening, KorSocket** accepted)
{
    SocketErrorScope scope;
    return frame(scope, [&] {
        requireArgument(listening, "KorAccept", "listening");
        scope.open(listening);
        requireArgument(accepted, "KorAccept", "accepted");
        Socket* s = listening->accept();
        s->setLogger(listening);
        *accepted = s;
        return KOR_OK;
    });
}

KorResult KorAccept1(KorSocket* listening, KorSocket** accepted)
{
    SocketErrorScope scope;
    return frame(scope, [&] {
        requireArgument(listening, "KorAccept1", "listening");
        scope.open(listening);
        requireArgument(accepted, "KorAccept1", "accepted");
        *accepted = listening->accept1Public();
        return KOR_OK;
    });
}

KorResult KorAccept2(KorSocket* socket)
{
    KOR_SCOPED("KorAccept2", socket->accept2());
}

KorResult KorConnect(KorSocket* socket, const struct sockaddr* serverAddr, int32_t addressLen,
                     const connectoptions_st* options)
{
    SocketErrorScope scope;
    return frame(scope, [&] {
        requireArgument(socket, "KorConnect", "socket");
        scope.open(socket);
        requireArgument(serverAddr, "KorConnect", "serverAddr");
        socket->connect(serverAddr, addressLen, options);
        return KOR_OK;
    });
}

KorResult KorClose(KorSocket* socket)
{
    KOR_SCOPED("KorClose", socket->close(false));
}

KorResult KorShutdown(KorSocket* socket)
{
    KOR_SCOPED("KorShutdown", socket->shutdown());
}

KorResult KorRead(KorSocket* socket, char* buffer, int32_t length)
{
    SocketErrorScope scope;
    return frame(scope, [&] {
        requireArgument(socket, "KorRead", "socket");
        requireArgument(buffer, "KorRead", "buffer");
        if (length < 0)
            return KOR_E_INVALID_ARGUMENT;
        if (length == 0)
            return KOR_OK;
        scope.open(socket);
        int n = socket->readFull(buffer, length);
        if (n == 0)
            return KOR_E_SOCKET_CLOSE;
        return n == length ? KOR_OK : KOR_E_SOCKET_READ;
    });
}

KorResult KorReadEx(KorSocket* socket, char* buffer, int32_t* length)
{
    SocketErrorScope scope;
    return frame(scope, [&] {
        requireArgument(socket, "KorReadEx", "socket");
        requireArgument(buffer, "KorReadEx", "buffer");
        if (!length || *length == 0)
            return KOR_OK;
        if (*length < 0)
            return KOR_E_INVALID_ARGUMENT;
        scope.open(socket);
        int n = socket->recv(buffer, *length);
        if (n == 0)
            return KOR_E_SOCKET_CLOSE;
        if (n < 0)
            return KOR_E_SOCKET_READ;
        *length = n;
        return KOR_OK;
    });
}

KorResult KorWrite(KorSocket* socket, const char* buffer, int32_t length, int32_t* written)
{
    SocketErrorScope scope;
    return frame(scope, [&] {
        requireArgument(written, "KorWrite", "written");
        *written = 0;
        requireArgument(socket, "KorWrite", "socket");
        requireArgument(buffer, "KorWrite", "buffer");
        if (length < 0)
            return KOR_E_INVALID_ARGUMENT;
        if (length == 0)
            return KOR_OK;
        scope.open(socket);
        int n = socket->writeFull(buffer, length);
        *written = n;
        return n == 0 ? KOR_E_SOCKET_CLOSE : KOR_OK;
    });
}

KorResult KorFlush(KorSocket* socket)
{
    KOR_SCOPED("KorFlush", socket->flush());
}

KorResult KorReadPending(KorSocket* socket)
{
    return frame([&] {
        requireArgument(socket, "KorReadPending", "socket");
        return socket->readPending() ? KOR_OK : KOR_NOK;
    });
}

KorResult KorIsSocketCrypted(KorSocket* socket)
{
    return frame([&] {
        requireArgument(socket, "KorIsSocketCrypted", "socket");
        return socket->isCrypted() ? KOR_OK : KOR_NOK;
    });
}

KorResult KorSetSockOpt(KorSocket* socket, int32_t level, int32_t name, const char* value, int32_t length)
{
    KOR_SCOPED("KorSetSockOpt", socket->setsockopt(level, name, value, length));
}

KorResult KorSetBlockingSocket(KorSocket* socket, int32_t blocking)
{
    return frame([&] {
        requireArgument(socket, "KorSetBlockingSocket", "socket");
        socket->blocking(blocking == 1);
        return KOR_OK;
    });
}

KorResult KorSetCloseOnExec(KorSocket* socket, ZEL_bool_t value)
{
    KOR_SCOPED("KorSetCloseOnExec", socket->setCloseOnExec(value));
}

KorResult KorSetKeepaliveValues(KorSocket* socket, int32_t idle, int32_t interval, int32_t unused)
{
    KOR_SCOPED("KorSetKeepaliveValues", socket->setKeepaliveValues(idle, interval, unused));
}

KorResult KorRenegociate(KorSocket* socket, int32_t wait)
{
    KOR_SCOPED("KorRenegociate", socket->renegociate(wait == 1));
}

KorResult KorGetHandle(KorSocket* socket, uint64_t* handle)
{
    return frame([&] {
        requireArgument(socket, "KorGetHandle", "socket");
        requireArgument(handle, "KorGetHandle", "handle");
        *handle = socket->getHandle();
        return KOR_OK;
    });
}

KorResult KorGetFileNo(KorSocket* socket, int32_t* fileNo)
{
    return frame([&] {
        requireArgument(socket, "KorGetFileNo", "socket");
        requireArgument(fileNo, "KorGetFileNo", "fileNo");
        int n = socket->getFileNo();
        if (n < 0)
            return KOR_ERROR;
        *fileNo = n;
        return KOR_OK;
    });
}

KorResult KorGetPeerName(KorSocket* socket, char** host, uint16_t* port)
{
    return frame([&] {
        requireArgument(socket, "KorGetPeerName", "socket");
        socket->getpeername(host, port);
        return KOR_OK;
    });
}

KorResult KorGetInfo(KorSocket* socket, info_st* info)
{
    SocketErrorScope scope;
    return frame(scope, [&] {
        requireArgument(socket, "KorGetInfo", "socket");
        requireArgument(info, "KorGetInfo", "info");
        scope.open(socket);
        std::memset(info, 0, sizeof *info);
        socket->info(info);
        return KOR_OK;
    });
}

KorResult KorGetInfoStr(KorSocket* socket, char* strInfo, int32_t length)
{
    SocketErrorScope scope;
    return frame(scope, [&] {
        requireArgument(socket, "KorGetInfoStr", "socket");
        requireArgument(strInfo, "KorGetInfoStr", "strInfo");
        if (length < 0)
            return KOR_E_INVALID_ARGUMENT;
        scope.open(socket);
        std::memset(strInfo, 0, static_cast<size_t>(length));
        socket->info(strInfo, length);
        return KOR_OK;
    });
}

KorResult KorPreSpawn(KorSocket* socket)
{
    KOR_SCOPED("KorPreSpawn", socket->prespawn());
}

KorResult KorPostSpawn(KorSocket* socket)
{
    KOR_SCOPED("KorPostSpawn", socket->postspawn());
}

KorResult KorSleep(KorSocket* socket)
{
    KOR_SCOPED("KorSleep", socket->sleep());
}

KorResult KorWaitSleep(KorSocket* socket)
{
    KOR_SCOPED("KorWaitSleep", socket->waitsleep());
}

KorResult KorWakeUp(KorSocket* socket)
{
    KOR_SCOPED("KorWakeUp", socket->wakeup());
}

KorResult KorWakeUpClient(KorSocket* socket)
{
    KOR_SCOPED("KorWakeUpClient", socket->wakeupclient());
}

KorResult KorSocketSetLogCb(KorSocket* socket, KorSocketLogCb callback, void* userData)
{
    return frame([&] {
        requireArgument(socket, "KorSocketSetLogCb", "socket");
        socket->setLogCb(callback, userData);
        return KOR_OK;
    });
}

KorResult KorSocketSetLogLevel(KorSocket* socket, KorLogLevel level)
{
    return frame([&] {
        requireArgument(socket, "KorSocketSetLogLevel", "socket");
        socket->setLogLevel(level);
        return KOR_OK;
    });
}

KorResult KorSocketGetLogLevel(KorSocket* socket, KorLogLevel* level)
{
    return frame([&] {
        requireArgument(socket, "KorSocketGetLogLevel", "socket");
        requireArgument(level, "KorSocketGetLogLevel", "level");
        *level = socket->logLevel();
        return KOR_OK;
    });
}

// ---- socket sets ----------------------------------------------------------------

KorResult KorFdCreate(KorSocketSet** socketset)
{
    return frame([&] {
        requireArgument(socketset, "KorFdCreate", "socketset");
        *socketset = new KOR::SocketContainer();
        return KOR_OK;
    });
}

KorResult KorFdDestroy(KorSocketSet* socketset)
{
    return frame([&] {
        requireArgument(socketset, "KorFdDestroy", "socketset");
        delete socketset;
        return KOR_OK;
    });
}

KorResult KorFdZero(KorSocketSet* socketset)
{
    return frame([&] {
        requireArgument(socketset, "KorFdZero", "socketset");
        socketset->zero();
        return KOR_OK;
    });
}

KorResult KorFdSet(KorSocket* socket, KorSocketSet* socketset)
{
    return frame([&] {
        requireArgument(socket, "KorFdSet", "socket");
        requireArgument(socketset, "KorFdSet", "socketset");
        socketset->set(socket);
        return KOR_OK;
    });
}

KorResult KorFdClr(KorSocket* socket, KorSocketSet* socketset)
{
    return frame([&] {
        requireArgument(socket, "KorFdClr", "socket");
        requireArgument(socketset, "KorFdClr", "socketset");
        socketset->clear(socket);
        return KOR_OK;
    });
}

KorResult KorFdIsset(KorSocket* socket, KorSocketSet* socketset)
{
    return frame([&] {
        requireArgument(socket, "KorFdIsset", "socket");
        requireArgument(socketset, "KorFdIsset", "socketset");
        return socketset->isSet(socket) ? KOR_OK : KOR_NOK;
    });
}

KorResult KorFdSetGetCount(KorSocketSet* socketset, int32_t* count)
{
    return frame([&] {
        if (!socketset || !count)
            return KOR_E_INVALID_ARGUMENT;
        *count = static_cast<int32_t>(socketset->count());
        return KOR_OK;
    });
}

KorResult KorFdSetGetSocket(KorSocketSet* socketset, int32_t index, KorSocket** socket)
{
    return frame([&] {
        if (!socketset || !socket)
            return KOR_E_INVALID_ARGUMENT;
        Socket* s = socketset->at(index);
        if (!s)
            return KOR_NOK;
        *socket = s;
        return KOR_OK;
    });
}

KorResult KorFdSetRemoveSocket(KorSocketSet* socketset, KorSocket* socket)
{
    return frame([&] {
        if (!socketset || !socket)
            return KOR_E_INVALID_ARGUMENT;
        socketset->clear(socket);
        return KOR_OK;
    });
}

KorResult KorSelect(KorSocketSet* readSet, KorSocketSet* writeSet, KorSocketSet* exceptSet, uint64_t timeout)
{
    return frame([&] {
        int rc = Socket::select(readSet, writeSet, exceptSet, timeout);
        if (rc < 0)
            return KOR_E_SOCKET_SELECT;
        return rc == 0 ? KOR_E_SOCKET_TIMEOUT : KOR_OK;
    });
}

} // extern "C"
