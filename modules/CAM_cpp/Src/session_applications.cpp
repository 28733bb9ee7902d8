// The Session's applications.
#include <memory>

#include "zel/camcpp/applicationlist.h"
#include "zel/camcpp/session.h"

namespace ZEL {

IApplication* Session::getApplicationByName(char const* name) const
{
    return new Application(this, name, ZEL_FALSE);
}

IApplication* Session::getApplicationByKey(char const* key) const
{
    return new Application(this, key, ZEL_TRUE);
}

IApplication* Session::getApplicationByNode(int64_t node) const { return new Application(this, node); }

IApplicationList* Session::getApplicationList() const
{
    std::unique_ptr<ApplicationList> list(new ApplicationList(this));
    list->load();  // a refused load deletes the list; the code goes on
    return list.release();
}

// Asked by the key that connect kept (empty when it had none): the
// server's answer decides.
IApplication* Session::getCurrentApplication() const
{
    return new Application(this, m_applicationKey.c_str(), ZEL_TRUE);
}

} // namespace ZEL
