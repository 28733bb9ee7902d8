// The name codec and the path map (Windows paths -> Linux paths and back).
#include <fcntl.h>
#include <limits.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "internal_obj.h"

#include "internal.h"

namespace win {
namespace detail {
// Used by rawBytes: a marked name is taken as raw bytes only when those bytes fail this check.
bool isValidUtf8(const char* p, size_t n);
// Decodes the UTF-8 sequence at byte i, sets len to its byte count and returns the code point;
// NameFromUnix takes any negative result as "these bytes are not UTF-8".
int32_t decodeUtf8At(const char* p, size_t n, size_t i, size_t& len);
} // namespace detail

// ---- name codec -------------------------------------------------------------

void NameFromUnix(std::string_view bytes, std::u16string& out)
{
    // The result is appended to out and never clears it; start marks where this name's characters
    // begin, so a rollback drops only them.
    const char* p = bytes.data();
    size_t n = bytes.size();
    // Fast path: plain ASCII without backslashes.
    size_t i = 0;
    // i stops at the first byte that is non-ASCII or a backslash, e.g. "ab\\c" stops at 2, so only
    // "ab" takes the widening loop below.
    while (i < n && static_cast<unsigned char>(p[i]) < 0x80 && p[i] != '\\')
        ++i;
    // The ASCII run is widened in place (append of a char range would build
    // a temporary string first).
    const size_t start = out.size();
    out.resize(start + i);
    char16_t* d = out.data() + start;
    for (size_t k = 0; k < i; ++k)
        d[k] = static_cast<unsigned char>(p[k]);
    // A name of plain ASCII with no backslash ends here; only names with other bytes reach the
    // decoding loop.
    if (i == n)
        return;
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c < 0x80) {
            // A backslash byte inside a Unix name would be read as a separator on the Windows
            // side, so it becomes kBackslashChar; NameToUnix turns that back into '\\'.
            out.push_back(c == '\\' ? kBackslashChar : c);
            ++i;
            continue;
        }
        size_t len;
        int32_t cp = detail::decodeUtf8At(p, n, i, len);
        // One bad sequence makes the whole name raw: the characters already appended are dropped,
        // each byte becomes one character, and kRawMarker is appended so that rawBytes can give
        // back the same bytes.
        if (cp < 0) {
            // Not UTF-8: the whole name becomes its ISO-8859-1 reading.
            out.resize(start);
            for (size_t k = 0; k < n; ++k) {
                unsigned char b = static_cast<unsigned char>(p[k]);
                out.push_back(b == '\\' ? kBackslashChar : b);
            }
            out.push_back(kRawMarker);
            return;
        }
        // Code points above the BMP become a surrogate pair, e.g. U+1F600: 0xF600 >> 10 = 0x3D
        // gives 0xD83D, and 0xF600 & 0x3FF = 0x200 gives 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
}

namespace {

// Encodes one code point as 1 to 4 UTF-8 bytes by range, e.g. U+00E9 gives 0xC0|3 = 0xC3, then
// 0x80|0x29 = 0xA9.
void putUtf8(uint32_t cp, std::string& out)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// A name written back as raw bytes: ends in U+F1F1, every other character
// is a byte (or U+F05C), and those bytes are not UTF-8.
bool rawBytes(std::u16string_view name, std::string& bytes)
{
    // At least one character is needed before the marker; a lone marker is encoded by the normal
    // road instead.
    if (name.size() < 2 || name.back() != kRawMarker)
        return false;
    bytes.clear();
    for (size_t i = 0; i + 1 < name.size(); ++i) {
        char16_t c = name[i];
        if (c == kBackslashChar)
            bytes.push_back('\\');
        else if (c <= 0xFF && c != 0 && c != '/')
            bytes.push_back(static_cast<char>(c));
        else
            return false;
    }
    // Bytes that do form valid UTF-8 are not raw, because NameFromUnix never marks such a name;
    // they take the normal road, where the marker itself becomes byte 1.
    return !detail::isValidUtf8(bytes.data(), bytes.size());
}

} // namespace

DWORD NameToUnix(std::u16string_view name, std::string& out)
{
    // Appends to out; on every error out is cut back to start, so a caller's prefix, such as a
    // drive root, is left as it was.
    const size_t start = out.size();
    // Fast path: ASCII without the codec's characters, copied as it is
    // checked; out goes back as it was at the first other character.
    {
        out.resize(start + name.size());
        char* d = out.data() + start;
        size_t k = 0;
        for (; k < name.size(); ++k) {
            const char16_t c = name[k];
            // NUL, '/' and anything from 0x80 up end the fast path; a backslash (0x5C) is copied
            // as the byte itself.
            if (c >= 0x80 || c == 0 || c == '/')
                break;
            d[k] = static_cast<char>(c);
        }
        if (k == name.size()) {
            // 255 is the byte limit for one name; in the fast path one character is one byte, so
            // the character count is the byte count.
            if (name.size() <= 255)
                return ERROR_SUCCESS;
            out.resize(start);
            return ERROR_FILENAME_EXCED_RANGE;
        }
        // Everything the fast path wrote is discarded; the slow paths below encode the name again
        // from its start.
        out.resize(start);
    }
    std::string raw;
    if (rawBytes(name, raw)) {
        if (raw.size() > 255)
            return ERROR_FILENAME_EXCED_RANGE;
        out += raw;
        return ERROR_SUCCESS;
    }
    for (size_t i = 0; i < name.size(); ++i) {
        uint32_t c = name[i];
        // NUL and '/' cannot occur in a Linux file name, so they are rejected rather than encoded.
        if (c == 0 || c == '/') {
            out.resize(start);
            return ERROR_INVALID_NAME;
        }
        // A high surrogate followed by a low one is joined into one code point, e.g. 0xD83D 0xDE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
            name[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (name[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            out.resize(start);
            return ERROR_INVALID_NAME;
        } else if (c == kBackslashChar) {
            c = '\\';
        } else if (c >= 0xF1F1 && c <= 0xF1F3) {
            // Characters in 0xF1F1 to 0xF1F3 become the control bytes 1 to 3, e.g. U+F1F2 is
            // written as byte 2.
            c = c - 0xF1F1 + 1;
        } else if (c == kSpaceChar && i + 1 == name.size()) {
            c = ' ';
        }
        putUtf8(c, out);
    }
    // The limit is checked on the encoded bytes, e.g. 128 copies of U+00E9 are 256 bytes and are
    // refused, while 127 copies (254 bytes) pass.
    if (out.size() - start > 255) {
        out.resize(start);
        return ERROR_FILENAME_EXCED_RANGE;
    }
    return ERROR_SUCCESS;
}

// ---- path tables --------------------------------------------------------------

namespace {

// An empty root marks a letter with no mapping; mapDrive, driveRootOf and driveTypeOf all test for
// this.
struct Drive {
    std::string root; // without trailing slash, except "/" itself
    UINT type;        // DRIVE_* or DRIVE_UNKNOWN (ask the file system)
};

struct Share {
    std::u16string server, share; // compared without regard to case
    std::string dir;
    std::string fsType;
    std::u16string name; // the share's name as declared
};

// drives is indexed by upper-case letter minus 'A'. Shares from the environment come before those
// found in the mount table, and mapUnc takes the first match.
struct Tables {
    Drive drives[26];
    std::vector<Share> shares;
    std::string pipeDir;
    bool mountsRead = false;
};

// The mutex serialises the first load and each reload; readers only load the pointer.
std::shared_mutex gTablesMutex;
std::atomic<Tables*> gTables{nullptr};

// Any word not listed, including an empty one, leaves the type DRIVE_UNKNOWN.
UINT driveTypeFromWord(const std::string& w)
{
    if (w == "fixed")
        return DRIVE_FIXED;
    if (w == "remote" || w == "nfs" || w == "cifs")
        return DRIVE_REMOTE;
    if (w == "cdrom")
        return DRIVE_CDROM;
    if (w == "removable")
        return DRIVE_REMOVABLE;
    if (w == "ramdisk")
        return DRIVE_RAMDISK;
    return DRIVE_UNKNOWN;
}

// Strips trailing slashes but keeps a lone "/", e.g. "/mnt/x//" gives "/mnt/x", and "///" gives
// "/".
std::string trimRoot(std::string r)
{
    while (r.size() > 1 && r.back() == '/')
        r.pop_back();
    return r;
}

// Splits on ';' and drops empty items, e.g. "C=/;;D=/x" gives two items; a null pointer gives
// none.
std::vector<std::string> splitList(const char* v)
{
    std::vector<std::string> items;
    if (!v)
        return items;
    std::string s(v), cur;
    for (char c : s) {
        if (c == ';') {
            if (!cur.empty())
                items.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty())
        items.push_back(cur);
    return items;
}

// A server or share name of the table in the form callers' names are
// compared with: its bytes read through the codec (as the share's own name
// is), ASCII letters folded to lower case.
std::u16string lowerName16(std::string_view s)
{
    std::u16string r;
    NameFromUnix(s, r);
    for (char16_t& c : r)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return r;
}

// The process's mount table as text; empty when it cannot be read.
std::string readMountInfo()
{
    std::string text;
    // An unreadable mount table yields empty text, which gives no mount-derived shares.
    const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A read interrupted by a signal is retried rather than being taken as the end of the
        // file.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // What was read stands, less a line the failure cut short.
            const size_t end = text.rfind('\n');
            text.resize(end == std::string::npos ? 0 : end + 1);
            break;
        }
        if (n == 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

Tables* loadTables()
{
    // Owned until returned whole: an allocation failing while the tables
    // are read frees what was built so far.
    auto t = std::make_unique<Tables>();
    // Each item has the form letter=/dir[:type]; when the variable is unset, the only mapping is C
    // to "/".
    const char* dv = std::getenv("ZEL_PLATFORM_DRIVES");
    std::vector<std::string> items = splitList(dv ? dv : "C=/");
    for (const auto& it : items) {
        // Needs at least "X=/" (three characters) and a letter first; any other item is skipped.
        if (it.size() < 3 || it[1] != '=' || !std::isalpha(static_cast<unsigned char>(it[0])))
            continue;
        int idx = std::toupper(static_cast<unsigned char>(it[0])) - 'A';
        std::string rest = it.substr(2);
        UINT type = DRIVE_UNKNOWN;
        // The text after the last ':' is the drive type, e.g. "d=/mnt/d:cdrom" gives index 3, root
        // "/mnt/d" and DRIVE_CDROM.
        size_t colon = rest.rfind(':');
        if (colon != std::string::npos) {
            type = driveTypeFromWord(rest.substr(colon + 1));
            rest.resize(colon);
        }
        // Roots that are not absolute are skipped. A later item for the same letter replaces an
        // earlier one.
        if (rest.empty() || rest[0] != '/')
            continue;
        t->drives[idx] = Drive{trimRoot(rest), type};
    }
    // Each item has the form server\share=/dir[:fstype]; the backslash must come before the '='.
    for (const auto& it : splitList(std::getenv("ZEL_PLATFORM_SHARES"))) {
        size_t eq = it.find('=');
        size_t bs = it.find('\\');
        if (eq == std::string::npos || bs == std::string::npos || bs > eq)
            continue;
        Share sh;
        sh.server = lowerName16(it.substr(0, bs));
        sh.share = lowerName16(it.substr(bs + 1, eq - bs - 1));
        {
            std::string n = it.substr(bs + 1, eq - bs - 1);
            NameFromUnix(n, sh.name);
        }
        std::string dir = it.substr(eq + 1);
        size_t colon = dir.rfind(':');
        if (colon != std::string::npos) {
            sh.fsType = dir.substr(colon + 1);
            dir.resize(colon);
        }
        if (dir.empty() || dir[0] != '/')
            continue;
        sh.dir = trimRoot(dir);
        t->shares.push_back(sh);
    }
    // cifs and nfs mounts: //srv/share and srv:/share name \\srv\share.
    // Each line: mount id, parent id, device, root, mount point, optional
    // fields, " - ", type, source, options.
    for (const detail::MountView& m : detail::parseMountInfo(readMountInfo())) {
        // Only cifs, smb3 and nfs* mounts with a one-component share name become shares; they are
        // appended after the ones from the environment.
        const std::string &mountPoint = m.mountPoint, &fstype = m.fsType, &source = m.source;
        std::string srv, share;
        if (fstype == "cifs" || fstype == "smb3") {
            // A cifs source "//fs1/docs" gives server "fs1" and share "docs".
            if (source.rfind("//", 0) != 0)
                continue;
            size_t s = source.find('/', 2);
            if (s == std::string::npos)
                continue;
            srv = source.substr(2, s - 2);
            share = source.substr(s + 1);
        } else if (fstype.rfind("nfs", 0) == 0) {
            // An nfs source "host:/export" splits at ":/" into "host" and "export".
            size_t c = source.find(":/");
            if (c == std::string::npos)
                continue;
            srv = source.substr(0, c);
            share = source.substr(c + 2);
        } else {
            continue;
        }
        // Sources such as "//fs1/docs/sub" name a path inside a share, not a share, so they are
        // skipped.
        if (share.find('/') != std::string::npos || share.empty())
            continue;
        std::u16string name;
        NameFromUnix(share, name);
        t->shares.push_back(Share{lowerName16(srv), lowerName16(share), trimRoot(mountPoint), fstype, name});
    }
    const char* pd = std::getenv("ZEL_PLATFORM_PIPE_DIR");
    // The pipe directory must be absolute; otherwise "/tmp/zel-pipe" is used.
    t->pipeDir = trimRoot(pd && pd[0] == '/' ? pd : "/tmp/zel-pipe");
    return t.release();
}

// Returns a reference that stays valid only until the next ReloadPathTables, which deletes the old
// tables.
const Tables& tables()
{
    // Read once, then only replaced by ReloadPathTables (never while other
    // threads use the layer): an acquire load is all a reader needs.
    if (Tables* t = gTables.load(std::memory_order_acquire))
        return *t;
    // Checked again under the lock, because another thread may have loaded the tables while this
    // one waited for it.
    std::unique_lock<std::shared_mutex> lock(gTablesMutex);
    if (!gTables.load(std::memory_order_relaxed))
        gTables.store(loadTables(), std::memory_order_release);
    return *gTables.load(std::memory_order_relaxed);
}

bool isSep(char16_t c) { return c == u'\\' || c == u'/'; }

bool startsWith(std::u16string_view s, std::u16string_view p) { return s.substr(0, p.size()) == p; }

// Folds only ASCII letters; other characters must match exactly. Lengths must be equal.
bool iequalsAscii(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x < 128)
            x = static_cast<char16_t>(std::tolower(x));
        if (y < 128)
            y = static_cast<char16_t>(std::tolower(y));
        if (x != y)
            return false;
    }
    return true;
}

// A path of ASCII characters (no NUL) maps byte for byte: one pass that
// folds separators and copies, with the same results as the codec's road.
// False (out as it was) at the first other character: the caller then
// takes the codec's road.
bool appendAsciiComponents(std::u16string_view rest, std::string& out, DWORD& result)
{
    const size_t n = rest.size();
    const size_t start = out.size();
    size_t w = start;
    // The buffer is sized for the worst case up front and trimmed to w at the end; d stays valid
    // because nothing else resizes out in the loop.
    out.resize(w + n + 1); // at most one separator more than the input
    char* d = out.data();
    size_t i = 0;
    result = ERROR_SUCCESS;
    while (i < n) {
        // Runs of '\\' and '/' collapse into one separator, so "a\\\\b" and "a/b" give the same
        // result.
        while (i < n && isSep(rest[i]))
            ++i;
        if (i == n)
            break;
        // w counts from the start of out, so the check also covers the caller's prefix, e.g. no
        // second '/' after the root "/".
        if (w > 0 && d[w - 1] != '/')
            d[w++] = '/';
        size_t j = i;
        for (; j < n; ++j) {
            char16_t c = rest[j];
            if (c == u'\\' || c == u'/')
                break;
            // Subtracting 1 from an unsigned value rejects NUL (it wraps to 0xFFFF) and all
            // non-ASCII in one comparison: 0x7F gives 0x7E and passes, while 0x80 gives 0x7F and
            // fails.
            if (static_cast<uint16_t>(c - 1) >= 0x7F) {
                out.resize(start);
                return false;
            }
            d[w++] = static_cast<char>(c);
        }
        if (j - i > 255) {
            // Only the too-long component is taken back; earlier components stay in out.
            w -= j - i; // the separator stays, as on the codec's road
            result = ERROR_FILENAME_EXCED_RANGE;
            break;
        }
        i = j;
    }
    out.resize(w);
    return true;
}

// Appends every component of rest to out ("/" between), through the codec.
DWORD appendComponents(std::u16string_view rest, std::string& out)
{
    DWORD result;
    if (appendAsciiComponents(rest, out, result))
        return result;
    // The codec road starts from out as the ASCII pass left it.
    out.reserve(out.size() + rest.size() + 1);
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && isSep(rest[i]))
            ++i;
        size_t j = i;
        while (j < rest.size() && !isSep(rest[j]))
            ++j;
        if (j > i) {
            if (!out.empty() && out.back() != '/')
                out.push_back('/');
            // On an error out keeps the earlier components and the separator just pushed;
            // NameToUnix rolls back only its own name.
            DWORD e = NameToUnix(rest.substr(i, j - i), out);
            if (e != ERROR_SUCCESS)
                return e;
        }
        i = j;
    }
    return ERROR_SUCCESS;
}

bool isDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// "." and ".." components of a drive's or a share's path are resolved by
// name, as Windows resolves them, and never above the root: `C:\..\x` is
// `C:\x`. native holds the root's directory (its first `root` bytes), then
// the components appended after it.
void resolveDots(std::string& native, size_t root)
{
    auto isDots = [&](size_t at) { // the component starting at `at`
        size_t end = native.find('/', at);
        size_t n = (end == std::string::npos ? native.size() : end) - at;
        return (n == 1 || n == 2) && native[at] == '.' && (n == 1 || native[at + 1] == '.');
    };
    // A root of length 0 leaves no directory to keep, so nothing is resolved.
    if (root == 0)
        return;
    // The search starts at root-1 so that a dot component right after the root is found, e.g. "/."
    // with root "/".
    size_t k = native.find("/.", root - 1);
    // Hits such as "/.hidden" are not dot components, so the search moves on.
    while (k != std::string::npos && !isDots(k + 1))
        k = native.find("/.", k + 1);
    if (k == std::string::npos)
        return; // the usual case: nothing to resolve
    std::string out = native.substr(0, root);
    size_t i = root;
    while (i < native.size()) {
        while (i < native.size() && native[i] == '/')
            ++i;
        size_t j = native.find('/', i);
        if (j == std::string::npos)
            j = native.size();
        // "." components fall through both branches and are dropped.
        if (j > i && !isDots(i)) {
            if (out.back() != '/')
                out.push_back('/');
            out.append(native, i, j - i);
        } else if (j - i == 2 && out.size() > root) {
            // ".." removes the last component but never cuts into the root: with root "/mnt/c",
            // "/mnt/c/a" becomes "/mnt/c"; with root "/", "/a" becomes "/" because max(0, 1) = 1.
            out.resize(std::max(out.rfind('/'), root));
        }
        i = j;
    }
    native.swap(out);
}

DWORD mapDrive(char16_t letter, std::u16string_view rest, std::string& native)
{
    const Tables& t = tables();
    // Callers check the letter first, so the index is 0 to 25.
    const Drive& d = t.drives[std::toupper(letter) - 'A'];
    if (d.root.empty())
        return ERROR_PATH_NOT_FOUND;
    native.reserve(d.root.size() + rest.size() + 1);
    native = d.root;
    DWORD e = appendComponents(rest, native);
    // Dots are resolved only on success, so a failed mapping is not rewritten.
    if (e == ERROR_SUCCESS)
        resolveDots(native, d.root.size());
    return e;
}

DWORD mapUnc(std::u16string_view rest, std::string& native)
{
    // rest = srv\share[\more]
    size_t s1 = 0;
    while (s1 < rest.size() && !isSep(rest[s1]))
        ++s1;
    // Needs a non-empty server name and a separator after it, e.g. "fs1\\docs\\a" gives s1 = 3 and
    // s2 = 8.
    if (s1 == 0 || s1 >= rest.size())
        return ERROR_BAD_NETPATH;
    size_t s2 = s1 + 1;
    while (s2 < rest.size() && !isSep(rest[s2]))
        ++s2;
    std::u16string_view srv = rest.substr(0, s1), share = rest.substr(s1 + 1, s2 - s1 - 1);
    if (share.empty())
        return ERROR_BAD_NETPATH;
    // Matching is by server and share names, ASCII letters folded; the first share in table order
    // wins.
    for (const auto& sh : tables().shares) {
        if (iequalsAscii(srv, sh.server) && iequalsAscii(share, sh.share)) {
            native.reserve(sh.dir.size() + rest.size() + 1);
            native = sh.dir;
            // The remainder starts at the separator after the share name; appendComponents skips
            // it.
            DWORD e = appendComponents(s2 < rest.size() ? rest.substr(s2) : std::u16string_view(), native);
            if (e == ERROR_SUCCESS)
                resolveDots(native, sh.dir.size());
            return e;
        }
    }
    return ERROR_BAD_NETPATH;
}

} // namespace

namespace {
// Starts at 1 and grows by one with each reload, so two differing reads show that the tables were
// replaced in between.
std::atomic<uint64_t> gTablesGeneration{1};
} // namespace

uint64_t detail::pathTablesGeneration() { return gTablesGeneration.load(std::memory_order_acquire); }

// Must not run while another thread holds a reference from tables(), because the old tables are
// deleted here.
void ReloadPathTables()
{
    std::unique_lock<std::shared_mutex> lock(gTablesMutex);
    delete gTables.exchange(loadTables(), std::memory_order_acq_rel);
    gTablesGeneration.fetch_add(1, std::memory_order_acq_rel);
}

// The prefixes are tested from most to least specific: "\\\\?\\UNC\\" before "\\\\?\\", and both
// device prefixes before the plain "\\\\" UNC form.
DWORD MapPath(std::u16string_view p, std::string& native)
{
    native.clear();
    if (p.empty())
        return ERROR_PATH_NOT_FOUND;
    if (startsWith(p, u"\\\\?\\UNC\\"))
        return mapUnc(p.substr(8), native);
    if (startsWith(p, u"\\\\?\\")) {
        std::u16string_view r = p.substr(4);
        // Accepts "\\\\?\\C:" and "\\\\?\\C:\\x", but not "\\\\?\\C:x".
        if (r.size() >= 2 && isDriveLetter(r[0]) && r[1] == u':' && (r.size() == 2 || isSep(r[2])))
            return mapDrive(r[0], r.substr(2), native);
        // Volume and shadow-copy device names are not mapped (yet).
        return ERROR_PATH_NOT_FOUND;
    }
    if (startsWith(p, u"\\\\.\\")) {
        std::u16string_view r = p.substr(4);
        if (r.size() > 5 && iequalsAscii(r.substr(0, 5), u"pipe\\")) {
            std::u16string_view name = r.substr(5);
            if (name.empty())
                return ERROR_INVALID_NAME;
            // Windows compares pipe names without case.
            std::u16string folded(name);
            for (char16_t& c : folded)
                if (c >= u'A' && c <= u'Z')
                    c = static_cast<char16_t>(c - u'A' + u'a');
            // "\\\\.\\pipe\\MyPipe" gives pipeDir + "/mypipe"; the whole pipe name, backslashes
            // included, is encoded as a single file name.
            native = tables().pipeDir;
            native.push_back('/');
            return NameToUnix(folded, native);
        }
        return ERROR_NOT_SUPPORTED;
    }
    if (p.size() >= 2 && isSep(p[0]) && isSep(p[1]))
        return mapUnc(p.substr(2), native);
    if (p.size() >= 2 && isDriveLetter(p[0]) && p[1] == u':') {
        if (p.size() == 2 || !isSep(p[2]))
            return ERROR_INVALID_NAME; // drive-relative
        return mapDrive(p[0], p.substr(2), native);
    }
    // A Linux-style absolute path keeps "." and ".." as they are; only drive and share paths are
    // resolved.
    if (p[0] == u'/') {
        native = "/";
        return appendComponents(p.substr(1), native);
    }
    if (p[0] == u'\\')
        return ERROR_INVALID_NAME; // rooted on the current drive: not supported
    // Relative paths are encoded component by component against the current directory, with no dot
    // resolution.
    DWORD e = appendComponents(p, native);
    if (e == ERROR_SUCCESS && native.empty())
        native = ".";
    return e;
}

DWORD UnmapPath(std::string_view native, std::u16string& path)
{
    path.clear();
    // Only absolute Linux paths can be converted back to drive paths.
    if (native.empty() || native[0] != '/')
        return ERROR_PATH_NOT_FOUND;
    const Tables& t = tables();
    int best = -1;
    size_t bestLen = 0;
    for (int i = 0; i < 26; ++i) {
        const std::string& r = t.drives[i].root;
        if (r.empty())
            continue;
        // A root covers the path when it equals it or is followed by '/', e.g. "/mnt/d" covers
        // "/mnt/d/x" but not "/mnt/dx"; "/" covers every path with length 0.
        bool covers = r == "/" ? true
                               : native.substr(0, r.size()) == r &&
                                     (native.size() == r.size() || native[r.size()] == '/');
        size_t len = r == "/" ? 0 : r.size();
        // The longest root wins; on equal lengths the lower letter stays, because the comparison
        // is strict.
        if (covers && (best < 0 || len > bestLen)) {
            best = i;
            bestLen = len;
        }
    }
    if (best < 0)
        return ERROR_PATH_NOT_FOUND;
    path.push_back(static_cast<char16_t>(u'A' + best));
    path += u":\\";
    std::string_view rest = native.substr(bestLen);
    bool first = true;
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && rest[i] == '/')
            ++i;
        size_t j = i;
        while (j < rest.size() && rest[j] != '/')
            ++j;
        if (j > i) {
            if (!first)
                path.push_back(u'\\');
            // Each component goes through the codec, so a name that is not UTF-8 comes back raw
            // and ends in the marker.
            NameFromUnix(rest.substr(i, j - i), path);
            first = false;
        }
        i = j;
    }
    return ERROR_SUCCESS;
}

namespace detail {

bool mapNative(LPCWSTR path, NativePath& out)
{
    if (!path) {
        setError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::string& native = out.full;
    DWORD e = MapPath(std::u16string_view(path, u16len(path)), native);
    if (e != ERROR_SUCCESS) {
        native.clear();
        setError(e);
        return false;
    }
    // Under PATH_MAX the full path is used as it is; longer paths are opened through a directory
    // chain.
    if (native.size() < PATH_MAX)
        return true;
    // Too long for one system call: open the directories a chunk at a time.
    int dirfd = native[0] == '/' ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                 : ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) {
        failErrno(errno);
        return false;
    }
    // The last component is not opened; it is left in rest, to be used relative to dirfd.
    size_t last = native.find_last_of('/');
    size_t pos = native[0] == '/' ? 1 : 0;
    while (pos < last) {
        size_t end = pos;
        // Take whole components while the chunk stays under PATH_MAX.
        while (true) {
            size_t next = native.find('/', end + 1);
            if (next == std::string::npos || next > last)
                next = last;
            // Whole components are added while the chunk stays under PATH_MAX-1; a single
            // component longer than that is still taken alone, because end == pos.
            if (next - pos >= PATH_MAX - 1 && end > pos)
                break;
            end = next;
            if (end == last)
                break;
        }
        std::string chunk = native.substr(pos, end - pos);
        int fd = ::openat(dirfd, chunk.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        // errno is saved before close, which may change it.
        int err = errno;
        ::close(dirfd);
        if (fd < 0) {
            setError(err == ENOENT ? ERROR_PATH_NOT_FOUND : errorFromErrno(err));
            return false;
        }
        dirfd = fd;
        pos = end + 1;
    }
    out.dirfd = dirfd;
    out.rest = native.substr(last + 1);
    return true;
}

} // namespace detail
} // namespace win

// ---- table views for the volume and network calls ---------------------------

namespace win::detail {

std::string driveRootOf(char16_t letter)
{
    // Non-letters and unmapped letters both give an empty root.
    if (!isDriveLetter(letter))
        return {};
    return tables().drives[std::toupper(letter) - 'A'].root;
}

UINT driveTypeOf(char16_t letter)
{
    // A letter with no mapping reports DRIVE_NO_ROOT_DIR, whatever type it was given.
    if (!isDriveLetter(letter))
        return DRIVE_NO_ROOT_DIR;
    const Drive& d = tables().drives[std::toupper(letter) - 'A'];
    return d.root.empty() ? DRIVE_NO_ROOT_DIR : d.type;
}

std::vector<ShareView> shareList()
{
    std::vector<ShareView> out;
    // The views are copies, so the result stays usable after a reload.
    for (const Share& s : tables().shares)
        out.push_back(ShareView{s.server, s.share, s.dir, s.fsType, s.name});
    return out;
}

} // namespace win::detail

namespace win::detail {
namespace {

// The next run of non-blanks of s (taken off it); false when none is left.
bool nextField(std::string_view& s, std::string_view& field)
{
    // Skips leading whitespace and takes one field, e.g. "  36 35 8:1" gives "36" and leaves " 35
    // 8:1".
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
        ++i;
    size_t j = i;
    while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j])))
        ++j;
    field = s.substr(i, j - i);
    s.remove_prefix(j);
    return j > i;
}

std::string unescapeMount(std::string_view s)
{
    std::string r;
    r.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // Decodes the three-digit octal escapes of the mount table, e.g. "\\040" gives
        // (0<<6)|(4<<3)|0 = 32, a space.
        if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
            r.push_back(static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) |
                                          (s[i + 3] - '0')));
            i += 3;
        } else {
            r.push_back(s[i]);
        }
    }
    return r;
}

} // namespace

bool parseMountInfoLine(std::string_view line, MountView& out)
{
    // " - " separates the per-mount fields from the file system type, source and options.
    const size_t dash = line.find(" - ");
    if (dash == std::string_view::npos)
        return false;
    std::string_view a = line.substr(0, dash), b = line.substr(dash + 3), f, device;
    // The five leading fields are mount id, parent id, major:minor, root and mount point; the
    // third is kept, and after the loop f holds the fifth.
    for (int k = 0; k < 5; ++k) {
        if (!nextField(a, f))
            return false;
        if (k == 2)
            device = f;
    }
    out.mountPoint = unescapeMount(f);
    std::string_view type, source;
    if (nextField(b, type))
        nextField(b, source);
    out.fsType.assign(type);
    out.source = unescapeMount(source);
    unsigned ma = 0, mi = 0;
    const char* end = device.data() + device.size();
    const auto major = std::from_chars(device.data(), end, ma);
    out.dev = 0;
    // "8:1" gives makedev(8, 1); a malformed device field leaves dev 0.
    if (major.ec == std::errc() && major.ptr < end && *major.ptr == ':' &&
        std::from_chars(major.ptr + 1, end, mi).ec == std::errc())
        out.dev = makedev(ma, mi);
    return true;
}

std::vector<MountView> parseMountInfo(std::string_view text)
{
    std::vector<MountView> mounts;
    // Lines that fail to parse are skipped; a last line with no newline is still parsed.
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        MountView m;
        if (parseMountInfoLine(text.substr(0, eol), m))
            mounts.push_back(std::move(m));
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    }
    return mounts;
}

} // namespace win::detail
