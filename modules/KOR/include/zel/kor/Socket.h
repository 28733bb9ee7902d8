// KOR::Socket: one operating-system socket and what carries its data at
// each stage (the accept BIO while listening, the accepted connection's
// BIO, then a reader/writer). Connection set-up is delegated to the
// profile's connection policy; every failure is raised as a KOR::Exception
// and logged through the socket's own logging settings.
#pragma once

#include <openssl/types.h>
#include <sys/socket.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "zel/kor.h"
#include "zel/kor/Exception.h"
#include "zel/kor/Logger.h"

namespace KOR {

class Profile;
class ReaderWriter;

class ZEL_EXPORT Socket : public Loggable {
public:
    enum Mode : int32_t {
        UNDETERMINED = 0,
        BIND = 1,
        LISTEN = 2,
        ACCEPT1 = 3,
        ACCEPT2 = 4,
        DATA = 5,
        CONNECT = 6,
        DATA_ASLEEP = 7
    };

    struct LastError {
        std::string text;
        KorResult code;
    };

    static constexpr uint64_t NO_HANDLE = ~static_cast<uint64_t>(0);

    // A new operating-system socket of the profile's blocking mode.
    Socket(int family, int type, int protocol, Profile& profile);
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Creates the socket: KOR_E_SOCKET_INITIALIZED when there is one.
    void init(int family, int type, int protocol);
    void bind(const struct sockaddr* addr, int addrLen);
    void listen(int backlog);
    // Waits for a connection and runs the accepting policy on it; the
    // caller owns the new socket (which owns its profile).
    Socket* accept();
    void accept2();
    void connect(const struct sockaddr* addr, int addrLen, const connectoptions_st* options);
    int read(char* buffer, int length);
    // The count read: below `length` only at the end of the stream (the
    // socket is then closed).
    int readFull(char* buffer, int length);
    int recv(char* buffer, int length);
    int write(const char* buffer, int length);
    int writeFull(const char* buffer, int length);
    void flush();
    bool readPending() const;
    bool isCrypted() const;
    void renegociate(bool wait);
    void close(bool silent);
    void shutdown();
    void setsockopt(int level, int name, const char* value, int length);
    void setKeepaliveValues(int idleSeconds, int intervalSeconds, int unused);
    void setCloseOnExec(ZEL_bool_t value);
    // true: blocking; false: non-blocking.
    void blocking(bool value);
    bool blocking() const { return blocking_; }
    // The peer's dotted address (a copy the caller frees with free) and
    // port in host order.
    void getpeername(char** host, uint16_t* port);
    uint64_t getHandle() const;
    // The C run-time descriptor of the handle, -1 without one.
    int getFileNo() const;
    Profile* getprofile() const { return profile_; }
    profilparam_st* getprofileparam() const;
    Mode mode() const { return mode_; }
    static const char* modeName(int32_t mode);
    ReaderWriter* readerWriter() const;

    // The last error the flat interface recorded.
    void lastError(const Exception& e);
    void lastError(const std::exception& e);
    void lastError(KorResult code, const char* text);
    const LastError* lastError() const { return lastError_.get(); }
    void clearLastError() { lastError_.reset(); }

private:
    Socket(BIO* bio, Profile* profile, Profile* owned);
    Socket* accept1();
    [[noreturn]] void setExceptionOnBIOAccept(KorResult code, const char* text, int result);
    void connectSteps(uint64_t handle, const struct sockaddr* addr, int addrLen,
                      const connectoptions_st* options);
    void requireMode(bool ok, const char* first, const char* second) const;
    void requireHandle(const char* text) const;
    // Logs at level 1 (error) with the exception's own position when asked.
    void logFailure(const Exception& e, const char* prefix, bool ownPosition, const char* file, int line) const;
    void releaseSlot();

    Profile* profile_;
    std::unique_ptr<Profile> ownedProfile_;
    std::unique_ptr<LastError> lastError_;
    BIO* acceptor_ = nullptr;
    ReaderWriter* readerWriter_ = nullptr;
    uint64_t handle_ = NO_HANDLE;
    Mode mode_ = UNDETERMINED;
    bool closeSocket_ = false;
    int32_t timeoutSec_ = 0;
    int32_t timeoutUsec_ = 0;
    bool blocking_ = true;
};

} // namespace KOR
