#include "zel/camcpp/treestat.h"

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

} // namespace ZEL
