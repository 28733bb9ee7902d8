// Command-line front of the file access layer for the oracles:
//   zel_famtool list DIR           names of DIR (FamListDirMB), hex, one a line,
//                                  each followed by " ok" when it opens again
//   zel_famtool statnet ENC TYPE SIZE AT MT CT DEV ID LINKS ATTR MODE W [STR]
//                                  the network form of such a record, in hex
//   zel_famtool header V K S B P X N D   a stream header in network order, hex
//   zel_famtool init N PRIV        opens N contexts (privileges flag PRIV)
//   zel_famtool rename A B | link NEW EXISTING   prints the FamRetCode
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fam_internal.h"
#include "zel/fam/fam.h"

namespace {

// Prints n bytes from p as two lowercase hex digits each, lowest address first, then a newline.
// With n zero, only the newline is printed.
void hex(const void* p, size_t n)
{
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        std::printf("%02x", b[i]);
    std::printf("\n");
}

// Opens a context with the given privileges flag and sets encoding 1 on it. The process exits with
// status 2 if FamInitModule returns nonzero. Every command but init gets its context here.
FamContext* open(int32_t privileges = 0)
{
    FamContext* ctx = nullptr;
    if (FamInitModule(nullptr, nullptr, nullptr, &ctx, nullptr, privileges) != 0)
        std::exit(2);
    FamSetEncoding(ctx, 1);
    return ctx;
}

// Base 0 lets strtoull take decimal, 0x-prefixed hex or 0-prefixed octal, so "0x20" and "32" give
// the same value. Text that is not a number gives 0.
uint64_t num(const char* s) { return std::strtoull(s, nullptr, 0); }

} // namespace

int main(int argc, char** argv)
{
    // Status 2 means a missing command here, or an unknown command or wrong argument count at the
    // end of main. Status 1 means a failing list or statnet call.
    if (argc < 2)
        return 2;
    std::string cmd = argv[1];
    if (cmd == "list" && argc == 3) {
        FamContext* ctx = open();
        uint32_t n = 0;
        char** names = nullptr;
        FamRetCode rc = FamListDirMB(ctx, argv[2], &n, &names);
        if (rc != 0) {
            std::fprintf(stderr, "list: %u\n", rc);
            return 1;
        }
        for (uint32_t i = 0; i < n; ++i) {
            // Joins DIR and the name with a backslash, so that each returned name can be opened
            // again by its full path.
            std::string path = std::string(argv[2]) + "\\" + names[i];
            char16_t* w = nullptr;
            uint32_t size = 0;
            // The && short-circuits: if the UTF-8 to UTF-16 conversion fails, GetFileAttributesW
            // is not called and the name is reported missing. FamMemFree is called either way.
            bool ok = FamUtf8ToUtf16Cb(ctx, path.c_str(), &w, &size) == 0 &&
                      win::GetFileAttributesW(w) != win::INVALID_FILE_ATTRIBUTES;
            FamMemFree(ctx, w);
            // Prints the name's raw bytes up to the terminator rather than text, so non-ASCII
            // names can be compared byte for byte.
            const auto* b = reinterpret_cast<const unsigned char*>(names[i]);
            for (size_t k = 0; b[k]; ++k)
                std::printf("%02x", b[k]);
            std::printf(ok ? " ok\n" : " missing\n");
        }
        FamFreeStringsArray(ctx, reinterpret_cast<void**>(names), n);
        FamCloseModule(&ctx);
        return 0;
    }
    // Needs argv[2] through argv[14]. argv[15], when given, is the string used as a directory's
    // volume name or a link target.
    if (cmd == "statnet" && argc >= 15) {
        FamContext* ctx = open();
        FamStat st{};
        st.encoding = static_cast<uint32_t>(num(argv[2]));
        st.type = static_cast<uint32_t>(num(argv[3]));
        st.size = num(argv[4]);
        st.accessTime = num(argv[5]);
        st.modificationTime = num(argv[6]);
        st.creationTime = num(argv[7]);
        st.device = num(argv[8]);
        st.fileId = num(argv[9]);
        st.linkCount = static_cast<uint32_t>(num(argv[10]));
        st.attributes = static_cast<uint32_t>(num(argv[11]));
        st.mode = static_cast<uint32_t>(num(argv[12]));
        // W has no stat field of its own: TYPE decides below which union member it fills.
        uint32_t word = static_cast<uint32_t>(num(argv[13]));
        st.spareWord = static_cast<uint32_t>(num(argv[14]));
        char16_t* w = nullptr;
        const char* str = argc > 15 ? argv[15] : nullptr;
        void* s = nullptr;
        if (str) {
            // With encoding 2 the string goes in as UTF-16 converted from the UTF-8 argument;
            // otherwise the argument bytes are passed as they are. w stays null unless a
            // conversion happened.
            if (st.encoding == 2) {
                uint32_t size = 0;
                FamUtf8ToUtf16Cb(ctx, str, &w, &size);
                s = w;
            } else {
                s = const_cast<char*>(str);
            }
        }
        // Type 2 takes W as the mount-point flag and the string as the volume name. Type 3 takes
        // the string as the link target. Types 5 and 6 take W and W+1 as the two device numbers,
        // so W=8 gives 8 and 9. Any other type takes W as its type word.
        if (st.type == 2) {
            st.u.dir.isMountPoint = word;
            st.u.dir.volumeName = s;
        } else if (st.type == 3) {
            st.u.linkTarget = s;
        } else if (st.type == 5 || st.type == 6) {
            st.u.deviceNumbers[0] = word;
            st.u.deviceNumbers[1] = word + 1;
        } else {
            st.u.typeWord = word;
        }
        uint8_t* buf = nullptr;
        uint32_t size = 0;
        if (famStatToNet(ctx, &st, &buf, &size) != 0)
            return 1;
        hex(buf, size);
        FamMemFree(ctx, buf);
        FamMemFree(ctx, w);
        FamCloseModule(&ctx);
        return 0;
    }
    if (cmd == "header" && argc == 10) {
        FamContext* ctx = open();
        // The eight arguments fill the header fields in declaration order. The first seven are cut
        // to 32 bits; D keeps all 64.
        FamStreamHeader h{static_cast<uint32_t>(num(argv[2])), static_cast<uint32_t>(num(argv[3])),
                          static_cast<uint32_t>(num(argv[4])), static_cast<uint32_t>(num(argv[5])),
                          static_cast<uint32_t>(num(argv[6])), static_cast<uint32_t>(num(argv[7])),
                          static_cast<uint32_t>(num(argv[8])), num(argv[9])};
        FamStreamHeader n;
        // h stays in host order. The converted copy n is printed byte for byte, so the output
        // shows network order directly.
        htonHeader(ctx, &h, &n);
        hex(&n, sizeof n);
        FamCloseModule(&ctx);
        return 0;
    }
    // Skips open(). Each of the N tries calls FamInitModule with PRIV, prints its return code, and
    // closes only the contexts that opened. N zero, negative or non-numeric means no tries.
    if (cmd == "init" && argc == 4) {
        int n = std::atoi(argv[2]);
        for (int i = 0; i < n; ++i) {
            FamContext* ctx = nullptr;
            FamRetCode rc = FamInitModule(nullptr, nullptr, nullptr, &ctx, nullptr, std::atoi(argv[3]));
            std::printf("init %u\n", rc);
            if (rc == 0)
                FamCloseModule(&ctx);
        }
        return 0;
    }
    if ((cmd == "rename" || cmd == "link") && argc == 4) {
        FamContext* ctx = open();
        // For link, argv[2] is the new name and argv[3] the existing object. The return code is
        // printed whatever it is, and the exit status stays 0.
        FamRetCode rc = cmd == "rename" ? FamRenameObjMB(ctx, argv[2], argv[3]) : FamLinkObjectMB(ctx, argv[2], argv[3]);
        std::printf("%u\n", rc);
        FamCloseModule(&ctx);
        return 0;
    }
    return 2;
}
