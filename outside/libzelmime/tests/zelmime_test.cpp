// MIME types against `file --mime-type -b` on the same objects.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "zel/zel_child.h"
#include "zel/zelmime.h"

namespace {

// Returns the first line of the file tool's output without its trailing newline or carriage
// return; it is empty when popen fails or nothing is printed.
std::string fileTool(const std::string& path)
{
    std::string cmd = "file --mime-type -b '" + path + "'";
    FILE* p = popen(cmd.c_str(), "r");
    char buf[512] = {};
    std::string out = p && std::fgets(buf, sizeof buf, p) ? buf : "";
    if (p)
        pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// "/tmp/zelmime_x/a" becomes "C:\tmp\zelmime_x\a", the form the library receives and maps back
// through win::MapPath.
std::string windowsForm(const std::string& linux)
{
    std::string w = "C:" + linux;
    for (auto& c : w)
        if (c == '/')
            c = '\\';
    return w;
}

class MimeTest : public ::testing::Test {
protected:
    // Each test gets a fresh directory of its own and a context without callbacks, so the C
    // allocator serves it.
    void SetUp() override
    {
        char tmpl[] = "/tmp/zelmime_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_EQ(ZelMimeInitModule(nullptr, nullptr, nullptr, &ctx), 0u);
    }
    void TearDown() override
    {
        ZelMimeCloseModule(&ctx);
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    std::string put(const std::string& name, const std::string& bytes)
    {
        std::string p = dir + "/" + name;
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before its path is returned.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    std::string dir;
    ZelMimeContext* ctx = nullptr;
};

TEST_F(MimeTest, TypesAsTheFileToolGivesThem)
{
    ASSERT_EQ(ZelMimeMagicInit(ctx, "mimemagic.bgc"), 0u); // none here: the system's database
    // Explicit lengths are needed because the bytes hold NULs, where the literal constructor would
    // stop at the first one.
    std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x02\0\0\0", 29);
    std::string gz = std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03\x03\0\0\0\0\0\0\0\0\0", 20);
    std::string paths[] = {
        put("text.txt", "plain words\nand lines\n"),
        put("data.gz", gz),
        put("image.png", png),
        put("empty", ""),
        dir,
    };
    std::string link = dir + "/link";
    // The relative target is resolved from the link's own directory, so the link names text.txt.
    ASSERT_EQ(symlink("text.txt", link.c_str()), 0);
    for (const std::string& p : {paths[0], paths[1], paths[2], paths[3], paths[4], link}) {
        char buf[ZELMIME_BUFFER_SIZE];
        EXPECT_EQ(ZelMimeGetMime(ctx, windowsForm(p).c_str(), buf), 0u) << p;
        EXPECT_EQ(std::string(buf), fileTool(p)) << p;
    }
    char buf[ZELMIME_BUFFER_SIZE];
    // Confirms that the link itself is typed and not its target, which follows from lstat and
    // O_NOFOLLOW in the library.
    EXPECT_EQ(ZelMimeGetMime(ctx, windowsForm(link).c_str(), buf), 0u);
    EXPECT_STREQ(buf, "inode/symlink");
}

TEST_F(MimeTest, FailuresLeaveTheDefaultText)
{
    char buf[ZELMIME_BUFFER_SIZE];
    // No database is loaded yet, so the call gives 5 and still leaves the default text.
    EXPECT_EQ(ZelMimeGetMime(ctx, windowsForm(dir).c_str(), buf), 5u); // nothing loaded
    EXPECT_STREQ(buf, "application/octet-stream");
    EXPECT_EQ(ZelMimeMagicInit(ctx, "other.mgc"), 5u);
    ASSERT_EQ(ZelMimeMagicInit(ctx, "mimemagic.bgc"), 0u);
    // A missing path fails at lstat and gives the failure code.
    EXPECT_EQ(ZelMimeGetMime(ctx, windowsForm(dir + "/missing").c_str(), buf), 0x7fffffffu);
    EXPECT_STREQ(buf, "application/octet-stream");
    // A file the process cannot read is a failure, not a text: checked in
    // a child that gave up root.
    std::string secret = put("secret", "words\n");
    chmod(secret.c_str(), 0);
    // The directory is opened to others so the unprivileged child can reach the file, while mode 0
    // on the file makes its open fail.
    chmod(dir.c_str(), 0755);
    pid_t pid = fork();
    if (pid == 0) {
        // Group ids are changed before user ids, since they can no longer be changed once root is
        // given up; exit 10 means the switch failed and 11 a wrong answer.
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(10);
        char mine[ZELMIME_BUFFER_SIZE];
        uint32_t rc = ZelMimeGetMime(ctx, windowsForm(secret).c_str(), mine);
        // _exit ends the forked child without running the test framework's teardown a second time.
        _exit(rc == 0x7fffffffu && std::string(mine) == "application/octet-stream" ? 0 : 11);
    }
    int status = 0;
    ASSERT_TRUE(zel::waitChild(pid, &status, zel::kChildSeconds)) << "the child as another user did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // A null path still gets the default text, while a null buffer returns 13 without writing
    // anything.
    EXPECT_EQ(ZelMimeGetMime(ctx, nullptr, buf), 13u);
    EXPECT_STREQ(buf, "application/octet-stream");
    EXPECT_EQ(ZelMimeGetMime(ctx, "x", nullptr), 13u);
    ZelMimeContext* none = nullptr;
    // Passing only one callback is rejected, and the output pointer stays null, so closing it also
    // gives 13.
    EXPECT_EQ(ZelMimeInitModule(std::malloc, nullptr, nullptr, &none), 13u);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(ZelMimeCloseModule(&none), 13u);
}

TEST_F(MimeTest, AMagicFileOfItsOwn)
{
    // A text magic entry that matches "ZELTEST" at offset 0 and gives its MIME type through the
    // !:mime line.
    std::string magic = put("own.magic", "0\tstring\tZELTEST\tzel test data\n!:mime\tapplication/x-zeltest\n");
    std::string sample = put("sample", "ZELTEST and more\n");
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    // The working directory is restored before the result is checked, so a failed assertion does
    // not leave the process in the temporary directory.
    ASSERT_EQ(chdir(dir.c_str()), 0); // a relative name is taken from the working directory
    uint32_t rc = ZelMimeMagicInit(ctx, "own.magic");
    ASSERT_EQ(chdir(old), 0);
    ASSERT_EQ(rc, 0u);
    char buf[ZELMIME_BUFFER_SIZE];
    EXPECT_EQ(ZelMimeGetMime(ctx, windowsForm(sample).c_str(), buf), 0u);
    EXPECT_STREQ(buf, "application/x-zeltest");
    EXPECT_EQ(std::string(buf), [&] {
        std::string cmd = "file -m '" + magic + "' --mime-type -b '" + sample + "'";
        FILE* p = popen(cmd.c_str(), "r");
        char line[256] = {};
        std::string out = p && std::fgets(line, sizeof line, p) ? line : "";
        if (p)
            pclose(p);
        return out.substr(0, out.find('\n'));
    }());
}

} // namespace
