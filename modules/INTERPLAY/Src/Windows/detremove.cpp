// The remove request: the media files named by the request leave the
// asset's bundle, then the bundle itself when only its AAF file, or
// nothing, is left in it.
#include <string.h>
#include <strings.h>

#include <memory>
#include <string>

#include "detrequests.h"
#include "dethelpers.h"
#include "zel/camcpp/archiveobject.h"
#include "zel/camcpp/archiveobjectinstance.h"
#include "zel/camcpp/archiveobjectinstancelist.h"
#include "zel/camcpp/archiveobjectlist.h"
#include "zel/camcpp/metadata.h"
#include "zel/camcpp/metadatalist.h"

using dethelpers::text;
using dethelpers::Owned;

namespace {

// The AAF file of a bundle: the child whose name holds ".aaf" (as written).
bool isAaf(const char* name) { return name && strstr(name, ".aaf") != nullptr; }

} // namespace

DETRemoveV2::~DETRemoveV2() = default;

uint32_t DETRemoveV2::CreateZELJob()
{
    static const char kFunction[] = "DETRemoveV2::CreateZELJob";
    ZEL::IArchiveObject* bundle = workingObject;
    if (!bundle)
        return 9;
    const std::string bundlePath = m_BestParameters.ZEL_PATH;
    m_BestParameters.ZEL_PATH.clear();
    if (!GuardServer(false, "ZEL::IArchiveObject->cd", 1, kFunction, __FILE__, __LINE__, [&] {
            bundle->cd(bundlePath.c_str());
            return true;
        }))
        return 9;
    Owned<ZEL::IArchiveObjectList> children(GuardServer<ZEL::IArchiveObjectList*>(
        nullptr, "ZEL::IArchiveObject->ls", 1, kFunction, __FILE__, __LINE__, [&] { return bundle->ls(); }));
    if (!children)
        return 12;

    for (uint32_t i = 0; i < requestData.Files.size(); ++i) {
        const int found = GetZELObj(children.get(), i);
        if (found < 0)
            return 12;
        if (found == 0) {
            AppendLogLine(logPath, "DETRemoveV2::GetZELObj on " + requestData.Files[i].Filename + " failed");
            continue;
        }
        // workingObject stands on the matching child.
        const int64_t node = bundle->getObjectNode();
        if (!GuardServer(false, "ZEL::IArchiveObject->removeFromArchive", 1, kFunction, __FILE__, __LINE__, [&] {
                bundle->removeFromArchive();
                return true;
            }))
            return 12;
        removed_.insert(node);
        if (!GuardServer(false, "ZEL::IArchiveObject->cd", 1, kFunction, __FILE__, __LINE__, [&] {
                bundle->cd("..");
                return true;
            }))
            return 12;
    }
    return 0;
}

int DETRemoveV2::GetZELObj(ZEL::IArchiveObjectList* children, uint32_t index)
{
    static const char kFunction[] = "DETRemoveV2::GetZELObj";
    if (!children || index >= requestData.Files.size() || !workingObject)
        return -1;
    const std::string& wanted = requestData.Files[index].ID;
    // An empty MOB ID names no file: it must not remove a child whose value
    // happens to be empty.
    if (wanted.empty())
        return 0;
    const uint64_t count = children->getCount();
    for (uint64_t i = 0; i < count; ++i) {
        Owned<ZEL::IArchiveObject> child(GuardServer<ZEL::IArchiveObject*>(
            nullptr, "ZEL::IArchiveObjectList->getObject", 1, kFunction, __FILE__, __LINE__,
            [&] { return children->getObject(i); }));
        if (!child)
            return -1;
        const int64_t node = child->getObjectNode();
        if (removed_.count(node) != 0)
            continue;
        const std::string name = text(child->getObjectName());
        if (isAaf(name.c_str()))
            continue;
        Owned<ZEL::IArchiveObjectInstanceList> instances(GuardServer<ZEL::IArchiveObjectInstanceList*>(
            nullptr, "ZEL::IArchiveObject->getInstanceList", 1, kFunction, __FILE__, __LINE__,
            [&] { return child->getInstanceList(); }));
        if (!instances)
            return -1;
        if (instances->getCount() == 0) {
            LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "No instance found for %s",
                             text(child->getFullPath()).c_str());
            continue;
        }
        Owned<ZEL::IArchiveObjectInstance> first(GuardServer<ZEL::IArchiveObjectInstance*>(
            nullptr, "ZEL::IArchiveObjectInstanceList->getInstance", 1, kFunction, __FILE__, __LINE__,
            [&] { return instances->getInstance(uint64_t{0}); }));
        if (!first)
            return -1;
        Owned<ZEL::IMetadataList> metadata(GuardServer<ZEL::IMetadataList*>(
            nullptr, "ZEL::IArchiveObjectInstance->getMetadataList", 1, kFunction, __FILE__, __LINE__,
            [&] { return first->getMetadataList(); }));
        if (!metadata)
            return -1;
        // A file whose first instance carries no MOB ID (a document kept
        // beside the media) is not the one asked for; only a failed call
        // stops the search.
        if (!metadata->exists("MOB ID"))
            continue;
        Owned<ZEL::IMetadata> mob(GuardServer<ZEL::IMetadata*>(
            nullptr, "ZEL::IMetadataList->getMetadata", 1, kFunction, __FILE__, __LINE__, [&] {
                return metadata->getMetadata("MOB ID", ZEL_FALSE, static_cast<ZEL::ZEL_METADATA_TYPE>(0), ZEL_FALSE,
                                             ZEL_TRUE);
            }));
        if (!mob)
            return -1;
        if (strcasecmp(text(mob->getStringValue()).c_str(), wanted.c_str()) != 0)
            continue;
        ZEL::IArchiveObject* w = workingObject;
        if (!GuardServer(false, "ZEL::IArchiveObject->cd", 1, kFunction, __FILE__, __LINE__, [&] {
                w->cd(name.c_str());
                return true;
            }))
            return -1;
        // A name that moves elsewhere (".." or one holding a separator)
        // must not lead the removal to another object.
        if (w->getObjectNode() != node) {
            LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR,
                             "cd to %s reached another object", name.c_str());
            return -1;
        }
        return 1;
    }
    return 0;
}

uint32_t DETRemoveV2::PostProcessing()
{
    static const char kFunction[] = "DETRemoveV2::PostProcessing";
    ZEL::IArchiveObject* bundle = workingObject;
    if (!bundle)
        return 15;
    // The bundle's clean-up reports a server's refusal as its own two-part
    // line; anything else thrown is written as the catch line of the call.
    auto attempt = [&](const char* call, auto&& body) -> bool {
        try {
            body();
            return true;
        } catch (CamRetCode code) {
            LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "catch CamRetCode(%d) LastError(0x%x)",
                             static_cast<int>(code), LastServerError());
        } catch (...) {
            AppendLogLine(logPath, UnknownExceptionCallLine(call, kFunction, __FILE__, __LINE__));
        }
        return false;
    };

    Owned<ZEL::IArchiveObjectList> children;
    if (!attempt("ZEL::IArchiveObject->ls", [&] { children.reset(bundle->ls()); }) || !children)
        return 15;
    const uint64_t count = children->getCount();
    if (count > 1)
        return 0;
    if (count == 1) {
        Owned<ZEL::IArchiveObject> only;
        if (!attempt("ZEL::IArchiveObjectList->getObject", [&] { only.reset(children->getObject(uint64_t{0})); }) ||
            !only)
            return 15;
        if (!isAaf(only->getObjectName()))
            return 0;
        // A failed removal of the AAF file still lets the bundle go.
        attempt("ZEL::IArchiveObject->removeFromArchive", [&] { only->removeFromArchive(); });
    }
    attempt("ZEL::IArchiveObject->removeFromArchive", [&] { bundle->removeFromArchive(); });
    return 0;
}
