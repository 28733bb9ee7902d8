// Test driver of the digest library.
//
//   dcmtool stream -t <0..12> -f <0..5> [-p <piece>] [-m] [-s] <file|->
//       DCMInitModule, DCMResetWithDigestType, DCMWrite in pieces (default
//       131072; -m reads the result after every piece), DCMGetCurrResult;
//       -s adds a line "size=<DCMGetDataSize>".
//   dcmtool buf -t <1..22> -f <0..5> [-k <hexkey>] [-c <capacity>] <file>
//       DCMMComputeBufferDigest over the whole file.
//   dcmtool file -t <1..22> -f <0..5> [-k <hexkey>] [-c <capacity>] [-r <readsize>] [-B] [-F] <path>
//       DCMMComputeFileDigest (read size default 131072; -B hands in a read
//       buffer of the read size instead of letting the library take one; -F
//       hands in one file access context kept for the whole process).
//   dcmtool zero -t <0..12> -f <0..5> -n <bytes>
//       one DCMWrite of <bytes> zero bytes from an anonymous mapping.
//   dcmtool batch
//       runs one command (the words after "dcmtool") per line of standard
//       input and prints "<code> <output in hexadecimal>" per line.
//
// Prints the result (form 0 as raw bytes, text forms with a newline) and
// exits with the library's code (100 for a usage error).
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zel/dcm.h"
#include "zel/fam/zelfam.h"

namespace {

constexpr int kUsage = 100;

int usage()
{
    std::fprintf(stderr,
                 "usage: dcmtool stream -t <0..12> -f <0..5> [-p <piece>] [-m] [-s] <file|->\n"
                 "       dcmtool buf -t <1..22> -f <0..5> [-k <hexkey>] [-c <capacity>] <file>\n"
                 "       dcmtool file -t <1..22> -f <0..5> [-k <hexkey>] [-c <capacity>] [-r <readsize>] [-B] [-F] <path>\n"
                 "       dcmtool zero -t <0..12> -f <0..5> -n <bytes>\n");
    return kUsage;
}

bool parseU64(const char* s, uint64_t* out)
{
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(s, &end, 0);
    if (errno != 0 || end == s || *end != '\0' || s[0] == '-')
        return false;
    *out = v;
    return true;
}

bool parseHex(const std::string& s, std::vector<uint8_t>* out)
{
    if (s.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < s.size(); i += 2) {
        char pair[3] = {s[i], s[i + 1], 0};
        char* end = nullptr;
        long v = std::strtol(pair, &end, 16);
        if (*end != '\0')
            return false;
        out->push_back(static_cast<uint8_t>(v));
    }
    return true;
}

bool readAll(int fd, std::vector<uint8_t>* out)
{
    uint8_t buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out->insert(out->end(), buf, buf + n);
    }
}

/* Fills buf with up to want bytes; returns the count (short only at the
 * end), -1 on error. */
ssize_t readFull(int fd, uint8_t* buf, size_t want)
{
    size_t got = 0;
    while (got < want) {
        ssize_t n = read(fd, buf + got, want - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

void printResult(std::string& out, const char* res, uint64_t len, uint64_t format)
{
    if (res != nullptr)
        out.append(res, static_cast<size_t>(len));
    if (format != 0)
        out.push_back('\n');
}

struct Options {
    std::string mode;
    uint64_t type = 0, format = 1, piece = 131072, capacity = 256, count = 0, readSize = 131072;
    bool midReads = false, ownBuffer = false, givenFam = false, showSize = false, haveKey = false;
    std::vector<uint8_t> key;
    std::string path;
};

int runStream(const Options& o, std::string& out)
{
    int fd = 0;
    if (o.path != "-") {
        fd = open(o.path.c_str(), O_RDONLY);
        if (fd < 0) {
            std::perror(o.path.c_str());
            return kUsage;
        }
    }
    DCMContext* ctx = nullptr;
    DCMRetCode rc = DCMInitModule(nullptr, nullptr, nullptr, &ctx, nullptr);
    if (rc == 0)
        rc = DCMResetWithDigestType(ctx, static_cast<DcmDigestType>(o.type));
    std::vector<uint8_t> buf(static_cast<size_t>(o.piece));
    char* res = nullptr;
    uint64_t len = 0;
    while (rc == 0) {
        ssize_t n = readFull(fd, buf.data(), buf.size());
        if (n < 0) {
            std::perror("read");
            rc = kUsage;
            break;
        }
        if (n == 0)
            break;
        rc = DCMWrite(ctx, buf.data(), static_cast<uint32_t>(n));
        if (rc == 0 && o.midReads)
            rc = DCMGetCurrResult(ctx, &res, &len, static_cast<DCMMRetFormat>(o.format));
    }
    if (rc == 0)
        rc = DCMGetCurrResult(ctx, &res, &len, static_cast<DCMMRetFormat>(o.format));
    if (rc == 0) {
        printResult(out, res, len, o.format);
        if (o.showSize) {
            uint64_t size = 0;
            DCMGetDataSize(ctx, &size);
            out += "size=" + std::to_string(size) + "\n";
        }
    }
    if (ctx != nullptr)
        DCMCloseModule(&ctx);
    if (fd != 0)
        close(fd);
    return rc;
}

int runBuf(const Options& o, std::string& out)
{
    int fd = open(o.path.c_str(), O_RDONLY);
    if (fd < 0) {
        std::perror(o.path.c_str());
        return kUsage;
    }
    std::vector<uint8_t> data;
    bool ok = readAll(fd, &data);
    close(fd);
    if (!ok) {
        std::perror("read");
        return kUsage;
    }
    std::vector<char> result(static_cast<size_t>(o.capacity) + 1, '\x7f');
    uint64_t len = o.capacity;
    DCMRetCode rc = DCMMComputeBufferDigest(
        data.data(), data.size(), static_cast<DCMMDigestType>(o.type),
        static_cast<DCMMRetFormat>(o.format), o.key.data(), o.key.size(), result.data(), &len,
        nullptr, nullptr);
    if (rc == 0)
        printResult(out, result.data(), len, o.format);
    return rc;
}

/* The file access context of -F, opened at its first use. */
FamContext* g_fam = nullptr;

int runFile(const Options& o, std::string& out)
{
    if (o.givenFam && g_fam == nullptr &&
        (ZelFamInit(nullptr, nullptr, nullptr, &g_fam, nullptr, 0) != 0 || FamSetEncoding(g_fam, 1) != 0)) {
        std::fprintf(stderr, "cannot open a file access context\n");
        return kUsage;
    }
    std::vector<uint8_t> readBuffer(o.ownBuffer ? static_cast<size_t>(o.readSize) : 0);
    std::vector<char> result(static_cast<size_t>(o.capacity) + 1, '\x7f');
    uint64_t len = o.capacity;
    DCMRetCode rc = DCMMComputeFileDigest(
        o.path.c_str(), o.readSize, o.ownBuffer ? readBuffer.data() : nullptr,
        static_cast<DCMMDigestType>(o.type), static_cast<DCMMRetFormat>(o.format), o.key.data(),
        o.key.size(), result.data(), &len, nullptr, o.givenFam ? g_fam : nullptr, nullptr, 0);
    /* 8 comes after the result was written */
    if (rc == 0 || rc == 8)
        printResult(out, result.data(), len, o.format);
    return rc;
}

int runZero(const Options& o, std::string& out)
{
    if (o.count > UINT32_MAX)
        return usage();
    size_t n = static_cast<size_t>(o.count);
    void* map = n ? mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)
                  : nullptr;
    if (map == MAP_FAILED) {
        std::perror("mmap");
        return kUsage;
    }
    // Read faults on huge pages map the shared huge zero page: some 300
    // faults for 600 MiB instead of 150,000, which cost a virtual machine
    // more than the digest itself. Best effort: without it the same bytes.
    if (map != nullptr)
        madvise(map, n, MADV_HUGEPAGE);
    DCMContext* ctx = nullptr;
    DCMRetCode rc = DCMInitModule(nullptr, nullptr, nullptr, &ctx, nullptr);
    if (rc == 0)
        rc = DCMResetWithDigestType(ctx, static_cast<DcmDigestType>(o.type));
    if (rc == 0)
        rc = DCMWrite(ctx, static_cast<const uint8_t*>(map), static_cast<uint32_t>(n));
    char* res = nullptr;
    uint64_t len = 0;
    if (rc == 0)
        rc = DCMGetCurrResult(ctx, &res, &len, static_cast<DCMMRetFormat>(o.format));
    if (rc == 0)
        printResult(out, res, len, o.format);
    if (ctx != nullptr)
        DCMCloseModule(&ctx);
    if (map != nullptr)
        munmap(map, n);
    return rc;
}

int runCommand(const std::vector<std::string>& args, std::string& out)
{
    if (args.empty())
        return usage();
    Options o;
    o.mode = args[0];
    const size_t argc = args.size();
    for (size_t i = 1; i < argc; ++i) {
        const std::string& a = args[i];
        auto value = [&](uint64_t* v) { return i + 1 < argc && parseU64(args[++i].c_str(), v); };
        bool ok = true;
        if (a == "-t") ok = value(&o.type);
        else if (a == "-f") ok = value(&o.format);
        else if (a == "-p") ok = value(&o.piece) && o.piece > 0 && o.piece <= UINT32_MAX;
        else if (a == "-c") ok = value(&o.capacity) && o.capacity < (1u << 20);
        else if (a == "-n") ok = value(&o.count);
        else if (a == "-r") ok = value(&o.readSize) && o.readSize > 0 && o.readSize <= (1u << 26);
        else if (a == "-B") o.ownBuffer = true;
        else if (a == "-F") o.givenFam = true;
        else if (a == "-m") o.midReads = true;
        else if (a == "-s") o.showSize = true;
        else if (a == "-k") ok = i + 1 < argc && parseHex(args[++i], &o.key);
        else if (o.path.empty() && (a == "-" || a[0] != '-')) o.path = a;
        else ok = false;
        if (!ok)
            return usage();
    }
    if (o.mode == "stream" && !o.path.empty()) return runStream(o, out);
    if (o.mode == "buf" && !o.path.empty()) return runBuf(o, out);
    if (o.mode == "file" && !o.path.empty()) return runFile(o, out);
    if (o.mode == "zero") return runZero(o, out);
    return usage();
}

int runBatch()
{
    char line[8192];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        std::vector<std::string> args;
        for (char* w = std::strtok(line, " \t\r\n"); w; w = std::strtok(nullptr, " \t\r\n"))
            args.emplace_back(w);
        std::string out;
        int rc = runCommand(args, out);
        std::printf("%d ", rc);
        for (unsigned char c : out)
            std::printf("%02x", c);
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    int rc = 0;
    if (args.size() == 1 && args[0] == "batch") {
        rc = runBatch();
    } else {
        std::string out;
        rc = runCommand(args, out);
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
    }
    if (g_fam != nullptr)
        ZelFamClose(&g_fam);
    return rc;
}
