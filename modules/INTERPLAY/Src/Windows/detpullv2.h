// DETPullV2: the pull request. The request's files become restore targets
// grouped by clip (UpdateFileStruct); each target's archived object is
// found by its MOB ID and restored, whole or as byte ranges, by one
// retrieval job that the worker follows to its end.
//
// Restore targets keep the Windows form the request gives: the pull
// request reads and writes no local file, the archive server restores to
// the target host.
#pragma once

#include <stdint.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "detcontrolv2.h"

namespace ZEL {
class IMetadataList;
} // namespace ZEL

// One restore target, made from one file entry of the request.
struct RestoreFile {
    std::string FilePath;       // the entry's Filename, a UNC path
    std::string FileName;       // after its last backslash (the whole path without one)
    std::string FileDirectory;  // before its last backslash (the whole path without one)
    std::string MobId;          // the MOB ID the file was archived under
    std::string HostName;       // the server part of the UNC path
    int32_t SegmentFileIndex = -1; // the entry's index when it has ranges, else -1
    int32_t FileIndex = 0;         // the entry's index in the request
};

// Clip ids ordered by plain byte comparison (unsigned bytes, as memcmp).
struct BytewiseLess {
    bool operator()(const std::string& a, const std::string& b) const
    {
        const size_t n = a.size() < b.size() ? a.size() : b.size();
        const int c = n ? memcmp(a.data(), b.data(), n) : 0;
        return c < 0 || (c == 0 && a.size() < b.size());
    }
};

using ClipFileMap = std::map<std::string, std::vector<RestoreFile>, BytewiseLess>;

// Fills the path parts of a target from a file name: false (nothing
// changed) when the name does not begin with two backslashes.
bool SplitRestoreTarget(const std::string& filename, RestoreFile& target);

// Groups the request's files by clip, in document order within a clip.
// Returns the index of the first file whose name is not a UNC path, or -1;
// the files before it stay in the map.
int32_t BuildClipFiles(const std::vector<FileEntry>& files, ClipFileMap& clips);

class DETPullV2 : public DETControlV2 {
public:
    DETPullV2();
    ~DETPullV2() override;

    uint32_t UpdateJob(int64_t* jobNode) override;
    uint32_t UpdateFileStruct() override;
    uint32_t CreateZELJob() override;
    uint32_t PostProcessing() override;
    uint32_t CancelZELJob() override;
    int32_t SetFileStatus(uint32_t index, int32_t fileStatus) override;
    void FreeResources() override;

    // The archived object carrying a clip's MOB ID: 0 found (the working
    // object moved there), 1 none, -1 more than one or a failed call.
    int GetZELPathOnArchive(std::string clipId);
    // The archived object carrying a file's MOB ID in the request's
    // archive: 1 found (the working object moved there as of its backup
    // date), 0 none, another archive's first, or a failed call.
    int SearchByMobID(const char* mobId);

    const ClipFileMap& ClipFiles() const { return m_ClipFiles; }

private:
    // The search criteria of both searches: a new list holding the
    // application's "MOB ID" definition set to `value` (`criterion` gets
    // the value as the definition holds it); null after a failed call,
    // logged by the guard with `function`.
    ZEL::IMetadataList* MobCriteria(const std::string& value, const char* function, std::string& criterion);

    ClipFileMap m_ClipFiles;
    ZEL::IMetadataList* m_AppMetadataList = nullptr;
};
