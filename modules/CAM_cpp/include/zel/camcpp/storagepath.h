/*
 * ZEL::StoragePath: a path on a storage host, in the Windows or the Unix
 * form. Converts to an archive path.
 */
#ifndef ZEL_CAMCPP_STORAGEPATH_H
#define ZEL_CAMCPP_STORAGEPATH_H

#include "zel/camcpp/archivepath.h"
#include "zel/camcpp/basepath.h"

namespace ZEL {

class ZEL_EXPORT StoragePath : public BasePath {
public:
    // The text as given (null: empty), with the type.
    StoragePath(const char* text, PathType type);
    StoragePath(PathType type = PATH_TYPE_WINDOWS);

    // This path (text and type) moved (cd) by the other's text.
    StoragePath operator+(const StoragePath& other) const;
    // Both give a Windows path (type 100), whatever this path's type.
    StoragePath getFather() const;
    StoragePath getLastElement() const;
    // The archive path: for type 100, "C:\dir\f" gives "/C/dir/f" (throws
    // std::out_of_range when the second character is not ":"); a final "/"
    // is dropped.
    ArchivePath toArchivePath() const;
};

} // namespace ZEL

#endif
