// Helpers shared by the digest library's tests: a log sink and a counting,
// optionally failing, memory trio.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zel/dcm.h"

namespace dcmtest {

// Test helpers. LogSink is the log callback target and keeps each message's file tag, line,
// severity and text in arrival order for exact or ordered checks. Trio is a malloc, realloc and
// free set with counters and a fail switch, all static and shared, so clear() must run before each
// counted test.
struct LogEntry {
    std::string file;
    uint32_t line;
    int severity;
    std::string text;
};

struct LogSink {
    std::vector<LogEntry> entries;
    // user must point at a LogSink; the callback always returns 0.
    static ZelRetCode cb(void* user, const char* file, uint32_t line, ZelLogSeverity sev,
                         const char* text)
    {
        static_cast<LogSink*>(user)->entries.push_back({file, line, static_cast<int>(sev), text});
        return 0;
    }
    bool has(const std::string& text) const
    {
        for (const auto& e : entries)
            if (e.text == text)
                return true;
        return false;
    }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> t;
        for (const auto& e : entries)
            t.push_back(e.text);
        return t;
    }
};

/* Memory trio that counts and can refuse allocations. */
struct Trio {
    static inline int allocs = 0, frees = 0, reallocs = 0;
    static inline bool fail = false;
    static void* alloc(size_t n)
    {
        // A refusal counts nothing; release always counts and frees.
        if (fail)
            return nullptr;
        ++allocs;
        return std::malloc(n);
    }
    static void* re(void* p, size_t n)
    {
        if (fail)
            return nullptr;
        ++reallocs;
        return std::realloc(p, n);
    }
    static void release(void* p)
    {
        ++frees;
        std::free(p);
    }
    // Also turns fail off.
    static void clear() { allocs = frees = reallocs = 0, fail = false; }
};

} // namespace dcmtest
