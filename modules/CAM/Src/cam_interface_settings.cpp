// Settings: the rows of cam_interface_settings.def defined on the frame builder, the
// methods they choose by level or kind, and the commands of the table written by hand
// (CAM_OWN rows).
#include "cam_interface.h"

namespace {

// The capacity method of a level text, compared whole; null for none.
const char* cam_capacity_level_method(const char* level)
{
    static const struct {
        const char* level;
        const char* method;
    } kLevels[] = {{"H", "set_capacity_on_host"},     {"A", "set_capacity_on_archive"},
                   {"U", "set_capacity_on_user"},     {"UG", "set_capacity_on_user_group"},
                   {"GV", "set_capacity_on_group"},   {"T", "set_capacity_on_template"}};
    for (const auto& l : kLevels)
        if (level != nullptr && strcmp(level, l.level) == 0)
            return l.method;
    return nullptr;
}

// The criteria method of an item kind (1 object, 2 job, 3 instance, 4
// archive); null for another kind.
const char* cam_criterion_item_method(uint32_t kind)
{
    static const char* const kMethods[] = {"set_criterion_object_object", "set_criterion_object_job",
                                           "set_criterion_object_instance",
                                           "set_criterion_object_archive"};
    return kind >= 1 && kind <= 4 ? kMethods[kind - 1] : nullptr;
}

} // namespace

#include "cam_interface_settings.def"

using namespace cam::frame;

namespace {

// A table of count lines of 64-bit nodes and texts, columns named by
// nodeColumn and textColumn (a null array sends no cells), added with
// cam_add_array_parameter; each failure logged as the metadata table logs
// it.
CamRetCode add_node_text_table(CAMModuleContext* c, const char* nodeColumn, const int64_t* nodes,
                               const char* textColumn, char* const* texts, uint32_t count)
{
    CamSession* s = c->session;
    CamArray* table = cam_frame_create_array(s, 2, count);
    if (table == nullptr)
        return (CamRetCode)s->lastRetCode;
    auto* cells = static_cast<const void**>(cam_mem_alloc(s, (uint64_t)count * sizeof(void*)));
    if (cells == nullptr) {
        CAM_DEFAULT_LINE(CAM_LOG_ERROR, "Insufficient memory");
        return cam_set_last(s, ZEL_CAM_RC_ERR_MEM);
    }
    for (uint32_t i = 0; i < count; ++i)
        cells[i] = &nodes[i];
    CamRetCode rc = cam_arraySetColumn(s, table, (int32_t)count, cells, nodeColumn, CAM_TYPE_LONG, 0);
    if (rc == ZEL_CAM_RC_OK) {
        for (uint32_t i = 0; i < count; ++i)
            cells[i] = texts[i];
        rc = cam_arraySetColumn(s, table, (int32_t)count, cells, textColumn, CAM_TYPE_STRING, 1);
    }
    if (rc != ZEL_CAM_RC_OK) {
        cam_mem_free(s, cells);
        CAM_LOG(s, 3, CAM_LOG_ERROR, "cam_arraySetColumn returned error %i", (int32_t)rc);
        return rc;
    }
    rc = cam_add_array_parameter(s, table);
    cam_mem_free(s, cells);
    if (rc != ZEL_CAM_RC_OK)
        CAM_LOG(s, 10, CAM_LOG_WARNING, "cam_add_array_parameter returned error %i", (int32_t)rc);
    return rc;
}

} // namespace

extern "C" ZEL_EXPORT CamRetCode CAMSetSmlMetadataOnStream(CAMModuleContext* context,
                                                           const char* smlId, uint64_t saNode,
                                                           int16_t action, uint32_t count,
                                                           int64_t* nodes, char** values)
{
    Frame f(context);
    if (!f.begun())
        return f.rc();
    // Null arrays that declare elements would be read through.
    if (f.refused(REFUSE(count > 0 && (nodes == nullptr || values == nullptr))))
        return f.rc();
    if (!f.send(CHECKED(P_U64("SA_NODE", saNode)), CHECKED(P_STR("SML_ID", smlId))))
        return f.rc();
    if (count > 0) {
        CamRetCode rc = add_node_text_table(context, "SMD_NODE", nodes, "SMS_VALUE", values, count);
        if (rc != ZEL_CAM_RC_OK)
            return cam_frame_abandon(context, rc);
    }
    if (!f.send(CHECKED(P_INT("Action", action))))
        return f.rc();
    if (f.exec(METHOD("set_sml_metadata_on_stream")))
        return ZEL_CAM_RC_OK;
    const CamRetCode rc = cam_frame_sml_key_failure(context);
    CAM_LOG(context->session, 10, CAM_LOG_DEBUG, "set_sml_metadata_on_stream returned error %i", (int32_t)rc);
    return rc;
}

extern "C" ZEL_EXPORT CamRetCode CAMTestSmtpEmailInfo(CAMModuleContext* context,
                                                      const char* keyName, const char* keyValue)
{
    Frame f(context);
    if (!f.begun())
        return f.rc();
    if (f.refused(REFUSE(NUL(keyName), NUL(keyValue))))
        return f.rc();
    CamSession* s = context->session;
    CamArray* table = cam_create_array(s, 2, 1);
    if (table == nullptr)
        return cam_frame_abandon(context, (CamRetCode)s->lastRetCode);
    const void* key[] = {keyName};
    const void* value[] = {keyValue};
    CamRetCode rc = cam_arraySetColumn(s, table, 1, key, "KeyName", CAM_TYPE_STRING, 0);
    if (rc == ZEL_CAM_RC_OK)
        rc = cam_arraySetColumn(s, table, 1, value, "KeyValue", CAM_TYPE_STRING, 1);
    if (rc == ZEL_CAM_RC_OK)
        rc = cam_add_array_parameter(s, table);
    if (rc != ZEL_CAM_RC_OK)
        return cam_frame_abandon(context, rc);
    if (!f.exec(METHOD("test_kvb_smtp_conf")))
        return f.rc();
    return ZEL_CAM_RC_OK;
}
