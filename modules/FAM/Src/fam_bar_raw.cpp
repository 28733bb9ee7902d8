// Raw encrypted transfers of a backup handle: the system's raw export and
// import work by callbacks, so a worker thread runs them and talks to the
// caller through an anonymous pipe; the caller pulls and pushes as for
// ordinary standard data.
#include <atomic>

#include "fam_bar_internal.h"
#include "zel/win/backup.h"
#include "zel/win/rawio.h"

#define FAM_SRC "fam_bar_raw.cpp"

// The worker block, shared by the caller's thread and the worker.
struct FamRawWorker {
    win::HANDLE thread;
    FamBarHandle* handle;           // its path names the file
    win::HANDLE pipeRead;           // caller (export) or worker (import)
    win::HANDLE pipeWrite;          // worker (export) or caller (import)
    std::atomic<uint32_t> error;    // written by the worker only
    win::PFE_EXPORT_FUNC exportCb;
    win::PFE_IMPORT_FUNC importCb;
    uint32_t threadId;
};

namespace {

constexpr uint32_t kPipeSize = 131072;

uint32_t exportChunk(uint8_t* data, void* p, uint32_t length)
{
    auto* w = static_cast<FamRawWorker*>(p);
    uint32_t n = 0;
    return win::WriteFile(w->pipeWrite, data, length, &n, nullptr) ? 0 : win::GetLastError();
}

uint32_t importChunk(uint8_t* data, void* p, uint32_t* length)
{
    auto* w = static_cast<FamRawWorker*>(p);
    uint32_t n = 0;
    if (!win::ReadFile(w->pipeRead, data, *length, &n, nullptr)) {
        uint32_t e = win::GetLastError();
        *length = 0;
        return e == win::ERROR_BROKEN_PIPE ? 0 : e; // the caller closed its end: the end
    }
    *length = n;
    return 0;
}

// The worker stores its error before it closes its pipe end, so the caller
// never takes a failed export for the end of the data.
uint32_t workerFails(FamRawWorker* w, win::HANDLE* end, uint32_t e)
{
    w->error.store(e, std::memory_order_release);
    if (*end)
        win::CloseHandle(*end);
    *end = nullptr;
    return e;
}

uint32_t exportWorker(void* p)
{
    auto* w = static_cast<FamRawWorker*>(p);
    void* raw = nullptr;
    uint32_t e = win::OpenEncryptedFileRawW(w->handle->path, 0, &raw);
    if (e != 0)
        return workerFails(w, &w->pipeWrite, e);
    e = win::ReadEncryptedFileRaw(w->exportCb, w, raw);
    win::CloseEncryptedFileRaw(raw);
    if (e != 0)
        return workerFails(w, &w->pipeWrite, e);
    if (!win::FlushFileBuffers(w->pipeWrite))
        return workerFails(w, &w->pipeWrite, win::GetLastError());
    win::HANDLE end = w->pipeWrite;
    w->pipeWrite = nullptr;
    if (!win::CloseHandle(end)) {
        e = win::GetLastError();
        w->error.store(e, std::memory_order_release);
        return e;
    }
    return 0;
}

uint32_t importWorker(void* p)
{
    auto* w = static_cast<FamRawWorker*>(p);
    void* raw = nullptr;
    uint32_t e = win::OpenEncryptedFileRawW(w->handle->path, win::CREATE_FOR_IMPORT, &raw);
    if (e != 0)
        return workerFails(w, &w->pipeRead, e);
    e = win::WriteEncryptedFileRaw(w->importCb, w, raw);
    win::CloseEncryptedFileRaw(raw);
    if (e != 0)
        return workerFails(w, &w->pipeRead, e);
    win::CloseHandle(w->pipeRead);
    w->pipeRead = nullptr;
    return 0;
}

// First transfer: the object handle and the backup context give way to the
// worker, which opens the file itself.
FamRetCode startWorker(FamContext* ctx, FamBarHandle* h, bool exporting)
{
    FamBarState* s = h->bar;
    if (s->backupContext) {
        uint32_t n = 0;
        bool ok = exporting ? win::BackupRead(h->file, nullptr, 0, &n, 1, 0, &s->backupContext)
                            : win::BackupWrite(h->file, nullptr, 0, &n, 1, 0, &s->backupContext);
        if (!ok)
            FAM_LOG(ctx, 2, kDebug, "Unable to release internal memory, OS error=%d",
                    static_cast<int>(win::GetLastError()));
        s->backupContext = nullptr;
    }
    if (h->file) {
        if (!win::CloseHandle(h->file))
            FAM_LOG(ctx, 2, kDebug, "Unable to close the file \"%s\", OS error=%d", famU8(h->path).c_str(),
                    static_cast<int>(win::GetLastError()));
        h->file = nullptr;
    }
    auto* w = static_cast<FamRawWorker*>(famCalloc(ctx, sizeof(FamRawWorker)));
    if (!w) {
        FAM_NOMEM(ctx, sizeof(FamRawWorker));
        return ZEL_FAM_RC_ERR_MEM;
    }
    new (&w->error) std::atomic<uint32_t>(0);
    w->handle = h;
    if (!win::CreatePipe(&w->pipeRead, &w->pipeWrite, nullptr, kPipeSize)) {
        FAM_LOG(ctx, 2, kError, "Unable to create the pipe, OS error=%d", static_cast<int>(win::GetLastError()));
        famFree(ctx, w);
        return ZEL_FAM_RC_UNDEFINED_ERR;
    }
    if (exporting)
        w->exportCb = exportChunk;
    else
        w->importCb = importChunk;
    w->thread = win::CreateThread(nullptr, 0, exporting ? exportWorker : importWorker, w, 0, &w->threadId);
    if (!w->thread) {
        uint32_t e = win::GetLastError();
        win::CloseHandle(w->pipeRead);
        win::CloseHandle(w->pipeWrite);
        famFree(ctx, w);
        FAM_LOG(ctx, 2, kError, "Unable to create the tread, OS error=%d", static_cast<int>(e));
        return ZEL_FAM_RC_UNDEFINED_ERR;
    }
    s->raw = w;
    s->efsRunning = 1;
    return ZEL_FAM_RC_OK;
}

bool workerFailed(FamContext* ctx, FamRawWorker* w)
{
    uint32_t e = w->error.load(std::memory_order_acquire);
    if (e == 0)
        return false;
    FAM_LOG(ctx, 2, kError, "Unable to read the EFS data, OS error=%d", static_cast<int>(e));
    return true;
}

} // namespace

FamRetCode famRawRead(FamContext* ctx, FamBarHandle* h, uint8_t* buffer, uint32_t size, uint32_t* read)
{
    *read = 0;
    FamBarState* s = h->bar;
    if (s->stat.type != FAM_OBJ_FILE)
        return ZEL_FAM_RC_OK;
    if (!s->raw) {
        if (!(s->stat.attributes & 0x10)) {
            FAM_LOG(ctx, 2, kDebug, "The file \"%s\" is not encrypted", famU8(h->path).c_str());
            return ZEL_FAM_RC_ERR_NOT_SUPP;
        }
        FamRetCode rc = startWorker(ctx, h, true);
        if (rc != ZEL_FAM_RC_OK)
            return rc;
    }
    FamRawWorker* w = s->raw;
    if (workerFailed(ctx, w))
        return ZEL_FAM_RC_UNDEFINED_ERR;
    uint32_t n = 0;
    if (!win::ReadFile(w->pipeRead, buffer, size, &n, nullptr)) {
        uint32_t e = win::GetLastError();
        if (e == win::ERROR_BROKEN_PIPE) {
            if (workerFailed(ctx, w)) // the worker failed just before the end
                return ZEL_FAM_RC_UNDEFINED_ERR;
            return ZEL_FAM_RC_OK; // the end of the raw data
        }
        FAM_LOG(ctx, 2, kError, "Unable to read the file, OS error=%d", static_cast<int>(e));
        return ZEL_FAM_RC_UNDEFINED_ERR;
    }
    *read = n;
    return ZEL_FAM_RC_OK;
}

FamRetCode famRawWrite(FamContext* ctx, FamBarHandle* h, const uint8_t* data, uint32_t size, uint32_t* written)
{
    *written = 0;
    FamBarState* s = h->bar;
    if (s->stat.type != FAM_OBJ_FILE)
        return ZEL_FAM_RC_OK;
    if (!s->raw) {
        if (!(s->infoAttributes & 0x4000)) {
            FAM_LOG(ctx, 2, kDebug, "The file \"%s\" data is not encrypted", famU8(h->path).c_str());
            return ZEL_FAM_RC_ERR_NOT_SUPP;
        }
        FamRetCode rc = startWorker(ctx, h, false);
        if (rc != ZEL_FAM_RC_OK)
            return rc;
    }
    FamRawWorker* w = s->raw;
    if (workerFailed(ctx, w))
        return ZEL_FAM_RC_UNDEFINED_ERR;
    if (size == 0)
        return ZEL_FAM_RC_OK;
    uint32_t n = 0;
    if (!win::WriteFile(w->pipeWrite, data, size, &n, nullptr)) {
        uint32_t e = win::GetLastError();
        if (e == win::ERROR_BROKEN_PIPE && workerFailed(ctx, w))
            return ZEL_FAM_RC_UNDEFINED_ERR; // the import refused the data
        FAM_LOG(ctx, 2, kError, "Unable to write to file, OS error=%d", static_cast<int>(e));
        return ZEL_FAM_RC_UNDEFINED_ERR;
    }
    *written = n;
    return ZEL_FAM_RC_OK;
}

void famRawEnd(FamContext* ctx, FamBarHandle* h)
{
    FamBarState* s = h->bar;
    FamRawWorker* w = s->raw;
    if (!w)
        return;
    // Closing the caller's end ends the transfer: an export still writing
    // meets a broken pipe, an import reads its end.
    win::HANDLE* mine = s->access == 1 ? &w->pipeRead : &w->pipeWrite;
    if (s->access != 1 && !win::FlushFileBuffers(*mine))
        FAM_LOG(ctx, 2, kDebug, "FlushFileBuffers failed with OS error=%d", static_cast<int>(win::GetLastError()));
    if (!win::CloseHandle(*mine))
        FAM_LOG(ctx, 2, kDebug, "Unable to close the pipe handle, OS error=%d", static_cast<int>(win::GetLastError()));
    *mine = nullptr;
    if (win::WaitForSingleObject(w->thread, win::INFINITE) != win::WAIT_OBJECT_0)
        FAM_LOG(ctx, 2, ZEL_LOG_SEV_WARNING, "Unable to get EFS thread status, OS error=%d",
                static_cast<int>(win::GetLastError()));
    else if (s->access != 1 && w->error.load(std::memory_order_acquire) != 0)
        FAM_LOG(ctx, 2, kError, "Unable to read the EFS data, OS error=%d",
                static_cast<int>(w->error.load(std::memory_order_acquire)));
    win::CloseHandle(w->thread);
    // The worker's own end is closed by now (it ends by closing it).
    if (w->pipeRead)
        win::CloseHandle(w->pipeRead);
    if (w->pipeWrite)
        win::CloseHandle(w->pipeWrite);
    w->error.~atomic();
    famFree(ctx, w);
    s->raw = nullptr;
    s->efsRunning = 0;
}

// The object handle is closed for the whole transfer; a handle that sets
// times at close opens the object again for that alone.
void famRawReopenForTimes(FamContext* ctx, FamBarHandle* h, bool forAttributes)
{
    if ((!h->restoreTimes && !forAttributes) || h->file)
        return;
    win::HANDLE f = win::CreateFileW(h->path, win::FILE_WRITE_ATTRIBUTES, win::FILE_SHARE_READ, nullptr,
                                     win::OPEN_EXISTING,
                                     win::FILE_FLAG_BACKUP_SEMANTICS | win::FILE_FLAG_OPEN_REPARSE_POINT |
                                         win::FILE_FLAG_OPEN_NO_RECALL,
                                     nullptr);
    if (f != win::INVALID_HANDLE_VALUE) {
        h->file = f;
        return;
    }
    uint32_t e = win::GetLastError();
    if (!h->restoreTimes) {
        FAM_LOG(ctx, 2, kDebug, "Unable to set original attributes on \"%s\", OS error=%d", famU8(h->path).c_str(),
                static_cast<int>(e));
        return;
    }
    if (e == 5) {
        if (ctx->failTimeSet++ == 0 && ctx->debug)
            FAM_LOG(ctx, 2, kDebug,
                    "The process was not authorized to set time values on \"%s\" (OS error=%d). This error "
                    "will not be reported anymore",
                    famU8(h->path).c_str(), static_cast<int>(e));
    } else {
        FAM_LOG(ctx, 2, kDebug, "Unable to open the file \"%s\" to set time values, OS error=%d",
                famU8(h->path).c_str(), static_cast<int>(e));
    }
    h->restoreTimes = 0;
}
