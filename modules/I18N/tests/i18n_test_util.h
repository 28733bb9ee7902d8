// Fixture pieces shared by the library's tests: a counting memory trio that
// can be told to fail, a log sink, and byte-string helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zel/zel_alloc_sweep.h"
#include "zel/zel_i18n.h"

namespace i18ntest {

// Memory trio over malloc that counts live blocks and can fail the n-th
// allocation (or every allocation of a given size).
struct Heap {
    int64_t live = 0;
    int64_t allocs = 0;
    int64_t failAt = -1;      // allocation number (from 1) that fails
    size_t failSize = 0;    // any allocation of this size fails
    std::vector<void*> userSeen;

    static void* alloc(void* ud, size_t size)
    {
        auto* h = static_cast<Heap*>(ud);
        h->userSeen.push_back(ud);
        ++h->allocs;
        if (h->allocs == h->failAt || (h->failSize && size == h->failSize))
            return nullptr;
        void* p = std::malloc(size);
        if (p)
            ++h->live;
        return p;
    }
    static void* realloc(void* ud, void* block, size_t size)
    {
        auto* h = static_cast<Heap*>(ud);
        h->userSeen.push_back(ud);
        ++h->allocs;
        if (h->allocs == h->failAt)
            return nullptr;
        return std::realloc(block, size);
    }
    static void free(void* ud, void* block)
    {
        auto* h = static_cast<Heap*>(ud);
        h->userSeen.push_back(ud);
        if (block)
            --h->live;
        std::free(block);
    }
};

// Log sink: keeps every text handed to the callback.
struct Sink {
    std::vector<std::string> lines;
    std::vector<int> severities;

    static ZelRetCode cb(void* ud, const char*, uint32_t, ZelLogSeverity sev, const char* text)
    {
        auto* s = static_cast<Sink*>(ud);
        s->lines.push_back(text);
        s->severities.push_back(sev);
        return 0;
    }
    bool has(const std::string& text) const
    {
        for (const auto& l : lines)
            if (l == text)
                return true;
        return false;
    }
    std::string all() const
    {
        std::string r;
        for (const auto& l : lines)
            r += l + " | ";
        return r;
    }
};

// A context on a counting heap with a log sink.
struct Ctx : ::testing::Test {
    Heap heap;
    Sink sink;
    I18nContext* ctx = nullptr;

    void SetUp() override
    {
        ASSERT_EQ(I18nInitModule(&heap, Heap::alloc, Heap::realloc, Heap::free, &ctx), 0);
        ASSERT_EQ(I18nSetLogCb(ctx, Sink::cb, &sink), 0);
    }
    void TearDown() override
    {
        ASSERT_EQ(I18nCloseModule(&ctx), 0);
        EXPECT_EQ(heap.live, 0) << "blocks left allocated";
    }
};

inline std::string bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int c : b)
        s.push_back(static_cast<char>(c));
    return s;
}

inline std::string hex(const std::string& s)
{
    static const char* d = "0123456789ABCDEF";
    std::string r;
    for (unsigned char c : s) {
        if (!r.empty())
            r += ' ';
        r += d[c >> 4];
        r += d[c & 15];
    }
    return r;
}

inline std::string hex16(const std::u16string& s)
{
    char buf[8];
    std::string r;
    for (char16_t u : s) {
        snprintf(buf, sizeof buf, "%s%04X", r.empty() ? "" : " ", unsigned(u));
        r += buf;
    }
    return r;
}

} // namespace i18ntest
