// Waiting on a set of C run-time descriptors of sockets.
#include <memory>

#include "specos_internal.h"
#include "zel/win/crt.h"
#include "zel/win/winsock.h"

extern "C" {

uint32_t SpecOsFDSelect(SpecOsContext* ctx, SpecOsFDSet* readSet, SpecOsFDSet* writeSet, SpecOsFDSet* exceptSet)
{
    if (!ctx) {
        SPECOS_NO_CONTEXT();
        return SPECOS_ERR_NO_MEMORY;
    }
    // The first set given supplies the descriptors and the time-out.
    SpecOsFDSet* set = readSet ? readSet : writeSet ? writeSet : exceptSet;
    if (!set) {
        SPECOS_ERR(ctx, "File descriptor set not initialized");
        return SPECOS_ERR_NO_MEMORY;
    }
    if (set->count < 0 || set->count > SPECOS_FDSET_LIMIT) {
        SPECOS_ERR(ctx, "Invalid descriptor count %d", set->count);
        return SPECOS_ERR_BAD_PARAM;
    }
    auto sockets = std::make_unique<win::fd_set>();
    win::FD_ZERO(sockets.get());
    win::SOCKET highest = 0;
    for (int32_t i = 0; i < set->count; ++i) {
        auto s = static_cast<win::SOCKET>(win::_get_osfhandle(set->fds[i]));
        win::FD_SET(s, sockets.get());
        if (s != win::INVALID_SOCKET && s > highest)
            highest = s;
    }
    // One Windows set, waited on for every condition whose argument is
    // given: a descriptor is marked when any of them holds.
    timeval tv{set->timeout, 0};
    int n = win::select(static_cast<int>(highest + 1), readSet ? sockets.get() : nullptr,
                        writeSet ? sockets.get() : nullptr, exceptSet ? sockets.get() : nullptr, &tv);
    if (n == win::SOCKET_ERROR) {
        int err = win::WSAGetLastError();
        SPECOS_ERR(ctx, "select returned with Windows socket error code (%d)", err);
        return static_cast<uint32_t>(err);
    }
    int32_t kept = 0;
    for (int32_t i = 0; i < set->count; ++i) {
        auto s = static_cast<win::SOCKET>(win::_get_osfhandle(set->fds[i]));
        if (n > 0 && win::FD_ISSET(s, sockets.get()))
            set->fds[kept++] = set->fds[i];
    }
    set->count = kept;
    return SPECOS_OK;
}

} // extern "C"
