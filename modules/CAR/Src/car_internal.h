// Internal pieces of the agent shared by its units: status bookkeeping, the
// session's memory table, logging shortcuts and the functions that are not
// exported.
#ifndef ZEL_CAR_INTERNAL_H
#define ZEL_CAR_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "zel/car.h"

namespace car {

// The text a log line names as its source: the unit's path from the
// module's name on ("CAR/Src/car_stream.cpp"), never a build path.
constexpr const char* srcName(const char* path)
{
    const char* found = nullptr;
    for (const char* p = path; *p; ++p)
        if (p[0] == 'C' && p[1] == 'A' && p[2] == 'R' && p[3] == '/' && p[4] == 'S' && p[5] == 'r' &&
            p[6] == 'c' && p[7] == '/')
            found = p;
    return found ? found : path;
}

} // namespace car

#define CAR_SRC (car::srcName(__FILE__))
// A message of the given level and severity with this unit's name and line.
#define CAR_LOG(s, level, sev, ...) CARLogMessage((s), (level), CAR_SRC, __LINE__, (sev), __VA_ARGS__)
#define CAR_DEFAULT_LOG(sev, text) CARDefaultLogCb(CAR_SRC, __LINE__, (sev), (text))

namespace car {

constexpr uint32_t kModuleVersion = 1000;
constexpr uint32_t kDefaultIoBufferSize = 32768;
constexpr uint32_t kMaxIoBufferSize = 64u * 1024 * 1024;
constexpr uint32_t kDigestBufferSize = 32768;
constexpr uint32_t kLogTextSize = 2048;
constexpr uint32_t kMaxStringLength = 65535;
constexpr uint64_t kDefaultWaitMs = 300000;
inline void* const kNoHandle = reinterpret_cast<void*>(static_cast<intptr_t>(-1));

// Status bookkeeping shared by the session functions.
inline void enter(CarSession* s)
{
    if (s->errorStatus < 2)
        s->errorStatus = CAR_STATUS_NONE;
}
inline int32_t fail(CarSession* s, int32_t code)
{
    if (s->errorStatus < 2)
        s->errorStatus = CAR_STATUS_ERROR;
    s->lastCode = code;
    return code;
}
inline int32_t failMemory(CarSession* s)
{
    s->errorStatus = CAR_STATUS_MEMORY;
    s->lastCode = CAR_RC_NO_MEMORY;
    return CAR_RC_NO_MEMORY;
}
inline int32_t ok(CarSession* s)
{
    s->lastCode = CAR_RC_OK;
    return CAR_RC_OK;
}

// Refuses a null session with the console line and 2.
int32_t noSession();

// The session's memory table: blocks from the session's allocator, found by
// address in constant time.
void* memAlloc(CarSession* s, size_t size);
void* memRealloc(CarSession* s, void* block, size_t size);
void memFree(CarSession* s, void* block);
void memFreeAll(CarSession* s);
// A copy of a text in session memory, or null (status 3).
char* memStrdup(CarSession* s, const char* text);
// Number of blocks the table holds (tests).
uint32_t memCount(const CarSession* s);

// Connections.
int32_t openConnection(CarSession* s, CarConnection* cnx);
int32_t sendEndOfComm(CarSession* s, CarConnection* cnx);
int32_t setNetBlockSize(CarSession* s, CarConnection* cnx, uint32_t size);
// Drops what a connection holds (socket, module, parameters) without a
// word to the agent service.
void dropConnection(CarConnection* cnx);
// The private-key pass-phrase callback handed to the TLS library.
int keyPassphraseCallback(char* buffer, int size, int rwflag, void* userData);
// Forgets the pass phrase file's outcome (tests).
void resetPassphraseState();

// The network layer's initialisation record (the session's policy) and
// profile record as the agent fills them for one connection, kept together
// (allocated; free with freeProfile). *verifying is 1 when the service's
// certificate is checked.
void* newProfile(CarSession* s, int32_t* verifying);
const void* profileInit(void* records);
const void* profileParams(void* records);
void freeProfile(void* records);

// Logging.
void startFileLogging(CarSession* s);
// The log callback handed to the multiplexer, with the session as user
// data (its own file access and block pipeline contexts inherit it): every
// line goes where the libraries' lines always went (the caller's callback,
// or standard error), and warnings and errors also to the log file and the
// agent service, without touching the session's status or last code.
ZelRetCode libraryLog(void* session, const char* file, uint32_t line, ZelLogSeverity severity, const char* text);

// Console of log mask 2.
int32_t createConsole(CarSession* s);

// Releases a session without the ending step: no termination message, the
// log file stays; only memory and descriptors are given back.
void abandonSession(CarSession* s);

// Start-up and the request loop of the program.
int32_t parseArguments(CarSession* s, int argc, char** argv);
int runAgent(int argc, char** argv);
// Wait time of a request before "select() timeout expired".
uint64_t waitTimeoutMs();

// Archive and restore of one object, and the restore stream's follower.
int32_t archiveObject(CarSession* s, CarConnection* c, const char* path, uint8_t flags, uint8_t selector,
                      uint32_t id);
int32_t restoreObject(CarSession* s, CarConnection* c, const char* path, uint8_t flags, uint32_t id);
void streamReset(CarSession* s);
void streamFeed(CarSession* s, const uint8_t* data, uint32_t count);
void streamDrain(CarSession* s, CarConnection* c);

// Lines of text files over the file access layer's backup handles.
int32_t writeLine(CarSession* s, const char* line, void* handle, uint64_t* offset);
int32_t readLine(CarSession* s, char** line, void* handle);

// The handlers of the request codes.
int32_t handleArchive(CarSession*, CarConnection*);
int32_t handleArchiveWithResult(CarSession*, CarConnection*);
int32_t handleArchiveWithMask(CarSession*, CarConnection*);
int32_t handleRestore(CarSession*, CarConnection*);
int32_t handleRestoreWithResult(CarSession*, CarConnection*);
int32_t handleStat(CarSession*, CarConnection*);
int32_t handleFileTest(CarSession*, CarConnection*);
int32_t handleDelete(CarSession*, CarConnection*);
int32_t handleRename(CarSession*, CarConnection*);
int32_t handleWriteLines(CarSession*, CarConnection*);
int32_t handleCreateDirectory(CarSession*, CarConnection*);
int32_t handleListDirectory(CarSession*, CarConnection*);
int32_t handleReadLines(CarSession*, CarConnection*);
int32_t handleDigest(CarSession*, CarConnection*);
int32_t handleCopyAttributes(CarSession*, CarConnection*);
int32_t handleMimeType(CarSession*, CarConnection*);
int32_t handleExtendedStat(CarSession*, CarConnection*);
int32_t handleCreateDirectoryEx(CarSession*, CarConnection*);
int32_t handleDeleteEx(CarSession*, CarConnection*);
// Closes the MIME library's context when a request opened it.
void closeMime(CarSession* s);

// A request handler (session, server connection): 1 for success.
using Handler = int32_t (*)(CarSession*, CarConnection*);
// The handler of a request code, or null when the code is invalid (or its
// handler is not part of the program yet).
Handler handlerFor(uint32_t code);

} // namespace car

#endif
