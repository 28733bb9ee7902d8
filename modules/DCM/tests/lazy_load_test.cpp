// libcrypto and ICU are loaded by the first call that needs them, not at
// start-up: a process that links the digest and character-set libraries
// but makes no digest context (a pipeline without digests) and meets only
// ASCII text maps neither.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "zel/dcm.h"
#include "zel/zel_i18n.h"

namespace {

bool mapped(const std::string& soname)
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/" + soname) != std::string::npos)
            return true;
    return false;
}

TEST(LazyLoad, LibcryptoWithTheFirstDigestContext)
{
    ASSERT_FALSE(mapped("libcrypto.so")) << "loaded at start-up";
    DCMContext* ctx = nullptr;
    ASSERT_EQ(DCMInitModule(nullptr, nullptr, nullptr, &ctx, nullptr), 0);
    EXPECT_TRUE(mapped("libcrypto.so"));
    EXPECT_FALSE(mapped("libicuuc.so"));
    EXPECT_EQ(DCMCloseModule(&ctx), 0);
}

TEST(LazyLoad, IcuWithTheFirstNonAsciiText)
{
    ASSERT_FALSE(mapped("libicuuc.so")) << "loaded at start-up";
    I18nContext* ctx = nullptr;
    ASSERT_EQ(I18nInitModule(nullptr, nullptr, nullptr, nullptr, &ctx), 0);
    uint32_t result = 99;
    ASSERT_EQ(I18nCheckNormForm(ctx, "plain/ascii name.txt", 1, I18N_NORM_NFC, &result), 0);
    EXPECT_EQ(result, 0u);
    EXPECT_FALSE(mapped("libicuuc.so"));

    ASSERT_EQ(I18nCheckNormForm(ctx, "e\xCC\x81", 1, I18N_NORM_NFC, &result), 0);
    EXPECT_EQ(result, 5u);
    EXPECT_TRUE(mapped("libicuuc.so"));
    char* out = nullptr;
    uint32_t allocated = 0;
    ASSERT_EQ(I18nNormalize(ctx, "e\xCC\x81", I18N_NORM_NFC, &out, &allocated), 0);
    EXPECT_STREQ(out, "\xC3\xA9");
    if (allocated)
        I18nMemFree(ctx, out);
    I18nCloseModule(&ctx);
}

} // namespace
