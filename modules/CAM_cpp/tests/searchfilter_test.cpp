// The filter of a search below an archive object, built from the criteria
// alone: the documented filters byte for byte, the clause order and joins,
// the type flags that count only when exactly 1, and the name literal that
// stays one literal whatever the pattern holds.
#include <gtest/gtest.h>

#include <string>

#include "searchfilter.h"

namespace {

using ZEL::searchfilter::Criteria;

struct Case {
    const char* label;
    Criteria criteria;
    const char* text;
    bool instanceTable;
};

Criteria named(const char* pattern, ZEL_bool_t exact = ZEL_FALSE)
{
    Criteria c;
    c.pattern = pattern;
    c.caseSensitive = exact;
    return c;
}

Criteria typed(int32_t files, int32_t dirs, int32_t folders)
{
    Criteria c;
    c.files = static_cast<ZEL_bool_t>(files);
    c.dirs = static_cast<ZEL_bool_t>(dirs);
    c.folders = static_cast<ZEL_bool_t>(folders);
    return c;
}

Criteria txtFromThousand()
{
    Criteria c = named("*.txt");
    c.minSize = 100;
    c.files = ZEL_TRUE;
    c.backupFrom = 1000;
    c.backupBefore = 2000;
    return c;
}

Criteria sizes(uint64_t min, uint64_t max)
{
    Criteria c;
    c.minSize = min;
    c.maxSize = max;
    return c;
}

Criteria created(int64_t from, int64_t before)
{
    Criteria c;
    c.createdFrom = from;
    c.createdBefore = before;
    return c;
}

Criteria backup(int64_t from, int64_t before)
{
    Criteria c;
    c.backupFrom = from;
    c.backupBefore = before;
    return c;
}

Criteria everything()
{
    Criteria c = named("a?b*", ZEL_TRUE);
    c.minSize = 1;
    c.maxSize = UINT64_MAX;
    c.files = c.dirs = c.folders = ZEL_TRUE;
    c.backupFrom = -5;
    c.backupBefore = INT64_MAX;
    c.createdFrom = INT64_MIN;
    c.createdBefore = 7;
    return c;
}

TEST(SearchFilter, CaseTable)
{
    const Case cases[] = {
        // The documented filters.
        {"txt-100-files-dates", txtFromThousand(),
         "UPPER(OBJECT.O_NAME) LIKE '%.TXT' ESCAPE '\\' AND I_OS_SIZE >= 100 AND OBJECT.O_TYPE IN (1) AND "
         "( INSTANCE.I_BCK_DATE >= 1000 AND INSTANCE.I_BCK_DATE < 2000 )",
         true},
        {"A?c-exact", named("A?c", ZEL_TRUE), "OBJECT.O_NAME LIKE 'A_c' ESCAPE '\\'", false},
        {"A?c-any-case", named("A?c"), "UPPER(OBJECT.O_NAME) LIKE 'A_C' ESCAPE '\\'", false},
        {"max-5", sizes(0, 5), "I_OS_SIZE <= 5", true},
        {"folders-dirs", typed(0, 1, 1), "OBJECT.O_TYPE IN (0,2,3)", false},
        {"created-before-50", created(0, 50), "( INSTANCE.I_OS_CTIME < 50 )", true},
        {"none", Criteria{}, "", false},
        // Each clause alone and the remaining joins.
        {"min-and-max", sizes(10, 20), "I_OS_SIZE >= 10 AND I_OS_SIZE <= 20", true},
        {"files-alone", typed(1, 0, 0), "OBJECT.O_TYPE IN (1)", false},
        {"folders-alone", typed(0, 0, 1), "OBJECT.O_TYPE IN (0,3)", false},
        {"files-dirs", typed(1, 1, 0), "OBJECT.O_TYPE IN (1,2)", false},
        {"all-three", typed(1, 1, 1), "OBJECT.O_TYPE IN (0,1,2,3)", false},
        {"backup-from", backup(1000, 0), "( INSTANCE.I_BCK_DATE >= 1000 )", true},
        {"created-both", created(10, 20), "( INSTANCE.I_OS_CTIME >= 10 AND INSTANCE.I_OS_CTIME < 20 )", true},
        {"every-clause", everything(),
         "OBJECT.O_NAME LIKE 'a_b%' ESCAPE '\\' AND I_OS_SIZE >= 1 AND I_OS_SIZE <= 18446744073709551615 AND "
         "OBJECT.O_TYPE IN (0,1,2,3) AND ( INSTANCE.I_BCK_DATE >= -5 AND INSTANCE.I_BCK_DATE < 9223372036854775807 ) "
         "AND ( INSTANCE.I_OS_CTIME >= -9223372036854775808 AND INSTANCE.I_OS_CTIME < 7 )",
         true},
        // A type flag counts only when exactly 1: a 2 adds no type, three
        // 2s add no clause at all.
        {"files-2", typed(2, 1, 0), "OBJECT.O_TYPE IN (2)", false},
        {"all-2", typed(2, 2, 2), "", false},
        {"all-minus-1", typed(-1, -1, -1), "", false},
        // Case-sensitive is any non-zero value.
        {"exact-2", named("ab", static_cast<ZEL_bool_t>(2)), "OBJECT.O_NAME LIKE 'ab' ESCAPE '\\'", false},
        // Only ASCII letters change case; other bytes stay.
        {"non-ascii", named("\xc3\xa9t\xc3\xa9-z"), "UPPER(OBJECT.O_NAME) LIKE '\xc3\xa9T\xc3\xa9-Z' ESCAPE '\\'",
         false},
        // The empty pattern is a clause (matching the empty name only).
        {"empty-pattern", named(""), "UPPER(OBJECT.O_NAME) LIKE '' ESCAPE '\\'", false},
        // A typed "%", "_" and "\" stay as they are.
        {"typed-wildcards", named("50%_\\*", ZEL_TRUE), "OBJECT.O_NAME LIKE '50%_\\%' ESCAPE '\\'", false},
        // Quotes are doubled: the literal still ends before " ESCAPE '\'".
        {"quote", named("it's.txt"), "UPPER(OBJECT.O_NAME) LIKE 'IT''S.TXT' ESCAPE '\\'", false},
        {"injection", named("x' OR '1'='1", ZEL_TRUE), "OBJECT.O_NAME LIKE 'x'' OR ''1''=''1' ESCAPE '\\'", false},
        {"only-quotes", named("''"), "UPPER(OBJECT.O_NAME) LIKE '''''' ESCAPE '\\'", false},
        {"backslash-quote", named("a\\'", ZEL_TRUE), "OBJECT.O_NAME LIKE 'a\\''' ESCAPE '\\'", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ZEL::searchfilter::Filter f = ZEL::searchfilter::build(c.criteria);
        EXPECT_EQ(f.text, c.text);
        EXPECT_EQ(f.instanceTable, c.instanceTable);
    }
}

} // namespace
