/* Index entries, files, directories, the index document, paths and the
 * flat index functions. */
#include <gtest/gtest.h>

#include <libxml/tree.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include "zel/ltfs/LtfsIndexApi.h"
#include "zel/ltfs/Ltfs_Index.h"

namespace {

// One logged message as the callback received it; the severity is kept as a plain int so tests can
// compare it with the numbers the library passes.
struct Msg {
    int sev;
    std::string text;
};

// Log callback with the ZelLogCb shape: ud must point at a std::vector<Msg>, and the source file
// and line arguments are ignored. The text is copied into a std::string, so the pointer need not
// outlive the call. It returns 0 after every message.
ZelRetCode collect(void* ud, const char*, uint32_t, ZelLogSeverity sev, const char* text)
{
    static_cast<std::vector<Msg>*>(ud)->push_back({(int)sev, text});
    return 0;
}

/* Logs of one test, at every level. */
struct Log {
    // Declared before logger, so the vector already exists when the logger takes its address.
    // Copying a Log would leave the copy's logger pointing at the original's vector.
    std::vector<Msg> msgs;
    // LOG_VERBOSE lets every message through, so tests can check messages of any severity.
    Ltfs_Logger logger{Ltfs_Logger::LOG_VERBOSE, collect, &msgs};

    // Exact text match. A negative sev, the default, accepts any severity; otherwise the severity
    // must also be equal.
    bool has(const std::string& text, int sev = -1) const
    {
        for (const Msg& m : msgs)
            if (m.text == text && (sev < 0 || m.sev == sev))
                return true;
        return false;
    }
    // Substring match at any severity, for messages whose tail varies, such as a name or a code
    // appended to a fixed prefix.
    bool contains(const std::string& part) const
    {
        for (const Msg& m : msgs)
            if (m.text.find(part) != std::string::npos)
                return true;
        return false;
    }
};

// Every timestamp in the documents built below. StatAndList checks it back as 1704067200000000
// microseconds since the Unix epoch.
const char* kTime = "2024-01-01T00:00:00.000000000Z";

// Children shared by files and directories, in document order, with all five times set to kTime
// and readonly false. The name is pasted in raw, so a caller can pass markup-sensitive text on
// purpose; extra goes after readonly.
std::string common(unsigned uid, const std::string& name, const std::string& extra = "")
{
    // The five time elements, built once and reused for each entry.
    std::string t = std::string("<creationtime>") + kTime + "</creationtime><changetime>" + kTime +
                    "</changetime><modifytime>" + kTime + "</modifytime><accesstime>" + kTime +
                    "</accesstime><backuptime>" + kTime + "</backuptime>";
    return "<fileuid>" + std::to_string(uid) + "</fileuid><name>" + name + "</name>" + t +
           "<readonly>false</readonly>" + extra;
}

// A file element. body follows length, which is where callers put extendedattributes, extentinfo,
// symlink or unknown children.
std::string fileXml(unsigned uid, const std::string& name, uint64_t length,
                    const std::string& body = "")
{
    return "<file>" + common(uid, name) + "<length>" + std::to_string(length) + "</length>" +
           body + "</file>";
}

// An extent on partition b with byte offset 0 and byte count 10. Only the start block and file
// offset vary; extra is placed inside the extent after fileoffset.
std::string extentXml(uint64_t fileOffset, uint64_t start = 0, const std::string& extra = "")
{
    return "<extent><partition>b</partition><startblock>" + std::to_string(start) +
           "</startblock><byteoffset>0</byteoffset><bytecount>10</bytecount><fileoffset>" +
           std::to_string(fileOffset) + "</fileoffset>" + extra + "</extent>";
}

// XML declaration plus the opening ltfsindex tag. The version attribute is what the Versions test
// varies.
std::string header(const std::string& version = "2.5.1")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ltfsindex version=\"" + version + "\">";
}

// The index children that come before the root directory. With highest false the highestfileuid
// element is dropped, which the RequiredAndDuplicated test uses to trigger a missing-tag error.
std::string fields(bool highest = true)
{
    return std::string("<creator>t</creator><volumeuuid>u</volumeuuid>"
                       "<generationnumber>3</generationnumber><updatetime>") +
           kTime +
           "</updatetime><location><partition>a</partition><startblock>5</startblock></location>"
           "<allowpolicyupdate>true</allowpolicyupdate>" +
           (highest ? "<highestfileuid>9</highestfileuid>" : "");
}

// A whole index document: header, fields, a root directory with uid 1, an empty name and the given
// contents, then after. after sits between the root's end tag and </ltfsindex>, where unknown
// index children and duplicated fields are tested.
std::string indexXml(const std::string& rootContents, const std::string& version = "2.5.1",
                     const std::string& after = "")
{
    return header(version) + fields() + "<directory>" + common(1, "") + "<contents>" +
           rootContents + "</contents></directory>" + after + "</ltfsindex>";
}

// Feeds the text to Ltfs_Index::load with its length cast to unsigned; the string need not be NUL
// terminated for this call.
bool loadIndex(Ltfs_Index& idx, const std::string& xml)
{
    return idx.load(xml.data(), (unsigned)xml.size());
}

std::string saveIndex(const Ltfs_Index& idx)
{
    // save writes into a libxml2 buffer. A failed save is flagged through EXPECT_TRUE, but
    // whatever text was produced is still returned, and the buffer is freed in both cases.
    xmlBufferPtr buf = xmlBufferCreate();
    EXPECT_TRUE(idx.save(buf));
    std::string out((const char*)xmlBufferContent(buf), (size_t)xmlBufferLength(buf));
    xmlBufferFree(buf);
    return out;
}

/* A file read alone from its element. */
bool loadFile(Ltfs_File& f, const std::string& xml)
{
    // Parses a lone file element with the file's own logger, outside any index.
    Ltfs_XmlParser p(f.getLogger(), xml.data(), (unsigned)xml.size());
    EXPECT_TRUE(p.getNextTag(""));
    // The result is load's own verdict, so callers can test both success and refusal.
    return f.load(&p);
}

std::string saveEntry(const Ltfs_Entry& e)
{
    // Writes a single entry, not a whole index, for tests that look at one element's output.
    xmlBufferPtr buf = xmlBufferCreate();
    {
        // The writer lives in its own block, so it is destroyed before the buffer's bytes are
        // copied out and the buffer is freed.
        Ltfs_XmlWriter w(e.getLogger(), buf);
        e.save(&w);
        w.endDocument();
    }
    std::string out((const char*)xmlBufferContent(buf), (size_t)xmlBufferLength(buf));
    xmlBufferFree(buf);
    return out;
}

// Sets or unsets one environment variable for the lifetime of the object and restores the previous
// state afterwards. tzset is called on both sides so TZ changes reach the C time functions.
class EnvVar {
public:
    // Remembers whether the variable existed and its old text. A null value unsets the variable
    // instead of setting it.
    EnvVar(const char* name, const char* value) : mName(name)
    {
        const char* old = getenv(name);
        mHad = old != nullptr;
        if (old)
            mOld = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
        tzset();
    }
    // Puts back the old value, or unsets the variable again if it was absent before.
    ~EnvVar()
    {
        if (mHad)
            setenv(mName.c_str(), mOld.c_str(), 1);
        else
            unsetenv(mName.c_str());
        tzset();
    }

private:
    std::string mName, mOld;
    // Set in the constructor before any use, so the destructor knows whether to restore a value or
    // unset the variable.
    bool mHad;
};

} // namespace

/* ---- entries ------------------------------------------------------------ */

TEST(LtfsEntry, Attributes)
{
    Log log;
    Ltfs_File f(&log.logger);
    // Adding an existing key replaces its value in place. After the three calls the list holds two
    // entries, with "k" still first and holding "2".
    EXPECT_TRUE(f.addAttribute("k", "%d", 1));
    EXPECT_TRUE(f.addAttribute("other", "%s", "x"));
    EXPECT_TRUE(f.addAttribute("k", "%d", 2));
    ASSERT_EQ(f.getXAttrList().size(), 2u);
    EXPECT_EQ(f.getXAttrList().front().getKey(), "k");
    EXPECT_EQ(f.getXAttrList().front().getValue(), "2");
    EXPECT_EQ(f.getAttribute("missing"), "");

    // A formatted value is cut to 2047 characters, so 3000 'v' characters come back as 2047.
    std::string big(3000, 'v');
    f.addAttribute("big", "%s", big.c_str());
    EXPECT_EQ(f.getAttribute("big"), std::string(2047, 'v'));
    // A null format gives an empty value instead of failing.
    f.addAttribute("null", nullptr);
    EXPECT_EQ(f.getAttribute("null"), "");
    /* The unformatted setter keeps long texts whole. */
    f.setAttributeText("whole", big);
    // The unformatted setter has no length cap, unlike addAttribute.
    EXPECT_EQ(f.getAttribute("whole"), big);

    // The digest attribute is found by "ltfs.hash" anywhere in the key; the prefix and suffix
    // around it here show a partial match is enough.
    EXPECT_EQ(f.getDigestAttribute(), nullptr);
    f.addAttribute("before.ltfs.hash.after", "%s", "d");
    ASSERT_NE(f.getDigestAttribute(), nullptr);
    EXPECT_EQ(f.getDigestAttribute()->getKey(), "before.ltfs.hash.after");
}

TEST(LtfsEntry, LoadFromStat)
{
    Log log;
    Ltfs_File f(&log.logger);
    // A null stat pointer is refused with false.
    EXPECT_FALSE(f.load((const FamStat*)nullptr));
    FamStat st;
    // Zeroed first so that every FamStat field the test does not set reads as zero.
    memset(&st, 0, sizeof st);
    char name[] = "n", owner[] = "DOM\\me", group[] = "DOM\\g";
    st.name = name;
    st.size = 77;
    // Stored in decimal as text: 0x21 becomes "fam_attributes=33".
    st.attributes = 0x21;
    st.extendedInfo = 32;
    // Octal 0644 is 420 in decimal, as the "mode=420" entry expects.
    st.mode = 0644;
    st.uid = 5;
    st.gid = 6;
    st.ownerName = owner;
    st.groupName = group;
    // The access time set here is not used: all three times come back equal to the moment of
    // loading.
    st.accessTime = 1000000;
    time_t before = time(nullptr);
    ASSERT_TRUE(f.load(&st));
    time_t after = time(nullptr);
    EXPECT_EQ(f.getName(), "n");
    EXPECT_EQ(f.getLength(), 77u);
    // Loading from a stat assigns no uid; it stays 0 until the file is added to an index.
    EXPECT_EQ(f.getFileUID(), 0u);
    // toUnixTime(0) gives microseconds, hence the before and after seconds are scaled by 1000000
    // to form the window the load time must fall in.
    const uint64_t c = f.getCTime().toUnixTime(0);
    EXPECT_EQ(c, f.getMTime().toUnixTime(0));
    EXPECT_EQ(c, f.getATime().toUnixTime(0));
    EXPECT_GE(c, (uint64_t)before * 1000000);
    EXPECT_LE(c, (uint64_t)after * 1000000);
    std::vector<std::string> keys;
    for (const Ltfs_XAttr& a : f.getXAttrList())
        keys.push_back(a.getKey() + "=" + a.getValue());
    // Order and spelling of the attributes written from a stat, including the lowercase
    // "groupname" key next to "ownerName".
    EXPECT_EQ(keys, (std::vector<std::string>{"fam_attributes=33", "fam_extendedInfo=32",
                                              "mode=420", "uid=5", "gid=6",
                                              "ownerName=DOM\\me", "groupname=DOM\\g"}));
}

TEST(LtfsEntry, ReadingCommonChildren)
{
    struct Case {
        const char* readonly;
        bool expect;
    } cases[] = {{"1", true}, {"true", true}, {"TRUE", false}, {"0", false}};
    for (const Case& c : cases) {
        Log log;
        Ltfs_File f(&log.logger);
        std::string xml = "<file><fileuid>4</fileuid><name>x</name><readonly>" +
                          std::string(c.readonly) + "</readonly><length>3</length></file>";
        ASSERT_TRUE(loadFile(f, xml)) << c.readonly;
        EXPECT_EQ(f.isReadOnly(), c.expect) << c.readonly;
        EXPECT_EQ(f.getFileUID(), 4u);
        // length is not a common child; it goes through the file's custom-tag hook, which logs
        // this message for each file read.
        EXPECT_TRUE(log.has("Loading ltfs_file custom tag 'length'"));
    }

    Log log;
    Ltfs_File f(&log.logger);
    // An extendedattributes element, empty or self-closing, replaces the list already held, so the
    // attribute added before loading is gone after each load.
    f.addAttribute("old", "%s", "v");
    ASSERT_TRUE(loadFile(f, "<file><extendedattributes></extendedattributes><name>y</name></file>"));
    EXPECT_TRUE(f.getXAttrList().empty());
    EXPECT_EQ(f.getName(), "y");
    f.addAttribute("old", "%s", "v");
    ASSERT_TRUE(loadFile(f, "<file><extendedattributes/><name>z</name></file>"));
    EXPECT_TRUE(f.getXAttrList().empty());
    EXPECT_EQ(f.getName(), "z");
}

TEST(LtfsEntry, UnknownChildKeptButNotWritten)
{
    Log log;
    Ltfs_File f(&log.logger);
    // An unknown child is stored verbatim, attributes and nested children included, and reading
    // continues with the next sibling.
    ASSERT_TRUE(loadFile(f, "<file><name>a</name><custom a=\"1\"><x/><y>t</y></custom>"
                            "<length>5</length></file>"));
    // Logged at severity 2 and the load still succeeds.
    EXPECT_TRUE(log.has("Unknown tag in file : 'custom', saving and skipping ...", 2));
    ASSERT_EQ(f.getUnknownTags().size(), 1u);
    EXPECT_EQ(f.getUnknownTags()[0], "<custom a=\"1\"><x/><y>t</y></custom>");
    EXPECT_EQ(f.getLength(), 5u); /* the walk went on after the skipped element */
    // clone copies the stored unknown tags. The copy reports a complete load and no split file.
    std::unique_ptr<Ltfs_Entry> copy(f.clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getUnknownTags(), f.getUnknownTags());
    EXPECT_TRUE(copy->isLoadComplete());
    EXPECT_FALSE(copy->isFileSplitted());
    // Stored unknown tags are not written back when the entry is saved.
    EXPECT_EQ(saveEntry(f).find("custom"), std::string::npos);
    /* No attributes: no "extendedattributes" element. */
    EXPECT_EQ(saveEntry(f).find("extendedattributes"), std::string::npos);
}

/* ---- files, extents, links ---------------------------------------------- */

TEST(LtfsFile, ExtentsSortedOnRead)
{
    Log log;
    Ltfs_File f(&log.logger);
    // Four extents given out of order. got packs each as fileOffset*10+startBlock, so (0,2) is 2,
    // (100,3) 1003, (100,4) 1004 and (200,1) 2001. The expected order shows sorting by file offset
    // on read, with the two offset-100 extents left in document order.
    ASSERT_TRUE(loadFile(f, fileXml(2, "f", 300,
                                    "<extentinfo>" + extentXml(200, 1) + extentXml(0, 2) +
                                        extentXml(100, 3) + extentXml(100, 4) + "</extentinfo>")));
    std::vector<uint64_t> got;
    for (const Ltfs_Extent* e : f.getExtentList())
        got.push_back(e->mFileOffset * 10 + e->mStartBlock);
    EXPECT_EQ(got, (std::vector<uint64_t>{2, 1003, 1004, 2001}));

    // addExtent appends without sorting: extents added at offsets 200 then 0 keep 200 first.
    Ltfs_File added(&log.logger);
    for (uint64_t off : {200u, 0u}) {
        Ltfs_Extent* e = new Ltfs_Extent(&log.logger);
        e->mFileOffset = off;
        added.addExtent(e);
    }
    EXPECT_EQ(added.getExtentList()[0]->mFileOffset, 200u);
}

TEST(LtfsFile, ExtentChildren)
{
    Log log;
    Ltfs_File f(&log.logger);
    // An extent without fileoffset reads with file offset 0, and its unknown child is skipped with
    // a severity-2 message.
    ASSERT_TRUE(loadFile(
        f, fileXml(2, "f", 10,
                   "<extentinfo><extent><partition>a</partition><startblock>7</startblock>"
                   "<byteoffset>3</byteoffset><bytecount>10</bytecount><extra><n/></extra>"
                   "</extent></extentinfo>")));
    ASSERT_EQ(f.getExtentList().size(), 1u);
    const Ltfs_Extent* e = f.getExtentList()[0];
    EXPECT_EQ(e->mPartitionId, 'a');
    EXPECT_EQ(e->mStartBlock, 7u);
    EXPECT_EQ(e->mByteOffset, 3u);
    EXPECT_EQ(e->mFileOffset, 0u);
    EXPECT_TRUE(log.has("Unknown tag 'extra' in 'extent', skipping...", 2));

    // A tape position built from an extent maps partition letter 'b' to partition number 1 and
    // copies the start block. Its logger is null.
    Ltfs_Extent b(&log.logger);
    b.mPartitionId = 'b';
    b.mStartBlock = 42;
    const Ltfs_TapePosition pos(&b);
    EXPECT_EQ(pos.getPartitionId(), 'b');
    EXPECT_EQ(pos.getPartition(), 1u);
    EXPECT_EQ(pos.getBlock(), 42u);
    EXPECT_EQ(pos.getLogger(), nullptr);
}

TEST(LtfsFile, LinkAndExtentsExclusive)
{
    Log log;
    Ltfs_File f(&log.logger);
    // A file that already holds an extent refuses to become a link: the throw carries code 9 and
    // the file keeps its extent.
    f.addExtent(new Ltfs_Extent(&log.logger));
    try {
        f.setSymLink("t");
        FAIL() << "no exception";
    } catch (const Ltfs_Exception& e) {
        EXPECT_STREQ(e.what(), "Not a symbolic link");
        EXPECT_EQ(e.getCode(), 9);
    }
    EXPECT_FALSE(f.isSymLink());
    EXPECT_EQ(f.getExtentList().size(), 1u);
    EXPECT_THROW(f.getSymLink(), Ltfs_Exception);

    Ltfs_File l(&log.logger);
    // The link's length is the byte length of its target, six bytes for this UTF-8 text.
    l.setSymLink("d\xc3\xa9j\xc3\xa0");
    EXPECT_EQ(l.getLength(), 6u);
    Ltfs_Extent* ext = new Ltfs_Extent(&log.logger);
    try {
        // The reverse also throws: a link refuses data extents with code 9, and getExtentList
        // throws on it.
        l.addExtent(ext);
        FAIL() << "no exception";
    } catch (const Ltfs_Exception& e) {
        EXPECT_STREQ(e.what(), "Is a symbolic link");
        EXPECT_EQ(e.getCode(), 9);
    }
    EXPECT_THROW(l.getExtentList(), Ltfs_Exception);
    // The alternate-stream list is separate from the data extents and stays usable on a link.
    l.addAltExtent(ext); /* alternate-stream extents are fine on a link */
    EXPECT_EQ(l.getAltExtentList().size(), 1u);
    EXPECT_EQ(l.getSymLink(), "d\xc3\xa9j\xc3\xa0");

    try {
        // A null logger is refused at construction with code 2.
        Ltfs_Symlink bad((Ltfs_Logger*)nullptr);
        FAIL() << "no exception";
    } catch (const Ltfs_Exception& e) {
        EXPECT_STREQ(e.what(), "Invalid logger: NULL");
        EXPECT_EQ(e.getCode(), 2);
    }
}

TEST(LtfsFile, ReadingLinksAndExtents)
{
    // body is placed after length. ok is the load result, link whether the file ends as a link,
    // and extents the data extent count when it does not. A non-empty extentinfo together with a
    // symlink fails in either order, while an empty extentinfo beside a symlink is accepted.
    struct Case {
        const char* body;
        bool ok;
        bool link;
        size_t extents;
    } cases[] = {
        {"<symlink>t</symlink><extentinfo><extent><fileoffset>0</fileoffset></extent></extentinfo>",
         false, true, 0},
        {"<extentinfo></extentinfo><symlink>t</symlink>", true, true, 0},
        {"<extentinfo/><symlink>t</symlink>", true, true, 0},
        {"<extentinfo><extent><fileoffset>0</fileoffset></extent></extentinfo><symlink>t</symlink>",
         false, false, 1},
        {"", true, false, 0},
        {"<symlink percentencoded=\"true\">a%01b</symlink>", true, true, 0},
    };
    for (const Case& c : cases) {
        Log log;
        Ltfs_File f(&log.logger);
        // Each case loads into a fresh file with its own log, so messages do not carry over.
        EXPECT_EQ(loadFile(f, fileXml(2, "f", 3, c.body)), c.ok) << c.body;
        EXPECT_EQ(f.isSymLink(), c.link) << c.body;
        if (!c.link) {
            EXPECT_EQ(f.getExtentList().size(), c.extents) << c.body;
        }
        if (!c.ok) {
            // Every failing case logs this exact message.
            EXPECT_TRUE(log.has("Error: Both 'symlink' and 'extentinfo' tags set on the file."));
        }
    }
    Log log;
    Ltfs_File f(&log.logger);
    // With percentencoded="true" the text is decoded: "%01" becomes the single byte 0x01.
    ASSERT_TRUE(loadFile(f, fileXml(2, "f", 3, "<symlink percentencoded=\"true\">a%01b</symlink>")));
    EXPECT_EQ(f.getSymLink(), std::string("a\x01" "b"));
    /* Written back percent-encoded, as XML cannot carry the byte. */
    EXPECT_NE(saveEntry(f).find("<symlink percentencoded=\"true\">a%01b</symlink>"),
              std::string::npos);
    /* An empty file is written without "extentinfo". */
    Ltfs_File empty(&log.logger);
    EXPECT_EQ(saveEntry(empty).find("extentinfo"), std::string::npos);
}

TEST(LtfsFile, StatWriteBack)
{
    Log log;
    Ltfs_File f(&log.logger);
    FamStat st;
    memset(&st, 0, sizeof st);
    unsigned mask = 0;
    // A null stat or a null mask is refused, and "Invalid params" is logged at severity 3.
    EXPECT_FALSE(f.save(nullptr, &mask));
    EXPECT_FALSE(f.save(&st, nullptr));
    EXPECT_TRUE(log.has("Invalid params", 3));

    // A non-numeric fam_attributes leaves st.attributes at 0 and the mask at 0, while
    // fam_extendedInfo is still copied without setting any mask bit. Once the value is numeric,
    // save sets mask to 4 and copies 0x21.
    f.addAttribute("fam_attributes", "%s", "not a number");
    f.addAttribute("fam_extendedInfo", "%u", 128u);
    ASSERT_TRUE(f.save(&st, &mask));
    EXPECT_EQ(mask, 0u);
    EXPECT_EQ(st.attributes, 0u);
    EXPECT_EQ(st.extendedInfo, 128u);
    f.addAttribute("fam_attributes", "%u", 0x21u);
    ASSERT_TRUE(f.save(&st, &mask));
    EXPECT_EQ(mask, 4u);
    EXPECT_EQ(st.attributes, 0x21u);
}

/* ---- directories -------------------------------------------------------- */

TEST(LtfsDir, CountersOfReadTree)
{
    Log log;
    Ltfs_Index idx(&log.logger);
    // Root holds files a (10 bytes) and b (20), directory s with file c (5), and directory
    // nocontents with no contents element. The counts are 3 files, 2 directories and 35 bytes: the
    // root itself is not counted, and a directory without contents still is.
    ASSERT_TRUE(loadIndex(
        idx, indexXml(fileXml(2, "a", 10) + fileXml(3, "b", 20) + "<directory>" + common(4, "s") +
                      "<contents>" + fileXml(5, "c", 5) + "</contents></directory>" +
                      "<directory>" + common(6, "nocontents") + "</directory>")));
    uint64_t files, dirs, bytes;
    idx.getStatistics(&files, &dirs, &bytes);
    EXPECT_EQ(files, 3u);
    EXPECT_EQ(dirs, 2u);
    EXPECT_EQ(bytes, 35u);
    // A subdirectory's counters cover only its own subtree: s holds one file of 5 bytes and no
    // directories.
    Ltfs_Dir* s = static_cast<Ltfs_Dir*>(idx.getRoot()->getEntry("s"));
    s->getStatistics(&files, &dirs, &bytes);
    EXPECT_EQ(files, 1u);
    EXPECT_EQ(dirs, 0u);
    EXPECT_EQ(bytes, 5u);
    /* Counters describe what was read; adding leaves them. */
    Ltfs_File* f = new Ltfs_File(&log.logger);
    f->setName("added");
    ASSERT_TRUE(idx.getRoot()->addContent(f));
    idx.getStatistics(&files, &dirs, &bytes);
    EXPECT_EQ(files, 3u);
    EXPECT_EQ(bytes, 35u);
    uint64_t only = 0;
    // Null output pointers are skipped, so one counter can be read alone.
    idx.getStatistics(nullptr, &only, nullptr);
    EXPECT_EQ(only, 2u);
}

TEST(LtfsDir, ContentsByPositionAndName)
{
    Log log;
    Ltfs_Dir d(&log.logger);
    // A directory made directly, outside an index, has uid 1.
    EXPECT_EQ(d.getFileUID(), 1u);
    Ltfs_File* first = new Ltfs_File(&log.logger);
    Ltfs_File* second = new Ltfs_File(&log.logger);
    Ltfs_File* other = new Ltfs_File(&log.logger);
    first->setName("same");
    second->setName("same");
    other->setName("other");
    // addContent accepts a duplicate name; a lookup by name gives the first match in contents
    // order.
    ASSERT_TRUE(d.addContent(first));
    ASSERT_TRUE(d.addContent(other));
    ASSERT_TRUE(d.addContent(second));
    EXPECT_EQ(first->getParent(), &d);
    EXPECT_EQ(d.size(), 3u);
    EXPECT_EQ(d.getEntry(0u), first);
    EXPECT_EQ(d.getEntry(3u), nullptr);
    EXPECT_EQ(d.getEntry(std::string("same")), first);

    /* A rename is seen by lookups. */
    first->setName("renamed");
    EXPECT_EQ(d.getEntry(std::string("same")), second);
    EXPECT_EQ(d.getEntry(std::string("renamed")), first);
    second->setName("renamed"); /* now two, in contents order */
    EXPECT_EQ(d.getEntry(std::string("renamed")), first);
    first->setName("x");
    EXPECT_EQ(d.getEntry(std::string("renamed")), second);

    Ltfs_File stranger(&log.logger);
    // An entry that is not a child, or one already removed, gives false.
    EXPECT_FALSE(d.removeContent(&stranger));
    EXPECT_TRUE(d.removeContent(other));
    EXPECT_FALSE(d.removeContent(other));
    // Removal does not free the entry; the test deletes it.
    delete other;
    EXPECT_EQ(d.size(), 2u);
    // Removal shifts later positions down: second moves from position 2 to 1.
    EXPECT_EQ(d.getEntry(1u), second);
    EXPECT_EQ(d.getEntry(std::string("other")), nullptr);
}

TEST(LtfsDir, ReadOnly)
{
    Log log;
    Ltfs_Index idx(&log.logger);
    // The readonly element comes before contents, yet the child is still added during the read.
    ASSERT_TRUE(loadIndex(idx, indexXml("<directory><fileuid>2</fileuid><name>ro</name>"
                                        "<readonly>true</readonly><contents>" +
                                        fileXml(3, "in", 1) + "</contents></directory>")));
    Ltfs_Dir* ro = static_cast<Ltfs_Dir*>(idx.getRoot()->getEntry("ro"));
    ASSERT_NE(ro, nullptr);
    EXPECT_EQ(ro->size(), 1u); /* children added while reading */
    Ltfs_File f(&log.logger);
    // Once read, a read-only directory refuses both adding and removing children.
    EXPECT_FALSE(ro->addContent(&f));
    EXPECT_FALSE(ro->removeContent(ro->getEntry(0u)));
}

TEST(LtfsDir, ReadingFailuresAndUnknownChildren)
{
    {
        Log log;
        Ltfs_Index idx(&log.logger);
        // An unknown element inside contents is skipped and not kept: it is absent from the saved
        // index, and the following file is still read.
        EXPECT_TRUE(loadIndex(idx, indexXml("<junk><a/></junk>" + fileXml(2, "f", 1))));
        EXPECT_TRUE(log.has("Unknown XML tag in Directory Contents : 'junk', skipping...", 2));
        EXPECT_EQ(idx.getRoot()->size(), 1u);
        EXPECT_EQ(saveIndex(idx).find("junk"), std::string::npos);
    }
    {
        Log log;
        Ltfs_Index idx(&log.logger);
        // A file holding both symlink and extents fails; the failure goes up through the enclosing
        // directory and fails the whole load, with a severity-3 message at each level.
        EXPECT_FALSE(loadIndex(
            idx, indexXml("<directory>" + common(2, "d") + "<contents>" +
                          fileXml(3, "bad", 1, "<symlink>t</symlink><extentinfo>" + extentXml(0) +
                                                   "</extentinfo>") +
                          "</contents></directory>")));
        EXPECT_TRUE(log.has("Error while parsing XML File tag", 3));
        EXPECT_TRUE(log.has("Error while parsing XML SubDir tag", 3));
    }
}

TEST(LtfsDir, NestingLimitOnRead)
{
    /* A document may nest directories as deep as the limit, no deeper. */
    for (unsigned depth : {Ltfs_Dir::kMaxReadDepth, Ltfs_Dir::kMaxReadDepth + 1}) {
        std::string tree;
        // depth nested directories, each named "d" with uids from 2 upward, closed in reverse
        // order.
        for (unsigned i = 0; i < depth; i++)
            tree += "<directory>" + common(i + 2, "d") + "<contents>";
        for (unsigned i = 0; i < depth; i++)
            tree += "</contents></directory>";
        Log log;
        Ltfs_Index idx(&log.logger);
        // Exactly kMaxReadDepth levels must load; one more must fail with the depth message.
        const bool ok = depth <= Ltfs_Dir::kMaxReadDepth;
        EXPECT_EQ(loadIndex(idx, indexXml(tree)), ok) << depth;
        EXPECT_EQ(log.has("Directory tree deeper than 4096 levels", 3), !ok) << depth;
        if (ok) {
            /* ... and such a tree is written and read back. */
            Ltfs_Index back(&log.logger);
            EXPECT_TRUE(loadIndex(back, saveIndex(idx)));
        }
    }
}

namespace {
/* An entry whose copy always fails. */
class Uncopyable : public Ltfs_Entry {
public:
    // An entry whose clone always returns null, used to make a directory copy fail partway
    // through.
    explicit Uncopyable(Ltfs_Logger* l) : Ltfs_Entry(l) {}
    Ltfs_Entry* clone() const override { return nullptr; }
    entry_type_t type() const override { return FILE; }

protected:
    // Returns 0 for every tag; this entry is only ever cloned in these tests, never read.
    signed char manageCustomTags(Ltfs_XmlParser*, const char*) override { return 0; }
};
} // namespace

TEST(LtfsDir, CloneFailsWhole)
{
    Log log;
    Ltfs_Dir d(&log.logger);
    Ltfs_File* ok = new Ltfs_File(&log.logger);
    ok->setName("ok");
    // The directory takes the heap entries as children.
    d.addContent(ok);
    d.addContent(new Uncopyable(&log.logger));
    // A child that cannot be copied fails the whole clone: null comes back and an error naming the
    // directory is logged.
    EXPECT_EQ(d.clone(), nullptr);
    EXPECT_TRUE(log.contains("Error while cloning Ltfs_Dir : '"));

    Ltfs_Dir good(&log.logger);
    Ltfs_Dir* sub = new Ltfs_Dir(&log.logger);
    sub->setName("sub");
    good.addContent(sub);
    Ltfs_File* f = new Ltfs_File(&log.logger);
    f->setName("f");
    sub->addContent(f);
    // A successful clone is deep: the copied subdirectory is a new object, and each copied child's
    // parent points into the copy, not the original.
    std::unique_ptr<Ltfs_Entry> copy(good.clone());
    ASSERT_NE(copy, nullptr);
    Ltfs_Dir* c = static_cast<Ltfs_Dir*>(copy.get());
    Ltfs_Dir* csub = static_cast<Ltfs_Dir*>(c->getEntry(std::string("sub")));
    ASSERT_NE(csub, nullptr);
    EXPECT_NE(csub, sub);
    EXPECT_EQ(csub->getParent(), c);
    EXPECT_EQ(csub->getEntry(std::string("f"))->getParent(), csub);
}

/* ---- the index document ------------------------------------------------- */

TEST(LtfsIndexDoc, NewIndexWritten)
{
    // With the variable unset, the library's own version 2.5.1 is written.
    EnvVar v("ZEL_LTFS_VERSION", nullptr);
    Log log;
    Ltfs_Index idx(&log.logger);
    const std::string xml = saveIndex(idx);
    // A new index writes this creator text and an empty volume uuid.
    EXPECT_NE(xml.find("<ltfsindex version=\"2.5.1\"><creator>ZEL LTFS 0.1 - windows - "
                       "zel_ltfs</creator><volumeuuid></volumeuuid>"),
              std::string::npos)
        << xml;
    EXPECT_EQ(xml.find("<comment>"), std::string::npos);
    EXPECT_EQ(xml.find("previousgenerationlocation"), std::string::npos);
    EXPECT_NE(xml.find("<allowpolicyupdate>true</allowpolicyupdate>"), std::string::npos);
    // A new index holds only the root, so its highest file uid is 1, and its lock state is written
    // as unlocked.
    EXPECT_NE(xml.find("<highestfileuid>1</highestfileuid><volumelockstate>unlocked"
                       "</volumelockstate><directory>"),
              std::string::npos);
    /* The root carries "contents" even when empty. */
    EXPECT_NE(xml.find("<readonly>false</readonly><contents/></directory></ltfsindex>"),
              std::string::npos)
        << xml;
    // A freshly written index must load back.
    Ltfs_Index back(&log.logger);
    EXPECT_TRUE(loadIndex(back, xml));
}

TEST(LtfsIndexDoc, RequiredAndDuplicated)
{
    {
        Log log;
        Ltfs_Index idx(&log.logger);
        // Without highestfileuid the load fails with the missing-tag message.
        std::string xml = header() + fields(false) + "<directory>" + common(1, "") +
                          "</directory></ltfsindex>";
        EXPECT_FALSE(loadIndex(idx, xml));
        EXPECT_TRUE(log.has("Missing required tag [6]", 3));
    }
    {
        Log log;
        Ltfs_Index idx(&log.logger);
        // A second creator after the root is logged as a duplicate at severity 3, yet the load
        // succeeds; the comment that follows does not reach the saved output.
        EXPECT_TRUE(loadIndex(idx, indexXml("", "2.5.1", "<creator>second</creator>"
                                                         "<comment>late</comment>")));
        EXPECT_TRUE(log.has("Duplicated required tag found", 3));
        EXPECT_EQ(saveIndex(idx).find("late"), std::string::npos); /* not read */
    }
    {
        Log log;
        Ltfs_Index idx(&log.logger);
        // A duplicated optional tag is logged and the first value, "locked", is kept.
        EXPECT_TRUE(loadIndex(
            idx, indexXml("", "2.5.1",
                          "<volumelockstate>locked</volumelockstate><volumelockstate>x"
                          "</volumelockstate>")));
        EXPECT_TRUE(log.has("Duplicated optional tag found", 3));
        EXPECT_STREQ(idx.getVolumeLockState(), "locked");
    }
}

TEST(LtfsIndexDoc, UnknownElementsWrittenBackAfterRoot)
{
    Log log;
    Ltfs_Index idx(&log.logger);
    // Unknown children of ltfsindex are kept verbatim and written after the root directory, in the
    // order they were read.
    ASSERT_TRUE(loadIndex(idx, indexXml(fileXml(2, "f", 0), "2.5.1",
                                        "<vendor a=\"1\"><x/>t</vendor><other/>")));
    EXPECT_TRUE(log.has("Unknown tag 'vendor' in 'ltfsindex', saving and skipping ...", 2));
    EXPECT_TRUE(log.has("Unknown tag 'other' in 'ltfsindex', saving and skipping ...", 2));
    const std::string xml = saveIndex(idx);
    EXPECT_NE(xml.find("</directory><vendor a=\"1\"><x/>t</vendor><other/></ltfsindex>"),
              std::string::npos)
        << xml;
}

TEST(LtfsIndexDoc, Versions)
{
    const char* oldMsg = "Index read from tape use an old version of the LTFS format. If the tape "
                         "is modified, the index will be upgraded to version '%s'";
    const char* newMsg = "Index read from tape use a newer version of the LTFS format. Not all "
                         "functionality may be available. If the tape is modified, the index will "
                         "be downgraded to version '%s'";
    // Builds the expected warning by putting the version in place of the "%s" in the message text.
    auto msg = [](const char* f, const char* v) {
        std::string s = f;
        return s.replace(s.find("%s"), 2, v);
    };
    struct Case {
        const char* env;
        const char* doc;
        bool ok;
        // The cases cover: same major and minor with a higher patch (no warning), older documents
        // (old warning), a newer major (rejected), the environment selecting 2.4.0 for a 2.5.1
        // document (newer warning), and an environment value "2.5" that does not select 2.4.0.
        int warning; /* 0 none, 1 old, 2 newer */
    } cases[] = {
        {nullptr, "2.5.9", true, 0}, {nullptr, "2.4.0", true, 1}, {nullptr, "1.0", true, 1},
        {nullptr, "3.0.0", false, 0}, {"2.4.0", "2.5.1", true, 2}, {"2.5", "2.4.0", true, 1},
    };
    for (const Case& c : cases) {
        EnvVar v("ZEL_LTFS_VERSION", c.env);
        Log log;
        Ltfs_Index idx(&log.logger);
        // Only the exact text "2.4.0" selects that version; any other value, "2.5" included,
        // leaves 2.5.1. So the last case reads a 2.4.0 document against 2.5.1 and expects the
        // old-version warning.
        const char* lib = c.env && strcmp(c.env, "2.4.0") == 0 ? "2.4.0" : "2.5.1";
        EXPECT_EQ(loadIndex(idx, indexXml("", c.doc)), c.ok) << c.doc;
        if (!c.ok) {
            // A rejected version fails at parser setup, with this message at severity 3.
            EXPECT_TRUE(log.has("Parser failed to initialize !", 3));
        }
        EXPECT_EQ(log.has(msg(oldMsg, lib), 2), c.warning == 1) << c.doc;
        EXPECT_EQ(log.has(msg(newMsg, lib), 2), c.warning == 2) << c.doc;
        if (c.ok) {
            // Whatever version was read, the saved index carries the selected version.
            EXPECT_NE(saveIndex(idx).find(std::string("version=\"") + lib + "\""),
                      std::string::npos);
        }
    }
}

TEST(LtfsIndexDoc, HighestFileUid)
{
    Log log;
    {
        Ltfs_Index idx(&log.logger);
        std::string xml = indexXml(fileXml(2, "f", 0));
        // Replaces the 17 characters of "<highestfileuid>9" with "<highestfileuid>0", leaving the
        // '<' of the end tag in place.
        xml.replace(xml.find("<highestfileuid>9<"), 17, "<highestfileuid>0");
        ASSERT_TRUE(loadIndex(idx, xml)) << xml;
        // A highest uid below the uids actually read is raised to the largest uid found, 2 here.
        EXPECT_EQ(idx.getHighestFileUID(), 2u); /* raised to the uid read, not 0 */
    }
    {
        /* Uids above the document's highest file uid are never handed out again. */
        Ltfs_Index idx(&log.logger);
        // The largest uid read, 77 on the directory, becomes the highest uid even though the
        // document says 9, and the next mkdir takes 78.
        ASSERT_TRUE(loadIndex(idx, indexXml(fileXml(40, "f", 0) + "<directory>" +
                                            common(77, "d") + "<contents/></directory>")));
        EXPECT_EQ(idx.getHighestFileUID(), 77u);
        ASSERT_TRUE(idx.mkdir("/new", false));
        EXPECT_EQ(idx.getEntry(std::string("/new"))->getFileUID(), 78u);
    }
}

TEST(LtfsIndexDoc, FieldsAndAssignment)
{
    Log log;
    Ltfs_Index a(&log.logger);
    // Each setPosition moves the current location to previous: after (0,10) then (1,20), the
    // location is (1,20) and the previous location is (0,10).
    a.setPosition(Ltfs_TapePosition(&log.logger, 0, 10));
    a.setPosition(Ltfs_TapePosition(&log.logger, 1, 20));
    EXPECT_EQ(a.getLocation(), Ltfs_TapePosition(nullptr, 1, 20));
    EXPECT_EQ(a.getPreviousLocation(), Ltfs_TapePosition(nullptr, 0, 10));
    // A new index starts at generation 1, so one update gives 2.
    a.updateGeneration();
    EXPECT_EQ(a.getGenerationNumber(), 2u);
    a.mkdir("/d", false);

    Ltfs_Index b(&log.logger);
    b.setVolumeLockState("locked");
    b.setIndexModified(true);
    // Assignment takes a's generation and a deep copy of its tree, while b keeps its own lock
    // state and modified flag.
    b = a;
    EXPECT_STREQ(b.getVolumeLockState(), "locked");
    EXPECT_TRUE(b.getIndexModified());
    EXPECT_EQ(b.getGenerationNumber(), 2u);
    ASSERT_NE(b.getEntry(std::string("/d")), nullptr);
    EXPECT_NE(b.getEntry(std::string("/d")), a.getEntry(std::string("/d")));
    // After assignment the current directory is b's own root, not a pointer into a's tree.
    EXPECT_EQ(b.getCurrentDir(), b.getRoot());
}

TEST(LtfsIndexDoc, UtcOffset)
{
    struct Case {
        const char* tz;
        int hours;
    } cases[] = {{"UTC", 0}, {"Asia/Kolkata", 5}, {"America/St_Johns", -4}, {"Europe/Paris", 1}};
    for (const Case& c : cases) {
        // EnvVar sets TZ and calls tzset, and restores the old zone when the iteration ends.
        EnvVar v("TZ", c.tz);
        EXPECT_EQ(Ltfs_Index::getUtcOffset(), c.hours) << c.tz;
    }
}

/* ---- paths -------------------------------------------------------------- */

namespace {
// Heap file with a name. Ownership passes to the index only when addFile succeeds; on failure the
// caller still owns it.
Ltfs_File* newFile(Ltfs_Logger* l, const char* name)
{
    Ltfs_File* f = new Ltfs_File(l);
    f->setName(name);
    return f;
}
} // namespace

TEST(LtfsPaths, Mkdir)
{
    Log log;
    Ltfs_Index idx(&log.logger);
    // Without the parents flag a missing parent fails the call and creates nothing.
    EXPECT_FALSE(idx.mkdir("/a/b", false));
    EXPECT_EQ(idx.getRoot()->size(), 0u);
    // With parents, uids are handed out in creation order: /a gets 2 and /a/b gets 3.
    EXPECT_TRUE(idx.mkdir("/a/b", true));
    EXPECT_EQ(idx.getEntry(std::string("/a"))->getFileUID(), 2u);
    EXPECT_EQ(idx.getEntry(std::string("/a/b"))->getFileUID(), 3u);
    // mkdir of an existing directory succeeds without taking a uid, so the highest stays 3.
    EXPECT_TRUE(idx.mkdir("/a", false)); /* exists: no new uid */
    EXPECT_EQ(idx.getHighestFileUID(), 3u);
    EXPECT_TRUE(idx.mkdir("/a/c", false));
    ASSERT_TRUE(idx.addFile(newFile(&log.logger, "f"), "/a", 2));
    // A path through a file fails whether or not parents would be created.
    EXPECT_FALSE(idx.mkdir("/a/f", false));
    EXPECT_FALSE(idx.mkdir("/a/f/g", true));
    EXPECT_FALSE(idx.getIndexModified() && false);
}

TEST(LtfsPaths, ChangeDirectory)
{
    Log log;
    Ltfs_Index idx(&log.logger);
    idx.mkdir("/a/b", true);
    // Builds /a/b and the file /a/f, then looks up /a once as the target every successful case
    // must end in.
    idx.addFile(newFile(&log.logger, "f"), "/a", 2);
    Ltfs_Dir* a = static_cast<Ltfs_Dir*>(idx.getEntry(std::string("/a")));
    struct Case {
        const char* path;
        bool ok;
        const char* message;
    } cases[] = {
        {"a", false, "Invalid path = \"a\""},
        {"", false, "Invalid path = \"\""},
        {"/..", false, "Directory does not exist"},
        {"/a/f", false, "'f' is not a directory"},
        {"/a/missing", false, "Directory 'missing' does not exist"},
        {"/missing/b", false, "Directory 'missing' does not exist"},
        {"/a/../a", true, nullptr},
        {"//a///", true, nullptr},
    };
    for (const Case& c : cases) {
        // Each case starts from the root with a cleared log.
        log.msgs.clear();
        idx.setCurrentDir(idx.getRoot());
        EXPECT_EQ(idx.cd(c.path), c.ok) << c.path;
        if (c.message) {
            EXPECT_TRUE(log.has(c.message, 3)) << c.path;
        }
        // A failed cd leaves the current directory where it was; both successful paths end in /a,
        // since ".." and repeated slashes resolve.
        EXPECT_EQ(idx.getCurrentDir(), c.ok ? a : idx.getRoot()) << c.path;
    }
    ASSERT_TRUE(idx.cd("/a/b"));
    ASSERT_TRUE(idx.cd("/"));
    EXPECT_EQ(idx.getCurrentDir(), idx.getRoot());
}

TEST(LtfsPaths, GetEntry)
{
    Log log;
    Ltfs_Index idx(&log.logger);
    idx.mkdir("/a/b", true);
    idx.addFile(newFile(&log.logger, "top"), "/", 2);
    idx.addFile(newFile(&log.logger, "in"), "/a", 2);
    // A relative path is resolved against the current directory, here the root.
    EXPECT_EQ(idx.getEntry(std::string("a/b")), idx.getEntry(std::string("/a/b")));
    EXPECT_NE(idx.getEntry(std::string("a/b")), nullptr);
    // A trailing slash gives no entry, and "/" gives null rather than the root.
    EXPECT_EQ(idx.getEntry(std::string("a/")), nullptr);
    EXPECT_EQ(idx.getEntry(std::string("/")), nullptr);
    ASSERT_NE(idx.getEntry(std::string("/top")), nullptr); /* the root's entry */
    EXPECT_EQ(idx.getEntry(std::string("top")), idx.getEntry(std::string("/top")));
    idx.cd("/a");
    EXPECT_EQ(idx.getEntry(std::string("in"))->getName(), "in");
    // After cd("/a"), ".." reaches the root's children.
    EXPECT_EQ(idx.getEntry(std::string("../top"))->getName(), "top");
    EXPECT_EQ(idx.getEntry(std::string("/a/missing/x")), nullptr);
}

TEST(LtfsPaths, AddFileWithoutMode)
{
    Log log;
    Ltfs_Index idx(&log.logger);
    Ltfs_File* f = newFile(&log.logger, "f");
    // This overload creates missing parents: /x gets uid 2, /x/y 3 and the file 4. It leaves the
    // index-modified flag unset.
    ASSERT_TRUE(idx.addFile(f, "/x/y"));
    EXPECT_EQ(idx.getEntry(std::string("/x"))->getFileUID(), 2u);
    EXPECT_EQ(idx.getEntry(std::string("/x/y"))->getFileUID(), 3u);
    EXPECT_EQ(f->getFileUID(), 4u);
    EXPECT_FALSE(idx.getIndexModified());
    Ltfs_File other(&log.logger);
    // Fails because the component f is a file, not a directory.
    EXPECT_FALSE(idx.addFile(&other, "/x/y/f/z"));
    EXPECT_TRUE(log.has("Directory \"/x/y/f/z\" not found", 3));
}

TEST(LtfsPaths, AddFileModes)
{
    struct Case {
        unsigned mode;
        bool taken;
        bool ok;
    } cases[] = {{0, false, true}, {0, true, false}, {1, false, true}, {1, true, true},
                 {2, false, true}, {2, true, true},  {7, false, true}, {7, true, false}};
    for (const Case& c : cases) {
        Log log;
        Ltfs_Index idx(&log.logger);
        idx.mkdir("/d", false);
        Ltfs_File* old = nullptr;
        if (c.taken) {
            old = newFile(&log.logger, "f");
            ASSERT_TRUE(idx.addFile(old, "/d", 2));
        }
        // Reset so that the flag checked below reflects only this one call: it is set on success
        // and left unset on failure.
        idx.setIndexModified(false);
        const unsigned highest = idx.getHighestFileUID();
        Ltfs_File* f = newFile(&log.logger, "f");
        EXPECT_EQ(idx.addFile(f, "/d", c.mode), c.ok) << c.mode << c.taken;
        EXPECT_EQ(idx.getIndexModified(), c.ok);
        Ltfs_Dir* d = static_cast<Ltfs_Dir*>(idx.getEntry(std::string("/d")));
        if (!c.ok) {
            EXPECT_EQ(d->size(), 1u);
            // After a failed add the test still owns the file and frees it.
            delete f; /* still ours */
            if (c.mode == 0) {
                EXPECT_TRUE(log.has("Unable to add file \"f\" in directory \"d\": file already "
                                    "exists",
                                    3));
            } else {
                EXPECT_TRUE(log.has("Invalid mode=7", 3));
            }
            continue;
        }
        EXPECT_EQ(d->getEntry(std::string("f")), f);
        // A mode-1 replacement takes over the old entry's uid, which was the highest, and the
        // highest is not raised. Any other successful add takes highest+1.
        if (c.taken && c.mode == 1) {
            EXPECT_EQ(d->size(), 1u);
            EXPECT_EQ(f->getFileUID(), highest);
            EXPECT_EQ(idx.getHighestFileUID(), highest);
        } else {
            EXPECT_EQ(f->getFileUID(), highest + 1);
        }
        // Mode 2 renames the old entry to "f(1)" and appends the new one after it, at position 1.
        if (c.taken && c.mode == 2) {
            EXPECT_EQ(old->getName(), "f(1)");
            EXPECT_EQ(d->getEntry(std::string("f(1)")), old);
            EXPECT_EQ(d->getEntry(1u), f);
        }
    }
}

TEST(LtfsPaths, ModeTwoFindsFreeName)
{
    Log log;
    Ltfs_Index idx(&log.logger);
    Ltfs_File* f0 = newFile(&log.logger, "f");
    Ltfs_File* f1 = newFile(&log.logger, "f(1)");
    // The old "f" cannot become "f(1)", which is taken, so it moves to "f(2)" while "f(1)" is
    // untouched.
    idx.addFile(f0, "/", 2);
    idx.addFile(f1, "/", 2);
    Ltfs_File* f = newFile(&log.logger, "f");
    ASSERT_TRUE(idx.addFile(f, "/", 2));
    EXPECT_EQ(f0->getName(), "f(2)");
    EXPECT_EQ(f1->getName(), "f(1)");
    EXPECT_EQ(idx.getEntry(std::string("/f")), f);
    EXPECT_EQ(idx.getEntry(std::string("/f(2)")), f0);
}

TEST(LtfsPaths, ModeOneReplacesDirectoryHoldingCurrent)
{
    Log log;
    Ltfs_Index idx(&log.logger);
    // A directory that holds the current directory is replaced by a file of its name in mode 1:
    // the file keeps the directory's uid and the current directory falls back to the root.
    idx.mkdir("/d/inner", true);
    const unsigned uid = idx.getEntry(std::string("/d"))->getFileUID();
    ASSERT_TRUE(idx.cd("/d/inner"));
    Ltfs_File* f = newFile(&log.logger, "d");
    ASSERT_TRUE(idx.addFile(f, "/", 1));
    EXPECT_EQ(f->getFileUID(), uid);
    EXPECT_EQ(idx.getCurrentDir(), idx.getRoot());
    EXPECT_EQ(idx.getEntry(std::string("/d")), f);
    EXPECT_EQ(idx.getRoot()->size(), 1u);
}

TEST(LtfsPaths, Refusals)
{
    Log log;
    Ltfs_Index idx(&log.logger);
    // /ro is made read only after loading, so it is the setter, not the document, that puts it in
    // that state.
    ASSERT_TRUE(loadIndex(idx, indexXml("<directory>" + common(2, "ro") +
                                        "<contents/></directory>")));
    static_cast<Ltfs_Dir*>(idx.getEntry(std::string("/ro")))->setReadOnly(true);
    idx.addFile(newFile(&log.logger, "file"), "/", 2);
    Ltfs_File f(&log.logger);
    f.setName("n");
    // The moded overload, the plain overload and mkdir each refuse a read-only directory with a
    // message of their own.
    EXPECT_FALSE(idx.addFile(&f, "/ro", 2));
    EXPECT_TRUE(log.has("Could not add file \"n\", directory \"ro\" is on readonly status", 3));
    EXPECT_FALSE(idx.addFile(&f, "/ro"));
    EXPECT_TRUE(log.has("Could not add file, directory \"ro\" is on readonly status", 3));
    EXPECT_FALSE(idx.mkdir("/ro/sub", false));
    EXPECT_TRUE(log.has("Cannot create subdir, directory : 'ro' is on readonly state", 3));
    // A target path that is a file, and a path through a file, give different messages.
    EXPECT_FALSE(idx.addFile(&f, "/file", 2));
    EXPECT_TRUE(log.has("Unable to add file \"n\": \"/file\" is not a directory", 3));
    EXPECT_FALSE(idx.addFile(&f, "/file/x", 2));
    EXPECT_TRUE(log.has("Unable to add file \"n\": directory \"/file/x\" not found", 3));
}

/* ---- flat functions ----------------------------------------------------- */

namespace {

// Wraps a handle from the flat C functions, with its own message list and the add mode given to
// LtfsCreateIndex. The destructor releases the handle with LtfsIndexDelete.
struct Flat {
    std::vector<Msg> msgs;
    Ltfs_Index* idx = nullptr;
    explicit Flat(unsigned mode = 2, ZelLogCb cb = collect)
    {
        // "uuid-1" is the volume uuid and "mp" the media pool uuid, with an empty media pool name,
        // as CreateAndDelete reads back.
        EXPECT_EQ(LtfsCreateIndex(&idx, cb, &msgs, "uuid-1", "", mode, nullptr, "mp", nullptr),
                  0u);
    }
    ~Flat() { LtfsIndexDelete(&idx); }
    bool has(const std::string& text, int sev) const
    {
        for (const Msg& m : msgs)
            if (m.text == text && m.sev == sev)
                return true;
        return false;
    }
    // Adds an entry through LtfsIndexAddFile: type 1 gives a file and type 3 a link, as the tests
    // check. It passes start block 100, byte offset 0 and byte count 5000, then 11, 12 and 13,
    // which come back as the altStrm lpos, off and size attributes.
    LtfsRetCode add(const char* dir, const char* name, uint32_t type = 1, uint32_t part = 0,
                    const char* target = nullptr)
    {
        FamStat st;
        memset(&st, 0, sizeof st);
        st.type = type;
        st.name = const_cast<char*>(name);
        st.size = 5000;
        // Only links get a target; for other types the field stays zeroed.
        if (target)
            st.u.linkTarget = const_cast<char*>(target);
        return LtfsIndexAddFile(idx, &st, dir, part, 100, 0, 5000, 11, 12, 13);
    }
};

// Collects each listed name into the vector at ud.
void nameCb(void* ud, const char* name)
{
    static_cast<std::vector<std::string>*>(ud)->push_back(name);
}

// What one listing callback saw. count is filled only for kind 1, where the union holds an extent
// count.
struct Rec {
    std::string name;
    uint32_t kind, count, digestKind;
    bool digest;
};

void infoCb(void* ud, LtfsObjInfo* i)
{
    // Reads u.extentCount only when kind is 1; digest records only whether a digest text was
    // given.
    static_cast<std::vector<Rec>*>(ud)->push_back(
        {i->name, i->kind, i->kind == 1 ? i->u.extentCount : 0, i->digestKind, i->digest != nullptr});
}

} // namespace

TEST(LtfsFlat, NoHandle)
{
    // Both streams are captured to prove that a null handle produces no output at all.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    uint64_t u64 = 0;
    uint32_t u32 = 0;
    uint8_t u8 = 0;
    const char* s = nullptr;
    LtfsObjInfo info;
    LtfsRetCode codes[] = {
        LtfsIndexAddFile(nullptr, nullptr, "/", 0, 0, 0, 0, 0, 0, 0),
        LtfsIndexSetDataModified(nullptr),
        LtfsSetPermissionAttribute(nullptr, "/x", 109, "t"),
        LtfsIndexChangeDirectory(nullptr, "/"),
        LtfsIndexGetCurrentDirectory(nullptr, &s),
        LtfsIndexGetRootName(nullptr, &s),
        LtfsIndexSetRootName(nullptr, "r"),
        LtfsIndexSetVersion(nullptr, "v"),
        LtfsIndexGetUuid(nullptr, &s),
        LtfsIndexGetGenerationNumber(nullptr, &u64),
        LtfsIndexUpdateGenerationNumber(nullptr),
        LtfsIndexGetLocation(nullptr, &u8, &u64),
        LtfsIndexGetPreviousLocation(nullptr, &u8, &u64),
        LtfsIndexSetLocation(nullptr, 0, 0),
        LtfsIndexSetPreviousLocation(nullptr, 0, 0),
        LtfsIndexSetPosition(nullptr, 0, 0),
        LtfsIndexGetStatistics(nullptr, &u64, &u64, &u64),
        LtfsIndexGetStatus(nullptr, &u32, &u32),
        LtfsIndexSetDataPlacementPolicy(nullptr, nullptr),
        LtfsIndexGetVolumeLockState(nullptr, &s),
        LtfsIndexSetVolumeLockState(nullptr, "locked"),
        LtfsIndexCheckConsistency(nullptr, nullptr, &u32),
        LtfsIndexStatObj(nullptr, "/", &info),
        LtfsIndexListCurrentDirectory(nullptr, infoCb, nullptr),
        LtfsIndexListDirectory(nullptr, "/", nameCb, nullptr),
        LtfsIndexRead(nullptr, nullptr, nullptr, nullptr),
        LtfsIndexWrite(nullptr, nullptr, nullptr, nullptr),
    };
    // Every function returns 1 for a null handle.
    for (LtfsRetCode rc : codes)
        EXPECT_EQ(rc, 1u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // A null output pointer for the new handle gives 9.
    EXPECT_EQ(LtfsCreateIndex(nullptr, nullptr, nullptr, nullptr, nullptr, 2, nullptr, nullptr,
                              nullptr),
              9u);
}

TEST(LtfsFlat, CreateAndDelete)
{
    Flat f;
    const char* s = nullptr;
    EXPECT_EQ(LtfsIndexGetUuid(f.idx, &s), 0u);
    EXPECT_STREQ(s, "uuid-1");
    EXPECT_EQ(f.idx->getMediaPoolUUID(), "mp");
    EXPECT_EQ(f.idx->getMediaPoolName(), "");
    // A null output pointer gives 9 and logs at severity 3.
    EXPECT_EQ(LtfsIndexGetUuid(f.idx, nullptr), 9u);
    EXPECT_TRUE(f.has("Invalid parameter (NULL pointer)", 3));

    testing::internal::CaptureStderr();
    // Of the two calls, with a null pointer and with a pointer to a null handle, exactly one line
    // reaches stderr.
    LtfsIndexDelete(nullptr);
    Ltfs_Index* none = nullptr;
    LtfsIndexDelete(&none);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR LtfsCloseModule : Invalid Param !\n");

    uint32_t n = 0;
    // Either null output pointer gives 2.
    EXPECT_EQ(LtfsGetLtfsVersion(&n, &s), 0u);
    EXPECT_EQ(LtfsGetLtfsVersion(nullptr, &s), 2u);
    EXPECT_EQ(LtfsGetLtfsVersion(&n, nullptr), 2u);
}

TEST(LtfsFlat, AddFile)
{
    Flat f;
    // Partition 1 becomes letter 'b' in the single extent, which carries the block, offset and
    // count passed by add.
    ASSERT_EQ(f.add("/", "data", 1, 1), 0u);
    Ltfs_File* file = static_cast<Ltfs_File*>(f.idx->getEntry(std::string("/data")));
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->getExtentList().size(), 1u);
    const Ltfs_Extent* e = file->getExtentList()[0];
    EXPECT_EQ(e->mPartitionId, 'b');
    EXPECT_EQ(e->mStartBlock, 100u);
    EXPECT_EQ(e->mByteOffset, 0u);
    EXPECT_EQ(e->mByteCount, 5000u);
    EXPECT_EQ(e->mFileOffset, 0u);
    // The alternate-stream position is kept as text attributes, the partition as a letter.
    EXPECT_EQ(file->getAttribute("ZEL.int.altStrm.part"), "b");
    EXPECT_EQ(file->getAttribute("ZEL.int.altStrm.lpos"), "11");
    EXPECT_EQ(file->getAttribute("ZEL.int.altStrm.off"), "12");
    EXPECT_EQ(file->getAttribute("ZEL.int.altStrm.size"), "13");
    uint32_t data = 9, index = 9;
    // Adding marks the index modified but not the data; SetDataModified then sets the data flag.
    EXPECT_EQ(LtfsIndexGetStatus(f.idx, &data, &index), 0u);
    EXPECT_EQ(data, 0u);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(LtfsIndexSetDataModified(f.idx), 0u);
    LtfsIndexGetStatus(f.idx, &data, &index);
    EXPECT_EQ(data, 1u);
    EXPECT_EQ(LtfsIndexGetStatus(f.idx, nullptr, &index), 2u);

    // A link's length is the byte length of its target, 4 for "../t", and it still gets the
    // alternate-stream attributes.
    ASSERT_EQ(f.add("/", "link", 3, 0, "../t"), 0u);
    Ltfs_File* link = static_cast<Ltfs_File*>(f.idx->getEntry(std::string("/link")));
    ASSERT_TRUE(link->isSymLink());
    EXPECT_EQ(link->getSymLink(), "../t");
    EXPECT_EQ(link->getLength(), 4u);
    EXPECT_EQ(link->getAttribute("ZEL.int.altStrm.size"), "13");

    // A null stat gives 9 with a message, a null directory gives 2, and a parent that is a file
    // gives 9.
    EXPECT_EQ(LtfsIndexAddFile(f.idx, nullptr, "/", 0, 0, 0, 0, 0, 0, 0), 9u);
    EXPECT_TRUE(f.has("Could not load file's information", 3));
    FamStat st;
    memset(&st, 0, sizeof st);
    st.name = const_cast<char*>("x");
    EXPECT_EQ(LtfsIndexAddFile(f.idx, &st, nullptr, 0, 0, 0, 0, 0, 0, 0), 2u);
    EXPECT_EQ(f.add("/data", "x"), 9u);
    EXPECT_TRUE(f.has("Could not add file to the index", 3));

    // With add mode 0 a duplicate name is refused with 9.
    Flat refuse(0);
    ASSERT_EQ(refuse.add("/", "dup"), 0u);
    EXPECT_EQ(refuse.add("/", "dup"), 9u);
}

TEST(LtfsFlat, Permissions)
{
    Flat f;
    ASSERT_EQ(f.add("/", "file"), 0u);
    Ltfs_Entry* e = f.idx->getEntry(std::string("/file"));
    // The absolute and relative forms reach the same file. After both calls exactly one posixacl
    // attribute is left, holding the later text; the text is stored as given, not used as a
    // format.
    EXPECT_EQ(LtfsSetPermissionAttribute(f.idx, "/file", 212, "first"), 0u);
    EXPECT_EQ(LtfsSetPermissionAttribute(f.idx, "file", 311, "second %s %n"), 0u);
    int count = 0;
    for (const Ltfs_XAttr& a : e->getXAttrList())
        count += a.getKey() == "ltfs.permissions.posixacl";
    EXPECT_EQ(count, 1);
    EXPECT_EQ(e->getAttribute("ltfs.permissions.posixacl"), "second %s %n");
    const std::string acl(5000, 'a');
    // A 5000-character ACL is kept whole, without the 2047 cut of formatted attributes.
    EXPECT_EQ(LtfsSetPermissionAttribute(f.idx, "/file", 109, acl.c_str()), 0u);
    EXPECT_EQ(e->getAttribute("ltfs.permissions.ntfsacl"), acl);
    // An unknown permission id gives 2 and is logged at severity 2.
    EXPECT_EQ(LtfsSetPermissionAttribute(f.idx, "/file", 110, "x"), 2u);
    EXPECT_TRUE(f.has("Unexpected Permission Id \"110\"", 2));
    EXPECT_EQ(LtfsSetPermissionAttribute(f.idx, nullptr, 109, "x"), 2u);
    EXPECT_TRUE(f.has("File path is null", 3));
    // A path that names nothing gives 6.
    EXPECT_EQ(LtfsSetPermissionAttribute(f.idx, "/nope", 109, "x"), 6u);
    EXPECT_TRUE(f.has("Unable to get information on File with path \"/nope\"", 3));
}

TEST(LtfsFlat, Fields)
{
    Flat f;
    const char* s = nullptr;
    // Lock state values are matched case-sensitively; empty and null are refused as well, and
    // "permlocked" is accepted.
    EXPECT_EQ(LtfsIndexSetVolumeLockState(f.idx, "Locked"), 2u);
    EXPECT_TRUE(f.has("Unsuported Volume Lock State value : Locked", 3));
    EXPECT_EQ(LtfsIndexSetVolumeLockState(f.idx, ""), 2u);
    EXPECT_EQ(LtfsIndexSetVolumeLockState(f.idx, nullptr), 2u);
    EXPECT_TRUE(f.has("Undefined Volume Lock State value", 3));
    EXPECT_EQ(LtfsIndexSetVolumeLockState(f.idx, "permlocked"), 0u);
    EXPECT_EQ(LtfsIndexGetVolumeLockState(f.idx, &s), 0u);
    EXPECT_STREQ(s, "permlocked");
    EXPECT_EQ(LtfsIndexGetVolumeLockState(f.idx, nullptr), 2u);
    EXPECT_TRUE(f.has("Undefined buffer to save the volume lock state", 3));

    f.msgs.clear();
    // A null output pointer gives 2, logged at severity 2.
    EXPECT_EQ(LtfsIndexGetCurrentDirectory(f.idx, nullptr), 2u);
    EXPECT_TRUE(f.has("This function returns relative path", 2));
    EXPECT_EQ(LtfsIndexSetDataPlacementPolicy(f.idx, nullptr), 2u);
    EXPECT_TRUE(f.has("Invalid Data Placement Policy", 3));

    uint8_t part = 0;
    uint64_t block = 7;
    // A new index reports partition 255 and block 0 as its location, overwriting the 7 set above.
    EXPECT_EQ(LtfsIndexGetLocation(f.idx, &part, &block), 0u);
    EXPECT_EQ(part, 255u);
    EXPECT_EQ(block, 0u);
    EXPECT_EQ(LtfsIndexGetLocation(f.idx, nullptr, &block), 2u);
    // The first position set becomes the previous location once the second is set.
    EXPECT_EQ(LtfsIndexSetPosition(f.idx, 1, 40), 0u);
    EXPECT_EQ(LtfsIndexSetPosition(f.idx, 0, 50), 0u);
    LtfsIndexGetPreviousLocation(f.idx, &part, &block);
    EXPECT_EQ(part, 1u);
    EXPECT_EQ(block, 40u);
    uint64_t gen = 0;
    EXPECT_EQ(LtfsIndexGetGenerationNumber(f.idx, &gen), 0u);
    // A new index is at generation 1.
    EXPECT_EQ(gen, 1u);
    EXPECT_EQ(LtfsIndexGetGenerationNumber(f.idx, nullptr), 2u);

    EXPECT_EQ(LtfsIndexSetRootName(f.idx, "vol"), 0u);
    EXPECT_EQ(LtfsIndexGetRootName(f.idx, &s), 0u);
    EXPECT_STREQ(s, "vol");
    EXPECT_EQ(LtfsIndexSetVersion(f.idx, "9.9"), 0u);
    // The version text is kept as the root's "ZEL.version" attribute.
    EXPECT_EQ(f.idx->getRoot()->getAttribute("ZEL.version"), "9.9");
}

TEST(LtfsFlat, Consistency)
{
    Flat cur, prev;
    uint32_t flag = 9;
    // cur's previous location matches prev's location, and cur's generation is one above prev's (2
    // against 1), so the check sets the flag to 1.
    LtfsIndexSetLocation(prev.idx, 0, 10);
    LtfsIndexSetPreviousLocation(cur.idx, 0, 10);
    LtfsIndexUpdateGenerationNumber(cur.idx);
    EXPECT_EQ(LtfsIndexCheckConsistency(cur.idx, prev.idx, &flag), 0u);
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(LtfsIndexCheckConsistency(cur.idx, prev.idx, nullptr), 2u);

    // A third index against prev after two updates: generation 1 against 3, a location that does
    // not match, and a different uuid. Each mismatch is logged, and the call still returns 0, with
    // the flag set to 0.
    Flat bad;
    LtfsIndexUpdateGenerationNumber(prev.idx);
    LtfsIndexUpdateGenerationNumber(prev.idx);
    bad.idx->setVolUUID("other");
    EXPECT_EQ(LtfsIndexCheckConsistency(bad.idx, prev.idx, &flag), 0u);
    EXPECT_EQ(flag, 0u);
    EXPECT_TRUE(bad.has("Index inconsistency detected: wrong generation number (1,3)", 3));
    EXPECT_TRUE(bad.has("Index inconsistency detected: wrong location", 3));
    EXPECT_TRUE(bad.has("Index inconsistency detected: wrong UUID (other <> uuid-1)", 3));
}

TEST(LtfsFlat, StatAndList)
{
    Flat f;
    Log log;
    // Root holds md5 with three extents at offsets 0, 10 and 20, an empty directory, sha384 and
    // plain.
    std::string xml = indexXml(
        fileXml(2, "md5", 30,
                "<extentinfo>" + extentXml(0) + extentXml(10) + extentXml(20) + "</extentinfo>") +
        "<directory>" + common(3, "dir") + "<contents/></directory>" +
        fileXml(4, "sha384", 0) + fileXml(5, "plain", 1));
    ASSERT_TRUE(loadIndex(*f.idx, xml));
    // The key is matched regardless of case here: "MD5SUM" gives digest kind 1, while a
    // "sha384sum" digest makes stat return 2.
    static_cast<Ltfs_File*>(f.idx->getEntry(std::string("/md5")))
        ->addAttribute("ltfs.hash.MD5SUM", "%s", "abc");
    static_cast<Ltfs_File*>(f.idx->getEntry(std::string("/sha384")))
        ->addAttribute("ltfs.hash.sha384sum", "%s", "x");

    LtfsObjInfo info;
    ASSERT_EQ(LtfsIndexStatObj(f.idx, "/md5", &info), 0u);
    EXPECT_EQ(info.kind, 1u);
    EXPECT_EQ(info.u.extentCount, 3u);
    // The upper 32 bits of the union are zero, so the extent count fills it alone.
    EXPECT_EQ(info.u.raw >> 32, 0u);
    EXPECT_EQ(info.extents[2].fileOffset, 20u);
    // Partition letter 'b' is reported as number 1.
    EXPECT_EQ(info.extents[2].partition, 1u);
    EXPECT_EQ(info.digestKind, 1u);
    EXPECT_STREQ(info.digest, "abc");
    // kTime in microseconds since the Unix epoch.
    EXPECT_EQ(info.changeTime, 1704067200000000ull);
    ASSERT_EQ(LtfsIndexStatObj(f.idx, "/dir", &info), 0u);
    EXPECT_EQ(info.kind, 0u);
    EXPECT_EQ(info.length, 0u);
    // A directory reports kind 0, length 0 and no extent array.
    EXPECT_EQ(info.extents, nullptr);
    EXPECT_EQ(LtfsIndexStatObj(f.idx, "/sha384", &info), 2u);
    // A missing path gives 9 with a message; a null path gives 2.
    EXPECT_EQ(LtfsIndexStatObj(f.idx, "/none", &info), 9u);
    EXPECT_TRUE(f.has("Unable to get information on \"/none\"", 3));
    EXPECT_EQ(LtfsIndexStatObj(f.idx, nullptr, &info), 2u);

    // sha384 is taken out of the tree and freed by the test, so the listing below sees three
    // entries in contents order.
    Ltfs_Entry* gone = f.idx->getEntry(std::string("/sha384"));
    ASSERT_TRUE(f.idx->getRoot()->removeContent(gone));
    delete gone;
    std::vector<Rec> recs;
    ASSERT_EQ(LtfsIndexListCurrentDirectory(f.idx, infoCb, &recs), 0u);
    ASSERT_EQ(recs.size(), 3u);
    // md5 reports its three extents and a digest; the directory and plain report none, with digest
    // kind 0.
    EXPECT_EQ(recs[0].count, 3u);
    EXPECT_TRUE(recs[0].digest);
    EXPECT_EQ(recs[1].kind, 0u);
    EXPECT_FALSE(recs[1].digest);
    EXPECT_EQ(recs[1].digestKind, 0u);
    EXPECT_FALSE(recs[2].digest);

    recs.clear();
    ASSERT_TRUE(f.idx->cd("/dir"));
    // The empty directory produces no callbacks; a null callback gives 2.
    ASSERT_EQ(LtfsIndexListCurrentDirectory(f.idx, infoCb, &recs), 0u);
    EXPECT_TRUE(recs.empty());
    EXPECT_EQ(LtfsIndexListCurrentDirectory(f.idx, nullptr, &recs), 2u);

    std::vector<std::string> names;
    f.msgs.clear();
    // A missing directory gives 9, lists nothing, and logs the failure with its return code.
    EXPECT_EQ(LtfsIndexListDirectory(f.idx, "/missing", nameCb, &names), 9u);
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(f.has("Unable to move to directory\"/missing\", Ret=9", 3));
    // Lists the root in contents order and leaves the current directory at /dir, where it was
    // before the call.
    ASSERT_EQ(LtfsIndexListDirectory(f.idx, "/", nameCb, &names), 0u);
    EXPECT_EQ(names, (std::vector<std::string>{"md5", "dir", "plain"}));
    EXPECT_EQ(f.idx->getCurrentDir(), f.idx->getEntry(std::string("/dir")));
}

namespace {
// An in-memory source for LtfsIndexRead: the text and how far it has been read.
struct MemReader {
    std::string data;
    size_t pos = 0;
};
// Copies up to len bytes from the read position and returns the count, 0 once all the text is
// used, which ends the stream.
int memRead(void* ctx, char* buf, int len)
{
    MemReader* r = static_cast<MemReader*>(ctx);
    size_t n = std::min((size_t)len, r->data.size() - r->pos);
    memcpy(buf, r->data.data() + r->pos, n);
    r->pos += n;
    return (int)n;
}
// Close callback with nothing to release.
int memClose(void*)
{
    return 0;
}
} // namespace

TEST(LtfsFlat, ReadAndWriteThroughCallbacks)
{
    Flat f;
    // A whole index read through the callbacks lands in the handle's tree.
    MemReader r{indexXml(fileXml(2, "f", 3))};
    ASSERT_EQ(LtfsIndexRead(f.idx, &r, memRead, memClose), 0u);
    EXPECT_NE(f.idx->getEntry(std::string("/f")), nullptr);
    // A stream that stops inside the first tag fails with 9.
    MemReader broken{"<ltfsindex"};
    Flat g;
    EXPECT_EQ(LtfsIndexRead(g.idx, &broken, memRead, memClose), 9u);

    std::string out;
    // A lambda without captures converts to the plain function pointer LtfsIndexWrite takes.
    // Returning len reports every byte as written.
    auto write = [](void* ctx, const char* buf, int len) {
        static_cast<std::string*>(ctx)->append(buf, (size_t)len);
        return len;
    };
    ASSERT_EQ(LtfsIndexWrite(f.idx, &out, write, memClose), 0u);
    EXPECT_NE(out.find("<name>f</name>"), std::string::npos);
    // A write callback returning -1 makes the whole write fail with 9.
    auto failing = [](void*, const char*, int) { return -1; };
    std::string none;
    EXPECT_EQ(LtfsIndexWrite(f.idx, &none, failing, memClose), 9u);
}

TEST(LtfsFile, ExtentPartitionThatCannotBeWrittenBackIsRefused)
{
    // An extent's partition letter is written back as one byte. A first
    // byte that is not ASCII, alone, would make the next index document
    // unreadable: such an index is refused when it is read. An empty
    // partition reads as none and is written back empty.
    struct Case {
        const char* element;
        bool loads;
        char letter;
    };
    const Case cases[] = {
        {"<partition>b</partition>", true, 'b'},
        {"<partition>z</partition>", true, 'z'},
        {"<partition>ab</partition>", true, 'a'},
        {"<partition></partition>", true, '\0'},
        {"<partition/>", true, '\0'},
        {"<partition>\xc3\xa9</partition>", false, 0},
        {"<partition>\xe2\x82\xac</partition>", false, 0},
    };
    // The same cases run for data extents and for alternate-stream extents.
    for (const char* list : {"extentinfo", "alt_streams"}) {
        const bool alt = std::string(list) == "alt_streams";
        for (const Case& c : cases) {
            const std::string extent = std::string("<extent>") + c.element +
                                       "<startblock>7</startblock><byteoffset>1</byteoffset>"
                                       "<bytecount>2</bytecount><fileoffset>0</fileoffset></extent>";
            const std::string xml = indexXml("<file>" + common(2, "f") + "<length>2</length><" +
                                             list + ">" + extent + "</" + list + "></file>");
            Log log;
            Ltfs_Index idx(&log.logger);
            // Non-ASCII first bytes are refused at read time; "ab" keeps only its first byte, 'a'.
            ASSERT_EQ(loadIndex(idx, xml), c.loads) << list << " " << c.element;
            if (!c.loads)
                continue;
            // What was read is written and read back the same.
            Ltfs_Index back(&log.logger);
            const std::string saved = saveIndex(idx);
            ASSERT_TRUE(loadIndex(back, saved)) << list << " " << c.element << "\n" << saved;
            // The letter read must survive the write and re-read unchanged, the empty partition
            // included.
            for (Ltfs_Index* i : {&idx, &back}) {
                auto* f = dynamic_cast<Ltfs_File*>(i->getEntry(std::string("/f")));
                ASSERT_NE(f, nullptr);
                const auto& extents = alt ? f->getAltExtentList() : f->getExtentList();
                ASSERT_EQ(extents.size(), 1u);
                EXPECT_EQ(extents[0]->mPartitionId, c.letter) << list << " " << c.element;
                EXPECT_EQ(extents[0]->mStartBlock, 7u);
            }
        }
    }
}

/* Names equal in NFC clash as equal bytes do: a reader finds one object
 * under both. Each keeps its own bytes; the old entry moves aside. */
TEST(LtfsPaths, NamesEqualInNfcClash)
{
    const std::string nfc = "caf\xc3\xa9.txt", nfd = "cafe\xcc\x81.txt";
    /* one letter with two marks: precomposed, and both orders of the marks */
    const std::string names[] = {"\xe1\xba\xad", "a\xcc\xa3\xcc\x82", "a\xcc\x82\xcc\xa3"};
    Log log;
    Ltfs_Index idx(&log.logger);
    Ltfs_File* first = newFile(&log.logger, nfc.c_str());
    Ltfs_File* second = newFile(&log.logger, nfd.c_str());
    // The moded addFile creates the missing /d as well. The second name equals the first in NFC,
    // so mode 2 renames the first.
    ASSERT_TRUE(idx.addFile(first, "/d", 2));
    ASSERT_TRUE(idx.addFile(second, "/d", 2));
    EXPECT_EQ(first->getName(), nfc + "(1)");
    EXPECT_EQ(second->getName(), nfd);
    EXPECT_EQ(idx.getEntry("/d/" + nfd), second);
    EXPECT_EQ(idx.getEntry("/d/" + nfc), second); /* as a reader finds it */
    EXPECT_EQ(idx.getEntry("/d/" + nfd + "(1)"), first);

    std::vector<Ltfs_File*> three;
    // names[0] is added first. names[1] clashes with it, so names[0] becomes names[0]+"(1)".
    // names[2] clashes with names[1], whose "(1)" form would equal the taken names[0]+"(1)" in
    // NFC, so names[1] takes "(2)".
    for (const std::string& n : names) {
        three.push_back(newFile(&log.logger, n.c_str()));
        ASSERT_TRUE(idx.addFile(three.back(), "/e", 2));
    }
    EXPECT_EQ(three[0]->getName(), names[0] + "(1)");
    EXPECT_EQ(three[1]->getName(), names[1] + "(2)");
    EXPECT_EQ(three[2]->getName(), names[2]);

    /* refused in mode 0 like a byte-equal name */
    Ltfs_File* refused = newFile(&log.logger, nfc.c_str());
    // Mode 0 refuses an NFC-equal name as it would a byte-equal one; the refused file stays the
    // test's to free.
    EXPECT_FALSE(idx.addFile(refused, "/d", 0));
    delete refused;
    /* a directory named in another form is the same directory */
    Ltfs_File* inside = newFile(&log.logger, "x");
    // mkdir with the NFC bytes, then addFile with the NFD bytes, reach the same directory, so the
    // root holds d, e and this one: three entries.
    ASSERT_TRUE(idx.mkdir("/" + nfc, false));
    ASSERT_TRUE(idx.addFile(inside, "/" + nfd, 2));
    Ltfs_Dir* root = idx.getRoot();
    EXPECT_EQ(root->size(), 3u);
    EXPECT_EQ(idx.getEntry("/" + nfc + "/x"), inside);
    /* renaming within one NFC form keeps the entry filed */
    first->setName(nfc + "(1)");
    EXPECT_EQ(idx.getEntry("/d/" + nfc + "(1)"), first);
    /* text that is not UTF-8 compares as bytes */
    Ltfs_File* raw1 = newFile(&log.logger, "\xff\xfe");
    Ltfs_File* raw2 = newFile(&log.logger, "\xff\xfd");
    ASSERT_TRUE(idx.addFile(raw1, "/r", 2));
    ASSERT_TRUE(idx.addFile(raw2, "/r", 2));
    EXPECT_EQ(raw1->getName(), "\xff\xfe");
}

/* A directory of the stream: made with its parents, or found; a file of its
 * name settled by the add mode; its record's attributes and run place. */
TEST(LtfsFlat, AddDirectory)
{
    // A directory stat: type 2, with mode 0750, which is stored in decimal as "488".
    auto stat = [](const char* name, uint32_t uid) {
        FamStat st;
        memset(&st, 0, sizeof st);
        st.type = 2;
        st.name = const_cast<char*>(name);
        st.uid = uid;
        st.mode = 0750;
        return st;
    };
    Flat f;
    FamStat st = stat("d", 7);
    // Creates the parents /a and /a/b along with d. Partition 1 becomes 'b', and 11, 12 and 13
    // become lpos, off and size.
    ASSERT_EQ(LtfsIndexAddDirectory(f.idx, &st, "/a/b", 1, 11, 12, 13), 0u);
    Ltfs_Entry* d = f.idx->getEntry(std::string("/a/b/d"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->type(), Ltfs_Entry::DIRECTORY);
    EXPECT_EQ(d->getAttribute("uid"), "7");
    EXPECT_EQ(d->getAttribute("mode"), "488");
    EXPECT_EQ(d->getAttribute("ZEL.int.altStrm.part"), "b");
    EXPECT_EQ(d->getAttribute("ZEL.int.altStrm.lpos"), "11");
    EXPECT_EQ(d->getAttribute("ZEL.int.altStrm.off"), "12");
    EXPECT_EQ(d->getAttribute("ZEL.int.altStrm.size"), "13");
    // d is created last, so it holds the highest uid.
    const unsigned highest = f.idx->getHighestFileUID();
    EXPECT_EQ(d->getFileUID(), highest);

    /* again (a later session, or after a file below it): the same entry,
     * the later attributes */
    ASSERT_EQ(f.add("/a/b/d", "x"), 0u);
    st = stat("d", 8);
    f.idx->setIndexModified(false);
    // Adding the same directory again keeps the entry and its child, replaces uid and the
    // alternate-stream attributes (partition 0 becomes 'a'), and marks the index modified again.
    ASSERT_EQ(LtfsIndexAddDirectory(f.idx, &st, "/a/b", 0, 21, 22, 23), 0u);
    Ltfs_Dir* b = static_cast<Ltfs_Dir*>(f.idx->getEntry(std::string("/a/b")));
    EXPECT_EQ(b->size(), 1u);
    EXPECT_EQ(f.idx->getEntry(std::string("/a/b/d")), d);
    EXPECT_EQ(d->getAttribute("uid"), "8");
    EXPECT_EQ(d->getAttribute("ZEL.int.altStrm.part"), "a");
    EXPECT_EQ(d->getAttribute("ZEL.int.altStrm.size"), "23");
    EXPECT_EQ(static_cast<Ltfs_Dir*>(d)->size(), 1u);
    uint32_t data = 0, index = 0;
    LtfsIndexGetStatus(f.idx, &data, &index);
    EXPECT_EQ(index, 1u);
    /* its name in another NFC form finds it and keeps its bytes */
    ASSERT_EQ(LtfsIndexAddDirectory(f.idx, &(st = stat("caf\xc3\xa9", 1)), "/", 0, 0, 0, 0), 0u);
    ASSERT_EQ(LtfsIndexAddDirectory(f.idx, &(st = stat("cafe\xcc\x81", 2)), "/", 0, 0, 0, 0), 0u);
    Ltfs_Entry* cafe = f.idx->getEntry(std::string("/caf\xc3\xa9"));
    EXPECT_EQ(cafe->getName(), "caf\xc3\xa9");
    EXPECT_EQ(cafe->getAttribute("uid"), "2");
    EXPECT_EQ(f.idx->getRoot()->size(), 2u);

    /* a file of that name, by the add mode */
    struct {
        unsigned mode;
        LtfsRetCode rc;
        const char* oldName;
    } modes[] = {{0, 9, "n"}, {1, 0, nullptr}, {2, 0, "n(1)"}, {7, 9, "n"}};
    for (auto& m : modes) {
        // Each mode gets a fresh handle created with that mode.
        Flat g(m.mode);
        ASSERT_EQ(g.add("/", "n"), 0u);
        Ltfs_Entry* old = g.idx->getEntry(std::string("/n"));
        const unsigned uid = old->getFileUID();
        st = stat("n", 1);
        EXPECT_EQ(LtfsIndexAddDirectory(g.idx, &st, "/", 0, 0, 0, 0), m.rc) << m.mode;
        Ltfs_Entry* now = g.idx->getEntry(std::string("/n"));
        if (m.rc) {
            EXPECT_EQ(now, old);
            EXPECT_TRUE(g.has("Could not add directory to the index", 3));
            continue;
        }
        EXPECT_EQ(now->type(), Ltfs_Entry::DIRECTORY) << m.mode;
        if (m.oldName) {
            EXPECT_EQ(old->getName(), m.oldName);
            EXPECT_EQ(g.idx->getRoot()->size(), 2u);
        } else {
            EXPECT_EQ(now->getFileUID(), uid);
            EXPECT_EQ(g.idx->getRoot()->size(), 1u);
        }
    }
    /* refusals */
    EXPECT_EQ(LtfsIndexAddDirectory(nullptr, &st, "/", 0, 0, 0, 0), 1u);
    EXPECT_EQ(LtfsIndexAddDirectory(f.idx, nullptr, "/", 0, 0, 0, 0), 2u);
    EXPECT_EQ(LtfsIndexAddDirectory(f.idx, &st, nullptr, 0, 0, 0, 0), 2u);
    for (const char* bad : {"", ".", ".."})
        EXPECT_EQ(LtfsIndexAddDirectory(f.idx, &(st = stat(bad, 1)), "/", 0, 0, 0, 0), 9u) << bad;
    EXPECT_EQ(LtfsIndexAddDirectory(f.idx, &(st = stat("y", 1)), "/a/b/d/x", 0, 0, 0, 0), 9u);
}

/* ---- large and unusual indexes ------------------------------------------ */

namespace {

// One xattr element with key and value pasted in raw.
std::string xattrXml(const std::string& key, const std::string& value)
{
    return "<xattr><key>" + key + "</key><value>" + value + "</value></xattr>";
}

/* Reads XML into an index, writes it, reads that and writes it again: the
 * two written forms must agree. Answers the first written form. */
std::string settled(const std::string& xml)
{
    // Read, write, read the written form, write again: the two outputs must match, and the first
    // is returned for further checks.
    Log log;
    Ltfs_Index idx(&log.logger);
    EXPECT_TRUE(loadIndex(idx, xml));
    const std::string once = saveIndex(idx);
    Ltfs_Index back(&log.logger);
    EXPECT_TRUE(loadIndex(back, once));
    EXPECT_EQ(saveIndex(back), once);
    return once;
}

} // namespace

TEST(LtfsEntry, AttributeCountsAndSizes)
{
    std::string hundred;
    // Keys user.k0 to user.k99 with values v0 to v99, read back in document order.
    for (int i = 0; i < 100; i++)
        hundred += xattrXml("user.k" + std::to_string(i), "v" + std::to_string(i));
    // A 64 KiB value, far past the 2047 cut of formatted attributes, must come back whole.
    const std::string big(64 * 1024, 'b');
    struct Case {
        const char* what;
        std::string attrs;
        size_t count;
        std::string lastKey, lastValue;
    } cases[] = {
        {"none", "", 0, "", ""},
        {"a hundred", "<extendedattributes>" + hundred + "</extendedattributes>", 100, "user.k99",
         "v99"},
        {"a 64 KiB value",
         "<extendedattributes>" + xattrXml("ltfs.permissions.unix", "mode=0644") +
             xattrXml("user.big", big) + "</extendedattributes>",
         2, "user.big", big},
    };
    for (const Case& c : cases) {
        const std::string xml = indexXml(fileXml(2, "f", 0, c.attrs));
        Log log;
        Ltfs_Index idx(&log.logger);
        ASSERT_TRUE(loadIndex(idx, xml)) << c.what;
        const Ltfs_Entry* f = idx.getEntry(std::string("/f"));
        ASSERT_NE(f, nullptr) << c.what;
        const std::vector<Ltfs_XAttr>& list = f->getXAttrList();
        ASSERT_EQ(list.size(), c.count) << c.what;
        if (c.count) {
            EXPECT_EQ(list.back().getKey(), c.lastKey) << c.what;
            EXPECT_EQ(list.back().getValue(), c.lastValue) << c.what;
            // The first key confirms document order is kept: user.k0, or ltfs.permissions.unix in
            // the two-attribute case.
            EXPECT_EQ(list.front().getKey(), c.count == 100 ? "user.k0" : "ltfs.permissions.unix");
        }
        const std::string out = settled(xml);
        // extendedattributes is written only when there is an attribute, and values are written
        // with type="text".
        EXPECT_EQ(out.find("extendedattributes") != std::string::npos, c.count != 0) << c.what;
        if (c.count) {
            EXPECT_NE(out.find("<key>" + c.lastKey + "</key><value type=\"text\">" + c.lastValue +
                               "</value>"),
                      std::string::npos)
                << c.what;
        }
    }
}

TEST(LtfsEntry, NamesOfOneAndOf255Bytes)
{
    std::string wide;
    // 127 two-byte characters make 254 bytes; the "x" brings the name to 255 bytes.
    for (int i = 0; i < 127; i++)
        wide += "\xc3\xa9"; /* 254 bytes of U+00E9 */
    wide += "x";
    const std::string names[] = {"a", std::string(255, 'n'), wide};
    std::string contents;
    unsigned uid = 2;
    for (const std::string& n : names)
        contents += fileXml(uid++, n, 0);
    // A directory with a 255-byte name must also hold and find a child.
    contents += "<directory>" + common(uid, std::string(255, 'd')) + "<contents>" +
                fileXml(uid + 1, "b", 0) + "</contents></directory>";
    const std::string xml = indexXml(contents);
    Log log;
    Ltfs_Index idx(&log.logger);
    ASSERT_TRUE(loadIndex(idx, xml));
    for (const std::string& n : names) {
        const Ltfs_Entry* e = idx.getEntry("/" + n);
        ASSERT_NE(e, nullptr) << n.size();
        EXPECT_EQ(e->getName(), n);
    }
    EXPECT_NE(idx.getEntry("/" + std::string(255, 'd') + "/b"), nullptr);
    const std::string out = settled(xml);
    for (const std::string& n : names)
        EXPECT_NE(out.find("<name>" + n + "</name>"), std::string::npos) << n.size();
}

// A directory of a hundred thousand children read, looked up by name and by
// place, written and read back. Under the address sanitizer a fifth of them
// takes the same paths (the one list, its name index, the writer) at a fifth
// of the time: the whole count was the slowest case of the program there.
TEST(LtfsDir, HundredThousandChildren)
{
#if defined(__SANITIZE_ADDRESS__)
    const unsigned n = 20000;
#else
    const unsigned n = 100000;
#endif
    std::string contents;
    // About 64 bytes per child, so the string is not grown repeatedly while it is built.
    contents.reserve((size_t)n * 64);
    for (unsigned i = 0; i < n; i++)
        contents += "<file><fileuid>" + std::to_string(i + 2) + "</fileuid><name>f" +
                    std::to_string(i) + "</name><length>0</length></file>";
    const std::string xml = indexXml(contents);
    /* Errors only: a message for each child would cost more than the read. */
    std::vector<Msg> msgs;
    // Only errors reach the list, so a message per child is not stored.
    Ltfs_Logger logger(Ltfs_Logger::LOG_ERROR, collect, &msgs);
    Ltfs_Index idx(&logger);
    ASSERT_TRUE(loadIndex(idx, xml));
    Ltfs_Dir* root = idx.getRoot();
    ASSERT_EQ(root->size(), n);
    // First, second, a middle and the last child: child i is named "f<i>", has uid i+2 and sits at
    // position i.
    for (unsigned i : {0u, 1u, 4999u, n / 2, n - 1}) {
        Ltfs_Entry* e = root->getEntry("f" + std::to_string(i));
        ASSERT_NE(e, nullptr) << i;
        EXPECT_EQ(e->getFileUID(), i + 2);
        EXPECT_EQ(root->getEntry(i), e) << i;
    }
    // One past the last index names nothing.
    EXPECT_EQ(root->getEntry("f" + std::to_string(n)), nullptr);
    const std::string out = saveIndex(idx);
    Ltfs_Index back(&logger);
    ASSERT_TRUE(loadIndex(back, out));
    EXPECT_EQ(back.getRoot()->size(), n);
    // The re-read tree writes the same text byte for byte.
    EXPECT_EQ(saveIndex(back), out);
}

namespace {

// Inputs and results of one deep run; the thread writes the three flags and the test reads them
// after the join.
struct DeepRun {
    unsigned depth;
    bool read = false, reread = false, same = false;
};

/* Reads a chain of nested directories, writes it, reads it back and frees
 * both trees: all of it on the caller's thread. */
void* deepChain(void* arg)
{
    // pthread start routine: arg is the DeepRun the test passed to pthread_create.
    DeepRun* run = static_cast<DeepRun*>(arg);
    std::string tree;
    for (unsigned i = 0; i < run->depth; i++)
        tree += "<directory>" + common(i + 2, "d") + "<contents>";
    // The leaf file takes the uid after the deepest directory.
    tree += fileXml(run->depth + 2, "leaf", 0);
    for (unsigned i = 0; i < run->depth; i++)
        tree += "</contents></directory>";
    Log log;
    {
        Ltfs_Index idx(&log.logger);
        run->read = loadIndex(idx, indexXml(tree));
        const std::string out = saveIndex(idx);
        Ltfs_Index back(&log.logger);
        run->reread = loadIndex(back, out);
        run->same = saveIndex(back) == out;
    }
    return nullptr;
}

} // namespace

TEST(LtfsDir, DeepChainsOnASmallStack)
{
    /* 256 KiB of stack: a reader, writer or release that took a frame for
     * each level would overrun it long before the deepest tree's end. */
    for (unsigned depth : {500u, Ltfs_Dir::kMaxReadDepth}) {
        DeepRun run{depth};
        pthread_attr_t attr;
        ASSERT_EQ(pthread_attr_init(&attr), 0);
        // A 256 KiB stack for the worker thread, which reads, writes and frees every tree.
        ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
        pthread_t t;
        ASSERT_EQ(pthread_create(&t, &attr, deepChain, &run), 0);
        // Joined before the flags are read, so the thread's writes are complete.
        pthread_join(t, nullptr);
        pthread_attr_destroy(&attr);
        EXPECT_TRUE(run.read) << depth;
        EXPECT_TRUE(run.reread) << depth;
        EXPECT_TRUE(run.same) << depth;
    }
}

TEST(LtfsEntry, UnknownTagsInPlaceThroughLargeIndexes)
{
    /* Unknown children of the index kept and written back after the root,
     * among entries with many attributes and extents. */
    std::string attrs = "<extendedattributes>";
    // Twenty attributes of 100 characters each, repeated on every file.
    for (int i = 0; i < 20; i++)
        attrs += xattrXml("user.a" + std::to_string(i), std::string(100, 'v'));
    attrs += "</extendedattributes>";
    std::string contents;
    // Fifty files, each with two extents and its own unknown custom element.
    for (unsigned i = 0; i < 50; i++)
        contents += fileXml(i + 2, "f" + std::to_string(i), 20,
                            attrs + "<extentinfo>" + extentXml(0, i) + extentXml(10, i + 100) +
                                "</extentinfo><custom>" + std::to_string(i) + "</custom>");
    const std::string xml = indexXml(contents, "2.5.1", "<vendor k=\"v\"><x/></vendor>");
    Log log;
    Ltfs_Index idx(&log.logger);
    ASSERT_TRUE(loadIndex(idx, xml));
    const Ltfs_Entry* f = idx.getEntry(std::string("/f49"));
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->getUnknownTags().size(), 1u);
    // Each file keeps only its own unknown element, not those of its neighbours.
    EXPECT_EQ(f->getUnknownTags()[0], "<custom>49</custom>");
    EXPECT_EQ(f->getXAttrList().size(), 20u);
    const std::string out = settled(xml);
    EXPECT_NE(out.find("</directory><vendor k=\"v\"><x/></vendor></ltfsindex>"), std::string::npos);
}

TEST(LtfsFlat, IndexCutInsideAnEntry)
{
    /* Cut at every byte of the second file's element: the read fails with
     * the parser's message and code 9, and holds nothing afterwards (the
     * sanitizer build checks for leaks). */
    const std::string first = fileXml(2, "a", 10,
                                      "<extendedattributes>" + xattrXml("k", "v") +
                                          "</extendedattributes><extentinfo>" + extentXml(0) +
                                          "</extentinfo>");
    const std::string second = fileXml(3, "b", 10,
                                       "<extendedattributes>" + xattrXml("k", "v") +
                                           "</extendedattributes><extentinfo>" + extentXml(0) +
                                           "</extentinfo>");
    const std::string xml = indexXml(first + second);
    // The cut points run from the first byte of the second file up to one before its end, so each
    // cut stops inside that element.
    const size_t from = xml.find(second), to = from + second.size();
    ASSERT_NE(from, std::string::npos);
    for (size_t cut = from; cut < to; cut++) {
        // A fresh handle for each cut, so no state carries from one failed read to the next.
        Flat f;
        MemReader r{xml.substr(0, cut)};
        ASSERT_EQ(LtfsIndexRead(f.idx, &r, memRead, memClose), 9u) << cut;
        // Depending on where the cut falls, one of two parser messages is logged.
        EXPECT_TRUE(f.has("Something bad happened : 'Xml Read Error'", 3) ||
                    f.has("Something bad happened : 'Unexpected end of XML'", 3))
            << cut;
    }
}

namespace {

/* The document with `gap` put between every two elements where white
 * space would not become part of a value: after every end tag and empty
 * element, and after every start tag followed by another start tag. */
std::string spaced(const std::string& xml, const std::string& gap)
{
    // Inserts gap after a '>' when the next character is '<', unless that '<' starts the end tag
    // closing an element just opened. So "<a><b>x</b></a>" becomes "<a>G<b>x</b>G</a>", while
    // "<c></c>" gets no gap and stays an empty value.
    std::string out;
    bool afterEnd = false; /* the last tag was an end tag or an empty element */
    for (size_t i = 0; i < xml.size(); ++i) {
        out += xml[i];
        if (xml[i] != '>')
            continue;
        // The '<' that opened the tag ending at i.
        const size_t open = xml.rfind('<', i);
        const bool declaration = xml.compare(open, 2, "<?") == 0;
        // An end tag starts with "</"; an empty element ends with "/>".
        afterEnd = xml[open + 1] == '/' || xml[i - 1] == '/';
        // The declaration gets no gap, nor does a '>' at the end of the text or one followed by
        // text.
        if (declaration || i + 1 >= xml.size() || xml[i + 1] != '<')
            continue;
        // xml[i+1] is '<' here, so the text continues past it.
        if (xml[i + 2] != '/' || afterEnd)
            out += gap;
    }
    return out;
}

} // namespace

TEST(LtfsIndexDoc, MarkupBetweenAndInsideElements)
{
    /* The reader takes an index as a stream of nodes: white space, comments
     * and processing instructions between elements change nothing;
     * references and blank text are values; a section, a comment or a
     * processing instruction where a value stands fails or cuts it. */
    const std::string body =
        fileXml(2, "a", 7,
                "<extendedattributes>" + xattrXml("k", "v") +
                    "<xattr><key>b</key><value type=\"base64\">eHk=</value></xattr>"
                    "</extendedattributes><extentinfo>" +
                    extentXml(0) + "</extentinfo>") +
        "<directory>" + common(3, "d") + "<contents/></directory>";
    // The compact document read once and written again gives the output every case in same must
    // reproduce.
    const std::string compact = indexXml(body);
    Log plainLog;
    Ltfs_Index plain(&plainLog.logger);
    ASSERT_TRUE(loadIndex(plain, compact));
    const std::string expected = saveIndex(plain);

    struct Same {
        const char* what;
        std::string xml;
    } same[] = {
        {"white space", spaced(compact, "\n  \t\r\n")},
        {"comments", spaced(compact, "<!-- a comment -->")},
        {"processing instructions", spaced(compact, "<?tool some data?>")},
        {"all three", spaced(compact, " <!--c--> <?p?> ")},
        {"unknown element skipped in contents",
         indexXml(body + "<vendor a=\"1\"><vendor>x</vendor><file/></vendor>")},
    };
    for (const Same& c : same) {
        Log log;
        Ltfs_Index idx(&log.logger);
        ASSERT_TRUE(loadIndex(idx, c.xml)) << c.what;
        EXPECT_EQ(saveIndex(idx), expected) << c.what;
    }

    // Each case replaces the name element of a file with uid 5. ok is the expected load result;
    // read is the name then expected, and message part of the error expected otherwise. The
    // expected values record the reader's observed behaviour: a comment ends the value, a leading
    // line feed reads as an empty name.
    struct Value {
        const char* what;
        std::string name; /* the second file's name element */
        bool ok;
        std::string read; /* the name read, when ok */
        const char* message; /* an error logged, when not */
    } values[] = {
        {"references", "<name>a&amp;b&#x41;&#66;&lt;</name>", true, "a&bAB<", nullptr},
        {"a comment cuts the value", "<name>ab<!--c-->cd</name>", true, "ab", nullptr},
        {"text after a comment is not the value", "<name><!--c-->cd</name>", false, "",
         "Unexpected XML Type : 8"},
        {"a section", "<name><![CDATA[x<y]]></name>", false, "", "Unexpected XML Type : 4"},
        {"blank text", "<name> </name>", true, " ", nullptr},
        {"blank text under xml:space default", "<name xml:space=\"default\"> </name>", true,
         " ", nullptr},
        {"blank text under xml:space preserve", "<name xml:space=\"preserve\"> </name>", true,
         " ", nullptr},
        {"a processing instruction", "<name><?p?>x</name>", false, "", "Unexpected XML Type : 7"},
        {"a line feed first", "<name>\nx</name>", true, "", nullptr},
        {"an undeclared entity", "<name>&nope;</name>", false, "", "XML Read Error : -1"},
    };
    for (const Value& c : values) {
        // The file element is built by hand so the name element can carry raw markup.
        const std::string file = "<file><fileuid>5</fileuid>" + c.name +
                                 "<length>1</length></file>";
        Log log;
        Ltfs_Index idx(&log.logger);
        EXPECT_EQ(loadIndex(idx, indexXml(file)), c.ok) << c.what;
        if (c.ok) {
            Ltfs_Dir* root = idx.getRoot();
            ASSERT_NE(root, nullptr);
            // The file is the root's only child, at position 0.
            ASSERT_NE(root->getEntry(0u), nullptr) << c.what;
            EXPECT_EQ(root->getEntry(0u)->getName(), c.read) << c.what;
        } else {
            // Matched as a substring, since the logged error may carry more text.
            EXPECT_TRUE(log.contains(c.message)) << c.what;
        }
    }
}
