// Test driver of the network manager (not a deliverable).
//
//   kormgrtool [OPTIONS] connect HOST PORT SCRIPT...
//   kormgrtool [OPTIONS] listen PORT SCRIPT...     (on 127.0.0.1, one connection;
//                                                   PORT 0: "port N" is printed first)
//
// OPTIONS: --policy N (-1 plain sockets, the default; 0 to 3 the network
// layer's policies), and for the network layer's profile --method N,
// --ca FILE, --cert FILE, --key FILE, --wbuf BYTES (write buffer).
//
// SCRIPT, run in order on the one connection:
//   put u8|u16|u32|u64 VALUE        (decimal or 0x hex)
//   put str TEXT                    (TEXT, or hex:BYTES, or rep:N:C for N times C)
//   put strs N TEXT...              (N strings; "null" for a missing entry)
//   put u16s|u32s|u64s N VALUE...
//                                   (arrays: "seq" in place of the N values
//                                   gives element k as the text of k, or
//                                   k x 0x9E3779B97F4A7C15 cut to the width)
//   get u8|u16|u32|u64|str|strs|u16s|u32s|u64s
//                                   prints "TYPE hex" (strings as hex bytes;
//                                   arrays: "TYPE count hex...")
//   flush
//   echo COUNT SIZE                 COUNT round trips of SIZE bytes through
//                                   KorMgr_Write and KorMgr_Read
//   agent COUNT                     COUNT messages (U16 type, a 40-byte
//                                   string, U32, U64), each answered by a U16
// A failing step prints "rc N" on standard error and ends with status 1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "zel/kormgr.h"

namespace {

KorMgrModule gModule = nullptr;
KorMgrSocket gSocket = nullptr;

[[noreturn]] void fail(const char* what, int rc)
{
    fprintf(stderr, "%s: rc %d\n", what, rc);
    exit(1);
}

void check(const char* what, int rc)
{
    if (rc != 0)
        fail(what, rc);
}

uint64_t number(const char* text) { return strtoull(text, nullptr, 0); }

std::string bytes(const char* arg)
{
    if (!strncmp(arg, "hex:", 4)) {
        std::string out;
        for (const char* p = arg + 4; p[0] && p[1]; p += 2) {
            char pair[3] = {p[0], p[1], 0};
            out.push_back(static_cast<char>(strtoul(pair, nullptr, 16)));
        }
        return out;
    }
    if (!strncmp(arg, "rep:", 4)) {
        char* end = nullptr;
        unsigned long n = strtoul(arg + 4, &end, 10);
        return std::string(n, end && *end == ':' ? end[1] : 'x');
    }
    return arg;
}

void printHex(const char* text, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        printf("%02x", static_cast<unsigned char>(text[i]));
}

// Runs one step starting at args[i]; returns the index after it.
size_t step(std::vector<char*>& args, size_t i)
{
    std::string op = args.at(i);
    if (op == "flush") {
        check("flush", KorMgr_Flush(gModule, gSocket));
        return i + 1;
    }
    if (op == "put") {
        std::string type = args.at(i + 1);
        if (type == "u8")
            check("put", KorMGr_SetCNextU8(gModule, gSocket, static_cast<int32_t>(number(args.at(i + 2)))));
        else if (type == "u16")
            check("put", KorMGr_SetCNextU16(gModule, gSocket, static_cast<int32_t>(number(args.at(i + 2)))));
        else if (type == "u32")
            check("put", KorMGr_SetCNextU32(gModule, gSocket, static_cast<int32_t>(number(args.at(i + 2)))));
        else if (type == "u64")
            check("put", KorMGr_SetCNextU64(gModule, gSocket, number(args.at(i + 2))));
        else if (type == "str") {
            std::string s = bytes(args.at(i + 2));
            check("put", KorMGr_SetCNextString(gModule, gSocket, s.c_str()));
        } else {
            uint32_t n = static_cast<uint32_t>(number(args.at(i + 2)));
            // "seq" in place of the values: element k is the decimal text
            // of k (strings) or k x 0x9E3779B97F4A7C15 cut to the width.
            bool seq = n > 0 && i + 3 < args.size() && !strcmp(args[i + 3], "seq");
            size_t next = seq ? i + 4 : i + 3 + n;
            if (type == "strs") {
                std::vector<std::string> keep;
                std::vector<const char*> ptrs;
                for (uint32_t k = 0; k < n; ++k)
                    keep.push_back(seq ? std::to_string(k) : bytes(args.at(i + 3 + k)));
                for (uint32_t k = 0; k < n; ++k)
                    ptrs.push_back(!seq && !strcmp(args.at(i + 3 + k), "null") ? nullptr : keep[k].c_str());
                check("put", KorMGr_SetCNextStringArray(gModule, gSocket, ptrs.data(), n));
            } else {
                std::vector<uint64_t> v;
                for (uint32_t k = 0; k < n; ++k)
                    v.push_back(seq ? k * 0x9E3779B97F4A7C15ull : number(args.at(i + 3 + k)));
                if (type == "u16s") {
                    std::vector<uint16_t> a(v.begin(), v.end());
                    check("put", KorMGr_SetCNextU16Array(gModule, gSocket, a.data(), n));
                } else if (type == "u32s") {
                    std::vector<uint32_t> a(v.begin(), v.end());
                    check("put", KorMGr_SetCNextU32Array(gModule, gSocket, a.data(), n));
                } else if (type == "u64s") {
                    static const uint64_t none = 0; // an empty array is still an array
                    check("put", KorMGr_SetCNextU64Array(gModule, gSocket, v.empty() ? &none : v.data(), n));
                } else {
                    fail("unknown type", 2);
                }
            }
            return next;
        }
        return i + 3;
    }
    if (op == "get") {
        std::string type = args.at(i + 1);
        if (type == "u8") {
            uint8_t v;
            check("get", KorMGr_GetCNextU8(gModule, gSocket, &v));
            printf("u8 %x\n", v);
        } else if (type == "u16") {
            uint16_t v;
            check("get", KorMGr_GetCNextU16(gModule, gSocket, &v));
            printf("u16 %x\n", v);
        } else if (type == "u32") {
            uint32_t v;
            check("get", KorMGr_GetCNextU32(gModule, gSocket, &v));
            printf("u32 %x\n", v);
        } else if (type == "u64") {
            uint64_t v;
            check("get", KorMGr_GetCNextU64(gModule, gSocket, &v));
            printf("u64 %llx\n", static_cast<unsigned long long>(v));
        } else if (type == "str") {
            char* s = nullptr;
            int32_t n = 0;
            check("get", KorMgr_GetCNextString(gModule, gSocket, &s, &n));
            printf("str ");
            printHex(s, static_cast<size_t>(n));
            printf("\n");
            KorMgrMemFree(gModule, s);
        } else if (type == "strs") {
            char** a = nullptr;
            int32_t n = 0;
            check("get", KorMgr_GetCNextStringArray(gModule, gSocket, &a, &n));
            printf("strs %d", n);
            for (int32_t k = 0; k < n; ++k) {
                printf(" ");
                printHex(a[k], strlen(a[k]));
                KorMgrMemFree(gModule, a[k]);
            }
            printf("\n");
            KorMgrMemFree(gModule, a);
        } else if (type == "u16s" || type == "u32s" || type == "u64s") {
            uint16_t n = 0;
            std::vector<unsigned long long> out;
            if (type == "u16s") {
                uint16_t* a = nullptr;
                check("get", KorMGr_GetCNextU16Array(gModule, gSocket, &a, &n));
                out.assign(a, a + n);
                KorMgrMemFree(gModule, a);
            } else if (type == "u32s") {
                uint32_t* a = nullptr;
                check("get", KorMGr_GetCNextU32Array(gModule, gSocket, &a, &n));
                out.assign(a, a + n);
                KorMgrMemFree(gModule, a);
            } else {
                uint64_t* a = nullptr;
                check("get", KorMGr_GetCNextU64Array(gModule, gSocket, &a, &n));
                out.assign(a, a + n);
                KorMgrMemFree(gModule, a);
            }
            printf("%s %u", type.c_str(), static_cast<unsigned>(n));
            for (unsigned long long v : out)
                printf(" %llx", v);
            printf("\n");
        } else {
            fail("unknown type", 2);
        }
        fflush(stdout);
        return i + 2;
    }
    if (op == "echo") {
        unsigned long count = strtoul(args.at(i + 1), nullptr, 10);
        uint32_t size = static_cast<uint32_t>(strtoul(args.at(i + 2), nullptr, 10));
        std::vector<char> out(size, 'e'), in(size);
        for (unsigned long k = 0; k < count; ++k) {
            int32_t written = 0;
            check("write", KorMgr_Write(gModule, gSocket, out.data(), size, &written));
            if (static_cast<uint32_t>(written) != size)
                fail("short write", written);
            check("read", KorMgr_Read(gModule, gSocket, in.data(), size));
        }
        return i + 3;
    }
    if (op == "agent") {
        unsigned long count = strtoul(args.at(i + 1), nullptr, 10);
        std::string text(40, 'a');
        for (unsigned long k = 0; k < count; ++k) {
            check("put", KorMGr_SetCNextU16(gModule, gSocket, 51));
            check("put", KorMGr_SetCNextString(gModule, gSocket, text.c_str()));
            check("put", KorMGr_SetCNextU32(gModule, gSocket, static_cast<int32_t>(k)));
            check("put", KorMGr_SetCNextU64(gModule, gSocket, k));
            check("flush", KorMgr_Flush(gModule, gSocket));
            uint16_t ack = 0;
            check("get", KorMGr_GetCNextU16(gModule, gSocket, &ack));
            if (ack != 1)
                fail("acknowledgement", ack);
        }
        return i + 2;
    }
    fail(("unknown step " + op).c_str(), 2);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args(argv + 1, argv + argc);
    size_t i = 0;
    int32_t policy = -1;
    profilparam_st prof;
    KorZeroProfileParam(&prof);
    for (; i + 1 < args.size() && !strncmp(args[i], "--", 2); i += 2) {
        std::string opt = args[i];
        const char* value = args[i + 1];
        if (opt == "--policy")
            policy = static_cast<int32_t>(strtol(value, nullptr, 10));
        else if (opt == "--method")
            prof.Method = static_cast<uint32_t>(strtoul(value, nullptr, 10));
        else if (opt == "--ca")
            prof.CARootFile = value;
        else if (opt == "--cert")
            prof.CertFile = value;
        else if (opt == "--key")
            prof.PrivKeyFile = value;
        else if (opt == "--wbuf")
            prof.writeBufferLen = static_cast<uint32_t>(strtoul(value, nullptr, 10));
        else
            break;
    }
    if (args.size() < i + 2) {
        fprintf(stderr, "usage: kormgrtool [OPTIONS] connect HOST PORT SCRIPT... | listen PORT SCRIPT...\n");
        return 2;
    }
    KorInitParam init;
    memset(&init, 0, sizeof(init));
    init.connectionPolicyType = policy;
    check("init", KorMgrInitModule(nullptr, nullptr, nullptr, &gModule, &init, &prof, nullptr, nullptr));
    std::string mode = args[i];
    KorMgrSocket first = nullptr;
    check("socket", KorMgr_CreateSocket(gModule, &first));
    if (mode == "connect") {
        check("connect", KorMgr_Connect(gModule, first, args.at(i + 1),
                                         static_cast<uint16_t>(strtoul(args.at(i + 2), nullptr, 10)), nullptr));
        gSocket = first;
        first = nullptr;
        i += 3;
    } else if (mode == "listen") {
        check("bind", KorMgr_Bind(gModule, first, static_cast<uint16_t>(strtoul(args.at(i + 1), nullptr, 10)),
                                  "127.0.0.1"));
        check("listen", KorMgr_Listen(gModule, first, 1));
        if (strtoul(args.at(i + 1), nullptr, 10) == 0) {
            // A port of the system's choice is announced before the accept.
            int32_t fd = -1;
            check("fileno", KorMgr_GetFileNo(gModule, first, &fd));
            struct sockaddr_in sin;
            socklen_t len = sizeof(sin);
            memset(&sin, 0, sizeof(sin));
            getsockname(fd, reinterpret_cast<struct sockaddr*>(&sin), &len);
            printf("port %u\n", static_cast<unsigned>(ntohs(sin.sin_port)));
            fflush(stdout);
        }
        check("accept", KorMgr_Accept(gModule, first, &gSocket));
        i += 2;
    } else {
        fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }
    while (i < args.size())
        i = step(args, i);
    KorMgr_CloseSocket(gModule, gSocket);
    KorMgr_DestroySocket(gModule, gSocket);
    if (first) {
        KorMgr_CloseSocket(gModule, first);
        KorMgr_DestroySocket(gModule, first);
    }
    KorMgrCloseModule(&gModule);
    return 0;
}
