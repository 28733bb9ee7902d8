// What the library does when it is loaded and unloaded: the object
// interface is initialised at load (the XML library of the request files is
// started by its own objects, detxml.cpp), the archive server client is
// cleaned up at unload.
#include "zel/cam/cam.h"
#include "zel/camcpp/session.h"

namespace {

struct LibraryLifetime {
    LibraryLifetime()
    {
        ZEL_Library_Init();
    }
    ~LibraryLifetime() { CamGlobalCleanup(); }
    LibraryLifetime(const LibraryLifetime&) = delete;
    LibraryLifetime& operator=(const LibraryLifetime&) = delete;
};

const LibraryLifetime gLifetime;

} // namespace
