// The pull request's pure parts: a file name split into a restore target,
// the targets grouped by clip in byte order, and the lines UpdateFileStruct
// writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "detpullv2.h"
#include "provider_fixture.h"

using namespace Av::DETEx;

namespace {

struct SplitCase {
    const char* name;
    bool unc;
    const char* host;
    const char* directory;
    const char* file;
};

// A name is a restore target only when it starts with two backslashes; otherwise the call returns
// false and leaves the target alone. On success, FilePath is the whole name. HostName runs from
// the leading pair to the next backslash. FileDirectory is everything before the last backslash,
// and FileName everything after it. For "\\srv" the last backslash is the second one, so the
// directory is "\" and the file is "srv".
TEST(RestoreTarget, SplitTable)
{
    const SplitCase cases[] = {
        {"\\\\srv\\share\\dir\\clip.mxf", true, "srv", "\\\\srv\\share\\dir", "clip.mxf"},
        {"\\\\srv\\media\\dir\\clip.mxf", true, "srv", "\\\\srv\\media\\dir", "clip.mxf"},
        // The last backslash is the second one: the name is the host.
        {"\\\\srv", true, "srv", "\\", "srv"},
        {"\\\\srv\\", true, "srv", "\\\\srv", ""},
        {"\\\\srv\\f", true, "srv", "\\\\srv", "f"},
        {"\\\\", true, "", "\\", ""},
        {"\\\\\\x", true, "", "\\\\", "x"},
        {"\\\\h\xC3\xA9te\\d\\\xC3\xA9.mxf", true, "h\xC3\xA9te", "\\\\h\xC3\xA9te\\d", "\xC3\xA9.mxf"},
        {"C:\\media\\clip.mxf", false, "", "", ""},
        {"\\srv\\share\\clip.mxf", false, "", "", ""},
        {"//srv/share/clip.mxf", false, "", "", ""},
        {"\\", false, "", "", ""},
        {"", false, "", "", ""},
    };
    for (const SplitCase& c : cases) {
        RestoreFile t;
        // Preset so a failed split can be seen to leave it unchanged.
        t.HostName = "unchanged";
        ASSERT_EQ(SplitRestoreTarget(c.name, t), c.unc) << c.name;
        if (!c.unc) {
            EXPECT_EQ(t.HostName, "unchanged") << c.name;
            continue;
        }
        EXPECT_EQ(t.FilePath, c.name);
        EXPECT_EQ(t.HostName, c.host) << c.name;
        EXPECT_EQ(t.FileDirectory, c.directory) << c.name;
        EXPECT_EQ(t.FileName, c.file) << c.name;
    }
}

// Segments are default-constructed; only their count is set here.
FileEntry file(const char* clip, const char* id, const char* name, int segments = 0)
{
    FileEntry f;
    f.ClipID = clip;
    f.ID = id;
    f.Filename = name;
    f.Segments.resize(static_cast<size_t>(segments));
    return f;
}

// BuildClipFiles returns -1 when every name splits. Keys are clip ids in bytewise order, and each
// list keeps document order. FileIndex is the entry's position in files. SegmentFileIndex is that
// same position when the entry has segments, and -1 otherwise.
TEST(ClipMap, KeysInByteOrderTargetsInDocumentOrder)
{
    const std::vector<FileEntry> files = {
        file("B", "b1", "\\\\s\\d\\b1.mxf", 2), file("A", "a1", "\\\\s\\d\\a1.mxf"), file("B", "b2", "\\\\t\\b2.mxf"),
        file("a", "x", "\\\\s\\x"), file("\xC3\xA9", "e", "\\\\s\\e"), file("z", "z", "\\\\s\\z"),
        file("", "empty", "\\\\s\\empty"), file("AB", "ab", "\\\\s\\ab"),
    };
    ClipFileMap clips;
    EXPECT_EQ(BuildClipFiles(files, clips), -1);
    std::vector<std::string> keys;
    for (const auto& c : clips)
        keys.push_back(c.first);
    // Upper case before lower case, bytes above 0x7F after every ASCII one.
    EXPECT_EQ(keys, (std::vector<std::string>{"", "A", "AB", "B", "a", "z", "\xC3\xA9"}));
    const std::vector<RestoreFile>& b = clips["B"];
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].MobId, "b1");
    EXPECT_EQ(b[0].FileIndex, 0);
    EXPECT_EQ(b[0].SegmentFileIndex, 0) << "ranges: the entry's own index";
    EXPECT_EQ(b[1].MobId, "b2");
    EXPECT_EQ(b[1].FileIndex, 2);
    EXPECT_EQ(b[1].SegmentFileIndex, -1) << "no range: whole file";
    // The host comes from splitting that entry's own name.
    EXPECT_EQ(b[1].HostName, "t");
    EXPECT_EQ(clips["A"][0].FileIndex, 1);
}

TEST(ClipMap, ComparatorIsBytewise)
{
    BytewiseLess less;
    // Bytes compare as unsigned: 0x80 sorts after 'z' and 0xFF after 0x7F, and upper case comes
    // before lower case as in ASCII.
    EXPECT_TRUE(less("", "\x01"));
    EXPECT_FALSE(less("", ""));
    EXPECT_TRUE(less("Z", "a"));
    EXPECT_TRUE(less("z", "\x80"));
    EXPECT_TRUE(less("a", "a\x00b"));
    // The whole length counts, so a zero byte does not end the comparison.
    EXPECT_TRUE(less(std::string("a\x00", 2), std::string("a\x01", 2)));
    EXPECT_FALSE(less("b", "a"));
    EXPECT_FALSE(less("\xFF", "\x7F"));
}

TEST(ClipMap, FirstNameNotUncStopsAndKeepsEarlierTargets)
{
    const std::vector<FileEntry> files = {file("A", "1", "\\\\s\\1"), file("B", "2", "C:\\media\\clip.mxf"),
                                          file("C", "3", "\\\\s\\3")};
    ClipFileMap clips;
    // The first name that is not UNC stops the build, and its index is returned. The clip before
    // it stays; the one after is never added.
    EXPECT_EQ(BuildClipFiles(files, clips), 1);
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips.begin()->first, "A");
}

// No hive is written, so each request first logs its registry failure to the fallback file.
class PullFiles : public iptest::Scratch {};

TEST_F(PullFiles, UpdateFileStructLinesAndResults)
{
    {
        DETPullV2 r;
        // With no files it still succeeds, and it logs zero counts.
        EXPECT_EQ(r.UpdateFileStruct(), 0u) << "no file at all";
        r.Request().Files = {file("B", "1", "\\\\s\\1"), file("A", "2", "\\\\s\\2"), file("B", "3", "\\\\s\\3")};
        // A second request takes the same three entries; r itself is not updated again.
        DETPullV2 three;
        three.Request().Files = r.Request().Files;
        EXPECT_EQ(three.UpdateFileStruct(), 0u);
        // Clips A and B: the two B entries share one key.
        EXPECT_EQ(three.ClipFiles().size(), 2u);
    }
    {
        DETPullV2 r;
        r.Request().Files = {file("A", "2", "\\\\s\\2"), file("B", "1", "C:\\media\\clip.mxf")};
        // A non-UNC name fails the update with keVendorFailedToStart; the A clip built before it
        // remains.
        EXPECT_EQ(r.UpdateFileStruct(), static_cast<uint32_t>(keVendorFailedToStart));
        EXPECT_EQ(r.ClipFiles().size(), 1u);
    }
    const std::vector<std::string> log = iptest::lines(fallbackLog());
    std::vector<std::string> tails;
    for (const std::string& l : log) {
        // Cuts off the stamp, which ends at the first "] ".
        const size_t end = l.find("] ");
        const std::string tail = end == std::string::npos ? l : l.substr(end + 2);
        // Each request without a vendor directory says so first.
        if (tail.rfind("Unable to read registry", 0) != 0)
            tails.push_back(tail);
    }
    // Expected order: each request's file count, then either its clip count or, after a failure,
    // one error line naming the function and the file name.
    ASSERT_GE(tails.size(), 6u) << fallbackLog();
    EXPECT_EQ(tails[0], "0 Files found in the XML stream");
    EXPECT_EQ(tails[1], "0 Clip after factorization");
    EXPECT_EQ(tails[2], "3 Files found in the XML stream");
    EXPECT_EQ(tails[3], "2 Clip after factorization");
    EXPECT_EQ(tails[4], "2 Files found in the XML stream");
    EXPECT_NE(tails[5].find("Function: DETPullV2::UpdateFileStruct"), std::string::npos) << tails[5];
    EXPECT_NE(tails[5].find("Unable to extract serveur name because C:\\media\\clip.mxf is not a UNC Path "),
              std::string::npos)
        << tails[5];
    EXPECT_EQ(tails.size(), 6u) << "no factorization line after a failure";
}

TEST(PullStatus, SetFileStatusCopiesTheOutcomeToEveryRange)
{
    DETPullV2 r;
    r.Request().Files = {file("A", "1", "\\\\s\\1", 3), file("A", "2", "\\\\s\\2", 1)};
    for (auto& s : r.Request().Files[0].Segments)
        s.Status = 7;
    // Each range of the chosen entry takes the status, and the call returns 1.
    EXPECT_EQ(r.SetFileStatus(0, 1), 1);
    for (const auto& s : r.Request().Files[0].Segments)
        EXPECT_EQ(s.Status, 1);
    EXPECT_EQ(r.Request().Files[1].Segments[0].Status, 0) << "another entry untouched";
    // A status of -1 is stored as 0 in every range.
    EXPECT_EQ(r.SetFileStatus(0, -1), 1);
    for (const auto& s : r.Request().Files[0].Segments)
        EXPECT_EQ(s.Status, 0);
    EXPECT_EQ(r.SetFileStatus(9, 1), 1) << "an index past the files changes nothing";
}

TEST(PullJob, WithoutAJob)
{
    DETPullV2 r;
    int64_t node = 5;
    // Without a dispatcher UpdateJob returns 0 and leaves the node alone; CancelZELJob also
    // returns 0.
    EXPECT_EQ(r.UpdateJob(&node), 0u);
    EXPECT_EQ(node, 5) << "the node is written only when the status was read";
    EXPECT_EQ(r.CancelZELJob(), 0u);
    r.Request().HasDispatcher = 1;
    r.total = 9;
    // With HasDispatcher set but no job, the update returns 128 and resets total to 0.
    EXPECT_EQ(r.UpdateJob(&node), 128u);
    EXPECT_EQ(r.total, 0);
    EXPECT_EQ(node, 5);
}

} // namespace
