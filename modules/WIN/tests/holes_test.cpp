// Files with holes: the sparse attribute wherever the layer describes a
// file, and the sparse control that gives a file holes where its data is
// zero (or allocates them again). Checked on the test directory's own file
// system and on a tmpfs of the test's own, against coreutils' stat and cmp.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "zel/win/rawio.h"
#include "zel/win/win.h"
#include "zel/win/winobj.h"
#include "native_path.h"
#include "zel/zel_child.h"

namespace fs = std::filesystem;

namespace {

std::string shell(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char line[256];
        while (fgets(line, sizeof line, p))
            out += line;
        pclose(p);
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// What coreutils' stat says of a file (one run).
struct Stat {
    uint64_t allocated = 0, size = 0, block = 0; // block: the file system's (st_blksize)
    std::string mtime;
};

Stat statOf(const std::string& path)
{
    Stat st;
    uint64_t blocks = 0, unit = 0;
    char mtime[64] = "";
    const std::string out = shell("stat -c '%b %B %s %o %.9Y' '" + path + "'");
    if (std::sscanf(out.c_str(), "%lu %lu %lu %lu %63s", &blocks, &unit, &st.size, &st.block, mtime) == 5) {
        st.allocated = blocks * unit;
        st.mtime = mtime;
    }
    return st;
}

uint64_t allocated(const std::string& path) { return statOf(path).allocated; }

bool sameBytes(const std::string& a, const std::string& b)
{
    return std::system(("cmp -s '" + a + "' '" + b + "'").c_str()) == 0;
}

// Writes every byte of the pieces (offset, bytes) into a new file, then
// sets its size: what is not written is a hole.
void makeFile(const std::string& path, const std::vector<std::pair<off_t, std::string>>& pieces, off_t size)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << strerror(errno);
    for (const auto& [at, bytes] : pieces)
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ASSERT_EQ(::fsync(fd), 0); // delayed allocation: blocks counted once written
    ::close(fd);
}

std::string randomBytes(size_t n, unsigned seed)
{
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(1 + g() % 255); // never zero: every block holds data
    return s;
}

class Holes : public ::testing::Test {
protected:
    std::string dir;
    std::string tmpfs;
    void SetUp() override
    {
        char tmpl[] = "/tmp/zelwin-holes.XXXXXX";
        dir = mkdtemp(tmpl);
        tmpfs = dir + "/tmpfs";
        ASSERT_EQ(::mkdir(tmpfs.c_str(), 0700), 0);
        ASSERT_EQ(::mount("zelwin", tmpfs.c_str(), "tmpfs", 0, "size=64m"), 0) << strerror(errno);
    }
    void TearDown() override
    {
        ::umount2(tmpfs.c_str(), MNT_DETACH);
        fs::remove_all(dir);
    }
    // The two file systems of every case: the test directory's and the tmpfs.
    std::vector<std::string> places() const { return {dir + "/own", tmpfs}; }
};

win::HANDLE openFile(const std::string& path, win::DWORD access, win::DWORD flags = 0)
{
    return win::CreateFileW(W(path).c_str(), access, 0, nullptr, win::OPEN_EXISTING,
                            win::FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

// Every road of the layer that describes an object, for one file: by path,
// by name, by search (the name itself and a wildcard), by a handle opened on
// the reading road (whose first description is the open's own) and by one
// opened for writing. Each answer's sparse bit, named by the road.
std::vector<std::pair<std::string, bool>> sparseOnEveryRoad(const std::string& path)
{
    std::vector<std::pair<std::string, bool>> out;
    auto bit = [](win::DWORD a) { return (a & win::FILE_ATTRIBUTE_SPARSE_FILE) != 0; };
    const std::u16string w = W(path);
    out.emplace_back("GetFileAttributesW", bit(win::GetFileAttributesW(w.c_str())));
    win::WIN32_FILE_ATTRIBUTE_DATA ex{};
    EXPECT_TRUE(win::GetFileAttributesExW(w.c_str(), win::GetFileExInfoStandard, &ex));
    out.emplace_back("GetFileAttributesExW", bit(ex.dwFileAttributes));
    win::FILE_STAT_BASIC_INFORMATION byName{};
    EXPECT_TRUE(win::GetFileInformationByName(w.c_str(), win::FileStatBasicByNameInfo, &byName, sizeof byName));
    out.emplace_back("GetFileInformationByName", bit(byName.FileAttributes));
    win::WIN32_FIND_DATAW fd{};
    win::HANDLE find = win::FindFirstFileW(w.c_str(), &fd);
    EXPECT_NE(find, win::INVALID_HANDLE_VALUE);
    out.emplace_back("FindFirstFileW of the name", bit(fd.dwFileAttributes));
    win::FindClose(find);
    const std::string name = fs::path(path).filename();
    find = win::FindFirstFileW((W(fs::path(path).parent_path()) + u"/*").c_str(), &fd);
    bool found = false;
    do
        if (W(name) == fd.cFileName) {
            out.emplace_back("a wildcard search", bit(fd.dwFileAttributes));
            found = true;
        }
    while (win::FindNextFileW(find, &fd));
    win::FindClose(find);
    EXPECT_TRUE(found) << path;
    const win::DWORD reading = win::FILE_FLAG_OPEN_REPARSE_POINT | win::FILE_FLAG_KEEP_ACCESS_TIME;
    for (auto [road, access, flags] : {std::tuple{"a reading handle", win::GENERIC_READ, reading},
                                       std::tuple{"a writing handle", win::GENERIC_READ | win::GENERIC_WRITE, 0u}}) {
        win::HANDLE h = openFile(path, access, flags);
        EXPECT_NE(h, win::INVALID_HANDLE_VALUE) << road;
        for (const char* nth : {" (first)", " (second)"}) {
            win::BY_HANDLE_FILE_INFORMATION info{};
            EXPECT_TRUE(win::GetFileInformationByHandle(h, &info));
            out.emplace_back(std::string(road) + nth, bit(info.dwFileAttributes));
        }
        win::CloseHandle(h);
    }
    return out;
}

// The sparse attribute of a regular file: its blocks cover less than its
// size (holes), or the sparse control stored the bit. A file without
// either keeps the attributes it always had.
TEST_F(Holes, EveryDescriptionReportsAFileWithHolesSparse)
{
    const std::string data = randomBytes(64 * 1024, 1);
    const struct {
        const char* name;
        std::vector<std::pair<off_t, std::string>> pieces;
        off_t size;
        bool holes;
    } cases[] = {
        {"dense", {{0, data}}, 64 * 1024, false},
        {"written zeros", {{0, std::string(256 * 1024, '\0')}}, 256 * 1024, false},
        {"empty", {}, 0, false},
        {"hole at the start", {{1 << 20, data}}, (1 << 20) + 64 * 1024, true},
        {"hole in the middle", {{0, data}, {1 << 20, data}}, (1 << 20) + 64 * 1024, true},
        {"hole at the end", {{0, data}}, 1 << 20, true},
        {"only a hole", {}, 2 << 20, true},
    };
    for (const std::string& place : places()) {
        fs::create_directories(place);
        for (const auto& c : cases) {
            SCOPED_TRACE(place + ": " + c.name);
            const std::string path = place + "/" + c.name;
            ASSERT_NO_FATAL_FAILURE(makeFile(path, c.pieces, c.size));
            // What coreutils says of the file, checked against how it was made.
            const Stat st = statOf(path);
            const bool holes = st.allocated < st.size;
            ASSERT_EQ(holes, c.holes);
            for (const auto& [road, sparse] : sparseOnEveryRoad(path))
                EXPECT_EQ(sparse, holes) << road;
            // The stored bit is honoured for a file without holes too (set
            // through a handle that may only read: the bit alone).
            if (!holes && c.size > 0) {
                win::HANDLE h = openFile(path, win::GENERIC_READ);
                win::DWORD n = 0;
                ASSERT_TRUE(win::DeviceIoControl(h, win::FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &n, nullptr));
                win::CloseHandle(h);
                for (const auto& [road, sparse] : sparseOnEveryRoad(path))
                    EXPECT_TRUE(sparse) << road << " with the stored bit";
            }
        }
        // A directory is never sparse, whatever its blocks.
        EXPECT_EQ(win::GetFileAttributesW(W(place).c_str()) & win::FILE_ATTRIBUTE_SPARSE_FILE, 0u);
    }
}

// Setting the sparse bit through a handle that may read and write punches
// every run of whole blocks that reads as zeros, inside the data and in the
// tail block; runs shorter than a block and blocks holding any data stay.
// Contents, size, file pointer and modification time stay as they were.
TEST_F(Holes, SetSparsePunchesEveryZeroRunOfWholeBlocks)
{
    for (const std::string& place : places()) {
        fs::create_directories(place);
        const off_t B = static_cast<off_t>(statOf(place + "/.").block);
        ASSERT_GE(B, 512);
        const std::string d = randomBytes(static_cast<size_t>(B), 2);
        const std::string z(static_cast<size_t>(B), '\0');
        auto runs = [&](const std::string& pattern) {
            std::string s;
            for (char c : pattern)
                s += c == 'd' ? d : z;
            return s;
        };
        // Data written whole (no holes yet): 'd' a block of data, 'z' a block
        // of zeros; the punched blocks are the z's. A tail shorter than a
        // block counts as one.
        std::string fewZeros = d;
        for (off_t at = 0; at < B; at += 64)
            fewZeros[static_cast<size_t>(at)] = '\0';
        std::string smallRuns;
        for (int k = 0; k < 8; ++k)
            smallRuns += d.substr(0, static_cast<size_t>(B / 2)) + z.substr(0, static_cast<size_t>(B / 2));
        const struct {
            const char* name;
            std::string bytes;
            std::vector<std::pair<off_t, std::string>> more; // written after a hole
            off_t size;
            off_t kept; // blocks of data that must stay
        } cases[] = {
            {"dense", runs("dddd"), {}, 4 * B, 4},
            {"zeros at the start", runs("zzzdd"), {}, 5 * B, 2},
            {"zeros in the middle", runs("dzzzzd"), {}, 6 * B, 2},
            {"zeros at the end", runs("ddzzz"), {}, 5 * B, 2},
            {"only zeros", runs("zzzzzzzz"), {}, 8 * B, 0},
            {"zeros in a tail shorter than a block", runs("dz") + z.substr(0, 100), {}, 2 * B + 100, 1},
            {"data in a tail shorter than a block", runs("zz") + "tail", {}, 2 * B + 4, 1},
            {"zero runs shorter than a block", smallRuns, {}, 4 * B, 4},
            {"a zero in every few bytes", fewZeros + fewZeros, {}, 2 * B, 2},
            {"zeros around a hole", runs("dzz"), {{8 * B, runs("zzd")}}, 11 * B, 2},
            {"zeros unaligned", d.substr(0, static_cast<size_t>(B / 2)) + runs("zzz") + d, {}, 4 * B + B / 2, 3},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(place + ": " + c.name);
            const std::string path = place + "/" + c.name, copy = path + ".copy";
            std::vector<std::pair<off_t, std::string>> pieces{{0, c.bytes}};
            pieces.insert(pieces.end(), c.more.begin(), c.more.end());
            ASSERT_NO_FATAL_FAILURE(makeFile(path, pieces, c.size));
            ASSERT_EQ(std::system(("cp --sparse=never '" + path + "' '" + copy + "'").c_str()), 0);
            const Stat before = statOf(path);
            win::HANDLE h = openFile(path, win::GENERIC_READ | win::GENERIC_WRITE);
            ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
            win::LARGE_INTEGER at{}, now{};
            at.QuadPart = 12345;
            ASSERT_TRUE(win::SetFilePointerEx(h, at, nullptr, win::FILE_BEGIN));
            win::DWORD n = 0;
            ASSERT_TRUE(win::DeviceIoControl(h, win::FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &n, nullptr));
            at.QuadPart = 0;
            ASSERT_TRUE(win::SetFilePointerEx(h, at, &now, win::FILE_CURRENT));
            EXPECT_EQ(now.QuadPart, 12345) << "the file pointer moved";
            win::CloseHandle(h);
            EXPECT_TRUE(sameBytes(path, copy)) << "the contents changed";
            const Stat after = statOf(path);
            EXPECT_EQ(after.size, static_cast<uint64_t>(c.size));
            EXPECT_EQ(after.mtime, before.mtime) << "the modification time moved";
            // Exactly the data blocks stay (one more block of the file
            // system's own bookkeeping may be counted).
            const uint64_t left = after.allocated;
            EXPECT_GE(left, static_cast<uint64_t>(c.kept * B));
            EXPECT_LE(left, static_cast<uint64_t>((c.kept + 1) * B));
            EXPECT_TRUE(win::GetFileAttributesW(W(path).c_str()) & win::FILE_ATTRIBUTE_SPARSE_FILE);
        }
        // Through a handle that may only read, the bit alone is stored.
        const std::string ro = place + "/read only";
        ASSERT_NO_FATAL_FAILURE(makeFile(ro, {{0, runs("zzzz")}}, 4 * B));
        win::HANDLE h = openFile(ro, win::GENERIC_READ);
        win::DWORD n = 0;
        ASSERT_TRUE(win::DeviceIoControl(h, win::FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &n, nullptr));
        win::CloseHandle(h);
        EXPECT_EQ(allocated(ro), static_cast<uint64_t>(4 * B));
        EXPECT_TRUE(win::GetFileAttributesW(W(ro).c_str()) & win::FILE_ATTRIBUTE_SPARSE_FILE);
    }
}

// Clearing the bit allocates the holes, as Windows fills the sparse ranges
// of a file that stops being sparse; zeroing a range of a file that is not
// sparse keeps its blocks (it does not become sparse), of a sparse file
// gives them back.
TEST_F(Holes, ClearingSparseFillsTheHolesAndZeroingKeepsADenseFileDense)
{
    for (const std::string& place : places()) {
        fs::create_directories(place);
        SCOPED_TRACE(place);
        const off_t B = static_cast<off_t>(statOf(place + "/.").block);
        const std::string d = randomBytes(static_cast<size_t>(4 * B), 3);
        const std::string path = place + "/f", copy = path + ".copy";
        ASSERT_NO_FATAL_FAILURE(makeFile(path, {{0, d}, {16 * B, d}}, 20 * B));
        ASSERT_EQ(std::system(("cp --sparse=never '" + path + "' '" + copy + "'").c_str()), 0);
        win::HANDLE h = openFile(path, win::GENERIC_READ | win::GENERIC_WRITE);
        ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
        win::DWORD n = 0;
        ASSERT_TRUE(win::DeviceIoControl(h, win::FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &n, nullptr));
        ASSERT_TRUE(win::GetFileAttributesW(W(path).c_str()) & win::FILE_ATTRIBUTE_SPARSE_FILE);
        uint8_t off = 0;
        ASSERT_TRUE(win::DeviceIoControl(h, win::FSCTL_SET_SPARSE, &off, 1, nullptr, 0, &n, nullptr));
        EXPECT_GE(allocated(path), static_cast<uint64_t>(20 * B)) << "holes left";
        EXPECT_EQ(win::GetFileAttributesW(W(path).c_str()) & win::FILE_ATTRIBUTE_SPARSE_FILE, 0u);
        EXPECT_TRUE(sameBytes(path, copy));

        // A dense file keeps its blocks when a range is zeroed.
        int64_t range[2] = {B, 3 * B};
        ASSERT_TRUE(win::DeviceIoControl(h, win::FSCTL_SET_ZERO_DATA, range, sizeof range, nullptr, 0, &n, nullptr));
        EXPECT_GE(allocated(path), static_cast<uint64_t>(20 * B));
        EXPECT_EQ(win::GetFileAttributesW(W(path).c_str()) & win::FILE_ATTRIBUTE_SPARSE_FILE, 0u);
        // A sparse one gives the range back.
        ASSERT_TRUE(win::DeviceIoControl(h, win::FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &n, nullptr));
        const uint64_t before = allocated(path);
        range[0] = 16 * B;
        range[1] = 18 * B;
        ASSERT_TRUE(win::DeviceIoControl(h, win::FSCTL_SET_ZERO_DATA, range, sizeof range, nullptr, 0, &n, nullptr));
        EXPECT_LE(allocated(path) + 2 * B, before);
        win::CloseHandle(h);
        std::string want = d.substr(0, static_cast<size_t>(B)) + std::string(2 * B, '\0') +
                           d.substr(static_cast<size_t>(3 * B)) + std::string(12 * B, '\0') +
                           std::string(2 * B, '\0') + d.substr(static_cast<size_t>(2 * B));
        std::string got(want.size(), 'x');
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::pread(fd, got.data(), got.size(), 0), static_cast<ssize_t>(got.size()));
        ::close(fd);
        EXPECT_TRUE(got == want) << "the zeroed ranges";
    }
}

// A process whose fallocate is refused (EOPNOTSUPP, as from a file system
// that cannot punch or allocate).
bool refuseFallocate()
{
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fallocate, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// Where punching is refused the file stays dense and the control still
// succeeds, as does clearing the bit where the holes cannot be allocated;
// the bit is stored either way.
TEST_F(Holes, RefusedPunchingKeepsTheFileAndSucceeds)
{
    const std::string path = dir + "/zeros", holed = dir + "/holed";
    ASSERT_NO_FATAL_FAILURE(makeFile(path, {{0, std::string(1 << 20, '\0')}}, 1 << 20));
    ASSERT_NO_FATAL_FAILURE(makeFile(holed, {{0, "x"}}, 1 << 20));
    const uint64_t dense = allocated(path), holes = allocated(holed);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int failed = 0;
        if (!refuseFallocate())
            ::_exit(100);
        win::DWORD n = 0;
        win::HANDLE h = openFile(path, win::GENERIC_READ | win::GENERIC_WRITE);
        failed |= !win::DeviceIoControl(h, win::FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &n, nullptr) ? 1 : 0;
        win::CloseHandle(h);
        uint8_t off = 0;
        h = openFile(holed, win::GENERIC_READ | win::GENERIC_WRITE);
        failed |= !win::DeviceIoControl(h, win::FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &n, nullptr) ? 2 : 0;
        failed |= !win::DeviceIoControl(h, win::FSCTL_SET_SPARSE, &off, 1, nullptr, 0, &n, nullptr) ? 4 : 0;
        win::CloseHandle(h);
        ::_exit(failed);
    }
    int status = 0;
    ASSERT_TRUE(zel::waitChild(child, &status, zel::kChildSeconds)) << "the child did not end";
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 100) << "no seccomp filter";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a control failed (bits 1, 2, 4)";
    EXPECT_EQ(allocated(path), dense);
    EXPECT_EQ(allocated(holed), holes);
    EXPECT_EQ(shell("cmp -n 1048576 '" + path + "' /dev/zero 2>&1"), "");
    EXPECT_TRUE(win::GetFileAttributesW(W(path).c_str()) & win::FILE_ATTRIBUTE_SPARSE_FILE) << "the stored bit";
    // Its holes stay: the file is still reported sparse, its stored bit gone.
    uint32_t word = 0;
    EXPECT_EQ(::getxattr(holed.c_str(), "user.zelfam.attrib", &word, sizeof word), -1);
    EXPECT_TRUE(win::GetFileAttributesW(W(holed).c_str()) & win::FILE_ATTRIBUTE_SPARSE_FILE);
}

} // namespace
