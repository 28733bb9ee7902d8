// The program's spine: the command line, the start-up steps, the request
// wait, the dispatch of request codes and the ending step.
#include <cstdlib>
#include <cstring>

#include "car_internal.h"
#include "zel/kormgr.h"
#include "zel/mdm.h"
#include "zel/win/winsock.h"

namespace car {

namespace {

// Request codes arrive as 16-bit values. Only 4 to 55 can map to a handler, and the table below
// holds one slot per code in that range, 52 in all.
constexpr uint32_t kFirstCode = 4;
constexpr uint32_t kLastCode = 55;
// Code 4 lies inside the table's range but never gets a handler. The request loop in runAgent
// tests for it before the table lookup and treats it as the end of the server phase.
constexpr uint32_t kEndRequest = 4;

// Codes 4 to 55; a code without a handler here is invalid.
struct HandlerTable {
    // Zero-initialised, so every code the constructor does not register stays a null handler,
    // which the request loop treats as an invalid request.
    Handler slots[kLastCode - kFirstCode + 1] = {};
    // Filled at compile time. The lambda turns a request code into its slot, so code 12 lands in
    // slots[8] and code 55 in slots[51].
    constexpr HandlerTable()
    {
        auto at = [this](uint32_t code, Handler h) { slots[code - kFirstCode] = h; };
        at(12, handleArchive);
        at(13, handleArchiveWithResult);
        at(14, handleArchiveWithMask);
        at(22, handleRestore);
        at(23, handleRestoreWithResult);
        at(40, handleStat);
        at(41, handleFileTest);
        at(42, handleDelete);
        at(43, handleRename);
        at(44, handleWriteLines);
        at(45, handleCreateDirectory);
        at(46, handleListDirectory);
        at(47, handleReadLines);
        at(48, handleDigest);
        at(49, handleCopyAttributes);
        at(52, handleMimeType);
        at(53, handleExtendedStat);
        at(54, handleCreateDirectoryEx);
        at(55, handleDeleteEx);
    }
};
constexpr HandlerTable kHandlers;

// The connection stores its network-manager module and socket untyped; these two casts are where
// they become the KorMgr types.
KorMgrModule moduleOf(CarConnection* c) { return static_cast<KorMgrModule>(c->module); }
KorMgrSocket socketOf(CarConnection* c) { return static_cast<KorMgrSocket>(c->readSocket); }

// Reads the next request code as a 16-bit value and widens it. On a read failure the error is
// logged, a connection error is recorded and *code is left untouched.
int32_t readCode(CarSession* s, CarConnection* c, uint32_t* code)
{
    uint16_t value = 0;
    if (CAR_Get_Short(s, c, &value) != CAR_RC_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unable to read incomming request\n");
        return fail(s, CAR_RC_CONNECTION);
    }
    *code = value;
    return ok(s);
}

} // namespace

// Read on every call of CarWaitRequest, so a changed environment takes effect at the next wait.
// Unset, empty, partly numeric or zero text gives kDefaultWaitMs: "250" gives 250 ms, while
// "250ms" stops strtoull at 'm', leaves *end non-zero and falls back to the default.
uint64_t waitTimeoutMs()
{
    const char* text = std::getenv("ZEL_CAR_WAIT_TIMEOUT_MS");
    if (!text || !*text)
        return kDefaultWaitMs;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (*end || v == 0)
        return kDefaultWaitMs;
    return v;
}

// Returns null both for codes outside 4 to 55 and for codes in range with no registered handler.
// For example, 3 and 56 fail the range test and 15 finds an empty slot.
Handler handlerFor(uint32_t code)
{
    if (code < kFirstCode || code > kLastCode)
        return nullptr;
    return kHandlers.slots[code - kFirstCode];
}

// Expects exactly 8 positional arguments after the program name, optionally followed by the pair
// "logfile <path>", so argc must be 9 or 11. The session keeps pointers into argv for the database
// and agent names, so argv must outlive the session.
int32_t parseArguments(CarSession* s, int argc, char** argv)
{
    // The log file is settled first and file logging switched on, so that
    // what the parse reports reaches the file.
    if (argc == 11 && std::strcmp(argv[9], "logfile") == 0) {
        // The new path is copied into the session's tracked memory. The default path that
        // CARInitClient built is freed before the copy replaces it.
        char* path = memStrdup(s, argv[10]);
        if (!path) {
            // Logging is started even on this failure so that the memory error is written before
            // returning.
            startFileLogging(s);
            CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Memory error (requested size=%d)", (int)std::strlen(argv[10]) + 1);
            s->errorStatus = CAR_STATUS_MEMORY;
            return CAR_RC_NO_MEMORY;
        }
        if (s->logPath)
            memFree(s, s->logPath);
        s->logPath = path;
    }
    startFileLogging(s);
    CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "argc\t= %d", argc);
    // Every argument is logged at debug level before validation, so a rejected command line still
    // appears in full in the log.
    for (int i = 0; i < argc; ++i)
        CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "argv[%d]\t= %s", i, argv[i]);
    if (argc != 9 && argc != 11) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR,
                "Usage: %s <DB name> <agent name> <port> <H_NODE> <Q_NODE> <cnx key> <log mask> <tcpNegoType> "
                "[logfile <log file path>]",
                argc > 0 ? argv[0] : "zel_car");
        return fail(s, CAR_RC_INVALID);
    }
    s->dbName = argv[1];
    s->agentName = argv[2];
    // The numeric fields are narrowed from CAR_getLongLong's 64-bit result by plain casts; they
    // are not range-checked.
    s->port = static_cast<uint32_t>(CAR_getLongLong(argv[3]));
    s->hNode = static_cast<uint32_t>(CAR_getLongLong(argv[4]));
    s->qNode = static_cast<uint64_t>(CAR_getLongLong(argv[5]));
    s->cnxKey = static_cast<uint16_t>(CAR_getLongLong(argv[6]));
    // Only the agent-debug and console bits survive; any other bit given on the command line is
    // dropped here.
    s->logMask = static_cast<uint32_t>(CAR_getLongLong(argv[7])) & (CAR_LOGMASK_AGENT_DEBUG | CAR_LOGMASK_CONSOLE);
    int32_t nego = static_cast<int32_t>(CAR_getLongLong(argv[8]));
    // The command-line negotiation types 0, 1 and 2 map onto the policy values 0, 2 and 3 that
    // newProfile passes to the network layer. Anything else is warned about and treated as 0, so 5
    // gives policy 0.
    switch (nego) {
    case 0: s->policy = 0; break;
    case 1: s->policy = 2; break;
    case 2: s->policy = 3; break;
    default:
        CAR_LOG(s, 1, ZEL_LOG_SEV_WARNING, "Invalid tcpNegoType value (%d), using default", nego);
        s->policy = 0;
        break;
    }
    // With 11 arguments whose tenth is not "logfile", the extra pair is ignored. Only an error
    // line is logged, the parse still succeeds and the default log path stays.
    if (argc == 11 && std::strcmp(argv[9], "logfile") != 0)
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unknown parameter \"%s\"\t", argv[9]);
    return ok(s);
}

// Runs the whole agent in order: session creation, argument parse, optional console, log
// connection, server connection, negotiation, then the request loop. The loop ends on an end
// request, an invalid code, a wait error or an unusable socket, and the return value becomes the
// process exit code.
int runAgent(int argc, char** argv)
{
    CarSession* s = nullptr;
    uint32_t version = 0;
    // No memory or log callbacks and no sockets are passed, so the session falls back to the
    // standard allocator and the default file read and write callbacks.
    int32_t rc = CARInitClient(nullptr, nullptr, nullptr, nullptr, CARfwriteDefault, CARfreadDefault, nullptr,
                               nullptr, &s, &version, nullptr);
    if (rc != CAR_RC_OK) {
        CAR_DEFAULT_LOG(ZEL_LOG_SEV_ERROR, "Unable to initialize the module");
        // CARInitClient can hand back a session together with an error, as on its
        // working-directory and path failures, and that session must still be closed.
        if (s)
            CARCloseClient(&s);
        return rc;
    }
    // 0x7fffffff is the largest level CARSetLogLevel accepts.
    CARSetLogLevel(s, 0x7fffffff);

    int32_t exitCode = CAR_RC_OK;
    bool console = false;
    // Shared exit path. It captures exitCode and console by reference, so it uses whatever values
    // they hold when it runs. It closes the session through CARCloseClient, which sends
    // end-of-communication on both connections, and frees the console only if one was created.
    auto ending = [&]() {
        CAR_LOG(s, 1, ZEL_LOG_SEV_INFO, "STEP END  : Client program ending");
        CARCloseClient(&s);
        if (console)
            CarFreeConsole(nullptr);
        return exitCode;
    };

    if ((rc = parseArguments(s, argc, argv)) != CAR_RC_OK) {
        exitCode = rc;
        return ending();
    }
    CAR_LOG(s, 1, ZEL_LOG_SEV_INFO, "STEP 1 : Client Archiving program started");
    if (s->logMask & CAR_LOGMASK_CONSOLE) {
        if (CarCreateConsole(s) == CAR_RC_OK) {
            console = true;
        } else {
            CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unable to create a console for current process (pid=%d)", (int)s->pid);
            // When no console can be made, the console bit is cleared. The rest of the run, and
            // CARCloseClient's test of logMask when deciding whether to remove the log file, then
            // see a mask without it.
            s->logMask &= ~static_cast<uint32_t>(CAR_LOGMASK_CONSOLE);
        }
    }
    // The server phase always runs as "root" with an empty password. The password copy is
    // attempted only when the user name was copied, so one null test covers both allocations.
    s->userName = memStrdup(s, "root");
    s->password = s->userName ? memStrdup(s, "") : nullptr;
    if (!s->password) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Memory error (requested size=%d)", 5);
        s->errorStatus = CAR_STATUS_MEMORY;
        // Unlike the failures above, this path tears the session down with abandonSession instead
        // of ending(), so no end-of-communication is sent.
        abandonSession(s);
        return CAR_RC_NO_MEMORY;
    }

    // Both connections go to the host named by the agent-name argument. The log connection is
    // opened first, and logCnxUp marks it as open.
    s->log.host = s->agentName;
    s->log.type = CAR_CNX_LOG;
    CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "LOG connection initialized\n");
    if ((rc = openConnection(s, &s->log)) != CAR_RC_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unable to connect to agent\n");
        exitCode = rc;
        return ending();
    }
    s->logCnxUp = 1;
    if (win::gethostname(s->localHost, sizeof s->localHost) != 0) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unable to retrieve localhost name\n");
        std::strcpy(s->localHost, "<UNKNOWN>");
    }
    // Forces a terminator into the last byte, so a host name that fills the whole buffer is still
    // a C string.
    s->localHost[sizeof s->localHost - 1] = 0;
    CAR_LOG(s, 1, ZEL_LOG_SEV_INFO, "STEP 2 : host \"%s\" connected to log agent \"%s\"", s->localHost,
            s->agentName);

    s->server.host = s->agentName;
    s->server.type = CAR_CNX_SERVER;
    CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "SERVER connection initialized\n");
    if ((rc = openConnection(s, &s->server)) != CAR_RC_OK) {
        exitCode = rc;
        return ending();
    }
    CAR_LOG(s, 1, ZEL_LOG_SEV_INFO, "STEP 3 : host \"%s\" connected to agent \"%s\"", s->localHost, s->agentName);

    // Negotiating: a failure here ends the program at once.
    uint32_t size = 0;
    // From here on, any negotiation failure records its code and drops the session with
    // abandonSession, skipping the close messages that ending() would send.
    if ((rc = CARClientGetBufSize(s, &s->server, &size)) != CAR_RC_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unable to CARClientGetBufSize, error=%i\n", rc);
        fail(s, rc);
        abandonSession(s);
        return rc;
    }
    CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "IO buffer size = %d\n", (int)size);
    // Accepted sizes are 1 to kMaxIoBufferSize. Outside that range, ioBufferSize keeps the value
    // CARInitClient set from kDefaultIoBufferSize.
    if (size < 1 || size > kMaxIoBufferSize) {
        // 0 would make every archived file travel empty; gigabytes would be
        // asked of memory: the session keeps its size.
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unable to set IO buffer size to \"%d\", error=%d. Using default value %d \n",
                (int)size, 13, (int)s->ioBufferSize);
    } else {
        uint32_t mrc = MdmSetBufferSize(static_cast<MdmContext*>(s->mdmCtx), size);
        if (mrc != 0)
            CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR,
                    "Unable to set IO buffer size to \"%d\", error=%d. Using default value %d \n", (int)size,
                    (int)mrc, (int)s->ioBufferSize);
        s->ioBufferSize = size;
    }
    // The network block size always follows ioBufferSize, whether it took the negotiated value or
    // kept its earlier one.
    if ((rc = setNetBlockSize(s, &s->server, s->ioBufferSize)) != CAR_RC_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unable to CarSetNetBlockSize, error=%i\n", rc);
        fail(s, rc);
        abandonSession(s);
        return rc;
    }
    if ((rc = CARClientSendMaskFeature(s, &s->server, 1)) != CAR_RC_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unable to CARClientSendMaskFeature mode, error=%i\n", rc);
        fail(s, rc);
        abandonSession(s);
        return rc;
    }
    // After the switch, the agent sends request codes and this side answers them. Each code comes
    // through CarWaitRequest and then either ends the loop or is dispatched to its handler.
    if ((rc = CARClientSendSwitchToServer(s, &s->server)) != CAR_RC_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unable to switch in SERVER mode, error=%i\n", rc);
        fail(s, rc);
        abandonSession(s);
        return rc;
    }
    CAR_LOG(s, 1, ZEL_LOG_SEV_INFO, "STEP 4 : Client switched in server mode");

    for (;;) {
        uint32_t code = 0;
        rc = CarWaitRequest(s, &s->server, &code);
        // A timeout only means no request arrived within the wait. The loop waits again, so the
        // agent waits without limit for its next request.
        if (rc == CAR_RC_TIMEOUT)
            continue;
        if (rc != CAR_RC_OK) {
            exitCode = rc;
            break;
        }
        // The end request carries a 16-bit status, which is read only to be logged. Even when it
        // cannot be read, the loop ends with success.
        if (code == kEndRequest) {
            uint16_t status = 0;
            int32_t r = CAR_Get_Short(s, &s->server, &status);
            if (r != CAR_RC_OK) {
                CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unable to read parameter, error=%i\n", r);
                fail(s, r);
                CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Request \"%d\" failed, retcode=%d", (int)code, r);
                status = 0;
            }
            CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "Switch to client mode, previous status = %d", (int)status);
            exitCode = CAR_RC_OK;
            break;
        }
        Handler handler = handlerFor(code);
        // An unknown code ends the server phase with a success exit code, not an error code.
        if (!handler) {
            CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Invalid request \"%d\"", (int)code);
            exitCode = CAR_RC_OK;
            break;
        }
        int32_t r = handler(s, &s->server);
        // For the stat, file-test and extended-stat requests (40, 41, 53), a missing file is a
        // normal answer and is not logged as a failure. For example, code 42 returning
        // CAR_RC_NOT_FOUND is logged, but code 41 returning it is not.
        bool served = r == CAR_RC_OK || (r == CAR_RC_NOT_FOUND && (code == 40 || code == 41 || code == 53));
        if (!served)
            CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Request \"%d\" failed, retcode=%d", (int)code, r);
        // After a failed read or write the rest of a request or a stream
        // would be read as requests: the session ends instead.
        if (s->server.socketUsable != 1) {
            // The handler's return code becomes the exit code. It can be CAR_RC_OK when the
            // handler succeeded but the socket was still marked unusable.
            exitCode = r;
            break;
        }
    }
    return ending();
}

} // namespace car

using namespace car;

// Waits for one request code on the connection's read socket. Returns CAR_RC_TIMEOUT when none
// arrives within waitTimeoutMs, and CAR_RC_FAILED on a select error or an exceptional condition.
extern "C" int32_t CarWaitRequest(CarSession* s, CarConnection* c, uint32_t* code)
{
    if (!s)
        return noSession();
    enter(s);
    if (!c || !code)
        return fail(s, CAR_RC_INVALID);
    KorMgrModule m = moduleOf(c);
    KorMgrSocket sock = socketOf(c);
    // When the network manager reports data already pending, the code is read at once, without
    // creating fd sets or waiting.
    if (KorMgr_ReadPending(m, sock) == KOR_OK)
        return readCode(s, c, code);
    KorMgrFdSet readSet = nullptr, exceptSet = nullptr;
    // If only the second set cannot be created, the first is destroyed before returning. On every
    // other path both sets are created and destroyed within this call.
    if (KorMgr_CreateFdSet(m, &readSet) != KOR_OK || KorMgr_CreateFdSet(m, &exceptSet) != KOR_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unable to create fd set\n");
        if (readSet)
            KorMgr_DestroyFdSet(m, readSet);
        return fail(s, CAR_RC_CONNECTION);
    }
    uint64_t timeout = waitTimeoutMs();
    int32_t result;
    // Both sets are rebuilt on every pass, so each select starts from exactly this one socket in
    // each set.
    for (;;) {
        KorMgr_FdClear(m, readSet);
        KorMgr_FdClear(m, exceptSet);
        KorMgr_FdSetAdd(m, readSet, sock);
        KorMgr_FdSetAdd(m, exceptSet, sock);
        KorResult r = KorMgr_Select(m, readSet, nullptr, exceptSet, timeout);
        if (r == KOR_E_SOCKET_TIMEOUT) {
            CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "select() timeout expired");
            result = fail(s, CAR_RC_TIMEOUT);
            break;
        }
        if (r != KOR_OK) {
            CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "select() failed with retcode=%d", (int)r);
            result = fail(s, CAR_RC_FAILED);
            break;
        }
        // An exceptional condition takes precedence: the call fails even when data is also ready
        // to read.
        if (KorMgr_FdIsSet(m, exceptSet, sock) == KOR_OK) {
            CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "There are pending exceptional conditions on the socket to the server");
            result = fail(s, CAR_RC_FAILED);
            break;
        }
        // If the socket is in neither set, the select is repeated with the full timeout.
        if (KorMgr_FdIsSet(m, readSet, sock) != KOR_OK)
            continue;
        result = readCode(s, c, code);
        break;
    }
    KorMgr_DestroyFdSet(m, readSet);
    KorMgr_DestroyFdSet(m, exceptSet);
    return result;
}
