/*
 * ZEL::ArchivePath: a path inside an archive (PathType 300, separator "/").
 * Converts to a storage path (include zel/camcpp/storagepath.h to call
 * toStoragePath).
 */
#ifndef ZEL_CAMCPP_ARCHIVEPATH_H
#define ZEL_CAMCPP_ARCHIVEPATH_H

#include "zel/camcpp/basepath.h"

namespace ZEL {

class StoragePath;

class ZEL_EXPORT ArchivePath : public BasePath {
public:
    // The text as given (null: empty).
    ArchivePath(const char* text = "/");

    // This path moved (cd) by the other's text.
    ArchivePath operator+(const ArchivePath& other) const;
    ArchivePath getFather() const;
    ArchivePath getLastElement() const;
    // The storage path of the given type: for type 100, "/C/dir" gives
    // "C:\dir" (throws std::out_of_range unless the first name is one
    // ASCII letter: "/projects/x" and "/" have no Windows form); any other
    // type keeps the text.
    StoragePath toStoragePath(PathType type) const;
};

} // namespace ZEL

#endif
