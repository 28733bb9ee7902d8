/*
 * ZEL::BasePath: a path text and its form (PathType): 100 the Windows form
 * (separator "\", a drive "C:" or a share "\\server\share"), 200 the Unix
 * form and 300 the archive form (separator "/"); any other type behaves as
 * the Unix form. No operation touches a file system or the server.
 *
 * cd moves the path by a relative or absolute text and resolves "." and
 * ".." (never above the first piece; empty pieces stay). The conversions
 * give the text in the other form. Paths are plain values: copied and
 * assigned member by member.
 */
#ifndef ZEL_CAMCPP_BASEPATH_H
#define ZEL_CAMCPP_BASEPATH_H

#include <string>

#include "zel/camcpp/types.h"

namespace ZEL {

class ZEL_EXPORT BasePath {
public:
    // The text as given (null: empty), with the type.
    BasePath(const char* text, PathType type);
    BasePath(PathType type = PATH_TYPE_WINDOWS);
    // A copy of the other's text and type; null gives the empty Windows path.
    BasePath(const BasePath* other);

    // Replaces the text as given (null: empty); the type stays.
    void set(const char* text);
    const char* pwd() const;
    PathType getType() const;

    // Moves the path: a null, empty or all-blank text changes nothing;
    // leading blanks are skipped; a text that starts with "/", two
    // backslashes or a drive ("x:") replaces the path, any other is joined
    // to it with the separator. Returns the new text (owned by the path).
    const char* cd(const char* text);

    // The text in the Unix form: "C:\d\f" gives "/C/d/f", "\\srv\s" gives
    // "/srv/s"; a final "/" is dropped.
    std::string toUnixPath() const;
    // The text in the Windows form: "/c/d" gives "c:\d" (a first name of one
    // letter is a drive), "/srv/s" gives "\\srv\s"; a final "\" is dropped.
    std::string toWindowsPath() const;

protected:
    char _getSeparator() const;
    // True when the text names a drive in the "/" form: "/", then a first
    // name of one ASCII letter ("/c", "/C/dir"). Any other first name is no
    // drive ("/projects/x", "/9/x", "/cd/x").
    bool _namesADrive() const;
    // The text before and after the last "/" or "\" (the whole text when
    // there is neither).
    std::string _fatherText() const;
    std::string _lastText() const;

private:
    std::string _resolve(const std::string& text) const;

    std::string _path;
    PathType _type;
};

} // namespace ZEL

#endif
