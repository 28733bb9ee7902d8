/* Steps of the LTFS writer that the tests reach directly. Internal to the
 * library. */
#ifndef ZEL_MDM_LTFS_H
#define ZEL_MDM_LTFS_H

#include <string>

/* The target of a symbolic link that moved from `source` (its storage path)
 * to `moved` (its path in the volume); false when an argument is missing. */
bool MdmLtfsComposeLinkTarget(const char* source, const char* moved, const char* target, std::string* out);

#endif /* ZEL_MDM_LTFS_H */
