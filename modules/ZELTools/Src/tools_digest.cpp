// The digest of a file, through the digest library on the library's own
// file-access context.
#include <cstdio>
#include <cstring>

#include "tools_internal.h"
#include "zel/dcm.h"

namespace {
constexpr uint64_t kReadPiece = 1024;     // bytes per read of the file
constexpr size_t kCallerBuffer = 250;     // the caller's result and error buffers
constexpr uint64_t kResultRoom = 256;
} // namespace

extern "C" ZEL_EXPORT ToolsRetCode DigestFile(const char16_t* path, uint32_t digestType, char* result,
                                              char* error)
{
    if (!path || !result || !error)
        return TOOLS_RC_ERR_PARAM;
    auto& s = zeltools::state();
    char* path8 = nullptr;
    uint32_t size = 0;
    if (FamUtf16ToUtf8Cb(s.ctx, path, &path8, &size) != ZEL_FAM_RC_OK)
        return TOOLS_RC_ERR_FAM; // the kept file access code is not the file's
    char digest[kResultRoom];
    uint64_t length = sizeof digest;
    const DCMRetCode rc = DCMMComputeFileDigest(path8, kReadPiece, nullptr, digestType, DCMM_FORMAT_HEX,
                                                nullptr, 0, digest, &length, nullptr, s.ctx, nullptr, 0);
    FamMemFree(s.ctx, path8);
    if (rc != 0) {
        std::snprintf(error, kCallerBuffer, "Erreur DCMMComputeFileDigest Ret=%d", static_cast<int>(rc));
        return TOOLS_RC_ERR_DIGEST;
    }
    // Hexadecimal texts of every digest fit (128 characters at most).
    if (length >= kCallerBuffer)
        return TOOLS_RC_ERR_BUFFER_SIZE;
    std::memcpy(result, digest, length);
    result[length] = '\0';
    return TOOLS_RC_OK;
}
