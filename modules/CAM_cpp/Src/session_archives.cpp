// The Session's archive getters: archive lists, archives, the root archives
// and organisations.
#include <memory>

#include "zel/camcpp/archive.h"
#include "zel/camcpp/archivelist.h"
#include "zel/camcpp/archiveorganisationlist.h"
#include "zel/camcpp/session.h"

namespace ZEL {

// The list is loaded with no filter; should load throw, the unique_ptr frees the list, and
// otherwise the caller owns the released pointer.
IArchiveList* Session::getArchiveList() const
{
    auto list = std::make_unique<ArchiveList>(this);
    list->load();
    return list.release();
}

// The int node is widened to int64_t so the node constructor of Archive is the one chosen.
IArchive* Session::getArchive(int node) const { return new Archive(this, static_cast<int64_t>(node)); }

IArchive* Session::getArchive(char const* name) const { return new Archive(this, name); }

// Loads only the archives whose AO_NODE is CAM_UNSET_LONG, the unset value, and gives the caller
// that list.
IArchiveList* Session::getRootArchiveList() const
{
    log(CAM_LOG_DEBUG, "Session::getRootArchiveList()", "");
    auto list = std::make_unique<ArchiveList>(this);
    list->load("AO_NODE", CAM_UNSET_LONG);
    return list.release();
}

// Loads the organisations whose parent is CAM_UNSET_LONG; the unique_ptr frees the list if
// loadChildren throws.
IArchiveOrganisationList* Session::getRootArchiveOrganisationList() const
{
    log(CAM_LOG_DEBUG, "Session::getRootArchiveOrganisationList()", "");
    auto list = std::make_unique<ArchiveOrganisationList>(this);
    list->loadChildren(CAM_UNSET_LONG);
    return list.release();
}

} // namespace ZEL
