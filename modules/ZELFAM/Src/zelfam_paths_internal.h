// Pieces the global-path sources share (not exported).
#pragma once

#include <string>

#include "fam_internal.h"
#include "zel/fam/zelfam_paths.h"

namespace zelfam {

constexpr uint32_t kRowLocal = 0;
constexpr uint32_t kRowNfs = 1;
constexpr uint32_t kRowCifs = 2;
constexpr uint32_t kRowAvidfs = 3;
constexpr uint32_t kRowGpfs = 4;
constexpr uint32_t kRowLustre = 8;
constexpr uint32_t kRowWekafs = 11;
constexpr uint32_t kRowNone = 12;

const ZelFamFsInfo* row(uint32_t number);
// The row named exactly `name`, or null.
const ZelFamFsInfo* rowByName(const std::string& name);
// Row of a file-system type number and remote flag (row 12 when none).
const ZelFamFsInfo* rowOfFsId(int32_t fsId, uint32_t remote);
char separatorOf(const ZelFamFsInfo* r);

// A path of this machine: two backslashes, letter ":" backslash, or "/".
bool isLocalPath(const std::string& p);
bool isDrivePath(const std::string& p); // letter ":" backslash
// Removes `sep` from the end while more than one character remains; with
// the backslash a "X:\" text stays whole.
void trim(std::string& s, char sep);

// A copy in the context's memory (null and "Unable to allocate memory" on
// failure).
char* dupOut(FamContext* ctx, const std::string& s);

// How the mounted-volume functions reach the mount information and the
// volume list; tests replace them.
struct MountSeam {
    FamRetCode (*getMountInfo)(FamContext* ctx, const char* path, char** volume, char** mountPoint,
                               uint32_t* remote, uint32_t* fsType);
    FamRetCode (*listMountedVolumes)(FamContext* ctx, uint32_t* count, FamMountedVolume** list);
};
extern MountSeam gMountSeam;

} // namespace zelfam
