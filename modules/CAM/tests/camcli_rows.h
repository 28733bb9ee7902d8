// camcli's command rows: a row of a command table as camcli runs it (its
// arguments taken from typed JSON literals by role, the call made, the
// outputs kept for printing). The role machinery is here; camcli_call.cpp
// defines what it declares and runs the rows. Each command table's rows are
// a translation unit of their own (generated from camcli_rows.cpp.in), so
// that the tables compile side by side.
#ifndef ZEL_CAMCLI_ROWS_H
#define ZEL_CAMCLI_ROWS_H

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cam_interface.h"

using json = nlohmann::json;

namespace camcli {

struct CallError {
    std::string what;
};

// One call's storage and what it saw.
struct Call {
    CAMModuleContext* context = nullptr;
    std::deque<std::string> texts;
    std::deque<std::vector<char*>> textArrays;
    std::deque<std::vector<int64_t>> longArrays;
    std::deque<std::vector<int32_t>> intArrays;
    std::deque<std::vector<uint32_t>> lists;
    std::deque<std::vector<CAMStrSearchCriteria>> criteria;
    std::deque<std::vector<CAMStrSearchCriteria*>> criteriaPtrs;
    std::deque<std::vector<CamServerLogItem>> logItems;
    std::deque<std::vector<char>> records;
    std::deque<std::vector<void*>> recordPtrs;
    struct Given {
        const CamRecordDesc* type;
        const char* block;
        size_t count;
    };
    std::vector<Given> given;
    CAMModuleContext* real = nullptr;
    CamMonitorInfoList* monitor = nullptr;
    json outs = json::array();
    std::vector<std::function<void()>> readOuts;
    // run after every output is read (a line's cells need the count after them)
    std::vector<std::function<void()>> fixOuts;
    json rows = json::array();
    json indexes = json::array(); // the row index of each callback, in order
    bool udataSeen = true;
    int udataTag = 0;
    // callback behaviour
    // one per ROWCB argument, in order
    struct Slot {
        std::string mode;
        uint32_t row = 0;
        CamRetCode code = ZEL_CAM_RC_OK;
        const CamRecordDesc* type = nullptr; // null: rowType
    };
    std::vector<Slot> slots;
    size_t callbacks = 0;
    std::vector<const CamRecordDesc*> rowTypes; // a "rowtype" list
    const CamRecordDesc* rowType = nullptr;
    // the 32-bit outputs in argument order (their value as printed, or -1
    // for a null one): an array's length is the first one after it
    std::vector<std::function<int64_t()>> counts;
};

// The call being run.
extern Call* current;

const json& literal(const json& arg, const char* kind, const char* name);
int64_t number(const json& v, int64_t unset, const char* name);
char* keep_text(Call& k, const json& v);
// Records of type d from {"type", "rows"}: consecutive, one block (with
// pointers, each row's address, or null for a null row, appended).
char* make_records(Call& k, const CamRecordDesc* d, const json& v, const char* name,
                   std::vector<void*>* pointers);
// The members of a record that differ from the type's zero record.
json members_of(const CamRecordDesc* d, const void* record);
// An output argument: false for {"out": null} (printed null), true for
// {"out": want}; any other literal is the caller's error.
bool output_given(Call& k, const json& a, const char* kind, const char* name, const char* want);

// ---- Roles ------------------------------------------------------------------------

template <class T>
struct Role {
    using type = T;
    const char* kind;
    const char* name;
    const CamRecordDesc* record = nullptr;
};

std::string role_text(const char* kind, const char* name, const CamRecordDesc* d);

// The arguments by role (camcli_call.cpp).
int64_t take(Call&, const Role<int64_t>& r, const json& a);
int32_t take(Call&, const Role<int32_t>& r, const json& a);
uint64_t take(Call&, const Role<uint64_t>& r, const json& a);
int16_t take(Call&, const Role<int16_t>& r, const json& a);
CamServerLogPkg take(Call& k, const Role<CamServerLogPkg>& r, const json& a);
uint32_t take(Call&, const Role<uint32_t>& r, const json& a);
const char* take(Call& k, const Role<const char*>& r, const json& a);
char** take(Call& k, const Role<char**>& r, const json& a);
int64_t* take(Call& k, const Role<int64_t*>& r, const json& a);
int32_t* take(Call& k, const Role<int32_t*>& r, const json& a);
const uint32_t* take(Call& k, const Role<const uint32_t*>& r, const json& a);
CAMStrSearchCriteria** take(Call& k, const Role<CAMStrSearchCriteria**>& r, const json& a);
CamListRowCb take(Call& k, const Role<CamListRowCb>& r, const json& a);
CamMonitorInfoList* take(Call& k, const Role<CamMonitorInfoList*>& r, const json& a);
void* take(Call& k, const Role<void*>& r, const json& a);
const void* take(Call& k, const Role<const void*>& r, const json& a);

template <class T>
T* take(Call& k, const Role<T*>& r, const json& a)
    requires std::is_class_v<T>
{
    return reinterpret_cast<T*>(make_records(k, r.record, literal(a, r.kind, r.name), r.name, nullptr));
}

template <class T>
T** take(Call& k, const Role<T**>& r, const json& a)
    requires std::is_class_v<T>
{
    k.recordPtrs.emplace_back();
    const json& v = literal(a, r.kind, r.name);
    if (v.is_null())
        return nullptr;
    make_records(k, r.record, v, r.name, &k.recordPtrs.back());
    return reinterpret_cast<T**>(k.recordPtrs.back().data());
}

template <class T>
T* out_slot(Call& k, const Role<T*>& r, const json& a, const char* want, T initial)
{
    if (!output_given(k, a, r.kind, r.name, want))
        return nullptr;
    auto slot = std::make_shared<T>(initial);
    k.readOuts.push_back([&k, slot] {
        if constexpr (std::is_same_v<T, char*>)
            k.outs.push_back(*slot ? json(*slot) : json(nullptr));
        else
            k.outs.push_back(*slot);
    });
    return slot.get();
}

template <class T>
struct OutRole {
    using type = T*;
    const char* kind;
    const char* name;
    const char* want;
    const CamRecordDesc* record = nullptr;
};

template <class T>
T* take(Call& k, const OutRole<T>& r, const json& a)
{
    static char keep[] = "keep";
    T initial{};
    if constexpr (std::is_same_v<T, char*>)
        initial = keep;
    else
        initial = 7;
    T* slot = out_slot<T>(k, Role<T*>{r.kind, r.name}, a, r.want, initial);
    if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, uint32_t>)
        k.counts.push_back([slot] { return slot != nullptr ? (int64_t)*slot : (int64_t)-1; });
    return slot;
}

// An output array: untouched ("keep"), null, or as many entries as the
// first 32-bit output after it holds (or, with none after it, the last one
// before it), each printed by `entry`.
template <class E>
struct ArrayRole {
    using type = E**;
    const char* kind;
    const char* name;
    const char* want;
    const CamRecordDesc* record = nullptr;
};

template <class E>
E** take(Call& k, const ArrayRole<E>& r, const json& a)
{
    static char keepMark;
    if (!output_given(k, a, r.kind, r.name, r.want))
        return nullptr;
    auto slot = std::make_shared<E*>(reinterpret_cast<E*>(&keepMark));
    const size_t after = k.counts.size();
    const CamRecordDesc* d = r.record;
    k.readOuts.push_back([&k, slot, after, d] {
        (void)d; // read for record arrays only
        E* array = *slot;
        if (array == reinterpret_cast<E*>(&keepMark)) {
            k.outs.push_back("keep");
            return;
        }
        if (array == nullptr) {
            k.outs.push_back(nullptr);
            return;
        }
        // the first 32-bit output after the array, else the last one before it
        const int64_t n = after < k.counts.size() ? k.counts[after]()
                          : after > 0             ? k.counts[after - 1]()
                                                  : -1;
        json items = json::array();
        for (int64_t i = 0; i < n; ++i) {
            if constexpr (std::is_same_v<E, char*>)
                items.push_back(array[i] ? json(array[i]) : json(nullptr));
            else if constexpr (std::is_class_v<E>)
                items.push_back(members_of(d, &array[i]));
            else
                items.push_back(array[i]);
        }
        k.outs.push_back(items);
    });
    return slot.get();
}

// {"out": "cells"}: a line's cell array (camcli_call.cpp).
CamLineCell** take(Call& k, const OutRole<CamLineCell*>& r, const json& a);

template <class R>
std::string describe(const R& r)
{
    return role_text(r.kind, r.name, r.record);
}

template <class T>
std::string describe(const OutRole<T>& r)
{
    return std::string("out:") + r.want + " " + r.name;
}

template <class E>
std::string describe(const ArrayRole<E>& r)
{
    return std::string("out:") + r.want + (r.record ? std::string("<") + r.record->name + ">" : "") +
           " " + r.name;
}

template <class... R, size_t... I>
CamRetCode invoke_with(Call& k, CamRetCode (*fn)(CAMModuleContext*, typename R::type...),
                       const json& args, std::index_sequence<I...>, const R&... roles)
{
    std::tuple<typename R::type...> values{take(k, roles, args[I])...};
    return std::apply([&](auto... v) { return fn(k.context, v...); }, values);
}

template <class... R>
CamRetCode invoke(Call& k, const json& args, CamRetCode (*fn)(CAMModuleContext*, typename R::type...),
                  const R&... roles)
{
    if (!args.is_array() || args.size() != sizeof...(R))
        throw CallError{"the row takes " + std::to_string(sizeof...(R)) + " arguments"};
    return invoke_with(k, fn, args, std::index_sequence_for<R...>{}, roles...);
}

struct Row {
    const char* name;
    CamRetCode (*call)(Call&, const json&);
    std::vector<std::string> (*sig)();
    json (*nominal)();
    // A CAM_NOMINAL line of a table: the arguments the row's nominal run
    // takes instead of its roles' (an entry of its own, folded into the row).
    const char* nominalArgs = nullptr;
};

// Nominal literals by role: what a caller would plainly pass.
template <class R>
json nominal_of(const R& r)
{
    const std::string kind = r.kind;
    json v;
    if (kind == "i64") v = 5;
    else if (kind == "i32" || kind == "bool" || kind == "u32" || kind == "i16") v = 1;
    else if (kind == "u64") v = 5;
    else if (kind == "logpkg")
        v = {{"key", "QUEUE_ARCHIVE_"}, {"items", json::array({json::array({1, 2, 3, 4})})}, {"count", 1}};
    else if (kind == "str") v = "x";
    else if (kind == "strs") v = json::array({"x"});
    else if (kind == "i64s") v = json::array({5});
    else if (kind == "i32s") v = json::array({1});
    else if (kind == "fields") v = json::array({0, "end"});
    else if (kind == "crit") v = json::array({json::array({"A_TYPE", "1"})});
    else if (kind == "records") v = {{"type", r.record->name}, {"rows", json::array({json::object()})}};
    else if (kind == "cb") v = "collect";
    else if (kind == "udata") v = 1;
    else if (kind == "monitor") v = json::array();
    else if (kind == "ptr") v = 1;
    return {{kind, v}};
}

template <class T>
json nominal_of(const OutRole<T>& r)
{
    return {{"out", r.want}};
}

template <class E>
json nominal_of(const ArrayRole<E>& r)
{
    return {{"out", r.want}};
}

[[maybe_unused]] inline json nominal(int) { return json::array(); }
template <class... R>
json nominal(int, const R&... roles)
{
    return json::array({nominal_of(roles)...});
}

[[maybe_unused]] inline std::vector<std::string> signature(int) { return {}; }
template <class... R>
std::vector<std::string> signature(int, const R&... roles)
{
    return {describe(roles)...};
}

// A command table's rows, in table order.
struct RowSpan {
    const Row* rows;
    size_t count;
};

} // namespace camcli

// A row's entry; the roles arrive expanded, each after a comma.
#define CAMCLI_ENTRY(NAME, ...)                                                               \
    {#NAME, [](Call& k, const json& a) { return invoke(k, a, NAME __VA_ARGS__); },           \
     [] { return signature(0 __VA_ARGS__); }, [] { return nominal(0 __VA_ARGS__); }},
#undef CAM_CMD
#undef CAM_CMD_EARLY
#define CAM_CMD(NAME, METHOD_, ARGS_, REFUSE_, SEND_, RESULT_) CAMCLI_ENTRY(NAME, ARGS_)
#define CAM_CMD_EARLY(NAME, METHOD_, ARGS_, EARLY_, REFUSE_, SEND_, RESULT_) \
    CAMCLI_ENTRY(NAME, ARGS_)
#undef CAM_OWN
#define CAM_OWN(NAME, ARGS_) CAMCLI_ENTRY(NAME, ARGS_)
#undef CAM_NOMINAL
#define CAM_NOMINAL(NAME, ARGS_JSON) {#NAME, nullptr, nullptr, nullptr, ARGS_JSON},
#undef ARGS
#define ARGS(...) __VA_OPT__(, ) __VA_ARGS__
#undef NODE
#undef I32
#undef I64
#undef BOOLEAN
#undef TEXT
#undef TEXTS
#undef COUNT
#undef FIELDS
#undef CRITERIA
#undef RECORD
#undef RECORDS
#undef RECORD_PTRS
#undef ROWCB
#undef UDATA
#undef OUT_I64
#undef OUT_I32
#undef OUT_BOOL
#undef OUT_TEXT
#define NODE(x) Role<int64_t>{"i64", #x}
#define I64(x) Role<int64_t>{"i64", #x}
#define I32(x) Role<int32_t>{"i32", #x}
#define BOOLEAN(x) Role<int32_t>{"bool", #x}
#define TEXT(x) Role<const char*>{"str", #x}
#define TEXTS(x) Role<char**>{"strs", #x}
#define COUNT(x) Role<uint32_t>{"u32", #x}
#define FIELDS(x) Role<const uint32_t*>{"fields", #x}
#define CRITERIA(x) Role<CAMStrSearchCriteria**>{"crit", #x}
#define RECORD(X, x) Role<CAMStr_##X*>{"records", #x, &cam_record_desc_##X}
#define RECORDS(X, x) Role<CAMStr_##X*>{"records", #x, &cam_record_desc_##X}
#define RECORD_PTRS(X, x) Role<CAMStr_##X**>{"records", #x, &cam_record_desc_##X}
#define ROWCB(x) Role<CamListRowCb>{"cb", #x}
#define UDATA(x) Role<void*>{"udata", #x}
#define OUT_I64(x) OutRole<int64_t>{"out", #x, "i64"}
#define OUT_I32(x) OutRole<int32_t>{"out", #x, "i32"}
#define OUT_BOOL(x) OutRole<int32_t>{"out", #x, "bool"}
#define OUT_TEXT(x) OutRole<char*>{"out", #x, "str"}
#undef MONITOR_LIST
#define MONITOR_LIST(x) Role<CamMonitorInfoList*>{"monitor", #x}
#undef I64S
#define I64S(x) Role<int64_t*>{"i64s", #x}
#undef OUT_U32
#undef OUT_TEXTS
#undef OUT_I64S
#undef OUT_U32S
#undef OUT_RECORDS
#define OUT_U32(x) OutRole<uint32_t>{"out", #x, "u32"}
#define OUT_TEXTS(x) ArrayRole<char*>{"out", #x, "texts"}
#define OUT_I64S(x) ArrayRole<int64_t>{"out", #x, "i64s"}
#define OUT_U32S(x) ArrayRole<uint32_t>{"out", #x, "u32s"}
#undef OUT_I32S
#define OUT_I32S(x) ArrayRole<int32_t>{"out", #x, "i32s"}
#define OUT_RECORDS(X, x) ArrayRole<CAMStr_##X>{"out", #x, "records", &cam_record_desc_##X}
#undef OUT_CELLS
#define OUT_CELLS(x) OutRole<CamLineCell*>{"out", #x, "cells"}
#undef PTR
#define PTR(x) Role<const void*>{"ptr", #x}
#undef OUT_CELLS
#define OUT_CELLS(x) OutRole<CamLineCell*>{"out", #x, "cells"}
#undef I32S
#define I32S(x) Role<int32_t*>{"i32s", #x}
#undef U64
#undef I16
#undef LOGPKG
#define U64(x) Role<uint64_t>{"u64", #x}
#define I16(x) Role<int16_t>{"i16", #x}
#define LOGPKG(x) Role<CamServerLogPkg>{"logpkg", #x}

#endif
