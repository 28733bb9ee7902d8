// Deletion, duplication and other actions: the rows of cam_interface_delete_dup.def defined on the frame builder,
// and the commands of the table written by hand (CAM_OWN rows).
#include "cam_interface.h"

#include "cam_interface_delete_dup.def"

using namespace cam::frame;

namespace {

struct KindMethod {
    const char* kind;
    const char* method;
};

// Kinds compared byte for byte, in this order.
constexpr KindMethod kNodeKinds[] = {
    {"storage_manager_cont", "delete_storage_manager_cont"},
    {"archive_policy", "delete_archive_policy"},
    {"user_group", "delete_user_group"},
    {"task_lock", "delete_task_lock"},
    {"task_windows", "delete_task_windows"},
    {"trusted_domain", "delete_trusted_domain"},
    {"user", "delete_user"},
    {"capacity_group", "delete_capacity_group"},
    {"criterion_organisation", "delete_criterion_organisation"},
    {"retention", "delete_retention"},
    {"archive_organisation", "delete_archive_organisation"},
    {"interplay_profile", "delete_interplay_profile"},
};

constexpr KindMethod kValueKinds[] = {
    {"template", "delete_template"},
    {"criterion", "delete_criterion"},
};

template <size_t N>
const char* method_of(const KindMethod (&kinds)[N], const char* kind)
{
    for (const KindMethod& k : kinds)
        if (strcmp(k.kind, kind) == 0)
            return k.method;
    return nullptr;
}

// The kind's method run, or 36 for an unknown kind: the request begun is
// dropped, so none of its parameters goes out with the next command.
CamRetCode run_kind(CAMModuleContext* c, Frame& f, const char* method)
{
    if (method == nullptr)
        return cam_frame_abandon(c, ZEL_CAM_RC_ERR_PARAM_TYPE);
    if (!f.exec(METHOD(method)))
        return f.rc();
    return ZEL_CAM_RC_OK;
}

} // namespace

// "O_NODE" as a long, else through its text; none, 0 or unset: 35.
extern "C" ZEL_EXPORT CamRetCode CAMCreateFolder(CAMModuleContext* context, int64_t parent,
                                                 const char* name, int64_t* newNode,
                                                 int32_t bundleType)
{
    Frame f(context);
    if (!f.begun())
        return f.rc();
    if (f.refused(REFUSE(ZERO(parent), UNSET_I64(parent), NUL(name))))
        return f.rc();
    if (!f.send(P_LONG("pNode", parent), P_STR("name", name), P_INT("bundleType", bundleType)))
        return f.rc();
    if (!f.exec(METHOD("create_folder")))
        return f.rc();
    if (newNode == nullptr)
        return ZEL_CAM_RC_OK;
    *newNode = cam_out_long_or_text(context->session, "O_NODE");
    if (*newNode == 0 || *newNode == CAM_UNSET_LONG)
        return ZEL_CAM_RC_ERR_CREATE_FOLDER;
    return ZEL_CAM_RC_OK;
}

extern "C" ZEL_EXPORT CamRetCode CAMDeleteItemWithNode(CAMModuleContext* context, int64_t node,
                                                       const char* kind)
{
    Frame f(context);
    if (!f.begun())
        return f.rc();
    if (f.refused(REFUSE(ZERO(node), UNSET_I64(node), NUL(kind))))
        return f.rc();
    if (!f.send(CHECKED(P_LONG("node", node))))
        return f.rc();
    return run_kind(context, f, method_of(kNodeKinds, kind));
}

extern "C" ZEL_EXPORT CamRetCode CAMDeleteItemWithValues(CAMModuleContext* context,
                                                         const char* kind, const char* keyName,
                                                         const char* keyValue)
{
    Frame f(context);
    if (!f.begun())
        return f.rc();
    if (f.refused(REFUSE(NUL(kind), NUL(keyName), NUL(keyValue))))
        return f.rc();
    if (!f.send(CHECKED(P_STR("kName", keyName)), CHECKED(P_STR("kValue", keyValue))))
        return f.rc();
    return run_kind(context, f, method_of(kValueKinds, kind));
}

// Both flags must be 1 before "FCS_RET_APPLY" is read; every value is read
// into a local when the caller gives no address.
extern "C" ZEL_EXPORT CamRetCode CAMFcsApply(CAMModuleContext* context, const char* agentNode,
                                             const char* agentOsType, const char* deviceId,
                                             const uint32_t* fields, CAMStr_FcsPlistInfo* plist,
                                             int32_t* applyResult)
{
    Frame f(context);
    if (!f.begun())
        return f.rc();
    if (f.refused(REFUSE(NUL(agentNode), NUL(agentOsType), NUL(deviceId))))
        return f.rc();
    if (!f.send(P_STR("agentNode", agentNode), P_STR("agentOsType", agentOsType),
                P_STR("deviceId", deviceId), P_RECORD(FcsPlistInfo, fields, plist)))
        return f.rc();
    if (!f.exec(METHOD("fcs_apply")))
        return f.rc();
    int32_t supported = 0;
    int32_t installed = 0;
    CamRetCode rc = f.finish(R_CHAIN(R_OUT_BOOL_ALWAYS("FCS_PLATFORM_SUPPORTED", &supported),
                                     R_OUT_BOOL_ALWAYS("FCS_INSTALLED", &installed)));
    if (rc != ZEL_CAM_RC_OK)
        return rc;
    if (supported != 1 || installed != 1)
        return ZEL_CAM_RC_ERR_FCS_NOT_SUPPORTED_INSTALLED;
    return f.finish(R_OUT_ALWAYS(int32_t, "FCS_RET_APPLY", applyResult));
}
