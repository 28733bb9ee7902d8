// Command-line front of the global-path layer for the oracles:
//   zel_zelfamtool list DIR     valid names of DIR (ZelFamListDirMB), hex, one
//                               a line, each followed by " ok" when
//                               ZelFamStatObjMB finds the object
//   zel_zelfamtool create DIR HEX...  creates a file of each name in DIR
//                               (FamCreateObjectMB), prints the FamRetCodes
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zel/fam/zelfam.h"

namespace {

std::string unhex(const char* h)
{
    std::string s;
    for (; h[0] && h[1]; h += 2)
        s.push_back(static_cast<char>(std::strtoul(std::string(h, 2).c_str(), nullptr, 16)));
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    FamContext* ctx = nullptr;
    if (ZelFamInit(nullptr, nullptr, nullptr, &ctx, nullptr, 0))
        return 2;
    std::string cmd = argv[1], dir = argv[2];
    int rc = 0;
    if (cmd == "list") {
        uint32_t count = 0, rejected = 0;
        char** names = nullptr;
        rc = static_cast<int>(ZelFamListDirMB(ctx, dir.c_str(), &count, &names, &rejected, nullptr));
        for (uint32_t i = 0; i < count; ++i) {
            for (const char* p = names[i]; *p; ++p)
                std::printf("%02x", static_cast<unsigned char>(*p));
            FamStat st{};
            std::string path = dir + "\\" + names[i];
            if (ZelFamStatObjMB(ctx, path.c_str(), 0, &st) == 0) {
                std::printf(" ok");
                FamFreeStatMemory(ctx, &st);
            }
            std::printf("\n");
        }
        FamFreeStringsArray(ctx, reinterpret_cast<void**>(names), count);
        std::printf("rc %d rejected %u\n", rc, rejected);
    } else if (cmd == "create") {
        for (int i = 3; i < argc; ++i) {
            FamStat st{};
            st.type = 1;
            st.encoding = 1;
            std::string path = dir + "\\" + unhex(argv[i]);
            std::printf("%u\n", FamCreateObjectMB(ctx, path.c_str(), &st, 0));
        }
    } else {
        rc = 2;
    }
    ZelFamClose(&ctx);
    return rc;
}
