// The push request on the provider's objects: the asset type codes, bundle
// name characters and progress steps; the walk of a long chain of relatives
// on a small thread stack against the web-services fake; the named mutex
// between two requests.
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "detpushv2.h"
#include "provider_fixture.h"
#include "zel/zel_child.h"
#include "zel/zel_peer.h"

namespace {

TEST(PushHelpers, AssetTypeCodes)
{
    const struct {
        const char* type;
        int code;
    } table[] = {
        {"masterclip", 2}, {"sequence", 3}, {"subclip", 4}, {"group", 5}, {"effect", 7}, {"motioneffect", 6},
        {"renderedeffect", 8}, {"", 0}, {"x", 0}, {"Sequence", 3}, {"e", 7}, {"g", 5}, {"ra", 2}, {"zz", 0},
        {"MASTERCLIP", 0},
    };
    for (const auto& row : table)
        EXPECT_EQ(AssetTypeCode(row.type), row.code) << row.type;
    const int32_t bits[] = {0, 0, 0, 2, 4, 8, 16, 32, 64};
    for (int t = 0; t <= 8; ++t)
        EXPECT_EQ(IgnoreNotFoundBit(t), bits[t]) << t;
    EXPECT_EQ(IgnoreNotFoundBit(9), 0);
}

TEST(PushHelpers, BundleNameCharacters)
{
    const struct {
        std::string in, out;
    } table[] = {
        {"a:b?c", "a_b_c"},
        {"a/b|c<d>e\"f*g\\h", "a_b_c_d_e_f_g_h"},
        {"Clip (2)", "Clip (2)"},
        {"caf\xc3\xa9", "caf__"},
        {std::string("a\x1e" "b\x1f" "c", 5), std::string("a_b\x1f" "c", 5)},
        {std::string("\x01\t", 2), "__"},
        {"", ""},
    };
    for (const auto& row : table)
        EXPECT_EQ(BundleNameCharacters(row.in), row.out) << row.in;
}

TEST(PushHelpers, ProgressSteps)
{
    // 1,000 entries, a step every 100 of the bundles' eighth.
    std::vector<uint32_t> steps;
    uint32_t sum = 0;
    for (uint64_t k = 100; k <= 1000; k += 100) {
        steps.push_back(ProgressStep(k, 1000, 8));
        sum += steps.back();
    }
    EXPECT_EQ(steps, (std::vector<uint32_t>{1, 2, 3, 5, 6, 7, 8, 10, 11, 12}));
    EXPECT_EQ(sum, 65u);
    // 250 entries of the archived check: 10 and 20.
    EXPECT_EQ(ProgressStep(100, 250, 4), 10u);
    EXPECT_EQ(ProgressStep(200, 250, 4), 20u);
    EXPECT_EQ(ProgressStep(100, 0, 4), 0u);
}

TEST(PushHelpers, JobPollPercentages)
{
    // Each poll adds half the job's percentage (rounded toward zero) to
    // the running value, never past 100.
    const struct {
        uint32_t running;
        int job;
        uint32_t out;
    } table[] = {
        {10, 30, 25}, {25, 30, 40}, {10, 5, 12}, {0, 0, 0}, {0, 1, 0}, {90, 30, 100}, {100, 100, 100},
        {99, 3, 100}, {98, 4, 100}, {97, 4, 99}, {40, -30, 25}, {5, -30, 0}, {0, 2147483647, 100},
    };
    for (const auto& row : table)
        EXPECT_EQ(DETPushV2::PollPercent(row.running, row.job), row.out) << row.running << " + " << row.job;
    // A job at 30 % followed for ten polls from 10: capped, never above.
    uint32_t p = 10;
    std::vector<uint32_t> seen;
    for (int i = 0; i < 10; ++i)
        seen.push_back(p = DETPushV2::PollPercent(p, 30));
    EXPECT_EQ(seen, (std::vector<uint32_t>{25, 40, 55, 70, 85, 100, 100, 100, 100, 100}));
}

TEST(PushHelpers, JobCapacitiesFollowTheCapmask)
{
    using List = std::vector<std::pair<int32_t, std::string>>;
    const List both{{4, "1"}, {71, "0"}};
    const List one{{71, "0"}};
    const struct {
        int64_t capmask;
        List out;
    } table[] = {{0, one}, {1, one}, {2, both}, {3, both}, {6, both}, {4, one}};
    for (const auto& row : table)
        EXPECT_EQ(DETPushV2::JobCapacities(row.capmask), row.out) << row.capmask;
}

TEST(PushHelpers, AttributeValueIgnoresCaseAndGroup)
{
    AssetAttribute a[] = {{1, const_cast<char*>("Display Name"), const_cast<char*>("Show")},
                          {0, const_cast<char*>("TYPE"), const_cast<char*>("sequence")},
                          {0, const_cast<char*>("type"), const_cast<char*>("second")}};
    AssetAttributes list{a, 3};
    EXPECT_EQ(GetAttributeValue(&list, "display name"), "Show");
    EXPECT_EQ(GetAttributeValue(&list, "Type"), "sequence");
    EXPECT_EQ(GetAttributeValue(&list, "Path"), "");
    EXPECT_EQ(GetAttributeValue(nullptr, "Type"), "");
}

// The fake servers' package: tools/ of the source tree the test's
// environment names.
static std::string toolsDir()
{
    const char* src = getenv("ZEL_SRC");
    return std::string(src ? src : ".") + "/tools";
}

// The web-services fake on a scenario written to a scratch file.
struct WsFake {
    std::string dir;
    pid_t pid = -1;
    int port = 0;
    explicit WsFake(const std::string& scenario)
    {
        char tmpl[] = "/tmp/zel-push-ws-XXXXXX";
        dir = mkdtemp(tmpl);
        std::ofstream(dir + "/s.json") << scenario;
        // The system's python3: a version manager's shim in PATH costs more
        // than half a second per start.
        const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        zel::PeerStart p = zel::startPortPeer({python, "-m", "fakeavidws", "--scenario", dir + "/s.json"},
                                              {{"PYTHONPATH", toolsDir()}});
        pid = p.pid;
        port = p.port;
    }
    ~WsFake()
    {
        if (pid > 0) {
            const std::string why = zel::stopChild(pid, "the web-services fake");
            if (!why.empty())
                ADD_FAILURE() << why;
        }
        std::system(("rm -rf " + dir).c_str());
    }
};

// Runs `body` on a thread of `stackBytes` of stack.
void onSmallStack(size_t stackBytes, void (*body)(void*), void* arg)
{
    struct Call {
        void (*body)(void*);
        void* arg;
    } call{body, arg};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stackBytes);
    pthread_t t;
    ASSERT_EQ(pthread_create(
                  &t, &attr,
                  [](void* p) -> void* {
                      auto* c = static_cast<Call*>(p);
                      c->body(c->arg);
                      return nullptr;
                  },
                  &call),
              0);
    pthread_attr_destroy(&attr);
    pthread_join(t, nullptr);
}

class PushWalk : public iptest::Scratch {};

// A chain of relatives as long as the media host answers (MakeFullScan
// "1" takes every relative) is walked to its end on a thread whose stack a
// recursion per relative would exhaust, in the order a recursion goes.
TEST_F(PushWalk, LongChainOfRelativesOnASmallStack)
{
    const int kChain = 1500;
    std::string assets;
    for (int i = 0; i < kChain; ++i) {
        const bool last = i == kChain - 1;
        assets += std::string(i ? ", " : "") + "\"R" + std::to_string(i) + "\": {\"system\": {\"Type\": \"" +
                  (last ? "masterclip" : "sequence") + "\"}, \"user\": {\"Display Name\": \"N" + std::to_string(i) +
                  "\"}" +
                  (last ? ", \"files\": [{\"mobid\": \"F\", \"path\": \"\\\\\\\\srv\\\\m\\\\f.mxf\"}]"
                        : ", \"relatives\": [\"R" + std::to_string(i + 1) + "\"]") +
                  "}";
    }
    WsFake ws("{\"user\": \"u\", \"password\": \"p\", \"default_workgroup\": \"WG\", \"assets\": {" + assets + "}}");
    ASSERT_NE(ws.port, 0);

    DETPushV2 push;
    ASSERT_EQ(AvidWSSetConnectionInfo(push.WebServices(), "127.0.0.1", ws.port, "u", "p"), 0u);
    push.SetWorkgroup("WG");
    push.Request().MetadataID = "R0";
    push.Request().MetadataName = "N0";
    push.Request().JobID = "J1";
    push.Request().MakeFullScan = "1";
    struct Arg {
        DETPushV2* push;
        uint32_t rc;
    } arg{&push, 99};
    onSmallStack(
        256 * 1024, [](void* p) {
            auto* a = static_cast<Arg*>(p);
            a->rc = a->push->UpdateFileStruct();
        },
        &arg);
    EXPECT_EQ(arg.rc, 0u) << iptest::readFile(push.LogPath());
    auto& assetsFound = push.Assets();
    ASSERT_EQ(assetsFound.size(), static_cast<size_t>(kChain));
    for (int i = 0; i + 1 < kChain; ++i) {
        const AssetEntry& e = assetsFound["R" + std::to_string(i)];
        ASSERT_EQ(e.Relatives.size(), 1u) << i;
        EXPECT_EQ(e.Relatives.begin()->first, "R" + std::to_string(i + 1));
        EXPECT_EQ(e.AssetType, 3u);
    }
    EXPECT_EQ(assetsFound["R" + std::to_string(kChain - 1)].AssetType, 2u);
    EXPECT_EQ(assetsFound["R1"].DisplayName, "N1");
}

// Two requests of one process: the second owns the named mutex only after
// the first released it; releasing twice is harmless.
TEST_F(PushWalk, NamedMutexBetweenTwoRequests)
{
    setenv("ZEL_PLATFORM_LOCK_DIR", dir.c_str(), 1);
    DETPushV2 first, second;
    ASSERT_EQ(first.GetMutex(), 0u);
    EXPECT_TRUE(first.HoldsMutex());
    std::atomic<bool> owned{false};
    std::thread t([&] {
        EXPECT_EQ(second.GetMutex(), 0u);
        owned = true;
        second.FreeMutex();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(owned.load());
    first.FreeMutex();
    first.FreeMutex();
    t.join();
    EXPECT_TRUE(owned.load());
    EXPECT_FALSE(first.HoldsMutex());

    // A lock directory that is missing: 1, with the system's error.
    setenv("ZEL_PLATFORM_LOCK_DIR", (dir + "/missing").c_str(), 1);
    DETPushV2 third;
    EXPECT_EQ(third.GetMutex(), 1u);
    EXPECT_NE(third.ErrorText().find("Unable to Create Mutex ZEL DETVendor Mutex RetOs=3"), std::string::npos)
        << third.ErrorText();
    unsetenv("ZEL_PLATFORM_LOCK_DIR");
}

} // namespace
