// Forwarding to another vendor library through the dispatcher driver: the
// driver's path and the forwarding files' names, the request handed on, the
// driver's argument vector, its exit codes, the merge of its result, which
// files stay, and the dispatcher library check. A python stand-in plays the
// driver: it records its arguments and the request file, writes the result
// file a plan gives and exits with the plan's code.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "detcontrolv2.h"
#include "provider_fixture.h"

using namespace Av::DETEx;

namespace {

using iptest::readFile;

// lstat does not follow links, so a dangling symlink still counts as present.
bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The expression and the path go inside single quotes, so neither may contain one. When xmllint
// fails or is missing, the result is empty, which fails the equality checks.
std::string Xpath(const std::string& file, const std::string& expr)
{
    const std::string command = "xmllint --nonet --xpath '" + expr + "' '" + file + "' 2>/dev/null";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    // Trailing newlines are trimmed so that values compare directly, for example "2" for a count.
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Status -1 marks a file left to the other vendor. The filename is built from the ID, so "F1"
// gives C:\media\F1.mxf.
FileEntry Entry(const std::string& id, int32_t status, std::vector<SegmentEntry> segments = {})
{
    FileEntry f;
    f.ID = id;
    f.Filename = "C:\\media\\" + id + ".mxf";
    f.Status = status;
    f.Segments = std::move(segments);
    return f;
}

class Forwarding : public iptest::Scratch {
protected:
    void SetUp() override
    {
        Scratch::SetUp();
        vd = dir + "/q/vd";
        ASSERT_EQ(mkdir(vd.c_str(), 0755), 0);
        vendorDirectory("Q:\\vd");
        library = dir + "/libvendor.so";
        // The library only has to exist as a regular file; nothing ever loads it.
        std::ofstream(library) << "not loaded here";
        // The template's Mode value "fast" is what the forwarded request must carry through to the
        // vendor.
        std::ofstream(dir + "/template.xml")
            << "<?xml version=\"1.0\"?><DET><DETVendorParams><Mode>fast</Mode></DETVendorParams></DET>";
    }

    // The stand-in driver, in the vendor directory or below it.
    void InstallDriver(const std::string& sub = "")
    {
        // sub is "/x86" when the driver for the 32-bit architecture is installed.
        const std::string at = vd + sub;
        mkdir(at.c_str(), 0755);
        const std::string path = at + "/zel_interplay_driver";
        // The script maps a path such as Q:\vd\x to ROOT/vd/x. It copies the IN_ file beside
        // itself and records argv and the IN_ file's permission bits in record.json. If
        // plan_out.xml exists, it copies it to the OUT_ path, then exits with the planned code.
        std::ofstream(path) << "#!/usr/bin/env python3\n"
                               "import json, os, shutil, sys\n"
                               "ROOT = " << '"' << dir << "/q\"\n"
                               "def native(p):\n"
                               "    return ROOT + p[2:].replace('\\\\', '/') if p[1:2] == ':' else p\n"
                               "here = os.path.dirname(os.path.abspath(__file__))\n"
                               "a = sys.argv\n"
                               "inp = native(a[a.index('-xml_in_file') + 1])\n"
                               "shutil.copy(inp, os.path.join(here, 'in_copy.xml'))\n"
                               "rec = {'argv': a, 'mode': os.stat(inp).st_mode & 0o777}\n"
                               "json.dump(rec, open(os.path.join(here, 'record.json'), 'w'))\n"
                               "plan = json.load(open(ROOT + '/vd/plan.json'))\n"
                               "src = ROOT + '/vd/plan_out.xml'\n"
                               "if os.path.exists(src):\n"
                               "    shutil.copy(src, native(a[a.index('-xml_out_file') + 1]))\n"
                               "sys.exit(plan['code'])\n";
        // Without the execute bit, the driver could not start.
        chmod(path.c_str(), 0755);
    }
    void Plan(int code, const std::string& out = "")
    {
        std::ofstream(vd + "/plan.json") << "{\"code\": " << code << "}";
        // The old plan_out.xml is removed so that an empty out means the driver writes no OUT_
        // file.
        std::remove((vd + "/plan_out.xml").c_str());
        if (!out.empty())
            std::ofstream(vd + "/plan_out.xml") << out;
    }
    // A pull of three files, two of them left to the dispatcher library.
    void Fill(DETControlV2& r)
    {
        // Kind 1 gives the -retrieve verb; kinds 0 and 2 give -archive and -delete.
        r.requestKind = 1;
        RequestData& d = r.Request();
        d.HasDispatcher = 1;
        d.VendorDLL = library;
        d.VendorXML = dir + "/template.xml";
        d.VendorArchitecture = 64;
        d.MetadataID = "MOB1";
        d.SessionID = "S1";
        d.JobID = "J1";
        // The job ID set here prefixes error texts, as in "Interplay JobID:J1, ".
        r.SetJobId(d.JobID);
        // F1 and F3 are at -1 and are forwarded; F2 is at 1 and stays out. F3 has one segment, to
        // check that segment statuses are merged.
        d.Files = {Entry("F1", -1), Entry("F2", 1), Entry("F3", -1, {SegmentEntry{"C:\\p\\part", 0, 9, "", "", 0}})};
    }
    static DETStatusRecord StatusOf(DETControlV2& r)
    {
        DETStatusRecord s{};
        r.GetStatus(&s);
        return s;
    }
    std::string Log() const { return readFile(vd + "/zelinterplay.log"); }
    // These are the native forms of Q:\vd\alternate_XML\IN_J1.xml and OUT_J1.xml.
    std::string In() const { return vd + "/alternate_XML/IN_J1.xml"; }
    std::string Out() const { return vd + "/alternate_XML/OUT_J1.xml"; }

    std::string vd;
    std::string library;
};

// F3 comes before F1 here, the reverse of the request's order, and the test still finds each
// status on its own entry, so the merge matches by ID. F2 is absent and keeps its 1.
const char kOut[] = "<DET><Filelist><File><ID>F3</ID><Filename>x</Filename><Status>1</Status><Segments><Segment>"
                    "<PartialFilename>C:\\p\\part</PartialFilename><StartOffset>0</StartOffset>"
                    "<EndOffset>9</EndOffset><Status>1</Status></Segment></Segments></File>"
                    "<File><ID>F1</ID><Filename>x</Filename><Status>1</Status></File></Filelist></DET>";

// An architecture of 32 puts the driver under x86. Job IDs are percent-encoded in file names:
// backslash becomes %5C, slash %2F and space %20, so "..\\..\\x" cannot leave alternate_XML.
TEST_F(Forwarding, PathsByArchitectureAndEscapedJob)
{
    struct Case {
        int32_t architecture;
        std::string job;
        std::string driver, in, out;
    } cases[] = {
        {64, "J1", "Q:\\vd\\zel_interplay_driver", "Q:\\vd\\alternate_XML\\IN_J1.xml",
         "Q:\\vd\\alternate_XML\\OUT_J1.xml"},
        {32, "J1", "Q:\\vd\\x86\\zel_interplay_driver", "Q:\\vd\\alternate_XML\\IN_J1.xml",
         "Q:\\vd\\alternate_XML\\OUT_J1.xml"},
        {64, "..\\..\\x", "Q:\\vd\\zel_interplay_driver", "Q:\\vd\\alternate_XML\\IN_..%5C..%5Cx.xml",
         "Q:\\vd\\alternate_XML\\OUT_..%5C..%5Cx.xml"},
        {64, "a/b c", "Q:\\vd\\zel_interplay_driver", "Q:\\vd\\alternate_XML\\IN_a%2Fb%20c.xml",
         "Q:\\vd\\alternate_XML\\OUT_a%2Fb%20c.xml"},
    };
    for (const Case& c : cases) {
        DETControlV2 r;
        r.Request().VendorArchitecture = c.architecture;
        r.Request().JobID = c.job;
        r.PrepareForward();
        EXPECT_EQ(r.DriverPath(), c.driver) << c.job;
        EXPECT_EQ(r.ForwardInPath(), c.in) << c.job;
        EXPECT_EQ(r.ForwardOutPath(), c.out) << c.job;
    }
    // PrepareForward creates alternate_XML itself.
    struct stat st {};
    EXPECT_EQ(stat((vd + "/alternate_XML").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(Forwarding, SuccessMergesAndRemovesBothFiles)
{
    for (const int32_t kind : {1, 2, 0}) {
        InstallDriver();
        Plan(0, kOut);
        DETControlV2 r;
        Fill(r);
        r.requestKind = kind;
        r.PrepareForward();
        // ErrorText is printed if forwarding fails, to show why.
        ASSERT_EQ(r.ForwardXML(), keSuccess) << r.ErrorText();

        const char* verb = kind == 0 ? "-archive" : kind == 1 ? "-retrieve" : "-delete";
        const std::string record = readFile(vd + "/record.json");
        // The first argument is the driver as the system started it.
        const std::string wantArgv = "\", \"" + std::string(verb) +
                                     "\", \"-detvendor_lib\", \"" + library +
                                     "\", \"-xml_in_file\", \"Q:\\\\vd\\\\alternate_XML\\\\IN_J1.xml\", "
                                     "\"-xml_out_file\", \"Q:\\\\vd\\\\alternate_XML\\\\OUT_J1.xml\"]";
        EXPECT_NE(record.find(wantArgv), std::string::npos) << record;
        // 384 is 0600 in octal: read and write for the owner only.
        EXPECT_NE(record.find("\"mode\": 384"), std::string::npos) << "the IN_ file is private: " << record;

        // The vendor got the template's parameters and the two files at -1.
        const std::string got = vd + "/in_copy.xml";
        // Exit status 0 from xmllint --noout means the forwarded request is well-formed XML.
        EXPECT_EQ(std::system(("xmllint --noout --nonet '" + got + "' 2>/dev/null").c_str()), 0);
        EXPECT_EQ(Xpath(got, "string(//DETVendorParams/Mode)"), "fast");
        // Only the two files at -1 are written, in request order. ClipID on each File comes from
        // MetadataID.
        EXPECT_EQ(Xpath(got, "count(//File)"), "2");
        EXPECT_EQ(Xpath(got, "string(//File[1]/ID)"), "F1");
        EXPECT_EQ(Xpath(got, "string(//File[2]/ID)"), "F3");
        EXPECT_EQ(Xpath(got, "string(//File[2]/@ClipID)"), "MOB1");

        // On success, both the IN_ and the OUT_ file are removed.
        EXPECT_FALSE(Exists(In()));
        EXPECT_FALSE(Exists(Out()));
        const std::vector<FileEntry>& f = r.Request().Files;
        EXPECT_EQ(f[0].Status, 1);
        EXPECT_EQ(f[1].Status, 1);
        EXPECT_EQ(f[2].Status, 1);
        ASSERT_EQ(f[2].Segments.size(), 1u);
        EXPECT_EQ(f[2].Segments[0].Status, 1);
        // Success sets total, done and percent to 100 and the state to khsFinish.
        const DETStatusRecord s = StatusOf(r);
        EXPECT_EQ(s.result, 0u);
        EXPECT_EQ(s.state, static_cast<uint32_t>(khsFinish));
        EXPECT_EQ(s.total, 100);
        EXPECT_EQ(s.done, 100);
        EXPECT_EQ(s.percent, 100u);

        const std::string log = Log();
        // Each path in the logged command is quoted, and the whole command is wrapped in one more
        // pair of quotes.
        EXPECT_NE(log.find("Run command line \"\"Q:\\vd\\zel_interplay_driver\" " + std::string(verb) +
                           " -detvendor_lib \"" + library +
                           "\" -xml_in_file \"Q:\\vd\\alternate_XML\\IN_J1.xml\" -xml_out_file "
                           "\"Q:\\vd\\alternate_XML\\OUT_J1.xml\"\"\n"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("Return CODE=0\n"), std::string::npos);
        // Removing the log keeps each kind's checks to its own lines.
        std::remove((vd + "/zelinterplay.log").c_str());
    }
}

TEST_F(Forwarding, Architecture32RunsTheDriverBelowX86)
{
    // Installed only under x86, so a run of the top-level driver would fail to start.
    InstallDriver("/x86");
    Plan(0, kOut);
    DETControlV2 r;
    Fill(r);
    r.Request().VendorArchitecture = 32;
    r.PrepareForward();
    EXPECT_EQ(r.ForwardXML(), keSuccess) << r.ErrorText();
    // record.json is written beside the script, so finding it under x86 shows that this driver
    // ran.
    EXPECT_TRUE(Exists(vd + "/x86/record.json"));
}

// Failures: what is returned, which files stay, the status record, the log.
TEST_F(Forwarding, Failures)
{
    struct Case {
        const char* what;
        bool driver;
        int code;
        std::string out;
        uint32_t percentBefore;
        uint32_t want;
        bool outStays;
        // The fields are filled in the order result, severity, state, an unchecked field, total,
        // done and percent.
        DETStatusRecord status;  // result, severity, state, -, total, done, percent
        std::string line;
    } cases[] = {
        {"the vendor ends with 9", true, 9, kOut, 0, 9, true, {9, 3, khsRun, 0, 100, 90, 90, 0},
         "zel_interplay_driver (64) Failed with Ret=9, Full Command: \"\"Q:\\vd\\zel_interplay_driver\" -retrieve"},
        {"a job's progress stays while the driver runs", true, 9, "", 40, 9, false,
         {9, 3, khsRun, 0, 100, 40, 40, 0}, "Failed with Ret=9"},
        {"a driver that cannot start", false, 0, "", 0, 9, false, {9, 3, khsRun, 0, 100, 90, 90, 0},
         "zel_interplay_driver (64) Failed with Ret=9"},
        {"a driver killed by a signal", true, -1, "", 0, 128 + 9, false, {137, 3, khsRun, 0, 100, 90, 90, 0},
         "Failed with Ret=137"},
        {"an OUT_ file without Filelist", true, 0, "<DET><Other/></DET>", 0, 5, true,
         {0, 1, khsRun, 0, 100, 98, 98, 0}, "Error when try to Parse Q:\\vd\\alternate_XML\\OUT_J1.xml, "},
        {"no OUT_ file", true, 0, "", 0, 5, false, {0, 1, khsRun, 0, 100, 98, 98, 0}, "Error when try to Parse "},
        {"an OUT_ file with an external entity", true, 0,
         "<!DOCTYPE DET [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><DET><Filelist><File><ID>F1</ID>"
         "<Status>&x;</Status></File></Filelist></DET>",
         0, 5, true, {0, 1, khsRun, 0, 100, 98, 98, 0}, "Error when try to Parse "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The driver is removed first, so the cannot-start case finds none.
        std::remove((vd + "/zel_interplay_driver").c_str());
        if (c.driver)
            InstallDriver();
        if (c.code == -1) {
            // This script sends SIGKILL to its own shell, so the driver ends by a signal and not
            // with an exit code.
            std::ofstream(vd + "/zel_interplay_driver") << "#!/bin/sh\nkill -9 $$\n";
            chmod((vd + "/zel_interplay_driver").c_str(), 0755);
        } else {
            Plan(c.code, c.out);
        }
        DETControlV2 r;
        Fill(r);
        // Progress preset to 40 is kept over the 90 that a failure otherwise reports.
        if (c.percentBefore) {
            r.total = 100;
            r.done = c.percentBefore;
            r.percent = c.percentBefore;
        }
        r.PrepareForward();
        EXPECT_EQ(r.ForwardXML(), c.want);
        // The IN_ file stays after every failure; the OUT_ file stays only when the driver wrote
        // one.
        EXPECT_TRUE(Exists(In()));
        EXPECT_EQ(Exists(Out()), c.outStays);
        const DETStatusRecord s = StatusOf(r);
        EXPECT_EQ(s.result, c.status.result);
        EXPECT_EQ(s.severity, c.status.severity);
        EXPECT_EQ(s.state, c.status.state);
        EXPECT_EQ(s.total, c.status.total);
        EXPECT_EQ(s.done, c.status.done);
        EXPECT_EQ(s.percent, c.status.percent);
        // No case merges anything, so F1 keeps its -1.
        EXPECT_EQ(r.Request().Files[0].Status, -1) << "nothing merged";
        const std::string log = Log();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        // The same line appears in the log and in the error text.
        EXPECT_NE(r.ErrorText().find(c.line), std::string::npos) << r.ErrorText();
        // The forwarding files and the log are cleared so the next case starts with none.
        std::remove(In().c_str());
        std::remove(Out().c_str());
        std::remove((vd + "/zelinterplay.log").c_str());
    }
}

// With no file at -1, nothing is written or run. The relative VendorDLL, refused elsewhere, causes
// no error, and the log stays empty.
TEST_F(Forwarding, NothingAtMinusOneRunsNothing)
{
    InstallDriver();
    Plan(0, kOut);
    DETControlV2 r;
    Fill(r);
    for (FileEntry& f : r.Request().Files)
        f.Status = 1;
    r.Request().VendorDLL = "relative.so";  // never looked at
    r.PrepareForward();
    EXPECT_EQ(r.ForwardXML(), keSuccess);
    EXPECT_FALSE(Exists(vd + "/record.json"));
    EXPECT_FALSE(Exists(In()));
    EXPECT_EQ(Log(), "");
}

// The library the driver would load: an absolute path naming a regular
// file, else nothing is written or run.
TEST_F(Forwarding, DispatcherLibraryCheck)
{
    InstallDriver();
    Plan(0, kOut);
    // dir/q/lib/v.so is the native file behind Q:\lib\v.so, the one accepted drive path.
    mkdir((dir + "/q/lib").c_str(), 0755);
    std::ofstream(dir + "/q/lib/v.so") << "x";
    struct Case {
        std::string library;
        bool accepted;
    } cases[] = {
        {"", false},
        {"libvendor.so", false},
        {"..\\libvendor.so", false},
        {"vd\\..\\..\\libvendor.so", false},
        {dir, false},                     // a directory
        {dir + "/missing.so", false},
        {"/dev/null", false},             // a device
        {"Q:\\lib", false},
        {"Q:lib\\v.so", false},           // drive-relative
        {"Q:\\lib\\v.so", true},
        {library, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        std::remove((vd + "/record.json").c_str());
        DETControlV2 r;
        Fill(r);
        r.Request().VendorDLL = c.library;
        r.PrepareForward();
        const uint32_t got = r.ForwardXML();
        if (c.accepted) {
            EXPECT_EQ(got, keSuccess) << r.ErrorText();
            EXPECT_TRUE(Exists(vd + "/record.json"));
            continue;
        }
        // Every refusal returns keMissingFile and sets result 9 and severity 3. The refusal comes
        // before any file is written or the driver is run.
        EXPECT_EQ(got, keMissingFile);
        EXPECT_FALSE(Exists(vd + "/record.json")) << "the driver ran";
        EXPECT_FALSE(Exists(In())) << "the request was written";
        const std::string line =
            "Dispatcher library " + c.library + " refused: not an absolute path to a regular file";
        EXPECT_NE(Log().find(line), std::string::npos) << Log();
        // The error text is the logged line with the job prefix.
        EXPECT_EQ(r.ErrorText(), "Interplay JobID:J1, " + line);
        const DETStatusRecord s = StatusOf(r);
        EXPECT_EQ(s.result, 9u);
        EXPECT_EQ(s.severity, 3u);
        std::remove((vd + "/zelinterplay.log").c_str());
    }
}

// Request texts in the library path and the job reach the driver as their
// own arguments: quotes and shell characters run nothing.
TEST_F(Forwarding, ShellCharactersRunNothing)
{
    InstallDriver();
    Plan(0, kOut);
    // The commands would run in the current directory: the scratch one.
    char cwd[4096] = {};
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // Moving into the scratch directory means any injected touch would create dir/marker.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    const std::string marker = dir + "/marker";
    // A regular file with this name passes the library check, so the quote, &, $(), backticks and
    // | reach argument building.
    const std::string odd = dir + "/a' & touch marker & 'b$(touch marker);`touch marker`|touch marker.so";
    std::ofstream(odd) << "x";
    DETControlV2 r;
    Fill(r);
    r.Request().VendorDLL = odd;
    // The job ID's quotes and semicolons are percent-encoded in the IN_ name: " becomes %22, ;
    // becomes %3B and a space becomes %20.
    r.Request().JobID = "J\"; touch marker; \"";
    r.PrepareForward();
    EXPECT_EQ(r.ForwardXML(), keSuccess) << r.ErrorText();
    // No marker means no part of either text was run as a command.
    EXPECT_FALSE(Exists(marker));
    const std::string record = readFile(vd + "/record.json");
    // The whole odd path arrives as the single argument after -detvendor_lib.
    EXPECT_NE(record.find("\"-detvendor_lib\", \"" + odd + "\""), std::string::npos) << record;
    EXPECT_NE(record.find("IN_J%22%3B%20touch%20marker%3B%20%22.xml"), std::string::npos) << record;
    // The original working directory is restored for the tests that follow.
    EXPECT_EQ(chdir(cwd), 0);
}

} // namespace
