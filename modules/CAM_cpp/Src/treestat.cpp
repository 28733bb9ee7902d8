/*
 * Carries the volume, directory count and file count of a tree. treeVolume fills one from
 * CAMCalcTreeVolumeByOnode, passing it the object node and the when value.
 */
#include "zel/camcpp/treestat.h"

#include <memory>

#include "treevolume.h"
#include "zel/cam/cam_commands.h"
#include "zel/camcpp/session.h"

namespace ZEL {

ZEL_INTERFACE_BODY(ITreeStat)

TreeStat::TreeStat() : _vol(CAM_UNSET_LONG), _nbDirs(CAM_UNSET_INT), _nbFiles(CAM_UNSET_INT) {}
TreeStat::TreeStat(const TreeStat& other) = default;
TreeStat::TreeStat(TreeStat&& other) = default;
TreeStat& TreeStat::operator=(const TreeStat& other) = default;
TreeStat& TreeStat::operator=(TreeStat&& other) = default;
TreeStat::~TreeStat() {}

int64_t TreeStat::getVol() const { return _vol; }
int32_t TreeStat::getNbDirs() const { return _nbDirs; }
int32_t TreeStat::getNbFiles() const { return _nbFiles; }
void TreeStat::setVol(int64_t vol) { _vol = vol; }
void TreeStat::setNbDirs(int32_t nbDirs) { _nbDirs = nbDirs; }
void TreeStat::setNbFiles(int32_t nbFiles) { _nbFiles = nbFiles; }

TreeStat* treeVolume(const ZelAbstract& object, int64_t objectNode, int64_t when)
{
    // The counts start at zero here, but a TreeStat built by default holds the CAM_UNSET values
    // until its setters run.
    int64_t volume = 0;
    int32_t directories = 0;
    int32_t files = 0;
    const CamRetCode rc =
        CAMCalcTreeVolumeByOnode(object.getCamCtx(), objectNode, when, &volume, &directories, &files);
    // On failure, the error is logged under ArchiveObject::getTreeStat() and the return code is
    // thrown before any TreeStat is allocated.
    if (rc != ZEL_CAM_RC_OK) {
        object.getSession()->log(CAM_LOG_ERROR, "ArchiveObject::getTreeStat()", "Error on CAMCalcTreeVolumeByOnode()");
        throw rc;
    }
    auto stat = std::make_unique<TreeStat>();
    stat->setVol(volume);
    stat->setNbDirs(directories);
    stat->setNbFiles(files);
    return stat.release();
}

} // namespace ZEL
