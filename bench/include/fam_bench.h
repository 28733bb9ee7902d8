// Pieces the file access benchmarks share: a quiet context and the path
// lists their scripts write.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "zel/fam/fam.h"

namespace fambench {

// A context with UTF-8 paths and no logging; exits with 2 when none can be made.
inline FamContext* openContext()
{
    FamContext* ctx = nullptr;
    if (FamInitModule(nullptr, nullptr, nullptr, &ctx, nullptr, 0) != 0)
        std::exit(2);
    FamSetEncoding(ctx, 1);
    FamSetLogLevel(ctx, 0);
    return ctx;
}

// The non-empty lines of a file.
inline std::vector<std::string> readLines(const char* file)
{
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(line);
    return out;
}

} // namespace fambench
