/* Statistics file of the threaded pipeline: 146-byte text lines, growing or
 * in a ring of N lines updated in place through a memory mapping. */
#ifndef ZEL_BMMU_STATSFILE_H
#define ZEL_BMMU_STATSFILE_H

#include <cstdio>
#include <cstring>

#include <apr_file_io.h>
#include <apr_mmap.h>

#include "bmmu_internal.h"

/* Every line is 145 visible characters plus a newline. Line buffers need one more byte for the
   terminating zero that fixLine writes. */
inline constexpr size_t kLine = 146;
/* Column titles for the fields that the statistics thread writes in 20-character columns, ending
   with the session index column. */
inline constexpr char kHeader[] = "Time                RateIN              RateOUT             TheoricOUT    "
                       "      TotalIN             TotalOUT            FillRate            SesId";

/* Writes exactly 145 characters and a newline into out (147 bytes). */
inline void fixLine(char* out, int n)
{
    /* n is snprintf's result. It is negative on an encoding failure, or it is the untruncated
       length, which can exceed what fits; for example, 200 is clamped to 145. */
    if (n < 0)
        n = 0;
    if ((size_t)n > kLine - 1)
        n = (int)kLine - 1;
    /* Pads with spaces from the end of the text up to column 144, over the terminator that
       snprintf left, so every line has the same width; n = 40 pads 105 bytes. */
    memset(out + n, ' ', kLine - 1 - (size_t)n);
    out[kLine - 1] = '\n';
    out[kLine] = '\0';
}

struct BmmuStatsFile {
    BmmuGlobal* g;
    apr_file_t* file = nullptr;
    apr_mmap_t* mm = nullptr;
    uint64_t nLines = 0; /* 0: growing */
    uint32_t pos = 0, count = 0;

    /* Address of a whole line inside the mapping, so only meaningful in ring mode after open. */
    char* at(uint64_t line) { return static_cast<char*>(mm->mm) + line * kLine; }

    /* Rewritten after every put, so that a reader of the file can find the newest slot (pos) and
       how many slots hold data (count). */
    void writeLine0()
    {
        char buf[kLine + 1];
        int n = snprintf(buf, sizeof buf, "%-20u%-20u", pos, count);
        fixLine(buf, n);
        memcpy(at(0), buf, kLine);
    }

    bool open(const BmmUStatsArg* st, apr_pool_t* pool)
    {
        const BmmuLog* log = &g->log;
        apr_status_t rv = st->fileName
            ? apr_file_open(&file, st->fileName,
                            APR_FOPEN_READ | APR_FOPEN_WRITE | APR_FOPEN_CREATE |
                                APR_FOPEN_TRUNCATE,
                            APR_FPROT_OS_DEFAULT, pool)
            : APR_EINVAL;
        if (rv != APR_SUCCESS) {
            BMMU_ERR(log, "apr_file_open error : %d", rv);
            file = nullptr;
            return false;
        }
        apr_off_t size = (apr_off_t)((nLines ? nLines + 2 : 0) * kLine);
        if ((rv = apr_file_trunc(file, size)) != APR_SUCCESS) {
            BMMU_ERR(log, "apr_file_trunc error : %d", rv);
            return false;
        }
        apr_off_t off = 0;
        if ((rv = apr_file_seek(file, APR_SET, &off)) != APR_SUCCESS) {
            BMMU_ERR(log, "apr_file_seek error : %d", rv);
            return false;
        }
        char hdr[kLine + 1];
        fixLine(hdr, snprintf(hdr, sizeof hdr, "%s", kHeader));
        if (nLines) {
            rv = apr_mmap_create(&mm, file, 0, (apr_size_t)size,
                                 APR_MMAP_READ | APR_MMAP_WRITE, pool);
            if (rv != APR_SUCCESS) {
                BMMU_ERR(log, "apr_mmap_create error : %d", rv);
                mm = nullptr;
                return false;
            }
            /* Zeroed so that slots not yet written hold no text; count tells how many slots are
               filled. */
            memset(mm->mm, 0, (size_t)size);
            writeLine0();
            memcpy(at(1), hdr, kLine);
            return true;
        }
        if ((rv = apr_file_write_full(file, hdr, kLine, nullptr)) != APR_SUCCESS) {
            BMMU_ERR(log, "apr_file_write_full error : %d", rv);
            return false;
        }
        if ((rv = apr_file_flush(file)) != APR_SUCCESS) {
            BMMU_ERR(log, "apr_file_flush error : %d", rv);
            return false;
        }
        return true;
    }

    bool put(const char* line)
    {
        if (nLines) {
            pos = pos >= nLines ? 1 : pos + 1;
            if (count < nLines)
                count++;
            /* line must hold kLine bytes, as produced by fixLine. */
            memcpy(at(pos + 1), line, kLine);
            writeLine0();
            return true;
        }
        apr_status_t rv = apr_file_write_full(file, line, kLine, nullptr);
        if (rv != APR_SUCCESS) {
            BMMU_ERR(&g->log, "apr_file_write_full error : %d", rv);
            /* Only growing mode can fail here; a failed write marks every session. */
            bmmuFlagAll(g, BMMU_ERR_THREAD);
            return false;
        }
        return true;
    }

    void close()
    {
        apr_status_t rv;
        /* Both pointers are cleared afterwards, so a second call, or a call after a failed open,
           skips handles that do not exist. */
        if (mm && (rv = apr_mmap_delete(mm)) != APR_SUCCESS) {
            BMMU_ERR(&g->log, "apr_mmap_delete error : %d", rv);
            bmmuFlagAll(g, BMMU_ERR_THREAD);
        }
        mm = nullptr;
        if (file && (rv = apr_file_close(file)) != APR_SUCCESS) {
            BMMU_ERR(&g->log, "apr_file_close error : %d", rv);
            bmmuFlagAll(g, BMMU_ERR_THREAD);
        }
        file = nullptr;
    }
};


#endif
