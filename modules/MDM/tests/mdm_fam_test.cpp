// Formats and operators, the storage table and its plug-in, waits, and the
// single-object archive and restore, through the static copy (its pipeline
// table and sleeper are replaced where a test needs it).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mdm_fam.h"
#include "mdm_test_util.h"
#include "zel/zel_child.h"
#include "zel/zelstorage.h"

using namespace mdmtest;

namespace {

std::string lib_dir()
{
    /* where the build puts the plug-in (the test's environment names it) */
    const char* lib = getenv("ZEL_LIB");
    return lib ? lib : "lib";
}

void write_file(const std::string& p, const std::string& data)
{
    // The temporary stream is flushed and closed at the end of this statement, so a read that
    // follows sees the bytes; a failure to open or write is not reported.
    std::ofstream(p, std::ios::binary) << data;
}

// Reads the whole file as bytes; a missing file gives an empty string, because the failed stream's
// iterator compares equal to the end iterator at once.
std::string read_file(const std::string& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// ---- Code mapping and the format table's lookups -----------------------------

TEST(MdmStorage, CodeMapping)
{
    // Codes 0 to 24 in turn: 0–17 and 19 map to themselves, 22 maps to 26, and 18, 20, 21, 23 and
    // 24 fall to 0x7fffffff. For example, c = 18 expects 0x7fffffff and c = 22 expects 26.
    for (uint32_t c = 0; c <= 24; c++) {
        MdmRetCode want = (c <= 17 || c == 19) ? c : c == 22 ? 26 : 0x7fffffffu;
        EXPECT_EQ(mdm_map_storage_code(c), want) << c;
    }
    // The catch-all value itself maps to itself.
    EXPECT_EQ(mdm_map_storage_code(0x7fffffffu), 0x7fffffffu);
}

// ---- Loading the table ---------------------------------------------------------

struct SlotCounter {
    // The plug-in takes these settings through userWord1 and fills the counts through userWord2.
    // counts.calls is indexed by the ZELSTORAGE_* slot names, so a test can check how often each
    // slot ran.
    ZelStorageSettings settings{};
    ZelStorageCounts counts{};
};

TEST(MdmStorage, TableArgumentsAndCallerTables)
{
    Ctx c;
    // A null table is refused with 13 and an "Invalid parameter" line.
    EXPECT_EQ(MdmLoadStorageAccessLib(c.ctx, nullptr, 1, nullptr, nullptr), 13u);
    EXPECT_TRUE(c.log.has("Invalid parameter"));
    MdmStorageAccess t{};
    // Type 15 takes its callbacks from the caller, so a null info is refused.
    EXPECT_EQ(MdmLoadStorageAccessLib(c.ctx, nullptr, 15, &t, nullptr), 0x7fffffffu);
    EXPECT_TRUE(c.log.has("Storage Type is ODA and saInfo should not be NULL"));
    // A caller's table: each required slot missing in turn names itself.
    MdmStorageAccess builtin{};
    // The built-in type 1 table serves only as a source of valid callback pointers for the caller
    // tables below.
    ASSERT_EQ(MdmLoadStorageAccessLib(c.ctx, nullptr, 1, &builtin, nullptr), 0u);
    // Kept in the same order as info.u.callbacks, so names[miss] is the slot nulled in each round.
    const char* names[] = {"initStorageAccessCb", "closeStorageCb",   "createObjectCb",
                           "deleteObjectCb",      "statObjectCb",     "freeStatCb",
                           "getHandleCb",         "readDataCb",       "writeDataCb",
                           "releaseHandleCb",     "setObjectMetadataCb", "getAltStreamsCb",
                           "setAltStreamsCb",     "releaseAltStreamsBufCb", "setDataZoneCb",
                           "objTypeCb",           "calcObjIdCb"};
    for (uint32_t miss = 0; miss < 17; miss++) {
        MdmStorageInfo info{};
        // This copy relies on the table's callback fields starting at initStorageAccessCb and
        // following in the array's order, one pointer per slot.
        memcpy(info.u.callbacks, &builtin.initStorageAccessCb, sizeof info.u.callbacks);
        info.u.callbacks[miss] = nullptr;
        // The log is cleared so that has() sees only this round's lines.
        c.log.lines.clear();
        EXPECT_EQ(MdmLoadStorageAccessLib(c.ctx, nullptr, 15, &t, &info), 0x7fffffffu);
        EXPECT_TRUE(c.log.has(std::string("Callback ") + names[miss] +
                              " is null for saType 15, manageExist 1"))
            << c.log.all();
        EXPECT_TRUE(c.log.has("Unable to load FAM symbols, retcode=2147483647"));
    }
    MdmStorageInfo info{};
    memcpy(info.u.callbacks, &builtin.initStorageAccessCb, sizeof info.u.callbacks);
    // With all 17 slots set the load succeeds, marks the table as managing existing objects, and
    // copies the caller's pointers into it.
    ASSERT_EQ(MdmLoadStorageAccessLib(c.ctx, nullptr, 15, &t, &info), 0u);
    EXPECT_EQ(t.manageExist, 1u);
    EXPECT_EQ(t.readDataCb, builtin.readDataCb);
    EXPECT_EQ(MdmReleaseStorageAccessLib(c.ctx, &t), 0u);
    // Built-in types: type 16 manages existing objects.
    for (uint32_t type : {1u, 16u, 17u}) {
        // Of the built-in types only 16 manages existing objects. None of them has a
        // waitObjectReadyCb, and each of them has a setObjectStatusCb.
        ASSERT_EQ(MdmLoadStorageAccessLib(c.ctx, nullptr, type, &t, nullptr), 0u);
        EXPECT_EQ(t.manageExist, type == 16 ? 1u : 0u);
        EXPECT_EQ(t.waitObjectReadyCb, nullptr);
        EXPECT_NE(t.setObjectStatusCb, nullptr);
        EXPECT_EQ(MdmReleaseStorageAccessLib(c.ctx, &t), 0u);
    }
    // A plug-in type without a library.
    t = MdmStorageAccess{};
    // A plug-in type with no library handle cannot be released, and a null table is refused the
    // same way.
    t.storageType = 40;
    EXPECT_EQ(MdmReleaseStorageAccessLib(c.ctx, &t), 13u);
    EXPECT_TRUE(c.log.has("Invalid handle"));
    EXPECT_EQ(MdmReleaseStorageAccessLib(c.ctx, nullptr), 13u);
}

// Scans /proc/self/maps for the name as a substring. The leading '/' and the '.so' suffix keep
// "/libzelstorage.so" from matching "/libzelstorage_exist.so".
bool mapped(const std::string& name)
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(name) != std::string::npos)
            return true;
    return false;
}

TEST(MdmStorage, PlugInLoadsAndUnloads)
{
    Ctx c;
    const std::string dir = lib_dir();
    MdmStorageAccess t{};
    std::string plain = dir + "/libzelstorage.so";
    // Type 40 loads its callbacks from the named library instead of the built-in set.
    ASSERT_EQ(MdmLoadStorageAccessLib(c.ctx, plain.c_str(), 40, &t, nullptr), 0u) << c.log.all();
    EXPECT_EQ(t.manageExist, 0u);
    // Unlike the built-in types, the plug-in supplies a wait-ready slot.
    EXPECT_NE(t.waitObjectReadyCb, nullptr);
    EXPECT_TRUE(mapped("/libzelstorage.so"));
    EXPECT_EQ(MdmReleaseStorageAccessLib(c.ctx, &t), 0u);
    // Release clears the library field and unloads the library, so it no longer shows in the
    // process maps.
    EXPECT_EQ(t.library, nullptr);
    EXPECT_FALSE(mapped("/libzelstorage.so"));

    std::string exist = dir + "/libzelstorage_exist.so";
    ASSERT_EQ(MdmLoadStorageAccessLib(c.ctx, exist.c_str(), 40, &t, nullptr), 0u) << c.log.all();
    EXPECT_EQ(t.manageExist, 1u);
    // RTLD_NOLOAD returns a handle only if the library is already loaded, and it adds a reference;
    // the dlclose below balances that reference so the release can unload the library.
    void* h = dlopen(exist.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(h, nullptr);
    // A library that manages existing objects fills the slots from its _Exist symbols.
    EXPECT_EQ((void*)t.createObjectCb, dlsym(h, "createObjectCb_Exist"));
    EXPECT_EQ((void*)t.getHandleCb, dlsym(h, "getHandleCb_Exist"));
    dlclose(h);
    EXPECT_EQ(MdmReleaseStorageAccessLib(c.ctx, &t), 0u);

    std::string nozone = dir + "/libzelstorage_nozone.so";
    // A library lacking setDataZoneCb fails the load, and the library it opened is closed again
    // rather than left mapped.
    EXPECT_EQ(MdmLoadStorageAccessLib(c.ctx, nozone.c_str(), 40, &t, nullptr), 0x7fffffffu);
    EXPECT_TRUE(c.log.has("Callback setDataZoneCb is null for saType 40, manageExist 0"));
    EXPECT_EQ(t.library, nullptr);
    EXPECT_FALSE(mapped("/libzelstorage_nozone.so"));

    // A missing file gives 5, with error=3 in the log line.
    EXPECT_EQ(MdmLoadStorageAccessLib(c.ctx, "/nonexistent/libnothing.so", 40, &t, nullptr), 5u);
    EXPECT_TRUE(c.log.has("Library \"/nonexistent/libnothing.so\" not found, error=3")) << c.log.all();
    TempDir d;
    // A file that exists but is not a shared object gets past the lookup, fails in the loader, and
    // gives 0x7fffffff with error=126.
    write_file(d / "libfake.so", "not a shared object");
    std::string fake = d / "libfake.so";
    EXPECT_EQ(MdmLoadStorageAccessLib(c.ctx, fake.c_str(), 40, &t, nullptr), 0x7fffffffu);
    EXPECT_TRUE(c.log.has("Unable to load the library \"" + fake + "\", error=126")) << c.log.all();
}

// ---- Waits through the sleeper hook ------------------------------------------------

std::vector<uint64_t> g_waits;
// Installed as mdm_sleeper, so each wait is recorded instead of slept, and the tests can check the
// values without any delay.
void record_wait(uint64_t us)
{
    g_waits.push_back(us);
}

// Loads the plug-in as type 40 and opens a storage rooted at a fresh temporary directory. notReady
// and noPath set how many not-ready or no-path answers the plug-in gives before it succeeds. The
// fixture then builds an object handle and callback record on that storage and swaps in the
// recording sleeper.
struct PlugIn {
    Ctx c;
    TempDir dir;
    SlotCounter sc;
    MdmStorageAccess table{};
    MdmStorageInfo info{};
    void* storage = nullptr;
    MdmInternalHandle h{};
    MdmCallbackRecord rec{};
    // Initialised before the constructor body replaces mdm_sleeper, so it holds the sleeper that
    // was in place; the destructor puts it back.
    void (*savedSleeper)(uint64_t) = mdm_sleeper;
    explicit PlugIn(uint32_t notReady = 0, uint32_t noPath = 0)
    {
        // Points into dir.path's buffer; dir is declared before sc, so it outlives every use of
        // the settings.
        sc.settings.root = dir.path.c_str();
        sc.settings.notReadyCount = notReady;
        sc.settings.noPathCount = noPath;
        std::string lib = lib_dir() + "/libzelstorage.so";
        EXPECT_EQ(MdmLoadStorageAccessLib(c.ctx, lib.c_str(), 40, &table, nullptr), 0u);
        info.storageType = 40;
        info.userWord1 = &sc.settings;
        info.userWord2 = &sc.counts;
        info.ctx = c.ctx;
        // Hands the settings and counts to the plug-in through info; storage receives the
        // plug-in's handle.
        EXPECT_EQ(table.initStorageAccessCb(&info, nullptr, nullptr, nullptr, nullptr, 1, &storage), 0u);
        h.kind = MDM_HANDLE_OBJECT;
        h.storage = &table;
        h.storageHandle = storage;
        rec = MdmCallbackRecord{c.ctx, &h, nullptr};
        // g_waits is global, so waits left by an earlier test are cleared here.
        g_waits.clear();
        mdm_sleeper = record_wait;
    }
    // Tears down in the reverse order of setup: the object before the storage, the storage before
    // the library that holds their callbacks, and the sleeper last.
    ~PlugIn()
    {
        if (h.object)
            table.releaseHandleCb(storage, &h.object);
        table.closeStorageCb(storage);
        MdmReleaseStorageAccessLib(c.ctx, &table);
        mdm_sleeper = savedSleeper;
    }
};

TEST(MdmWaits, OpenWaitsWhileTheStorageIsNotReady)
{
    // Two not-ready answers give two recorded waits of 900000000 each and three wait-ready calls,
    // the third of which succeeds.
    PlugIn p(2, 0);
    write_file(p.dir / "obj", "ready data");
    p.h.path = "obj";
    EXPECT_EQ(MdmOpenAndWaitReady(&p.rec), 0u) << p.c.log.all();
    EXPECT_EQ(g_waits, (std::vector<uint64_t>{900000000ull, 900000000ull}));
    EXPECT_EQ(p.sc.counts.calls[ZELSTORAGE_WAIT_READY], 3u);
    EXPECT_EQ(p.h.opened, 1u);
    // Handles of none or of another kind.
    MdmCallbackRecord none{p.c.ctx, nullptr, nullptr};
    // A record with no handle is refused with 22.
    EXPECT_EQ(MdmOpenAndWaitReady(&none), 22u);
    EXPECT_TRUE(p.c.log.has("NULL internal handle"));
    // Kind 1 is not the object kind; the log shows the expected kind as 0.
    MdmInternalHandle pax{};
    pax.kind = 1;
    MdmCallbackRecord bad{p.c.ctx, &pax, nullptr};
    EXPECT_EQ(MdmOpenAndWaitReady(&bad), 22u);
    EXPECT_TRUE(p.c.log.has("Bad type for internal handle (1 <> 0)"));
    // A missing object: the open's code, mapped.
    PlugIn q;
    q.h.path = "missing";
    // The open fails on a missing object, and its code is mapped to 5.
    EXPECT_EQ(MdmOpenAndWaitReady(&q.rec), 5u);
}

TEST(MdmWaits, WritesRetryOnNoPathUnderTheListFlag)
{
    // Two failures are retried away; 5000 failures run past the retry limit.
    for (uint32_t noPath : {2u, 5000u}) {
        PlugIn p(0, noPath);
        // Opens "out" in the plug-in storage directly, so the write below goes to an object that
        // is already open.
        ASSERT_EQ(p.table.getHandleCb(p.storage, "out", 0, 1, 2, 0, &p.h.object), 0u);
        p.h.opened = 1;
        p.h.listFlags = MDM_LIST_FLAG_RETRY_NO_PATH;
        std::string data = "retried data";
        void* d = data.data();
        uint32_t taken = 0;
        // Tag 110 takes the standard-data path.
        MdmRetCode rc = mdm_fam_write_standard_data(110, &p.rec, &d, (uint32_t)data.size(), &taken, 0);
        if (noPath == 2) {
            EXPECT_EQ(rc, 0u);
            EXPECT_EQ(taken, data.size());
            // Each of the two no-path answers was followed by one wait of 100000.
            EXPECT_EQ(g_waits, (std::vector<uint64_t>{100000, 100000}));
            // The object is released before the file is read back.
            p.table.releaseHandleCb(p.storage, &p.h.object);
            EXPECT_EQ(read_file(p.dir / "out"), data);
        } else {
            // The first call plus 3000 retries makes 3001 write calls and 3000 waits. The write
            // then fails with 21, and the handle keeps the plug-in's last code, 22, as writeError.
            EXPECT_EQ(rc, 21u);
            EXPECT_EQ(p.sc.counts.calls[ZELSTORAGE_WRITE], 3001u);
            EXPECT_EQ(g_waits.size(), 3000u);
            EXPECT_EQ(p.h.op.writeFailed, 1u);
            EXPECT_EQ(p.h.op.writeError, 22u);
        }
    }
    // Without the flag the first 22 is a failure.
    PlugIn q(0, 1);
    ASSERT_EQ(q.table.getHandleCb(q.storage, "out", 0, 1, 2, 0, &q.h.object), 0u);
    std::string data = "x";
    void* d = data.data();
    uint32_t taken = 0;
    EXPECT_EQ(mdm_fam_write_standard_data(110, &q.rec, &d, 1, &taken, 0), 21u);
    EXPECT_TRUE(g_waits.empty());
}

// ---- The built-in storage ------------------------------------------------------------

struct BuiltIn {
    // Loads a built-in type with the given storage flags (8 unless stated) and registers the event
    // recorder as the context's notify callback. storage is set only by init(), so the destructor
    // closes it only after a successful init.
    Ctx c;
    MdmStorageAccess table{};
    MdmStorageInfo info{};
    void* storage = nullptr;
    EventRecorder events;
    explicit BuiltIn(uint32_t type, uint32_t flags = 8)
    {
        EXPECT_EQ(MdmLoadStorageAccessLib(c.ctx, nullptr, type, &table, nullptr), 0u);
        info.storageType = type;
        info.ctx = c.ctx;
        info.u.fam.flags = flags;
        MdmSetNotifyCb(c.ctx, EventRecorder::cb, &events);
    }
    ~BuiltIn()
    {
        if (storage)
            table.closeStorageCb(storage);
    }
    // The notify callback passed here is the storage's own, separate from the one registered on
    // the context.
    uint32_t init(MdmNotifyCb notify)
    {
        return table.initStorageAccessCb(&info, nullptr, nullptr, notify, nullptr, 1, &storage);
    }
};

TEST(MdmBuiltIn, FamExistNeedsANotificationCallback)
{
    BuiltIn b(16);
    // Type 16 refuses an init without a notify callback and leaves storage null.
    EXPECT_EQ(b.init(nullptr), 13u);
    EXPECT_TRUE(b.c.log.has("Storage Type Fam Exist need notifyCb setted"));
    EXPECT_EQ(b.storage, nullptr);
}

TEST(MdmBuiltIn, FamExistRenamesABlockingFileAndReportsThePath)
{
    // The regular file a/b stands where a directory of the target's path must go.
    BuiltIn b(16);
    ASSERT_EQ(b.init(EventRecorder::cb), 0u);
    TempDir d;
    ASSERT_EQ(mkdir((d / "a").c_str(), 0755), 0);
    write_file(d / "a/b", "blocking file");
    std::string target = windows_path(d / "a/b/c/file.txt");
    void* obj = nullptr;
    ASSERT_EQ(b.table.getHandleCb(b.storage, target.c_str(), 0, 1, 2, 0xDE, &obj), 0u) << b.c.log.all();
    ASSERT_EQ(b.table.releaseHandleCb(b.storage, &obj), 0u);
    EXPECT_EQ(obj, nullptr);
    struct stat sb;
    // The object is created under "a/b (DIR)" while a/b keeps its content. A single version-1
    // event of type 12 reports the path that was used.
    EXPECT_EQ(stat((d / "a/b (DIR)/c/file.txt").c_str(), &sb), 0);
    EXPECT_EQ(read_file(d / "a/b"), "blocking file");
    ASSERT_EQ(b.events.events.size(), 1u);
    const MdmEvent& ev = b.events.events[0];
    EXPECT_EQ(ev.version, 1u);
    EXPECT_EQ(ev.type, 12u);
    std::string reported = static_cast<const char*>(mdm_event_get_ptr(&ev, 0));
    EXPECT_EQ(reported, windows_path(d / "a/b (DIR)/c/file.txt"));
    // A path that cannot fit the translated-path buffer fails the open.
    std::string longName(40000, 'n');
    EXPECT_EQ(b.table.getHandleCb(b.storage, (target + "\\" + longName).c_str(), 0, 1, 2, 0xDE, &obj),
              23u);
    // A null handle pointer is refused with 13, while releasing a handle already cleared to null
    // returns 0.
    EXPECT_EQ(b.table.releaseHandleCb(b.storage, nullptr), 13u);
    EXPECT_EQ(b.table.releaseHandleCb(b.storage, &obj), 0u);
}

TEST(MdmBuiltIn, RecursiveTypeCreatesParentsWithEitherSeparator)
{
    // Type 17 creates the missing parents x, y and z. The last separator is '/' while the earlier
    // ones come from windows_path, so both forms are split on.
    BuiltIn b(17);
    ASSERT_EQ(b.init(nullptr), 0u);
    TempDir d;
    std::string target = windows_path(d / "x/y/z") + "/leaf"; /* cut at a '/' */
    void* obj = nullptr;
    ASSERT_EQ(b.table.getHandleCb(b.storage, target.c_str(), 0, 1, 2, 0xDE, &obj), 0u) << b.c.log.all();
    uint32_t written = 0;
    EXPECT_EQ(b.table.writeDataCb(b.storage, obj, "leaf", 4, nullptr, &written), 0u);
    b.table.releaseHandleCb(b.storage, &obj);
    struct stat sb;
    EXPECT_EQ(stat((d / "x/y/z/leaf").c_str(), &sb), 0)
        << b.c.log.all();
    // Type 17 sends no event for the directories it created.
    EXPECT_TRUE(b.events.events.empty());
}

TEST(MdmBuiltIn, AlternateStreamsByFlags)
{
    TempDir d;
    write_file(d / "f", "data");
    ASSERT_EQ(setxattr((d / "f").c_str(), "user.k", "v", 1, 0), 0);
    std::string path = windows_path(d / "f");
    // Keep a buffer in the attribute first (flag 16 on write).
    {
        BuiltIn b(1, 8);
        ASSERT_EQ(b.init(nullptr), 0u);
        void* obj = nullptr;
        ASSERT_EQ(b.table.getHandleCb(b.storage, path.c_str(), 0, 1, 1, 0xDE, &obj), 0u);
        void* buf = nullptr;
        uint32_t n = 0;
        // With flag 8 the attribute user.k is read into a buffer of more than 48 bytes, which is
        // copied before the buffer is released.
        ASSERT_EQ(b.table.getAltStreamsCb(b.storage, obj, &buf, &n), 0u);
        EXPECT_GT(n, 48u);
        std::string copy((const char*)buf, n);
        EXPECT_EQ(b.table.releaseAltStreamsBufCb(b.storage, obj), 0u);
        b.table.releaseHandleCb(b.storage, &obj);
        // A second storage with flag 16 writes that copy back through setAltStreamsCb.
        BuiltIn w(1, 16);
        ASSERT_EQ(w.init(nullptr), 0u);
        ASSERT_EQ(w.table.getHandleCb(w.storage, path.c_str(), 0, 1, 2, 0xDE | 0x40000, &obj), 0u);
        EXPECT_EQ(w.table.setAltStreamsCb(w.storage, obj, copy.data(), (uint32_t)copy.size()), 0u);
        w.table.releaseHandleCb(w.storage, &obj);
    }
    struct Row {
        uint32_t flags;
        uint32_t rc;
        bool buffer;
    } rows[] = {{16, 0, true}, {8, 0, true}, {24, 0, true}, {0, 0x7fffffff, false}};
    // Flags 16, 8 and 24 each give a buffer, and flag 0 gives 0x7fffffff with none.
    for (auto& r : rows) {
        BuiltIn b(1, r.flags);
        ASSERT_EQ(b.init(nullptr), 0u);
        void* obj = nullptr;
        ASSERT_EQ(b.table.getHandleCb(b.storage, path.c_str(), 0, 1, 1, 0xDE, &obj), 0u);
        void* buf = nullptr;
        uint32_t n = 0;
        EXPECT_EQ(b.table.getAltStreamsCb(b.storage, obj, &buf, &n), r.rc) << r.flags;
        EXPECT_EQ(buf != nullptr, r.buffer) << r.flags;
        // Releasing the streams buffer returns 0 even when none was returned.
        EXPECT_EQ(b.table.releaseAltStreamsBufCb(b.storage, obj), 0u);
        b.table.releaseHandleCb(b.storage, &obj);
    }
    // Flag 16 alone on an object without the attribute: not succeeded.
    write_file(d / "g", "data");
    BuiltIn b(1, 16);
    ASSERT_EQ(b.init(nullptr), 0u);
    void* obj = nullptr;
    std::string g = windows_path(d / "g");
    ASSERT_EQ(b.table.getHandleCb(b.storage, g.c_str(), 0, 1, 1, 0xDE, &obj), 0u);
    void* buf = nullptr;
    uint32_t n = 0;
    // With flag 16 alone, the file g gives no buffer and a nonzero code, since nothing was written
    // back to it.
    EXPECT_NE(b.table.getAltStreamsCb(b.storage, obj, &buf, &n), 0u);
    EXPECT_EQ(buf, nullptr);
    b.table.releaseHandleCb(b.storage, &obj);
}

// ---- Archive and restore of one object --------------------------------------------

struct Road {
    // Archives or restores one object through the record/replay Io. After each call it frees the
    // context's in and out callback lists, so the next call starts with no callbacks registered.
    Ctx c;
    TempDir d;
    Io io;
    MdmRetCode archive(const std::string& path, uint32_t mode = 3, uint32_t src = 0, uint32_t dst = 0,
                       MdmAltStreamsCb side = nullptr, uint32_t n = 0,
                       const MdmUserCallback* user = nullptr)
    {
        // Clears io.out first, so it holds only this archive's stream.
        io.out.clear();
        // mode selects data and/or alternate streams; src and dst are the formats, side takes the
        // alternate streams, and n/user add caller-defined callbacks.
        MdmRetCode rc = MultiplexFAMStreamsOp(c.ctx, nullptr, windows_path(path).c_str(), 1, mode, 0xDE, src,
                                              dst, side, &io, n, user, recording_consumer);
        MdmFreeInCbList(c.ctx);
        MdmFreeOutCbList(c.ctx);
        return rc;
    }
    MdmRetCode restore(const std::string& path, const std::vector<uint8_t>& stream, uint32_t mode = 3,
                       uint32_t create = 0, MdmAltStreamsCb side = nullptr, uint32_t dst = 0)
    {
        // The restore reads the given stream from its start.
        io.input = stream;
        io.inputPos = 0;
        MdmRetCode rc = DemultiplexFAMStreamsOp(c.ctx, nullptr, windows_path(path).c_str(), 1, dst, create, mode,
                                                side, &io, 0, nullptr, stream_reader, nullptr, 0);
        MdmFreeInCbList(c.ctx);
        MdmFreeOutCbList(c.ctx);
        return rc;
    }
};

// A user callback that produces no bytes.
MdmRetCode tag_cb(uint32_t, void*, void**, uint32_t, uint32_t* n, uint32_t)
{
    *n = 0;
    return 0;
}

TEST(MdmArchive, RefusedArguments)
{
    Road r;
    write_file(r.d / "f", "data");
    // Mode 0 asks for neither data nor alternate streams, so the call gives 13 and writes nothing.
    EXPECT_EQ(r.archive(r.d / "f", 0), 13u);
    EXPECT_TRUE(r.c.log.has("Need flag for Data or Alternate Streams, retcode=13"));
    EXPECT_TRUE(r.io.out.empty());
    // Formats 3, 4 and 5 are refused with 10, whether given as the source or the target.
    for (uint32_t f : {3u, 4u, 5u}) {
        EXPECT_EQ(r.archive(r.d / "f", 3, f, 0), 10u);
        EXPECT_EQ(r.archive(r.d / "f", 3, 0, f), 10u);
    }
    // A missing file gives 0x7fffffff.
    EXPECT_EQ(r.archive(r.d / "missing"), 0x7fffffffu);
    // Mode 1 with a side callback is refused as inconsistent.
    EXPECT_EQ(r.archive(r.d / "f", 1, 0, 0, [](MdmCallbackRecord*, uint32_t, void*, uint32_t n,
                                               uint32_t* t) { *t = n; return MdmRetCode(0); }),
              13u);
    EXPECT_TRUE(r.c.log.has("Inconsistant parameters"));
    // User callbacks on tags 100 and 110 are refused, and nothing is written.
    for (uint32_t tag : {100u, 110u}) {
        MdmUserCallback user{tag, tag_cb};
        EXPECT_EQ(r.archive(r.d / "f", 3, 0, 0, nullptr, 1, &user), 13u);
    }
    EXPECT_TRUE(r.c.log.has("Unable to register callback to read user defined stream"));
    EXPECT_TRUE(r.io.out.empty());
}

struct SideSink {
    std::string got;
    MdmRetCode answer = 0;
    // Takes every byte offered, appends it to g_side.got, and returns g_side.answer. The state is
    // static because the callback gets no user pointer.
    static MdmRetCode cb(MdmCallbackRecord*, uint32_t, void* data, uint32_t n, uint32_t* taken)
    {
        *taken = n;
        g_side.got.append(static_cast<const char*>(data), n);
        return g_side.answer;
    }
    static SideSink g_side;
};
SideSink SideSink::g_side;

TEST(MdmArchive, SideCallbackTakesTheAlternateStreams)
{
    Road r;
    write_file(r.d / "f", "data of f");
    ASSERT_EQ(setxattr((r.d / "f").c_str(), "user.x", "1", 1, 0), 0);
    // Resets the sink, clearing both the bytes and the answer.
    SideSink::g_side = SideSink{};
    // Mode 2 with a side callback: the alternate streams (more than 48 bytes here) go to the sink,
    // and the stream holds only the data under tag 110.
    ASSERT_EQ(r.archive(r.d / "f", 2, 0, 0, SideSink::cb), 0u) << r.c.log.all();
    EXPECT_GT(SideSink::g_side.got.size(), 48u);
    Stream want;
    // Block 1 with 1000, block 2 with 1, the tagged data, then blocks 7 and 8 with 0.
    want.block(1, 1000).block(2, 1).tag(110, {"data of f"}).block(7, 0).block(8, 0);
    EXPECT_EQ(r.io.out, want.bytes);
    SideSink::g_side = SideSink{};
    // A sink answering 9 is logged twice, yet the archive still returns 0.
    SideSink::g_side.answer = 9;
    EXPECT_EQ(r.archive(r.d / "f", 2, 0, 0, SideSink::cb), 0u);
    EXPECT_TRUE(r.c.log.has("Unable write alternate streams, retcode = 9"));
    EXPECT_TRUE(r.c.log.has("Unable to write alternate streams"));
}

// The payload of a tag in a stream (data blocks joined).
std::string payload_of(const std::vector<uint8_t>& s, uint32_t tag)
{
    // Walks 8-byte headers, each a big-endian id followed by a big-endian value. Id 3 sets the
    // current tag; id 4 is a data block of v bytes that follow the header, and those bytes are
    // appended when the current tag matches. Headers 00 00 00 03 00 00 00 6E, for example, set cur
    // to 110. The walk stops when fewer than 8 bytes remain.
    std::string out;
    uint32_t cur = 0;
    for (size_t i = 0; i + 8 <= s.size();) {
        // Each byte promotes to int before its shift, so the parts combine into one 32-bit word.
        uint32_t id = (uint32_t)s[i] << 24 | s[i + 1] << 16 | s[i + 2] << 8 | s[i + 3];
        uint32_t v = (uint32_t)s[i + 4] << 24 | s[i + 5] << 16 | s[i + 6] << 8 | s[i + 7];
        i += 8;
        if (id == 3)
            cur = v;
        if (id == 4) {
            if (cur == tag)
                out.append((const char*)s.data() + i, v);
            i += v;
        }
    }
    return out;
}

// A consumer that changes the file after the first data block.
struct Changer {
    // A global instance is used because the consumer's signature carries no user pointer.
    std::string path;
    size_t newSize;
    int blocks = 0;
};
Changer g_changer;

MdmRetCode changing_consumer(uint32_t tag, void* record, void** data, uint32_t count, uint32_t* done,
                             uint32_t mode)
{
    // Forwards to the recording consumer first, so io.out gets every block unchanged.
    MdmRetCode rc = recording_consumer(tag, record, data, count, done, mode);
    // Only calls with more than 64 bytes are counted, and the first of them changes the file's
    // size. truncate also extends a file, which gives the growing case.
    if (count > 64 && ++g_changer.blocks == 1)
        (void)!truncate(g_changer.path.c_str(), (off_t)g_changer.newSize);
    return rc;
}

TEST(MdmArchive, FileChangingWhileReadKeepsTheStatSize)
{
    // 50000 grows the file past its stat size of 20000, and 5000 shrinks it below.
    for (size_t newSize : {size_t(50000), size_t(5000)}) {
        Road r;
        // A 4096-byte buffer splits the 20000 bytes over several reads, so the change lands
        // mid-read.
        ASSERT_EQ(MdmSetBufferSize(r.c.ctx, 4096), 0u);
        std::string p = r.d / "f";
        write_file(p, std::string(20000, 'a'));
        g_changer = Changer{p, newSize, 0};
        MdmRetCode rc = MultiplexFAMStreamsOp(r.c.ctx, nullptr, windows_path(p).c_str(), 1, 2, 0xDE, 0, 0, nullptr,
                                              &r.io, 0, nullptr, changing_consumer);
        EXPECT_EQ(rc, 0u);
        const std::string data = payload_of(r.io.out, 110);
        // Either way the payload keeps the stat size of 20000.
        EXPECT_EQ(data.size(), 20000u);
        // Exactly one severity-2 warning is expected: "truncated" when the file grew and "padded"
        // when it shrank.
        int warnings = 0;
        for (auto& l : r.c.log.lines)
            if (l.text.find("The size of file") != std::string::npos) {
                warnings++;
                EXPECT_EQ(l.severity, 2);
                EXPECT_NE(l.text.find(newSize > 20000 ? "will be truncated to 20000"
                                                      : "will be padded to 20000"),
                          std::string::npos)
                    << l.text;
            }
        EXPECT_EQ(warnings, 1);
        // After shrinking to 5000, bytes 5000 to 19999 are zero padding, 15000 in all.
        if (newSize < 20000) {
            EXPECT_TRUE(data.substr(5000) == std::string(15000, '\0'));
        }
    }
}

TEST(MdmArchive, ReadCallbacksRefuseOtherHandles)
{
    Ctx c;
    MdmInternalHandle pax{};
    pax.kind = MDM_HANDLE_PAX;
    MdmCallbackRecord rec{c.ctx, &pax, nullptr};
    uint8_t buf[8];
    void* p = buf;
    uint32_t n = 0;
    // Both read callbacks refuse a PAX handle with 22.
    EXPECT_EQ(mdm_fam_read_standard_data(110, &rec, &p, 8, &n, 1), 22u);
    EXPECT_TRUE(c.log.has("Bad type for internal handle (1 <> 0)"));
    EXPECT_EQ(mdm_fam_read_alt_streams(100, &rec, &p, 8, &n, 1), 22u);
    // A write with a null record gives 13, and the pipeline read with a null argument returns 1.
    EXPECT_EQ(mdm_fam_write_standard_data(110, nullptr, &p, 8, &n, 0), 13u);
    uint64_t got = 0;
    EXPECT_EQ(mdm_fam_bmm_read_data(nullptr, buf, 8, &got), 1);
}

TEST(MdmArchive, UnreadableFileGivesTagStatusesAnd18)
{
    TempDir d;
    std::string p = d / "secret";
    write_file(p, "secret data");
    chmod(p.c_str(), 0600);
    // The directory stays searchable, so only the file's 0600 mode blocks the other user.
    chmod(d.path.c_str(), 0755);
    // The identity change happens in a child, so the test process keeps its own uid. _exit skips
    // the child's atexit handlers and the test framework's teardown.
    pid_t pid = fork();
    if (pid == 0) {
        // Dropping to 65534 needs privilege; without it the child exits 90 and the parent's check
        // fails.
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(90);
        Road r;
        MdmRetCode rc = MultiplexFAMStreamsOp(r.c.ctx, nullptr, windows_path(p).c_str(), 1, 3, 0xDE, 0, 0, nullptr,
                                              &r.io, 0, nullptr, recording_consumer);
        // The last 16 bytes are blocks 7 and 8, so size - 9 is the low byte of block 7's value,
        // the object status.
        bool ok = rc == 18 && r.c.log.has("Object transmission failed") && r.io.out.size() > 16 &&
                  r.io.out[r.io.out.size() - 9] != 0; /* object status of block 7 */
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    // Waits a bounded time, so a hung child fails the test instead of blocking it.
    ASSERT_TRUE(zel::waitChild(pid, &status, zel::kChildSeconds)) << "the child as another user did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(MdmRestore, ExistingObjectsAndMissingWriters)
{
    // Debug logging is turned on here so that the "already exist" line appears; it is unset after
    // the first restore.
    setenv("ZEL_MDM_LOG_DEBUG", "1", 1);
    Road r;
    std::string src = r.d / "src", dst = r.d / "dst";
    write_file(src, "new contents");
    write_file(dst, "old contents that are longer");
    ASSERT_EQ(r.archive(src), 0u);
    std::vector<uint8_t> stream = r.io.out;
    // With create 1 the existing, longer file is replaced, leaving exactly the new contents.
    ASSERT_EQ(r.restore(dst, stream, 3, 1), 0u) << r.c.log.all();
    EXPECT_TRUE(r.c.log.has("Object \"" + windows_path(dst) + "\" already exist"));
    EXPECT_EQ(read_file(dst), "new contents");
    unsetenv("ZEL_MDM_LOG_DEBUG");
    // Tag 114 has no writer for target 0.
    Stream raw;
    raw.block(1, 1000).block(2, 1).tag(114, {"raw"}).block(7, 0).block(8, 0);
    // Tag 114 has no writer for target 0, so the restore gives 0x7fffffff.
    EXPECT_EQ(r.restore(r.d / "raw", raw.bytes), 0x7fffffffu);
    EXPECT_TRUE(r.c.log.has("No callback defined to read current stream (tag=114)"));
    // A damaged alternate-streams head alone: 18, the data written.
    std::vector<uint8_t> damaged = stream;
    // the first data block's payload starts at 8 * 4 + 8: the head's version word
    damaged[40 + 3] = 7;
    EXPECT_EQ(r.restore(r.d / "damaged", damaged), 18u) << r.c.log.all();
    EXPECT_EQ(read_file(r.d / "damaged"), "new contents");
}

TEST(MdmRestore, FailedWritesAreReportedWithANotificationCallbackToo)
{
    for (bool notify : {false, true}) {
        Road r;
        EventRecorder ev;
        if (notify)
            MdmSetNotifyCb(r.c.ctx, EventRecorder::cb, &ev);
        std::string src = r.d / "src";
        write_file(src, "contents");
        ASSERT_EQ(r.archive(src), 0u);
        // The target's directory does not exist: the first write fails.
        EXPECT_EQ(r.restore(r.d / "missing/dst", r.io.out), 21u) << notify;
        EXPECT_TRUE(r.c.log.has("Object reception failed, retcode=" + std::string(notify ? "0" : "3")))
            << r.c.log.all();
    }
}

TEST(MdmRestore, SideCallbackRefusals)
{
    Road r;
    write_file(r.d / "src", "x");
    // Mode 2 archives only the data, with no side callback.
    ASSERT_EQ(r.archive(r.d / "src", 2), 0u);
    std::vector<uint8_t> stream = r.io.out;
    auto failing = [](MdmCallbackRecord*, uint32_t, void*, uint32_t, uint32_t*) { return MdmRetCode(6); };
    // A side callback failing with 6 is logged, yet the restore still returns 0.
    EXPECT_EQ(r.restore(r.d / "a", stream, 2, 1, failing), 0u);
    EXPECT_TRUE(r.c.log.has("Unable read alternate streams, retcode = 6"));
    EXPECT_TRUE(r.c.log.has("Unable to restore alternate streams"));
    // Claims one byte more than the room offered; this is logged with 13, and the data is still
    // restored.
    auto liar = [](MdmCallbackRecord*, uint32_t, void*, uint32_t room, uint32_t* n) {
        *n = room + 1;
        return MdmRetCode(0);
    };
    r.c.log.lines.clear();
    EXPECT_EQ(r.restore(r.d / "b", stream, 2, 1, liar), 0u);
    EXPECT_TRUE(r.c.log.has("Unable read alternate streams, retcode = 13"));
    EXPECT_EQ(read_file(r.d / "b"), "x");
}

// ---- Operators -------------------------------------------------------------------

TEST(MdmOperators, RestoreOfFormatsTheCodecRefusesOrThatAreDamaged)
{
    Road r;
    // SIDF (113) and QUOR (115) decode through codecs our library refuses.
    for (uint32_t tag : {113u, 115u}) {
        Stream s;
        s.block(1, 1000).block(2, 1).tag(tag, {"encoded"}).block(7, 0).block(8, 0);
        r.c.log.lines.clear();
        EXPECT_EQ(r.restore(r.d / ("f" + std::to_string(tag)), s.bytes), 21u) << r.c.log.all();
        EXPECT_TRUE(r.c.log.has("BmmProcessBuffer failed with error 4")) << r.c.log.all();
    }
    // A zlib payload cut short, and one with a damaged frame.
    write_file(r.d / "src", std::string(100000, 'z') + "tail");
    ASSERT_EQ(r.archive(r.d / "src", 2, 0, 2), 0u);
    std::string payload = payload_of(r.io.out, 112);
    ASSERT_GT(payload.size(), 16u);
    // Variant 0 cuts the payload in half and variant 1 flips bits in byte 9. Either restore fails
    // with 21.
    for (int variant = 0; variant < 2; variant++) {
        std::string bad = payload;
        if (variant == 0)
            bad.resize(bad.size() / 2);
        else
            bad[9] ^= 0x55;
        Stream s;
        s.block(1, 1000).block(2, 1).tag(112, {bad}).block(7, 0).block(8, 0);
        EXPECT_EQ(r.restore(r.d / ("bad" + std::to_string(variant)), s.bytes), 21u) << variant;
    }
}

TEST(MdmOperators, OperatorIsSetOncePerHandle)
{
    Ctx c;
    BmmContext* b = nullptr;
    ASSERT_EQ(MdmGetInternalBmmCtx(c.ctx, &b), 0u);
    MdmInternalHandle h{};
    h.kind = MDM_HANDLE_OBJECT;
    h.op.bmm = b;
    h.op.targetFormat = 0;
    MdmCallbackRecord rec{c.ctx, &h, nullptr};
    void* p = nullptr;
    uint32_t n = 0;
    // The first write, even with 0 bytes, fixes the handle's operator to tag 111; a different tag
    // on the same handle is then refused.
    EXPECT_EQ(MdmOperatorWriteData(111, &rec, &p, 0, &n, 0), 0u);
    EXPECT_EQ(h.op.operatorTag, 111u);
    EXPECT_EQ(MdmOperatorWriteData(112, &rec, &p, 0, &n, 0), 0x7fffffffu);
    EXPECT_TRUE(c.log.has("The operator is setted for the tag has need changed (111/112)"));
    MdmInternalHandle other{};
    other.kind = MDM_HANDLE_OBJECT;
    other.op.bmm = b;
    other.op.targetFormat = 1;
    MdmCallbackRecord rec2{c.ctx, &other, nullptr};
    // Tag 113 is logged as source format 3, and that pair with target format 1 is refused with 10.
    EXPECT_EQ(MdmOperatorWriteData(113, &rec2, &p, 0, &n, 0), 10u);
    EXPECT_TRUE(c.log.has("Unable to perform the requested operation (src format=3, dst format=1), error=10"));
    MdmInternalHandle unknown{};
    unknown.kind = MDM_HANDLE_OBJECT;
    unknown.op.bmm = b;
    MdmCallbackRecord rec3{c.ctx, &unknown, nullptr};
    std::string d = "abc";
    p = d.data();
    // An unknown tag marks the handle's write as failed, with 0x7fffffff kept as writeError.
    EXPECT_EQ(MdmOperatorWriteData(120, &rec3, &p, 3, &n, 0), 21u);
    EXPECT_TRUE(c.log.has("Invalid source data format = 120"));
    EXPECT_EQ(unknown.op.writeFailed, 1u);
    EXPECT_EQ(unknown.op.writeError, 0x7fffffffu);
    MdmInternalHandle ltfs{};
    ltfs.kind = MDM_HANDLE_LTFS;
    MdmCallbackRecord rec4{c.ctx, &ltfs, nullptr};
    uint8_t buf[4];
    p = buf;
    // The LTFS kind, shown as 4 in the log, is not supported for reads, and a null record gives
    // 13.
    EXPECT_EQ(MdmOperatorReadData(110, &rec4, &p, 4, &n, 1), 0x7fffffffu);
    EXPECT_TRUE(c.log.has("This Global Structure 4 is not supported"));
    EXPECT_EQ(MdmOperatorReadData(110, nullptr, &p, 4, &n, 1), 13u);
}

MdmRetCode cancel_seen(void* user, MdmWriterEvent* ev, MdmWriterEvent*, MdmInternalHandle*)
{
    // Records each writer event's type in the vector passed as user data.
    static_cast<std::vector<uint16_t>*>(user)->push_back(ev->type);
    return 0;
}

TEST(MdmOperators, RawDuplicationSessionsAreRefused)
{
    Ctx c;
    std::vector<uint16_t> seen;
    MdmRawHandle raw{};
    raw.head.kind = MDM_HANDLE_RAW;
    raw.head.eventCb = cancel_seen;
    raw.head.eventUserData = &seen;
    raw.sessionType = MDM_GLOBAL_SESSION_TYPE_MDS_DUPLICATION;
    MdmCallbackRecord rec{c.ctx, (MdmInternalHandle*)(void*)&raw, nullptr};
    uint8_t buf[4];
    void* p = buf;
    uint32_t n = 0;
    // Duplication sessions refuse reads of both 110 and 112. Each refusal sets raw.error and sends
    // one event of type 9.
    for (uint32_t tag : {110u, 112u}) {
        EXPECT_EQ(MdmOperatorReadData(tag, &rec, &p, 4, &n, 1), 0x7fffffffu);
        EXPECT_TRUE(c.log.has("Session type MDM_GLOBAL_SESSION_TYPE_MDS_DUPLICATION is not supported (tag=" +
                              std::to_string(tag) + ")"));
    }
    EXPECT_EQ(raw.error, 1u);
    EXPECT_EQ(seen, (std::vector<uint16_t>{9, 9}));
    raw.sessionType = MDM_GLOBAL_SESSION_TYPE_REGULAR;
    // A regular session refuses tag 112.
    EXPECT_EQ(MdmOperatorReadData(112, &rec, &p, 4, &n, 1), 0x7fffffffu);
    EXPECT_TRUE(c.log.has("Session type MDM_GLOBAL_SESSION_TYPE_REGULAR does not support tag 112"));
}

// A pipeline whose read side yields one block of 100 bytes.
int32_t hundred_bytes(void*, void* area, uint64_t wanted, uint64_t* got)
{
    // Static across calls: even-numbered calls yield 100 bytes (0, 1, 2, ...), and odd ones yield
    // 0, so each block is followed by an empty read.
    static int calls = 0;
    *got = 0;
    if (calls++ % 2 == 0) {
        uint8_t* p = (uint8_t*)area;
        for (int i = 0; i < 100 && (uint64_t)i < wanted; i++)
            p[i] = (uint8_t)i;
        *got = 100;
    }
    return 0;
}

TEST(MdmOperators, DataZoneOfTheArchiveSide)
{
    Ctx c;
    BmmContext* b = nullptr;
    ASSERT_EQ(MdmGetInternalBmmCtx(c.ctx, &b), 0u);
    MdmInternalHandle h{};
    h.kind = MDM_HANDLE_OBJECT;
    h.op.bmm = b;
    // Skip 10 bytes, then pass at most 5 of them.
    h.op.skipPending = 1;
    h.op.skipLeft = 10;
    h.op.limitSet = 1;
    h.op.limitLeft = 5;
    MdmCallbackRecord rec{c.ctx, &h, nullptr};
    // No action and no codec, so the pipeline copies bytes through unchanged.
    ASSERT_EQ(BmmSetAction(b, BMM_ACTION_NONE, BMM_CODEC_NONE), 0);
    ASSERT_EQ(BmmSetReadCb(b, hundred_bytes, &rec), 0);
    // The write side collects the output in the handle's buffer cells, which the test frees at the
    // end.
    ASSERT_EQ(BmmSetWriteCb(b, MdmBufCellWriteCb, &rec), 0);
    uint8_t out[64];
    void* p = out;
    uint32_t n = 0;
    ASSERT_EQ(MdmOperatorReadData(110, &rec, &p, sizeof out, &n, 1), 0u) << c.log.all();
    // From the 100 bytes read, the skip drops 0–9 and the limit stops after 10–14.
    ASSERT_EQ(n, 5u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 5), (std::vector<uint8_t>{10, 11, 12, 13, 14}));
    // With the limit used up, a second read gives 0 bytes.
    EXPECT_EQ(MdmOperatorReadData(110, &rec, &p, sizeof out, &n, 1), 0u);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(MdmFreeBufCells(c.ctx, &h, 0), 0u);
}

} // namespace
