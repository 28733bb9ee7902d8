// Named pipes kept by name in the context, and descriptor sets.
#include <stdlib.h>
#include <strings.h>

#include <cstring>
#include <string>

#include "specos_internal.h"
#include "zel/win/namedpipe.h"

namespace {

// A case-insensitive linear search by the name the caller gave, without the pipe prefix. Returns
// -1 when the name is absent.
int32_t findPipe(const SpecOsContext* ctx, const char* name)
{
    for (int32_t i = 0; i < ctx->pipeCount; ++i)
        if (::strcasecmp(ctx->pipes[i].name, name) == 0)
            return i;
    return -1;
}

// Stores the handle, a private copy of the name and the pending connect state. On either failure
// nothing is stored, and the caller keeps ownership of the handle and the state.
uint32_t addPipeName(SpecOsContext* ctx, void* handle, const char* name, void* pending)
{
    // The table holds at most kMaxPipes pipes.
    if (ctx->pipeCount >= kMaxPipes) {
        SPECOS_ERR(ctx, "There are to many opened pipes");
        return SPECOS_ERR_NO_MEMORY;
    }
    size_t n = std::strlen(name) + 1;
    auto* copy = static_cast<char*>(std::malloc(n));
    if (!copy) {
        SPECOS_ERR(ctx, "Out of memory");
        return SPECOS_ERR_NO_MEMORY;
    }
    std::memcpy(copy, name, n);
    // The count is raised in the same step that writes the entry, so a failed copy leaves the
    // table unchanged.
    ctx->pipes[ctx->pipeCount++] = SpecOsPipeEntry{handle, copy, pending};
    return SPECOS_OK;
}

// Frees the name copy and the connect state, then fills slot i with the last entry, so the index
// of that last pipe changes.
void removePipeName(SpecOsContext* ctx, int32_t i)
{
    std::free(ctx->pipes[i].name);
    std::free(ctx->pipes[i].pending);
    ctx->pipes[i] = ctx->pipes[ctx->pipeCount - 1];
    --ctx->pipeCount;
}

} // namespace

// Used at module close: each remaining pipe is logged as a level-5 warning, disconnected and
// closed with results unchecked, and its memory freed. The table is then emptied.
void specosCloseAllPipes(SpecOsContext* ctx)
{
    for (int32_t i = 0; i < ctx->pipeCount; ++i) {
        SPECOS_LOG(ctx, 5, ZEL_LOG_SEV_WARNING, "Auto close NamedPipe %s", ctx->pipes[i].name);
        win::DisconnectNamedPipe(ctx->pipes[i].handle);
        win::CloseHandle(ctx->pipes[i].handle);
        std::free(ctx->pipes[i].name);
        std::free(ctx->pipes[i].pending);
    }
    ctx->pipeCount = 0;
}

extern "C" {

// On a null context *error is 1. On success it is 0 and the handle is returned; otherwise the
// result is SPECOS_INVALID_HANDLE with the failure code in *error.
void* SpecOsCreateNamedPipe(SpecOsContext* ctx, const char* name, int32_t* error)
{
    if (!ctx) {
        if (error)
            *error = 1;
        SPECOS_NO_CONTEXT();
        return SPECOS_INVALID_HANDLE;
    }
    if (!error) {
        SPECOS_ERR(ctx, "The error code is NULL");
        return SPECOS_INVALID_HANDLE;
    }
    if (!name) {
        *error = SPECOS_ERR_BAD_PARAM;
        SPECOS_ERR(ctx, "The named pipe is NULL");
        return SPECOS_INVALID_HANDLE;
    }
    // A name already in the table, in any case, is refused with SPECOS_ERR_NOT_FOUND in *error.
    if (findPipe(ctx, name) >= 0) {
        *error = SPECOS_ERR_NOT_FOUND;
        SPECOS_ERR(ctx, "The NamePipe %s is already opened", name);
        return SPECOS_INVALID_HANDLE;
    }
    // A null access list, as callers expect; it widens nothing here: the
    // pipe's socket is its owner's alone.
    auto* sd = static_cast<win::SECURITY_DESCRIPTOR*>(std::malloc(win::SECURITY_DESCRIPTOR_MIN_LENGTH));
    if (!sd) {
        *error = static_cast<int32_t>(win::ERROR_NOT_ENOUGH_MEMORY);
        SPECOS_ERR(ctx, "Unable to Alloc SecurityDesciptor");
        return SPECOS_INVALID_HANDLE;
    }
    if (!win::InitializeSecurityDescriptor(sd, win::SECURITY_DESCRIPTOR_REVISION)) {
        *error = static_cast<int32_t>(win::GetLastError());
        SPECOS_ERR(ctx, "InitializeSecurityDescriptor failed");
        std::free(sd);
        return SPECOS_INVALID_HANDLE;
    }
    if (!win::SetSecurityDescriptorDacl(sd, win::TRUE, nullptr, win::FALSE)) {
        *error = static_cast<int32_t>(win::GetLastError());
        SPECOS_ERR(ctx, "SetSecurityDescriptorDacl failed");
        std::free(sd);
        return SPECOS_INVALID_HANDLE;
    }
    // The attributes mark the handle inheritable and point at the descriptor just built.
    win::SECURITY_ATTRIBUTES sa{sizeof(win::SECURITY_ATTRIBUTES), sd, win::TRUE};
    // The caller's name becomes the local pipe path, e.g. "job1" becomes "\\.\pipe\job1". The
    // table keeps the short name.
    std::string full = std::string("\\\\.\\pipe\\") + name;
    char16_t* full16 = SpecOsUtf8ToUtf16(ctx, full.c_str());
    if (!full16) {
        std::free(sd);
        *error = SPECOS_ERR_NO_MEMORY;
        SPECOS_ERR(ctx, "Can not convert %s to UTF16", full.c_str());
        return SPECOS_INVALID_HANDLE;
    }
    // A duplex byte pipe opened for overlapped I/O, with one instance, 512-byte in and out buffers
    // and a default timeout of 5000 ms.
    win::HANDLE h = win::CreateNamedPipeW(full16, win::PIPE_ACCESS_DUPLEX | win::FILE_FLAG_OVERLAPPED,
                                          win::PIPE_TYPE_BYTE | win::PIPE_READMODE_BYTE | win::PIPE_WAIT, 1, 512,
                                          512, 5000, &sa);
    // The converted name and the descriptor serve only the create call and are freed on both
    // outcomes.
    SpecOsFreeConvertedString(ctx, full16);
    std::free(sd);
    if (h == win::INVALID_HANDLE_VALUE) {
        *error = static_cast<int32_t>(win::GetLastError());
        SPECOS_ERR(ctx, "CreateNamedPipe failed");
        return SPECOS_INVALID_HANDLE;
    }
    // The pending connect's state lives in the table entry until the pipe
    // is closed.
    auto* ov = static_cast<win::OVERLAPPED*>(std::calloc(1, sizeof(win::OVERLAPPED)));
    if (!ov) {
        win::CloseHandle(h);
        *error = SPECOS_ERR_NO_MEMORY;
        SPECOS_ERR(ctx, "Out of memory");
        return SPECOS_INVALID_HANDLE;
    }
    // The connect is started with the OVERLAPPED and is not waited for. A nonzero return is taken
    // as failure here, and the pipe is closed and its state freed.
    if (win::ConnectNamedPipe(h, ov)) {
        *error = static_cast<int32_t>(win::GetLastError());
        win::CloseHandle(h);
        std::free(ov);
        SPECOS_ERR(ctx, "ConnectNamedPipe failed");
        return SPECOS_INVALID_HANDLE;
    }
    // addPipeName has already logged its own cause. Here the pipe is closed and the connect state
    // freed, since neither reached the table.
    if (addPipeName(ctx, h, name, ov) != SPECOS_OK) {
        win::CloseHandle(h);
        std::free(ov);
        *error = SPECOS_ERR_NO_MEMORY;
        SPECOS_ERR(ctx, "AddPipeName failed");
        return SPECOS_INVALID_HANDLE;
    }
    *error = 0;
    return h;
}

uint32_t SpecOsCloseNamedPipe(SpecOsContext* ctx, const char* name)
{
    if (!ctx) {
        SPECOS_NO_CONTEXT();
        return SPECOS_ERR_NO_MEMORY;
    }
    if (!name)
        return SPECOS_ERR_BAD_PARAM;
    int32_t i = findPipe(ctx, name);
    if (i < 0) {
        SPECOS_ERR(ctx, "GetPipeHandle failed err:%d", SPECOS_ERR_NOT_FOUND);
        return SPECOS_ERR_NOT_FOUND;
    }
    // A failed disconnect is only logged, and the close still happens.
    if (!win::DisconnectNamedPipe(ctx->pipes[i].handle))
        SPECOS_ERR(ctx, "DisconnectNamedPipe failed");
    // If the close fails the entry stays in the table, so the name remains taken.
    if (!win::CloseHandle(ctx->pipes[i].handle)) {
        SPECOS_ERR(ctx, "CloseHandle failed ");
        return SPECOS_ERR_NOT_FOUND;
    }
    removePipeName(ctx, i);
    return SPECOS_OK;
}

SpecOsFDSet* SpecosNewFDSet(SpecOsContext* ctx)
{
    if (!ctx) {
        SPECOS_NO_CONTEXT();
        return nullptr;
    }
    // The set comes back uninitialised; SpecOsInitFDSet must zero it before use.
    return static_cast<SpecOsFDSet*>(std::malloc(sizeof(SpecOsFDSet)));
}

uint32_t SpecOsInitFDSet(SpecOsContext* ctx, SpecOsFDSet* set)
{
    if (!ctx) {
        SPECOS_NO_CONTEXT();
        return SPECOS_ERR_NO_MEMORY;
    }
    if (!set)
        return SPECOS_ERR_BAD_PARAM;
    // Zeroing the whole set leaves it empty.
    std::memset(set, 0, sizeof *set);
    return SPECOS_OK;
}

uint32_t SpecosFreeFDSet(SpecOsContext* ctx, SpecOsFDSet* set)
{
    if (!ctx) {
        SPECOS_NO_CONTEXT();
        return SPECOS_ERR_NO_MEMORY;
    }
    // A null set is accepted, since free ignores null.
    std::free(set);
    return SPECOS_OK;
}

// Returns the fixed size limit of a set and needs no context.
int32_t SpecOsGetLimitFDSet(void) { return SPECOS_FDSET_LIMIT; }

} // extern "C"
