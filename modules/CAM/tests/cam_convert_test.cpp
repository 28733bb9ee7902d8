// The value-conversion matrix: the 49 cells, each with a set stored value,
// the stored type's unset value and a null pointer, against the two tables
// of what each cell gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "cam_test_util.h"

namespace {

const char* kTypes[] = {"int", "string", "double", "array", "long", "null", "boolean"};

// What a conversion gave, as text: "R" for a refusal that left the output
// alone, else the value ("null" for a null text).
std::string run(CamSession* s, int stored, int wanted, const void* in)
{
    union {
        int32_t i;
        int64_t l;
        double d;
        char* t;
        unsigned char raw[8];
    } out;
    memset(out.raw, 0xA5, sizeof out.raw);
    int32_t rc = s->matrix[stored * 7 + wanted](s, in, &out);
    if (rc == ZEL_CAM_RC_ERR_CONVERSION) {
        for (unsigned char b : out.raw)
            if (b != 0xA5)
                return "R-but-written";
        return "R";
    }
    if (rc != 0)
        return "rc=" + std::to_string(rc);
    char b[64];
    switch (wanted) {
    case CAM_TYPE_INT: case CAM_TYPE_BOOLEAN:
        return std::to_string(out.i);
    case CAM_TYPE_LONG:
        return std::to_string(out.l);
    case CAM_TYPE_DOUBLE:
        snprintf(b, sizeof b, "%.17g", out.d);
        return b;
    default:
        return out.t ? "'" + std::string(out.t) + "'" : "null";
    }
}

} // namespace

TEST(CamConvert, Matrix)
{
    CamSession* s = cam_init();
    int32_t iv = -5, iu = CAM_UNSET_INT, bv = 1, bu = CAM_UNSET_BOOL;
    int64_t lv = 123456789012345678LL, lu = CAM_UNSET_LONG;
    double dv = 0.5, du = CAM_UNSET_DOUBLE;
    CamArray table{};
    int64_t anything = 0;
    // stored type -> {set value, unset value}
    const void* set[7] = {&iv, "12", &dv, &table, &lv, &anything, &bv};
    const void* unset[7] = {&iu, "\n", &du, &table, &lu, &anything, &bu};

    // Expected for a set value, stored type down, wanted type across.
    const char* R = "R";
    const char* expectSet[7][7] = {
        {"-5", "'-5'", "-5", R, "-5", R, "1"},
        {"12", "'12'", "12", R, "12", R, "1"},
        {R, "'0.500000'", "0.5", R, R, R, "1"},
        {R, R, R, R, R, R, R},
        {"-1506741426", "'123456789012345678'", "1.2345678901234568e+17", R,
         "123456789012345678", R, "1"},
        {"-2147483647", "''", "-2147483647", R, "-9223372036854775807", R, "-127"},
        {"1", "'1'", "1", R, "1", R, "1"},
    };
    // An unset or missing stored value gives the wanted type's unset value.
    const char* unsetRow[7] = {"-2147483647", "''", "-2147483647", R, "-9223372036854775807", R,
                               "-127"};
    int refused = 0;
    for (int st = 0; st < 7; ++st) {
        for (int w = 0; w < 7; ++w) {
            std::string where = std::string(kTypes[st]) + " -> " + kTypes[w];
            if (s->matrix[st * 7 + w] == cam_convert_unsupported)
                ++refused;
            EXPECT_EQ(run(s, st, w, set[st]), expectSet[st][w]) << where << " (set)";
            const char* u = expectSet[st][w] == R ? R : unsetRow[w];
            EXPECT_EQ(run(s, st, w, unset[st]), u) << where << " (unset)";
            EXPECT_EQ(run(s, st, w, nullptr), u) << where << " (null)";
        }
    }
    // Both tables of the matrix give 28 converting cells and 21 refusals.
    EXPECT_EQ(refused, 21);
    cam_uninit(s);
}

TEST(CamConvert, EdgeCases)
{
    CamSession* s = cam_init();
    auto cell = [&](CamParamType a, CamParamType b) { return cam_conversion(s, a, b); };
    int32_t i = 0;
    char* t = nullptr;
    double d = 0;
    int64_t l = 0;

    // The string cell hands back the stored text itself, twice the same.
    const char* stored = "abc";
    char* t2 = nullptr;
    EXPECT_EQ(cell(CAM_TYPE_STRING, CAM_TYPE_STRING)(s, stored, &t), 0);
    EXPECT_EQ(cell(CAM_TYPE_STRING, CAM_TYPE_STRING)(s, stored, &t2), 0);
    EXPECT_EQ(t, stored);
    EXPECT_EQ(t2, stored);
    // "\n" as int is unset, as string empty (null under capacity bit 1).
    EXPECT_EQ(cell(CAM_TYPE_STRING, CAM_TYPE_INT)(s, "\n", &i), 0);
    EXPECT_EQ(i, CAM_UNSET_INT);
    EXPECT_EQ(cell(CAM_TYPE_STRING, CAM_TYPE_STRING)(s, "\n", &t), 0);
    EXPECT_STREQ(t, "");
    s->capacities = 1;
    EXPECT_EQ(cell(CAM_TYPE_STRING, CAM_TYPE_STRING)(s, "\n", &t), 0);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(cell(CAM_TYPE_NULL, CAM_TYPE_STRING)(s, nullptr, &t), 0);
    EXPECT_EQ(t, nullptr);
    s->capacities = 0;
    // "true" is no number.
    EXPECT_EQ(cell(CAM_TYPE_STRING, CAM_TYPE_BOOLEAN)(s, "true", &i), 0);
    EXPECT_EQ(i, 0);
    // A boolean of 2 is false.
    int32_t two = 2;
    EXPECT_EQ(cell(CAM_TYPE_BOOLEAN, CAM_TYPE_INT)(s, &two, &i), 0);
    EXPECT_EQ(i, 0);
    EXPECT_EQ(cell(CAM_TYPE_BOOLEAN, CAM_TYPE_STRING)(s, &two, &t), 0);
    EXPECT_STREQ(t, "0");
    // NaN and any non-zero double are true.
    double nan = std::nan("");
    EXPECT_EQ(cell(CAM_TYPE_DOUBLE, CAM_TYPE_BOOLEAN)(s, &nan, &i), 0);
    EXPECT_EQ(i, 1);
    double big = 1e300;
    EXPECT_EQ(cell(CAM_TYPE_DOUBLE, CAM_TYPE_STRING)(s, &big, &t), 0);
    char expect[400];
    snprintf(expect, sizeof expect, "%f", big);
    EXPECT_STREQ(t, expect);
    // int -5 as a long keeps its sign.
    int32_t neg = -5;
    EXPECT_EQ(cell(CAM_TYPE_INT, CAM_TYPE_LONG)(s, &neg, &l), 0);
    EXPECT_EQ(l, -5);
    EXPECT_EQ(cell(CAM_TYPE_INT, CAM_TYPE_DOUBLE)(s, &neg, &d), 0);
    EXPECT_EQ(d, -5.0);
    // Text results are caller results: plain blocks under capacity bit 4.
    s->capacities = 4 | 2;
    EXPECT_EQ(cell(CAM_TYPE_INT, CAM_TYPE_STRING)(s, &neg, &t), 0);
    EXPECT_FALSE(camtest::in_table(s->perRequest, t));
    free(t);
    s->capacities = 0;
    EXPECT_EQ(cam_conversion(s, (CamParamType)7, CAM_TYPE_INT), nullptr);
    cam_uninit(s);
}
