/* Allocation failures inside the flat index functions: operator new of this
 * program fails once, at a chosen call. Every function must turn that into
 * a result code, keep the index whole and leak nothing. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zel/ltfs/LtfsIndexApi.h"
#include "zel/ltfs/Ltfs_Index.h"

#include "failing_new.h"
#include "zel/zel_alloc_sweep.h"

/* The library's calls of realloc (this program links its static copy with
 * --wrap=realloc): the next one fails while gFailRealloc is set. */
static thread_local bool gFailRealloc = false;
extern "C" void* __real_realloc(void* p, size_t n);
extern "C" __attribute__((visibility("default"))) void* __wrap_realloc(void* p, size_t n)
{
    if (gFailRealloc) {
        gFailRealloc = false;
        return nullptr;
    }
    return __real_realloc(p, n);
}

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
    const long failures = zel::sweepAllocationFailures([](long k) {
        Ltfs_Index* idx = nullptr;
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        gFailIn = static_cast<int>(k);
        LtfsRetCode rc =
            LtfsCreateIndex(&idx, nullptr, nullptr, "uuid", "me", 2, nullptr, "pool", "name");
        const bool failed = gFailIn < 0;
        gFailIn = -1;
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(failed && gFailedQuietly) << k;
        /* An attribute that could not be added is logged and left out. */
        if (failed && out.find(" >> Bad alloc !") != std::string::npos) {
            EXPECT_EQ(rc, 0u) << k;
            EXPECT_EQ(err, "") << k;
            LtfsIndexDelete(&idx);
            return true;
        }
        if (!failed) {
            EXPECT_EQ(rc, 0u);
            EXPECT_NE(idx, nullptr);
            LtfsIndexDelete(&idx);
            return false;
        }
        EXPECT_EQ(rc, 9u) << k;
        EXPECT_EQ(idx, nullptr) << k;
        EXPECT_EQ(err, "ERROR LtfsInitIndex : std::bad_alloc\n") << k;
        return true;
    });
    EXPECT_GT(failures, 0);
}

TEST(LtfsIndexAlloc, AddFileAndPermissionsNeverThrow)
{
    const long failures = zel::sweepAllocationFailures([](long k) {
        Msgs msgs;
        Ltfs_Index* idx = nullptr;
        if (LtfsCreateIndex(&idx, collect, &msgs, nullptr, nullptr, 2, nullptr, nullptr, nullptr) != 0 ||
            addFile(idx, "/d", "taken") != 0 || addFile(idx, "/d", "f") != 0) {
            ADD_FAILURE() << "set-up " << k;
            return false;
        }
        const unsigned oldUid = idx->getEntry(std::string("/d/f"))->getFileUID();
        gFailIn = static_cast<int>(k);
        /* Mode 2 onto a taken name (the old file is renamed), then a new
         * directory made on the way: allocation everywhere. */
        LtfsRetCode add = addFile(idx, "/d", "f");
        LtfsRetCode mk = add == 0 ? addFile(idx, "/d/e", "g") : 9;
        LtfsRetCode perm = LtfsSetPermissionAttribute(idx, "/d/taken", 212, "user::rwx");
        const bool failed = gFailIn < 0;
        gFailIn = -1;
        if (!failed) {
            EXPECT_EQ(add | mk | perm, 0u) << k;
        }
        if (add != 0 || perm != 0) {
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
        EXPECT_EQ(LtfsIndexWrite(idx, &out, bufWrite, bufClose), 0u) << k;
        Ltfs_Index* back = nullptr;
        EXPECT_EQ(LtfsCreateIndex(&back, nullptr, nullptr, nullptr, nullptr, 2, nullptr, nullptr,
                                  nullptr),
                  0u);
        Buffer in{out.data};
        EXPECT_EQ(LtfsIndexRead(back, &in, bufRead, bufClose), 0u) << k;
        LtfsIndexDelete(&back);
        LtfsIndexDelete(&idx);
        return failed;
    });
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

    auto fresh = [](Ltfs_Index** idx) {
        ASSERT_EQ(LtfsCreateIndex(idx, quiet, nullptr, nullptr, nullptr, 2, nullptr, nullptr,
                                  nullptr),
                  0u);
    };
    /* A failed allocation while reading is an error (9); a read that met none,
     * or only a quiet one, succeeds and the file is there. */
    const long reads = zel::sweepAllocationFailures([&](long k) {
        Ltfs_Index* idx = nullptr;
        fresh(&idx);
        Buffer in{doc.data};
        LtfsObjInfo info;
        testing::internal::CaptureStderr();
        gFailIn = static_cast<int>(k);
        LtfsRetCode rc = LtfsIndexRead(idx, &in, bufRead, bufClose);
        const bool failed = gFailIn < 0, thrown = failed && !gFailedQuietly;
        gFailIn = -1;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, thrown ? 9u : 0u) << k;
        if (!thrown) {
            EXPECT_EQ(LtfsIndexStatObj(idx, "/a/b/x", &info), 0u) << k;
        }
        LtfsIndexDelete(&idx);
        return failed;
    });
    EXPECT_GT(reads, 0);

    Ltfs_Index* idx = nullptr;
    fresh(&idx);
    Buffer in{doc.data};
    ASSERT_EQ(LtfsIndexRead(idx, &in, bufRead, bufClose), 0u);
    /* Writing: 9 for a failed allocation, else the document. */
    const long writes = zel::sweepAllocationFailures([&](long k) {
        Buffer out;
        gFailIn = static_cast<int>(k);
        LtfsRetCode rc = LtfsIndexWrite(idx, &out, bufWrite, bufClose);
        const bool failed = gFailIn < 0, thrown = failed && !gFailedQuietly;
        gFailIn = -1;
        EXPECT_EQ(rc, thrown ? 9u : 0u) << k;
        if (!thrown) {
            EXPECT_EQ(out.data.rfind("</ltfsindex>"), out.data.size() - 13) << k;
        }
        return failed;
    });
    EXPECT_GT(writes, 0);
    /* Stating: any failed allocation of the lookup is 9. */
    zel::sweepAllocationFailures([&](long k) {
        LtfsObjInfo info;
        gFailIn = static_cast<int>(k);
        LtfsRetCode rc = LtfsIndexStatObj(idx, "/a/b/x", &info);
        const bool failed = gFailIn < 0, thrown = failed && !gFailedQuietly;
        gFailIn = -1;
        EXPECT_EQ(rc, thrown ? 9u : 0u) << k;
        if (!thrown) {
            EXPECT_EQ(info.u.extentCount, 1u) << k;
        }
        return failed;
    });
    /* The extent array that could not be grown: 3, and the record says
     * nothing of the file; the next stat grows it. */
    Ltfs_Index* other = nullptr;
    fresh(&other);
    Buffer again{doc.data};
    ASSERT_EQ(LtfsIndexRead(other, &again, bufRead, bufClose), 0u);
    LtfsObjInfo info;
    gFailRealloc = true;
    EXPECT_EQ(LtfsIndexStatObj(other, "/a/b/x", &info), 3u);
    EXPECT_FALSE(gFailRealloc) << "the extent array was never grown";
    gFailRealloc = false;
    EXPECT_EQ(info.extents, nullptr);
    EXPECT_EQ(LtfsIndexStatObj(other, "/a/b/x", &info), 0u);
    EXPECT_EQ(info.u.extentCount, 1u);
    LtfsIndexDelete(&other);
    LtfsIndexDelete(&idx);
}
