// What the library does when it is loaded and unloaded: the XML library of
// the request files and the object interface are initialised at load, the
// archive server client is cleaned up at unload.
#include <stdio.h>

#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>

#include "zel/cam/cam.h"
#include "zel/camcpp/session.h"

namespace {

struct LibraryLifetime {
    LibraryLifetime()
    {
        try {
            xercesc::XMLPlatformUtils::Initialize();
        } catch (const xercesc::XMLException& e) {
            char* message = xercesc::XMLString::transcode(e.getMessage());
            printf("Error during initialization! :\n%s\n", message ? message : "");
            xercesc::XMLString::release(&message);
        }
        ZEL_Library_Init();
    }
    ~LibraryLifetime() { CamGlobalCleanup(); }
    LibraryLifetime(const LibraryLifetime&) = delete;
    LibraryLifetime& operator=(const LibraryLifetime&) = delete;
};

const LibraryLifetime gLifetime;

} // namespace
