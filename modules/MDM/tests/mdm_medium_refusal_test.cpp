// The medium writers (PAX, LTFS, raw) when the medium refuses a write: at
// whatever write it happens, the call answers the refusal (mapped as the
// storage codes are), with or without a caller's notification callback. A
// full medium that the caller changes stays a success.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zel/ltfs/LtfsIndexApi.h"
#include "mdm_objects.h"

namespace {

// A medium that answers `code` with `count` bytes written at write number
// `failAt` (positioning writes of 0 bytes count too), and 11 at each write
// number in `full` (a full medium: the next one is taken at RESTART STREAM).
struct Medium {
    int calls = 0;
    int failAt = -1;
    MdmRetCode code = 5;
    uint32_t count = 0;
    std::vector<int> full;
    MdmLtfsPosition pos{};
    int restarts = 0, cancels = 0;

    static MdmRetCode write(void* u, uint32_t, uint64_t, const void*, uint32_t size, uint32_t* n, uint32_t)
    {
        auto* m = static_cast<Medium*>(u);
        const int call = m->calls++;
        *n = 0;
        if (call == m->failAt) {
            *n = m->count;
            return m->code;
        }
        for (int f : m->full)
            if (f == call)
                return MDM_RC_ERR_NO_SPACE;
        *n = size;
        return MDM_RC_OK;
    }
    static MdmRetCode event(void* u, MdmWriterEvent* e, MdmWriterEvent*, MdmInternalHandle*)
    {
        auto* m = static_cast<Medium*>(u);
        if (e->type == MDM_WEVENT_LTFS_HANDLE)
            e->extra = uint64_t(uintptr_t(&m->pos));
        m->restarts += e->type == MDM_WEVENT_RESTART_STREAM;
        m->cancels += e->type == MDM_WEVENT_CANCEL_STREAM;
        return MDM_RC_OK;
    }
};

enum class Kind { Pax, Ltfs, Raw };

const char* name_of(Kind k)
{
    return k == Kind::Pax ? "pax" : k == Kind::Ltfs ? "ltfs" : "raw";
}

std::string raw_record(uint32_t id, uint64_t size)
{
    return B().f(3, B().u8(1)).f(28, B().u32(id)).f(7, B().u8(1)).f(33, B().u64(0)).f(13, B().u32(1))
        .f(14, B().u64(size)).f(9, B().text("raw")).record();
}

// Two objects for the writer kind: a regular session of plain files for
// PAX and LTFS, a duplication session for raw.
std::vector<uint8_t> stream_for(Kind k)
{
    if (k == Kind::Raw)
        return session({{raw_record(1, 1500), {{114, std::string(1500, 'a')}}},
                        {raw_record(2, 100), {{114, std::string(100, 'b')}}}});
    Obj first, second;
    first.size = 1500;
    second.id = 2;
    second.name = "a/b/d.txt";
    second.size = 5;
    return session({{first.record(), {{110, std::string(1500, 'a')}}}, {second.record(), {{110, "12345"}}}});
}

struct WriterRun {
    Ctx c;
    Io io;
    EventRecorder ev;
    Medium m;
    MdmRetCode rc = 0;
    WriterRun(Kind k, bool notify, const std::function<void(Medium&)>& setup = nullptr)
    {
        io.input = stream_for(k);
        if (setup)
            setup(m);
        MdmNotifyCb cb = notify ? EventRecorder::cb : nullptr;
        if (k == Kind::Pax) {
            rc = DemultiplexObjectListToPax(c.ctx, nullptr, 0, 3, nullptr, &io, 0, nullptr, stream_reader, nullptr,
                                            cb, &ev, Medium::write, &m, Medium::event, &m, 10240, nullptr);
        } else if (k == Kind::Ltfs) {
            Ltfs_Index* index = nullptr;
            LtfsCreateIndex(&index, nullptr, nullptr, "5e0c9a71-3b2d-4c8f-9e1a-7d6b4f2a0c58", "test", 0, nullptr,
                            nullptr, nullptr);
            m.pos.index = index;
            m.pos.partition = 1;
            rc = DemultiplexObjectListToLtfs(c.ctx, nullptr, 0, 3, nullptr, &io, 0, nullptr, stream_reader, nullptr,
                                             cb, &ev, Medium::write, &m, Medium::event, &m, 4096, nullptr);
            LtfsIndexDelete(&index);
        } else {
            rc = DemultiplexObjectListToRaw(c.ctx, nullptr, 1, 2, nullptr, &io, 0, nullptr, stream_reader, nullptr,
                                            cb, &ev, Medium::write, &m, Medium::event, &m, 1000);
        }
    }
};

} // namespace

// Every write of the call refused in turn, the caller with and without a
// notification callback: the stream is cancelled and the call answers the
// refusal. Before, with a notification callback, it answered 0.
TEST(MdmMediumRefusal, EveryWriteRefused)
{
    for (Kind k : {Kind::Pax, Kind::Ltfs, Kind::Raw}) {
        WriterRun whole(k, true);
        ASSERT_EQ(whole.rc, 0u) << name_of(k) << "\n" << whole.c.log.all();
        ASSERT_GT(whole.m.calls, 3);
        for (bool notify : {true, false}) {
            for (int at = 0; at < whole.m.calls; at++) {
                SCOPED_TRACE(std::string(name_of(k)) + (notify ? " notified" : " unnotified") + ", write " +
                             std::to_string(at));
                WriterRun r(k, notify, [&](Medium& m) { m.failAt = at; });
                EXPECT_EQ(r.rc, 5u) << r.c.log.all();
                EXPECT_GE(r.m.cancels, 1); // LTFS cancels at each failed tag call
                EXPECT_TRUE(r.c.log.contains("refused a write")) << r.c.log.all();
            }
        }
    }
}

// The answer's mapping, and answers against the contract: a count above
// the bytes offered, 11 with bytes written.
TEST(MdmMediumRefusal, AnswersMappedAndBroken)
{
    const struct {
        MdmRetCode code;
        uint32_t count;
        MdmRetCode result;
    } cases[] = {
        {3, 0, 3},                                      // I/O
        {22, 0, MDM_RC_ERR_NO_PATH},                    // 22 reads as 26, as the storage codes do
        {18, 0, MDM_RC_UNDEFINED_ERR},                  // outside the codes kept
        {MDM_RC_ERR_NO_SPACE, 7, MDM_RC_UNDEFINED_ERR}, // a full medium that took bytes
        {0, 1u << 30, MDM_RC_UNDEFINED_ERR},            // more than offered
    };
    for (Kind k : {Kind::Pax, Kind::Ltfs, Kind::Raw}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(name_of(k)) + " " + std::to_string(c.code) + "/" + std::to_string(c.count));
            // the first object's data: after the positioning write on raw
            WriterRun r(k, true, [&](Medium& m) {
                m.failAt = 1;
                m.code = c.code;
                m.count = c.count;
            });
            EXPECT_EQ(r.rc, c.result) << r.c.log.all();
        }
    }
}

// A full medium that the caller changes is no failure; a medium full again
// before it took a byte is one (11).
TEST(MdmMediumRefusal, FullMediaChangedOrNot)
{
    for (Kind k : {Kind::Pax, Kind::Ltfs}) {
        SCOPED_TRACE(name_of(k));
        // The first object's data: PAX writes the global, extended and ustar
        // headers first; on the next medium, a global header (PAX) or a
        // positioning write (LTFS) comes before the rest.
        const int data = k == Kind::Pax ? 3 : 0, after = data + 2;
        WriterRun changed(k, true, [&](Medium& m) { m.full = {data}; });
        EXPECT_EQ(changed.rc, 0u) << changed.c.log.all();
        EXPECT_EQ(changed.m.restarts, 1);
        EXPECT_EQ(changed.m.cancels, 0);
        WriterRun again(k, true, [&](Medium& m) { m.full = {data, after}; });
        EXPECT_EQ(again.rc, MDM_RC_ERR_NO_SPACE) << again.c.log.all();
        EXPECT_GE(again.m.cancels, 1);
    }
    // raw: the positioning write finds the medium full, the next one takes
    // the object
    WriterRun changed(Kind::Raw, true, [](Medium& m) { m.full = {0}; });
    EXPECT_EQ(changed.rc, 0u) << changed.c.log.all();
    EXPECT_EQ(changed.m.restarts, 1);
    // raw data meeting a full medium: the medium is not changed there
    WriterRun data(Kind::Raw, true, [](Medium& m) { m.full = {1}; });
    EXPECT_EQ(data.rc, MDM_RC_ERR_NO_SPACE) << data.c.log.all();
}
