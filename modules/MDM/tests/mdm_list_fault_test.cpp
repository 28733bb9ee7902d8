// The list restore through the built-in storage into a directory of its
// own, with the layer's calls failed on purpose (win::InjectFault): each
// object is restored whole, or told with event 9 and, when this call made
// its file, absent; the call answers the first failure.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mdm_test_util.h"
#include "zel/win/fault.h"

using namespace mdmtest;

namespace {

bool read_file(const std::string& path, std::string* bytes)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    bytes->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Three files, archived from src for dst: two of several data blocks (the
// internal buffer is 128 KiB) and a small one.
struct Tree {
    TempDir dir{"mdm-list-fault"};
    std::vector<std::string> names{"f1", "f2", "f3"};
    std::vector<std::string> data;
    std::vector<std::string> sources, targets; // Windows form
    std::vector<uint8_t> stream;
    Tree()
    {
        mkdir((dir.path + "/src").c_str(), 0755);
        std::mt19937 rnd(96);
        for (size_t i = 0; i < names.size(); i++) {
            std::string bytes(i == 2 ? 10 : 300000, '\0');
            for (char& b : bytes)
                b = char(rnd());
            data.push_back(bytes);
            write_file(dir.path + "/src/" + names[i], bytes);
            sources.push_back(windows_path(dir.path + "/src/" + names[i]));
            targets.push_back(windows_path(dir.path + "/dst/" + names[i]));
        }
    }
    std::string target(size_t i) const { return dir.path + "/dst/" + names[i]; }
};

struct WalkIo : Io {
    const Tree* tree = nullptr;
    size_t next = 0;
};

MdmRetCode next_file(void* user, MdmObjInfo* info)
{
    auto* io = static_cast<WalkIo*>(static_cast<Io*>(user));
    if (io->next >= io->tree->names.size())
        return MDM_RC_ERR_NOT_FOUND;
    const size_t i = io->next++;
    const uint64_t mask = info->mask;
    *info = MdmObjInfo{};
    info->version = MDM_OBJINFO_VERSION;
    info->objectId = uint32_t(i + 1);
    info->storagePath = io->tree->sources[i].c_str();
    info->archivePath = io->tree->targets[i].c_str();
    info->attributeMask = 0xDE;
    info->lastRecord = 1;
    info->mask = mask | MDM_OI_OBJECT_ID | MDM_OI_PATHS | MDM_OI_MASKS | MDM_OI_LAST_RECORD;
    return MDM_RC_OK;
}

std::vector<uint8_t> archive(const Tree& t)
{
    Ctx c;
    WalkIo io;
    io.tree = &t;
    MdmRetCode rc = MultiplexObjectList(c.ctx, nullptr, MDM_LIST_DATA, 0, 0, nullptr, static_cast<Io*>(&io), 0,
                                        nullptr, recording_consumer, next_file, nullptr, nullptr, nullptr);
    EXPECT_EQ(rc, 0u) << c.log.all();
    return io.out;
}

struct Restore {
    Ctx c;
    Io io;
    EventRecorder ev;
    MdmRetCode rc = 0;
    std::vector<MdmEvent> failed;
    Restore(const std::vector<uint8_t>& stream, uint32_t storageType)
    {
        io.input = stream;
        MdmStorageInfo info{};
        info.storageType = storageType;
        rc = DemultiplexObjectList(c.ctx, nullptr, 0, MDM_LIST_DATA, nullptr, &io, 0, nullptr, stream_reader, nullptr,
                                   EventRecorder::cb, &ev, nullptr, &info);
        win::ClearFaults();
        for (auto& e : ev.events)
            if (e.type == MDM_EVENT_OBJECT_FAILED)
                failed.push_back(e);
    }
};

// An empty dst, or one that holds every file already ("old").
void fresh_target(const Tree& t, bool existing)
{
    (void)!system(("rm -rf '" + t.dir.path + "/dst'").c_str());
    mkdir((t.dir.path + "/dst").c_str(), 0755);
    if (existing)
        for (size_t i = 0; i < t.names.size(); i++)
            write_file(t.target(i), "old");
}

} // namespace

// A data write that fails (a full disk, 112) at each write of the restore
// in turn: that file's object gets event 9 (a = 8, d = 11) and is removed
// when this call made it, kept when it was there before; the others are
// restored whole; the call answers 11. Before, the call answered 0 and the
// short file stayed.
TEST(MdmListRestoreFaults, EachDataWriteFails)
{
    Tree t;
    const std::vector<uint8_t> stream = archive(t);
    ASSERT_FALSE(stream.empty());
    const struct {
        const char* what;
        uint32_t storage;
        bool existing;
    } cases[] = {
        {"plain", MDM_STORAGE_TYPE_FAM, false},
        {"parents made", MDM_STORAGE_TYPE_FAM_RECURSIVE, false},
        {"renamed parents", MDM_STORAGE_TYPE_FAM_EXIST, false},
        {"there before", MDM_STORAGE_TYPE_FAM, true},
    };
    for (const auto& k : cases) {
        int writes = 0;
        for (uint32_t skip = 0; skip < 40; skip++) {
            SCOPED_TRACE(std::string(k.what) + ", write " + std::to_string(skip));
            fresh_target(t, k.existing);
            win::InjectFault("WriteFile", 112, skip, 1);
            Restore r(stream, k.storage);
            if (r.failed.empty()) { // past the last write
                EXPECT_EQ(r.rc, 0u) << r.c.log.all();
                break;
            }
            writes++;
            EXPECT_EQ(r.rc, MDM_RC_ERR_NO_SPACE) << r.c.log.all();
            ASSERT_EQ(r.failed.size(), 1u) << r.c.log.all();
            const MdmEvent& e = r.failed[0];
            EXPECT_EQ(e.a, MDM_OBJECT_FAILED_DATA);
            EXPECT_EQ(e.d, MDM_RC_ERR_NO_SPACE);
            ASSERT_TRUE(e.b >= 1 && e.b <= t.names.size()) << e.b;
            for (size_t i = 0; i < t.names.size(); i++) {
                std::string got;
                const bool there = read_file(t.target(i), &got);
                if (i + 1 != e.b) {
                    EXPECT_TRUE(there && got == t.data[i]) << t.names[i] << " restored whole";
                } else if (k.existing) {
                    EXPECT_TRUE(there) << t.names[i] << " kept: it was there before";
                    EXPECT_FALSE(r.c.log.contains("was not restored whole: removed")) << r.c.log.all();
                } else {
                    EXPECT_FALSE(there) << t.names[i] << " removed";
                    EXPECT_TRUE(r.c.log.contains("was not restored whole: removed")) << r.c.log.all();
                }
            }
        }
        EXPECT_GE(writes, 5) << k.what; // 3 + 3 + 1 data blocks
    }
}

// The open that makes the file (the renaming storage makes it at the open)
// fails at each object in turn: event 9 (a = 7) with the open's code, which
// the call answers; nothing is left of that file, the others are whole.
TEST(MdmListRestoreFaults, EachOpenFails)
{
    Tree t;
    const std::vector<uint8_t> stream = archive(t);
    int opens = 0;
    for (uint32_t skip = 0; skip < 40; skip++) {
        SCOPED_TRACE("CreateFileW " + std::to_string(skip));
        fresh_target(t, false);
        win::InjectFault("CreateFileW", 19, skip, 1); // a medium that is write-protected
        Restore r(stream, MDM_STORAGE_TYPE_FAM_EXIST);
        if (r.failed.empty()) {
            EXPECT_EQ(r.rc, 0u) << r.c.log.all();
            break;
        }
        opens++;
        ASSERT_EQ(r.failed.size(), 1u) << r.c.log.all();
        const MdmEvent& e = r.failed[0];
        EXPECT_EQ(e.a, MDM_OBJECT_FAILED_OPEN) << r.c.log.all();
        EXPECT_NE(e.d, 0u);
        EXPECT_EQ(r.rc, e.d);
        for (size_t i = 0; i < t.names.size(); i++) {
            std::string got;
            const bool there = read_file(t.target(i), &got);
            if (i + 1 == e.b)
                EXPECT_FALSE(there) << t.names[i];
            else
                EXPECT_TRUE(there && got == t.data[i]) << t.names[i];
        }
    }
    EXPECT_EQ(opens, 3);
}
