// Helpers shared by the file access layer's tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "fam_internal.h"
#include "zel/fam/fam.h"
#include "zel/fam/fam_bar.h"

namespace famtest {

// A temporary directory removed with everything in it at the end of its
// scope; at() gives native paths inside it, win() the same in drive form.
struct DriveDir {
    std::string path;
    DriveDir()
    {
        char t[] = "/tmp/fam-test-XXXXXX";
        path = ::mkdtemp(t);
    }
    ~DriveDir() { std::system(("rm -rf " + path).c_str()); }
    std::string win(const std::string& rel) const
    {
        std::string w = "C:" + path + "/" + rel;
        for (char& c : w)
            if (c == '/')
                c = '\\';
        return w;
    }
    std::string at(const std::string& rel) const { return path + "/" + rel; }
};

// Messages a context sends, captured through its log callback.
struct LogCapture {
    std::vector<std::string> lines;
    static ZelRetCode cb(void* user, const char*, uint32_t, ZelLogSeverity, const char* text)
    {
        static_cast<LogCapture*>(user)->lines.emplace_back(text);
        return 0;
    }
    bool has(const std::string& needle) const
    {
        for (const auto& l : lines)
            if (l.find(needle) != std::string::npos)
                return true;
        return false;
    }
};

// A context in encoding 1 whose messages are captured.
struct Ctx {
    FamContext* ctx = nullptr;
    LogCapture log;
    Ctx()
    {
        uint32_t v = 0;
        EXPECT_EQ(FamInitModule(nullptr, nullptr, nullptr, &ctx, &v, 0), 0u);
        FamSetEncoding(ctx, 1);
        FamSetLogCb(ctx, LogCapture::cb, &log);
    }
    ~Ctx()
    {
        if (ctx)
            FamCloseModule(&ctx);
    }
    operator FamContext*() const { return ctx; }
};

inline std::string u8(const char16_t* s) { return famU8(s); }

// Sets an environment variable for the life of the object.
struct Env {
    std::string name;
    Env(const char* n, const char* v) : name(n)
    {
        if (v)
            setenv(n, v, 1);
        else
            unsetenv(n);
    }
    ~Env() { unsetenv(name.c_str()); }
};

// Memory callbacks that count the blocks held and fail the n-th request
// (failAt = n; -1 never fails), for the allocation-failure sweeps.
struct FailingAlloc {
    static inline std::atomic<long> failAt{-1};
    static inline std::atomic<long> held{0};
    static inline std::atomic<bool> all{false}; // every request fails
    static bool fail() { return all.load() || (failAt.load() >= 0 && failAt.fetch_sub(1) == 0); }
    static void* alloc(size_t n)
    {
        if (fail())
            return nullptr;
        ++held;
        return std::malloc(n);
    }
    static void* realloc(void* p, size_t n)
    {
        if (fail())
            return nullptr;
        if (!p)
            ++held;
        return std::realloc(p, n);
    }
    static void free(void* p)
    {
        if (p)
            --held;
        std::free(p);
    }
};

// The whole record sequence of a backup handle, read 4 KiB at a time.
inline std::vector<uint8_t> readStreams(FamContext* ctx, FamBarHandle* h)
{
    std::vector<uint8_t> all, buf(4096);
    for (;;) {
        uint32_t placed = 0;
        EXPECT_EQ(FamBarReadAlternateStreams(ctx, h, buf.data(), static_cast<uint32_t>(buf.size()), &placed), 0u);
        if (!placed)
            return all;
        all.insert(all.end(), buf.begin(), buf.begin() + placed);
    }
}

} // namespace famtest
