// Exports that build texts in C++ when memory runs out: each must answer
// with a code, never let std::bad_alloc cross into the C caller (which
// ends the process). This program replaces the global operator new, so
// that the allocations made inside the library fail on demand: for each
// export, the n-th allocation of the call fails, for n = 1, 2, ... until a
// call makes fewer. Exit 0 when every call returned and at least one gave
// 1 (no memory) where the export allocates; a crossing exception aborts
// the run.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "zel/zeltools/zeltools.h"

namespace {

// 0: every allocation served; n > 0: the n-th from now fails (and the
// count stops).
long gFailAt = 0;
long gSeen = 0;
bool gFailed = false;

void* allocate(std::size_t size)
{
    if (gFailAt > 0 && ++gSeen == gFailAt) {
        gFailed = true;
        gFailAt = 0;
        throw std::bad_alloc();
    }
    void* p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

} // namespace

// Every form replaced, so that each block is given back to the allocator
// that made it (the sanitizers check the pairs).
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

int gProblems = 0;

// Runs call with the n-th allocation failing, n = 1, 2, ...: every run
// returns. With `ours` the export allocates texts of its own on this road:
// no run gives 0 and one gives 1. Without, the allocations are the
// Windows layer's, some of which it answers itself (the INI reader gives
// the default text, as Windows does): only the return is checked.
template <typename F>
void sweep(const char* what, F call, bool ours = true)
{
    bool sawNoMemory = false;
    for (long n = 1; n < 10000; ++n) {
        gSeen = 0;
        gFailed = false;
        gFailAt = n;
        const ToolsRetCode rc = call();
        const bool failed = gFailed;
        gFailAt = 0;
        if (!failed) // the call made fewer than n allocations: done
            break;
        if (rc == TOOLS_RC_ERR_MEM)
            sawNoMemory = true;
        else if (rc == TOOLS_RC_OK && ours) {
            std::printf("FAIL: %s: allocation %ld failed, the call gave 0\n", what, n);
            ++gProblems;
        }
    }
    if (ours && !sawNoMemory) {
        std::printf("FAIL: %s: no failing allocation gave 1\n", what);
        ++gProblems;
    }
    std::printf("%s: checked\n", what);
}

} // namespace

int main()
{
    // A path long enough that its copies are allocated (no short-string
    // buffer), under a directory that exists.
    const std::u16string longName =
        u"C:\\tmp\\" + std::u16string(40, u'x') + u"\\file-with-a-long-name.extension";
    char16_t buffer[TOOLS_KNOWN_FOLDER_UNITS] = {};
    uint64_t icon = 0;

    sweep("GetIconFromFile", [&] { return GetIconFromFile(longName.c_str(), &icon, 0, nullptr); });
    sweep("GetIconFromFile with a scratch directory",
          [&] { return GetIconFromFile(longName.c_str(), &icon, 0, u"C:\\tmp\\no-such-scratch-directory"); });
    sweep("GetIconPathFromFile", [&] { return GetIconPathFromFile(u".extension-of-some-length", buffer); });
    sweep("GetKnownFolderPath", [&] { return GetKnownFolderPath(0, buffer); });
    int32_t count = 0;
    // The drive strings of a machine without network drives fit a short
    // string: only the layer's allocations fail here.
    sweep("EnumDrive", [&] { return EnumDrive(&count); }, false);
    sweep("EnumUserNetHood", [&] { return EnumUserNetHood(&count, 1); });
    char16_t host[TOOLS_HOST_UNITS] = {};
    char16_t* full = nullptr;
    int32_t remote = 0, type = 0;
    sweep("FamGetMountInfo", [&] {
        const ToolsRetCode rc = FamGetMountInfo(longName.c_str(), &full, host, &remote, &type);
        if (rc == TOOLS_RC_OK)
            FreeClipboardBuffer(full);
        return rc;
    });
    char16_t* archive = nullptr;
    sweep("FamGetArchivePathFromGlobalPath", [&] {
        const ToolsRetCode rc =
            FamGetArchivePathFromGlobalPath(u"cifs@\\\\srv\\share\\dir\\file", u"Archive-Name", &archive);
        if (rc == TOOLS_RC_OK && archive)
            FreeClipboardBuffer(archive);
        archive = nullptr;
        return rc;
    }, false);
    // Exports that allocate only in the Windows layer: its exceptions must
    // not cross either. An INI file that does not exist (the copy road
    // too), a shortcut that does not exist, a drive row, the host calls,
    // the dates, an application with no file.
    char16_t out[64] = {};
    int32_t size = 64;
    sweep("ReadIniFile", [&] {
        size = 64;
        return ReadIniFile(u"section", u"key", u"default", out, &size, longName.c_str());
    }, false);
    uint32_t units = 64;
    int32_t kind = 0;
    sweep("GetLnkInfo", [&] {
        units = 64;
        return GetLnkInfo("C:\\tmp\\no-such-directory-here\\shortcut.lnk", out, &units, &icon, 0, &kind);
    }, false);
    sweep("GetDriveItem", [&] {
        int32_t drives = 0;
        if (EnumDrive(&drives) != TOOLS_RC_OK || drives == 0)
            return TOOLS_RC_ERR_INDEX;
        char16_t root[TOOLS_DRIVE_TEXT_UNITS], label[TOOLS_DRIVE_TEXT_UNITS];
        int32_t driveType = 0;
        return GetDriveItem(0, root, label, &driveType, nullptr, &icon, 0);
    }, false);
    sweep("GetHostName", [&] { return GetHostName(host); }, false);
    sweep("GetHostAddr", [&] { return GetHostAddr(u"localhost", host); }, false);
    char16_t date[TOOLS_DATE_UNITS] = {};
    const uint64_t when = 1700000000;
    uint64_t back = 0;
    sweep("TimeTowDate64", [&] { return TimeTowDate64(&when, date); }, false);
    sweep("wDateToTime64", [&] { return wDateToTime64(u"20231114221320000", &back); }, false);
    sweep("GetIconFromDll", [&] { return GetIconFromDll(longName.c_str(), &icon, 0, 1); }, false);
    sweep("MimeTypeExecute", [&] { return MimeTypeExecute(longName.c_str(), nullptr, nullptr, nullptr, 1); }, false);
    std::printf("%d problems\n", gProblems);
    return gProblems == 0 ? 0 : 1;
}
