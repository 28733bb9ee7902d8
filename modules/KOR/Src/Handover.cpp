// Sockets: hand-over records, the sleep and wake-up, the take-over by
// another process with its environment entries, and select over sets.
#include <openssl/bio.h>

#include <cassert>
#include <cstring>
#include <list>
#include <mutex>
#include <string>

#include "kor_internal.h"
#include "zel/kor/ConnectionPolicy.h"
#include "zel/kor/Info.h"
#include "zel/kor/Profile.h"
#include "zel/kor/ReaderWriter.h"
#include "zel/kor/Socket.h"
#include "zel/win/crtfiles.h"
#include "zel/win/winsock.h"

namespace KOR {

namespace {

// The environment entries the layer set in this process. Used by one thread
// at a time (setenv is not thread-safe anyway).
class EnvEntryTable {
public:
    // Holds one variable this layer set: its name, the "name=value" text and a pointer to the
    // value part of that text.
    struct EnvEntry {
        std::string name;
        char text[128];
        // Points into text, which is why entries sit in a std::list: its elements keep their
        // addresses while others are added or removed.
        const char* value;
        bool active;
    };

    static EnvEntryTable& instance()
    {
        static EnvEntryTable* table = new EnvEntryTable; // lives to the end of the process
        return *table;
    }

    // Entries set here win over the real environment; other names, such as those a parent process
    // set, come from getenv.
    const char* lookup(const char* name)
    {
        if (!name)
            return nullptr;
        for (EnvEntry& e : entries_)
            if (e.active && e.name == name)
                return e.value;
        return win::getenv(name);
    }

    // Null name or value is ignored. An existing active entry is refilled in place, otherwise one
    // is appended; the stored, possibly cut, value is what gets exported.
    void set(const char* name, const char* value)
    {
        if (!name || !value)
            return;
        for (EnvEntry& e : entries_) {
            if (e.active && e.name == name) {
                fill(e, name, value);
                win::_putenv_s(name, e.value);
                return;
            }
        }
        entries_.emplace_back();
        EnvEntry& e = entries_.back();
        fill(e, name, value);
        win::_putenv_s(name, e.value);
        // Marked active only once the entry is filled and exported, so lookup never sees a
        // half-made entry.
        e.active = true;
    }

    // A name not in the table is first added with an empty value; then the variable is set empty
    // and every entry with that name is dropped.
    void unset(const char* name)
    {
        if (!name)
            return;
        bool found = false;
        for (EnvEntry& e : entries_)
            found = found || e.name == name;
        if (!found)
            set(name, "");
        win::_putenv_s(name, "");
        entries_.remove_if([&](const EnvEntry& e) { return e.name == name; });
    }

private:
    // name "=" value, cut to 127 characters.
    static void fill(EnvEntry& e, const char* name, const char* value)
    {
        e.name = name;
        std::string text = std::string(name) + "=" + value;
        // The text is cut to 127 characters plus the terminator. With name "A" and value "xyz",
        // text is "A=xyz", n is 5 and value starts at offset 2; a name of 127 or more characters
        // leaves value pointing at the terminator.
        size_t n = std::min(text.size(), sizeof e.text - 1);
        std::memcpy(e.text, text.data(), n);
        e.text[n] = '\0';
        size_t at = std::min(std::strlen(name) + 1, n);
        e.value = e.text + at;
    }

    std::list<EnvEntry> entries_;
};

std::string entryName(uint64_t handle)
{
    // prespawn writes and init(info_st*) reads the entry under this name, e.g. handle 312 gives
    // "KOR_SSLCTX_312", so both sides must use the same handle value.
    return "KOR_SSLCTX_" + std::to_string(handle);
}

} // namespace


Socket::Socket(Profile& profile) : profile_(&profile) {}

Socket::Socket(uint64_t handle, Profile& profile) : profile_(&profile)
{
    init(handle);
}

Socket::Socket(info_st* info, Profile& profile) : profile_(&profile)
{
    init(info);
}

void Socket::info(info_st* out) const
{
    // Mode and handle are always written, the session flag only in ACCEPT2, CONNECT or DATA, and
    // the other fields only in DATA; callers zero the record first, as the text form below does.
    out->mode = static_cast<uint32_t>(mode_);
    out->handle = handle_;
    bool hasRw = readerWriter_ && (mode_ == ACCEPT2 || mode_ == CONNECT || mode_ == DATA);
    out->sessionReused = hasRw && readerWriter_->isSessionReused() ? 1 : 0;
    if (mode_ == DATA && readerWriter_) {
        out->isA = readerWriter_->accepted_;
        out->isC = readerWriter_->connected_;
        out->isAN = readerWriter_->acceptedNegotiated_;
        out->isCN = readerWriter_->connectedNegotiated_;
        out->isKor = readerWriter_->korPeer_;
        out->RM = readerWriter_->requestedMode_;
        out->AM = readerWriter_->acceptedMode_;
        out->timeout = profile_->param().timeout;
    }
}

void Socket::info(char* buffer, int size) const
{
    info_st record{};
    info(&record);
    infoText(buffer, size, record);
}

void Socket::sleep()
{
    // DATA mode is required; when the reader/writer's sleep returns true, closeSocket_ is set.
    KOR_SOCKET_OP({
        requireMode(mode_ == DATA, "attempt to sleep in ", " mode (DATA required)");
        assert(readerWriter_);
        if (readerWriter_->sleep())
            closeSocket_ = true;
    })
}

void Socket::waitsleep()
{
    // The current state is recorded in handover_ first. readerWriter_ is null during the policy
    // call and is restored if the call throws, so the socket keeps its old reader/writer.
    KOR_SOCKET_OP({
        requireMode(mode_ == DATA, "attempt to sleep in ", " mode (DATA required)");
        assert(readerWriter_);
        info(&handover_);
        ReaderWriter* rw = readerWriter_;
        readerWriter_ = nullptr;
        try {
            readerWriter_ = profile_->connectionPolicy().waitsleep(rw);
        } catch (...) {
            readerWriter_ = rw;
            throw;
        }
        readerWriter_->setLogger(this);
    })
}

void Socket::wakeupclient()
{
    KOR_SOCKET_OP({
        requireMode(mode_ == DATA, "attempt to wakeupclient in ", " mode (DATA required)");
        assert(readerWriter_);
        if (handover_.AM == KOR_CONNECTION_MODE_ENCRYPTED) {
            ReaderWriter* rw = readerWriter_;
            readerWriter_ = nullptr;
            try {
                readerWriter_ = profile_->connectionPolicy().wakeUpClient(rw);
            } catch (...) {
                readerWriter_ = rw;
                throw;
            }
        }
        readerWriter_->setLogger(this);
    })
}

uint64_t Socket::prespawn()
{
    // The socket's state is published in this process's environment under the handle's name, for a
    // child's init(info_st*) to read; the returned handle is what gets passed on.
    KOR_SOCKET_OP({
        std::string name = entryName(handle_);
        info_st record{};
        info(&record);
        infoText_ = infoText(record);
        EnvEntryTable::instance().set(name.c_str(), infoText_.c_str());
        return handle_;
    })
}

void Socket::postspawn()
{
    // The parent drops the entry and then closes its own object with close(false).
    KOR_SOCKET_OP({
        std::string name = entryName(handle_);
        EnvEntryTable::instance().unset(name.c_str());
        close(false);
    })
}

void Socket::init(info_st* record)
{
    // Only the handle is read from the record; the rest is parsed from the environment text and
    // written back into the record, and the socket waits in DATA_ASLEEP until wakeup.
    KOR_SOCKET_OP({
        if (handle_ != NO_HANDLE)
            KOR_RAISE(KOR_E_SOCKET_INITIALIZED, "socket already initialized", Exception::ERROR_CLASS_KOR);
        handle_ = record->handle;
        std::string name = entryName(handle_);
        const char* value = EnvEntryTable::instance().lookup(name.c_str());
        if (!value)
            KOR_RAISE(KOR_E_SOCKET_NOT_INITIALIZED, "Not an KOR socket !", Exception::ERROR_CLASS_KOR);
        // at most 127 characters, as the entry itself holds
        std::string text(value, strnlen(value, 127));
        parseInfoText(text, *record);
        record->handle = handle_;
        // The child applies its own profile's blocking mode to the shared
        // open file, as init does for a socket it creates.
        uint32_t nb = profile_->param().nonBlocking;
        win::ioctlsocket(handle_, win::FIONBIO, &nb);
        closeSocket_ = true;
        handover_ = *record;
        mode_ = DATA_ASLEEP;
    })
}

void Socket::init(uint64_t handle)
{
    // Takes a raw handle without any hand-over text, applies the profile's blocking mode, and also
    // leaves the socket in DATA_ASLEEP, so wakeup must follow.
    KOR_SOCKET_OP({
        if (handle_ != NO_HANDLE)
            KOR_RAISE(KOR_E_SOCKET_INITIALIZED, "socket already initialized", Exception::ERROR_CLASS_KOR);
        handle_ = handle;
        uint32_t nb = profile_->param().nonBlocking;
        win::ioctlsocket(handle_, win::FIONBIO, &nb);
        closeSocket_ = true;
        mode_ = DATA_ASLEEP;
    })
}

void Socket::wakeup()
{
    // A new BIO over the handle, with BIO_NOCLOSE, is handed to the policy, which picks the
    // reader/writer from the recorded accepted mode; the BIO is freed if the policy throws.
    KOR_SOCKET_OP({
        requireMode(mode_ == DATA_ASLEEP, "attempt to wake up in ", " mode (DATA_ASLEEP required)");
        BIO* bio = detail::newSocketBio(handle_, BIO_NOCLOSE);
        if (!bio)
            KOR_RAISE(KOR_E_SOCKET_CREATE, "BIO_new() failed for wakeup socket", Exception::ERROR_CLASS_SOCKET);
        ReaderWriter* rw = nullptr;
        try {
            rw = profile_->connectionPolicy().wakeup(bio, static_cast<KorConnectionMode>(handover_.AM));
        } catch (...) {
            BIO_free(bio);
            throw;
        }
        if (!rw)
            KOR_RAISE(KOR_E_SOCKET_ACCEPT2, "wakeup refused", Exception::ERROR_CLASS_KOR);
        readerWriter_ = rw;
        rw->setLogger(this);
        rw->accepted_ = handover_.isA;
        rw->connected_ = handover_.isC;
        rw->acceptedNegotiated_ = handover_.isAN;
        rw->connectedNegotiated_ = handover_.isCN;
        rw->korPeer_ = handover_.isKor;
        rw->requestedMode_ = handover_.RM;
        rw->acceptedMode_ = handover_.AM;
        handover_ = info_st{};
        mode_ = DATA;
    })
}

void Socket::ReleaseSocket()
{
    // After this, closeSocket_ is false; pending output of a non-listening socket is pushed out
    // through its BIO, and the flush result is ignored.
    closeSocket_ = false;
    if (mode_ != LISTEN && readerWriter_ && readerWriter_->bio())
        (void)BIO_flush(readerWriter_->bio());
}

// ---- socket sets ---------------------------------------------------------------

SocketContainer::SocketContainer()
{
    win::FD_ZERO(&fdset_);
}

bool SocketContainer::isSet(Socket* socket) const
{
    auto it = sockets_.find(socket);
    // True only for a member whose flag the last select set.
    return it != sockets_.end() && it->second != 0;
}

Socket* SocketContainer::at(int64_t index) const
{
    // Positions follow sockets_'s iteration order and are reached by stepping, so each call costs
    // up to the index; out of range gives null.
    if (index < 0 || static_cast<uint64_t>(index) >= sockets_.size())
        return nullptr;
    auto it = sockets_.begin();
    std::advance(it, index);
    return it->first;
}

int Socket::select(SocketContainer* readSet, SocketContainer* writeSet, SocketContainer* exceptSet,
                   uint64_t timeout)
{
    // Each fd_set is rebuilt from its container, and a socket with no handle is noted rather than
    // added.
    SocketContainer* sets[3] = {readSet, writeSet, exceptSet};
    bool anyClosed = false;
    for (SocketContainer* s : sets) {
        if (!s)
            continue;
        // A set larger than FD_SETSIZE returns -1 without calling select.
        if (s->sockets_.size() > win::FD_SETSIZE)
            return -1;
        win::FD_ZERO(&s->fdset_);
        for (auto& [sock, flag] : s->sockets_) {
            if (sock->handle_ == NO_HANDLE)
                anyClosed = true;
            else
                win::FD_SET(sock->handle_, &s->fdset_);
        }
    }
    win::timeval tv;
    win::timeval zero{0, 0};
    // The timeout is in milliseconds: 1500 gives 1 s and 500000 us; 0 means wait with no limit.
    tv.tv_sec = static_cast<long>(timeout / 1000);
    tv.tv_usec = static_cast<long>((timeout % 1000) * 1000);
    int closed = 0;
    int rc = 0;
    bool haveHandles = false;
    for (SocketContainer* s : sets)
        haveHandles = haveHandles || (s && s->fdset_.fd_count > 0);
    if (haveHandles) {
        // A closed socket is ready at once: the others are looked at
        // without waiting, so that none reads as ready when it is not.
        rc = win::select(0, readSet ? &readSet->fdset_ : nullptr, writeSet ? &writeSet->fdset_ : nullptr,
                         exceptSet ? &exceptSet->fdset_ : nullptr,
                         anyClosed ? &zero : (timeout == 0 ? nullptr : &tv));
        if (rc < 0)
            return rc;
    } else if (!anyClosed) {
        // nothing to wait on
        return win::select(0, nullptr, nullptr, nullptr, timeout == 0 ? nullptr : &tv);
    }
    for (SocketContainer* s : sets) {
        if (!s)
            continue;
        // Closed sockets count as ready in every set that holds them: select giving 2 plus one
        // closed socket returns 3, and with only closed sockets rc stays 0 and the count alone is
        // returned.
        for (auto& [sock, flag] : s->sockets_) {
            if (sock->handle_ == NO_HANDLE) {
                flag = 1;
                ++closed;
            } else {
                flag = win::FD_ISSET(sock->handle_, &s->fdset_) ? 1 : 0;
            }
        }
    }
    return rc + closed;
}

} // namespace KOR
