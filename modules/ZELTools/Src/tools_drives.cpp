// Drives and host names through the Windows layer: the drive table, the
// connected network resources, volume information and the sockets
// library's host calls.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools_internal.h"
#include "zel/win/names.h"
#include "zel/win/shares.h"
#include "zel/win/win.h"
#include "zel/win/winobj.h"
#include "zel/win/winsock.h"

// One row of the drive list (C heap, as the list).
struct zeltools::DriveRow {
    // Owned copy of one entry of GetLogicalDriveStringsW, freed by dropDrives.
    char16_t* root;   // "X:\"
    // Set only when a connection's volume reports that name; GetDriveItem then reports the drive
    // as fixed and blanks its remote name.
    bool omfs;        // a connection whose file system reports "OMFS"
    // Owned; freed and replaced when another connection for the same drive letter comes later.
    char16_t* remote; // the connection's remote name, or null
};

using zeltools::DriveRow;
using zeltools::state;
using win::DWORD;

namespace {

constexpr size_t kTextUnits = TOOLS_DRIVE_TEXT_UNITS;
constexpr size_t kHostUnits = TOOLS_HOST_UNITS;
// The connections are fetched by one call into this buffer; what does not fit is not seen.
constexpr DWORD kResourceBuffer = 16384;     // bytes of connections fetched in one call
constexpr DWORD kFsNameUnits = 64;
constexpr size_t kHostNameBytes = 260;
constexpr win::WORD kSocketsVersion = 0x0202; // 2.2
constexpr uint64_t kNullIcon = 0; // no icon handles on Linux

// Compares at most n units, upper-casing ASCII letters only; both texts ending together before n
// counts as equal. Example: "c:\\" against "C:" with n 2 compares 'C' and ':' and matches.
bool sameIgnoringCase(const char16_t* a, const char16_t* b, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z')
            x = static_cast<char16_t>(x - u'a' + u'A');
        if (y >= u'a' && y <= u'z')
            y = static_cast<char16_t>(y - u'a' + u'A');
        if (x != y)
            return false;
        // x equals y here, so both texts ended at the same unit.
        if (!x)
            return true;
    }
    return true;
}

// Copies with the terminator into the C heap; a null result is mapped by callers to the memory
// error.
char16_t* heapCopy(const char16_t* s)
{
    const size_t n = zeltools::length16(s) + 1;
    auto* p = static_cast<char16_t*>(std::malloc(n * sizeof(char16_t)));
    if (p)
        std::memcpy(p, s, n * sizeof(char16_t));
    return p;
}

// Starts the sockets library as the host calls need it: 0, 35 or 36.
ToolsRetCode startSockets()
{
    win::WSADATA data;
    if (win::WSAStartup(kSocketsVersion, &data) != 0)
        return TOOLS_RC_ERR_WSA_STARTUP;
    // The major version is in the low byte and the minor in the high byte; anything below 2.2 is
    // refused.
    const int major = data.wVersion & 0xff, minor = (data.wVersion >> 8) & 0xff;
    if (major < 2 || (major == 2 && minor < 2))
        return TOOLS_RC_ERR_WSA_VERSION;
    return TOOLS_RC_OK;
}

// Copies a UTF-8 text converted by the context into a 255-unit buffer.
ToolsRetCode putHostText(const char* text, char16_t* out)
{
    char16_t* w = nullptr;
    const ToolsRetCode r = zeltools::toUtf16(text, &w);
    if (r != TOOLS_RC_OK)
        return r;
    // The text is cut to kHostUnits, and the converted copy is freed through the context that
    // allocated it.
    zeltools::copyCut(out, kHostUnits, w);
    FamMemFree(state().ctx, w);
    return TOOLS_RC_OK;
}

} // namespace

namespace zeltools {

// Frees each row's owned texts, then the array; a count of zero makes GetDriveItem refuse every
// index afterwards.
void dropDrives()
{
    auto& s = state();
    for (uint32_t i = 0; i < s.driveCount; ++i) {
        std::free(s.drives[i].root);
        std::free(s.drives[i].remote);
    }
    std::free(s.drives);
    s.drives = nullptr;
    s.driveCount = 0;
}

} // namespace zeltools

extern "C" {

static ToolsRetCode enumDriveBody(int32_t* count)
{
    if (!count)
        return TOOLS_RC_ERR_PARAM;
    auto& s = state();
    // A first call without a buffer gives the size needed; zero means the query failed and the
    // previous table stays.
    const DWORD needed = win::GetLogicalDriveStringsW(0, nullptr);
    if (needed == 0)
        return TOOLS_RC_ERR_COM;
    // The old table goes only after the size query succeeds; an early return below leaves a
    // partial table that dropDrives can still free.
    zeltools::dropDrives();
    std::u16string strings(needed + 1, u'\0');
    if (win::GetLogicalDriveStringsW(needed, strings.data()) == 0)
        return TOOLS_RC_ERR_COM;
    uint32_t n = 0;
    for (const char16_t* p = strings.c_str(); *p; p += zeltools::length16(p) + 1)
        ++n;
    // calloc zeroes omfs and remote in each row; at least one row is allocated, so a count of zero
    // still gets an array.
    auto* rows = static_cast<DriveRow*>(std::calloc(n ? n : 1, sizeof(DriveRow)));
    if (!rows)
        return TOOLS_RC_ERR_MEM;
    s.drives = rows;
    for (const char16_t* p = strings.c_str(); *p; p += zeltools::length16(p) + 1) {
        if (!(rows[s.driveCount].root = heapCopy(p)))
            return TOOLS_RC_ERR_MEM;
        // The count grows only after each copy, so a failed copy leaves only filled rows counted
        // for dropDrives.
        ++s.driveCount;
    }
    *count = static_cast<int32_t>(s.driveCount);

    win::HANDLE en = nullptr;
    // The drive count is already stored: a network failure below leaves the local table usable and
    // changes only the return code.
    const DWORD opened = win::WNetOpenEnumW(win::RESOURCE_CONNECTED, win::RESOURCETYPE_DISK, 0, nullptr, &en);
    if (opened != 0)
        return opened == win::ERROR_NO_NETWORK ? TOOLS_RC_ERR_NO_NETWORK : TOOLS_RC_ERR_NET_OPEN_ENUM;
    void* buffer = std::calloc(1, kResourceBuffer);
    if (!buffer) {
        win::WNetCloseEnum(en);
        return TOOLS_RC_ERR_MEM;
    }
    // Asks for at most driveCount connections, since only those mapping a drive letter are used.
    DWORD fetched = s.driveCount, size = kResourceBuffer;
    const DWORD got = win::WNetEnumResourceW(en, &fetched, buffer, &size);
    ToolsRetCode r = TOOLS_RC_OK;
    if (got != 0 && got != win::ERROR_NO_MORE_ITEMS) {
        r = TOOLS_RC_ERR_NET_ENUM;
        fetched = 0;
    }
    // No more items means nothing was fetched.
    if (got == win::ERROR_NO_MORE_ITEMS)
        fetched = 0;
    const auto* res = static_cast<const win::NETRESOURCEW*>(buffer);
    for (DWORD i = 0; i < fetched && r == TOOLS_RC_OK; ++i) {
        const win::NETRESOURCEW& nr = res[i];
        // A connection without a local name maps no drive.
        if (!nr.lpLocalName || !nr.lpRemoteName || zeltools::length16(nr.lpLocalName) < 2)
            continue;
        // The volume is queried through the remote name plus a backslash, e.g. "\\\\srv\\share"
        // becomes "\\\\srv\\share\\".
        std::u16string root = std::u16string(nr.lpRemoteName) + u"\\";
        char16_t fsName[kFsNameUnits] = {};
        // A failed query leaves an empty name, so the drive is not marked OMFS.
        if (!win::GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fsName, kFsNameUnits))
            fsName[0] = u'\0';
        for (uint32_t d = 0; d < s.driveCount; ++d) {
            // Matches drive letter and colon: the connection's "X:" against the row's "X:\\".
            if (!sameIgnoringCase(rows[d].root, nr.lpLocalName, 2))
                continue;
            // Five units include the terminator, so only "OMFS" itself, in any case, matches, not
            // a longer name.
            rows[d].omfs = sameIgnoringCase(fsName, u"OMFS", 5);
            std::free(rows[d].remote);
            // A failed copy sets r, which also ends the outer loop.
            if (!(rows[d].remote = heapCopy(nr.lpRemoteName)))
                r = TOOLS_RC_ERR_MEM;
            break;
        }
    }
    std::free(buffer);
    win::WNetCloseEnum(en);
    return r;
}

ZEL_EXPORT ToolsRetCode EnumDrive(int32_t* count)
{
    return zeltools::noThrow([&] { return enumDriveBody(count); });
}

static ToolsRetCode getDriveItemBody(uint32_t index, char16_t* root, char16_t* label, int32_t* type,
                                     char16_t* remoteName, uint64_t* icon, int32_t iconFlags)
{
    (void)iconFlags; // no icon handles on Linux
    auto& s = state();
    // Indices refer to the table built by the last EnumDrive; before any call the count is zero.
    if (index >= s.driveCount)
        return TOOLS_RC_ERR_INDEX;
    const DriveRow& row = s.drives[index];
    // remoteName stays untouched when the row has no connection; an OMFS connection writes an
    // empty text.
    if (remoteName && row.remote)
        zeltools::copyCut(remoteName, kTextUnits, row.omfs ? u"" : row.remote);
    if (root)
        zeltools::copyCut(root, kTextUnits, row.root);
    if (label) {
        // Cleared first so a failed volume query leaves an empty label.
        label[0] = u'\0';
        char16_t text[kTextUnits] = {};
        if (win::GetVolumeInformationW(row.root, text, kTextUnits, nullptr, nullptr, nullptr, nullptr, 0))
            zeltools::copyCut(label, kTextUnits, text);
    }
    if (type) {
        *type = row.omfs ? static_cast<int32_t>(win::DRIVE_FIXED) : static_cast<int32_t>(win::GetDriveTypeW(row.root));
        if (icon)
            *icon = kNullIcon;
    }
    return TOOLS_RC_OK;
}

ZEL_EXPORT ToolsRetCode GetDriveItem(uint32_t index, char16_t* root, char16_t* label, int32_t* type,
                                     char16_t* remoteName, uint64_t* icon, int32_t iconFlags)
{
    return zeltools::noThrow([&] { return getDriveItemBody(index, root, label, type, remoteName, icon, iconFlags); });
}

static ToolsRetCode getHostNameBody(char16_t* name)
{
    if (!name)
        return TOOLS_RC_ERR_PARAM;
    ToolsRetCode r = startSockets();
    if (r != TOOLS_RC_OK)
        return r;
    char host[kHostNameBytes + 1] = {};
    // host has one extra zeroed unit, so a name filling all kHostNameBytes still ends in a
    // terminator.
    if (win::gethostname(host, static_cast<int>(kHostNameBytes)) != 0)
        return TOOLS_RC_ERR_HOST;
    return putHostText(host, name);
}

ZEL_EXPORT ToolsRetCode GetHostName(char16_t* name)
{
    return zeltools::noThrow([&] { return getHostNameBody(name); });
}

static ToolsRetCode getHostAddrBody(const char16_t* hostName, char16_t* address)
{
    if (!hostName || !address)
        return TOOLS_RC_ERR_PARAM;
    char* name8 = nullptr;
    ToolsRetCode r = zeltools::toUtf8(hostName, &name8);
    if (r != TOOLS_RC_OK)
        return r;
    r = startSockets();
    if (r == TOOLS_RC_OK) {
        const win::hostent* h = win::gethostbyname(name8);
        if (!h) {
            r = TOOLS_RC_ERR_HOST;
        } else if (h->h_addrtype == AF_INET && h->h_addr_list && h->h_addr_list[0]) {
            const auto* b = reinterpret_cast<const unsigned char*>(h->h_addr_list[0]);
            char dotted[16];
            std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
            r = putHostText(dotted, address);
        }
    }
    // Freed on every path once the conversion succeeded, socket failures included.
    FamMemFree(state().ctx, name8);
    return r;
}

ZEL_EXPORT ToolsRetCode GetHostAddr(const char16_t* hostName, char16_t* address)
{
    return zeltools::noThrow([&] { return getHostAddrBody(hostName, address); });
}

} // extern "C"
