// Named pipes kept in the context; descriptor sets.
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "specos_internal.h"
#include "specos_test_util.h"
#include "zel/win/names.h"

using specostest::Ctx;

namespace {

// Points ZEL_PLATFORM_PIPE_DIR at a temporary directory, where each named pipe appears as an
// entry, and reloads the path tables on entry and exit.
struct PipeDir {
    specostest::TempDir t;
    std::string dir;
    PipeDir()
    {
        dir = t.at("pipes");
        ::setenv("ZEL_PLATFORM_PIPE_DIR", dir.c_str(), 1);
        win::ReloadPathTables();
    }
    ~PipeDir()
    {
        ::unsetenv("ZEL_PLATFORM_PIPE_DIR");
        win::ReloadPathTables();
    }
    // Counts entries whose names do not start with '.'. When the directory cannot be opened, the
    // loop condition yields null at once and the count is 0.
    int sockets() const
    {
        int n = 0;
        DIR* d = ::opendir(dir.c_str());
        while (dirent* e = d ? ::readdir(d) : nullptr)
            if (e->d_name[0] != '.')
                ++n;
        if (d)
            ::closedir(d);
        return n;
    }
};

TEST(Pipes, TableByNameWithoutCase)
{
    PipeDir p;
    Ctx c;
    int32_t err = -1;
    void* a = SpecOsCreateNamedPipe(c.ctx, "a", &err);
    ASSERT_NE(a, SPECOS_INVALID_HANDLE);
    EXPECT_EQ(err, 0);
    // Names match without regard to case, so "A" clashes with "a": code 5 and a message.
    EXPECT_EQ(SpecOsCreateNamedPipe(c.ctx, "A", &err), SPECOS_INVALID_HANDLE);
    EXPECT_EQ(err, 5);
    EXPECT_TRUE(c.has("The NamePipe A is already opened"));
    // Closing by either case works and removes the pipe's directory entry.
    EXPECT_EQ(SpecOsCloseNamedPipe(c.ctx, "A"), 0u);
    EXPECT_EQ(p.sockets(), 0);
    // The pipe is no longer in the table, so a second close returns 5.
    EXPECT_EQ(SpecOsCloseNamedPipe(c.ctx, "a"), 5u);
    EXPECT_TRUE(c.has("GetPipeHandle failed err:5"));
    EXPECT_EQ(SpecOsCloseNamedPipe(c.ctx, nullptr), 13u);
    EXPECT_EQ(SpecOsCreateNamedPipe(c.ctx, nullptr, &err), SPECOS_INVALID_HANDLE);
    EXPECT_EQ(err, 13);
    EXPECT_TRUE(c.has("The named pipe is NULL"));
    EXPECT_EQ(SpecOsCreateNamedPipe(c.ctx, "x", nullptr), SPECOS_INVALID_HANDLE);
    EXPECT_TRUE(c.has("The error code is NULL"));
}

TEST(Pipes, ServedElsewhereTooLongAndTooMany)
{
    PipeDir p;
    Ctx c1, c2;
    int32_t err = -1;
    ASSERT_NE(SpecOsCreateNamedPipe(c1.ctx, "shared", &err), SPECOS_INVALID_HANDLE);
    // Each context has its own table, but the directory is shared. A name already served by c1
    // fails in c2 with 231 (0xe7).
    EXPECT_EQ(SpecOsCreateNamedPipe(c2.ctx, "Shared", &err), SPECOS_INVALID_HANDLE);
    EXPECT_EQ(err, 231);
    EXPECT_TRUE(c2.has("CreateNamedPipe failed OsRet=0xe7"));
    // A 200-character name is refused with 206.
    EXPECT_EQ(SpecOsCreateNamedPipe(c2.ctx, std::string(200, 'n').c_str(), &err), SPECOS_INVALID_HANDLE);
    EXPECT_EQ(err, 206);
    // Together with "shared" this makes 250 pipes in c1.
    for (int i = 1; i < 250; ++i)
        ASSERT_NE(SpecOsCreateNamedPipe(c1.ctx, ("p" + std::to_string(i)).c_str(), &err), SPECOS_INVALID_HANDLE)
            << i;
    // The 251st pipe is created, then closed again when the table refuses it: code 2 and both
    // messages, with the entry count staying at 250.
    EXPECT_EQ(SpecOsCreateNamedPipe(c1.ctx, "p251", &err), SPECOS_INVALID_HANDLE);
    EXPECT_EQ(err, 2);
    EXPECT_TRUE(c1.has("There are to many opened pipes"));
    EXPECT_TRUE(c1.has("AddPipeName failed"));
    EXPECT_EQ(p.sockets(), 250); // the 251st pipe was closed again
    // Level 5 makes the auto-close messages visible. Clearing the lines first means only the close
    // messages are counted.
    SpecOsSetLogLevel(c1.ctx, 5);
    c1.lines.clear();
    // Closing the module closes each of the 250 pipes, logging one line each and removing every
    // entry.
    SpecOsCloseModule(&c1.ctx);
    int autoClosed = 0;
    for (const auto& l : c1.lines)
        autoClosed += l.text.rfind("Auto close NamedPipe ", 0) == 0;
    EXPECT_EQ(autoClosed, 250);
    EXPECT_EQ(p.sockets(), 0);
}

TEST(FDSets, NewInitFreeAndLimit)
{
    Ctx c;
    SpecOsFDSet* s = SpecosNewFDSet(c.ctx);
    ASSERT_NE(s, nullptr);
    // Dirties the count and the last slot so the init can be shown to reset the whole 4096-slot
    // array.
    s->count = 7;
    s->fds[4095] = 9;
    EXPECT_EQ(SpecOsInitFDSet(c.ctx, s), 0u);
    EXPECT_EQ(s->count, 0);
    EXPECT_EQ(s->fds[4095], 0);
    EXPECT_EQ(SpecosFreeFDSet(c.ctx, s), 0u);
    EXPECT_EQ(SpecosFreeFDSet(c.ctx, nullptr), 0u);
    // The limit equals the number of slots; 4095 is the last index.
    EXPECT_EQ(SpecOsGetLimitFDSet(), 4096);
    testing::internal::CaptureStderr();
    // A null context makes the new call return null and the init return 2.
    EXPECT_EQ(SpecosNewFDSet(nullptr), nullptr);
    EXPECT_EQ(SpecOsInitFDSet(nullptr, nullptr), 2u);
    testing::internal::GetCapturedStderr();
}

TEST(FDSets, SelectRefusesBadSetsAndClosedDescriptors)
{
    Ctx c;
    EXPECT_EQ(SpecOsFDSelect(c.ctx, nullptr, nullptr, nullptr), 2u);
    EXPECT_TRUE(c.has("File descriptor set not initialized"));
    SpecOsFDSet* s = SpecosNewFDSet(c.ctx);
    SpecOsInitFDSet(c.ctx, s);
    // Counts outside 0..4096 (here -1 and 4097) return 13 and log the bad count.
    for (int32_t bad : {-1, 4097}) {
        s->count = bad;
        EXPECT_EQ(SpecOsFDSelect(c.ctx, nullptr, s, nullptr), 13u);
        EXPECT_TRUE(c.has("Invalid descriptor count " + std::to_string(bad)));
    }
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // Only sv[0] has data to read, so the select keeps it and drops sv[1]. The set shrinks to one
    // entry with sv[0] first.
    ASSERT_EQ(::write(sv[1], "x", 1), 1);
    s->count = 2;
    s->fds[0] = sv[0];
    s->fds[1] = sv[1];
    EXPECT_EQ(SpecOsFDSelect(c.ctx, s, nullptr, nullptr), 0u);
    EXPECT_EQ(s->count, 1);
    EXPECT_EQ(s->fds[0], sv[0]);
    ::close(sv[1]);
    s->count = 2;
    s->fds[1] = sv[1]; // closed now
    // A closed descriptor in the set fails the whole select with 10038.
    EXPECT_EQ(SpecOsFDSelect(c.ctx, s, nullptr, nullptr), 10038u);
    EXPECT_TRUE(c.has("select returned with Windows socket error code (10038)"));
    ::close(sv[0]);
    SpecosFreeFDSet(c.ctx, s);
}

} // namespace
