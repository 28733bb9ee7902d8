// Extended attributes of an object as its named data streams, and the
// alternate-stream buffer kept in one of them.
#include <cstring>

#include "fam_obj_internal.h"

#define FAM_SRC "FAM/Src/fam_altxattr"

namespace {

// The largest stream the named-stream read takes back: a longer value
// would be stored but never restored.
constexpr uint32_t kMaxStream = 32768;

// The UTF-16 attribute name, in a block of the context.
struct WideName {
    FamContext* ctx;
    char16_t* w = nullptr;
    ~WideName() { famFree(ctx, w); }
};

// Replaces a named stream with x's value, rejecting values larger than kMaxStream and a null value
// with a nonzero size; a null value of size 0 writes an empty stream.
FamRetCode writeStream(FamContext* ctx, FamBarHandle* h, const char16_t* name, const FamXattr* x)
{
    // Built before the checks because every error message below names path:stream.
    const std::string where = famU8(h->path) + ":" + famU8(name);
    if (x->size > kMaxStream) {
        FAM_LOG(ctx, 2, kError, "Alternate data stream too large (%llu) on \"%s\"",
                static_cast<unsigned long long>(x->size), where.c_str());
        return ZEL_FAM_RC_UNDEFINED_ERR;
    }
    if (!x->value && x->size) {
        FAM_LOG(ctx, 2, kError, "Invalid xattr");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    // The value replaces the whole stream: nothing of a longer old value
    // stays behind it.
    const win::DWORD openFlags = (h->flags & FAM_BAR_FOLLOW) ? 0 : win::FILE_FLAG_OPEN_REPARSE_POINT;
    if (win::WriteNamedStreamEx(h->path, name, x->value ? x->value : "", x->size, openFlags))
        return ZEL_FAM_RC_OK;
    const uint32_t e = win::GetLastError();
    if (e == win::ERROR_PATH_NOT_FOUND)
        return ZEL_FAM_RC_ERR_NO_PATH; // a missing directory: the caller decides
    // Other failures are logged with the OS error, then mapped by famFromWinError.
    if (e == win::ERROR_FILE_NOT_FOUND)
        FAM_LOG(ctx, 2, kError, "Unable to open the file \"%s\", OS error=%d", where.c_str(), int32_t(e));
    else
        FAM_LOG(ctx, 2, kError, "Unable to write to file \"%s\", OS error=%d", where.c_str(), int32_t(e));
    return famFromWinError(e);
}

} // namespace

extern "C" {

// Checks the attribute, handle and operation, converts the name to UTF-16 and dispatches: READ and
// WRITE go through the named stream of that name, and any other operation in the checked range
// deletes it.
ZEL_EXPORT FamRetCode FamManageXattr(FamContext* ctx, FamBarHandle* handle, uint32_t operation, FamXattr* x)
{
    FAM_CHECK_CTX(ctx);
    if (!x || !x->name || !x->name[0]) {
        FAM_LOG(ctx, 2, kError, "Invalid xattr");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    if (!handle || !handle->path) {
        FAM_LOG(ctx, 2, kError, "Invalid handle");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    if (operation < FAM_XATTR_READ || operation > FAM_XATTR_REMOVE) {
        FAM_LOG(ctx, 1, kError, "Invalid operation: %d", int32_t(operation));
        return ZEL_FAM_RC_ERR_PARAM;
    }
    WideName name{ctx};
    FamRetCode rc = famToUtf16(ctx, x->name, &name.w);
    if (rc) {
        FAM_LOG(ctx, 1, kError, "Unable to convert string into UTF16, FAM error=%d", rc);
        return rc;
    }
    // One unit counts the separator between path and stream name; >= keeps a unit free for the
    // terminator.
    if (famLenW(handle->path) + 1 + famLenW(name.w) >= kFamPathBufferUnits) {
        FAM_LOG(ctx, 2, kError, "Path name too long '\"%s\")", famU8(handle->path).c_str());
        return ZEL_FAM_RC_ERR_PARAM;
    }
    switch (operation) {
    case FAM_XATTR_READ: {
        // famReadStream takes a uint8_t**, so the value travels through a typed local and is
        // written back even when the read fails, for the caller to free.
        auto* value = static_cast<uint8_t*>(x->value);
        rc = famReadStream(ctx, handle, name.w, &value, &x->size);
        x->value = value;
        return rc;
    }
    case FAM_XATTR_WRITE:
        return writeStream(ctx, handle, name.w, x);
    default:
        // Without FAM_BAR_FOLLOW the reparse point itself is opened, as in writeStream.
        return famDeleteStream(ctx, handle->path, name.w,
                               (handle->flags & FAM_BAR_FOLLOW) ? 0 : win::FILE_FLAG_OPEN_REPARSE_POINT);
    }
}

ZEL_EXPORT FamRetCode FamReadAltStreamsFromXattr(FamContext* ctx, FamBarHandle* handle, void** buffer,
                                                 uint32_t* length)
{
    FAM_CHECK_CTX(ctx);
    if (!buffer || !length) {
        FAM_LOG(ctx, 1, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    *buffer = nullptr;
    *length = 0;
    // A null value makes the read supply the block; whatever it left is freed on failure, and the
    // outputs are set only on success.
    FamXattr x{FAM_ALTSTREAMS_XATTR, nullptr, 0, 1};
    FamRetCode rc = FamManageXattr(ctx, handle, FAM_XATTR_READ, &x);
    if (rc) {
        famFree(ctx, x.value);
        return rc;
    }
    *buffer = x.value;
    *length = x.size;
    return ZEL_FAM_RC_OK;
}

ZEL_EXPORT FamRetCode FamWriteAltStreamsInXattr(FamContext* ctx, FamBarHandle* handle, const void* buffer,
                                                uint32_t length)
{
    FAM_CHECK_CTX(ctx);
    // The cast fits FamXattr's non-const value field.
    FamXattr x{FAM_ALTSTREAMS_XATTR, const_cast<void*>(buffer), length, 1};
    return FamManageXattr(ctx, handle, FAM_XATTR_WRITE, &x);
}

} // extern "C"
