// What a screen asks of the desktop: the file and folder dialogs, the
// clipboard's text and the files dropped on a window. Only the clipboard
// has a Linux counterpart (through the Windows layer); the others give
// their answer for "not available".
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools_internal.h"
#include "zel/win/shell.h"
#include "zel/win/win.h"

namespace {

constexpr size_t kMessageUnits = 1024;

// A terminated ASCII message as UTF-16 in `block` (kMessageUnits units).
size_t writeMessage(char16_t* block, const char* text)
{
    size_t n = 0;
    for (; text[n] && n + 1 < kMessageUnits; ++n)
        block[n] = static_cast<unsigned char>(text[n]);
    block[n] = u'\0';
    return n;
}

size_t writeMessageCode(char16_t* block, const char* prefix, win::DWORD code)
{
    char text[128];
    std::snprintf(text, sizeof text, "%s0x%x", prefix, static_cast<unsigned>(code));
    return writeMessage(block, text);
}

} // namespace

extern "C" {

ZEL_EXPORT int32_t SelectFile(const char16_t* initialDir, const char16_t* initialName, const char16_t* title,
                              const char16_t* filterName, const char16_t* filterPattern, char16_t* buffer,
                              uint32_t bufferUnits, uint64_t* size)
{
    // No modal dialog on Linux: nothing is chosen, nothing written.
    (void)initialDir, (void)initialName, (void)title, (void)filterName, (void)filterPattern;
    (void)buffer, (void)bufferUnits, (void)size;
    return 0;
}

ZEL_EXPORT ToolsRetCode SelectFolder(const char16_t* initialFolder, const char16_t* title, char16_t* buffer,
                                     int32_t flags)
{
    // The shell's folder dialog cannot start: the buffer stays as it is.
    (void)initialFolder, (void)title, (void)buffer, (void)flags;
    return TOOLS_RC_ERR_COM;
}

ZEL_EXPORT ToolsRetCode GetDragFiles(void* drop, char16_t** text, uint64_t* size)
{
    // A drop handle exists only in Windows drag and drop.
    (void)drop;
    if (!text || !size)
        return TOOLS_RC_ERR_PARAM;
    *text = nullptr;
    *size = 0;
    return TOOLS_RC_ERR_READ_PATH;
}

ZEL_EXPORT ToolsRetCode GetDataFromClipboard(char16_t** text, uint64_t* length)
{
    if (!text || !length)
        return TOOLS_RC_ERR_PARAM;
    auto* message = static_cast<char16_t*>(std::malloc(kMessageUnits * sizeof(char16_t)));
    if (!message)
        return TOOLS_RC_ERR_MEM;
    if (!win::OpenClipboard(nullptr)) {
        *length = writeMessageCode(message, "Unable to open Clipboard OsRet=", win::GetLastError());
        *text = message;
        return TOOLS_RC_ERR_CLIPBOARD_OPEN;
    }
    ToolsRetCode rc = TOOLS_RC_OK;
    if (!win::IsClipboardFormatAvailable(win::CF_UNICODETEXT)) {
        *length = writeMessage(message, "The data in the Clipboard is not a UNICODE string");
        rc = TOOLS_RC_ERR_CLIPBOARD_NO_TEXT;
    } else if (win::HGLOBAL data = win::GetClipboardData(win::CF_UNICODETEXT); !data) {
        *length = writeMessageCode(message, "Unable to read Clipboard data OsRet=", win::GetLastError());
        rc = TOOLS_RC_ERR_CLIPBOARD_READ;
    } else {
        const auto* locked = static_cast<const char16_t*>(win::GlobalLock(data));
        const size_t units = locked ? zeltools::length16(locked) : 0;
        auto* copy = locked ? static_cast<char16_t*>(std::malloc((units + 1) * sizeof(char16_t))) : nullptr;
        if (copy) {
            std::memcpy(copy, locked, (units + 1) * sizeof(char16_t));
            std::free(message);
            message = copy;
            *length = units;
        } else {
            *length = writeMessage(message, "Unable Alloc buffer");
            rc = TOOLS_RC_ERR_MEM;
        }
        if (locked)
            win::GlobalUnlock(data);
    }
    win::CloseClipboard();
    *text = message;
    return rc;
}

} // extern "C"
