/*
 * Keeps the applications the server reports, in the order it sends them, and answers questions
 * about them. load() fills the list through the server's row callback, which adds each row as an
 * Application. The list owns every Application it holds and frees them all when it is destroyed.
 * The lookups scan the list in order and return either a flag or a heap copy that the caller owns;
 * a failed lookup pushes error 1, logs and throws.
 */
#include "zel/camcpp/applicationlist.h"

#include <string.h>

#include <memory>

#include "criterion.h"
#include "fields.h"
#include "ownedlist.h"
#include "rowcallback.h"
#include "zel/cam/cam_commands.h"
#include "zel/camcpp/session.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IApplicationList)

namespace {

// The application columns each listed row is read with, in request order, ending with field::END.
const uint32_t kColumns[] = {field::Sapp::APP_NODE, field::Sapp::APP_NAME, field::Sapp::APP_TYPE,
                             field::Sapp::APP_KEY, field::END};

// The row callback that load() hands to the server, instantiated for ApplicationList targets,
// Application items and CAMStr_Sapp rows; the list comes back to it as the user data pointer.
constexpr CamListRowCb kAddRow = rows::append<ApplicationList, Application, CAMStr_Sapp>;

} // namespace

ApplicationList::ApplicationList(const Session* session) : List(session) {}

// Every held Application is owned here, so the destructor frees all of them through
// owned::release.
ApplicationList::~ApplicationList() { owned::release(_applications); }

size_t ApplicationList::getCount() const { return _applications.size(); }

void ApplicationList::add(Application* application)
{
    // Ownership passes in at once: if push_back throws, held still deletes the application. Only
    // after it is stored is the guard released.
    std::unique_ptr<Application> held(application);
    _applications.push_back(application);
    held.release();
}

void ApplicationList::load()
{
    Session* session = getSession();
    // This list is passed as user data so the callback reaches it. A failure throws the server's
    // own code after pushing error 1 and logging.
    CamRetCode rc = CAMGetServerApplicationList(getCamCtx(), kAddRow, kColumns, this, nullptr);
    if (rc != ZEL_CAM_RC_OK) {
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, "ApplicationList::load()", "Can't get application list");
        throw rc;
    }
}

ZEL_bool_t ApplicationList::nameExists(char const* name) const
{
    getSession()->log(CAM_LOG_DEBUG, "ApplicationList::nameExists()", "");
    // A linear scan in list order; the first matching name ends it. An empty list gives ZEL_FALSE.
    for (const Application* a : _applications)
        if (sameText(a->getApplicationName(), name))
            return ZEL_TRUE;
    return ZEL_FALSE;
}

ZEL_bool_t ApplicationList::keyExists(char const* key) const
{
    getSession()->log(CAM_LOG_DEBUG, "ApplicationList::keyExists()", "");
    for (const Application* a : _applications)
        if (sameText(a->getApplicationKey(), key))
            return ZEL_TRUE;
    return ZEL_FALSE;
}

ZEL_bool_t ApplicationList::nodeExists(int64_t node) const
{
    getSession()->log(CAM_LOG_DEBUG, "ApplicationList::nodeExists()", "");
    for (const Application* a : _applications)
        if (a->getApplicationNode() == node)
            return ZEL_TRUE;
    return ZEL_FALSE;
}

// The shared search behind the three getApplicationBy lookups. It returns a new copy of the first
// application that match accepts, and the caller owns that copy. It never returns null: with no
// match it pushes error 1, logs at where and throws ZEL_CAM_RC_ERR_NOT_FOUND.
template <class Match>
IApplication* ApplicationList::copyOf(const char* where, Match match) const
{
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, where, "");
    for (const Application* a : _applications)
        if (match(a))
            return new Application(a);
    session->pushLastError(1);
    session->log(CAM_LOG_ERROR, where, "Can't find application");
    throw ZEL_CAM_RC_ERR_NOT_FOUND;
}

IApplication* ApplicationList::getApplicationByIndex(size_t index) const
{
    constexpr char kWhere[] = "ApplicationList::getApplicationByIndex()";
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, kWhere, "");
    // Valid indexes run from 0 to size minus one. With three applications, index 3 throws
    // ZEL_CAM_RC_ERR_NOT_FOUND.
    if (index >= _applications.size()) {
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, kWhere, "Value out of range");
        throw ZEL_CAM_RC_ERR_NOT_FOUND;
    }
    // A fresh copy, so the caller owns it and can outlive the list.
    return new Application(_applications[index]);
}

IApplication* ApplicationList::getApplicationByName(char const* name) const
{
    return copyOf("ApplicationList::getApplicationByName()",
                  [name](const Application* a) { return sameText(a->getApplicationName(), name); });
}

IApplication* ApplicationList::getApplicationByKey(char const* key) const
{
    return copyOf("ApplicationList::getApplicationByKey()",
                  [key](const Application* a) { return sameText(a->getApplicationKey(), key); });
}

IApplication* ApplicationList::getApplicationByNode(int64_t node) const
{
    return copyOf("ApplicationList::getApplicationByNode()",
                  [node](const Application* a) { return a->getApplicationNode() == node; });
}

std::string ApplicationList::toString() const
{
    // Each application's own text goes on its own line. Two entries give "ApplicationList(\n A,\n
    // B\n)"; an empty list gives "ApplicationList(\n \n)".
    std::string out = "ApplicationList(\n ";
    for (size_t i = 0; i < _applications.size(); ++i) {
        if (i)
            out += ",\n ";
        out += _applications[i]->toString();
    }
    return out + "\n)";
}

} // namespace ZEL
