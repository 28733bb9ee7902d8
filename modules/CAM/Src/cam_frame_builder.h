/*
 * The frame builder: the steps a command is made of, as typed values that
 * the command rows (cam_interface.h) put in a straight line. Internal, C++.
 *
 *   cam::frame::Frame f(context);           prologue (58, 43, release, SES_ID)
 *   if (f.refused({fl == nullptr})) ...     13, the pending request dropped
 *   if (!f.send(Long{"node", n}, ...)) ...  parameters in order
 *   if (!f.exec(Method{"m", false})) ...    CAMExecCommand (or one hour)
 *   return f.finish(List{...});             the result shape
 *
 * Each parameter step knows its wire type; a value of another type does
 * not compile (a node where a text goes, a record of another type). A step
 * whose failure ends the command (by default the record, column-list,
 * record-table and criteria steps; Checked<> makes a scalar or plain-array
 * step one, Unchecked<> makes a writer one the command passes over) drops
 * the request begun, so nothing of it goes out with the next command.
 * A step refusing its argument (search criteria whose names cannot be
 * sent, too many of them) ends the command with 13 under any mark: the
 * caller's error is never passed over.
 */
#ifndef ZEL_CAM_FRAME_BUILDER_H
#define ZEL_CAM_FRAME_BUILDER_H

#include <cstring>
#include <initializer_list>
#include <tuple>
#include <utility>

#include "cam_frame.h"
#include "cam_struct.h"

namespace cam::frame {

// ---- Parameter steps ------------------------------------------------------------

struct Int {
    const char* name;
    int32_t value;
    static constexpr bool stops = false;
    bool zero() const { return value == 0; }
    CamRetCode add(CAMModuleContext* c) const { return cam_add_int_parameter(c->session, value, name); }
};

struct Long {
    const char* name;
    int64_t value;
    static constexpr bool stops = false;
    bool zero() const { return value == 0; }
    CamRetCode add(CAMModuleContext* c) const { return cam_add_long_parameter(c->session, value, name); }
};

// An unsigned 64-bit value, typed xsd:long and written as its unsigned
// decimal text (2^64 - 1 goes as "18446744073709551615"); the unset 64-bit
// value (0x8000000000000001) goes nil.
struct U64 {
    const char* name;
    uint64_t value;
    static constexpr bool stops = false;
    bool zero() const { return value == 0; }
    CamRetCode add(CAMModuleContext* c) const { return cam_add_u64_parameter(c->session, value, name); }
};

struct Bool {
    const char* name;
    int32_t value;
    static constexpr bool stops = false;
    bool zero() const { return value == 0; }
    CamRetCode add(CAMModuleContext* c) const
    {
        return cam_add_boolean_parameter(c->session, value, name);
    }
};

struct Str {
    const char* name;
    const char* value;
    static constexpr bool stops = false;
    bool zero() const { return value == nullptr || *value == '\0'; }
    CamRetCode add(CAMModuleContext* c) const
    {
        return cam_add_string_parameter(c->session, value, name);
    }
};

struct Strs {
    const char* name;
    char* const* values;
    uint32_t count;
    static constexpr bool stops = false;
    CamRetCode add(CAMModuleContext* c) const
    {
        return cam_add_string_array_parameter(c->session, values, count, name);
    }
};

struct Ints {
    const char* name;
    const int32_t* values;
    uint32_t count;
    static constexpr bool stops = false;
    CamRetCode add(CAMModuleContext* c) const
    {
        return cam_add_int_array_parameter(c->session, values, (int32_t)count, name);
    }
};

struct Longs {
    const char* name;
    const int64_t* values;
    uint32_t count;
    static constexpr bool stops = false;
    CamRetCode add(CAMModuleContext* c) const
    {
        return cam_add_long_array_parameter(c->session, values, (int32_t)count, name);
    }
};

// A nil string under a name.
struct Nil {
    const char* name;
    static constexpr bool stops = false;
    CamRetCode add(CAMModuleContext* c) const
    {
        return cam_add_string_parameter(c->session, nullptr, name);
    }
};

// A constant array of texts (the values of a row, never the caller's).
template <class... T>
struct ConstStrs {
    const char* name;
    std::tuple<T...> values;
    static constexpr bool stops = false;
    CamRetCode add(CAMModuleContext* c) const
    {
        char* texts[sizeof...(T)];
        uint32_t i = 0;
        std::apply([&](auto... v) { ((texts[i++] = const_cast<char*>(v)), ...); }, values);
        return cam_add_string_array_parameter(c->session, texts, sizeof...(T), name);
    }
};

template <class... T>
ConstStrs<T...> const_strs(const char* name, T... values)
{
    return ConstStrs<T...>{name, {values...}};
}

// The search criteria as one table (a null array: the nil
// "searchCriteriaList"). Refused criteria (13) end the command even under
// Unchecked<>; a memory or document failure is passed over there.
struct Criteria {
    CAMStrSearchCriteria* const* values;
    static constexpr bool stops = true;
    static bool refusal(CamRetCode rc) { return rc == ZEL_CAM_RC_ERR_PARAM; }
    CamRetCode add(CAMModuleContext* c) const { return cam_add_search_criteria(c, values, UINT32_MAX); }
};

// A refusal placed among the parameters: when it holds, the command ends
// as a refusal of its arguments (13, the request begun dropped, nothing
// logged, the last code as the command found it).
struct Refuse {
    bool on;
};

// Whether a step's failure with this code is the caller's error, which
// ends the command under any mark.
template <class S>
constexpr bool has_refusal = requires(CamRetCode rc) { S::refusal(rc); };
template <class S>
bool refusal_of(CamRetCode rc)
{
    if constexpr (has_refusal<S>)
        return S::refusal(rc);
    else
        return false;
}

struct ColumnList {
    const CamRecordDesc* type;
    const uint32_t* fields;
    static constexpr bool stops = true;
    CamRetCode add(CAMModuleContext* c) const { return cam_struct_add_column_list(type, c, fields); }
};

struct Record {
    const CamRecordDesc* type;
    const uint32_t* fields;
    const void* record;
    static constexpr bool stops = true;
    CamRetCode add(CAMModuleContext* c) const
    {
        return cam_struct_add_record(type, c, fields, record);
    }
};

struct RecordTable {
    const CamRecordDesc* type;
    const uint32_t* fields;
    const void* records;
    int32_t pointers;
    uint32_t count;
    const uint32_t* accepted;
    static constexpr bool stops = true;
    // An id the command does not take is the caller's error: a refusal,
    // the last code as the command found it.
    static bool refusal(CamRetCode rc) { return rc == ZEL_CAM_RC_ERR_PARAM; }
    CamRetCode add(CAMModuleContext* c) const
    {
        return cam_add_record_table(c, type, fields, records, pointers, count, accepted);
    }
};

// Marks.
template <class S>
struct Checked {
    S step;
    static constexpr bool stops = true;
    CamRetCode add(CAMModuleContext* c) const { return step.add(c); }
};

template <class S>
struct Unchecked {
    S step;
    static constexpr bool stops = false;
    static bool refusal(CamRetCode rc) { return refusal_of<S>(rc); }
    CamRetCode add(CAMModuleContext* c) const { return step.add(c); }
};

// Sent only when the condition holds (nothing otherwise).
template <class S>
struct When {
    bool on;
    S step;
    static constexpr bool stops = S::stops;
    static bool refusal(CamRetCode rc) { return refusal_of<S>(rc); }
    CamRetCode add(CAMModuleContext* c) const { return on ? step.add(c) : ZEL_CAM_RC_OK; }
};

// 0 or "" sent as a nil string under the step's name.
template <class S>
struct NilWhenZero {
    S step;
    static constexpr bool stops = S::stops;
    CamRetCode add(CAMModuleContext* c) const
    {
        return step.zero() ? Nil{step.name}.add(c) : step.add(c);
    }
};

template <class S>
Checked<S> checked(const S& s) { return Checked<S>{s}; }
template <class S>
Unchecked<S> unchecked(const S& s) { return Unchecked<S>{s}; }
template <class S>
When<S> only_when(bool on, const S& s) { return When<S>{on, s}; }
template <class S>
NilWhenZero<S> nil_when_zero(const S& s) { return NilWhenZero<S>{s}; }

// A record of the given type only: a record of another type does not
// compile.
template <class T>
const void* record_of(const T* record)
{
    return record;
}

template <class T>
void* record_mut(T* record)
{
    return record;
}

template <class T>
const void* records_of(const T* records)
{
    return records;
}

template <class T>
const void* record_ptrs_of(T* const* records)
{
    return records;
}

// ---- Steps added for the creation commands -------------------------------------

// A string array, or a nil string under its name when the array is null.
struct StrsOrNil {
    const char* name;
    char* const* values;
    uint32_t count;
    static constexpr bool stops = false;
    CamRetCode add(CAMModuleContext* c) const
    {
        return values != nullptr ? Strs{name, values, count}.add(c) : Nil{name}.add(c);
    }
};

// A refusal among the parameters with a code of its own: the request
// begun dropped, nothing logged, the last code as the command found it.
struct RefuseCode {
    bool on;
    CamRetCode code;
};

// The step when the condition holds, else a nil string under the name; a
// nil that cannot be added is passed over.
template <class S>
struct OrNil {
    bool on;
    const char* name;
    S step;
    static constexpr bool stops = S::stops;
    static bool refusal(CamRetCode rc) { return refusal_of<S>(rc); }
    CamRetCode add(CAMModuleContext* c) const
    {
        if (on)
            return step.add(c);
        Nil{name}.add(c);
        return ZEL_CAM_RC_OK;
    }
};

template <class S>
OrNil<S> or_nil(bool on, const char* name, const S& s)
{
    return OrNil<S>{on, name, s};
}

// A checked step whose failure is also logged: the format takes the code
// (level 10, warning).
template <class S>
struct CheckedLogged {
    S step;
    const char* format;
    static constexpr bool stops = true;
    CamRetCode add(CAMModuleContext* c) const
    {
        CamRetCode rc = step.add(c);
        if (rc != ZEL_CAM_RC_OK)
            CAM_LOG(c->session, 10, CAM_LOG_WARNING, format, (int32_t)rc);
        return rc;
    }
};

template <class S>
CheckedLogged<S> checked_logged(const S& s, const char* format)
{
    return CheckedLogged<S>{s, format};
}

// The record-table rule with wire types: the ids of asInt (64-bit members)
// go out as int columns.
struct RecordTableWired {
    const CamRecordDesc* type;
    const uint32_t* fields;
    const void* records;
    int32_t pointers;
    uint32_t count;
    const uint32_t* accepted;
    const uint32_t* asInt;
    static constexpr bool stops = true;
    static bool refusal(CamRetCode rc) { return rc == ZEL_CAM_RC_ERR_PARAM; }
    CamRetCode add(CAMModuleContext* c) const
    {
        return cam_add_record_table_wired(c, type, fields, records, pointers, count, accepted,
                                          asInt);
    }
};

// The address of a member of the caller's record, null for a null record;
// a record of another type does not compile.
template <class T, class M>
M* member_of(T* record, M T::*member)
{
    return record != nullptr ? &(record->*member) : nullptr;
}

// ---- Methods ---------------------------------------------------------------------

struct Method {
    const char* name;
    bool oneHour; // the time-out set to one hour for this request alone
    bool logged = false; // a failed run logged "<method> returned error %i"
    // with `logged`: the format of that line instead, taking the code alone
    const char* logFormat = nullptr;
};

// ---- Result shapes ---------------------------------------------------------------

struct Code {
    CamRetCode finish(CAMModuleContext*) const { return ZEL_CAM_RC_OK; }
};

template <class T>
constexpr CamParamType wire_type();
template <>
constexpr CamParamType wire_type<int64_t>() { return CAM_TYPE_LONG; }
template <>
constexpr CamParamType wire_type<int32_t>() { return CAM_TYPE_INT; }
template <>
constexpr CamParamType wire_type<char*>() { return CAM_TYPE_STRING; }

// The out parameter converted into the caller's variable; nothing read for
// a null address; 5 when absent (the variable kept). With `always`, a null
// address reads into a local and the read's code is still returned.
template <class T, bool always = false>
struct Out {
    // A text read into a local would be handed out to nobody.
    static_assert(!always || wire_type<T>() != CAM_TYPE_STRING);
    const char* name;
    T* target;
    CamRetCode finish(CAMModuleContext* c) const
    {
        if (target == nullptr && !always)
            return ZEL_CAM_RC_OK;
        T local{};
        T value = target != nullptr ? *target : local;
        void* into = &value;
        CamRetCode rc = cam_get_out_param_asGivenType(c->session, name, wire_type<T>(), &into);
        if (rc == ZEL_CAM_RC_OK && target != nullptr)
            *target = value;
        return rc;
    }
};

// Out parameter as a boolean: converted as an int.
template <bool always = false>
struct OutBool {
    const char* name;
    int32_t* target;
    CamRetCode finish(CAMModuleContext* c) const
    {
        if (target == nullptr && !always)
            return ZEL_CAM_RC_OK;
        int32_t value = target != nullptr ? *target : 0;
        void* into = &value;
        CamRetCode rc = cam_get_out_param_asGivenType(c->session, name, CAM_TYPE_BOOLEAN, &into);
        if (rc == ZEL_CAM_RC_OK && target != nullptr)
            *target = value;
        return rc;
    }
};

// A long out parameter by value: the command's own code when it is absent,
// unset or 0; written to the caller's variable when given.
struct LongValue {
    const char* name;
    int64_t* target;
    CamRetCode failure;
    CamRetCode finish(CAMModuleContext* c) const
    {
        int64_t v = cam_get_out_param_long(c->session, name);
        if (v == CAM_UNSET_LONG || v == 0)
            return failure;
        if (target != nullptr)
            *target = v;
        return ZEL_CAM_RC_OK;
    }
};

// Row 0 of the reply table into the caller's record (nothing read for a
// null address); the table under the reader's own names, or the one given.
struct Info {
    CAMStrReaderCb reader;
    void* record;
    const char* table;
    size_t clear = 0; // bytes of the record set to zero before the read
    bool counted = false; // a null record still asks the reader for the table
    CamRetCode finish(CAMModuleContext* c) const
    {
        if (record == nullptr && counted) {
            uint32_t count = 0;
            return reader(c, &count, nullptr, table);
        }
        if (record == nullptr)
            return ZEL_CAM_RC_OK;
        memset(record, 0, clear);
        memset(c->columnCache, 0, sizeof(CamColumnCacheEntry) * CAM_COLUMN_CACHE_SIZE);
        uint32_t row = 0;
        CamRetCode rc = reader(c, &row, record, table);
        c->columnCacheValid = 0;
        return rc;
    }
};

// An information record whose read clears the column cache also without a
// record.
struct InfoCleared {
    Info info;
    CamRetCode finish(CAMModuleContext* c) const
    {
        if (info.record != nullptr)
            return info.finish(c);
        memset(c->columnCache, 0, sizeof(CamColumnCacheEntry) * CAM_COLUMN_CACHE_SIZE);
        c->columnCacheValid = 0;
        return ZEL_CAM_RC_OK;
    }
};

// The rows of the reply table, each into a row buffer (a copy of the
// type's zero record) and to the callback; the table found by the look-up
// ("first|second") or named directly. Nothing read without a callback.
// With a requested field list, the readers honour it while the rows are
// read.
template <class T>
struct List {
    CAMStrReaderCb reader;
    const T* zero;
    const char* table;
    bool lookup;
    CamListRowCb callback;
    void* userData;
    const uint32_t* requested;
    CamRetCode finish(CAMModuleContext* c) const
    {
        if (callback == nullptr)
            return ZEL_CAM_RC_OK;
        T row = *zero;
        CamSession* s = c->session;
        char* found = nullptr;
        const char* name = table;
        if (lookup) {
            CamRetCode rc = cam_find_result_table(c, table, &found);
            if (rc != ZEL_CAM_RC_OK)
                return rc;
            name = found;
        }
        c->fieldList = requested;
        CamRetCode rc = cam_read_list(c, &row, reader, name, callback, userData);
        if (cam_context_valid(c))
            c->fieldList = nullptr;
        cam_mem_free(s, found);
        return rc;
    }
};

// Line 0 of a reply table; skipped when either address is null.
struct Line {
    const char* table;
    CamLineCell** cells;
    uint32_t* count;
    CamRetCode finish(CAMModuleContext* c) const
    {
        if (cells == nullptr || count == nullptr)
            return ZEL_CAM_RC_OK;
        return cam_read_value_line(c, cells, count, table);
    }
};

// Line 0 of a reply table handed out as texts: each cell by the cell
// readers (a number as its decimal text, a null cell ""), each text as the
// capacity flags hand strings out (cam_result_string), the array in
// per-request memory (the caller's under the "own" flag). Nothing read when
// either address is null; no line 0 gives a null array and 0; a cell of a
// type the readers refuse gives 38 and both outputs keep their values.
inline CamRetCode text_line(CAMModuleContext* c, const char* table, char*** texts,
                            uint32_t* count)
{
    if (texts == nullptr || count == nullptr)
        return ZEL_CAM_RC_OK;
    CamSession* s = c->session;
    CamLineCell* cells = nullptr;
    uint32_t n = 0;
    CamRetCode rc = cam_read_value_line(c, &cells, &n, table);
    if (rc != ZEL_CAM_RC_OK)
        return rc;
    for (uint32_t i = 0; i < n; ++i) {
        const char* t = nullptr;
        if ((rc = cam_cell_text(s, &cells[i], &t)) != ZEL_CAM_RC_OK)
            return cam_set_last(s, rc);
    }
    char** out = nullptr;
    if (n > 0) {
        out = static_cast<char**>(cam_mem_alloc_request(s, (uint64_t)n * sizeof(char*), 0));
        if (out == nullptr) {
            CAM_LOG(s, 1, CAM_LOG_ERROR, "Insufficient memory");
            return cam_set_last(s, ZEL_CAM_RC_ERR_MEM);
        }
        for (uint32_t i = 0; i < n; ++i) {
            const char* t = nullptr;
            cam_cell_text(s, &cells[i], &t);
            out[i] = cam_result_string(s, t);
            if (out[i] == nullptr) {
                if ((s->capacities & CAM_CAP_OWN) != 0) {
                    for (uint32_t j = 0; j < i; ++j)
                        s->freeCb(out[j]);
                    s->freeCb(out);
                }
                CAM_LOG(s, 1, CAM_LOG_ERROR, "Insufficient memory");
                return cam_set_last(s, ZEL_CAM_RC_ERR_MEM);
            }
        }
    }
    *texts = out;
    *count = n;
    return ZEL_CAM_RC_OK;
}

struct TextLine {
    const char* table;
    char*** texts;
    uint32_t* count;
    CamRetCode finish(CAMModuleContext* c) const { return text_line(c, table, texts, count); }
};

// A long out parameter by value, written to the caller's variable when
// given whatever it is (0 or unset included); the command's own code for
// an absent, unset or 0 value.
struct LongValueKept {
    const char* name;
    int64_t* target;
    CamRetCode failure;
    CamRetCode finish(CAMModuleContext* c) const
    {
        int64_t v = cam_get_out_param_long(c->session, name);
        if (target != nullptr)
            *target = v;
        return v == CAM_UNSET_LONG || v == 0 ? failure : ZEL_CAM_RC_OK;
    }
};

// A text out parameter by value into the caller's variable when given (a
// null text when absent); 0.
struct TextValue {
    const char* name;
    char** target;
    CamRetCode finish(CAMModuleContext* c) const
    {
        if (target != nullptr)
            *target = cam_get_out_param_string(c->session, name);
        return ZEL_CAM_RC_OK;
    }
};

// Shapes run in order, the first failure ending the command; each shape
// skips itself when its output or callback is null.
template <class... R>
struct Chain {
    std::tuple<R...> shapes;
    CamRetCode finish(CAMModuleContext* c) const
    {
        CamRetCode rc = ZEL_CAM_RC_OK;
        std::apply([&](const auto&... r) { (void)(((rc = r.finish(c)) == ZEL_CAM_RC_OK) && ...); },
                   shapes);
        return rc;
    }
};

template <class... R>
Chain<R...> chain(const R&... shapes)
{
    return Chain<R...>{{shapes...}};
}

// ---- Shapes added for the creation commands ------------------------------------

// A shape whose failure is logged and replaced by a code of the command's
// own.
template <class R>
struct OrCode {
    R shape;
    CamRetCode code;
    uint32_t level;
    CamLogSeverity severity;
    const char* message;
    CamRetCode finish(CAMModuleContext* c) const
    {
        if (shape.finish(c) == ZEL_CAM_RC_OK)
            return ZEL_CAM_RC_OK;
        CAM_LOG(c->session, level, severity, "%s", message);
        return code;
    }
};

template <class R>
OrCode<R> or_code(const R& shape, CamRetCode code, uint32_t level, CamLogSeverity severity,
                  const char* message)
{
    return OrCode<R>{shape, code, level, severity, message};
}

// An out parameter by value into a record member (a long or an int by the
// member's type): the value stored, the unset value giving the message
// (level 5, warning; none when null) and the command's code. Nothing read
// for a null record.
template <class T>
struct ValueInto {
    const char* name;
    T* target;
    CamRetCode code;
    const char* message;
    CamRetCode finish(CAMModuleContext* c) const
    {
        if (target == nullptr)
            return ZEL_CAM_RC_OK;
        bool unset;
        if constexpr (sizeof(T) == 8) {
            *target = cam_get_out_param_long(c->session, name);
            unset = *target == CAM_UNSET_LONG;
        } else {
            *target = cam_get_out_param_int(c->session, name);
            unset = *target == CAM_UNSET_INT;
        }
        if (!unset)
            return ZEL_CAM_RC_OK;
        if (message != nullptr)
            CAM_LOG(c->session, 5, CAM_LOG_WARNING, "%s", message);
        return code;
    }
};

// A long by value into the caller's output when given (unset when absent);
// 0 in every case.
struct ValueOut {
    const char* name;
    int64_t* target;
    CamRetCode finish(CAMModuleContext* c) const
    {
        if (target != nullptr)
            *target = cam_get_out_param_long(c->session, name);
        return ZEL_CAM_RC_OK;
    }
};

// A shape run for its effect alone: 0 whatever it gives.
template <class R>
struct Ignored {
    R shape;
    CamRetCode finish(CAMModuleContext* c) const
    {
        shape.finish(c);
        return ZEL_CAM_RC_OK;
    }
};

template <class R>
Ignored<R> ignored(const R& shape)
{
    return Ignored<R>{shape};
}

// The early checks of a row (CAM_CMD_EARLY): on a valid, connected context
// the first check that holds logs "Input OStr parameter is NULL\n" (level
// 2, error) before anything of the previous reply is released or SES_ID is
// added; the command then gives 13 with the last code unchanged. A bad or
// disconnected context is left to the prologue.
inline bool early_refused(CAMModuleContext* c, std::initializer_list<bool> checks)
{
    if (!cam_context_valid(c) || !c->connected)
        return false;
    for (bool refuse : checks) {
        if (refuse) {
            CAM_LOG(c->session, 2, CAM_LOG_ERROR, "Input OStr parameter is NULL\n");
            return true;
        }
    }
    return false;
}

// ---- The frame -------------------------------------------------------------------

class Frame {
public:
    explicit Frame(CAMModuleContext* c) : c_(c)
    {
        last_ = cam_frame_last(c);
        rc_ = cam_frame_prologue(c);
        if (rc_ != ZEL_CAM_RC_OK)
            cam_frame_abandon(c, rc_);
    }
    bool begun() const { return rc_ == ZEL_CAM_RC_OK; }
    CamRetCode rc() const { return rc_; }

    // The first check that holds refuses the command: 13, nothing logged,
    // the request begun dropped, and the last code as the command found it
    // (adding SES_ID in the prologue set it to 0).
    bool refused(std::initializer_list<bool> checks)
    {
        for (bool refuse : checks) {
            if (refuse) {
                rc_ = cam_frame_refuse(c_, last_);
                return true;
            }
        }
        return false;
    }

    template <class... S>
    bool send(const S&... steps)
    {
        return (step(steps) && ...);
    }

    bool exec(Method m)
    {
        rc_ = m.oneHour ? cam_frame_exec_long(c_, m.name) : CAMExecCommand(c_, m.name);
        if (rc_ != ZEL_CAM_RC_OK && m.logged && m.logFormat != nullptr)
            cam_log_message(c_->session, 10, CAM_SRC, __LINE__, CAM_LOG_WARNING, m.logFormat,
                            (int32_t)rc_);
        else if (rc_ != ZEL_CAM_RC_OK && m.logged)
            cam_log_message(c_->session, 10, CAM_SRC, __LINE__, CAM_LOG_WARNING,
                            "%s returned error %i", m.name, rc_);
        return rc_ == ZEL_CAM_RC_OK;
    }

    template <class R>
    CamRetCode finish(const R& shape)
    {
        return shape.finish(c_);
    }

private:
    bool step(const Refuse& r)
    {
        if (r.on)
            rc_ = cam_frame_refuse(c_, last_);
        return !r.on;
    }

    bool step(const RefuseCode& r)
    {
        if (r.on) {
            cam_frame_refuse(c_, last_);
            rc_ = r.code;
        }
        return !r.on;
    }

    template <class S>
    bool step(const S& s)
    {
        CamRetCode rc = s.add(c_);
        if (rc != ZEL_CAM_RC_OK && refusal_of<S>(rc)) {
            // The caller's error: a refusal, the last code as found.
            rc_ = cam_frame_refuse(c_, last_);
            return false;
        }
        if (rc != ZEL_CAM_RC_OK && S::stops) {
            rc_ = cam_frame_abandon(c_, rc);
            return false;
        }
        return true;
    }

    CAMModuleContext* c_;
    CamRetCode rc_;
    int32_t last_ = 0;
};

} // namespace cam::frame

#endif
