// The UTF-16 entry points against their UTF-8 twins: the same cases through
// both, each answer (result code, what comes back, what changed on disk)
// compared.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "test_util.h"
#include "zel/fam/fam_dirreport.h"
#include "zel/fam/fam_obj.h"
#include "zel/fam/zelfam.h"
#include "zel/win/win.h"

using namespace famtest;
namespace fs = std::filesystem;

namespace {

// A drive-form path in the call's own character type.
template <class Ch>
std::basic_string<Ch> in(const std::string& s)
{
    // A char path passes through unchanged. A char16_t path is converted from UTF-8.
    if constexpr (std::is_same_v<Ch, char>) {
        return s;
    } else {
        // One unit per byte plus a terminator is always enough. For example, "caf\xc3\xa9" is 5
        // bytes and gets 6 units; the conversion writes 4 units plus the terminator, returning n =
        // 5.
        std::u16string w(s.size() + 1, u'\0');
        int32_t n = win::MultiByteToWideChar(win::CP_UTF8, 0, s.c_str(), -1, w.data(),
                                             static_cast<int32_t>(w.size()));
        // With input length -1 the count includes the terminator, so it is dropped here; n = 5
        // becomes 4 units. A failed conversion (n <= 0) yields an empty string.
        w.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
        return w;
    }
}

// A null output prints as "(null)", so a missing answer still compares as text.
std::string out(const char* s) { return s ? s : "(null)"; }
std::string out(const char16_t* s) { return s ? u8(s) : "(null)"; }
std::string out(const void* s, uint32_t encoding)
{
    // A stat record's strings are read as UTF-16 when its encoding field is 2, otherwise as char.
    return encoding == 2 ? out(static_cast<const char16_t*>(s)) : out(static_cast<const char*>(s));
}

// The fields of a stat record both forms must agree on, strings in UTF-8.
std::string describe(const FamStat& st)
{
    // All strings come out in UTF-8, so a record filled by the UTF-16 call and one filled by the
    // UTF-8 call print identically when their contents agree.
    return "type=" + std::to_string(st.type) + " size=" + std::to_string(st.size) +
           " atime=" + std::to_string(st.accessTime) + " mtime=" + std::to_string(st.modificationTime) +
           " links=" + std::to_string(st.linkCount) +
           " attributes=" + std::to_string(st.attributes) + " owner=" + out(st.ownerName, st.encoding) +
           " group=" + out(st.groupName, st.encoding) + " name=" + out(st.name, st.encoding);
}

// What a twin directory holds: every path, its size and mode.
std::string tree(const std::string& root)
{
    // A root that a call removed still compares as "(gone)".
    if (!fs::exists(root))
        return "(gone)";
    std::vector<std::string> lines;
    // The recursive iterator does not follow symlinks by default, and lstat reports the link
    // itself, so "lf" appears with its own size and mode.
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st;
        lstat(e.path().c_str(), &st);
        // Paths are cut to what follows the root, so the mb and wc trees print alike.
        lines.push_back(e.path().string().substr(root.size()) + " " + std::to_string(st.st_size) + " " +
                        std::to_string(st.st_mode));
    }
    // Sorted because directory iteration order is unspecified.
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const auto& l : lines)
        all += l + "\n";
    return all;
}

// The same call through the UTF-8 form (Ch = char) or the UTF-16 one.
#define TWIN(fn, ...)                                   \
    [&] {                                               \
        if constexpr (std::is_same_v<Ch, char>)         \
            return fn##MB(__VA_ARGS__);                 \
        else                                            \
            return fn##WC(__VA_ARGS__);                 \
    }()

// Each test gets its own temporary directory, removed with everything in it when the test ends.
class Twins : public ::testing::Test {
protected:
    DriveDir root;
    // Two identical trees: the UTF-8 form works in one, the UTF-16 form in
    // the other, so that what one call changes is compared with its twin's.
    void build()
    {
        for (const char* side : {"mb/t", "wc/t"}) {
            const std::string d = root.at(side);
            fs::create_directories(d + "/d/sub");
            std::ofstream(d + "/f") << "hello";
            std::ofstream(d + "/caf\xc3\xa9") << "accent";
            std::ofstream(d + "/d/inner") << "x";
            // The relative target makes each twin's "lf" point to its own "f".
            fs::create_symlink("f", d + "/lf");
            // A mode other than the default, so that a call changing modes shows up in tree().
            chmod((d + "/f").c_str(), 0640);
            // The same times on both (an access time ahead of the
            // modification, which reads leave alone).
            const struct timespec times[2] = {{2000000000, 0}, {1500000000, 0}};
            // The empty entry names the root itself. AT_SYMLINK_NOFOLLOW sets the times of "lf"
            // itself rather than of "f".
            for (const char* e : {"d/sub", "d/inner", "d", "f", "caf\xc3\xa9", "lf", ""})
                utimensat(AT_FDCWD, (d + "/" + e).c_str(), times, AT_SYMLINK_NOFOLLOW);
        }
    }
};

// Every case: a name relative to a twin's root (empty: the root itself).
const char* const kCases[] = {"f", "caf\xc3\xa9", "d", "d\\sub\\..\\inner", "lf", "missing", ""};

// Every operation runs on every case. Both twins are rebuilt first, and the UTF-8 form works in mb
// while the UTF-16 form works in wc. The answers, with each twin's root replaced by a placeholder,
// must match, and so must both trees afterwards.
TEST_F(Twins, EveryUtf16EntryPointAnswersAsItsUtf8Twin)
{
    Ctx c;
    FamSetEncoding(c, 1);
    using Op = std::function<std::string(bool wide, const std::string& base, const std::string& rel)>;
    // Each operation, written once for both character types.
    auto op = [&](auto body) -> Op {
        // `body` is a generic lambda. It is captured by value because the parameter dies when `op`
        // returns, and the character argument exists only to choose Ch.
        return [&, body](bool wide, const std::string& base, const std::string& rel) {
            return wide ? body(char16_t{}, base, rel) : body(char{}, base, rel);
        };
    };
    const std::vector<std::pair<const char*, Op>> ops = {
        {"GetAbsolutePath", op([&](auto ch, const std::string& base, const std::string& rel) {
             using Ch = decltype(ch);
             // Paths join the drive-form base and the case with a backslash.
             auto p = in<Ch>(base + "\\" + rel);
             // Starting from null lets `out` print "(null)" when the call fails, and FamMemFree
             // receives whatever the call allocated.
             Ch* o = nullptr;
             FamRetCode rc = TWIN(FamGetAbsolutePath, c, p.c_str(), 1, &o);
             std::string r = std::to_string(rc) + " " + out(o);
             FamMemFree(c, o);
             return r;
         })},
        {"ResolvePath", op([&](auto ch, const std::string& base, const std::string& rel) {
             using Ch = decltype(ch);
             auto p = in<Ch>(base + "\\" + rel);
             Ch* o = nullptr;
             FamRetCode rc = TWIN(FamResolvePath, c, p.c_str(), &o);
             std::string r = std::to_string(rc) + " " + out(o);
             FamMemFree(c, o);
             return r;
         })},
        {"ChangeDir and GetDir", op([&](auto ch, const std::string& base, const std::string& rel) {
             using Ch = decltype(ch);
             // The working directory is saved and restored with chdir, so a directory change made
             // by one case does not carry into the next call or the other twin.
             char old[4096];
             if (!getcwd(old, sizeof old))
                 return std::string("getcwd");
             auto p = in<Ch>(base + "\\" + rel);
             FamRetCode rc = TWIN(FamChangeDir, c, p.c_str());
             Ch* o = nullptr;
             FamRetCode rc2 = TWIN(FamGetDir, c, &o);
             // GetDir answers with the twin's own path; `same` later replaces it with "<twin>".
             std::string r = std::to_string(rc) + " " + std::to_string(rc2) + " " + out(o);
             FamMemFree(c, o);
             if (chdir(old) != 0)
                 r += " (cannot go back)";
             return r;
         })},
        {"ListDir", op([&](auto ch, const std::string& base, const std::string& rel) {
             using Ch = decltype(ch);
             auto p = in<Ch>(base + "\\" + rel);
             uint32_t n = 0;
             Ch** names = nullptr;
             FamRetCode rc = TWIN(FamListDir, c, p.c_str(), &n, &names);
             std::vector<std::string> got;
             for (uint32_t i = 0; i < n; ++i)
                 got.push_back(out(names[i]));
             // Compared as a sorted list, so only the names matter, not their order.
             std::sort(got.begin(), got.end());
             FamFreeStringsArray(c, reinterpret_cast<void**>(names), n);
             std::string r = std::to_string(rc);
             for (const auto& g : got)
                 r += " " + g;
             return r;
         })},
        {"ListDirWithStat", op([&](auto ch, const std::string& base, const std::string& rel) {
             using Ch = decltype(ch);
             auto p = in<Ch>(base + "\\" + rel);
             std::vector<std::string> got;
             // A non-capturing lambda converts to a plain function pointer. Results reach `got`
             // through the user pointer.
             auto cb = [](void* u, FamDirEntry* e) -> uint32_t {
                 FamStat st = e->stat;
                 // The name is cleared so `describe` leaves it out; each entry is named by
                 // utf16Name instead, the same field for both forms.
                 st.name = nullptr;
                 static_cast<std::vector<std::string>*>(u)->push_back(
                     out(e->utf16Name) + ": " + std::to_string(e->statResult) + " " + describe(st));
                 return 0;
             };
             FamRetCode rc = TWIN(FamListDirWithStat, c, p.c_str(), 0x1F6u, &got, cb);
             std::sort(got.begin(), got.end());
             std::string r = std::to_string(rc);
             for (const auto& g : got)
                 r += "\n  " + g;
             return r;
         })},
        {"StatObj", op([&](auto ch, const std::string& base, const std::string& rel) {
             using Ch = decltype(ch);
             auto p = in<Ch>(base + "\\" + rel);
             // Zero-initialised, so a failed call leaves null strings for `describe` and
             // FamFreeStatMemory.
             FamStat st{};
             FamRetCode rc = TWIN(FamStatObj, c, p.c_str(), 0x1F6u, &st);
             std::string r = std::to_string(rc) + " " + describe(st);
             FamFreeStatMemory(c, &st);
             return r;
         })},
        {"ZelFamStatObj", op([&](auto ch, const std::string& base, const std::string& rel) {
             using Ch = decltype(ch);
             auto p = in<Ch>(base + "\\" + rel);
             FamStat st{};
             FamRetCode rc = TWIN(ZelFamStatObj, c, p.c_str(), 0x1F6u, &st);
             std::string r = std::to_string(rc) + " " + describe(st);
             FamFreeStatMemory(c, &st);
             return r;
         })},
        {"GetMountInfo", op([&](auto ch, const std::string& base, const std::string& rel) {
             using Ch = decltype(ch);
             auto p = in<Ch>(base + "\\" + rel);
             Ch *vol = nullptr, *mp = nullptr;
             // Starting at 9 shows whether the call wrote these outputs.
             uint32_t remote = 9, type = 9;
             FamRetCode rc = TWIN(FamGetMountInfo, c, p.c_str(), &vol, &mp, &remote, &type);
             std::string r = std::to_string(rc) + " " + out(vol) + " " + out(mp) + " " + std::to_string(remote) +
                             " " + std::to_string(type);
             FamMemFree(c, vol);
             FamMemFree(c, mp);
             return r;
         })},
        {"GetVolumeSizeInfoFormPath", op([&](auto ch, const std::string& base, const std::string& rel) {
             using Ch = decltype(ch);
             auto p = in<Ch>(base + "\\" + rel);
             uint64_t total = 0, free = 0, mine = 0;
             FamRetCode rc = TWIN(FamGetVolumeSizeInfoFormPath, c, p.c_str(), &total, &free, &mine);
             return std::to_string(rc) + " " + std::to_string(total); // free space moves
         })},
        {"CheckAccess", op([&](auto ch, const std::string& base, const std::string& rel) {
             using Ch = decltype(ch);
             auto p = in<Ch>(base + "\\" + rel);
             // 99 shows whether the call wrote the access word.
             uint32_t access = 99;
             FamRetCode rc = TWIN(FamCheckAccess, c, p.c_str(), &access);
             return std::to_string(rc) + " " + std::to_string(access);
         })},
        {"ZelFamCheckValidity", op([&](auto ch, const std::string&, const std::string& rel) {
             using Ch = decltype(ch);
             // This operation takes the bare case name rather than a path under the twin, so the
             // empty case passes an empty string.
             auto p = in<Ch>(rel);
             uint32_t status = 99, word = 99;
             FamRetCode rc = TWIN(ZelFamCheckValidity, c, p.c_str(), &status, &word);
             return std::to_string(rc) + " " + std::to_string(status) + " " + std::to_string(word);
         })},
        {"ZelFamListDir", op([&](auto ch, const std::string& base, const std::string& rel) {
             using Ch = decltype(ch);
             auto p = in<Ch>(base + "\\" + rel);
             uint32_t nv = 0, nr = 0;
             Ch **valid = nullptr, **rejected = nullptr;
             FamRetCode rc = TWIN(ZelFamListDir, c, p.c_str(), &nv, &valid, &nr, &rejected);
             std::vector<std::string> got;
             for (uint32_t i = 0; i < nv; ++i)
                 got.push_back("valid " + out(valid[i]));
             for (uint32_t i = 0; i < nr; ++i)
                 got.push_back("rejected " + out(rejected[i]));
             FamFreeStringsArray(c, reinterpret_cast<void**>(valid), nv);
             FamFreeStringsArray(c, reinterpret_cast<void**>(rejected), nr);
             std::sort(got.begin(), got.end());
             std::string r = std::to_string(rc);
             for (const auto& g : got)
                 r += " " + g;
             return r;
         })},
        {"BarOpen", op([&](auto ch, const std::string& base, const std::string& rel) {
             using Ch = decltype(ch);
             auto p = in<Ch>(base + "\\" + rel);
             FamBarHandle* h = nullptr;
             // Only the length of the whole record sequence is compared. A handle is read and
             // closed only if the call produced one.
             FamRetCode rc = TWIN(FamBarOpen, c, p.c_str(), 1, 0x5, &h);
             std::string r = std::to_string(rc);
             if (h) {
                 r += " " + std::to_string(readStreams(c, h).size());
                 FamBarClose(c, h);
             }
             return r;
         })},
        // The rest change the twin: the answer includes what it holds after.
        {"RenameObj", op([&](auto ch, const std::string& base, const std::string& rel) {
             using Ch = decltype(ch);
             // The case is renamed to "renamed" inside its own twin; the tree comparison shows the
             // outcome.
             auto a = in<Ch>(base + "\\" + rel), b = in<Ch>(base + "\\renamed");
             return std::to_string(TWIN(FamRenameObj, c, a.c_str(), b.c_str()));
         })},
        {"LinkObject", op([&](auto ch, const std::string& base, const std::string& rel) {
             using Ch = decltype(ch);
             // "linked" goes first and the case's path second.
             auto a = in<Ch>(base + "\\linked"), b = in<Ch>(base + "\\" + rel);
             return std::to_string(TWIN(FamLinkObject, c, a.c_str(), b.c_str()));
         })},
        {"CreateObject", op([&](auto ch, const std::string& base, const std::string& rel) {
             using Ch = decltype(ch);
             // The "-new" suffix keeps the created name apart from existing ones. The empty case
             // creates "-new" directly in the root.
             auto p = in<Ch>(base + "\\" + rel + "-new");
             FamStat st{};
             st.type = 1;
             return std::to_string(TWIN(FamCreateObject, c, p.c_str(), &st, 0u));
         })},
        {"CreateDirectoryReport", op([&](auto ch, const std::string& base, const std::string& rel) {
             using Ch = decltype(ch);
             // Two levels below a fresh "<case>-dir", so the report must create nested
             // directories; `n` is compared along with the code.
             auto p = in<Ch>(base + "\\" + rel + "-dir\\a\\b");
             uint32_t n = 0;
             FamRetCode rc = TWIN(FamCreateDirectoryReport, c, p.c_str(), 0u, 0u, &n);
             return std::to_string(rc) + " " + std::to_string(n);
         })},
        {"SetAttributes", op([&](auto ch, const std::string& base, const std::string& rel) {
             using Ch = decltype(ch);
             auto p = in<Ch>(base + "\\" + rel);
             FamStat st{};
             // tree() lists only sizes and modes, so the times set here are compared through the
             // result code alone.
             st.accessTime = 1600000000123456;
             st.modificationTime = 1500000000654321;
             return std::to_string(TWIN(FamSetAttributes, c, p.c_str(), &st, 3u));
         })},
        {"Truncate", op([&](auto ch, const std::string& base, const std::string& rel) {
             using Ch = decltype(ch);
             auto p = in<Ch>(base + "\\" + rel);
             // A null second argument; the tree comparison shows any change in size.
             return std::to_string(TWIN(FamTruncate, c, p.c_str(), nullptr, 2u));
         })},
        {"DeleteObj", op([&](auto ch, const std::string& base, const std::string& rel) {
             using Ch = decltype(ch);
             auto p = in<Ch>(base + "\\" + rel);
             // Four slots are given, but only the first two enter the answer.
             uint64_t stats[4] = {};
             FamRetCode rc = TWIN(FamDeleteObj, c, p.c_str(), 1u, 1u, stats);
             return std::to_string(rc) + " " + std::to_string(stats[0]) + " " + std::to_string(stats[1]);
         })},
    };
    for (const auto& [name, run] : ops) {
        for (const char* rel : kCases) {
            // Both twins are recreated from scratch, whatever the previous call changed.
            build(); // both twins as they were, whatever the previous call did
            const std::string mbBase = root.win("mb\\t"), wcBase = root.win("wc\\t");
            // The twins' own roots read alike in the answers.
            auto same = [&](std::string r, const std::string& side) {
                // root.win(side) covers drive-form answers and root.at(side) covers native ones;
                // the prefix also matches "mb\t" and "mb/t". The inner loop replaces every
                // occurrence.
                for (const std::string& from : {root.win(side), root.at(side)})
                    for (size_t at; (at = r.find(from)) != std::string::npos;)
                        r.replace(at, from.size(), "<twin>");
                return r;
            };
            const std::string mb = same(run(false, mbBase, rel), "mb");
            const std::string wc = same(run(true, wcBase, rel), "wc");
            EXPECT_EQ(wc, mb) << name << " on \"" << rel << "\"";
            EXPECT_EQ(tree(root.at("wc/t")), tree(root.at("mb/t"))) << name << " on \"" << rel << "\"";
            // Both sides are removed so that build() can recreate them; fs::create_symlink throws
            // if "lf" already exists.
            fs::remove_all(root.at("mb"));
            fs::remove_all(root.at("wc"));
        }
    }
    // Mounted volumes: no path, the same list.
    uint32_t nm = 0, nw = 0;
    // Mounted volumes take no path, so both lists must match entry for entry by mount point and
    // file-system type.
    FamMountedVolume *lm = nullptr, *lw = nullptr;
    ASSERT_EQ(FamListMountedVolumesMB(c, &nm, &lm), 0u);
    ASSERT_EQ(FamListMountedVolumesWC(c, &nw, &lw), 0u);
    ASSERT_EQ(nw, nm);
    for (uint32_t i = 0; i < nm; ++i) {
        // Each list types its mountPoint by the call that built it: UTF-16 for WC, char for MB.
        EXPECT_EQ(out(static_cast<const char16_t*>(lw[i].mountPoint)), out(static_cast<const char*>(lm[i].mountPoint)));
        EXPECT_EQ(lw[i].fsType, lm[i].fsType);
    }
    FamFreeListMountedVolumes(c, nm, lm);
    FamFreeListMountedVolumes(c, nw, lw);
}

} // namespace
