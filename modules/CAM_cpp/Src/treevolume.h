/*
 * The tree statistics of an archived object as the server counts them
 * ("CAMCalcTreeVolumeByOnode"): volume, directories and files of the tree
 * below the object node, as of a backup date (0: the last). A refusal logs
 * "Error on CAMCalcTreeVolumeByOnode()" through the object's Session and
 * throws the server's code. Private to the library.
 */
#ifndef ZEL_CAMCPP_TREEVOLUME_H
#define ZEL_CAMCPP_TREEVOLUME_H

#include <stdint.h>

#include "zel/camcpp/treestat.h"
#include "zel/camcpp/zelabstract.h"

namespace ZEL {

TreeStat* treeVolume(const ZelAbstract& object, int64_t objectNode, int64_t when);

} // namespace ZEL

#endif
