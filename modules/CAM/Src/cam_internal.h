/*
 * The server client's own records: the full context and session, the
 * managed-memory bookkeeping and the helpers every source of the library
 * shares. Not installed; the record readers, request writers, command
 * functions and white-box tests include it.
 */
#ifndef ZEL_CAM_INTERNAL_H
#define ZEL_CAM_INTERNAL_H

#include <curl/curl.h>
#include <libxml/tree.h>
#include <uthash.h>

#include <cstdint>

#include "zel/cam/cam.h"

/* Source name carried by every log line of the core. */
#define CAM_SRC "modules/CAM/Src/cam"

/* Interface version written by CamInitModule_s. */
#define CAM_VERSION 1010

/* Columns in the record readers' column cache. */
#define CAM_COLUMN_CACHE_SIZE 100

/* Capacity bits. */
#define CAM_CAP_NULL 1u
#define CAM_CAP_COPY 2u
#define CAM_CAP_OWN 4u

/* One managed block. */
struct CamMemRecord {
    void* block;
    uint64_t size;
    UT_hash_handle hh;
};

/* A piece of the per-request pool (cam_pool_alloc). */
struct CamPoolChunk;

/* One entry of the record readers' column cache. */
struct CamColumnCacheEntry {
    void** cells;
    int32_t type;
    uint32_t count; /* cells the column holds: rows at or beyond stay unset */
    /* Resolved by the first row: the conversion of the column's cells to
     * the member, the member's offset in the record and how the further
     * rows store it (CamColumnStep in the readers). */
    CamConvertFn convert;
    uint32_t offset;
    uint8_t step;
};

/* What a look-up cache entry was recorded by: a probe only matches its own
 * kind, so a column named like its table is not resumed after the table's
 * out-parameter index. */
enum CamLookupKind : int32_t {
    CAM_LOOKUP_OUT_PARAM = 1,
    CAM_LOOKUP_COLUMN = 2,
    CAM_LOOKUP_VALUE = 3,
};

typedef int32_t (*CamEqualFn)(const void* a, const void* b);

/* The session's one-entry look-up cache: it lives in the session and
 * holds a look-up of the reply in hand; it is forgotten with the per-request
 * memory, as the reply is. */
struct CamLookupCache {
    void* key;          /* a copy (session's key buffer): a text, or the value's bytes */
    int32_t keyType;    /* CamParamType */
    CamEqualFn equal;
    int32_t first;      /* out-parameter or column index */
    int32_t second;     /* line */
    int32_t kind;       /* CamLookupKind */
};

struct CAMModuleContext {
    CamSession* session;
    int64_t SES_ID;
    int32_t connected;
    char* user;
    char* domain;
    int32_t osType;
    char* password;
    int32_t isSuperUser;
    char* url;
    char* dbName;
    uint32_t connectType;
    int32_t connectErrorsQuiet;
    int32_t sessionType;
    char* applicationName;
    char* applicationVersion;
    int32_t sesIdAdded;
    int32_t version;
    uint32_t magic;
    int32_t https;
    int32_t networkLost;
    CamColumnCacheEntry* columnCache; /* CAM_COLUMN_CACHE_SIZE entries */
    int32_t columnCacheValid;
    const uint32_t* fieldList;
    /* While the column cache is valid: the entries that found a column, in
     * field order (the others are skipped at every further row). */
    uint8_t columnLive[CAM_COLUMN_CACHE_SIZE];
    uint32_t columnLiveCount;
    /* While the column cache is valid: the table the first row was read
     * from, for the reader (its descriptor) and table name it was asked
     * with; the out parameter's name and index; its column count. */
    const void* rowDesc;
    const char* rowTableAsked;
    const char* rowTableName;
    int32_t rowTableIndex;
    uint32_t rowColumns;
    /* The session's look-up serial when a row last wrote the table's
     * look-up cache entry. */
    uint64_t rowLookupSerial;
};

struct CamReplyIndex;
struct CamReplyTexts;

struct CamSession {
    xmlDocPtr requestDoc;
    xmlNodePtr replyBody;
    int32_t paramCounter;
    CURL* curl;
    struct curl_slist* headers;
    char* requestText;
    int64_t requestLength;
    char* replyText;
    int64_t replyLength;
    int32_t memCbUsed;
    CamMallocCb mallocCb;
    CamReallocCb reallocCb;
    CamFreeCb freeCb;
    CamMemRecord* persistent;
    CamMemRecord* perRequest;
    CamLogCb logCb;
    void* logUserData;
    uint32_t logLevel;
    int32_t encoding;
    CamUtf8ToUtf16Cb utf8ToUtf16;
    CamUtf16ToUtf8Cb utf16ToUtf8;
    CamOutParam* outParams;
    int32_t outParamCount;
    uint32_t outParamIndex;
    char* commandName;
    void* inParam;
    xmlNodePtr command;
    char* url;
    FILE* spyFile;
    uint32_t capacities;
    CamLookupCache* lookupCache; /* &lookupSlot or null */
    uint32_t timeout;
    char* urn;
    int32_t serverRetCode;
    int32_t lastRetCode;
    char* faultString;
    CamDisconnectCallBack disconnectCb;
    void* disconnectUserData;
    char* productName;
    char* productInfo;
    char* productVersion;
    char* miniVersionCompat;
    char* server;
    char* serverId;
    int64_t timeForNow;
    int64_t capMask;
    int64_t keepAlive;
    int32_t dbType;
    int32_t disableHsmCli;
    CamNetworkTraficCallBack trafficCb;
    void* trafficUserData;
    CamConvertFn matrix[49];

    /* The implementation's own, after the documented fields. */
    xmlNsPtr nsXsi;       /* namespaces of the request being built */
    xmlNsPtr nsSoapenc;
    xmlNsPtr nsXsd;
    CamReplyIndex* replyIndex; /* element index of the reply being parsed */
    int32_t tlsVerify;    /* 0: ZEL_CAM_TLS_VERIFY=0 */
    int32_t tlsWarned;    /* the "verification is off" warning was given */
    char* caFile;         /* ZEL_CAM_CA_FILE (C runtime copy) or null */
    size_t replyMax;      /* the largest reply taken, ZEL_CAM_REPLY_MAX */
    int32_t replyMaxBad;  /* that setting was refused: warned at a request */
    char* outBuf;         /* serialised requests, kept from one to the next */
    size_t outLen;
    size_t outCap;
    uint32_t releaseCount; /* times the per-request memory was released */
    CamPoolChunk* pool;    /* the per-request pool: newest piece first */
    CamPoolChunk* poolSpare; /* emptied pieces kept for the next requests */
    /* Tests only: when set, a request is serialised and dropped, and the
     * reply's bytes come from this source instead of the network. */
    const char* (*replySource)(void* data, size_t* length);
    void* replySourceData;
    /* Tests only: when set, every block of the per-request pool gets a
     * piece of its own, so that a failing allocator reaches each one. */
    int32_t poolBlockEach;
    /* The reply parser, kept from one reply to the next with its name
     * dictionary (cam_parse_reply); null until the first reply. */
    struct _xmlParserCtxt* replyParser;
    /* The element texts of the reply being parsed (cam_parse_reply), kept
     * from one reply to the next; freed with the session. */
    struct CamReplyTexts* replyTexts;
    /* The column texts of the table being added (CamTableText), kept from
     * one table to the next; freed with the session. */
    char* tableText;
    size_t tableTextCap;
    /* The reply buffer (session callbacks), kept emptied from one reply to
     * the next: replyText points into it while a reply is held. Freed with
     * the session, or after a command when it grew past the kept size. */
    char* replyBuf;
    size_t replyCap;
    /* The look-up cache's one entry (lookupCache points to it while it
     * holds a look-up) and its key's bytes (C runtime, kept; freed with the
     * session). */
    CamLookupCache lookupSlot;
    char* lookupKey;
    size_t lookupKeyCap;
    /* Counts the writes of the look-up cache's entry: while it is what a
     * reader saw after its own write, the entry is still that reader's. */
    uint64_t lookupSerial;
};

/* Logging from the core's sources. */
#define CAM_LOG(s, level, sev, ...) \
    cam_log_message((s), (level), CAM_SRC, __LINE__, (sev), __VA_ARGS__)
#define CAM_DEFAULT_LINE(sev, text) cam_log_write_default(CAM_SRC, __LINE__, (sev), (text))

/* A context is valid when it, its session and its magic are. */
static inline bool cam_context_valid(const CAMModuleContext* c)
{
    return c != nullptr && c->session != nullptr && c->magic == CAM_CONTEXT_MAGIC;
}

/* Checks a context for the context layer: "Bad CAM Context" on the default
 * line when it is not valid. */
bool cam_check_context(const CAMModuleContext* c, int32_t line);
#define CAM_CHECK_CONTEXT(c) cam_check_context((c), __LINE__)

/* "Session not initialized" on the default line for a null session. */
void cam_session_missing(int32_t line);
#define CAM_CHECK_SESSION(s, rv)          \
    do {                                  \
        if ((s) == nullptr) {             \
            cam_session_missing(__LINE__); \
            return rv;                    \
        }                                 \
    } while (0)

static inline CamRetCode cam_set_last(CamSession* s, CamRetCode rc)
{
    s->lastRetCode = rc;
    return rc;
}

/* A session whose managed memory uses the given trio from its first
 * allocation on (the urn included); null when it cannot be made. */
CamSession* cam_init_with(CamMallocCb m, CamReallocCb r, CamFreeCb f);

/* Copies of a text in managed memory: persistent, or per request with the
 * internal flag given. Null for a null text or on allocation failure. */
char* cam_mem_strdup(CamSession* s, const char* text);
char* cam_mem_strdup_request(CamSession* s, const char* text, int32_t internal);
/* A copy of n bytes of text, terminated, per request. */
char* cam_mem_strndup_request(CamSession* s, const char* text, size_t n, int32_t internal);
/* Gives back a text that cam_get_out_param_string handed to the library
 * itself: under capacity bit 4 it is a plain block nobody else frees;
 * otherwise it lies in per-request memory and is left there. */
void cam_drop_out_text(CamSession* s, const char* text);

/* Whether the command before left anything in per-request memory: the out
 * parameters of its reply, a look-up made in it, or the blocks of a request
 * whose reply had none or never came. Commands release it at their start
 * when it does. */
bool cam_mem_request_held(const CamSession* s);
/* The per-request pool: blocks that are parts of the reply's tables (their
 * columns, names, cell arrays, cells and cell texts) and the cells and
 * column names that cam_arraySetColumn copies into a request's table
 * (the table, its columns and cell arrays stay tracked), carved out of a few
 * large pieces from the session's allocate callback and all given up with
 * the per-request memory (the largest ordinary piece is kept, emptied, for
 * the next request; cam_mem_release_all frees it). They are not tracked
 * one by one: cam_mem_free_request and cam_mem_unmanageOutVal leave them
 * alone and camMemFreeFromClient refuses them, so a part of a table
 * outlives the next command only as a copy handed out under the capacity
 * flags. Size 0 is refused with the size-0 message; an exhausted allocator
 * gives null without a message. Blocks are 8-byte aligned. */
void* cam_pool_alloc(CamSession* s, size_t size);
/* count cells of size bytes in one block of the pool, the cell i at
 * i * *stride bytes from the first, each 8-byte aligned: the cells of a
 * reply column in one block instead of one each. Under the address
 * sanitizer the gap after each cell is poisoned, as after a block of its
 * own. Null for no cell, or when the pool cannot grow. */
void* cam_pool_cells(CamSession* s, uint32_t count, size_t size, size_t* stride);
/* A terminated copy of n bytes of text in the pool. */
char* cam_pool_strndup(CamSession* s, const char* text, size_t n);
/* Whether p points into a block of the pool. */
bool cam_pool_holds(const CamSession* s, const void* p);

/* Marks the memory callbacks as in use. */
static inline void cam_mem_mark_used(CamSession* s) { s->memCbUsed = 1; }

/* Frees the request document and forgets its command element and
 * namespaces. */
void cam_discard_request(CamSession* s);

/* The request document as UTF-8 text, terminated, in the session's output
 * buffer (valid until the next call; freed with the session); 0, or -1
 * when it cannot be written. */
int cam_serialize_request(CamSession* s, char** text, int64_t* len);

/* The request document written by the module's own writer into the
 * session's output buffer (outLen bytes, not terminated), as libxml2's
 * serializer writes it; false when the document holds a part the writer
 * leaves to libxml2, or the buffer cannot grow. */
bool cam_write_request_text(CamSession* s, xmlDocPtr doc);

/* The column texts of a table parameter, written one after the other into
 * the session's kept table-text buffer as the request's text carries them:
 * a column's cells joined by TAB, escaped for element content ("&", "<",
 * ">" and CR, as the request writer escapes a text node). After each
 * column the caller notes size() as the column's end; cam_add_table_text
 * then sends them. A buffer that cannot grow makes ok() false. */
class CamTableText {
public:
    explicit CamTableText(CamSession* s) : s_(s) {}
    bool ok() const { return ok_; }
    size_t size() const { return len_; }
    void put(char c)
    {
        if (char* p = room(1)) {
            *p = c;
            ++len_;
        }
    }
    void put(const char* b, size_t n);
    /* The decimal text "%d" and "%lld" write. */
    void integer(int64_t v);
    /* The text "%f" writes in the C locale. */
    void real(double v);
    /* A text, escaped. */
    void escaped(const char* text) { cell(text, false); }
    /* A text cell of a table built from records, as cam_arraySetColumn
     * copies it and the writer escapes it: a byte 1 or 2 that ends a path
     * component (before '/', '\\' or the end) becomes U+00AC or U+00B7.
     * False when the text holds a TAB (the column is then unusable). */
    bool path_cell(const char* text) { return cell(text, true); }
    /* One column of a record table: the member at offset of count records
     * (records[r] when pointers, else records + r * stride; every one
     * present), of the record kind given (CamRecordKind; narrowed: a 64-bit
     * member sent as an int column), as cam_arraySetColumn and
     * cam_add_array_parameter send it: cells joined by TAB, an unset member
     * a lone newline, texts as path_cell writes them. False, with the row in
     * *tabRow, when a text holds a TAB. */
    bool record_column(const void* records, int32_t pointers, size_t stride, uint32_t count,
                       size_t offset, uint8_t kind, bool narrowed, uint32_t* tabRow);

    /* Room for n more bytes at the end (null when the buffer cannot grow);
     * wrote(k) then keeps the k bytes written there. */
    char* room(size_t n)
    {
        return s_->tableTextCap - len_ > n ? s_->tableText + len_ : grow(n);
    }
    void wrote(size_t k) { len_ += k; }

private:
    char* grow(size_t n);
    bool cell(const char* text, bool path);
    CamSession* s_;
    size_t len_ = 0;
    bool ok_ = true;
};

/* A column end of cam_add_table_text for a column sent nil (a cell type
 * without a text form). */
constexpr size_t CAM_TABLE_NIL_COLUMN = SIZE_MAX;

/* Adds a table parameter whose column texts lie in the session's table-text
 * buffer (CamTableText): the "columns_name" element (names TAB-joined, an
 * unnamed column contributing an empty name), "NB_LINES" and an element per
 * column named by its name ("item" when unnamed; a first ">" or "<" sent
 * "G" or "L") holding the text that ends at ends[i] (the previous column's
 * end, or 0, is its start). No column: a nil "columns_name" and 0 lines.
 * Counts one parameter. */
CamRetCode cam_add_table_text(CamSession* s, uint32_t columns, uint32_t lines,
                              const char* const* names, const size_t* ends);

/* Frees the session's kept reply parser, if any (the next reply makes a
 * new one). */
void cam_drop_reply_parser(CamSession* s);

/* Frees the session's kept element texts of replies, if any. */
void cam_drop_reply_texts(CamSession* s);
/* Whether the parse replaces the references to predefined entities in
 * element texts before the parser reads them (true); only a test that
 * compares both ways sets it false. */
extern bool cam_fold_references;

/* Forgets the reply held (replyText null, length 0); the buffer stays for
 * the next reply unless it grew past the size a session keeps. */
void cam_forget_reply(CamSession* s);

/* The look-up cache: probe for a key of a type recorded by a look-up of
 * this kind (0: any kind); record a look-up (per-request copy of the key). */
int32_t cam_lookup_probe(CamSession* s, const void* key, int32_t keyType, int32_t kind,
                         int32_t* second);
void cam_lookup_record(CamSession* s, const void* key, int32_t keyType, int32_t kind,
                       int32_t first, int32_t second);

/* Spy file and traffic callback for one direction (1 request, 0 reply). */
void cam_trace(CamSession* s, int32_t direction);

/* Number texts in the C locale. */
int cam_format_double(char* buf, size_t size, double v); /* "%f" */

#endif
