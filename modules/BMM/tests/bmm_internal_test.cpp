/* White-box checks of the log writer's answer mapping, on the sources. */
#include "bmm_internal.h"

#include <gtest/gtest.h>

namespace {

ZelRetCode answerCb(void* ud, const char*, uint32_t, ZelLogSeverity, const char*)
{
    return *static_cast<ZelRetCode*>(ud);
}

TEST(BmmLog, CallbackAnswersAreMapped)
{
    BmmContext* c = nullptr;
    ZelRetCode answer = 0;
    BmmLogSettings ls{answerCb, &answer, 0, 3, 0, 0};
    ASSERT_EQ(BmmInitModule(nullptr, nullptr, nullptr, &c, nullptr, &ls), 0);
    const struct {
        ZelRetCode in;
        int32_t out;
    } rows[] = {{0, 0}, {1, 1}, {13, 1}, {2, 2}, {16, 3}, {6, 8}, {11, 7},
                {0x7fffffff, 0x7fffffff}, {5, 10}, {-1, 10}};
    for (auto& r : rows) {
        answer = r.in;
        EXPECT_EQ(bmmLog(c, BMM_LVL_ERR, ZEL_LOG_SEV_ERROR, "f", 1, "x %d", 1), r.out) << r.in;
    }
    /* Below the threshold nothing is written and the answer is 0. */
    answer = 11;
    EXPECT_EQ(bmmLog(c, BMM_LVL_TRACE, ZEL_LOG_SEV_DEBUG, "f", 1, "trace"), 0);
    EXPECT_EQ(BmmCloseModule(&c), 0);
}

} // namespace
