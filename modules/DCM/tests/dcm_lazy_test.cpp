// libcrypto is loaded by the first digest context, not at start-up: a
// process that links the digest library and never makes a context (a
// pipeline without digests) does not map it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "zel/dcm.h"

namespace {

bool mapped(const std::string& soname)
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/" + soname) != std::string::npos)
            return true;
    return false;
}

TEST(LazyCrypto, LoadedByTheFirstContext)
{
    ASSERT_FALSE(mapped("libcrypto.so")) << "loaded at start-up";
    DCMContext* ctx = nullptr;
    ASSERT_EQ(DCMInitModule(nullptr, nullptr, nullptr, &ctx, nullptr), 0);
    EXPECT_TRUE(mapped("libcrypto.so"));
    EXPECT_FALSE(mapped("libicuuc.so"));
    EXPECT_EQ(DCMCloseModule(&ctx), 0);
}

} // namespace
