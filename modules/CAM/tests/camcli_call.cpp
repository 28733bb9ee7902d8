// camcli call: command rows run from JSON lines (one call in, one result
// out), and camcli sig: a row's argument roles. The rows are the library's
// command tables plus the test-only rows of cam_interface_frame.def, which
// are compiled here alone.
//
// A call: {"call": NAME, "args": [typed literals in the row's order],
//          "context": "bad" | "disconnected" | {"flags": n, "last": n,
//                                                  "fail_alloc": n}}
// Literals by role: {"i64": n|"unset"} (node, 64-bit), {"i32": n|"unset"},
// {"bool": n|"unset"}, {"str": text|null}, {"strs": [texts]|null|{"repeat":
// text, "count": n}},
// {"u32": n}, {"fields": [ids, "end", "null"]|null},
// {"crit": [[name, value], ...]|null|{"repeat": [name, value], "count": n}},
// {"records": {"type": X, "rows": [{column: value}|null, ...]}|null},
// {"cb": "collect"|"stop:ROW:CODE"|"command:ROW"|null}, {"udata": any|null},
// Contexts also "never connected" (connected 0, SES_ID 0) and "network
// lost" (the flag set); each is put back after the call.
// {"ptr": null|any} (a reserved pointer or selector: any non-null value
// passes an address of camcli's),
// {"i64s": [numbers]|null} (a caller's array of 64-bit values),
// {"out": "i64"|"i32"|"bool"|"str"|null}; and {"out": "u32"|"texts"|"i64s"|
// "u32s"|"records"|null} (an array printed with as many entries as the
// first 32-bit output after it holds, "keep" while untouched).
// The call may also give "rowtype": a record type whose members the rows
// of the callback are printed as (or a list, one type per callback
// argument in order, each callback with its own mode), and a context {"timeout": seconds} (the
// time-out stays for the calls after it).
// {"i32s": [numbers]|null} (a caller's array of 32-bit values).
// {"u64": n|"unset"} (an unsigned 64-bit value), {"i16": n} (a 16-bit
// value), {"logpkg": {"key": text of at most 24 bytes (24: no end in the
// array), "items": [[queue-archive-class node, reserved, queue node, job
// node], ...]|null, "count": n}} (a server log package by value).
// The answer: {"result", "last", "outs" (outputs in order; a text output
// given keeps "keep" until written), "rows" (each row's members that differ
// from the type's zero record, as "COLUMN=value"), "udata" (the user data
// every callback saw: true when it was the one given), "indexes" (the row
// index each callback got), "connected" (the flag after the call), "log" (lines at
// level 100)}. An argument of the wrong kind, or a count that differs from
// the row, is answered {"error": ...} without calling.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <libxml/xmlmemory.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#define CAM_CMD_LINKAGE [[maybe_unused]] static
#include "cam_interface.h"

using json = nlohmann::json;

namespace {

#include "cam_interface_frame.def"
#undef CAM_CMD
#undef CAM_CMD_EARLY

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

Call* current = nullptr;

const json& literal(const json& arg, const char* kind, const char* name)
{
    if (!arg.is_object() || arg.size() != 1 || !arg.contains(kind))
        throw CallError{std::string("argument ") + name + " wants {\"" + kind + "\": ...}, got " +
                        arg.dump()};
    return arg.at(kind);
}

int64_t number(const json& v, int64_t unset, const char* name)
{
    if (v.is_string() && v.get<std::string>() == "unset")
        return unset;
    if (!v.is_number_integer())
        throw CallError{std::string("argument ") + name + ": not a number"};
    return v.get<int64_t>();
}

char* keep_text(Call& k, const json& v)
{
    if (v.is_null())
        return nullptr;
    k.texts.push_back(v.get<std::string>());
    return k.texts.back().data();
}

std::string member_text(const CamRecordDesc* d, const void* record, uint32_t id)
{
    const char* m = static_cast<const char*>(record) + d->offsets[id];
    char b[64];
    switch (d->kinds[id]) {
    case CAM_KIND_STRING: {
        const char* t = *reinterpret_cast<const char* const*>(m);
        return t ? t : "(null)";
    }
    case CAM_KIND_INT64: {
        int64_t v;
        memcpy(&v, m, 8);
        snprintf(b, sizeof b, "%" PRId64, v);
        return b;
    }
    default: {
        int32_t v;
        memcpy(&v, m, 4);
        snprintf(b, sizeof b, "%" PRId32, v);
        return b;
    }
    }
}

bool member_unset(const CamRecordDesc* d, const void* record, uint32_t id)
{
    const char* m = static_cast<const char*>(record) + d->offsets[id];
    const char* z = static_cast<const char*>(d->zero) + d->offsets[id];
    if (d->kinds[id] == CAM_KIND_STRING)
        return *reinterpret_cast<const char* const*>(m) == nullptr;
    return memcmp(m, z, d->kinds[id] == CAM_KIND_INT64 ? 8 : 4) == 0;
}

// Records of type d from {"type", "rows"}: consecutive, one block.
char* make_records(Call& k, const CamRecordDesc* d, const json& v, const char* name,
                   std::vector<void*>* pointers)
{
    if (v.is_null())
        return nullptr;
    if (!v.is_object() || v.value("type", "") != d->name)
        throw CallError{std::string("argument ") + name + " wants records of type " + d->name};
    const json& rows = v.at("rows");
    k.records.emplace_back(std::max<size_t>(1, rows.size()) * d->size);
    char* block = k.records.back().data();
    k.given.push_back({d, block, rows.size()});
    for (size_t r = 0; r < rows.size(); ++r) {
        char* rec = block + r * d->size;
        memcpy(rec, d->zero, d->size);
        if (pointers != nullptr)
            pointers->push_back(rows[r].is_null() ? nullptr : rec);
        if (rows[r].is_null())
            continue;
        for (auto& [column, value] : rows[r].items()) {
            uint32_t id = 0;
            while (id < d->n && column != d->columns[id])
                ++id;
            if (id == d->n)
                throw CallError{std::string("argument ") + name + ": no column " + column};
            char* m = rec + d->offsets[id];
            switch (d->kinds[id]) {
            case CAM_KIND_STRING: {
                char* t = keep_text(k, value);
                memcpy(m, &t, sizeof t);
                break;
            }
            case CAM_KIND_INT64: {
                int64_t n = number(value, CAM_UNSET_LONG, name);
                memcpy(m, &n, 8);
                break;
            }
            case CAM_KIND_INT32: {
                int32_t n = (int32_t)number(value, CAM_UNSET_INT, name);
                memcpy(m, &n, 4);
                break;
            }
            default: {
                int32_t n = (int32_t)number(value, CAM_UNSET_BOOL, name);
                memcpy(m, &n, 4);
                break;
            }
            }
        }
    }
    return block;
}

json members_of(const CamRecordDesc* d, const void* record)
{
    json members = json::array();
    for (uint32_t id = 0; id < d->n; ++id)
        if (!member_unset(d, record, id))
            members.push_back(std::string(d->columns[id]) + "=" + member_text(d, record, id));
    return members;
}

// The callback of the slot-th ROWCB argument of a call: its own mode and
// row type (a "rowtype" list names one type per callback argument).
CamRetCode row_callback_at(size_t slot, CAMModuleContext* c, uint32_t row, void* record,
                           void* userData)
{
    Call& k = *current;
    if (userData != &k.udataTag)
        k.udataSeen = false;
    const Call::Slot& cb = k.slots.at(slot);
    const CamRecordDesc* type = cb.type != nullptr ? cb.type : k.rowType;
    k.rows.push_back(type != nullptr ? members_of(type, record) : json::array());
    k.indexes.push_back(row);
    if (cb.mode == "stop" && row == cb.row)
        return cb.code;
    if (cb.mode == "command" && row == cb.row) {
        // A command on the same context from inside the list.
        CamRetCode rc = CAMTestOutInt(c, nullptr);
        k.rows.push_back({"command=" + std::to_string(rc)});
    }
    return ZEL_CAM_RC_OK;
}

template <size_t N>
CamRetCode row_callback_n(CAMModuleContext* c, uint32_t row, void* record, void* userData)
{
    return row_callback_at(N, c, row, record, userData);
}

const CamListRowCb kRowCallbacks[] = {row_callback_n<0>, row_callback_n<1>, row_callback_n<2>,
                                      row_callback_n<3>, row_callback_n<4>, row_callback_n<5>,
                                      row_callback_n<6>, row_callback_n<7>};

// ---- Roles ------------------------------------------------------------------------

template <class T>
struct Role {
    using type = T;
    const char* kind;
    const char* name;
    const CamRecordDesc* record = nullptr;
};

std::string role_text(const char* kind, const char* name, const CamRecordDesc* d)
{
    return std::string(kind) + (d ? std::string("<") + d->name + ">" : "") + " " + name;
}

int64_t take(Call&, const Role<int64_t>& r, const json& a)
{
    return number(literal(a, r.kind, r.name), CAM_UNSET_LONG, r.name);
}

int32_t take(Call&, const Role<int32_t>& r, const json& a)
{
    const bool b = strcmp(r.kind, "bool") == 0;
    return (int32_t)number(literal(a, r.kind, r.name), b ? CAM_UNSET_BOOL : CAM_UNSET_INT, r.name);
}

uint64_t take(Call&, const Role<uint64_t>& r, const json& a)
{
    const json& v = literal(a, r.kind, r.name);
    if (v.is_string() && v.get<std::string>() == "unset")
        return (uint64_t)CAM_UNSET_LONG;
    if (!v.is_number_integer())
        throw CallError{std::string("argument ") + r.name + ": not a number"};
    return v.is_number_unsigned() ? v.get<uint64_t>() : (uint64_t)v.get<int64_t>();
}

int16_t take(Call&, const Role<int16_t>& r, const json& a)
{
    return (int16_t)number(literal(a, r.kind, r.name), 0, r.name);
}

// A log package by value: its key copied into the 24-byte array (a key of
// 24 bytes fills it without an end), its items kept by the call.
CamServerLogPkg take(Call& k, const Role<CamServerLogPkg>& r, const json& a)
{
    const json& v = literal(a, r.kind, r.name);
    CamServerLogPkg p;
    memset(&p, 0, sizeof p);
    const std::string key = v.value("key", std::string());
    if (key.size() > sizeof p.attachKey)
        throw CallError{std::string("argument ") + r.name + ": a key of at most 24 bytes"};
    memcpy(p.attachKey, key.data(), key.size());
    const json& items = v.value("items", json());
    if (!items.is_null()) {
        k.logItems.emplace_back();
        for (auto& item : items)
            k.logItems.back().push_back({number(item.at(0), CAM_UNSET_LONG, r.name),
                                         number(item.at(1), CAM_UNSET_LONG, r.name),
                                         number(item.at(2), CAM_UNSET_LONG, r.name),
                                         number(item.at(3), CAM_UNSET_LONG, r.name)});
        k.logItems.back().reserve(1);
        p.items = k.logItems.back().data();
    }
    p.count = (int32_t)number(v.value("count", json(0)), 0, r.name);
    return p;
}

uint32_t take(Call&, const Role<uint32_t>& r, const json& a)
{
    return (uint32_t)number(literal(a, r.kind, r.name), 0, r.name);
}

const char* take(Call& k, const Role<const char*>& r, const json& a)
{
    return keep_text(k, literal(a, r.kind, r.name));
}

char** take(Call& k, const Role<char**>& r, const json& a)
{
    const json& v = literal(a, r.kind, r.name);
    if (v.is_null())
        return nullptr;
    k.textArrays.emplace_back();
    if (v.is_object()) {
        // {"repeat": text, "count": n}: n copies of one text.
        char* t = keep_text(k, v.at("repeat"));
        k.textArrays.back().assign(v.at("count").get<size_t>(), t);
    } else {
        for (auto& t : v)
            k.textArrays.back().push_back(keep_text(k, t));
    }
    k.textArrays.back().push_back(nullptr);
    return k.textArrays.back().data();
}

int64_t* take(Call& k, const Role<int64_t*>& r, const json& a)
{
    const json& v = literal(a, r.kind, r.name);
    if (v.is_null())
        return nullptr;
    k.longArrays.emplace_back();
    for (auto& n : v)
        k.longArrays.back().push_back(number(n, CAM_UNSET_LONG, r.name));
    // Never an empty vector's null data: an empty array is still an array.
    k.longArrays.back().reserve(1);
    return k.longArrays.back().data();
}

int32_t* take(Call& k, const Role<int32_t*>& r, const json& a)
{
    const json& v = literal(a, r.kind, r.name);
    if (v.is_null())
        return nullptr;
    k.intArrays.emplace_back();
    for (auto& n : v)
        k.intArrays.back().push_back((int32_t)number(n, CAM_UNSET_INT, r.name));
    k.intArrays.back().reserve(1);
    return k.intArrays.back().data();
}

const uint32_t* take(Call& k, const Role<const uint32_t*>& r, const json& a)
{
    const json& v = literal(a, r.kind, r.name);
    if (v.is_null())
        return nullptr;
    k.lists.emplace_back();
    for (auto& id : v) {
        if (id.is_string())
            k.lists.back().push_back(id.get<std::string>() == "end" ? CAM_FIELD_LIST_END
                                                                   : CAM_FIELD_NULL_PARAM);
        else
            k.lists.back().push_back(id.get<uint32_t>());
    }
    return k.lists.back().data();
}

CAMStrSearchCriteria** take(Call& k, const Role<CAMStrSearchCriteria**>& r, const json& a)
{
    const json& v = literal(a, r.kind, r.name);
    if (v.is_null())
        return nullptr;
    json list = v;
    if (v.is_object()) {
        list = json::array();
        for (int i = 0; i < v.at("count").get<int>(); ++i)
            list.push_back(v.at("repeat"));
    }
    k.criteria.emplace_back(list.size());
    k.criteriaPtrs.emplace_back();
    for (size_t i = 0; i < list.size(); ++i) {
        k.criteria.back()[i] = {keep_text(k, list[i][0]), keep_text(k, list[i][1])};
        k.criteriaPtrs.back().push_back(&k.criteria.back()[i]);
    }
    k.criteriaPtrs.back().push_back(nullptr);
    return k.criteriaPtrs.back().data();
}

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

CamListRowCb take(Call& k, const Role<CamListRowCb>& r, const json& a)
{
    const json& v = literal(a, r.kind, r.name);
    const size_t slot = k.callbacks++;
    if (slot >= std::size(kRowCallbacks))
        throw CallError{"too many callbacks"};
    if (v.is_null())
        return nullptr;
    std::string mode = v.get<std::string>();
    k.slots.resize(slot + 1);
    Call::Slot& cb = k.slots[slot];
    if (slot < k.rowTypes.size())
        cb.type = k.rowTypes[slot];
    cb.mode = mode.substr(0, mode.find(':'));
    if (cb.mode == "stop") {
        if (sscanf(mode.c_str(), "stop:%u:%d", &cb.row, reinterpret_cast<int*>(&cb.code)) != 2)
            throw CallError{"cb stop:ROW:CODE"};
    } else if (cb.mode == "command") {
        if (sscanf(mode.c_str(), "command:%u", &cb.row) != 1)
            throw CallError{"cb command:ROW"};
    } else if (cb.mode != "collect") {
        throw CallError{"cb " + mode};
    }
    return kRowCallbacks[slot];
}

// {"monitor": null | [info types]}: a list made with the monitor
// functions, items created for the types given (an empty list for []).
CamMonitorInfoList* take(Call& k, const Role<CamMonitorInfoList*>& r, const json& a)
{
    const json& v = literal(a, r.kind, r.name);
    if (v.is_null())
        return nullptr;
    if (CAMCreateMonitorInfoList(k.real, &k.monitor, 2, 3) != 0)
        throw CallError{"cannot create a monitor list"};
    for (auto& t : v) {
        VelnorCAMMonitorInfo* item = nullptr;
        if (CAMCreateMonitorInfo(k.real, &item, t.get<int32_t>()) != 0 ||
            CAMAddMonitorInfoList(k.real, k.monitor, item) != 0)
            throw CallError{"cannot add monitor type " + t.dump()};
    }
    return k.monitor;
}

// The items as [type, kind, value]: a text (null before it is filled) or
// the number its kind holds.
json monitor_items(const CamMonitorInfoList* list)
{
    json items = json::array();
    for (uint32_t i = 0; list != nullptr && i < list->count; ++i) {
        const VelnorCAMMonitorInfo* m = list->items[i];
        json v;
        if (m->kind == 0)
            v = m->value.text ? json(m->value.text) : json(nullptr);
        else if (m->kind == 2 || m->kind == 4)
            v = m->value.i64;
        else
            v = m->value.i32;
        items.push_back({m->infoType, m->kind, v});
    }
    return items;
}

void* take(Call& k, const Role<void*>& r, const json& a)
{
    return literal(a, r.kind, r.name).is_null() ? nullptr : &k.udataTag;
}

// A reserved pointer or a selector: null, or an address of the call's.
const void* take(Call& k, const Role<const void*>& r, const json& a)
{
    return literal(a, r.kind, r.name).is_null() ? nullptr : &k.udataTag;
}

template <class T>
T* out_slot(Call& k, const Role<T*>& r, const json& a, const char* want, T initial)
{
    const json& v = literal(a, r.kind, r.name);
    if (v.is_null()) {
        k.readOuts.push_back([&k] { k.outs.push_back(nullptr); });
        return nullptr;
    }
    if (v != want)
        throw CallError{std::string("argument ") + r.name + " wants {\"out\": \"" + want + "\"}"};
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
// first 32-bit output after it holds, each printed by `entry`.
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
    const json& v = literal(a, r.kind, r.name);
    if (v.is_null()) {
        k.readOuts.push_back([&k] { k.outs.push_back(nullptr); });
        return nullptr;
    }
    if (v != r.want)
        throw CallError{std::string("argument ") + r.name + " wants {\"out\": \"" + r.want + "\"}"};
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
        const int64_t n = after < k.counts.size() ? k.counts[after]() : -1;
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

// ---- Line outputs -------------------------------------------------------------------

// A line cell as [name, type, value]: the text of a string, the number of an
// int, long or boolean, the value of a double, "table" for a table, null for
// a null type or a missing cell.
json cell_json(const CamLineCell& cell)
{
    json v;
    if (cell.value != nullptr) {
        switch (cell.type) {
        case CAM_TYPE_STRING: v = static_cast<const char*>(cell.value); break;
        case CAM_TYPE_INT:
        case CAM_TYPE_BOOLEAN: v = *static_cast<const int32_t*>(cell.value); break;
        case CAM_TYPE_LONG: v = *static_cast<const int64_t*>(cell.value); break;
        case CAM_TYPE_DOUBLE: v = *static_cast<const double*>(cell.value); break;
        case CAM_TYPE_ARRAY: v = "table"; break;
        default: break;
        }
    }
    return {cell.name != nullptr ? json(cell.name) : json(nullptr), cell.type, v};
}

// {"out": "cells"}: a line's cell array, printed as its cells with the count
// of the output after it (null when none was handed out, "keep" untouched).
CamLineCell** take(Call& k, const OutRole<CamLineCell*>& r, const json& a)
{
    static CamLineCell keep[1] = {};
    const json& v = literal(a, r.kind, r.name);
    if (v.is_null()) {
        k.readOuts.push_back([&k] { k.outs.push_back(nullptr); });
        return nullptr;
    }
    if (v != r.want)
        throw CallError{std::string("argument ") + r.name + " wants {\"out\": \"" + r.want + "\"}"};
    auto slot = std::make_shared<CamLineCell*>(keep);
    k.readOuts.push_back([&k, slot] {
        const size_t at = k.outs.size();
        k.outs.push_back(nullptr);
        k.fixOuts.push_back([&k, slot, at] {
            const CamLineCell* cells = *slot;
            if (cells == keep) {
                k.outs[at] = "keep";
                return;
            }
            if (cells == nullptr)
                return;
            int64_t n = at + 1 < k.outs.size() && k.outs[at + 1].is_number_integer()
                            ? k.outs[at + 1].get<int64_t>()
                            : 0;
            json list = json::array();
            for (int64_t i = 0; i < n; ++i)
                list.push_back(cell_json(cells[i]));
            k.outs[at] = list;
        });
    });
    return slot.get();
}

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

[[maybe_unused]] json nominal(int) { return json::array(); }
template <class... R>
json nominal(int, const R&... roles)
{
    return json::array({nominal_of(roles)...});
}

// A row's entry; the roles arrive expanded, each after a comma.
#define CAMCLI_ENTRY(NAME, ...)                                                               \
    {#NAME, [](Call& k, const json& a) { return invoke(k, a, NAME __VA_ARGS__); },           \
     [] { return signature(0 __VA_ARGS__); }, [] { return nominal(0 __VA_ARGS__); }},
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

[[maybe_unused]] std::vector<std::string> signature(int) { return {}; }
template <class... R>
std::vector<std::string> signature(int, const R&... roles)
{
    return {describe(roles)...};
}

const Row kRawRows[] = {
#include "cam_interface_monitor.def"
#include "cam_interface_jobs.def"
#include "cam_interface_browse.def"
#include "cam_interface_library_actions.def"
#include "cam_interface_create.def"
#include "cam_interface_create_rows.def"
#include "cam_interface_delete_dup.def"
#include "cam_interface_library_queries.def"
#include "cam_interface_archives.def"
#include "cam_interface_hosts.def"
#include "cam_interface_capacity.def"
#include "cam_interface_database.def"
#include "cam_interface_media_drives.def"
#include "cam_interface_objects.def"
#include "cam_interface_queues.def"
#include "cam_interface_tasks.def"
#include "cam_interface_storage.def"
#include "cam_interface_accounts.def"
#include "cam_interface_servers.def"
#include "cam_interface_stats.def"
#include "cam_interface_frame.def"
#include "cam_interface_lists.def"
#include "cam_interface_search.def"
#include "cam_interface_settings.def"
#include "cam_interface_updates.def"
#include "cam_interface_directory.def"
};
#undef CAM_CMD
#undef CAM_CMD_EARLY

// The rows, each with its nominal arguments (a CAM_NOMINAL entry folded
// into its row).
const std::vector<Row>& all_rows()
{
    static const std::vector<Row> rows = [] {
        std::vector<Row> out;
        for (const Row& r : kRawRows)
            if (r.call != nullptr)
                out.push_back(r);
        for (const Row& r : kRawRows)
            if (r.call == nullptr)
                for (Row& o : out)
                    if (strcmp(o.name, r.name) == 0)
                        o.nominalArgs = r.nominalArgs;
        return out;
    }();
    return rows;
}

json nominal_args(const Row& r)
{
    return r.nominalArgs != nullptr ? json::parse(r.nominalArgs) : r.nominal();
}

// The row type of a list row, for printing its members: the test-only
// rows' own; a library row's rows print no members unless the call names
// the type ("rowtype"), as its row buffer may be smaller than any guess.
const CamRecordDesc* list_type(const std::string& row)
{
    if (row == "CAMTestQueue")
        return &cam_record_desc_Queue;
    return row.rfind("CAMTest", 0) == 0 ? &cam_record_desc_Archive : nullptr;
}

std::vector<std::string>* logLines = nullptr;

// Fault injection ({"fail_alloc": n}): the session's allocator and
// libxml2's fail from their n-th call on (one count for both) while the
// call runs; the blocks come from the same allocator either way. Each block
// of the per-request pool then takes an allocation of its own, so that
// every cell copy can be the one that fails.
struct FailingAlloc {
    int64_t calls = 0;
    int64_t failFrom = 0; // 0: none fails
    CamMallocCb sessionMalloc = nullptr;
    CamReallocCb sessionRealloc = nullptr;
    xmlFreeFunc xmlFree = nullptr;
    xmlMallocFunc xmlMalloc = nullptr;
    xmlReallocFunc xmlRealloc = nullptr;
    xmlStrdupFunc xmlStrdup = nullptr;
    bool fails() { return failFrom > 0 && ++calls >= failFrom; }
} failing;

void* failing_malloc(size_t n) { return failing.fails() ? nullptr : failing.sessionMalloc(n); }
void* failing_realloc(void* p, size_t n)
{
    return failing.fails() ? nullptr : failing.sessionRealloc(p, n);
}
void* failing_xml_malloc(size_t n) { return failing.fails() ? nullptr : failing.xmlMalloc(n); }
void* failing_xml_realloc(void* p, size_t n)
{
    return failing.fails() ? nullptr : failing.xmlRealloc(p, n);
}
char* failing_xml_strdup(const char* t) { return failing.fails() ? nullptr : failing.xmlStrdup(t); }

void start_failing(CamSession* s, int64_t from)
{
    failing.calls = 0;
    failing.failFrom = from;
    failing.sessionMalloc = s->mallocCb;
    failing.sessionRealloc = s->reallocCb;
    s->mallocCb = failing_malloc;
    s->reallocCb = failing_realloc;
    s->poolBlockEach = 1;
    xmlMemGet(&failing.xmlFree, &failing.xmlMalloc, &failing.xmlRealloc, &failing.xmlStrdup);
    xmlMemSetup(failing.xmlFree, failing_xml_malloc, failing_xml_realloc, failing_xml_strdup);
}

void stop_failing(CamSession* s)
{
    if (failing.failFrom == 0)
        return;
    s->mallocCb = failing.sessionMalloc;
    s->reallocCb = failing.sessionRealloc;
    s->poolBlockEach = 0;
    xmlMemSetup(failing.xmlFree, failing.xmlMalloc, failing.xmlRealloc, failing.xmlStrdup);
    failing.failFrom = 0;
}

int32_t collect_log(void*, const char*, int32_t, CamLogSeverity, const char* text)
{
    if (logLines != nullptr) {
        std::string t = text;
        while (!t.empty() && (t.back() == '\n' || t.back() == ' '))
            t.pop_back();
        logLines->push_back(t);
    }
    return 0;
}

const Row* find_row(const std::string& name)
{
    for (const Row& r : all_rows())
        if (name == r.name)
            return &r;
    return nullptr;
}

// Standard output taken into a file while a call runs (context
// {"stdout": true}); the text written is the answer's "stdout".
class StdoutCapture {
public:
    explicit StdoutCapture(bool on)
    {
        if (!on)
            return;
        std::cout.flush();
        fflush(stdout);
        file_ = tmpfile();
        const int saved = file_ != nullptr ? dup(1) : -1;
        if (saved < 0 || dup2(fileno(file_), 1) < 0) {
            if (saved >= 0)
                close(saved);
            if (file_ != nullptr)
                fclose(file_);
            throw CallError{"cannot capture standard output"};
        }
        saved_ = saved;
    }
    ~StdoutCapture() { text(); }
    std::string text()
    {
        std::string t;
        if (saved_ < 0)
            return t;
        fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        saved_ = -1;
        rewind(file_);
        char b[4096];
        size_t n;
        while ((n = fread(b, 1, sizeof b, file_)) > 0)
            t.append(b, n);
        fclose(file_);
        file_ = nullptr;
        return t;
    }

private:
    FILE* file_ = nullptr;
    int saved_ = -1;
};

json run_one(CAMModuleContext* c, const json& q)
{
    const Row* row = find_row(q.value("call", ""));
    if (row == nullptr)
        return {{"error", "no row " + q.value("call", std::string())}};
    Call k;
    current = &k;
    k.context = c;
    k.real = c;
    k.rowType = list_type(row->name);
    if (q.contains("rowtype") && q["rowtype"].is_array()) {
        // One type per callback argument, in order (null: no members).
        for (auto& t : q["rowtype"]) {
            const CamRecordDesc* d = t.is_null() ? nullptr : cam_record_find(t.get<std::string>().c_str());
            if (d == nullptr && !t.is_null())
                return {{"error", "no record type " + t.dump()}};
            k.rowTypes.push_back(d);
        }
        k.rowType = nullptr;
    } else if (q.contains("rowtype")) {
        k.rowType = cam_record_find(q["rowtype"].get<std::string>().c_str());
        if (k.rowType == nullptr)
            return {{"error", "no record type " + q["rowtype"].dump()}};
    }
    std::vector<std::string> log;
    logLines = &log;
    CamSession* s = c->session;
    const uint32_t flags = s->capacities;
    json ctx = q.value("context", json());
    if (ctx.is_object()) {
        if (ctx.contains("flags"))
            CamSetCapacities(c, ctx["flags"].get<uint32_t>());
        if (ctx.contains("timeout"))
            CamSetTimeOut(c, ctx["timeout"].get<uint32_t>());
        if (ctx.contains("last"))
            cam_set_last(s, (CamRetCode)ctx["last"].get<int32_t>());
        if (ctx.contains("fail_alloc"))
            start_failing(s, ctx["fail_alloc"].get<int64_t>());
    } else if (ctx == "bad") {
        k.context = nullptr;
    } else if (ctx == "disconnected") {
        c->connected = 0;
    } else if (ctx == "never connected") {
        c->connected = 0;
        c->SES_ID = 0;
    } else if (ctx == "network lost") {
        CamSetNetowrkLost(c, 1);
    }
    json answer;
    try {
        StdoutCapture capture(ctx.is_object() && ctx.value("stdout", false));
        CamRetCode rc = row->call(k, q.value("args", json::array()));
        stop_failing(s);
        const std::string written = capture.text();
        stop_failing(s);
        for (auto& read : k.readOuts)
            read();
        for (auto& fix : k.fixOuts)
            fix();
        uint32_t server = 0;
        json records = json::array();
        for (auto& g : k.given)
            for (size_t r = 0; r < g.count; ++r)
                records.push_back(members_of(g.type, g.block + r * g.type->size));
        answer = {{"result", rc}, {"last", CamGetLastError(c, &server)}, {"outs", k.outs},
                  {"rows", k.rows}, {"records", records}, {"udata", k.udataSeen}, {"log", log},
                  {"monitor", monitor_items(k.monitor)}, {"indexes", k.indexes},
                  {"connected", c->connected}, {"stdout", written}};
    } catch (const CallError& e) {
        stop_failing(s);
        answer = {{"error", e.what}};
    } catch (const json::exception& e) {
        stop_failing(s);
        answer = {{"error", std::string("bad literal: ") + e.what()}};
    }
    if (k.monitor != nullptr)
        CAMReleaseMonitorInfoList(c, &k.monitor);
    c->connected = 1;
    c->SES_ID = 4242;
    c->networkLost = 0;
    s->capacities = flags;
    logLines = nullptr;
    current = nullptr;
    return answer;
}

} // namespace

// One JSON line in, one out, until the end of the input.
int camcli_call(CAMModuleContext* c)
{
    CamSetLogCb(c, collect_log, nullptr);
    CamSetLogLevel(c, 100);
    std::string line;
    int status = 0;
    while (std::getline(std::cin, line)) {
        if (line.empty())
            continue;
        json answer;
        try {
            answer = run_one(c, json::parse(line));
        } catch (const json::exception& e) {
            answer = {{"error", std::string("bad call: ") + e.what()}};
        }
        if (answer.contains("error"))
            status = 2;
        std::cout << answer.dump() << std::endl;
    }
    return status;
}

// Every row once with nominal arguments: one answer a line, with the row's
// name and arguments.
int camcli_smoke(CAMModuleContext* c)
{
    CamSetLogCb(c, collect_log, nullptr);
    CamSetLogLevel(c, 100);
    int status = 0;
    for (const Row& r : all_rows()) {
        json q = {{"call", r.name}, {"args", nominal_args(r)}};
        json answer = run_one(c, q);
        answer["call"] = r.name;
        answer["args"] = q["args"];
        if (answer.contains("error"))
            status = 2;
        std::cout << answer.dump() << std::endl;
    }
    return status;
}

// The number of rows, and one row run with nominal arguments, its answer
// dropped (the commands fuzz target).
size_t camcli_row_count() { return all_rows().size(); }

void camcli_run_nominal(CAMModuleContext* c, size_t index)
{
    const Row& r = all_rows()[index % camcli_row_count()];
    run_one(c, {{"call", r.name}, {"args", nominal_args(r)}});
}

// The roles of a row, or of every row with "all".
int camcli_sig(const std::string& name)
{
    int found = 0;
    for (const Row& r : all_rows()) {
        if (name != "all" && name != r.name)
            continue;
        ++found;
        std::string line = std::string(r.name) + "(";
        auto roles = r.sig();
        for (size_t i = 0; i < roles.size(); ++i)
            line += (i ? ", " : "") + roles[i];
        std::cout << line << ")" << std::endl;
    }
    if (found == 0) {
        std::cerr << "camcli: no row " << name << std::endl;
        return 2;
    }
    return 0;
}

namespace {

// A checksum of a record: text lengths and numbers summed; with setOnly,
// the members a reply left unset are left out.
int64_t record_sum(const CamRecordDesc* d, const void* record, bool setOnly = false)
{
    int64_t sum = 0;
    for (uint32_t id = 0; id < d->n; ++id) {
        if (setOnly && member_unset(d, record, id))
            continue;
        const char* m = static_cast<const char*>(record) + d->offsets[id];
        if (d->kinds[id] == CAM_KIND_STRING) {
            const char* t = *reinterpret_cast<const char* const*>(m);
            sum += t ? (int64_t)strlen(t) : 0;
        } else if (d->kinds[id] == CAM_KIND_INT64) {
            int64_t v;
            memcpy(&v, m, 8);
            sum += v;
        } else {
            int32_t v;
            memcpy(&v, m, 4);
            sum += v;
        }
    }
    return sum;
}

CamRetCode sum_row(CAMModuleContext*, uint32_t, void* record, void* userData)
{
    *static_cast<int64_t*>(userData) += record_sum(&cam_record_desc_Queue, record);
    return ZEL_CAM_RC_OK;
}

} // namespace

// Rounds of the Queue row: a record of every member, the full column list
// and 20 criteria out; every row of the reply read and summed.
int camcli_queue_bench(CAMModuleContext* c, int rounds)
{
    const CamRecordDesc* d = &cam_record_desc_Queue;
    std::vector<char> block(d->size);
    memcpy(block.data(), d->zero, d->size);
    std::deque<std::string> texts;
    for (uint32_t id = 0; id < d->n; ++id) {
        char* m = block.data() + d->offsets[id];
        if (d->kinds[id] == CAM_KIND_STRING) {
            texts.push_back(std::string(d->columns[id]) + " & <" + std::to_string(id) + ">");
            char* t = texts.back().data();
            memcpy(m, &t, sizeof t);
        } else if (d->kinds[id] == CAM_KIND_INT64) {
            int64_t v = 6000000000LL + id;
            memcpy(m, &v, 8);
        } else {
            int32_t v = d->kinds[id] == CAM_KIND_BOOL32 ? (int32_t)(id % 2) : (int32_t)id * 3;
            memcpy(m, &v, 4);
        }
    }
    std::vector<CAMStrSearchCriteria> crit(20);
    std::vector<CAMStrSearchCriteria*> critPtrs;
    for (uint32_t i = 0; i < 20; ++i) {
        texts.push_back(std::to_string(i * 7));
        crit[i] = {d->columns[i], texts.back().c_str()};
        critPtrs.push_back(&crit[i]);
    }
    critPtrs.push_back(nullptr);
    int64_t sum = 0;
    for (int r = 0; r < rounds; ++r) {
        CamRetCode rc = CAMTestQueue(c, reinterpret_cast<CAMStr_Queue*>(block.data()), nullptr,
                                     critPtrs.data(), sum_row, &sum);
        if (rc != ZEL_CAM_RC_OK) {
            fprintf(stderr, "camcli: queue bench: %d\n", rc);
            return rc;
        }
    }
    printf("rounds=%d checksum=%lld\n", rounds, (long long)sum);
    return 0;
}

// A record's checksum for the benches of other sources.
int64_t camcli_record_sum(const CamRecordDesc* d, const void* record)
{
    return record_sum(d, record);
}

namespace {

// Members of the container bench's records: texts (one in ten holding
// "&"), 64-bit and 32-bit numbers, booleans, by position.
void fill_member(const CamRecordDesc* d, char* record, uint32_t id, uint32_t row,
                 std::deque<std::string>& texts)
{
    char* m = record + d->offsets[id];
    const uint32_t k = row * d->n + id;
    if (d->kinds[id] == CAM_KIND_STRING) {
        texts.push_back(std::string(d->columns[id]) + (k % 10 == 0 ? " & " : " ") + std::to_string(row));
        char* t = texts.back().data();
        memcpy(m, &t, sizeof t);
    } else if (d->kinds[id] == CAM_KIND_INT64) {
        int64_t v = (id == 0 && d == &cam_record_desc_FsNasAccess) ? (int64_t)row : 6000000000LL + k;
        memcpy(m, &v, 8);
    } else {
        int32_t v = d->kinds[id] == CAM_KIND_BOOL32 ? (int32_t)(k % 2) : (int32_t)k * 3;
        memcpy(m, &v, 4);
    }
}

} // namespace

// Rounds of CAMCreateStorageManagerCont: a record of every member and 200
// access rows of the 12 columns; the node read back each time and summed.
int camcli_smc_bench(CAMModuleContext* c, int rounds)
{
    const CamRecordDesc* d = &cam_record_desc_StorageManagerCont;
    const CamRecordDesc* a = &cam_record_desc_FsNasAccess;
    std::deque<std::string> texts;
    std::vector<char> record(d->size);
    for (uint32_t id = 0; id < d->n; ++id)
        fill_member(d, record.data(), id, 0, texts);
    const uint32_t lines = 200;
    std::vector<char> rows((size_t)lines * a->size);
    std::vector<CAMStr_FsNasAccess*> ptrs;
    for (uint32_t r = 0; r < lines; ++r) {
        char* row = rows.data() + (size_t)r * a->size;
        for (uint32_t id = 0; id < a->n; ++id)
            fill_member(a, row, id, r, texts);
        ptrs.push_back(reinterpret_cast<CAMStr_FsNasAccess*>(row));
    }
    auto* rec = reinterpret_cast<CAMStr_StorageManagerCont*>(record.data());
    int64_t sum = 0;
    for (int i = 0; i < rounds; ++i) {
        CamRetCode rc = CAMCreateStorageManagerCont(c, CAMAllStorageManagerContField, rec, ptrs.data(),
                                                    lines, nullptr);
        if (rc != ZEL_CAM_RC_OK) {
            fprintf(stderr, "camcli: container bench: %d\n", rc);
            return rc;
        }
        sum += rec->SMC_NODE;
    }
    printf("rounds=%d checksum=%lld\n", rounds, (long long)sum);
    return 0;
}

namespace {

CamRetCode sum_sma_row(CAMModuleContext*, uint32_t, void* record, void* userData)
{
    *static_cast<int64_t*>(userData) += record_sum(&cam_record_desc_SMAInfo, record, true);
    return ZEL_CAM_RC_OK;
}

CamRetCode sum_session_row(CAMModuleContext*, uint32_t, void* record, void* userData)
{
    *static_cast<int64_t*>(userData) += record_sum(&cam_record_desc_SESSION, record, true);
    return ZEL_CAM_RC_OK;
}

} // namespace

// Rounds of one storage manager by key: four field ids out; the record and
// its host rows read, each summed.
int camcli_storage_bench(CAMModuleContext* c, int rounds)
{
    static const uint32_t fields[] = {17, 0, 9, 14, CAM_FIELD_LIST_END};
    int64_t sum = 0;
    for (int r = 0; r < rounds; ++r) {
        CAMStr_StorageManager sm;
        CamRetCode rc = CAMGetStorageManagerInfo(c, "SM_NODE", "8", fields, &sm, sum_sma_row, &sum);
        if (rc != ZEL_CAM_RC_OK) {
            fprintf(stderr, "camcli: storage bench: %d\n", rc);
            return rc;
        }
        sum += record_sum(&cam_record_desc_StorageManager, &sm, true);
    }
    printf("rounds=%d checksum=%lld\n", rounds, (long long)sum);
    return 0;
}

// Rounds of the session list of one instance, every row summed.
int camcli_sessions_bench(CAMModuleContext* c, int rounds)
{
    int64_t sum = 0;
    for (int r = 0; r < rounds; ++r) {
        CamRetCode rc = CAMGetSESSIONList(c, 9, sum_session_row, nullptr, &sum);
        if (rc != ZEL_CAM_RC_OK) {
            fprintf(stderr, "camcli: sessions bench: %d\n", rc);
            return rc;
        }
    }
    printf("rounds=%d checksum=%lld\n", rounds, (long long)sum);
    return 0;
}

namespace {

CamRetCode sum_object_row(CAMModuleContext*, uint32_t, void* record, void* userData)
{
    *static_cast<int64_t*>(userData) += record_sum(&cam_record_desc_Object, record, true);
    return ZEL_CAM_RC_OK;
}

} // namespace

// Rounds of the object listing: the 22-column field list and three
// criteria out; every row read into a record, handed to a callback and
// summed.
int camcli_ls_bench(CAMModuleContext* c, int rounds)
{
    uint32_t fields[23];
    for (uint32_t id = 0; id < 22; ++id)
        fields[id] = id;
    fields[22] = CAM_FIELD_LIST_END;
    CAMStrSearchCriteria a{"O_TYPE", "1"}, b{">_I_OS_SIZE", "0"}, d{"A_NODE", "7"};
    CAMStrSearchCriteria* criteria[] = {&a, &b, &d, nullptr};
    int64_t sum = 0;
    for (int r = 0; r < rounds; ++r) {
        CamRetCode rc = CAM_GetArchiveObjectList(c, 100, fields, criteria, CAM_UNSET_BOOL,
                                                 sum_object_row, &sum);
        if (rc != ZEL_CAM_RC_OK) {
            fprintf(stderr, "camcli: ls bench: %d\n", rc);
            return rc;
        }
    }
    printf("rounds=%d checksum=%lld\n", rounds, (long long)sum);
    return 0;
}
