// Shares of the share table by server, their details, connections to them
// recorded per process, and the network-service logon.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "internal_obj.h"
#include "object.h"
#include "zel/win/shares.h"

namespace win {
using namespace detail;

namespace {

// Defined here for the level checks below, which return it for any level these calls do not serve.
constexpr DWORD ERROR_INVALID_LEVEL = 124;

// Folds only ASCII A to Z and passes every other code unit through unchanged, so comparisons built
// on it ignore case for ASCII letters only. Example: IPC$ becomes ipc$.
std::u16string lower(std::u16string_view s)
{
    std::u16string out(s);
    for (char16_t& c : out)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return out;
}

// Reads the host name with gethostname, widens each byte to one UTF-16 unit and lower-cases the
// result; if the call fails it gives localhost. The buffer is zeroed and one byte is held back, so
// the text stays NUL-terminated even when it is cut short.
std::u16string hostName()
{
    char h[256] = {};
    if (::gethostname(h, sizeof h - 1) != 0)
        return u"localhost";
    std::u16string out;
    for (const char* p = h; *p; ++p)
        out += static_cast<char16_t>(static_cast<unsigned char>(*p));
    return lower(out);
}

// Expects a name that is already lower-cased. An empty name, localhost or this host's name all
// count as local. The host name is read afresh on every call.
bool isThisMachine(const std::u16string& serverLower)
{
    return serverLower.empty() || serverLower == u"localhost" || serverLower == hostName();
}

// "\\server" or "server" (as NetShare* take it) without the backslashes.
std::u16string serverOf(LPCWSTR name)
{
    if (!name)
        return {};
    std::u16string_view s(name, u16len(name));
    // Strips every leading backslash, so \\srv, \srv and srv all give srv. A null name gives the
    // empty string, which isThisMachine treats as local.
    while (!s.empty() && s.front() == u'\\')
        s.remove_prefix(1);
    return lower(s);
}

// Classifies by name alone: ipc$ in any ASCII case gets both the special and IPC bits, any other
// name ending in $ is special, and every other name is a disk tree.
DWORD shareType(const std::u16string& name)
{
    if (lower(name) == u"ipc$")
        return STYPE_SPECIAL | STYPE_IPC;
    if (!name.empty() && name.back() == u'$')
        return STYPE_SPECIAL;
    return STYPE_DISKTREE;
}

// Guards the set returned by connections(); both the add call and the cancel call lock it before
// they touch the set.
std::mutex gConnMutex;
std::set<std::u16string>& connections()
{
    static auto* s = new std::set<std::u16string>; // lives as long as the process
    return *s;
}

} // namespace

// Filters shareList() by server. When the requested name is local, every entry whose own server is
// local matches, so localhost and the host name give the same shares. Otherwise only exact matches
// count. Each entry's server is compared as stored, against the folded request.
std::vector<ShareView> detail::sharesOfServer(const std::u16string& server)
{
    std::u16string asked = lower(server);
    bool local = isThisMachine(asked);
    std::vector<ShareView> out;
    for (const ShareView& s : shareList())
        if (local ? isThisMachine(s.server) : s.server == asked)
            out.push_back(s);
    return out;
}

// Only level 0 is served. The result is one calloc'd block holding the SHARE_INFO_0 array followed
// by the packed NUL-terminated names, with each record pointing into that block, so one
// NetApiBufferFree releases it. Example: shares a and bc need 2*sizeof(SHARE_INFO_0) + (2+3)*2
// bytes. Everything comes back at once, so the resume handle is reset to 0 and the unnamed length
// argument is ignored.
NET_API_STATUS NetShareEnum(LPWSTR serverName, DWORD level, BYTE** buffer, DWORD, DWORD* entriesRead,
                            DWORD* totalEntries, DWORD* resumeHandle)
{
    if (faultHit("NetShareEnum"))
        return GetLastError();
    if (!buffer || !entriesRead || !totalEntries)
        return ERROR_INVALID_PARAMETER;
    *buffer = nullptr;
    // *buffer was set to null just above, so callers see null on this failure and on every later
    // one.
    if (level != 0)
        return ERROR_INVALID_LEVEL;
    std::u16string server = serverOf(serverName);
    std::vector<ShareView> shares = sharesOfServer(server);
    // An unknown remote server with no shares is a bad path, while the local machine with no
    // shares succeeds with zero entries.
    if (shares.empty() && !isThisMachine(server))
        return ERROR_BAD_NETPATH;
    size_t bytes = shares.size() * sizeof(SHARE_INFO_0);
    for (const auto& s : shares)
        bytes += (s.name.size() + 1) * sizeof(char16_t);
    // Asking for at least one byte keeps an empty local list returning a real, freeable buffer, so
    // a null from calloc can only mean out of memory.
    auto* b = static_cast<BYTE*>(std::calloc(1, bytes ? bytes : 1));
    if (!b)
        return ERROR_NOT_ENOUGH_MEMORY;
    auto* rec = reinterpret_cast<SHARE_INFO_0*>(b);
    // The strings start right after the last record; str advances past each name and its NUL.
    auto* str = reinterpret_cast<char16_t*>(b + shares.size() * sizeof(SHARE_INFO_0));
    for (size_t i = 0; i < shares.size(); ++i) {
        std::memcpy(str, shares[i].name.c_str(), (shares[i].name.size() + 1) * sizeof(char16_t));
        rec[i].shi0_netname = str;
        str += shares[i].name.size() + 1;
    }
    *buffer = b;
    *entriesRead = *totalEntries = static_cast<DWORD>(shares.size());
    if (resumeHandle)
        *resumeHandle = 0;
    return NERR_Success;
}

// Looks the share up by its ASCII-folded name. Both levels use one block for NetApiBufferFree: the
// record, then the name, then an empty remark made of the single zero unit calloc left, then the
// path. At level 1 the path is empty and only its NUL is copied.
NET_API_STATUS NetShareGetInfo(LPWSTR serverName, LPWSTR netName, DWORD level, BYTE** buffer)
{
    if (faultHit("NetShareGetInfo"))
        return GetLastError();
    if (!buffer || !netName)
        return ERROR_INVALID_PARAMETER;
    *buffer = nullptr;
    if (level != 1 && level != 2)
        return ERROR_INVALID_LEVEL;
    std::u16string server = serverOf(serverName);
    std::vector<ShareView> shares = sharesOfServer(server);
    if (shares.empty() && !isThisMachine(server))
        return ERROR_BAD_NETPATH;
    std::u16string wanted = lower(std::u16string_view(netName, u16len(netName)));
    const ShareView* found = nullptr;
    for (const auto& s : shares)
        if (s.share == wanted) {
            found = &s;
            break;
        }
    if (!found)
        return NERR_NetNameNotFound;
    std::u16string path;
    // Level 2 first maps the share directory back to a drive path. The path string is cleared
    // before the fallback so that nothing from the failed UnmapPath call remains in it.
    if (level == 2 && UnmapPath(found->dir, path) != ERROR_SUCCESS) {
        path.clear();
        NameFromUnix(found->dir, path); // no drive covers it: the Linux path
    }
    size_t rec = level == 1 ? sizeof(SHARE_INFO_1) : sizeof(SHARE_INFO_2);
    // Example: name docs with path C:\d at level 2 needs sizeof(SHARE_INFO_2) + (4+1 + 1 + 4+1)*2
    // bytes, for the name and its NUL, the one-unit remark, and the path and its NUL.
    size_t bytes = rec + (found->name.size() + 1 + 1 + path.size() + 1) * sizeof(char16_t);
    auto* b = static_cast<BYTE*>(std::calloc(1, bytes));
    if (!b)
        return ERROR_NOT_ENOUGH_MEMORY;
    auto* str = reinterpret_cast<char16_t*>(b + rec);
    char16_t* name = str;
    std::memcpy(name, found->name.c_str(), (found->name.size() + 1) * sizeof(char16_t));
    char16_t* remark = name + found->name.size() + 1; // empty
    char16_t* p = remark + 1;
    std::memcpy(p, path.c_str(), (path.size() + 1) * sizeof(char16_t));
    DWORD type = shareType(found->name);
    if (level == 1) {
        auto* i1 = reinterpret_cast<SHARE_INFO_1*>(b);
        *i1 = SHARE_INFO_1{name, type, remark};
    } else {
        auto* i2 = reinterpret_cast<SHARE_INFO_2*>(b);
        *i2 = SHARE_INFO_2{name, type, remark, 0, 0xFFFFFFFFu, 0, p, nullptr};
    }
    *buffer = b;
    return NERR_Success;
}

// Releases a block from NetShareEnum or NetShareGetInfo, both of which allocate with calloc. Null
// is accepted, because free ignores it.
NET_API_STATUS NetApiBufferFree(void* buffer)
{
    std::free(buffer);
    return NERR_Success;
}

DWORD WNetAddConnection2W(NETRESOURCEW* resource, LPCWSTR password, LPCWSTR userName, DWORD)
{
    if (faultHit("WNetAddConnection2W"))
        return GetLastError();
    if (!resource || !resource->lpRemoteName)
        return ERROR_INVALID_PARAMETER;
    if (resource->lpLocalName && resource->lpLocalName[0])
        return ERROR_NOT_SUPPORTED;
    std::u16string remote = lower(std::u16string_view(resource->lpRemoteName, u16len(resource->lpRemoteName)));
    while (!remote.empty() && remote.back() == u'\\')
        remote.pop_back();
    // "\\server\share" exactly.
    if (remote.size() < 5 || remote[0] != u'\\' || remote[1] != u'\\')
        return ERROR_BAD_NETPATH;
    // bs == 2 rejects an empty server, bs + 1 >= size rejects an empty share, and a further
    // backslash rejects any deeper path below the share.
    size_t bs = remote.find(u'\\', 2);
    if (bs == std::u16string::npos || bs == 2 || bs + 1 >= remote.size() ||
        remote.find(u'\\', bs + 1) != std::u16string::npos)
        return ERROR_BAD_NETPATH;
    std::u16string server = remote.substr(2, bs - 2), share = remote.substr(bs + 1);
    const ShareView* found = nullptr;
    std::vector<ShareView> shares = sharesOfServer(server);
    for (const auto& s : shares)
        if (s.share == share) {
            found = &s;
            break;
        }
    if (!found)
        return ERROR_BAD_NETPATH;
    // Effective read and search access to the share directory decides the logon. AT_EACCESS checks
    // it against the effective IDs rather than the real ones.
    if (::faccessat(AT_FDCWD, found->dir.c_str(), R_OK | X_OK, AT_EACCESS) != 0)
        return ERROR_LOGON_FAILURE;
    // A user name and a password given together are refused with a credential conflict. Either one
    // alone, or neither, is accepted and is otherwise unused.
    if (userName && userName[0] && password && password[0])
        return ERROR_SESSION_CREDENTIAL_CONFLICT;
    std::lock_guard<std::mutex> lock(gConnMutex);
    // The normalised form is stored, so a later cancel that differs in ASCII case or trailing
    // backslashes still finds the entry. Adding the same connection twice keeps a single entry.
    connections().insert(remote);
    return ERROR_SUCCESS;
}

// Folds and trims trailing backslashes exactly as the add call does, so the keys match. The flags
// and force arguments are ignored.
DWORD WNetCancelConnection2W(LPCWSTR name, DWORD, BOOL)
{
    if (faultHit("WNetCancelConnection2W"))
        return GetLastError();
    if (!name)
        return ERROR_INVALID_PARAMETER;
    std::u16string remote = lower(std::u16string_view(name, u16len(name)));
    while (!remote.empty() && remote.back() == u'\\')
        remote.pop_back();
    std::lock_guard<std::mutex> lock(gConnMutex);
    return connections().erase(remote) ? ERROR_SUCCESS : ERROR_NOT_CONNECTED;
}

// Only the network service account is served. The user must be network service in any ASCII case,
// the domain must be absent, empty or nt authority, and the logon type must be new credentials.
// The token handed back is this process's own token, opened for query.
BOOL LogonUserW(LPCWSTR userName, LPCWSTR domain, LPCWSTR, DWORD logonType, DWORD, HANDLE* token)
{
    if (faultHit("LogonUserW"))
        return FALSE;
    if (!userName || !token) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::u16string user = lower(std::u16string_view(userName, u16len(userName)));
    std::u16string dom = domain ? lower(std::u16string_view(domain, u16len(domain))) : std::u16string();
    if (user != u"network service" || (!dom.empty() && dom != u"nt authority") ||
        logonType != LOGON32_LOGON_NEW_CREDENTIALS) {
        setError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    return OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token);
}

BOOL ImpersonateLoggedOnUser(HANDLE token)
{
    if (faultHit("ImpersonateLoggedOnUser"))
        return FALSE;
    // Succeeds only when the handle resolves to a token object, and no identity is switched here.
    // This matches LogonUserW, which hands back the process's own token.
    if (!handleAs<Object>(token, Kind::Token)) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

} // namespace win
