// path, paths: moving and converting path texts.
#include <stdio.h>
#include <string.h>

#include <optional>

#include "probe.h"
#include "zel/camcpp/archivepath.h"
#include "zel/camcpp/basepath.h"
#include "zel/camcpp/storagepath.h"

namespace {

// Parses TEXT as a 32-bit integer and casts it straight to a PathType. On text that does not parse
// it returns false and leaves type as it was.
bool parseType(const char* text, ZEL::PathType& type)
{
    int32_t v;
    if (!probe::parseInt32(text, v))
        return false;
    type = static_cast<ZEL::PathType>(v);
    return true;
}

// The path being worked on: an archive path (type 300) or a storage path.
struct Current {
    // set() keeps exactly one of the two engaged, and base() depends on that, so a Current must be
    // given a path with set() before base() or shown() are called.
    std::optional<ZEL::ArchivePath> archive;
    std::optional<ZEL::StoragePath> storage;

    const ZEL::BasePath& base() const
    {
        if (archive)
            return *archive;
        return *storage;
    }
    void set(ZEL::ArchivePath p)
    {
        archive = std::move(p);
        storage.reset();
    }
    void set(ZEL::StoragePath p)
    {
        storage = std::move(p);
        archive.reset();
    }
    std::string shown() const
    {
        // Renders the line format used for every path answer, the numeric type then the pwd text
        // in brackets, such as "300 [some/text]" for an archive path.
        return std::to_string(static_cast<int32_t>(base().getType())) + " [" + base().pwd() + "]";
    }
};

// Runs one operation; its argument (if it takes one) is argv[i + 1].
// Returns the number of words it took, 0 for a bad operation.
int operate(Current& c, int argc, char** argv, int i, std::string& answer)
{
    const char* op = argv[i];
    const char* arg = i + 1 < argc ? argv[i + 1] : nullptr;
    // The same test decides two things: a missing argument is refused here, and the return value
    // at the end counts 2 words instead of 1.
    bool takesArg = strcmp(op, "cd") == 0 || strcmp(op, "+") == 0 || strcmp(op, "storage") == 0;
    if (takesArg && !arg)
        return 0;
    if (strcmp(op, "cd") == 0) {
        if (c.archive)
            c.archive->cd(arg);
        else
            c.storage->cd(arg);
        answer = c.shown();
    } else if (strcmp(op, "+") == 0) {
        // Builds a new path of the same kind rather than changing the current one. A storage
        // operand takes the current storage type, and set() replaces the held path.
        if (c.archive)
            c.set(*c.archive + ZEL::ArchivePath(arg));
        else
            c.set(*c.storage + ZEL::StoragePath(arg, c.storage->getType()));
        answer = c.shown();
    } else if (strcmp(op, "unix") == 0) {
        answer = "[" + c.base().toUnixPath() + "]";
    } else if (strcmp(op, "windows") == 0) {
        answer = "[" + c.base().toWindowsPath() + "]";
    } else if (strcmp(op, "father") == 0) {
        if (c.archive)
            c.set(c.archive->getFather());
        else
            c.set(c.storage->getFather());
        answer = c.shown();
    } else if (strcmp(op, "last") == 0) {
        if (c.archive)
            c.set(c.archive->getLastElement());
        else
            c.set(c.storage->getLastElement());
        answer = c.shown();
    } else if (strcmp(op, "storage") == 0) {
        ZEL::PathType type;
        // The type is checked before the path kind, so an unparseable T is a usage error even when
        // the current path is a storage path.
        if (!parseType(arg, type))
            return 0;
        // Only an archive path converts. On a storage path the answer is a message, but the
        // operation still counts its argument.
        if (!c.archive) {
            answer = "not an archive path";
        } else {
            c.set(c.archive->toStoragePath(type));
            answer = c.shown();
        }
    } else if (strcmp(op, "archive") == 0) {
        if (!c.storage) {
            answer = "not a storage path";
        } else {
            c.set(c.storage->toArchivePath());
            answer = c.shown();
        }
    } else {
        return 0;
    }
    // The word count steers the caller's loop and its echo of the operation, so it has to match
    // what the operation read.
    return takesArg ? 2 : 1;
}

// path TYPE TEXT OP...: the path first, then one line per operation:
// "<op> -> <type> [<text>]", or the converted text, or what was thrown.
int path(int argc, char** argv)
{
    ZEL::PathType type;
    if (argc < 2 || !parseType(argv[0], type))
        return probe::usageError("path TYPE TEXT OP...");
    Current c;
    // Only PATH_TYPE_ARCHIVE gives an ArchivePath; any other parsed number becomes the type of a
    // StoragePath.
    if (type == ZEL::PATH_TYPE_ARCHIVE)
        c.set(ZEL::ArchivePath(argv[1]));
    else
        c.set(ZEL::StoragePath(argv[1], type));
    printf("%s\n", c.shown().c_str());
    // Operations are applied in order to the same Current, so each one sees the result of the one
    // before. For example, "father last" takes the last element of the father.
    for (int i = 2; i < argc;) {
        std::string answer;
        int took;
        try {
            took = operate(c, argc, argv, i, answer);
        } catch (...) {
            // When an operation throws, its thrown text becomes the answer and the word count is
            // taken from the name alone: 2 for storage, 1 for any other name.
            answer = probe::thrownText();
            took = strcmp(argv[i], "storage") == 0 ? 2 : 1;
        }
        // A bad operation ends the whole command with the usage text; the lines already printed
        // for earlier operations stay.
        if (took == 0)
            return probe::usageError("OP: cd X, + X, unix, windows, father, last, storage T, archive");
        std::string op(argv[i]);
        if (took == 2)
            op += std::string(" ") + argv[i + 1];
        printf("%s -> %s\n", op.c_str(), answer.c_str());
        i += took;
    }
    return 0;
}

// paths TYPE BASE: each input line moved with cd from a fresh BASE; one
// resulting text per line.
int paths(int argc, char** argv)
{
    ZEL::PathType type;
    if (argc != 2 || !parseType(argv[0], type))
        return probe::usageError("paths TYPE BASE < lines");
    std::string line;
    while (probe::readLine(line)) {
        // The path is rebuilt from BASE for each line so that moves do not build on one another;
        // every input line is a cd relative to BASE alone.
        ZEL::BasePath p(argv[1], type);
        p.cd(line.c_str());
        fputs(p.pwd(), stdout);
        fputc('\n', stdout);
    }
    return 0;
}

} // namespace

ZEL_PROBE_COMMAND("path", "TYPE TEXT OP... (cd X, + X, unix, windows, father, last, storage T, archive)", path);
ZEL_PROBE_COMMAND("paths", "TYPE BASE < lines (each moved with cd from a fresh BASE)", paths);
