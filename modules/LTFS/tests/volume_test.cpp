/* Tape device, emulated tape, volume and the flat volume and label functions. */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <zel/win/fault.h>

#include "zel/ltfs/Ltfs_Utils.h"
#include "zel/ltfs/Ltfs_VirtualDevice.h"
#include "zel/ltfs/Ltfs_Volume.h"
#include "capture.h"
#include "zel/ltfs/zelltfs.h"
#include "zel/zel_child.h"

namespace fs = std::filesystem;

namespace {

// Device block size in bytes. The block counts expected below are built on it, and the labels test
// reads 524288 as the default block size.
constexpr unsigned kBlock = 524288;

// Temporary directory made by mkdtemp and set to 0755 so the unprivileged child in
// AccessDeniedInAChild can enter it. It is removed together with its contents on destruction.
struct TempDir {
    std::string path;
    TempDir()
    {
        char tmpl[] = "/tmp/ltfsvolXXXXXX";
        path = mkdtemp(tmpl);
        chmod(path.c_str(), 0755);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// Returns the whole file as bytes. A missing file gives "", because the stream fails and nothing
// is copied; documentAt relies on this to stop.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void spit(const std::string& path, const std::string& data)
{
    // Replaces any previous content of path with data.
    std::ofstream(path, std::ios::binary) << data;
}

bool exists(const std::string& path)
{
    return fs::exists(path);
}

/* The file access layer's drive form of a native path (drive C is /). */
std::string winPath(std::string path)
{
    // "/tmp/x" becomes "C:\\tmp\\x".
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return "C:" + path;
}

/* Runs fn in a child as an unprivileged user; the child's exit status is fn's result. */
int asNobody(const std::function<int()>& fn)
{
    // In the child, the group ids are dropped before the user id, because a process that has given
    // up root can no longer change its groups. Exit status 100 means either call failed.
    pid_t pid = fork();
    if (pid == 0) {
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(100);
        _exit(fn());
    }
    int status = 0;
    // The wait is bounded by zel::kChildSeconds. A child that was killed, or did not exit
    // normally, gives 101.
    if (!zel::waitChild(pid, &status, zel::kChildSeconds))
        ADD_FAILURE() << "the forked child did not end within " << zel::kChildSeconds << " s; killed";
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

/* A device on a fresh tape directory with both partitions. */
struct Tape {
    // dir and log are declared before dev, so dev is built on them and destroyed before them.
    TempDir dir;
    Capture log;
    Ltfs_VirtualDevice dev{&log.logger, dir.path};
    Tape() { EXPECT_TRUE(dev.mkpartitions()); }
    // block(1, 7), for example, is <dir>/part1/block7.
    std::string block(int part, int n) const
    {
        return dir / ("part" + std::to_string(part) + "/block" + std::to_string(n));
    }
    void seek(unsigned char part, uint64_t block)
    {
        // An ASSERT inside a void member returns only from seek, not from the calling test.
        ASSERT_TRUE(dev.seek(Ltfs_TapePosition(nullptr, part, block)));
    }
};

/* A formatted volume. */
struct Vol {
    Tape tape;
    Ltfs_Volume vol{&tape.log.logger, &tape.dev};
    // In these tests, a formatted tape holds VOL1 in block 0, the XML label in block 2, and the
    // index in block 5 with its file mark in block 6, on both partitions. Data therefore start at
    // block 7 of partition b.
    Vol() { EXPECT_TRUE(vol.format()); }
    std::string block(int part, int n) const { return tape.block(part, n); }
};

/* An in-memory device whose capacity the test chooses. */
struct MemDevice : Ltfs_Device {
    std::vector<std::string> written;
    bool failMarks = false;
    // There is no logger. mTotalSpace and mAvailableSpace are fields of Ltfs_Device and are set
    // directly to the chosen capacity.
    explicit MemDevice(uint64_t capacity) : Ltfs_Device(nullptr)
    {
        mTotalSpace = mAvailableSpace = capacity;
    }
    bool open() override { return true; }
    bool close() override { return true; }
    bool isReadOnly() override { return false; }
    bool mkpartitions() override { return true; }
    bool seek(const Ltfs_TapePosition& p) override { return seekTo(p); }
    // Memory holds no file marks to space over, so both spacing calls fail and readRaw reports -1.
    bool fsf(unsigned) override { return false; }
    bool bsf(unsigned) override { return false; }
    // Each raw write is kept as one entry of written, so written.size() counts the blocks handed
    // down.
    int writeRaw(const char* data, unsigned size) override
    {
        written.emplace_back(data, size);
        return static_cast<int>(size);
    }
    // A file mark is recorded as an empty entry. With failMarks set, the call fails and records
    // nothing.
    bool writeFMRaw() override
    {
        if (failMarks)
            return false;
        written.emplace_back();
        return true;
    }
    int readRaw(char*, unsigned) override { return -1; }
};

// Builds a FamStat for a plain file of the given size. name points at the caller's buffer, so the
// stat is usable only while that string lives.
FamStat fileStat(const char* name, uint64_t size)
{
    FamStat st{};
    st.type = FAM_OBJ_FILE;
    st.name = const_cast<char*>(name);
    st.size = size;
    st.encoding = 1;
    return st;
}

} // namespace

// ---- device ---------------------------------------------------------------

TEST(LtfsDevice, BufferedWritesAndFileMarks)
{
    Tape t;
    t.seek(0, 0);
    std::string data(100, 'a');
    ASSERT_TRUE(t.dev.write(data.data(), 100));
    // The 100 bytes wait in the device buffer. Block 0 appears only when writeFM flushes them,
    // followed by the mark as an empty block 1, which leaves the position at 2.
    EXPECT_FALSE(exists(t.block(0, 0)));
    t.dev.writeFM(1);
    EXPECT_EQ(slurp(t.block(0, 0)), data);
    EXPECT_TRUE(exists(t.block(0, 1)));
    EXPECT_EQ(slurp(t.block(0, 1)).size(), 0u);
    EXPECT_EQ(t.dev.getPosition().getBlock(), 2u);

    // Two halves make one full block as soon as the second arrives.
    t.seek(1, 0);
    // Two half blocks fill the buffer exactly. The second write emits block 0 of partition b and
    // leaves the buffer offset at 0.
    std::string half(kBlock / 2, 'h');
    ASSERT_TRUE(t.dev.write(half.data(), kBlock / 2));
    EXPECT_FALSE(exists(t.block(1, 0)));
    ASSERT_TRUE(t.dev.write(half.data(), kBlock / 2));
    EXPECT_EQ(fs::file_size(t.block(1, 0)), kBlock);
    EXPECT_EQ(t.dev.getCurrentOffset(), 0u);

    // Three blocks and a file mark on partition 1.
    std::string two(2 * kBlock, 'b');
    // Two more full blocks go to blocks 1 and 2, and the mark goes to block 3.
    ASSERT_TRUE(t.dev.write(two.data(), 2 * kBlock));
    t.dev.writeFM(1);
    // The test expects the available space to have dropped from 1 GiB by eight block-sized
    // amounts.
    EXPECT_EQ(t.dev.getAvailableSpace(), (1ull << 30) - 4ull * kBlock - 4ull * kBlock);
}

TEST(LtfsDevice, NoSpaceLeft)
{
    Tape t;
    t.seek(1, 0);
    std::string small(10, 's');
    ASSERT_TRUE(t.dev.write(small.data(), 10));
    // Asking for one byte more than the available space throws Ltfs_Exception with code 8.
    try {
        t.dev.write(small.data(), static_cast<unsigned>(t.dev.getAvailableSpace() + 1));
        FAIL() << "no exception";
    } catch (const Ltfs_Exception& e) {
        EXPECT_STREQ(e.what(), "no space left");
        EXPECT_EQ(e.getCode(), 8);
    }
    EXPECT_EQ(t.dev.getCurrentOffset(), 10u) << "bytes copied before the refusal";

    // A full buffer with one block or less left is refused too; the
    // available space stops at 0.
    MemDevice mem(6ull * kBlock);
    // With a capacity of six blocks, one full-block write leaves the one block the test expects.
    // The next full block is refused before anything reaches written.
    std::string block(kBlock, 'x');
    ASSERT_TRUE(mem.write(block.data(), kBlock));
    EXPECT_EQ(mem.getAvailableSpace(), 1ull * kBlock);
    EXPECT_THROW(mem.write(block.data(), kBlock), Ltfs_Exception);
    EXPECT_EQ(mem.written.size(), 1u);
    // Three marks with one block left clamp the available space at 0 instead of going below it.
    mem.writeFM(3);
    EXPECT_EQ(mem.getAvailableSpace(), 0u);
}

TEST(LtfsDevice, SpacingOverFileMarksAndEndOfData)
{
    Tape t;
    t.seek(1, 0);
    // Partition b then holds data at block 0, a mark at 1, data at 2 and a mark at 3.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(t.dev.write("data", 4));
        t.dev.writeFM(1);
    }
    t.seek(1, 0);
    // fsf(1) from block 0 stops just past the first mark, at block 2. bsf(1) from block 3 also
    // lands on block 2.
    EXPECT_TRUE(t.dev.fsf(1));
    EXPECT_EQ(t.dev.getPosition().getBlock(), 2u);
    t.seek(1, 3);
    EXPECT_TRUE(t.dev.bsf(1));
    EXPECT_EQ(t.dev.getPosition().getBlock(), 2u);
    t.log.clear();
    // From block 2, spacing forward needs block 4, which does not exist. The stat failure is
    // logged and the position stays at 2.
    EXPECT_FALSE(t.dev.fsf(1));
    EXPECT_TRUE(t.log.has("Error while stat'ing file : '" + t.block(1, 4) + "'", ZEL_LOG_SEV_ERROR));
    EXPECT_EQ(t.dev.getPosition().getBlock(), 2u);
    // A count of 0 fails in both directions.
    EXPECT_FALSE(t.dev.fsf(0));
    EXPECT_FALSE(t.dev.bsf(0));

    Ltfs_TapePosition eod;
    // seekEOD reports the last block present, block 3 here, through eod and does not move the
    // device.
    ASSERT_TRUE(t.dev.seekEOD(1, &eod));
    EXPECT_EQ(eod.getPartition(), 1u);
    EXPECT_EQ(eod.getPartitionId(), 'b');
    EXPECT_EQ(eod.getBlock(), 3u);
    EXPECT_EQ(t.dev.getPosition().getBlock(), 2u) << "seekEOD moved the device";
    t.seek(0, 0);
    ASSERT_TRUE(t.dev.write("x", 1));
    t.dev.writeFM(0);
    // Partition a now holds only block 0, and seekEOD refuses it.
    EXPECT_FALSE(t.dev.seekEOD(0, &eod)) << "only block0";

    char buf[16];
    t.seek(1, 1);
    // A file mark reads as 0 bytes. A missing block reads as -1, logs a read error and does not
    // move the position.
    EXPECT_EQ(t.dev.readRaw(buf, sizeof buf), 0);
    t.seek(1, 9);
    t.log.clear();
    EXPECT_EQ(t.dev.read(buf, sizeof buf), -1);
    EXPECT_EQ(t.dev.getPosition().getBlock(), 9u);
    EXPECT_TRUE(t.log.contains("FAM Read error, file '" + t.block(1, 9) + "', err '"));
}

TEST(LtfsDevice, ABlockLargerThanTheBufferIsAnError)
{
    // A block is read whole or not at all: bytes behind the buffer are not
    // dropped as if the block had ended there.
    struct Case {
        size_t blockSize;
        unsigned bufferSize;
        int answer;
    };
    // Each case gives a block size, a buffer size and the answer. The read gives the length when
    // the block fits and -1 when the block is even one byte larger than the buffer.
    const std::vector<Case> cases = {{kBlock - 1, kBlock, static_cast<int>(kBlock - 1)},
                                     {kBlock, kBlock, static_cast<int>(kBlock)},
                                     {kBlock + 1, kBlock, -1},
                                     {2 * kBlock, kBlock, -1},
                                     {17, 16, -1},
                                     {16, 16, 16}};
    Tape t;
    std::vector<char> buf(kBlock);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.blockSize) + " bytes into " + std::to_string(c.bufferSize));
        const std::string block(c.blockSize, 'k');
        // Each case rewrites block 0 of partition b and seeks back to it, so the cases do not
        // depend on each other.
        spit(t.block(1, 0), block);
        t.seek(1, 0);
        t.log.clear();
        EXPECT_EQ(t.dev.read(buf.data(), c.bufferSize), c.answer);
        if (c.answer < 0) {
            // A refused read leaves the position on the same block.
            EXPECT_EQ(t.dev.getPosition().getBlock(), 0u);
            EXPECT_TRUE(t.log.has("Block larger than the read buffer, file '" + t.block(1, 0) + "'",
                                  ZEL_LOG_SEV_ERROR));
        } else {
            EXPECT_EQ(t.dev.getPosition().getBlock(), 1u);
            EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(c.answer)), block);
        }
    }
}

TEST(LtfsDevice, WritingEndsThePartitionThere)
{
    Tape t;
    t.seek(0, 0);
    std::string three(3 * kBlock, 'z');
    // Three blocks are written at 0..2 and two marks at 3 and 4.
    ASSERT_TRUE(t.dev.write(three.data(), 3 * kBlock));
    t.dev.writeFM(2);
    ASSERT_TRUE(exists(t.block(0, 4)));
    t.seek(0, 1);
    // A mark written at block 1 ends the partition there. Blocks 2 to 4 are removed and block 0
    // stays.
    t.dev.writeFM(1);
    EXPECT_TRUE(exists(t.block(0, 1)));
    for (int b = 2; b <= 4; ++b)
        EXPECT_FALSE(exists(t.block(0, b))) << "block" << b;
    EXPECT_TRUE(exists(t.block(0, 0)));
    // A block written by another process behind the end is found as well.
    spit(t.block(0, 7), "stale");
    // A second device opened on the same directory writes at block 2. Block 7, created outside
    // either device, lies past the new end and is removed as well.
    Ltfs_VirtualDevice other(&t.log.logger, t.dir.path);
    ASSERT_TRUE(other.open());
    ASSERT_TRUE(other.seek(Ltfs_TapePosition(nullptr, 0, 2)));
    ASSERT_TRUE(other.write("new", 3));
    other.writeFM(0);
    EXPECT_TRUE(exists(t.block(0, 2)));
    EXPECT_FALSE(exists(t.block(0, 7)));
}

TEST(LtfsDevice, PositionsNamesAndPartitionTree)
{
    Tape t;
    try {
        // Only partitions 0 and 1 exist. getAppendPos(2) throws code 3, while setAppendPos(2, ...)
        // only logs an error and leaves partition 1's append position at 0.
        t.dev.getAppendPos(2);
        FAIL();
    } catch (const Ltfs_Exception& e) {
        EXPECT_STREQ(e.what(), "Invalid partition !");
        EXPECT_EQ(e.getCode(), 3);
    }
    t.dev.setAppendPos(2, Ltfs_TapePosition(nullptr, 1, 9));
    EXPECT_TRUE(t.log.has("Unknown partition", ZEL_LOG_SEV_ERROR));
    EXPECT_EQ(t.dev.getAppendPos(1).getBlock(), 0u);
    EXPECT_EQ(t.dev.getName(), fs::path(t.dir.path).filename().string());
    // The test expects setPartition('b') to return false on this device.
    EXPECT_FALSE(t.dev.setPartition('b'));

    // Formatting keeps what is not part of the tape.
    spit(t.dir / "precious.txt", "keep me");
    // mkpartitions removes the stale block in part0. precious.txt is not a tape entry, so it stays
    // and a warning is logged.
    spit(t.dir / "part0/block0", "old");
    t.log.clear();
    ASSERT_TRUE(t.dev.mkpartitions());
    EXPECT_EQ(slurp(t.dir / "precious.txt"), "keep me");
    EXPECT_FALSE(exists(t.dir / "part0/block0"));
    EXPECT_TRUE(fs::is_directory(t.dir / "part1"));
    EXPECT_TRUE(t.log.has("Entry 'precious.txt' is not part of the tape and is left in place",
                          ZEL_LOG_SEV_WARNING));

    // Without a path: a device directory in the current directory, in the
    // layer's path form.
    Capture log;
    // An empty path names the device ltfs_virtual_device in the current directory. The path uses
    // only backslashes and ends in "\ltfs_virtual_device", 20 characters.
    Ltfs_VirtualDevice unnamed(&log.logger, "");
    EXPECT_EQ(unnamed.getName(), "ltfs_virtual_device");
    const std::string& p = unnamed.getPathName();
    ASSERT_GT(p.size(), 20u);
    EXPECT_EQ(p.substr(p.size() - 20), "\\ltfs_virtual_device");
    EXPECT_EQ(p.find('/'), std::string::npos) << p;
}

TEST(LtfsDevice, JoinedPathsKeepOneForm)
{
    // joinPath follows the separator style of the base: '/' for a base containing '/', '\\' for a
    // drive path, and '\\' when the base has no separator at all.
    EXPECT_EQ(Ltfs_Utils::joinPath("/srv/tape", "part0"), "/srv/tape/part0");
    EXPECT_EQ(Ltfs_Utils::joinPath("C:\\tapes\\t1", "part1"), "C:\\tapes\\t1\\part1");
    EXPECT_EQ(Ltfs_Utils::joinPath("tapes", "block3"), "tapes\\block3");
}

// ---- volume ---------------------------------------------------------------

TEST(LtfsVolume, FormatThenLoad)
{
    Vol v;
    // The volume UUID is 36 characters long, and a fresh format counts as generation 2.
    const std::string uuid = v.vol.getLabel()->getVolUUID();
    EXPECT_EQ(uuid.size(), 36u);
    EXPECT_EQ(v.vol.getIndex()->getGenerationNumber(), 2u);
    // A second volume on the same device loads the label and index written by format and reports
    // them unmodified.
    Ltfs_Volume again(&v.tape.log.logger, &v.tape.dev);
    ASSERT_TRUE(again.load());
    EXPECT_EQ(again.getLabel()->getVolUUID(), uuid);
    EXPECT_EQ(again.getIndex()->getVolumeUUID(), uuid);
    EXPECT_FALSE(again.isModified());
    Ltfs_TapePosition where;
    // seekIndex(1) finds partition b's index at block 5.
    ASSERT_TRUE(again.seekIndex(1, &where));
    EXPECT_EQ(where.getBlock(), 5u);
    EXPECT_TRUE(again.flush()) << "nothing to write";
    // create refuses an empty FamStat with no data.
    EXPECT_FALSE(again.create(FamStat{}, nullptr));
}

TEST(LtfsVolume, LoadRefusesDamagedTapes)
{
    struct Case {
        const char* name;
        std::function<void(Vol&)> damage;
        const char* message; // null: no particular message
    };
    // Each case damages a freshly formatted tape on disk, and a new volume must refuse it. The
    // damages are: block 0 cut to 79 bytes, blocks 3 to 6 of partition a removed, the UUID changed
    // in one label, and both index marks removed.
    const std::vector<Case> cases = {
        {"vol1 of 79 bytes",
         [](Vol& v) { spit(v.block(0, 0), slurp(v.block(0, 0)).substr(0, 79)); },
         "Not a valid LTFS ANSI Label"},
        {"label without its file mark",
         [](Vol& v) {
             fs::remove(v.block(0, 3));
             fs::remove(v.block(0, 4));
             fs::remove(v.block(0, 5));
             fs::remove(v.block(0, 6));
         },
         "Invalid LTFS Label, no trailing FM"},
        {"another uuid in one label",
         [](Vol& v) {
             std::string label = slurp(v.block(1, 2));
             std::string uuid = v.vol.getLabel()->getVolUUID();
             // Overwrites the first 8 characters of the UUID in partition b's label, so the two
             // labels disagree.
             label.replace(label.find(uuid), 8, "00000000");
             spit(v.block(1, 2), label);
         },
         nullptr},
        {"no index on either partition",
         [](Vol& v) {
             fs::remove(v.block(0, 6));
             fs::remove(v.block(1, 6));
         },
         "Inconsistent LTFS volume: no complete index found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vol v;
        c.damage(v);
        // The log is cleared after again is built, so only the lines from load are checked.
        Ltfs_Volume again(&v.tape.log.logger, &v.tape.dev);
        v.tape.log.clear();
        EXPECT_FALSE(again.load());
        if (c.message) {
            EXPECT_TRUE(v.tape.log.has(c.message, ZEL_LOG_SEV_ERROR));
        }
    }

    TempDir dir;
    Capture log;
    // The device points at a directory that does not exist. format fails to open it, and load
    // fails with a message of its own.
    Ltfs_VirtualDevice dev(&log.logger, dir / "missing");
    Ltfs_Volume vol(&log.logger, &dev);
    EXPECT_FALSE(vol.format());
    EXPECT_TRUE(log.has("Could not open device !", ZEL_LOG_SEV_ERROR));
    EXPECT_FALSE(vol.load());
    EXPECT_TRUE(log.has("Cannot open device !", ZEL_LOG_SEV_ERROR));
}

TEST(LtfsVolume, LoadRefusesLabelsWithOtherPartitions)
{
    // The tape keeps its index on partition a and the data on b; with a
    // label that says otherwise the next flush wrote its indexes on the
    // wrong partitions and left a volume that no longer loaded.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"b", "a"}, {"a", "a"}, {"a", "c"}, {"", "b"}};
    // Each case first writes a file to block 7 of partition b and flushes. It then rewrites the
    // partitions element in both labels. Load must refuse every pair other than index a with data
    // b, and block 7 must come out unchanged, showing the refusal wrote nothing.
    for (const auto& [index, data] : cases) {
        SCOPED_TRACE(std::string("index '") + index + "', data '" + data + "'");
        Vol v;
        TempDir host;
        spit(host / "f", "file data that must stay");
        ASSERT_TRUE(v.vol.addFile(host / "f", "/"));
        ASSERT_TRUE(v.vol.flush());
        const std::string dataBlock = slurp(v.block(1, 7));
        // Each partition has its own copy of the label at block 2.
        for (int part = 0; part < 2; ++part) {
            std::string label = slurp(v.block(part, 2));
            const std::string was = "<partitions><index>a</index><data>b</data></partitions>";
            size_t at = label.find(was);
            ASSERT_NE(at, std::string::npos) << label;
            label.replace(at, was.size(),
                          std::string("<partitions><index>") + index + "</index><data>" + data +
                              "</data></partitions>");
            spit(v.block(part, 2), label);
        }
        Ltfs_Volume again(&v.tape.log.logger, &v.tape.dev);
        v.tape.log.clear();
        EXPECT_FALSE(again.load());
        EXPECT_TRUE(v.tape.log.has("Unsupported LTFS partitions in label", ZEL_LOG_SEV_ERROR));
        EXPECT_EQ(slurp(v.block(1, 7)), dataBlock);
    }
}

TEST(LtfsVolume, TreeEdits)
{
    Vol v;
    Capture& log = v.tape.log;
    // With recursion set, mkdir creates /a and /a/b together. The flush then makes generation 3
    // and clears isModified.
    ASSERT_TRUE(v.vol.mkdir("/a/b", true));
    EXPECT_TRUE(v.vol.isModified());
    ASSERT_TRUE(v.vol.mkdir("/c", false));
    ASSERT_TRUE(v.vol.flush());
    EXPECT_FALSE(v.vol.isModified());
    EXPECT_EQ(v.vol.getIndex()->getGenerationNumber(), 3u);

    // rename takes bare entry names in the current directory. A path in the old name, a missing
    // entry, or a new name that already exists each fail with an error and leave the volume
    // unmodified.
    EXPECT_FALSE(v.vol.rename("a/b", "x"));
    EXPECT_TRUE(log.has("No path allowed in rename command", ZEL_LOG_SEV_ERROR));
    EXPECT_FALSE(v.vol.rename("nothere", "x"));
    EXPECT_TRUE(log.has("'nothere' not found !", ZEL_LOG_SEV_ERROR));
    EXPECT_FALSE(v.vol.rename("a", "c"));
    EXPECT_TRUE(log.has("Cannot rename 'a' : 'c' already exists", ZEL_LOG_SEV_ERROR));
    EXPECT_FALSE(v.vol.isModified());
    ASSERT_NE(v.vol.getDir("/a"), nullptr);
    ASSERT_TRUE(v.vol.rename("a", "z"));
    EXPECT_NE(v.vol.getDir("/z/b"), nullptr);
    EXPECT_TRUE(v.vol.isModified());

    // Removing the root fails, and a missing path logs "File not found !".
    EXPECT_FALSE(v.vol.removeFile("/"));
    EXPECT_FALSE(v.vol.removeFile("/nothere"));
    EXPECT_TRUE(log.has("File not found !", ZEL_LOG_SEV_ERROR));
    // Removing the tree that holds the current directory moves it up.
    ASSERT_TRUE(v.vol.cd("/z/b"));
    ASSERT_TRUE(v.vol.removeFile("/z"));
    EXPECT_EQ(v.vol.getCurrentDir(), v.vol.getRootDir());
    EXPECT_EQ(v.vol.getDir("/z"), nullptr);

    // The current directory survives a flush.
    ASSERT_TRUE(v.vol.cd("/c"));
    ASSERT_TRUE(v.vol.flush());
    // After the flush, the current directory is still c.
    EXPECT_EQ(v.vol.getCurrentDir()->getName(), "c");
}

TEST(LtfsVolume, MultiBlockIndexGrowsAndShrinks)
{
    Vol v;
    ASSERT_TRUE(v.vol.mkdir("/many", false));
    // 1500 entries, entry-0 to entry-1499, in /many make an index larger than one block, so
    // partition a's index reaches block 7.
    for (int i = 0; i < 1500; ++i) {
        std::string name = "entry-" + std::to_string(i);
        FamStat st = fileStat(name.c_str(), static_cast<uint64_t>(i));
        // Each file is allocated with new and passed to addFile; the test never deletes it.
        auto* file = new Ltfs_File(&v.tape.log.logger);
        ASSERT_TRUE(file->load(&st));
        ASSERT_TRUE(v.vol.addFile(file, "/many"));
    }
    ASSERT_TRUE(v.vol.flush());
    ASSERT_TRUE(exists(v.block(0, 7))) << "the index takes more than one block";
    {
        Ltfs_Volume again(&v.tape.log.logger, &v.tape.dev);
        ASSERT_TRUE(again.load());
        ASSERT_NE(again.getDir("/many"), nullptr);
        EXPECT_EQ(again.getDir("/many")->size(), 1500u);
        // Removing /many shrinks the index back to one block. The flush must then drop the block
        // that the longer index left behind.
        ASSERT_TRUE(again.removeFile("/many"));
        ASSERT_TRUE(again.flush());
    }
    // Partition 0: labels and one single-block index, nothing stale behind.
    EXPECT_TRUE(exists(v.block(0, 6)));
    EXPECT_FALSE(exists(v.block(0, 7)));
    Ltfs_Volume last(&v.tape.log.logger, &v.tape.dev);
    ASSERT_TRUE(last.load());
    EXPECT_EQ(last.getDir("/many"), nullptr);
    // Generations run 2 at format, 3 at the first flush and 4 at the second.
    EXPECT_EQ(last.getIndex()->getGenerationNumber(), 4u);
}

/* The document of an index from the whole-document writer. */
std::string wholeDocument(const Ltfs_Index& index)
{
    // Writes the index into a libxml2 buffer and returns the bytes, to compare with what each
    // partition holds.
    xmlBufferPtr buffer = xmlBufferCreate();
    EXPECT_TRUE(index.save(buffer));
    std::string doc(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                    static_cast<size_t>(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    return doc;
}

/* The blocks of a partition from one block up to the next file mark. */
std::string documentAt(const Vol& v, int part, uint64_t first)
{
    std::string doc;
    // Joins blocks from first onward until an empty block, which is a file mark. A missing block
    // also reads as "" and ends the loop.
    for (uint64_t b = first;; ++b) {
        std::string block = slurp(v.block(part, static_cast<int>(b)));
        if (block.empty())
            return doc;
        doc += block;
    }
}

TEST(LtfsVolume, EachPartitionHoldsTheWholeDocumentOfItsGeneration)
{
    // Large enough for several device blocks; names that need escaping.
    Vol v;
    ASSERT_TRUE(v.vol.mkdir("/many", false));
    // 3000 names containing '<', '>', '&' and '"' make the escaped document larger than two device
    // blocks.
    for (int i = 0; i < 3000; ++i) {
        std::string name = "entry <" + std::to_string(i) + "> & \"more\"";
        FamStat st = fileStat(name.c_str(), static_cast<uint64_t>(i));
        auto* file = new Ltfs_File(&v.tape.log.logger);
        ASSERT_TRUE(file->load(&st));
        ASSERT_TRUE(v.vol.addFile(file, "/many"));
    }
    // previous is the index's previous location before the flush, and partition b's copy must
    // carry it.
    const Ltfs_TapePosition previous = v.vol.getIndex()->getPreviousLocation();
    ASSERT_TRUE(v.vol.flush());
    Ltfs_Index* index = v.vol.editIndex();
    // After the flush, the in-memory index describes partition a's copy. Its location is on a, and
    // its previous location is partition b's copy of the same generation.
    const Ltfs_TapePosition onData = index->getLocation();
    const Ltfs_TapePosition onIndex = index->getPreviousLocation();
    ASSERT_EQ(onData.getPartition(), 0);
    ASSERT_EQ(onIndex.getPartition(), 1);
    // Partition a's blocks from the index's start up to the next mark must equal the writer's
    // whole document.
    const std::string data = documentAt(v, 0, onData.getBlock());
    EXPECT_GT(data.size(), 2u * kBlock);
    EXPECT_EQ(data, wholeDocument(*index));
    // The index partition's: its own location, the generation's previous one.
    index->setLocation(onIndex);
    index->setPreviousLocation(previous);
    // With location and previous location set as partition b's copy records them, the same writer
    // must give partition b's bytes.
    EXPECT_EQ(documentAt(v, 1, onIndex.getBlock()), wholeDocument(*index));
}

TEST(LtfsVolume, FailedFlushKeepsTheChanges)
{
    Vol v;
    ASSERT_TRUE(v.vol.mkdir("/kept", false));
    // With CreateFileW failing, the flush fails. The change stays pending, and the flush after
    // ClearFaults writes it.
    win::InjectFault("CreateFileW", 5, 0, -1);
    EXPECT_FALSE(v.vol.flush());
    win::ClearFaults();
    EXPECT_TRUE(v.vol.isModified());
    ASSERT_TRUE(v.vol.flush());
    Ltfs_Volume again(&v.tape.log.logger, &v.tape.dev);
    ASSERT_TRUE(again.load());
    EXPECT_NE(again.getDir("/kept"), nullptr);
}

TEST(LtfsDevice, FailedFileMarkStopsAndSays)
{
    MemDevice mem(64ull * kBlock);
    ASSERT_TRUE(mem.write("abc", 3));
    mem.failMarks = true;
    // The 3 buffered bytes go out as one block first. The mark then fails, so nothing more is
    // recorded.
    EXPECT_FALSE(mem.writeFM(2));
    EXPECT_EQ(mem.written.size(), 1u) << "the waiting bytes still go out first";
    EXPECT_EQ(mem.getPosition().getBlock(), 1u) << "no move for a mark not written";
    mem.failMarks = false;
    // Two marks move the position from 1 to 3. writeFM(0) then succeeds with nothing to write.
    EXPECT_TRUE(mem.writeFM(2));
    EXPECT_EQ(mem.getPosition().getBlock(), 3u);
    EXPECT_TRUE(mem.writeFM(0));
}

// ---- adding and restoring -------------------------------------------------

TEST(LtfsVolume, SmallFilesShareABlockAndComeBack)
{
    Vol v;
    TempDir host;
    spit(host / "a", "first file");
    spit(host / "b", "the second, longer file");
    // Both small files go to block 7 of partition b: b's stream blob comes right after a's data,
    // and b's data right after the blob.
    ASSERT_TRUE(v.vol.addFile(host / "a", "/"));
    ASSERT_TRUE(v.vol.addFile(host / "b", "/"));
    auto* a = static_cast<Ltfs_File*>(v.vol.getRootDir()->getEntry("a"));
    auto* b = static_cast<Ltfs_File*>(v.vol.getRootDir()->getEntry("b"));
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->getExtentList().size(), 1u);
    const Ltfs_Extent* ea = a->getExtentList()[0];
    const Ltfs_Extent* eb = b->getExtentList()[0];
    EXPECT_EQ(ea->mPartitionId, 'b');
    EXPECT_EQ(ea->mStartBlock, 7u);
    EXPECT_EQ(eb->mStartBlock, 7u);
    // b's streams, then its data, right behind a's data.
    ASSERT_EQ(b->getAltExtentList().size(), 1u);
    const Ltfs_Extent* altB = b->getAltExtentList()[0];
    EXPECT_EQ(altB->mStartBlock, 7u);
    EXPECT_EQ(ea->mByteOffset + ea->mByteCount, altB->mByteOffset);
    EXPECT_EQ(altB->mByteOffset + altB->mByteCount, eb->mByteOffset);
    // 23 is the length of "the second, longer file".
    EXPECT_EQ(eb->mByteCount, 23u);
    ASSERT_TRUE(v.vol.flush());

    TempDir out;
    spit(out / "b", std::string(5000, 'o')); // an older, longer file in the way
    // out/b already holds 5000 bytes. The restore must replace it entirely, not leave the old tail
    // behind it.
    ASSERT_TRUE(v.vol.restoreFile("b", out.path));
    ASSERT_TRUE(v.vol.restoreFile("a", out.path));
    EXPECT_EQ(slurp(out / "a"), "first file");
    EXPECT_EQ(slurp(out / "b"), "the second, longer file");
}

TEST(LtfsVolume, HolesAndZeroTail)
{
    Vol v;
    Ltfs_Device& dev = v.tape.dev;
    // The device is moved to partition b's append position before the extent is made and the 100
    // bytes are written.
    ASSERT_TRUE(dev.seek(dev.getAppendPos(1)));
    std::unique_ptr<Ltfs_Extent> extent(v.vol.createExtent());
    std::string data(100, 'D');
    ASSERT_TRUE(dev.write(data.data(), 100));
    // The extent covers bytes 100..199 of a 300-byte file, so the restore must fill bytes 0..99
    // and 200..299 with zeros.
    extent->mByteCount = 100;
    extent->mFileOffset = 100;
    FamStat st = fileStat("holey", 300);
    auto* file = new Ltfs_File(&v.tape.log.logger);
    ASSERT_TRUE(file->load(&st));
    file->addExtent(extent.release());
    ASSERT_TRUE(v.vol.addFile(file, "/"));
    // Without extents: only the length.
    FamStat bare = fileStat("bare", 5000);
    // A file of size 5000 with no extent restores as 5000 zero bytes.
    auto* none = new Ltfs_File(&v.tape.log.logger);
    ASSERT_TRUE(none->load(&bare));
    ASSERT_TRUE(v.vol.addFile(none, "/"));
    ASSERT_TRUE(v.vol.flush());

    TempDir out;
    v.tape.log.clear();
    ASSERT_TRUE(v.vol.restoreFile("holey", out.path));
    // The holey file has no alternate stream, and the restore reports that at info level only.
    EXPECT_TRUE(v.tape.log.has("No alternate stream for this file stored in the LTFS Volume !",
                               ZEL_LOG_SEV_INFO));
    EXPECT_EQ(slurp(out / "holey"), std::string(100, '\0') + data + std::string(100, '\0'));
    ASSERT_TRUE(v.vol.restoreFile("bare", out.path));
    EXPECT_EQ(slurp(out / "bare"), std::string(5000, '\0'));
}

TEST(LtfsVolume, RestoreRefusals)
{
    Vol v;
    Capture& log = v.tape.log;
    TempDir host, out;
    spit(host / "f", "content");
    ASSERT_TRUE(v.vol.addFile(host / "f", "/"));
    ASSERT_TRUE(v.vol.mkdir("/dir", false));

    log.clear();
    // An unknown name and a directory are both refused without any log line.
    EXPECT_FALSE(v.vol.restoreFile("unknown", out.path));
    EXPECT_FALSE(v.vol.restoreFile("dir", out.path));
    EXPECT_TRUE(log.lines.empty()) << log.lines[0].text;

    // A destination directory that does not exist fails with an error naming it.
    EXPECT_FALSE(v.vol.restoreFile("f", out / "missing"));
    EXPECT_TRUE(log.has("Cannot restore file at '" + (out / "missing") + "'", ZEL_LOG_SEV_ERROR));

    // Names from the medium that would leave the target directory.
    const std::vector<std::string> bad = {"..", ".", "a\\b", "c:d", std::string("n\0ul", 4)};
    std::string current = "f";
    for (const std::string& name : bad) {
        ASSERT_TRUE(v.vol.rename(current, name));
        current = name;
        log.clear();
        EXPECT_FALSE(v.vol.restoreFile(name, out.path));
        // The message shows the name only up to its NUL, hence c_str(): "n\0ul" appears as "n".
        EXPECT_TRUE(log.has("Invalid file name '" + std::string(name.c_str()) + "'", ZEL_LOG_SEV_ERROR))
            << name;
    }
    EXPECT_TRUE(fs::is_empty(out.path));

    // An extent whose first block is shorter than its offset.
    FamStat st = fileStat("short", 10);
    auto* file = new Ltfs_File(&log.logger);
    ASSERT_TRUE(file->load(&st));
    // The extent reads from block 5 of b at offset 400000, beyond that block's bytes, so writing
    // the content fails with FamRetCode -1.
    auto* e = new Ltfs_Extent(&log.logger);
    e->mPartitionId = 'b';
    e->mStartBlock = 5; // the first index, far shorter than the offset
    e->mByteOffset = 400000;
    e->mByteCount = 10;
    file->addExtent(e);
    ASSERT_TRUE(v.vol.addFile(file, "/"));
    log.clear();
    EXPECT_FALSE(v.vol.restoreFile("short", out.path));
    EXPECT_TRUE(log.has("IO Error while writing file's content : FamRetCode '-1'", ZEL_LOG_SEV_ERROR));

    // The same for an alternate-stream extent, and one larger than the medium.
    struct AltCase {
        uint32_t offset;
        uint64_t count;
        const char* message;
    };
    // The first case has an alternate-stream extent on the same short block. The second asks for
    // 2^40 bytes, which cannot be allocated. Each file is removed after its case so the name can
    // be used again.
    for (const AltCase& c : {AltCase{400000, 10, "IO Error ! Could not get alternate stream from LTFS volume!"},
                             AltCase{0, 1ull << 40, "MemError : could not allocate buffer"}}) {
        FamStat as = fileStat("altshort", 0);
        auto* withAlt = new Ltfs_File(&log.logger);
        ASSERT_TRUE(withAlt->load(&as));
        auto* alt = new Ltfs_Extent(&log.logger);
        alt->mPartitionId = 'b';
        alt->mStartBlock = 5;
        alt->mByteOffset = c.offset;
        alt->mByteCount = c.count;
        withAlt->addAltExtent(alt);
        ASSERT_TRUE(v.vol.addFile(withAlt, "/"));
        log.clear();
        EXPECT_FALSE(v.vol.restoreFile("altshort", out.path));
        EXPECT_TRUE(log.has(c.message, ZEL_LOG_SEV_ERROR)) << c.message;
        ASSERT_TRUE(v.vol.removeFile("altshort"));
    }

    // A symbolic link has no data to restore: the host file of that name
    // is left as it was, and no handle stays open.
    FamStat ls = fileStat("link", 0);
    auto* link = new Ltfs_File(&log.logger);
    ASSERT_TRUE(link->load(&ls));
    link->setSymLink("target/of/the/link");
    ASSERT_TRUE(v.vol.addFile(link, "/"));
    spit(out / "link", "a host file in the way");
    // Counts the entries of /proc/self/fd, the process's open descriptors, so a handle left open
    // would show as a higher count.
    const auto openFiles = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    const auto before = openFiles();
    log.clear();
    bool restored = true;
    // The symbolic link must be refused by returning false, not by throwing.
    EXPECT_NO_THROW(restored = v.vol.restoreFile("link", out.path));
    EXPECT_FALSE(restored);
    EXPECT_TRUE(log.has("Cannot restore 'link' : symbolic link", ZEL_LOG_SEV_ERROR));
    EXPECT_EQ(slurp(out / "link"), "a host file in the way");
    EXPECT_EQ(openFiles(), before);
}

TEST(LtfsVolume, AddFailures)
{
    Vol v;
    Capture& log = v.tape.log;
    TempDir host;
    // A missing host file fails at the step that gets its information.
    EXPECT_FALSE(v.vol.addFile(host / "missing", "/"));
    EXPECT_TRUE(log.has("Could not get infos on file '" + (host / "missing") + "'", ZEL_LOG_SEV_ERROR));

    spit(host / "big", std::string(3000000, 'r'));
    // A ReadFile failure while reading the 3000000-byte file makes addFile fail.
    win::InjectFault("ReadFile", 1117, 1, 1);
    log.clear();
    EXPECT_FALSE(v.vol.addFile(host / "big", "/"));
    win::ClearFaults();
    EXPECT_TRUE(log.has("Error while reading file '" + (host / "big") + "'", ZEL_LOG_SEV_ERROR));
    // The failed file leaves no entry in the root.
    EXPECT_EQ(v.vol.getRootDir()->getEntry("big"), nullptr);
    // The failed file's bytes stay unused; the next file still round trips.
    ASSERT_TRUE(v.vol.addFile(host / "big", "/"));
    ASSERT_TRUE(v.vol.flush());
    TempDir out;
    // The retried add must restore byte for byte.
    ASSERT_TRUE(v.vol.restoreFile("big", out.path));
    EXPECT_EQ(slurp(out / "big"), slurp(host / "big"));
}

TEST(LtfsVolume, StreamsTravelWithTheFile)
{
    Vol v;
    TempDir host, out;
    spit(host / "s", "data with streams");
    // A user extended attribute is set on the host file. Added through the drive form of the path,
    // it becomes an alternate stream stored as one blob extent.
    ASSERT_EQ(setxattr((host / "s").c_str(), "user.note", "v", 1, 0), 0);
    ASSERT_TRUE(v.vol.addFile(winPath(host / "s"), "/"));
    auto* file = static_cast<Ltfs_File*>(v.vol.getRootDir()->getEntry("s"));
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->getAltExtentList().size(), 1u);
    const Ltfs_Extent* alt = file->getAltExtentList()[0];
    const Ltfs_Extent* data = file->getExtentList()[0];
    // Byte addresses are block * kBlock + offset, and the blob's end must equal the data's start.
    EXPECT_EQ(alt->mStartBlock * kBlock + alt->mByteOffset + alt->mByteCount,
              data->mStartBlock * kBlock + data->mByteOffset)
        << "data follow the blob";
    ASSERT_TRUE(v.vol.flush());
    ASSERT_TRUE(v.vol.restoreFile("s", winPath(out.path)));
    EXPECT_EQ(slurp(out / "s"), "data with streams");
    char value[8] = {};
    // The restored file has its extended attribute back: one byte, "v".
    EXPECT_EQ(getxattr((out / "s").c_str(), "user.note", value, sizeof value), 1);
    EXPECT_STREQ(value, "v");
}

TEST(LtfsVolume, UnreadableStreamsLeaveTheFileWithoutThem)
{
    Vol v;
    Capture& log = v.tape.log;
    TempDir host, out;
    spit(host / "s", "data kept without streams");
    ASSERT_EQ(setxattr((host / "s").c_str(), "user.a", "1", 1, 0), 0);
    ASSERT_EQ(setxattr((host / "s").c_str(), "user.b", "2", 1, 0), 0);
    // One read of the object's streams fails; which read it is depends on
    // the layer, so the failure moves along until the streams break.
    std::string dir;
    // Up to 16 tries, each into its own directory /tryN so names do not clash. skip moves the
    // failing BackupRead call one further on each try.
    for (int skip = 0; skip < 16 && dir.empty(); ++skip) {
        log.clear();
        std::string candidate = "/try" + std::to_string(skip);
        win::InjectFault("BackupRead", 5, static_cast<uint32_t>(skip), 1);
        bool added = v.vol.addFile(winPath(host / "s"), candidate);
        win::ClearFaults();
        // addFile must succeed whichever read fails: a stream failure costs the streams, not the
        // file.
        ASSERT_TRUE(added) << "skip " << skip;
        if (log.contains("Could not read alternate streams for file 's'! FamRetCode : '"))
            dir = candidate;
    }
    ASSERT_FALSE(dir.empty()) << "no failing read of the streams";
    auto* file = static_cast<Ltfs_File*>(v.vol.getDir(dir)->getEntry("s"));
    ASSERT_NE(file, nullptr);
    // The file keeps its data extent but has no alternate extent.
    EXPECT_TRUE(file->getAltExtentList().empty());
    ASSERT_EQ(file->getExtentList().size(), 1u);
    ASSERT_TRUE(v.vol.flush());
    log.clear();
    ASSERT_TRUE(v.vol.restoreFile(dir + "/s", out.path));
    EXPECT_EQ(slurp(out / "s"), "data kept without streams");
    EXPECT_TRUE(log.has("No alternate stream for this file stored in the LTFS Volume !",
                        ZEL_LOG_SEV_INFO));
}

TEST(LtfsVolume, AccessDeniedInAChild)
{
    // Three directories: the tape, the host with a file readable by root only (0600), and out,
    // mode 0755, which the child can read but not write.
    TempDir tape, host, out;
    spit(host / "secret", "root only");
    chmod((host / "secret").c_str(), 0600);
    chmod(out.path.c_str(), 0755);
    {
        Capture log;
        Ltfs_VirtualDevice dev(&log.logger, tape.path);
        Ltfs_Volume vol(&log.logger, &dev);
        ASSERT_TRUE(vol.format());
        ASSERT_TRUE(vol.addFile(host / "secret", "/"));
        ASSERT_TRUE(vol.flush());
    }
    // In the unprivileged child, format must fail because the tape is not writable, and load must
    // work. Restoring into root's out and adding the 0600 file must both fail with their messages.
    // Each step has its own exit code, so a failure shows which step it was.
    int status = asNobody([&] {
        Capture log;
        Ltfs_VirtualDevice dev(&log.logger, tape.path);
        Ltfs_Volume vol(&log.logger, &dev);
        if (vol.format() || !log.has("Device not writable !", ZEL_LOG_SEV_ERROR))
            return 1;
        if (!vol.load())
            return 2;
        if (vol.restoreFile("secret", out.path) || !log.has("Cannot open destination file"))
            return 3;
        if (vol.addFile(host / "secret", "/") ||
            !log.has("Could not open file '" + (host / "secret") + "'", ZEL_LOG_SEV_ERROR))
            return 4;
        return 0;
    });
    // 0 means every step behaved as expected; 100 would mean privileges could not be dropped.
    EXPECT_EQ(status, 0);
}

// ---- recovery after a failed or interrupted write -------------------------

namespace {

/* The block files of a tape: "part0/block5" -> bytes. */
using TapeFiles = std::map<std::string, std::string>;

// Maps names such as "part0/block5" to bytes for both partitions, including any entries that are
// not blocks, such as .tmp files.
TapeFiles readTape(const std::string& dir)
{
    TapeFiles files;
    for (const char* part : {"part0", "part1"})
        for (const auto& e : fs::directory_iterator(dir + "/" + part))
            files[std::string(part) + "/" + e.path().filename().string()] = slurp(e.path().string());
    return files;
}

/* Puts back a partition as it was in `saved`. */
void putBack(const std::string& dir, const TapeFiles& saved, const std::string& part)
{
    // Removes the partition directory and writes back only the saved entries whose name starts
    // with part + "/", e.g. "part0/".
    fs::remove_all(dir + "/" + part);
    fs::create_directory(dir + "/" + part);
    for (const auto& [name, data] : saved)
        if (name.compare(0, part.size() + 1, part + "/") == 0)
            spit(dir + "/" + name, data);
}

std::string blockOf(const std::string& dir, int part, int n)
{
    return dir + "/part" + std::to_string(part) + "/block" + std::to_string(n);
}

/* Highest block number of a partition. */
int lastBlock(const std::string& dir, int part)
{
    // Names containing a dot are skipped, so stray .tmp files do not count. A partition without
    // blocks gives -1.
    int top = -1;
    for (const auto& e : fs::directory_iterator(dir + "/part" + std::to_string(part))) {
        const std::string name = e.path().filename().string();
        if (name.compare(0, 5, "block") == 0 && name.find('.') == std::string::npos)
            top = std::max(top, std::stoi(name.substr(5)));
    }
    return top;
}

/* What the independent layout checker says of a tape: "" when it accepts it. */
std::string layoutProblem(const std::string& dir)
{
    // The checker script is found under ZEL_SRC. The child sends stdout and stderr to report and
    // runs the script with the system Python and -B. Exit status 126 means the redirection failed,
    // and 127 means exec failed.
    const char* src = std::getenv("ZEL_SRC");
    if (!src)
        return "ZEL_SRC is not set";
    TempDir out;
    const std::string report = out / "report";
    const std::string checker = std::string(src) + "/modules/LTFS/tests/tape_layout.py";
    pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(report.c_str(), "w", stdout) || !freopen(report.c_str(), "w", stderr))
            _exit(126);
        execl(ZEL_SYS_PYTHON, ZEL_SYS_PYTHON, "-B", checker.c_str(), dir.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (!zel::waitChild(pid, &status, zel::kChildSeconds))
        return "the layout checker did not end";
    // Exit status 0 means the checker accepts the tape.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return "";
    // The checker's last line names what it found wrong.
    std::string text = slurp(report);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    // A one-line report gives npos from rfind, and npos + 1 wraps to 0, so the whole text is
    // taken.
    return "layout checker: " + text.substr(text.rfind('\n') + 1);
}

bool restoresAs(Ltfs_Volume& vol, const std::string& path, const std::string& want)
{
    TempDir out;
    // Restores into a fresh directory and compares the file named after the last component of
    // path.
    return vol.restoreFile(path, out.path) && slurp(out / Ltfs_Utils::getFilename(path)) == want;
}

/* A tape written by two sessions, each flushed: a and b (b over three
 * blocks) in the first, generation 3; c in the second, generation 4. The
 * block files after the first session are kept. */
struct TwoSessions {
    TempDir host;
    Vol v;
    // b is 2.5 blocks long, so it spans three blocks. c is one block plus 3014 bytes, so it spans
    // two.
    std::string a = "first session, small", b = std::string(kBlock * 5 / 2, 'b'), c;
    TapeFiles first, last; // the tape after each session
    TwoSessions()
    {
        // Every 4099th byte of b gets a digit that depends on its position, so misplaced or
        // repeated blocks of b do not compare equal.
        for (size_t i = 0; i < b.size(); i += 4099)
            b[i] = static_cast<char>('0' + i % 43);
        c = std::string(kBlock + 3000, 'c') + "second session";
        spit(host / "a", a);
        spit(host / "b", b);
        spit(host / "c", c);
        EXPECT_TRUE(v.vol.addFile(host / "a", "/"));
        EXPECT_TRUE(v.vol.addFile(host / "b", "/"));
        EXPECT_TRUE(v.vol.flush());
        first = readTape(v.tape.dir.path);
        EXPECT_TRUE(v.vol.addFile(host / "c", "/"));
        EXPECT_TRUE(v.vol.flush());
        // Generation 4 is expected after the second flush.
        EXPECT_EQ(v.vol.getIndex()->getGenerationNumber(), 4u);
        last = readTape(v.tape.dir.path);
    }
    const std::string& dir() const { return v.tape.dir.path; }
};

/* Loads the tape in a new volume and checks what a recovery must give:
 * a and b whole, c whole or absent; then appends d, after which the tape is
 * consistent: it loads without a recovery and, with `layout`, the layout
 * checker accepts it. */
void checkRecovered(const std::string& dir, TwoSessions& t, bool withC, bool layout = true)
{
    {
        // The inner scope ends the first volume and device before the tape is loaded again from
        // scratch.
        Capture log;
        Ltfs_VirtualDevice dev(&log.logger, dir);
        Ltfs_Volume vol(&log.logger, &dev);
        ASSERT_TRUE(vol.load());
        EXPECT_TRUE(restoresAs(vol, "a", t.a));
        EXPECT_TRUE(restoresAs(vol, "b", t.b));
        if (withC) {
            EXPECT_TRUE(restoresAs(vol, "c", t.c));
        } else {
            EXPECT_EQ(vol.getRootDir()->getEntry("c"), nullptr);
        }
        // Adding d forces a new index on the recovered tape, and the second load must then find
        // nothing inconsistent.
        spit(t.host / "d", "appended after the recovery");
        ASSERT_TRUE(vol.addFile(t.host / "d", "/"));
        ASSERT_TRUE(vol.flush());
    }
    Capture log;
    Ltfs_VirtualDevice dev(&log.logger, dir);
    Ltfs_Volume vol(&log.logger, &dev);
    ASSERT_TRUE(vol.load());
    EXPECT_FALSE(log.contains("Inconsistent LTFS volume")) << "still inconsistent";
    EXPECT_TRUE(restoresAs(vol, "a", t.a));
    EXPECT_TRUE(restoresAs(vol, "b", t.b));
    EXPECT_TRUE(restoresAs(vol, "d", "appended after the recovery"));
    EXPECT_EQ(vol.getRootDir()->getEntry("c") != nullptr, withC);
    // No .tmp entry may be left anywhere on the tape.
    for (const auto& [name, data] : readTape(dir))
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name << " left behind";
    if (layout) {
        EXPECT_EQ(layoutProblem(dir), "");
    }
}

} // namespace

TEST(LtfsVolume, LoadTakesTheNewestCompleteIndex)
{
    // Tape states that a write stopped by a kill or a failure leaves (with
    // blocks whole or absent), and those that a writer creating a block
    // before writing it left: which index the load takes, and why.
    struct Case {
        const char* name;
        std::function<void(const std::string&)> damage; // on a copy of the tape
        unsigned generation; // the index taken
        const char* why;     // a line of the log
    };
    // Removes the count highest-numbered blocks of a partition one at a time, as lastBlock sees
    // them.
    const auto dropTail = [](const std::string& dir, int part, int count) {
        for (int i = 0; i < count; ++i)
            fs::remove(blockOf(dir, part, lastBlock(dir, part)));
    };
    TwoSessions t;
    // Each case gives a name, the damage, the generation the load must take, and a log line saying
    // why. Putting part0 back from the first session leaves partition a at generation 3 while b
    // ends with generation 4. Cutting b's tail as well shows the load falling back to generation
    // 3.
    const std::vector<Case> cases = {
        {"index partition from before the second session",
         [&](const std::string& dir) { putBack(dir, t.first, "part0"); }, 4,
         "Inconsistent LTFS volume: the index of partition a (generation 3) does not point at the "
         "last index of partition b (generation 4)"},
        {"index partition's index cut short",
         [&](const std::string& dir) {
             // Halves partition a's index at block 5, so a holds no whole index and b's generation
             // 4 is taken.
             const std::string index = slurp(blockOf(dir, 0, 5));
             spit(blockOf(dir, 0, 5), index.substr(0, index.size() / 2));
         },
         4, "Inconsistent LTFS volume: partition a holds no complete index"},
        {"index partition's index and marks removed",
         [&](const std::string& dir) { dropTail(dir, 0, 3); }, 4,
         "Inconsistent LTFS volume: partition a holds no complete index"},
        {"index partition's index without its mark",
         [&](const std::string& dir) { dropTail(dir, 0, 1); }, 4,
         "Inconsistent LTFS volume: partition a holds no complete index"},
        {"data partition's last index without its mark",
         [&](const std::string& dir) {
             // Dropping b's last block, the mark of the generation 4 index, leaves that index
             // without its mark.
             putBack(dir, t.first, "part0");
             dropTail(dir, 1, 1);
         },
         3, "Inconsistent LTFS volume: no complete index before the last file mark of partition b"},
        {"data partition's last index cut short",
         [&](const std::string& dir) {
             // Drops the mark as above and then cuts b's last index to 100 bytes.
             putBack(dir, t.first, "part0");
             dropTail(dir, 1, 1);
             const std::string last = blockOf(dir, 1, lastBlock(dir, 1));
             spit(last, slurp(last).substr(0, 100));
         },
         3, "Inconsistent LTFS volume: no complete index before the last file mark of partition b"},
        {"data and the mark in front of the next index",
         [&](const std::string& dir) {
             // Dropping two blocks leaves b ending with the second session's data and the mark
             // written in front of its index.
             putBack(dir, t.first, "part0");
             dropTail(dir, 1, 2);
         },
         3, "Inconsistent LTFS volume: no complete index before the last file mark of partition b"},
        {"data of the next session only",
         [&](const std::string& dir) {
             // Dropping three blocks leaves only c's data past generation 3's index, and the load
             // recovers generation 3 from b.
             putBack(dir, t.first, "part0");
             dropTail(dir, 1, 3);
         },
         3, "LTFS volume recovered: the index of generation 3 at b/"},
        {"an empty block where data were being written",
         [&](const std::string& dir) {
             // As in the previous case, but the last data block is emptied and so reads as a file
             // mark.
             putBack(dir, t.first, "part0");
             dropTail(dir, 1, 3);
             spit(blockOf(dir, 1, lastBlock(dir, 1)), "");
         },
         3, "Inconsistent LTFS volume: no complete index before the last file mark of partition b"},
        {"a data block cut short",
         [&](const std::string& dir) {
             // The last data block is cut to 10 bytes. With no mark following it, generation 3 is
             // still recovered.
             putBack(dir, t.first, "part0");
             dropTail(dir, 1, 3);
             const std::string last = blockOf(dir, 1, lastBlock(dir, 1));
             spit(last, slurp(last).substr(0, 10));
         },
         3, "LTFS volume recovered: the index of generation 3 at b/"},
        {"stray temporary blocks of a write stopped before its rename",
         [&](const std::string& dir) {
             // A .tmp beside b's next block holds the start of an index, and a stray .tmp sits in
             // partition a. Neither counts as a block.
             putBack(dir, t.first, "part0");
             dropTail(dir, 1, 2);
             const int next = lastBlock(dir, 1) + 1;
             spit(blockOf(dir, 1, next) + ".tmp", "<?xml version=\"1.0\"?><ltfsindex");
             spit(blockOf(dir, 0, 7) + ".tmp", "stray");
         },
         3, "LTFS volume recovered: the index of generation 3 at b/"},
        {"pointers that do not meet",
         [&](const std::string& dir) {
             // A 9 is put in front of the start block in partition a's pointer to b, so the
             // pointer misses b's last index. The load recovers generation 4 from b.
             std::string index = slurp(blockOf(dir, 0, 5));
             const std::string prev = "<previousgenerationlocation><partition>b</partition><startblock>";
             size_t at = index.find(prev);
             ASSERT_NE(at, std::string::npos);
             index.insert(at + prev.size(), "9");
             spit(blockOf(dir, 0, 5), index);
         },
         4, "LTFS volume recovered: the index of generation 4 at b/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir copy;
        const std::string& dir = copy.path;
        // Each case starts from a full copy of the tape after both sessions, so the damage never
        // reaches t.
        putBack(dir, t.last, "part0");
        putBack(dir, t.last, "part1");
        c.damage(dir);
        {
            Capture log;
            Ltfs_VirtualDevice dev(&log.logger, dir);
            Ltfs_Volume vol(&log.logger, &dev);
            ASSERT_TRUE(vol.load());
            EXPECT_TRUE(log.contains(c.why)) << c.why;
            EXPECT_TRUE(log.contains("LTFS volume recovered: the index of generation " +
                                     std::to_string(c.generation)));
            EXPECT_EQ(vol.getIndex()->getGenerationNumber(), c.generation);
            EXPECT_TRUE(vol.isModified()) << "a write-index makes the volume consistent again";
        }
        // c must survive only when generation 4 was taken.
        checkRecovered(dir, t, c.generation == 4);
    }
}

TEST(LtfsVolume, IndexPartitionNewerThanTheDataPartition)
{
    // Partition 1's index lost its file mark while partition 0 holds the
    // same generation whole: that copy is taken, and the mark that
    // partition 1 lacks is written before anything else goes there.
    Vol v;
    // Removes block 6 of b, its index's file mark. Partition a still holds generation 2 whole.
    fs::remove(v.block(1, 6));
    TempDir host;
    spit(host / "f", "after the missing mark");
    {
        Capture log;
        Ltfs_VirtualDevice dev(&log.logger, v.tape.dir.path);
        Ltfs_Volume vol(&log.logger, &dev);
        ASSERT_TRUE(vol.load());
        EXPECT_TRUE(log.contains("LTFS volume recovered: the index of generation 2 on partition a"));
        ASSERT_TRUE(vol.addFile(host / "f", "/"));
        ASSERT_TRUE(vol.flush());
    }
    // The flush writes the missing mark at block 6 first and only then the file at block 7, whose
    // last 22 bytes are f's content.
    EXPECT_EQ(slurp(v.block(1, 6)), "") << "the missing mark";
    EXPECT_EQ(slurp(v.block(1, 7)).substr(slurp(v.block(1, 7)).size() - 22), "after the missing mark");
    EXPECT_EQ(layoutProblem(v.tape.dir.path), "");
    Capture log;
    Ltfs_VirtualDevice dev(&log.logger, v.tape.dir.path);
    Ltfs_Volume vol(&log.logger, &dev);
    ASSERT_TRUE(vol.load());
    EXPECT_FALSE(log.contains("Inconsistent LTFS volume"));
    EXPECT_TRUE(restoresAs(vol, "f", "after the missing mark"));
}

TEST(LtfsVolume, ConsistentVolumeLoadsWithoutRecovery)
{
    TwoSessions t;
    Capture log;
    Ltfs_VirtualDevice dev(&log.logger, t.dir());
    Ltfs_Volume vol(&log.logger, &dev);
    ASSERT_TRUE(vol.load());
    EXPECT_FALSE(log.contains("Inconsistent LTFS volume"));
    EXPECT_FALSE(log.contains("recovered"));
    EXPECT_FALSE(vol.isModified());
    EXPECT_EQ(vol.getIndex()->getGenerationNumber(), 4u);
    // before is the tape's full content. A flush on an unchanged volume must leave every block as
    // it was, byte for byte.
    const TapeFiles before = readTape(t.dir());
    EXPECT_TRUE(vol.flush());
    EXPECT_EQ(readTape(t.dir()), before) << "a flush without changes wrote";
}

TEST(LtfsDevice, BlocksAreWholeOrAbsent)
{
    Tape t;
    t.seek(1, 0);
    const std::string full(kBlock, 'f');
    ASSERT_TRUE(t.dev.write(full.data(), kBlock));
    // A write that fails takes away what it began: no block, no temporary.
    struct Fault {
        const char* call;
        unsigned error;
    };
    // The injected failure hits the block write either at the write or at the rename of its
    // temporary file. Either way the failed write must leave neither the block nor its .tmp, and
    // the position stays at 1.
    for (const Fault& f : {Fault{"WriteFile", 112}, Fault{"MoveFileW", 5}}) {
        SCOPED_TRACE(f.call);
        win::InjectFault(f.call, f.error, 0, 1);
        EXPECT_FALSE(t.dev.write(full.data(), kBlock));
        win::ClearFaults();
        EXPECT_FALSE(exists(t.block(1, 1)));
        EXPECT_FALSE(exists(t.block(1, 1) + ".tmp"));
        EXPECT_EQ(t.dev.getPosition().getBlock(), 1u);
        // Bytes waiting in the buffer when their block fails stay there for
        // the next try.
        ASSERT_TRUE(t.dev.write("waiting", 7));
        win::InjectFault(f.call, f.error, 0, 1);
        // writeFM fails while the 7 bytes are still buffered, and the next writeFM(0) writes them
        // as block 1.
        EXPECT_FALSE(t.dev.writeFM(1));
        win::ClearFaults();
        EXPECT_FALSE(exists(t.block(1, 1)));
        EXPECT_FALSE(exists(t.block(1, 1) + ".tmp"));
        ASSERT_TRUE(t.dev.writeFM(0));
        EXPECT_EQ(slurp(t.block(1, 1)), "waiting");
        // Block 1 is removed and the position set back to 1 for the next call's case.
        fs::remove(t.block(1, 1));
        t.seek(1, 1);
    }

    // A temporary block left by a stopped write is no block to a reader and
    // is removed by the next write of that block.
    t.seek(1, 1);
    // Partition b then holds a full block at 0, a mark at 1, data at 2 and a mark at 3. Stray
    // temporaries are then placed at 4 and 9.
    ASSERT_TRUE(t.dev.writeFM(1));
    ASSERT_TRUE(t.dev.write("data", 4));
    ASSERT_TRUE(t.dev.writeFM(1));
    spit(t.block(1, 4) + ".tmp", "stray");
    spit(t.block(1, 9) + ".tmp", "stray");
    Ltfs_VirtualDevice other(&t.log.logger, t.dir.path);
    ASSERT_TRUE(other.open());
    Ltfs_TapePosition eod;
    // The new device ignores the .tmp entries: end of data is still 3, and fsf and bsf still stop
    // at block 2.
    ASSERT_TRUE(other.seekEOD(1, &eod));
    EXPECT_EQ(eod.getBlock(), 3u);
    ASSERT_TRUE(other.seek(Ltfs_TapePosition(nullptr, 1, 1)));
    EXPECT_TRUE(other.fsf(1));
    EXPECT_EQ(other.getPosition().getBlock(), 2u);
    ASSERT_TRUE(other.seek(Ltfs_TapePosition(nullptr, 1, 3)));
    EXPECT_TRUE(other.bsf(1));
    EXPECT_EQ(other.getPosition().getBlock(), 2u);
    ASSERT_TRUE(other.seek(Ltfs_TapePosition(nullptr, 1, 4)));
    // Writing block 4 replaces its stray temporary, and 9.tmp, past the end, is removed as well.
    ASSERT_TRUE(other.write("next", 4));
    ASSERT_TRUE(other.writeFM(0));
    EXPECT_EQ(slurp(t.block(1, 4)), "next");
    EXPECT_FALSE(exists(t.block(1, 4) + ".tmp"));
    EXPECT_FALSE(exists(t.block(1, 9) + ".tmp"));

    // Writing in front of the end removes the blocks behind, the highest
    // first: one that cannot be removed stops there, the blocks in front of
    // it still a run from block 0, and the write fails.
    for (int b = 5; b < 9; ++b) {
        // Blocks 5 to 8 each receive "more", so block 8 is the highest.
        ASSERT_TRUE(other.write("more", 4));
        ASSERT_TRUE(other.writeFM(0));
    }
    ASSERT_TRUE(exists(t.block(1, 8)));
    ASSERT_TRUE(other.seek(Ltfs_TapePosition(nullptr, 1, 2)));
    // A mark at block 2 must remove blocks 8 down to 3. DeleteFileW fails after two deletes have
    // gone through (8 and 7), so block 6 stays, blocks 0..6 remain one run, and writeFM reports
    // failure.
    win::InjectFault("DeleteFileW", 5, 2, 1);
    t.log.clear();
    EXPECT_FALSE(other.writeFM(1));
    win::ClearFaults();
    EXPECT_TRUE(t.log.contains("Could not remove block '" + t.block(1, 6) + "' behind the end of data"));
    for (int b = 0; b <= 6; ++b)
        EXPECT_TRUE(exists(t.block(1, b))) << b;
    EXPECT_FALSE(exists(t.block(1, 7)));
    EXPECT_FALSE(exists(t.block(1, 8)));
}

TEST(LtfsVolume, FailedWriteAtEachStepKeepsWhatWasSaved)
{
    // One failed call of the file access layer at every step of an append
    // and of the index write on both partitions. The process that met it
    // may try again and succeeds; another process loads what it left. (The
    // layout of such tapes is checked through the driver, with the layer's
    // faults armed from the environment.)
    struct Call {
        const char* name;
        unsigned error;
    };
    // The file access calls to fail in turn, each with the error code the test picks.
    const std::vector<Call> calls = {{"WriteFile", 112}, {"MoveFileW", 112}, {"CreateFileW", 112},
                                     {"DeleteFileW", 5}};
    TwoSessions t;
    spit(t.host / "e", std::string(kBlock + 77, 'e') + "the new file");
    const std::string e = slurp(t.host / "e");
    for (const Call& call : calls) {
        bool reachedEnd = false;
        // skip is the number of calls let through before the failing one. The loop ends once add
        // and flush both succeed, which happens at the latest when skip passes every call.
        for (uint32_t skip = 0; skip < 64 && !reachedEnd; ++skip) {
            SCOPED_TRACE(std::string(call.name) + " failing after " + std::to_string(skip));
            TempDir tape, left;
            // Each try starts from the tape as it was after the first session.
            putBack(tape.path, t.first, "part0");
            putBack(tape.path, t.first, "part1");
            bool added = false, flushed = false;
            {
                Capture log;
                Ltfs_VirtualDevice dev(&log.logger, tape.path);
                Ltfs_Volume vol(&log.logger, &dev);
                ASSERT_TRUE(vol.load());
                win::InjectFault(call.name, call.error, skip, 1);
                added = vol.addFile(t.host / "e", "/");
                flushed = added && vol.flush();
                win::ClearFaults();
                reachedEnd = added && flushed;
                // What the failed process leaves behind, for the load below.
                fs::copy(tape.path, left.path, fs::copy_options::recursive);
                if (added && !flushed) {
                    ASSERT_TRUE(vol.flush()) << "a second try of the same process";
                }
            }
            // Only when e was added does the retried flush have to leave a tape holding e and a.
            if (added) {
                Capture log;
                Ltfs_VirtualDevice dev(&log.logger, tape.path);
                Ltfs_Volume vol(&log.logger, &dev);
                ASSERT_TRUE(vol.load());
                EXPECT_FALSE(log.contains("Inconsistent LTFS volume"));
                EXPECT_TRUE(restoresAs(vol, "e", e));
                EXPECT_TRUE(restoresAs(vol, "a", t.a));
            }
            // The state the failure left, loaded by another process.
            Capture log;
            Ltfs_VirtualDevice dev(&log.logger, left.path);
            Ltfs_Volume vol(&log.logger, &dev);
            ASSERT_TRUE(vol.load());
            // Loaded elsewhere, the leftover tape either already holds e whole or must recover to
            // a and b without c. The layout check is skipped for it.
            if (vol.getRootDir()->getEntry("e")) {
                EXPECT_TRUE(restoresAs(vol, "e", e));
            } else {
                checkRecovered(left.path, t, false, false);
            }
        }
        // If the call failed at every step, the end would never be reached within 64 tries.
        EXPECT_TRUE(reachedEnd) << call.name << " fails at every step";
    }
}

// ---- flat functions -------------------------------------------------------

namespace {

// Holds a module context on a temporary tape directory, formatted at once. LtfsVolumeFormat prints
// "Will format volume" on stdout, which is captured and checked. The destructor closes the
// context.
struct Flat {
    TempDir dir;
    Capture log;
    ZelLtfsContext ctx = nullptr;
    Flat()
    {
        EXPECT_EQ(LtfsInitModule(&ctx, dir.path.c_str(), Capture::callback, &log), 0u);
        testing::internal::CaptureStdout();
        EXPECT_EQ(LtfsVolumeFormat(ctx), 0u);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Will format volume\n");
    }
    ~Flat() { LtfsCloseModule(&ctx); }
};

} // namespace

TEST(LtfsFlat, MissingHandlesAndArguments)
{
    // Per these checks, a null context gives 1 and a null required argument gives 2. A null handle
    // pointer for init or for label creation gives 9.
    EXPECT_EQ(LtfsVolumeFormat(nullptr), 1u);
    EXPECT_EQ(LtfsVolumeLoad(nullptr), 1u);
    EXPECT_EQ(LtfsVolumeWriteIndex(nullptr), 1u);
    EXPECT_EQ(LtfsVolumeCWD(nullptr, "/"), 1u);
    EXPECT_EQ(LtfsVolumeMkDir(nullptr, "/a", 1), 1u);
    EXPECT_EQ(LtfsVolumeWrite(nullptr, "x", 1, nullptr), 1u);
    EXPECT_EQ(LtfsVolumeWriteFileAttr(nullptr, nullptr, nullptr, nullptr), 1u);
    EXPECT_EQ(LtfsGetBlockSizeLTFSLabel(nullptr, nullptr), 1u);
    EXPECT_EQ(LtfsVolumeLabelLoad(nullptr, "x", 1), 1u);
    EXPECT_EQ(LtfsFreeData(nullptr, nullptr), 1u);
    EXPECT_EQ(LtfsInitModule(nullptr, "/tmp", nullptr, nullptr), 9u);
    ZelLtfsContext none = nullptr;
    EXPECT_EQ(LtfsInitModule(&none, nullptr, nullptr, nullptr), 2u);
    EXPECT_EQ(LtfsCreateLTFSLabel(nullptr, nullptr, nullptr, nullptr, 0, 0), 9u);
    EXPECT_EQ(LtfsCreateVolumeLabel(nullptr, nullptr, nullptr, nullptr, nullptr), 9u);

    Flat f;
    EXPECT_EQ(LtfsVolumeCWD(f.ctx, nullptr), 2u);
    EXPECT_EQ(LtfsVolumeMkDir(f.ctx, nullptr, 1), 2u);
    EXPECT_EQ(LtfsFreeData(f.ctx, nullptr), 2u);

    // Null handle pointers and pointers to null handles go to the close and delete functions. Six
    // calls print three Invalid Param lines, one per function.
    testing::internal::CaptureStderr();
    LtfsCloseModule(nullptr);
    LtfsDeleteLTFSLabel(nullptr);
    LtfsVolumeLabelDelete(nullptr);
    ZelLtfsContext emptyCtx = nullptr;
    Ltfs_Label* emptyLabel = nullptr;
    Ltfs_VolumeLabel* emptyVol1 = nullptr;
    LtfsCloseModule(&emptyCtx);
    LtfsDeleteLTFSLabel(&emptyLabel);
    LtfsVolumeLabelDelete(&emptyVol1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR LtfsCloseModule : Invalid Param !\n"
              "ERROR LtfsDeleteLTFSLabel : Invalid Param !\n"
              "ERROR LtfsVolumeLabelDelete : Invalid Param !\n");
}

TEST(LtfsFlat, InitFailsWithoutFileAccess)
{
    ZelLtfsContext ctx = nullptr;
    // With HeapCreate failing, LtfsInitModule returns 7, leaves ctx null and prints the FAM init
    // error.
    win::InjectFault("HeapCreate", 8, 0, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(LtfsInitModule(&ctx, "/tmp", nullptr, nullptr), 7u);
    std::string err = testing::internal::GetCapturedStderr();
    win::ClearFaults();
    EXPECT_EQ(ctx, nullptr);
    EXPECT_NE(err.find("\nERROR ZelLtfsInitModule : FAM Init Error\n"), std::string::npos) << err;
}

TEST(LtfsFlat, DirectoriesWritesAndFiles)
{
    Flat f;
    // Flag 2 is not recursive, so /x/y cannot be made without /x and the call gives 6. Flag 1
    // creates both.
    EXPECT_EQ(LtfsVolumeMkDir(f.ctx, "/x/y", 2), 6u) << "2 is not recursive";
    EXPECT_EQ(LtfsVolumeMkDir(f.ctx, "/x/y", 1), 0u);
    EXPECT_EQ(LtfsVolumeCWD(f.ctx, "/x/y"), 0u);
    EXPECT_EQ(LtfsVolumeCWD(f.ctx, "/nothere"), 6u);

    void* extent = nullptr;
    // A size of 0xffffffff gives 8 and leaves extent null. A CreateFileW failure gives 9.
    EXPECT_EQ(LtfsVolumeWrite(f.ctx, "x", 0xffffffffu, &extent), 8u);
    EXPECT_EQ(extent, nullptr);
    win::InjectFault("CreateFileW", 5, 0, -1);
    EXPECT_EQ(LtfsVolumeWrite(f.ctx, "abc", 3, &extent), 9u);
    win::ClearFaults();
    EXPECT_EQ(extent, nullptr);

    const std::string data = "written through the flat interface";
    ASSERT_EQ(LtfsVolumeWrite(f.ctx, data.data(), static_cast<uint32_t>(data.size()), &extent), 0u);
    ASSERT_NE(extent, nullptr);
    FamStat st = fileStat("flat.txt", data.size());
    // Given /x, flat.txt goes there even though the current directory is /x/y. bare.txt, given a
    // null directory, goes into the current one.
    ASSERT_EQ(LtfsVolumeWriteFileAttr(f.ctx, &st, "/x", &extent), 0u);
    EXPECT_EQ(extent, nullptr) << "the file owns the extent";
    FamStat bare = fileStat("bare.txt", 0);
    ASSERT_EQ(LtfsVolumeWriteFileAttr(f.ctx, &bare, nullptr, nullptr), 0u);
    auto* file = static_cast<Ltfs_File*>(f.ctx->getDir("/x/y")->getEntry("bare.txt"));
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->getExtentList().empty());
    // An extent that is not handed on is released by the caller.
    ASSERT_EQ(LtfsVolumeWrite(f.ctx, "tmp", 3, &extent), 0u);
    // LtfsFreeData releases the extent and nulls the caller's pointer.
    EXPECT_EQ(LtfsFreeData(f.ctx, &extent), 0u);
    EXPECT_EQ(extent, nullptr);
    ASSERT_EQ(LtfsVolumeWriteIndex(f.ctx), 0u);

    ZelLtfsContext second = nullptr;
    // A second context on the same directory loads the written index and restores flat.txt from
    // it.
    ASSERT_EQ(LtfsInitModule(&second, f.dir.path.c_str(), Capture::callback, &f.log), 0u);
    ASSERT_EQ(LtfsVolumeLoad(second), 0u);
    TempDir out;
    ASSERT_TRUE(second->restoreFile("/x/flat.txt", out.path));
    EXPECT_EQ(slurp(out / "flat.txt"), data);
    LtfsCloseModule(&second);
}

TEST(LtfsFlat, Labels)
{
    Ltfs_VolumeLabel* vol1 = nullptr;
    ASSERT_EQ(LtfsCreateVolumeLabel(&vol1, nullptr, nullptr, "ABC123L5", "OWNER"), 0u);
    const char* text = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(LtfsVolumeLabelSave(vol1, &text, &length), 0u);
    // The 80 characters hold ABC123 at offset 4, which reads back as the identifier, LTFS at 24,
    // OWNER at 37, and '4' as the last character.
    EXPECT_EQ(std::string(text, length), "VOL1ABC123L" + std::string(13, ' ') + "LTFS" +
                                             std::string(9, ' ') + "OWNER" +
                                             std::string(37, ' ') + "4");
    EXPECT_EQ(LtfsVolumeLabelSave(vol1, nullptr, &length), 2u);
    // A 79-byte text is refused with 9.
    EXPECT_EQ(LtfsVolumeLabelLoad(vol1, text, 79), 9u);
    // Null output pointers are accepted and simply ignored.
    EXPECT_EQ(LtfsVolumeLabelGetProperties(vol1, nullptr, nullptr), 0u);
    const char* id = nullptr;
    const char* owner = nullptr;
    EXPECT_EQ(LtfsVolumeLabelGetProperties(vol1, &id, &owner), 0u);
    EXPECT_STREQ(id, "ABC123");
    EXPECT_STREQ(owner, "OWNER");
    LtfsVolumeLabelDelete(&vol1);

    // An identifier without an owner sets neither.
    ASSERT_EQ(LtfsCreateVolumeLabel(&vol1, nullptr, nullptr, "ABC123L5", nullptr), 0u);
    ASSERT_EQ(LtfsVolumeLabelSave(vol1, &text, &length), 0u);
    ASSERT_EQ(length, 80u);
    // Offsets 4..9 and 37..50 stay blank.
    EXPECT_EQ(std::string(text + 4, 6), std::string(6, ' '));
    EXPECT_EQ(std::string(text + 37, 14), std::string(14, ' '));
    LtfsVolumeLabelDelete(&vol1);

    Ltfs_Label* label = nullptr;
    // before is in whole seconds and formatTime in microseconds, hence the division by 1000000.
    const uint64_t before = static_cast<uint64_t>(time(nullptr));
    ASSERT_EQ(LtfsCreateLTFSLabel(&label, nullptr, nullptr, "uuid-1", 0, 0), 0u);
    uint32_t version = 0, location = 9, ip = 9, dp = 9, bs = 0, comp = 0;
    const char* creator = nullptr;
    const char* uuid = nullptr;
    uint64_t formatTime = 0;
    ASSERT_EQ(LtfsGetPropertiesLTFSLabel(label, &version, &creator, &formatTime, &uuid, &location,
                                         &ip, &dp, &bs, &comp),
              0u);
    // When the environment variable is set, the version follows it, so 20501 is checked only when
    // it is unset.
    if (!getenv("ZEL_LTFS_VERSION")) {
        EXPECT_EQ(version, 20501u);
    }
    EXPECT_STREQ(creator, "ZEL LTFS 0.1 - windows - zel_ltfs");
    EXPECT_STREQ(uuid, "uuid-1");
    EXPECT_EQ(location, 0u);
    EXPECT_EQ(ip, 0u);
    // With 0 and 0: location 0, index partition 0, data partition 1, block size 524288 and
    // compression 1.
    EXPECT_EQ(dp, 1u);
    EXPECT_EQ(bs, 524288u);
    EXPECT_EQ(comp, 1u);
    EXPECT_GE(formatTime / 1000000, before);
    EXPECT_LE(formatTime / 1000000, static_cast<uint64_t>(time(nullptr)));
    // A null version pointer is refused with 2.
    EXPECT_EQ(LtfsGetPropertiesLTFSLabel(label, nullptr, &creator, &formatTime, &uuid, &location,
                                         &ip, &dp, &bs, &comp),
              2u);
    EXPECT_EQ(LtfsGetVolumeUUIDLTFSLabel(label, nullptr), 2u);
    LtfsDeleteLTFSLabel(&label);

    // Block size 4096 is kept, and the last argument 1 swaps the partitions: index 1, data 0.
    ASSERT_EQ(LtfsCreateLTFSLabel(&label, nullptr, nullptr, nullptr, 4096, 1), 0u);
    ASSERT_EQ(LtfsGetPartitionsLTFSLabel(label, &ip, &dp), 0u);
    EXPECT_EQ(ip, 1u);
    EXPECT_EQ(dp, 0u);
    ASSERT_EQ(LtfsGetBlockSizeLTFSLabel(label, &bs), 0u);
    EXPECT_EQ(bs, 4096u);
    LtfsDeleteLTFSLabel(&label);
}

/* An LTFS label through the flat functions: relocated, written through
 * output callbacks, read back into another label through input callbacks. */
struct XmlBytes {
    std::string data;
    size_t pos = 0;
    int closes = 0;
    // write appends each chunk and reports it all taken. read hands out at most len bytes from pos
    // and returns 0 once the data is used up. close counts its calls.
    static int write(void* ctx, const char* in, int len)
    {
        static_cast<XmlBytes*>(ctx)->data.append(in, static_cast<size_t>(len));
        return len;
    }
    static int read(void* ctx, char* out, int len)
    {
        auto* b = static_cast<XmlBytes*>(ctx);
        // n is the smaller of len and what remains; 100 bytes left with len 4096 gives 100.
        const size_t n = std::min(static_cast<size_t>(len), b->data.size() - b->pos);
        std::memcpy(out, b->data.data() + b->pos, n);
        b->pos += n;
        return static_cast<int>(n);
    }
    static int close(void* ctx)
    {
        ++static_cast<XmlBytes*>(ctx)->closes;
        return 0;
    }
};

TEST(LtfsFlat, LabelWrittenRelocatedAndReadBack)
{
    Ltfs_Label* label = nullptr;
    ASSERT_EQ(LtfsCreateLTFSLabel(&label, nullptr, nullptr, "uuid-2", 4096, 1), 0u);
    // Location 1 is written as partition letter b in the label's location element.
    ASSERT_EQ(LtfsSetLocationLTFSLabel(label, 1), 0u);
    XmlBytes doc;
    ASSERT_EQ(LtfsWriteLTFSLabel(label, &doc, XmlBytes::write, XmlBytes::close), 0u);
    // The writer closes its output once.
    EXPECT_EQ(doc.closes, 1);
    EXPECT_NE(doc.data.find("<volumeuuid>uuid-2</volumeuuid>"), std::string::npos) << doc.data;
    EXPECT_NE(doc.data.find("<location><partition>b</partition></location>"), std::string::npos) << doc.data;
    EXPECT_NE(doc.data.find("<partitions><index>b</index><data>a</data></partitions>"), std::string::npos)
        << doc.data;
    EXPECT_NE(doc.data.find("<blocksize>4096</blocksize>"), std::string::npos) << doc.data;
    uint32_t version = 0, location = 9, ip = 9, dp = 9, bs = 0, comp = 0;
    const char* creator = nullptr;
    const char* uuid = nullptr;
    uint64_t writtenTime = 0, formatTime = 0;
    ASSERT_EQ(LtfsGetPropertiesLTFSLabel(label, &version, &creator, &writtenTime, &uuid, &location, &ip, &dp,
                                         &bs, &comp),
              0u);
    LtfsDeleteLTFSLabel(&label);

    Ltfs_Label* back = nullptr;
    ASSERT_EQ(LtfsCreateLTFSLabel(&back, nullptr, nullptr, nullptr, 0, 0), 0u);
    // The read uses the same XmlBytes with pos still at 0, and its close brings closes to 2.
    ASSERT_EQ(LtfsReadLTFSLabel(back, &doc, XmlBytes::read, XmlBytes::close), 0u);
    EXPECT_EQ(doc.closes, 2);
    location = ip = dp = 9;
    bs = 0;
    ASSERT_EQ(LtfsGetPropertiesLTFSLabel(back, &version, &creator, &formatTime, &uuid, &location, &ip, &dp,
                                         &bs, &comp),
              0u);
    EXPECT_STREQ(uuid, "uuid-2");
    EXPECT_EQ(location, 1u);
    EXPECT_EQ(ip, 1u);
    EXPECT_EQ(dp, 0u);
    EXPECT_EQ(bs, 4096u);
    // The format time survives the round trip unchanged.
    EXPECT_EQ(formatTime, writtenTime);
    /* Relocated again and written: only the location changes. */
    ASSERT_EQ(LtfsSetLocationLTFSLabel(back, 0), 0u);
    XmlBytes again;
    ASSERT_EQ(LtfsWriteLTFSLabel(back, &again, XmlBytes::write, XmlBytes::close), 0u);
    std::string want = doc.data;
    const size_t at = want.find("<location><partition>b</partition>");
    ASSERT_NE(at, std::string::npos);
    // "<location><partition>" is 21 characters long, so at + 21 is the letter. With only that
    // letter changed to 'a', the new document must match byte for byte.
    want[at + 21] = 'a';
    EXPECT_EQ(again.data, want);
    LtfsDeleteLTFSLabel(&back);
}
