// Helpers of the alternate-stream buffer tests: a global-path context with
// its compressors, and the stored (type 0) form built by hand.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fam_be.h"
#include "test_util.h"
#include "zel/fam/zelfam.h"

namespace famtest {

// A context of ZelFamInit (compressors 1 and 2) whose messages are captured.
struct ZCtx {
    FamContext* ctx = nullptr;
    LogCapture log;
    ZCtx()
    {
        EXPECT_EQ(ZelFamInit(nullptr, nullptr, nullptr, &ctx, nullptr, 0), 0u);
        if (ctx)
            FamSetLogCb(ctx, LogCapture::cb, &log);
    }
    ~ZCtx()
    {
        if (ctx) {
            EXPECT_EQ(ZelFamClose(&ctx), 0u);
        }
    }
    operator FamContext*() const { return ctx; }
};

// A scratch directory and the Windows paths of its entries (drive C is /).
struct AltDir {
    std::string path;
    AltDir()
    {
        char t[] = "/tmp/fam-altbuf-XXXXXX";
        path = ::mkdtemp(t);
    }
    ~AltDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string win(const std::string& rel) const
    {
        std::string w = "C:" + path + "/" + rel;
        for (char& c : w)
            if (c == '/')
                c = '\\';
        return w;
    }
    std::string at(const std::string& rel) const { return path + "/" + rel; }
    std::string file(const std::string& rel, const std::string& data = "x") const
    {
        std::ofstream(at(rel), std::ios::binary) << data;
        return win(rel);
    }
};

// The compressed form's head over `payload`.
inline std::vector<uint8_t> formOf(const std::vector<uint8_t>& payload, uint32_t plainLength, uint32_t type)
{
    std::vector<uint8_t> b(48 + payload.size());
    fambe::putHeader(b.data(), 1, 10, 10, 0, 100, 0x7fffffff, 12, payload.size());
    fambe::put32(&b[36], plainLength);
    fambe::put32(&b[40], uint32_t(payload.size()));
    fambe::put32(&b[44], type);
    if (!payload.empty())
        std::memcpy(&b[48], payload.data(), payload.size());
    return b;
}
inline std::vector<uint8_t> storedForm(const std::vector<uint8_t>& plain)
{
    return formOf(plain, uint32_t(plain.size()), 0);
}

// The plain form of a buffer through FamDecompressAltStreams (empty on
// failure, the code in *rc).
inline std::vector<uint8_t> plainOf(FamContext* ctx, const std::vector<uint8_t>& buf, FamRetCode* rc = nullptr)
{
    void* p = nullptr;
    uint32_t n = 0, allocated = 0;
    FamRetCode r = FamDecompressAltStreams(ctx, buf.data(), uint32_t(buf.size()), &p, &n, &allocated);
    if (rc)
        *rc = r;
    if (r)
        return {};
    auto* b = static_cast<uint8_t*>(p);
    std::vector<uint8_t> out(b, b + n);
    if (allocated)
        FamMemFree(ctx, p);
    return out;
}

} // namespace famtest
