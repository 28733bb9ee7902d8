/*
 * ZEL::ProxyIo: one proxy declaration of the archive server: a root path
 * seen on one host (ROOT_PATH, possibly with a "cifs@" or "avidfs@" prefix)
 * is reached on a target host (H_NODE_TARGET, of OS type H_OS_TYPE_TARGET:
 * 2 Windows, any other the Unix form) under another root (ROOT_PATH_TARGET).
 * It rewrites a path it serves from the first form into the second. No
 * virtual operation; used inside the Session.
 */
#ifndef ZEL_CAMCPP_PROXYIO_H
#define ZEL_CAMCPP_PROXYIO_H

#include <stdint.h>

#include <string>

#include "zel/cam/cam_records.h"
#include "zel/camcpp/zelabstract.h"

namespace ZEL {

class ZEL_EXPORT ProxyIo : public ZelAbstract {
public:
    // From a row (null: empty paths, node and OS type 0); texts copied, a
    // null one read as empty.
    ProxyIo(const Session* session, const CAMStr_ProxyIo* record);
    ProxyIo(const ProxyIo& other);
    ProxyIo& operator=(const ProxyIo& other);
    ~ProxyIo();

    char const* getRootPath() const;
    char const* getTargetRootPath() const;
    int32_t getTargetHostNode() const;
    int32_t getTargetHostOsType() const;

    // A path the declaration serves, rewritten: the target root, then the
    // path (prefix dropped) past the root's length (prefix dropped; a path
    // shorter than the root gives the target root alone), in the Windows
    // form for OS type 2 (always for an "avidfs@" path), else the Unix form.
    std::string getResolvedPath(char const* path) const;

private:
    std::string _rootPath;
    int32_t _targetHostNode;
    std::string _targetRootPath;
    int32_t _targetHostOsType;
};

} // namespace ZEL

#endif
