// Command-line access to layer calls for the oracles.
//   zel_wintool match   reads "pattern<TAB>name" lines (UTF-8) from standard
//                       input and prints 1 or 0 per line (PathMatchSpecW).
//   zel_wintool mappath reads lines of UTF-16LE code units in hex (so that
//                       lone surrogates and NULs pass) and prints, per line,
//                       MapPath's result code, a space and the Linux path's
//                       bytes in hex ("-" when empty).
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "zel/win/names.h"
#include "zel/win/search.h"
#include "zel/win/win.h"

namespace {

std::u16string wide(const std::string& s)
{
    std::u16string out(s.size() + 1, u'\0');
    int32_t n = win::MultiByteToWideChar(win::CP_UTF8, 0, s.data(), static_cast<int32_t>(s.size()),
                                         out.data(), static_cast<int32_t>(out.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

int mapPaths()
{
    std::string line;
    while (std::getline(std::cin, line)) {
        std::u16string path;
        for (size_t i = 0; i + 4 <= line.size(); i += 4) {
            unsigned lo = 0, hi = 0;
            if (std::sscanf(line.c_str() + i, "%2x%2x", &lo, &hi) != 2) {
                std::fprintf(stderr, "bad line: %s\n", line.c_str());
                return 2;
            }
            path.push_back(static_cast<char16_t>(lo | hi << 8));
        }
        std::string native;
        win::DWORD e = win::MapPath(path, native);
        std::printf("%u ", static_cast<unsigned>(e));
        if (native.empty())
            std::printf("-");
        for (unsigned char c : native)
            std::printf("%02x", c);
        std::printf("\n");
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "mappath") == 0)
        return mapPaths();
    if (argc < 2 || std::strcmp(argv[1], "match") != 0) {
        std::fprintf(stderr, "usage: zel_wintool match|mappath < lines\n");
        return 2;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            std::fprintf(stderr, "bad line: %s\n", line.c_str());
            return 2;
        }
        std::u16string pattern = wide(line.substr(0, tab)), name = wide(line.substr(tab + 1));
        std::printf("%d\n", win::PathMatchSpecW(name.c_str(), pattern.c_str()) ? 1 : 0);
    }
    return 0;
}
