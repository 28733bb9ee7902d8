// Shared pieces of the file access layer's fuzz targets: one context for
// the process, and for the targets that write objects a sandbox: a tmpfs
// mounted over /mnt in a mount namespace of the process's own, with a
// fresh restore directory per input and a canary tree beside it that is
// checked after every input (any change aborts the run).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "zel/fam/fam.h"
#include "zel/fam/zelfam.h"

namespace famfuzz {

[[noreturn]] inline void die(const char* what)
{
    std::fprintf(stderr, "fuzz set-up: %s: %s\n", what, std::strerror(errno));
    std::abort();
}

// A context with the codecs installed (ZelFamInit), messages dropped.
inline FamContext* context()
{
    static FamContext* ctx = [] {
        FamContext* c = nullptr;
        if (ZelFamInit(nullptr, nullptr, nullptr, &c, nullptr, 0) != 0)
            die("ZelFamInit");
        FamSetLogCb(c, [](void*, const char*, uint32_t, ZelLogSeverity, const char*) -> ZelRetCode { return 0; },
                    nullptr);
        return c;
    }();
    return ctx;
}

constexpr const char* kRoot = "/mnt";
constexpr const char* kTarget = "/mnt/t";
constexpr const char* kCanary = "/mnt/canary";
// The restore target in the form the layer takes.
constexpr const char* kObjectPath = "C:\\mnt\\t\\obj";

// What a restore must never change, read without following links and
// without moving access times.
struct Entry {
    std::string bytes, link;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    int64_t times[4] = {};
    std::map<std::string, std::string> xattrs;
    bool operator==(const Entry& o) const
    {
        return bytes == o.bytes && link == o.link && mode == o.mode && uid == o.uid && gid == o.gid &&
               std::memcmp(times, o.times, sizeof times) == 0 && xattrs == o.xattrs;
    }
};

inline Entry describe(const std::string& p)
{
    Entry e;
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0)
        return e; // mode 0: gone
    e.mode = st.st_mode;
    e.uid = st.st_uid;
    e.gid = st.st_gid;
    e.times[0] = st.st_atim.tv_sec;
    e.times[1] = st.st_atim.tv_nsec;
    e.times[2] = st.st_mtim.tv_sec;
    e.times[3] = st.st_mtim.tv_nsec;
    if (S_ISREG(st.st_mode)) {
        int fd = ::open(p.c_str(), O_RDONLY | O_NOATIME | O_NOFOLLOW);
        char b[4096];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, b, sizeof b)) > 0;)
            e.bytes.append(b, static_cast<size_t>(n));
        if (fd >= 0)
            ::close(fd);
    } else if (S_ISLNK(st.st_mode)) {
        // Reading a link moves its access time: that one is not compared.
        e.times[0] = e.times[1] = 0;
        char b[4096];
        ssize_t n = ::readlink(p.c_str(), b, sizeof b);
        e.link.assign(b, n > 0 ? static_cast<size_t>(n) : 0);
    }
    char names[4096];
    ssize_t n = ::llistxattr(p.c_str(), names, sizeof names);
    for (ssize_t i = 0; n > 0 && i < n; i += static_cast<ssize_t>(std::strlen(names + i)) + 1) {
        char v[4096];
        ssize_t vn = ::lgetxattr(p.c_str(), names + i, v, sizeof v);
        e.xattrs[names + i].assign(v, vn > 0 ? static_cast<size_t>(vn) : 0);
    }
    return e;
}

class Sandbox {
public:
    Sandbox()
    {
        if (::geteuid() != 0) {
            errno = EPERM;
            die("the restore fuzzers run as root, in a mount namespace of their own");
        }
        if (::unshare(CLONE_NEWNS) != 0)
            die("unshare(CLONE_NEWNS)");
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            die("making the mounts private");
        if (::mount("zelfuzz", kRoot, "tmpfs", MS_NOSUID | MS_NODEV, "size=64m,mode=0755") != 0)
            die("mounting the tmpfs");
        if (::mkdir(kCanary, 0755) != 0 || ::mkdir((std::string(kCanary) + "/dir").c_str(), 0750) != 0)
            die("making the canary tree");
        const std::string file = std::string(kCanary) + "/file";
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640);
        if (fd < 0 || ::write(fd, "canary bytes\n", 13) != 13 || ::close(fd) != 0)
            die("writing the canary file");
        if (::setxattr(file.c_str(), "user.keep", "v", 1, 0) != 0 ||
            ::symlink("file", (std::string(kCanary) + "/link").c_str()) != 0)
            die("marking the canary");
        struct timespec t[2] = {{1000000000, 5}, {1000000000, 7}};
        for (const char* n : {"/file", "/dir", "", "/link"})
            ::utimensat(AT_FDCWD, (std::string(kCanary) + n).c_str(), t, AT_SYMLINK_NOFOLLOW);
        for (const char* n : {"", "/file", "/dir", "/link"})
            canary_[std::string(kCanary) + n] = describe(std::string(kCanary) + n);
    }

    // A fresh, empty restore directory.
    void fresh()
    {
        // Whatever the last input left, links and read-only attributes
        // included, goes (never following a link).
        struct stat st;
        if (::lstat(kTarget, &st) == 0 &&
            ::nftw(kTarget, [](const char* p, const struct stat*, int, FTW*) { return ::remove(p) == 0 ? 0 : -1; }, 16,
                   FTW_DEPTH | FTW_PHYS) != 0)
            die("emptying the restore directory");
        if (::mkdir(kTarget, 0755) != 0)
            die("making the restore directory");
    }

    // Aborts when anything beside the restore directory changed.
    void check() const
    {
        for (const auto& [path, before] : canary_) {
            if (!(describe(path) == before)) {
                std::fprintf(stderr, "fuzz: the restore changed %s outside its target\n", path.c_str());
                std::abort();
            }
        }
        // Nothing new beside the restore directory.
        DIR* d = ::opendir(kRoot);
        if (!d)
            die("listing the tmpfs");
        while (const dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != ".." && n != "t" && n != "canary") {
                std::fprintf(stderr, "fuzz: the restore made %s/%s outside its target\n", kRoot, n.c_str());
                std::abort();
            }
        }
        ::closedir(d);
    }

private:
    std::map<std::string, Entry> canary_;
};

// Chunk sizes that come from the input: a small generator seeded by it.
struct Chunks {
    uint32_t state;
    uint32_t next(uint32_t left)
    {
        state = state * 1103515245u + 12345u;
        uint32_t r = (state >> 8) & 0xFFFF;
        uint32_t n = (r & 1) ? 1 + (r >> 1) % 64 : 1 + (r >> 1) * 4; // small and large pieces
        return n < left ? n : left;
    }
};

inline uint32_t word(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

} // namespace famfuzz
