// Services by name: messages, argument checks and the wait on the state
// machine, with the layer's sleep recorded instead of waited.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "specos_test_util.h"
#include "zel/win/win.h"

using specostest::Ctx;

namespace {

struct Table {
    specostest::TempDir t;
    Table()
    {
        ::setenv("ZEL_PLATFORM_SERVICES", t.at("table").c_str(), 1);
        win::SetSleepTestMode(win::SLEEP_TEST_RECORD);
    }
    ~Table()
    {
        ::unsetenv("ZEL_PLATFORM_SERVICES");
        win::SetSleepTestMode(0);
    }
    std::string script(const std::string& body)
    {
        std::string p = t.at("svc.sh");
        std::ofstream(p) << "#!/bin/sh\n" << body;
        ::chmod(p.c_str(), 0755);
        return p;
    }
};

TEST(Services, StatesMessagesAndThePollInterval)
{
    Table tb;
    Ctx c;
    SpecOsSetLogLevel(c.ctx, 3);
    // It delays its exit after SIGTERM, so that the stop below is seen
    // pending and polled at least once.
    std::string img = tb.script("trap 'sleep 0.3; exit 0' TERM\nwhile :; do sleep 0.05; done\n");
    ASSERT_EQ(SpecOsCreateService(c.ctx, img.c_str(), "Svc", "The service", 0, nullptr), 0u);
    EXPECT_EQ(SpecOsCreateService(c.ctx, img.c_str(), "svc", "again", 0, nullptr), 0x7fffffffu);
    EXPECT_TRUE(c.has("Service svc already exist"));
    int32_t state = 0;
    EXPECT_EQ(SpecOsStatService(c.ctx, "svc", &state), 0u);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(SpecOsManageService(c.ctx, "svc", 0, 0), 14u);
    EXPECT_TRUE(c.has("Service 'svc' is already stopped"));
    ASSERT_EQ(SpecOsManageService(c.ctx, "svc", 1, 1), 0u);
    EXPECT_EQ(SpecOsManageService(c.ctx, "svc", 1, 0), 14u);
    EXPECT_TRUE(c.has("Service 'svc' already running "));
    EXPECT_EQ(SpecOsStatService(c.ctx, "svc", &state), 0u);
    EXPECT_EQ(state, 4);
    ::usleep(300000); // the trap is set
    ASSERT_EQ(SpecOsManageService(c.ctx, "svc", 0, 1), 0u);
    // Every poll of the stop waited the wait hint / 10: one second.
    win::DWORD waits[8];
    win::DWORD n = win::GetRecordedSleeps(waits, 8);
    ASSERT_GT(n, 0u);
    for (win::DWORD i = 0; i < n && i < 8; ++i)
        EXPECT_EQ(waits[i], 1000u);
    EXPECT_EQ(SpecOsStatService(c.ctx, "svc", &state), 0u);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(SpecOsDeleteService(c.ctx, "svc"), 0u);
    EXPECT_EQ(SpecOsDeleteService(c.ctx, "svc"), 0x7fffffffu);
    EXPECT_TRUE(c.has("Can not open Servive svc"));
    EXPECT_EQ(SpecOsManageService(c.ctx, "svc", 1, 0), 0x7fffffffu);
    EXPECT_TRUE(c.has("Service svc does not exist !"));
}

TEST(Services, ArgumentsAndStopPendingWithoutWaiting)
{
    Table tb;
    Ctx c;
    SpecOsSetLogLevel(c.ctx, 3);
    EXPECT_EQ(SpecOsCreateService(c.ctx, "", "n", "d", 0, nullptr), 13u);
    EXPECT_TRUE(c.has("Usage VelnorCreateService(ImagePath,ServiceName,DisplayName,AutoStart[,ServiceDesc])"));
    EXPECT_EQ(SpecOsDeleteService(c.ctx, ""), 13u);
    EXPECT_TRUE(c.has("Usage SpecOsDeleteService(ServiceName)"));
    testing::internal::CaptureStderr();
    int32_t state;
    EXPECT_EQ(SpecOsManageService(c.ctx, nullptr, 1, 0), 13u);
    EXPECT_EQ(SpecOsStatService(c.ctx, nullptr, &state), 13u);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(":SpecOsManageService:"), std::string::npos);
    EXPECT_NE(err.find("Invalid params"), std::string::npos);
    // One that delays its exit after SIGTERM: stop pending; stopping it
    // again without waiting returns at once.
    std::string img = tb.script("trap 'sleep 2; exit 0' TERM\nwhile :; do sleep 0.05; done\n");
    ASSERT_EQ(SpecOsCreateService(c.ctx, img.c_str(), "slow", "Slow", 1, "twenty characters ok"), 0u);
    ASSERT_EQ(SpecOsManageService(c.ctx, "slow", 1, 0), 0u);
    ::usleep(300000); // the trap is set
    ASSERT_EQ(SpecOsManageService(c.ctx, "slow", 0, 0), 0u);
    EXPECT_EQ(SpecOsStatService(c.ctx, "slow", &state), 0u);
    EXPECT_EQ(state, 3);
    EXPECT_EQ(SpecOsManageService(c.ctx, "slow", 0, 0), 0u);
    EXPECT_TRUE(c.has("Service 'slow' is already stopping"));
    // Starting waits for the stop first, then starts it again.
    EXPECT_EQ(SpecOsManageService(c.ctx, "slow", 1, 0), 0u);
    EXPECT_EQ(SpecOsManageService(c.ctx, "slow", 0, 1), 0u);
    std::ifstream in(tb.t.at("table/slow/description"));
    std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(d, "twenty characters ok");
    ::setenv("ZEL_PLATFORM_SERVICES", "relative", 1);
    EXPECT_EQ(SpecOsStatService(c.ctx, "slow", &state), 0x7fffffffu);
    ::chmod(tb.t.at("table").c_str(), 0777);
    ::setenv("ZEL_PLATFORM_SERVICES", tb.t.at("table").c_str(), 1);
    EXPECT_EQ(SpecOsStatService(c.ctx, "slow", &state), 0x7fffffffu);
    EXPECT_TRUE(c.has("Can not open SCManager OsRet=0x5"));
}

} // namespace
