// The two connections to the agent service: socket set-up, identification
// with its fixed frames and the sleep hand-over, the typed messages with
// their acknowledgements, reconnection, socket buffers and termination.
#include <cstdio>
#include <cstring>
#include <string>

#include "car_internal.h"
#include "zel/kormgr.h"
#include "zel/win/win.h"
#include "zel/win/winsock.h"

namespace car {

namespace {

// Perl Storable images in network order, each holding one array.
constexpr uint8_t kChildFrame[21] = {0x70, 0x73, 0x74, 0x30, 0x05, 0x06, 0x02, 0x00, 0x00, 0x00, 0x01,
                                     0x0A, 0x08, 'C', 'H', 'I', 'L', 'D', '_', 'X', 'S'};
constexpr uint8_t kSleepFrame[29] = {0x70, 0x73, 0x74, 0x30, 0x05, 0x08, 0x02, 0x00, 0x00, 0x00,
                                     0x06, 0x0A, 0x05, 'O', 'S', 'K', 'E', 'L', 0x0A, 0x01,
                                     0x31, 0x08, 0x80, 0x08, 0x83, 0x08, 0xBB, 0x08, 0x80};
constexpr uint8_t kResumeFrame[28] = {0x70, 0x73, 0x74, 0x30, 0x05, 0x08, 0x02, 0x00, 0x00, 0x00,
                                      0x06, 0x0A, 0x05, 'O', 'S', 'K', 'E', 'L', 0x08, 0x81,
                                      0x08, 0x80, 0x08, 0x83, 0x08, 0xB8, 0x08, 0x80};

enum : uint16_t { kOpConnect = 1, kOpSwitchToServer = 3, kOpBufSize = 5, kOpFeatures = 6,
                  kOpTerminate = 99 };

KorMgrModule moduleOf(CarConnection* c) { return static_cast<KorMgrModule>(c->module); }
KorMgrSocket socketOf(CarConnection* c) { return static_cast<KorMgrSocket>(c->readSocket); }

uint16_t port16(CarSession* s) { return static_cast<uint16_t>(s->port); }

// The identification: the child frame, then the typed strings and the
// process id.
int32_t identify(CarSession* s, CarConnection* c)
{
    // The child frame goes out raw through the session's write callback, ahead of every typed
    // value of the identification.
    s->writeCb(c, const_cast<uint8_t*>(kChildFrame), sizeof kChildFrame);
    struct Item {
        const char* text;
        const char* failure;
    };
    // Null host, user name or password go out as empty strings, so the sequence keeps its fixed
    // count and order.
    const Item before[] = {
        {c->host, "Unable to connect to AGENT (CAR_Send_String returned error %i)\n"},
        {s->userName, "Unable to connect to AGENT  (CAR_Send_String returned error %i)\n"},
        {s->password, "Unable to connect to AGENT (CAR_Send_String returned error %i)\n"},
        {"Oskel", "Unable to connect to AGENT (CAR_Send_String returned error %i)\n"},
        {"3.15.0.11", "Unable to connect to AGENT (CAR_Send_String returned error %i)\n"},
    };
    // The loop stops at the first failed send. The log line carries that send's own code, while
    // the caller gets CAR_RC_CONNECTION through fail.
    for (const Item& item : before) {
        int32_t r = CAR_Send_String(s, c, item.text ? item.text : "");
        if (r != CAR_RC_OK) {
            CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, item.failure, r);
            return fail(s, CAR_RC_CONNECTION);
        }
    }
    // The process id follows the five strings as a U32. The host is then sent a second time, and a
    // fixed class name closes the sequence.
    int32_t r = CAR_Send_U32(s, c, s->pid);
    if (r != CAR_RC_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unable to connect to AGENT  (CAR_Send_U32 returned error %i)\n", r);
        return fail(s, CAR_RC_CONNECTION);
    }
    for (const char* text : {c->host ? c->host : "", "ZEL::ZEL_CA"}) {
        r = CAR_Send_String(s, c, text);
        if (r != CAR_RC_OK) {
            CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unable to connect to AGENT (CAR_Send_String returned error %i)\n", r);
            return fail(s, CAR_RC_CONNECTION);
        }
    }
    return CAR_RC_OK;
}

// Raw bytes of a frame; 16 when the callback fails.
int32_t readRaw(CarSession* s, CarConnection* c, uint8_t* buffer, uint32_t length)
{
    // Any result below 1, zero included, counts as a failure and becomes CAR_RC_READ through fail.
    int32_t r = s->readCb(c, buffer, length);
    if (r < 1) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unable to connect to AGENT '%s:%i' (readCb returned error %i)\n",
                c->host ? c->host : "", (int)s->port, r);
        return fail(s, CAR_RC_READ);
    }
    return CAR_RC_OK;
}

// The bytes of an unexpected frame: letters and digits as 'c', the others
// in hexadecimal, at most 140 characters, without the last blank.
std::string dumpFrame(const uint8_t* bytes, size_t n)
{
    // Worked example: the bytes 'A', 0x05 and 0xFF give "'A' 0x5 0xff". Each byte adds its item
    // with a trailing blank, and the last blank is removed at the end.
    std::string out;
    char item[8];
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = bytes[i];
        // Only ASCII letters and digits print as themselves. Punctuation, blanks, control bytes
        // and bytes above 127 print in hexadecimal, so no control byte reaches the log line.
        bool plain = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
        if (plain)
            std::snprintf(item, sizeof item, "'%c' ", b);
        else
            std::snprintf(item, sizeof item, "0x%x ", b);
        out += item;
    }
    // An item takes four or five characters, so a 28-byte frame needs at most 140. The cut only
    // matters for longer input, and it may end inside an item.
    if (out.size() > 140)
        out.resize(140);
    if (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// A U16 acknowledgement that must be 1.
int32_t readAck(CarSession* s, CarConnection* c, uint16_t* value)
{
    *value = 0;
    // The value is cleared first, so after a failed read the caller sees 0 and never a stale
    // acknowledgement. Comparing it with 1 is left to each caller.
    return CAR_Get_Short(s, c, value);
}

// The connect body is sent in the order the agent service reads it: database name, agent name
// (null ones as empty strings), H_NODE as U32, Q_NODE as U64, then the connection type as U16.
// Each failure returns the raw send code without fail, and the caller records it.
int32_t sendConnectData(CarSession* s, CarConnection* c)
{
    int32_t r = CAR_Send_String(s, c, s->dbName ? s->dbName : "");
    if (r != CAR_RC_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unable to send Database name, error=%i)\n", r);
        return r;
    }
    if ((r = CAR_Send_String(s, c, s->agentName ? s->agentName : "")) != CAR_RC_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unable to send agent name, error=%i)\n", r);
        return r;
    }
    if ((r = CAR_Send_U32(s, c, s->hNode)) != CAR_RC_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unable to send H_NODE, error=%i)\n", r);
        return r;
    }
    if ((r = CAR_Send_U64(s, c, s->qNode)) != CAR_RC_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unable to send Q_NODE, error=%i)\n", r);
        return r;
    }
    if ((r = CAR_Send_Short(s, c, static_cast<uint16_t>(c->type))) != CAR_RC_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unable to sernd connection type, error %i)\n", r);
        return r;
    }
    return CAR_RC_OK;
}

// The socket is shut down, closed and destroyed in that order, and only when one exists. Both
// pointers are cleared every time, so a second call does nothing and CarInitSocket starts from no
// socket.
void closeSocket(CarConnection* c)
{
    if (c->readSocket) {
        KorMgr_Shutdown(moduleOf(c), socketOf(c));
        KorMgr_CloseSocket(moduleOf(c), socketOf(c));
        KorMgr_DestroySocket(moduleOf(c), socketOf(c));
    }
    c->readSocket = c->writeSocket = nullptr;
}

} // namespace

// This releases what CarInitSocket built: the socket first, then the KOR module, then the profile.
// Each pointer is cleared, so repeated calls find nothing left to free. The connected and
// socketUsable flags are left as they are.
void dropConnection(CarConnection* c)
{
    closeSocket(c);
    if (c->module) {
        KorMgrModule m = moduleOf(c);
        KorMgrCloseModule(&m);
        c->module = nullptr;
    }
    if (c->profile) {
        freeProfile(c->profile);
        c->profile = nullptr;
    }
}

namespace {

// It is declared ahead because clientSend rebuilds the connection through it, and it reaches
// clientSend again through CARClientSendConnect.
int32_t checkSocket(CarSession* s, CarConnection* c);

using DataCb = int32_t (*)(CarSession*, CarConnection*);

// This is the common start of a request. The socket is checked and rebuilt when marked unusable,
// then the U16 operation code goes out, then the optional body callback writes the rest. Reading
// the acknowledgement is left to the caller.
int32_t clientSend(CarSession* s, CarConnection* c, DataCb data, uint16_t type)
{
    int32_t r = checkSocket(s, c);
    if (r != CAR_RC_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR,
                "impossible to check and reset socket connexion, (CarCheckSocket returned error %i)\n", r);
        return r;
    }
    if ((r = CAR_Send_Short(s, c, type)) != CAR_RC_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "impossible to send OpType %i , (CAR_Send_Short returned error %i)\n",
                type, r);
        return r;
    }
    if (data && (r = data(s, c)) != CAR_RC_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "sendDataCallBack returned error %i\n", r);
        return r;
    }
    return CAR_RC_OK;
}

// When the flag is not 1, the old socket is closed, the connection is opened and identified anew,
// and the connect message is repeated. The clientSend nested inside CARClientSendConnect then
// finds socketUsable already set to 1 by CARClientConnectAgent, so the recursion stops after one
// level.
int32_t checkSocket(CarSession* s, CarConnection* c)
{
    if (c->socketUsable == 1)
        return CAR_RC_OK;
    closeSocket(c);
    int32_t r = CARClientConnectAgent(s, c);
    if (r != CAR_RC_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "SMLClientConnectAgent returned error %i !!!!\n", r);
        return r;
    }
    if ((r = CARClientSendConnect(s, c)) != CAR_RC_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "CARClientSendConnect returned error %i !!!!\n", r);
        return r;
    }
    return CAR_RC_OK;
}

} // namespace

// This is the first connection: the same two steps as the rebuild in checkSocket, but with no
// socketUsable test and nothing closed beforehand.
int32_t openConnection(CarSession* s, CarConnection* c)
{
    int32_t r = CARClientConnectAgent(s, c);
    if (r != CAR_RC_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "CARClientConnectAgent returned error %i\n", r);
        return r;
    }
    if ((r = CARClientSendConnect(s, c)) != CAR_RC_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "CARClientSendConnect returned error %i\n", r);
        return r;
    }
    return CAR_RC_OK;
}

int32_t sendEndOfComm(CarSession* s, CarConnection* c)
{
    enter(s);
    // The log connection's up flag is cleared before any traffic, whatever the outcome below.
    if (c == &s->log)
        s->logCnxUp = 0;
    // A connection that was never established, or has already ended, only has its resources
    // released. No terminate message goes out, and the call succeeds.
    if (c->connected != 1) {
        CAR_LOG(s, 20, ZEL_LOG_SEV_DEBUG, "Terminate Connexion : Already disconnected\n");
        dropConnection(c);
        return ok(s);
    }
    // If the send, the read or the acknowledgement fails, the call returns early. The socket,
    // module and profile then stay in place, and connected stays 1.
    int32_t r = CAR_Send_Short(s, c, kOpTerminate);
    if (r != CAR_RC_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR,
                "Terminate Connexion : impossible to send OpType %i , (CAR_Send_Short returned error %i)\n",
                kOpTerminate, r);
        return fail(s, r);
    }
    uint16_t ack = 0;
    if ((r = readAck(s, c, &ack)) != CAR_RC_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR,
                "Terminate Connexion : impossible to read ACK from Agent, CAR_Get_Short returned error %i\n", r);
        return fail(s, r);
    }
    if (ack != 1) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Terminate Connexion : Agent returned error %i \n", ack);
        return fail(s, CAR_RC_NACK);
    }
    // Only after an acknowledgement of 1 are the resources released and the connection marked as
    // ended.
    dropConnection(c);
    c->connected = 0;
    return ok(s);
}

// The receive and send buffers of the socket get the same size. The first failure stops the call
// and returns CAR_RC_CONNECTION.
int32_t setNetBlockSize(CarSession* s, CarConnection* c, uint32_t size)
{
    KorResult r = KorMgr_SetSockOpt(moduleOf(c), socketOf(c), KORMGR_SO_RCVBUF, static_cast<int32_t>(size));
    if (r != KOR_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Error setting parameter \"%s\" to %d, error=%d", "SO_SNDBUF",
                (int)size, (int)r);
        return fail(s, CAR_RC_CONNECTION);
    }
    r = KorMgr_SetSockOpt(moduleOf(c), socketOf(c), KORMGR_SO_SNDBUF, static_cast<int32_t>(size));
    if (r != KOR_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Error setting parameter \"%s\" to %d, error=%d", "SO_RCVBUF",
                (int)size, (int)r);
        return fail(s, CAR_RC_CONNECTION);
    }
    return ok(s);
}

} // namespace car

using namespace car;

extern "C" {

int32_t CarInitSocket(CarSession* s, CarConnection* c)
{
    // Without a session nothing can be logged or recorded, so noSession is returned before enter.
    if (!s)
        return noSession();
    enter(s);
    // A profile left by an earlier attempt is freed before the new one replaces it.
    // CARClientConnectAgent calls this on every connect, rebuilds included.
    if (c->profile)
        freeProfile(c->profile);
    // newProfile sets this to 0 when peer certificate verification is off. Only a warning follows,
    // and the connection goes on.
    int32_t verifying = 1;
    c->profile = newProfile(s, &verifying);
    if (!c->profile) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Insufficient memory");
        return failMemory(s);
    }
    if (!verifying)
        CAR_LOG(s, 1, ZEL_LOG_SEV_WARNING, "Peer certificate verification is disabled");
    KorMgrModule module = nullptr;
    KorResult r = KorMgrInitModule(nullptr, nullptr, nullptr, &module,
                                   static_cast<const KorInitParam*>(profileInit(c->profile)),
                                   static_cast<const profilparam_st*>(profileParams(c->profile)),
                                   CarLogToFile, s);
    if (r != KOR_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unable to initialize KOR module, retcode=%d", (int)r);
        return fail(s, CAR_RC_CONNECTION);
    }
    // The module is stored at once, so dropConnection can still close it if a later step fails.
    c->module = module;
    KorMgrSocket sock = nullptr;
    if ((r = KorMgr_CreateSocket(module, &sock)) != KOR_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unable to create a socket, retcode=%d", (int)r);
        return fail(s, CAR_RC_CONNECTION);
    }
    // One handle serves both roles. It is stored before the options are set, so closeSocket
    // reaches it when keep-alive or the connect fails.
    c->readSocket = c->writeSocket = sock;
    if ((r = KorMgr_SetSockOpt(module, sock, KORMGR_SO_KEEPALIVE, 1)) != KOR_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Error setting the socket parameter \"SO_KEEPALIVE\", retcode=%d", (int)r);
        return fail(s, CAR_RC_CONNECTION);
    }
    if ((r = KorMgr_Connect(module, sock, c->host, port16(s), nullptr)) != KOR_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unable to connect to agent \"%s:%d\", retcode=%d", c->host ? c->host : "",
                (int)s->port, (int)r);
        return fail(s, CAR_RC_CONNECTION);
    }
    // Every value is flushed on its own: without Nagle's algorithm a reply
    // of many small values does not wait for the peer's delayed
    // acknowledgements.
    uint64_t handle = 0;
    int32_t nodelay = 1;
    // rc stays -1 when the OS handle cannot be obtained, and setsockopt also returns -1 on
    // failure. In both cases the Winsock last error is logged, as a warning only.
    int rc = -1;
    if (KorMgr_GetOsHandle(module, sock, &handle) == KOR_OK)
        rc = win::setsockopt(static_cast<win::SOCKET>(handle), IPPROTO_TCP, win::TCP_NODELAY,
                             reinterpret_cast<const char*>(&nodelay), sizeof nodelay);
    if (rc != 0)
        CAR_LOG(s, 1, ZEL_LOG_SEV_WARNING, "Error setting the socket parameter \"TCP_NODELAY\", retcode=%d",
                rc == -1 ? win::WSAGetLastError() : rc);
    return ok(s);
}

int32_t CARClientConnectAgent(CarSession* s, CarConnection* c)
{
    if (!s)
        return noSession();
    enter(s);
    // Both flags are cleared first. A failure at any later step then leaves the connection
    // unusable, and the next clientSend rebuilds it through checkSocket.
    c->socketUsable = 0;
    c->connected = 0;
    int32_t r = CarInitSocket(s, c);
    if (r != CAR_RC_OK)
        return fail(s, r);
    // Whatever identify returns on failure, the caller gets CAR_RC_CONNECTION.
    if (identify(s, c) != CAR_RC_OK)
        return fail(s, CAR_RC_CONNECTION);
    // 28 bytes is the size of the resume frame, and also of the sleep frame without its last byte.
    uint8_t frame[28];
    if ((r = readRaw(s, c, frame, sizeof frame)) != CAR_RC_OK)
        return r;
    bool slept = false;
    // If the first read equals the sleep frame's first 28 bytes, the 29th byte is read and
    // checked. The KOR sleep is then waited out, the client is woken, and 28 bytes are read again.
    // Either way, the bytes now in the buffer must be the resume frame.
    if (std::memcmp(frame, kSleepFrame, sizeof frame) == 0) {
        slept = true;
        uint8_t last = 0;
        if ((r = readRaw(s, c, &last, 1)) != CAR_RC_OK)
            return r;
        if (last != kSleepFrame[28]) {
            CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unable to get KOR_Sleep last is not expected (%#x,%#x)", last,
                    kSleepFrame[28]);
            return fail(s, CAR_RC_CONNECTION);
        }
        // WakeUpClient only runs after WaitSleep succeeded. The first failing KOR code is the one
        // logged.
        KorResult k = KorMgr_WaitSleep(moduleOf(c), socketOf(c));
        if (k == KOR_OK)
            k = KorMgr_WakeUpClient(moduleOf(c), socketOf(c));
        if (k != KOR_OK) {
            CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unable to connect to agent \"%s\", retcode=%d", c->host ? c->host : "",
                    (int)k);
            return fail(s, CAR_RC_CONNECTION);
        }
        if ((r = readRaw(s, c, frame, sizeof frame)) != CAR_RC_OK)
            return r;
    }
    // An unexpected frame is logged as a readable dump, with a note saying whether it came after
    // the sleep hand-over.
    if (std::memcmp(frame, kResumeFrame, sizeof frame) != 0) {
        std::string dump = dumpFrame(frame, sizeof frame);
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unknow receiveAgainCommand %s%s", dump.c_str(),
                slept ? " (After KorSleep)" : "");
        return fail(s, CAR_RC_CONNECTION);
    }
    // The identification is sent a second time after the resume frame. Only then does the agent
    // service answer with its U16 acknowledgement.
    if (identify(s, c) != CAR_RC_OK)
        return fail(s, CAR_RC_CONNECTION);
    uint16_t ack = 0;
    if ((r = readAck(s, c, &ack)) != CAR_RC_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unable to connect to AGENT '%s:%i' (CAR_Get_Short returned error %i)\n",
                c->host ? c->host : "", (int)s->port, r);
        return fail(s, CAR_RC_CONNECTION);
    }
    if (ack != 1) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unable to connect to AGENT '%s:%i' (No Server Acknowledge received %i)\n",
                c->host ? c->host : "", (int)s->port, ack);
        return fail(s, CAR_RC_NACK);
    }
    // The connection becomes usable only here, after an acknowledgement of 1.
    c->socketUsable = 1;
    c->connected = 1;
    return ok(s);
}

int32_t CARClientSendConnect(CarSession* s, CarConnection* c)
{
    if (!s)
        return noSession();
    enter(s);
    // When the socket has to be rebuilt, the nested call inside checkSocket completes its own
    // connect exchange before this call's operation code goes out.
    int32_t r = clientSend(s, c, sendConnectData, kOpConnect);
    if (r != CAR_RC_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR,
                "Send Connect Message : Unable to send Connect to agent (CARClientSend returned error %i)\n", r);
        return fail(s, r);
    }
    uint16_t ack = 0;
    if ((r = readAck(s, c, &ack)) != CAR_RC_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR,
                "Send Connect Message : impossible to read ACK from Agent, CAR_Get_Short returned error %i\n", r);
        return fail(s, r);
    }
    if (ack != 1) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Send Connect Message : Agent returned error %i \n", ack);
        return fail(s, CAR_RC_NACK);
    }
    return ok(s);
}

// The request is written directly, not through clientSend, so an unusable socket is not rebuilt
// here. *size is zeroed first and set only after an acknowledgement of 1, so any failure leaves it
// 0.
int32_t CARClientGetBufSize(CarSession* s, CarConnection* c, uint32_t* size)
{
    if (!s)
        return noSession();
    enter(s);
    if (!size)
        return fail(s, CAR_RC_INVALID);
    *size = 0;
    int32_t r = CAR_Send_Short(s, c, kOpBufSize);
    if (r != CAR_RC_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unavble to send OpType %i , (CAR_Send_Short returned error %i)\n",
                kOpBufSize, r);
        return fail(s, r);
    }
    uint32_t value = 0;
    if ((r = CAR_Get_U32(s, c, &value)) != CAR_RC_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unable to read buffer size, error=%d\n", r);
        return fail(s, r);
    }
    uint16_t ack = 0;
    if ((r = readAck(s, c, &ack)) != CAR_RC_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unable to read ACK from Agent, CAR_Get_Short returned error %i\n", r);
        return fail(s, r);
    }
    if (ack != 1) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Terminates Connexion : Agent returned error %i \n", ack);
        return fail(s, CAR_RC_NACK);
    }
    *size = value;
    return ok(s);
}

// The operation code, then the mask as U64, then the acknowledgement. As with the buffer size,
// this request is written directly, without a reconnect.
int32_t CARClientSendMaskFeature(CarSession* s, CarConnection* c, uint64_t mask)
{
    if (!s)
        return noSession();
    enter(s);
    int32_t r = CAR_Send_Short(s, c, kOpFeatures);
    if (r != CAR_RC_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unable to send OpType %i , (CAR_Send_Short returned error %i)\n",
                kOpFeatures, r);
        return fail(s, r);
    }
    if ((r = CAR_Send_U64(s, c, mask)) != CAR_RC_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unable to Send Mark Feature %ld", (long)mask);
        return fail(s, r);
    }
    uint16_t ack = 0;
    if ((r = readAck(s, c, &ack)) != CAR_RC_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unable to read ACK from Agent, CAR_Get_Short returned error %i\n", r);
        return fail(s, r);
    }
    if (ack != 1) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Terminates Connexion : Agent returned error %i \n", ack);
        return fail(s, CAR_RC_NACK);
    }
    return ok(s);
}

// Only the operation code goes out and no acknowledgement is read, so success means only that the
// send went through.
int32_t CARClientSendSwitchToServer(CarSession* s, CarConnection* c)
{
    if (!s)
        return noSession();
    enter(s);
    int32_t r = CAR_Send_Short(s, c, kOpSwitchToServer);
    if (r != CAR_RC_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unable to send OpType %i , (CAR_Send_Short returned error %i)\n",
                kOpSwitchToServer, r);
        return fail(s, r);
    }
    return ok(s);
}

} // extern "C"
