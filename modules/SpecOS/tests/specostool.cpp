// Command-line driver of the operating-system tools, for the demo, the
// oracles and the bench: one sub-command per group of functions.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <cstring>

#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>

#include "zel/specos.h"
#include "zel/win/winobj.h"

namespace {

// Log callback for the whole tool: it prints each message to stderr as the numeric severity in
// brackets and then the text. It ignores the user data and the two middle arguments, so the
// context is registered with a null user pointer.
ZelRetCode printLine(void*, const char*, uint32_t, ZelLogSeverity sev, const char* text)
{
    std::fprintf(stderr, "[%d] %s\n", static_cast<int>(sev), text);
    return 0;
}

// Exits with 2 on bad usage, which keeps it apart from the status 1 that the sub-commands return
// when they fail.
int usage()
{
    std::fprintf(stderr,
                 "usage: specostool log PATH TEXT...         append lines as the agent does (0x16)\n"
                 "       specostool twice PATH N             N lines alternately through two 0x16 streams\n"
                 "       specostool open PATH FLAGS [TEXT]   open with FLAGS (hex), write TEXT to the stream\n"
                 "       specostool loglines PATH N SIZE     N lines of SIZE bytes, a flush after each\n"
                 "       specostool fopenlines PATH N SIZE   the same through fopen(\"ab\")\n"
                 "       specostool privileges -             the ten flags of the process's own token\n"
                 "       specostool limits LEVEL             enable the privileges, raise the working set\n"
                 "       specostool drives -                 the drives with their mount information\n"
                 "       specostool shares SERVER|-          the shares of a server (-: this machine)\n"
                 "       specostool sharepath SERVER|- SHARE the local path of a share\n"
                 "       specostool connect REMOTE [USER PW] connect, then disconnect a share\n"
                 "       specostool readonly get|set|unset PATH\n"
                 "       specostool event SERVER|- SOURCE TYPE CATEGORY ID [TEXT]\n"
                 "       specostool pipe NAME                greet one client: read its line, answer \"hello \" and it\n"
                 "       specostool pipedrain NAME           read a client's bytes in 64 KiB pieces, print the count\n"
                 "       specostool sockdrain PATH           the same on a plain Unix socket with read(2)\n"
                 "       specostool service create IMAGE NAME DISPLAY AUTO [DESC] | start|stop NAME WAIT |\n"
                 "                          stat NAME | delete NAME\n"
                 "       specostool select r|w|x|rw TIMEOUT FD...  the descriptors found ready\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // Every sub-command reads at least argv[2], so fewer than three arguments can only be a usage
    // error.
    if (argc < 3)
        return usage();
    std::string cmd = argv[1];
    // Handled before the module is initialised: it writes the same lines as loglines, but through
    // plain stdio on a file opened in append mode, with no context at all.
    if (cmd == "fopenlines" && argc == 5) {
        long n = std::atol(argv[3]), size = std::atol(argv[4]);
        // SIZE counts the newline. For example, SIZE 80 gives 79 'x' characters plus '\n', which
        // is 80 bytes. SIZE 0 or a negative SIZE gives a lone "\n".
        std::string line(static_cast<size_t>(size > 0 ? size - 1 : 0), 'x');
        line += '\n';
        FILE* f = std::fopen(argv[2], "ab");
        if (!f)
            return 1;
        for (long i = 0; i < n; ++i) {
            std::fwrite(line.data(), 1, line.size(), f);
            // Flushing after each line hands every line to the OS as its own write, matching the
            // flush-per-line pattern of loglines.
            std::fflush(f);
        }
        // The exit status comes from fclose, since buffered write errors can first show up when
        // the file is closed.
        return std::fclose(f) == 0 ? 0 : 1;
    }
    SpecOsContext* ctx = nullptr;
    if (SpecOsInitModule(&ctx) != 0)
        return 1;
    // Messages are printed by printLine. The null user pointer is fine because printLine never
    // reads it.
    SpecOsSetLogCb(ctx, printLine, nullptr);
    int rc = 0;
    if (cmd == "log" && argc >= 4) {
        int32_t err = 0;
        FILE* s = nullptr;
        // Opens with the same flags as the agent's log. One call returns both an opaque handle and
        // a FILE stream, and on failure it fills err.
        void* h = SpecOsOpen(ctx, argv[2], 0x16, &err, &s);
        if (h == SPECOS_INVALID_HANDLE || !s) {
            std::fprintf(stderr, "open failed: %d\n", err);
            rc = 1;
        } else {
            for (int i = 3; i < argc; ++i) {
                std::fprintf(s, "%s\n", argv[i]);
                std::fflush(s);
            }
            // Closing needs both the handle and the stream from the same open. The close result
            // becomes the exit status.
            rc = static_cast<int>(SpecOsClose(ctx, h, s));
        }
    } else if (cmd == "twice" && argc == 4) {
        int32_t err = 0;
        // Both opens target the same path, so the file receives lines from two independent
        // streams.
        FILE* s[2] = {nullptr, nullptr};
        void* h[2];
        for (int i = 0; i < 2; ++i) {
            h[i] = SpecOsOpen(ctx, argv[2], 0x16, &err, &s[i]);
            if (!s[i]) {
                std::fprintf(stderr, "open failed: %d\n", err);
                return 1;
            }
        }
        long n = std::atol(argv[3]);
        for (long i = 0; i < n; ++i) {
            std::fprintf(s[i % 2], "line %ld from stream %ld\n", i, i % 2);
            std::fflush(s[i % 2]);
        }
        // Bitwise OR instead of || so both closes always run. A non-zero result from either one
        // makes rc non-zero.
        rc = static_cast<int>(SpecOsClose(ctx, h[0], s[0]) | SpecOsClose(ctx, h[1], s[1]));
    } else if (cmd == "open" && argc >= 4) {
        int32_t err = 0;
        FILE* s = nullptr;
        // FLAGS is read as hexadecimal, so "16" means 0x16. Text that is not a number yields 0.
        auto flags = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 16));
        void* h = SpecOsOpen(ctx, argv[2], flags, &err, &s);
        // The error value is printed even when the open succeeds, so the caller always sees it.
        std::printf("error=%d\n", err);
        if (h != SPECOS_INVALID_HANDLE) {
            // TEXT is written only when the open returned a stream as well as a handle.
            if (s && argc >= 5) {
                std::fputs(argv[4], s);
                std::fflush(s);
            }
            SpecOsClose(ctx, h, s);
        }
        // The exit status reflects only whether a handle came back; the close result is ignored
        // here.
        rc = h == SPECOS_INVALID_HANDLE ? 1 : 0;
    } else if (cmd == "loglines" && argc == 5) {
        long n = std::atol(argv[3]), size = std::atol(argv[4]);
        std::string line(static_cast<size_t>(size > 0 ? size - 1 : 0), 'x');
        line += '\n';
        int32_t err = 0;
        FILE* s = nullptr;
        void* h = SpecOsOpen(ctx, argv[2], 0x16, &err, &s);
        // Only the stream is checked; the stream and the handle are passed back together to
        // SpecOsClose.
        if (!s) {
            rc = 1;
        } else {
            for (long i = 0; i < n; ++i) {
                std::fwrite(line.data(), 1, line.size(), s);
                std::fflush(s);
            }
            rc = static_cast<int>(SpecOsClose(ctx, h, s));
        }
    } else if (cmd == "privileges") {
        SpecOsPrivilegesInfo p;
        // The return code is printed together with the ten flags, so the caller can tell a failed
        // query from flags that are all zero.
        rc = static_cast<int>(SpecOs_get_privileges_information(ctx, nullptr, 1, &p));
        std::printf("rc=%d system_equivalent=%d backup_operator=%d restore=%d backup=%d "
                    "take_owner_ship=%d tcb=%d assign_primary_token=%d increase_quota=%d "
                    "security=%d inc_base_priority=%d\n",
                    rc, p.system_equivalent, p.backup_operator, p.restore, p.backup,
                    p.take_owner_ship, p.tcb, p.assign_primary_token, p.increase_quota,
                    p.security, p.inc_base_priority);
    } else if (cmd == "limits") {
        // LEVEL is applied as the context's log level before the call, which decides which
        // messages from the call reach stderr.
        SpecOsSetLogLevel(ctx, static_cast<uint32_t>(std::atoi(argv[2])));
        // The call's result is only printed; the exit status stays 0 for this command.
        std::printf("rc=%u\n", SpecOs_set_process_limits(ctx));
    } else if (cmd == "drives") {
        SpecOsDriveInfo* d = nullptr;
        uint64_t n = 0;
        // The array and its strings come from the module and are released with SpecOSFreeDriveInfo
        // using the same count n.
        rc = static_cast<int>(SpecOsEnumDrives(ctx, &d, &n));
        // A null mount point or volume is printed as "-", so every row keeps six tab-separated
        // fields.
        for (uint64_t i = 0; i < n; ++i)
            std::printf("%s\t%d\t%d\t%s\t%s\t%d\n", d[i].root, d[i].type, d[i].remote,
                        d[i].mountPoint ? d[i].mountPoint : "-", d[i].volume ? d[i].volume : "-", d[i].fsType);
        SpecOSFreeDriveInfo(ctx, d, n);
    } else if (cmd == "shares") {
        SpecOsShareInfo* s = nullptr;
        uint64_t n = 0;
        // An argument of "-" becomes a null server, which the usage text describes as this
        // machine.
        rc = static_cast<int>(SpecOsGetShare(ctx, std::strcmp(argv[2], "-") ? argv[2] : nullptr, &s, &n));
        for (uint64_t i = 0; i < n; ++i)
            std::printf("%s\t%s\t%s\n", s[i].name, s[i].type, s[i].remark ? s[i].remark : "(null)");
        SpecOSFreeNetShareInfo(ctx, s, n);
    } else if (cmd == "sharepath" && argc == 4) {
        // The result goes into a 1024-unit UTF-16 buffer on the stack. p points at buf, and 1024
        // is the capacity passed along with it.
        char16_t buf[1024];
        char16_t* p = buf;
        rc = static_cast<int>(SpecOsGetPathFromShare(ctx, std::strcmp(argv[2], "-") ? argv[2] : nullptr,
                                                     argv[3], &p, 1024));
        if (rc == 0) {
            // The UTF-16 path is converted to UTF-8 only for printing; the converted string must
            // be freed with the module's own free function.
            char* u = SpecOsUtf16ToUtf8(ctx, buf);
            std::printf("%s\n", u);
            SpecOsFreeConvertedString(ctx, u);
        }
    } else if (cmd == "connect") {
        // USER and PW are optional and passed as null when absent.
        rc = static_cast<int>(SpecOsConnectToShare(ctx, argv[2], argc > 3 ? argv[3] : nullptr,
                                                   argc > 4 ? argv[4] : nullptr));
        std::printf("connect=%d\n", rc);
        // Disconnect is attempted only after a successful connect, and its result is printed but
        // not returned.
        if (rc == 0)
            std::printf("disconnect=%u\n", SpecOsDisconnectToShare(ctx, argv[2]));
    } else if (cmd == "readonly" && argc == 4) {
        std::string what = argv[2];
        // The -1 start value is what gets printed if the get call leaves flag unchanged.
        int32_t flag = -1;
        if (what == "get") {
            rc = static_cast<int>(SpecOsGetReadOnlyFlag(ctx, argv[3], &flag));
            std::printf("%d\n", flag);
        } else {
            // Any word other than "get" or "set" falls through to unset.
            rc = static_cast<int>(what == "set" ? SpecOsSetReadOnlyFlag(ctx, argv[3], 1)
                                                : SpecOsUnsetReadOnlyFlag(ctx, argv[3], 1));
        }
    } else if (cmd == "event" && argc >= 7) {
        // SERVER "-" becomes null. TYPE and CATEGORY are cut to 16 bits, and ID is parsed as a
        // decimal 32-bit value.
        rc = static_cast<int>(SpecOsWinLogEvent(ctx, std::strcmp(argv[2], "-") ? argv[2] : nullptr, argv[3],
                                                static_cast<uint16_t>(std::atoi(argv[4])),
                                                static_cast<uint16_t>(std::atoi(argv[5])),
                                                static_cast<uint32_t>(std::strtoul(argv[6], nullptr, 10)),
                                                argc > 7 ? argv[7] : nullptr));
        // The raw result is printed in hex alongside this process's id, then reduced to an exit
        // status of 0 or 1.
        std::printf("rc=0x%x pid=%d\n", static_cast<unsigned>(rc), static_cast<int>(::getpid()));
        rc = rc == 0 ? 0 : 1;
    } else if (cmd == "pipe" || cmd == "pipedrain") {
        int32_t err = 0;
        // On failure the module is closed here, because this path returns without reaching the
        // shared cleanup at the end.
        void* h = SpecOsCreateNamedPipe(ctx, argv[2], &err);
        if (h == SPECOS_INVALID_HANDLE) {
            std::printf("error=%d\n", err);
            SpecOsCloseModule(&ctx);
            return 1;
        }
        // "listening" is flushed at once, so a process watching stdout learns the pipe exists
        // before any client connects.
        std::printf("listening\n");
        std::fflush(stdout);
        std::string got;
        std::vector<char> buf(65536);
        uint64_t total = 0;
        win::DWORD n = 0;
        // Reads in 64 KiB pieces until ReadFile fails or returns zero bytes, which is how the loop
        // ends once the client is done.
        while (win::ReadFile(h, buf.data(), static_cast<win::DWORD>(buf.size()), &n, nullptr) && n > 0) {
            total += n;
            if (cmd == "pipe") {
                // Bytes accumulate until a newline appears. Only the first complete line is
                // answered per read. For example, "bob\nal" gets the answer "hello bob\n", and
                // "al" stays buffered.
                got.append(buf.data(), n);
                size_t nl = got.find('\n');
                if (nl != std::string::npos) {
                    std::string answer = "hello " + got.substr(0, nl + 1);
                    // n is reused for the count written; the next ReadFile overwrites it before
                    // the loop test.
                    win::WriteFile(h, answer.data(), static_cast<win::DWORD>(answer.size()), &n, nullptr);
                    got.erase(0, nl + 1);
                }
            }
        }
        // The total counts every byte read, in both pipe and pipedrain modes.
        std::printf("bytes=%llu\n", static_cast<unsigned long long>(total));
        // The pipe is closed by name, not by handle.
        rc = static_cast<int>(SpecOsCloseNamedPipe(ctx, argv[2]));
    } else if (cmd == "sockdrain") {
        // A plain Unix socket read with read(2), as a baseline for pipedrain that does not use the
        // module.
        int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // A PATH longer than sun_path is cut short by snprintf.
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", argv[2]);
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 1) != 0)
            return 1;
        std::printf("listening\n");
        std::fflush(stdout);
        // Only one client is accepted, and it is drained until read returns 0 or an error.
        int c = ::accept(s, nullptr, nullptr);
        std::vector<char> buf(65536);
        uint64_t total = 0;
        ssize_t n;
        while ((n = ::read(c, buf.data(), buf.size())) > 0)
            total += static_cast<uint64_t>(n);
        std::printf("bytes=%llu\n", static_cast<unsigned long long>(total));
        ::close(c);
        ::close(s);
        ::unlink(argv[2]);
    } else if (cmd == "service" && argc >= 4) {
        std::string what = argv[2];
        // The start value remains when no sub-command form matches, and rc then becomes 1.
        uint32_t r = 13;
        if (what == "create" && argc >= 7)
            r = SpecOsCreateService(ctx, argv[3], argv[4], argv[5], static_cast<uint32_t>(std::atoi(argv[6])),
                                    argc > 7 ? argv[7] : nullptr);
        else if ((what == "start" || what == "stop") && argc == 5)
            r = SpecOsManageService(ctx, argv[3], what == "start" ? 1 : 0, std::atoi(argv[4]));
        else if (what == "delete")
            r = SpecOsDeleteService(ctx, argv[3]);
        else if (what == "stat") {
            int32_t state = 0;
            r = SpecOsStatService(ctx, argv[3], &state);
            // state is printed whatever the call returned, so it shows 0 if the call never set it.
            std::printf("state=%d\n", state);
        }
        std::printf("rc=0x%x\n", r);
        rc = r == 0 ? 0 : 1;
    } else if (cmd == "select" && argc >= 4) {
        std::string mode = argv[2];
        // The set is allocated by the module and must be initialised before its timeout and
        // descriptors are filled in.
        SpecOsFDSet* set = SpecosNewFDSet(ctx);
        SpecOsInitFDSet(ctx, set);
        set->timeout = std::atoi(argv[3]);
        // Descriptors beyond SPECOS_FDSET_LIMIT are silently ignored.
        for (int i = 4; i < argc && set->count < SPECOS_FDSET_LIMIT; ++i)
            set->fds[set->count++] = std::atoi(argv[i]);
        bool r = mode.find('r') != std::string::npos, w = mode.find('w') != std::string::npos,
             x = mode.find('x') != std::string::npos;
        // The one set is passed for each letter in the mode. For example, "rw" passes it as the
        // read and write sets, with null for exceptions.
        uint32_t res = SpecOsFDSelect(ctx, r ? set : nullptr, w ? set : nullptr, x ? set : nullptr);
        std::printf("rc=%u fds=", res);
        // The set's count and descriptors are read back after the call, so what prints is whatever
        // SpecOsFDSelect left in them.
        for (int32_t i = 0; i < set->count; ++i)
            std::printf("%s%d", i ? "," : "", set->fds[i]);
        std::printf("\n");
        SpecosFreeFDSet(ctx, set);
    } else {
        // An unknown command, or a known one with the wrong argument count, prints usage and exits
        // with 2.
        rc = usage();
    }
    // Every path that reaches the end closes the context, including failed sub-commands.
    SpecOsCloseModule(&ctx);
    return rc;
}
