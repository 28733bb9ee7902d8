// ICU is loaded by the first text that needs it, not at start-up: a process
// that converts and checks ASCII names never maps it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "zel_i18n.h"

namespace {

bool mapped(const std::string& soname)
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/" + soname) != std::string::npos)
            return true;
    return false;
}

TEST(LazyIcu, LoadedByTheFirstNonAsciiTextOnly)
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
