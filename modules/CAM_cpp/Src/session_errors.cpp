// The Session's stack of recorded server errors.
#include "zel/camcpp/session.h"

namespace ZEL {

// Appends the server's last error to m_lastErrors. The word is preset to 1, the value that means
// no error, so a call that writes nothing records nothing. It does nothing outside an initialised,
// connected session with a context.
void Session::recordServerError()
{
    if (_bInit != ZEL_TRUE || bConnected != ZEL_TRUE || _pCamModuleContext == nullptr)
        return;
    uint32_t word = 1;
    CamGetLastError(_pCamModuleContext, &word);
    if (word != 1)
        m_lastErrors.push_back(static_cast<int32_t>(word));
}

// Any code but 1 is pushed as it is, whatever the session state. A code of 1 asks the server for
// its own error instead, which needs an initialised, connected session.
CamRetCode Session::pushLastError(int code)
{
    if (code != 1) {
        m_lastErrors.push_back(code);
        return ZEL_CAM_RC_OK;
    }
    if (_bInit != ZEL_TRUE)
        return ZEL_CAM_RC_ERR_BAD_CONTEXT;
    if (bConnected != ZEL_TRUE)
        return ZEL_CAM_RC_ERR_NOT_CONNECTED;
    recordServerError();
    return ZEL_CAM_RC_OK;
}

// Errors come back last in, first out: after pushing 5 and then 7, calls return 7, then 5, then
// whatever the server reports. On a bad state the error is set to 1 and the state code is
// returned.
CamRetCode Session::getLastError(ZELServerErrorCode& serverError)
{
    if (_bInit != ZEL_TRUE) {
        serverError = static_cast<ZELServerErrorCode>(1);
        return ZEL_CAM_RC_ERR_BAD_CONTEXT;
    }
    if (bConnected != ZEL_TRUE) {
        serverError = static_cast<ZELServerErrorCode>(1);
        return ZEL_CAM_RC_ERR_NOT_CONNECTED;
    }
    if (!m_lastErrors.empty()) {
        serverError = static_cast<ZELServerErrorCode>(m_lastErrors.back());
        m_lastErrors.pop_back();
        return ZEL_CAM_RC_OK;
    }
    // Preset to CAM_UNSET_INT so an unwritten word reads as unset; the return code of this call is
    // passed on.
    uint32_t word = static_cast<uint32_t>(CAM_UNSET_INT);
    CamRetCode rc = CamGetLastError(getCAMModuleContext(), &word);
    serverError = static_cast<ZELServerErrorCode>(static_cast<int32_t>(word));
    return rc;
}

} // namespace ZEL
