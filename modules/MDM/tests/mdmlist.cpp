// Test driver of the object lists, buffers and envelopes (not a deliverable).
//
//   mdmlist archive [--flags F] [--as PREFIX] [--create-mask M] [--segments K]
//                   [--missing NAME] [--attr PATH:NAME=VALUE]... [--target T]
//                   [--writer-type W] [--storage-stat] PATH...
//     One native stream of every entry of each tree (a directory before its
//     contents) on standard output (MultiplexObjectList). The record of an
//     entry: id from 1, data format 0, attribute mask 0xDE, field 10 the
//     path (in Windows form, drive C the root), field 9 the path from the tree's parent (under PREFIX), field 1
//     for empty files, the stat read here (lstat) unless --storage-stat asks
//     the storage for it. --segments sends each regular file as K stream
//     objects with data zones; --missing adds an entry that does not exist
//     after each tree's root; --attr gives an entry an attribute (field 35).
//   mdmlist restore [--storage 1|16|17] [--flags F] [--target T] [--writer]
//     DemultiplexObjectList of standard input; --writer writes objects whose
//     record names a writer type through writers of this driver (plain
//     files at the record's name, alternate streams beside them in NAME.alt).
//   mdmlist buffer-send ID [--target-format T]   standard input as one object
//   mdmlist buffer-recv [--expect N]             one object's data to standard output
//   mdmlist envelope-send [--buffers] FILE...    start, one object per file, end
//   mdmlist envelope-recv N [--files DST...]     start, N buffers to standard output
//                                                (or restored to the files named), end
//   mdmlist record ID STATUS CODE                the return-code record on standard output
//
// Events go to standard error as "event TYPE a b c" (event 9 adds d, event
// 11 and 12 give their paths); the exit status is 0 only when the call
// answered 0, and the result is printed as "result=N".
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mdm_stdio.h"
#include "zel/mdm.h"

namespace fs = std::filesystem;

namespace {

struct Driver {
    mdmio::StreamWriter out;
    mdmio::StreamReader in;
};

Driver* driver_of(void* record)
{
    return static_cast<Driver*>(static_cast<MdmCallbackRecord*>(record)->userData);
}

MdmRetCode write_stdout(uint32_t, void* record, void** data, uint32_t count, uint32_t* done, uint32_t)
{
    return driver_of(record)->out.put(*data, count, done);
}

MdmRetCode read_stdin(uint32_t, void* record, void** data, uint32_t count, uint32_t* done, uint32_t)
{
    return driver_of(record)->in.get(data, count, done);
}

// The event lines this driver prints; every other event is passed over at
// the cost of a test (about twenty events an object reach the callback).
__attribute__((noinline)) MdmRetCode print_event_line(MdmEvent* ev)
{
    if (ev->type == MDM_EVENT_OBJECT_INFO || ev->type == MDM_EVENT_PATH_USED) {
        const char* first = nullptr;
        const char* second = nullptr;
        memcpy(&first, &ev->a, sizeof first);
        if (ev->type == MDM_EVENT_OBJECT_INFO)
            memcpy(&second, &ev->c, sizeof second);
        fprintf(stderr, "event %u %s %s\n", ev->type, first ? first : "-", second ? second : "-");
    } else if (ev->type == MDM_EVENT_OBJECT_FAILED || ev->type == MDM_EVENT_BETWEEN_OBJECTS) {
        // "event TYPE a b c [d]", once per object: formatted here, not by printf.
        char line[80] = "event";
        char* p = line + 5;
        const uint32_t values = ev->type == MDM_EVENT_OBJECT_FAILED ? 5 : 4;
        const uint32_t v[5] = {ev->type, ev->a, ev->b, ev->c, ev->d};
        for (uint32_t i = 0; i < values; i++) {
            *p++ = ' ';
            p = std::to_chars(p, line + sizeof line, v[i]).ptr;
        }
        *p++ = '\n';
        fwrite_unlocked(line, 1, static_cast<size_t>(p - line), stderr); // stderr is this process's own
    }
    return MDM_RC_OK;
}

MdmRetCode print_event(void*, MdmEvent* ev)
{
    switch (ev->type) {
    case MDM_EVENT_OBJECT_INFO: case MDM_EVENT_PATH_USED:
    case MDM_EVENT_OBJECT_FAILED: case MDM_EVENT_BETWEEN_OBJECTS:
        return print_event_line(ev);
    default:
        return MDM_RC_OK;
    }
}

ZelRetCode print_log(void*, const char*, uint32_t, ZelLogSeverity sev, const char* text)
{
    fprintf(stderr, "mdm[%d]: %s\n", static_cast<int>(sev), text);
    return 0;
}

uint32_t number(const char* s)
{
    return static_cast<uint32_t>(strtoul(s, nullptr, 0));
}

int usage()
{
    fprintf(stderr, "usage: mdmlist archive|restore|buffer-send|buffer-recv|envelope-send|envelope-recv ...\n");
    return 2;
}

// ---- archive ----------------------------------------------------------------

struct Entry {
    std::string source; // the path as this system names it
    std::string path, name;
    bool haveStat = false;
    FamStat st{};
    const std::string* owner = nullptr; // names kept by owner_name and group_name
    const std::string* group = nullptr;
    std::string target;
    uint64_t zoneOffset = 0, zoneLength = 0;
    bool zone = false, last = true;
    std::vector<std::pair<std::string, std::string>> attrs;
};

uint32_t object_type(mode_t m)
{
    if (S_ISREG(m)) return 1;
    if (S_ISDIR(m)) return 2;
    if (S_ISLNK(m)) return 3;
    if (S_ISFIFO(m)) return 4;
    if (S_ISBLK(m)) return 5;
    if (S_ISCHR(m)) return 6;
    return 7;
}

// Microseconds since 1970, as the file access layer gives them: a time
// before 1970 reads as 0.
uint64_t micros(const timespec& t)
{
    if (t.tv_sec < 0)
        return 0;
    return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_nsec) / 1000u;
}

// Owner and group names, looked up once per id (each lookup reads the
// system's account files); the last answer is kept at hand.
const std::string& owner_name(uid_t uid)
{
    static std::map<uid_t, std::string> names;
    static std::pair<uid_t, const std::string*> last{0, nullptr};
    if (last.second && last.first == uid)
        return *last.second;
    auto f = names.find(uid);
    if (f == names.end()) {
        passwd* pw = getpwuid(uid);
        f = names.emplace(uid, pw ? pw->pw_name : "").first;
    }
    last = {uid, &f->second};
    return f->second;
}

const std::string& group_name(gid_t gid)
{
    static std::map<gid_t, std::string> names;
    static std::pair<gid_t, const std::string*> last{0, nullptr};
    if (last.second && last.first == gid)
        return *last.second;
    auto f = names.find(gid);
    if (f == names.end()) {
        group* gr = getgrgid(gid);
        f = names.emplace(gid, gr ? gr->gr_name : "").first;
    }
    last = {gid, &f->second};
    return f->second;
}

// Describes the entry: by its name in an open directory when one is given
// (no walk of the whole path), else by its path.
void describe(Entry& e, int dirFd = AT_FDCWD, const char* leaf = nullptr)
{
    struct stat s;
    if (fstatat(leaf ? dirFd : AT_FDCWD, leaf ? leaf : e.source.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    e.haveStat = true;
    e.st.type = object_type(s.st_mode);
    e.st.size = S_ISREG(s.st_mode) ? static_cast<uint64_t>(s.st_size) : 0;
    e.st.mode = s.st_mode & 07777;
    e.st.uid = s.st_uid;
    e.st.gid = s.st_gid;
    e.st.modificationTime = micros(s.st_mtim);
    e.st.accessTime = micros(s.st_atim);
    e.st.creationTime = micros(s.st_ctim);
    e.st.encoding = 1;
    e.owner = &owner_name(s.st_uid);
    e.group = &group_name(s.st_gid);
    if (S_ISLNK(s.st_mode)) {
        std::error_code ec;
        e.target = fs::read_symlink(e.source, ec).string();
    }
    if (S_ISBLK(s.st_mode) || S_ISCHR(s.st_mode)) {
        e.st.u.deviceNumbers[0] = major(s.st_rdev);
        e.st.u.deviceNumbers[1] = minor(s.st_rdev);
    }
}

// The Windows form of an absolute path (drive C is the root), into `w`:
// the file access layer knows the file system of such a path.
void windows_path(const std::string& p, std::string& w)
{
    w.resize(p.size() + 2);
    w[0] = 'C';
    w[1] = ':';
    char* out = w.data() + 2;
    memcpy(out, p.data(), p.size());
    for (char* end = out + p.size(); (out = static_cast<char*>(memchr(out, '/', static_cast<size_t>(end - out))));)
        *out++ = '\\';
}

// The entries of the trees, made as the list asks for them: a directory
// before its contents, in name order, each tree's root first. Only the
// directories on the way to the current entry are held (with their names),
// so a tree of any size costs little memory. Names join with '/', or with
// '\\' under a prefix in Windows form. Entries are made in slots that are
// used again (their strings keep their room); next() hands out the slot
// itself, which stays as it is until two more entries have been handed out.
struct Walk {
    // A name in its directory's text: its first eight bytes as a number
    // (big-endian, zero bytes after a shorter name) order most names in
    // one comparison, as the bytes themselves would; names have no zero
    // byte, so equal numbers mean the first eight bytes are equal.
    struct Name {
        uint64_t head;
        size_t at, len;
    };
    static Name name_at(const std::vector<char>& text, size_t at, size_t len)
    {
        uint8_t b[8] = {};
        memcpy(b, text.data() + at, std::min<size_t>(len, 8));
        uint64_t head = 0;
        for (uint8_t c : b)
            head = head << 8 | c;
        return {head, at, len};
    }
    struct Dir {
        std::string path, name; // the directory's, each ending with its separator
        std::string windowsPath; // path in Windows form
        std::vector<char> text; // the entries' names, each ended by a zero byte
        std::vector<Name> names; // in name order
        size_t next = 0;
        int fd = -1; // the directory, open while its entries are visited
    };
    std::vector<std::string> trees;
    std::string prefix, missing;
    uint32_t segments = 1;
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> attrs;
    size_t tree = 0;
    std::vector<Dir> dirs;
    std::vector<std::unique_ptr<Entry>> slots; // every slot made
    std::vector<Entry*> spare; // slots free to be used again
    std::vector<Entry*> ready; // made; [readyAt, end) not handed out yet
    size_t readyAt = 0;
    Entry* held[2] = {nullptr, nullptr}; // handed out last, and the one before

    char separator() const { return prefix.find('\\') != std::string::npos ? '\\' : '/'; }

    ~Walk()
    {
        for (Dir& d : dirs)
            if (d.fd >= 0)
                close(d.fd);
    }

    // A free slot, emptied, appended to the ready ones; its index there.
    size_t slot()
    {
        Entry* e;
        if (spare.empty()) {
            slots.push_back(std::make_unique<Entry>());
            e = slots.back().get();
        } else {
            e = spare.back();
            spare.pop_back();
            e->source.clear();
            e->path.clear();
            e->name.clear();
            e->haveStat = false;
            e->st = FamStat{};
            e->owner = e->group = nullptr;
            e->target.clear();
            e->zoneOffset = e->zoneLength = 0;
            e->zone = false;
            e->last = true;
            e->attrs.clear();
        }
        ready.push_back(e);
        return ready.size() - 1;
    }

    // Describes the entry of ready slot `i`, whose source path, Windows
    // path and name are set (`leaf` in the open directory `dirFd`, when
    // given); a directory's names are read at once.
    void visit(size_t i, int dirFd = AT_FDCWD, const char* leaf = nullptr)
    {
        Entry& e = *ready[i];
        describe(e, dirFd, leaf);
        if (!attrs.empty()) {
            auto f = attrs.find(e.source);
            if (f != attrs.end())
                e.attrs = f->second;
        }
        if (e.haveStat && e.st.type == 2) {
            // Plain readdir: the entries' names are all this walk needs.
            Dir d;
            if (DIR* dir = opendir(e.source.c_str())) {
                while (const dirent* de = readdir(dir)) {
                    const char* n = de->d_name;
                    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
                        continue;
                    const size_t len = strlen(n);
                    const size_t at = d.text.size();
                    d.text.insert(d.text.end(), n, n + len + 1);
                    d.names.push_back(name_at(d.text, at, len));
                }
                d.fd = fcntl(dirfd(dir), F_DUPFD_CLOEXEC, 0);
                closedir(dir);
            }
            const char* text = d.text.data();
            std::sort(d.names.begin(), d.names.end(), [text](const Name& x, const Name& y) {
                if (x.head != y.head)
                    return x.head < y.head;
                return std::string_view(text + x.at, x.len) < std::string_view(text + y.at, y.len);
            });
            const bool ends = e.source.back() == '/';
            d.path = ends ? e.source : e.source + '/';
            d.windowsPath = ends ? e.path : e.path + '\\';
            d.name = e.name + separator();
            dirs.push_back(std::move(d));
        }
        split(i);
    }

    // A regular file in ready slot `i` becomes `segments` pieces.
    void split(size_t i)
    {
        if (segments <= 1 || !ready[i]->haveStat || ready[i]->st.type != 1)
            return;
        for (uint32_t k = 1; k < segments; k++) {
            const size_t j = slot();
            *ready[j] = *ready[i];
        }
        const uint64_t size = ready[i]->st.size, piece = size / segments;
        for (uint32_t k = 0; k < segments; k++) {
            Entry& s = *ready[i + k];
            s.zone = true;
            s.zoneOffset = piece * k;
            s.zoneLength = k + 1 == segments ? size - piece * k : piece;
            s.last = k + 1 == segments;
        }
    }

    // The next entry; none at the end of the last tree.
    const Entry* next()
    {
        while (readyAt == ready.size()) {
            ready.clear();
            readyAt = 0;
            if (!dirs.empty()) {
                Dir& d = dirs.back();
                if (d.next == d.names.size()) {
                    if (d.fd >= 0)
                        close(d.fd);
                    dirs.pop_back();
                    continue;
                }
                // The name stays in place while dirs grows (its vector moves whole).
                const size_t at = d.names[d.next].at, len = d.names[d.next].len;
                d.next++;
                const char* n = d.text.data() + at;
                Entry& e = *ready[slot()];
                e.source.assign(d.path).append(n, len);
                e.path.assign(d.windowsPath).append(n, len); // a name holds no '/'
                e.name.assign(d.name).append(n, len);
                visit(0, d.fd, d.fd >= 0 ? n : nullptr);
                continue;
            }
            if (tree == trees.size())
                return nullptr;
            fs::path p = fs::absolute(trees[tree++]).lexically_normal();
            if (p.has_filename() == false)
                p = p.parent_path();
            const char sep = separator();
            std::string name = prefix.empty() ? p.filename().string() : prefix + sep + p.filename().string();
            Entry& e = *ready[slot()];
            e.source = p.string();
            windows_path(e.source, e.path);
            e.name = name;
            visit(0);
            if (!missing.empty()) {
                // Right after the tree's root, before its contents.
                Entry& m = *ready[slot()];
                windows_path((p / missing).string(), m.path);
                m.name = name + sep + missing;
            }
        }
        Entry* e = ready[readyAt++];
        if (held[1])
            spare.push_back(held[1]);
        held[1] = held[0];
        held[0] = e;
        return e;
    }
};

// The caller's user data of the list archive: the writer first (the OUT
// callback reads it), then the list.
struct Archive : Driver {
    Walk walk;
    uint32_t count = 0;
    uint32_t createMask = 0xDE;
    uint32_t writerType = 0;
    bool storageStat = false;
    std::vector<MdmObjAttribute> attrs;
    FamStat st{};
};

MdmRetCode next_object(void* user, MdmObjInfo* info)
{
    auto* a = static_cast<Archive*>(static_cast<Driver*>(user));
    const Entry* next = a->walk.next();
    if (!next)
        return MDM_RC_ERR_NOT_FOUND; /* the end of the list */
    const Entry& e = *next;
    info->objectId = ++a->count;
    info->dataFormat = 0;
    info->attributeMask = 0xDE;
    info->createMask = a->createMask;
    info->storagePath = e.path.c_str();
    info->archivePath = e.name.c_str();
    info->writerType = a->writerType;
    info->lastRecord = e.last ? 1 : 0;
    info->dummyData = e.haveStat && e.st.type == 1 && e.st.size == 0 ? 1 : 0;
    info->mask |= MDM_OI_DUMMY_DATA | MDM_OI_LAST_RECORD | MDM_OI_OBJECT_ID | MDM_OI_DATA_FORMAT |
                  MDM_OI_MASKS | MDM_OI_PATHS | MDM_OI_STATUS | MDM_OI_WRITER_TYPE;
    if (e.zone) {
        info->zoneOffsetValid = 1;
        info->zoneOffset = e.zoneOffset;
        info->zoneLengthValid = 1;
        info->zoneLength = e.zoneLength;
        info->mask |= MDM_OI_ZONE;
    }
    a->attrs.clear();
    for (auto& [n, v] : e.attrs)
        a->attrs.push_back({n.c_str(), v.data(), static_cast<uint32_t>(v.size()), 0});
    info->attributes = {a->attrs.data(), static_cast<uint32_t>(a->attrs.size())};
    if (!a->attrs.empty())
        info->mask |= MDM_OI_ATTRIBUTES;
    if (e.haveStat && !a->storageStat) {
        a->st = e.st; // the list may change the size it announces
        a->st.ownerName = e.owner->empty() ? nullptr : const_cast<char*>(e.owner->c_str());
        a->st.groupName = e.group->empty() ? nullptr : const_cast<char*>(e.group->c_str());
        if (e.st.type == 3)
            a->st.u.linkTarget = const_cast<char*>(e.target.c_str());
        info->stat = &a->st;
        info->statValid = 1;
        info->mask |= MDM_OI_STAT_VALID | MDM_OI_STAT_GROUPS;
    }
    return MDM_RC_OK;
}

int archive(int argc, char** argv)
{
    uint32_t flags = 3, target = 0;
    Archive a;
    Walk& w = a.walk;
    for (int i = 2; i < argc; i++) {
        std::string o = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
        if (o == "--flags") flags = number(value());
        else if (o == "--as") w.prefix = value();
        else if (o == "--create-mask") a.createMask = number(value());
        else if (o == "--segments") w.segments = std::max(1u, number(value()));
        else if (o == "--missing") w.missing = value();
        else if (o == "--target") target = number(value());
        else if (o == "--writer-type") a.writerType = number(value());
        else if (o == "--storage-stat") a.storageStat = true;
        else if (o == "--attr") {
            std::string v = value();
            size_t colon = v.find(':'), eq = v.find('=', colon);
            if (colon == std::string::npos || eq == std::string::npos)
                return usage();
            w.attrs[fs::absolute(v.substr(0, colon)).lexically_normal().string()].push_back({v.substr(colon + 1, eq - colon - 1), v.substr(eq + 1)});
        } else w.trees.push_back(o);
    }
    MdmContext* ctx = nullptr;
    uint32_t version = 0;
    if (MdmInitModule(nullptr, nullptr, nullptr, &ctx, &version) != MDM_RC_OK)
        return 1;
    MdmSetLogCb(ctx, print_log, nullptr);
    a.out.lend(ctx);
    MdmRetCode rc = MultiplexObjectList(ctx, nullptr, flags, 0, target, nullptr, &a, 0, nullptr,
                                        write_stdout, next_object, print_event, nullptr, nullptr);
    bool flushed = a.out.flush();
    a.out.unlend(ctx);
    MdmCloseModule(&ctx);
    fprintf(stderr, "result=%u\n", rc);
    return rc == MDM_RC_OK && flushed ? 0 : 1;
}

// ---- restore ----------------------------------------------------------------

struct FileWriter {
    FILE* data = nullptr;
    FILE* alt = nullptr;
};

uint32_t w_open(void*, MdmObjInfo* info, uint32_t, uint32_t, void** handle, MdmStorageAccess*,
                void*, uint64_t)
{
    auto* w = new FileWriter;
    std::string name = info->archivePath ? info->archivePath : "";
    const uint32_t type = info->stat && info->statValid ? info->stat->type : 1;
    std::error_code ec;
    if (type == 2) {
        fs::create_directories(name, ec);
    } else if (type == 1) {
        fs::create_directories(fs::path(name).parent_path(), ec);
        w->data = fopen(name.c_str(), "wb");
        w->alt = fopen((name + ".alt").c_str(), "wb");
        if (!w->data || !w->alt) {
            if (w->data)
                fclose(w->data);
            if (w->alt)
                fclose(w->alt);
            delete w;
            return 3;
        }
    }
    *handle = w;
    return 0;
}

uint32_t w_close(void*, void* handle)
{
    auto* w = static_cast<FileWriter*>(handle);
    int bad = 0;
    if (w->data)
        bad |= fclose(w->data);
    if (w->alt)
        bad |= fclose(w->alt);
    delete w;
    return bad ? 3 : 0;
}

uint32_t w_data(void*, void* handle, const void* data, uint32_t size, uint64_t* offset, uint32_t* written)
{
    auto* w = static_cast<FileWriter*>(handle);
    *written = 0;
    if (!w->data)
        return size ? 3 : 0;
    if (offset && fseeko(w->data, static_cast<off_t>(*offset), SEEK_SET) != 0)
        return 3;
    *written = static_cast<uint32_t>(fwrite(data, 1, size, w->data));
    return *written == size ? 0 : 3;
}

uint32_t w_alt(void*, void* handle, const void* data, uint32_t size, uint32_t* written)
{
    auto* w = static_cast<FileWriter*>(handle);
    *written = size;
    if (w->alt && fwrite(data, 1, size, w->alt) != size)
        return 3;
    return 0;
}

uint32_t w_release(void*)
{
    return 0;
}

uint32_t w_segment(void*, uint64_t)
{
    return 0;
}

uint32_t writer_type(void*, FamContext*, MdmObjInfo*, MdmWriterCallbacks* cbs, void** context)
{
    *cbs = MdmWriterCallbacks{w_open, w_close, w_data, w_alt, w_release, w_segment};
    *context = nullptr;
    return 0;
}

int restore(int argc, char** argv)
{
    uint32_t flags = 3, storage = 1, target = 0;
    bool writer = false;
    for (int i = 2; i < argc; i++) {
        std::string o = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
        if (o == "--flags") flags = number(value());
        else if (o == "--storage") storage = number(value());
        else if (o == "--target") target = number(value());
        else if (o == "--writer") writer = true;
        else return usage();
    }
    MdmContext* ctx = nullptr;
    uint32_t version = 0;
    if (MdmInitModule(nullptr, nullptr, nullptr, &ctx, &version) != MDM_RC_OK)
        return 1;
    MdmSetLogCb(ctx, print_log, nullptr);
    Driver d;
    MdmStorageInfo info{};
    info.storageType = storage;
    MdmRetCode rc = DemultiplexObjectList(ctx, nullptr, target, flags, nullptr, &d, 0, nullptr,
                                          read_stdin, nullptr, print_event, nullptr,
                                          writer ? writer_type : nullptr, &info);
    MdmCloseModule(&ctx);
    fprintf(stderr, "result=%u\n", rc);
    return rc == MDM_RC_OK ? 0 : 1;
}

// ---- buffers and envelopes --------------------------------------------------

std::vector<uint8_t> read_all(FILE* f)
{
    std::vector<uint8_t> v;
    uint8_t b[65536];
    size_t n;
    while ((n = fread(b, 1, sizeof b, f)) > 0)
        v.insert(v.end(), b, b + n);
    return v;
}

int buffer_send(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    uint32_t id = number(argv[2]), target = 0;
    for (int i = 3; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--target-format")
            target = number(argv[i + 1]);
    std::vector<uint8_t> data = read_all(stdin);
    MdmContext* ctx = nullptr;
    uint32_t version = 0;
    if (MdmInitModule(nullptr, nullptr, nullptr, &ctx, &version) != MDM_RC_OK)
        return 1;
    MdmSetLogCb(ctx, print_log, nullptr);
    Driver d;
    MdmRetCode rc = MultiplexBufferAsFAMData(ctx, nullptr, id, target, static_cast<uint32_t>(data.size()),
                                             data.data(), &d, 0, nullptr, write_stdout);
    bool flushed = d.out.flush();
    MdmCloseModule(&ctx);
    fprintf(stderr, "result=%u\n", rc);
    return rc == MDM_RC_OK && flushed ? 0 : 1;
}

// Receives one object into a buffer and writes it out; the buffer becomes
// ours and is freed here.
MdmRetCode receive_one(MdmContext* ctx, Driver& d, uint32_t expect)
{
    uint32_t size = expect;
    void* buffer = nullptr;
    uint32_t allocated = 0;
    MdmRetCode rc = DemultiplexFAMDataToBuffer(ctx, nullptr, nullptr, &size, &buffer, &allocated, &d, 0,
                                               nullptr, read_stdin, nullptr, nullptr, nullptr);
    MdmFreeInCbList(ctx);
    MdmFreeOutCbList(ctx);
    if (rc != MDM_RC_OK)
        return rc;
    bool ok = mdmio::write_all(1, buffer, size);
    fprintf(stderr, "received %u bytes\n", size);
    MdmMemFree(ctx, buffer);
    return ok ? MDM_RC_OK : 3;
}

int buffer_recv(int argc, char** argv)
{
    uint32_t expect = 0;
    for (int i = 2; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--expect")
            expect = number(argv[i + 1]);
    MdmContext* ctx = nullptr;
    uint32_t version = 0;
    if (MdmInitModule(nullptr, nullptr, nullptr, &ctx, &version) != MDM_RC_OK)
        return 1;
    MdmSetLogCb(ctx, print_log, nullptr);
    Driver d;
    MdmRetCode rc = receive_one(ctx, d, expect);
    MdmCloseModule(&ctx);
    fprintf(stderr, "result=%u\n", rc);
    return rc == MDM_RC_OK ? 0 : 1;
}

int envelope_send(int argc, char** argv)
{
    bool buffers = false;
    std::vector<std::string> files;
    for (int i = 2; i < argc; i++) {
        if (std::string(argv[i]) == "--buffers")
            buffers = true;
        else
            files.push_back(argv[i]);
    }
    MdmContext* ctx = nullptr;
    uint32_t version = 0;
    if (MdmInitModule(nullptr, nullptr, nullptr, &ctx, &version) != MDM_RC_OK)
        return 1;
    MdmSetLogCb(ctx, print_log, nullptr);
    Driver d;
    MdmRetCode rc = MultiplexObjectListEnvelop(ctx, MDM_ENVELOPE_START, write_stdout, &d, nullptr, nullptr);
    uint32_t id = 1;
    for (auto& f : files) {
        if (rc != MDM_RC_OK)
            break;
        if (buffers) {
            std::ifstream in(f, std::ios::binary);
            std::string data((std::istreambuf_iterator<char>(in)), {});
            rc = MultiplexBufferAsFAMData(ctx, nullptr, id++, 0, static_cast<uint32_t>(data.size()),
                                          data.data(), &d, 0, nullptr, write_stdout);
        } else {
            rc = MultiplexFAMStreams(ctx, f.c_str(), id++, 3, 0xDE, nullptr, &d, 0, nullptr, write_stdout);
        }
        MdmFreeInCbList(ctx);
        MdmFreeOutCbList(ctx);
    }
    if (rc == MDM_RC_OK)
        rc = MultiplexObjectListEnvelop(ctx, MDM_ENVELOPE_END, write_stdout, &d, nullptr, nullptr);
    bool flushed = d.out.flush();
    MdmCloseModule(&ctx);
    fprintf(stderr, "result=%u\n", rc);
    return rc == MDM_RC_OK && flushed ? 0 : 1;
}

int envelope_recv(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    const uint32_t n = number(argv[2]);
    // --files DST...: each object restored to a file (DemultiplexFAMStreamsOp)
    // instead of a buffer.
    std::vector<std::string> files;
    for (int i = 3; i < argc; i++)
        if (std::string(argv[i]) != "--files")
            files.push_back(argv[i]);
    MdmContext* ctx = nullptr;
    uint32_t version = 0;
    if (MdmInitModule(nullptr, nullptr, nullptr, &ctx, &version) != MDM_RC_OK)
        return 1;
    MdmSetLogCb(ctx, print_log, nullptr);
    Driver d;
    MdmRetCode rc = DemultiplexObjectListEnvelop(ctx, MDM_ENVELOPE_START, read_stdin, &d, nullptr, nullptr);
    for (uint32_t i = 0; i < n && rc == MDM_RC_OK; i++) {
        if (i < files.size()) {
            rc = DemultiplexFAMStreamsOp(ctx, nullptr, files[i].c_str(), i + 1, 0, 0, 3, nullptr, &d, 0,
                                         nullptr, read_stdin, nullptr, 0);
            MdmFreeInCbList(ctx);
            MdmFreeOutCbList(ctx);
        } else {
            rc = receive_one(ctx, d, 0);
        }
    }
    if (rc == MDM_RC_OK) {
        rc = DemultiplexObjectListEnvelop(ctx, MDM_ENVELOPE_END, read_stdin, &d, nullptr, nullptr);
        fprintf(stderr, "end=%u\n", rc);
    }
    MdmCloseModule(&ctx);
    fprintf(stderr, "result=%u\n", rc);
    return rc == MDM_RC_OK ? 0 : 1;
}

// Prints the return-code record of an object (MdmBuildRetCodeInfoStream).
int record(int argc, char** argv)
{
    if (argc < 5)
        return usage();
    MdmContext* ctx = nullptr;
    uint32_t version = 0;
    if (MdmInitModule(nullptr, nullptr, nullptr, &ctx, &version) != MDM_RC_OK)
        return 1;
    MdmSetLogCb(ctx, print_log, nullptr);
    MdmInternalHandle h{};
    h.kind = MDM_HANDLE_OBJECT;
    MdmCallbackRecord rec{ctx, &h, nullptr};
    MdmObjInfo info{};
    info.objectId = number(argv[2]);
    info.objectStatus = static_cast<uint8_t>(number(argv[3]));
    info.resultCode = number(argv[4]);
    uint32_t length = 0;
    MdmRetCode rc = MdmBuildRetCodeInfoStream(&rec, nullptr, &info, &length);
    if (rc == MDM_RC_OK)
        mdmio::write_all(1, h.info.buffer, length);
    MdmMemFree(ctx, h.info.buffer);
    MdmCloseModule(&ctx);
    fprintf(stderr, "result=%u\n", rc);
    return rc == MDM_RC_OK ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    // Events and log lines in order, without a system call per line.
    static char errBuffer[1 << 16];
    setvbuf(stderr, errBuffer, _IOFBF, sizeof errBuffer);
    const std::string what = argv[1];
    if (what == "archive")
        return archive(argc, argv);
    if (what == "restore")
        return restore(argc, argv);
    if (what == "buffer-send")
        return buffer_send(argc, argv);
    if (what == "buffer-recv")
        return buffer_recv(argc, argv);
    if (what == "envelope-send")
        return envelope_send(argc, argv);
    if (what == "envelope-recv")
        return envelope_recv(argc, argv);
    if (what == "record")
        return record(argc, argv);
    return usage();
}
