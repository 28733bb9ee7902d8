/*
 * libzelcam: the archive server's client. One context (CAMModuleContext) per
 * caller holds the login data and one request engine (CamSession); each
 * server command is one SOAP request built with the session layer's adders,
 * sent by CAMExecCommand and answered by out parameters and tables.
 *
 * Two layers, both exported, with C linkage:
 *  - the context layer (Cam*, CAM_*, camSetXmlSpyFile) takes the context
 *    first and refuses a bad one with "Bad CAM Context" and 58;
 *  - the session layer (cam_*, camSetMemCb, CamSetUrn, SetUtf8ToUtf16Cb,
 *    SetUtf16ToUtf8Cb) takes the session first and refuses a null one with
 *    "Session not initialized" and 1; every call there stores its result as
 *    the session's last return code (CamGetLastError).
 *
 * Memory the library hands out stays its own until the next command on the
 * same context, unless the capacity flags (CamSetCapacities) or
 * cam_mem_unmanage hand it over. UTF-16 text is char16_t.
 */
#ifndef ZEL_CAM_CAM_H
#define ZEL_CAM_CAM_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#ifndef __cplusplus
#include <uchar.h> /* char16_t */
#endif

#include "zel/zel_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Codes and types ---------------------------------------------------- */

/* Of fixed type in C++, as ZEL_bool_t: the object interface throws these
 * codes and names any 32-bit value, so every such value must be one. The
 * type's information leaves the library with them, for the caller's catch,
 * whatever visibility the compiler gives a type by default. */
#ifdef __cplusplus
typedef enum ZEL_EXPORT CamRetCode : int32_t {
#else
typedef enum CamRetCode {
#endif
    ZEL_CAM_RC_UNDEFINED_ERR = -1,
    ZEL_CAM_RC_OK = 0,
    ZEL_CAM_RC_ERR_PERM = 1,
    ZEL_CAM_RC_ERR_MEM = 2,
    ZEL_CAM_RC_ERR_IO = 3,
    ZEL_CAM_RC_ERR_COMM = 4,
    ZEL_CAM_RC_ERR_NOT_FOUND = 5,
    ZEL_CAM_RC_END_OF_STREAM = 6,
    ZEL_CAM_RC_END_OF_FILE = 7,
    ZEL_CAM_RC_ERR_LIB_XML = 8,
    ZEL_CAM_RC_ERR_FORMAT = 9,
    ZEL_CAM_RC_ERR_NOT_SUPP = 10,
    ZEL_CAM_RC_ERR_NO_SPACE = 11,
    ZEL_CAM_RC_TIMEOUT = 12,
    ZEL_CAM_RC_ERR_PARAM = 13,
    ZEL_CAM_RC_ERR_EXIST = 14,
    ZEL_CAM_RC_ERR_NOT_EMPTY = 15,
    ZEL_CAM_RC_ERR_NO_BUF = 16,
    ZEL_CAM_RC_ERR_PARSE_ = 17,
    ZEL_CAM_RC_ERR_PARSE_ARRAY = 18,
    ZEL_CAM_RC_ERR_SERVER_RESPONSE = 19,
    ZEL_CAM_RC_ERR_REPLY_NO_BODY_NODE = 20,
    ZEL_CAM_RC_ERR_REPLY_NO_RETCODE_NODE = 21,
    ZEL_CAM_RC_ERR_REPLY_NO_UNDERSCORE_NODE = 22,
    ZEL_CAM_RC_ERR_REPLY_MALFORMED = 23,
    ZEL_CAM_RC_ERR_NO_ARCHIVE = 24,
    ZEL_CAM_RC_ERROR_OPEN_ARCHIVE = 25,
    ZEL_CAM_RC_ERR_CURL_PERFORM = 26,
    ZEL_CAM_RC_ERR_CREATE_ARCHIVE_PROJECT = 27,
    ZEL_CAM_RC_ERR_EMPTY_ARRAY = 28,
    ZEL_CAM_RC_ERR_GET_STR_TYPE_CONVERSION = 30,
    ZEL_CAM_RC_ERR_CREATE_USER = 31,
    ZEL_CAM_RC_ERR_CREATE_JOB = 32,
    ZEL_CAM_RC_ERR_CREATE_QUEUEARCHIVECLASS = 33,
    ZEL_CAM_RC_ERR_CREATE_QUEUERESTITUTIONCLASS = 34,
    ZEL_CAM_RC_ERR_CREATE_FOLDER = 35,
    ZEL_CAM_RC_ERR_PARAM_TYPE = 36,
    ZEL_CAM_RC_ERR_HSM_RESTOREV1 = 37,
    ZEL_CAM_RC_ERR_CONVERSION = 38,
    ZEL_CAM_RC_ERR_GET_BEST_SML_AGENT = 39,
    ZEL_CAM_RC_ERR_CREATE_DEDUP_DOMAIN = 40,
    ZEL_CAM_RC_ERR_CREATE_STORAGE_MANAGER = 41,
    ZEL_CAM_RC_ERR_SERVER = 42,
    ZEL_CAM_RC_ERR_NOT_CONNECTED = 43,
    ZEL_CAM_RC_ERR_ALREADY_CONNECTED = 44,
    ZEL_CAM_RC_ERR_CREATE_CAPACITY = 45,
    ZEL_CAM_RC_ERR_CREATE_CAPACITY_GROUP = 46,
    ZEL_CAM_RC_ERR_CREATE_CRITERION = 47,
    ZEL_CAM_RC_ERR_CREATE_OBJECT = 48,
    ZEL_CAM_RC_ERR_CREATE_HOST = 49,
    ZEL_CAM_RC_ERR_CREATE_TRUSTED_DOMAIN = 51,
    ZEL_CAM_RC_ERR_CREATE_JOBS_DETAIL = 52,
    ZEL_CAM_RC_ERR_CREATE_TASK_LOCK = 53,
    ZEL_CAM_RC_ERR_VERSION_MISMATCH = 54,
    ZEL_CAM_RC_ERR_BAD_SML_KEY = 55,
    ZEL_CAM_RC_ERR_RETRY = 56,
    ZEL_CAM_RC_ERR_FCS_NOT_SUPPORTED_INSTALLED = 57,
    ZEL_CAM_RC_ERR_BAD_CONTEXT = 58,
    ZEL_CAM_RC_ERR_NETWORK_LOST = 59
} CamRetCode;

/* Value type of parameters, out parameters and table columns; indexes the
 * value-conversion matrix (stored type * 7 + wanted type). */
typedef enum CamParamType {
    CAM_TYPE_INT = 0,     /* signed 32-bit */
    CAM_TYPE_STRING = 1,  /* C string */
    CAM_TYPE_DOUBLE = 2,
    CAM_TYPE_ARRAY = 3,   /* CamArray */
    CAM_TYPE_LONG = 4,    /* signed 64-bit */
    CAM_TYPE_NULL = 5,
    CAM_TYPE_BOOLEAN = 6, /* signed 32-bit, 1 true, 0 false */
    CAM_TYPE_UNSUPPORTED = 0x7fffffff /* a reply's type text that names none */
} CamParamType;

/* Severity handed to the log callback. */
typedef enum CamLogSeverity {
    CAM_LOG_DEBUG = 0,
    CAM_LOG_INFORMATION = 1,
    CAM_LOG_WARNING = 2,
    CAM_LOG_ERROR = 3
} CamLogSeverity;

/* Marks a valid context. */
#define CAM_CONTEXT_MAGIC 0xcafedeafu

/* Connect types and the server method each selects. */
#define CAM_CONNECT_STANDARD 0u        /* "connect" */
#define CAM_CONNECT_HSM 1u             /* "hsm_connect" */
#define CAM_CONNECT_HSMFLT 2u          /* "hsmflt_connect" */
#define CAM_CONNECT_APPLICATION 3u     /* "application_connect" */
#define CAM_CONNECT_OFFLINE 4u         /* "connect_offline" */
#define CAM_CONNECT_HJQ 0x8000u        /* "hjq_connect" */
#define CAM_CONNECT_LWS 0x80000u       /* "lws_connect" */

/* Unset values: "no value" for parameters, out parameters and records. */
#define CAM_UNSET_INT ((int32_t)0x80000001)
#define CAM_UNSET_LONG ((int64_t)0x8000000000000001LL)
#define CAM_UNSET_DOUBLE (-2147483647.0)
#define CAM_UNSET_BOOL ((int32_t)-127)
/* The null cell of a table: a lone newline. */
#define CAM_NULL_CELL "\n"

/* Capacity flags (CamSetCapacities). */
#define CAM_CAPACITY_NULL_RESULTS 1u  /* missing values come back as null */
#define CAM_CAPACITY_COPY_RESULTS 2u  /* results are copies in fresh blocks */
#define CAM_CAPACITY_CALLER_OWNS 4u   /* with 2: plain blocks the caller frees */

/* A table column: name, type-name text, type, number of cells and one cell
 * pointer per line (int 4 bytes, double 8, long 8, boolean 4, text; the null
 * cell is CAM_NULL_CELL). A name-value list entry and a line entry have the
 * same layout, with the one value pointer in place of the cell array. */
typedef struct CamArrayColumn {
    char* name;
    char* typeName;
    CamParamType type;
    uint32_t nbElements;
    void** elements;
} CamArrayColumn;

typedef struct CamArray {
    uint32_t nbColumns;
    uint32_t nbLines;
    CamArrayColumn* columns;
} CamArray;

/* One out parameter of the last reply. */
typedef struct CamOutParam {
    void* value;     /* value block, a CamArray for a table, or null */
    CamParamType type;
    char* typeName;  /* the reply's type text */
    char* name;
} CamOutParam;

typedef struct CAMModuleContext CAMModuleContext;
typedef struct CamSession CamSession;

/* ---- Callbacks ---------------------------------------------------------- */

typedef void* (*CamMallocCb)(size_t size);
typedef void* (*CamReallocCb)(void* block, size_t size);
typedef void (*CamFreeCb)(void* block);

/* Log callback: (user data, source file, line, severity, text). In encoding
 * 2 the text points at zero-terminated char16_t units. */
typedef int32_t (*CamLogCb)(void* userData, const char* file, int32_t line,
                            CamLogSeverity severity, const char* text);

/* Text conversions: the result is a block of the session's persistent
 * managed memory; 0 for success. */
typedef int32_t (*CamUtf8ToUtf16Cb)(CamSession* session, const char* text, char16_t** out);
typedef int32_t (*CamUtf16ToUtf8Cb)(CamSession* session, const char16_t* text, char** out);

/* Called when the server cannot be reached. */
typedef void (*CamDisconnectCallBack)(void* userData);

/* Traffic: direction 1 request about to be sent, 0 reply received; the
 * command name, the XML text as sent or received (passwords unmasked: the
 * callback is the caller's own), its size and the user data. */
typedef void (*CamNetworkTraficCallBack)(int32_t direction, const char* command,
                                         const char* text, uint32_t size, void* userData);

/* One conversion cell: (session, stored value or null, output) -> 0 or the
 * code of the refusal (38). Strings are passed as the text itself. */
typedef int32_t (*CamConvertFn)(CamSession* session, const void* stored, void* out);

/* ---- Process-wide -------------------------------------------------------- */

ZEL_EXPORT int32_t CamGlobalInit(void);
ZEL_EXPORT int32_t CamGlobalCleanup(void);
ZEL_EXPORT int32_t CamGlobalCleanupLite(void);

/* ---- Context layer ------------------------------------------------------- */

ZEL_EXPORT CamRetCode CamInitModule_s(CamMallocCb mallocCb, CamReallocCb reallocCb,
                                      CamFreeCb freeCb, CAMModuleContext** context,
                                      uint32_t* version, int32_t isSuperUser,
                                      uint32_t connectType, int32_t connectErrorsQuiet,
                                      int32_t https, const char* user, const char* domain,
                                      const char* password, const char* server, int32_t port,
                                      const char* dbName);
ZEL_EXPORT CamRetCode CamInitModule(CamMallocCb mallocCb, CamReallocCb reallocCb,
                                    CamFreeCb freeCb, CAMModuleContext** context,
                                    uint32_t* version, int32_t isSuperUser,
                                    uint32_t connectType, int32_t connectErrorsQuiet,
                                    const char* user, const char* domain,
                                    const char* password, const char* server, int32_t port,
                                    const char* dbName);
ZEL_EXPORT int32_t CamCloseModule(CAMModuleContext** context);

ZEL_EXPORT CamRetCode CamSetCapacities(CAMModuleContext* context, uint32_t flags);
ZEL_EXPORT CamRetCode CamGetCapacities(CAMModuleContext* context, uint32_t* flags);
ZEL_EXPORT CamRetCode CamSetConnectType(CAMModuleContext* context, uint32_t type);
ZEL_EXPORT uint32_t CamGetConnectType(CAMModuleContext* context);
ZEL_EXPORT CamRetCode CamSetDisconnectCallBack(CAMModuleContext* context,
                                               CamDisconnectCallBack cb, void* userData);
ZEL_EXPORT CamRetCode CamSetNetworkTraficCallBack(CAMModuleContext* context,
                                                  CamNetworkTraficCallBack cb, void* userData);
ZEL_EXPORT CamRetCode CamSetLogCb(CAMModuleContext* context, CamLogCb cb, void* userData);
ZEL_EXPORT CamRetCode CamSetLogLevel(CAMModuleContext* context, uint32_t level);
ZEL_EXPORT CamRetCode CamSetEncoding(CAMModuleContext* context, int32_t encoding);
ZEL_EXPORT CamRetCode CamSetTimeOut(CAMModuleContext* context, uint32_t seconds);
ZEL_EXPORT CamRetCode CamSetNetowrkLost(CAMModuleContext* context, uint32_t flag);
/* Writes the server return code of the last reply (0x80000001 before any)
 * and returns the session's last return code. */
ZEL_EXPORT CamRetCode CamGetLastError(CAMModuleContext* context, uint32_t* serverCode);
ZEL_EXPORT CamRetCode CamGetLastServerError(CAMModuleContext* context, uint32_t* serverCode,
                                            char** faultString);

/* ---- Session layer: life cycle and settings ------------------------------ */

ZEL_EXPORT CamSession* cam_init(void);
ZEL_EXPORT int32_t cam_uninit(CamSession* session);
ZEL_EXPORT CamRetCode camSetMemCb(CamSession* session, CamMallocCb mallocCb,
                                  CamReallocCb reallocCb, CamFreeCb freeCb);
ZEL_EXPORT CamRetCode CamSetUrn(CamSession* session, const char* urn);
ZEL_EXPORT CamRetCode SetUtf8ToUtf16Cb(CamSession* session, CamUtf8ToUtf16Cb cb);
ZEL_EXPORT CamRetCode SetUtf16ToUtf8Cb(CamSession* session, CamUtf16ToUtf8Cb cb);
ZEL_EXPORT CamRetCode cam_set_timeout(CamSession* session, uint32_t seconds);

/* ---- Logging ------------------------------------------------------------- */

/* Writes the message when level is below the session's log level: through
 * the log callback (in UTF-16 under encoding 2) or the default line. 0 when
 * dropped, 1 for a null session, else the callback's or writer's result. */
ZEL_EXPORT int32_t cam_log_message(CamSession* session, uint32_t level, const char* file,
                                   int32_t line, CamLogSeverity severity, const char* format,
                                   ...) __attribute__((format(printf, 6, 7)));
/* "\n%d\t %d/%d/%d %d:%d:%d\t%s:%d\t%d\t:%s\n" on standard error; 0, or -1
 * when the write failed. */
ZEL_EXPORT int32_t cam_log_write_default(const char* file, int32_t line,
                                         CamLogSeverity severity, const char* text);

/* ---- Managed memory ------------------------------------------------------ */

ZEL_EXPORT void* cam_mem_alloc(CamSession* session, uint64_t size);
ZEL_EXPORT void* cam_mem_alloc_request(CamSession* session, uint64_t size, int32_t internal);
ZEL_EXPORT void* cam_mem_realloc(CamSession* session, void* block, uint64_t size);
ZEL_EXPORT void* cam_mem_realloc_request(CamSession* session, void* block, uint64_t size,
                                         int32_t internal);
ZEL_EXPORT void cam_mem_free(CamSession* session, void* block);
ZEL_EXPORT void cam_mem_free_request(CamSession* session, void* block);
ZEL_EXPORT void cam_mem_release_request(CamSession* session);
ZEL_EXPORT void cam_mem_release_all(CamSession* session);

/* ---- Request document and parameters ------------------------------------- */

/* body is void** to keep libxml2 out of the public interface (xmlNodePtr). */
ZEL_EXPORT CamRetCode cam_new_envelope(CamSession* session, void** body);
ZEL_EXPORT char* cam_xml_escape(CamSession* session, const char* text);
ZEL_EXPORT char* cam_str_replace(CamSession* session, const char* text, const char* needle,
                                 const char* replacement);

ZEL_EXPORT CamRetCode cam_add_command(CamSession* session, const char* name);
ZEL_EXPORT CamRetCode cam_rename_command(CamSession* session, const char* name);
ZEL_EXPORT CamRetCode cam_add_int_parameter(CamSession* session, int32_t value, const char* name);
ZEL_EXPORT CamRetCode cam_add_long_parameter(CamSession* session, int64_t value, const char* name);
ZEL_EXPORT CamRetCode cam_add_u64_parameter(CamSession* session, uint64_t value, const char* name);
ZEL_EXPORT CamRetCode cam_add_double_parameter(CamSession* session, double value, const char* name);
ZEL_EXPORT CamRetCode cam_add_boolean_parameter(CamSession* session, int32_t value, const char* name);
ZEL_EXPORT CamRetCode cam_add_string_parameter(CamSession* session, const char* value,
                                               const char* name);
ZEL_EXPORT CamRetCode cam_add_parameter(CamSession* session, const void* value, CamParamType type,
                                        const char* name);
ZEL_EXPORT CamRetCode cam_add_int_array_parameter(CamSession* session, const int32_t* values,
                                                  int32_t count, const char* name);
ZEL_EXPORT CamRetCode cam_add_long_array_parameter(CamSession* session, const int64_t* values,
                                                   int32_t count, const char* name);
ZEL_EXPORT CamRetCode cam_add_string_array_parameter(CamSession* session,
                                                     const char* const* values, uint32_t count,
                                                     const char* name);
ZEL_EXPORT CamArray* cam_create_array(CamSession* session, uint32_t columns, uint32_t lines);
/* Refuses (13) a text cell holding a TAB: cells are joined by TAB on the
 * wire. Cells copied before a refusal stay. */
ZEL_EXPORT CamRetCode cam_arraySetColumn(CamSession* session, CamArray* table, int32_t count,
                                         const void* const* values, const char* name,
                                         CamParamType type, int32_t column);
ZEL_EXPORT CamRetCode cam_add_array_parameter(CamSession* session, CamArray* table);
ZEL_EXPORT CamRetCode cam_add_hash_array_parameter(CamSession* session,
                                                   const CamArrayColumn* entries, int32_t count,
                                                   const char* name);
ZEL_EXPORT CamRetCode cam_set_in_param(CamSession* session, void* record);

/* ---- Value conversions ----------------------------------------------------- */

ZEL_EXPORT void cam_install_conversions(CamSession* session);
/* The cell for (stored, wanted); both 0 to 6, else null. */
ZEL_EXPORT CamConvertFn cam_conversion(CamSession* session, CamParamType stored,
                                       CamParamType wanted);
ZEL_EXPORT int32_t cam_convert_unsupported(CamSession* s, const void* in, void* out);
#define ZEL_CAM_CONVERT_DECL(n) \
    ZEL_EXPORT int32_t cam_convert_##n(CamSession* s, const void* in, void* out);
ZEL_CAM_CONVERT_DECL(int_to_int) ZEL_CAM_CONVERT_DECL(int_to_string)
ZEL_CAM_CONVERT_DECL(int_to_double) ZEL_CAM_CONVERT_DECL(int_to_long)
ZEL_CAM_CONVERT_DECL(int_to_bool) ZEL_CAM_CONVERT_DECL(string_to_int)
ZEL_CAM_CONVERT_DECL(string_to_string) ZEL_CAM_CONVERT_DECL(string_to_double)
ZEL_CAM_CONVERT_DECL(string_to_long) ZEL_CAM_CONVERT_DECL(string_to_bool)
ZEL_CAM_CONVERT_DECL(double_to_string) ZEL_CAM_CONVERT_DECL(double_to_double)
ZEL_CAM_CONVERT_DECL(double_to_bool) ZEL_CAM_CONVERT_DECL(long_to_int)
ZEL_CAM_CONVERT_DECL(long_to_string) ZEL_CAM_CONVERT_DECL(long_to_double)
ZEL_CAM_CONVERT_DECL(long_to_long) ZEL_CAM_CONVERT_DECL(long_to_bool)
ZEL_CAM_CONVERT_DECL(null_to_int) ZEL_CAM_CONVERT_DECL(null_to_string)
ZEL_CAM_CONVERT_DECL(null_to_double) ZEL_CAM_CONVERT_DECL(null_to_long)
ZEL_CAM_CONVERT_DECL(null_to_bool) ZEL_CAM_CONVERT_DECL(bool_to_int)
ZEL_CAM_CONVERT_DECL(bool_to_string) ZEL_CAM_CONVERT_DECL(bool_to_double)
ZEL_CAM_CONVERT_DECL(bool_to_long) ZEL_CAM_CONVERT_DECL(bool_to_bool)
#undef ZEL_CAM_CONVERT_DECL

/* ---- Operating-system helpers and URL ------------------------------------ */

ZEL_EXPORT CamRetCode cam_set_url(CamSession* session, const char* url);
ZEL_EXPORT char* cam_build_url(CamSession* session, const char* server, int32_t port,
                               int32_t https);
ZEL_EXPORT int32_t CamOsUtf8ToUtf16(CamSession* session, const char* text, char16_t** out);
ZEL_EXPORT int32_t CamOsUtf16ToUtf8(CamSession* session, const char16_t* text, char** out);

/* Length of the text, counting at most 1,024,000 characters. */
ZEL_EXPORT uint64_t CamOsStrLen(const char* text);
/* Copies at most 1,024,000 characters and always terminates the copy. */
ZEL_EXPORT char* CamOsStrCopy(char* target, const char* text);
/* strncpy_s: copies at most count characters, always terminated; a text that
 * does not fit gives an empty target. Returns the target. */
ZEL_EXPORT char* CamOsStrNCopy(char* target, uint64_t targetSize, const char* text,
                               uint64_t count);
ZEL_EXPORT char* CamOsStrDup(const char* text);
ZEL_EXPORT int32_t CamOsStrEqual(const char* a, const char* b);
ZEL_EXPORT int32_t CamOsStrNEqual(const char* a, const char* b, uint64_t count);
ZEL_EXPORT char* CamOsStrToLower(char* text);
/* Decimal conversions in the C locale whatever the process locale. */
ZEL_EXPORT int32_t CamOsAtoi(const char* text);
ZEL_EXPORT int64_t CamOsAtoi64(const char* text);
ZEL_EXPORT double CamOsAtof(const char* text);
/* Into a buffer of at least 100 bytes; "%f" in the C locale. */
ZEL_EXPORT char* CamOsI64ToStr(char* buffer, int64_t value);
ZEL_EXPORT char* CamOsU64ToStr(char* buffer, uint64_t value);
ZEL_EXPORT char* CamOsDoubleToStr(char* buffer, double value);
/* Formats into the buffer; the number of characters written, or -1 when the
 * text and its terminator do not fit or the format fails (the buffer then
 * holds an empty text). */
ZEL_EXPORT int32_t CamOsSnprintf(char* buffer, uint64_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
ZEL_EXPORT FILE* CamOsFileOpen(const char* path, int32_t flag);
ZEL_EXPORT int32_t CamOsGetOsType(void);
ZEL_EXPORT char* CamOsIndexedName(CamSession* session, const char* text, int32_t index);

/* ---- Transport ------------------------------------------------------------ */

/* Sends the request being built as the server method `method` (adding
 * SES_ID unless already there) and parses the reply: 0 or the first
 * failure (58 bad context, 43 not connected, 59 network lost, transport
 * and reply codes). A refused request (43, 59) is discarded. */
ZEL_EXPORT CamRetCode CAMExecCommand(CAMModuleContext* context, const char* method);
/* Posts the request document and parses the reply; retries the web
 * server's internal-error page after 1, 2, ... 5 s (19 after the sixth).
 * TLS peers are verified against the system store or ZEL_CAM_CA_FILE
 * unless ZEL_CAM_TLS_VERIFY=0. */
ZEL_EXPORT CamRetCode cam_perform_request(CamSession* session);
/* Opens the spy file (0600, truncated; an open one is closed first): each
 * request and reply, with elements named "...password" masked. 0 or -1. */
ZEL_EXPORT int32_t camSetXmlSpyFile(CAMModuleContext* context, const char* path);
ZEL_EXPORT int32_t cam_open_spy_file(CamSession* session, const char* path);
ZEL_EXPORT int32_t cam_spy_write(CamSession* session, int32_t direction);
ZEL_EXPORT int32_t cam_notify_traffic(CamSession* session, int32_t direction);
/* The local host name in persistent managed memory; 0, 2, 13 or -1. */
ZEL_EXPORT int32_t CamGetHostName(CamSession* session, char** out);
ZEL_EXPORT int32_t CamOsSleep(uint32_t seconds);

/* ---- Reply parsing ------------------------------------------------------------ */

ZEL_EXPORT size_t cam_reply_write_cb(void* data, size_t size, size_t count, void* session);
ZEL_EXPORT CamRetCode cam_parse_reply(CamSession* session);
/* element is an xmlNodePtr; names receives the per-request name list. */
ZEL_EXPORT int32_t cam_parse_underscore_node(CamSession* session, void* element, char*** names);
ZEL_EXPORT CamOutParam* cam_find_out_param(CamSession* session, const char* name, int32_t* start);
/* The cached first value (and second through `second`) when the cache holds
 * this key of this type, whatever look-up recorded it; else -1. */
ZEL_EXPORT int32_t cam_lookup_cache_probe(CamSession* session, const void* key, int32_t keyType,
                                          int32_t* second);
ZEL_EXPORT int32_t cam_equal_double(const void* a, const void* b);
ZEL_EXPORT int32_t cam_equal_int(const void* a, const void* b);
ZEL_EXPORT int32_t cam_equal_long(const void* a, const void* b);
ZEL_EXPORT int32_t cam_equal_string(const void* a, const void* b);

/* ---- Reply tables ----------------------------------------------------------------- */

/* entry: the parameter's name-list entry (name, then name with "__");
 * element: the parameter's xmlNodePtr. */
ZEL_EXPORT CamRetCode cam_parse_array(CamSession* session, CamArray** out, char** entry,
                                      void* element);
ZEL_EXPORT int32_t cam_type_from_name(CamSession* session, const char* typeName);
ZEL_EXPORT void* cam_value_from_text(CamSession* session, int32_t type, const char* text);
/* Splits text in place (TAB -> 0) into count cells of the column. */
ZEL_EXPORT int32_t cam_split_column_text(CamSession* session, char* text, int32_t count,
                                         CamArrayColumn* column);
ZEL_EXPORT int32_t cam_count_tab_fields(const char* text);
ZEL_EXPORT void** cam_alloc_cell_array(CamSession* session, uint32_t count, int32_t type);

/* ---- Out parameters and result tables ------------------------------------------- */

ZEL_EXPORT int32_t cam_get_nb_out_param(CamSession* session);
ZEL_EXPORT void* cam_get_out_param_num(CamSession* session, int32_t index, CamParamType* type,
                                       char** name);
ZEL_EXPORT void* cam_get_next_out_param(CamSession* session, CamParamType* type, char** name);
ZEL_EXPORT CamRetCode cam_get_out_param(CamSession* session, const char* name, void** result);
ZEL_EXPORT CamRetCode cam_get_out_paramType(CamSession* session, const char* name,
                                            void** result, CamParamType* type);
ZEL_EXPORT int32_t cam_get_out_param_int(CamSession* session, const char* name);
ZEL_EXPORT int64_t cam_get_out_param_long(CamSession* session, const char* name);
ZEL_EXPORT double cam_get_out_param_double(CamSession* session, const char* name);
ZEL_EXPORT char* cam_get_out_param_string(CamSession* session, const char* name);
ZEL_EXPORT CamRetCode cam_get_out_param_asGivenType(CamSession* session, const char* name,
                                                    CamParamType wanted, void** target);
ZEL_EXPORT uint32_t cam_get_array_nb_column(CamSession* session, const CamArray* table);
ZEL_EXPORT uint32_t cam_get_array_nb_lines(CamSession* session, const CamArray* table);
ZEL_EXPORT void** cam_get_column_name(CamSession* session, CamArray* table, const char* name,
                                      CamParamType* type, uint32_t* count);
ZEL_EXPORT void** cam_get_column_num(CamSession* session, CamArray* table, int32_t index,
                                     char** name, CamParamType* type, uint32_t* count);
ZEL_EXPORT CamArrayColumn* cam_get_line_num(CamSession* session, CamArray* table, int32_t line,
                                            uint32_t* count);
ZEL_EXPORT CamArrayColumn* cam_search_elem_in_array(CamSession* session, CamArray* table,
                                                    const void* value, CamParamType type,
                                                    uint32_t* count);
ZEL_EXPORT CamArrayColumn* cam_search_in_column_array(CamSession* session, CamArray* table,
                                                      const void* value, const char* column,
                                                      uint32_t* count);
ZEL_EXPORT char* cam_result_string(CamSession* session, const char* text);
ZEL_EXPORT void cam_clear_lookup_cache(CamSession* session);
ZEL_EXPORT void cam_mem_unmanage(CamSession* session, void* block);
ZEL_EXPORT void cam_mem_unmanageOutVal(CamSession* session, void* block);
ZEL_EXPORT void camMemFreeFromClient(CamSession* session, void* block);
ZEL_EXPORT int32_t cam_get_info_on_ptr(CamSession* session, void* block);
/* node is an xmlNodePtr; the first descendant element of that local name,
 * children before following siblings. */
ZEL_EXPORT void* cam_find_element(void* node, const char* name);

/* ---- Connection and session ------------------------------------------------------- */

ZEL_EXPORT CamRetCode CAM_Connect(CAMModuleContext* context, int32_t sessionType,
                                  const char* applicationName, const char* applicationVersion,
                                  const char* appKey);
ZEL_EXPORT CamRetCode CAM_NewConnect(CAMModuleContext* context, int32_t sessionType,
                                     const char* applicationName,
                                     const char* applicationVersion);
ZEL_EXPORT CamRetCode CAM_LogConnect(CAMModuleContext* context, const char* applicationName,
                                     const char* applicationVersion);
ZEL_EXPORT CamRetCode CAM_HJQConnect(CAMModuleContext* context, const char* applicationName,
                                     const char* applicationVersion);
ZEL_EXPORT CamRetCode CAM_HsmFltConnect(CAMModuleContext* context, const char* applicationName,
                                        const char* applicationVersion);
ZEL_EXPORT CamRetCode CAM_ConnectOffline(CAMModuleContext* context);
ZEL_EXPORT CamRetCode CAM_Disconnect(CAMModuleContext* context);
ZEL_EXPORT CamRetCode cam_connect_session(CAMModuleContext* context, const char* appKey);
ZEL_EXPORT char* CAM_GetProductName(CAMModuleContext* context);
ZEL_EXPORT char* CAM_GetProductInfo(CAMModuleContext* context);
ZEL_EXPORT char* CAM_GetProductVersion(CAMModuleContext* context);
ZEL_EXPORT char* CAM_GetProductMinCompatVersion(CAMModuleContext* context);
ZEL_EXPORT char* CAM_GetServer(CAMModuleContext* context);
ZEL_EXPORT char* CAM_GetServerId(CAMModuleContext* context);
ZEL_EXPORT int64_t CAM_GetTimeForNow(CAMModuleContext* context);
ZEL_EXPORT int32_t CAM_IsConnected(CAMModuleContext* context);
ZEL_EXPORT int64_t CAM_GetApplicationCapacities(CAMModuleContext* context);
ZEL_EXPORT int32_t CAM_GetServerDbType(CAMModuleContext* context);
ZEL_EXPORT int32_t CAM_GetDisableHSMCLI(CAMModuleContext* context);
ZEL_EXPORT int32_t CAM_GetServerKeepAlive(CAMModuleContext* context, int64_t* keepAlive);
ZEL_EXPORT int64_t camGetSessionId(CAMModuleContext* context);

#ifdef __cplusplus
}
#endif

#endif /* ZEL_CAM_CAM_H */
