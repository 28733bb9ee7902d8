// COM start-up, the shell-link object and its shortcut reader, long path
// names and the shell's folders.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "internal.h"
#include "zel/win/names.h"
#include "zel/win/shell.h"
#include "zel/win/win.h"

namespace win {

namespace {

// The first u32 of the file must equal this value, and the optional sections start at this offset.
constexpr size_t kHeaderSize = 0x4C;
// Compared byte for byte with the 16 bytes at offset 4 of the file; any difference rejects it.
constexpr uint8_t kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// Files larger than 16 MiB are not read at all.
constexpr size_t kMaxLinkFile = 16u << 20;

// Link flags.
constexpr uint32_t kHasIdList = 0x1;
constexpr uint32_t kHasLinkInfo = 0x2;
constexpr uint32_t kHasName = 0x4;
constexpr uint32_t kHasRelativePath = 0x8;
constexpr uint32_t kHasWorkingDir = 0x10;
constexpr uint32_t kHasArguments = 0x20;
constexpr uint32_t kHasIconLocation = 0x40;
constexpr uint32_t kIsUnicode = 0x80;
// The counted strings follow in this order, each present only when its flag is set. ParseShellLink
// skips them in exactly this order, so reordering the list would misplace every later read.
constexpr uint32_t kStringFlags[] = {kHasName, kHasRelativePath, kHasWorkingDir, kHasArguments, kHasIconLocation};

// LinkInfo flags and sizes.
constexpr uint32_t kVolumeIdAndLocalBasePath = 0x1;
constexpr uint32_t kNetworkLinkAndSuffix = 0x2;
// The smallest LinkInfo header. A header of kLinkInfoUnicodeHeader bytes or more also carries two
// Unicode offsets, at 28 and 32.
constexpr uint32_t kLinkInfoMinHeader = 0x1C;
constexpr uint32_t kLinkInfoUnicodeHeader = 0x24;
// The minimum size of the network-link block; its name offset must also be at least this value.
constexpr uint32_t kNetLinkMinSize = 0x14;

// A bounded view of the bytes of one block.
struct Block {
    // p and n bound every read. Each accessor checks that its whole span lies inside the n bytes
    // before it touches p, so offsets taken from the file cannot reach past the block.
    const uint8_t* p;
    size_t n;
    bool u16(size_t at, uint32_t& v) const
    {
        // Written as at > n || n - at < 2 so that at + 2, which could wrap, is never formed.
        // Values are little-endian: bytes 0x34 0x12 give 0x1234.
        if (at > n || n - at < 2)
            return false;
        v = static_cast<uint32_t>(p[at] | (p[at + 1] << 8));
        return true;
    }
    bool u32(size_t at, uint32_t& v) const
    {
        if (at > n || n - at < 4)
            return false;
        v = static_cast<uint32_t>(p[at]) | (static_cast<uint32_t>(p[at + 1]) << 8) |
            (static_cast<uint32_t>(p[at + 2]) << 16) | (static_cast<uint32_t>(p[at + 3]) << 24);
        return true;
    }
    // A NUL-terminated ANSI text at `at` that ends inside the block.
    bool ansi(size_t at, std::u16string& out) const
    {
        // memchr looks for the NUL only within the block, so a text that runs to the block's end
        // without a terminator fails. The bytes are converted as UTF-8, and an empty text succeeds
        // with an empty result.
        if (at >= n)
            return false;
        const void* end = std::memchr(p + at, 0, n - at);
        if (!end)
            return false;
        const size_t len = static_cast<const uint8_t*>(end) - (p + at);
        out.clear();
        if (len == 0)
            return true;
        const int32_t units = MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(p + at),
                                                  static_cast<int32_t>(len), nullptr, 0);
        if (units <= 0)
            return false;
        out.resize(static_cast<size_t>(units));
        return MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(p + at), static_cast<int32_t>(len),
                                   out.data(), units) == units;
    }
    // A NUL-terminated UTF-16LE text at `at` that ends inside the block.
    bool wide(size_t at, std::u16string& out) const
    {
        // Reads two-byte units from at until a zero unit. u16 fails at the block's end, so an
        // unterminated text fails. Units are copied as they are, and at need not be even.
        out.clear();
        for (size_t i = at;; i += 2) {
            uint32_t c = 0;
            if (!u16(i, c))
                return false;
            if (c == 0)
                return true;
            out.push_back(static_cast<char16_t>(c));
        }
    }
};

// Requires the stated size to equal the view's length. It then builds up to two targets: local,
// from the base path plus the common suffix, when the volume flag is set, and network, from the
// share name plus a backslash plus the suffix, when the network flag is set. Every offset is
// checked before its string is read, and any failure rejects the whole link.
bool parseLinkInfo(Block li, ShellLinkTarget& out)
{
    uint32_t size = 0, header = 0, flags = 0;
    if (!li.u32(0, size) || !li.u32(4, header) || !li.u32(8, flags))
        return false;
    if (size != li.n || header < kLinkInfoMinHeader || header > size)
        return false;
    // Headers this large carry Unicode offsets. When an offset is non-zero, its text replaces the
    // ANSI text read just before it.
    const bool unicode = header >= kLinkInfoUnicodeHeader;
    // The offsets of the header, each of which must lie inside the block
    // (past the header) when the flag that gives it is set.
    uint32_t volumeOff = 0, localOff = 0, netOff = 0, suffixOff = 0, localOffW = 0, suffixOffW = 0;
    if (!li.u32(12, volumeOff) || !li.u32(16, localOff) || !li.u32(20, netOff) || !li.u32(24, suffixOff))
        return false;
    if (unicode && (!li.u32(28, localOffW) || !li.u32(32, suffixOffW)))
        return false;
    // An offset counts as inside from the end of the header up to the last byte. Example: header
    // 0x1C and size 0x40 accept offsets 0x1C through 0x3F.
    auto inside = [&](uint32_t off) { return off >= header && off < size; };

    // The ANSI forms are checked even where the Unicode ones are read.
    std::u16string suffix;
    // The suffix is checked whatever the flags say, so even a block with neither flag needs a
    // valid suffix text.
    if (!inside(suffixOff) || !li.ansi(suffixOff, suffix))
        return false;
    if (unicode && suffixOffW && (!inside(suffixOffW) || !li.wide(suffixOffW, suffix)))
        return false;

    if (flags & kVolumeIdAndLocalBasePath) {
        uint32_t volumeSize = 0;
        // The volume block is only bounds-checked: it must be at least 0x10 bytes and lie within
        // the LinkInfo block. Its contents are not used.
        if (!inside(volumeOff) || !li.u32(volumeOff, volumeSize) || volumeSize < 0x10 ||
            volumeSize > size - volumeOff)
            return false;
        std::u16string base;
        if (!inside(localOff) || !li.ansi(localOff, base))
            return false;
        if (unicode && localOffW && (!inside(localOffW) || !li.wide(localOffW, base)))
            return false;
        out.local = base + suffix;
    }
    if (flags & kNetworkLinkAndSuffix) {
        uint32_t netSize = 0, netFlags = 0, nameOff = 0, deviceOff = 0;
        if (!inside(netOff) || !li.u32(netOff, netSize) || netSize < kNetLinkMinSize || netSize > size - netOff)
            return false;
        // From here on, offsets are relative to the network block, and the nested view limits
        // reads to its stated size.
        Block net{li.p + netOff, netSize};
        if (!net.u32(4, netFlags) || !net.u32(8, nameOff) || !net.u32(12, deviceOff))
            return false;
        (void)netFlags;
        std::u16string name;
        // A name offset equal to the minimum means the ANSI name starts right after the fixed
        // fields. A larger offset leaves room for a Unicode name offset at 0x14, which is used
        // when it is non-zero. A smaller offset is rejected.
        if (nameOff > kNetLinkMinSize) {
            uint32_t nameOffW = 0;
            if (!net.u32(0x14, nameOffW) || nameOff > netSize)
                return false;
            if (!net.ansi(nameOff, name))
                return false;
            if (nameOffW && (nameOffW < kNetLinkMinSize || !net.wide(nameOffW, name)))
                return false;
        } else if (nameOff < kNetLinkMinSize || !net.ansi(nameOff, name)) {
            return false;
        }
        // An empty name leaves network empty. Example: \\srv\share with suffix f.txt gives
        // \\srv\share\f.txt.
        if (!name.empty())
            out.network = suffix.empty() ? name : name + u"\\" + suffix;
    }
    return true;
}

} // namespace

// Checks the fixed header, then walks the sections in file order, checking each length against the
// bytes that remain. The order is the optional ID list (u16 size), the optional LinkInfo (u32
// size), the flagged counted strings, then extra blocks up to a terminal size below 4. Only
// LinkInfo is parsed; the other sections are stepped over. out is reset first and filled only on
// success.
bool ParseShellLink(const uint8_t* data, size_t size, ShellLinkTarget& out)
{
    out = ShellLinkTarget{};
    Block file{data, size};
    uint32_t header = 0, flags = 0;
    // u32 fails on a buffer shorter than 4 bytes, and the size check comes before memcmp, so the
    // comparison at offset 4 runs only once 0x4C bytes are known to be present.
    if (!data || !file.u32(0, header) || header != kHeaderSize || size < kHeaderSize ||
        std::memcmp(data + 4, kLinkClsid, sizeof kLinkClsid) != 0 || !file.u32(20, flags))
        return false;
    size_t at = kHeaderSize;
    if (flags & kHasIdList) {
        uint32_t idSize = 0;
        // size - at - 2 cannot wrap here, because u16 has just shown that two bytes remain. The
        // same holds for the string lengths below.
        if (!file.u16(at, idSize) || idSize > size - at - 2)
            return false;
        at += 2 + idSize;
    }
    ShellLinkTarget target;
    if (flags & kHasLinkInfo) {
        uint32_t infoSize = 0;
        if (!file.u32(at, infoSize) || infoSize < kLinkInfoMinHeader || infoSize > size - at)
            return false;
        if (!parseLinkInfo(Block{data + at, infoSize}, target))
            return false;
        at += infoSize;
    }
    for (uint32_t f : kStringFlags) {
        if (!(flags & f))
            continue;
        uint32_t count = 0;
        if (!file.u16(at, count))
            return false;
        // Counts are in characters: two bytes each with the Unicode flag, one byte otherwise.
        // Example: a count of 5 with the flag skips 2 + 10 bytes.
        const size_t bytes = static_cast<size_t>(count) * ((flags & kIsUnicode) ? 2 : 1);
        if (bytes > size - at - 2)
            return false;
        at += 2 + bytes;
    }
    // Extra blocks, up to the terminal block (a size below 4).
    for (;;) {
        uint32_t blockSize = 0;
        // A terminal block must be present: running out of bytes before reaching a size below 4
        // rejects the file.
        if (!file.u32(at, blockSize))
            return false;
        if (blockSize < 4)
            break;
        // Each block is at least 4 bytes and fits within what remains, so the walk always advances
        // and stays inside the data.
        if (blockSize > size - at)
            return false;
        at += blockSize;
    }
    out = std::move(target);
    return true;
}

// Both COM start-up calls keep no state here. This one reports success every time.
HRESULT CoInitialize(void*)
{
    return S_OK;
}

void CoUninitialize() {}

// Resets state first, so any failure leaves the object unloaded with an empty target. Only
// STGM_READ is accepted. The file is opened relative to its mapped directory descriptor and
// non-blocking, so opening a FIFO does not wait. It must be a regular file of at most kMaxLinkFile
// bytes before it is read and parsed.
HRESULT ShellLinkW::Load(LPCWSTR file, DWORD mode)
{
    loaded_ = false;
    target_ = ShellLinkTarget{};
    if (!file || mode != STGM_READ)
        return E_INVALIDARG;
    if (detail::faultHit("ShellLinkW::Load"))
        return E_FAIL;
    detail::NativePath native;
    if (!detail::mapNative(file, native))
        return E_FAIL;
    const int fd = ::openat(native.dirfd, native.rel().c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        detail::failErrno(errno, detail::Op::Generic, &native);
        return E_FAIL;
    }
    struct stat st{};
    std::vector<uint8_t> bytes;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kMaxLinkFile;
    if (ok) {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        // Reads until the size from fstat is reached. EINTR is retried, and a zero or failed read
        // stops the loop early.
        while (got < bytes.size()) {
            const ssize_t r = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            got += static_cast<size_t>(r);
        }
        // A file that shrank while it was read is read as it now is.
        bytes.resize(got);
    }
    ::close(fd);
    // An fstat failure, a file that is not regular or too large, and a failed parse are all
    // reported as ERROR_BAD_FORMAT. Open failures were reported above from errno.
    if (!ok || !ParseShellLink(bytes.data(), bytes.size(), target_)) {
        target_ = ShellLinkTarget{};
        detail::setError(ERROR_BAD_FORMAT);
        return E_FAIL;
    }
    loaded_ = true;
    return S_OK;
}

// Checks only that the target exists, using the local path when there is one and the network path
// otherwise. fstatat follows symlinks. The window and flags are ignored, and the stored target is
// not changed.
HRESULT ShellLinkW::Resolve(HWND, DWORD)
{
    if (!loaded_)
        return E_FAIL;
    const std::u16string& path = !target_.local.empty() ? target_.local : target_.network;
    // A shortcut to no path (an ID list alone) has nothing to look up.
    if (path.empty())
        return S_OK;
    detail::NativePath native;
    if (!detail::mapNative(path.c_str(), native))
        return E_FAIL;
    struct stat st{};
    if (::fstatat(native.dirfd, native.rel().c_str(), &st, 0) != 0) {
        detail::failErrno(errno, detail::Op::Generic, &native);
        return E_FAIL;
    }
    return S_OK;
}

// SLGP_UNCPRIORITY makes the network target the first choice, with the other target as fallback.
// Works whether or not a load succeeded. The path is cut to cch - 1 units and always
// NUL-terminated. Example: C:\dir\f.txt with cch 4 gives C:\. S_FALSE means no target, with an
// empty string written.
HRESULT ShellLinkW::GetPath(LPWSTR path, int32_t cch, WIN32_FIND_DATAW* findData, DWORD flags)
{
    if (!path || cch < 1)
        return E_INVALIDARG;
    const bool unc = (flags & SLGP_UNCPRIORITY) != 0;
    const std::u16string& first = unc ? target_.network : target_.local;
    const std::u16string& second = unc ? target_.local : target_.network;
    const std::u16string& chosen = !first.empty() ? first : second;
    // findData is zeroed and only cFileName is set, to the text after the last slash or backslash,
    // cut to MAX_PATH - 1 units so that the zeroed last unit terminates it.
    if (findData) {
        std::memset(findData, 0, sizeof *findData);
        const size_t slash = chosen.find_last_of(u"\\/");
        const std::u16string name = slash == std::u16string::npos ? chosen : chosen.substr(slash + 1);
        const size_t n = std::min(name.size(), static_cast<size_t>(MAX_PATH - 1));
        std::memcpy(findData->cFileName, name.data(), n * sizeof(char16_t));
    }
    const size_t n = std::min(chosen.size(), static_cast<size_t>(cch - 1));
    std::memcpy(path, chosen.data(), n * sizeof(char16_t));
    path[n] = u'\0';
    return chosen.empty() ? S_FALSE : S_OK;
}

// Once the path exists, the input is returned unchanged; no name is lengthened. With no buffer or
// one too small, the result is the number of units needed including the NUL; otherwise it is the
// copied length without the NUL. Example: C:\a (4 units) with cch 4 returns 5, and with cch 5 it
// is copied and 4 is returned.
DWORD GetLongPathNameW(LPCWSTR shortPath, LPWSTR longPath, DWORD cch)
{
    if (!shortPath) {
        detail::setError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (detail::faultHit("GetLongPathNameW"))
        return 0;
    detail::NativePath native;
    if (!detail::mapNative(shortPath, native))
        return 0;
    struct stat st{};
    if (::fstatat(native.dirfd, native.rel().c_str(), &st, 0) != 0) {
        detail::failErrno(errno, detail::Op::Generic, &native);
        return 0;
    }
    const size_t len = detail::u16len(shortPath);
    if (!longPath || cch < len + 1)
        return static_cast<DWORD>(len + 1);
    // memmove lets the caller pass the same buffer for both paths.
    std::memmove(longPath, shortPath, (len + 1) * sizeof(char16_t));
    return static_cast<DWORD>(len);
}

namespace {

// HOME wins when it is set and non-empty. Otherwise the password entry for the real user ID is
// read into a 16 KiB buffer. An empty result means neither source gave a directory.
std::string homeDirectory()
{
    const char* home = std::getenv("HOME");
    if (home && *home)
        return home;
    std::vector<char> buf(16384);
    struct passwd pw{};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

} // namespace

// Serves only CSIDL_PROFILE and CSIDL_NETHOOD; the create flag is masked off and nothing is
// created. The native path must be absolute. Trailing slashes are trimmed, keeping a lone slash,
// and UnmapPath then turns the path into a drive path that must fit in MAX_PATH units with its
// NUL.
HRESULT SHGetFolderPathW(HWND, int32_t csidl, HANDLE, DWORD, LPWSTR path)
{
    if (!path)
        return E_INVALIDARG;
    std::string native;
    switch (csidl & ~CSIDL_FLAG_CREATE) {
    case CSIDL_PROFILE:
        native = homeDirectory();
        break;
    case CSIDL_NETHOOD: {
        // A non-empty XDG_DATA_HOME is used as given; otherwise HOME plus /.local/share is used,
        // and zel/nethood is appended in both cases. Example: HOME=/home/u gives
        // /home/u/.local/share/zel/nethood.
        const char* data = std::getenv("XDG_DATA_HOME");
        if (data && *data) {
            native = data;
        } else {
            native = homeDirectory();
            if (native.empty())
                return E_FAIL;
            native += "/.local/share";
        }
        native += "/zel/nethood";
        break;
    }
    default:
        return E_INVALIDARG;
    }
    // A relative XDG_DATA_HOME or HOME fails here instead of being resolved against the current
    // directory.
    if (native.empty() || native[0] != '/')
        return E_FAIL;
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    std::u16string drive;
    if (UnmapPath(native, drive) != ERROR_SUCCESS || drive.size() >= MAX_PATH)
        return E_FAIL;
    std::memcpy(path, drive.c_str(), (drive.size() + 1) * sizeof(char16_t));
    return S_OK;
}

} // namespace win

// ---- ShellExecuteW ---------------------------------------------------------

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "zel/zel_wait.h"

// The current environment, passed unchanged to every program spawned below.
extern char** environ;

namespace win {

namespace {

// The value returned whenever a program was started or handed to the opener.
constexpr intptr_t kStarted = 42;
// The opener is waited for this many milliseconds, scaled by zel::scaledWaitMs, and checked every
// kPollMs.
constexpr int64_t kOpenerWaitMs = 10000;
constexpr int64_t kPollMs = 5;

// Converts in two passes, first measuring and then converting. An empty input or a failed measure
// gives an empty string.
std::string utf8(std::u16string_view s)
{
    std::string out;
    if (s.empty())
        return out;
    const int32_t n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int32_t>(s.size()), nullptr, 0, nullptr,
                                          nullptr);
    if (n <= 0)
        return out;
    out.resize(static_cast<size_t>(n));
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int32_t>(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// Compares a wide string with a lower-case ASCII literal, folding only A to Z on the wide side.
// Both strings must end together, so OPEN matches open but opener does not.
bool sameAscii(LPCWSTR a, const char* b)
{
    for (; *a && *b; ++a, ++b) {
        char16_t x = *a;
        if (x >= u'A' && x <= u'Z')
            x = static_cast<char16_t>(x - u'A' + u'a');
        if (x != static_cast<unsigned char>(*b))
            return false;
    }
    return !*a && !*b;
}

bool isUrl(std::u16string_view f)
{
    const size_t at = f.find(u"://");
    if (at == std::u16string_view::npos || at == 0)
        return false;
    for (size_t i = 0; i < at; ++i) {
        const char16_t c = f[i];
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                        (i > 0 && ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.'));
        if (!ok)
            return false;
    }
    return true;
}

// A detached thread waits for the child so that it is collected once it exits. Its exit status is
// discarded.
void reapLater(pid_t pid)
{
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// Maps posix_spawn errors to Windows error numbers; any error not listed is reported as access
// denied.
intptr_t spawnError(int err)
{
    switch (err) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOEXEC: return ERROR_BAD_FORMAT;
    default: return ERROR_ACCESS_DENIED;
    }
}

// Runs xdg-open, found through PATH, on the target and polls it until the deadline. If it exits in
// time, status 0 gives kStarted, 2 gives file-not-found and other statuses give fixed numbers. If
// it is still running at the deadline, or waitpid fails with something other than EINTR, it counts
// as started and is reaped later.
intptr_t runOpener(const std::string& target)
{
    std::vector<std::string> args{"xdg-open", target};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv.data(), environ);
    if (rc != 0)
        return rc == ENOENT ? 32 : 27;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(zel::scaledWaitMs(kOpenerWaitMs));
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (!WIFEXITED(status))
                return 27;
            switch (WEXITSTATUS(status)) {
            case 0: return kStarted;
            case 2: return ERROR_FILE_NOT_FOUND;
            case 3: return 31;
            default: return 27;
            }
        }
        if (r < 0 && errno != EINTR)
            return kStarted;
        if (std::chrono::steady_clock::now() >= deadline) {
            reapLater(pid);
            return kStarted;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

} // namespace

// Spaces and tabs outside quotes separate arguments. 2n backslashes before a quote give n
// backslashes, and the quote toggles quoting; 2n+1 give n backslashes and a literal quote;
// backslashes not before a quote stay as they are. Inside quotes, a doubled quote gives one quote,
// and a bare pair of quotes gives an empty argument. Example: a\\\"b "c d" splits into a\"b and c
// d.
std::vector<std::u16string> SplitCommandLine(std::u16string_view line)
{
    std::vector<std::u16string> out;
    size_t i = 0;
    const size_t n = line.size();
    for (;;) {
        while (i < n && (line[i] == u' ' || line[i] == u'\t'))
            ++i;
        if (i >= n)
            break;
        std::u16string arg;
        bool quoted = false;
        while (i < n) {
            const char16_t c = line[i];
            if (!quoted && (c == u' ' || c == u'\t'))
                break;
            if (c == u'\\') {
                size_t b = 0;
                while (i < n && line[i] == u'\\') {
                    ++b;
                    ++i;
                }
                if (i < n && line[i] == u'"') {
                    arg.append(b / 2, u'\\');
                    if (b % 2) {
                        arg.push_back(u'"');
                        ++i;
                    }
                } else {
                    arg.append(b, u'\\');
                }
                // Re-enters the loop at the first character after the backslashes, so the space
                // and quote checks see it.
                continue;
            }
            if (c == u'"') {
                if (quoted && i + 1 < n && line[i + 1] == u'"') {
                    arg.push_back(u'"');
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg.push_back(c);
            ++i;
        }
        out.push_back(std::move(arg));
    }
    return out;
}

// Accepts a null operation, open or explore. URLs go straight to xdg-open. A local file is mapped
// and stat'ed, and anything that is not a regular file with an execute bit, such as a document or
// a directory, is handed to xdg-open. An executable is spawned directly with its split parameters,
// optionally in the given directory, and is reaped in the background. The window and show
// arguments are ignored.
intptr_t ShellExecuteW(HWND, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, int32_t)
{
    if (operation && !sameAscii(operation, "open") && !sameAscii(operation, "explore"))
        return 31;
    if (!file || !*file)
        return ERROR_FILE_NOT_FOUND;
    if (isUrl(file))
        return runOpener(utf8(file));
    detail::NativePath native;
    if (!detail::mapNative(file, native))
        return static_cast<intptr_t>(GetLastError());
    struct stat st{};
    // Only path-not-found and access-denied pass through; every other stat failure is reported as
    // file not found.
    if (::stat(native.full.c_str(), &st) != 0) {
        const DWORD e = detail::errorFromErrno(errno, detail::Op::Generic, &native);
        if (e == ERROR_PATH_NOT_FOUND || e == ERROR_ACCESS_DENIED)
            return static_cast<intptr_t>(e);
        return ERROR_FILE_NOT_FOUND;
    }
    if (!S_ISREG(st.st_mode) || !(st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)))
        return runOpener(native.full);
    std::string cwd;
    // Checking the directory here reports a bad one as path not found, before the spawn is
    // attempted.
    if (directory && *directory) {
        detail::NativePath d;
        if (!detail::mapNative(directory, d))
            return ERROR_PATH_NOT_FOUND;
        struct stat ds{};
        if (::stat(d.full.c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode))
            return ERROR_PATH_NOT_FOUND;
        cwd = d.full;
    }
    // argv[0] is the native path, followed by the parameters as split by SplitCommandLine and
    // converted to UTF-8.
    std::vector<std::string> args{native.full};
    if (parameters)
        for (const auto& a : SplitCommandLine(parameters))
            args.push_back(utf8(a));
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The chdir file action changes only the child's working directory, not this process's.
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, native.full.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return spawnError(rc);
    reapLater(pid);
    return kStarted;
}

} // namespace win
