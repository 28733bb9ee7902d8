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
#include <map>
#include <string>

#include "zel/kor.h"
#include "zel/kor/Exception.h"
#include "zel/kor/Logger.h"
#include "zel/win/winsock.h"

namespace KOR {

class Profile;
class ReaderWriter;
class SocketContainer;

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
    // Takes a socket over without a record (mode DATA_ASLEEP, AM 0).
    Socket(uint64_t handle, Profile& profile);
    // Takes a handed-over socket over: its state from the environment entry
    // KOR_SSLCTX_<handle>, parsed into `info`.
    Socket(info_st* info, Profile& profile);
    // No operating-system socket yet (the flat take-over calls init).
    explicit Socket(Profile& profile);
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
    // The first half of accept (the caller owns the new socket, in ACCEPT1);
    // accept2 on it runs the policy's steps.
    Socket* accept1Public() { return accept1(); }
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

    // Fills a hand-over record: mode, handle, resumption; in DATA also the
    // seven negotiation facts and the time-out.
    void info(info_st* info) const;
    // The text of a record (all zero first) into `buffer`.
    void info(char* buffer, int size) const;

    // The hand-over between processes.
    void sleep();
    void waitsleep();
    void wakeupclient();
    uint64_t prespawn();
    void postspawn();
    void init(info_st* info);
    void init(uint64_t handle);
    void wakeup();
    // Gives the operating-system socket up: closing or destroying the
    // object leaves it open.
    void ReleaseSocket();
    const info_st& handover() const { return handover_; }

    // Waits on up to three sets (NULL: left out), `timeout` ms (0: no
    // limit); marks every entry of the sets given. The count of ready
    // handles, 0 at the time-out, -1 when the wait failed (the flags then
    // stay) or a set holds more than 4096 sockets.
    static int select(SocketContainer* readSet, SocketContainer* writeSet, SocketContainer* exceptSet,
                      uint64_t timeout);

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
    info_st handover_{};
    std::string infoText_;
};

// A set of sockets with a ready flag each, in ascending order of their
// addresses; the set does not own them.
class ZEL_EXPORT SocketContainer {
public:
    SocketContainer();
    // Enters the socket with flag 0, or sets its flag back to 0.
    void set(Socket* socket) { sockets_[socket] = 0; }
    void clear(Socket* socket) { sockets_.erase(socket); }
    void zero() { sockets_.clear(); }
    bool isSet(Socket* socket) const;
    size_t count() const { return sockets_.size(); }
    // The socket at `index` in the set's order; NULL past the end.
    Socket* at(int64_t index) const;

private:
    friend class Socket;
    std::map<Socket*, int32_t> sockets_;
    win::fd_set fdset_;
};

} // namespace KOR
