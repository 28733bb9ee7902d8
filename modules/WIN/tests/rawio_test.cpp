// Pipes and FIFOs without SIGPIPE, threads, the encrypted bit and its raw
// container, the state-setting file-system controls, space reservation.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zel/win/backup.h"
#include "zel/win/fault.h"
#include "zel/win/names.h"
#include "zel/win/rawio.h"
#include "native_path.h"
#include "zel/zel_child.h"

namespace fs = std::filesystem;

namespace {

// Fixture that gives each test a fresh directory from mkdtemp. Every helper resolves names inside
// that directory, so tests never touch each other's files.
class RawIo : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        char tmpl[] = "/tmp/zelwin-raw.XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override
    {
        // Faults armed with InjectFault are cleared here, so one left armed by a test cannot make
        // a later test's calls fail.
        win::ClearFaults();
        fs::remove_all(dir);
    }
    std::string at(const std::string& n) const { return dir + "/" + n; }
    // The temporary stream is destroyed at the end of the statement, so the data is flushed and
    // the file closed before put returns.
    void put(const std::string& n, const std::string& data) { std::ofstream(at(n), std::ios::binary) << data; }
    std::string get(const std::string& n)
    {
        std::ifstream f(at(n), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    // The raw attribute word of the named file. Tests mask it with the bit that the call under
    // test is expected to set or clear.
    win::DWORD attrs(const std::string& n) { return win::GetFileAttributesW(W(at(n)).c_str()); }
    // The file is opened with OPEN_EXISTING and no sharing, so a missing file yields
    // INVALID_HANDLE_VALUE rather than a new file.
    win::HANDLE open(const std::string& n, win::DWORD access)
    {
        return win::CreateFileW(W(at(n)).c_str(), access, 0, nullptr, win::OPEN_EXISTING,
                                win::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    }
};

// sigpending lists only signals that were raised while blocked and not yet delivered. A SIGPIPE
// left blocked and pending shows up here; an unblocked one under SIG_DFL would have ended the
// process.
bool sigpipePending()
{
    sigset_t s;
    sigemptyset(&s);
    sigpending(&s);
    return sigismember(&s, SIGPIPE) == 1;
}

TEST_F(RawIo, PipesReportTheirEndsAndNeverRaiseSigpipe)
{
    // The handler is read before any pipe call and again at the end, to show the pipe calls leave
    // the process-wide disposition untouched.
    struct sigaction before {};
    sigaction(SIGPIPE, nullptr, &before);
    ASSERT_EQ(before.sa_handler, SIG_DFL); // a SIGPIPE would end this test process
    win::HANDLE r = nullptr, w = nullptr;
    // The last argument asks for a 131072-byte pipe, so the single 131072-byte write below must
    // finish without a reader.
    ASSERT_TRUE(win::CreatePipe(&r, &w, nullptr, 131072));
    std::string big(200000, 'p');
    // Up to the pipe's size is accepted before any reader runs.
    win::DWORD n = 0;
    ASSERT_TRUE(win::WriteFile(w, big.data(), 131072, &n, nullptr));
    EXPECT_EQ(n, 131072u);
    std::vector<char> buf(131072);
    win::DWORD got = 0, total = 0;
    // The reads ask for 65536 bytes at a time, so the loop needs at least two passes to drain
    // 131072 bytes.
    while (total < 131072 && win::ReadFile(r, buf.data(), 65536, &got, nullptr))
        total += got;
    EXPECT_EQ(total, 131072u);
    EXPECT_TRUE(win::FlushFileBuffers(w)); // nothing to do on a pipe
    ASSERT_TRUE(win::CloseHandle(w));
    // With the write end closed and the pipe drained, a read fails with 109 and reports 0 bytes.
    EXPECT_FALSE(win::ReadFile(r, buf.data(), 10, &got, nullptr));
    EXPECT_EQ(win::GetLastError(), 109u);
    EXPECT_EQ(got, 0u);
    ASSERT_TRUE(win::CloseHandle(r));

    // A size of 0 is accepted. Closing the read end at once means the write below has no reader at
    // all.
    ASSERT_TRUE(win::CreatePipe(&r, &w, nullptr, 0));
    ASSERT_TRUE(win::CloseHandle(r));
    EXPECT_FALSE(win::WriteFile(w, "x", 1, &n, nullptr));
    EXPECT_EQ(win::GetLastError(), 109u);
    // The failed write left no SIGPIPE pending, and neither the disposition nor the thread's mask
    // was changed to hide one.
    EXPECT_FALSE(sigpipePending());
    struct sigaction after {};
    sigaction(SIGPIPE, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_DFL);
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    EXPECT_FALSE(sigismember(&mask, SIGPIPE)); // the caller's mask is put back
    win::CloseHandle(w);
}

TEST_F(RawIo, NamedPipesAreFifosOfThePipeDirectory)
{
    // Pipe names resolve to FIFOs in the directory named by this variable. ReloadPathTables makes
    // the new value take effect; it is undone at the end of the test.
    setenv("ZEL_PLATFORM_PIPE_DIR", dir.c_str(), 1);
    win::ReloadPathTables();
    // A pipe without its FIFO: 2, and nothing is created in its place.
    EXPECT_EQ(win::CreateFileW(u"\\\\.\\pipe\\feed", win::GENERIC_WRITE, win::FILE_SHARE_READ, nullptr,
                               win::OPEN_ALWAYS, win::FILE_FLAG_BACKUP_SEMANTICS, nullptr),
              win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(win::GetLastError(), 2u);
    // Even with OPEN_ALWAYS, the missing FIFO is not created as a regular file.
    EXPECT_FALSE(fs::exists(at("feed")));
    ASSERT_EQ(::mkfifo(at("feed").c_str(), 0600), 0);
    const char16_t* name = u"\\\\.\\pipe\\feed";
    // Nobody reads: 231, at once.
    EXPECT_EQ(win::CreateFileW(name, win::GENERIC_WRITE, win::FILE_SHARE_READ, nullptr, win::OPEN_ALWAYS,
                               win::FILE_FLAG_BACKUP_SEMANTICS, nullptr),
              win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(win::GetLastError(), 231u);
    // O_NONBLOCK lets this open of the read end return at once, with no writer present yet.
    int reader = ::open(at("feed").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    win::HANDLE w = win::CreateFileW(name, win::GENERIC_WRITE, win::FILE_SHARE_READ, nullptr, win::OPEN_ALWAYS,
                                     win::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(w, win::INVALID_HANDLE_VALUE);
    win::DWORD n = 0;
    ASSERT_TRUE(win::WriteFile(w, "hello", 5, &n, nullptr));
    char buf[8] = {};
    EXPECT_EQ(::read(reader, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "hello");
    ::close(reader);
    // Once the only reader is closed, the open write handle fails with 109 instead of raising
    // SIGPIPE.
    EXPECT_FALSE(win::WriteFile(w, "x", 1, &n, nullptr));
    EXPECT_EQ(win::GetLastError(), 109u);
    EXPECT_FALSE(sigpipePending());
    win::CloseHandle(w);
    unsetenv("ZEL_PLATFORM_PIPE_DIR");
    win::ReloadPathTables();
}

// The gate that releases waitsForGate. It is atomic because the test thread writes it while the
// worker polls it.
std::atomic<int> gGate{0};

// Polls the gate once a millisecond, then returns the DWORD its argument points at, which becomes
// the thread's exit code.
win::DWORD waitsForGate(void* p)
{
    while (gGate.load() == 0)
        usleep(1000);
    return *static_cast<win::DWORD*>(p);
}

// Thread body that packs two results into its exit code: the last error times ten, plus 1 if
// SIGPIPE is left pending. A clean 109 failure therefore exits with 1090.
win::DWORD writesToClosedPipe(void* p)
{
    win::DWORD n = 0;
    // Runs with SIGPIPE blocked; the write fails with 109 and nothing stays pending.
    bool ok = win::WriteFile(static_cast<win::HANDLE>(p), "x", 1, &n, nullptr);
    return ok ? 0 : win::GetLastError() * 10 + (sigpipePending() ? 1 : 0);
}

TEST_F(RawIo, ThreadsEndWithTheirExitCode)
{
    win::DWORD value = 77, id = 0, code = 0;
    // The gate is reset first, so the thread cannot finish before the timeouts below are checked.
    gGate = 0;
    win::HANDLE t = win::CreateThread(nullptr, 0, waitsForGate, &value, 0, &id);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, 0u);
    // A timeout of 0 and one of 20 ms both report WAIT_TIMEOUT while the gate is closed.
    EXPECT_EQ(win::WaitForSingleObject(t, 0), win::WAIT_TIMEOUT);
    EXPECT_EQ(win::WaitForSingleObject(t, 20), win::WAIT_TIMEOUT);
    ASSERT_TRUE(win::GetExitCodeThread(t, &code));
    // While the thread runs, its exit code reads as STILL_ACTIVE.
    EXPECT_EQ(code, win::STILL_ACTIVE);
    gGate = 1;
    EXPECT_EQ(win::WaitForSingleObject(t, win::INFINITE), win::WAIT_OBJECT_0);
    EXPECT_EQ(win::WaitForSingleObject(t, 0), win::WAIT_OBJECT_0); // ended threads stay signalled
    ASSERT_TRUE(win::GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 77u);
    EXPECT_TRUE(win::CloseHandle(t));

    win::HANDLE r = nullptr, w = nullptr;
    ASSERT_TRUE(win::CreatePipe(&r, &w, nullptr, 0));
    win::CloseHandle(r);
    t = win::CreateThread(nullptr, 0, writesToClosedPipe, w, 0, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(win::WaitForSingleObject(t, win::INFINITE), win::WAIT_OBJECT_0);
    ASSERT_TRUE(win::GetExitCodeThread(t, &code));
    // 1090 = 109 * 10 + 0: the write on the thread failed with 109 and no SIGPIPE was left pending
    // there.
    EXPECT_EQ(code, 1090u);
    win::CloseHandle(t);
    // WaitForSingleObject accepts only thread handles here: a pipe handle yields WAIT_FAILED with
    // last error 6.
    EXPECT_EQ(win::WaitForSingleObject(w, 0), win::WAIT_FAILED); // a pipe is no thread
    EXPECT_EQ(win::GetLastError(), 6u);
    win::CloseHandle(w);
    // Once this fault is armed, the next CreateThread returns null with last error 8.
    win::InjectFault("CreateThread", 8, 0, 1);
    EXPECT_EQ(win::CreateThread(nullptr, 0, waitsForGate, &value, 0, nullptr), nullptr);
    EXPECT_EQ(win::GetLastError(), 8u);
}

// The raw container, gathered from an export.
std::vector<uint8_t> exportRaw(const std::u16string& path, win::DWORD* error = nullptr)
{
    void* raw = nullptr;
    std::vector<uint8_t> out;
    // A nonzero code is handed back through error when it is given, and the export stops with an
    // empty vector.
    win::DWORD e = win::OpenEncryptedFileRawW(path.c_str(), 0, &raw);
    if (error)
        *error = e;
    if (e)
        return out;
    // The callback appends each chunk to the vector passed as user. Returning 87 for a chunk of
    // the wrong size makes ReadEncryptedFileRaw return nonzero, which fails the EXPECT below.
    auto cb = [](win::BYTE* data, void* user, win::ULONG len) -> win::DWORD {
        auto* o = static_cast<std::vector<uint8_t>*>(user);
        if (len == 0 || len > win::kRawChunk)
            return 87; // chunks are never empty nor above 64 KiB
        o->insert(o->end(), data, data + len);
        return 0;
    };
    EXPECT_EQ(win::ReadEncryptedFileRaw(cb, &out, raw), 0u);
    win::CloseEncryptedFileRaw(raw);
    return out;
}

// Feed state for importRaw: the container bytes, how many have been handed out, and the largest
// chunk one callback may give.
struct Feed {
    const std::vector<uint8_t>* bytes;
    size_t at = 0;
    size_t step;
};

// Imports a container into path, giving at most step bytes per callback. The default of 4093
// divides neither 16 nor 65536, so header fields and records are split across callbacks.
win::DWORD importRaw(const std::u16string& path, const std::vector<uint8_t>& bytes, size_t step = 4093)
{
    void* raw = nullptr;
    win::DWORD e = win::OpenEncryptedFileRawW(path.c_str(), win::CREATE_FOR_IMPORT, &raw);
    if (e)
        return e;
    Feed f{&bytes, 0, step};
    auto cb = [](win::BYTE* data, void* user, win::ULONG* len) -> win::DWORD {
        auto* f = static_cast<Feed*>(user);
        // Each chunk is the smallest of the space offered, the step, and the bytes left. Once
        // everything is fed, *len comes back as 0.
        size_t n = std::min({static_cast<size_t>(*len), f->step, f->bytes->size() - f->at});
        std::memcpy(data, f->bytes->data() + f->at, n);
        f->at += n;
        *len = static_cast<win::ULONG>(n);
        return 0;
    };
    e = win::WriteEncryptedFileRaw(cb, &f, raw);
    win::CloseEncryptedFileRaw(raw);
    return e;
}

TEST_F(RawIo, EncryptedFilesTravelInTheirContainer)
{
    std::string data(300000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + i / 251);
    put("enc", data);
    ::setxattr(at("enc").c_str(), "user.alpha", "one", 3, 0);
    ::setxattr(at("enc").c_str(), "user.empty", "", 0, 0);
    win::DWORD e = 0;
    // Before EncryptFileW, an export is refused with ERROR_FILE_NOT_ENCRYPTED.
    exportRaw(W(at("enc")), &e);
    EXPECT_EQ(e, win::ERROR_FILE_NOT_ENCRYPTED);
    ASSERT_TRUE(win::EncryptFileW(W(at("enc")).c_str()));
    EXPECT_EQ(attrs("enc") & 0x4000u, 0x4000u);
    // Hidden set through the attribute setter keeps the encrypted bit.
    ASSERT_TRUE(win::SetFileAttributesW(W(at("enc")).c_str(), 0x2));
    EXPECT_EQ(attrs("enc") & 0x4002u, 0x4002u);
    std::vector<uint8_t> c = exportRaw(W(at("enc")));
    // The container is at least 16 header bytes, the file's data, and 8 further bytes that follow
    // the data.
    ASSERT_GE(c.size(), 16 + data.size() + 8);
    uint64_t len = 0;
    // The container is laid out as the checks below read it: bytes 0 to 3 are "ZEFS", byte 4 is 1,
    // bytes 8 to 15 hold the data length, and the data starts at byte 16.
    std::memcpy(&len, c.data() + 8, 8);
    EXPECT_EQ(std::string(c.begin(), c.begin() + 4), "ZEFS");
    EXPECT_EQ(c[4], 1);
    EXPECT_EQ(len, data.size());
    EXPECT_EQ(std::string(c.begin() + 16, c.begin() + 16 + static_cast<long>(data.size())), data);

    // Each container is imported twice: in full 64 KiB chunks and in 4093-byte chunks. Both must
    // restore the data, both attributes (the empty one included) and the hidden and encrypted
    // bits.
    for (size_t step : {size_t(1) << 16, size_t(4093)}) {
        ASSERT_EQ(importRaw(W(at("copy")), c, step), 0u) << step;
        EXPECT_EQ(get("copy"), data);
        char v[8] = {};
        EXPECT_EQ(::getxattr(at("copy").c_str(), "user.alpha", v, sizeof v), 3);
        EXPECT_STREQ(v, "one");
        EXPECT_EQ(::getxattr(at("copy").c_str(), "user.empty", v, sizeof v), 0);
        EXPECT_EQ(attrs("copy") & 0x4002u, 0x4002u);
        ::unlink(at("copy").c_str());
    }
    put("small", "tiny");
    ASSERT_TRUE(win::EncryptFileW(W(at("small")).c_str()));
    std::vector<uint8_t> s = exportRaw(W(at("small")));
    // A step of 1 feeds the small container one byte per callback, splitting every header field.
    ASSERT_EQ(importRaw(W(at("small2")), s, 1), 0u);
    EXPECT_EQ(get("small2"), "tiny");

    ASSERT_TRUE(win::DecryptFileW(W(at("enc")).c_str(), 0));
    // Decryption clears only the encrypted bit; the hidden bit set earlier stays.
    EXPECT_EQ(attrs("enc") & 0x4002u, 0x2u);
    ASSERT_EQ(::symlink("enc", at("link").c_str()), 0);
    // EncryptFileW on a symbolic link fails with 5 rather than acting on the link's target.
    EXPECT_FALSE(win::EncryptFileW(W(at("link")).c_str()));
    EXPECT_EQ(win::GetLastError(), 5u);
}

TEST_F(RawIo, ImportRefusesBrokenContainers)
{
    put("src", "some data");
    ::setxattr(at("src").c_str(), "user.k", "v", 1, 0);
    ASSERT_TRUE(win::EncryptFileW(W(at("src")).c_str()));
    const std::vector<uint8_t> good = exportRaw(W(at("src")));
    // Copies the good container and overwrites bytes from offset at, giving one corrupt variant
    // per case.
    auto with = [&](size_t at, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> c = good;
        std::copy(bytes.begin(), bytes.end(), c.begin() + static_cast<long>(at));
        return c;
    };
    // Here the data is the 9 bytes of "some data", so the tail starts at byte 25. Bytes 25 to 28
    // are the attribute word and 29 to 32 the count. At 33 come the 2-byte name length, then "k"
    // at 35 and the 4-byte value length at 36.
    const size_t tail = 16 + 9; // attribute word, count, then "k"
    std::vector<uint8_t> cut(good.begin(), good.end() - 1), longer = good;
    longer.push_back(0);
    std::vector<uint8_t> reserved = good;
    // name length 1 "k" -> a name in the reserved space
    reserved.erase(reserved.begin() + static_cast<long>(tail + 8), reserved.begin() + static_cast<long>(tail + 11));
    const std::string rn = "zelfam.attrib";
    std::vector<uint8_t> hdr = {static_cast<uint8_t>(rn.size()), 0};
    hdr.insert(hdr.end(), rn.begin(), rn.end());
    reserved.insert(reserved.begin() + static_cast<long>(tail + 8), hdr.begin(), hdr.end());
    // Read little-endian, the overwrites give a name length of 0, a name length of 256, a value
    // length of 65537, and a count of 65537. Each one, like the other broken cases, must fail with
    // ERROR_INVALID_DATA.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"magic", with(0, {'X'})},
        {"version", with(4, {2})},
        {"cut short", cut},
        {"bytes after the end", longer},
        {"empty name", with(tail + 8, {0, 0})},
        {"name too long", with(tail + 8, {0, 1})},
        {"value above 64 KiB", with(tail + 11, {1, 0, 1, 0})},
        {"count above the limit", with(tail + 4, {1, 0, 1, 0})},
        {"reserved name", reserved},
    };
    for (const auto& c : cases)
        EXPECT_EQ(importRaw(W(at("dst")), c.bytes), win::ERROR_INVALID_DATA) << c.what;
    // Nothing is written through a link in the file's place.
    put("outside", "keep");
    ASSERT_EQ(::symlink(at("outside").c_str(), at("trap").c_str()), 0);
    // An import over a symbolic link fails with 5, and the file the link points to keeps its
    // content.
    EXPECT_EQ(importRaw(W(at("trap")), good), 5u);
    EXPECT_EQ(get("outside"), "keep");
    void* raw = nullptr;
    // A directory cannot be opened for raw export, and the output pointer stays null.
    EXPECT_EQ(win::OpenEncryptedFileRawW(W(dir).c_str(), 0, &raw), win::ERROR_NOT_SUPPORTED);
    EXPECT_EQ(raw, nullptr);
}

// An import holds one attribute value at a time, whatever number of values
// the container announces: each is set once complete. A container of 2,048
// values of 64 KiB (128 MiB) is imported in a child whose peak memory must
// not grow by more than a few values (on a file system that refuses such
// values, the first one ends the import).
TEST_F(RawIo, ImportHoldsOneAttributeValueAtATime)
{
    // 2048 values of 65536 bytes each make 128 MiB, four times the 32 MiB growth the child allows.
    constexpr uint32_t kCount = 2048;
    constexpr size_t kValue = 65536;
    // One attribute record: name length, "a" and five digits, value length,
    // the value.
    struct Gen {
        // The generator hands out the header once, then the record kCount times, stamping each
        // copy with its own index. The whole container is never built in memory.
        std::vector<uint8_t> head, record;
        uint32_t index = 0;
        size_t at = 0;
        bool inHead = true;
    } g;
    // The header follows the layout the earlier tests read: magic, version 1, a zero data length,
    // then the 4-byte attribute word at 16 to 19. The count is appended little-endian below.
    g.head = {'Z', 'E', 'F', 'S', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0};
    for (int i = 0; i < 4; ++i)
        g.head.push_back(static_cast<uint8_t>(kCount >> (8 * i)));
    // The record is a name length of 6, then "a00000", then a 4-byte little-endian value length of
    // 65536, matching kValue.
    g.record = {6, 0, 'a', '0', '0', '0', '0', '0', 0, 0, 1, 0};
    g.record.resize(g.record.size() + kValue, 'v');
    auto cb = [](win::BYTE* data, void* user, win::ULONG* len) -> win::DWORD {
        auto* g = static_cast<Gen*>(user);
        size_t done = 0;
        while (done < *len) {
            const std::vector<uint8_t>& from = g->inHead ? g->head : g->record;
            // After the last record, the loop stops short of filling the buffer. A call made when
            // nothing is left reports a length of 0.
            if (!g->inHead && g->index == kCount)
                break;
            // At the start of each record, bytes 3 to 7 get the index in decimal, lowest digit
            // last. For example, index 42 writes "a00042".
            if (!g->inHead && g->at == 0) {
                uint32_t n = g->index;
                for (int k = 7; k >= 3; --k, n /= 10)
                    g->record[static_cast<size_t>(k)] = static_cast<uint8_t>('0' + n % 10);
            }
            // A callback may end in the middle of the header or a record. g->at keeps the offset
            // so that the next call resumes there.
            const size_t n = std::min<size_t>(*len - done, from.size() - g->at);
            std::memcpy(data + done, from.data() + g->at, n);
            done += n;
            g->at += n;
            if (g->at == from.size()) {
                g->at = 0;
                if (g->inHead)
                    g->inHead = false;
                else
                    ++g->index;
            }
        }
        *len = static_cast<win::ULONG>(done);
        return 0;
    };
    const std::u16string path = W(at("many"));
    // The import runs in a forked child, so that ru_maxrss measures this import alone and not the
    // test process's earlier peaks.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rusage before {}, after {};
        ::getrusage(RUSAGE_SELF, &before);
        void* raw = nullptr;
        if (win::OpenEncryptedFileRawW(path.c_str(), win::CREATE_FOR_IMPORT, &raw) != 0)
            ::_exit(2);
        win::WriteEncryptedFileRaw(cb, &g, raw); // stored or refused by the file system: either will do
        win::CloseEncryptedFileRaw(raw);
        ::getrusage(RUSAGE_SELF, &after);
        // ru_maxrss is in KiB on Linux, so the limit of 32 * 1024 allows 32 MiB of growth. Exit
        // code 2 marks a failed open and 1 marks too much growth.
        const long grewKiB = after.ru_maxrss - before.ru_maxrss;
        ::_exit(grewKiB < 32 * 1024 ? 0 : 1);
    }
    int status = 0;
    // waitChild bounds the wait by kChildSeconds, so a stuck import fails the test instead of
    // hanging it.
    ASSERT_TRUE(zel::waitChild(child, &status, zel::kChildSeconds)) << "the import did not end";
    ASSERT_TRUE(WIFEXITED(status)) << "the import ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the import's memory grew with the values announced";
}

TEST_F(RawIo, ControlsSetSparseZeroReparseAndCompressionState)
{
    std::string data(1 << 20, 'd');
    put("f", data);
    win::HANDLE h = open("f", win::GENERIC_READ | win::GENERIC_WRITE);
    ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
    win::DWORD n = 0;
    ASSERT_TRUE(win::DeviceIoControl(h, win::FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &n, nullptr));
    EXPECT_EQ(attrs("f") & 0x200u, 0x200u);
    // The range is read as a start and an end: bytes from 4096 up to 524288 must read back as
    // zeros. The bytes before and after keep their 'd'.
    int64_t range[2] = {4096, 1 << 19};
    ASSERT_TRUE(win::DeviceIoControl(h, win::FSCTL_SET_ZERO_DATA, range, sizeof range, nullptr, 0, &n, nullptr));
    struct stat st;
    ASSERT_EQ(::stat(at("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1 << 20); // the size is kept
    std::string now = get("f");
    EXPECT_EQ(now.substr(0, 4096), data.substr(0, 4096));
    EXPECT_EQ(now.substr(4096, (1 << 19) - 4096), std::string((1 << 19) - 4096, '\0'));
    EXPECT_EQ(now.substr(1 << 19), data.substr(1 << 19));
    // 1 MiB minus 256 KiB is 786432 bytes. Zero-filling the 520192-byte range instead of punching
    // it would leave the full 1 MiB allocated, above that limit.
    EXPECT_LE(st.st_blocks * 512, (1 << 20) - (1 << 18)); // punched, not written
    // The range from 1 MiB to 2 MiB lies wholly past the end of the file. The call still succeeds,
    // and the size stays 1 MiB.
    int64_t beyond[2] = {1 << 20, 1 << 21};
    ASSERT_TRUE(win::DeviceIoControl(h, win::FSCTL_SET_ZERO_DATA, beyond, sizeof beyond, nullptr, 0, &n, nullptr));
    ASSERT_EQ(::stat(at("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1 << 20); // zeroing never grows the file
    uint8_t off = 0;
    // A one-byte input of 0 turns sparseness off again and clears the attribute bit that the first
    // call set.
    ASSERT_TRUE(win::DeviceIoControl(h, win::FSCTL_SET_SPARSE, &off, 1, nullptr, 0, &n, nullptr));
    EXPECT_EQ(attrs("f") & 0x200u, 0u);

    win::WORD format = win::COMPRESSION_FORMAT_DEFAULT;
    ASSERT_TRUE(win::DeviceIoControl(h, win::FSCTL_SET_COMPRESSION, &format, 2, nullptr, 0, &n, nullptr));
    EXPECT_EQ(attrs("f") & 0x800u, 0x800u);
    format = win::COMPRESSION_FORMAT_NONE;
    ASSERT_TRUE(win::DeviceIoControl(h, win::FSCTL_SET_COMPRESSION, &format, 2, nullptr, 0, &n, nullptr));
    EXPECT_EQ(attrs("f") & 0x800u, 0u);

    // A stub's reparse data (tag 38, a GUID, data) comes back as it was set.
    std::vector<uint8_t> stub(8 + 16 + 4, 0);
    // The 28 bytes are a 4-byte tag, a length at offset 4 counting the 20 bytes after the 8-byte
    // header, and those 20 bytes, filled here with 1 to 20.
    stub[0] = 38;
    stub[4] = 20;
    for (int i = 0; i < 20; ++i)
        stub[8 + i] = static_cast<uint8_t>(i + 1);
    ASSERT_TRUE(win::DeviceIoControl(h, win::FSCTL_SET_REPARSE_POINT, stub.data(), 28, nullptr, 0, &n, nullptr));
    std::vector<uint8_t> back(64);
    ASSERT_TRUE(win::DeviceIoControl(h, win::FSCTL_GET_REPARSE_POINT, nullptr, 0, back.data(), 64, &n, nullptr));
    // The get call returns exactly the 28 bytes set and reports 28 in n.
    EXPECT_EQ(n, 28u);
    EXPECT_TRUE(std::equal(stub.begin(), stub.end(), back.begin()));
    EXPECT_EQ(attrs("f") & 0x400u, 0x400u);
    std::vector<uint8_t> link = stub;
    link[0] = 0x0C;
    link[3] = 0xA0; // the symbolic-link tag: links are made by their creation call
    // A symbolic-link tag set through this control is refused with 50.
    EXPECT_FALSE(win::DeviceIoControl(h, win::FSCTL_SET_REPARSE_POINT, link.data(), 28, nullptr, 0, &n, nullptr));
    EXPECT_EQ(win::GetLastError(), 50u);
    stub[4] = 200; // longer than the buffer
    // A length of 200 is more than the 20 bytes that follow the header in the 28-byte buffer, so
    // the call fails with 4392.
    EXPECT_FALSE(win::DeviceIoControl(h, win::FSCTL_SET_REPARSE_POINT, stub.data(), 28, nullptr, 0, &n, nullptr));
    EXPECT_EQ(win::GetLastError(), 4392u);
    // A control code the layer does not handle fails with 1.
    EXPECT_FALSE(win::DeviceIoControl(h, 0x12345, nullptr, 0, nullptr, 0, &n, nullptr));
    EXPECT_EQ(win::GetLastError(), 1u);
    win::CloseHandle(h);

    // Zeroing needs write access.
    h = open("f", win::GENERIC_READ);
    // The handle has only GENERIC_READ, so zeroing fails with 5 even though the same range
    // succeeded earlier through a read-write handle.
    EXPECT_FALSE(win::DeviceIoControl(h, win::FSCTL_SET_ZERO_DATA, range, sizeof range, nullptr, 0, &n, nullptr));
    EXPECT_EQ(win::GetLastError(), 5u);
    win::CloseHandle(h);
}

TEST_F(RawIo, TheFilePointerOfAFreshHandleAndAfterTransfers)
{
    put("p", "abcdef");
    win::HANDLE h = open("p", win::GENERIC_READ | win::GENERIC_WRITE);
    ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
    char b[8] = {};
    win::DWORD n = 0;
    win::LARGE_INTEGER zero, pos;
    zero.QuadPart = 0;
    // On a fresh handle, a move of 0 from FILE_BEGIN reports position 0.
    ASSERT_TRUE(win::SetFilePointerEx(h, zero, &pos, win::FILE_BEGIN));
    EXPECT_EQ(pos.QuadPart, 0);
    ASSERT_TRUE(win::ReadFile(h, b, 3, &n, nullptr));
    EXPECT_EQ(std::string(b, n), "abc");
    ASSERT_TRUE(win::SetFilePointerEx(h, zero, nullptr, win::FILE_BEGIN)); // back after a read
    ASSERT_TRUE(win::ReadFile(h, b, 2, &n, nullptr));
    EXPECT_EQ(std::string(b, n), "ab");
    // After the 2-byte read, the pointer is at 2, so "XY" replaces "cd" and the file reads
    // "abXYef".
    ASSERT_TRUE(win::WriteFile(h, "XY", 2, &n, nullptr));
    ASSERT_TRUE(win::SetFilePointerEx(h, zero, nullptr, win::FILE_BEGIN)); // and after a write
    ASSERT_TRUE(win::ReadFile(h, b, 6, &n, nullptr));
    EXPECT_EQ(std::string(b, n), "abXYef");
    win::CloseHandle(h);
    // The size of an export is announced before it runs.
    uint64_t size = 0;
    EXPECT_FALSE(win::QueryEncryptedFileRawSize(W(at("p")).c_str(), &size));
    EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_ENCRYPTED);
    ::setxattr(at("p").c_str(), "user.n", "vv", 2, 0);
    ASSERT_TRUE(win::EncryptFileW(W(at("p")).c_str()));
    ASSERT_TRUE(win::QueryEncryptedFileRawSize(W(at("p")).c_str(), &size));
    EXPECT_EQ(size, exportRaw(W(at("p"))).size());
    // 16 header bytes, 6 data bytes, 8 bytes of attribute word and count, then for "user.n" a
    // 2-byte name length, the 1-byte name "n", a 4-byte value length and the 2-byte value "vv": 39
    // in all.
    EXPECT_EQ(size, 16u + 6u + 8u + 2u + 1u + 4u + 2u);
}

// The access time frozen from the open (our own flag), after it, or both:
// a read leaves it as it was; a handle without the freeze moves it.
TEST_F(RawIo, AccessTimeFrozenAtOrAfterTheOpen)
{
    // Root reads on a tmpfs of its own that keeps every access time, whatever
    // the scratch directory's mount options; any other user relies on those.
    struct Unmount {
        // The mount is detached in the destructor, so it is removed even when an ASSERT returns
        // early.
        std::string p;
        ~Unmount()
        {
            if (!p.empty())
                ::umount2(p.c_str(), MNT_DETACH);
        }
    } unmount;
    std::string t = "t";
    if (::geteuid() == 0) {
        ASSERT_EQ(::mkdir(at("atime").c_str(), 0700), 0);
        // MS_STRICTATIME makes every read update the access time on this tmpfs, whatever the
        // options of the directory it is mounted in.
        ASSERT_EQ(::mount("zelwin", at("atime").c_str(), "tmpfs", MS_STRICTATIME, "size=1m"), 0) << strerror(errno);
        unmount.p = at("atime");
        t = "atime/t";
    }
    put(t, std::string(5000, 'x'));
    struct stat st;
    auto age = [&]() { // older than the modification: a read moves it under relatime
        ASSERT_EQ(::stat(at(t).c_str(), &st), 0);
        // The access time is set two days before the modification time, and the modification time
        // is left alone. Then st records the aged times that later reads are compared against.
        struct timespec ts[2] = {{st.st_mtim.tv_sec - 2 * 86400, 0}, {0, UTIME_OMIT}};
        ASSERT_EQ(::utimensat(AT_FDCWD, at(t).c_str(), ts, 0), 0);
        ASSERT_EQ(::stat(at(t).c_str(), &st), 0);
    };
    // Reads through a handle opened with `flags`, after SetFileTime froze the
    // time when `keep`; 0 when every step worked.
    auto readThrough = [&](win::DWORD flags, bool keep) {
        // Each failing step returns its own code, 1 to 4, so a nonzero result shows which step
        // broke.
        win::HANDLE h = win::CreateFileW(W(at(t)).c_str(), win::GENERIC_READ, 0, nullptr, win::OPEN_EXISTING,
                                         win::FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
        if (h == win::INVALID_HANDLE_VALUE)
            return 1;
        // This all-ones FILETIME is the value passed to SetFileTime to freeze the access time for
        // the handle.
        win::FILETIME frozen{0xFFFFFFFFu, 0xFFFFFFFFu};
        if (keep && !win::SetFileTime(h, nullptr, &frozen, nullptr))
            return 2;
        char b[8192];
        win::DWORD n = 0;
        // The 8192-byte buffer is larger than the 5000-byte file, so one read must return exactly
        // 5000 bytes.
        if (!win::ReadFile(h, b, sizeof b, &n, nullptr) || n != 5000)
            return 3;
        return win::CloseHandle(h) ? 0 : 4;
    };
    age();
    ASSERT_EQ(readThrough(0, false), 0);
    struct stat after;
    ASSERT_EQ(::stat(at(t).c_str(), &after), 0);
    // A plain read must move the aged access time. If it does not, the check below fails under
    // root, whose tmpfs must keep it, and skips for other users.
    if (after.st_atim.tv_sec == st.st_atim.tv_sec) {
        ASSERT_NE(::geteuid(), 0u) << "the tmpfs mounted with strictatime kept no access time";
        GTEST_SKIP() << "this file system keeps no access times";
    }
    struct Case {
        const char* what;
        win::DWORD flags;
        bool keep;
    };
    const Case cases[] = {
        {"flag at the open", win::FILE_FLAG_KEEP_ACCESS_TIME, false},
        {"SetFileTime after the open", 0, true},
        {"both", win::FILE_FLAG_KEEP_ACCESS_TIME, true},
        {"flag with the sequential hint", win::FILE_FLAG_KEEP_ACCESS_TIME | win::FILE_FLAG_SEQUENTIAL_SCAN, false},
    };
    for (const Case& c : cases) {
        age();
        // Each case ages the file again, then demands that both the seconds and the nanoseconds of
        // the access time are unchanged.
        EXPECT_EQ(readThrough(c.flags, c.keep), 0) << c.what;
        ASSERT_EQ(::stat(at(t).c_str(), &after), 0);
        EXPECT_EQ(after.st_atim.tv_sec, st.st_atim.tv_sec) << c.what;
        EXPECT_EQ(after.st_atim.tv_nsec, st.st_atim.tv_nsec) << c.what;
    }
}

// The security stream (header, name, content) of an object's backup read.
std::vector<uint8_t> securityStream(const std::u16string& path)
{
    win::HANDLE h = win::CreateFileW(path.c_str(), win::GENERIC_READ | win::READ_CONTROL, 0, nullptr,
                                     win::OPEN_EXISTING, win::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    std::vector<uint8_t> all, b(65536);
    void* ctx = nullptr;
    // n starts at 1 only so the loop runs; it stops on a read of 0 bytes, a failed read, or a
    // handle that did not open.
    for (win::DWORD n = 1; h != win::INVALID_HANDLE_VALUE && n;) {
        if (!win::BackupRead(h, b.data(), static_cast<win::DWORD>(b.size()), &n, 0, 1, &ctx))
            break;
        all.insert(all.end(), b.begin(), b.begin() + n);
    }
    win::DWORD z = 0;
    // A call with the abort argument set and no buffer lets BackupRead release ctx before the
    // handle is closed.
    win::BackupRead(h, nullptr, 0, &z, 1, 0, &ctx);
    win::CloseHandle(h);
    // Walks the stream headers: the id at offset 0, the 8-byte size at 8, and the name size at 16.
    // It returns the first security stream, header and name included, that fits in what was read.
    for (size_t at = 0; at + win::kStreamHeaderSize <= all.size();) {
        uint32_t id, nameSize;
        uint64_t size;
        std::memcpy(&id, &all[at], 4);
        std::memcpy(&size, &all[at + 8], 8);
        std::memcpy(&nameSize, &all[at + 16], 4);
        size_t end = at + win::kStreamHeaderSize + nameSize + size;
        if (id == win::BACKUP_SECURITY_DATA && end <= all.size())
            return std::vector<uint8_t>(all.begin() + at, all.begin() + end);
        at = end;
    }
    return {};
}

// Entries beside the mode are kept in user.zelfam.sd; a later descriptor
// without them takes them off, also on a file the writing handle created
// itself (which starts without any).
TEST_F(RawIo, KeptSecurityEntriesFollowTheLastDescriptorWritten)
{
    put("kept", "k");
    put("plain", "p");
    // S-1-22-1-4321 allowed everything: kept beside the mode.
    const uint8_t sid[] = {1, 2, 0, 0, 0, 0, 0, 22, 1, 0, 0, 0, 0xE1, 0x10, 0, 0};
    // The third byte is the entry's size, 8 plus the 16-byte identifier, as the header byte of the
    // descriptor below uses 8 plus the entry's size.
    std::vector<uint8_t> ace = {0, 0, 8 + sizeof sid, 0, 0xFF, 0x01, 0x1F, 0};
    ace.insert(ace.end(), sid, sid + sizeof sid);
    std::vector<uint8_t> sd = {1, 0, 0x04, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0,
                               2, 0, static_cast<uint8_t>(8 + ace.size()), 0, 1, 0, 0, 0};
    sd.insert(sd.end(), ace.begin(), ace.end());
    ASSERT_EQ(::setxattr(at("kept").c_str(), "user.zelfam.sd", sd.data(), sd.size(), 0), 0);
    // withEntry is the stream of a file carrying kept entries and without is the stream of a plain
    // file. They serve both as the input written and as the expected output.
    const std::vector<uint8_t> withEntry = securityStream(W(at("kept")));
    const std::vector<uint8_t> without = securityStream(W(at("plain")));
    ASSERT_FALSE(withEntry.empty());
    ASSERT_FALSE(without.empty());
    struct Case {
        const char* what;
        bool existing; // the target is there, with kept entries, before the write
        std::vector<std::vector<uint8_t>> streams;
        bool keptAfter;
    };
    const Case cases[] = {
        {"new file, plain descriptor", false, {without}, false},
        {"new file, kept entries", false, {withEntry}, true},
        {"new file, kept entries then a plain descriptor", false, {withEntry, without}, false},
        {"new file, plain then kept", false, {without, withEntry}, true},
        {"existing file with entries, plain descriptor", true, {without}, false},
    };
    int k = 0;
    // Each case writes its streams in order to a new file, or to an old one that already carries
    // entries. The last stream written must decide both whether user.zelfam.sd exists and what is
    // read back.
    for (const Case& c : cases) {
        const std::string name = "t" + std::to_string(k++);
        if (c.existing) {
            put(name, "old");
            ASSERT_EQ(::setxattr(at(name).c_str(), "user.zelfam.sd", sd.data(), sd.size(), 0), 0);
        }
        win::HANDLE h = win::CreateFileW(W(at(name)).c_str(),
                                         win::GENERIC_READ | win::GENERIC_WRITE | win::WRITE_DAC | win::WRITE_OWNER,
                                         0, nullptr, c.existing ? win::OPEN_EXISTING : win::CREATE_NEW,
                                         win::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ASSERT_NE(h, win::INVALID_HANDLE_VALUE) << c.what;
        void* ctx = nullptr;
        for (const auto& s : c.streams) {
            win::DWORD w = 0;
            EXPECT_TRUE(win::BackupWrite(h, const_cast<uint8_t*>(s.data()), static_cast<win::DWORD>(s.size()), &w, 0,
                                         1, &ctx))
                << c.what;
            EXPECT_EQ(w, s.size()) << c.what;
        }
        win::DWORD z = 0;
        // A closing call with the abort argument set releases ctx after the streams are written.
        win::BackupWrite(h, nullptr, 0, &z, 1, 0, &ctx);
        win::CloseHandle(h);
        char v[256];
        ssize_t n = ::getxattr(at(name).c_str(), "user.zelfam.sd", v, sizeof v);
        // getxattr returns -1 when the attribute is absent, so n >= 0 matches keptAfter.
        EXPECT_EQ(n >= 0, c.keptAfter) << c.what;
        EXPECT_EQ(securityStream(W(at(name))), c.keptAfter ? withEntry : without) << c.what;
    }
}

TEST_F(RawIo, AllocationReservesBlocksAndVolumesAdvertiseTheSetting)
{
    put("g", "");
    win::HANDLE h = open("g", win::GENERIC_READ | win::GENERIC_WRITE);
    win::LARGE_INTEGER d;
    // 3 << 20 is 3 MiB. The pointer is moved there first, and SetFileAllocation then sets both the
    // size and the reserved blocks to it.
    d.QuadPart = 3 << 20;
    ASSERT_TRUE(win::SetFilePointerEx(h, d, nullptr, win::FILE_BEGIN));
    ASSERT_TRUE(win::SetFileAllocation(h));
    win::CloseHandle(h);
    struct stat st;
    ASSERT_EQ(::stat(at("g").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 3 << 20);
    // st_blocks counts 512-byte units, so 6144 blocks or more cover the 3 MiB.
    EXPECT_GE(st.st_blocks * 512, 3 << 20);

    // flags starts at 1 so the check below shows the call wrote 0 rather than leaving the value
    // alone.
    win::DWORD flags = 1;
    ASSERT_TRUE(win::GetVolumeInformationW(W(dir + "/").c_str(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0));
    EXPECT_EQ(flags, 0u);
    setenv("ZEL_PLATFORM_VOLUME_FLAGS", "0x20013", 1);
    ASSERT_TRUE(win::GetVolumeInformationW(W(dir + "/").c_str(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0));
    // 0x20013 becomes 0x20010: the low bits 0x3 are dropped and the rest is reported.
    EXPECT_EQ(flags, 0x20010u); // only compression and encryption are honoured
    unsetenv("ZEL_PLATFORM_VOLUME_FLAGS");
}

} // namespace
