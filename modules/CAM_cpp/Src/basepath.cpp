#include "zel/camcpp/basepath.h"

#include <algorithm>
#include <utility>

#include "zel/camcpp/split.h"

namespace ZEL {

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Absolute: "/...", "x:..." or "\\...".
bool isAbsolute(const std::string& text)
{
    return (!text.empty() && text[0] == '/') || (text.size() >= 2 && text[1] == ':') ||
           (text.size() >= 2 && text[0] == '\\' && text[1] == '\\');
}

void dropFinal(std::string& text, char separator)
{
    if (!text.empty() && text.back() == separator)
        text.pop_back();
}

} // namespace

BasePath::BasePath(const char* text, PathType type) : _path(text ? text : ""), _type(type) {}
BasePath::BasePath(PathType type) : _type(type) {}
BasePath::BasePath(const BasePath* other)
    : _path(other ? other->_path : std::string()), _type(other ? other->_type : PATH_TYPE_WINDOWS)
{
}

void BasePath::set(const char* text) { _path = text ? text : ""; }
const char* BasePath::pwd() const { return _path.c_str(); }
PathType BasePath::getType() const { return _type; }
char BasePath::_getSeparator() const { return _type == PATH_TYPE_WINDOWS ? '\\' : '/'; }

const char* BasePath::cd(const char* text)
{
    if (!text)
        return _path.c_str();
    std::string move(text);
    size_t first = move.find_first_not_of(' ');
    if (first == std::string::npos)  // empty or blanks only
        return _path.c_str();
    move.erase(0, first);
    if (!isAbsolute(move)) {
        char separator = _getSeparator();
        std::string joined = _path;
        if (joined.empty() || joined.back() != separator)
            joined += separator;
        move = joined + move;
    }
    _path = _resolve(move);
    return _path.c_str();
}

std::string BasePath::_resolve(const std::string& text) const
{
    const char separator = _getSeparator();
    const char other = separator == '/' ? '\\' : '/';
    std::string unified(text);
    std::replace(unified.begin(), unified.end(), other, separator);
    std::vector<std::string> pieces = split(unified, separator);

    // From the second piece on: "." goes; ".." goes with the piece before it,
    // unless it is the second piece (the first is never removed). The pieces
    // kept so far are a stack: the piece before a ".." is its top.
    std::vector<std::string> kept;
    kept.reserve(pieces.size());
    for (size_t i = 0; i < pieces.size(); i++) {
        if (i > 0 && pieces[i] == ".")
            continue;
        if (i > 0 && pieces[i] == "..") {
            if (kept.size() > 1)
                kept.pop_back();
            continue;
        }
        kept.push_back(std::move(pieces[i]));
    }
    pieces.swap(kept);

    std::string result;
    if (_type == PATH_TYPE_WINDOWS) {
        // Each piece followed by "\", but the last only when it is also the
        // first ("C:" gives "C:\").
        for (size_t k = 0; k < pieces.size(); k++) {
            result += pieces[k];
            if (k + 1 < pieces.size() || k == 0)
                result += '\\';
        }
        return result;
    }
    // The first piece (empty for a text that starts with "/") is dropped.
    result = "/";
    for (size_t k = 1; k < pieces.size(); k++) {
        if (k > 1)
            result += '/';
        result += pieces[k];
    }
    return result;
}

std::string BasePath::toUnixPath() const
{
    std::string text(_path);
    if (text.empty())
        return text;
    if (_type == PATH_TYPE_WINDOWS) {
        if (text.size() >= 2 && text[1] == ':') {
            text.erase(1, 1);
            text.insert(0, 1, '/');
        } else if (text.size() >= 2 && text[0] == '\\' && text[1] == '\\') {
            text.erase(0, 1);
        }
        std::replace(text.begin(), text.end(), '\\', '/');
    }
    dropFinal(text, '/');
    return text;
}

std::string BasePath::toWindowsPath() const
{
    std::string text(_path);
    if (text.empty())
        return text;
    if (_type != PATH_TYPE_WINDOWS) {
        if (text[0] == '/') {
            // Any first name but a drive is a server: "/server/share" is
            // "\\server\share", never the drive-relative "s:erver\share".
            if (_namesADrive()) {
                text.erase(0, 1);
                text.insert(1, 1, ':');
            } else {
                text.insert(0, 1, '/');
            }
        }
        std::replace(text.begin(), text.end(), '/', '\\');
    }
    dropFinal(text, '\\');
    return text;
}

bool BasePath::_namesADrive() const
{
    return _path.size() >= 2 && _path[0] == '/' && isAsciiLetter(_path[1]) && (_path.size() == 2 || _path[2] == '/');
}

std::string BasePath::_fatherText() const
{
    size_t last = _path.find_last_of("/\\");
    return last == std::string::npos ? _path : _path.substr(0, last);
}

std::string BasePath::_lastText() const
{
    size_t last = _path.find_last_of("/\\");
    return last == std::string::npos ? _path : _path.substr(last + 1);
}

} // namespace ZEL
