// DETPushV2::PostProcessing: after the archiving job has ended, the sources
// the profile lets go are deleted, then the asset is either deleted from
// the media host (profile "All" with CAPMASK bit value 1, unless it is
// reserved) or given the attributes that say where it was archived.
#include <strings.h>

#include <memory>
#include <string>

#include "detpushv2.h"
#include "dethelpers.h"
#include "zel/camcpp/archive.h"
#include "zel/camcpp/archiveobject.h"
#include "zel/camcpp/archiveobjectlist.h"
#include "zel/camcpp/storagenavigator.h"
#include "zel/camcpp/storagestat.h"
#include "zel/camcpp/timedate.h"
#include "zel/win/crtfiles.h"
#include "zel/win/win.h"

using dethelpers::text;
using dethelpers::Owned;

namespace {

// Function name given to every log call in this file, so each logged line points back to
// PostProcessing whichever helper wrote it.
const char kFunction[] = "DETPushV2::PostProcessing";

} // namespace

// Every outcome returns 0: each helper logs its own failures, and none of them changes the
// request's result. The sources are handled before the asset, so an asset deleted from the media
// host no longer takes the attributes written by the other branch.
uint32_t DETPushV2::PostProcessing()
{
    DeleteSources();
    // An unset RESOLUTION counts as not "All". The comparison ignores case, so "ALL" or "all" also
    // qualify.
    const bool all = m_BestParameters.RESOLUTION && strcasecmp(m_BestParameters.RESOLUTION->c_str(), "All") == 0;
    // Both conditions are needed to delete the asset. For example, CAPMASK 3 with "All" deletes
    // it, while CAPMASK 2 with "All" writes the attributes instead. The attributes are written
    // only when the request did not come from the asset manager (FromAvidAM other than 1).
    if ((m_BestParameters.CAPMASK & 1) != 0 && all)
        DeleteAssetUnlessReserved();
    else if (requestData.FromAvidAM != 1)
        WriteArchiveAttributes();
    return 0;
}

// Handles the sources in one of two ways, chosen by CAPMASK bit value 2. With the bit clear, only
// the AAF path is removed. With it set, each file that was already in its bundle before the job is
// removed if it still matches that bundle's copy.
void DETPushV2::DeleteSources()
{
    // m_AAFFilePath is the one AddAAFFile set. For a request from the asset manager that is the
    // file entry's own path; otherwise it is the copy named after the bundle. It is never removed
    // on the other branch.
    if ((m_BestParameters.CAPMASK & 2) == 0) {
        if (!m_AAFFilePath.empty() && !win::DeleteFileA(m_AAFFilePath.c_str()))
            LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "Unable to delete %s OsRet=0x%x",
                             m_AAFFilePath.c_str(), win::GetLastError());
        // Returning here also skips the navigator cleanup at the end, which only the branch below
        // can need.
        return;
    }
    // A file counts as archived when the bundle lists its name; its source
    // goes only when the listed copy has its size and modification time.
    const bool navigatorOurs = storageNavigator == nullptr;
    // A clip's listing is fetched at most once, and only when one of its files was marked as
    // already archived, so clips without such files make no server call.
    for (const auto& [clipId, files] : m_ClipFiles) {
        Owned<ZEL::IArchiveObjectList> listing;
        std::string where;
        // If the listing fails, `listing` stays null, SourceMatchesArchivedCopy answers false, and
        // every source in that clip is kept.
        bool listed = false;
        for (const ClipFile& f : files) {
            // AlreadyArchived is set by CreateZELJobSteps when the bundle already held the name
            // before the job. Files this job added keep 0 and are not deleted here.
            if (f.AlreadyArchived != 1)
                continue;
            if (!listed) {
                listed = true;
                // ListClipBundle also moves the working object into the clip's bundle and fills
                // `where`, which is used only for the log line below.
                listing.reset(ListClipBundle(clipId, &where));
            }
            // A size or time difference, or any lookup that failed on either side, keeps the
            // source.
            if (!SourceMatchesArchivedCopy(listing.get(), f)) {
                LogMessageOnExit(archivingJob ? 2 : 1, __FILE__, kFunction, __LINE__, CAM_LOG_INFORMATION,
                                 "%s differs from its archived copy in %s, source kept", f.FilePath.c_str(),
                                 where.c_str());
                continue;
            }
            // A failed delete is logged with the OS error, and the loop goes on with the next
            // file.
            if (!win::DeleteFileA(f.FilePath.c_str()))
                LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "Unable to delete %s OsRet=0x%x",
                                 f.FilePath.c_str(), win::GetLastError());
        }
    }
    // The pointer is reset after the delete, so a later InitializeStorageNavigator starts a new
    // navigator rather than reusing a freed one.
    if (navigatorOurs) {
        delete storageNavigator;
        storageNavigator = nullptr;
    }
}

// Returns a listing the caller owns, or null when there is no working object or the move into the
// bundle fails. In that case `where` is left unchanged.
ZEL::IArchiveObjectList* DETPushV2::ListClipBundle(const std::string& clipId, std::string* where)
{
    if (workingObject == nullptr || SetZELArchivePath(clipId) != 0)
        return nullptr;
    // Copied into a local so that the guarded lambdas capture a plain pointer.
    ZEL::IArchiveObject* w = workingObject;
    *where = Guard(std::string(), "ZEL::IArchiveObject->getFullPath", 1, kFunction, __FILE__, __LINE__,
                   [&] { return text(w->getFullPath()); });
    // Guard returns the null given as its first argument when ls throws.
    return Guard<ZEL::IArchiveObjectList*>(nullptr, "ZEL::IArchiveObject->ls", 1, kFunction, __FILE__, __LINE__,
                                          [&] { return w->ls(); });
}

// True only when the listing names the file, both sides report a size and a time, and the two
// sizes and the two whole-second times are equal.
bool DETPushV2::SourceMatchesArchivedCopy(const ZEL::IArchiveObjectList* listing, const ClipFile& file)
{
    if (listing == nullptr)
        return false;
    // The archived side of the comparison. `known` stays false when the name is not listed or the
    // object has no update time.
    struct Copy {
        bool known = false;
        int64_t size = 0;
        int64_t seconds = 0;
    };
    // The whole lookup runs inside one guard, so a throw anywhere in it yields Copy{}, which is
    // unknown and keeps the source.
    const Copy copy = Guard(Copy{}, "ZEL::IArchiveObjectList->getObject", 1, kFunction, __FILE__, __LINE__, [&] {
        Copy c;
        if (!listing->exists(file.FileName.c_str(), ZEL_TRUE))
            return c;
        // getObject can answer null; t is then null as well and the copy stays unknown.
        Owned<ZEL::IArchiveObject> o(listing->getObject(file.FileName.c_str(), ZEL_TRUE));
        Owned<ZEL::ITimeDate> t(o ? o->getLastUpdateTime() : nullptr);
        if (t) {
            c.known = true;
            // Size and seconds are read only once the update time exists, so `known` implies both
            // are set.
            c.size = o->getOsSize();
            c.seconds = t->getTimeT();
        }
        return c;
    });
    if (!copy.known)
        return false;
    // The navigator is created when first needed. If creation fails this file is kept, and
    // creation is tried again for the next file.
    if (storageNavigator == nullptr && InitializeStorageNavigator() != 0)
        return false;
    ZEL::IStorageNavigator* nav = storageNavigator;
    // The source side is unsigned and the archived side is signed, which is why the return line
    // checks the archived values before casting them.
    struct Source {
        bool known = false;
        uint64_t size = 0;
        uint64_t seconds = 0;
    };
    const Source source = Guard(Source{}, "ZEL::IStorageNavigator->stat", 1, kFunction, __FILE__, __LINE__, [&] {
        Owned<ZEL::IStorageStat> st(nav->stat(file.FilePath.c_str(), true));
        Source s;
        if (st) {
            s.known = true;
            s.size = st->getOsSize();
            // Dividing the modification time by 1,000,000 gives whole seconds comparable with
            // getTimeT. For example, 1,000,000,999,999 becomes 1,000,000, so any fraction of a
            // second is dropped.
            s.seconds = st->getOsMTime() / 1000000;
        }
        return s;
    });
    // The archived values are checked for being non-negative before the casts, so a negative size
    // or time never matches instead of turning into a huge unsigned number.
    return source.known && copy.size >= 0 && copy.seconds >= 0 && source.size == static_cast<uint64_t>(copy.size) &&
           source.seconds == static_cast<uint64_t>(copy.seconds);
}

// Asks the media host for reservations on the request's MOB ID and deletes the asset only when
// there are none. A failed query leaves the asset in place.
void DETPushV2::DeleteAssetUnlessReserved()
{
    const std::string& mobId = requestData.MetadataID;
    ReservationList list{};
    // `r` is reused below for the result of the delete call.
    uint32_t r = AvidWSGetReservations(avidWS, localWorkgroup.c_str(), mobId.c_str(), 0, &list);
    if (r != 0) {
        LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "AvidWSGetReservations on %s failed ret=0x%x",
                         mobId.c_str(), r);
        return;
    }
    // Deletion goes by AssetReference, not by MOB ID. SetInterplayAssetAttributes sets it from the
    // asset's system "Path" attribute when CAPMASK bit value 1 is set.
    if (list.count == 0) {
        const std::string& reference = requestData.AssetReference;
        if (reference.empty()) {
            // An empty reference names no asset: nothing is sent.
            LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_WARNING,
                             "No asset reference for %s, asset not deleted", mobId.c_str());
        } else if ((r = AvidWSDeleteAsset(avidWS, localWorkgroup.c_str(), reference.c_str(), 0, 0, 0)) != 0) {
            // A failed delete is only logged; the reservation list is still freed below.
            LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "AvidWSDeleteAsset on %s(%s) failed ret=0x%x",
                             reference.c_str(), mobId.c_str(), r);
        }
    } else {
        // `count` is non-zero on this branch, so entries[0] is read. Only the first reservation is
        // reported, however many there are.
        const ReservationEntry& first = list.entries[0];
        LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_WARNING,
                         "Cannot delete Asset because at least a reservation has been found on %s set by %s expired on %s",
                         first.target, first.user, first.expiry);
    }
    // Reached after either branch, so the answer of a successful query is always handed back.
    AvidWSMemFreeReservationList(avidWS, list);
}

// Builds "<archive name>@<bundle full path>", for example "ArcA@/proj/clips/Clip 1". It then
// writes this with the server ID and the application key as three user attributes on the asset.
void DETPushV2::WriteArchiveAttributes()
{
    const std::string& mobId = requestData.MetadataID;
    ZEL::IArchive* a = archive;
    // A null archive or a failed call gives an empty name, so the location then starts with "@".
    std::string location = Guard(std::string(), "ZEL::IArchive->getArchiveName", 1, kFunction, __FILE__, __LINE__,
                                 [&] { return a ? text(a->getArchiveName()) : std::string(); });
    location += "@";
    // If the move into the asset's bundle fails, the location ends in fixed text instead, for
    // example "ArcA@Cannot set the Archive Path".
    if (workingObject != nullptr && SetZELArchivePath(mobId) == 0) {
        ZEL::IArchiveObject* w = workingObject;
        location += Guard(std::string(), "ZEL::IArchiveObject->getFullPath", 1, kFunction, __FILE__, __LINE__,
                          [&] { return text(w->getFullPath()); });
    } else {
        LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_WARNING, "Cannot chnage directory to main MOBID");
        location += "Cannot set the Archive Path";
    }
    // Copied into locals so that data() gives writable char pointers for the attribute records.
    // They live until the call below returns.
    std::string serverId = activeEnvironment.ServerID;
    std::string appKey = activeEnvironment.AppKey;
    // The attribute record takes non-const pointers, hence the casts on the literal names.
    const AssetAttribute attributes[3] = {
        {AVIDWS_GROUP_USER, const_cast<char*>("ZEL_SERVERID"), serverId.data()},
        {AVIDWS_GROUP_USER, const_cast<char*>("ZEL_LOCATION"), location.data()},
        {AVIDWS_GROUP_USER, const_cast<char*>("ZEL_APPKEY"), appKey.data()},
    };
    // The count 3 must match the array above.
    const uint32_t r = AvidWSSetAttributes(avidWS, localWorkgroup.c_str(), mobId.c_str(), attributes, 3);
    // A failure is only logged; PostProcessing still returns 0.
    if (r != 0)
        LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "AvidWSSetAttributes on %s failed ret=0x%x",
                         mobId.c_str(), r);
}
