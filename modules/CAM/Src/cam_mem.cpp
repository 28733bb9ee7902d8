// Managed memory: two tables of blocks (persistent, per request) keyed by
// address, the blocks themselves from the session's memory callbacks.
#include <cstring>

#include "cam_internal.h"

namespace {

void* track(CamSession* s, CamMemRecord** table, uint64_t size)
{
    if (size == 0) {
        CAM_LOG(s, 10, CAM_LOG_WARNING, "Can not allocate a memory of size 0 !\n");
        return nullptr;
    }
    auto* rec = static_cast<CamMemRecord*>(s->mallocCb(sizeof(CamMemRecord)));
    if (rec == nullptr)
        return nullptr;
    void* block = s->mallocCb(size);
    if (block == nullptr) {
        s->freeCb(rec);
        return nullptr;
    }
    memset(rec, 0, sizeof *rec);
    rec->block = block;
    rec->size = size;
    HASH_ADD_PTR(*table, block, rec);
    cam_mem_mark_used(s);
    return block;
}

// The address is looked up before anything is resized: an address the
// table does not hold gives null and the block is left as it is.
void* resize(CamSession* s, CamMemRecord** table, void* block, uint64_t size)
{
    CamMemRecord* rec = nullptr;
    HASH_FIND_PTR(*table, &block, rec);
    if (rec == nullptr)
        return nullptr;
    void* nb = s->reallocCb(block, size);
    if (nb == nullptr)
        return nullptr;
    cam_mem_mark_used(s);
    HASH_DEL(*table, rec);
    rec->block = nb;
    rec->size = size;
    HASH_ADD_PTR(*table, block, rec);
    return nb;
}

void release(CamSession* s, CamMemRecord** table)
{
    CamMemRecord *rec, *tmp;
    HASH_ITER(hh, *table, rec, tmp) {
        HASH_DEL(*table, rec);
        if (rec->size == 0)
            CAM_LOG(s, 10, CAM_LOG_ERROR,
                    "MEMORY CORRUPTION, the given pointer points to a memory of size 0 !\n");
        else
            s->freeCb(rec->block);
        s->freeCb(rec);
    }
}

void drop(CamSession* s, CamMemRecord** table, void* block)
{
    if (*table == nullptr || block == nullptr)
        return;
    CamMemRecord* rec = nullptr;
    HASH_FIND_PTR(*table, &block, rec);
    if (rec == nullptr)
        return;
    s->freeCb(rec->block);
    HASH_DEL(*table, rec);
    s->freeCb(rec);
}

} // namespace

extern "C" ZEL_EXPORT void* cam_mem_alloc(CamSession* s, uint64_t size)
{
    CAM_CHECK_SESSION(s, nullptr);
    return track(s, &s->persistent, size);
}

extern "C" ZEL_EXPORT void* cam_mem_alloc_request(CamSession* s, uint64_t size, int32_t internal)
{
    CAM_CHECK_SESSION(s, nullptr);
    if (size == 0) {
        CAM_LOG(s, 10, CAM_LOG_WARNING, "Can not allocate a memory of size 0 !\n");
        return nullptr;
    }
    if ((s->capacities & CAM_CAP_OWN) && internal == 0)
        return s->mallocCb(size);
    return track(s, &s->perRequest, size);
}

extern "C" ZEL_EXPORT void* cam_mem_realloc(CamSession* s, void* block, uint64_t size)
{
    CAM_CHECK_SESSION(s, nullptr);
    if (size == 0) {
        CAM_LOG(s, 10, CAM_LOG_WARNING, "Can not allocate a memory of size 0 !\n");
        return nullptr;
    }
    return resize(s, &s->persistent, block, size);
}

extern "C" ZEL_EXPORT void* cam_mem_realloc_request(CamSession* s, void* block, uint64_t size,
                                                    int32_t internal)
{
    CAM_CHECK_SESSION(s, nullptr);
    if (size == 0) {
        CAM_LOG(s, 10, CAM_LOG_WARNING, "Can not allocate a memory of size 0 !\n");
        return nullptr;
    }
    if (block == nullptr)
        return cam_mem_alloc_request(s, size, internal);
    if ((s->capacities & CAM_CAP_OWN) && internal == 0) {
        // A caller-owned result: a plain resize.
        void* nb = s->reallocCb(block, size);
        if (nb != nullptr)
            cam_mem_mark_used(s);
        return nb;
    }
    return resize(s, &s->perRequest, block, size);
}

extern "C" ZEL_EXPORT void cam_mem_free(CamSession* s, void* block)
{
    CAM_CHECK_SESSION(s, );
    drop(s, &s->persistent, block);
}

extern "C" ZEL_EXPORT void cam_mem_free_request(CamSession* s, void* block)
{
    CAM_CHECK_SESSION(s, );
    drop(s, &s->perRequest, block);
}

extern "C" ZEL_EXPORT void cam_mem_release_request(CamSession* s)
{
    CAM_CHECK_SESSION(s, );
    release(s, &s->perRequest);
    s->releaseCount++;
    // Everything below pointed into the blocks just freed.
    s->outParams = nullptr;
    s->outParamCount = 0;
    s->outParamIndex = 0;
    s->lookupCache = nullptr;
    s->inParam = nullptr;
}

extern "C" ZEL_EXPORT void cam_mem_release_all(CamSession* s)
{
    CAM_CHECK_SESSION(s, );
    cam_mem_release_request(s);
    release(s, &s->persistent);
}

char* cam_mem_strdup(CamSession* s, const char* text)
{
    if (text == nullptr)
        return nullptr;
    size_t n = strlen(text) + 1;
    auto* p = static_cast<char*>(cam_mem_alloc(s, n));
    if (p != nullptr)
        memcpy(p, text, n);
    return p;
}

char* cam_mem_strndup_request(CamSession* s, const char* text, size_t n, int32_t internal)
{
    auto* p = static_cast<char*>(cam_mem_alloc_request(s, n + 1, internal));
    if (p != nullptr) {
        memcpy(p, text, n);
        p[n] = '\0';
    }
    return p;
}

char* cam_mem_strdup_request(CamSession* s, const char* text, int32_t internal)
{
    if (text == nullptr)
        return nullptr;
    return cam_mem_strndup_request(s, text, strlen(text), internal);
}
