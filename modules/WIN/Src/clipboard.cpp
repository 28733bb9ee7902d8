// The clipboard's text through a desktop helper (wl-paste or xclip), and
// the icon calls, which have no icons to give on Linux.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal.h"
#include "zel/win/shell.h"
#include "zel/win/win.h"
#include "zel/zel_wait.h"

extern char** environ;

namespace win {

// Reports that no icon was extracted: for each of the first `icons` slots, whichever of the two
// arrays is non-null gets a null handle, so callers reading the slots see nulls.
UINT ExtractIconExW(LPCWSTR, int32_t, HICON* large, HICON* small, UINT icons)
{
    for (UINT i = 0; i < icons; ++i) {
        if (large)
            large[i] = nullptr;
        if (small)
            small[i] = nullptr;
    }
    return 0;
}

// Returns 0, and zeros the caller's structure only when `size` covers a full SHFILEINFOW; a
// smaller size leaves the buffer untouched.
uintptr_t SHGetFileInfoW(LPCWSTR, DWORD, SHFILEINFOW* info, UINT size, UINT)
{
    if (info && size >= sizeof *info)
        std::memset(info, 0, sizeof *info);
    return 0;
}

namespace {

using Clock = std::chrono::steady_clock;

// The base bound on one helper run; runHelper passes it through zel::scaledWaitMs and clamps the
// result to at least 1 ms.
constexpr int64_t kHelperWaitMs = 5000;
constexpr int64_t kStopWaitMs = 1000; // after SIGTERM, before SIGKILL
// 256 MiB: the most helper output runHelper keeps before it stops the helper with
// ERROR_NOT_ENOUGH_MEMORY.
constexpr size_t kMaxTextBytes = 256u << 20;

// The text types a helper may offer, in the order preferred.
constexpr const char* kTextTypes[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "STRING", "TEXT"};

// `wayland` picks both the program (wl-paste or xclip) and the argument style that textType and
// GetClipboardData pass it; an empty `path` means no helper has been chosen.
struct Helper {
    std::string path; // the helper's full path
    bool wayland = false;
};

// One returned clipboard handle: `locks` counts GlobalLock calls not yet matched by GlobalUnlock,
// and `text` lives until CloseClipboard clears every block.
struct TextBlock {
    uint32_t locks = 0;
    std::u16string text;
};

struct ClipboardState {
    std::mutex mutex;
    bool open = false;
    std::thread::id owner;
    Helper helper;
    // Owns the text of every GetClipboardData call since OpenClipboard; the HGLOBAL handed out is
    // the raw TextBlock pointer, looked up by address.
    std::vector<std::unique_ptr<TextBlock>> blocks;
};

ClipboardState& clipboard()
{
    static ClipboardState* s = new ClipboardState; // never destroyed: safe at exit
    return *s;
}

// `name` on PATH (unset: the system's default), an executable regular file.
bool findOnPath(const char* name, std::string& full)
{
    const char* env = std::getenv("PATH");
    // An unset PATH falls back to the fixed list; a set but empty PATH is one empty entry, which
    // becomes "." below, as does the middle entry of "/usr/bin::/bin".
    const std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
    size_t at = 0;
    for (;;) {
        const size_t end = path.find(':', at);
        std::string dir = path.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (dir.empty())
            dir = ".";
        const std::string candidate = dir + "/" + name;
        struct stat st{};
        // A directory or a non-executable file of that name is skipped and the search goes on to
        // the next entry.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            full = candidate;
            return true;
        }
        if (end == std::string::npos)
            return false;
        at = end + 1;
    }
}

DWORD chooseHelper(Helper& out)
{
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* x11 = std::getenv("DISPLAY");
    // A non-empty WAYLAND_DISPLAY wins even when DISPLAY is also set; with neither set there is no
    // desktop to ask, hence ERROR_NOT_SUPPORTED.
    out.wayland = wayland && *wayland;
    if (!out.wayland && !(x11 && *x11))
        return ERROR_NOT_SUPPORTED;
    return findOnPath(out.wayland ? "wl-paste" : "xclip", out.path) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

int64_t msLeft(Clock::time_point deadline)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
}

// Waits for `pid` until the deadline; true when it was reaped (status set).
bool reapBy(pid_t pid, Clock::time_point deadline, int& status)
{
    for (;;) {
        // WNOHANG returns 0 while the child still runs, so the loop polls every 5 ms instead of
        // blocking past the deadline.
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return true;
        if (r < 0 && errno != EINTR)
            return true; // not our child any more: nothing to wait for
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Stops a helper: SIGTERM, a bounded wait, SIGKILL, reaped.
void stopHelper(pid_t pid)
{
    int status = 0;
    ::kill(pid, SIGTERM);
    if (reapBy(pid, Clock::now() + std::chrono::milliseconds(kStopWaitMs), status))
        return;
    ::kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so this blocking wait returns once the process ends; only EINTR
    // repeats it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Runs the helper with `args` and collects its standard output within the
// bound. ERROR_SUCCESS when it exited with 0; ERROR_TIMEOUT (stopped),
// ERROR_IO_DEVICE (another exit or a signal), ERROR_NOT_ENOUGH_MEMORY (an
// output over kMaxTextBytes: stopped), or the spawn's failure.
DWORD runHelper(const Helper& helper, const std::vector<std::string>& args, std::string& out)
{
    out.clear();
    int fds[2];
    // O_CLOEXEC on both ends keeps them out of the child, except that dup2 installs the write end
    // as its fd 1, which clears the flag there.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return detail::failErrno(errno);
    std::vector<std::string> argv0{helper.path};
    argv0.insert(argv0.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv0)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Standard input and error go to /dev/null, so the helper can neither wait for input nor write
    // into this process's terminal.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with no blocked signals and SIGPIPE and SIGTERM at their default actions,
    // whatever this process has set, so stopHelper's SIGTERM can end it.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, helper.path.c_str(), &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return detail::failErrno(rc);
    }

    // Even a scaled bound of 0 becomes 1 ms; this one deadline covers both the reading and the
    // reaping below.
    const int64_t boundMs = std::max<int64_t>(1, zel::scaledWaitMs(kHelperWaitMs));
    const auto deadline = Clock::now() + std::chrono::milliseconds(boundMs);
    DWORD result = ERROR_SUCCESS;
    char chunk[65536];
    for (;;) {
        const int64_t left = msLeft(deadline);
        if (left <= 0) {
            result = ERROR_TIMEOUT;
            break;
        }
        struct pollfd p{fds[0], POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1000)));
        if (n < 0 && errno != EINTR) {
            result = ERROR_IO_DEVICE;
            break;
        }
        if (n <= 0)
            continue;
        const ssize_t got = ::read(fds[0], chunk, sizeof chunk);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            break; // end of its output
        // The cap is checked before appending, so `out` never exceeds kMaxTextBytes: at
        // 268,400,000 bytes a 65,536-byte chunk would pass 268,435,456 and stops the helper.
        if (out.size() + static_cast<size_t>(got) > kMaxTextBytes) {
            result = ERROR_NOT_ENOUGH_MEMORY;
            break;
        }
        out.append(chunk, static_cast<size_t>(got));
    }
    ::close(fds[0]);
    int status = 0;
    if (result == ERROR_SUCCESS && !reapBy(pid, deadline, status))
        result = ERROR_TIMEOUT;
    if (result != ERROR_SUCCESS) {
        // The helper may still be running here, so it is terminated and reaped before returning,
        // and partial output is dropped.
        stopHelper(pid);
        out.clear();
        return result;
    }
    // A helper killed by a signal or exiting non-zero gives ERROR_IO_DEVICE, which textType reads
    // as an empty clipboard.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        out.clear();
        return ERROR_IO_DEVICE;
    }
    return ERROR_SUCCESS;
}

// The first text type the helper lists, in the order preferred; "" when
// none is (or the helper fails: an empty clipboard). The helper's failure
// to answer in time, or to start, comes back as an error.
DWORD textType(const Helper& helper, std::string& type)
{
    type.clear();
    std::string listing;
    const std::vector<std::string> args =
        helper.wayland ? std::vector<std::string>{"--list-types"}
                       : std::vector<std::string>{"-selection", "clipboard", "-o", "-t", "TARGETS"};
    const DWORD e = runHelper(helper, args, listing);
    // Any ERROR_IO_DEVICE from runHelper counts as no text; timeouts and spawn failures are passed
    // back to the caller.
    if (e == ERROR_IO_DEVICE)
        return ERROR_SUCCESS; // nothing on the clipboard
    if (e != ERROR_SUCCESS)
        return e;
    std::vector<std::string> offered;
    size_t at = 0;
    while (at < listing.size()) {
        size_t end = listing.find('\n', at);
        if (end == std::string::npos)
            end = listing.size();
        std::string line = listing.substr(at, end - at);
        // Trailing CR, space and tab are trimmed, so "UTF8_STRING\r" still matches.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        offered.push_back(line);
        at = end + 1;
    }
    // The outer loop is the preference order, so a listing of "STRING" then "UTF8_STRING" yields
    // "UTF8_STRING".
    for (const char* want : kTextTypes)
        for (const auto& o : offered)
            if (o == want) {
                type = want;
                return ERROR_SUCCESS;
            }
    return ERROR_SUCCESS;
}

// The helper's bytes as UTF-16 up to a first NUL: Latin-1 for STRING,
// UTF-8 otherwise.
std::u16string decode(const std::string& bytes, const std::string& type)
{
    std::u16string out;
    // Text after the first NUL byte is dropped: "ab\0cd" decodes to u"ab".
    const size_t nul = bytes.find('\0');
    const size_t n = nul == std::string::npos ? bytes.size() : nul;
    if (type == "STRING") {
        out.reserve(n);
        // Latin-1 maps each byte to the code unit of the same value, so 0xE9 becomes U+00E9.
        for (size_t i = 0; i < n; ++i)
            out.push_back(static_cast<unsigned char>(bytes[i]));
        return out;
    }
    if (n == 0)
        return out;
    // Sized first, then filled; without MB_ERR_INVALID_CHARS ill-formed UTF-8 comes out as U+FFFD,
    // and a failed size query gives an empty string.
    const int32_t units = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int32_t>(n), nullptr, 0);
    if (units <= 0)
        return out;
    out.resize(static_cast<size_t>(units));
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int32_t>(n), out.data(), units);
    return out;
}

bool ownedByCaller(ClipboardState& s)
{
    return s.open && s.owner == std::this_thread::get_id();
}

} // namespace

// The HWND is ignored. A repeat open from the owning thread succeeds without choosing the helper
// again; from another thread it fails with ERROR_ACCESS_DENIED until the owner closes.
BOOL OpenClipboard(HWND)
{
    ClipboardState& s = clipboard();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.open) {
        if (s.owner == std::this_thread::get_id())
            return TRUE;
        detail::setError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    Helper helper;
    // The helper is fixed at open from WAYLAND_DISPLAY, DISPLAY and PATH; later environment
    // changes apply only after CloseClipboard and a new open.
    const DWORD e = chooseHelper(helper);
    if (e != ERROR_SUCCESS) {
        detail::setError(e);
        return FALSE;
    }
    s.open = true;
    s.owner = std::this_thread::get_id();
    s.helper = helper;
    return TRUE;
}

BOOL IsClipboardFormatAvailable(UINT format)
{
    Helper helper;
    {
        ClipboardState& s = clipboard();
        std::lock_guard<std::mutex> lock(s.mutex);
        // Works without an open clipboard: a caller that does not own it gets a helper chosen just
        // for this query.
        if (ownedByCaller(s))
            helper = s.helper;
    }
    DWORD e = helper.path.empty() ? chooseHelper(helper) : ERROR_SUCCESS;
    if (e != ERROR_SUCCESS) {
        detail::setError(e);
        return FALSE;
    }
    // Any other format is reported absent with the last error cleared, but only once a helper was
    // found.
    if (format != CF_UNICODETEXT) {
        detail::setError(ERROR_SUCCESS);
        return FALSE;
    }
    std::string type;
    e = textType(helper, type);
    detail::setError(e);
    return e == ERROR_SUCCESS && !type.empty() ? TRUE : FALSE;
}

HGLOBAL GetClipboardData(UINT format)
{
    ClipboardState& s = clipboard();
    Helper helper;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!ownedByCaller(s)) {
            detail::setError(ERROR_CLIPBOARD_NOT_OPEN);
            return nullptr;
        }
        // The helper is copied so the mutex is released while the helper runs, which may take up
        // to the run bound twice.
        helper = s.helper;
    }
    if (format != CF_UNICODETEXT) {
        detail::setError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string type;
    DWORD e = textType(helper, type);
    // A clipboard offering none of kTextTypes is ERROR_NOT_FOUND rather than success with no data.
    if (e == ERROR_SUCCESS && type.empty())
        e = ERROR_NOT_FOUND;
    std::string bytes;
    if (e == ERROR_SUCCESS) {
        const std::vector<std::string> args =
            helper.wayland ? std::vector<std::string>{"--no-newline", "--type", type}
                           : std::vector<std::string>{"-selection", "clipboard", "-o", "-t", type};
        e = runHelper(helper, args, bytes);
    }
    if (e != ERROR_SUCCESS) {
        detail::setError(e);
        return nullptr;
    }
    auto block = std::make_unique<TextBlock>();
    block->text = decode(bytes, type);
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!ownedByCaller(s)) {
        detail::setError(ERROR_CLIPBOARD_NOT_OPEN);
        return nullptr;
    }
    s.blocks.push_back(std::move(block));
    return s.blocks.back().get();
}

namespace {

// A linear search by address, so a handle whose block CloseClipboard already freed is rejected
// rather than dereferenced.
TextBlock* liveBlock(ClipboardState& s, HGLOBAL h)
{
    for (auto& b : s.blocks)
        if (b.get() == h)
            return b.get();
    return nullptr;
}

} // namespace

void* GlobalLock(HGLOBAL h)
{
    ClipboardState& s = clipboard();
    std::lock_guard<std::mutex> lock(s.mutex);
    TextBlock* b = h ? liveBlock(s, h) : nullptr;
    if (!b) {
        detail::setError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The returned pointer is the NUL-terminated UTF-16 text, valid until CloseClipboard frees the
    // block; locks do not keep it alive.
    ++b->locks;
    return b->text.data();
}

BOOL GlobalUnlock(HGLOBAL h)
{
    ClipboardState& s = clipboard();
    std::lock_guard<std::mutex> lock(s.mutex);
    TextBlock* b = h ? liveBlock(s, h) : nullptr;
    if (!b) {
        detail::setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (b->locks == 0) {
        detail::setError(ERROR_NOT_LOCKED);
        return FALSE;
    }
    // TRUE while still locked; the last unlock returns FALSE with the last error set to
    // ERROR_SUCCESS, so two locks give TRUE then FALSE.
    if (--b->locks > 0)
        return TRUE;
    detail::setError(ERROR_SUCCESS);
    return FALSE;
}

BOOL CloseClipboard()
{
    ClipboardState& s = clipboard();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!ownedByCaller(s)) {
        detail::setError(ERROR_CLIPBOARD_NOT_OPEN);
        return FALSE;
    }
    // Frees every block, so pointers from GlobalLock and handles from GetClipboardData must not be
    // used after this.
    s.blocks.clear();
    s.open = false;
    s.helper = Helper{};
    return TRUE;
}

} // namespace win
