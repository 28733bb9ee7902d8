// System message texts: the text of the errno behind a Windows code.
#include <errno.h>
#include <locale.h>
#include <string.h>

#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "zel/win/message.h"

namespace win {

namespace {
// Windows code -> errno, in the order of the README's error table (the first
// errno listed for a code wins: 5 is EACCES, not EPERM).
struct ErrnoOf {
    DWORD error;
    int err;
};
constexpr ErrnoOf kErrnoTable[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT},     {ERROR_PATH_NOT_FOUND, ENOENT},
    {ERROR_ACCESS_DENIED, EACCES},      {ERROR_WRITE_PROTECT, EROFS},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},  {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_ALREADY_EXISTS, EEXIST},     {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG}, {ERROR_DIRECTORY, ENOTDIR},
    {ERROR_NOT_SAME_DEVICE, EXDEV},     {ERROR_DISK_FULL, ENOSPC},
    {ERROR_INVALID_PARAMETER, EINVAL},  {ERROR_SHARING_VIOLATION, EBUSY},
    {ERROR_LOCK_VIOLATION, EAGAIN},     {ERROR_BROKEN_PIPE, EPIPE},
    {ERROR_NOT_SUPPORTED, ENOTSUP},     {ERROR_INSUFFICIENT_BUFFER, ERANGE},
    {ERROR_CANT_RESOLVE_FILENAME, ELOOP}, {ERROR_IO_DEVICE, EIO},
    {ERROR_PIPE_BUSY, ENXIO},           {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
};

// The system's text of an errno in the C locale (whatever locale the
// process set).
const char* errnoText(int err)
{
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c ? ::strerror_l(err, c) : ::strerror(err);
}
} // namespace

int ErrnoFromError(DWORD error)
{
    for (const auto& e : kErrnoTable)
        if (e.error == error)
            return e.err;
    return 0;
}

DWORD FormatMessageA(DWORD flags, const void*, DWORD messageId, DWORD, char* buffer, DWORD size,
                     va_list*)
{
    if (detail::faultHit("FormatMessageA"))
        return 0;
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || !buffer) {
        detail::setError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int err = ErrnoFromError(messageId);
    if (err == 0) {
        detail::setError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    const char* text = errnoText(err);
    size_t n = std::strlen(text);
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        char* block = static_cast<char*>(std::malloc(n + 1));
        if (!block) {
            detail::setError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        std::memcpy(block, text, n + 1);
        *reinterpret_cast<char**>(buffer) = block;
        return static_cast<DWORD>(n);
    }
    if (size < n + 1) {
        detail::setError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, text, n + 1);
    return static_cast<DWORD>(n);
}

} // namespace win
