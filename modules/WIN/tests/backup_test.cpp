// What a handle opened for reading only keeps of its object: the backup
// streams, the security answers and the description are those a live look
// gives for an object nobody changes; a change through the handle is seen,
// a change by another road only through a fresh handle.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "zel/win/backup.h"
#include "zel/win/rawio.h"
#include "zel/win/win.h"
#include "zel/win/winobj.h"
#include "native_path.h"

namespace fs = std::filesystem;

namespace {

uint32_t u32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// One stream of a backup read.
struct Stream {
    uint32_t id;
    std::u16string name;
    std::vector<uint8_t> content;
    bool operator==(const Stream& o) const { return id == o.id && name == o.name && content == o.content; }
};

// Every stream BackupRead gives through h, cut at each call's end; the
// calls' sizes are recorded too (a call ends at its stream's end).
std::vector<Stream> readStreams(win::HANDLE h, std::vector<uint32_t>* calls = nullptr, uint32_t chunk = 65536)
{
    std::vector<uint8_t> all, b(chunk);
    void* ctx = nullptr;
    for (win::DWORD n = 1; n;) {
        if (!win::BackupRead(h, b.data(), chunk, &n, 0, 1, &ctx)) {
            ADD_FAILURE() << "BackupRead failed with " << win::GetLastError();
            break;
        }
        if (calls && n)
            calls->push_back(n);
        all.insert(all.end(), b.begin(), b.begin() + n);
    }
    win::DWORD z = 0;
    win::BackupRead(h, nullptr, 0, &z, 1, 0, &ctx);
    std::vector<Stream> out;
    for (size_t at = 0; at < all.size();) {
        if (all.size() - at < win::kStreamHeaderSize) {
            ADD_FAILURE() << "a stream header cut short";
            break;
        }
        Stream s;
        s.id = u32(&all[at]);
        uint64_t size;
        std::memcpy(&size, &all[at + 8], 8);
        uint32_t nameSize = u32(&all[at + 16]);
        at += win::kStreamHeaderSize;
        if (nameSize % 2 || all.size() - at < nameSize + size) {
            ADD_FAILURE() << "a stream longer than the read";
            break;
        }
        s.name.resize(nameSize / 2);
        std::memcpy(s.name.data(), &all[at], nameSize);
        at += nameSize;
        s.content.assign(all.begin() + static_cast<std::ptrdiff_t>(at),
                         all.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
        out.push_back(std::move(s));
    }
    return out;
}

// Owner and group ids of GetSecurityInfo through h.
std::pair<uint32_t, uint32_t> owners(win::HANDLE h)
{
    win::PSID o = nullptr, g = nullptr;
    win::PSECURITY_DESCRIPTOR sd = nullptr;
    win::DWORD e = win::GetSecurityInfo(h, win::SE_FILE_OBJECT,
                                        win::OWNER_SECURITY_INFORMATION | win::GROUP_SECURITY_INFORMATION, &o, &g,
                                        nullptr, nullptr, &sd);
    EXPECT_EQ(e, 0u);
    if (e)
        return {~0u, ~0u};
    auto r = std::make_pair(u32(static_cast<const uint8_t*>(o) + 12), u32(static_cast<const uint8_t*>(g) + 12));
    win::LocalFree(sd);
    return r;
}

std::vector<uint8_t> kernelSecurity(win::HANDLE h)
{
    std::vector<uint8_t> d(4096);
    win::DWORD need = 0;
    EXPECT_TRUE(win::GetKernelObjectSecurity(h, 0, d.data(), static_cast<win::DWORD>(d.size()), &need));
    d.resize(need);
    return d;
}

// The rwx bits of the owner's entry of a synthesized descriptor.
unsigned ownerBits(const std::vector<uint8_t>& sd)
{
    if (sd.size() < 20)
        return ~0u;
    size_t acl = u32(&sd[16]);
    uint32_t mask = u32(&sd[acl + 8 + 4]); // the first entry's mask
    return ((mask & win::FILE_READ_DATA) ? 4u : 0u) | ((mask & win::FILE_WRITE_DATA) ? 2u : 0u) |
           ((mask & win::FILE_EXECUTE) ? 1u : 0u);
}

const Stream* find(const std::vector<Stream>& v, uint32_t id)
{
    for (const Stream& s : v)
        if (s.id == id)
            return &s;
    return nullptr;
}

std::vector<std::u16string> altNames(const std::vector<Stream>& v)
{
    std::vector<std::u16string> r;
    for (const Stream& s : v)
        if (s.id == win::BACKUP_ALTERNATE_DATA)
            r.push_back(s.name);
    return r;
}

class KeptDescription : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        char tmpl[] = "/tmp/zelwin-kept.XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string at(const std::string& n) const { return dir + "/" + n; }
    void put(const std::string& n, const std::string& data) { std::ofstream(at(n), std::ios::binary) << data; }
    void xattr(const std::string& n, const std::string& name, const std::string& value)
    {
        ASSERT_EQ(::lsetxattr(at(n).c_str(), name.c_str(), value.data(), value.size(), 0), 0) << name;
    }
    win::HANDLE open(const std::string& n, win::DWORD access, win::DWORD flags = 0)
    {
        return win::CreateFileW(W(at(n)).c_str(), access, 0, nullptr, win::OPEN_EXISTING,
                                win::FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
    }
};

constexpr win::DWORD kRead = win::GENERIC_READ | win::READ_CONTROL | win::FILE_WRITE_ATTRIBUTES;

// For objects of every kind the layer describes, a read-only handle gives
// the same streams, security answers and description whether it answers
// from what it kept (after GetFileInformationByHandle, or from its own first
// look) or a handle with write access looks live; and the streams are what
// the system itself says (data, user attributes, owner, group and mode).
TEST_F(KeptDescription, AnswersEqualTheLiveOnesForAnUnchangedObject)
{
    put("attrs", std::string(3000, 'a') + "end");
    xattr("attrs", "user.b", "second attribute");
    xattr("attrs", "user.a", "first");
    xattr("attrs", "user.empty", "");
    put("plain", "p");
    put("empty", "");
    fs::create_directory(at("dir"));
    xattr("dir", "user.d", "on a directory");
    put("setid", "s");
    ASSERT_EQ(::chmod(at("setid").c_str(), 04751), 0);
    // A kept entry: S-1-22-1-4321 allowed everything.
    const uint8_t sd[] = {1, 0, 0x04, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0,
                          2, 0, 32, 0, 1, 0, 0, 0, 0, 0, 24, 0, 0xFF, 0x01, 0x1F, 0,
                          1, 2, 0, 0, 0, 0, 0, 22, 1, 0, 0, 0, 0xE1, 0x10, 0, 0};
    ASSERT_EQ(::setxattr(at("setid").c_str(), "user.zelfam.sd", sd, sizeof sd, 0), 0);
    put("stub", "stub data");
    const uint8_t reparse[] = {38, 0, 0, 0, 4, 0, 0, 0, 1, 2, 3, 4};
    ASSERT_EQ(::setxattr(at("stub").c_str(), "user.zelfam.reparse", reparse, sizeof reparse, 0), 0);
    xattr("stub", "user.s", "x");
    // More names than the description's first list holds (512 bytes).
    put("many", "m");
    for (int i = 0; i < 40; ++i)
        xattr("many", "user.attribute-with-a-long-name-" + std::to_string(100 + i), std::to_string(i));
    // A value as large as a block of the file system holds.
    put("bigvalue", "v");
    xattr("bigvalue", "user.big", std::string(3900, 'b'));
    ASSERT_EQ(::symlink("plain", at("link").c_str()), 0);

    struct Case {
        const char* name;
        win::DWORD flags;
        std::vector<uint32_t> ids; // the streams expected, in order
    };
    const uint32_t D = win::BACKUP_DATA, S = win::BACKUP_SECURITY_DATA, A = win::BACKUP_ALTERNATE_DATA,
                   R = win::BACKUP_REPARSE_DATA;
    std::vector<uint32_t> many = {D, S};
    many.insert(many.end(), 40, A);
    // The reading road: opened first and described through the descriptor
    // (see CreateFileW in winobj.h), for every kind it takes and the link,
    // which it leaves to the general road.
    const win::DWORD road = win::FILE_FLAG_OPEN_REPARSE_POINT | win::FILE_FLAG_KEEP_ACCESS_TIME;
    const Case cases[] = {
        {"attrs", 0, {D, S, A, A, A}},
        {"plain", 0, {D, S}},
        {"empty", 0, {D, S}},
        {"dir", 0, {S, A}},
        {"setid", 0, {D, S}},
        {"stub", win::FILE_FLAG_OPEN_REPARSE_POINT, {D, S, A, R}},
        {"stub", 0, {D, S, A}},
        {"many", 0, many},
        {"bigvalue", 0, {D, S, A}},
        {"link", win::FILE_FLAG_OPEN_REPARSE_POINT, {S, R}},
        {"link", 0, {D, S}},
        {"attrs", road, {D, S, A, A, A}},
        {"empty", road, {D, S}},
        {"dir", road, {S, A}},
        {"setid", road, {D, S}},
        {"stub", road, {D, S, A, R}},
        {"many", road, many},
        {"link", road, {S, R}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.flags == road                           ? " on the reading road"
                                            : c.flags ? " opened as a reparse point" : ""));
        // The live road: a handle that may write never keeps anything.
        win::HANDLE live = open(c.name, kRead | win::GENERIC_WRITE, c.flags);
        ASSERT_NE(live, win::INVALID_HANDLE_VALUE);
        win::HANDLE described = open(c.name, kRead, c.flags);
        win::HANDLE fresh = open(c.name, kRead, c.flags);
        ASSERT_NE(described, win::INVALID_HANDLE_VALUE);
        ASSERT_NE(fresh, win::INVALID_HANDLE_VALUE);
        win::BY_HANDLE_FILE_INFORMATION li{}, di{};
        ASSERT_TRUE(win::GetFileInformationByHandle(described, &di));
        ASSERT_TRUE(win::GetFileInformationByHandle(live, &li));
        EXPECT_EQ(di.dwFileAttributes, li.dwFileAttributes);
        EXPECT_EQ(di.nFileSizeLow, li.nFileSizeLow);
        EXPECT_EQ(di.nFileIndexLow, li.nFileIndexLow);

        const std::vector<Stream> expect = readStreams(live);
        std::vector<uint32_t> ids;
        for (const Stream& s : expect)
            ids.push_back(s.id);
        EXPECT_EQ(ids, c.ids);
        // Read whole, and again a few bytes at a time: each call ends at
        // its stream's end either way.
        std::vector<uint32_t> liveCalls, keptCalls;
        EXPECT_EQ(readStreams(live, &liveCalls, 7), expect);
        EXPECT_EQ(readStreams(described, &keptCalls, 7), expect);
        EXPECT_EQ(keptCalls, liveCalls);
        EXPECT_EQ(readStreams(described), expect); // a second read of the same handle
        EXPECT_EQ(readStreams(fresh), expect);     // kept from BackupRead's own look
        EXPECT_EQ(owners(described), owners(live));
        EXPECT_EQ(owners(fresh), owners(live));
        EXPECT_EQ(kernelSecurity(described), kernelSecurity(live));
        EXPECT_EQ(kernelSecurity(fresh), kernelSecurity(live));
        win::BY_HANDLE_FILE_INFORMATION again{};
        ASSERT_TRUE(win::GetFileInformationByHandle(fresh, &again));
        EXPECT_EQ(again.dwFileAttributes, li.dwFileAttributes);

        // The system's own answers.
        struct stat st;
        ASSERT_EQ(::lstat(at(c.name).c_str(), &st), 0);
        if (const Stream* d = find(expect, D)) {
            std::ifstream in(at(c.name), std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), {});
            EXPECT_EQ(std::string(d->content.begin(), d->content.end()), bytes);
        }
        const Stream* sec = find(expect, S);
        ASSERT_NE(sec, nullptr);
        const std::vector<uint8_t>& desc = sec->content;
        ASSERT_GE(desc.size(), 20u);
        EXPECT_EQ(u32(&desc[u32(&desc[4]) + 12]), st.st_uid);
        EXPECT_EQ(u32(&desc[u32(&desc[8]) + 12]), st.st_gid);
        if (!S_ISLNK(st.st_mode)) {
            EXPECT_EQ(ownerBits(desc), (st.st_mode >> 6) & 7u);
        }
        std::vector<std::string> names;
        if (!S_ISLNK(st.st_mode)) {
            char list[8192];
            ssize_t n = ::listxattr(at(c.name).c_str(), list, sizeof list);
            ASSERT_GE(n, 0);
            for (ssize_t i = 0; i < n; i += static_cast<ssize_t>(std::strlen(list + i)) + 1)
                if (std::strncmp(list + i, "user.zelfam.", 12) != 0)
                    names.push_back(list + i + 5);
            std::sort(names.begin(), names.end());
        }
        std::vector<std::u16string> want;
        for (const std::string& n : names)
            want.push_back(u":" + W(n) + u":$DATA");
        EXPECT_EQ(altNames(expect), want);
        for (const Stream& s : expect) {
            if (s.id != A)
                continue;
            std::string attr = "user.";
            for (size_t i = 1; i + 6 < s.name.size(); ++i)
                attr.push_back(static_cast<char>(s.name[i]));
            std::vector<char> v(65536);
            ssize_t n = ::getxattr(at(c.name).c_str(), attr.c_str(), v.data(), v.size());
            ASSERT_GE(n, 0) << attr;
            EXPECT_EQ(std::string(s.content.begin(), s.content.end()), std::string(v.data(), static_cast<size_t>(n)))
                << attr;
        }
        win::CloseHandle(live);
        win::CloseHandle(described);
        win::CloseHandle(fresh);
    }
}

// Changes made through the read-only handle itself are seen by its next
// answers; changes made by another road are not (the handle describes the
// object as it was), but a fresh handle sees them, and so does a handle
// that may write.
TEST_F(KeptDescription, ChangesThroughTheHandleAreSeenOthersOnlyByAFreshHandle)
{
    auto prepare = [&](const std::string& n) {
        put(n, "0123456789");
        ASSERT_EQ(::chmod(at(n).c_str(), 0644), 0);
        xattr(n, "user.a", "first");
        xattr(n, "user.b", "second");
    };
    constexpr win::DWORD kAll = kRead | win::WRITE_DAC | win::WRITE_OWNER;

    // Through the handle: a named stream written, then a descriptor.
    prepare("through");
    win::HANDLE h = open("through", kAll);
    ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
    win::BY_HANDLE_FILE_INFORMATION info{};
    ASSERT_TRUE(win::GetFileInformationByHandle(h, &info));
    std::vector<Stream> before = readStreams(h);
    ASSERT_EQ(altNames(before).size(), 2u);
    {
        std::vector<uint8_t> w(win::kStreamHeaderSize);
        const std::u16string name = u":c:$DATA";
        const std::string value = "third";
        uint32_t id = win::BACKUP_ALTERNATE_DATA, ns = static_cast<uint32_t>(name.size() * 2);
        uint64_t size = value.size();
        std::memcpy(&w[0], &id, 4);
        std::memcpy(&w[8], &size, 8);
        std::memcpy(&w[16], &ns, 4);
        w.insert(w.end(), reinterpret_cast<const uint8_t*>(name.data()),
                 reinterpret_cast<const uint8_t*>(name.data()) + ns);
        w.insert(w.end(), value.begin(), value.end());
        void* ctx = nullptr;
        win::DWORD done = 0;
        ASSERT_TRUE(win::BackupWrite(h, w.data(), static_cast<win::DWORD>(w.size()), &done, 0, 1, &ctx));
        win::BackupWrite(h, nullptr, 0, &done, 1, 0, &ctx);
    }
    EXPECT_EQ(altNames(readStreams(h)), (std::vector<std::u16string>{u":a:$DATA", u":b:$DATA", u":c:$DATA"}));
    // The descriptor of mode 0600 written through the handle.
    {
        std::vector<uint8_t> d = find(before, win::BACKUP_SECURITY_DATA)->content;
        size_t acl = u32(&d[16]);
        uint32_t rw = win::FILE_GENERIC_READ | win::FILE_GENERIC_WRITE;
        uint32_t none = 0;
        std::memcpy(&d[acl + 8 + 4], &rw, 4);
        size_t second = acl + 8 + (d[acl + 8 + 2] | (d[acl + 8 + 3] << 8));
        std::memcpy(&d[second + 4], &none, 4);
        size_t third = second + (d[second + 2] | (d[second + 3] << 8));
        std::memcpy(&d[third + 4], &none, 4);
        std::vector<uint8_t> w(win::kStreamHeaderSize);
        uint32_t id = win::BACKUP_SECURITY_DATA;
        uint64_t size = d.size();
        std::memcpy(&w[0], &id, 4);
        std::memcpy(&w[8], &size, 8);
        w.insert(w.end(), d.begin(), d.end());
        void* ctx = nullptr;
        win::DWORD done = 0;
        ASSERT_TRUE(win::BackupWrite(h, w.data(), static_cast<win::DWORD>(w.size()), &done, 0, 1, &ctx));
        win::BackupWrite(h, nullptr, 0, &done, 1, 0, &ctx);
        struct stat st;
        ASSERT_EQ(::stat(at("through").c_str(), &st), 0);
        ASSERT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(ownerBits(find(readStreams(h), win::BACKUP_SECURITY_DATA)->content), 6u);
        EXPECT_EQ(ownerBits(kernelSecurity(h)), 6u);
    }
    // The read-only attribute set through the handle takes the write bits.
    win::FILE_BASIC_INFO basic{};
    basic.FileAttributes = win::FILE_ATTRIBUTE_READONLY;
    ASSERT_TRUE(win::SetFileInformationByHandle(h, win::FileBasicInfo, &basic, sizeof basic));
    EXPECT_EQ(ownerBits(find(readStreams(h), win::BACKUP_SECURITY_DATA)->content), 4u);
    basic.FileAttributes = win::FILE_ATTRIBUTE_NORMAL;
    ASSERT_TRUE(win::SetFileInformationByHandle(h, win::FileBasicInfo, &basic, sizeof basic));
    EXPECT_EQ(ownerBits(find(readStreams(h), win::BACKUP_SECURITY_DATA)->content), 6u);
    win::CloseHandle(h);

    // Reparse data set through a handle opened as a reparse point gives its
    // stream from then on.
    prepare("stub");
    h = open("stub", kRead, win::FILE_FLAG_OPEN_REPARSE_POINT);
    ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
    ASSERT_TRUE(win::GetFileInformationByHandle(h, &info));
    EXPECT_EQ(find(readStreams(h), win::BACKUP_REPARSE_DATA), nullptr);
    std::vector<uint8_t> stub = {38, 0, 0, 0, 4, 0, 0, 0, 9, 8, 7, 6};
    win::DWORD n = 0;
    ASSERT_TRUE(win::DeviceIoControl(h, win::FSCTL_SET_REPARSE_POINT, stub.data(),
                                     static_cast<win::DWORD>(stub.size()), nullptr, 0, &n, nullptr));
    const std::vector<Stream> withStub = readStreams(h);
    const Stream* r = find(withStub, win::BACKUP_REPARSE_DATA);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->content, stub);
    win::CloseHandle(h);

    // By another road: mode, owner, names and size changed by path after
    // the handle described the object.
    prepare("other");
    h = open("other", kRead);
    win::HANDLE w = open("other", kRead | win::GENERIC_WRITE);
    ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
    ASSERT_NE(w, win::INVALID_HANDLE_VALUE);
    ASSERT_TRUE(win::GetFileInformationByHandle(h, &info));
    ASSERT_TRUE(win::GetFileInformationByHandle(w, &info));
    const std::vector<Stream> old = readStreams(h);
    const auto oldOwners = owners(h);
    ASSERT_EQ(::chmod(at("other").c_str(), 0600), 0);
    ASSERT_EQ(::chown(at("other").c_str(), 4321, 4322), 0);
    xattr("other", "user.z", "added");
    ASSERT_EQ(::removexattr(at("other").c_str(), "user.a"), 0); // listed, then gone
    put("other", "0123456789 and more"); // grown
    const std::vector<Stream> kept = readStreams(h);
    EXPECT_EQ(owners(h), oldOwners);
    EXPECT_EQ(ownerBits(find(kept, win::BACKUP_SECURITY_DATA)->content), 6u); // 0644 still
    // The vanished attribute is left out, as when it goes between the list
    // and its read; the new one is not listed.
    EXPECT_EQ(altNames(kept), std::vector<std::u16string>{u":b:$DATA"});
    // The data stream keeps the described size and reads the bytes now there.
    EXPECT_EQ(std::string(find(kept, win::BACKUP_DATA)->content.begin(), find(kept, win::BACKUP_DATA)->content.end()),
              "0123456789");
    for (win::HANDLE seen : {w, open("other", kRead)}) {
        ASSERT_NE(seen, win::INVALID_HANDLE_VALUE);
        const std::vector<Stream> now = readStreams(seen);
        EXPECT_EQ(owners(seen), std::make_pair(4321u, 4322u));
        EXPECT_EQ(ownerBits(find(now, win::BACKUP_SECURITY_DATA)->content), 6u);
        EXPECT_NE(find(now, win::BACKUP_SECURITY_DATA)->content, find(old, win::BACKUP_SECURITY_DATA)->content);
        EXPECT_EQ(altNames(now), (std::vector<std::u16string>{u":b:$DATA", u":z:$DATA"}));
        EXPECT_EQ(find(now, win::BACKUP_DATA)->content.size(), 19u);
        win::CloseHandle(seen);
    }
    // A new description through the handle takes the object as it is now.
    ASSERT_TRUE(win::GetFileInformationByHandle(h, &info));
    EXPECT_EQ(owners(h), std::make_pair(4321u, 4322u));
    EXPECT_EQ(altNames(readStreams(h)), (std::vector<std::u16string>{u":b:$DATA", u":z:$DATA"}));
    win::CloseHandle(h);
}

// The reading road's handle (opened first, described through its
// descriptor at once) answers its first description from the open's look,
// once: the next is live, a change made through the handle before it is
// seen, and the handle reads the object as the general road does.
TEST_F(KeptDescription, TheReadingRoadsOwnLookIsTheFirstDescriptionOnly)
{
    const win::DWORD road = win::FILE_FLAG_OPEN_REPARSE_POINT | win::FILE_FLAG_KEEP_ACCESS_TIME;
    auto size = [](win::HANDLE h) {
        win::BY_HANDLE_FILE_INFORMATION info{};
        EXPECT_TRUE(win::GetFileInformationByHandle(h, &info));
        return info.nFileSizeLow;
    };
    // Grown by another road after the open: the first description is the
    // open's, the next one live; the general road sees the growth at once.
    put("grown", "0123456789");
    win::HANDLE h = open("grown", kRead, road);
    win::HANDLE general = open("grown", kRead, win::FILE_FLAG_OPEN_REPARSE_POINT);
    ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
    ASSERT_NE(general, win::INVALID_HANDLE_VALUE);
    put("grown", "0123456789 and more");
    EXPECT_EQ(size(h), 10u);
    EXPECT_EQ(size(h), 19u);
    EXPECT_EQ(size(general), 19u);
    win::CloseHandle(h);
    win::CloseHandle(general);

    // BackupRead's first look is the open's too; the description after it is live.
    put("read", "0123456789");
    h = open("read", kRead, road);
    ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
    put("read", "0123456789 and more");
    const Stream* d = nullptr;
    const std::vector<Stream> streams = readStreams(h);
    ASSERT_NE(d = find(streams, win::BACKUP_DATA), nullptr);
    EXPECT_EQ(std::string(d->content.begin(), d->content.end()), "0123456789");
    EXPECT_EQ(size(h), 19u);
    win::CloseHandle(h);

    // Changed through the handle before its first description: seen.
    put("times", "t");
    h = open("times", kRead, road);
    ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
    const uint64_t when = 116444736000000000ull + 1234567890ull * 10000000ull; // 2009-02-13
    win::FILETIME ft{static_cast<win::DWORD>(when), static_cast<win::DWORD>(when >> 32)};
    ASSERT_TRUE(win::SetFileTime(h, nullptr, nullptr, &ft));
    win::BY_HANDLE_FILE_INFORMATION info{};
    ASSERT_TRUE(win::GetFileInformationByHandle(h, &info));
    EXPECT_EQ(info.ftLastWriteTime.dwLowDateTime, ft.dwLowDateTime);
    EXPECT_EQ(info.ftLastWriteTime.dwHighDateTime, ft.dwHighDateTime);
    win::CloseHandle(h);
    h = open("times", kRead, road);
    ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
    win::FILE_BASIC_INFO basic{};
    basic.FileAttributes = win::FILE_ATTRIBUTE_READONLY;
    ASSERT_TRUE(win::SetFileInformationByHandle(h, win::FileBasicInfo, &basic, sizeof basic));
    ASSERT_TRUE(win::GetFileInformationByHandle(h, &info));
    EXPECT_EQ(info.dwFileAttributes & win::FILE_ATTRIBUTE_READONLY, win::FILE_ATTRIBUTE_READONLY);
    win::CloseHandle(h);

    // A FIFO is opened without waiting for a writer, and then read as a
    // blocking descriptor: a read waits for the writer's bytes.
    ASSERT_EQ(::mkfifo(at("feed").c_str(), 0600), 0);
    h = open("feed", kRead, road);
    ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
    int writer = ::open(at("feed").c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    std::thread late([writer] {
        usleep(50000);
        EXPECT_EQ(::write(writer, "abc", 3), 3);
    });
    char buf[8] = {};
    win::DWORD n = 0;
    EXPECT_TRUE(win::ReadFile(h, buf, sizeof buf, &n, nullptr)) << win::GetLastError();
    EXPECT_EQ(std::string(buf, n), "abc");
    late.join();
    ::close(writer);
    win::CloseHandle(h);
}

// The descriptor's bytes, written here from its documented layout: header
// (revision 1, self-relative with an access list, owner at 20, group at
// 36, no SACL, the list at 52), S-1-22-1-uid, S-1-22-2-gid, the list
// (revision 2) with owner, group and Everyone entries from the rwx bits,
// an entry of mask 0 for S-1-22-3-<bits> when set-id or sticky bits are
// set, then the kept entries as stored.
std::vector<uint8_t> expectedDescriptor(uid_t uid, gid_t gid, mode_t mode, const std::vector<uint8_t>& keptAces,
                                        int keptCount)
{
    auto le32 = [](std::vector<uint8_t>& b, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto sid22 = [&](std::vector<uint8_t>& b, uint32_t kind, uint32_t id) {
        b.insert(b.end(), {1, 2, 0, 0, 0, 0, 0, 22});
        le32(b, kind);
        le32(b, id);
    };
    auto mask = [](unsigned bits) {
        return ((bits & 4) ? win::FILE_GENERIC_READ : 0u) | ((bits & 2) ? win::FILE_GENERIC_WRITE : 0u) |
               ((bits & 1) ? win::FILE_GENERIC_EXECUTE : 0u);
    };
    std::vector<uint8_t> aces;
    auto ace = [&](uint32_t m, const std::vector<uint8_t>& sid) {
        aces.insert(aces.end(), {0, 0, static_cast<uint8_t>(8 + sid.size()), 0});
        le32(aces, m);
        aces.insert(aces.end(), sid.begin(), sid.end());
    };
    std::vector<uint8_t> owner, group, special;
    sid22(owner, 1, uid);
    sid22(group, 2, gid);
    ace(mask((mode >> 6) & 7), owner);
    ace(mask((mode >> 3) & 7), group);
    ace(mask(mode & 7), {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0});
    int count = 3 + keptCount;
    if (mode & 07000) {
        sid22(special, 3, mode & 07000);
        ace(0, special);
        ++count;
    }
    aces.insert(aces.end(), keptAces.begin(), keptAces.end());
    std::vector<uint8_t> d = {1, 0, 0x04, 0x80};
    le32(d, 20);
    le32(d, 36);
    le32(d, 0);
    le32(d, 52);
    d.insert(d.end(), owner.begin(), owner.end());
    d.insert(d.end(), group.begin(), group.end());
    const size_t aclSize = 8 + aces.size();
    d.insert(d.end(), {2, 0, static_cast<uint8_t>(aclSize), static_cast<uint8_t>(aclSize >> 8),
                       static_cast<uint8_t>(count), 0, 0, 0});
    d.insert(d.end(), aces.begin(), aces.end());
    return d;
}

// The synthesized descriptor, byte for byte, for owners, groups and modes
// (set-id and sticky bits included) and with kept entries, the same from
// the backup stream, GetKernelObjectSecurity and GetFileSecurityW.
TEST_F(KeptDescription, SecurityDescriptorsByteForByte)
{
    // Kept: S-1-22-1-4321 allowed everything, and a deny entry for Everyone
    // (type 1, flags 3) of mask 0x10000.
    std::vector<uint8_t> keptAces = {0, 0, 24, 0, 0xFF, 0x01, 0x1F, 0, 1, 2, 0, 0, 0, 0, 0, 22,
                                     1, 0, 0, 0, 0xE1, 0x10, 0, 0,
                                     1, 3, 20, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    std::vector<uint8_t> keptSd = {1, 0, 0x04, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0,
                                   2, 0, static_cast<uint8_t>(8 + keptAces.size()), 0, 2, 0, 0, 0};
    keptSd.insert(keptSd.end(), keptAces.begin(), keptAces.end());
    struct Case {
        mode_t mode;
        uid_t uid;
        gid_t gid;
        bool kept;
        bool dir;
    };
    const Case cases[] = {
        {0644, 0, 0, false, false},     {0755, 1000, 100, false, false}, {0, 65534, 65534, false, false},
        {04751, 0, 0, false, false},    {02710, 12, 34, false, false},   {01777, 0, 0, false, true},
        {07777, 5, 6, false, false},    {0640, 4321, 4322, true, false}, {06750, 0, 0, true, false},
        {0700, 0, 0, true, true},
    };
    int k = 0;
    for (const Case& c : cases) {
        const std::string name = "sd" + std::to_string(k++);
        SCOPED_TRACE(name);
        if (c.dir)
            fs::create_directory(at(name));
        else
            put(name, "x");
        ASSERT_EQ(::chown(at(name).c_str(), c.uid, c.gid), 0);
        ASSERT_EQ(::chmod(at(name).c_str(), c.mode), 0);
        if (c.kept) {
            ASSERT_EQ(::setxattr(at(name).c_str(), "user.zelfam.sd", keptSd.data(), keptSd.size(), 0), 0);
        }
        const std::vector<uint8_t> want =
            expectedDescriptor(c.uid, c.gid, c.mode, c.kept ? keptAces : std::vector<uint8_t>(), c.kept ? 2 : 0);
        win::HANDLE h = open(name, kRead);
        ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
        const std::vector<Stream> streams = readStreams(h);
        const Stream* sec = find(streams, win::BACKUP_SECURITY_DATA);
        ASSERT_NE(sec, nullptr);
        EXPECT_EQ(sec->content, want);
        EXPECT_EQ(kernelSecurity(h), want);
        win::CloseHandle(h);
        std::vector<uint8_t> named(4096);
        win::DWORD need = 0;
        ASSERT_TRUE(win::GetFileSecurityW(W(at(name)).c_str(), 0, named.data(),
                                          static_cast<win::DWORD>(named.size()), &need));
        named.resize(need);
        EXPECT_EQ(named, want);
    }
}

// A tmpfs of the test's own on a new directory under /tmp, taken away at
// the end: it keeps attribute values of 64 KiB as one value.
struct OwnTmpfs {
    std::string dir;
    bool mounted = false;
    void make(const std::string& name)
    {
        std::string tmpl = "/tmp/" + name + ".XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr) << std::strerror(errno);
        dir = tmpl;
        ASSERT_EQ(::mount("zelwin", dir.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
        mounted = true;
    }
    ~OwnTmpfs()
    {
        if (mounted)
            ::umount2(dir.c_str(), MNT_DETACH);
        if (!dir.empty())
            ::rmdir(dir.c_str());
    }
};

// Kept entries that fill a whole access list on a file system that keeps
// such a value (tmpfs): the descriptor given back stays well formed (its
// access list's size and count are those of the entries it holds), with
// the mode's entries and without the kept ones that no longer fit.
TEST(KeptEntries, DescriptorStaysWellFormedWhenKeptEntriesFillAnAccessList)
{
    OwnTmpfs own;
    ASSERT_NO_FATAL_FAILURE(own.make("zelwin-sd"));
    const std::string dir = own.dir, path = dir + "/f";
    std::ofstream(path) << "x";
    ::chmod(path.c_str(), 0640);
    // 2,729 allowed entries of S-1-22-1-n (24 bytes each): an access list
    // of 65,504 bytes, kept as a descriptor of 65,524 bytes.
    std::vector<uint8_t> acl = {2, 0, 0, 0, 0, 0, 0, 0};
    const uint16_t n = 2729;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t ace[24] = {0, 0, 24, 0, 0xFF, 0x01, 0x1F, 0, 1, 2, 0, 0, 0, 0, 0, 22,
                                 1, 0, 0, 0, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 1, 0};
        acl.insert(acl.end(), ace, ace + 24);
    }
    acl[2] = static_cast<uint8_t>(acl.size());
    acl[3] = static_cast<uint8_t>(acl.size() >> 8);
    acl[4] = static_cast<uint8_t>(n);
    acl[5] = static_cast<uint8_t>(n >> 8);
    std::vector<uint8_t> kept = {1, 0, 0x04, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0};
    kept.insert(kept.end(), acl.begin(), acl.end());
    ASSERT_EQ(::setxattr(path.c_str(), "user.zelfam.sd", kept.data(), kept.size(), 0), 0) << std::strerror(errno);
    const std::u16string p = W(path);
    win::DWORD need = 0;
    EXPECT_FALSE(win::GetFileSecurityW(p.c_str(), 0, nullptr, 0, &need));
    std::vector<uint8_t> sd(need);
    ASSERT_TRUE(win::GetFileSecurityW(p.c_str(), 0, sd.data(), need, &need));
    ASSERT_GE(sd.size(), 20u);
    const uint32_t daclAt = u32(&sd[16]);
    ASSERT_LT(daclAt + 8u, sd.size());
    const uint8_t* a = &sd[daclAt];
    const size_t aclSize = a[2] | a[3] << 8, count = a[4] | a[5] << 8;
    EXPECT_EQ(aclSize, sd.size() - daclAt) << "the access list's size wrapped";
    size_t at = 8, seen = 0;
    while (at + 4 <= sd.size() - daclAt && seen < count) {
        at += a[at + 2] | a[at + 3] << 8;
        ++seen;
    }
    EXPECT_EQ(seen, count);
    EXPECT_EQ(at, sd.size() - daclAt);
    EXPECT_EQ(count, 3u); // the mode's entries alone
}

// Backup reads of several objects at once, and of one object again after
// others were read: each context gives its own object's streams.
TEST_F(KeptDescription, InterleavedReadsKeepTheirOwnStreams)
{
    const int n = 4;
    std::vector<std::vector<Stream>> alone(n);
    std::vector<win::HANDLE> hs(n);
    for (int i = 0; i < n; ++i) {
        const std::string name = "f" + std::to_string(i);
        put(name, std::string(100 * (i + 1), static_cast<char>('a' + i)));
        xattr(name, "user.v" + std::to_string(i), std::string(50 * i, 'v'));
        win::HANDLE h = open(name, kRead);
        ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
        alone[i] = readStreams(h);
        win::CloseHandle(h);
        hs[i] = open(name, kRead);
        ASSERT_NE(hs[i], win::INVALID_HANDLE_VALUE);
    }
    // Seven bytes from each in turn, until all are done.
    std::vector<void*> ctx(n, nullptr);
    std::vector<std::vector<uint8_t>> got(n);
    for (bool more = true; more;) {
        more = false;
        for (int i = 0; i < n; ++i) {
            uint8_t b[7];
            win::DWORD r = 0;
            ASSERT_TRUE(win::BackupRead(hs[i], b, sizeof b, &r, 0, 1, &ctx[i]));
            got[i].insert(got[i].end(), b, b + r);
            more |= r > 0;
        }
    }
    for (int i = n - 1; i >= 0; --i) {
        win::DWORD z = 0;
        win::BackupRead(hs[i], nullptr, 0, &z, 1, 0, &ctx[i]);
        EXPECT_EQ(ctx[i], nullptr);
    }
    for (int i = 0; i < n; ++i) {
        // The same bytes as a whole read of the object alone gives.
        std::vector<uint8_t> whole;
        for (const Stream& s : alone[i]) {
            uint8_t h[20] = {};
            std::memcpy(h, &s.id, 4);
            uint64_t size = s.content.size();
            uint32_t ns = static_cast<uint32_t>(s.name.size() * 2);
            std::memcpy(h + 8, &size, 8);
            std::memcpy(h + 16, &ns, 4);
            whole.insert(whole.end(), h, h + 20);
            const auto* nb = reinterpret_cast<const uint8_t*>(s.name.data());
            whole.insert(whole.end(), nb, nb + ns);
            whole.insert(whole.end(), s.content.begin(), s.content.end());
        }
        EXPECT_EQ(got[i], whole) << i;
        EXPECT_EQ(readStreams(hs[i]), alone[i]) << i; // and again, from a reused context
        win::CloseHandle(hs[i]);
    }
}

// One read-only handle used from two threads at once: one describes the
// object again and again (renewing what the handle keeps), the other reads
// its streams; every read gives the object's streams.
TEST_F(KeptDescription, OneHandleFromTwoThreads)
{
    put("shared", "shared data");
    for (int i = 0; i < 12; ++i)
        xattr("shared", "user.name-" + std::to_string(i), std::string(20 + i, 'x'));
    win::HANDLE h = open("shared", kRead);
    ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
    const std::vector<Stream> want = readStreams(h);
    ASSERT_EQ(altNames(want).size(), 12u);
    std::atomic<bool> done{false};
    std::thread describer([&] {
        win::BY_HANDLE_FILE_INFORMATION info{};
        while (!done.load())
            ASSERT_TRUE(win::GetFileInformationByHandle(h, &info));
    });
    int same = 0;
    for (int i = 0; i < 300; ++i)
        same += readStreams(h) == want;
    done = true;
    describer.join();
    EXPECT_EQ(same, 300);
    win::CloseHandle(h);
}

} // namespace

namespace {

// One backup stream as a restore hands it to BackupWrite: the 20-byte
// header (id, attributes, size, name size), the UTF-16 name, the content.
std::vector<uint8_t> backupStream(uint32_t id, const std::u16string& name, const std::vector<uint8_t>& content)
{
    std::vector<uint8_t> b;
    auto le = [&](uint64_t v, int n) {
        for (int i = 0; i < n; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    le(id, 4);
    le(0, 4);
    le(content.size(), 8);
    le(name.size() * 2, 4);
    for (char16_t c : name)
        le(c, 2);
    b.insert(b.end(), content.begin(), content.end());
    return b;
}

std::string attrOf(const std::string& path, const char* name)
{
    std::vector<char> v(65536);
    ssize_t n = ::getxattr(path.c_str(), name, v.data(), v.size());
    return n < 0 ? std::string("<none>") : std::string(v.data(), static_cast<size_t>(n));
}

} // namespace

// Restores of several objects one after the other, as a restore of many
// files makes them: each object gets its own streams only, whatever the one
// before left (kept entries, attribute names, a stream cut short by a
// failed write or by an abort inside a header), and a refused stream is
// still reported.
TEST_F(KeptDescription, RestoresOfSeveralObjectsStartAfresh)
{
    // An allowed entry for S-1-5-32-544 (flags 3), kept aside by the layer.
    const std::vector<uint8_t> keptAce = {0, 3, 24, 0, 0xFF, 0x01, 0x1F, 0, 1, 2, 0, 0, 0, 0, 0, 5,
                                          32, 0, 0, 0, 0x20, 0x02, 0, 0};
    struct Case {
        const char* name;
        mode_t mode;
        bool kept;              // the descriptor carries keptAce
        const char16_t* attr;   // a named stream, or none
        bool refused;           // the named stream is refused (a reserved name)
        size_t cutHeader;       // bytes of a header written, then the context aborted
    };
    const Case cases[] = {
        {"withKept", 0640, true, u":first:$DATA", false, 0},
        {"noKept", 0600, false, u":second:$DATA", false, 0},
        {"refused", 0644, false, u":zelfam.sd:$DATA", true, 0},
        {"afterRefused", 0444, false, u":third:$DATA", false, 0},
        {"afterCut", 0751, true, nullptr, false, 11},
        {"last", 0644, false, u":last:$DATA", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = at(c.name);
        win::HANDLE h = win::CreateFileW(W(path).c_str(),
                                         win::GENERIC_WRITE | win::WRITE_DAC | win::WRITE_OWNER, 0, nullptr,
                                         win::CREATE_NEW, win::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
        void* context = nullptr;
        win::DWORD w = 0;
        if (c.cutHeader) {
            std::vector<uint8_t> s = backupStream(win::BACKUP_ALTERNATE_DATA, u":cut:$DATA", {'x'});
            ASSERT_TRUE(win::BackupWrite(h, s.data(), static_cast<win::DWORD>(c.cutHeader), &w, 0, 1, &context));
            ASSERT_TRUE(win::BackupWrite(h, nullptr, 0, &w, 1, 0, &context));
            EXPECT_EQ(context, nullptr);
        }
        std::vector<uint8_t> sd = expectedDescriptor(::getuid(), ::getgid(), c.mode,
                                                    c.kept ? keptAce : std::vector<uint8_t>(), c.kept ? 1 : 0);
        std::vector<uint8_t> s = backupStream(win::BACKUP_SECURITY_DATA, u"", sd);
        ASSERT_TRUE(win::BackupWrite(h, s.data(), static_cast<win::DWORD>(s.size()), &w, 0, 1, &context));
        EXPECT_EQ(w, s.size());
        if (c.attr) {
            const std::string value = std::string("value of ") + c.name;
            s = backupStream(win::BACKUP_ALTERNATE_DATA, c.attr, std::vector<uint8_t>(value.begin(), value.end()));
            const bool ok = win::BackupWrite(h, s.data(), static_cast<win::DWORD>(s.size()), &w, 0, 1, &context);
            EXPECT_EQ(ok, !c.refused);
            if (c.refused) {
                EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
            }
        }
        s = backupStream(win::BACKUP_DATA, u"", {'d', 'a', 't', 'a'});
        ASSERT_TRUE(win::BackupWrite(h, s.data(), static_cast<win::DWORD>(s.size()), &w, 0, 1, &context));
        ASSERT_TRUE(win::BackupWrite(h, nullptr, 0, &w, 1, 0, &context));
        win::CloseHandle(h);

        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        std::ifstream in(path, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "data");
        // The system's own list of the object's attributes.
        std::vector<char> list(4096);
        ssize_t n = ::listxattr(path.c_str(), list.data(), list.size());
        ASSERT_GE(n, 0);
        std::vector<std::string> names;
        for (ssize_t i = 0; i < n; i += static_cast<ssize_t>(std::strlen(list.data() + i)) + 1)
            names.emplace_back(list.data() + i);
        std::sort(names.begin(), names.end());
        std::vector<std::string> want;
        if (c.attr && !c.refused) {
            std::u16string a(c.attr);
            want.push_back("user." + std::string(a.begin() + 1, a.end() - 6));
        }
        if (c.kept)
            want.push_back("user.zelfam.sd");
        std::sort(want.begin(), want.end());
        EXPECT_EQ(names, want);
        if (c.attr && !c.refused) {
            std::u16string a(c.attr);
            EXPECT_EQ(attrOf(path, ("user." + std::string(a.begin() + 1, a.end() - 6)).c_str()),
                      std::string("value of ") + c.name);
        }
        if (c.kept) {
            // What is kept is a descriptor of the extra entry alone.
            std::vector<uint8_t> keptSd = {1, 0, 0x04, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0,
                                           2, 0, static_cast<uint8_t>(8 + keptAce.size()), 0, 1, 0, 0, 0};
            keptSd.insert(keptSd.end(), keptAce.begin(), keptAce.end());
            const std::string got = attrOf(path, "user.zelfam.sd");
            EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end()), keptSd);
        }
    }
}

// Sparse blocks of a restore: the block's first 8 bytes are its offset in
// the file; an offset beyond what a file can have (as a signed 64-bit
// position, negative) fails the write with 131 and writes nothing, never
// at the file's current position.
TEST_F(KeptDescription, SparseBlockOffsetsBeyondAnyFileAreRefused)
{
    struct Case {
        const char* name;
        uint64_t offset;
        bool ok;
        std::string after; // the file's bytes after the restore
    };
    const Case cases[] = {
        {"inside", 4, true, std::string("abc\0XYZ", 7)},
        {"lowestNegative", 0x8000000000000000ull, false, "abc"},
        {"allOnes", ~0ull, false, "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = at(c.name);
        win::HANDLE h = win::CreateFileW(W(path).c_str(), win::GENERIC_READ | win::GENERIC_WRITE, 0, nullptr,
                                         win::CREATE_NEW, win::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
        void* context = nullptr;
        win::DWORD w = 0;
        std::vector<uint8_t> s = backupStream(win::BACKUP_DATA, u"", {'a', 'b', 'c'});
        ASSERT_TRUE(win::BackupWrite(h, s.data(), static_cast<win::DWORD>(s.size()), &w, 0, 1, &context));
        std::vector<uint8_t> block(8);
        for (int i = 0; i < 8; ++i)
            block[static_cast<size_t>(i)] = static_cast<uint8_t>(c.offset >> (8 * i));
        block.insert(block.end(), {'X', 'Y', 'Z'});
        s = backupStream(win::BACKUP_SPARSE_BLOCK, u"", block);
        win::SetLastError(0);
        const bool ok = win::BackupWrite(h, s.data(), static_cast<win::DWORD>(s.size()), &w, 0, 1, &context);
        EXPECT_EQ(ok, c.ok);
        if (!c.ok) {
            EXPECT_EQ(win::GetLastError(), 131u);
        }
        ASSERT_TRUE(win::BackupWrite(h, nullptr, 0, &w, 1, 0, &context));
        win::CloseHandle(h);
        std::ifstream in(path, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.after);
    }
}

// The attribute word of a file the handle created, answered from what the
// handle did: when it answers, it is the word a live look gives and the one
// the system's own description implies (read-only exactly when the mode has
// no write bit, archive, no stored word); whenever the handle did something
// it does not follow (no mode seen yet, an attribute or sparse set, reparse
// data) or did not create the file, it does not answer, and the live look
// shows the change.
TEST_F(KeptDescription, CreatedFileAttributesAnswerAsTheLiveLookOrNotAtAll)
{
    enum Step { kSecurity, kSetHidden, kSetSparse, kReparse, kAttr, kData };
    struct Case {
        const char* name;
        bool existing;         // the name is taken before the open
        win::DWORD disposition;
        mode_t mode;           // of the security stream
        uid_t owner;           // of the security stream (-1: the caller's)
        std::vector<Step> steps;
        bool answers;
    };
    const uid_t me = ::getuid();
    const uid_t other = me == 0 ? 4321 : me; // only the administrator may give a file away
    const Case cases[] = {
        {"plain", false, win::CREATE_NEW, 0644, me, {kSecurity, kAttr, kData}, true},
        {"readOnly", false, win::CREATE_NEW, 0444, me, {kSecurity, kData}, true},
        {"noBits", false, win::CREATE_NEW, 0000, other, {kData, kSecurity}, true},
        {"alwaysNew", false, win::CREATE_ALWAYS, 0600, me, {kSecurity}, true},
        {"ownerWrite", false, win::OPEN_ALWAYS, 0200, me, {kAttr, kSecurity, kData}, true},
        {"noSecurity", false, win::CREATE_NEW, 0644, me, {kAttr, kData}, false},
        {"hidden", false, win::CREATE_NEW, 0644, me, {kSecurity, kSetHidden}, false},
        {"sparse", false, win::CREATE_NEW, 0644, me, {kSecurity, kSetSparse}, false},
        {"reparse", false, win::CREATE_NEW, 0444, me, {kSecurity, kReparse}, false},
        {"truncated", true, win::CREATE_ALWAYS, 0644, me, {kSecurity, kData}, false},
        {"opened", true, win::OPEN_ALWAYS, 0444, me, {kSecurity}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = at(c.name);
        if (c.existing)
            put(c.name, "older");
        win::HANDLE h = win::CreateFileW(W(path).c_str(), win::GENERIC_READ | win::GENERIC_WRITE | win::WRITE_DAC |
                                                              win::WRITE_OWNER,
                                         0, nullptr, c.disposition, win::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
        void* context = nullptr;
        win::DWORD w = 0;
        for (Step step : c.steps) {
            std::vector<uint8_t> s;
            switch (step) {
            case kSecurity:
                s = backupStream(win::BACKUP_SECURITY_DATA, u"", expectedDescriptor(c.owner, ::getgid(), c.mode, {}, 0));
                break;
            case kAttr:
                s = backupStream(win::BACKUP_ALTERNATE_DATA, u":note:$DATA", {'n'});
                break;
            case kData:
                s = backupStream(win::BACKUP_DATA, u"", {'d', 'a', 't', 'a'});
                break;
            case kReparse:
                s = backupStream(win::BACKUP_REPARSE_DATA, u"", {0x23, 0, 0, 0x80, 4, 0, 0, 0, 'r', 'p', 'd', 't'});
                break;
            case kSetHidden: {
                win::FILE_BASIC_INFO info{};
                info.FileAttributes = win::FILE_ATTRIBUTE_HIDDEN;
                ASSERT_TRUE(win::SetFileInformationByHandle(h, win::FileBasicInfo, &info, sizeof info));
                break;
            }
            case kSetSparse:
                ASSERT_TRUE(win::DeviceIoControl(h, win::FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &w, nullptr));
                break;
            }
            if (!s.empty()) {
                ASSERT_TRUE(win::BackupWrite(h, s.data(), static_cast<win::DWORD>(s.size()), &w, 0, 1, &context))
                    << win::GetLastError();
            }
        }
        if (context) {
            ASSERT_TRUE(win::BackupWrite(h, nullptr, 0, &w, 1, 0, &context));
        }
        win::DWORD made = 0xdeadbeef;
        const bool answered = win::GetCreatedFileAttributes(h, &made);
        win::BY_HANDLE_FILE_INFORMATION live{};
        ASSERT_TRUE(win::GetFileInformationByHandle(h, &live));
        EXPECT_EQ(answered, c.answers);
        if (answered) {
            EXPECT_EQ(made, live.dwFileAttributes);
            // The system's own description: the mode given, no stored word.
            struct stat st;
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.mode);
            EXPECT_EQ(attrOf(path, "user.zelfam.attrib"), "<none>");
            const win::DWORD want = (st.st_mode & 0222) ? win::DWORD{win::FILE_ATTRIBUTE_ARCHIVE}
                                                        : win::DWORD{win::FILE_ATTRIBUTE_ARCHIVE | win::FILE_ATTRIBUTE_READONLY};
            EXPECT_EQ(made, want);
        } else {
            EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_SUPPORTED);
            EXPECT_EQ(made, 0xdeadbeefu);
        }
        win::CloseHandle(h);
    }
    // The live look showed what the handle's own calls set.
    win::DWORD a = win::GetFileAttributesW(W(at("hidden")).c_str());
    EXPECT_TRUE(a & win::FILE_ATTRIBUTE_HIDDEN);
    a = win::GetFileAttributesW(W(at("sparse")).c_str());
    EXPECT_TRUE(a & win::FILE_ATTRIBUTE_SPARSE_FILE);
    a = win::GetFileAttributesW(W(at("reparse")).c_str());
    EXPECT_TRUE(a & win::FILE_ATTRIBUTE_REPARSE_POINT);
    // Not a file handle.
    win::DWORD made = 0;
    EXPECT_FALSE(win::GetCreatedFileAttributes(nullptr, &made));
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
}

// Reparse data restored through a backup stream is checked as
// FSCTL_SET_REPARSE_POINT checks it: data the object could never give back
// (larger than a reparse buffer, or a junction whose names lie outside its
// data) is refused with 4392 and nothing is stored; accepted data comes back
// byte for byte.
TEST(RestoredReparse, DataIsCheckedBeforeItIsStored)
{
    OwnTmpfs own; // keeps a whole reparse buffer as one value
    ASSERT_NO_FATAL_FAILURE(own.make("zelwin-rp"));
    const std::string dir = own.dir, path = dir + "/r";
    // tag, data length, then the data.
    auto reparse = [](uint32_t tag, const std::vector<uint8_t>& data) {
        std::vector<uint8_t> b;
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(tag >> (8 * i)));
        b.push_back(static_cast<uint8_t>(data.size()));
        b.push_back(static_cast<uint8_t>(data.size() >> 8));
        b.insert(b.end(), {0, 0});
        b.insert(b.end(), data.begin(), data.end());
        return b;
    };
    // A junction's data: substitute and print name offsets and lengths, then
    // the names' buffer.
    auto junction = [&](uint16_t substOff, uint16_t substLen, uint16_t printOff, uint16_t printLen, size_t names) {
        std::vector<uint8_t> d;
        for (uint16_t v : {substOff, substLen, printOff, printLen}) {
            d.push_back(static_cast<uint8_t>(v));
            d.push_back(static_cast<uint8_t>(v >> 8));
        }
        for (size_t i = 0; i < names; ++i)
            d.push_back(i % 2 ? 0 : static_cast<uint8_t>('a' + i / 2 % 26));
        return reparse(win::IO_REPARSE_TAG_MOUNT_POINT, d);
    };
    const uint32_t kOther = 0x80000023u;
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        bool ok;
    };
    const Case cases[] = {
        {"other tag", reparse(kOther, {'r', 'p', 'd', 't'}), true},
        {"largest buffer", reparse(kOther, std::vector<uint8_t>(win::MAXIMUM_REPARSE_DATA_BUFFER_SIZE - 8, 7)), true},
        {"over a buffer", reparse(kOther, std::vector<uint8_t>(win::MAXIMUM_REPARSE_DATA_BUFFER_SIZE - 7, 7)), false},
        {"junction", junction(0, 8, 8, 4, 12), true},
        {"junction print name outside", junction(0, 8, 8, 8, 12), false},
        {"junction substitute name outside", junction(6, 0xFFF0, 0, 0, 12), false},
        {"junction odd offset", junction(1, 4, 6, 4, 12), false},
        {"junction without its offsets", reparse(win::IO_REPARSE_TAG_MOUNT_POINT, {0, 0, 4, 0}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path) << "data";
        win::HANDLE h = win::CreateFileW(W(path).c_str(), win::GENERIC_READ | win::GENERIC_WRITE, 0, nullptr,
                                         win::OPEN_EXISTING,
                                         win::FILE_FLAG_BACKUP_SEMANTICS | win::FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
        void* context = nullptr;
        win::DWORD w = 0;
        std::vector<uint8_t> s = backupStream(win::BACKUP_REPARSE_DATA, u"", c.data);
        win::SetLastError(0);
        const bool ok = win::BackupWrite(h, s.data(), static_cast<win::DWORD>(s.size()), &w, 0, 1, &context);
        EXPECT_EQ(ok, c.ok);
        if (!c.ok) {
            EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_REPARSE_DATA);
        }
        ASSERT_TRUE(win::BackupWrite(h, nullptr, 0, &w, 1, 0, &context));
        std::vector<uint8_t> back(win::MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
        win::DWORD n = 0;
        const bool got = win::DeviceIoControl(h, win::FSCTL_GET_REPARSE_POINT, nullptr, 0, back.data(),
                                              static_cast<win::DWORD>(back.size()), &n, nullptr);
        if (c.ok) {
            ASSERT_TRUE(got) << win::GetLastError();
            back.resize(n);
            EXPECT_EQ(back, c.data);
        } else {
            EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_A_REPARSE_POINT);
            EXPECT_FALSE(got);
            EXPECT_TRUE(attrOf(path, "user.zelfam.reparse") == "<none>") << "reparse data stored";
            EXPECT_FALSE(win::GetFileAttributesW(W(path).c_str()) & win::FILE_ATTRIBUTE_REPARSE_POINT);
        }
        win::CloseHandle(h);
        ASSERT_EQ(::unlink(path.c_str()), 0);
    }
}
