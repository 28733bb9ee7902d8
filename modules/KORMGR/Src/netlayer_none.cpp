// Network-layer mode while the network layer's flat interface is not part
// of the build: only plain mode (policy -1) is offered.
#include "internal.h"

namespace kormgr {

KorResult openNetworkLayer(KorMgrModule, const KorInitParam*, const profilparam_st*)
{
    defaultLine(ZEL_LOG_SEV_ERROR, __FILE__, __LINE__, "Network layer not available");
    return KOR_ERROR;
}

void closeNetworkLayer(KorMgrModule) {}

void setLibraryLogLevel(int32_t) {}

} // namespace kormgr

namespace kormgr {

// No module is ever in network-layer mode without the network layer.
KorResult netFlush(KorMgrSocket) { return KOR_ERROR; }
KorResult netReadPending(KorMgrSocket) { return KOR_ERROR; }
KorResult netWakeUpClient(KorMgrSocket) { return KOR_ERROR; }
KorResult netIsSocketCrypted(KorMgrSocket) { return KOR_ERROR; }
KorResult netReleaseSocket(KorMgrSocket) { return KOR_ERROR; }
KorResult netSocketGetLogLevel(KorMgrSocket, KorLogLevel*) { return KOR_ERROR; }
KorResult netSocketSetLogCb(KorMgrSocket, KorSocketLogCb, void*) { return KOR_ERROR; }
KorResult netSocketSetLogLevel(KorMgrSocket, KorLogLevel) { return KOR_ERROR; }
KorResult netSetNegociationCb(KorMgrModule, KorNegociationCb, void*) { return KOR_ERROR; }

} // namespace kormgr
