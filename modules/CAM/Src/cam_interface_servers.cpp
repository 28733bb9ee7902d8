// Server and integration queries: the rows of cam_interface_servers.def defined on the frame builder,
// and the commands of the table written by hand (CAM_OWN rows).
#include "cam_interface.h"

#include "cam_interface_servers.def"

namespace {

// The caller's callback and the default database name, for the rows.
struct DbRows {
    const char* defaultName;
    CamListRowCb callback;
    void* userData;
};

// A row that the server does not already mark as the default is the default
// when its "DbName" is the default name.
CamRetCode db_row(CAMModuleContext* c, uint32_t row, void* record, void* data)
{
    const DbRows* d = static_cast<const DbRows*>(data);
    auto* db = static_cast<CAMStr_db_list*>(record);
    if (db->isDefaultDb != 1 && d->defaultName != nullptr && db->DbName != nullptr)
        db->isDefaultDb = strcmp(db->DbName, d->defaultName) == 0 ? 1 : 0;
    return d->callback(c, row, record, d->userData);
}

// The databases once the reply is in: "db_default", then the rows.
CamRetCode read_servers(CAMModuleContext* c, CamListRowCb callback, void* userData,
                        char** defaultDb)
{
    CamSession* s = c->session;
    char* name = nullptr;
    void* into = &name;
    CamRetCode rc = cam_get_out_param_asGivenType(s, "db_default", CAM_TYPE_STRING, &into);
    if (rc != ZEL_CAM_RC_OK)
        return rc;
    if (callback != nullptr) {
        CAMStr_db_list row = CAMZero_db_list;
        DbRows d{name, callback, userData};
        rc = cam_read_list(c, &row, cam_get_Str_db_list, "db_list", db_row, &d);
        if (rc != ZEL_CAM_RC_OK) {
            cam_drop_out_text(s, name);
            return rc;
        }
    }
    // A name nobody asked for is given back (it is the caller's block
    // under capacity bit 4).
    if (defaultDb != nullptr)
        *defaultDb = name;
    else
        cam_drop_out_text(s, name);
    return ZEL_CAM_RC_OK;
}

} // namespace

extern "C" ZEL_EXPORT CamRetCode CAMGetServersInfo(CAMModuleContext* context, int32_t reserved,
                                                   CamListRowCb callback, void* userData,
                                                   char** defaultDb)
{
    (void)reserved;
    if (!CAM_CHECK_CONTEXT(context))
        return ZEL_CAM_RC_ERR_BAD_CONTEXT;
    CamSession* s = context->session;
    // The previous command's results end here, as at every command, and
    // nothing another command left unsent goes out with this request (it
    // carries no session id).
    if (cam_mem_request_held(s)) {
        cam_clear_lookup_cache(s);
        cam_mem_release_request(s);
    }
    cam_discard_request(s);
    s->paramCounter = 0;
    context->sesIdAdded = 0;
    CamRetCode rc = cam_set_url(s, context->url);
    if (rc != ZEL_CAM_RC_OK)
        return rc;
    const char* method = "get_servers_info";
    rc = cam_add_command(s, method);
    if (rc != ZEL_CAM_RC_OK) {
        cam_discard_request(s);
        return rc;
    }
    cam_add_string_parameter(s, "Windev", "Mode");
    cam_add_boolean_parameter(s, 0, "BOOL");
    free(s->commandName);
    s->commandName = strdup(method);
    rc = cam_perform_request(s);
    if (rc != ZEL_CAM_RC_OK)
        return rc;
    // The reply is read as on a connected context; the flag is put back
    // whatever happens.
    const int32_t connected = context->connected;
    context->connected = 1;
    rc = read_servers(context, callback, userData, defaultDb);
    if (cam_context_valid(context))
        context->connected = connected;
    return rc;
}
