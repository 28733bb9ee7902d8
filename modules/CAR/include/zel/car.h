/*
 * The archiving agent (zel_car): the client session, the two connections to
 * the agent service, the typed value stream of the agent protocol and the
 * agent's logging. The program itself uses these functions; it also exports
 * them so that another program can drive an agent session.
 *
 * C and C++. Every function that takes a session refuses a null one with
 * the console line "Session not initialized" (CARLogMessage: "Module not
 * initialized") and 2. Results: 1 success; 2 general failure; 3 memory
 * exhausted; 5 the request wait timed out; 6 invalid argument; 16 read
 * failure or wrong type tag; 17 connection failure; 19 the agent service
 * did not acknowledge with 1; 21 write failure; 0x7fffffff a flush or a
 * stream callback failed. No exception crosses these functions.
 */
#ifndef ZEL_CAR_H
#define ZEL_CAR_H

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include "zel/zel_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the agent's own functions. */
enum {
    CAR_RC_OK = 1,
    CAR_RC_ERROR = 2,
    CAR_RC_NO_MEMORY = 3,
    CAR_RC_TIMEOUT = 5,
    CAR_RC_INVALID = 6,
    CAR_RC_READ = 16,
    CAR_RC_CONNECTION = 17,
    CAR_RC_NACK = 19,
    CAR_RC_WRITE = 21,
    CAR_RC_EXISTS = 24,
    CAR_RC_NOT_FOUND = 25,
    CAR_RC_NOT_EMPTY = 26,
    CAR_RC_NO_ALT_STREAMS = 28,
    CAR_RC_FAILED = -1,
    CAR_RC_FLUSH = 0x7fffffff
};

/* Error status of a session (SMLGetLastError). A status of 2 or more is
 * never lowered. */
enum { CAR_STATUS_NONE = 0, CAR_STATUS_ERROR = 1, CAR_STATUS_MEMORY = 3 };

/* Log-mask bits of the command line. */
enum { CAR_LOGMASK_AGENT_DEBUG = 1, CAR_LOGMASK_CONSOLE = 2 };

/* Connection types sent in the connect message. */
enum { CAR_CNX_SERVER = 1, CAR_CNX_LOG = 2 };

typedef struct CarSession CarSession;
typedef struct CarConnection CarConnection;

/* Moves bytes on a connection: gives the count moved, or a negative
 * code. The read callback must deliver exactly the length asked. */
typedef int32_t (*CarIoCb)(CarConnection* cnx, void* buffer, uint32_t length);

/* One connection to the agent service. */
struct CarConnection {
    void* module;          /* network-manager module (KorMgrModule) */
    void* readSocket;      /* connected socket (KorMgrSocket) */
    void* writeSocket;     /* the same socket */
    const char* host;      /* the agent name */
    uint32_t type;         /* CAR_CNX_SERVER or CAR_CNX_LOG */
    uint32_t socketUsable; /* 0 after a read, write or flush failure */
    uint32_t connected;    /* 1 once the identification was acknowledged */
    CarSession* session;   /* the session the connection belongs to */
    void* userData;        /* free for the caller's read and write callbacks */
    void* profile;         /* the connection's network-layer parameters */
};

/* Where a restore stream stands: the blocks the agent has seen go by. */
typedef struct CarStreamTrack {
    uint8_t header[8];
    uint32_t headerFill;
    uint64_t payloadLeft;
    uint32_t ended;       /* the end-of-stream block went by */
    uint32_t bad;         /* a block the stream cannot hold */
    uint32_t badId;
} CarStreamTrack;

/* The agent's one session record. */
struct CarSession {
    ZelMallocCb memAlloc;
    ZelReallocCb memRealloc;
    ZelFreeCb memFree;
    void* memTable;         /* blocks allocated through the session */
    ZelLogCb logCb;         /* the caller's log callback, or none */
    uint32_t logLevel;      /* messages of this level or above are dropped */
    CarIoCb writeCb;
    CarIoCb readCb;
    uint32_t pid;
    void* famCtx;           /* file access context */
    void* dcmCtx;           /* digest context */
    void* dcmBuffer;        /* 32,768-byte digest buffer */
    void* mdmCtx;           /* stream multiplexer context */
    void* osCtx;            /* operating-system tools context */
    char* password;         /* sent in the identification */
    const char* agentName;  /* host of both connections */
    char* userName;         /* sent in the identification */
    char localHost[2048];
    uint32_t port;
    int32_t lastCode;
    int32_t errorStatus;
    CarConnection server;
    CarConnection log;
    uint32_t hNode;
    uint64_t qNode;
    uint16_t cnxKey;
    uint32_t logMask;
    uint32_t logCnxUp;      /* 1 while log lines go to the agent service */
    FILE* logStream;
    void* logHandle;        /* (void*)-1 when none */
    char* logPath;
    uint32_t errorLines;    /* severity-3 lines written to the log file */
    uint32_t fileLogging;
    uint32_t ioBufferSize;
    uint32_t policy;        /* connection policy of both connections */
    char* caFile;
    char* certFile;
    char* keyFile;
    const char* dbName;
    uint32_t version;
    char lineBuffer[2048];
    uint32_t lineCapacity;
    uint32_t lineFill;
    uint32_t linePos;
    const char* mimeMagic;
    void* mimeCtx;
    uint32_t logFileChecked; /* whether the log file existed was looked at */
    uint32_t logFileCreated; /* the log file did not exist before this run */
    uint32_t consoleOpen;
    CarStreamTrack track;    /* the restore stream being read */
};

/* ---- Session ---------------------------------------------------------------- */

/* Builds a session: opens the file access layer (UTF-8), the digest library
 * with a 32,768-byte buffer, the stream multiplexer and the operating-system
 * tools, and fixes the log file and TLS file paths under the working
 * directory. Memory callbacks: all three or none. Both I/O callbacks are
 * required (6). The session comes back also when only the paths failed
 * (2 or 3); *version receives 1000. The libraries' lines go to logCb (with
 * no user data), or to standard error without one; the multiplexer's
 * warnings and errors also go where CARLogMessage puts the session's lines
 * (the log file and the agent service), leaving the session's status and
 * last code as they were. */
ZEL_EXPORT int32_t CARInitClient(ZelMallocCb allocCb, ZelReallocCb reallocCb, ZelFreeCb freeCb,
                                 ZelLogCb logCb, CarIoCb writeCb, CarIoCb readCb, void* readSocket,
                                 void* writeSocket, CarSession** session, uint32_t* version,
                                 const char* mimeMagicFile);
/* Terminates the server and then the log connection, closes the libraries
 * and the log file (deleting a log file this run created when it holds no
 * error line and the log mask is 0), frees the session and clears *session. */
ZEL_EXPORT int32_t CARCloseClient(CarSession** session);
/* 6 with "Invalid log level=%d" for 0x80000000 or more. */
ZEL_EXPORT int32_t CARSetLogLevel(CarSession* session, uint32_t level);
/* 6 with "Invalid parameter" when either callback is null. */
ZEL_EXPORT int32_t CARSetRWCallBack(CarSession* session, CarIoCb readCb, CarIoCb writeCb);
/* The last code; *status receives the error status. */
ZEL_EXPORT int32_t SMLGetLastError(CarSession* session, int32_t* status);

/* ---- Connections --------------------------------------------------------------- */

/* A network-manager module with the session's policy, a socket with
 * keep-alive and without Nagle's algorithm, connected to the agent service;
 * 17 on failure. */
ZEL_EXPORT int32_t CarInitSocket(CarSession* session, CarConnection* cnx);
/* CarInitSocket, the identification, the sleep hand-over when the agent
 * service asks for it, and the acknowledgement: 1, 16, 17 or 19. */
ZEL_EXPORT int32_t CARClientConnectAgent(CarSession* session, CarConnection* cnx);
/* Message 1 (database, agent name, H_NODE, Q_NODE, connection type). */
ZEL_EXPORT int32_t CARClientSendConnect(CarSession* session, CarConnection* cnx);
/* Message 5: the agent service's I/O buffer size. */
ZEL_EXPORT int32_t CARClientGetBufSize(CarSession* session, CarConnection* cnx, uint32_t* size);
/* Message 6 with the feature mask. */
ZEL_EXPORT int32_t CARClientSendMaskFeature(CarSession* session, CarConnection* cnx, uint64_t mask);
/* Message 3: server mode (no answer). */
ZEL_EXPORT int32_t CARClientSendSwitchToServer(CarSession* session, CarConnection* cnx);

/* ---- Typed value stream ------------------------------------------------------------ */

ZEL_EXPORT int32_t CAR_Send_U8(CarSession* session, CarConnection* cnx, uint8_t value);
ZEL_EXPORT int32_t CAR_Send_Short(CarSession* session, CarConnection* cnx, uint16_t value);
ZEL_EXPORT int32_t CAR_Send_U32(CarSession* session, CarConnection* cnx, uint32_t value);
ZEL_EXPORT int32_t CAR_Send_U64(CarSession* session, CarConnection* cnx, uint64_t value);
/* 6 for a null text or one longer than 65,535 bytes (nothing written). */
ZEL_EXPORT int32_t CAR_Send_String(CarSession* session, CarConnection* cnx, const char* text);
/* 6 for a null array with a count, a null element or an element longer
 * than 65,535 bytes (nothing written). */
ZEL_EXPORT int32_t CAR_Send_String_Array(CarSession* session, CarConnection* cnx,
                                         const char* const* array, uint16_t count);
/* Sends the low 32 bits of each element (type 8). */
ZEL_EXPORT int32_t CAR_Send_Long_Array(CarSession* session, CarConnection* cnx,
                                       const uint64_t* array, uint16_t count);
ZEL_EXPORT int32_t CAR_Get_U8(CarSession* session, CarConnection* cnx, uint8_t* value);
ZEL_EXPORT int32_t CAR_Get_Short(CarSession* session, CarConnection* cnx, uint16_t* value);
ZEL_EXPORT int32_t CAR_Get_U32(CarSession* session, CarConnection* cnx, uint32_t* value);
/* A terminated copy from the session's memory; *length is the byte length
 * plus one. An empty field gives an empty string. */
ZEL_EXPORT int32_t CAR_Get_String(CarSession* session, CarConnection* cnx, char** text,
                                  uint32_t* length);
/* An array of *count strings from the session's memory. */
ZEL_EXPORT int32_t CAR_Get_String_Array(CarSession* session, CarConnection* cnx, char*** array,
                                        uint32_t* count);
/* Default I/O callbacks over the connection's network-manager socket: the
 * count moved, or minus the manager's code. */
ZEL_EXPORT int32_t CARfreadDefault(CarConnection* cnx, void* buffer, uint32_t length);
ZEL_EXPORT int32_t CARfwriteDefault(CarConnection* cnx, void* buffer, uint32_t length);

/* ---- Archive stream callbacks and result codes ----------------------------------- */

/* Stream multiplexer tag callbacks over the server connection; the record
 * is the multiplexer's callback record whose user data is the session.
 * 0, or 0x7fffffff when the connection fails. */
ZEL_EXPORT uint32_t CARWriteCBForMdm(uint32_t tag, void* record, void** data, uint32_t count,
                                     uint32_t* done, uint32_t mode);
ZEL_EXPORT uint32_t CARReadCBForMdm(uint32_t tag, void* record, void** data, uint32_t count,
                                    uint32_t* done, uint32_t mode);
/* The code the agent service receives: 1 -> 1, 2 -> 12, 24 -> 9, 25 -> 7,
 * 26 -> 13, 28 -> 369, anything else -> 2. */
ZEL_EXPORT int32_t CarTranslateRCToPerl(int32_t code);

/* ---- Request wait ------------------------------------------------------------------- */

/* Waits for the next request code on the server connection: 1 with *code,
 * 5 when the wait timed out, 17 when no descriptor set can be made or the
 * code cannot be read, -1 for a failed or exceptional select. */
ZEL_EXPORT int32_t CarWaitRequest(CarSession* session, CarConnection* cnx, uint32_t* code);

/* ---- Logging -------------------------------------------------------------------------- */

/* Formats the text into 2,048 bytes and writes it to the log file, the
 * console (log mask 2) and, once the log connection is up, the agent
 * service as message 51 (severity 0 only with log mask 1). A message whose
 * level is at or above the session's log level is dropped. */
ZEL_EXPORT int32_t CARLogMessage(CarSession* session, uint32_t level, const char* file,
                                 uint32_t line, int32_t severity, const char* format, ...)
    __attribute__((format(printf, 6, 7)));
/* The console line on standard error; 1, or -1 when writing failed. */
ZEL_EXPORT int32_t CARDefaultLogCb(const char* file, uint32_t line, int32_t severity,
                                   const char* text);
/* A line of the log file, opened on first use; the shape of the family's
 * log callback with the session as user data. 1, or the open or write
 * failure (file logging is then off for the rest of the run). */
ZEL_EXPORT ZelRetCode CarLogToFile(void* session, const char* file, uint32_t line,
                                   ZelLogSeverity severity, const char* text);
/* 1; 6 without a path; -1 when the file cannot be opened. */
ZEL_EXPORT int32_t CarOpenLogFile(CarSession* session);
ZEL_EXPORT int32_t CarCloseLogFile(CarSession* session);
/* A console for the process's lines (log mask 2): 1 or -1. */
ZEL_EXPORT int32_t CarCreateConsole(CarSession* session);
/* Waits for ENTER on the console, then frees it; 1. */
ZEL_EXPORT int32_t CarFreeConsole(CarSession* session);
/* Deletes a file: 1, or -1 with "Unable to delete \"%s\", error=%d". */
ZEL_EXPORT int32_t CarRemoveFile(CarSession* session, const char* path);

/* ---- Helpers ---------------------------------------------------------------------------- */

/* Copies the source with its terminator; gives the target. */
ZEL_EXPORT char* SMLCopyString(char* target, const char* source);
/* Bytes before the terminator. */
ZEL_EXPORT uint32_t SMLStrlen(const char* text);
/* "%f" into at most 20 bytes: the character count, or -1 when it does not
 * fit. */
ZEL_EXPORT int32_t SMLConvertDoubleToString(char* target, double value);
/* Formats into at most 2,048 bytes: the character count, or -1. */
ZEL_EXPORT int32_t SMLVsprintf(char* target, const char* format, va_list args);
ZEL_EXPORT int32_t CarSprintf(char* target, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
/* Decimal value (leading blanks and a sign accepted, stops at the first
 * non-digit, 0 without digits). */
ZEL_EXPORT int64_t CAR_getLongLong(const char* text);
ZEL_EXPORT uint32_t CarGetPid(void);
/* Opens a C stream: 1, or -1 with "Unable to open the file \"%s\"
 * (mode=%s), error=%d". */
ZEL_EXPORT int32_t CarOpenFileStream(CarSession* session, const char* path, const char* mode,
                                     FILE** stream);

#ifdef __cplusplus
}
#endif

#endif /* ZEL_CAR_H */
