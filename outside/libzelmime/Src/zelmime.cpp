// MIME types over libmagic, with paths mapped by the Windows layer.
#include "zel/zelmime.h"

#include <magic.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "zel/win/names.h"
#include "zel/win/win.h"

// The three memory callbacks are kept so that ZelMimeCloseModule frees the block with the free
// that matches the allocator that made it; magic stays null until ZelMimeMagicInit succeeds, and
// ZelMimeGetMime answers ZELMIME_NO_MAGIC while it is.
struct ZelMimeContext {
    ZelMallocCb alloc;
    ZelReallocCb realloc;
    ZelFreeCb free;
    magic_t magic;
};

namespace {

// When no regular file of this name exists, ZelMimeMagicInit passes null to magic_load, so
// libmagic loads its default database.
constexpr char kDefaultMagic[] = "mimemagic.bgc";
constexpr char kDefaultType[] = "application/octet-stream";

// A UTF-8 path of the Windows layer as a Linux path.
bool nativePath(const char* path, std::string& native)
{
    // With a length of -1 and no output buffer, the call returns the UTF-16 length including the
    // terminator, so "C:\a" gives 5.
    int32_t n = win::MultiByteToWideChar(win::CP_UTF8, 0, path, -1, nullptr, 0);
    if (n <= 0)
        return false;
    std::u16string wide(static_cast<size_t>(n), u'\0');
    if (win::MultiByteToWideChar(win::CP_UTF8, 0, path, -1, wide.data(), n) != n)
        return false;
    // Drops the terminator that the conversion wrote, so that MapPath gets only the characters of
    // the path.
    wide.pop_back();
    return win::MapPath(wide, native) == 0;
}

void setDefault(char* buffer)
{
    // sizeof takes in the terminator, so 25 bytes are copied and the buffer reads as a complete
    // string.
    std::memcpy(buffer, kDefaultType, sizeof kDefaultType);
}

} // namespace

extern "C" {

uint32_t ZelMimeInitModule(ZelMallocCb allocCb, ZelReallocCb reallocCb, ZelFreeCb freeCb, ZelMimeContext** ctx)
{
    bool any = allocCb || reallocCb || freeCb;
    bool all = allocCb && reallocCb && freeCb;
    // Callbacks come all or none: one or two of them is rejected before anything is allocated.
    if ((any && !all) || !ctx)
        return ZELMIME_BAD_ARGUMENT;
    ZelMallocCb a = all ? allocCb : std::malloc;
    void* block = a(sizeof(ZelMimeContext));
    if (!block)
        return ZELMIME_NO_MEMORY;
    auto* c = static_cast<ZelMimeContext*>(block);
    c->alloc = a;
    c->realloc = all ? reallocCb : std::realloc;
    c->free = all ? freeCb : std::free;
    c->magic = nullptr;
    *ctx = c;
    return ZELMIME_OK;
}

uint32_t ZelMimeMagicInit(ZelMimeContext* ctx, const char* magicFile)
{
    if (!ctx || !magicFile || !*magicFile)
        return ZELMIME_BAD_ARGUMENT;
    std::string native;
    struct stat st;
    // stat follows links, so a link to a regular file counts as existing, but a directory does
    // not.
    bool exists = nativePath(magicFile, native) && ::stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    // A missing file under any other name leaves the context's current database as it was.
    if (!exists && std::strcmp(magicFile, kDefaultMagic) != 0)
        return ZELMIME_NO_MAGIC;
    // Links are not followed, as `file` does; an unreadable file is an
    // error, not a text.
    magic_t m = magic_open(MAGIC_MIME_TYPE | MAGIC_ERROR);
    if (!m)
        return ZELMIME_FAILED;
    if (magic_load(m, exists ? native.c_str() : nullptr) != 0) {
        magic_close(m);
        return ZELMIME_FAILED;
    }
    // The old database is closed only after the new one has loaded, so a failed reload keeps the
    // previous one usable.
    if (ctx->magic)
        magic_close(ctx->magic);
    ctx->magic = m;
    return ZELMIME_OK;
}

uint32_t ZelMimeGetMime(ZelMimeContext* ctx, const char* path, char* buffer)
{
    if (!buffer)
        return ZELMIME_BAD_ARGUMENT;
    // The default is written before any other check, so every later failure leaves it in the
    // buffer; only a null buffer returns with nothing written.
    setDefault(buffer);
    if (!ctx || !path)
        return ZELMIME_BAD_ARGUMENT;
    if (!ctx->magic)
        return ZELMIME_NO_MAGIC;
    std::string native;
    if (!nativePath(path, native))
        return ZELMIME_FAILED;
    // libmagic names an unreadable file in words ("regular file, no read
    // permission") even with MAGIC_ERROR: such a file is a failure here.
    struct stat st;
    // lstat examines a symbolic link itself, and O_NOFOLLOW keeps open from following one; only
    // regular files are test-opened, to turn an unreadable file into a failure.
    if (::lstat(native.c_str(), &st) != 0)
        return ZELMIME_FAILED;
    if (S_ISREG(st.st_mode)) {
        int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return ZELMIME_FAILED;
        ::close(fd);
    }
    const char* type = magic_file(ctx->magic, native.c_str());
    if (!type)
        return ZELMIME_FAILED;
    size_t n = std::strlen(type);
    // Long answers are cut so that the terminator still fits: at most 4095 characters in the
    // 4096-byte buffer.
    if (n > ZELMIME_BUFFER_SIZE - 1)
        n = ZELMIME_BUFFER_SIZE - 1;
    std::memcpy(buffer, type, n);
    buffer[n] = 0;
    return ZELMIME_OK;
}

uint32_t ZelMimeCloseModule(ZelMimeContext** ctx)
{
    if (!ctx || !*ctx)
        return ZELMIME_BAD_ARGUMENT;
    ZelMimeContext* c = *ctx;
    if (c->magic)
        magic_close(c->magic);
    c->free(c);
    *ctx = nullptr;
    return ZELMIME_OK;
}

} // extern "C"
