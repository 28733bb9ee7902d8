/*
 * The multiplexer's logging: the library's one logging function with its
 * level filter, the default line on standard error, and the log callback
 * of a context (passed on to the file access contexts).
 */
#include <cstdio>

#include "mdm_internal.h"
#include "zel/fam/fam.h"
#include "zel/fam/zelfam.h"

#define UNIT MDM_UNIT_MDM

static MdmRetCode default_line_text(const char* file, uint32_t line, ZelLogSeverity severity,
                                    const char* text)
{
    // Clearing the error flag first makes ferror below reflect only this line's write, so an
    // earlier failure on stderr is not reported again.
    clearerr(stderr);
    zel_stderr_line(ZEL_NL_BEFORE, file, line, severity, text);
    return ferror(stderr) ? MDM_RC_UNDEFINED_ERR : MDM_RC_OK;
}

MdmRetCode mdm_default_line(const char* file, uint32_t line, ZelLogSeverity severity,
                            const char* format, ...)
{
    char text[MDM_LOG_BUFFER];
    va_list args;
    va_start(args, format);
    // A text longer than the buffer is cut to MDM_LOG_BUFFER - 1 characters.
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return default_line_text(file, line, severity, text);
}

MdmRetCode mdm_no_context(const char* file, uint32_t line, MdmRetCode code)
{
    // Reports to stderr, since no context holds a callback or level, and hands the caller's code
    // back so it can be returned in one expression.
    mdm_default_line(file, line, ZEL_LOG_SEV_ERROR, "Module not initialized");
    return code;
}

MdmRetCode mdm_vlog(MdmContext* ctx, uint32_t level, const char* file, uint32_t line,
                    ZelLogSeverity severity, const char* format, va_list args)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_NO_CONTEXT);
    // Debug-severity messages are dropped unless ctx->debug is set, whatever their level.
    if (!ctx->debug && severity == ZEL_LOG_SEV_DEBUG)
        return MDM_RC_OK;
    // Only levels strictly below logLevel pass: with logLevel 3, levels 0 to 2 are printed and 3
    // is dropped; logLevel 0 silences every message.
    if (level >= ctx->logLevel)
        return MDM_RC_OK;
    /* A longer text is cut to the buffer less its terminator. */
    char text[MDM_LOG_BUFFER];
    vsnprintf(text, sizeof text, format, args);
    // A set callback replaces the stderr line entirely, and its int result becomes the return
    // code.
    if (ctx->logCb)
        return (MdmRetCode)ctx->logCb(ctx->logUserData, file, line, severity, text);
    return default_line_text(file, line, severity, text);
}

MdmRetCode MdmLogMessage(MdmContext* ctx, uint32_t level, const char* file, uint32_t line,
                         ZelLogSeverity severity, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    MdmRetCode rc = mdm_vlog(ctx, level, file, line, severity, format, args);
    va_end(args);
    return rc;
}

MdmRetCode MdmSetLogCb(MdmContext* ctx, ZelLogCb cb, void* userData)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_NO_CONTEXT);
    ctx->logCb = cb;
    // User data is cleared with a null callback, so MdmGetLogCb never returns user data without a
    // callback.
    ctx->logUserData = cb ? userData : nullptr;
    return MDM_RC_OK;
}

MdmRetCode MdmGetLogCb(MdmContext* ctx, ZelLogCb* cb, void** userData)
{
    // Outputs are cleared first so the caller sees nulls even when ctx is missing.
    if (cb)
        *cb = nullptr;
    if (userData)
        *userData = nullptr;
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_NO_CONTEXT);
    if (cb)
        *cb = ctx->logCb;
    if (userData)
        *userData = ctx->logUserData;
    return MDM_RC_OK;
}

MdmRetCode MdmSetLogLevel(MdmContext* ctx, uint32_t level)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_NO_CONTEXT);
    if (level > 0x7fffffffu) {
        MDM_LOGL(ctx, 2, UNIT, ZEL_LOG_SEV_ERROR, "Invalid log level=%d", (int)level);
        return MDM_RC_ERR_PARAM;
    }
    ctx->logLevel = level;
    return MDM_RC_OK;
}

MdmRetCode MdmFamSetLogCb(MdmContext* ctx, FamContext* fam)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_NO_CONTEXT);
    if (!fam) {
        // Goes straight to stderr, past ctx's level filter and callback.
        mdm_default_line(UNIT, __LINE__, ZEL_LOG_SEV_ERROR, "Fam Contect is null");
        return MDM_RC_ERR_NO_CONTEXT;
    }
    // The callback and user data are passed by value, so a later MdmSetLogCb does not reach this
    // FAM context unless this call is repeated.
    FamRetCode rc = FamSetLogCb(fam, ctx->logCb, ctx->logUserData);
    if (rc != 0) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to set log callback, retcode = %d", (int)rc);
        return rc;
    }
    return MDM_RC_OK;
}
