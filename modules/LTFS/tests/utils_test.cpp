/*
 * Unit tests for Ltfs_Utils. They cover version-string parsing with its refusals and its rule for
 * outputs, the path helpers with both separator styles, and the form and uniqueness of newUUID.
 * They also cover the LTFS version taken from the ZEL_LTFS_VERSION environment variable and its
 * fallback. The environment test sets the variable itself and leaves it unset at the end.
 */
#include "zel/ltfs/Ltfs_Utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <set>

TEST(LtfsUtils, VersionFromString)
{
    // The cases show the rules. A valid text has exactly three dot-separated decimal fields, with
    // no spaces or signs. Leading zeros are accepted, and a field past 32 bits is clamped to
    // 4294967295 instead of being refused.
    struct Case {
        const char* text;
        bool ok;
        unsigned major, minor, patch;
    } cases[] = {
        {"2.5.1", true, 2, 5, 1},
        {"02.5.10", true, 2, 5, 10},
        {"0.0.0", true, 0, 0, 0},
        {"99999999999.1.2", true, 4294967295u, 1, 2},
        {"2.5", false, 0, 0, 0},
        {"2.5.1 ", false, 0, 0, 0},
        {" 2.5.1", false, 0, 0, 0},
        {"2..1", false, 0, 0, 0},
        {"", false, 0, 0, 0},
        {"x2.5.1", false, 0, 0, 0},
        {"2.5.1.0", false, 0, 0, 0},
        {"+2.5.1", false, 0, 0, 0},
        {"2.-5.1", false, 0, 0, 0},
        {"abc", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The outputs start at 7 so the failure branch can show that a refused text leaves all
        // three untouched.
        unsigned a = 7, b = 7, p = 7;
        EXPECT_EQ(Ltfs_Utils::getVersionFromString(c.text, a, b, p), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(a, c.major);
            EXPECT_EQ(b, c.minor);
            EXPECT_EQ(p, c.patch);
        } else {
            EXPECT_EQ(a, 7u) << c.text;
            EXPECT_EQ(b, 7u);
            EXPECT_EQ(p, 7u);
        }
    }
    unsigned a = 0, b = 0, p = 0;
    // A null text is refused rather than read.
    EXPECT_FALSE(Ltfs_Utils::getVersionFromString(nullptr, a, b, p));
}

TEST(LtfsUtils, PathHelpers)
{
    struct Case {
        const char* path;
        const char* file;
        const char* parent;
    } cases[] = {
        {"a/b\\c.txt", "c.txt", "a/b"},
        {"c.txt", "c.txt", ""},
        {"a\\b/c", "c", "a\\b"},
        {"/root", "root", ""},
        {"dir/", "", "dir"},
    };
    // Both '/' and '\\' count as separators. A trailing separator gives an empty file name.
    // "/root" has an empty parent and is still not reported as a full path.
    for (const Case& c : cases) {
        EXPECT_EQ(Ltfs_Utils::getFilename(c.path), c.file) << c.path;
        EXPECT_EQ(Ltfs_Utils::getParentPath(c.path), c.parent) << c.path;
        EXPECT_FALSE(Ltfs_Utils::isFullPath(c.path));
    }
}

TEST(LtfsUtils, NewUUIDIsAFreshRfc4122Text)
{
    // The regex checks only the 8-4-4-4-12 groups of lower-case hex digits.
    std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string u = Ltfs_Utils::newUUID();
        EXPECT_TRUE(std::regex_match(u, form)) << u;
        seen.insert(u);
    }
    // Fifty distinct entries in the set prove that no two calls gave the same text.
    EXPECT_EQ(seen.size(), 50u);
}

TEST(LtfsUtils, FormatVersionFromEnvironment)
{
    // The number is major*10000 + minor*100 + patch, so 2.4.0 gives 20400 and 2.99.99 gives 29999.
    // The text is kept as given, leading zeros included. A text that fails to parse, or that lies
    // below 1.0.0 or at major 3, falls back to 20501 and "2.5.1".
    struct Case {
        const char* value; // null: unset
        unsigned number;
        const char* text;
    } cases[] = {
        {nullptr, 20501, "2.5.1"},
        {"2.4.0", 20400, "2.4.0"},
        {"abc", 20501, "2.5.1"},
        {"2.5", 20501, "2.5.1"},
        {"3.0.0", 20501, "2.5.1"},   // the reader would refuse it
        {"0.9.9", 20501, "2.5.1"},
        {"1.0.0", 10000, "1.0.0"},
        {"2.99.99", 29999, "2.99.99"},
        {"02.05.01", 20501, "02.05.01"},
    };
    for (const Case& c : cases) {
        if (c.value)
            setenv("ZEL_LTFS_VERSION", c.value, 1);
        else
            unsetenv("ZEL_LTFS_VERSION");
        unsigned number = 0;
        const char* text = nullptr;
        Ltfs_Utils::getLtfsVersion(&number, &text);
        EXPECT_EQ(number, c.number) << (c.value ? c.value : "(unset)");
        EXPECT_STREQ(text, c.text);
    }
    // Leaves the variable unset so later tests see the default version.
    unsetenv("ZEL_LTFS_VERSION");
}
