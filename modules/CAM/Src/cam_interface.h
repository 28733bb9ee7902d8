/*
 * Command rows. Internal, C++. A command table (cam_interface_<topic>.def)
 * holds one row per command:
 *
 *   CAM_CMD(Name, METHOD("method"), HOUR("method"), LOGGED("method"),
 *           LOGGED_AS("method", "format %i") or HOUR_LOGGED("method"),
 *           ARGS(roles...), REFUSE(checks...), SEND(steps...), result)
 *
 * - ARGS: the arguments after the context, by role: NODE(x) int64_t,
 *   I32(x), I64(x), BOOLEAN(x) int32_t, TEXT(x) const char*, TEXTS(x)
 *   char**, COUNT(x) uint32_t, FIELDS(x) const uint32_t*, CRITERIA(x)
 *   CAMStrSearchCriteria**, RECORD(X, x) CAMStr_X*, RECORDS(X, x)
 *   CAMStr_X* (one after the other), RECORD_PTRS(X, x) CAMStr_X**,
 *   ROWCB(x) CamListRowCb, UDATA(x) void*, OUT_I64(x) int64_t*, OUT_I32(x)
 *   int32_t*, OUT_BOOL(x) int32_t*, OUT_TEXT(x) char**, OUT_U32(x)
 *   uint32_t*, OUT_TEXTS(x) char***, OUT_I64S(x) int64_t**, OUT_U32S(x)
 *   uint32_t**, OUT_RECORDS(X, x) CAMStr_X**; I64S(x) int64_t* (an input
 *   array of 64-bit values); PTR(x) const void* (a reserved pointer or a
 *   selector, never read); I32S(x) int32_t* (32-bit values); U64(x)
 *   uint64_t, I16(x) int16_t, LOGPKG(x) CamServerLogPkg (by value).
 * - REFUSE: the checks refusing the command with 13, in order: NUL(x),
 *   ZERO(x), UNSET_I64(x), UNSET_I32(x), AT_LEAST(x, bound).
 * - SEND: the parameters in order: P_INT, P_LONG, P_U64 (unsigned 64-bit),
 *   P_BOOL, P_STR (name, argument), P_STRS, P_INTS, P_LONGS (name, array, count), P_NIL(name),
 *   P_CRIT(crit), P_COLLIST(X, fields), P_RECORD(X, fields, record),
 *   P_RECTABLE(X, name, fields, records, count, accepted ids...) and
 *   P_RECPTRTABLE (an array of pointers), P_CONST_STRS(name, texts...) (a
 *   constant text array); P_REFUSE(condition), a refusal placed among the
 *   parameters; marks CHECKED(step), UNCHECKED(step), ONLY_WHEN(condition,
 *   step), NIL_WHEN_ZERO(step). Refused criteria end the command under
 *   any mark.
 * - The result: R_CODE, R_OUT(type, name, output), R_OUT_BOOL(name,
 *   output), R_OUT_ALWAYS and R_OUT_BOOL_ALWAYS (read into a local for a
 *   null output, the code returned), R_LONG_VALUE(name, output, code),
 *   R_INFO(X, record), R_INFO_IN(X, record, table), R_INFO_ZEROED(X,
 *   record) (every member set to zero before the read), R_INFO_COUNTED and
 *   R_INFO_ZEROED_COUNTED (a null record still checks the table: 0 with it,
 *   5 without), R_OWN_LOOP(X, callback, user data) (the rows under the
 *   reader's own names), R_LIST(X, table,
 *   LOOKUP or DIRECT, callback, user data), R_LIST_FIELDS(... , requested
 *   field list), R_LINE(table, cells, count); R_CHAIN(shapes...) runs them
 *   in order, the first failure ending the command. R_TEXT_LINE(table,
 *   texts, count) (line 0 as texts), R_LONG_VALUE_KEPT(name, output, code)
 *   (the value written whatever it is), R_TEXT_VALUE(name, output).
 *
 * A command that fits none of the shapes has an own row, CAM_OWN(Name,
 * ARGS(roles...)): nothing is generated, the body is written by hand on
 * the same builder steps; the row still gives camcli its roles (role
 * MONITOR_LIST(x): CamMonitorInfoList*).
 *
 * Including a table after this header defines each command as an exported
 * C function on the frame builder; its prototype, written by hand in
 * zel/cam/cam_commands.h, must match (the compiler refuses a definition
 * that differs). CAM_CMD_LINKAGE may be defined first (tests' rows: static).
 */
#ifndef ZEL_CAM_INTERFACE_H
#define ZEL_CAM_INTERFACE_H

#include "cam_frame_builder.h"

#ifndef CAM_CMD_LINKAGE
#define CAM_CMD_LINKAGE extern "C" ZEL_EXPORT
#endif

#define CAM_CMD(NAME, METHOD_, ARGS_, REFUSE_, SEND_, RESULT_)                               \
    CAM_CMD_LINKAGE CamRetCode NAME(CAMModuleContext* context ARGS_)                          \
    {                                                                                         \
        cam::frame::Frame f(context);                                                         \
        if (!f.begun())                                                                       \
            return f.rc();                                                                    \
        if (f.refused(REFUSE_))                                                               \
            return f.rc();                                                                    \
        if (!f.send(SEND_))                                                                   \
            return f.rc();                                                                    \
        if (!f.exec(METHOD_))                                                                 \
            return f.rc();                                                                    \
        return f.finish(RESULT_);                                                             \
    }

/* A row with early checks: EARLY(checks...) run after the context and
 * connection checks and before the previous results are released; the
 * first that holds logs "Input OStr parameter is NULL\n" and refuses the
 * command with 13, the previous results left valid. */
#define CAM_CMD_EARLY(NAME, METHOD_, ARGS_, EARLY_, REFUSE_, SEND_, RESULT_)                  \
    CAM_CMD_LINKAGE CamRetCode NAME(CAMModuleContext* context ARGS_)                          \
    {                                                                                         \
        if (cam::frame::early_refused(context, EARLY_))                                       \
            return ZEL_CAM_RC_ERR_PARAM;                                                      \
        cam::frame::Frame f(context);                                                         \
        if (!f.begun())                                                                       \
            return f.rc();                                                                    \
        if (f.refused(REFUSE_))                                                               \
            return f.rc();                                                                    \
        if (!f.send(SEND_))                                                                   \
            return f.rc();                                                                    \
        if (!f.exec(METHOD_))                                                                 \
            return f.rc();                                                                    \
        return f.finish(RESULT_);                                                             \
    }
#define EARLY(...) {__VA_ARGS__}

#define CAM_OWN(NAME, ARGS_)

/* The common update form: CAM_UPDATE(Name, "method", X) is the row of
 * Name(context, value field list, attribute field list, CAMStr_X* record):
 * a null record or list refused with 13, the record's listed members as
 * the table of X, the column list "<X>LstAttribute", the method; each
 * failure ends the command. A member that differs in a step is a CAM_CMD
 * row of its own written from the same steps. */
#define CAM_UPDATE(NAME, METHOD_NAME, X)                                                      \
    CAM_CMD(NAME, METHOD(METHOD_NAME),                                                        \
            ARGS(FIELDS(fields), FIELDS(attributes), RECORD(X, record)),                      \
            REFUSE(NUL(record), NUL(fields), NUL(attributes)),                                \
            SEND(P_RECORD(X, fields, record), P_COLLIST(X, attributes)), R_CODE)

/* CAM_NOMINAL(Name, "[json literals]"): the arguments camcli's smoke pass
 * and the commands fuzz target give the row instead of its roles' nominal
 * ones (a row that refuses those, such as a record table taking only some
 * ids). Nothing in the library. */
#define CAM_NOMINAL(NAME, ARGS_JSON)

#define METHOD(m) cam::frame::Method{m, false}
#define HOUR(m) cam::frame::Method{m, true}
/* A failed run logged as "<method> returned error %i" (10, warning); or
 * with a format of the row's own that takes the code alone; the one-hour
 * request logged the same way. */
#define LOGGED(m) cam::frame::Method{m, false, true}
#define LOGGED_AS(m, format) cam::frame::Method{m, false, true, format}
#define HOUR_LOGGED(m) cam::frame::Method{m, true, true}

#define ARGS(...) __VA_OPT__(, ) __VA_ARGS__
#define NODE(x) [[maybe_unused]] int64_t x
#define I32(x) [[maybe_unused]] int32_t x
#define I64(x) [[maybe_unused]] int64_t x
#define BOOLEAN(x) [[maybe_unused]] int32_t x
#define TEXT(x) [[maybe_unused]] const char* x
#define TEXTS(x) [[maybe_unused]] char** x
#define COUNT(x) [[maybe_unused]] uint32_t x
#define FIELDS(x) [[maybe_unused]] const uint32_t* x
#define CRITERIA(x) [[maybe_unused]] CAMStrSearchCriteria** x
#define RECORD(X, x) [[maybe_unused]] CAMStr_##X* x
#define RECORDS(X, x) [[maybe_unused]] CAMStr_##X* x
#define RECORD_PTRS(X, x) [[maybe_unused]] CAMStr_##X** x
#define ROWCB(x) [[maybe_unused]] CamListRowCb x
#define UDATA(x) [[maybe_unused]] void* x
#define OUT_I64(x) [[maybe_unused]] int64_t* x
#define OUT_I32(x) [[maybe_unused]] int32_t* x
#define OUT_BOOL(x) [[maybe_unused]] int32_t* x
#define OUT_TEXT(x) [[maybe_unused]] char** x
#define MONITOR_LIST(x) [[maybe_unused]] CamMonitorInfoList* x
/* Roles added by the command tables: a count, a text line, arrays of
 * 64-bit values, of 32-bit values and of records handed out. */
#define OUT_U32(x) [[maybe_unused]] uint32_t* x
#define OUT_TEXTS(x) [[maybe_unused]] char*** x
#define OUT_I64S(x) [[maybe_unused]] int64_t** x
#define OUT_U32S(x) [[maybe_unused]] uint32_t** x
#define OUT_RECORDS(X, x) [[maybe_unused]] CAMStr_##X** x
// The cell array of a line output (its count: OUT_U32).
#define OUT_CELLS(x) [[maybe_unused]] CamLineCell** x
/* A reserved pointer or a selector: only tested against null. */
#define PTR(x) [[maybe_unused]] const void* x
/* A caller's array of 64-bit values (nodes sent as a long array). */
#define I64S(x) [[maybe_unused]] int64_t* x
/* A caller's array of 32-bit values (orders, retention nodes). */
#define I32S(x) [[maybe_unused]] int32_t* x
/* An unsigned 64-bit value (sent with P_U64), a 16-bit value (sent as an
 * int with its sign), and a server log package passed by value. */
#define U64(x) [[maybe_unused]] uint64_t x
#define I16(x) [[maybe_unused]] int16_t x
#define LOGPKG(x) [[maybe_unused]] CamServerLogPkg x

#define REFUSE(...) {__VA_ARGS__}
#define NUL(x) ((x) == nullptr)
#define ZERO(x) ((x) == 0)
#define UNSET_I64(x) ((x) == CAM_UNSET_LONG)
#define UNSET_I32(x) ((x) == CAM_UNSET_INT)
#define AT_LEAST(x, bound) ((x) >= (bound))
#define EQUAL(a, b) ((a) == (b))

#define SEND(...) __VA_ARGS__
#define P_INT(name, x) cam::frame::Int{name, x}
#define P_LONG(name, x) cam::frame::Long{name, x}
#define P_BOOL(name, x) cam::frame::Bool{name, x}
#define P_U64(name, x) cam::frame::U64{name, x}
#define P_STR(name, x) cam::frame::Str{name, x}
#define P_STRS(name, x, n) cam::frame::Strs{name, x, n}
#define P_INTS(name, x, n) cam::frame::Ints{name, x, n}
#define P_LONGS(name, x, n) cam::frame::Longs{name, x, n}
#define P_NIL(name) cam::frame::Nil{name}
#define P_CONST_STRS(name, ...) cam::frame::const_strs(name, __VA_ARGS__)
#define P_REFUSE(cond) cam::frame::Refuse{(cond)}
#define P_CRIT(x) cam::frame::Criteria{x}
#define P_COLLIST(X, fl) cam::frame::ColumnList{&cam_record_desc_##X, fl}
#define P_RECORD(X, fl, rec) \
    cam::frame::Record{&cam_record_desc_##X, fl, cam::frame::record_of<CAMStr_##X>(rec)}
#define CAM_ACCEPTED_IDS(...)                                                                 \
    [] {                                                                                      \
        static const uint32_t ids[] = {__VA_ARGS__ __VA_OPT__(, ) CAM_FIELD_LIST_END};        \
        return ids;                                                                           \
    }()
#define P_RECTABLE(X, name, fl, recs, n, ...)                                                 \
    cam::frame::RecordTable{&cam_record_desc_##X, fl,                                         \
                            cam::frame::records_of<CAMStr_##X>(recs), 0, n,                   \
                            CAM_ACCEPTED_IDS(__VA_ARGS__)}
#define P_RECPTRTABLE(X, name, fl, recs, n, ...)                                              \
    cam::frame::RecordTable{&cam_record_desc_##X, fl,                                         \
                            cam::frame::record_ptrs_of<CAMStr_##X>(recs), 1, n,                   \
                            CAM_ACCEPTED_IDS(__VA_ARGS__)}
#define CHECKED(step) cam::frame::checked(step)
#define UNCHECKED(step) cam::frame::unchecked(step)
#define ONLY_WHEN(cond, step) cam::frame::only_when((cond), step)
#define NIL_WHEN_ZERO(step) cam::frame::nil_when_zero(step)
/* Added for the creation commands: a string array or, when null, a nil
 * string; a refusal with its own code; the step when the condition holds,
 * else a nil string under the name; a checked step whose failure is logged
 * with the format and its code; the caller's field list or a fixed default;
 * the record-table rule with AS_INT(id) (a 64-bit member sent as an int
 * column) among the accepted ids. */
#define P_STRS_OR_NIL(name, x, n) cam::frame::StrsOrNil{name, x, n}
#define P_REFUSE_CODE(cond, code) cam::frame::RefuseCode{(cond), (code)}
#define OR_NIL(cond, name, step) cam::frame::or_nil((cond), name, step)
#define CHECKED_LOGGED(step, format) cam::frame::checked_logged(step, format)
#define DEFAULT_FIELDS(fl, ...) ((fl) != nullptr ? (fl) : CAM_ACCEPTED_IDS(__VA_ARGS__))
#define AS_INT(id) CAM_AS_INT_MARK | (id)
#define CAM_AS_INT_MARK 0x40000000u
#define CAM_WIRED_IDS(...)                                                                    \
    [] {                                                                                      \
        static const uint32_t given[] = {__VA_ARGS__};                                        \
        static uint32_t accepted[sizeof given / sizeof given[0] + 1];                         \
        static uint32_t asInt[sizeof given / sizeof given[0] + 1];                            \
        static const bool done = [] {                                                         \
            size_t a = 0, n = 0;                                                              \
            for (uint32_t id : given) {                                                       \
                accepted[a++] = id & ~CAM_AS_INT_MARK;                                        \
                if (id & CAM_AS_INT_MARK)                                                     \
                    asInt[n++] = id & ~CAM_AS_INT_MARK;                                       \
            }                                                                                 \
            accepted[a] = CAM_FIELD_LIST_END;                                                 \
            asInt[n] = CAM_FIELD_LIST_END;                                                    \
            return true;                                                                      \
        }();                                                                                  \
        (void)done;                                                                           \
        return std::pair<const uint32_t*, const uint32_t*>{accepted, asInt};                  \
    }()
#define P_RECTABLE_WIRED(X, name, fl, recs, n, ...)                                           \
    cam::frame::RecordTableWired{&cam_record_desc_##X, fl,                                    \
                                 cam::frame::records_of<CAMStr_##X>(recs), 0, n,              \
                                 CAM_WIRED_IDS(__VA_ARGS__).first,                            \
                                 CAM_WIRED_IDS(__VA_ARGS__).second}
#define P_RECPTRTABLE_WIRED(X, name, fl, recs, n, ...)                                        \
    cam::frame::RecordTableWired{&cam_record_desc_##X, fl,                                    \
                                 cam::frame::record_ptrs_of<CAMStr_##X>(recs), 1, n,          \
                                 CAM_WIRED_IDS(__VA_ARGS__).first,                            \
                                 CAM_WIRED_IDS(__VA_ARGS__).second}
// A column list of fixed field ids, whatever the caller wants.
#define P_COLLIST_IDS(X, ...) cam::frame::ColumnList{&cam_record_desc_##X, CAM_ACCEPTED_IDS(__VA_ARGS__)}

#define R_CODE cam::frame::Code{}
#define R_OUT(T, name, x) cam::frame::Out<T>{name, x}
#define R_OUT_ALWAYS(T, name, x) cam::frame::Out<T, true>{name, x}
#define R_OUT_BOOL(name, x) cam::frame::OutBool<>{name, x}
#define R_OUT_BOOL_ALWAYS(name, x) cam::frame::OutBool<true>{name, x}
#define R_LONG_VALUE(name, x, code) cam::frame::LongValue{name, x, code}
#define R_INFO(X, rec) cam::frame::Info{cam_get_Str_##X, cam::frame::record_mut<CAMStr_##X>(rec), nullptr}
#define R_INFO_IN(X, rec, table) \
    cam::frame::Info{cam_get_Str_##X, cam::frame::record_mut<CAMStr_##X>(rec), table}
#define R_INFO_ZEROED(X, rec)                                                                 \
    cam::frame::Info{cam_get_Str_##X, cam::frame::record_mut<CAMStr_##X>(rec), nullptr,        \
                     sizeof(CAMStr_##X)}
// As R_INFO_ZEROED, and the column cache cleared (its flag reset) also
// when no record is given.
#define R_INFO_ZEROED_CLEARED(X, rec)                                                         \
    cam::frame::InfoCleared{cam::frame::Info{cam_get_Str_##X,                                  \
                                             cam::frame::record_mut<CAMStr_##X>(rec), nullptr, \
                                             sizeof(CAMStr_##X)}}
#define R_LINE(table, cells, n) cam::frame::Line{table, cells, n}
/* Info whose null record still asks the reader for the table's row count
 * (0 with the table, 5 without); zeroed: every member zero before the read. */
#define R_INFO_COUNTED(X, rec)                                                                \
    cam::frame::Info{cam_get_Str_##X, cam::frame::record_mut<CAMStr_##X>(rec), nullptr, 0, true}
#define R_INFO_ZEROED_COUNTED(X, rec)                                                         \
    cam::frame::Info{cam_get_Str_##X, cam::frame::record_mut<CAMStr_##X>(rec), nullptr,        \
                     sizeof(CAMStr_##X), true}
#define R_CHAIN(...) cam::frame::chain(__VA_ARGS__)
/* Added for the creation commands: the out parameter converted into a
 * member of the caller's record (skipped for a null record); a shape whose
 * failure logs a message and gives the command's code; by value into a
 * record member (the unset value: the message, none for nullptr, at level
 * 5 and the code); a long by value into the caller's output, 0 always; a
 * shape whose result is not returned. */
#define R_INTO(X, rec, MEMBER, name)                                                          \
    cam::frame::Out<decltype(CAMStr_##X::MEMBER)>{                                            \
        name, cam::frame::member_of<CAMStr_##X>(rec, &CAMStr_##X::MEMBER)}
#define R_INTO_OR(X, rec, MEMBER, name, code, level, severity, message)                       \
    cam::frame::or_code(R_INTO(X, rec, MEMBER, name), code, level, severity, message)
#define R_VALUE_INTO(X, rec, MEMBER, name, code, message)                                     \
    cam::frame::ValueInto<decltype(CAMStr_##X::MEMBER)>{                                      \
        name, cam::frame::member_of<CAMStr_##X>(rec, &CAMStr_##X::MEMBER), code, message}
#define R_VALUE_OUT(name, x) cam::frame::ValueOut{name, x}
#define R_IGNORED(shape) cam::frame::ignored(shape)
/* Shapes added by the command tables: line 0 as texts, a long by value
 * kept in the caller's variable whatever it is, a text by value. */
#define R_TEXT_LINE(table, texts, n) cam::frame::TextLine{table, texts, n}
#define R_LONG_VALUE_KEPT(name, x, code) cam::frame::LongValueKept{name, x, code}
#define R_TEXT_VALUE(name, x) cam::frame::TextValue{name, x}
#define LOOKUP true
#define DIRECT false
#define R_LIST(X, table, how, cb, ud) \
    cam::frame::List<CAMStr_##X>{cam_get_Str_##X, &CAMZero_##X, table, how, cb, ud, nullptr}
#define R_LIST_FIELDS(X, table, how, cb, ud, fl) \
    cam::frame::List<CAMStr_##X>{cam_get_Str_##X, &CAMZero_##X, table, how, cb, ud, fl}
/* The own loop: the rows read under the reader's own names of the type (no
 * table name handed to the reader); nothing read without a callback. */
#define R_OWN_LOOP(X, cb, ud) \
    cam::frame::List<CAMStr_##X>{cam_get_Str_##X, &CAMZero_##X, nullptr, DIRECT, cb, ud, nullptr}

#endif
