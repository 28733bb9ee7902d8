// Raw encrypted transfers of backup handles: the worker behind the pipe,
// an early close, a failing import, the refusals.
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fam_bar_internal.h"
#include "test_util.h"
#include "zel/fam/fam_bar.h"

namespace {

using TempDir = famtest::DriveDir;

// An encrypted file of `size` bytes (the layer's stored bit).
void encryptedFile(const std::string& p, size_t size)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>(i % 251);
    std::ofstream(p, std::ios::binary) << data;
    uint32_t word = 0x4000;
    ASSERT_EQ(::setxattr(p.c_str(), "user.zelfam.attrib", &word, 4, 0), 0);
}

bool sigpipePending()
{
    sigset_t s;
    sigemptyset(&s);
    sigpending(&s);
    return sigismember(&s, SIGPIPE) == 1;
}

TEST(BarRaw, AnEarlyCloseEndsTheWorkerAndTheWholeExportIsTheContainer)
{
    famtest::Ctx c;
    TempDir d;
    encryptedFile(d.at("enc"), 3 << 20);
    // Several rounds: each record goes back to the cache with its worker freed.
    for (int round = 0; round < 10; ++round) {
        FamBarHandle* h = nullptr;
        ASSERT_EQ(FamBarOpenMB(c, d.win("enc").c_str(), 1, 0x400000, &h), 0u);
        std::vector<uint8_t> buf(4096);
        uint32_t got = 0;
        ASSERT_EQ(FamBarReadStandardData(c, h, buf.data(), 4096, nullptr, &got), 0u);
        EXPECT_GT(got, 0u);
        EXPECT_EQ(std::string(buf.begin(), buf.begin() + 4), "ZEFS");
        // The export is far from done: the pipe holds 128 KiB of 3 MiB.
        EXPECT_EQ(FamBarClose(c, h), 0u);
        EXPECT_FALSE(sigpipePending());
    }
    FamBarHandle* h = nullptr;
    ASSERT_EQ(FamBarOpenMB(c, d.win("enc").c_str(), 1, 0x400000, &h), 0u);
    uint64_t total = 0;
    std::vector<uint8_t> buf(1 << 20);
    for (;;) {
        uint32_t got = 0;
        ASSERT_EQ(FamBarReadStandardData(c, h, buf.data(), static_cast<uint32_t>(buf.size()), nullptr, &got), 0u);
        if (!got)
            break;
        total += got;
    }
    EXPECT_EQ(total, 16u + (3u << 20) + 8u); // header, data, word and no attributes
    EXPECT_EQ(FamBarClose(c, h), 0u);
}

TEST(BarRaw, AFailingImportIsReportedAtTheNextWrite)
{
    famtest::Ctx c;
    TempDir d;
    encryptedFile(d.at("enc"), 1000);
    FamBarHandle* h = nullptr;
    ASSERT_EQ(FamBarOpenMB(c, d.win("enc").c_str(), 1, 0x400000, &h), 0u);
    std::vector<uint8_t> seq = famtest::readStreams(c, h);
    FamBarClose(c, h);
    ASSERT_EQ(FamBarOpenMB(c, d.win("copy").c_str(), 2, 0x400000, &h), 0u);
    uint32_t used = 0;
    ASSERT_EQ(FamBarWriteAlternateStreams(c, h, seq.data(), static_cast<uint32_t>(seq.size()), &used), 0u);
    // Not our container: the worker refuses it and ends.
    const uint8_t junk[16] = {'N', 'O', 'P', 'E'};
    uint32_t w = 0;
    ASSERT_EQ(FamBarWriteStandardData(c, h, junk, sizeof junk, nullptr, &w), 0u);
    FamRetCode rc = 0;
    for (int i = 0; i < 2000 && rc == 0; ++i) {
        usleep(1000);
        rc = FamBarWriteStandardData(c, h, junk, 1, nullptr, &w);
    }
    EXPECT_EQ(rc, 0x7fffffffu);
    EXPECT_TRUE(c.log.has("Unable to read the EFS data, OS error=13"));
    EXPECT_EQ(FamBarClose(c, h), 0u);
    EXPECT_FALSE(sigpipePending());
}

TEST(BarRaw, ObjectsThatAreNotEncryptedAreRefused)
{
    famtest::Ctx c;
    TempDir d;
    std::ofstream(d.at("plain")) << "plain";
    FamBarHandle* h = nullptr;
    ASSERT_EQ(FamBarOpenMB(c, d.win("plain").c_str(), 1, 0x400000, &h), 0u);
    uint8_t buf[16];
    uint32_t n = 7;
    // Not encrypted: the handle reads the plain data ...
    ASSERT_EQ(FamBarReadStandardData(c, h, buf, sizeof buf, nullptr, &n), 0u);
    EXPECT_EQ(n, 5u);
    // ... and the raw reader itself refuses it.
    EXPECT_EQ(famRawRead(c, h, buf, sizeof buf, &n), 10u);
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(c.log.has("\" is not encrypted"));
    FamBarClose(c, h);
    ASSERT_EQ(FamBarOpenMB(c, d.win("out").c_str(), 2, 0x400000, &h), 0u);
    h->bar->stat.type = FAM_OBJ_FILE;
    EXPECT_EQ(famRawWrite(c, h, buf, 4, &n), 10u);
    EXPECT_TRUE(c.log.has("\" data is not encrypted"));
    FamBarClose(c, h);
}

} // namespace
