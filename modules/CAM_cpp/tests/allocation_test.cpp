// A factory whose constructor throws allocates nothing: every operator new
// of this program is counted while a factory call is watched.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <map>
#include <new>
#include <string>

#include "zel/camcpp/camcpp.h"

namespace {
bool g_watching = false;
int g_allocations = 0;
} // namespace

// The replacements pair malloc with free themselves.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(size_t size)
{
    if (g_watching)
        g_allocations++;
    if (void* p = malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// The nothrow forms go the same way: the libraries' nothrow allocations are
// deleted through the replaced delete, so new and delete always pair.
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    if (g_watching)
        g_allocations++;
    return malloc(size ? size : 1);
}
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }

namespace {

// Runs the call, which must throw CamRetCode 13; returns the allocations it
// made.
template <class F>
int allocationsOfRefusal(F call)
{
    g_allocations = 0;
    g_watching = true;
    CamRetCode code = ZEL_CAM_RC_OK;
    try {
        call();
    } catch (CamRetCode c) {
        code = c;
    }
    g_watching = false;
    EXPECT_EQ(code, ZEL_CAM_RC_ERR_PARAM);
    return g_allocations;
}

TEST(Factories, RefusedValueAllocatesNothing)
{
    EXPECT_EQ(allocationsOfRefusal([] { new_IDate_from_string("2024022"); }), 0);
    EXPECT_EQ(allocationsOfRefusal([] { new_IDate_from_string(nullptr); }), 0);
    EXPECT_EQ(allocationsOfRefusal([] { new_ITimeDate_from_string("20240229240000"); }), 0);
    std::string bad = "0123456789abcdef0123456789abcdeg";
    EXPECT_EQ(allocationsOfRefusal([&bad] { new_IUUID(std::move(bad)); }), 0);
    std::map<int32_t, std::string> entries{{1, "a"}, {2, "b"}};
    EXPECT_EQ(allocationsOfRefusal([&entries] { new_IListBox(std::move(entries), 5); }), 0);
}

TEST(Factories, AcceptedValueIsOneAllocation)
{
    g_allocations = 0;
    g_watching = true;
    ZEL::IDate* d = new_IDate_from_string("20240229");
    g_watching = false;
    EXPECT_EQ(g_allocations, 1);
    delete d;
}

} // namespace
