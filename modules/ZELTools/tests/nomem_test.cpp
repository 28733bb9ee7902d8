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
// returns, none gives 0; with `ours`, the export allocates texts of its
// own on this road and one of the runs gives 1.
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
        else if (rc == TOOLS_RC_OK) {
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
    std::printf("%d problems\n", gProblems);
    return gProblems == 0 ? 0 : 1;
}
