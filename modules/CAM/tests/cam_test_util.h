// Shared helpers of the server client's tests: a log sink, captured
// standard error, and a memory trio that counts live blocks and can fail
// at the n-th call.
#ifndef ZEL_CAM_TEST_UTIL_H
#define ZEL_CAM_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

#include "cam_arena.h"
#include "cam_internal.h"

namespace camtest {

struct LogLine {
    std::string file;
    int32_t line;
    int32_t severity;
    std::string text;
};

// Collects every line the session hands to its callback (encoding 1).
struct LogSink {
    std::vector<LogLine> lines;
    int32_t result = 0;

    static int32_t cb(void* user, const char* file, int32_t line, CamLogSeverity sev,
                      const char* text)
    {
        auto* self = static_cast<LogSink*>(user);
        self->lines.push_back({file ? file : "", line, (int32_t)sev, text ? text : ""});
        return self->result;
    }
    void attach(CamSession* s, uint32_t level = 100)
    {
        s->logCb = cb;
        s->logUserData = this;
        s->logLevel = level;
    }
    bool has(const std::string& text) const
    {
        for (auto& l : lines)
            if (l.text == text)
                return true;
        return false;
    }
    std::string all() const
    {
        std::string out;
        for (auto& l : lines)
            out += l.text + "|";
        return out;
    }
};

// Runs f with standard error captured; returns what it wrote.
template <class F>
std::string stderr_of(F f)
{
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

// A memory trio that fails at the n-th call (0: never) and counts the
// blocks it has handed out and not yet taken back.
struct FailingAlloc {
    static inline long failAt = 0;
    static inline long calls = 0;
    static inline long live = 0;

    static void reset(long n)
    {
        failAt = n;
        calls = 0;
        live = 0;
    }
    static bool fail() { return ++calls == failAt; }
    static void* m(size_t n)
    {
        if (fail())
            return nullptr;
        void* p = malloc(n);
        if (p)
            ++live;
        return p;
    }
    static void* r(void* p, size_t n)
    {
        if (fail())
            return nullptr;
        void* q = realloc(p, n);
        if (q && !p)
            ++live;
        return q;
    }
    static void f(void* p)
    {
        if (p) {
            --live;
            free(p);
        }
    }
};

inline size_t table_count(CamMemRecord* t) { return HASH_COUNT(t); }

inline bool in_table(CamMemRecord* t, void* block)
{
    CamMemRecord* rec = nullptr;
    HASH_FIND_PTR(t, &block, rec);
    return rec != nullptr;
}

} // namespace camtest

#endif
