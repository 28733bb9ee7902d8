// Command-line access to layer calls for the oracles.
//   zel_wintool match   reads "pattern<TAB>name" lines (UTF-8) from standard
//                       input and prints 1 or 0 per line (PathMatchSpecW).
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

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

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], "match") != 0) {
        std::fprintf(stderr, "usage: zel_wintool match < pattern-TAB-name lines\n");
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
