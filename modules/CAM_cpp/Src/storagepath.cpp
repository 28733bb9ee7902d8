/*
 * Builds storage paths from other paths and turns a storage path into its archive form.
 */
#include "zel/camcpp/storagepath.h"

#include <algorithm>
#include <stdexcept>

namespace ZEL {

StoragePath::StoragePath(const char* text, PathType type) : BasePath(text, type) {}
StoragePath::StoragePath(PathType type) : BasePath(type) {}

StoragePath StoragePath::operator+(const StoragePath& other) const
{
    StoragePath result(pwd(), getType());
    result.cd(other.pwd());
    return result;
}

// Both the father and the last element are typed PATH_TYPE_WINDOWS, whatever the type of this
// path.
StoragePath StoragePath::getFather() const { return StoragePath(_fatherText().c_str(), PATH_TYPE_WINDOWS); }
StoragePath StoragePath::getLastElement() const
{
    return StoragePath(_lastText().c_str(), PATH_TYPE_WINDOWS);
}

ArchivePath StoragePath::toArchivePath() const
{
    std::string text(pwd());
    if (getType() == PATH_TYPE_WINDOWS) {
        // "C:\dir\f" is "/C/dir/f"; the form needs its drive.
        if (text.size() < 2 || text[1] != ':')
            throw std::out_of_range("a Windows storage path without a drive has no archive form");
        // Trace for "C:\dir\": erasing the colon gives "C\dir\", the leading slash gives
        // "/C\dir\", the replace gives "/C/dir/", and the trailing-slash step below gives
        // "/C/dir".
        text.erase(1, 1);
        text.insert(0, 1, '/');
        std::replace(text.begin(), text.end(), '\\', '/');
    }
    // Only one trailing slash is dropped. An empty text stays empty, and a non-Windows path keeps
    // its text otherwise unchanged.
    if (!text.empty() && text.back() == '/')
        text.pop_back();
    return ArchivePath(text.c_str());
}

} // namespace ZEL
