// The file handle of CreateFileW: a descriptor (O_PATH for handles without
// data access), what it may do, its mapped path and the saved access time.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include <string>

#include "object.h"
#include "zel/win/winobj.h"

namespace win::detail {

struct PipeServerState;

// What a handle opened for reading only keeps of its object (contract in
// win.h at GetFileInformationByHandle): the owner, group, mode and size of
// its last description, and the names of its extended attributes once
// listed (as the kernel lists them, each name ended by a NUL). Calls on
// one handle from several threads take turns on it through its lock.
struct KeptDescription {
    std::mutex lock;
    bool described = false;
    bool listed = false;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    uint64_t size = 0;
    std::string names;
};

struct IoFile : FileObject {
    bool pathOnly = false;
    bool canRead = false;
    bool canWrite = false;
    bool restoreAtime = false; // put savedAtime back at close
    bool noAtime = false;      // opened O_NOATIME (or set so since)
    bool atZero = true;        // the file pointer is known to be at 0 (no read, write or seek moved it)
    bool reparseOpen = false;  // opened with FILE_FLAG_OPEN_REPARSE_POINT
    bool pipe = false;         // a pipe end or a FIFO: no SIGPIPE, end of data is 109
    bool created = false;      // made by this open, and no kept security entries set through it since
    // Made by this open (a new regular file: no stored attribute word, no
    // reparse data) and neither set through it since; modeKnown: the mode's
    // write bits in knownMode are those of a description or a mode change
    // made through the handle (see GetCreatedFileAttributes in win.h).
    bool wordUnset = false;
    bool modeKnown = false;
    mode_t knownMode = 0;
    bool keeps = false;        // opened for reading only: may keep its object's description
    KeptDescription kept;
    // The description CreateFileW took through the descriptor it had just
    // opened (a handle that opened first and keeps its access time): the
    // next description through the handle is this one, once, unless the
    // handle changed its object since.
    bool looked = false;
    struct statx look {};
    PipeServerState* pipeServer = nullptr; // the server end of a named pipe (namedpipe.cpp)
    struct timespec savedAtime {};
    std::string nativePath;
    // The kernel's unique id of the mount the object was opened through (a
    // handle's object never leaves its mount), taken by the first
    // description through the handle; 0 while unknown or when the kernel
    // gives no such id.
    std::atomic<uint64_t> mountId{0};
    ~IoFile() override;
    // Keeps a description taken through the handle (when it may keep one);
    // fresh: a new description, whose names are still to be listed.
    void keepStat(mode_t mode, uid_t uid, gid_t gid, uint64_t size, bool fresh = false)
    {
        if (!keeps)
            return;
        std::lock_guard<std::mutex> turn(kept.lock);
        kept.described = true;
        if (fresh)
            kept.listed = false;
        kept.mode = mode;
        kept.uid = uid;
        kept.gid = gid;
        kept.size = size;
    }
    void keepNames(const char* list, size_t n)
    {
        if (!keeps)
            return;
        std::lock_guard<std::mutex> turn(kept.lock);
        kept.names.assign(list, n);
        kept.listed = true;
    }
    // The kept owner, group, mode and size; false when there are none.
    bool keptStat(struct stat& st)
    {
        if (!keeps)
            return false;
        std::lock_guard<std::mutex> turn(kept.lock);
        if (!kept.described)
            return false;
        st = {};
        st.st_mode = kept.mode;
        st.st_uid = kept.uid;
        st.st_gid = kept.gid;
        st.st_size = static_cast<off_t>(kept.size);
        return true;
    }
    // A copy of the kept names; false when there are none.
    template <class Buffer> bool keptNames(Buffer& out)
    {
        if (!keeps)
            return false;
        std::lock_guard<std::mutex> turn(kept.lock);
        if (!kept.listed)
            return false;
        out.assign(kept.names.begin(), kept.names.end());
        return true;
    }
    // The handle's own calls set its object's attribute word, reparse data
    // or mode in a way it does not follow: its made-state answers no more.
    void forgetMade() { wordUnset = modeKnown = false; }
    // The mode seen or set through the handle (its write bits are what
    // GetCreatedFileAttributes answers from).
    void knowMode(mode_t mode)
    {
        knownMode = mode;
        modeKnown = true;
    }
    // The open's description, handed over once; false when there is none.
    bool takeLook(struct statx& sx)
    {
        if (!keeps)
            return false;
        std::lock_guard<std::mutex> turn(kept.lock);
        if (!looked)
            return false;
        looked = false;
        sx = look;
        return true;
    }
    // The object changed through the handle: what was kept is taken again.
    void forgetDescription()
    {
        if (!keeps)
            return;
        std::lock_guard<std::mutex> turn(kept.lock);
        kept.described = kept.listed = false;
        looked = false;
    }
};

// The object's owner, group, mode and size through the handle: the kept
// description when there is one, else an fstat that is then kept. 0 or errno.
int handleStat(IoFile* f, struct stat& st);

// CreateFileW's work (see winobj.h for the contract).
HANDLE createFile(LPCWSTR fileName, DWORD access, SECURITY_ATTRIBUTES* sa, DWORD disposition,
                  DWORD flags);
// 0 when the caller has the right (GENERIC_READ/WRITE/EXECUTE, DELETE), else errno.
int checkRight(const NativePath& np, DWORD right, bool backup);

// Pipe ends and FIFOs (rawio.cpp): a write that never raises SIGPIPE in the
// process (EPIPE gives 109), and the end of data as 109.
bool pipeWrite(IoFile* f, const void* buffer, DWORD toWrite, DWORD* written);
// Named pipe server ends (namedpipe.cpp): the client accepted when none is
// connected yet (blocking); the listening socket and its file released.
bool pipeServerReady(IoFile* f);
void closePipeServer(IoFile* f);
// DeviceIoControl's codes other than FSCTL_GET_REPARSE_POINT (fsctl.cpp).
BOOL fsControl(IoFile* f, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
               DWORD* returned);

} // namespace win::detail
