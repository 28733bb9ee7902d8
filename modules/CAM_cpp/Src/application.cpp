/*
 * Represents one server application by four values, node, name, type and key, kept in the object.
 * The constructors either copy a CAMStr_Sapp the caller passes or fetch one with
 * CAMGetServerApplicationInfo by key, name or node; both paths end in take, which turns null texts
 * into empty strings. A null record or a failed fetch is thrown as a CamRetCode. The metadata
 * getters pass the stored node, as decimal text, to MetadataEngine on the object's session.
 */
#include "zel/camcpp/application.h"

#include <inttypes.h>
#include <stdio.h>

#include "criterion.h"
#include "fields.h"
#include "zel/cam/cam_commands.h"
#include "zel/camcpp/metadataengine.h"
#include "zel/camcpp/metadatalist.h"
#include "zel/camcpp/session.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IApplication)

namespace {

// The four fields requested in load, closed by field::END; take copies exactly these four.
const uint32_t kColumns[] = {field::Sapp::APP_NODE, field::Sapp::APP_NAME, field::Sapp::APP_TYPE,
                             field::Sapp::APP_KEY, field::END};

} // namespace

Application::Application(const Session* session, const CAMStr_Sapp* record) : ZelAbstract(session)
{
    // A null record is refused by throwing ZEL_CAM_RC_ERR_PARAM before any field is read.
    if (!record)
        throw ZEL_CAM_RC_ERR_PARAM;
    take(record);
}

Application::Application(const Session* session, char const* value, ZEL_bool_t byKey) : ZelAbstract(session)
{
    // Any byKey other than ZEL_TRUE looks the application up by APP_NAME.
    load(byKey == ZEL_TRUE ? "APP_KEY" : "APP_NAME", value);
}

Application::Application(const Session* session, int64_t node) : ZelAbstract(session)
{
    load("APP_NODE", decimal(node).c_str());
}

// Copies the four stored values as they are, with no server call.
Application::Application(const Application* other)
    : ZelAbstract(other), _node(other->_node), _name(other->_name), _type(other->_type), _key(other->_key)
{
}

Application::~Application() {}

void Application::take(const CAMStr_Sapp* record)
{
    _node = record->APP_NODE;
    _name = record->APP_NAME ? record->APP_NAME : "";
    _type = static_cast<ZEL_APPLICATION_TYPE>(record->APP_TYPE);
    _key = record->APP_KEY ? record->APP_KEY : "";
}

void Application::load(char const* keyName, char const* value)
{
    // Zero-initialised so anything the call leaves unset reaches take as zero or a null text,
    // which becomes an empty string.
    CAMStr_Sapp record{};
    CamRetCode rc = CAMGetServerApplicationInfo(getCamCtx(), keyName, value, kColumns, &record);
    if (rc != ZEL_CAM_RC_OK) {
        getSession()->log(CAM_LOG_ERROR, "Application", "Application not found !");
        throw rc;
    }
    take(&record);
}

int64_t Application::getApplicationNode() const { return _node; }
char const* Application::getApplicationKey() const { return _key.c_str(); }
char const* Application::getApplicationName() const { return _name.c_str(); }
ZEL_APPLICATION_TYPE Application::getApplicationType() const { return _type; }

IMetadataList* Application::getMetadataList() const
{
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, "Application::getMetadataList()", "");
    std::string node = decimal(_node);
    MetadataList* list = MetadataEngine::getMetadataList(session, "APP_NODE", node.c_str(), 0, ZEL_FALSE);
    list->setSession(session);
    return list;
}

IMetadata* Application::getMetadataByName(char const* name) const
{
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, "Application::getMetadataByName()", "");
    std::string node = decimal(_node);
    CAMStrSearchCriteria application{"APP_NODE", node.c_str()};
    CAMStrSearchCriteria byName{"C_NAME", name};
    CAMStrSearchCriteria* criteria[] = {&application, &byName, nullptr};
    return MetadataEngine::getMetadataByName(session, criteria);
}

std::string Application::toString() const
{
    return "Application( APP_NODE=" + decimal(_node) + " APP_NAME=\"" + _name +
           "\" APP_TYPE=" + decimal(_type) + "\" APP_KEY=" + _key + " )";
}

} // namespace ZEL
