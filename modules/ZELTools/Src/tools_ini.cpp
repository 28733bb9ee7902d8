// A key of an INI file, read directly or, when that gives nothing (another
// process may hold the file open), through a private copy in the temporary
// directory.
#include <cstdio>

#include "tools_internal.h"
#include "zel/win/profile.h"
#include "zel/win/winobj.h"

namespace {

constexpr win::DWORD kCopyBlock = 128;

// The debugging message box of a failed step, when the debug level asks.
void debugFailure(const char* step, win::DWORD error)
{
    if (zeltools::state().debugLevel != 1)
        return;
    char text[96];
    std::snprintf(text, sizeof text, "%s failed WinRet=0x%x", step, static_cast<unsigned>(error));
    zeltools::messageLine("Debug", text);
}

// Copies the source into the new file in blocks of 128 bytes until a read
// gives fewer; false when a read or a write fails.
bool copyBlocks(win::HANDLE from, win::HANDLE to)
{
    unsigned char block[kCopyBlock];
    for (;;) {
        win::DWORD got = 0, put = 0;
        if (!win::ReadFile(from, block, kCopyBlock, &got, nullptr))
            return false;
        if (got > 0 && (!win::WriteFile(to, block, got, &put, nullptr) || put != got))
            return false;
        if (got < kCopyBlock)
            return true;
    }
}

// Reads the value again through a copy; the code, with *read set on 0.
ToolsRetCode readThroughCopy(const char16_t* section, const char16_t* key, const char16_t* defaultText,
                             char16_t* out, win::DWORD size, const char16_t* file, win::DWORD* read)
{
    win::HANDLE source = win::CreateFileW(file, win::GENERIC_READ, win::FILE_SHARE_READ, nullptr,
                                          win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL, nullptr);
    if (source == win::INVALID_HANDLE_VALUE) {
        const win::DWORD e = win::GetLastError();
        return e == win::ERROR_FILE_NOT_FOUND ? TOOLS_RC_ERR_NOT_FOUND
               : e == win::ERROR_ACCESS_DENIED ? TOOLS_RC_ERR_ACCESS
                                               : TOOLS_RC_ERR_NOT_INIT;
    }
    char16_t dir[win::MAX_PATH];
    const win::DWORD dirUnits = win::GetTempPathW(win::MAX_PATH, dir);
    if (dirUnits == 0 || dirUnits >= win::MAX_PATH) {
        debugFailure("GetTempPath", dirUnits == 0 ? win::GetLastError() : win::ERROR_BUFFER_OVERFLOW);
        win::CloseHandle(source);
        return TOOLS_RC_ERR_NOT_INIT;
    }
    char16_t copy[win::MAX_PATH];
    if (win::GetTempFileNameW(dir, u"HSM", 0, copy) == 0) {
        debugFailure("GetTempFileName", win::GetLastError());
        win::CloseHandle(source);
        return TOOLS_RC_ERR_NOT_INIT;
    }
    win::HANDLE target = win::CreateFileW(copy, win::GENERIC_WRITE, 0, nullptr, win::CREATE_ALWAYS,
                                          win::FILE_ATTRIBUTE_NORMAL, nullptr);
    if (target == win::INVALID_HANDLE_VALUE) {
        debugFailure("CreateFile", win::GetLastError());
        win::CloseHandle(source);
        win::DeleteFileW(copy); // named, hence made: never left behind
        return TOOLS_RC_ERR_NOT_INIT;
    }
    const bool copied = copyBlocks(source, target);
    win::CloseHandle(source);
    win::CloseHandle(target);
    // A copy cut short would give the default for a key it lost.
    if (!copied) {
        win::DeleteFileW(copy);
        return TOOLS_RC_ERR_NOT_INIT;
    }
    *read = win::GetPrivateProfileStringW(section, key, defaultText, out, size, copy);
    win::DeleteFileW(copy);
    return TOOLS_RC_OK;
}

} // namespace

static ToolsRetCode readIniFileBody(const char16_t* section, const char16_t* key,
                                               const char16_t* defaultText, char16_t* out, int32_t* size,
                                               const char16_t* file)
{
    if (!defaultText || !out || !size || *size < 1 || !file || !file[0])
        return TOOLS_RC_ERR_PARAM;
    const win::DWORD room = static_cast<win::DWORD>(*size);
    win::DWORD read = win::GetPrivateProfileStringW(section, key, defaultText, out, room, file);
    if (read == 0) {
        const ToolsRetCode r = readThroughCopy(section, key, defaultText, out, room, file, &read);
        if (r != TOOLS_RC_OK)
            return r;
    }
    *size = static_cast<int32_t>(read);
    return TOOLS_RC_OK;
}

extern "C" ZEL_EXPORT ToolsRetCode ReadIniFile(const char16_t* section, const char16_t* key,
                                               const char16_t* defaultText, char16_t* out, int32_t* size,
                                               const char16_t* file)
{
    return zeltools::noThrow([&] { return readIniFileBody(section, key, defaultText, out, size, file); });
}
