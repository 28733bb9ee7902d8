// File-system tables, character-set callbacks, the action callback and the
// handle-record cache.
#include <cstring>

#include "test_util.h"

using namespace famtest;

namespace {

// Drives the status table through its lookup, change and list calls. Id 1 starts at status 1. Id 9
// answers 5 but still writes status 3. Changing "ntfs" shows up through id 1, and changing "zfs"
// shows up through id 0x7fffffff. A null name then changes every entry at once.
TEST(Tables, FileSystemStatusTable)
{
    Ctx c;
    uint32_t status = 0;
    EXPECT_EQ(FamGetFsStatus(c, 1, &status), 0u);
    EXPECT_EQ(status, 1u);
    // Status is written even though the call fails, so callers cannot use it to tell a failed
    // lookup from a found one.
    EXPECT_EQ(FamGetFsStatus(c, 9, &status), 5u);
    EXPECT_EQ(status, 3u);
    EXPECT_EQ(FamChangeFsStatus(c, "ntfs", 2), 0u);
    FamGetFsStatus(c, 1, &status);
    EXPECT_EQ(status, 2u);
    EXPECT_EQ(FamChangeFsStatus(c, "zfs", 3), 0u);
    EXPECT_EQ(FamGetFsStatus(c, 0x7fffffff, &status), 0u);
    EXPECT_EQ(status, 3u);
    uint32_t n = 0;
    FamFsStatusEntry* e = nullptr;
    ASSERT_EQ(FamListFs(c, &n, &e), 0u);
    EXPECT_EQ(n, 16u);
    EXPECT_STREQ(e[15].name, "zfs");
    EXPECT_EQ(FamChangeFsStatus(c, nullptr, 1), 0u);
    for (uint32_t i = 0; i < n; ++i)
        EXPECT_EQ(e[i].status, 1u);
}

// Each case maps a type number either to its short name and description with code 0, or to code 5
// with both outputs set to null.
TEST(Tables, FileSystemNames)
{
    Ctx c;
    struct Case {
        int32_t type;
        FamRetCode rc;
        const char* shortName;
        const char* description;
    };
    const Case cases[] = {
        {238, 0, "apnfs", "Linux panfs"},
        {1000, 0, "posix fs", "posix fs"},
        {0x7fffffff, 0, "undefined fs", "undefined fs"},
        {13, 0, "refs", "Windows Resililent FS"},
        {242, 0, "nfs4", "Linux nfs4"},
        {307, 0, "ddp", "MacOs ddp"},
        {507, 0, "nfs", "HP-UX nfs3"},
        {17, 5, nullptr, nullptr},
    };
    for (const auto& cs : cases) {
        // Both outputs start as the non-null value 1. The failing case then proves the call writes
        // null back rather than leaving them untouched.
        char *s = reinterpret_cast<char*>(1), *d = reinterpret_cast<char*>(1);
        ASSERT_EQ(FamGetFsName(c, cs.type, &s, &d), cs.rc) << cs.type;
        if (cs.rc == 0) {
            EXPECT_STREQ(s, cs.shortName);
            EXPECT_STREQ(d, cs.description);
            // Both names are allocated by the context and released through it.
            FamMemFree(c, s);
            FamMemFree(c, d);
        } else {
            EXPECT_EQ(s, nullptr);
            EXPECT_EQ(d, nullptr);
        }
    }
    // Null output pointers give 13, which is separate from the unknown-type answer.
    EXPECT_EQ(FamGetFsName(c, 1, nullptr, nullptr), 13u);
}

// Implements the isUtf8Standard operation for CharacterSetChecks. A name whose last byte is 1 or 2
// gives 0; anything else, including the empty string, gives 1. The call itself always succeeds.
// For example, "caf\xc3\xa9\x02" ends in 2 and gives 0, while "plain" gives 1.
uint32_t standardIfNoMarker(void*, const char* name, uint32_t* result)
{
    size_t n = std::strlen(name);
    *result = (n && (name[n - 1] == 1 || name[n - 1] == 2)) ? 0 : 1;
    return 0;
}

TEST(Tables, CharacterSetChecks)
{
    Ctx c;
    uint32_t r = 7;
    // `r` starts at 7, so reading 1 afterwards shows the failing call still writes its result.
    EXPECT_EQ(FamCheckIsPathUtf8Standard(c, "a\\b", &r), 10u);
    EXPECT_EQ(r, 1u);
    EXPECT_TRUE(c.log.has("I18N callback not set"));
    EXPECT_EQ(FamCheckIsUtf8Standard(c, "", &r), 13u);
    EXPECT_TRUE(c.log.has("undefined string to check encoding"));
    char* out = nullptr;
    uint32_t marker = 0, allocated = 0;
    EXPECT_EQ(FamEncodeUtf8(c, "x", &marker, &out, &allocated), 10u);
    FamI18nCallbacks ops{};
    ops.isUtf8Standard = standardIfNoMarker;
    ASSERT_EQ(FamSetI18NCb(c, &ops, nullptr), 0u);
    EXPECT_EQ(FamCheckIsUtf8Standard(c, "caf\xc3\xa9\x02", &r), 0u);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(FamCheckIsUtf8Standard(c, "plain", &r), 0u);
    EXPECT_EQ(r, 1u);
    EXPECT_EQ(FamCheckIsPathUtf8Standard(c, "a", &r), 10u) << "no such operation in the table";
    // A null table clears the callbacks, and IsI18nEnabled then reports 0.
    EXPECT_EQ(FamSetI18NCb(c, nullptr, nullptr), 0u);
    EXPECT_EQ(FamIsI18nEnabled(c, &r), 0u);
    EXPECT_EQ(r, 0u);
}

// In the context's starting encoding, the adapter turns UTF-8 text into UTF-16 before calling the
// log callback. Once encoding 1 is set, the same call is expected to return 0x7fffffff.
TEST(Tables, LogAdapterConvertsToUtf16)
{
    struct Wide {
        std::u16string text;
        static ZelRetCode cb(void* u, const char*, uint32_t, ZelLogSeverity, const char* t)
        {
            // The callback reads its text as UTF-16, which is what makes the adapter's conversion
            // visible here.
            static_cast<Wide*>(u)->text = reinterpret_cast<const char16_t*>(t);
            return 0;
        }
    } wide;
    FamContext* ctx = nullptr;
    // This builds a bare context rather than a Ctx, because Ctx switches to encoding 1 at once and
    // would only allow the second outcome.
    ASSERT_EQ(FamInitModule(nullptr, nullptr, nullptr, &ctx, nullptr, 0), 0u);
    FamSetLogCb(ctx, Wide::cb, &wide);
    EXPECT_EQ(famI18nLogAdapter(ctx, "I18N/x", 3, ZEL_LOG_SEV_INFO, "caf\xc3\xa9"), 0);
    EXPECT_EQ(wide.text, u"caf\u00e9");
    FamSetEncoding(ctx, 1);
    EXPECT_EQ(famI18nLogAdapter(ctx, "I18N/x", 3, ZEL_LOG_SEV_INFO, "x"), 0x7fffffff);
    FamCloseModule(&ctx);
}

uint32_t action(void*, FamActionInfo*) { return 0; }
uint32_t action2(void*, FamActionInfo*) { return 0; }

// A null callback answers 13. The first real callback for mask 1 is kept. A second callback for
// the same type answers 14 and leaves the first in place, and the context records itself in
// actionInfo.context.
TEST(Tables, ActionCallbackIsSetOnce)
{
    Ctx c;
    uint32_t mask = 1;
    EXPECT_EQ(FamSetActionCb(c, nullptr, nullptr, &mask), 13u);
    EXPECT_EQ(FamSetActionCb(c, nullptr, action, &mask), 0u);
    EXPECT_EQ(FamSetActionCb(c, nullptr, action2, &mask), 14u);
    EXPECT_TRUE(c.log.has("A callback as already been defined for action type 1"));
    EXPECT_EQ(c.ctx->actionCb, action);
    EXPECT_EQ(c.ctx->actionInfo.context, c.ctx);
}

// The cache has eight slots, indexes 0 to 7. Nine takes from an empty cache allocate nine fresh
// records and leave every slot null. Nine gives then fill the slots in order and release the ninth
// record. The next take returns `h[0]`.
TEST(Tables, HandleRecordCache)
{
    Ctx c;
    // The highest level lets the cache's slot messages reach the capture checked below.
    FamSetLogLevel(c, 0x7fffffff);
    FamBarHandle* h[9];
    for (auto& x : h) {
        ASSERT_EQ(famTakeHandle(c, &x), 0u);
        x->buffer = FamMemAlloc(c, 64); // each record keeps a buffer
    }
    EXPECT_TRUE(c.log.has("No empty slot found, allocating new handle"));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(c.ctx->handles[i], nullptr);
    for (auto* x : h)
        famGiveHandle(c, x);
    EXPECT_TRUE(c.log.has("No empty slot found, releasing handle memory"));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(c.ctx->handles[i], h[i]);
    FamBarHandle* again = nullptr;
    famTakeHandle(c, &again);
    EXPECT_EQ(again, h[0]);
    EXPECT_NE(again->buffer, nullptr) << "a reused record keeps its buffer";
    famGiveHandle(c, again);
}

// A block from FamMemAlloc is accepted. A null pointer is logged as "NULL pointer".
TEST(Tables, MemFreeUnmanage)
{
    Ctx c;
    FamMemFreeUnmanage(c, FamMemAlloc(c, 8));
    FamMemFreeUnmanage(c, nullptr);
    EXPECT_TRUE(c.log.has("NULL pointer"));
}

} // namespace
