/*
 * Test driver for the index functions.
 *
 *   ltfsindex build <manifest> <out.xml>   builds an index, writes it
 *   ltfsindex dump <in.xml>                reads an index, prints its manifest
 *   ltfsindex copy <in.xml> <out.xml> [<dir> <name>]
 *                                          reads, optionally adds a file,
 *                                          prints its uid, writes back
 *
 * Manifest: one entry per line, tab-separated; bytes below 0x20, 0x7F and
 * '%' are written %XX. Entries in depth-first order, contents in order:
 *   d <path>
 *   f <path> <size> <partition> <startblock> <byteoffset> <altblock> <altoffset> <altsize>
 *       [<permission id> <permission text> [<hash key> <hash value>]]
 *   l <path> <target> <partition> <startblock> <byteoffset> <altblock> <altoffset> <altsize>
 *       [...same optional fields]
 * The dump also prints "e <path> <file offsets>" before a file of several
 * extents, and "-" for the extent fields of a file without extents.
 * A permission id of "-" means none. Log lines go to standard error.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zel/ltfs/LtfsIndexApi.h"
#include "zel/ltfs/Ltfs_Index.h"

namespace {

// Log callback handed to LtfsCreateIndex. The severity is masked with 3, so every value picks one
// of the four names. It always returns 0.
ZelRetCode logToStderr(void*, const char*, uint32_t, ZelLogSeverity sev, const char* text)
{
    static const char* names[] = {"DEBUG", "INFO", "WARNING", "ERROR"};
    fprintf(stderr, "%s: %s\n", names[sev & 3], text);
    return 0;
}

// Reverses escape(). A '%' followed by two hex digits becomes that byte, so "a%09b" gives 'a',
// tab, 'b'. A '%' without two hex digits after it is copied as is, so a trailing "%4" stays
// literal.
std::string unescape(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '%' && i + 2 < s.size() && isxdigit((unsigned char)s[i + 1]) &&
            isxdigit((unsigned char)s[i + 2])) {
            out += (char)strtol(s.substr(i + 1, 2).c_str(), nullptr, 16);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Writes each byte below 0x20, 0x7F and '%' as '%' plus two upper-case hex digits: a tab becomes
// "%09" and '%' becomes "%25". This way no field ever holds a tab or a newline. buf fits the three
// characters and the terminator.
std::string escape(const std::string& s)
{
    std::string out;
    char buf[4];
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f || c == '%') {
            snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out += (char)c;
        }
    }
    return out;
}

// Splits at every tab and keeps empty fields. A line without a tab gives one field, and "a\t\tb"
// gives three fields with an empty middle one.
std::vector<std::string> split(const std::string& line)
{
    std::vector<std::string> f;
    size_t i = 0;
    for (;;) {
        size_t j = line.find('\t', i);
        f.push_back(line.substr(i, j == std::string::npos ? std::string::npos : j - i));
        if (j == std::string::npos)
            break;
        i = j + 1;
    }
    return f;
}

// Stream adapter for LtfsIndexWrite, with the FILE* as context. A short write is reported as -1.
int xmlWrite(void* ctx, const char* buf, int len)
{
    return fwrite(buf, 1, (size_t)len, (FILE*)ctx) == (size_t)len ? len : -1;
}

// Returns the bytes read, 0 at end of file, and -1 only when the stream's error flag is set.
int xmlRead(void* ctx, char* buf, int len)
{
    size_t n = fread(buf, 1, (size_t)len, (FILE*)ctx);
    return ferror((FILE*)ctx) ? -1 : (int)n;
}

// Closer given to LtfsIndexRead/Write together with the stream. Callers here never fclose those
// streams themselves.
int xmlClose(void* ctx)
{
    return fclose((FILE*)ctx) == 0 ? 0 : -1;
}

// Pairs a manifest permission id with the attribute key that dumpDir looks for. The table order
// decides which permission is printed when an entry has several.
struct PermKey {
    int id;
    const char* key;
};
const PermKey kPerms[] = {{109, "ltfs.permissions.ntfsacl"},
                          {211, "ltfs.permissions.nfsv4acl"},
                          {212, "ltfs.permissions.posixacl"},
                          {213, "ltfs.permissions.unix"}};

// Maps info.digestKind to the hash key printed in the dump. An unlisted kind prints "?".
const char* digestKey(uint32_t kind)
{
    switch (kind) {
    case 21: return "ltfs.hash.crc32sum";
    case 1: return "ltfs.hash.md5sum";
    case 2: return "ltfs.hash.sha1sum";
    case 3: return "ltfs.hash.sha256sum";
    case 5: return "ltfs.hash.sha512sum";
    default: return "?";
    }
}

// Creates an empty index. On failure it exits the process with status 2, so callers never get a
// null index.
Ltfs_Index* newIndex()
{
    Ltfs_Index* idx = nullptr;
    if (LtfsCreateIndex(&idx, logToStderr, nullptr, "2f0e3a1c-4b5d-4e6f-8a9b-0c1d2e3f4a5b",
                        nullptr, 2, nullptr, nullptr, nullptr) != 0) {
        fprintf(stderr, "LtfsCreateIndex failed\n");
        exit(2);
    }
    return idx;
}

// Returns 2 when the output can't be opened, 1 when LtfsIndexWrite fails, and 0 otherwise. The
// value becomes the exit status.
int writeIndex(Ltfs_Index* idx, const char* path)
{
    FILE* out = fopen(path, "wb");
    if (!out) {
        perror(path);
        return 2;
    }
    LtfsRetCode rc = LtfsIndexWrite(idx, out, xmlWrite, xmlClose);
    if (rc != 0) {
        fprintf(stderr, "LtfsIndexWrite: %u\n", rc);
        return 1;
    }
    return 0;
}

// Exits with 2 on an open failure and 1 on a parse failure instead of returning, so dump and copy
// always receive a loaded index.
Ltfs_Index* readIndex(const char* path)
{
    FILE* in = fopen(path, "rb");
    if (!in) {
        perror(path);
        exit(2);
    }
    Ltfs_Index* idx = newIndex();
    LtfsRetCode rc = LtfsIndexRead(idx, in, xmlRead, xmlClose);
    if (rc != 0) {
        fprintf(stderr, "LtfsIndexRead: %u\n", rc);
        exit(1);
    }
    return idx;
}

// Adds each manifest line to a fresh index, then writes the index even when some lines failed. A
// bad line is reported, sets status to 1 and is skipped. A nonzero status takes precedence over
// the write result.
int build(const char* manifest, const char* outPath)
{
    FILE* in = fopen(manifest, "rb");
    if (!in) {
        perror(manifest);
        return 2;
    }
    Ltfs_Index* idx = newIndex();
    char* line = nullptr;
    size_t cap = 0;
    ssize_t len;
    int status = 0;
    unsigned lineNo = 0;
    // getline keeps the newline, which is stripped below. A last line without a newline is still
    // read.
    while ((len = getline(&line, &cap, in)) > 0) {
        lineNo++;
        std::string l(line, (size_t)len);
        if (!l.empty() && l.back() == '\n')
            l.pop_back();
        // Blank lines are skipped without an error, but they still advance lineNo, so later
        // messages keep the file's numbering.
        if (l.empty())
            continue;
        std::vector<std::string> f = split(l);
        if (f.size() < 2) {
            fprintf(stderr, "line %u: too few fields\n", lineNo);
            status = 1;
            continue;
        }
        const std::string path = unescape(f[1]);
        if (f[0] == "d") {
            if (!idx->mkdir(path, true)) {
                fprintf(stderr, "line %u: mkdir failed\n", lineNo);
                status = 1;
            }
            continue;
        }
        // Files and links need all nine fields, up to and including altsize.
        if (f.size() < 9) {
            fprintf(stderr, "line %u: too few fields\n", lineNo);
            status = 1;
            continue;
        }
        // Splits at the last '/': "/a/b" gives dir "/a" and name "b", and "/b" gives dir "/"
        // because cut is 0. Without a '/', cut is npos, so both dir and name become the whole
        // path.
        const size_t cut = path.rfind('/');
        const std::string dir = cut == 0 ? "/" : path.substr(0, cut);
        std::string name = path.substr(cut + 1);
        std::string target;
        // Zeroed so that unset fields are 0. name and linkTarget point into the local strings name
        // and target, which must stay alive through LtfsIndexAddFile.
        FamStat st;
        memset(&st, 0, sizeof st);
        st.name = name.data();
        st.encoding = 1;
        // For a link, field 2 is the target and the size stays 0. For a file, field 2 is the size.
        if (f[0] == "l") {
            target = unescape(f[2]);
            st.type = 3;
            st.u.linkTarget = target.data();
        } else {
            st.type = 1;
            st.size = strtoull(f[2].c_str(), nullptr, 10);
        }
        // Arguments follow the manifest order: partition f[3], startblock f[4], byteoffset f[5],
        // the size, then altblock f[6], altoffset f[7], altsize f[8]. A field that isn't a number
        // parses as 0.
        LtfsRetCode rc = LtfsIndexAddFile(
            idx, &st, dir.c_str(), (uint32_t)strtoul(f[3].c_str(), nullptr, 10),
            strtoull(f[4].c_str(), nullptr, 10), (uint32_t)strtoul(f[5].c_str(), nullptr, 10),
            st.size, strtoull(f[6].c_str(), nullptr, 10),
            (uint32_t)strtoul(f[7].c_str(), nullptr, 10), strtoull(f[8].c_str(), nullptr, 10));
        if (rc != 0) {
            fprintf(stderr, "line %u: LtfsIndexAddFile: %u\n", lineNo, rc);
            status = 1;
            continue;
        }
        // Runs only when fields 9 and 10 exist and the id isn't "-". The entry is found by its
        // full path, so it must already have been added above.
        if (f.size() >= 11 && f[9] != "-") {
            const std::string text = unescape(f[10]);
            rc = LtfsSetPermissionAttribute(idx, path.c_str(), atoi(f[9].c_str()), text.c_str());
            if (rc != 0) {
                fprintf(stderr, "line %u: LtfsSetPermissionAttribute: %u\n", lineNo, rc);
                status = 1;
            }
        }
        // Fields 11 and 12 become a text attribute. A missing entry or a failed set sets status to
        // 1 without a message.
        if (f.size() >= 13) {
            Ltfs_Entry* e = idx->getEntry(path);
            if (!e || !e->setAttributeText(unescape(f[11]), unescape(f[12])))
                status = 1;
        }
    }
    free(line);
    fclose(in);
    // The index is written even after failed lines, so the output shows the partial result. Only
    // then is it deleted.
    int rc = writeIndex(idx, outPath);
    LtfsIndexDelete(&idx);
    return status ? status : rc;
}

// Callback for LtfsIndexListDirectory that appends each name to the vector passed as ud.
void collectName(void* ud, const char* name)
{
    static_cast<std::vector<std::string>*>(ud)->push_back(name);
}

// One record from LtfsIndexListCurrentDirectory, kept to compare with LtfsIndexStatObj. count
// holds the extent count for files and 0 otherwise.
struct Listed {
    std::string name;
    uint32_t kind;
    uint64_t length;
    uint32_t count;
};

// Reads u.extentCount only for files; any other kind records 0.
void collectInfo(void* ud, LtfsObjInfo* info)
{
    static_cast<std::vector<Listed>*>(ud)->push_back(
        {info->name, info->kind, info->length,
         info->kind == LTFS_OBJ_FILE ? info->u.extentCount : 0});
}

// Prints dir's entries in listing order and recurses into each directory right after its "d" line,
// which gives the manifest's depth-first order. Both listing calls and StatObj are cross-checked.
// A mismatch sets status to 1, but printing goes on.
int dumpDir(Ltfs_Index* idx, const std::string& dir)
{
    std::vector<std::string> names;
    LtfsRetCode rc = LtfsIndexListDirectory(idx, dir.c_str(), collectName, &names);
    if (rc != 0) {
        fprintf(stderr, "LtfsIndexListDirectory(%s): %u\n", dir.c_str(), rc);
        return 1;
    }
    /* The listing of the current directory must agree with the names. */
    std::vector<Listed> listed;
    // Changing directory alters the index's current directory, so it is set back to "/" before the
    // stat calls and the recursion. Only the counts are compared here.
    if (LtfsIndexChangeDirectory(idx, dir.c_str()) != 0 ||
        LtfsIndexListCurrentDirectory(idx, collectInfo, &listed) != 0 ||
        listed.size() != names.size()) {
        fprintf(stderr, "listing of %s disagrees\n", dir.c_str());
        return 1;
    }
    LtfsIndexChangeDirectory(idx, "/");
    int status = 0;
    for (size_t i = 0; i < names.size(); i++) {
        // At the root this gives "/name", elsewhere "dir/name", so there is never a double slash.
        const std::string path = (dir == "/" ? "/" : dir + "/") + names[i];
        LtfsObjInfo info;
        rc = LtfsIndexStatObj(idx, path.c_str(), &info);
        if (rc != 0) {
            fprintf(stderr, "LtfsIndexStatObj(%s): %u\n", path.c_str(), rc);
            status = 1;
            continue;
        }
        // Depends on both listings having the same order: the i-th name must match the i-th
        // record.
        if (listed[i].name != names[i] || listed[i].kind != info.kind ||
            listed[i].length != info.length ||
            (info.kind == LTFS_OBJ_FILE && listed[i].count != info.u.extentCount)) {
            fprintf(stderr, "record of %s disagrees\n", path.c_str());
            status = 1;
        }
        if (info.kind == LTFS_OBJ_DIRECTORY) {
            printf("d\t%s\n", escape(path).c_str());
            status |= dumpDir(idx, path);
            continue;
        }
        Ltfs_Entry* e = idx->getEntry(path);
        std::string line;
        // The link's partition is a digit derived from the attribute's first letter: 'a' gives "0"
        // and 'b' gives "1". Start block and offset are printed as 0.
        if (info.kind == LTFS_OBJ_SYMLINK) {
            line = "l\t" + escape(path) + "\t" + escape(info.u.target) + "\t" +
                   std::string(1, (char)('0' + (e->getAttribute("ZEL.int.altStrm.part")[0] - 'a')));
            line += "\t0\t0";
        } else {
            char buf[128];
            // A file without extents prints "-" for partition, startblock and byteoffset.
            // Otherwise the f line shows only the first extent.
            if (info.u.extentCount == 0) {
                snprintf(buf, sizeof buf, "\t%llu\t-\t-\t-", (unsigned long long)info.length);
            } else {
                snprintf(buf, sizeof buf, "\t%llu\t%u\t%llu\t%u", (unsigned long long)info.length,
                         info.extents[0].partition,
                         (unsigned long long)info.extents[0].startBlock,
                         info.extents[0].byteOffset);
            }
            line = "f\t" + escape(path) + buf;
            // With several extents, an "e" line comes before the "f" line and lists every extent's
            // fileOffset joined by commas, such as "0,4096".
            if (info.u.extentCount > 1) {
                /* More extents: their file offsets, in the file's order. */
                std::string offsets;
                for (uint32_t k = 0; k < info.u.extentCount; k++)
                    offsets += (k ? "," : "") + std::to_string(info.extents[k].fileOffset);
                printf("e\t%s\t%s\n", escape(path).c_str(), offsets.c_str());
            }
        }
        // The alt fields come from the ZEL.int.altStrm attributes in the manifest's order:
        // altblock, altoffset, altsize.
        line += "\t" + e->getAttribute("ZEL.int.altStrm.lpos") + "\t" +
                e->getAttribute("ZEL.int.altStrm.off") + "\t" +
                e->getAttribute("ZEL.int.altStrm.size");
        // Whether a permission exists is decided by scanning the xattr list, not by its value, so
        // an empty value is still printed. The first match in kPerms wins.
        std::string perm;
        for (const PermKey& p : kPerms) {
            std::string v = e->getAttribute(p.key);
            bool has = false;
            for (const Ltfs_XAttr& a : e->getXAttrList())
                has |= a.getKey() == p.key;
            if (has) {
                perm = "\t" + std::to_string(p.id) + "\t" + escape(v);
                break;
            }
        }
        // When there is a digest but no permission, "-" and an empty text fill the permission
        // fields. This keeps the hash pair at fields 11 and 12, where build expects it.
        if (info.digest) {
            if (perm.empty())
                perm = "\t-\t";
            perm += std::string("\t") + digestKey(info.digestKind) + "\t" + escape(info.digest);
        }
        printf("%s%s\n", line.c_str(), perm.c_str());
    }
    return status;
}

// Returns dumpDir's status. Read failures already exited inside readIndex.
int dump(const char* inPath)
{
    Ltfs_Index* idx = readIndex(inPath);
    int status = dumpDir(idx, "/");
    LtfsIndexDelete(&idx);
    return status;
}

// Optionally adds a zero-size file argv[5] to directory argv[4], with start block 10 and all other
// placement values 0. It prints that file's UID, then writes the index to argv[3] in every case.
int copy(int argc, char** argv)
{
    Ltfs_Index* idx = readIndex(argv[2]);
    int status = 0;
    if (argc >= 6) {
        FamStat st;
        memset(&st, 0, sizeof st);
        st.type = 1;
        st.name = argv[5];
        LtfsRetCode rc = LtfsIndexAddFile(idx, &st, argv[4], 0, 10, 0, 0, 0, 0, 0);
        const std::string dir = argv[4];
        // Looks the new entry up by path, built as in dumpDir, to confirm that it exists.
        Ltfs_Entry* e = idx->getEntry((dir == "/" ? dir : dir + "/") + argv[5]);
        if (rc != 0 || !e) {
            fprintf(stderr, "LtfsIndexAddFile: %u\n", rc);
            status = 1;
        } else {
            printf("%u\n", e->getFileUID());
        }
    }
    int rc = writeIndex(idx, argv[3]);
    LtfsIndexDelete(&idx);
    return status ? status : rc;
}

} // namespace

// Dispatches on the exact argument count. Anything else prints the usage and returns 2.
int main(int argc, char** argv)
{
    if (argc == 4 && strcmp(argv[1], "build") == 0)
        return build(argv[2], argv[3]);
    if (argc == 3 && strcmp(argv[1], "dump") == 0)
        return dump(argv[2]);
    if ((argc == 4 || argc == 6) && strcmp(argv[1], "copy") == 0)
        return copy(argc, argv);
    fprintf(stderr, "usage: ltfsindex build <manifest> <out.xml> | dump <in.xml> | "
                    "copy <in.xml> <out.xml> [<dir> <name>]\n");
    return 2;
}
