// The file-system information table, global paths, archive paths, the path
// splitter and the absolute-path tests.
#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "zelfam_paths_internal.h"

#define FAM_SRC "ZELFAM/Src/zelfam_paths"

namespace zelfam {

namespace {

// Thirteen rows, each stored at the index that row() uses for its number. Row 0 stands for paths
// of this machine. Row 12 has no name and is the fallback that row() and the lookups return for
// anything unmatched. rowByName skips both unnamed rows, so they can only be reached by number.
const ZelFamFsInfo kTable[13] = {
    {0, 2, nullptr, 0, 37, 0xffff, 0},      {1, 1, "nfs", 1, 23, 0xffff, 2},
    {2, 2, "cifs", 1, 23, 0xffff, 1},       {3, 2, "avidfs", 1, 22, 0xffff, 1},
    {4, 1, "gpfs", 1, 8, 0, 2},             {5, 2, "omfs", 0, 37, 0xffff, 0},
    {6, 2, "stornext", 0, 37, 0xffff, 0},   {7, 2, "facilisfs", 0, 37, 0xffff, 0},
    {8, 1, "lustre", 1, 8, 1, 2},           {9, 1, "s3", 1, 37, 0xffff, 2},
    {10, 1, "archive", 1, 0, 0xffff, 2},    {11, 1, "wekafs", 1, 8, 2, 2},
    {12, 2, nullptr, 0, 0, 0xffff, 0},
};

// These are the second component of an archive path built from "host@local path". The reverse
// conversion matches them case-insensitively to choose local separator id 2 or 1.
constexpr const char* kWindows = "Windows";
constexpr const char* kUnix = "Unix-MacOS";

// ASCII-only test, so the result does not depend on the current locale as isalpha would.
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Lets every caller pass a null info pointer without checking it first.
void setRow(const ZelFamFsInfo** out, uint32_t number)
{
    if (out)
        *out = row(number);
}

// Shared error return of the table lookups when the out pointer (or the name) is null; nothing is
// written in that case.
FamRetCode noRowPointer(FamContext* ctx)
{
    FAM_LOG(ctx, 1, kError, "Invalid parameter");
    return ZEL_FAM_RC_ERR_PARAM;
}

// Frees a string already handed out and nulls it, so an allocation failure later in a call leaves
// no half-filled outputs; a null pointer or null contents does nothing.
void clearOut(FamContext* ctx, char** p)
{
    if (p && *p) {
        FamMemFree(ctx, *p);
        *p = nullptr;
    }
}

// Hands a text to an out pointer; false (and the message) when it cannot be
// allocated.
bool give(FamContext* ctx, char** out, const std::string& s)
{
    // A null out pointer means the caller did not ask for this piece, which counts as success.
    if (!out)
        return true;
    *out = dupOut(ctx, s);
    return *out != nullptr;
}

// Trailing "/" go, keeping one character.
void trimSlashes(std::string& s) { trim(s, '/'); }

// The parsed pieces of a global path.
struct Parsed {
    // On failure parseGlobal leaves row 0 for a local path and row 12 otherwise, so callers can
    // still report a row.
    const ZelFamFsInfo* row = nullptr;
    std::string host, second, third;
    // Set only when the piece is non-empty, so callers never hand out empty strings for missing
    // pieces.
    bool hasSecond = false, hasThird = false;
};

// Splits "prefix@body": the prefix must exactly name a row whose global flag is set, and the body
// is parsed by that row's path format. With a backslash separator, format 1 turns \\srv\share\a\b
// into host "srv", second "share" and third "a\b". Format 2 turns srv:/exp/d into host "srv" and
// second "/exp/d". Only a successful parse stores the found row.
FamRetCode parseGlobal(FamContext* ctx, const char* path, Parsed& out)
{
    std::string p = path;
    // Checked before looking for '@', so a local path containing '@' reports NOT_FOUND rather than
    // a format error; ZelFamExtractPathMB relies on that difference.
    if (isLocalPath(p)) {
        out.row = row(kRowLocal);
        return ZEL_FAM_RC_ERR_NOT_FOUND;
    }
    out.row = row(kRowNone);
    size_t at = p.find('@');
    if (at == std::string::npos) {
        FAM_LOG(ctx, 1, kError, "Bad GlobalPath (%s) format", path);
        return ZEL_FAM_RC_ERR_NO_PATH;
    }
    // Only the text before the first '@' is the prefix, so an '@' inside the body is kept as
    // ordinary text.
    const ZelFamFsInfo* r = rowByName(p.substr(0, at));
    if (!r) {
        FAM_LOG(ctx, 1, kError, "GlobalPath %s is unknow", path);
        return ZEL_FAM_RC_ERR_NO_PATH;
    }
    if (!r->global) {
        FAM_LOG(ctx, 1, kError, "GlobalPath %s (%s) is not supported", path, r->name);
        return ZEL_FAM_RC_ERR_NOT_SUPP;
    }
    char sep = separatorOf(r);
    std::string body = p.substr(at + 1);
    trim(body, sep);
    if (r->pathFormat == 1) {
        auto bad = [&]() {
            FAM_LOG(ctx, 1, kError, "Bad globalPath (%s) format for SMBFS", path);
            return ZEL_FAM_RC_ERR_NO_PATH;
        };
        // The body must open with two separators and carry a separator after the host; a host-only
        // body such as \\srv is refused.
        if (body.size() < 2 || body[0] != sep || body[1] != sep)
            return bad();
        size_t s1 = body.find(sep, 2);
        if (s1 == std::string::npos)
            return bad();
        out.host = body.substr(2, s1 - 2);
        size_t s2 = body.find(sep, s1 + 1);
        // The second piece runs to the next separator or to the end; the third piece is everything
        // after that, inner separators included.
        out.second = body.substr(s1 + 1, s2 == std::string::npos ? std::string::npos : s2 - s1 - 1);
        out.hasSecond = !out.second.empty();
        if (s2 != std::string::npos) {
            out.third = body.substr(s2 + 1);
            out.hasThird = !out.third.empty();
        }
    } else if (r->pathFormat == 2) {
        // The host ends at the first ':'. Any later ':' stays in the second piece, and format 2
        // never fills a third piece.
        size_t colon = body.find(':');
        if (colon == std::string::npos) {
            FAM_LOG(ctx, 1, kError, "Bad GlobalPath (%s) format for NFS", path);
            return ZEL_FAM_RC_ERR_NO_PATH;
        }
        out.host = body.substr(0, colon);
        out.second = body.substr(colon + 1);
        out.hasSecond = !out.second.empty();
    } else {
        FAM_LOG(ctx, 1, kError, "globalPathFormat %d is not supported", static_cast<int>(r->pathFormat));
        return ZEL_FAM_RC_UNDEFINED_ERR;
    }
    out.row = r;
    return ZEL_FAM_RC_OK;
}

// The directory and name of a path whose separator is `sep`: the directory
// runs to the last separator inclusive, the name is the rest.
void splitDirName(const std::string& s, char sep, std::string& dir, std::string& name)
{
    // Example with '/': "/a/b.txt" gives dir "/a/" and name "b.txt"; "b.txt" gives an empty dir.
    size_t last = s.rfind(sep);
    if (last == std::string::npos) {
        dir.clear();
        name = s;
    } else {
        dir = s.substr(0, last + 1);
        name = s.substr(last + 1);
    }
}

} // namespace

// Out-of-range numbers fall back to row 12 instead of indexing past the table.
const ZelFamFsInfo* row(uint32_t number) { return &kTable[number < 13 ? number : kRowNone]; }

// Linear scan with an exact, case-sensitive compare; the first match wins.
const ZelFamFsInfo* rowByName(const std::string& name)
{
    for (const auto& r : kTable)
        if (r.name && name == r.name)
            return &r;
    return nullptr;
}

// Maps a numeric id to a row through fixed lists. Each list is zero-padded to 11 entries and the
// id != 0 test skips the padding, so fsId 0 never matches. Lists are scanned in order. The
// needsRemote list yields its row only when remote is non-zero: for example, 214 with remote 0
// gives row 12, while remote 1 gives the cifs row.
const ZelFamFsInfo* rowOfFsId(int32_t fsId, uint32_t remote)
{
    static const struct {
        uint32_t row;
        bool needsRemote;
        int32_t ids[11];
    } kIds[] = {
        {kRowNfs, false, {103, 104, 218, 242, 325, 411, 506, 507}},
        {kRowCifs, true, {1, 2, 3, 4, 6, 13, 214, 221, 243, 323, 508}},
        {kRowAvidfs, false, {8, 9, 239, 326}},
        {kRowGpfs, false, {16, 241}},
        {5, false, {10, 234, 327}},
        {6, false, {15, 235, 304}},
        {7, false, {12, 328}},
        {kRowLustre, false, {244}},
        {kRowWekafs, false, {245}},
    };
    for (const auto& e : kIds)
        for (int32_t id : e.ids)
            if (id != 0 && id == fsId)
                return (!e.needsRemote || remote) ? row(e.row) : row(kRowNone);
    return row(kRowNone);
}

// A platform value of 1 means '/'; any other value means a backslash.
char separatorOf(const ZelFamFsInfo* r) { return r->platform == 1 ? '/' : '\\'; }

// A backslash must follow the colon, so "C:/x" and "C:" do not count.
bool isDrivePath(const std::string& p) { return p.size() >= 3 && isLetter(p[0]) && p[1] == ':' && p[2] == '\\'; }

// The empty string is not local.
bool isLocalPath(const std::string& p)
{
    return (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') || isDrivePath(p) || (!p.empty() && p[0] == '/');
}

void trim(std::string& s, char sep)
{
    while (s.size() > 1 && s.back() == sep) {
        if (sep == '\\' && s.size() == 3 && s[1] == ':')
            break;
        s.pop_back();
    }
}

char* dupOut(FamContext* ctx, const std::string& s)
{
    // One extra byte holds the terminator, which memcpy copies along with the text. The block
    // comes from the context's allocator and is released with FamMemFree, as clearOut does.
    auto* p = static_cast<char*>(FamMemAlloc(ctx, s.size() + 1));
    if (!p) {
        FAM_LOG(ctx, 1, kError, "Unable to allocate memory (requested size=%d)", static_cast<int>(s.size() + 1));
        return nullptr;
    }
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

} // namespace zelfam

using namespace zelfam;

// ---- the table ----------------------------------------------------------------------

extern "C" ZEL_EXPORT FamRetCode ZelFamGetFsInfoFromFsId(FamContext* ctx, int32_t fsId, uint32_t remote,
                                                         const ZelFamFsInfo** info)
{
    FAM_CHECK_CTX(ctx);
    if (!info)
        return noRowPointer(ctx);
    *info = rowOfFsId(fsId, remote);
    // *info is set even on NOT_FOUND, pointing at the row 12 fallback when no list matched; named
    // rows 5 to 7 succeed too.
    return (*info)->name && (*info)->number != kRowLocal ? ZEL_FAM_RC_OK : ZEL_FAM_RC_ERR_NOT_FOUND;
}

extern "C" ZEL_EXPORT FamRetCode ZelFamGetFsInfoFromFsType(FamContext* ctx, int32_t fsType,
                                                           const ZelFamFsInfo** info)
{
    FAM_CHECK_CTX(ctx);
    if (!info)
        return noRowPointer(ctx);
    // Numbers 0 to 11 are accepted, row 0 included; 12 is the fallback itself and answers
    // NOT_FOUND.
    if (fsType < 0 || fsType > 11) {
        *info = row(kRowNone);
        return ZEL_FAM_RC_ERR_NOT_FOUND;
    }
    *info = row(static_cast<uint32_t>(fsType));
    return ZEL_FAM_RC_OK;
}

extern "C" ZEL_EXPORT FamRetCode ZelFamGetFsInfoFromFsTypeNameMB(FamContext* ctx, const char* name,
                                                                 const ZelFamFsInfo** info)
{
    FAM_CHECK_CTX(ctx);
    if (!info || !name)
        return noRowPointer(ctx);
    const ZelFamFsInfo* r = rowByName(name);
    *info = r ? r : row(kRowNone);
    return r ? ZEL_FAM_RC_OK : ZEL_FAM_RC_ERR_NOT_FOUND;
}

extern "C" ZEL_EXPORT FamRetCode ZelFamGetFsInfoFromSharedFsType(FamContext* ctx, uint32_t subType,
                                                                 const ZelFamFsInfo** info)
{
    FAM_CHECK_CTX(ctx);
    if (!info)
        return noRowPointer(ctx);
    for (const auto& r : kTable) {
        // The first row in table order with class 8 and the given subtype wins.
        if (r.fsClass == 8 && r.subType == subType) {
            *info = &r;
            return ZEL_FAM_RC_OK;
        }
    }
    *info = row(kRowNone);
    return ZEL_FAM_RC_ERR_NOT_FOUND;
}

// ---- global paths -----------------------------------------------------------------------

extern "C" ZEL_EXPORT FamRetCode ZelFamGetGlobalInfoFromGlobalPathMB(FamContext* ctx, const char* globalPath,
                                                                     char** host, char** second, char** third,
                                                                     const ZelFamFsInfo** info)
{
    FAM_CHECK_CTX(ctx);
    // Only the host output is mandatory; second, third and info may be null.
    if (!host) {
        FAM_LOG(ctx, 1, kError, "hostName can not be NULL");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    *host = nullptr;
    if (second)
        *second = nullptr;
    if (third)
        *third = nullptr;
    setRow(info, kRowNone);
    if (!globalPath || !*globalPath) {
        FAM_LOG(ctx, 1, kError, "GlobalPath cannot be NULL");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    Parsed p;
    FamRetCode rc = parseGlobal(ctx, globalPath, p);
    // The row from the parse is reported even when parsing failed: 0 for a local path, 12
    // otherwise.
    if (info)
        *info = p.row;
    if (rc != ZEL_FAM_RC_OK)
        return rc;
    // Pieces that are absent stay null. If any allocation fails, all three outputs are freed, so
    // the caller gets either everything or nothing.
    if (!give(ctx, host, p.host) || (p.hasSecond && !give(ctx, second, p.second)) ||
        (p.hasThird && !give(ctx, third, p.third))) {
        clearOut(ctx, host);
        clearOut(ctx, second);
        clearOut(ctx, third);
        return ZEL_FAM_RC_ERR_MEM;
    }
    return ZEL_FAM_RC_OK;
}

extern "C" ZEL_EXPORT FamRetCode ZelFamGetArchivePathFromGlobalPathMB(FamContext* ctx, const char* globalPath,
                                                                      char** archivePath, uint32_t* localSepId,
                                                                      const ZelFamFsInfo** info)
{
    FAM_CHECK_CTX(ctx);
    setRow(info, kRowNone);
    if (!globalPath || !*globalPath) {
        FAM_LOG(ctx, 1, kError, "GlobalPath cannot be NULL");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    if (!archivePath) {
        FAM_LOG(ctx, 1, kError, "ArchivePath cannot be NULL");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    *archivePath = nullptr;
    if (!localSepId) {
        FAM_LOG(ctx, 1, kError, "LocalSepID cannot be NULL");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    *localSepId = 0;
    std::string g = globalPath;
    size_t at = g.find('@');
    if (at == std::string::npos) {
        FAM_LOG(ctx, 1, kError, "Bad GlobalPath (%s) format", globalPath);
        return ZEL_FAM_RC_ERR_NO_PATH;
    }
    std::string out;
    std::string prefix = g.substr(0, at);
    // A known prefix forms "/host/name" plus the pieces. For a format-2 row named n,
    // "n@srv:/exp/d" becomes "/srv/n/exp/d".
    if (const ZelFamFsInfo* r = rowByName(prefix)) {
        Parsed p;
        FamRetCode rc = parseGlobal(ctx, globalPath, p);
        if (rc != ZEL_FAM_RC_OK) {
            FAM_LOG(ctx, 1, kError, "ZelFamGetGlobalInfoFromGlobalPathMB failed on %s, FamRet=%#x", globalPath, rc);
            if (info)
                *info = p.row;
            return rc;
        }
        // Only the third piece has its backslashes turned into '/'; the second piece is copied as
        // it is.
        if (r->platform != 1)
            for (char& c : p.third)
                if (c == '\\')
                    c = '/';
        // For gpfs and wekafs the name comes first ("/gpfs/host"); all other rows put the host
        // first.
        if (r->number == kRowGpfs || r->number == kRowWekafs)
            out = "/" + std::string(r->name) + "/" + p.host;
        else
            out = "/" + p.host + "/" + r->name;
        for (const std::string* part : {&p.second, &p.third}) {
            if (part->empty())
                continue;
            // A '/' is added only when the piece lacks one, so no slash is doubled.
            if ((*part)[0] != '/')
                out += '/';
            out += *part;
        }
        setRow(info, r->number);
    } else {
        // "host@" and a path of that machine.
        std::string rest = g.substr(at + 1);
        // Here the prefix is a host name, and the rest must be a drive path or start with '/'. An
        // empty host is refused.
        if (prefix.empty() || !(isDrivePath(rest) || (!rest.empty() && rest[0] == '/'))) {
            // A local share path (two backslashes) is refused too: its archive
            // path would lose the server's first letter and never convert back.
            FAM_LOG(ctx, 1, kError, "Invalid GlobalPath (%s)", globalPath);
            return ZEL_FAM_RC_ERR_NO_PATH;
        }
        // For example, "pc@/home/u" becomes "/pc/Unix-MacOS/home/u", and "pc@c:\dir\f" becomes
        // "/pc/Windows/C/dir/f" with the drive letter uppercased.
        if (rest[0] == '/') {
            *localSepId = 1;
            out = "/" + prefix + "/" + kUnix + rest;
        } else {
            *localSepId = 2;
            std::string tail = rest.substr(3);
            for (char& c : tail)
                if (c == '\\')
                    c = '/';
            out = "/" + prefix + "/" + kWindows + "/" +
                  static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0]))) + "/" + tail;
        }
        setRow(info, kRowLocal);
    }
    // Removes trailing '/', so "pc@C:\" ends as "/pc/Windows/C".
    trimSlashes(out);
    // On allocation failure the separator id is reset, so no partial result is reported.
    if (!give(ctx, archivePath, out)) {
        *localSepId = 0;
        return ZEL_FAM_RC_ERR_MEM;
    }
    return ZEL_FAM_RC_OK;
}

extern "C" ZEL_EXPORT FamRetCode ZelFamGetGlobalPathFromArchivePathMB(FamContext* ctx, const char* archivePath,
                                                                      char** globalPath, char** hostName,
                                                                      uint32_t* localSepId,
                                                                      const ZelFamFsInfo** info)
{
    FAM_CHECK_CTX(ctx);
    // All outputs are reset before validation, so every error return leaves nulls, 0 and row 12.
    setRow(info, kRowNone);
    if (!globalPath) {
        FAM_LOG(ctx, 1, kError, "GlobalPath cannot be NULL");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    *globalPath = nullptr;
    if (!hostName) {
        FAM_LOG(ctx, 1, kError, "HostName cannot be NULL");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    *hostName = nullptr;
    if (!localSepId) {
        FAM_LOG(ctx, 1, kError, "LocalSepID cannot be NULL");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    *localSepId = 0;
    if (!archivePath || !*archivePath) {
        FAM_LOG(ctx, 1, kError, "PathArchive cannot be NULL");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    std::string a = archivePath;
    // A relative archive path is refused without a log message.
    if (a[0] != '/')
        return ZEL_FAM_RC_ERR_PARAM;
    trimSlashes(a);
    // At least two components are needed: first, second, and a remainder that is either empty or
    // starts with '/'.
    size_t s2 = a.find('/', 1);
    if (s2 == std::string::npos)
        return ZEL_FAM_RC_ERR_NO_PATH;
    std::string first = a.substr(1, s2 - 1);
    size_t s3 = a.find('/', s2 + 1);
    std::string second = a.substr(s2 + 1, s3 == std::string::npos ? std::string::npos : s3 - s2 - 1);
    std::string remainder = s3 == std::string::npos ? std::string() : a.substr(s3);
    // The second component is tried as a file-system name first (the "/host/name" layout), then
    // the first component (the "/gpfs/host" layout); otherwise the second must be a local-platform
    // word.
    const ZelFamFsInfo* r = rowByName(second);
    std::string host;
    uint32_t sepId = 0;
    if (r) {
        host = first;
    } else if ((r = rowByName(first))) {
        host = second;
    } else {
        host = first;
        if (strcasecmp(second.c_str(), kUnix) == 0)
            sepId = 1;
        else if (strcasecmp(second.c_str(), kWindows) == 0)
            sepId = 2;
        else
            return ZEL_FAM_RC_ERR_NO_PATH;
    }
    std::string out;
    if (r) {
        if (!r->global)
            return ZEL_FAM_RC_ERR_NO_PATH;
        char sep = separatorOf(r);
        if (r->pathFormat == 2) {
            // For example, "/srv/n/exp/d" for a format-2 row n becomes "n@srv:/exp/d"; an empty
            // remainder yields "n@srv:/".
            out = std::string(r->name) + "@" + host + ":" + (remainder.empty() ? "/" : remainder);
        } else {
            std::string tail = remainder;
            for (char& c : tail)
                if (c == '/')
                    c = sep;
            // With separator backslash, "/srv/n/share/a" becomes n@\\srv\share\a.
            out = std::string(r->name) + "@" + sep + sep + host + tail;
        }
    } else if (sepId == 1) {
        out = remainder.empty() ? "/" : remainder;
    } else {
        // The first remainder component must be a single drive letter: "/pc/Windows/c/dir/f" gives
        // C:\dir\f, and "/pc/Windows/c" gives C:\.
        if (remainder.empty())
            return ZEL_FAM_RC_ERR_NO_PATH;
        size_t e = remainder.find('/', 1);
        std::string letter = remainder.substr(1, e == std::string::npos ? std::string::npos : e - 1);
        if (letter.size() != 1)
            return ZEL_FAM_RC_ERR_NO_PATH;
        std::string tail = e == std::string::npos ? std::string() : remainder.substr(e + 1);
        for (char& c : tail)
            if (c == '/')
                c = '\\';
        out = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])))) + ":\\" + tail;
    }
    // If only the host copy fails, the global path already handed out is freed; the separator id
    // and row are stored only after both copies succeed.
    if (!give(ctx, globalPath, out) || !give(ctx, hostName, host)) {
        clearOut(ctx, globalPath);
        return ZEL_FAM_RC_ERR_MEM;
    }
    *localSepId = sepId;
    setRow(info, r ? r->number : kRowLocal);
    return ZEL_FAM_RC_OK;
}

// ---- the splitter and the absolute-path tests ----------------------------------------------

extern "C" ZEL_EXPORT FamRetCode ZelFamExtractPathMB(FamContext* ctx, const char* path, char** retPath,
                                                     uint32_t parts)
{
    FAM_CHECK_CTX(ctx);
    if (!path || !*path) {
        FAM_LOG(ctx, 1, kError, "GlobalPath cannot be NULL");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    if (!retPath) {
        FAM_LOG(ctx, 1, kError, "RetPath cannot be NULL");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    *retPath = nullptr;
    std::string p = path;
    std::string root, dir, name;
    bool local = true;
    // Parts is a bit mask: 1 root, 2 directory, 4 name, 8 extension, concatenated in that order.
    // For example, C:\a\b.txt with parts 6 gives \a\b.
    if (p.find('@') != std::string::npos) {
        // A local path holding "@" parses as 5 and is split below.
        Parsed g;
        FamRetCode rc = parseGlobal(ctx, path, g);
        if (rc == ZEL_FAM_RC_OK) {
            local = false;
            if (g.row->pathFormat == 1) {
                root = "\\\\" + g.host + "\\" + g.second;
                if (g.hasThird) {
                    size_t last = g.third.rfind('\\');
                    if (last == std::string::npos) {
                        dir = "\\" + g.third + "\\";
                    } else {
                        dir = "\\" + g.third.substr(0, last + 1);
                        name = g.third.substr(last + 1);
                    }
                }
            } else if (g.row->pathFormat == 2) {
                // A format-2 path has no root; its second piece is split on the row's separator.
                splitDirName(g.second, separatorOf(g.row), dir, name);
            } else {
                // An unparseable format, or any parse error other than a local path, still returns
                // OK with an empty result; parseGlobal has already logged the error.
                return give(ctx, retPath, "") ? ZEL_FAM_RC_OK : ZEL_FAM_RC_ERR_MEM;
            }
        } else if (rc != ZEL_FAM_RC_ERR_NOT_FOUND) {
            return give(ctx, retPath, "") ? ZEL_FAM_RC_OK : ZEL_FAM_RC_ERR_MEM;
        }
    }
    if (local) {
        // The root of a share path is \\server\share; with no separator after the share name, the
        // whole text is the root.
        if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') {
            size_t s1 = p.find('\\', 2);
            size_t s2 = s1 == std::string::npos ? s1 : p.find('\\', s1 + 1);
            if (s2 == std::string::npos) {
                root = p;
            } else {
                root = p.substr(0, s2);
                splitDirName(p.substr(s2), '\\', dir, name);
            }
        } else if (p.size() >= 2 && isLetter(p[0]) && p[1] == ':') {
            // The root is just the drive letter and colon; the backslash after them starts the
            // directory.
            root = p.substr(0, 2);
            splitDirName(p.substr(2), '\\', dir, name);
        } else if (p[0] == '/') {
            // A single '/' component is treated as a directory: "/abc" gives dir "/abc" and an
            // empty name.
            if (p.find('/', 1) == std::string::npos)
                dir = p;
            else
                splitDirName(p, '/', dir, name);
        } else {
            // A relative path is all name, so only its extension is split off.
            name = p;
        }
    }
    std::string ext;
    // The extension starts at the last dot and keeps it: "a.tar.gz" gives name "a.tar" and ext
    // ".gz", while ".profile" gives an empty name.
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
        ext = name.substr(dot);
        name.resize(dot);
    }
    std::string out;
    if (parts & 1)
        out += root;
    if (parts & 2)
        out += dir;
    if (parts & 4)
        out += name;
    if (parts & 8)
        out += ext;
    return give(ctx, retPath, out) ? ZEL_FAM_RC_OK : ZEL_FAM_RC_ERR_MEM;
}

namespace {

// Shared argument check of both tests; OK means path is non-empty and result is writable, so the
// callers may read path[0].
FamRetCode absTest(FamContext* ctx, const char* path, uint32_t* result)
{
    if (!path || !*path) {
        FAM_LOG(ctx, 1, kError, "path cannot be NULL");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    if (!result) {
        FAM_LOG(ctx, 1, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    return ZEL_FAM_RC_OK;
}

} // namespace

extern "C" ZEL_EXPORT FamRetCode ZelFamIsAbsPathUnixMB(FamContext* ctx, const char* path, uint32_t* result)
{
    FAM_CHECK_CTX(ctx);
    FamRetCode rc = absTest(ctx, path, result);
    if (rc == ZEL_FAM_RC_OK)
        *result = path[0] == '/' ? 1 : 0;
    return rc;
}

extern "C" ZEL_EXPORT FamRetCode ZelFamIsAbsPathWindowsMB(FamContext* ctx, const char* path, uint32_t* result)
{
    FAM_CHECK_CTX(ctx);
    FamRetCode rc = absTest(ctx, path, result);
    if (rc == ZEL_FAM_RC_OK) {
        // A leading double backslash or a drive letter, colon and backslash counts as absolute;
        // "C:foo" and "/x" do not.
        size_t n = std::strlen(path);
        *result = n >= 2 && ((path[0] == '\\' && path[1] == '\\') ||
                             (n >= 3 && isLetter(path[0]) && path[1] == ':' && path[2] == '\\'))
                      ? 1
                      : 0;
    }
    return rc;
}
