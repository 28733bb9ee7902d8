/*
 * The command frame and the helpers that commands share. Internal.
 *
 * cam_frame_prologue: the context (58, "Bad CAM Context" on the default
 *   line), the connection (43), the previous reply's results released, and
 *   SES_ID once per request ("Impossible to set SES_ID %i" and the adder's
 *   code).
 * cam_frame_abandon: a command that returns before CAMExecCommand drops
 *   the request it began, so nothing of it goes out with the next command.
 */
#ifndef ZEL_CAM_FRAME_H
#define ZEL_CAM_FRAME_H

#include "cam_internal.h"
#include "cam_readers.h"
#include "zel/cam/cam_commands.h"

CamRetCode cam_frame_prologue(CAMModuleContext* c);
/* Returns rc after dropping the pending request. */
CamRetCode cam_frame_abandon(CAMModuleContext* c, CamRetCode rc);
/* The session's last code as a command finds it (0 for a bad context),
 * and the refusal of a checked argument: the pending request dropped, the
 * last code put back to that value (the prologue's SES_ID adder set it),
 * 13. */
int32_t cam_frame_last(CAMModuleContext* c);
CamRetCode cam_frame_refuse(CAMModuleContext* c, int32_t last);

/* CAMExecCommand with a one-hour time-out for this request alone: the
 * session's time-out is saved, set to 3600 seconds and put back whatever
 * the result; the session's last code is then the command's result (putting
 * the time-out back does not turn a failure into success). */
CamRetCode cam_frame_exec_long(CAMModuleContext* c, const char* method);

/* The code of a command whose run failed, for the commands that name a
 * stored object by its key: 55 when the server answered 368 (the key is
 * unknown), else the session's last code. Only a server's answer is
 * mapped: a request that reached no server keeps its transport code,
 * whatever an earlier reply's server code was. */
CamRetCode cam_frame_sml_key_failure(CAMModuleContext* c);

/* A table of the given columns and lines in per-request memory
 * (cam_create_array); when it cannot be made, "cam_create_array returned
 * error %i" with the session's last code (level 3, error) and null. */
CamArray* cam_frame_create_array(CamSession* s, uint32_t columns, uint32_t lines);

/* The reply table of a command: "name" or "first|second"; the first name,
 * then lower-cased, then its snake form (a capital and a lower-case letter
 * first, at least two capitals), then the second name unchanged. 0 with
 * the name found in *found (a managed copy: cam_mem_free), 5 when none is
 * there, 13 for a null or empty name, 2 when a copy cannot be made; 58 and
 * 43 as the prologue. */
CamRetCode cam_find_result_table(CAMModuleContext* c, const char* name, char** found);

/* Reads a reply table row by row: the count, the column cache cleared,
 * each row into buffer and then to the callback; the first non-zero
 * result of either ends the list. 13 for a null reader or buffer; 0 and
 * nothing read for a null callback. A callback that runs a command on the
 * context frees the reply: the list then ends with 13 and "the reply was
 * released during the row callback" (the callback's own result, when not
 * 0, is returned instead). The last code is not set here. */
CamRetCode cam_read_list(CAMModuleContext* c, void* buffer, CAMStrReaderCb reader,
                         const char* table, CamListRowCb callback, void* userData);

/* A row read that failed with 13 or 30 had reset the record first: the
 * texts in it are that read's. Under capacity bit 4 they are plain blocks
 * the caller would have received with the row; a record that reaches nobody
 * (a command's own row buffer or array) gives them back here, its text
 * members set to null. Nothing is done without capacity bit 4. */
inline bool cam_row_read_reset(CamRetCode rc)
{
    return rc == ZEL_CAM_RC_ERR_PARAM || rc == ZEL_CAM_RC_ERR_GET_STR_TYPE_CONVERSION;
}
void cam_drop_record_texts(CamSession* s, const CamRecordDesc* d, void* record);

/* CamLineCell (one cell of a table line) is public: zel/cam/cam_commands.h. */

/* Line 0 of the reply table "table": *cells (per-request memory, null when
 * the line has no columns or there is no line) and *count. 0 and nothing
 * read when either address is null; 13 for a null name; 5 when the reply
 * has no parameter of that name (last code 5), 36 when it is a value that
 * is no table ("reply parameter '%s' is not a table"); a nil value reads
 * as a table without a line; 2 when the array cannot be made. */
CamRetCode cam_read_value_line(CAMModuleContext* c, CamLineCell** cells, uint32_t* count,
                               const char* table);

/* A cell read as text (a number as its decimal text, a null cell as "";
 * per-request memory) or as a number (a text as CamOsAtoi64 reads it, a
 * null cell as 0). 0, or 38 for a cell of another type (a double, a
 * table), or 2. */
CamRetCode cam_cell_text(CamSession* s, const CamLineCell* cell, const char** text);
CamRetCode cam_cell_number(const CamLineCell* cell, int64_t* value);

/* Adds the search criteria as a one-line table (its columns straight
 * under the command); a null array as the nil string "searchCriteriaList".
 * A count above 256 counts the array up to its null entry. Refused with
 * 13: more than 256 criteria ("%u search criteria, at most 256 can be
 * sent"), a null criterion name or one that is no XML name without colon
 * once a first ">" or "<" is written "G" or "L" ("invalid search criterion
 * name '%s'"). 58 without a message for a null context. */
CamRetCode cam_add_search_criteria(CAMModuleContext* c, CAMStrSearchCriteria* const* criteria,
                                   uint32_t count);

/* "get_object_on_capacity": the capacity, object and type sent; the rows
 * of "OBJECT_CAPACITY" read as ObjectOnCapacity records and handed to the
 * callback when both the callback and the field list are given. */
CamRetCode cam_get_object_on_capacity(CAMModuleContext* c, int32_t capacity, int64_t object,
                                      const char* type, CamListRowCb callback,
                                      const uint32_t* fields, void* userData);

/* The record-table rule: a table of one column per field id (the list
 * counted up to its end mark, an id equal to N, or N ids) and one line per
 * record, records given one after the other or as an array of pointers
 * (pointers != 0), each id checked against the command's accepted ids
 * (accepted, ended by CAM_FIELD_LIST_END; 13 for another id), sent with
 * cam_add_array_parameter. 13 for a null field list, or a null record
 * array with records; 2 when the table or the cell array cannot be made;
 * the code of cam_arraySetColumn or of the add. */
CamRetCode cam_add_record_table(CAMModuleContext* c, const CamRecordDesc* d,
                                const uint32_t* fields, const void* records, int32_t pointers,
                                uint32_t count, const uint32_t* accepted);

/* A 64-bit node as the cell of an int column: the unset node as the null
 * cell (*cell null), a value in the signed 32-bit range in *slot (*cell
 * pointing at it); any other value logs "the value %lld of column '%s'
 * does not fit a 32-bit int" (level 1, error) and gives false. */
bool cam_node_int_cell(CamSession* s, int64_t value, const char* column, int32_t* slot,
                       const void** cell);

/* An out parameter read as a long, and when that gives the unset value,
 * read as a text and converted by CamOsAtoi64 (a value typed otherwise,
 * such as a float, read through its text); the unset value when neither
 * is there. */
int64_t cam_out_long_or_text(CamSession* s, const char* name);

/* The same rule with wire types: the ids of asInt (ended by
 * CAM_FIELD_LIST_END; null for none) name 64-bit members that go out as
 * int columns. The unset 64-bit value goes out as the null cell; any other
 * value outside the signed 32-bit range gives 13 and "the value %lld of
 * column '%s' does not fit a 32-bit int" (level 1, error), the table not
 * added. */
CamRetCode cam_add_record_table_wired(CAMModuleContext* c, const CamRecordDesc* d,
                                      const uint32_t* fields, const void* records,
                                      int32_t pointers, uint32_t count, const uint32_t* accepted,
                                      const uint32_t* asInt);

#endif
