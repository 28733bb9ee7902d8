// Helpers shared by the operating-system tools' tests.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zel/specos.h"

namespace specostest {

// A temporary directory removed with everything in it.
struct TempDir {
    std::string path;
    TempDir()
    {
        char t[] = "/tmp/specos-test-XXXXXX";
        path = ::mkdtemp(t);
    }
    ~TempDir() { std::system(("rm -rf " + path).c_str()); }
    std::string at(const std::string& rel) const { return path + "/" + rel; }
};

// One captured message.
struct Line {
    void* user;
    ZelLogSeverity severity;
    std::string text;
};

// A context whose messages are captured.
struct Ctx {
    SpecOsContext* ctx = nullptr;
    std::vector<Line> lines;
    static ZelRetCode cb(void* user, const char*, uint32_t, ZelLogSeverity sev, const char* text)
    {
        // The library's lines carry the context's user data; the file
        // access layer's come without, and go to the newest context.
        Ctx* self = user ? static_cast<Ctx*>(user) : gCurrent;
        self->lines.push_back({user, sev, text});
        return 0;
    }
    static inline Ctx* gCurrent = nullptr;
    Ctx()
    {
        EXPECT_EQ(SpecOsInitModule(&ctx), 0u);
        gCurrent = this;
        SpecOsSetLogCb(ctx, cb, this);
    }
    ~Ctx()
    {
        if (ctx)
            SpecOsCloseModule(&ctx);
        gCurrent = nullptr;
    }
    bool has(const std::string& needle) const
    {
        for (const auto& l : lines)
            if (l.text.find(needle) != std::string::npos)
                return true;
        return false;
    }
    const Line* find(const std::string& needle) const
    {
        for (const auto& l : lines)
            if (l.text.find(needle) != std::string::npos)
                return &l;
        return nullptr;
    }
};

inline std::string slurp(const std::string& p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline int openDescriptors()
{
    int n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.')
            ++n;
    ::closedir(d);
    return n;
}

} // namespace specostest
