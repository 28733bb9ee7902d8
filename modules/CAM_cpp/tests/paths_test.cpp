// Paths: moving with cd, resolution, the conversions between forms, the
// archive and storage paths, and splitting.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "zel/camcpp/camcpp.h"

namespace {

using ZEL::PathType;
// Short names for the three path types used by the tables below; some rows also cast 0 and 400,
// which match none of them, and those resolve as the Unix form does (backslashes become slashes).
const PathType W = ZEL::PATH_TYPE_WINDOWS, U = ZEL::PATH_TYPE_UNIX, A = ZEL::PATH_TYPE_ARCHIVE;

// Builds a path of the given type at `from` and returns what cd gives back for `text`, as a
// std::string so EXPECT_EQ compares content rather than pointers.
std::string resolved(PathType type, const char* from, const char* text)
{
    ZEL::BasePath p(from, type);
    return p.cd(text);
}

// Every row starts at "/", so each text is absolute and the table checks only resolution: "."
// pieces go, ".." removes one piece but never climbs above the root, an empty piece between two
// separators is kept, and a trailing separator is dropped. A bare drive "C:" gains its backslash,
// and in a UNC path ".." can remove the share, leaving "\\\\srv".
TEST(Paths, ResolutionTable)
{
    struct Row {
        PathType type;
        const char* text;
        const char* expected;
    } rows[] = {
        {A, "/a/./b", "/a/b"},
        {A, "/a/b/../c", "/a/c"},
        {A, "/..", "/"},
        {A, "/a/../..", "/"},
        {A, "/a/b/../..", "/"},
        {A, "/a//b", "/a//b"},  // the empty piece stays
        {A, "/a/b/", "/a/b"},
        {W, "C:\\a\\..\\b", "C:\\b"},
        {W, "C:/a", "C:\\a"},
        {W, "\\\\srv\\share\\x\\..", "\\\\srv\\share"},
        {W, "C:", "C:\\"},
        {W, "\\\\srv\\share\\..", "\\\\srv"},  // ".." takes the share
        {U, "/a\\b", "/a/b"},
        {static_cast<PathType>(0), "/a/../b", "/b"},
        {static_cast<PathType>(400), "/x\\y/.", "/x/y"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(resolved(r.type, "/", r.text), r.expected) << r.type << " " << r.text;
}

// Relative text is joined to `from` with the type's separator, while text starting with "/", a
// drive or "\\\\" replaces it. For example, "/a/b" cd "../../../c" climbs to "/" and stops there,
// giving "/c".
TEST(Paths, CdMovesRelativeAndAbsolute)
{
    struct Row {
        PathType type;
        const char* from;
        const char* text;
        const char* expected;
    } rows[] = {
        {A, "/a", "   x", "/a/x"},       // leading blanks skipped
        {A, "/a", "x  ", "/a/x  "},      // trailing ones stay
        {A, "/a", "/b", "/b"},
        {A, "/a", "..", "/"},
        {A, "/", "..", "/"},
        {W, "C:\\", "d", "C:\\d"},
        {W, "C:\\d", "..", "C:\\"},
        {W, "C:\\d", "E:\\x", "E:\\x"},
        {W, "C:\\d", "\\\\srv\\s", "\\\\srv\\s"},
        {A, "", "x", "/x"},              // empty path: the separator and the text
        {W, "", "x", "\\x"},
        {W, "..", "x", "..\\x"},         // the first piece is never removed
        {A, "/a/b", "../../../c", "/c"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(resolved(r.type, r.from, r.text), r.expected) << r.from << " cd " << r.text;

    // Nothing to move by: the text is returned unchanged, unresolved.
    for (const char* nothing : {static_cast<const char*>(nullptr), "", "   "}) {
        // Null, empty and blank-only text all leave the path untouched. The constructor stores
        // "/a/../b" as given, so pwd shows it unresolved.
        ZEL::ArchivePath p("/a/../b");
        EXPECT_STREQ(p.cd(nothing), "/a/../b");
        EXPECT_STREQ(p.pwd(), "/a/../b");
    }
}

// A Windows drive becomes a first piece ("C:" gives "/C"), and a UNC path loses one of its leading
// backslashes per separator. A text of "C" without a colon is not a drive and stays as it is. A
// Unix text keeps its backslashes, and a bare root becomes the empty string.
TEST(Paths, UnixForm)
{
    struct Row {
        PathType type;
        const char* text;
        const char* expected;
    } rows[] = {
        {W, "C:\\dir\\file", "/C/dir/file"}, {W, "C:", "/C"},   {W, "\\\\srv\\share", "/srv/share"},
        {W, "C", "C"},                         {W, "", ""},       {W, "\\x\\", "/x"},
        {U, "/a/b/", "/a/b"},                  {A, "/a/b/", "/a/b"}, {U, "/", ""},
        {A, "/", ""},                          {U, "a\\b", "a\\b"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ZEL::BasePath(r.text, r.type).toUnixPath(), r.expected) << r.text;
}

// A first piece of one letter becomes a drive ("/c" gives "c:"), while a longer or non-letter
// first piece becomes a server ("/cd/x" gives "\\\\cd\\x"). A text that is already in Windows form
// only loses its trailing backslash; its forward slashes stay.
TEST(Paths, WindowsForm)
{
    struct Row {
        PathType type;
        const char* text;
        const char* expected;
    } rows[] = {
        {U, "/c/dir/file", "c:\\dir\\file"},
        {A, "/c", "c:"},
        {A, "/c/", "c:"},
        {U, "/server/share", "\\\\server\\share"},  // a server, not the drive s:
        {A, "/cd/x", "\\\\cd\\x"},
        {U, "/9/x", "\\\\9\\x"},
        {U, "/", "\\"},
        {A, "a/b", "a\\b"},
        {U, "", ""},
        {W, "C:\\dir\\", "C:\\dir"},
        {W, "C:/dir", "C:/dir"},
        {static_cast<PathType>(0), "/Z/q", "Z:\\q"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ZEL::BasePath(r.text, r.type).toWindowsPath(), r.expected) << r.text;
}

// A default archive path is "/". A constructed path is kept unresolved until a cd, which is why
// cd(".") turns "/a/../b" into "/b".
TEST(Paths, ArchivePathOperations)
{
    ZEL::ArchivePath fresh;
    EXPECT_STREQ(fresh.pwd(), "/");
    EXPECT_EQ(fresh.getType(), A);
    ZEL::ArchivePath kept("/a/../b");
    EXPECT_STREQ(kept.pwd(), "/a/../b");
    EXPECT_STREQ(kept.cd("."), "/b");

    // The father of "/a" is empty, while a relative single name is its own father.
    EXPECT_STREQ(ZEL::ArchivePath("/a").getFather().pwd(), "");
    EXPECT_STREQ(ZEL::ArchivePath("/a/b").getFather().pwd(), "/a");
    EXPECT_STREQ(ZEL::ArchivePath("a").getFather().pwd(), "a");
    EXPECT_STREQ(ZEL::ArchivePath("/a/b").getLastElement().pwd(), "b");
    EXPECT_STREQ(ZEL::ArchivePath("/").getLastElement().pwd(), "");
    EXPECT_STREQ(ZEL::ArchivePath("a\\b").getLastElement().pwd(), "b");
    EXPECT_EQ(ZEL::ArchivePath("/a/b").getFather().getType(), A);

    // The + operator behaves as cd, so an absolute right-hand side replaces the left.
    EXPECT_STREQ((ZEL::ArchivePath("/a") + ZEL::ArchivePath("b")).pwd(), "/a/b");
    EXPECT_STREQ((ZEL::ArchivePath("/a") + ZEL::ArchivePath("/c")).pwd(), "/c");
}

TEST(Paths, ArchiveToStorage)
{
    // In Unix form the storage path keeps the archive text verbatim, including ".." and the
    // trailing slash.
    ZEL::StoragePath unix = ZEL::ArchivePath("/a/../b/").toStoragePath(U);
    EXPECT_STREQ(unix.pwd(), "/a/../b/");
    EXPECT_EQ(unix.getType(), U);
    EXPECT_STREQ(ZEL::ArchivePath("/C/dir").toStoragePath(W).pwd(), "C:\\dir");
    EXPECT_STREQ(ZEL::ArchivePath("/C").toStoragePath(W).pwd(), "C:");
    for (PathType other : {static_cast<PathType>(0), static_cast<PathType>(400)}) {
        ZEL::StoragePath s = ZEL::ArchivePath("/C/dir").toStoragePath(other);
        EXPECT_STREQ(s.pwd(), "/C/dir");
        EXPECT_EQ(s.getType(), other);
    }
    // Without a first piece there is no drive letter, so the Windows conversion throws
    // std::out_of_range.
    for (const char* tooShort : {"", "/"})
        EXPECT_THROW(ZEL::ArchivePath(tooShort).toStoragePath(W), std::out_of_range) << tooShort;
}

// Only a first name of one ASCII letter is a drive in the Windows form, as
// for toWindowsPath: any other archive path has none (never a made-up
// drive of its first character), whatever the form it converts to else.
TEST(Paths, ArchiveToStorageNeedsADriveLetter)
{
    // A null `windows` means toStoragePath(W) throws. Note that "/c/d/" keeps its trailing
    // backslash as a storage path but loses it in toWindowsPath.
    struct Row {
        const char* text;
        const char* windows; // null: no Windows form
        const char* asWindowsPath;
    } rows[] = {
        {"/C", "C:", "C:"},
        {"/C/dir", "C:\\dir", "C:\\dir"},
        {"/c/d/", "c:\\d\\", "c:\\d"},
        {"/z/a/b", "z:\\a\\b", "z:\\a\\b"},
        {"/projects/x", nullptr, "\\\\projects\\x"},
        {"/", nullptr, "\\"},
        {"/1/x", nullptr, "\\\\1\\x"},
        {"/CD/x", nullptr, "\\\\CD\\x"},
        {"/\xC3\xA9/x", nullptr, "\\\\\xC3\xA9\\x"},
        {"c/d", nullptr, "c\\d"},
        {"//x", nullptr, "\\\\\\x"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        const ZEL::ArchivePath path(r.text);
        if (r.windows) {
            const ZEL::StoragePath s = path.toStoragePath(W);
            EXPECT_STREQ(s.pwd(), r.windows);
            EXPECT_EQ(s.getType(), W);
        } else {
            EXPECT_THROW(path.toStoragePath(W), std::out_of_range);
        }
        EXPECT_EQ(path.toWindowsPath(), r.asWindowsPath) << "the same rule";
        EXPECT_STREQ(path.toStoragePath(U).pwd(), r.text) << "the Unix form keeps the text";
    }
}

TEST(Paths, StoragePathOperations)
{
    // The Windows form converts only when it starts with a drive letter followed by a colon.
    // "C:\\" and "C:" both give "/C", and every text in the noDrive loop throws.
    EXPECT_STREQ(ZEL::StoragePath("C:\\dir\\f", W).toArchivePath().pwd(), "/C/dir/f");
    EXPECT_STREQ(ZEL::StoragePath("C:\\", W).toArchivePath().pwd(), "/C");
    EXPECT_STREQ(ZEL::StoragePath("C:", W).toArchivePath().pwd(), "/C");
    EXPECT_STREQ(ZEL::StoragePath("/home/u/", U).toArchivePath().pwd(), "/home/u");
    EXPECT_STREQ(ZEL::StoragePath("/", U).toArchivePath().pwd(), "");
    EXPECT_EQ(ZEL::StoragePath("/", U).toArchivePath().getType(), A);
    for (const char* noDrive : {"", "C", "\\\\srv\\share", "C\\x"})
        EXPECT_THROW(ZEL::StoragePath(noDrive, W).toArchivePath(), std::out_of_range) << noDrive;

    ZEL::StoragePath u("/home/u", U);
    // The join resolves ".." against the left side and keeps the Unix type.
    ZEL::StoragePath joined = u + ZEL::StoragePath("../v", U);
    EXPECT_STREQ(joined.pwd(), "/home/v");
    EXPECT_EQ(joined.getType(), U);
    // father and last element are Windows paths whatever the type.
    EXPECT_STREQ(u.getFather().pwd(), "/home");
    EXPECT_EQ(u.getFather().getType(), W);
    EXPECT_STREQ(u.getLastElement().pwd(), "u");
    EXPECT_EQ(u.getLastElement().getType(), W);
    EXPECT_STREQ(ZEL::StoragePath("C:\\a\\b", W).getFather().pwd(), "C:\\a");

    // A default storage path is empty and of Windows type, the same as a BasePath copied from
    // null.
    ZEL::StoragePath empty;
    EXPECT_STREQ(empty.pwd(), "");
    EXPECT_EQ(empty.getType(), W);
}

TEST(Paths, CopiesAndTheNullSource)
{
    ZEL::BasePath source("/a", U);
    // The pointer constructor copies the text and the type, so a cd on the copy leaves the source
    // unchanged.
    ZEL::BasePath copy(&source);
    copy.cd("b");
    EXPECT_STREQ(source.pwd(), "/a");
    EXPECT_STREQ(copy.pwd(), "/a/b");
    EXPECT_EQ(copy.getType(), U);
    ZEL::BasePath fromNull(static_cast<const ZEL::BasePath*>(nullptr));
    EXPECT_STREQ(fromNull.pwd(), "");
    EXPECT_EQ(fromNull.getType(), W);
    // set(nullptr) empties the path whatever it held before.
    fromNull.set("/x");
    fromNull.set(nullptr);
    EXPECT_STREQ(fromNull.pwd(), "");
}

// An empty string gives no pieces and a leading separator gives an empty first piece. A trailing
// separator adds no piece, so "/" yields one empty piece and "//" yields two.
TEST(Paths, Split)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(ZEL::split("", '/'), V{});
    EXPECT_EQ(ZEL::split("a", '/'), V{"a"});
    EXPECT_EQ(ZEL::split("/a/b", '/'), (V{"", "a", "b"}));
    EXPECT_EQ(ZEL::split("a//b/", '/'), (V{"a", "", "b"}));
    EXPECT_EQ(ZEL::split("/", '/'), V{""});
    EXPECT_EQ(ZEL::split("//", '/'), (V{"", ""}));
    EXPECT_EQ(ZEL::split("a\\b", '\\'), (V{"a", "b"}));
}

} // namespace
