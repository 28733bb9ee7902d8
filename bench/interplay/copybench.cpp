// CopyFileA on its own: copies SOURCE to DESTINATION (any path the Windows
// layer maps), replacing it; exit 0 on success, 1 with the system's error.
#include <cstdio>

#include "zel/win/crtfiles.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SOURCE DESTINATION\n", argv[0]);
        return 2;
    }
    if (!win::CopyFileA(argv[1], argv[2], win::FALSE)) {
        std::fprintf(stderr, "CopyFileA failed: %u\n", static_cast<unsigned>(win::GetLastError()));
        return 1;
    }
    return 0;
}
