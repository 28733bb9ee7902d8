// Global paths of the volumes this machine has mounted: from a local path
// to its global path (and the pieces of it), and from a global path to the
// local path that reaches it.
#include <cstring>
#include <string>

#include "zelfam_paths_internal.h"

// Maps between a local path on this machine and a global path of the form name@volume, using the
// mount information of the volume that holds the path. Both local-to-global functions share
// commonSteps, which looks up the mount, picks the file-system row and splits off the part below
// the mount point, while TrimmedPath keeps trailing backslashes out of the caller's buffer for the
// call. ZelFamGetLocalPathFromGlobalPathMB reads the row name before the '@', then either looks up
// a UNC path directly or uses walkVolumes to choose the mounted volume whose export covers the
// most of the remote path, and confirms the result with a stat. All mount queries go through
// gMountSeam, and every returned string comes from FamMemAlloc.
#define FAM_SRC "ZELFAM/Src/zelfam_mounts"

namespace zelfam {

// The two mount queries this file makes; every lookup reads them from here, so assigning other
// functions redirects all of them.
MountSeam gMountSeam = {FamGetMountInfoMB, FamListMountedVolumesMB};

} // namespace zelfam

using namespace zelfam;

namespace {

bool startsWithNoCase(const std::string& s, const std::string& prefix)
{
    // ASCII case folding only: adding 32 maps 'A'..'Z' onto 'a'..'z', all other bytes compare as
    // they are.
    if (s.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a + 32);
        if (b >= 'A' && b <= 'Z')
            b = static_cast<char>(b + 32);
        if (a != b)
            return false;
    }
    return true;
}

// A path without its long-form prefix: \\?\X: as X:, \\?\UNC\ as \\.
std::string shortForm(const std::string& p)
{
    if (p.compare(0, 8, "\\\\?\\UNC\\") == 0)
        return "\\\\" + p.substr(8);
    if (p.compare(0, 4, "\\\\?\\") == 0 && p.size() >= 6 && p[5] == ':')
        return p.substr(4);
    return p;
}

// The drive form of an absolute Linux path, in the context's UTF-8.
FamRetCode driveForm(FamContext* ctx, const char* path, std::string& out)
{
    // Goes through UTF-16 because famDriveFormOf works on wide strings.
    char16_t* wide = nullptr;
    FamRetCode rc = famToUtf16(ctx, path, &wide);
    if (rc != ZEL_FAM_RC_OK)
        return rc;
    std::u16string drivePath;
    rc = famDriveFormOf(ctx, wide, drivePath);
    famFree(ctx, wide);
    if (rc != ZEL_FAM_RC_OK)
        return rc;
    char* narrow = nullptr;
    rc = famToUtf8(ctx, drivePath.c_str(), &narrow);
    if (rc != ZEL_FAM_RC_OK)
        return rc;
    out = narrow;
    famFree(ctx, narrow);
    return ZEL_FAM_RC_OK;
}

void replaceAll(std::string& s, char from, char to)
{
    for (char& c : s)
        if (c == from)
            c = to;
}

// The caller's local path with its trailing backslashes cut off for the
// time of the call; the cut characters come back when the object goes.
class TrimmedPath {
public:
    // Writes a NUL into the caller's buffer where the trimmed text ends and keeps the overwritten
    // character; copying is deleted so exactly one destructor puts it back.
    explicit TrimmedPath(char* p) : p_(p), len_(std::strlen(p))
    {
        std::string s = p;
        trim(s, '\\');
        cut_ = s.size();
        if (cut_ < len_) {
            saved_ = p_[cut_];
            p_[cut_] = 0;
        }
    }
    ~TrimmedPath()
    {
        if (cut_ < len_)
            p_[cut_] = saved_;
    }
    TrimmedPath(const TrimmedPath&) = delete;
    TrimmedPath& operator=(const TrimmedPath&) = delete;

private:
    char* p_;
    size_t len_;
    size_t cut_;
    char saved_ = 0;
};

// What the common first steps learn about a local path.
struct LocalInfo {
    const ZelFamFsInfo* row = nullptr;
    std::string volume;
    std::string mountPoint; // trimmed
    std::string relative;
    bool hasRelative = false;
    // The caller decides whether a pending code ends its work or only accompanies filled results.
    FamRetCode pending = ZEL_FAM_RC_OK; // 5 or 10 from the row lookup
};

// The mount information of a local path (already trimmed), its row, its
// mount point and the relative path below it. A result of 5 from the mount
// lookup (and 18 when `notReadyIsMissing`) ends the caller's work with 5.
FamRetCode commonSteps(FamContext* ctx, const char* localPath, bool notReadyIsMissing, LocalInfo& out)
{
    char *volume = nullptr, *mountPoint = nullptr;
    uint32_t remote = 0, fsType = 0;
    // Both outputs are freed on every failure before the code is examined.
    FamRetCode rc = gMountSeam.getMountInfo(ctx, localPath, &volume, &mountPoint, &remote, &fsType);
    if (rc != ZEL_FAM_RC_OK) {
        FamMemFree(ctx, volume);
        FamMemFree(ctx, mountPoint);
        // These codes end the caller's work without a log line.
        if (rc == ZEL_FAM_RC_ERR_NOT_FOUND || (notReadyIsMissing && rc == ZEL_FAM_RC_ERR_NOT_READY))
            return ZEL_FAM_RC_ERR_NOT_FOUND;
        FAM_LOG(ctx, 1, kError, "FamGetMountInfoMB for Path %s return %#x", localPath, rc);
        return rc;
    }
    out.volume = volume ? volume : "";
    std::string mp = mountPoint ? mountPoint : "";
    FamMemFree(ctx, volume);
    FamMemFree(ctx, mountPoint);

    const ZelFamFsInfo* r = rowOfFsId(static_cast<int32_t>(fsType), remote);
    // An unknown file system falls back to the local row with NOT_FOUND pending, a row without a
    // global form keeps its row with NOT_SUPP pending; the path split below runs in both cases.
    if (r->number == kRowNone) {
        r = row(kRowLocal);
        out.pending = ZEL_FAM_RC_ERR_NOT_FOUND;
    } else if (!r->global) {
        out.pending = ZEL_FAM_RC_ERR_NOT_SUPP;
    }
    out.row = r;

    // out.mountPoint keeps the trimmed form, while a comparison copy that still ends in a
    // backslash, such as C:\, is compared as C:, so C:\a splits into the relative part a.
    trim(mp, '\\');
    out.mountPoint = mp;
    if (!mp.empty() && mp.back() == '\\')
        mp.pop_back();
    // Both without the long form: a \\?\UNC\ path is on the share \\srv\share
    // and a \\?\X: path on the drive X:. An absolute Linux path is compared
    // in the drive form its mount point was found with.
    std::string lp;
    if (localPath[0] == '/') {
        rc = driveForm(ctx, localPath, lp);
        if (rc != ZEL_FAM_RC_OK)
            return rc;
    } else {
        lp = shortForm(localPath);
    }
    std::string m = shortForm(mp);
    if (m.size() > lp.size()) {
        FAM_LOG(ctx, 1, kError, "Inconsitency MountPoint size (%d,%s) is bigger than LocalPath (%d,%s)",
                static_cast<int>(mp.size()), mp.c_str(), static_cast<int>(std::strlen(localPath)), localPath);
        return ZEL_FAM_RC_UNDEFINED_ERR;
    }
    bool same = lp.size() == m.size();
    // The mount point must prefix the local path case-insensitively and be followed by a backslash
    // or the end: with mount \\srv\share, \\srv\share\a\b gives relative a\b, \\srv\share gives
    // none and \\srv\shares fails.
    if (!startsWithNoCase(lp, m) || (!same && lp[m.size()] != '\\')) {
        FAM_LOG(ctx, 1, kError, "Inconsitency suite of path is not a separator (%c), MountPoint (%s), LocalPath (%s)",
                same ? ' ' : lp[m.size()], mp.c_str(), localPath);
        return ZEL_FAM_RC_UNDEFINED_ERR;
    }
    if (!same) {
        out.relative = lp.substr(m.size() + 1);
        // A local path that is the mount point plus only a separator leaves relative empty and
        // hasRelative false.
        out.hasRelative = !out.relative.empty();
    }
    return ZEL_FAM_RC_OK;
}

FamRetCode badVolume(FamContext* ctx, const std::string& volume, const char* kind)
{
    FAM_LOG(ctx, 1, kError, "Bad Mountedvolume (%s) for %s", volume.c_str(), kind);
    return ZEL_FAM_RC_UNDEFINED_ERR;
}

FamRetCode notSupported(FamContext* ctx, const ZelFamFsInfo* r)
{
    FAM_LOG(ctx, 1, kError, "fsType %d is not supported", static_cast<int>(r->number));
    return ZEL_FAM_RC_UNDEFINED_ERR;
}

bool giveText(FamContext* ctx, char** out, const std::string& s)
{
    *out = static_cast<char*>(FamMemAlloc(ctx, s.size() + 1));
    if (!*out) {
        FAM_LOG(ctx, 1, kError, "Unable to allocate %d", static_cast<int>(s.size() + 1));
        return false;
    }
    std::memcpy(*out, s.c_str(), s.size() + 1);
    return true;
}

void release(FamContext* ctx, ZelFamGlobalPathInfoDetail* d)
{
    // Each field is nulled after its free, so the struct holds no dangling pointer afterwards.
    for (char** p : {&d->volume, &d->mountPoint, &d->host, &d->remotePath, &d->relativePath}) {
        FamMemFree(ctx, *p);
        *p = nullptr;
    }
}

} // namespace

extern "C" ZEL_EXPORT FamRetCode ZelFamGetGlobalPathFromLocalPathMB(FamContext* ctx, char* localPath,
                                                                    char** globalPath, const ZelFamFsInfo** info)
{
    FAM_CHECK_CTX(ctx);
    if (!globalPath) {
        FAM_LOG(ctx, 1, kError, "globalPath can not be NULL");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    *globalPath = nullptr;
    // info starts as the kRowNone row and is replaced by the looked-up row even when the call then
    // fails or returns a pending code.
    if (info)
        *info = row(kRowNone);
    if (!localPath || !*localPath) {
        FAM_LOG(ctx, 1, kError, "localPath can not be NULL");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    // Trailing backslashes stay hidden from every step until the function returns.
    TrimmedPath trimmed(localPath);
    LocalInfo li;
    FamRetCode rc = commonSteps(ctx, localPath, false, li);
    if (info && li.row)
        *info = li.row;
    if (rc != ZEL_FAM_RC_OK)
        return rc;
    // A pending NOT_FOUND or NOT_SUPP ends here with info set and no global path.
    if (li.pending != ZEL_FAM_RC_OK)
        return li.pending;
    const ZelFamFsInfo* r = li.row;
    std::string rel = li.relative;
    // Rows whose platform is 1 get '/' separators in the relative part.
    if (r->platform == 1)
        replaceAll(rel, '\\', '/');
    std::string vol = li.volume;
    std::string name = r->name;
    std::string out;
    switch (r->number) {
    case kRowNfs:
    case kRowLustre: {
        // The result is the row name, '@', the volume and, when there is a relative part, '/' and
        // that part; a volume without a colon is rejected.
        if (vol.find(':') == std::string::npos)
            return badVolume(ctx, vol, r->number == kRowNfs ? "NFS" : "Lustre");
        trim(vol, '/');
        if (li.hasRelative && vol.size() > 1 && vol.back() == '/')
            vol.pop_back();
        if (r->number == kRowLustre) {
            // Only the first node of the comma list before the colon is kept: n1,n2:/fs becomes
            // n1:/fs.
            size_t colon = vol.find(':');
            std::string nodes = vol.substr(0, colon);
            size_t comma = nodes.find(',');
            vol = nodes.substr(0, comma) + vol.substr(colon);
        }
        out = name + "@" + vol;
        if (li.hasRelative)
            out += "/" + rel;
        break;
    }
    case kRowCifs:
    case kRowAvidfs: {
        size_t colon = vol.find(':');
        if (r->number == kRowCifs) {
            if (colon == std::string::npos)
                return badVolume(ctx, vol, "SMBFS");
            // The first colon separates server and share, so srv:share becomes \\srv\share after
            // the row name and '@'.
            vol[colon] = '\\';
            trim(vol, '\\');
            if (li.hasRelative && vol.size() > 1 && vol.back() == '\\')
                vol.pop_back();
        } else if (colon != std::string::npos) {
            vol[colon] = '\\';
        } else if (!li.hasRelative) {
            return badVolume(ctx, vol, "AVIDFS");
        }
        out = name + "@\\\\" + vol;
        if (li.hasRelative)
            out += "\\" + rel;
        break;
    }
    case kRowGpfs:
    case kRowWekafs:
        // The relative part always follows ':/', even when empty, which leaves the string ending
        // in ':/'.
        out = name + "@" + vol + ":/" + rel;
        break;
    default:
        return notSupported(ctx, r);
    }
    return giveText(ctx, globalPath, out) ? ZEL_FAM_RC_OK : ZEL_FAM_RC_ERR_MEM;
}

extern "C" ZEL_EXPORT FamRetCode ZelFamReleaseGlobalPathInfoDetail(FamContext* ctx, ZelFamGlobalPathInfoDetail* detail)
{
    FAM_CHECK_CTX(ctx);
    if (!detail) {
        FAM_LOG(ctx, 1, kError, "pGlobalPathInfoDetail can not be NULL");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    release(ctx, detail);
    return ZEL_FAM_RC_OK;
}

extern "C" ZEL_EXPORT FamRetCode ZelFamGetGlobalPathInfoDetailFromLocalPathMB(FamContext* ctx, char* localPath,
                                                                              ZelFamGlobalPathInfoDetail* detail,
                                                                              const ZelFamFsInfo** info)
{
    FAM_CHECK_CTX(ctx);
    if (!detail) {
        FAM_LOG(ctx, 1, kError, "pGlobalPathInfoDetail can not be NULL");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    *detail = ZelFamGlobalPathInfoDetail{nullptr, nullptr, nullptr, nullptr, nullptr};
    if (info)
        *info = row(kRowNone);
    if (!localPath || !*localPath) {
        FAM_LOG(ctx, 1, kError, "localPath can not be NULL");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    TrimmedPath trimmed(localPath);
    LocalInfo li;
    // Here a volume that is not ready also counts as missing.
    FamRetCode rc = commonSteps(ctx, localPath, true, li);
    if (info && li.row)
        *info = li.row;
    if (rc != ZEL_FAM_RC_OK)
        return rc;
    // A pending code still fills the details by the local row's rules and is returned at the end
    // instead of OK.
    const ZelFamFsInfo* r = li.pending != ZEL_FAM_RC_OK ? row(kRowLocal) : li.row;
    std::string vol = li.volume, host, remote, rel = li.relative;
    bool hasRemote = true, hasRelative = li.hasRelative;
    switch (r->number) {
    case kRowLocal:
        trim(vol, '\\');
        hasRemote = false;
        break;
    case kRowNfs:
    case kRowLustre: {
        size_t colon = vol.find(':');
        if (colon == std::string::npos)
            return badVolume(ctx, vol, r->number == kRowNfs ? "NFS" : "Lustre");
        // Split at the first colon: the remote part follows it, trimmed of '/' with backslashes
        // turned to '/'; for n1,n2:/fs the host is n1,n2 for NFS and n1 for Lustre; the volume is
        // then rebuilt from host and remote.
        remote = vol.substr(colon + 1);
        trim(remote, '/');
        replaceAll(remote, '\\', '/');
        host = vol.substr(0, colon);
        if (r->number == kRowLustre)
            host = host.substr(0, host.find(','));
        vol = host + ":" + remote;
        break;
    }
    case kRowCifs: {
        size_t colon = vol.find(':');
        if (colon == std::string::npos)
            return badVolume(ctx, vol, "SMBFS");
        trim(vol, '\\');
        host = vol.substr(0, colon);
        remote = vol.substr(colon + 1);
        break;
    }
    case kRowAvidfs: {
        size_t colon = vol.find(':');
        if (colon != std::string::npos) {
            host = vol.substr(0, colon);
            remote = vol.substr(colon + 1);
        } else {
            host = vol;
            // Without a colon the share is the first element of the relative path: relative
            // share\a\b gives remote share and relative a\b, while relative share leaves no
            // relative part.
            size_t bs = rel.find('\\');
            remote = rel.substr(0, bs);
            rel = bs == std::string::npos ? std::string() : rel.substr(bs + 1);
            hasRelative = !rel.empty();
        }
        break;
    }
    case kRowGpfs:
    case kRowWekafs:
        host = vol;
        hasRemote = false;
        break;
    default:
        return notSupported(ctx, r);
    }
    // Fields are allocated in order and the chain stops at the first failure; host is skipped for
    // the local row, remote and relative when absent, and a failure frees what was already given.
    bool ok = giveText(ctx, &detail->volume, vol) && giveText(ctx, &detail->mountPoint, li.mountPoint) &&
              (r->number == kRowLocal || giveText(ctx, &detail->host, host)) &&
              (!hasRemote || giveText(ctx, &detail->remotePath, remote)) &&
              (!hasRelative || giveText(ctx, &detail->relativePath, rel));
    if (!ok) {
        release(ctx, detail);
        return ZEL_FAM_RC_ERR_MEM;
    }
    // OK, or the pending NOT_FOUND or NOT_SUPP with the details filled.
    return li.pending;
}

namespace {

// The winning volume of a walk over the mounted volumes.
struct Winner {
    bool found = false;
    // Length of the remote path left below the export; for GPFS and WEKAFS only 1 or 0, marking
    // whether a remote part exists.
    size_t remainder = 0;
    std::string mountPoint;
};

// Length of the remote path left after `exportPath` and its "/"; false when
// the export does not lead the remote path.
bool exportCovers(const std::string& exportPath, const std::string& remote, size_t* remainder)
{
    // A root export covers everything; the remainder drops one leading '/'.
    if (exportPath == "/") {
        *remainder = remote.empty() ? 0 : remote.size() - (remote[0] == '/' ? 1 : 0);
        return true;
    }
    // E.g. export /exp with remote /exp/a/b gives remainder 3 (a/b), remote /exp gives 0, and
    // /export2 fails because '2' follows the prefix instead of '/'.
    if (remote.compare(0, exportPath.size(), exportPath) != 0)
        return false;
    if (remote.size() == exportPath.size()) {
        *remainder = 0;
        return true;
    }
    if (remote[exportPath.size()] != '/')
        return false;
    *remainder = remote.size() - exportPath.size() - 1;
    return true;
}

// True when the elements of `tail` (separated by "/" or by the backslash,
// which is a separator of the local path it becomes) lead above where the
// tail starts: a ".." with no element of its own before it.
bool climbsOut(const std::string& tail)
{
    int64_t depth = 0;
    size_t start = 0;
    // The <= bound also visits the empty element after a trailing separator; empty and '.'
    // elements leave the depth alone, so a/../.. climbs out while a/b/.. does not.
    while (start <= tail.size()) {
        size_t end = tail.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = tail.size();
        const std::string element = tail.substr(start, end - start);
        if (element == "..") {
            if (--depth < 0)
                return true;
        } else if (!element.empty() && element != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return false;
}

bool hostInNodes(const std::string& nodes, const std::string& host)
{
    size_t start = 0;
    for (;;) {
        size_t comma = nodes.find(',', start);
        // Exact match against each comma-separated node: nodes n1,n2 hold n2 but not n.
        if (nodes.compare(start, comma == std::string::npos ? std::string::npos : comma - start, host) == 0)
            return true;
        if (comma == std::string::npos)
            return false;
        start = comma + 1;
    }
}

FamRetCode walkVolumes(FamContext* ctx, const ZelFamFsInfo* r, const std::string& host, const std::string& remote,
                       bool hasRemote, Winner& w)
{
    uint32_t count = 0;
    FamMountedVolume* list = nullptr;
    FamRetCode rc = gMountSeam.listMountedVolumes(ctx, &count, &list);
    if (rc != ZEL_FAM_RC_OK)
        return rc;
    for (uint32_t i = 0; i < count; ++i) {
        const FamMountedVolume& v = list[i];
        // Volumes without a volume or mount point, or whose fsType and remote flag map to another
        // row, are skipped.
        if (!v.volume || !v.mountPoint || rowOfFsId(static_cast<int32_t>(v.fsType), v.remote) != r)
            continue;
        std::string vol = static_cast<const char*>(v.volume);
        size_t remainder = 0;
        if (r->number == kRowGpfs || r->number == kRowWekafs) {
            // The whole remote path goes below the mount point.
            if (vol != host || (hasRemote && climbsOut(remote)))
                continue;
            remainder = hasRemote ? 1 : 0;
        } else {
            size_t colon = vol.find(':');
            if (colon == std::string::npos)
                continue;
            std::string vhost = vol.substr(0, colon);
            // NFS needs the exact host; Lustre accepts the host anywhere in the volume's node
            // list.
            if (r->number == kRowNfs ? vhost != host : !hostInNodes(vhost, host))
                continue;
            std::string exp = vol.substr(colon + 1);
            trim(exp, '/');
            if (!exportCovers(exp, hasRemote ? remote : std::string(), &remainder))
                continue;
            // What goes below the mount point must stay below it: a ".." that
            // leads out of the export names a file this volume does not hold.
            if (remainder != 0 && climbsOut(remote.substr(remote.size() - remainder)))
                continue;
        }
        // The smallest remainder wins, meaning the export that covers the most of the remote path:
        // with remote /a/b/c, exports /a (remainder 3) and /a/b (remainder 1), /a/b wins.
        if (!w.found || remainder < w.remainder) {
            w.found = true;
            w.remainder = remainder;
            w.mountPoint = static_cast<const char*>(v.mountPoint);
        }
        // An exact export match cannot be beaten, and GPFS and WEKAFS take the first matching
        // volume.
        if (remainder == 0 || r->number == kRowGpfs || r->number == kRowWekafs)
            break;
    }
    FamFreeListMountedVolumes(ctx, count, list);
    return ZEL_FAM_RC_OK;
}

} // namespace

extern "C" ZEL_EXPORT FamRetCode ZelFamGetLocalPathFromGlobalPathMB(FamContext* ctx, const char* globalPath,
                                                                    char** localPath, const ZelFamFsInfo** info,
                                                                    const char* hostName)
{
    FAM_CHECK_CTX(ctx);
    if (!localPath) {
        FAM_LOG(ctx, 1, kError, "localPath can not be NULL");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    *localPath = nullptr;
    if (info)
        *info = row(kRowNone);
    if (!globalPath || !*globalPath) {
        FAM_LOG(ctx, 1, kError, "GlobalPath cannot be NULL");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    std::string g = globalPath;
    // A path that is already local has no global form to resolve: NOT_FOUND with the local row.
    if (isLocalPath(g)) {
        if (info)
            *info = row(kRowLocal);
        return ZEL_FAM_RC_ERR_NOT_FOUND;
    }
    size_t at = g.find('@');
    // Text without '@' yields NOT_FOUND without a log line.
    if (at == std::string::npos)
        return ZEL_FAM_RC_ERR_NOT_FOUND;
    const ZelFamFsInfo* r = rowByName(g.substr(0, at));
    if (!r) {
        FAM_LOG(ctx, 1, kError, "GlobalPath %s type is unknow", globalPath);
        return ZEL_FAM_RC_ERR_NO_PATH;
    }
    if (!r->global) {
        FAM_LOG(ctx, 1, kError, "GlobalPath %s (%s) is not supported", globalPath, r->name);
        return ZEL_FAM_RC_ERR_NOT_SUPP;
    }
    std::string body = g.substr(at + 1);
    if (r->number == kRowCifs || r->number == kRowAvidfs) {
        bool cifs = r->number == kRowCifs;
        auto bad = [&](bool withHost) {
            if (cifs)
                FAM_LOG(ctx, 1, kError, "Bad globalPath (%s) format for SMBFS", globalPath);
            else if (withHost)
                FAM_LOG(ctx, 1, kError, "Bad globalPath (%s) format for AVIDFS", globalPath);
            else
                FAM_LOG(ctx, 1, kError, "Bad GlobalPath (%s) format for AVIDFS", globalPath);
            return ZEL_FAM_RC_ERR_NO_PATH;
        };
        // The body must start with two backslashes; replacing the host also needs a backslash
        // after the server name, e.g. \\srv\share\d with hostName h becomes \\h\share\d.
        if (body.compare(0, 2, "\\\\") != 0)
            return bad(false);
        std::string candidate = body;
        if (hostName) {
            size_t bs = body.find('\\', 2);
            if (bs == std::string::npos)
                return bad(true);
            candidate = "\\\\" + std::string(hostName) + body.substr(bs);
        }
        char *volume = nullptr, *mountPoint = nullptr;
        uint32_t remote = 0, fsType = 0;
        // The UNC path is looked up as given and becomes the local path itself once its mount maps
        // to the same row as the global path's name.
        FamRetCode rc = gMountSeam.getMountInfo(ctx, candidate.c_str(), &volume, &mountPoint, &remote, &fsType);
        FamMemFree(ctx, volume);
        FamMemFree(ctx, mountPoint);
        if (rc == ZEL_FAM_RC_ERR_NOT_FOUND)
            return rc;
        if (rc != ZEL_FAM_RC_OK) {
            FAM_LOG(ctx, 1, kError, "FamGetMountInfoMB return %#x for Path %s", rc, candidate.c_str());
            return rc;
        }
        const ZelFamFsInfo* mapped = rowOfFsId(static_cast<int32_t>(fsType), remote);
        if (info)
            *info = mapped;
        // info reports the mapped row even when it differs and the call returns NOT_FOUND.
        if (mapped != r)
            return ZEL_FAM_RC_ERR_NOT_FOUND;
        if (!giveText(ctx, localPath, candidate))
            return ZEL_FAM_RC_ERR_MEM;
        return ZEL_FAM_RC_OK;
    }
    if (r->number != kRowNfs && r->number != kRowGpfs && r->number != kRowLustre && r->number != kRowWekafs)
        return notSupported(ctx, r);
    size_t colon = body.find(':');
    if (colon == std::string::npos) {
        const char* fmt = r->number == kRowNfs      ? "Bad GlobalPath (%s) format for NFS"
                          : r->number == kRowGpfs   ? "Bad globalPath (%s) format for GPFS"
                          : r->number == kRowLustre ? "Bad GlobalPath (%s) format for Lustre"
                                                    : "Bad globalPath (%s) format for WEKAFS";
        FAM_LOG(ctx, 1, kError, fmt, globalPath);
        return ZEL_FAM_RC_ERR_NO_PATH;
    }
    // hostName replaces the host named in the global path; the remote part is trimmed of '/' and
    // may be empty.
    std::string host = hostName ? std::string(hostName) : body.substr(0, colon);
    std::string remote = body.substr(colon + 1);
    trim(remote, '/');
    bool hasRemote = !remote.empty();

    Winner w;
    FamRetCode rc = walkVolumes(ctx, r, host, remote, hasRemote, w);
    if (rc != ZEL_FAM_RC_OK)
        return rc;
    if (!w.found)
        return ZEL_FAM_RC_ERR_NOT_FOUND;

    std::string mp = w.mountPoint;
    trim(mp, '\\');
    if (mp == "\\")
        mp.clear();
    else if (mp.size() == 3 && mp[1] == ':' && mp[2] == '\\') {
        if (w.remainder != 0)
            mp.pop_back();
    } else if (!mp.empty() && mp.back() == '\\') {
        mp.pop_back();
    }
    std::string local;
    if (w.remainder == 0)
        local = mp;
    else {
        // What goes below the mount point joins it with exactly one
        // backslash: "dev:d/f" is not a sibling of the mount point, and the
        // separators of a doubled "/" that lead the tail never turn a root
        // mount point into a share path (\\srv\share\...).
        std::string tail = r->number == kRowNfs || r->number == kRowLustre
                               ? remote.substr(remote.size() - w.remainder)
                               : remote;
        // NFS and Lustre take the last remainder characters of the remote path, GPFS and WEKAFS
        // all of it; e.g. mount M:\, remote /exp/d/f and export /exp give remainder 3, tail d/f
        // and local path M:\d\f.
        tail.erase(0, tail.find_first_not_of("/\\"));
        local = mp + "\\" + tail;
    }
    replaceAll(local, '/', '\\');
    if (!giveText(ctx, localPath, local))
        return ZEL_FAM_RC_ERR_MEM;
    FamStat st;
    std::memset(&st, 0, sizeof st);
    // Quick stat without following links; OK and NOT_FOUND both keep the path and set info, so a
    // path to an object that does not exist is still returned.
    rc = FamStatObjMB(ctx, local.c_str(), FAM_STAT_QUICK | FAM_STAT_NOFOLLOW, &st);
    FamFreeStatMemory(ctx, &st);
    if (rc == ZEL_FAM_RC_OK || rc == ZEL_FAM_RC_ERR_NOT_FOUND) {
        if (info)
            *info = r;
        return rc;
    }
    FAM_LOG(ctx, 1, kError, "FamStatObjMB FamRetCode %#x for localpath %s (globalpath %s)", rc, local.c_str(),
            globalPath);
    // Any other stat failure takes back the path already given.
    FamMemFree(ctx, *localPath);
    *localPath = nullptr;
    return rc;
}
