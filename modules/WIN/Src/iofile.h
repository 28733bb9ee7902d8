// The file handle of CreateFileW: a descriptor (O_PATH for handles without
// data access), what it may do, its mapped path and the saved access time.
#pragma once

#include <time.h>

#include <string>

#include "object.h"
#include "zel/win/winobj.h"

namespace win::detail {

struct PipeServerState;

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
    PipeServerState* pipeServer = nullptr; // the server end of a named pipe (namedpipe.cpp)
    struct timespec savedAtime {};
    std::string nativePath;
    ~IoFile() override;
};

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
