// The Session's archiving platforms.
#include <memory>

#include "zel/camcpp/archivingplatformlist.h"
#include "zel/camcpp/session.h"

namespace ZEL {

IArchivingPlatformList* Session::getArchivingPlatformList() const
{
    // A failed load leaves no list behind; its code goes on.
    auto list = std::make_unique<ArchivingPlatformList>(this);
    list->load(nullptr);
    return list.release();
}

} // namespace ZEL
