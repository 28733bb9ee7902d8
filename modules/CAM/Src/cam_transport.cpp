// HTTP transport: the spy file, the TLS settings and the exchange of one
// request and its reply.
#include <cstdlib>
#include <cstring>

#include "cam_internal.h"

void cam_close_spy(CamSession* s)
{
    if (s->spyFile == nullptr)
        return;
    int rc = fclose(s->spyFile);
    s->spyFile = nullptr;
    if (rc != 0)
        CAM_LOG(s, 1, CAM_LOG_WARNING, "spy_file fclose!=0 (%d)", rc);
}

// ZEL_CAM_CA_FILE names the trusted certificates (PEM); ZEL_CAM_TLS_VERIFY=0
// turns peer and host-name verification off.
void cam_read_tls_settings(CamSession* s)
{
    const char* verify = getenv("ZEL_CAM_TLS_VERIFY");
    s->tlsVerify = !(verify != nullptr && strcmp(verify, "0") == 0);
    const char* ca = getenv("ZEL_CAM_CA_FILE");
    s->caFile = (ca != nullptr && ca[0] != '\0') ? strdup(ca) : nullptr;
}
