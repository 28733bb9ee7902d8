// DETPushV2: the archive (push) request. In the host's thread it finds the
// environment and the archiving profile that receive the asset
// (InitZELArchive) and the asset's structure in the media host: its clips,
// their media files and its relatives (UpdateFileStruct). On the worker,
// under the named mutex, it decides which assets are already archived,
// creates a bundle for each of the others, links the bundles of a
// composite asset to those of its relatives and tags them with the asset's
// attributes. Then, without the mutex, it archives the clips' files in one
// job and follows that job to its end.
#pragma once

#include <stdint.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "detcontrolv2.h"
#include "zel/win/wintypes.h"

namespace ZEL {
class IArchiveObjectList;
class IArchivingJob;
class IMetadataList;
}

// One file of a clip.
struct ClipFile {
    std::string FilePath;
    std::string MobId;
    std::string FileResolution;
    std::string FileName;  // after the last backslash of FilePath
    std::string HostName;  // server of a UNC FilePath, else empty
    uint32_t IsAAF = 0;
    uint32_t AlreadyArchived = 0;
};

// What is known of one asset (clip or relative) in the archive.
struct AssetEntry {
    uint32_t Archived = 0;
    int64_t ArchiveNode = 0;
    int64_t ObjectNode = 0;
    std::string Location;
    std::string DisplayName;
    std::string BundleName;
    uint32_t AssetType = 0;
    std::map<std::string, int32_t> Relatives;
};

// A failure of the walk of an asset's structure, with its code.
struct WalkFailure {
    uint32_t code;
};

// The name of the named mutex that push requests of a host share.
extern const char kPushMutexName[];

// The asset type code of a Type text (0 to 8; 1 is never given).
int AssetTypeCode(const std::string& type);
// The bit of the IgnoreNotFound setting that tolerates "no relatives" for
// a type code (0 for the media types).
int32_t IgnoreNotFoundBit(int typeCode);
// A display name as a bundle name: '/', '|', '<', '>', '"', '?', '*', ':',
// '\\' and every byte below 31 as a signed 8-bit value become '_'.
std::string BundleNameCharacters(const std::string& name);
// The progress added after k of n entries: (100 * k) / (divisor * n).
uint32_t ProgressStep(uint64_t k, uint64_t n, uint64_t divisor);
// The value of the first attribute named `name` (case ignored), any group.
std::string GetAttributeValue(const AssetAttributes* attributes, const char* name);

class DETPushV2 : public DETControlV2 {
public:
    DETPushV2();
    ~DETPushV2() override;

    int InitZELArchive() override;
    uint32_t UpdateFileStruct() override;
    // The archiving job (detpushjob.cpp): created on the opened archive,
    // given every clip file not yet in its bundle and the AAF files, then
    // closed: 0, 8 when nothing was added (left open), 12 on failure.
    uint32_t CreateZELJob() override;
    // Cancels and deletes the job: 0, or 1 when the cancel threw (kept).
    uint32_t CancelZELJob() override;
    // Follows the job until it ends (or the request is told to stop):
    // the job's final status, 128 without a job, 0 after a failure or a stop.
    uint32_t UpdateJob(int64_t* jobNode) override;
    uint32_t CheckAssetIsAlreadyArchive() override;
    uint32_t CreateNotExistBundles() override;
    uint32_t GetMutex() override;
    void FreeResources() override;
    void FreeMutex() override;
    // After the job (detpushpost.cpp): the sources the profile lets go are
    // deleted, then the asset is deleted from the media host or given the
    // archive's attributes. Always 0.
    uint32_t PostProcessing() override;

    // ---- the profile and the asset's structure ----
    int ZELGetBestProfile(ZEL::ISession* s);
    using DETControlV2::GetAvidAMLogicalPath;
    int GetAvidAMLogicalPath();
    int GetAssetAttr(const std::string& mobId, AssetAttributes** out);
    void FindRelative(const std::string& mobId, int typeCode, const AssetAttributes* attributes);
    int UpdateMediaClipMap(const std::string& mobId, const std::string& displayName, int typeCode,
                           const FileLocation* files, int32_t count);
    int GetMetaDataListFromOrganization();
    int GetAvidAMLogicalPathFromMediaFile(ZEL::IMetadataList* list);

    // ---- bundles ----
    int SearchByMasterMobID(ZEL::IMetadataList* list, std::string mobId);
    std::string GetBestBundleName(std::string mobId, std::string name);
    int SetZELArchivePath(std::string mobId);
    int CreateOrUpdateBundleLinks();
    int UpdateBundleMetadata();
    int SetInterplayAssetAttributes(std::string mobId, std::string name, int position);

    // ---- the job ----
    // Adds a clip's AAF file to the job (a copy named after the clip's
    // bundle, beside it or in the temporary directory): 0, or 1 on failure.
    int AddAAFFile(std::string clipId, ClipFile file);
    // The capacity kinds and values the job is created with (CAPMASK bit 2
    // adds the post-archive policy capacity 4 = "1"; 71 = "0" always).
    static std::vector<std::pair<int32_t, std::string>> JobCapacities(int64_t capmask);
    // The running percentage after one poll: half the job's own percentage
    // added, never above 100.
    static uint32_t PollPercent(uint32_t running, int jobPercent);

    // Read by tests.
    const std::map<std::string, std::vector<ClipFile>>& ClipFiles() const { return m_ClipFiles; }
    std::map<std::string, AssetEntry>& Assets() { return m_Assets; }
    BestParameters& BestMutable() { return m_BestParameters; }
    const std::optional<std::string>& LogicalPath() const { return logicalPath_; }
    void SetLogicalPath(std::optional<std::string> path) { logicalPath_ = std::move(path); }
    void SetWorkgroup(const std::string& workgroup) { localWorkgroup = workgroup; }
    AvidWSHandle WebServices() const { return avidWS; }
    bool HoldsMutex() const { return archiveMutex_ != nullptr; }
    // Set by tests as the job would leave them.
    std::map<std::string, std::vector<ClipFile>>& ClipFilesForTest() { return m_ClipFiles; }
    std::string& AAFFilePathForTest() { return m_AAFFilePath; }
    void SetActiveEnvironment(const ServerEnvironment& e) { activeEnvironment = e; }
    const std::string& AAFFilePath() const { return m_AAFFilePath; }
    ZEL::IArchivingJob* Job() const { return m_Job; }

private:
    // Runs a step; an exception no guard of it catches is logged and
    // ends the step as its failure (1).
    uint32_t StepOrFailure(const char* call, const char* function, uint32_t (DETPushV2::*steps)());
    uint32_t CheckAssetIsAlreadyArchiveSteps();
    // The server's error word of the request's session (0 without one).
    unsigned SessionLastError();
    uint32_t CreateNotExistBundlesSteps();
    uint32_t CreateZELJobSteps();
    // Deletes the job object (not the server's job) and clears both views.
    void DropJob();
    // Sends the message buffer to a session's server log (the provider's
    // direct call); false when it threw.
    bool SendErrorToServer(ZEL::ISession* s, const char* function, int line);
    // PostProcessing's steps. A source kept as archived is deleted only
    // when the bundle lists a copy of its name (any case) with its size and
    // modification time (seconds); the listing is null when the clip's
    // bundle cannot be entered or listed.
    void DeleteSources();
    ZEL::IArchiveObjectList* ListClipBundle(const std::string& clipId, std::string* where);
    bool SourceMatchesArchivedCopy(const ZEL::IArchiveObjectList* listing, const ClipFile& file);
    void DeleteAssetUnlessReserved();
    void WriteArchiveAttributes();

    std::string m_AAFFilePath;
    std::map<std::string, std::vector<ClipFile>> m_ClipFiles;
    std::map<std::string, AssetEntry> m_Assets;
    uint32_t m_AddUnrequestedMedia = 0;
    uint32_t m_AddUnrequestedRelatives = 0;
    ZEL::IMetadataList* m_InterplayMetadataList = nullptr;
    // The asset's logical path in the media host; unset until found.
    std::optional<std::string> logicalPath_;
    win::HANDLE archiveMutex_ = nullptr;
    // Set by ZELGetBestProfile when it kept this environment's profile.
    bool profileTaken_ = false;
    // The archiving job; archivingJob (the base's view for its server
    // log) is the same object.
    ZEL::IArchivingJob* m_Job = nullptr;
};
