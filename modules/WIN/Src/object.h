// Handles of the layer: every HANDLE points to an Object.
#pragma once

#include <cstdint>

#include "zel/win/wintypes.h"

namespace win::detail {

enum class Kind : uint32_t { Find = 0x46494e44, Token = 0x544f4b4e, File = 0x46494c45, Thread = 0x54485244, Mutex = 0x4d555458 };

struct Object {
    Kind kind;
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
};

template <class T> T* handleAs(void* h, Kind k)
{
    if (!h || h == reinterpret_cast<void*>(static_cast<intptr_t>(-1)))
        return nullptr;
    auto* o = static_cast<Object*>(h);
    return o->kind == k ? static_cast<T*>(o) : nullptr;
}

// Ends a thread handle (threads.cpp): detaches a thread never waited for.
void deleteThreadObject(Object* o);

// Waits on a mutex handle and closes one (mutex.cpp).
DWORD waitMutex(Object* o, DWORD milliseconds);
void deleteMutexObject(Object* o);

// Forgets a descriptor of _open_osfhandle whose handle is closing (crt.cpp).
void crtForget(int fd);
// The live file handles, so that a number given as a handle is looked at
// only when it is one (crt.cpp).
struct FileObject;
void trackFile(FileObject* f, bool live);

// An open file: its descriptor (O_PATH for attribute-only opens).
struct FileObject : Object {
    int fd = -1;
    bool crtOwned = false; // fd was handed out by _open_osfhandle (crt.cpp)
    FileObject() : Object(Kind::File) { trackFile(this, true); }
    ~FileObject() override;
};

} // namespace win::detail
