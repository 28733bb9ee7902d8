// Directory, log and server actions: the rows of cam_interface_directory.def defined on
// the frame builder, and the commands of the table written by hand (CAM_OWN rows).
#include <cstring>
#include <string_view>

#include "cam_interface.h"

#include "cam_interface_directory.def"

using namespace cam::frame;

namespace {

// The nodes of one kind of every item as a long array under name: 2 (and
// "Insufficient memory" on the default line, last code 2) when the array
// cannot be allocated; a failure to add it logged with the attach key.
CamRetCode add_item_nodes(CAMModuleContext* c, const CamServerLogPkg& package, const char* key,
                          int64_t CamServerLogItem::*member, const char* name)
{
    CamSession* s = c->session;
    const uint32_t count = (uint32_t)package.count;
    auto* nodes = static_cast<int64_t*>(cam_mem_alloc(s, (uint64_t)count * sizeof(int64_t)));
    if (nodes == nullptr) {
        CAM_DEFAULT_LINE(CAM_LOG_ERROR, "Insufficient memory");
        return cam_set_last(s, ZEL_CAM_RC_ERR_MEM);
    }
    for (uint32_t i = 0; i < count; ++i)
        nodes[i] = package.items[i].*member;
    CamRetCode rc = cam_add_long_array_parameter(s, nodes, (int32_t)count, name);
    if (rc != ZEL_CAM_RC_OK)
        CAM_LOG(s, 1, CAM_LOG_WARNING, "cam_add_int_parameter for %s returned error %i", key,
                (int32_t)rc);
    cam_mem_free(s, nodes);
    return rc;
}

} // namespace

extern "C" ZEL_EXPORT CamRetCode CAMSetServerLogPkg(
    CAMModuleContext* context, const char* clientHostName, int32_t pid, int32_t tid,
    uint64_t taskId, const char* objectName, const char* programName, const char* fileName,
    const char* functionName, int32_t fileLine, int32_t severity, const char* message,
    CamServerLogPkg package)
{
    Frame f(context);
    if (!f.begun())
        return f.rc();
    const bool items = package.count > 0;
    // Null items that declare a count would be read through.
    if (f.refused(REFUSE(items && package.items == nullptr)))
        return f.rc();
    if (!f.send(CHECKED(P_STR("fileName", fileName)), CHECKED(P_STR("funcName", functionName)),
                CHECKED(P_INT("fileLine", fileLine)), CHECKED(P_INT("severity", severity)),
                CHECKED(P_STR("message", message)), CHECKED(P_INT("pid", pid)),
                CHECKED(P_LONG("tid", (int64_t)tid)), CHECKED(P_STR("object_name", objectName)),
                CHECKED(P_STR("prog_name", programName)), CHECKED(P_U64("task_id", taskId)),
                CHECKED(P_STR("ClientHostName", clientHostName))))
        return f.rc();
    if (items) {
        // The key is read within its 24 bytes, whether or not it ends there.
        char key[sizeof package.attachKey + 1];
        const size_t length = strnlen(package.attachKey, sizeof package.attachKey);
        memcpy(key, package.attachKey, length);
        key[length] = '\0';
        const std::string_view k(key, length);
        if (!f.send(CHECKED(P_STR("attach_key", key))))
            return f.rc();
        struct {
            bool on;
            int64_t CamServerLogItem::*member;
            const char* name;
        } const tables[] = {{true, &CamServerLogItem::jobNode, "J_NODES"},
                            {k.find("QUEUE") != k.npos, &CamServerLogItem::queueNode, "Q_NODES"},
                            {k.find("ARCHIVE_") != k.npos, &CamServerLogItem::queueArchiveClassNode,
                             "QAC_NODES"}};
        for (const auto& t : tables) {
            if (!t.on)
                continue;
            CamRetCode rc = add_item_nodes(context, package, key, t.member, t.name);
            if (rc != ZEL_CAM_RC_OK)
                return cam_frame_abandon(context, rc);
        }
    }
    if (!f.exec(METHOD("log_event_pkg")))
        return f.rc();
    return ZEL_CAM_RC_OK;
}

extern "C" ZEL_EXPORT CamRetCode CAMOpenArchive(CAMModuleContext* context, const uint32_t* fields,
                                                CAMStr_Archive* record)
{
    Frame f(context);
    if (!f.begun())
        return f.rc();
    // The node is read from the record: a null one is refused too.
    if (f.refused(REFUSE(NUL(fields), NUL(record))))
        return f.rc();
    // Without names: "c-CAM1" and "c-CAM2" after the session id.
    if (!f.send(P_STR(nullptr, "A_NODE"), P_LONG(nullptr, record->A_NODE),
                P_RECORD(Archive, fields, static_cast<CAMStr_Archive*>(nullptr))))
        return f.rc();
    if (!f.exec(METHOD("get_archive_info")))
        return f.rc();
    uint32_t rows = 0;
    CamRetCode rc = cam_get_Str_Archive(context, &rows, nullptr, nullptr);
    if (rc != ZEL_CAM_RC_OK)
        return rc;
    if (rows != 1)
        return ZEL_CAM_RC_ERR_NOT_FOUND;
    return f.finish(R_INFO(Archive, record));
}

extern "C" ZEL_EXPORT CamRetCode CAMLdapPing(CAMModuleContext* context, CAMStr_LdapInfo* ldap,
                                             int32_t* returnCode)
{
    Frame f(context);
    if (!f.begun())
        return f.rc();
    if (ldap == nullptr) {
        f.send(P_REFUSE_CODE(true, ZEL_CAM_RC_UNDEFINED_ERR));
        return f.rc();
    }
    if (!f.send(P_STR("Host", ldap->Host), P_STR("BaseSearchPath", ldap->BaseSearchPath),
                P_STR("User", ldap->User), P_STR("Password", ldap->Password),
                P_STR("LdapGroup", ldap->LdapGroup), P_STR("Certificate", ldap->Certificate)))
        return f.rc();
    if (!f.exec(METHOD("ldap_ping")))
        return f.rc();
    return f.finish(R_OUT(int32_t, "RET_CODE", returnCode));
}
