/* Allocation failures inside the flat index functions: operator new of this
 * program fails once, at a chosen call. Every function must turn that into
 * a result code, keep the index whole and leak nothing. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "LtfsIndexApi.h"
#include "Ltfs_Index.h"

#include "failing_new.h"

namespace {

struct Msgs {
    std::vector<std::string> texts;
    bool has(const std::string& t) const
    {
        for (const std::string& x : texts)
            if (x == t)
                return true;
        return false;
    }
};

ZelRetCode collect(void* ud, const char*, uint32_t, ZelLogSeverity, const char* text)
{
    static_cast<Msgs*>(ud)->texts.push_back(text);
    return 0;
}

LtfsRetCode addFile(Ltfs_Index* idx, const char* dir, const char* name)
{
    FamStat st;
    memset(&st, 0, sizeof st);
    st.type = 1;
    st.name = const_cast<char*>(name);
    st.size = 10;
    return LtfsIndexAddFile(idx, &st, dir, 1, 5, 0, 10, 0, 0, 0);
}

struct Buffer {
    std::string data;
    size_t pos = 0;
};
int bufRead(void* ctx, char* out, int len)
{
    Buffer* b = static_cast<Buffer*>(ctx);
    size_t n = std::min((size_t)len, b->data.size() - b->pos);
    memcpy(out, b->data.data() + b->pos, n);
    b->pos += n;
    return (int)n;
}
int bufWrite(void* ctx, const char* in, int len)
{
    static_cast<Buffer*>(ctx)->data.append(in, (size_t)len);
    return len;
}
int bufClose(void*)
{
    return 0;
}

ZelRetCode quiet(void*, const char*, uint32_t, ZelLogSeverity, const char*)
{
    return 0;
}

} // namespace

TEST(LtfsIndexAlloc, CreateReportsOnStandardError)
{
    int failures = 0;
    for (int k = 0; k < 30; ++k) {
        Ltfs_Index* idx = nullptr;
        testing::internal::CaptureStderr();
        gFailIn = k;
        LtfsRetCode rc =
            LtfsCreateIndex(&idx, nullptr, nullptr, "uuid", "me", 2, nullptr, "pool", "name");
        gFailIn = -1;
        const std::string err = testing::internal::GetCapturedStderr();
        if (rc == 0) {
            ASSERT_NE(idx, nullptr);
            LtfsIndexDelete(&idx);
            continue;
        }
        ++failures;
        EXPECT_EQ(rc, 9u) << k;
        EXPECT_EQ(idx, nullptr) << k;
        EXPECT_EQ(err, "ERROR LtfsInitIndex : std::bad_alloc\n") << k;
    }
    EXPECT_GT(failures, 0);
}

TEST(LtfsIndexAlloc, AddFileAndPermissionsNeverThrow)
{
    int failures = 0;
    for (int k = 0; k < 200; ++k) {
        Msgs msgs;
        Ltfs_Index* idx = nullptr;
        ASSERT_EQ(LtfsCreateIndex(&idx, collect, &msgs, nullptr, nullptr, 2, nullptr, nullptr,
                                  nullptr),
                  0u);
        ASSERT_EQ(addFile(idx, "/d", "taken"), 0u);
        ASSERT_EQ(addFile(idx, "/d", "f"), 0u);
        const unsigned oldUid = idx->getEntry(std::string("/d/f"))->getFileUID();
        gFailIn = k;
        /* Mode 2 onto a taken name (the old file is renamed), then a new
         * directory made on the way: allocation everywhere. */
        LtfsRetCode add = addFile(idx, "/d", "f");
        LtfsRetCode mk = add == 0 ? addFile(idx, "/d/e", "g") : 9;
        LtfsRetCode perm = LtfsSetPermissionAttribute(idx, "/d/taken", 212, "user::rwx");
        gFailIn = -1;
        if (add != 0 || perm != 0) {
            ++failures;
            EXPECT_TRUE(msgs.has("Undefined error : 'std::bad_alloc'") ||
                        msgs.has("Could not add file to the index") || msgs.has("Bad alloc !"))
                << k;
        }
        /* Either both files under their names, or the old one unchanged. */
        Ltfs_Entry* renamed = idx->getEntry(std::string("/d/f(1)"));
        EXPECT_EQ(add == 0, renamed != nullptr) << k;
        EXPECT_EQ(idx->getEntry(std::string("/d/f"))->getFileUID() == oldUid, add != 0) << k;
        if (renamed) {
            EXPECT_EQ(renamed->getFileUID(), oldUid) << k;
        }
        EXPECT_EQ(mk == 0, idx->getEntry(std::string("/d/e/g")) != nullptr) << k;
        if (perm == 0) {
            EXPECT_EQ(idx->getEntry(std::string("/d/taken"))->getAttribute(
                          "ltfs.permissions.posixacl"),
                      "user::rwx")
                << k;
        }
        /* The index is still whole: it writes and reads back. */
        Buffer out;
        ASSERT_EQ(LtfsIndexWrite(idx, &out, bufWrite, bufClose), 0u) << k;
        Ltfs_Index* back = nullptr;
        ASSERT_EQ(LtfsCreateIndex(&back, nullptr, nullptr, nullptr, nullptr, 2, nullptr, nullptr,
                                  nullptr),
                  0u);
        Buffer in{out.data};
        EXPECT_EQ(LtfsIndexRead(back, &in, bufRead, bufClose), 0u) << k;
        LtfsIndexDelete(&back);
        LtfsIndexDelete(&idx);
    }
    EXPECT_GT(failures, 0);
}

TEST(LtfsIndexAlloc, ReadWriteAndStatNeverThrow)
{
    Ltfs_Index* src = nullptr;
    ASSERT_EQ(LtfsCreateIndex(&src, quiet, nullptr, "u", nullptr, 2, nullptr, nullptr, nullptr),
              0u);
    ASSERT_EQ(addFile(src, "/a/b", "x"), 0u);
    ASSERT_EQ(addFile(src, "/a", "y"), 0u);
    Buffer doc;
    ASSERT_EQ(LtfsIndexWrite(src, &doc, bufWrite, bufClose), 0u);
    LtfsIndexDelete(&src);

    int readFailures = 0, writeFailures = 0;
    for (int k = 0; k < 400; k += 3) {
        Ltfs_Index* idx = nullptr;
        ASSERT_EQ(LtfsCreateIndex(&idx, quiet, nullptr, nullptr, nullptr, 2, nullptr, nullptr,
                                  nullptr),
                  0u);
        Buffer in{doc.data};
        testing::internal::CaptureStderr();
        gFailIn = k;
        LtfsRetCode rc = LtfsIndexRead(idx, &in, bufRead, bufClose);
        gFailIn = -1;
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(rc == 0 || rc == 9) << k;
        readFailures += rc != 0;

        Buffer out;
        LtfsObjInfo info;
        gFailIn = k / 4;
        LtfsRetCode w = LtfsIndexWrite(idx, &out, bufWrite, bufClose);
        LtfsRetCode s = LtfsIndexStatObj(idx, "/a/b/x", &info);
        gFailIn = -1;
        EXPECT_TRUE(w == 0 || w == 9) << k;
        EXPECT_TRUE(s == 0 || s == 9 || s == 3) << k;
        writeFailures += w != 0;
        LtfsIndexDelete(&idx);
    }
    EXPECT_GT(readFailures, 0);
    EXPECT_GT(writeFailures, 0);
}
