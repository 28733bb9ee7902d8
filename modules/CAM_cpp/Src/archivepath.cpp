#include "zel/camcpp/archivepath.h"

#include <algorithm>
#include <stdexcept>

#include "zel/camcpp/storagepath.h"

namespace ZEL {

ArchivePath::ArchivePath(const char* text) : BasePath(text, PATH_TYPE_ARCHIVE) {}

ArchivePath ArchivePath::operator+(const ArchivePath& other) const
{
    ArchivePath result(pwd());
    result.cd(other.pwd());
    return result;
}

ArchivePath ArchivePath::getFather() const { return ArchivePath(_fatherText().c_str()); }
ArchivePath ArchivePath::getLastElement() const { return ArchivePath(_lastText().c_str()); }

StoragePath ArchivePath::toStoragePath(PathType type) const
{
    std::string text(pwd());
    if (type == PATH_TYPE_WINDOWS) {
        // "/C/dir" is "C:\dir": the first character goes, the drive letter
        // gets its colon. A path whose first name is not a drive letter
        // ("/projects/x", "/") has no Windows form.
        if (!_namesADrive())
            throw std::out_of_range("an archive path without a drive letter has no Windows form");
        text.erase(0, 1);
        text.insert(1, 1, ':');
        std::replace(text.begin(), text.end(), '/', '\\');
    }
    return StoragePath(text.c_str(), type);
}

} // namespace ZEL
