// The pull request: restore targets from the request's files, the two
// searches by MOB ID over one criteria builder, the retrieval job (whole
// files and byte ranges, one zone reused), its monitoring and the end of
// the request.
#include "detpullv2.h"
#include "dethelpers.h"
#include "detjobfollow.h"

#include <cinttypes>
#include <memory>
#include <string>

#include "zel/camcpp/archive.h"
#include "zel/camcpp/archiveobject.h"
#include "zel/camcpp/archiveobjectlist.h"
#include "zel/camcpp/capacity.h"
#include "zel/camcpp/capacitylist.h"
#include "zel/camcpp/hostinfo.h"
#include "zel/camcpp/jobparam.h"
#include "zel/camcpp/metadata.h"
#include "zel/camcpp/metadatalist.h"
#include "zel/camcpp/partialretrievalzoneinfo.h"
#include "zel/camcpp/retrievaljob.h"
#include "zel/camcpp/session.h"
#include "zel/camcpp/storagenavigator.h"

using namespace Av::DETEx;

using dethelpers::text;

namespace {

// Capacity kinds every retrieval job of the pull request sets to "0".
constexpr int32_t kPullCapacityA = 72;
constexpr int32_t kPullCapacityB = 127;

// Releases the application's metadata definitions when CreateZELJob
// returns, whatever the path.
struct ReleaseOnReturn {
    ZEL::IMetadataList*& list;
    ~ReleaseOnReturn()
    {
        delete list;
        list = nullptr;
    }
};

} // namespace

// ---- restore targets -------------------------------------------------------------------------

bool SplitRestoreTarget(const std::string& filename, RestoreFile& target)
{
    // Only a UNC name is accepted. "\\srv\share\dir\a.mxf" gives HostName "srv", FileDirectory
    // "\\srv\share\dir" and FileName "a.mxf". "\\srv" finds its last backslash at 1, so it gives
    // FileName "srv" and FileDirectory "\".
    if (filename.size() < 2 || filename[0] != '\\' || filename[1] != '\\')
        return false;
    target.FilePath = filename;
    const size_t hostEnd = filename.find('\\', 2);
    target.HostName = filename.substr(2, hostEnd == std::string::npos ? std::string::npos : hostEnd - 2);
    const size_t last = filename.rfind('\\');
    // A UNC path always has a backslash; the whole-path form stays for
    // what the rule says of a name without one.
    if (last == std::string::npos) {
        target.FileName = filename;
        target.FileDirectory = filename;
    } else {
        target.FileName = filename.substr(last + 1);
        target.FileDirectory = filename.substr(0, last);
    }
    return true;
}

// Groups the request's files by ClipID. The result is the index of the first file whose name is
// not a UNC path, or -1 when every file is accepted. Files before a failing one are already in
// clips. A file with segments points SegmentFileIndex at itself, and the value -1 marks a
// whole-file retrieval.
int32_t BuildClipFiles(const std::vector<FileEntry>& files, ClipFileMap& clips)
{
    for (size_t i = 0; i < files.size(); ++i) {
        const FileEntry& f = files[i];
        RestoreFile t;
        if (!SplitRestoreTarget(f.Filename, t))
            return static_cast<int32_t>(i);
        t.MobId = f.ID;
        t.FileIndex = static_cast<int32_t>(i);
        t.SegmentFileIndex = f.Segments.empty() ? -1 : static_cast<int32_t>(i);
        clips[f.ClipID].push_back(std::move(t));
    }
    return -1;
}

// ---- the request -------------------------------------------------------------------------------

DETPullV2::DETPullV2() { requestKind = 1; }

DETPullV2::~DETPullV2()
{
    // The worker has ended (the facade joins it first); what a stopped or
    // failed run left is local only by now.
    delete m_AppMetadataList;
    m_AppMetadataList = nullptr;
}

void DETPullV2::FreeResources()
{
    // A job a stopped or failed follow-up left behind: the object goes
    // while its session still exists; the server's job stays as it is.
    delete retrievalJob;
    retrievalJob = nullptr;
    delete m_AppMetadataList;
    m_AppMetadataList = nullptr;
}

// Builds m_ClipFiles from the request's files. An earlier call's entries are not cleared, so a
// second call adds the files again. A non-UNC name fails the whole step with
// keVendorFailedToStart.
uint32_t DETPullV2::UpdateFileStruct()
{
    // clear alone keeps the capacity; shrink_to_fit also releases the memory of an earlier path.
    m_BestParameters.ZEL_PATH.clear();
    m_BestParameters.ZEL_PATH.shrink_to_fit();
    const std::vector<FileEntry>& files = requestData.Files;
    AppendLogLine(logPath, std::to_string(files.size()) + " Files found in the XML stream");
    const int32_t bad = BuildClipFiles(files, m_ClipFiles);
    if (bad >= 0) {
        LogMessageOnExit(0, __FILE__, "DETPullV2::UpdateFileStruct", __LINE__, CAM_LOG_ERROR,
                         "Unable to extract serveur name because %s is not a UNC Path ",
                         files[static_cast<size_t>(bad)].Filename.c_str());
        return keVendorFailedToStart;
    }
    AppendLogLine(logPath, std::to_string(m_ClipFiles.size()) + " Clip after factorization");
    return 0;
}

// ---- the searches --------------------------------------------------------------------------------

ZEL::IMetadataList* DETPullV2::MobCriteria(const std::string& value, const char* function, std::string& criterion)
{
    // Builds a one-entry search list: a fresh empty list from the session, holding the
    // application's "MOB ID" metadata set to value. criterion receives the value as the metadata
    // reports it back, for the log lines. It needs m_AppMetadataList, which CreateZELJob loads
    // before any search, and it returns nullptr when any step fails or throws. The caller owns the
    // list it returns.
    std::unique_ptr<ZEL::IMetadataList> criteria(Guard<ZEL::IMetadataList*>(
        nullptr, "ZEL::ISession->getEmptyMetadataList", 0, function, __FILE__, __LINE__,
        [&] { return session->getEmptyMetadataList(); }));
    if (!criteria)
        return nullptr;
    std::unique_ptr<ZEL::IMetadata> mob(Guard<ZEL::IMetadata*>(
        nullptr, "ZEL::IMetadataList->getMetadata", 0, function, __FILE__, __LINE__, [&]() -> ZEL::IMetadata* {
            if (!m_AppMetadataList)
                return nullptr;
            return m_AppMetadataList->getMetadata("MOB ID", ZEL_FALSE, static_cast<ZEL::ZEL_METADATA_TYPE>(0),
                                                  ZEL_FALSE, ZEL_TRUE);
        }));
    if (!mob)
        return nullptr;
    if (!Guard(false, "ZEL::IMetadata->setStringValue", 0, function, __FILE__, __LINE__, [&] {
            mob->setStringValue(value.c_str());
            criterion = text(mob->getStringValue());
            return true;
        }))
        return nullptr;
    if (!Guard(false, "ZEL::IMetadataList->addMetadata", 0, function, __FILE__, __LINE__, [&] {
            criteria->addMetadata(mob.get(), ZEL_TRUE);
            return true;
        }))
        return nullptr;
    return criteria.release();
}

// The result is 0 when exactly one object has this clip's MOB ID; workingObject is then moved to
// that object's path. It is 1 when there is none, and -1 when a call fails or more than one object
// matches. CreateZELJob stops only on -1.
int DETPullV2::GetZELPathOnArchive(std::string clipId)
{
    static const char kFunction[] = "DETPullV2::GetZELPathOnArchive";
    std::string criterion;
    std::unique_ptr<ZEL::IMetadataList> criteria(MobCriteria(clipId, kFunction, criterion));
    if (!criteria)
        return -1;
    std::unique_ptr<ZEL::IArchiveObjectList> hits(Guard<ZEL::IArchiveObjectList*>(
        nullptr, "ZEL::ISession->searchByMetadata", 0, kFunction, __FILE__, __LINE__,
        [&] { return session->searchByMetadata(criteria.get(), "0"); }));
    if (!hits)
        return -1;
    const uint64_t count = hits->getCount();
    if (count == 0) {
        AppendLogLine(logPath, "MOB ID = " + criterion + " not found on " + text(session->getServerName()) +
                                   " try search by File ID");
        return 1;
    }
    if (count > 1) {
        LogMessageOnExit(0, __FILE__, kFunction, __LINE__, CAM_LOG_WARNING,
                         "Search on MOB_ID %s return more than 1 hint (%d returned)", clipId.c_str(),
                         static_cast<int>(count));
        return -1;
    }
    std::unique_ptr<ZEL::IArchiveObject> object(Guard<ZEL::IArchiveObject*>(
        nullptr, "ZEL::IArchiveObjectList->getObject", 0, kFunction, __FILE__, __LINE__,
        [&] { return hits->getObject(uint64_t{0}); }));
    if (!object)
        return -1;
    if (!Guard(false, "ZEL::IArchiveObject->getFullPath", 0, kFunction, __FILE__, __LINE__, [&] {
            const std::string path = text(object->getFullPath());
            workingObject->cd(path.c_str());
            return true;
        }))
        return -1;
    return 0;
}

// The result is 1 when the first object found has this ID and lies on workingObject's archive
// node. workingObject is then moved to that object's path at its backup date. The result is 0 when
// nothing is found, when the node differs (logged to the retrieval job, target 3), or when a call
// fails. CreateZELJob treats any 0 the same way.
int DETPullV2::SearchByMobID(const char* mobId)
{
    static const char kFunction[] = "DETPullV2::SearchByMobID";
    const std::string value = text(mobId);
    std::string criterion;
    std::unique_ptr<ZEL::IMetadataList> criteria(MobCriteria(value, kFunction, criterion));
    if (!criteria)
        return 0;
    AppendLogLine(logPath, "make a search on File ID = " + value);
    std::unique_ptr<ZEL::IArchiveObjectList> hits(Guard<ZEL::IArchiveObjectList*>(
        nullptr, "ZEL::ISession->searchByMetadata", 0, kFunction, __FILE__, __LINE__,
        [&] { return session->searchByMetadata(criteria.get(), "0"); }));
    if (!hits)
        return 0;
    if (hits->getCount() == 0) {
        // Under best-effort restore a missing file is not an error, since CreateZELJob marks it 1
        // and goes on, so no line is written.
        if (!requestData.BestEffortRestore)
            AppendLogLine(logPath, "File ID = " + criterion + " not found on " + text(session->getServerName()));
        return 0;
    }
    std::unique_ptr<ZEL::IArchiveObject> object(Guard<ZEL::IArchiveObject*>(
        nullptr, "ZEL::IArchiveObjectList->getObject", 0, kFunction, __FILE__, __LINE__,
        [&] { return hits->getObject(uint64_t{0}); }));
    if (!object)
        return 0;
    const int64_t hitArchive = object->getArchiveNode();
    const int64_t workingArchive = workingObject->getArchiveNode();
    if (hitArchive != workingArchive) {
        LogMessageOnExit(3, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR,
                         "FileID A_NODE (%" PRIu64 ") is different than Working A_NODE (%" PRIu64 ")",
                         static_cast<uint64_t>(hitArchive), static_cast<uint64_t>(workingArchive));
        return 0;
    }
    // A throwing call makes Guard return its default 0, which the caller reads as "not found".
    return Guard(0, "ZEL::IArchiveObjectList->cd", 0, kFunction, __FILE__, __LINE__, [&] {
        const int64_t date = object->getBackupDate();
        const std::string path = text(object->getFullPath());
        workingObject->cd(path.c_str(), date);
        return 1;
    });
}

// ---- the retrieval job ---------------------------------------------------------------------------

uint32_t DETPullV2::CreateZELJob()
{
    // Builds the restore job in order: capacities, job parameters, the job itself, the application
    // metadata that the searches need, and one zone for every byte range. Then, clip by clip, it
    // locates each file, resolves its host, moves the navigator to its directory and adds it whole
    // or by segments. Every failure returns keSessionFailed. A job already created then stays in
    // retrievalJob for FreeResources or the follow-up to release.
    static const char kFunction[] = "DETPullV2::CreateZELJob";
    // Holds a reference to the member, so it deletes whatever list the member holds when the
    // function returns, including the one assigned further down.
    ReleaseOnReturn releaseMetadata{m_AppMetadataList};

    std::unique_ptr<ZEL::ICapacityList> capacities(GuardServer<ZEL::ICapacityList*>(
        nullptr, "ZEL::ISession->getEmptyCapacityList", 1, kFunction, __FILE__, __LINE__,
        [&] { return session->getEmptyCapacityList(); }));
    if (!capacities)
        return keSessionFailed;
    // If addCapacity throws, the capacity is still held by the unique_ptr and is deleted with it.
    if (!GuardServer(false, "ZEL::ICapacity->addCapacity", 1, kFunction, __FILE__, __LINE__, [&] {
            for (int32_t kind : {kPullCapacityA, kPullCapacityB}) {
                std::unique_ptr<ZEL::ICapacity> capacity(new_IJobCapacity(static_cast<ZEL::ZEL_CAPA>(kind), "0"));
                capacities->addCapacity(capacity.get());
                capacity.release(); // the list owns it now
            }
            return true;
        }))
        return keSessionFailed;
    std::unique_ptr<ZEL::IJobParam> parameters(GuardServer<ZEL::IJobParam*>(
        nullptr, "new_IJobParam", 1, kFunction, __FILE__, __LINE__,
        [] { return new_IJobParam(ZEL::ZEL_JOB_TYPE_RESTORE); }));
    if (!parameters)
        return keSessionFailed;
    if (!GuardServer(false, "ZEL::IJobParam->setCreateDirectory", 1, kFunction, __FILE__, __LINE__, [&] {
            parameters->setCreateDirectory(ZEL_TRUE);
            return true;
        }))
        return keSessionFailed;
    if (!GuardServer(false, "ZEL::IJobParam->setCapacityList", 1, kFunction, __FILE__, __LINE__, [&] {
            parameters->setCapacityList(capacities.get());
            return true;
        }))
        return keSessionFailed;

    // Set first so that a createRestoreJob that throws leaves the job null, which UpdateJob and
    // CancelZELJob read as "no job".
    retrievalJob = nullptr;
    if (!GuardServer(false, "ZEL::IArchive->createRestoreJob", 1, kFunction, __FILE__, __LINE__, [&] {
            retrievalJob = archive->createRestoreJob(parameters.get());
            // The parameters go right after use inside the guard; the reset below covers the path
            // where the call threw.
            parameters.reset();
            return retrievalJob != nullptr;
        }))
        return keSessionFailed;
    parameters.reset();
    capacities.reset();

    // Kept in the member rather than a local because MobCriteria reads it through
    // m_AppMetadataList.
    m_AppMetadataList = GuardServer<ZEL::IMetadataList*>(
        nullptr, "ZEL::ISession->getCurrentApplicationMetadataList", 3, kFunction, __FILE__, __LINE__,
        [&] { return session->getCurrentApplicationMetadataList(); });
    if (!m_AppMetadataList)
        return keSessionFailed;
    std::unique_ptr<ZEL::IPartialRetrievalZoneInfo> zone(GuardServer<ZEL::IPartialRetrievalZoneInfo*>(
        nullptr, "ZEL::ISession->getEmptyPartialRetrievalZoneInfo", 3, kFunction, __FILE__, __LINE__,
        [&] { return session->getEmptyPartialRetrievalZoneInfo(); }));
    if (!zone)
        return keSessionFailed;

    int32_t added = 0;
    bool haveHost = false;
    std::string lastHost;
    int64_t lastNode = 0;
    for (const auto& clip : m_ClipFiles) {
        // Only -1 stops the job. On 1 (no such MOB ID), the file searches below run from wherever
        // workingObject already points.
        if (GetZELPathOnArchive(clip.first) == -1) {
            LogMessageOnExit(3, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "GetZELPathOnArchive failed");
            return keSessionFailed;
        }
        for (const RestoreFile& t : clip.second) {
            FileEntry& entry = requestData.Files[static_cast<size_t>(t.FileIndex)];
            // A file that cannot be found is marked -1 when a dispatcher exists, for ForwardXML to
            // hand to the other library. Under best-effort restore it is marked 1 and skipped.
            // Otherwise the whole job fails.
            if (SearchByMobID(t.MobId.c_str()) == 0) {
                if (requestData.HasDispatcher == 1) {
                    entry.Status = -1;
                    continue;
                }
                if (requestData.BestEffortRestore == 1) {
                    entry.Status = 1;
                    continue;
                }
                LogMessageOnExit(3, __FILE__, kFunction, __LINE__, CAM_LOG_ERROR, "GetZELObj on %s failed",
                                 t.FileName.c_str());
                return keSessionFailed;
            }

            // The host lookup is reused only across consecutive files on the same host. Files on
            // hosts A, A, B, A make three lookups.
            if (!haveHost || t.HostName != lastHost) {
                const std::string call = "ZEL::ISession->getHostInfo( " + t.HostName + " )";
                std::unique_ptr<ZEL::IHostInfo> host(GuardServer<ZEL::IHostInfo*>(
                    nullptr, call.c_str(), 3, kFunction, __FILE__, __LINE__,
                    [&] { return session->getHostInfo(t.HostName.c_str()); }));
                if (!host)
                    return keSessionFailed;
                int64_t node = 0;
                if (!GuardServer(false, "ZEL::IHostInfo->getPlatformNode", 3, kFunction, __FILE__, __LINE__, [&] {
                        node = host->getPlatformNode();
                        host.reset();
                        return true;
                    }))
                    return keSessionFailed;
                haveHost = true;
                lastHost = t.HostName;
                lastNode = node;
            }

            if (!GuardServer(false, "ZEL::IStorageNavigator->cd", 3, kFunction, __FILE__, __LINE__, [&] {
                    storageNavigator->cd(t.FileDirectory.c_str());
                    return true;
                }))
                return keSessionFailed;

            // Used only in the log lines below.
            const std::string where = text(archive->getArchiveName()) + "@" + text(workingObject->getFullPath()) +
                                      " (" + std::to_string(workingObject->getBackupDate()) + ")";
            // A SegmentFileIndex of -1 adds the whole file once. Otherwise the file is added once
            // for each segment, and the one zone is reset for each segment before its call.
            if (t.SegmentFileIndex == -1) {
                if (!GuardServer(false, "ZEL::IRetrievalJob->retrieveObject", 3, kFunction, __FILE__, __LINE__, [&] {
                        retrievalJob->retrieveObject(storageNavigator, workingObject, lastNode, nullptr,
                                                     t.FileName.c_str());
                        return true;
                    }))
                    return keSessionFailed;
                AppendLogLine(logPath, "retrieveObject " + where);
            } else {
                const FileEntry& ranged = requestData.Files[static_cast<size_t>(t.SegmentFileIndex)];
                for (const SegmentEntry& s : ranged.Segments) {
                    if (!GuardServer(false, "ZEL::IPartialRetrievalZoneInfo->setZoneInfo", 3, kFunction, __FILE__,
                                      __LINE__, [&] {
                                          // The segment's end is exclusive and the zone's end is
                                          // inclusive, so a segment from 0 to 1000 asks for bytes
                                          // 0 to 999.
                                          zone->setZoneInfo(ZEL::ZEL_ZONE_INFO_BYTES,
                                                            static_cast<uint64_t>(s.StartOffset),
                                                            static_cast<uint64_t>(s.EndOffset) - 1u, 0);
                                          return true;
                                      }))
                        return keSessionFailed;
                    if (!GuardServer(false, "ZEL::IRetrievalJob->retrieveObject", 3, kFunction, __FILE__, __LINE__,
                                      [&] {
                                          retrievalJob->retrieveObject(storageNavigator, workingObject, lastNode,
                                                                       zone.get(), s.Name.c_str());
                                          return true;
                                      }))
                        return keSessionFailed;
                    AppendLogLine(logPath, "retrieveObject " + where + " with offset start=" +
                                               std::to_string(s.StartOffset) + ", stop=" +
                                               std::to_string(s.EndOffset) + " To " + s.PartialFilename);
                }
            }
            // Counts files, not retrievals: a file with three segments counts once.
            ++added;
        }
    }

    // With a dispatcher, keNoFileAdded says every file is left for forwarding; without one, an
    // empty job is a failure logged to the session.
    if (added == 0) {
        if (requestData.HasDispatcher == 1)
            return keNoFileAdded;
        LogMessageOnExit(1, __FILE__, kFunction, __LINE__, CAM_LOG_INFORMATION, "No file selected for mobid=%s",
                         requestData.MetadataID.c_str());
        return keSessionFailed;
    }
    AppendLogLine(logPath, std::to_string(added) + " Object(s) has been added to the job");
    if (!GuardServer(false, "ZEL::IRetrievalJob->close", 1, kFunction, __FILE__, __LINE__, [&] {
            retrievalJob->close(nullptr, nullptr, nullptr);
            return true;
        }))
        return keSessionFailed;
    zone.reset();
    {
        // fileCount is written under statusLock().
        std::lock_guard<std::mutex> lock(statusLock());
        status.fileCount = static_cast<uint32_t>(added);
    }
    return 0;
}

// With no job, a request with a dispatcher reports a terminated job with nothing moved, and one
// without reports 0. The retrieval job takes its calls' and volumes' catches to target 3, checks
// for a stop early, keeps done from before the first refresh and asks again for a total still at
// 0. On a stop or a failed call the result is 0 and the job object stays for FreeResources. At the
// end the object is deleted and the job's status returned.
uint32_t DETPullV2::UpdateJob(int64_t* jobNode)
{
    static const JobFollowing kFollowing{"DETPullV2::UpdateJob", "ZEL::IRetrievalJob", "ZEL::IRetrievalJob", 3, 3,
                                         true, false, true};
    if (!retrievalJob)
        return requestData.HasDispatcher == 1 ? NoJobToFollow(*this) : 0;
    // The job's own percentage, as it is.
    auto percentOf = [](uint32_t, int jobPercent) { return static_cast<uint32_t>(jobPercent); };
    std::optional<uint32_t> status = FollowJob(*this, retrievalJob, jobNode, kFollowing, percentOf, __FILE__, __LINE__);
    if (!status)
        return 0;
    delete retrievalJob;
    retrievalJob = nullptr;
    return *status;
}

// Gives 1 when the cancel call threw, and the object is kept. Otherwise the object is deleted and
// the result is 0, including when there was no job.
uint32_t DETPullV2::CancelZELJob()
{
    if (!retrievalJob)
        return 0;
    if (!CancelJob(*this, retrievalJob, "ZEL::IRetrievalJob->cancel", "DETPullV2::CancelZELJob", __FILE__, __LINE__))
        return 1;
    delete retrievalJob;
    retrievalJob = nullptr;
    return 0;
}

uint32_t DETPullV2::PostProcessing()
{
    // Any nonzero HasDispatcher forwards here, while CreateZELJob marks files for forwarding only
    // when it is exactly 1.
    if (requestData.HasDispatcher != 0)
        return ForwardXML();
    return 0;
}

// Sets the status of every segment of file index: 1 stays 1 and any other value becomes 0. The
// file's own Status is left alone, an index out of range changes nothing, and the result is always
// 1.
int32_t DETPullV2::SetFileStatus(uint32_t index, int32_t fileStatus)
{
    if (index < requestData.Files.size())
        for (SegmentEntry& s : requestData.Files[index].Segments)
            s.Status = fileStatus == 1 ? 1 : 0;
    return 1;
}
