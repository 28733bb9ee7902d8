// The flat interface: every Kor* function checks its arguments, opens the
// socket's error scope, runs one class operation and turns exceptions into
// result codes. No exception leaves a flat function.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <memory>
#include <optional>
#include <type_traits>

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
    // Both fields point at string literals supplied by the callers in this unit, so they stay
    // valid while the exception unwinds.
    const char* function;
    const char* argument;
};

// Tests `value` in a boolean context, so a null pointer or a zero integer counts as missing. The
// throw is caught by the frame's catch-all, which answers KOR_ERROR.
template <typename T>
void requireArgument(T value, const char* function, const char* argument)
{
    if (!value)
        throw RequiredException{function, argument};
}

// One argument a call requires: its name and whether it was given.
struct Required {
    // The value is turned into a bool when the list is built, so integers are judged the same way
    // as pointers. A handle of 0 or an addressLen of 0 counts as not given, for example.
    template <typename T>
    Required(const char* argumentName, const T& value) : name(argumentName), given(static_cast<bool>(value))
    {
    }
    const char* name;
    bool given;
};

// Checks the list in order and throws at the first argument that is missing, so the name reported
// is the earliest one in the list, not every missing argument.
void requireAll(const char* function, std::initializer_list<Required> arguments)
{
    for (const Required& a : arguments)
        if (!a.given)
            throw RequiredException{function, a.name};
}

// Clears the socket's last error when opened and records the failure that
// ends the call. Clearing and recording never change the result.
class SocketErrorScope {
public:
    // Until open runs, socket_ is null and every record call does nothing. Failures found before
    // open, such as argument checks or early answers, therefore leave the socket's last error as
    // it was.
    void open(Socket* socket)
    {
        socket_ = socket;
        // A failure while clearing only prints a warning to stderr, so the call goes on with its
        // real work.
        guarded([&] { socket_->clearLastError(); });
    }
    // Overloads are picked by the static type caught in the frame, so the layer's Exception passes
    // its own code and text to the socket.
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
    // Also reached when a RequiredException is thrown after open. A missing `accepted` in
    // KorAccept, for example, leaves KOR_ERROR with "unknown exception" as the listening socket's
    // last error.
    void recordUnknown()
    {
        if (socket_)
            guarded([&] { socket_->lastError(KOR_ERROR, "unknown exception"); });
    }

private:
    // Swallows everything so that bookkeeping on the socket can never replace the result the frame
    // is about to return.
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
    // Not owned; it points at the caller's socket and is only read through while the flat call
    // runs.
    Socket* socket_ = nullptr;
};

// The frame: runs `body` (which returns the result) and catches, in order,
// the layer's exceptions, other standard ones, anything else.
template <typename F>
KorResult frame(SocketErrorScope& scope, F body)
{
    // The layer's Exception is caught first so its result() becomes the answer. Other standard
    // exceptions and foreign throws, including RequiredException, fall back to KOR_ERROR.
    try {
        return body();
    } catch (const Exception& e) {
        scope.record(e);
        // The exception carries its own result code, which is returned unchanged to the C caller.
        return e.result();
    } catch (const std::exception& e) {
        scope.record(e);
        return KOR_ERROR;
    } catch (...) {
        scope.recordUnknown();
        return KOR_ERROR;
    }
}

// Uses a scope that is never opened, so failures are turned into codes without touching any
// socket's last error.
template <typename F>
KorResult frame(F body)
{
    SocketErrorScope none;
    return frame(none, body);
}

// The result of a body: its own, or KOR_OK when it gives none.
template <typename F>
KorResult resultOf(F& body)
{
    // Chosen at compile time from the body's return type. A void body that returns normally yields
    // KOR_OK, and a body that returns a KorResult passes it through as is.
    if constexpr (std::is_void_v<decltype(body())>) {
        body();
        return KOR_OK;
    } else {
        return body();
    }
}

// A flat call: the arguments listed must be given, then `body` runs in the
// frame.
template <typename F>
KorResult call(const char* function, std::initializer_list<Required> arguments, F body)
{
    // The argument checks run inside the frame, so a missing argument becomes KOR_ERROR instead of
    // an exception leaving the C boundary. There is no socket scope here, so no last error is
    // cleared or recorded.
    return frame([&] {
        requireAll(function, arguments);
        return resultOf(body);
    });
}

// A flat call on a socket: the socket, then the other arguments listed,
// must be given; an `early` result is answered at once; otherwise the
// socket's error scope is opened and `body` runs.
template <typename F>
KorResult onSocket(const char* function, KorSocket* socket, std::initializer_list<Required> arguments, F body,
                   std::optional<KorResult> early = std::nullopt)
{
    // Declared outside the lambda so that the frame's handlers, which run after the body has
    // unwound, can still record into it.
    SocketErrorScope scope;
    return frame(scope, [&] {
        // The socket is checked before the listed arguments, so a null socket is the failure
        // reported even when others are missing too.
        requireArgument(socket, function, "socket");
        requireAll(function, arguments);
        // The early answer comes only after all argument checks. KorRead with a null buffer and
        // length 0 therefore answers KOR_ERROR, not KOR_OK, and the socket's last error is not
        // cleared.
        if (early)
            return *early;
        // Opened only once the call will really use the socket, so the error from a previous call
        // survives an argument failure.
        scope.open(socket);
        return resultOf(body);
    });
}

// A new socket starts with the library's log function and context.
void libraryLogSettings(Socket& s)
{
    KOR::detail::LogFunction& lf = KOR::detail::logFunction();
    // The library logger is the shared LogFunction object only after KorSetLibraryLogFunction
    // installed a non-null function. Otherwise the new socket gets a null callback, though it
    // always takes the library's context.
    bool current = &KOR::Library::logger() == &lf;
    s.setLogCb(current ? lf.function : nullptr, KOR::Library::logContext());
}

// A socket over an existing connection, made from a hand-over record; on
// failure the connection stays the caller's.
KorResult createFromRecord(KorSocket** socket, info_st* record, KorProfile* profile)
{
    // `profile` was already required non-null by the caller's argument list, so dereferencing it
    // here is covered by that check.
    auto s = std::make_unique<Socket>(*profile);
    // If init throws, ReleaseSocket runs before the unique_ptr deletes the Socket during
    // unwinding. The rethrow then lets the frame map the exception to a result, and *socket is
    // left unwritten.
    try {
        s->init(record);
    } catch (...) {
        s->ReleaseSocket();
        throw;
    }
    // Logging is set and ownership handed to the caller only after init has succeeded.
    libraryLogSettings(*s);
    *socket = s.release();
    return KOR_OK;
}

// A length the transfer calls answer without touching the socket: a
// negative one is refused, 0 moves nothing.
std::optional<KorResult> answeredLength(int32_t length)
{
    // Worked values: -5 gives KOR_E_INVALID_ARGUMENT, 0 gives KOR_OK without any I/O, and 10 gives
    // nullopt, so the body runs.
    if (length < 0)
        return KOR_E_INVALID_ARGUMENT;
    if (length == 0)
        return KOR_OK;
    return std::nullopt;
}

} // namespace

extern "C" {

// ---- library, logging, profiles ------------------------------------------------

KorResult KorInit(const KorInitParam* param)
{
    // Only param is required. Its string fields may be null and are passed through as they are.
    return call("KorInit", {{"param", param}}, [&] {
        // The plain integer field is cast to the policy enum without a range check in this
        // function.
        KOR::Library::init(static_cast<KorOpenSSLCallbackInitPolicy>(param->callbackInitPolicy));
        // Runs after Library::init, and receives the session directory, timeout and both DH file
        // names from the same record.
        KOR::ConnectionPolicyEncrypted::init(param->sessionDir, param->sessionTimeout, param->dhFile512,
                                             param->dhFile);
    });
}

KorResult KorFini(KorOpenSSLCallbackFiniPolicy policy)
{
    // Takes no arguments to check, so the frame only serves to turn exceptions into codes.
    return call("KorFini", {}, [&] {
        // The encrypted policy is torn down only when Library::fini answers 0; any other value
        // leaves it in place.
        if (KOR::Library::fini(policy) == 0)
            KOR::ConnectionPolicyEncrypted::fini();
    });
}

KorResult KorZeroInitParam(KorInitParam* param)
{
    return call("KorZeroInitParam", {{"param", param}}, [&] {
        // Fields are reset one by one, whereas KorZeroProfileParam below clears its whole record
        // with memset.
        param->callbackInitPolicy = 0;
        param->sessionTimeout = 0;
        param->sessionDir = nullptr;
        param->dhFile512 = nullptr;
        param->dhFile = nullptr;
    });
}

KorResult KorZeroProfileParam(profilparam_st* param)
{
    // Every byte is zeroed, so all pointer fields become null and all numbers become 0.
    return call("KorZeroProfileParam", {{"param", param}}, [&] { std::memset(param, 0, sizeof *param); });
}

KorResult KorCreateProfile(KorProfile** profile, KorConnectionPolicyType type, const profilparam_st* param)
{
    // Only the output pointer is required up front. Whether param is needed depends on the policy
    // type.
    return call("KorCreateProfile", {{"profile", profile}}, [&] {
        // Built before param is checked. If the check below throws, the unique_ptr frees the
        // profile and *profile is left unwritten.
        auto p = std::make_unique<KOR::Profile>(param);
        // An unencrypted profile may be built from a null param. Every other type value, even one
        // unknown to the switch, requires param.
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
            // An unknown type leaves the policy the Profile was built with.
            default: break;
            }
        }
        *profile = p.release();
    });
}

KorResult KorDestroyProfile(KorProfile* profile)
{
    // Nothing is required, and deleting a null pointer does nothing, so KorDestroyProfile(nullptr)
    // answers KOR_OK.
    return call("KorDestroyProfile", {}, [&] { delete profile; });
}

KorResult KorGetProfileParamFromProfile(KorProfile* profile, profilparam_st** param)
{
    // The pointer handed out refers to the profile's own record, not a copy, so the caller must
    // not use it after destroying the profile.
    return call("KorGetProfileParamFromProfile", {{"profile", profile}, {"param", param}},
                [&] { *param = &profile->param(); });
}

KorResult KorGetProfileParam(KorSocket* socket, profilparam_st** param)
{
    return onSocket("KorGetProfileParam", socket, {{"param", param}}, [&] { *param = socket->getprofileparam(); });
}

KorResult KorGetSocketProfile(KorSocket* socket, KorProfile** profile)
{
    return onSocket("KorGetSocketProfile", socket, {{"profile", profile}}, [&] { *profile = socket->getprofile(); });
}

void KorSetLibraryLogFunction(KorSocketLogCb function)
{
    // The same LogFunction object is used for every installation, so a later call replaces the
    // function for every socket that reads it through the library logger.
    KOR::detail::LogFunction& lf = KOR::detail::logFunction();
    lf.function = function;
    // A null function switches the library back to its default logger instead of installing a
    // logger with no function.
    if (function)
        KOR::Library::logger(lf);
    else
        KOR::Library::logger(KOR::Library::defaultLogger());
}

KorSocketLogCb KorGetLibraryLogFunction(void)
{
    KOR::detail::LogFunction& lf = KOR::detail::logFunction();
    // Answers null whenever another logger is active, even if the shared object still holds an old
    // function.
    return &KOR::Library::logger() == &lf ? lf.function : nullptr;
}

void KorSetLibraryLogLevel(KorLogLevel level)
{
    // The level is written to all three loggers, so switching between the default and the function
    // logger later keeps the chosen level.
    KOR::Library::logger().level(level);
    KOR::Library::defaultLogger().level(level);
    KOR::detail::logFunction().level(level);
}

KorLogLevel KorGetLibraryLogLevel(void)
{
    // Reads from whichever logger is active.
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
    // Unlike the other logging setters, this goes through the frame, so any exception becomes a
    // result code.
    return call("KorResetLibraryLogging", {}, [] { KOR::Library::resetLogger(); });
}

const char* KorResultString(KorResult result)
{
    // resultName gives null for a code it does not know, and the fixed text is returned in its
    // place, so the caller never receives null.
    const char* name = KOR::resultName(result);
    return name ? name : "Unknown KorResult";
}

struct hostent* KorGethostbyname(const char* name)
{
    // Any exception is turned into a null answer, the same value the lookup gives when it finds
    // nothing.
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
    // Uses std::free, so it suits only memory obtained from malloc, calloc or realloc.
    std::free(memory);
}

KorResult KorGetLastSocketError(const KorSocket* socket)
{
    // This has no frame and no argument reporting. A null socket answers KOR_ERROR directly.
    if (!socket)
        return KOR_ERROR;
    const Socket::LastError* e = socket->lastError();
    // With no recorded error, the answer is KOR_OK. An open error scope clears the record at the
    // start of each socket call.
    return e ? e->code : KOR_OK;
}

const char* KorGetLastSocketErrorText(const KorSocket* socket)
{
    if (!socket)
        return "";
    const Socket::LastError* e = socket->lastError();
    // The pointer refers to the text stored inside the socket's record, so it is only as stable as
    // that record.
    return e ? e->text.c_str() : "";
}

// ---- sockets ------------------------------------------------------------------

KorResult KorCreateSocket(KorSocket** socket, int32_t family, int32_t type, int32_t protocol, KorProfile* profile)
{
    // The profile is dereferenced inside, so it must be checked along with the output pointer.
    return call("KorCreateSocket", {{"socket", socket}, {"profile", profile}}, [&] {
        auto s = std::make_unique<Socket>(family, type, protocol, *profile);
        libraryLogSettings(*s);
        *socket = s.release();
    });
}

KorResult KorCreateSocketFromHandle(KorSocket** socket, uint64_t handle, KorProfile* profile)
{
    // A handle of 0 counts as missing and answers KOR_ERROR.
    return call("KorCreateSocketFromHandle", {{"socket", socket}, {"sockhandle", handle}, {"profile", profile}},
                [&] {
                    // Value-initialized, so every field except the handle starts at zero before
                    // the record is handed to init.
                    info_st record{};
                    record.handle = handle;
                    return createFromRecord(socket, &record, profile);
                });
}

KorResult KorCreateSocketFromInfo(KorSocket** socket, info_st* info, KorProfile* profile)
{
    return call("KorCreateSocketFromInfo", {{"socket", socket}, {"info", info}, {"profile", profile}},
                [&] { return createFromRecord(socket, info, profile); });
}

KorResult KorDestroySocket(KorSocket* socket)
{
    // The socket is deleted without calling ReleaseSocket, unlike KorReleaseSocket below.
    return call("KorDestroySocket", {{"socket", socket}}, [&] { delete socket; });
}

KorResult KorReleaseSocket(KorSocket* socket)
{
    return call("KorReleaseSocket", {{"socket", socket}}, [&] {
        // ReleaseSocket must run before delete, so the Socket's destructor sees the connection
        // already handed back.
        socket->ReleaseSocket();
        delete socket;
    });
}

KorResult KorBind(KorSocket* socket, const struct sockaddr* address, int32_t addressLen)
{
    // An addressLen of 0 counts as missing, just as a null address does.
    return onSocket("KorBind", socket, {{"address", address}, {"addressLen", addressLen}},
                    [&] { socket->bind(address, addressLen); });
}

KorResult KorListen(KorSocket* socket, int32_t backlog)
{
    return onSocket("KorListen", socket, {}, [&] { socket->listen(backlog); });
}

KorResult KorAccept(KorSocket* listening, KorSocket** accepted)
{
    // `accepted` is checked inside the body, after the error scope is open, so a missing one is
    // recorded on the listening socket.
    return onSocket("KorAccept", listening, {}, [&] {
        requireArgument(accepted, "KorAccept", "accepted");
        Socket* s = listening->accept();
        // The accepted socket takes its logging from the listening socket instead of from the
        // library.
        s->setLogger(listening);
        *accepted = s;
    });
}

KorResult KorAccept1(KorSocket* listening, KorSocket** accepted)
{
    return onSocket("KorAccept1", listening, {}, [&] {
        requireArgument(accepted, "KorAccept1", "accepted");
        *accepted = listening->accept1Public();
    });
}

KorResult KorAccept2(KorSocket* socket)
{
    return onSocket("KorAccept2", socket, {}, [&] { socket->accept2(); });
}

KorResult KorConnect(KorSocket* socket, const struct sockaddr* serverAddr, int32_t addressLen,
                     const connectoptions_st* options)
{
    return onSocket("KorConnect", socket, {}, [&] {
        requireArgument(serverAddr, "KorConnect", "serverAddr");
        // `options` is not required and is passed through as given.
        socket->connect(serverAddr, addressLen, options);
    });
}

KorResult KorClose(KorSocket* socket)
{
    return onSocket("KorClose", socket, {}, [&] { socket->close(false); });
}

KorResult KorShutdown(KorSocket* socket)
{
    return onSocket("KorShutdown", socket, {}, [&] { socket->shutdown(); });
}

KorResult KorRead(KorSocket* socket, char* buffer, int32_t length)
{
    return onSocket(
        "KorRead", socket, {{"buffer", buffer}},
        [&] {
            // readFull's count decides the result. For example, length 100 with n 0 gives
            // KOR_E_SOCKET_CLOSE, with n 40 gives KOR_E_SOCKET_READ, and with n 100 gives KOR_OK.
            int n = socket->readFull(buffer, length);
            if (n == 0)
                return KOR_E_SOCKET_CLOSE;
            return n == length ? KOR_OK : KOR_E_SOCKET_READ;
        },
        answeredLength(length));
}

KorResult KorReadEx(KorSocket* socket, char* buffer, int32_t* length)
{
    return onSocket(
        "KorReadEx", socket, {{"buffer", buffer}},
        [&] {
            // *length is both the buffer size going in and the byte count coming out. It is
            // written only on success.
            int n = socket->recv(buffer, *length);
            if (n == 0)
                return KOR_E_SOCKET_CLOSE;
            if (n < 0)
                return KOR_E_SOCKET_READ;
            *length = n;
            return KOR_OK;
        },
        length ? answeredLength(*length) : std::optional<KorResult>(KOR_OK));
}

KorResult KorWrite(KorSocket* socket, const char* buffer, int32_t length, int32_t* written)
{
    SocketErrorScope scope;
    return frame(scope, [&] {
        // `written` is checked and zeroed before anything else, so the caller sees 0 after every
        // later failure, including a missing socket or buffer.
        requireArgument(written, "KorWrite", "written");
        *written = 0;
        requireAll("KorWrite", {{"socket", socket}, {"buffer", buffer}});
        if (std::optional<KorResult> answer = answeredLength(length))
            return *answer;
        scope.open(socket);
        int n = socket->writeFull(buffer, length);
        *written = n;
        // Only a count of 0 is treated as failure. Any other count is KOR_OK, and *written holds
        // the count so the caller can compare it with length.
        return n == 0 ? KOR_E_SOCKET_CLOSE : KOR_OK;
    });
}

KorResult KorFlush(KorSocket* socket)
{
    return onSocket("KorFlush", socket, {}, [&] { socket->flush(); });
}

KorResult KorReadPending(KorSocket* socket)
{
    // Goes through call, not onSocket, so the socket's last error is neither cleared nor recorded.
    // Pending data gives KOR_OK, and none gives KOR_NOK.
    return call("KorReadPending", {{"socket", socket}}, [&] { return socket->readPending() ? KOR_OK : KOR_NOK; });
}

KorResult KorIsSocketCrypted(KorSocket* socket)
{
    return call("KorIsSocketCrypted", {{"socket", socket}}, [&] { return socket->isCrypted() ? KOR_OK : KOR_NOK; });
}

KorResult KorSetSockOpt(KorSocket* socket, int32_t level, int32_t name, const char* value, int32_t length)
{
    return onSocket("KorSetSockOpt", socket, {}, [&] { socket->setsockopt(level, name, value, length); });
}

KorResult KorSetBlockingSocket(KorSocket* socket, int32_t blocking)
{
    // Only the exact value 1 means blocking. For example, 2 or -1 sets the socket to non-blocking.
    return call("KorSetBlockingSocket", {{"socket", socket}}, [&] { socket->blocking(blocking == 1); });
}

KorResult KorSetCloseOnExec(KorSocket* socket, ZEL_bool_t value)
{
    return onSocket("KorSetCloseOnExec", socket, {}, [&] { socket->setCloseOnExec(value); });
}

KorResult KorSetKeepaliveValues(KorSocket* socket, int32_t idle, int32_t interval, int32_t unused)
{
    return onSocket("KorSetKeepaliveValues", socket, {},
                    [&] { socket->setKeepaliveValues(idle, interval, unused); });
}

KorResult KorRenegociate(KorSocket* socket, int32_t wait)
{
    // As with blocking, only 1 asks the renegotiation to wait.
    return onSocket("KorRenegociate", socket, {}, [&] { socket->renegociate(wait == 1); });
}

KorResult KorGetHandle(KorSocket* socket, uint64_t* handle)
{
    return call("KorGetHandle", {{"socket", socket}, {"handle", handle}}, [&] { *handle = socket->getHandle(); });
}

KorResult KorGetFileNo(KorSocket* socket, int32_t* fileNo)
{
    return call("KorGetFileNo", {{"socket", socket}, {"fileNo", fileNo}}, [&] {
        int n = socket->getFileNo();
        // A negative file number answers KOR_ERROR and leaves *fileNo unwritten.
        if (n < 0)
            return KOR_ERROR;
        *fileNo = n;
        return KOR_OK;
    });
}

KorResult KorGetPeerName(KorSocket* socket, char** host, uint16_t* port)
{
    // host and port are not required and are passed to getpeername as given.
    return call("KorGetPeerName", {{"socket", socket}}, [&] { socket->getpeername(host, port); });
}

KorResult KorGetInfo(KorSocket* socket, info_st* info)
{
    return onSocket("KorGetInfo", socket, {{"info", info}}, [&] {
        // The caller's record is cleared first, so fields that info does not fill read as zero.
        std::memset(info, 0, sizeof *info);
        socket->info(info);
    });
}

KorResult KorGetInfoStr(KorSocket* socket, char* strInfo, int32_t length)
{
    return onSocket(
        "KorGetInfoStr", socket, {{"strInfo", strInfo}},
        [&] {
            // A negative length is answered early, so the cast never turns a value like -1 into a
            // huge size. A length of 0 clears nothing.
            std::memset(strInfo, 0, static_cast<size_t>(length));
            socket->info(strInfo, length);
        },
        length < 0 ? std::optional<KorResult>(KOR_E_INVALID_ARGUMENT) : std::nullopt);
}

KorResult KorPreSpawn(KorSocket* socket)
{
    return onSocket("KorPreSpawn", socket, {}, [&] { socket->prespawn(); });
}

KorResult KorPostSpawn(KorSocket* socket)
{
    return onSocket("KorPostSpawn", socket, {}, [&] { socket->postspawn(); });
}

KorResult KorSleep(KorSocket* socket)
{
    return onSocket("KorSleep", socket, {}, [&] { socket->sleep(); });
}

KorResult KorWaitSleep(KorSocket* socket)
{
    return onSocket("KorWaitSleep", socket, {}, [&] { socket->waitsleep(); });
}

KorResult KorWakeUp(KorSocket* socket)
{
    return onSocket("KorWakeUp", socket, {}, [&] { socket->wakeup(); });
}

KorResult KorWakeUpClient(KorSocket* socket)
{
    return onSocket("KorWakeUpClient", socket, {}, [&] { socket->wakeupclient(); });
}

KorResult KorSocketSetLogCb(KorSocket* socket, KorSocketLogCb callback, void* userData)
{
    return call("KorSocketSetLogCb", {{"socket", socket}}, [&] { socket->setLogCb(callback, userData); });
}

KorResult KorSocketSetLogLevel(KorSocket* socket, KorLogLevel level)
{
    return call("KorSocketSetLogLevel", {{"socket", socket}}, [&] { socket->setLogLevel(level); });
}

KorResult KorSocketGetLogLevel(KorSocket* socket, KorLogLevel* level)
{
    return call("KorSocketGetLogLevel", {{"socket", socket}, {"level", level}},
                [&] { *level = socket->logLevel(); });
}

// ---- socket sets ----------------------------------------------------------------

KorResult KorFdCreate(KorSocketSet** socketset)
{
    // The set is allocated with new, and KorFdDestroy deletes it.
    return call("KorFdCreate", {{"socketset", socketset}}, [&] { *socketset = new KOR::SocketContainer(); });
}

KorResult KorFdDestroy(KorSocketSet* socketset)
{
    return call("KorFdDestroy", {{"socketset", socketset}}, [&] { delete socketset; });
}

KorResult KorFdZero(KorSocketSet* socketset)
{
    return call("KorFdZero", {{"socketset", socketset}}, [&] { socketset->zero(); });
}

KorResult KorFdSet(KorSocket* socket, KorSocketSet* socketset)
{
    return call("KorFdSet", {{"socket", socket}, {"socketset", socketset}}, [&] { socketset->set(socket); });
}

KorResult KorFdClr(KorSocket* socket, KorSocketSet* socketset)
{
    return call("KorFdClr", {{"socket", socket}, {"socketset", socketset}}, [&] { socketset->clear(socket); });
}

KorResult KorFdIsset(KorSocket* socket, KorSocketSet* socketset)
{
    // Membership gives KOR_OK, and absence gives KOR_NOK, not an error.
    return call("KorFdIsset", {{"socket", socket}, {"socketset", socketset}},
                [&] { return socketset->isSet(socket) ? KOR_OK : KOR_NOK; });
}

// The socket-set calls below answer a missing argument with
// KOR_E_INVALID_ARGUMENT instead of KOR_ERROR.
KorResult KorFdSetGetCount(KorSocketSet* socketset, int32_t* count)
{
    // Checked before entering the frame, which is why these calls answer KOR_E_INVALID_ARGUMENT
    // rather than the frame's KOR_ERROR.
    if (!socketset || !count)
        return KOR_E_INVALID_ARGUMENT;
    // The set's count is narrowed to int32_t for the C interface.
    return call("KorFdSetGetCount", {}, [&] { *count = static_cast<int32_t>(socketset->count()); });
}

KorResult KorFdSetGetSocket(KorSocketSet* socketset, int32_t index, KorSocket** socket)
{
    if (!socketset || !socket)
        return KOR_E_INVALID_ARGUMENT;
    return call("KorFdSetGetSocket", {}, [&] {
        // The index is passed to at() unchecked here. A null answer becomes KOR_NOK and leaves
        // *socket unwritten.
        Socket* s = socketset->at(index);
        if (!s)
            return KOR_NOK;
        *socket = s;
        return KOR_OK;
    });
}

KorResult KorFdSetRemoveSocket(KorSocketSet* socketset, KorSocket* socket)
{
    if (!socketset || !socket)
        return KOR_E_INVALID_ARGUMENT;
    // Does the same as KorFdClr, but reports missing arguments as KOR_E_INVALID_ARGUMENT.
    return call("KorFdSetRemoveSocket", {}, [&] { socketset->clear(socket); });
}

KorResult KorSelect(KorSocketSet* readSet, KorSocketSet* writeSet, KorSocketSet* exceptSet, uint64_t timeout)
{
    return call("KorSelect", {}, [&] {
        // Any of the three sets may be null, since none is required here.
        int rc = Socket::select(readSet, writeSet, exceptSet, timeout);
        // A negative rc gives KOR_E_SOCKET_SELECT, 0 gives KOR_E_SOCKET_TIMEOUT, and any positive
        // count gives KOR_OK.
        if (rc < 0)
            return KOR_E_SOCKET_SELECT;
        return rc == 0 ? KOR_E_SOCKET_TIMEOUT : KOR_OK;
    });
}

} // extern "C"
