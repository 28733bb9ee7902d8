// Services over a file-backed table of our own: one directory per service,
// one small file per field; processes known by id and start time.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "internal.h"
#include "zel/win/names.h"
#include "zel/win/services.h"

namespace win {
using namespace detail;

namespace {

// Marks a pointer as an ScHandle; scOf and CloseServiceHandle check it before using the cast.
constexpr uint32_t kScMagic = 0x53434d47;
// readField stops and fails once a field grows past this many bytes.
constexpr size_t kFieldLimit = 32768; // a longer field makes the record malformed
// Limit on a service name in UTF-16 units, checked by validName.
constexpr size_t kMaxNameLength = 256;
constexpr DWORD RPC_S_SERVER_UNAVAILABLE_ = 1722;

// Manager and service handles share this type, and manager handles leave dir empty. The manager
// flag keeps one kind from being accepted where the other is required.
struct ScHandle {
    uint32_t magic = kScMagic;
    bool manager = false;
    std::string table;
    std::string dir; // the service's record (services only)
};

// Null unless the magic matches and the handle is of the requested kind.
ScHandle* scOf(SC_HANDLE h, bool manager)
{
    auto* s = static_cast<ScHandle*>(h);
    return s && s->magic == kScMagic && s->manager == manager ? s : nullptr;
}

std::string utf8Of(LPCWSTR s)
{
    std::string out;
    if (!s)
        return out;
    // With -1 the returned count includes the terminator, so a count of 1 or less means an empty
    // string or a failed conversion; both give "".
    int32_t n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return out;
    out.resize(static_cast<size_t>(n));
    WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
    // Drops the terminator written by the second call.
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

// Null, empty, "localhost" and this machine's host name all count as local, compared
// case-insensitively after leading backslashes are dropped; e.g. two backslashes then "Build01" is
// compared as "build01".
bool isLocal(LPCWSTR machine)
{
    std::string m = utf8Of(machine);
    while (!m.empty() && m[0] == '\\')
        m.erase(0, 1);
    if (m.empty())
        return true;
    // Passing one byte less than the buffer keeps a zero terminator even if the name is truncated.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return lowerAscii(m) == "localhost" || lowerAscii(m) == lowerAscii(host);
}

// Makes the table directory (parents 0755, the table 0700) and checks that
// it is the caller's own and nobody else may write it.
bool openTable(std::string& table)
{
    // The environment override counts only when it is absolute; otherwise the default path is
    // used.
    const char* t = std::getenv("ZEL_PLATFORM_SERVICES");
    table = t && t[0] == '/' ? t : "/var/lib/zel/services";
    while (table.size() > 1 && table.back() == '/')
        table.pop_back();
    // Creates each parent prefix in turn; e.g. "/a/b/c" makes "/a" and "/a/b". Their failures,
    // such as EEXIST, are ignored, and the final mkdir reports the real error.
    for (size_t p = table.find('/', 1); p != std::string::npos; p = table.find('/', p + 1))
        ::mkdir(table.substr(0, p).c_str(), 0755);
    if (::mkdir(table.c_str(), 0700) != 0 && errno != EEXIST) {
        failErrno(errno);
        return false;
    }
    struct stat st;
    // lstat rather than stat, so a symlink in place of the table fails the directory test instead
    // of being followed.
    if (::lstat(table.c_str(), &st) != 0) {
        failErrno(errno);
        return false;
    }
    // A table that is group- or other-writable is refused, and so is one owned by another user.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022)) {
        setError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

// Reads a field with a size bound; false when missing or too long.
bool readField(const std::string& dir, const char* field, std::string& out)
{
    // O_NOFOLLOW makes a symlinked field fail to open, so it reads as missing.
    int fd = ::open((dir + "/" + field).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    out.clear();
    char buf[4096];
    ssize_t n;
    bool ok = true;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > kFieldLimit) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    // The n >= 0 test fails the read on an I/O error; out may still hold a partial value.
    return ok && n >= 0;
}

// Writes a field whole (a temporary file renamed into place).
bool writeField(const std::string& dir, const char* field, const std::string& value)
{
    // The temporary file lives in the same directory, so rename replaces the field atomically.
    // Readers see the old value or the new one, never a partial write.
    std::string tmp = dir + "/." + field + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
    // close is checked as well, because a write error can first appear there.
    ok = ::close(fd) == 0 && ok;
    // On any failure the temporary is removed and the old field is left in place.
    if (!ok || ::rename(tmp.c_str(), (dir + "/" + field).c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

// Only existence matters; the deleted and stopping markers are tested this way.
bool hasField(const std::string& dir, const char* field)
{
    struct stat st;
    return ::lstat((dir + "/" + field).c_str(), &st) == 0;
}

// Best effort: errors are ignored, and the directory itself goes last, after its files.
void removeRecord(const std::string& dir)
{
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                ::unlinkat(::dirfd(d), e->d_name, 0);
        ::closedir(d);
    }
    ::rmdir(dir.c_str());
}

// The start time of a live (not zombie) process, or 0.
unsigned long long startTimeOf(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    std::string s;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char buf[1024];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    buf[n] = '\0';
    // The name field is in parentheses and may hold spaces or ')', so parsing starts after the
    // last ')'. p[2] is the state letter after the following space.
    const char* p = std::strrchr(buf, ')');
    if (!p || !p[1] || !p[2])
        return 0;
    char state = p[2];
    // Zombie and dead states read as not running, so a service that exited but was not reaped
    // counts as stopped.
    if (state == 'Z' || state == 'X')
        return 0;
    // Fields after the name: state is field 3, the start time field 22.
    const char* q = p + 2;
    // Each step moves past one space; starting at field 3, after 19 steps q points at field 22,
    // the start time in clock ticks since boot.
    for (int field = 3; field < 22 && q; ++field) {
        q = std::strchr(q, ' ');
        if (q)
            ++q;
    }
    // A missing field yields 0, which callers treat as no process.
    return q ? std::strtoull(q, nullptr, 10) : 0;
}

// The service's process when it still runs.
pid_t runningPid(const std::string& dir)
{
    std::string v;
    if (!readField(dir, "pid", v))
        return 0;
    long pid = 0;
    unsigned long long start = 0;
    // The pid field holds "pid start", as StartServiceW writes it; pids 0 and 1 are refused.
    if (std::sscanf(v.c_str(), "%ld %llu", &pid, &start) != 2 || pid <= 1)
        return 0;
    // Pairing the pid with its start time guards against pid reuse: a later process given the same
    // pid has a different start time and is not taken for the service.
    unsigned long long now = startTimeOf(static_cast<pid_t>(pid));
    return now != 0 && now == start ? static_cast<pid_t>(pid) : 0;
}

// A record that can be used: its name and image are there. A stopped
// service marked for deletion is removed and counts as missing.
bool recordUsable(const std::string& dir)
{
    // A record missing either field is not usable, for example one whose creation stopped before
    // image was written.
    std::string v;
    if (!readField(dir, "name", v) || !readField(dir, "image", v))
        return false;
    // DeleteService defers deleting a running service; the first check after its process ends
    // removes the record.
    if (hasField(dir, "deleted") && runningPid(dir) == 0) {
        removeRecord(dir);
        return false;
    }
    return true;
}

bool validName(const std::string& name, LPCWSTR wide)
{
    // The length test counts UTF-16 units of the original name.
    if (name.empty() || u16len(wide) > kMaxNameLength)
        return false;
    // Slashes and dot names are refused, so table + "/" + name always names an entry directly
    // inside the table.
    return name.find('/') == std::string::npos && name.find('\\') == std::string::npos && name != "." &&
           name != "..";
}

SC_HANDLE serviceHandle(const std::string& table, const std::string& dir)
{
    // A service handle (manager stays false) that the caller frees with CloseServiceHandle.
    auto* h = new (std::nothrow) ScHandle;
    if (!h) {
        setError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    h->table = table;
    h->dir = dir;
    return h;
}

} // namespace

// The database name and access are ignored; opening the manager also creates and checks the table
// directory.
SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR, DWORD)
{
    if (faultHit("OpenSCManagerW"))
        return nullptr;
    if (!isLocal(machineName)) {
        setError(RPC_S_SERVER_UNAVAILABLE_);
        return nullptr;
    }
    std::string table;
    if (!openTable(table))
        return nullptr;
    auto* h = new (std::nothrow) ScHandle;
    if (!h) {
        setError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    h->manager = true;
    h->table = table;
    return h;
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD)
{
    ScHandle* m = scOf(manager, true);
    if (!m) {
        setError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (faultHit("OpenServiceW"))
        return nullptr;
    std::string name = utf8Of(serviceName);
    if (!serviceName || !validName(name, serviceName)) {
        setError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    // Names are lowercased in the path, so "MySvc" and "mysvc" open the same record.
    std::string dir = m->table + "/" + lowerAscii(name);
    if (!recordUsable(dir)) {
        setError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    return serviceHandle(m->table, dir);
}

// Only the name, display name, type, start type and image are stored; the other arguments are
// ignored.
SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName, DWORD, DWORD serviceType,
                         DWORD startType, DWORD, LPCWSTR binaryPathName, LPCWSTR, DWORD*, LPCWSTR, LPCWSTR,
                         LPCWSTR)
{
    ScHandle* m = scOf(manager, true);
    if (!m) {
        setError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (faultHit("CreateServiceW"))
        return nullptr;
    std::string name = utf8Of(serviceName);
    if (!serviceName || !validName(name, serviceName)) {
        setError(ERROR_INVALID_NAME);
        return nullptr;
    }
    std::string image = utf8Of(binaryPathName);
    if (image.empty()) {
        setError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string dir = m->table + "/" + lowerAscii(name);
    // recordUsable may itself remove a stopped record marked for deletion, which lets the name be
    // reused at once.
    if (recordUsable(dir)) {
        setError(ERROR_SERVICE_EXISTS);
        return nullptr;
    }
    removeRecord(dir); // a malformed leftover
    // mkdir fails with EEXIST if removeRecord could not clear the leftover.
    if (::mkdir(dir.c_str(), 0700) != 0) {
        failErrno(errno);
        return nullptr;
    }
    // The display name defaults to the service name.
    std::string display = displayName ? utf8Of(displayName) : name;
    // The image is written last: a record without it is not usable.
    if (!writeField(dir, "name", name) || !writeField(dir, "display", display) ||
        !writeField(dir, "type", std::to_string(serviceType)) ||
        !writeField(dir, "start", std::to_string(startType)) || !writeField(dir, "image", image)) {
        int err = errno;
        // errno is saved before removeRecord, whose calls may change it.
        removeRecord(dir);
        failErrno(err);
        return nullptr;
    }
    return serviceHandle(m->table, dir);
}

BOOL DeleteService(SC_HANDLE service)
{
    ScHandle* s = scOf(service, false);
    if (!s) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (faultHit("DeleteService"))
        return FALSE;
    // A second delete while the first is pending fails.
    if (hasField(s->dir, "deleted")) {
        setError(ERROR_SERVICE_MARKED_FOR_DELETE);
        return FALSE;
    }
    // A running service is only marked, and recordUsable removes it once its process ends. A
    // stopped one is removed at once, after which the handle refers to a missing record.
    if (runningPid(s->dir) != 0) {
        if (!writeField(s->dir, "deleted", "1")) {
            failErrno(errno);
            return FALSE;
        }
        return TRUE;
    }
    removeRecord(s->dir);
    return TRUE;
}

BOOL StartServiceW(SC_HANDLE service, DWORD, LPCWSTR*)
{
    ScHandle* s = scOf(service, false);
    if (!s) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (faultHit("StartServiceW"))
        return FALSE;
    std::string image;
    if (!readField(s->dir, "image", image)) {
        setError(ERROR_SERVICE_DOES_NOT_EXIST);
        return FALSE;
    }
    if (hasField(s->dir, "deleted")) {
        setError(ERROR_SERVICE_MARKED_FOR_DELETE);
        return FALSE;
    }
    // Only one instance may run; runningPid checks the stored pid against its start time.
    if (runningPid(s->dir) != 0) {
        setError(ERROR_SERVICE_ALREADY_RUNNING);
        return FALSE;
    }
    // The image path is a Windows path: mapped as every path of the layer.
    std::u16string image16;
    {
        // Converts the stored UTF-8 image to UTF-16 without its terminator so that MapPath can
        // translate it to a native path.
        int32_t n = MultiByteToWideChar(CP_UTF8, 0, image.c_str(), -1, nullptr, 0);
        image16.resize(n > 0 ? static_cast<size_t>(n) : 0);
        if (n > 0)
            MultiByteToWideChar(CP_UTF8, 0, image.c_str(), -1, image16.data(), n);
        if (!image16.empty())
            image16.pop_back();
    }
    std::string native;
    DWORD mapped = MapPath(image16, native);
    if (mapped != ERROR_SUCCESS) {
        setError(mapped);
        return FALSE;
    }
    image = native;
    // pidPipe carries the grandchild's pid from the middle process, and execPipe carries errno
    // from a failed exec. Both are close-on-exec, so a successful exec closes the grandchild's
    // write end.
    int pidPipe[2], execPipe[2];
    if (::pipe2(pidPipe, O_CLOEXEC) != 0) {
        failErrno(errno);
        return FALSE;
    }
    if (::pipe2(execPipe, O_CLOEXEC) != 0) {
        int err = errno;
        ::close(pidPipe[0]);
        ::close(pidPipe[1]);
        failErrno(err);
        return FALSE;
    }
    pid_t child = ::fork();
    if (child == 0) {
        // The middle process: starts the service and ends, so that the
        // service is nobody's child here.
        pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::setsid();
            int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                ::dup2(null, 0);
                ::dup2(null, 1);
                ::dup2(null, 2);
                if (null > 2)
                    ::close(null);
            }
            // The signal mask and the SIGPIPE disposition would otherwise carry through exec from
            // this process.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::signal(SIGPIPE, SIG_DFL);
            // The service gets no arguments beyond its own path; start arguments are ignored.
            char* argv[] = {const_cast<char*>(image.c_str()), nullptr};
            ::execv(image.c_str(), argv);
            int err = errno;
            // Reached only when execv fails.
            ssize_t w = ::write(execPipe[1], &err, sizeof err);
            (void)w;
            ::_exit(127);
        }
        // If the second fork failed, grandchild is -1, which the parent reports as EAGAIN.
        int32_t id = static_cast<int32_t>(grandchild);
        ssize_t w = ::write(pidPipe[1], &id, sizeof id);
        (void)w;
        ::_exit(0);
    }
    ::close(pidPipe[1]);
    ::close(execPipe[1]);
    // The parent's write ends are closed just above; without that, the reads below would never see
    // end-of-file.
    int32_t id = -1;
    ssize_t got = child > 0 ? ::read(pidPipe[0], &id, sizeof id) : -1;
    // errno is captured here for the fork-failure case, where read was not called.
    int forkErr = errno;
    if (child > 0) {
        int status;
        // The middle process is reaped so it leaves no zombie; the orphaned grandchild is no child
        // of this process.
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(pidPipe[0]);
    if (child < 0 || got != sizeof id || id <= 0) {
        ::close(execPipe[0]);
        failErrno(child < 0 ? forkErr : EAGAIN);
        return FALSE;
    }
    int execErr = 0;
    ssize_t n;
    // Blocks until the grandchild either execs, giving end-of-file (n == 0), or writes a full int
    // of errno and exits.
    do
        n = ::read(execPipe[0], &execErr, sizeof execErr);
    while (n < 0 && errno == EINTR);
    ::close(execPipe[0]);
    // A full errno value means exec failed, e.g. ENOENT for a missing image.
    if (n == sizeof execErr) {
        failErrno(execErr);
        return FALSE;
    }
    // The start time is read now and stored with the pid for runningPid.
    unsigned long long start = startTimeOf(id);
    if (start == 0) // it ended already: it ran and stopped
        return TRUE;
    // A service whose pid cannot be recorded could not be tracked, so its group is terminated and
    // the start fails. After success, any stopping marker from an earlier stop is removed.
    if (!writeField(s->dir, "pid", std::to_string(id) + " " + std::to_string(start))) {
        int err = errno;
        ::kill(-id, SIGTERM);
        failErrno(err);
        return FALSE;
    }
    ::unlink((s->dir + "/stopping").c_str());
    return TRUE;
}

namespace {
// Builds the status from the pid record and the stopping marker. For a stopped service it also
// removes the stale pid and stopping files, so the next start begins clean.
void fillStatus(const std::string& dir, SERVICE_STATUS_PROCESS& st)
{
    std::memset(&st, 0, sizeof st);
    st.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    pid_t pid = runningPid(dir);
    if (pid == 0) {
        st.dwCurrentState = SERVICE_STOPPED;
        ::unlink((dir + "/pid").c_str());
        ::unlink((dir + "/stopping").c_str());
        return;
    }
    st.dwProcessId = static_cast<DWORD>(pid);
    if (hasField(dir, "stopping")) {
        st.dwCurrentState = SERVICE_STOP_PENDING;
        st.dwWaitHint = kServiceStopWaitHint;
        st.dwCheckPoint = 1; // a process reports no progress
    } else {
        st.dwCurrentState = SERVICE_RUNNING;
        st.dwControlsAccepted = SERVICE_ACCEPT_STOP;
    }
}
} // namespace

// Only stop is supported. The stopping marker is written first, then SIGTERM goes to the service's
// process group, so the status read right after shows stop pending while the process still runs.
BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status)
{
    ScHandle* s = scOf(service, false);
    if (!s) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (faultHit("ControlService"))
        return FALSE;
    if (control != SERVICE_CONTROL_STOP) {
        setError(ERROR_INVALID_SERVICE_CONTROL);
        return FALSE;
    }
    pid_t pid = runningPid(s->dir);
    if (pid == 0) {
        setError(ERROR_SERVICE_NOT_ACTIVE);
        return FALSE;
    }
    if (!writeField(s->dir, "stopping", "1") || ::kill(-pid, SIGTERM) != 0) {
        failErrno(errno);
        return FALSE;
    }
    if (status) {
        SERVICE_STATUS_PROCESS st;
        fillStatus(s->dir, st);
        // SERVICE_STATUS_PROCESS begins with the fields of SERVICE_STATUS, so its first
        // sizeof(SERVICE_STATUS) bytes fill the caller's structure.
        std::memcpy(status, &st, sizeof *status);
    }
    return TRUE;
}

BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE level, BYTE* buffer, DWORD size, DWORD* needed)
{
    ScHandle* s = scOf(service, false);
    if (!s) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (faultHit("QueryServiceStatusEx"))
        return FALSE;
    if (level != SC_STATUS_PROCESS_INFO || !needed) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *needed = sizeof(SERVICE_STATUS_PROCESS);
    // needed is set before this check so callers can learn the size and retry.
    if (!buffer || size < sizeof(SERVICE_STATUS_PROCESS)) {
        setError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    SERVICE_STATUS_PROCESS st;
    fillStatus(s->dir, st);
    std::memcpy(buffer, &st, sizeof st);
    return TRUE;
}

// Accepts manager and service handles alike; the magic is cleared before delete.
BOOL CloseServiceHandle(SC_HANDLE handle)
{
    auto* s = static_cast<ScHandle*>(handle);
    if (!s || s->magic != kScMagic) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    s->magic = 0;
    delete s;
    return TRUE;
}

// ---- registry: service descriptions ---------------------------------------------

namespace {
// Distinct from kScMagic, so a service handle is not taken for a registry key.
constexpr uint32_t kKeyMagic = 0x4b455947;
// A key under the services path, bound to one record directory.
struct KeyHandle {
    uint32_t magic = kKeyMagic;
    std::string dir;
};
} // namespace

// Classes-root and hive keys go to the hive store. The only other key it opens is HKLM's
// System\CurrentControlSet\Services\<name> for a usable record, with the prefix matched
// case-insensitively.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM, HKEY* result)
{
    // Returns the last error as the status.
    if (faultHit("RegOpenKeyExW"))
        return static_cast<LSTATUS>(GetLastError());
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    static const char kPrefix[] = "system\\currentcontrolset\\services\\";
    std::string sub = utf8Of(subKey);
    // The classes root and the keys below it come from the hive store.
    if (key == HKEY_CLASSES_ROOT || isHiveKey(key))
        return openHiveKey(key, sub.c_str(), result);
    std::string low = lowerAscii(sub);
    if (key != HKEY_LOCAL_MACHINE || low.compare(0, sizeof kPrefix - 1, kPrefix) != 0)
        return ERROR_FILE_NOT_FOUND;
    // The name keeps its original case: "SYSTEM\CurrentControlSet\Services\MySvc" gives "MySvc",
    // and the record path uses "mysvc". A deeper subkey such as ...\MySvc\Parameters contains a
    // backslash and is refused.
    std::string name = sub.substr(sizeof kPrefix - 1);
    std::string table;
    if (name.empty() || name.find('\\') != std::string::npos || name.find('/') != std::string::npos ||
        !openTable(table))
        return ERROR_FILE_NOT_FOUND;
    std::string dir = table + "/" + lowerAscii(name);
    if (!recordUsable(dir))
        return ERROR_FILE_NOT_FOUND;
    auto* k = new (std::nothrow) KeyHandle;
    if (!k)
        return ERROR_NOT_ENOUGH_MEMORY;
    k->dir = dir;
    *result = k;
    return ERROR_SUCCESS;
}

// Stores only a REG_SZ value named Description, matched case-insensitively, as the record's
// description field in UTF-8.
LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD size)
{
    auto* k = static_cast<KeyHandle*>(key);
    if (!k || k->magic != kKeyMagic)
        return ERROR_INVALID_HANDLE;
    if (faultHit("RegSetValueExW"))
        return static_cast<LSTATUS>(GetLastError());
    if (type != REG_SZ || lowerAscii(utf8Of(valueName)) != "description" || (size && !data))
        return ERROR_INVALID_PARAMETER;
    std::u16string text;
    // size is in bytes, and characters are taken in pairs until a NUL or the end. Size 10 holding
    // "abcd" and its terminator yields four characters; an odd last byte is ignored.
    for (DWORD i = 0; i + 1 < size; i += 2) {
        char16_t c;
        // memcpy because data need not be aligned for char16_t.
        std::memcpy(&c, data + i, 2);
        if (c == 0)
            break;
        text += c;
    }
    if (!writeField(k->dir, "description", utf8Of(text.c_str())))
        return static_cast<LSTATUS>(errorFromErrno(errno));
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key)
{
    // Hive keys are tried first; anything else must be a KeyHandle.
    if (closeHiveKey(key))
        return ERROR_SUCCESS;
    auto* k = static_cast<KeyHandle*>(key);
    if (!k || k->magic != kKeyMagic)
        return ERROR_INVALID_HANDLE;
    k->magic = 0;
    delete k;
    return ERROR_SUCCESS;
}

} // namespace win
