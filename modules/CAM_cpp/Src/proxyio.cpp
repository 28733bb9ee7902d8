/*
 * Holds one proxy I/O declaration from a server record: a local root, a target host node, a target
 * root and the target OS type. getResolvedPath drops any "cifs@" or "avidfs@" prefix, swaps the
 * local root for the target root and rewrites separators for the target OS.
 */
#include "zel/camcpp/proxyio.h"

#include <string.h>

#include "proxyprefix.h"
#include "zel/camcpp/basepath.h"

namespace ZEL {

ProxyIo::ProxyIo(const Session* session, const CAMStr_ProxyIo* record)
    : ZelAbstract(session), _targetHostNode(0), _targetHostOsType(0)
{
    if (record == nullptr)
        return;
    _rootPath = record->ROOT_PATH ? record->ROOT_PATH : "";
    _targetHostNode = record->H_NODE_TARGET;
    _targetRootPath = record->ROOT_PATH_TARGET ? record->ROOT_PATH_TARGET : "";
    _targetHostOsType = record->H_OS_TYPE_TARGET;
}

ProxyIo::ProxyIo(const ProxyIo& other) = default;
ProxyIo& ProxyIo::operator=(const ProxyIo& other) = default;
ProxyIo::~ProxyIo() {}

char const* ProxyIo::getRootPath() const { return _rootPath.c_str(); }
char const* ProxyIo::getTargetRootPath() const { return _targetRootPath.c_str(); }
int32_t ProxyIo::getTargetHostNode() const { return _targetHostNode; }
int32_t ProxyIo::getTargetHostOsType() const { return _targetHostOsType; }

std::string ProxyIo::getResolvedPath(char const* path) const
{
    if (path == nullptr)
        path = "";
    std::string result = _targetRootPath;
    // The root is stripped only by its length and is not compared here. Example: root
    // "cifs@C:\media" leaves "C:\media" (8 chars), so for "C:\media\a.wav" the result is the
    // target root followed by "\a.wav".
    const char* root = _rootPath.c_str() + proxyprefix::length(_rootPath.c_str());
    const char* rest = path + proxyprefix::length(path);
    // The part of the path past the root; a path shorter than the root
    // (a direct call with a path the declaration does not serve) has none.
    size_t skip = strlen(root);
    size_t restLength = strlen(rest);
    result.append(rest + (skip < restLength ? skip : restLength));
    // An "avidfs@" path forces OS type 2, whatever the declaration holds.
    int32_t os = proxyprefix::isAvidfs(path) ? 2 : _targetHostOsType;
    if (os == 2)
        return BasePath(result.c_str(), PATH_TYPE_UNIX).toWindowsPath();
    return BasePath(result.c_str(), PATH_TYPE_WINDOWS).toUnixPath();
}

} // namespace ZEL
