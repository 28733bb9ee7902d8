// Opening files with the portable flags, as a handle or a C stream, and the
// simple file operations through the file access layer.
#include <errno.h>

#include <cstring>

#include "specos_internal.h"
#include "zel/win/crt.h"
#include "zel/win/win.h"

extern "C" {

void* SpecOsOpen(SpecOsContext* ctx, const char* path, uint32_t flags, int32_t* error, FILE** stream)
{
    // *stream is cleared first, so every failure path leaves it null.
    if (stream)
        *stream = nullptr;
    // Without a context the error code is set to 1, since no message can go through the context.
    if (!ctx) {
        if (error)
            *error = 1;
        SPECOS_NO_CONTEXT();
        return SPECOS_INVALID_HANDLE;
    }
    // The error pointer is required: every later outcome is reported through it, and 0 there means
    // success.
    if (!error) {
        SPECOS_ERR(ctx, "The error code is NULL");
        return SPECOS_INVALID_HANDLE;
    }
    if (!path) {
        *error = SPECOS_ERR_BAD_PARAM;
        SPECOS_ERR(ctx, "The file path is NULL");
        return SPECOS_INVALID_HANDLE;
    }
    char16_t* wide = nullptr;
    char16_t* longPath = nullptr;
    int32_t allocated = 0;
    // specosWidePath yields the converted path and its long form. Both are released on each path
    // below once CreateFileW has returned.
    if (!specosWidePath(ctx, path, &wide, &longPath, &allocated)) {
        *error = SPECOS_ERR_NO_MEMORY;
        SPECOS_ERR(ctx, "Can not convert %s to UTF16", path);
        return SPECOS_INVALID_HANDLE;
    }
    // Only the low eight bits of flags are honoured.
    flags &= 0xff;
    const bool read = flags & SPECOS_OPEN_READ;
    const bool write = flags & SPECOS_OPEN_WRITE;
    const bool append = flags & SPECOS_OPEN_APPEND;
    win::DWORD access = (read ? win::GENERIC_READ : 0) | (write ? win::GENERIC_WRITE : 0);
    win::DWORD share = 0;
    // The share flags also imply access when none was asked for. Share-read alone opens for
    // reading, and share-write alone, with access still 0, opens for writing. With both share
    // flags and no read or write, access is read only.
    if (flags & SPECOS_OPEN_SHARE_READ) {
        share |= win::FILE_SHARE_READ;
        if (!read && !write)
            access |= win::GENERIC_READ;
    }
    if (flags & SPECOS_OPEN_SHARE_WRITE) {
        share |= win::FILE_SHARE_WRITE;
        if (access == 0)
            access |= win::GENERIC_WRITE;
    }
    // The disposition follows the write flag alone. Without it the file must exist; with write and
    // truncate the file is created or emptied; with write only it is opened or created. Write
    // access implied by share-write still uses OPEN_EXISTING.
    win::DWORD disposition = !write ? win::OPEN_EXISTING
                             : (flags & SPECOS_OPEN_TRUNCATE) ? win::CREATE_ALWAYS
                                                              : win::OPEN_ALWAYS;
    // Backup semantics are added only when SPECOS_OPEN_BACKUP is given.
    win::DWORD attrs = win::FILE_ATTRIBUTE_NORMAL |
                       ((flags & SPECOS_OPEN_BACKUP) ? win::FILE_FLAG_BACKUP_SEMANTICS : 0);
    win::HANDLE h = win::CreateFileW(longPath, access, share, nullptr, disposition, attrs, nullptr);
    if (h == win::INVALID_HANDLE_VALUE) {
        win::DWORD err = win::GetLastError();
        *error = static_cast<int32_t>(err);
        // A missing file is not logged, so probing for a path stays quiet, but the system code is
        // still returned in *error.
        if (err != win::ERROR_FILE_NOT_FOUND)
            SPECOS_ERR(ctx, "Can not open %s", path);
        specosReleasePath(ctx, wide, longPath, allocated);
        return SPECOS_INVALID_HANDLE;
    }
    specosReleasePath(ctx, wide, longPath, allocated);
    // Append moves the file pointer to the end once, before any stream is made, and the result of
    // the seek is not checked.
    if (append) {
        win::LARGE_INTEGER zero{};
        win::SetFilePointerEx(h, zero, nullptr, win::FILE_END);
    }
    // Without a stream pointer the raw handle is the result.
    if (!stream) {
        *error = 0;
        return h;
    }
    // Example: read and write with append give _O_RDWR | _O_APPEND and the mode "ab+"; write only
    // gives _O_WRONLY and "wb"; read only gives _O_RDONLY and "rb".
    int crtFlags = (read && write) ? win::_O_RDWR : write ? win::_O_WRONLY : win::_O_RDONLY;
    if (append)
        crtFlags |= win::_O_APPEND;
    int fd = win::_open_osfhandle(reinterpret_cast<intptr_t>(h), crtFlags);
    // If the descriptor or the stream can't be made, the handle is still returned with *error set
    // and *stream null, so the caller must close it.
    if (fd < 0) {
        *error = static_cast<int32_t>(win::GetLastError());
        SPECOS_ERR(ctx, "_open_osfhandle failed");
        return h;
    }
    char mode[4];
    size_t m = 0;
    mode[m++] = write ? (append ? 'a' : 'w') : 'r';
    mode[m++] = 'b';
    if (read && write)
        mode[m++] = '+';
    mode[m] = '\0';
    FILE* s = win::_fdopen(fd, mode);
    if (!s) {
        *error = errno;
        SPECOS_ERR(ctx, "_fdopen failed");
        return h;
    }
    *stream = s;
    *error = 0;
    return h;
}

uint32_t SpecOsClose(SpecOsContext* ctx, void* handle, FILE* stream)
{
    if (!ctx) {
        SPECOS_NO_CONTEXT();
        return SPECOS_ERR_NO_MEMORY;
    }
    // With a stream, fclose alone releases it and the handle argument is not closed separately. A
    // failing fclose yields SPECOS_ERR_NOT_FOUND.
    if (stream)
        return std::fclose(stream) == 0 ? SPECOS_OK : SPECOS_ERR_NOT_FOUND;
    if (!win::CloseHandle(handle)) {
        SPECOS_ERR(ctx, "SpecOsClose failed");
        return SPECOS_ERR_NOT_FOUND;
    }
    return SPECOS_OK;
}

uint32_t SpecOsMakeDir(SpecOsContext* ctx, const char* path)
{
    if (!ctx) {
        SPECOS_NO_CONTEXT();
        return SPECOS_ERR_NO_MEMORY;
    }
    if (!path)
        return SPECOS_ERR_BAD_PARAM;
    FamStat st;
    std::memset(&st, 0, sizeof st);
    // The object is created through the file access layer as a directory, with every other field
    // of the description zero.
    st.type = 2; // directory
    uint32_t rc = FamCreateObjectMB(ctx->fam, path, &st, 0);
    // An existing directory is not logged, but its code is still passed back through
    // specosFamCode.
    if (rc != 0 && rc != SPECOS_ERR_EXISTS)
        SPECOS_ERR(ctx, "Unable to create directory %s. FAM_err:%d ", path, static_cast<int>(rc));
    return specosFamCode(rc);
}

uint32_t SpecOsRenameObj(SpecOsContext* ctx, const char* oldPath, const char* newPath)
{
    if (!ctx) {
        SPECOS_NO_CONTEXT();
        return SPECOS_ERR_NO_MEMORY;
    }
    if (!oldPath || !newPath)
        return SPECOS_ERR_BAD_PARAM;
    uint32_t rc = FamRenameObjMB(ctx->fam, oldPath, newPath);
    if (rc != 0)
        SPECOS_ERR(ctx, "Unable to rename object %s. FAM_err:%d ", oldPath, static_cast<int>(rc));
    return specosFamCode(rc);
}

namespace {
// Deletes through the file access layer and maps the layer's code with specosFamCode. The
// recursive value is passed straight on.
uint32_t unlinkObject(SpecOsContext* ctx, const char* path, uint32_t recursive, bool quietNotEmpty)
{
    uint32_t rc = FamDeleteObjMB(ctx->fam, path, recursive, 0, nullptr);
    // With quietNotEmpty, a return of 15 from the layer is not logged, though it is still
    // returned.
    if (rc != 0 && !(quietNotEmpty && rc == 15))
        SPECOS_ERR(ctx, "Unable to delete file %s. FAM_err:%d ", path, static_cast<int>(rc));
    return specosFamCode(rc);
}
} // namespace

uint32_t SpecOsUnlinkFile(SpecOsContext* ctx, const char* path)
{
    if (!ctx) {
        SPECOS_NO_CONTEXT();
        return SPECOS_ERR_NO_MEMORY;
    }
    if (!path)
        return SPECOS_ERR_BAD_PARAM;
    return unlinkObject(ctx, path, 0, false);
}

// Directories use the quiet variant, so code 15 goes back to the caller without a message.
uint32_t SpecOsUnlinkDir(SpecOsContext* ctx, const char* path, uint32_t recursive)
{
    if (!ctx) {
        SPECOS_NO_CONTEXT();
        return SPECOS_ERR_NO_MEMORY;
    }
    if (!path)
        return SPECOS_ERR_BAD_PARAM;
    return unlinkObject(ctx, path, recursive, true);
}

// Both umask calls only return 0; nothing is read or changed.
uint32_t SpecOsGetUmask(void) { return 0; }
uint32_t SpecOsSetUmask(void) { return 0; }

} // extern "C"
